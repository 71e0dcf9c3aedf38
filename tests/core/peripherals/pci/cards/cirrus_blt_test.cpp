// The 54M30 BLT engine on a bare card state: every raster operation in both
// directions, colour patterns, monochrome sources and patterns expanded to
// one and two bytes a pixel, transparency and the left clip, each compared
// byte for byte over the whole VRAM with a plain model written here;
// rectangles that run off either end of the VRAM; refused starts; the
// system-to-screen transfer and the memory-mapped register block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/peripherals/pci/cards/cirrus.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kVram = CIRRUS_VRAM_SIZE;
constexpr uint32_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xEE;

// The raster operations by their meaning, not by their four-bit codes.
struct Rop {
    uint8_t gr32;
    uint8_t (*fn)(uint8_t s, uint8_t d);
};
const Rop kRops[] = {
    {0x00, [](uint8_t, uint8_t) -> uint8_t { return 0; }},
    {0x05, [](uint8_t s, uint8_t d) -> uint8_t { return s & d; }},
    {0x06, [](uint8_t, uint8_t d) -> uint8_t { return d; }},
    {0x09, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t)(s & ~d); }},
    {0x0B, [](uint8_t, uint8_t d) -> uint8_t { return (uint8_t)~d; }},
    {0x0D, [](uint8_t s, uint8_t) -> uint8_t { return s; }},
    {0x0E, [](uint8_t, uint8_t) -> uint8_t { return 0xFF; }},
    {0x50, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t)(~s & d); }},
    {0x59, [](uint8_t s, uint8_t d) -> uint8_t { return s ^ d; }},
    {0x6D, [](uint8_t s, uint8_t d) -> uint8_t { return s | d; }},
    {0x90, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t) ~(s | d); }},
    {0x95, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t) ~(s ^ d); }},
    {0xAD, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t)(s | ~d); }},
    {0xD0, [](uint8_t s, uint8_t) -> uint8_t { return (uint8_t)~s; }},
    {0xD6, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t)(~s | d); }},
    {0xDA, [](uint8_t s, uint8_t d) -> uint8_t { return (uint8_t) ~(s & d); }},
};

struct Blt {
    uint8_t mode = 0;
    uint8_t rop = 0x0D;
    uint32_t width = 1, height = 1;  // bytes, rows
    uint32_t dst = 0, src = 0;
    uint32_t dpitch = 0, spitch = 0;
    uint8_t clip = 0;  // pixels
    uint16_t fg = 0, bg = 0;
};

class CirrusBlt : public ::testing::Test {
protected:
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGuard + kVram + kGuard, kGuardByte);
    cirrus_state_t s = {};

    void SetUp() override
    {
        s.vram = memory.data() + kGuard;
        uint32_t x = 12345;
        for (uint32_t i = 0; i < kVram; i++) {
            x = x * 1103515245u + 12345u;
            s.vram[i] = (uint8_t)(x >> 16);
        }
    }
    void gr(uint8_t index, uint8_t value) { cirrus_gr_write(&s, index, value); }
    void program(const Blt &b)
    {
        gr(0x00, (uint8_t)b.bg);
        gr(0x10, (uint8_t)(b.bg >> 8));
        gr(0x01, (uint8_t)b.fg);
        gr(0x11, (uint8_t)(b.fg >> 8));
        gr(0x20, (uint8_t)(b.width - 1));
        gr(0x21, (uint8_t)((b.width - 1) >> 8));
        gr(0x22, (uint8_t)(b.height - 1));
        gr(0x23, (uint8_t)((b.height - 1) >> 8));
        gr(0x24, (uint8_t)b.dpitch);
        gr(0x25, (uint8_t)(b.dpitch >> 8));
        gr(0x26, (uint8_t)b.spitch);
        gr(0x27, (uint8_t)(b.spitch >> 8));
        gr(0x28, (uint8_t)b.dst);
        gr(0x29, (uint8_t)(b.dst >> 8));
        gr(0x2A, (uint8_t)(b.dst >> 16));
        gr(0x2C, (uint8_t)b.src);
        gr(0x2D, (uint8_t)(b.src >> 8));
        gr(0x2E, (uint8_t)(b.src >> 16));
        gr(0x2F, b.clip);
        gr(0x30, b.mode);
        gr(0x32, b.rop);
    }
    void run(const Blt &b)
    {
        program(b);
        gr(0x31, 0x02);
    }
    bool guards_intact() const
    {
        for (uint32_t i = 0; i < kGuard; i++)
            if (memory[i] != kGuardByte || memory[kGuard + kVram + i] != kGuardByte)
                return false;
        return true;
    }
};

Blt shape(uint8_t mode, uint32_t width, uint32_t height, uint32_t dst, uint32_t src,
          uint32_t dpitch, uint32_t spitch = 0, uint8_t clip = 0, uint16_t fg = 0, uint16_t bg = 0)
{
    return {.mode = mode,
            .width = width,
            .height = height,
            .dst = dst,
            .src = src,
            .dpitch = dpitch,
            .spitch = spitch,
            .clip = clip,
            .fg = fg,
            .bg = bg};
}

uint8_t (*rop_fn(uint8_t gr32))(uint8_t, uint8_t)
{
    for (const Rop &r : kRops)
        if (r.gr32 == gr32)
            return r.fn;
    return nullptr;
}

// What the VRAM must hold after a BLT whose source and destination do not
// overlap, worked out per destination pixel from the picture before it.
std::vector<uint8_t> model(const std::vector<uint8_t> &before, const Blt &b)
{
    std::vector<uint8_t> after = before;
    auto at = [&](uint32_t a) -> uint8_t { return a < kVram ? before[a] : 0; };
    const int32_t f = b.mode & 0x01 ? -1 : 1;
    const bool expand = b.mode & 0x80, pattern = b.mode & 0x40;
    const uint32_t o = expand ? (b.mode >> 4 & 3) + 1u : 1u;
    const uint32_t mono_row_bytes = (b.width / o + 7) / 8;
    auto op = rop_fn(b.rop);
    for (uint32_t y = 0; y < b.height; y++)
        for (uint32_t x = b.clip * o; x < b.width; x++) {
            uint32_t d = b.dst + (uint32_t)(f * (int32_t)(y * b.dpitch + x));
            uint8_t source;
            if (expand) {
                uint32_t pixel = x / o;
                uint8_t mono = pattern ? at((b.src & ~7u) | ((b.src + y) & 7))
                                       : at(b.src + y * mono_row_bytes + pixel / 8);
                bool set = mono & (0x80 >> (pixel & 7));
                if (!set && (b.mode & 0x08))
                    continue;
                source = (uint8_t)((set ? b.fg : b.bg) >> 8 * (x % o));
            } else if (pattern) {
                source = at((b.src & ~7u) + ((b.src + y) & 7) * 8 + (x & 7));
            } else {
                source = at(b.src + (uint32_t)(f * (int32_t)(y * b.spitch + x)));
            }
            if (d < kVram)
                after[d] = op(source, before[d]);
        }
    return after;
}

// Every raster operation over every kind of source, forwards and backwards,
// against the model, byte for byte over the whole VRAM.
TEST_F(CirrusBlt, EveryOperationMatchesThePlainModel)
{
    struct Kind {
        const char *what;
        Blt b;
    };
    // mode, width, height, dst, src, dst pitch, src pitch, clip, fg, bg
    const Kind kinds[] = {
        {"copy", shape(0x00, 37, 5, 0x40010, 0x10003, 640, 100)},
        {"copy backwards", shape(0x01, 37, 5, 0x48000, 0x18000, 640, 99)},
        {"colour pattern", shape(0x40, 29, 11, 0x40000, 0x10005, 320)},
        {"colour pattern backwards", shape(0x41, 29, 11, 0x48000, 0x10003, 320)},
        {"expand 1 byte", shape(0x80, 45, 6, 0x40000, 0x10001, 640, 0, 0, 0x1234, 0x5678)},
        {"expand 2 bytes", shape(0x90, 50, 6, 0x40000, 0x10001, 640, 0, 0, 0xA1B2, 0xC3D4)},
        {"expand transparent", shape(0x98, 50, 6, 0x40000, 0x10001, 640, 0, 0, 0xA1B2, 0xC3D4)},
        {"expand backwards", shape(0x81, 40, 4, 0x48000, 0x10000, 640, 0, 0, 0x0011, 0x0022)},
        {"mono pattern", shape(0xC0, 24, 12, 0x40000, 0x10006, 640, 0, 0, 0x00F0, 0x000F)},
        {"mono pattern 2 bytes transparent",
         shape(0xD8, 32, 12, 0x40000, 0x10002, 640, 0, 0, 0xBEEF, 0xCAFE)},
        {"clipped copy", shape(0x00, 20, 3, 0x40000, 0x10000, 64, 64, 5)},
        {"clipped expand 2 bytes", shape(0x90, 32, 3, 0x40000, 0x10000, 64, 0, 3, 0x0102, 0x0304)},
    };
    for (const Kind &k : kinds)
        for (const Rop &r : kRops) {
            Blt b = k.b;
            b.rop = r.gr32;
            std::vector<uint8_t> before(s.vram, s.vram + kVram);
            std::vector<uint8_t> want = model(before, b);
            run(b);
            const uint8_t *got = s.vram;
            size_t bad = kVram;
            if (std::memcmp(got, want.data(), kVram) != 0)
                bad = (size_t)(std::mismatch(got, got + kVram, want.begin()).first - got);
            EXPECT_EQ(bad, kVram) << k.what << ", rop $" << std::hex << (int)r.gr32 << ": byte $"
                                  << bad << " is $" << (int)got[bad % kVram] << ", want $"
                                  << (int)want[bad % kVram];
            EXPECT_EQ(s.gr[0x31], 0x00) << k.what;
        }
    EXPECT_TRUE(guards_intact());
}

TEST_F(CirrusBlt, WorkedExamples)
{
    // A plain copy of two rows of four bytes.
    run({.rop = 0x0D, .width = 4, .height = 2, .dst = 100, .src = 0, .dpitch = 640, .spitch = 640});
    EXPECT_EQ(std::memcmp(s.vram + 100, s.vram + 0, 4), 0);
    EXPECT_EQ(std::memcmp(s.vram + 740, s.vram + 640, 4), 0);

    // Expansion of $A5, opaque and then transparent.
    s.vram[0x2000] = 0xA5;
    std::memset(s.vram + 0x3000, 0x77, 8);
    run({.mode = 0x80, .width = 8, .dst = 0x3000, .src = 0x2000, .fg = 0xFF, .bg = 0x00});
    const uint8_t opaque[8] = {0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF};
    EXPECT_EQ(std::memcmp(s.vram + 0x3000, opaque, 8), 0);
    std::memset(s.vram + 0x3000, 0x77, 8);
    run({.mode = 0x88, .width = 8, .dst = 0x3000, .src = 0x2000, .fg = 0xFF, .bg = 0x00});
    const uint8_t transparent[8] = {0xFF, 0x77, 0xFF, 0x77, 0x77, 0xFF, 0x77, 0xFF};
    EXPECT_EQ(std::memcmp(s.vram + 0x3000, transparent, 8), 0);

    // A left clip of 3 pixels at two bytes a pixel leaves the first 6 bytes.
    s.vram[0x2000] = 0xFF;
    std::memset(s.vram + 0x3000, 0x77, 16);
    run({.mode = 0x90, .width = 16, .dst = 0x3000, .src = 0x2000, .clip = 3, .fg = 0x0101});
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(s.vram[0x3000 + i], i < 6 ? 0x77 : 0x01) << i;

    // Backwards and overlapping: a move to higher addresses keeps its bytes.
    const uint8_t row[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(s.vram, row, 16);
    run({.mode = 0x01, .width = 3, .dst = 12, .src = 10});
    EXPECT_EQ(s.vram[12], 10);
    EXPECT_EQ(s.vram[11], 9);
    EXPECT_EQ(s.vram[10], 8);
    EXPECT_EQ(s.vram[13], 13);
    EXPECT_EQ(s.vram[9], 9);
}

// A rectangle running past either end of the VRAM loses the bytes outside
// it and writes nothing beyond; sources outside read as 0.
TEST_F(CirrusBlt, RectanglesOffTheVramAreClippedByteByByte)
{
    std::vector<uint8_t> before(s.vram, s.vram + kVram);
    Blt past_top = {.rop = 0x0D,
                    .width = 64,
                    .height = 4,
                    .dst = 0xFFFE0,
                    .src = 0x100,
                    .dpitch = 2048,
                    .spitch = 64};
    run(past_top);
    EXPECT_EQ(std::memcmp(s.vram + 0xFFFE0, before.data() + 0x100, 32), 0);
    EXPECT_TRUE(guards_intact());

    // The full 21-bit destination register, far past the VRAM.
    run({.rop = 0x0E, .width = 2048, .height = 2048, .dst = 0x1FFFFF, .dpitch = 8191});
    EXPECT_TRUE(guards_intact());

    // Backwards from the bottom of the VRAM: addresses below 0 are skipped.
    before.assign(s.vram, s.vram + kVram);
    run({.mode = 0x01, .rop = 0x0E, .width = 16, .height = 3, .dst = 5, .dpitch = 4});
    EXPECT_TRUE(guards_intact());
    for (int i = 0; i <= 5; i++)
        EXPECT_EQ(s.vram[i], 0xFF) << i;
    EXPECT_EQ(std::memcmp(s.vram + 6, before.data() + 6, 64), 0);

    // A source past the end reads as 0.
    run({.rop = 0x0D, .width = 8, .dst = 0x100, .src = 0x1FFFF8});
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(s.vram[0x100 + i], 0) << i;
}

TEST_F(CirrusBlt, RefusedStartsLeaveTheVramAlone)
{
    tqtest::LogCapture log({"video"}, 1);
    std::vector<uint8_t> before(s.vram, s.vram + kVram);
    program({.rop = 0x42, .width = 16, .height = 4, .dst = 0x100, .src = 0x200});
    gr(0x31, 0x32);
    EXPECT_TRUE(log.contains("BLT: GR32 $42 is not one of the sixteen ROPs in TRM Table D8-3; "
                             "destination left alone"));
    EXPECT_EQ(s.gr[0x31], 0x30);
    program({.mode = 0xA0, .rop = 0x0D, .width = 16, .dst = 0x100, .src = 0x200});
    gr(0x31, 0x02);
    EXPECT_TRUE(log.contains(
        "BLT: colour-expand width 2 is a '34/'36 mode this part does not have (GR30 $A0)"));
    EXPECT_EQ(s.gr[0x31], 0x00);
    EXPECT_EQ(std::memcmp(s.vram, before.data(), kVram), 0);
}

TEST_F(CirrusBlt, SystemToScreen)
{
    tqtest::LogCapture log({"video"}, 2);
    // Width 5: the first row takes 5 bytes, 3 more complete the 32-bit
    // group and are dropped, the second row starts with the 9th byte.
    run({.mode = 0x04, .rop = 0x0D, .width = 5, .height = 2, .dst = 0x1000, .dpitch = 100});
    EXPECT_TRUE(s.blt.active);
    EXPECT_EQ(s.gr[0x31] & 0x09, 0x09);
    for (uint8_t i = 1; i <= 16; i++)
        cirrus_blt_source_byte(&s, i);
    const uint8_t first[5] = {1, 2, 3, 4, 5}, second[5] = {9, 10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(s.vram + 0x1000, first, 5), 0);
    EXPECT_EQ(std::memcmp(s.vram + 0x1000 + 100, second, 5), 0);
    EXPECT_FALSE(s.blt.active);
    EXPECT_EQ(s.gr[0x31], 0x00);
    EXPECT_TRUE(log.contains("BLT: system-to-screen transfer complete"));

    // Expanded at two bytes a pixel, transparent, with a one-pixel clip:
    // 6 pixels a row, the rest of each byte dropped.
    std::memset(s.vram + 0x2000, 0x77, 0x100);
    run({.mode = 0x9C,
         .rop = 0x0D,
         .width = 12,
         .height = 2,
         .dst = 0x2000,
         .dpitch = 0x80,
         .clip = 1,
         .fg = 0xAABB});
    cirrus_blt_source_byte(&s, 0b11010111);
    cirrus_blt_source_byte(&s, 0b01100000);
    const uint8_t row0[12] = {0x77, 0x77, 0xBB, 0xAA, 0x77, 0x77,
                              0xBB, 0xAA, 0x77, 0x77, 0xBB, 0xAA};
    const uint8_t row1[12] = {0x77, 0x77, 0xBB, 0xAA, 0xBB, 0xAA,
                              0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    EXPECT_EQ(std::memcmp(s.vram + 0x2000, row0, 12), 0);
    EXPECT_EQ(std::memcmp(s.vram + 0x2080, row1, 12), 0);
    EXPECT_FALSE(s.blt.active);

    // A reset stops a transfer.
    run({.mode = 0x04, .rop = 0x0D, .width = 5, .height = 2, .dst = 0x1000});
    gr(0x31, 0x04);
    EXPECT_FALSE(s.blt.active);
    EXPECT_EQ(s.gr[0x31], 0x04);
    EXPECT_TRUE(log.contains("BLT engine reset"));
}

TEST_F(CirrusBlt, MemoryMappedRegisters)
{
    tqtest::LogCapture log({"video"}, 3);
    const struct {
        uint8_t offset, reg;
    } map[] = {{0x00, 0x00}, {0x01, 0x10}, {0x02, 0x12}, {0x03, 0x14}, {0x04, 0x01}, {0x05, 0x11},
               {0x06, 0x13}, {0x07, 0x15}, {0x08, 0x20}, {0x18, 0x30}, {0x1A, 0x32}, {0x1B, 0x33}};
    for (const auto &m : map) {
        cirrus_blt_mmio_write(&s, m.offset, (uint8_t)(0x40 + m.offset));
        EXPECT_EQ(s.gr[m.reg], 0x40 + m.offset) << (int)m.offset;
        EXPECT_EQ(cirrus_blt_mmio_read(&s, m.offset), 0x40 + m.offset) << (int)m.offset;
    }
    for (uint8_t reserved : {0x19, 0x1C, 0x3F, 0x41, 0xFF})
        EXPECT_EQ(cirrus_blt_mmio_read(&s, reserved), 0xFF);
    uint8_t gr_before[64];
    std::memcpy(gr_before, s.gr, 64);
    cirrus_blt_mmio_write(&s, 0x1C, 0x55);
    EXPECT_EQ(std::memcmp(gr_before, s.gr, 64), 0);
    EXPECT_TRUE(log.contains("MMIO write to reserved offset +$1C = $55"));
    // GR31 at $40 starts the engine.
    program({.rop = 0x0E, .width = 4, .dst = 0x500});
    cirrus_blt_mmio_write(&s, 0x40, 0x02);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(s.vram[0x500 + i], 0xFF);
}

}  // namespace
