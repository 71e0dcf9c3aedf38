// The `screen` object over the running machine's display, and the `video`
// and `framebuffer` objects over a device's descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/machine/test_board.h"
#include "core/object/object.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"
#include "core/scheduler/pacing.h"
#include "core/shell/objtree.h"
#include "support/console_capture.h"
#include "support/test_support.h"

namespace {

// The test machine's built-in screen: 16 x 4 at 1bpp, with a prepare hook
// that counts its calls.
display_t g_display;
// Backs g_display.pixels. Assigning new contents may move the storage, so the pointer in the
// record has to be taken again afterwards.
std::vector<uint8_t> g_pixels;
// A global because the hook is a plain function pointer and cannot capture the fixture.
int g_prepared;
display_t *test_display(config_t *)
{
    return &g_display;
}

// Copies the test board's operations and replaces the one that supplies the built-in display,
// leaving the rest of the board as it is.
const board_ops_t kOpsWithScreen = [] {
    board_ops_t ops = machine_test::test_board_ops;
    ops.builtin_display = test_display;
    return ops;
}();

// Frees the value at the end of the scope, so strings read from v stay valid until then. Keep it
// as a local and do not copy it: the copy would free the same value again.
struct Owned {
    value_t v;
    ~Owned() { value_free(&v); }
};

// Takes over the arguments and frees them once the call has returned, so callers pass fresh values
// and do not free them. The result belongs to the caller, usually through Owned.
value_t call(const std::string &path, std::vector<value_t> args = {})
{
    value_t result = obj_call(obj_resolve_path(emu(), path.c_str()), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return result;
}

// Resolves the path anew on each read, so the answer reflects the tree as it is now. The caller
// owns the value.
value_t get(const std::string &path)
{
    return obj_ref_get(obj_resolve_path(emu(), path.c_str()));
}

// Reads err just for error values; other kinds give a fixed text, which lets the helper be used in
// failure messages for any result.
std::string error_of(const value_t &v)
{
    return v.kind == VK_ERROR ? v.err : "(not an error)";
}

// Clears the captured text first, so the result holds what fn printed and nothing from earlier
// steps.
template <typename Fn>
std::string console(Fn fn)
{
    tqtest::console_clear();
    fn();
    return tqtest::console_text();
}

std::vector<value_t> ints(std::initializer_list<int64_t> list)
{
    std::vector<value_t> v;
    for (int64_t x : list)
        v.push_back(val_int(x));
    return v;
}

// Puts the reference path in front of the rectangle coordinates, the argument order of match and
// matches. Ownership of the new string passes on with the vector.
std::vector<value_t> with(const std::string &first, std::vector<value_t> rest)
{
    rest.insert(rest.begin(), val_str(first.c_str()));
    return rest;
}

// Each test begins with an object tree but no machine, so the answers before boot can be checked
// too; a test calls boot when it needs the screen.
class ScreenObject : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    machine_model_t model = machine_test::test_model("screenbox", 256, &kOpsWithScreen);

    void SetUp() override
    {
        // Paths resolve through this tree, so it has to exist before the first get or call.
        ASSERT_EQ(objtree_startup(), 0);
        g_pixels.assign(2 * 4, 0);
        // Sets the top-left pixel, so the picture is not uniform.
        g_pixels[0] = 0x80;
        // Tests change format, par_h and pixels on this global; clearing the whole record keeps
        // those changes out of the next test.
        g_display = {};
        g_display.width = 16;
        g_display.height = 4;
        g_display.stride = 2;
        g_display.format = DISPLAY_1BPP;
        g_display.pixels = g_pixels.data();
        g_display.prepare = [](void *) { g_prepared++; };
        g_prepared = 0;
    }
    void TearDown() override { system_shutdown(); }
    // Creates and boots the machine from the fixture's model, whose operations return g_display.
    // Later changes to that record show up in the objects without another boot.
    void boot()
    {
        machine_config_t c = machine_test::test_config(256);
        config_t *m = system_create(&model, &c, nullptr);
        ASSERT_NE(m, nullptr);
        system_boot(m, false, &PACING_DEFAULTS);
    }
};

TEST_F(ScreenObject, AttributesShowTheDisplayWithoutPreparingIt)
{
    struct Attr {
        const char *name;
        // The expected value without a machine and the one after boot.
        int64_t none, shown;
    };
    const Attr attrs[] = {
        {"width", 0, 16}, {"height", 0, 4}, {"depth", 0, 1}, {"par_w", 1, 1}, {"par_h", 1, 3}};
    for (const Attr &a : attrs) {
        Owned v{get(std::string("machine.screen.") + a.name)};
        ASSERT_EQ(v.v.kind, (uint32_t)VK_INT) << a.name;
        EXPECT_EQ(v.v.i, a.none) << a.name;
    }
    Owned format{get("machine.screen.format")};
    EXPECT_STREQ(format.v.s, "");

    boot();
    // par_w stays 0 in the record and is still expected to read as 1, while a set par_h reads as
    // it stands.
    g_display.par_h = 3;
    for (const Attr &a : attrs) {
        Owned v{get(std::string("machine.screen.") + a.name)};
        EXPECT_EQ(v.v.i, a.shown) << a.name;
    }
    Owned stride{get("machine.screen.stride")};
    EXPECT_EQ(stride.v.u, 2u);
    Owned shown{get("machine.screen.format")};
    EXPECT_STREQ(shown.v.s, "1bpp");
    // A format number without a name reads as a question mark and not as an error.
    g_display.format = 9;
    Owned odd{get("machine.screen.format")};
    EXPECT_STREQ(odd.v.s, "?");
    // None of the reads above may run the prepare hook.
    EXPECT_EQ(g_prepared, 0);
    // No bus publishes a framebuffer node yet.
    EXPECT_EQ(obj_resolve_path(emu(), "machine.screen.source.width").node, nullptr);
}

TEST_F(ScreenObject, SaveChecksItsPathAndWritesThePreparedScreen)
{
    // The path is a good one, so the error can only come from the absent screen.
    Owned none{call("machine.screen.save", {val_str(dir.file("a.png").c_str())})};
    EXPECT_EQ(error_of(none.v), "screen.save: framebuffer not available");
    boot();
    Owned empty{call("machine.screen.save", {val_str("")})};
    EXPECT_EQ(error_of(empty.v), "screen.save: empty path");
    Owned jpg{call("machine.screen.save", {val_str("shot.jpg")})};
    EXPECT_EQ(error_of(jpg.v), "screen.save: path must end in .png (got 'shot.jpg')");

    // The extension is accepted in capitals, while the .jpg path above is refused.
    std::string upper = dir.file("SHOT.PNG");
    std::string said;
    said = console([&] {
        Owned ok{call("machine.screen.save", {val_str(upper.c_str())})};
        EXPECT_EQ(ok.v.kind, (uint32_t)VK_NONE) << error_of(ok.v);
    });
    EXPECT_EQ(said, "Screenshot saved to '" + upper + "' (16x4).\n");
    // One call for the one save that went through: the empty and the .jpg path were turned down
    // without preparing the screen.
    EXPECT_EQ(g_prepared, 1);
    struct stat st;
    EXPECT_EQ(stat(upper.c_str(), &st), 0);

    // Refused before the picture is made, in the door's words.
    std::string bad = dir.file("no/such/dir/x.png");
    said = console([&] {
        Owned failed{call("machine.screen.save", {val_str(bad.c_str())})};
        EXPECT_EQ(error_of(failed.v),
                  "screen.save: cannot write '" + bad + "': " + std::strerror(ENOENT));
    });
    // A refused path is reported through the error value alone; the console stays empty.
    EXPECT_EQ(said, "");
}

TEST_F(ScreenObject, MatchComparesWithExcludedRectangles)
{
    boot();
    std::string ref = dir.file("ref.png");
    console([&] { Owned s{call("machine.screen.save", {val_str(ref.c_str())})}; });

    std::string said = console([&] {
        Owned ok{call("machine.screen.match", {val_str(ref.c_str())})};
        EXPECT_EQ(ok.v.kind, (uint32_t)VK_BOOL);
        EXPECT_EQ(ok.v.b, 1);
    });
    EXPECT_EQ(said, "MATCH OK: Screen matches '" + ref + "'.\n");

    g_pixels[3] = 0x01;  // row 1, column 15
    said = console([&] {
        Owned differs{call("machine.screen.match", {val_str(ref.c_str())})};
        EXPECT_EQ(error_of(differs.v), "screen.match: screen does not match '" + ref + "'");
        // Rectangles are top, left, bottom, right, with bottom and right exclusive. The first
        // covers row 0 and does not help; the second covers row 1, columns 12 to 15, and so hides
        // the changed pixel.
        Owned excluded{call("machine.screen.match", with(ref, ints({0, 0, 1, 16, 1, 12, 2, 16})))};
        EXPECT_EQ(excluded.v.kind, (uint32_t)VK_BOOL) << error_of(excluded.v);
    });
    EXPECT_EQ(said, "MATCH FAILED: Screen does not match '" + ref + "'.\n" +
                        "MATCH OK: Screen matches '" + ref + "'.\n");

    said = console([&] {
        // Where match turns a difference into an error and prints a line, matches returns false
        // and prints nothing.
        Owned quiet{call("machine.screen.matches", {val_str(ref.c_str())})};
        ASSERT_EQ(quiet.v.kind, (uint32_t)VK_BOOL);
        EXPECT_EQ(quiet.v.b, 0);
        // The smallest rectangle that hides the change: row 1, column 15 alone.
        Owned quiet_ok{call("machine.screen.matches", with(ref, ints({1, 15, 2, 16})))};
        EXPECT_EQ(quiet_ok.v.b, 1);
    });
    EXPECT_EQ(said, "");

    std::string missing = dir.file("missing.png");
    said = console([&] {
        Owned m{call("machine.screen.match", {val_str(missing.c_str())})};
        EXPECT_EQ(error_of(m.v), "screen.match: cannot load reference '" + missing + "'");
        // A reference that cannot be loaded is an error even for matches, so false always means
        // that a comparison took place.
        Owned q{call("machine.screen.matches", {val_str(missing.c_str())})};
        EXPECT_EQ(error_of(q.v), "screen.matches: cannot load reference '" + missing + "'");
    });
    EXPECT_NE(said.find("MATCH FAILED: Error loading reference image '" + missing + "'.\n"),
              std::string::npos)
        << said;
}

TEST_F(ScreenObject, MatchArgumentsAreCheckedFirst)
{
    boot();
    // This file is never written. Getting an argument error and not a load error proves that the
    // arguments are checked before the reference is opened.
    std::string ref = dir.file("ref.png");
    struct Case {
        std::vector<int64_t> coords;
        std::string error;
    };
    // Five coordinates and three both end here, since the count must be a multiple of four.
    const std::string count_error =
        ": expected (reference) or (reference, top, left, bottom, right) with up to 3 rectangles";
    // The screen is 16 wide and 4 high. The bad rectangles are, in turn, one without height, a
    // bottom of 5, a top of -1, one without width and a right edge of 17. The number in the
    // message counts from 1 and names the rectangle at fault, not the number given.
    const Case cases[] = {
        {{0, 0, 1, 1, 5}, count_error},
        {{0, 0, 1}, count_error},
        {{0, 0, 0, 1}, ": invalid exclude region 1 for (0,0)-(16,4)"},
        {{0, 0, 1, 1, 0, 0, 5, 1}, ": invalid exclude region 2 for (0,0)-(16,4)"},
        {{0, 0, 1, 1, 0, 0, 1, 1, -1, 0, 1, 1}, ": invalid exclude region 3 for (0,0)-(16,4)"},
        {{0, 2, 1, 2}, ": invalid exclude region 1 for (0,0)-(16,4)"},
        {{0, 0, 1, 17}, ": invalid exclude region 1 for (0,0)-(16,4)"},
    };
    for (const char *method : {"match", "matches"}) {
        for (const Case &c : cases) {
            std::vector<value_t> args;
            for (int64_t x : c.coords)
                args.push_back(val_int(x));
            Owned v{call(std::string("machine.screen.") + method, with(ref, args))};
            // Argument errors open with the full path, machine.screen.match, whereas the
            // comparison errors say screen.match.
            EXPECT_EQ(error_of(v.v), std::string("machine.screen.") + method + c.error);
        }
    }
}

TEST_F(ScreenObject, MatchOrSaveWritesTheActualScreen)
{
    boot();
    std::string ref = dir.file("ref.png"), actual = dir.file("actual.png");
    console([&] { Owned s{call("machine.screen.save", {val_str(ref.c_str())})}; });
    std::string said = console([&] {
        Owned ok{
            call("machine.screen.match_or_save", {val_str(ref.c_str()), val_str(actual.c_str())})};
        EXPECT_EQ(ok.v.b, 1);
    });
    EXPECT_EQ(said, "MATCH OK: Screen matches '" + ref + "'.\n");
    struct stat st;
    // A match must not leave an actual file behind.
    EXPECT_NE(stat(actual.c_str(), &st), 0);

    // Turns columns 8 to 15 of the last row black.
    g_pixels[7] = 0xFF;
    said = console([&] {
        Owned no{
            call("machine.screen.match_or_save", {val_str(ref.c_str()), val_str(actual.c_str())})};
        ASSERT_EQ(no.v.kind, (uint32_t)VK_BOOL);
        // A difference is false here and not an error as in match, because the caller gets the
        // saved screen to look at.
        EXPECT_EQ(no.v.b, 0);
    });
    EXPECT_NE(said.find("MATCH FAILED: Screen does not match '" + ref + "'. Saved actual to '" +
                        actual + "'.\n"),
              std::string::npos)
        << said;
    // The saved screen is the one shown now.
    Owned now{call("machine.screen.matches", {val_str(actual.c_str())})};
    EXPECT_EQ(now.v.b, 1);

    said = console([&] {
        // An empty second path asks for no file: the result is still false and the message drops
        // its part about saving.
        Owned no{call("machine.screen.match_or_save", {val_str(ref.c_str()), val_str("")})};
        EXPECT_EQ(no.v.b, 0);
    });
    EXPECT_EQ(said, "MATCH FAILED: Screen does not match '" + ref + "'.\n");

    // Even without a reference the current screen is written, so a first run yields a picture that
    // can become the reference.
    std::string missing = dir.file("missing.png"), fresh = dir.file("fresh.png");
    said = console([&] {
        Owned no{call("machine.screen.match_or_save",
                      {val_str(missing.c_str()), val_str(fresh.c_str())})};
        EXPECT_EQ(no.v.b, 0);
    });
    EXPECT_NE(said.find("MATCH FAILED: Error loading reference image.\n"), std::string::npos);
    EXPECT_EQ(stat(fresh.c_str(), &st), 0);

    // A screen that cannot be saved (a full device) fails the line, and is
    // not said saved.
    if (access("/dev/full", W_OK) != 0)
        return;
    said = console([&] {
        Owned failed{
            call("machine.screen.match_or_save", {val_str(ref.c_str()), val_str("/dev/full")})};
        // Failing to save turns the plain false into an error that names both paths.
        EXPECT_EQ(error_of(failed.v), "screen.match_or_save: screen does not match '" + ref +
                                          "', and the screen could not be saved to '/dev/full'");
    });
    EXPECT_EQ(said.find("Saved actual"), std::string::npos) << said;
    EXPECT_NE(said.find("MATCH FAILED: Screen does not match '" + ref + "'.\n"), std::string::npos)
        << said;
}

TEST_F(ScreenObject, ChecksumOfTheWholeScreenOrARegion)
{
    Owned none{call("machine.screen.checksum")};
    EXPECT_EQ(error_of(none.v), "screen.checksum: framebuffer not available");
    boot();
    g_pixels = {1, 2, 0, 0, 0, 0, 0, 0};
    // The vector has new contents, so the record takes its pointer again.
    g_display.pixels = g_pixels.data();
    Owned whole{call("machine.screen.checksum")};
    ASSERT_EQ(whole.v.kind, (uint32_t)VK_UINT) << error_of(whole.v);
    uint32_t h = 0;
    // A running hash over the bytes in row order, wrapping at 32 bits.
    for (uint8_t b : g_pixels)
        h = h * 31 + b;
    EXPECT_EQ(whole.v.u, h);
    EXPECT_EQ(g_prepared, 1);
    Owned region{call("machine.screen.checksum", ints({0, 0, 1, 16}))};
    // Row 0 alone is the bytes 1 and 2, so 1 * 31 + 2 = 33.
    EXPECT_EQ(region.v.u, 33u);
    Owned two{call("machine.screen.checksum", ints({0, 0}))};
    EXPECT_EQ(error_of(two.v), "screen.checksum: expected (top, left, bottom, right) or no args");
    // The bottom edge may be at most the height, 4.
    Owned bounds{call("machine.screen.checksum", ints({0, 0, 5, 16}))};
    EXPECT_EQ(error_of(bounds.v), "screen.checksum: invalid region bounds (0,0)-(16,4)");
}

// A device's descriptor, with a record it can take away.
struct Device {
    display_t d = {};
    bool shown = true;
    uint64_t base = 0xF9000020;
    // Returns null while the device shows nothing, which the nodes must be able to take at any
    // read.
    static display_t *display(void *owner)
    {
        auto *dev = static_cast<Device *>(owner);
        return dev->shown ? &dev->d : nullptr;
    }
    static uint64_t address(void *owner) { return static_cast<Device *>(owner)->base; }
};

TEST_F(ScreenObject, VideoAndFramebufferNodesAskTheDescriptorAtEveryRead)
{
    Device dev;
    dev.d.width = 640;
    dev.d.height = 480;
    dev.d.stride = 1280;
    dev.d.format = DISPLAY_16BPP_565;
    dev.d.clut_len = 0;
    // The descriptor holds the owner and two callbacks. It and dev are locals declared before the
    // node is made, and the node is freed before they go.
    framebuffer_desc_t desc = {&dev, Device::display, Device::address};
    // Without a label the node calls itself Video.
    obj_node_t *video = video_node_create(&desc, nullptr);
    ASSERT_NE(video, nullptr);
    EXPECT_STREQ(obj_label(video), "Video");

    struct Attr {
        const char *name;
        uint64_t value;
    };
    // Depth follows from the format, and raw_size is stride times height, 1280 * 480 = 614400.
    const Attr attrs[] = {{"base", 0xF9000020},    {"width", 640}, {"height", 480},
                          {"stride", 1280},        {"depth", 16},  {"clut_len", 0},
                          {"raw_size", 1280 * 480}};
    // The video node and its framebuffer child must give the same answers.
    for (const char *node : {"machine.video.", "machine.video.framebuffer."}) {
        for (const Attr &a : attrs) {
            Owned v{get(std::string(node) + a.name)};
            ASSERT_EQ(v.v.kind, (uint32_t)VK_UINT) << node << a.name << error_of(v.v);
            EXPECT_EQ(v.v.u, a.value) << node << a.name;
        }
        Owned format{get(std::string(node) + "format")};
        EXPECT_STREQ(format.v.s, "16bpp_565");
    }
    dev.d.format = 8;
    Owned odd{get("machine.video.framebuffer.format")};
    EXPECT_STREQ(odd.v.s, "?");
    dev.shown = false;
    // The base comes from the address callback and not from the record, so hiding the display
    // would not bring it to 0; it is cleared separately for the loop below.
    dev.base = 0;
    for (const Attr &a : attrs) {
        Owned v{get(std::string("machine.video.") + a.name)};
        EXPECT_EQ(v.v.u, 0u) << a.name;
    }
    Owned gone{get("machine.video.format")};
    EXPECT_STREQ(gone.v.s, "");
    // Freeing the node also takes it out of the tree, which leaves the machine.video path free for
    // the second node.
    video_node_free(video);
    EXPECT_EQ(obj_resolve_path(emu(), "machine.video").node, nullptr);

    // The address callback is optional; without it the base reads as 0.
    framebuffer_desc_t no_base = {&dev, Device::display, nullptr};
    obj_node_t *labelled = video_node_create(&no_base, "Built-in video");
    EXPECT_STREQ(obj_label(labelled), "Built-in video");
    Owned base{get("machine.video.framebuffer.base")};
    EXPECT_EQ(base.v.u, 0u);
    video_node_free(labelled);
}

}  // namespace
