// The 8•24 GC's PixPat cache: colour patterns expanded once into pixels of
// the shown format, four entries replaced round robin, selected into a
// pattern slot by the drawing queue.
#include <algorithm>
#include <cstdlib>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// An address whose top nibble is 9 keeps all 32 bits; any other is cut to its low 24, so
// 0x40123456 reads as 0x123456 while 0x90012345 stays whole.
uint32_t guest_address(uint32_t a)
{
    return a >> 28 == 9 ? a : a & 0xFFFFFF;
}

// The colour of value v (pixel size bits) through the table at ct.
void table_colour(uint32_t ct, uint32_t mode, uint32_t v, uint32_t bits, uint16_t rgb[3])
{
    uint32_t entry;
    // With bit 15 of mode set, the pixel value is itself the entry's position. Otherwise mode is
    // the index of the last entry and the table is searched by each entry's value field.
    if (mode & 0x8000) {
        entry = v;
    } else {
        uint32_t searched = std::min<uint32_t>(mode + 1, 256);
        // This is the fallback when no entry carries v: with mode 1 and v 3 the colour comes from
        // entry 1. On duplicate values the first match wins.
        entry = std::min(v, mode);
        uint32_t mask = (1u << bits) - 1;
        for (uint32_t n = 0; n < searched; n++)
            if ((memory_peek_16(ct + 8 + 8 * n) & mask) == v) {
                entry = n;
                break;
            }
    }
    for (int c = 0; c < 3; c++)
        rgb[c] = memory_peek_16(ct + 8 + 8 * entry + 2 + 2 * (uint32_t)c);
}

uint32_t arg(const priv_t *p, uint32_t offset)
{
    return gc824_dram32(p, GC824_CB + offset);
}

}  // namespace

bool gc824_pixpat_side(int v)
{
    // v & (v - 1) clears the lowest set bit, so powers of two give 0: 8 & 7 is 0, but 12 & 11 is
    // 8.
    return v >= 1 && v <= 64 && (v & (v - 1)) == 0;
}

// Returns 1 once the pattern is stored and 0 when it is declined. Each refusal comes before the
// cache is touched, so a failed call leaves the old entries as they were.
uint32_t gc824_pixpat_cache(display_card_824gc_priv_t *p)
{
    log_category_t *log = video_card_log();
    uint32_t key = arg(p, 0x64C), type = arg(p, 0x650);
    uint32_t pixmap = arg(p, 0x654), data = arg(p, 0x658), ct = arg(p, 0x65C);
    uint32_t mode = arg(p, 0x660) >> 16;
    if (!key || type != 1 || !pixmap || !data) {
        log_printf(log, 1, "8*24 GC QD: func $0C: bad args (key $%08x type %u) — declined", key,
                   type);
        return 0;
    }
    pixmap = guest_address(pixmap);
    data = guest_address(data);
    ct = ct ? guest_address(ct) : 0;
    uint32_t row_bytes = memory_peek_16(pixmap + 4) & 0x3FFF;
    int top = (int16_t)memory_peek_16(pixmap + 6), left = (int16_t)memory_peek_16(pixmap + 8);
    int bottom = (int16_t)memory_peek_16(pixmap + 10), right = (int16_t)memory_peek_16(pixmap + 12);
    int depth = (int16_t)memory_peek_16(pixmap + 32);
    int width = right - left, height = bottom - top;
    // Pixels of 8 bits or fewer are indices and need a colour table; 32-bit pixels carry their own
    // colour.
    bool indexed = (depth == 1 || depth == 2 || depth == 4 || depth == 8) && ct;
    if (!gc824_pixpat_side(width) || !gc824_pixpat_side(height) || !(depth == 32 || indexed)) {
        log_printf(log, 1,
                   "8*24 GC QD: func $0C: PixPat %dx%d depth %d outside envelope — declined", width,
                   height, depth);
        return 0;
    }
    uint32_t *pixels = static_cast<uint32_t *>(std::malloc((size_t)width * height * 4));
    if (!pixels)
        return 0;
    for (int i = 0; i < height; i++) {
        uint32_t row = data + (uint32_t)i * row_bytes;
        for (int j = 0; j < width; j++) {
            uint16_t rgb[3];
            if (depth == 32) {
                uint32_t v = memory_peek_32(row + 4 * (uint32_t)j);
                // Times 257 copies the byte into both halves of the 16-bit component, so 0xFF
                // becomes 0xFFFF and 0x80 becomes 0x8080.
                for (int c = 0; c < 3; c++)
                    rgb[c] = (uint16_t)((v >> (16 - 8 * c) & 0xFF) * 257);
            } else {
                // The leftmost pixel sits in the high bits. At depth 2, pixel 5 starts at bit 10,
                // so byte 1 is shifted right by 4 and masked with 3.
                uint32_t bit = (uint32_t)(depth * j);
                uint32_t v =
                    memory_peek_8(row + bit / 8) >> (8 - depth - bit % 8) & ((1u << depth) - 1);
                table_colour(ct, mode, v, (uint32_t)depth, rgb);
            }
            pixels[i * width + j] = gc824_pixel_of_rgb(p, rgb[0], rgb[1], rgb[2]);
        }
    }
    // An entry that already holds the key is refilled in place, which keeps a key from appearing
    // twice.
    gc824_cache_t *entry = nullptr;
    for (int i = 3; i >= 0 && !entry; i--)
        if (p->cache[i].key == key)
            entry = &p->cache[i];
    if (!entry) {
        entry = &p->cache[p->pixpat_next & 3];
        p->pixpat_next = (p->pixpat_next + 1) % 4;
    }
    // The entry owns its buffer: the old one is released here and pixels passes to the cache, to
    // be freed by the next refill or by gc824_pixpat_dispose.
    std::free(entry->data);
    entry->data = reinterpret_cast<uint8_t *>(pixels);
    entry->key = key;
    entry->width = (uint32_t)width;
    entry->height = (uint32_t)height;
    entry->size = (uint32_t)(width * height * 4);
    // The pixels suit just this format; gc824_pixpat_select compares it and turns the entry down
    // after a format change.
    entry->format = (uint8_t)p->display.format;
    log_printf(log, 2, "8*24 GC QD: func $0C: cached PixPat $%08x %dx%d depth %d", key, width,
               height, depth);
    return 1;
}

// Key 0 empties all four entries.
void gc824_pixpat_dispose(display_card_824gc_priv_t *p, uint32_t key)
{
    for (int i = 0; i < 4; i++)
        if (key == 0 || p->cache[i].key == key) {
            std::free(p->cache[i].data);
            p->cache[i] = {};
        }
    // This must follow the clearing above: a slot whose entry now has key 0 goes back to its
    // 8-byte pattern, type 0.
    for (int s = 0; s < 4; s++)
        if (p->pat_type[s] == 3 && !p->cache[p->pat_cache[s] & 3].key)
            p->pat_type[s] = 0;
}

bool gc824_pixpat_select(display_card_824gc_priv_t *p, uint32_t slot, uint32_t key)
{
    slot &= 3;
    for (int i = 3; i >= 0; i--) {
        const gc824_cache_t &e = p->cache[i];
        // The data test keeps a key of 0 from matching an empty entry.
        if (e.key == key && e.data && e.format == p->display.format) {
            p->pat_cache[slot] = (uint8_t)i;
            p->pat_type[slot] = 3;
            return true;
        }
    }
    log_printf(video_card_log(), 0,
               "8*24 GC QD: op $72: PixPat $%08x not in the type-5 cache — batch aborted", key);
    p->pat_type[slot] = 0;
    return false;
}
