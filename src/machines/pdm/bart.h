// BART, the NuBus bridge of the PDM boards that have slots (7100, 8100,
// 9150): a small register file at $F0000000, the default claims over every
// slot's standard and super space (an access to an empty slot ends in a bus
// error), and the cards' /NMRQ requests turned into AMIC slot flags. The
// 6100 has only the "BART absent" page.
#pragma once

#include <cstdint>

struct config_t;

// The fifth block of the "pdm" part, 20 bytes in host order.
struct bart_t {
    uint8_t reg01;
    uint8_t reg11;      // slot $E path: bit 7 set = disabled
    uint8_t burst[14];  // slots $1 to $E; bit 0 set = bursts enabled
    uint32_t resets;    // NuBus /RESET pulses
};
static_assert(sizeof(bart_t) == 20, "bart_t is the 20-byte checkpoint block");

constexpr int BART_MAX_WINDOWS = 10;

// One claimed window: the device data of its region.
struct bart_window_t {
    uint32_t base;
    char name[24];
};

// Rebuilt by construction, not checkpointed.
struct bart_windows_t {
    bart_window_t entry[BART_MAX_WINDOWS];
    int count;
};

constexpr uint32_t BART_BASE = 0xF0000000;
constexpr uint32_t BART_ID = 0xBCE7BFFF;

void bart_init(config_t *machine);
// Claims a window that answers with bus errors until a card maps over it.
void bart_claim(config_t *machine, uint32_t base, uint32_t size, const char *name);
int bart_slot_irq(config_t *machine, int slot, int level);
// The board reset: the register bytes and the /RESET count.
void bart_reset(config_t *machine);
