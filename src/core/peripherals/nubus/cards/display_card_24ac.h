// The Macintosh Display Card 24AC: 4 MB of VRAM at 1, 4, 8, 16 or 32 bits
// per pixel, a RAMDAC with an inverted-data colour table, monitor sense
// lines with the extended-sense protocol, a VBL interrupt and an
// acceleration engine that turns 32-bit writes into its engine window into
// whole fills and block copies. Its operations table is
// display_card_24ac_ops (nubus_card.h); its object node gains an "engine"
// child.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

constexpr uint32_t DISPLAY_CARD_24AC_VRAM_SIZE = 4194304;

struct display_card_24ac_priv_t;

// One device window: the card and the window's base in the slot.
struct display_card_24ac_window_t {
    display_card_24ac_priv_t *card;
    uint32_t base;
};

// The first 1120 bytes are the block "display_card_24ac_priv_t" (host order).
struct display_card_24ac_priv_t {
    uint8_t clut[256 * 4];
    uint8_t write_index;
    uint8_t read_index;
    uint8_t counter;
    uint8_t flags;  // bit 0: indexes independent; bit 1: four components
    uint8_t components[4];
    uint8_t control;  // $D00403
    uint8_t mode;     // $D80001, depth code in bits 7..5
    uint8_t reg_d80005;
    uint8_t status;  // bit 4 toggles on every read
    uint8_t sense;
    uint8_t extended_sense;
    uint8_t sense_clk;
    uint8_t padding0;
    uint16_t mode_width;
    uint16_t mode_height;
    uint8_t power_on_extended_sense;
    uint8_t power_on_sense;
    uint8_t vbl_enabled;
    uint8_t engine_enabled;
    uint8_t engine_control;
    uint8_t padding1[3];
    uint32_t operand;
    uint8_t operand_bytes[8];
    uint32_t operand_size;  // 4 or 8
    uint32_t copy_source;
    uint32_t last_copy_word;
    uint8_t padding2[4];
    uint64_t fill_ops;
    uint64_t fill_bytes;
    uint64_t copy_ops;
    uint64_t copy_bytes;
    uint8_t depth_index;  // 0..4
    uint8_t status_bit3;
    uint8_t engine_status;
    uint8_t padding3[5];
    // Not saved.
    display_t display;
    nubus_card_t *card;
    uint8_t *vram;
    uint32_t base;  // slot base address
    display_card_24ac_window_t windows[6];
};
static_assert(offsetof(display_card_24ac_priv_t, control) == 1032);
static_assert(offsetof(display_card_24ac_priv_t, mode_width) == 1040);
static_assert(offsetof(display_card_24ac_priv_t, operand) == 1052);
static_assert(offsetof(display_card_24ac_priv_t, fill_ops) == 1080);
static_assert(offsetof(display_card_24ac_priv_t, depth_index) == 1112);
static_assert(offsetof(display_card_24ac_priv_t, display) == 1120);

// Catalogue hooks.
bool display_card_24ac_pram_defaults(const nubus_slot_t *record, uint8_t out[8]);
void display_card_24ac_object_node(nubus_card_t *card, obj_node_t *card_node);
