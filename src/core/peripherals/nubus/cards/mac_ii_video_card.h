// The Macintosh II Video Card: 640 x 480 at 1, 2, 4 or 8 bits per pixel
// from 512 KB of VRAM, a frame-buffer controller (TFB) whose registers hold
// inverted values, a RAMDAC addressed by the inverted pixel value and a VBL
// interrupt the guest enables, polls and acknowledges. Its operations table
// is mac_ii_video_card_ops (nubus_card.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

constexpr uint32_t TOBY_VRAM_SIZE = 524288;
constexpr uint32_t TOBY_ALT_SIZE = 491520;

// The card's saved registers (the block "toby_t", 800 bytes).
struct toby_regs_t {
    uint8_t tfb[16];  // as stored: the inverse of what the guest wrote
    uint8_t clut[256][3];
    uint8_t ramdac_address;  // write index
    uint8_t read_index;
    uint8_t counter;
    uint8_t flags;  // bit 0: indexes independent; bit 1: four components
    uint8_t components[4];
    uint8_t vbl_enabled;
    uint8_t irq_pending;
    uint8_t vbl_status;
    uint8_t blank;  // the display shows the alternate buffer
    uint8_t padding[4];
};
static_assert(sizeof(toby_regs_t) == 800);
static_assert(offsetof(toby_regs_t, ramdac_address) == 784);
static_assert(offsetof(toby_regs_t, vbl_enabled) == 792);

struct toby_t {
    toby_regs_t regs;
    display_t display;
    uint8_t palette[256 * 4];  // the display's colour table
    nubus_card_t *card;
    uint8_t *vram;
    uint8_t *alt;
    size_t alt_size;
    uint32_t base;  // slot base address
};

// Slot parameter-memory defaults for a mode of the card's table.
bool toby_pram_defaults(const nubus_slot_t *record, uint8_t out[8]);
