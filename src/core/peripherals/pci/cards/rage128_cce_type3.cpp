// The Rage 128 command processor's type-3 packets: 2D commands become the
// 2D engine's register writes (which draw as they land), 3D primitives
// become decoded vertices for the 3D engine, and the opcodes the card does
// not run are reported once.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_cce_block.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

namespace {

using namespace rage128_cce_block;

// Turns the body of one type-3 packet into register writes or a 3D draw. rage128_cce_type3 picks
// the opcode out of the header; for the opcodes that open with a settings block it first lets
// rage128_cce_settings consume that block, then hands the index of the next unread dword to a
// helper that walks the rest. Register order matters throughout, since a write may start drawing
// with whatever was set before it. The 3D paths gather decoded vertices in scratch arrays on the
// card state, which grow on demand, outlive the packet and are released by rage128_cce_free.
int32_t lo16(uint32_t v)
{
    return (int16_t)(v & 0xFFFF);
}

int32_t hi16(uint32_t v)
{
    return (int16_t)(v >> 16);
}

void w(rage128_t *s, uint32_t offset, uint32_t value)
{
    rage128_reg_write_all(s, offset, value);
}

void too_short(uint32_t opcode, uint32_t n)
{
    log_printf(rage128_log(), 2,
               "Rage 128 CCE: type-3 opcode $%02X: packet of %u dwords is too short for its "
               "SETTINGS",
               opcode, n);
}

// The first time since reset an opcode is skipped, a status line says so.
void skipped(rage128_t *s, uint32_t opcode, const char *name)
{
    // Byte and bit come from the opcode: $93 is byte 18, bit 3 of the WARNED area. The flag sits
    // in the saved block, so a restored checkpoint stays quiet about opcodes already reported.
    uint8_t &bits = s->cce[WARNED + (opcode >> 3)];
    if (bits >> (opcode & 7) & 1)
        return;
    bits |= (uint8_t)(1u << (opcode & 7));
    log_status("Rage 128 CCE: type-3 opcode $%02X (%s) is not executed — skipped", opcode, name);
}

// A bitmap of host data: every dword to HOST_DATA, the last to HOST_DATA_LAST.
void host_dwords(rage128_t *s, const uint32_t *b, uint32_t m)
{
    // The last-dword test compares i + 1 with m, so a single dword goes straight to the final
    // register and an empty bitmap writes nothing.
    for (uint32_t i = 0; i < m; i++)
        w(s, i + 1 == m ? 0x17E0 : 0x17C0, b[i]);
}

// A painted span of row h (high half y) from f's low to high x.
void span(rage128_t *s, uint32_t h, uint32_t f)
{
    // An empty or reversed span has no pixels. The comparison is signed, so spans that start left
    // of zero still pass.
    if (lo16(f) >= hi16(f))
        return;
    // The low half of h is the row and its high half the height. With h = $00010005 and f =
    // $0014000A the position becomes $0005000A and the size $0001000A: row 5, column 10, one line
    // of 10 pixels.
    w(s, 0x1438, (f & 0x3FFF) | ((h << 16) & 0x3FFF0000));
    w(s, 0x143C, (h & 0x3FFF0000) | ((uint32_t)(hi16(f) - lo16(f)) & 0x3FFF));
}

uint32_t dp_cntl(rage128_t *s)
{
    return s->regs[0x16C0 / 4];
}

// Copies a list of (source, destination, size) triples, each with x or width in the high half and
// y or height in the low half. A trailing incomplete triple is ignored.
void blit_list(rage128_t *s, const uint32_t *b, uint32_t i, uint32_t n)
{
    for (; i + 3 <= n; i += 3) {
        uint32_t src = b[i], dst = b[i + 1], size = b[i + 2];
        uint32_t sw = (size >> 16) & 0x3FFF, sh = size & 0x3FFF;
        // A zero side is skipped before the corner arithmetic, where sw - 1 or sh - 1 would wrap.
        if (!sw || !sh)
            continue;
        // When the source lies left of or above the destination, the copy must run backwards on
        // that axis, or an overlapping blit would overwrite source pixels before reading them.
        bool up = hi16(src) >= hi16(dst), down = lo16(src) >= lo16(dst);
        w(s, 0x16C0, (dp_cntl(s) & ~7u) | up | (uint32_t)down << 1);
        // A backward copy starts from the far edge, so the corners move by size - 1. With source x
        // 10, destination x 14 and width 8 the copy runs right to left from x 17 to x 21.
        uint32_t hadj = up ? 0 : sw - 1, ladj = down ? 0 : sh - 1;
        auto corner = [&](uint32_t p) {
            return (((p >> 16) + hadj) << 16 & 0x3FFF0000) | ((p + ladj) & 0x3FFF);
        };
        w(s, 0x1590, corner(src));
        w(s, 0x1594, corner(dst));
        w(s, 0x1598, size & 0x3FFF3FFF);
    }
    // Both direction bits end up set whichever way the last entry ran, so later drawing does not
    // inherit a backward direction.
    w(s, 0x16C0, (dp_cntl(s) & ~7u) | 3);
}

// Joins consecutive points into segments and computes the Bresenham terms for each. Points hold y
// in the high half and x in the low half; fewer than two points draw nothing and leave the control
// register alone.
void line_list(rage128_t *s, const uint32_t *b, uint32_t i, uint32_t n)
{
    // Read once before the loop, because the loop clears this bit for every segment but the last.
    // The final segment puts it back, so the register keeps the caller's setting.
    bool last_pixel = dp_cntl(s) & 0x20;
    for (; i + 1 < n; i++) {
        uint32_t p = b[i], q = b[i + 1];
        int32_t dx = lo16(q) - lo16(p), dy = hi16(q) - hi16(p);
        uint32_t adx = (uint32_t)std::abs(dx) & 0xFFFF, ady = (uint32_t)std::abs(dy) & 0xFFFF;
        uint32_t major = std::max(adx, ady), minor = std::min(adx, ady);
        bool last = i + 2 >= n;
        w(s, 0x16C0,
          (dp_cntl(s) & ~0x27u) | (dx >= 0) | (uint32_t)(dy >= 0) << 1 |
              (uint32_t)(ady > adx) << 2 | (uint32_t)(last && last_pixel) << 5);
        w(s, 0x1438, p & 0x3FFF3FFF);
        // From (0,0) to (10,4) major is 10 and minor 4, so the error starts at -2, a step along
        // the major axis alone adds 8 and a diagonal step adds -12. The masks keep the negative
        // terms in 20-bit two's complement.
        w(s, 0x1628, (2 * minor - major) & 0xFFFFF);
        w(s, 0x162C, 2 * minor);
        w(s, 0x1630, (2 * (minor - major)) & 0xFFFFE);
        w(s, 0x1634, major);
    }
}

void hostdata_blt(rage128_t *s, const uint32_t *b, uint32_t i, uint32_t n)
{
    if (i + 2 > n) {
        too_short(0x94, n);
        return;
    }
    w(s, 0x15D8, b[i]);
    w(s, 0x15DC, b[i + 1]);
    // Each record is a position, a size and a dword count m, followed by m dwords of bitmap. The
    // loop condition guarantees the three-dword head is present, so n - i below cannot go
    // negative.
    for (i += 2; i + 3 <= n;) {
        w(s, 0x1438, b[i]);
        w(s, 0x143C, b[i + 1]);
        uint32_t m = b[i + 2];
        i += 3;
        if (m > n - i) {
            log_printf(rage128_log(), 2,
                       "Rage 128 CCE: HOSTDATA_BLT bitmap of %u dwords overruns its packet", m);
            // The bitmap is cut to what the packet holds, so host_dwords stays inside the body and
            // still ends with the final-dword register if anything is left.
            m = n - i;
        }
        host_dwords(s, b + i, m);
        i += m;
    }
}

// Draws c groups, each made of a span count m, a row dword h and m spans. It stops at the first
// group that does not fit in the packet.
void span_groups(rage128_t *s, const uint32_t *b, uint32_t i, uint32_t n)
{
    if (i >= n) {
        too_short(0x98, n);
        return;
    }
    uint32_t c = b[i++];
    for (uint32_t g = 0; g < c && i < n; g++) {
        uint32_t m = b[i];
        // The sum is taken in 64 bits so that a huge m cannot wrap and pass. The same test proves
        // that h at i + 1 exists before it is read.
        if (m == 0xFFFFFFFF || (uint64_t)i + 2 + m > n)
            return;
        uint32_t h = b[i + 1];
        // Signed h of at least $10000 means a height of one or more. A group with zero or negative
        // height draws nothing but is still stepped over.
        if ((int32_t)h >= 0x10000)
            for (uint32_t k = 0; k < m; k++)
                span(s, h, b[i + 2 + k]);
        i += 2 + m;
    }
}

// Makes room for need elements, at least 1024 so that small draws rarely reallocate. On failure
// the pointer and capacity keep their old values, so the array stays usable at its old size.
// realloc moves raw bytes, so T has to be trivially copyable.
template <typename T>
bool grow(T *&p, uint32_t &cap, size_t need)
{
    if (need <= cap)
        return true;
    size_t n = std::max<size_t>(need, 1024);
    if (n > UINT32_MAX)
        return false;
    void *q = std::realloc(static_cast<void *>(p), n * sizeof(T));
    if (!q)
        return false;
    p = static_cast<T *>(q);
    cap = (uint32_t)n;
    return true;
}

// The vertex cache and its done flags grow together.
bool grow_cache(rage128_t *s, size_t need)
{
    // The flags have no recorded capacity of their own and grow under a copy of the cache's. If
    // the cache then fails to grow, its capacity stays at the old value and merely understates the
    // flags.
    uint32_t cap = s->vertex_cache_cap, flags_cap = cap;
    if (!grow(s->vertex_done, flags_cap, need))
        return false;
    return grow(s->vertex_cache, s->vertex_cache_cap, need);
}

}  // namespace

// Consumes the settings block at the head of a packet and returns how many dwords it used, at
// least 1, or 0 if the packet ends too soon. Registers written before the shortage stay written.
// For example, g = $D1 takes one dword for bit 0 and one foreground colour for brush 13, so the
// result is 3.
uint32_t rage128_cce_settings(rage128_t *s, const uint32_t *b, uint32_t n)
{
    if (n == 0)
        return 0;
    uint32_t g = b[0], i = 1;
    w(s, 0x146C, g);
    // Each call writes the next dword, so the order of the calls is the order of the optional
    // fields in the packet.
    auto take = [&](uint32_t offset) {
        if (i >= n)
            return false;
        w(s, offset, b[i++]);
        return true;
    };
    if ((g & 1) && !take(0x1428))
        return 0;
    if ((g & 2) && !take(0x142C))
        return 0;
    if ((g & 4) && !take(0x16F4))
        return 0;
    if ((g & 8) && !(take(0x16EC) && take(0x16F0)))
        return 0;
    // k decides which colours and how many pattern dwords follow; t matters just for k of 10 to
    // 12, where the pattern size depends on it. A wrong count here would shift the rest of the
    // packet.
    uint32_t k = (g >> 4) & 0xF, t = (g >> 8) & 0xF;
    bool bg = false, fg = false;
    uint32_t pattern = 0;
    switch (k) {
    case 0:
    case 1:
        bg = k == 0, fg = true, pattern = 2;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        bg = !(k & 1), fg = true, pattern = 1;
        break;
    case 8:
    case 9:
        bg = k == 8, fg = true, pattern = 32;
        break;
    case 10:
        pattern = t == 3 || t == 4 ? 32 : t == 5 || t == 6 ? 64 : t == 2 || t == 7 ? 16 : 0;
        break;
    case 11:
    case 12:
        pattern = t == 2 || t == 7 ? 2 : t == 3 || t == 4 ? 4 : t == 5 ? 6 : t == 6 ? 8 : 0;
        break;
    case 13:
        fg = true;
        break;
    default:
        break;
    }
    if ((bg && !take(0x1478)) || (fg && !take(0x147C)))
        return 0;
    // Pattern dwords fill consecutive registers from $1480, so the longest pattern, 64 dwords,
    // ends at $157C.
    for (uint32_t p = 0; p < pattern; p++)
        if (!take(0x1480 + 4 * p))
            return 0;
    if ((g & 0x80000000u) && !take(0x1474))
        return 0;
    return i;
}

void rage128_cce_prim_inline(rage128_t *s, uint32_t format, uint32_t control,
                             const uint32_t *vertex_dwords, uint32_t n)
{
    uint32_t walk = (control >> 4) & 3;
    if (walk != 3)
        log_printf(rage128_log(), 2,
                   "Rage 128 CCE: 3D_RNDR_GEN_PRIM with walk %u — its vertices read inline", walk);
    uint32_t v = rage128_vertex_dwords(format);
    // A zero vertex size gives k = 0 instead of a division by zero. With 20 dwords and 6 per
    // vertex k is 3, so a count of 4 is cut to 3 and the 2 spare dwords are ignored.
    uint32_t k = v ? n / v : 0, count = control >> 16;
    if (count > k) {
        log_printf(rage128_log(), 2,
                   "Rage 128 CCE: 3D_RNDR_GEN_PRIM names %u vertices, the packet holds %u", count,
                   k);
        count = k;
    }
    if (!count || !grow(s->vertices, s->vertices_cap, count))
        return;
    for (uint32_t i = 0; i < count; i++)
        rage128_vertex_decode(format, vertex_dwords + (size_t)i * v, &s->vertices[i]);
    log_printf(rage128_log(), 4, "Rage 128 CCE: 3D prim %u, %u inline vertices of %u dwords",
               control & 15, count, v);
    rage128_3d_draw(s, control & 15, s->vertices, count);
}

// Draws vertices from card memory: walk 1 takes 16-bit indices from the packet, walk 3 goes to the
// inline path, and the others read vertices 0, 1, 2 and so on. Vertices past vertex_count are
// logged and left out.
void rage128_cce_prim_buffer(rage128_t *s, uint32_t address, uint32_t vertex_count, uint32_t format,
                             uint32_t control, const uint32_t *index_dwords, uint32_t n)
{
    uint32_t walk = (control >> 4) & 3;
    if (walk == 3) {
        rage128_cce_prim_inline(s, format, control, index_dwords, n);
        return;
    }
    bool indexed = walk == 1;
    uint64_t field = control >> 16;
    // Each dword holds two indices, low half first, so 3 dwords supply at most 6. A count of 7 is
    // cut to 6, while a count of 5 leaves the last high half unread.
    uint32_t count = (uint32_t)(indexed && field >= 2ull * n ? 2ull * n : field);
    if (!count)
        return;
    auto index_of = [&](uint32_t k) {
        return indexed ? (index_dwords[k / 2] >> (16 * (k & 1))) & 0xFFFF : k;
    };
    // This first pass finds the range of indices in use and how many are valid. The valid count
    // sizes the output array, since got below cannot exceed it.
    uint32_t lo = UINT32_MAX, hi = 0, valid = 0;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t index = index_of(k);
        if (index >= vertex_count) {
            log_printf(rage128_log(), 2, "Rage 128 CCE: vertex %u is past the list's %u", index,
                       vertex_count);
            continue;
        }
        lo = std::min(lo, index), hi = std::max(hi, index), valid++;
    }
    if (!valid || !grow(s->vertices, s->vertices_cap, valid))
        return;
    uint32_t v = rage128_vertex_dwords(format);
    // Keeps the low 25 bits of the address and sets bit 25, so $00123400 is fetched from
    // $02123400.
    uint32_t base = (address & 0x1FFFFFF) | 0x2000000;
    rage128_gart_cache_t cache = {};
    uint32_t got = 0;
    uint64_t span_count = (uint64_t)hi - lo + 1;
    // One fetch of the whole index range is tried if the range is not much larger than the count.
    // With 30 indices a range of 101 vertices passes the limit of 124, and a range of 501 does
    // not. A failed allocation or fetch here also falls back to fetching vertex by vertex.
    bool spanned = 2ull * count + 64 >= span_count &&
                   grow(s->vertex_fetch, s->vertex_fetch_cap, span_count * v) &&
                   grow_cache(s, span_count) &&
                   rage128_fetch_dwords_cached(s, base + 4 * v * lo, s->vertex_fetch,
                                               (uint32_t)(span_count * v), &cache);
    if (spanned) {
        // Flags from the previous draw are cleared first; then each slot is decoded at its first
        // use and copied for repeated indices.
        std::memset(s->vertex_done, 0, span_count);
        for (uint32_t k = 0; k < count; k++) {
            uint32_t index = index_of(k);
            if (index >= vertex_count)
                continue;
            uint32_t slot = index - lo;
            if (!s->vertex_done[slot]) {
                rage128_vertex_decode(format, s->vertex_fetch + (size_t)slot * v,
                                      &s->vertex_cache[slot]);
                s->vertex_done[slot] = 1;
            }
            s->vertices[got++] = s->vertex_cache[slot];
        }
    } else if (grow(s->vertex_fetch, s->vertex_fetch_cap, v)) {
        for (uint32_t k = 0; k < count; k++) {
            uint32_t index = index_of(k);
            if (index >= vertex_count)
                continue;
            uint32_t at = base + 4 * v * index;
            if (!rage128_fetch_dwords_cached(s, at, s->vertex_fetch, v, &cache)) {
                log_printf(rage128_log(), 1,
                           "Rage 128 CCE: vertex fetch at card address $%08X failed", at);
                // A failed fetch ends the loop, and the vertices decoded so far still go to the
                // draw below.
                break;
            }
            rage128_vertex_decode(format, s->vertex_fetch, &s->vertices[got++]);
        }
    } else {
        return;
    }
    log_printf(rage128_log(), 4, "Rage 128 CCE: 3D prim %u, %u %s vertices of %u dwords at $%08X",
               control & 15, got, indexed ? "indexed" : "listed", v, base);
    rage128_3d_draw(s, control & 15, s->vertices, got);
}

// Runs one complete packet whose body is b[0] to b[n - 1]. The first switch consumes the settings
// block for the opcodes that carry one, leaving i at the first dword of the command's own data.
void rage128_cce_type3(rage128_t *s, uint32_t header, const uint32_t *b, uint32_t n)
{
    uint32_t opcode = (header >> 8) & 0xFF;
    log_printf(rage128_log(), 4, "Rage 128 CCE: type 3: opcode $%02X, %u dwords", opcode, n);
    uint32_t i = 0;
    switch (opcode) {
    case 0x91:
    case 0x92:
    case 0x9B:
    case 0x94:
    case 0x95:
    case 0x98:
    case 0x9A:
    case 0x9C:
        i = rage128_cce_settings(s, b, n);
        if (!i) {
            too_short(opcode, n);
            return;
        }
        break;
    default:
        break;
    }
    switch (opcode) {
    case 0x10:
    case 0x2D:
        return;
    case 0x19:
        if (n >= 2) {
            w(s, 0x1438, b[0]);
            w(s, 0x143C, b[1]);
            host_dwords(s, b + 2, n - 2);
        }
        return;
    case 0x1D:
        if (n >= 2 && (int32_t)b[0] >= 0x10000)
            for (uint32_t k = 1; k < n; k++)
                span(s, b[0], b[k]);
        return;
    case 0x1E:
        if (n >= 2) {
            w(s, 0x16EC, b[0]);
            w(s, 0x16F0, b[1]);
        }
        return;
    case 0x1F:
        log_printf(rage128_log(), 3, "Rage 128 CCE: SET_MODE_24BPP %u", n ? b[0] : 0);
        return;
    case 0x23:
        if (n < 4) {
            too_short(opcode, n);
            return;
        }
        // Address, format and control are kept for opcode $2E, which carries nothing but indices.
        // They are stored before the draw and so persist even if it is abandoned.
        put32(s->cce, VB_ADDRESS, b[0]);
        put32(s->cce, VB_FORMAT, b[2]);
        put32(s->cce, VB_CONTROL, b[3]);
        rage128_cce_prim_buffer(s, b[0], b[1], b[2], b[3], b + 4, n - 4);
        return;
    case 0x25:
        if (n >= 2)
            rage128_cce_prim_inline(s, b[0], b[1], b + 2, n - 2);
        return;
    case 0x2C:
        skipped(s, opcode, "LOAD_PALETTE (scaler palette)");
        return;
    case 0x2E:
        // The body is all indices, so a count of 2n is built in the high half over the saved low
        // half of control. The vertex limit was not saved; $FFFF stands in and excludes just index
        // $FFFF.
        rage128_cce_prim_buffer(s, get32(s->cce, VB_ADDRESS), 0xFFFF, get32(s->cce, VB_FORMAT),
                                n << 17 | (get32(s->cce, VB_CONTROL) & 0xFFFF), b, n);
        return;
    case 0x91:
        // Each pair holds two opposite corners with y in the high half, and empty or inverted
        // rectangles are skipped. $00050003 and $000F0017 give a size of $000A0014, 10 lines of 20
        // pixels. Borrows in c - a run upward, so its low bits are the exact width.
        for (; i + 2 <= n; i += 2) {
            uint32_t a = b[i], c = b[i + 1];
            int32_t dh = hi16(c) - hi16(a);
            if (lo16(a) < lo16(c) && dh > 0) {
                w(s, 0x1438, a & 0x3FFF3FFF);
                w(s, 0x143C, ((uint32_t)dh << 16 & 0x3FFF0000) | ((c - a) & 0x3FFF));
            }
        }
        return;
    case 0x92:
    case 0x9B:
        blit_list(s, b, i, n);
        return;
    case 0x93:
        skipped(s, opcode, "SMALL_TEXT");
        return;
    case 0x94:
        hostdata_blt(s, b, i, n);
        return;
    case 0x95:
        line_list(s, b, i, n);
        return;
    case 0x96:
    case 0x97:
        skipped(s, opcode, "scaler");
        return;
    case 0x98:
        span_groups(s, b, i, n);
        return;
    case 0x9A:
        for (; i + 2 <= n; i += 2) {
            w(s, 0x1594, b[i]);
            w(s, 0x1598, b[i + 1]);
        }
        return;
    case 0x9C:
        if (i + 6 > n) {
            too_short(opcode, n);
            return;
        }
        for (uint32_t offset : {0x15C0u, 0x15C4u, 0x15C8u, 0x1434u, 0x1438u, 0x143Cu})
            w(s, offset, b[i++]);
        return;
    default: {
        skipped(s, opcode, "unknown");
        uint32_t d[8] = {};
        // At most 8 dwords are copied over zeros, so a short body prints with zero padding. This
        // dump is logged for each such packet, unlike the status line above.
        std::memcpy(d, b, 4 * (size_t)std::min(n, 8u));
        log_printf(rage128_log(), 2,
                   "Rage 128 CCE: opcode $%02X body (%u dwords): %08X %08X %08X %08X %08X %08X "
                   "%08X %08X",
                   opcode, n, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        return;
    }
    }
}

// Releases the scratch arrays and resets the capacities with the pointers. grow trusts the
// capacity, so a stale one would let it return a null array as large enough. A second call does
// nothing harmful, and a later draw allocates afresh.
void rage128_cce_free(rage128_t *s)
{
    std::free(s->vertices);
    std::free(s->vertex_cache);
    std::free(s->vertex_done);
    std::free(s->vertex_fetch);
    s->vertices = s->vertex_cache = nullptr;
    s->vertex_done = nullptr;
    s->vertex_fetch = nullptr;
    s->vertices_cap = s->vertex_cache_cap = s->vertex_fetch_cap = 0;
}
