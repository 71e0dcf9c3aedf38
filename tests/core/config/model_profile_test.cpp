/*
 * Checks the profile and the default configuration that are derived from rows of the machine model
 * table. profile_t runs the profile builder for a model id and keeps the finished map; small
 * lookup helpers then walk into it, and json turns whole subtrees into text so that nested data
 * and its order can be compared in one step. Most tests use named models from the table, while two
 * copy a row and change the copy to reach edge cases. One test walks the whole table to check a
 * rule that holds between a card's monitors and its modes.
 */
#include "core/config/model_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_build_fixture.h"
#include "core/config/machine_model.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"

using cfgtest::owned_value;

namespace {

// An empty buffer may have no storage at all, so a null buf becomes "". The text is copied before
// textbuf_free releases it.
std::string json(const value_t *v)
{
    textbuf_t tb = {};
    value_style(v, VALUE_STYLE_JSON, &tb);
    std::string out = tb.buf ? tb.buf : "";
    textbuf_free(&tb);
    return out;
}

// The profile members this module adds.
struct profile_t {
    owned_value map;
    // model_profile_build adds its members to a builder that the caller creates, and finishing the
    // builder yields the map. The check is an EXPECT because ASSERT returns from the function,
    // which a constructor does not allow.
    explicit profile_t(const char *id)
    {
        value_map_builder_t *b = value_map_builder_new();
        model_profile_build(machine_model_find(id), b);
        map.v = value_map_builder_finish(b);
        EXPECT_EQ(map->kind, (uint32_t)VK_MAP);
    }
    // Gives null for an absent key. The pointer leads into the map held here, so it must not be
    // used after the profile_t is gone.
    const value_t *operator[](const char *key) const { return value_map_get(&map.v, key); }
};

// A wrong kind or an index past the end records a test failure and gives null, so the test goes on
// without reading outside the list.
const value_t *at(const value_t *list, size_t i)
{
    EXPECT_TRUE(list && list->kind == VK_LIST && i < list->list.count);
    return list && list->kind == VK_LIST && i < list->list.count ? &list->list.items[i] : nullptr;
}

const value_t *get(const value_t *map, const char *key)
{
    return value_map_get(map, key);
}

std::string text(const value_t *v)
{
    return v && value_text(v) ? value_text(v) : "<none>";
}

// With a key it collects that member of each map in the list; with a null key the items themselves
// are taken as text. A null or non-list argument gives an empty vector.
std::vector<std::string> field_of_each(const value_t *list, const char *key)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; list && list->kind == VK_LIST && i < list->list.count; i++)
        out.push_back(key ? text(get(&list->list.items[i], key)) : text(&list->list.items[i]));
    return out;
}

// Keeps the map's own order, so comparing the result checks the order of the members as well as
// their names.
std::vector<std::string> keys(const value_t *map)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; map && map->kind == VK_MAP && i < map->map.count; i++)
        out.push_back(map->map.entries[i].key);
    return out;
}

using strings = std::vector<std::string>;

TEST(ModelProfile, MembersInOrder)
{
    profile_t p("iicx");
    EXPECT_EQ(keys(&p.map.v), (strings{"options", "floppies", "storage", "slots", "cards",
                                       "displays", "monitors", "defaults"}));
    // The profile's "defaults" must equal the separately built default configuration. Comparing
    // JSON covers the nested content and its order.
    owned_value defaults(model_default_config(machine_model_find("iicx")));
    EXPECT_EQ(json(p["defaults"]), json(&defaults.v));
}

TEST(ModelProfile, MemoryAndOptions)
{
    profile_t se("se");
    const value_t *memory = at(se["options"], 0);
    EXPECT_EQ(text(get(memory, "id")), "memory");
    EXPECT_EQ(text(get(memory, "kind")), "choice");
    EXPECT_EQ(field_of_each(get(memory, "values"), "label"),
              (strings{"1 MB", "2 MB", "2.5 MB", "4 MB"}));
    // The ids are the sizes in KB as text, while the labels are in MB: 2560 / 1024 = 2.5 gives
    // "2.5 MB".
    EXPECT_EQ(field_of_each(get(memory, "values"), "id"),
              (strings{"1024", "2048", "2560", "4096"}));
    EXPECT_EQ(text(get(memory, "default")), "4096");
    profile_t mac512k("mac512k");
    EXPECT_EQ(field_of_each(get(at(mac512k["options"], 0), "values"), "label"),
              (strings{"512 KB"}));

    // The edges of the label: KB below 1 MB, then the nearest tenth of a MB
    // (1075 KB is 1.0498 MB, 1076 KB 1.0508 MB).
    static const uint32_t sizes[] = {1023, 1024, 1075, 1076, 2047, 2048, 0};
    // Works on a copy of the row, so the shared model table keeps its own RAM choices. The size
    // list ends with 0, which yields no entry.
    machine_model_t edges = *machine_model_find("se");
    edges.ram_choices = sizes;
    value_map_builder_t *b = value_map_builder_new();
    model_profile_build(&edges, b);
    owned_value built(value_map_builder_finish(b));
    // Exact multiples of 1024 KB drop the decimal and other sizes keep one: 2047 KB is 1.999 MB
    // and rounds to "2.0 MB", while 2048 KB reads "2 MB".
    EXPECT_EQ(field_of_each(get(at(get(&built.v, "options"), 0), "values"), "label"),
              (strings{"1023 KB", "1 MB", "1.0 MB", "1.1 MB", "2.0 MB", "2 MB"}));

    profile_t se30("se30");
    // The lookups below rely on this order: "addressing" is at index 3 and "video_rom" at index 4.
    EXPECT_EQ(field_of_each(se30["options"], "id"),
              (strings{"memory", "appletalk", "imagewriter", "addressing", "video_rom"}));
    const value_t *addressing = at(se30["options"], 3);
    EXPECT_EQ(text(get(addressing, "detail")),
              "The Memory control panel's addressing mode, set before the first boot. This ROM is "
              "not 32-bit clean: 32-bit needs MODE32 on the startup disk.");
    EXPECT_EQ(json(get(addressing, "values")),
              R"([{"id":"24","label":"24-bit"},{"id":"32","label":"32-bit"}])");
    // An option without a requirement leaves the key out altogether instead of storing a none
    // value.
    EXPECT_EQ(get(addressing, "requires"), nullptr);
    EXPECT_EQ(field_of_each(get(at(se30["options"], 4), "values"), "id"), (strings{"generic"}));
}

TEST(ModelProfile, Floppies)
{
    profile_t plus("plus");
    // The external drive can be absent, so its types start with "none"; the internal drive has no
    // such choice. On this model both default to the 800K drive.
    EXPECT_EQ(
        json(plus["floppies"]),
        R"([{"id":"fd0","label":"Internal floppy drive","types":[{"id":"800k","label":"800K drive"}],"default":"800k"},)"
        R"({"id":"fd1","label":"External floppy drive","types":[{"id":"none","label":"None"},{"id":"800k","label":"800K drive"}],"default":"800k"}])");
    profile_t iici("iici");
    // Here the external drive exists as a choice but is left out by default.
    EXPECT_EQ(text(get(at(iici["floppies"], 1), "default")), "none");
    EXPECT_EQ(text(get(at(get(at(iici["floppies"], 0), "types"), 0), "label")),
              "SuperDrive (1.4 MB)");
}

TEST(ModelProfile, StorageBuses)
{
    profile_t lisa("lisa");
    // The blank disk sizes are the block counts times 512: 9728 * 512 = 4980736 and 19448 * 512 =
    // 9957376. Those pieces use the raw string delimiter j because a label ending in a bracket
    // puts )" into the text, which would end a plain raw string early.
    EXPECT_EQ(
        json(at(lisa["storage"], 0)),
        R"({"id":"profile","label":"ProFile port","kind":"profile",)"
        R"("units":[{"unit":0,"label":"External","short":"External"}],"reserved":[],)"
        R"("shares_units_with":[],"external_connector":true,"bays":[],)"
        R"("accepts":[{"id":"hd","label":"Hard disk"}],"startup":true,)"
        R"j("blank_disks":[{"label":"5 MB ProFile (9728 blocks)","kind":"profile","size":4980736,"name":"blank_profile_5MB","ext":".image"},)j"
        R"j({"label":"10 MB Widget (19448 blocks)","kind":"profile","size":9957376,"name":"blank_profile_10MB","ext":".image"}]})j");

    profile_t g3("pmg3dt");
    // The built-in buses come first and the buses of the PCI slots follow, so index 4 below is
    // "pci_2".
    EXPECT_EQ(field_of_each(g3["storage"], "id"),
              (strings{"scsi", "ata0", "ata1", "pci_1", "pci_2", "pci_3"}));
    const value_t *ata = at(g3["storage"], 1);
    // An ATA bus has no width member at all, while the SCSI bus further down reports "narrow".
    EXPECT_EQ(get(ata, "width"), nullptr);
    EXPECT_EQ(
        json(get(ata, "units")),
        R"([{"unit":0,"label":"Master","short":"Master"},{"unit":1,"label":"Slave","short":"Slave"}])");
    const value_t *scsi = at(g3["storage"], 0);
    EXPECT_EQ(text(get(scsi, "width")), "narrow");
    EXPECT_EQ(json(get(scsi, "reserved")), "[7]");
    // Eight ids less the reserved id 7 leave seven units.
    EXPECT_EQ(get(scsi, "units")->list.count, 7u);
    // The long label joins the id and the position's name; the short one keeps just the id.
    EXPECT_EQ(text(get(at(get(scsi, "units"), 0), "label")), "ID 0 · External");
    EXPECT_EQ(text(get(at(get(scsi, "units"), 0), "short")), "ID 0");
    // One blank disk per disk model name, the larger of two namesakes.
    const value_t *disks = get(scsi, "blank_disks");
    ASSERT_EQ(disks->list.count, 7u);
    EXPECT_EQ(
        json(at(disks, 0)),
        R"j({"label":"20 MB (HD20SC)","kind":"hd","size":21411840,"name":"blank_20MB","ext":".dmg"})j");
    EXPECT_EQ(text(get(at(disks, 6), "label")), "1034 MB (HD1000SC)");

    const value_t *card_bus = at(g3["storage"], 4);
    // The slot's key serves as the bus id and is repeated in card_slot, which ties the bus to the
    // slot that has to hold a card. Its startup flag is false, unlike that of the Lisa's built-in
    // port.
    EXPECT_EQ(text(get(card_bus, "card_slot")), "pci_2");
    EXPECT_EQ(text(get(card_bus, "label")), "SCSI card in PCI slot 2");
    EXPECT_EQ(get(card_bus, "startup")->b, 0);

    profile_t q900("q900");
    // The first bus names "scsi2" as the bus it shares its units with, so a unit number used on
    // one matters to the other.
    EXPECT_EQ(json(get(at(q900["storage"], 0), "shares_units_with")), R"(["scsi2"])");
    EXPECT_EQ(
        json(get(at(q900["storage"], 0), "bays")),
        R"([{"unit":0,"label":"Internal hard disk bay"},{"unit":3,"label":"Lower front bay"}])");
}

TEST(ModelProfile, SlotsAndCards)
{
    profile_t plus("plus");
    // A model without card slots still has both members, as empty lists, so a reader needs no test
    // for null.
    EXPECT_EQ(json(plus["slots"]), "[]");
    EXPECT_EQ(json(plus["cards"]), "[]");

    profile_t iicx("iicx");
    EXPECT_EQ(
        json(at(iicx["slots"], 0)),
        R"({"id":"nubus_9","label":"NuBus slot 1","detail":"Slot ID $9","bus":"nubus","kind":"socket","excludes":[],"fill_order":1})");
    EXPECT_EQ(field_of_each(iicx["cards"], "id"),
              (strings{"mdc_8_24_generic", "display_card_24ac_generic", "824gc_generic",
                       "mac_ii_video_card"}));
    const value_t *generic = at(iicx["cards"], 0);
    EXPECT_EQ(text(get(generic, "label")), "Macintosh Display Card 8•24 (generic video ROM)");
    EXPECT_EQ(text(get(generic, "class")), "display");
    EXPECT_EQ(json(get(generic, "fits")), R"(["nubus_9","nubus_a","nubus_b"])");
    EXPECT_EQ(text(get(generic, "variant_of")), "mdc_8_24");
    // Two kinds of absence are in play: rom is present with a none value when the card needs no
    // ROM file, while reason is left out when the status is "ok".
    EXPECT_EQ(get(generic, "rom")->kind, (uint32_t)VK_NONE);
    EXPECT_EQ(text(get(generic, "status")), "ok");
    EXPECT_EQ(get(generic, "reason"), nullptr);
    EXPECT_EQ(json(get(generic, "monitors")),
              R"(["13in_rgb","12in_rgb","15in_portrait","21in_rgb"])");
    // A mode id is width, height and bits per pixel, and the label gives the number of shades:
    // 640x870x4 has 2^4 = 16 grays. One bit reads "Black & white" instead of "2 grays".
    EXPECT_EQ(
        json(get(get(generic, "modes"), "15in_portrait")),
        R"([{"id":"640x870x1","label":"640 × 870, Black & white"},{"id":"640x870x2","label":"640 × 870, 4 grays"},)"
        R"({"id":"640x870x4","label":"640 × 870, 16 grays"},{"id":"640x870x8","label":"640 × 870, 256 grays"}])");
    // The substitute ROM of the 8•24 GC drives fewer monitors.
    EXPECT_EQ(json(get(at(iicx["cards"], 2), "monitors")), R"(["13in_rgb"])");
    const value_t *mac_ii = at(iicx["cards"], 3);
    // This card's ROM has no substitute, so without the ROM file the card is still listed but
    // marked unavailable, with a reason that names the file type.
    EXPECT_EQ(json(get(mac_ii, "rom")), R"({"kind":"vrom","substitute":false})");
    EXPECT_EQ(text(get(mac_ii, "status")), "unavailable");
    EXPECT_EQ(text(get(mac_ii, "reason")), "Needs the card's declaration ROM (.vrom)");

    profile_t pm7500("pm7500");
    EXPECT_EQ(field_of_each(pm7500["slots"], "detail"), (strings{"A1", "B1", "C1"}));
    EXPECT_EQ(field_of_each(pm7500["cards"], "id"),
              (strings{"mach64_gx", "cirrus_54m30", "voodoo2", "rage128", "qd3d", "sym53c825"}));
    const value_t *mach64 = at(pm7500["cards"], 0);
    // The same rule applies to a PCI card, with an expansion ROM of the .prom type in place of the
    // .vrom.
    EXPECT_EQ(json(get(mach64, "rom")), R"({"kind":"prom","substitute":false})");
    EXPECT_EQ(text(get(mach64, "status")), "unavailable");
    EXPECT_EQ(text(get(mach64, "reason")), "Needs the card's expansion ROM (.prom)");
    EXPECT_EQ(json(get(mach64, "fits")), R"(["pci_1","pci_2","pci_3"])");
    EXPECT_EQ(text(get(at(pm7500["cards"], 2), "class")), "3d");
    // A PCI card's modes member is an empty map, not an absent one. The table-wide test below
    // relies on that.
    EXPECT_EQ(json(get(at(pm7500["cards"], 2), "modes")), "{}");

    profile_t ans500("ans500");
    // The first slot in the list is not the first to be filled: its fill_order is 6, so position
    // in the list and filling order are separate things.
    EXPECT_EQ(json(get(at(ans500["slots"], 0), "fill_order")), "6");
}

// Over the whole model table: a NuBus card entry's `modes` has one non-empty
// list for each monitor it lists, in the same order; a PCI entry's is empty.
TEST(ModelProfile, EveryListedMonitorOfANubusCardHasItsModes)
{
    // The counters show at the end that the loop really met both sorts of card; without them, a
    // table without cards would pass unnoticed.
    int nubus_monitors = 0, pci_cards = 0;
    // The walk ends when machine_model_at returns null, so a model added to the table is covered
    // without a change here.
    for (size_t i = 0; const machine_model_t *model = machine_model_at(i); i++) {
        profile_t p(model->id);
        const value_t *cards = p["cards"];
        for (uint64_t c = 0; cards && c < cards->list.count; c++) {
            const value_t *card = &cards->list.items[c];
            const std::string what = std::string(model->id) + " " + text(get(card, "id"));
            const value_t *modes = get(card, "modes");
            ASSERT_TRUE(modes && modes->kind == VK_MAP) << what;
            // The presence of the scsi_bus member is what marks a PCI entry; its value isn't
            // looked at.
            if (get(card, "scsi_bus")) {  // a PCI entry
                EXPECT_EQ(modes->map.count, 0u) << what;
                pci_cards++;
                continue;
            }
            // The monitors are plain strings and not maps, hence the null key.
            const strings monitors = field_of_each(get(card, "monitors"), nullptr);
            // Comparing the two vectors checks the order too: the first monitor listed has to be
            // the first key in modes.
            EXPECT_EQ(keys(modes), monitors) << what;
            for (const std::string &monitor : monitors) {
                const value_t *list = get(modes, monitor.c_str());
                EXPECT_TRUE(list && list->kind == VK_LIST && list->list.count > 0)
                    << what << " " << monitor;
            }
            nubus_monitors += (int)monitors.size();
        }
    }
    EXPECT_GT(nubus_monitors, 10);
    EXPECT_GT(pci_cards, 0);
}

TEST(ModelProfile, SlotExclusionsAndFillOrder)
{
    // The first row leaves the label null and the order 0, so the expected output shows the
    // fallbacks: the label becomes the id "nubus_9" and fill_order becomes 100. Just the second
    // row names an exclusion, 0x9, yet both slots must list each other, since the exclusion works
    // both ways.
    static const model_nubus_slot_t slots[] = {
        {0x9, MODEL_NUBUS_OPEN, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {0xA, MODEL_NUBUS_OPEN, nullptr, nullptr, nullptr, "Upper slot", 1, 0x9},
        {}};
    // Changes a copy so that the shared table keeps its slots.
    machine_model_t model = *machine_model_find("iicx");
    model.nubus_slots = slots;
    value_map_builder_t *b = value_map_builder_new();
    model_profile_build(&model, b);
    owned_value p(value_map_builder_finish(b));
    const value_t *list = value_map_get(&p.v, "slots");
    EXPECT_EQ(
        json(list),
        R"([{"id":"nubus_9","label":"nubus_9","detail":"Slot ID $9","bus":"nubus","kind":"socket","excludes":["nubus_a"],"fill_order":100},)"
        R"({"id":"nubus_a","label":"Upper slot","detail":"Slot ID $A","bus":"nubus","kind":"socket","excludes":["nubus_9"],"fill_order":1}])");
}

TEST(ModelProfile, DisplaysAndMonitors)
{
    profile_t plus("plus");
    // Video without selectable monitors still has all the members, with an empty list, an empty
    // text and an empty map, so its shape matches that of a model with monitors.
    EXPECT_EQ(
        json(plus["displays"]),
        R"({"builtin":{"id":"builtin","label":"Built-in video","detail":"512 × 342, 1-bit","monitors":[],"default_monitor":"","modes":{},"options":[]},"max_connected":1})");
    EXPECT_EQ(json(plus["monitors"]), "[]");

    profile_t iicx("iicx");
    // A model that depends on a card for video gives null for builtin but still allows one
    // connected display.
    EXPECT_EQ(json(iicx["displays"]), R"({"builtin":null,"max_connected":1})");
    // Without card slots only the built-in video's monitors are listed.
    profile_t se30("se30");
    EXPECT_EQ(field_of_each(se30["monitors"], "id"), (strings{"compact_9in"}));

    profile_t iici("iici");
    const value_t *builtin = get(iici["displays"], "builtin");
    EXPECT_EQ(json(get(builtin, "monitors")), R"(["13in_rgb","15in_portrait"])");
    EXPECT_EQ(text(get(builtin, "default_monitor")), "13in_rgb");
    EXPECT_EQ(keys(get(builtin, "modes")), (strings{"13in_rgb", "15in_portrait"}));
    // The depths 1, 2, 4 and 8 bits give 2, 4, 16 and 256 values. On this color monitor they are
    // called colors, where the portrait monitor above has grays.
    EXPECT_EQ(field_of_each(get(get(builtin, "modes"), "13in_rgb"), "label"),
              (strings{"640 × 480, Black & white", "640 × 480, 4 colors", "640 × 480, 16 colors",
                       "640 × 480, 256 colors"}));
    // The built-in video's monitors and those of the NuBus cards, in the
    // monitor table's order.
    EXPECT_EQ(field_of_each(iici["monitors"], "id"),
              (strings{"12in_rgb", "13in_rgb", "15in_portrait", "16in_rgb", "21in_rgb"}));
    // The expected first entry is one that the built-in video doesn't list; it comes from a card
    // that fits this model, and the table's order puts it ahead of the built-in ones.
    EXPECT_EQ(json(at(iici["monitors"], 0)),
              R"({"id":"12in_rgb","label":"12″ Macintosh RGB Display","width":512,"height":384})");
}

TEST(ModelProfile, DefaultConfigurationDocuments)
{
    owned_value lisa(model_default_config(machine_model_find("lisa")));
    // The hard disk in the default storage is also the startup device. The document names the
    // model and uses the same text ids as the profile's options, such as "1024" for the memory
    // size.
    EXPECT_EQ(
        json(&lisa.v),
        R"({"model":"lisa","options":{"memory":"1024","imagewriter":"none"},"floppies":{"fd0":"800k"},)"
        R"("storage":[{"bus":"profile","unit":0,"type":"hd"}],"startup":{"bus":"profile","unit":0},)"
        R"("cards":[],"displays":{}})");

    owned_value plus(model_default_config(machine_model_find("plus")));
    // The startup member stays in the document as null when the default configuration names no
    // startup device.
    EXPECT_EQ(json(value_map_get(&plus.v, "startup")), "null");
    EXPECT_EQ(json(value_map_get(&plus.v, "floppies")), R"({"fd0":"800k","fd1":"800k"})");

    owned_value iicx(model_default_config(machine_model_find("iicx")));
    EXPECT_EQ(json(value_map_get(&iicx.v, "cards")),
              R"([{"slot":"nubus_9","card":"mdc_8_24_generic","options":{}}])");
    // The displays are keyed by the slot that holds the card, so this key must match the slot
    // named in the cards list above.
    EXPECT_EQ(json(value_map_get(&iicx.v, "displays")), R"({"nubus_9":{"monitor":"13in_rgb"}})");

    // A default card that needs an expansion ROM stays out while none is at hand.
    owned_value pm9500(model_default_config(machine_model_find("pm9500")));
    // This model's first slot has mach64_gx as its default card, as the last test shows, and that
    // card needs a .prom file. With none at hand the cards list stays empty.
    EXPECT_EQ(json(value_map_get(&pm9500.v, "cards")), "[]");
}

TEST(ModelProfile, CardSlotsOfModels)
{
    // The function fills an array supplied by the caller and returns how many entries it wrote, so
    // the array needs room for MODEL_CARD_SLOTS. Entries past the count are not read here.
    model_card_slot_t slots[MODEL_CARD_SLOTS];
    ASSERT_EQ(model_card_slots(machine_model_find("se30"), slots), 0);
    ASSERT_EQ(model_card_slots(machine_model_find("iici"), slots), 3);
    EXPECT_STREQ(slots[0].key, "nubus_c");
    // ASSERT makes sure that six entries were written before slots[5] is read.
    ASSERT_EQ(model_card_slots(machine_model_find("pm9500"), slots), 6);
    EXPECT_STREQ(slots[0].default_card, "mach64_gx");
    EXPECT_STREQ(slots[5].key, "pci_6");
    // pci_row leads back to the model's own slot row, whose number 6 agrees with the key "pci_6"
    // at index 5.
    EXPECT_EQ(slots[5].pci_row->slot, 6u);
}

}  // namespace
