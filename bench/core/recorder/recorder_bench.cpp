// The recorder's encoding cost per frame at each canvas depth: a 640 x 480
// screen of the matching format, a band of changed rows captured as the
// frame capture does (XOR against the previous frame) and handed to the
// writer, which converts it, encodes ZMBV and stores the block (in
// /dev/null). Arguments: canvas bits (8, 15, 16, 32), changed rows (32 or
// the whole screen) and deflate level (3, or 0 as a worker far behind uses).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/peripherals/video/display.h"
#include "core/recorder/recorder_capture.h"
#include "core/recorder/recorder_queue.h"
#include "core/recorder/recorder_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t W = 640, H = 480;

struct Depth {
    uint32_t format;
    uint32_t klass;
};

Depth depth_of(int bits)
{
    switch (bits) {
    case 8:
        return {DISPLAY_8BPP_CLUT, REC_CLASS_INDEXED};
    case 15:
        return {DISPLAY_16BPP_555, REC_CLASS_15};
    case 16:
        return {DISPLAY_16BPP_565, REC_CLASS_16};
    default:
        return {DISPLAY_32BPP_XRGB, REC_CLASS_32};
    }
}

// A picture with flat areas and detail, as desktops have.
void paint(Bytes &screen, uint64_t row, std::mt19937 &rng, uint32_t first, uint32_t end)
{
    for (uint32_t y = first; y < end; y++)
        for (uint64_t x = 0; x < row; x++)
            screen[y * row + x] = (x / 24 + y / 16 + (uint32_t)rng() % 3) % 5 == 0
                                      ? (uint8_t)rng()
                                      : (uint8_t)(y / 40);
}

void BM_RecorderFrame(benchmark::State &state)
{
    Depth d = depth_of((int)state.range(0));
    uint32_t band = (uint32_t)state.range(1);
    int level = (int)state.range(2);
    uint64_t row = recorder_row_bytes(d.format, W);
    recorder_writer_t *w = recorder_writer_create();
    std::string path = "/dev/null";
    Bytes seg(40 + path.size());
    rec_segment_t head = {W, H, 0, 0, d.klass, 1, 0, 0, 1, (uint32_t)path.size()};
    std::memcpy(seg.data(), &head, 40);
    std::memcpy(seg.data() + 40, path.data(), path.size());
    if (recorder_writer_record(w, REC_SEGMENT, seg.data(), seg.size(), 3) != 0) {
        state.SkipWithError(recorder_writer_error(w));
        recorder_writer_delete(w);
        return;
    }
    std::mt19937 rng(1);
    Bytes screen(row * H), previous(row * H);
    paint(screen, row, rng, 0, H);
    // The first record: the whole screen with its palette.
    Bytes rec(32 + 768 + row * H);
    uint32_t flags = FRAME_KEY | FRAME_GEOMETRY | FRAME_PALETTE;
    rec_frame_t fh = {flags, W, H, d.format, (uint32_t)row, 0, H, 256};
    std::memcpy(rec.data(), &fh, 32);
    for (int i = 0; i < 768; i++)
        rec[32 + (size_t)i] = (uint8_t)(i * 7);
    std::memcpy(rec.data() + 800, screen.data(), screen.size());
    recorder_writer_record(w, REC_FRAME, rec.data(), rec.size(), 3);
    previous = screen;
    uint32_t first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        first = band >= H ? 0 : (first + 37) % (H - band);
        uint32_t end = first + (band < H ? band : H);
        paint(screen, row, rng, first, end);
        rec_frame_t f = {0, W, H, d.format, (uint32_t)row, first, end, 256};
        std::memcpy(rec.data(), &f, 32);
        recorder_copy_rows(screen.data(), row, previous.data(), row, first, end, true,
                           rec.data() + 32);
        state.ResumeTiming();
        if (recorder_writer_record(w, REC_FRAME, rec.data(), 32 + row * (end - first), level)) {
            state.SkipWithError(recorder_writer_error(w));
            break;
        }
    }
    recorder_writer_counters_t counters;
    recorder_writer_counters(w, &counters);
    state.counters["bytes/frame"] =
        benchmark::Counter((double)counters.video_bytes / (double)counters.video_frames);
    state.SetItemsProcessed(state.iterations());
    recorder_writer_delete(w);
}
BENCHMARK(BM_RecorderFrame)
    ->ArgNames({"bits", "rows", "level"})
    ->ArgsProduct({{8, 15, 16, 32}, {32, (int)H}, {3, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
