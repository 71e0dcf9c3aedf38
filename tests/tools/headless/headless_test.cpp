// The headless host end to end: it loads the plug-in library, boots a
// compact Macintosh from the tests' own ROM (or, with no ROM, the
// demonstration ROM installed beside it), runs frames, shell lines, scripts
// and an interactive shell on a pseudo-terminal, and writes a PNG and a WAV
// that independent tools (pngcheck, sox, Python's zlib) accept; arguments the
// core would not take are refused before it starts. Printed pages become
// PDFs that qpdf and poppler read, and the engine's "/opfs" is the data
// folder. Every run gets a data folder and a print folder of the tests' own,
// never the home folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/value.h"
#include "core/storage/run_lock.h"
#include "core/storage/temp_ledger.h"
#include "support/compact_rom.h"
#include "support/exchanger.h"
#include "support/output_checks.h"
#include "support/test_support.h"
#include "support/zlib_oracle.h"

namespace {

std::string exit_text(int status)
{
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
}

// The tests' own data folder and print folder, for runs that do not look
// at them.
const tqtest::TempDir &scratch(void)
{
    static tqtest::TempDir dir;
    return dir;
}

std::vector<std::string> folder_args(void)
{
    return {"--data-dir", scratch().file("data"), "--print-dir", scratch().file("prints")};
}

std::string folders(void)
{
    std::string out;
    for (const std::string &word : folder_args())
        out += " '" + word + "'";
    return out;
}

std::string headless(const std::string &args, std::string *out)
{
    return exit_text(
        tqtest::run(std::string("'") + TQ_HEADLESS_TOOL + "'" + folders() + " " + args, out));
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
    return std::string("'") + TQ_HEADLESS_TOOL + "'" + folders();
}

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// text as a JSON string, for the texts the tests use (no control characters).
std::string json_quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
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
    // The progress line: frames, emulated time and speed.
    EXPECT_NE(out.find("frame 700 of 700 (11.6 s emulated, "), std::string::npos) << out;
    EXPECT_NE(out.find("x real time)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Booted "), std::string::npos) << out;
    // With a ROM in the folder the demonstration ROM stays out of it.
    EXPECT_EQ(out.find("demonstration ROM"), std::string::npos) << out;
    EXPECT_NE(out.find("\"demonstration\":false}"), std::string::npos) << out;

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

// A WAV into a FIFO or a pipe carries all the sound of the run: its header
// is written once, as sox writes one to a pipe, the samples after it, and
// the run ends well. sox reads every sample of it.
TEST(Headless, AWavIntoAPipeCarriesAllTheSound)
{
    tqtest::TempDir dir;
    std::string roms = dir.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", roms + "/plus.rom"));
    const std::string run = tool() + " --rom-dir roms --frames 700 --wav ";
    struct Case {
        const char *what;
        std::string command;
    } cases[] = {
        {"a FIFO", "mkfifo fifo && { cat fifo > piped.wav & } && " + run +
                       "fifo > out.txt 2>&1; echo $? > status; wait"},
        {"a pipe",
         "{ " + run + "/dev/fd/3 > out.txt 2>&1; echo $? > status; } 3>&1 | cat > piped.wav"},
    };
    // 700 frames at 60.15 per second of 44100 Hz, two channels.
    const std::string samples = std::to_string(700LL * 44100 * 100 / 6015 * 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        ASSERT_EQ(
            tqtest::run("cd '" + dir.path() + "' && rm -f fifo piped.wav && " + c.command, &said),
            0)
            << said;
        std::vector<uint8_t> status = tqtest::read_file(dir.file("status")),
                             out = tqtest::read_file(dir.file("out.txt"));
        EXPECT_EQ(std::string(status.begin(), status.end()), "0\n")
            << std::string(out.begin(), out.end());
        EXPECT_EQ(tqtest::run("soxi -r -c -b '" + dir.file("piped.wav") + "'", &said), 0) << said;
        EXPECT_EQ(
            tqtest::run("sox '" + dir.file("piped.wav") + "' -n stat 2>&1 | grep 'Samples read'",
                        &said),
            0);
        EXPECT_NE(said.find(" " + samples + "\n"), std::string::npos) << said << "want " << samples;
    }
}

// Standard output carries the run's lines and status document: a --wav or
// --screenshot that names it (however it is spelt, into a file or a pipe,
// quiet or not) is refused before the machine starts, saying how to name
// the sound instead, and not one sample reaches it; quiet, it holds the
// error document alone. The null device takes what it is given.
TEST(Headless, AnOutputNamingStandardOutputIsRefused)
{
    tqtest::TempDir dir;
    std::string roms = dir.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", roms + "/plus.rom"));
    const std::string run = tool() + " --rom-dir roms --frames 5 ";
    const std::string to_file = " > out.bin 2> err.txt; echo $? > status";
    struct Case {
        const char *what;
        std::string command, named, option;
        bool quiet;
    } const cases[] = {
        {"/dev/stdout into a file", run + "--wav /dev/stdout" + to_file, "/dev/stdout", "--wav",
         false},
        {"/dev/stdout into a pipe",
         "{ " + run + "--wav /dev/stdout 2> err.txt; echo $? > status; } | cat > out.bin",
         "/dev/stdout", "--wav", false},
        {"quiet, /dev/fd/1 into a file", run + "--quiet --wav /dev/fd/1" + to_file, "/dev/fd/1",
         "--wav", true},
        {"quiet, /dev/stdout into a pipe",
         "{ " + run + "--quiet --wav /dev/stdout 2> err.txt; echo $? > status; } | cat > out.bin",
         "/dev/stdout", "--wav", true},
        {"the file standard output is redirected to", run + "--wav out.bin" + to_file, "out.bin",
         "--wav", false},
        {"a screenshot, quiet", run + "--quiet --screenshot /dev/stdout" + to_file, "/dev/stdout",
         "--screenshot", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && rm -f out.bin && " + c.command, &said), 0)
            << said;
        const std::vector<uint8_t> status = tqtest::read_file(dir.file("status")),
                                   out = tqtest::read_file(dir.file("out.bin")),
                                   err = tqtest::read_file(dir.file("err.txt"));
        const std::string line = "cannot write " + c.named + " (" + c.option +
                                 "): it is standard output, which carries the run's lines and "
                                 "status document; name a file, a FIFO or a process substitution "
                                 "instead (" +
                                 c.option + " >(command))";
        EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
        EXPECT_EQ(std::string(err.begin(), err.end()), "tovalune-headless: " + line + "\n");
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  c.quiet ? "{\"error\":" + json_quoted(line) + ",\"exit_status\":1}\n" : "");
    }
    std::string said;
    ASSERT_EQ(
        tqtest::run("cd '" + dir.path() + "' && " + run + "--wav /dev/null > /dev/null", &said), 0)
        << said;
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
    EXPECT_NE(out.find("the machine did not start: no usable ROM (--rom-dir " + dir.path() +
                       ", --model se30)\n"),
              std::string::npos)
        << out;
    // In this program's own words, not another front end's.
    EXPECT_EQ(out.find("Emulation Resources"), std::string::npos) << out;
    EXPECT_EQ(out.find("system_dir"), std::string::npos) << out;
}

TEST(Headless, HelpAndBadArguments)
{
    std::string out;
    EXPECT_EQ(headless("--help", &out), "0");
    EXPECT_NE(out.find("--screenshot FILE"), std::string::npos) << out;
    EXPECT_NE(out.find("Exit status: 0 done; 1 bad arguments"), std::string::npos) << out;
    EXPECT_EQ(headless("--frames many", &out), "1");
    EXPECT_NE(out.find("--frames needs a count"), std::string::npos) << out;
    EXPECT_EQ(headless("--bogus", &out), "1");
    EXPECT_EQ(headless("--quiet --shell", &out), "1");
    EXPECT_NE(out.find("--shell needs the terminal that --quiet takes away"), std::string::npos)
        << out;
    EXPECT_EQ(headless("--exec '@x step'", &out), "1");
    EXPECT_NE(out.find("a timed line is '@FRAME LINE'"), std::string::npos) << out;
    EXPECT_EQ(headless("--library /nonexistent/lib.so", &out), "1");
    EXPECT_NE(out.find("cannot load /nonexistent/lib.so"), std::string::npos) << out;
    // Bays are the model's: --list-models says which.
    EXPECT_EQ(headless("--help", &out), "0");
    EXPECT_NE(out.find("as far as\n                     the model has it (--list-models)"),
              std::string::npos)
        << out;
}

// Quiet, arguments refused while they are read still leave the one JSON
// document, with the error the line on standard error gives.
TEST(Headless, QuietRefusedArgumentsLeaveTheErrorDocument)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(tqtest::write_file(cwd.file("afile"), {'x'}));
    struct Case {
        std::string args, error;
    } const cases[] = {
        {"--quiet --frames abc", "--frames needs a count, not 'abc'"},
        // An unknown option is named alone, whatever follows it.
        {"--quiet --bogus", "unknown option --bogus (see --help)"},
        {"--bogus x --quiet", "unknown option --bogus (see --help)"},
        {"--quiet --bogus-option --frames 2", "unknown option --bogus-option (see --help)"},
        {"--quiet --frames", "--frames needs a value (see --help)"},
        {"--quiet --shell", "--shell needs the terminal that --quiet takes away; use one of them"},
        {"--quiet --exec '@x step'", "--exec '@x step': a timed line is '@FRAME LINE'"},
        // Refused once the library is loaded, still before the start.
        {"--quiet --screenshot nodir/shot.png",
         "cannot write nodir/shot.png (--screenshot): there is no folder nodir"},
        {"--quiet --data-dir afile",
         "the data folder " + cwd.file("afile") + " is not a folder (--data-dir)"},
        {"--quiet --option display_mode=640x480",
         "option display_mode=640x480: model plus shows 512x342"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run_in(cwd.path(), tool() + " " + c.args);
        EXPECT_EQ(r.status, "1");
        EXPECT_EQ(r.out, "{\"error\":" + json_quoted(c.error) + ",\"exit_status\":1}\n");
        EXPECT_TRUE(parses_as_json(r.out)) << r.out;
        EXPECT_EQ(r.err, std::string("tovalune-headless: ") + c.error + "\n");
    }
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

    // Beside the program lies the demonstration ROM, a ROM of the Plus.
    std::string program = TQ_HEADLESS_TOOL;
    std::string demo = program.substr(0, program.rfind('/') + 1) + "tovalune-demo.rom";
    EXPECT_EQ(tqtest::read_file(demo).size(), 128u * 1024);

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
    // The picture is the ROM's test card: the project's name in letters of
    // four-pixel dots inside a white box, on a grey field in a black border.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows = png_rows(cwd.file(png), &width, &height);
    ASSERT_EQ(width, 512u);
    ASSERT_EQ(height, 342u);
    ASSERT_EQ(rows.size(), (size_t)(width * 4 + 1) * height);
    auto black = [&](uint32_t x, uint32_t y) {
        return rows[y * (width * 4 + 1) + 1 + x * 4] < 128;
    };
    static const char *const kName[8] = {
        "#######. .#####.. ##...##. ..###... ##...... ##...##. ##...##. #######.",
        "..###... ##...##. ##...##. .##.##.. ##...... ##...##. ###..##. ##......",
        "..###... ##...##. ##...##. ##...##. ##...... ##...##. ####.##. ##......",
        "..###... ##...##. ##...##. ##...##. ##...... ##...##. ##.####. ######..",
        "..###... ##...##. .##.##.. #######. ##...... ##...##. ##..###. ##......",
        "..###... ##...##. ..###... ##...##. ##...... ##...##. ##...##. ##......",
        "..###... .#####.. ...#.... ##...##. #######. .#####.. ##...##. #######.",
        "........ ........ ........ ........ ........ ........ ........ ........",
    };
    size_t wrong = 0;
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 256; x++) {
            char dot = kName[y / 4][x / 32 * 9 + x % 32 / 4];
            wrong += black(128 + x, 112 + y) != (dot == '#');
        }
    EXPECT_EQ(wrong, 0u);
    // The border is whole: the ROM's own variables stay out of the screen,
    // its last rows among them.
    size_t border = 0, box = 0, field = 0;
    for (uint32_t x = 0; x < width; x++)
        border += black(x, 2) + black(x, 336) + black(x, 340) + black(x, 341);
    for (uint32_t x = 96; x < 416; x++)
        box += !black(x, 100);
    for (uint32_t x = 0; x < 64; x++)
        field += black(100 + x, 60);
    EXPECT_EQ(border, 4 * width);
    EXPECT_EQ(box, 320u);
    EXPECT_EQ(field, 32u);
    // The tone plays at a quarter of full scale (-12 dBFS).
    EXPECT_EQ(tqtest::run("sox '" + cwd.file(wav) + "' -n stat", &check), 0) << check;
    EXPECT_NE(check.find("Maximum amplitude:     0.250000"), std::string::npos) << check;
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
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.img"), junk));
    const std::set<std::string> before = entries(cwd.path());

    struct Case {
        std::string args, line;
    };
    const Case cases[] = {
        {"--core tq_nosuch", "unknown core tq_nosuch"},
        {"--model nosuch", "unknown model nosuch for tq_mac68k (it has auto, mac128k"},
        {"--option model=nosuch", "unknown model nosuch for tq_mac68k"},
        {"--rom missing.rom", "no ROM file /"},
        // A relative --rom is taken from the working directory.
        {"--rom plus.rom", "no ROM file " + cwd.file("plus.rom")},
        {"--rom roms/junk.rom", "/roms/junk.rom is not a ROM the engine recognises"},
        {"--core tq_lisa --rom roms/plus.rom", "is a ROM for tq_mac68k, not tq_lisa"},
        // The folder holds a ROM, but not the named model's.
        {"--model se30", "no ROM for model se30 in " + roms + " (it needs Universal"},
        {"--rom-dir nosuch", "no ROM folder " + cwd.file("nosuch") + " (--rom-dir)"},
        {"--option ram_size=999m", "option ram_size=999m is not one of auto, 1m"},
        {"--option speed_mode=bogus", "option speed_mode=bogus is not one of paced"},
        {"--option system_disk=gone.dsk",
         "no such file for option system_disk: " + cwd.file("gone.dsk")},
        // Outputs that cannot be written say why.
        {"--screenshot nodir/shot.png",
         "cannot write nodir/shot.png (--screenshot): there is no folder nodir"},
        {"--wav roms", "cannot write roms (--wav): it is a folder"},
        {"--wav roms/plus.rom/sound.wav",
         "cannot write roms/plus.rom/sound.wav (--wav): roms/plus.rom is not a folder"},
        {"--data-dir roms/plus.rom",
         "the data folder " + roms + "/plus.rom is not a folder (--data-dir)"},
        {"--data-dir roms/plus.rom/data", "cannot create the data folder " + roms +
                                              "/plus.rom/data: " + std::strerror(ENOTDIR) +
                                              " (--data-dir)"},
        {"--script nosuch.tq", "no script file nosuch.tq"},
        {"--media zz9=disk.dsk", "unknown bay zz9 for tq_mac68k (it has fdd0, fdd1"},
        {"--option nosuch=1", "unknown option nosuch for tq_mac68k (it has model"},
        {"--media fdd0=nonexistent.dsk", "no such file for fdd0: /"},
        // What the model would refuse after the start, or quietly change.
        {"--media hdd1=disk.dsk",
         "--media hdd1=" + cwd.file("disk.dsk") + ": model plus has 1 HD bay(s)"},
        {"--media fdd0=disk.dsk --media fdd1=disk.img --media fdd0=disk.img",
         "--media fdd0 given twice; a bay holds one medium (fdd1 takes a second floppy)"},
        {"--option ram_size=128m", "option ram_size=128m: model plus takes 1m, 2m, 4m"},
        {"--option display_mode=640x480", "option display_mode=640x480: model plus shows 512x342"},
        {"--option color_depth=8", "option color_depth=8: model plus shows depth 1"},
        {"--option system_disk=disk.dsk --media hdd0=disk.img",
         "--option system_disk=disk.dsk takes hdd0, which moves --media hdd0=" +
             cwd.file("disk.img") +
             " to hdd1, but model plus has 1 HD bay(s); name one of them only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string outputs = c.args.find("--screenshot") == std::string::npos &&
                                      c.args.find("--wav") == std::string::npos
                                  ? " --screenshot shot.png --wav sound.wav "
                                  : " ";
        Outcome r = run_in(cwd.path(), tool() + " --rom-dir roms --frames 5" + outputs + c.args);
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
    // They exist, so the host passes them on; the core finds no disk in them.
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.dsk"), std::vector<uint8_t>(1000, 0x5A)));
    ASSERT_TRUE(tqtest::write_file(cwd.file("empty.dsk"), {}));
    ASSERT_TRUE(tqtest::write_file(cwd.file("odd.img"), std::vector<uint8_t>(123)));
    const std::set<std::string> before = entries(cwd.path());
    struct Case {
        std::string bay, file, why;
    } const cases[] = {
        {"fdd0", "disk.dsk", "is 1000 bytes, not a disk image"},
        {"fdd0", "empty.dsk", "is empty"},
        {"hdd0", "odd.img", "is 123 bytes, not a disk image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Outcome r = run_in(cwd.path(), tool() +
                                           " --quiet --rom-dir roms --frames 5 --screenshot "
                                           "shot.png --wav sound.wav --media " +
                                           c.bay + "=" + c.file);
        EXPECT_EQ(r.status, "2");
        EXPECT_EQ(r.out.rfind("{\"error\":\"Failed to mount " + c.bay + ": ", 0), 0u) << r.out;
        EXPECT_TRUE(parses_as_json(r.out)) << r.out;
        EXPECT_NE(r.err.find("tovalune-headless: Failed to mount " + c.bay + ": "),
                  std::string::npos)
            << r.err;
        // What is wrong with it, in the error line and the document, not only
        // on standard output.
        const std::string why = "'" + cwd.file(c.file) + "' " + c.why;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
        EXPECT_EQ(entries(cwd.path()), before);
    }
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
    // Only errors on standard error; the document says which ROM ran.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"demonstration\":true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"media\":{\"bays\":[{\"bay\":\"fdd0\""), std::string::npos) << r.out;

    // A machine that does not start still leaves one document, with the error.
    Outcome failed = run_in(cwd.path(), tool() + " --quiet --model se30 --frames 5");
    EXPECT_EQ(failed.status, "2");
    EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 1) << failed.out;
    EXPECT_TRUE(parses_as_json(failed.out)) << failed.out;
    EXPECT_EQ(failed.out.rfind("{\"error\":\"the machine did not start: no usable ROM (--rom-dir " +
                                   cwd.path() + "/roms, --model se30)\",\"exit_status\":2}",
                               0),
              0u)
        << failed.out;

    Outcome piped =
        run_in(cwd.path(), tool() + " --quiet --frames 5 2>/dev/null | python3 -m json.tool");
    EXPECT_EQ(piped.status, "0") << piped.err;
    EXPECT_NE(piped.out.find("\"core_id\": \"tq_mac68k\""), std::string::npos) << piped.out;
}

// A folder "roms" in cwd holding the tests' own ROM of the Plus.
bool rom_folder(const tqtest::TempDir &cwd)
{
    std::string roms = cwd.file("roms");
    return mkdir(roms.c_str(), 0755) == 0 &&
           tqtest::write_compact_test_rom("plus", roms + "/plus.rom");
}

// The test ROM's main loop: where its symbol lies in the assembled code,
// which runs at $400000.
uint32_t compact_rom_main(void)
{
    std::string out;
    if (tqtest::run(std::string("m68k-linux-gnu-nm '") + TQ_GUEST_DIR + "/compact_rom.o'", &out) !=
        0)
        return 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 11 && line.compare(line.size() - 7, 7, " t main") == 0)
            return 0x400000 + (uint32_t)std::stoul(line.substr(0, 8), nullptr, 16);
    return 0;
}

// A program on a pseudo-terminal, read until a text appears.
struct Terminal {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;  // everything read so far

    explicit Terminal(const std::vector<std::string> &argv, const std::string &cwd)
    {
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            // The program first, then the tests' own folders, then the rest.
            std::vector<std::string> words = folder_args();
            words.insert(words.begin(), argv.front());
            words.insert(words.end(), argv.begin() + 1, argv.end());
            std::vector<char *> args;
            for (const std::string &a : words)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }
    // Reads until text appears after offset from; false at the end of the
    // output (the 60-second bound only guards against a hang).
    bool wait_for(const std::string &text, size_t from = 0)
    {
        while (seen.find(text, from) == std::string::npos) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                return false;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, (size_t)n);
        }
        return true;
    }
    void type(const std::string &text)
    {
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    }
    int finish(void)
    {
        while (wait_for("\x01never\x01")) {
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

TEST(Headless, ShellOnATerminalCompletesAndStopsAtABreakpoint)
{
    uint32_t main_loop = compact_rom_main();
    ASSERT_NE(main_loop, 0u);
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    std::vector<std::string> argv = {TQ_HEADLESS_TOOL, "--shell", "--screenshot", "shot.png"};
    Terminal term(argv, cwd.path());
    ASSERT_GT(term.pid, 0);
    // The machine runs: the prompt carries the model alone.
    ASSERT_TRUE(term.wait_for("tq plus> ")) << term.seen;
    size_t at = term.seen.size();
    term.type("debu\t");
    ASSERT_TRUE(term.wait_for("g.", at)) << term.seen;  // completed to debug.
    // While the user pauses the line shows in colour: an object blue.
    ASSERT_TRUE(term.wait_for("\x1b[34mdebug\x1b[0m.", at)) << term.seen;
    char line[64];
    std::snprintf(line, sizeof line, "breakpoints.add 0x%X\r", main_loop);
    at = term.seen.size();
    term.type(line);
    // The accepted line is shown again in colour: the method yellow.
    ASSERT_TRUE(term.wait_for("\x1b[33madd\x1b[0m", at)) << term.seen;
    // The breakpoint stops the machine: the prompt shows where.
    char stopped[64];
    std::snprintf(stopped, sizeof stopped, "tq plus @%08X> ", main_loop);
    ASSERT_TRUE(term.wait_for(stopped, at)) << term.seen;
    at = term.seen.size();
    term.type("quit\r");
    int status = term.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen;
    EXPECT_NE(term.seen.find("{\"core_id\":\"tq_mac68k\"", at), std::string::npos) << term.seen;
    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
}

// Ctrl-C interrupts a runaway line and the prompt comes back; end of input
// then leaves as usual.
TEST(Headless, CtrlCInTheShellInterruptsTheLine)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    Terminal term({TQ_HEADLESS_TOOL, "--shell"}, cwd.path());
    ASSERT_GT(term.pid, 0);
    ASSERT_TRUE(term.wait_for("tq plus> ")) << term.seen;
    size_t at = term.seen.size();
    term.type("while true do end\r");
    // The accepted line is shown again in colour as it starts.
    ASSERT_TRUE(term.wait_for("\x1b[K\r\n", at)) << term.seen;
    term.type("\x03");
    ASSERT_TRUE(term.wait_for("script interrupted", at)) << term.seen;
    // Back at the prompt, the guest stopped.
    ASSERT_TRUE(term.wait_for("tq plus @", at)) << term.seen;
    at = term.seen.size();
    term.type("\x04");
    int status = term.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen;
    EXPECT_NE(term.seen.find("{\"core_id\":\"tq_mac68k\"", at), std::string::npos) << term.seen;
}

// The README's shell session, typed into the shell on the demonstration
// ROM: every prompt and every answer it shows appears.
TEST(Headless, TheReadmeShellExampleRunsAsShown)
{
    std::ifstream in(std::string(TQ_SOURCE_DIR) + "/README.md");
    // The first block of text after the command that opens the shell.
    std::vector<std::string> session;
    int fences = -1;
    for (std::string line; std::getline(in, line) && fences < 3;) {
        if (line == "./build/tovalune-headless --shell")
            fences = 0;
        else if (fences >= 0 && line.rfind("```", 0) == 0)
            fences++;
        else if (fences == 2)
            session.push_back(line);
    }
    ASSERT_GT(session.size(), 3u);
    tqtest::TempDir cwd;  // no ROM: the demonstration ROM runs
    Terminal term({TQ_HEADLESS_TOOL, "--shell"}, cwd.path());
    ASSERT_GT(term.pid, 0);
    size_t at = 0;
    bool quit = false;
    for (const std::string &line : session) {
        SCOPED_TRACE(line);
        size_t prompt_end = line.rfind("tq ", 0) == 0 ? line.find("> ") : std::string::npos;
        std::string typed = prompt_end == std::string::npos ? "" : line.substr(prompt_end + 2);
        if (line == "...")
            continue;
        if (typed.empty() || typed.rfind("breakpoint hit", 0) == 0) {
            // An answer (a message printed after the prompt counts as one).
            ASSERT_TRUE(term.wait_for(typed.empty() ? line : typed, at)) << term.seen;
            continue;
        }
        ASSERT_TRUE(term.wait_for(line.substr(0, prompt_end + 2), at)) << term.seen;
        at = term.seen.size();
        // Files the session writes go to the test's own folder.
        size_t tmp = typed.find("\"/tmp/");
        if (tmp != std::string::npos)
            typed.replace(tmp + 1, 5, cwd.path() + "/");
        term.type(typed + "\r");
        quit = typed == "quit";
    }
    ASSERT_TRUE(quit);
    int status = term.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen;
}

TEST(Headless, ScriptStepsCheckpointsRestoresAndListsADisk)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    std::string out;
    std::string disk = cwd.file("disk.img"), note = cwd.file("note.txt");
    ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(800 * 1024)));
    ASSERT_TRUE(tqtest::write_file(note, {'h', 'i', '\n'}));
    ASSERT_EQ(tqtest::run("hformat -l Demo '" + disk + "' && hmount '" + disk + "' && hcopy '" +
                              note + "' :ReadMe && humount",
                          &out),
              0)
        << out;
    std::string checkpoint = cwd.file("state.tqcp");
    std::string script = "#!/usr/bin/env -S tovalune-headless --script\n"
                         "  # comment lines may stand between the shell lines\n"
                         "step 3\n"
                         "machine.cpu.pc\n"
                         "checkpoint.save \"" +
                         checkpoint +
                         "\"\n"
                         "step 5\n"
                         "checkpoint.load \"" +
                         checkpoint +
                         "\"\n"
                         "machine.cpu.pc\n"
                         "-- a comment, and a block over several lines\n"
                         "for i = 1, 2 do\n"
                         "  print(\"pass \" .. i)\n"
                         "end\n"
                         "ls \"" +
                         disk + "/partition1\"\n";
    ASSERT_TRUE(
        tqtest::write_file(cwd.file("run.tq"), std::vector<uint8_t>(script.begin(), script.end())));
    Outcome r = run_in(cwd.path(), tool() + " --rom-dir roms --frames 10 --script run.tq");
    ASSERT_EQ(r.status, "0") << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> pcs;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0x4", 0) == 0)
            pcs.push_back(line);
    // Restored: the PC is where the checkpoint was taken, not five steps on.
    ASSERT_EQ(pcs.size(), 2u) << r.out;
    EXPECT_EQ(pcs[0], pcs[1]);
    EXPECT_NE(r.out.find("pass 1\npass 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ReadMe"), std::string::npos) << r.out;

    // A failing line ends the script with status 3: the engine's reason once,
    // then its place and text; the document holds both.
    std::string bad = "step 1\nnosuch.thing 3\necho \"not reached\"\n";
    ASSERT_TRUE(
        tqtest::write_file(cwd.file("bad.tq"), std::vector<uint8_t>(bad.begin(), bad.end())));
    const std::string reason = "stdin:1: syntax error near '3'";
    struct Case {
        std::string args, said;
    } const cases[] = {
        {"--script bad.tq", "script failed at bad.tq:2: nosuch.thing 3"},
        {"--exec 'nosuch.thing 3'", "--exec line failed: nosuch.thing 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        r = run_in(cwd.path(), tool() + " --rom-dir roms --frames 10 " + c.args);
        EXPECT_EQ(r.status, "3");
        EXPECT_NE(r.err.find(reason + "\ntovalune-headless: " + c.said + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(reason), r.err.rfind(reason)) << r.err;
        EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
        r = run_in(cwd.path(), tool() + " --quiet --rom-dir roms --frames 10 " + c.args);
        EXPECT_NE(r.out.find("\"error\":" + json_quoted(c.said + ": " + reason) + "}"),
                  std::string::npos)
            << r.out;
    }
}

TEST(Headless, KeysAndClicksArriveAtTheirFrames)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    // The test ROM counts key bytes at $20C and keeps the button at $214.
    Outcome r = run_in(cwd.path(), tool() + " --rom-dir roms --frames 400"
                                            " --exec '@59 machine.memory.dump 0x20C 4'"
                                            " --exec '@60 machine.adb.keyboard.type \"hi\"'"
                                            " --exec '@300 machine.adb.mouse.click true'"
                                            " --exec '@299 machine.memory.dump 0x20C 12'"
                                            " --exec '@399 machine.memory.dump 0x20C 12'");
    ASSERT_EQ(r.status, "0") << r.err;
    // "hi": two keys, a press and a release each, once the line has typed.
    EXPECT_NE(r.out.find("$0000020C  00 00 00 00 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$0000020C  00 00 00 04 00 00 00 00 00 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$0000020C  00 00 00 04 00 00 00 00 ff "), std::string::npos) << r.out;
    r = run_in(cwd.path(), tool() + " --frames 10 --exec '@11 step'");
    EXPECT_EQ(r.status, "1");
    EXPECT_NE(r.err.find("--exec at frame 11, after the last frame 10"), std::string::npos)
        << r.err;
}

TEST(Headless, TheDemonstrationRomShowsKeysAndTheButton)
{
    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "python3 is missing";
    tqtest::TempDir cwd;  // no ROM: the demonstration ROM runs
    // The example of the README.
    Outcome r = run_in(cwd.path(), tool() + " --frames 300 --screenshot typed.png"
                                            " --exec '@60 machine.adb.keyboard.type \"hello\"'"
                                            " --exec '@200 machine.adb.mouse.click true'");
    ASSERT_EQ(r.status, "0") << r.err;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows = png_rows(cwd.file("typed.png"), &width, &height);
    ASSERT_EQ(rows.size(), (size_t)(512 * 4 + 1) * 342);
    auto black = [&](uint32_t x, uint32_t y) {
        return rows[y * (width * 4 + 1) + 1 + x * 4] < 128;
    };
    // Ten key bytes (five presses and releases) fill ten of the sixteen
    // cells; the square at the right is black while the button is down.
    std::string cells;
    for (uint32_t n = 0; n < 16; n++)
        cells += black((10 + 3 * n) * 8 + 4, 208) ? '#' : '.';
    EXPECT_EQ(cells, "##########......");
    EXPECT_TRUE(black(58 * 8 + 4, 208));
}

// The version the project's CMakeLists.txt declares.
std::string project_version(void)
{
    std::ifstream in(std::string(TQ_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string key = "project(tovalune VERSION ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size(), line.find(' ', key.size()) - key.size());
    return "?";
}

TEST(Headless, ListsModelsAndSaysItsVersion)
{
    std::string out;
    ASSERT_EQ(headless("--list-models", &out), "0") << out;
    // Every model of the three cores (less their "auto"), with a header.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 2 + 38 + 17) << out;
    EXPECT_NE(out.find("\nplus             tq_mac68k  Macintosh Plus"), std::string::npos) << out;
    EXPECT_NE(out.find("Macintosh Plus (Rev 2, Lonely Heifers) [4d1eeae1]"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\npm8500           tq_macppc  "), std::string::npos) << out;
    // Each model's bays, as the machine takes them.
    EXPECT_NE(out.find("\nplus             tq_mac68k  Macintosh Plus" + std::string(35, ' ') +
                       "fdd0, fdd1, hdd0, cd0    "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nmac128k          tq_mac68k  Macintosh 128K" + std::string(35, ' ') +
                       "fdd0, fdd1               "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nlisa             tq_lisa    "), std::string::npos) << out;
    ASSERT_EQ(headless("--version", &out), "0") << out;
    // The program's version and the commit it was built from, then the engine's.
    std::string head;
    std::string commit = tqtest::run("git -C '" + std::string(TQ_SOURCE_DIR) +
                                         "' rev-parse --short=12 HEAD 2>/dev/null",
                                     &head) == 0
                             ? head.substr(0, head.find('\n'))
                             : "unknown";
    std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(first.rfind("tovalune-headless " + project_version() + " (commit " + commit, 0), 0u)
        << out;
    EXPECT_EQ(first.back(), ')') << out;
    EXPECT_NE(out.find("\nengine VurarAre-"), std::string::npos) << out;
    // A model alone selects its core.
    tqtest::TempDir cwd;
    Outcome r = run_in(cwd.path(), tool() + " --model pm8500 --frames 5");
    EXPECT_EQ(r.status, "2");
    EXPECT_NE(r.err.find("no usable ROM for tq_macppc in " + cwd.path() + "/roms"),
              std::string::npos)
        << r.err;
}

TEST(Headless, AFileUnderAKnownRomNameMustBeARom)
{
    tqtest::TempDir cwd;
    std::string roms = cwd.file("roms");
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(roms + "/mac_plus.rom", {'h', 'e', 'l', 'l', 'o', '\n'}));
    Outcome r = run_in(cwd.path(), tool() + " --frames 5");
    EXPECT_EQ(r.status, "1");
    EXPECT_EQ(r.err, "tovalune-headless: " + roms +
                         "/mac_plus.rom is not a ROM the engine recognises (move it out of the "
                         "ROM folder, or replace it with a ROM dump)\n");

    // Under a name the engine does not know it is left alone, but the line
    // that says no usable ROM was found names it.
    ASSERT_EQ(rename((roms + "/mac_plus.rom").c_str(), (roms + "/my.rom").c_str()), 0);
    const std::string bad = "; " + roms + "/my.rom is not a ROM the engine recognises";
    r = run_in(cwd.path(), tool() + " --frames 5");
    EXPECT_EQ(r.status, "0");
    EXPECT_NE(r.err.find("no usable ROM for tq_mac68k in " + roms + bad + ", so running the "),
              std::string::npos)
        << r.err;
    r = run_in(cwd.path(), tool() + " --quiet --model se30 --frames 5");
    EXPECT_EQ(r.status, "2");
    EXPECT_NE(r.out.find("no usable ROM (--rom-dir " + roms + ", --model se30)" + bad),
              std::string::npos)
        << r.out;
}

// A ROM whose checksum does not verify boots, with a warning on standard
// error and in the status document.
TEST(Headless, ADamagedRomIsRunWithAWarning)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    std::string rom = cwd.file("roms/plus.rom");
    std::vector<uint8_t> bytes = tqtest::read_file(rom);
    ASSERT_GT(bytes.size(), 0x1000u);
    bytes[0x1000] ^= 0xFF;  // past the identity in the first long word
    ASSERT_TRUE(tqtest::write_file(rom, bytes));
    const std::string warning =
        "the ROM " + rom + " is probably a damaged dump: checksum does not verify";
    Outcome r = run_in(cwd.path(), tool() + " --frames 2");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.err.find("tovalune-headless: warning: " + warning + "\n"), std::string::npos)
        << r.err;
    // Said once, on standard error alone; the engine's other lines stay on
    // standard output.
    EXPECT_EQ(r.err.find("damaged"), r.err.rfind("damaged")) << r.err;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ROM: Macintosh Plus"), std::string::npos) << r.out;
    r = run_in(cwd.path(), tool() + " --quiet --frames 2");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_TRUE(parses_as_json(r.out)) << r.out;
    EXPECT_NE(r.out.find("\"demonstration\":false,\"warning\":\"" + warning + "\"}"),
              std::string::npos)
        << r.out;
    // An intact ROM has none.
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", rom));
    r = run_in(cwd.path(), tool() + " --quiet --frames 2");
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

// A checkpoint that is not saved or loaded fails its line or script.
TEST(Headless, ACheckpointThatFailsFailsTheLine)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    ASSERT_TRUE(tqtest::write_file(cwd.file("not.tqcp"), {'n', 'o', 't', '\n'}));
    struct Case {
        std::string line, why;
    } const cases[] = {
        {"checkpoint.save \"" + cwd.file("nodir/x.tqcp") + "\"",
         "checkpoint.save: cannot write " + cwd.file("nodir/x.tqcp") + ": No such file"},
        {"checkpoint.load \"" + cwd.file("none.tqcp") + "\"",
         "checkpoint.load: cannot read " + cwd.file("none.tqcp") + ": No such file"},
        {"checkpoint.load \"" + cwd.file("not.tqcp") + "\"",
         "checkpoint.load: " + cwd.file("not.tqcp") + " is not a checkpoint"},
        {"checkpoint.load \"\"", "checkpoint.load: no checkpoint to load"},
        {"checkpoint.save \"\"", "checkpoint.save: path is required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Outcome r = run_in(cwd.path(),
                           tool() + " --quiet --frames 2 --exec '" + c.line + "' --exec 'step'");
        EXPECT_EQ(r.status, "3");
        EXPECT_TRUE(parses_as_json(r.out)) << r.out;
        EXPECT_NE(r.out.find("\"exit_status\":3,\"error\":\"--exec line failed: "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.why), r.err.rfind(c.why)) << "said once: " << r.err;
        // The document says why as well as which line.
        EXPECT_NE(r.out.find(": " + c.why), std::string::npos) << r.out;
    }
    // A Lua script that ignores the answer ends there too.
    std::string lua = "checkpoint.save(\"" + cwd.file("nodir/x.tqcp") + "\")\nprint(\"after\")\n";
    ASSERT_TRUE(
        tqtest::write_file(cwd.file("save.lua"), std::vector<uint8_t>(lua.begin(), lua.end())));
    Outcome r = run_in(cwd.path(), tool() + " --frames 2 --script save.lua");
    EXPECT_EQ(r.status, "3");
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    const std::string why = "checkpoint.save: cannot write " + cwd.file("nodir/x.tqcp");
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(why), r.err.rfind(why)) << "said once: " << r.err;
    // One that works still answers true.
    r = run_in(cwd.path(), tool() + " --frames 2 --exec 'checkpoint.save \"" + cwd.file("ok.tqcp") +
                               "\"' --exec 'checkpoint.load \"" + cwd.file("ok.tqcp") + "\"'");
    EXPECT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.out.find("true\ntrue\n"), std::string::npos) << r.out;
}

// The program run in cwd with its two output streams in files, so that a
// test can watch them while it runs. Standard output may instead be another
// descriptor (out_fd), or closed (kClosed).
struct Spawned {
    static constexpr int kClosed = -2;
    pid_t pid = -1;
    std::string out, err;

    Spawned(const tqtest::TempDir &cwd, const std::vector<std::string> &args, int out_fd = -1)
        : out(cwd.file("out")), err(cwd.file("err"))
    {
        pid = fork();
        if (pid == 0) {
            if (chdir(cwd.path().c_str()) != 0 || !freopen(err.c_str(), "w", stderr) ||
                (out_fd == -1 && !freopen(out.c_str(), "w", stdout)) ||
                (out_fd >= 0 && dup2(out_fd, STDOUT_FILENO) < 0) ||
                (out_fd == kClosed && close(STDOUT_FILENO) != 0))
                _exit(127);
            if (out_fd >= 0)
                close(out_fd);
            std::vector<char *> argv = {const_cast<char *>(TQ_HEADLESS_TOOL)};
            std::vector<std::string> folders = folder_args();
            for (const std::string &a : folders)
                argv.push_back(const_cast<char *>(a.c_str()));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Spawned()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    static std::string text(const std::string &file)
    {
        std::vector<uint8_t> bytes = tqtest::read_file(file);
        return std::string(bytes.begin(), bytes.end());
    }
    // Waits until standard output holds text; false when the program ended
    // first.
    bool wait_for(const std::string &what)
    {
        while (text(out).find(what) == std::string::npos) {
            if (waitpid(pid, nullptr, WNOHANG) != 0) {
                pid = -1;
                return false;
            }
            usleep(10000);
        }
        return true;
    }
    // The exit status; -1 when it did not end (the 60-second bound only
    // guards against a hang).
    int finish(void)
    {
        for (int i = 0; i < 6000; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
};

// The frames a run stepped, as the status document that ends its standard
// output says; 0 when there is no such document.
uint64_t frames_stepped(const std::string &out)
{
    size_t doc_at = out.rfind("{\"core_id\"");
    value_t doc = {};
    if (doc_at == std::string::npos || !json_parse(out.c_str() + doc_at, &doc, nullptr, 0))
        return 0;
    const value_t *frames = value_map_get(&doc, "frames_stepped");
    uint64_t ran = frames ? (uint64_t)frames->i : 0;
    value_free(&doc);
    return ran;
}

TEST(Headless, ASignalEndsTheRunAndKeepsItsOutputs)
{
    tqtest::TempDir cwd;
    Spawned run(cwd, {"--frames", "100000000", "--screenshot", "shot.png", "--wav", "sound.wav",
                      "--exec", "@30 echo \"running\""});
    ASSERT_GT(run.pid, 0);
    // Signalled once it has run frames (the line it prints at frame 30).
    ASSERT_TRUE(run.wait_for("running\n")) << "ended early";
    // The sound is on disk while the machine still runs, not held back.
    EXPECT_GT(tqtest::read_file(cwd.file("sound.wav")).size(), 44u + 16384);
    kill(run.pid, SIGTERM);
    int status = run.finish();
    EXPECT_EQ(status, 128 + SIGTERM);
    std::string text = Spawned::text(run.out);
    uint64_t ran = frames_stepped(text);
    EXPECT_GE(ran, 30u) << text;
    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
    // The WAV holds the sound of every frame that ran, with a sound header.
    EXPECT_EQ(tqtest::run("soxi -s '" + cwd.file("sound.wav") + "'", &check), 0) << check;
    EXPECT_EQ(check, std::to_string(ran * 44100 * 100 / 6015) + "\n");
}

// A run killed outright (SIGKILL, the OOM killer) leaves a WAV that
// standard tools read up to about a second before it ended.
TEST(Headless, AKilledRunsSoundReadsUpToItsLastSecond)
{
    tqtest::TempDir cwd;
    // Frame 130 comes after 2.16 s of sound: two whole seconds are in the
    // header by the time its line is printed.
    Spawned run(cwd,
                {"--frames", "100000000", "--wav", "sound.wav", "--exec", "@130 echo \"running\""});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.wait_for("running\n")) << "ended early";
    kill(run.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    run.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string wav = cwd.file("sound.wav"), check;
    EXPECT_EQ(tqtest::run("sox '" + wav + "' -n stat", &check), 0) << check;
    ASSERT_EQ(tqtest::run("soxi -s '" + wav + "'", &check), 0) << check;
    uint64_t samples = std::stoull(check);
    EXPECT_GE(samples, 2u * 44100);
    // Never more than the file holds.
    EXPECT_LE(44 + samples * 4, tqtest::read_file(wav).size());
}

// The JSON text of a string.
std::string json_text_of(const std::string &text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}
bool have(const char *program)
{
    std::string out;
    return tqtest::run(std::string("command -v ") + program, &out) == 0;
}

// The member key of a JSON document's top level (or of its member "in").
std::string member_text(const std::string &doc, const char *key, const char *in = nullptr)
{
    value_t root = {};
    if (!json_parse(doc.c_str(), &root, nullptr, 0))
        return "(not JSON)";
    const value_t *map = in ? value_map_get(&root, in) : &root;
    const value_t *v = map && map->kind == VK_MAP ? value_map_get(map, key) : nullptr;
    std::string text = !v ? "(none)" : v->kind == VK_STRING ? v->s : "(not text)";
    value_free(&root);
    return text;
}

// The dark pixels of a grey PGM page that pdftoppm wrote: the rows they
// lie in, and how many there are; false when it is not such a page.
bool dark_rows(const std::string &pgm, uint32_t *width, uint32_t *height, uint32_t *top,
               uint32_t *bottom, size_t *count)
{
    std::vector<uint8_t> file = tqtest::read_file(pgm);
    std::string text(file.begin(), file.end());
    std::istringstream head(text);
    std::string magic;
    uint32_t depth = 0;
    if (!(head >> magic >> *width >> *height >> depth) || magic != "P5" || depth != 255)
        return false;
    size_t start = (size_t)head.tellg() + 1;
    if (file.size() != start + (size_t)*width * *height)
        return false;
    *top = *height;
    *bottom = 0;
    *count = 0;
    for (size_t i = 0; i < (size_t)*width * *height; i++)
        if (file[start + i] < 128) {
            uint32_t y = (uint32_t)(i / *width);
            *top = std::min(*top, y);
            *bottom = std::max(*bottom, y);
            ++*count;
        }
    return true;
}

TEST(Headless, PrintedPagesAndCapturesGoToThePrintFolder)
{
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils is missing";
    tqtest::TempDir cwd, prints;
    const std::string line = "Hello, printer";
    std::string print = tool() + " --print-dir '" + prints.path() +
                        "' --frames 5 --exec 'machine.imagewriter.capture = true'"
                        " --exec 'machine.imagewriter.feed \"" +
                        line + "\\r\\n\"' --exec 'machine.imagewriter.eject'";
    Outcome r = run_in(cwd.path(), print);
    ASSERT_EQ(r.status, "0") << r.err;
    std::string pdf = prints.file("imagewriter2-1.pdf"), iw = prints.file("imagewriter2-1.iw");
    EXPECT_NE(
        r.err.find("tovalune-headless: captured ImageWriter II job 1 to " + iw + " (16 bytes)\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tovalune-headless: printed ImageWriter II job 1 to " + pdf + " ("),
              std::string::npos)
        << r.err;
    // The capture is the bytes the printer was given.
    std::vector<uint8_t> raw = tqtest::read_file(iw);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), line + "\r\n");

    std::string check;
    EXPECT_EQ(tqtest::run("qpdf --check '" + pdf + "'", &check), 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    // One US letter page at 72 dpi, its one line printed near the top.
    ASSERT_EQ(tqtest::run("pdftoppm -r 72 -gray '" + pdf + "' '" + cwd.file("page") + "'", &check),
              0)
        << check;
    uint32_t width = 0, height = 0, top = 0, bottom = 0;
    size_t dark = 0;
    ASSERT_TRUE(dark_rows(cwd.file("page-1.pgm"), &width, &height, &top, &bottom, &dark));
    EXPECT_FALSE(std::filesystem::exists(cwd.file("page-2.pgm")));
    EXPECT_EQ(width, 612u);
    EXPECT_EQ(height, 792u);
    EXPECT_GT(dark, 50u);
    EXPECT_LT(bottom, 72u);
    EXPECT_LT(bottom - top, 12u);

    // The status document lists both files.
    std::string doc = r.out.substr(r.out.rfind("{\"core_id\""));
    EXPECT_EQ(member_text(doc, "print_dir"), prints.path());
    EXPECT_NE(doc.find("\"prints\":[{\"printer\":\"ImageWriter II\",\"job\":1,\"kind\":\"iw\","
                       "\"path\":" +
                       json_text_of(iw) +
                       ",\"bytes\":16},{\"printer\":\"ImageWriter II\","
                       "\"job\":1,\"kind\":\"pdf\",\"path\":" +
                       json_text_of(pdf)),
              std::string::npos)
        << doc;

    // Printed again into the same folder, the first run's files stay.
    std::vector<uint8_t> first = tqtest::read_file(pdf);
    r = run_in(cwd.path(), print + " --quiet");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tqtest::read_file(pdf), first);
    EXPECT_EQ(tqtest::read_file(prints.file("imagewriter2-1-2.pdf")), first);
    EXPECT_NE(r.out.find(json_text_of(prints.file("imagewriter2-1-2.iw"))), std::string::npos)
        << r.out;

    // A print folder that cannot be made is refused before the start.
    r = run_in(cwd.path(), tool() + " --print-dir '" + iw + "/x' --frames 5");
    EXPECT_EQ(r.status, "1");
    EXPECT_EQ(r.err.rfind("tovalune-headless: cannot create the print folder " + iw + "/x: ", 0),
              0u)
        << r.err;
}

// The one page of an ImageWriter PDF with something printed near its top:
// qpdf and poppler read it. "" when it is so, else what is wrong.
std::string one_printed_page(const tqtest::TempDir &cwd, const std::string &pdf)
{
    std::string check;
    if (tqtest::run("qpdf --check '" + pdf + "'", &check) != 0)
        return check;
    std::string stem = cwd.file("page");
    std::filesystem::remove(stem + "-1.pgm");
    if (tqtest::run("pdftoppm -r 72 -gray '" + pdf + "' '" + stem + "'", &check) != 0)
        return check;
    uint32_t width = 0, height = 0, top = 0, bottom = 0;
    size_t dark = 0;
    if (!dark_rows(stem + "-1.pgm", &width, &height, &top, &bottom, &dark))
        return "no page";
    if (std::filesystem::exists(stem + "-2.pgm"))
        return "more than one page";
    if (dark < 20 || bottom >= 72)
        return "nothing printed near the top";
    return "";
}

// A page fed to the printer and never ejected is printed when the run ends,
// however it ends, and the status document lists it; a job that printed
// nothing writes nothing.
TEST(Headless, WhatThePrinterHoldsIsPrintedWhenTheRunEnds)
{
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils is missing";
    tqtest::TempDir cwd;
    const std::string feed = "machine.imagewriter.feed \"left in the printer\\r\\n";
    std::string input = feed + "\"\n", quit_input = input + "quit\n";
    ASSERT_TRUE(
        tqtest::write_file(cwd.file("input"), std::vector<uint8_t>(input.begin(), input.end())));
    ASSERT_TRUE(tqtest::write_file(cwd.file("quit"),
                                   std::vector<uint8_t>(quit_input.begin(), quit_input.end())));
    struct Case {
        std::string how, args;
        bool printed;
    } const cases[] = {
        {"frames done", "--frames 10 --exec '" + feed + "\"'", true},
        // A form feed ends the page, and the job outlives the idle time-out.
        {"after a form feed", "--frames 400 --exec '" + feed + "\\f\"'", true},
        {"quit", "--frames 10 --exec '" + feed + "\"' --exec quit", true},
        {"end of input", "--shell < input", true},
        {"quit in the shell", "--shell < quit", true},
        {"nothing printed", "--frames 10 --exec 'machine.imagewriter.feed \"\\r\\n\"'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        tqtest::TempDir prints;
        std::string pdf = prints.file("imagewriter2-1.pdf");
        Outcome r = run_in(cwd.path(), tool() + " --print-dir '" + prints.path() + "' " + c.args);
        ASSERT_EQ(r.status, "0") << r.err;
        std::string doc = r.out.substr(r.out.rfind("{\"core_id\""));
        if (!c.printed) {
            EXPECT_TRUE(entries(prints.path()).empty());
            EXPECT_NE(doc.find("\"prints\":[]"), std::string::npos) << doc;
            continue;
        }
        EXPECT_EQ(entries(prints.path()), std::set<std::string>{pdf});
        EXPECT_EQ(one_printed_page(cwd, pdf), "");
        EXPECT_NE(r.err.find("tovalune-headless: printed ImageWriter II job 1 to " + pdf),
                  std::string::npos)
            << r.err;
        EXPECT_NE(doc.find("\"prints\":[{\"printer\":\"ImageWriter II\",\"job\":1,\"kind\":"
                           "\"pdf\",\"path\":" +
                           json_text_of(pdf)),
                  std::string::npos)
            << doc;
    }

    // Ended by a signal, the terminal's closing among them: the page, the
    // sound of every frame that ran and the last frame are all kept.
    for (int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        tqtest::TempDir prints, run_dir;
        Spawned run(run_dir, {"--print-dir", prints.path(), "--frames", "100000000", "--wav",
                              "sound.wav", "--screenshot", "shot.png", "--exec", feed + "\"",
                              "--exec", "@30 echo \"running\""});
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.wait_for("running\n")) << "ended early";
        kill(run.pid, signo);
        EXPECT_EQ(run.finish(), 128 + signo);
        std::string pdf = prints.file("imagewriter2-1.pdf");
        EXPECT_EQ(one_printed_page(cwd, pdf), "");
        std::string out = Spawned::text(run.out);
        EXPECT_NE(out.find("\"prints\":[{\"printer\":\"ImageWriter II\",\"job\":1,"
                           "\"kind\":\"pdf\",\"path\":" +
                           json_text_of(pdf)),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\"exit_status\":" + std::to_string(128 + signo) + "}"),
                  std::string::npos)
            << out;
        std::string check;
        EXPECT_EQ(tqtest::run("pngcheck '" + run_dir.file("shot.png") + "'", &check), 0) << check;
        EXPECT_EQ(tqtest::run("sox '" + run_dir.file("sound.wav") + "' -n stat", &check), 0)
            << check;
        EXPECT_EQ(tqtest::run("soxi -s '" + run_dir.file("sound.wav") + "'", &check), 0) << check;
        EXPECT_EQ(check, std::to_string(frames_stepped(out) * 44100 * 100 / 6015) + "\n");
    }
}

// A standard output that is gone (a pipe whose reader left, or closed
// before the start) is said once on standard error; the run goes on, writes
// every file and ends as it would have.
TEST(Headless, AStandardOutputThatIsGoneIsNotFatal)
{
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils is missing";
    struct Case {
        const char *how;
        bool pipe;
        const char *note;
    } const cases[] = {
        {"a pipe whose reader left", true, "standard output is gone; "},
        {"closed", false, "standard output is gone (Bad file descriptor); "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        tqtest::TempDir cwd, prints;
        int fds[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);  // no reader from the start: the first line fails
        }
        const long frames = 60;
        Spawned run(cwd,
                    {"--print-dir", prints.path(), "--frames", std::to_string(frames), "--wav",
                     "sound.wav", "--screenshot", "shot.png", "--exec",
                     "machine.imagewriter.feed \"kept\\r\\n\"", "--exec", "@10 echo \"lost\"",
                     "--exec", "@20 print(\"lost\")"},
                    c.pipe ? fds[1] : Spawned::kClosed);
        if (c.pipe)
            close(fds[1]);
        ASSERT_GT(run.pid, 0);
        EXPECT_EQ(run.finish(), 0) << Spawned::text(run.err);
        std::string err = Spawned::text(run.err);
        size_t note = err.find(c.note);
        EXPECT_NE(note, std::string::npos) << err;
        EXPECT_EQ(err.find("standard output is gone", note + 1), std::string::npos) << err;
        EXPECT_EQ(one_printed_page(cwd, prints.file("imagewriter2-1.pdf")), "");
        std::string check;
        EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
        // The sound of every frame, and nothing that was printed, in the WAV.
        std::string wav = cwd.file("sound.wav");
        uint64_t samples = (uint64_t)frames * 44100 * 100 / 6015;
        EXPECT_EQ(tqtest::run("soxi -s '" + wav + "'", &check), 0) << check;
        EXPECT_EQ(check, std::to_string(samples) + "\n");
        EXPECT_EQ(tqtest::read_file(wav).size(), 44 + samples * 4);
    }
}

// The shell's terminal closed (the window shut, the SSH connection dropped)
// ends the run as SIGTERM does: the page the ImageWriter holds is printed,
// the WAV and the screenshot are written, and the status is SIGHUP's.
TEST(Headless, AClosedTerminalEndsTheShellWithItsOutputs)
{
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils is missing";
    tqtest::TempDir cwd, prints;
    ASSERT_TRUE(rom_folder(cwd));
    Terminal term({TQ_HEADLESS_TOOL, "--shell", "--print-dir", prints.path(), "--wav", "sound.wav",
                   "--screenshot", "shot.png", "--exec",
                   "machine.imagewriter.feed \"on the page\\r\\n\"", "--exec",
                   "@30 echo \"running\""},
                  cwd.path());
    ASSERT_GT(term.pid, 0);
    // Closed once the shell has run frames (the line it prints at frame 30).
    ASSERT_TRUE(term.wait_for("running")) << term.seen;
    close(term.fd);  // the kernel hangs the terminal up: SIGHUP
    term.fd = -1;
    int status = 0;
    ASSERT_EQ(waitpid(term.pid, &status, 0), term.pid);
    term.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
    EXPECT_EQ(one_printed_page(cwd, prints.file("imagewriter2-1.pdf")), "");
    std::string wav = cwd.file("sound.wav"), check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
    EXPECT_EQ(tqtest::run("sox '" + wav + "' -n stat", &check), 0) << check;
    EXPECT_EQ(tqtest::run("soxi -s '" + wav + "'", &check), 0) << check;
    uint64_t samples = std::stoull(check);
    EXPECT_GE(samples, 30u * 44100 * 100 / 6015);
    EXPECT_EQ(tqtest::read_file(wav).size(), 44 + samples * 4);
}

// A folder's copy refused for want of room beside its data folder, every
// path it names 60 characters long: its refusal reaches the user whole,
// what to do at its end, on standard error and in the status document.
TEST(Headless, ARefusalWithLongPathsReachesTheUserWhole)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(rom_folder(cwd));
    ASSERT_LT(cwd.path().size(), 50u);
    // The home, whose data folder and copy are each 60 characters.
    const std::string home = cwd.path() + "/" + std::string(54 - cwd.path().size(), 'h');
    const std::string data = home + "/data", dst = home + "/tree";
    ASSERT_EQ(data.size(), 60u);
    ASSERT_EQ(dst.size(), 60u);
    ASSERT_EQ(mkdir(cwd.file("tree").c_str(), 0755), 0);
    for (int i = 0; i < 700; i++)
        ASSERT_TRUE(tqtest::write_file(cwd.file("tree/f" + std::to_string(i)), {'x'}));
    const std::string script =
        "mkdir '" + home + "' && mount -t tmpfs -o size=3m tmpfs '" + home + "' && mkdir '" + data +
        "' || exit 77\nexec " + tool() + " --data-dir '" + data +
        "' --quiet --frames 2 --exec 'files.cp \"tree\" \"" + home + "\" recursive=true'\n";
    ASSERT_TRUE(
        tqtest::write_file(cwd.file("run.sh"), std::vector<uint8_t>(script.begin(), script.end())));
    Outcome r = run_in(cwd.path(), "unshare -m sh run.sh");
    if (r.status == "77")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(r.status, "3") << r.err;
    const std::string starts = "data folder " + data + " shares its disk with '" + dst + "'",
                      ends = "so nothing is written; free some space there, or name a data "
                             "folder on another disk (--data-dir)";
    for (const std::string &said : {r.err, member_text(r.out, "error")}) {
        const size_t at = said.find(starts);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_NE(said.find(ends, at), std::string::npos) << said;
    }
    EXPECT_TRUE(parses_as_json(r.out)) << r.out;
}

// A print that cannot be written fails the run, and the quiet document
// says why.
TEST(Headless, APrintThatCannotBeWrittenIsTheRunsError)
{
    tqtest::TempDir cwd;
    std::string data = cwd.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(data + "/prints", {'x'}));  // no folder can be made there
    Outcome r = run_in(cwd.path(), "'" + std::string(TQ_HEADLESS_TOOL) + "' --data-dir '" + data +
                                       "' --quiet --frames 5 --exec "
                                       "'machine.imagewriter.feed \"lost?\\r\\n\"' --exec "
                                       "'machine.imagewriter.eject'");
    EXPECT_EQ(r.status, "4");
    EXPECT_TRUE(parses_as_json(r.out)) << r.out;
    const std::string failure =
        "cannot write pdf of ImageWriter II job 1 as " + data + "/prints/imagewriter2-1.pdf: ";
    EXPECT_EQ(r.err.rfind("tovalune-headless: " + failure, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(member_text(r.out, "error").rfind(failure, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"exit_status\":4"), std::string::npos) << r.out;
}

// A run of the program itself (without the tests' folders), with the
// environment's changes first.
Outcome run_env(const std::string &cwd, const std::string &env, const std::string &args)
{
    return run_in(cwd, "env " + env + " '" + TQ_HEADLESS_TOOL + "' " + args);
}

// Every path a line names starts where the shell stands: after files.cd,
// each command that takes a host path reads and writes in that folder, and
// nothing of that name in the program's working folder is read or made.
TEST(Headless, EveryPathALineNamesStartsWhereTheShellStands)
{
    tqtest::TempDir cwd;
    const std::string proj = cwd.file("proj2");
    ASSERT_EQ(mkdir(proj.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(proj + "/disk.dsk", std::vector<uint8_t>(819200)));
    ASSERT_TRUE(tqtest::write_file(proj + "/hd.img", std::vector<uint8_t>(1 << 20)));
    const std::string lua = "print('lua ran in ' .. 'proj2')\n";
    ASSERT_TRUE(tqtest::write_file(proj + "/s.lua", std::vector<uint8_t>(lua.begin(), lua.end())));
    // What the lines read, made beforehand in the shell's folder; the working
    // folder holds a file of the same name that is none of those things.
    const std::string base = tool() + " --frames 10 --exec 'files.cd \"proj2\"' ";
    Outcome made = run_in(cwd.path(), base + "--exec 'checkpoint.save \"" + proj +
                                          "/saved.tqcp\"' --exec 'recorder.start \"" + proj +
                                          "/saved.mkv\"' --exec '@5 recorder.stop'");
    ASSERT_EQ(made.status, "0") << made.err;
    for (const char *name : {"saved.tqcp", "saved.mkv"})
        ASSERT_TRUE(tqtest::write_file(cwd.file(name), {'n', 'o'}));

    struct Case {
        std::string lines;  // after files.cd
        std::string made;   // the file it makes in the shell's folder, if any
        std::string said;   // what the output must hold, if anything
    } const cases[] = {
        {"--exec 'checkpoint.save \"game.tqcp\"'", "game.tqcp", ""},
        {"--exec 'checkpoint.load \"saved.tqcp\"'", "", ""},
        {"--exec 'recorder.start \"rec.mkv\"' --exec '@5 recorder.stop'", "rec.mkv", ""},
        {"--exec 'recorder.extract \"saved.mkv\" \"frame.png\"'", "frame.png", ""},
        {"--exec 'recorder.snapshot \"snap.png\"'", "snap.png", ""},
        {"--exec 'machine.screen.save \"shot.png\"'", "shot.png", ""},
        {"--exec 'machine.attach_hd \"hd.img\"'", "", "\"path\":\"" + proj + "/hd.img\""},
        {"--exec 'machine.floppy.drive[0].insert \"disk.dsk\"'", "",
         "inserted " + proj + "/disk.dsk"},
        {"--exec 'files.find_media \".\" \"found.dsk\"'", "found.dsk", ""},
        {"--exec 'shell.script_run \"s.lua\"'", "", "lua ran in proj2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        Outcome r = run_in(cwd.path(), base + c.lines);
        EXPECT_EQ(r.status, "0") << r.err << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (!c.made.empty()) {
            EXPECT_TRUE(std::filesystem::exists(proj + "/" + c.made));
            EXPECT_FALSE(std::filesystem::exists(cwd.file(c.made)));
        }
    }
    for (const char *name : {"saved.tqcp", "saved.mkv"})
        EXPECT_EQ(tqtest::read_file(cwd.file(name)), (std::vector<uint8_t>{'n', 'o'}));
}

// The names directly in a folder.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The devices and services that take a host path start where the shell
// stands as well: after files.cd what they write lands in the shell's
// folder, what they read comes from there (the sizes and paths they report
// are of those files), and the working folder's files of the same names (a
// plain file where a folder is wanted, files of other sizes) are neither
// read nor changed, nor is anything made beside them.
TEST(Headless, EveryHostPathOfADeviceOrServiceStartsWhereTheShellStands)
{
    tqtest::TempDir cwd;
    const std::string proj = cwd.file("proj");
    for (const std::string &dir : {proj, proj + "/shared", proj + "/cache"})
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    struct File {
        std::string name;
        size_t in_proj, decoy;  // sizes; 0 for none
    } const files[] = {
        {"shared", 0, 2},     {"cache", 0, 2},          {"cap.wav", 0, 2},
        {"bad.wav", 2, 0},    {"card.vrom", 4096, 100}, {"card.prom", 8192, 100},
        {"a.rom", 1000, 300}, {"b.rom", 2000, 400},
    };
    for (const File &f : files) {
        if (f.in_proj) {
            ASSERT_TRUE(tqtest::write_file(proj + "/" + f.name, std::vector<uint8_t>(f.in_proj)));
        }
        if (f.decoy) {
            ASSERT_TRUE(tqtest::write_file(cwd.file(f.name), std::vector<uint8_t>(f.decoy, 'n')));
        }
    }
    const std::set<std::string> before = names_in(cwd.path());

    const std::string base = tool() + " --frames 10 --exec 'files.cd \"proj\"' ";
    const std::string capture = "--exec 'machine.sound.capture.start' "
                                "--exec '@3 machine.sound.capture.stop \"cap.wav\"' ";
    const std::string boot = "--exec 'machine.boot rom=\"x.rom\" ";
    struct Case {
        std::string lines;  // after files.cd
        std::string made;   // the file it makes in the shell's folder, if any
        std::string said;   // what the output must hold
        std::string status = "0";
    } const cases[] = {
        {"--exec 'appletalk.afp.volumes.add \"Proj\" \"shared\"'", "",
         "path               = \"" + proj + "/shared\""},
        {"--exec 'appletalk.remote.add_server \"Far\"' --exec "
         "'appletalk.remote.add_volume \"Far\" \"Cache\" \"mem:/x\" \"cache\"' --exec "
         "'print(appletalk.remote.volumes[1].path)'",
         "", proj + "/cache\n"},
        {capture, "cap.wav", ""},
        {capture + "--exec '@4 machine.sound.match \"cap.wav\"'", "cap.wav",
         "MATCH OK: Capture matches 'cap.wav'"},
        // A failed match keeps what it heard beside the reference.
        {capture + "--exec '@4 machine.sound.match \"bad.wav\"'", "bad.wav.actual.wav",
         "Saved actual capture to 'bad.wav.actual.wav'", "3"},
        {"--exec 'machine.scc.a.output = \"serial.out\"'", "serial.out", ""},
        {"--exec 'log.set cpu 1 false \"run.log\"'", "run.log", "file=" + proj + "/run.log"},
        {"--exec 'log.category.cpu.file = \"attr.log\"'", "attr.log", ""},
        {"--exec 'catalog.vroms.identify \"card.vrom\"'", "", "size       : 4096"},
        {"--exec 'catalog.proms.identify \"card.prom\"'", "", "size       : 8192"},
        {"--exec 'log.set vrom 2 true' --exec 'catalog.vroms.offer \"card.vrom\"'", "",
         "vrom_offer: '" + proj + "/card.vrom' is not a recognised declaration ROM"},
        {boot + "model=\"iicx\" vrom=\"card.vrom\"'", "",
         "vrom '" + proj + "/card.vrom' is not a recognised declaration ROM", "3"},
        {boot + "model=\"pm7500\" prom=\"card.prom\"'", "",
         "prom '" + proj + "/card.prom' is not a recognised PCI expansion ROM", "3"},
        {boot + "model=\"pm7500\" slots=\"1=mach64_gx,rom=card.prom\"'", "",
         "prom '" + proj + "/card.prom' is not a recognised PCI expansion ROM", "3"},
        {"--exec 'machine.boot model=\"lisa\" rom=\"a.rom\" rom2=\"b.rom\"'", "",
         "(got 1000 and 2000)", "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        Outcome r = run_in(cwd.path(), base + c.lines);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (!c.made.empty()) {
            EXPECT_TRUE(std::filesystem::exists(proj + "/" + c.made));
        }
        EXPECT_EQ(names_in(cwd.path()), before);
    }
    for (const File &f : files) {
        if (f.decoy) {
            EXPECT_EQ(tqtest::read_file(cwd.file(f.name)), std::vector<uint8_t>(f.decoy, 'n'))
                << f.name;
        }
    }
}

TEST(Headless, TheDataFolderIsWhatTheEngineCallsOpfs)
{
    tqtest::TempDir cwd, home;
    // Where the data folder is when --data-dir names none.
    struct Case {
        std::string env, args, folder;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME='" + home.file("xdg") + "'", "", home.file("xdg/tovalune")},
        {"-u XDG_DATA_HOME HOME='" + home.path() + "'", "", home.file(".local/share/tovalune")},
        // A relative data home is not one.
        {"XDG_DATA_HOME=xdg HOME='" + home.path() + "'", "", home.file(".local/share/tovalune")},
        {"XDG_DATA_HOME='" + home.file("xdg") + "'", "--data-dir mine", cwd.file("mine")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env + " " + c.args);
        Outcome r = run_env(cwd.path(), c.env, c.args + " --quiet --frames 1");
        ASSERT_EQ(r.status, "0") << r.err;
        EXPECT_EQ(member_text(r.out, "data_dir"), c.folder);
        EXPECT_EQ(member_text(r.out, "print_dir"), c.folder + "/prints");
        // A run that keeps nothing makes nothing, but the folder it was told to.
        EXPECT_EQ(std::filesystem::exists(c.folder), !c.args.empty());
        EXPECT_FALSE(std::filesystem::exists(c.folder + "/checkpoints"));
        EXPECT_FALSE(std::filesystem::exists(c.folder + "/prints"));
    }

    // The help texts' examples work as shown, the recorder's default folder is
    // the data folder's, and nothing is made at the root.
    bool opfs_before = std::filesystem::exists("/opfs");
    std::string data = home.file("data");
    Outcome r =
        run_in(cwd.path(), "'" + std::string(TQ_HEADLESS_TOOL) + "' --data-dir '" + data +
                               "' --frames 5 --exec 'checkpoint.save "
                               "\"/opfs/checkpoints/before-install.tqcp\"'"
                               " --exec 'machine.screen.save \"shot.png\"' --exec 'recorder.start'"
                               " --exec '@2 recorder.stop'"
                               " --exec '@3 recorder.start \"/opfs/recordings/session.mkv\"'"
                               " --exec '@4 recorder.stop'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_GT(std::filesystem::file_size(data + "/checkpoints/before-install.tqcp"), 0u);
    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
    std::vector<std::string> recordings;
    for (const auto &e : std::filesystem::directory_iterator(data + "/recordings"))
        recordings.push_back(e.path().filename().string());
    std::sort(recordings.begin(), recordings.end());
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].rfind("plus-", 0), 0u) << recordings[0];
    EXPECT_EQ(recordings[1], "session.mkv");
    EXPECT_EQ(std::filesystem::exists("/opfs"), opfs_before);

    // The area itself is never removed, by either of its names nor through a
    // folder in it.
    for (const std::string &area : {std::string("/opfs"), data + "/",
                                    std::string("/opfs/checkpoints/.."), data + "/../data"}) {
        r = run_in(cwd.path(), "'" + std::string(TQ_HEADLESS_TOOL) + "' --data-dir '" + data +
                                   "' --frames 1 --exec 'files.rm \"" + area + "\"'");
        EXPECT_EQ(r.status, "3") << area;
        EXPECT_NE(r.err.find("files.rm: refusing to remove '" + data), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(data + "/checkpoints/before-install.tqcp")) << area;
    }
}

// The arguments of the README's main command, after the program's name.
std::string readme_run_args(void)
{
    std::string command = readme_main_command();
    const std::string run = "&& ./build/tovalune-headless ";
    size_t at = command.rfind(run);
    return at == std::string::npos ? "" : command.substr(at + run.size());
}

// A home folder that cannot hold the data folder (here it lies beneath a
// file: the tests run as root, who writes into read-only folders) stops no
// run: the README's command runs, and only what keeps a file there fails,
// saying why. A folder --data-dir names is still made before the start.
TEST(Headless, AHomeWithoutRoomForTheDataFolderFailsOnlyWhatKeepsFilesThere)
{
    tqtest::TempDir cwd;
    ASSERT_TRUE(tqtest::write_file(cwd.file("file"), {'x'}));
    const std::string data = cwd.file("file/home/.local/share/tovalune");
    const std::string env = "-u XDG_DATA_HOME HOME='" + cwd.file("file/home") + "'";
    const std::string why =
        "cannot create the data folder " + data + ": " + std::strerror(ENOTDIR) + " (--data-dir)";

    std::string args = readme_run_args();
    ASSERT_FALSE(args.empty());
    Outcome r = run_env(cwd.path(), env, args);
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(r.err.find("data folder"), std::string::npos) << r.err;
    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file(value_after(args, "--screenshot")) + "'", &check),
              0)
        << check;
    EXPECT_EQ(tqtest::run("soxi '" + cwd.file(value_after(args, "--wav")) + "'", &check), 0)
        << check;
    std::string doc = r.out.substr(r.out.rfind("{\"core_id\""));
    EXPECT_EQ(member_text(doc, "data_dir"), data);

    struct Case {
        std::string args, status, line;
    } const cases[] = {
        {"--exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'", "3", "checkpoint.save: " + why},
        {"--exec 'recorder.start'", "3", "recorder.start: " + why},
        {"--exec 'machine.imagewriter.feed \"Hi\\r\\n\"' --exec 'machine.imagewriter.eject'", "4",
         data + "/prints/imagewriter2-1.pdf: " + why},
        {"--exec 'machine.register \"plus\" \"1\"'", "3", "machine.register: " + why},
        // Named, it is refused before the start.
        {"--data-dir '" + data + "'", "1", "tovalune-headless: " + why + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        r = run_env(cwd.path(), env, "--frames 10 " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(c.line), std::string::npos) << r.err << r.out;
    }

    // A home that has room: the data folder, and of its own folders only the
    // one a file goes into (and the one its save's ledger of temporaries was
    // kept in while it wrote, empty again), are made when the file is kept.
    tqtest::TempDir home;
    r = run_env(cwd.path(), "-u XDG_DATA_HOME HOME='" + home.path() + "'",
                "--frames 2 --exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'");
    ASSERT_EQ(r.status, "0") << r.err;
    const std::string made = home.file(".local/share/tovalune");
    EXPECT_EQ(entries(home.path()),
              (std::set<std::string>{home.file(".local"), home.file(".local/share"), made,
                                     made + "/checkpoints", made + "/checkpoints/x.tqcp",
                                     made + "/temps"}));
}

// The guest's disk writes are kept in the user's own cache folder when
// TQ_STORAGE_CACHE names none, made private when a disk first needs it; a
// folder of another user is refused, and the refusal names it.
TEST(Headless, TheGuestsDiskWritesAreKeptInTheUsersOwnCacheFolder)
{
    tqtest::TempDir cwd, home;
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.img"), std::vector<uint8_t>(819200)));
    struct Case {
        std::string env, folder;
    } const cases[] = {
        {"-u XDG_CACHE_HOME HOME='" + home.path() + "'", home.file(".cache/tovalune")},
        {"XDG_CACHE_HOME='" + home.file("xdg") + "' HOME='" + home.path() + "'",
         home.file("xdg/tovalune")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        std::string env = "-u TQ_STORAGE_CACHE -u XDG_DATA_HOME " + c.env;
        Outcome r = run_env(cwd.path(), env, "--frames 1");
        ASSERT_EQ(r.status, "0") << r.err;
        EXPECT_FALSE(std::filesystem::exists(c.folder));  // no disk, no folder
        r = run_env(cwd.path(), env, "--frames 2 --media fdd0=disk.img");
        ASSERT_EQ(r.status, "0") << r.err;
        struct stat st = {};
        ASSERT_EQ(lstat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        size_t deltas = 0;
        for (const auto &e : std::filesystem::directory_iterator(c.folder))
            deltas += e.path().extension() == ".delta";
        EXPECT_EQ(deltas, 1u);
    }

    std::string theirs = home.file("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    if (chown(theirs.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "only root may give a folder to another user: " << std::strerror(errno);
    Outcome r = run_env(cwd.path(), "TQ_STORAGE_CACHE='" + theirs + "' HOME='" + home.path() + "'",
                        "--quiet --frames 2 --media fdd0=disk.img");
    EXPECT_EQ(r.status, "2") << r.err;
    EXPECT_NE(r.err.find("cannot keep the guest's writes to '" + cwd.file("disk.img") +
                         "': the storage cache folder " + theirs +
                         " belongs to another user (TQ_STORAGE_CACHE)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(std::strerror(EIO)), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

// How a folder is planted where the program keeps its data.
enum class Planted { link, theirs, open };

struct DataFolderCase {
    std::string planted;  // beneath the run's folder ("@" in the texts below)
    Planted how;
    std::string env, args, status, line;
};

// text with every "@" replaced by folder.
std::string placed(const std::string &text, const std::string &folder)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? folder : std::string(1, c);
    return out;
}

// Runs each case with its folder planted (a link leads to a folder of the
// user's own that holds a quick checkpoint, a delta and a journal) and finds
// the line that refuses it; nothing is kept in the planted folder, and
// nothing is removed through the link.
void expect_data_folder_refusals(const std::vector<DataFolderCase> &cases)
{
    const std::set<std::string> kept = {"state.checkpoint", "hd.delta", "hd.journal"};
    for (const DataFolderCase &c : cases) {
        SCOPED_TRACE(c.planted + " " + c.args);
        tqtest::TempDir cwd;
        std::string mine = cwd.file("mine"), planted = cwd.file(c.planted);
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        for (const std::string &name : kept)
            ASSERT_TRUE(tqtest::write_file(mine + "/" + name, {'x'}));
        for (size_t slash = c.planted.find('/'); slash != std::string::npos;
             slash = c.planted.find('/', slash + 1))
            ASSERT_EQ(mkdir(cwd.file(c.planted.substr(0, slash)).c_str(), 0700), 0);
        if (c.how == Planted::link) {
            ASSERT_EQ(symlink(mine.c_str(), planted.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
            ASSERT_EQ(c.how == Planted::theirs ? chown(planted.c_str(), 4242, 4242)
                                               : chmod(planted.c_str(), 0777),
                      0);
        }
        Outcome r = run_env(cwd.path(), placed(c.env, cwd.path()),
                            "--frames 2 " + placed(c.args, cwd.path()));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(placed(c.line, cwd.path())), std::string::npos)
            << r.err << r.out;
        EXPECT_EQ(entries(mine), (std::set<std::string>{mine + "/state.checkpoint",
                                                        mine + "/hd.delta", mine + "/hd.journal"}));
        if (c.how != Planted::link) {
            EXPECT_TRUE(std::filesystem::is_empty(planted));
        }
    }
}

const std::string kHome = "-u XDG_DATA_HOME HOME='@'";
const std::string kXdg = "XDG_DATA_HOME='@/xdg' HOME='@'";
const std::string kSave =
    "--data-dir '@/data' --exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'";
const std::string kSaveDefault = "--exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'";
// A refused register fails its line, so nothing after it runs in that folder.
const std::string kRegister = "--data-dir '@/data' --exec 'machine.register \"qm\" \"1\"'";

// The data folder and the folders the program keeps in it are the user's
// own, as the storage cache folder is: one others may write into, or a link
// in a folder's place, is refused, naming it and how to name another.
TEST(Headless, TheDataFolderAndItsFoldersAreNeitherLinksNorOpenToOthers)
{
    expect_data_folder_refusals({
        {"data", Planted::open, kHome, "--data-dir '@/data'", "1",
         "tovalune-headless: other users may write into the data folder @/data (--data-dir)\n"},
        {"data", Planted::link, kHome, "--data-dir '@/data'", "1",
         "tovalune-headless: the data folder @/data is a link (--data-dir)\n"},
        // A trailing slash would have the link followed.
        {"data", Planted::link, kHome, "--data-dir '@/data//'", "1",
         "tovalune-headless: the data folder @/data is a link (--data-dir)\n"},
        {"xdg/tovalune", Planted::open, kXdg, kSaveDefault, "3",
         "checkpoint.save: other users may write into the data folder @/xdg/tovalune (--data-dir "
         "or XDG_DATA_HOME)"},
        {"data/checkpoints", Planted::link, kHome, kSave, "3",
         "checkpoint.save: the folder @/data/checkpoints is a link (--data-dir)"},
        {"data/recordings", Planted::open, kHome, "--data-dir '@/data' --exec 'recorder.start'",
         "3",
         "recorder.start: other users may write into the folder @/data/recordings (--data-dir)"},
        {"data/checkpoints/qm-1", Planted::link, kHome, kRegister, "3",
         "machine.register: the folder @/data/checkpoints/qm-1 is a link (--data-dir)\n"},
    });
}

// A folder of another user there is refused too: run by root with another
// user's XDG_DATA_HOME (su keeps it), the program keeps nothing in that
// user's folders.
TEST(Headless, TheDataFolderAndItsFoldersAreNotAnotherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    expect_data_folder_refusals({
        {"data", Planted::theirs, kHome, "--data-dir '@/data'", "1",
         "tovalune-headless: the data folder @/data belongs to another user (--data-dir)\n"},
        {"xdg/tovalune", Planted::theirs, kXdg, kSaveDefault, "3",
         "checkpoint.save: the data folder @/xdg/tovalune belongs to another user (--data-dir or "
         "XDG_DATA_HOME)"},
        {"data/checkpoints", Planted::theirs, kHome, kSave, "3",
         "checkpoint.save: the folder @/data/checkpoints belongs to another user (--data-dir)"},
        {"data/checkpoints/qm-1", Planted::theirs, kHome, kRegister, "3",
         "machine.register: the folder @/data/checkpoints/qm-1 belongs to another user "
         "(--data-dir)\n"},
    });
}

// The program with its library and the demonstration ROM, copied into a
// folder of their own that every user may enter: another user cannot reach
// the build when the checkout lies in a private folder. Empty when the copy
// failed.
const std::string &program_for_others(void)
{
    static tqtest::TempDir dir;
    static const std::string program = [] {
        const std::filesystem::path built(TQ_HEADLESS_TOOL);
        std::error_code ec;
        for (const std::string &name : {built.filename().string(), std::string("libtovalune.so"),
                                        std::string("tovalune-demo.rom")}) {
            if (!std::filesystem::copy_file(built.parent_path() / name, dir.file(name), ec))
                return std::string();
        }
        return chmod(dir.path().c_str(), 0755) == 0 ? dir.file(built.filename().string())
                                                    : std::string();
    }();
    return program;
}

// A relative TQ_STORAGE_CACHE names the folder from the working folder the
// run starts in, and the disks' deltas are known by absolute paths, so a
// quick checkpoint finds them from any other; checkpoint.clear takes the
// deltas its quick checkpoint continues out of the folder with it.
TEST(Headless, TheCacheFolderIsNamedAbsolutelyAndClearedWithTheCheckpoints)
{
    tqtest::TempDir cwd, home;
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.img"), std::vector<uint8_t>(819200)));
    const std::string env = "TQ_STORAGE_CACHE=rel/cache HOME='" + home.path() + "'";
    const std::string cache = cwd.file("rel/cache");
    Outcome r = run_env(cwd.path(), env,
                        "--frames 2 --media fdd0=disk.img --data-dir data"
                        " --exec 'machine.register \"plus\" \"1\"'"
                        " --exec 'files.images[0].delta' --exec 'checkpoint.snapshot \"x\"'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.out.find("\n" + cache + "/"), std::string::npos) << r.out;
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(cache))
        files += e.path().extension() == ".delta" || e.path().extension() == ".journal";
    EXPECT_EQ(files, 2u);

    r = run_env(cwd.path(), env,
                "--frames 2 --data-dir data --exec 'machine.register \"plus\" \"1\"'"
                " --exec 'checkpoint.clear'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.out.find("Cleared 3 checkpoint file(s)"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

// Runs the program in cwd (which that user may write into) as a user id
// without a passwd entry and without HOME, as a container started with a
// bare numeric user does. It runs a copy of the program that user may
// reach; status "skip", with the reason in err, when this process cannot
// run it so.
Outcome run_homeless(const std::string &cwd, const std::string &args)
{
    uid_t uid = 54321;
    while (getpwuid(uid))
        uid++;
    if (geteuid() != 0)
        return {"skip", "", "this process may not run the program as another user"};
    const std::string &program = program_for_others();
    if (program.empty())
        return {"skip", "", "the program could not be copied for another user"};
    std::string out = cwd + "/homeless.out", err = cwd + "/homeless.err";
    std::string command =
        "cd '" + cwd + "' && exec '" + program + "' " + args + " >'" + out + "' 2>'" + err + "'";
    enum { kNoUser = 125, kNoProgram = 124, kNoFolder = 123 };
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(kNoUser);
        if (access(program.c_str(), X_OK) != 0)
            _exit(kNoProgram);
        if (access(cwd.c_str(), W_OK | X_OK) != 0)
            _exit(kNoFolder);
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TQ_STORAGE_CACHE"})
            unsetenv(name);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return {"fork", "", ""};
    const std::string who = "user id " + std::to_string(uid);
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : 0) {
    case kNoUser:
        return {"skip", "", "this process may not become " + who};
    case kNoProgram:
        return {"skip", "",
                who + " may not run " + program + " (a temporary folder it cannot enter)"};
    case kNoFolder:
        return {"skip", "", who + " may not write into " + cwd};
    }
    std::vector<uint8_t> o = tqtest::read_file(out), e = tqtest::read_file(err);
    return {exit_text(status), std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

// With no home folder at all the README's command runs as with one that
// cannot hold the data folder: only what keeps a file in the data folder or
// the storage cache fails, saying why.
TEST(Headless, ARunWithoutAHomeFolderFailsOnlyWhatKeepsFiles)
{
    tqtest::TempDir cwd;
    ASSERT_EQ(chmod(cwd.path().c_str(), 0777), 0);
    ASSERT_TRUE(tqtest::write_file(cwd.file("disk.img"), std::vector<uint8_t>(819200)));
    std::string args = readme_run_args();
    ASSERT_FALSE(args.empty());
    Outcome r = run_homeless(cwd.path(), args);
    if (r.status == "skip")
        GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(r.err.find("home folder"), std::string::npos) << r.err;
    std::string check;
    EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file(value_after(args, "--screenshot")) + "'", &check),
              0)
        << check;
    std::string doc = r.out.substr(r.out.rfind("{\"core_id\""));
    EXPECT_EQ(member_text(doc, "data_dir"), "");
    EXPECT_EQ(member_text(doc, "print_dir"), "");

    const std::string why = "no home folder for this program's files";
    struct Case {
        std::string args, status, line;
    } const cases[] = {
        {"--exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'", "3",
         "checkpoint.save: " + why + " (--data-dir)"},
        {"--exec 'recorder.start'", "3", "recorder.start: " + why + " (--data-dir)"},
        {"--exec 'machine.imagewriter.feed \"Hi\\r\\n\"' --exec 'machine.imagewriter.eject'", "4",
         "/opfs/prints/imagewriter2-1.pdf: " + why + " (--data-dir)"},
        {"--exec 'machine.register \"plus\" \"1\"'", "3",
         "machine.register: " + why + " (--data-dir)"},
        {"--quiet --exec 'checkpoint.snapshot \"s\"'", "3",
         "checkpoint.snapshot: no machine directory set"},
        {"--media fdd0=disk.img", "2",
         "cannot keep the guest's writes to '" + cwd.file("disk.img") + "': " + why +
             " (TQ_STORAGE_CACHE)"},
        // Named, the data folder is there.
        {"--data-dir data --exec 'checkpoint.save \"/opfs/checkpoints/x.tqcp\"'", "0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        r = run_homeless(cwd.path(), "--frames 10 " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(c.line), std::string::npos) << r.err << r.out;
    }
    EXPECT_TRUE(std::filesystem::exists(cwd.file("data/checkpoints/x.tqcp")));
}

// A screenshot of the user's own file in a folder the user may not make
// files in (where its temporary would go), named or through the user's own
// link, is refused before the machine starts, with exit 1, saying whose the
// folder is; the file stays as it was.
TEST(Headless, AScreenshotInAFolderTheUserMayNotWriteIsRefusedBeforeTheRun)
{
    tqtest::TempDir cwd;
    ASSERT_EQ(chmod(cwd.path().c_str(), 0777), 0);
    // The user run_homeless runs the program as.
    uid_t uid = 54321;
    while (getpwuid(uid))
        uid++;
    const std::string locked = cwd.file("locked"), shot = locked + "/shot.png";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_TRUE(tqtest::write_file(shot, earlier));
    ASSERT_EQ(symlink("locked/shot.png", cwd.file("mine.png").c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(shot.c_str(), uid, uid), 0);
        ASSERT_EQ(lchown(cwd.file("mine.png").c_str(), uid, uid), 0);
    }
    for (const char *name : {"locked/shot.png", "mine.png"}) {
        SCOPED_TRACE(name);
        Outcome r = run_homeless(cwd.path(), std::string("--frames 2 --screenshot ") + name);
        if (r.status == "skip")
            GTEST_SKIP() << r.err;
        EXPECT_EQ(r.status, "1") << r.err;
        EXPECT_NE(
            r.err.find("cannot write " + std::string(name) + " (--screenshot): cannot write '"),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("shot.png': its folder is root's, and this user may not make files "
                             "in it; choose another folder"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Booted"), std::string::npos)
            << "the machine ran before the refusal: " << r.err;
        EXPECT_EQ(tqtest::read_file(shot), earlier);
    }
}

// Whether the program's main thread waits in a write to its standard error.
bool writing_to_stderr(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    return in >> number >> fd && number == SYS_write && fd == "0x2";
}

// A signal while the program starts ends the run as one after the start
// does: with its status and its outputs. The program is held before the
// machine starts: the line that says it runs the demonstration ROM (there
// is no ROM) waits on a full pipe until the signal has come.
TEST(Headless, ASignalWhileItStartsEndsTheRunWithItsDocument)
{
    if (!std::ifstream("/proc/self/syscall"))
        GTEST_SKIP() << "this system does not show a process's system call";
    for (int signo : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        tqtest::TempDir cwd;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        const char block[4096] = {};
        for (size_t size : {sizeof block, (size_t)1})
            while (write(fds[1], block, size) > 0)
                ;
        ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
        std::string out = cwd.file("out");
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.path().c_str()) != 0 || dup2(fds[1], STDERR_FILENO) < 0 ||
                !freopen(out.c_str(), "w", stdout))
                _exit(127);
            close(fds[0]);
            std::vector<std::string> args = folder_args();
            for (const char *a : {"--frames", "100", "--screenshot", "shot.png"})
                args.push_back(a);
            std::vector<char *> argv = {const_cast<char *>(TQ_HEADLESS_TOOL)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(fds[1]);
        bool held = false;
        while (!held && waitpid(pid, nullptr, WNOHANG) == 0)
            held = writing_to_stderr(pid) || (usleep(1000), false);
        ASSERT_TRUE(held) << "ended before it wrote its first line";
        kill(pid, signo);
        std::string err;
        char buffer[65536];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, (size_t)n);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signo);
        std::string text = Spawned::text(out);
        size_t doc_at = text.rfind("{\"core_id\"");
        ASSERT_NE(doc_at, std::string::npos) << text;
        std::string doc = text.substr(doc_at);
        EXPECT_TRUE(parses_as_json(doc)) << doc;
        EXPECT_NE(doc.find("\"frames_stepped\":0,"), std::string::npos) << doc;
        EXPECT_NE(doc.find("\"exit_status\":" + std::to_string(128 + signo) + "}"),
                  std::string::npos)
            << doc;
        std::string check;
        EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
        EXPECT_NE(access(cwd.file("big.dmg").c_str(), F_OK), 0);
    }
}

// The bays of the status document as text: each bay's path, "-" for none.
std::string bay_paths(const std::string &out)
{
    std::string doc = out.substr(out.rfind("{\"core_id\""));
    value_t root = {};
    if (!json_parse(doc.c_str(), &root, nullptr, 0))
        return "(not JSON)";
    std::string text;
    const value_t *media = value_map_get(&root, "media");
    const value_t *bays = media ? value_map_get(media, "bays") : nullptr;
    for (uint64_t i = 0; bays && bays->kind == VK_LIST && i < bays->list.count; i++) {
        const value_t *bay = &bays->list.items[i];
        const value_t *path = value_map_get(bay, "path"), *mounted = value_map_get(bay, "mounted");
        text += std::string(value_text(value_map_get(bay, "bay"))) + "=" +
                (mounted && value_truthy(mounted) && path ? value_text(path) : "-") + " ";
    }
    value_free(&root);
    return text;
}

TEST(Headless, TheStatusDocumentSaysWhatTheMachineHolds)
{
    tqtest::TempDir cwd;
    std::string disk = cwd.file("disk.img");
    ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(800 * 1024)));
    std::string with = scratch().file("data") + "/checkpoints/with-disk.tqcp";
    Outcome r = run_in(cwd.path(), tool() + " --frames 2 --media fdd0=disk.img"
                                            " --exec 'checkpoint.save \"/opfs/checkpoints/"
                                            "with-disk.tqcp\"'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(bay_paths(r.out), "fdd0=" + disk + " fdd1=- hdd0=- hdd1=- cd0=- ");
    // Restored without a disk in any bay, the machine holds the checkpoint's.
    r = run_in(cwd.path(),
               tool() +
                   " --frames 2 --exec 'checkpoint.save \"/opfs/checkpoints/no-disk.tqcp\"'"
                   " --exec 'checkpoint.load \"" +
                   with + "\"'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(bay_paths(r.out), "fdd0=" + disk + " fdd1=- hdd0=- hdd1=- cd0=- ");
    // And a disk given at the start is gone once a checkpoint without it is back.
    r = run_in(cwd.path(), tool() + " --frames 2 --media fdd0=disk.img"
                                    " --exec 'checkpoint.load \"/opfs/checkpoints/no-disk.tqcp\"'");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_EQ(bay_paths(r.out), "fdd0=- fdd1=- hdd0=- hdd1=- cd0=- ");
    // Members of other front ends' status say nothing here.
    for (const char *foreign : {"wasm_jit_ready", "launch_mode", "desktop_mode_ready", "\"led\""})
        EXPECT_EQ(r.out.find(foreign), std::string::npos) << foreign;
}

// A runaway line, a Lua wait loop around the stepper, one long step and a
// long conversion: the signal interrupts each, and the run ends with its
// outputs written. The conversion leaves no partial image.
TEST(Headless, ASignalInterruptsTheRunningLine)
{
    struct Case {
        std::vector<std::string> execs;
        int signo;
    } const cases[] = {
        {{"@10 print(\"ready\") while true do end"}, SIGINT},
        {{"@10 print(\"ready\") while machine.cpu.pc ~= 1 do debug.step() end"}, SIGTERM},
        {{"@1 print(\"ready\") debug.step(2000000000)"}, SIGINT},
        {{"@1 echo \"ready\"", "@1 step 2000000000"}, SIGTERM},
        {{"@1 print(\"ready\") files.convert(\"big.img\", \"big.dmg\")"}, SIGTERM},
        {{"@10 print(\"ready\") while true do end"}, SIGHUP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.execs.back());
        tqtest::TempDir cwd;
        // A 2 GiB disk of zeros, sparse: quick to make, long to convert.
        ASSERT_TRUE(tqtest::write_file(cwd.file("big.img"), {}));
        ASSERT_EQ(truncate(cwd.file("big.img").c_str(), 2048ll << 20), 0);
        std::vector<std::string> args = {"--frames", "20", "--screenshot", "shot.png"};
        for (const std::string &x : c.execs)
            args.insert(args.end(), {"--exec", x});
        Spawned run(cwd, args);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.wait_for("ready\n")) << Spawned::text(run.err);
        kill(run.pid, c.signo);
        EXPECT_EQ(run.finish(), 128 + c.signo) << Spawned::text(run.err);
        std::string out = Spawned::text(run.out), err = Spawned::text(run.err);
        // Signalled from within its own line, the line itself was ended (with
        // two lines the signal may also come between them).
        if (c.execs.size() == 1) {
            EXPECT_NE(err.find("script interrupted\n"), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("line failed"), std::string::npos) << err;
        size_t doc_at = out.rfind("{\"core_id\"");
        ASSERT_NE(doc_at, std::string::npos) << out;
        EXPECT_TRUE(parses_as_json(out.substr(doc_at))) << out;
        EXPECT_NE(out.find("\"exit_status\":" + std::to_string(128 + c.signo) + "}"),
                  std::string::npos);
        std::string check;
        EXPECT_EQ(tqtest::run("pngcheck '" + cwd.file("shot.png") + "'", &check), 0) << check;
    }
}

TEST(Headless, InstalledProgramFindsItsLibraryAndDemonstrationRom)
{
    std::string program = TQ_HEADLESS_TOOL;
    std::string build = program.substr(0, program.rfind('/'));
    tqtest::TempDir prefix, cwd;
    std::string out;
    ASSERT_EQ(tqtest::run("cmake --install '" + build + "' --prefix '" + prefix.path() + "'", &out),
              0)
        << out;
    Outcome r = run_in(cwd.path(), "'" + prefix.path() + "/bin/tovalune-headless'" + folders() +
                                       " --quiet --frames 5");
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_NE(r.out.find("\"demonstration\":true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\":\"" + prefix.path() + "/share/tovalune/tovalune-demo.rom\""),
              std::string::npos)
        << r.out;
}

constexpr uid_t kNeighbour = 4244;  // another user of the machine

// What the neighbour's entry of kind in a shared folder of mode is refused
// with, after its path: a link (onto to) is followed nowhere, saying where
// it leads, and a writer that follows no link at the name says only that.
std::string neighbours(const std::string &kind, const std::string &mode = "1777",
                       bool follows = true, const std::string &to = "")
{
    if (kind == "link" && follows)
        return "user 4244's link onto '" + to +
               "', not followed; name that place itself, or choose another name";
    return "user 4244's " + kind + " in a shared folder (mode " + mode + ")" +
           (kind == "link" ? ", not followed" : "") + "; choose another name, or remove it first";
}

// In every folder others than its owner may write into (everyone's, sticky
// or not, and a team's), what a neighbour put at the name an output is to
// take (a FIFO with the neighbour reading it, a link to this user's own
// file, a file anyone may write) gets
// nothing from any writer, and the run says whose it is, before the machine
// runs where the name is an option's: a save, a screenshot, a screen save, a
// capture, a recording, a copy and an extraction of this user's private
// archive (which make no file through a link). The same where the
// neighbour made the team's folder itself.
TEST(Headless, ANeighboursFifoFileOrLinkInASharedFolderGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a neighbour's files";
    if (!have("tar"))
        GTEST_SKIP() << "GNU tar makes the archive";
    SCOPED_TRACE(tqtest::sticky_sysctls());
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string thesis = dir.file("thesis.txt");
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'}, theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    ASSERT_TRUE(tqtest::write_file(thesis, mine));
    ASSERT_EQ(chmod(thesis.c_str(), 0600), 0);
    std::string out;
    ASSERT_EQ(
        tqtest::run("cd '" + dir.path() +
                        "' && mkdir -m 700 private && echo private > private/notes.txt && "
                        "chmod 600 private/notes.txt && tar cf notes.tar -C private notes.txt",
                    &out),
        0)
        << out;
    // Root's folders, and two a member made itself (its owner is trusted no
    // more than any member).
    const std::pair<const char *, uid_t> folders[] = {
        {"1777", 0}, {"3775", 0},          {"2775", 0},         {"1770", 0},
        {"0777", 0}, {"3775", kNeighbour}, {"2775", kNeighbour}};
    for (const auto &[mode, maker] : folders) {
        const std::string shared =
            dir.file(std::string("shared-") + mode + "-" + std::to_string(maker));
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), maker, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode_t(std::stoul(mode, nullptr, 8))), 0);
        struct Writer {
            const char *what, *name;
            std::string args, status, said;  // "@" for the name's path
            bool option, follows;            // an option's name; it follows a link at the name
        } const writers[] = {
            {"a save", "x.tqcp", "--exec 'checkpoint.save \"@\"'", "3", "checkpoint.save: '@' is ",
             false, true},
            {"a screenshot", "shot.png", "--screenshot '@'", "1",
             "cannot write @ (--screenshot): '@' is ", true, true},
            {"a screen save", "screen.png", "--exec 'machine.screen.save \"@\"'", "3",
             "screen.save: '@' is ", false, true},
            {"a capture", "sound.wav", "--wav '@'", "1", "cannot write @ (--wav): '@' is ", true,
             true},
            {"a recording", "rec.mkv", "--exec 'recorder.start \"@\"'", "3",
             "recorder.start: '@' is ", false, true},
            {"a copy", "id_key",
             "--exec 'files.cp \"" + dir.file("private/notes.txt") + "\" \"@\"'", "3",
             "cannot replace '@': it is ", false, false},
            {"an extraction", "notes.txt",
             "--exec 'files.archive.extract \"" + dir.file("notes.tar") + "\" \"" + shared + "\"'",
             "3", "cannot replace '@': it is ", false, false},
        };
        for (const Writer &w : writers)
            for (const std::string kind : {"FIFO", "file", "link"}) {
                SCOPED_TRACE(std::string(w.what) + " onto their " + kind + " in a folder of mode " +
                             mode + " made by " + std::to_string(maker));
                const std::string path = shared + "/" + w.name;
                unlink(path.c_str());
                ASSERT_TRUE(tqtest::write_file(thesis, mine));
                bool planted = kind == "FIFO"   ? mkfifo(path.c_str(), 0666) == 0
                               : kind == "link" ? symlink(thesis.c_str(), path.c_str()) == 0
                                                : tqtest::write_file(path, theirs);
                ASSERT_TRUE(planted && (kind == "link" || chmod(path.c_str(), 0666) == 0));
                ASSERT_EQ(lchown(path.c_str(), kNeighbour, kNeighbour), 0);
                std::unique_ptr<tqtest::FifoReader> reader;
                // Read for the neighbour by root, which may enter every one
                // of these folders.
                if (kind == "FIFO")
                    reader = std::make_unique<tqtest::FifoReader>(path, 0);
                Outcome r = run_in(dir.path(), tool() + " --frames 2 " + placed(w.args, path));
                EXPECT_EQ(r.status, w.status) << r.err;
                const std::string want =
                    placed(w.said, path) + neighbours(kind, mode, w.follows, thesis);
                EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
                if (w.option) {
                    EXPECT_EQ(r.err.find("Booted"), std::string::npos)
                        << "the machine ran before the refusal: " << r.err;
                }
                if (reader) {
                    EXPECT_EQ(reader->bytes(), 0);
                }
                struct stat st;
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kNeighbour);
                if (kind == "file") {
                    EXPECT_EQ(tqtest::read_file(path), theirs);
                }
                EXPECT_EQ(tqtest::read_file(thesis), mine);
                EXPECT_TRUE(tqtest::run_temps_of(path).empty());
            }
    }
}

// A member exchanging his folder on the way to a --wav or --screenshot name
// with his link onto the user's own folder, again and again while the run
// looks at the name and writes it: the run writes into the folder its look
// held, or is refused in the door's words, never with the bare error of a
// second lookup, and nothing lands in the user's folder.
TEST(Headless, AFolderOnTheWayExchangedWhileTheRunLooksIsWrittenOrRefusedInTheDoorsWords)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a member";
    constexpr gid_t kTeam = 4243;
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home"), team = dir.file("team"), his = team + "/u",
                      link = team + "/.l";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(team.c_str(), 0775), 0);
    ASSERT_EQ(chown(team.c_str(), 0, kTeam), 0);
    ASSERT_EQ(chmod(team.c_str(), 02775), 0);
    ASSERT_EQ(mkdir(his.c_str(), 0755), 0);
    ASSERT_EQ(chown(his.c_str(), kNeighbour, kTeam), 0);
    ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kNeighbour, kTeam), 0);
    tqtest::Exchanger member(his, link, kNeighbour, kTeam);
    ASSERT_TRUE(member.started());
    for (int i = 0; i < 12; i++)
        for (const char *option : {"--wav", "--screenshot"}) {
            const std::string name =
                his + "/new-" + std::to_string(i) + (option[2] == 'w' ? ".wav" : ".png");
            SCOPED_TRACE(std::string(option) + " " + name);
            const Outcome r =
                run_in(dir.path(), tool() + " --frames 1 --quiet " + option + " '" + name + "'");
            if (r.status != "0") {
                EXPECT_TRUE(r.err.find("not followed") != std::string::npos ||
                            r.err.find("changed while it was opened") != std::string::npos)
                    << r.err;
            }
        }
    member.stop();
    EXPECT_TRUE(entries(home).empty()) << "the run wrote into the user's folder";
}

// A FIFO of the user's own, even in a shared folder another user owns,
// takes the sound as a shell's redirection would: the run waits there until
// its reader comes, started once the machine is up, and that reader gets
// every sample.
TEST(Headless, AWavIntoTheUsersOwnFifoWaitsForItsReader)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder another user owns";
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared"), fifo = shared + "/sound.wav";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), kNeighbour, kNeighbour), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(said[1], STDOUT_FILENO);
        dup2(said[1], STDERR_FILENO);
        close(said[0]);
        close(said[1]);
        std::vector<std::string> words = folder_args();
        for (const char *word : {"--frames", "120", "--wav", fifo.c_str()})
            words.push_back(word);
        std::vector<char *> argv = {const_cast<char *>(TQ_HEADLESS_TOOL)};
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(said[1]);
    ASSERT_GT(pid, 0);
    // The run's text until the machine is up, then the sound and the rest.
    std::string text;
    char buffer[65536];
    for (ssize_t n; text.find("Booted ") == std::string::npos &&
                    (n = read(said[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    EXPECT_NE(text.find("Booted "), std::string::npos) << text;
    int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::vector<uint8_t> sound;
    pollfd p[2] = {{in, POLLIN, 0}, {said[0], POLLIN, 0}};
    for (bool ended = false; !ended && poll(p, 2, -1) > 0;) {
        if (p[0].revents) {
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n > 0)
                sound.insert(sound.end(), buffer, buffer + n);
            else if (n == 0)
                p[0].fd = -1;  // the run closed it
        }
        if (p[1].revents) {
            ssize_t n = read(said[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, size_t(n));
            else
                ended = true;  // the run is over: all it wrote is in the FIFO
        }
    }
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
        sound.insert(sound.end(), buffer, buffer + n);
    close(in);
    close(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(exit_text(status), "0") << text;
    ASSERT_TRUE(tqtest::write_file(dir.file("piped.wav"), sound));
    std::string check;
    ASSERT_EQ(tqtest::run("sox '" + dir.file("piped.wav") + "' -n stat 2>&1 | grep 'Samples read'",
                          &check),
              0)
        << check;
    EXPECT_NE(check.find(" " + std::to_string(120LL * 44100 * 100 / 6015 * 2) + "\n"),
              std::string::npos)
        << check;
}

// Standard output carries the run's lines and status document: a line that
// names it as the file to write (/dev/stdout, /dev/fd/1, the file it is
// redirected to), quiet or not, into a file or a pipe, is refused by every
// writer that takes a name, as --wav is, and nothing of the file reaches
// standard output; quiet, it holds the status document alone. Another
// descriptor's file and the null device are written.
TEST(Headless, ALineNamingStandardOutputIsRefusedByEveryWriter)
{
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("disk.img"), std::vector<uint8_t>(65536, 0xE5)));
    const std::string run = tool() + " --frames 2 ";
    struct Way {
        const char *what;
        std::string before, after;  // around the run's words, "@" for the file
        bool quiet, pipe;
    } const ways[] = {
        {"into a file", "", " > @ 2> err.txt; echo $? > status", false, false},
        {"into a pipe", "{ ", " 2> err.txt; echo $? > status; } | cat > @", false, true},
        {"quiet, into a file", "", " > @ 2> err.txt; echo $? > status", true, false},
        {"quiet, into a pipe", "{ ", " 2> err.txt; echo $? > status; } | cat > @", true, true},
    };
    struct Line {
        const char *what, *name, *line;  // "@" for the name
        std::string shown;               // the name as the refusal gives it
    };
    std::vector<Line> lines;
    for (const char *name : {"/dev/stdout", "/dev/fd/1"}) {
        lines.push_back({"a save", name, "checkpoint.save \"@\"", name});
        lines.push_back({"an export", name, "files.export_raw \"disk.img\" \"@\"", name});
    }
    lines.push_back(
        {"a conversion", "/dev/stdout", "files.convert \"disk.img\" \"@\"", "/dev/stdout"});
    lines.push_back({"a copy", "/dev/stdout", "files.cp \"disk.img\" \"@\"", "/dev/stdout"});
    // The file standard output is redirected to, named as itself.
    lines.push_back({"a recording", "out.mkv", "recorder.start \"@\"", dir.file("out.mkv")});
    for (const Line &l : lines)
        for (const Way &way : ways) {
            const bool own_name = std::string(l.name) == "out.mkv";
            if (own_name && way.pipe)
                continue;
            SCOPED_TRACE(std::string(l.what) + " to " + l.name + ", " + way.what);
            const std::string out_file = own_name ? "out.mkv" : "out.bin";
            const std::string command = way.before + run + (way.quiet ? "--quiet " : "") +
                                        "--exec '" + placed(l.line, l.name) + "'" +
                                        placed(way.after, out_file);
            std::string said;
            ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && rm -f " + out_file + " && " + command,
                                  &said),
                      0)
                << said;
            const std::vector<uint8_t> status = tqtest::read_file(dir.file("status")),
                                       out = tqtest::read_file(dir.file(out_file)),
                                       err = tqtest::read_file(dir.file("err.txt"));
            const std::string text(out.begin(), out.end()), errors(err.begin(), err.end());
            EXPECT_EQ(std::string(status.begin(), status.end()), "3\n") << errors;
            EXPECT_NE(errors.find("cannot write '" + l.shown +
                                  "': it is standard output, which carries the run's lines and "
                                  "status document; name a file, a FIFO or a process "
                                  "substitution instead (>(command))"),
                      std::string::npos)
                << errors;
            // Text alone, no byte of a file: the status document last, and
            // quiet alone.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), 0);
            size_t doc_at = way.quiet ? 0 : text.rfind("{\"core_id\"");
            ASSERT_NE(doc_at, std::string::npos) << text;
            EXPECT_TRUE(parses_as_json(text.substr(doc_at))) << text;
            EXPECT_NE(text.find("\"exit_status\":3"), std::string::npos) << text;
        }
    // Another descriptor's file, and the null device.
    std::string said;
    ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && " + run +
                              "--quiet --exec 'checkpoint.save \"/dev/fd/3\"' 3> three.tqcp > "
                              "out.bin && " +
                              run + "--quiet --exec 'checkpoint.save \"/dev/null\"' > out.bin",
                          &said),
              0)
        << said;
    EXPECT_GT(tqtest::read_file(dir.file("three.tqcp")).size(), 100000u);
}

// The host writes --screenshot itself, through its own copy of the engine's
// output door: its temporaries are recorded where the engine records its
// own, in the data folder's ledgers. Three runs stopped with their whole
// temporaries beside the PNG leave nothing that the same --screenshot does
// not take away; and a data folder whose temps is a file refuses it before
// the first frame, as any --screenshot that cannot be written, naming the
// data folder.
TEST(Headless, TheHostsOwnScreenshotKeepsItsTemporariesInTheLedger)
{
    tqtest::TempDir cwd;
    const std::string data = cwd.file("data"), png = cwd.file("s.png");
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_TRUE(tqtest::write_file(png, earlier));
    // What three runs stopped at the temporary's sync left, recorded as
    // such a run records it.
    int folder = open(cwd.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    temp_ledger_folder_set((data + "/temps").c_str());
    for (int run = 0; run < 3; run++) {
        temp_ledger_t *ledger = temp_ledger_open();
        ASSERT_NE(ledger, nullptr);
        std::string temp;
        int fd = run_temp_create_at(ledger, folder, "s.png", 0644, &temp);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> whole(5000, uint8_t(run));
        EXPECT_EQ(write(fd, whole.data(), whole.size()), ssize_t(whole.size()));
        close(fd);
        temp_ledger_close(ledger);
    }
    tqtest::use_own_ledger_folder();
    close(folder);
    ASSERT_EQ(tqtest::run_temps_of(png).size(), 3u);
    const std::string line = std::string("'") + TQ_HEADLESS_TOOL + "' --data-dir '" + data +
                             "' --print-dir '" + cwd.file("prints") +
                             "' --frames 2 --screenshot s.png";
    Outcome r = run_in(cwd.path(), line);
    ASSERT_EQ(r.status, "0") << r.err;
    EXPECT_TRUE(tqtest::run_temps_of(png).empty());
    EXPECT_NE(tqtest::read_file(png), earlier);
    EXPECT_EQ(tqtest::names_in(data + "/temps"), std::vector<std::string>());

    std::filesystem::remove_all(data + "/temps");
    ASSERT_TRUE(tqtest::write_file(data + "/temps", earlier));
    const std::vector<uint8_t> shot = tqtest::read_file(png);
    r = run_in(cwd.path(), line);
    EXPECT_EQ(r.status, "1");
    EXPECT_NE(r.err.find("cannot write s.png (--screenshot): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the data folder " + data + " cannot keep the record"), std::string::npos)
        << r.err;
    EXPECT_EQ(tqtest::read_file(png), shot);
    EXPECT_TRUE(tqtest::run_temps_of(png).empty());
}

}  // namespace
