// The IIci's and IIsi's built-in video, seated as a pseudo NuBus card
// (slot $B on the IIci, $E on the IIsi): 1 MB of VRAM scanned out from
// offset $8000, its depth and blanking set through the RBV's RvMonP, its
// colour table loaded through a colour DAC window of the board's I/O island
// and its vertical blank raising the RBV's built-in video interrupt. Its
// operations table is builtin_rbv_video_ops (nubus_card.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

struct rbv_t;

constexpr uint32_t RBV_VIDEO_VRAM_SIZE = 0x100000;
constexpr uint32_t RBV_VIDEO_SCANOUT = 0x8000;
constexpr size_t RBV_VIDEO_SAVED = 1040;  // checkpoint block "rbv_video_priv_t"

struct rbv_video_priv_t {
    // The first RBV_VIDEO_SAVED bytes are the checkpoint block.
    uint8_t clut[256 * 4];
    uint8_t write_address;
    uint8_t read_address;
    uint8_t component;
    uint8_t dac_control;
    uint8_t latch[4];
    uint8_t dac_reg2;
    uint8_t video_off;
    uint8_t reserved[6];

    display_t display;
    rbv_t *rbv;
    uint8_t *vram;
    uint8_t shared;
    uint8_t *fallback;
    size_t fallback_size;
    uint32_t scanout;
    uint32_t mode_width, mode_height;
    uint8_t halted;
};

void rbv_video_attach_rbv(nubus_card_t *card, rbv_t *rbv);
void rbv_video_set_depth(nubus_card_t *card, int depth);
void rbv_video_set_off(nubus_card_t *card, int off);
void rbv_vdac_write(nubus_card_t *card, uint32_t offset, uint8_t value);
uint8_t rbv_vdac_read(nubus_card_t *card, uint32_t offset);
uint8_t rbv_vdac_peek(nubus_card_t *card, uint32_t offset);
// The DAC window's handler set for the I/O island (data: the card).
const memory_ops_t *rbv_vdac_ops(void);
