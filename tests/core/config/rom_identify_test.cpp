/*
 * Checks the known-ROM table and the identification code against each other and against synthetic
 * images. The first group treats the table as data and compares it with the machine models in both
 * directions. The second builds intact images with romimg, damages chosen bytes and looks at the
 * kind, identity, intact flag and reason that come back. rom_identify judges an image with an
 * optional table row, while rom_lookup_known finds the row itself and reports the verdict under
 * that row's checksum rules; several tests set the two side by side.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "rom_images.h"

namespace {

using romimg::image_t;

// With known left null the image is judged by the general rules; passing a row brings in its
// checksum_span.
rom_info_t identify(const image_t &m, const rom_known_t *known = nullptr)
{
    rom_info_t info;
    rom_identify(m.data(), m.size(), known, &info);
    return info;
}

// Searches the table directly, which gives the tests a reference that does not depend on
// rom_lookup_known. Size and id must both match.
const rom_known_t *known_row(const char *id, uint64_t size)
{
    for (size_t i = 0; i < rom_known_count(); i++) {
        const rom_known_t *row = rom_known_at(i);
        if (row->size == size && std::strcmp(row->id, id) == 0)
            return row;
    }
    return nullptr;
}

// ---- The known-ROM table as data ----

TEST(RomKnownTable, RowsAreUniqueAndBootRealModels)
{
    // Index 135 is one past the last row and must give null. Adding a row means updating this
    // count and, depending on the row, the totals at the end of the test.
    ASSERT_EQ(rom_known_count(), 135u);
    EXPECT_EQ(rom_known_at(135), nullptr);
    std::set<std::string> ids;
    int supported = 0, flagged = 0, spans = 0, new_world = 0;
    for (size_t i = 0; i < rom_known_count(); i++) {
        const rom_known_t *row = rom_known_at(i);
        SCOPED_TRACE(row->name);
        EXPECT_TRUE(ids.insert(row->id).second) << "duplicate id " << row->id;
        // The identity's form follows the image kind its size gives.
        size_t len = std::strlen(row->id);
        // A 16 KB row holds one 16-bit word, 4 hex digits. A 4 MB row holds a 32-bit word, a dash
        // and a 64-bit sum: 8 + 1 + 16 = 25. Other rows hold one 32-bit word, 8 digits.
        if (row->size == 16384)
            EXPECT_EQ(len, 4u);
        else if (row->size == 4 * 1024 * 1024)
            EXPECT_EQ(len, 25u);
        else
            EXPECT_EQ(len, 8u);
        // strspn stops at the first character outside the set, so an upper-case digit would fail.
        // Identities are compared as text, which makes case matter.
        EXPECT_EQ(std::strspn(row->id, "0123456789abcdef-"), len);
        // models is either null or a list ended by a null pointer, hence the two conditions.
        for (const char *const *m = row->models; m && *m; m++) {
            const machine_model_t *model = machine_model_find(*m);
            ASSERT_NE(model, nullptr) << *m;
            EXPECT_EQ(model->rom_size, row->size) << *m;
        }
        EXPECT_EQ(rom_known_has_models(row), row->models != nullptr);
        supported += rom_known_has_models(row);
        // This is an exact comparison, so a row with a further flag set would not be counted.
        flagged += row->flags == ROM_FLAG_PPC_UNCHECKED;
        spans += row->checksum_span != 0;
        new_world += std::strcmp(row->name, "Mac OS ROM file (New World System Folder image)") == 0;
    }
    EXPECT_EQ(flagged, 4);
    EXPECT_EQ(spans, 1);
    EXPECT_EQ(new_world, 55);
    EXPECT_EQ(supported, 44);
    EXPECT_FALSE(rom_known_has_models(nullptr));
}

TEST(RomKnownTable, EveryModelHasARom)
{
    // The test above goes from rows to models; this one goes from models to rows. A new machine
    // model fails here until some row lists it.
    for (size_t i = 0; i < machine_model_count(); i++) {
        const machine_model_t *model = machine_model_at(i);
        bool found = false;
        for (size_t r = 0; r < rom_known_count() && !found; r++)
            for (const char *const *m = rom_known_at(r)->models; m && *m && !found; m++)
                found = std::strcmp(*m, model->id) == 0;
        EXPECT_TRUE(found) << model->id;
    }
}

TEST(RomKnownTable, SampleRows)
{
    const rom_known_t *plus = known_row("4d1eeae1", 128 * 1024);
    ASSERT_NE(plus, nullptr);
    EXPECT_STREQ(plus->name, "Macintosh Plus (Rev 2, Lonely Heifers)");
    EXPECT_STREQ(plus->variant, "Rev 2");
    EXPECT_STREQ(plus->models[0], "plus");
    EXPECT_STREQ(plus->models[1], "mac512ke");
    EXPECT_EQ(plus->models[2], nullptr);
    const rom_known_t *xl = known_row("d905", 16384);
    ASSERT_NE(xl, nullptr);
    EXPECT_STREQ(xl->name, "Macintosh XL Boot ROM (\"3A\")");
    const rom_known_t *classic = known_row("a49f9914", 512 * 1024);
    ASSERT_NE(classic, nullptr);
    EXPECT_EQ(classic->checksum_span, 256u * 1024);
    const rom_known_t *pm = known_row("9630c68b-4db4a42fea3b53b3", 4 * 1024 * 1024);
    ASSERT_NE(pm, nullptr);
    EXPECT_STREQ(pm->variant, "v2");
    EXPECT_STREQ(pm->models[4], "pm7200");
    // The id exists, but at 128 KB: identity alone does not select a row.
    EXPECT_EQ(known_row("4d1eeae1", 64 * 1024), nullptr);
}

// ---- Classification ----

TEST(RomIdentify, TooSmallOrOddImagesAreNotRoms)
{
    // Seven is odd and too short, nine is long enough but odd, four is even but too short.
    // Mac68kChecksum accepts 8 bytes, so an image needs an even size of at least 8.
    image_t seven(7), nine(9), four(4);
    for (const image_t *m : {&seven, &nine, &four}) {
        rom_info_t info = identify(*m);
        EXPECT_EQ(info.kind, ROM_KIND_NONE);
        EXPECT_STREQ(info.id, "");
        EXPECT_EQ(info.intact, 0);
        EXPECT_STREQ(info.reason, "not a ROM image");
    }
    rom_info_t info;
    rom_identify(nullptr, 1024, nullptr, &info);
    EXPECT_STREQ(info.reason, "not a ROM image");
    EXPECT_EQ(rom_lookup_known(nullptr, 1024, nullptr), nullptr);
}

TEST(RomIdentify, Mac68kChecksum)
{
    image_t m = romimg::mac68k(128 * 1024, 0x4d1eeae1);
    rom_info_t info = identify(m);
    EXPECT_EQ(info.kind, ROM_KIND_MAC68K);
    EXPECT_STREQ(info.id, "4d1eeae1");
    EXPECT_EQ(info.intact, 1);
    EXPECT_STREQ(info.reason, "");
    EXPECT_EQ(rom_lookup_known(m.data(), m.size(), &info), known_row("4d1eeae1", 128 * 1024));

    // The words that carry the sum end at 0x9A44 and zeros follow, so this bit turns the word at
    // 0x10000 into 0x4000 and the sum into 0x4d1f2ae1.
    m[0x10000] ^= 0x40;
    info = identify(m);
    EXPECT_EQ(info.intact, 0);
    EXPECT_STREQ(info.reason, "checksum does not verify");
    EXPECT_STREQ(info.id, "4d1eeae1") << "the identity does not depend on the checksum";

    // The smallest image with a checksum: 8 bytes, words at 4 and 6.
    image_t tiny = {0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02};
    // 1 + 2 = 3 matches the first long word, which serves as both identity and expected sum.
    EXPECT_EQ(identify(tiny).intact, 1);
}

TEST(RomIdentify, Mac68kSpanComesFromTheKnownRow)
{
    image_t m = romimg::mac68k(512 * 1024, 0xa49f9914, 256 * 1024);
    // Without a row the sum runs over the full 512 KB and takes in the random filler behind the
    // first 256 KB, so it does not match.
    rom_info_t alone = identify(m);
    EXPECT_EQ(alone.intact, 0);
    EXPECT_STREQ(alone.reason, "checksum does not verify");

    rom_info_t info;
    const rom_known_t *row = rom_lookup_known(m.data(), m.size(), &info);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "Macintosh Classic ROM");
    EXPECT_EQ(info.intact, 1);
    EXPECT_STREQ(info.reason, "");
    EXPECT_EQ(rom_lookup_known(m.data(), m.size(), nullptr), row);

    // A span that is not below the size covers everything; one below 6 sums nothing.
    rom_known_t whole = *row;
    whole.checksum_span = m.size();
    EXPECT_EQ(identify(m, &whole).intact, 0);
    // With id 0 and 0xA5 bytes from offset 4 on, the image passes if nothing is summed. The first
    // word spans offsets 4 and 5 and needs a span of 6, so a span of 5 leaves the sum at 0, equal
    // to the id.
    image_t zero_sum = romimg::mac68k(1024, 0);
    for (size_t i = 4; i < zero_sum.size(); i++)
        zero_sum[i] = 0xA5;
    rom_known_t short_span = whole;
    short_span.checksum_span = 5;
    EXPECT_EQ(identify(zero_sum, &short_span).intact, 1);
}

TEST(RomIdentify, LisaChecksum)
{
    image_t m = romimg::lisa(0x3f7b);
    rom_info_t info = identify(m);
    EXPECT_EQ(info.kind, ROM_KIND_LISA);
    EXPECT_STREQ(info.id, "3f7b");
    EXPECT_EQ(info.intact, 1);
    const rom_known_t *row = rom_lookup_known(m.data(), m.size(), nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->models[0], "lisa");

    // Any single changed word breaks it, at the start, middle or end.
    for (size_t off : {size_t(4), size_t(0x2000), size_t(0x3FFC)}) {
        // 0x3FFC is the last summed word; the identity follows at 0x3FFE. In romimg's sum each
        // step adds a word and rotates, and both can be reversed, so later unchanged words cannot
        // cancel one changed word.
        image_t bad = m;
        bad[off + 1] ^= 0x01;
        info = identify(bad);
        EXPECT_EQ(info.intact, 0) << off;
        EXPECT_STREQ(info.reason, "checksum does not verify (check the chip pair)");
    }

    // Without the signature a 16 KB image is a 68K image.
    image_t other = m;
    // Byte 3 goes from 0x80 to 0x81. The identity is then the first long word, 8 digits, instead
    // of the last 16-bit word.
    other[3] = 0x81;
    info = identify(other);
    EXPECT_EQ(info.kind, ROM_KIND_MAC68K);
    EXPECT_EQ(std::strlen(info.id), 8u);
}

TEST(RomIdentify, PowerPcChecksumsAndReasons)
{
    const uint64_t sum = 0x7b8375af2e19914dull;
    const image_t good = romimg::ppc(0x78f57389, sum);
    rom_info_t info = identify(good);
    EXPECT_EQ(info.kind, ROM_KIND_PPC);
    EXPECT_STREQ(info.id, "78f57389-7b8375af2e19914d");
    EXPECT_EQ(info.intact, 1);
    EXPECT_STREQ(info.reason, "");
    const rom_known_t *row = rom_lookup_known(good.data(), good.size(), &info);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->variant, "Rev C");

    // Each row damages a copy of the intact image. The "checksum alone" row flips the last byte of
    // the stored 64-bit sum, so the id ends in 4c instead of 4d. ConfigInfo is left out of the
    // lane sums, so those still match and the reason names no lane.
    struct Case {
        const char *what;
        void (*damage)(image_t &);
        const char *reason;
        const char *id;  // nullptr: unchanged
    } cases[] = {
        {"one lane", [](image_t &m) { m[0x3FFFFB] ^= 0x10; },
         "PowerPC section does not verify (byte lanes 3)", nullptr},
        {"two lanes",
         [](image_t &m) {
             // The lane is the offset modulo 8: 0x300100 gives 0 and 0x3FFFFD gives 5. In the row
             // above, 0x3FFFFB gives 3.
             m[0x300100] ^= 1;
             m[0x3FFFFD] ^= 1;
         },
         "PowerPC section does not verify (byte lanes 0, 5)", nullptr},
        {"every lane",
         [](image_t &m) {
             for (int k = 0; k < 8; k++)
                 m[0x380000 + k] ^= 1;
         },
         "PowerPC section does not verify (byte lanes 0, 1, 2, 3, 4, 5, 6, 7)", nullptr},
        {"checksum alone", [](image_t &m) { m[romimg::PPC_CONFIG + 39] ^= 1; },
         "PowerPC section does not verify", "78f57389-7b8375af2e19914c"},
        {"68K section",
         [](image_t &m) {
             // Both sections are damaged here, 0x1001 lying below the PowerPC section at 0x300000.
             // The 68K failure is the one reported, so it takes precedence.
             m[0x1001] ^= 1;
             m[0x3FFFFB] ^= 1;
         },
         "68k section does not verify", nullptr},
        {"ConfigInfo offset not a multiple of 8", [](image_t &m) { romimg::put32(m, 0x300080, 4); },
         "no ConfigInfo", "78f57389"},
        {"ConfigInfo past the end", [](image_t &m) { romimg::put32(m, 0x300080, 0xFFFE0); },
         "no ConfigInfo", "78f57389"},
    };
    for (const Case &c : cases) {
        image_t m = good;
        c.damage(m);
        info = identify(m);
        EXPECT_EQ(info.kind, ROM_KIND_PPC) << c.what;
        EXPECT_EQ(info.intact, 0) << c.what;
        EXPECT_STREQ(info.reason, c.reason) << c.what;
        EXPECT_STREQ(info.id, c.id ? c.id : "78f57389-7b8375af2e19914d") << c.what;
    }
}

TEST(RomIdentify, PowerPcConfigInfoAtTheLastPlace)
{
    image_t m = romimg::ppc(0x12345678, 0);
    // Move ConfigInfo to the highest offset that still fits.
    const size_t config = 0x300000 + 0xFFFD8;
    // ConfigInfo takes 40 bytes, and 0xFFFD8 + 0x28 = 0x100000, the end of the 1 MB section;
    // 0xFFFE0 in the test above would end at 0x100008. The offset word is itself summed, so it
    // must be written before ppc_sum runs.
    romimg::put32(m, 0x300080, 0xFFFD8);
    for (size_t i = 0; i < 40; i++)
        m[config + i] = 0;
    uint64_t sum = romimg::ppc_sum(m, config);
    romimg::put64(m, config + 32, sum);
    romimg::store_lanes(m, config);
    rom_info_t info = identify(m);
    EXPECT_EQ(info.intact, 1) << info.reason;
    char id[32];
    // The 016 width keeps leading zeros, so the id has the fixed 25 characters of a PowerPC
    // identity.
    std::snprintf(id, sizeof id, "12345678-%016llx", (unsigned long long)sum);
    EXPECT_STREQ(info.id, id);
}

TEST(RomIdentify, UncheckedPowerPcSectionOfKnownRows)
{
    image_t m = romimg::ppc(0x2bef21b7, 0x0bf68e274dc0720dull);
    m[0x3FFFF9] ^= 0xFF;  // the PowerPC section no longer sums
    rom_info_t info = identify(m);
    EXPECT_EQ(info.intact, 0);
    EXPECT_STREQ(info.reason, "PowerPC section does not verify (byte lanes 1)");

    // The first word and the stored sum are untouched, so the row is still found. The same bytes
    // then go from not intact to intact, because this row waives the PowerPC check.
    const rom_known_t *row = rom_lookup_known(m.data(), m.size(), &info);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "Bandai Pippin (Kinka 1.0) ROM");
    EXPECT_EQ(info.intact, 1);
    EXPECT_STREQ(info.reason, "");

    m[0x2000] ^= 1;  // but its 68K section still counts
    row = rom_lookup_known(m.data(), m.size(), &info);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(info.intact, 0);
    EXPECT_STREQ(info.reason, "68k section does not verify");
}

TEST(RomIdentify, OtherSizeOfAKnownIdentity)
{
    // The size asked for need not belong to a row; it has to differ from the row's own. At 128 KB
    // the same id gives null, since that is the exact match and not another size.
    const rom_known_t *plus = rom_known_other_size("4d1eeae1", 100 * 1024);
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->size, 128u * 1024);
    EXPECT_EQ(rom_known_other_size("4d1eeae1", 128 * 1024), nullptr);
    EXPECT_EQ(rom_known_other_size("", 100), nullptr);
    EXPECT_EQ(rom_known_other_size(nullptr, 100), nullptr);
}

}  // namespace
