/*
 * Builds machines from small test boards and from the engine's model table and checks what comes
 * out: the divider arithmetic, the order of a board's parts, the CPU and MMU wiring, the print job
 * name and the object tree. Part order matters because a checkpoint is read back into a machine
 * built anew, so some tests save, restore and compare names or bytes. Those tests share
 * rtboard::options, which is set before rtboard::boot and is still in force when the restore
 * builds its board. The last test uses no fixture: it boots one model after another and lets
 * PublishedWalk read the tree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/network/appletalk.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/root.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/scheduler/scheduler.h"
#include "machines/runtime/machine_build.h"
#include "runtime_fixture.h"
#include "support/board_boot.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using namespace rttest;

// Copies the names in build order, which is also the order a restore expects to find them in, so
// two equal lists mean two machines that can read each other's part sequence. The strings are
// copies and stay usable after the machine is gone.
std::vector<std::string> part_names(const config_t *m)
{
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.emplace_back(m->parts.parts[i].name);
    return names;
}

class MachineBuild : public Runtime {
protected:
    tqtest::TempDir files;
};

TEST(MachineBuildDivider, ViaDividerRoundsAndClamps)
{
    // The results fit clock / 783360 rounded to the nearest whole number and held within 1 to 255.
    // 7833600 gives exactly 10; 1175040 is 1.5 times the unit and rounds up to 2, while one less
    // rounds down to 1. 300000 would round to 0 and 300000000 to 383, so they show the two limits,
    // and a clock of 0 gives 1.
    const std::pair<uint32_t, int> cases[] = {
        {7833600, 10}, {300000, 1}, {300000000, 255}, {0, 1}, {1175040, 2}, {1175039, 1},
    };
    for (const auto &[clock, divider] : cases)
        EXPECT_EQ(machine_via_divider(clock), divider) << clock;
}

// A PowerPC board that builds only its core.
int ppc_core_create(config_t *m, checkpoint_t *stream)
{
    machine_ppc_core_params_t params = {};
    params.cpi = 2;
    params.timebase = 15000000;
    return machine_build_ppc_core(m, stream, &params);
}

void ppc_core_teardown(config_t *m)
{
    // This board adds no parts beyond the core, so the common teardown is all it has to do.
    board_teardown_common(m);
}

TEST_F(MachineBuild, PowerPcCoreBuildsTheCpuTiedToTheScheduler)
{
    // The row points at ops and the machine is built from the row, so both locals have to outlive
    // the machine; system_free at the end of the test keeps that order.
    board_ops_t ops = {};
    ops.create = ppc_core_create;
    ops.teardown = ppc_core_teardown;
    machine_model_t row = {};
    row.name = "Test PowerPC";
    row.id = "rtppc";
    row.cpu = 601;
    row.clock = 60000000;
    row.address_bits = 32;
    row.rom_size = 4 * 1024 * 1024;
    row.ops = &ops;
    machine_config_t c;
    machine_config_empty(&c);
    c.ram_kb = 1024;
    tqtest::LogCapture log({"board", "system"}, 0);
    config_t *m = system_create(&row, &c, nullptr);
    ASSERT_NE(m, nullptr) << log.text();
    ASSERT_NE(m->ppc, nullptr);
    EXPECT_EQ(m->ppc->model, 601u);
    EXPECT_EQ(m->ppc->sched, m->scheduler);
    // The event is queued by building the core alone: nothing has run yet at this point.
    EXPECT_TRUE(scheduler_is_pending(m->scheduler, ppc_dec_event));
    // The whole list is compared, not just its end, so a part added to the core or moved within it
    // shows up here.
    const std::vector<std::string> parts = {"machine", "storage",   "memory",
                                            "cpu",     "scheduler", "events"};
    EXPECT_EQ(part_names(m), parts);
    // The machine was created but not booted, so the test that made it also frees it.
    system_free(m);
}

// The PowerPC I/O and ADB builders on the test board's core.
void build_ppc_io(config_t *m, checkpoint_t *stream)
{
    machine_ppc_io_params_t params = {};
    params.rtxc_hz = 3686400;
    machine_build_ppc_io(m, stream, &params);
    // The Cuda is kept in the board's state, where the rest of the test board looks for it, and it
    // is built after the I/O parts: via1, adb and cuda come after the SCC and printers in the part
    // list.
    rtboard::state(m)->cuda = machine_build_ppc_adb(m, stream);
    EXPECT_NE(rtboard::state(m)->cuda, nullptr);
}

TEST_F(MachineBuild, PowerPcIoPartsRestoreInTheirOrder)
{
    // The hook stays set through the restore below, which builds the board a second time. Without
    // it the new machine would lack these parts and the names in the file would not match.
    rtboard::options.extra_build = build_ppc_io;
    tqtest::LogCapture log({"board"}, 0);
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.contains("Error: out of memory constructing the Cuda"));
    std::vector<std::string> names = part_names(m);
    // The serial printer and, on a machine with AppleTalk, the LocalTalk
    // one follow the SCC and the stack they plug into.
    const std::vector<std::string> tail = {
        "rtc",  "scc", "appletalk", "imagewriter", "atalk_imagewriter",
        "via1", "adb", "cuda",      "events"};
    // The iterator arithmetic below steps back by the length of the tail, so a shorter list has to
    // stop the test first.
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - (long)tail.size(), names.end()), tail);
    // Once the board is built its part list is closed, and no further part is expected to join it.
    EXPECT_FALSE(m->parts.open);
    EXPECT_NE(m->rtc, nullptr);

    std::string path = files.file("io.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    // Comparing the full list shows that the restored board built the same parts in the same
    // order, the core in front of the tail included.
    EXPECT_EQ(part_names(restored), names);
    system_free(restored);
}

TEST_F(MachineBuild, MmuPartPutsTheContextBack)
{
    rtboard::options.mmu = true;
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    mmu_t *mmu = rtboard::state(m)->mmu;
    ASSERT_NE(mmu, nullptr);
    // The three registers get distinct values other than zero, so a register that is skipped, or
    // swapped with another, cannot pass for a restored one.
    mmu->crp = 0x7FFF000200001000ull;
    mmu->tc = 0x00C07760;  // translation off
    mmu->tt0 = 0x403F8543;
    std::string path = files.file("mmu.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    // Both machines exist here. The first one's mmu is compared before system_boot puts the
    // restored machine in its place.
    mmu_t *back = rtboard::state(restored)->mmu;
    EXPECT_EQ(back->crp, mmu->crp);
    EXPECT_EQ(back->tc, mmu->tc);
    EXPECT_EQ(back->tt0, mmu->tt0);
    // Restoring the registers is not enough: the CPU of the new machine must point at the new MMU
    // and not at none or at the old one.
    EXPECT_EQ(restored->cpu->mmu, back);
    system_boot(restored, true, nullptr);
    // Saving the restored machine before it runs has to give the same file byte for byte, which
    // also covers the state that the field checks above leave out.
    std::string again = files.file("again.tqcp");
    ASSERT_EQ(system_checkpoint(again.c_str(), 1), 0);
    EXPECT_EQ(tqtest::read_file(path), tqtest::read_file(again));
}

TEST_F(MachineBuild, PrintJobNameFromCurApName)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    // This points straight into the machine's RAM, so the writes below are what
    // machine_printer_job_name reads; it takes no machine and works on the one that is booted.
    uint8_t *name = memory_buffer_ptr(m->memory, 0x910);
    struct Case {
        std::vector<uint8_t> bytes;  // length byte, then characters
        const char *expected;        // NULL: no job name
    };
    // The characters are Mac Roman and come out as UTF-8: 0x8E becomes the two bytes C3 A9, and
    // 0xA5 the three bytes E2 80 A2. No name is given for a length of 0, for a length of 32, which
    // is over the 31 that fit beside the length byte, or for a control character such as 0x0D or
    // 127.
    const Case cases[] = {
        {{5, 'W', 'r', 'i', 't', 'e'}, "Write"},
        {{4, 'C', 'a', 'f', 0x8E}, "Caf\xC3\xA9"},
        {{3, 0xA5, ' ', 'x'}, "\xE2\x80\xA2 x"},
        {{0}, nullptr},
        {{32, 'a'}, nullptr},
        {{2, 'a', 0x0D}, nullptr},
        {{2, 'a', 127}, nullptr},
    };
    for (const Case &c : cases) {
        // The filler is printable, so a reader that runs past the length byte's count shows extra
        // z characters. It also means that the case of length 32 is refused for its length and not
        // for what follows the first letter.
        std::memset(name, 'z', 32);
        std::memcpy(name, c.bytes.data(), c.bytes.size());
        char out[64] = "unchanged";
        bool got = machine_printer_job_name(out, sizeof out);
        EXPECT_EQ(got, c.expected != nullptr) << int(c.bytes[0]);
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
        }
    }
    // The whole 31 characters fit.
    std::memset(name, 'z', 32);
    name[0] = 31;
    char out[64];
    ASSERT_TRUE(machine_printer_job_name(out, sizeof out));
    EXPECT_EQ(std::strlen(out), 31u);
}

// ---- Published names ---------------------------------------------------------------

// What a node publishes and what reading it gives, for every attribute of
// every node under the machine (attached children, single children and the
// elements of collections): each name must lead back to its own member, and
// each read must give the declared kind (and width for numbers); an
// untyped attribute may give any kind.
struct PublishedWalk {
    // Nodes already visited. The same object can be met as an attached child, a named child and a
    // collection element, and this keeps it from being read twice or walked in a circle.
    std::set<const obj_node_t *> seen;
    std::vector<std::string> wrong;
    // Counts the attributes read, so the caller can tell a walk without complaints from one that
    // found nothing to read.
    int read = 0;

    void attributes(obj_node_t *node)
    {
        char path[512];
        obj_path(node, path, sizeof path);
        const obj_class_t *cls = obj_class(node);
        for (size_t i = 0; cls->members && i < cls->count; i++) {
            const obj_member_t *m = &cls->members[i];
            if (m->kind != OBJ_MEMBER_ATTR)
                continue;
            const std::string name = std::string(path) + "." + m->name;
            obj_ref_t ref = obj_resolve_path(emu(), name.c_str());
            // Comparing the member pointer, and not just the name, catches two members of one
            // class that share a name: the lookup would give the first for both.
            if (!ref.node || obj_class(ref.node) != cls || ref.member != m) {
                wrong.push_back(name + ": the name leads elsewhere");
                continue;
            }
            value_t v = obj_ref_get(ref);
            read++;
            const bool number = v.kind == VK_UINT || v.kind == VK_INT;
            // The checks run from the gravest down and report one complaint for an attribute.
            // VK_NONE passes on either side, as a value that is absent or a kind that is not
            // declared, and a declared width of 0 leaves the width unchecked.
            if (v.kind == VK_ERROR)
                wrong.push_back(name + ": " + v.err);
            else if (v.kind != m->value_kind && v.kind != VK_NONE && m->value_kind != VK_NONE)
                wrong.push_back(name + ": kind " + std::to_string(v.kind) + ", declared " +
                                std::to_string(m->value_kind));
            else if (number && m->width && v.width != m->width)
                wrong.push_back(name + ": width " + std::to_string(v.width) + ", declared " +
                                std::to_string(m->width));
            // Freed last, since the error text read above belongs to the value.
            value_free(&v);
        }
    }

    void visit(obj_node_t *node)
    {
        // Lookups that find nothing pass null here, so callers need not test for it.
        if (!node || !seen.insert(node).second)
            return;
        attributes(node);
        obj_foreach_child(
            node,
            [](obj_node_t *, obj_node_t *child, void *user) {
                static_cast<PublishedWalk *>(user)->visit(child);
            },
            this);
        const obj_class_t *cls = obj_class(node);
        for (size_t i = 0; cls->members && i < cls->count; i++) {
            const obj_member_t *m = &cls->members[i];
            if (m->kind != OBJ_MEMBER_CHILD)
                continue;
            if (!m->collection) {
                visit(obj_child_named(node, m));
                continue;
            }
            // Starting from -1 asks for the first index in use, and a negative answer ends the
            // loop, so gaps in the numbering are stepped over.
            for (int at = obj_collection_next(node, m, -1); at >= 0;
                 at = obj_collection_next(node, m, at))
                visit(obj_child_at(node, m, at));
            value_t keys = obj_collection_keys(node, m);
            // Elements reachable by key are visited as well; those already met by index drop out
            // through seen. An answer that is not a list runs the loop zero times.
            for (size_t k = 0; keys.kind == VK_LIST && k < keys.list.count; k++)
                if (m->collection->by_key.lookup)
                    visit(m->collection->by_key.lookup(node, keys.list.items[k].s));
            value_free(&keys);
        }
    }
};

// One machine of every board family, the pluggable PCI cards seated in the
// open slots of the families that have them: every class attached passes the
// class check (the attach refuses one that does not, and the log says so), and
// every published attribute of the machine and of the objects beside it
// (AppleTalk's among them) reads back under its own name as declared.
TEST(PublishedNames, EveryBoardFamilyAndCardReadsAsItPublishes)
{
    // With no fixture here, the test sets up the root itself before the network attaches its
    // objects.
    root_init_class();
    ASSERT_NE(atalk_network_create(), nullptr);  // its objects hang beside the machine's
    tqtest::TempDir dir;
    // The expansion ROMs the cards that need one are seated with.
    const struct {
        const char *file;
        uint16_t vendor, device, checksum;
        size_t size;
    } roms[] = {
        {"mach64.prom", 0x1002, 0x4758, 0xC6E8, 0x8000},
        {"rage128.prom", 0x1002, 0x5245, 0xBBB8, 0x10000},
    };
    for (const auto &r : roms) {
        std::string path = dir.file(r.file);
        ASSERT_TRUE(
            tqtest::write_file(path, pci_test::prom_image(r.vendor, r.device, r.checksum, r.size)));
        // The registry is shared by the process and is given files in this test's folder, so it is
        // emptied again at the end.
        prom_offer_file(path.c_str());
    }
    struct Case {
        const char *model;
        std::vector<const char *> cards;  // into PCI slots 1, 2, ...
    };
    const Case cases[] = {
        {"se", {}},
        {"lisa", {}},
        {"iicx", {}},
        {"iifx", {}},
        {"iici", {}},
        {"q900", {}},
        {"q840av", {}},
        {"lcii", {}},
        {"q800", {}},
        {"pm7100", {}},
        {"pm9500", {"mach64_gx", "cirrus_54m30", "voodoo2", "rage128", "qd3d", "sym53c825"}},
        {"ans700", {}},
        {"pm7200", {}},
        {"pmg3dt", {"mach64_gx", "cirrus_54m30", "voodoo2"}},
        {"pmg3mt", {"rage128", "qd3d", "sym53c825"}},
    };
    // Families are told apart by their operations table, so models that share one count once. A
    // new table in the model list without a case below makes the two sets differ.
    std::set<const board_ops_t *> families, covered;
    for (size_t i = 0; const machine_model_t *row = machine_model_at(i); i++)
        families.insert(row->ops);
    for (const Case &c : cases)
        if (const machine_model_t *row = machine_model_find(c.model))
            covered.insert(row->ops);
    EXPECT_EQ(covered, families) << "a board family without a case";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const machine_model_t *row = machine_model_find(c.model);
        ASSERT_NE(row, nullptr);
        // A blank ROM of the model's size is enough, as nothing is run. The config holds a pointer
        // into this vector, which therefore has to live through the boot.
        std::vector<uint8_t> rom(row->rom_size);
        machine_config_t config;
        machine_config_empty(&config);
        config.ram_kb = row->default_ram / 1024;
        config.rom.data = rom.data();
        config.rom.size = rom.size();
        for (const char *card : c.cards) {
            // The entry index counts from 0 and the slot number from 1: the first card fills
            // slots[0], and the increment makes its number 1.
            slot_config_t &slot = config.slots[config.slot_count];
            slot = {};
            slot.slot = ++config.slot_count;
            std::snprintf(slot.card, sizeof slot.card, "%s", card);
        }
        // The capture starts before the boot, because a refused class is logged while the objects
        // are being attached.
        tqtest::LogCapture log({"system"}, 0);
        ASSERT_NE(tqtest::boot_model(c.model, &config), nullptr);
        EXPECT_FALSE(log.contains("invalid")) << log.text();
        for (size_t i = 0; i < c.cards.size(); i++) {
            const std::string path = "machine.pci.slot[" + std::to_string(i + 1) + "].card";
            EXPECT_TRUE(tqtest::path_present(path.c_str())) << c.cards[i];
        }
        PublishedWalk walk;
        walk.visit(emu());
        // Guards against a walk that passes because it reached next to nothing.
        EXPECT_GT(walk.read, 50);
        for (const std::string &w : walk.wrong)
            ADD_FAILURE() << w;
        system_shutdown();
    }
    romreg_clear(prom_registry());
}

}  // namespace
