/*
 * Checks the static table of machine models and the lookups built on it. The first group walks the
 * table row by row and tests rules that tie columns together or point into other tables, so a new
 * or edited row is covered without a new test. A sample of rows is then compared with literal
 * values, which catches a wrong entry that is still consistent. The remaining tests cover floppy
 * counts, storage buses, bay numbering, position texts and default devices, including null and
 * unknown input.
 */
#include "core/config/machine_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/board_ops.h"
#include "core/config/monitor_table.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/system.h"

namespace {

// Model rows hold RAM and ROM sizes in bytes, while the RAM choices are in KB; keep the two units
// apart when adding checks.
constexpr uint32_t MB = 1024 * 1024;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// null pointer is still returned, so a misspelled id is reported here before the caller uses it.
const machine_model_t *model(const char *id)
{
    const machine_model_t *row = machine_model_find(id);
    EXPECT_NE(row, nullptr) << id;
    return row;
}

// Returns the text as a string, which copies it out of the local buffer. A bus the model lacks
// gives a fixed marker, so a table of cases can expect it like any other text.
std::string position(const char *id, const char *bus, uint32_t unit)
{
    char buf[96];
    if (!model_bus_position_text(model(id), bus, unit, buf, sizeof buf))
        return "<unknown bus>";
    return buf;
}

// Counts the entries before the one for which end returns true; that closing entry is not counted.
// A null list counts as 0.
template <typename T, typename F>
int count_until(const T *list, F end)
{
    int n = 0;
    while (list && !end(list[n]))
        n++;
    return n;
}

// ---- The table as data: ids, references and internal consistency ----

TEST(ModelTable, IdsAreUniqueAndEveryRowIsFoundInTableOrder)
{
    // The row count is fixed on purpose: adding or removing a model means changing it together
    // with the index checks at the end of this test.
    ASSERT_EQ(machine_model_count(), 57u);
    std::set<std::string> ids, names;
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *row = machine_model_at(i);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(ids.insert(row->id).second) << "duplicate id " << row->id;
        EXPECT_TRUE(names.insert(row->name).second) << "duplicate name " << row->name;
        // Compares addresses, not contents: finding by id must lead to the very row that the index
        // gives.
        EXPECT_EQ(machine_model_find(row->id), row);
    }
    // The valid indexes are 0 to 56, so 57 is the first one past the end and gives null.
    EXPECT_EQ(machine_model_at(57), nullptr);
    EXPECT_EQ(machine_model_find("plus"), machine_model_at(0));
    EXPECT_EQ(machine_model_find("lc"), machine_model_at(56));
    // Ids are matched with regard to case, and both a null and an empty id find nothing.
    EXPECT_EQ(machine_model_find("Plus"), nullptr);
    EXPECT_EQ(machine_model_find(nullptr), nullptr);
    EXPECT_EQ(machine_model_find(""), nullptr);
}

// Which family, processor and MMU belong together is a fault a shifted
// column would break, so check the combinations rather than single rows.
TEST(ModelTable, ProcessorMmuFpuAndFamilyAgree)
{
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *m = machine_model_at(i);
        SCOPED_TRACE(m->id);
        // The board operations table identifies the family in the checks below, so a row without
        // one ends the test.
        ASSERT_NE(m->ops, nullptr);
        bool ppc = m->cpu == 601 || m->cpu == 604 || m->cpu == 750;
        switch (m->cpu) {
        case 68000:
            EXPECT_TRUE(m->mmu == MODEL_MMU_NONE || m->mmu == MODEL_MMU_LISA);
            EXPECT_EQ(m->address_bits, 24u);
            EXPECT_EQ(m->no_fpu, 0);
            break;
        case 68020:
            EXPECT_TRUE(m->mmu == MODEL_MMU_NONE || m->mmu == MODEL_MMU_68851);
            break;
        case 68030:
            EXPECT_EQ(m->mmu, MODEL_MMU_68030);
            break;
        case 68040:
            EXPECT_EQ(m->mmu, MODEL_MMU_68040);
            break;
        case 601:
            EXPECT_EQ(m->mmu, MODEL_MMU_PPC601);
            break;
        case 604:
        case 750:
            EXPECT_EQ(m->mmu, MODEL_MMU_PPC604);
            break;
        // A processor number not listed above fails here, so a new one has to be given its MMU
        // rule first.
        default:
            ADD_FAILURE() << "processor " << m->cpu;
        }
        if (ppc) {
            EXPECT_EQ(m->rom_size, 4 * MB);
            EXPECT_EQ(m->no_fpu, 0);
            EXPECT_TRUE(m->ops == &pdm_board_ops || m->ops == &tnt_board_ops ||
                        m->ops == &gossamer_board_ops);
            // The Open Firmware families, and only they, have PCI slots.
            EXPECT_EQ(m->pci_slots != nullptr, m->ops != &pdm_board_ops);
        } else {
            EXPECT_EQ(m->pci_slots, nullptr);
        }
        // The three Lisa checks work the same way: the Lisa MMU, the realtime default and the lack
        // of AppleTalk go with that family and with no other.
        EXPECT_EQ(m->mmu == MODEL_MMU_LISA, m->ops == &lisa_board_ops);
        EXPECT_EQ(m->realtime_default, m->ops == &lisa_board_ops ? 1 : 0);
        EXPECT_EQ(m->appletalk, m->ops == &lisa_board_ops ? 0 : 1);
        // Only the 68K Macs and the first-generation Power Macs keep a PRAM record.
        EXPECT_EQ(m->pram == nullptr, m->ops == &tnt_board_ops || m->ops == &gossamer_board_ops ||
                                          m->ops == &lisa_board_ops);
        if (m->pram) {
            // The expected signature depends on the family alone: the compact boards use one
            // value, the other families with a PRAM record the other.
            EXPECT_EQ(m->pram->signature, m->ops == &compact_board_ops ? 0x42756773u : 0x4E754D63u);
        }
    }
}

TEST(ModelTable, MemoryChoicesHoldTheDefaultAndStayWithinTheMaximum)
{
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *m = machine_model_at(i);
        SCOPED_TRACE(m->id);
        ASSERT_NE(m->ram_choices, nullptr);
        bool has_default = false;
        uint32_t previous = 0;
        // The list ends at a zero entry, so 0 can't be used as a choice. Starting previous at 0
        // lets the first entry pass the ascending check.
        for (const uint32_t *kb = m->ram_choices; *kb; kb++) {
            EXPECT_GT(*kb, previous) << "choices must ascend";
            previous = *kb;
            // Widened before multiplying, because 32 bits would wrap: 4194304 KB times 1024 is
            // exactly 2^32, which would become 0.
            EXPECT_LE(uint64_t(*kb) * 1024, m->max_ram);
            has_default |= uint64_t(*kb) * 1024 == m->default_ram;
        }
        EXPECT_TRUE(has_default);
        EXPECT_LE(m->default_ram, m->max_ram);
        // A power of two shares no bit with the number below it. For 128 KB that is 0x20000 &
        // 0x1FFFF, which is 0.
        EXPECT_EQ(m->rom_size & (m->rom_size - 1), 0u) << "ROM sizes are powers of two";
    }
}

TEST(ModelTable, EveryReferenceResolves)
{
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *m = machine_model_at(i);
        SCOPED_TRACE(m->id);
        if (m->cdrom) {
            // The row must point at the registered record itself, not at a copy with the same id.
            EXPECT_EQ(scsi_cdrom_model_find(m->cdrom->id), m->cdrom);
        }
        // Slot number 0 closes the list, and a null list is skipped, so models without NuBus pass
        // through.
        for (const model_nubus_slot_t *s = m->nubus_slots; s && s->slot; s++) {
            EXPECT_GE(s->slot, 0x9u);
            EXPECT_LE(s->slot, 0xEu);
            EXPECT_EQ(s->reserved, nullptr);
            EXPECT_EQ(s->excluded_slot, 0);
            if (s->builtin_card) {
                const nubus_card_desc_t *card = nubus_card_lookup(s->builtin_card);
                ASSERT_NE(card, nullptr) << s->builtin_card;
                EXPECT_EQ(card->kind, NUBUS_CARD_BUILTIN);
                EXPECT_EQ(s->kind, MODEL_NUBUS_BUILTIN);
            }
            if (s->default_card) {
                const nubus_card_desc_t *card = nubus_card_lookup(s->default_card);
                ASSERT_NE(card, nullptr) << s->default_card;
                EXPECT_TRUE(nubus_card_is_display(s, card));
            }
            // Open slots need a positive fill order, and slots of another kind must not have one.
            EXPECT_EQ(s->fill_order > 0, s->kind == MODEL_NUBUS_OPEN);
        }
        // Collects the fill orders of this model's open PCI slots. Two slots with the same order
        // would leave it unclear which is filled first; slots of other kinds are left out.
        std::set<uint32_t> pci_orders;
        for (const model_pci_slot_t *s = m->pci_slots; s && s->slot; s++) {
            EXPECT_LE(s->slot, 15u);
            if (s->builtin_card) {
                EXPECT_NE(pci_card_find(s->builtin_card), nullptr) << s->builtin_card;
            }
            if (s->default_card) {
                EXPECT_TRUE(pci_card_fits_slot(s, pci_card_find(s->default_card)));
            }
            if (s->kind == MODEL_PCI_OPEN) {
                EXPECT_TRUE(pci_orders.insert(s->fill_order).second) << "fill order repeated";
            }
        }
        if (m->video && m->video->default_monitor) {
            EXPECT_NE(monitor_lookup(m->video->default_monitor), nullptr);
        }
        for (const model_video_mode_t *v = m->video ? m->video->startup_modes : nullptr;
             v && v->monitor; v++) {
            const monitor_record_t *mon = monitor_lookup(v->monitor);
            ASSERT_NE(mon, nullptr) << v->monitor;
            // The size is stored both in the startup mode and in the monitor table, so the two
            // copies have to agree.
            EXPECT_EQ(mon->width, v->width);
            EXPECT_EQ(mon->height, v->height);
        }
        // Default devices sit on a bus of the row, on a unit the bus offers,
        // and are of a type the bus accepts.
        for (const model_device_t *d = m->devices; d && d->bus; d++) {
            const model_bus_t *bus = model_bus_find(m, d->bus);
            ASSERT_NE(bus, nullptr) << d->bus;
            // units is a bit mask with one bit per unit, so unit 3 needs bit 0x8 to be set.
            EXPECT_TRUE(bus->units & (1u << d->unit));
            // Device types count from 1 while the mask starts at bit 0, hence the subtraction:
            // type 1 is tested against bit 0x1.
            EXPECT_TRUE(bus->accepts & (1u << (d->type - 1)));
        }
        for (const model_bus_t *b = m->buses; b && b->id; b++) {
            // A unit is either offered or reserved, so the two masks may not overlap.
            EXPECT_EQ(b->units & b->reserved, 0u);
            if (b->shares_units_with) {
                EXPECT_NE(model_bus_find(m, b->shares_units_with), nullptr);
            }
            for (const model_bus_position_t *p = b->bays; p && p->label; p++) {
                EXPECT_TRUE(b->units & (1u << p->unit)) << b->id << " bay " << p->label;
            }
        }
        for (const model_option_t *o = m->options; o && o->name; o++) {
            // Stays false until one of the values has the default's id, so an option with an empty
            // value list fails as well.
            bool default_listed = false;
            for (const model_option_value_t *v = o->values; v && v->id; v++)
                default_listed |= std::strcmp(v->id, o->default_value) == 0;
            EXPECT_TRUE(default_listed) << o->name;
        }
    }
}

// ---- A sample of rows against the table's text ----

TEST(ModelTable, SampleRowsMatchTheirDescription)
{
    // The values are written out rather than derived, so a deliberate change to one of these rows
    // has to be repeated here.
    const machine_model_t *plus = model("plus");
    EXPECT_STREQ(plus->name, "Macintosh Plus");
    EXPECT_EQ(plus->cpu, 68000u);
    EXPECT_EQ(plus->clock, 7833600u);
    EXPECT_EQ(plus->rom_size, 128u * 1024);
    EXPECT_EQ(plus->ops, &compact_board_ops);
    EXPECT_STREQ(plus->video->description, "512 × 342, 1-bit");
    EXPECT_EQ(plus->pram->xpram, nullptr);
    // The count leaves out the closing zero, so these are four real memory sizes.
    EXPECT_EQ(count_until(plus->ram_choices, [](uint32_t kb) { return kb == 0; }), 4);
    EXPECT_EQ(plus->ram_choices[2], 2560u);

    const machine_model_t *lc = model("lc");
    EXPECT_EQ(lc->cpu, 68020u);
    EXPECT_EQ(lc->no_fpu, 1);
    EXPECT_EQ(lc->ops, &v8_board_ops);

    const machine_model_t *q840 = model("q840av");
    EXPECT_EQ(q840->video_in, 1);
    EXPECT_EQ(q840->audio_in, 1);
    EXPECT_STREQ(q840->aux_cpus[0].architecture, "dsp3210");
    EXPECT_EQ(q840->aux_cpus[0].clock, 66666667u);
    // The entry after the DSP has a null name, which shows that the list holds one processor.
    EXPECT_EQ(q840->aux_cpus[1].name, nullptr);
    EXPECT_EQ(q840->pram->flags_a | q840->pram->flags_b, 0x05);
    EXPECT_EQ(q840->cdrom, scsi_cdrom_model_find("applecd300i"));
    EXPECT_EQ(q840->video->startup_modes[0].depths[5].depth, 32);
    EXPECT_EQ(q840->video->startup_modes[0].depths[5].code, 0x85);
    EXPECT_EQ(q840->video->startup_modes[0].slot_params[1], 0x3D);

    const machine_model_t *g3 = model("pmg3mt");
    EXPECT_EQ(g3->cpu, 750u);
    EXPECT_EQ(g3->clock, 300690000u);
    EXPECT_EQ(count_until(g3->ram_choices, [](uint32_t kb) { return kb == 0; }), 19);
    EXPECT_STREQ(g3->buses[0].detail, "MESH");
    EXPECT_STREQ(g3->pci_slots[3].builtin_card, "ati_rage_pro");

    const machine_model_t *wgs = model("wgs9150");
    EXPECT_EQ(count_until(wgs->ram_choices, [](uint32_t kb) { return kb == 0; }), 80);
    EXPECT_EQ(wgs->nubus_slots[0].slot, 0xAu);
    EXPECT_EQ(wgs->nubus_slots[0].fill_order, 4);
    EXPECT_EQ(wgs->pram->flags_a, 0x05);
    EXPECT_EQ(wgs->pram->flags_b, 0x20);
    EXPECT_EQ(wgs->pram->defaults[16], 0x1B);

    const machine_model_t *ans700 = model("ans700");
    EXPECT_STREQ(ans700->options[0].name, "power_supplies");
    EXPECT_STREQ(ans700->options[1].name, "keyswitch");
    EXPECT_STREQ(ans700->options[1].default_value, "unlocked");
    // The null name closes the row's own options. AppleTalk and the printer are not stored here;
    // they are added when a model's options are listed.
    EXPECT_EQ(ans700->options[2].name, nullptr);
    EXPECT_STREQ(ans700->pci_slots[5].short_name, "SLOT6_PCI1");
    EXPECT_EQ(ans700->pci_slots[5].device, 0x10u);
    EXPECT_EQ(ans700->pci_slots[5].fill_order, 1u);

    const machine_model_t *iisi = model("iisi");
    EXPECT_EQ(iisi->default_ram, 9 * MB);
    EXPECT_EQ(iisi->pram->xpram[11], 0x80);
    EXPECT_EQ(iisi->video->startup_mode_slot, 0xEu);

    const machine_model_t *pm9500 = model("pm9500");
    // This model has no built-in video, so its display comes from the default card in the first
    // PCI slot.
    EXPECT_EQ(pm9500->video, nullptr);
    EXPECT_EQ(pm9500->pci_slots[6].kind, MODEL_PCI_UNFITTED);
    EXPECT_STREQ(pm9500->pci_slots[0].default_card, "mach64_gx");

    EXPECT_STREQ(model_mmu_name(model("macii_pmmu")->mmu), "68851");
    EXPECT_STREQ(model_mmu_name(model("lisa")->mmu), "lisa_segment");
}

// ---- Lookups ----

TEST(ModelFloppies, CountsAndKindNames)
{
    // The count comes from the row's floppy positions, and a null model has none.
    EXPECT_EQ(machine_model_floppy_count(model("se")), 2);
    EXPECT_EQ(machine_model_floppy_count(model("q700")), 1);
    EXPECT_EQ(machine_model_floppy_count(nullptr), 0);
    EXPECT_EQ(model("mac128k")->floppies[0].kind, MODEL_FLOPPY_400K);
    EXPECT_EQ(model("maciifdhd")->floppies[1].defaults_to_none, 1);
    // A running machine: the configured count while one is set, else the model's.
    auto machine = std::make_unique<config_t>();
    machine->model = model("se");
    machine->configuration.floppy_count = -1;
    EXPECT_EQ(machine_floppy_count(machine.get()), 2);
    // Zero is a configured value and wins over the two positions of the SE.
    machine->configuration.floppy_count = 0;
    EXPECT_EQ(machine_floppy_count(machine.get()), 0);
    // With neither a configured count nor a model to fall back on, the result is 0, the same as
    // for a null machine.
    machine->model = nullptr;
    machine->configuration.floppy_count = -1;
    EXPECT_EQ(machine_floppy_count(machine.get()), 0);
    EXPECT_EQ(machine_floppy_count(nullptr), 0);
    EXPECT_STREQ(machine_floppy_kind_name(0), "400k");
    EXPECT_STREQ(machine_floppy_kind_name(1), "800k");
    EXPECT_STREQ(machine_floppy_kind_name(2), "hd");
    // A kind beyond the known ones gives an empty string, not null, so callers can print the
    // result directly.
    EXPECT_STREQ(machine_floppy_kind_name(3), "");
}

// These buses are not listed in the model rows. They are looked up by an id built from "pci_" and
// the slot number.
TEST(ModelBus, PciCardBusesExistOnlyForOpenSlots)
{
    const machine_model_t *pm7500 = model("pm7500");
    const model_bus_t *bus = model_bus_find(pm7500, "pci_2");
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus->id, "pci_2");
    EXPECT_STREQ(bus->label, "SCSI card in PCI slot 2");
    // The base is the slot number times eight, which keeps bay numbers of different slots apart:
    // slot 2 starts at 16, slot 3 at 24.
    EXPECT_EQ(bus->unit_base, 16);
    EXPECT_EQ(bus->bay_kind, MODEL_BAY_PCI_SCSI);
    // The mask 0x7F offers units 0 to 6; bit 7 is clear.
    EXPECT_EQ(bus->units, 0x7Fu);
    EXPECT_EQ(bus->startup, 0);
    // The record is made once and shared by every model with that slot open.
    EXPECT_EQ(model_bus_find(model("pm8500"), "pci_2"), bus);
    // The id must be a complete number naming an open slot of this model. Trailing letters, a
    // missing or negative number, 0 and 16 all give null.
    for (const char *id : {"pci_4", "pci_2x", "pci_16", "pci_0", "pci_", "pci_02x", "pci_-1"}) {
        EXPECT_EQ(model_bus_find(pm7500, id), nullptr) << id;
    }
    EXPECT_EQ(model_bus_find(model("q800"), "pci_1"), nullptr);
    EXPECT_EQ(model_bus_find(pm7500, nullptr), nullptr);
    EXPECT_EQ(model_bus_find(nullptr, "scsi"), nullptr);
}

// A bay's index is the bus's unit base plus the unit, so several buses can share one bay kind
// without clashing.
TEST(ModelBus, BaysResolveWithUnitBaseAndLabel)
{
    model_bay_t bay;
    ASSERT_TRUE(model_bus_bay(model("ans500"), "scsi2", 4, &bay));
    EXPECT_EQ(bay.kind, MODEL_BAY_SCSI2);
    EXPECT_EQ(bay.index, 4);
    EXPECT_STREQ(bay.label, "Internal SCSI bus 1");
    ASSERT_TRUE(model_bus_bay(model("pmg3dt"), "ata1", 1, &bay));
    EXPECT_EQ(bay.kind, MODEL_BAY_ATA);
    // Unit 1 of the second ATA bus becomes index 3, as the two units of the first bus take 0 and
    // 1.
    EXPECT_EQ(bay.index, 3);
    ASSERT_TRUE(model_bus_bay(model("pm7500"), "pci_3", 5, &bay));
    // Slot 3 starts at 24, and unit 5 on its card therefore becomes 29.
    EXPECT_EQ(bay.index, 29);
    EXPECT_FALSE(model_bus_bay(model("plus"), "ata0", 0, &bay));
}

TEST(ModelBus, PositionTexts)
{
    // One row per form the text can take: a number with or without a bay label, master and slave
    // on ATA, and a plain label where there is no number to show.
    struct Case {
        const char *model, *bus;
        uint32_t unit;
        const char *text;
    } cases[] = {
        {"q900", "scsi", 0, "ID 0 · Internal hard disk bay"},
        {"q900", "scsi", 5, "ID 5"},  // internal bus without an external connector
        {"q900", "scsi2", 5, "ID 5 · External"},
        {"pmg3dt", "ata0", 1, "Slave"},
        {"pmg3dt", "ata0", 0, "Master"},
        {"lisa", "profile", 0, "External"},
        {"macxl", "profile", 0, "Internal hard disk bay"},
        {"pm8500", "scsi", 2, "ID 2 · Second 3.5″ bay"},
        {"pm7500", "pci_1", 3, "ID 3"},
        {"plus", "floppy", 0, "<unknown bus>"},
    };
    // A failure prints the model and the bus, which is enough to find the row in the list above.
    for (const Case &c : cases) {
        EXPECT_EQ(position(c.model, c.bus, c.unit), c.text) << c.model << " " << c.bus;
    }
}

TEST(ModelDevices, DefaultDisksAndCdroms)
{
    model_bay_t bays[4];
    // The last argument is the capacity of the array, and the return value is the number of
    // default disks found.
    ASSERT_EQ(machine_model_disks(model("ans500"), bays, 4), 1);
    EXPECT_EQ(bays[0].kind, MODEL_BAY_SCSI);
    EXPECT_EQ(bays[0].index, 2);

    // With no room in the array the result is 0. A model without a default disk and a null model
    // give 0 too.
    EXPECT_EQ(machine_model_disks(model("q800"), bays, 0), 0);
    EXPECT_EQ(machine_model_disks(model("mac128k"), bays, 4), 0);
    EXPECT_EQ(machine_model_disks(nullptr, bays, 4), 0);
    ASSERT_EQ(machine_model_disks(model("lisa"), bays, 4), 1);
    EXPECT_EQ(bays[0].kind, MODEL_BAY_PROFILE);

    // Filled in when the call returns true, so the positive cases assert the result before reading
    // it.
    model_bay_t cd;
    EXPECT_FALSE(machine_model_cdroms(model("mac128k"), &cd));
    ASSERT_TRUE(machine_model_cdroms(model("pm7500"), &cd));
    EXPECT_EQ(cd.kind, MODEL_BAY_SCSI2);
    EXPECT_EQ(cd.index, 3);
    ASSERT_TRUE(machine_model_cdroms(model("ans500"), &cd));
    // The CD-ROM drive is at index 0 and the default disk of the same model at 2, so the two
    // lookups have to tell devices apart by type.
    EXPECT_EQ(cd.index, 0);
}

}  // namespace
