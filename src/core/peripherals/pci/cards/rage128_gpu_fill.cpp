// The Rage 128 backend's share of the 2D engine: solid rectangle fills that
// lie inside one surface go to the GPU worker; everything else stays with
// the 2D engine.
#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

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
    const uint32_t n = bpp / t;
    const uint32_t unit = t >= 4 ? 0xFFFFFFFFu : (1u << (8 * t)) - 1;
    for (uint32_t k = 1; k < n; k++)
        if (((value >> (8 * t * k)) & unit) != (value & unit))
            return 0;
    if ((first - s->base) % pitch % t)
        return 0;
    const uint32_t x = (uint32_t)((first - s->base) % pitch / t);
    const uint32_t y = (uint32_t)((first - s->base) / pitch);
    const uint64_t x_end = x + (uint64_t)n * (uint32_t)(x1 - x0);
    const uint64_t y_end = y + (uint64_t)(uint32_t)(y1 - y0);
    if (x_end > s->width || y_end > s->height)
        return 0;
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
