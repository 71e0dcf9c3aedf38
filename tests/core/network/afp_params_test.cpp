// Parameter blocks of files, directories and volumes, packed from a real
// temporary host folder.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/network/afp_meta.h"
#include "core/network/afp_params.h"
#include "core/network/afp_volume.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t u32(const uint8_t *p)
{
    // The top byte is widened before its shift, since a byte of 0x80 or more moved 24 places would
    // not fit a signed int.
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Each test gets its own temporary host folder holding a 12-byte file, an empty file and a
// directory, published as a volume that vol points to. Tests change vol and the files freely
// because nothing outlives the fixture.
class AfpParams : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::string name = "Params";
    afp_volume_t *vol = nullptr;
    uint8_t buf[1024];

    void SetUp() override
    {
        std::ofstream(dir.file("Hello")) << "twelve bytes";
        std::ofstream(dir.file("Note")) << "";
        mkdir(dir.file("Folder").c_str(), 0755);
        add(name);
    }
    void TearDown() override { afp_volume_remove(name.c_str(), nullptr, 0); }
    // Records the name before adding, so TearDown removes the volume added last. A test that adds
    // a second one must first remove the earlier volume itself.
    void add(const std::string &volume)
    {
        char msg[192];
        name = volume;
        ASSERT_GE(afp_volume_add(volume.c_str(), dir.path().c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name(volume.c_str());
    }
    // The block of rel (NULL: the root) packed at position 0.
    Bytes pack(const char *rel, uint16_t bitmap, int limit = 1024)
    {
        struct stat st;
        std::string host = rel ? dir.file(rel) : dir.path();
        EXPECT_EQ(stat(host.c_str(), &st), 0) << host;
        // The filler exposes any byte the packer skips: a pad left unwritten would read 0xEE
        // rather than 0.
        std::memset(buf, 0xEE, sizeof buf);
        int end = afp_pack_params(S_ISDIR(st.st_mode), vol, rel, &st, bitmap, buf, 0, limit);
        // A failure becomes the single byte 0xFF, so it cannot be mistaken for the empty block
        // that a bitmap without fields gives.
        return end < 0 ? Bytes{0xFF} : Bytes(buf, buf + end);
    }
};

TEST_F(AfpParams, FieldsFollowInBitOrderWithNamesAfterThem)
{
    struct Case {
        const char *rel;
        uint16_t bitmap;
        size_t size;
    };
    // Names take a 2-byte offset among the fields and a length byte plus text behind them. For
    // "Hello" with 0x00C1 that is 2 + 2 + 2 for attributes and two offsets, then 6 + 6 for the
    // names: 18. "Note" with 0x0043 makes 2 + 4 + 2 + 5 = 13, padded to 14. Bits 11 and 12 give
    // fields for directories only.
    for (const Case &c : {
             Case{"Hello", 0x0000, 0},
             Case{"Folder", 0x0000, 0},
             Case{"Hello", 0xC000, 0},
             Case{"Hello", 0x1800, 0},
             Case{"Folder", 0x1800, 8},
             Case{"Hello", 0x00C1, 18},
             Case{"Note", 0x0043, 14},
             Case{"Hello", 0x3FBF, 2 + 4 * 4 + 32 + 2 + 4 * 3 + 6 + 6},
             Case{"Folder", 0x3FBF, 2 + 4 * 4 + 32 + 2 + 4 + 2 + 4 * 3 + 6 + 8},
         })
        EXPECT_EQ(pack(c.rel, c.bitmap).size(), c.size) << c.rel << " " << c.bitmap;

    Bytes b = pack("Hello", 0x00C1);
    // Offsets count from the start of the block and lead to the length byte, so the text begins
    // one byte later, at 7 and 13.
    EXPECT_EQ(u16(&b[2]), 6);
    EXPECT_EQ(u16(&b[4]), 12);
    EXPECT_EQ(std::string(b.begin() + 7, b.begin() + 12), "Hello");
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 18), "Hello");
    b = pack("Note", 0x0043);
    EXPECT_EQ(u32(&b[2]), 2u);  // in the root
    EXPECT_EQ(u16(&b[6]), 8);
    EXPECT_EQ(b[13], 0);  // the pad
    b = pack("Folder", 0x1800);
    EXPECT_EQ(u32(&b[0]), 0u);
    EXPECT_EQ(u32(&b[4]), 0x07070707u);
    EXPECT_EQ(afp_params_size(false, 0x1800), 0);
    EXPECT_EQ(afp_params_size(true, 0x1800), 8);

    // Every field and name must fit before the limit.
    EXPECT_EQ(pack("Hello", 0x00C1, 18).size(), 18u);
    EXPECT_EQ(pack("Hello", 0x00C1, 17), Bytes{0xFF});
    // Attributes and Finder info need 2 + 32 = 34 bytes, one more than the limit.
    EXPECT_EQ(pack("Hello", 0x0021, 33), Bytes{0xFF});
    EXPECT_EQ(pack("Note", 0x0043, 13), Bytes{0xFF});  // no room for the pad

    // A path that climbs out of the volume is refused, whatever it names.
    struct stat st;
    ASSERT_EQ(stat(dir.file("Hello").c_str(), &st), 0);
    // The stat data belongs to a real file, so only the path can cause the refusal. Even "./Hello"
    // and "Folder/../Hello", which lead back inside the volume, are refused.
    for (const char *rel : {"../Hello", "Folder/../Hello", "./Hello", "/etc/passwd"})
        EXPECT_EQ(afp_pack_params(false, vol, rel, &st, 0x0001, buf, 0, 1024), -1) << rel;
}

TEST_F(AfpParams, TheRootAndALongVolumeName)
{
    // The block holds the parent ID at 0, the name offset at 4 and the directory's own ID at 6, so
    // the name starts at 10. The root takes its name from the volume, not from the host folder.
    Bytes b = pack(nullptr, 0x0142);
    EXPECT_EQ(u32(&b[0]), 1u);
    EXPECT_EQ(u32(&b[6]), 2u);
    EXPECT_EQ(std::string(b.begin() + 11, b.begin() + 11 + b[10]), "Params");

    afp_volume_remove(name.c_str(), nullptr, 0);
    add(std::string(32, 'L'));
    b = pack(nullptr, 0x0040);
    ASSERT_GE(b.size(), 3u);
    // A file or directory name holds at most 31 characters, so the 32-character volume name is cut
    // to 29 plus "#2". The volume's own parameters below still give all 32.
    EXPECT_EQ(b[2], 31);
    EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 34), std::string(29, 'L') + "#2");
    uint16_t bitmap = 0x0100;
    int n = afp_volume_params(vol, &bitmap, buf, sizeof buf, true);
    ASSERT_EQ(n, 2 + 2 + 1 + 32);
    EXPECT_EQ(bitmap, 0x0100);
    // Volume offsets count from behind the 2-byte bitmap: 2 + 2 = 4, where the length byte is.
    EXPECT_EQ(u16(&buf[2]), 2);
    EXPECT_EQ(buf[4], 32);
}

TEST_F(AfpParams, StoredMetadataLengthsAndAttributes)
{
    Bytes b = pack("Hello", 0x063D);  // attributes, dates, Finder info, lengths
    struct stat st;
    stat(dir.file("Hello").c_str(), &st);
    EXPECT_EQ(u16(&b[0]), 0);
    EXPECT_EQ(u32(&b[2]), afp_time_to_mac(st.st_mtime));  // no stored dates
    EXPECT_EQ(u32(&b[6]), afp_time_to_mac(st.st_mtime));
    // This value stands for a backup date that was never set.
    EXPECT_EQ(u32(&b[10]), 0x80000000u);
    EXPECT_EQ(Bytes(b.begin() + 14, b.begin() + 46), Bytes(32, 0));
    EXPECT_EQ(u32(&b[46]), 12u);
    EXPECT_EQ(u32(&b[50]), 0u);

    afp_meta_t meta{};
    meta.dates_valid = 1;
    meta.dates[0] = 0xA0000001;
    meta.dates[2] = 0xA0000003;
    meta.finder_valid = 1;
    std::memcpy(meta.finder_info, "TEXTttxt", 8);
    meta.attrs_valid = 1;
    // Setting all the bits shows which ones the packer lets through for a file.
    meta.attrs = 0xFFFF;
    const char rsrc[] = "resource";
    // The length 8 leaves out the string's terminating zero and comes back below as the resource
    // fork's length.
    ASSERT_EQ(afp_metadata_write(dir.file("Hello").c_str(), &meta, rsrc, nullptr, 8), 0);
    chmod(dir.file("Hello").c_str(), 0444);
    b = pack("Hello", 0x063D);
    EXPECT_EQ(u16(&b[0]), 0x01E7);  // the stored bits that belong there, WriteInhibit among them
    EXPECT_EQ(u32(&b[2]), 0xA0000001u);
    EXPECT_EQ(u32(&b[10]), 0xA0000003u);
    EXPECT_EQ(std::string(b.begin() + 14, b.begin() + 22), "TEXTttxt");
    EXPECT_EQ(u32(&b[50]), 8u);

    // Without metadata, a file its owner cannot write is write-inhibited.
    chmod(dir.file("Note").c_str(), 0444);
    EXPECT_EQ(u16(&pack("Note", 0x0001)[0]), 0x0020);
}

TEST_F(AfpParams, OffspringCountWhatAWorkstationSees)
{
    // No path and a missing folder both count as empty rather than as an error.
    EXPECT_EQ(afp_offspring_count(nullptr), 0u);
    EXPECT_EQ(afp_offspring_count(dir.file("missing").c_str()), 0u);
    std::ofstream(dir.file("Folder/one")) << "";
    std::ofstream(dir.file("Folder/._one")) << "";         // a companion
    std::ofstream(dir.file("Folder/\xE6\x97\xA5")) << "";  // no Mac Roman form
    mkdir(dir.file("Folder/sub").c_str(), 0755);
    EXPECT_EQ(afp_offspring_count(dir.file("Folder").c_str()), 2u);
    Bytes b = pack("Folder", 0x0200);
    EXPECT_EQ(u16(&b[0]), 2);
    // The root holds Hello, Note and Folder; the volume's side folder is hidden.
    EXPECT_EQ(u16(&pack(nullptr, 0x0200)[0]), 3);
}

TEST_F(AfpParams, ListEntriesCarryTheirLengthAndKind)
{
    struct stat st;
    stat(dir.file("Folder").c_str(), &st);
    int end = afp_pack_entry(true, vol, "Folder", &st, 0x0140, buf, 0, sizeof buf);
    // Two bytes of length and kind, 6 for the name offset and directory ID, 7 for the name and 1
    // pad make 16.
    ASSERT_EQ(end, 2 + 6 + 7 + 1);
    // The length includes its own byte and the pad, so adding it to an entry's position leads to
    // the next entry.
    EXPECT_EQ(buf[0], end);
    EXPECT_EQ(buf[1], 0x80);
    EXPECT_EQ(afp_pack_entry(true, vol, "Folder", &st, 0x0140, buf, 0, 1), -1);
    EXPECT_EQ(afp_pack_entry(true, nullptr, "Folder", &st, 0x0140, buf, 0, sizeof buf), -1);
}

TEST_F(AfpParams, VolumeParametersSizesAndRoom)
{
    uint16_t bitmap = 0;
    // With no fields asked for, the reply is just the echoed bitmap. A null bitmap counts as 0,
    // and failure is 0 here, not -1 as in the packers above.
    EXPECT_EQ(afp_volume_params(vol, &bitmap, buf, sizeof buf, false), 2);
    EXPECT_EQ(afp_volume_params(vol, nullptr, buf, sizeof buf, false), 2);
    EXPECT_EQ(afp_volume_params(nullptr, &bitmap, buf, sizeof buf, false), 0);
    EXPECT_EQ(afp_volume_params(vol, &bitmap, buf, 1, false), 0);

    vol->read_only = 1;
    vol->backup_date = 0;
    bitmap = 0xFFFF;
    int n = afp_volume_params(vol, &bitmap, buf, sizeof buf, false);
    // The name's 1 + 6 bytes follow the fields without a pad, giving an odd total of 37.
    ASSERT_EQ(n, 2 + 28 + 1 + 6);
    EXPECT_EQ(bitmap, 0xFFFF);        // bits 9 to 15 stay, giving no field
    EXPECT_EQ(u16(&buf[2]), 0x0001);  // read-only; no file IDs for AFP 2.0
    EXPECT_EQ(u16(&buf[4]), 2);
    // A backup date of 0 is reported as never set.
    EXPECT_EQ(u32(&buf[14]), 0x80000000u);
    EXPECT_EQ(u16(&buf[18]), vol->vol_id);
    uint32_t free_bytes = u32(&buf[20]), total = u32(&buf[24]);
    // Sizes are capped at 1 GiB less 16 KiB, so this holds however large the host disk is.
    EXPECT_LE(total, 0x3FFFC000u);
    EXPECT_LE(free_bytes, total);
    EXPECT_EQ(u16(&buf[28]), 28);
    EXPECT_EQ(std::string(buf + 31, buf + 37), "Params");

    vol->read_only = 0;
    bitmap = 0x0001;
    afp_volume_params(vol, &bitmap, buf, sizeof buf, true);
    // With the last argument true, bits 2 and 3 appear; bit 0 went with read_only.
    EXPECT_EQ(u16(&buf[2]), 0x000C);

    // Too little room for the name drops bit 8; too little for the fields fails.
    bitmap = 0x0120;
    // The full reply needs 2 + 2 + 2 + 7 = 13 bytes and has 12. The name's offset goes along with
    // its text, leaving the bitmap and volume ID: 4.
    EXPECT_EQ(afp_volume_params(vol, &bitmap, buf, 2 + 4 + 6, false), 4);
    EXPECT_EQ(bitmap, 0x0020);
    bitmap = 0x0120;
    EXPECT_EQ(afp_volume_params(vol, &bitmap, buf, 3, false), 0);
}

}  // namespace
