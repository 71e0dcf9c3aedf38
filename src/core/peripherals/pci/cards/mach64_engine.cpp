// The Mach64 draw engine: rectangle fills and blits through ATI's mix
// functions, monochrome expansion from the pattern, from VRAM or from host
// data, colour host data, Bresenham lines and context chains loaded from the
// top of VRAM. Every operation runs to completion inside the register write
// that starts it, so the guest never waits on the engine; every pixel is
// checked against VRAM before it is touched.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/mach64_internal.h"

namespace {

// Indexes of 32-bit registers in m->regs, not byte offsets. Paired names such as DST_Y_X carry two
// values in one write; the drawing code reads just the single registers, so mach64_engine_write
// has to split each pair into them.
enum : uint32_t {
    DST_OFF_PITCH = 0x40,
    DST_X = 0x41,
    DST_Y = 0x42,
    DST_Y_X = 0x43,
    DST_WIDTH = 0x44,
    DST_HEIGHT = 0x45,
    DST_HEIGHT_WIDTH = 0x46,
    DST_X_WIDTH = 0x47,
    DST_BRES_LNTH = 0x48,
    DST_BRES_ERR = 0x49,
    DST_BRES_INC = 0x4A,
    DST_BRES_DEC = 0x4B,
    DST_CNTL = 0x4C,
    SRC_OFF_PITCH = 0x60,
    SRC_X = 0x61,
    SRC_Y = 0x62,
    SRC_Y_X = 0x63,
    SRC_WIDTH1 = 0x64,
    SRC_HEIGHT1 = 0x65,
    SRC_HEIGHT1_WIDTH1 = 0x66,
    SRC_X_START = 0x67,
    SRC_Y_START = 0x68,
    SRC_Y_X_START = 0x69,
    SRC_WIDTH2 = 0x6A,
    SRC_HEIGHT2 = 0x6B,
    SRC_HEIGHT2_WIDTH2 = 0x6C,
    SRC_CNTL = 0x6D,
    HOST_DATA0 = 0x80,
    HOST_DATA15 = 0x8F,
    HOST_CNTL = 0x90,
    PAT_REG0 = 0xA0,
    PAT_REG1 = 0xA1,
    SC_LEFT = 0xA8,
    SC_RIGHT = 0xA9,
    SC_LEFT_RIGHT = 0xAA,
    SC_TOP = 0xAB,
    SC_BOTTOM = 0xAC,
    SC_TOP_BOTTOM = 0xAD,
    DP_BKGD_CLR = 0xB0,
    DP_FRGD_CLR = 0xB1,
    DP_WRITE_MASK = 0xB2,
    DP_PIX_WIDTH = 0xB4,
    DP_MIX = 0xB5,
    DP_SRC = 0xB6,
    DST_X_Y = 0xBA,
    DST_WIDTH_HEIGHT = 0xBB,
    DEFAULT_PITCH = 0xBC,
    DP_SET_GUI_ENGINE2 = 0xBE,
    CLR_CMP_CLR = 0xC0,
    CLR_CMP_MASK = 0xC1,
    CLR_CMP_CNTL = 0xC2,
    CONTEXT_LOAD_CNTL = 0xCB,
    GUI_TRAJ_CNTL = 0xCC,
};

// The same two codes serve the foreground, background and monochrome source selectors, so one
// comparison value fits all three fields.
constexpr uint32_t kHostSource = 2;
constexpr uint32_t kBlitSource = 3;
constexpr int kMaxHops = 64;

uint32_t lo16(uint32_t v)
{
    return v & 0xFFFF;
}

uint32_t hi16(uint32_t v)
{
    return v >> 16;
}

// Shifting left by 14 puts bit 17 in the sign position and the arithmetic shift back extends it:
// 0x3FFFF becomes -1 and 0x20000 becomes -131072.
int32_t sign18(uint32_t v)
{
    return (int32_t)(v << 14) >> 14;
}

// Returns the value block_dword XORs into byte addresses: 1 swaps the bytes of each 16-bit unit, 3
// reverses each 32-bit unit, 0 leaves them in place.
uint32_t swizzle_of(const mach64_t *m)
{
    uint32_t s = m->regs[M64_MEM_CNTL] >> 24 & 7;
    return s == 3 || s == 4 ? 1 : s == 5 || s == 6 ? 3 : 0;
}

// How source coordinates advance along one axis, used by mach64_src_coord. A zero first means the
// walk never repeats, and a zero second turns rotation off even when rotate is set.
struct mach64_walk_t {
    uint32_t start;
    uint32_t first;
    uint32_t second_start;
    uint32_t second;
    bool rotate;
    bool reverse;
};

// The registers decoded once per operation, so the pixel loops need not unpack fields. Bases and
// strides are in bytes. A host-data operation is decoded again for each mach64_host_data call,
// while its rectangle stays latched in mach64_t.
struct mach64_op_t {
    uint32_t k;
    uint32_t dst_base, dst_stride;
    uint32_t src_base, src_stride;
    uint32_t frgd_src, bkgd_src, mono_src;
    uint32_t frgd_mix, bkgd_mix;
    uint32_t sc_left, sc_right, sc_top, sc_bottom;
    uint32_t wmask;
    uint32_t traj;
    mach64_walk_t xw, yw;
    uint32_t cmp_fn, cmp_clr, cmp_mask;
    bool cmp_src;
};

const char *const kTrajNames[4] = {"unbounded", "linear", "pattern", "pattern-rot"};

// Drawing depth follows the pixel-width field of CRTC_GEN_CNTL rather than DP_PIX_WIDTH. Codes
// outside 3 to 6 count as one byte.
uint32_t bytes_per_pixel(const mach64_t *m)
{
    uint32_t p = m->regs[M64_CRTC_GEN_CNTL] >> 8 & 7;
    return p == 3 || p == 4 ? 2 : p == 5 || p == 6 ? 4 : 1;
}

void mach64_op_gather(const mach64_t *m, mach64_op_t *op)
{
    const uint32_t *r = m->regs;
    op->k = bytes_per_pixel(m);
    // The offset field counts 8-byte units and the pitch field units of 8 pixels: a pitch of 80 at
    // two bytes per pixel is 80 * 8 * 2 = 1280 bytes a row.
    op->dst_base = (r[DST_OFF_PITCH] & 0xFFFFF) * 8;
    op->dst_stride = (r[DST_OFF_PITCH] >> 22) * 8 * op->k;
    op->src_base = (r[SRC_OFF_PITCH] & 0xFFFFF) * 8;
    op->src_stride = (r[SRC_OFF_PITCH] >> 22) * 8 * op->k;
    op->bkgd_src = r[DP_SRC] & 7;
    op->frgd_src = r[DP_SRC] >> 8 & 7;
    op->mono_src = r[DP_SRC] >> 16 & 3;
    op->bkgd_mix = r[DP_MIX] & 0x1F;
    op->frgd_mix = r[DP_MIX] >> 16 & 0x1F;
    op->sc_left = lo16(r[SC_LEFT]);
    op->sc_right = lo16(r[SC_RIGHT]);
    op->sc_top = lo16(r[SC_TOP]);
    op->sc_bottom = lo16(r[SC_BOTTOM]);
    op->wmask = r[DP_WRITE_MASK];
    uint32_t sc = r[SRC_CNTL];
    // The bits have a priority: bit 2 beats bit 1, which beats bit 0, so SRC_CNTL & 7 == 3 selects
    // the rotated pattern and 7 the linear walk. The result also indexes kTrajNames.
    op->traj = sc & 4 ? 1 : sc & 2 ? 3 : sc & 1 ? 2 : 0;
    bool spans = op->traj == 2 || op->traj == 3;
    bool rotate = op->traj == 3;
    // Unbounded and linear walks get a zero first span, which makes mach64_src_coord add the step
    // count without a modulo. The reverse flag is set when the direction bit is clear, so the
    // source moves the same way as the destination.
    op->xw = {lo16(r[SRC_X]),
              spans ? lo16(r[SRC_WIDTH1]) : 0,
              lo16(r[SRC_X_START]),
              lo16(r[SRC_WIDTH2]),
              rotate,
              !(r[DST_CNTL] & 1)};
    op->yw = {lo16(r[SRC_Y]),
              spans ? lo16(r[SRC_HEIGHT1]) : 0,
              lo16(r[SRC_Y_START]),
              lo16(r[SRC_HEIGHT2]),
              rotate,
              !(r[DST_CNTL] & 2)};
    op->cmp_fn = r[CLR_CMP_CNTL] & 7;
    op->cmp_src = (r[CLR_CMP_CNTL] >> 24 & 3) != 0;
    op->cmp_clr = r[CLR_CMP_CLR];
    op->cmp_mask = r[CLR_CMP_MASK];
}

// Maps step n to a source coordinate. Rotated with start 5, first 3, second_start 0 and second 8,
// steps 0 to 2 give 5, 6, 7, then steps 3 to 10 give 0 to 7 and step 11 is back at 0. Without
// rotation, first 8 makes step 9 land on start + 1.
uint32_t mach64_src_coord(const mach64_walk_t &w, uint32_t n)
{
    uint32_t offset;
    uint32_t start = w.start;
    if (w.rotate && w.second) {
        if (n < w.first) {
            offset = n;
        } else {
            start = w.second_start;
            offset = (n - w.first) % w.second;
        }
    } else {
        offset = w.first ? n % w.first : n;
    }
    // A reverse walk below zero wraps to a huge unsigned value, which source_pixel then rejects by
    // its bounds check.
    return w.reverse ? start - offset : start + offset;
}

// Pixels lie in VRAM most significant byte first: bytes 12 34 read as 0x1234. The caller must have
// checked that at + k is within VRAM.
uint32_t read_pixel(const mach64_t *m, uint64_t at, uint32_t k)
{
    uint32_t v = 0;
    for (uint32_t b = 0; b < k; b++)
        v = v << 8 | m->vram[at + b];
    return v;
}

// The source pixel at the walks of (column, row); false past VRAM.
bool source_pixel(const mach64_t *m, const mach64_op_t &op, uint32_t col, uint32_t row,
                  uint32_t *out)
{
    // The address is computed in 64 bits so that large coordinates and strides cannot wrap back
    // into VRAM and pass the check below.
    uint64_t sx = mach64_src_coord(op.xw, col), sy = mach64_src_coord(op.yw, row);
    uint64_t at = op.k * sx + op.src_base + sy * op.src_stride;
    if (at + op.k > m->vram_size)
        return false;
    *out = read_pixel(m, at, op.k);
    return true;
}

// One bit of an 8x8 pattern, one byte per row, leftmost pixel in bit 7. For x = 10, y = 5 it takes
// PAT_REG1, byte 1, bit 5, which is register bit 13. Destination coordinates index it, so
// neighbouring fills join without a seam.
uint32_t pattern_bit(const mach64_t *m, uint32_t x, uint32_t y)
{
    uint32_t reg = (y & 7) < 4 ? m->regs[PAT_REG0] : m->regs[PAT_REG1];
    uint32_t byte = reg >> (8 * (y & 3)) & 0xFF;
    return byte >> (7 - (x & 7)) & 1;
}

// The foreground flag of a pixel for every monochrome source but host data.
uint32_t mono_flag(const mach64_t *m, const mach64_op_t &op, uint32_t x, uint32_t y, uint32_t col,
                   uint32_t row)
{
    switch (op.mono_src) {
    case 0:
        return 1;
    case 1:
        return pattern_bit(m, x, y);
    // Any non-zero source pixel selects the foreground. One that lies past VRAM counts as
    // background rather than stopping the pixel here.
    case 3: {
        uint32_t v;
        return source_pixel(m, op, col, row, &v) && v != 0;
    }
    default:
        return 0;
    }
}

}  // namespace

// Combines source s and destination d. Results may have bits set above the pixel's k bytes;
// mach64_pixel_op writes only the low k bytes, so they do no harm. Codes without a case return the
// source.
uint32_t mach64_mix(uint32_t fn, uint32_t s, uint32_t d, uint32_t k)
{
    switch (fn) {
    case 0x00:
        return ~d;
    case 0x01:
        return 0;
    case 0x02:
        return 0xFFFFFFFF;
    case 0x03:
        return d;
    case 0x04:
        return ~s;
    case 0x05:
        return s ^ d;
    case 0x06:
        return ~(s ^ d);
    case 0x08:
        return ~(s & d);
    case 0x09:
        return ~s | d;
    case 0x0A:
        return s | ~d;
    case 0x0B:
        return s | d;
    case 0x0C:
        return s & d;
    case 0x0D:
        return s & ~d;
    case 0x0E:
        return ~s & d;
    case 0x0F:
        return ~(s | d);
    // Averages byte by byte, so a carry cannot spill into the neighbour: 0xFF and 0x01 sum to
    // 0x100 and halve to 0x80.
    case 0x17: {
        uint32_t r = 0;
        for (uint32_t b = 0; b < k && b < 4; b++)
            r |= ((s >> (8 * b) & 0xFF) + (d >> (8 * b) & 0xFF)) >> 1 << (8 * b);
        return r;
    }
    default:
        return s;
    }
}

namespace {

// The one path by which drawing reaches VRAM, in the order scissor, destination bounds, source,
// colour compare, mix, write mask. Each call raises exactly one of the five op counters. Source
// pixels are read as they are needed, so an overlapping blit sees pixels already written and its
// result depends on the walk direction.
void mach64_pixel_op(mach64_t *m, const mach64_op_t &op, uint32_t x, uint32_t y, uint32_t col,
                     uint32_t row, uint32_t flag)
{
    // Both scissor edges are inclusive. A coordinate that wrapped below zero is far above the
    // 16-bit right or bottom edge, so it is clipped here too.
    if (x < op.sc_left || x > op.sc_right || y < op.sc_top || y > op.sc_bottom) {
        m->op_clipped++;
        return;
    }
    uint32_t k = op.k;
    uint64_t d = (uint64_t)k * x + op.dst_base + (uint64_t)y * op.dst_stride;
    if (d + k > m->vram_size) {
        m->op_off_dst++;
        return;
    }
    // The flag picks the source and the mix together, so foreground and background pixels of one
    // operation can use different functions.
    uint32_t kind = flag ? op.frgd_src : op.bkgd_src;
    uint32_t mix = flag ? op.frgd_mix : op.bkgd_mix;
    uint32_t s;
    switch (kind) {
    case kBlitSource:
        if (!source_pixel(m, op, col, row, &s)) {
            m->op_off_src++;
            return;
        }
        break;
    case kHostSource:
        s = m->host_colour;
        break;
    case 0:
        s = m->regs[DP_BKGD_CLR];
        break;
    default:
        s = m->regs[DP_FRGD_CLR];
        break;
    }
    uint32_t dv = read_pixel(m, d, k);
    // Function 1 rejects every pixel, 4 rejects those that differ from the compare colour and 5
    // those that match it; other codes switch the test off. Function 5 on the source gives a
    // transparent blit, as pixels of the key colour are skipped.
    if (op.cmp_fn == 1 || op.cmp_fn == 4 || op.cmp_fn == 5) {
        uint32_t c = op.cmp_src ? s : dv;
        bool equal = ((c ^ op.cmp_clr) & op.cmp_mask) == 0;
        if (op.cmp_fn == 1 || (op.cmp_fn == 4 && !equal) || (op.cmp_fn == 5 && equal)) {
            m->op_vetoed++;
            return;
        }
    }
    m->op_drew++;
    uint32_t r = mach64_mix(mix, s, dv, k);
    for (uint32_t b = 0; b < k; b++) {
        // Mirrors read_pixel: b = 0 is the most significant byte, so a two-byte pixel uses shifts
        // 8 and 0. The write mask works per bit, and bits it clears keep their old VRAM value.
        uint32_t shift = 8 * (k - 1 - b);
        uint8_t mask = (uint8_t)(op.wmask >> shift);
        if (!mask)
            continue;
        uint8_t &byte = m->vram[d + b];
        byte = (uint8_t)(((r >> shift) & mask) | (byte & ~mask));
    }
}

// snprintf returns the length it wanted, which can exceed the buffer, so n is compared with size
// before each append; otherwise size - n would wrap to a huge length. Counters at zero are left
// out.
void statistics(const mach64_t *m, char *out, size_t size)
{
    int n = std::snprintf(out, size, "drew=%u", m->op_drew);
    const struct {
        const char *name;
        uint32_t value;
    } counters[] = {{"clipped", m->op_clipped},
                    {"off-dst", m->op_off_dst},
                    {"off-src", m->op_off_src},
                    {"vetoed", m->op_vetoed}};
    for (const auto &c : counters)
        if (c.value && n >= 0 && (size_t)n < size)
            n += std::snprintf(out + n, size - (size_t)n, " %s=%u", c.name, c.value);
}

const char *op_kind(const mach64_t *m)
{
    return m->in_context_load ? "CTX" : "DIR";
}

void log_rect(const mach64_t *m, const mach64_op_t &op, uint32_t w, uint32_t h, uint32_t x0,
              uint32_t y0)
{
    char stats[96];
    statistics(m, stats, sizeof stats);
    bool blit =
        op.frgd_src == kBlitSource || op.bkgd_src == kBlitSource || op.mono_src == kBlitSource;
    if (blit)
        log_printf(mach64_log(), 3,
                   "op #%llu %s %ux%u at (%u,%u) dst=$%X/%u BLIT src=(%u,%u) srcsurf=$%X/%u "
                   "traj=%s w1/h1=%ux%u rot=(%u,%u) w2/h2=%ux%u mono=%u frgd=%u/%X bkgd=%u/%X "
                   "sc=[%u..%u,%u..%u] wmask=$%08X cmp=%u/$%08X/$%08X %s",
                   (unsigned long long)m->op_count, op_kind(m), w, h, x0, y0, op.dst_base,
                   op.dst_stride, op.xw.start, op.yw.start, op.src_base, op.src_stride,
                   kTrajNames[op.traj], op.xw.first, op.yw.first, op.xw.second_start,
                   op.yw.second_start, op.xw.second, op.yw.second, op.mono_src, op.frgd_src,
                   op.frgd_mix, op.bkgd_src, op.bkgd_mix, op.sc_left, op.sc_right, op.sc_top,
                   op.sc_bottom, op.wmask, op.cmp_fn, op.cmp_clr, op.cmp_mask, stats);
    else
        log_printf(mach64_log(), 3,
                   "Mach64: op #%llu %s %ux%u at (%u,%u) dst=$%X/%u mono=%u frgd=%u/%X "
                   "bkgd=%u/%X clr=$%08X/$%08X wmask=$%08X %s",
                   (unsigned long long)m->op_count, op_kind(m), w, h, x0, y0, op.dst_base,
                   op.dst_stride, op.mono_src, op.frgd_src, op.frgd_mix, op.bkgd_src, op.bkgd_mix,
                   m->regs[DP_FRGD_CLR], m->regs[DP_BKGD_CLR], op.wmask, stats);
}

bool uses_host(const mach64_op_t &op)
{
    return op.frgd_src == kHostSource || op.bkgd_src == kHostSource || op.mono_src == kHostSource;
}

// Must run before the completion message, which prints op_count as the operation's number. It
// marks the frame dirty even if no pixel was drawn.
void finish_op(mach64_t *m)
{
    m->op_count++;
    m->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

}  // namespace

// Runs the rectangle held in the registers, or arms it if it needs host data. An empty width or
// height does nothing. DST_X and DST_Y are left unchanged, unlike after a line.
void mach64_rect_op(mach64_t *m)
{
    uint32_t w = lo16(m->regs[DST_WIDTH]), h = lo16(m->regs[DST_HEIGHT]);
    if (!w || !h)
        return;
    mach64_op_t op;
    mach64_op_gather(m, &op);
    m->op_clipped = m->op_off_dst = m->op_off_src = m->op_vetoed = m->op_drew = 0;
    // Warns once per device through warned_mix; the drawing itself goes on with the default case
    // of mach64_mix.
    if (op.frgd_mix >= 0x10 && op.frgd_mix != 0x17 && !m->warned_mix) {
        m->warned_mix = 1;
        log_printf(mach64_log(), 0,
                   "draw engine: DP_MIX foreground function $%02X is not in ATI's table — "
                   "treating it as plain source, which will draw the wrong thing wherever it is "
                   "used",
                   op.frgd_mix);
    }
    uint32_t x0 = lo16(m->regs[DST_X]), y0 = lo16(m->regs[DST_Y]);
    // The pixels arrive later through HOST_DATA writes, so the rectangle is copied and the
    // position reset; arming again abandons an unfinished operation. Nothing is counted or logged
    // as done until host_pixel places the last pixel.
    if (uses_host(op)) {
        m->host_armed = 1;
        m->host_x = x0;
        m->host_y = y0;
        m->host_width = w;
        m->host_height = h;
        m->host_col = 0;
        m->host_row = 0;
        log_printf(mach64_log(), 4, "Mach64: host-data operation armed: %ux%u at (%u,%u)", w, h, x0,
                   y0);
        return;
    }
    uint32_t k = op.k;
    // Allows twice the pixels VRAM can hold; 4 MB at two bytes each gives 4,194,304. Without a
    // limit, a 65535x65535 rectangle with zero pitch could redraw the same row over four billion
    // times inside one register write.
    uint64_t budget = (uint64_t)(m->vram_size / k) * 2;
    bool x_up = m->regs[DST_CNTL] & 1, y_up = m->regs[DST_CNTL] & 2;
    int64_t left = op.sc_left;
    for (uint32_t i = 0; i < h && budget > 0; i++) {
        uint32_t y = y_up ? y0 + i : y0 - i;
        uint64_t r = (uint64_t)op.dst_stride * y + op.dst_base;
        // Number of whole pixels from column 0 of this row that end within VRAM: with 10 bytes, k
        // = 2 and r = 0 it is (10 - 2 - 0) / 2 + 1 = 5. The test before the division keeps the
        // unsigned subtraction from wrapping.
        uint64_t fit = r + k > m->vram_size ? 0 : (m->vram_size - k - r) / k + 1;
        // From here right is exclusive, hence the + 1 on the inclusive scissor edge.
        int64_t right = (int64_t)std::min<uint64_t>(fit, (uint64_t)op.sc_right + 1);
        int64_t first = 0, end = 0;
        if (!(y < op.sc_top || y > op.sc_bottom || right <= left)) {
            // Finds the steps j that land in [left, right), so clipped columns cost no loop time.
            // With x0 = 10, w = 20 and left..right = 15..25, j runs from 5 to 14 and x from 15 to
            // 24.
            if (x_up) {
                first = std::max<int64_t>(left - x0, 0);
                end = std::min<int64_t>(right - x0, w);
            } else {
                // The same for x = x0 - j: x0 = 29, w = 20 and 15..25 also give j from 5 to 14,
                // now with x from 24 down to 15.
                first = std::max<int64_t>((int64_t)x0 + 1 - right, 0);
                end = std::min<int64_t>((int64_t)x0 + 1 - left, w);
            }
        }
        int64_t columns = std::max<int64_t>(end - first, 0);
        // Skipped columns are counted in bulk, and those beyond the end of VRAM are counted as
        // clipped too. Since j keeps its unclipped value, the source walk stays aligned with the
        // destination.
        m->op_clipped += (uint32_t)(w - columns);
        for (int64_t j = first; j < end; j++) {
            uint32_t x = x_up ? x0 + (uint32_t)j : x0 - (uint32_t)j;
            uint32_t flag = mono_flag(m, op, x, y, (uint32_t)j, i);
            mach64_pixel_op(m, op, x, y, (uint32_t)j, i, flag);
            if (--budget == 0)
                break;
        }
    }
    if (budget == 0)
        log_printf(mach64_log(), 0,
                   "Mach64: %ux%u operation overdraws VRAM past its pixel budget; the rest is "
                   "dropped",
                   w, h);
    finish_op(m);
    log_rect(m, op, w, h, x0, y0);
}

// Draws a Bresenham line whose length is in DST_WIDTH. Host-data sources are ignored: the
// operation is dropped and the position does not move.
void mach64_line_op(mach64_t *m)
{
    uint32_t n = lo16(m->regs[DST_WIDTH]);
    if (!n)
        return;
    mach64_op_t op;
    mach64_op_gather(m, &op);
    if (uses_host(op))
        return;
    // Writes keep the low half of GUI_TRAJ_CNTL equal to that of DST_CNTL, so either may have
    // supplied the direction and line flags.
    uint32_t f = m->regs[DST_CNTL] | m->regs[GUI_TRAJ_CNTL];
    int32_t dx = f & 1 ? 1 : -1, dy = f & 2 ? 1 : -1;
    bool y_major = f & 4;
    // Unless bit 5 is set the last pixel is stepped over but not drawn. Joined segments then touch
    // their shared point once, which matters for mixes such as XOR.
    uint32_t drawn = f & 0x20 ? n : n - 1;
    // Settles the tie at e = 0: with t = 0 the minor axis steps, with t = 1 it does not.
    int32_t t = f >> 11 & 1;
    // 64 bits: 65,535 steps of 18-bit increments pass the 32-bit range.
    int64_t e = sign18(m->regs[DST_BRES_ERR]);
    const int64_t inc = sign18(m->regs[DST_BRES_INC]), dec = sign18(m->regs[DST_BRES_DEC]);
    int32_t x = (int32_t)lo16(m->regs[DST_X]), y = (int32_t)lo16(m->regs[DST_Y]);
    // With n = 5, error -1, increment 4, decrement -6 and t = 0, the error runs -1, 3, -3, 1, -5
    // and back to -1, so the minor axis moves after the second and fourth pixels.
    for (uint32_t i = 0; i < n; i++) {
        // Positions are signed and may leave the screen at the top or left; such pixels are passed
        // over while the stepping continues, so the line can come back into view.
        if (i < drawn && x >= 0 && y >= 0) {
            uint32_t flag = mono_flag(m, op, (uint32_t)x, (uint32_t)y, i, 0);
            mach64_pixel_op(m, op, (uint32_t)x, (uint32_t)y, i, 0, flag);
        }
        int32_t &major = y_major ? y : x;
        int32_t &minor = y_major ? x : y;
        major += y_major ? dy : dx;
        if (e < t) {
            e += inc;
        } else {
            e += dec;
            minor += y_major ? dx : dy;
        }
    }
    // Leaves the position one step past the last pixel, so that a following line continues from
    // there without a new DST_X and DST_Y.
    m->regs[DST_X] = (uint32_t)x & 0xFFFF;
    m->regs[DST_Y] = (uint32_t)y & 0xFFFF;
    finish_op(m);
    log_printf(mach64_log(), 3, "Mach64: line #%llu %u px from (%d,%d) %s-major dir(%+d,%+d)",
               (unsigned long long)m->op_count, n, (int)m->regs[DST_X], (int)m->regs[DST_Y],
               y_major ? "Y" : "X", dx, dy);
}

namespace {

// Places one pixel of the armed operation; false once it has completed.
bool host_pixel(mach64_t *m, const mach64_op_t &op, uint32_t flag)
{
    uint32_t col = m->host_col, row = m->host_row;
    mach64_pixel_op(m, op, m->host_x + col, m->host_y + row, col, row, flag);
    if (++m->host_col < m->host_width)
        return true;
    m->host_col = 0;
    if (++m->host_row < m->host_height)
        return true;
    // Disarming makes the callers stop, so bits or pixels left in the current dword are discarded.
    // The latched rectangle stays readable for log_host_done.
    m->host_armed = 0;
    finish_op(m);
    return false;
}

void log_host_done(const mach64_t *m, const mach64_op_t &op, bool colour)
{
    log_printf(mach64_log(), 3,
               colour ? "Mach64: op #%llu HOST colour %ux%u at (%u,%u) dst=$%X/%u"
                      : "Mach64: op #%llu HOST %ux%u at (%u,%u) dst=$%X/%u",
               (unsigned long long)m->op_count, m->host_width, m->host_height, m->host_x, m->host_y,
               op.dst_base, op.dst_stride);
}

// Unpacks one dword into pixels of z bytes, lowest bits first. Pixels left over at the end of a
// row carry on into the next one. An unsupported width drops the dword but leaves the operation
// armed at the same position.
void host_colour_dword(mach64_t *m, const mach64_op_t &op, uint32_t v, uint32_t h)
{
    uint32_t z = h == 2 ? 1 : h == 3 || h == 4 ? 2 : h == 6 ? 4 : 0;
    if (!z) {
        log_printf(mach64_log(), 2,
                   "Mach64: colour host data at DP_HOST_PIX_WIDTH %u is not modelled — dropped", h);
        return;
    }
    // Swaps bytes within each pixel, not across the dword: at two bytes per pixel 0x11223344
    // becomes 0x22114433. One-byte pixels need no swap.
    if (m->regs[HOST_CNTL] & 2) {
        if (z == 4)
            v = __builtin_bswap32(v);
        else if (z == 2)
            v = (v >> 8 & 0x00FF00FF) | (v << 8 & 0xFF00FF00);
    }
    // Four-byte pixels need their own case because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = z == 4 ? 0xFFFFFFFF : (1u << (8 * z)) - 1;
    for (uint32_t i = 0; i < 4 / z; i++) {
        m->host_colour = v >> (8 * z * i) & mask;
        uint32_t x = m->host_x + m->host_col, y = m->host_y + m->host_row;
        uint32_t flag = op.mono_src == 0 ? 1 : mono_flag(m, op, x, y, m->host_col, m->host_row);
        if (!host_pixel(m, op, flag)) {
            log_host_done(m, op, true);
            return;
        }
    }
}

// Each bit is the foreground flag of one pixel. Bytes are taken lowest first; within a byte bit 7
// comes first unless DP_PIX_WIDTH bit 31 is set, so b = 0 reads bit 7 and b = 8 reads bit 15.
void host_mono_dword(mach64_t *m, const mach64_op_t &op, uint32_t v)
{
    bool lsb_first = m->regs[DP_PIX_WIDTH] >> 31;
    bool byte_rows = m->regs[HOST_CNTL] & 1;
    for (uint32_t b = 0; b < 32;) {
        uint32_t bit = lsb_first ? b : (b & ~7u) | (7 - (b & 7));
        uint32_t row = m->host_row;
        if (!host_pixel(m, op, v >> bit & 1)) {
            log_host_done(m, op, false);
            return;
        }
        b++;
        // With byte_rows a new row starts on a fresh byte: a 10-pixel row ends at b = 10, which
        // rounds up to 16. A row ending on a byte boundary skips nothing. Otherwise rows are
        // packed bit by bit.
        if (byte_rows && m->host_row != row)
            b = (b + 7) & ~7u;
    }
}

}  // namespace

void mach64_host_data(mach64_t *m, const uint32_t *dwords, int count)
{
    mach64_op_t op;
    mach64_op_gather(m, &op);
    uint32_t h = m->regs[DP_PIX_WIDTH] >> 16 & 7;
    // Testing host_armed each time ignores any dwords that follow the operation's last pixel.
    for (int i = 0; i < count && m->host_armed; i++) {
        if (h != 0 && op.mono_src != kHostSource)
            host_colour_dword(m, op, dwords[i], h);
        else
            host_mono_dword(m, op, dwords[i]);
    }
}

namespace {

// Unpacks one value into the separate registers the drawing code reads. It stores to them
// directly, so clearing DST_WIDTH here does not start a rectangle.
void set_gui_engine2(mach64_t *m, uint32_t v)
{
    uint32_t *r = m->regs;
    // Mix codes are four bits here but five in DP_MIX; clearing the whole five-bit fields keeps an
    // old top bit from surviving.
    r[DP_MIX] = (r[DP_MIX] & 0xFFE0FFE0) | (v & 0xF) | (v >> 4 & 0xF) << 16;
    r[DP_SRC] = (r[DP_SRC] & 0xFFFCF8F8) | (v >> 8 & 7) | (v >> 11 & 7) << 8 | (v >> 14 & 3) << 16;
    r[DST_CNTL] = (r[DST_CNTL] & ~3u) | (v >> 16 & 3);
    r[SRC_CNTL] = (r[SRC_CNTL] & ~2u) | (v >> 19 & 1) << 1;
    // Must follow the DST_CNTL and SRC_CNTL updates, because it copies their new values to keep
    // GUI_TRAJ_CNTL in step.
    r[GUI_TRAJ_CNTL] = (r[GUI_TRAJ_CNTL] & 0xFEE00000) | (v >> 18 & 1) << 24 |
                       (r[DST_CNTL] & 0xFFFF) | (r[SRC_CNTL] & 0x1F) << 16;
    if (v & 1u << 22)
        r[DP_WRITE_MASK] = 0xFFFFFFFF;
    uint32_t width = v >> 23 & 7;
    // Also clears the host width in bits 16 to 18 and the bit order in bit 31, so host data that
    // follows is monochrome, high bit first, until DP_PIX_WIDTH is written again.
    uint32_t pix = (r[DP_PIX_WIDTH] & 0x7FF8F8F8) | width;
    if (v & 1u << 26)
        pix |= width << 8;
    r[DP_PIX_WIDTH] = pix;
    static constexpr uint32_t kPitches[16] = {0,    320,  352,  384, 640, 800,  896, 512,
                                              1024, 1152, 1280, 400, 832, 1600, 448, 2048};
    uint32_t c = v >> 27 & 0xF;
    // The table is in pixels and the register in units of 8, so code 4 gives 640 / 8 = 80. Code 0
    // takes DEFAULT_PITCH, already in register units.
    uint32_t pitch = c ? kPitches[c] / 8 : r[DEFAULT_PITCH];
    r[DST_OFF_PITCH] = (r[DST_OFF_PITCH] & 0x3FFFFF) | (pitch & 0x3FF) << 22;
    // Must come after the new destination pitch is stored, since bit 31 makes the source the same
    // surface. Otherwise source offset and pitch become zero.
    r[SRC_OFF_PITCH] = v >> 31 ? r[DST_OFF_PITCH] : 0;
    for (uint32_t d : {SRC_X, SRC_Y, SRC_Y_X, CLR_CMP_CNTL, DST_X, DST_Y, DST_Y_X, DST_WIDTH,
                       DST_HEIGHT, DST_HEIGHT_WIDTH})
        r[d] = 0;
    r[DP_SET_GUI_ENGINE2] = v;
    log_printf(mach64_log(), 4,
               "Rage Pro: DP_SET_GUI_ENGINE2 $%08X -> DP_MIX $%08X DP_SRC $%08X DP_PIX_WIDTH $%08X "
               "DST_OFF_PITCH $%08X",
               v, r[DP_MIX], r[DP_SRC], r[DP_PIX_WIDTH], r[DST_OFF_PITCH]);
}

// The first register named gets the high half. Argument order is therefore what tells DST_Y_X,
// with X on top, from DST_X_Y, with Y on top.
void split(mach64_t *m, uint32_t high, uint32_t low, uint32_t v)
{
    m->regs[high] = hi16(v);
    m->regs[low] = lo16(v);
}

void traj_from(mach64_t *m, uint32_t v)
{
    m->regs[GUI_TRAJ_CNTL] = v;
    m->regs[DST_CNTL] = lo16(v);
    m->regs[SRC_CNTL] = v >> 16 & 0x1F;
}

// Context-block dword j: the register (or pair split from it) it loads.
struct context_slot_t {
    uint32_t high;  // the whole register when low is 0
    uint32_t low;
};

// The index is both the dword's place in the block and its bit in the block's mask. Dword 0 is the
// mask itself, and slots with a zero high load nothing.
constexpr context_slot_t kContextSlots[28] = {
    {0, 0},
    {0, 0},
    {DST_OFF_PITCH, 0},
    {DST_X, DST_Y},
    {DST_WIDTH, DST_HEIGHT},
    {DST_BRES_ERR, 0},
    {DST_BRES_INC, 0},
    {DST_BRES_DEC, 0},
    {SRC_OFF_PITCH, 0},
    {SRC_X, SRC_Y},
    {SRC_WIDTH1, SRC_HEIGHT1},
    {SRC_X_START, SRC_Y_START},
    {SRC_WIDTH2, SRC_HEIGHT2},
    {PAT_REG0, 0},
    {PAT_REG1, 0},
    {SC_RIGHT, SC_LEFT},
    {SC_BOTTOM, SC_TOP},
    {DP_BKGD_CLR, 0},
    {DP_FRGD_CLR, 0},
    {DP_WRITE_MASK, 0},
    {0, 0},
    {DP_PIX_WIDTH, 0},
    {DP_MIX, 0},
    {DP_SRC, 0},
    {CLR_CMP_CLR, 0},
    {CLR_CMP_MASK, 0},
    {CLR_CMP_CNTL, 0},
    {GUI_TRAJ_CNTL, 0},
};

// Assembles a little-endian dword after XORing each byte address with s; s = 3 thus reads bytes
// stored in big-endian order. Blocks are 256-byte aligned, so the XOR stays within the dword
// already checked. Past VRAM it returns zero.
uint32_t block_dword(const mach64_t *m, uint32_t a, uint32_t i, uint32_t s)
{
    if ((uint64_t)a + 4 * i + 4 > m->vram_size)
        return 0;
    uint32_t v = 0;
    for (uint32_t n = 0; n < 4; n++)
        v |= (uint32_t)m->vram[(a + 4 * i + n) ^ s] << (8 * n);
    return v;
}

void context_load(mach64_t *m, uint32_t v)
{
    uint32_t s = swizzle_of(m);
    // Each pass loads one block, may draw from it, then takes the next control value from that
    // block. Bit 31 or a zero command ends the chain.
    for (int hops = 0; !(v >> 31) && (v >> 16 & 3);) {
        uint32_t c = v >> 16 & 3;
        uint32_t p = v & 0x7FFF;
        // Blocks are counted down from the top of VRAM in 256-byte steps: with 4 MB, pointer 0 is
        // at 0x3FFF00 and pointer 1 at 0x3FFE00.
        uint32_t a = ((m->vram_size - p * 256 - 256) % m->vram_size) & ~0xFFu;
        uint32_t mask = block_dword(m, a, 0, s);
        for (uint32_t j = 2; j < 28; j++) {
            // Registers whose mask bit is clear keep their value, so a later block in a chain can
            // carry just what changes.
            if (!(mask >> j & 1) || !kContextSlots[j].high)
                continue;
            uint32_t d = block_dword(m, a, j, s);
            if (j == 27)
                traj_from(m, d);
            else if (kContextSlots[j].low)
                split(m, kContextSlots[j].high, kContextSlots[j].low, d);
            else
                m->regs[kContextSlots[j].high] = d;
        }
        log_printf(mach64_log(), 2,
                   "Mach64: context load: ptr $%04X -> VRAM +$%06X mask $%08X cmd %u (DP_MIX "
                   "$%08X DP_SRC $%08X)",
                   p, a, mask, c, m->regs[DP_MIX], m->regs[DP_SRC]);
        m->in_context_load = 1;
        // Command 2 draws a rectangle if the block supplied its width and height (bit 4); command
        // 3 draws a line if it supplied any Bresenham term (bits 5 to 7). Command 1 only loads.
        if (c == 2 && (mask & 1u << 4)) {
            mach64_rect_op(m);
        } else if (c == 3 && (mask & 0xE0)) {
            mach64_line_op(m);
        } else if (c != 1 && !m->warned_context) {
            m->warned_context = 1;
            log_printf(mach64_log(), 1,
                       "context load: command %u asks for a draw but the block's mask $%08X "
                       "supplies no trajectory, so it is loaded without drawing",
                       c, mask);
        }
        m->in_context_load = 0;
        // Stops a block that links back to itself or to an earlier one, which would otherwise loop
        // forever inside the register write.
        if (++hops == kMaxHops) {
            log_printf(mach64_log(), 1, "Mach64: context chain exceeded 64 hops — stopping");
            return;
        }
        // The link is dword 28, ending at byte 116. If it does not fit in VRAM the value is 0,
        // whose zero command ends the loop.
        v = (uint64_t)a + 116 > m->vram_size ? 0 : block_dword(m, a, 28, s);
    }
}

void log_store_only(uint32_t dword, uint32_t value)
{
    log_printf(mach64_log(), 4, "Mach64: draw-engine register dword $%02X = $%08X (store only)",
               dword, value);
}

// Lists registers that need no action beyond the store, so that writes to them are not logged.
// Registers that start drawing or mirror another must stay out of it.
bool plain_store(uint32_t dword)
{
    switch (dword) {
    case DST_OFF_PITCH:
    case DST_X:
    case DST_Y:
    case DST_HEIGHT:
    case DST_BRES_ERR:
    case DST_BRES_INC:
    case DST_BRES_DEC:
    case SRC_OFF_PITCH:
    case SRC_X:
    case SRC_Y:
    case SRC_WIDTH1:
    case SRC_HEIGHT1:
    case SRC_X_START:
    case SRC_Y_START:
    case SRC_WIDTH2:
    case SRC_HEIGHT2:
    case HOST_CNTL:
    case PAT_REG0:
    case PAT_REG1:
    case SC_LEFT:
    case SC_RIGHT:
    case SC_TOP:
    case SC_BOTTOM:
    case DP_BKGD_CLR:
    case DP_FRGD_CLR:
    case DP_WRITE_MASK:
    case DP_PIX_WIDTH:
    case DP_MIX:
    case DP_SRC:
    case DEFAULT_PITCH:
    case CLR_CMP_CLR:
    case CLR_CMP_MASK:
    case CLR_CMP_CNTL:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Cases that break reach the raw store at the end; cases that return have already stored what they
// need. Triggers must store before they draw, because the operation reads its parameters back from
// m->regs.
void mach64_engine_write(mach64_t *m, uint32_t dword, uint32_t value)
{
    uint32_t *r = m->regs;
    // All sixteen data registers act as one port: which of them is written does not matter, only
    // the order of the writes.
    if (dword >= HOST_DATA0 && dword <= HOST_DATA15) {
        r[dword] = value;
        if (m->host_armed)
            mach64_host_data(m, &value, 1);
        return;
    }
    bool rage = m->is_rage_pro;
    switch (dword) {
    case DST_Y_X:
        split(m, DST_X, DST_Y, value);
        break;
    // Writing the width starts the rectangle, so position, height, sources and mix must be set
    // before it.
    case DST_WIDTH:
        r[dword] = value;
        mach64_rect_op(m);
        return;
    case DST_HEIGHT_WIDTH:
        split(m, DST_WIDTH, DST_HEIGHT, value);
        r[dword] = value;
        mach64_rect_op(m);
        return;
    case DST_X_WIDTH:
        split(m, DST_WIDTH, DST_X, value);
        r[dword] = value;
        mach64_rect_op(m);
        return;
    case DST_BRES_LNTH:
        // The line length shares DST_WIDTH, so drawing a line replaces the width left by an
        // earlier rectangle.
        r[DST_WIDTH] = lo16(value);
        r[dword] = value;
        mach64_line_op(m);
        return;
    // DST_CNTL, SRC_CNTL and GUI_TRAJ_CNTL overlap; this case and those for the other two copy the
    // shared bits across so that they agree whichever one is written.
    case DST_CNTL:
        r[GUI_TRAJ_CNTL] = (r[GUI_TRAJ_CNTL] & 0xFFFF0000) | lo16(value);
        break;
    case SRC_Y_X:
        split(m, SRC_X, SRC_Y, value);
        break;
    case SRC_HEIGHT1_WIDTH1:
        split(m, SRC_WIDTH1, SRC_HEIGHT1, value);
        break;
    case SRC_Y_X_START:
        split(m, SRC_X_START, SRC_Y_START, value);
        break;
    case SRC_HEIGHT2_WIDTH2:
        split(m, SRC_WIDTH2, SRC_HEIGHT2, value);
        break;
    case SRC_CNTL:
        r[GUI_TRAJ_CNTL] = (r[GUI_TRAJ_CNTL] & ~0x1F0000u) | (value & 0x1F) << 16;
        break;
    case SC_LEFT_RIGHT:
        split(m, SC_RIGHT, SC_LEFT, value);
        break;
    case SC_TOP_BOTTOM:
        split(m, SC_BOTTOM, SC_TOP, value);
        break;
    case CONTEXT_LOAD_CNTL:
        r[dword] = value;
        context_load(m, value);
        return;
    case GUI_TRAJ_CNTL:
        r[DST_CNTL] = lo16(value);
        r[SRC_CNTL] = value >> 16 & 0x1F;
        break;
    case DST_X_Y:
        if (!rage) {
            log_store_only(dword, value);
            break;
        }
        split(m, DST_Y, DST_X, value);
        break;
    case DST_WIDTH_HEIGHT:
        if (!rage) {
            log_store_only(dword, value);
            break;
        }
        split(m, DST_HEIGHT, DST_WIDTH, value);
        r[dword] = value;
        mach64_rect_op(m);
        return;
    case DP_SET_GUI_ENGINE2:
        if (!rage) {
            log_store_only(dword, value);
            break;
        }
        set_gui_engine2(m, value);
        return;
    default:
        if (!plain_store(dword))
            log_store_only(dword, value);
        break;
    }
    r[dword] = value;
}
