/*
 * Checks the order and the wording of the checks a boot request goes through, from its document to
 * a created machine. machine_boot_resolve() is run on whole requests, while
 * machine_boot_check_rom() is tried alone through the fixture's check(). The ROM files are
 * synthetic images written to a temporary directory, with id and size taken from the table of
 * known ROMs, so that they are recognised by the same lookup as real ones.
 */
#include "core/config/machine_boot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/system.h"
#include "rom_images.h"
#include "support/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Takes over the value and frees it, so a caller must not use or free it afterwards. The text is
// copied into s before the release. A result that is neither an error nor none becomes "?", which
// matches no expected text.
std::string text_of(value_t v)
{
    std::string s = v.kind == VK_ERROR ? v.err : v.kind == VK_NONE ? "none" : "?";
    value_free(&v);
    return s;
}

// The first known ROM whose name starts with prefix.
const rom_known_t *known_named(const char *prefix)
{
    // The table has no count here; a null row ends the loop. The result is null when no name
    // matches, so the tests assert it before use.
    for (size_t i = 0; const rom_known_t *k = rom_known_at(i); i++)
        if (std::strncmp(k->name, prefix, std::strlen(prefix)) == 0)
            return k;
    return nullptr;
}

// An intact 68K image with the identity and size of a known row.
romimg::image_t image_of(const rom_known_t *k)
{
    // The table keeps the id as hex text, hence base 16.
    return romimg::mac68k(k->size, (uint32_t)std::strtoul(k->id, nullptr, 16), k->checksum_span);
}

// The request only borrows its strings, so the paths and documents passed in must outlive it.
// video_sense has to be set to -1 because the zero left by {} would be a valid sense code and
// count as an override.
machine_boot_request_t request(const char *model, const char *rom, const char *config = nullptr)
{
    machine_boot_request_t r = {};
    r.model = model;
    r.rom = rom;
    r.config = config;
    r.video_sense = -1;
    return r;
}

class MachineBoot : public ::testing::Test {
protected:
    std::string write(const char *name, const romimg::image_t &data)
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(tqtest::write_file(path, data));
        return path;
    }
    // The check's error text, or "none" after a successful check; the
    // console output goes to *printed.
    std::string check(const machine_boot_request_t &r, const machine_model_t *model,
                      std::string *printed = nullptr)
    {
        value_t error;
        // On success the call hands over an allocated buffer that image.data also points to, so it
        // is freed once, through data. On failure data must be null, and free() then does nothing.
        uint8_t *data = nullptr;
        memory_rom_image_t image;
        rom_info_t info;
        // Capturing has to start before the call and end before anything else is printed, so that
        // the text holds only what the ROM check wrote.
        CaptureStdout();
        machine_boot_check_rom(&error, &r, model, &data, &image, &info);
        std::string out = GetCapturedStdout();
        if (printed)
            *printed = out;
        if (error.kind == VK_NONE) {
            EXPECT_NE(data, nullptr);
            EXPECT_EQ(image.data, data);
            EXPECT_STREQ(image.name, r.rom);
        } else {
            EXPECT_EQ(data, nullptr);
        }
        std::free(data);
        return text_of(error);
    }
    tqtest::TempDir dir;
};

TEST_F(MachineBoot, RequestAndDocumentAreCheckedBeforeTheRom)
{
    // This file is never created. Any message other than "cannot read rom" therefore shows that
    // the request was refused before the ROM was opened.
    std::string missing = dir.file("missing.rom");
    const char *rom = missing.c_str();
    std::string doc_only = "{\"model\": \"plus\", \"rom\": \"" + missing + "\"}";
    machine_boot_request_t sense = request("plus", rom);
    // The first value above the accepted 0..14.
    sense.video_sense = 15;
    struct {
        machine_boot_request_t r;
        std::string want;
    } cases[] = {
        {request("plus", rom, "{\"ram\": 1}"), "machine.boot: config: unknown member 'ram'"},
        {request("plus", rom, "[1]"), "machine.boot: config must be a JSON object"},
        {request("plus", rom, "{\"rom\": 5}"), "machine.boot: config: rom must be a string"},
        {request("plus", rom, "{\"model\": \"se\"}"),
         "machine.boot: model= and config's model disagree"},
        {request(nullptr, rom),
         "machine.boot: model is required (machine.restart power-cycles the running machine)"},
        {request("nope", rom), "machine.boot: unknown model 'nope'"},
        {request("plus", ""),
         "machine.boot: rom is required (machine.restart power-cycles the running machine)"},
        {sense, "machine.boot: video_sense must be 0..14, or -1 for unset (got 15)"},
        // Agreement, and a document alone, get as far as reading the ROM.
        {request("plus", rom, "{\"model\": \"plus\"}"),
         "machine.boot: cannot read rom '" + missing + "'"},
        {request(nullptr, nullptr, doc_only.c_str()),
         "machine.boot: cannot read rom '" + missing + "'"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text_of(machine_boot_resolve(&c.r)), c.want) << (c.r.config ? c.r.config : "");
    machine_boot_request_t bad = request("plus", rom, "{\"model\": ");
    std::string parse = text_of(machine_boot_resolve(&bad));
    // Only the start of the message is compared, so the parser's own description of the error may
    // vary.
    EXPECT_EQ(parse.rfind("machine.boot: config: JSON: ", 0), 0u) << parse;
}

TEST_F(MachineBoot, RomChecksGiveEveryMessage)
{
    const machine_model_t *plus = machine_model_find("plus");
    const machine_model_t *se = machine_model_find("se");
    const rom_known_t *plus_rom = known_named("Macintosh Plus (Rev 3");
    const rom_known_t *powerbook = known_named("PowerBook 100 ROM");
    ASSERT_TRUE(plus && se && plus_rom && powerbook);
    romimg::image_t good = image_of(plus_rom);
    std::string path = write("plus.rom", good);

    std::string printed;
    EXPECT_EQ(check(request("plus", path.c_str()), plus, &printed), "none");
    EXPECT_EQ(printed, std::string("ROM: ") + plus_rom->name + " (id " + plus_rom->id + ")\n");

    EXPECT_EQ(check(request("se", path.c_str()), se), "machine.boot: rom '" + path + "' (" +
                                                          plus_rom->name +
                                                          ") is not compatible with model 'se'");

    // The ROM still belongs to a plus, but this copy of the model asks for twice its size, so the
    // compatibility check passes and the size check has to refuse it.
    machine_model_t bigger = *plus;
    bigger.rom_size = 2 * plus_rom->size;
    EXPECT_EQ(check(request("plus", path.c_str()), &bigger),
              "machine.boot: rom '" + path + "' is " + std::to_string(plus_rom->size) +
                  " bytes; plus takes a " + std::to_string(bigger.rom_size) + "-byte ROM");

    std::string pb = write("pb.rom", image_of(powerbook));
    EXPECT_EQ(check(request("plus", pb.c_str()), plus),
              "machine.boot: rom '" + pb +
                  "' is the PowerBook 100 ROM, for a machine Tovalune "
                  "does not emulate");

    // The image is well formed but carries an id the table does not list; the message shows that
    // id in hex.
    std::string junk = write("junk.rom", romimg::mac68k(96 * 1024, 0x12345678));
    EXPECT_EQ(check(request("plus", junk.c_str()), plus),
              "machine.boot: rom '" + junk + "' is not a recognised ROM image (id 12345678)");

    // A damaged dump that is still recognised passes after its warning.
    romimg::image_t damaged = good;
    // Inverting one byte spoils the contents but leaves the id readable, so the ROM is still
    // recognised and the result is a warning, not an error. good itself is unchanged, since
    // damaged is a copy.
    damaged[0x100] ^= 0xFF;
    std::string bad = write("damaged.rom", damaged);
    EXPECT_EQ(check(request("plus", bad.c_str()), plus, &printed), "none");
    EXPECT_NE(printed.find("Warning: ROM "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" \u2014 the dump is probably damaged\n"), std::string::npos);
}

TEST_F(MachineBoot, LisaChipPairsInEitherOrder)
{
    const machine_model_t *lisa = machine_model_find("lisa");
    const rom_known_t *row = known_named("Apple Lisa 2 Boot ROM (rev H)");
    ASSERT_TRUE(lisa && row);
    romimg::image_t image = romimg::lisa((uint16_t)std::strtoul(row->id, nullptr, 16));
    // The image is split into two chip files, and the check must join them again whichever of the
    // two is named first.
    std::string even = write("even.rom", romimg::lisa_chip(image, 0));
    std::string odd = write("odd.rom", romimg::lisa_chip(image, 1));
    std::string none = dir.file("absent.rom");
    machine_boot_request_t r = request("lisa", even.c_str());
    r.rom2 = odd.c_str();
    EXPECT_EQ(check(r, lisa), "none");
    r.rom = odd.c_str();
    r.rom2 = even.c_str();
    EXPECT_EQ(check(r, lisa), "none");
    r.rom2 = none.c_str();
    // The message gives both paths in the order of the request, even though only the second is
    // missing.
    EXPECT_EQ(check(r, lisa),
              "machine.boot: cannot read the ROM chip pair '" + odd + "' / '" + none + "'");
}

TEST_F(MachineBoot, ARightRomReachesMachineCreation)
{
    // Past the document, the configuration build and the ROM check, the
    // path ends in a machine.
    const rom_known_t *se30_rom = known_named("Universal IIx/IIcx/SE/30");
    ASSERT_NE(se30_rom, nullptr);
    std::string path = write("se30.rom", image_of(se30_rom));
    machine_boot_request_t r = request("se30", path.c_str());
    // Keeps the ROM line and the output of machine creation out of the test log; the captured text
    // is dropped.
    CaptureStdout();
    std::string result = text_of(machine_boot_resolve(&r));
    GetCapturedStdout();
    EXPECT_EQ(result, "none");
    ASSERT_NE(system_config(), nullptr);
    EXPECT_STREQ(system_config()->model->id, "se30");
    // The machine created here is global state, so it is shut down before another test can run
    // into it.
    system_shutdown();
}

}  // namespace
