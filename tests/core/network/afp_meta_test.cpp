/*
 * Checks how file metadata and resource forks are kept in "._" companion files, along with the
 * related path, hidden name and date conversions. To avoid a writer and reader that merely agree
 * with each other, files written by the server are parsed by the AppleDouble struct here, and
 * files made by build are given to the server's reader. Each test that touches the disk works in
 * its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/network/afp_meta.h"
#include "support/test_support.h"

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Does no bounds check: the caller must make sure that at + 4 bytes exist.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// An AppleDouble reader written from the format's published layout (the
// AppleSingle/AppleDouble formats, version 2): magic, version, 16 filler
// bytes, a 16-bit entry count, 12-byte descriptors {id, offset, length}.
struct AppleDouble {
    // Turns true only once the whole file has parsed. When it is false, entries and order may hold
    // part of the file and must not be relied on.
    bool ok = false;
    std::map<uint32_t, std::vector<uint8_t>> entries;
    // The ids in file order, which the map loses; a repeated id appears here twice, while entries
    // keeps its last data.
    std::vector<uint32_t> order;

    explicit AppleDouble(const std::vector<uint8_t> &b)
    {
        // The size test comes first so that the header reads after it stay in range.
        if (b.size() < 26 || be32(b, 0) != 0x00051607 || be32(b, 4) != 0x00020000)
            return;
        for (int i = 8; i < 24; i++)
            if (b[size_t(i)] != 0)
                return;
        size_t n = size_t(b[24]) << 8 | b[25];
        if (b.size() < 26 + 12 * n)
            return;
        for (size_t i = 0; i < n; i++) {
            uint32_t id = be32(b, 26 + 12 * i), off = be32(b, 30 + 12 * i),
                     len = be32(b, 34 + 12 * i);
            // Adds in 64 bits, since a 32-bit sum could wrap: offset 0xFFFFFFFF with length 2
            // would give 1 and pass.
            if (uint64_t(off) + len > b.size())
                return;
            entries[id] = std::vector<uint8_t>(b.begin() + off, b.begin() + off + len);
            order.push_back(id);
        }
        ok = true;
    }
};

// A companion in the published layout from (id, data) pairs.
std::vector<uint8_t> build(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &items,
                           uint16_t count_field, uint32_t magic = 0x00051607)
{
    // The entry count is a separate parameter so that a test can write a header that disagrees
    // with its descriptors.
    std::vector<uint8_t> b(26 + 12 * items.size());
    auto put = [&](size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24);
        b[at + 1] = uint8_t(v >> 16);
        b[at + 2] = uint8_t(v >> 8);
        b[at + 3] = uint8_t(v);
    };
    put(0, magic);
    put(4, 0x00020000);
    b[24] = uint8_t(count_field >> 8);
    b[25] = uint8_t(count_field);
    for (size_t i = 0; i < items.size(); i++) {
        put(26 + 12 * i, items[i].first);
        // The current end of the buffer is where this item's data will go, so the offset must be
        // taken before the insert. With one item that is 26 + 12 = 38.
        put(30 + 12 * i, uint32_t(b.size()));
        put(34 + 12 * i, uint32_t(items[i].second.size()));
        b.insert(b.end(), items[i].second.begin(), items[i].second.end());
    }
    return b;
}

TEST(AfpMeta, ACompanionWrittenHereReadsBackInThePublishedLayout)
{
    tqtest::TempDir dir;
    std::string file = dir.file("Read Me");
    tqtest::write_file(file, {'d'});
    afp_meta_t meta{};
    meta.dates_valid = 1;
    // Dates in memory count seconds from 1904, while the companion stores signed seconds from
    // 2000. This value is therefore stored as 0 and the next as 86400.
    meta.dates[0] = 3029529600u;  // 2000-01-01
    meta.dates[1] = 3029529600u + 86400;
    meta.dates[2] = AFP_DATE_UNKNOWN;
    meta.dates[3] = 100;  // 1904: before what the format can say
    meta.finder_valid = 1;
    std::memcpy(meta.finder_info, "TEXTttxt", 8);
    meta.finder_info[8] = 0x01;
    meta.attrs_valid = 1;
    meta.attrs = 0x0020 | 0x0100 | 0x0008;
    meta.comment_valid = 1;
    meta.comment_len = 5;
    // Copies the terminator as well, but comment_len leaves it out, and so does the five-byte
    // entry in the file.
    std::memcpy(meta.comment, "hello", 6);
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so a shifted or
    // truncated fork would not compare equal.
    std::vector<uint8_t> fork(1000);
    for (size_t i = 0; i < fork.size(); i++)
        fork[i] = uint8_t(i * 7);
    ASSERT_EQ(afp_metadata_write(file.c_str(), &meta, fork.data(), nullptr, fork.size()), 0);
    EXPECT_FALSE(exists(dir.file("._Read Me.tqtmp")));

    AppleDouble ad(tqtest::read_file(dir.file("._Read Me")));
    ASSERT_TRUE(ad.ok);
    // Comment, dates, Finder info and attributes come first, and the resource fork is last.
    EXPECT_EQ(ad.order, (std::vector<uint32_t>{4, 8, 9, 10, 2}));
    EXPECT_EQ(ad.entries[4], (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    const std::vector<uint8_t> &d = ad.entries[8];
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(be32(d, 0), 0u);
    EXPECT_EQ(be32(d, 4), 86400u);
    EXPECT_EQ(be32(d, 8), 0x80000000u);
    // 100 - 3029529600 lies below the signed 32-bit range, so the date is stored as unknown
    // instead of wrapping into a wrong one.
    EXPECT_EQ(be32(d, 12), 0x80000000u);
    ASSERT_EQ(ad.entries[9].size(), 32u);
    EXPECT_EQ(std::string(ad.entries[9].begin(), ad.entries[9].begin() + 8), "TEXTttxt");
    EXPECT_EQ(ad.entries[10], (std::vector<uint8_t>{0x01, 0x28, 0, 2}));
    EXPECT_EQ(ad.entries[2], fork);

    // And this server's own reader agrees.
    afp_meta_t back;
    ASSERT_TRUE(afp_finder_info_read(file.c_str(), &back));
    EXPECT_EQ(back.dates[0], 3029529600u);
    EXPECT_EQ(back.dates[2], AFP_DATE_UNKNOWN);
    EXPECT_EQ(back.attrs, 0x0128);
    EXPECT_STREQ(back.comment, "hello");
    EXPECT_EQ(afp_appledouble_read(file.c_str()), 1000u);

    // New metadata keeps the fork.
    meta.comment_valid = 0;
    // No fork is passed here, so the update has to carry it over from the existing companion; the
    // comment, no longer valid, loses its entry.
    ASSERT_EQ(afp_metadata_update(file.c_str(), &meta), 0);
    AppleDouble updated(tqtest::read_file(dir.file("._Read Me")));
    ASSERT_TRUE(updated.ok);
    EXPECT_EQ(updated.entries.count(4), 0u);
    EXPECT_EQ(updated.entries[2], fork);
}

TEST(AfpMeta, ForeignCompanionsInAnyOrderAndBrokenOnes)
{
    tqtest::TempDir dir;
    std::string file = dir.file("f");
    std::vector<uint8_t> finder(32, 0);
    finder[0] = 'A';
    std::vector<uint8_t> other_finder(32, 'Z');
    std::vector<uint8_t> comment(300, 'c');
    std::vector<uint8_t> dates = {0,    0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF,
                                  0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // AppleSingle magic, the fork first, a duplicate Finder info that must
    // not count, a long comment.
    tqtest::write_file(
        dir.file("._f"),
        build({{2, {1, 2, 3}}, {9, finder}, {4, comment}, {9, other_finder}, {8, dates}}, 5,
              0x00051600));
    afp_meta_t meta;
    ASSERT_TRUE(afp_finder_info_read(file.c_str(), &meta));
    EXPECT_EQ(meta.finder_info[0], 'A');
    // The 300 characters are cut to 199, and the terminator still follows them.
    EXPECT_EQ(meta.comment_len, 199);
    EXPECT_EQ(std::strlen(meta.comment), 199u);
    EXPECT_EQ(meta.dates[0], 3029529600u);
    // 3029529600 + 0x7FFFFFFF exceeds 32 bits, so the result stops at the maximum instead of
    // wrapping to an early date.
    EXPECT_EQ(meta.dates[1], 0xFFFFFFFFu);
    EXPECT_EQ(meta.dates[2], 0x80000000u);
    EXPECT_EQ(meta.dates[3], 3029529599u);  // one second before 2000
    EXPECT_EQ(afp_appledouble_read(file.c_str()), 3u);
    FILE *out = std::tmpfile();
    EXPECT_EQ(afp_appledouble_entry(file.c_str(), out), 3u);
    std::fclose(out);

    for (uint16_t count : {uint16_t(0), uint16_t(33)}) {
        std::vector<uint8_t> b = build({{9, finder}}, count);
        // Makes room for 33 descriptors and the data, so the refusal must come from the count
        // itself and not from a file that is too short.
        b.resize(26 + 12 * 33 + 32);
        tqtest::write_file(dir.file("._f"), b);
        EXPECT_FALSE(afp_finder_info_read(file.c_str(), &meta)) << count;
        // The struct is the one filled by the successful read above, so this also shows that a
        // failed read clears the flag.
        EXPECT_EQ(meta.finder_valid, 0);
        EXPECT_EQ(afp_appledouble_read(file.c_str()), 0u);
    }
}

TEST(AfpMeta, NothingWorthKeepingRemovesTheCompanion)
{
    tqtest::TempDir dir;
    std::string file = dir.file("f");
    afp_meta_t meta{};
    meta.finder_valid = 1;
    meta.finder_info[0] = 1;
    ASSERT_EQ(afp_metadata_write(file.c_str(), &meta, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(exists(dir.file("._f")));
    // The info is still marked valid, but 32 zero bytes count as nothing to keep.
    meta.finder_info[0] = 0;
    meta.attrs_valid = 1;
    meta.attrs = 0x0018;  // only the fork-open bits: never stored
    ASSERT_EQ(afp_metadata_write(file.c_str(), &meta, nullptr, nullptr, 0), 0);
    EXPECT_FALSE(exists(dir.file("._f")));
    // A path ending in a slash names no file to build a companion name from, so the write is
    // refused.
    EXPECT_EQ(afp_metadata_write((dir.path() + "/").c_str(), &meta, nullptr, nullptr, 0), -22);
}

TEST(AfpMeta, PathsHiddenNamesAndDates)
{
    char buf[64];
    ASSERT_TRUE(afp_appledouble_path("d/f", buf, sizeof buf));
    EXPECT_STREQ(buf, "d/._f");
    ASSERT_TRUE(afp_appledouble_path("f", buf, sizeof buf));
    EXPECT_STREQ(buf, "._f");
    EXPECT_FALSE(afp_appledouble_path("d/", buf, sizeof buf));
    // "d/._f" needs six bytes with its terminator, so a buffer of five is refused rather than
    // given a cut name.
    EXPECT_FALSE(afp_appledouble_path("d/f", buf, 5));

    // The prefix "._" and the suffix ".rsrc" hide a name even when they are all of it, while
    // ".tq-afp" must match in full.
    for (const char *name : {"._", "._x", "x.rsrc", ".rsrc", ".tq-afp"})
        EXPECT_TRUE(afp_hidden_name(name)) << name;
    for (const char *name : {"a._b", ".tq-afpx", ".", "_x", "rsrc"})
        EXPECT_FALSE(afp_hidden_name(name)) << name;
    EXPECT_FALSE(afp_hidden_name(nullptr));

    // One second before the 1904 epoch, which lies 2082844800 seconds before 1970; earlier times
    // stop at 0 and later ones at the 32-bit maximum.
    EXPECT_EQ(afp_time_to_mac(-2082844801LL), 0u);
    EXPECT_EQ(afp_time_to_mac(0), 2082844800u);
    EXPECT_EQ(afp_time_to_mac(1LL << 40), 0xFFFFFFFFu);
    // The unknown marker gives 0; converted as an ordinary date it would be 64638848.
    EXPECT_EQ(afp_time_from_mac(0x80000000u), 0);
    EXPECT_EQ(afp_time_from_mac(2082844800u), 0);
}

}  // namespace
