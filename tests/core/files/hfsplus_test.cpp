// The HFS+ reader, on volumes laid out here after the published format and
// checked against sleuthkit, which reads them independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files/files_fixture.h"
#include "core/files/fs_reader.h"
#include "core/files/vfs.h"
#include "core/storage/source.h"

using filestest::list;
using filestest::pattern;
using filestest::read_fork;
using filestest::tool;
using tqtest::TempDir;

namespace {

// Nodes and allocation blocks have the same size, and build() counts on it: each B-tree node is
// placed as exactly one block, so the second catalog node can be moved elsewhere on its own.
constexpr uint32_t kBlock = 4096, kNode = 4096;

// HFS+ stores integers big-endian, so the high byte goes first. Bits above the low 16 are dropped,
// and nothing checks that at + 1 lies inside v.
void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = (uint8_t)(x >> 8);
    v[at + 1] = (uint8_t)x;
}
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    put16(v, at, x >> 16);
    put16(v, at + 2, x & 0xFFFF);
}

// Converts to the UTF-16 units that catalog keys and threads hold. The input must be well-formed
// UTF-8, because the length comes from the lead byte alone and continuation bytes are read
// unchecked. For U+1D11E, 0xD11E remains after the subtraction, giving 0xD800 + 0x34 = 0xD834 and
// 0xDC00 + 0x11E = 0xDD1E.
std::vector<uint16_t> units(const std::string &utf8)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = (uint8_t)utf8[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1)
            c &= 0x3F >> (n - 1);
        for (int k = 1; k < n; k++)
            c = c << 6 | ((uint8_t)utf8[i + k] & 0x3F);
        i += n;
        if (c > 0xFFFF) {
            c -= 0x10000;
            out.push_back((uint16_t)(0xD800 + (c >> 10)));
            out.push_back((uint16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((uint16_t)c);
        }
    }
    return out;
}

struct Extent {
    uint32_t start, count;
};

// A fork data record: logical size and up to eight extents.
std::vector<uint8_t> fork_data(uint64_t size, const std::vector<Extent> &extents)
{
    // The layout is the 64-bit logical size at 0, the block total at 12 and the extents from 16,
    // which makes 16 + 8 * 8 = 80 bytes. Unused extents stay zero.
    std::vector<uint8_t> f(80, 0);
    put32(f, 0, (uint32_t)(size >> 32));
    put32(f, 4, (uint32_t)size);
    for (size_t i = 0; i < extents.size() && i < 8; i++) {
        put32(f, 16 + i * 8, extents[i].start);
        put32(f, 20 + i * 8, extents[i].count);
    }
    // The total follows from the size, not from the extents passed in. Frag has 40860 bytes, so it
    // says 10 blocks although its eight inline extents cover 8; the difference is what the
    // overflow file must supply.
    put32(f, 12, (uint32_t)((size + kBlock - 1) / kBlock));  // overflow extents included
    return f;
}

// Builds the key that begins each catalog record. The length field leaves out its own two bytes:
// "Dir" gives 6 + 2 * 3 = 12 in a 14-byte key, and a thread's empty name gives 6 in 8 bytes.
std::vector<uint8_t> catalog_key(uint32_t parent, const std::string &name)
{
    std::vector<uint16_t> u = units(name);
    std::vector<uint8_t> k(8 + 2 * u.size(), 0);
    put16(k, 0, (uint32_t)(6 + 2 * u.size()));
    put32(k, 2, parent);
    put16(k, 6, (uint32_t)u.size());
    for (size_t i = 0; i < u.size(); i++)
        put16(k, 8 + 2 * i, u[i]);
    return k;
}

// A B-tree of one leaf node: node 0 the header, node 1 the leaf.
std::vector<uint8_t> btree(const std::vector<std::vector<uint8_t>> &records, uint16_t max_key,
                           uint32_t attributes, uint8_t compare)
{
    // Records are stored in the order given and are neither sorted nor measured, so the caller
    // must pass them in key order and keep them, with their offset table, within one node.
    std::vector<uint8_t> t(2 * kNode, 0);
    // Header node.
    t[8] = 1;
    put16(t, 10, 3);
    put16(t, 14, 1);                        // depth
    // With a single leaf, the root, the first leaf and the last leaf are all node 1. Zero means no
    // node, since node 0 is the header.
    put32(t, 16, records.empty() ? 0 : 1);  // root
    put32(t, 20, (uint32_t)records.size());
    put32(t, 24, records.empty() ? 0 : 1);
    put32(t, 28, records.empty() ? 0 : 1);
    put16(t, 32, kNode);
    put16(t, 34, max_key);
    put32(t, 36, 2);  // total nodes
    put32(t, 40, 0);
    put32(t, 46, kBlock);
    t[51] = compare;
    put32(t, 52, attributes);
    t[248] = 0xC0;  // map: nodes 0 and 1 in use
    // The offset table grows backwards from the end of the node: the header record at 14, the
    // reserved one at 120 and the map at 248. The fourth entry marks where free space starts,
    // which is 4088, the start of the table itself, so the map record fills the rest.
    put16(t, kNode - 2, 14);
    put16(t, kNode - 4, 120);
    put16(t, kNode - 6, 248);
    put16(t, kNode - 8, kNode - 8);
    // Leaf node.
    uint8_t *leaf = t.data() + kNode;
    // 0xFF is the signed kind -1, a leaf, and the next byte is its height, 1, just above nothing
    // since the leaf is also the root.
    leaf[8] = 0xFF;
    leaf[9] = 1;
    leaf[10] = (uint8_t)(records.size() >> 8);
    leaf[11] = (uint8_t)records.size();
    size_t at = 14;
    for (size_t i = 0; i < records.size(); i++) {
        std::memcpy(leaf + at, records[i].data(), records[i].size());
        // Offsets count from the start of the leaf but are written from its end: record 0 has its
        // offset at byte 8190 of the tree, record 1 at 8188.
        put16(t, 2 * kNode - 2 * (i + 1), (uint32_t)at);
        at += records[i].size();
    }
    // One entry more than there are records gives the start of free space, which also bounds the
    // last record.
    put16(t, 2 * kNode - 2 * (records.size() + 1), (uint32_t)at);
    return t;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counted in seconds from 1904. The value is above the signed 32-bit maximum, so it has to be
// handled as unsigned.
constexpr uint32_t kMacDate = 3'600'000'000u;  // 2018

// Appends an 88-byte folder record to its key. The valence is the number of direct children and
// has to agree with the catalog list: 3 for the root, 1 for Dir.
std::vector<uint8_t> folder(uint32_t parent, const std::string &name, uint32_t id, uint32_t valence)
{
    std::vector<uint8_t> d(88, 0);
    put16(d, 0, 1);
    put32(d, 4, valence);
    put32(d, 8, id);
    put32(d, 12, kMacDate);
    put32(d, 16, kMacDate);
    put16(d, 42, 0x41ED);
    return join(catalog_key(parent, name), d);
}

// The record is 248 bytes, with the data fork at 88 and the resource fork at 168, each an 80-byte
// result of fork_data(). The type_creator string must supply at least eight characters, as eight
// are copied without a check.
std::vector<uint8_t> file(uint32_t parent, const std::string &name, uint32_t id,
                          const std::vector<uint8_t> &data_fork,
                          const std::vector<uint8_t> &rsrc_fork, const char *type_creator)
{
    std::vector<uint8_t> d(248, 0);
    put16(d, 0, 2);
    put16(d, 2, 2);  // has a thread
    put32(d, 8, id);
    put32(d, 12, kMacDate);
    put32(d, 16, kMacDate);
    put16(d, 42, 0x81A4);
    std::memcpy(d.data() + 48, type_creator, 8);
    std::memcpy(d.data() + 88, data_fork.data(), 80);
    std::memcpy(d.data() + 168, rsrc_fork.data(), 80);
    return join(catalog_key(parent, name), d);
}

// A thread leads back from an id to its parent and name. Its key therefore holds the object's own
// id with an empty name, which sorts before the children of that id. Type 3 is for folders and 4
// for files.
std::vector<uint8_t> thread(uint32_t id, uint16_t type, uint32_t parent, const std::string &name)
{
    std::vector<uint16_t> u = units(name);
    std::vector<uint8_t> d(10 + 2 * u.size(), 0);
    put16(d, 0, type);
    put32(d, 4, parent);
    put16(d, 8, (uint32_t)u.size());
    for (size_t i = 0; i < u.size(); i++)
        put16(d, 10 + 2 * i, u[i]);
    return join(catalog_key(id, ""), d);
}

// Here the key is 12 bytes, with a length field of 10 that excludes itself, and eight extents
// follow. The first argument is a position within the fork, not on the volume: Frag's record has 8
// because blocks 0 to 7 are inline. At most eight extents fit.
std::vector<uint8_t> overflow_record(uint8_t fork, uint32_t id, uint32_t first,
                                     const std::vector<Extent> &extents)
{
    std::vector<uint8_t> r(76, 0);
    put16(r, 0, 10);
    r[2] = fork;
    put32(r, 4, id);
    put32(r, 8, first);
    for (size_t i = 0; i < extents.size(); i++) {
        put32(r, 12 + i * 8, extents[i].start);
        put32(r, 16 + i * 8, extents[i].count);
    }
    return r;
}

const std::string kNoteName = "Caf\xC3\xA9 \xF0\x9D\x84\x9E";  // "Café 𝄞"

// A 64-block volume: a folder, a file with both forks, a file in ten
// fragments whose last two are in the extents overflow file, and a name
// beyond the Basic Multilingual Plane.
struct HfsPlusVolume {
    // Must be declared before image, whose initializer calls dir.file(); members are initialized
    // in declaration order.
    TempDir dir;
    std::string image = dir.file("plus.img");
    // The sizes leave partly filled last blocks: Read Me takes two blocks for 5000 bytes, and Frag
    // stops 100 bytes short of ten. A reader that returned whole blocks would fail the
    // comparisons.
    std::vector<uint8_t> readme = pattern(5000, 1), rsrc = pattern(700, 2),
                         frag = pattern(10 * kBlock - 100, 3), note = pattern(10, 4);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * kBlock, 0);
    // Both flags are read by build(), so a test sets them before write(). The first selects the
    // HFSX signature and version, the second moves the catalog's leaf node out of the inline
    // extents.
    bool hfsx = false, catalog_overflow = false;
    std::string name = "Plus Vol";

    // Neither end is checked: from + count must stay within data, and the target within the 64
    // blocks.
    void place(uint32_t block, const std::vector<uint8_t> &data, size_t from, size_t count)
    {
        std::memcpy(bytes.data() + (size_t)block * kBlock, data.data() + from, count);
    }

    void build()
    {
        // Blocks: 1 bitmap, 2-3 extents file, 4-5 catalog (5 or, with
        // catalog_overflow, 40), 6-7 Read Me, 8 its resource fork, 10..28
        // every other block and 30-31 Frag, 32 Note.
        std::vector<Extent> frag_inline;
        for (uint32_t i = 0; i < 8; i++) {
            // The one-block gaps keep the extents from being contiguous, so a reader that ran on
            // from the first extent would return wrong bytes.
            frag_inline.push_back({10 + 2 * i, 1});
            place(10 + 2 * i, frag, i * kBlock, kBlock);
        }
        place(30, frag, 8 * kBlock, kBlock);
        // Only 40860 - 36864 = 3996 bytes are left for the tenth block; copying a full block would
        // read past the end of frag.
        place(31, frag, 9 * kBlock, frag.size() - 9 * kBlock);
        place(6, readme, 0, readme.size());
        place(8, rsrc, 0, rsrc.size());
        place(32, note, 0, note.size());
        // In key order, by parent id and then by name, because btree() stores the list as it
        // stands and a search through the leaf relies on that order.
        std::vector<std::vector<uint8_t>> catalog = {
            folder(1, name, 2, 3),
            thread(2, 3, 1, name),
            folder(2, "Dir", 16, 1),
            file(2, "Frag", 17, fork_data(frag.size(), frag_inline), fork_data(0, {}), "BINAfrag"),
            file(2, "Read Me", 18, fork_data(readme.size(), {{6, 2}}),
                 fork_data(rsrc.size(), {{8, 1}}), "TEXTttxt"),
            thread(16, 3, 2, "Dir"),
            file(16, kNoteName, 19, fork_data(note.size(), {{32, 1}}), fork_data(0, {}),
                 "TEXTnote"),
            thread(17, 4, 2, "Frag"),
            thread(18, 4, 2, "Read Me"),
            thread(19, 4, 16, kNoteName),
        };
        // Fork 0 of file 17 continues at its ninth block with volume blocks 30 and 31.
        std::vector<std::vector<uint8_t>> overflow = {overflow_record(0, 17, 8, {{30, 2}})};
        uint32_t second_catalog_block = catalog_overflow ? 40 : 5;
        // The catalog is itself file 4, and its record goes in front because extent keys sort by
        // file id, 4 before 17. It maps the catalog's block 1 to volume block 40.
        if (catalog_overflow)
            overflow.insert(overflow.begin(),
                            overflow_record(0, 4, 1, {{second_catalog_block, 1}}));
        // The longest catalog key has a 255-unit name: 6 + 2 * 255 = 516. For the extents tree
        // below, the fixed key length of 10 is passed.
        std::vector<uint8_t> cat = btree(catalog, 516, 6, hfsx ? 0xBC : 0);
        place(4, cat, 0, kBlock);
        place(second_catalog_block, cat, kBlock, kBlock);
        place(2, btree(overflow, 10, 2, 0), 0, 2 * kBlock);
        // Allocation bitmap: every block up to 41 in use.
        for (uint32_t b = 0; b <= 41; b++)
            bytes[kBlock + b / 8] |= (uint8_t)(0x80 >> (b % 8));

        std::vector<uint8_t> vh(512, 0);
        vh[0] = 'H';
        vh[1] = hfsx ? 'X' : '+';
        put16(vh, 2, hfsx ? 5 : 4);
        put32(vh, 4, 1 << 8);  // cleanly unmounted
        std::memcpy(vh.data() + 8, "10.0", 4);
        put32(vh, 16, kMacDate);
        put32(vh, 20, kMacDate);
        // Three files and one folder; the root is not counted. The next free catalog id further
        // down is 20, one past the note's 19. New entries in the catalog list need these numbers
        // changed too.
        put32(vh, 32, 3);
        put32(vh, 36, 1);
        put32(vh, 40, kBlock);
        put32(vh, 44, 64);
        // Blocks 0 to 41 are marked in the bitmap, which leaves 22 free.
        put32(vh, 48, 64 - 42);
        put32(vh, 56, kBlock);
        put32(vh, 60, kBlock);
        put32(vh, 64, 20);
        auto fork_at = [&](size_t at, const std::vector<uint8_t> &f) {
            std::memcpy(vh.data() + at, f.data(), 80);
        };
        fork_at(112, fork_data(kBlock, {{1, 1}}));
        fork_at(192, fork_data(2 * kNode, {{2, 2}}));
        // The size still says two blocks while the extent covers one, so the second can only be
        // found through the extents file. Without catalog_overflow the next statement replaces
        // this fork with both blocks inline.
        fork_at(272, fork_data(2 * kNode, {{4, 1}}));
        if (!catalog_overflow)
            fork_at(272, fork_data(2 * kNode, {{4, 2}}));
        std::memcpy(bytes.data() + 1024, vh.data(), 512);
        // The alternate header belongs 1024 bytes before the end of the volume, at byte 261120
        // here.
        std::memcpy(bytes.data() + bytes.size() - 1024, vh.data(), 512);
    }

    bool write()
    {
        build();
        return tqtest::write_file(image, bytes);
    }
};

TEST(HfsPlus, ReadsTreesForksAndNamesAgreeingWithSleuthkit)
{
    HfsPlusVolume v;
    ASSERT_TRUE(v.write());
    // The image holds a bare volume without a partition map, and the path layer presents it as
    // partition1.
    std::string root = v.image + "/partition1";
    auto names = list(root);
    // Sorted so that the check does not depend on the order in which the reader lists a folder.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Dir", "Frag", "Read Me"}));
    EXPECT_EQ(list(root + "/Dir"), std::vector<std::string>{kNoteName});
    EXPECT_EQ(read_fork(root + "/Read Me", 0), v.readme);
    EXPECT_EQ(read_fork(root + "/Read Me", 1), v.rsrc);
    EXPECT_EQ(read_fork(root + "/Frag", 0), v.frag);  // the overflow extents too
    EXPECT_EQ(read_fork(root + "/Dir/" + kNoteName, 0), v.note);
    EXPECT_EQ(read_fork(root + "/read me", 0), v.readme);  // case folded
    // The finf path exposes the 32 bytes of Finder information that file() began with the type and
    // creator.
    std::vector<uint8_t> finf = read_fork(root + "/Read Me/finf", 0);
    ASSERT_EQ(finf.size(), 32u);
    EXPECT_EQ(std::string(finf.begin(), finf.begin() + 8), "TEXTttxt");
    vfs_stat_t st;
    ASSERT_EQ(vfs_stat((root + "/Frag").c_str(), &st), 0);
    EXPECT_EQ(st.size, v.frag.size());
    // The constant is the number of seconds from 1904 to 1970, so the expected Unix time is
    // 1517155200.
    EXPECT_EQ(st.mtime, (uint64_t)(kMacDate - 2082844800u));

    // Placed after the reader's own checks, so those still run on a machine without the tools and
    // only the comparison is skipped.
    if (!tool("fls") || !tool("icat"))
        GTEST_SKIP() << "sleuthkit is not installed";
    std::string out;
    ASSERT_EQ(tqtest::run("fls -r -p -f hfs '" + v.image + "'", &out), 0);
    for (const std::string &path :
         std::vector<std::string>{"Dir", "Frag", "Read Me", "Dir/" + kNoteName})
        EXPECT_NE(out.find(":\t" + path + "\n"), std::string::npos) << path << "\n" << out;
    struct Case {
        const char *inode;
        std::string path;
        int fork;
    };
    const Case cases[] = {{"18", "/Read Me", 0},
                          {"18-4353-1", "/Read Me", 1},
                          {"17", "/Frag", 0},
                          {"19", "/Dir/" + kNoteName, 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(tqtest::run("icat -f hfs '" + v.image + "' " + c.inode + " > '" +
                                  v.dir.file("icat.out") + "'",
                              &out),
                  0)
            << c.inode;
        EXPECT_EQ(tqtest::read_file(v.dir.file("icat.out")), read_fork(root + c.path, c.fork))
            << c.inode;
    }
}

TEST(HfsPlus, HfsxCatalogueOverflowAndVolumeNames)
{
    HfsPlusVolume v;
    v.hfsx = true;
    v.catalog_overflow = true;
    ASSERT_TRUE(v.write());
    source_t *s = source_open(v.image.c_str(), 0, nullptr);
    ASSERT_NE(s, nullptr);
    void *volume = hfs_mount(s, 0, v.bytes.size());
    ASSERT_NE(volume, nullptr);
    EXPECT_STREQ(hfs_volume_name(volume), "Plus Vol");
    const char *path[] = {"Dir"};
    fs_entry_t entry;
    EXPECT_EQ(hfs_stat(volume, path, 1, &entry), 0);  // its record lies in the second node
    hfs_unmount(volume);

    // Refusals: block sizes, a tiny catalog, a node size past 32768.
    struct Case {
        size_t at;
        uint32_t value;
        bool mounts;
    };
    const Case
        cases[] =
            {
                {1024 + 40, 0, false},        {1024 + 40, 1000, false},
                {1024 + 40, 2u << 20, false}, {1024 + 272 + 4, 33, false},
                {1024 + 192 + 4, 0, true},  // no extents file: only the overflowed catalogue node is lost
            };
    for (const Case &c : cases) {
        std::vector<uint8_t> copy = v.bytes;
        copy[c.at] = (uint8_t)(c.value >> 24);
        copy[c.at + 1] = (uint8_t)(c.value >> 16);
        copy[c.at + 2] = (uint8_t)(c.value >> 8);
        copy[c.at + 3] = (uint8_t)c.value;
        source_t *m = source_new_memory(copy.data(), copy.size(), false, "copy");
        void *vol = hfs_mount(m, 0, copy.size());
        EXPECT_EQ(vol != nullptr, c.mounts) << c.at << " " << c.value;
        hfs_unmount(vol);
        source_release(m);
    }
    // A catalogue node size below 512.
    std::vector<uint8_t> copy = v.bytes;
    copy[4 * kBlock + 32] = 0x01;
    copy[4 * kBlock + 33] = 0x00;
    source_t *m = source_new_memory(copy.data(), copy.size(), false, "copy");
    EXPECT_EQ(hfs_mount(m, 0, copy.size()), nullptr);
    source_release(m);
    source_release(s);
}

TEST(HfsPlus, Utf16Conversion)
{
    struct Case {
        std::vector<uint8_t> in;
        size_t size;
        std::string want;
    };
    const Case cases[] = {
        {{0, 'A', 0, 0xE9}, 16, "A\xC3\xA9"},
        {{0xD8, 0x34, 0xDD, 0x1E}, 16, "\xF0\x9D\x84\x9E"},
        {{0xDC, 0x00, 0, 'x'}, 16, "\xEF\xBF\xBDx"},
        {{0xD8, 0x00, 0, 'y'}, 16, "\xEF\xBF\xBDy"},
        {{0x26, 0x15}, 16, "\xE2\x98\x95"},
        {{0, 'a', 0x26, 0x15}, 4, "a"},  // the three-byte character does not fit
    };
    for (const Case &c : cases) {
        char out[16];
        utf16be_to_utf8(c.in.data(), c.in.size() / 2, out, c.size);
        EXPECT_EQ(std::string(out), c.want);
    }
}

}  // namespace
