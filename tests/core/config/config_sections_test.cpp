/*
 * Checks how the storage, startup and nvram sections and the host's drive list become the device
 * list, startup record and variable block of a machine_config_t. A storage list in the document
 * replaces the model's default devices, the request's drive list then adds to what is there, and
 * the startup device is settled last, from the combined list. Refusals are kept in two tables, one
 * for each section. The nvram and reserved-unit tests run on changed copies of a model row, so
 * that the check function and the bus table are under the test's control.
 */
#include "core/config/config_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_build_fixture.h"
#include "core/config/machine_model.h"

using cfgtest::build;
using cfgtest::error_of;
using cfgtest::request;

namespace {

// A bus that is left out or is not text is reported with an empty name. The unit is checked
// against its bus before the card is looked for: unit 7 on pci_2 is refused for its number, while
// unit 0 gets as far as the missing SCSI card. The two q900 buses share one set of IDs, so unit 3
// on one blocks unit 3 on the other.
const cfgtest::refusal_t storage_refused[] = {
    {"plus",
     R"({"storage": [{"unit": 0, "type": "hd"}]})",
     {},
     "storage[0]: model 'plus' has no bus ''"},
    {"plus",
     R"({"storage": [{"bus": 0, "unit": 0, "type": "hd"}]})",
     {},
     "storage[0]: model 'plus' has no bus ''"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": "0", "type": "hd"}]})",
     {},
     "storage[0]: unit must be a number"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 1.5, "type": "hd"}]})",
     {},
     "storage[0]: unit must be a number"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 1, "type": "disk"}]})",
     {},
     "storage[0]: type must be \"hd\" or \"cd\""},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": -1, "type": "hd"}]})",
     {},
     "storage[0]: \"SCSI\" has no unit -1"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 8, "type": "hd"}]})",
     {},
     "storage[0]: \"SCSI\" has no unit 8"},
    {"pmg3dt",
     R"({"storage": [{"bus": "ata0", "unit": 2, "type": "hd"}]})",
     {},
     "storage[0]: \"Primary ATA bus\" has no unit 2"},
    {"lisa",
     R"({"storage": [{"bus": "profile", "unit": 0, "type": "cd"}]})",
     {},
     "storage[0]: \"ProFile port\" takes no CD-ROM drive"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 0, "type": "hd", "model": "applecd"}]})",
     {},
     "storage[0]: only a CD-ROM drive on a SCSI bus has a model"},
    {"pmg3dt",
     R"({"storage": [{"bus": "ata0", "unit": 1, "type": "cd", "model": "applecd"}]})",
     {},
     "storage[0]: only a CD-ROM drive on a SCSI bus has a model"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 3, "type": "cd", "model": "applecd2x"}]})",
     {},
     "storage[0]: no CD-ROM drive model 'applecd2x'"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 2, "type": "hd"}, {"bus": "scsi", "unit": 2, "type": "cd"}]})",
     {},
     "storage[1]: ID 2 · External on \"SCSI\" is already used"},
    {"se30",
     R"({"storage": [{"bus": "scsi", "unit": 0, "type": "hd"}, {"bus": "scsi", "unit": 0, "type": "hd"}]})",
     {},
     "storage[1]: ID 0 · Internal hard disk bay on \"SCSI\" is already used"},
    {"q900",
     R"({"storage": [{"bus": "scsi", "unit": 3, "type": "cd"}, {"bus": "scsi2", "unit": 3, "type": "hd"}]})",
     {},
     "storage[1]: ID 3 · External on \"External SCSI\" is already used on \"Internal SCSI\" "
     "(shared ID space)"},
    {"pm7500",
     R"({"storage": [{"bus": "pci_4", "unit": 0, "type": "hd"}]})",
     {},
     "storage[0]: model 'pm7500' has no bus 'pci_4'"},
    {"pm7500",
     R"({"storage": [{"bus": "pci_2", "unit": 7, "type": "hd"}]})",
     {},
     "storage[0]: \"SCSI card in PCI slot 2\" has no unit 7"},
    // The card bus exists, but no card carrying a SCSI bus sits in slot 2.
    {"pm7500",
     R"({"storage": [{"bus": "pci_2", "unit": 0, "type": "hd"}]})",
     {},
     "storage: \"SCSI card in PCI slot 2\" needs a SCSI card in PCI slot 2 (pci_card=sym53c825 or "
     "slots=\"2=sym53c825\")"},
};

// Rows without a storage section are checked against the model's default devices, which is why
// unit 5 on the se30 is unknown. In the q900 row the device does exist; it is refused because an
// explicit startup choice must be one the machine's startup record can express.
const cfgtest::refusal_t startup_refused[] = {
    {"se30", R"({"startup": [0]})", {}, "startup: expected {bus, unit} or null"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": "0"}})",
     {},
     "startup: expected {bus, unit} or null"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": 0, "disk": 1}})",
     {},
     "startup: unknown member 'disk'"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": 0, "partition": 256}})",
     {},
     "startup: partition must be a partition number, 1 to 255"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": 0, "partition": "1"}})",
     {},
     "startup: partition must be a partition number, 1 to 255"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": 5}})",
     {},
     "startup: no device at scsi unit 5 in storage"},
    {"q900",
     R"({"storage": [{"bus": "scsi2", "unit": 2, "type": "hd"}], "startup": {"bus": "scsi2", "unit": 2}})",
     {},
     "startup: ID 2 · External on \"External SCSI\" — this machine's startup record cannot name "
     "that bus"},
};

TEST(ConfigSections, StorageAndStartupRefusals)
{
    cfgtest::expect_refusals(storage_refused);
    cfgtest::expect_refusals(startup_refused);
}

TEST(ConfigSections, StorageReplacesTheDefaults)
{
    // An empty list removes every device, and with them the startup device.
    auto run = build("se30", R"({"storage": []})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.storage_count, 0);
    EXPECT_EQ(run->config.startup.none, 1);

    run = build("pm7500", R"({"storage": [
        {"bus": "scsi2", "unit": 3, "type": "cd", "model": "applecd1600i"},
        {"bus": "scsi", "unit": 3, "type": "hd"},
        {"bus": "scsi", "unit": 1, "type": "hd"}]})");
    ASSERT_EQ(run->error, "");
    const machine_config_t &c = run->config;
    // The records keep the document's order, which the index-based checks below and the choice of
    // startup device both depend on.
    ASSERT_EQ(c.storage_count, 3);
    EXPECT_STREQ(c.storage[0].model, "applecd1600i");
    EXPECT_EQ(c.storage[0].type, CONFIG_DRIVE_CD);
    // Units of two unrelated buses may repeat; the first hard disk starts.
    EXPECT_STREQ(c.storage[1].bus, "scsi");
    EXPECT_EQ(c.startup.none, 0);
    EXPECT_STREQ(c.startup.bus, "scsi");
    // List order decides, not the unit number: the CD-ROM drive at index 0 is passed over, and the
    // hard disk at unit 3 wins over the later one at unit 1.
    EXPECT_EQ(c.startup.unit, 3);
    EXPECT_EQ(c.startup.type, CONFIG_DRIVE_HD);
    // 0 stands for no partition named; a document can only give 1 to 255.
    EXPECT_EQ(c.startup.partition, 0);

    // A first hard disk on a bus that cannot start the machine leaves none.
    run = build("q900", R"({"storage": [{"bus": "scsi2", "unit": 1, "type": "hd"},
                                        {"bus": "scsi", "unit": 0, "type": "hd"}]})");
    ASSERT_EQ(run->error, "");
    // The search does not go on to the second disk, although its bus could start the machine.
    // Without a startup section this is no error, in contrast to the q900 row of startup_refused,
    // which asks for such a bus by name.
    EXPECT_EQ(run->config.startup.none, 1);
}

TEST(ConfigSections, TooManyDevices)
{
    // pm7500: scsi and scsi2 plus the card buses of its three open PCI slots.
    std::string json = R"({"storage": [)";
    // Four buses with units 0 to 6 give 28 devices, each with a valid and unused address, so only
    // the total can be refused. No cards are named for pci_1 and pci_2, so the total must be
    // checked before the missing SCSI cards are reported.
    const char *buses[] = {"scsi", "scsi2", "pci_1", "pci_2"};
    // Counts the entries written so far, so that a comma goes before each one except the first.
    int n = 0;
    for (const char *bus : buses)
        for (int unit = 0; unit < 7; unit++)
            json += std::string(n++ ? "," : "") + R"({"bus": ")" + bus + R"(", "unit": )" +
                    std::to_string(unit) + R"(, "type": "hd"})";
    json += "]}";
    EXPECT_EQ(error_of("pm7500", json.c_str()), "machine.boot: storage: too many devices");
}

TEST(ConfigSections, StartupSection)
{
    // There is no storage section, so the unit is looked up among the default devices. The section
    // gives only the address; the drive type is taken from the device found there.
    auto run = build("se30", R"({"startup": {"bus": "scsi", "unit": 3, "partition": 4}})");
    ASSERT_EQ(run->error, "");
    EXPECT_STREQ(run->config.startup.bus, "scsi");
    EXPECT_EQ(run->config.startup.unit, 3);
    EXPECT_EQ(run->config.startup.type, CONFIG_DRIVE_CD);  // the default CD-ROM drive
    EXPECT_EQ(run->config.startup.partition, 4);

    run = build("se30", R"({"startup": null})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.startup.none, 1);

    // The Plus has no bus its startup record can name: the section is ignored.
    run = build("plus", R"({"startup": {"bus": "nowhere", "unit": 9}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.startup.none, 1);
}

TEST(ConfigSections, DriveListOfTheHost)
{
    machine_boot_request_t req = request();
    // Entries have the form bus:unit:type with an optional @model and are separated by semicolons.
    // The doubled semicolon makes an empty entry, which is skipped.
    req.drives = "scsi:1:hd;;scsi2:2:cd@applecd600i";
    auto run = build("pm7500", nullptr, req);
    ASSERT_EQ(run->error, "");
    const machine_config_t &c = run->config;
    // The model's two default devices stay in place, so the two entries from the list land at
    // indexes 2 and 3, and the startup device is still the default disk at unit 0.
    ASSERT_EQ(c.storage_count, 4);
    EXPECT_STREQ(c.storage[2].bus, "scsi");
    EXPECT_EQ(c.storage[2].unit, 1);
    EXPECT_STREQ(c.storage[3].model, "applecd600i");
    EXPECT_EQ(c.startup.unit, 0);

    req.drives = "scsi:x:hd";  // a unit that is no number reads as 0: already used
    EXPECT_EQ(error_of("pm7500", nullptr, req),
              "machine.boot: storage[2]: ID 0 · Internal hard disk bay on \"Internal fast SCSI\" "
              "is already used");
    // The message quotes only the faulty entry, not the whole list.
    req.drives = "scsi:1:hd;scsi:2";
    EXPECT_EQ(error_of("pm7500", nullptr, req),
              "machine.boot: drive=scsi:2: expected bus:unit:type");
    // A list made of separators holds only empty entries, so nothing but its length can be
    // refused: 512 characters are too many, and 511 are accepted after the pop_back() below.
    std::string long_list(512, ';');
    req.drives = long_list.c_str();
    EXPECT_EQ(error_of("pm7500", nullptr, req), "machine.boot: drive=: too long");
    long_list.pop_back();
    EXPECT_EQ(error_of("pm7500", nullptr, req), "");

    // The document's storage comes first, then the drive list adds to it.
    req.drives = "scsi:5:hd";
    run = build("se30", R"({"storage": []})", req);
    ASSERT_EQ(run->error, "");
    ASSERT_EQ(run->config.storage_count, 1);
    // The document removed every device, so a startup unit of 5 shows that the choice is made
    // after the drive list has been added.
    EXPECT_EQ(run->config.startup.unit, 5);
}

// Models with the units and checks no row of the table has.
const char *nvram_refusal = nullptr;
// Stands in for a model's own check. The block holds count pairs, each a name and a value with a
// terminating zero after both. On a value of "bad" it returns the reason and points *name at the
// name inside the block, without copying it. Otherwise it returns nvram_refusal, where null means
// accepted.
const char *nvram_check(int count, const char *block, const char **name)
{
    for (int i = 0; i < count; i++) {
        const char *value = block + std::strlen(block) + 1;
        if (std::strcmp(value, "bad") == 0) {
            *name = block;
            return "not a valid value";
        }
        // Steps over the value and its zero to the next name. For "a", "ok" the value starts 2
        // bytes in and the next name 5 bytes in.
        block = value + std::strlen(value) + 1;
    }
    return nvram_refusal;
}

machine_model_t nvram_model()
{
    // A copy by value, so installing the check leaves the shared pm7500 row unchanged.
    machine_model_t m = *machine_model_find("pm7500");
    m.nvram_check = nvram_check;
    return m;
}

TEST(ConfigSections, NvramVariables)
{
    EXPECT_EQ(error_of("pm6100", R"({"nvram": {"auto-boot?": "true"}})"),
              "machine.boot: nvram: model 'pm6100' has no Open Firmware NVRAM a configuration can "
              "set");
    machine_model_t model = nvram_model();
    auto run = build(&model, R"({"nvram": {"auto-boot?": false, "boot-device": "scsi/sd@0:0"}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.nvram_count, 2);
    // The booleans are stored as the words true and false. sizeof counts the literal's own final
    // zero, so the comparison covers all 41 bytes, including the terminator of the last value.
    static const char expected[] = "auto-boot?\0false\0boot-device\0scsi/sd@0:0";
    EXPECT_EQ(std::memcmp(run->config.nvram, expected, sizeof expected), 0);

    run = build(&model, R"({"nvram": {}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.nvram_count, 0);

    EXPECT_EQ(build(&model, R"({"nvram": {"diag-switch?": 1}})")->error,
              "machine.boot: nvram.diag-switch?: expected a string (or true / false)");
    // The first pair passes, so the check has to step to the second one; the name it reports
    // through *name becomes part of the message.
    EXPECT_EQ(build(&model, R"({"nvram": {"a": "ok", "input-device": "bad"}})")->error,
              "machine.boot: nvram.input-device: not a valid value");

    // Each variable takes its name, its value and two zeros: 2003 + 2003 + 103 = 4109 bytes. The
    // first two alone, 4006, would fit in 4096, so it is the small third one that goes over.
    std::string big = R"({"nvram": {"a": ")" + std::string(2000, 'x') + R"(", "b": ")" +
                      std::string(2000, 'y') + R"(", "c": ")" + std::string(100, 'z') + R"("}})";
    EXPECT_EQ(build(&model, big.c_str())->error,
              "machine.boot: nvram: the variables take more than 4096 bytes");
}

// A bus whose reserved unit is one a device may otherwise use.
TEST(ConfigSections, ReservedUnit)
{
    // units and reserved are bit masks by unit number: 0xff allows 0 to 7 and 0x40 is bit 6. Unit
    // 6 is therefore in both, and the message must say reserved, not that the unit is missing. An
    // empty row ends the table, which is static because the model only points to it.
    static const model_bus_t buses[] = {{.id = "scsi",
                                         .label = "SCSI",
                                         .kind = MODEL_BUS_SCSI,
                                         .units = 0xff,
                                         .reserved = 0x40,
                                         .accepts = 3,
                                         .startup = 1},
                                        {}};
    machine_model_t model = *machine_model_find("plus");
    model.buses = buses;
    EXPECT_EQ(build(&model, R"({"storage": [{"bus": "scsi", "unit": 6, "type": "hd"}]})")->error,
              "machine.boot: storage[0]: unit 6 on \"SCSI\" is reserved");
}

}  // namespace
