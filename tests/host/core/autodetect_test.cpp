// Media autodetection against images made by independent tools (hfsutils'
// hformat, genisoimage, gzip) and against junk, and the document's form.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/autodetect.h"
#include "host_core_fixture.h"
#include "support/archive_fixtures.h"

namespace {

using hostcoretest::BootedCore;

// Looks the program up through the shell, so that a test can skip when it is missing; the captured
// output is not used.
bool tool(const char *name)
{
    std::string out;
    return tqtest::run(std::string("command -v ") + name, &out) == 0;
}

// Returns the document for a path, or "-1" when the call fails. It asks for the length with no
// buffer first, then fetches the text, and expects both calls to report the same length.
std::string detect(const std::string &path)
{
    uint32_t n = autodetect_media(path.c_str(), nullptr, 0);
    // Tested before the buffer is sized, because n + 1 would wrap to 0 for this value.
    if (n == (uint32_t)-1)
        return "-1";
    // The reported length leaves out the terminator, hence the extra byte.
    std::vector<char> buf(n + 1);
    EXPECT_EQ(autodetect_media(path.c_str(), buf.data(), buf.size()), n);
    return buf.data();
}

// An HFS volume of kb kilobytes made by hformat.
bool hfs_image(const std::string &path, int kb)
{
    std::string out;
    // hfsutils remembers the current volume under HOME, so each image gets a private home folder
    // beside it, and humount closes the volume before detection reads the file. The steps are
    // chained, so a failure in one of them makes the result false. The path goes between single
    // quotes and must not contain one.
    return tool("hformat") && tqtest::run("dd if=/dev/zero of='" + path + "' bs=1024 count=" +
                                              std::to_string(kb) + " && HOME='" + path +
                                              ".home' && mkdir -p \"$HOME\" && export HOME && "
                                              "hformat -l Test '" +
                                              path + "' && humount",
                                          &out) == 0;
}

// The winning match is repeated as the first candidate. The second core gets the same bay and kind
// at 0.8 times the confidence: 0.96 * 0.8 = 0.768.
const char kFloppyDoc[] =
    "{\"detected\":true,\"core_id\":\"tq_mac68k\",\"display_name\":\"Apple Macintosh 68k\","
    "\"confidence\":0.96,\"media_bay\":\"fdd0\",\"media_kind\":\"floppy\","
    "\"suggested_options\":{},\"candidates\":[{\"core_id\":\"tq_mac68k\",\"display_name\":"
    "\"Apple Macintosh 68k\",\"confidence\":0.96,\"media_bay\":\"fdd0\",\"media_kind\":"
    "\"floppy\"},{\"core_id\":\"tq_macppc\",\"display_name\":\"Apple Power Macintosh\","
    "\"confidence\":0.768,\"media_bay\":\"fdd0\",\"media_kind\":\"floppy\"}]}";

TEST(Autodetect, HformatFloppyAndDiskAndTheirGzipCopies)
{
    tqtest::TempDir dir;
    // Both images hold the same kind of file system, so it is the size that makes 800 KiB a floppy
    // and 20 MiB a hard disk.
    if (!hfs_image(dir.file("game.dsk"), 800) || !hfs_image(dir.file("big.img"), 20 * 1024))
        GTEST_SKIP() << "hfsutils (hformat) is not installed";
    EXPECT_EQ(detect(dir.file("game.dsk")), kFloppyDoc);
    std::string big = detect(dir.file("big.img"));
    EXPECT_NE(big.find("\"media_bay\":\"hdd0\",\"media_kind\":\"hdd\""), std::string::npos) << big;

    // Short buffers still learn the full length, and are terminated.
    char small[10];
    EXPECT_EQ(autodetect_media(dir.file("game.dsk").c_str(), small, sizeof small),
              sizeof kFloppyDoc - 1);
    // Ten bytes hold nine characters and the terminator.
    EXPECT_STREQ(small, "{\"detecte");

    std::string out;
    // The -k option keeps game.dsk, which is copied again further down.
    ASSERT_EQ(tqtest::run("gzip -k '" + dir.file("game.dsk") + "'", &out), 0) << out;
    std::string gz = detect(dir.file("game.dsk.gz"));
    EXPECT_NE(gz.find("\"core_id\":\"tq_mac68k\""), std::string::npos) << gz;
    EXPECT_NE(gz.find("\"media_bay\":\"fdd0\",\"media_kind\":\"floppy\",\"archive_format\":"
                      "\"gz\",\"archive_entries\":1"),
              std::string::npos)
        << gz;

    // A name ending in .part is never detected, whatever it holds.
    ASSERT_EQ(
        tqtest::run("cp '" + dir.file("game.dsk") + "' '" + dir.file("game.dsk.part") + "'", &out),
        0);
    // The copy has the same bytes as the floppy detected above, so only its name can be the reason
    // for the refusal.
    autodetect_result_t r;
    autodetect_probe_file(dir.file("game.dsk.part").c_str(), &r);
    EXPECT_FALSE(r.detected);
}

TEST(Autodetect, GenisoimageHybridIsACdAndPlainIsoIsNone)
{
    tqtest::TempDir dir;
    if (!tool("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    std::string out;
    ASSERT_EQ(tqtest::run("mkdir -p '" + dir.file("tree") + "' && echo hello > '" +
                              dir.file("tree/readme.txt") + "' && genisoimage -quiet -hfs -o '" +
                              dir.file("hybrid.iso") + "' '" + dir.file("tree") +
                              "' && genisoimage -quiet -o '" + dir.file("plain.iso") + "' '" +
                              dir.file("tree") + "'",
                          &out),
              0)
        << out;
    // The HFS side is what makes the disc a match: the plain image below has the same files
    // without it and yields no candidate.
    std::string hybrid = detect(dir.file("hybrid.iso"));
    EXPECT_NE(hybrid.find("\"core_id\":\"tq_mac68k\",\"display_name\":\"Apple Macintosh 68k\","
                          "\"confidence\":0.96,\"media_bay\":\"cd0\",\"media_kind\":\"cdrom\""),
              std::string::npos)
        << hybrid;
    EXPECT_EQ(detect(dir.file("plain.iso")), "{\"detected\":false,\"candidates\":[]}");
}

// A gzip file of 512 MiB of zeros named like a disk image: detection reads
// the member's head within its budget of decoded bytes, so the process's
// peak memory grows by far less than the decoded size.
TEST(Autodetect, AGzipBombCostsOnlyItsHead)
{
    if (!tool("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    tqtest::TempDir dir;
    std::string out;
    // The zeros go through a pipe, so only the small compressed file reaches the disk.
    ASSERT_EQ(
        tqtest::run("head -c 536870912 /dev/zero | gzip -1 > '" + dir.file("disk.img.gz") + "'",
                    &out),
        0)
        << out;
    rusage before{}, after{};
    // ru_maxrss is a high-water mark, counted in KiB on Linux, so the difference is how far this
    // detection raised the process's peak. The limit of 256 * 1024 KiB is 256 MiB, half of the
    // decoded size.
    getrusage(RUSAGE_SELF, &before);
    detect(dir.file("disk.img.gz"));
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "KiB of peak memory";
}

TEST(Autodetect, JunkHiddenAndMissingPaths)
{
    tqtest::TempDir dir;
    // Junk that can be read gives this document, whereas a path that cannot be opened gives -1;
    // the checks below keep the two apart.
    const char kNone[] = "{\"detected\":false,\"candidates\":[]}";
    struct Junk {
        const char *name;
        std::vector<uint8_t> bytes;
    } junk[] = {
        {"empty.dsk", {}},
        {"tiny.img", {1, 2, 3}},
        {"noise.dsk", std::vector<uint8_t>(5000, 0xA5)},
        {"fake.gz", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {"fake.zip",
         {'P', 'K', 5, 6, 0, 0, 0, 0, 9, 0, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
        {"dc42.image", std::vector<uint8_t>(100, 0)},
    };
    // The index refers to the dc42.image row, so a row added before it would move this byte into
    // another file.
    junk[5].bytes[82] = 1;  // a Disk Copy header whose data size is 0
    for (const Junk &j : junk) {
        ASSERT_TRUE(tqtest::write_file(dir.file(j.name), j.bytes));
        EXPECT_EQ(detect(dir.file(j.name)), kNone) << j.name;
    }
    // The folder now holds the files written by the loop, so it is searched as a whole and still
    // has no match.
    EXPECT_EQ(detect(dir.path()), kNone) << "a folder of junk";
    EXPECT_EQ(detect(dir.file("missing.dsk")), "-1");
    EXPECT_EQ(detect(""), "-1");
    EXPECT_EQ(autodetect_media(nullptr, nullptr, 0), (uint32_t)-1);

    tqtest::TempDir hidden;
    std::string out;
    tqtest::run("mkdir -p '" + hidden.file("__MACOSX") + "' '" + hidden.file(".git") + "'", &out);
    // The same bytes are stored under each name in this part. Only d.moof is found, which shows
    // that the others were passed over for their names or folders and not for their contents.
    std::vector<uint8_t> moof = {'M', 'O', 'O', 'F', 0xFF, 0x0A, 0x0D, 0x0A};
    moof.resize(4096);
    ASSERT_TRUE(tqtest::write_file(hidden.file("__MACOSX/a.moof"), moof));
    ASSERT_TRUE(tqtest::write_file(hidden.file(".git/b.moof"), moof));
    ASSERT_TRUE(tqtest::write_file(hidden.file(".c.moof"), moof));
    EXPECT_EQ(detect(hidden.path()), kNone);
    ASSERT_TRUE(tqtest::write_file(hidden.file("d.moof"), moof));
    EXPECT_NE(detect(hidden.path()).find("\"confidence\":0.98,\"media_bay\":\"fdd0\""),
              std::string::npos);
}

TEST(Autodetect, SniffRulesByBytes)
{
    std::vector<uint8_t> dc42(84 + 1110, 0);
    dc42[0] = 6;
    std::memcpy(&dc42[1], "-not a", 6);
    dc42[66] = 0x0C;  // 819200 data bytes
    dc42[82] = 1;
    autodetect_result_t r;
    ASSERT_TRUE(
        autodetect_sniff(dc42.data(), dc42.size(), nullptr, 0, 84 + 819200, "image", false, &r));
    EXPECT_STREQ(r.core_id, "tq_lisa");
    // Unlike the Macintosh floppy above, a Lisa disk does not offer the PowerPC core as a second
    // candidate.
    EXPECT_EQ(autodetect_document(&r).find("tq_macppc"), std::string::npos) << "no alternative";

    std::vector<uint8_t> cd(40960, 0);
    cd[1] = 0xFF;
    std::memset(&cd[1], 0xFF, 10);
    cd[15] = 1;
    // A raw CD sector has 16 bytes of sync and header before its data, so the partition map entry
    // of block 1 is at 16 + 512 = 528.
    cd[528] = 'P';
    cd[529] = 'M';
    // The size is passed as a number, so the buffer needs only the head of the disc. 2352 * 60000
    // is 141120000 bytes, just over the 134217728 of 128 MiB, and the PowerPC core comes first
    // with the 68k core still listed.
    uint64_t big = 2352ull * 60000;  // above 128 MiB
    autodetect_result_t c;
    ASSERT_TRUE(autodetect_sniff(cd.data(), cd.size(), nullptr, 0, big, "bin", false, &c));
    EXPECT_STREQ(c.core_id, "tq_macppc");
    EXPECT_STREQ(c.media_bay, "cd0");
    EXPECT_NE(autodetect_document(&c).find("{\"core_id\":\"tq_mac68k\""), std::string::npos);

    std::vector<uint8_t> tail(1024, 0);
    // The mark is at the start of the last 512 bytes of the file. The head is plain filler, so the
    // match can come only from the tail.
    std::memcpy(&tail[512], "koly", 4);
    std::vector<uint8_t> head(4096, 0x11);
    autodetect_result_t u;
    ASSERT_TRUE(autodetect_sniff(head.data(), head.size(), tail.data(), tail.size(), 1 << 20, "dmg",
                                 false, &u));
    EXPECT_EQ(u.confidence, 0.94);
    autodetect_result_t f;
    // With no tail and a meaningless head, the dc42 extension is all that is left to go by, which
    // gives the lower confidence of 0.85.
    ASSERT_TRUE(autodetect_sniff(head.data(), head.size(), nullptr, 0, 1 << 20, "dc42", true, &f));
    EXPECT_EQ(f.confidence, 0.85);
    EXPECT_STREQ(f.media_bay, "fdd0");
    // The same call with only 15 bytes of head is refused, so the extension does not help a file
    // that is too short.
    EXPECT_FALSE(autodetect_sniff(head.data(), 15, nullptr, 0, 1 << 20, "dc42", true, &f));
}

// An archive holding a floppy starts on the PowerPC core when any member
// hints at PowerPC software: by its name, its extension, its file type, or
// an application's native code; a member without a hint leaves it 68k.
TEST(Autodetect, AnArchivesPowerPcHints)
{
    if (!tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    // Exactly 64 KiB, the smallest size accepted as native code here; the last row drops one byte
    // and falls back to the 68k core.
    std::vector<uint8_t> peff(65536, 0x4E);
    std::memcpy(peff.data(), "Joy!peffpwpc", 12);
    struct Row {
        const char *member;
        const char *finder;  // type, creator and flags; nullptr: no Mac metadata
        std::vector<uint8_t> data;
        const char *core;
    } const rows[] = {
        {"Scene", "TEXTttxt\0\0", {1, 2, 3}, "tq_mac68k"},
        {"Scene", "3DMF3Dvw\0\0", {1, 2, 3}, "tq_macppc"},
        {"scene.3dmf", nullptr, {1, 2, 3}, "tq_macppc"},
        {"PowerMac-Notes", nullptr, {1, 2, 3}, "tq_macppc"},
        {"Game", "APPLgame\0\0", peff, "tq_macppc"},
        {"Game", "APPLgame\0\0", std::vector<uint8_t>(peff.begin(), peff.end() - 1),
         "tq_mac68k"},  // too small to hold native code
    };
    for (const Row &row : rows) {
        // The finder text contains zero bytes, so its length is given explicitly; the first four
        // characters are the file type.
        SCOPED_TRACE(std::string(row.member) + " " +
                     (row.finder ? std::string(row.finder, 4) : ""));
        tqtest::TempDir dir;
        std::string tree = dir.file("tree");
        ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tree + "/__MACOSX").c_str(), 0700), 0);
        // This is the floppy of each archive. Its filler bytes are recognised by extension only,
        // so the choice of core is left to the other member.
        ASSERT_TRUE(tqtest::write_file(tree + "/game.dc42", std::vector<uint8_t>(2048, 0x33)));
        ASSERT_TRUE(tqtest::write_file(tree + "/" + row.member, row.data));
        // Finder data travels in an AppleDouble file named ._ plus the member's name under
        // __MACOSX, the layout macOS uses in zip archives.
        if (row.finder) {
            ASSERT_TRUE(tqtest::write_file(tree + "/__MACOSX/._" + row.member,
                                           archive_fixtures::apple_double({}, row.finder)));
        }
        std::string out;
        // Zipping from inside the tree keeps the member names relative, and writing to the parent
        // folder keeps the archive out of itself.
        ASSERT_EQ(tqtest::run("cd '" + tree + "' && zip -q -r ../a.zip .", &out), 0) << out;
        autodetect_result_t r;
        autodetect_probe_file(dir.file("a.zip").c_str(), &r);
        EXPECT_TRUE(r.detected);
        EXPECT_STREQ(r.core_id, row.core);
        EXPECT_STREQ(r.media_bay, "fdd0");
        EXPECT_STREQ(r.media_kind, "floppy");
        EXPECT_EQ(r.archive_format, "zip");
    }
}

// Detects the ROM by itself first, then the folder that holds it once a floppy image has been
// added beside it.
TEST_F(BootedCore, RomFileAndFolderWhereAFloppyOutscoresIt)
{
    std::string rom = put_rom(dir.file("res"));
    std::string doc = detect(rom);
    // A ROM goes into no drive, so its media bay is empty.
    EXPECT_NE(doc.find("\"confidence\":0.99,\"media_bay\":\"\",\"media_kind\":\"rom\","
                       "\"rom_id\":\"4d1eeae1\""),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\"rom_supported\":true"), std::string::npos);
    EXPECT_NE(doc.find("\"suggested_options\":{\"model\":\"plus\"}"), std::string::npos) << doc;
    // The text runs to the closing brackets, so it also proves that the 68k core is the only
    // candidate.
    EXPECT_NE(doc.find("\"candidates\":[{\"core_id\":\"tq_mac68k\",\"display_name\":\"Apple "
                       "Macintosh 68k\",\"confidence\":0.99,\"media_bay\":\"\",\"media_kind\":"
                       "\"rom\"}]}"),
              std::string::npos)
        << doc;
    // 0.85 by extension beats the ROM's 0.99 - 0.2.
    ASSERT_TRUE(tqtest::write_file(dir.file("res/disk.dc42"), std::vector<uint8_t>(2048, 0x33)));
    // Inside a folder the ROM counts for 0.79, which is why the floppy's 0.85 wins although the
    // ROM scored 0.99 as a single file.
    std::string folder = detect(dir.file("res"));
    EXPECT_NE(folder.find("\"confidence\":0.85,\"media_bay\":\"fdd0\""), std::string::npos)
        << folder;
}

}  // namespace
