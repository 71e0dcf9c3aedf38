// The 68K predecoded handler ids: their names, the family layout and the
// attribute bytes that drive flag elision.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/cpu/predecode_ids.h"

namespace {

// Linear search by exact name. It returns nullptr when no family matches, so a caller has to test
// the result.
const m68k_handler_family_t *family(const char *name)
{
    for (const m68k_handler_family_t &f : m68k_handler_families)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

// The variant counts from the family's first id: MOVE_B_D starts at 327, so variant 1 reads the
// attribute byte of id 328.
uint8_t attr(const char *name, int variant)
{
    const m68k_handler_family_t *f = family(name);
    EXPECT_NE(f, nullptr) << name;
    // A variant past the end would land in the next family, whose attribute might match by chance,
    // so the range is checked as well as the value.
    EXPECT_LE(f->first + variant, f->last) << name;
    return m68k_handler_attrs[f->first + variant];
}

TEST(PredecodeIds, Names)
{
    // Ids 0 to 2 are special, 3 to 15 have no name, 16 to 326 are generic handlers and 327 upwards
    // belong to the families. A family id is named by its distance from the first one: 340 - 327
    // gives "+13". 1675 is the first id past the table.
    const struct {
        uint32_t id;
        const char *name;
    } cases[] = {
        {0, "undecoded"},
        {1, "cross"},
        {2, "generic"},
        {3, "?"},
        {5, "?"},
        {15, "?"},
        {16, "ABCD_AY_AX"},
        {323, "UNDEFINED"},
        {326, "UNPK_DY_DX"},
        {327, "MOVE_B_D+0"},
        {328, "MOVE_B_D+1 (nf)"},
        {329, "MOVE_B_D+2"},
        {340, "MOVE_B_D+13 (nf)"},
        {341, "MOVE_B_IND+0"},
        {1570, "BCC_B_IN+0"},
        {1674, "TRAP+0"},
        {1675, "?"},
        {0xFFFF, "?"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(m68k_handler_name(c.id), c.name) << c.id;
}

TEST(PredecodeIds, GenericNamesAreInAsciiOrderAndEveryIdHasOneName)
{
    std::string previous;
    for (uint32_t id = M68K_HANDLER_GENERIC_FIRST; id <= M68K_HANDLER_GENERIC_LAST; id++) {
        const std::string name = m68k_handler_name(id);
        EXPECT_LT(previous, name) << id;  // strictly ascending, so also unique
        previous = name;
    }
    std::set<std::string> names;
    for (uint32_t id = 0; id < M68K_HANDLER_COUNT; id++) {
        // Ids 3 to 15 all answer "?", which would fail the name check and then the duplicate
        // check.
        if (id >= 3 && id < M68K_HANDLER_GENERIC_FIRST)
            continue;
        const std::string name = m68k_handler_name(id);
        EXPECT_NE(name, "?") << id;
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        // Only no-flags twins carry the suffix.
        const bool nf = name.size() > 5 && name.compare(name.size() - 5, 5, " (nf)") == 0;
        // The length test above keeps size() - 5 from wrapping round on a short name, for which
        // compare would throw. The equality works both ways: a twin without the suffix fails just
        // like a suffix without a twin.
        EXPECT_EQ(nf, (m68k_handler_attrs[id] & M68K_ATTR_TWIN) != 0) << name;
    }
}

TEST(PredecodeIds, FamiliesAreDense)
{
    // Holds the id at which the coming family must begin, so a gap and an overlap both fail.
    // MOVE_B_D ends at 340, which leaves 341, the first id of MOVE_B_IND.
    uint32_t next = M68K_HANDLER_FAMILY_FIRST;
    std::set<std::string> names;
    for (const m68k_handler_family_t &f : m68k_handler_families) {
        EXPECT_EQ(f.first, next) << f.name;
        EXPECT_GE(f.last, f.first) << f.name;
        EXPECT_TRUE(names.insert(f.name).second) << "duplicate " << f.name;
        next = f.last + 1u;
    }
    EXPECT_EQ(next, M68K_HANDLER_COUNT);

    // MOVE_B_D spans 14 ids, seven forms with a twin each, while MOVEA_W spans seven because its
    // forms have no twins.
    const struct {
        const char *name;
        uint16_t first, last;
    } telling[] = {{"MOVE_B_D", 327, 340},
                   {"MOVE_B_IND", 341, 354},
                   {"MOVEA_W", 579, 585},
                   {"BCC_B_IN", 1570, 1585},
                   {"TRAP", 1674, 1674}};
    for (const auto &t : telling) {
        const m68k_handler_family_t *f = family(t.name);
        ASSERT_NE(f, nullptr) << t.name;
        EXPECT_EQ(f->first, t.first) << t.name;
        EXPECT_EQ(f->last, t.last) << t.name;
    }
}

TEST(PredecodeIds, AttributesFollowTheFamilyRules)
{
    // In a family with twins, variant / 2 is the form and an odd variant is the twin: MOVE_B_D
    // variant 11 is the twin of form 5, hence 0x1B. Without twins the variant is the form itself:
    // MOVEA_W variant 1 reads memory, hence 0x02. A twin has bit 0x08 where the handler before it
    // has 0x04.
    const struct {
        const char *family;
        int variant;
        uint8_t value;
    } cases[] = {
        // Register-destination MOVE: forms 1-5 read memory.
        {"MOVE_B_D", 0, 0x05},
        {"MOVE_B_D", 1, 0x09},
        {"MOVE_B_D", 2, 0x17},
        {"MOVE_B_D", 4, 0x17},
        {"MOVE_B_D", 11, 0x1B},
        {"MOVE_B_D", 12, 0x05},
        {"MOVE_L_D", 13, 0x09},
        // Memory-destination MOVE: every pair is a memory form.
        {"MOVE_W_IND", 0, 0x17},
        {"MOVE_W_IND", 1, 0x1B},
        {"MOVE_L_ABS", 12, 0x17},
        {"MOVE_B_D16", 13, 0x1B},
        // Address-register destinations set no flags.
        {"MOVEA_W", 0, 0x00},
        {"MOVEA_W", 1, 0x02},
        {"MOVEA_L", 5, 0x02},
        {"MOVEA_L", 6, 0x00},
        {"ADDA_W", 3, 0x02},
        {"SUBA_L", 0, 0x00},
        {"DIVU_W", 0, 0x02},
        {"DIVS_W", 6, 0x02},
        {"ADD_B_EA_DN", 0, 0x05},
        {"CMP_L_EA_DN", 3, 0x1B},
        {"EOR_W_DN_EA", 2, 0x17},
        {"ADDI_B", 0, 0x05},
        {"CMPI_L", 11, 0x1B},
        {"CLR_W", 10, 0x17},
        {"TST_B", 12, 0x05},
        {"TST_B", 13, 0x09},
        {"CMPA_L", 6, 0x17},
        {"MULS_W", 1, 0x09},
        {"ADDQ_L", 2, 0x17},
        {"CMPM_B", 0, 0x17},
        {"CMPM_L", 1, 0x1B},
        {"BTST_I_D", 0, 0x04},
        {"BSET_D_D", 1, 0x08},
        {"NEG_B_D", 0, 0x05},
        {"SWAP", 1, 0x09},
        {"MOVEQ", 0, 0x05},
        {"ROR_L_R", 1, 0x09},
        {"ADDQ_AN", 0, 0x00},
        {"SUBQ_AN", 0, 0x00},
        {"EXG_DA", 0, 0x00},
        {"ABCD_DD", 0, 0x00},
        {"SCC_D", 0, 0x00},
        {"JMP_IND", 0, 0x00},
        {"LEA_ABS", 0, 0x00},
        {"NOP", 0, 0x00},
        {"DBCC_OUT", 0, 0x00},
        {"RTS", 0, 0x02},
        {"BSR_W_OUT", 0, 0x02},
        {"JSR_D16", 0, 0x02},
        {"LINK_L", 0, 0x02},
        {"MOVEM_L_R_DEC", 0, 0x02},
        {"PEA_ABS", 0, 0x02},
        {"ATRAP", 0, 0x02},
        {"TRAP", 0, 0x02},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attr(c.family, c.variant), c.value) << c.family << "+" << c.variant;

    for (const char *name : {"BCC_B_IN", "BCC_B_OUT", "BCC_W_IN", "BCC_W_OUT"}) {
        const m68k_handler_family_t *f = family(name);
        for (int id = f->first; id <= f->last; id++)
            EXPECT_EQ(m68k_handler_attrs[id], 0) << name;
    }
    // Starts at 0, so the special ids and the unnamed ones from 3 to 15 must carry the same single
    // value as the generic handlers.
    for (int id = 0; id <= M68K_HANDLER_GENERIC_LAST; id++)
        EXPECT_EQ(m68k_handler_attrs[id], M68K_ATTR_FLAGS_LIVE) << id;
}

// A twin always follows the handler that names it, and only the values of
// the attribute classes occur.
TEST(PredecodeIds, TwinsPairUp)
{
    const std::set<int> values = {0x00, 0x02, 0x04, 0x08, 0x05, 0x09, 0x17, 0x1B};
    for (int id = 0; id < M68K_HANDLER_COUNT; id++) {
        const uint8_t a = m68k_handler_attrs[id];
        EXPECT_TRUE(values.count(a)) << id;
        if (a & M68K_ATTR_TWIN) {
            // The id > 0 test comes first so that id - 1 stays inside the table.
            EXPECT_TRUE(id > 0 && (m68k_handler_attrs[id - 1] & M68K_ATTR_HAS_TWIN)) << id;
        }
        // The opposite direction: a handler that promises a twin must have one right behind it,
        // and the last id of the table cannot promise one.
        if (a & M68K_ATTR_HAS_TWIN) {
            EXPECT_TRUE(id + 1 < M68K_HANDLER_COUNT &&
                        (m68k_handler_attrs[id + 1] & M68K_ATTR_TWIN))
                << id;
        }
    }
}

TEST(PredecodeIds, InitialisingTwiceLeavesTheTableUnchanged)
{
    // Assigning a std::array copies its bytes, so this snapshot does not change with the table.
    const std::array<uint8_t, M68K_HANDLER_COUNT> before = m68k_handler_attrs;
    m68k_handler_attrs_init();
    m68k_handler_attrs_init();
    EXPECT_EQ(before, m68k_handler_attrs);
}

}  // namespace
