// The host frame conversion, one 640 x 480 picture per iteration in each
// pixel format, with the colour table and (for the second variant) transfer
// and gamma tables: pixels converted per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/peripherals/video/display.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

void BM_DisplayConvert(benchmark::State &state)
{
    uint32_t format = (uint32_t)state.range(0);
    bool tables = state.range(1) != 0;
    int bpp = display_bpp(format);
    // The fixed seed gives every run the same pixels and colour table.
    std::mt19937 rng(1);
    uint32_t stride = (kWidth * (uint32_t)bpp + 7) / 8;
    std::vector<uint8_t> pixels((size_t)stride * kHeight), clut(256 * 4), curve(768);
    for (auto &v : pixels)
        v = (uint8_t)rng();
    for (auto &v : clut)
        v = (uint8_t)rng();
    // Three falling ramps of 256 entries: index 0 gives 255, index 255 gives 0, and index 256
    // starts again at 255. The same curve serves as both the transfer and the gamma table.
    for (size_t i = 0; i < curve.size(); i++)
        curve[i] = (uint8_t)(255 - i % 256);
    display_t d = {};
    d.width = kWidth;
    d.height = kHeight;
    d.stride = stride;
    d.format = format;
    d.pixels = pixels.data();
    d.clut = clut.data();
    d.clut_len = 256;
    d.transfer = tables ? curve.data() : nullptr;
    std::vector<uint8_t> out((size_t)kWidth * kHeight * 4);
    for (auto _ : state) {
        display_converter_t conv;
        // Set up inside the timed loop, so each picture's time includes preparing the converter as
        // well as its 480 rows.
        display_converter_init(&conv, &d, tables ? curve.data() : nullptr);
        for (uint32_t y = 0; y < kHeight; y++)
            display_converter_row(&conv, y, out.data() + (size_t)kWidth * 4 * y);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kWidth * kHeight);
    state.SetLabel(display_format_name(format));
}

}  // namespace

// The first argument is the pixel format and the second turns the tables on, giving 14 runs. Each
// format number must be one that display_bpp accepts, as the stride and buffer size derive from
// it.
BENCHMARK(BM_DisplayConvert)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}});
