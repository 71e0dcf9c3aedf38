// The headless host end to end: it loads the plug-in library, boots a
// compact Macintosh from the tests' own ROM, runs frames and writes a PNG
// and a WAV that independent tools (pngcheck, sox) accept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "core/object/json.h"
#include "core/object/value.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

std::string headless(const std::string &args, std::string *out)
{
    int status = tqtest::run(std::string("'") + TQ_HEADLESS_TOOL + "' " + args, out);
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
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
    EXPECT_EQ(headless("--rom-dir '" + dir.path() + "' --frames 10", &out), "2");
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

}  // namespace
