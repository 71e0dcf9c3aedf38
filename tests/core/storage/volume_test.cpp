/*
 * Builds small disk images in memory and checks how partition maps are read, how a lone HFS volume
 * is found and how many blocks a disk claims to hold. apm_disk lays down the map, put_mdb or
 * put_hfs writes a volume header into a partition or at the start of a bare image, and claimed
 * passes the result to volume_claimed_blocks through the read_vector callback. Offsets into the
 * images are in bytes, while starts and counts are in 512-byte blocks. The last two tests take
 * their images from genisoimage and hformat instead, and skip when the tool is not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/storage/volume.h"
#include "support/test_support.h"

namespace {

// Stores the low 16 bits of v, high byte first. The casts drop the higher bits, which put_be32
// relies on when it passes its whole value for the lower half: 0x00011954 is stored as 00 01 19
// 54.
void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put_be32(uint8_t *p, uint32_t v)
{
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

struct Part {
    uint32_t start, count;
    const char *type;
};

// A disk of `blocks` 512-byte blocks with a driver descriptor map and an
// Apple partition map of the given entries (map_count in every entry).
std::vector<uint8_t> apm_disk(uint32_t blocks, std::initializer_list<Part> parts,
                              uint32_t map_count = 0)
{
    // The zero fill ends the names and types, which are copied below without a terminator, and
    // leaves the unused blocks without a signature.
    std::vector<uint8_t> d(size_t(blocks) * 512);
    d[0] = 'E';
    d[1] = 'R';
    put_be16(&d[2], 512);
    // A map_count of 0 means the real number of entries, so a map that states 0 has to be patched
    // in afterwards, as the refused counts below are.
    uint32_t n = map_count ? map_count : (uint32_t)parts.size();
    // Block 0 holds the driver descriptor, so the first entry goes to byte 512 and the second to
    // byte 1024. The disk needs more blocks than there are parts.
    uint32_t i = 1;
    for (const Part &p : parts) {
        uint8_t *e = &d[size_t(i++) * 512];
        e[0] = 'P';
        e[1] = 'M';
        put_be32(e + 4, n);
        put_be32(e + 8, p.start);
        put_be32(e + 12, p.count);
        std::memcpy(e + 16, "part", 4);
        std::memcpy(e + 48, p.type, std::strlen(p.type));
    }
    return d;
}

// An HFS master directory block at block `at` + 2 of a volume of `count`
// allocation blocks of `size` bytes from volume block 4.
void put_mdb(std::vector<uint8_t> &d, uint64_t at, uint32_t count, uint32_t size)
{
    // The header is written in place, so the image must already reach past it. The count field has
    // 16 bits; a large volume therefore needs large allocation blocks, such as 49152 of 65536
    // bytes for 3 GiB.
    uint8_t *m = &d[at * 512 + 1024];
    m[0] = 'B';
    m[1] = 'D';
    put_be16(m + 18, count);
    put_be32(m + 20, size);
    put_be16(m + 28, 4);
}

// The same, claiming `blocks` 512-byte blocks in all.
void put_hfs(std::vector<uint8_t> &d, uint64_t at, uint32_t blocks)
{
    // Four blocks come before the allocation blocks and two are counted after them, so a claim of
    // 200 needs a count of 194. Fewer than 6 blocks would wrap the subtraction, and more than
    // 65541 would overflow the count field.
    put_mdb(d, at, blocks - 6, 512);
}

bool read_vector(void *context, uint64_t offset, void *buffer, size_t length)
{
    auto *d = static_cast<const std::vector<uint8_t> *>(context);
    // The offset is compared first so that the subtraction cannot wrap. Adding offset and length
    // instead could overflow for a huge offset and let the read through.
    if (offset > d->size() || d->size() - offset < length)
        return false;
    std::memcpy(buffer, d->data() + offset, length);
    return true;
}

uint64_t claimed(const std::vector<uint8_t> &d, uint64_t *start)
{
    // The callback's context is a plain void pointer, hence the const_cast; read_vector turns it
    // back into a const vector and only reads it. The disk's size is passed in blocks, and it is
    // the answer the tests expect when no larger claim is accepted.
    return volume_claimed_blocks(read_vector, const_cast<std::vector<uint8_t> *>(&d),
                                 d.size() / 512, start);
}

TEST(PartitionMap, ReadsEntriesAndRefusesBadCounts)
{
    auto d = apm_disk(64, {{1, 3, "Apple_partition_map"},
                           {8, 16, "Apple_Driver43"},
                           {24, 40, "Apple_HFS"},
                           {0, 0, "Apple_Free"}});
    const char *message = nullptr;
    apm_map_t *map = apm_read(d.data(), d.size(), &message);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->map_blocks, 4u);
    ASSERT_EQ(map->count, 4u);
    // An entry's index is the block it was read from, so it is one more than its place in the
    // array.
    EXPECT_EQ(map->entries[2].index, 3u);
    EXPECT_EQ(map->entries[2].start, 24u);
    EXPECT_EQ(map->entries[2].count, 40u);
    EXPECT_STREQ(map->entries[2].name, "part");
    EXPECT_STREQ(map->entries[1].type, "Apple_Driver43");
    EXPECT_STREQ(apm_partition_class_name(map->entries[1].klass), "drvr");
    EXPECT_STREQ(apm_partition_class_name(map->entries[3].klass), "free");
    apm_free(map);

    // Only the blocks inside the buffer are read.
    map = apm_read(d.data(), 1536, &message);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, 2u);
    apm_free(map);

    struct {
        uint32_t map_count;
        size_t length;
        const char *message;
    } refused[] = {
        {0, 64 * 512, "pmMapBlkCnt out of range (1..256)"},
        {257, 64 * 512, "pmMapBlkCnt out of range (1..256)"},
        {0xFFFFFFFF, 64 * 512, "pmMapBlkCnt out of range (1..256)"},
        {4, 1000, "short read on APM block"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.map_count);
        put_be32(&d[512 + 4], c.map_count);
        // Cleared each time so that a message left by the previous case cannot satisfy the check.
        message = nullptr;
        EXPECT_EQ(apm_read(d.data(), c.length, &message), nullptr);
        EXPECT_STREQ(message, c.message);
    }
    // The last case left a valid count of 4 in the entry, so only the damaged signature can be the
    // reason for this refusal.
    d[513] = 'X';
    EXPECT_EQ(apm_read(d.data(), d.size(), &message), nullptr);
    EXPECT_STREQ(message, "APM signature missing on block 1");
}

// Each partition type has its class, whatever the case of its letters; the
// map reads every entry's class, and files.partitions shows its short name.
TEST(PartitionMap, TypesMapToClasses)
{
    struct Case {
        const char *type;
        int klass;
        const char *name;
    } const cases[] = {
        {"Apple_HFS", 1, "HFS"},
        {"apple_hfsx", 1, "HFS"},
        {"Apple_UNIX_SVR2", 2, "UFS"},
        {"APPLE_UNIX_SVR2", 2, "UFS"},
        {"Apple_partition_map", 3, "map"},
        {"Apple_Driver43", 4, "drvr"},
        {"Apple_Driver_ATAPI", 4, "drvr"},
        {"Apple_Free", 5, "free"},
        {"Apple_Patches", 6, "patch"},
        {"Apple_Drive", 0, "--"},
        {"Apple_UNIX_SVR2x", 0, "--"},
        {"Apple_Scratch", 0, "--"},
        {"", 0, "--"},
    };
    std::vector<uint8_t> d(64 * 512);
    uint32_t i = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(apm_partition_class(c.type), c.klass);
        EXPECT_STREQ(apm_partition_class_name(c.klass), c.name);
        uint8_t *e = &d[size_t(i++) * 512];
        e[0] = 'P';
        e[1] = 'M';
        put_be32(e + 4, (uint32_t)std::size(cases));
        std::memcpy(e + 48, c.type, std::strlen(c.type));
    }
    // The message pointer may be null. The entry with the empty type still counts, so all 13 cases
    // come back in order.
    apm_map_t *map = apm_read(d.data(), d.size(), nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->count, std::size(cases));
    for (size_t k = 0; k < std::size(cases); k++)
        EXPECT_EQ(map->entries[k].klass, cases[k].klass) << cases[k].type;
    apm_free(map);
}

// A map whose entries claim more than the disk's first blocks hold, entries
// that overlap each other or the map, and counts at the field's limits are
// refused: no volume is found and the claimed size stays the file's.
TEST(PartitionMap, HostileMapsFindNoVolume)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> disk;
        // Finding the volume and accepting its size are separate results: found may be true while
        // the claim stays at the file's 128 blocks.
        bool found;
        uint64_t claim;  // volume_claimed_blocks for the 128-block disk
    };
    // The disk is taken by value and returned, so each case gets its own image with the header
    // already written.
    auto with_hfs = [](std::vector<uint8_t> d, uint64_t at, uint32_t blocks) {
        put_hfs(d, at, blocks);
        return d;
    };
    auto with_3gib = [](std::vector<uint8_t> d, uint64_t at) {
        put_mdb(d, at, 49152, 65536);
        return d;
    };
    const Case cases[] = {
        {"a plain map whose volume claims more than the file",
         with_hfs(apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 200, "Apple_HFS"}}), 16, 200),
         true, 216},
        {"the partition's count limits the claim",
         with_hfs(apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 150, "Apple_HFS"}}), 16, 200),
         true, 166},
        {"map count 200 with 2 entries present",
         with_hfs(apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 200, "Apple_HFS"}}, 200), 16,
                  200),
         false, 128},
        {"volume inside the map's own blocks",
         apm_disk(128, {{1, 4, "Apple_partition_map"},
                        {3, 100, "Apple_HFS"},
                        {0, 0, "Apple_Free"},
                        {0, 0, "Apple_Free"}}),
         false, 128},
        {"volume overlapping another partition",
         with_hfs(
             apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 200, "Apple_HFS"}, {100, 8, "X"}}),
             16, 200),
         false, 128},
        {"volume overlapping the map partition",
         with_hfs(apm_disk(128, {{1, 63, "Apple_partition_map"}, {16, 200, "Apple_HFS"}}), 16, 200),
         false, 128},
        {"two HFS partitions",
         apm_disk(128,
                  {{1, 3, "Apple_partition_map"}, {8, 50, "Apple_HFS"}, {60, 50, "Apple_HFS"}}),
         false, 128},
        // A/UX's partition holds a UFS file system: the disk is no lone HFS
        // volume.
        {"an A/UX partition beside the HFS one",
         with_hfs(apm_disk(128, {{1, 3, "Apple_partition_map"},
                                 {4, 8, "Apple_UNIX_SVR2"},
                                 {16, 200, "Apple_HFS"}}),
                  16, 200),
         false, 128},
        {"a driver partition",
         apm_disk(128,
                  {{1, 3, "Apple_partition_map"}, {4, 4, "Apple_Driver"}, {8, 50, "Apple_HFS"}}),
         false, 128},
        {"volume of 2 blocks", apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 2, "Apple_HFS"}}),
         false, 128},
        {"volume starting past the end of the disk and the 32-bit range",
         apm_disk(128, {{1, 2, "Apple_partition_map"}, {0xFFFFFFF0u, 0xFFFFFFFFu, "Apple_HFS"}}),
         true, 128},
        {"a volume that claims 3 GiB more than the file",
         with_3gib(apm_disk(128, {{1, 2, "Apple_partition_map"}, {16, 0xFFFFFFFFu, "Apple_HFS"}}),
                   16),
         true, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects 99, so a result that was never written would show up in the check of
        // from.
        uint64_t start = 99, count = 99;
        EXPECT_EQ(apm_find_volume(c.disk.data(), c.disk.size(), &start, &count), c.found);
        uint64_t from = 99;
        EXPECT_EQ(claimed(c.disk, &from), c.claim);
        // The start is the volume's only when its claim is larger than the file; otherwise the
        // function reports 0 along with the file's own size.
        EXPECT_EQ(from, c.claim > 128 ? 16u : 0u);
    }
}

TEST(Volume, DetectionAndClaimedSize)
{
    // A bare HFS volume of 1600 blocks in a 1500-block file.
    std::vector<uint8_t> d(1500 * 512);
    put_hfs(d, 0, 1600);
    EXPECT_EQ(volume_detect(d.data(), d.size(), d.size()).kind, VOLUME_HFS);
    EXPECT_TRUE(volume_is_bare_hfs(d.data(), d.size()));
    uint64_t start = 99;
    EXPECT_EQ(claimed(d, &start), 1600u);
    EXPECT_EQ(start, 0u);
    // More than 1 GiB beyond the file: the file's size stays.
    put_mdb(d, 0, 49152, 65536);  // 3 GiB
    // The header now claims 49152 * 128 + 6 = 6291462 blocks, far beyond the 1500 in the file plus
    // the 2097152 that make 1 GiB.
    EXPECT_EQ(claimed(d, &start), 1500u);

    struct {
        const char *sig;
        size_t at;
        int kind;
    } kinds[] = {
        {"H+", 1024, VOLUME_HFS_PLUS}, {"HX", 1024, VOLUME_HFSX}, {"\xD2\xD7", 1024, VOLUME_MFS}};
    for (const auto &k : kinds) {
        std::vector<uint8_t> v(2048);
        std::memcpy(&v[k.at], k.sig, 2);
        EXPECT_EQ(volume_detect(v.data(), v.size(), v.size()).kind, k.kind) << k.sig;
        // The extent must reach the header block.
        EXPECT_EQ(volume_detect(v.data(), v.size(), 1535).kind, VOLUME_NONE) << k.sig;
    }
    std::vector<uint8_t> ufs(10240);
    put_be32(&ufs[9564], 0x00011954);
    EXPECT_EQ(volume_detect(ufs.data(), ufs.size(), ufs.size()).kind, VOLUME_UFS);
    EXPECT_STREQ(volume_kind_name(VOLUME_ISO9660), "ISO 9660");
    // An unknown kind has no name, so the result is compared as a pointer and not as a string.
    EXPECT_EQ(volume_kind_name(8), nullptr);
}

bool have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string &cmd)
{
    // The parentheses make the redirection cover each command of a chain, not just the last one.
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
}

// A hybrid disc made by an independent tool: an Apple partition map with one
// HFS partition beside an ISO 9660 descriptor.
TEST(Volume, HybridDiscFromGenisoimage)
{
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage (Debian package genisoimage) is not installed";
    tqtest::TempDir dir;
    std::string tree = dir.file("tree"), iso = dir.file("h.iso");
    ASSERT_EQ(run("mkdir -p " + tree + " && echo hello > " + tree + "/a.txt"), 0);
    ASSERT_EQ(run("genisoimage -quiet -hfs -part -o " + iso + " " + tree), 0);
    auto d = tqtest::read_file(iso);
    // ISO 9660 puts its first descriptor in the 2048-byte sector 16, which ends at byte 34816.
    ASSERT_GE(d.size(), 34816u);
    volume_kind_t k = volume_detect(d.data(), d.size(), d.size());
    EXPECT_EQ(k.kind, VOLUME_APM);
    EXPECT_TRUE(k.iso9660);
    uint64_t start = 0, count = 0;
    ASSERT_TRUE(apm_find_volume(d.data(), d.size(), &start, &count));
    // The check below reads three blocks from the volume's start, so they must lie inside the
    // file.
    ASSERT_LT((start + 3) * 512, d.size());
    EXPECT_TRUE(volume_is_bare_hfs(d.data() + start * 512, 1536));
    EXPECT_GT(count, 2u);
    EXPECT_GT(volume_size_blocks(d.data() + start * 512 + 1024), 2u);
    // The disc holds its volume: nothing to pad.
    uint64_t from = 99;
    EXPECT_EQ(claimed(d, &from), d.size() / 512);
    EXPECT_EQ(from, 0u);
    // hfsutils reads the partition apm_find_volume found.
    if (have("hls")) {
        // hmount records the mounted volume under HOME and hls looks it up there, so both get the
        // same temporary folder and the user's own state is left alone.
        EXPECT_EQ(run("cd " + dir.path() + " && HOME=" + dir.path() + " hmount " + iso +
                      " 1 && HOME=" + dir.path() + " hls | grep -qi a.txt"),
                  0);
    }
}

// A volume made by hformat claims exactly the blocks it was made with.
TEST(Volume, HformatVolumeClaimsItsSize)
{
    if (!have("hformat"))
        GTEST_SKIP() << "hformat (Debian package hfsutils) is not installed";
    tqtest::TempDir dir;
    // 70001 blocks are more than a 16-bit count can number one by one, so that volume needs larger
    // allocation blocks and can leave a remainder at its end.
    for (uint32_t blocks : {1600u, 20000u, 70001u}) {
        SCOPED_TRACE(blocks);
        std::string vol = dir.file("v" + std::to_string(blocks));
        ASSERT_TRUE(tqtest::write_file(vol, std::vector<uint8_t>(size_t(blocks) * 512)));
        ASSERT_EQ(run("HOME=" + dir.path() + " hformat -l Vol " + vol), 0);
        auto d = tqtest::read_file(vol);
        EXPECT_EQ(volume_detect(d.data(), d.size(), d.size()).kind, VOLUME_HFS);
        EXPECT_TRUE(volume_is_bare_hfs(d.data(), d.size()));
        // HFS leaves a partial allocation block unused at the end.
        uint64_t size = volume_size_blocks(d.data() + 1024);
        EXPECT_LE(size, blocks);
        EXPECT_GT(size + 64, blocks);
        uint64_t start = 99;
        // The size in the header may fall short of the file by the unused tail; the claim does not
        // go below the file's own length.
        EXPECT_EQ(claimed(d, &start), blocks);
    }
}

}  // namespace
