// The slot code on the tests' board with the models' real slot tables: which
// card each slot holds (open, built in, socket), expansion ROMs, option
// defaults, seating, the checkpoint parts and refused blocks, reset, cold
// start, the frame tick and the display on screen. Catalogue entries whose
// cards are not built yet carry a card of the tests' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine/test_board.h"
#include "core/object/object.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/pacing.h"
#include "core/shell/objtree.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace pci_test {
namespace {

// What the test cards saw.
struct CardLog {
    // Appended by note() in call order, so tests can compare whole sequences; the number is the
    // slot, not the PCI device number.
    std::vector<std::string> calls;  // "init 2", "reset 2" ...
    // Copied by value inside card_init, so a test can still read the setting after init has
    // returned.
    std::map<int, slot_config_t> settings;
    std::map<int, uint64_t> roms;  // slot -> ROM size handed to init
    // Makes card_init return -1 after it has logged the call but before it touches the card's
    // private state.
    bool fail_init = false;
    bool show_3d = false;
};
// Global because the card callbacks are plain function pointers with no link to the running
// fixture. The StandIns constructor resets it, so entries do not leak from one test to the next.
CardLog card_log;

struct TestCard {
    // Larger than the frame on purpose: 16 bytes in front, 32 bytes of picture (8 rows of 4
    // bytes), 16 bytes behind. The cold start test uses the front margin to tell general clearing
    // from frame clearing.
    uint8_t vram[64];
    display_t display;
    // Filled only by checkpoint_load, so a nonzero value shows that the card's own block was read
    // back.
    uint32_t restored;
};

// Valid only for cards built through an entry that StandIns replaced; other cards keep a different
// structure behind priv.
TestCard *priv(pci_device_t *d)
{
    return static_cast<TestCard *>(d->priv);
}

void note(const char *what, pci_device_t *d)
{
    card_log.calls.push_back(std::string(what) + " " + std::to_string(d->slot));
}

// Records what the slot code handed over, then sets up a small 1-bit display. It is reached
// through the catalogue entry's init pointer, not through card_ops.
int card_init(pci_device_t *d, config_t *, const pci_rom_t *rom, const slot_config_t *setting)
{
    note("init", d);
    if (card_log.fail_init)
        return -1;
    card_log.settings[(int)d->slot] = *setting;
    // A card may be built without a ROM; a null pointer is recorded as size 0.
    card_log.roms[(int)d->slot] = rom ? rom->size : 0;
    TestCard *t = priv(d);
    // A pattern that is neither $00 nor $FF, so a later clear to either value is visible.
    std::memset(t->vram, 0x5A, sizeof t->vram);
    t->display.width = 32;
    t->display.height = 8;
    // 32 pixels at one bit each take 4 bytes per row.
    t->display.stride = 4;
    t->display.format = DISPLAY_1BPP;
    t->display.pixels = t->vram + 16;
    return 0;
}

const pci_card_ops_t card_ops = {
    .destroy = [](pci_device_t *d, config_t *) { note("destroy", d); },
    .reset = [](pci_device_t *d, config_t *) { note("reset", d); },
    .get_vram = [](pci_device_t *d, uint8_t **out) -> size_t {
        *out = priv(d)->vram;
        // Reports the whole array with its margins, not just the visible frame.
        return sizeof priv(d)->vram;
    },
    .frame_tick = [](pci_device_t *d, config_t *) { note("frame", d); },
    .get_display = [](pci_device_t *d) -> display_t * { return &priv(d)->display; },
    .checkpoint_save =
        [](pci_device_t *d, checkpoint_t *s) {
            // The slot number is part of the value, so a block loaded into the wrong card shows
            // up: slot 3 saves $C0DE0003.
            uint32_t v = 0xC0DE0000u | d->slot;
            ckpt_write(s, &v, sizeof v, "testcard", __FILE__, __LINE__);
        },
    .checkpoint_load =
        [](pci_device_t *d, checkpoint_t *s) {
            // Must read the same four bytes that checkpoint_save writes, or the blocks that follow
            // would be read out of step.
            ckpt_read(s, &priv(d)->restored, sizeof(uint32_t), "testcard", __FILE__, __LINE__);
        },
    .name = [](pci_device_t *) { return "Test card"; },
};

// A "3d" card shows a display only while it shows its own output.
const pci_card_ops_t card_3d_ops = [] {
    // Copies card_ops, which is defined earlier in this file and so is initialised first; just the
    // display callback differs.
    pci_card_ops_t ops = card_ops;
    ops.get_display = [](pci_device_t *d) -> display_t * {
        // Looked up at each call, so a test can switch the output on and off without rebuilding
        // the card.
        return card_log.show_3d ? &priv(d)->display : nullptr;
    };
    return ops;
}();

// The position of a name here is also its index in StandIns::saved_. Each name must exist in the
// catalogue, because the lookup result is dereferenced directly.
const char *const kStandIns[] = {"tnt_control",  "mach64_gx", "cirrus_54m30", "voodoo2",
                                 "ati_rage_pro", "rage128",   "qd3d"};

// Drops the const so that StandIns can edit the catalogue in place; lookups by other code then see
// the edited entry too.
pci_card_desc_t *entry(const char *id)
{
    return const_cast<pci_card_desc_t *>(pci_card_find(id));
}

// The test card under the catalogue entries of cards not built yet, for the
// object's life; no offered ROMs.
class StandIns {
public:
    StandIns()
    {
        card_log = {};
        romreg_clear(prom_registry());
        for (const char *id : kStandIns) {
            pci_card_desc_t *e = entry(id);
            // The whole entry is copied before it is changed, so the destructor can put it back
            // exactly.
            saved_.push_back(*e);
            e->ops = std::strcmp(id, "voodoo2") == 0 ? &card_3d_ops : &card_ops;
            // Just ops, pci_id, priv_size and init are replaced. The rest of the entry keeps its
            // real values, which is why rage128 is still refused without a ROM while qd3d is
            // seated, although both now carry test_id.
            e->pci_id = &test_id;
            e->priv_size = sizeof(TestCard);
            e->init = card_init;
        }
    }
    ~StandIns()
    {
        // Relies on saved_ having been filled in the order of kStandIns.
        for (size_t i = 0; i < saved_.size(); i++)
            *entry(kStandIns[i]) = saved_[i];
        romreg_clear(prom_registry());
    }

private:
    std::vector<pci_card_desc_t> saved_;
};

// The usual path is use(), then name_card() or slot() to edit the configuration, then build().
// save() and restore() take the result through a checkpoint file.
class PciSlots : public PciBoard {
protected:
    StandIns stand_ins;
    tqtest::TempDir dir;
    const machine_model_t *model = nullptr;

    // The model's slot table on the tests' board.
    void use(const char *id)
    {
        // Takes only the id and the slot table from the real model. machine.model points at row,
        // so the change takes effect while the board operations remain the tests' own.
        model = machine_model_find(id);
        ASSERT_NE(model, nullptr);
        row.id = model->id;
        row.pci_slots = model->pci_slots;
    }
    // Finds the configuration record for a slot number or appends one. Records are stored in the
    // order they are asked for, so the array index says nothing about the slot number.
    slot_config_t &slot(int number)
    {
        machine_config_t &c = machine.configuration;
        for (int i = 0; i < c.slot_count; i++)
            if (c.slots[i].slot == number)
                return c.slots[i];
        slot_config_t &r = c.slots[c.slot_count++];
        // Tests drop records by setting slot_count to 0, which leaves old contents in the array,
        // so a reused record has to be zeroed.
        r = {};
        r.slot = number;
        return r;
    }
    void name_card(int number, const char *card)
    {
        std::snprintf(slot(number).card, sizeof slot(number).card, "%s", card);
    }
    // Buses 0-2 as the boards make them, then the slots.
    void build(checkpoint_t *stream = nullptr, int buses = 3)
    {
        // The buses come before pci_init, because a slot that names a missing bus is dropped.
        for (int b = 0; b < buses; b++)
            pci_add_bus(pci, nullptr, b);
        // After rebuild_empty() the old pointer refers to a freed bus, so it is looked up again
        // here.
        bus = pci_find_bus(pci, 0);
        pci_set_slot_table(pci, row.pci_slots);
        pci_init(pci, stream);
    }
    // Frees the machine's PCI and parts and starts again empty.
    void rebuild_empty()
    {
        // The configuration is left alone: a following build() sees the same named cards unless
        // the test changes slot_count or the records.
        pci_free(pci);
        machine_parts_free(&machine.parts);
        pci = pci_create(&machine);
        machine.pci = pci;
        // The bridge keeps its own copy of the pointer and would otherwise decode into the freed
        // object.
        bridge.pci = pci;
    }
    std::string save()
    {
        // The counter gives each save its own file (pci1, pci2, ...), so a test can hold several
        // checkpoints.
        std::string path = dir.file("pci" + std::to_string(++saves) + ".checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        machine_parts_save(&machine.parts, w);
        EXPECT_TRUE(ckpt_close(w));
        return path;
    }
    // Restores the checkpoint into a fresh PCI object; whether it held.
    bool restore(const std::string &path, int buses = 3)
    {
        // Starting from an empty PCI object means that card state found afterwards came from the
        // stream, not from the machine that was saved.
        rebuild_empty();
        checkpoint_t *r = ckpt_open_read(path.c_str());
        build(r, buses);
        // The failure state has to be read while the reader is still open.
        bool ok = !ckpt_failed(r);
        ckpt_close(r);
        return ok;
    }
    std::string offer_mach64()
    {
        std::string path = dir.file("mach64.prom");
        // The checksum $C6E8 is 50920 = 199 * 255 + 175, so the FCode body is 199 bytes of $FF and
        // one of $AF, and the length field holds 8 + 200 = 208.
        write_file(path, prom_image(0x1002, 0x4758, 0xC6E8, 0x8000));
        prom_offer_file(path.c_str());
        return path;
    }
    int saves = 0;
};

// ---- Which card each slot holds ----------------------------------------------

TEST_F(PciSlots, TheSocketStandsDownForAnOpenSlotsDisplayCard)
{
    use("pm9500");
    tqtest::LogCapture log({"pci"}, 1);
    name_card(2, "cirrus_54m30");
    build();
    EXPECT_TRUE(log.contains("slot 7: 'tnt_control' stands down — a socket supplies a 'display' "
                             "card"));
    EXPECT_EQ(pci_card_at(pci, 7), nullptr);
    ASSERT_NE(pci_card_at(pci, 2), nullptr);
    EXPECT_EQ(pci_card_desc_at(pci, 2), pci_card_find("cirrus_54m30"));

    rebuild_empty();
    // Forgets the card named for slot 2; rebuild_empty() alone would keep it.
    machine.configuration.slot_count = 0;
    // Without this the message from the first build would still be found by the last log check.
    log.clear();
    build();
    pci_device_t *video = pci_card_at(pci, 7);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(pci_find_bus(pci, 2)->devices[11], video);
    EXPECT_EQ(video->cfg.interrupt_line, 26);
    EXPECT_FALSE(log.contains("stands down"));
    // The socket's record: the card attached to the monitor nobody else drives.
    EXPECT_EQ(pci->slots[7].slot, 7);
    // The test configured no record for slot 7, so this value was filled in by the slot code.
    EXPECT_EQ(pci->slots[7].connected, 1);
    EXPECT_EQ(pci_first_display_card(pci), video);
}

TEST_F(PciSlots, ADefaultCardWithoutItsRomLeavesTheSlotEmptyQuietly)
{
    use("pm9500");
    tqtest::LogCapture log({"pci", "prom"}, 1);
    build();
    EXPECT_EQ(pci_card_at(pci, 1), nullptr);
    EXPECT_NE(pci_card_at(pci, 7), nullptr);
    EXPECT_FALSE(log.contains("expansion ROM")) << log.text();

    // With the ROM offered, the default card is built, takes it and the
    // socket stands down.
    std::string rom = offer_mach64();
    // The configuration is the same as in the first build; the offered ROM is the one difference
    // that lets slot 1 be filled.
    rebuild_empty();
    build();
    pci_device_t *card = pci_card_at(pci, 1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card_log.roms[1], 0x8000u);
    EXPECT_EQ(card->rom_size, 0x8000u);
    EXPECT_EQ(pci_card_at(pci, 7), nullptr);
    EXPECT_TRUE(log.contains("card 'mach64_gx' takes its expansion ROM from '" + rom + "'"));
}

TEST_F(PciSlots, ACardNamedWithoutItsRomIsLeftOutWithAMessage)
{
    use("pm9500");
    tqtest::LogCapture log({"pci", "prom"}, 0);
    name_card(2, "rage128");
    build();
    EXPECT_EQ(pci_card_at(pci, 2), nullptr);
    EXPECT_TRUE(log.contains(
        "slot 2: no expansion ROM available for the ATI Rage 128 GL (Rage Orion / Xclaim VR 128 "
        "/ Nexus 128) — the card cannot enumerate without its own FCode, so the slot is left "
        "empty"));
    // The named card's class still counts: the socket stands down.
    EXPECT_EQ(pci_card_at(pci, 7), nullptr);
    // Just the "pci" part itself: neither the refused card nor the socket that stood down may
    // leave a part behind.
    EXPECT_EQ(machine.parts.count, 1);
}

TEST_F(PciSlots, ACardInEverySlotOfEverySlotTable)
{
    for (const char *id : {"pm7200", "pm7500", "pm9500", "ans500", "pmg3dt"}) {
        SCOPED_TRACE(id);
        // Frees the previous model's cards before the slot table is switched.
        rebuild_empty();
        machine.configuration.slot_count = 0;
        use(id);
        // A slot number of 0 ends the table.
        for (const model_pci_slot_t *d = row.pci_slots; d->slot; d++)
            if (d->kind == MODEL_PCI_OPEN)
                name_card((int)d->slot, "qd3d");
        tqtest::LogCapture log({"pci"}, 0);
        build();
        int seated = 0;
        for (const model_pci_slot_t *d = row.pci_slots; d->slot; d++) {
            SCOPED_TRACE(d->slot);
            pci_device_t *card = pci_card_at(pci, (int)d->slot);
            ASSERT_NE(card, nullptr);
            seated++;
            EXPECT_EQ(pci_find_bus(pci, (int)d->bus)->devices[d->device], card);
            EXPECT_EQ(card->slot, d->slot);
            // The interrupt line register is one byte wide, so the table's value is narrowed
            // before the comparison.
            EXPECT_EQ(card->cfg.interrupt_line, (uint8_t)d->irq);
            char part[32];
            std::snprintf(part, sizeof part, "pci.slot.%u", d->slot);
            bool found = false;
            for (int i = 0; i < machine.parts.count; i++)
                found = found || std::strcmp(machine.parts.parts[i].name, part) == 0;
            EXPECT_TRUE(found);
        }
        // One part for each seated card plus the "pci" part.
        EXPECT_EQ(machine.parts.count, seated + 1);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

TEST_F(PciSlots, AVariantsOptionDefaultsJoinTheSetting)
{
    use("pm7500");
    tqtest::LogCapture log({"pci"}, 0);
    name_card(1, "voodoo2_webgpu");
    name_card(2, "voodoo2_webgpu");
    slot_config_t &full = slot(2);
    // Four options fill the record, so the variant's default has nowhere to go. The card is still
    // built, with the configured options untouched.
    full.option_count = 4;
    for (int i = 0; i < 4; i++)
        std::snprintf(full.options[i].name, sizeof full.options[i].name, "opt%d", i);
    build();
    // The reference stays valid when settings[2] is looked up later, since std::map does not move
    // its elements.
    const slot_config_t &one = card_log.settings[1];
    ASSERT_EQ(one.option_count, 1);
    EXPECT_STREQ(one.options[0].name, "raster");
    EXPECT_STREQ(one.options[0].value, "webgpu");
    EXPECT_EQ(pci->slots[1].option_count, 0) << "the stored record keeps what was configured";
    EXPECT_TRUE(log.contains("slot 2: no room for the voodoo2_webgpu default raster=webgpu"));
    EXPECT_NE(pci_card_at(pci, 2), nullptr);
    EXPECT_EQ(card_log.settings[2].option_count, 4);
    EXPECT_EQ(pci_card_desc_at(pci, 1), pci_card_find("voodoo2_webgpu"));
}

TEST_F(PciSlots, FailuresLeaveTheSlotEmpty)
{
    use("pm9500");
    tqtest::LogCapture log({"pci"}, 1);
    // A board device already at slot 1's number.
    pci_device_t board = {};
    // Only bus 0 is added, which is why build() is not used here: slot 4 must find its bus
    // missing.
    pci_add_bus(pci, nullptr, 0);
    // Device 13 on bus 0 is the position of slot 1 in this table. The local device stays in scope
    // until rebuild_empty() has freed the bus that points at it.
    pci_seat_device(pci_find_bus(pci, 0), &board, 13);
    name_card(1, "qd3d");
    name_card(4, "qd3d");
    pci_set_slot_table(pci, row.pci_slots);
    pci_init(pci, nullptr);
    EXPECT_TRUE(log.contains("slot 1: device 13 on bus 0 is already seated; 'qd3d' dropped"));
    EXPECT_TRUE(log.contains("slot 4 names bus 1, which this machine does not have"));
    EXPECT_EQ(pci_card_at(pci, 1), nullptr);
    // The card for slot 1 was already built when its seat proved taken, so it has to be destroyed.
    // As the last entry it also shows that no later slot got as far as init.
    EXPECT_EQ(card_log.calls.back(), "destroy 1");

    // Set after the first build, so this time slot 1 has a free seat and fails in init instead.
    card_log.fail_init = true;
    rebuild_empty();
    build();
    EXPECT_TRUE(log.contains("slot 1 card factory 'qd3d' returned NULL"));
    EXPECT_EQ(pci_card_at(pci, 1), nullptr);
}

// ---- The expansion-ROM BAR ------------------------------------------------------

TEST_F(PciSlots, TheRomBarServesTheImageAndIgnoresWrites)
{
    use("pm9500");
    offer_mach64();
    build();
    pci_window_add(bus, PCI_SPACE_MEMORY, kMemWindow, kMemSize, kMemWindow, 0xFFFFFFFF, "mem");
    pci_device_t *card = pci_card_at(pci, 1);
    ASSERT_NE(card, nullptr);
    // The address is $2030: shifted right by 11 it is 4, whose lowest set bit is 2, and 11 + 2
    // gives device 13.
    bridge.address = type0(13, 0x30);
    bridge.write(0xFFFFFFFF);
    // Writing ones sizes the BAR: 32 KB leaves address bits 31-15 writable ($FFFF8000), and bit 0
    // is the ROM enable.
    EXPECT_EQ(bridge.read(), 0xFFFF8001u);
    // Base $80020000 with the enable bit set. The ROM also needs memory decoding switched on in
    // the command register, which the next write does.
    bridge.write(kMemWindow + 0x20001);
    bridge.address = type0(13, 0x04);
    // The mask selects lane 0 only, leaving the command register's high byte and the status
    // register alone.
    bridge.write(PCI_CMD_MEMORY_EN, 0x1);
    EXPECT_EQ(memory_read_16(kMemWindow + 0x20000), 0x55AAu);
    EXPECT_EQ(memory_read_32(kMemWindow + 0x20020), 0x50434952u);  // "PCIR"
    tqtest::LogCapture log({"pci"}, 2);
    memory_write_16(kMemWindow + 0x20010, 0xABCD);
    // The message names one byte, $AB: the high half of the 16-bit write, which belongs at the
    // lower address.
    EXPECT_TRUE(log.contains("slot 1: write to the expansion ROM at +$00010 = $AB — ignored (it "
                             "is a ROM)"));
    EXPECT_EQ(memory_read_8(kMemWindow + 0x20010), 0);

    // A 16 KB image behind the 32 KB BAR: $FF past its end.
    std::string small = dir.file("small.prom");
    write_file(small, prom_image(0x1002, 0x4758, 0xD71A, 0x4000));
    // Withdraws the 32 KB image, so that the small one is the only ROM on offer.
    romreg_clear(prom_registry());
    prom_offer_file(small.c_str());
    rebuild_empty();
    build();
    // The first window went away with the old bus and has to be added again.
    pci_window_add(pci_find_bus(pci, 0), PCI_SPACE_MEMORY, kMemWindow, kMemSize, kMemWindow,
                   0xFFFFFFFF, "mem");
    // Together the three lane writes give $80020001, the same base and enable bit as before.
    pci_config_write(pci_find_bus(pci, 0), 13, 0, 0x30, 2, 0x02);
    pci_config_write(pci_find_bus(pci, 0), 13, 0, 0x30, 3, 0x80);
    pci_config_write(pci_find_bus(pci, 0), 13, 0, 0x30, 0, 0x01);
    pci_config_write(pci_find_bus(pci, 0), 13, 0, 0x04, 0, 0x02);
    // The read straddles the end of the image at $4000: two zero bytes from the file, then two
    // bytes of $FF.
    EXPECT_EQ(memory_read_32(kMemWindow + 0x20000 + 0x3FFE), 0x0000FFFFu);
    EXPECT_EQ(memory_read_8(kMemWindow + 0x20000 + 0x5000), 0xFF);
}

// ---- Checkpoints ------------------------------------------------------------------

TEST_F(PciSlots, CardsComeBackWithTheirRomConfigurationAndBlocks)
{
    use("pm9500");
    std::string rom = offer_mach64();
    name_card(1, "mach64_gx");
    name_card(3, "qd3d");
    build();
    // The "pci" part and two cards; the socket in slot 7 stands down for the display card in slot
    // 1.
    ASSERT_EQ(machine.parts.count, 3);
    EXPECT_STREQ(machine.parts.parts[0].name, "pci");
    EXPECT_STREQ(machine.parts.parts[1].name, "pci.slot.1");
    EXPECT_STREQ(machine.parts.parts[2].name, "pci.slot.3");
    // Slot 3 is device 15, and register $14 is BAR 1. Lanes 1 and 3 make the base $81003000, which
    // is aligned to the BAR's size of $1000.
    pci_config_write(bus, 15, 0, 0x14, 1, 0x30);
    pci_config_write(bus, 15, 0, 0x14, 3, 0x81);
    pci_config_write(bus, 15, 0, 0x04, 0, 0x02);
    std::string path = save();

    // The ROM travels in the checkpoint: the offered file may be gone.
    std::remove(rom.c_str());
    romreg_clear(prom_registry());
    ASSERT_TRUE(restore(path));
    pci_device_t *card = pci_card_at(pci, 1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->rom_size, 0x8000u);
    EXPECT_EQ(card->rom[0], 0x55);
    pci_device_t *third = pci_card_at(pci, 3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(priv(third)->restored, 0xC0DE0003u);
    EXPECT_EQ(third->cfg.bar[1], 0x81003000u);
    // The memory enable bit written above ($0002) joined with test_id's fixed command bits
    // ($0200).
    EXPECT_EQ(third->cfg.command, 0x0202);
    // Decoding has to follow from the restored registers, as no configuration write happens after
    // the restore.
    EXPECT_TRUE(pci_bar_decodes(third, 1));
    EXPECT_EQ(pci_bar_base(third, 1), 0x81003000u);
}

TEST_F(PciSlots, DamagedBlocksFailTheRestore)
{
    use("pm9500");
    name_card(3, "qd3d");
    build();
    struct Case {
        const char *what;
        void (*damage)(slot_config_t *slots);
        const char *message;
    } cases[] = {
        {"a card the slot does not take",
         [](slot_config_t *s) {
             // pci->slots is indexed by slot number. The record gets its matching number, so the
             // card name is the thing left to refuse.
             s[2].slot = 2;
             std::snprintf(s[2].card, sizeof s[2].card, "tnt_control");
         },
         "Error: the checkpoint's PCI slot 2: card 'tnt_control' fits no slot on model 'pm9500' "
         "(see catalog.profile(\"pm9500\").pci_slots)"},
        {"option count", [](slot_config_t *s) { s[3].option_count = 5; },
         "Error: the checkpoint's PCI slot 3 entry is malformed"},
        {"slot number", [](slot_config_t *s) { s[3].slot = 4; },
         "Error: the checkpoint's PCI slot 3 entry is malformed"},
    };
    slot_config_t good[PCI_SLOTS];
    // Copied out by value, because each restore and rebuild replaces the PCI object that owns the
    // array.
    std::memcpy(good, pci->slots, sizeof good);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(pci->slots, good, sizeof good);
        c.damage(pci->slots);
        // The damage is made in the live records and then saved normally, so the file itself is
        // well formed and just its contents are wrong.
        std::string path = save();
        tqtest::LogCapture log({"pci"}, 0);
        EXPECT_FALSE(restore(path));
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        // A failed restore leaves a machine that may be half built; the next case starts from a
        // working one.
        rebuild_empty();
        build();
    }

    // A card that cannot be built again.
    std::string path = save();
    // Switched on after the save, so the checkpoint is good and the failure arises while the card
    // is being rebuilt.
    card_log.fail_init = true;
    tqtest::LogCapture log({"pci"}, 0);
    EXPECT_FALSE(restore(path));
    EXPECT_TRUE(log.contains("Error: the checkpoint's PCI slot 3 card 'qd3d' could not be built"));
}

TEST_F(PciSlots, BoardDevicesHaveTheirOwnPart)
{
    use("pm7200");
    // Static, so the device is still there when TearDown frees the parts that were registered for
    // it.
    static pci_device_t host = {};
    // A static is initialised once per process; this clears what an earlier run of the test left.
    host = {};
    host.id = &test_id;
    pci_add_bus(pci, "Bandit", 0);
    pci_seat_device(pci_find_bus(pci, 0), &host, 11);
    // With a null stream this registers the part for saving; with a reader, as below, it restores
    // the registers as well.
    pci_board_device_part(&machine, nullptr, &host, "pci.Bandit");
    host.cfg.command = 0x0206;
    host.cfg.latency = 0x20;
    std::string path = save();

    rebuild_empty();
    // Cleared so that the command and latency checked below can only have come from the
    // checkpoint.
    host = {};
    host.id = &test_id;
    checkpoint_t *r = ckpt_open_read(path.c_str());
    pci_board_device_part(&machine, r, &host, "pci.Bandit");
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_EQ(host.cfg.command, 0x0206);
    EXPECT_EQ(host.cfg.latency, 0x20);

    // A checkpoint that gives a board device a ROM is refused.
    rebuild_empty();
    host.rom = (uint8_t *)"\x55\xAA";
    host.rom_size = 2;
    pci_board_device_part(&machine, nullptr, &host, "pci.Bandit");
    path = save();
    // The ROM was needed for the save alone. Without it here, the one that gets refused is the one
    // in the checkpoint.
    host.rom = nullptr;
    host.rom_size = 0;
    rebuild_empty();
    tqtest::LogCapture log({"pci"}, 0);
    r = ckpt_open_read(path.c_str());
    pci_board_device_part(&machine, r, &host, "pci.Bandit");
    EXPECT_TRUE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_TRUE(log.contains("Error: the checkpoint gives board device 'pci.Bandit' an expansion "
                             "ROM"));
}

// ---- Reset, cold start, frame, display ---------------------------------------------

TEST_F(PciSlots, ResetColdStartAndFrame)
{
    use("pm7500");
    name_card(2, "qd3d");
    build();
    pci_device_t *card = pci_card_at(pci, 2);
    ASSERT_NE(card, nullptr);
    // Turns on I/O, memory and bus mastering, so the reset has something to undo.
    pci_config_write(bus, 14, 0, 0x04, 0, 0x07);
    card_log.calls.clear();
    pci_reset(pci);
    // The three writable bits are gone and test_id's fixed bits remain.
    EXPECT_EQ(card->cfg.command, 0x0200);
    // The line number written when the card was seated is lost in a reset as well.
    EXPECT_EQ(card->cfg.interrupt_line, 0);
    pci_frame_tick(pci);
    EXPECT_EQ(card_log.calls,
              (std::vector<std::string>{"reset 2", "reset 4", "frame 2", "frame 4"}))
        << "bus 0 before bus 2";

    card_log.calls.clear();
    pci_cold_start(pci);
    EXPECT_EQ(card_log.calls, (std::vector<std::string>{"reset 2", "reset 4"}));
    TestCard *t = priv(card);
    // Video memory outside the frame becomes 0; card_init had filled it with $5A.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(t->vram[i], 0) << i;
    // The frame starts at byte 16 and covers 8 rows of 4 bytes, so it ends at byte 47.
    for (int i = 16; i < 48; i++)
        EXPECT_EQ(t->vram[i], 0xFF) << "a 1-bit frame is cleared to white";
}

TEST_F(PciSlots, TheDisplayedCard)
{
    use("pm7500");
    name_card(1, "voodoo2");
    name_card(3, "qd3d");
    // Goes into the configuration before build(), which makes the slot records from it.
    slot(3).connected = 1;
    build();
    // The card in slot 1 comes first but returns no display while show_3d is false, so the
    // attached card is chosen.
    EXPECT_EQ(pci_first_display_card(pci), pci_card_at(pci, 3));
    card_log.show_3d = true;
    // No rebuild in between: the choice is made anew at each call, and the 3D card wins although
    // no monitor is attached to it.
    EXPECT_EQ(pci_first_display_card(pci), pci_card_at(pci, 1));
    EXPECT_EQ(pci_display(pci), &priv(pci_card_at(pci, 1))->display);
    slot(3).connected = 0;
    card_log.show_3d = false;
    rebuild_empty();
    // The built-in display must be detached too, or the socket's card would be the one shown.
    machine.configuration.builtin_connected = 0;
    build();
    // No monitor attached anywhere: no PCI display.
    EXPECT_EQ(pci_first_display_card(pci), nullptr);
    EXPECT_EQ(pci_display(nullptr), nullptr);
}

// ---- The object tree ------------------------------------------------------------

int create_with_pci(config_t *m, checkpoint_t *stream)
{
    int rc = machine_test::test_create(m, stream);
    // If the base machine fails, its code is passed on before any PCI object is made.
    if (rc != 0)
        return rc;
    m->pci = pci_create(m);
    // boot() has put the real model's table into the row by the time this runs.
    pci_set_slot_table(m->pci, m->model->pci_slots);
    for (int b = 0; b < 3; b++)
        pci_add_bus(m->pci, nullptr, b);
    pci_init(m->pci, stream);
    // Comes last, when the cards are seated and a restore has loaded their registers, so decoding
    // starts from final values.
    pci_redecode_all(m->pci);
    return 0;
}

const board_ops_t pci_board_ops = [] {
    board_ops_t ops = machine_test::test_board_ops;
    ops.create = create_with_pci;
    ops.pci_irq = test_pci_irq;
    return ops;
}();

// Boots a complete machine and looks at PCI through object paths, where PciSlots calls the slot
// code directly.
class PciObjects : public ::testing::Test {
protected:
    StandIns stand_ins;
    machine_model_t row = {};
    config_t *m = nullptr;

    void SetUp() override { ASSERT_EQ(objtree_startup(), 0); }
    void TearDown() override { system_shutdown(); }
    void boot(const char *model_id, const char *slot2_card = nullptr, bool connect = false)
    {
        // row is a member because the machine keeps using the model record after boot() returns.
        // The slot table is set afterwards, since this assignment replaces the whole record.
        row = machine_test::test_model(model_id, 256, &pci_board_ops);
        row.pci_slots = machine_model_find(model_id)->pci_slots;
        machine_config_t c = machine_test::test_config(256);
        c.builtin_connected = 1;
        if (slot2_card) {
            c.slots[0] = {};
            c.slots[0].slot = 2;
            std::snprintf(c.slots[0].card, sizeof c.slots[0].card, "%s", slot2_card);
            c.slots[0].connected = connect;
            c.slot_count = 1;
        }
        m = system_create(&row, &c, nullptr);
        ASSERT_NE(m, nullptr);
        system_boot(m, false, &PACING_DEFAULTS);
    }
};

TEST_F(PciObjects, SlotsAndCardsAreListedAndDescribed)
{
    boot("pm7200", "qd3d");
    EXPECT_FALSE(tqtest::path_present("machine.pci.slot[4]")) << "the 7200 declares three slots";
    EXPECT_EQ(tqtest::path_number("machine.pci.slot.count"), 3);
    // An empty slot is still listed and counted; only its card object is absent.
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[1].empty"), 1);
    EXPECT_FALSE(tqtest::path_present("machine.pci.slot[1].card"));
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].empty"), 0);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].number"), 2);
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].label"), "PCI slot B1");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].firmware_name"), "B1");
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].bus"), 0);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].device"), 14);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].irq"), 24);
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.id"), "qd3d");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.name"), "Test card");
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.vendor_id"), 0x1234);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.device_id"), 0x5678);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.class_code"), 0x030000);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.command"), 0x0200);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.status"), 0x0280);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.interrupt_line"), 24);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.rom_size"), 0);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.framebuffer.width"), 32);

    // BARs: 0..2 and the ROM; BAR 3 is not implemented.
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar.count"), 4);
    EXPECT_FALSE(tqtest::path_present("machine.pci.slot[2].card.config.bar[3]"));
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.config.bar[0].kind"), "io");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.config.bar[1].kind"), "mem");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.config.bar[2].kind"), "mem_prefetch");
    // The ROM is found at index 6 although the count is 4, so indexes are fixed BAR numbers, not
    // positions in a list.
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[2].card.config.bar[6].kind"), "rom");
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].size"), 0x8000);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].mapped"), 0);
    // Attributes follow configuration writes at once.
    pci_bus_t *bus0 = pci_find_bus(m->pci, 0);
    // Enables the ROM and sets its base to $81000000. It stays unmapped until the command
    // register's memory bit is set as well.
    pci_config_write(bus0, 14, 0, 0x30, 0, 0x01);
    pci_config_write(bus0, 14, 0, 0x30, 3, 0x81);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].mapped"), 0);
    pci_config_write(bus0, 14, 0, 0x04, 0, 0x02);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].mapped"), 1);
    // The base leaves out the enable bit, while rom_bar shows the raw register with it.
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].base"), 0x81000000);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.rom_bar"), 0x81000001);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[2].card.config.bar[6].index"), 6);
}

TEST_F(PciObjects, TheNetworkServersBuiltInSlots)
{
    boot("ans500");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[7].firmware_name"), "VIDEO");
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[7].irq"), 0);
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[8].card.id"), "sym53c825_0");
    EXPECT_EQ(tqtest::path_text("machine.pci.slot[8].card.name"), "53C825A #0");
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[8].card.vendor_id"), 0x1000);
    EXPECT_EQ(tqtest::path_number("machine.pci.slot[9].card.config.interrupt_line"), 26);
    EXPECT_FALSE(tqtest::path_present("machine.pci.slot[8].card.framebuffer"));
    value_t cards = tqtest::path_get("catalog.pci_cards");
    ASSERT_EQ(cards.kind, VK_LIST);
    // Counts the whole catalogue, so adding or removing an entry means changing this number.
    EXPECT_EQ(cards.list.count, 12u);
    value_free(&cards);
}

TEST_F(PciObjects, TheScreenShowsTheAttachedCardAndForgetsItAtShutdown)
{
    boot("pm7200", "qd3d", true);
    ASSERT_NE(pci_display_video_node(), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.screen.source.width"), 32);
    // TearDown shuts the system down again, so a second call has to be harmless.
    system_shutdown();
    // The screen must not keep a node for a card that has been freed.
    EXPECT_EQ(pci_display_video_node(), nullptr);
    EXPECT_FALSE(tqtest::path_present("machine.pci.slot[2]"));
}

TEST_F(PciObjects, TheTreeWithPciHasNoDocumentationGaps)
{
    boot("pm7200", "qd3d");
    // The object tree checks itself here and returns one string for each gap.
    value_t r = obj_call(obj_resolve_path(emu(), "shell.lint_members"), 0, nullptr);
    ASSERT_EQ(r.kind, VK_LIST);
    std::string gaps;
    for (uint64_t i = 0; i < r.list.count; i++)
        gaps += std::string(r.list.items[i].s) + "\n";
    // Released only after the strings have been copied into gaps.
    value_free(&r);
    // Comparing the joined text makes a failure print each gap instead of just a count.
    EXPECT_EQ(gaps, "");
}

}  // namespace
}  // namespace pci_test
