// The Rage 128 host-GPU backend against a worker of the tests' own: record
// framing against the wire format, a plain reference that keeps the
// surfaces, replays uploads and fills and answers readbacks and presents;
// row ownership both ways, the per-frame work, storms, and the loss paths.
#include "core/peripherals/pci/cards/rage128_gpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/gpu_test_worker.h"
#include "core/peripherals/pci/cards/rage128_3d.h"
#include "core/peripherals/pci/cards/rage128_gpu_internal.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "support/log_capture.h"

namespace {

// Drives the GPU backend through its own calls for surfaces, fills, textures, draws and frames, on
// a card record that has VRAM but no bus around it. The backend writes records into a ring; the
// test worker hands them to a plain reference that checks their sizes, replays them and supplies
// the readback bytes. Tests then compare VRAM with a second card drawn by software, or look at the
// recorded sequence. Records still waiting in the ring have to be published and passed to the
// worker before a test can see them.
constexpr uint32_t VRAM = 8u << 20;
constexpr uint32_t PITCH = 1280;  // 640 pixels of 16 bits

// Records are padded to 8 bytes, so one with 20 bytes of content takes 24 in the ring and one with
// 28 takes 32.
uint32_t round8(uint32_t n)
{
    return (n + 7) & ~7u;
}

uint32_t bytes_of(uint32_t format)
{
    switch (format) {
    case 2:
    case 7:
        return 1;
    case 6:
        return 4;
    default:
        return 2;  // 3, 4, 15 and depth
    }
}

// The worker's side, reduced to what these tests draw: surfaces of VRAM
// rows, row uploads and fills; readbacks and presents answered.
struct Reference {
    // Rows are packed without padding, so row y starts at y * width * bpp.
    struct Surface {
        uint32_t width = 0, height = 0, bpp = 2;
        std::vector<uint8_t> bytes;
    };
    std::map<uint32_t, Surface> surfaces;
    struct Texture {
        uint32_t width = 0, rows = 0;
        std::vector<uint32_t> argb;
    };
    std::map<uint32_t, Texture> textures;
    std::vector<std::string> faults;
    // When false, type 9 records are taken in but the completion count stands still, which looks
    // to the backend like a worker that has stalled.
    bool finish_presents = true;

    void draw(const gpu_test_record_t &r);
    // Works in two passes over the type: the first finds the size the record should have, the
    // second carries it out. A wrong size is noted in faults, which the tests look at near their
    // end.
    void on(const gpu_test_record_t &r, uint32_t *header, uint8_t *readback)
    {
        // A type missing from the switch leaves this at 0 and is reported as a fault.
        uint32_t want = 0;
        switch (r.type) {
        case 1:
            want = 28;
            break;
        case 2:
        case 6:
        case 14:
            want = 12;
            break;
        case 3: {
            // The row size comes from the surface made earlier and the width in the record. Ten
            // rows of 640 pixels at 2 bytes give 24 + 12800 = 12824 bytes.
            auto it = surfaces.find(r.word(8));
            uint32_t rb = it == surfaces.end() ? 0 : it->second.bpp * r.word(16);
            want = 24 + ((r.word(20) * rb + 3) & ~3u);
            break;
        }
        case 8:
            want = 36;
            break;
        case 9:
            want = 32;
            break;
        case 10:
            want = 776;
            break;
        case 11:
            want = 24;
            break;
        case 12:
            want = 20;
            break;
        case 15:
            // A non-zero word at 20 means that 16384 bytes of cursor image follow the 24 bytes of
            // fields.
            want = r.word(20) ? 16408 : 24;
            break;
        case 7:
            // Three vertices give 564 + 240 = 804 bytes, padded to 808.
            want = 564 + 80 * r.word(44);
            break;
        case 4:
            want = 20;
            break;
        case 5:
            // Each texel takes two words, so a 4 x 4 upload is 24 + 16 * 8 = 152 bytes.
            want = 24 + r.word(20) * r.word(16) * 8;
            break;
        default:
            break;
        }
        // The length is checked twice: the padded size must equal both the bytes received and the
        // length the record states at byte 4.
        if (!want || round8(want) != r.bytes.size() || r.word(4) != r.bytes.size())
            faults.push_back("type " + std::to_string(r.type) + " of " +
                             std::to_string(r.bytes.size()) + " bytes");
        switch (r.type) {
        case 1: {
            Surface s;
            s.bpp = bytes_of(r.word(16));
            s.width = r.word(20);
            s.height = r.word(24);
            // A new surface starts as zeros, so rows the backend forgets to upload differ from
            // VRAM when they are read back.
            s.bytes.assign((size_t)s.width * s.height * s.bpp, 0);
            surfaces[r.word(8)] = s;
            break;
        }
        case 2:
            surfaces.erase(r.word(8));
            break;
        case 3: {
            Surface &s = surfaces.at(r.word(8));
            size_t rb = (size_t)s.width * s.bpp;
            // Word 12 is the first row and word 20 the number of rows; the pixels start at byte
            // 24.
            std::memcpy(s.bytes.data() + r.word(12) * rb, r.bytes.data() + 24, r.word(20) * rb);
            break;
        }
        case 8: {
            // The record has two surface ids, and the second is used when the first is 0.
            Surface &s = surfaces.at(r.word(8) ? r.word(8) : r.word(12));
            // The right and bottom edges are exclusive. The value is laid down low byte first, so
            // 0xF800 on a 2-byte surface is stored as 00 F8.
            for (uint32_t y = r.word(20); y < r.word(28); y++)
                for (uint32_t x = r.word(16); x < r.word(24); x++)
                    for (uint32_t k = 0; k < s.bpp; k++)
                        s.bytes[((size_t)y * s.width + x) * s.bpp + k] =
                            (uint8_t)(r.word(32) >> (8 * k));
            break;
        }
        case 4: {
            Texture t;
            t.width = r.word(12);
            t.rows = r.word(16);
            t.argb.assign((size_t)t.width * t.rows, 0);
            textures[r.word(8)] = t;
            break;
        }
        case 5: {
            Texture &t = textures.at(r.word(8));
            // Of the two words per texel the first is the expanded ARGB colour, which is kept
            // here; the second, at byte 28 for the first texel, is the raw texel that the tests
            // inspect.
            for (uint32_t y = 0; y < r.word(20); y++)
                for (uint32_t x = 0; x < r.word(16); x++)
                    t.argb[(size_t)(r.word(12) + y) * t.width + x] =
                        r.word(24 + 8 * (y * r.word(16) + x));
            break;
        }
        case 6:
            textures.erase(r.word(8));
            break;
        case 7:
            draw(r);
            break;
        case 9:
            if (finish_presents)
                __atomic_add_fetch(&header[GPU_HDR_PRESENT_DONE], 1u, __ATOMIC_SEQ_CST);
            break;
        case 11: {
            // Rows from word 16 up to but not including word 20 are placed at the start of the
            // readback area, whatever their place in the surface.
            Surface &s = surfaces.at(r.word(12));
            size_t rb = (size_t)s.width * s.bpp;
            std::memcpy(readback, s.bytes.data() + r.word(16) * rb, (r.word(20) - r.word(16)) * rb);
            break;
        }
        default:
            break;
        }
    }
};

// A draw batch drawn plainly, for what the 3D scenes of these tests use:
// ARGB 8888 colour, no depth, flat or smooth diffuse colour, or stage 0
// point-sampled and wrapped with white vertices; pixel centres inside the
// edge functions with the top-left tie rule.
void Reference::draw(const gpu_test_record_t &r)
{
    // A missing surface or texture id throws here, since at() does not create an entry.
    Surface &s = surfaces.at(r.word(8));
    const Texture *tex = r.word(16) ? &textures.at(r.word(16)) : nullptr;
    // Reads float k of vertex v. Vertices start at byte 564 and are 20 floats long: 0 and 1 are
    // the position, 3 to 6 are red, green, blue and alpha, and 11 to 13 are s, t and q.
    auto vf = [&](uint32_t v, uint32_t k) {
        float f;
        std::memcpy(&f, r.bytes.data() + 564 + 80 * v + 4 * k, 4);
        return (double)f;
    };
    // One or two vertices left over at the end of the list draw nothing.
    for (uint32_t t = 0; t + 3 <= r.word(44); t += 3) {
        double x[3], y[3];
        long long X[3], Y[3];
        for (int k = 0; k < 3; k++) {
            x[k] = vf(t + k, 0), y[k] = vf(t + k, 1);
            // Coverage is decided in whole sixteenths of a pixel, so the edge tests below are
            // exact: 4.3 * 16 = 68.8 becomes 69.
            X[k] = (long long)std::floor(x[k] * 16 + 0.5);
            Y[k] = (long long)std::floor(y[k] * 16 + 0.5);
        }
        // Attribute planes: a(col, row) at pixel centres.
        const double ax = x[1] - x[0], ay = y[1] - y[0], bx = x[2] - x[0], by = y[2] - y[0];
        const double D = ax * by - bx * ay;
        // Solves the plane through the three vertex values and evaluates it at a pixel centre. It
        // divides by D, but is called only for covered pixels, after triangles with F of 0 are
        // skipped.
        auto at = [&](uint32_t k, int col, int row) {
            const double a0 = vf(t, k), d2 = vf(t + 1, k) - a0, d3 = vf(t + 2, k) - a0;
            const double gx = (d2 * by - d3 * ay) / D, gy = (d3 * ax - d2 * bx) / D;
            return a0 - gx * x[0] - gy * y[0] + gx * (col + 0.5) + gy * (row + 0.5);
        };
        // Twice the signed area in sixteenths squared. Zero means the snapped triangle covers
        // nothing; a negative value means the opposite winding, and swapping two corners makes the
        // inside of all three edges positive.
        long long F = (Y[2] - Y[0]) * (X[1] - X[0]) + (Y[0] - Y[1]) * (X[2] - X[0]);
        if (F == 0)
            continue;
        int o[3] = {0, 1, 2};
        if (F < 0)
            std::swap(o[1], o[2]);
        // Words 28 to 40 are the left, top, right and bottom limits, the last two exclusive.
        for (int row = (int)r.word(32); row < (int)r.word(40); row++)
            for (int col = (int)r.word(28); col < (int)r.word(36); col++) {
                // The centre of column 2 is 16 * 2 + 8 = 40, which is 2.5 pixels in sixteenths.
                const long long px = 16 * col + 8, py = 16 * row + 8;
                bool in = true;
                for (int k = 0; k < 3; k++) {
                    const int a = o[k], b = o[(k + 1) % 3];
                    const long long e = (X[a] - px) * (Y[b] - Y[a]) + (py - Y[a]) * (X[b] - X[a]);
                    // A centre exactly on an edge counts if the edge runs upwards or is level and
                    // runs to the right. With the winding fixed above these are the left and top
                    // edges, so two triangles sharing an edge do not both draw that pixel.
                    const bool tie = Y[b] < Y[a] || (Y[b] == Y[a] && X[b] > X[a]);
                    in = in && (e > 0 || (e == 0 && tie));
                }
                if (!in)
                    continue;
                uint32_t argb = 0;
                if (tex) {
                    // The height is the largest power of two not above the row count, so 8 rows
                    // give 8, and a stack of 8 + 4 + 2 + 1 = 15 rows would give 8 too.
                    const uint32_t w = tex->width, h = 1u << (31 - __builtin_clz(tex->rows));
                    const double q = at(13, col, row);
                    // Going through a signed 64-bit value lets a negative index wrap: with 8
                    // texels, s of -0.1 floors to -1 and the mask makes it 7, while s of 2.5 gives
                    // 20 and then 4. The mask needs power-of-two sizes.
                    const uint32_t i = (uint32_t)(int64_t)std::floor(at(11, col, row) / q * w);
                    const uint32_t j = (uint32_t)(int64_t)std::floor(at(12, col, row) / q * h);
                    argb = tex->argb[(size_t)(j & (h - 1)) * w + (i & (w - 1))];
                } else {
                    for (int c = 0; c < 4; c++) {
                        const double v = at(3 + c, col, row);
                        // Colours are clamped to 0..255 and cut rather than rounded, so 127.9
                        // becomes 127.
                        const uint32_t byte = v <= 0 ? 0 : v >= 255 ? 255 : (uint32_t)std::trunc(v);
                        argb |= byte << (c == 3 ? 24 : 16 - 8 * c);
                    }
                }
                std::memcpy(s.bytes.data() + ((size_t)row * s.width + col) * 4, &argb, 4);
            }
    }
}

// Tells the worker which records ask for an answer: types 11 and 14 carry a fence number at byte
// 8, and the others give 0.
uint32_t fence_of(const gpu_test_record_t &r)
{
    return r.type == 11 || r.type == 14 ? r.word(8) : 0;
}

// The card as the backend sees it: VRAM, the display record and the window.
struct Card {
    // The card record belongs to this struct, while its VRAM belongs to the vector. The vector is
    // initialised before the constructor body runs, so its address can be stored there.
    rage128_t *s;
    std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM);
    explicit Card()
    {
        // Zeroed memory leaves the registers at 0 and the backend pointer null, so a card draws in
        // software until a test attaches a backend.
        s = static_cast<rage128_t *>(std::calloc(1, sizeof(rage128_t)));
        s->vram = vram.data();
        s->vram_size = VRAM;
        s->display.width = 640;
        s->display.height = 480;
        s->display.stride = PITCH;
        s->display.format = DISPLAY_16BPP_565;
        s->display.pixels = vram.data();
    }
    ~Card()
    {
        // What the 3D code keeps for this card has to go before the record that leads to it.
        rage128_3d_free(s);
        std::free(s);
    }
    // A CPU write. The sync comes first so that rows the GPU owns are brought back before the new
    // bytes land; in the other order the readback would overwrite them.
    void write(uint32_t at, const void *bytes, uint32_t n)
    {
        rage128_vram_sync(s, at, n, true);
        std::memcpy(vram.data() + at, bytes, n);
    }
    // A CPU read brings the rows up to date and leaves the result in vram, where the tests look at
    // it.
    void read(uint32_t at, uint32_t n) { rage128_vram_sync(s, at, n, false); }
    uint16_t px(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = vram.data() + y * PITCH + 2 * x;
        return (uint16_t)(p[0] | p[1] << 8);
    }
};

struct Worker {
    GpuTestWorker w;
    Reference ref;
    explicit Worker(bool threaded) : w(threaded)
    {
        w.fence_of = fence_of;
        // The callback holds this, so a Worker has to stay where it was constructed.
        w.on_record = [this](const gpu_test_record_t &r, uint32_t *header, uint8_t *readback) {
            ref.on(r, header, readback);
        };
    }
    std::vector<int32_t> types()
    {
        std::vector<int32_t> t;
        for (auto &r : w.records())
            t.push_back(r.type);
        return t;
    }
};

std::string stats(rage128_gpu_t *g)
{
    char buf[2048];
    // The line may point into buf, so it is returned as a string, which copies the text before buf
    // goes away.
    return rage128_gpu_stats_line(g, buf, sizeof buf);
}

// A backend attached to the card and engaged; NULL when it did not attach.
rage128_gpu_t *engaged(Card &card)
{
    // The backend is stored in the card record before it is engaged, so the card's VRAM syncs and
    // draws can find it.
    rage128_gpu_t *g = rage128_gpu_attach(card.s, false);
    card.s->gpu = g;
    rage128_gpu_engage(g);
    return g;
}

// An attached, engaged backend on a card, with a worker in step.
class Rage128GpuEngaged : public ::testing::Test {
protected:
    tqtest::LogCapture log{{"video"}, 1};
    GpuTestClock clock;
    // The worker is declared ahead of the card and exists before SetUp attaches the backend; with
    // no worker the attach returns null.
    Worker worker{false};
    Card card;
    rage128_gpu_t *g = nullptr;
    void SetUp() override
    {
        g = engaged(card);
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override { release(); }
    // Tests call this early to check what the closing records did. Clearing g makes the later call
    // from TearDown pass null instead of freeing twice.
    void release()
    {
        rage128_gpu_free(g);
        g = nullptr;
    }
};

TEST(Rage128Gpu, WithoutAHostWorkerTheSoftwareRasteriserDraws)
{
    tqtest::LogCapture log({"video"}, 1);
    Card card;
    EXPECT_EQ(rage128_gpu_attach(card.s, false), nullptr);
    EXPECT_TRUE(log.contains("Rage 128 raster=webgpu: no WebGPU transport on this host — the "
                             "software rasteriser draws"));
    // The stats and engaged calls accept a null backend, which is what a card without a worker
    // has; the "x" shows that an empty string is really returned.
    char buf[8] = "x";
    EXPECT_STREQ(rage128_gpu_stats_line(nullptr, buf, sizeof buf), "");
    EXPECT_EQ(rage128_gpu_engaged(nullptr), 0);
}

TEST(Rage128Gpu, FillsFramesAndReadbacksKeepVramAndTheWorkerInStep)
{
    tqtest::LogCapture log({"video"}, 1);
    GpuTestClock clock;
    Worker worker(false);
    Card card, soft;  // soft: what the 2D engine would have drawn
    rage128_gpu_t *g = rage128_gpu_attach(card.s, false);
    ASSERT_NE(g, nullptr);
    card.s->gpu = g;
    EXPECT_TRUE(log.contains("Rage 128 raster=webgpu: GPU worker attached (op ring 16384 KB)"));
    // A row is 1280 bytes and 1280 * 7 is a multiple of 256, so i * 7 alone would make all rows
    // alike. Adding the row number makes neighbouring rows differ, and a row put in the wrong
    // place shows up.
    for (uint32_t i = 0; i < PITCH * 480; i++)
        card.vram[i] = soft.vram[i] = (uint8_t)(i * 7 + i / PITCH);

    rage128_gpu_engage(g);
    EXPECT_TRUE(log.contains("Rage 128 webgpu: engaged"));
    r128gpu_surface_t *s = rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 480);
    ASSERT_NE(s, nullptr);
    // A new surface holds nothing of VRAM yet, so all of its rows wait for upload; the frame below
    // sends them.
    EXPECT_EQ(s->dirty_rows, 480);
    // The range from gpu_low to gpu_high covers the surface's bytes in VRAM, here 0 to 614400.
    EXPECT_EQ(card.s->gpu_low, 0u);
    EXPECT_EQ(card.s->gpu_high, PITCH * 480);
    ASSERT_TRUE(rage128_gpu_frame(g));
    EXPECT_TRUE(rage128_gpu_presenting(g));
    EXPECT_EQ(card.s->display.external, 1);
    EXPECT_EQ(s->dirty_rows, 0);

    // Does the same fill in plain bytes. As in the backend's call, x counts units of bpp bytes,
    // not display pixels.
    auto soft_fill = [&](uint32_t bpp, int x0, int y0, int x1, int y1, uint32_t v) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                for (uint32_t k = 0; k < bpp; k++)
                    soft.vram[y * PITCH + x * bpp + k] = (uint8_t)(v >> (8 * k));
    };
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 10, 20, 100, 60, 0xF800), 1);
    soft_fill(2, 10, 20, 100, 60, 0xF800);
    // 32-bit units over 16-bit pixels, repeating halves.
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 4, 5, 100, 50, 130, 0x07E007E0), 1);
    // Units 5 to 49 of 4 bytes are bytes 20 to 199, which are display pixels 10 to 99.
    soft_fill(4, 5, 100, 50, 130, 0x07E007E0);
    // Halves that differ stay with the 2D engine.
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 4, 5, 100, 50, 130, 0x07E0001F), 0);
    // Rows 20 to 59 and 100 to 129 make 40 + 30; the refused fill adds none.
    EXPECT_EQ(s->owned_rows, 70);

    // A CPU write of one byte inside an owned row reads its band back first
    // and leaves the row dirty, not owned.
    uint8_t one = 0x5A;
    // Byte 500 is pixel 250, to the right of the filled columns. Ownership goes by whole rows, so
    // the write still has to fetch the row.
    card.write(30 * PITCH + 500, &one, 1);
    soft.vram[30 * PITCH + 500] = one;
    EXPECT_EQ(card.px(10, 30), 0xF800);
    // Row 30 is bit 30 of the first word of the bitmap.
    EXPECT_FALSE(s->owned[0] >> 30 & 1);
    EXPECT_TRUE(s->dirty[0] >> 30 & 1);
    EXPECT_EQ(s->dirty_rows, 1);
    // Rows 0-63 came back as one band; 100-129 are still the GPU's.
    EXPECT_EQ(s->owned_rows, 30);
    rage128_gpu_readback_all(g);
    EXPECT_EQ(s->owned_rows, 0);
    EXPECT_EQ(card.vram, soft.vram);

    // The second frame sends the dirty row and nothing that did not change.
    const size_t before = worker.w.records().size();
    ASSERT_TRUE(rage128_gpu_frame(g));
    worker.w.pass();
    auto recs = worker.w.records();
    std::vector<int32_t> later;
    // Only one row was written since the last frame, so one upload and one present are expected,
    // without colour table, scan-out or cursor records.
    for (size_t i = before; i < recs.size(); i++)
        later.push_back(recs[i].type);
    EXPECT_EQ(later, (std::vector<int32_t>{3, 9}));
    // The first frame: rows, then colour table, scan-out, cursor, present.
    std::vector<int32_t> first;
    for (const auto &r : recs) {
        // Runs of the same type are folded together, so the check does not depend on how many
        // records the 480 rows are split into.
        if (first.empty() || first.back() != r.type)
            first.push_back(r.type);
        if (r.type == 9)
            break;
    }
    EXPECT_EQ(first, (std::vector<int32_t>{1, 3, 10, 12, 15, 9}));
    for (const auto &r : recs) {
        if (r.type == 15) {
            EXPECT_EQ(r.bytes.size(), 24u);  // the hidden cursor: no image
        }
    }

    std::string line = stats(g);
    // Finding the text at position 0 checks that the line starts with it.
    EXPECT_EQ(line.rfind("engaged=1 presenting=1 lost=0 engages=1 disengages=0 storms=0", 0), 0u)
        << line;
    // Two fills were taken; the one with differing halves was refused and is not counted.
    EXPECT_NE(line.find(" fills=2 presents=2 "), std::string::npos) << line;
    EXPECT_NE(line.find(" fallback_prim=0 fallback_rop=0"), std::string::npos) << line;
    EXPECT_NE(line.find(" waits ring 0/0ms ack "), std::string::npos) << line;

    rage128_gpu_free(g);
    card.s->gpu = nullptr;
    // The worker has taken in the closing record by the time the free returns, so no pass() is
    // needed here.
    EXPECT_EQ(worker.w.records().back().type, 14);
    // An empty range and no page stamps mean the card has no VRAM left to sync with a backend.
    EXPECT_EQ(card.s->gpu_high, 0u);
    EXPECT_EQ(card.s->page_stamps, nullptr);
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
    EXPECT_TRUE(worker.w.faults.empty());
}

TEST_F(Rage128GpuEngaged, SurfacesCursorAndDisplayChanges)
{
    // Bad pitches.
    EXPECT_EQ(rage128_gpu_surface(g, 0, 3, 2, 4, 0, 10), nullptr);
    EXPECT_EQ(rage128_gpu_surface(g, 0, 0, 2, 4, 0, 10), nullptr);
    // 4097 pixels of 2 bytes are refused for width, as the pitch of 3 was for not being whole
    // pixels.
    EXPECT_EQ(rage128_gpu_surface(g, 0, 2 * 4097, 2, 4, 0, 10), nullptr);
    // A base equal to the size of VRAM leaves no room for even one row.
    EXPECT_EQ(rage128_gpu_surface(g, VRAM, PITCH, 2, 4, 0, 10), nullptr);
    // Rows are limited by VRAM's end and by 2048.
    r128gpu_surface_t *tall = rage128_gpu_surface(g, VRAM - PITCH * 10, PITCH, 2, 4, 0, 100);
    ASSERT_NE(tall, nullptr);
    // The base lies ten rows before the end of VRAM, so 10 of the 100 rows remain.
    EXPECT_EQ(tall->height, 10u);
    rage128_gpu_drop_surface(g, tall, true);
    r128gpu_surface_t *a = rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 100);
    // This surface starts on the row where the first one ends, so both can exist side by side.
    r128gpu_surface_t *b = rage128_gpu_surface(g, PITCH * 100, PITCH, 2, 4, 0, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A fill across both surfaces stays with software.
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 90, 10, 110, 0x1234), 0);
    // Rows 90 to 99 lie wholly in the first surface. They become the GPU's and are the ones
    // checked further down.
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 90, 10, 100, 0x1234), 1);
    // The same base asked taller: made again in its slot, rows read back.
    uint32_t old_id = a->id;
    r128gpu_surface_t *a2 = rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 480);
    ASSERT_NE(a2, nullptr);
    // The comparison needs the saved id, because the new surface takes over the slot that a points
    // to.
    EXPECT_NE(a2->id, old_id);
    // Row 95 held the fill only on the GPU, so finding it in VRAM shows that it was read back
    // before the old surface went.
    EXPECT_EQ(card.px(0, 95), 0x1234);
    // b overlapped the new rows and was dropped.
    int used = 0;
    // An id of 0 marks a free slot.
    for (const r128gpu_surface_t &s : g->surface)
        used += s.id != 0;
    EXPECT_EQ(used, 1);

    // A cursor shown, then only moved: a record with the image, then 24 bytes.
    card.s->regs[R128_CRTC_GEN_CNTL / 4] = 1u << 16 | 4u << 8;
    card.s->regs[R128_CUR_OFFSET / 4] = 0x700000;
    card.s->regs[R128_CUR_POSN / 4] = 10u << 16 | 20;
    ASSERT_TRUE(rage128_gpu_frame(g));
    card.s->regs[R128_CUR_POSN / 4] = 11u << 16 | 20;
    ASSERT_TRUE(rage128_gpu_frame(g));
    ASSERT_TRUE(rage128_gpu_frame(g));  // nothing changed: no cursor record
    worker.w.pass();
    std::vector<uint32_t> cursor_sizes;
    for (auto &r : worker.w.records())
        if (r.type == 15)
            cursor_sizes.push_back((uint32_t)r.bytes.size());
    // Three frames give two records: the first with the 16384-byte image, the second with the new
    // position alone.
    EXPECT_EQ(cursor_sizes, (std::vector<uint32_t>{16408, 24}));

    // An 8-bit display stops presenting without disengaging.
    card.s->display.format = DISPLAY_8BPP_CLUT;
    EXPECT_FALSE(rage128_gpu_frame(g));
    EXPECT_FALSE(rage128_gpu_presenting(g));
    EXPECT_TRUE(rage128_gpu_engaged(g));
    worker.w.pass();
    auto recs = worker.w.records();
    ASSERT_GE(recs.size(), 1u);
    EXPECT_EQ(recs.back().type, 12);
    // The final scan-out record carries id 0 in place of a surface.
    EXPECT_EQ(recs.back().word(8), 0u);

    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Rage128GpuEngaged, StormsAndIdleFramesDisengage)
{
    card.s->blanked = 1;  // no presents: only the accounting
    // 2048 rows in 32 bands of 64.
    r128gpu_surface_t *s = rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 2048);
    ASSERT_NE(s, nullptr);
    // Makes one frame with a given number of readback bands. Filling and reading all 2048 rows
    // gives 32; each further round makes the GPU own row 0 again and reads it back for one more.
    // Arguments below 32 still give 32.
    auto frame_of = [&](int bands) {
        ASSERT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 0, 640, 2048, 0), 1);
        card.read(0, PITCH * 2048);
        for (int i = 32; i < bands; i++) {
            ASSERT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 0, 1, 1, 0), 1);
            card.read(0, 1);
        }
        rage128_gpu_frame(g);
    };
    // Five frames at 32 bands do no harm, and two at 33 are still tolerated; the third at 33 in a
    // row disengages.
    for (int i = 0; i < 5; i++)
        frame_of(32);
    EXPECT_TRUE(rage128_gpu_engaged(g));
    frame_of(33);
    frame_of(33);
    EXPECT_TRUE(rage128_gpu_engaged(g));
    frame_of(33);
    EXPECT_FALSE(rage128_gpu_engaged(g));
    EXPECT_TRUE(log.contains(
        "Rage 128 webgpu: readback storm — back to the software rasteriser for a while"));
    EXPECT_TRUE(log.contains("Rage 128 webgpu: disengaged (read back into VRAM)"));
    EXPECT_EQ(g->cooldown, 300u);
    // The cooldown drops by one for each frame call.
    rage128_gpu_frame(g);
    EXPECT_EQ(g->cooldown, 299u);

    // 120 frames without a draw keep it engaged; the 121st disengages.
    rage128_gpu_engage(g);
    // The engage call above took effect although the cooldown still stood at 299.
    for (int i = 0; i < 120; i++)
        rage128_gpu_frame(g);
    EXPECT_TRUE(rage128_gpu_engaged(g));
    rage128_gpu_frame(g);
    EXPECT_FALSE(rage128_gpu_engaged(g));
    // Leaving because nothing was drawn does not count as a storm, so the figure remains 1.
    EXPECT_NE(stats(g).find(" storms=1 "), std::string::npos) << stats(g);
    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Rage128GpuEngaged, TexturesAreCachedUploadedAgainWhenWrittenAndBounded)
{
    // A surface the GPU filled, with a 4 x 4 ARGB 8888 texture in its row 5.
    ASSERT_NE(rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 480), nullptr);
    ASSERT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 0, 640, 10, 0x4321), 1);
    r128gpu_tex_key_t key{};
    key.format = 6;
    key.width_log2 = key.height_log2 = 2;
    // Row 5 starts at byte 6400 and the 64 bytes of texels fit inside it, within the ten rows just
    // filled.
    key.level_offset[0] = 5 * PITCH;
    // Returns the latest record of one type. Publishing comes first, as records not yet published
    // would not reach the worker; if there is none, the empty record fails the size check that
    // follows.
    auto last_of = [&](int32_t type) {
        gpu_backend_publish(&g->b);
        worker.w.pass();
        auto recs = worker.w.records();
        for (size_t i = recs.size(); i-- > 0;)
            if (recs[i].type == type)
                return recs[i];
        return gpu_test_record_t{};
    };
    uint32_t id = 0;
    ASSERT_TRUE(rage128_gpu_texture(g, &key, &id));
    EXPECT_NE(id, 0u);
    // The texels the GPU drew were read back before the upload.
    gpu_test_record_t rows = last_of(5);
    ASSERT_EQ(rows.bytes.size(), 24u + 16 * 8);
    EXPECT_EQ(rows.word(8), id);
    EXPECT_EQ(rows.word(16), 4u);
    EXPECT_EQ(rows.word(20), 4u);
    // Two neighbouring 16-bit pixels of 0x4321 read as one 32-bit texel.
    EXPECT_EQ(rows.word(28), 0x43214321u);  // the raw texel
    gpu_test_record_t create = last_of(4);
    EXPECT_EQ(create.word(12), 4u);
    EXPECT_EQ(create.word(16), 4u);
    // Sixteen texels at 8 bytes each in the upload format, not the 64 bytes they take in VRAM.
    EXPECT_EQ(g->tex_bytes, 128u);
    size_t n = worker.w.records().size();
    uint32_t again = 0;
    ASSERT_TRUE(rage128_gpu_texture(g, &key, &again));
    EXPECT_EQ(again, id);
    worker.w.pass();
    EXPECT_EQ(worker.w.records().size(), n);  // a hit writes nothing
    // A CPU write to its page: uploaded again under the same id, bytes not doubled.
    uint32_t texel = 0x11223344;
    // The write goes through the sync, which is how the cache learns that the texels changed.
    card.write(5 * PITCH, &texel, 4);
    ASSERT_TRUE(rage128_gpu_texture(g, &key, &again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(last_of(5).word(28), 0x11223344u);
    EXPECT_EQ(g->tex_bytes, 128u);

    // A 4-bit 1 x 1 level: one byte, its low nibble.
    r128gpu_tex_key_t nib{};
    // The log2 sizes left at 0 mean one texel each way.
    nib.format = 1;
    nib.level_offset[0] = 0x300000;
    card.vram[0x300000] = 0xA7;
    ASSERT_TRUE(rage128_gpu_texture(g, &nib, &again));
    EXPECT_EQ(last_of(5).word(28), 7u);

    // Every entry used in this frame: the next texture has no room.
    int made = 2;
    // Two textures exist already, so 1022 more fill the 1024 entries. Moving the base by one byte
    // is enough to make a different key.
    for (uint32_t i = 0; made < 1024; i++, made++) {
        r128gpu_tex_key_t k = nib;
        k.level_offset[0] = 0x400000 + i;
        ASSERT_TRUE(rage128_gpu_texture(g, &k, &again)) << made;
        if (i % 64 == 0) {
            gpu_backend_publish(&g->b);
            worker.w.pass();
        }
    }
    r128gpu_tex_key_t more = nib;
    more.level_offset[0] = 0x500000;
    // Entries used in the current frame cannot be given up, so the request is refused rather than
    // replacing one of them.
    EXPECT_FALSE(rage128_gpu_texture(g, &more, &again));
    // A frame later the oldest gives its entry up.
    card.s->blanked = 1;
    rage128_gpu_frame(g);
    EXPECT_TRUE(rage128_gpu_texture(g, &more, &again));
    // 2 + 1022 + 1 textures were made; the refused request is not counted.
    EXPECT_NE(stats(g).find(" tex_create=1025 "), std::string::npos) << stats(g);
    EXPECT_NE(stats(g).find(" tex_evict=1 "), std::string::npos) << stats(g);
    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Rage128GpuEngaged, TexturesAtTheEndOfVramAndAtTheEndsOfTheirPages)
{
    // Returns the texture uploads since the test began, so the checks below compare the count
    // before and after a write.
    auto uploads = [&] {
        gpu_backend_publish(&g->b);
        worker.w.pass();
        std::vector<gpu_test_record_t> rows;
        for (auto &r : worker.w.records())
            if (r.type == 5)
                rows.push_back(r);
        return rows;
    };
    // A 4 x 4 ARGB 8888 texture whose last 8 texels lie past the end of
    // VRAM: they read as 0.
    r128gpu_tex_key_t key{};
    key.format = 6;
    key.width_log2 = key.height_log2 = 2;
    // The texture needs 64 bytes and 32 are left, so texels 0 to 7 exist and 8 to 15 do not.
    key.level_offset[0] = VRAM - 32;
    std::memset(card.vram.data() + VRAM - 32, 0xA5, 32);
    uint32_t id = 0;
    ASSERT_TRUE(rage128_gpu_texture(g, &key, &id));
    gpu_test_record_t rows = uploads().back();
    ASSERT_EQ(rows.bytes.size(), 24u + 16 * 8);
    for (uint32_t t = 0; t < 16; t++)
        EXPECT_EQ(rows.word(28 + 8 * t), t < 8 ? 0xA5A5A5A5u : 0u) << t;

    // The same texture ending on a page boundary ($10000): writes to the
    // pages around it upload it again exactly when they touch its own.
    key.level_offset[0] = 0x10000 - 64;
    ASSERT_TRUE(rage128_gpu_texture(g, &key, &id));
    struct Case {
        uint32_t at;
        bool again;
    };
    // The texture fills 0xFFC0 to 0xFFFF, in the 4 KB page at 0xF000. The first two writes touch
    // the last word of the page before and the first word of the page after. 0xF000 is far from
    // the texels but in their page, so it counts as well.
    const Case cases[] = {{0xF000 - 4, false}, {0x10000, false}, {0xF000, true}, {0xFFFC, true}};
    for (const Case &c : cases) {
        const size_t before = uploads().size();
        const uint32_t word = 0x12345678;
        card.write(c.at, &word, 4);
        uint32_t again = 0;
        ASSERT_TRUE(rage128_gpu_texture(g, &key, &again));
        EXPECT_EQ(again, id);
        EXPECT_EQ(uploads().size(), before + (c.again ? 1 : 0)) << std::hex << c.at;
    }
    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Rage128GpuEngaged, DrawsTheGpuCannotReproduceAreCountedByReason)
{
    // A draw the backend accepts as it stands; each case edits its own copy, so a refusal comes
    // from that one edit.
    r128gpu_draw_regs_t base{};
    base.prim_type = 4;
    base.setup_cntl = 3u << 3;  // front faces filled
    base.rop3 = 0xCC;
    base.colour_format = 6;
    base.bytes_per_pixel = 4;
    base.write_mask = 0xFFFFFFFF;
    base.z_bytes = 2;
    struct Case {
        const char *name;
        void (*edit)(r128gpu_draw_regs_t &);
        // Names the fallback counter that has to rise by one.
        const char *counted;  // NULL: taken
        uint32_t mode;
    };
    // The plain mode 0x1E0000 is bits 17 to 20, one for each colour channel; writing red alone
    // leaves bit 17, 0x20000. A mask covering part of a channel has no such bit and is refused.
    const Case cases[] = {
        {"plain", [](r128gpu_draw_regs_t &) {}, nullptr, 0x1E0000},
        {"lines", [](r128gpu_draw_regs_t &d) { d.prim_type = 2; }, "prim", 0},
        {"back faces as lines", [](r128gpu_draw_regs_t &d) { d.setup_cntl |= 1u << 1; }, "prim", 0},
        {"rop 0x66", [](r128gpu_draw_regs_t &d) { d.rop3 = 0x66; }, "rop", 0},
        {"stipple", [](r128gpu_draw_regs_t &d) { d.stipple = 1; }, "stipple", 0},
        {"8-bit not RGB 332", [](r128gpu_draw_regs_t &d) { d.bytes_per_pixel = 1; }, "format", 0},
        {"stencil", [](r128gpu_draw_regs_t &d) { d.pixel_cntl = 8, d.z_mask = 0xFFFFFF; },
         "stencil", 0},
        {"32-bit Z", [](r128gpu_draw_regs_t &d) { d.pixel_cntl = 1, d.z_bytes = 4; }, "zdepth", 0},
        {"blend table",
         [](r128gpu_draw_regs_t &d) { d.pixel_cntl = 1u << 9, d.misc_3d = 1u << 12; }, "blend", 0},
        {"red only", [](r128gpu_draw_regs_t &d) { d.write_mask = 0x00FF0000; }, nullptr, 0x20000},
        {"part of red", [](r128gpu_draw_regs_t &d) { d.write_mask = 0x00F00000; }, "wmask", 0},
        {"Z test less, write, blend 11",
         [](r128gpu_draw_regs_t &d) {
             d.pixel_cntl = 1 | 2 | 1u << 9;
             d.z_sten_cntl = 1u << 4;
             d.misc_3d = 11u << 16 | 1u << 13;
         },
         nullptr, 0x1E0000 | 0x10000 | 0x1000 | 1u << 13 | 1 | 4u << 4 | 5u << 8 | 2},
    };
    for (const Case &c : cases) {
        r128gpu_draw_regs_t d = base;
        c.edit(d);
        // The counters run on from case to case, so the check is on the difference.
        const std::string before = stats(g);
        uint32_t mode = 0;
        bool taken = rage128_gpu_classify(g, &d, &mode);
        EXPECT_EQ(taken, c.counted == nullptr) << c.name;
        if (taken) {
            EXPECT_EQ(mode, c.mode) << c.name;
        } else {
            // The leading space and the equals sign keep the search to the whole field name.
            const std::string name = std::string(" fallback_") + c.counted + "=";
            size_t at = stats(g).find(name);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(std::stoul(stats(g).substr(at + name.size())),
                      std::stoul(before.substr(before.find(name) + name.size())) + 1)
                << c.name;
        }
    }
    release();
}

// ---- 3D draws ----

constexpr uint32_t SCENE_AT = 0x100000;  // 64 x 64 ARGB 8888, not the display's layout
// 64 pixels of 4 bytes.
constexpr uint32_t SCENE_PITCH = 256;
constexpr uint32_t TEXTURE_AT = 0x140000;  // 8 x 8 ARGB 8888

// Stores straight into the register array, so nothing that a real register write would trigger
// happens. Addresses are in bytes, the array in words.
void reg(rage128_t *s, uint32_t address, uint32_t value)
{
    s->regs[address / 4] = value;
}

// Registers of a smooth-shaded, untextured 64 x 64 scene, and texels.
void scene(Card &card)
{
    rage128_t *s = card.s;
    reg(s, R128_MISC_3D, 2u << 8);
    reg(s, R128_DATATYPE, 6 | 15u << 8);
    reg(s, R128_DST_OFFSET, SCENE_AT);
    // The register counts groups of 8 pixels, which are 32 bytes here: 256 / 32 = 8. For 16-bit
    // pixels the divisor is 16.
    reg(s, R128_DST_PITCH, SCENE_PITCH / 32);
    reg(s, R128_SC_LEFT, 0);
    // The scissor limits are inclusive; in the draw records they appear as an exclusive 64.
    reg(s, R128_SC_RIGHT, 63);
    reg(s, R128_SC_TOP, 0);
    reg(s, R128_SC_BOTTOM, 63);
    reg(s, R128_MIX, 0xCCu << 16);
    reg(s, R128_WRITE_MASK, 0xFFFFFFFF);
    reg(s, R128_SETUP_CNTL, 3u << 1 | 3u << 3 | 2u << 5 | 1u << 7 | 1u << 15);
    // Gives the 64 texels different opaque colours, such as 0xFF041C07 for texel 1, so sampling a
    // wrong one shows.
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t v = 0xFF000000u | i * 0x041C07u;
        std::memcpy(card.vram.data() + TEXTURE_AT + 4 * i, &v, 4);
    }
}

void textured(rage128_t *s)
{
    reg(s, R128_PIXEL_CNTL, 1u << 4);
    reg(s, R128_SCALE_3D_CNTL, 1u << 30);
    reg(s, R128_TEX0_CNTL, 6u << 16);
    // The 3s are base-2 logarithms, for 8 x 8 texels.
    reg(s, R128_TEX_SIZE, 3 | 3u << 8 | 3u << 4 | 3u << 12);
    // All eleven level offsets name the same image.
    for (uint32_t k = 0; k < 11; k++)
        reg(s, R128_TEX0_OFFSET + 4 * k, TEXTURE_AT);
}

// Colours are passed as floats from 0 to 255, so 0x80F0E0D0 gives alpha 128, red 240, green 224
// and blue 208. With rhw at 1 the texture is mapped without perspective.
rage128_vertex_t vtx(float x, float y, uint32_t argb = 0xFFFFFFFF, float s0 = 0, float t0 = 0)
{
    rage128_vertex_t v{};
    v.x = x, v.y = y, v.z = 0.5f, v.rhw = 1, v.rhw2 = 1, v.fog = 255;
    v.diffuse_a = (float)(argb >> 24), v.diffuse_r = (float)(argb >> 16 & 255);
    v.diffuse_g = (float)(argb >> 8 & 255), v.diffuse_b = (float)(argb & 255);
    v.s0 = s0, v.t0 = t0;
    return v;
}

// The scene on a card: a smooth triangle, a flat one, a textured one.
void draw_scene(Card &card)
{
    // Expects the registers as scene() leaves them. It ends with flat shading and the texture
    // switched on, so a second call without scene() would not draw the same picture.
    rage128_t *s = card.s;
    const rage128_vertex_t smooth[3] = {vtx(4.3f, 2.1f, 0xFF102030), vtx(60.8f, 20.4f, 0x80F0E0D0),
                                        vtx(20.2f, 63.9f, 0x4060A0FF)};
    rage128_3d_draw(s, 4, smooth, 3);
    reg(s, R128_SETUP_CNTL, 3u << 1 | 3u << 3 | 1u << 5 | 1u << 7 | 1u << 15);  // flat
    const rage128_vertex_t flat[3] = {vtx(40.0f, 30.0f, 0xFFC08040), vtx(63.0f, 50.0f, 0xFF000000),
                                      vtx(30.0f, 60.0f, 0xFF00FF00)};
    rage128_3d_draw(s, 4, flat, 3);
    textured(s);
    // s runs up to 2.5, so the texture repeats across the triangle and wrapping is exercised.
    const rage128_vertex_t tex[3] = {vtx(2.0f, 30.0f, 0xFFFFFFFF, 0.0f, 0.1f),
                                     vtx(30.5f, 40.2f, 0xFFFFFFFF, 2.5f, 0.2f),
                                     vtx(8.9f, 62.4f, 0xFFFFFFFF, 0.3f, 1.9f)};
    rage128_3d_draw(s, 4, tex, 3);
}

float f32(const gpu_test_record_t &r, uint32_t at)
{
    float f;
    std::memcpy(&f, r.bytes.data() + at, 4);
    return f;
}

TEST_F(Rage128GpuEngaged, A3dSceneGoesOutAsDrawBatchesThatReplayToTheSoftwarePixels)
{
    Card soft;
    scene(card);
    scene(soft);
    // This card has no backend, so the same calls go to the software rasteriser and give the
    // reference picture.
    draw_scene(soft);
    draw_scene(card);
    // The batches figure follows the three draw calls, although just two type 7 records come out
    // below.
    EXPECT_NE(stats(g).find(" batches=3 tris=3 "), std::string::npos) << stats(g);
    // The last batch is still open for more triangles; it has to be closed and published before
    // the worker can see it.
    rage128_gpu_close_batch(g);
    gpu_backend_publish(&g->b);
    worker.w.pass();
    std::vector<gpu_test_record_t> draws;
    uint32_t colour_id = 0, texture_id = 0;
    for (const auto &r : worker.w.records()) {
        if (r.type == 7)
            draws.push_back(r);
        if (r.type == 1 && r.word(20) == 64)
            colour_id = r.word(8);
        if (r.type == 4)
            texture_id = r.word(8);
    }
    // The smooth and the flat draw share a batch: their states differ only
    // in the set-up, which the pipeline state does not carry.
    ASSERT_EQ(draws.size(), 2u);
    ASSERT_NE(colour_id, 0u);
    ASSERT_NE(texture_id, 0u);
    struct Want {
        uint32_t texture, vertices, pixel_cntl;
    } want[2] = {{0, 6, 0}, {texture_id, 3, 1u << 4}};
    for (int i = 0; i < 2; i++) {
        const gpu_test_record_t &r = draws[i];
        // 564 + 480 = 1044 is padded to 1048, and 564 + 240 = 804 to 808.
        EXPECT_EQ(r.bytes.size(), round8(564 + 80 * want[i].vertices));
        // In order: colour, depth and texture ids, a zero, the mode, the left, top, right and
        // bottom limits, the vertex count and a zero. Reference::draw reads its fields from these
        // places.
        const uint32_t key[11] = {colour_id, 0,  want[i].texture,  0, 0x1E0000, 0, 0,
                                  64,        64, want[i].vertices, 0};
        for (uint32_t k = 0; k < 11; k++)
            EXPECT_EQ(r.word(8 + 4 * k), key[k]) << "batch " << i << " word " << k;
        // The state block lies between the key words and the vertices: 52 + 512 = 564.
        const uint32_t p = 52;
        EXPECT_EQ(r.word(p + 0), want[i].pixel_cntl);
        EXPECT_EQ(r.word(p + 4), 2u << 8);
        EXPECT_EQ(r.word(p + 32), 6u);
        EXPECT_EQ(r.word(p + 36), 0u);
        EXPECT_EQ(r.word(p + 40), 16u);
        EXPECT_EQ(r.word(p + 96), i);
        EXPECT_EQ(f32(r, p + 480), 64.0f);
        EXPECT_EQ(f32(r, p + 484), 64.0f);
        // Vertices: 1/16-pixel positions, set-up values, three zero words.
        EXPECT_EQ(f32(r, 564), i ? 2.0f : 4.3125f);
        // 2.1 * 16 = 33.6 rounds to 34, which is 2.125; likewise 4.3 becomes 69 / 16 = 4.3125.
        EXPECT_EQ(f32(r, 564 + 4), i ? 30.0f : 2.125f);
        EXPECT_EQ(r.word(564 + 68) | r.word(564 + 72) | r.word(564 + 76), 0u);
    }
    const gpu_test_record_t &t = draws[1];
    EXPECT_EQ(t.word(52 + 100), 6u << 16);  // stage 0: control, ..., format, logs, levels
    EXPECT_EQ(t.word(52 + 108), 6u);
    EXPECT_EQ(t.word(52 + 112), 3u);
    EXPECT_EQ(t.word(52 + 116), 3u);
    EXPECT_EQ(t.word(52 + 120), 0u);
    // Byte 44 of a vertex is float 11, the one the reference samples with.
    EXPECT_EQ(f32(t, 564 + 80 + 44), 2.5f);  // s0 of the second vertex
    EXPECT_EQ(f32(t, 564 + 80 + 52), 1.0f);  // q0
    // The GPU owns the rows it drew; reading them brings the worker's pixels.
    EXPECT_NE(std::memcmp(card.vram.data() + SCENE_AT, soft.vram.data() + SCENE_AT, 64 * 256), 0);
    // Makes the backend fetch the drawn rows; until here VRAM still held the old ones, as the
    // check above shows.
    card.read(SCENE_AT, 64 * SCENE_PITCH);
    int drawn = 0;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            uint32_t a, b;
            std::memcpy(&a, card.vram.data() + SCENE_AT + y * SCENE_PITCH + 4 * x, 4);
            std::memcpy(&b, soft.vram.data() + SCENE_AT + y * SCENE_PITCH + 4 * x, 4);
            ASSERT_EQ(a, b) << x << "," << y;
            drawn += a != 0;
        }
    // Two blank pictures would also match, so enough pixels must really have been drawn.
    EXPECT_GT(drawn, 1500);
    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Rage128GpuEngaged, ALossInTheMiddleOfADrawLeavesTheRestToSoftware)
{
    Card soft;
    scene(card);
    scene(soft);
    // 1024 empty triangles fill the first batch; the two after them need a
    // second one, for which the ring has no room and the device is gone.
    std::vector<rage128_vertex_t> v;
    // All corners have x = 10, so these triangles have no area and leave no pixels. Losing them
    // with the device therefore changes nothing in the picture.
    for (int i = 0; i < 1024; i++)
        for (int k = 0; k < 3; k++)
            v.push_back(vtx(10.0f, 10.0f + (float)k));
    for (const rage128_vertex_t &p :
         {vtx(4.3f, 2.1f, 0xFF102030), vtx(60.8f, 20.4f, 0x80F0E0D0), vtx(20.2f, 63.9f, 0x4060A0FF),
          vtx(40.0f, 30.0f), vtx(63.0f, 50.0f), vtx(30.0f, 60.0f)})
        v.push_back(p);
    rage128_3d_draw(soft.s, 4, v.data(), (uint32_t)v.size());
    worker.w.consume = false;
    // 250 records of about 64 KB take some 16000 of the ring's 16384 KB while the worker consumes
    // nothing. One full batch of 564 + 3072 * 80 bytes still fits, a second of that size does not.
    for (int i = 0; i < 250; i++)
        ASSERT_NE(gpu_backend_reserve(&g->b, 13, 0x10000 - 8), RING_NO_SPACE);
    worker.w.set_state(GPU_WORKER_DEVICE_LOST);
    rage128_3d_draw(card.s, 4, v.data(), (uint32_t)v.size());
    EXPECT_TRUE(log.contains("the GPU device was lost")) << log.text();
    // Just the triangles of the first batch count as the GPU's; the two visible ones were drawn in
    // software.
    EXPECT_NE(stats(g).find(" tris=1024 "), std::string::npos) << stats(g);
    EXPECT_FALSE(rage128_gpu_engaged(g));
    EXPECT_EQ(
        std::memcmp(card.vram.data() + SCENE_AT, soft.vram.data() + SCENE_AT, 64 * SCENE_PITCH), 0);
    // Later draws are the software rasteriser's.
    const rage128_vertex_t more[3] = {vtx(1, 1), vtx(30, 1), vtx(1, 30)};
    rage128_3d_draw(soft.s, 4, more, 3);
    rage128_3d_draw(card.s, 4, more, 3);
    EXPECT_EQ(
        std::memcmp(card.vram.data() + SCENE_AT, soft.vram.data() + SCENE_AT, 64 * SCENE_PITCH), 0);
}

TEST_F(Rage128GpuEngaged, DrawsEngageOnlyOnTheDisplaysLayoutAndCountWhatTheyCannotTake)
{
    rage128_gpu_disengage(g, 1);
    scene(card);
    const rage128_vertex_t tri[3] = {vtx(1, 1), vtx(30, 1), vtx(1, 30)};
    rage128_3d_draw(card.s, 4, tri, 3);  // ARGB 8888 at 64 pixels: not the display's
    EXPECT_FALSE(rage128_gpu_engaged(g));
    uint32_t drawn;
    // Byte 8 of row 2 is pixel (2, 2), inside the triangle, which the software rasteriser drew in
    // white.
    std::memcpy(&drawn, card.vram.data() + SCENE_AT + 2 * SCENE_PITCH + 8, 4);
    EXPECT_EQ(drawn, 0xFFFFFFFFu);
    // RGB 565 at the display's pitch engages.
    reg(card.s, R128_DATATYPE, 4 | 15u << 8);
    // 1280 / 16 = 80 groups of 8 pixels, the 640 pixels of the display.
    reg(card.s, R128_DST_PITCH, PITCH / 16);
    rage128_3d_draw(card.s, 4, tri, 3);
    EXPECT_TRUE(rage128_gpu_engaged(g));
    EXPECT_NE(stats(g).find(" tris=1 "), std::string::npos) << stats(g);
    // ROP 0x66 and a write mask of part of red fall back and are counted.
    reg(card.s, R128_MIX, 0x66u << 16);
    rage128_3d_draw(card.s, 4, tri, 3);
    rage128_3d_draw(card.s, 4, tri, 3);  // the same state: counted again
    // The second draw changes no register, yet it has to be counted as well.
    EXPECT_NE(stats(g).find(" fallback_rop=2 "), std::string::npos) << stats(g);
    reg(card.s, R128_MIX, 0xCCu << 16);
    // Red in RGB 565 is bits 11 to 15, and 0xF000 covers four of those five.
    reg(card.s, R128_WRITE_MASK, 0xF000);
    rage128_3d_draw(card.s, 4, tri, 3);
    EXPECT_NE(stats(g).find(" fallback_wmask=1 "), std::string::npos) << stats(g);
    EXPECT_NE(stats(g).find(" tris=1 "), std::string::npos) << stats(g);
    // A depth buffer over the colour buffer replaces its surface: not taken.
    reg(card.s, R128_WRITE_MASK, 0xFFFFFFFF);
    reg(card.s, R128_PIXEL_CNTL, 1);
    reg(card.s, R128_Z_PITCH, PITCH / 16);
    reg(card.s, R128_Z_OFFSET, SCENE_AT);
    rage128_3d_draw(card.s, 4, tri, 3);
    EXPECT_NE(stats(g).find(" fallback_size=1 "), std::string::npos) << stats(g);
    EXPECT_NE(stats(g).find(" tris=1 "), std::string::npos) << stats(g);
    // Two megabytes further on the depth rows keep clear of the colour rows, and the same draw is
    // taken.
    reg(card.s, R128_Z_OFFSET, SCENE_AT + 0x200000);
    rage128_3d_draw(card.s, 4, tri, 3);
    EXPECT_NE(stats(g).find(" tris=2 "), std::string::npos) << stats(g);
    // Word 1 of the batch key is the depth surface's id, which is 0 for draws without depth.
    EXPECT_EQ(g->draw.key[1], g->draw.depth->id);
    EXPECT_NE(g->draw.key[1], 0u);
    release();
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

struct LossCase {
    const char *name;
    int how;  // 0 presents never finish, 1 device lost, 2 fences unanswered
    const char *reason;
};

// Joins the engaged fixture with a parameter, so each kind of loss starts from a fresh working
// backend.
class Rage128GpuLoss : public Rage128GpuEngaged, public ::testing::WithParamInterface<LossCase> {};

TEST_P(Rage128GpuLoss, TheSoftwareRasteriserTakesOver)
{
    const LossCase &lc = GetParam();
    ASSERT_NE(rage128_gpu_surface(g, 0, PITCH, 2, 4, 0, 480), nullptr);
    // Makes the first rows the GPU's, so that the CPU read below has something to wait for.
    ASSERT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 0, 8, 8, 0xFFFF), 1);
    const uint64_t alerts = log_alert_count();
    const uint32_t waits = gpu_phase_record.waits;
    bool presented = true;
    if (lc.how == 0) {
        worker.ref.finish_presents = false;
        // A frame may still succeed while earlier presents are outstanding, so up to three are
        // tried and the loop ends at the first refusal.
        for (int i = 0; i < 3 && presented; i++)
            presented = rage128_gpu_frame(g);
        EXPECT_FALSE(presented);
    } else {
        if (lc.how == 1)
            worker.w.set_state(GPU_WORKER_DEVICE_LOST);
        else
            worker.w.answer_fences = false;
        // Row 0 belongs to the GPU, so this read needs a readback and runs into the failure.
        card.read(0, 16);
    }
    // One loss raises one alert, and the calls that follow, release included, add no more.
    EXPECT_EQ(log_alert_count(), alerts + 1);
    // The failed wait is on the record, and the phase it replaced is back.
    EXPECT_EQ(gpu_phase_record.magic, 0x54514442u);
    EXPECT_GT(gpu_phase_record.waits, waits);
    EXPECT_EQ(gpu_phase_record.phase, 0u);
    EXPECT_TRUE(log.contains(std::string("Rage 128 webgpu: ") + lc.reason +
                             " — the software rasteriser draws from here on (VRAM may be stale)"))
        << log.text();
    EXPECT_NE(stats(g).find("lost=1"), std::string::npos);
    EXPECT_FALSE(rage128_gpu_engaged(g));
    EXPECT_EQ(card.s->gpu_high, 0u);  // the card no longer syncs
    EXPECT_EQ(card.s->page_stamps, nullptr);
    EXPECT_EQ(card.s->display.external, 0);
    // The ring's write position is kept to show that later calls leave it where it is.
    const uint32_t head = worker.w.header()[GPU_HDR_RING_HEAD];
    // From here on nothing is written, nothing waits, and frames are the card's.
    rage128_gpu_engage(g);
    EXPECT_FALSE(rage128_gpu_engaged(g));
    EXPECT_FALSE(rage128_gpu_frame(g));
    EXPECT_EQ(rage128_gpu_fill(g, 0, PITCH, 2, 0, 0, 8, 8, 0), 0);
    EXPECT_EQ(worker.w.header()[GPU_HDR_RING_HEAD], head);
    const int stops = worker.w.stops;
    release();
    // The worker is still stopped once on release, even though the backend was already lost.
    EXPECT_EQ(worker.w.stops, stops + 1);
    EXPECT_EQ(log_alert_count(), alerts + 1);
}

// The names become part of the test names, so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, Rage128GpuLoss,
    ::testing::Values(LossCase{"FramesNeverFinish", 0, "the GPU worker stopped completing frames"},
                      LossCase{"DeviceLost", 1, "the GPU device was lost"},
                      LossCase{"Silent", 2, "the GPU worker stopped answering"}),
    [](const ::testing::TestParamInfo<LossCase> &i) { return std::string(i.param.name); });

}  // namespace
