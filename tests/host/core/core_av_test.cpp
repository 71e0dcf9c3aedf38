// The frame conversion, the video and audio operations and the key table of
// a core, on the compact Macintosh's display record with its fields pointed
// at pixels of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/peripherals/video/display.h"
#include "host/core/core_av.h"
#include "host/host_refresh.h"
#include "host_core_fixture.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

using hostcoretest::BootedCore;
using hostcoretest::Instance;

// Swaps the screen's record for one the test fills, and puts it back.
struct DisplaySwap {
    display_t *d;
    display_t saved;
    // Takes the whole record by value, so construct it before changing a field; the destructor
    // then puts back the core's own pointers, even when an ASSERT leaves the test early.
    explicit DisplaySwap(display_t *display) : d(display), saved(*display) {}
    ~DisplaySwap() { *d = saved; }
};

TEST(CoreAv, WithoutMachineTheFrameIsOpaqueBlackFourByThree)
{
    system_shutdown();
    Instance i;
    core_video_frame_t f;
    EXPECT_EQ(core_video(&i.inst, &f), -1) << "no frame before the first refresh";
    core_frame_refresh(&i.inst);
    ASSERT_EQ(core_video(&i.inst, &f), 0);
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 480u);
    EXPECT_DOUBLE_EQ(f.aspect, 4.0 / 3.0);
    EXPECT_EQ(f.serial, 1u);
    EXPECT_EQ(f.width2, 640u);
    // A step of 4099 tests 75 of the 307200 pixels and moves 6 rows and 259 columns on each time,
    // so the samples do not share one column.
    for (size_t p = 0; p < 640 * 480; p += 4099)
        EXPECT_EQ(std::memcmp(f.pixels + 4 * p, "\0\0\0\xff", 4), 0);
    EXPECT_EQ(core_video(&i.inst, nullptr), -1);
    EXPECT_EQ(core_video(nullptr, &f), -1);
}

TEST_F(BootedCore, ConversionFormatsTablesAspectAndSerial)
{
    ASSERT_TRUE(boot("plus", 1024));
    display_t *d = system_screen_display();
    ASSERT_NE(d, nullptr);
    DisplaySwap swap(d);
    // Four pixels of the widest format, 32 bits, fill the 16-byte stride, so one buffer and one
    // stride serve all the formats below.
    std::vector<uint8_t> pixels(64, 0);
    uint8_t clut[16 * 4];
    // Entry k is (16k, k, 200), so a converted pixel tells which entry it came from.
    for (int k = 0; k < 16; k++) {
        clut[4 * k] = (uint8_t)(k * 16);
        clut[4 * k + 1] = (uint8_t)k;
        clut[4 * k + 2] = 200;
        clut[4 * k + 3] = 255;
    }
    d->pixels = pixels.data();
    d->width = 4;
    d->height = 2;
    d->stride = 16;
    d->par_w = d->par_h = 0;
    d->gamma = d->transfer = nullptr;
    d->clut = clut;
    d->clut_len = 16;
    Instance i;
    // Looks up the frame pointer and width at each call, so it reads what the latest refresh left;
    // call it only after a refresh.
    auto px = [&](int x, int y) {
        const uint8_t *p = i.inst.frame + 4 * (y * i.inst.frame_width + x);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Each row gives the bytes of the first two pixels, leftmost in the high bits and high byte
    // first. 0x1F at 4 bits is entry 1, then entry 15; 0x8000 in 555 sets only the unused bit and
    // is black; XRGB drops its first byte, 0x12. The 1-bit case gives black and white although a
    // colour table is set.
    struct Case {
        uint32_t format;
        std::vector<uint8_t> row;
        std::vector<int> first, second;
    } cases[] = {
        {DISPLAY_1BPP, {0x80}, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {DISPLAY_4BPP, {0x1F}, {16, 1, 200, 255}, {240, 15, 200, 255}},
        {DISPLAY_16BPP_555, {0x7F, 0xFF, 0x80, 0x00}, {255, 255, 255, 255}, {0, 0, 0, 255}},
        {DISPLAY_16BPP_565, {0x07, 0xE0, 0xF8, 0x00}, {0, 255, 0, 255}, {255, 0, 0, 255}},
        {DISPLAY_32BPP_XRGB,
         {0x12, 0x34, 0x56, 0x78, 0, 1, 2, 3},
         {0x34, 0x56, 0x78, 255},
         {1, 2, 3, 255}},
    };
    for (const Case &c : cases) {
        // The rows differ in length, so a longer one would otherwise leave bytes behind.
        std::fill(pixels.begin(), pixels.end(), 0);
        std::copy(c.row.begin(), c.row.end(), pixels.begin());
        d->format = c.format;
        core_frame_refresh(&i.inst);
        EXPECT_EQ(px(0, 0), c.first) << "format " << c.format;
        EXPECT_EQ(px(1, 0), c.second) << "format " << c.format;
    }

    // An 8-bit value past a two-entry table wraps onto it.
    d->format = DISPLAY_8BPP_CLUT;
    d->clut_len = 2;
    // 5 wraps to entry 1 of the two, which is (16, 1, 200).
    pixels[0] = 5;
    core_frame_refresh(&i.inst);
    EXPECT_EQ(px(0, 0), (std::vector<int>{16, 1, 200, 255}));

    // The transfer table applies to every pixel, then the gamma table.
    uint8_t transfer[768], gamma[768];
    // The transfer table inverts and the gamma table halves, so the order shows: 16 becomes 239
    // and then 119, while gamma first would give 8 and then 247.
    for (int k = 0; k < 768; k++) {
        transfer[k] = (uint8_t)(255 - k % 256);
        gamma[k] = (uint8_t)(k % 256 / 2);
    }
    d->transfer = transfer;
    d->gamma = gamma;
    core_frame_refresh(&i.inst);
    EXPECT_EQ(px(0, 0), (std::vector<int>{(255 - 16) / 2, (255 - 1) / 2, (255 - 200) / 2, 255}));
    d->transfer = d->gamma = nullptr;

    // Pixel aspect and the serial: it moves only when something changed.
    d->par_w = 3;
    d->par_h = 2;
    // A dirty mark or a forced refresh left from before would move the serial by itself, so both
    // are used up before it is read.
    std::memset(d->dirty, 0, 4);
    (void)host_take_force_refresh();
    uint64_t serial = i.inst.frame_serial;
    core_frame_refresh(&i.inst);
    core_frame_refresh(&i.inst);
    EXPECT_EQ(i.inst.frame_serial, serial);
    // The new pixel aspect reached the frame although the serial stood still: 4 by 2 pixels, each
    // 3:2, make 3.0.
    EXPECT_DOUBLE_EQ(i.inst.frame_aspect, 3.0 * 4 / (2.0 * 2));
    d->dirty[2] = 1;
    core_frame_refresh(&i.inst);
    EXPECT_EQ(i.inst.frame_serial, serial + 1);
    EXPECT_EQ(d->dirty[2], 0);
    host_force_refresh();
    core_frame_refresh(&i.inst);
    EXPECT_EQ(i.inst.frame_serial, serial + 2);

    struct Aspect {
        const char *mode;
        double want;
    } aspects[] = {{"4:3", 4.0 / 3.0}, {"1:1", 2.0}, {"stretch", 0.0}, {"auto", 3.0}};
    // No refresh runs between the modes: core_video works out the aspect from the options at each
    // call. 1:1 ignores the pixel aspect (4 / 2), stretch answers 0, and auto keeps the 3.0 from
    // above.
    for (const Aspect &a : aspects) {
        i.inst.options = {{"aspect_mode", a.mode}};
        core_video_frame_t f;
        ASSERT_EQ(core_video(&i.inst, &f), 0);
        EXPECT_DOUBLE_EQ(f.aspect, a.want) << a.mode;
    }
}

// A boot, new or from a checkpoint, is a new picture: the host's next
// frame counts as changed even when the new machine's display marked no
// change of its own (booted paused, no frame has run to mark one), so the
// host never goes on showing the previous machine's picture.
TEST_F(BootedCore, TheFirstFrameAfterABootIsAChange)
{
    Instance i;
    ASSERT_TRUE(boot_empty(&i));
    std::string state = dir.file("state.tqcp");
    // Saved before the loop, since the first case replaces the machine that the second case
    // restores.
    ASSERT_EQ(system_checkpoint(state.c_str(), 1), 0);
    struct Case {
        const char *what;
        std::function<bool()> boot;
    } const cases[] = {
        {"a new boot", [&] { return boot_instance(&i.inst); }},
        {"a restored checkpoint",
         [&] {
             config_t *m = system_restore(state.c_str());
             if (m)
                 system_boot(m, true, nullptr);
             return m != nullptr;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first refresh takes in any change still pending; the second shows that the picture
        // has settled, so a later step of the serial can only come from the boot.
        core_frame_refresh(&i.inst);
        uint64_t shown = i.inst.frame_serial;
        core_frame_refresh(&i.inst);
        ASSERT_EQ(i.inst.frame_serial, shown) << "nothing changed yet";
        ASSERT_TRUE(c.boot());
        display_t *d = system_screen_display();
        ASSERT_NE(d, nullptr);
        // Without its own dirty marks the new machine gives no sign of change, which leaves the
        // boot as the one reason for the serial to move.
        std::memset(d->dirty, 0, sizeof d->dirty);
        core_frame_refresh(&i.inst);
        EXPECT_EQ(i.inst.frame_serial, shown + 1);
        core_frame_refresh(&i.inst);
        EXPECT_EQ(i.inst.frame_serial, shown + 1) << "once";
    }
}

TEST(CoreAv, HidUsagesBecomeMacintoshKeys)
{
    // Usage 4, the letter A, is key 0, so a usage without a key has to answer -1 and not 0. Left
    // and right Command, 227 and 231, share key 55. Usages 3 and 232 lie just outside the mapped
    // range.
    struct Case {
        int usage, key;
    } cases[] = {{4, 0},    {29, 6},   {30, 18},  {39, 29},  {40, 36},  {50, -1},
                 {57, 57},  {58, 122}, {69, 111}, {70, -1},  {73, 114}, {82, 62},
                 {88, 76},  {99, 65},  {100, 10}, {101, -1}, {223, -1}, {224, 54},
                 {227, 55}, {231, 55}, {3, -1},   {232, -1}, {-1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(hid_to_mac_key(c.usage), c.key) << c.usage;
}

TEST(CoreAv, AbsolutePointerScalesOntoTheFrame)
{
    // The answer stays within 0 to size - 1: values past either end are held at the edge, NAN
    // gives 0, and a size of 1 leaves only 0.
    struct Case {
        float v;
        int32_t size;
        int want;
    } cases[] = {{1.0f, 640, 639}, {1.0f, 480, 479}, {-0.5f, 640, 0}, {2.0f, 480, 479},
                 {0.5f, 640, 320}, {0.5f, 2, 1},     {1.0f, 1, 1},    {NAN, 640, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(core_pointer_scale(c.v, c.size), c.want) << c.v << " " << c.size;
}

TEST(CoreAv, AudioFormatAndSilenceWhenNotRunning)
{
    Instance i;
    core_audio_format_t f;
    i.inst.sample_rate = 48000;
    ASSERT_EQ(core_audio_format(&i.inst, &f), 0);
    // 48000 / 798 is about 60.15 video frames a second, the compact Macintosh's rate; at an even
    // 60 it would be 800.
    EXPECT_EQ(f.frames_per_video, 798u);
    EXPECT_EQ(core_audio_format(&i.inst, nullptr), -1);
    // Filled with 77 so that silence has to be written. The count is in stereo frames: 32 of them
    // cover all 64 samples, and the full count is answered though nothing runs.
    std::vector<int16_t> pcm(64, 77);
    EXPECT_EQ(core_audio_pull(&i.inst, pcm.data(), 32), 32);
    EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), 64);
    EXPECT_EQ(core_audio_pull(&i.inst, pcm.data(), 0), 0);
    EXPECT_EQ(core_audio_pull(&i.inst, nullptr, 8), 0);
}

}  // namespace
