/*
 * Checks how a document's cards and displays sections, together with the boot request's monitor,
 * slots, video card and video sense, end up as slot records and built-in video state. Most tests
 * hand a model and JSON text to build(), require an empty error and then read the finished
 * machine_config_t; with a null document only the model and the request decide. Refusals are rows
 * of one table. Some tests copy a model row, change the copy and pass its address to build(), so
 * the shared table stays as it was, and a few call the display and monitor functions directly.
 */
#include "core/config/config_cards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_build_fixture.h"
#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/config/model_profile.h"
#include "core/peripherals/nubus/nubus_card.h"

using cfgtest::build;
using cfgtest::error_of;
using cfgtest::request;
using cfgtest::slot;

namespace {

// Each row holds a model id, the document text or null, the request fields to change and the
// expected message. The messages stand here without the "machine.boot: " prefix that the direct
// comparisons further down spell out. An index such as cards[0] counts from zero in document
// order, and a slot that is not text, like 9, is reported with an empty name.
const cfgtest::refusal_t refused[] = {
    {"iicx", R"({"cards": {}})", {}, "cards: expected a list"},
    {"iicx", R"({"cards": ["mdc_8_24"]})", {}, "cards[0]: expected an object"},
    {"iicx",
     R"({"cards": [{"slot": "nubus_f", "card": "mdc_8_24"}]})",
     {},
     "cards[0]: model 'iicx' has no slot 'nubus_f'"},
    {"iicx",
     R"({"cards": [{"slot": 9, "card": "mdc_8_24"}]})",
     {},
     "cards[0]: model 'iicx' has no slot ''"},
    {"iicx", R"({"cards": [{"slot": "nubus_9"}]})", {}, "cards[0]: card is required"},
    {"iicx",
     R"({"cards": [{"slot": "nubus_9", "card": "rage128"}]})",
     {},
     "cards[0]: \"ATI Rage 128 GL (Rage Orion / Xclaim VR 128 / Nexus 128)\" does not fit \"NuBus "
     "slot 1\""},
    {"iicx",
     R"({"cards": [{"slot": "nubus_9", "card": "builtin_rbv_video"}]})",
     {},
     "cards[0]: \"Built-in video\" does not fit \"NuBus slot 1\""},
    {"iicx", R"({"cards": [{"slot": "nubus_9", "card": "nope"}]})", {}, "cards[0]: no card 'nope'"},
    {"iicx",
     R"({"cards": [{"slot": "nubus_9", "card": "_generic"}]})",
     {},
     "cards[0]: no card '_generic'"},
    // Only a card with both declaration ROMs has a generic variant.
    {"iicx",
     R"({"cards": [{"slot": "nubus_9", "card": "mac_ii_video_card_generic"}]})",
     {},
     "cards[0]: no card 'mac_ii_video_card_generic'"},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "tnt_control"}]})",
     {},
     "cards[0]: \"Built-in video\" does not fit \"PCI slot A1\""},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "mdc_8_24"}]})",
     {},
     "cards[0]: \"Macintosh Display Card 8•24\" does not fit \"PCI slot A1\""},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "qd3d", "options": []}]})",
     {},
     "cards[0].options: expected an object"},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "qd3d", "options": {"vram": 4}}]})",
     {},
     "cards[0].options.vram: expected a value id"},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "qd3d", "options": {"a": "1", "b": "2", "c": "3", "d": "4", "e": "5"}}]})",
     {},
     "cards[0].options: too many"},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "qd3d", "options": {"an_option_name_of_24_chars": "1"}}]})",
     {},
     "cards[0].options: an_option_name_of_24_chars is too long"},
    {"iicx", R"({"displays": []})", {}, "displays: expected an object"},
    {"iici",
     R"({"displays": {"builtin": "13in_rgb"}})",
     {},
     "displays.builtin: expected an object"},
    {"iicx",
     R"({"displays": {"nubus_9": {"monitor": "vga"}}})",
     {},
     "displays.nubus_9: monitor \"vga\" is not one this device takes"},
    {"iicx",
     R"({"displays": {"nubus_9": {"mode": "0123456789x0123456789x16"}}})",
     {},
     "displays.nubus_9: mode \"0123456789x0123456789x16\" is too long"},
    {"iicx",
     R"({"displays": {"nubus_9": {"monitor": "13in_rgb", "mode": "640x480x16"}}})",
     {},
     "displays.nubus_9: mode \"640x480x16\" is not one of Macintosh Display Card 8•24's modes on "
     "that monitor"},
    // A slot whose card shows no picture is no display device.
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "qd3d"}], "displays": {"pci_1": {}}})",
     {},
     "displays: \"pci_1\" is not a display device of this configuration (built-in video, or a slot "
     "holding a display card)"},
    {"pm7500",
     R"({"cards": [{"slot": "pci_1", "card": "cirrus_54m30"}], "displays": {"pci_1": {"mode": "640x480x8"}}})",
     {},
     "displays: a PCI display card takes no startup mode yet"},
    {"iici",
     R"({"cards": [{"slot": "nubus_c", "card": "mdc_8_24"}],
                 "displays": {"builtin": {"monitor": "13in_rgb"}, "nubus_c": {"monitor": "13in_rgb"}}})",
     {},
     "displays: 2 monitors connected; this build supports 1"},
    {"iici",
     R"({"displays": {"builtin": {"monitor": "13in_rgb", "mode": "640x480x16"}}})",
     {},
     "displays.builtin: mode \"640x480x16\" is not one of the built-in video's modes on that "
     "monitor"},
    {"iici",
     R"({"displays": {"builtin": {"monitor": "15in_portrait", "mode": "640x870x8"}}})",
     {},
     "displays.builtin: mode \"640x870x8\" is not one of the built-in video's modes on that "
     "monitor"},
    {"iici",
     R"({"displays": {"builtin": {"monitor": "none", "mode": "640x480x1"}}})",
     {},
     "displays.builtin: mode \"640x480x1\" is not one of the built-in video's modes on that "
     "monitor"},
    // The request's monitor and video sense.
    {"iici", nullptr, {.monitor = "vga"}, "unknown monitor id 'vga' (see catalog.profile)"},
    {"iicx",
     nullptr,
     {.monitor = "13in_rgb"},
     "model 'iicx' has no configurable built-in video port"},
    {"plus",
     nullptr,
     {.monitor = "compact_9in"},
     "model 'plus' has no configurable built-in video port"},
    {"iici",
     nullptr,
     {.video_sense = 9},
     "video_sense=9: model 'iici''s built-in video reads a code 0..7"},
    {"iicx", nullptr, {.video_sense = 9}, "video_sense=9: a card's connector reads a code 0..7"},
    {"pm9500",
     nullptr,
     {.video_sense = 3},
     "video_sense=: the connected display is a PCI card, which senses its configured monitor"},
    {"iicx",
     nullptr,
     {.slots = "9=none", .video_sense = 3},
     "video_sense=: no display device is connected"},
};

TEST(ConfigCards, RefusesBadCardsAndDisplays)
{
    cfgtest::expect_refusals(refused);
}

TEST(ConfigCards, CardsBecomeSlotRecords)
{
    // Slots the list does not name lose their default cards.
    auto run = build("iicx", R"({"cards": [{"slot": "nubus_b", "card": "mdc_8_24_generic"}]})");
    // A refused build has no configuration worth reading, so the test stops here instead of
    // following slot pointers that may be null.
    ASSERT_EQ(run->error, "");
    // c refers to this first result. Once run is assigned again below, the checks go through
    // run->config and leave c alone.
    const machine_config_t &c = run->config;
    // An unnamed slot keeps its record and is marked empty, so the count stays at the model's
    // three slots (9, 10 and 11) although the list names one card.
    ASSERT_EQ(c.slot_count, 3);
    EXPECT_EQ(slot(c, 9)->empty, 1);
    EXPECT_EQ(slot(c, 10)->empty, 1);
    const slot_config_t *b = slot(c, 11);
    // The _generic ending is not part of the stored id: "mdc_8_24_generic" is split into the card
    // "mdc_8_24" and substitute = 1.
    EXPECT_STREQ(b->card, "mdc_8_24");
    EXPECT_EQ(b->substitute, 1);
    // The only display card holds the monitor: its first monitor.
    EXPECT_EQ(b->connected, 1);
    EXPECT_STREQ(b->monitor, "13in_rgb");
    // The sense code follows from the monitor: 13in_rgb reads as 6 here and on the iici's built-in
    // port below.
    EXPECT_EQ(b->sense, 6);

    run = build("pm7500", R"({"cards": [{"slot": "pci_3", "card": "qd3d"}]})");
    ASSERT_EQ(run->error, "");
    // PCI slots are numbered as written, so pci_3 is slot 3, while the letter of a NuBus slot is a
    // hex digit, so nubus_b is slot 11.
    const slot_config_t *q = slot(run->config, 3);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->card, "qd3d");
    EXPECT_EQ(slot(run->config, 1)->empty, 1);
    // Options the card's table does not list reach the bus, which checks them.
    EXPECT_EQ(
        error_of("pm7500",
                 R"({"cards": [{"slot": "pci_3", "card": "qd3d", "options": {"vram": "4m"}}]})"),
        "machine.boot: slot 3's card 'qd3d' does not take option vram=4m");
}

TEST(ConfigCards, DisplaysChooseTheConnectedMonitor)
{
    // Naming a monitor for the card leaves the built-in port without one.
    auto run = build("iici", R"({"cards": [{"slot": "nubus_c", "card": "mdc_8_24"}],
                                 "displays": {"nubus_c": {"monitor": "15in_portrait"}}})");
    ASSERT_EQ(run->error, "");
    const machine_config_t &c = run->config;
    // Without a displays section the built-in port would hold the monitor, as DefaultDisplayList
    // shows. Connected flag, sense code and name must change together; 7 is the code for a port
    // with nothing attached.
    EXPECT_EQ(c.builtin_connected, 0);
    EXPECT_EQ(c.builtin_sense, 7);
    EXPECT_STREQ(c.builtin_monitor, "none");
    const slot_config_t *card = slot(c, 0xC);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->connected, 1);
    EXPECT_STREQ(card->monitor, "15in_bw");  // the card's own name for that monitor
    // The card's sense comes from the monitor the document names, 1 for the portrait one, and not
    // from the default monitor's 6.
    EXPECT_EQ(card->sense, 1);

    run =
        build("iicx", R"({"displays": {"nubus_9": {"monitor": "13in_rgb", "mode": "640x480x8"}}})");
    ASSERT_EQ(run->error, "");
    const slot_config_t *nine = slot(run->config, 9);
    ASSERT_NE(nine, nullptr);
    // A card's mode is stored under the id from its own mode table: 640x480x8 on 13in_rgb becomes
    // "13in_rgb_8bpp".
    EXPECT_STREQ(nine->mode, "13in_rgb_8bpp");
    EXPECT_EQ(nine->connected, 1);

    // The built-in video's startup mode goes to its parameter bytes.
    run =
        build("iici", R"({"displays": {"builtin": {"monitor": "13in_rgb", "mode": "640x480x8"}}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_connected, 1);
    EXPECT_EQ(run->config.builtin_sense, 6);
    EXPECT_STREQ(run->config.builtin_monitor, "13in_rgb");
    // The built-in video has no slot record to carry a mode, so the mode is stored in the
    // configuration itself with the slot number it applies to, 0xB on this model.
    EXPECT_EQ(run->config.startup_mode_slot, 0xBu);
    // The comparison covers all eight bytes, so the four trailing zeros are part of the expected
    // result.
    const uint8_t bytes[8] = {0x00, 0x1F, 0x83, 0x86, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(run->config.startup_mode, bytes, 8), 0);

    // A configuration with no monitor at all is valid.
    run = build("iici", R"({"displays": {"builtin": {"monitor": "none"}}})");
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_connected, 0);
}

TEST(ConfigCards, DefaultDisplayList)
{
    auto work = std::make_unique<config_work_t>();
    const machine_model_t *iici = machine_model_find("iici");
    // The defaults are filled in first and the card list is then overwritten, which lets the test
    // fix exactly two display cards while the other fields keep the model's values.
    config_work_defaults(iici, work.get());
    work->card_count = 2;
    work->cards[0] = {};
    work->cards[0].bus = CONFIG_BUS_NUBUS;
    work->cards[0].slot = 0xC;
    std::strcpy(work->cards[0].card, "824gc");
    // The second card is a full copy of the first, so only the slot number set on the next line
    // tells the two apart.
    work->cards[1] = work->cards[0];
    work->cards[1].slot = 0xD;
    config_default_displays(iici, work.get());
    // One entry for the built-in video comes first, then one for each display card in list order:
    // 1 + 2 = 3. Only the first entry gets a monitor, since this build supports one connected
    // monitor.
    ASSERT_EQ(work->display_count, 3u);
    EXPECT_STREQ(work->displays[0].key, "builtin");
    EXPECT_STREQ(work->displays[0].monitor, "13in_rgb");
    // The key is built from the bus and the slot's hex digit, so slot 0xC gives "nubus_c", the
    // same spelling a document uses.
    EXPECT_STREQ(work->displays[1].key, "nubus_c");
    EXPECT_STREQ(work->displays[1].monitor, "none");
    EXPECT_STREQ(work->displays[2].key, "nubus_d");

    // Without a built-in video the first display card holds the monitor.
    const machine_model_t *iicx = machine_model_find("iicx");
    // The same work object is used again with its two cards. The call must rebuild the list and
    // not append to it: the count falls from 3 to 2 and nubus_c moves to the front.
    config_default_displays(iicx, work.get());
    ASSERT_EQ(work->display_count, 2u);
    EXPECT_STREQ(work->displays[0].key, "nubus_c");
    EXPECT_STREQ(work->displays[0].monitor, "13in_rgb");
    EXPECT_STREQ(work->displays[1].monitor, "none");
}

TEST(ConfigCards, SlotExclusions)
{
    // The last value of a row names a slot that must be empty for this one to be used: 0xA is
    // ruled out by 0x9, and 0 means no such rule. The empty row ends the table. The model keeps
    // only a pointer to it, so the table is static and outlives the model.
    static const model_nubus_slot_t slots[] = {
        {0x9, MODEL_NUBUS_OPEN, nullptr, nullptr, nullptr, "Lower slot", 1, 0},
        {0xA, MODEL_NUBUS_OPEN, nullptr, nullptr, nullptr, "Upper slot", 2, 0x9},
        {}};
    machine_model_t model = *machine_model_find("iicx");
    model.nubus_slots = slots;
    EXPECT_EQ(
        build(&model, R"({"cards": [{"slot": "nubus_9", "card": "mdc_8_24"},
                                          {"slot": "nubus_a", "card": "824gc"}]})")
            ->error,
        "machine.boot: cards: \"Upper slot\" cannot be used while \"Lower slot\" is occupied");
    // The upper slot alone is accepted, because the document leaves the lower slot unnamed and
    // therefore empty.
    EXPECT_EQ(build(&model, R"({"cards": [{"slot": "nubus_a", "card": "824gc"}]})")->error, "");
}

// A built-in video whose monitors the board enumerates and senses. The codes
// the enumerator lists are not what the video reads: the sense hook decides.
struct board_monitor {
    const char *name;
    uint8_t sense;
};
// The order matters: the first entry is the monitor connected by default, and "none" sits in the
// middle so that leaving it out of the name list also moves 16in_rgb from index 2 to index 1.
const board_monitor board_monitors[] = {{"13in_rgb", 6}, {"none", 7}, {"16in_rgb", 5}};

// Returns false outside 0..2 and then leaves both outputs untouched. It reports code 0 for every
// monitor, so code that took the enumerated value would yield 0 where the tests expect 6 or 5.
bool enumerate_monitors(int index, const char **monitor, uint8_t *sense)
{
    if (index < 0 || index >= 3)
        return false;
    *monitor = board_monitors[index].name;
    *sense = 0;
    return true;
}

// Looks the name up by exact match. An unknown name returns false without writing *sense, and
// builtin_monitor_sense() then answers 7.
bool sense_monitor(const char *monitor, uint8_t *sense)
{
    for (const board_monitor &m : board_monitors)
        if (std::strcmp(m.name, monitor) == 0) {
            *sense = m.sense;
            return true;
        }
    return false;
}

// Holds a private model and video description with the two hooks installed. model.video points at
// the video member of the same object, so a plain copy of this struct would still refer to the
// original's video; the tests pass the address of model and keep the object alive for as long as
// it is used.
struct board_video_model {
    model_video_t video;
    machine_model_t model;
    board_video_model()
    {
        model = *machine_model_find("q700");
        // The video description has to be copied while model.video still points at the table's
        // row; after the last assignment it points at this member.
        video = *model.video;
        video.enumerate = enumerate_monitors;
        video.sense_lookup = sense_monitor;
        model.video = &video;
    }
};

TEST(ConfigCards, BuiltinPortMonitorFromTheRequest)
{
    board_video_model q700;
    const char *names[MODEL_MONITOR_NAMES];
    // Three monitors are enumerated but two names come back, because "none" is not offered as a
    // monitor.
    ASSERT_EQ(builtin_monitor_names(&q700.model, names), 2);
    EXPECT_STREQ(names[1], "16in_rgb");
    EXPECT_EQ(builtin_monitor_sense(&q700.model, "16in_rgb"), 5);
    // An unknown monitor reads like an empty connector, 7, and raises no error at this level; the
    // refusal of "vga" comes from build() further down.
    EXPECT_EQ(builtin_monitor_sense(&q700.model, "vga"), 7);
    // The hook is removed from a second copy, since clearing it in q700.video would also change
    // the builds below. Without the hook even a listed monitor reads 7.
    model_video_t without_hook = q700.video;
    without_hook.sense_lookup = nullptr;
    machine_model_t unsensed = q700.model;
    unsensed.video = &without_hook;
    EXPECT_EQ(builtin_monitor_sense(&unsensed, "16in_rgb"), 7);

    auto run = build(&q700.model, nullptr);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_connected, 1);
    // With no monitor requested, the first enumerated one is connected, and the hook gives its
    // code 6 in place of the enumerator's 0.
    EXPECT_EQ(run->config.builtin_sense, 6);

    machine_boot_request_t req = request();
    req.monitor = "16in_rgb";
    run = build(&q700.model, nullptr, req);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_sense, 5);
    req.monitor = "vga";
    EXPECT_EQ(build(&q700.model, nullptr, req)->error,
              "machine.boot: unknown monitor id 'vga' (see catalog.profile)");

    // "none" hands the screen to the display card in the first NuBus slot.
    req.monitor = "none";
    // The request is changed step by step: monitor "none" and this card stay set for the next two
    // builds, until request() starts afresh.
    req.video_card = "mdc_8_24";
    run = build(&q700.model, nullptr, req);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_connected, 0);
    EXPECT_EQ(run->config.builtin_sense, 7);
    // The first NuBus slot of this model is 0xD, which is where the requested video card is
    // placed.
    const slot_config_t *d = slot(run->config, 0xD);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->connected, 1);

    // The video sense override reaches that card's connector.
    req.video_sense = 3;
    run = build(&q700.model, nullptr, req);
    ASSERT_EQ(run->error, "");
    d = slot(run->config, 0xD);
    // The override replaces only the code on the connector. The monitor name stays 13in_rgb,
    // although its own code is 6.
    EXPECT_EQ(d->sense, 3);
    EXPECT_STREQ(d->monitor, "13in_rgb");

    // This built-in video reads the extended sense codes.
    req = request();
    // 12 lies above the 0..7 that the iici accepts, where 9 is refused in the table above, so the
    // permitted range depends on the built-in video.
    req.video_sense = 12;
    run = build(&q700.model, nullptr, req);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_sense, 12);
}

TEST(ConfigCards, BuiltinPortWithACardTable)
{
    machine_boot_request_t req = request();
    req.monitor = "15in_portrait";
    auto run = build("iici", nullptr, req);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_connected, 1);
    EXPECT_EQ(run->config.builtin_sense, 1);
    // The built-in port keeps the request's own name for the monitor, unlike the card above, which
    // stores its table's "15in_bw". The code is 1 in both cases.
    EXPECT_STREQ(run->config.builtin_monitor, "15in_portrait");
}

// One request is sent to two models. The override lands on whichever device holds the monitor: the
// card in slot 9 on the iicx, the built-in port on the iici.
TEST(ConfigCards, VideoSense)
{
    machine_boot_request_t req = request();
    req.video_sense = 2;
    auto run = build("iicx", nullptr, req);
    ASSERT_EQ(run->error, "");
    const slot_config_t *nine = slot(run->config, 9);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->connected, 1);
    EXPECT_EQ(nine->sense, 2);
    EXPECT_STREQ(nine->monitor, "13in_rgb");

    run = build("iici", nullptr, req);
    ASSERT_EQ(run->error, "");
    EXPECT_EQ(run->config.builtin_sense, 2);
}

TEST(ConfigCards, MonitorModeResolve)
{
    const nubus_card_desc_t *card = nubus_card_lookup("mdc_8_24");
    ASSERT_NE(card, nullptr);
    const monitor_info_t *table = card->modes;
    // Starts at a value no mode has, so the 0 expected below shows that the call wrote it.
    int depth = -1;
    const monitor_info_t *row = monitor_mode_resolve(table, "15in_portrait", nullptr, &depth);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->id, "15in_bw");
    // Without a mode text the monitor's row is still found, and depth 0 says that no particular
    // depth was asked for. With a mode, depth is the number after the second x, so 1152x870x4
    // gives 4.
    EXPECT_EQ(depth, 0);
    row = monitor_mode_resolve(table, "21in_rgb", "1152x870x4", &depth);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(depth, 4);
    // The mode must match completely. These calls fail on a depth the monitor's row lacks, a
    // missing depth, a trailing character, an unknown monitor and a null table; each one returns
    // null.
    EXPECT_EQ(monitor_mode_resolve(table, "21in_rgb", "1152x870x16", &depth), nullptr);
    EXPECT_EQ(monitor_mode_resolve(table, "21in_rgb", "1152x870", &depth), nullptr);
    EXPECT_EQ(monitor_mode_resolve(table, "21in_rgb", "1152x870x8x", &depth), nullptr);
    EXPECT_EQ(monitor_mode_resolve(table, "vga", nullptr, &depth), nullptr);
    EXPECT_EQ(monitor_mode_resolve(nullptr, "13in_rgb", nullptr, &depth), nullptr);
}

}  // namespace
