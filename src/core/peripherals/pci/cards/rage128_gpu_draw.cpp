// The Rage 128 backend's 3D draw path: whether the GPU worker takes a draw
// of the 3D engine, the surfaces, textures and pipeline state it needs, the
// triangles it draws grown into draw batches, and the rows it then owns.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

namespace {

// rage128_gpu_begin_prims fills g->draw, and rage128_gpu_triangle and rage128_gpu_end_prims work
// from it, so the three run in that order. A 0 from the first declines the primitives; a 1 accepts
// them, even when an empty scissor leaves nothing to draw. The classification and the packed state
// block are reused while the 3D state's snapshot stays the same, and successive draws with equal
// key and state share one open batch. Each vertex widens a row range, which the last call clips to
// the scissor before it hands the rows to the GPU.
constexpr uint32_t VERTEX_BYTES = 80;

// The colour buffer is laid out as the display shows it.
bool like_display(const rage128_t *c, const rage128_3d_state_t *st)
{
    uint32_t datatype = 0, bits[3];
    return rage128_gpu_display_datatype(c->display.format, &datatype, bits) &&
           st->colour_format == datatype && st->colour_pitch == c->display.stride;
}

// A null pixel pointer counts as not showing VRAM, as does a blanked display or one whose pixels
// lie outside the card's own memory.
bool shows_vram(const rage128_t *c)
{
    const uint8_t *p = c->display.pixels;
    return !c->blanked && p && p >= c->vram && p < c->vram + c->vram_size;
}

// Classifies through the backend, reusing the last outcome for the same
// state; a refusal is counted every time.
bool classify(rage128_gpu_t *g, const rage128_3d_state_t *st, uint32_t type, uint32_t *mode)
{
    r128gpu_draw_t &d = g->draw;
    // rage128_gpu_classify uses the type only to test for this range, so one flag can stand for it
    // in the cached outcome: types 4 and 6 share a result, 3 and 4 do not.
    const bool tri = type >= 4 && type <= 7;
    if (d.class_valid && d.class_snapshot == st->snapshot && d.class_tri == tri) {
        if (!d.class_ok)
            g->fallback[d.class_reason]++;
        *mode = d.class_mode;
        return d.class_ok;
    }
    r128gpu_draw_regs_t r{};
    r.prim_type = type;
    r.setup_cntl = st->setup_cntl;
    r.rop3 = st->rop3;
    r.stipple = st->stipple;
    r.colour_format = st->colour_format;
    r.bytes_per_pixel = st->bytes_per_pixel;
    r.write_mask = st->write_mask;
    r.pixel_cntl = st->pixel_cntl;
    r.misc_3d = st->misc_3d;
    r.z_sten_cntl = st->z_sten_cntl;
    r.z_bytes = st->z_bytes;
    r.z_mask = st->z_mask;
    // The classifier returns only yes or no, so the refusal reason is found by seeing which
    // counter moved. It is kept so that a cached refusal can be counted under the same reason.
    uint64_t before[R128GPU_FALLBACKS];
    std::memcpy(before, g->fallback, sizeof before);
    uint32_t m = 0;
    const bool ok = rage128_gpu_classify(g, &r, &m);
    d.class_reason = 0;
    for (int i = 0; i < R128GPU_FALLBACKS; i++)
        if (g->fallback[i] != before[i])
            d.class_reason = i;
    d.class_valid = true;
    d.class_snapshot = st->snapshot;
    d.class_tri = tri;
    d.class_ok = ok;
    d.class_mode = m;
    *mode = m;
    return ok;
}

// The height to ask of the colour surface: down to the lowest finite vertex, cut at the scissor
// bottom, and at least the display's height when this is the displayed buffer or always is set. A
// lowest y of 99.5 gives ceil 100 and so 101 rows; with sc_bottom at 63 it gives 64. No vertices,
// or a negative sc_bottom, still give 1.
uint32_t rows_wanted(const rage128_t *c, const rage128_3d_state_t *st, const rage128_vertex_t *v,
                     uint32_t count, bool always)
{
    double most = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        const double y = (double)v[i].y + st->window_y;
        // Without this test an infinite y would ask for every row down to the scissor bottom.
        if (std::isfinite(y))
            most = std::max(most, y);
    }
    most = std::min(std::ceil(most), (double)st->sc_bottom);
    int64_t rows = (int64_t)std::max(most, -1.0) + 1;
    if (always || like_display(c, st))
        rows = std::max<int64_t>(rows, c->display.height);
    return (uint32_t)std::clamp<int64_t>(rows, 1, UINT32_MAX);
}

// Returns false so that a caller can count and refuse in one statement; in rage128_gpu_begin_prims
// it becomes the 0 that declines the draw.
bool fallback(rage128_gpu_t *g, int reason)
{
    g->fallback[reason]++;
    return false;
}

// Finds or makes the draw's surfaces; false (counted) when they do not fit.
bool surfaces(rage128_gpu_t *g, const rage128_3d_state_t *st, uint32_t rows)
{
    r128gpu_draw_t &d = g->draw;
    d.depth = nullptr;
    d.colour = rage128_gpu_surface(g, st->colour_offset, st->colour_pitch, st->bytes_per_pixel,
                                   st->colour_format, 0, rows);
    if (!d.colour)
        return g->b.lost ? false : fallback(g, R128GPU_FB_SIZE);
    // Bit 0 of pixel_cntl is what makes a draw need a depth surface; without it d.depth stays
    // null.
    if (!(st->pixel_cntl & 1))
        return true;
    // The id is remembered because making the depth surface can reuse the slot that d.colour
    // points at, and the pointer alone would not show that.
    const uint32_t colour_id = d.colour->id;
    // Two bytes per pixel is the one depth size rage128_gpu_classify lets through. Both surfaces
    // must end up equal in size, so depth is asked for at the colour height, and colour is asked
    // for again if depth comes back taller.
    d.depth = rage128_gpu_surface(g, st->z_offset, st->z_pitch, 2, 0, 1, d.colour->height);
    if (d.colour->id != colour_id)
        d.colour = nullptr;  // the depth buffer overlaps it and took its place
    else if (d.depth && d.colour->height < d.depth->height)
        d.colour = rage128_gpu_surface(g, st->colour_offset, st->colour_pitch, st->bytes_per_pixel,
                                       st->colour_format, 0, d.depth->height);
    // Making one surface may have dropped the other where they overlap.
    if (!d.colour || !d.depth || d.colour == d.depth || !d.colour->id || !d.depth->id ||
        d.colour->width != d.depth->width || d.colour->height != d.depth->height)
        return g->b.lost ? false : fallback(g, R128GPU_FB_SIZE);
    return true;
}

void put_stage(uint8_t *p, const rage128_tex_stage_t &t)
{
    // A disabled stage writes only this 0. Its other words keep the zeros of the cleared block, so
    // leftover register values in an unused stage cannot make two equal states compare as
    // different.
    gpu_put32(p, t.enabled ? 1 : 0);
    if (!t.enabled)
        return;
    const uint32_t words[8] = {t.control,    t.combine,     t.format,
                               t.width_log2, t.height_log2, t.size_log2 - t.min_size_log2,
                               t.border,     t.perspective};
    for (int i = 0; i < 8; i++)
        gpu_put32(p + 4 + 4 * i, words[i]);
}

void put_vertex(rage128_gpu_t *g, uint8_t *p, const rage128_setup_vertex_t *v)
{
    r128gpu_draw_t &d = g->draw;
    // Positions are rounded to the nearest sixteenth of a pixel: 10.03 becomes 10.0 and 10.04
    // becomes 10.0625.
    const double x = std::floor(v->x * 16.0 + 0.5) / 16.0;
    const double y = std::floor(v->y * 16.0 + 0.5) / 16.0;
    gpu_putf(p, (float)x);
    gpu_putf(p + 4, (float)y);
    for (int i = 0; i < R128_ATTRS; i++)
        gpu_putf(p + 8 + 4 * i, (float)v->attr[i]);
    std::memset(p + 68, 0, 12);
    // NaN has no row, and converting it or a value beyond the int32_t range would be undefined,
    // hence the test and the clamp.
    if (std::isfinite(y)) {
        const int32_t row =
            (int32_t)std::clamp(std::floor(y), (double)INT32_MIN, (double)INT32_MAX);
        d.row_min = std::min(d.row_min, row);
        d.row_max = std::max(d.row_max, row);
    }
}

}  // namespace

// The key starts zeroed, so level offsets past the span are equal for equal textures; the cache
// hashes and compares all of its words.
void rage128_gpu_stage_key(const rage128_tex_stage_t *t, r128gpu_tex_key_t *k)
{
    *k = r128gpu_tex_key_t{};
    k->format = t->format;
    k->width_log2 = t->width_log2;
    k->height_log2 = t->height_log2;
    // There are 11 level offsets, so the span stops at 10. The offset mask below keeps bit 25, by
    // which the texture cache tells AGP addresses from VRAM ones.
    k->level_span = std::min<uint32_t>(t->size_log2 - t->min_size_log2, 10);
    for (uint32_t i = 0; i <= k->level_span; i++)
        k->level_offset[i] = t->offsets[i] & 0x3FFFFFF;
}

void rage128_gpu_pipeline_state(const rage128_3d_state_t *st, bool depth, uint32_t width,
                                uint32_t height, uint8_t out[GPU_BATCH_STATE_BYTES])
{
    // Batches compare this block byte for byte, so the gaps between its fields must hold fixed
    // values.
    std::memset(out, 0, GPU_BATCH_STATE_BYTES);
    // The tenth word packs two flags: blending (pixel_cntl bit 9) in bit 0 and the presence of a
    // depth surface in bit 1, so a blended draw with depth gives 3.
    const uint32_t head[11] = {st->pixel_cntl,
                               st->misc_3d,
                               st->scale_3d,
                               st->z_sten_cntl,
                               st->const_colour,
                               st->fog_colour,
                               st->colour_key,
                               st->colour_key_mask,
                               st->colour_format,
                               (st->pixel_cntl >> 9 & 1) | (depth ? 2u : 0u),
                               16};
    for (int i = 0; i < 11; i++)
        gpu_put32(out + 4 * i, head[i]);
    gpu_put32(out + 44, st->aux_cntl);
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 4; j++)
            gpu_put32(out + 48 + 16 * k + 4 * j, (uint32_t)st->aux[k][j]);
    put_stage(out + 96, st->stage[0]);
    put_stage(out + 160, st->stage[1]);
    std::memcpy(out + 224, st->fog_table, 256);
    gpu_putf(out + 480, (float)width);
    gpu_putf(out + 484, (float)height);
}

int rage128_gpu_begin_prims(rage128_gpu_t *g, const rage128_3d_state_t *st, uint32_t type,
                            const rage128_vertex_t *vertices, uint32_t count)
{
    if (!g || g->b.lost)
        return 0;
    rage128_t *c = g->card;
    if (!gpu_backend_engaged(&g->b)) {
        if (g->cooldown)
            return 0;
        // Unless always is set, the backend engages only for a draw into the buffer now on
        // display. Once it is engaged, draws to other buffers are considered too.
        if (!g->always && (!shows_vram(c) || !like_display(c, st)))
            return 0;
        rage128_gpu_engage(g);
        if (!gpu_backend_engaged(&g->b))
            return 0;
    }
    g->idle_frames = 0;
    r128gpu_draw_t &d = g->draw;
    // If a later step declines the draw, rage128_gpu_triangle and rage128_gpu_end_prims find this
    // flag set and leave the batch and row ownership alone.
    d.skip = true;  // until the draw is taken
    uint32_t mode = 0;
    if (!classify(g, st, type, &mode))
        return 0;
    if (!surfaces(g, st, rows_wanted(c, st, vertices, count, g->always)))
        return 0;
    uint32_t tex[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        if (!st->stage[i].enabled)
            continue;
        r128gpu_tex_key_t key;
        rage128_gpu_stage_key(&st->stage[i], &key);
        if (!rage128_gpu_texture(g, &key, &tex[i]))
            return g->b.lost ? 0 : fallback(g, R128GPU_FB_TEX);
    }
    // A texture's readback cannot drop a surface, but a loss forgets them.
    if (g->b.lost || !d.colour->id || !rage128_gpu_upload_dirty(g, d.colour) ||
        (d.depth && !rage128_gpu_upload_dirty(g, d.depth)) || g->b.lost)
        return 0;
    r128gpu_surface_t &cs = *d.colour;
    // The inclusive scissor becomes a half-open box within the surface. The sums are 64-bit so
    // that adding 1 to the largest int32_t cannot overflow. Left -5 and right 639 on a 640-wide
    // surface give 0 to 640.
    const int64_t x0 = std::max(st->sc_left, 0), y0 = std::max(st->sc_top, 0);
    const int64_t x1 = std::min<int64_t>((int64_t)st->sc_right + 1, cs.width);
    const int64_t y1 = std::min<int64_t>((int64_t)st->sc_bottom + 1, cs.height);
    d.skip = x0 >= x1 || y0 >= y1;
    d.mode = mode;
    // Bits 17 to 20 of the mode are the colour channels written and bit 16 is depth writing, as
    // rage128_gpu_classify sets them.
    d.colour_writes = mode & (15u << 17);
    d.depth_writes = mode & (1u << 16);
    // An inverted range, so the first finite vertex sets both ends, and a draw without one ends up
    // owning no rows.
    d.row_min = INT32_MAX;
    d.row_max = -1;
    // The order matters beyond the comparison: rage128_gpu_end_prims reads the surface ids back
    // from words 0 and 1 and the scissor rows from words 6 and 8.
    const uint32_t key[GPU_BATCH_KEY_WORDS] = {cs.id,        d.depth ? d.depth->id : 0,
                                               tex[0],       tex[1],
                                               mode,         (uint32_t)x0,
                                               (uint32_t)y0, (uint32_t)x1,
                                               (uint32_t)y1};
    std::memcpy(d.key, key, sizeof key);
    const bool depth = d.depth != nullptr;
    if (!d.pipe_valid || d.pipe_snapshot != st->snapshot || d.pipe_depth != depth ||
        d.pipe_width != cs.width || d.pipe_height != cs.height) {
        rage128_gpu_pipeline_state(st, depth, cs.width, cs.height, d.state);
        d.pipe_valid = true;
        d.pipe_snapshot = st->snapshot;
        d.pipe_depth = depth;
        d.pipe_width = cs.width;
        d.pipe_height = cs.height;
        // A new serial marks new block contents. An open batch that carries the same serial is
        // known to hold the same state without comparing the bytes.
        d.pipe_serial++;
    }
    // Each draw must check the open batch against its own key once, on its first triangle.
    d.verified = false;
    g->st.batches++;
    return 1;
}

bool rage128_gpu_triangle(rage128_gpu_t *g, const rage128_3d_state_t *,
                          const rage128_setup_vertex_t *a, const rage128_setup_vertex_t *b,
                          const rage128_setup_vertex_t *c)
{
    if (!g || g->b.lost)
        return false;
    r128gpu_draw_t &d = g->draw;
    if (d.skip)
        return true;
    gpu_batch_t &bt = g->batch;
    const bool room = bt.open && bt.count + 3 <= GPU_BATCH_MAX_VERTICES;
    // Once verified, further triangles of the draw go straight to the append until the batch is
    // full or closed. A batch that does not match, or lacks room for three more vertices, is
    // closed and a new one opened.
    if (!(room && d.verified)) {
        if (room && std::memcmp(bt.key, d.key, sizeof d.key) == 0 &&
            (d.batch_serial == d.pipe_serial ||
             std::memcmp(bt.state, d.state, GPU_BATCH_STATE_BYTES) == 0))
            d.verified = true;
        else
            rage128_gpu_close_batch(g);
        if (!bt.open) {
            if (!gpu_batch_open(&g->b, &bt, R128GPU_DRAW, VERTEX_BYTES, d.key, d.state))
                return !g->b.lost;
            d.batch_serial = d.pipe_serial;
            d.verified = true;
        }
    }
    uint8_t *p = gpu_batch_append(&g->b, &bt, 3);
    put_vertex(g, p, a);
    put_vertex(g, p + VERTEX_BYTES, b);
    put_vertex(g, p + 2 * VERTEX_BYTES, c);
    g->st.tris++;
    return true;
}

void rage128_gpu_end_prims(rage128_gpu_t *g, const rage128_3d_state_t *)
{
    if (!g || g->b.lost)
        return;
    r128gpu_draw_t &d = g->draw;
    if (d.skip)
        return;
    // Vertices on rows 10 to 50 under scissor rows 20 to 41 (end excluded) give 20 to 41, since
    // only rows the draw could touch may change owner.
    const int64_t first = std::max<int64_t>(d.row_min, d.key[6]);
    const int64_t end = std::min<int64_t>((int64_t)d.row_max + 1, d.key[8]);
    if (first >= end)
        return;
    // Ownership goes only to the surfaces the draw was made for.
    if (d.colour_writes && d.colour && d.colour->id == d.key[0])
        rage128_gpu_own_rows(g, d.colour, (uint32_t)first, (uint32_t)end);
    if (d.depth_writes && d.depth && d.depth->id == d.key[1])
        rage128_gpu_own_rows(g, d.depth, (uint32_t)first, (uint32_t)end);
}
