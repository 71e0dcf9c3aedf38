/*
 * Turns boot requests with slot text and single-card shorthand into machine configurations and
 * checks either the exact refusal or the slot records that result. Most cases go through build,
 * whose run holds an error text and a config; the error is asserted empty before the records are
 * read. The refusals sit in one table that a single test hands to expect_refusals. The last two
 * tests skip the builder and call the helpers for ROM distribution, options and trimming directly
 * on records they fill in themselves.
 */
#include "core/config/boot_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "config_build_fixture.h"
#include "core/config/machine_model.h"

using cfgtest::build;
using cfgtest::error_of;
using cfgtest::request;
using cfgtest::slot;

namespace {

// Starts from the fixture's default request and sets the slot text alone, so a test can add
// shorthand fields to the returned copy.
machine_boot_request_t with_slots(const char *slots)
{
    machine_boot_request_t r = request();
    r.slots = slots;
    return r;
}

// Each row gives a model, the request fields that differ and the full message. The rows fix the
// grammar: entries are parted by semicolons and settings by commas, and the card's '=' must come
// before the first comma, so "9 , mode=x=y" is no SLOT=CARD. Messages quote the text after
// trimming. Slot numbers are compared by value, which makes 10 and $a the same slot. A card takes
// four options, and the fifth is refused by name. Designated initializers must keep the order in
// which the request's fields are declared.
const cfgtest::refusal_t refused[] = {
    {"plus", nullptr, {.slots = "9=none"}, "model 'plus' has no expansion slots for slots="},
    {"iicx", nullptr, {.slots = "9"}, "slots entry '9' is not SLOT=CARD"},
    {"iicx", nullptr, {.slots = "  9 , mode=x=y "}, "slots entry '9 , mode=x=y' is not SLOT=CARD"},
    {"iicx", nullptr, {.slots = "0=none"}, "model 'iicx' has no NuBus slot '0'"},
    {"iicx", nullptr, {.slots = "256=none"}, "model 'iicx' has no NuBus slot '256'"},
    {"iicx", nullptr, {.slots = "$C=none"}, "model 'iicx' has no NuBus slot '$C'"},
    {"iicx", nullptr, {.slots = "0x=none"}, "model 'iicx' has no NuBus slot '0x'"},
    {"iicx", nullptr, {.slots = "9a=none"}, "model 'iicx' has no NuBus slot '9a'"},
    {"pm7500", nullptr, {.slots = "4x=none"}, "model 'pm7500' has no PCI slot '4x'"},
    {"iicx", nullptr, {.slots = "10=none; $a=none"}, "slots= names slot 10 twice"},
    {"iicx",
     nullptr,
     {.slots = "9=none,mode=13in_rgb_8bpp"},
     "slot 9: an empty slot takes no settings"},
    {"iicx", nullptr, {.slots = "9=mdc_8_24,mode"}, "slot 9: 'mode' is not key=value"},
    {"iicx", nullptr, {.slots = "9=mdc_8_24, = 8"}, "slot 9: '= 8' is not key=value"},
    {"iicx", nullptr, {.slots = "9=mdc_8_24,mode= "}, "slot 9: 'mode=' is not key=value"},
    {"iicx", nullptr, {.slots = "9=mdc_8_24,"}, "slot 9: '' is not key=value"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,rom=substitute,rom=substitute"},
     "slot 9: rom: given twice"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,rom=/a.vrom,rom=substitute"},
     "slot 9: rom: given twice"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,mode=13in_rgb_8bpp,mode=13in_rgb_4bpp"},
     "slot 9: mode: given twice"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,custom=640x480x8,custom=640x480x8"},
     "slot 9: custom: given twice"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,mode=0123456789012345678901234567890123456789"},
     "slot 9: mode: value too long"},
    {"iicx",
     nullptr,
     {.slots = "9=card_id_of_thirty_two_characters"},
     "slot 9: card id 'card_id_of_thirty_two_characters' is too long"},
    {"pm7500",
     nullptr,
     {.slots = "1=cirrus_54m30,a=1,b=2,c=3,d=4,e=5"},
     "slot 1: e: too many options"},
    {"pm7500",
     nullptr,
     {.slots = "1=cirrus_54m30,vram=2m,vram=4m"},
     "slot 1: vram: option given twice"},
    {"pm7500",
     nullptr,
     {.slots = "1=cirrus_54m30,an_option_name_of_24_chars=1"},
     "slot 1: an_option_name_of_24_chars: option too long"},
    // The buses' own checks of the records.
    {"iicx",
     nullptr,
     {.slots = "9=mdc824"},
     "unknown card id 'mdc824' — did you mean 'mdc_8_24'? (see catalog.nubus_cards)"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,depth=8"},
     "slot $9's card 'mdc_8_24' takes no option 'depth'"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,mode=13in_rgb_16bpp"},
     "unknown video-mode id '13in_rgb_16bpp'"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,mode=rgb_640x480_32bpp"},
     "video mode 'rgb_640x480_32bpp' does not belong to slot $9's card 'mdc_8_24'"},
    {"iicx",
     nullptr,
     {.slots = "9=mac_ii_video_card"},
     "card 'mac_ii_video_card' (slot $9) needs a declaration ROM but no offered vROM file provides "
     "it"},
    {"se30",
     nullptr,
     {.slots = "$E=none"},
     "NuBus slot $E on model 'se30' is built in and cannot be emptied"},
    {"se30", nullptr, {.slots = "9=mdc_8_24"}, "NuBus slot $9 on model 'se30' takes no card"},
    {"pm7500",
     nullptr,
     {.slots = "4=none"},
     "PCI slot 4 on model 'pm7500' is built in and cannot be emptied"},
    {"pm7500",
     nullptr,
     {.slots = "1=tnt_control"},
     "card 'tnt_control' fits no slot on model 'pm7500' (see "
     "catalog.profile(\"pm7500\").pci_slots)"},
    {"pm7500",
     nullptr,
     {.slots = "1=voodoo_2"},
     "unknown card id 'voodoo_2' — did you mean 'voodoo2'? (see catalog.pci_cards)"},
    {"pm7500",
     nullptr,
     {.slots = "1=cirrus_54m30,mode=13in_rgb_8bpp"},
     "PCI slot 1 takes no video mode (a PCI display card senses its monitor)"},
    {"pm7500",
     nullptr,
     {.slots = "1=rage128"},
     "card 'rage128' (PCI slot 1) needs a PCI expansion ROM but no offered .prom file provides it"},
    // The single-card shorthand and the ROM files.
    {"iicx",
     nullptr,
     {.slots = "9=none", .video_card = "824gc"},
     "video_card= and slots= both name the card for slot 9"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,mode=13in_rgb_8bpp", .video_mode = "13in_rgb_4bpp"},
     "video_mode= and slots= both set the mode of slot 9"},
    {"iicx",
     nullptr,
     {.slots = "9=mdc_8_24,custom=640x480x8", .custom_mode = "640x480x1"},
     "custom_mode= and slots= both set the geometry of slot 9"},
    {"iicx",
     nullptr,
     {.video_mode = "0123456789012345678901234567890123456789"},
     "video_mode '0123456789012345678901234567890123456789' is too long"},
    {"pm7500",
     nullptr,
     {.video_card = "mdc_8_24"},
     "model 'pm7500' has no NuBus slots for video_card 'mdc_8_24'"},
    {"plus",
     nullptr,
     {.custom_mode = "640x480x8"},
     "model 'plus' has no NuBus slots for video_mode= / custom_mode="},
    {"iicx",
     nullptr,
     {.pci_card = "rage128"},
     "model 'iicx' has no PCI slots for pci_card 'rage128'"},
    {"iicx", nullptr, {.pci_option = "vram=4m"}, "model 'iicx' has no PCI slots for pci_option="},
    {"pm7500", nullptr, {.pci_option = "vram"}, "pci_option 'vram' is not key=value"},
    {"pm7500", nullptr, {.pci_option = "a=1, =2"}, "pci_option '=2' is not key=value"},
    {"pm7500", nullptr, {.pci_option = "a=1,b=2,c=3,d=4,e=5"}, "pci_option e: too many options"},
    {"pm7500", nullptr, {.pci_option = "a=1, a =2"}, "pci_option a: option given twice"},
    {"iicx",
     nullptr,
     {.vrom = "/roms/card.vrom"},
     "vrom '/roms/card.vrom' is not a recognised declaration ROM"},
    {"pm7500",
     nullptr,
     {.prom = "/roms/card.prom"},
     "prom '/roms/card.prom' is not a recognised PCI expansion ROM (see catalog.proms.identify "
     "for what it is instead)"},
};

TEST(BootSlots, RefusesBadSlotTextAndShorthand)
{
    cfgtest::expect_refusals(refused);
}

TEST(BootSlots, SlotNumbersAndSettings)
{
    // Five spellings of slot 10: decimal, hex after $ or 0x in either case, and blanks around
    // number and card.
    for (const char *text : {"10=none", "$A=none", "0xA=none", "0XA=none", " $a = none "}) {
        SCOPED_TRACE(text);
        auto run = build("iicx", nullptr, with_slots(text));
        ASSERT_EQ(run->error, "");
        const slot_config_t *s = slot(run->config, 10);
        // An emptied slot still gets a record. That is how "none" differs from a slot that was not
        // mentioned, for which the lookup gives null.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->empty, 1);
    }

    // Stray semicolons at the start, in the middle and at the end are skipped as empty entries,
    // unlike a trailing comma, which the table above shows to be refused.
    auto run =
        build("iicx", nullptr,
              with_slots(";9 = mdc_8_24 , mode = 13in_rgb_8bpp ;; 11=824gc,rom=substitute;"));
    ASSERT_EQ(run->error, "");
    const slot_config_t *nine = slot(run->config, 9);
    ASSERT_NE(nine, nullptr);
    EXPECT_STREQ(nine->card, "mdc_8_24");
    EXPECT_STREQ(nine->mode, "13in_rgb_8bpp");
    EXPECT_EQ(nine->substitute, 1);  // no real ROM is at hand
    const slot_config_t *eleven = slot(run->config, 11);
    ASSERT_NE(eleven, nullptr);
    EXPECT_STREQ(eleven->card, "824gc");
    // Slot 11 asked for the substitute in its settings, while slot 9 got one without asking.
    EXPECT_EQ(eleven->substitute, 1);

    run = build("pm7500", nullptr, with_slots("2=cirrus_54m30;1=none"));
    ASSERT_EQ(run->error, "");
    ASSERT_EQ(run->config.slot_count, 2);
    // Records keep the order of the text, not of the slot numbers: the entry for slot 2 comes
    // first and the one for slot 1 second.
    EXPECT_EQ(run->config.slots[0].slot, 2);
    EXPECT_EQ(run->config.slots[1].empty, 1);
}

TEST(BootSlots, SingleCardShorthand)
{
    // The shorthand names no slot, so the builder has to choose one; card and mode must land in
    // the same record.
    machine_boot_request_t req = request();
    req.video_card = "824gc";
    req.video_mode = "gc_640x480_8bpp";
    auto run = build("iicx", nullptr, req);
    ASSERT_EQ(run->error, "");
    const slot_config_t *s = slot(run->config, 9);  // the first open NuBus slot
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->card, "824gc");
    EXPECT_STREQ(s->mode, "gc_640x480_8bpp");

    // Together with a slots entry for another slot.
    req = with_slots("10=none");
    // The shorthand goes to slot 9 and the text to slot 10, so the two do not clash. With "9=none"
    // the same card is refused in the table above.
    req.video_card = "824gc";
    EXPECT_EQ(error_of("iicx", nullptr, req), "");

    // Another slot's built-in card is left alone.
    req = request();
    req.video_card = "builtin_rbv_video";
    run = build("iici", nullptr, req);
    ASSERT_EQ(run->error, "");
    // The first open slot, $C, has a record, but the built-in card's name is not written into it,
    // and slot $B gets no record at all.
    s = slot(run->config, 0xC);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->card, "");
    EXPECT_EQ(slot(run->config, 0xB), nullptr);

    req = request();
    // The same shorthand for the other bus, with a request started afresh so that no video_card is
    // left in it.
    req.pci_card = "sym53c825";
    run = build("pm7500", nullptr, req);
    ASSERT_EQ(run->error, "");
    s = slot(run->config, 1);  // the first open PCI slot
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->card, "sym53c825");

    // A built-in card named by pci_card is ignored.
    req.pci_card = "tnt_control";
    run = build("pm7500", nullptr, req);
    ASSERT_EQ(run->error, "");
    s = slot(run->config, 1);
    ASSERT_NE(s, nullptr);
    // The record exists with an empty card name: the request passes without an error and the open
    // slot is not given the built-in card.
    EXPECT_STREQ(s->card, "");
}

TEST(BootSlots, RomGoesToEverySlotHoldingItsCard)
{
    const machine_model_t *iicx = machine_model_find("iicx");
    auto config = std::make_unique<machine_config_t>();
    // The config must be set to its empty state before boot_slot_add puts records into it.
    machine_config_empty(config.get());
    value_t result = val_none();

    // Slot 9's default card takes it; slot 11 holds the card by name.
    slot_config_t *b = boot_slot_add(config.get(), 11);
    std::strcpy(b->card, "mdc_8_24");
    ASSERT_TRUE(boot_rom_distribute(&result, iicx, BOOT_BUS_NUBUS, config.get(), "/r/jmfb.vrom",
                                    "mdc_8_24"));
    // The record for slot 11 was there first and stays at index 0. Slot 9 had none, so the call
    // appends one to carry the ROM for the default card.
    ASSERT_EQ(config->slot_count, 2);
    EXPECT_STREQ(config->slots[0].rom, "/r/jmfb.vrom");
    EXPECT_EQ(config->slots[1].slot, 9);
    EXPECT_STREQ(config->slots[1].rom, "/r/jmfb.vrom");

    // A slot with a ROM of its own keeps it; an emptied slot holds nothing.
    config->slot_count = 0;
    // The array is used again after the count was set to 0, and slots[0] still held a ROM path
    // from above. The empty rom expected below therefore also needs boot_slot_add to hand out a
    // cleared record.
    slot_config_t *own = boot_slot_add(config.get(), 10);
    std::strcpy(own->card, "mdc_8_24");
    // A substitute counts as a ROM of its own, even though the rom path is empty.
    own->substitute = 1;
    // Without this record slot 9 would hold its default card, which takes the ROM, as in the first
    // part.
    boot_slot_add(config.get(), 9)->empty = 1;
    // Succeeds although no slot takes the file: slot 10 holds the card, and that is enough. The
    // refusal below is for a card that no slot holds.
    ASSERT_TRUE(boot_rom_distribute(&result, iicx, BOOT_BUS_NUBUS, config.get(), "/r/jmfb.vrom",
                                    "mdc_8_24"));
    EXPECT_STREQ(config->slots[0].rom, "");
    EXPECT_STREQ(config->slots[1].rom, "");
    EXPECT_FALSE(boot_rom_distribute(&result, iicx, BOOT_BUS_NUBUS, config.get(), "/r/24ac.vrom",
                                     "display_card_24ac"));
    // The failed call leaves its message in result, which has to be read before value_free
    // releases it.
    EXPECT_STREQ(value_text(&result),
                 "machine.boot: '/r/24ac.vrom' is card 'display_card_24ac''s ROM, and no slot of "
                 "model 'iicx' holds that card");
    value_free(&result);

    // On PCI a variant's slot takes its base card's ROM.
    const machine_model_t *pm9500 = machine_model_find("pm9500");
    config->slot_count = 0;
    // The record names the variant while the call below passes the base id "rage128", so the match
    // must go through the variant's base card and not through equal names.
    std::strcpy(boot_slot_add(config.get(), 3)->card, "rage128_webgpu");
    ASSERT_TRUE(boot_rom_distribute(&result, pm9500, BOOT_BUS_PCI, config.get(), "/r/r128.prom",
                                    "rage128"));
    EXPECT_STREQ(cfgtest::slot(*config, 3)->rom, "/r/r128.prom");
    EXPECT_EQ(cfgtest::slot(*config, 1), nullptr);  // the default mach64_gx is not rage128
}

TEST(BootSlots, OptionAddAndTrim)
{
    slot_config_t s = {};
    const char *reason = nullptr;
    EXPECT_TRUE(slot_option_add(&s, "vram", "4m", &reason));
    // The name decides, not the value: 2m differs from 4m and is refused all the same.
    EXPECT_FALSE(slot_option_add(&s, "vram", "2m", &reason));
    EXPECT_STREQ(reason, "option given twice");
    // 48 characters are one too many and 47 just fit, which pins the limit from both sides.
    EXPECT_FALSE(slot_option_add(&s, "x", std::string(48, 'v').c_str(), &reason));
    EXPECT_STREQ(reason, "option too long");
    EXPECT_TRUE(slot_option_add(&s, "x", std::string(47, 'v').c_str(), &reason));
    // Four calls, two of them refused: a refused option must not be counted.
    EXPECT_EQ(s.option_count, 2);

    // Writable arrays and not literals, because the trimming may change the text it is given.
    char text[] = " \t key \t ";
    EXPECT_STREQ(text_trim(text), "key");
    // Nothing but blanks must come back as an empty string, not as null.
    char blank[] = " \t";
    EXPECT_STREQ(text_trim(blank), "");
}

}  // namespace
