// The TNT board's glue to the chips Grand Central reaches but does not own:
// MACE, SWIM3, AWACS, the built-in video DAC and, on the Network Servers,
// the GBUS devices. Routines take the register offset inside the window and
// the offset in the Grand Central window.
#pragma once

#include <cstdint>

struct config_t;

uint8_t tnt_mace_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_mace_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t tnt_mace_peek(config_t *machine, uint32_t reg, uint32_t offset);
uint8_t tnt_swim3_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_swim3_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t tnt_swim3_peek(config_t *machine, uint32_t reg, uint32_t offset);
uint8_t tnt_dac_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_dac_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t tnt_dac_peek(config_t *machine, uint32_t reg, uint32_t offset);
uint8_t tnt_eprom_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_eprom_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t tnt_lcd_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_lcd_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t tnt_breg2_read(config_t *machine, uint32_t reg, uint32_t offset);
void tnt_breg2_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
// AWACS registers (offset inside its page), as the chip's little-endian words.
uint32_t tnt_awacs_read32(config_t *machine, uint32_t offset);
void tnt_awacs_write32(config_t *machine, uint32_t offset, uint32_t value);
// The GBUS 32-bit registers; peek has no side effects.
uint32_t tnt_gbus_read32(config_t *machine, uint32_t offset, bool peek);
