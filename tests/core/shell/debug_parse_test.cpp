// Debugger address texts, the address column of disassembly lines with the
// 68K MMU off, translating and refusing, and the space and context arguments.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu/mmu.h"
#include "core/memory/memory_fixture.h"
#include "core/shell/debug_parse.h"

namespace {

TEST(DebugParse, AddressForms)
{
    // The address and physical columns count only in rows with ok set; a refused text is judged by
    // the answer alone. Digits are hex with or without a prefix, so "1000" is $1000. The largest
    // value taken is $FFFFFFFF, and "100000000" is one past it.
    struct {
        const char *text;
        bool ok;
        uint32_t address;
        bool physical;
    } cases[] = {
        {"1000", true, 0x1000, false},
        {"$1000", true, 0x1000, false},
        {"0x1000", true, 0x1000, false},
        {"0X1000", true, 0x1000, false},
        {"L:1000", true, 0x1000, false},
        {"l: \t$ffffffff", true, 0xFFFFFFFF, false},
        {"P:4000", true, 0x4000, true},
        {"p:0x4000", true, 0x4000, true},
        {"$D8", true, 0xD8, false},  // no register has that name
        {"$a7", true, 0xA7, false},  // without a 68K CPU no register name resolves
        {"L:", false, 0, false},
        {"P:  ", false, 0, false},
        {"$", false, 0, false},
        {"", false, 0, false},
        {"12345678 ", false, 0, false},  // trailing blank
        {"100000000", false, 0, false},  // 33 bits
        {"99999999999999999999", false, 0, false},
        {"1000L:", false, 0, false},  // a prefix only counts first
        {" L:1000", false, 0, false},
        {"xyz", false, 0, false},
    };
    for (const auto &c : cases) {
        uint32_t address = 0;
        bool physical = false;
        EXPECT_EQ(debug_parse_address(c.text, &address, &physical), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(physical, c.physical) << c.text;
        }
    }
    uint32_t address;
    bool physical;
    // Both outputs are required: a null pointer for either one refuses even a valid text, as does
    // a null text.
    EXPECT_FALSE(debug_parse_address("1000", nullptr, &physical));
    EXPECT_FALSE(debug_parse_address("1000", &address, nullptr));
    EXPECT_FALSE(debug_parse_address(nullptr, &address, &physical));
    EXPECT_FALSE(debug_reg_value("pc", &address));  // no machine
}

TEST(DebugParse, SpaceAndContextArguments)
{
    static const char *const labels[] = {"logical", "physical"};
    // The argument may be text or an enum whose index selects the label, so index 1 means
    // physical. Text must match exactly, and a plain number is refused even when it equals an
    // index.
    struct {
        value_t arg;
        bool ok;
        bool physical;
    } spaces[] = {
        {val_none(), true, false},
        {val_str("logical"), true, false},
        {val_str("physical"), true, true},
        {val_enum(1, labels, 2), true, true},
        {val_enum(0, labels, 2), true, false},
        {val_str("Physical"), false, false},
        {val_int(1), false, false},
    };
    for (auto &c : spaces) {
        // Starts at the opposite of the expected answer, so a call that accepts the argument
        // without storing a result is caught.
        bool physical = !c.physical;
        EXPECT_EQ(debug_parse_space(1, &c.arg, 0, &physical), c.ok) << value_kind_name(c.arg.kind);
        if (c.ok) {
            EXPECT_EQ(physical, c.physical);
        }
        value_free(&c.arg);
    }
    bool physical = true;
    // With a count of 0 the argument array is not needed. The missing argument means logical,
    // which has to overwrite the true set above.
    EXPECT_TRUE(debug_parse_space(0, nullptr, 0, &physical));  // absent
    EXPECT_FALSE(physical);

    // Without a Lisa MMU a context number is refused; no context is fine.
    struct {
        value_t arg;
        const char *error;
    } contexts[] = {
        {val_none(), nullptr},
        {val_int(1), "context: only the Lisa's segment MMU has contexts"},
        {val_str("1"), "context must be a number, 0-3"},
    };
    for (auto &c : contexts) {
        // Starts at 7 so that the -1 below must have been stored by the call. It is expected for
        // refused arguments as well as for none.
        int saved = 7;
        value_t error = val_none();
        bool ok = debug_parse_context(1, &c.arg, 0, false, &saved, &error);
        EXPECT_EQ(ok, c.error == nullptr);
        EXPECT_EQ(saved, -1);
        if (c.error) {
            // A number and a text fail with different messages: the first is a valid kind on a
            // machine without contexts, the second is the wrong kind.
            EXPECT_STREQ(value_text(&error), c.error);
        }
        value_free(&error);
        value_free(&c.arg);
    }
    EXPECT_EQ(debug_lisa_context_swap(2), -1);
}

class DebugTranslateTest : public memtest::MemoryTest {};

TEST_F(DebugTranslateTest, AddressColumnFollowsTheMmu)
{
    char buf[32];
    debug_format_addr(buf, sizeof buf, 0x1234);
    EXPECT_STREQ(buf, "$00001234");
    // Five bytes leave room for four characters and the terminator, so the text is cut rather than
    // written past the end.
    debug_format_addr(buf, 5, 0x1234);
    EXPECT_STREQ(buf, "$000");

    make(32, 0x10000);
    mmu_t *mmu = mmu_create(memory_buffer_ptr(map, 0), 0x10000, 0x10000, nullptr, 0, 0, 0);
    ASSERT_NE(mmu, nullptr);
    memory_set_mmu(map, mmu);
    debug_format_addr(buf, sizeof buf, 0x1234);
    EXPECT_STREQ(buf, "$00001234");  // present but off

    // On, with an invalid root descriptor: nothing maps.
    mmu->tc = MMU_TC_ENABLE;
    mmu->enabled = 1;
    EXPECT_TRUE(debug_pmmu_enabled());
    // Each flag starts opposite to what is expected, so all three must be written by the call. A
    // failed walk hands back the address unchanged and marks it as identity, and only valid =
    // false tells this apart from a real mapping.
    bool identity = false, transparent = true, valid = true;
    EXPECT_EQ(debug_translate(0x1234, &identity, &transparent, &valid), 0x1234u);
    EXPECT_TRUE(identity);
    EXPECT_FALSE(transparent);
    EXPECT_FALSE(valid);
    debug_format_addr(buf, sizeof buf, 0x1234);
    EXPECT_STREQ(buf, "L:$00001234 P:????????");

    // A transparent window for every address passes it through.
    mmu->tt0 = 0x00FF0000 | MMU_TT_ENABLE | 0x0100 | 0x0007;
    EXPECT_EQ(debug_translate(0x1234, &identity, &transparent, &valid), 0x1234u);
    EXPECT_TRUE(transparent);
    EXPECT_TRUE(valid);
    debug_format_addr(buf, sizeof buf, 0x1234);
    EXPECT_STREQ(buf, "L:$00001234 P:$00001234");
    // Here the three flag pointers may be null, for callers that want only the address.
    EXPECT_EQ(debug_translate(0x40, nullptr, nullptr, nullptr), 0x40u);

    // The map must let go of the MMU before it is freed, since the fixture still owns the map
    // afterwards.
    memory_set_mmu(map, nullptr);
    mmu_free(mmu);
}

}  // namespace
