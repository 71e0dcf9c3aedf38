// The Open Firmware NVRAM image: formatting, variables, checksum, the
// startup-device record and the Name Registry area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machines/runtime/ofnvram.h"

namespace {

// Holds a zero-filled image of OFNVRAM_SIZE bytes, formatted on construction. Passing nullptr
// selects no defaults, and the Open Firmware variables then cannot be read, which suits tests that
// only touch the other areas.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(OFNVRAM_SIZE);
    explicit Image(const ofnvram_defaults_t *defaults = &ofnvram_tnt_defaults)
    {
        ofnvram_format(bytes.data(), defaults);
    }
    uint8_t *data() { return bytes.data(); }
    std::string get(const char *name)
    {
        // Large enough for any string from the 2 KB partition plus its NUL. An empty variable
        // still counts as a successful read, so "" and "<fail>" stay distinct results.
        char buffer[2049];
        return ofnvram_getenv(bytes.data(), name, buffer, sizeof buffer) ? buffer : "<fail>";
    }
    // Multi-byte fields are big-endian: bytes 0x12 0x75 read as 0x1275. Neither reader checks the
    // offset, so callers must stay inside the image.
    uint32_t be16(uint32_t at) const { return (uint32_t)bytes[at] << 8 | bytes[at + 1]; }
    uint32_t be32(uint32_t at) const { return be16(at) << 16 | be16(at + 2); }
};

TEST(OfNvram, FormatsTheTntDefaults)
{
    Image image;
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"little-endian?", "false"}, {"auto-boot?", "true"},      {"real-base", "ffffffff"},
        {"real-size", "100000"},     {"load-base", "4000"},       {"screen-#columns", "64"},
        {"screen-#rows", "28"},      {"selftest-#megs", "0"},     {"boot-device", "/AAPL,ROM"},
        {"boot-file", ""},           {"diag-device", "fd:diags"}, {"input-device", "ttya"},
        {"output-device", "ttya"},   {"boot-command", "boot"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image.get(c.name), c.value) << c.name;
    EXPECT_EQ(image.be16(0x1800), 0x1275u);
    EXPECT_EQ(image.bytes[0x1802], 0x05);
    EXPECT_EQ(image.bytes[0x1803], 0x08);
    EXPECT_EQ(image.be16(0x1806), 0x185Cu);
    // Of the booleans checked above only auto-boot? is true, and it accounts for the single bit
    // set in this flag word.
    EXPECT_EQ(image.be32(0x180C), 0x20000000u);
    // "/AAPL,ROM" ends the image; the boot file, empty, shares its offset.
    EXPECT_EQ(image.be16(0x1834), 0x2000u - 9);
    EXPECT_EQ(image.be16(0x1838), 0x2000u - 9);
    EXPECT_TRUE(ofnvram_partition_valid(image.data()));
    // XPRAM: the stamp, the validity bit, the flags and the pair.
    EXPECT_EQ(0, std::memcmp(image.data() + 0x130C, "NuMc", 4));
    EXPECT_EQ(image.bytes[0x1301] & 0x80, 0x80);
    EXPECT_EQ(image.bytes[0x138A], 0x25);
    EXPECT_EQ(image.bytes[0x13B1], 0x30);
    EXPECT_EQ(ofnvram_get_startup_device(image.data()), 0);
    // ASSERT stops at the first stray byte instead of reporting thousands of them.
    for (uint32_t a = 0; a < 0x1300; a++)
        ASSERT_EQ(image.bytes[a], 0) << a;
    Image gossamer(&ofnvram_gossamer_defaults);
    EXPECT_EQ(gossamer.get("diag-device"), "fd:\\diags");
    EXPECT_EQ(gossamer.get("output-device"), "screen");
    EXPECT_EQ(gossamer.bytes[0x13B1], 0x70);
    EXPECT_EQ(ofnvram_get_startup_device(gossamer.data()), -1);
}

TEST(OfNvram, SetenvParsesEachKind)
{
    // Numbers are parsed as hex with or without 0x, and leading blanks are skipped. The 17-digit
    // value exceeds even 64 bits and reads back as ffffffff, not as its low 32 bits, abcdef01.
    // Rejected rows read back the default, such as 4000 for load-base.
    struct Case {
        const char *name;
        const char *value;
        const char *error;  // NULL: accepted
        const char *reads;
    } cases[] = {
        {"auto-boot?", "FALSE", nullptr, "false"},
        {"auto-boot?", "yes", "a boolean takes true or false", "true"},
        {"load-base", "0x600000", nullptr, "600000"},
        {"load-base", "  600000", nullptr, "600000"},
        {"load-base", "-1", nullptr, "ffffffff"},
        {"load-base", "123456789abcdef01", nullptr, "ffffffff"},
        {"load-base", "12g", "a number takes a hex value", "4000"},
        {"load-base", "", "a number takes a hex value", "4000"},
        {"boot-device", "scsi/sd@3:0", nullptr, "scsi/sd@3:0"},
        {"no-such", "1", "no such Open Firmware variable", nullptr},
        {nullptr, "1", "no such Open Firmware variable", nullptr},
        {"boot-file", nullptr, "no value", ""},
    };
    // A fresh image per case keeps one row's change from leaking into the next. A refused call
    // must leave the image identical byte for byte, not merely keep the variable readable.
    for (const Case &c : cases) {
        Image image;
        std::vector<uint8_t> before = image.bytes;
        const char *error = ofnvram_setenv(image.data(), c.name, c.value);
        EXPECT_STREQ(error, c.error) << (c.name ? c.name : "(null)");
        if (error) {
            EXPECT_EQ(image.bytes, before);
        }
        if (c.reads) {
            EXPECT_EQ(image.get(c.name), c.reads) << c.name;
        }
    }
    Image image;
    ASSERT_EQ(ofnvram_setenv(image.data(), "auto-boot?", "FALSE"), nullptr);
    EXPECT_EQ(image.be32(0x180C) & 0x20000000u, 0u);
    ASSERT_EQ(ofnvram_setenv(image.data(), "load-base", "0x600000"), nullptr);
    // Numbers are 32-bit words starting at 0x1810, and load-base is at index 4, so it sits at
    // 0x1820.
    EXPECT_EQ(image.be32(0x1810 + 4 * 4), 0x600000u);
}

TEST(OfNvram, SetenvRepacksTheStrings)
{
    Image image;
    // String descriptors are four bytes each from 0x1834: a 16-bit offset, then a 16-bit length.
    // Adding 8 skips boot-device and boot-file to reach the offset of diag-device, which goes from
    // 0x1FEF to 0x1FE4 here.
    uint32_t diag_before = image.be16(0x1834 + 8);
    ASSERT_EQ(ofnvram_setenv(image.data(), "boot-file", "mach_kernel"), nullptr);
    // Directly below "/AAPL,ROM"; every later string moves down by 11.
    EXPECT_EQ(image.be16(0x1838), 0x2000u - 9 - 11);
    EXPECT_EQ(image.be16(0x183A), 11u);
    EXPECT_EQ(image.be16(0x1834 + 8), diag_before - 11);
    EXPECT_EQ(image.get("diag-device"), "fd:diags");
    EXPECT_EQ(image.get("boot-command"), "boot");
    // The word at 0x1808 is the offset of the lowest string. Everything between the descriptors'
    // end at 0x185C and that point must be zero, so repacking may leave no remnants of earlier
    // strings.
    uint32_t lowest = image.be16(0x1808);
    for (uint32_t a = 0x185C; a < lowest; a++)
        ASSERT_EQ(image.bytes[a], 0) << a;
    EXPECT_TRUE(ofnvram_partition_valid(image.data()));
}

TEST(OfNvram, StringRoomEndsAt1956Bytes)
{
    // The defaults other than nvramrc take "/AAPL,ROM" + "fd:diags" +
    // "ttya" + "ttya" + "boot" = 29 bytes.
    Image image;
    // The room is 0x2000 - 0x185C = 1956 bytes, so 1927 characters fill it exactly and bring the
    // lowest string down to 0x185C. One character more must be refused with nothing changed.
    std::string fits(OFNVRAM_STRING_ROOM - 29, 'x');
    ASSERT_EQ(ofnvram_setenv(image.data(), "nvramrc", fits.c_str()), nullptr);
    EXPECT_EQ(image.get("nvramrc"), fits);
    EXPECT_EQ(image.be16(0x1808), 0x185Cu);
    std::vector<uint8_t> before = image.bytes;
    std::string over(OFNVRAM_STRING_ROOM - 28, 'y');
    EXPECT_STREQ(ofnvram_setenv(image.data(), "nvramrc", over.c_str()),
                 "the strings do not fit in the 2 KB partition");
    EXPECT_EQ(image.bytes, before);

    uint8_t partition[OFNVRAM_PARTITION_SIZE];
    // The 0xAA fill is a marker: pack has to reject the oversized string before it writes the
    // first byte. The initializer sets only the first length; the rest are zero, matching their
    // null pointers.
    std::memset(partition, 0xAA, sizeof partition);
    const char *strings[OFNVRAM_STRINGS] = {};
    uint32_t lengths[OFNVRAM_STRINGS] = {OFNVRAM_STRING_ROOM + 1};
    std::string big(OFNVRAM_STRING_ROOM + 1, 'z');
    strings[0] = big.c_str();
    uint32_t numbers[OFNVRAM_NUMBERS] = {};
    EXPECT_FALSE(ofnvram_pack(partition, 0, numbers, strings, lengths));
    EXPECT_EQ(partition[0], 0xAA);
}

TEST(OfNvram, DamagedPartitionIsRefused)
{
    // Each value is a bit index from the partition start: bit / 8 picks the byte and bit % 8 the
    // bit within it. For example, 5 * 8 + 1 = 41 flips bit 1 of 0x1805. The set covers the header,
    // the flags, a descriptor and the last string byte.
    for (uint32_t bit : {0u, 5u * 8 + 1, 0x0Cu * 8, 0x40u * 8 + 7, 0x7FFu * 8 + 3}) {
        Image image;
        image.bytes[0x1800 + bit / 8] ^= (uint8_t)(1 << (bit % 8));
        std::vector<uint8_t> before = image.bytes;
        char buffer[16];
        EXPECT_EQ(ofnvram_getenv(image.data(), "auto-boot?", buffer, sizeof buffer), 0) << bit;
        // Writing the value the variable already had is still refused, so setenv does not repair a
        // damaged partition by rewriting it.
        EXPECT_STREQ(ofnvram_setenv(image.data(), "auto-boot?", "true"),
                     "the Open Firmware partition is not valid");
        EXPECT_EQ(image.bytes, before);
    }
    Image blank(nullptr);
    EXPECT_EQ(blank.get("auto-boot?"), "<fail>");
    // An out-of-range descriptor reads as an empty string.
    Image image;
    char buffer[16];
    EXPECT_EQ(ofnvram_getenv(image.data(), "boot-device", buffer, 0), 0);
    // Five bytes hold four characters and the NUL. A shortened read still returns nonzero, so the
    // return value alone does not reveal truncation.
    EXPECT_EQ(ofnvram_getenv(image.data(), "boot-device", buffer, 5), 3);
    EXPECT_STREQ(buffer, "/AAP");
}

TEST(OfNvram, SetenvListStopsAtTheFirstFailure)
{
    Image image;
    // Names and values alternate, separated by NULs, and the count argument gives the number of
    // pairs. A value starting with an octal digit could not directly follow \0 here, because the
    // escape would absorb it.
    static const char pairs[] = "auto-boot?\0false\0load-base\0zz\0boot-file\0x";
    const char *name = nullptr;
    EXPECT_STREQ(ofnvram_setenv_list(image.data(), 3, pairs, &name), "a number takes a hex value");
    EXPECT_STREQ(name, "load-base");
    // Pairs before the failure stay applied, as there is no rollback, and pairs after it are never
    // tried.
    EXPECT_EQ(image.get("auto-boot?"), "false");
    EXPECT_EQ(image.get("boot-file"), "");

    name = nullptr;
    static const char good[] = "boot-device\0hd:9\0input-device\0kbd";
    EXPECT_EQ(ofnvram_check_tnt(2, good, &name), nullptr);
    static const char bad[] = "boot-device\0hd:9\0bogus?\0true";
    EXPECT_STREQ(ofnvram_check_gossamer(2, bad, &name), "no such Open Firmware variable");
    EXPECT_STREQ(name, "bogus?");
}

TEST(OfNvram, StartupDeviceRecord)
{
    // Two encodings are read. With three leading FF bytes, the ID is the inverted last byte minus
    // 0x20: DC gives 0x23, so 3. Otherwise the ID is the first byte shifted right by three, with
    // 01 in the second byte: 18 01 gives 3. ID 7 is refused in both forms.
    struct Case {
        uint8_t b[4];
        int id;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xDC}, 3},  {{0xFF, 0xFF, 0xFF, 0xDF}, 0},
        {{0xFF, 0xFF, 0xFF, 0xD8}, -1}, {{0x18, 0x01, 0x00, 0x00}, 3},
        {{0x38, 0x00, 0x00, 0x00}, -1}, {{0x30, 0x02, 0x00, 0x00}, -1},
        {{0x00, 0x00, 0x66, 0x66}, -1},
    };
    for (const Case &c : cases) {
        Image image(nullptr);
        std::memcpy(image.data() + 0x1378, c.b, 4);
        EXPECT_EQ(ofnvram_get_startup_device(image.data()), c.id)
            << std::hex << (int)c.b[0] << " " << (int)c.b[3];
    }
    Image image(nullptr);
    ofnvram_set_startup_device(image.data(), 5, &ofnvram_gossamer_defaults);
    // 5 << 3 is 0x28, followed by the 01 byte.
    EXPECT_EQ(image.be32(0x1378), 0x28010000u);
    EXPECT_EQ(ofnvram_get_startup_device(image.data()), 5);
    // 7 is not a usable ID, so the earlier record is replaced by one that reads as no device.
    ofnvram_set_startup_device(image.data(), 7, &ofnvram_gossamer_defaults);
    EXPECT_EQ(image.be32(0x1378), 0x00006666u);
    EXPECT_EQ(ofnvram_get_startup_device(image.data()), -1);
}

TEST(OfNvram, NameRegistryFillsAfter51Entries)
{
    Image image(nullptr);
    const uint8_t header[6] = {0x11, 0x40, 0x00, 0x00, 0x10, 0x0B};
    uint8_t value[8] = {0, 0x12, 1, 0x08};
    EXPECT_EQ(ofnvram_nr_find(image.data(), "gprf"), nullptr);
    ASSERT_TRUE(ofnvram_nr_append(image.data(), header, "gprf", value));
    // The word at 0x1400 is the offset just past the last entry. Entries start at 0x1402 and take
    // 20 bytes, with the value at byte 12 of each, so the first one ends at 0x1416.
    EXPECT_EQ(image.be16(0x1400), 0x1416u);
    // The result points into the image at the stored value, not at a copy.
    uint8_t *found = ofnvram_nr_find(image.data(), "gprf");
    ASSERT_EQ(found, image.data() + 0x1402 + 12);
    EXPECT_EQ(found[2], 1);
    // Repeated names are appended, not merged. With the first entry, 51 * 20 = 1020 bytes bring
    // the end to 0x17FE; another would end at 0x1812, past the partition start at 0x1800.
    for (int i = 1; i < 51; i++)
        ASSERT_TRUE(ofnvram_nr_append(image.data(), header, "abcd", value)) << i;
    EXPECT_EQ(image.be16(0x1400), 0x17FEu);
    EXPECT_FALSE(ofnvram_nr_append(image.data(), header, "abcd", value));
    // An end offset beyond the area makes it count as empty.
    image.bytes[0x1400] = 0x18;
    // The gprf entry's bytes are still in place, so the null result comes from the end offset
    // alone.
    image.bytes[0x1401] = 0x00;
    EXPECT_EQ(ofnvram_nr_find(image.data(), "gprf"), nullptr);
}

}  // namespace
