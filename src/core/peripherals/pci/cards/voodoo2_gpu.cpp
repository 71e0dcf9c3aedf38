// The Voodoo2's host-GPU backend: while engaged, triangles, fills and pixel
// writes go to the host GPU worker as op-ring records drawn on GPU-side
// copies of the frame buffer's buffers; the card's frame buffer is then a
// shadow kept coherent row by row. What the GPU path does not take goes to
// the software walker.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2_gpu_internal.h"

namespace {

log_category_t *v2_log()
{
    static log_category_t *cat = log_category_get("voodoo2");
    return cat;
}

voodoo2_gpu_t *of(gpu_backend_t *b)
{
    // The cast holds only while the gpu_backend_t is the first member of voodoo2_gpu_t, so nothing
    // may be placed before it.
    return reinterpret_cast<voodoo2_gpu_t *>(b);
}

// Drops the bookkeeping of surfaces, batch, run and textures without closing the open records. It
// is handed to the backend through kKind; an orderly stop goes through disengage instead.
void forget_all(gpu_backend_t *b)
{
    voodoo2_gpu_t *g = of(b);
    // An id of 0 marks a surface slot as free, so clearing the struct releases the slot.
    for (v2gpu_surface_t &s : g->surface)
        s = v2gpu_surface_t{};
    g->batch.open = false;
    g->run_open = false;
    voodoo2_gpu_textures_clear(g, false);
}

// The initialisers are positional and must keep the member order of gpu_backend_kind_t. The
// lambdas capture nothing, which is what lets them convert to plain function pointers.
const gpu_backend_kind_t kKind = {
    0x56324750u,
    0x40000,
    3000,
    5000,
    5000,
    "raster=webgpu: GPU worker attached (op ring %u KB)",
    "voodoo2",
    [] {
        log_printf(v2_log(), 1,
                   "raster=webgpu: no WebGPU transport on this host — using the thread backend");
    },
    [] {
        log_printf(v2_log(), 0,
                   "raster=webgpu: the host refused to attach a GPU worker — using the thread "
                   "backend");
    },
    [](uint32_t ms) {
        log_printf(v2_log(), 0,
                   "raster=webgpu: the GPU worker did not attach within %u ms — using the thread "
                   "backend",
                   ms);
    },
    [](const char *reason) {
        log_printf(v2_log(), 0,
                   "webgpu: %s — the walker draws from here on (the shadow may be stale)", reason);
    },
    forget_all,
    nullptr,
    nullptr,
};

// A set bit means the shadow holds the row's current pixels; a clear one means the GPU has drawn
// there since and the row must be read back before the CPU uses it. Row 70 is bit 6 of word 1.
bool row_valid(const v2gpu_surface_t *s, uint32_t r)
{
    return s->row_valid[r >> 6] >> (r & 63) & 1;
}

// Clamps the range itself, so callers may pass rows that clipping or mirroring pushed below 0 or
// past the bitmap.
void set_rows(v2gpu_surface_t *s, int32_t y0, int32_t y1, bool valid)
{
    y0 = std::max(y0, 0);
    y1 = std::min<int32_t>(y1, (int32_t)V2GPU_MAX_ROWS);
    for (int32_t r = y0; r < y1; r++) {
        uint64_t bit = 1ull << (r & 63);
        if (valid)
            s->row_valid[r >> 6] |= bit;
        else
            s->row_valid[r >> 6] &= ~bit;
    }
}

// Size of a pixel in the records, not in the shadow, where colour and depth both take 2 bytes.
uint32_t bytes_per_pixel(const v2gpu_surface_t *s)
{
    return s->depth ? 2 : 4;
}

// One frame-buffer pixel as the worker takes it: RGBA 8888 for colour, the
// raw 16-bit value for depth.
uint8_t *put_pixel(uint8_t *p, uint16_t v, bool depth)
{
    if (depth) {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        return p + 2;
    }
    // Widens 5-6-5 to 8 bits by repeating the top bits in the low ones, so full scale stays full
    // scale: 31 becomes 255, and 16 becomes 128 + 4 = 132.
    uint32_t r = v >> 11, g = v >> 5 & 63, b = v & 31;
    p[0] = (uint8_t)(r << 3 | r >> 2);
    p[1] = (uint8_t)(g << 2 | g >> 4);
    p[2] = (uint8_t)(b << 3 | b >> 2);
    p[3] = 255;
    return p + 4;
}

uint32_t round4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

// Rows [y0, y1) of a range mirrored about the frame buffer's height.
void mirror_rows(int32_t height, int32_t *y0, int32_t *y1)
{
    // Both ends are computed before either is stored. With a height of 480, rows [10, 20) become
    // [460, 470), still half-open and in ascending order.
    int32_t a = height - *y1, b = height - *y0;
    *y0 = a;
    *y1 = b;
}

}  // namespace

// Finishes whatever record is still growing, be it a draw batch or a pixel run. At most one of the
// two is open, since each path calls this before it opens its own. It must run before another
// record is reserved, or the growing record would no longer be the last in the ring.
void voodoo2_gpu_close_open(voodoo2_gpu_t *g)
{
    if (gpu_batch_close(&g->b, &g->batch))
        g->st.draws++;
    if (g->run_open) {
        // The flag is cleared before the test for a lost backend, so a run is dropped and not
        // finished later on a dead ring.
        g->run_open = false;
        if (g->b.lost)
            return;
        // The header is written now because the pixel count is not known until the run ends. The 1
        // is the number of rows.
        uint8_t *p = gpu_backend_record(&g->b, g->run_offset);
        gpu_put32(p + 8, g->run_surface);
        gpu_put32(p + 12, g->run_x);
        gpu_put32(p + 16, g->run_y);
        gpu_put32(p + 20, g->run_count);
        gpu_put32(p + 24, 1);
        // The run was reserved for a full surface row; this gives the unused tail back. Three
        // depth pixels are 6 bytes, padded to 8, so the record shrinks to 36.
        ring_shrink_last(&g->b.ring, 28 + round4(g->run_count * (g->run_depth ? 2u : 4u)));
        g->st.lfb_runs++;
    }
}

// Here size counts the 8-byte record header, while gpu_backend_reserve takes the payload alone.
// Callers fill in their fields from offset 8.
uint32_t voodoo2_gpu_reserve(voodoo2_gpu_t *g, int32_t type, uint32_t size)
{
    voodoo2_gpu_close_open(g);
    return gpu_backend_reserve(&g->b, type, size - 8u);
}

namespace {

// Writes a record made of plain words. Closing the open record first keeps the ring in command
// order, so earlier draws reach the worker ahead of this one.
bool put_words(voodoo2_gpu_t *g, int32_t type, std::initializer_list<uint32_t> words)
{
    voodoo2_gpu_close_open(g);
    return gpu_backend_put(&g->b, type, words.begin(), (uint32_t)words.size());
}

// Rows [y0, y1) and pixels [x0, x1) of the shadow to the surface, in bands.
bool upload_rows(voodoo2_gpu_t *g, v2gpu_surface_t *s, uint32_t x0, uint32_t x1, uint32_t y0,
                 uint32_t y1)
{
    // Callers may pass ends past the surface. An empty rectangle counts as success, because there
    // is nothing to send.
    x1 = std::min(x1, s->width);
    y1 = std::min(y1, s->height);
    if (x0 >= x1 || y0 >= y1)
        return true;
    const uint32_t bpp = bytes_per_pixel(s), n = x1 - x0;
    // Each band is a record of its own, which bounds the space one reservation asks for. When a
    // later band finds no room, the earlier ones are already in the ring.
    for (uint32_t band = y0; band < y1; band += V2GPU_BAND) {
        uint32_t rows = std::min(V2GPU_BAND, y1 - band);
        uint32_t off = voodoo2_gpu_reserve(g, V2GPU_PIXELS, 28 + round4(rows * n * bpp));
        if (off == RING_NO_SPACE)
            return false;
        uint8_t *p = gpu_backend_record(&g->b, off);
        gpu_put32(p + 8, s->id);
        gpu_put32(p + 12, x0);
        gpu_put32(p + 16, band);
        gpu_put32(p + 20, n);
        gpu_put32(p + 24, rows);
        uint8_t *q = p + 28;
        for (uint32_t r = band; r < band + rows; r++)
            for (uint32_t x = x0; x < x1; x++)
                q = put_pixel(q, voodoo2_fb_read16(g->target->fb, s->base + r * g->stride + 2 * x),
                              s->depth);
        // An odd number of depth pixels leaves 2 bytes over. Zeroing them fills the record to the
        // size that round4 reserved.
        while ((q - p) % 4)
            *q++ = 0;
    }
    return true;
}

// The surface of a buffer offset, created and filled from the shadow when
// none holds it yet.
v2gpu_surface_t *surface_at(voodoo2_gpu_t *g, uint32_t base, bool depth)
{
    v2gpu_surface_t *free_slot = nullptr;
    for (v2gpu_surface_t &s : g->surface) {
        // The lookup goes by base alone; depth matters only when a surface is created.
        if (s.id && s.base == base)
            return &s;
        if (!s.id && !free_slot)
            free_slot = &s;
    }
    if (!free_slot || g->b.lost)
        return nullptr;
    // A stride of 1280 bytes gives 640 pixels. Above 2049 the width stays at 1024, and the
    // remaining bytes of each row belong to no surface pixel, which fill_shadow_off_surfaces has
    // to allow for.
    uint32_t width = g->stride > 2049 ? 1024 : g->stride / 2;
    uint32_t height = std::min(g->height, V2GPU_MAX_ROWS);
    if (!width || !height)
        return nullptr;
    // Built in a local and copied to the slot once the create record is in the ring, so a failed
    // put leaves the slot free. The id is incremented before use, so the first is 1 and does not
    // clash with the free marker 0.
    v2gpu_surface_t s{};
    s.id = ++g->next_id;
    s.base = base;
    s.width = width;
    s.height = height;
    s.depth = depth;
    if (!put_words(g, V2GPU_SURFACE_CREATE, {s.id, s.depth, s.width, s.height}))
        return nullptr;
    *free_slot = s;
    // Clearing the slot again stops later draws from finding a surface whose first contents did
    // not fully arrive.
    if (!upload_rows(g, free_slot, 0, width, 0, height)) {
        *free_slot = v2gpu_surface_t{};
        return nullptr;
    }
    // Shadow and GPU now hold the same pixels, so no row needs reading back until something is
    // drawn.
    set_rows(free_slot, 0, (int32_t)height, true);
    return free_slot;
}

v2gpu_surface_t *buffer_surface(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot,
                                uint32_t buffer)
{
    // Indexes buffer_offset as voodoo2_fill_state lays it out; slot 3 is the one created as depth.
    return surface_at(g, slot->buffer_offset[buffer & 3], (buffer & 3) == 3);
}

// Brings rows [first, end) of the shadow up to date and blocks on the worker for every band that
// has a stale row. It returns false when a record or a wait fails, and the rows not yet copied
// then keep their stale mark.
bool readback_rows(voodoo2_gpu_t *g, v2gpu_surface_t *s, uint32_t first, uint32_t end)
{
    voodoo2_gpu_close_open(g);
    end = std::min(end, s->height);
    // Starts at the band boundary at or below first, so whole bands are fetched. Overwriting the
    // valid rows among them does no harm, as both sides hold the same pixels there.
    for (uint32_t band = first / V2GPU_BAND * V2GPU_BAND; band < end; band += V2GPU_BAND) {
        uint32_t band_end = std::min(band + V2GPU_BAND, s->height);
        bool all_valid = true;
        for (uint32_t r = band; r < band_end && all_valid; r++)
            all_valid = row_valid(s, r);
        if (all_valid)
            continue;
        // The record carries the fence number, and the wait on that number is what makes the
        // readback buffer ready to copy. Each band has to be copied out before the next one is
        // requested, because they share the buffer.
        uint32_t n = gpu_backend_fence(&g->b);
        if (!put_words(g, V2GPU_READBACK, {n, s->id, band, band_end}))
            return false;
        if (!gpu_backend_wait_fence(&g->b, n))
            return false;
        const uint8_t *src = g->b.readback;
        const uint32_t row_bytes = s->width * 2;
        for (uint32_t r = band; r < band_end; r++, src += row_bytes) {
            uint32_t at = s->base + g->stride * r;
            // A surface near the end of card memory can have rows that run past it. Those are
            // skipped, while the loop header still moves src on, so later rows stay aligned.
            if ((uint64_t)at + row_bytes > VOODOO2_FB_SIZE)
                continue;
            std::memcpy(g->target->fb + at, src, row_bytes);
        }
        set_rows(s, (int32_t)band, (int32_t)band_end, true);
        g->st.readback_rows += band_end - band;
        g->st.readback_bands++;
        // Counts towards the storm limit in readback_request; present sets it back to 0.
        g->bands++;
    }
    return true;
}

// Moves drawing to the GPU by creating surfaces from the shadow. It does nothing when already
// engaged or when the backend is lost, so callers find out from gpu_backend_engaged.
void engage(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, bool send_mode)
{
    if (g->b.lost || gpu_backend_engaged(&g->b))
        return;
    // The layout is frozen here, and surfaces, mirroring and address sums all use these two
    // values. resync compares them with the state of later commands.
    g->stride = slot->row_pitch;
    g->height = (uint32_t)std::max(slot->y_origin, 0);
    for (v2gpu_surface_t &s : g->surface)
        s = v2gpu_surface_t{};
    gpu_backend_set_engaged(&g->b, true);
    // The front surface must exist for engaging to count. The other two are created ahead of need;
    // if one fails here, the first draw that asks for it tries again.
    v2gpu_surface_t *front = buffer_surface(g, slot, 0);
    if (front) {
        buffer_surface(g, slot, 1);
        buffer_surface(g, slot, 3);
    }
    if (!front || g->b.lost) {
        gpu_backend_set_engaged(&g->b, false);
        return;
    }
    // Stamps go to 0 and the generation to 1, so no page starts out carrying the current
    // generation.
    std::memset(g->page_stamp[0], 0, V2GPU_TEX_PAGES * 4);
    std::memset(g->page_stamp[1], 0, V2GPU_TEX_PAGES * 4);
    g->tex_gen = 1;
    g->bands = 0;
    // resync passes false, so a change of layout does not send the worker a mode record.
    if (send_mode)
        put_words(g, V2GPU_MODE, {1, front->width, front->height});
    gpu_backend_publish(&g->b);
    g->st.engages++;
    log_printf(v2_log(), 1, "webgpu: engaged (%ux%u, stride %u)", front->width, front->height,
               g->stride);
}

// Returns drawing to the walker. With discard set, the GPU's pixels are thrown away and the shadow
// keeps whatever it last held; otherwise each surface is read back first.
void disengage(voodoo2_gpu_t *g, bool discard, bool send_mode)
{
    if (!gpu_backend_engaged(&g->b))
        return;
    voodoo2_gpu_close_open(g);
    // This has to come before the destroy records below, since the surfaces are the sole home of
    // rows drawn since the last readback.
    if (!discard) {
        for (int i = 0; i < V2GPU_SURFACES && !g->b.lost; i++)
            if (g->surface[i].id)
                readback_rows(g, &g->surface[i], 0, g->surface[i].height);
    }
    // A lost backend gets no more records, but the slots and the engaged flag below are still
    // reset.
    if (!g->b.lost) {
        for (v2gpu_surface_t &s : g->surface)
            if (s.id)
                put_words(g, V2GPU_SURFACE_DESTROY, {s.id});
        voodoo2_gpu_textures_clear(g, true);
        if (send_mode)
            put_words(g, V2GPU_MODE, {0, 0, 0});
        gpu_backend_publish(&g->b);
    }
    for (v2gpu_surface_t &s : g->surface)
        s = v2gpu_surface_t{};
    gpu_backend_set_engaged(&g->b, false);
    g->st.disengages++;
    log_printf(v2_log(), 1, "webgpu: disengaged (%s)",
               discard ? "discarding the GPU's pixels" : "read back into the shadow");
}

// A change of the frame buffer's layout since engaging: read everything
// back and start over on surfaces of the new layout. false when the backend
// did not come back engaged.
bool resync(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot)
{
    // Height is clamped at 0 just as engage does it, or a negative origin would look like a change
    // on each command. Moved buffer offsets need no check here, because surface_at looks surfaces
    // up by base.
    if (slot->row_pitch == g->stride && (uint32_t)std::max(slot->y_origin, 0) == g->height)
        return true;
    g->st.resyncs++;
    disengage(g, false, false);
    engage(g, slot, false);
    return gpu_backend_engaged(&g->b);
}

uint32_t tmu_flags(const voodoo2_tmu_state_t *t, bool bound)
{
    // The bit positions are part of the state block sent to the worker, so both ends must change
    // together. Bit 10 tells whether a texture is bound at all.
    return (t->filter[0] ? 1u : 0) | (t->filter[1] ? 2u : 0) | (t->clamp_s ? 4u : 0) |
           (t->clamp_t ? 8u : 0) | (t->perspective ? 16u : 0) | (t->clamp_w ? 32u : 0) |
           (t->send_config ? 64u : 0) | (t->lod_split ? 128u : 0) | (t->lod_odd ? 256u : 0) |
           (t->pinned ? 512u : 0) | (bound ? 1024u : 0);
}

// The 512-byte pipeline state of a draw.
void pipeline_state(const voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot,
                    const v2gpu_surface_t *s, uint32_t kind, uint32_t fill_value,
                    const uint32_t tex[2], const uint32_t first_level[2], uint8_t out[512])
{
    // The block is compared when batches are matched, so unused bytes must be zero or equal draws
    // would fail to share a batch.
    std::memset(out, 0, 512);
    const uint32_t regs[10] = {slot->fbzMode,   slot->fbzColorPath, slot->alphaMode, slot->fogMode,
                               slot->fogColor,  slot->color0,       slot->color1,    slot->zaColor,
                               slot->chromaKey, slot->chromaRange};
    // A fill leaves stipple, fog table and TMU blocks at zero, so its state depends just on the
    // registers, the size and the fill value.
    const bool fill = kind & V2GPU_KIND_FILL;
    for (int i = 0; i < 10; i++)
        gpu_put32(out + 4 * i, regs[i]);
    gpu_put32(out + 40, fill ? 0 : g->target->stipple);
    gpu_put32(out + 44, kind);
    gpu_put32(out + 48, g->height);
    gpu_putf(out + 52, (float)s->width);
    gpu_putf(out + 56, (float)s->height);
    gpu_put32(out + 60, fill_value);
    if (fill)
        return;
    std::memcpy(out + 64, slot->fogTable, 128);
    for (int t = 0; t < 2; t++) {
        const voodoo2_tmu_state_t *ts = &slot->tmu[t];
        // Each TMU has 64 bytes, at 192 and 256, of which the first 40 are used. The fog table
        // ends at 64 + 128 = 192, right where they begin.
        uint8_t *p = out + (t ? 256 : 192);
        gpu_put32(p, ts->textureMode);
        gpu_put32(p + 4, ts->tLOD);
        gpu_put32(p + 8, ts->trexInit1);
        gpu_put32(p + 12, (uint32_t)ts->lod_min);
        gpu_put32(p + 16, (uint32_t)ts->lod_max);
        gpu_put32(p + 20, (uint32_t)ts->lod_bias);
        gpu_put32(p + 24, tmu_flags(ts, tex[t] != 0));
        gpu_put32(p + 28, first_level[t]);
        gpu_put32(p + 32, ts->lod_width[0]);
        gpu_put32(p + 36, ts->lod_height[0]);
    }
}

// Packs what decides the draw mode: bit 17 colour writes, bit 16 depth writes, bit 12 depth test
// with its function in bits 13 to 15, bit 0 blending with its factors in bits 4 to 11. Fields of a
// disabled test or blend stay 0, so leftovers in them do not split batches.
uint32_t mode_word(const voodoo2_raster_state_t *slot)
{
    uint32_t fbz = slot->fbzMode, mode = 0;
    if (fbz & (1u << 9))
        mode |= 1u << 17;
    if (fbz & (1u << 10))
        mode |= 1u << 16;
    if (fbz & (1u << 4))
        mode |= 1u << 12 | (fbz >> 5 & 7) << 13;
    if (slot->alphaMode & (1u << 4))
        mode |= 1u | (slot->alphaMode >> 8 & 0xFF) << 4;
    return mode;
}

// The clip rectangle as a scissor on a surface: x1, y1 exclusive, mirrored
// rows when the Y origin is at the bottom.
void scissor(const voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, const v2gpu_surface_t *s,
             int32_t out[4])
{
    int32_t x0 = std::max(slot->clip_left, 0);
    // The end is never below the start, so a clip rectangle off the surface gives a zero-sized
    // scissor. Callers test for that and skip the draw.
    int32_t x1 = std::max(x0, std::min(slot->clip_right, (int32_t)s->width));
    int32_t y0 = slot->clip_low_y, y1 = slot->clip_high_y;
    // Mirrors about the full screen height and clamps to the surface afterwards. With a height of
    // 480, clip rows [0, 100) become [380, 480).
    if (slot->fbzMode & (1u << 17))
        mirror_rows((int32_t)g->height, &y0, &y1);
    y0 = std::max(y0, 0);
    y1 = std::max(y0, std::min(y1, (int32_t)s->height));
    out[0] = x0, out[1] = y0, out[2] = x1, out[3] = y1;
}

// Appends n vertices to the batch with this key and state, opening one when
// the open one differs or is full; NULL when the reservation failed.
uint8_t *batch_room(voodoo2_gpu_t *g, const uint32_t key[9], const uint8_t state[512], uint32_t n)
{
    // Matching draws extend the open batch and cost no new record. Otherwise the open batch or
    // pixel run is closed first, so that the new draw lands after it.
    if (!gpu_batch_matches(&g->batch, key, state, n)) {
        voodoo2_gpu_close_open(g);
        if (!gpu_batch_open(&g->b, &g->batch, V2GPU_DRAW, V2GPU_VERTEX_BYTES, key, state))
            return nullptr;
    }
    return gpu_batch_append(&g->b, &g->batch, n);
}

void put_vertex(uint8_t *p, const float v[16])
{
    // Sixteen floats make the 64-byte vertex; callers step through their vertices by that amount.
    for (int i = 0; i < 16; i++)
        gpu_putf(p + 4 * i, v[i]);
}

// A vertex at (x, y) pixels, its attributes evaluated on the command's planes.
void triangle_vertex(const voodoo2_triangle_t *t, double x, double y, uint8_t *out)
{
    // The planes start at the whole pixel of vertex A, not at its exact position. With xa = 37,
    // which is 2.3125 pixels, the origin is pixel 2, and A itself is evaluated at dx = 0.3125.
    const double dx = x - (t->xa >> 4), dy = y - (t->ya >> 4);
    auto at = [&](double start, double ddx, double ddy, double scale) {
        return (float)((start + ddx * dx + ddy * dy) * scale);
    };
    // Divisors for 12, 30 and 18 fraction bits; a red value of 255 << 12 comes out as 255.0. The
    // sums are done in double and narrowed at the end, so the large integers keep their precision
    // until then.
    const double c = 1.0 / 4096, w = 1.0 / 1073741824.0, st = 1.0 / 262144.0;
    float v[16] = {};
    v[0] = (float)x;
    v[1] = (float)y;
    v[2] = at(t->z, t->dz_dx, t->dz_dy, c);
    v[3] = at((double)t->w, (double)t->dw_dx, (double)t->dw_dy, w);
    v[4] = at(t->r, t->dr_dx, t->dr_dy, c);
    v[5] = at(t->g, t->dg_dx, t->dg_dy, c);
    v[6] = at(t->b, t->db_dx, t->db_dy, c);
    v[7] = at(t->a, t->da_dx, t->da_dy, c);
    // TMU 0 takes elements 8 to 10 and TMU 1 elements 11 to 13. The last two stay 0.
    for (int i = 0; i < 2; i++) {
        const voodoo2_tmu_iter_t &q = t->tmu[i];
        v[8 + 3 * i] = at((double)q.s, (double)q.ds_dx, (double)q.ds_dy, st);
        v[9 + 3 * i] = at((double)q.t, (double)q.dt_dx, (double)q.dt_dy, st);
        v[10 + 3 * i] = at((double)q.w, (double)q.dw_dx, (double)q.dw_dy, w);
    }
    put_vertex(out, v);
}

void count_pixels(voodoo2_raster_target_t *target, uint32_t n)
{
    for (int c : {VOODOO2_CNT_PIXELS_IN, VOODOO2_CNT_PIXELS_OUT})
        target->counters[c] = (target->counters[c] + n) & 0xFFFFFF;
}

// A triangle the GPU cannot draw: the walker draws it into the shadow
// between a readback and an upload of the rows it covers.
void fallback(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, voodoo2_raster_target_t *target,
              const voodoo2_raster_cmd_t *cmd, int32_t bx0, int32_t bx1, int32_t by0, int32_t by1)
{
    // The area is the triangle's bounding box cut by the clip rectangle and turned into surface
    // rows, so an invisible triangle costs no readback.
    int32_t x0 = std::max(bx0, slot->clip_left), x1 = std::min(bx1, slot->clip_right);
    int32_t y0 = std::max(by0, slot->clip_low_y), y1 = std::min(by1, slot->clip_high_y);
    if (slot->fbzMode & (1u << 17))
        mirror_rows((int32_t)g->height, &y0, &y1);
    y0 = std::max(y0, 0);
    if (x0 >= x1 || y0 >= y1)
        return;
    v2gpu_surface_t *colour = buffer_surface(g, slot, voodoo2_draw_buffer(slot->fbzMode));
    v2gpu_surface_t *depth = buffer_surface(g, slot, 3);
    if (!colour || !depth)
        return;
    // Both planes must be current before the walker runs, because it may test against the old
    // depth and blend with the old colour.
    if (!readback_rows(g, colour, (uint32_t)y0, (uint32_t)y1) ||
        !readback_rows(g, depth, (uint32_t)y0, (uint32_t)y1))
        return;
    voodoo2_raster_walk(slot, target, cmd);
    // Just the planes with writes enabled can have changed. Their rows stay marked valid, since
    // shadow and surface agree again after the upload.
    if (slot->fbzMode & (1u << 9))
        upload_rows(g, colour, (uint32_t)std::max(x0, 0), (uint32_t)x1, (uint32_t)y0, (uint32_t)y1);
    if (slot->fbzMode & (1u << 10))
        upload_rows(g, depth, (uint32_t)std::max(x0, 0), (uint32_t)x1, (uint32_t)y0, (uint32_t)y1);
}

void triangle(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, voodoo2_raster_target_t *target,
              const voodoo2_raster_cmd_t *cmd)
{
    const voodoo2_triangle_t *t = &cmd->tri;
    const uint32_t fbz = slot->fbzMode;
    const bool mirror = fbz & (1u << 17);
    // Vertex coordinates have 4 fraction bits. The low ends round down and the high ends round up:
    // 33 gives 2 as a start and 3 as an exclusive end. The 64-bit sum keeps the added 15 from
    // overflowing.
    const int32_t bx0 = std::min({t->xa, t->xb, t->xc}) >> 4;
    const int32_t bx1 = (int32_t)(((int64_t)std::max({t->xa, t->xb, t->xc}) + 15) >> 4);
    const int32_t by0 = std::min({t->ya, t->yb, t->yc}) >> 4;
    const int32_t by1 = (int32_t)(((int64_t)std::max({t->ya, t->yb, t->yc}) + 15) >> 4);

    // This test and the two after it pick the modes left to the walker, each with its own counter
    // for the statistics line. They come ahead of the surface and texture work, which a fallback
    // does not share.
    if ((fbz & 4) && !(fbz & (1u << 12))) {
        g->st.fallback_stipple++;
        return fallback(g, slot, target, cmd, bx0, bx1, by0, by1);
    }
    if ((slot->alphaMode & 16) && (slot->alphaMode >> 12 & 15) == 15) {
        g->st.fallback_dstfog++;
        return fallback(g, slot, target, cmd, bx0, bx1, by0, by1);
    }
    if ((fbz & 16) && (fbz & (1u << 20))) {
        g->st.fallback_zacmp++;
        return fallback(g, slot, target, cmd, bx0, bx1, by0, by1);
    }

    // Twice the signed area, in units of 1/256 square pixel. A triangle is dropped when it is zero
    // or when its sign disagrees with the command's: (0,0), (16,0), (0,16) gives +256 and is drawn
    // only if sign is clear.
    const int64_t area2 =
        (int64_t)(t->xb - t->xa) * (t->yc - t->ya) - (int64_t)(t->yb - t->ya) * (t->xc - t->xa);
    if (area2 == 0 || (area2 < 0 ? 1 : 0) != (t->sign ? 1 : 0))
        return;

    v2gpu_surface_t *colour = buffer_surface(g, slot, voodoo2_draw_buffer(fbz));
    v2gpu_surface_t *depth = buffer_surface(g, slot, 3);
    if (!colour || !depth)
        return;

    uint32_t tex[2] = {0, 0}, first[2] = {0, 0};
    if (slot->textures_enabled && slot->uses_texture) {
        for (int i = 0; i < 2; i++) {
            // TMU 1 stays at id 0, meaning unbound, when TMU 0's combine does not use it.
            if (i == 1 && slot->tmu1_not_needed)
                break;
            // A texture that cannot be provided drops the triangle; nothing is drawn untextured in
            // its place.
            if (!voodoo2_gpu_texture(g, slot, i, &tex[i], &first[i]))
                return;
        }
    }
    // Providing the textures may have used the ring and lost the backend, so this is tested again
    // before the batch is touched.
    if (g->b.lost)
        return;

    int32_t sc[4];
    scissor(g, slot, colour, sc);
    const uint32_t height = g->height;

    // A horizontal edge on a whole row, when the rows are mirrored.
    bool quad = false;
    double qx0 = 0, qx1 = 0, qy = 0;
    if (mirror) {
        const int32_t vx[3] = {t->xa, t->xb, t->xc}, vy[3] = {t->ya, t->yb, t->yc};
        int found = -1;
        bool forward = false;
        // Pixel samples lie on whole coordinates, so a horizontal edge at a whole row runs exactly
        // through a row of samples. Flipping the image turns a top edge into a bottom one, and the
        // tie would go to the wrong side. A triangle with area has at most one horizontal edge, so
        // one match is enough.
        for (int e = 0; e < 3; e++) {
            int a = e, b = (e + 1) % 3;
            if (vy[a] == vy[b] && (vy[a] & 15) == 0) {
                found = e;
                int32_t d = vx[b] - vx[a];
                // Undoes the winding, so forward means the same for both signs: the edge is the
                // one with the lowest y, and its row belongs to the triangle.
                if (t->sign)
                    d = -d;
                forward = d > 0;
                qx0 = std::min(vx[a], vx[b]) / 16.0;
                qx1 = std::max(vx[a], vx[b]) / 16.0;
                qy = vy[a] / 16.0;
            }
        }
        if (found >= 0) {
            if (!forward) {
                // The edge is at the high-y end and its row must stay empty. With a height of 480
                // and qy = 100, that row is surface row 379, and raising the scissor to 380 cuts
                // it off.
                int32_t y0 = (int32_t)height - ((int32_t)qy);
                if (y0 > sc[1])
                    sc[1] = y0;
            } else {
                // The row belongs to the triangle, so a strip one pixel high, centred on the edge,
                // is added to make sure it is covered.
                quad = true;
            }
        }
    }
    if (sc[0] >= sc[2] || sc[1] >= sc[3])
        return;

    const uint32_t kind = (slot->textures_enabled ? 1u : 0) | (slot->uses_texture ? 2u : 0) |
                          (slot->tmu1_not_needed ? 4u : 0) | (mirror ? V2GPU_KIND_MIRROR : 0);
    uint8_t state[512];
    pipeline_state(g, slot, colour, kind, 0, tex, first, state);
    const uint32_t key[9] = {colour->id,      depth->id,       tex[0],
                             tex[1],          mode_word(slot), (uint32_t)sc[0],
                             (uint32_t)sc[1], (uint32_t)sc[2], (uint32_t)sc[3]};
    // Three corners, plus two more triangles for the strip when there is one. They are requested
    // together so that they share one batch.
    const uint32_t n = quad ? 9 : 3;
    uint8_t *v = batch_room(g, key, state, n);
    if (!v)
        return;
    triangle_vertex(t, t->xa / 16.0, t->ya / 16.0, v);
    triangle_vertex(t, t->xb / 16.0, t->yb / 16.0, v + 64);
    triangle_vertex(t, t->xc / 16.0, t->yc / 16.0, v + 128);
    if (quad) {
        // From half a pixel before the row to half a pixel after it. The attributes come from the
        // same planes as the corners, so the strip continues the triangle's shading.
        const double q[6][2] = {{qx0, qy - 0.5}, {qx1, qy - 0.5}, {qx0, qy + 0.5},
                                {qx1, qy - 0.5}, {qx1, qy + 0.5}, {qx0, qy + 0.5}};
        for (int i = 0; i < 6; i++)
            triangle_vertex(t, q[i][0], q[i][1], v + 192 + 64 * i);
    }
    g->st.tris++;

    // The surface is now ahead of the shadow on these rows. They are marked stale for the planes
    // that are written, so the next CPU read fetches them.
    int32_t ry0 = std::max(by0, slot->clip_low_y), ry1 = std::min(by1, slot->clip_high_y);
    if (mirror)
        mirror_rows((int32_t)height, &ry0, &ry1);
    ry0 = std::max(ry0, 0);
    ry1 = std::min(ry1, (int32_t)V2GPU_MAX_ROWS);
    if (fbz & (1u << 9))
        set_rows(colour, ry0, ry1, false);
    if (fbz & (1u << 10))
        set_rows(depth, ry0, ry1, false);

    const int32_t cx0 = std::max(bx0, slot->clip_left), cx1 = std::min(bx1, slot->clip_right);
    const int32_t bw = bx1 - bx0, bh = by1 - by0;
    // The GPU path takes no pixel count from the worker, so the counters get an estimate: the
    // triangle's area times the visible share of its bounding box. An area2 of 25600 is 50 pixels;
    // with half of the box clipped, 25 are counted. The tests also keep the divisor above zero.
    if (ry1 > ry0 && bw > 0 && bh > 0 && cx1 > cx0) {
        // area2 is already twice the area in 1/256 pixel² units.
        double est = (double)(ry1 - ry0) * (cx1 - cx0) / ((double)bw * bh) *
                     (double)std::llabs(area2) / 512.0;
        count_pixels(target, (uint32_t)std::llround(est));
    }
}

// A rectangle filled on the GPU in a batch of its own: colour (24-bit RGB,
// or a raw 16-bit value) and the depth in the state's zaColor, or the raw
// value for a depth surface.
bool fill_rect(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, v2gpu_surface_t *colour,
               v2gpu_surface_t *depth, int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool mirror,
               uint32_t colour_value, bool raw, bool colour_write, bool depth_write)
{
    // An empty rectangle is a success and creates no surfaces.
    if (x0 >= x1 || y0 >= y1)
        return true;
    if (!colour && !depth) {
        // A fast fill: both of the draw's surfaces, as a triangle has them.
        colour = buffer_surface(g, slot, voodoo2_draw_buffer(slot->fbzMode));
        depth = buffer_surface(g, slot, 3);
        if (!colour || !depth)
            return false;
    }
    // Refuses before anything is recorded if a plane that is to be written has no surface.
    if ((colour_write && !colour) || (depth_write && !depth))
        return false;
    const v2gpu_surface_t *s = colour ? colour : depth;
    if (!s)
        return false;
    const uint32_t tex[2] = {0, 0}, first[2] = {0, 0};
    uint8_t state[512];
    // A raw fill takes 16 bits as they would lie in the frame buffer, and any other takes 24-bit
    // RGB; the flag tells the worker which one it got.
    uint32_t kind = V2GPU_KIND_FILL | (mirror ? V2GPU_KIND_MIRROR : 0) | (raw ? V2GPU_KIND_RAW : 0);
    pipeline_state(g, slot, s, kind, raw ? colour_value & 0xFFFF : colour_value & 0xFFFFFF, tex,
                   first, state);
    // No textures, no depth test and no blending: the mode word holds just the two write bits, in
    // the places mode_word uses. The scissor is the whole surface, because the caller's rectangle
    // is the limit.
    const uint32_t key[9] = {colour ? colour->id : 0,
                             depth ? depth->id : 0,
                             0,
                             0,
                             (colour_write ? 0x20000u : 0) | (depth_write ? 0x10000u : 0),
                             0,
                             0,
                             s->width,
                             s->height};
    voodoo2_gpu_close_open(g);
    if (!gpu_batch_open(&g->b, &g->batch, V2GPU_DRAW, V2GPU_VERTEX_BYTES, key, state))
        return false;
    uint8_t *v = gpu_batch_append(&g->b, &g->batch, 6);
    // Samples lie on whole coordinates, so pixels 10 to 19 need edges at 9.5 and 19.5. With
    // whole-number edges, the outcome would hang on how ties are broken.
    const double fx0 = x0 - 0.5, fx1 = x1 - 0.5, fy0 = y0 - 0.5, fy1 = y1 - 0.5;
    const double q[6][2] = {{fx0, fy0}, {fx1, fy0}, {fx0, fy1}, {fx1, fy0}, {fx1, fy1}, {fx0, fy1}};
    for (int i = 0; i < 6; i++) {
        float f[16] = {};
        f[0] = (float)q[i][0];
        f[1] = (float)q[i][1];
        put_vertex(v + 64 * i, f);
    }
    voodoo2_gpu_close_open(g);
    // The rectangle itself is sent unmirrored along with the mirror flag, but the row bitmap
    // counts surface rows, so here the range has to be turned.
    int32_t r0 = y0, r1 = y1;
    if (mirror)
        mirror_rows((int32_t)g->height, &r0, &r1);
    if (colour_write && colour)
        set_rows(colour, r0, r1, false);
    if (depth_write && depth)
        set_rows(depth, r0, r1, false);
    g->st.fills++;
    return true;
}

// Where the stretch of frame-buffer bytes from `at` ends that is either all
// on surface pixels or all off them (*on says which).
uint64_t surface_stretch(const voodoo2_gpu_t *g, uint64_t at, bool *on)
{
    *on = false;
    // Starts at the far end and is pulled in by each surface, so with no surface ahead the stretch
    // is unbounded and the caller cuts it at its own end.
    uint64_t next = UINT64_MAX;
    for (const v2gpu_surface_t &s : g->surface) {
        if (!s.id || !g->stride)
            continue;
        const uint64_t end = (uint64_t)s.base + (uint64_t)g->stride * s.height;
        if (at < s.base) {
            next = std::min<uint64_t>(next, s.base);
            continue;
        }
        if (at >= end)
            continue;
        // A row's pixels, then the bytes of its stride past the surface width.
        const uint64_t row = at - (at - s.base) % g->stride;
        // With base 0, a stride of 2560 and a width of 1024, bytes 0 to 2047 are pixels and 2048
        // to 2559 are not. A position of 2048 therefore reports off, with the stretch ending at
        // 2560.
        const uint64_t pixels_end = row + std::min<uint64_t>(2ull * s.width, g->stride);
        if (at < pixels_end) {
            *on = true;
            next = std::min(next, pixels_end);
        } else {
            next = std::min(next, row + g->stride);
        }
    }
    return next;
}

// The fill value into the shadow where [start, end) lies on no surface's
// pixels: no GPU copy holds those bytes, so the shadow is their only home.
// Bytes go in pairs as the walker stores them, low byte at even distances
// from the fill's start.
void fill_shadow_off_surfaces(voodoo2_gpu_t *g, uint32_t start, uint32_t end, uint32_t value)
{
    // Keeps the byte order tied to the fill's start and not to the address: from start 5, byte 5
    // gets the low half of the value and byte 6 the high half.
    const uint32_t phase = start & 1;
    for (uint64_t at = start; at < end;) {
        bool on;
        const uint64_t next = std::min<uint64_t>(surface_stretch(g, at, &on), end);
        if (!on)
            for (uint64_t a = at; a < next; a++)
                g->target->fb[a & VOODOO2_FB_MASK] =
                    (uint8_t)(value >> (((a ^ phase) & 1) ? 8 : 0));
        at = next;
    }
}

// Applies a raw byte-range fill to both homes of the data: rectangles on each surface it touches,
// then direct stores for the bytes no surface shows.
void fill_range(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, uint32_t start, uint32_t end,
                uint32_t value)
{
    if (end > VOODOO2_FB_SIZE) {
        // The walker's stores wrap at the end of the frame buffer; from an
        // odd start its byte pairs reach the start the other way round.
        fill_range(g, slot, start, VOODOO2_FB_SIZE, value);
        fill_range(g, slot, 0, end - VOODOO2_FB_SIZE,
                   (start & 1) ? (value >> 8 & 0xFF) | (value & 0xFF) << 8 : value);
        return;
    }
    for (v2gpu_surface_t &s : g->surface) {
        if (!s.id || g->b.lost)
            continue;
        uint64_t lo = std::max<uint64_t>(start, s.base);
        uint64_t hi = std::min<uint64_t>(end, (uint64_t)s.base + (uint64_t)g->stride * s.height);
        if (lo >= hi || !g->stride)
            continue;
        // Turns the byte range into rows and columns, with r1 inclusive and taken from the last
        // byte. For base 0, stride 2048 and width 1024, bytes [1000, 5000) give row 0 from pixel
        // 500, all of row 1, and row 2 up to pixel 452. Clamping to the width makes a start in the
        // bytes past the pixels give an empty rectangle.
        uint32_t r0 = (uint32_t)((lo - s.base) / g->stride);
        uint32_t xa = std::min<uint32_t>((uint32_t)((lo - s.base) % g->stride) / 2, s.width);
        uint32_t r1 = (uint32_t)((hi - 1 - s.base) / g->stride);
        uint32_t xb =
            std::min<uint32_t>((uint32_t)((hi - 1 - s.base) % g->stride) / 2 + 1, s.width);
        // A depth surface is filled through the depth plane and a colour surface through the
        // colour plane, and the other one stays unbound. The rows come from addresses, so they are
        // surface rows already and are not mirrored.
        v2gpu_surface_t *c = s.depth ? nullptr : &s, *d = s.depth ? &s : nullptr;
        auto rect = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
            if (x0 < x1 && y0 < y1)
                fill_rect(g, slot, c, d, (int32_t)x0, (int32_t)x1, (int32_t)y0, (int32_t)y1, false,
                          value, true, !s.depth, s.depth);
        };
        if (r0 == r1) {
            rect(xa, xb, r0, r0 + 1);
        } else {
            rect(xa, s.width, r0, r0 + 1);
            rect(0, s.width, r0 + 1, r1);
            rect(0, xb, r1, r1 + 1);
        }
    }
    fill_shadow_off_surfaces(g, start, end, value);
}

// Rows lie 4096 bytes apart. Neighbours that touch are merged into one range: with 512 units a row
// is 4096 bytes long, so the whole fill becomes one run and needs far fewer rectangles.
void fill_2d(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, const voodoo2_fill2d_t *f)
{
    uint64_t run_start = 0, run_end = 0;
    bool have = false;
    const uint32_t length = f->units * 8;
    for (uint32_t k = 0; k < f->rows; k++) {
        // The mask wraps the start of a row. A row that starts near the end of memory can still
        // run past it, which fill_range handles by splitting.
        uint32_t start = (f->page * 4096 + f->offset + f->x * 8 + k * 4096) & VOODOO2_FB_MASK;
        if (have && start == run_end) {
            run_end += length;
            continue;
        }
        if (have)
            fill_range(g, slot, (uint32_t)run_start, (uint32_t)run_end, f->value);
        // The range is held back until a row fails to join it, so the last one is sent after the
        // loop.
        run_start = start;
        run_end = (uint64_t)start + length;
        have = true;
    }
    if (have && length)
        fill_range(g, slot, (uint32_t)run_start, (uint32_t)std::min<uint64_t>(run_end, UINT32_MAX),
                   f->value);
}

// Copies one pixel from the shadow to its surface, so the walker must have stored it before this
// is called. The row's valid bit is left alone: both sides receive the pixel, and a row that was
// stale elsewhere stays so.
void lfb_pixel(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, uint32_t buffer, int32_t x,
               int32_t y)
{
    v2gpu_surface_t *s = buffer_surface(g, slot, buffer);
    if (!s || x < 0 || y < 0 || (uint32_t)x >= s->width || (uint32_t)y >= s->height)
        return;
    const bool depth = s->depth;
    uint16_t v = voodoo2_fb_read16(g->target->fb, voodoo2_fb_address(s->base, g->stride, x, y));
    // The open run grows only by the next pixel to the right on the same row and surface, and only
    // while it has room. Anything else closes it and starts a new one.
    if (!(g->run_open && g->run_surface == s->id && g->run_y == (uint32_t)y &&
          g->run_x + g->run_count == (uint32_t)x && g->run_count < s->width &&
          g->run_depth == depth)) {
        voodoo2_gpu_close_open(g);
        // Room for a whole row is reserved up front, as the length is not known yet. The 20 is the
        // 28-byte header without the 8 bytes that gpu_backend_reserve does not count.
        uint32_t off = gpu_backend_reserve(&g->b, V2GPU_PIXELS, 20 + s->width * bytes_per_pixel(s));
        if (off == RING_NO_SPACE)
            return;
        g->run_open = true;
        g->run_offset = off;
        g->run_surface = s->id;
        g->run_x = (uint32_t)x;
        g->run_y = (uint32_t)y;
        g->run_count = 0;
        g->run_depth = depth;
    }
    uint8_t *p = gpu_backend_record(&g->b, g->run_offset) + 28 + g->run_count * (depth ? 2 : 4);
    uint8_t *end = put_pixel(p, v, depth);
    if (depth && !(g->run_count & 1))
        end[0] = end[1] = 0;  // the padding of an odd count, inside the reservation
    g->run_count++;
}

void pixel_write(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot,
                 voodoo2_raster_target_t *target, const voodoo2_raster_cmd_t *cmd)
{
    const voodoo2_fb_pixel_t *p = &cmd->fb_pixel;
    // With bit 8 of lfbMode clear, the write bypasses the pixel pipeline: the walker stores it in
    // the shadow and the result is copied over. Otherwise it is drawn as a one-pixel quad with the
    // triangle's modes and scissor.
    if (!(slot->lfbMode & (1u << 8))) {
        voodoo2_raster_walk(slot, target, cmd);
        if (p->write_colour)
            lfb_pixel(g, slot, p->buffer, p->x, p->y);
        if (p->write_depth)
            lfb_pixel(g, slot, 3, p->x, p->y);
        return;
    }
    const uint32_t fbz = slot->fbzMode;
    v2gpu_surface_t *colour = buffer_surface(g, slot, voodoo2_draw_buffer(fbz));
    v2gpu_surface_t *depth = buffer_surface(g, slot, 3);
    if (!colour || !depth)
        return;
    int32_t sc[4];
    scissor(g, slot, colour, sc);
    if (sc[0] >= sc[2] || sc[1] >= sc[3])
        return;
    const bool mirror = fbz & (1u << 17);
    const uint32_t tex[2] = {0, 0}, first[2] = {0, 0};
    uint8_t state[512];
    pipeline_state(g, slot, colour, V2GPU_KIND_PIXEL | (mirror ? V2GPU_KIND_MIRROR : 0), 0, tex,
                   first, state);
    const uint32_t key[9] = {
        colour->id,      depth->id,      0, 0, mode_word(slot), (uint32_t)sc[0], (uint32_t)sc[1],
        (uint32_t)sc[2], (uint32_t)sc[3]};
    uint8_t *v = batch_room(g, key, state, 6);
    if (!v)
        return;
    // The pixel's own depth counts only if it carries one and bit 14 of lfbMode is clear;
    // otherwise the low 16 bits of zaColor stand in.
    uint32_t z = (p->depth_given && !(slot->lfbMode & (1u << 14))) ? p->depth & 0xFFFF
                                                                   : slot->zaColor & 0xFFFF;
    const double x = p->x, y = p->y;
    // A square centred on the sample: pixel 10 spans 9.5 to 10.5, so exactly one sample is
    // covered.
    const double q[6][2] = {{x - 0.5, y - 0.5}, {x + 0.5, y - 0.5}, {x - 0.5, y + 0.5},
                            {x + 0.5, y - 0.5}, {x + 0.5, y + 0.5}, {x - 0.5, y + 0.5}};
    for (int i = 0; i < 6; i++) {
        float f[16] = {};
        f[0] = (float)q[i][0];
        f[1] = (float)q[i][1];
        f[2] = (float)z;
        f[3] = (float)z / 65536.0f;
        f[4] = (float)(p->r & 0xFF);
        f[5] = (float)(p->g & 0xFF);
        f[6] = (float)(p->b & 0xFF);
        f[7] = (float)(p->a & 0xFF);
        put_vertex(v + 64 * i, f);
    }
    // The one-row form of mirror_rows: with a height of 480, row 0 becomes 479.
    int32_t row = mirror ? (int32_t)g->height - 1 - p->y : p->y;
    if (fbz & (1u << 9))
        set_rows(colour, row, row + 1, false);
    if (fbz & (1u << 10))
        set_rows(depth, row, row + 1, false);
    g->st.lfb_pipe++;
    count_pixels(target, 1);
}

// Marks the end of a frame: it restarts the storm count and its time window, then shows the
// surface that holds the offset.
void present(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot, uint32_t offset)
{
    g->frame++;
    g->bands = 0;
    g->window_start = gpu_backend_now_ms();
    if (!gpu_backend_engaged(&g->b)) {
        // While presenting is wanted but the walker draws, eight presents have to pass before the
        // GPU is tried again. This is the waiting time after a readback storm, which resets swaps
        // to 0.
        if (g->present_wanted && !g->b.lost && ++g->swaps >= 8) {
            g->swaps = 0;
            engage(g, slot, true);
        }
        return;
    }
    voodoo2_gpu_close_open(g);
    v2gpu_surface_t *shown = nullptr;
    for (v2gpu_surface_t &s : g->surface)
        if (s.id && offset >= s.base &&
            (uint64_t)offset < (uint64_t)s.base + g->stride * s.height) {
            shown = &s;
            break;
        }
    // No surface covers the offset yet, so one is created from the shadow if it is one of the two
    // displayable buffers. Any other offset shows nothing new.
    if (!shown && (offset == slot->buffer_offset[0] || offset == slot->buffer_offset[1]))
        shown = buffer_surface(g, slot, offset == slot->buffer_offset[0] ? 0 : 1);
    if (!shown)
        return;
    if (put_words(g, V2GPU_PRESENT, {shown->id})) {
        gpu_backend_publish(&g->b);
        g->st.presents++;
    }
}

// Makes a byte range of the shadow current before the CPU uses it, by reading back the rows of
// each surface that it crosses.
void readback_request(voodoo2_gpu_t *g, const voodoo2_readback_t *r)
{
    if (!gpu_backend_engaged(&g->b))
        return;
    voodoo2_gpu_close_open(g);
    double now = gpu_backend_now_ms();
    // Without presents the band count would grow without end, so it also restarts after 250 ms. A
    // slow trickle of reads then does not count as a storm.
    if (now - g->window_start > 250.0) {
        g->bands = 0;
        g->window_start = now;
    }
    const uint32_t before = g->bands;
    const uint64_t lo = r->start, hi = (uint64_t)r->start + r->length;
    for (v2gpu_surface_t &s : g->surface) {
        if (!s.id || g->b.lost || !g->stride)
            continue;
        uint64_t a = std::max<uint64_t>(lo, s.base);
        uint64_t b = std::min<uint64_t>(hi, (uint64_t)s.base + (uint64_t)g->stride * s.height);
        if (a >= b)
            continue;
        readback_rows(g, &s, (uint32_t)((a - s.base) / g->stride),
                      (uint32_t)((b - 1 - s.base) / g->stride) + 1);
    }
    // Requests without bit 0 in the flag still fetch their rows but are taken out of the storm
    // count.
    if (!(r->flag & 1))
        g->bands = before;
    // Each band means a blocking wait on the worker. From 17 in one window on, the walker takes
    // over, after a full readback so that no pixels are lost.
    if (g->bands >= 17 && !g->b.lost) {
        g->st.storms++;
        g->swaps = 0;
        log_printf(v2_log(), 1, "webgpu: readback storm (%u bands this frame) — disengaging",
                   g->bands);
        disengage(g, false, true);
    }
}

}  // namespace

// Returns null when there is no usable backend or memory. The target is kept by pointer and must
// outlive the returned object.
voodoo2_gpu_t *voodoo2_gpu_attach(voodoo2_raster_target_t *target)
{
    if (!gpu_backend_available(&kKind))
        return nullptr;
    // Zeroed memory is a valid start: all surface slots are free and neither a batch nor a run is
    // open.
    voodoo2_gpu_t *g = (voodoo2_gpu_t *)std::calloc(1, sizeof(voodoo2_gpu_t));
    if (!g)
        return nullptr;
    g->target = target;
    g->tex = (v2gpu_texture_t *)std::calloc(V2GPU_TEX_ENTRIES, sizeof(v2gpu_texture_t));
    g->page_stamp[0] = (uint32_t *)std::calloc(V2GPU_TEX_PAGES, 4);
    g->page_stamp[1] = (uint32_t *)std::calloc(V2GPU_TEX_PAGES, 4);
    // Opening the backend comes last in the chain, so on failure there is just memory to release,
    // and free accepts the null pointers among it.
    if (!g->tex || !g->page_stamp[0] || !g->page_stamp[1] || !gpu_backend_open(&g->b, &kKind)) {
        std::free(g->tex);
        std::free(g->page_stamp[0]);
        std::free(g->page_stamp[1]);
        std::free(g);
        return nullptr;
    }
    return g;
}

void voodoo2_gpu_free(voodoo2_gpu_t *g)
{
    if (!g)
        return;
    if (!g->b.lost)
        voodoo2_gpu_close_open(g);
    // The backend is embedded in g, so it has to be closed before g is freed. Pixels still on the
    // GPU are not read back here.
    gpu_backend_close(&g->b, V2GPU_FINAL_FENCE);
    std::free(g->tex);
    std::free(g->page_stamp[0]);
    std::free(g->page_stamp[1]);
    std::free(g);
}

// Routes each command to the GPU path or the walker. Commands must arrive in order, as the row
// bitmap and the open records reflect all those before.
void voodoo2_gpu_execute(voodoo2_gpu_t *g, const voodoo2_raster_state_t *slot,
                         voodoo2_raster_target_t *target, const voodoo2_raster_cmd_t *cmd)
{
    const uint8_t kind = cmd->kind;
    if (kind > VOODOO2_CMD_READBACK)
        return;
    bool engaged = gpu_backend_engaged(&g->b);
    switch (kind) {
    case VOODOO2_CMD_TRIANGLE:
    case VOODOO2_CMD_FASTFILL:
    case VOODOO2_CMD_FB_PIXEL:
    case VOODOO2_CMD_FB_RAW:
    case VOODOO2_CMD_FILL2D:
        // Drawing commands check the layout first. resync can leave the backend disengaged, and
        // its result then sends this same command to the walker.
        if (engaged)
            engaged = resync(g, slot);
        break;
    default:
        break;
    }
    switch (kind) {
    case VOODOO2_CMD_TRIANGLE:
        if (!engaged)
            return voodoo2_raster_walk(slot, target, cmd);
        return triangle(g, slot, target, cmd);
    case VOODOO2_CMD_FASTFILL: {
        if (!engaged)
            return voodoo2_raster_walk(slot, target, cmd);
        const uint32_t fbz = slot->fbzMode;
        // A fill with both write bits clear changes nothing. The rectangle is the fill one, which
        // applies even when clipping is off.
        if (fbz & (3u << 9))
            fill_rect(g, slot, nullptr, nullptr, slot->fill_left, slot->fill_right,
                      slot->fill_low_y, slot->fill_high_y, fbz & (1u << 17),
                      slot->color1 & 0xFFFFFF, false, fbz & (1u << 9), fbz & (1u << 10));
        return;
    }
    case VOODOO2_CMD_FB_PIXEL:
        if (!engaged)
            return voodoo2_raster_walk(slot, target, cmd);
        return pixel_write(g, slot, target, cmd);
    case VOODOO2_CMD_FB_RAW:
        // The walker goes first, because lfb_pixel takes the pixel's value from the shadow.
        voodoo2_raster_walk(slot, target, cmd);
        if (engaged)
            lfb_pixel(g, slot, cmd->fb_raw.buffer, cmd->fb_raw.x, cmd->fb_raw.y);
        return;
    case VOODOO2_CMD_TEXWRITE:
        // Texture memory is written by the walker whether engaged or not, so it is current at any
        // switch. The GPU side is told afterwards.
        voodoo2_raster_walk(slot, target, cmd);
        if (engaged)
            voodoo2_gpu_texture_written(g, slot, &cmd->texwrite);
        return;
    case VOODOO2_CMD_FILL2D:
        if (!engaged)
            return voodoo2_raster_walk(slot, target, cmd);
        return fill_2d(g, slot, &cmd->fill2d);
    case VOODOO2_CMD_PRESENT_REQUEST: {
        const uint32_t v = cmd->value;
        // Bit 0 asks for the GPU and bit 1 asks to keep its pixels on the way out: 1 engages at
        // once, 0 stops and discards, 2 stops after reading back.
        g->present_wanted = v & 1;
        if (!engaged && (v & 1) && !g->b.lost)
            engage(g, slot, true);
        else if (engaged && !(v & 1))
            disengage(g, !(v & 2), true);
        return;
    }
    case VOODOO2_CMD_PRESENT:
        return present(g, slot, cmd->present[1]);
    case VOODOO2_CMD_GAMMA: {
        const uint32_t chunk = cmd->gamma.chunk;
        if (chunk > 3)
            return;
        // The 768-byte table arrives in four chunks of 192, and the last one triggers sending the
        // whole, so chunks 0 to 2 must come before chunk 3.
        std::memcpy(g->gamma + chunk * 192, cmd->gamma.bytes, 192);
        if (chunk == 3 && engaged) {
            uint32_t off = voodoo2_gpu_reserve(g, V2GPU_GAMMA, 776);
            if (off != RING_NO_SPACE)
                std::memcpy(gpu_backend_record(&g->b, off) + 8, g->gamma, 768);
        }
        return;
    }
    case VOODOO2_CMD_READBACK:
        return readback_request(g, &cmd->readback);
    default:
        return voodoo2_raster_walk(slot, target, cmd);
    }
}

// Closes and publishes what has been gathered so far, so that the worker does not wait for a next
// command to see it. A null g is accepted.
void voodoo2_gpu_idle(voodoo2_gpu_t *g)
{
    if (!g || !gpu_backend_engaged(&g->b))
        return;
    voodoo2_gpu_close_open(g);
    gpu_backend_publish(&g->b);
}

int voodoo2_gpu_engaged(voodoo2_gpu_t *g)
{
    return g && gpu_backend_engaged(&g->b) ? 1 : 0;
}

char *voodoo2_gpu_stats_line(voodoo2_gpu_t *g, char *buffer, size_t size)
{
    // Without a buffer there is nothing to write, and a null g gives an empty string. snprintf
    // cuts a long line to size and still terminates it.
    if (!buffer || !size)
        return buffer;
    if (!g) {
        buffer[0] = 0;
        return buffer;
    }
    const v2gpu_stats_t &s = g->st;
    // The casts match the arguments to %llu whatever type the 64-bit counters have on the
    // platform.
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    std::snprintf(
        buffer, size,
        "engaged=%d lost=%d engages=%llu disengages=%llu storms=%llu resyncs=%llu tris=%llu "
        "draws=%llu fills=%llu lfb_runs=%llu lfb_pipe=%llu presents=%llu readback_bands=%llu "
        "readback_rows=%llu tex_create=%llu tex_upload=%llu tex_upload_bytes=%llu tex_evict=%llu "
        "tex_bytes=%llu fallback_stipple=%llu fallback_dstfog=%llu fallback_zacmp=%llu "
        "gpu_frames=%u gpu_draws=%u gpu_flushes=%u gpu_pipelines=%u gpu_readbacks=%u",
        voodoo2_gpu_engaged(g), g->b.lost ? 1 : 0, u(s.engages), u(s.disengages), u(s.storms),
        u(s.resyncs), u(s.tris), u(s.draws), u(s.fills), u(s.lfb_runs), u(s.lfb_pipe),
        u(s.presents), u(s.readback_bands), u(s.readback_rows), u(s.tex_create), u(s.tex_upload),
        u(s.tex_upload_bytes), u(s.tex_evict), u(g->tex_bytes), u(s.fallback_stipple),
        u(s.fallback_dstfog), u(s.fallback_zacmp), gpu_backend_word(&g->b, GPU_HDR_GPU_FRAMES),
        gpu_backend_word(&g->b, GPU_HDR_GPU_DRAWS), gpu_backend_word(&g->b, GPU_HDR_GPU_FLUSHES),
        gpu_backend_word(&g->b, GPU_HDR_GPU_PIPELINES),
        gpu_backend_word(&g->b, GPU_HDR_GPU_READBACKS));
    return buffer;
}
