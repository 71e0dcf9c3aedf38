// The Voodoo2's object-tree nodes (registers, gamma, texture layout and
// dump, backend swaps, the DAC) and the pixel watch and cross-check of the
// reference walker, driven through the object model as the shell does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/peripherals/pci/cards/voodoo2_card_fixture.h"
#include "support/log_capture.h"
#include "support/shell_folder.h"
#include "support/test_support.h"

using namespace v2card;

namespace {

// The root needs a name and nothing else: each path a test resolves, such as regs.raster or
// watch.add, hangs below it once voodoo2_attach has run.
const obj_class_t kCardNode = {"v2test_card", nullptr, 0, nullptr};

class Voodoo2Objects : public Voodoo2Card {
protected:
    obj_node_t *root = nullptr;

    // Takes the card options as name and value pairs. If seating fails it returns before a tree
    // exists, leaving root null, so callers wrap it in ASSERT_TRUE before they resolve paths.
    bool seat_with_tree(std::vector<std::pair<const char *, const char *>> options = {})
    {
        if (!seat(options))
            return false;
        root = obj_new(&kCardNode, nullptr, "card");
        voodoo2_attach(dev, root);
        return root != nullptr;
    }
    // The order matters: the watch entries go while the card still exists, then the tree, then the
    // card in the base class. The card pointer is tested because a test whose seating failed comes
    // through here too.
    void TearDown() override
    {
        if (card)
            obj_set_clear(&card->watch_nodes);
        obj_free_tree(root);
        Voodoo2Card::TearDown();
    }
    // The value of a path, or of a method called with integer arguments;
    // errors come back as their text prefixed by "error: ".
    std::string call(const char *path, std::vector<value_t> args = {})
    {
        // Methods are invoked with the arguments; anything else, a path without a member included,
        // goes through the attribute getter, which ignores them. That lets one helper serve both
        // "regs.raster" and "regs.read".
        obj_ref_t ref = obj_resolve_path(root, path);
        value_t v = ref.member && ref.member->kind == OBJ_MEMBER_METHOD
                        ? obj_call(ref, (int)args.size(), args.data())
                        : obj_ref_get(ref);
        // The helper owns the arguments, so callers can build val_str values inline and forget
        // them.
        for (value_t &a : args)
            value_free(&a);
        // The result is copied into a std::string before value_free, since err and s may point
        // into the value being released.
        std::string text;
        switch (v.kind) {
        case VK_ERROR:
            text = std::string("error: ") + v.err;
            break;
        case VK_STRING:
            text = v.s;
            break;
        case VK_BOOL:
            text = v.b ? "true" : "false";
            break;
        case VK_INT:
            text = std::to_string(v.i);
            break;
        case VK_UINT:
            text = std::to_string(v.u);
            break;
        // An object is reported by its index among its siblings, so the entry returned by
        // watch.add for the first pixel reads "#0".
        case VK_OBJECT:
            text = "#" + std::to_string(obj_index(v.obj));
            break;
        default:
            text = "none";
            break;
        }
        value_free(&v);
        return text;
    }
    std::string set(const char *path, value_t value)
    {
        value_t v = obj_ref_set(obj_resolve_path(root, path), value);
        std::string text = v.kind == VK_ERROR ? std::string("error: ") + v.err : "none";
        value_free(&v);
        return text;
    }
    std::string add(int x, int y) { return call("watch.add", {val_int(x), val_int(y)}); }
};

TEST_F(Voodoo2Objects, Registers)
{
    ASSERT_TRUE(seat_with_tree({{"memory", "8m"}}));
    EXPECT_EQ(call("regs.fbi_init0"), std::to_string(0x410));
    // The 8 MB of the option divide into 4 MB of frame buffer and 2 MB for each of two texture
    // units: 4194304 + 2 * 2097152 = 8388608.
    EXPECT_EQ(call("regs.fb_size"), "4194304");
    EXPECT_EQ(call("regs.tmu_size"), "2097152");
    EXPECT_EQ(call("regs.read", {val_int(0x3FC)}), "0");
    EXPECT_EQ(call("regs.read", {val_int(0x218)}), std::to_string(0x80000040u));
    // 1021 is $3FD, one past the last accepted offset.
    EXPECT_NE(call("regs.read", {val_int(1021)}).find("regs.read: offset must be $000..$3FC"),
              std::string::npos);
    EXPECT_EQ(call("regs.gamma", {val_int(1), val_int(77)}), "77");
    EXPECT_NE(call("regs.gamma", {val_int(3), val_int(0)}).find("channel 0..2, input 0..255"),
              std::string::npos);
    // The entry number sits from bit 24 up. Entry 0 becomes 0 and entry 1 becomes 8 in all three
    // channels, so input 5 reads 5, five eighths of the way between them.
    wr(V2_CLUTDATA, 0u << 24);
    wr(V2_CLUTDATA, 1u << 24 | 0x080808);
    EXPECT_EQ(call("regs.gamma", {val_int(0), val_int(5)}), "5");
    // Format 8 takes two bytes a texel, so level 2 starts after 256 * 256 * 2 = 131072 bytes of
    // level 0 and 128 * 128 * 2 = 32768 of level 1, which makes 163840.
    wr(V2_TEXTUREMODE | 2u << 10, 1u << 11);
    EXPECT_EQ(call("regs.tex_offset", {val_int(0), val_int(2)}), "163840");
    EXPECT_EQ(call("regs.tex_offset", {val_int(0), val_int(0)}), "0");
    EXPECT_EQ(call("dac.video_khz"), "14318");
    EXPECT_EQ(call("dac.graphics_khz"), "88055");
    EXPECT_EQ(call("video.drives_monitor"), "false");

    tqtest::TempDir dir;
    const std::string path = dir.file("tmu1.bin");
    // One marked byte shows that the dump holds TMU1 and keeps memory offsets as file offsets. The
    // returned count is the unit's full 2 MB.
    card->texture[1][12345] = 0x77;
    EXPECT_EQ(call("regs.tex_save", {val_int(1), val_str(path.c_str())}), "2097152");
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 12345, SEEK_SET);
    EXPECT_EQ(std::fgetc(f), 0x77);
    std::fclose(f);
    EXPECT_NE(call("regs.tex_save", {val_int(0), val_str((dir.path() + "/no/such").c_str())})
                  .find("regs.tex_save: cannot write '" + dir.path() +
                        "/no/such': No such file or directory"),
              std::string::npos);
}

// A dump named by a relative path lands where the shell stands, not in the
// program's working folder.
TEST_F(Voodoo2Objects, ATextureDumpLandsWhereTheShellStands)
{
    ASSERT_TRUE(seat_with_tree());
    tqtest::TempDir dir;
    const std::string name = "tmu-dump-" + std::to_string(getpid()) + ".bin";
    // The process id keeps parallel runs apart, and the name must be free beforehand, or a
    // leftover would make the closing check fail.
    ASSERT_FALSE(tqtest::have(name));
    tqtest::ShellFolder shell(dir.path());
    ASSERT_TRUE(shell.moved());
    card->texture[1][7] = 0x5A;
    EXPECT_EQ(call("regs.tex_save", {val_int(1), val_str(name.c_str())}),
              std::to_string(card->texture_size));
    EXPECT_EQ(tqtest::read_file(dir.file(name)).at(7), 0x5A);
    EXPECT_FALSE(tqtest::have(name));
}

TEST_F(Voodoo2Objects, BackendSwaps)
{
    ASSERT_TRUE(seat_with_tree());
    EXPECT_EQ(call("regs.raster"), "sw");
    EXPECT_NE(set("regs.raster", val_str("webgpu")).find("webgpu is not one of thread, sw, null"),
              std::string::npos);
    EXPECT_EQ(set("regs.raster", val_str("null")), "none");
    EXPECT_EQ(call("regs.raster"), "null");
    // A watch is refused on this backend, and the refusal leaves nothing armed: the change to
    // "thread" just below would be turned down otherwise.
    EXPECT_NE(add(1, 1).find("the null backend draws no triangles"), std::string::npos);
    EXPECT_EQ(set("regs.raster", val_str("thread")), "none");
    EXPECT_EQ(call("regs.raster"), "thread");
}

TEST_F(Voodoo2Objects, TheWatchTakesTheSynchronousWalkerAndGivesItBack)
{
    ASSERT_TRUE(seat_with_tree({{"raster", "thread"}}));
    EXPECT_EQ(call("regs.raster"), "thread");
    EXPECT_EQ(add(10, 10), "#0");
    EXPECT_EQ(call("regs.raster"), "sw");
    EXPECT_EQ(add(10, 10), "#0") << "the same pixel, the same entry";
    EXPECT_NE(set("regs.raster", val_str("thread")).find("watch.clear first"), std::string::npos);
    EXPECT_EQ(add(11, 10), "#1");
    EXPECT_EQ(add(12, 10), "#2");
    // Removing the middle entry leaves a hole: entry 2 keeps its index and its pixel, and the
    // count drops to 2.
    EXPECT_EQ(call("watch.entries[1].remove"), "none");
    EXPECT_EQ(call("watch.entries[2].x"), "12");
    EXPECT_EQ(card->raster_target.watch_count, 2);
    // Six more pixels bring the two left to the limit of 8, so the next one is refused.
    for (int i = 0; i < 6; i++)
        add(100 + i, 0);
    EXPECT_NE(add(200, 0).find("at most 8 pixels are watched at once"), std::string::npos);
    // The table is full here, yet the message is about the screen, so the range is checked before
    // the room. 1024 is one past the last column.
    EXPECT_NE(add(1024, 0).find("is off the largest screen (1024x1024)"), std::string::npos);
    EXPECT_EQ(call("watch.clear"), "none");
    // Clearing the watch restores the backend that arming it displaced.
    EXPECT_EQ(call("regs.raster"), "thread");
    EXPECT_EQ(card->raster_target.watch_count, 0);
}

TEST_F(Voodoo2Objects, AWatchedPixelLogsItsStoresAndPipeline)
{
    ASSERT_TRUE(seat_with_tree());
    tqtest::LogCapture log({"voodoo2"}, 1);
    EXPECT_EQ(add(20, 20), "#0");
    wr(V2_FBZMODE, 1u << 9);
    wr(V2_SSETUPMODE, 1);
    auto vertex = [&](float x, float y) {
        wrf(V2_SVX, x);
        wrf(V2_SVX + 4, y);
        wr(0x26C, 0xFF00FF00);
    };
    vertex(10, 10);
    // The begin command takes the first corner and each draw command one more, so a triangle
    // appears at the second draw. It contains (20,20), and its opaque green becomes 07E0 in 565.
    wr(V2_SBEGINTRI, 1);
    vertex(60, 10);
    wr(V2_SDRAWTRI, 1);
    vertex(10, 60);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(call("watch.entries[0].hit_count"), "1");
    EXPECT_TRUE(log.contains("watch #0 (20,20) buf 0 px 07E0")) << log.text();
    EXPECT_TRUE(log.contains("watch pipe tex=00000000 iter=(0,255,0,0) cc=(0,255,0)"))
        << log.text();
    // A depth-only fast fill over the pixel logs nothing.
    log.clear();
    wr(V2_FBZMODE, 1u << 10);
    // The clip window takes in (20,20), so the silence comes from the colour write bit being off.
    wr(V2_CLIP_LR, 0u << 16 | 64), wr(V2_CLIP_Y, 0u << 16 | 64);
    wr(V2_FASTFILL, 0);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(call("watch.entries[0].hit_count"), "1");
}

TEST_F(Voodoo2Objects, ABilinearTexturedWatchedPixelLogsFourTexels)
{
    ASSERT_TRUE(seat_with_tree());
    tqtest::LogCapture log({"voodoo2"}, 1);
    EXPECT_EQ(add(20, 20), "#0");
    wr(V2_FBZMODE, 1u << 9);
    wr(V2_FBZCOLORPATH, 1u << 27 | 1);            // texture enabled, colour from the texture
    wr(V2_TEXTUREMODE | 2u << 10, 10u << 8 | 6);  // TMU0: RGB 565, bilinear both ways
    wr(V2_SSETUPMODE, 1);
    auto vertex = [&](float x, float y) {
        wrf(V2_SVX, x);
        wrf(V2_SVX + 4, y);
    };
    vertex(10, 10);
    wr(V2_SBEGINTRI, 1);
    vertex(60, 10);
    wr(V2_SDRAWTRI, 1);
    vertex(10, 60);
    wr(V2_SDRAWTRI, 1);
    // One covered pixel should give one pipeline line and one store line, but four texel lines,
    // one for each corner of the bilinear footprint. No S or T is sent, as just the number of
    // fetches matters.
    int tmu0 = 0, pipe = 0, hits = 0;
    for (const std::string &line : log.lines()) {
        tmu0 += line.find("watch texel tmu0 lod0") != std::string::npos;
        pipe += line.find("watch pipe") != std::string::npos;
        hits += line.find("watch #0 (20,20) buf 0") != std::string::npos;
    }
    EXPECT_EQ(tmu0, 4) << log.text();
    EXPECT_EQ(pipe, 1);
    EXPECT_EQ(hits, 1);
}

TEST_F(Voodoo2Objects, TheCrossCheckAgreesWithTheReference)
{
    tqtest::LogCapture log({"voodoo2"}, 0);
    ASSERT_TRUE(seat_with_tree({{"xcheck", "on"}}));
    video_on();
    wr(V2_FBZMODE, 1u << 9 | 1u << 8);
    // State and memory are copied before the draw, so the reference starts from what the card is
    // about to change.
    const voodoo2_raster_state_t st = state();
    v2ref::Mem m = mirror();
    voodoo2_triangle_t tri{};
    // Coordinates have four fraction bits, colours twelve: 100 * 16 + 3 is 100 3/16, and a red
    // gradient of -(1 << 11) loses half a step a pixel.
    tri.xa = 100 * 16 + 3, tri.ya = 40 * 16 + 5;
    tri.xb = 300 * 16, tri.yb = 200 * 16 + 9;
    tri.xc = 20 * 16 + 8, tri.yc = 260 * 16;
    tri.r = 200 << 12, tri.dr_dx = -(1 << 11), tri.dg_dx = 1 << 11;
    const int32_t v[] = {tri.xa, tri.ya, tri.xb, tri.yb, tri.xc, tri.yc};
    for (int i = 0; i < 6; i++)
        wr(0x008 + 4 * (uint32_t)i, (uint32_t)v[i] & 0xFFFF);
    wr(0x020, (uint32_t)tri.r);
    // A negative gradient is cut to 24 bits: -2048 goes out as $FFF800.
    wr(0x040, (uint32_t)tri.dr_dx & 0xFFFFFF);
    wr(0x044, (uint32_t)tri.dg_dx);
    wr(V2_TRIANGLE, 0);
    v2ref::triangle(st, m, tri);
    EXPECT_TRUE(same_fb(m));
    // A pinned, textured TMU: its shortcut agrees with the full LOD.
    wr(V2_FBZCOLORPATH, 1u << 27 | 1);
    wr(V2_TEXTUREMODE | 2u << 10, 10u << 8 | 6 | 1u << 12 | 1u << 18);
    wr(V2_TLOD | 2u << 10, 0);
    // LOD minimum and maximum are both 0, which pins the level. The assertion makes sure the
    // second triangle takes the shortcut.
    EXPECT_TRUE(state().tmu[0].pinned);
    wr(0x034 | 2u << 10, 3u << 18), wr(0x054 | 2u << 10, 1u << 18);  // S and dS/dX
    wr(V2_TRIANGLE, 0);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 2u);
    // Both triangles were counted, so the absence of an xcheck line means that they were drawn and
    // agreed.
    EXPECT_FALSE(log.contains("xcheck")) << log.text();
}

}  // namespace
