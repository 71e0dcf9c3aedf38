// The QuickDraw 3D Accelerator card on the PCI test board: the BAR port and
// DMACONTROL, control programs read from guest RAM, the output descriptors,
// the interrupt, checkpoints, and the rendered lines compared pixel for
// pixel with a plain reference written from the card's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/config/slot_config.h"
#include "core/memory/memory_access.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/pci/cards/qd3d.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/scheduler/scheduler.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using pci_test::kMemWindow;
using pci_test::type0;

constexpr int kDevice = 12;
// The program grows upward from here and must stay below kDescs, which leaves 0x5000 bytes. An
// object record takes 72 of them (the link and 17 words), a line's control block 32.
constexpr uint32_t kProgram = 0x1000;  // records
constexpr uint32_t kDescs = 0x6000;    // output descriptors
constexpr uint32_t kOut = 0x8000;      // output area, guarded on both sides
constexpr uint32_t kOutSize = 0x6000;  // up to the end of guest RAM less a guard
// seat() fills guest RAM with this value, so a byte that still holds it after a frame counts as
// not written.
constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuestRam = 0x200000;

// Copies the bits through memcpy, because reading a float through a uint32_t pointer would break
// the aliasing rules.
uint32_t f2u(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float u2f(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// ---- The reference: one pixel at a time from the records' words ----

namespace ref {

// One object's contribution to one pixel. In flags, $80 marks an opaque fragment, $40 a group
// operation, $20 makes that operation a clear instead of a set, and the low three bits name the
// group bit.
struct Frag {
    float depth, r, g, b, a;
    uint8_t flags;
};

// The card state the reference depends on. With sense 0 the smaller depth is nearer, with 1 the
// larger. mip holds internal addresses, where texture memory starts at $800000. texture points at
// the card's own array, so it must not be used once the card is gone.
struct State {
    uint32_t background = 0, groups = 0, mip[9] = {};
    int sense = 0;
    bool out16 = false;
    uint32_t page_map = 0, page_table[16] = {};
    const uint32_t *texture = nullptr;
};

// Strict in both senses: two equal depths are never nearer than each other, and insert() relies on
// this to settle ties.
bool nearer(float a, float b, int sense)
{
    return sense ? a > b : a < b;
}

// Keeps at most eight fragments per pixel. The result depends on the order of insertion, so
// callers must add objects in program order.
void insert(std::vector<Frag> &list, Frag f, int sense)
{
    // A fragment at or behind an opaque one is dropped. At equal depth the first to arrive wins:
    // with an opaque fragment at 0.45 in the list, a later one at 0.45 is lost.
    for (const Frag &e : list)
        if ((e.flags & 0x80) && !nearer(f.depth, e.depth, sense))
            return;
    // A new opaque fragment removes whatever is not strictly nearer than itself, ties included.
    // This comes before the size check, so it can free places in a full list.
    if (f.flags & 0x80) {
        std::vector<Frag> kept;
        for (const Frag &e : list)
            if (nearer(e.depth, f.depth, sense))
                kept.push_back(e);
        list = kept;
    }
    // When the list is full, the farthest fragment gives way, and only to a nearer one. Among
    // equally far ones the first found is replaced, and the newcomer takes over its place in the
    // list.
    if (list.size() == 8) {
        size_t far = 0;
        for (size_t i = 1; i < 8; i++)
            if (nearer(list[far].depth, list[i].depth, sense))
                far = i;
        if (nearer(f.depth, list[far].depth, sense))
            list[far] = f;
        return;
    }
    list.push_back(f);
}

// Bit 24 of the first word turns the group operation on and bit 26 selects clear. For example,
// bits 24 and 26 with low bits 0 give $60, "clear bit 0", while bit 24 with low bits 1 gives $41,
// "set bit 1".
uint8_t flags_of(uint32_t w0, bool opaque)
{
    uint8_t f = opaque ? 0x80 : 0;
    if (w0 >> 24 & 1)
        f |= (uint8_t)(0x40 | (w0 >> 26 & 1) << 5 | (w0 & 7));
    return f;
}

void sample(const State &s, uint32_t page, uint32_t size, int level, float col, float row,
            float rgb[3])
{
    // Edge length of this level, halved per level and never below 1: size 128 at level 3 gives 16.
    int s_ = std::max<int>(1, (int)(size >> level));
    // Texel centres lie at half positions. With col = 0, x is -0.5, so x0 = -1 and fx = 0.5: an
    // even mix of texel -1, which wraps to the far edge, and texel 0.
    float x = col * s_ - 0.5f, y = row * s_ - 0.5f;
    float x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
    int ix = (int)x0, iy = (int)y0;
    // Slots go by edge length, not by level: a 256-texel page starts at slot 0, a 128-texel page
    // at slot 1. Both reach 1x1 at slot 8, the last entry of mip.
    int slot = level + (size == 128);
    long long base = slot <= 8 ? (long long)s.mip[slot] - 0x800000 : -1;
    // The mask wraps coordinates, negative ones too, because the edge is a power of two. Pages of
    // a level follow one another, s_ * s_ texels apart. An index outside the 0x40000 texels reads
    // as black, which a mip base below $800000 can cause.
    auto texel = [&](int tx, int ty) {
        long long i = base / 4 + (long long)page * s_ * s_ + (long long)(ty & (s_ - 1)) * s_ +
                      (tx & (s_ - 1));
        return i < 0 || i > 0x3FFFF ? 0u : s.texture[i];
    };
    // Red, green and blue sit at bits 16, 8 and 0. The result stays on the 0..255 scale, and the
    // caller divides it.
    for (int ch = 0; ch < 3; ch++) {
        int sh = 16 - 8 * ch;
        float c00 = (float)(texel(ix, iy) >> sh & 255),
              c10 = (float)(texel(ix + 1, iy) >> sh & 255);
        float c01 = (float)(texel(ix, iy + 1) >> sh & 255),
              c11 = (float)(texel(ix + 1, iy + 1) >> sh & 255);
        rgb[ch] = ((c10 - c00) * fx + c00) * (1 - fy) + ((c11 - c01) * fx + c01) * fy;
    }
}

// The fragments one object record adds to pixel (x, y).
void object_at(const State &s, const uint32_t *w, int x, int y, std::vector<Frag> &list)
{
    // Bit 23 marks a mask tile of 32 by 12 pixels. Word 2 holds the left column from bit 19 up and
    // the first row from bit 3 up. Words 5 to 16 are the rows, with bit 31 as the leftmost pixel.
    if (w[0] >> 23 & 1) {
        int left = (int)(w[2] >> 19), first = (int)(w[2] >> 3 & 0x1FFF);
        int row = y - first, bit = x - left;
        if (row < 0 || row >= 12 || bit < 0 || bit >= 32 || !(w[5 + row] >> (31 - bit) & 1))
            return;
        // The whole tile has one colour and one depth. Unlike a triangle, it also counts as opaque
        // when its alpha is 255, even without bit 21.
        uint32_t c = w[3];
        insert(list,
               {u2f(w[1]), (c >> 16 & 255) / 255.0f, (c >> 8 & 255) / 255.0f, (c & 255) / 255.0f,
                (c >> 24) / 255.0f, flags_of(w[0], (w[0] >> 21 & 1) || (c >> 24) == 255)},
               s.sense);
        return;
    }
    // Vertices are unsigned and in eighths of a pixel, x in the high half of the word and y in the
    // low half.
    int vx[3], vy[3];
    for (int i = 0; i < 3; i++)
        vx[i] = (int)(w[1 + i] >> 16), vy[i] = (int)(w[1 + i] & 0xFFFF);
    // Keeps rows whose centre, 8 * y + 4, lies above ymin and not beyond ymax. With ymin = 4 the
    // first row is 1, because the centre of row 0 is exactly 4; with ymax = 12 the last row is 1.
    // The edge test further down uses the same half-open rule.
    int ymin = std::min({vy[0], vy[1], vy[2]}), ymax = std::max({vy[0], vy[1], vy[2]});
    if (y < (ymin + 4) >> 3 || y > (ymax - 4) >> 3)
        return;
    // Edge vectors from vertex 0, converted to pixels. D is twice the signed area and the divisor
    // for the attribute gradients.
    float dx1 = (vx[1] - vx[0]) * 0.125f, dy1 = (vy[1] - vy[0]) * 0.125f;
    float dx2 = (vx[2] - vx[0]) * 0.125f, dy2 = (vy[2] - vy[0]) * 0.125f;
    float D = dx1 * dy2 - dx2 * dy1;
    // The area test is done in whole eighths, so it is exact and no rounding can turn a flat
    // triangle into a thin one. The products need 64 bits because coordinates reach 65535.
    if ((long long)(vx[1] - vx[0]) * (vy[2] - vy[0]) -
            (long long)(vx[2] - vx[0]) * (vy[1] - vy[0]) ==
        0)
        return;
    // Coverage: the centre row's crossings.
    int c = 8 * y + 4;
    std::vector<float> xs;
    // Each edge runs from its smaller y to its larger, so two triangles that share an edge compute
    // the same crossing whichever way they list it. One end is open and the other closed, so a
    // centre row passing exactly through a vertex is not counted twice, and horizontal edges never
    // cross.
    for (int e = 0; e < 3; e++) {
        int a = e, b = (e + 1) % 3;
        if (vy[a] > vy[b])
            std::swap(a, b);
        if (vy[a] < c && vy[b] >= c)
            xs.push_back(((float)(c - vy[a]) * (float)(vx[b] - vx[a]) / (float)(vy[b] - vy[a]) +
                          (float)vx[a]) *
                         0.125f);
    }
    if (xs.size() != 2)
        return;
    // Takes pixels whose centre lies in [lo, hi). From 2.5 to 5.5 that is columns 2, 3 and 4:
    // centre 2.5 is in, centre 5.5 is left to a neighbour.
    float lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]);
    if (!((float)x >= std::ceil(lo - 0.5f) && (float)x < std::ceil(hi - 0.5f)))
        return;
    bool textured = w[0] >> 25 & 1;
    // Columns of v: 0 depth, 1 alpha, then 2 to 4 red, green and blue. For a textured triangle 2
    // is the factor on the texel, 3 the amount added, 5 the column, 6 the row and 7 the footprint
    // that picks the mip level.
    float v[3][8] = {};
    uint32_t page = 0, size = 0;
    int levels = 0;
    if (textured) {
        page = w[0] >> 4 & 15;
        // Pages at or above the threshold in bits 8 to 15 move down by the low byte. With $0301,
        // page 3 becomes 2 and page 2 stays. The difference wraps to 8 bits, and anything past 15
        // then counts as not loaded.
        if (page >= (s.page_map >> 8 & 255))
            page = (uint8_t)(page - (s.page_map & 255));
        // The low two bits of the table entry give the page size: 3 is 256 texels, 2 is 128, and 0
        // or 1 drops the triangle.
        uint32_t e = page < 16 ? s.page_table[page] & 3 : 0;
        if (e < 2)
            return;
        size = e == 3 ? 256 : 128;
        levels = e == 3 ? 9 : 8;
    }
    for (int i = 0; i < 3; i++) {
        v[i][0] = u2f(w[4 + i]);
        uint32_t a = w[7 + i];
        v[i][1] = (a >> 24) / 255.0f;
        if (textured) {
            // Row and column are floats cut to 20 bits. The top 16 come from words 10 to 12, the
            // next four from the word that also holds alpha. The footprint keeps just its top 16
            // bits.
            v[i][6] = u2f((w[10 + i] >> 16) << 16 | (a >> 20 & 15) << 12);
            v[i][5] = u2f((w[10 + i] & 0xFFFF) << 16 | (a >> 16 & 15) << 12);
            v[i][7] = u2f((a & 0xFFFF) << 16);
            // Divided by 128, not 255: $80 leaves the texel as it is, $C0 multiplies it by 1.5,
            // and $FF gives almost 2.
            v[i][2] = (w[13 + i] >> 8 & 255) / 128.0f;
            v[i][3] = (w[13 + i] & 255) / 255.0f;
        } else {
            v[i][2] = (a >> 16 & 255) / 255.0f;
            v[i][3] = (a >> 8 & 255) / 255.0f;
            v[i][4] = (a & 255) / 255.0f;
        }
    }
    float at[8];
    // Each attribute is a plane through the three vertices, evaluated at the pixel's centre as an
    // offset from vertex 0. Columns a triangle doesn't use are zero at the vertices and stay zero.
    for (int k = 0; k < 8; k++) {
        float da1 = v[1][k] - v[0][k], da2 = v[2][k] - v[0][k];
        float gx = (da1 * dy2 - da2 * dy1) / D, gy = (da2 * dx1 - da1 * dx2) / D;
        at[k] = v[0][k] + gx * ((float)x + 0.5f - vx[0] * 0.125f) +
                gy * ((float)y + 0.5f - vy[0] * 0.125f);
    }
    // Only alpha is clamped here. Colours may leave 0..1 and are limited in byte_of(), after
    // blending. Bit 21 alone makes a triangle opaque; alpha does not.
    Frag f{at[0], 0, 0, 0, std::clamp(at[1], 0.0f, 1.0f), flags_of(w[0], w[0] >> 21 & 1)};
    if (!textured) {
        f.r = at[2], f.g = at[3], f.b = at[4];
    } else {
        float col = at[5], row = at[6], fp = at[7];
        // With the larger depth nearer, coordinates are divided by the depth and the footprint by
        // its square. At depth 0.5, a column of 0.1 becomes 0.2 and a footprint of 0.01 becomes
        // 0.04. A depth of zero skips the division.
        if (s.sense == 1 && at[0] != 0) {
            col *= 1 / at[0], row *= 1 / at[0], fp *= (1 / at[0]) * (1 / at[0]);
        }
        // Footprint times page size gives the step in texels, and its log2 is the level. With 0.02
        // on a 256-texel page, 5.12 texels give about 2.36: level 2 with 36 percent of level 3.
        // Steps of one texel or less stay at level 0, which also keeps log2 from going negative.
        float reach = std::fabs(fp) * size;
        float lod = fp != 0 && reach > 1 ? std::log2(reach) : 0;
        float rgb[3];
        if (levels < 2 || lod <= 0) {
            // Level 0 and the last level are sampled alone, because there is no further level to
            // mix with.
            sample(s, page, size, 0, col, row, rgb);
        } else if (lod >= levels - 1) {
            sample(s, page, size, levels - 1, col, row, rgb);
        } else {
            int l = (int)std::floor(lod);
            float a[3], b[3];
            sample(s, page, size, l, col, row, a);
            sample(s, page, size, l + 1, col, row, b);
            for (int k = 0; k < 3; k++)
                rgb[k] = a[k] + (b[k] - a[k]) * (lod - l);
        }
        // Negative factors and additions, which interpolation can produce, count as zero. There is
        // no upper limit here, so the sum may exceed 1.
        float m = std::max(at[2], 0.0f), add = std::max(at[3], 0.0f);
        f.r = rgb[0] / 255 * m + add, f.g = rgb[1] / 255 * m + add, f.b = rgb[2] / 255 * m + add;
    }
    insert(list, f, s.sense);
}

uint8_t byte_of(float v)
{
    // Limits to 0..1 and rounds to nearest: 0.5 gives 127.5 + 0.5, so 128.
    return v <= 0 ? 0 : v >= 1 ? 255 : (uint8_t)(int)(v * 255 + 0.5f);
}

// The output bytes of line y, width w.
std::vector<uint8_t> line(const State &s, const std::vector<std::vector<uint32_t>> &objects, int y,
                          int w)
{
    std::vector<uint8_t> out;
    for (int x = 0; x < w; x++) {
        // Every pixel starts with an empty list and goes through all objects in program order,
        // because insert() settles ties by arrival.
        std::vector<Frag> list;
        for (const auto &o : objects)
            object_at(s, o.data(), x, y, list);
        // Nearest first, as the blend below needs. The sort must be stable so that fragments of
        // equal depth keep their place in the list.
        std::stable_sort(list.begin(), list.end(), [&](const Frag &a, const Frag &b) {
            return nearer(a.depth, b.depth, s.sense);
        });
        float bg[3] = {(float)(s.background >> 16 & 255), (float)(s.background >> 8 & 255),
                       (float)(s.background & 255)};
        uint8_t rgb[3];
        // With no fragment, the background bytes go out unchanged, without a trip through floats.
        if (list.empty()) {
            for (int k = 0; k < 3; k++)
                rgb[k] = (uint8_t)bg[k];
        } else {
            // t is the share of light that still passes the fragments so far. Colours are added
            // without a multiplication by their own alpha: red 1.0 with alpha 0.5 over full blue
            // gives red 255 and blue 128.
            float t = 1, sum[3] = {};
            uint32_t g = 0;
            for (const Frag &f : list) {
                // Nothing behind a fragment with alpha 1 can show. The opaque flag does not end
                // the loop by itself: an opaque fragment with a lower alpha still lets the
                // background through.
                if (t <= 0)
                    break;
                if (f.flags & 0x40) {
                    // g collects the group bits seen so far, and bit g of the groups register
                    // tells whether that state is inside. A fragment adds colour only when it
                    // changes inside to outside or back. With groups = $A (states 1 and 3): set
                    // bit 0 goes 0 to 1 and adds, set bit 1 goes 1 to 3 and does not, clear bit 0
                    // goes 3 to 2 and adds.
                    uint32_t g2 =
                        f.flags & 0x20 ? g & ~(1u << (f.flags & 7)) : g | 1u << (f.flags & 7);
                    bool adds = (s.groups >> g & 1) != (s.groups >> g2 & 1);
                    g = g2;
                    if (!adds)
                        continue;
                }
                sum[0] += t * f.r, sum[1] += t * f.g, sum[2] += t * f.b;
                t *= 1 - f.a;
            }
            for (int k = 0; k < 3; k++)
                rgb[k] = byte_of(t * bg[k] / 255 + sum[k]);
        }
        // 16-bit pixels are 5-5-5 with the top bit zero, high byte first: full red is $7C00.
        // 32-bit pixels are a zero byte, then red, green and blue.
        if (s.out16) {
            uint32_t v = (uint32_t)(rgb[0] >> 3) << 10 | (uint32_t)(rgb[1] >> 3) << 5 | rgb[2] >> 3;
            out.push_back((uint8_t)(v >> 8));
            out.push_back((uint8_t)v);
        } else {
            out.insert(out.end(), {0, rgb[0], rgb[1], rgb[2]});
        }
    }
    return out;
}

}  // namespace ref

// ---- The card on the board ----

class Qd3d : public pci_test::PciBoard {
protected:
    // Stays null until seat() runs; TearDown() frees it together with its private block.
    pci_device_t *dev = nullptr;
    qd3d_t *card = nullptr;
    uint32_t next_record = kProgram;
    uint32_t last_link = 0;  // the link word to patch for the next record; 0: none yet
    std::vector<std::vector<uint32_t>> objects;  // record words, for the reference

    void SetUp() override
    {
        // The base fixture's memory is replaced before the bus is added and before a card is
        // seated, so both are set up with the larger RAM in place.
        PciBoard::SetUp();
        // Room for a megabyte of output descriptors.
        memory_free(machine.memory);
        machine.memory = memory_new(32, kGuestRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(machine.memory, nullptr);
        add_bus();
        machine.scheduler = scheduler_new(nullptr, nullptr);
        // This list is shared by all tests, so entries from an earlier one would satisfy a check
        // that an interrupt came.
        pci_test::irqs.clear();
    }
    void TearDown() override
    {
        PciBoard::TearDown();  // destroys the card
        if (dev) {
            std::free(dev->priv);
            std::free(dev);
        }
        scheduler_free(machine.scheduler);
    }
    // Creates the card with the given raster backend and makes it reachable. Tests call this
    // first, since the helpers below use dev, card or the BAR.
    bool seat(const char *raster = "sw")
    {
        slot_config_t s{};
        s.slot = 2;
        auto &o = s.options[s.option_count++];
        std::snprintf(o.name, sizeof o.name, "raster");
        std::snprintf(o.value, sizeof o.value, "%s", raster);
        dev = pci_test::new_card(bus, &qd3d_ops, &qd3d_id, sizeof(qd3d_t), 2);
        if (qd3d_create(dev, &machine, nullptr, &s) != 0)
            return false;
        card = static_cast<qd3d_t *>(dev->priv);
        pci_seat_device(bus, dev, kDevice);
        // Places the BAR at kMemWindow, then turns on memory decoding and bus mastering, for
        // accesses through the BAR and for the card's own transfers.
        config_write(0x10, kMemWindow);
        config_write(0x04, PCI_CMD_MEMORY_EN | BUS_MASTER_EN);
        // This overwrites all of guest RAM, so records and descriptors must be written after
        // seat().
        std::memset(ram(), kGuard, kGuestRam);
        return true;
    }

public:
    // Guest RAM as the card's DMA sees it, big-endian words.
    uint8_t *ram() { return memory_buffer_ptr(machine.memory, 0); }
    // Writes byte by byte, highest first, so the result doesn't depend on the host's byte order.
    void put32(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            ram()[at + (uint32_t)i] = (uint8_t)(v >> (24 - 8 * i));
    }
    // lanes has one bit per byte of the word. The default writes all four; 1 writes only the
    // lowest byte, as the position register needs.
    void config_write(int reg, uint32_t value, unsigned lanes = 0xF)
    {
        bridge.address = type0(kDevice, reg);
        bridge.write(value, lanes);
    }
    uint32_t config_read(int reg)
    {
        bridge.address = type0(kDevice, reg);
        return bridge.read();
    }
    void wr(uint32_t offset, uint32_t value) { memory_write_32(kMemWindow + offset, value); }
    uint32_t rd(uint32_t offset) { return memory_read_32(kMemWindow + offset); }
    // One internal write through the port.
    void poke(uint32_t address, uint32_t value)
    {
        // The port at BAR +0 takes a header and then data. $20000000 with an internal address
        // announces one word.
        wr(0, 0x20000000u | address);
        wr(0, value);
    }
    // Writes to consecutive word addresses. The second word is the count less one, so words must
    // not be empty: the count would wrap to $FFFFFFFF.
    void block(uint32_t address, const std::vector<uint32_t> &words)
    {
        wr(0, 0x40000000u | address);
        wr(0, (uint32_t)words.size() - 1);
        for (uint32_t w : words)
            wr(0, w);
    }
    // Appends a record (link word, then the body) to the program.
    void record(const std::vector<uint32_t> &body)
    {
        // Records form a chain: the new one is hooked into the one before, and its own link stays
        // 0, which ends the program until another record follows.
        if (last_link)
            put32(last_link, next_record);
        last_link = next_record;
        put32(next_record, 0);
        for (size_t i = 0; i < body.size(); i++)
            put32(next_record + 4 + 4 * (uint32_t)i, body[i]);
        next_record += 4 + 4 * (uint32_t)body.size();
    }
    // Pads the words with zeros to the 17 of a full object and sets the bits that mark an object
    // record. The same words go to the reference and to guest RAM, so both sides draw from
    // identical input.
    void object(std::vector<uint32_t> w)
    {
        w.resize(17);
        w[0] |= 0x60000000u;
        objects.push_back(w);
        record(w);
    }
    // A flat triangle with per-vertex ARGB colours; coordinates in pixels x 8.
    void triangle(uint32_t flags, int x0, int y0, int x1, int y1, int x2, int y2, float z0,
                  float z1, float z2, uint32_t c0, uint32_t c1, uint32_t c2)
    {
        object({flags, (uint32_t)x0 << 16 | (uint32_t)y0, (uint32_t)x1 << 16 | (uint32_t)y1,
                (uint32_t)x2 << 16 | (uint32_t)y2, f2u(z0), f2u(z1), f2u(z2), c0, c1, c2});
    }
    // Lines first..last at width w, one control block each.
    void lines(int first, int last, uint32_t w)
    {
        // Sets the line register ($04, line times 8) and the width less one ($30), then writes
        // $28, which renders. That order matters, since $28 uses the other two. The low two bits
        // of the first command carry the card's number from register 0 at the time of the call, so
        // set register 0 first.
        for (int y = first; y <= last; y++)
            record({0x20000004u | (card->registers[0] >> 8 & 3), (uint32_t)y << 3, 0x20000030u,
                    w - 1, 0x20000028u, 0, 0});
    }
    void descriptor(uint32_t at, uint32_t command, uint32_t count, uint32_t address)
    {
        // A descriptor takes 16 bytes, and the next one follows directly. The commands the tests
        // use are 0 to write, 1 to skip output and 8 to end the list; the count must fit in 24
        // bits.
        put32(at, command << 24 | count);
        put32(at + 4, address);
        put32(at + 8, 0);
        put32(at + 12, 0);
    }
    // One write descriptor over the output area, then the end.
    void output_to_area()
    {
        // Output beyond these 24576 bytes meets the end command and is not written.
        descriptor(kDescs, 0, kOutSize, kOut);
        descriptor(kDescs + 16, 8, 0, 0);
        wr(0x4C, kDescs);
    }
    void start()
    {
        // Sets the run bit and keeps the interrupt enable ($4000) and the output format bits
        // ($0C00). Writing the program's address to $20 then runs it: the counters are up to date
        // on return, but tests look for output in guest RAM only after complete().
        wr(0x40, 0x8000 | (card->dma_control & 0x4C00));
        poke(0x20, kProgram);
    }
    void complete()
    {
        // Runs the completion event by hand instead of advancing time. The scheduled one is
        // cancelled first, or it would remain pending for a frame that is already done.
        scheduler_cancel(machine.scheduler, qd3d_frame_done, card);
        qd3d_frame_done(card, 0);
    }
    std::vector<uint8_t> guest(uint32_t at, uint32_t n)
    {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; i++)
            v[i] = ram()[at + i];
        return v;
    }
    ref::State state() const
    {
        // Reads the registers as they are now, not as they were when the frame ran. A test that
        // changes one after start() must put it back before comparing.
        ref::State s;
        s.background = card->registers[QD3D_REG_BACKGROUND];
        s.groups = card->registers[QD3D_REG_GROUPS];
        std::memcpy(s.mip, card->registers + QD3D_REG_MIP_BASE, sizeof s.mip);
        s.sense = card->registers[0] >> 11 & 1;
        // Either register 0 bit 3 or the format bits of DMACONTROL select 16-bit output.
        s.out16 = (card->registers[0] & 8) || (card->dma_control & 0xC00);
        s.page_map = card->registers[QD3D_REG_PAGE_MAP];
        std::memcpy(s.page_table, card->registers + QD3D_REG_PAGE_TABLE, sizeof s.page_table);
        s.texture = card->texture;
        return s;
    }
    // The guest's output area holds the reference's lines first..last, and
    // the byte after them is still the guard.
    ::testing::AssertionResult matches_reference(int first, int last, int w)
    {
        const ref::State s = state();
        std::vector<uint8_t> want;
        for (int y = first; y <= last; y++) {
            auto l = ref::line(s, objects, y, w);
            want.insert(want.end(), l.begin(), l.end());
        }
        // Reads four bytes past the expected output, so that an overrun shows up as a changed
        // guard byte.
        auto got = guest(kOut, (uint32_t)want.size() + 4);
        for (size_t i = 0; i < want.size(); i++)
            if (got[i] != want[i]) {
                // Turns the byte index back into a line and a pixel. At width 32 with four bytes a
                // pixel, byte 133 is pixel 33, so the second line, pixel 1, byte 1.
                size_t bpp = s.out16 ? 2 : 4, px = i / bpp;
                return ::testing::AssertionFailure()
                       << "line " << first + (int)(px / (size_t)w) << " pixel " << px % (size_t)w
                       << " byte " << i % bpp << ": card " << (int)got[i] << ", reference "
                       << (int)want[i];
            }
        for (size_t i = want.size(); i < got.size(); i++)
            if (got[i] != kGuard)
                return ::testing::AssertionFailure() << "guard byte overwritten at +" << i;
        if (ram()[kOut - 1] != kGuard)
            return ::testing::AssertionFailure() << "guard byte before the output overwritten";
        return ::testing::AssertionSuccess();
    }
};

// ---- Port, registers, BAR ----

TEST_F(Qd3d, PortWritesRegistersAndRefusesSingleWritesToTheLineCommands)
{
    tqtest::LogCapture log({"qd3d"}, 2);
    ASSERT_TRUE(seat());
    poke(0x08, 0x00123456);
    EXPECT_EQ(card->registers[2], 0x00123456u);
    poke(0x28, 0x11111111);  // refused: the next word is a header again
    EXPECT_EQ(card->registers[0x28 / 4], 0u);
    // State 0 means the port expects a header, so the refused write has not left it waiting for
    // data.
    EXPECT_EQ(card->port_state, 0u);
    block(0x24, {0xAAAA0000, 0x22222222, 0x33333333});  // covers $28 and $2C
    EXPECT_EQ(card->registers[0x24 / 4], 0xAAAA0000u);
    EXPECT_EQ(card->registers[0x28 / 4], 0x22222222u);
    EXPECT_EQ(card->registers[0x2C / 4], 0x33333333u);
    wr(0, 0x80000000u);
    EXPECT_TRUE(log.contains("port: unexpected header $80000000 ignored"));
    // Texels keep RGB 565 precision, widened by repeating their top bits.
    poke(0x800010, 0xFF12F3A7);
    // Red $12 keeps 5 bits and becomes $10, green $F3 keeps 6 and stays $F3, blue $A7 keeps 5 and
    // becomes $A5. The index is the offset $10 divided by 4.
    EXPECT_EQ(card->texture[4], 0x10F3A5u);
    poke(0x400004, 0x11223344);
    // Words in the memory at $400000 are kept byte-swapped, unlike texels and registers.
    EXPECT_EQ(card->ram[1], 0x44332211u);
    poke(0x300000, 1);
    EXPECT_TRUE(log.contains("write to unmapped internal address $300000 = $00000001"));
}

TEST_F(Qd3d, BarFaceAndPositionRegister)
{
    tqtest::LogCapture log({"qd3d"}, 2);
    ASSERT_TRUE(seat());
    EXPECT_EQ(config_read(0x00), 0x0009106Bu);
    // The low byte, the revision, is shifted out, which leaves the class code.
    EXPECT_EQ(config_read(0x08) >> 8, 0x0B4000u);
    wr(0x40, 0x4C00 | 0x3000);  // bits 12 and 13 are actions, never stored
    EXPECT_EQ(rd(0x40), 0x4C00u);
    // The BAR is big-endian: in the word $00004C00 the byte at +2 is $4C.
    EXPECT_EQ(memory_read_8(kMemWindow + 0x42), 0x4C);
    EXPECT_EQ(memory_read_16(kMemWindow + 0x42), 0x4C00);
    wr(0x4C, 0x12345678);
    EXPECT_EQ(rd(0x4C), 0x12345678u);
    EXPECT_EQ(memory_read_8(kMemWindow + 0x4C), 0x12);
    EXPECT_EQ(rd(0x10), 0u);
    // Narrow writes are ignored and logged, so the word read back below must still be the old one.
    memory_write_8(kMemWindow + 0x40, 0xFF);
    memory_write_16(kMemWindow + 0x40, 0xFFFF);
    EXPECT_EQ(rd(0x40), 0x4C00u);
    EXPECT_TRUE(log.contains("byte write to BAR +$40 = $FF ignored"));
    EXPECT_TRUE(log.contains("halfword write to BAR +$40 = $FFFF ignored"));
    wr(0x20, 5);
    EXPECT_TRUE(log.contains("write to unused BAR offset +$20 = $00000005 ignored"));
    config_write(0x40, 0xF5, 1);
    EXPECT_EQ(config_read(0x40), 0xF5u);
    EXPECT_EQ(card->position, 0xF5u);
}

// ---- Frames ----

TEST_F(Qd3d, EmptyProgramCountsAFrameAndReadsNoDescriptor)
{
    tqtest::LogCapture log({"qd3d"}, 5);
    ASSERT_TRUE(seat());
    descriptor(kDescs, 7, 0, 0);  // would stop the channel with a message if read
    wr(0x4C, kDescs);
    wr(0x40, 0x8000);
    poke(0x20, 0);
    EXPECT_EQ(card->frames, 1u);
    EXPECT_EQ(card->frame_in_progress, 1u);
    // Even an empty frame takes the basic 20 microseconds before its completion event.
    EXPECT_NEAR(scheduler_last_due_ns(machine.scheduler, qd3d_frame_done), 20000.0, 200.0);
    complete();
    EXPECT_FALSE(log.contains("bad output descriptor")) << log.text();
    EXPECT_EQ(card->frame_in_progress, 0u);
}

TEST_F(Qd3d, BackgroundOnlyLinesIn16BitOutput)
{
    ASSERT_TRUE(seat());
    poke(0x08, 0x00FF0000);
    poke(0x00, 8);
    lines(0, 1, 640);
    output_to_area();
    start();
    EXPECT_EQ(card->lines, 2u);
    // Each pixel adds 50 ns to the basic time: two lines of 640 make 64000, so 84000 ns in all.
    EXPECT_NEAR(scheduler_last_due_ns(machine.scheduler, qd3d_frame_done), 20000.0 + 50.0 * 1280,
                100.0);
    complete();
    auto out = guest(kOut, 2 * 1280 + 1);
    for (int i = 0; i < 2 * 640; i++)
        ASSERT_EQ(out[2 * i] << 8 | out[2 * i + 1], 0x7C00) << i;
    EXPECT_EQ(out[2560], kGuard);
}

TEST_F(Qd3d, TranslucentAndOpaqueTrianglesMatchTheReference)
{
    ASSERT_TRUE(seat());
    poke(0x08, 0x00203040);
    // Nine translucent triangles over one area (the eight nearest stay).
    for (int i = 0; i < 9; i++)
        triangle(0, 8 * 2, 8 * 1, 8 * 30, 8 * 3 + i, 8 * 10 + i, 8 * 14, 0.1f * (float)(i + 1),
                 0.2f, 0.1f * (float)(9 - i), 0x40FF0000u + (uint32_t)i * 0x1F00, 0x8000FF00u,
                 0x600000FFu);
    // An opaque one cutting through them, a translucent one behind it.
    triangle(1u << 21, 8 * 12, 8 * 0, 8 * 31 + 3, 8 * 9 + 5, 8 * 14, 8 * 15, 0.45f, 0.45f, 0.45f,
             0xFF808080u, 0xFF808080u, 0xFF808080u);
    triangle(0, 8 * 14, 8 * 2, 8 * 30, 8 * 2, 8 * 20, 8 * 12, 0.9f, 0.9f, 0.9f, 0xFFFFFFFFu,
             0xFFFFFFFFu, 0xFFFFFFFFu);
    // Sub-pixel vertices and a zero-area triangle (no object).
    triangle(0, 3, 5, 8 * 6 + 7, 13, 17, 8 * 7 + 1, 0.05f, 0.3f, 0.6f, 0xC0102030u, 0xC0A0B0C0u,
             0x80FFFFFFu);
    triangle(0, 8, 8, 16, 16, 24, 24, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // A mask tile straddling the left edge.
    object({1u << 23, f2u(0.3f), (uint32_t)3 << 19 | 2u << 3, 0x90C04020u, 0, 0xF0F0F0F0u,
            0xFFFFFFFFu, 0x80000001u, 0x12345678u, 0, 0xFFFF0000u, 0x0000FFFFu, 0xAAAAAAAAu,
            0x55555555u, 0xC3C3C3C3u, 0x3C3C3C3Cu, 0xFFFFFFFFu});
    lines(0, 15, 32);
    output_to_area();
    start();
    // Nine triangles, the opaque one, the one behind it, the sub-pixel one and the mask tile make
    // 13.
    EXPECT_EQ(card->objects, 13u);  // the zero-area triangle counts none
    EXPECT_EQ(card->lines, 16u);
    complete();
    EXPECT_TRUE(matches_reference(0, 15, 32));
}

TEST_F(Qd3d, DepthSenseAndGroupsMatchTheReference)
{
    ASSERT_TRUE(seat());
    poke(0x00, 1u << 11);     // the larger depth is nearer
    poke(0x24, 0x0000000Au);  // group states 1 and 3 are "inside"
    // Group operations: set bit 0, set bit 1, clear bit 0; plus colour.
    triangle(1u << 24, 0, 0, 8 * 24, 0, 0, 8 * 12, 0.9f, 0.9f, 0.9f, 0x80FF0000u, 0x80FF0000u,
             0x80FF0000u);
    triangle(1u << 24 | 1, 0, 0, 8 * 24, 0, 0, 8 * 12, 0.7f, 0.7f, 0.7f, 0x8000FF00u, 0x8000FF00u,
             0x8000FF00u);
    triangle(1u << 24 | 1u << 26, 8 * 4, 0, 8 * 24, 8 * 2, 8 * 4, 8 * 12, 0.5f, 0.5f, 0.5f,
             0x800000FFu, 0x800000FFu, 0x800000FFu);
    // This one has no group operation, so it adds its colour whatever the group state. Its depth
    // runs from 0.2 to 0.95, so its place among the three others changes from pixel to pixel.
    triangle(0, 0, 8 * 3, 8 * 24, 8 * 6, 8 * 2, 8 * 11, 0.2f, 0.95f, 0.6f, 0xA0FFFF00u, 0xA000FFFFu,
             0xA0FF00FFu);
    lines(0, 11, 24);
    output_to_area();
    start();
    complete();
    EXPECT_TRUE(matches_reference(0, 11, 24));
}

TEST_F(Qd3d, TexturedTrianglesMatchTheReference)
{
    ASSERT_TRUE(seat());
    // A 128-texel page 2 (8 levels from mip base slot 1) and a 256-texel
    // page 0 (9 levels); texels of a simple pattern.
    std::vector<uint32_t> texels(4096);
    for (uint32_t i = 0; i < texels.size(); i++)
        texels[i] = (i * 0x2F1B37u) ^ (i << 9);
    // These texels go through the port and lose precision to 565. The step of 61 spreads them out:
    // 4096 * 61 is 249856, below 0x40000, so none overwrites another.
    for (uint32_t i = 0; i < 4096; i++)
        poke(0x800000 + 4 * (i * 61 % 0x40000), texels[i]);
    // Written straight into the card's memory, so these keep all 24 bits. The reference reads the
    // same array, so both kinds compare equally.
    for (uint32_t i = 0; i < 0x40000; i += 97)
        card->texture[i] = (i * 2654435761u) & 0xFFFFFF;
    // Nine mip bases, one per edge length from 256 down to 1.
    block(0x48, {0x800000, 0x810000, 0x830000, 0x840000, 0x850000, 0x858000, 0x85C000, 0x85E000,
                 0x85F000});
    poke(0x0C, 0x0301);  // pages from 3 on are moved down by one
    poke(0x80 + 4 * 2, 2);
    poke(0x80 + 4 * 0, 3);
    // Packs a vertex the way object_at() unpacks it: the top halves of row and column share one
    // word, four further bits of each go beside alpha, and the footprint gives only its top half.
    // The bits that are cut off are lost to card and reference alike.
    auto tc = [](float row, float col, float fp, uint32_t alpha) {
        uint32_t r = f2u(row), c = f2u(col), f = f2u(fp);
        return std::pair<uint32_t, uint32_t>{alpha << 24 | (r >> 12 & 15) << 20 |
                                                 (c >> 12 & 15) << 16 | f >> 16,
                                             (r >> 16) << 16 | c >> 16};
    };
    auto textured = [&](uint32_t flags, int page, float fp0, float fp1, float fp2) {
        auto a = tc(0.1f, 0.05f, fp0, 0xFF), b = tc(0.9f, 0.2f, fp1, 0x80),
             c = tc(0.3f, 1.7f, fp2, 0xC0);
        object({flags | 1u << 25 | (uint32_t)page << 4, 0u << 16 | 0, 8u * 20 << 16 | 8 * 3,
                8u * 6 << 16 | 8 * 16, f2u(0.5f), f2u(0.6f), f2u(0.7f), a.first, b.first, c.first,
                a.second, b.second, c.second, 0x80u << 8 | 0x10, 0xC0u << 8, 0x40u << 8 | 0x30});
    };
    textured(0, 2, 0.001f, 0.02f, 0.3f);           // level 0 up to the last level
    textured(1u << 21, 3, 0.004f, 0.004f, 0.01f);  // page 3 maps to page 2
    textured(0, 0, 0.0f, 0.05f, 0.5f);
    // Page 1 is below the threshold of 3, so it is not moved, and its table entry was never set.
    textured(0, 1, 0.1f, 0.1f, 0.1f);  // unloaded page: dropped
    lines(0, 15, 20);
    output_to_area();
    start();
    EXPECT_EQ(card->objects, 3u);
    complete();
    EXPECT_TRUE(matches_reference(0, 15, 20));
    // The same frame with perspective: the depth divides the coordinates.
    poke(0x00, 1u << 11);
    // Starts the chain anew at the same address. objects is copied before it is cleared, because
    // object() fills it again with the very same records.
    next_record = kProgram;
    last_link = 0;
    const auto saved = objects;
    objects.clear();
    for (auto &o : saved)
        object(o);
    lines(0, 15, 20);
    // The descriptor address is not written again: a new frame starts from the address last put in
    // $4C.
    start();
    complete();
    EXPECT_TRUE(matches_reference(0, 15, 20));
}

// ---- Control blocks and descriptors ----

TEST_F(Qd3d, ControlBlockCommandWithoutOperandEndsTheBlock)
{
    ASSERT_TRUE(seat());
    record({0x20000008u, 0x00112233u, 0x40000000u, 0, 0, 0, 0x20000008u});
    // $28 takes the next word, $2000002C, as its operand although it looks like a command, so a
    // single line is drawn. The $20 in the last place has nothing after it and is ignored.
    record({0x20000004u, 5u << 3, 0x20000030u, 3, 0x20000028u, 0x2000002Cu, 0x20000020u});
    output_to_area();
    start();
    EXPECT_EQ(card->registers[2], 0x00112233u);
    EXPECT_EQ(card->registers[0x20 / 4], kProgram);  // word 6's $20 had no operand
    EXPECT_EQ(card->lines, 1u);
    complete();
    EXPECT_EQ(guest(kOut, 17),
              (std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0, 0x11, 0x22, 0x33, 0, 0x11, 0x22, 0x33,
                                    0, 0x11, 0x22, 0x33, kGuard}));
}

TEST_F(Qd3d, DescriptorsWriteSkipAndStop)
{
    tqtest::LogCapture log({"qd3d"}, 1);
    ASSERT_TRUE(seat());
    poke(0x08, 0x00010203);
    lines(0, 0, 8);  // 32 bytes
    // A descriptor with count 0 uses up no output and the channel moves on. Of the 32 bytes, 6 go
    // to kOut, 10 are skipped and the last 16 go to kOut + 16.
    descriptor(kDescs, 0, 0, 0);
    descriptor(kDescs + 16, 0, 6, kOut);
    descriptor(kDescs + 32, 1, 10, 0);
    descriptor(kDescs + 48, 0, 100, kOut + 16);
    wr(0x4C, kDescs);
    start();
    complete();
    auto out = guest(kOut, 40);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6),
              (std::vector<uint8_t>{0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(out[6], kGuard);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 33),
              (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, kGuard}));
    // The last descriptor has written 16 of its 100 bytes, so the address in the message is kOut +
    // 16 + 16.
    EXPECT_TRUE(log.contains("control program ended with output descriptors left ($00008020)"))
        << log.text();
    // A bad command stops the channel; the rest of the output is dropped.
    log.clear();
    descriptor(kDescs, 5, 4, kOut);
    start();
    complete();
    EXPECT_TRUE(log.contains("bad output descriptor $05000004 at $00006000: channel stopped"));
}

TEST_F(Qd3d, LongRunOfEmptyDescriptorsStopsTheChannel)
{
    tqtest::LogCapture log({"qd3d"}, 1);
    ASSERT_TRUE(seat());
    lines(0, 0, 4);
    // A megabyte of zeros is 65536 write descriptors of count 0, just the length at which the
    // channel gives up. The last one starts at $1FFFF0, the end of guest RAM.
    std::memset(ram() + 0x100000, 0, 0x100000);
    wr(0x4C, 0x100000);
    start();
    complete();
    EXPECT_TRUE(
        log.contains("65536 empty output descriptors in a row at $001FFFF0: channel stopped"))
        << log.text();
}

TEST_F(Qd3d, InterruptAndChannelReset)
{
    ASSERT_TRUE(seat());
    poke(0x08, 0x00445566);
    lines(0, 0, 2);
    output_to_area();
    // Bit 15 runs the channel and bit 14 enables the interrupt at the end of a frame.
    wr(0x40, 0xC000);
    poke(0x20, kProgram);
    complete();
    EXPECT_TRUE(card->irq_asserted);
    ASSERT_FALSE(pci_test::irqs.empty());
    // The same control bits plus bit 13, which acknowledges the interrupt and isn't stored.
    wr(0x40, 0xE000);  // acknowledge
    EXPECT_FALSE(card->irq_asserted);
    // A channel reset while the frame is pending writes it out at once.
    for (uint32_t i = 0; i < 8; i++)
        ram()[kOut + i] = kGuard;
    poke(0x20, kProgram);
    EXPECT_TRUE(scheduler_is_pending(machine.scheduler, qd3d_frame_done));
    // Bit 12 resets the channel. Bit 14 is clear in this write, and the frame finishes without
    // raising the interrupt.
    wr(0x40, 0x9000);
    EXPECT_FALSE(scheduler_is_pending(machine.scheduler, qd3d_frame_done));
    EXPECT_EQ(card->frame_in_progress, 0u);
    EXPECT_FALSE(card->irq_asserted);
    EXPECT_EQ(guest(kOut, 8), (std::vector<uint8_t>{0, 0x44, 0x55, 0x66, 0, 0x44, 0x55, 0x66}));
}

TEST_F(Qd3d, RunawayProgramIsAbandoned)
{
    tqtest::LogCapture log({"qd3d"}, 1);
    ASSERT_TRUE(seat());
    put32(kProgram, kProgram);  // links to itself
    put32(kProgram + 4, 0);
    start();
    EXPECT_TRUE(log.contains("control program runs past 4000000 records: frame abandoned"));
    // The abandoned program still counts as one frame.
    EXPECT_EQ(card->frames, 1u);
}

TEST_F(Qd3d, WorkerThreadRendersTheSameLines)
{
    ASSERT_TRUE(seat("thread"));
    EXPECT_STREQ(qd3d_raster_backend_name(card->raster), "thread");
    poke(0x08, 0x00102030);
    for (int i = 0; i < 5; i++)
        triangle(i == 2 ? 1u << 21 : 0, 8 * i, 0, 8 * 31, 8 * (2 + i), 8 * (i + 1), 8 * 15,
                 0.1f * (float)i, 0.5f, 0.9f - 0.1f * (float)i, 0x90FF8040u, 0x7040FF80u,
                 0xB08040FFu);
    lines(0, 15, 32);
    output_to_area();
    start();
    poke(0x08, 0x00FFFFFF);  // a later state change must not reach these lines
    // Puts the background back because matches_reference() reads it from the register after the
    // frame.
    poke(0x08, 0x00102030);
    complete();
    EXPECT_TRUE(matches_reference(0, 15, 32));
}

TEST_F(Qd3d, NullBackendDrawsBackgroundOnly)
{
    ASSERT_TRUE(seat("null"));
    poke(0x08, 0x00ABCDEF);
    triangle(1u << 21, 0, 0, 8 * 8, 0, 0, 8 * 8, 0.5f, 0.5f, 0.5f, 0xFFFFFFFFu, 0xFFFFFFFFu,
             0xFFFFFFFFu);
    lines(0, 1, 2);
    output_to_area();
    start();
    complete();
    // Every pixel is background although an opaque triangle covers some of them; the output still
    // goes through the descriptors.
    EXPECT_EQ(guest(kOut, 16), (std::vector<uint8_t>{0, 0xAB, 0xCD, 0xEF, 0, 0xAB, 0xCD, 0xEF, 0,
                                                     0xAB, 0xCD, 0xEF, 0, 0xAB, 0xCD, 0xEF}));
}

// ---- Checkpoint ----

TEST_F(Qd3d, CheckpointCarriesAPendingFrameAndRefusesADamagedBlock)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("qd3d.checkpoint");
    ASSERT_TRUE(seat());
    poke(0x08, 0x00010203);
    poke(0x800040, 0x00FFFFFF);
    // Two lines of 6000 bytes make 12000: two full pieces and one of 3808.
    lines(0, 1, 1500);  // more than one 4096-byte piece of output
    output_to_area();
    wr(0x40, 0xC000);
    poke(0x20, kProgram);
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    qd3d_ops.checkpoint_save(dev, w);
    ASSERT_TRUE(ckpt_close(w));

    // Clears the pending frame, so whatever is checked after the load must have come from the
    // checkpoint. The descriptors are still in guest RAM, which this does not touch.
    qd3d_reset(dev, &machine);
    EXPECT_EQ(card->frame_in_progress, 0u);
    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    qd3d_ops.checkpoint_load(dev, r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_EQ(card->frame_in_progress, 1u);
    // Offset $40 divided by 4 is texel $10; white survives the 565 reduction unchanged.
    EXPECT_EQ(card->texture[0x10], 0xFFFFFFu);
    EXPECT_EQ(card->dma_control, 0xC000u);
    complete();
    auto out = guest(kOut, 12000);
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(out[4 * i + 3], 3) << i;
    EXPECT_TRUE(card->irq_asserted);

    // A block whose port state cannot be is refused and the card left alone.
    std::vector<uint8_t> block(QD3D_SAVED_BYTES);
    // Builds a checkpoint by hand in the layout the loader reads: the card's saved bytes, then a
    // four-byte output length, here 0.
    std::memcpy(block.data(), card, QD3D_SAVED_BYTES);
    block[offsetof(qd3d_t, port_state)] = 9;
    const uint32_t no_output = 0;
    w = ckpt_open_write(path.c_str(), 1);
    ckpt_write(w, block.data(), block.size(), "qd3d_t", __FILE__, __LINE__);
    ckpt_write(w, &no_output, 4, nullptr, __FILE__, __LINE__);
    ASSERT_TRUE(ckpt_close(w));
    tqtest::LogCapture log({"qd3d"}, 0);
    // Differs from the background in the damaged block, so a load that copied the block before
    // checking it would show in the register.
    poke(0x08, 0x00777777);
    r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    qd3d_ops.checkpoint_load(dev, r);
    EXPECT_TRUE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_TRUE(log.contains("the card's block is damaged"));
    EXPECT_EQ(card->registers[2], 0x00777777u);
    EXPECT_EQ(card->port_state, 0u);
}

// ---- The renderer node ----

const obj_class_t kCardNode = {"qd3dtest_card", nullptr, 0, nullptr};

// The value of a path or of a method call, errors as "error: " and their text.
std::string value_text(value_t v)
{
    // Takes over the value: the text is copied out first and then the value is freed, so callers
    // must not use or free it afterwards.
    std::string text;
    if (v.kind == VK_ERROR)
        text = std::string("error: ") + v.err;
    else if (v.kind == VK_STRING)
        text = v.s;
    else if (v.kind == VK_BOOL)
        text = v.b ? "true" : "false";
    else if (v.kind == VK_UINT)
        text = std::to_string(v.u);
    else if (v.kind == VK_INT)
        text = std::to_string(v.i);
    else
        text = "none";
    value_free(&v);
    return text;
}

TEST_F(Qd3d, RendererNode)
{
    ASSERT_TRUE(seat());
    obj_node_t *root = obj_new(&kCardNode, nullptr, "card");
    qd3d_add_objects(dev, root);
    auto get = [&](const char *path) {
        return value_text(obj_ref_get(obj_resolve_path(root, path)));
    };
    auto read = [&](int64_t offset) {
        value_t arg = val_int(offset);
        return value_text(obj_call(obj_resolve_path(root, "renderer.read"), 1, &arg));
    };
    auto set = [&](const char *value) {
        return value_text(obj_ref_set(obj_resolve_path(root, "renderer.raster"), val_str(value)));
    };
    poke(0x08, 0x00ABCDEF);
    lines(0, 2, 4);
    output_to_area();
    config_write(0x40, 0xF0);
    wr(0x40, 0xC000);
    poke(0x20, kProgram);
    complete();
    EXPECT_EQ(get("renderer.frames"), "1");
    EXPECT_EQ(get("renderer.lines"), "3");
    EXPECT_EQ(get("renderer.objects"), "0");
    EXPECT_EQ(get("renderer.dma_control"), std::to_string(0xC000));
    EXPECT_EQ(get("renderer.position"), std::to_string(0xF0));
    EXPECT_EQ(get("renderer.irq"), "true");
    // Offset $0B falls within the word at $08, so the low two bits of the offset don't matter.
    EXPECT_EQ(read(0x0B), std::to_string(0x00ABCDEF));
    EXPECT_EQ(read(0x100), "error: renderer.read: offset must be $00..$FC");
    EXPECT_EQ(get("renderer.raster"), "sw");
    EXPECT_EQ(set("webgpu"), "error: renderer.raster: webgpu is not one of thread, sw, null");
    EXPECT_EQ(set("thread"), "none");
    EXPECT_EQ(get("renderer.raster"), "thread");
    // The program and the descriptors are still in guest RAM, and the run bit is still set, so
    // writing the address again is enough for another frame.
    poke(0x20, kProgram);  // the new backend renders the same lines
    complete();
    EXPECT_EQ(guest(kOut, 4), (std::vector<uint8_t>{0, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(set("null"), "none");
    // The tree is freed here, before TearDown() destroys the card its nodes refer to.
    obj_free_tree(root);
}

TEST_F(Qd3d, CardsSharingAProgramFollowTheirOwnLinks)
{
    ASSERT_TRUE(seat());
    config_write(0x40, 0xF5);  // two cards, this one is card 1: 8-byte headers
    // Bits 8 and 9 of register 0 hold the card's own number.
    poke(0x00, 1u << 8);
    // The first record: background blue, then card 0 goes to $1100, card 1 to $1200.
    put32(0x1000, 0x1100);
    put32(0x1004, 0x1200);
    const uint32_t blue[7] = {0x20000008u, 0x000000FFu, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 7; i++)
        put32(0x1008 + 4 * i, blue[i]);
    // Card 0's record would turn the background red; card 1's renders line 3
    // (its line register is set only by the command meant for card 1).
    const uint32_t red[7] = {0x20000008u, 0x00FF0000u, 0, 0, 0, 0, 0};
    const uint32_t line[7] = {0x20000004u, 9u << 3, 0x20000005u, 3u << 3, 0x20000028u, 0, 0};
    put32(0x1100, 0);
    put32(0x1104, 0);
    put32(0x1200, 0);
    put32(0x1204, 0);
    for (uint32_t i = 0; i < 7; i++) {
        put32(0x1108 + 4 * i, red[i]);
        put32(0x1208 + 4 * i, line[i]);
    }
    output_to_area();
    start();
    EXPECT_EQ(card->lines, 1u);
    EXPECT_EQ(card->registers[2], 0x000000FFu);
    complete();
    // The width register was never set and holds 0, which means one pixel: four bytes, then the
    // guard.
    EXPECT_EQ(guest(kOut, 5), (std::vector<uint8_t>{0, 0, 0, 0xFF, kGuard}));
}

// ---- Damaged programs ----

// Records of random words (every kind, wild coordinates, widths and masks)
// render without touching guest memory outside the output descriptors.
TEST_F(Qd3d, RandomRecordsStayInsideTheOutput)
{
    ASSERT_TRUE(seat());
    uint32_t seed = 12345;
    // A generator with a fixed seed, so that a failing run can be repeated exactly.
    auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t i = 0; i < 0x40000; i++)
        card->texture[i] = rnd() & 0xFFFFFF;
    // Some bases are random and some lie just below or beyond texture memory, so sampling has to
    // cope with addresses outside it.
    block(0x48, {rnd(), 0x800000, rnd(), 0x8F0000, rnd(), 0x800100, 0x7FFFF0, 0x9FFFFF, rnd()});
    for (int p = 0; p < 16; p++)
        poke(0x80 + 4 * (uint32_t)p, rnd());
    poke(0x00, 1u << 11 | 8);
    for (int frame = 0; frame < 6; frame++) {
        next_record = kProgram;
        last_link = 0;
        for (int r = 0; r < 40; r++) {
            std::vector<uint32_t> w(17);
            for (auto &x : w)
                x = rnd();
            const uint32_t kind = rnd() % 4;
            // The kind is forced through the bits that select it: 25 for textured, 23 for a mask,
            // and 29 and 30 for an object. The remaining bits stay random.
            if (kind == 0)
                w[0] = (w[0] & ~0x02800000u) | 0x60000000u;  // triangle
            else if (kind == 1)
                w[0] = (w[0] & ~0x00800000u) | 0x62000000u;  // textured
            else if (kind == 2)
                w[0] |= 0x60800000u;  // mask
            else
                w[0] &= 0x5FFFFFFFu;       // control block
            if (kind != 3 && (rnd() & 1))  // some on screen
                for (int v = 1; v <= 3; v++)
                    w[v] &= 0x01FF01FF;
            // Uses record() rather than object(): these frames are not compared with the
            // reference, so no copy is kept.
            record(std::vector<uint32_t>(w.begin(), w.begin() + (kind == 3 ? 7 : 17)));
        }
        // At two bytes a pixel, these 41 lines alone make 671744 bytes, far more than the
        // descriptors take, so the end of the list is reached in the middle of the output.
        lines(0, 40, 8192);
        lines(0, 3, 37);
        // Stops 16 bytes short of the area, so the guard check below can begin directly behind the
        // last byte allowed.
        descriptor(kDescs, 0, kOutSize - 16, kOut);
        descriptor(kDescs + 16, 1, 0xFFFF, 0);
        descriptor(kDescs + 32, 8, 0, 0);
        wr(0x4C, kDescs);
        start();
        complete();
        ASSERT_EQ(ram()[kOut - 1], kGuard);
        for (uint32_t i = kOut + kOutSize - 16; i < kOut + kOutSize + 64; i++)
            ASSERT_EQ(ram()[i], kGuard) << i;
    }
}

}  // namespace
