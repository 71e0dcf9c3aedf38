// The 8•24 GC's DrawMultiObject queue: records that set the drawing state
// and records that draw lines, rectangles, polygons and regions, read in
// place from the card's DRAM.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Fields beyond the DRAM read as 0.
uint32_t u16(const priv_t *p, uint64_t at)
{
    // The fields are big-endian. The 64-bit offset keeps at + 2 from wrapping, so the bounds test
    // holds for any record position.
    return at + 2 <= GC824_DRAM_SIZE ? (uint32_t)p->dram[at] << 8 | p->dram[at + 1] : 0;
}
int s16(const priv_t *p, uint64_t at)
{
    return (int16_t)u16(p, at);
}
uint32_t u32(const priv_t *p, uint64_t at)
{
    // Each half is checked on its own, so a field that straddles the end of the DRAM keeps its
    // high half and reads 0 for the low one.
    return u16(p, at) << 16 | u16(p, at + 2);
}

// The record's size in bytes; 0 for an unknown code.
uint64_t record_size(const priv_t *p, uint32_t code, uint64_t d)
{
    // Each known code gives at least 4 bytes, even with a length field of 0, so gc824_interpret
    // always moves forward.
    switch (code) {
    case 1:
    case 104:
    case 110:
    case 114:
    case 117:
        return 8;
    case 3:
    case 5:
    case 100:
    case 107:
    case 113:
    case 116:
        return 12;
    case 2:
    case 4:
    case 102:
    case 109:
    case 112:
        return 16;
    case 103:
        return 32;
    case 105:
    case 111:
    case 115:
        return 4;
    case 6:
        // A 16-byte header plus the counted bytes, rounded up to a multiple of 4: 5 bytes give 21,
        // stored as 24.
        return (u16(p, d + 2) + 19) & ~3u;
    case 7:
    case 8:
        // The polygon or region starts at d + 4 with its own size word, so the record is 4 plus
        // that size, rounded up: 14 gives 20 & ~3 after adding 7 to 14, that is 20.
        return d + 6 > GC824_DRAM_SIZE ? 4 : (u16(p, d + 4) + 7) & ~3u;
    case 9:
        // The length is a full 32 bits, so the sum is made in 64 bits; in 32 it could wrap to a
        // tiny record.
        return d + 36 > GC824_DRAM_SIZE ? 36 : ((uint64_t)u32(p, d + 32) + 39) & ~(uint64_t)3;
    case 106:
    case 108:
        // Here the region follows the opcode directly at d + 2, so the size is 2 plus its length,
        // rounded up: 10 gives 12.
        return (u16(p, d + 2) + 5) & ~3u;
    default:
        return 0;
    }
}

int pen_w(const priv_t *p)
{
    // A pen size of 0 counts as 1, so a line or frame drawn before any pen record still shows.
    return p->pen_width ? p->pen_width : 1;
}
int pen_h(const priv_t *p)
{
    return p->pen_height ? p->pen_height : 1;
}

// Paints [top, bottom) x [left, right) with the current pattern.
void fill_rect(priv_t *p, int top, int left, int bottom, int right)
{
    if (top >= bottom || left >= right)
        return;
    gc824_shield_cursor(p, top, left, bottom, right);
    // Rows are clipped to the screen here; left and right go on to gc824_span unclipped.
    for (int y = std::max(top, 0); y < std::min(bottom, kHeight); y++)
        gc824_span(p, y, left, right);
}

void rectangle(priv_t *p, int top, int left, int bottom, int right, bool frame)
{
    int w = pen_w(p), h = pen_h(p);
    // A frame whose sides would meet is painted solid. With a pen 5 wide, a rectangle 10 wide has
    // no interior left, while one 11 wide keeps a single column.
    if (!frame || !(left + w < right - w && top + h < bottom - h)) {
        fill_rect(p, top, left, bottom, right);
        return;
    }
    // The top and bottom strips take the corners and the side strips run only between them, so no
    // pixel is painted twice; a mode that inverts would otherwise undo itself there.
    fill_rect(p, top, left, top + h, right);
    fill_rect(p, bottom - h, left, bottom, right);
    fill_rect(p, top + h, left, bottom - h, left + w);
    fill_rect(p, top + h, right - w, bottom - h, right);
}

// The 16-bit RGB colour at d.
uint32_t colour_at(priv_t *p, uint64_t d)
{
    return gc824_pixel_of_rgb(p, (uint16_t)u16(p, d), (uint16_t)u16(p, d + 2),
                              (uint16_t)u16(p, d + 4));
}

void dither(priv_t *p, uint64_t d)
{
    uint32_t slot = u16(p, d + 4) & 3;
    // The positions take their share of a level in the order 0, 3, 1, 2.
    static constexpr uint32_t rank[4] = {0, 2, 3, 1};
    // These formats get 13 levels a component, built from four steps of 0x5555; the others get 5,
    // from positions that are fully on or off.
    bool thirteen =
        p->display.format == DISPLAY_8BPP_CLUT || p->display.format == DISPLAY_32BPP_XRGB;
    uint16_t values[3][4];
    for (int c = 0; c < 3; c++) {
        uint64_t component = u16(p, d + 6 + 2 * c);
        for (int pos = 0; pos < 4; pos++) {
            if (thirteen) {
                // 0x13B13B13 is 2^32 / 13, so levels run from 0 to 12. Component 0x8000 gives
                // level 6: one whole step of 0x5555 everywhere, and a second at the two positions
                // of rank 0 and 1. Level 12 gives 0xFFFF at all four.
                uint32_t level = (uint32_t)(component * 65536 / 0x13B13B13);
                values[c][pos] = (uint16_t)(0x5555 * (level / 4 + (rank[pos] < level % 4 ? 1 : 0)));
            } else {
                // The same with fifths of the range: 0x8000 gives level 2, so positions 0 and 3
                // are on and positions 1 and 2 are off.
                uint32_t level = std::min<uint32_t>((uint32_t)(component * 65536 / 0x33333333), 4);
                values[c][pos] = rank[pos] < level ? 0xFFFF : 0;
            }
        }
    }
    for (int pos = 0; pos < 4; pos++)
        p->dither[slot][pos] =
            gc824_pixel_of_rgb(p, values[0][pos], values[1][pos], values[2][pos]);
    p->pat_type[slot] = 2;
}

void store_region(priv_t *p, int which, uint64_t d)
{
    uint32_t size = u16(p, d);
    int top = s16(p, d + 2) + p->origin_v, left = s16(p, d + 4) + p->origin_h;
    int bottom = s16(p, d + 6) + p->origin_v, right = s16(p, d + 8) + p->origin_h;
    int16_t *b = p->clip_bounds;
    // The bounds are only ever narrowed here, so both regions cut the same rectangle, and a later,
    // larger region does not widen it again.
    b[0] = (int16_t)std::max<int>(b[0], top);
    b[1] = (int16_t)std::max<int>(b[1], left);
    b[2] = (int16_t)std::min<int>(b[2], bottom);
    b[3] = (int16_t)std::min<int>(b[3], right);
    // Ten bytes are the size word and the bounds, the least a region can have. One that is too
    // short, too long for the buffer or runs past the DRAM gets length 0, though its bounds have
    // already narrowed the clip.
    if (size >= 10 && size <= GC824_REGION_SIZE && d + size <= GC824_DRAM_SIZE) {
        std::memcpy(p->region[which], p->dram + d, size);
        p->region_len[which] = size;
    } else {
        p->region_len[which] = 0;
    }
    // Both regions share one origin, that of the latest record. It has to be set before the clip
    // is rebuilt.
    p->region_origin_h = p->origin_h;
    p->region_origin_v = p->origin_v;
    gc824_rebuild_clip(p);
}

void paint_region(priv_t *p, uint64_t d)
{
    uint32_t size = u16(p, d);
    int top = s16(p, d + 2) + p->origin_v, left = s16(p, d + 4) + p->origin_h;
    int bottom = s16(p, d + 6) + p->origin_v, right = s16(p, d + 8) + p->origin_h;
    // A region of 10 bytes or fewer has no scan lines after its bounds, so it is a plain
    // rectangle.
    if (size <= 10) {
        fill_rect(p, top, left, bottom, right);
        return;
    }
    gc824_shield_cursor(p, top, left, bottom, right);
    // The reader may go no further than the DRAM does, whatever size the record claims.
    uint32_t limit = (uint32_t)std::min<uint64_t>(size, GC824_DRAM_SIZE -
                                                            std::min<uint64_t>(d, GC824_DRAM_SIZE));
    // The callback gets rows y0 up to but not including y1, with the points as left and right
    // pairs; a last unpaired point is ignored. It captures nothing, so p travels through the user
    // pointer.
    gc824_region_bands(
        p->dram + std::min<uint64_t>(d, GC824_DRAM_SIZE), limit, p->origin_h, p->origin_v, bottom,
        [](void *user, int y0, int y1, const int *points, int count) {
            priv_t *q = static_cast<priv_t *>(user);
            for (int y = std::max(y0, 0); y < std::min(y1, kHeight); y++)
                for (int i = 0; i + 1 < count; i += 2)
                    gc824_span(q, y, points[i], points[i + 1]);
        },
        p);
}

void polygon(priv_t *p, uint64_t d, bool frame)
{
    uint32_t n = u16(p, d);
    if (n < 14)
        return;
    // The size word and bounds take 10 bytes and each point 4, so a size of 26 means 4 points.
    // Below 14 there is not even one.
    int count = (int)(n - 10) / 4;
    // The pen moves to the first point in both cases, filled or framed.
    p->pen_v = (int16_t)(s16(p, d + 10) + p->origin_v);
    p->pen_h = (int16_t)(s16(p, d + 12) + p->origin_h);
    p->objects++;
    if (frame) {
        // gc824_line_to leaves the pen at the end of each side, which is where the next begins.
        // The outline is not closed unless the last point repeats the first.
        if (n > 17)
            for (int i = 1; i < count; i++)
                gc824_line_to(p, s16(p, d + 12 + 4 * i) + p->origin_h,
                              s16(p, d + 10 + 4 * i) + p->origin_v);
        return;
    }
    // A longer polygon is counted as an object but not filled.
    if (count <= 1024)
        gc824_poly_fill(p, (uint32_t)d, (uint32_t)count, p->origin_h, p->origin_v);
}

}  // namespace

// Draws from the pen to (h1, v1) by stepping along the longer axis and painting a pen-sized
// rectangle at each step, then leaves the pen at the end point. Stepping starts from the lesser
// coordinate, so a line and its reverse paint the same pixels. The step at the greater end is left
// out, and a line of no length paints nothing.
void gc824_line_to(display_card_824gc_priv_t *p, int h1, int v1)
{
    int h0 = p->pen_h, v0 = p->pen_v, w = pen_w(p), ph = pen_h(p);
    int dh = std::abs(h1 - h0), dv = std::abs(v1 - v0);
    auto paint = [&](int h, int v) { fill_rect(p, v, h, v + ph, h + w); };
    if (dh < dv) {
        int h = v0 < v1 ? h0 : h1, from = std::min(v0, v1), to = std::max(v0, v1);
        int toward = (v0 < v1 ? h1 : h0) > h ? 1 : -1;
        int error = dv / 2;
        for (int v = from; v < to; v++) {
            paint(h, v);
            error += dh;
            if (error >= dv && h0 != h1) {
                h += toward;
                error -= dv;
            }
        }
    } else {
        int v = h0 < h1 ? v0 : v1, from = std::min(h0, h1), to = std::max(h0, h1);
        int toward = (h0 < h1 ? v1 : v0) > v ? 1 : -1;
        // The error starts at half, which centres the steps. From (0, 0) to h 4, v 2, it starts at
        // 2 and grows by 2, so the pen is painted at (0, 0), (1, 1), (2, 1) and (3, 2).
        int error = dh / 2;
        for (int h = from; h < to; h++) {
            paint(h, v);
            error += dv;
            if (error >= dh && v0 != v1) {
                v += toward;
                error -= dh;
            }
        }
    }
    p->pen_h = (int16_t)h1;
    p->pen_v = (int16_t)v1;
}

// Fills by the even-odd rule: every row collects its crossings with the edges, sorts them and
// paints between pairs. The offset is that of the polygon's size word.
void gc824_poly_fill(display_card_824gc_priv_t *p, uint32_t offset, uint32_t count, int dh, int dv)
{
    struct Edge {
        int top, x, dy, dx;
    };
    std::vector<Edge> edges;
    auto point = [&](uint32_t i, int *h, int *v) {
        *v = s16(p, (uint64_t)offset + 10 + 4 * i) + dv;
        *h = s16(p, (uint64_t)offset + 12 + 4 * i) + dh;
    };
    for (uint32_t i = 0; i < count; i++) {
        int h0, v0, h1, v1;
        point(i, &h0, &v0);
        if (i + 1 < count)
            point(i + 1, &h1, &v1);
        else
            point(0, &h1, &v1);
        // A list that already ends on its first point needs no closing edge.
        if (i + 1 == count && h0 == h1 && v0 == v1)
            break;
        // A horizontal edge has no rows to cross, and its height of 0 would be a divisor below.
        if (v0 == v1)
            continue;
        // Edges are stored from their upper end, so dy is positive and dx carries the direction.
        if (v0 < v1)
            edges.push_back({v0, h0, v1 - v0, h1 - h0});
        else
            edges.push_back({v1, h1, v0 - v1, h0 - h1});
    }
    if (edges.empty())
        return;
    // The edge with the least top comes first; the row loop starts from it.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) {
        return a.top != b.top ? a.top < b.top : a.x < b.x;
    });
    int top = s16(p, (uint64_t)offset + 2) + dv, left = s16(p, (uint64_t)offset + 4) + dh;
    int bottom = s16(p, (uint64_t)offset + 6) + dv, right = s16(p, (uint64_t)offset + 8) + dh;
    gc824_shield_cursor(p, top, left, bottom, right);
    std::vector<int64_t> xs;
    for (int y = std::max(edges.front().top, 0); y < std::min(bottom, kHeight); y++) {
        xs.clear();
        for (const Edge &e : edges) {
            // The lower end of an edge is excluded, so a point where one edge ends and the next
            // goes on down counts once and the crossings stay paired.
            if (y < e.top || y >= e.top + e.dy)
                continue;
            int64_t slope = (int64_t)e.dx * 65536 / e.dy;
            // The crossing is taken at the middle of the row in 16.16, with half a pixel added for
            // rounding. The slope ranges below then shift it further: for x 10, dx 2 and dy 4 the
            // slope is 0.5, the start is 11.25, and the four rows cross at 11, 11, 12 and 12.
            int64_t pos = (int64_t)e.x * 65536 + slope / 2 + 0x8000;
            if (slope >= 0 && slope < 65536)
                pos += slope;
            else if (slope < -65536)
                pos += 65536;
            pos += slope * (y - e.top);
            xs.push_back(pos >> 16);
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            gc824_span(p, y, (int)xs[i], (int)xs[i + 1]);
    }
}

// Reads records from start until fewer than 2 bytes remain before end. An unknown code also ends
// the batch but still returns true; false comes only from a PixPat missing from the cache. What
// was drawn before either stop remains.
bool gc824_interpret(display_card_824gc_priv_t *p, uint32_t start, uint32_t end)
{
    // 64 bits, so that adding a record's size cannot wrap back to an earlier record.
    uint64_t d = start;
    while (d + 2 <= end) {
        uint32_t code = u16(p, d);
        uint64_t size = record_size(p, code, d);
        if (!size) {
            log_printf(video_card_log(), 1,
                       "8*24 GC QD: DrawMultiObject: unknown opCode $%02x @dram $%05x", code,
                       (uint32_t)d);
            return true;
        }
        int oh = p->origin_h, ov = p->origin_v;
        // The shape records share this layout, so it is decoded once. For other codes these values
        // mean nothing and are not used; reading them is harmless as u16 stops at the end of the
        // DRAM.
        int top = s16(p, d + 4) + ov, left = s16(p, d + 6) + oh;
        int bottom = s16(p, d + 8) + ov, right = s16(p, d + 10) + oh;
        bool frame = u16(p, d + 2) != 0;
        switch (code) {
        case 1:
            gc824_line_to(p, s16(p, d + 6) + oh, s16(p, d + 4) + ov);
            p->objects++;
            break;
        case 2:
        case 3: {
            const int rect[4] = {top, left, bottom, right};
            // Code 3 is a whole oval and has no angles, so it is drawn as an arc of 360 degrees.
            gc824_oval_arc(p, rect, code == 2 ? s16(p, d + 12) : 0,
                           code == 2 ? s16(p, d + 14) : 360, frame);
            p->objects++;
            break;
        }
        case 4: {
            const int rect[4] = {top, left, bottom, right};
            gc824_round_rect(p, rect, s16(p, d + 12), s16(p, d + 14), frame);
            p->objects++;
            break;
        }
        case 5:
            rectangle(p, top, left, bottom, right, frame);
            p->objects++;
            break;
        case 6:
            gc824_text_run(p, (uint32_t)d);
            break;
        case 7:
            polygon(p, d + 4, frame);
            break;
        case 8:
            paint_region(p, d + 4);
            p->objects++;
            break;
        case 100:
        case 102:
            p->fg = colour_at(p, d + 2);
            break;
        case 103:
            gc824_font_swap(p, (uint32_t)d);
            break;
        case 104:
            p->pen_frac = (uint16_t)u16(p, d + 2);
            p->pen_v = (int16_t)(s16(p, d + 4) + ov);
            p->pen_h = (int16_t)(s16(p, d + 6) + oh);
            break;
        case 105:
            p->mode = (uint16_t)u16(p, d + 2);
            break;
        case 106:
        case 108:
            store_region(p, code == 106 ? 0 : 1, d + 2);
            break;
        case 107:
        case 109:
            p->bg = colour_at(p, d + 2);
            break;
        case 110:
            p->pen_height = (int16_t)s16(p, d + 4);
            p->pen_width = (int16_t)s16(p, d + 6);
            break;
        case 112:
            p->op_red = (uint16_t)u16(p, d + 4);
            p->op_green = (uint16_t)u16(p, d + 6);
            p->op_blue = (uint16_t)u16(p, d + 8);
            p->op_colour = colour_at(p, d + 4);
            p->hilite = colour_at(p, d + 10);
            break;
        case 113: {
            uint32_t slot = u16(p, d + 2) & 3;
            // The pattern is 8 packed bytes. Reading a word at each byte and keeping its high half
            // picks byte i with the bounds check of u16.
            for (int i = 0; i < 8; i++)
                p->patterns[slot][i] = (uint8_t)(u16(p, d + 4 + i) >> 8);
            p->pat_type[slot] = 0;
            break;
        }
        case 114:
            if (!gc824_pixpat_select(p, u16(p, d + 2), u32(p, d + 4)))
                return false;
            break;
        case 115:
            // The records that load a pattern leave this alone; drawing changes slot only here.
            p->pat_slot = (uint8_t)(u16(p, d + 2) & 3);
            break;
        case 116:
            dither(p, d);
            break;
        case 117:
            p->pat_origin_v = (int16_t)s16(p, d + 4);
            p->pat_origin_h = (int16_t)s16(p, d + 6);
            break;
        default:  // 9, 111: skipped
            break;
        }
        d += size;
    }
    return true;
}

// How many pixels row y of an oval leaves out on each side. The two halves of the oval may lie
// apart, one at top and one at bottom, as in a rounded rectangle; rows between them return 0.
int gc824_oval_inset(int top, int bottom, int width, int height, int y)
{
    if (width <= 0 || height <= 0)
        return 0;
    int half = width / 2;
    int64_t k;
    if (y - top < (height + 1) / 2)
        k = 2 * (int64_t)(y - top) + 1;
    else if (bottom - 1 - y < (height + 1) / 2)
        k = 2 * (int64_t)(height + y - bottom) + 1;
    else
        return 0;
    // This is the ellipse equation multiplied out to avoid fractions. For a 4 by 4 oval, row 0 has
    // k 1 and a 112: column 0 gives 144, too far out, and column 1 gives 16, so the inset is 1.
    // Row 1 has a 240 and inset 0.
    int64_t a = (int64_t)width * width * k * (2 * (int64_t)height - k);
    if (a < 0)
        return half;
    for (int e = 0; e < half; e++) {
        int64_t d = (int64_t)(2 * e + 1 - width) * height;
        if (d * d <= a)
            return e;
    }
    return half;
}

namespace {

// The inner rectangle of a frame drawn with the pen; false when empty.
bool inner_rect(const priv_t *p, const int rect[4], int inner[4])
{
    inner[0] = rect[0] + pen_h(p);
    inner[1] = rect[1] + pen_w(p);
    inner[2] = rect[2] - pen_h(p);
    inner[3] = rect[3] - pen_w(p);
    return inner[0] < inner[2] && inner[1] < inner[3];
}

// tan(n degrees) x 65536, n = 0..89.
const int64_t *tan_table()
{
    static int64_t table[90];
    // The table is filled on the first call. It stops at 89 because 90 degrees has no finite
    // tangent, so it must not be indexed there.
    static bool ready = false;
    if (!ready) {
        for (int n = 0; n < 90; n++)
            table[n] = std::llround(std::tan(n * 3.14159265358979323846 / 180) * 65536);
        ready = true;
    }
    return table;
}

// The 16.16 slope of the ray at angle a (degrees clockwise from 12 o'clock)
// in pixels per row, for an oval of aspect t.
int64_t ray_slope(int a, int64_t t)
{
    // Opposite angles lie on one line, so 45 and 225 share a slope. With t at 65536 both give
    // -65536: one pixel left for every row down.
    int r = a % 180;
    int n = r <= 90 ? r : 180 - r;
    int64_t tan = n == 90 ? 0x7FFFFFFF : tan_table()[n];
    if (r <= 90)
        tan = -tan;
    return (tan * t + 32768) >> 16;
}

bool points_up(int a)
{
    // Expects 0 to 359. The horizontal rays, 90 and 270, do not count as up.
    return (a >= 0 && a <= 89) || (a >= 271 && a <= 359);
}

}  // namespace

void gc824_round_rect(display_card_824gc_priv_t *p, const int rect[4], int oval_width,
                      int oval_height, bool frame)
{
    int top = rect[0], left = rect[1], bottom = rect[2], right = rect[3];
    if (top >= bottom || left >= right)
        return;
    int w = right - left, h = bottom - top;
    // The corner oval is held between 0 and the size of the rectangle, so its halves never
    // overlap.
    int ow = std::min(w, std::max(oval_width, 0)), oh = std::min(h, std::max(oval_height, 0));
    int inner[4] = {};
    bool hollow = frame && inner_rect(p, rect, inner);
    int iow = 0, ioh = 0;
    if (hollow) {
        // The inner corners shrink by the pen on both sides: an oval 8 wide with a pen 2 wide
        // leaves 4, and a wide pen leaves square corners.
        iow = std::min(std::max(ow - 2 * pen_w(p), 0), inner[3] - inner[1]);
        ioh = std::min(std::max(oh - 2 * pen_h(p), 0), inner[2] - inner[0]);
    }
    gc824_shield_cursor(p, top, left, bottom, right);
    for (int y = std::max(top, 0); y < std::min(bottom, kHeight); y++) {
        int i = gc824_oval_inset(top, bottom, ow, oh, y);
        // Rows above or below the inner rectangle belong wholly to the frame and are painted as
        // one span.
        if (hollow && y >= inner[0] && y < inner[2]) {
            int j = gc824_oval_inset(inner[0], inner[2], iow, ioh, y);
            gc824_span(p, y, left + i, inner[1] + j);
            gc824_span(p, y, inner[3] - j, right - i);
        } else {
            gc824_span(p, y, left + i, right - i);
        }
    }
}

void gc824_oval_arc(display_card_824gc_priv_t *p, const int rect[4], int start, int arc, bool frame)
{
    int top = rect[0], left = rect[1], bottom = rect[2], right = rect[3];
    if (left >= right || top >= bottom || arc == 0)
        return;
    // A negative arc is turned into the same arc run clockwise: start 90 and arc -30 become start
    // 60 and arc 30.
    if (arc < 0) {
        start += arc;
        arc = -arc;
    }
    int w = right - left, h = bottom - top;
    int inner[4] = {};
    bool hollow = frame && inner_rect(p, rect, inner);
    // The first remainder can be negative, hence the added turn: -30 becomes 330.
    int a0 = ((start % 360) + 360) % 360, a1 = (a0 + arc) % 360;
    int64_t t = (int64_t)w * 65536 / h;
    // The centre is rounded down to a whole pixel in 16.16: left 0 and right 5 give 2.
    int64_t xc = (int64_t)((left + right) & ~1) * 32768;
    int64_t s0 = ray_slope(a0, t), s1 = ray_slope(a1, t);
    // Each ray is moved back to the top row, so that adding its slope once per row brings it
    // through the centre at half height.
    int64_t p0 = xc - (h / 2) * s0, p1 = xc - (h / 2) * s1;
    int mid = (top + bottom) / 2;
    bool up0 = points_up(a0), up1 = points_up(a1);
    auto level = [](int a) { return (a >= 0 && a <= 90) || (a >= 270 && a <= 359); };
    // These leave out a half of the oval the arc never enters. The limit on arc matters: from 60
    // to 300 degrees both ends are in the upper half, yet the arc runs through the whole lower
    // one.
    bool skip_above = (arc <= 180 && !up0 && !up1) || (arc == 180 && a0 == 90);
    bool stop_at_mid = (arc < 180 && level(a0) && level(a1)) || (arc == 180 && a0 == 270);
    gc824_shield_cursor(p, top, left, bottom, right);
    for (int y = top; y < std::min(bottom, kHeight); y++) {
        if (arc < 360 && y < mid && skip_above)
            continue;
        if (arc < 360 && y >= mid && stop_at_mid)
            break;
        if (y < 0)
            continue;
        int i = gc824_oval_inset(top, bottom, w, h, y);
        int l = left + i, r = right - i;
        bool inside = hollow && y >= inner[0] && y < inner[2];
        int li = 0, ri = 0;
        if (inside) {
            int j =
                gc824_oval_inset(inner[0], inner[2], inner[3] - inner[1], inner[2] - inner[0], y);
            li = inner[1] + j;
            ri = inner[3] - j;
        }
        if (arc >= 360) {
            if (inside) {
                gc824_span(p, y, l, li);
                gc824_span(p, y, ri, r);
            } else {
                gc824_span(p, y, l, r);
            }
            continue;
        }
        int x0 = (int)((p0 + (int64_t)(y - top) * s0) >> 16);
        int x1 = (int)((p1 + (int64_t)(y - top) * s1) >> 16);
        int xl, xr;
        bool use_l, use_r;
        // Clockwise runs left to right in the upper half and right to left in the lower, so the
        // two rays swap sides at mid. A ray that is not in this half sets no limit.
        if (y < mid) {
            xl = x0, use_l = up0, xr = x1, use_r = up1;
        } else {
            xl = x1, use_l = !up1, xr = x0, use_r = !up0;
        }
        int lo = use_l ? std::max(l, xl) : l, hi = use_r ? std::min(r, xr) : r;
        // When an arc over 180 degrees has both rays in this half, the part left out lies between
        // them. From 30 to 330 degrees the upper rows are painted up to the 330 ray and again from
        // the 30 ray on.
        bool both = arc > 180 && use_l && use_r;
        if (!inside) {
            if (lo < hi) {
                gc824_span(p, y, lo, hi);
            } else if (both) {
                gc824_span(p, y, l, std::min(r, xr));
                gc824_span(p, y, std::max(l, xl), r);
            }
            continue;
        }
        // a ends the frame's left strip and b begins its right one, each moved to a ray that cuts
        // through that strip. A ray can also pass a strip by, so some of the spans below have
        // their left end beyond their right.
        int a = use_r && li >= xr ? xr : li;
        int b = use_l && xl >= ri ? xl : ri;
        if (lo < hi) {
            gc824_span(p, y, lo, a);
            gc824_span(p, y, b, hi);
        } else if (both) {
            // Both rays cross the same strip, so it is painted in two pieces with a gap. With the
            // left strip 0 to 4, xr 1 and xl 3, this adds 3 to 4 and the spans below add 0 to 1
            // and the whole right strip.
            if (hi == a)
                gc824_span(p, y, lo, li);
            else if (lo == b)
                gc824_span(p, y, ri, hi);
            gc824_span(p, y, l, a);
            gc824_span(p, y, b, r);
        }
    }
}
