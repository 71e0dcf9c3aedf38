/*
 * Checks the resource-fork parser and its text helpers against forks assembled in memory. A
 * well-formed fork goes through rsrc_parse, and lookups by type and id then read from the
 * resulting map until rsrc_map_free. A table of damaged copies pins down which message a bad
 * offset, count or length gives. The other tests cover a compressed resource that can't be
 * expanded, conversions between codes or ids and text, and the JSON listing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/storage/rsrc.h"
#include "core/storage/rsrc_fixture.h"
#include "core/storage/storage_test_util.h"

namespace {

using storagetest::build_fork;
using storagetest::fork_layout_t;
using storagetest::put16;
using storagetest::put32;

constexpr uint32_t kStr = 0x53545220;   // 'STR '
constexpr uint32_t kIcon = 0x49434E23;  // 'ICN#'
constexpr uint32_t kSnd = 0x736E6420;   // 'snd '

std::vector<uint8_t> bytes(const char *text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

TEST(ResourceFork, ParsesTypesIdsNamesAndData)
{
    std::vector<uint8_t> icon = storagetest::pattern(256, 7);
    std::vector<uint8_t> fork = build_fork({
        {kStr, 128, RSRC_ATTR_PURGEABLE, bytes("hello"), "Caf\x8E/1"},
        {kStr, -4064, 0, bytes(""), ""},
        {kIcon, 0, RSRC_ATTR_SYSHEAP | RSRC_ATTR_LOCKED, icon, ""},
    });
    // Starts non-null, so that the check below proves a successful parse resets the message to
    // null.
    const char *message = "unset";
    rsrc_map_t *map = rsrc_parse(fork.data(), fork.size(), &message);
    ASSERT_NE(map, nullptr) << message;
    EXPECT_EQ(message, nullptr);
    ASSERT_EQ(rsrc_type_count(map), 2u);
    EXPECT_EQ(rsrc_type_at(map, 0)->code, kStr);
    EXPECT_EQ(rsrc_type_at(map, 1)->code, kIcon);
    EXPECT_EQ(rsrc_type_at(map, 2), nullptr);
    EXPECT_EQ(rsrc_count_of_type(map, kStr), 2u);
    EXPECT_EQ(rsrc_count_of_type(map, kSnd), 0u);
    EXPECT_EQ(rsrc_id_at(map, kStr, 1), -4064);
    // An index past the end gives 0, which is also a valid id (the 'ICN#' resource here has it),
    // so a caller has to compare the index with rsrc_count_of_type.
    EXPECT_EQ(rsrc_id_at(map, kStr, 2), 0);

    const uint8_t *data = nullptr;
    size_t length = 0;
    const char *name = nullptr;
    uint8_t attrs = 0;
    ASSERT_EQ(rsrc_load(map, kStr, 128, &data, &length, &name, &attrs), 0);
    EXPECT_EQ(std::string((const char *)data, length), "hello");
    EXPECT_STREQ(name, "Caf\xC3\xA9/1");  // names convert; "/" stays inside a name
    EXPECT_EQ(attrs, RSRC_ATTR_PURGEABLE);
    ASSERT_EQ(rsrc_load(map, kStr, -4064, &data, &length, &name, nullptr), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(rsrc_load(map, kIcon, 0, &data, &length, nullptr, &attrs), 0);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), icon);
    EXPECT_EQ(attrs, RSRC_ATTR_SYSHEAP | RSRC_ATTR_LOCKED);
    // A missing id in a known type and a type the map lacks both give -2, so the result doesn't
    // tell them apart.
    EXPECT_EQ(rsrc_load(map, kIcon, 1, &data, &length, nullptr, nullptr), -2);
    EXPECT_EQ(rsrc_load(map, kSnd, 0, &data, &length, nullptr, nullptr), -2);
    rsrc_map_free(map);

    // The smallest fork: a header, no data and a map without types.
    std::vector<uint8_t> empty(16 + 30, 0);
    // Data and map both start at 16, since the data length stays 0. The map takes 30 bytes: 28 up
    // to the type list and 2 for its count, with the name list starting right at the end. The
    // count is stored less one, so 0xFFFF means zero types.
    put32(empty, 0, 16);
    put32(empty, 4, 16);
    put32(empty, 12, 30);
    put16(empty, 16 + 24, 28);
    put16(empty, 16 + 26, 30);
    put16(empty, 16 + 28, 0xFFFF);
    map = rsrc_parse(empty.data(), empty.size(), &message);
    ASSERT_NE(map, nullptr) << message;
    EXPECT_EQ(rsrc_type_count(map), 0u);
    EXPECT_EQ(rsrc_load(map, kStr, 0, &data, &length, nullptr, nullptr), -2);
    rsrc_map_free(map);
}

TEST(ResourceFork, RefusesMapsThatPointOutside)
{
    fork_layout_t at;
    const std::vector<uint8_t> good = build_fork(
        {
            {kStr, 1, 0, bytes("abcd"), "Name"},
            {kSnd, 2, 0, bytes("xyz"), ""},
        },
        &at);
    // The map is the last piece of the fork. The data area takes 8 + 7 bytes here, so the map
    // starts at 271 of 346 bytes and is 75 long.
    const size_t map_len = good.size() - at.map;
    // Skips the two-byte count and the eight-byte entry of 'STR ' to reach the entry of 'snd '. A
    // reference entry takes 12 bytes.
    const size_t snd_entry = at.types + 2 + 8, str_ref = at.refs, snd_ref = at.refs + 12;
    struct {
        const char *message;
        size_t offset;  // where a 16- or 32-bit value goes
        // Several values lie just past a limit: with a 75-byte map, a length of 76 is refused, and
        // so is a type list at 74, whose two-byte count would end at 76. A map offset of
        // 0xFFFFFFFF plus 75 would wrap to 74 in 32 bits, so that row catches a range check done
        // in 32-bit sums.
        uint32_t value;
        int width;
        size_t cut;  // or the fork cut to this many bytes
    } cases[] = {
        {"fork too small for header", 0, 0, 0, 15},
        {"data area out of range", 8, uint32_t(good.size()), 32, 0},
        {"data area out of range", 0, 0xFFFFFFF0, 32, 0},
        {"map area out of range", 12, uint32_t(map_len + 1), 32, 0},
        {"map area out of range", 4, 0xFFFFFFFF, 32, 0},
        {"map area too small", 12, 29, 32, 0},
        {"type-list offset out of range", at.map + 24, uint32_t(map_len - 1), 16, 0},
        {"name-list offset out of range", at.map + 26, uint32_t(map_len + 1), 16, 0},
        {"type table out of range", at.types, 0x1000, 16, 0},
        {"ref list out of range", snd_entry + 6, 0xFFF0, 16, 0},
        {"ref list out of range", snd_entry + 4, 0x0100, 16, 0},  // a count past the map
        {"resource data offset out of range", snd_ref + 4, 0x00FFFFFF, 32, 0},
        {"resource data length out of range", at.data, 0x7FFFFFFF, 32, 0},
        {"resource data length out of range", at.data, 0xFFFFFFFF, 32, 0},
        {"name list out of range", str_ref + 2, uint32_t(map_len), 16, 0},
        {"name list out of range", at.names, 0xFF000000, 32, 0},  // a name length past the map
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> fork = good;
        if (c.width == 32) {
            put32(fork, c.offset, c.value);
        } else if (c.width == 16) {
            put16(fork, c.offset, c.value);
        }
        if (c.cut)
            fork.resize(c.cut);
        // An exact-size copy, so a read past its end is caught by the sanitizer.
        std::vector<uint8_t> exact(fork.begin(), fork.end());
        const char *message = nullptr;
        rsrc_map_t *map = rsrc_parse(exact.data(), exact.size(), &message);
        EXPECT_EQ(map, nullptr) << c.message;
        EXPECT_STREQ(message, c.message) << c.offset;
        // Runs even after a failed expectation, so a map returned by mistake is freed. In the
        // expected case map is null, which rsrc_map_free has to accept.
        rsrc_map_free(map);
    }
    // The undamaged fork must parse, which shows that the refusals above come from the damage and
    // not from the fixture.
    const char *message = "unset";
    rsrc_map_t *map = rsrc_parse(good.data(), good.size(), &message);
    EXPECT_NE(map, nullptr) << message;
    rsrc_map_free(map);
}

TEST(ResourceFork, ACompressedResourceThatDoesNotExpandServesItsStoredBytes)
{
    // The compressed-resource header followed by nothing any decoder
    // accepts: every load serves the stored bytes, and the first one marks
    // the resource as examined.
    std::vector<uint8_t> stored = {0xA8, 0x9F, 0x65, 0x72, 0x00, 0x12, 0x08, 0x01,
                                   0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    std::vector<uint8_t> fork = build_fork({{kSnd, 1, RSRC_ATTR_COMPRESSED, stored, ""}});
    rsrc_map_t *map = rsrc_parse(fork.data(), fork.size(), nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->types[0].resources[0].examined);
    // The second pass loads a resource already marked as examined, and must serve the same bytes
    // without adding to decoded_total.
    for (int i = 0; i < 2; i++) {
        const uint8_t *data = nullptr;
        size_t length = 0;
        ASSERT_EQ(rsrc_load(map, kSnd, 1, &data, &length, nullptr, nullptr), 0);
        EXPECT_EQ(std::vector<uint8_t>(data, data + length), stored);
        EXPECT_TRUE(map->types[0].resources[0].examined);
        EXPECT_EQ(map->decoded_total, 0u);
    }
    rsrc_map_free(map);
}

TEST(ResourceFork, CodesIdsAndListings)
{
    char text[16];
    rsrc_type_to_utf8(kSnd, text, sizeof(text));
    EXPECT_STREQ(text, "snd ");
    rsrc_type_to_utf8(0x4D8E6E75, text, sizeof(text));  // 'Ménu'
    EXPECT_STREQ(text, "M\xC3\xA9nu");
    uint32_t code = 0;
    EXPECT_EQ(rsrc_type_from_utf8("M\xC3\xA9nu", &code), 0);
    EXPECT_EQ(code, 0x4D8E6E75u);
    EXPECT_EQ(rsrc_type_from_utf8("snd", &code), -22);
    EXPECT_EQ(rsrc_type_from_utf8("snd  ", &code), -22);
    // Four characters, so the count is right, but Mac Roman has no such character.
    EXPECT_EQ(rsrc_type_from_utf8("\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", &code), -22);

    rsrc_format_id(-32768, text, sizeof(text));
    EXPECT_STREQ(text, "-32768");
    text[0] = 'x';
    // A size of zero must leave the buffer untouched, without even a terminator.
    rsrc_format_id(5, text, 0);
    EXPECT_EQ(text[0], 'x');

    struct {
        const char *text;
        int rc;
        int16_t id;
    } ids[] = {
        {"128", 0, 128},       {"-1", 0, -1},     {"32767", 0, 32767},
        {"-32768", 0, -32768}, {"32768", -22, 0}, {"-32769", -22, 0},
        {"12a", -22, 0},       {"", -22, 0},      {"99999999999999999999", -22, 0},
    };
    for (const auto &c : ids) {
        int16_t id = 0;
        EXPECT_EQ(rsrc_parse_id(c.text, &id), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }

    char json[512];
    // A null name is listed as an empty string. The result is the text length, with the newline
    // and without the terminator.
    int n = rsrc_info_json(nullptr, 0x60, 42, json, sizeof(json));
    EXPECT_STREQ(json, "{\"name\":\"\",\"attrs\":[\"sysheap\",\"purgeable\"],\"size\":42}\n");
    EXPECT_EQ(n, int(std::strlen(json)));
    rsrc_info_json("say \"hi\"", 0xFF, 0, json, sizeof(json));
    EXPECT_STREQ(json,
                 "{\"name\":\"say \\\"hi\\\"\",\"attrs\":[\"sysheap\",\"purgeable\",\"locked\","
                 "\"protected\",\"preload\",\"changed\",\"compressed\",\"reserved_0x80\"],"
                 "\"size\":0}\n");
    const char *fits = "{\"name\":\"a\",\"attrs\":[],\"size\":7}\n";
    // The line is 33 characters long, so 34 bytes are enough and 33 are refused, because the
    // terminator needs one too.
    EXPECT_EQ(rsrc_info_json("a", 0, 7, json, std::strlen(fits) + 1), int(std::strlen(fits)));
    EXPECT_EQ(rsrc_info_json("a", 0, 7, json, std::strlen(fits)), -22);
    std::string long_name(200, '"');  // escapes to 400 bytes
    // The whole line would be 432 characters and fit the 512 bytes of json, so this refusal
    // concerns the long name rather than the space in the buffer.
    EXPECT_EQ(rsrc_info_json(long_name.c_str(), 0, 0, json, sizeof(json)), -22);
}

}  // namespace
