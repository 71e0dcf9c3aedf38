// The Rage 128 card's outward face: its monitor and regs objects reached
// through the object model as the shell reaches them, the rasteriser choice
// on a host without a GPU worker, and its line on the status line with the
// host-time shares measured against a clock the test drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/pci/cards/rage128_fixture.h"
#include "core/scheduler/scheduler.h"
#include "core/status_line.h"
#include "host/platform.h"
#include "support/object_checks.h"

namespace pci_test {
namespace {

const obj_class_t kCardNode = {"r128test_card", nullptr, 0, nullptr};

double fake_seconds;
double fake_clock(void)
{
    return fake_seconds;
}

class Rage128Objects : public Rage128 {
public:
    obj_node_t *root = nullptr;

    void attach()
    {
        build();
        root = obj_new(&kCardNode, nullptr, "card");
        rage128_attach_objects(card, root);
    }
    void TearDown() override
    {
        obj_free_tree(root);
        scheduler_set_clock_source(nullptr);
        Rage128::TearDown();
    }
    // A path's value as text, or a method's result for the arguments given;
    // errors come back as "error: " and their text.
    std::string call(const char *path, std::vector<value_t> args = {})
    {
        obj_ref_t ref = obj_resolve_path(root, path);
        value_t v = args.empty() ? obj_ref_get(ref) : obj_call(ref, (int)args.size(), args.data());
        for (value_t &a : args)
            value_free(&a);
        std::string text = v.kind == VK_ERROR    ? std::string("error: ") + v.err
                           : v.kind == VK_STRING ? std::string(v.s)
                           : v.kind == VK_BOOL   ? std::string(v.b ? "true" : "false")
                           : v.kind == VK_UINT   ? std::to_string(v.u)
                                                 : std::string("none");
        value_free(&v);
        return text;
    }
    std::string status()
    {
        char line[STATUS_CONTRIBUTION_SIZE] = "";
        rage128_status_line(s, line, sizeof line);
        return line;
    }
};

TEST_F(Rage128Objects, MonitorAndRegisterAttributes)
{
    monitor("13in_rgb");
    attach();
    tqtest::expect_class_clean(obj_class(obj_resolve_path(root, "regs").node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(root, "monitor").node));
    EXPECT_EQ(call("monitor.id"), "13in_rgb");
    EXPECT_EQ(call("monitor.ddc"), "false");
    EXPECT_EQ(call("monitor.apple_sense"), "true");
    EXPECT_EQ(call("regs.vram_size"), std::to_string(16 * kMB));
    set(R128_CONFIG_CNTL, 0x12);
    EXPECT_EQ(call("regs.config_cntl"), std::to_string(0x12));
    EXPECT_EQ(call("regs.crtc_gen_cntl"), std::to_string(0x04000000));
    EXPECT_EQ(call("regs.microcode"), "none");
    EXPECT_EQ(call("regs.raster"), "sw");
    EXPECT_EQ(call("regs.gpu_engaged"), "false");
    EXPECT_EQ(call("regs.gpu_presenting"), "false");
    EXPECT_EQ(call("regs.gpu_stats"), "");
    // regs.read peeks: the palette's read index stays where it was.
    set(R128_PALETTE_INDEX, 5);
    set(R128_PALETTE_DATA, 0x00102030);
    set(R128_PALETTE_INDEX, 5u << 16);
    std::string peeked = call("regs.read", {val_int(0x00B4)});
    EXPECT_EQ(get(R128_PALETTE_INDEX) >> 16, 5u);
    EXPECT_EQ(peeked, std::to_string(get(R128_PALETTE_DATA)));
    EXPECT_EQ(get(R128_PALETTE_INDEX) >> 16, 6u) << "a read through the aperture advances";
    EXPECT_EQ(call("regs.read", {val_int(0x2000)}), "error: regs.read: offset must be 0..$1FFC");
    EXPECT_EQ(call("regs.read", {val_int(-4)}), "error: regs.read: offset must be 0..$1FFC");
    s->pll[0x3F] = 0xABCD;
    EXPECT_EQ(call("regs.pll", {val_int(0x3F)}), std::to_string(0xABCD));
    EXPECT_EQ(call("regs.pll", {val_int(64)}), "error: regs.pll: index must be 0..$3F");
    EXPECT_EQ(obj_category(obj_resolve_path(root, "regs").node), OBJ_CATEGORY_ADVANCED);
}

TEST_F(Rage128Objects, CountersAcrossAResetAndTheRasterChoice)
{
    monitor("vga");
    attach();
    EXPECT_EQ(call("monitor.ddc"), "true");
    EXPECT_EQ(call("monitor.apple_sense"), "false");
    // Two packets through the FIFO, one flip.
    set(0x0704, 1u << 28);
    set(0x1000, 0x80000000);  // a filler
    set(0x1004, 0x051E);      // type 0 to $1478
    set(0x1000, 7);
    set(0x1004, 0x051E);
    set(0x1000, 8);
    mode_640x480(2);
    set(R128_CRTC_OFFSET, 0x100000);
    pci_frame_tick(pci);
    EXPECT_EQ(call("regs.cce_packets"), "2");
    EXPECT_EQ(call("regs.flips"), "1");
    card->ops->reset(card, &machine);
    EXPECT_EQ(call("regs.cce_packets"), "0");
    EXPECT_EQ(call("regs.prims3d"), "0");
    EXPECT_EQ(call("regs.flips"), "1") << "flips are never cleared";
    // Without a GPU worker "webgpu" is refused; "sw" always works.
    EXPECT_TRUE(rage128_raster_available("sw"));
    EXPECT_EQ(rage128_raster_available("webgpu"), platform_gpu_available());
}

TEST_F(Rage128Objects, TheStatusLineCountsSinceTheLastLine)
{
    scheduler_set_clock_source(fake_clock);
    fake_seconds = 100.0;
    attach();
    mode_640x480(2);
    set(R128_CRTC_OFFSET, 0x1000);
    pci_frame_tick(pci);
    // Three fills of 8-bit pixels at $2000 with a pitch of 64.
    set(0x16C4, 2 | 13u << 8);
    set(0x16C8, 0xF0u << 16);
    set(0x1404, 0x2000);
    set(0x1408, 8);
    for (int i = 0; i < 3; i++)
        set(0x143C, 0x00020002);
    EXPECT_EQ(status(),
              "Rage 128 (raster sw): +0 3D prims, +3 blits, +0 CCE packets, 1 flips; scanout "
              "$001000 (640 px pitch), 3D colour $000000 depth $000000, 2D dst $002000");
    // The next line counts from there; with time gone by it shows the
    // engines' shares of it.
    set(0x143C, 0x00020002);
    s->time2d_ms = 50;
    s->scanout_ms = 25;
    fake_seconds = 100.1;
    EXPECT_EQ(status(),
              "Rage 128 (raster sw): +0 3D prims, +1 blits, +0 CCE packets, 1 flips; scanout "
              "$001000 (640 px pitch), 3D colour $000000 depth $000000, 2D dst $002000; host "
              "time 3D 0%, 2D 50%, scanout 25%");
    // In the same millisecond: no shares.
    EXPECT_EQ(status().find("host time"), std::string::npos);
    // A reset restarts the counts, not the clock of the lines.
    card->ops->reset(card, &machine);
    fake_seconds = 100.2;
    std::string line = status();
    EXPECT_NE(line.find("+0 blits"), std::string::npos) << line;
    EXPECT_NE(line.find(", BLANKED"), std::string::npos) << line;
    EXPECT_NE(line.find("; host time 3D 0%, 2D 0%"), std::string::npos) << line;
    // The card's line follows the machine's on the printed status line, and
    // is gone with the card.
    testing::internal::CaptureStdout();
    status_print(&machine, 5000);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Rage 128 (raster sw): +0 3D prims"), std::string::npos) << printed;
    pci_free(pci);
    pci = machine.pci = nullptr;
    testing::internal::CaptureStdout();
    status_print(&machine, 6000);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Rage 128"), std::string::npos) << printed;
}

}  // namespace
}  // namespace pci_test
