/*
 * Tests the machine node by resolving members such as "storage" or "attach_hd" by name and
 * comparing the returned values or error texts. A made-up board family supplies the ops table,
 * buses, drive catalogue and PCI slots, and box_row ties them into model rows. The fixture's boot
 * creates and starts a machine from such a row, and TearDown shuts it down while the rows and the
 * temporary directory still exist. Values carry ownership through the helpers: call frees its
 * arguments, while error_of and map_text free the value they turn into text. The log of board
 * calls is global, so SetUp resets it before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/config/machine_scsi.h"
#include "core/cpu/cpu.h"
#include "core/machine/test_board.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/memory/memory_page.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/scheduler/pacing.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

// ---- A board family of the tests' own ----

// The test family's machine with SCSI bus 1 built by the machine layer.
int box_create(config_t *m, checkpoint_t *stream)
{
    // The base machine must exist first, because the bus below is built on it and entered in its
    // parts table. A failure returns here, before the parts table is touched.
    if (machine_test::test_create(m, stream) != 0)
        return -1;
    // The begin call comes before the bus is built and the register call after it, both under the
    // key "scsi" and with the same stream the bus itself is given.
    machine_parts_begin(&m->parts, stream, "scsi");
    m->scsi1 = machine_scsi_bus_create(m, stream, "scsi");
    // The parts table takes an untyped pointer, so the lambda casts it back to scsi_t before
    // saving. The cast must match the type of the pointer passed as the last argument.
    machine_parts_register(
        &m->parts, stream, "scsi",
        [](void *o, checkpoint_t *s) { scsi_checkpoint(static_cast<scsi_t *>(o), s); }, m->scsi1);
    return m->scsi1 ? 0 : -1;
}

// Creation is this file's own, and the reset and teardown hooks come from the shared test board,
// whose log the reset test reads. The bay hooks are the system's functions, so the attach and
// eject tests run the real bay code.
const board_ops_t kBoxOps = {
    .create = box_create,
    .reset_devices = machine_test::test_reset_devices,
    .hard_reset = machine_test::test_hard_reset,
    .teardown = machine_test::test_teardown,
    .bay_attach = system_bay_attach,
    .bay_query = system_bay_query,
    .bay_eject = system_bay_eject,
};

// An empty entry ends the table. Unit 0 is a real position here, so the end entry differs from the
// first one by its null label and not by its unit number.
const model_bus_position_t kScsiBays[] = {{0, "Internal hard disk bay"}, {3, "CD-ROM bay"}, {}};
// The unit fields are bit masks: 0xFF covers ids 0 to 7, and 0x80 reserves bit 7, so "scsi" offers
// 0 to 6 and refuses 7. The parallel port's mask of 1 leaves unit 0 alone. In the tests below an
// accepts value of 3 takes both hard disks and CD-ROM drives, while 1 refuses a CD-ROM drive.
const model_bus_t kBuses[] = {
    {.id = "scsi",
     .label = "SCSI",
     .kind = MODEL_BUS_SCSI,
     .bay_kind = MODEL_BAY_SCSI,
     .units = 0xFF,
     .reserved = 0x80,
     .bays = kScsiBays,
     .accepts = 3},
    {.id = "profile",
     .label = "Parallel port",
     .kind = MODEL_BUS_PROFILE,
     .bay_kind = MODEL_BAY_PROFILE,
     .units = 1,
     .accepts = 1},
    {},
};
// The "storage" member lists these rows in this order. The index argument of attach_hd counts the
// hard disk rows, so hard disk 0 is the first row whatever its SCSI id is.
const model_device_t kDevices[] = {
    {.bus = "scsi", .unit = 0, .type = MODEL_DEVICE_HD},
    {.bus = "scsi", .unit = 3, .type = MODEL_DEVICE_CDROM},
    {},
};
// The bus name matches no entry of kBuses, which makes the storage list fall back to the raw bus
// id as its label.
const model_device_t kOddDevices[] = {{.bus = "nowhere", .unit = 1, .type = MODEL_DEVICE_HD}, {}};
// Slot 2 makes "pci_2" a known bus name. No row has slot 3, so "pci_3" is refused as a bus that
// the machine doesn't have.
const model_pci_slot_t kPciSlots[] = {{.slot = 2, .kind = MODEL_PCI_OPEN, .label = "Slot B"}, {}};

// The row stores the pointers it is given and copies nothing behind them, so id and devices must
// live as long as the row. String literals and the tables above do.
machine_model_t box_row(const char *id, const model_device_t *devices)
{
    machine_model_t row = {};
    row.name = "Object Test Box";
    row.id = id;
    row.cpu = 68000;
    row.clock = 7833600;
    row.address_bits = 24;
    // Counted in bytes, unlike the ram_kb field that boot sets: 512 * 1024 = 524288 bytes is the
    // same amount as ram_kb = 512.
    row.default_ram = 512 * 1024;
    row.rom_size = 0x10000;
    row.cdrom = &scsi_cdrom_models[SCSI_CDROM_APPLECD300I];
    row.pci_slots = kPciSlots;
    row.buses = kBuses;
    row.devices = devices;
    row.ops = &kBoxOps;
    return row;
}

// ---- Calling members ----

obj_ref_t member(const char *name)
{
    // The name is looked up on the current node at each use, so no reference is kept across a boot
    // or a shutdown.
    return obj_resolve_path(machine_node(), name);
}

// The caller owns the result. The tests free results that hold text, lists or maps, and read
// numbers and booleans straight from the temporary.
value_t get(const char *name)
{
    return obj_ref_get(member(name));
}

// Takes over the arguments: they are freed once the call returns, so a caller must not free or
// read them again. The vector is copied shallowly when passed as an lvalue, which leaves the
// caller's elements pointing at freed text.
value_t call(const char *name, std::vector<value_t> args = {})
{
    value_t out = obj_call(member(name), (int)args.size(), args.data());
    for (value_t &a : args)
        value_free(&a);
    return out;
}

// Consumes the value. A result that isn't an error becomes its kind name in angle brackets, so a
// failed comparison shows what came back. The text is copied before value_free releases it.
std::string error_of(value_t v)
{
    std::string s = v.kind == VK_ERROR ? v.err : std::string("<") + value_kind_name(v.kind) + ">";
    value_free(&v);
    return s;
}

// The map's entries as "key=value" text, in order (strings, ints and bools).
std::string map_text(value_t v)
{
    std::string s;
    // A value of another kind is turned into readable text too, so a member that fails where a map
    // is expected shows its error in the failed comparison.
    if (v.kind != VK_MAP) {
        s = v.kind == VK_ERROR ? std::string("error: ") + v.err : "<not a map>";
        value_free(&v);
        return s;
    }
    for (uint64_t i = 0; i < v.map.count; i++) {
        const value_t &e = v.map.entries[i].value;
        s += std::string(i ? " " : "") + v.map.entries[i].key + "=";
        if (e.kind == VK_STRING)
            s += e.s;
        else if (e.kind == VK_INT)
            s += std::to_string(e.i);
        else if (e.kind == VK_BOOL)
            s += e.b ? "true" : "false";
        else if (e.kind == VK_MAP) {
            // The recursive call frees its argument, but the entry still belongs to v. Passing a
            // copy avoids freeing it twice. A nested map appears in braces, as in "media={bus=scsi
            // id=0 label=SCSI}".
            value_t copy = value_dup(&e);
            s += std::string("{") + map_text(copy) + "}";
        } else
            s += value_kind_name(e.kind);
    }
    value_free(&v);
    return s;
}

// Writes a file of zero bytes. A failing ASSERT leaves just this helper, not the test that called
// it, so the test records the failure and runs on.
void make_image(const std::string &path, size_t size)
{
    ASSERT_TRUE(tqtest::write_file(path, std::vector<uint8_t>(size, 0)));
}

// Holds the model rows and a temporary directory for image files. Both are members, so they are
// still alive when TearDown runs and are destroyed afterwards.
class MachineObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root class is set up before a test touches the node. The board log is a global that
        // outlives a single test, so it is emptied here to keep one test's calls out of the next.
        root_init_class();
        machine_test::board_log = {};
    }
    // Also runs after tests that booted nothing or have already shut the machine down, so
    // system_shutdown has to accept being called without a machine.
    void TearDown() override { system_shutdown(); }
    // Builds on an empty configuration unless one is passed, and returns null without booting when
    // creation fails. Callers therefore check the result before using it.
    config_t *boot(const machine_model_t *row, const machine_config_t *configuration = nullptr)
    {
        machine_config_t c;
        machine_config_empty(&c);
        if (configuration)
            c = *configuration;
        // Set after the copy so that it wins over the passed configuration: each machine here has
        // 512 KB, which the identity test reads back.
        c.ram_kb = 512;
        config_t *m = system_create(row, &c, nullptr);
        if (m)
            system_boot(m, false, &PACING_DEFAULTS);
        return m;
    }
    // The rows outlive every machine built from them (TearDown shuts down).
    machine_model_t row = box_row("objbox", kDevices);
    // All three rows share the name "Object Test Box", so error texts look the same whichever is
    // booted. They differ in id and in the drive catalogue.
    machine_model_t odd_row = box_row("oddbox", kOddDevices);
    // A null device table stands for a catalogue without drives.
    machine_model_t bare_row = box_row("barebox", nullptr);
    tqtest::TempDir dir;
};

// Creating the node a second time must hand back the existing one, and a null label must restore
// the default "machine".
TEST_F(MachineObject, TheNodeIsTheMachinesParent)
{
    obj_node_t *node = machine_node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(machine_node_create(), node);
    EXPECT_EQ(obj_parent(node), emu());
    EXPECT_EQ(obj_domain(node), OBJ_DOMAIN_MACHINE);
    tqtest::expect_class_clean(obj_class(node));
    machine_node_set_label("Somewhere");
    EXPECT_STREQ(obj_label(node), "Somewhere");
    machine_node_set_label(nullptr);
    EXPECT_STREQ(obj_label(node), "machine");

    // The optional bay and id arguments carry 0 as their default value.
    for (const char *name : {"attach_hd", "eject_media"}) {
        const obj_member_t *m = obj_class_find_member(obj_class(node), name);
        ASSERT_NE(m, nullptr) << name;
        // These ASSERTs guard the reads that follow: args[1] may be read only when there are two
        // arguments, and default_value only when a default exists.
        ASSERT_EQ(m->nargs, 2u) << name;
        ASSERT_TRUE(obj_arg_has_default(&m->args[1])) << name;
        EXPECT_EQ(m->args[1].default_value->kind, VK_INT) << name;
        EXPECT_EQ(m->args[1].default_value->i, 0) << name;
    }
}

// No machine is booted in this test, so the members run with nothing behind them. Each has to
// answer with an error value that names itself.
TEST_F(MachineObject, WithoutAMachineEveryMemberSaysSo)
{
    for (const char *name : {"id", "name", "freq", "ram", "storage"})
        EXPECT_EQ(error_of(get(name)), std::string("machine.") + name +
                                           ": no machine booted; check machine.created first");
    EXPECT_EQ(error_of(get("irq")), "machine.irq: no machine");
    EXPECT_EQ(error_of(get("ipl")), "machine.ipl: no machine");
    // This is the member that the other errors point to, so without a machine it has to return a
    // plain false and not an error.
    value_t created = get("created");
    EXPECT_EQ(created.kind, VK_BOOL);
    EXPECT_EQ(created.b, 0);

    struct {
        const char *method;
        std::vector<value_t> args;
        const char *error;
    } cases[] = {
        {"reset", {}, "machine.reset: no machine is running; boot one first"},
        {"restart", {}, "machine.restart: no machine is running; boot one first"},
        {"shutdown", {}, "machine.shutdown: no machine is running"},
        {"attach_hd", {val_str("x.img")}, "machine.attach_hd: no machine is running"},
        {"attach_cdrom", {val_str("x.iso")}, "machine.attach_cdrom: no machine is running"},
        {"attach_media",
         {val_str("scsi"), val_int(0), val_str("hd"), val_str("x")},
         "machine.attach_media: no machine is running"},
        {"eject_media", {val_str("floppy")}, "machine.eject_media: no machine is running"},
    };
    // The move hands the row's values to call, which frees them, so a row can be used once.
    for (auto &c : cases)
        EXPECT_EQ(error_of(call(c.method, std::move(c.args))), c.error);
}

TEST_F(MachineObject, IdentityOfTheRunningMachine)
{
    config_t *m = boot(&row);
    ASSERT_NE(m, nullptr);
    value_t id = get("id");
    EXPECT_STREQ(value_text(&id), "objbox");
    value_free(&id);
    value_t name = get("name");
    EXPECT_STREQ(value_text(&name), "Object Test Box");
    value_free(&name);
    // freq repeats the row's clock. ram is in KB, so the value is 512 and not 524288.
    EXPECT_EQ(get("freq").u, 7833600u);
    EXPECT_EQ(get("ram").u, 512u);
    EXPECT_EQ(get("created").b, 1);
    EXPECT_STREQ(obj_label(machine_node()), "Object Test Box");

    // The test writes the machine's fields directly and reads them back through the node, which
    // shows that the members report the live state. irq also has to carry the hex display flag.
    m->irq_pending = 0x24;
    value_t irq = get("irq");
    EXPECT_EQ(irq.u, 0x24u);
    EXPECT_TRUE(irq.flags & VF_HEX);
    m->cpu->ipl = 5;
    value_t ipl = get("ipl");
    EXPECT_EQ(ipl.width, 1);
    EXPECT_EQ(ipl.u, 5u);
}

// reset reaches just the devices, while restart runs the hard reset first, then the devices, and
// clears RAM.
TEST_F(MachineObject, ResetRestartAndShutdown)
{
    config_t *m = boot(&row);
    ASSERT_NE(m, nullptr);
    // This is a reference into the global log, so later board calls show up in it. It is cleared
    // before each step to drop what creation, boot or the previous step recorded.
    std::vector<std::string> &calls = machine_test::board_log.calls;
    calls.clear();
    EXPECT_EQ(call("reset").kind, VK_NONE);
    EXPECT_EQ(calls, (std::vector<std::string>{"reset_devices"}));
    calls.clear();
    // A non-zero byte goes in first; without it, the zero read after the restart would prove
    // nothing.
    memory_buffer_ptr(m->memory, 0)[0x1234] = 0x55;
    EXPECT_EQ(call("restart").kind, VK_NONE);
    EXPECT_EQ(calls, (std::vector<std::string>{"hard_reset", "reset_devices"}));
    EXPECT_EQ(memory_buffer_ptr(m->memory, 0)[0x1234], 0);  // RAM cold

    // The first shutdown returns true. The second finds no machine and has to fail with an error
    // instead of returning false.
    value_t down = call("shutdown");
    EXPECT_EQ(down.kind, VK_BOOL);
    EXPECT_EQ(down.b, 1);
    EXPECT_EQ(get("created").b, 0);
    EXPECT_EQ(error_of(call("shutdown")), "machine.shutdown: no machine is running");
}

TEST_F(MachineObject, StorageListsTheDriveCatalogue)
{
    config_t *m = boot(&row);
    ASSERT_NE(m, nullptr);
    // The CD-ROM drive of the catalogue was installed on the bus.
    EXPECT_TRUE(scsi_slot_is_cdrom(m->scsi1, 3));
    EXPECT_EQ(scsi_cdrom_model_at(m->scsi1, 3), row.cdrom);

    value_t list = get("storage");
    ASSERT_EQ(list.kind, VK_LIST);
    ASSERT_EQ(list.list.count, 2u);
    // map_text frees what it is given while the list still owns its items, so a copy is passed.
    // The hard disk entry has no model keys; the CD-ROM entry below does.
    EXPECT_EQ(map_text(value_dup(&list.list.items[0])),
              "bus=scsi bus_label=SCSI unit=0 position=ID 0 · Internal hard disk bay type=hd "
              "present=false media={bus=scsi id=0 label=SCSI} source=");
    EXPECT_EQ(map_text(value_dup(&list.list.items[1])),
              "bus=scsi bus_label=SCSI unit=3 position=ID 3 · CD-ROM bay type=cd "
              "model=applecd300i model_name=" +
                  std::string(row.cdrom->name) +
                  " present=false media={bus=scsi id=3 label=SCSI} source=");
    value_free(&list);

    std::string disk = dir.file("disk.img");
    make_image(disk, 2 * 1024 * 1024);
    // The index is left out and defaults to 0, the first hard disk of the catalogue, which is at
    // SCSI id 0.
    EXPECT_EQ(map_text(call("attach_hd", {val_str(disk.c_str())})), "bus=scsi id=0 label=SCSI");
    list = get("storage");
    std::string first = map_text(value_dup(&list.list.items[0]));
    EXPECT_NE(first.find("present=true"), std::string::npos) << first;
    EXPECT_NE(first.find("source=" + disk), std::string::npos) << first;
    value_free(&list);
}

// A configuration's drive list takes the place of the row's catalogue, and a CD-ROM entry's model
// id decides which drive is installed.
TEST_F(MachineObject, CdromDrivesOfTheConfiguredModel)
{
    machine_config_t c;
    machine_config_empty(&c);
    c.built = 1;
    // These rows cover the choices: a known id overrides the row's model, an unknown id installs
    // nothing, and an empty id falls back to row.cdrom. The "scsi2" and hard disk rows must leave
    // no CD-ROM drive on bus 1.
    const drive_config_t drives[] = {
        {"scsi", 3, CONFIG_DRIVE_CD, "applecd600i"},
        {"scsi", 4, CONFIG_DRIVE_CD, "no_such_drive"},
        {"scsi", 5, CONFIG_DRIVE_CD, ""},
        {"scsi2", 6, CONFIG_DRIVE_CD, ""},  // another bus
        {"scsi", 0, CONFIG_DRIVE_HD, ""},
    };
    c.storage_count = (int32_t)std::size(drives);
    std::copy(std::begin(drives), std::end(drives), c.storage);
    config_t *m = boot(&row, &c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(scsi_cdrom_model_at(m->scsi1, 3), &scsi_cdrom_models[SCSI_CDROM_APPLECD600I]);
    EXPECT_FALSE(scsi_slot_is_cdrom(m->scsi1, 4));
    EXPECT_EQ(scsi_cdrom_model_at(m->scsi1, 5), row.cdrom);
    EXPECT_FALSE(scsi_slot_is_cdrom(m->scsi1, 6));
    EXPECT_FALSE(scsi_slot_is_cdrom(m->scsi1, 0));

    value_t list = get("storage");
    // The storage list shows all five configured entries, including the drive whose model is
    // unknown and which was not installed.
    ASSERT_EQ(list.list.count, 5u);
    std::string first = map_text(value_dup(&list.list.items[0]));
    EXPECT_NE(first.find("type=cd model=applecd600i model_name=AppleCD 600i present="),
              std::string::npos)
        << first;
    // Searching for "model=" also rules out a false hit, because the key "model_name=" doesn't
    // contain that text.
    std::string unknown = map_text(value_dup(&list.list.items[1]));
    EXPECT_EQ(unknown.find("model="), std::string::npos) << unknown;
    value_free(&list);
}

TEST_F(MachineObject, StorageOfUnknownBusesAndEmptyCatalogues)
{
    ASSERT_NE(boot(&odd_row), nullptr);
    value_t list = get("storage");
    ASSERT_EQ(list.list.count, 1u);
    // With an unknown bus the label repeats the bus id, the position is empty and the media key is
    // absent, since there is no bay to name.
    EXPECT_EQ(map_text(value_dup(&list.list.items[0])),
              "bus=nowhere bus_label=nowhere unit=1 position= type=hd present=false source=");
    value_free(&list);

    // Boots the next machine without a shutdown in between; the storage list must then describe
    // the new one.
    ASSERT_NE(boot(&bare_row), nullptr);
    list = get("storage");
    EXPECT_EQ(list.kind, VK_LIST);
    EXPECT_EQ(list.list.count, 0u);
    // With no hard disk in the catalogue the error speaks of the default configuration instead of
    // saying that disk 0 doesn't exist.
    EXPECT_EQ(error_of(call("attach_hd", {val_str("x")})),
              "machine.attach_hd: Object Test Box has no hard disk in its default configuration");
    EXPECT_EQ(error_of(call("attach_cdrom", {val_str("x")})),
              "machine.attach_cdrom: Object Test Box has no CD-ROM drive in its default "
              "configuration");
}

TEST_F(MachineObject, AttachAndEjectThroughTheBays)
{
    ASSERT_NE(boot(&row), nullptr);
    std::string disk = dir.file("disk.img"), cd = dir.file("cd.iso");
    make_image(disk, 2 * 1024 * 1024);
    make_image(cd, 1024 * 1024);

    // The 1 is an index into the model's hard disks, not a SCSI id. The box has a single hard
    // disk, index 0, so 1 is refused although SCSI id 1 is a valid position.
    EXPECT_EQ(error_of(call("attach_hd", {val_str(disk.c_str()), val_int(1)})),
              "machine.attach_hd: hard disk 1 does not exist (Object Test Box has 1; "
              "machine.attach_media names any position)");
    EXPECT_EQ(map_text(call("attach_hd", {val_str(disk.c_str()), val_int(0)})),
              "bus=scsi id=0 label=SCSI");
    EXPECT_EQ(error_of(call("attach_hd", {val_str(disk.c_str())})),
              "machine.attach_hd: SCSI is occupied; eject it first");
    EXPECT_EQ(map_text(call("attach_cdrom", {val_str(cd.c_str())})), "bus=scsi id=3 label=SCSI");
    // attach_media takes the bus and unit directly, so it reaches id 5, which no catalogue row
    // mentions but the bus's unit mask allows.
    EXPECT_EQ(map_text(call("attach_media",
                            {val_str("scsi"), val_int(5), val_str("hd"), val_str(disk.c_str())})),
              "bus=scsi id=5 label=SCSI");
    // The bay still holds cd.iso, and the file named here doesn't exist. The expected text shows
    // that the bay is checked before the file is opened.
    EXPECT_EQ(error_of(call("attach_cdrom", {val_str(dir.file("missing.iso").c_str())})),
              "machine.attach_cdrom: SCSI is occupied; eject it first");

    EXPECT_EQ(call("eject_media", {val_str("scsi"), val_int(5)}).kind, VK_NONE);
    EXPECT_EQ(error_of(call("eject_media", {val_str("scsi"), val_int(5)})),
              "machine.eject_media: nothing to eject at scsi 5");
    EXPECT_EQ(call("eject_media", {val_str("scsi")}).kind, VK_NONE);  // id 0 by default
    // The line above emptied id 0, so this attach gets past the bay check and fails on opening the
    // file, with the system's text for ENOENT. The temporary path lives until the end of the full
    // expression, so c_str() stays valid during the call.
    EXPECT_EQ(error_of(call("attach_hd", {val_str(dir.file("missing.img").c_str())})),
              "machine.attach_hd: cannot open '" + dir.file("missing.img") +
                  "': " + std::strerror(ENOENT));
}

// The test never creates x.img, so the expected texts show that bus, unit and type are judged
// before the image file matters. Unit 40 lies beyond the 8-bit mask, and -1 must not be taken for
// a valid bit.
TEST_F(MachineObject, AttachMediaRefusals)
{
    ASSERT_NE(boot(&row), nullptr);
    struct {
        const char *bus;
        int64_t unit;
        const char *type;
        const char *error;
    } cases[] = {
        {"sata", 0, "hd", "machine.attach_media: Object Test Box has no storage bus 'sata'"},
        {"scsi", 7, "hd", "machine.attach_media: \"SCSI\" has no unit 7"},  // the controller's
        {"scsi", 40, "hd", "machine.attach_media: \"SCSI\" has no unit 40"},
        {"scsi", -1, "hd", "machine.attach_media: \"SCSI\" has no unit -1"},
        {"scsi", 1, "zip", "machine.attach_media: type must be hd or cd"},
        {"profile", 0, "cd", "machine.attach_media: \"Parallel port\" takes no CD-ROM drive"},
        {"pci_2", 7, "cd", "machine.attach_media: \"SCSI card in PCI slot 2\" has no unit 7"},
        {"pci_3", 0, "hd", "machine.attach_media: Object Test Box has no storage bus 'pci_3'"},
    };
    for (auto &c : cases)
        EXPECT_EQ(error_of(call("attach_media", {val_str(c.bus), val_int(c.unit), val_str(c.type),
                                                 val_str("x.img")})),
                  c.error);
}

TEST_F(MachineObject, EjectMediaNamesItsBay)
{
    ASSERT_NE(boot(&row), nullptr);
    // "floppy" and "scsi2" are accepted as bus names though this box's bus table has neither, so
    // the answer is that nothing is there. A name outside the fixed set, such as "usb", is an
    // unknown bus.
    struct {
        std::vector<value_t> args;
        const char *error;
    } cases[] = {
        // Card buses take ids 0..6; a negative id never reaches another bus.
        {{val_str("pci_2"), val_int(7)},
         "machine.eject_media: \"SCSI card in PCI slot 2\" has no SCSI id 7"},
        {{val_str("pci_2"), val_int(6)}, "machine.eject_media: nothing to eject at pci_2 6"},
        {{val_str("pci_2"), val_int(0)}, "machine.eject_media: nothing to eject at pci_2 0"},
        {{val_str("pci_2"), val_int(-1)},
         "machine.eject_media: \"SCSI card in PCI slot 2\" has no SCSI id -1"},
        {{val_str("usb")},
         "machine.eject_media: unknown bus 'usb' (floppy, scsi, scsi2, profile or pci_<slot>)"},
        {{val_str("floppy")}, "machine.eject_media: nothing to eject at floppy 0"},
        {{val_str("scsi2"), val_int(2)}, "machine.eject_media: nothing to eject at scsi2 2"},
    };
    for (auto &c : cases)
        EXPECT_EQ(error_of(call("eject_media", std::move(c.args))), c.error);
}

TEST_F(MachineObject, BootChecksItsArgumentsFirst)
{
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. The error must quote the full
    // number, so the range check has to come before any narrowing.
    value_t out = call("boot", {val_str("plus"), val_uint(8, 4294967296ull)});
    EXPECT_EQ(error_of(out), "machine.boot: ram 4294967296 KB is out of range");
    out = call("boot", {});
    EXPECT_EQ(error_of(out), "machine.boot: model is required (machine.restart power-cycles the "
                             "running machine)");
    // The none value skips the optional ram argument, so the call gets as far as looking up the
    // model.
    out = call("boot", {val_str("nosuchmac"), val_none(), val_str("x.rom")});
    EXPECT_EQ(error_of(out), "machine.boot: unknown model 'nosuchmac'");
    // A sense too large for the request stays out of range; 255 means unset.
    std::vector<value_t> args(6, val_none());
    args[0] = val_str("plus");
    args[2] = val_str("x.rom");
    // 2^40 cut to 32 bits would be 0, a valid sense. The value is limited to 2147483647 instead,
    // which stays outside 0..14 and appears in the message.
    args[5] = val_uint(8, 1ull << 40);
    out = call("boot", args);
    EXPECT_EQ(error_of(out), "machine.boot: video_sense must be 0..14, or -1 for unset (got "
                             "2147483647)");
    // None of the refused calls may leave a machine behind.
    EXPECT_FALSE(get("created").b);
}

TEST_F(MachineObject, RegisterRefusesAnEmptyIdentity)
{
    // The refusal fails the call with its reason.
    value_t out = call("register", {val_str(""), val_str("2024")});
    // The kind is checked with ASSERT first, because err is meaningful only when the value is an
    // error.
    ASSERT_EQ(out.kind, VK_ERROR);
    EXPECT_STREQ(out.err,
                 "machine.register: the machine id and the creation text must not be empty");
    value_free(&out);
}

}  // namespace
