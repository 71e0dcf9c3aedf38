// The Rage 128 2D engine: the combined and trigger registers, rectangle
// fills and blits (colour and mono sources), host-data transfers, Bresenham
// lines, and the pixel rules (scissor, ROP3, brush, colour compare, write
// mask) that the 3D pixel pipeline shares. Everything draws synchronously
// into VRAM, pixel by pixel.
#include <algorithm>
#include <cstring>

#include "core/checkpoint_fields.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

// Register byte offsets of the engine.
enum : uint32_t {
    DST_OFFSET = 0x1404,
    DST_PITCH = 0x1408,
    DST_WIDTH = 0x140C,
    DST_HEIGHT = 0x1410,
    SRC_X = 0x1414,
    SRC_Y = 0x1418,
    DST_X = 0x141C,
    DST_Y = 0x1420,
    BRUSH_BG = 0x1478,
    BRUSH_FG = 0x147C,
    BRUSH_DATA = 0x1480,
    SRC_OFFSET = 0x15AC,
    SRC_PITCH = 0x15B0,
    CLR_CMP_CNTL = 0x15C0,
    CLR_CMP_SRC = 0x15C4,
    CLR_CMP_DST = 0x15C8,
    CLR_CMP_MASK = 0x15CC,
    SRC_FG = 0x15D8,
    SRC_BG = 0x15DC,
    LINE_ERR = 0x1628,
    LINE_INC = 0x162C,
    LINE_DEC = 0x1630,
    SC_LEFT = 0x1640,
    SC_RIGHT = 0x1644,
    SC_TOP = 0x1648,
    SC_BOTTOM = 0x164C,
    SRC_SC_RIGHT = 0x1654,
    SRC_SC_BOTTOM = 0x165C,
    AUX_SC_CNTL = 0x1660,
    DP_CNTL = 0x16C0,
    DP_DATATYPE = 0x16C4,
    DP_MIX = 0x16C8,
    DP_WRITE_MASK = 0x16CC,
    DEFAULT_OFFSET = 0x16E0,
    DEFAULT_PITCH = 0x16E4,
    DEFAULT_SC_BOTTOM_RIGHT = 0x16E8,
    SCALE_3D_CNTL = 0x1A00,
    PIXEL_CNTL_3D = 0x1C9C,
    MISC_3D_STATE = 0x1CA0,
};

// Offsets are byte addresses, so 0x1404 selects word 0x501. The reference is live storage: writing
// through it changes the register without triggering any operation.
uint32_t &reg(rage128_t *s, uint32_t offset)
{
    return s->regs[offset / 4];
}

// Sign-extends the low bits of v and ignores the rest. With 14 bits, 0x3FFF gives -1 and 0x1FFF
// gives 8191. Coordinates are stored raw and pass through here when an operation reads them.
int32_t sext(uint32_t v, int bits)
{
    return (int32_t)(v << (32 - bits)) >> (32 - bits);
}

// Lower 14-bit field of a combined register; high() takes the one starting at bit 16. Neither
// extends the sign, so a negative coordinate stays in its 14-bit form until sext() reads it.
uint32_t low(uint32_t v)
{
    return v & 0x3FFF;
}

uint32_t high(uint32_t v)
{
    return (v >> 16) & 0x3FFF;
}

// The host-data operation record, kept as little-endian fields in the
// card's 36 bytes: pending, row-aligned, then x0, y0, width, height, column
// and row as 32-bit words from byte 4.
struct hostdata_t {
    // pending is nonzero while pixels are still owed. column and row count from (x0, y0) and name
    // the next pixel to draw, which lets an operation stop and resume between host words.
    uint8_t pending, row_aligned;
    int32_t x0, y0;
    uint32_t width, height, column, row;
};

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)ckpt_get_le(p, 4);
}

hostdata_t hostdata_load(const rage128_t *s)
{
    const uint8_t *b = s->hostdata;
    return {b[0],         b[1],         (int32_t)le32(b + 4), (int32_t)le32(b + 8),
            le32(b + 12), le32(b + 16), le32(b + 20),         le32(b + 24)};
}

// Must mirror hostdata_load() byte for byte. The record is cleared first so the bytes after the
// sixth word are zero rather than stale.
void hostdata_store(rage128_t *s, const hostdata_t &h)
{
    uint8_t *b = s->hostdata;
    std::memset(b, 0, sizeof s->hostdata);
    b[0] = h.pending;
    b[1] = h.row_aligned;
    const uint32_t words[] = {(uint32_t)h.x0, (uint32_t)h.y0, h.width, h.height, h.column, h.row};
    for (size_t i = 0; i < 6; i++)
        ckpt_put_le(b + 4 + 4 * i, words[i], 4);
}

double now_ms(void)
{
    return scheduler_host_seconds() * 1000.0;
}

// Brush data is numbered as a byte string, lowest byte of each register first: byte 5 is bits 8-15
// of the second register. k must stay below 256.
uint32_t brush_byte(const rage128_t *s, uint32_t k)
{
    return (s->regs[BRUSH_DATA / 4 + k / 4] >> 8 * (k & 3)) & 0xFF;
}

// A destination or source pitch register's bytes per row.
uint32_t pitch_bytes(uint32_t pitch, uint32_t bpp)
{
    // The register counts groups of eight pixels in its low 10 bits. A value of 80 means 640
    // pixels, or 1280 bytes at two bytes per pixel.
    return ((pitch << 3) & 0x1FF8) * bpp;
}

// The byte address of pixel (x, y) of a surface, or -1 when the pixel's
// bytes are not all inside VRAM.
int64_t pixel_address(const rage128_t *s, uint32_t offset, uint32_t pitch, int32_t x, int32_t y,
                      uint32_t bpp)
{
    // The sum is done in 64 bits so that a large offset or row cannot wrap round into valid VRAM.
    // Negative x or y must be rejected by the caller, since they could name a pixel of another
    // row.
    int64_t a = (int64_t)offset + (int64_t)y * pitch + (int64_t)x * bpp;
    return a + bpp > s->vram_size ? -1 : a;
}

// ---- master control ----

void master_control(rage128_t *s, uint32_t v)
{
    // A clear bit loads the default and a set bit keeps the register as programmed. This holds for
    // the source surface, destination surface, source scissor and destination scissor, in bits 0
    // to 3.
    if (!(v & 1)) {
        reg(s, SRC_OFFSET) = reg(s, DEFAULT_OFFSET);
        reg(s, SRC_PITCH) = reg(s, DEFAULT_PITCH);
    }
    if (!(v & 2)) {
        reg(s, DST_OFFSET) = reg(s, DEFAULT_OFFSET);
        reg(s, DST_PITCH) = reg(s, DEFAULT_PITCH);
    }
    uint32_t def = reg(s, DEFAULT_SC_BOTTOM_RIGHT);
    if (!(v & 4)) {
        reg(s, SRC_SC_RIGHT) = low(def);
        reg(s, SRC_SC_BOTTOM) = high(def);
    }
    if (!(v & 8)) {
        reg(s, SC_LEFT) = reg(s, SC_TOP) = 0;
        reg(s, SC_RIGHT) = low(def);
        reg(s, SC_BOTTOM) = high(def);
    }
    uint32_t src_type = (v >> 12) & 3;
    if (src_type == 2)
        src_type = 3;
    // Rebuilds the datatype from the packed fields: brush type to bits 8-11, pixel format to 0-3,
    // source type to 16-17, bit order to 30. Bits 29 and 31 survive from the old value; bit 29 is
    // the host-data byte swap and has no field in this word.
    reg(s, DP_DATATYPE) = ((v >> 4) & 0xF) << 8 | ((v >> 8) & 0xF) | src_type << 16 |
                          ((v >> 14) & 1) << 30 | (reg(s, DP_DATATYPE) & 0xA0000000);
    reg(s, DP_MIX) = ((v >> 16) & 0xFF) << 16 | ((v >> 24) & 7) << 8;
    // Zeroes both compare function fields, source in bits 0-2 and destination in bits 8-10.
    // Function 0 never drops a pixel, so the compare colours can stay as they are.
    if (v & (1u << 28))
        reg(s, CLR_CMP_CNTL) &= ~0x707u;
    if (v & (1u << 29))
        reg(s, AUX_SC_CNTL) &= ~0x15u;
    // SCALE_3D_CNTL bits 6-7 and MISC_3D_STATE bits 8-9 are two views of the same field, so both
    // must be cleared together.
    if (!(v & (1u << 27))) {
        reg(s, SCALE_3D_CNTL) &= ~0xC0u;
        reg(s, PIXEL_CNTL_3D) &= ~9u;
        reg(s, MISC_3D_STATE) &= ~0x300u;
    }
    if (v & (1u << 30))
        reg(s, DP_WRITE_MASK) = reg(s, CLR_CMP_MASK) = 0xFFFFFFFF;
    // Forces drawing rightwards and downwards. A driver that needs another direction has to set it
    // after this write.
    reg(s, DP_CNTL) |= 0x8003;
}

// ---- rectangles ----

bool source_compare_on(const rage128_2d_op_t &op)
{
    // The select field in bits 24-25 enables the source compare for 1 and 2, and the destination
    // compare for 0 and 2. Any nonzero function counts as on, even one that would drop nothing,
    // which only costs the slower path.
    uint32_t select = (op.cmp_cntl >> 24) & 3;
    return (select == 1 || select == 2) && (op.cmp_cntl & 7) != 0;
}

bool dest_compare_on(const rage128_2d_op_t &op)
{
    return !(op.cmp_cntl & (1u << 24)) && ((op.cmp_cntl >> 8) & 7) != 0;
}

// A solid fill the host GPU may take; true when it did.
bool gpu_fill(rage128_t *s, const rage128_2d_op_t &op, int32_t x, int32_t y, int32_t w, int32_t h,
              int xdir, int ydir)
{
    // Only a fill whose result is one constant qualifies: no source or destination in the ROP, a
    // write mask covering the whole pixel, a solid brush and no colour compare. Everything else
    // needs the per-pixel rules of rage128_2d_put_pixel().
    if (!s->gpu || op.uses_src || op.uses_dst || (op.write_mask & op.pixel_mask) != op.pixel_mask)
        return false;
    if ((op.uses_brush && op.brush_type < 13) || source_compare_on(op) || dest_compare_on(op))
        return false;
    // Normalises the rectangle to inclusive edges. Drawn leftwards from x = 100 with w = 10 it
    // covers 91 to 100.
    int32_t left = xdir > 0 ? x : x - w + 1, right = xdir > 0 ? x + w - 1 : x;
    int32_t top = ydir > 0 ? y : y - h + 1, bottom = ydir > 0 ? y + h - 1 : y;
    left = std::max({left, op.sc_left, 0});
    top = std::max({top, op.sc_top, 0});
    right = std::min(right, op.sc_right);
    bottom = std::min(bottom, op.sc_bottom);
    // Entirely clipped away, so there is nothing to draw. Returning true keeps rect() from walking
    // every pixel just to reject it.
    if (left > right || top > bottom)
        return true;
    uint32_t colour = rage128_rop3(op.rop, op.uses_brush ? op.brush_fg : 0, 0, 0) & op.pixel_mask;
    // The call takes exclusive right and bottom edges, hence the + 1. Any answer other than 1
    // leaves the fill to the pixel loop in rect().
    return rage128_gpu_fill(s->gpu, op.dst_offset, op.dst_pitch, op.bpp, left, top, right + 1,
                            bottom + 1, colour) == 1;
}

// The source pixel of a screen-to-screen operation; false for none.
bool vram_source(rage128_t *s, const rage128_2d_op_t &op, int32_t col, int32_t row, uint32_t *v)
{
    if (col < 0 || row < 0)
        return false;
    // Type 3 is a colour source in the destination's format. A pixel outside VRAM yields no
    // source, and put_pixel then leaves the destination untouched.
    if (op.src_type == 3) {
        int64_t a = pixel_address(s, op.src_offset, op.src_pitch, col, row, op.bpp);
        if (a < 0)
            return false;
        *v = rage128_vram_read(s, (uint32_t)a, op.bpp);
        return true;
    }
    // Mono source: the pitch is already in bytes and each byte holds eight pixels. Column 10 is in
    // byte 1 and, with the most significant bit first, at bit 5.
    int64_t a = (int64_t)op.src_offset + (int64_t)row * op.src_pitch + col / 8;
    // Beyond VRAM the bitmap reads as clear bits. A clear bit paints the background colour, except
    // for type 1, where it is transparent.
    if (a >= s->vram_size) {
        *v = op.src_bg;
        return op.src_type != 1;
    }
    uint32_t bit = op.lsb_first ? (uint32_t)col & 7 : 7 - ((uint32_t)col & 7);
    if (rage128_vram_read(s, (uint32_t)a, 1) >> bit & 1) {
        *v = op.src_fg;
        return true;
    }
    *v = op.src_bg;
    return op.src_type != 1;
}

// Runs the rectangle described by the current registers. Host-sourced rectangles only get recorded
// here; host_data() draws them as the words arrive.
void rect(rage128_t *s)
{
    double start = now_ms();
    rage128_2d_op_t op;
    rage128_2d_decode(s, &op);
    if (!op.bpp) {
        log_printf(rage128_log(), 1, "Rage 128 2D: destination datatype %u is not drawn",
                   reg(s, DP_DATATYPE) & 0xF);
        return;
    }
    int32_t w = (int32_t)(reg(s, DST_WIDTH) & 0x1FFF), h = (int32_t)(reg(s, DST_HEIGHT) & 0x1FFF);
    int32_t x = sext(reg(s, DST_X), 14), y = sext(reg(s, DST_Y), 14);
    int32_t sx = sext(reg(s, SRC_X), 14), sy = sext(reg(s, SRC_Y), 14);
    // Going left or up, x, y, sx and sy name the far edge. Direction matters for overlapping
    // copies because each pixel is written before the next is read: moving a block one pixel right
    // must run right to left, or the first column is smeared across.
    int xdir = reg(s, DP_CNTL) & 1 ? 1 : -1, ydir = reg(s, DP_CNTL) & 2 ? 1 : -1;
    s->blits++;
    log_printf(rage128_log(), 3,
               "Rage 128 2D: rect %dx%d at (%d,%d) src (%d,%d) %s rop $%02X src %u/%u brush %u "
               "bpp %u dir %+d%+d",
               w, h, x, y, sx, sy, op.src_select == 2 ? "vram" : "host", op.rop, op.src_select,
               op.src_type, op.brush_type, op.bpp * 8, xdir, ydir);
    if (w && h && !gpu_fill(s, op, x, y, w, h, xdir, ydir)) {
        // Source selects 3 and 4 take pixels from the host, 4 with each row starting on fresh
        // data. The new record replaces any transfer still pending.
        if (op.uses_src && (op.src_select == 3 || op.src_select == 4)) {
            hostdata_store(
                s, {1, (uint8_t)(op.src_select == 4), x, y, (uint32_t)w, (uint32_t)h, 0, 0});
        } else {
            for (int32_t i = 0; i < h; i++)
                for (int32_t j = 0; j < w; j++) {
                    uint32_t src = 0;
                    bool have = true;
                    if (op.uses_src)
                        have = vram_source(s, op, sx + j * xdir, sy + i * ydir, &src);
                    rage128_2d_put_pixel(s, &op, x + j * xdir, y + i * ydir, src, have);
                }
        }
    }
    // Moves DST_Y past the rectangle, so repeated triggers stack: y = 10 with h = 5 leaves 15.
    // DST_X stays put. For a host-data rectangle this happens before any pixel arrives, which is
    // why the record keeps its own x0 and y0.
    reg(s, DST_Y) = (uint32_t)(y + h * ydir) & 0x3FFF;
    s->time2d_ms += now_ms() - start;
}

// ---- host data ----

// One pixel of a host-data operation and the step to the next; false once
// the operation has ended or (row-aligned) a row has just ended.
bool host_pixel(rage128_t *s, const rage128_2d_op_t &op, hostdata_t &h, uint32_t src, bool have)
{
    // The position advances even when put_pixel rejects the pixel, so clipped or transparent
    // pixels still consume their share of host data.
    rage128_2d_put_pixel(s, &op, h.x0 + (int32_t)h.column, h.y0 + (int32_t)h.row, src, have);
    if (++h.column < h.width)
        return true;
    h.column = 0;
    if (++h.row >= h.height) {
        h.pending = 0;
        return false;
    }
    // A false return with pending still set tells host_data() to discard padding. Without row
    // alignment the next row continues at the very next pixel of the same word.
    return !h.row_aligned;
}

// Consumes one 32-bit word, resuming from the stored record. Colours, ROP and scissor are decoded
// afresh for every word, so register writes made between words affect the pixels still to come.
void host_data(rage128_t *s, uint32_t value, bool last)
{
    hostdata_t h = hostdata_load(s);
    if (!h.pending) {
        log_printf(rage128_log(), 2,
                   "Rage 128 2D: HOST_DATA $%08X with no host-data operation pending — dropped",
                   value);
        return;
    }
    rage128_2d_op_t op;
    rage128_2d_decode(s, &op);
    if (op.src_type == 3) {
        // Pixels come from the low end of the word. For a row-aligned row of 5 one-byte pixels,
        // the second word supplies one pixel and its other three bytes are dropped.
        for (uint32_t k = 0; op.bpp && k < 4 / op.bpp; k++) {
            uint32_t px = (value >> (8 * op.bpp * k)) & op.pixel_mask;
            if (op.byte_swap && op.bpp == 2)
                px = (uint32_t)__builtin_bswap16((uint16_t)px);
            else if (op.byte_swap && op.bpp == 4)
                px = __builtin_bswap32(px);
            if (!host_pixel(s, op, h, px, true))
                break;
        }
    } else if (op.bpp) {
        for (uint32_t i = 0; i < 32; i++) {
            // Bytes are taken lowest first, with lsb_first choosing the bit order inside each.
            // Clear bits paint the background, or nothing for source type 1.
            uint32_t byte = (value >> (8 * (i / 8))) & 0xFF;
            uint32_t bit = op.lsb_first ? (i & 7) : 7 - (i & 7);
            bool set = byte >> bit & 1;
            if (!host_pixel(s, op, h, set ? op.src_fg : op.src_bg, set || op.src_type != 1)) {
                // A finished operation ignores the rest of the word. A finished row skips only to
                // the next byte: with width 5, bits 5-7 are padding and the next row starts in
                // byte 1. The loop's own increment completes the step.
                if (!h.pending)
                    break;
                i |= 7;  // the rest of this byte belongs to the ended row
            }
        }
    }
    // The last word closes the operation even if pixels are missing; otherwise later host data
    // would go on filling the old rectangle.
    if (last && h.pending) {
        log_printf(rage128_log(), 2,
                   "Rage 128 2D: HOST_DATA_LAST with %u x %u pixels still owed — the operation "
                   "ends short",
                   h.width - h.column, h.height - h.row);
        h.pending = 0;
    }
    hostdata_store(s, h);
}

// ---- lines ----

void line(rage128_t *s, uint32_t n)
{
    double start = now_ms();
    rage128_2d_op_t op;
    rage128_2d_decode(s, &op);
    if (!op.bpp)
        return;
    int32_t x = sext(reg(s, DST_X), 14), y = sext(reg(s, DST_Y), 14);
    int32_t err = sext(reg(s, LINE_ERR), 20), inc = sext(reg(s, LINE_INC), 20),
            dec = sext(reg(s, LINE_DEC), 20);
    uint32_t cntl = reg(s, DP_CNTL);
    int xdir = cntl & 1 ? 1 : -1, ydir = cntl & 2 ? 1 : -1;
    // Decides ties: with threshold 0 an error of exactly zero steps the minor axis, with 1 it does
    // not.
    int32_t threshold = (cntl >> 8) & 1;
    bool y_major = cntl & 4;
    // Bit 5 of DP_CNTL adds the end pixel. Without it n = 4 draws four pixels and stops short of
    // the end point, so joined segments need not draw a shared pixel twice.
    uint32_t count = n + ((cntl >> 5) & 1);
    s->blits++;
    log_printf(rage128_log(), 3,
               "Rage 128 2D: line %u px from (%d,%d) %s err %d inc %d dec %d rop $%02X", count, x,
               y, y_major ? "y-major" : "x-major", err, inc, dec, op.rop);
    if (count) {
        // The first pixel is drawn before any step, so the loop runs count - 1 times and x, y
        // finish on the last pixel drawn.
        rage128_2d_put_pixel(s, &op, x, y, op.src_fg, true);
        for (uint32_t i = 1; i < count; i++) {
            bool step = err >= threshold;
            if (y_major) {
                y += ydir;
                x += step ? xdir : 0;
            } else {
                x += xdir;
                y += step ? ydir : 0;
            }
            err += step ? dec : inc;
            rage128_2d_put_pixel(s, &op, x, y, op.src_fg, true);
        }
    }
    // Position and error are written back in register width, so a following line write continues
    // from the last pixel drawn.
    reg(s, DST_X) = (uint32_t)x & 0x3FFF;
    reg(s, DST_Y) = (uint32_t)y & 0x3FFF;
    reg(s, LINE_ERR) = (uint32_t)err & 0xFFFFF;
    s->time2d_ms += now_ms() - start;
}

}  // namespace

// ---- shared pixel rules ----

uint32_t rage128_rop3(uint32_t rop, uint32_t p, uint32_t src, uint32_t dst)
{
    // The codes drivers use most, without the walk over the bits.
    switch (rop) {
    case 0x00:
        return 0;
    case 0xFF:
        return 0xFFFFFFFF;
    case 0xCC:
        return src;
    case 0xF0:
        return p;
    case 0xAA:
        return dst;
    case 0x66:
        return src ^ dst;
    case 0x5A:
        return p ^ dst;
    default:
        break;
    }
    uint32_t out = 0;
    for (int b = 0; b < 32; b++) {
        // The ROP code is an eight-entry truth table indexed by brush, source and destination
        // bits, in that order of weight. Code 0x88 has bits 3 and 7 set, so it yields 1 exactly
        // where source and destination are both 1. All 32 bits are computed; callers mask to the
        // pixel size.
        uint32_t index = (p >> b & 1) << 2 | (src >> b & 1) << 1 | (dst >> b & 1);
        out |= (rop >> index & 1) << b;
    }
    return out;
}

// Returns false where the brush is transparent. The pattern is indexed by the coordinates passed
// in, not by the rectangle's corner, so neighbouring fills join without a seam.
bool rage128_brush_pixel(rage128_t *s, const rage128_2d_op_t *op, int32_t x, int32_t y,
                         uint32_t *value)
{
    uint32_t t = op->brush_type, ux = (uint32_t)x, uy = (uint32_t)y;
    auto mono_bit = [&](uint32_t byte, uint32_t k) {
        return (byte >> (op->lsb_first ? k : 7 - k)) & 1;
    };
    if (t >= 13) {
        *value = op->brush_fg;
        return true;
    }
    if (t >= 10) {
        // Colour patterns: type 10 is 8x8, type 11 a single row of eight repeated downwards, type
        // 12 a single column repeated across. An 8x8 pattern at four bytes per pixel uses exactly
        // the 256 brush bytes.
        uint32_t index = t == 10 ? (uy & 7) * 8 + (ux & 7) : t == 11 ? ux & 7 : uy & 7;
        uint32_t v = 0;
        for (uint32_t i = 0; i < op->bpp; i++) {
            uint32_t at = index * op->bpp + i;
            if (at < 256)
                v |= brush_byte(s, at) << 8 * i;
        }
        *value = v;
        return true;
    }
    uint32_t bit;
    // Mono types come in pairs sharing a shape: the even one paints clear bits in the background
    // colour, the odd one leaves them transparent.
    switch (t >> 1) {
    case 0:
        bit = mono_bit(brush_byte(s, uy & 7), ux & 7);
        break;
    case 1:
        bit = mono_bit(brush_byte(s, 0), ux & 7);
        break;
    case 2:
        bit = mono_bit(brush_byte(s, 0), uy & 7);
        break;
    case 3:
        bit = mono_bit(brush_byte(s, (ux >> 3) & 3), ux & 7);
        break;
    default:
        // A 32x32 pattern with four bytes per row. The mask wraps the row: y = 33 gives 132 & 0x7F
        // = 4, the start of row 1.
        bit = mono_bit(brush_byte(s, ((uy * 4) & 0x7F) | ((ux >> 3) & 3)), ux & 7);
        break;
    }
    if (bit) {
        *value = op->brush_fg;
        return true;
    }
    *value = op->brush_bg;
    return !(t & 1);
}

// Reads n bytes, at most 4, lowest byte first. There is no range check here; callers go through
// pixel_address() or their own test. The sync must precede the direct access to s->vram.
uint32_t rage128_vram_read(rage128_t *s, uint32_t offset, uint32_t n)
{
    rage128_vram_sync(s, offset, n, false);
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        v |= (uint32_t)s->vram[offset + i] << 8 * i;
    return v;
}

// Same limits as the read. The sync is told that this is a write, and must stay ahead of the
// stores.
void rage128_vram_write(rage128_t *s, uint32_t offset, uint32_t n, uint32_t value)
{
    rage128_vram_sync(s, offset, n, true);
    for (uint32_t i = 0; i < n; i++)
        s->vram[offset + i] = (uint8_t)(value >> 8 * i);
}

// Takes a snapshot of the registers for one operation. A bpp of 0 marks a format that is not
// drawn, and callers must test it before using the result.
void rage128_2d_decode(rage128_t *s, rage128_2d_op_t *op)
{
    uint32_t datatype = reg(s, DP_DATATYPE);
    switch (datatype & 0xF) {
    case 2:
    case 7:
    case 8:
    case 9:
        op->bpp = 1, op->pixel_mask = 0xFF;
        break;
    case 3:
    case 4:
    case 15:
        op->bpp = 2, op->pixel_mask = 0xFFFF;
        break;
    case 5:
        op->bpp = 3, op->pixel_mask = 0xFFFFFF;
        break;
    case 6:
        op->bpp = 4, op->pixel_mask = 0xFFFFFFFF;
        break;
    default:
        op->bpp = 0, op->pixel_mask = 0;
        break;
    }
    // Wraps surface offsets at the VRAM size, which relies on that size being a power of two, and
    // aligns them to 16 bytes. With 8 MB, offset 0x800010 becomes 0x10.
    uint32_t mask = (s->vram_size - 1) & 0x3FFFFF0;
    op->dst_offset = reg(s, DST_OFFSET) & mask;
    op->dst_pitch = pitch_bytes(reg(s, DST_PITCH), op->bpp);
    s->stat_2d_dst = reg(s, DST_OFFSET) & 0x3FFFFF0;
    op->src_type = (datatype >> 16) & 3;
    if (op->src_type == 2)
        op->src_type = 0;
    op->src_offset = reg(s, SRC_OFFSET) & mask;
    // A colour source has its pitch in groups of eight pixels; a mono source gives bytes per row
    // directly.
    op->src_pitch =
        op->src_type == 3 ? pitch_bytes(reg(s, SRC_PITCH), op->bpp) : reg(s, SRC_PITCH) & 0x3FF;
    op->sc_left = sext(reg(s, SC_LEFT), 14);
    op->sc_right = sext(reg(s, SC_RIGHT), 14);
    op->sc_top = sext(reg(s, SC_TOP), 14);
    op->sc_bottom = sext(reg(s, SC_BOTTOM), 14);
    uint32_t mix = reg(s, DP_MIX);
    op->rop = (mix >> 16) & 0xFF;
    op->src_select = (mix >> 8) & 7;
    op->write_mask = reg(s, DP_WRITE_MASK);
    op->brush_type = (datatype >> 8) & 0xF;
    op->lsb_first = datatype & (1u << 30);
    op->byte_swap = datatype & (1u << 29);
    op->cmp_cntl = reg(s, CLR_CMP_CNTL);
    op->src_cmp = reg(s, CLR_CMP_SRC);
    op->dst_cmp = reg(s, CLR_CMP_DST);
    op->cmp_mask = reg(s, CLR_CMP_MASK);
    op->brush_bg = reg(s, BRUSH_BG);
    op->brush_fg = reg(s, BRUSH_FG);
    op->src_fg = reg(s, SRC_FG);
    op->src_bg = reg(s, SRC_BG);
    // An operand matters only if flipping its index bit changes some entry of the ROP table, so
    // the two halves are compared. For 0xCC the brush and destination halves match and the source
    // halves differ: a plain copy that uses the source alone.
    op->uses_brush = ((op->rop ^ (op->rop >> 4)) & 0x0F) != 0;
    op->uses_src = ((op->rop ^ (op->rop >> 2)) & 0x33) != 0;
    op->uses_dst = ((op->rop ^ (op->rop >> 1)) & 0x55) != 0;
}

void rage128_2d_put_pixel(rage128_t *s, const rage128_2d_op_t *op, int32_t x, int32_t y,
                          uint32_t src, bool have_src)
{
    // Scissor edges are inclusive on all four sides. The separate sign test matters because the
    // scissor itself may be negative.
    if (x < op->sc_left || x > op->sc_right || y < op->sc_top || y > op->sc_bottom || x < 0 ||
        y < 0)
        return;
    int64_t a = pixel_address(s, op->dst_offset, op->dst_pitch, x, y, op->bpp);
    if (a < 0 || (op->uses_src && !have_src))
        return;
    uint32_t brush = 0;
    if (op->uses_brush && !rage128_brush_pixel(s, op, x, y, &brush))
        return;
    // Read even when the ROP ignores the destination, because the destination compare and the
    // write mask both need the old value.
    uint32_t dst = rage128_vram_read(s, (uint32_t)a, op->bpp);
    auto compare_drops = [&](uint32_t fn, uint32_t value, uint32_t colour) {
        bool equal = ((value ^ colour) & op->cmp_mask & op->pixel_mask) == 0;
        // Function 1 drops every pixel, 4 drops those that differ from the compare colour and 5
        // those that equal it. Function 5 on the source gives colour keying. Only bits in both the
        // compare mask and the pixel count.
        return fn == 1 || (fn == 5 && equal) || (fn == 4 && !equal);
    };
    uint32_t select = (op->cmp_cntl >> 24) & 3;
    if ((select == 1 || select == 2) && compare_drops(op->cmp_cntl & 7, src, op->src_cmp))
        return;
    if (!(op->cmp_cntl & (1u << 24)) && compare_drops((op->cmp_cntl >> 8) & 7, dst, op->dst_cmp))
        return;
    uint32_t result = rage128_rop3(op->rop, brush, src, dst);
    // Bits outside the write mask keep their old value: mask 0x00FF, result 0x1234 and old pixel
    // 0xABCD store 0xAB34.
    rage128_vram_write(s, (uint32_t)a, op->bpp,
                       op->pixel_mask & ((result & op->write_mask) | (dst & ~op->write_mask)));
}

// ---- the engine's registers ----

void rage128_2d_reset(rage128_t *s)
{
    // 8191 is the largest positive 14-bit coordinate, so the scissor's right and bottom edges
    // start fully open. The packed default below carries the same value in both halves.
    reg(s, SC_RIGHT) = reg(s, SC_BOTTOM) = 8191;
    reg(s, DEFAULT_SC_BOTTOM_RIGHT) = 0x1FFF1FFF;
    reg(s, SRC_SC_RIGHT) = reg(s, SRC_SC_BOTTOM) = 8191;
    reg(s, DP_WRITE_MASK) = reg(s, CLR_CMP_MASK) = 0xFFFFFFFF;
    reg(s, DP_CNTL) = 3;
    std::memset(s->hostdata, 0, sizeof s->hostdata);
    s->blits = 0;
}

bool rage128_hostdata_pending(const rage128_t *s)
{
    return s->hostdata[0] != 0;
}

void rage128_hostdata_cancel(rage128_t *s)
{
    // Clearing the pending flag is enough, since a new transfer rewrites the whole record.
    s->hostdata[0] = 0;
}

// Expects v to be stored in its own register already: the DST_HEIGHT case ignores v and rect()
// reads the height back. The other cases unpack combined registers into the plain ones that the
// engine reads.
void rage128_2d_execute(rage128_t *s, uint32_t offset, uint32_t v)
{
    switch (offset) {
    case DST_HEIGHT:
        rect(s);
        return;
    case 0x1428:
        // The low 21 bits are the offset in units of 32 bytes, and the 10 bits above are the
        // pitch. 0x0A000800 gives offset 0x10000 and pitch 80.
        reg(s, SRC_OFFSET) = (v << 5) & 0x3FFFFE0;
        reg(s, SRC_PITCH) = (v >> 21) & 0x3FF;
        return;
    case 0x142C:
    case 0x1C80:
        reg(s, DST_OFFSET) = (v << 5) & 0x3FFFFE0;
        reg(s, DST_PITCH) = (v >> 21) & 0x3FF;
        return;
    case 0x1434:
        reg(s, SRC_X) = low(v);
        reg(s, SRC_Y) = high(v);
        return;
    case 0x1438:
        reg(s, DST_X) = low(v);
        reg(s, DST_Y) = high(v);
        return;
    case 0x143C:
    case 0x15B4:
        reg(s, DST_WIDTH) = low(v);
        reg(s, DST_HEIGHT) = high(v);
        rect(s);
        return;
    case 0x146C:
    case 0x1C84:
        master_control(s, v);
        return;
    case 0x1588:
    case 0x159C:
        // Only X and width change. As rect() advances DST_Y by the height, a run of these writes
        // draws successive strips down the screen.
        reg(s, DST_X) = low(v);
        reg(s, DST_WIDTH) = high(v);
        rect(s);
        return;
    case 0x158C:
        reg(s, DST_WIDTH) = (v >> 16) & 0xFF;
        reg(s, DST_HEIGHT) = (v >> 24) & 0xFF;
        rect(s);
        return;
    case 0x1590:
        // Field order differs between the combined registers: here Y is in the low half, while
        // 0x1434 has X there.
        reg(s, SRC_Y) = low(v);
        reg(s, SRC_X) = high(v);
        return;
    case 0x1594:
        reg(s, DST_Y) = low(v);
        reg(s, DST_X) = high(v);
        return;
    case 0x1598:
        reg(s, DST_HEIGHT) = low(v);
        reg(s, DST_WIDTH) = high(v);
        rect(s);
        return;
    case 0x15A0:
        reg(s, DST_Y) = low(v);
        reg(s, DST_HEIGHT) = high(v);
        rect(s);
        return;
    case 0x1634:
        line(s, v & 0x3FFF);
        return;
    case 0x16D0:
        // Moves the x direction from bit 31 to bit 0 and the y direction from bit 15 to bit 1; the
        // y-major flag stays in bit 2. 0x80008000 selects right and down.
        reg(s, DP_CNTL) = (reg(s, DP_CNTL) & ~7u) | (v >> 31) | ((v >> 15) & 1) << 1 | (v & 4);
        return;
    case 0x16EC:
    case 0x1C88:
        reg(s, SC_LEFT) = low(v);
        reg(s, SC_TOP) = high(v);
        return;
    case 0x16F0:
    case 0x1C8C:
        reg(s, SC_RIGHT) = low(v);
        reg(s, SC_BOTTOM) = high(v);
        return;
    case 0x16F4:
        reg(s, SRC_SC_RIGHT) = low(v);
        reg(s, SRC_SC_BOTTOM) = high(v);
        return;
    case SCALE_3D_CNTL:
        // Keeps the shared fields equal in both registers: bits 12-26 match directly, and bits 6-7
        // here appear as bits 8-9 there. The store bypasses this function, so the two cases cannot
        // trigger each other.
        reg(s, MISC_3D_STATE) =
            (v & 0x07FFF000) | (v & 0xC0) << 2 | (reg(s, MISC_3D_STATE) & 0xF8000CFF);
        return;
    case MISC_3D_STATE:
        reg(s, SCALE_3D_CNTL) =
            ((v >> 2) & 0xC0) | (v & 0x07FFF000) | (reg(s, SCALE_3D_CNTL) & 0xF8000F3F);
        return;
    case 0x1A14:
        s->flag3d = (uint8_t)v;
        return;
    case 0x1A18:
        // The index set through 0x1A14 advances after each byte, so a table can be loaded with
        // repeated writes to this one register. The generation count marks the contents as
        // changed.
        s->table3d[s->flag3d++] = (uint8_t)v;
        s->fog_generation++;
        return;
    case 0x1D44:
        reg(s, DP_WRITE_MASK) = v;
        return;
    default:
        break;
    }
    // All the addresses in this range feed the same stream in the order written, so a burst across
    // them works like repeated writes to one. Only 0x17E0 also ends the transfer.
    if (offset >= 0x17C0 && offset <= 0x17E0)
        host_data(s, v, offset == 0x17E0);
}
