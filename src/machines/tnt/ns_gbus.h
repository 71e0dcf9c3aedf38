// The Network Servers' own registers on the GBUS: the Ethernet address PROM
// (whose accesses also ring the board's processor doorbell), Board Register
// 2 with the environmental fault inputs, and the two 16-bit registers beside
// the front-panel LCD; and the LCD itself, an HD44780 whose text the host
// reads.
#pragma once

#include <cstdint>

struct config_t;

struct gbus_state_t {
    uint8_t keyswitch;  // 0 locked, 1 service, 2 normal
    uint8_t rear_key_locked;
    uint8_t two_supplies;
    uint8_t padding0;
    uint16_t breg2;  // a set bit is an asserted fault
    uint16_t timebase_enable;
    uint16_t dev3_reg30;
    uint8_t eprom[16];
    uint8_t padding1[2];
    uint32_t doorbell;  // Ethernet PROM accesses
};
static_assert(sizeof(gbus_state_t) == 32);

struct ns_lcd_t {
    uint8_t ddram[128];
    uint8_t address;
    uint8_t cgram_mode;
    uint8_t increment;
    uint8_t display_on;
    uint8_t last_command;
    uint8_t padding[3];
    uint32_t writes;
    uint32_t commands;
};
static_assert(sizeof(ns_lcd_t) == 144);

constexpr int NS_LCD_LINES = 4;
constexpr int NS_LCD_COLUMNS = 20;

void gbus_reset(config_t *machine);
void ns_lcd_reset(config_t *machine);
// One display line (0 top) cleaned for the host: bytes outside $20-$7E as
// spaces, trailing spaces removed; out holds at least 21 bytes. Empty
// without board state.
// The node machine.lcd (with a reset LCD) and its removal.
void ns_lcd_attach(config_t *machine);
void ns_lcd_detach(config_t *machine);
void ns_lcd_line(config_t *machine, int line, char *out);
