// Arithmetic the two triangle walkers share: edge functions, parameter
// evaluation and the conversions of iterated values to pixel fields.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace voodoo2_walk {

constexpr auto wadd = voodoo2_wrap_add;
inline int64_t wmul(int64_t a, int64_t b)
{
    return (int64_t)((uint64_t)a * (uint64_t)b);
}
// start + dx * ddx + dy * ddy
inline int64_t at(int64_t start, int64_t dx, int64_t ddx, int64_t dy, int64_t ddy)
{
    return wadd(start, wadd(wmul(dx, ddx), wmul(dy, ddy)));
}

struct Edge {
    int64_t value;  // at the row's first column
    int64_t step;   // per pixel to the right
    bool inclusive;
};

inline Edge make_edge(int64_t m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x,
                      int32_t y)
{
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    Edge e;
    e.value = wmul(m, (int64_t)((uint64_t)wmul(16 * (int64_t)y - y0, dx) -
                                (uint64_t)wmul(16 * (int64_t)x - x0, dy)));
    e.step = -16 * m * dy;
    e.inclusive = m * dy < 0 || (dy == 0 && m * dx > 0);
    return e;
}

inline bool edge_inside(const Edge &e, int64_t v)
{
    return v > 0 || (v == 0 && e.inclusive);
}

// 12.12 colour to 0..255.
inline int32_t colour_of(int64_t v, bool clamp)
{
    if (clamp)
        return v < 0x1000 ? 0 : v >= (int64_t)255 << 12 ? 255 : (int32_t)(v >> 12);
    int32_t i = (int32_t)(v >> 12) & 0xFFF;
    return i == 0xFFF ? 0 : i == 0x100 ? 255 : i & 0xFF;
}

// 20.12 depth to 16 bits.
inline uint32_t depth_of(int64_t v, bool clamp)
{
    if (clamp)
        return v < 0x1000 ? 0 : v > 0xFFFEFFF ? 0xFFFF : (uint32_t)(v >> 12);
    uint32_t i = (uint32_t)(v >> 12) & 0xFFFFF;
    return i == 0xFFFFF ? 0 : i == 0x10000 ? 0xFFFF : i & 0xFFFF;
}

// The fog byte from a 2.30 W.
inline uint8_t fog_of(int64_t w, bool clamp)
{
    if (clamp)
        return w < 0 ? 0 : w < 0x40000000 ? (uint8_t)(w >> 22) : 255;
    return (uint8_t)(w >> 22);
}

inline int32_t flip_row(const voodoo2_raster_state_t *st, int32_t y)
{
    return (st->fbzMode & (1u << 17)) ? st->y_origin - 1 - y : y;
}

// The pixels a triangle's bounding box covers inside the clip rectangle,
// [xmin, xmax) by [ymin, ymax); false when there are none.
inline bool triangle_bounds(const voodoo2_raster_state_t *st, const voodoo2_triangle_t *tri,
                            int32_t *xmin, int32_t *xmax, int32_t *ymin, int32_t *ymax)
{
    *ymin = std::max(std::min({tri->ya, tri->yb, tri->yc}) >> 4, st->clip_low_y);
    *ymax = (int32_t)std::min<int64_t>(((int64_t)std::max({tri->ya, tri->yb, tri->yc}) + 15) >> 4,
                                       st->clip_high_y);
    *xmin = std::max(std::min({tri->xa, tri->xb, tri->xc}) >> 4, st->clip_left);
    *xmax = (int32_t)std::min<int64_t>(((int64_t)std::max({tri->xa, tri->xb, tri->xc}) + 15) >> 4,
                                       st->clip_right);
    return *ymin < *ymax && *xmin < *xmax;
}

}  // namespace voodoo2_walk

// The fast fill; report sends every store through voodoo2_watch_hit first.
void voodoo2_fast_fill(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                       bool report);
