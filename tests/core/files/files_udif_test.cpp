// The files members that write, convert, check and create disk images:
// what they write is read back by other tools (dmg2img, qemu-img).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/object.h"
#include "support/object_checks.h"

using filestest::pattern;
using filestest::str;
using filestest::tool;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

// Reads the u member without looking at the value's kind, so it suits keys that hold unsigned
// numbers. A missing key gives all ones, which makes the caller's comparison fail instead of
// following a null pointer.
uint64_t key(const value_t &map, const char *name)
{
    value_t *v = value_map_get(&map, name);
    return v ? v->u : ~0ull;
}

// A disk with zero runs, repeated text and noise, so every chunk kind shows.
std::vector<uint8_t> sample_disk(size_t sectors)
{
    // The disk is laid out in quarters: text, zeros, noise, zeros. For 6000 sectors (3,072,000
    // bytes) text fills 0 to 767,999, noise starts at 1,536,000 and runs 768,000 bytes, and the
    // rest keeps the zeros set here.
    std::vector<uint8_t> disk(sectors * 512, 0);
    std::vector<uint8_t> noise = pattern(disk.size() / 4, 9);
    std::copy(noise.begin(), noise.end(), disk.begin() + disk.size() / 2);
    // The string is 14 characters long with its trailing space, hence the modulus; the terminating
    // null is not copied.
    for (size_t i = 0; i < disk.size() / 4; i++)
        disk[i] = "Tovalune disk "[i % 14];
    return disk;
}

// Takes over the arguments: they are freed once the call returns, so the caller must not use or
// free them again. The result belongs to the caller.
value_t call_list(const char *path, std::vector<value_t> args)
{
    value_t r = obj_call(obj_resolve_path(emu(), path), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return r;
}

// Decodes an image with dmg2img and returns the raw bytes. The exit status and messages are
// dropped, so a failed decode shows up when the caller compares contents. Callers check that the
// tool exists before comparing.
std::vector<uint8_t> oracle_decode(const TempDir &dir, const std::string &dmg)
{
    std::string out = dir.file("oracle.raw"), ignored;
    // The output name is the same on every call within a test. Without this, a failed second
    // decode would leave the first result in place, and a test that decodes the same disk twice
    // would still pass.
    std::remove(out.c_str());
    if (tool("dmg2img"))
        tqtest::run("dmg2img -s '" + dmg + "' '" + out + "' >/dev/null 2>&1", &ignored);
    return read_file(out);
}

// gtest builds a new fixture for each test, so each one gets its own directory and files_register
// runs again before it. Handles of open images are not part of the fixture: a test has to finish
// or abort those it opens.
class FilesUdif : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    TempDir dir;
};

TEST_F(FilesUdif, UploadedBytesBecomeAnImageOtherToolsRead)
{
    // 6000 sectors are 3,072,000 bytes, so the loop below runs twice: 2,097,152 bytes, then the
    // remaining 974,848.
    std::vector<uint8_t> disk = sample_disk(6000);  // more than one window
    // Nothing creates the "up" directory here, so opening the image has to make the missing
    // parent.
    std::string src = dir.file("upload.raw"), dmg = dir.file("up/loaded.dmg");
    ASSERT_TRUE(write_file(src, disk));
    // The arguments are path, chunk_kb, level, source name and origin. The empty level means the
    // default, and the others come back through files.udif_info below.
    value_t handle = path_call("files.udif_open", {str(dmg), val_int(16), val_str(""),
                                                   val_str("loaded.img"), val_str("here")});
    ASSERT_EQ(handle.kind, (uint32_t)VK_INT) << error_text(handle);
    uint64_t stored = 0;
    for (uint64_t at = 0; at < disk.size(); at += 2097152) {
        // No data passes through the arguments: xfer_read leaves the bytes in a shared window and
        // returns their count, and udif_append takes that many from it. The two calls must stay
        // paired in this order, or the append would take other bytes.
        value_t n = path_call("files.xfer_read", {str(src), val_uint(8, at), val_uint(8, 2097152)});
        value_t s = path_call("files.udif_append", {val_int(handle.i), val_uint(8, n.u)});
        ASSERT_EQ(s.kind, (uint32_t)VK_UINT) << error_text(s);
        // The running count of stored bytes may stand still between appends but must not go down.
        EXPECT_GE(s.u, stored);
        stored = s.u;
    }
    value_t stats = path_call("files.udif_finish", {val_int(handle.i)});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    EXPECT_EQ(key(stats, "sectors"), 6000u);
    EXPECT_EQ(key(stats, "bytes_in"), disk.size());
    // stored_bytes counts the whole file, not just the chunk data.
    EXPECT_EQ(key(stats, "stored_bytes"), std::filesystem::file_size(dmg));
    // The checksum covers the raw disk contents, zero runs included, so it does not depend on
    // chunk size or codec.
    EXPECT_EQ(key(stats, "crc"), crc32_update(0, disk.data(), disk.size()));
    value_free(&stats);
    if (tool("dmg2img")) {
        EXPECT_EQ(oracle_decode(dir, dmg), disk);
    }

    value_t info = path_call("files.udif_info", {str(dmg)});
    ASSERT_EQ(info.kind, (uint32_t)VK_MAP) << error_text(info);
    EXPECT_EQ(key(info, "sectors"), 6000u);
    EXPECT_EQ(key(info, "max_chunk_bytes"), 16u * 1024);
    EXPECT_EQ(std::string(value_map_get(&info, "source_name")->s), "loaded.img");
    EXPECT_EQ(std::string(value_map_get(&info, "origin")->s), "here");
    EXPECT_TRUE(value_map_get(&info, "tq_profile")->b);
    value_free(&info);

    // The handle is free again; an abandoned image leaves nothing.
    EXPECT_EQ(error_text(path_call("files.udif_append", {val_int(handle.i), val_uint(8, 1)})),
              "no image is being written under handle " + std::to_string(handle.i));
    value_t h = path_call("files.udif_open", {str(dir.file("gone.dmg"))});
    ASSERT_EQ(h.kind, (uint32_t)VK_INT) << error_text(h);
    EXPECT_EQ(path_call("files.udif_abort", {val_int(h.i)}).b, 1);
    EXPECT_FALSE(tqtest::have(dir.file("gone.dmg")));
    // A handle that was not given out gets the same message as one already finished.
    EXPECT_EQ(error_text(path_call("files.udif_abort", {val_int(7)})),
              "no image is being written under handle 7");
}

TEST_F(FilesUdif, AtMostFourImagesAreWrittenAtOnce)
{
    std::vector<int64_t> handles;
    for (int i = 0; i < 4; i++) {
        value_t h = path_call("files.udif_open", {str(dir.file(std::to_string(i) + ".dmg"))});
        ASSERT_EQ(h.kind, (uint32_t)VK_INT) << error_text(h);
        // Handles are handed out from 0 upward, lowest free one first. This holds only if earlier
        // tests in the same process have released theirs.
        EXPECT_EQ(h.i, i);
        handles.push_back(h.i);
    }
    EXPECT_EQ(error_text(path_call("files.udif_open", {str(dir.file("5.dmg"))})),
              "too many images being written (at most 4)");
    // The four slots outlive this test; left open, they would make files.udif_open fail in the
    // tests that follow.
    for (int64_t h : handles)
        path_call("files.udif_abort", {val_int(h)});
}

TEST_F(FilesUdif, ArgumentChecks)
{
    std::string dst = dir.file("x.dmg");
    struct Case {
        const char *method;
        std::vector<value_t> args;
        const char *error;
    };
    // An empty string skips an optional argument, while "0" is read as a number and refused. The
    // convert cases name a source "a" that is not there, and the append case has no image open
    // under handle 0, so these checks must come before the source or the handle is looked up.
    const Case cases[] = {
        {"files.udif_open",
         {str(dst), val_int(6)},
         "files.udif_open: chunk_kb 6 must be a power of two in 4..1024"},
        {"files.udif_open",
         {str(dst), val_int(2048)},
         "files.udif_open: chunk_kb 2048 must be a power of two in 4..1024"},
        {"files.udif_open",
         {str(dst), val_str("0")},
         "files.udif_open: chunk_kb 0 must be a power of two in 4..1024"},
        {"files.udif_open",
         {str(dst), val_str(""), val_int(10)},
         "files.udif_open: level out of range (0..9)"},
        {"files.udif_open",
         {str(dst), val_str(""), val_int(-1)},
         "files.udif_open: level out of range (0..9)"},
        {"files.udif_open",
         {str(dst), val_str(""), val_str(""), val_str(""), val_str(""), val_str("lzma")},
         "files.udif_open: codec 'lzma' is neither zlib nor xz"},
        {"files.udif_append",
         {val_int(0), val_uint(8, 2097153)},
         "files.udif_append: 2097153 bytes is more than the 2097152-byte window"},
        {"files.convert",
         {str("a"), str(dst), val_str(""), val_str(""), val_str("UDIF")},
         "files.convert: format 'UDIF' is not udif, raw or moof"},
        {"files.convert",
         {str("a"), str(dir.file("x.img")), val_str(""), val_str(""), val_str("moof")},
         nullptr},
        {"files.convert",
         {str("a"), str(dst), val_int(3)},
         "files.convert: chunk_kb 3 must be a power of two in 4..1024"},
        {"files.convert",
         {str("a"), str(dst), val_str(""), val_str(""), val_str(""), val_str(""), val_str(""),
          val_str("bz2")},
         "files.convert: codec 'bz2' is neither zlib nor xz"},
    };
    for (const Case &c : cases) {
        // A null error marks the one message that contains a temporary path, which cannot be
        // written in the table and is put together here.
        std::string want = c.error ? c.error
                                   : "files.convert: a MOOF destination is named .moof ('" +
                                         dir.file("x.img") + "')";
        value_t r = call_list(c.method, c.args);
        EXPECT_EQ(error_text(r), want) << c.method;
    }
    // Each refused call must stop before it creates the destination.
    EXPECT_FALSE(tqtest::have(dst));
}

TEST_F(FilesUdif, ConvertRoundTripsAndRefusesToOverwrite)
{
    // 4100 sectors are 2,099,200 bytes, just 2,048 past 2 MiB, so the image ends in a short piece.
    std::vector<uint8_t> disk = sample_disk(4100);
    std::string raw = dir.file("disk.img"), dmg = dir.file("out/disk.dmg"),
                xz = dir.file("out/disk-xz.dmg"), back = dir.file("back.img");
    ASSERT_TRUE(write_file(raw, disk));
    // With no format given, the .dmg name selects UDIF.
    value_t stats = path_call("files.convert", {str(raw), str(dmg)});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    EXPECT_EQ(key(stats, "sectors"), 4100u);
    EXPECT_EQ(key(stats, "crc"), crc32_update(0, disk.data(), disk.size()));
    value_free(&stats);
    if (tool("dmg2img")) {
        EXPECT_EQ(oracle_decode(dir, dmg), disk);
    }
    if (tool("qemu-img")) {
        std::string out;
        std::string q = dir.file("qemu.raw");
        EXPECT_EQ(
            tqtest::run("qemu-img convert -f dmg -O raw '" + dmg + "' '" + q + "' 2>&1", &out), 0)
            << out;
        EXPECT_EQ(read_file(q), disk);
    }
    value_t info = path_call("files.udif_info", {str(dmg)});
    // No source name was passed, so the file name of the source is stored, without its directory.
    EXPECT_EQ(std::string(value_map_get(&info, "source_name")->s), "disk.img");
    value_free(&info);

    // The empty strings hold the places of format and the two arguments after it, so that the
    // codec lands in eighth position. Chunks are 256 KB and the level is 3.
    stats = path_call("files.convert", {str(raw), str(xz), val_int(256), val_int(3), val_str(""),
                                        val_str(""), val_str(""), val_str("xz")});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    value_free(&stats);
    stats = path_call("files.verify", {str(xz)});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    EXPECT_EQ(key(stats, "sectors"), 4100u);
    EXPECT_EQ(key(stats, "stored_bytes"), std::filesystem::file_size(xz));
    value_free(&stats);
    stats =
        path_call("files.convert", {str(xz), str(back), val_str(""), val_str(""), val_str("raw")});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    EXPECT_EQ(key(stats, "bytes_in"), disk.size());
    value_free(&stats);
    EXPECT_EQ(read_file(back), disk);

    // Never over an existing file, never from a missing one.
    EXPECT_EQ(error_text(path_call("files.convert", {str(raw), str(back)})),
              "'" + back + "' exists (refuses to overwrite)");
    EXPECT_EQ(read_file(back), disk);
    // The exact message is left open; what counts is that there is an error and, below, that no
    // destination was left behind.
    EXPECT_NE(error_text(path_call("files.convert", {str(dir.file("none")), str(dir.file("n"))})),
              "");
    EXPECT_FALSE(tqtest::have(dir.file("n")));
}

TEST_F(FilesUdif, VerifyFindsADamagedChunk)
{
    std::vector<uint8_t> disk = sample_disk(2048);
    std::string raw = dir.file("d.img"), dmg = dir.file("d.dmg");
    ASSERT_TRUE(write_file(raw, disk));
    value_t stats = path_call("files.convert", {str(raw), str(dmg)});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    value_free(&stats);
    std::vector<uint8_t> bytes = read_file(dmg);
    // Zero runs and repeated text shrink to little, so the noise takes up most of the file and a
    // point one third in falls within it. XOR with a nonzero mask is certain to change the byte.
    bytes[bytes.size() / 3] ^= 0x55;  // inside the compressed noise
    ASSERT_TRUE(write_file(dmg, bytes));
    // rfind from position 0 tests for a prefix: the message must begin with the image's path, and
    // the rest is not fixed.
    EXPECT_EQ(error_text(path_call("files.verify", {str(dmg)})).rfind(dmg + ": ", 0), 0u);
    EXPECT_EQ(error_text(path_call("files.verify", {str(dir.file("none"))})),
              "cannot open '" + dir.file("none") + "': " + std::strerror(ENOENT));
    EXPECT_EQ(error_text(path_call("files.udif_info", {str(raw)})),
              "files.udif_info: '" + raw + "' is not a UDIF image this emulator reads");
}

TEST_F(FilesUdif, CreateMakesBlankImagesOfEachKind)
{
    struct Case {
        const char *file;
        const char *kind;
        value_t size;
        uint64_t file_size;  // 0: a UDIF, checked by verify
    };
    // Sizes come as text, signed or unsigned numbers. The profile file is larger than asked:
    // 4,980,736 is 9,728 x 512 and 5,175,296 is 9,728 x 532, so each block takes 20 bytes more.
    const Case cases[] = {
        {"fd/blank.dsk", "floppy", val_str("800K"), 819200},
        {"fd/small.dsk", "floppy", val_int(409600), 409600},
        {"hd/new.img", "hd", val_str("40M"), 40u << 20},
        {"hd/new.dmg", "hd", val_str("40M"), 0},
        {"hd/profile.image", "profile", val_uint(8, 4980736), 5175296},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.file);
        value_t r = path_call("files.create", {str(path), val_str(c.kind), c.size});
        ASSERT_EQ(error_text(r), "") << c.file;
        if (c.file_size) {
            EXPECT_EQ(std::filesystem::file_size(path), c.file_size) << c.file;
            continue;
        }
        value_t stats = path_call("files.verify", {str(path)});
        // 40M is 41,943,040 bytes, or 81,920 sectors of 512. zero_bytes must equal the full size,
        // which shows that the image is blank.
        EXPECT_EQ(key(stats, "sectors"), 40u * 2048) << error_text(stats);
        EXPECT_EQ(key(stats, "zero_bytes"), 40u << 20);
        value_free(&stats);
    }
    const std::string invalid = "files.create: invalid size (a drive model such as HD20SC, a size "
                                "such as 40mb or 800K, or a byte count)";
    struct Bad {
        const char *kind;
        value_t size;
        std::string error;
    };
    // "tape" is an unknown kind, whereas "cd" is recognised and refused with a reason of its own.
    // A float fails on its type before its value matters.
    const Bad bad[] = {
        {"tape", val_int(819200), "files.create: kind 'tape' is not floppy, hd or profile"},
        {"hd", val_int(0), invalid},
        {"hd", val_int(-5), invalid},
        {"hd", val_str(""), invalid},
        {"hd", val_float(1.5), "files.create: size must be a string or a byte count"},
        {"cd", val_int(1 << 20), "a CD-ROM is read-only: there is no blank one"},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(error_text(path_call("files.create",
                                       {str(dir.file("bad.img")), val_str(b.kind), b.size})),
                  b.error)
            << b.kind;
    EXPECT_FALSE(tqtest::have(dir.file("bad.img")));
    // An existing file is never replaced.
    EXPECT_NE(error_text(path_call("files.create", {str(dir.file("fd/blank.dsk")),
                                                    val_str("floppy"), val_str("400K")})),
              "");
    // The refused call asked for 400K, so a size still at 819,200 shows the file was left alone.
    EXPECT_EQ(std::filesystem::file_size(dir.file("fd/blank.dsk")), 819200u);
}

}  // namespace

namespace {

TEST_F(FilesUdif, IdentifyTellsWhatAFileIs)
{
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils missing";
    std::string vol = dir.file("vol.dsk");
    // hformat gets an existing file of the right size: 1,474,560 bytes are 2,880 sectors of 512.
    ASSERT_TRUE(write_file(vol, std::vector<uint8_t>(1474560, 0)));
    ASSERT_EQ(filestest::exec(dir.path(), {"hformat", "-l", "Tools", vol}), 0);
    value_t r = path_call("files.identify", {str(vol)});
    ASSERT_EQ(r.kind, (uint32_t)VK_MAP);
    EXPECT_TRUE(value_map_get(&r, "opens")->b);
    EXPECT_EQ(std::string(value_map_get(&r, "floppy")->s), "mfm1440");
    EXPECT_EQ(std::string(value_map_get(&r, "kind")->s), "floppy");
    EXPECT_EQ(key(r, "sectors"), 2880u);
    const value_t *volumes = value_map_get(&r, "volumes");
    // Stops the test here if the list is empty, since items[0] is read next.
    ASSERT_EQ(volumes->list.count, 1u);
    EXPECT_EQ(std::string(value_map_get(&volumes->list.items[0], "name")->s), "Tools");
    EXPECT_EQ(std::string(value_map_get(&volumes->list.items[0], "filesystem")->s), "HFS");
    value_free(&r);

    // A file that is no disk: never an error, nothing fits.
    std::string odd = dir.file("odd.bin");
    // 1000 bytes is not a whole number of 512-byte sectors, so no disk layout fits.
    ASSERT_TRUE(write_file(odd, pattern(1000, 4)));
    r = path_call("files.identify", {str(odd)});
    ASSERT_EQ(r.kind, (uint32_t)VK_MAP);
    EXPECT_FALSE(value_map_get(&r, "opens")->b);
    EXPECT_EQ(std::string(value_map_get(&r, "kind")->s), "");
    EXPECT_EQ(value_map_get(&r, "fits")->list.count, 0u);
    EXPECT_EQ(key(r, "file_size"), 1000u);
    value_free(&r);
}

}  // namespace

namespace {

TEST_F(FilesUdif, ArchiveImportDecodesAMemberIntoAnImage)
{
    if (!tool("zip"))
        GTEST_SKIP() << "zip missing";
    std::vector<uint8_t> disk = sample_disk(3000);
    std::filesystem::create_directories(dir.file("in"));
    ASSERT_TRUE(write_file(dir.file("in/disk.img"), disk));
    ASSERT_TRUE(write_file(dir.file("in/readme.txt"), pattern(100, 2)));
    std::string out;
    for (const char *level : {"-6", "-0"}) {  // deflated (a stream) and stored
        SCOPED_TRACE(level);
        std::string zip = dir.file(std::string("a") + level + ".zip");
        // Running zip inside the directory keeps member names free of a path. readme.txt goes in
        // first, so an import that just took the first member would fail the check below.
        ASSERT_EQ(tqtest::run("cd '" + dir.file("in") + "' && zip -q " + level + " '" + zip +
                                  "' readme.txt disk.img",
                              &out),
                  0);
        // Each level gets its own output directory; a shared name would be refused as existing in
        // the second round.
        std::string dmg = dir.file(std::string("out") + level + "/disk.dmg");
        value_t r = path_call("files.archive.import", {str(zip), str(dmg)});
        ASSERT_EQ(r.kind, (uint32_t)VK_MAP) << error_text(r);
        EXPECT_EQ(std::string(value_map_get(&r, "member")->s), "disk.img");
        EXPECT_EQ(key(r, "bytes_in"), disk.size());
        EXPECT_EQ(key(r, "sectors"), 3000u);
        EXPECT_EQ(key(r, "stored_bytes"), std::filesystem::file_size(dmg));
        value_free(&r);
        if (tool("dmg2img")) {
            EXPECT_EQ(oracle_decode(dir, dmg), disk);
        }
        EXPECT_EQ(error_text(path_call("files.archive.import", {str(zip), str(dmg)})),
                  "'" + dmg + "' exists (refuses to overwrite)");
        // The member is found despite the leading slash and the different case, and its 100 bytes
        // are accepted though they do not fill a sector.
        r = path_call("files.archive.import",
                      {str(zip), str(dmg + "2"), val_str("/README.TXT"), val_str("web")});
        ASSERT_EQ(r.kind, (uint32_t)VK_MAP) << error_text(r);
        EXPECT_EQ(std::string(value_map_get(&r, "member")->s), "readme.txt");
        value_free(&r);
        EXPECT_EQ(error_text(path_call("files.archive.import",
                                       {str(zip), str(dmg + "3"), val_str("other.img")})),
                  "\"other.img\" is not in the archive");
        EXPECT_FALSE(tqtest::have(dmg + "3"));
    }
    EXPECT_EQ(error_text(path_call("files.archive.import",
                                   {str(dir.file("in/readme.txt")), str(dir.file("x.dmg"))}))
                  .rfind("not an archive: ", 0),
              0u);
}

}  // namespace

namespace {

TEST_F(FilesUdif, ConvertWritesAGcrFloppyAsMoof)
{
    std::string raw = dir.file("fd.img"), moof = dir.file("fd/disk.MOOF");
    ASSERT_TRUE(write_file(raw, pattern(819200, 7)));
    // The upper-case extension must select the format as .moof does.
    value_t stats = path_call("files.convert", {str(raw), str(moof)});  // named .MOOF: no format
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    EXPECT_EQ(key(stats, "bytes_in"), 819200u);
    EXPECT_EQ(key(stats, "sectors"), 1600u);
    value_free(&stats);
    std::vector<uint8_t> bytes = read_file(moof);
    // Guards the four-byte read below, which would run past the end of a shorter file.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MOOF");
    // Read back, the MOOF decodes to the floppy's sectors.
    std::string back = dir.file("back.img");
    stats = path_call("files.convert",
                      {str(moof), str(back), val_str(""), val_str(""), val_str("raw")});
    ASSERT_EQ(stats.kind, (uint32_t)VK_MAP) << error_text(stats);
    value_free(&stats);
    // pattern gives the same bytes for the same length and seed, so the expected contents are
    // simply made again.
    EXPECT_EQ(read_file(back), pattern(819200, 7));
}

}  // namespace
