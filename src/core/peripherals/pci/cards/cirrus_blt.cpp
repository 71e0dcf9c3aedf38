// The 54M30's BLT engine: parameters from the graphics registers, the
// sixteen raster operations, synchronous copies, colour expansion and
// patterns, and the system-to-screen transfer fed byte by byte from the
// memory aperture. Every VRAM access is checked on its own, so a rectangle
// that runs past the VRAM loses only the bytes outside it.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/cirrus.h"

namespace {

// Bits of GR30. MODE_TRANSPARENT changes the drawing only together with MODE_EXPAND; bits 4 and 5
// hold the pixel width of an expansion and are decoded in start.
enum : uint8_t {
    MODE_BACKWARDS = 0x01,
    MODE_SYSTEM = 0x04,
    MODE_TRANSPARENT = 0x08,
    MODE_PATTERN = 0x40,
    MODE_EXPAND = 0x80,
};

enum : uint8_t { GR31_BUSY = 0x09, GR31_START = 0x02, GR31_RESET = 0x04 };

struct rop_entry {
    uint8_t gr32;
    uint8_t code;
};

// Each code is a truth table that cirrus_rop evaluates: 0x0D gives 12 (bits 2 and 3, the source
// unchanged) and 0x59 gives 6 (bits 1 and 2, exclusive or).
constexpr rop_entry kRops[] = {
    {0x00, 0}, {0x05, 8},  {0x06, 10}, {0x09, 4}, {0x0B, 5},  {0x0D, 12}, {0x0E, 15}, {0x50, 2},
    {0x59, 6}, {0x6D, 14}, {0x90, 1},  {0x95, 9}, {0xAD, 13}, {0xD0, 3},  {0xD6, 11}, {0xDA, 7},
};

// The memory-mapped block: register behind each offset, -1 reserved.
constexpr int mmio_register(uint8_t offset)
{
    constexpr int kLow[8] = {0x00, 0x10, 0x12, 0x14, 0x01, 0x11, 0x13, 0x15};
    if (offset < 8)
        return kLow[offset];
    // Offsets 8 to 0x18 run in step with GR20 to GR30: 0x18 gives 0x20 + 16 = 0x30.
    if (offset <= 0x18)
        return 0x20 + (offset - 8);
    if (offset == 0x1A)
        return 0x32;
    if (offset == 0x1B)
        return 0x33;
    if (offset == 0x40)
        return 0x31;
    return -1;
}

// Reads outside VRAM give 0. Addresses are unsigned, so one that stepped below 0 has wrapped to a
// huge value and fails the same test.
uint8_t vram_get(const cirrus_state_t *s, uint32_t address)
{
    return address < CIRRUS_VRAM_SIZE ? s->vram[address] : 0;
}

void vram_rop(cirrus_state_t *s, uint32_t address, int code, uint8_t source)
{
    if (address < CIRRUS_VRAM_SIZE)
        s->vram[address] = cirrus_rop(code, source, s->vram[address]);
}

uint32_t reg16(const cirrus_state_t *s, int low, uint8_t high_mask)
{
    return s->gr[low] + 256u * (s->gr[low + 1] & high_mask);
}

// A 21-bit address, up to 0x1FFFFF, can lie beyond the 1 MB of VRAM; vram_get and vram_rop sort
// that out per byte.
uint32_t reg24(const cirrus_state_t *s, int low)
{
    return s->gr[low] + 256u * s->gr[low + 1] + 65536u * (s->gr[low + 2] & 0x1F);
}

// A refused start: VRAM untouched, start and busy bits cleared.
void refuse(cirrus_state_t *s, uint8_t value)
{
    cirrus_blt_stop(s);
    s->gr[0x31] = value & 0xF0;
}

uint8_t colour_byte(uint32_t colour, uint32_t byte)
{
    return (uint8_t)(colour >> (8 * byte));
}

// Runs the whole rectangle before returning. Each byte is read and written before the next one is
// read, so with overlapping areas the direction decides whether source bytes are overwritten
// before they are used.
void run_synchronous(cirrus_state_t *s, const cirrus_blt_t &b)
{
    const uint32_t o = b.bpp;
    // Monochrome rows start on a byte boundary: 20 bytes at 2 bytes per pixel are 10 pixels, hence
    // 2 source bytes a row.
    const uint32_t expand_row = ((b.width / o + 7) / 8) & 0xFFFF;
    uint32_t row_dst = b.dst, row_src = b.src;
    for (uint32_t i = 0; i < b.height; i++) {
        const uint32_t expand_src = b.src + i * expand_row;
        // The low three bits of the source address choose the first pattern row, and the rows wrap
        // after eight. With src 0x1005, row 0 reads colour bytes from 0x1028 or the mono byte at
        // 0x1005, and row 3 reads from 0x1000 in both cases.
        const uint32_t pattern_row = (b.src & ~7u) + ((b.src + i) & 7) * 8;
        const uint32_t mono_pattern = (b.src & ~7u) | ((b.src + i) & 7);
        for (uint32_t j = b.clip; j < b.width; j++) {
            // A direction of -1 becomes 0xFFFFFFFF, and the multiplication modulo 2^32 then
            // subtracts j.
            const uint32_t dst = row_dst + j * (uint32_t)b.direction;
            uint8_t source;
            if (b.mode & MODE_EXPAND) {
                // p is the pixel and l the byte within it. Bit 7 of a mono byte is the leftmost
                // pixel.
                const uint32_t p = j / o, l = j % o;
                uint8_t mono =
                    vram_get(s, b.mode & MODE_PATTERN ? mono_pattern : expand_src + p / 8);
                bool set = mono >> (7 - (p & 7)) & 1;
                if (!set && (b.mode & MODE_TRANSPARENT))
                    continue;
                source = colour_byte(set ? b.fg : b.bg, l);
            } else if (b.mode & MODE_PATTERN) {
                source = vram_get(s, pattern_row + (j & 7));
            } else {
                source = vram_get(s, row_src + j * (uint32_t)b.direction);
            }
            vram_rop(s, dst, b.rop_code, source);
        }
        row_dst += b.dst_pitch * (uint32_t)b.direction;
        row_src += b.src_pitch * (uint32_t)b.direction;
    }
}

// Finishes a row of a system-to-screen transfer. Starting the next one from row_start rather than
// cur keeps the pitch independent of the width; after the last row the transfer goes inactive and
// the busy and start bits drop.
void row_end(cirrus_state_t *s)
{
    cirrus_blt_t &b = s->blt;
    s->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
    b.rows_done++;
    if (b.rows_done < b.height) {
        b.row_start += b.dst_pitch;
        b.cur = b.row_start;
        b.column = 0;
        return;
    }
    b.active = 0;
    s->gr[0x31] &= 0xF4;
    CIRRUS_LOG(2, "BLT: system-to-screen transfer complete");
}

// Takes a snapshot of the registers, so later register writes do not alter a transfer under way. A
// system-source start leaves GR31 busy until row_end sees the last row; any other finishes here,
// with busy already cleared on return.
void start(cirrus_state_t *s, uint8_t value)
{
    s->gr[0x31] = value | GR31_BUSY;
    const uint8_t mode = s->gr[0x30], rop = s->gr[0x32];
    const int code = cirrus_rop_code(rop);
    if (code < 0) {
        CIRRUS_LOG(1,
                   "BLT: GR32 $%02X is not one of the sixteen ROPs in TRM Table D8-3; destination "
                   "left alone",
                   rop);
        refuse(s, value);
        return;
    }
    // With bit 5 refused, an expansion has 1 or 2 bytes per pixel, the range cirrus_blt_valid
    // accepts.
    if ((mode & MODE_EXPAND) && (mode & 0x20)) {
        CIRRUS_LOG(
            1, "BLT: colour-expand width %u is a '34/'36 mode this part does not have (GR30 $%02X)",
            (unsigned)(mode >> 4 & 3), mode);
        refuse(s, value);
        return;
    }
    cirrus_blt_t b = {};
    b.bpp = (mode & MODE_EXPAND) ? (uint32_t)(mode >> 4 & 3) + 1 : 1;
    // The registers hold the size minus one, so 11 bits give 1 to 2048 and neither dimension can
    // be 0.
    b.width = reg16(s, 0x20, 0x07) + 1;
    b.height = reg16(s, 0x22, 0x07) + 1;
    b.dst_pitch = reg16(s, 0x24, 0x1F);
    b.src_pitch = reg16(s, 0x26, 0x1F);
    b.dst = reg24(s, 0x28);
    b.src = reg24(s, 0x2C);
    // GR2F counts pixels to skip at the left of each row, the clip counts bytes: 3 pixels at 2
    // bytes each make 6.
    b.clip = (s->gr[0x2F] & 7u) * b.bpp;
    b.fg = 256u * s->gr[0x11] + s->gr[0x01];
    b.bg = 256u * s->gr[0x10] + s->gr[0x00];
    b.pattern_base = b.src & ~7u;
    b.pattern_row = b.src & 7;
    b.pattern_row_bytes = (mode & MODE_EXPAND) ? 1 : 8;
    b.expand_row_bytes = ((b.width / b.bpp + 7) / 8) & 0xFFFF;
    b.direction = (mode & MODE_BACKWARDS) ? -1 : 1;
    b.mode = mode;
    b.rop = rop;
    b.rop_code = (uint8_t)code;
    b.cur = b.row_start = b.dst;
    CIRRUS_LOG(1,
               "BLT start: %u x %u bytes, mode $%02X (%s%s%s%s%s), rop $%02X, dst $%06X pitch %d, "
               "src $%06X pitch %d, clip %u",
               b.width, b.height, mode, (mode & MODE_EXPAND) ? "expand " : "",
               (mode & MODE_PATTERN) ? "pattern " : "",
               (mode & MODE_TRANSPARENT) ? "transparent " : "",
               (mode & MODE_SYSTEM) ? "system-source " : "",
               (mode & MODE_BACKWARDS) ? "backwards" : "forwards", rop, b.dst, (int)b.dst_pitch,
               b.src, (int)b.src_pitch, b.clip);
    if (mode & MODE_SYSTEM) {
        b.active = 1;
        s->blt = b;
        return;
    }
    // A start replaces a system-to-screen transfer still waiting for bytes, which must not go on
    // consuming aperture writes afterwards.
    cirrus_blt_stop(s);
    run_synchronous(s, b);
    s->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
    s->gr[0x31] = value & 0xF0;
}

}  // namespace

log_category_t *cirrus_log(void)
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

int cirrus_rop_code(uint8_t gr32)
{
    for (const rop_entry &r : kRops)
        if (r.gr32 == gr32)
            return r.code;
    return -1;
}

// Bits 0 to 3 of the code select the cases S=0 D=0, S=0 D=1, S=1 D=0 and S=1 D=1, each worked out
// for all eight bits at once.
uint8_t cirrus_rop(int code, uint8_t source, uint8_t dest)
{
    uint8_t out = 0;
    if (code & 1)
        out |= (uint8_t)(~source & ~dest);
    if (code & 2)
        out |= (uint8_t)(~source & dest);
    if (code & 4)
        out |= (uint8_t)(source & ~dest);
    if (code & 8)
        out |= (uint8_t)(source & dest);
    return out;
}

void cirrus_blt_stop(cirrus_state_t *s)
{
    s->blt.active = 0;
}

void cirrus_gr_write(cirrus_state_t *s, uint8_t index, uint8_t value)
{
    index &= 0x3F;
    if (index != 0x31) {
        s->gr[index] = value;
        return;
    }
    // Reset is tested before start, so a value with both bits set only resets.
    if (value & GR31_RESET) {
        cirrus_blt_stop(s);
        s->gr[0x31] = value & 0xF4;
        CIRRUS_LOG(2, "BLT engine reset");
        return;
    }
    s->gr[0x31] = value;
    if (value & GR31_START)
        start(s, value);
}

uint8_t cirrus_blt_mmio_read(const cirrus_state_t *s, uint8_t offset)
{
    int reg = mmio_register(offset);
    return reg < 0 ? 0xFF : s->gr[reg];
}

void cirrus_blt_mmio_write(cirrus_state_t *s, uint8_t offset, uint8_t value)
{
    int reg = mmio_register(offset);
    if (reg < 0) {
        CIRRUS_LOG(3, "MMIO write to reserved offset +$%02X = $%02X", offset, value);
        return;
    }
    cirrus_gr_write(s, (uint8_t)reg, value);
}

// Bytes must arrive in order, since the position lives entirely in the transfer state. Bytes sent
// while no transfer is active are ignored.
void cirrus_blt_source_byte(cirrus_state_t *s, uint8_t value)
{
    cirrus_blt_t &b = s->blt;
    if (!b.active)
        return;
    // Discarded bytes count too, which keeps phase equal to the number of bytes received modulo 4.
    b.phase = (b.phase + 1) & 3;
    if (b.discard) {
        b.discard--;
        return;
    }
    if (b.mode & MODE_EXPAND) {
        for (int bit = 7; bit >= 0; bit--) {
            bool set = value >> bit & 1;
            if (set || !(b.mode & MODE_TRANSPARENT)) {
                uint32_t colour = set ? b.fg : b.bg;
                for (uint32_t k = 0; k < b.bpp; k++)
                    if (b.column + k >= b.clip)
                        vram_rop(s, b.cur + k, b.rop_code, colour_byte(colour, k));
            }
            // Clipped and transparent pixels still advance the position; only the write is left
            // out.
            b.column += b.bpp;
            b.cur += b.bpp;
            // The remaining bits of this byte are dropped, so each row begins with a fresh byte.
            // The return is needed because row_end has reset the column or ended the transfer.
            if (b.column >= b.width) {
                row_end(s);
                return;
            }
        }
        return;
    }
    if (b.column >= b.clip)
        vram_rop(s, b.cur, b.rop_code, value);
    b.cur++;
    b.column++;
    if (b.column >= b.width) {
        // Colour rows are padded to four bytes: a width of 5 leaves phase at 1, so the next 3
        // bytes are skipped.
        b.discard = (4 - b.phase) & 3;
        row_end(s);
    }
}

bool cirrus_blt_valid(const cirrus_blt_t *b)
{
    if (b->active > 1)
        return false;
    // An idle state needs no further checks, because cirrus_blt_source_byte does nothing with it
    // and a start fills in every field.
    if (!b->active)
        return true;
    // Positions such as cur are not checked, as vram_rop tests every address. An unknown rop gives
    // -1, which cannot equal the unsigned rop_code.
    return b->width >= 1 && b->width <= 2048 && b->height >= 1 && b->height <= 2048 &&
           b->bpp >= 1 && b->bpp <= 2 && b->column < b->width && b->rows_done < b->height &&
           b->phase < 4 && b->discard < 4 && (b->direction == 1 || b->direction == -1) &&
           cirrus_rop_code(b->rop) == b->rop_code;
}
