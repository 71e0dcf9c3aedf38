// The headless host end to end: it loads the plug-in library, boots a
// compact Macintosh from the tests' own ROM (or, with no ROM, the same ROM
// installed beside it as the demonstration ROM), runs frames and writes a
// PNG and a WAV that independent tools (pngcheck, sox, Python's zlib)
// accept; arguments the core would not take are refused before it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/value.h"
#include "support/compact_rom.h"
#include "support/test_support.h"
#include "support/zlib_oracle.h"

namespace {

std::string exit_text(int status)
{
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
}

std::string headless(const std::string &args, std::string *out)
{
    return exit_text(tqtest::run(std::string("'") + TQ_HEADLESS_TOOL + "' " + args, out));
}

struct Outcome {
    std::string status, out, err;
};

// Runs a shell command line in cwd with the two output streams kept apart.
Outcome run_in(const std::string &cwd, const std::string &command)
{
    tqtest::TempDir logs;
    std::string out = logs.file("out"), err = logs.file("err"), merged;
    int status = tqtest::run("(cd '" + cwd + "' && " + command + " >'" + out + "' 2>'" + err + "')",
                             &merged);
    std::vector<uint8_t> o = tqtest::read_file(out), e = tqtest::read_file(err);
    return {exit_text(status), std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

std::string tool(void)
{
    return std::string("'") + TQ_HEADLESS_TOOL + "'";
}

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

bool parses_as_json(const std::string &text)
{
    value_t doc = {};
    if (!json_parse(text.c_str(), &doc, nullptr, 0))
        return false;
    value_free(&doc);
    return true;
}

// The README's command that builds and runs the headless host.
std::string readme_main_command(void)
{
    std::ifstream in(std::string(TQ_SOURCE_DIR) + "/README.md");
    bool section = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Build and run the headless host", 0) == 0)
            section = true;
        else if (section && line.rfind("```sh", 0) == 0 && std::getline(in, line))
            return line;
    }
    return "";
}

// The pixels of a PNG the host wrote (8-bit RGBA, no filters), inflated by
// Python's zlib; empty when it is not such a PNG.
std::vector<uint8_t> png_rows(const std::string &path, uint32_t *width, uint32_t *height)
{
    std::vector<uint8_t> png = tqtest::read_file(path), idat;
    auto be32 = [&](size_t at) {
        return (uint32_t)png[at] << 24 | (uint32_t)png[at + 1] << 16 | (uint32_t)png[at + 2] << 8 |
               png[at + 3];
    };
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(at);
        std::string type(png.begin() + (long)at + 4, png.begin() + (long)at + 8);
        if (at + 12 + length > png.size())
            return {};
        if (type == "IHDR") {
            *width = be32(at + 8);
            *height = be32(at + 12);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), png.begin() + (long)at + 8,
                        png.begin() + (long)(at + 8 + length));
        }
        at += 12 + length;
    }
    tqtest::ZlibOracle oracle;
    size_t index = oracle.add("inflate 15", idat);
    std::string error;
    if (!oracle.run(&error) || !oracle.ok(index))
        return {};
    return oracle.output(index);
}

TEST(Headless, RunsTheTestRomAndWritesPictureAndSound)
{
    tqtest::TempDir dir;
    std::string roms = dir.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", roms + "/plus.rom"));
    std::string png = dir.file("shot.png"), wav = dir.file("sound.wav"), out;
    std::string args =
        "--rom-dir '" + roms + "' --frames 700 --screenshot '" + png + "' --wav '" + wav + "'";
    ASSERT_EQ(headless(args, &out), "0") << out;
    EXPECT_NE(out.find("frame 600 of 700"), std::string::npos) << out;  // progress line
    EXPECT_NE(out.find("Booted "), std::string::npos) << out;
    // With a ROM in the folder the demonstration ROM stays out of it.
    EXPECT_EQ(out.find("demonstration"), std::string::npos) << out;

    // The last line is the status document.
    std::string doc = out.substr(out.rfind("{\"core_id\""));
    value_t status = {};
    char error[128];
    ASSERT_TRUE(json_parse(doc.c_str(), &status, error, sizeof error)) << error << doc;
    EXPECT_STREQ(value_text(value_map_get(&status, "core_id")), "tq_mac68k");
    EXPECT_NE(doc.find("\"frames_stepped\":700,"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"width\":512,\"height\":342"), std::string::npos) << doc;
    value_free(&status);

    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck -v '" + png + "'", &check), 0) << check;
    EXPECT_NE(check.find("512 x 342"), std::string::npos) << check;
    std::string format;
    for (const char *field : {"-r", "-c", "-b"}) {
        EXPECT_EQ(tqtest::run(std::string("soxi ") + field + " '" + wav + "'", &check), 0) << check;
        format += check;
    }
    EXPECT_EQ(format, "44100\n2\n16\n");
    // The guest's sound made it through: not all silence.
    EXPECT_EQ(tqtest::run("sox '" + wav + "' -n stat", &check), 0) << check;
    EXPECT_EQ(check.find("Maximum amplitude:     0.000000"), std::string::npos) << check;
    // 700 frames at 60.15 per second of 44100 Hz stereo.
    EXPECT_EQ(tqtest::run("soxi -s '" + wav + "'", &check), 0) << check;
    EXPECT_EQ(check, std::to_string(700LL * 44100 * 100 / 6015) + "\n");
}

TEST(Headless, SaysWhichRomFilesItLookedForAndWhere)
{
    tqtest::TempDir dir;
    std::string out;
    // A model the demonstration ROM is not made for: the folder must serve.
    EXPECT_EQ(headless("--rom-dir '" + dir.path() + "' --model se30 --frames 10", &out), "2");
    EXPECT_NE(out.find("no usable ROM for tq_mac68k in " + dir.path()), std::string::npos) << out;
    EXPECT_NE(out.find("mac68k.rom"), std::string::npos) << out;
    EXPECT_NE(out.find("mac_plus.rom"), std::string::npos) << out;
    EXPECT_NE(out.find("No ROM files are installed"), std::string::npos) << out;
}

TEST(Headless, HelpAndBadArguments)
{
    std::string out;
    EXPECT_EQ(headless("--help", &out), "0");
    EXPECT_NE(out.find("--screenshot FILE"), std::string::npos) << out;
    EXPECT_EQ(headless("--frames many", &out), "1");
    EXPECT_NE(out.find("--frames needs a count"), std::string::npos) << out;
    EXPECT_EQ(headless("--bogus", &out), "1");
    EXPECT_EQ(headless("--library /nonexistent/lib.so", &out), "1");
    EXPECT_NE(out.find("cannot load /nonexistent/lib.so"), std::string::npos) << out;
}

// The token after option in a command line; "" when it is not there.
std::string value_after(const std::string &args, const std::string &option)
{
    std::istringstream in(args);
    for (std::string word; in >> word;)
        if (word == option && in >> word)
            return word;
    return "";
}

TEST(Headless, ReadmeCommandRunsTheDemonstrationRomWithoutARom)
{
    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "python3 is missing";
    std::string command = readme_main_command();
    // The build assembles the demonstration ROM, so the command installs the assembler.
    ASSERT_NE(command.find("binutils-m68k-linux-gnu"), std::string::npos) << command;
    const std::string run = "&& ./build/tovalune-headless ";
    size_t at = command.rfind(run);
    ASSERT_NE(at, std::string::npos) << command;
    std::string args = command.substr(at + run.size());
    std::string png = value_after(args, "--screenshot"), wav = value_after(args, "--wav");
    ASSERT_FALSE(png.empty() || wav.empty()) << args;

    // Beside the program lies the tests' own ROM, made for the Plus.
    std::string program = TQ_HEADLESS_TOOL;
    std::vector<uint8_t> demo =
        tqtest::read_file(program.substr(0, program.rfind('/') + 1) + "tovalune-demo.rom");
    EXPECT_FALSE(demo.empty());
    EXPECT_TRUE(demo == tqtest::compact_test_rom("plus"));

    tqtest::TempDir cwd;  // as in a fresh checkout: no ROM folder at all
    Outcome r = run_in(cwd.path(), tool() + " " + args);
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.err.find("tovalune-headless: no usable ROM for tq_mac68k in " + cwd.path() +
                         "/roms, so running the project's demonstration ROM "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" on model plus\n"), std::string::npos) << r.err;
    std::string doc = r.out.substr(r.out.rfind("{\"core_id\""));
    EXPECT_TRUE(parses_as_json(doc)) << doc;
    EXPECT_NE(doc.find("\"model\":\"plus\""), std::string::npos) << doc;

    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file(png) + "'", &check), 0) << check;
    EXPECT_EQ(tqtest::run("soxi -c '" + cwd.file(wav) + "'", &check), 0) << check;
    EXPECT_EQ(check, "2\n");
    // The picture is the ROM's: screen byte (row, column) is row xor
    // (column << 2), a set bit a black pixel; the last two rows hold the
    // ROM's counters.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows = png_rows(cwd.file(png), &width, &height);
    ASSERT_EQ(width, 512u);
    ASSERT_EQ(height, 342u);
    ASSERT_EQ(rows.size(), (size_t)(width * 4 + 1) * height);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 340; y++) {
        const uint8_t *row = &rows[(size_t)y * (width * 4 + 1)];
        wrong += row[0] != 0;  // the host writes no filters
        for (uint32_t x = 0; x < width; x++) {
            bool set = ((y ^ (x / 8) << 2) & 0xFF) >> (7 - x % 8) & 1;
            wrong += (row[1 + x * 4] < 128) != set;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Headless, RefusesWhatTheCoreWouldNotTakeBeforeItStarts)
{
    tqtest::TempDir cwd;
    std::string roms = cwd.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    // A usable ROM in the folder: a silent fallback would boot it.
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", roms + "/plus.rom"));
    std::vector<uint8_t> junk(1000);
    for (size_t i = 0; i < junk.size(); i++)
        junk[i] = (uint8_t)(i * 37 + 11);
    ASSERT_TRUE(tqtest::write_file(roms + "/junk.rom", junk));
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.dsk"), junk));
    const std::set<std::string> before = entries(cwd.path());

    struct Case {
        const char *args, *line;
    };
    const Case cases[] = {
        {"--core tq_nosuch", "unknown core tq_nosuch"},
        {"--model nosuch", "unknown model nosuch for tq_mac68k (it has auto, mac128k"},
        {"--option model=nosuch", "unknown model nosuch for tq_mac68k"},
        {"--rom missing.rom", "no ROM file /"},
        {"--rom junk.rom", "/roms/junk.rom is not a ROM the engine recognises"},
        {"--core tq_lisa --rom plus.rom", "is a ROM for tq_mac68k, not tq_lisa"},
        {"--media zz9=disk.dsk", "unknown bay zz9 for tq_mac68k (it has fdd0, fdd1"},
        {"--option nosuch=1", "unknown option nosuch for tq_mac68k (it has model"},
        {"--media fdd0=nonexistent.dsk", "no such file for fdd0: /"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run_in(cwd.path(), tool() +
                                           " --rom-dir roms --frames 5 --screenshot shot.png "
                                           "--wav sound.wav " +
                                           c.args);
        EXPECT_EQ(r.status, "1");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tovalune-headless: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(entries(cwd.path()), before);
    }
}

TEST(Headless, AMediumTheCoreRefusesEndsTheRunWithAnError)
{
    tqtest::TempDir cwd;
    std::string roms = cwd.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", roms + "/plus.rom"));
    // It exists, so the host passes it on; the core finds no floppy in it.
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.dsk"), std::vector<uint8_t>(1000, 0x5A)));
    const std::set<std::string> before = entries(cwd.path());
    Outcome r = run_in(cwd.path(), tool() + " --quiet --rom-dir roms --frames 5 --screenshot "
                                            "shot.png --wav sound.wav --media fdd0=disk.dsk");
    EXPECT_EQ(r.status, "2");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tovalune-headless: Failed to mount fdd0: "), std::string::npos) << r.err;
    EXPECT_EQ(entries(cwd.path()), before);
}

TEST(Headless, QuietStandardOutputIsTheStatusDocumentAlone)
{
    tqtest::TempDir cwd;
    // Without a ROM: the engine's own lines and the note about the
    // demonstration ROM all go to standard error.
    Outcome r = run_in(cwd.path(), tool() + " --quiet --frames 5");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(r.out.rfind("{\"core_id\":\"tq_mac68k\"", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(parses_as_json(r.out)) << r.out;
    EXPECT_NE(r.err.find("demonstration ROM"), std::string::npos) << r.err;

    Outcome piped =
        run_in(cwd.path(), tool() + " --quiet --frames 5 2>/dev/null | python3 -m json.tool");
    EXPECT_EQ(piped.status, "0") << piped.err;
    EXPECT_NE(piped.out.find("\"core_id\": \"tq_mac68k\""), std::string::npos) << piped.out;
}

}  // namespace
