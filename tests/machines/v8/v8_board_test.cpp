// The V8 family's own wiring, each model built through machine.boot with
// the tests' ROM but not run: the V8's and Sonora's RAM decoders, the LC's
// 24-bit switch, Sonora's island and video registers, and the built-in
// video's geometry at each depth, blanking and restore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/root.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/mdu/rbv.h"
#include "machines/runtime/machine_checkpoint.h"
#include "machines/v8/v8.h"
#include "support/test_support.h"
#include "support/v8_rom.h"

namespace {

// Boots one V8-family machine per case, then pokes its registers and checks the page map, the
// board fields and the display without executing guest code. The fixture's boot gives each test
// its board, and decode drops the ROM overlay before it programs the RAM decoder. Map checks
// compare host pointers rather than contents, so a repeated or misplaced bank shows up at once.
// Register writes go through the global memory calls and so reach whichever machine is current. A
// board pointer is good only until the next shutdown or restore, after which the tests look it up
// again.
constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kRbv = 0x50F26000;
constexpr uint32_t kRvMonP = kRbv + 0x10;
constexpr uint32_t kDecode = kRbv + 0x01;
constexpr uint32_t kSonoraVideo = 0x50F28000;

class V8Board : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    // Also runs after a test that has shut down its last machine itself, as the Sonora decoder
    // test does, so system_shutdown has to accept a second call in a row.
    void TearDown() override { system_shutdown(); }

    // Boot errors are reported with ADD_FAILURE because the fatal assertions return void and can't
    // be used in a function with a result. The test goes on after that, so callers need their own
    // ASSERT_NE before they touch the board.
    v8_board_t *boot(const char *model, uint32_t ram_kb, const char *monitor = nullptr)
    {
        std::string error = tqtest::boot_v8_test_rom(model, ram_kb, monitor, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return v8_board(system_config());
    }

    // The overlay gone as after the ROM's first fetch, then the decoder
    // programmed through the RBV's register 1.
    void decode(v8_board_t *b, uint8_t value)
    {
        rom_overlay_off(&b->overlay);
        memory_write_8(kDecode, value);
    }

    // The host byte an address maps to; NULL when the page is not RAM.
    static uint8_t *host_of(uint32_t address)
    {
        // The entry's host pointer stands for the start of the page, so the low address bits are
        // added back to reach the byte.
        const memory_page_t *p = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
        if (!p || !p->host)
            return nullptr;
        return p->host + (address & (MEMORY_PAGE_SIZE - 1));
    }
};

// One expected translation. The offset counts from the start of the SIMMs or of the soldered RAM,
// not from the start of the RAM buffer, and is ignored when the address should be unmapped.
struct MapCase {
    uint32_t address;
    int where;  // 0 unmapped, 1 SIMM RAM, 2 soldered RAM
    uint32_t offset;
};

// Looks each address up in the page table and compares the host pointer with the place expected.
// Two addresses listed with the same offset must therefore reach the very same byte, which is how
// mirrors are proved. The checks aren't fatal, so one run reports every wrong address.
void expect_map(const v8_board_t *b, std::initializer_list<MapCase> cases)
{
    for (const MapCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "$" << c.address);
        const memory_page_t *p = memory_page_entry(c.address >> MEMORY_PAGE_SHIFT);
        uint8_t *host = p && p->host ? p->host + (c.address & (MEMORY_PAGE_SIZE - 1)) : nullptr;
        if (c.where == 0) {
            EXPECT_EQ(host, nullptr);
        } else if (c.where == 1) {
            EXPECT_EQ(host, b->simm + c.offset);
        } else {
            // Goes through the board's helper instead of adding to a base, since the soldered RAM
            // can be split over two buffers.
            EXPECT_EQ(host, v8_soldered_host(b, c.offset));
        }
    }
}

TEST_F(V8Board, V8DecodeRegisterMapsSimmsAndSolderedRam)
{
    // LC, 10 MB, $C0: 8 MB of SIMMs, then the soldered RAM's last 2 MB.
    v8_board_t *b = boot("lc", 10240);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->simm_bytes, 8 * kMB);
    EXPECT_EQ(b->extra, nullptr);
    decode(b, 0xC0);
    // The soldered RAM is 2 MB here, so its last 2 MB are all of it and $800000 is offset 0. The
    // final longword, $9FFFFC, is $1FFFFC into it.
    expect_map(b, {{0, 1, 0}, {0x7FF000, 1, 0x7FF000}, {0x800000, 2, 0}, {0x9FFFFC, 2, 0x1FFFFC}});
    system_shutdown();

    // LC, 4 MB: $60 SIMMs at 0 and the soldered 2 MB once; $40 a 4 MB
    // soldered window, so the 2 MB appear twice.
    b = boot("lc", 4096);
    ASSERT_NE(b, nullptr);
    decode(b, 0x60);
    EXPECT_EQ(b->decode, 0x60);
    // SIMMs fill the first 2 MB and the soldered RAM the next, so $3FF000 - $200000 gives offset
    // $1FF000. The window at $800000 shows the same soldered bytes again.
    expect_map(b, {{0x000000, 1, 0},
                   {0x1FF000, 1, 0x1FF000},
                   {0x200000, 2, 0},
                   {0x3FF000, 2, 0x1FF000},
                   {0x400000, 0, 0},
                   {0x7FF000, 0, 0},
                   {0x800000, 2, 0}});
    decode(b, 0x40);
    // The window runs from $200000 to $5FFFFF and wraps every 2 MB: $5FF000 - $200000 = $3FF000,
    // which is $1FF000 past the repeat.
    expect_map(b, {{0x200000, 2, 0}, {0x400000, 2, 0}, {0x5FF000, 2, 0x1FF000}, {0x600000, 0, 0}});
}

TEST_F(V8Board, AfterResetOnlyTheSolderedRamIsMapped)
{
    v8_board_t *b = boot("lcii", 6144);
    ASSERT_NE(b, nullptr);
    // A value other than 0 goes in first, so that the 0 found after the reset must come from the
    // reset.
    decode(b, 0x80);
    v8_reset_devices(system_config());
    EXPECT_EQ(b->decode, 0);
    EXPECT_TRUE(b->overlay.active);
    rom_overlay_off(&b->overlay);
    // Decode 0: no SIMM bank, the 4 MB soldered window at 0, the top 2 MB.
    expect_map(b, {{0, 2, 0}, {0x3FF000, 2, 0x3FF000}, {0x400000, 0, 0}, {0x800000, 2, 0x200000}});
}

// 10 MB with 4 MB soldered: the first 2 MB of the soldered RAM live in a
// buffer of their own, saved in the part "v8".
TEST_F(V8Board, LcIiExtraSolderedRamIsMappedAndCheckpointed)
{
    v8_board_t *b = boot("lcii", 10240);
    ASSERT_NE(b, nullptr);
    // 8 MB of SIMMs and 4 MB soldered make 12 MB, 2 MB more than the configured 10 MB, hence the
    // separate buffer.
    ASSERT_NE(b->extra, nullptr);
    EXPECT_EQ(b->simm_bytes, 8 * kMB);
    decode(b, 0x00);
    expect_map(b, {{0, 2, 0}, {0x1FF000, 2, 0x1FF000}, {0x200000, 2, 0x200000}});
    EXPECT_EQ(host_of(0x100), b->extra + 0x100);
    memory_write_32(0x100, 0xC0FFEE42);
    // The upper half of the soldered RAM follows the 8 MB of SIMMs in the main buffer. Guest
    // address $200000 thus crosses from one buffer to the other.
    EXPECT_EQ(host_of(0x200000), memory_buffer_ptr(system_config()->memory, 8 * kMB));

    std::string path = dir.file("lcii.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    v8_board_t *r = v8_board(restored);
    EXPECT_FALSE(r->overlay.active);
    EXPECT_EQ(r->decode, 0x00);
    // Compared with the restored board's own buffer: the page map must have been rebuilt on the
    // new pointers, not carried over from the old machine.
    EXPECT_EQ(host_of(0x100), r->extra + 0x100);
    EXPECT_EQ(memory_read_32(0x100), 0xC0FFEE42u);
}

TEST_F(V8Board, LcSwitchesTo24BitAddressingWithRvDataBBit3)
{
    v8_board_t *b = boot("lc", 4096);
    ASSERT_NE(b, nullptr);
    rom_overlay_off(&b->overlay);
    const uint8_t *rom = memory_rom_ptr(system_config()->memory);
    // Assembles the big-endian longword the guest would read. The cast keeps a first byte of $80
    // or more from being shifted into the sign bit of an int.
    uint32_t rom4 = (uint32_t)rom[4] << 24 | rom[5] << 16 | rom[6] << 8 | rom[7];
    EXPECT_EQ(memory_read_32(0x40000004), rom4);
    EXPECT_EQ(memory_read_32(0x00A00004), rom4) << "the 24-bit ROM view";
    EXPECT_NE(memory_read_32(0x12A00004), rom4) << "32-bit: the high byte counts";
    // Only bit 3 may change, so the other bits are written back as they were read. With the high
    // byte dropped, $12A00004 becomes $00A00004, the ROM view read above.
    memory_write_8(kRbv, rbv_get_datab(b->rbv) & ~0x08);
    EXPECT_EQ(memory_read_32(0x12A00004), rom4) << "24-bit: the high byte is dropped";
    memory_write_8(kRbv, rbv_get_datab(b->rbv) | 0x08);
    EXPECT_NE(memory_read_32(0x12A00004), rom4);
}

TEST_F(V8Board, SonoraDecodesSixteenMegabyteBanks)
{
    struct Case {
        uint32_t ram_kb;
        uint8_t value;
        std::vector<MapCase> map;
    };
    // The soldered 4 MB come off each size first. With value 7 they repeat through the first 16
    // MB: $FFF000 modulo $400000 is $3FF000. For 12288 KB each SIMM half is 4 MB, so $1BFF000 is
    // $BFF000 into its bank and again lands at $3FF000. For 36864 KB each half is 16 MB and fills
    // its bank without repeating.
    const Case cases[] = {
        // 4 MB of SIMMs after 4 MB soldered.
        {8192,
         3,
         {{0, 2, 0},
          {0x3FF000, 2, 0x3FF000},
          {0x400000, 1, 0},
          {0x7FF000, 1, 0x3FF000},
          {0x800000, 0, 0}}},
        // 8 MB of SIMMs in two halves repeating through their 16 MB banks.
        {12288,
         7,
         {{0x400000, 2, 0},
          {0xFFF000, 2, 0x3FF000},
          {0x1000000, 1, 0},
          {0x1400000, 1, 0},
          {0x1BFF000, 1, 0x3FF000},
          {0x2000000, 1, 0x400000},
          {0x2400000, 1, 0x400000},
          {0x3000000, 0, 0}}},
        {36864,
         7,
         {{0x1000000, 1, 0},
          {0x1FFF000, 1, 0xFFF000},
          {0x2000000, 1, 0x1000000},
          {0x2FFF000, 1, 0x1FFF000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ram_kb);
        v8_board_t *b = boot("lciii", c.ram_kb);
        ASSERT_NE(b, nullptr);
        decode(b, c.value);
        // expect_map takes an initializer list, which a vector can't be turned into, so the cases
        // are passed one at a time.
        for (const MapCase &m : c.map)
            expect_map(b, {m});
        system_shutdown();
    }
}

TEST_F(V8Board, SonoraIslandSenseAndCpuId)
{
    v8_board_t *b = boot("lciii", 8192, "13in_rgb");
    ASSERT_NE(b, nullptr);
    // The Ethernet window of a board without one.
    memory_fault_pending = 0;
    // The read still returns a value; the bus error shows only in the pending flag and address.
    // The flag is cleared beforehand so that it can only come from this access.
    EXPECT_EQ(memory_read_8(0x50F0A000), 0xFF);
    EXPECT_TRUE(memory_fault_pending);
    EXPECT_EQ(memory_fault_addr, 0x50F0A000u);
    memory_fault_pending = 0;
    // Monitor sense: ((6 & 5) << 4) | 5.
    memory_write_8(kSonoraVideo + 2, 5);
    // 6 is the sense code of the 13" RGB monitor. 6 & 5 = 4 goes to the high nibble, and the 5
    // just written reads back in the low one.
    EXPECT_EQ(memory_read_8(kSonoraVideo + 2), 0x45);
    EXPECT_EQ(memory_read_8(kSonoraVideo + 3), 0xFF);
    // Its registers $04-$0F inside the VIA2 window, one byte each.
    memory_write_8(0x50F26004 + 5, 0x3C);
    // The array is indexed from register $04, so window offset 9 is element 5.
    EXPECT_EQ(b->sonora_regs[5], 0x3C);
    EXPECT_EQ(memory_read_8(0x50F26009), 0x3C);
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0xA55A0001u);
}

// The external port takes the 13" and 12" RGB monitors; a built-in screen
// takes no monitor choice at all.
TEST_F(V8Board, MonitorChoices)
{
    struct Case {
        const char *model;
        const char *monitor;
        const char *refusal;  // NULL: accepted
        uint8_t sense;
    };
    const Case cases[] = {
        {"lc", "13in_rgb", nullptr, 6},
        {"lc", "12in_rgb", nullptr, 2},
        {"lciii", nullptr, nullptr, 6},
        {"lc", "compact_9in", "unknown monitor id 'compact_9in'", 0},
        {"classicii", "compact_9in", "has no configurable built-in video port", 0},
        {"lc520", "13in_rgb", "has no configurable built-in video port", 0},
        {"colorclassicii", nullptr, nullptr, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + (c.monitor ? c.monitor : "(default)"));
        std::string error = tqtest::boot_v8_test_rom(c.model, 4096, c.monitor, dir.path());
        if (c.refusal) {
            // Matches part of the message only, so wording around it may change. A refused case
            // goes straight on to the next boot without a shutdown, and its sense value isn't
            // looked at.
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(v8_video_sense(&v8_board(system_config())->video), c.sense);
        system_shutdown();
    }
}

struct GeometryCase {
    const char *model;
    uint32_t ram_kb;
    const char *monitor;
    uint32_t depth_register;  // RvMonP or Sonora's depth register
    uint8_t depth;
    uint32_t width, height, stride, format;
};

// V8Board is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class V8Geometry : public V8Board, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(V8Geometry, DepthSetsFormatAndStride)
{
    const GeometryCase &c = GetParam();
    v8_board_t *b = boot(c.model, c.ram_kb, c.monitor);
    ASSERT_NE(b, nullptr);
    // The depth register's address tells the Sonora cases apart. Sonora needs the monitor's sense
    // code in its first register before it shows a picture, while the V8 cases write only the
    // depth.
    if (c.depth_register == kSonoraVideo + 1)
        memory_write_8(kSonoraVideo, v8_video_sense(&b->video));  // the monitor, video on
    memory_write_8(c.depth_register, c.depth);
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, c.width);
    EXPECT_EQ(d->height, c.height);
    EXPECT_EQ(d->stride, c.stride);
    EXPECT_EQ(d->format, c.format);
    // 640 x 480 at 16 bits needs more than Sonora's 512 KB: the blank
    // scratch buffer stands in.
    if ((uint64_t)c.stride * c.height <= b->video.setup.vram_bytes) {
        EXPECT_EQ(d->pixels, b->video.vram);
        EXPECT_EQ(v8_video_base(&b->video), b->video.setup.vram_base);
    } else {
        // 1280 x 480 is 614400 bytes against 524288 of VRAM. Width, stride and format still
        // describe the mode asked for; only the pixels come from elsewhere, and the base reads as
        // 0.
        EXPECT_EQ(d->pixels, b->video.scratch);
        EXPECT_EQ(v8_video_base(&b->video), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, V8Geometry,
    ::testing::Values(
        GeometryCase{"lc", 4096, "12in_rgb", kRvMonP, 0, 512, 384, 512, DISPLAY_1BPP},
        GeometryCase{"lc", 4096, "12in_rgb", kRvMonP, 3, 512, 384, 512, DISPLAY_8BPP_CLUT},
        GeometryCase{"lc", 4096, "13in_rgb", kRvMonP, 0, 640, 480, 512, DISPLAY_1BPP},
        GeometryCase{"lc", 4096, "13in_rgb", kRvMonP, 2, 640, 480, 512, DISPLAY_4BPP},
        GeometryCase{"lc", 4096, "13in_rgb", kRvMonP, 5, 640, 480, 512, DISPLAY_16BPP_555},
        GeometryCase{"lciii", 8192, "13in_rgb", kSonoraVideo + 1, 0, 640, 480, 80, DISPLAY_1BPP},
        GeometryCase{"lciii", 8192, "13in_rgb", kSonoraVideo + 1, 3, 640, 480, 640,
                     DISPLAY_8BPP_CLUT},
        GeometryCase{"lciii", 8192, "13in_rgb", kSonoraVideo + 1, 4, 640, 480, 1280,
                     DISPLAY_16BPP_555},
        GeometryCase{"lciii", 8192, "13in_rgb", kSonoraVideo + 1, 6, 640, 480, 1280,
                     DISPLAY_16BPP_555},
        GeometryCase{"lciii", 8192, "13in_rgb", kSonoraVideo + 1, 7, 640, 480, 1280,
                     DISPLAY_16BPP_555},
        GeometryCase{"lciii", 8192, "12in_rgb", kSonoraVideo + 1, 1, 512, 384, 128, DISPLAY_2BPP}),
    [](const auto &info) {
        // gtest wants unique names of letters, digits and underscores. The depth is part of the
        // name because the same model and monitor occur several times.
        return std::string(info.param.model) + "_" + info.param.monitor + "_depth" +
               std::to_string(info.param.depth);
    });

TEST_F(V8Board, BlankingShowsTheClearedScratchBuffer)
{
    struct Case {
        uint8_t monp;
        uint8_t fill;
    };
    v8_board_t *b = boot("lc", 4096);
    ASSERT_NE(b, nullptr);
    // Bit 6 blanks and the low three bits keep the depth. The fill follows the depth: $FF at 1 bit
    // a pixel, where set bits are black, and 0 at 8 bits.
    for (const Case &c : {Case{0x40, 0xFF}, Case{0x43, 0x00}}) {
        SCOPED_TRACE(c.monp);
        memory_write_8(kRvMonP, c.monp);
        const display_t *d = system_display();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->pixels, b->video.scratch);
        EXPECT_EQ(d->pixels[0], c.fill);
        // First and last byte together show that the fill covers the whole stride x height, not
        // just the visible start.
        EXPECT_EQ(d->pixels[(size_t)d->stride * d->height - 1], c.fill);
        // Drops the blanking bit but keeps the depth, $43 becoming 3, so the return to VRAM is due
        // to unblanking alone.
        memory_write_8(kRvMonP, c.monp & 7);
        EXPECT_EQ(system_display()->pixels, b->video.vram);
    }
}

TEST_F(V8Board, ClassicIiReadsItsScreenFromTheSolderedRam)
{
    v8_board_t *b = boot("classicii", 4096);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->video.vram, nullptr);
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 512u);
    EXPECT_EQ(d->height, 342u);
    EXPECT_EQ(d->stride, 64u);
    EXPECT_EQ(d->format, DISPLAY_1BPP);
    // 2 MB of SIMMs first in the buffer, the soldered 2 MB after them.
    EXPECT_EQ(d->pixels, memory_buffer_ptr(system_config()->memory, 0) + 2 * kMB + 0x1F9A80);
    EXPECT_EQ(d->pixels, v8_soldered_host(b, 0x1F9A80));
    EXPECT_EQ(v8_video_base(&b->video), 0x9F9A80u);
    // No VRAM window: nothing answers at $50F40000.
    const memory_page_t *p = memory_page_entry(0x50F40000 >> MEMORY_PAGE_SHIFT);
    EXPECT_TRUE(!p || !p->host);
    // The guest's writes at $9F9A80 are what the screen shows.
    rom_overlay_off(&b->overlay);
    // No decoder write is needed, as the window at $800000 is mapped even with decode 0. The
    // longword is stored big-endian, so its $80 is the screen's first byte.
    memory_write_32(0x9F9A80, 0x80000001);
    EXPECT_EQ(d->pixels[0], 0x80);
}

TEST_F(V8Board, RestorePointsTheDisplayAtTheRestoredVram)
{
    v8_board_t *b = boot("lciii", 8192);
    ASSERT_NE(b, nullptr);
    memory_write_8(kSonoraVideo, 6);
    memory_write_8(kSonoraVideo + 1, 3);
    memory_write_32(0x60B00000, 0x11223344);
    std::string path = dir.file("video.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    v8_board_t *r = v8_board(restored);
    // Taken from the restored board itself, because system_boot hasn't run on it yet: the restore
    // alone must leave the display pointing at the new VRAM.
    const display_t *d = &r->video.display;
    EXPECT_EQ(d->pixels, r->video.vram);
    EXPECT_EQ(d->stride, 640u);
    EXPECT_EQ(d->format, DISPLAY_8BPP_CLUT);
    EXPECT_EQ(r->video.monitor, 6);
    // Second byte of the big-endian longword written before the checkpoint, so the VRAM contents
    // came back as well as the pointer.
    EXPECT_EQ(d->pixels[1], 0x22);
    // Every dirty flag must be set, so that the whole restored picture counts as changed.
    for (uint8_t flag : d->dirty)
        EXPECT_EQ(flag, 1);
    system_boot(restored, true, nullptr);
}

}  // namespace
