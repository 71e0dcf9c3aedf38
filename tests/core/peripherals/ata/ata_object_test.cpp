// The ATA controller's object nodes: attaching through the machine's media
// insertion (a board whose bays lead to the controller), the units' type,
// presence, image and eject, and their error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ata_fixture.h"
#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "support/object_checks.h"

namespace {

using namespace atatest;

// Checks the controller through object paths such as machine.ata.device[0]. Attaching by path goes
// through the machine's board ops, so the fixture installs a small board whose two bay callbacks
// forward to the controller under test. Those callbacks are plain functions that know nothing of
// the fixture, so the controller reaches them through this global, set in SetUp and cleared in
// TearDown. Property values and call results are turned into strings, so labels, booleans and
// error texts are compared in the same way.
ata_t *g_ata;

// The bays of a board whose kind ATA_BAY_KIND is this controller.
int bay_attach(config_t *, const media_spec_t *spec)
{
    return spec->kind == ATA_BAY_KIND ? ata_attach_hd(g_ata, spec) : -1;
}
bool bay_query(config_t *, int kind, int unit)
{
    return kind == ATA_BAY_KIND && ata_bay_query(g_ata, unit);
}

class AtaObjects : public Ata {
protected:
    board_ops_t ops = {};
    machine_model_t model = {};

    void SetUp() override
    {
        // The base fixture goes first: the global, the callbacks and the registration below all
        // depend on its ata.
        Ata::SetUp();
        g_ata = ata;
        ops.bay_attach = bay_attach;
        ops.bay_query = bay_query;
        model.ops = &ops;
        machine.model = &model;
        ata_register_objects(ata);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the object nodes go before the base teardown, while the controller
        // they belong to is still there.
        ata_unregister_objects(ata);
        g_ata = nullptr;
        Ata::TearDown();
    }
    // Reads a property as text: an enum by its label, a bool as true or false. A null string or
    // another kind gives "?". The text is copied into out before value_free ends the life of v.
    static std::string text(const char *path)
    {
        value_t v = tqtest::path_get(path);
        std::string out = v.kind == VK_ENUM            ? v.en.labels[v.en.index]
                          : v.kind == VK_BOOL          ? (v.b ? "true" : "false")
                          : v.kind == VK_STRING && v.s ? v.s
                                                       : "?";
        value_free(&v);
        return out;
    }
    static std::string call(const char *path, std::initializer_list<value_t> args = {})
    {
        value_t v = tqtest::path_call(path, args);
        // An error comes back as its message, so a refusal and a success can be compared through
        // the same helper.
        if (v.kind == VK_ERROR)
            return tqtest::error_text(v);
        std::string out = v.kind == VK_BOOL ? (v.b ? "true" : "false") : "?";
        value_free(&v);
        return out;
    }
};

TEST_F(AtaObjects, ClassesAreClean)
{
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.ata").node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.ata.device[0]").node));
    EXPECT_STREQ(obj_label(obj_resolve_path(emu(), "machine.ata").node), "ATA");
}

TEST_F(AtaObjects, AttachHdThroughTheBayThenEject)
{
    std::string path = dir.file("disk.img");
    tqtest::write_file(path, std::vector<uint8_t>(64 * 512));
    // Unit 4 would be cell 2, device 0, one past the last unit: cell 1, device 1 is 1 * 2 + 1 = 3.
    EXPECT_EQ(call("machine.ata.attach_hd", {val_str(path.c_str()), val_int(4)}),
              "ata.attach_hd: unit must be 0..3 (cell * 2 + device)");
    EXPECT_EQ(text("machine.ata.device[0].type"), "none");
    EXPECT_EQ(call("machine.ata.attach_hd", {val_str(path.c_str()), val_int(0)}), "true");
    EXPECT_EQ(text("machine.ata.device[0].type"), "hd");
    EXPECT_EQ(text("machine.ata.device[0].present"), "true");
    EXPECT_EQ(text("machine.ata.device[0].image.source"), path);
    // The first disk still holds unit 0, so a second attach is refused instead of replacing it.
    EXPECT_EQ(call("machine.ata.attach_hd", {val_str(path.c_str()), val_int(0)}),
              "ata.attach_hd: Primary ATA bus, Master is occupied; eject it first");
    EXPECT_EQ(r(0, STATUS), 0x50);  // the guest sees the disk

    EXPECT_EQ(call("machine.ata.device[0].eject"), "true");
    EXPECT_EQ(text("machine.ata.device[0].type"), "none");
    EXPECT_EQ(text("machine.ata.device[0].present"), "false");
    // Ejecting an empty unit answers false, not an error.
    EXPECT_EQ(call("machine.ata.device[0].eject"), "false");
    // Refusals say what is wrong, not only that the medium did not open.
    EXPECT_EQ(
        call("machine.ata.attach_cdrom", {val_str(dir.file("missing.iso").c_str()), val_int(2)}),
        "ata.attach_cdrom: this machine takes no CD-ROM drive");
    // Unit 2 is free and in range, so the failure to open the file is what gets reported, with the
    // system's own text for ENOENT.
    EXPECT_EQ(call("machine.ata.attach_hd", {val_str(dir.file("missing.img").c_str()), val_int(2)}),
              "ata.attach_hd: cannot open '" + dir.file("missing.img") +
                  "': " + std::strerror(ENOENT));
}

TEST_F(AtaObjects, CdromUnitsFollowTheAtapiBus)
{
    // A drive without a disc has a type but no medium, so type and present differ here.
    cdrom_drive(2);
    EXPECT_EQ(text("machine.ata.device[2].type"), "atapi");
    EXPECT_EQ(text("machine.ata.device[2].present"), "false");
    EXPECT_EQ(text("machine.ata.device[3].type"), "none");

    std::string path = dir.file("disc.iso");
    tqtest::write_file(path, std::vector<uint8_t>(20 * 2048));
    image_t *disc = image_open_readonly(path.c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(attach_image(2, disc, 2), 0);
    EXPECT_EQ(text("machine.ata.device[2].present"), "true");
    // The lock is set on the SCSI bus behind the drive, and the eject by object path must respect
    // it.
    scsi_set_medium_locked(ata_atapi_bus(ata), 2, true);
    EXPECT_EQ(call("machine.ata.device[2].eject"),
              "ata.device[2].eject: the guest has locked the drive (PREVENT MEDIUM REMOVAL)");
    scsi_set_medium_locked(ata_atapi_bus(ata), 2, false);
    EXPECT_EQ(call("machine.ata.device[2].eject"), "true");
    // Ejecting removes the disc and leaves the drive, whereas an ejected hard disk turns its unit
    // back to "none".
    EXPECT_EQ(text("machine.ata.device[2].type"), "atapi");
    EXPECT_EQ(text("machine.ata.device[2].present"), "false");
}

}  // namespace
