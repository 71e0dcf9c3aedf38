/*
 * Tests how a boot request and its optional configuration document turn into a machine_config_t.
 * Refusals are kept as tables of model, document, request and expected message, which the fixture
 * walks; the other tests build a configuration and read its fields after checking that the error
 * text is empty. Two tests copy a model row and swap in their own floppy or option tables, to
 * reach rules by way of rows made for the purpose. The last test ties both routes together by
 * comparing, model by model, the default document's result with the result of no document.
 */
#include "core/config/machine_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_build_fixture.h"
#include "core/config/config_work.h"
#include "core/config/machine_model.h"
#include "core/config/model_profile.h"

using cfgtest::build;
using cfgtest::error_of;
using cfgtest::request;

namespace {

// Documents that the build refuses, one rule each: unknown members, wrong
// types, values out of range and conflicting slots, across every section.
const cfgtest::refusal_t refused[] = {
    // options and floppies
    {"plus", R"({"options": 5})", {}, "options: expected an object"},
    {"plus", R"({"options": {"memory": true}})", {}, "options.memory: expected a value id"},
    {"plus",
     R"({"options": {"memory": "4096 "}})",
     {},
     "options.memory: \"4096 \" is not one of the model's memory sizes"},
    {"plus",
     R"({"options": {"memory": "4M"}})",
     {},
     "options.memory: \"4M\" is not one of the model's memory sizes"},
    {"plus",
     R"({"options": {"memory": -4096}})",
     {},
     "options.memory: \"-4096\" is not one of the model's memory sizes"},
    {"plus", R"({"options": {"turbo": "on"}})", {}, "options: model 'plus' has no option 'turbo'"},
    {"plus", R"({"options": {"appletalk": null}})", {}, "options.appletalk: expected a value id"},
    {"plus",
     R"({"options": {"appletalk": "maybe"}})",
     {},
     "options.appletalk: \"maybe\" is not one of its values"},
    {"se30",
     R"({"options": {"addressing": 16}})",
     {},
     "options.addressing: \"16\" is not one of its values"},
    {"plus", R"({"floppies": ["800k"]})", {}, "floppies: expected an object"},
    {"plus",
     R"({"floppies": {"fd2": "800k"}})",
     {},
     "floppies: model 'plus' has no floppy position 'fd2'"},
    {"lisa",
     R"({"floppies": {"fd1": "800k"}})",
     {},
     "floppies: model 'lisa' has no floppy position 'fd1'"},
    {"plus", R"({"floppies": {"fd0": 800}})", {}, "floppies.fd0: expected a drive type"},
    {"plus",
     R"({"floppies": {"fd0": "none"}})",
     {},
     "floppies.fd0: \"none\" is not a drive type this position takes"},
    {"plus",
     R"({"floppies": {"fd1": "hd"}})",
     {},
     "floppies.fd1: \"hd\" is not a drive type this position takes"},
    // storage and startup
    {"plus", R"({"storage": {}})", {}, "storage: expected a list"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 1, "type": "hd", "size": 20}]})",
     {},
     "storage[]: unknown member 'size'"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 1, "type": "hd"}, 7]})",
     {},
     "storage[1]: expected an object"},
    {"plus",
     R"({"storage": [{"bus": "ata0", "unit": 0, "type": "hd"}]})",
     {},
     "storage[0]: model 'plus' has no bus 'ata0'"},
    {"plus",
     R"({"storage": [{"bus": "scsi", "unit": 7, "type": "hd"}]})",
     {},
     "storage[0]: \"SCSI\" has no unit 7"},
    {"se30", R"({"startup": {"bus": "scsi"}})", {}, "startup: expected {bus, unit} or null"},
    {"se30",
     R"({"startup": {"bus": "scsi", "unit": 0, "partition": 0}})",
     {},
     "startup: partition must be a partition number, 1 to 255"},
    // cards and displays
    {"iicx",
     R"({"cards": [{"slot": "nubus_9", "card": "mdc_8_24", "rom": "x"}]})",
     {},
     "cards[]: unknown member 'rom'"},
    {"iicx", R"({"cards": [{"slot": "nubus_9", "card": 7}]})", {}, "cards[0]: card is required"},
    {"iicx",
     R"({"cards": [{"slot": "nubus_a", "card": "mdc_8_24"}, {"slot": "nubus_a", "card": "824gc_generic"}]})",
     {},
     "cards[1]: \"NuBus slot 2\" is already occupied"},
    {"iicx",
     R"({"displays": {"nubus_9": {"monitor": "13in_rgb", "depth": 8}}})",
     {},
     "displays.*: unknown member 'depth'"},
    {"iicx",
     R"({"displays": {"nubus_a": {"monitor": "13in_rgb"}}})",
     {},
     "displays: \"nubus_a\" is not a display device of this configuration (built-in video, or a "
     "slot holding a display card)"},
    // nvram
    {"pm7500",
     R"({"nvram": ["auto-boot?"]})",
     {},
     "nvram: expected an object of Open Firmware variables"},
    {"plus",
     R"({"nvram": {}})",
     {},
     "nvram: model 'plus' has no Open Firmware NVRAM a configuration can set"},
};

// Each row pairs a model and a document with the one message expected. The texts here leave out
// the "machine.boot: " prefix that the tests comparing error directly spell out.
TEST(MachineConfig, RefusesBadDocumentsWithTheirMessages)
{
    // Numbers are matched by their decimal text, so -4096 is reported as "-4096" and addressing 16
    // as "16". Type errors in a list name the entry, as in storage[1], while unknown members are
    // reported for the list as a whole, as in storage[].
    cfgtest::expect_refusals(refused);
}

// The document and the request's arguments may not say the same thing twice.
const cfgtest::refusal_t conflicts[] = {
    // Even when both name the same size.
    {"plus",
     R"({"options": {"memory": "4096"}})",
     {.ram_kb = 4096},
     "ram= and config's options.memory both set the memory"},
    {"plus",
     nullptr,
     {.ram_kb = 3000},
     "ram 3000 KB is not one of the model's memory sizes (see catalog.profile(\"plus\").options)"},
    {"iicx",
     R"({"cards": []})",
     {.slots = "9=none"},
     "config's cards and the legacy card arguments (video_card= / pci_card= / slots= / "
     "video_mode= …) cannot be mixed"},
    {"iici",
     R"({"displays": {}})",
     {.monitor = "13in_rgb"},
     "config's displays and monitor= / video_mode= cannot be mixed"},
    {"iici",
     R"({"displays": {}})",
     {.video_mode = "13in_rgb_8bpp"},
     "config's displays and monitor= / video_mode= cannot be mixed"},
};

// A conflict depends on a member being present, not on what it holds: an empty cards list still
// clashes with slots=, and an empty displays object with monitor= or video_mode=.
TEST(MachineConfig, ConflictingArgumentsAreRefused)
{
    cfgtest::expect_refusals(conflicts);
    // The accepted counterpart: ram= may accompany a document whose options leave memory out,
    // since then only one of the two sets it. An empty error text means the build succeeded.
    machine_boot_request_t ram = request();
    ram.ram_kb = 4096;
    EXPECT_EQ(error_of("plus", R"({"options": {"appletalk": "inactive"}})", ram), "");
}

TEST(MachineConfig, DefaultsWithoutDocument)
{
    // A null document leaves the choice to the model's defaults, so a change to the Plus's row in
    // the model table can change the values expected here.
    auto run = build("plus", nullptr);
    // ASSERT rather than EXPECT, because the fields below mean nothing if the build failed.
    ASSERT_EQ(run->error, "");
    const machine_config_t &c = run->config;
    EXPECT_EQ(c.ram_kb, 4096u);
    EXPECT_EQ(c.built, 1);
    EXPECT_EQ(c.floppy_count, 2);  // both 800K positions are fitted by default
    // Memory is set through the document's options object but is not counted here; it ends up in
    // ram_kb.
    ASSERT_EQ(c.option_count, 2);
    EXPECT_STREQ(c.options[0].name, "appletalk");
    EXPECT_STREQ(c.options[0].value, "active");
    EXPECT_STREQ(c.options[1].name, "imagewriter");
    EXPECT_STREQ(c.options[1].value, "none");
    // Two default devices, in this order: a hard disk first, then a CD-ROM drive at unit 3. The
    // checks go by index, so they also pin the order.
    ASSERT_EQ(c.storage_count, 2);
    EXPECT_STREQ(c.storage[0].bus, "scsi");
    EXPECT_EQ(c.storage[0].type, CONFIG_DRIVE_HD);
    EXPECT_EQ(c.storage[1].unit, 3);
    EXPECT_EQ(c.storage[1].type, CONFIG_DRIVE_CD);
    // The Plus's SCSI bus cannot hold the startup device.
    EXPECT_EQ(c.startup.none, 1);
    EXPECT_EQ(c.slot_count, 0);
    EXPECT_EQ(c.nvram_count, 0);
}

TEST(MachineConfig, OptionsAndMemory)
{
    // An integer memory reads like its decimal text.
    auto run = build("se", R"({"options": {"memory": 2560, "imagewriter": "imagewriter2"}})");
    // 2560 was given as a JSON number, while the refusal table gives sizes as strings; both forms
    // are looked up among the same memory sizes.
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.ram_kb, 2560u);
    EXPECT_STREQ(run->config.options[1].value, "imagewriter2");
    // The lookup by name must agree with the indexed entry above, and a name the model does not
    // have gives a null pointer rather than an empty string.
    EXPECT_STREQ(machine_config_option(&run->config, "imagewriter"), "imagewriter2");
    EXPECT_EQ(machine_config_option(&run->config, "turbo"), nullptr);

    // The request's ram_kb applies even with a document present, as long as its options do not
    // name a memory size.
    machine_boot_request_t ram = request();
    ram.ram_kb = 1024;
    run = build("se", R"({"options": {}})", ram);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.ram_kb, 1024u);

    // The SE/30's ROM is not 32-bit clean; its video ROM can only be the
    // generic one while no real one is at hand, and asking for the real one
    // quietly gets the generic one.
    run = build("se30", R"({"options": {"addressing": 32, "video_rom": "real"}})");
    ASSERT_EQ(run->error, "");
    // Options keep the order of the model's option list, not that of the document. For the SE/30
    // that is appletalk, imagewriter, addressing, video_rom, so the two set here land at 2 and 3.
    EXPECT_STREQ(run->config.options[2].name, "addressing");
    EXPECT_STREQ(run->config.options[2].value, "32");
    EXPECT_STREQ(run->config.options[3].name, "video_rom");
    EXPECT_STREQ(run->config.options[3].value, "generic");
    EXPECT_STREQ(machine_config_option(&run->config, "addressing"), "32");
    // An emptied configuration has no options at all, so even a name that the previous build
    // resolved gives null.
    machine_config_t empty;
    machine_config_empty(&empty);
    EXPECT_EQ(machine_config_option(&empty, "addressing"), nullptr);
    // The generic video ROM puts the built-in video's slot on the substitute.
    const slot_config_t *video = cfgtest::slot(run->config, 0xE);
    // Stops the test before the pointer is read, as the lookup yields null when the configuration
    // has no such slot.
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->substitute, 1);
    EXPECT_EQ(video->rom[0], '\0');
}

// The option order matters here because built configurations store their options in the same order
// and other tests read them by index.
TEST(MachineConfig, OptionListsOfModels)
{
    // The list is filled with pointers to options, and CONFIG_OPTIONS gives its capacity. The
    // lambda and the direct call at the end share this array, so each call overwrites the previous
    // result.
    const model_option_t *list[CONFIG_OPTIONS];
    // Joins the options as name=default pairs with commas, so that one string comparison checks
    // the count, the order and the defaults together. For the Lisa's single option that gives
    // "imagewriter=none".
    auto names = [&](const char *id) {
        std::string out;
        int n = model_options_list(machine_model_find(id), list);
        for (int i = 0; i < n; i++)
            out += std::string(i ? "," : "") + list[i]->name + "=" + list[i]->default_value;
        return out;
    };
    EXPECT_EQ(names("lisa"), "imagewriter=none");
    EXPECT_EQ(names("se30"), "appletalk=active,imagewriter=none,addressing=24,video_rom=generic");
    EXPECT_EQ(names("q900"), "appletalk=active,imagewriter=none,addressing=24");
    EXPECT_EQ(names("q840av"), "appletalk=active,imagewriter=none,addressing=32");
    // The model's own options come first and the common ones follow: this row itself lists just
    // power_supplies and keyswitch.
    EXPECT_EQ(names("ans700"),
              "power_supplies=one,keyswitch=unlocked,appletalk=active,imagewriter=none");
    int n = model_options_list(machine_model_find("lisa"), list);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0]->detail,
                 "A printer on Serial A. Connect it there in the Preferences' device connections.");
}

// A model row whose floppy positions may both stay empty.
machine_model_t optional_floppies_model()
{
    // Static, since the returned model keeps a pointer to this array after the function ends. The
    // empty last entry closes the list.
    static const model_floppy_t floppies[] = {
        {"Lower drive", MODEL_FLOPPY_HD, 1, 1}, {"Upper drive", MODEL_FLOPPY_HD, 1, 1}, {}};
    // Copies the row by value, so replacing the floppies leaves the shared model table untouched
    // for other tests.
    machine_model_t m = *machine_model_find("iici");
    m.floppies = floppies;
    return m;
}

TEST(MachineConfig, FloppyPositionsAndOrder)
{
    // The iici takes a drive in its second position or "none", so the count is 2 or 1 while the
    // first position stays fitted.
    auto run = build("iici", R"({"floppies": {"fd1": "hd"}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.floppy_count, 2);
    run = build("iici", R"({"floppies": {"fd1": "none"}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.floppy_count, 1);

    machine_model_t model = optional_floppies_model();
    // Positions fill from the first upwards. Here fd0 is empty by default, so putting a drive in
    // fd1 alone is refused, with the positions named by their labels.
    EXPECT_EQ(build(&model, R"({"floppies": {"fd1": "hd"}})")->error,
              "machine.boot: floppies.fd1: \"Upper drive\" needs a drive in \"Lower drive\" first");
    run = build(&model, nullptr);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.floppy_count, 0);

    // The host's floppy count fills empty positions, in order.
    machine_boot_request_t host = request();
    host.floppy_count = 1;
    run = build(&model, nullptr, host);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.floppy_count, 1);
    // Five drives are offered but the model has two positions, so the count stops at 2 and the
    // surplus causes no error.
    host.floppy_count = 5;
    run = build(&model, nullptr, host);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.floppy_count, 2);
}

// Exercises an option value that depends on another option, using a table made for this test.
TEST(MachineConfig, RequiresRule)
{
    static const model_option_value_t values[] = {
        {"on", "On", nullptr}, {"off", "Off", nullptr}, {}};
    // The last group ties the value "on" to the option appletalk, which must then not be "active".
    // Both tables are static and end with an empty entry.
    static const model_option_t options[] = {
        {"turbo", "Turbo", nullptr, values, "off", {"on", "appletalk", "active"}}, {}};
    machine_model_t model = *machine_model_find("plus");
    model.options = options;
    // The document never mentions appletalk, yet the rule fires: it is checked against the
    // default, which is "active" on the Plus.
    EXPECT_EQ(build(&model, R"({"options": {"turbo": "on"}})")->error,
              "machine.boot: options.turbo: \"on\" requires appletalk ≠ active");
    EXPECT_EQ(build(&model, R"({"options": {"turbo": "on", "appletalk": "inactive"}})")->error, "");
}

TEST(MachineConfig, DocumentThatIsNoObjectCountsAsAbsent)
{
    // An empty list is a value of the wrong kind for a whole document. It is treated like null
    // here, whereas a section of the wrong type is refused.
    cfgtest::owned_value list(val_list(nullptr, 0));
    auto run = cfgtest::build_value(machine_model_find("iicx"), &list.v);
    ASSERT_EQ(run->error, "");
    // Without a document the first display card is connected by default.
    const slot_config_t *s = cfgtest::slot(run->config, 9);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->connected, 1);
}

// Every model's default document is one the build accepts, and it gives the
// same machine as no document at all.
TEST(MachineConfig, DefaultDocumentOfEveryModelBuilds)
{
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *model = machine_model_at(i);
        // Puts the model id into any failure message from this pass, as the same checks run for
        // the whole table.
        SCOPED_TRACE(model->id);
        cfgtest::owned_value doc(model_default_config(model));
        ASSERT_EQ(doc->kind, (uint32_t)VK_MAP);
        auto with = cfgtest::build_value(model, &doc.v);
        // The Macintosh II video card has no substitute ROM: named in a
        // document it needs its own ROM, which no test offers.
        if (std::strncmp(model->id, "macii", 5) == 0) {
            EXPECT_EQ(
                with->error,
                "machine.boot: card 'mac_ii_video_card' (slot $9) needs a declaration ROM but "
                "no offered vROM file provides it");
            // Ends this pass before the comparison, since a refused build leaves no configuration
            // worth comparing.
            continue;
        }
        ASSERT_EQ(with->error, "");
        auto without = build(model, nullptr);
        ASSERT_EQ(without->error, "");
        // References into the two results, which must stay alive until the comparisons are done.
        const machine_config_t &a = with->config, &b = without->config;
        EXPECT_EQ(a.ram_kb, b.ram_kb);
        EXPECT_EQ(a.floppy_count, b.floppy_count);
        ASSERT_EQ(a.option_count, b.option_count);
        // Compares the whole array bytewise, including entries beyond option_count, so both builds
        // must leave the unused tail identical too. The same holds for storage below.
        EXPECT_EQ(std::memcmp(a.options, b.options, sizeof a.options), 0);
        ASSERT_EQ(a.storage_count, b.storage_count);
        EXPECT_EQ(std::memcmp(a.storage, b.storage, sizeof a.storage), 0);
        EXPECT_EQ(std::memcmp(&a.startup, &b.startup, sizeof a.startup), 0);
        // A document connects the built-in port through its display list,
        // which names the port only once its monitors are known (the board
        // families enumerate them).
        if (!model->video || builtin_default_monitor(model)) {
            EXPECT_EQ(a.builtin_connected, b.builtin_connected);
            EXPECT_EQ(a.builtin_sense, b.builtin_sense);
        }
    }
}

}  // namespace
