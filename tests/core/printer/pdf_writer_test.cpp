// Printed jobs as PDF documents, checked with independent PDF tools.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/printer/iw_engine.h"
#include "core/printer/pdf_writer.h"
#include "iw_test_settings.h"
#include "support/test_support.h"

namespace {

// An interpreter whose pages go into one writer, keeping a copy of each
// sheet's black plane.
struct Job {
    iw_settings_t settings = {};
    iw_engine_t engine = {};
    pdf_writer_t *writer = nullptr;
    std::vector<std::vector<uint8_t>> black;  // per page
    int width = 0, height = 0, row = 0;
    uint8_t palette[48];

    // The order matters: the palette is worked out from settings.inks, and the engine is handed
    // the address of settings and this Job as the context for page_done, so settings must be
    // filled first.
    explicit Job(int model, const char *title = "Print")
    {
        settings = iw_test_settings(model);
        iw_ribbon_palette(settings.inks, palette);
        writer = pdf_writer_new(title, "Tovalune");
        iw_engine_callbacks_t callbacks = {this, page_done, nullptr, nullptr};
        iw_engine_init(&engine, &settings, &callbacks);
    }
    ~Job()
    {
        iw_sheet_free(&engine.sheet);
        pdf_writer_free(writer);
    }
    // The engine was given pointers into this object, and the destructor frees the sheet and the
    // writer. A copy would share both and free them twice.
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    static void page_done(void *self, iw_sheet_t *sheet)
    {
        auto *j = static_cast<Job *>(self);
        // A four-plane sheet keeps black in its last plane. A sheet with any other count is read
        // from plane 0.
        const uint8_t *plane = sheet->planes == 4 ? sheet->plane[3] : sheet->plane[0];
        size_t n = (size_t)sheet->height_px * sheet->row_bytes;
        // The copy starts as zeros at full size, so a sheet whose black plane is null is still
        // recorded, as a page without black.
        j->black.emplace_back(n, 0);
        if (plane)
            std::memcpy(j->black.back().data(), plane, n);
        j->width = sheet->width_px;
        j->height = sheet->height_px;
        j->row = sheet->row_bytes;
        // ASSERT_TRUE returns only from this callback, so after a failure here the test that fed
        // the bytes carries on.
        ASSERT_TRUE(iw_sheet_to_page(sheet, j->writer, j->palette));
    }
    void feed(const std::string &bytes)
    {
        iw_engine_feed(&engine, (const uint8_t *)bytes.data(), bytes.size());
    }
    std::string finish()
    {
        // The last sheet has to be ejected first: page_done then adds it to the writer before the
        // document is closed.
        iw_finish_page(&engine);
        uint8_t *doc = nullptr;
        size_t len = 0;
        EXPECT_TRUE(pdf_writer_finish(writer, &doc, &len));
        std::string text((const char *)doc, len);
        std::free(doc);
        return text;
    }
};

// ESC G0004 announces four graphics bytes, one per dot column: ff, 81, 81, ff draw a small box
// outline. The job reaches feed by way of a C string, so it cannot contain a zero byte.
const char *kLetterJob = "ImageWriter test page\r\n\x1b!Bold\x1b\" plain \x1bXunder\x1bY\r\n"
                         "\x1bG0004\xff\x81\x81\xff\r\n";

TEST(PdfWriter, MonochromeLetterPageLayout)
{
    Job job(0);
    job.feed(kLetterJob);
    std::string pdf = job.finish();
    ASSERT_EQ(job.black.size(), 1u);
    EXPECT_EQ(pdf.compare(0, 9, "%PDF-1.4\n"), 0);
    // 2448 by 3168 is four dots per point on a 612 by 792 page, or 288 dots per inch. Decode [1 0]
    // makes the set bits of the mask the ones that paint.
    EXPECT_NE(pdf.find("4 0 obj\n<< /Type /XObject /Subtype /Image /Width 2448 /Height 3168 "
                       "/ImageMask true /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode"),
              std::string::npos);
    // A PDF image fills a unit square, so the matrix scales it to the page in points. The mask
    // takes the fill colour, which 0 g sets to black.
    EXPECT_NE(pdf.find("q 0 g 612 0 0 792 0 0 cm /Im0 Do Q\n"), std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       "/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>"),
              std::string::npos);
    EXPECT_NE(pdf.find("<< /Type /Pages /Count 1 /Kids [6 0 R] >>"), std::string::npos);
    // Seven entries are the free entry 0 and objects 1 to 6. The two-byte line end makes each
    // entry 20 bytes, which the offset arithmetic below relies on.
    EXPECT_NE(pdf.find("xref\n0 7\n0000000000 65535 f\r\n"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    // Every offset in the table points at its object.
    size_t xref = pdf.find("xref\n");
    for (int i = 1; i <= 6; i++) {
        // The 29 bytes skipped are "xref\n" (5), "0 7\n" (4) and entry 0 (20). Object 4 is
        // therefore read at xref + 89. An object count of two digits would move everything by one
        // byte.
        size_t offset = std::stoul(pdf.substr(xref + 29 + 20 * (i - 1), 10));
        std::string head = std::to_string(i) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << i;
    }
}

TEST(PdfWriter, ToolsReadThePageAsPrinted)
{
    tqtest::TempDir dir;
    Job job(0);
    job.feed(kLetterJob);
    std::string pdf = job.finish();
    ASSERT_TRUE(
        tqtest::write_file(dir.file("job.pdf"), std::vector<uint8_t>(pdf.begin(), pdf.end())));
    std::string out;
    ASSERT_EQ(tqtest::run("qpdf --check " + dir.file("job.pdf"), &out), 0) << out;
    ASSERT_EQ(tqtest::run("pdfinfo " + dir.file("job.pdf"), &out), 0) << out;
    EXPECT_NE(out.find("Pages:"), std::string::npos);
    EXPECT_NE(out.find("Pages:           1"), std::string::npos) << out;
    EXPECT_NE(out.find("612 x 792 pts"), std::string::npos) << out;
    // Rendered at the sheet's own resolution, the page is the sheet.
    ASSERT_EQ(
        tqtest::run("pdftoppm -r 288 -mono " + dir.file("job.pdf") + " " + dir.file("page"), &out),
        0)
        << out;
    std::vector<uint8_t> pbm = tqtest::read_file(dir.file("page-1.pbm"));
    std::string head = "P4\n" + std::to_string(job.width) + " " + std::to_string(job.height) + "\n";
    ASSERT_GE(pbm.size(), head.size());
    ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + (long)head.size()), head);
    // A binary PBM packs eight pixels to a byte with 1 as black, as the plane does, so the two
    // compare byte for byte: 306 bytes a row for 3168 rows.
    ASSERT_EQ(pbm.size() - head.size(), job.black[0].size());
    size_t differ = 0, inked = 0;
    for (size_t i = 0; i < job.black[0].size(); i++) {
        differ += job.black[0][i] != pbm[head.size() + i];
        inked += job.black[0][i] != 0;
    }
    // Two blank pages would also agree, so the sheet must be shown to carry ink.
    EXPECT_GT(inked, 100u);
    EXPECT_EQ(differ, 0u);
}

TEST(PdfWriter, ColourPagesCarryTheWholePalette)
{
    Job job(1);
    job.feed("\x1bK2magenta only\r\n");
    std::string pdf = job.finish();
    // Eight colours and then eight equal near-black entries make 16, hence the highest index 15
    // and four bits per pixel.
    std::string palette = "FFFFFFF2D21CC8287ABD200D1E78C81C621517125F160F0A";
    for (int i = 0; i < 8; i++)
        palette += "141414";
    EXPECT_NE(
        pdf.find("/ColorSpace [/Indexed /DeviceRGB 15 <" + palette + ">] /BitsPerComponent 4"),
        std::string::npos);
    tqtest::TempDir dir;
    ASSERT_TRUE(
        tqtest::write_file(dir.file("c.pdf"), std::vector<uint8_t>(pdf.begin(), pdf.end())));
    std::string out;
    EXPECT_EQ(tqtest::run("qpdf --check " + dir.file("c.pdf"), &out), 0) << out;
    // The rendered page holds magenta ink and no black.
    ASSERT_EQ(tqtest::run("pdftoppm -r 72 " + dir.file("c.pdf") + " " + dir.file("p"), &out), 0);
    std::vector<uint8_t> ppm = tqtest::read_file(dir.file("p-1.ppm"));
    ASSERT_GT(ppm.size(), (size_t)612 * 792 * 3);
    bool magenta = false, other = false;
    // Counting back from the end of the file skips the PPM header without parsing it.
    for (size_t i = ppm.size() - (size_t)612 * 792 * 3; i + 2 < ppm.size(); i += 3) {
        int r = ppm[i], g = ppm[i + 1], b = ppm[i + 2];
        if (r == 255 && g == 255 && b == 255)
            continue;
        // Pure ink C8287A is 200, 40, 122, with differences of 160 and 82. Edge pixels blended
        // half with white still give about 80 and 41; fainter ones count as neither ink.
        if (r - g > 40 && b - g > 20)
            magenta = true;
        else if (r < 100 && g < 100 && b < 100)
            other = true;  // black ink
    }
    EXPECT_FALSE(other);
    EXPECT_TRUE(magenta);
}

TEST(PdfWriter, TitlesAndDeterminism)
{
    std::string a, b;
    // Each round builds its own interpreter and writer, so equal output means nothing in the
    // document depends on the time or the run.
    for (std::string *out : {&a, &b}) {
        Job job(1, "Report (v2) \xE9t\xE9\\");
        job.feed("same bytes\r");
        *out = job.finish();
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(crc32_update(0, a.data(), a.size()), crc32_update(0, b.data(), b.size()));
    // Parentheses and backslashes gain a backslash, and the byte E9 is written in octal as \351.
    EXPECT_NE(a.find("/Title (Report \\(v2\\) \\351t\\351\\\\) /Producer (Tovalune)"),
              std::string::npos);
    Job empty(1, "");
    empty.feed("x\r");
    EXPECT_NE(empty.finish().find("/Title () "), std::string::npos);
}

TEST(PdfWriter, CheckpointBlobContinuesTheDocument)
{
    Job job(0);
    // This is set after the engine was initialised, and takes effect because the engine holds the
    // address of settings.
    job.settings.paper_mode = 1;  // each form feed ejects the sheet
    job.feed("page one\x0c");
    ASSERT_EQ(pdf_page_count(job.writer), 1u);
    size_t size = 0;
    uint8_t *blob = pdf_writer_save(job.writer, &size);
    ASSERT_NE(blob, nullptr);
    pdf_writer_t *copy = pdf_writer_load(blob, size);
    ASSERT_NE(copy, nullptr);
    // Damaged forms are refused: short, bad magic, a length that does not
    // add up, fewer objects than pages.
    std::vector<uint8_t> bytes(blob, blob + size);
    std::free(blob);
    // One byte less than the 24-byte header.
    EXPECT_EQ(pdf_writer_load(bytes.data(), 23), nullptr);
    EXPECT_EQ(pdf_writer_load(bytes.data(), bytes.size() - 1), nullptr);
    std::vector<uint8_t> bad = bytes;
    bad[0] = 'X';
    EXPECT_EQ(pdf_writer_load(bad.data(), bad.size()), nullptr);
    bad = bytes;
    bad[11] = 200;  // page count past the object count
    EXPECT_EQ(pdf_writer_load(bad.data(), bad.size()), nullptr);
    // Fewer than the four objects every document reserves.
    std::vector<uint8_t> tiny = {'P', 'D', 'F', 'W', 0, 0, 0, 3};
    // Three zero entries of four bytes follow the header, so the length suits the three objects
    // claimed.
    tiny.resize(24 + 3 * 4, 0);
    EXPECT_EQ(pdf_writer_load(tiny.data(), tiny.size()), nullptr);
    // The restored writer finishes to the same document.
    std::swap(copy, job.writer);
    // The form feed has already ejected the only page, so finishing here must not add another to
    // the restored writer.
    std::string restored = job.finish();
    // Swapping back lets the Job free its own writer, while the restored one is freed by hand at
    // the end.
    std::swap(copy, job.writer);
    uint8_t *doc = nullptr;
    size_t len = 0;
    ASSERT_TRUE(pdf_writer_finish(job.writer, &doc, &len));
    EXPECT_EQ(restored, std::string((const char *)doc, len));
    std::free(doc);
    pdf_writer_free(copy);
}

}  // namespace
