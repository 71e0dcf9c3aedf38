// The reference walker behind the cross-check and the pixel watch: the same
// commands as the shortcut walker, with every edge decision and iterated
// value evaluated afresh at each pixel. With the cross-check flag the
// shortcut computations run beside it and any disagreement is a defect of
// the walker; watched pixels have their stores, texels and pipeline values
// logged.
#include <algorithm>
#include <cstdlib>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2_raster.h"
#include "core/peripherals/pci/cards/voodoo2_walk_common.h"

using namespace voodoo2_walk;

namespace {

// Draws raster commands the slow way and checks or logs the result. For a triangle, the row loop
// finds coverage with inside_at, derives every iterated value with evaluate, fills a
// voodoo2_pixel_t and hands it to voodoo2_pixel_backend. When target->xcheck is set, edge values
// and iterators stepped one pixel at a time run alongside, and the first mismatch is logged and
// aborts. The flag target->watched is shared state: it is set just before the work on one pixel
// and cleared straight after, so it must not leak to the next. Framebuffer pixel and raw commands
// report their watch hits here but are drawn by voodoo2_raster_walk.
log_category_t *xcheck_log()
{
    static log_category_t *cat = log_category_get("voodoo2");
    return cat;
}

// A disagreement between two exact computations: the walker is wrong, and
// drawing on would hide it.
[[noreturn]] void xcheck_failed(const char *name, uint64_t shortcut, uint64_t reference)
{
    voodoo2_xcheck_note(name, shortcut, reference);
    std::abort();
}

bool watched_at(const voodoo2_raster_target_t *t, int32_t x, int32_t y)
{
    // Both limits are tested so that a watch_count larger than the array cannot lead to a read
    // past its end.
    for (int32_t i = 0; i < t->watch_count && i < VOODOO2_WATCH_MAX; i++)
        if (t->watch[i].x == x && t->watch[i].y == y)
            return true;
    return false;
}

// The values carried along a row. Equality compares the texture s, t and w but not their
// gradients, which evaluate copies from the triangle and step leaves unchanged.
struct Iterated {
    int64_t r, g, b, a, z, w;
    voodoo2_tmu_iter_t tmu[2];
    bool operator==(const Iterated &o) const
    {
        bool same = r == o.r && g == o.g && b == o.b && a == o.a && z == o.z && w == o.w;
        for (int i = 0; i < 2; i++)
            same =
                same && tmu[i].s == o.tmu[i].s && tmu[i].t == o.tmu[i].t && tmu[i].w == o.tmu[i].w;
        return same;
    }
};

// Computes the values at one pixel directly from the triangle's start values. dx and dy are
// whole-pixel distances from vertex A and may be negative, as A need not be the leftmost or
// topmost vertex. No earlier pixel's result is used, so an error cannot build up along a row.
Iterated evaluate(const voodoo2_triangle_t *tri, int64_t dx, int64_t dy)
{
    Iterated v;
    v.r = at(tri->r, dx, tri->dr_dx, dy, tri->dr_dy);
    v.g = at(tri->g, dx, tri->dg_dx, dy, tri->dg_dy);
    v.b = at(tri->b, dx, tri->db_dx, dy, tri->db_dy);
    v.a = at(tri->a, dx, tri->da_dx, dy, tri->da_dy);
    v.z = at(tri->z, dx, tri->dz_dx, dy, tri->dz_dy);
    v.w = at(tri->w, dx, tri->dw_dx, dy, tri->dw_dy);
    for (int i = 0; i < 2; i++) {
        const voodoo2_tmu_iter_t &s = tri->tmu[i];
        // The whole iterator is copied first so that the gradients come along; step later reads
        // them from the copy, not from the triangle.
        v.tmu[i] = s;
        v.tmu[i].s = at(s.s, dx, s.ds_dx, dy, s.ds_dy);
        v.tmu[i].t = at(s.t, dx, s.dt_dx, dy, s.dt_dy);
        v.tmu[i].w = at(s.w, dx, s.dw_dx, dy, s.dw_dy);
    }
    return v;
}

// Moves the values one pixel to the right by adding each x gradient once. The y gradients are not
// needed, because walk_triangle_ref starts a new run on every row.
void step(Iterated &v, const voodoo2_triangle_t *tri)
{
    v.r = wadd(v.r, tri->dr_dx);
    v.g = wadd(v.g, tri->dg_dx);
    v.b = wadd(v.b, tri->db_dx);
    v.a = wadd(v.a, tri->da_dx);
    v.z = wadd(v.z, tri->dz_dx);
    v.w = wadd(v.w, tri->dw_dx);
    for (int i = 0; i < 2; i++) {
        v.tmu[i].s = wadd(v.tmu[i].s, v.tmu[i].ds_dx);
        v.tmu[i].t = wadd(v.tmu[i].t, v.tmu[i].dt_dx);
        v.tmu[i].w = wadd(v.tmu[i].w, v.tmu[i].dw_dx);
    }
}

// Builds each edge anew with its origin at (x, y) and takes only the value from it; the rule for
// judging that value comes from the row's edge e[k]. The index (k + 1) % 3 closes the outline: for
// k = 2 it gives 0, so the last edge runs from C back to A, matching the order of e.
bool inside_at(const Edge e[3], const int64_t m, const voodoo2_triangle_t *tri, int32_t x,
               int32_t y)
{
    const int32_t vx[3] = {tri->xa, tri->xb, tri->xc}, vy[3] = {tri->ya, tri->yb, tri->yc};
    bool inside = true;
    for (int k = 0; k < 3; k++) {
        Edge fresh = make_edge(m, vx[k], vy[k], vx[(k + 1) % 3], vy[(k + 1) % 3], x, y);
        inside = inside && edge_inside(e[k], fresh.value);
    }
    return inside;
}

void walk_triangle_ref(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                       const voodoo2_triangle_t *tri)
{
    // The same factor must go into the row's edges and into the fresh ones of inside_at, or the
    // two tests would disagree.
    const int64_t m = tri->sign ? -1 : 1;
    int32_t xmin, xmax, ymin, ymax;
    if (!triangle_bounds(st, tri, &xmin, &xmax, &ymin, &ymax))
        return;
    const bool clamp = st->fbzColorPath & (1u << 28);
    const bool xcheck = target->xcheck;
    // The vertex coordinates have four fraction bits, and the shift leaves the whole pixel from
    // which evaluate measures: xa = 296 (18.5) gives ax = 18, so the pixel at x = 20 has dx = 2.
    const int32_t ax = tri->xa >> 4, ay = tri->ya >> 4;
    for (int32_t y = ymin; y < ymax; y++) {
        Edge e[3] = {make_edge(m, tri->xa, tri->ya, tri->xb, tri->yb, xmin, y),
                     make_edge(m, tri->xb, tri->yb, tri->xc, tri->yc, xmin, y),
                     make_edge(m, tri->xc, tri->yc, tri->xa, tri->ya, xmin, y)};
        int64_t stepped[3] = {e[0].value, e[1].value, e[2].value};
        bool in_run = false;
        Iterated run{};
        // Only the output row is flipped. Edges and iterators keep using y, while the watch list
        // and the pixel's own y use the flipped row.
        const int32_t drawn = flip_row(st, y);
        for (int32_t x = xmin; x < xmax; x++) {
            const bool inside = inside_at(e, m, tri, x, y);
            if (xcheck) {
                bool quick = edge_inside(e[0], stepped[0]) && edge_inside(e[1], stepped[1]) &&
                             edge_inside(e[2], stepped[2]);
                if (quick != inside)
                    xcheck_failed("edge test", quick, inside);
                // Stepped after the comparison and before the jump for outside pixels, so the
                // values keep pace with x over pixels that are not drawn too.
                for (int k = 0; k < 3; k++)
                    stepped[k] = wadd(stepped[k], e[k].step);
            }
            if (!inside) {
                // A triangle covers one unbroken run of pixels in a row, so the first outside
                // pixel after an inside one ends the row.
                if (in_run)
                    break;
                continue;
            }
            const Iterated v = evaluate(tri, (int64_t)x - ax, (int64_t)y - ay);
            if (xcheck) {
                // The first pixel of a run seeds the stepped copy; each later one is compared
                // after a single step. This relies on the run having no gaps.
                if (in_run) {
                    step(run, tri);
                    // The red values stand in the message whichever iterator differs.
                    if (!(run == v))
                        xcheck_failed("iterators", (uint64_t)run.r, (uint64_t)v.r);
                } else {
                    run = v;
                }
            }
            in_run = true;
            target->watched = watched_at(target, x, drawn);
            // A watched or cross-checked pixel has its texel fetched even if the colour path does
            // not use it, to get the log lines and the check below. The texel is then set back to
            // 0, so the drawn pixel is the same with and without watching.
            const bool texturing =
                st->textures_enabled && (st->uses_texture || target->watched || xcheck);
            voodoo2_pixel_t px;
            px.x = x;
            px.y = drawn;
            px.r = colour_of(v.r, clamp);
            px.g = colour_of(v.g, clamp);
            px.b = colour_of(v.b, clamp);
            px.a = colour_of(v.a, clamp);
            px.depth = depth_of(v.z, clamp);
            px.z = v.z;
            px.w = v.w;
            px.fog = fog_of(v.w, clamp);
            px.texel = 0;
            if (texturing) {
                px.texel = voodoo2_texel_fetch_ref(st, target, v.tmu, false);
                // The state claims that TMU1 has no influence, so fetching with it skipped must
                // give the same texel as the full chain.
                if (xcheck && st->tmu1_not_needed) {
                    uint32_t skipped = voodoo2_texel_fetch_ref(st, target, v.tmu, true);
                    if (skipped != px.texel)
                        xcheck_failed("texture chain (TMU1 skip)", skipped, px.texel);
                }
                if (!st->uses_texture)
                    px.texel = 0;
            }
            px.textures_enabled = st->textures_enabled;
            voodoo2_pixel_backend(st, target, &px);
            target->watched = 0;
        }
    }
}

}  // namespace

void voodoo2_raster_walk_ref(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                             const voodoo2_raster_cmd_t *cmd)
{
    switch (cmd->kind) {
    case VOODOO2_CMD_TRIANGLE:
        walk_triangle_ref(st, target, &cmd->tri);
        break;
    case VOODOO2_CMD_FASTFILL:
        voodoo2_fast_fill(st, target, true);
        break;
    case VOODOO2_CMD_FB_PIXEL: {
        const voodoo2_fb_pixel_t &p = cmd->fb_pixel;
        // Bit 8 sends the pixel through the pipeline, where the watched flag does the logging.
        // Without it the write is reported here directly, before it is drawn.
        if (st->lfbMode & (1u << 8)) {
            // Through the pipeline: voodoo2_pixel_backend_ref's flag holds.
            target->watched = watched_at(target, p.x, flip_row(st, p.y));
            voodoo2_raster_walk(st, target, cmd);
            target->watched = 0;
            break;
        }
        if (p.write_colour)
            voodoo2_watch_hit(
                st, target, p.buffer & 3, p.x, p.y,
                voodoo2_pixel_565(st->fbzMode, p.x, p.y, p.r & 0xFF, p.g & 0xFF, p.b & 0xFF));
        if (p.write_depth)
            voodoo2_watch_hit(st, target, 3, p.x, p.y, p.depth);
        voodoo2_raster_walk(st, target, cmd);
        break;
    }
    case VOODOO2_CMD_FB_RAW:
        voodoo2_watch_hit(st, target, cmd->fb_raw.buffer & 3, cmd->fb_raw.x, cmd->fb_raw.y,
                          cmd->fb_raw.value);
        voodoo2_raster_walk(st, target, cmd);
        break;
    default:
        voodoo2_raster_walk(st, target, cmd);
        break;
    }
}

// Wraps the ordinary backend for a single pixel. px->y is compared as it stands, so it must
// already be the row in the coordinates the watches use.
void voodoo2_pixel_backend_ref(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                               const voodoo2_pixel_t *px)
{
    target->watched = watched_at(target, px->x, px->y);
    voodoo2_pixel_backend(st, target, px);
    target->watched = 0;
}

void voodoo2_watch_hit(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                       uint32_t buffer, int32_t x, int32_t y, uint32_t value)
{
    // Only buffers 0 and 1 are reported; a depth write arrives as buffer 3 and is neither counted
    // nor logged.
    if (buffer > 1)
        return;
    // The loop runs on after a match, so two watches on the same point each count the hit and log
    // their own line.
    for (int32_t i = 0; i < target->watch_count && i < VOODOO2_WATCH_MAX; i++) {
        voodoo2_watch_t &w = target->watch[i];
        if (w.x != x || w.y != y)
            continue;
        w.hits++;
        log_printf(xcheck_log(), 1,
                   "watch #%d (%d,%d) buf %u px %04X fbzcp=%08X fbz=%08X alpha=%08X t0mode=%08X "
                   "t0base=%08X",
                   w.id, x, y, buffer, value & 0xFFFF, st->fbzColorPath, st->fbzMode, st->alphaMode,
                   st->tmu[0].textureMode, st->tmu[0].texBaseAddr);
    }
}

void voodoo2_watch_pipe(const voodoo2_raster_state_t *st, const voodoo2_pixel_t *px,
                        const int32_t cc[3], const int32_t post[3])
{
    // The casts print the bits as unsigned: a negative component such as -1 appears as 4294967295.
    log_printf(xcheck_log(), 1,
               "watch pipe tex=%08X iter=(%u,%u,%u,%u) cc=(%u,%u,%u) fogmode=%08X fogcolor=%08X "
               "post=(%u,%u,%u)",
               px->texel, (unsigned)px->r, (unsigned)px->g, (unsigned)px->b, (unsigned)px->a,
               (unsigned)cc[0], (unsigned)cc[1], (unsigned)cc[2], st->fogMode, st->fogColor,
               (unsigned)post[0], (unsigned)post[1], (unsigned)post[2]);
}

void voodoo2_watch_texel(int tmu, int lod, int32_t s, int32_t t, uint32_t address, uint32_t base,
                         uint32_t raw, uint32_t argb)
{
    log_printf(xcheck_log(), 1,
               "watch texel tmu%d lod%d (s,t)=(%d,%d) addr %06X lodbase %06X raw %04X argb %08X",
               tmu, lod, s, t, address, base, raw, argb);
}

// Only logs, at level 0 where the watch lines use level 1, and returns to the caller; stopping is
// left to xcheck_failed.
void voodoo2_xcheck_note(const char *name, uint64_t shortcut, uint64_t reference)
{
    log_printf(xcheck_log(), 0, "xcheck: %s differs — shortcut %llX, reference %llX", name,
               (unsigned long long)shortcut, (unsigned long long)reference);
}
