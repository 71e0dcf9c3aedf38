// The Rage 128 card seated by the slot code on the tests' PCI board, reached
// the way a driver reaches it: configuration cycles through the bridge,
// registers through the register aperture (byte-reversed, as a big-endian CPU
// stores them for a little-endian card), and checkpoints of the whole board.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine_parts.h"
#include "core/memory/memory_debug.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/pci/cards/rage128.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "support/board_boot.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pci_test {

// Puts one card into slot 1 of the test board and gives tests short calls to drive it. SetUp
// offers a PROM image and names the slot table, after which a test may add options or a monitor to
// the slot's configuration entry. build() then seats the card, programs its base addresses and
// turns decoding on. Register access and the screenshot need build() first, since they rely on
// BAR2 and on the card pointer. save() and restore() carry the whole board through a checkpoint
// file in the test's temporary directory.
inline constexpr uint32_t kMB = 1024 * 1024;
inline constexpr int kSlot = 1, kDevice = 13;
inline constexpr uint32_t kFbWindow = 0xA0000000;  // 64 MB, for BAR0
inline constexpr uint32_t kBar0 = kFbWindow;
inline constexpr uint32_t kBar2 = kMemWindow;
inline constexpr uint32_t kBar1 = 0x1000;  // I/O space

// The table is handed on without a count; the empty entry closes it.
inline const model_pci_slot_t kSlots[] = {
    {.slot = kSlot,
     .kind = MODEL_PCI_OPEN,
     .label = "Slot A1",
     .bus = 0,
     .device = kDevice,
     .irq = 5},
    {},
};

class Rage128 : public PciBoard {
public:
    tqtest::TempDir dir;
    pci_device_t *card = nullptr;
    rage128_t *s = nullptr;
    int saves = 0;

    void SetUp() override
    {
        PciBoard::SetUp();
        // The registry is emptied before the offer and again in TearDown, so a PROM offered by one
        // test does not carry over to the next.
        romreg_clear(prom_registry());
        std::string rom = dir.file("rage128.prom");
        write_file(rom, prom_image(0x1002, 0x5245, 0xBBB8, 0x10000));
        prom_offer_file(rom.c_str());
        row.pci_slots = kSlots;
        row.clock = 60000;
    }
    void TearDown() override
    {
        PciBoard::TearDown();
        romreg_clear(prom_registry());
    }
    // Finds the configuration entry of this slot or appends one holding "rage128", so option(),
    // monitor() and build() all edit the same entry in whatever order a test calls them.
    slot_config_t &slot()
    {
        machine_config_t &c = machine.configuration;
        for (int i = 0; i < c.slot_count; i++)
            if (c.slots[i].slot == kSlot)
                return c.slots[i];
        slot_config_t &r = c.slots[c.slot_count++];
        r = {};
        r.slot = kSlot;
        std::snprintf(r.card, sizeof r.card, "rage128");
        return r;
    }
    void option(const char *name, const char *value)
    {
        slot_config_t &sl = slot();
        slot_config_option_t &o = sl.options[sl.option_count++];
        std::snprintf(o.name, sizeof o.name, "%s", name);
        std::snprintf(o.value, sizeof o.value, "%s", value);
    }
    void monitor(const char *name)
    {
        std::snprintf(slot().monitor, sizeof slot().monitor, "%s", name);
    }
    // A null stream starts the card afresh, and restore() passes an open checkpoint instead. The
    // frame buffer window and the slot table have to be in place before pci_init().
    void seat(checkpoint_t *stream)
    {
        add_bus();
        pci_window_add(bus, PCI_SPACE_MEMORY, kFbWindow, 0x4000000, kFbWindow, 0xFFFFFFFF,
                       "test frame buffer");
        pci_set_slot_table(pci, kSlots);
        pci_init(pci, stream);
        card = pci_card_at(pci, kSlot);
        s = rage128_from_device(card);
    }
    void build()
    {
        // Creates the entry if the test set no option or monitor, since seating needs a card named
        // for the slot.
        slot();
        seat(nullptr);
        ASSERT_NE(s, nullptr);
        bridge.address = type0(kDevice, 0x10);
        bridge.write(kBar0);
        bridge.address = type0(kDevice, 0x14);
        bridge.write(kBar1);
        bridge.address = type0(kDevice, 0x18);
        bridge.write(kBar2);
        // Register 0x04 is the command register; decoding is switched on after the three base
        // addresses are written.
        bridge.address = type0(kDevice, 0x04);
        bridge.write(PCI_CMD_IO_EN | PCI_CMD_MEMORY_EN);
        pci_redecode_all(pci);
    }
    uint32_t config(int reg)
    {
        bridge.address = type0(kDevice, reg);
        return bridge.read();
    }
    // A register as a driver sees it through the register aperture: the
    // little-endian register arrives byte-reversed.
    void set(uint32_t offset, uint32_t value)
    {
        // A value of 0x03000200 goes onto the bus as 0x00020003; get() swaps it back.
        memory_write_32(kBar2 + offset, __builtin_bswap32(value));
    }
    uint32_t get(uint32_t offset) { return __builtin_bswap32(memory_read_32(kBar2 + offset)); }
    display_t *display() { return card->ops->get_display(card); }
    std::vector<uint8_t> screenshot() { return tqtest::display_rgba(display()); }
    // 640 x 480 at offset 0 with the CRTC on.
    void mode_640x480(uint32_t pixel_width)
    {
        set(R128_CRTC_H_TOTAL_DISP, 79u << 16 | 99);
        set(R128_CRTC_V_TOTAL_DISP, 479u << 16 | 524);
        set(R128_CRTC_PITCH, 80);
        set(R128_CRTC_EXT_CNTL, 0);
        set(R128_CRTC_GEN_CNTL, 0x03000000 | pixel_width << 8);
    }
    std::string save()
    {
        // Counting up first gives r1, r2 and so on, so an earlier checkpoint stays available.
        std::string path = dir.file("r" + std::to_string(++saves) + ".checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&machine.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        return path;
    }
    // Rebuilds the PCI side from the file. The machine and the bridge must both point to the new
    // object before seat() runs, and seat() replaces card and s, so pointers a test took earlier
    // are stale afterwards.
    bool restore(const std::string &path)
    {
        pci_free(pci);
        machine_parts_free(&machine.parts);
        pci = pci_create(&machine);
        machine.pci = pci;
        bridge.pci = pci;
        checkpoint_t *r = ckpt_open_read(path.c_str());
        seat(r);
        pci_redecode_all(pci);
        // The result is read before the close, which ends the use of r.
        bool ok = !ckpt_failed(r);
        ckpt_close(r);
        return ok;
    }
};

}  // namespace pci_test
