// The Voodoo2 host-GPU backend against a worker of the tests' own: record
// framing against the wire format, a plain reference that replays the
// records into surfaces and answers readbacks, the texture cache's traffic,
// readback storms, and the fall-backs when the worker fails.
#include "core/peripherals/pci/cards/voodoo2_gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/peripherals/pci/cards/gpu_test_worker.h"
#include "core/peripherals/pci/cards/voodoo2_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace v2test;

constexpr uint32_t FBZ_RGB = 1u << 9;

uint32_t round8(uint32_t n)
{
    return (n + 7) & ~7u;
}
uint32_t round4(uint32_t n)
{
    return (n + 3) & ~3u;
}

float fword(const gpu_test_record_t &r, uint32_t at)
{
    float f;
    std::memcpy(&f, r.bytes.data() + at, 4);
    return f;
}

// The size a record of this type must have, from its own fields; 0 for a
// type the Voodoo2 never writes.
uint32_t expected_size(const gpu_test_record_t &r)
{
    switch (r.type) {
    case 1:
        return 24;
    case 2:
    case 6:
    case 8:
    case 13:
        return 12;
    case 3: {
        // The depth flag is the surface's; the test knows it from the create.
        return 0;
    }
    case 4:
        return 24;
    case 5:
        return 24 + r.word(16) * r.word(20) * 4;
    case 7:
        return 564 + 64 * r.word(44);
    case 9:
        return 776;
    case 10:
        return 24;
    case 11:
        return 20;
    default:
        return 0;
    }
}

// A host GPU worker's drawing reduced to what the test scenes use: surfaces
// of RGB 565 or depth values, uploads, fills, pixel writes and untextured
// triangles without depth test or blending, rasterised with the card's fill
// rules at whole pixels; readbacks answered from the surfaces.
struct Reference {
    struct Surface {
        uint32_t width = 0, height = 0;
        bool depth = false;
        std::vector<uint16_t> px;
    };
    std::map<uint32_t, Surface> surfaces;
    std::vector<std::string> faults;
    int presents = 0;

    void fault(const std::string &s) { faults.push_back(s); }

    void on(const gpu_test_record_t &r, uint8_t *readback)
    {
        uint32_t size = r.word(4);
        if (size != r.bytes.size() || size % 8)
            fault("size word");
        uint32_t want = expected_size(r);
        if (r.type == 3) {
            auto it = surfaces.find(r.word(8));
            uint32_t bpp = it != surfaces.end() && it->second.depth ? 2 : 4;
            want = 28 + round4(r.word(20) * r.word(24) * bpp);
        }
        if (!want || round8(want) != size)
            fault("type " + std::to_string(r.type) + " size " + std::to_string(size));
        switch (r.type) {
        case 1: {
            Surface s;
            s.depth = r.word(12) == 1;
            s.width = r.word(16);
            s.height = r.word(20);
            s.px.assign((size_t)s.width * s.height, 0);
            surfaces[r.word(8)] = s;
            break;
        }
        case 2:
            surfaces.erase(r.word(8));
            break;
        case 3: {
            Surface &s = surfaces.at(r.word(8));
            uint32_t x0 = r.word(12), y0 = r.word(16), n = r.word(20), rows = r.word(24);
            const uint8_t *p = r.bytes.data() + 28;
            for (uint32_t y = y0; y < y0 + rows; y++)
                for (uint32_t x = x0; x < x0 + n; x++) {
                    uint16_t v;
                    if (s.depth) {
                        v = (uint16_t)(p[0] | p[1] << 8);
                        p += 2;
                    } else {
                        if (p[3] != 255)
                            fault("alpha");
                        v = (uint16_t)((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
                        p += 4;
                    }
                    s.px[(size_t)y * s.width + x] = v;
                }
            break;
        }
        case 7:
            draw(r);
            break;
        case 8:
            presents++;
            break;
        case 10: {
            Surface &s = surfaces.at(r.word(12));
            uint8_t *q = readback;
            for (uint32_t y = r.word(16); y < r.word(20); y++)
                for (uint32_t x = 0; x < s.width; x++) {
                    uint16_t v = s.px[(size_t)y * s.width + x];
                    *q++ = (uint8_t)v;
                    *q++ = (uint8_t)(v >> 8);
                }
            break;
        }
        default:
            break;
        }
    }

    void put(Surface *s, int32_t x, int32_t y, uint16_t v, const int32_t sc[4])
    {
        if (!s || x < sc[0] || x >= sc[2] || y < sc[1] || y >= sc[3])
            return;
        s->px[(size_t)y * s->width + x] = v;
    }

    static uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b)
    {
        return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }

    void draw(const gpu_test_record_t &r)
    {
        auto find = [&](uint32_t id) -> Surface * {
            auto it = surfaces.find(id);
            return it == surfaces.end() ? nullptr : &it->second;
        };
        Surface *colour = find(r.word(8)), *depth = find(r.word(12));
        const uint32_t mode = r.word(24);
        const int32_t sc[4] = {(int32_t)r.word(28), (int32_t)r.word(32), (int32_t)r.word(36),
                               (int32_t)r.word(40)};
        const uint32_t count = r.word(44);
        if (count % 3)
            fault("vertex count");
        const uint32_t kind = r.word(52 + 44), height = r.word(52 + 48);
        const bool mirror = kind & 8;
        auto v = [&](uint32_t i, int w) { return fword(r, 564 + 64 * i + 4 * w); };
        if (kind & 16) {  // fill: a rectangle of six vertices
            int32_t x0 = (int32_t)std::lround(v(0, 0) + 0.5),
                    y0 = (int32_t)std::lround(v(0, 1) + 0.5);
            int32_t x1 = (int32_t)std::lround(v(4, 0) + 0.5),
                    y1 = (int32_t)std::lround(v(4, 1) + 0.5);
            const uint32_t fill = r.word(52 + 60), za = r.word(52 + 28);
            for (int32_t y = y0; y < y1; y++)
                for (int32_t x = x0; x < x1; x++) {
                    int32_t row = mirror ? (int32_t)height - 1 - y : y;
                    if (mode & 0x20000)
                        put(colour, x, row,
                            (kind & 32) ? (uint16_t)fill
                                        : rgb565(fill >> 16 & 255, fill >> 8 & 255, fill & 255),
                            sc);
                    if (mode & 0x10000)
                        put(depth, x, row, (uint16_t)((kind & 32) ? fill : za & 0xFFFF), sc);
                }
            return;
        }
        if (mode & 0x1001)
            fault("the reference draws without depth test and blending");
        if (kind & 64) {  // pixel writes: one quad each
            for (uint32_t i = 0; i < count; i += 6) {
                int32_t x = (int32_t)std::lround(v(i, 0) + 0.5),
                        y = (int32_t)std::lround(v(i, 1) + 0.5);
                int32_t row = mirror ? (int32_t)height - 1 - y : y;
                if (mode & 0x20000)
                    put(colour, x, row,
                        rgb565((uint32_t)v(i, 4), (uint32_t)v(i, 5), (uint32_t)v(i, 6)), sc);
                if (mode & 0x10000)
                    put(depth, x, row, (uint16_t)v(i, 2), sc);
            }
            return;
        }
        for (uint32_t i = 0; i < count; i += 3) {
            int64_t X[3], Y[3];
            for (int k = 0; k < 3; k++) {
                X[k] = std::llround(v(i + k, 0) * 16);
                Y[k] = std::llround(v(i + k, 1) * 16);
            }
            int64_t cross = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
            if (!cross)
                continue;
            int64_t m = cross < 0 ? -1 : 1;
            // The colour planes through the three vertices.
            double gx[3], gy[3], c0[3];
            double x0 = v(i, 0), y0 = v(i, 1), x1 = v(i + 1, 0), y1 = v(i + 1, 1), x2 = v(i + 2, 0),
                   y2 = v(i + 2, 1);
            double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
            for (int c = 0; c < 3; c++) {
                double a = v(i, 4 + c), b = v(i + 1, 4 + c), d = v(i + 2, 4 + c);
                gx[c] = ((b - a) * (y2 - y0) - (d - a) * (y1 - y0)) / det;
                gy[c] = ((d - a) * (x1 - x0) - (b - a) * (x2 - x0)) / det;
                c0[c] = a;
            }
            const int32_t ylo = (int32_t)(std::min({Y[0], Y[1], Y[2]}) >> 4);
            const int32_t yhi = (int32_t)((std::max({Y[0], Y[1], Y[2]}) + 15) >> 4);
            const int32_t xlo = (int32_t)(std::min({X[0], X[1], X[2]}) >> 4);
            const int32_t xhi = (int32_t)((std::max({X[0], X[1], X[2]}) + 15) >> 4);
            for (int32_t y = std::max(ylo, 0); y < std::min(yhi, (int32_t)height); y++)
                for (int32_t x = std::max(xlo, 0);
                     x < std::min(xhi, (int32_t)(colour ? colour->width : 0)); x++) {
                    bool in = true;
                    for (int e = 0; e < 3 && in; e++) {
                        int64_t ax = X[e], ay = Y[e], bx = X[(e + 1) % 3], by = Y[(e + 1) % 3];
                        int64_t dx = bx - ax, dy = by - ay;
                        int64_t val = m * ((16 * y - ay) * dx - (16 * x - ax) * dy);
                        bool inclusive = m * dy < 0 || (dy == 0 && m * dx > 0);
                        in = val > 0 || (val == 0 && inclusive);
                    }
                    if (!in)
                        continue;
                    uint32_t ch[3];
                    for (int c = 0; c < 3; c++) {
                        double val = c0[c] + gx[c] * (x - x0) + gy[c] * (y - y0);
                        int64_t fixed = std::llround(val * 4096);
                        ch[c] = (uint32_t)((fixed >> 12) & 255);
                    }
                    int32_t row = mirror ? (int32_t)height - 1 - y : y;
                    if (mode & 0x20000)
                        put(colour, x, row, rgb565(ch[0], ch[1], ch[2]), sc);
                }
        }
    }
};

uint32_t fence_of(const gpu_test_record_t &r)
{
    return r.type == 10 || r.type == 13 ? r.word(8) : 0;
}

// A worker of the tests' own on its own thread, with the reference.
struct Worker {
    GpuTestWorker w;
    Reference ref;
    explicit Worker(bool threaded = true) : w(threaded)
    {
        w.fence_of = fence_of;
        w.on_record = [this](const gpu_test_record_t &r, uint32_t *, uint8_t *readback) {
            ref.on(r, readback);
        };
    }
    // Until the worker consumed everything published.
    void drain()
    {
        uint32_t *h = w.header();
        if (!h)
            return;
        while (__atomic_load_n(&h[GPU_HDR_RING_TAIL], __ATOMIC_ACQUIRE) !=
               __atomic_load_n(&h[GPU_HDR_RING_HEAD], __ATOMIC_ACQUIRE))
            std::this_thread::yield();
    }
    std::vector<int32_t> types()
    {
        std::vector<int32_t> t;
        for (auto &r : w.records())
            t.push_back(r.type);
        return t;
    }
};

voodoo2_raster_cmd_t gouraud(float xa, float ya, float xb, float yb, float xc, float yc,
                             uint32_t seed)
{
    voodoo2_raster_cmd_t c = triangle((int32_t)(xa * 16), (int32_t)(ya * 16), (int32_t)(xb * 16),
                                      (int32_t)(yb * 16), (int32_t)(xc * 16), (int32_t)(yc * 16));
    c.tri.r = (int32_t)(40 + seed % 100) << 12;
    c.tri.g = (int32_t)(90 + seed % 50) << 12;
    c.tri.b = 200 << 12;
    c.tri.a = 255 << 12;
    // Gradients small enough to stay inside 0..255 over the triangles.
    c.tri.dr_dx = 1 << 10;
    c.tri.dg_dy = 3 << 9;
    c.tri.db_dx = -(1 << 9);
    return c;
}

// A fast fill of [x0, x1) x [y0, y1) in colour (RGB 888).
void fast_fill(Card &c, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t colour)
{
    c.regs.clipLeftRight = x0 << 16 | x1;
    c.regs.clipLowYHighY = y0 << 16 | y1;
    c.regs.color1 = colour;
    c.changed();
    c.submit(simple(VOODOO2_CMD_FASTFILL));
}

std::string stats(Card &card)
{
    char buf[1024];
    voodoo2_raster_gpu_stats(card.raster, buf, sizeof buf);
    return buf;
}

bool stat_is(const std::string &line, const std::string &name, unsigned long long v)
{
    return line.find(" " + name + "=" + std::to_string(v) + " ") != std::string::npos ||
           line.rfind(name + "=" + std::to_string(v) + " ", 0) == 0;
}

class Voodoo2Gpu : public ::testing::Test {
protected:
    tqtest::LogCapture log{{"voodoo2"}, 1};
};

TEST_F(Voodoo2Gpu, WithoutAHostWorkerTheThreadBackendDraws)
{
    // The default platform has no GPU transport.
    Card card("webgpu");
    EXPECT_STREQ(voodoo2_raster_backend_name(card.raster), "thread");
    EXPECT_TRUE(
        log.contains("raster=webgpu: no WebGPU transport on this host — using the thread backend"));
}

TEST_F(Voodoo2Gpu, ASceneReplayedByTheWorkerGivesTheSoftwareRenderersPixels)
{
    Worker worker;
    Card gpu("webgpu"), sw("sw");
    ASSERT_STREQ(voodoo2_raster_backend_name(gpu.raster), "webgpu");
    EXPECT_TRUE(log.contains("raster=webgpu: GPU worker attached (op ring 16384 KB)"));
    // Something in the shadow before engaging: it must reach the surfaces.
    for (Card *c : {&gpu, &sw})
        for (int x = 0; x < 50; x++) {
            voodoo2_raster_cmd_t raw = simple(VOODOO2_CMD_FB_RAW);
            raw.fb_raw = {0, x, 7, (uint16_t)(x * 1000)};
            c->submit(raw);
        }
    gpu.sync();
    voodoo2_raster_gpu_display(gpu.raster, 1, 0);
    gpu.sync();
    EXPECT_TRUE(voodoo2_raster_gpu_engaged(gpu.raster));
    EXPECT_TRUE(log.contains("webgpu: engaged (1024x480, stride 2048)"));

    for (Card *c : {&gpu, &sw}) {
        fast_fill(*c, 5, 300, 3, 200, 0x336699);
        c->regs.fbzMode = FBZ_RGB | 1;  // clipped
        c->regs.clipLeftRight = 0u << 16 | 250;
        c->regs.clipLowYHighY = 0u << 16 | 180;
        c->changed();
        for (uint32_t i = 0; i < 40; i++) {
            float x = (float)(i * 37 % 220), y = (float)(i * 53 % 160);
            c->submit(gouraud(x + 0.25f, y, x + 30.5f, y + 4.75f, x + 6, y + 25.125f, i));
        }
        c->regs.fbzMode = FBZ_RGB;
        c->changed();
        for (int x = 100; x < 110; x++) {  // raw stores after the triangles
            voodoo2_raster_cmd_t raw = simple(VOODOO2_CMD_FB_RAW);
            raw.fb_raw = {0, x, 20, 0xF81F};
            c->submit(raw);
        }
        voodoo2_raster_cmd_t px = simple(VOODOO2_CMD_FB_PIXEL);
        px.fb_pixel.buffer = 0;
        px.fb_pixel.x = 60, px.fb_pixel.y = 61;
        px.fb_pixel.r = 255, px.fb_pixel.g = 128, px.fb_pixel.b = 0;
        px.fb_pixel.write_colour = 1;
        c->submit(px);
        c->regs.lfbMode = 1u << 8;  // through the pixel pipeline
        c->changed();
        px.fb_pixel.x = 70;
        c->submit(px);
        c->regs.lfbMode = 0;
        c->changed();
    }
    voodoo2_raster_gpu_present(gpu.raster, FRONT);
    sw.sync();
    gpu.sync();
    worker.drain();
    std::string line = stats(gpu);
    EXPECT_TRUE(stat_is(line, "tris", 40)) << line;
    EXPECT_TRUE(stat_is(line, "fills", 1)) << line;
    EXPECT_TRUE(stat_is(line, "lfb_pipe", 1)) << line;
    EXPECT_TRUE(stat_is(line, "presents", 1)) << line;
    EXPECT_EQ(worker.ref.presents, 1);
    // The shadow's owned rows are stale until read back.
    voodoo2_raster_gpu_readback(gpu.raster, 0, VOODOO2_FB_SIZE, 0);
    worker.drain();
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = 0; x < 1024; x++)
            ASSERT_EQ(gpu.pixel(FRONT, x, y), sw.pixel(FRONT, x, y)) << x << "," << y;
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
    EXPECT_TRUE(worker.w.faults.empty());
    line = stats(gpu);
    EXPECT_EQ(line.rfind("engaged=1 lost=0 engages=1 disengages=0 storms=0", 0), 0u) << line;
}

// The backend driven directly on a card of the tests' own and engaged, so
// that no idle raster worker closes a batch early.
class Voodoo2GpuDirect : public Voodoo2Gpu {
protected:
    Worker worker{false};
    Card card{"sw"};
    voodoo2_gpu_t *gpu = nullptr;
    voodoo2_raster_state_t slot{};

    void SetUp() override
    {
        gpu = voodoo2_gpu_attach(&card.target);
        ASSERT_NE(gpu, nullptr);
        fill_state(card.regs, &slot);
        voodoo2_raster_cmd_t on = simple(VOODOO2_CMD_PRESENT_REQUEST);
        on.value = 1;
        run(on);
        ASSERT_TRUE(voodoo2_gpu_engaged(gpu));
    }
    void TearDown() override { release(); }
    void release()
    {
        voodoo2_gpu_free(gpu);
        gpu = nullptr;
    }
    void run(const voodoo2_raster_cmd_t &c) { voodoo2_gpu_execute(gpu, &slot, &card.target, &c); }
};

TEST_F(Voodoo2GpuDirect, BatchesRunsAndTheRecordsTheyTake)
{
    voodoo2_gpu_idle(gpu);
    worker.w.pass();
    const size_t first = worker.w.records().size();
    // 1025 triangles: a full batch of 3072 vertices, then one with the same key.
    for (int i = 0; i < 1025; i++)
        run(gouraud(10, 10, 20, 10, 10, 20, 1));
    // Zero area and a sign byte that disagrees add nothing.
    run(gouraud(10, 10, 20, 20, 30, 30, 1));
    voodoo2_raster_cmd_t wrong = gouraud(10, 10, 20, 10, 10, 20, 1);
    wrong.tri.sign ^= 1;
    run(wrong);
    // Three raw colour stores along a row, then three depth stores.
    for (uint32_t buffer : {0u, 3u})
        for (int x = 0; x < 3; x++) {
            voodoo2_raster_cmd_t raw = simple(VOODOO2_CMD_FB_RAW);
            raw.fb_raw = {buffer, 4 + x, 9, 0x1234};
            run(raw);
        }
    voodoo2_raster_cmd_t swap = simple(VOODOO2_CMD_PRESENT);
    swap.present[1] = FRONT;
    run(swap);
    worker.w.pass();
    auto recs = worker.w.records();
    std::vector<const gpu_test_record_t *> got;
    for (size_t i = first; i < recs.size(); i++)
        got.push_back(&recs[i]);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0]->type, 7);
    EXPECT_EQ(got[0]->word(44), 3072u);
    EXPECT_EQ(got[1]->type, 7);
    EXPECT_EQ(got[1]->word(44), 3u);
    EXPECT_EQ(got[1]->bytes.size(), 760u);  // 564 + 3 x 64 = 756 bytes of content
    EXPECT_EQ(std::memcmp(got[0]->bytes.data() + 8, got[1]->bytes.data() + 8, 36), 0);
    for (int i : {2, 3}) {
        EXPECT_EQ(got[i]->type, 3);
        EXPECT_EQ(got[i]->word(20), 3u);
        EXPECT_EQ(got[i]->bytes.size(), 40u);
    }
    EXPECT_EQ(got[2]->word(4), 40u);
    EXPECT_EQ(got[4]->type, 8);
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
    release();
    EXPECT_EQ(worker.w.records().back().type, 13);
}

TEST_F(Voodoo2GpuDirect, TrianglesCountTheirAreaAsPixelsInAndOut)
{
    // Unclipped right triangles: their area in pixels, whatever the order
    // of their vertices.
    struct Case {
        float xa, ya, xb, yb, xc, yc;
        uint32_t pixels;
    };
    const Case cases[] = {
        {0, 0, 32, 0, 0, 32, 512},
        {100, 100, 0, 100, 100, 50, 2500},
        {10, 10, 50, 10, 10, 30, 400},
    };
    uint32_t *counters = card.target.counters;
    for (const Case &c : cases) {
        const uint32_t in = counters[VOODOO2_CNT_PIXELS_IN], out = counters[VOODOO2_CNT_PIXELS_OUT];
        run(gouraud(c.xa, c.ya, c.xb, c.yb, c.xc, c.yc, 1));
        EXPECT_EQ((counters[VOODOO2_CNT_PIXELS_IN] - in) & 0xFFFFFF, c.pixels) << c.pixels;
        EXPECT_EQ((counters[VOODOO2_CNT_PIXELS_OUT] - out) & 0xFFFFFF, c.pixels) << c.pixels;
    }
    char line[1024];
    EXPECT_TRUE(stat_is(voodoo2_gpu_stats_line(gpu, line, sizeof line), "tris", 3)) << line;
}

struct Fill2D {
    uint32_t page, x, rows, units;
    uint16_t value;
};

// On both cards a fast fill that gives the front buffer's first rows to the
// GPU, then the 2D fills; the engaged card then disengages, reading back,
// and its memory must be the walker's.
void fills_match_the_walker(Worker &worker, Card &gpu, Card &sw, const std::vector<Fill2D> &fills)
{
    for (Card *c : {&gpu, &sw}) {
        fast_fill(*c, 0, 64, 0, 4, 0x336699);
        for (const Fill2D &f : fills) {
            voodoo2_raster_cmd_t cmd = simple(VOODOO2_CMD_FILL2D);
            cmd.fill2d = {f.rows, f.units, f.page, f.x, 0, f.value};
            c->submit(cmd);
        }
    }
    sw.sync();
    voodoo2_raster_gpu_display(gpu.raster, 0, 0);  // disengage, reading back
    gpu.sync();
    worker.drain();
    ASSERT_FALSE(voodoo2_raster_gpu_engaged(gpu.raster));
    for (uint32_t a = 0; a < VOODOO2_FB_SIZE; a++)
        ASSERT_EQ(gpu.fb[a], sw.fb[a]) << std::hex << "byte $" << a;
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Voodoo2Gpu, TwoDFillsOffEverySurfaceReachTheShadow)
{
    // While engaged, a 2D fill goes to the surfaces it meets; the bytes it
    // covers outside them exist only in the shadow and must land there, as
    // they do with the walker. Row 0 of the front buffer is the GPU's
    // (a fast fill) before the fill that wraps past the end of memory onto it.
    Worker worker;
    Card gpu("webgpu"), sw("sw");
    voodoo2_raster_gpu_display(gpu.raster, 1, 0);
    gpu.sync();
    ASSERT_TRUE(voodoo2_raster_gpu_engaged(gpu.raster));
    const std::vector<Fill2D> fills = {
        {0x300, 0, 2, 4, 0xABCD},       // off every surface
        {0xEF, 0, 2, 512, 0x1357},      // the front buffer's last rows and past its end
        {0x3FF, 0x1FF, 1, 2, 0x2468},   // through the end of memory onto the front buffer
        {0x1F0, 0x100, 3, 16, 0x0F0F},  // past the back buffer's end, between buffers
    };
    fills_match_the_walker(worker, gpu, sw, fills);
    EXPECT_EQ(gpu.pixel(0x300000, 0, 0), 0xABCD);
}

TEST_F(Voodoo2Gpu, TwoDFillsOverARowsPaddingReachTheShadow)
{
    // Rows of 2560 bytes give surfaces 1024 pixels wide: the last 512 bytes
    // of each row lie on no surface, and a 2D fill over them must leave them
    // in the shadow as the walker does, even on rows the GPU owns (the fast
    // fill) and whose pixels a readback brings back.
    constexpr uint32_t kStride = 2560;
    struct Pitch {
        static void fill(void *user, voodoo2_raster_state_t *slot)
        {
            Card::fill(user, slot);
            slot->row_pitch = kStride;
        }
    };
    Worker worker;
    Card gpu("webgpu"), sw("sw");
    for (Card *c : {&gpu, &sw}) {
        c->raster->fill = Pitch::fill;
        c->changed();
    }
    voodoo2_raster_gpu_display(gpu.raster, 1, 0);
    gpu.sync();
    ASSERT_TRUE(voodoo2_raster_gpu_engaged(gpu.raster));
    EXPECT_TRUE(log.contains("webgpu: engaged (1024x480, stride 2560)"));
    const std::vector<Fill2D> fills = {
        {0, 256, 1, 64, 0xABCD},  // exactly row 0's padding, bytes 2048 to 2560
        {0, 240, 1, 48, 0x1357},  // row 0's last pixels and the start of its padding
        {1, 0, 3, 512, 0x2468},   // one range over rows 1 to 6 and five whole paddings
        {0, 624, 1, 32, 0x0F0F},  // the end of row 1's padding and row 2's first pixels
    };
    fills_match_the_walker(worker, gpu, sw, fills);
    EXPECT_EQ(gpu.fb[2400] | gpu.fb[2401] << 8, 0xABCD);
}

TEST_F(Voodoo2Gpu, ReadbackStormsAndStrideChanges)
{
    GpuTestClock clock;  // the storm window counts milliseconds
    Worker worker(false);
    Card card("webgpu");
    voodoo2_raster_gpu_display(card.raster, 1, 0);
    card.sync();
    // Nothing is owned by the GPU: a readback writes nothing, counts nothing.
    const uint32_t head = worker.w.header()[GPU_HDR_RING_HEAD];
    voodoo2_raster_gpu_readback(card.raster, 0, VOODOO2_FB_SIZE, 1);
    EXPECT_EQ(worker.w.header()[GPU_HDR_RING_HEAD], head);
    EXPECT_TRUE(stat_is(stats(card), "readback_bands", 0));

    // A tall triangle owns all 8 bands of the front buffer; each counted
    // readback of it reads 8 bands back.
    auto dirty = [&] { card.submit(gouraud(0, 0, 500, 0, 0, 479.5f, 2)); };
    dirty();
    voodoo2_raster_gpu_readback(card.raster, FRONT, PITCH * SCREEN_H, 1);
    dirty();
    voodoo2_raster_gpu_readback(card.raster, FRONT, PITCH * SCREEN_H, 1);
    EXPECT_TRUE(voodoo2_raster_gpu_engaged(card.raster));  // 16 bands
    // One uncounted readback does not add to the window.
    dirty();
    voodoo2_raster_gpu_readback(card.raster, FRONT, PITCH * SCREEN_H, 0);
    EXPECT_TRUE(voodoo2_raster_gpu_engaged(card.raster));
    dirty();
    voodoo2_raster_gpu_readback(card.raster, FRONT, PITCH, 1);  // the 17th band
    EXPECT_FALSE(voodoo2_raster_gpu_engaged(card.raster));
    EXPECT_TRUE(log.contains("webgpu: readback storm (17 bands this frame) — disengaging"));
    EXPECT_TRUE(log.contains("webgpu: disengaged (read back into the shadow)"));
    std::string line = stats(card);
    EXPECT_TRUE(stat_is(line, "storms", 1)) << line;

    // Presenting is still wanted: the 8th swap engages again.
    for (int i = 0; i < 7; i++)
        voodoo2_raster_gpu_present(card.raster, FRONT);
    card.sync();
    EXPECT_FALSE(voodoo2_raster_gpu_engaged(card.raster));
    voodoo2_raster_gpu_present(card.raster, FRONT);
    card.sync();
    EXPECT_TRUE(voodoo2_raster_gpu_engaged(card.raster));

    // A new stride between two triangles: one resync, still engaged.
    card.submit(gouraud(0, 0, 50, 0, 0, 50, 3));
    card.regs.fbzMode = FBZ_RGB;
    card.changed();
    struct Pitch {
        static void fill(void *user, voodoo2_raster_state_t *slot)
        {
            Card::fill(user, slot);
            slot->row_pitch = 1280;
        }
    };
    voodoo2_raster_t *r = card.raster;
    r->fill = Pitch::fill;
    card.changed();
    card.submit(gouraud(0, 0, 50, 0, 0, 50, 3));
    card.sync();
    line = stats(card);
    EXPECT_TRUE(stat_is(line, "resyncs", 1)) << line;
    EXPECT_TRUE(voodoo2_raster_gpu_engaged(card.raster));
    EXPECT_TRUE(log.contains("webgpu: engaged (640x480, stride 1280)"));
    EXPECT_TRUE(worker.ref.faults.empty()) << worker.ref.faults[0];
}

TEST_F(Voodoo2Gpu, TexturesAreCachedAndUploadedAgainOnlyWhenWritten)
{
    Worker worker;
    Card card("webgpu");
    voodoo2_raster_gpu_display(card.raster, 1, 0);
    card.sync();
    // A P8 texture (a table format) sampled at its 1 x 1 level only.
    card.regs.fbzColorPath = 1u | 1u << 2 | 1u << 27;
    card.regs.textureMode[0] = 5u << 8 | 1u << 12 | 1u << 18 | 1u << 21 | 1u << 27;
    card.regs.tLOD[0] = 32 | 32u << 6;
    card.changed();
    auto count = [&](int32_t type) {
        worker.drain();
        int n = 0;
        for (int32_t t : worker.types())
            n += t == type;
        return n;
    };
    auto draw = [&] {
        card.submit(gouraud(0, 0, 20, 0, 0, 20, 4));
        card.sync();
        voodoo2_raster_gpu_present(card.raster, FRONT);
        card.sync();
    };
    draw();
    EXPECT_EQ(count(4), 1);
    EXPECT_EQ(count(5), 1);
    for (auto &r : worker.w.records())
        if (r.type == 5) {
            EXPECT_EQ(r.word(4), 32u);  // 28 bytes of content
            EXPECT_EQ(r.word(16), 1u);
        }
    draw();
    EXPECT_EQ(count(5), 1);  // cached
    // A write to a page of another level leaves it alone ...
    voodoo2_raster_cmd_t tw = simple(VOODOO2_CMD_TEXWRITE);
    tw.texwrite.address = 0;
    tw.texwrite.count = 1;
    card.submit(tw);
    draw();
    EXPECT_EQ(count(5), 1);
    // ... one to its own page uploads it again.
    tw.texwrite.address = 8u << 17;
    card.submit(tw);
    draw();
    EXPECT_EQ(count(4), 1);
    EXPECT_EQ(count(5), 2);
    // A palette change makes the table format miss: a new texture.
    voodoo2_raster_cmd_t pal = simple(VOODOO2_CMD_PALETTE);
    pal.palette = {0, 0, 3, 0x123456};
    card.submit(pal);
    draw();
    EXPECT_EQ(count(4), 2);
    std::string line = stats(card);
    EXPECT_TRUE(stat_is(line, "tex_create", 2)) << line;
    EXPECT_TRUE(stat_is(line, "tex_bytes", 8)) << line;
    // Disengaging destroys every cached texture.
    voodoo2_raster_gpu_display(card.raster, 0, 1);
    card.sync();
    EXPECT_EQ(count(6), 2);
    EXPECT_TRUE(stat_is(stats(card), "tex_bytes", 0));
}

struct FailCase {
    const char *name;
    uint32_t state;  // the worker state set before the readback; 1: stop answering
    const char *reason;
};

class Voodoo2GpuLoss : public ::testing::TestWithParam<FailCase> {};

TEST_P(Voodoo2GpuLoss, TheWalkerTakesOverWithoutBlockingOrLosingFrames)
{
    const FailCase &fc = GetParam();
    tqtest::LogCapture log({"voodoo2"}, 0);
    GpuTestClock clock;
    Worker worker(false);  // in step with the backend's waits
    Card gpu("webgpu"), sw("sw");
    voodoo2_raster_gpu_display(gpu.raster, 1, 0);
    gpu.sync();
    ASSERT_TRUE(voodoo2_raster_gpu_engaged(gpu.raster));
    gpu.submit(gouraud(10, 10, 60, 12, 15, 70, 5));
    sw.submit(gouraud(10, 10, 60, 12, 15, 70, 5));
    gpu.sync();
    if (fc.state == 1)
        worker.w.answer_fences = false;
    else
        worker.w.set_state(fc.state);
    voodoo2_raster_gpu_readback(gpu.raster, 0, VOODOO2_FB_SIZE, 0);
    EXPECT_FALSE(voodoo2_raster_gpu_engaged(gpu.raster));
    EXPECT_TRUE(log.contains(std::string("webgpu: ") + fc.reason +
                             " — the walker draws from here on (the shadow may be stale)"))
        << log.text();
    const uint32_t head = worker.w.header()[GPU_HDR_RING_HEAD];
    // From here the walker draws into the shadow; nothing more is written.
    for (Card *c : {&gpu, &sw}) {
        c->submit(gouraud(100, 100, 160, 102, 105, 170, 6));
        c->submit(simple(VOODOO2_CMD_FASTFILL));
    }
    voodoo2_raster_gpu_display(gpu.raster, 1, 0);
    for (int i = 0; i < 20; i++)
        voodoo2_raster_gpu_present(gpu.raster, FRONT);
    gpu.sync();
    sw.sync();
    EXPECT_FALSE(voodoo2_raster_gpu_engaged(gpu.raster));
    EXPECT_EQ(worker.w.header()[GPU_HDR_RING_HEAD], head);
    for (int y = 90; y < 180; y++)
        for (int x = 90; x < 180; x++)
            ASSERT_EQ(gpu.pixel(FRONT, x, y), sw.pixel(FRONT, x, y)) << x << "," << y;
    std::string line = stats(gpu);
    EXPECT_EQ(line.rfind("engaged=0 lost=1", 0), 0u) << line;
    int messages = 0;
    for (const std::string &l : log.lines())
        messages += l.find("the walker draws from here on") != std::string::npos;
    EXPECT_EQ(messages, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Voodoo2GpuLoss,
    ::testing::Values(FailCase{"DeviceLost", 2, "the GPU device was lost"},
                      FailCase{"Detached", 7, "the GPU worker detached"},
                      FailCase{"Silent", 1, "the GPU worker stopped answering"}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

}  // namespace
