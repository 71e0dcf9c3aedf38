// The Rage 128 3D engine on a bare card record: vertex decoding, the
// primitive walk and its state cache, set-up and coverage, the texture
// sampler and the pixel pipeline, each compared with a plain reference
// written from the engine's formulas; nothing is ever written past VRAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/peripherals/pci/cards/rage128_3d.h"
#include <string>

namespace {

// One MiB of card memory. The allocation is kGuard bytes longer, so a write just beyond VRAM lands
// in memory the fixture owns and can inspect.
constexpr uint32_t kVram = 1u << 20;
// Filled with 0x5A in SetUp and compared byte by byte in TearDown; only overruns of up to 4096
// bytes show here.
constexpr uint32_t kGuard = 4096;
constexpr int kW = 64;  // the test surface: 64 x 64 ARGB 8888 at offset 0

// The notes go to standard output as status lines; counts a text's lines.
int count_of(const std::string &out, const std::string &text)
{
    int n = 0;
    // The search resumes one character after a match, so this counts occurrences of the text,
    // several on one line included.
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        n++;
    return n;
}

// Gives the bit pattern of a float, as the vertex dwords carry it: 1.0f becomes 0x3F800000.
// Copying the bytes avoids reading a float through an integer pointer.
uint32_t f2u(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Owns a card record and its VRAM without any bus or PCI code around them. SetUp leaves registers
// with which a plain draw works, so a test changes only what it is about. The texture and pixel
// fixtures derive from it and inherit the guard check.
class Rage128Raster3d : public ::testing::Test {
protected:
    rage128_t *s = nullptr;
    uint8_t *memory = nullptr;

    void SetUp() override
    {
        // Zeroed memory matters: registers, counters and cached state that SetUp does not write
        // have to start at 0.
        s = static_cast<rage128_t *>(std::calloc(1, sizeof(rage128_t)));
        memory = static_cast<uint8_t *>(std::malloc(kVram + kGuard));
        std::memset(memory, 0, kVram);
        std::memset(memory + kVram, 0x5A, kGuard);
        s->vram = memory;
        s->vram_size = kVram;
        // Bits 8-9 select the 3D function. 2 is the texture map/shade setting; with 1 there the
        // engine refuses to draw.
        reg(R128_MISC_3D, 2u << 8);
        // The low four bits are the pixel format, 6 for ARGB 8888. The field at bit 8 is the brush
        // type: 15 here, while the stipple test puts 1 in it to get a mono brush.
        reg(R128_DATATYPE, 6 | 15u << 8);
        reg(R128_DST_OFFSET, 0);
        // The pitch counts units of eight pixels, so 64 pixels are written as 8.
        reg(R128_DST_PITCH, kW / 8);
        reg(R128_SC_LEFT, 0);
        reg(R128_SC_RIGHT, kW - 1);
        reg(R128_SC_TOP, 0);
        reg(R128_SC_BOTTOM, kW - 1);
        // The ROP3 code sits in bits 16-23; $CC copies the source, so the old destination value
        // does not enter the result.
        reg(R128_MIX, 0xCCu << 16);
        reg(R128_WRITE_MASK, 0xFFFFFFFF);
        // Bits 1-2 are the mode for back faces and bits 3-4 for front faces, 3 meaning filled.
        // Bits 5-6 set the shading, 2 for smooth. Bit 7 picks the 1/16 vertex grid instead of 1/4,
        // and bit 15 rounds to it instead of truncating.
        reg(R128_SETUP_CNTL, 3u << 1 | 3u << 3 | 2u << 5 | 1u << 7 | 1u << 15);
    }
    // Runs after each test of this fixture and of those derived from it, so tests that hold no
    // expectation of their own are still checked for overruns.
    void TearDown() override
    {
        for (uint32_t i = 0; i < kGuard; i++)
            ASSERT_EQ(memory[kVram + i], 0x5A) << "written past VRAM at +" << i;
        // Takes the card record as its argument, so it has to come before the record itself is
        // freed.
        rage128_3d_free(s);
        std::free(memory);
        std::free(s);
    }
    // Addresses are byte offsets with four bytes to a register: 0x1480 is regs[0x520]. The store
    // goes straight into the array and runs no register handler, so the engine has to notice the
    // change by itself at the next draw.
    void reg(uint32_t address, uint32_t value) { s->regs[address / 4] = value; }
    // Reads the surface as SetUp lays it out: offset 0, 64 pixels a row, four bytes each, so (5,
    // 1) is at byte 276. Coordinates are not checked, and tests that change the format read memory
    // directly instead.
    uint32_t pixel(int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, memory + 4 * (x + kW * y), 4);
        return v;
    }
    // Colours are floats from 0 to 255, not 0 to 1: 0x80F0E0D0 gives alpha 128, red 240, green
    // 224, blue 208. With rhw 1 there is no perspective, and fog 255 leaves the colour unfogged.
    // Fields not set here are 0.
    static rage128_vertex_t vertex(float x, float y, uint32_t argb = 0xFFFFFFFF, float z = 0.5f)
    {
        rage128_vertex_t v{};
        v.x = x, v.y = y, v.z = z, v.rhw = 1, v.rhw2 = 1;
        v.diffuse_a = (float)(argb >> 24), v.diffuse_r = (float)(argb >> 16 & 255);
        v.diffuse_g = (float)(argb >> 8 & 255), v.diffuse_b = (float)(argb & 255);
        v.fog = 255;
        return v;
    }
    // Types used with it: 1 draws points, 2 separate lines, 3 connected lines and 4 separate
    // triangles. The vector is a copy, so the caller's vertices stay as they were.
    void draw(uint32_t type, std::vector<rage128_vertex_t> v)
    {
        rage128_3d_draw(s, type, v.data(), (uint32_t)v.size());
    }
    // Builds the state from the present registers without a draw, for tests that call the set-up
    // or pixel functions directly.
    rage128_3d_state_t state()
    {
        rage128_3d_state_t st;
        EXPECT_TRUE(rage128_3d_build_state(s, &st));
        return st;
    }
    // Pixels written non-zero.
    std::vector<std::pair<int, int>> drawn() const
    {
        // Goes row by row, left to right, the same order reference_cover returns. A pixel counts
        // as drawn only if its dword is not 0, so a test must clear the surface first and draw
        // with a colour that is not all zero.
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < kW; y++)
            for (int x = 0; x < kW; x++)
                if (pixel(x, y))
                    out.push_back({x, y});
        return out;
    }
};

// ---- Vertices ----

TEST_F(Rage128Raster3d, VertexFormatsDecode)
{
    // x, y and z are there in any format, hence 3 with no flags. Bits 0-9 add up to 16 more
    // dwords, and bits 10-15 add none.
    EXPECT_EQ(rage128_vertex_dwords(0), 3u);
    EXPECT_EQ(rage128_vertex_dwords(0x3FF), 19u);
    EXPECT_EQ(rage128_vertex_dwords(0xFC00), 3u);
    const float inf = std::numeric_limits<float>::infinity();
    const uint32_t d[] = {f2u(inf),  f2u(2.5f), f2u(0.25f), f2u(0.5f), f2u(0.2f), f2u(0.4f),
                          f2u(2.0f), f2u(0.5f), 0x80112233, f2u(1.0f), f2u(7.0f)};
    // rhw, diffuse b g r, alpha, packed ARGB, s0 t0 ... (bits 0-3, 7)
    rage128_vertex_t v;
    // 0x8F takes all eleven dwords in order: x, y, z, then rhw 0.5, blue 0.2, green 0.4, red 2.0,
    // alpha 0.5, the packed colour, s0 and t0. A wrong size for one flag would shift each value
    // after it.
    rage128_vertex_decode(0x8F, d, &v);
    EXPECT_EQ(v.x, 0.0f);  // infinity becomes 0
    EXPECT_EQ(v.y, 2.5f);
    EXPECT_EQ(v.rhw, 0.5f);
    // The format carries no second rhw, so the decoder has to fill rhw2 from the first.
    EXPECT_EQ(v.rhw2, 0.5f);
    EXPECT_EQ(v.diffuse_a, 128.0f);  // the packed ARGB wins
    EXPECT_EQ(v.diffuse_r, 0x11);
    EXPECT_EQ(v.diffuse_g, 0x22);
    EXPECT_EQ(v.diffuse_b, 0x33);
    EXPECT_EQ(v.s0, 1.0f);
    EXPECT_EQ(v.t0, 7.0f);
    // Fog and specular are missing from this format and take neutral defaults: 255 for no fog, 0
    // for no specular.
    EXPECT_EQ(v.fog, 255.0f);
    EXPECT_EQ(v.specular_r, 0.0f);
    // Without the rhw flag the colours begin at d[3], so the same array now gives blue 0.5, green
    // 0.2 and red 0.4.
    rage128_vertex_decode(0x02, d, &v);  // colours scaled and clamped
    EXPECT_EQ(v.diffuse_b, 0.5f * 255.0f);
    EXPECT_EQ(v.diffuse_g, 0.2f * 255.0f);
    EXPECT_EQ(v.diffuse_r, 0.4f * 255.0f);
    // Starting at d + 4, three dwords are the position and the fourth, d[7] = 0.5, is the fog.
    // Diffuse alpha is absent and becomes 255.
    rage128_vertex_decode(0x20, d + 4, &v);
    EXPECT_EQ(v.fog, 0.5f * 255.0f);
    EXPECT_EQ(v.diffuse_a, 255.0f);
}

// ---- Primitive walk and state ----

TEST_F(Rage128Raster3d, PrimitiveTypesCountTheirPrimitives)
{
    testing::internal::CaptureStdout();
    // The first three positions, (0, 0), (7, 13) and (14, 26), lie on one line. A triangle made of
    // them has no area, yet the table below still expects it to be counted.
    auto v = [](int n) {
        std::vector<rage128_vertex_t> out;
        for (int i = 0; i < n; i++)
            out.push_back(vertex((float)(i * 7 % 40), (float)(i * 13 % 40)));
        return out;
    };
    // Leftover vertices are dropped: five for type 2 make two lines, seven for type 4 make two
    // triangles. Types 5 and 6 need three vertices and gain one triangle for each further one.
    // Types 0, 9 and 15 yield nothing.
    struct Case {
        uint32_t type;
        int n;
        uint64_t prims;
    } cases[] = {{0, 3, 0}, {1, 3, 3}, {2, 5, 2}, {2, 1, 0}, {3, 4, 3}, {4, 7, 2}, {5, 2, 0},
                 {5, 5, 3}, {6, 2, 0}, {6, 5, 3}, {7, 6, 2}, {9, 5, 0}, {15, 3, 0}};
    for (const Case &c : cases) {
        // prims3d adds up over draws, so it is cleared for each case; the two cache counters are
        // left running and compared with their values before the draw.
        s->prims3d = 0;
        const uint64_t snapshots = s->cache3d.snapshots;
        const uint32_t draws = s->cache3d.draws;
        draw(c.type, v(c.n));
        EXPECT_EQ(s->prims3d, c.prims) << "type " << c.type << " with " << c.n;
        // A call with vertices counts as a draw even when it yields no primitive.
        EXPECT_EQ(s->cache3d.draws, draws + 1);
        // No register changes between the cases, so a draw may reuse the state; more than one
        // rebuild in a single draw would be wrong.
        EXPECT_LE(s->cache3d.snapshots, snapshots + 1);
    }
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(),
                       "Rage 128 3D: primitive type 7 is drawn as a triangle list"),
              1);
    // With no vertices the call has to return before the draw is counted, whether the pointer is
    // null or not.
    const uint32_t draws = s->cache3d.draws;
    rage128_3d_draw(s, 4, nullptr, 0);
    auto none = v(3);
    rage128_3d_draw(s, 4, none.data(), 0);
    EXPECT_EQ(s->cache3d.draws, draws);
}

// The engine compares the registers it depends on with those of its last snapshot. A register
// missing from that comparison would make later draws use old settings, while one too many only
// costs rebuilds.
TEST_F(Rage128Raster3d, StateIsRebuiltOnlyWhenItsRegistersChange)
{
    draw(4, {vertex(1, 1), vertex(5, 1), vertex(1, 5)});
    const uint64_t first = s->cache3d.snapshots;
    EXPECT_TRUE(s->setup3d_valid);
    reg(0x1420, 0x1234);  // not one the state reads
    draw(4, {vertex(1, 1), vertex(5, 1), vertex(1, 5)});
    EXPECT_EQ(s->cache3d.snapshots, first);
    uint64_t expect = first;
    // The XOR guarantees a different value whatever the register held, and each change has to cost
    // exactly one new snapshot.
    for (uint32_t address : {0x1644u, 0x1D30u, 0x1D40u}) {
        s->regs[address / 4] ^= 1;
        draw(4, {vertex(1, 1), vertex(5, 1), vertex(1, 5)});
        EXPECT_EQ(s->cache3d.snapshots, ++expect) << std::hex << address;
    }
    // The fog table is not part of the compared registers, so this counter stands for its
    // contents: whoever changes the table must raise it.
    s->fog_generation++;
    draw(4, {vertex(1, 1), vertex(5, 1), vertex(1, 5)});
    EXPECT_EQ(s->cache3d.snapshots, expect + 1);
}

// Tries three reasons for refusing a draw, one at a time. The register behind one reason is put
// back before the next is tried, so each note can be tied to its own cause.
TEST_F(Rage128Raster3d, UnsupportedDrawsAreDroppedWithOneNote)
{
    testing::internal::CaptureStdout();
    reg(R128_MISC_3D, 1u << 8);
    // Three refused draws for the same reason must leave a single note, or a program drawing
    // thousands of triangles would flood the output.
    for (int i = 0; i < 3; i++)
        draw(4, {vertex(1, 1), vertex(30, 1), vertex(1, 30)});
    EXPECT_TRUE(drawn().empty());
    // A refused draw leaves before the primitive walk, so nothing is added to the primitive count.
    EXPECT_EQ(s->prims3d, 0u);
    reg(R128_MISC_3D, 2u << 8);
    reg(R128_DATATYPE, 5);
    draw(4, {vertex(1, 1), vertex(30, 1), vertex(1, 30)});
    reg(R128_DATATYPE, 6 | 15u << 8);
    // Bit 25 of the offset places the buffer in AGP space instead of VRAM.
    reg(R128_DST_OFFSET, 1u << 25);
    draw(4, {vertex(1, 1), vertex(30, 1), vertex(1, 30)});
    EXPECT_TRUE(drawn().empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "SCALE_3D_FCN not set to texture map/shade is not drawn"), 1);
    EXPECT_EQ(count_of(out, "a colour buffer format the 3D engine does not write"), 1);
    EXPECT_EQ(count_of(out, "a colour buffer in AGP space is not drawn"), 1);
}

// ---- Set-up and coverage ----

// The covered pixels of a triangle by the edge functions, written plainly.
std::vector<std::pair<int, int>> reference_cover(double x1, double y1, double x2, double y2,
                                                 double x3, double y3)
{
    // Rounds to sixteenths of a pixel, halves upwards: 3.2 * 16 = 51.2 becomes 51, which is
    // 3.1875. From here on the arithmetic is in integers, so a centre exactly on an edge is
    // recognised as such.
    auto fx = [](double v) { return (long long)std::floor(v * 16 + 0.5); };
    long long X[3] = {fx(x1), fx(x2), fx(x3)}, Y[3] = {fx(y1), fx(y2), fx(y3)};
    // Twice the signed area, in units of 1/256 pixel. (2, 2), (20, 2), (2, 20) gives 288 * 288 =
    // 82944; positive means clockwise on a screen whose y grows downwards. Collinear corners give
    // 0 and cover nothing.
    long long F = (Y[2] - Y[0]) * (X[1] - X[0]) + (Y[0] - Y[1]) * (X[2] - X[0]);
    std::vector<std::pair<int, int>> out;
    if (F == 0)
        return out;
    // Swapping two corners turns the triangle clockwise, so that inside means positive for all
    // three edges whichever way it was given.
    if (F < 0)
        std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
    for (int row = 0; row < kW; row++)
        for (int col = 0; col < kW; col++) {
            // Pixels are tested at their centre, half a pixel or 8 sixteenths in from the top left
            // corner.
            long long px = 16 * col + 8, py = 16 * row + 8;
            long long e[3], tie[3];
            for (int k = 0; k < 3; k++) {
                int a = k, b = (k + 1) % 3;
                // Positive on the inner side of the edge from a to b. For the top edge (2, 2) to
                // (20, 2) and the centre of pixel (2, 2) it is 8 * 288 = 2304.
                e[k] = (X[a] - px) * (Y[b] - Y[a]) + (py - Y[a]) * (X[b] - X[a]);
                // Decides a centre lying exactly on the edge: it belongs to the triangle if the
                // edge runs upwards, or is level and runs to the right, which are the left and top
                // edges of a clockwise triangle. Two triangles run along a shared edge in opposite
                // directions, so exactly one of them takes the pixel.
                tie[k] = Y[b] < Y[a] || (Y[b] == Y[a] && X[b] > X[a]);
            }
            bool in = true;
            for (int k = 0; k < 3; k++)
                in = in && (e[k] > 0 || (e[k] == 0 && tie[k]));
            if (in)
                out.push_back({col, row});
        }
    // Row first, then column, as drawn() lists its pixels, so the two vectors can be compared
    // element by element.
    std::sort(out.begin(), out.end(), [](auto a, auto b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return out;
}

// The pixel lists have to match exactly, so a single pixel too many or too few along an edge fails
// the test.
TEST_F(Rage128Raster3d, TrianglesCoverWhatTheEdgeFunctionsSay)
{
    struct Tri {
        float x[3], y[3];
    } tris[] = {{{3.2f, 40.7f, 10.1f}, {2.9f, 12.3f, 50.6f}},
                {{60.5f, 0.25f, 33.0f}, {1.0f, 20.0f, 63.0f}},
                {{10.0f, 10.0f, 10.0f}, {1.0f, 30.0f, 50.0f}},      // collinear
                {{5.0f, 5.03f, 40.0f}, {5.0f, 5.01f, 5.02f}},       // sliver
                {{-20.0f, 90.0f, 20.0f}, {-10.0f, 30.0f, 80.0f}}};  // clipped by the scissor
    for (const Tri &t : tris) {
        std::memset(memory, 0, kVram);
        draw(4, {vertex(t.x[0], t.y[0]), vertex(t.x[1], t.y[1]), vertex(t.x[2], t.y[2])});
        // The 1/16 grid rounds each vertex to the nearest sixteenth.
        auto g = [](float v) { return std::floor(v * 16.0 + 0.5) / 16.0; };
        EXPECT_EQ(drawn(),
                  reference_cover(g(t.x[0]), g(t.y[0]), g(t.x[1]), g(t.y[1]), g(t.x[2]), g(t.y[2])))
            << t.x[0] << "," << t.y[0];
    }
}

// Two triangles sharing the diagonal a-c are added onto the surface, so a byte counts how often
// its pixel was drawn: 2 would be an overlap along the diagonal.
TEST_F(Rage128Raster3d, QuadHalvesCoverEveryPixelOnce)
{
    // 8-bit surface; blending adds the source (factor 1) to the destination.
    reg(R128_DATATYPE, 2 | 15u << 8);
    // Bit 9 switches blending on; without it a second write would replace the first and hide an
    // overlap.
    reg(R128_PIXEL_CNTL, 1u << 9);
    reg(R128_MISC_3D, 2u << 8 | 1u << 16 | 1u << 20);
    // Shading 0 takes the colour from the constant colour register. The vertices are white and
    // would add 255 instead of 1.
    reg(R128_SETUP_CNTL, 3u << 1 | 3u << 3 | 0u << 5 | 1u << 7 | 1u << 15);
    reg(R128_CONST_COLOUR, 0xFF000100);  // green 1
    // The second pass reverses both halves, so the tie rule has to hold for either winding.
    for (int winding = 0; winding < 2; winding++) {
        std::memset(memory, 0, kVram);
        const auto a = vertex(2.0f, 3.5f), b = vertex(41.3f, 6.0f), c = vertex(37.0f, 39.7f),
                   d = vertex(4.5f, 33.0f);
        if (winding)
            draw(4, {a, c, b, a, d, c});
        else
            draw(4, {a, b, c, a, c, d});
        int covered = 0;
        // Scans all of VRAM rather than just the 64 rows, so a write outside the surface is tested
        // as well.
        for (uint32_t i = 0; i < kVram; i++) {
            ASSERT_LE(memory[i], 1) << "pixel " << i % kW << "," << i / kW;
            covered += memory[i];
        }
        // The quad has an area of about 1139 pixels; the bound keeps an empty surface from
        // passing.
        EXPECT_GT(covered, 1000);
    }
}

TEST_F(Rage128Raster3d, FacingAndFaceModes)
{
    auto cw = std::vector<rage128_vertex_t>{vertex(2, 2), vertex(20, 2), vertex(2, 20)};  // m > 0
    auto ccw = std::vector<rage128_vertex_t>{vertex(2, 2), vertex(2, 20), vertex(20, 2)};
    // The back face field is 0, which culls. The counter-clockwise triangle must vanish while the
    // same corners in the other order are still filled.
    reg(R128_SETUP_CNTL, 3u << 3 | 2u << 5 | 1u << 7);  // back faces culled, bit 0 clear
    draw(4, ccw);
    EXPECT_TRUE(drawn().empty());
    draw(4, cw);
    EXPECT_FALSE(drawn().empty());
    std::memset(memory, 0, kVram);
    // Mode 1 draws just the three corners.
    reg(R128_SETUP_CNTL, 1u << 3 | 2u << 5 | 1u << 7);  // front faces as points
    draw(4, cw);
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{2, 2}, {20, 2}, {2, 20}}));
    std::memset(memory, 0, kVram);
    reg(R128_SETUP_CNTL, 2u << 3 | 2u << 5 | 1u << 7 | 1u << 15);  // outlined
    draw(4, {vertex(2, 2), vertex(6, 2), vertex(2, 6)});
    // The top side has 5 pixels, the left side adds 4 and the slanted side 3 more, with the
    // corners counted once.
    EXPECT_EQ(drawn().size(), 12u);
    // Four draws of one triangle each: the culled one counts too, and neither three corner points
    // nor three outline segments count separately.
    EXPECT_EQ(s->prims3d, 4u);  // the outline counts once, as its triangle
}

// Positions are snapped to the grid before lines and points are placed, so the grid size and the
// rounding bit can decide which pixel is hit.
TEST_F(Rage128Raster3d, LinesAndPointsSnapAsSetUp)
{
    // Both face fields are 0 here, which would cull triangles; lines and points ignore them.
    reg(R128_SETUP_CNTL, 2u << 5 | 1u << 7 | 1u << 15);
    draw(2, {vertex(0.25f, 1.25f), vertex(3.75f, 1.25f)});
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    std::memset(memory, 0, kVram);
    // Both ends coincide, so the line has no length and draws nothing, whereas a point at that
    // place would.
    draw(2, {vertex(5, 5), vertex(5, 5)});
    EXPECT_TRUE(drawn().empty());
    // A line two billion pixels long crosses the surface's row 5 exactly.
    draw(3, {vertex(-1e9f, 5), vertex(1e9f, 5)});
    std::vector<std::pair<int, int>> row5;
    for (int x = 0; x < kW; x++)
        row5.push_back({x, 5});
    // All 64 columns are expected: cutting the line to the visible part must lose neither the ends
    // of the row nor the precision of its y.
    EXPECT_EQ(drawn(), row5);
    std::memset(memory, 0, kVram);
    reg(R128_SETUP_CNTL, 2u << 5 | 1u << 7);  // 1/16, truncating
    // Truncating to sixteenths, 2.9 becomes 46/16 = 2.875 and 3.1 becomes 49/16 = 3.0625, so the
    // pixel is (2, 3).
    draw(1, {vertex(2.9f, 3.1f)});
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{2, 3}}));
    std::memset(memory, 0, kVram);
    reg(R128_SETUP_CNTL, 2u << 5 | 1u << 15);  // 1/4, rounding
    // Rounding to quarters, 2.9 * 4 = 11.6 becomes 12 and 3.1 * 4 = 12.4 becomes 12. Both
    // coordinates are 3.0, which moves the point to the next column.
    draw(1, {vertex(2.9f, 3.1f)});
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{3, 3}}));
    rage128_3d_state_t st = state();
    rage128_setup_vertex_t out;
    // On the quarter grid 1.3 is 5.2 steps and gives 5 either way; 1.4 is 5.6 steps and gives 5
    // truncated but 6 rounded, that is 1.25 or 1.5.
    struct {
        float x;
        bool nearest;
        double want;
    } snaps[] = {{1.3f, false, 1.25}, {1.3f, true, 1.25}, {1.4f, false, 1.25}, {1.4f, true, 1.5}};
    for (auto c : snaps) {
        // Overrides what the registers gave, and clears the window offset so that only the
        // snapping can move x.
        st.subpixel = 4, st.round_nearest = c.nearest, st.window_x = 0;
        auto v = vertex(c.x, 0);
        rage128_3d_setup_vertex(&st, &v, nullptr, &out);
        EXPECT_EQ(out.x, c.want) << c.x << " " << c.nearest;
    }
}

// Each channel is a plane through the three corner values. The expected pixels are worked out from
// the snapped corners, since planes through the unsnapped ones would differ slightly.
TEST_F(Rage128Raster3d, SmoothTriangleColoursFollowThePlanes)
{
    const rage128_vertex_t v[3] = {vertex(4.3f, 2.1f, 0xFF102030), vertex(50.8f, 9.4f, 0x80F0E0D0),
                                   vertex(20.2f, 45.9f, 0x4060A0FF)};
    draw(4, {v[0], v[1], v[2]});
    // The reference: set-up positions, planes and the truncation to bytes.
    double x[3], y[3], a[3][4];
    for (int k = 0; k < 3; k++) {
        x[k] = std::floor(v[k].x * 16.0 + 0.5) / 16.0;
        y[k] = std::floor(v[k].y * 16.0 + 0.5) / 16.0;
        double c[4] = {v[k].diffuse_r, v[k].diffuse_g, v[k].diffuse_b, v[k].diffuse_a};
        std::memcpy(a[k], c, sizeof c);
    }
    const double ax = x[1] - x[0], ay = y[1] - y[0], bx = x[2] - x[0], by = y[2] - y[0];
    // Twice the signed area again. The corners are not reordered here: for the other winding both
    // D and the numerators change sign, and the gradients stay the same.
    const double D = ax * by - bx * ay;
    for (auto [col, row] : reference_cover(x[0], y[0], x[1], y[1], x[2], y[2])) {
        uint32_t want = 0;
        for (int c = 0; c < 4; c++) {
            const double d2 = a[1][c] - a[0][c], d3 = a[2][c] - a[0][c];
            // Solves gx * ax + gy * ay = d2 and gx * bx + gy * by = d3, so the plane meets all
            // three corners.
            const double gx = (d2 * by - d3 * ay) / D, gy = (d3 * ax - d2 * bx) / D;
            const double val =
                a[0][c] - gx * x[0] - gy * y[0] + gx * (col + 0.5) + gy * (row + 0.5);
            // The fraction is cut off, not rounded, so 127.9 gives 127. The clamps come first
            // because a negative value must not be converted to an unsigned one.
            const uint32_t byte = val <= 0 ? 0 : val >= 255 ? 255 : (uint32_t)std::trunc(val);
            // Channels run red, green, blue, alpha, so the shifts are 16, 8, 0 and 24.
            want |= byte << (c == 3 ? 24 : 16 - 8 * c);
        }
        ASSERT_EQ(pixel(col, row), want) << col << "," << row;
    }
}

// ---- Texture sampler ----

class Rage128Texture : public Rage128Raster3d {
protected:
    // Filled in by hand instead of from registers, so the sampler is tested apart from the
    // register decoding. Whatever the fixture and stage() leave out is 0.
    rage128_3d_state_t st{};
    void SetUp() override
    {
        Rage128Raster3d::SetUp();
        st.card = s;
        // Bit 30 turns texture alpha on; with it clear, texels come out with alpha 255.
        st.scale_3d = 1u << 30;
        st.stage[0].enabled = 1;
    }
    // The format is stored twice, as a field and in the control word from bit 16 up. A test that
    // rewrites control has to repeat the format there.
    void stage(uint32_t format, uint32_t w_log2, uint32_t h_log2, uint32_t control_bits = 0)
    {
        rage128_tex_stage_t &t = st.stage[0];
        t.format = format;
        t.control = format << 16 | control_bits;
        t.width_log2 = w_log2, t.height_log2 = h_log2;
        t.size_log2 = std::max(w_log2, h_log2);
        t.min_size_log2 = 0;
        // Offsets are indexed by the log2 of the level's size, not by level number: for an 8 x 8
        // texture the full size is offsets[3] = 0x13000 and the next smaller level is offsets[2].
        for (uint32_t l = 0; l < 11; l++)
            t.offsets[l] = 0x10000 + 0x1000 * l;
    }
    // The texel offset of level index n (levels are stored from the largest index down).
    void put32(uint32_t at, uint32_t v) { std::memcpy(memory + at, &v, 4); }
};

TEST_F(Rage128Texture, TexelFormatsConvert)
{
    // The last two columns are the results with texture alpha on and off. For example, 0x7FFF in
    // format 3 is white with its alpha bit clear, so it is transparent in one and opaque in the
    // other. Format 1 puts the four-bit value in each colour byte without stretching it to 255.
    struct Case {
        uint32_t format, raw, alpha_on, alpha_off;
    } cases[] = {{3, 0x8000, 0xFF000000, 0xFF000000},     {3, 0x7FFF, 0x00FFFFFF, 0xFFFFFFFF},
                 {7, 0xE0, 0xFFFF0000, 0xFFFF0000},       {15, 0xF0F0, 0xFF00FF00, 0xFF00FF00},
                 {4, 0xF81F, 0xFFFF00FF, 0xFFFF00FF},     {9, 0x80, 0x80808080, 0xFF808080},
                 {6, 0x12345678, 0x12345678, 0xFF345678}, {5, 0x1234, 0, 0xFF000000},
                 {1, 0x0C, 0xFF0C0C0C, 0xFF0C0C0C}};
    for (const Case &c : cases) {
        EXPECT_EQ(rage128_texel_to_argb(nullptr, c.format, c.raw, true), c.alpha_on) << c.format;
        EXPECT_EQ(rage128_texel_to_argb(nullptr, c.format, c.raw, false), c.alpha_off) << c.format;
    }
    testing::internal::CaptureStdout();
    // Formats 2 and 10 are different cases but share one note, hence a count of 1 for two calls.
    rage128_texel_to_argb(s, 2, 7, true);
    rage128_texel_to_argb(s, 10, 7, true);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(),
                       "Rage 128 3D: a palettised or YUV texture reads as grey"),
              1);
}

TEST_F(Rage128Texture, WrapModesPickColumns)
{
    stage(6, 3, 3);
    const uint32_t base = st.stage[0].offsets[3];
    // Row 0 holds the column number in blue, so the returned colour tells which column was read.
    for (uint32_t i = 0; i < 8; i++)
        put32(base + 4 * i, 0xFF000000u | i);
    st.stage[0].border = 0x11223344;
    // 1.0625 * 8 = 8.5 falls in column 8, one past the edge. Repeating gives 8 - 8 = 0, mirroring
    // gives 15 - 8 = 7 and clamping gives 7; mode 3 returns the border colour.
    const double s_ = 1.0625, t = 0.0;
    struct {
        uint32_t mode, want;
    } cases[] = {{0, 0xFF000000}, {1, 0xFF000007}, {2, 0xFF000007}, {3, 0x11223344}};
    for (auto c : cases) {
        st.stage[0].control = 6u << 16 | c.mode << 8;
        EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, s_, t).argb, c.want) << c.mode;
    }
}

TEST_F(Rage128Texture, BilinearCentreAndTwoLevelBlend)
{
    stage(6, 3, 3);
    const uint32_t base = st.stage[0].offsets[3];
    // The multiplier gives each of the 64 texels its own colour, so a wrong row or column cannot
    // go unnoticed.
    for (uint32_t i = 0; i < 64; i++)
        put32(base + 4 * i, 0xFF000000u | i * 0x030507u);
    // The position is the exact centre of texel (2, 3), where the neighbours have no weight and
    // texel 26 must come back unchanged.
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, true, 2.5 / 8, 3.5 / 8).argb,
              0xFF000000u | (2 + 3 * 8) * 0x030507u);
    // Bilinear between texels: the fixed-point weights of the reference.
    const rage128_texel_t b = rage128_tex_sample(&st, 0, 0, true, 2.75 / 8, 3.25 / 8);
    auto ch = [&](uint32_t i, int sh) { return (0xFF000000u | i * 0x030507u) >> sh & 255; };
    for (int sh = 0; sh < 32; sh += 8) {
        // Texel centres lie at halves, so (2.75, 3.25) is 2.25 and 2.75 in centre units: columns 2
        // and 3 with weight 64/256 for the right one, rows 2 and 3 with weight 192/256 for row 3.
        uint32_t fu = 64, fv = 192;
        // Texels 26 and 27 are in row 3, and 18 and 19 in row 2, so fv weights top. Adding 128
        // before each shift rounds to nearest; a single rounding at the end could give another
        // result.
        uint32_t top = (ch(26, sh) * (256 - fu) + ch(27, sh) * fu + 128) >> 8;
        uint32_t bottom = (ch(18, sh) * (256 - fu) + ch(19, sh) * fu + 128) >> 8;
        EXPECT_EQ(b.argb >> sh & 255, (bottom * (256 - fv) + top * fv + 128) >> 8) << sh;
    }
    // Levels 1 (offset index 2) all 0 and 2 (index 1) all 255: lambda 1.5 gives 128.
    st.stage[0].control = 6u << 16 | 4u << 1;  // two levels, point
    std::memset(memory + st.stage[0].offsets[2], 0, 256);
    std::memset(memory + st.stage[0].offsets[1], 255, 64);
    // Halfway between the two levels: (0 * 128 + 255 * 128 + 128) >> 8 = 128 in all four channels.
    EXPECT_EQ(rage128_tex_lookup(&st, 0, 0.3, 0.3, 1.5).argb, 0x80808080u);
}

TEST_F(Rage128Texture, FourBitTexelsAndAgpFailures)
{
    stage(1, 3, 3);
    // Two texels share the byte, the low half first: column 0 reads $A and column 1 reads 5.
    memory[st.stage[0].offsets[3]] = 0x5A;
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, 0.01, 0.01).raw, 0xAu);
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, 1.01 / 8, 0.01).raw, 0x5u);
    stage(6, 3, 3);
    // Bit 25 points the level into AGP space, where the read fails here and the raw value counts
    // as 0. With texture alpha off that is opaque black, with it on it is 0 in all channels.
    st.stage[0].offsets[3] = 1u << 25 | 0x100;
    st.scale_3d = 0;
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, 0.01, 0.01).argb, 0xFF000000u);
    st.scale_3d = 1u << 30;
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, 0.01, 0.01).argb, 0u);
    // A texture past the end of VRAM reads as 0.
    st.stage[0].offsets[3] = kVram - 8;
    // Texel (7, 7) is 252 bytes after the offset and so 244 bytes past VRAM. A read that really
    // went there would return the guard pattern.
    EXPECT_EQ(rage128_tex_sample(&st, 0, 0, false, 0.99, 0.99).raw, 0u);
}

// ---- Pixel pipeline ----

class Rage128Pixel : public Rage128Raster3d {
protected:
    // The interpolated values of one pixel, normally the product of triangle set-up. Setting them
    // by hand lets a test drive the pipeline for single pixels.
    rage128_pixel_attrs_t px{};
    rage128_3d_state_t st{};
    void SetUp() override
    {
        Rage128Raster3d::SetUp();
        // Order is red, green, blue, alpha, on the 0 to 255 scale.
        px.diffuse[0] = 250, px.diffuse[1] = 128, px.diffuse[2] = 7, px.diffuse[3] = 128;
    }
    // Has to follow register writes: put() uses the snapshot in st, so later changes to registers
    // have no effect until the next rebuild.
    void rebuild()
    {
        rage128_3d_free(s);
        st = state();
    }
    void put(int x, int y) { rage128_3d_pixel(&st, x, y, &px); }
};

TEST_F(Rage128Pixel, ScissorsAndAuxiliaryRectangles)
{
    reg(R128_SC_RIGHT, 10);
    rebuild();
    // The scissor's right edge is inclusive: column 10 is drawn and column 11 is not. A negative x
    // must be refused before an address is worked out from it.
    put(10, 0);
    put(11, 0);
    put(-1, 0);
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{10, 0}}));
    std::memset(memory, 0, kVram);
    reg(R128_SC_RIGHT, 63);
    // Bit 0 enables the rectangle and bit 1 makes it exclusive, so pixels inside it are dropped.
    reg(R128_AUX_SC_CNTL, 1 | 2);  // rectangle 1, exclusive
    // The order is left, right, top, bottom with both ends included: the first rectangle is
    // columns 2 to 3 of row 0, the second columns 1 to 4.
    const uint32_t excluded[4] = {2, 3, 0, 0}, included[4] = {1, 4, 0, 0};
    for (uint32_t j = 0; j < 4; j++)
        reg(R128_AUX1_SC + 4 * j, excluded[j]);
    rebuild();
    for (int x = 0; x < 6; x++)
        put(x, 0);
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {4, 0}, {5, 0}}));
    std::memset(memory, 0, kVram);
    reg(R128_AUX_SC_CNTL, 1 | 2 | 4);  // and rectangle 2, inclusive
    // The second rectangle's four registers follow 16 bytes after the first's.
    for (uint32_t j = 0; j < 4; j++)
        reg(R128_AUX1_SC + 16 + 4 * j, included[j]);
    rebuild();
    for (int x = 0; x < 6; x++)
        put(x, 0);
    // A pixel has to pass both rectangles: within columns 1 to 4 but outside 2 to 3, which leaves
    // 1 and 4.
    EXPECT_EQ(drawn(), (std::vector<std::pair<int, int>>{{1, 0}, {4, 0}}));
}

TEST_F(Rage128Pixel, StippleFollowsTheBrush)
{
    reg(R128_DATATYPE, 6 | 1u << 8);  // 8 x 8 mono brush, clear bits draw nothing
    // The lowest byte is row 0, and the highest bit of a byte is the leftmost pixel: $AA draws
    // columns 0, 2, 4 and 6, then repeats at 8.
    reg(0x1480, 0x0000FFAA);          // row 0: $AA, row 1: $FF
    rebuild();
    EXPECT_TRUE(st.stipple);
    for (int x = 0; x < 10; x++) {
        put(x, 0);
        put(x, 1);
    }
    std::vector<std::pair<int, int>> want;
    for (int x : {0, 2, 4, 6, 8})
        want.push_back({x, 0});
    for (int x = 0; x < 10; x++)
        want.push_back({x, 1});
    EXPECT_EQ(drawn(), want);
}

TEST_F(Rage128Pixel, DepthTestAndWrite)
{
    // Half-way into VRAM, well clear of the colour surface, which ends at 0x4000.
    reg(R128_Z_OFFSET, 0x80000);
    reg(R128_Z_PITCH, kW / 8);
    reg(R128_Z_STEN_CNTL, 1u << 4);  // 16-bit, less
    // Bit 0 enables the depth test and bit 1 the depth write.
    reg(R128_PIXEL_CNTL, 1 | 2);
    rebuild();
    px.z = 0.5;
    auto z16 = [&](int x) {
        return (uint32_t)memory[0x80000 + 2 * x] | memory[0x80001 + 2 * x] << 8;
    };
    // z = 0.5 becomes trunc(0.5 * 65535) = 32767. At (0, 0) the stored value is equal, which is
    // not less, so the pixel is dropped; at (1, 0) 32767 < 32768 passes and replaces the stored
    // depth.
    memory[0x80000] = 0xFF, memory[0x80001] = 0x7F;  // 32767 at (0, 0)
    memory[0x80002] = 0x00, memory[0x80003] = 0x80;  // 32768 at (1, 0)
    put(0, 0);
    put(1, 0);
    EXPECT_EQ(pixel(0, 0), 0u);
    EXPECT_NE(pixel(1, 0), 0u);
    EXPECT_EQ(z16(1), 32767u);
}

TEST_F(Rage128Pixel, StencilOperations)
{
    // The arguments are the operation, the stored value and the reference. Incrementing stops at
    // 255 and decrementing at 0 instead of wrapping, and operation 2 stores the reference.
    EXPECT_EQ(rage128_stencil_op(3, 255, 0), 255u);
    EXPECT_EQ(rage128_stencil_op(4, 0, 0), 0u);
    EXPECT_EQ(rage128_stencil_op(2, 9, 77), 77u);
    reg(R128_Z_OFFSET, 0x80000);
    reg(R128_Z_PITCH, kW / 8);
    // 24-bit Z with stencil; stencil always passes, the pass operation inverts.
    reg(R128_Z_STEN_CNTL, 1u << 1 | 7u << 12 | 5u << 20);
    // The top byte is the write mask, here the low four bits only.
    reg(R128_STENCIL_REF, 0x0F000000u | 0xFF0000u);
    reg(R128_PIXEL_CNTL, 8);
    rebuild();
    // The stencil is the top byte of the 32-bit depth word. Inverting $A5 gives $5A, and the mask
    // lets only the low half through: $A0 | $0A = $AA.
    memory[0x80003] = 0xA5;
    put(0, 0);
    EXPECT_EQ(memory[0x80003], 0xAA);
    EXPECT_NE(pixel(0, 0), 0u);
}

TEST_F(Rage128Pixel, BlendingDitherPackingRopAndColourKey)
{
    // Source alpha 128 red 255 over red 0: factors sa and 1 - sa, add.
    reg(R128_PIXEL_CNTL, 1u << 9);
    reg(R128_MISC_3D, 2u << 8 | 4u << 16 | 5u << 20);
    rebuild();
    px.diffuse[0] = 255, px.diffuse[3] = 128;
    put(0, 0);
    EXPECT_EQ(pixel(0, 0) >> 16 & 255, 128u);
    // RGB 565 with dithering: q = 8 at (1, 0), 0 at (0, 0).
    reg(R128_DATATYPE, 4 | 15u << 8);
    // Writing the whole register also switches off the blending from the step before; bit 8 is
    // dithering.
    reg(R128_PIXEL_CNTL, 1u << 8);
    reg(R128_MISC_3D, 2u << 8);
    rebuild();
    std::memset(memory, 0, kVram);
    // Puts the 16-bit pixel together from its two bytes, low byte first, and keeps the top five
    // bits, which are red.
    auto red565 = [&](int x) { return (uint32_t)(memory[2 * x] | memory[2 * x + 1] << 8) >> 11; };
    px.diffuse[0] = 250;
    put(0, 0);
    put(1, 0);
    // 250 >> 3 = 31 is the highest step, so the dither offset must not carry it any further.
    EXPECT_EQ(red565(0), 0x1Fu);
    EXPECT_EQ(red565(1), 0x1Fu);
    px.diffuse[0] = 247;
    put(0, 0);
    // 247 >> 3 = 30, and with no offset at (0, 0) it stays there.
    EXPECT_EQ(red565(0), 0x1Eu);
    // ROP3 $66 XORs with the destination and notes it once.
    testing::internal::CaptureStdout();
    reg(R128_DATATYPE, 6 | 15u << 8);
    reg(R128_PIXEL_CNTL, 0);
    reg(R128_MIX, 0x66u << 16);
    rebuild();
    std::memset(memory, 0, kVram);
    px.diffuse[0] = 255, px.diffuse[1] = 0, px.diffuse[2] = 0, px.diffuse[3] = 255;
    put(0, 0);
    put(0, 0);
    // The first pixel turns 0 into 0xFFFF0000, the second XORs it back to 0, and the third below
    // sets it again.
    EXPECT_EQ(pixel(0, 0), 0u);
    put(0, 0);
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(),
                       "3D pixels go through a ROP3 other than SRCCOPY"),
              1);
    // Colour key: mode 0 drops everything, mode 1 nothing.
    reg(R128_MIX, 0xCCu << 16);
    reg(R128_PIXEL_CNTL, 1u << 4 | 1u << 12);
    reg(R128_TEX0_CNTL, 6u << 16);
    std::memset(memory, 0, kVram);
    // Each mode draws in its own column of row 1, so both results can be read after the loop.
    for (uint32_t mode : {0u, 1u}) {
        reg(R128_MISC_3D, 2u << 8 | mode << 30);
        rebuild();
        put((int)mode, 1);
    }
    EXPECT_EQ(pixel(0, 1), 0u);
    EXPECT_NE(pixel(1, 1), 0u);
}

TEST_F(Rage128Pixel, SurfacesNearTheEndOfVramStayInside)
{
    // Only 16 pixels fit before the end of VRAM, and 16 bytes of depth, while the scissor allows
    // 8192 in each direction. There is no expectation in this test; TearDown's guard check is the
    // verdict.
    reg(R128_DST_OFFSET, kVram - 64);
    reg(R128_Z_OFFSET, kVram - 16);
    reg(R128_Z_PITCH, 0x3FF);
    reg(R128_Z_STEN_CNTL, 2u << 1 | 7u << 4);
    reg(R128_PIXEL_CNTL, 1 | 2);
    reg(R128_SC_RIGHT, 0x1FFF);
    reg(R128_SC_BOTTOM, 0x1FFF);
    draw(4, {vertex(0, 0), vertex(1000, 0), vertex(0, 1000)});
    draw(3, {vertex(0, 0), vertex(8000, 8000)});
}

// Random register values and vertices draw without touching memory past
// VRAM (the guard is checked after every test) and without a fault.
TEST_F(Rage128Raster3d, RandomStateAndVerticesStayInsideVram)
{
    testing::internal::CaptureStdout();
    // A fixed seed repeats the same sequence in each run, so a failure can be reproduced. One more
    // or one fewer rnd() call shifts all the values after it.
    uint32_t seed = 777;
    auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
    // Random memory gives the texture, depth and blending reads varied input instead of zeros.
    for (uint32_t i = 0; i < kVram; i += 4) {
        const uint32_t v = rnd();
        std::memcpy(memory + i, &v, 4);
    }
    const uint32_t regs[] = {
        R128_SETUP_CNTL,    R128_DST_OFFSET, R128_DST_PITCH,     R128_SC_LEFT,
        R128_SC_RIGHT,      R128_SC_TOP,     R128_SC_BOTTOM,     R128_AUX_SC_CNTL,
        R128_DATATYPE,      R128_MIX,        R128_SCALE_3D_CNTL, R128_SETUP_CNTL2,
        R128_WINDOW_OFFSET, R128_Z_OFFSET,   R128_Z_PITCH,       R128_Z_STEN_CNTL,
        R128_PIXEL_CNTL,    R128_MISC_3D,    R128_TEX0_CNTL,     R128_TEX0_COMBINE,
        R128_TEX_SIZE,      R128_TEX1_CNTL,  R128_TEX1_COMBINE,  R128_STENCIL_REF};
    // One of these is forced on each round. A random format could be one the engine refuses, and
    // the round would then test nothing.
    const uint32_t kFormats[8] = {2, 3, 4, 6, 7, 8, 9, 15};
    for (int round = 0; round < 60; round++) {
        for (uint32_t r : regs)
            reg(r, rnd());
        for (uint32_t k = 0; k < 11; k++) {
            reg(R128_TEX0_OFFSET + 4 * k, rnd());
            reg(R128_TEX1_OFFSET + 4 * k, rnd());
        }
        // For the same reason the 3D function is forced to 2, and the AGP bit of the destination
        // offset is cleared below.
        reg(R128_MISC_3D, (s->regs[R128_MISC_3D / 4] & ~0x300u) | 2u << 8);
        reg(R128_DATATYPE, (s->regs[R128_DATATYPE / 4] & ~15u) | kFormats[round % 8]);
        reg(R128_DST_OFFSET, s->regs[R128_DST_OFFSET / 4] & ~(1u << 25));
        // A scissor a few hundred pixels wide, partly off the surface.
        const uint32_t left = rnd() % 200 - 100, top = rnd() % 200 - 100;
        // Keeps 14 bits of a signed value: -100 becomes 0x3F9C, a left edge outside the surface.
        reg(R128_SC_LEFT, left & 0x3FFF);
        reg(R128_SC_TOP, top & 0x3FFF);
        reg(R128_SC_RIGHT, (left + rnd() % 300) & 0x3FFF);
        reg(R128_SC_BOTTOM, (top + rnd() % 300) & 0x3FFF);
        // 19 dwords is the longest vertex, so eight of them fit whatever the format.
        std::vector<uint32_t> dwords(19 * 8);
        // Raw random bits include infinities, NaNs and huge values; the third replaced below are
        // small enough to hit the scissor often.
        for (auto &d : dwords) {
            d = rnd();
            if (rnd() % 3 == 0)  // small positions and coordinates
                d = f2u((float)(rnd() % 2000) / 10.0f - 50.0f);
        }
        std::vector<rage128_vertex_t> v(8);
        const uint32_t format = rnd() & 0x3FF;
        for (uint32_t i = 0; i < 8; i++)
            rage128_vertex_decode(format, dwords.data() + i * rage128_vertex_dwords(format), &v[i]);
        // Covers all sixteen type codes, including those that draw nothing.
        draw(rnd() % 16, v);
    }
    // The text is thrown away, but the capture has to be ended, since a second one cannot start
    // while it runs.
    testing::internal::GetCapturedStdout();
}

// The texture combine of one stage and the light function against a plain
// reference of their tables, on a one-texel texture.
TEST_F(Rage128Pixel, CombineAndLightFunctions)
{
    const uint32_t texel = 0x80C04020, konst = 0x40306090;
    const int D[4] = {250, 128, 7, 128};  // red, green, blue, alpha of px
    const uint32_t at = 0x20000;
    std::memcpy(memory + at, &texel, 4);
    auto ch = [](uint32_t argb, int c) { return (int)(argb >> (c == 3 ? 24 : 16 - 8 * c) & 255); };
    // A product of two bytes divided by 255 with rounding, so 255 acts as one: m(250, 128) = 32127
    // / 255 = 125.
    auto m = [](int x, int y) { return (x * y + 127) / 255; };
    auto sat = [](int v) { return v > 255 ? 255 : v; };
    // x is the plain texture value, a the chosen factor, b the chosen input; ta and ka are the
    // texture and constant alphas and kc the constant's own channel. The same codes serve colour
    // and alpha, except that 15 blends by kc for colour and by ka for alpha.
    auto fn = [&](int code, int x, int a, int b, int ta, int ka, int kc, bool alpha) {
        switch (code) {
        case 0:
            return x;
        case 1:
            return a;
        case 2:
            return b;
        case 3:
            return m(a, b);
        case 4:
            return sat(2 * m(a, b));
        case 5:
            return sat(4 * m(a, b));
        case 6:
            return sat(a + b);
        case 7:
            // Adds with a bias of 128, clamped before the subtraction: 192 + 128 - 128 = 192, and
            // a sum below 128 gives 0.
            return std::clamp(a + b, 128, 383) - 128;
        case 8:
            return sat(m(a, D[3]) + m(b, 255 - D[3]));
        case 9:
        case 12:
            return sat(m(a, ta) + m(b, 255 - ta));
        case 10:
            return sat(m(a, ka) + m(b, 255 - ka));
        case 11:
            return sat(a + m(b, 255 - ta));
        case 13:
            return sat(a + m(b, ta));
        case 14:
            return std::clamp(2 * a + 2 * b, 256, 511) - 256;
        default:
            return alpha ? sat(m(a, ka) + m(b, 255 - ka)) : sat(m(a, kc) + m(b, 255 - kc));
        }
    };
    struct Case {
        uint32_t colour_fn, colour_factor, colour_input, alpha_fn, alpha_factor, alpha_input, light,
            light_alpha;
    } cases[] = {{3, 9, 0, 3, 9, 0, 0, 0},   {6, 0, 2, 6, 0, 1, 0, 0},   {7, 1, 3, 7, 1, 2, 1, 1},
                 {9, 5, 5, 9, 7, 0, 0, 0},   {14, 6, 9, 14, 9, 0, 0, 0}, {15, 7, 0, 15, 0, 1, 0, 0},
                 {12, 8, 0, 12, 9, 0, 3, 3}, {0, 9, 0, 0, 9, 0, 8, 4},   {1, 9, 0, 2, 9, 0, 12, 6},
                 {8, 9, 0, 8, 9, 0, 14, 7},  {11, 9, 0, 13, 9, 0, 9, 5}, {4, 9, 0, 5, 9, 0, 15, 2}};
    for (const Case &c : cases) {
        reg(R128_PIXEL_CNTL, 1u << 4 | c.light << 14 | c.light_alpha << 18);
        reg(R128_SCALE_3D_CNTL, 1u << 30);
        reg(R128_TEX0_CNTL, 6u << 16);
        reg(R128_TEX_SIZE, 0);
        // All eleven offsets point at the single texel, so the level chosen cannot change the
        // result.
        for (uint32_t k = 0; k < 11; k++)
            reg(R128_TEX0_OFFSET + 4 * k, at);
        reg(R128_CONST_COLOUR, konst);
        reg(R128_TEX0_COMBINE, c.colour_fn | c.colour_factor << 4 | c.colour_input << 10 |
                                   c.alpha_fn << 14 | c.alpha_factor << 18 | c.alpha_input << 25);
        // The same pixel is reused for every case without clearing: blending is off and the ROP
        // copies, so the previous value does not enter.
        rebuild();
        put(3, 3);
        const int ta = ch(texel, 3), ka = ch(konst, 3);
        int out[4];
        for (int k = 0; k < 3; k++) {
            const int tc = ch(texel, k), kc = ch(konst, k), pc = D[k];
            int a = tc, b = pc;
            // Codes not listed here, such as 9, leave the texture's own channel as the factor;
            // likewise input 0 leaves the diffuse channel.
            switch (c.colour_factor) {
            case 0:
                a = kc;
                break;
            case 1:
                a = 255 - kc;
                break;
            case 5:
                a = 255 - tc;
                break;
            case 6:
                a = ta;
                break;
            case 7:
                a = 255 - ta;
                break;
            case 8:
                a = pc;
                break;
            }
            switch (c.colour_input) {
            case 2:
                b = kc;
                break;
            case 3:
                b = ka;
                break;
            case 5:
                b = D[3];
                break;
            case 9:
                b = D[3];
                break;
            }
            out[k] = fn((int)c.colour_fn, tc, a, b, ta, ka, kc, false);
        }
        const int aa = c.alpha_factor == 0   ? ka
                       : c.alpha_factor == 1 ? 255 - ka
                       : c.alpha_factor == 7 ? 255 - ta
                                             : ta;
        const int ab = c.alpha_input == 1 ? ka : c.alpha_input == 2 ? D[3] : D[3];
        out[3] = fn((int)c.alpha_fn, ta, aa, ab, ta, ka, 0, true);
        // The light function on the stage's result, the diffuse colour and T0.
        int lit[4];
        for (int k = 0; k < 3; k++) {
            const int ct = out[k], dc = D[k], kc = ch(konst, k);
            switch (c.light) {
            case 3:
                lit[k] = m(dc, ct);
                break;
            case 8:
                // For the case with light 8 and red: m(192, 128) + m(250, 127) = 96 + 125 = 221.
                lit[k] = sat(m(ct, D[3]) + m(dc, 255 - D[3]));
                break;
            case 9:
                lit[k] = sat(m(ct, ta) + m(dc, 255 - ta));
                break;
            case 12:
                // Blends by the alpha the stage produced, while code 9 above uses the alpha of the
                // texel itself. The two differ once the alpha function changes it.
                lit[k] = sat(m(ct, out[3]) + m(dc, 255 - out[3]));
                break;
            case 14:
                lit[k] = std::clamp(2 * ct + 2 * dc, 256, 511) - 256;
                break;
            case 15:
                lit[k] = sat(m(ct, kc) + m(dc, 255 - kc));
                break;
            default:
                lit[k] = ct;
                break;
            }
        }
        switch (c.light_alpha) {
        case 2:
            lit[3] = D[3];
            break;
        case 3:
            lit[3] = m(out[3], D[3]);
            break;
        case 4:
            lit[3] = sat(2 * m(out[3], D[3]));
            break;
        case 5:
            lit[3] = sat(4 * m(out[3], D[3]));
            break;
        case 6:
            lit[3] = sat(out[3] + D[3]);
            break;
        case 7:
            lit[3] = std::clamp(out[3] + D[3], 128, 383) - 128;
            break;
        default:
            lit[3] = out[3];
            break;
        }
        const uint32_t want = (uint32_t)lit[3] << 24 | (uint32_t)lit[0] << 16 |
                              (uint32_t)lit[1] << 8 | (uint32_t)lit[2];
        EXPECT_EQ(pixel(3, 3), want) << "colour fn " << c.colour_fn << " light " << c.light;
        // Keeps a case from passing on a pixel that was left black.
        EXPECT_NE(pixel(3, 3) & 0xFFFFFF, 0u);
    }
}

TEST_F(Rage128Pixel, SpecularFogAndAlphaTest)
{
    px.specular[0] = 10, px.specular[1] = 200, px.specular[2] = 3.9;
    reg(R128_PIXEL_CNTL, 1u << 11);
    rebuild();
    put(0, 0);
    EXPECT_EQ(pixel(0, 0), 0x80FFFF0Au);  // 250+10 and 128+200 saturate, 7+3
    // Vertex fog: f = 100 mixes the colour with the fog colour.
    auto m = [](uint32_t x, uint32_t y) { return (x * y + 127) / 255; };
    reg(R128_PIXEL_CNTL, 1u << 7);
    reg(R128_FOG_COLOUR, 0x00204060);
    rebuild();
    // The factor is cut to 100 and the fog colour gets the remaining 155. Red is m(250, 100) +
    // m(32, 155) = 98 + 19 = 117; the alpha stays 128.
    px.fog = 100.7;
    put(1, 0);
    const uint32_t want = 0x80000000u | std::min(255u, m(250, 100) + m(0x20, 155)) << 16 |
                          std::min(255u, m(128, 100) + m(0x40, 155)) << 8 |
                          std::min(255u, m(7, 100) + m(0x60, 155));
    EXPECT_EQ(pixel(1, 0), want);
    // Table fog: the entry at trunc(z * 255).
    reg(R128_MISC_3D, 2u << 8 | 1u << 14);
    // trunc(0.5 * 255) = 127. The entry is 100, the vertex fog factor used before, so the same
    // expected colour serves again.
    s->table3d[127] = 100;
    s->fog_generation++;
    rebuild();
    // Table fog looks up by z, so depth has to be interpolated even though the depth test is off.
    EXPECT_TRUE(st.depth_needed);
    px.z = 0.5;
    put(2, 0);
    EXPECT_EQ(pixel(2, 0), want);
    // Alpha test against the reference alpha 128.
    const struct {
        // The pixel's alpha equals the reference, so only the functions that accept equality pass,
        // along with 7, which accepts anything.
        uint32_t function;
        bool drawn;
    } tests[] = {{0, false}, {1, false}, {2, true},  {3, true},
                 {4, true},  {5, false}, {6, false}, {7, true}};
    for (const auto &t : tests) {
        reg(R128_PIXEL_CNTL, 1u << 10);
        reg(R128_MISC_3D, 2u << 8 | 128 | t.function << 24);
        rebuild();
        put(10 + (int)t.function, 1);
        EXPECT_EQ(pixel(10 + (int)t.function, 1) != 0, t.drawn) << t.function;
    }
}

// A perspective-textured triangle: each covered pixel shows the texel the
// plane of s·w, t·w and w selects at its centre.
TEST_F(Rage128Raster3d, PerspectiveTextureFollowsTheReference)
{
    const uint32_t at = 0x40000;
    // Gives each texel its own colour, so the pixel shows which one was selected.
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t v = 0xFF000000u | i * 0x041C07u;
        std::memcpy(memory + at + 4 * i, &v, 4);
    }
    reg(R128_PIXEL_CNTL, 1u << 4);
    reg(R128_SCALE_3D_CNTL, 1u << 30);
    reg(R128_TEX0_CNTL, 6u << 16);  // point sampling, wrapping, perspective
    // Four 4-bit fields, all 3, for a texture of 8 x 8.
    reg(R128_TEX_SIZE, 3 | 3u << 8 | 3u << 4 | 3u << 12);
    for (uint32_t k = 0; k < 11; k++)
        reg(R128_TEX0_OFFSET + 4 * k, at);
    rage128_vertex_t v[3] = {vertex(3.3f, 4.1f), vertex(58.6f, 10.2f), vertex(12.9f, 60.4f)};
    const float w[3] = {1.0f, 0.25f, 0.6f}, su[3] = {0.0f, 2.5f, 0.3f}, tv[3] = {0.1f, 0.2f, 1.9f};
    for (int k = 0; k < 3; k++)
        v[k].rhw = w[k], v[k].s0 = su[k], v[k].t0 = tv[k];
    draw(4, {v[0], v[1], v[2]});
    double x[3], y[3], a[3][3];
    for (int k = 0; k < 3; k++) {
        x[k] = std::floor(v[k].x * 16.0 + 0.5) / 16.0;
        y[k] = std::floor(v[k].y * 16.0 + 0.5) / 16.0;
        // s and t are not linear across the screen under perspective, but s * w, t * w and w are.
        // So these three get the planes, and the division comes last, per pixel.
        a[k][0] = (double)v[k].s0 * v[k].rhw;
        a[k][1] = (double)v[k].t0 * v[k].rhw;
        a[k][2] = v[k].rhw;
    }
    const double ax = x[1] - x[0], ay = y[1] - y[0], bx = x[2] - x[0], by = y[2] - y[0];
    const double D = ax * by - bx * ay;
    int checked = 0;
    for (auto [col, row] : reference_cover(x[0], y[0], x[1], y[1], x[2], y[2])) {
        double at_centre[3];
        for (int c = 0; c < 3; c++) {
            const double d2 = a[1][c] - a[0][c], d3 = a[2][c] - a[0][c];
            const double gx = (d2 * by - d3 * ay) / D, gy = (d3 * ax - d2 * bx) / D;
            at_centre[c] = a[0][c] - gx * x[0] - gy * y[0] + gx * (col + 0.5) + gy * (row + 0.5);
        }
        // Recovers s by dividing by w, scales it to 8 texels and wraps: s = 2.5 gives 20, and 20 &
        // 7 = 4. Flooring first keeps the wrap right for values below 0.
        const int i = (int)std::floor(at_centre[0] / at_centre[2] * 8) & 7;
        const int j = (int)std::floor(at_centre[1] / at_centre[2] * 8) & 7;
        ASSERT_EQ(pixel(col, row), 0xFF000000u | (uint32_t)(i + 8 * j) * 0x041C07u)
            << col << "," << row;
        checked++;
    }
    // The triangle covers about 1527 pixels; the bound shows that the loop really compared them.
    EXPECT_GT(checked, 1000);
}

}  // namespace
