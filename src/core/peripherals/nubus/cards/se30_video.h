// The SE/30's built-in video, seated as a pseudo NuBus card in slot $E: a
// 512 x 342 one-bit screen in 64 KB of video RAM with two screen buffers,
// the page chosen by the board (VIA1 PA6). The board maps the RAM and the
// declaration ROM itself. Its operations table is builtin_se30_video_ops
// (nubus_card.h).
#pragma once

#include <cstdint>

#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"

constexpr uint32_t SE30_VRAM_SIZE = 0x10000;
constexpr uint32_t SE30_SCREEN_OFFSET = 0x40;  // of each page's screen
constexpr uint32_t SE30_PAGE_SIZE = 0x8000;
constexpr uint32_t SE30_SCREEN_BYTES = 342 * 64;

struct se30_priv_t {
    uint8_t page;  // saved with 7 reserved bytes
    uint8_t reserved[7];
    uint8_t *vram;
    display_t display;
};

void se30_video_set_page(nubus_card_t *card, int page);
uint8_t *se30_video_vram(nubus_card_t *card);
uint8_t *se30_video_vrom(nubus_card_t *card);
