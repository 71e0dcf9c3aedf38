// The ImageWriter as a machine component: jobs on the guest's clock, the
// serial handshake, checkpoints and the `imagewriter` node.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/object/object.h"
#include "core/peripherals/serial/scc.h"
#include "core/printer/iw_printer.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/test_cpu.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

class Printer : public ::testing::Test {
protected:
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched;
    scc_t *scc = nullptr;
    imagewriter_t *iw = nullptr;
    tqtest::LogCapture log{{"imagewriter"}, 3};

    static void on_irq(void *, int) {}

    void SetUp() override
    {
        ASSERT_NE(machine_node_create(), nullptr);
        sched = sched_test::make_scheduler(cpu);
        scheduler_set_frequency(sched.get(), 7833600);
        scheduler_set_cpi(sched.get(), 1);
        scc = scc_init(nullptr, sched.get(), on_irq, this, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_clocks(scc, 7833600, 3686400);
        iw = imagewriter_create_serial(sched.get(), scc, &iw_wiring_mac, nullptr);
        ASSERT_NE(iw, nullptr);
        ASSERT_TRUE(imagewriter_connect(iw, 1, 2));
    }
    void TearDown() override
    {
        imagewriter_free(iw);
        scc_free(scc);
        sched.reset();
    }

    void send(const std::string &bytes)
    {
        for (char c : bytes)
            imagewriter_serial_rx(iw, (uint8_t)c);
    }
    void run_ms(uint64_t ms)
    {
        scheduler_run_cycles(sched.get(), scheduler_ns_to_cycles(sched.get(), ms * 1000000));
    }
};

TEST_F(Printer, SerialJobEndsAfterTheIdleTimeOut)
{
    send("Hello from the guest\r\n");
    EXPECT_EQ(iw->in.count, 22u);
    run_ms(2);
    EXPECT_EQ(iw->in.count, 0u);  // interpreted in one batch
    EXPECT_TRUE(iw->job.busy);
    EXPECT_STREQ(iw->status, "status: printing; page: 1");
    run_ms(4000);
    EXPECT_TRUE(iw->job.busy);
    run_ms(1200);
    EXPECT_FALSE(iw->job.busy);
    EXPECT_EQ(iw->job.jobs, 1u);
    EXPECT_EQ(iw->job.pages, 1u);
    EXPECT_EQ(iw->job.number, 1u);
    EXPECT_STREQ(iw->job.last_outcome, "ok");
    EXPECT_GT(iw->job.last_pdf_bytes, 1000u);
    EXPECT_TRUE(log.contains("job 1: 1 page(s)"));

    // A job that prints nothing gives its number back.
    send("\r\n");
    run_ms(6000);
    EXPECT_EQ(iw->job.jobs, 1u);
    EXPECT_EQ(iw->job.number, 1u);
    EXPECT_TRUE(log.contains("job 2 ended with nothing printed"));
}

TEST_F(Printer, DeselectedJobOutlivesTheTimeOut)
{
    send("text");
    run_ms(2);
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(0)), "");
    run_ms(20000);
    EXPECT_TRUE(iw->job.busy);
    EXPECT_STREQ(iw->status, "status: deselected");
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(1)), "");
    run_ms(6000);
    EXPECT_FALSE(iw->job.busy);
    EXPECT_EQ(iw->job.jobs, 1u);
}

TEST_F(Printer, SixteenCansSeparateJobs)
{
    const std::string cans(16, '\x18');
    auto feed = [&](const std::string &bytes) {
        imagewriter_feed_bytes(iw, (const uint8_t *)bytes.data(), bytes.size());
    };
    // Before anything was printed they do not end the job.
    feed(cans);
    EXPECT_EQ(iw->job.number, 1u);
    feed("first\r" + cans + "second\r");
    EXPECT_EQ(iw->job.jobs, 1u);
    EXPECT_EQ(iw->job.number, 2u);
    EXPECT_TRUE(iw->job.busy);
    // Inside a graphics run begun by an earlier call they are data.
    feed("\x1bG0020");
    feed(cans);
    EXPECT_EQ(iw->job.number, 2u);
    imagewriter_eject(iw);
    EXPECT_EQ(iw->job.jobs, 2u);
}

// When the run ends, a job ends as an eject ends it once it holds printed
// content: a line not yet ended, a page already fed out, input still
// buffered. A job that printed nothing stays open.
TEST_F(Printer, TheEndOfARunPrintsWhatTheJobHolds)
{
    auto feed = [&](const std::string &bytes) {
        imagewriter_feed_bytes(iw, (const uint8_t *)bytes.data(), bytes.size());
    };
    imagewriter_finish_job(iw);
    EXPECT_EQ(iw->job.number, 0u) << "no job, nothing to finish";
    feed("\r\n\n");
    imagewriter_finish_job(iw);
    EXPECT_TRUE(iw->job.busy);
    EXPECT_EQ(iw->job.jobs, 0u);
    EXPECT_FALSE(log.contains("ended with nothing printed"));

    struct Case {
        const char *what;
        std::string fed, sent;
        uint32_t pages;
    } const cases[] = {
        {"a line not yet ended", "on the line", "", 1},
        {"a page fed out, then another", "page one\f", "page two\r\n", 2},
        {"input buffered while deselected", "", "waiting\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t jobs = iw->job.jobs;
        feed(c.fed);
        if (c.fed.empty()) {
            ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(0)), "");
        }
        send(c.sent);
        run_ms(2);
        imagewriter_finish_job(iw);
        EXPECT_FALSE(iw->job.busy);
        EXPECT_EQ(iw->in.count, 0u);
        EXPECT_EQ(iw->job.jobs, jobs + 1);
        EXPECT_EQ(iw->job.last_job_pages, c.pages);
        EXPECT_STREQ(iw->job.last_outcome, "ok");
        ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(1)), "");
    }
}

TEST_F(Printer, SimulatedBufferHandshake)
{
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.buffer_model", val_str("2k")), "");
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(0)), "");
    send(std::string(2018, 'x'));
    EXPECT_FALSE(iw->job.buffer_full);
    send("x");  // 29 bytes of room
    EXPECT_TRUE(iw->job.buffer_full);
    EXPECT_EQ(iw->job.buffer_waits, 1u);
    send(std::string(29, 'x'));  // fills to 2048
    EXPECT_EQ(iw->in.count, 2048u);
    send("y");  // the 2049th byte is dropped even while the line is low
    EXPECT_EQ(iw->job.dropped, 1u);
    EXPECT_TRUE(log.contains("input buffer full: byte dropped"));

    // Printing drains it at the head's pace; the line comes back at 100
    // bytes of room, not before.
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(1)), "");
    run_ms(12);
    EXPECT_TRUE(iw->job.buffer_full || iw->in.count <= 1948);
    run_ms(200);
    EXPECT_FALSE(iw->job.buffer_full);
    EXPECT_LE(iw->in.count, 1948u);
}

TEST_F(Printer, XonXoffRepliesReachTheGuest)
{
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.buffer_model", val_str("2k")), "");
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.dip2", val_uint(1, 0x07)), "");
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(0)), "");
    // Deselected: the ready state drops at once and DC3 goes out.
    run_ms(3);
    uint8_t got[4] = {};
    size_t n = scc_read_rx_bytes(scc, SCC_CHANNEL_B, got, sizeof got);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(got[0], 0x13);
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.selected", val_bool(1)), "");
    run_ms(3);
    n = scc_read_rx_bytes(scc, SCC_CHANNEL_B, got, sizeof got);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(got[0], 0x11);
    // The identification answer travels the same way.
    imagewriter_feed_bytes(iw, (const uint8_t *)"\x1b?", 2);
    run_ms(10);
    n = scc_read_rx_bytes(scc, SCC_CHANNEL_B, got, sizeof got);
    EXPECT_EQ(std::string((char *)got, n), "IW10");
}

TEST_F(Printer, CheckpointMidJobPrintsTheSameDocument)
{
    tqtest::TempDir dir;
    send("A page in progress\r\n\x1bK3cyan\r\n");
    run_ms(2);
    send("still buffered");
    std::string path = dir.file("iw.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    imagewriter_checkpoint_save(iw, out);
    ASSERT_TRUE(ckpt_close(out));

    checkpoint_t *in = ckpt_open_read(path.c_str());
    imagewriter_t *copy = imagewriter_create_serial(sched.get(), nullptr, &iw_wiring_mac, in);
    EXPECT_TRUE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->in.count, iw->in.count);
    imagewriter_eject(iw);
    imagewriter_eject(copy);
    EXPECT_EQ(copy->job.jobs, 1u);
    EXPECT_EQ(copy->job.last_pdf_crc, iw->job.last_pdf_crc);
    EXPECT_EQ(copy->job.last_pdf_bytes, iw->job.last_pdf_bytes);
    imagewriter_free(copy);
}

TEST_F(Printer, DamagedCheckpointsAreRefused)
{
    tqtest::TempDir dir;
    send("x\ry");  // a printed line and a pending one
    run_ms(2);
    std::vector<tqtest::Block> blocks =
        tqtest::saved_blocks(dir,
                             {{std::vector<uint8_t>(4), "iwver"},
                              {std::vector<uint8_t>(sizeof(iw_settings_t)), "iwset"},
                              {std::vector<uint8_t>(sizeof(iw_job_t)), "iwjob"},
                              {std::vector<uint8_t>(sizeof(iw_state_t)), "iwst"}},
                             [&](checkpoint_t *s) { imagewriter_checkpoint_save(iw, s); });
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_GT(iw->engine.st.strike_count, 0u);
    // The blobs behind the records (the page, the document, the input and
    // the capture), so that a restore gets as far as loading the page.
    std::vector<std::vector<uint8_t>> blobs;
    checkpoint_t *saved = ckpt_open_read(dir.file("saved.ckpt").c_str());
    ASSERT_NE(saved, nullptr);
    for (tqtest::Block b : blocks)  // past the records
        ckpt_read(saved, b.bytes.data(), b.bytes.size(), b.type, __FILE__, __LINE__);
    for (const char *type : {"iwpage", "iwpdf", "iwin", "iwcap"}) {
        size_t size = 0;
        auto *blob = (uint8_t *)ckpt_read_blob(saved, 64u << 20, &size, type);
        blobs.emplace_back(blob, blob + size);
        std::free(blob);
    }
    ASSERT_TRUE(ckpt_close(saved));
    ASSERT_GT(blobs[0].size(), 0u) << "the page has dots";
    // Restores a printer from the records and the blobs: whether the stream
    // failed.
    auto restore = [&](const std::vector<tqtest::Block> &records) {
        std::string path = dir.file("forged.ckpt");
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        for (const tqtest::Block &b : records)
            ckpt_write(out, b.bytes.data(), b.bytes.size(), b.type, __FILE__, __LINE__);
        const char *types[] = {"iwpage", "iwpdf", "iwin", "iwcap"};
        for (size_t i = 0; i < 4; i++)
            ckpt_write_blob(out, blobs[i].data(), blobs[i].size(), types[i]);
        EXPECT_TRUE(ckpt_close(out));
        checkpoint_t *in = ckpt_open_read(path.c_str());
        imagewriter_t *copy = imagewriter_create_serial(sched.get(), nullptr, &iw_wiring_mac, in);
        bool failed = ckpt_failed(in);
        ckpt_close(in);
        EXPECT_NE(copy, nullptr);
        // The sheet never took its size from a forged form: no longer than
        // ESC H's longest at the finest resolution.
        if (copy) {
            EXPECT_LE(copy->engine.sheet.height_px, 9999 * 576 / 144 + 1);
        }
        imagewriter_free(copy);
        return failed;
    };
    ASSERT_FALSE(restore(blocks));
    // Out of what the commands and the settings can set; each would overflow
    // the print head's or the timing's arithmetic, or size the sheet.
    const int64_t kNan = 0x7FF8000000000000, kMinusOne = (int64_t)0xBFF0000000000000;
    const std::vector<tqtest::ForgedField> fields[4] = {
        {{"version", 0, 4, {3}}},
        {TQ_FORGE(iw_settings_t, paper, 7), TQ_FORGE(iw_settings_t, model, 2),
         TQ_FORGE(iw_settings_t, tof_offset, -1, 721, INT32_MIN)},
        {TQ_FORGE(iw_job_t, budget_ns, 10000001, INT64_MAX),
         TQ_FORGE(iw_job_t, last_process_ns, kNan, kMinusOne),
         TQ_FORGE(iw_job_t, last_input_ns, kNan)},
        {TQ_FORGE(iw_state_t, strike_count, 8193), TQ_FORGE(iw_state_t, tab_count, 200),
         TQ_FORGE(iw_state_t, form_length, 0, 10000, 0x400000, INT32_MAX),
         TQ_FORGE(iw_state_t, line_feed, 0, 100, INT32_MIN),
         TQ_FORGE(iw_state_t, left_margin, -1, 999 * 182240 + 1, INT32_MAX),
         TQ_FORGE(iw_state_t, line_position, INT64_MAX, INT64_MIN, -81),
         TQ_FORGE(iw_state_t, top_of_form, INT64_MAX, INT64_MIN),
         TQ_FORGE(iw_state_t, sheet_top, INT64_MIN, 1),
         TQ_FORGE(iw_state_t, strikes[0].x, -1, INT32_MAX),
         TQ_FORGE(iw_state_t, graphics_left, -1, 10000, INT32_MIN),
         TQ_FORGE(iw_state_t, vfu_index, 74), TQ_FORGE(iw_state_t, vfu_lines, 73)},
    };
    for (size_t block = 0; block < 4; block++)
        for (const tqtest::Forgery &f : tqtest::forgeries(fields[block])) {
            SCOPED_TRACE(f.what);
            std::vector<tqtest::Block> forged = blocks;
            forged[block] = tqtest::forged(blocks[block], f.field->offset, f.field->size, f.value);
            EXPECT_TRUE(restore(forged));
        }
}

TEST_F(Printer, UnconnectedOrRefusedSettingsReadAsTheImageWriterII)
{
    // What the printer reads as: its model member and the name the host
    // sees it by.
    auto reads_as = [&] {
        return tqtest::path_text("machine.imagewriter.model") + " / " +
               imagewriter_display_name(iw);
    };
    constexpr const char *kDefault = "imagewriter2 / ImageWriter II";

    // A printer no configuration ever connected.
    imagewriter_free(iw);
    iw = imagewriter_create_serial(sched.get(), scc, &iw_wiring_mac, nullptr);
    ASSERT_NE(iw, nullptr);
    EXPECT_EQ(reads_as(), kDefault);

    // The original ImageWriter, saved; its checkpoint restored as it is,
    // then with its settings refused, whichever setting or the version was
    // out of range: the refused settings give way to the defaults.
    ASSERT_TRUE(imagewriter_connect(iw, 0, 2));
    ASSERT_EQ(reads_as(), "imagewriter / ImageWriter");
    tqtest::TempDir dir;
    const std::string saved = dir.file("saved.ckpt"), edited = dir.file("edited.ckpt");
    checkpoint_t *out = ckpt_open_write(saved.c_str(), 1);
    imagewriter_checkpoint_save(iw, out);
    ASSERT_TRUE(ckpt_close(out));
    // The records as saved, and the blobs behind them.
    uint32_t version = 0;
    iw_settings_t settings;
    iw_job_t job;
    std::vector<uint8_t> state(sizeof(iw_state_t));
    const char *const kBlobs[] = {"iwpage", "iwpdf", "iwin", "iwcap"};
    std::vector<std::vector<uint8_t>> blobs;
    checkpoint_t *in = ckpt_open_read(saved.c_str());
    ASSERT_NE(in, nullptr);
    ckpt_read(in, &version, sizeof version, "iwver", __FILE__, __LINE__);
    ASSERT_EQ(version, 2u);
    ckpt_read(in, &settings, sizeof settings, "iwset", __FILE__, __LINE__);
    ckpt_read(in, &job, sizeof job, "iwjob", __FILE__, __LINE__);
    ckpt_read(in, state.data(), state.size(), "iwst", __FILE__, __LINE__);
    for (const char *type : kBlobs) {
        size_t size = 0;
        auto *blob = (uint8_t *)ckpt_read_blob(in, 64u << 20, &size, type);
        blobs.emplace_back(blob, blob + size);
        std::free(blob);
    }
    ASSERT_TRUE(ckpt_close(in));

    struct Edit {
        const char *what;
        uint32_t version;
        void (*settings)(iw_settings_t *);
        bool refused;
        const char *reads;
    };
    const Edit edits[] = {
        {"nothing", 2, [](iw_settings_t *) {}, false, "imagewriter / ImageWriter"},
        {"model 2", 2, [](iw_settings_t *s) { s->model = 2; }, true, kDefault},
        {"paper 7", 2, [](iw_settings_t *s) { s->paper = 7; }, true, kDefault},
        {"version 3", 3, [](iw_settings_t *) {}, true, kDefault},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        iw_settings_t forged = settings;
        e.settings(&forged);
        out = ckpt_open_write(edited.c_str(), 1);
        ckpt_write(out, &e.version, sizeof e.version, "iwver", __FILE__, __LINE__);
        ckpt_write(out, &forged, sizeof forged, "iwset", __FILE__, __LINE__);
        ckpt_write(out, &job, sizeof job, "iwjob", __FILE__, __LINE__);
        ckpt_write(out, state.data(), state.size(), "iwst", __FILE__, __LINE__);
        for (size_t i = 0; i < 4; i++)
            ckpt_write_blob(out, blobs[i].data(), blobs[i].size(), kBlobs[i]);
        ASSERT_TRUE(ckpt_close(out));
        imagewriter_free(iw);
        iw = nullptr;
        in = ckpt_open_read(edited.c_str());
        ASSERT_NE(in, nullptr);
        iw = imagewriter_create_serial(sched.get(), scc, &iw_wiring_mac, in);
        const bool failed = ckpt_failed(in);
        ckpt_close(in);
        ASSERT_NE(iw, nullptr);
        EXPECT_EQ(failed, e.refused);
        EXPECT_EQ(reads_as(), e.reads);
    }
}

// A cut sheet ends at the height of the paper last set: the lines that
// start above its bottom edge make one page, one more line makes two. Each
// paper is set after another of a different height.
TEST_F(Printer, ASheetIsAsLongAsThePaperSet)
{
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.paper_mode", val_str("cut-sheet")), "");
    // A job of n lines, the last sheet ejected by a form feed; its pages.
    auto job = [&](int n) {
        std::string text;
        for (int k = 0; k < n; k++)
            text += "x\r\n";
        text += "\f";
        EXPECT_EQ(tqtest::error_text(
                      tqtest::path_call("machine.imagewriter.feed", {val_str(text.c_str())})),
                  "");
        imagewriter_eject(iw);
        return iw->job.last_job_pages;
    };
    // Where the first line of a sheet is, and how far one line moves the paper.
    const iw_state_t &st = iw->engine.st;
    const int64_t top = st.line_position - st.sheet_top;
    ASSERT_EQ(tqtest::error_text(tqtest::path_call("machine.imagewriter.feed", {val_str("x\r\n")})),
              "");
    const int64_t step = st.line_position - st.sheet_top - top;
    ASSERT_GT(step, 0);
    imagewriter_eject(iw);
    struct Case {
        const char *paper;
        int64_t height;  // 1/144 in
    } const cases[] = {
        {"legal", 14 * 144}, {"letter", 11 * 144}, {"a4", 1683}, {"legal", 14 * 144}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paper);
        ASSERT_EQ(tqtest::path_set("machine.imagewriter.paper", val_str(c.paper)), "");
        if (st.line_position - st.sheet_top != top)
            job(0);  // to the next sheet's first line
        ASSERT_EQ(st.line_position - st.sheet_top, top);
        // The lines starting above the bottom edge.
        int fit = (int)((c.height - top + step - 1) / step);
        EXPECT_EQ(job(fit), 1u) << fit << " lines";
        EXPECT_EQ(job(fit + 1), 2u) << fit + 1 << " lines";
    }
}

// Input that arrived while the paper was out prints as soon as paper is
// loaded again, with nothing more from the guest.
TEST_F(Printer, LoadingPaperPrintsWhatWaited)
{
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.paper_out", val_bool(1)), "");
    send("waiting for paper\r\n");
    run_ms(100);
    EXPECT_EQ(iw->in.count, 19u) << "nothing prints without paper";
    EXPECT_FALSE(iw->job.busy);
    ASSERT_EQ(tqtest::path_set("machine.imagewriter.paper_out", val_bool(0)), "");
    run_ms(2);
    EXPECT_EQ(iw->in.count, 0u);
    EXPECT_TRUE(iw->job.busy);
    imagewriter_eject(iw);
    EXPECT_EQ(iw->job.last_job_pages, 1u);
}

TEST_F(Printer, ObjectMembers)
{
    tqtest::expect_class_clean(&imagewriter_class);
    using tqtest::path_get;
    using tqtest::path_set;
    EXPECT_EQ(path_set("machine.imagewriter.resolution", val_uint(2, 300)),
              "resolution: expected 288 or 576");
    EXPECT_EQ(path_set("machine.imagewriter.paper", val_str("tabloid")),
              "paper: expected fanfold-letter, letter, a4, legal or fanfold-15in");
    EXPECT_EQ(path_set("machine.imagewriter.connection", val_str("localtalk")),
              "connection: the printer on AppleTalk is appletalk.imagewriter; this one takes none, "
              "serial-a or serial-b");
    EXPECT_EQ(path_set("machine.imagewriter.idle_timeout_ms", val_uint(4, 5)),
              "idle_timeout_ms: expected 10 .. 3600000");

    // ESC as an integer, then "c" as text: a soft reset.
    EXPECT_EQ(
        tqtest::error_text(tqtest::path_call("machine.imagewriter.feed", {val_str("\x1bT12")})),
        "");
    EXPECT_EQ(iw->engine.st.line_feed, 12);
    tqtest::error_text(tqtest::path_call("machine.imagewriter.feed", {val_uint(1, 27)}));
    tqtest::error_text(tqtest::path_call("machine.imagewriter.feed", {val_str("c")}));
    EXPECT_EQ(iw->engine.st.line_feed, 24);

    // Open job: settings that change the sheet wait for eject().
    EXPECT_TRUE(iw->job.busy);
    EXPECT_EQ(path_set("machine.imagewriter.resolution", val_uint(2, 576)),
              "resolution: the printer is printing; eject() first");
    tqtest::error_text(tqtest::path_call("machine.imagewriter.eject"));
    EXPECT_EQ(path_set("machine.imagewriter.resolution", val_uint(2, 576)), "");

    EXPECT_EQ(path_set("machine.imagewriter.model", val_str("imagewriter")), "");
    EXPECT_EQ(tqtest::error_text(path_get("machine.imagewriter.color_ribbon")), "");
    EXPECT_FALSE(iw->settings.color_ribbon);
    EXPECT_EQ(path_set("machine.imagewriter.color_ribbon", val_bool(1)),
              "color_ribbon: the ImageWriter has no colour ribbon");
    EXPECT_EQ(path_set("machine.imagewriter.model", val_str("imagewriter2")), "");
    EXPECT_TRUE(iw->settings.color_ribbon);

    value_t pitch = path_get("machine.imagewriter.pitch");
    ASSERT_EQ(pitch.kind, VK_STRING);
    EXPECT_STREQ(pitch.s, "elite");
    value_free(&pitch);

    // feed_file reads a captured job through the shell's file system.
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("job.iw"), {'h', 'i', '\r', '\n'}));
    value_t fed =
        tqtest::path_call("machine.imagewriter.feed_file", {val_str(dir.file("job.iw").c_str())});
    ASSERT_EQ(fed.kind, VK_UINT);
    EXPECT_EQ(fed.u, 4u);
    value_free(&fed);
    EXPECT_EQ(tqtest::error_text(
                  tqtest::path_call("machine.imagewriter.feed_file", {val_str("/no/such/file")})),
              "feed_file: cannot open '/no/such/file'");
}

}  // namespace
