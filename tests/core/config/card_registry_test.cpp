/*
 * Checks card lookup, card options, restored slot records and monitor tables, mostly on small
 * hand-built tables and partly on the real catalogues. The constants at the top of the anonymous
 * namespace serve several tests, so editing a row there can shift expectations far below. Pointer
 * tables end in nullptr and row tables in a zeroed row; a lookup relies on that end mark, since no
 * length is passed. Many checks compare addresses rather than text, which proves that the table's
 * own row came back and not a lookalike.
 */
#include "core/config/card_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_model.h"
#include "core/config/monitor_table.h"
#include "core/config/slot_config.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci_card.h"

namespace {

const card_info_t alpha = {"alpha", "Alpha"};
const card_info_t voodoo2 = {"voodoo2", "Voodoo"};
// An id made of underscores alone is the one kind that a loose search for "_" can hit, so it sits
// in a registry of its own and leaves the plain one free of such a match.
const card_info_t underscores = {"__", "Only underscores"};
const card_info_t *const registry[] = {&alpha, &voodoo2, nullptr};
const card_info_t *const with_underscores[] = {&alpha, &underscores, nullptr};
const card_info_t *const empty_registry[] = {nullptr};

const uint32_t depths[] = {1, 8, 0};
// The two rows differ on purpose. The first has sense 6 and no explicit sense code, the second has
// sense 1 and the code 0x2D. Row ids also differ from monitor ids, so a lookup by the wrong column
// shows up.
const monitor_info_t card_monitors[] = {
    {"hires", "13in_rgb", 640, 480, depths, 6, 0, 0, 0, nullptr},
    {"15in_bw", "15in_portrait", 640, 870, depths, 1, 0, 0x2D, 0, nullptr},
    {},
};
// A table holding just the end row is a different case from a null table pointer, and both are
// tested.
const monitor_info_t no_monitors[] = {{}};

// Copies the texts out, so the result stays valid after the list is freed. A value that is not a
// list gives an empty vector, which makes the comparison fail without touching the list member of
// another kind of value. Items must be text, because a std::string is built straight from the
// pointer.
std::vector<std::string> ids(const value_t &list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; list.kind == VK_LIST && i < list.list.count; i++)
        out.push_back(value_text(&list.list.items[i]));
    return out;
}

// The exact search returns the entry, the loose one returns the entry's id, so a caller can turn a
// sloppy spelling into the proper one. Loose means that underscores don't count on either side:
// "voodoo_2" and "_alpha__" find "voodoo2" and "alpha".
TEST(CardRegistry, ExactAndLooseLookups)
{
    EXPECT_EQ(card_registry_find(registry, "voodoo2"), &voodoo2);
    EXPECT_EQ(card_registry_find(registry, "voodoo_2"), nullptr);
    EXPECT_EQ(card_registry_find(registry, ""), nullptr);
    EXPECT_EQ(card_registry_find(registry, nullptr), nullptr);
    EXPECT_EQ(card_registry_find(nullptr, "alpha"), nullptr);

    EXPECT_STREQ(card_registry_find_loose(registry, "voodoo2"), "voodoo2");
    EXPECT_STREQ(card_registry_find_loose(registry, "voodoo_2"), "voodoo2");
    EXPECT_STREQ(card_registry_find_loose(registry, "_alpha__"), "alpha");
    // Loose matching still needs the whole id: neither a prefix nor a longer text is accepted.
    EXPECT_EQ(card_registry_find_loose(registry, "voodoo"), nullptr);
    EXPECT_EQ(card_registry_find_loose(registry, "voodoo22"), nullptr);
    EXPECT_EQ(card_registry_find_loose(registry, "_"), nullptr);
    // Without their underscores both texts are empty, and so they match. The same search in the
    // plain registry finds nothing.
    EXPECT_STREQ(card_registry_find_loose(with_underscores, "_"), "__");
    EXPECT_EQ(card_registry_find_loose(registry, ""), nullptr);
    EXPECT_EQ(card_registry_find_loose(nullptr, "alpha"), nullptr);
}

TEST(CardRegistry, ListsIdsInOrder)
{
    value_t list;
    card_registry_list(&list, registry, "catalog.test");
    EXPECT_EQ(ids(list), (std::vector<std::string>{"alpha", "voodoo2"}));
    value_free(&list);
    // An empty registry and a null one must both give an empty list, not an error or a none value.
    // The cast gives both elements one type, which the braced list needs. The list is freed in
    // each pass because the next call fills the same variable.
    for (card_registry_t r : {static_cast<card_registry_t>(empty_registry), card_registry_t{}}) {
        card_registry_list(&list, r, "catalog.test");
        EXPECT_EQ(list.kind, VK_LIST);
        EXPECT_EQ(list.list.count, 0u);
        value_free(&list);
    }
    card_registry_list(&list, nubus_card_catalog(), "catalog.nubus_cards");
    // These two lines pin the size and order of the real catalogue, so adding or moving a NuBus
    // card means updating them.
    EXPECT_EQ(ids(list).size(), 7u);
    EXPECT_EQ(ids(list)[1], "mdc_8_24");
    value_free(&list);
}

TEST(CardRegistry, BusCataloguesReachTheirEntries)
{
    const nubus_card_desc_t *gc = nubus_card_lookup("824gc");
    ASSERT_NE(gc, nullptr);
    EXPECT_STREQ(gc->info.label, "Macintosh Display Card 8•24 GC");
    // With true the card supplies a substitute table of one row, so row 1 is already the end mark
    // with a null id. With false row 1 is a real mode.
    EXPECT_STREQ(nubus_card_mode_table(gc, true)[0].id, "gc_640x480");
    EXPECT_EQ(nubus_card_mode_table(gc, true)[1].id, nullptr);
    EXPECT_STREQ(nubus_card_mode_table(gc, false)[1].id, "gc_832x624");
    // Without a substitute table the card's own serves.
    const nubus_card_desc_t *mdc = nubus_card_lookup("mdc_8_24");
    EXPECT_EQ(nubus_card_mode_table(mdc, true), nubus_card_mode_table(mdc, false));
    EXPECT_EQ(nubus_card_mode_table(nullptr, false), nullptr);
    EXPECT_EQ(nubus_card_lookup(""), nullptr);

    const pci_card_desc_t *rage = pci_card_find("rage128_webgpu");
    ASSERT_NE(rage, nullptr);
    EXPECT_STREQ(rage->base_id, "rage128");
    EXPECT_FALSE(rage->available());
    EXPECT_EQ(pci_card_find("rage_128"), nullptr);
    EXPECT_STREQ(card_registry_find_loose(pci_card_registry(), "rage_128"), "rage128");
}

// ---- PCI options, variants and slots ----

bool accepts_raster(const char *name, const char *value)
{
    // "raster" is not a row of the options table below, so when it is accepted the answer can only
    // have come from this hook.
    return std::strcmp(name, "raster") == 0 && std::strcmp(value, "sw") == 0;
}

// Values and numbers are parallel arrays: "2m" at index 0 stands for 2 << 20 = 2097152, "4m" at
// index 1 for 4194304. Keep both in the same order; only the text array has an end mark.
const char *const vram_values[] = {"2m", "4m", nullptr};
const uint32_t vram_numbers[] = {2u << 20, 4u << 20};
const char *const mode_values[] = {"a", "b", nullptr};
// The "mode" row has no numbers and the "broken" row has a default that is missing from its
// values. Both force the numeric lookup back to the caller's fallback.
const card_option_t options[] = {
    {"vram", "VRAM", vram_values, nullptr, vram_numbers, "4m", nullptr},
    {"mode", "Mode", mode_values, nullptr, nullptr, "a", nullptr},
    {"broken", "Broken", vram_values, nullptr, vram_numbers, "8m", nullptr},
    {},
};

// The slot starts zeroed, so the unused options stay empty. Name and value must fit their fields,
// as strcpy does not check.
slot_config_t slot_with(const char *name, const char *value)
{
    slot_config_t slot = {};
    slot.option_count = 1;
    std::strcpy(slot.options[0].name, name);
    std::strcpy(slot.options[0].value, value);
    return slot;
}

// The fallback 7 equals no number in the table, so a result of 7 proves that neither the slot nor
// the default supplied one.
TEST(CardOptions, ValueFollowsTheSlotThenTheDefault)
{
    slot_config_t two = slot_with("vram", "2m");
    slot_config_t unlisted = slot_with("vram", "3m");
    slot_config_t other = slot_with("mode", "b");
    EXPECT_EQ(card_option_value(options, &two, "vram", 7), 2u << 20);
    // "3m" is not a listed value, so the slot's choice is dropped and the default "4m" gives
    // 4194304.
    EXPECT_EQ(card_option_value(options, &unlisted, "vram", 7), 4u << 20);
    EXPECT_EQ(card_option_value(options, &other, "vram", 7), 4u << 20);
    EXPECT_EQ(card_option_value(options, nullptr, "vram", 7), 4u << 20);
    EXPECT_EQ(card_option_value(options, &other, "mode", 7), 7u);     // no numbers
    EXPECT_EQ(card_option_value(options, nullptr, "broken", 7), 7u);  // default not a value
    EXPECT_EQ(card_option_value(options, nullptr, "absent", 7), 7u);
    EXPECT_EQ(card_option_value(nullptr, nullptr, "vram", 7), 7u);
}

TEST(CardOptions, VariantsUseTheirBaseTablesAndHooks)
{
    const pci_card_desc_t base = {.info = {"base_card", "Base"},
                                  .pluggable = 1,
                                  .monitors = card_monitors,
                                  .options = options,
                                  .option_check = accepts_raster};
    // The base id is resolved in the real PCI registry, not among the local descriptors, so this
    // variant gets the monitors of the built-in "rage128". It has no monitor table of its own.
    const pci_card_desc_t variant = {
        .info = {"variant", "Variant"}, .pluggable = 1, .base_id = "rage128"};
    const pci_card_desc_t orphan = {
        .info = {"orphan", "Orphan"}, .monitors = card_monitors, .base_id = "no_such_card"};
    EXPECT_EQ(pci_card_monitors(&base), card_monitors);
    EXPECT_EQ(pci_card_monitors(&orphan), card_monitors);  // unknown base: its own
    EXPECT_EQ(pci_card_monitors(&variant), pci_card_find("rage128")->monitors);
    EXPECT_EQ(pci_card_monitors(nullptr), nullptr);

    EXPECT_TRUE(pci_card_option_valid(&base, "vram", "2m"));
    EXPECT_FALSE(pci_card_option_valid(&base, "vram", "3m"));
    // The table doesn't know "raster", so the hook decides: "sw" passes and "gpu" does not. "vram"
    // is settled by the table, as the hook refuses that name.
    EXPECT_TRUE(pci_card_option_valid(&base, "raster", "sw"));
    EXPECT_FALSE(pci_card_option_valid(&base, "raster", "gpu"));
    EXPECT_FALSE(pci_card_option_valid(&orphan, "vram", "2m"));  // no table, no hook
    EXPECT_FALSE(pci_card_option_valid(nullptr, "vram", "2m"));

    const model_pci_slot_t open = {.slot = 1, .kind = MODEL_PCI_OPEN};
    const model_pci_slot_t builtin = {.slot = 4, .kind = MODEL_PCI_BUILTIN};
    EXPECT_TRUE(pci_card_fits_slot(&open, &base));
    EXPECT_FALSE(pci_card_fits_slot(&builtin, &base));
    // The orphan leaves pluggable at 0, so even an open slot does not take it.
    EXPECT_FALSE(pci_card_fits_slot(&open, &orphan));
    EXPECT_FALSE(pci_card_fits_slot(&open, nullptr));
}

// ---- Restored slot records ----

struct check_log_t {
    // Passed to the validator as its context: it notes which slots reached the check, and
    // refuse_slot_10 makes the check fail for one of them.
    std::vector<int> slots;
    bool refuse_slot_10 = false;
    bool saw_rom = false;
};

bool record_check(const void *context, const char *text, slot_config_t *record, int final,
                  char *buf, size_t size)
{
    // The context arrives as a pointer to const, yet the check has to write its log. Casting const
    // away is valid here because the tests' log objects are not const themselves.
    auto *log = (check_log_t *)const_cast<void *>(context);
    EXPECT_STREQ(text, "q950");
    EXPECT_EQ(final, 0);
    log->slots.push_back(record->slot);
    log->saw_rom |= record->rom[0] != 0;
    // The slot is printed in hex, so slot 10 appears as $A in the message.
    if (log->refuse_slot_10 && record->slot == 10)
        return card_message(buf, size, "slot $%X's card '%s' refused", record->slot, record->card);
    return true;
}

TEST(CardSlots, ValidateFindsTheFirstBadRecord)
{
    // A record's index is its slot number. The 13 records left zeroed have no card and must not
    // reach the check, which is why the log holds just 9, 10 and 12.
    std::vector<slot_config_t> records(16);
    for (int i : {9, 10, 12}) {
        records[i].slot = i;
        std::snprintf(records[i].card, sizeof records[i].card, "card%d", i);
        std::strcpy(records[i].rom, "/roms/card.rom");
    }
    check_log_t log;
    char msg[128] = "stale";
    // The result is the index of the first bad record, or -1 when there is none.
    EXPECT_EQ(card_slots_validate(records.data(), 16, record_check, &log, "q950", msg, sizeof msg),
              -1);
    EXPECT_EQ(log.slots, (std::vector<int>{9, 10, 12}));
    EXPECT_FALSE(log.saw_rom) << "the check sees the record without its ROM path";
    EXPECT_STREQ(records[9].rom, "/roms/card.rom") << "the record itself keeps it";

    // The log is reset before a new run, since its slot list would otherwise keep growing.
    log = {};
    log.refuse_slot_10 = true;
    EXPECT_EQ(card_slots_validate(records.data(), 16, record_check, &log, "q950", msg, sizeof msg),
              10);
    EXPECT_STREQ(msg, "slot $A's card 'card10' refused");

    struct Damage {
        const char *what;
        void (*apply)(slot_config_t &);
    } damages[] = {
        {"option count above 4", [](slot_config_t &r) { r.option_count = 5; }},
        {"negative option count", [](slot_config_t &r) { r.option_count = -1; }},
        {"sense above 7", [](slot_config_t &r) { r.sense = 8; }},
        {"card in another slot's record", [](slot_config_t &r) { r.slot = 11; }},
    };
    // Each case damages a fresh copy, so faults don't add up. Record 12 is the last one filled: 9
    // and 10 pass first, and the result must be 12.
    for (const Damage &d : damages) {
        std::vector<slot_config_t> copy = records;
        d.apply(copy[12]);
        log = {};
        std::strcpy(msg, "stale");
        EXPECT_EQ(card_slots_validate(copy.data(), 16, record_check, &log, "q950", msg, sizeof msg),
                  12)
            << d.what;
        // Damage to the record itself leaves an empty message, unlike a refusal by the check. The
        // buffer held "stale", so the validator must have cleared it.
        EXPECT_STREQ(msg, "") << d.what;
    }
}

TEST(CardSlots, ValidateTerminatesEveryText)
{
    slot_config_t r;
    // Fills the text fields with no terminator anywhere. The numbers are overwritten too, so slot,
    // sense and option count must be set back to acceptable values or the record would be
    // rejected. 7 is the highest sense allowed, and two options bring options[1] into use.
    std::memset(&r, 'x', sizeof r);
    r.slot = 0;
    r.sense = 7;
    r.option_count = 2;
    check_log_t log;
    char msg[8];
    EXPECT_EQ(card_slots_validate(&r, 1, nullptr, &log, "q950", msg, sizeof msg), -1);
    // A length of size minus 1 shows that just the last byte became the terminator and the text
    // before it was kept.
    EXPECT_EQ(std::strlen(r.card), sizeof r.card - 1);
    EXPECT_EQ(std::strlen(r.mode), sizeof r.mode - 1);
    EXPECT_EQ(std::strlen(r.custom_mode), sizeof r.custom_mode - 1);
    EXPECT_EQ(std::strlen(r.rom), sizeof r.rom - 1);
    EXPECT_EQ(std::strlen(r.monitor), sizeof r.monitor - 1);
    EXPECT_EQ(std::strlen(r.options[1].name), sizeof r.options[1].name - 1);
    EXPECT_EQ(std::strlen(r.options[1].value), sizeof r.options[1].value - 1);
}

// ---- Monitor tables of cards ----

TEST(CardMonitors, FindAllowAndSetMonitor)
{
    // An empty id selects the first row, which makes the row order of a card's table matter. A
    // table with no rows gives null instead.
    EXPECT_EQ(monitor_find(card_monitors, ""), &card_monitors[0]);
    EXPECT_EQ(monitor_find(card_monitors, "15in_bw"), &card_monitors[1]);
    EXPECT_EQ(monitor_find(card_monitors, "15in_portrait"), nullptr) << "row ids, not monitor ids";
    EXPECT_EQ(monitor_find(card_monitors, "none"), nullptr);
    EXPECT_EQ(monitor_find(no_monitors, ""), nullptr);
    EXPECT_EQ(monitor_find(nullptr, ""), nullptr);

    // With no table, "none" and the empty id are still allowed, but a named monitor is not.
    EXPECT_TRUE(monitor_allowed(nullptr, "none"));
    EXPECT_TRUE(monitor_allowed(nullptr, ""));
    EXPECT_FALSE(monitor_allowed(nullptr, "hires"));
    EXPECT_TRUE(monitor_allowed(card_monitors, "hires"));
    EXPECT_FALSE(monitor_allowed(card_monitors, "vga"));

    slot_config_t slot = {};
    slot_set_monitor(&slot, &card_monitors[1]);
    EXPECT_STREQ(slot.monitor, "15in_bw");
    EXPECT_EQ(slot.sense, 1);
    // No monitor is stored as the id "none" with sense 7, so the slot does not keep values from
    // the previous call.
    slot_set_monitor(&slot, nullptr);
    EXPECT_STREQ(slot.monitor, "none");
    EXPECT_EQ(slot.sense, 7);

    const uint32_t d[] = {8, 0};
    const monitor_info_t long_row = {
        "a_row_id_of_thirty_characters", "vga", 640, 480, d, 3, 0, 0, 0, nullptr};
    slot_set_monitor(&slot, &long_row);
    // The 29-character id is cut to 23 characters, which leaves room for the terminator.
    EXPECT_STREQ(slot.monitor, "a_row_id_of_thirty_char");
}

TEST(CardMonitors, SenseCodesDeriveFromTheThreeLines)
{
    // Each sense line adds its own two bits: bit 0 gives 20, bit 1 gives 33 and bit 2 gives 10.
    // These never overlap, so code 3 is 20 + 33 = 53, code 6 is 33 + 10 = 43 and code 7 is 63.
    const uint8_t expected[8] = {0, 20, 33, 53, 10, 30, 43, 63};
    for (uint8_t code = 0; code < 8; code++) {
        monitor_info_t row = {"m", "vga", 640, 480, depths, code, 0, 0, 0, nullptr};
        EXPECT_EQ(monitor_sense_code(&row), expected[code]) << int(code);
    }
    // This row has sense 1, which would derive 20; the stored 0x2D (45) is returned instead.
    EXPECT_EQ(monitor_sense_code(&card_monitors[1]), 0x2D) << "an explicit code wins";
    // A missing row counts as sense 7, in line with what slot_set_monitor stores for null.
    EXPECT_EQ(monitor_sense_code(nullptr), 63);
}

// ---- The monitor table ----

TEST(MonitorTable, LookupAndWalk)
{
    int count = 0;
    const monitor_record_t *last = nullptr;
    for (const monitor_record_t *m = monitor_table(); m->id; m++, count++) {
        // Getting the same row back for its id also proves that ids are unique, since a duplicate
        // would return the other row for one of the two.
        EXPECT_EQ(monitor_lookup(m->id), m);
        last = m;
    }
    EXPECT_EQ(count, 23);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->id, "none");
    const monitor_record_t *lisa = monitor_lookup("lisa_12in");
    ASSERT_NE(lisa, nullptr);
    EXPECT_STREQ(lisa->label, "Built-in 12″ screen");
    EXPECT_EQ(lisa->width, 720u);
    EXPECT_EQ(lisa->height, 364u);
    EXPECT_EQ(lisa->grayscale, 1);
    EXPECT_EQ(monitor_lookup("13IN_RGB"), nullptr);
    EXPECT_EQ(monitor_lookup(nullptr), nullptr);
}

// Up to 8 bits the count is 2 to the power of the depth, so 4 bits give 16. Grays need a
// monochrome monitor; with no monitor the label says colors. From 15 bits on the monitor no longer
// matters, as the mono row at 16 shows, and depths without a name, such as 30 or 0, are given in
// bits.
TEST(MonitorTable, ModeLabels)
{
    const monitor_record_t *mono = monitor_lookup("12in_mono");
    const monitor_record_t *rgb = monitor_lookup("13in_rgb");
    struct Case {
        const monitor_record_t *monitor;
        int depth;
        const char *text;
    } cases[] = {
        {mono, 8, "640 × 480, 256 grays"},
        {rgb, 8, "640 × 480, 256 colors"},
        {nullptr, 4, "640 × 480, 16 colors"},
        {mono, 2, "640 × 480, 4 grays"},
        {mono, 1, "640 × 480, Black & white"},
        {rgb, 15, "640 × 480, Thousands of colors"},
        {mono, 16, "640 × 480, Thousands of colors"},
        {rgb, 24, "640 × 480, Millions of colors"},
        {rgb, 32, "640 × 480, Millions of colors"},
        {rgb, 30, "640 × 480, 30 bits"},
        {rgb, 0, "640 × 480, 0 bits"},
    };
    for (const Case &c : cases) {
        char buf[64];
        mode_label(c.monitor, 640, 480, c.depth, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
}

}  // namespace
