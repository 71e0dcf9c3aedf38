// The Rage 128 2D engine driven through its registers as a driver does, every
// drawing compared pixel for pixel with a plain reference: ROP3 codes taken
// by their meaning (the minterms of brush, source and destination), brushes
// by their pattern tables, compares, write masks, directions, host data and
// lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/peripherals/pci/cards/rage128_reference.h"

namespace pci_test {
namespace {

// Anchors the reference to hand-written truth for 17 well-known codes before the tests below lean
// on it. A mistake shared by ref_rop and rage128_rop3 would pass a plain comparison of the two, so
// each is also held against the written-out expression.
TEST(Rage128Rop, NamedCodesMeanWhatTheirNamesSay)
{
    // Taken bit by bit, these three constants run through all eight combinations of brush, source
    // and destination within each byte. The result of a code is therefore the code itself repeated
    // in every byte: for 0xCA, p & s gives 0xC0 and ~p & d gives 0x0A, together 0xCA.
    const uint32_t p = 0xF0F0F0F0, s = 0xCCCCCCCC, d = 0xAAAAAAAA;
    struct Named {
        uint32_t code, value;
    };
    const Named named[] = {
        {0x00, 0},
        {0xFF, ~0u},
        {0xCC, s},
        {0x33, ~s},
        {0xF0, p},
        {0x0F, ~p},
        {0xAA, d},
        {0x55, ~d},
        {0x66, s ^ d},
        {0x5A, p ^ d},
        {0x88, s & d},
        {0xEE, s | d},
        {0xC0, p & s},
        {0xFC, p | s},
        {0x3C, p ^ s},
        {0x96, p ^ s ^ d},
        {0xCA, (p & s) | (~p & d)},
    };
    for (const Named &n : named) {
        EXPECT_EQ(ref_rop(n.code, p, s, d), n.value) << std::hex << n.code;
        EXPECT_EQ(rage128_rop3(n.code, p, s, d), n.value) << std::hex << n.code;
    }
    // Irregular operands make neighbouring bytes differ, so an implementation that mixed up byte
    // lanes would show here although the repeating constants above could not reveal it.
    for (uint32_t code = 0; code < 256; code++)
        EXPECT_EQ(rage128_rop3(code, 0x12345678, 0x9ABCDEF0, 0x0F1E2D3C),
                  ref_rop(code, 0x12345678, 0x9ABCDEF0, 0x0F1E2D3C))
            << std::hex << code;
}

TEST_F(Rage128Engine, EveryRopAtEveryDepthBlitsAsTheReference)
{
    for (uint32_t format : {2u, 4u, 5u, 6u}) {
        for (uint32_t rop = 0; rop < 256; rop++) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rop $" << std::hex << rop);
            // The seed is distinct for each pair, as the formats differ by less than 7. VRAM and
            // the model m start with the same bytes, and from then on the engine changes one and
            // ref_rect the other.
            std::vector<uint8_t> m = scribble(rop * 7 + format);
            Op o;
            o.format = format;
            o.rop = rop;
            o.brush = rop & 1;  // 8x8 mono, opaque or transparent
            for (int i = 0; i < 8; i++)
                o.pattern[i] = (uint8_t)(0x5A ^ (i * 0x13) ^ rop);
            o.brush_fg = 0x11223344 ^ rop;
            o.brush_bg = 0xA5C3E1F0;
            // The low four bits of the ROP code double as switches: bit 0 picks the brush, bit 1
            // the x direction, bit 2 the write mask and bit 3 the y direction. Running through 256
            // codes thus meets all 16 combinations without further loops.
            o.write_mask = rop & 4 ? 0xFFFFFFFF : 0xF0FF0FF0;
            o.xdir = rop & 2 ? 1 : -1;
            o.ydir = rop & 8 ? 1 : -1;
            // The start corner depends on the direction, so that the same area is covered either
            // way. Columns are 3 to 14 whether counted up from 3 or down from 14, and rows are 2
            // to 7; the source likewise stays at columns 5 to 16 and rows 1 to 6.
            o.x = o.xdir > 0 ? 3 : 14;
            o.y = o.ydir > 0 ? 2 : 7;
            o.sx = o.xdir > 0 ? 5 : 16;
            o.sy = o.ydir > 0 ? 1 : 6;
            o.w = 12;
            o.h = 6;
            o.left = 1;
            // The right scissor edge cuts through the span of columns 3 to 14, so clipping is
            // exercised in both x directions.
            o.right = 12;
            draw(o);
            ref_rect(o, m);
            // A result of -1 means that VRAM equals the model. This is an ASSERT so that one
            // broken code ends the test instead of flooding the log from 1024 combinations.
            ASSERT_EQ(differs(m), -1);
            // The destination y moves by the height in the y direction.
            EXPECT_EQ(s->regs[0x1420 / 4], (uint32_t)(o.y + o.h * o.ydir) & 0x3FFF);
        }
    }
}

TEST_F(Rage128Engine, BrushesMonoSourcesAndComparesMatchTheReference)
{
    struct Case {
        const char *what;
        std::function<void(Op &)> setup;
    };
    // Each setup changes only what its case is about. In cmp_cntl the source function sits in the
    // low bits, the destination function starts at bit 8, and the field at bit 24 chooses which
    // comparison applies.
    const Case cases[] = {
        {"8x8 mono brush, LSB first", [](Op &o) { o.brush = 0, o.lsb_first = true; }},
        {"8x1 transparent brush", [](Op &o) { o.brush = 3; }},
        {"1x8 brush", [](Op &o) { o.brush = 4; }},
        {"32x1 transparent brush", [](Op &o) { o.brush = 7; }},
        {"32x32 brush", [](Op &o) { o.brush = 8; }},
        {"8x8 colour brush", [](Op &o) { o.brush = 10; }},
        {"8x1 colour brush", [](Op &o) { o.brush = 11; }},
        {"1x8 colour brush", [](Op &o) { o.brush = 12; }},
        {"mono source, opaque", [](Op &o) { o.rop = 0xCC, o.src_type = 0; }},
        {"mono source type 2 acts as opaque", [](Op &o) { o.rop = 0x66, o.src_type = 2; }},
        {"mono source, transparent, LSB first",
         [](Op &o) { o.rop = 0xCC, o.src_type = 1, o.lsb_first = true; }},
        {"source compare: drop equal",
         [](Op &o) { o.rop = 0xCC, o.cmp_cntl = 1u << 24 | 5, o.cmp_src = 0x77; }},
        {"source compare: drop unequal (masked)",
         [](Op &o) {
             // With the mask 0xF0 a source byte of 0x77 compares as 0x70 and counts as equal, so
             // the 0x77 bytes planted below survive while unequal pixels are dropped.
             o.rop = 0xCC, o.cmp_cntl = 2u << 24 | 4, o.cmp_src = 0x70, o.cmp_mask = 0xF0;
         }},
        {"destination compare: drop equal",
         [](Op &o) { o.rop = 0xCC, o.cmp_cntl = 5u << 8, o.cmp_dst = 0x33; }},
        {"destination compare: drop unequal",
         [](Op &o) { o.rop = 0x5A, o.cmp_cntl = 4u << 8, o.cmp_dst = 0x33; }},
        {"destination compare off by bit 24",
         [](Op &o) { o.rop = 0xCC, o.cmp_cntl = 1u << 24 | 1u << 8; }},
        {"compare function 1 draws nothing", [](Op &o) { o.rop = 0xCC, o.cmp_cntl = 1u << 8; }},
    };
    for (const Case &c : cases) {
        for (uint32_t format : {2u, 3u, 6u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", format " << format);
            std::vector<uint8_t> m = scribble(format);
            // A few pixels equal to the compare colours.
            for (size_t i = 0x1000; i < 0x1400; i += 7)
                m[i] = s->vram[i] = 0x33;
            // Every planted byte goes into the model as well as VRAM, or the two would differ
            // before anything is drawn. The odd steps of 7 and 5 reach each byte position within a
            // 4-byte pixel.
            for (size_t i = 0x8000; i < 0x8400; i += 5)
                m[i] = s->vram[i] = 0x77;
            Op o;
            o.format = format;
            // The default code shows the brush alone, which suits the brush cases; cases about
            // sources or compares replace it in their setup.
            o.rop = 0xF0;
            // As 37 is odd, all 256 pattern bytes are distinct, and reading the wrong brush byte
            // gives a visibly wrong value.
            for (int i = 0; i < 256; i++)
                o.pattern[i] = (uint8_t)(i * 37 + 11);
            o.brush_fg = 0xC1C2C3C4;
            o.brush_bg = 0x0B0B0B0B;
            o.src_fg = 0xF1F2F3F4;
            o.src_bg = 0x07080910;
            o.x = 1;
            o.y = 3;
            o.sx = 2;
            o.sy = 1;
            // At 40 by 34 the rectangle exceeds 32 pixels both ways, so even the 32x32 brush has
            // to wrap in x and y.
            o.w = 40;
            o.h = 34;
            // Must come after the common values, since it overrides some of them, and before draw
            // and ref_rect, which both have to see the same Op.
            c.setup(o);
            draw(o);
            ref_rect(o, m);
            ASSERT_EQ(differs(m), -1);
        }
    }
}

TEST_F(Rage128Engine, DirectionsOverlapAndWriteMaskEdgeCases)
{
    // A fill with xdir -1 at x = 10, w = 4 covers columns 7 to 10; y moves
    // by h in the y direction.
    for (int ydir : {1, -1}) {
        // Clearing inside the loop keeps the pixels of the downward fill from being mistaken for
        // those of the upward one.
        std::memset(s->vram, 0, 0x4000);
        Op o;
        o.format = 2;
        o.dst_offset = 0;
        o.rop = 0xF0;
        o.brush_fg = 0x5A;
        o.xdir = -1;
        o.ydir = ydir;
        o.x = 10;
        o.y = 20;
        o.w = 4;
        o.h = 3;
        draw(o);
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(s->vram[20 * 64 + x], x >= 7 && x <= 10 ? 0x5A : 0) << x;
        // The third and last row is 22 going down and 18 going up. The y register then holds the
        // row after it, 23 or 17.
        EXPECT_EQ(s->vram[(20 + 2 * ydir) * 64 + 7], 0x5A);
        EXPECT_EQ(s->regs[0x1420 / 4], (uint32_t)(20 + 3 * ydir) & 0x3FFF);
        EXPECT_EQ(s->regs[0x141C / 4], 10u) << "destination x stays";
    }
    // Overlapping copy one pixel right on the same row: the first pixel
    // repeats along the row.
    for (int x = 0; x < 8; x++)
        s->vram[x] = (uint8_t)(0x10 + x);
    Op o;
    o.format = 2;
    o.dst_offset = o.src_offset = 0;
    o.rop = 0xCC;
    o.sx = 0;
    o.x = 1;
    o.w = 7;
    // Each pixel must read what the previous step wrote: column 1 takes 0x10 from column 0, column
    // 2 takes it from column 1, and so on. A copy that buffered the row first would leave 0x10,
    // 0x10, 0x11, 0x12 instead.
    draw(o);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(s->vram[x], 0x10) << x;
    // ROP $00 with write mask $0000FFFF at 4 bytes clears the low 16 bits.
    const uint8_t before[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(s->vram + 0x1000, before, 4);
    Op z;
    z.rop = 0x00;
    z.write_mask = 0x0000FFFF;
    draw(z);
    // The bytes load little-endian as 0x44332211. The mask lets the ROP reach only the low half,
    // so 0x2211 becomes 0 and 0x4433 stays.
    EXPECT_EQ(load(std::vector<uint8_t>(s->vram + 0x1000, s->vram + 0x1004), 0, 4), 0x44330000u);
    // ROP $AA leaves every pixel as it was.
    std::vector<uint8_t> m = scribble(99);
    Op keep;
    keep.rop = 0xAA;
    keep.w = 30;
    keep.h = 20;
    draw(keep);
    // There is no ref_rect call here, so m still holds the picture from before the draw.
    EXPECT_EQ(differs(m), -1);
}

TEST_F(Rage128Engine, ClippingStaysInsideTheScissorAndVram)
{
    // A rectangle at negative coordinates and through the scissor edges.
    std::vector<uint8_t> m = scribble(5);
    Op o;
    o.format = 4;
    o.rop = 0x5A;
    o.brush_fg = 0xBEEF;
    // The rectangle spans columns -3 to 26 and rows -2 to 9, so it crosses all four scissor edges
    // as well as the zero coordinates.
    o.x = -3;
    o.y = -2;
    o.w = 30;
    o.h = 12;
    o.left = 2;
    o.top = 1;
    o.right = 20;
    o.bottom = 7;
    draw(o);
    ref_rect(o, m);
    EXPECT_EQ(differs(m), -1);
    // A fill that runs off the end of VRAM writes only what fits.
    uint32_t end = s->vram_size;
    std::memset(s->vram + end - 64, 0, 64);
    Op tail;
    tail.format = 6;
    tail.dst_offset = end - 16 * 64;  // 16 rows of 64 bytes before the end
    tail.dst_pitch = 2;
    tail.rop = 0xF0;
    tail.brush_fg = 0xCAFEF00D;
    // Row 15 is the last one that fits; rows 16 to 18 of this 4-row fill would lie past the end of
    // VRAM. The check below reads the final pixel of row 15.
    tail.y = 15;
    tail.w = 16;
    tail.h = 4;
    draw(tail);
    EXPECT_EQ(load(std::vector<uint8_t>(s->vram + end - 4, s->vram + end), 0, 4), 0xCAFEF00Du);
    // A source past the end of VRAM gives no pixels.
    Op from;
    from.format = 6;
    from.dst_offset = 0;
    from.src_offset = end - 64;
    from.src_pitch = 2;
    // A row is 64 bytes here, so row 1 from end - 64 begins exactly at the end of VRAM and no
    // source pixel exists.
    from.sy = 1;
    from.w = 4;
    std::memset(s->vram, 0xEE, 16);
    draw(from);
    EXPECT_EQ(s->vram[0], 0xEE);
}

TEST_F(Rage128Engine, TriggerRegistersAndControlSideEffects)
{
    // Each trigger's split of its value, then the rectangle.
    struct Trigger {
        uint32_t reg, value;
        int32_t x, y, w, h;
    };
    // A field that the written value does not carry comes from the registers already set: x 1, y 9
    // and a 2 x 2 size. Thus 0x1588 gives x 4 and width 5 but keeps y 9 and height 2, while 0x15A0
    // gives y 4 and height 3. Note that 0x1598 has the width in the high half and 0x15B4 has it in
    // the low half.
    const Trigger triggers[] = {
        {0x1410, 2, 1, 9, 2, 2},
        {0x1588, 5u << 16 | 4, 4, 9, 5, 2},
        {0x159C, 3u << 16 | 6, 6, 9, 3, 2},
        {0x158C, 2u << 24 | 7u << 16, 1, 9, 7, 2},
        {0x1598, 6u << 16 | 2, 1, 9, 6, 2},
        {0x15A0, 3u << 16 | 4, 1, 4, 2, 3},
        {0x15B4, 2u << 16 | 3, 1, 9, 3, 2},
    };
    for (const Trigger &t : triggers) {
        SCOPED_TRACE(testing::Message() << std::hex << t.reg);
        std::vector<uint8_t> m = scribble(t.reg);
        Op o;
        o.format = 2;
        o.rop = 0xF0;
        o.brush_fg = 0x77;
        o.x = 1;
        o.y = 9;
        // Loads the registers without starting a rectangle, so that the write to t.reg is the one
        // that draws.
        program(o);
        s->regs[0x140C / 4] = s->regs[0x1410 / 4] = 2;  // a 2 x 2 default, set without drawing
        set(t.reg, t.value);
        o.x = t.x, o.y = t.y, o.w = t.w, o.h = t.h;
        ref_rect(o, m);
        EXPECT_EQ(differs(m), -1);
    }
    // Master control: defaults, datatype and mix, masks and the drawing
    // control bits.
    set(0x16E0, 0x123450);
    set(0x16E4, 0x20);
    set(0x16E8, 0x01230456);
    set(0x16C4, 0xA0000000);
    set(0x15C0, 0x0107);
    set(0x1660, 0x3F);
    set(0x16CC, 0);
    set(0x1A00, 0xC0);
    set(0x16C0, 0);
    set(0x146C, 0x43u << 24 | 0xC3u << 16 | 1u << 14 | 2u << 12 | 6u << 8 | 9u << 4 | 1u << 28 |
                    1u << 29 | 1u << 30);
    // The low four bits of the master control value are clear, so offsets, pitches and scissor are
    // taken from the default registers written above. The scissor default 0x01230456 splits into
    // 0x123 and 0x456.
    EXPECT_EQ(get(0x15AC), 0x123450u);
    EXPECT_EQ(get(0x1404), 0x123450u);
    EXPECT_EQ(get(0x1408), 0x20u);
    EXPECT_EQ(get(0x1644), 0x456u);
    EXPECT_EQ(get(0x164C), 0x123u);
    EXPECT_EQ(get(0x1654), 0x456u);
    EXPECT_EQ(get(0x1640), 0u);
    // Fields move on their way in: the brush type 9 goes from bit 4 to bit 8 and the destination
    // type 6 from bit 8 to bit 0. The 0xA0000000 written earlier has to survive.
    EXPECT_EQ(get(0x16C4), 0xA0000000u | 1u << 30 | 3u << 16 | 9u << 8 | 6u);
    EXPECT_EQ(get(0x16C8), 0xC3u << 16 | 3u << 8);
    EXPECT_EQ(get(0x15C0), 0u);
    // Of 0x3F only bits 0, 2 and 4 are cleared, which leaves 0x2A.
    EXPECT_EQ(get(0x1660), 0x2Au);
    EXPECT_EQ(get(0x16CC), 0xFFFFFFFFu);
    EXPECT_EQ(get(0x1A00) & 0xC0, 0u) << "bit 27 clear drops the 3D scale bits";
    EXPECT_EQ(get(0x16C0), 0x8003u);
    // Bit 3 set keeps the scissor.
    set(0x1640, 9);
    set(0x146C, 0xF);
    // With these low bits clear the same write would have reset the register to 0, as checked
    // above.
    EXPECT_EQ(get(0x1640), 9u);
    // DP_CNTL_XDIR_YDIR_YMAJOR and the combined registers.
    set(0x16D0, 0x80000004);
    // Bit 31 becomes bit 0 and bit 2 stays in place, giving 5. Bit 1 reads 0, though it was set
    // after the first master control write.
    EXPECT_EQ(get(0x16C0) & 7, 5u);
    set(0x1428, 0x3FF << 21 | 0x1FFFFF);
    // The combined registers hold the offset in units of 32 bytes below bit 21 and the pitch above
    // it: 0x1FFFFF * 32 is 0x3FFFFE0, and in the next write 3 * 32 is 0x60.
    EXPECT_EQ(get(0x15AC), 0x3FFFFE0u);
    EXPECT_EQ(get(0x15B0), 0x3FFu);
    set(0x1C80, 2u << 21 | 3);
    EXPECT_EQ(get(0x1404), 0x60u);
    set(0x1590, 0x00050007);
    EXPECT_EQ(get(0x1418), 7u);
    EXPECT_EQ(get(0x1414), 5u);
    set(0x16F4, 0x00300040);
    EXPECT_EQ(get(0x1654), 0x40u);
    EXPECT_EQ(get(0x165C), 0x30u);
    set(0x1D44, 0x00FF00FF);
    EXPECT_EQ(get(0x16CC), 0x00FF00FFu);
    // The 3D scale control and miscellaneous state mirror each other's bits.
    set(0x1CA0, 0xF8000CFF);
    set(0x1A00, 0x07FFF0C0);
    // Bits 12 to 26 keep their place between the two registers, while bits 6 and 7 of 0x1A00
    // appear as bits 8 and 9 here, so 0xC0 turns into 0x300.
    EXPECT_EQ(get(0x1CA0), 0x07FFF000u | 0x300u | 0xF8000CFFu);
    set(0x1CA0, 0x00001200);
    // The way back: bit 9 of 0x1200 lands on bit 7 as 0x80 and bit 12 stays, while the mask
    // removes all the old mirrored bits.
    EXPECT_EQ(get(0x1A00), (0x07FFF0C0u & 0xF8000F3Fu) | 0x80u | 0x1000u);
    // The fog table port wraps its index.
    uint32_t generation = s->fog_generation;
    set(0x1A14, 254);
    for (uint32_t v : {0x1A1u, 0x2B2u, 0x3C3u})
        set(0x1A18, v);
    // The index advances after each data write, running 254, 255, 0, and only the low byte of a
    // value is stored. Each of the three writes also raises fog_generation by one.
    EXPECT_EQ(s->table3d[254], 0xA1);
    EXPECT_EQ(s->table3d[255], 0xB2);
    EXPECT_EQ(s->table3d[0], 0xC3);
    EXPECT_EQ(s->fog_generation, generation + 3);
    // A destination format without a pixel size draws nothing and says so.
    tqtest::LogCapture log({"video"}, 1);
    std::vector<uint8_t> m = scribble(3);
    set(0x16C4, 0);
    set(0x1420, 4);
    set(0x143C, 4u << 16 | 4);
    EXPECT_EQ(differs(m), -1);
    // A drawn rectangle would have moved y on by its height, to 8.
    EXPECT_EQ(get(0x1420), 4u);
    EXPECT_TRUE(log.contains("Rage 128 2D: destination datatype 0 is not drawn")) << log.text();
}

TEST_F(Rage128Engine, HostDataFeedsColourAndMonoRectangles)
{
    // A 3 x 2 rectangle of 2-byte pixels takes 3 dwords, 4 when rows are
    // dword-aligned (the row end drops the dword's second pixel).
    for (uint32_t select : {3u, 4u}) {
        SCOPED_TRACE(select);
        std::vector<uint8_t> m = scribble(select);
        Op o;
        o.format = 4;
        o.select = select;
        o.x = 2;
        o.y = 1;
        o.w = 3;
        o.h = 2;
        draw(o);
        EXPECT_EQ(differs(m), -1) << "nothing is drawn before the data";
        const uint32_t dwords[] = {0x22221111, 0x44443333, 0x66665555, 0x88887777};
        uint32_t used = select == 3 ? 3 : 4;
        std::vector<uint32_t> pixels;
        for (uint32_t i = 0; i < used; i++) {
            EXPECT_TRUE(rage128_hostdata_pending(s));
            set(0x17C0 + 4 * (i % 8), dwords[i]);
            pixels.push_back(dwords[i] & 0xFFFF);
            // In the aligned mode dword 1 carries only the third pixel of row 0, so its high half,
            // 0x4444, is skipped and row 1 starts with 0x5555. The last high half, 0x8888, does
            // enter the list, but the loop over six pixels never reaches it.
            if (select == 3 || i != 1)
                pixels.push_back(dwords[i] >> 16);
        }
        // The operation must end by itself with the dword that completes the last row, with no
        // write to the closing port.
        EXPECT_FALSE(rage128_hostdata_pending(s));
        for (int k = 0; k < 6; k++)
            ref_pixel(o, m, 2 + k % 3, 1 + k / 3, pixels[k], true);
        EXPECT_EQ(differs(m), -1);
    }
    // Byte swap of 4-byte pixels, and HOST_DATA_LAST ending the operation
    // early.
    {
        tqtest::LogCapture log({"video"}, 2);
        std::vector<uint8_t> m = scribble(8);
        Op o;
        o.select = 3;
        o.w = 4;
        o.h = 2;
        program(o);
        set(0x16C4, 6 | 3u << 16 | 1u << 29);
        set(0x143C, xy(4, 2));
        set(0x17E0, 0x11223344);
        o.format = 6;
        ref_pixel(o, m, 0, 0, 0x44332211, true);
        EXPECT_EQ(differs(m), -1);
        EXPECT_FALSE(rage128_hostdata_pending(s));
        // One of the 4 x 2 pixels has arrived, so 3 columns remain in the current row and 2 rows
        // are unfinished, counting that one.
        EXPECT_TRUE(log.contains(
            "Rage 128 2D: HOST_DATA_LAST with 3 x 2 pixels still owed — the operation ends short"))
            << log.text();
        set(0x17C0, 0xABCDEF01);
        EXPECT_TRUE(log.contains(
            "Rage 128 2D: HOST_DATA $ABCDEF01 with no host-data operation pending — dropped"));
        EXPECT_EQ(differs(m), -1);
    }
    // Mono host data, transparent, row-aligned: each 10-pixel row takes the
    // first 10 bits and drops the rest of its second byte.
    for (bool lsb : {false, true}) {
        std::vector<uint8_t> m = scribble(lsb);
        Op o;
        o.format = 2;
        o.src_type = 1;
        o.select = 4;
        o.lsb_first = lsb;
        o.src_fg = 0xE7;
        o.x = 5;
        o.y = 3;
        o.w = 10;
        o.h = 3;
        draw(o);
        const uint32_t data[] = {0x5A3CC3A5, 0x0000F00F};
        set(0x17C0, data[0]);
        set(0x17E0, data[1]);
        EXPECT_FALSE(rage128_hostdata_pending(s));
        // The two dwords in little-endian byte order, two bytes for each row. Three rows use six
        // bytes, and the last two are padding.
        const uint8_t bytes[8] = {0xA5, 0xC3, 0x3C, 0x5A, 0x0F, 0xF0, 0, 0};
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 10; col++) {
                uint8_t b = bytes[2 * row + col / 8];
                uint32_t k = (uint32_t)col % 8;
                // Row 2 begins with 0x0F: LSB first its column 0 is set and drawn, MSB first it is
                // clear. A clear bit leaves the destination alone because the source is
                // transparent.
                if (b >> (lsb ? k : 7 - k) & 1)
                    ref_pixel(o, m, 5 + col, 3 + row, 0xE7, true);
            }
        EXPECT_EQ(differs(m), -1) << "lsb " << lsb;
    }
}

TEST_F(Rage128Engine, LinesFollowTheBresenhamRule)
{
    struct Case {
        int32_t x0, y0, dx, dy;
        bool last, threshold;
    };
    // Covers lines that are mainly horizontal and mainly vertical, an exact diagonal and both axis
    // directions, with the last-pixel and threshold bits varied among them.
    const Case cases[] = {
        {3, 4, 20, 7, false, false},   {30, 4, -20, 7, true, false}, {3, 40, 6, -25, false, true},
        {40, 40, -9, -9, true, false}, {5, 5, 0, 12, true, false},   {6, 6, 15, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        std::vector<uint8_t> m = scribble((uint32_t)(c.dx * 100 + c.dy));
        Op o;
        o.format = 4;
        o.rop = 0x66;
        o.src_fg = 0x1234 + c.dx;
        o.xdir = c.dx >= 0 ? 1 : -1;
        o.ydir = c.dy >= 0 ? 1 : -1;
        program(o);
        int32_t adx = std::abs(c.dx), ady = std::abs(c.dy);
        int32_t major = std::max(adx, ady), minor = std::min(adx, ady);
        // A tie counts as x-major, which is what the -9, -9 case takes.
        bool y_major = ady > adx;
        set(0x16C0, (o.xdir > 0 ? 1u : 0) | (o.ydir > 0 ? 2u : 0) | (y_major ? 4u : 0) |
                        (c.last ? 0x20u : 0) | (c.threshold ? 0x100u : 0));
        set(0x1438, xy(c.x0, c.y0));
        set(0x1628, (uint32_t)(2 * minor - major) & 0xFFFFF);
        set(0x162C, (uint32_t)(2 * minor));
        set(0x1630, (uint32_t)(2 * (minor - major)) & 0xFFFFF);
        // Sampled before the length register is written, because that write draws the line; the
        // whole line must count as a single blit.
        uint64_t blits = s->blits;
        set(0x1634, (uint32_t)major);
        int32_t ex, ey, eerr;
        // For 20, 7 the error starts at -6, and the two steps are 14 and -26. The registers hold
        // the negative values cut to 20 bits, -6 being 0xFFFFA, while the reference gets them
        // signed.
        ref_line(o, m, c.x0, c.y0, 2 * minor - major, 2 * minor, 2 * (minor - major), y_major,
                 c.threshold, (uint32_t)major + c.last, &ex, &ey, &eerr);
        EXPECT_EQ(differs(m), -1);
        EXPECT_EQ(s->blits, blits + 1);
        // The end position and the running error are written back, so these checks catch a wrong
        // final step even where the pixels agree.
        EXPECT_EQ(get(0x141C), (uint32_t)ex & 0x3FFF);
        EXPECT_EQ(get(0x1420), (uint32_t)ey & 0x3FFF);
        EXPECT_EQ(get(0x1628), (uint32_t)eerr & 0xFFFFF);
    }
    // n = 4 plots 4 pixels, 5 with the last-pixel bit.
    for (bool last : {false, true}) {
        std::memset(s->vram, 0, 0x2000);
        Op o;
        o.format = 2;
        o.dst_offset = 0;
        o.rop = 0xCC;
        o.src_fg = 0x99;
        program(o);
        set(0x16C0, 3 | (last ? 0x20u : 0));
        set(0x1628, 0);
        set(0x1438, xy(0, 0));
        set(0x1634, 4);
        // Only the number of pixels matters here, so they are counted over the whole cleared area
        // whatever path the line takes.
        int drawn = 0;
        for (int i = 0; i < 0x2000; i++)
            drawn += s->vram[i] == 0x99;
        EXPECT_EQ(drawn, last ? 5 : 4);
    }
}

}  // namespace
}  // namespace pci_test
