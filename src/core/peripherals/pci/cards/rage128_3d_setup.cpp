// Rage 128 3D set-up: vertices snapped to the sub-pixel grid, facing and
// face modes, triangles filled with 1/16-pixel edge functions and a tie
// rule, lines stepped along their longer axis, points, and the attribute
// planes evaluated per pixel with the texture level of detail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/peripherals/pci/cards/rage128_3d.h"

namespace {

// v is already scaled to sub-pixel units. Rounding to nearest sends halves upward, so 2.5 gives 3
// and -2.5 gives -2; truncation moves toward zero, so -0.7 and 0.7 both give 0.
double snap(double v, bool nearest)
{
    return nearest ? std::floor(v + 0.5) : std::trunc(v);
}

// Constant planes of a set-up vertex's attributes.
void constant_planes(const rage128_setup_vertex_t &v, rage128_plane_t planes[R128_ATTRS])
{
    for (int a = 0; a < R128_ATTRS; a++)
        planes[a] = {v.attr[a], 0.0, 0.0};
}

void point_at(const rage128_3d_state_t *st, const rage128_setup_vertex_t &v)
{
    rage128_plane_t planes[R128_ATTRS];
    // Planes with zero gradients return the vertex's own values wherever they are evaluated, so a
    // point needs no interpolation of its own.
    constant_planes(v, planes);
    rage128_pixel_attrs_t attrs;
    rage128_3d_plane_eval(st, planes, v.x, v.y, &attrs);
    const double x = std::floor(v.x), y = std::floor(v.y);
    // Converting a double outside the int32_t range is undefined, so such points are dropped
    // first. A NaN fails these comparisons and is dropped too.
    if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
        rage128_3d_pixel(st, (int32_t)x, (int32_t)y, &attrs);
}

// Edge products of far-away vertices need more than 64 bits.
using wide = __int128;

// Position in sixteenths of a pixel, rounded to nearest: 10.3 becomes 164.8 and then 165.
int64_t fixed16(double v)
{
    const double f = std::floor(v * 16.0 + 0.5);
    // A float position can exceed 64 bits in sixteenths; 2^40 sixteenths
    // lie far beyond any surface and keep every edge product exact.
    constexpr double kFar = 1099511627776.0;
    // NaN is tested first because std::clamp would hand it through to the integer conversion.
    return std::isnan(f) ? 0 : (int64_t)std::clamp(f, -kFar, kFar);
}

// m is the caller's signed doubled area from the unrounded positions. Both p[1] and p[2] may be
// exchanged in the caller's array.
void fill(const rage128_3d_state_t *st, rage128_setup_vertex_t p[3], double m)
{
    int64_t X[3], Y[3];
    for (int k = 0; k < 3; k++) {
        X[k] = fixed16(p[k].x);
        Y[k] = fixed16(p[k].y);
    }
    // Twice the signed area in sixteenths, positive when the vertices run clockwise on a screen
    // whose y grows downward. Coordinate differences reach 2^41, so the products need the wide
    // type.
    const wide area = (wide)(Y[2] - Y[0]) * (X[1] - X[0]) + (wide)(Y[0] - Y[1]) * (X[2] - X[0]);
    // Two tests are needed: area can vanish through rounding to sixteenths while m does not, and m
    // == 0 would make the divisor d below zero.
    if (area == 0 || m == 0.0)
        return;
    // Exchanging two vertices flips the sign, so an inside pixel has three positive edge values
    // for either winding. Positions and attributes must move together with X and Y.
    if (area < 0) {
        std::swap(p[1], p[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y;
    const double bx = p[2].x - p[0].x, by = p[2].y - p[0].y;
    const double d = ax * by - bx * ay;
    rage128_plane_t planes[R128_ATTRS];
    // Solves for the plane through the three attribute values. With vertices (0,0), (4,0), (0,4)
    // and values 0, 8, 4, d is 16, gx = 8 * 4 / 16 = 2 and gy = 4 * 4 / 16 = 1. The constant term
    // is the value extrapolated to the origin, so eval can take absolute coordinates.
    for (int a = 0; a < R128_ATTRS; a++) {
        const double d2 = p[1].attr[a] - p[0].attr[a], d3 = p[2].attr[a] - p[0].attr[a];
        const double gx = (d2 * by - d3 * ay) / d, gy = (d3 * ax - d2 * bx) / d;
        planes[a] = {p[0].attr[a] - gx * p[0].x - gy * p[0].y, gx, gy};
    }
    // The shift rounds down to a whole pixel, also for negative positions. Both ends of the box
    // are inclusive, and the scissor bounds the loops however far away a vertex lies.
    const int64_t top = std::max<int64_t>(std::min({Y[0], Y[1], Y[2]}) >> 4, st->sc_top);
    const int64_t bottom = std::min<int64_t>(std::max({Y[0], Y[1], Y[2]}) >> 4, st->sc_bottom);
    const int64_t left = std::max<int64_t>(std::min({X[0], X[1], X[2]}) >> 4, st->sc_left);
    const int64_t right = std::min<int64_t>(std::max({X[0], X[1], X[2]}) >> 4, st->sc_right);
    // A pixel centre exactly on an edge counts only if the edge runs upward or, when level, to the
    // right: the left and top edges of a clockwise triangle. A neighbour walks the shared edge in
    // the opposite direction and gets the opposite answer, so the pixel is drawn once, neither
    // twice nor left as a gap.
    const bool t12 = Y[1] < Y[0] || (Y[1] == Y[0] && X[1] > X[0]);
    const bool t23 = Y[2] < Y[1] || (Y[2] == Y[1] && X[2] > X[1]);
    const bool t31 = Y[0] < Y[2] || (Y[0] == Y[2] && X[0] > X[2]);
    auto inside = [](wide e, bool tie) { return e > 0 || (e == 0 && tie); };
    for (int64_t row = top; row <= bottom; row++) {
        // Pixel centres in sixteenths: row 3 is sampled at 56, which is 3.5 pixels.
        const int64_t py = 16 * row + 8;
        for (int64_t col = left; col <= right; col++) {
            const int64_t px = 16 * col + 8;
            // Each value is the cross product of an edge with the vector to the pixel centre. For
            // (0,0), (64,0), (0,64) in sixteenths, the centre (8,8) gives 512, 3072 and 512, which
            // add up to the area of 4096.
            const wide e12 = (wide)(X[0] - px) * (Y[1] - Y[0]) + (wide)(py - Y[0]) * (X[1] - X[0]);
            const wide e23 = (wide)(X[1] - px) * (Y[2] - Y[1]) + (wide)(py - Y[1]) * (X[2] - X[1]);
            const wide e31 = (wide)(Y[0] - Y[2]) * (X[2] - px) + (wide)(py - Y[2]) * (X[0] - X[2]);
            if (!inside(e12, t12) || !inside(e23, t23) || !inside(e31, t31))
                continue;
            rage128_pixel_attrs_t attrs;
            rage128_3d_plane_eval(st, planes, (double)col + 0.5, (double)row + 0.5, &attrs);
            rage128_3d_pixel(st, (int32_t)col, (int32_t)row, &attrs);
        }
    }
}

double eval(const rage128_plane_t &p, double x, double y)
{
    return p.c0 + p.gx * x + p.gy * y;
}

// Keeps a zero divisor from turning 0 / 0 into NaN. A NaN argument compares unequal to zero and
// passes through.
double nonzero(double q)
{
    return q == 0.0 ? 1e-30 : q;
}

}  // namespace

// A non-null flat supplies the diffuse and specular colours, while position, depth, fog and
// texture coordinates still come from v.
void rage128_3d_setup_vertex(const rage128_3d_state_t *st, const rage128_vertex_t *v,
                             const rage128_vertex_t *flat, rage128_setup_vertex_t *out)
{
    const double k = st->subpixel;
    const bool nearest = st->round_nearest;
    // The window offset is added before snapping, so the sum lands on the grid. With 16 steps per
    // pixel, 10.3 becomes 10.3125 when rounding and 10.25 when truncating.
    out->x = snap(((double)st->window_x + v->x) * k, nearest) / k;
    out->y = snap(((double)st->window_y + v->y) * k, nearest) / k;
    double *a = out->attr;
    const rage128_vertex_t *c = flat ? flat : v;
    a[R128_ATTR_Z] = v->z;
    a[R128_ATTR_DIFFUSE + 0] = c->diffuse_r;
    a[R128_ATTR_DIFFUSE + 1] = c->diffuse_g;
    a[R128_ATTR_DIFFUSE + 2] = c->diffuse_b;
    a[R128_ATTR_DIFFUSE + 3] = c->diffuse_a;
    a[R128_ATTR_SPECULAR + 0] = c->specular_r;
    a[R128_ATTR_SPECULAR + 1] = c->specular_g;
    a[R128_ATTR_SPECULAR + 2] = c->specular_b;
    a[R128_ATTR_FOG] = v->fog;
    // Shade mode 0 replaces the diffuse colour just stored, whatever its source, and leaves
    // specular alone. The constant is packed as ARGB: 0x80FF4020 gives alpha 128, red 255, green
    // 64, blue 32.
    if ((st->setup_cntl >> 5 & 3) == 0) {
        const uint32_t k_colour = st->const_colour;
        a[R128_ATTR_DIFFUSE + 0] = k_colour >> 16 & 0xFF;
        a[R128_ATTR_DIFFUSE + 1] = k_colour >> 8 & 0xFF;
        a[R128_ATTR_DIFFUSE + 2] = k_colour & 0xFF;
        a[R128_ATTR_DIFFUSE + 3] = k_colour >> 24;
    }
    // Stage 0's flag governs the coordinates of both stages.
    const bool direct = st->stage[0].st_direct;
    // s * w, t * w and w are linear across the screen where s and t are not; rage128_3d_plane_eval
    // divides by the third value again. For s = 0.5 and w = 0.25, 0.125 is stored and 0.5
    // recovered. With direct set, s and t are stored unmultiplied but still divided later. Without
    // perspective the divisor is 1.
    auto coords = [&](int base, bool perspective, double s, double t, double w) {
        if (perspective) {
            a[base] = direct ? s : s * w;
            a[base + 1] = direct ? t : t * w;
            a[base + 2] = w;
        } else {
            a[base] = s;
            a[base + 1] = t;
            a[base + 2] = 1.0;
        }
    };
    coords(R128_ATTR_S0, st->stage[0].perspective, v->s0, v->t0, v->rhw);
    // Stage 1 can borrow the first coordinate set, and its w is chosen by a separate flag, so
    // either can come from the first set without the other.
    coords(R128_ATTR_S1, st->stage[1].perspective, st->stage1_set ? v->s1 : v->s0,
           st->stage1_set ? v->t1 : v->t0, st->stage1_w2 ? v->rhw2 : v->rhw);
}

void rage128_3d_triangle(const rage128_3d_state_t *st, const rage128_vertex_t *a,
                         const rage128_vertex_t *b, const rage128_vertex_t *c)
{
    // Counted before the face mode is known, so culled triangles count as well.
    st->card->prims3d++;
    const uint32_t setup = st->setup_cntl;
    // In shade mode 1 bit 14 picks the last vertex, otherwise the first, as the colour source for
    // all three. A null pointer leaves each vertex its own colours.
    const rage128_vertex_t *flat = (setup >> 5 & 3) == 1 ? ((setup & (1u << 14)) ? c : a) : nullptr;
    rage128_setup_vertex_t p[3];
    rage128_3d_setup_vertex(st, a, flat, &p[0]);
    rage128_3d_setup_vertex(st, b, flat, &p[1]);
    rage128_3d_setup_vertex(st, c, flat, &p[2]);
    // The sign gives the facing, and bit 0 of the setup register selects which sign is the front.
    // A zero or NaN area is not front and takes the back-face mode.
    const double m = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    const bool front = (setup & 1) ? m < 0.0 : m > 0.0;
    switch (front ? setup >> 3 & 3 : setup >> 1 & 3) {
    case 1:
        for (int k = 0; k < 3; k++)
            point_at(st, p[k]);
        break;
    case 2:
        // Each line leaves out its end point, which is where the next one starts, so the corners
        // are not drawn twice.
        rage128_3d_line(st, &p[0], &p[1]);
        rage128_3d_line(st, &p[1], &p[2]);
        rage128_3d_line(st, &p[2], &p[0]);
        break;
    case 3:
        // A backend lost in the middle of the draw leaves the rest to software.
        if (!st->gpu_draw || !rage128_gpu_triangle(st->card->gpu, st, &p[0], &p[1], &p[2]))
            fill(st, p, m);
        break;
    default:
        break;
    }
}

void rage128_3d_line(const rage128_3d_state_t *st, const rage128_setup_vertex_t *p,
                     const rage128_setup_vertex_t *q)
{
    const double dx = q->x - p->x, dy = q->y - p->y;
    double longer = 0.0;
    // A NaN delta is skipped rather than compared, so the other axis can still set the step count.
    for (double v : {std::fabs(dx), std::fabs(dy)})
        if (!std::isnan(v))
            longer = std::max(longer, v);
    const double rounded = std::floor(longer + 0.5);
    // Lines shorter than half a pixel on both axes draw nothing. The upper limit keeps the
    // conversion to int32_t defined and rejects infinite lengths.
    if (!(rounded >= 1.0) || rounded > INT32_MAX)
        return;
    const int32_t n = (int32_t)rounded;
    // Steps whose pixel lies outside the scissor are dropped by the pixel
    // pipeline before anything else; a long line visits only the steps
    // that can land inside it (both coordinates move monotonically).
    double first = 0.0, last = (double)n - 1.0;
    const double span[2][3] = {{p->x, dx, (double)st->sc_left}, {p->y, dy, (double)st->sc_top}};
    const double stop[2] = {(double)st->sc_right, (double)st->sc_bottom};
    for (int axis = 0; axis < 2; axis++) {
        const double from = span[axis][0], d = span[axis][1];
        // Pixels are chosen with floor(x + 0.5), so a scissor column covers half a pixel on either
        // side of its number.
        const double lo = span[axis][2] - 0.5, hi = stop[axis] + 0.5;
        // Without movement on this axis there is no step to solve for: the line is either rejected
        // whole or left to the other axis.
        if (d == 0.0) {
            if (from < lo - 1.0 || from > hi + 1.0)
                return;
            continue;
        }
        // The steps at which the line crosses the two limits. For a line from 0 over 100 pixels
        // and a scissor of 40 to 50, these are 39.5 and 50.5, and the slack of two widens the
        // range to 37 through 53. A negative d crosses them in reverse order, hence the swap.
        double a = (lo - from) / d * n, b = (hi - from) / d * n;
        if (a > b)
            std::swap(a, b);
        first = std::max(first, std::floor(a) - 2.0);
        last = std::min(last, std::ceil(b) + 2.0);
    }
    if (!(first <= last))
        return;
    // first never drops below 0 and last never exceeds n - 1, so both fit int32_t. The end point
    // at step n is not drawn.
    for (int32_t k = (int32_t)first; k <= (int32_t)last; k++) {
        // Derived from k, not accumulated, so skipping the clipped steps does not shift the
        // remaining positions.
        const double t = (double)k / n;
        const double x = p->x + dx * t, y = p->y + dy * t;
        rage128_plane_t planes[R128_ATTRS];
        for (int a = 0; a < R128_ATTRS; a++)
            planes[a] = {p->attr[a] + (q->attr[a] - p->attr[a]) * t, 0.0, 0.0};
        rage128_pixel_attrs_t attrs;
        rage128_3d_plane_eval(st, planes, x, y, &attrs);
        // Flat planes carry no gradient to derive a level from. Both stages get -64, whatever the
        // bias, which rage128_tex_lookup treats as magnification of the largest level.
        attrs.lod[0] = attrs.lod[1] = -64.0;
        const double px = std::floor(x + 0.5), py = std::floor(y + 0.5);
        if (px >= INT32_MIN && px <= INT32_MAX && py >= INT32_MIN && py <= INT32_MAX)
            rage128_3d_pixel(st, (int32_t)px, (int32_t)py, &attrs);
    }
}

void rage128_3d_point(const rage128_3d_state_t *st, const rage128_vertex_t *vertex)
{
    rage128_setup_vertex_t v;
    rage128_3d_setup_vertex(st, vertex, nullptr, &v);
    point_at(st, v);
}

void rage128_3d_plane_eval(const rage128_3d_state_t *st, const rage128_plane_t *pl, double x,
                           double y, rage128_pixel_attrs_t *out)
{
    *out = {};
    if (st->depth_needed)
        out->z = eval(pl[R128_ATTR_Z], x, y);
    for (int c = 0; c < 4; c++)
        out->diffuse[c] = eval(pl[R128_ATTR_DIFFUSE + c], x, y);
    if (st->specular_needed)
        for (int c = 0; c < 3; c++)
            out->specular[c] = eval(pl[R128_ATTR_SPECULAR + c], x, y);
    if (st->vertex_fog_needed)
        out->fog = eval(pl[R128_ATTR_FOG], x, y);
    // A signed byte in steps of 1/128, covering -1 to just under 1: 0x40 is 0.5. It is subtracted
    // from the level of detail below.
    const double bias = (double)(int8_t)(st->pixel_cntl >> 24) / 128.0;
    for (int i = 0; i < 2; i++) {
        const rage128_tex_stage_t &stage = st->stage[i];
        if (!stage.enabled)
            continue;
        const rage128_plane_t *ps = pl + (i ? R128_ATTR_S1 : R128_ATTR_S0);
        const double s = eval(ps[0], x, y), t = eval(ps[1], x, y);
        const double q = nonzero(eval(ps[2], x, y));
        (i ? out->s1 : out->s0) = s / q;
        (i ? out->t1 : out->t0) = t / q;
        if (!st->lod_needed[i])
            continue;
        // The divisor one pixel to the right and one pixel down, so the texture step is measured
        // after the perspective division.
        const double qx = nonzero(q + ps[2].gx), qy = nonzero(q + ps[2].gy);
        const double w = std::ldexp(1.0, (int)stage.width_log2);
        const double h = std::ldexp(1.0, (int)stage.height_log2);
        // Texels crossed per pixel in each direction. With q constant at 1, an s gradient of 1/64
        // on a texture 256 wide gives 4 texels, so a level of detail of 2 before the bias.
        const double d[4] = {std::fabs(((s + ps[0].gx) / qx - s / q) * w),
                             std::fabs(((t + ps[1].gx) / qx - t / q) * h),
                             std::fabs(((s + ps[0].gy) / qy - s / q) * w),
                             std::fabs(((t + ps[1].gy) / qy - t / q) * h)};
        double rho = 0.0;
        for (double v : d)
            if (!std::isnan(v))
                rho = std::max(rho, v);
        // The largest step decides. With no step at all -64 stands in for the infinite logarithm
        // of zero.
        out->lod[i] = (rho > 0.0 ? std::log2(rho) : -64.0) - bias;
    }
}
