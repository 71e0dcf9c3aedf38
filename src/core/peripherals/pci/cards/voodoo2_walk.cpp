// The shortcut walker: the span walker for triangles (edge functions stepped
// by additions, parameters stepped along each run) and every other command
// kind the card hands over.
#include <algorithm>
#include <cstdint>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

#include "core/peripherals/pci/cards/voodoo2_walk_common.h"

namespace {

using namespace voodoo2_walk;

// Vertices carry four fraction bits. Each row sets its edge functions up afresh at xmin and then
// only adds, while colour, depth and texture parameters are evaluated in full once, at the first
// covered pixel. Edges and gradients work on the unflipped y; only the pixel handed to the backend
// uses the flipped row.
void walk_triangle(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                   const voodoo2_triangle_t *tri)
{
    // Turns the edge functions so that the inside is positive for either winding.
    const int64_t m = tri->sign ? -1 : 1;
    int32_t xmin, xmax, ymin, ymax;
    if (!triangle_bounds(st, tri, &xmin, &xmax, &ymin, &ymax))
        return;
    // Selects saturation over wrapping in the conversions below. A colour of 257.0 (0x101000)
    // becomes 255 when clamped and 1 when not; unclamped, 256 still gives 255 and -1 gives 0.
    const bool clamp = st->fbzColorPath & (1u << 28);
    const bool texturing = st->textures_enabled && st->uses_texture;
    // Gradients are measured from the whole pixel holding vertex A, with its fraction dropped: xa
    // = 88 (5.5 pixels) gives ax = 5, so column 7 has dx = 2.
    const int32_t ax = tri->xa >> 4, ay = tri->ya >> 4;

    for (int32_t y = ymin; y < ymax; y++) {
        // One pixel to the right changes an edge by 16 * dy in size; with m = -1 and dy = 64 the
        // step is 1024.
        Edge e0 = make_edge(m, tri->xa, tri->ya, tri->xb, tri->yb, xmin, y);
        Edge e1 = make_edge(m, tri->xb, tri->yb, tri->xc, tri->yc, xmin, y);
        Edge e2 = make_edge(m, tri->xc, tri->yc, tri->xa, tri->ya, xmin, y);
        int64_t v0 = e0.value, v1 = e1.value, v2 = e2.value;
        bool in_run = false;
        int64_t r = 0, g = 0, b = 0, a = 0, z = 0, w = 0;
        // Copied whole because the stepping below takes its gradients from it; s, t and w are
        // replaced when the run starts.
        voodoo2_tmu_iter_t it[2] = {tri->tmu[0], tri->tmu[1]};
        const int32_t drawn = flip_row(st, y);
        for (int32_t x = xmin; x < xmax;
             x++, v0 = wadd(v0, e0.step), v1 = wadd(v1, e1.step), v2 = wadd(v2, e2.step)) {
            // A value of exactly zero counts only on an inclusive edge, so a pixel centred on an
            // edge shared by two triangles is not drawn by both.
            if (!(edge_inside(e0, v0) && edge_inside(e1, v1) && edge_inside(e2, v2))) {
                // A triangle is convex, so its pixels on a row are contiguous and nothing more can
                // follow once the run has ended.
                if (in_run)
                    break;
                continue;
            }
            if (!in_run) {
                int64_t dx = (int64_t)x - ax, dy = (int64_t)y - ay;
                r = at(tri->r, dx, tri->dr_dx, dy, tri->dr_dy);
                g = at(tri->g, dx, tri->dg_dx, dy, tri->dg_dy);
                b = at(tri->b, dx, tri->db_dx, dy, tri->db_dy);
                a = at(tri->a, dx, tri->da_dx, dy, tri->da_dy);
                z = at(tri->z, dx, tri->dz_dx, dy, tri->dz_dy);
                w = at(tri->w, dx, tri->dw_dx, dy, tri->dw_dy);
                for (int i = 0; i < 2; i++) {
                    const voodoo2_tmu_iter_t &s = tri->tmu[i];
                    it[i].s = at(s.s, dx, s.ds_dx, dy, s.ds_dy);
                    it[i].t = at(s.t, dx, s.dt_dx, dy, s.dt_dy);
                    it[i].w = at(s.w, dx, s.dw_dx, dy, s.dw_dy);
                }
                in_run = true;
            } else {
                r = wadd(r, tri->dr_dx);
                g = wadd(g, tri->dg_dx);
                b = wadd(b, tri->db_dx);
                a = wadd(a, tri->da_dx);
                z = wadd(z, tri->dz_dx);
                w = wadd(w, tri->dw_dx);
                for (int i = 0; i < 2; i++) {
                    it[i].s = wadd(it[i].s, it[i].ds_dx);
                    it[i].t = wadd(it[i].t, it[i].dt_dx);
                    it[i].w = wadd(it[i].w, it[i].dw_dx);
                }
            }
            // Declared without an initialiser, unlike the one in fb_pixel, so a field added to
            // voodoo2_pixel_t must be assigned here too.
            voodoo2_pixel_t px;
            px.x = x;
            px.y = drawn;
            px.r = colour_of(r, clamp);
            px.g = colour_of(g, clamp);
            px.b = colour_of(b, clamp);
            px.a = colour_of(a, clamp);
            px.depth = depth_of(z, clamp);
            px.z = z;
            px.w = w;
            px.fog = fog_of(w, clamp);
            px.texel = texturing ? voodoo2_texel_fetch(st, target, it, st->tmu1_not_needed) : 0;
            px.textures_enabled = st->textures_enabled;
            voodoo2_pixel_backend(st, target, &px);
        }
    }
}

// lfbMode bit 8 sends the pixel through the same backend as triangles, after a row flip and a clip
// test. Otherwise colour and depth are stored directly, with neither flip nor clip, and either or
// both may be written.
void fb_pixel(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
              const voodoo2_fb_pixel_t *p)
{
    if (st->lfbMode & (1u << 8)) {
        int32_t y = flip_row(st, p->y);
        if (p->x < st->clip_left || p->x >= st->clip_right || y < st->clip_low_y ||
            y >= st->clip_high_y)
            return;
        voodoo2_pixel_t px{};
        px.x = p->x;
        px.y = y;
        px.r = (int32_t)(p->r & 0xFF);
        px.g = (int32_t)(p->g & 0xFF);
        px.b = (int32_t)(p->b & 0xFF);
        px.a = (int32_t)(p->a & 0xFF);
        px.depth = p->depth_given ? p->depth & 0xFFFF : st->zaColor & 0xFFFF;
        px.z = (int64_t)px.depth << 12;
        // W comes from zaColor when lfbMode bit 14 is set, otherwise from the depth. The shift
        // puts the 16-bit value where the fog conversion expects it: 0x8000 becomes 0x20000000,
        // and >> 22 yields fog 0x80, its top byte.
        px.w = (int64_t)((st->lfbMode & (1u << 14)) ? st->zaColor & 0xFFFF : px.depth) << 14;
        px.fog = (uint8_t)(px.w >> 22);
        px.texel = 0;
        px.textures_enabled = 0;
        voodoo2_pixel_backend(st, target, &px);
        return;
    }
    if (p->write_colour)
        voodoo2_fb_write16(
            target->fb,
            voodoo2_fb_address(st->buffer_offset[p->buffer & 3], st->row_pitch, p->x, p->y),
            voodoo2_pixel_565(st->fbzMode, p->x, p->y, p->r & 0xFF, p->g & 0xFF, p->b & 0xFF));
    if (p->write_depth)
        voodoo2_fb_write16(target->fb,
                           voodoo2_fb_address(st->buffer_offset[3], st->row_pitch, p->x, p->y),
                           p->depth & 0xFFFF);
}

// Works on byte addresses with rows 4096 bytes apart, independent of the row pitch, and does no
// clipping. Each unit is 8 bytes, or four 16-bit stores: page 2, offset 0, x 3 starts at 8192 + 24
// = 8216.
void fill_2d(voodoo2_raster_target_t *target, const voodoo2_fill2d_t *f)
{
    uint32_t row = f->page * 4096 + f->offset + f->x * 8;
    for (uint32_t r = 0; r < f->rows; r++, row += 4096)
        for (uint32_t i = 0; i < f->units * 4; i++)
            voodoo2_fb_write16(target->fb, row + 2 * i, f->value & 0xFFFF);
}

}  // namespace

// fbzMode bit 9 enables the colour fill and bit 10 the depth fill; with neither there is nothing
// to do. The rectangle excludes its right and high bounds, and rows are flipped as for triangles.
void voodoo2_fast_fill(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                       bool report)
{
    const uint32_t fbz = st->fbzMode;
    if (!(fbz & (3u << 9)))
        return;
    const uint32_t buffer = voodoo2_draw_buffer(fbz);
    const uint32_t draw = st->buffer_offset[buffer];
    const uint32_t c1 = st->color1;
    for (int32_t y = st->fill_low_y; y < st->fill_high_y; y++) {
        int32_t drawn = flip_row(st, y);
        for (int32_t x = st->fill_left; x < st->fill_right; x++) {
            if (fbz & (1u << 9)) {
                uint16_t v =
                    voodoo2_pixel_565(fbz, x, drawn, c1 >> 16 & 0xFF, c1 >> 8 & 0xFF, c1 & 0xFF);
                // Reported ahead of the store, while the framebuffer still holds the old value.
                if (report)
                    voodoo2_watch_hit(st, target, buffer, x, drawn, v);
                voodoo2_fb_write16(target->fb, voodoo2_fb_address(draw, st->row_pitch, x, drawn),
                                   v);
            }
            if (fbz & (1u << 10)) {
                // Buffer 3 is the depth buffer, matching the buffer_offset slot written next.
                if (report)
                    voodoo2_watch_hit(st, target, 3, x, drawn, st->zaColor & 0xFFFF);
                voodoo2_fb_write16(
                    target->fb, voodoo2_fb_address(st->buffer_offset[3], st->row_pitch, x, drawn),
                    st->zaColor & 0xFFFF);
            }
        }
    }
}

// Palette, NCC and stipple commands change state in target that outlasts the call, so commands
// have to be run in the order they were issued.
void voodoo2_raster_walk(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                         const voodoo2_raster_cmd_t *cmd)
{
    switch (cmd->kind) {
    case VOODOO2_CMD_TRIANGLE:
        walk_triangle(st, target, &cmd->tri);
        break;
    case VOODOO2_CMD_FASTFILL:
        voodoo2_fast_fill(st, target, false);
        break;
    case VOODOO2_CMD_FB_PIXEL:
        fb_pixel(st, target, &cmd->fb_pixel);
        break;
    case VOODOO2_CMD_FB_RAW:
        // A raw store of one 16-bit value, with no flip, clip or pixel pipeline.
        voodoo2_fb_write16(target->fb,
                           voodoo2_fb_address(st->buffer_offset[cmd->fb_raw.buffer & 3],
                                              st->row_pitch, cmd->fb_raw.x, cmd->fb_raw.y),
                           cmd->fb_raw.value & 0xFFFF);
        break;
    case VOODOO2_CMD_TEXWRITE: {
        // The count is capped so that a large one cannot read past VOODOO2_TEXWRITE_MAX words;
        // each word advances the address by 4.
        uint32_t n = std::min<uint32_t>(cmd->texwrite.count, VOODOO2_TEXWRITE_MAX);
        for (uint32_t i = 0; i < n; i++)
            voodoo2_texture_write(st, target, cmd->texwrite.address + 4 * i, cmd->texwrite.data[i]);
        break;
    }
    case VOODOO2_CMD_PALETTE:
        target->palette[cmd->palette.tmu & 1][cmd->palette.index & 0xFF] = cmd->palette.value;
        // Counts table changes per TMU, shared by palette and NCC writes, and must move whenever
        // either table does.
        target->generation[cmd->palette.tmu & 1]++;
        break;
    case VOODOO2_CMD_NCC:
        // Twelve words is not a power of two, hence the remainder instead of a mask: word 13 lands
        // on 1.
        target->ncc[cmd->ncc.tmu & 1][cmd->ncc.table & 1][cmd->ncc.word % 12] = cmd->ncc.value;
        target->generation[cmd->ncc.tmu & 1]++;
        break;
    case VOODOO2_CMD_FILL2D:
        fill_2d(target, &cmd->fill2d);
        break;
    case VOODOO2_CMD_RESET_COUNTERS:
        // Taken by reference; a copy would leave the counters untouched.
        for (uint32_t &c : target->counters)
            c = 0;
        break;
    case VOODOO2_CMD_STIPPLE:
        target->stipple = cmd->value;
        break;
    default:
        break;  // the host-GPU backend's own kinds
    }
}
