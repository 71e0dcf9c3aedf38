// What the NuBus display cards share: the slot's address space, the guest
// address of the shown picture, the grey-ramp colour table, the blank
// picture of the alternate buffer and the "video" log category.
#pragma once

#include <cstddef>
#include <cstdint>

struct display_t;
struct log_category_t;
struct memory_t;
struct nubus_card_t;

// $Fs000000 for slot s.
uint32_t video_card_slot_base(uint32_t slot);
// base + (pixels - vram) when the display's pixels lie inside the VRAM, else 0.
uint64_t video_card_framebuffer_base(uint32_t base, const uint8_t *vram, size_t vram_size,
                                     const display_t *d);
// Entry i := i, i, i, 255 for all 256 entries.
void video_card_grey_ramp(uint8_t *clut);
// Fills the first rows x stride bytes of a blank buffer with black: $FF at
// 1 bit per pixel (set is black), 0 otherwise.
void video_card_fill_black(uint8_t *buffer, size_t size, uint32_t format, uint32_t stride,
                           uint32_t rows);
// The memory map the card's machine uses, or NULL.
memory_t *video_card_memory(const nubus_card_t *card);
// Maps the card's declaration ROM read-only at base (nothing without one).
void video_card_map_rom(const nubus_card_t *card, const char *name, uint32_t base);
log_category_t *video_card_log(void);
// The parameter-memory depth byte: $81 for 2 bits, $82 for 4, $83 for 8,
// $84 for 16, $85 for 32, $80 otherwise.
uint8_t video_card_depth_mode(int depth);
