/*
 * Computes slot addresses, fills buffers and reaches the machine's memory map on behalf of the
 * video cards. Apart from the cached log category it keeps no state.
 */
#include "core/peripherals/nubus/cards/video_card_common.h"

#include <cstring>

#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"

// Each slot spans 16 MB: slot 9 starts at $F9000000. Only the low four bits of the number count.
uint32_t video_card_slot_base(uint32_t slot)
{
    return 0xF0000000u + (slot & 15) * 0x1000000u;
}

// Translates the host pixel pointer to a guest address: slot $E with pixels $8040 into VRAM gives
// $FE008040. Returns 0 if the pixels are missing or outside VRAM.
uint64_t video_card_framebuffer_base(uint32_t base, const uint8_t *vram, size_t vram_size,
                                     const display_t *d)
{
    if (!vram || !d || !d->pixels || d->pixels < vram || d->pixels >= vram + vram_size)
        return 0;
    return base + (uint64_t)(d->pixels - vram);
}

// The caller supplies 1024 bytes.
void video_card_grey_ramp(uint8_t *clut)
{
    for (int i = 0; i < 256; i++) {
        clut[4 * i] = clut[4 * i + 1] = clut[4 * i + 2] = (uint8_t)i;
        clut[4 * i + 3] = 255;
    }
}

// Fills at most size bytes, however large stride x rows is. Black is all ones at 1 bit per pixel
// and zero in other formats.
void video_card_fill_black(uint8_t *buffer, size_t size, uint32_t format, uint32_t stride,
                           uint32_t rows)
{
    if (!buffer)
        return;
    size_t n = (size_t)stride * rows;
    std::memset(buffer, format == DISPLAY_1BPP ? 0xFF : 0, n < size ? n : size);
}

memory_t *video_card_memory(const nubus_card_t *card)
{
    // Null if any link on the way to the machine is missing.
    return card && card->bus && card->bus->machine ? card->bus->machine->memory : nullptr;
}

void video_card_map_rom(const nubus_card_t *card, const char *name, uint32_t base)
{
    if (card->rom && card->rom_size)
        memory_map_host_region(video_card_memory(card), name, card->rom, base,
                               (uint32_t)card->rom_size, 0);
}

log_category_t *video_card_log(void)
{
    // Looked up on the first call, then reused.
    static log_category_t *cat = log_category_get("video");
    return cat;
}

// The low bits are the base-2 logarithm of the depth: 8 gives $83. Depth 1 and unlisted depths
// give $80.
uint8_t video_card_depth_mode(int depth)
{
    switch (depth) {
    case 2:
        return 0x81;
    case 4:
        return 0x82;
    case 8:
        return 0x83;
    case 16:
        return 0x84;
    case 32:
        return 0x85;
    default:
        return 0x80;
    }
}
