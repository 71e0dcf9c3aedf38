// One expansion slot of a machine's configuration: the card chosen for it and
// its settings. The NuBus and PCI buses keep their 16 records in their
// checkpoint parts, so the byte layout is fixed (948 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SLOT_CONFIG_OPTIONS = 4,  // options a slot can carry
};

struct slot_config_option_t {
    char name[24];
    char value[48];
};

struct slot_config_t {
    int32_t slot;          // NuBus $9..$E, PCI 1..15
    char card[32];         // empty: the model's default card for the slot
    uint8_t empty;         // the slot was set to none
    char mode[40];         // video mode id
    char custom_mode[40];  // custom geometry "WxHxD"
    char rom[512];         // declaration or expansion ROM file path
    uint8_t substitute;    // use the built-in substitute declaration ROM
    char monitor[24];      // row id in the card's monitor table
    uint8_t sense;         // 0..7; 7 = no monitor
    uint8_t connected;     // this card drives the connected monitor
    int32_t option_count;  // 0..4
    slot_config_option_t options[SLOT_CONFIG_OPTIONS];
};

static_assert(offsetof(slot_config_t, empty) == 36);
static_assert(offsetof(slot_config_t, rom) == 117);
static_assert(offsetof(slot_config_t, monitor) == 630);
static_assert(offsetof(slot_config_t, option_count) == 656);
static_assert(sizeof(slot_config_t) == 948);
