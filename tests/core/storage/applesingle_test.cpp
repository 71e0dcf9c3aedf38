/*
 * Checks the reading and writing of AppleSingle and AppleDouble containers from three sides: a
 * container laid out byte by byte here, the library's builder fed back into its parser, and a file
 * written by macutils where that is installed. Tests patch single bytes of the hand-built
 * container, so its layout and the offsets used in them have to change together. Parsed entries
 * point into the caller's buffer, which must outlive their use, while a built container is a
 * separate block released with util_free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/storage/applesingle.h"
#include "core/storage/hostfs.h"
#include "core/storage/source.h"
#include "core/storage/util.h"
#include "support/test_support.h"

namespace {

void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// An AppleSingle laid out by hand from the published format: header, entry
// descriptors, then the entries in an order other than the descriptors'.
std::vector<uint8_t> hand_built_single()
{
    std::vector<uint8_t> v;
    put32(v, 0x00051600);
    put32(v, 0x00020000);
    // Fills bytes 8 to 23, which puts the entry count at 24 and the first descriptor at 26. Three
    // descriptors of 12 bytes end at 62, where the first entry begins.
    v.resize(24, 0);
    v.push_back(0);
    v.push_back(3);
    // data fork "DATA" at 94, resource fork (5 bytes) at 98, Finder info at 62
    put32(v, 1), put32(v, 94), put32(v, 4);
    put32(v, 2), put32(v, 98), put32(v, 5);
    put32(v, 9), put32(v, 62), put32(v, 32);
    const char *type_creator = "TEXTttxt";
    v.insert(v.end(), type_creator, type_creator + 8);
    // Zeros pad the Finder information to 32 bytes: 62 + 32 = 94, the data fork's offset.
    v.resize(94, 0);
    v.insert(v.end(), {'D', 'A', 'T', 'A'});
    v.insert(v.end(), {'r', 's', 'r', 'c', '!'});
    return v;
}

TEST(AppleSingle, ParsesAHandBuiltContainer)
{
    std::vector<uint8_t> v = hand_built_single();
    // Header 26, descriptors 36, Finder information 32 and forks 4 + 5 make 103.
    ASSERT_EQ(v.size(), 103u);
    uint32_t count = 0;
    ASSERT_TRUE(applesingle_validate(v.data(), v.size(), &count));
    EXPECT_EQ(count, 3u);
    applesingle_t parsed;
    ASSERT_EQ(applesingle_parse(v.data(), v.size(), &parsed), 0);
    EXPECT_EQ(parsed.magic, APPLESINGLE_MAGIC);
    EXPECT_EQ(std::string((const char *)parsed.data_fork.bytes, parsed.data_fork.length), "DATA");
    EXPECT_EQ(std::string((const char *)parsed.resource_fork.bytes, parsed.resource_fork.length),
              "rsrc!");
    EXPECT_EQ(parsed.finder_info.length, 32u);
    EXPECT_EQ(std::memcmp(parsed.finder_info.bytes, "TEXTttxt", 8), 0);
    EXPECT_EQ(parsed.entries[1].bytes, v.data() + 98);  // no copy
}

// Two entries with one id: the later descriptor wins.
TEST(AppleSingle, ARepeatedEntryIdTakesTheLaterEntry)
{
    std::vector<uint8_t> v = hand_built_single();
    // 26 + 12 + 3 = 41 is the low byte of the second descriptor's id; the check stops the test if
    // the layout has moved.
    ASSERT_EQ(v[41], 2);
    v[41] = 1;  // the resource fork's descriptor now says data fork
    applesingle_t parsed;
    ASSERT_EQ(applesingle_parse(v.data(), v.size(), &parsed), 0);
    EXPECT_EQ(std::string((const char *)parsed.data_fork.bytes, parsed.data_fork.length), "rsrc!");
    EXPECT_EQ(parsed.resource_fork.length, 0u);
}

TEST(AppleSingle, RefusesBrokenHeaders)
{
    std::vector<uint8_t> good = hand_built_single();
    // Each row changes one byte. A descriptor holds id, offset and length, four bytes each, so in
    // the first one bytes 29, 33 and 37 are their low bytes. 0xFF makes the offset or length 255,
    // beyond the 103 bytes there are.
    struct {
        const char *what;
        size_t at;
        uint8_t value;
    } faults[] = {
        {"version 1", 5, 0x01},
        {"unknown magic", 3, 0x01},
        {"zero entries", 25, 0},
        {"33 entries", 25, 33},
        {"entry id 0", 29, 0},
        {"entry past the end", 37, 0xFF},
        {"offset past the end", 33, 0xFF},
    };
    for (const auto &f : faults) {
        std::vector<uint8_t> v = good;
        v[f.at] = f.value;
        EXPECT_FALSE(applesingle_check(v.data(), v.size())) << f.what;
        applesingle_t parsed;
        EXPECT_EQ(applesingle_parse(v.data(), v.size(), &parsed), -EINVAL) << f.what;
    }
    EXPECT_FALSE(applesingle_check(good.data(), 25));
    // 61 bytes, one short of the last descriptor's end, while 25 above cuts the header itself.
    EXPECT_FALSE(applesingle_check(good.data(), 26 + 12 * 3 - 1));
    EXPECT_FALSE(applesingle_check(good.data(), good.size() - 1));  // last entry cut
    EXPECT_TRUE(applesingle_check(good.data(), good.size()));
}

TEST(AppleSingle, BuildsWhatItParses)
{
    std::vector<uint8_t> rsrc(286);
    for (size_t i = 0; i < rsrc.size(); i++)
        rsrc[i] = uint8_t(i);
    uint8_t *out = nullptr;
    size_t size = 0;
    ASSERT_EQ(appledouble_build(rsrc.data(), rsrc.size(), nullptr, &out, &size), 0);
    // 26 for the header, 12 for the one descriptor and 286 of data make 324.
    ASSERT_EQ(size, 324u);
    const uint8_t want_head[] = {0, 5, 0x16, 7, 0, 2, 0, 0};
    EXPECT_EQ(std::memcmp(out, want_head, 8), 0);
    EXPECT_EQ(out[25], 1);
    EXPECT_EQ(out[26 + 7], 38);  // the entry's offset
    EXPECT_EQ(std::memcmp(out + 38, rsrc.data(), rsrc.size()), 0);
    util_free(out);

    uint8_t finfo[32];
    std::memset(finfo, 'F', sizeof finfo);
    ASSERT_EQ(appledouble_build(rsrc.data(), rsrc.size(), finfo, &out, &size), 0);
    applesingle_t parsed;
    ASSERT_EQ(applesingle_parse(out, size, &parsed), 0);
    EXPECT_EQ(parsed.magic, APPLEDOUBLE_MAGIC);
    EXPECT_EQ(parsed.entries[0].id, 9u);  // Finder information first
    EXPECT_EQ(parsed.resource_fork.length, 286u);
    EXPECT_EQ(std::memcmp(parsed.finder_info.bytes, finfo, 32), 0);
    util_free(out);
    EXPECT_EQ(appledouble_build(nullptr, 0, nullptr, &out, &size), -EINVAL);

    applesingle_write_entry_t entries[] = {{1, "data", 4}, {2, "res", 3}};
    ASSERT_EQ(applesingle_build(true, entries, 2, &out, &size), 0);
    ASSERT_EQ(applesingle_parse(out, size, &parsed), 0);
    EXPECT_EQ(parsed.magic, APPLESINGLE_MAGIC);
    EXPECT_EQ(std::string((const char *)parsed.data_fork.bytes, 4), "data");
    util_free(out);

    // An AppleDouble never carries a data fork; lengths need their bytes.
    EXPECT_EQ(applesingle_build(false, entries, 2, &out, &size), -EINVAL);
    applesingle_write_entry_t missing[] = {{2, nullptr, 10}};
    EXPECT_EQ(applesingle_build(true, missing, 1, &out, &size), -EINVAL);
    uint8_t small[40];
    // Two entries need 26 + 2 * 12 = 50 bytes, more than the 40 here. With no entries 26 would
    // fit, so the next refusal is about the count.
    EXPECT_EQ(applesingle_write_header(true, entries, 2, small, sizeof small), -EINVAL);
    EXPECT_EQ(applesingle_write_header(true, entries, 0, small, sizeof small), -EINVAL);
}

// macutils writes AppleDouble files (version 1) beside the files it saves
// into an AppleDouble folder. Version 1 is refused; with the version word
// raised the same entries must parse, and the sidecar must serve the fork.
TEST(AppleSingle, AgreesWithAnIndependentWriter)
{
    if (system("command -v macsave >/dev/null 2>&1 && command -v macstream >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "macutils is not installed";
    tqtest::TempDir dir;
    std::vector<uint8_t> rsrc(200);
    for (size_t i = 0; i < rsrc.size(); i++)
        rsrc[i] = uint8_t(255 - i);
    ASSERT_TRUE(tqtest::write_file(dir.file("f.rsrc"), rsrc));
    ASSERT_EQ(hostfs_mkdir_p(dir.file("out/.AppleDouble").c_str()), 0);
    // The steps are joined by &&, so a failure in any of them gives a nonzero status. macsave runs
    // inside out so that its output lands in the .AppleDouble folder made above.
    std::string cmd = "cd '" + dir.path() + "' && macstream -r f.rsrc > f.bin && cd out && " +
                      "macsave -a < ../f.bin";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> sidecar = tqtest::read_file(dir.file("out/.AppleDouble/f.rsrc"));
    ASSERT_GT(sidecar.size(), 26u);
    EXPECT_FALSE(applesingle_check(sidecar.data(), sidecar.size()));  // version 1
    // Byte 5 is the second byte of the version word; the change turns 0x0001 in its upper half
    // into 0x0002.
    sidecar[5] = 0x02;
    applesingle_t parsed;
    ASSERT_EQ(applesingle_parse(sidecar.data(), sidecar.size(), &parsed), 0);
    EXPECT_EQ(parsed.magic, APPLEDOUBLE_MAGIC);
    ASSERT_EQ(parsed.resource_fork.length, rsrc.size());
    EXPECT_EQ(std::memcmp(parsed.resource_fork.bytes, rsrc.data(), rsrc.size()), 0);
    ASSERT_EQ(parsed.finder_info.length, 32u);
    EXPECT_EQ(std::memcmp(parsed.finder_info.bytes, "RSRCRSED", 8), 0);

    // Stored as ._f beside the name f: the open below asks for f and gets its resource fork from
    // this sidecar.
    ASSERT_TRUE(tqtest::write_file(dir.file("out/._f"), sidecar));
    int error = 1;
    source_t *fork = source_open(dir.file("out/f").c_str(), SOURCE_FORK_RESOURCE, &error);
    ASSERT_NE(fork, nullptr) << error;
    std::vector<uint8_t> got(rsrc.size());
    EXPECT_EQ(source_size(fork), rsrc.size());
    EXPECT_EQ(source_read(fork, 0, got.data(), got.size()), 0);
    EXPECT_EQ(got, rsrc);
    source_release(fork);
}

}  // namespace
