/*
 * Tests the path from a file on disk to an identified ROM: the raw loader, the ROM reader with its
 * console messages, the joining of two Lisa chip files, identification by path, the rom object,
 * and identification of an image held by a memory map. The inputs are mostly synthetic images from
 * romimg, written to a temporary directory owned by the test. Results are checked through return
 * values, out-parameters and captured stdout. The rom object tests share one machine node, made on
 * first use by rom_node; the other tests keep no state between them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/config/rom.h"
#include "core/memory/memory.h"
#include "core/object/object.h"
#include "core/storage/source.h"
#include "rom_images.h"
#include "support/test_support.h"

namespace {

using romimg::image_t;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The loaders' buffers are released with std::free, so a unique_ptr with its default delete would
// be undefined behaviour here.
struct freer {
    void operator()(void *p) const { std::free(p); }
};
using buffer_t = std::unique_ptr<uint8_t, freer>;

// A failed write marks the test as failed but still returns the path, so the test goes on and
// later checks may fail as a result.
std::string write(const tqtest::TempDir &dir, const char *name, const image_t &data)
{
    std::string path = dir.file(name);
    EXPECT_TRUE(tqtest::write_file(path, data));
    return path;
}

// ---- Reading files ----

TEST(SourceLoad, ReportsEachKindOfFailure)
{
    tqtest::TempDir dir;
    // Junk start values give the null and zero checks below their meaning: a loader that left its
    // outputs alone on failure would be caught. The pointer is compared, not read through.
    uint8_t *data = (uint8_t *)1;
    size_t size = 99;
    // The expected codes equal negated errno values on Linux: 2 is ENOENT, 21 is EISDIR and 27,
    // further down, is EFBIG.
    EXPECT_EQ(source_load_file(dir.file("missing").c_str(), 100, &data, &size), -2);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(source_load_file(dir.path().c_str(), 100, &data, &size), -21);

    std::string empty = write(dir, "empty", {});
    // An empty file counts as success here yet yields a null pointer, so a zero return does not
    // promise a buffer. rom_read_file treats the same case as a failure.
    EXPECT_EQ(source_load_file(empty.c_str(), 100, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // The limit is inclusive: 101 bytes fail with -27 against a limit of 100 and load against 101,
    // where data[100] is the last byte.
    std::string small = write(dir, "small", image_t(101, 7));
    EXPECT_EQ(source_load_file(small.c_str(), 100, &data, &size), -27);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(source_load_file(small.c_str(), 101, &data, &size), 0);
    EXPECT_EQ(size, 101u);
    EXPECT_EQ(data[100], 7);
    std::free(data);
}

TEST(RomReadFile, FailuresPrintUnlessQuiet)
{
    tqtest::TempDir dir;
    std::string empty = write(dir, "empty.rom", {});
    // A sparse file just over the 64 MB limit is refused before it is read.
    std::string huge = dir.file("huge.rom");
    int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the new file to 67,108,866 bytes without writing its contents, so the test
    // need not produce 64 MB of data.
    ASSERT_EQ(ftruncate(fd, 0x4000000 + 2), 0);
    close(fd);
    for (const std::string &path : {dir.file("missing.rom"), empty, dir.path(), huge}) {
        // Set again on each pass, so the zero seen after the first call was written by that call.
        size_t size = 5;
        // GoogleTest allows one stdout capture at a time, so a capture must be closed by
        // GetCapturedStdout before the next one starts.
        CaptureStdout();
        EXPECT_EQ(rom_read_file(path.c_str(), &size, false), nullptr) << path;
        EXPECT_EQ(GetCapturedStdout(), "Failed to read ROM file: " + path + "\n");
        EXPECT_EQ(size, 0u);
        CaptureStdout();
        EXPECT_EQ(rom_read_file(path.c_str(), &size, true), nullptr);
        EXPECT_EQ(GetCapturedStdout(), "");
    }
    std::string good = write(dir, "good.rom", image_t(4096, 1));
    size_t size = 0;
    buffer_t data(rom_read_file(good.c_str(), &size, false));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 4096u);
}

TEST(RomPrint, LongMessagesAreNotCut)
{
    // The expected output is 3000 + 4 = 3004 characters with the number at the end, so a cut
    // anywhere would lose the tail.
    std::string long_text(3000, 'x');
    CaptureStdout();
    rom_print("%s|%d\n", long_text.c_str(), 42);
    EXPECT_EQ(GetCapturedStdout(), long_text + "|42\n");
}

// ---- Lisa chip pairs ----

TEST(RomLisaPair, EitherOrderGivesTheSameImage)
{
    tqtest::TempDir dir;
    image_t image = romimg::lisa(0xd905);
    std::string high = write(dir, "high.bin", romimg::lisa_chip(image, 0));
    std::string low = write(dir, "low.bin", romimg::lisa_chip(image, 1));
    // The second pass swaps the arguments. Both must give identical bytes and no warning, so the
    // reader has to settle the order from the chip contents, not from the argument position.
    for (auto [a, b] : {std::pair{high, low}, std::pair{low, high}}) {
        size_t size = 0;
        CaptureStdout();
        buffer_t pair(rom_read_lisa_pair(a.c_str(), b.c_str(), &size));
        EXPECT_EQ(GetCapturedStdout(), "");
        ASSERT_NE(pair, nullptr);
        ASSERT_EQ(size, image.size());
        EXPECT_EQ(image_t(pair.get(), pair.get() + size), image);
    }
}

TEST(RomLisaPair, ABrokenPairIsStillReturnedWithAWarning)
{
    tqtest::TempDir dir;
    image_t image = romimg::lisa(0x3f7b);
    // Offset 0x100 is even, so the flipped bit lands in chip 0 at index 0x80. The image then fails
    // its checksum, and the pair is joined in the order given.
    image[0x100] ^= 1;
    std::string a = write(dir, "a.bin", romimg::lisa_chip(image, 0));
    std::string b = write(dir, "b.bin", romimg::lisa_chip(image, 1));
    size_t size = 0;
    CaptureStdout();
    buffer_t pair(rom_read_lisa_pair(a.c_str(), b.c_str(), &size));
    EXPECT_EQ(GetCapturedStdout(),
              "Warning: interleaved image does not pass the Lisa/XL boot ROM self-check\n");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(image_t(pair.get(), pair.get() + size), image) << "first order kept";
}

TEST(RomLisaPair, WrongSizesAndMissingChipsGiveNoImage)
{
    tqtest::TempDir dir;
    std::string short_a = write(dir, "a.bin", image_t(8191));
    std::string short_b = write(dir, "b.bin", image_t(8191));
    std::string good = write(dir, "good.bin", image_t(8192));
    size_t size = 3;
    CaptureStdout();
    EXPECT_EQ(rom_read_lisa_pair(short_a.c_str(), short_b.c_str(), &size), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Lisa ROM: each chip must be 8192 bytes (got 8191 and 8191)\n");
    EXPECT_EQ(size, 0u);

    std::string missing = dir.file("missing.bin");
    CaptureStdout();
    // The first chip has the right size, so the failure comes from the second, and the message
    // names that path.
    EXPECT_EQ(rom_read_lisa_pair(good.c_str(), missing.c_str(), &size), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Failed to read ROM file: " + missing + "\n");
}

// ---- Identifying files ----

TEST(RomIdentifyFile, RecognisedFilesAndLisaChips)
{
    tqtest::TempDir dir;
    // The filler bytes play no part in finding the row: it is matched by the first word,
    // 0x4d1f8172, together with the 128 KB size.
    std::string plus = write(dir, "plus.rom", romimg::mac68k(128 * 1024, 0x4d1f8172));
    rom_file_info_t info;
    ASSERT_EQ(rom_identify_file(plus.c_str(), &info), 0);
    ASSERT_NE(info.known, nullptr);
    EXPECT_STREQ(info.known->variant, "Rev 3");
    EXPECT_EQ(info.file_size, 128u * 1024);
    EXPECT_EQ(info.info.intact, 1);
    EXPECT_EQ(info.lisa_chip, ROM_LISA_CHIP_NONE);

    image_t lisa = romimg::lisa(0x3f7b);
    std::string high = write(dir, "high.bin", romimg::lisa_chip(lisa, 0));
    std::string low = write(dir, "low.bin", romimg::lisa_chip(lisa, 1));
    // One 8 KB half is not a known ROM, so known is null, but the call still returns 0 and
    // lisa_chip says which half it is. A null known therefore does not by itself mean an unusable
    // file.
    ASSERT_EQ(rom_identify_file(high.c_str(), &info), 0);
    EXPECT_EQ(info.lisa_chip, ROM_LISA_CHIP_HIGH);
    EXPECT_EQ(info.known, nullptr);
    ASSERT_EQ(rom_identify_file(low.c_str(), &info), 0);
    EXPECT_EQ(info.lisa_chip, ROM_LISA_CHIP_LOW);
}

TEST(RomIdentifyFile, UnreadableInputsFailQuietly)
{
    tqtest::TempDir dir;
    std::string empty = write(dir, "empty.rom", {});
    rom_file_info_t info;
    CaptureStdout();
    for (const char *path : {(const char *)nullptr, "", empty.c_str(), dir.path().c_str(),
                             "/nonexistent/dir/rom.bin"}) {
        // The 0x5A fill turns known into a non-null junk pointer and the size into a large number,
        // so the checks below prove that a failing call clears the struct.
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(rom_identify_file(path, &info), -1);
        EXPECT_EQ(info.known, nullptr);
        EXPECT_EQ(info.file_size, 0u);
        EXPECT_STREQ(info.info.id, "");
    }
    // A null output pointer is accepted when the file cannot be read.
    EXPECT_EQ(rom_identify_file(empty.c_str(), nullptr), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// ---- The rom object ----

value_t call_identify(obj_node_t *node, const std::string &path)
{
    obj_ref_t ref = obj_ref_member(obj_ref_t{node, nullptr, -1}, "identify", -1);
    value_t arg = val_str(path.c_str());
    value_t result = obj_call(ref, 1, &arg);
    // The argument is freed once the call is done; the result passes to the caller, who must
    // value_free it, errors included.
    value_free(&arg);
    return result;
}

// A missing key and a value without text both give "<missing>", which keeps them apart from a text
// that is present but empty.
std::string text_of(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    return v && value_text(v) ? value_text(v) : "<missing>";
}

// Returns -1 for a missing key, so it cannot be confused with the valid 0 of expected_size.
int64_t int_of(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    return v ? value_to_int(v, nullptr) : -1;
}

// A missing key or a value of another kind reads as false, so a false result does not prove that
// the key is there.
bool bool_of(const value_t &map, const char *key)
{
    const value_t *v = value_map_get(&map, key);
    return v && v->kind == VK_BOOL && v->b;
}

// The statics build the machine once per process and leave it in place for later tests. Asking
// twice for the rom node of one machine must return the same node.
obj_node_t *rom_node()
{
    static const obj_class_t machine_class = {.name = "machine", .doc = "A machine"};
    static obj_node_t *machine = obj_new(&machine_class, nullptr, "machine");
    obj_node_t *node = rom_node_create(machine);
    EXPECT_EQ(rom_node_create(machine), node) << "made once";
    return node;
}

TEST(RomObject, ClassIsValidAndWithoutAMachineNothingIsLoaded)
{
    obj_node_t *node = rom_node();
    ASSERT_NE(node, nullptr);
    char msg[256] = "";
    EXPECT_EQ(obj_class_validate(obj_class(node), msg, sizeof msg), 0) << msg;
    EXPECT_STREQ(obj_name(node), "rom");
    EXPECT_STREQ(obj_label(node), "ROM");

    // String expectations carry their own quotes, so a string holding false could not pass for the
    // boolean.
    struct Case {
        const char *member;
        const char *text;
    } cases[] = {{"path", "\"\""},    {"loaded", "false"}, {"id", "\"\""},
                 {"intact", "false"}, {"size", "0"},       {"name", "\"\""}};
    for (const Case &c : cases) {
        value_t v = obj_get_attribute(node, obj_class_find_member(obj_class(node), c.member));
        switch (v.kind) {
        case VK_STRING:
            EXPECT_EQ(std::string("\"") + v.s + "\"", c.text) << c.member;
            break;
        case VK_BOOL:
            EXPECT_EQ(v.b ? "true" : "false", std::string(c.text)) << c.member;
            break;
        case VK_UINT:
            EXPECT_EQ(std::to_string(v.u), c.text) << c.member;
            EXPECT_EQ(v.width, 4);
            break;
        // An error value lands here too, so an attribute that fails without a machine is reported
        // with its kind.
        default:
            ADD_FAILURE() << c.member << " kind " << v.kind;
        }
        value_free(&v);
    }
}

TEST(RomObject, IdentifyReportsTheKnownRow)
{
    tqtest::TempDir dir;
    std::string path = write(dir, "q605.rom", romimg::mac68k(1024 * 1024, 0xff7439ee));
    value_t r = call_identify(rom_node(), path);
    ASSERT_EQ(r.kind, VK_MAP) << (value_text(&r) ? value_text(&r) : "");
    const char *keys[] = {"recognised", "supported",     "compatible",   "name",   "variant",
                          "size",       "kind",          "id",           "intact", "reason",
                          "lisa_chip",  "expected_name", "expected_size"};
    ASSERT_EQ(r.map.count, 13u);
    // Compares by index, so the order of the keys is fixed as well as their names; a new key means
    // changing this list and the count of 13.
    for (size_t i = 0; i < 13; i++)
        EXPECT_STREQ(r.map.entries[i].key, keys[i]);
    EXPECT_TRUE(bool_of(r, "recognised"));
    EXPECT_TRUE(bool_of(r, "supported"));
    const value_t *models = value_map_get(&r, "compatible");
    ASSERT_EQ(models->kind, VK_LIST);
    ASSERT_EQ(models->list.count, 3u);
    EXPECT_STREQ(value_text(&models->list.items[2]), "lc575");
    EXPECT_EQ(text_of(r, "name"), "Quadra 605 ROM");
    EXPECT_EQ(text_of(r, "variant"), "");
    EXPECT_EQ(int_of(r, "size"), 1024 * 1024);
    EXPECT_EQ(text_of(r, "kind"), "mac68k");
    EXPECT_EQ(text_of(r, "id"), "ff7439ee");
    EXPECT_TRUE(bool_of(r, "intact"));
    EXPECT_EQ(text_of(r, "expected_name"), "");
    EXPECT_EQ(int_of(r, "expected_size"), 0);
    value_free(&r);
}

TEST(RomObject, IdentifyNamesTheRowOfATruncatedFile)
{
    tqtest::TempDir dir;
    image_t plus = romimg::mac68k(128 * 1024, 0x4d1eeae1);
    // The sum 0x4d1eeae1 needs 19,743 words of 0xFFFF and one of 0x3800, which fill the image from
    // offset 4 to 39,492. A cut at 32,768 removes some of them; a cut at 64 KB would drop zeros
    // and the checksum would still hold.
    plus.resize(32 * 1024);  // cuts into the summed words
    value_t r = call_identify(rom_node(), write(dir, "cut.rom", plus));
    ASSERT_EQ(r.kind, VK_MAP);
    EXPECT_FALSE(bool_of(r, "recognised"));
    EXPECT_FALSE(bool_of(r, "supported"));
    EXPECT_EQ(value_map_get(&r, "compatible")->list.count, 0u);
    EXPECT_EQ(text_of(r, "name"), "");
    EXPECT_EQ(text_of(r, "id"), "4d1eeae1");
    EXPECT_FALSE(bool_of(r, "intact"));
    EXPECT_EQ(text_of(r, "reason"), "checksum does not verify");
    EXPECT_EQ(text_of(r, "expected_name"), "Macintosh Plus (Rev 2, Lonely Heifers)");
    EXPECT_EQ(int_of(r, "expected_size"), 128 * 1024);
    value_free(&r);

    // An odd length rules out the image kinds, so there is no identity from which an expected row
    // could be named.
    image_t odd(1001, 0);
    r = call_identify(rom_node(), write(dir, "odd.rom", odd));
    ASSERT_EQ(r.kind, VK_MAP);
    EXPECT_EQ(text_of(r, "kind"), "");
    EXPECT_EQ(text_of(r, "reason"), "not a ROM image");
    EXPECT_EQ(text_of(r, "expected_name"), "");
    value_free(&r);
}

TEST(RomObject, IdentifyRefusesUnreadableFiles)
{
    tqtest::TempDir dir;
    for (const std::string &path : {dir.file("missing.rom"), dir.path()}) {
        value_t r = call_identify(rom_node(), path);
        ASSERT_EQ(r.kind, VK_ERROR);
        EXPECT_EQ(std::string(r.err), "rom.identify: cannot read '" + path + "'");
        value_free(&r);
    }
}

TEST(RomMemory, IdentifiesTheImageTheMapHolds)
{
    image_t image = romimg::mac68k(256 * 1024, 0xb2e362a8);
    // The record points into the storage of image, so image must not be resized or destroyed while
    // rom is in use.
    memory_rom_image_t rom = {image.data(), image.size(), "/roms/se.rom"};
    memory_t *map =
        memory_new(24, 64 * 1024, 256 * 1024, MEMORY_NO_BUS_ERROR_WINDOW, &rom, nullptr);
    ASSERT_NE(map, nullptr);
    rom_info_t info;
    const rom_known_t *known;
    EXPECT_TRUE(rom_memory_identify(map, &info, &known));
    ASSERT_NE(known, nullptr);
    EXPECT_STREQ(known->name, "Mac SE ROM");
    EXPECT_EQ(info.intact, 1);
    memory_free(map);
    // known still points to the SE row from the first call, so the check below shows that a null
    // map clears the outputs as well as returning false.
    EXPECT_FALSE(rom_memory_identify(nullptr, &info, &known));
    EXPECT_EQ(known, nullptr);
    EXPECT_STREQ(info.id, "");
}

}  // namespace
