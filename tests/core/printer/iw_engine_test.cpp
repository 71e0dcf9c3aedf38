// The ImageWriter's interpreter, print head and sheet, driven byte by byte
// as a printer driver drives them.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/printer/iw_engine.h"
#include "core/printer/iw_printer.h"
#include "iw_test_settings.h"
#include "support/log_capture.h"

namespace {

// Owns one engine with its settings and records what comes back through the callbacks: bytes the
// printer sends and the number of finished pages. Tests feed it bytes, then read the interpreter
// state through st().
struct Engine {
    iw_settings_t settings = {};
    iw_engine_t engine = {};
    std::vector<uint8_t> output;
    int pages = 0;

    explicit Engine(int model = 1)
    {
        settings = iw_test_settings(model);
        // The first member is handed back to page_done and out as self, which is how these static
        // functions find the Engine they belong to.
        iw_engine_callbacks_t callbacks = {this, page_done, out, nullptr};
        iw_engine_init(&engine, &settings, &callbacks);
    }
    ~Engine() { iw_sheet_free(&engine.sheet); }
    // A copy would share the sheet's plane pointers, which both destructors would free, and its
    // callbacks would still report to the first object.
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    static void page_done(void *self, iw_sheet_t *) { static_cast<Engine *>(self)->pages++; }
    static void out(void *self, const uint8_t *bytes, size_t n)
    {
        auto *e = static_cast<Engine *>(self);
        e->output.insert(e->output.end(), bytes, bytes + n);
    }
    void feed(const std::string &bytes)
    {
        // The length goes along explicitly because command data may hold zero bytes.
        iw_engine_feed(&engine, (const uint8_t *)bytes.data(), bytes.size());
    }
    iw_state_t &st() { return engine.st; }
};

// One row of the table: the bytes in input go to a fresh engine of the given model, then check
// looks at the state they leave.
struct Case {
    const char *what;
    int model;
    std::string input;
    std::function<void(Engine &)> check;
};

TEST(IwEngine, CommandsAsADriverSendsThem)
{
    tqtest::LogCapture log{{"imagewriter"}, 3};
    // A string built from a bare literal ends at its first zero byte, so inputs with one give
    // their length. Where the letter after ESC is a hex digit, as in ESC B, the literal is split,
    // or the letter would become part of the \x escape. Vertical distances are in 1/144 inch: a
    // default line is 24 and a form 1584, or 66 lines. Five reverse feeds would thus reach -120,
    // but stop at -80. In the tab case the stop at column 5 plus the one cell X takes gives 6
    // cells.
    const std::vector<Case> cases = {
        {"pitch commands", 1, "\x1bN", [](Engine &e) { EXPECT_EQ(e.st().pitch, 1); }},
        {"proportional pica", 1, "\x1bp",
         [](Engine &e) { EXPECT_STREQ(iw_pitch_name(e.st().pitch), "proportional pica"); }},
        {"line spacing", 1, "\x1bT16", [](Engine &e) { EXPECT_EQ(e.st().line_feed, 16); }},
        {"eight lines per inch", 1,
         "\x1b"
         "B",
         [](Engine &e) { EXPECT_EQ(e.st().line_feed, 18); }},
        {"tab list consumes its terminator", 1, "\x1b(10,20,30.",
         [](Engine &e) {
             ASSERT_EQ(e.st().tab_count, 3);
             EXPECT_EQ(e.st().tabs[0], 10);
             EXPECT_EQ(e.st().tabs[2], 30);
             EXPECT_EQ(e.st().parser, IW_PARSE_TEXT);
             EXPECT_EQ(e.st().strike_count, 0u);  // the period printed nothing
         }},
        {"tab stop cleared", 1, "\x1b(10,20.\x1b)10.",
         [](Engine &e) {
             // Clearing stop 10 closes the gap, so 20 moves down to index 0.
             ASSERT_EQ(e.st().tab_count, 1);
             EXPECT_EQ(e.st().tabs[0], 20);
         }},
        {"tab moves to the next stop", 1, "\x1bu005\tX",
         [](Engine &e) { EXPECT_EQ(e.st().carriage, 6 * iw_pitches[2].cell); }},
        {"ESC ESC: the second is unknown, the next byte is text", 1,
         "\x1b\x1b"
         "A",
         [](Engine &e) {
             EXPECT_EQ(e.st().line_feed, 24);
             // The spacing of 24 is also the power-on value, so only the strikes prove that the A
             // was printed.
             EXPECT_GT(e.st().strike_count, 0u);
         }},
        {"DC3 ignored on model 1 at power-on", 1, "\x13",
         [](Engine &e) { EXPECT_TRUE(e.st().selected); }},
        {"DC3 deselects once ESC Z clears switch A bit 4", 1,
         std::string("\x1bZ\x10\x00\x13\x1bN", 7),
         [](Engine &e) {
             EXPECT_FALSE(e.st().selected);
             // Had ESC N been obeyed, the pitch would be 1, as in the first case.
             EXPECT_EQ(e.st().pitch, 2);  // the ESC N went by byte by byte
         }},
        {"parameters sent while deselected print as text after DC1", 0, "\x13\x1bN\x11",
         [](Engine &e) {
             EXPECT_TRUE(e.st().selected);
             // Model 0 obeys DC3 from power-on, with no ESC Z first; the ESC N after it is lost,
             // and DC1 selects the printer again.
             EXPECT_EQ(e.st().pitch, 2);
         }},
        {"VT on model 0 without a VFU goes to the next sixth line", 0, "\x0b",
         [](Engine &e) { EXPECT_EQ(e.st().line_position, 6 * 24); }},
        {"form feed at a top of form advances a whole form", 1, "\x0c",
         [](Engine &e) { EXPECT_EQ(e.st().line_position, 1584); }},
        {"reverse feed stops at the sheet top", 1, "\x1br\n\n\n\n\n",
         [](Engine &e) { EXPECT_EQ(e.st().line_position, -80); }},
        {"identification with the colour ribbon", 1, "\x1b?",
         [](Engine &e) { EXPECT_EQ(std::string(e.output.begin(), e.output.end()), "IW10C"); }},
        {"ESC K on model 0 changes nothing", 0, "\x1bK2",
         [](Engine &e) { EXPECT_EQ(e.st().ink, 8); }},
        {"ESC K with a colour ribbon", 1, "\x1bK2", [](Engine &e) { EXPECT_EQ(e.st().ink, 2); }},
        {"left margin in cells", 1, "\x1bL010",
         [](Engine &e) { EXPECT_EQ(e.st().left_margin, 10 * iw_pitches[2].cell); }},
        {"graphics columns strike and advance", 1, std::string("\x1bG0003\x01\x00\xff", 9),
         [](Engine &e) {
             EXPECT_EQ(e.st().strike_count, 2u);  // a zero column strikes nothing
             // The zero column still takes its dot step, so three columns advance three steps
             // though only two strike.
             EXPECT_EQ(e.st().carriage, 3 * iw_pitches[2].dot_step);
             EXPECT_EQ(e.st().parser, IW_PARSE_TEXT);
         }},
        {"repeated graphics column", 1, "\x1bV0004\x7f",
         [](Engine &e) { EXPECT_EQ(e.st().strike_count, 4u); }},
        {"non-digit parameter counts by its low bits", 1,
         "\x1bT1:", [](Engine &e) { EXPECT_EQ(e.st().line_feed, 19); }},
        {"soft reset keeps the paper position", 1,
         "\n\x1bT10\x1b"
         "c",
         [](Engine &e) {
             EXPECT_EQ(e.st().line_feed, 24);
             // The line feed ahead of ESC T10 moved the paper by the default 24, and the reset
             // leaves it there while restoring the spacing.
             EXPECT_EQ(e.st().line_position, 24);
         }},
        {"US on model 1 feeds n lines", 1, "\x1f\x03",
         [](Engine &e) { EXPECT_EQ(e.st().line_position, 72); }},
        {"no perforation skip with the default switches", 1, std::string(66, '\n'),
         [](Engine &e) { EXPECT_EQ(e.st().line_position, 66 * 24); }},
        {"a line past the margin wraps without a feed though a language is set", 1,
         std::string("\x1b"
                     "D\x01\x00",
                     4) +
             std::string(200, 'X'),
         [](Engine &e) {
             EXPECT_EQ(e.st().switch_a & 7, 1);
             // The carriage goes back to the left on the same line, so the paper has not moved at
             // all.
             EXPECT_EQ(e.st().line_position, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case keeps modes set by one from leaking into the next.
        Engine e(c.model);
        e.feed(c.input);
        c.check(e);
    }
}

TEST(IwEngine, SwitchABit3IsBeyondEscDAndEscZ)
{
    Engine e;
    // Set directly in the state, since the test shows that neither command can change this bit.
    e.st().switch_a |= 0x08;  // as a restored printer may hold it
    e.feed(std::string("\x1bZ\x08\x00", 4));
    EXPECT_EQ(e.st().switch_a & 0x08, 0x08);
    e.st().switch_a &= (uint8_t)~0x08;
    // The reverse check: with the bit now clear, ESC D, which sets switch bits, must leave it
    // clear.
    e.feed(std::string("\x1b"
                       "D\x08\x00",
                       4));
    EXPECT_EQ(e.st().switch_a & 0x08, 0);
}

TEST(IwEngine, DotStepsFarPastTheRightEdgeWrapTheCarriage)
{
    // Blank graphics columns carry the carriage far past the edge without
    // striking; ESC 6 then steps on past the top of its range.
    Engine e;
    for (int i = 0; i < 12; i++)
        e.feed(std::string("\x1bV9999\0", 7));
    const int64_t step = iw_pitches[2].dot_step;
    // 12 runs of 9999 columns make 119,988 steps, a position the carriage still holds exactly.
    ASSERT_EQ(e.st().carriage, 12 * 9999 * step);
    std::string steps;
    for (int i = 0; i < 1000; i++)
        steps += "\x1b"
                 "6";
    e.feed(steps);
    // The 1000 ESC 6 commands add 6 steps each, for 125,988 in all. The product is formed in 64
    // bits and only then cut to 32, so the expected value wraps without signed overflow in the
    // test itself.
    EXPECT_EQ(e.st().carriage, (int32_t)(uint32_t)(12 * 9999 * step + 1000 * 6 * step));
    EXPECT_EQ(e.st().strike_count, 0u);
}

TEST(IwEngine, PerforationSkipFromTheDipSwitch)
{
    Engine e;
    e.settings.dip1 |= 0x10;
    // The constructor has already initialised the engine, so it is powered on again to take up the
    // changed switch.
    iw_engine_power_on(&e.engine);
    // 60 feeds of 24 reach 1440, which is 144 units, or one inch, short of the form's 1584.
    e.feed(std::string(66, '\n'));
    // The 60th line feed reaches the last inch of the form and skips to the
    // next top of form; six more lines follow.
    EXPECT_EQ(e.st().line_position, 1584 + 6 * 24);
}

TEST(IwEngine, CustomCharactersReplaceTheFont)
{
    Engine e;
    // Load 'A' as three columns with the descender flag, end, select them.
    e.feed(std::string("\x1bI"
                       "Ac\x01\x02\x04\x04\x1b'",
                       10));
    // The third column is 0x04, the same byte that then ends the load. A width of 3 shows that
    // columns are counted off as data before the end byte is looked for.
    ASSERT_EQ(e.st().custom['A'].width, 3);
    EXPECT_TRUE(e.st().custom['A'].descender);
    e.feed("A");
    ASSERT_EQ(e.st().strike_count, 3u);
    // The first column was loaded as 0x01; the descender flag shifts it by one bit.
    EXPECT_EQ(e.st().strikes[0].mask, 0x02);  // moved down one wire
    EXPECT_EQ(e.st().carriage, 3 * iw_pitches[2].dot_step);
    // A width code past the eight-column limit abandons loading.
    tqtest::LogCapture log{{"imagewriter"}, 2};
    // O is the 15th letter, so it asks for 15 columns, where the c above asked for three.
    e.feed("\x1bIBO");
    EXPECT_EQ(e.st().parser, IW_PARSE_TEXT);
    // The abandoned load leaves no half-defined character behind.
    EXPECT_EQ(e.st().custom['B'].width, 0);
    EXPECT_TRUE(log.contains("bad custom character width code 0x4F"));
}

TEST(IwEngine, VerticalFormatUnitOnModel0)
{
    Engine e(0);
    // Channel 1 at line 0, channel 2 at line 2 of a three-line form; the
    // last entry marks the next form's top, RS ends the load.
    e.feed("\x1d"
           "A@"
           "@@"
           "B@"
           "A@"
           "\x1e");
    // Each line takes two bytes, so four entries were sent; the closing one is not counted as a
    // line.
    EXPECT_EQ(e.st().vfu_lines, 3);
    EXPECT_EQ(e.st().form_length, 3 * 24);
    e.feed("\x1f"
           "B");  // vertical tab to channel 2
    EXPECT_EQ(e.st().line_position, 2 * 24);
    e.feed("\x1f"
           "B");  // none later: the next top of form
    EXPECT_EQ(e.st().line_position, 3 * 24);
}

TEST(IwPrintHead, DotsAndTheirShape)
{
    // A disc dot is 12 pixels at 288 dpi and fills its 8 x 8 square but for
    // the corners at 576 dpi.
    for (uint16_t dpi : {288, 576}) {
        iw_sheet_t s = {};
        iw_sheet_reset(&s, dpi, 1, IW_DOT_DISC, 1.0, 1.0);
        ASSERT_TRUE(iw_sheet_plot(&s, 10, 10, 8));
        int count = 0;
        // Rows are packed eight pixels to a byte with the leftmost in the top bit: x = 10 is bit 5
        // of byte 1.
        for (int y = 0; y < s.height_px; y++)
            for (int x = 0; x < s.width_px; x++)
                count += (s.plane[0][y * s.row_bytes + x / 8] >> (7 - x % 8)) & 1;
        auto at = [&](int x, int y) {
            return (s.plane[0][y * s.row_bytes + x / 8] >> (7 - x % 8)) & 1;
        };
        if (dpi == 288) {
            EXPECT_EQ(count, 12);
            EXPECT_FALSE(at(10, 10));
            EXPECT_TRUE(at(11, 10));
        } else {
            EXPECT_FALSE(at(10, 10));
            EXPECT_FALSE(at(17, 17));
            EXPECT_TRUE(at(13, 10));
            EXPECT_TRUE(at(10, 13));
            EXPECT_TRUE(at(13, 13));
            // The full square has 64 pixels and an ideal circle 8 pixels wide covers about 50, so
            // a range is checked instead of an exact count.
            EXPECT_LT(count, 64);
            EXPECT_GT(count, 44);
        }
        EXPECT_EQ(s.used, 8);
        EXPECT_EQ(s.dots, 1u);
        // Off the sheet: nothing, and no failure.
        EXPECT_TRUE(iw_sheet_plot(&s, -s.dot_size, 0, 8));
        EXPECT_TRUE(iw_sheet_plot(&s, s.width_px, 0, 8));
        // Neither plot beyond the left and right edges was counted as a dot.
        EXPECT_EQ(s.dots, 1u);
        iw_sheet_free(&s);
    }
}

TEST(IwPrintHead, BoldUnderlineAndTheRightEdge)
{
    Engine e;
    e.feed("\x1b!\x1bX"
           "I");  // bold, underline, pica
    int underline = 0;
    // The underline is struck separately with a mask of 0x100 alone, so an exact match leaves out
    // the strikes of the letter.
    for (uint32_t i = 0; i < e.st().strike_count; i++)
        underline += e.st().strikes[i].mask == 0x100;
    EXPECT_EQ(underline, 8);  // one per dot step of the 8-step advance

    // Printing past the right edge wraps: the line is printed first.
    Engine w;
    w.feed("\x1b"
           "F0760"
           "WW");
    // The first W runs from step 760 to 768; the second no longer fits, starts again at the left
    // and ends at step 8.
    EXPECT_EQ(w.st().carriage, 8 * iw_pitches[2].dot_step);
    // The first W left with its printed line, so the strikes still held belong to the second.
    for (uint32_t i = 0; i < w.st().strike_count; i++)
        EXPECT_LT(w.st().strikes[i].x, 8 * IW_UNITS_PER_INCH);
}

TEST(IwPrintHead, LinesLandOnTheSheetAndSheetsBreak)
{
    Engine e;
    e.feed("X\r");
    EXPECT_GT(e.engine.sheet.dots, 0u);
    // A long skip past two sheets drops the empty one.
    e.feed(std::string("\x1bT99") + std::string(40, '\n') + "X\r");
    // 40 feeds of 99 are 3960 units, two and a half forms of 1584. Only the first sheet has dots,
    // so it alone is counted as a page.
    EXPECT_EQ(e.pages, 1);
    EXPECT_GT(e.engine.sheet.dots, 0u);
    iw_finish_page(&e.engine);
    EXPECT_EQ(e.pages, 2);
    EXPECT_EQ(e.st().job_pages, 2u);
}

TEST(IwSheet, CheckpointBlobRoundTripAndDamage)
{
    Engine e;
    // The change of ink puts dots in more than one plane, so the blob has several to carry.
    e.feed("Hello\r\x1bK1Y\r");
    ASSERT_GT(e.engine.sheet.dots, 0u);
    size_t size = 0;
    uint8_t *blob = iw_sheet_save(&e.engine.sheet, &size);
    ASSERT_NE(blob, nullptr);
    iw_sheet_t copy = e.engine.sheet;
    // The struct copy is there for the sheet's dimensions. Its plane pointers still belong to the
    // engine's sheet, so they are cleared before loading, or both owners would free them.
    for (uint8_t *&p : copy.plane)
        p = nullptr;
    ASSERT_TRUE(iw_sheet_load(&copy, blob, size));
    EXPECT_EQ(copy.used, e.engine.sheet.used);
    EXPECT_EQ(copy.dots, e.engine.sheet.dots);
    size_t plane = (size_t)copy.height_px * copy.row_bytes;
    for (int i = 0; i < 4; i++) {
        // A plane may be absent, and the restored sheet must lack the same ones.
        ASSERT_EQ(copy.plane[i] != nullptr, e.engine.sheet.plane[i] != nullptr);
        if (copy.plane[i]) {
            EXPECT_EQ(std::memcmp(copy.plane[i], e.engine.sheet.plane[i], plane), 0);
        }
    }
    std::vector<uint8_t> bytes(blob, blob + size);
    // The caller owns the saved blob and releases it with free().
    std::free(blob);
    struct Damage {
        const char *what;
        std::vector<uint8_t> blob;
    };
    std::vector<Damage> damaged = {
        {"short header", {bytes.begin(), bytes.begin() + 4}},
        {"cut record", {bytes.begin(), bytes.end() - 1}},
        {"trailing byte", bytes},
        {"plane index 4", bytes},
    };
    damaged[2].blob.push_back(0);
    // Planes are numbered 0 to 3, so 4 is the first index out of range.
    damaged[3].blob[5] = 4;
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        // The first pass starts with the planes of the good load still in copy; a refused blob
        // must leave the sheet empty, not half old and half new.
        EXPECT_FALSE(iw_sheet_load(&copy, d.blob.data(), d.blob.size()));
        EXPECT_EQ(copy.dots, 0u);
        EXPECT_EQ(copy.used, 0);
        for (uint8_t *p : copy.plane)
            EXPECT_EQ(p, nullptr);
    }
    // No blob at all is a valid empty sheet, unlike the damaged ones.
    EXPECT_TRUE(iw_sheet_load(&copy, nullptr, 0));
    iw_sheet_free(&copy);
}

}  // namespace
