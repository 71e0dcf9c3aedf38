// Voodoo2 triangles through the rasteriser: Gouraud-shaded and dithered,
// then bilinear-textured and depth-tested, on the synchronous walker and on
// the worker thread. Reports triangles and pixels per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace {

// Must stay a power of two, because fill forms the texture address mask as TEX_RAM - 1.
constexpr uint32_t TEX_RAM = 512u << 10;
constexpr uint32_t PITCH = 2048;
constexpr int TRIANGLES = 256;  // per iteration

// The rasteriser is handed the addresses of target and of the Card itself, so a Card must not move
// once built. The destructor body frees the rasteriser before the vectors it draws into are
// destroyed.
struct Card {
    std::vector<uint8_t> fb = std::vector<uint8_t>(VOODOO2_FB_SIZE);
    std::vector<uint8_t> tex = std::vector<uint8_t>(TEX_RAM);
    voodoo2_raster_target_t target{};
    bool textured;
    voodoo2_raster_t *raster;

    Card(const char *backend, bool with_texture) : textured(with_texture)
    {
        // Keeps bits 24 to 31 of the product, a repeatable scatter: i = 1 gives 0x9E, i = 2 gives
        // 0x3C.
        for (size_t i = 0; i < tex.size(); i++)
            tex[i] = (uint8_t)(i * 2654435761u >> 24);
        target.fb = fb.data();
        target.texram[0] = target.texram[1] = tex.data();
        raster = voodoo2_raster_create(backend, &target, fill, this);
    }
    ~Card() { voodoo2_raster_free(raster); }

    static void fill(void *user, voodoo2_raster_state_t *s)
    {
        const Card *card = static_cast<const Card *>(user);
        *s = voodoo2_raster_state_t{};
        s->fbzMode = 1u << 9 | 1u << 8;  // RGB write, dithered
        s->clip_right = 640;
        s->clip_high_y = 480;
        s->y_origin = 480;
        s->buffer_offset[1] = 0x100000;
        s->buffer_offset[3] = 0x200000;
        s->row_pitch = PITCH;
        if (!card->textured)
            return;
        s->fbzMode |= 1u << 4 | 1u << 10 | 1u << 5;             // depth test "less", depth write
        s->fbzColorPath = 1u | 1u << 27 | 1u << 10 | 1u << 13;  // texel times iterated
        s->textures_enabled = s->uses_texture = 1;
        s->tmu1_not_needed = 1;
        voodoo2_tmu_state_t &t = s->tmu[0];
        t.ram_mask = TEX_RAM - 1;
        t.format = 10;  // RGB 565
        t.filter[0] = t.filter[1] = 1;
        t.perspective = 1;
        t.lod_min = 8;
        t.lod_max = 32;
        t.cc_flags = VOODOO2_COMBINE_ZERO_OTHER;
        t.ca_flags = VOODOO2_COMBINE_ZERO_OTHER;
        t.cc_add = 1;
        t.ca_add = 1;
        t.ignores_input = 1;
        uint32_t base = 0;
        // Levels are packed back to back at two bytes a texel: level 0 takes 131,072 bytes, so
        // level 1 starts there and level 2 at 163,840. Capping the shift at 8 keeps level 9 at 1 x
        // 1 instead of zero.
        for (int lod = 0; lod < 10; lod++) {
            t.lod_width[lod] = t.lod_height[lod] = (uint16_t)(256u >> (lod < 8 ? lod : 8));
            t.lod_base[lod] = base;
            base += (uint32_t)t.lod_width[lod] * t.lod_height[lod] * 2;
        }
    }
};

// A strip of triangles over the screen, each about 32 x 32 pixels.
voodoo2_raster_cmd_t triangle_at(int i)
{
    voodoo2_raster_cmd_t c{};
    c.kind = VOODOO2_CMD_TRIANGLE;
    // At most x is 599 and y is 439, so the corners at x + 40 and y + 38 stay inside the 640 x 480
    // clip. Corners carry four fraction bits: i = 20 gives x = 140 and xa = 2243, which is 140
    // 3/16.
    int32_t x = (i * 37) % 600, y = (i * 23) % 440;
    c.tri.xa = x * 16 + 3;
    c.tri.ya = y * 16 + 5;
    c.tri.xb = (x + 40) * 16;
    c.tri.yb = (y + 8) * 16 + 9;
    c.tri.xc = (x + 12) * 16 + 7;
    c.tri.yc = (y + 38) * 16;
    c.tri.sign = 0;
    // Colours carry 12 fraction bits. Red climbs by 5 a pixel, from 40 to about 240 across 40
    // pixels, so it stays below 255.
    c.tri.r = 40 << 12;
    c.tri.g = 200 << 12;
    c.tri.b = 90 << 12;
    c.tri.a = 255 << 12;
    c.tri.dr_dx = 5 << 12;
    c.tri.dg_dy = -3 << 12;
    c.tri.db_dx = 1 << 11;
    c.tri.z = (i % 4096) << 16;
    c.tri.dz_dx = 1 << 12;
    c.tri.w = 1ll << 30;
    c.tri.dw_dx = 1 << 20;
    for (voodoo2_tmu_iter_t &t : c.tri.tmu) {
        // s and t advance by one whole unit per pixel, while w grows by 1/1024 of its start value,
        // so the perspective divisor changes along a row.
        t.s = (int64_t)x << 18;
        t.t = (int64_t)y << 18;
        t.ds_dx = 1 << 18;
        t.dt_dy = 1 << 18;
        t.w = 1ll << 30;
        t.dw_dx = 1 << 20;
    }
    return c;
}

void run(benchmark::State &state, const char *backend, bool textured)
{
    Card card(backend, textured);
    std::vector<voodoo2_raster_cmd_t> cmds;
    for (int i = 0; i < TRIANGLES; i++)
        cmds.push_back(triangle_at(i));
    uint64_t pixels = 0;
    for (auto _ : state) {
        card.target.counters[VOODOO2_CNT_PIXELS_IN] = 0;
        for (voodoo2_raster_cmd_t &c : cmds)
            voodoo2_raster_submit(card.raster, &c);
        // The worker thread may still be drawing when submit returns, so the pixel counter is
        // read, and reset for the next iteration, only after this wait.
        voodoo2_raster_sync(card.raster);
        pixels += card.target.counters[VOODOO2_CNT_PIXELS_IN];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TRIANGLES);
    state.counters["triangles/s"] =
        benchmark::Counter((double)state.iterations() * TRIANGLES, benchmark::Counter::kIsRate);
    state.counters["pixels/s"] = benchmark::Counter((double)pixels, benchmark::Counter::kIsRate);
}

void BM_Voodoo2Gouraud(benchmark::State &state)
{
    run(state, "sw", false);
}
void BM_Voodoo2Textured(benchmark::State &state)
{
    run(state, "sw", true);
}
void BM_Voodoo2TexturedThread(benchmark::State &state)
{
    run(state, "thread", true);
}

BENCHMARK(BM_Voodoo2Gouraud);
BENCHMARK(BM_Voodoo2Textured);
// Rates use wall-clock time here, since the default, the calling thread's CPU time, would leave
// out the worker's drawing.
BENCHMARK(BM_Voodoo2TexturedThread)->UseRealTime();

}  // namespace
