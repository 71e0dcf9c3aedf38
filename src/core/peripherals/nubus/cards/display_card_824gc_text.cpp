// The 8•24 GC's text: width tables and font strikes the driver downloads
// into a card-side cache, the queue's font swaps and its runs of one-byte
// characters drawn from the current strike.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// Bytes copied per width table. The code uses 256 four-byte advances indexed by character code,
// then the key of the matching strike at byte 1040.
constexpr uint32_t kWidthTableSize = 1076;
constexpr uint32_t kMaxStrike = 262144;

// Both groups live in one cache array: entries 4 to 7 here, 8 to 15 for strikes.
// gc824_font_cache_free depends on that split.
gc824_cache_t *widths(priv_t *p)
{
    return p->cache + 4;  // four width tables
}
gc824_cache_t *strikes(priv_t *p)
{
    return p->cache + 8;  // eight strikes
}

uint32_t guest_address(uint32_t a)
{
    // Addresses whose top nibble is 9 are kept whole; others are cut to 24 bits, so $80001234
    // becomes $001234.
    return a >> 28 == 9 ? a : a & 0xFFFFFF;
}

uint32_t be32(const uint8_t *at)
{
    return (uint32_t)at[0] << 24 | at[1] << 16 | at[2] << 8 | at[3];
}
int be16(const uint8_t *at)
{
    return (int16_t)(at[0] << 8 | at[1]);
}
uint32_t ube16(const uint8_t *at)
{
    return (uint32_t)(at[0] << 8 | at[1]);
}

// Key 0 never matches, so an emptied entry can't be found by accident.
gc824_cache_t *find(gc824_cache_t *group, int count, uint32_t key)
{
    for (int i = 0; i < count; i++)
        if (key && group[i].key == key && group[i].data)
            return &group[i];
    return nullptr;
}

// Copies size guest bytes into the entry with the key, else the one at the
// replacement pointer.
bool store(gc824_cache_t *group, int count, uint32_t *next, uint32_t key, uint32_t address,
           uint32_t size)
{
    // The copy is allocated before an entry is chosen, so a failed allocation leaves the cache as
    // it was.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(size));
    if (!data)
        return false;
    for (uint32_t i = 0; i < size; i++)
        data[i] = memory_peek_8(address + i);
    gc824_cache_t *e = nullptr;
    for (int i = 0; i < count && !e; i++)
        if (group[i].key == key)
            e = &group[i];
    // Round robin among count entries: with eight strikes and the pointer at 7, entry 7 is
    // replaced and the pointer returns to 0.
    if (!e) {
        e = &group[*next % (uint32_t)count];
        *next = (*next + 1) % (uint32_t)count;
    }
    // The entry owns its bytes. p->widths and p->strike point at entries, not at bytes, so
    // replacing the current font's data doesn't leave them dangling.
    std::free(e->data);
    e->data = data;
    e->key = key;
    e->size = size;
    return true;
}

uint32_t arg(const priv_t *p, uint32_t offset)
{
    return gc824_dram32(p, GC824_CB + offset);
}

}  // namespace

// Entries 0 to 3 are left alone. The current pointers are cleared too, which makes gc824_text_run
// drop text until the next font swap.
void gc824_font_cache_free(display_card_824gc_priv_t *p)
{
    for (int i = 4; i < 16; i++) {
        std::free(p->cache[i].data);
        p->cache[i] = {};
    }
    p->widths = p->strike = nullptr;
    p->strike_size = 0;
}

// Reads arguments packed in order, only for the mask bits that are set. Bit 0 is a width table
// (key, address), bits 1 and 2 a strike with its size, bits 3 and 4 a strike without one. Mask $03
// puts the table at $650 and the strike at $658. On failure it returns 0, but items already stored
// stay cached.
uint32_t gc824_font_download(display_card_824gc_priv_t *p)
{
    uint32_t mask = arg(p, 0x64C), at = 0x650;
    if (mask & 1) {
        uint32_t key = arg(p, 0x650);
        if (!key || !store(widths(p), 4, &p->widths_next, key, guest_address(arg(p, 0x654)),
                           kWidthTableSize))
            return 0;
        at = 0x658;
    }
    for (uint32_t font = 0; font < 2; font++) {
        if (mask & (2u << font)) {
            if (GC824_CB + at + 12 > GC824_DRAM_SIZE)
                return 0;
            uint32_t key = arg(p, at), address = guest_address(arg(p, at + 4)),
                     size = arg(p, at + 8);
            if (!key || size == 0 || size > kMaxStrike ||
                !store(strikes(p), 8, &p->strike_next, key, address, size))
                return 0;
            at += 12;
        } else if (mask & (8u << font)) {
            uint32_t key = arg(p, at), address = guest_address(arg(p, at + 4));
            int first = (int16_t)memory_peek_16(address + 2);
            int last = (int16_t)memory_peek_16(address + 4);
            int ow = (int16_t)memory_peek_16(address + 16);
            if (last < first || !key)
                return 0;
            // The size is derived from the strike's header. The offset/width table starts at 16 +
            // 2 * ow and holds last - first + 3 words. With first 32, last 126 and ow 1000 it
            // starts at 2016 and runs 194 bytes, so the size is 2210.
            int64_t size = 2 * ((int64_t)last - first + ow) + 22;
            if (size < 2 || size > kMaxStrike ||
                !store(strikes(p), 8, &p->strike_next, key, address, (uint32_t)size))
                return 0;
            at += 8;
        }
    }
    log_printf(video_card_log(), 2, "8*24 GC QD: func $30 FontDownload mask $%02x cached", mask);
    return 1;
}

// Makes a cached font current from a 32-byte queue record. The strike named inside the width table
// is preferred, and the key at +4 is the fallback. A miss stores null pointers, and later runs are
// then dropped.
void gc824_font_swap(display_card_824gc_priv_t *p, uint32_t d)
{
    if ((uint64_t)d + 32 > GC824_DRAM_SIZE)
        return;
    const uint8_t *r = p->dram + d;
    // Record bytes 2 to 27 are kept, so text_state[6] and [7], tested in gc824_text_run, are
    // record bytes 8 and 9.
    std::memcpy(p->text_state, r + 2, 26);
    uint32_t wt_key = be32(r + 28);
    gc824_cache_t *table = find(widths(p), 4, wt_key);
    gc824_cache_t *strike = nullptr;
    p->widths = table;
    if (table && table->size >= 1044)
        strike = find(strikes(p), 8, be32(table->data + 1040));
    if (!strike)
        strike = find(strikes(p), 8, be32(r + 4));
    p->strike = strike;
    p->strike_size = strike ? strike->size : 0;
    if (!table || !strike)
        log_printf(video_card_log(), 0,
                   "8*24 GC QD: opSwapFont: cache miss (wt key $%08x) — text will drop", wt_key);
    if (be32(r + 20) != be32(r + 24))
        log_printf(video_card_log(), 0,
                   "8*24 GC QD: opSwapFont: scaled text (numer != denom) not modelled — drawn "
                   "unscaled");
}

// Draws one run. The record holds the count at +2, the space width at +4, a flag at +8, the total
// advance at +12 and the characters from +16.
void gc824_text_run(display_card_824gc_priv_t *p, uint32_t d)
{
    log_category_t *log = video_card_log();
    auto word32 = [p](uint64_t at) {
        return gc824_dram32(p, (uint32_t)std::min<uint64_t>(at, 0xFFFFFFFF));
    };
    int n = (int16_t)(word32(d + 2) >> 16);
    uint32_t flag = word32(d + 8);
    // Positions are 16.16 fixed point: pen_h 10 with pen_frac $8000 is 688128, or 10.5 pixels.
    int64_t pen = (int64_t)p->pen_h * 65536 + p->pen_frac;
    int64_t end = pen + (int32_t)word32(d + 12);
    // The final pen comes from the record's total advance, not from the summed character widths.
    // Each exit calls this, so a dropped run still moves the pen and following text keeps its
    // place.
    auto finish = [&] {
        p->pen_h = (int16_t)(end >> 16);
        p->pen_frac = (uint16_t)end;
    };
    gc824_cache_t *strike = p->strike, *table = p->widths;
    if (n <= 0 || !flag || !strike || !table || (uint64_t)d + 16 + (uint32_t)n > GC824_DRAM_SIZE ||
        !table->data || table->size < kWidthTableSize) {
        if (n > 0 && flag)
            log_printf(log, 0, "8*24 GC QD: opText with no cached font — run dropped");
        finish();
        return;
    }
    // The run's own space width overwrites the entry for character 32 in the cached table, at byte
    // 128. It must be in place before the loop reads the widths.
    uint32_t space = word32(d + 4);
    for (int i = 0; i < 4; i++)
        table->data[32 * 4 + i] = (uint8_t)(space >> (24 - 8 * i));
    const uint8_t *f = strike->data;
    uint32_t size = strike->size;
    int first = size >= 26 ? be16(f + 2) : -1, last = size >= 26 ? be16(f + 4) : -1;
    int height = size >= 26 ? be16(f + 14) : 0;
    uint32_t row_words = size >= 26 ? ube16(f + 24) : 0;
    int ow = size >= 26 ? be16(f + 16) : 0;
    // Both tables must lie inside the copied bytes before they are used. The location table needs
    // last - first + 3 words after the 26-byte header and the image, hence + 32; the offset table
    // is checked up to the missing glyph's entry, hence + 20. A strike shorter than its header
    // fails through first = -1.
    if (first < 0 || last < first || height <= 0 || !row_words ||
        (int64_t)height * row_words * 2 + (int64_t)(last - first) * 2 + 32 > size ||
        (int64_t)ow * 2 + (int64_t)(last - first) * 2 + 20 > size) {
        log_printf(log, 0,
                   "8*24 GC QD: opText: cached strike fails sanity (first %d last %d h %d rb %u "
                   "size %u) — run dropped",
                   first, last, height, row_words * 2, size);
        finish();
        return;
    }
    if (p->text_state[6] || p->text_state[7])
        log_printf(log, 1,
                   "8*24 GC QD: opText: on-card style synthesis (bold/italic) not modelled — "
                   "drawn plain");
    int wid_max = be16(f + 6), kern_max = be16(f + 8), ascent = be16(f + 18);
    // pen_v is the baseline: at 100 with an ascent of 12 the glyph rows start at 88.
    int top = p->pen_v - ascent, left = p->pen_h;
    int end_x = (int)(end >> 16);
    // Must precede the first pixel. The box is wider than the run because glyphs can overhang
    // either end.
    gc824_shield_cursor(p, top, left + kern_max - wid_max, top + height,
                        end_x + kern_max + 2 * wid_max);
    // Modes with none of these bits set paint the background first: mode 0 does, mode 1 leaves
    // what is there.
    if (!(p->mode & 0x27) && end_x > left)
        for (int y = top; y < top + height; y++)
            for (int x = left; x < end_x; x++)
                gc824_put_pattern_bit(p, x, y, 0);
    const uint8_t *image = f + 26;
    uint64_t locations = 26 + (uint64_t)height * row_words * 2;
    uint64_t ow_table = 16 + (uint64_t)ow * 2;
    // A read past the strike gives $FFFF, the same value that marks a character without a glyph.
    auto u16_at = [&](uint64_t at) { return at + 2 <= size ? ube16(f + at) : 0xFFFFu; };
    // The missing glyph follows the last character: first 32 and last 126 put it at index 95.
    int missing = last - first + 1;
    for (int i = 0; i < n; i++) {
        uint8_t c = p->dram[d + 16 + (uint32_t)i];
        int x = (int)(pen >> 16);
        int index = c >= first && c <= last ? c - first : missing;
        uint32_t word = u16_at(ow_table + 2 * (uint64_t)index);
        // A character without a glyph takes the missing one. If that is absent too, nothing is
        // drawn but the pen still advances.
        if (word == 0xFFFF) {
            index = missing;
            word = u16_at(ow_table + 2 * (uint64_t)index);
        }
        if (word != 0xFFFF) {
            uint32_t loc = u16_at(locations + 2 * (uint64_t)index);
            uint32_t next = u16_at(locations + 2 * (uint64_t)index + 2);
            // loc and next are bit columns in the strike image; equal values mean an empty glyph.
            // The high byte of word shifts the glyph: x 100, kern_max -1 and word $0206 start it
            // at column 101.
            if (loc < next && next <= row_words * 16)
                for (int r = 0; r < height; r++)
                    for (uint32_t k = loc; k < next; k++)
                        if (image[(uint64_t)r * row_words * 2 + k / 8] >> (7 - k % 8) & 1)
                            gc824_put_pattern_bit(
                                p, x + kern_max + (int)(word >> 8) + (int)(k - loc), top + r, 1);
        }
        // The advance comes from the width table by character code, not from the strike, and keeps
        // its fraction from one character to the next.
        pen += (int32_t)be32(table->data + 4 * c);
    }
    p->objects++;
    finish();
}
