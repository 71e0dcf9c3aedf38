// What the Rage 128 backend takes of the drawing engines: solid rectangle
// fills of the 2D engine that lie inside one surface, and the 3D draws whose
// state the GPU worker can reproduce (the rest stays with software).
#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

// rage128_gpu_fill turns a rectangle of VRAM bytes into pixel coordinates of the live surface that
// holds it, queues one fill record and makes its rows the GPU's; 0 means no fill was queued.
// rage128_gpu_classify packs the 3D registers into one mode word, or counts a single fallback
// reason and returns false. It takes its channel bits from rage128_gpu_channel_masks, which leaves
// all four masks zero for a datatype not in its table.
void rage128_gpu_channel_masks(uint32_t datatype, uint32_t masks[4])
{
    static const uint32_t table[][5] = {
        {3, 0x7C00, 0x3E0, 0x1F, 0x8000},        {4, 0xF800, 0x7E0, 0x1F, 0},
        {6, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {7, 0xE0, 0x1C, 0x3, 0},
        {15, 0xF00, 0xF0, 0xF, 0xF000},
    };
    for (int i = 0; i < 4; i++)
        masks[i] = 0;
    for (const auto &row : table)
        if (row[0] == datatype)
            for (int i = 0; i < 4; i++)
                masks[i] = row[i + 1];
}

int rage128_gpu_fill(rage128_gpu_t *g, uint32_t offset, uint32_t pitch, uint32_t bpp, int32_t x0,
                     int32_t y0, int32_t x1, int32_t y1, uint32_t value)
{
    if (!g || g->b.lost || !rage128_gpu_engaged(g) || x0 >= x1 || y0 >= y1 || x0 < 0 || y0 < 0)
        return 0;
    const rage128_t *c = g->card;
    // One past the last byte, in 64 bits so the products cannot wrap: offset 0, bpp 4, pitch 2560,
    // x1 10 and y1 3 give 40 + 5120 = 5160.
    const uint64_t last =
        (uint64_t)offset + (uint64_t)bpp * (uint32_t)x1 + (uint64_t)pitch * (uint32_t)(y1 - 1);
    if (c->gpu_low >= last)
        return 0;
    const uint64_t first =
        (uint64_t)offset + (uint64_t)bpp * (uint32_t)x0 + (uint64_t)pitch * (uint32_t)y0;
    if (first >= c->gpu_high)
        return 0;
    r128gpu_surface_t *s = nullptr;
    for (r128gpu_surface_t &t : g->surface)
        if (t.id && t.pitch == pitch && t.base <= first &&
            (uint64_t)t.base + (uint64_t)pitch * t.height >= last) {
            s = &t;
            break;
        }
    if (!s)
        return 0;
    const uint32_t t = s->bytes_per_pixel;
    if (!bpp || bpp % t)
        return 0;
    // A fill unit may span several surface pixels, if each gets the same value: a 4-byte fill of
    // 0x12341234 on a 2-byte surface passes as two pixels of 0x1234, while 0x12345678 is refused.
    const uint32_t n = bpp / t;
    const uint32_t unit = t >= 4 ? 0xFFFFFFFFu : (1u << (8 * t)) - 1;
    for (uint32_t k = 1; k < n; k++)
        if (((value >> (8 * t * k)) & unit) != (value & unit))
            return 0;
    if ((first - s->base) % pitch % t)
        return 0;
    const uint32_t x = (uint32_t)((first - s->base) % pitch / t);
    const uint32_t y = (uint32_t)((first - s->base) / pitch);
    // The search above compared byte ranges only, so the rectangle may still run past the right
    // edge into the rest of the pitch.
    const uint64_t x_end = x + (uint64_t)n * (uint32_t)(x1 - x0);
    const uint64_t y_end = y + (uint64_t)(uint32_t)(y1 - y0);
    if (x_end > s->width || y_end > s->height)
        return 0;
    // Ownership covers whole rows, so the pixels beside the rectangle must be current on the GPU
    // before its rows are marked as owned.
    if (!rage128_gpu_upload_dirty(g, s))
        return 0;
    const uint32_t words[7] = {s->kind ? 0 : s->id, s->kind ? s->id : 0, x,           y,
                               (uint32_t)x_end,     (uint32_t)y_end,     value & unit};
    if (!rage128_gpu_put(g, R128GPU_FILL, words, 7))
        return 0;
    rage128_gpu_own_rows(g, s, y, (uint32_t)y_end);
    g->st.fills++;
    return 1;
}

bool rage128_gpu_classify(rage128_gpu_t *g, const r128gpu_draw_regs_t *d, uint32_t *mode)
{
    const uint32_t pc = d->pixel_cntl, misc = d->misc_3d;
    const uint32_t front = d->setup_cntl >> 3 & 3, back = d->setup_cntl >> 1 & 3;
    const bool blending = pc & (1u << 9);
    const uint32_t sf = misc >> 16 & 15, df = misc >> 20 & 15;
    int reason = -1;
    if (d->prim_type < 4 || d->prim_type > 7 || (front != 0 && front != 3) || back == 1 ||
        back == 2)
        reason = R128GPU_FB_PRIM;
    else if (d->rop3 != 0xCC)
        reason = R128GPU_FB_ROP;
    else if (d->stipple)
        reason = R128GPU_FB_STIPPLE;
    else if (d->bytes_per_pixel == 1 && d->colour_format != 7)
        reason = R128GPU_FB_FORMAT;
    else if ((pc & 8) && d->z_mask == 0xFFFFFF)
        reason = R128GPU_FB_STENCIL;
    else if ((pc & 1) && d->z_bytes != 2)
        reason = R128GPU_FB_ZDEPTH;
    else if (blending && ((misc & (1u << 12)) || (sf != 11 && sf != 12 && df == 10)))
        reason = R128GPU_FB_BLEND;
    // Mode bits: 0 blending, 1 from misc_3d bit 13, 4 up the source factor, 8 up the destination
    // factor, 12 depth, 13 to 15 the depth function, 16 depth writes, 17 to 20 the channels.
    uint32_t m = (misc >> 13 & 1) << 1;
    if (reason < 0) {
        uint32_t masks[4];
        rage128_gpu_channel_masks(d->colour_format, masks);
        for (int c = 0; c < 4; c++) {
            if (!masks[c])
                continue;
            // A channel is written whole or not at all. In datatype 4 the first mask is 0xF800: a
            // write mask of 0xFFFF sets bit 17, and 0x8000 refuses the draw.
            const uint32_t held = d->write_mask & masks[c];
            if (held == masks[c])
                m |= 1u << (17 + c);
            else if (held)
                reason = R128GPU_FB_WMASK;
        }
    }
    if (reason >= 0) {
        g->fallback[reason]++;
        return false;
    }
    if (blending) {
        // Source codes 11 and 12 fix both factors and ignore df, which is why the refusal of df 10
        // exempts them. Otherwise sf 4 with df 5 gives 0x541.
        uint32_t src, dst;
        if (sf == 11)
            src = 4, dst = 5;
        else if (sf == 12)
            src = 5, dst = 4;
        else
            src = sf > 12 ? 0 : sf, dst = df > 10 ? 0 : df;
        m |= 1u | src << 4 | dst << 8;
    }
    // A z_sten_cntl of 0x30 holds function 3 and adds 0x7000.
    if (pc & 1)
        m |= 1u << 12 | (d->z_sten_cntl >> 4 & 7) << 13;
    if (pc & 2)
        m |= 1u << 16;
    *mode = m;
    return true;
}
