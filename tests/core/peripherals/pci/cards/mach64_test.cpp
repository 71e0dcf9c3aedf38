// The Mach64 GX and Rage Pro cards seated by the slot code on the tests' PCI
// board: their configuration headers, the register file through the
// aperture, the GX I/O ports and the Rage Pro BARs, the CRTC's display head
// read back as a screenshot would, the interrupt line and checkpoints.
#include "core/peripherals/pci/cards/mach64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine_parts.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/pci/cards/mach64_internal.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/display_png.h"
#include "support/board_boot.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace pci_test {
namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr int kGxSlot = 1, kRageSlot = 2;
constexpr int kGxDevice = 13, kRageDevice = 14;
constexpr uint32_t kBar0 = kMemWindow;  // the 16 MB memory window
constexpr uint32_t kRegWindow = 0x90000000;
constexpr uint32_t kBar2 = kRegWindow + 0x1000;
constexpr uint32_t kBar1 = 0x1000;  // I/O space

// Register byte offsets in the aperture's register block.
constexpr uint32_t reg(uint32_t dword)
{
    return 4 * dword;
}

const model_pci_slot_t kSlots[] = {
    {.slot = kGxSlot,
     .kind = MODEL_PCI_OPEN,
     .label = "Slot A1",
     .bus = 0,
     .device = kGxDevice,
     .irq = 5},
    {.slot = kRageSlot,
     .kind = MODEL_PCI_BUILTIN,
     .label = "Video",
     .bus = 0,
     .device = kRageDevice,
     .irq = 6,
     .builtin_card = "ati_rage_pro"},
    {},
};

class Mach64 : public PciBoard {
protected:
    tqtest::TempDir dir;
    pci_device_t *card = nullptr;
    mach64_t *m = nullptr;
    uint32_t io_base = kIoWindow;

    void SetUp() override
    {
        PciBoard::SetUp();
        romreg_clear(prom_registry());
        std::string rom = dir.file("mach64.prom");
        write_file(rom, prom_image(0x1002, 0x4758, 0xC6E8, 0x8000));
        prom_offer_file(rom.c_str());
        row.pci_slots = kSlots;
    }
    void TearDown() override
    {
        PciBoard::TearDown();
        romreg_clear(prom_registry());
    }
    slot_config_t &slot(int number)
    {
        machine_config_t &c = machine.configuration;
        for (int i = 0; i < c.slot_count; i++)
            if (c.slots[i].slot == number)
                return c.slots[i];
        slot_config_t &r = c.slots[c.slot_count++];
        r = {};
        r.slot = number;
        return r;
    }
    void option(int number, const char *name, const char *value)
    {
        slot_config_t &s = slot(number);
        slot_config_option_t &o = s.options[s.option_count++];
        std::snprintf(o.name, sizeof o.name, "%s", name);
        std::snprintf(o.value, sizeof o.value, "%s", value);
    }
    // The GX in slot 1 (when named) and the built-in Rage Pro; the card
    // under test gets BAR0 at the memory window, the Rage Pro its BAR1 and
    // BAR2 too, and its memory and I/O spaces enabled.
    void build(int which, checkpoint_t *stream = nullptr)
    {
        if (which == kGxSlot)
            std::snprintf(slot(kGxSlot).card, sizeof slot(kGxSlot).card, "mach64_gx");
        add_bus();
        pci_window_add(bus, PCI_SPACE_MEMORY, kRegWindow, 0x100000, kRegWindow, 0xFFFFFFFF,
                       "test registers");
        pci_set_slot_table(pci, kSlots);
        pci_init(pci, stream);
        card = pci_card_at(pci, which);
        ASSERT_NE(card, nullptr);
        m = mach64_from_device(card);
        ASSERT_NE(m, nullptr);
        int dev = which == kGxSlot ? kGxDevice : kRageDevice;
        bridge.address = type0(dev, 0x10);
        bridge.write(kBar0);
        if (which == kRageSlot) {
            bridge.address = type0(dev, 0x14);
            bridge.write(kBar1);
            bridge.address = type0(dev, 0x18);
            bridge.write(kBar2);
        }
        bridge.address = type0(dev, 0x04);
        bridge.write(PCI_CMD_IO_EN | PCI_CMD_MEMORY_EN);
        pci_redecode_all(pci);
    }
    uint32_t config(int device, int reg)
    {
        bridge.address = type0(device, reg);
        return bridge.read();
    }
    // A register as the driver sees it through the GX's 8 MB aperture or
    // the Rage Pro's register block: little-endian, so byte-reversed.
    void set(uint32_t dword, uint32_t value)
    {
        memory_write_32(kBar0 + 0x7FFC00 + reg(dword), __builtin_bswap32(value));
    }
    uint32_t get(uint32_t dword)
    {
        return __builtin_bswap32(memory_read_32(kBar0 + 0x7FFC00 + reg(dword)));
    }
    // CONFIG_CNTL through the GX's I/O select 26, the aperture located at
    // BAR0 as a driver places it.
    void gx_aperture(uint32_t code)
    {
        memory_write_32(io_base + 0x6AEC, __builtin_bswap32((kBar0 >> 22) << 4 | code));
    }
    display_t *display() { return card->ops->get_display(card); }
    std::vector<uint8_t> screenshot() { return tqtest::display_rgba(display()); }
    // The 640 x 480 mode a driver sets: displayed characters 79, lines 479,
    // pitch 80 x 8 pixels at offset 0.
    void mode_640x480(uint32_t pixel_width, uint32_t enable)
    {
        set(M64_CRTC_H_TOTAL_DISP, 79u << 16 | 99);
        set(M64_CRTC_V_TOTAL_DISP, 479u << 16 | 524);
        set(M64_CRTC_OFF_PITCH, 80u << 22);
        set(M64_CRTC_GEN_CNTL, enable | pixel_width << 8);
    }
    std::string save()
    {
        std::string path = dir.file("m" + std::to_string(++saves) + ".checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&machine.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        return path;
    }
    // Restores into a fresh PCI object; whether the restore held.
    bool restore(const std::string &path, int which)
    {
        reseat();
        checkpoint_t *r = ckpt_open_read(path.c_str());
        add_bus();
        pci_window_add(bus, PCI_SPACE_MEMORY, kRegWindow, 0x100000, kRegWindow, 0xFFFFFFFF,
                       "test registers");
        pci_set_slot_table(pci, kSlots);
        pci_init(pci, r);
        pci_redecode_all(pci);
        bool ok = !ckpt_failed(r);
        ckpt_close(r);
        card = pci_card_at(pci, which);
        m = mach64_from_device(card);
        return ok;
    }
    // A fresh PCI object with nothing seated, for the next build().
    void reseat()
    {
        pci_free(pci);
        machine_parts_free(&machine.parts);
        pci = pci_create(&machine);
        machine.pci = pci;
        bridge.pci = pci;
    }
    // The PNG file's size and the colours of the listed pixels, decoded by
    // Python's zlib rather than by our own reader.
    bool png_pixels(const std::string &png, const std::string &points, std::string *out)
    {
        const std::string script =
            "import sys, zlib, struct\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            "pos, idat = 8, b''\n"
            "while pos < len(d):\n"
            "    n, kind = struct.unpack('>I4s', d[pos:pos + 8])\n"
            "    body = d[pos + 8:pos + 8 + n]\n"
            "    if kind == b'IHDR': w, h, depth, colour = struct.unpack('>IIBB', body[:10])\n"
            "    if kind == b'IDAT': idat += body\n"
            "    pos += 12 + n\n"
            "raw = zlib.decompress(idat)\n"
            "bpp = {6: 4, 2: 3}[colour]\n"
            "row = lambda y: raw[y * (w * bpp + 1):(y + 1) * (w * bpp + 1)]\n"
            "assert all(row(y)[0] == 0 for y in range(h))\n"
            "px = lambda x, y: row(y)[1 + x * bpp:1 + x * bpp + 3].hex()\n"
            "print(w, h, *[px(x, y) for x, y in [" +
            points + "]])\n";
        std::string py = dir.file("decode.py");
        write_file(py, std::vector<uint8_t>(script.begin(), script.end()));
        return tqtest::run("python3 '" + py + "' '" + png + "' 2>&1", out) == 0;
    }
    int saves = 0;
};

constexpr uint32_t kGxEnable = 1u << 25, kRageEnable = 1u << 24;

// ---- Catalogue, enumeration and life cycle ------------------------------------------

TEST_F(Mach64, BothKindsEnumerateWithTheirIdentityAndBars)
{
    build(kGxSlot);
    struct Case {
        int device;
        uint32_t id, class_rev, status_cmd_mask, bar0, bar1, bar2, rom;
        const char *name;
    };
    const Case cases[] = {
        {kGxDevice, 0x47581002, 0x03000002, 0x0200, 0xFF000000, 0, 0, 0xFFFF8000, "ATI Mach64 GX"},
        {kRageDevice, 0x47501002, 0x0300007C, 0x0280, 0xFF000000, 0xFFFFFF01, 0xFFFFF000, 0,
         "ATI 3D Rage Pro"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config(c.device, 0x00), c.id);
        EXPECT_EQ(config(c.device, 0x08), c.class_rev);
        EXPECT_EQ(config(c.device, 0x04) >> 16, c.status_cmd_mask);
        const uint32_t probes[] = {c.bar0, c.bar1, c.bar2};
        for (int b = 0; b < 3; b++) {
            bridge.address = type0(c.device, 0x10 + 4 * b);
            uint32_t keep = bridge.read();
            bridge.write(0xFFFFFFFF);
            EXPECT_EQ(bridge.read(), probes[b]) << "BAR" << b;
            bridge.write(keep);
        }
        bridge.address = type0(c.device, 0x30);
        bridge.write(0xFFFFFFFE);
        EXPECT_EQ(bridge.read(), c.rom);
        EXPECT_STREQ(pci_device_name(pci_find_bus(pci, 0)->devices[c.device]), c.name);
    }
    EXPECT_EQ(card->rom_size, 0x8000u);
    EXPECT_EQ(pci_card_at(pci, kRageSlot)->rom_size, 0u);
    // The Rage Pro's own answer for register $3C: line, pin 1, MIN_GNT 8.
    EXPECT_EQ(config(kRageDevice, 0x3C), 0x00080106u);
    EXPECT_EQ(config(kGxDevice, 0x3C) & 0xFFFF, 0x0105u);
}

TEST_F(Mach64, VideoMemoryAndMonitorComeFromTheSlotSetting)
{
    struct Case {
        const char *vram, *monitor;
        uint32_t size, code;
        uint8_t primary, extended;
        const char *row;
    };
    const Case cases[] = {
        {nullptr, "", 2 * kMB, 2, 6, monitor_sense_code(&mach64_monitors[0]), "13in_rgb"},
        {"4m", "none", 4 * kMB, 3, 7, 63, nullptr},
        {"2m", "multiscan_17", 2 * kMB, 2, 6, 0x0B, "multiscan_17"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.monitor);
        machine.configuration.slot_count = 0;
        if (c.vram)
            option(kGxSlot, "vram", c.vram);
        std::snprintf(slot(kGxSlot).monitor, sizeof slot(kGxSlot).monitor, "%s", c.monitor);
        build(kGxSlot);
        EXPECT_EQ(m->vram_size, c.size);
        EXPECT_EQ(get(M64_MEM_CNTL) & 7, c.code);
        EXPECT_EQ(m->sense_primary, c.primary);
        EXPECT_EQ(m->sense_extended, c.extended);
        EXPECT_STREQ(m->monitor ? m->monitor->id : nullptr, c.row);
        reseat();
    }
}

TEST_F(Mach64, TheRageProHasSixMegabytesAndItsPllDefaults)
{
    option(kRageSlot, "vram", "4m");
    build(kRageSlot);
    EXPECT_EQ(m->vram_size, 6 * kMB);
    EXPECT_EQ(get(M64_MEM_CNTL) & 0xF, 9u);
    uint8_t *vram = nullptr;
    EXPECT_EQ(card->ops->get_vram(card, &vram), 6 * kMB);
    EXPECT_EQ(vram, m->vram);
    // CLOCK_CNTL selects a PLL register with bits 15-10 and reads it in 23-16.
    for (auto [index, value] : {std::pair{2u, 0x36u}, {4u, 0x97u}, {3u, 0u}}) {
        set(M64_CLOCK_CNTL, index << 10);
        EXPECT_EQ(get(M64_CLOCK_CNTL) >> 16 & 0xFF, value) << index;
    }
    set(M64_CLOCK_CNTL, 5u << 10 | 1u << 9 | 0x5Au << 16);
    set(M64_CLOCK_CNTL, 5u << 10);
    EXPECT_EQ(get(M64_CLOCK_CNTL) >> 16 & 0xFF, 0x5Au);
    pci_reset(pci);
    EXPECT_EQ(m->pll[5], 0);
    EXPECT_EQ(m->pll[2], 0x36);
}

// ---- Register file and access paths -----------------------------------------------------

TEST_F(Mach64, TheGxApertureFollowsConfigCntl)
{
    build(kGxSlot);
    tqtest::LogCapture log({"video"}, 2);
    gx_aperture(2);  // 8 MB
    set(M64_CRTC_GEN_CNTL, 0x00000200);
    EXPECT_EQ(memory_read_32(kBar0 + 0x7FFC1C), 0x00020000u);  // byte-reversed
    EXPECT_EQ(memory_read_8(kBar0 + 0x7FFC1D), 0x02);          // lane 1
    EXPECT_FALSE(log.contains("past the 8 MB aperture"));
    EXPECT_EQ(memory_read_32(kBar0 + 0xFFFC1C), 0x00020000u);
    EXPECT_EQ(memory_read_32(kBar0 + 0xFFFC1C), 0x00020000u);
    int repeats = 0;
    for (const std::string &l : log.lines())
        repeats += l.find("access at BAR0 +$FFFC1C is past the 8 MB aperture") != std::string::npos;
    EXPECT_EQ(repeats, 1);

    gx_aperture(1);  // 4 MB: registers at its end, repeated above
    EXPECT_EQ(memory_read_32(kBar0 + 0x3FFC1C), 0x00020000u);
    EXPECT_EQ(memory_read_32(kBar0 + 0x7FFC1C), 0x00020000u);
    EXPECT_TRUE(log.contains("Mach64: aperture enabled: 4 MB at BAR0 base $80000000, register "
                             "alias at +$3FFC00"));

    gx_aperture(0);  // disabled: only the 8 MB register alias answers
    memory_write_8(kBar0 + 0x10, 0x77);
    EXPECT_EQ(memory_read_8(kBar0 + 0x10), 0xFF);
    EXPECT_EQ(memory_read_32(kBar0 + 0x7FFC1C), 0x00020000u);
    EXPECT_TRUE(log.contains("Mach64: aperture access at +$000010 with CFG_MEM_AP_SIZE = 0"));
    EXPECT_EQ(mach64_fb_address(card), 0u);  // BAR0 decodes, the aperture does not
    gx_aperture(2);
    EXPECT_EQ(m->vram[0x10], 0);

    // With 2 MB, the aperture between VRAM and the register block is empty.
    EXPECT_EQ(memory_read_32(kBar0 + 0x300000), 0xFFFFFFFFu);
    // A 32-bit write at the end of VRAM wraps to its start (the CPU path
    // would split it at the page boundary, so the aperture takes it whole).
    mach64_ap_ops.write32(m, m->vram_size - 2, 0x11223344);
    EXPECT_EQ(m->vram[m->vram_size - 2], 0x11);
    EXPECT_EQ(m->vram[m->vram_size - 1], 0x22);
    EXPECT_EQ(m->vram[0], 0x33);
    EXPECT_EQ(m->vram[1], 0x44);
    EXPECT_EQ(mach64_ap_ops.read32(m, m->vram_size - 2), 0x11223344u);
    EXPECT_EQ(mach64_ap_ops.peek16(m, m->vram_size - 1), 0x2233u);
}

TEST_F(Mach64, GxRegisterRulesThroughTheIoPorts)
{
    build(kGxSlot);
    tqtest::LogCapture log({"video"}, 3);
    gx_aperture(2);
    // Select 31 repeats CRTC_H_TOTAL_DISP; select 30 is unassigned.
    memory_write_32(io_base + 0x7EEC, __builtin_bswap32(0x004F0063));
    EXPECT_EQ(get(M64_CRTC_H_TOTAL_DISP), 0x004F0063u);
    EXPECT_EQ(memory_read_16(io_base + 0x02EC), 0x6300u);  // lanes 0 and 1
    memory_write_8(io_base + 0x02EE, 0x12);                // lane 2, read-modify-write
    EXPECT_EQ(get(M64_CRTC_H_TOTAL_DISP), 0x00120063u);
    EXPECT_EQ(memory_read_8(io_base + 0x7AEC), 0xFF);
    EXPECT_EQ(memory_read_32(io_base + 0x7AEC), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("Mach64: I/O read of unassigned select $1E (address $7AEC)"));
    // A peek of it reads the same and is reported as well.
    for (uint32_t size : {1u, 4u}) {
        log.clear();
        EXPECT_EQ(size == 1 ? mach64_io_ops.peek8(m, 0x7AEC) : mach64_io_ops.peek32(m, 0x7AEC),
                  size == 1 ? 0xFFu : 0xFFFFFFFFu);
        EXPECT_TRUE(log.contains("Mach64: I/O read of unassigned select $1E (address $7AEC)"))
            << size;
    }
    memory_write_32(io_base + 0x7AEC, 1);
    EXPECT_TRUE(log.contains("Mach64: I/O write of unassigned select $1E (address $7AEC) = "
                             "$00000001"));

    // MEM_CNTL keeps the card's size code.
    set(M64_MEM_CNTL, 0x00000000);
    EXPECT_EQ(get(M64_MEM_CNTL), 2u);
    EXPECT_TRUE(
        log.contains("Mach64: MEM_CNTL wrote MEM_SIZE=0 but this card has 2 MB — keeping 2"));
    // Read-only identity and status.
    set(M64_CONFIG_CHIP_ID, 0);
    EXPECT_EQ(get(M64_CONFIG_CHIP_ID), 0x020000D7u);
    EXPECT_EQ(memory_read_32(io_base + 0x6EEC), __builtin_bswap32(0x020000D7));
    EXPECT_EQ(get(M64_CONFIG_STAT0), 0x02800028u);
    set(M64_CONFIG_STAT1, 5);
    EXPECT_EQ(get(M64_CONFIG_STAT1), 0u);
    EXPECT_TRUE(log.contains("Mach64: write to read-only register (dword $3A) = $00000005 — "
                             "ignored"));
    // CONFIG_CNTL is reached only through the ports.
    EXPECT_EQ(memory_read_32(io_base + 0x6AEC), __builtin_bswap32(0x2002));
    // A location that disagrees with BAR0 is reported; the decode stays on BAR0.
    memory_write_32(io_base + 0x6AEC, __builtin_bswap32(0x1002));
    EXPECT_TRUE(log.contains("CFG_MEM_AP_LOC places the aperture at $40000000 but BAR0 is "
                             "assigned at $80000000 — keeping the BAR-relative view; one of the "
                             "two is wrong"));
    EXPECT_EQ(get(M64_CONFIG_CHIP_ID), 0x020000D7u);
    EXPECT_EQ(get(M64_GUI_STAT), 0u);
    // Reset defaults of the engine's clip and mask.
    EXPECT_EQ(get(M64_SC_RIGHT), 0xFFFFu);
    EXPECT_EQ(get(M64_DP_WRITE_MASK), 0xFFFFFFFFu);
}

TEST_F(Mach64, RageProApertureSwizzleAndRegisterBars)
{
    build(kRageSlot);
    tqtest::LogCapture log({"video"}, 3);
    // 32-bit aperture pixels: the lower half swaps bytes within each dword.
    set(M64_MEM_CNTL, 6u << 24);
    memory_write_8(kBar0 + 0, 0xAB);
    EXPECT_EQ(m->vram[3], 0xAB);
    memory_write_8(kBar0 + 0x800000, 0xCD);
    EXPECT_EQ(m->vram[0], 0xCD);
    memory_write_32(kBar0 + 0x10, 0x11223344);
    EXPECT_EQ(memory_read_32(kBar0 + 0x800010), 0x44332211u);
    EXPECT_EQ(memory_read_32(kBar0 + 0x10), 0x11223344u);
    set(M64_MEM_CNTL, 3u << 24);  // 16-bit pixels
    memory_write_16(kBar0 + 0x20, 0xA1B2);
    EXPECT_EQ(memory_read_16(kBar0 + 0x800020), 0xB2A1u);

    // Identity and read-only registers.
    EXPECT_EQ(get(M64_CONFIG_CHIP_ID), 0x7C004750u);
    EXPECT_EQ(get(M64_GUI_STAT), 0x00200000u);
    set(M64_RP_CONFIG_CNTL, 0);
    EXPECT_EQ(get(M64_RP_CONFIG_CNTL), 0x00002042u);
    EXPECT_TRUE(log.contains("Rage Pro: write to read-only register (dword $37) = $00000000 — "
                             "ignored"));
    set(M64_MEM_CNTL, 0);
    EXPECT_EQ(get(M64_MEM_CNTL), 9u);
    EXPECT_TRUE(
        log.contains("Rage Pro: MEM_CNTL wrote MEM_SIZE=0; this chip has 6 MB — keeping 9"));

    // BAR1 reaches dwords $00-$3F, BAR2 block 0 at +$400 and block 1 below.
    memory_write_32(io_base + kBar1 + reg(0x20), __builtin_bswap32(0xCAFEF00D));
    EXPECT_EQ(get(0x20), 0xCAFEF00Du);
    EXPECT_EQ(memory_read_8(io_base + kBar1 + reg(0x20) + 1), 0xF0);
    EXPECT_EQ(__builtin_bswap32(memory_read_32(kBar2 + 0x400 + reg(0x20))), 0xCAFEF00Du);
    EXPECT_EQ(__builtin_bswap32(memory_read_32(kBar2 + 0xC00 + reg(0x20))), 0xCAFEF00Du);
    memory_write_32(kBar2 + reg(0x12), __builtin_bswap32(0x12345678));
    EXPECT_EQ(m->block1[0x12], 0x12345678u);
    EXPECT_EQ(get(0x12), 0u);
    memory_write_8(kBar2 + reg(0x12), 0xEE);
    EXPECT_EQ(m->block1[0x12], 0x123456EEu);
    // Block 1 in the aperture only while BUS_CNTL bit 27 is set.
    EXPECT_NE(__builtin_bswap32(memory_read_32(kBar0 + 0x7FF800 + reg(0x12))), 0x123456EEu);
    set(M64_BUS_CNTL, 1u << 27);
    EXPECT_EQ(__builtin_bswap32(memory_read_32(kBar0 + 0x7FF800 + reg(0x12))), 0x123456EEu);
    // BUS_CNTL bit 4 turns the register block into memory past the 6 MB.
    set(M64_BUS_CNTL, 1u << 4);
    EXPECT_EQ(memory_read_8(kBar0 + 0x7FFC00), 0xFF);
    memory_write_32(kBar2 + 0x400 + reg(M64_BUS_CNTL), 0);
    EXPECT_EQ(get(M64_CONFIG_CHIP_ID), 0x7C004750u);

    // A cache line through BAR2 writes eight registers in address order.
    uint8_t line[32] = {};
    for (int k = 0; k < 8; k++)
        line[4 * k] = (uint8_t)(0x10 + k);
    ragepro_mmio_ops.write_line(m, 0x400 + reg(0x20), line);
    EXPECT_EQ(get(0x20), 0x10u);
    EXPECT_EQ(get(0x27), 0x17u);
    // A line into HOST_DATA0-15 is stored as it stands.
    ragepro_mmio_ops.write_line(m, 0x400 + reg(0x84), line);
    EXPECT_EQ(get(0x84), 0x10u);
    EXPECT_EQ(get(0x8B), 0x17u);

    // A peek of DAC_REGS mid-entry shows the index the next entry will
    // have, without advancing the ports.
    memory_write_8(kBar2 + 0x400 + reg(M64_DAC_REGS), 5);
    memory_write_8(kBar2 + 0x400 + reg(M64_DAC_REGS) + 1, 0x11);
    memory_write_8(kBar2 + 0x400 + reg(M64_DAC_REGS) + 1, 0x22);
    EXPECT_EQ(ragepro_mmio_ops.peek32(m, 0x400 + reg(M64_DAC_REGS)) & 0xFF, 6u);
    EXPECT_EQ(ragepro_mmio_ops.peek8(m, 0x400 + reg(M64_DAC_REGS) + 3), 5);
    EXPECT_EQ(m->port.counter, 2);
    memory_write_8(kBar2 + 0x400 + reg(M64_DAC_REGS) + 1, 0x33);
    EXPECT_EQ(m->palette[5][2], 0x33);
    EXPECT_EQ(memory_read_8(kBar2 + 0x400 + reg(M64_DAC_REGS) + 3), 6);
}

// ---- CRTC and display ----------------------------------------------------------------------

TEST_F(Mach64, EveryDepthShowsTheFrameBufferAsTheDriverFillsIt)
{
    build(kGxSlot);
    gx_aperture(2);
    struct Case {
        uint32_t pixel_width;
        uint32_t format;
        uint32_t bytes;
        uint32_t pixel;   // the first pixel, as the guest writes it
        uint8_t rgba[4];  // what the screenshot shows for it
    };
    const Case cases[] = {
        {2, DISPLAY_8BPP_CLUT, 1, 0x05, {0x10, 0x20, 0x30, 0xFF}},
        {3, DISPLAY_16BPP_555, 2, 0x7C00, {0xFF, 0x00, 0x00, 0xFF}},
        {4, DISPLAY_16BPP_565, 2, 0x07E0, {0x00, 0xFF, 0x00, 0xFF}},
        {5, DISPLAY_32BPP_XRGB, 4, 0x000000FF, {0x00, 0x00, 0xFF, 0xFF}},
        {6, DISPLAY_32BPP_XRGB, 4, 0x00123456, {0x12, 0x34, 0x56, 0xFF}},
    };
    // Palette entry 5 through the DAC ports: index, then red, green, blue.
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 0, 5);
    for (uint8_t c : {0x10, 0x20, 0x30})
        memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 1, c);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pixel_width);
        mode_640x480(c.pixel_width, kGxEnable);
        const display_t *d = display();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, 640u);
        EXPECT_EQ(d->height, 480u);
        EXPECT_EQ(d->stride, 640 * c.bytes);
        EXPECT_EQ(d->format, c.format);
        EXPECT_EQ(d->pixels, m->vram);
        EXPECT_EQ(d->clut_len, c.format == DISPLAY_8BPP_CLUT ? 256u : 0u);
        EXPECT_EQ(mach64_fb_address(card), kBar0);
        // The guest fills pixel (0, 0) and pixel (639, 479), clears the rest of row 0.
        for (uint32_t x = 0; x < 640 * c.bytes; x += 4)
            memory_write_32(kBar0 + x, 0);
        uint32_t last = (479 * 640 + 639) * c.bytes;
        for (uint32_t i = 0; i < c.bytes; i++) {
            uint8_t byte = (uint8_t)(c.pixel >> (8 * (c.bytes - 1 - i)));
            memory_write_8(kBar0 + i, byte);
            memory_write_8(kBar0 + last + i, byte);
        }
        std::vector<uint8_t> shot = screenshot();
        ASSERT_EQ(shot.size(), 640u * 480 * 4);
        EXPECT_EQ(std::vector<uint8_t>(shot.begin(), shot.begin() + 4),
                  std::vector<uint8_t>(c.rgba, c.rgba + 4));
        EXPECT_EQ(std::vector<uint8_t>(shot.end() - 4, shot.end()),
                  std::vector<uint8_t>(c.rgba, c.rgba + 4));
        EXPECT_EQ(shot[4 * 1 + 3], 0xFF);
        EXPECT_EQ(shot[4 * 1 + 0] | shot[4 * 1 + 1] | shot[4 * 1 + 2], 0);
    }
    // A display offset moves the shown frame and the framebuffer address.
    set(M64_CRTC_OFF_PITCH, 80u << 22 | 0x100);
    EXPECT_EQ(display()->pixels, m->vram + 0x800);
    EXPECT_EQ(mach64_fb_address(card), kBar0 + 0x800);
}

// The screenshot file, read back by tools of their own: pngcheck checks the
// file and Python's zlib decodes its rows.
TEST_F(Mach64, TheScreenshotFileShowsTheFrameBuffer)
{
    std::string check;
    if (tqtest::run("command -v pngcheck && command -v python3", &check) != 0)
        GTEST_SKIP() << "pngcheck or python3 is missing";
    build(kGxSlot);
    gx_aperture(2);
    mode_640x480(4, kGxEnable);  // 16 bits, 5-6-5
    for (uint32_t x = 0; x < 640; x++)
        memory_write_16(kBar0 + 2 * x, (uint16_t)(x < 320 ? 0xF800 : 0x001F));
    memory_write_16(kBar0 + (479 * 640 + 639) * 2, 0xFFFF);
    std::string png = dir.file("shot.png");
    ASSERT_EQ(png_save_display(display(), png.c_str()), 0);
    EXPECT_EQ(tqtest::run("pngcheck '" + png + "' 2>&1", &check), 0) << check;
    std::string out;
    ASSERT_TRUE(png_pixels(png, "(0,0),(319,0),(320,0),(639,479),(5,5)", &out)) << out;
    EXPECT_EQ(out, "640 480 ff0000 ff0000 0000ff ffffff 000000\n");
}

TEST_F(Mach64, RageProNeedsBit24AndShowsItsFrameInTheUpperHalf)
{
    build(kRageSlot);
    mode_640x480(2, kGxEnable);
    const display_t *d = display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pixels, m->blank);
    EXPECT_EQ(mach64_fb_address(card), 0u);
    mode_640x480(2, kRageEnable);
    EXPECT_EQ(d->pixels, m->vram);
    EXPECT_EQ(d->stride, 640u);
    EXPECT_EQ(mach64_fb_address(card), kBar0 + 0x800000);
    // The 6-bit palette is widened into the colour table.
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS), 1);  // index 1
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 1, 0x3F);
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 1, 0x20);
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 1, 0x00);
    memory_write_8(kBar0 + 0x800000, 1);
    std::vector<uint8_t> shot = screenshot();
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot[0], 0xFF);
    EXPECT_EQ(shot[1], 0x82);
    EXPECT_EQ(shot[2], 0x00);
}

TEST_F(Mach64, FramesThatCannotBeShownAreBlank)
{
    build(kGxSlot);
    gx_aperture(2);
    tqtest::LogCapture log({"video"}, 2);
    const display_t *d = display();
    // 1152 x 870 at 32 bits needs 4008960 bytes; the card has 2 MB.
    set(M64_CRTC_H_TOTAL_DISP, 143u << 16);
    set(M64_CRTC_V_TOTAL_DISP, 869u << 16);
    set(M64_CRTC_OFF_PITCH, 144u << 22);
    m->blank[0] = 0x55;
    set(M64_CRTC_GEN_CNTL, kGxEnable | 6u << 8);
    EXPECT_EQ(d->pixels, m->blank);
    EXPECT_EQ(d->width, 1152u);
    EXPECT_EQ(d->height, 2097152u / 4608);
    EXPECT_EQ(m->blank[0], 0);
    EXPECT_EQ(mach64_fb_address(card), 0u);
    EXPECT_TRUE(log.contains("Mach64: mode: 1152x870 32 bpp stride=4608 base=$000000 BLANKED"));

    // An implausible line count blanks at 640 x 480.
    set(M64_CRTC_V_TOTAL_DISP, 1600u << 16);
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->pixels, m->blank);
    EXPECT_TRUE(log.contains("Mach64: implausible CRTC geometry 1152x1601 — blanking"));

    // Display disable (bit 6) and a zero pitch blank as well.
    mode_640x480(2, kGxEnable | 1u << 6);
    EXPECT_EQ(d->pixels, m->blank);
    mode_640x480(2, kGxEnable);
    EXPECT_EQ(d->pixels, m->vram);

    // Depths the model does not render keep the mode, with one message.
    set(M64_CRTC_GEN_CNTL, kGxEnable | 1u << 8);
    set(M64_CRTC_GEN_CNTL, kGxEnable | 7u << 8);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(d->pixels, m->vram);
    int said = 0;
    for (const std::string &l : log.lines())
        said += l.find("is not a depth this model renders") != std::string::npos;
    EXPECT_EQ(said, 1);
    // Pixel width 0 shows the blank buffer until the next frame.
    set(M64_CRTC_GEN_CNTL, kGxEnable);
    EXPECT_EQ(d->pixels, m->blank);
    pci_frame_tick(pci);
    EXPECT_EQ(d->pixels, m->vram);
}

TEST_F(Mach64, VerticalBlankInterruptAssertsAndIsAcknowledged)
{
    build(kGxSlot);
    gx_aperture(2);
    irqs.clear();
    set(M64_CRTC_INT_CNTL, 0x02);
    EXPECT_TRUE(irqs.empty());
    pci_frame_tick(pci);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_EQ(irqs[0], std::make_pair(kGxSlot, 1));
    EXPECT_EQ(get(M64_CRTC_INT_CNTL) & 0x16, 0x06u);
    // A byte write to another lane leaves the status pending.
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_CRTC_INT_CNTL) + 1, 0x00);
    EXPECT_EQ(get(M64_CRTC_INT_CNTL) & 0x06, 0x06u);
    EXPECT_EQ(irqs.size(), 1u);
    set(M64_CRTC_INT_CNTL, 0x06);  // acknowledge, keep enabled
    ASSERT_EQ(irqs.size(), 2u);
    EXPECT_EQ(irqs[1], std::make_pair(kGxSlot, 0));
    EXPECT_EQ(get(M64_CRTC_INT_CNTL) & 0x16, 0x02u);
    // The guest cannot set the status bits itself.
    set(M64_CRTC_INT_CNTL, 0x14);
    EXPECT_EQ(get(M64_CRTC_INT_CNTL) & 0x14, 0u);
    EXPECT_EQ(irqs.size(), 2u);
    // A reset releases a raised line.
    set(M64_CRTC_INT_CNTL, 0x02);
    pci_frame_tick(pci);
    EXPECT_EQ(irqs.back(), std::make_pair(kGxSlot, 1));
    pci_reset(pci);
    EXPECT_EQ(irqs.back(), std::make_pair(kGxSlot, 0));
    EXPECT_EQ(mach64_reg_read(m, M64_CRTC_INT_CNTL, true), 0u);
}

// The raster runs on a 60 Hz period of CPU cycles.
TEST_F(Mach64, TheRasterPositionFollowsTheCpuClock)
{
    row.clock = 6000000;  // a frame is 100000 cycles
    cpu_ops_t cpu = chiptest::idle_cpu_ops();
    machine.scheduler = scheduler_new(&cpu, nullptr);
    ASSERT_NE(machine.scheduler, nullptr);
    build(kGxSlot);
    gx_aperture(2);
    struct Case {
        uint32_t v_total;  // CRTC_V_TOTAL_DISP
        uint64_t cycle;
        uint32_t line;
        bool in_blank;
    };
    const Case cases[] = {
        {479u << 16, 50000, 262, false},       // total 0 counts as 525 lines
        {479u << 16, 99999, 524, true},        // past the 480 shown lines
        {479u << 16 | 599, 80000, 480, true},  // 600 lines
        {479u << 16 | 599, 79999, 479, false},
        {700u << 16 | 99, 95000, 95, true},  // shown beyond the total: T - T / 16 = 94
        {700u << 16 | 99, 93000, 93, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycle);
        set(M64_CRTC_V_TOTAL_DISP, c.v_total);
        set(M64_CRTC_VLINE_CRNT_VLINE, 0xFFFF1234);
        machine.scheduler->core.cycle_base = c.cycle + 3 * 100000;
        EXPECT_EQ(get(M64_CRTC_VLINE_CRNT_VLINE), c.line << 16 | 0x1234);
        EXPECT_EQ(get(M64_CRTC_INT_CNTL) & 1, c.in_blank ? 1u : 0u);
    }
    pci_free(pci);
    pci = nullptr;
    machine.pci = nullptr;
    scheduler_free(machine.scheduler);
    machine.scheduler = nullptr;
    pci = pci_create(&machine);
    machine.pci = pci;
}

// ---- Checkpoints -----------------------------------------------------------------------------

TEST_F(Mach64, ACheckpointRestoresRegistersMemoryDisplayAndTheLine)
{
    option(kGxSlot, "vram", "4m");
    build(kGxSlot);
    gx_aperture(2);
    memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS), 5);
    for (uint8_t c : {0x10, 0x20, 0x30})
        memory_write_8(kBar0 + 0x7FFC00 + reg(M64_DAC_REGS) + 1, c);
    mode_640x480(2, kGxEnable);
    memory_write_32(kBar0 + 0x3FFFF0 - 0x400, 0xDEADBEEF);  // near the end of 4 MB
    memory_write_8(kBar0, 5);
    set(M64_CRTC_INT_CNTL, 0x02);
    pci_frame_tick(pci);
    std::vector<uint8_t> before = screenshot();
    std::string path = save();
    std::string direct = dir.file("direct.checkpoint");
    checkpoint_t *w = ckpt_open_write(direct.c_str(), 1);
    mach64_checkpoint_save(card, w);
    ASSERT_TRUE(ckpt_close(w));
    {
        // The first block's layout: CONFIG_CNTL in the register file's last
        // dword, the VRAM size, the palette and the GX's untouched PLL area.
        std::vector<uint8_t> block(4192);
        checkpoint_t *r = ckpt_open_read(direct.c_str());
        ckpt_read(r, block.data(), block.size(), nullptr, __FILE__, __LINE__);
        EXPECT_FALSE(ckpt_failed(r));
        ckpt_close(r);
        EXPECT_EQ(block[1024] | block[1025] << 8, 0x2002);
        EXPECT_EQ(block[1028] | block[1029] << 8, 0x2EC);
        EXPECT_EQ(block[1032 + 2], 0x40);  // 4 MB
        EXPECT_EQ(block[1045], 0xFF);      // pixel mask
        EXPECT_EQ(block[1054 + 1], 1);     // RGB514 register 1
        EXPECT_EQ(block[2334 + 15 + 2], 0x30);
        EXPECT_EQ(block[4128 + 2], 0);
    }

    // Restored into a card set up with 2 MB: the checkpoint's 4 MB wins.
    machine.configuration.slot_count = 0;
    std::snprintf(slot(kGxSlot).card, sizeof slot(kGxSlot).card, "mach64_gx");
    irqs.clear();
    ASSERT_TRUE(restore(path, kGxSlot));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vram_size, 4 * kMB);
    EXPECT_EQ(m->regs[M64_CONFIG_CNTL], 0x2002u);
    EXPECT_EQ(m->regs[M64_MEM_CNTL] & 7, 3u);
    EXPECT_EQ(m->vram[0x3FFFF0 - 0x400], 0xDE);
    EXPECT_EQ(m->palette[5][2], 0x30);
    EXPECT_EQ(screenshot(), before);
    ASSERT_FALSE(irqs.empty());
    EXPECT_EQ(irqs.back(), std::make_pair(kGxSlot, 1));

    // The card's own blocks loaded into a 2 MB card resize its memory.
    reseat();
    build(kGxSlot);
    ASSERT_EQ(m->vram_size, 2 * kMB);
    checkpoint_t *r = ckpt_open_read(direct.c_str());
    mach64_checkpoint_load(card, r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_EQ(m->vram_size, 4 * kMB);
    EXPECT_EQ(m->vram[0x3FFFF0 - 0x400], 0xDE);
    EXPECT_EQ(screenshot(), before);
}

TEST_F(Mach64, DamagedBlocksAreRefused)
{
    build(kGxSlot);
    gx_aperture(2);
    struct Case {
        const char *what;
        size_t size;
        uint32_t vram;
    };
    const Case cases[] = {
        {"short block", 100, 0},
        {"no VRAM", 4192, 0},
        {"VRAM beyond the aperture", 4192, 0x40000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("bad.checkpoint");
        std::vector<uint8_t> block(c.size, 0xA5);
        if (c.size >= 1036)
            for (int i = 0; i < 4; i++)
                block[1032 + i] = (uint8_t)(c.vram >> (8 * i));
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        ckpt_write(w, block.data(), block.size(), nullptr, __FILE__, __LINE__);
        ASSERT_TRUE(ckpt_close(w));
        checkpoint_t *r = ckpt_open_read(path.c_str());
        tqtest::LogCapture log({"video", "ckpt"}, 0);
        mach64_checkpoint_load(card, r);
        EXPECT_TRUE(ckpt_failed(r));
        EXPECT_EQ(log.contains("is not a card's; refused"), c.size == 4192) << log.text();
        ckpt_close(r);
        EXPECT_EQ(m->regs[M64_CONFIG_CNTL], 0x2002u);
        EXPECT_EQ(m->vram_size, 2 * kMB);
        EXPECT_EQ(m->regs[M64_CONFIG_CHIP_ID], 0u);
    }
}

// ---- DAC ports, palette, cursor and monitor sense ------------------------------------

constexpr uint32_t kDacPorts = kBar0 + 0x7FFC00 + 4 * M64_DAC_REGS;

TEST_F(Mach64, PaletteThroughTheDacPortsAdvancesItsIndices)
{
    build(kGxSlot);
    gx_aperture(2);
    memory_write_8(kDacPorts + 0, 5);
    for (uint8_t c : {0x11, 0x12, 0x13, 0x21, 0x22, 0x23})
        memory_write_8(kDacPorts + 1, c);
    EXPECT_EQ(memory_read_8(kDacPorts + 0), 7);
    EXPECT_EQ(std::vector<uint8_t>(m->palette[5], m->palette[5] + 3),
              (std::vector<uint8_t>{0x11, 0x12, 0x13}));
    EXPECT_EQ(std::vector<uint8_t>(m->palette[6], m->palette[6] + 3),
              (std::vector<uint8_t>{0x21, 0x22, 0x23}));
    m->palette[9][0] = 0x90;
    m->palette[9][1] = 0x91;
    m->palette[9][2] = 0x92;
    memory_write_8(kDacPorts + 0, 9);
    for (uint8_t c : {0x90, 0x91, 0x92})
        EXPECT_EQ(memory_read_8(kDacPorts + 1), c);
    EXPECT_EQ(memory_read_8(kDacPorts + 0), 10);
    // The write index wraps at 256 and the pixel mask is its own port.
    memory_write_8(kDacPorts + 0, 0xFF);
    for (int i = 0; i < 3; i++)
        memory_write_8(kDacPorts + 1, 0x44);
    EXPECT_EQ(memory_read_8(kDacPorts + 0), 0);
    EXPECT_EQ(memory_read_8(kDacPorts + 2), 0xFF);
    memory_write_8(kDacPorts + 2, 0x0F);
    EXPECT_EQ(memory_read_8(kDacPorts + 2), 0x0F);
}

TEST_F(Mach64, TheGxExtensionSelectReachesTheRgb514File)
{
    build(kGxSlot);
    gx_aperture(2);
    set(M64_DAC_CNTL, 1);
    memory_write_8(kDacPorts + 0, 0x71);  // RS 4: index low byte, not the palette index
    memory_write_8(kDacPorts + 1, 0x00);  // RS 5: index high byte
    EXPECT_EQ(m->rgb514_index, 0x71);
    EXPECT_EQ(m->port.write_index, 0);
    memory_write_8(kDacPorts + 2, 0x45);  // RS 6
    EXPECT_EQ(m->rgb514[0x71], 0x45);
    EXPECT_EQ(memory_read_8(kDacPorts + 2), 0x45);
    EXPECT_EQ(memory_read_8(kDacPorts + 0), 0x71);
    memory_write_8(kDacPorts + 3, 0x5A);  // RS 7
    EXPECT_EQ(m->rgb514[7], 0x5A);
    // Index 0 and 1 read fixed values; past the file reads 0 and drops writes.
    memory_write_8(kDacPorts + 0, 0x01);
    EXPECT_EQ(memory_read_8(kDacPorts + 2), 1);
    tqtest::LogCapture log({"video"}, 1);
    memory_write_8(kDacPorts + 0, 0x00);
    memory_write_8(kDacPorts + 1, 0x05);
    EXPECT_EQ(m->rgb514_index, 0x500);
    EXPECT_EQ(memory_read_8(kDacPorts + 2), 0);
    EXPECT_TRUE(log.contains("RGB514 indexed read past the file: $0500")) << log.text();
    memory_write_8(kDacPorts + 2, 0x77);
    EXPECT_TRUE(log.contains("RGB514 indexed write past the file: $0500 = $77")) << log.text();
    // With the select back at 0 the ports are the palette's again.
    set(M64_DAC_CNTL, 0);
    memory_write_8(kDacPorts + 0, 0x33);
    EXPECT_EQ(m->port.write_index, 0x33);
}

// The pins a direction value shows, from the monitor's primary and extended codes.
uint8_t expected_pins(uint8_t dir, uint8_t p, uint8_t e)
{
    switch (dir) {
    case 0:
        return p;
    case 1:
        return (uint8_t)((e & 1) << 1 | (e >> 1 & 1) << 2);
    case 2:
        return (uint8_t)((e >> 2 & 1) | (e >> 3 & 1) << 2);
    case 4:
        return (uint8_t)((e >> 4 & 1) | (e >> 5 & 1) << 1);
    default:
        return 7;
    }
}

TEST_F(Mach64, EveryMonitorAnswersTheSenseWalk)
{
    std::vector<const monitor_info_t *> rows;
    for (const monitor_info_t *r = mach64_monitors; r->id; r++)
        rows.push_back(r);
    rows.push_back(nullptr);
    for (const monitor_info_t *row : rows) {
        for (int which : {kGxSlot, kRageSlot}) {
            SCOPED_TRACE(row ? row->id : "none");
            SCOPED_TRACE(which);
            machine.configuration.slot_count = 0;
            std::snprintf(slot(which).monitor, sizeof slot(which).monitor, "%s",
                          row ? row->id : "none");
            build(which);
            if (which == kGxSlot)
                gx_aperture(2);
            // The built-in Rage Pro may take its monitor from the model.
            if (which == kGxSlot) {
                EXPECT_EQ(m->monitor, row);
            }
            const monitor_info_t *seen = m->monitor;
            uint8_t p = seen ? seen->sense : 7, e = monitor_sense_code(seen);
            EXPECT_EQ(m->sense_primary, p);
            for (uint8_t dir : {0, 1, 2, 4}) {
                uint8_t pins;
                if (which == kGxSlot) {
                    set(M64_DAC_CNTL, (uint32_t)dir << 27);
                    pins = (uint8_t)(get(M64_DAC_CNTL) >> 24 & 7);
                } else {
                    uint32_t d = (dir & 1u) << 24 | (dir >> 1 & 3u) << 28;
                    set(M64_GP_IO, d);
                    uint32_t v = get(M64_GP_IO);
                    // A driven pin reads what was stored there: 0.
                    pins = (uint8_t)((v >> 8 & 1) | (v >> 12 & 1) << 1 | (v >> 13 & 1) << 2);
                }
                EXPECT_EQ(pins, expected_pins(dir, p, e)) << "direction " << (int)dir;
            }
            EXPECT_TRUE(m->probed);
            EXPECT_EQ(m->sensed_primary, p);
            EXPECT_EQ(m->sensed_extended, e);
            reseat();
        }
    }
}

TEST_F(Mach64, SenseEdgesReservedDirectionsAndDrivenPins)
{
    build(kGxSlot);  // 13in_rgb: P = 6, E = $2B
    gx_aperture(2);
    const uint8_t want[] = {6, 6, 4, 2};
    const uint8_t dirs[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; i++) {
        set(M64_DAC_CNTL, (uint32_t)dirs[i] << 27);
        EXPECT_EQ(get(M64_DAC_CNTL) >> 24 & 7, want[i]) << (int)dirs[i];
    }
    tqtest::LogCapture log({"video"}, 1);
    set(M64_DAC_CNTL, 3u << 27);
    EXPECT_EQ(get(M64_DAC_CNTL) >> 24 & 7, 7u);
    EXPECT_TRUE(log.contains("reserved DAC_MON_ID_DIR value 3 — reporting all pins high"))
        << log.text();
    EXPECT_EQ(m->sensed_extended, 0x2B);  // the reserved value left the walk's result alone

    reseat();
    build(kRageSlot);
    // All directions clear: the primary code in pins 8, 12, 13; other bits kept.
    set(M64_GP_IO, 0x00000001);
    EXPECT_EQ(get(M64_GP_IO), 0x00000001u | 0u << 8 | 1u << 12 | 1u << 13);
    // A driven pin reads its stored bit, whatever the monitor says.
    set(M64_GP_IO, 1u << 24 | 1u << 8);
    EXPECT_EQ(get(M64_GP_IO) & (1u << 8), 1u << 8);
    EXPECT_EQ(m->sense_direction, 1);
    // A reserved direction through GP_IO is not recorded.
    set(M64_GP_IO, 1u << 24 | 1u << 28);
    EXPECT_EQ(m->sense_direction, 1);
    EXPECT_EQ(get(M64_GP_IO) & 0x3100u, 1u << 13);  // pins 8 and 12 driven, 13 high
}

TEST_F(Mach64, RageProSixBitPaletteExpandsInTheColourTable)
{
    build(kRageSlot);
    mode_640x480(2, kRageEnable);
    memory_write_8(kDacPorts + 0, 1);
    for (uint8_t c : {0x3F, 0x20, 0x00})
        memory_write_8(kDacPorts + 1, c);
    EXPECT_EQ(m->colour_table[4 + 0], 0xFF);
    EXPECT_EQ(m->colour_table[4 + 1], 0x82);
    EXPECT_EQ(m->colour_table[4 + 2], 0x00);
    EXPECT_EQ(m->colour_table[4 + 3], 0xFF);
    set(M64_DAC_CNTL, 1u << 8);  // 8-bit DAC: as stored
    EXPECT_EQ(m->colour_table[4 + 0], 0x3F);
    EXPECT_EQ(m->colour_table[4 + 1], 0x20);
    EXPECT_EQ(display()->dirty[DISPLAY_DIRTY_CLUT], 1);
    set(M64_DAC_CNTL, 0);  // back to 6 bits
    EXPECT_EQ(m->colour_table[4 + 1], 0x82);
}

// A 64 x 64 cursor image whose first row starts with codes 0, 1, 2, 3 and is
// transparent everywhere else.
void cursor_image(uint8_t *at, uint32_t swizzle = 0)
{
    for (uint32_t i = 0; i < 1024; i++)
        at[i ^ swizzle] = 0xAA;
    at[0 ^ swizzle] = 0 | 1 << 2 | 2 << 4 | 3 << 6;
}

TEST_F(Mach64, TheCursorIsDrawnIntoTheScreenshotOnly)
{
    build(kGxSlot);
    gx_aperture(2);
    mode_640x480(4, kGxEnable);  // 5-6-5
    constexpr uint32_t kImage = 0x100000;
    cursor_image(m->vram + kImage);
    for (uint32_t x = 100; x < 104; x++)
        memory_write_16(kBar0 + (50 * 640 + x) * 2, 0x07E0);
    set(M64_CUR_OFFSET, kImage / 8);
    set(M64_CUR_HORZ_VERT_POSN, 50u << 16 | 100);
    set(M64_CUR_HORZ_VERT_OFF, 0);
    set(M64_CUR_CLR0, 0xFF000000);  // red
    set(M64_CUR_CLR1, 0x0000FF00);  // blue
    set(M64_GEN_TEST_CNTL, 1u << 7);
    mach64_frame_tick(card, nullptr);
    std::vector<uint8_t> shot = screenshot();
    ASSERT_EQ(shot.size(), 640u * 480 * 4);
    auto px = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = &shot[(y * 640 + x) * 4];
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(100, 50), (std::vector<uint8_t>{0xFF, 0, 0}));
    EXPECT_EQ(px(101, 50), (std::vector<uint8_t>{0, 0, 0xFF}));
    EXPECT_EQ(px(102, 50), (std::vector<uint8_t>{0, 0xFF, 0}));     // transparent
    EXPECT_EQ(px(103, 50), (std::vector<uint8_t>{0xFF, 0, 0xFF}));  // inverted
    EXPECT_EQ(px(99, 50), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(memory_read_16(kBar0 + (50 * 640 + 100) * 2), 0x07E0);  // VRAM untouched
    // The screenshot file carries the cursor too.
    std::string png = dir.file("cursor.png"), out;
    ASSERT_EQ(png_save_display(display(), png.c_str()), 0);
    if (tqtest::run("command -v python3", &out) == 0) {
        ASSERT_TRUE(png_pixels(png, "(100,50),(101,50),(102,50),(103,50)", &out)) << out;
        EXPECT_EQ(out, "640 480 ff0000 0000ff 00ff00 ff00ff\n");
    }

    // An image that would run past VRAM leaves the frame as it is.
    tqtest::LogCapture log({"video"}, 1);
    set(M64_CUR_OFFSET, (2 * kMB - 512) / 8);
    mach64_frame_tick(card, nullptr);
    shot = screenshot();
    EXPECT_EQ(px(100, 50), (std::vector<uint8_t>{0, 0xFF, 0}));
    EXPECT_TRUE(log.contains("hardware cursor definition at $1FFE00 runs past 2 MB of VRAM"))
        << log.text();
}

TEST_F(Mach64, RageProCursorColourIsTheNearestPaletteEntry)
{
    build(kRageSlot);
    mode_640x480(2, kRageEnable);
    set(M64_DAC_CNTL, 1u << 8);
    // Entries 3 and 7 are both pure red; entry 3 wins.
    for (uint8_t entry : {2, 3, 7}) {
        memory_write_8(kDacPorts + 0, entry);
        for (uint8_t c : {entry == 2 ? 0xF0 : 0xFF, 0x00, entry == 2 ? 0x10 : 0x00})
            memory_write_8(kDacPorts + 1, c);
    }
    set(M64_MEM_CNTL, (m->regs[M64_MEM_CNTL] & ~0x07000000u) | 3u << 24);  // swizzle 1
    constexpr uint32_t kImage = 0x200000;
    cursor_image(m->vram + kImage, 1);
    set(M64_CUR_OFFSET, kImage / 8);
    set(M64_CUR_HORZ_VERT_POSN, 0);
    set(M64_CUR_CLR0, 0xFF000000);
    set(M64_CUR_CLR1, 0x00000000);
    set(M64_GEN_TEST_CNTL, 1u << 7);
    mach64_frame_tick(card, nullptr);
    ASSERT_FALSE(screenshot().empty());
    EXPECT_EQ(m->composite[0], 3);
    EXPECT_EQ(m->composite[1], 0);
}

// ---- Draw engine ---------------------------------------------------------------------------

enum : uint32_t {
    E_DST_OFF_PITCH = 0x40,
    E_DST_X = 0x41,
    E_DST_Y = 0x42,
    E_DST_Y_X = 0x43,
    E_DST_WIDTH = 0x44,
    E_DST_HEIGHT = 0x45,
    E_DST_HEIGHT_WIDTH = 0x46,
    E_DST_BRES_LNTH = 0x48,
    E_DST_BRES_ERR = 0x49,
    E_DST_BRES_INC = 0x4A,
    E_DST_BRES_DEC = 0x4B,
    E_DST_CNTL = 0x4C,
    E_SRC_OFF_PITCH = 0x60,
    E_SRC_Y_X = 0x63,
    E_SRC_CNTL = 0x6D,
    E_HOST_DATA0 = 0x80,
    E_HOST_CNTL = 0x90,
    E_PAT_REG0 = 0xA0,
    E_PAT_REG1 = 0xA1,
    E_SC_LEFT_RIGHT = 0xAA,
    E_SC_TOP_BOTTOM = 0xAD,
    E_DP_BKGD_CLR = 0xB0,
    E_DP_FRGD_CLR = 0xB1,
    E_DP_WRITE_MASK = 0xB2,
    E_DP_PIX_WIDTH = 0xB4,
    E_DP_MIX = 0xB5,
    E_DP_SRC = 0xB6,
    E_DP_SET_GUI_ENGINE2 = 0xBE,
    E_CLR_CMP_CLR = 0xC0,
    E_CLR_CMP_MASK = 0xC1,
    E_CLR_CMP_CNTL = 0xC2,
    E_CONTEXT_LOAD_CNTL = 0xCB,
};

// A rectangle operation as the reference below draws it.
struct RefRect {
    uint32_t k;
    uint32_t base, stride, sbase, sstride;
    uint32_t x0, y0, w, h;
    bool x_up, y_up;
    uint32_t sx, sy;
    uint32_t frgd_src, bkgd_src, mono;
    uint32_t frgd_mix, bkgd_mix;
    uint32_t frgd, bkgd, wmask, pat0, pat1;
    uint32_t left, right, top, bottom;
    uint32_t cmp_fn, cmp_clr, cmp_mask;
    bool cmp_src;
};

uint32_t ref_mix(uint32_t fn, uint32_t s, uint32_t d, uint32_t k)
{
    switch (fn) {
    case 0x00:
        return ~d;
    case 0x01:
        return 0;
    case 0x02:
        return ~0u;
    case 0x03:
        return d;
    case 0x04:
        return ~s;
    case 0x05:
        return s ^ d;
    case 0x06:
        return ~(s ^ d);
    case 0x08:
        return ~(s & d);
    case 0x09:
        return ~s | d;
    case 0x0A:
        return s | ~d;
    case 0x0B:
        return s | d;
    case 0x0C:
        return s & d;
    case 0x0D:
        return s & ~d;
    case 0x0E:
        return ~s & d;
    case 0x0F:
        return ~(s | d);
    case 0x17: {
        uint32_t r = 0;
        for (uint32_t b = 0; b < k; b++) {
            uint32_t sb = s >> (8 * b) & 0xFF, db = d >> (8 * b) & 0xFF;
            r |= ((sb + db) / 2) << (8 * b);
        }
        return r;
    }
    default:
        return s;
    }
}

uint32_t ref_pixel(const std::vector<uint8_t> &v, uint64_t at, uint32_t k)
{
    uint32_t p = 0;
    for (uint32_t b = 0; b < k; b++)
        p = p << 8 | v[at + b];
    return p;
}

// Every pixel of the rectangle in drawing order, straight from the
// per-pixel rules: scissor, bounds, source, compare, mix and write mask.
void ref_rect(std::vector<uint8_t> &v, const RefRect &o)
{
    const uint64_t size = v.size();
    for (uint32_t i = 0; i < o.h; i++) {
        for (uint32_t j = 0; j < o.w; j++) {
            uint32_t x = o.x_up ? o.x0 + j : o.x0 - j, y = o.y_up ? o.y0 + i : o.y0 - i;
            if (x < o.left || x > o.right || y < o.top || y > o.bottom)
                continue;
            uint64_t d = (uint64_t)o.k * x + o.base + (uint64_t)y * o.stride;
            if (d + o.k > size)
                continue;
            uint32_t sx = o.x_up ? o.sx + j : o.sx - j, sy = o.y_up ? o.sy + i : o.sy - i;
            uint64_t s_at = (uint64_t)o.k * sx + o.sbase + (uint64_t)sy * o.sstride;
            bool s_ok = s_at + o.k <= size;
            uint32_t flag = 1;
            if (o.mono == 1) {
                uint32_t reg = (y & 7) < 4 ? o.pat0 : o.pat1;
                flag = (reg >> (8 * (y & 3))) >> (7 - (x & 7)) & 1;
            } else if (o.mono == 3) {
                flag = s_ok && ref_pixel(v, s_at, o.k) != 0;
            }
            uint32_t kind = flag ? o.frgd_src : o.bkgd_src;
            uint32_t mix = flag ? o.frgd_mix : o.bkgd_mix;
            uint32_t src = kind == 0 ? o.bkgd : o.frgd;
            if (kind == 3) {
                if (!s_ok)
                    continue;
                src = ref_pixel(v, s_at, o.k);
            }
            uint32_t dst = ref_pixel(v, d, o.k);
            uint32_t c = o.cmp_src ? src : dst;
            bool equal = ((c ^ o.cmp_clr) & o.cmp_mask) == 0;
            if (o.cmp_fn == 1 || (o.cmp_fn == 4 && !equal) || (o.cmp_fn == 5 && equal))
                continue;
            uint32_t r = ref_mix(mix, src, dst, o.k);
            for (uint32_t b = 0; b < o.k; b++) {
                uint32_t shift = 8 * (o.k - 1 - b);
                uint8_t mask = (uint8_t)(o.wmask >> shift);
                v[d + b] = (uint8_t)(((r >> shift) & mask) | (v[d + b] & ~mask));
            }
        }
    }
}

class Mach64Engine : public Mach64 {
protected:
    uint32_t k = 1;
    // The GX at a depth, 640 pixels a line, the surfaces at VRAM offset 0.
    void engine(uint32_t pixel_width)
    {
        build(kGxSlot);
        gx_aperture(2);
        mode_640x480(pixel_width, kGxEnable);
        k = pixel_width == 2 ? 1 : pixel_width <= 4 ? 2 : 4;
        set(E_DST_OFF_PITCH, 80u << 22);
        set(E_SRC_OFF_PITCH, 80u << 22);
    }
    void scramble(uint32_t seed)
    {
        for (uint32_t i = 0; i < 640 * 64 * 4; i += 4) {
            seed = seed * 1103515245 + 12345;
            std::memcpy(m->vram + i, &seed, 4);
        }
    }
    // The part of VRAM the reference cases draw in, and whether the rest
    // is still untouched.
    static constexpr uint32_t kRegion = 0x40000;
    std::vector<uint8_t> vram() const { return {m->vram, m->vram + kRegion}; }
    bool rest_untouched() const
    {
        return std::all_of(m->vram + kRegion, m->vram + m->vram_size,
                           [](uint8_t b) { return b == 0; });
    }
    // Programs the engine from a reference operation and starts it.
    void run(const RefRect &o)
    {
        set(E_DST_OFF_PITCH, (o.stride / (8 * k)) << 22 | o.base / 8);
        set(E_SRC_OFF_PITCH, (o.sstride / (8 * k)) << 22 | o.sbase / 8);
        set(E_DST_CNTL, (o.x_up ? 1u : 0u) | (o.y_up ? 2u : 0u));
        set(E_SRC_Y_X, o.sx << 16 | o.sy);
        set(E_SRC_CNTL, 0);
        set(E_DP_SRC, o.mono << 16 | o.frgd_src << 8 | o.bkgd_src);
        set(E_DP_MIX, o.frgd_mix << 16 | o.bkgd_mix);
        set(E_DP_FRGD_CLR, o.frgd);
        set(E_DP_BKGD_CLR, o.bkgd);
        set(E_DP_WRITE_MASK, o.wmask);
        set(E_PAT_REG0, o.pat0);
        set(E_PAT_REG1, o.pat1);
        set(E_SC_LEFT_RIGHT, o.right << 16 | o.left);
        set(E_SC_TOP_BOTTOM, o.bottom << 16 | o.top);
        set(E_CLR_CMP_CLR, o.cmp_clr);
        set(E_CLR_CMP_MASK, o.cmp_mask);
        set(E_CLR_CMP_CNTL, (o.cmp_src ? 1u << 24 : 0u) | o.cmp_fn);
        set(E_DST_Y_X, o.x0 << 16 | o.y0);
        set(E_DST_HEIGHT_WIDTH, o.w << 16 | o.h);
    }
    // The reference walk of a five-step line from (x, y), x-major, right and
    // down, its last pixel not drawn, with the terms -1, 2 and -6: the four
    // pixels in the colour, the fifth untouched, DST_Y where the walk ends.
    void expect_short_line(int x, int y, uint8_t colour)
    {
        int e = -1;
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(m->vram[y * 640 + x], i < 4 ? colour : 0) << x << "," << y;
            x++;
            if (e < 0) {
                e += 2;
            } else {
                e -= 6;
                y++;
            }
        }
        EXPECT_EQ(get(E_DST_Y), (uint32_t)y);
    }
    RefRect plain() const
    {
        RefRect o = {};
        o.k = k;
        o.stride = o.sstride = 640 * k;
        o.x_up = o.y_up = true;
        o.frgd_src = 1;
        o.frgd_mix = o.bkgd_mix = 7;
        o.wmask = 0xFFFFFFFF;
        o.right = o.bottom = 0xFFFF;
        return o;
    }
};

TEST_F(Mach64Engine, EveryMixFillsAsTheReferenceAtEveryDepthAndDirection)
{
    for (uint32_t pw : {2u, 4u, 6u}) {
        engine(pw);
        for (uint32_t fn = 0; fn < 0x20; fn++) {
            for (uint32_t dir = 0; dir < 4; dir++) {
                SCOPED_TRACE(testing::Message()
                             << "depth " << pw << " mix " << fn << " dir " << dir);
                RefRect o = plain();
                o.x_up = dir & 1;
                o.y_up = dir & 2;
                o.x0 = 30;
                o.y0 = 20;
                o.w = 21;
                o.h = 9;
                o.mono = 1;
                o.frgd_src = 1;
                o.bkgd_src = 0;
                o.frgd_mix = fn;
                o.bkgd_mix = (fn + 5) & 0x1F;
                o.frgd = 0x12345678;
                o.bkgd = 0x9ABCDEF0;
                o.pat0 = 0x5AC3A50F;
                o.pat1 = 0x0FF01234;
                o.wmask = 0xFF0FF0FF;
                o.left = 14;
                o.right = 44;
                o.top = 15;
                o.bottom = 26;
                scramble(fn * 4 + dir + pw);
                std::vector<uint8_t> want = vram();
                ref_rect(want, o);
                run(o);
                ASSERT_TRUE(vram() == want);
            }
        }
        EXPECT_TRUE(rest_untouched());
        reseat();
    }
}

TEST_F(Mach64Engine, OverlappingBlitsCompareAndSourceMasksMatchTheReference)
{
    for (uint32_t pw : {2u, 4u, 6u}) {
        engine(pw);
        int n = 0;
        for (uint32_t dir = 0; dir < 4; dir++) {
            for (uint32_t variant = 0; variant < 6; variant++) {
                SCOPED_TRACE(testing::Message()
                             << "depth " << pw << " dir " << dir << " variant " << variant);
                RefRect o = plain();
                o.x_up = dir & 1;
                o.y_up = dir & 2;
                // Source and destination overlap by a few pixels each way.
                o.sx = 40;
                o.sy = 30;
                o.x0 = 43;
                o.y0 = 28;
                o.w = 17;
                o.h = 11;
                o.frgd_src = 3;
                o.frgd_mix = 7;
                switch (variant) {
                case 1:  // the source pixel picks foreground or background
                    o.mono = 3;
                    o.bkgd_src = 0;
                    o.bkgd = 0x11223344;
                    o.frgd_mix = 5;
                    break;
                case 2:  // compare vetoes destinations equal in the low byte
                    o.cmp_fn = 5;
                    o.cmp_clr = 0x40;
                    o.cmp_mask = 0x0F;
                    break;
                case 3:  // compare the source colour
                    o.cmp_fn = 4;
                    o.cmp_src = true;
                    o.cmp_clr = 0x03;
                    o.cmp_mask = 0x03;
                    break;
                case 4:  // a separate source surface at an offset
                    o.sbase = 0x20000;
                    o.sstride = 320 * k;
                    o.frgd_mix = 0x17;
                    break;
                case 5:  // every pixel vetoed
                    o.cmp_fn = 1;
                    break;
                default:
                    break;
                }
                scramble(++n + 100 * pw);
                if (variant == 4)
                    for (uint32_t i = 0; i < 320 * 64 * k; i++)
                        m->vram[0x20000 + i] = (uint8_t)(i * 7);
                std::vector<uint8_t> want = vram();
                ref_rect(want, o);
                run(o);
                ASSERT_TRUE(vram() == want);
            }
        }
        EXPECT_TRUE(rest_untouched());
        reseat();
    }
}

TEST_F(Mach64Engine, RectangleCountersDirectionsAndTheAverageMix)
{
    engine(2);
    tqtest::LogCapture log({"video"}, 3);
    set(E_DST_CNTL, 3);
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00070000);
    set(E_DP_FRGD_CLR, 0xAB);
    set(E_DST_Y_X, 4u << 16 | 2);
    set(E_DST_HEIGHT_WIDTH, 0x00100008);
    EXPECT_EQ(m->op_drew, 128u);
    for (uint32_t y = 2; y < 10; y++)
        for (uint32_t x = 4; x < 20; x++)
            ASSERT_EQ(m->vram[y * 640 + x], 0xAB);
    EXPECT_EQ(m->vram[2 * 640 + 20], 0);
    EXPECT_TRUE(log.contains("Mach64: op #1 DIR 16x8 at (4,2) dst=$0/640 mono=0 frgd=1/7 bkgd=0/0 "
                             "clr=$000000AB/$00000000 wmask=$FFFFFFFF drew=128"))
        << log.text();
    // Both directions decreasing from (0, 0): one pixel, the rest clipped.
    set(E_DST_CNTL, 0);
    set(E_DST_Y_X, 0);
    set(E_DST_HEIGHT_WIDTH, 0x00100008);
    EXPECT_EQ(m->op_drew, 1u);
    EXPECT_EQ(m->op_clipped, 127u);
    EXPECT_TRUE(log.contains("drew=1 clipped=127")) << log.text();
    // x decreasing from 10 with width 4 covers 10, 9, 8, 7.
    set(E_DST_CNTL, 2);
    set(E_DP_FRGD_CLR, 0x5C);
    set(E_DST_Y_X, 10u << 16 | 100);
    set(E_DST_HEIGHT_WIDTH, 4u << 16 | 1);
    for (uint32_t x = 6; x <= 11; x++)
        EXPECT_EQ(m->vram[100 * 640 + x], x >= 7 && x <= 10 ? 0x5C : 0) << x;
    // Rows partly left of SC_LEFT: clipped counted, the rest drawn.
    set(E_DST_CNTL, 3);
    set(E_SC_LEFT_RIGHT, 0xFFFFu << 16 | 105);
    set(E_DST_Y_X, 100u << 16 | 200);
    set(E_DST_HEIGHT_WIDTH, 10u << 16 | 3);
    EXPECT_EQ(m->op_clipped, 15u);
    EXPECT_EQ(m->op_drew, 15u);
    EXPECT_EQ(m->vram[200 * 640 + 104], 0);
    EXPECT_EQ(m->vram[200 * 640 + 105], 0x5C);

    // The average mix at 16 bits works byte by byte.
    mode_640x480(4, kGxEnable);
    set(E_DST_OFF_PITCH, 80u << 22);
    set(E_SC_LEFT_RIGHT, 0xFFFFu << 16);
    m->vram[0] = 0x03;
    m->vram[1] = 0x04;
    set(E_DP_MIX, 0x00170000);
    set(E_DP_FRGD_CLR, 0x0102);
    set(E_DST_Y_X, 0);
    set(E_DST_HEIGHT_WIDTH, 1u << 16 | 1);
    EXPECT_EQ(m->vram[0], 0x02);
    EXPECT_EQ(m->vram[1], 0x03);
}

TEST_F(Mach64Engine, BadRegisterValuesNeverWriteOutsideVideoMemory)
{
    engine(6);
    tqtest::LogCapture log({"video"}, 0);
    auto all = [&] { return std::vector<uint8_t>(m->vram, m->vram + m->vram_size); };
    std::vector<uint8_t> before = all();
    // A destination at the end of VRAM with a huge rectangle: everything
    // past the end is counted off-dst or falls out of the row's fit.
    set(E_DST_OFF_PITCH, 0x3FFu << 22 | (m->vram_size - 8) / 8);
    set(E_DST_CNTL, 3);
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00070000);
    set(E_DP_FRGD_CLR, 0xFFFFFFFF);
    set(E_DST_Y_X, 0);
    set(E_DST_HEIGHT_WIDTH, 0xFFFFu << 16 | 0xFFFF);
    std::vector<uint8_t> after = all();
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end() - 8),
              std::vector<uint8_t>(before.begin(), before.end() - 8));
    EXPECT_EQ(m->op_drew, 2u);
    // Blit sources past VRAM are skipped and counted.
    set(E_DST_OFF_PITCH, 80u << 22);
    set(E_SRC_OFF_PITCH, 0x3FFu << 22 | 0xFFFFF);
    set(E_DP_SRC, 3u << 8);
    set(E_SRC_Y_X, 0xFFFFu << 16 | 0xFFFF);
    set(E_DST_HEIGHT_WIDTH, 4u << 16 | 4);
    EXPECT_EQ(m->op_off_src, 16u);
    EXPECT_EQ(m->op_drew, 0u);
    // A mix outside ATI's table warns once and draws plain source.
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00120000);
    set(E_DP_FRGD_CLR, 0x01020304);
    set(E_DST_HEIGHT_WIDTH, 1u << 16 | 1);
    set(E_DST_HEIGHT_WIDTH, 1u << 16 | 1);
    EXPECT_EQ(m->vram[3], 0x04);
    std::string text = log.text();
    size_t first = text.find("DP_MIX foreground function $12 is not in ATI's table");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("DP_MIX foreground function", first + 1), std::string::npos);
}

TEST_F(Mach64Engine, LinesFollowTheBresenhamTerms)
{
    engine(2);
    tqtest::LogCapture log({"video"}, 3);
    set(E_DST_CNTL, 3);
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00070000);
    set(E_DP_FRGD_CLR, 0x77);
    set(E_DST_Y_X, 0);
    set(E_DST_BRES_ERR, 0x3FFFF);  // -1 in 18 bits
    set(E_DST_BRES_INC, 2);
    set(E_DST_BRES_DEC, 0x3FFFA);  // -6
    set(E_DST_BRES_LNTH, 5);
    EXPECT_EQ(get(E_DST_X), 5u);
    EXPECT_EQ(m->op_drew, 4u);
    expect_short_line(0, 0, 0x77);
    EXPECT_TRUE(log.contains("Mach64: line #1 5 px from (5,")) << log.text();
    // A y-major line going up and left, with its last pixel drawn, stops at
    // the top edge without wrapping.
    set(E_DST_CNTL, 4 | 0x20);
    set(E_DST_Y_X, 3u << 16 | 2);
    set(E_DST_BRES_ERR, 0);
    set(E_DST_BRES_INC, 1);
    set(E_DST_BRES_DEC, 0x3FFFF);
    set(E_DST_BRES_LNTH, 6);
    EXPECT_EQ(m->op_drew, 7u);  // 4 + the 3 pixels at y >= 0
    EXPECT_EQ(get(E_DST_Y), 0xFFFCu);
}

TEST_F(Mach64Engine, LongLinesKeepTheirErrorTermExact)
{
    // 65,535-pixel lines from (0, 0), x-major, down and right, whose error
    // term runs one way for the whole line: the 18-bit increments add up
    // far past 32 bits. Exact terms keep the line straight or diagonal.
    struct Case {
        uint32_t err, inc, dec;
        bool diagonal;
    };
    const Case cases[] = {
        {0x3FFFF, 0x20000, 0, false},  // e = -1, inc = -131072: always below the threshold
        {0, 0, 0x1FFFF, true},         // e = 0, dec = +131071: never below it
    };
    engine(2);
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00070000);
    set(E_DP_FRGD_CLR, 0x77);
    set(E_SC_LEFT_RIGHT, 639u << 16);
    set(E_SC_TOP_BOTTOM, 479u << 16);
    for (const Case &c : cases) {
        std::memset(m->vram, 0, 640 * 480);
        set(E_DST_CNTL, 3);
        set(E_DST_Y_X, 0);
        set(E_DST_BRES_ERR, c.err);
        set(E_DST_BRES_INC, c.inc);
        set(E_DST_BRES_DEC, c.dec);
        set(E_DST_BRES_LNTH, 0xFFFF);
        EXPECT_EQ(get(E_DST_X), 0xFFFFu);
        EXPECT_EQ(get(E_DST_Y), c.diagonal ? 0xFFFFu : 0u);
        for (uint32_t i = 0; i < 480; i++) {
            EXPECT_EQ(m->vram[(c.diagonal ? i : 0) * 640 + i], 0x77) << i;
            ASSERT_EQ(m->vram[(c.diagonal ? 0 : 1) * 640 + i], i == 0 && c.diagonal ? 0x77 : 0)
                << i;
        }
    }
}

TEST_F(Mach64Engine, HostDataMonochromeAndColour)
{
    engine(2);
    set(E_DST_CNTL, 3);
    set(E_DP_SRC, 2u << 16 | 1u << 8 | 0);
    set(E_DP_MIX, 0x00070007);
    set(E_DP_FRGD_CLR, 0xEE);
    set(E_DP_BKGD_CLR, 0x11);
    set(E_HOST_CNTL, 1);
    set(E_DST_Y_X, 10u << 16 | 20);
    set(E_DST_HEIGHT_WIDTH, 3u << 16 | 5);
    EXPECT_TRUE(m->host_armed);
    EXPECT_EQ(m->vram[20 * 640 + 10], 0);
    // Width 3, byte-aligned rows: one byte per row, most significant bit first.
    set(E_HOST_DATA0, 0xA0400080u | 0x00E00000u);  // rows: 100, 000, 111, 101
    set(E_HOST_DATA0 + 1, 0x000000C0);             // row 4: 110
    EXPECT_FALSE(m->host_armed);
    const char *rows[] = {"100", "000", "111", "101", "110"};
    for (uint32_t r = 0; r < 5; r++)
        for (uint32_t c = 0; c < 3; c++)
            EXPECT_EQ(m->vram[(20 + r) * 640 + 10 + c], rows[r][c] == '1' ? 0xEE : 0x11)
                << r << "," << c;

    // Colour host data at 16 bits with byte-swapped halves.
    mode_640x480(4, kGxEnable);
    k = 2;
    set(E_DST_OFF_PITCH, 80u << 22);
    set(E_DP_SRC, 2u << 8);
    set(E_DP_PIX_WIDTH, 4u << 16);
    set(E_HOST_CNTL, 2);
    set(E_DST_Y_X, 0);
    set(E_DST_HEIGHT_WIDTH, 3u << 16 | 1);
    set(E_HOST_DATA0, 0x34125678);
    set(E_HOST_DATA0, 0x0000BC9A);
    EXPECT_FALSE(m->host_armed);
    const uint8_t want[] = {0x78, 0x56, 0x12, 0x34, 0x9A, 0xBC};
    EXPECT_EQ(std::vector<uint8_t>(m->vram, m->vram + 6), std::vector<uint8_t>(want, want + 6));
    // An unsupported host width drops the dword and stays armed.
    tqtest::LogCapture log({"video"}, 2);
    set(E_DP_PIX_WIDTH, 5u << 16);
    set(E_DST_HEIGHT_WIDTH, 1u << 16 | 1);
    set(E_HOST_DATA0, 0x1234);
    EXPECT_TRUE(m->host_armed);
    EXPECT_TRUE(log.contains("colour host data at DP_HOST_PIX_WIDTH 5 is not modelled — dropped"))
        << log.text();
}

TEST_F(Mach64Engine, ContextBlocksLoadDrawAndStopAfterSixtyFourHops)
{
    engine(2);
    tqtest::LogCapture log({"video"}, 1);
    // Pointer 0: the last 256 bytes of VRAM, dwords little-endian.
    uint8_t *block = m->vram + m->vram_size - 256;
    auto put = [&](uint32_t i, uint32_t v) {
        for (int n = 0; n < 4; n++)
            block[4 * i + n] = (uint8_t)(v >> (8 * n));
    };
    set(E_DST_CNTL, 3);
    set(E_DP_SRC, 1u << 8);
    set(E_DP_MIX, 0x00070000);
    set(E_DP_FRGD_CLR, 0x66);
    put(0, 1u << 2 | 1u << 3 | 1u << 4);
    put(2, 80u << 22);
    put(3, 7u << 16 | 9);  // x 7, y 9
    put(4, 2u << 16 | 2);  // 2 x 2
    put(28, 0);
    set(E_CONTEXT_LOAD_CNTL, 2u << 16);
    EXPECT_EQ(m->vram[9 * 640 + 7], 0x66);
    EXPECT_EQ(m->vram[10 * 640 + 8], 0x66);
    EXPECT_EQ(m->op_count, 1u);
    // Without a trajectory: loaded, not drawn, reported once.
    put(0, 1u << 2 | 1u << 3);
    set(E_CONTEXT_LOAD_CNTL, 2u << 16);
    set(E_CONTEXT_LOAD_CNTL, 2u << 16);
    EXPECT_EQ(m->op_count, 1u);
    std::string text = log.text();
    size_t first = text.find("context load: command 2 asks for a draw but the block's mask "
                             "$0000000C supplies no trajectory");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("asks for a draw", first + 40), std::string::npos);
    // A block linking to itself is loaded 64 times.
    put(0, 1u << 4);
    put(28, 2u << 16);
    tqtest::LogCapture hops({"video"}, 2);
    set(E_CONTEXT_LOAD_CNTL, 2u << 16);
    EXPECT_EQ(m->op_count, 65u);
    EXPECT_TRUE(hops.contains("Mach64: context chain exceeded 64 hops — stopping")) << hops.text();
}

// Command 3 draws a line with the Bresenham terms the block loads; the
// length comes in the DST_WIDTH slot. A block of command 3 without any of
// the three terms loads without drawing, as a rectangle block of command 3
// does.
TEST_F(Mach64Engine, ContextBlocksOfCommandThreeDrawTheirLine)
{
    engine(2);
    uint8_t *block = m->vram + m->vram_size - 256;
    auto put = [&](uint32_t i, uint32_t v) {
        for (int n = 0; n < 4; n++)
            block[4 * i + n] = (uint8_t)(v >> (8 * n));
    };
    put(2, 80u << 22);
    put(3, 20u << 16 | 30);  // from (20, 30)
    put(4, 5u << 16);        // five steps
    put(5, 0x3FFFF);         // -1 in 18 bits
    put(6, 2);
    put(7, 0x3FFFA);  // -6
    put(18, 0x55);    // DP_FRGD_CLR
    put(22, 0x00070000);
    put(23, 1u << 8);
    put(27, 3);  // x-major, right and down, last pixel not drawn
    put(28, 0);
    const uint32_t all = 1u << 2 | 1u << 3 | 1u << 4 | 1u << 18 | 1u << 22 | 1u << 23 | 1u << 27;
    put(0, all | 1u << 5 | 1u << 6 | 1u << 7);
    tqtest::LogCapture log({"video"}, 3);
    set(E_CONTEXT_LOAD_CNTL, 3u << 16);
    EXPECT_EQ(m->op_count, 1u);
    EXPECT_EQ(m->op_drew, 4u);
    EXPECT_EQ(get(E_DST_X), 25u);
    expect_short_line(20, 30, 0x55);
    EXPECT_TRUE(log.contains("Mach64: line #1 5 px from (25,")) << log.text();

    // Without the terms, or a rectangle block under command 3: loaded only.
    for (uint32_t mask : {all, all & ~(1u << 27)}) {
        std::memset(m->vram, 0, 640 * 480);
        put(0, mask);
        set(E_CONTEXT_LOAD_CNTL, 3u << 16);
        EXPECT_EQ(m->op_count, 1u) << std::hex << mask;
        EXPECT_EQ(get(E_DST_X), 20u) << std::hex << mask;
        EXPECT_EQ(m->vram[30 * 640 + 20], 0) << std::hex << mask;
    }
}

TEST_F(Mach64, RageProSetGuiEngine2SetsUpTheEngineInOneWrite)
{
    build(kRageSlot);
    set(0xBC, 0x55);
    set(E_DST_X, 9);
    // Mix 7 both ways, sources 1/0, mono 0, directions both up, 8 bpp, pitch 640.
    uint32_t v = 0x7u << 0 | 0x7u << 4 | 1u << 11 | 3u << 16 | 1u << 22 | 2u << 23 | 1u << 26 |
                 4u << 27 | 1u << 31;
    set(E_DP_SET_GUI_ENGINE2, v);
    EXPECT_EQ(get(E_DP_MIX), 0x00070007u);
    EXPECT_EQ(get(E_DP_SRC), 0x00000100u);
    EXPECT_EQ(get(E_DST_CNTL) & 3, 3u);
    EXPECT_EQ(get(E_DP_PIX_WIDTH), 0x00000202u);
    EXPECT_EQ(get(E_DST_OFF_PITCH) >> 22, 80u);
    EXPECT_EQ(get(E_SRC_OFF_PITCH), get(E_DST_OFF_PITCH));
    EXPECT_EQ(get(E_DST_X), 0u);
    EXPECT_EQ(get(E_DP_WRITE_MASK), 0xFFFFFFFFu);
    set(E_DP_SET_GUI_ENGINE2, 0);
    EXPECT_EQ(get(E_DST_OFF_PITCH) >> 22, 0x55u);
    EXPECT_EQ(get(E_SRC_OFF_PITCH), 0u);
}

// ---- Object tree ----------------------------------------------------------------------------

class Mach64Objects : public Mach64 {
protected:
    obj_node_t *node = nullptr;
    void TearDown() override
    {
        obj_free_tree(node);
        Mach64::TearDown();
    }
    void attach()
    {
        static constexpr obj_class_t card_class = {.name = "card"};
        node = obj_new(&card_class, card, "card");
        mach64_attach_objects(card, node);
    }
    value_t at(const char *path) { return obj_ref_get(obj_resolve_path(node, path)); }
    uint64_t number(const char *path)
    {
        value_t v = at(path);
        uint64_t n = v.kind == VK_BOOL ? (uint64_t)v.b : v.u;
        value_free(&v);
        return n;
    }
    value_t call(const char *path, int64_t arg)
    {
        value_t a = val_int(arg);
        value_t r = obj_call(obj_resolve_path(node, path), 1, &a);
        value_free(&a);
        return r;
    }
};

TEST_F(Mach64Objects, TheGxShowsMonitorRegistersAndDac)
{
    build(kGxSlot);
    gx_aperture(2);
    attach();
    struct Child {
        const char *name, *label;
        uint16_t category;
    };
    const Child children[] = {{"monitor", "Monitor", 0},
                              {"regs", "Registers", OBJ_CATEGORY_ADVANCED},
                              {"dac", "RAMDAC (IBM RGB514)", OBJ_CATEGORY_ADVANCED}};
    for (const Child &c : children) {
        obj_node_t *child = obj_child_by_name(node, c.name);
        ASSERT_NE(child, nullptr) << c.name;
        EXPECT_STREQ(obj_label(child), c.label);
        EXPECT_EQ(obj_category(child), c.category);
        tqtest::expect_class_clean(obj_class(child));
    }
    value_t id = at("monitor.id");
    ASSERT_EQ(id.kind, (uint32_t)VK_STRING);
    EXPECT_STREQ(id.s, "13in_rgb");
    value_free(&id);
    EXPECT_EQ(number("monitor.sense_code"), 6u);
    EXPECT_EQ(number("monitor.probed"), 0u);
    // The guest's four-step walk.
    for (uint32_t dir : {0u, 1u, 2u, 4u})
        set(M64_DAC_CNTL, dir << 27);
    EXPECT_EQ(number("monitor.probed"), 1u);
    EXPECT_EQ(number("monitor.sensed_primary"), 6u);
    EXPECT_EQ(number("monitor.sensed_extended"), 0x2Bu);
    value_t ext = at("monitor.sensed_extended");
    EXPECT_TRUE(ext.flags & VF_HEX);
    value_free(&ext);

    EXPECT_EQ(number("regs.chip_id"), 0x020000D7u);
    EXPECT_EQ(number("regs.config_cntl"), m->regs[M64_CONFIG_CNTL]);
    EXPECT_EQ(number("regs.aperture_size"), 8388608u);
    EXPECT_EQ(number("regs.vram_size"), 2 * kMB);
    EXPECT_EQ(number("regs.mem_cntl"), m->regs[M64_MEM_CNTL]);
    EXPECT_EQ(number("regs.dac_cntl") >> 24 & 7, 2u);  // pins live for direction 4
    value_t r = call("regs.read", 256);
    EXPECT_EQ(r.u, m->regs[M64_CONFIG_CNTL]);
    r = call("regs.read", 0x38);
    EXPECT_EQ(r.u, 0x020000D7u);
    EXPECT_EQ(tqtest::error_text(call("regs.read", 257)),
              "regs.read: dword index must be 0..$FF (or $100 for CONFIG_CNTL)");

    m->rgb514[0x0A] = 3;
    m->rgb514[0x71] = 0x45;
    m->rgb514[0x4FF] = 0x99;
    m->rgb514_index = 0x0123;
    EXPECT_EQ(number("dac.index"), 0x123u);
    EXPECT_EQ(number("dac.pixel_format"), 3u);
    EXPECT_EQ(number("dac.misc_control_2"), 0x45u);
    EXPECT_EQ(number("dac.pixel_mask"), 0xFFu);
    EXPECT_EQ(call("dac.read", 0x4FF).u, 0x99u);
    EXPECT_EQ(call("dac.read", 0).u, 0u);
    EXPECT_EQ(tqtest::error_text(call("dac.read", 0x500)), "dac.read: index must be 0..$4FF");
}

TEST_F(Mach64Objects, TheRageProShowsItsOwnChipButTheSameMembers)
{
    build(kRageSlot);
    attach();
    EXPECT_STREQ(obj_label(obj_child_by_name(node, "dac")), "Palette DAC (integrated)");
    EXPECT_EQ(number("regs.chip_id"), 0x020000D7u);
    EXPECT_EQ(call("regs.read", 0x38).u, 0x7C004750u);
    EXPECT_EQ(call("dac.read", 1).u, 1u);
    EXPECT_EQ(number("regs.aperture_size"), 0u);
}

}  // namespace
}  // namespace pci_test
