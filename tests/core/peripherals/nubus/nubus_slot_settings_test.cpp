// The slot-settings check and its parts: video mode ids, custom geometries
// and the refusals for built-in slots, substitutes and geometries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"
#include "nubus_fixture.h"

namespace {

using namespace nubus_test;

// Calls the slot-settings functions directly, with no machine, from the parts to the whole: the
// parser of custom geometries, the lookups of a monitor row by mode id or slot record, then
// nubus_configure_slots, which judges a complete record. For the last, record() builds the slot
// record and check() returns the refusal text, or an empty string on acceptance. Refusals are
// compared as whole strings, so rewording one in the checker means changing it here too.
TEST(NubusCustomMode, ParsesOrSaysWhy)
{
    // Several refused sizes sit at the limits: 65536 and 2049 are one too many, and 4096 * 32 / 8
    // is 16384, exactly 0x4000. 1000 is 31 * 32 + 8. 65536x480x8 breaks the row-bytes rule as
    // well, so its text also pins the width limit being reported first.
    struct Case {
        const char *text;
        const char *why;  // nullptr: accepted
    } cases[] = {
        {"800x600x8", nullptr},
        {"1024x768x32", nullptr},
        {"", "empty custom_mode"},
        {"800x600x8x", "expected WxHxD (e.g. 800x600x8)"},
        {"800x600", "expected WxHxD (e.g. 800x600x8)"},
        {"0x600x8", "expected WxHxD (e.g. 800x600x8)"},
        {"800x600x0", "expected WxHxD (e.g. 800x600x8)"},
        {"800X600x8", "expected WxHxD (e.g. 800x600x8)"},
        {"65536x480x8", "width must be <= 65535"},
        {"640x2049x8", "height must be <= 2048"},
        {"640x480x3", "depth must be 1/2/4/8/16/32"},
        {"1000x480x8", "width must be a multiple of 32"},
        {"4096x480x32", "rowBytes (width*depth/8) must be < 0x4000"},
    };
    for (const Case &c : cases) {
        uint32_t w = 0, h = 0, d = 0;
        // Shows up in the comparison if a refusal leaves the reason unwritten.
        const char *why = "unset";
        bool ok = nubus_parse_custom_mode(c.text, &w, &h, &d, &why);
        EXPECT_EQ(ok, c.why == nullptr) << c.text;
        if (c.why) {
            EXPECT_STREQ(why, c.why) << c.text;
        }
    }
    uint32_t w = 0, h = 0, d = 0;
    ASSERT_TRUE(nubus_parse_custom_mode("800x600x8", &w, &h, &d, nullptr));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    EXPECT_EQ(d, 8u);
    EXPECT_FALSE(nubus_parse_custom_mode(nullptr, &w, &h, &d, nullptr));
}

// A mode id is a row id, an underscore and a depth: 13in_rgb_8bpp gives row 13in_rgb and depth 8.
// A depth the table lacks for that row or a trailing character is refused, and null outputs are
// allowed.
TEST(NubusModes, IdsNameARowAndADepthOfTheTable)
{
    const monitor_info_t *mdc = nubus_card_lookup("mdc_8_24")->modes;
    const monitor_info_t *row = nullptr;
    int depth = 0;
    EXPECT_TRUE(nubus_mode_lookup(mdc, "13in_rgb_8bpp", &row, &depth));
    EXPECT_STREQ(row->id, "13in_rgb");
    EXPECT_EQ(depth, 8);
    EXPECT_FALSE(nubus_mode_lookup(mdc, "13in_rgb_16bpp", nullptr, nullptr));
    EXPECT_FALSE(nubus_mode_lookup(mdc, "13in_rgb_8bppx", nullptr, nullptr));
    EXPECT_TRUE(nubus_mode_lookup(nubus_card_lookup("display_card_24ac")->modes,
                                  "rgb_640x480_32bpp", nullptr, nullptr));
    EXPECT_TRUE(nubus_mode_known("gc_832x624_8bpp"));
    EXPECT_FALSE(nubus_mode_known("gc_832x624_16bpp"));

    nubus_slot_t r = {};
    std::snprintf(r.monitor, sizeof r.monitor, "%s", "gc_832x624");
    const nubus_card_desc_t *gc = nubus_card_lookup("824gc");
    EXPECT_NE(nubus_monitor_row(gc, &r), nullptr);
    r.substitute = 1;
    EXPECT_EQ(nubus_monitor_row(gc, &r), nullptr) << "the substitute table lacks that row";
}

// The record is taken by value, so whatever the call changes in it stays out of the caller's.
std::string check(nubus_slot_t r, int final = 0)
{
    char message[512] = "";
    if (nubus_configure_slots(test_slots, "nubustest", &r, final, message, sizeof message))
        return "";
    return message;
}

// Fields not set here stay zero; tests set empty or substitute afterwards. An empty card name
// leaves the slot's default, and $C, which has none, is reported as '(none)'.
nubus_slot_t record(int slot, const char *card, const char *custom = "")
{
    nubus_slot_t r = {};
    r.slot = slot;
    std::snprintf(r.card, sizeof r.card, "%s", card);
    std::snprintf(r.custom_mode, sizeof r.custom_mode, "%s", custom);
    return r;
}

TEST(NubusSlotSettings, RefusalsOfSlotsSubstitutesAndGeometries)
{
    nubus_slot_t emptied = record(0xE, "");
    emptied.empty = 1;
    EXPECT_EQ(check(emptied),
              "NuBus slot $E on model 'nubustest' is built in and cannot be emptied");
    nubus_slot_t macii = record(9, "mac_ii_video_card");
    macii.substitute = 1;
    EXPECT_EQ(check(macii), "slot $9's card 'mac_ii_video_card' has no substitute ROM");
    nubus_slot_t none = record(0xC, "");
    none.substitute = 1;
    EXPECT_EQ(check(none), "slot $C's card '(none)' has no substitute ROM");
    EXPECT_EQ(check(record(0xB, "mdc_8_24")), "NuBus slot $B on model 'nubustest' takes no card");
    // mdcs_8_24 has a letter too many and gets no suggestion; mdc824 below is mdc_8_24 without its
    // underscores and earns one.
    EXPECT_EQ(check(record(9, "mdcs_8_24")),
              "unknown card id 'mdcs_8_24' (see catalog.nubus_cards)");
    EXPECT_EQ(check(record(9, "mdc824")),
              "unknown card id 'mdc824' — did you mean 'mdc_8_24'? (see catalog.nubus_cards)");
    EXPECT_EQ(check(record(9, "mdc_8_24", "800x600")),
              "custom_mode '800x600' invalid: expected WxHxD (e.g. 800x600x8)");
    EXPECT_EQ(check(record(9, "display_card_24ac", "800x600x8")),
              "slot $9's card 'display_card_24ac' takes no custom geometry");
    // 800x600x16 is well formed, so the refusal comes from the card, which has no direct modes;
    // the same size at depth 8 passes below.
    EXPECT_EQ(check(record(9, "mdc_8_24", "800x600x16")),
              "custom_mode '800x600x16' on slot $9's card 'mdc_8_24': this card has no direct "
              "modes; use depth 1/2/4/8");
    EXPECT_EQ(check(record(9, "mdc_8_24", "800x600x8")), "");
    EXPECT_EQ(check(record(0xC, "", "640x480x8")),
              "slot $C's card '(none)' takes no custom geometry");
    EXPECT_EQ(check(record(9, "mdc_8_24")), "");
}

}  // namespace
