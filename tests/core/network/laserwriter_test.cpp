// The LaserWriter on socket 6: a workstation on the LocalTalk wire opens a
// PAP connection, asks for status, answers the printer's SendData requests
// with its job and queues its own SendData requests for the printer's
// replies; the printer answers query jobs and captures real ones.

#include <cstring>
#include <fstream>

#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"
#include "core/network/laserwriter.h"
#include "core/network/pap_server.h"
#include "host/platform.h"
#include "support/event_capture.h"

namespace {

using namespace atalktest;

constexpr uint8_t kWs = 0xE2;  // the workstation's PAP socket
constexpr uint8_t kConn = 0x37;

struct Capture {
    uint32_t job;
    std::string format;
    Bytes data;
    bool complete;
};
std::vector<Capture> captures;

void sink(const platform_capture_t *c)
{
    captures.push_back({c->job, c->format, Bytes(c->data, c->data + c->len), c->final});
}

// A request the printer sent to the workstation.
struct Sent {
    uint8_t control, bitmap;
    uint16_t tid;
    Bytes user, data;
};

class LaserWriter : public Stack {
protected:
    tqtest::LogCapture pap_log{{"pap"}, 4};
    uint16_t tid = 0x200;

    void SetUp() override
    {
        Stack::SetUp();
        captures.clear();
        pap_set_capture_sink(sink);
        pap_printer_t *p = pap_printer();
        ASSERT_NE(p, nullptr);
        p->patch_installed = 0;
        p->stats = pap_printer_stats_t{};
        if (!p->enabled) {
            ASSERT_EQ(pap_set_name(nullptr), 0);
        }
    }
    void TearDown() override
    {
        pap_set_capture_sink(nullptr);
        Stack::TearDown();
    }

    // Sends an ATP request from the workstation to socket 6.
    void request(uint8_t function, uint16_t b23 = 0, const Bytes &data = {}, uint8_t conn = kConn,
                 uint8_t node = kGuest)
    {
        guest(ddp_frame(kHost, node, PAP_SESSION_SOCKET, kWs, DDP_TYPE_ATP,
                        atp_packet(ATP_TREQ | ATP_XO, 0x01, tid++,
                                   {conn, function, (uint8_t)(b23 >> 8), (uint8_t)b23}, data)));
    }
    // Everything the host sent once the wire is quiet, split into the
    // responses to the workstation and the printer's own requests.
    void collect(std::vector<Sent> *responses, std::vector<Sent> *requests)
    {
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.type != DDP_TYPE_ATP || d.data.size() < 8)
                continue;
            Sent s{d.data[0], d.data[1], (uint16_t)(d.data[2] << 8 | d.data[3]),
                   Bytes(d.data.begin() + 4, d.data.begin() + 8),
                   Bytes(d.data.begin() + 8, d.data.end())};
            if ((s.control & 0xC0) == ATP_TRESP && responses)
                responses->push_back(s);
            else if ((s.control & 0xC0) == ATP_TREQ && requests)
                requests->push_back(s);
        }
    }
    std::vector<Sent> responses()
    {
        std::vector<Sent> r;
        collect(&r, &pending);
        return r;
    }
    std::vector<Sent> pending;  // the printer's SendData requests not yet answered

    // Opens the connection; the printer's first SendData is then pending.
    void open()
    {
        request(PAP_OPEN_CONN, 0, {kWs, 8, 0, 0});
        std::vector<Sent> r = responses();
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].user, (Bytes{kConn, PAP_OPEN_CONN_REPLY, 0, 0}));
        ASSERT_EQ(pending.size(), 1u);
    }
    // Answers the oldest pending SendData with up to 8 packets of the text,
    // the end-of-file flag on the last when eof is set.
    void answer(const std::vector<std::string> &packets, bool eof)
    {
        ASSERT_FALSE(pending.empty());
        Sent sd = pending.front();
        pending.erase(pending.begin());
        EXPECT_EQ(sd.user[1], PAP_SEND_DATA);
        for (size_t i = 0; i < packets.size(); i++)
            answer_packet(sd, i, packets[i], i + 1 == packets.size(), eof);
    }
    // Packet seq of the answer to the printer's SendData sd; the end of the
    // message when last, with the end-of-file flag when eof is also set.
    void answer_packet(const Sent &sd, size_t seq, const std::string &text, bool last, bool eof)
    {
        uint8_t control = ATP_TRESP | (last ? ATP_EOM : 0);
        Bytes data(text.begin(), text.end());
        guest(ddp_frame(kHost, kGuest, PAP_SESSION_SOCKET, kWs, DDP_TYPE_ATP,
                        atp_packet(control, (uint8_t)seq, sd.tid,
                                   {kConn, PAP_DATA, (uint8_t)(last && eof), 0}, data)));
    }
    // Sends a job in SendData-sized portions (8 packets of up to 512 bytes).
    void send_job(const std::string &job, bool eof = true)
    {
        size_t at = 0;
        do {
            std::vector<std::string> packets;
            while (packets.size() < 8 && at < job.size()) {
                packets.push_back(job.substr(at, 512));
                at += 512;
            }
            bool last = at >= job.size();
            answer(packets, last && eof);
            std::vector<Sent> r = responses();
            if (!last) {
                ASSERT_EQ(pending.size(), 1u) << "the printer asks for the next portion";
            }
        } while (at < job.size());
    }
    static std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }
};

std::string page(const std::string &words)
{
    return "%!PS-Adobe-3.0\n/Times-Roman findfont 24 scalefont setfont\n72 720 moveto (" + words +
           ") show\nshowpage\n%%EOF\n";
}

TEST_F(LaserWriter, AdvertisedEnabledAndIdle)
{
    bool found = false;
    for (int i = 0; i < nbp_registry_size(); i++) {
        nbp_entry_info_t e;
        if (nbp_entry_get(i, &e) && std::strcmp(e.type, "LaserWriter") == 0) {
            EXPECT_STREQ(e.object, "Virtual LaserWriter");
            EXPECT_STREQ(e.zone, "*");
            EXPECT_EQ(e.socket, 6u);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(pap_printer_enabled());
    EXPECT_STREQ(pap_printer_status(), "status: idle");
    EXPECT_FALSE(pap_printer_has_interpreter());
    char message[128];
    EXPECT_EQ(pap_printer_restart(message, sizeof message), -1);
    EXPECT_STREQ(message, "this build has no PostScript interpreter (KORVEN=0)");
    char fonts[256];
    size_t n = pap_font_list(fonts, sizeof fonts);
    EXPECT_EQ(n, 183u);
    EXPECT_EQ(std::count(fonts, fonts + n, '\n'), 13);
    EXPECT_EQ(std::string(fonts + n - 2, 2), "\n*");
}

TEST_F(LaserWriter, OpenStatusBusyAndRefusals)
{
    request(PAP_SEND_STATUS);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{0, PAP_STATUS, 0, 0}));
    EXPECT_EQ(text(r[0].data), std::string("\x06\x08\x00\x00\x0c", 5) + "status: idle");

    request(PAP_OPEN_CONN, 0, {kWs, 8, 0});  // 3 bytes of data: no answer
    EXPECT_TRUE(responses().empty());
    EXPECT_TRUE(pap_log.contains("malformed (4 bytes of data expected): no answer"));

    open();
    const Sent &sd = pending[0];
    EXPECT_EQ(sd.control, ATP_TREQ | ATP_XO | 2);
    EXPECT_EQ(sd.bitmap, 0xFF);  // the printer's quantum of 8
    EXPECT_EQ(sd.user, (Bytes{kConn, PAP_SEND_DATA, 0, 1}));
    EXPECT_STREQ(pap_printer_status(), "status: print spooler processing job");

    request(PAP_OPEN_CONN, 0, {kWs, 8, 0, 0}, 0x44);  // a second workstation
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{0x44, PAP_OPEN_CONN_REPLY, 0, 0}));
    ASSERT_EQ(r[0].data.size(), 41u);  // 36 characters of status
    EXPECT_EQ(Bytes(r[0].data.begin(), r[0].data.begin() + 5), (Bytes{6, 8, 0xFF, 0xFF, 36}));

    // Disabled: no answer at all; enabled again, a fresh connection.
    request(PAP_CLOSE_CONN);
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{kConn, PAP_CLOSE_CONN_REPLY, 0, 0}));
    char message[128];
    ASSERT_EQ(pap_printer_set_enabled(0, message, sizeof message), 0);
    EXPECT_STREQ(pap_printer_status(), "status: offline");
    request(PAP_OPEN_CONN, 0, {kWs, 8, 0, 0});
    EXPECT_TRUE(responses().empty());
    EXPECT_TRUE(pap_log.contains("pap: OpenConn conn=55 while disabled: no answer"));
    ASSERT_EQ(pap_printer_set_enabled(1, message, sizeof message), 0);
    pending.clear();
    open();
}

// A query job: "= flush" split over two packets is answered "0" on the
// workstation's credit; its end of file ends the exchange without a capture.
TEST_F(LaserWriter, FlushQueryIsAnsweredOnTheNextCredit)
{
    open();
    request(PAP_SEND_DATA, 1);  // the workstation's credit
    EXPECT_TRUE(responses().empty());
    answer({"%!\n(status) = fl", "ush\n"}, false);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{kConn, PAP_DATA, 0, 0}));
    EXPECT_EQ(text(r[0].data), "0\r\n");
    ASSERT_EQ(pending.size(), 1u) << "unblocked: the next SendData goes out";
    answer({"%%EOF\n"}, true);  // a placeholder: ignored
    responses();
    answer({""}, true);  // the end of the query job
    responses();
    EXPECT_TRUE(pap_log.contains("pap: query handshake complete, awaiting real job"));
    EXPECT_TRUE(captures.empty()) << "query data is never captured";
    EXPECT_EQ(pap_printer()->stats.jobs, 0u);
    ASSERT_EQ(pending.size(), 1u);

    // The real job after the query.
    std::string job = page("after a query");
    send_job(job);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(text(captures[0].data), job);
}

// A reply delivered while the printer's SendData is still being answered
// leaves the next SendData to that one's completion: none goes out and no
// timer is armed for one until then, and the job that ends with it asks
// for the next job's data once.
TEST_F(LaserWriter, AReplyDeliveredWhileDataComesInArmsNoSendData)
{
    open();
    pap_state_t *s = pap_current();
    Sent sd = pending.front();
    answer_packet(sd, 0, "%!\n(status) = flush\n", false, false);
    EXPECT_TRUE(responses().empty()) << "no credit yet";
    ASSERT_TRUE(s->awaiting);
    ASSERT_FALSE(scheduler_is_pending(sched, s->senddata_gap));
    request(PAP_SEND_DATA, 1);
    EXPECT_FALSE(scheduler_is_pending(sched, s->senddata_gap)) << "armed while one is outstanding";
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(text(r[0].data), "0\r\n");
    ASSERT_EQ(pending.size(), 1u) << "no second SendData";
    EXPECT_EQ(pending.front().tid, sd.tid);

    pending.clear();
    const std::string job = page("after the answer");
    answer_packet(sd, 1, job, true, true);
    EXPECT_FALSE(s->awaiting);
    EXPECT_TRUE(scheduler_is_pending(sched, s->senddata_gap)) << "the next job's SendData";
    responses();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(text(captures[0].data), "%!\n(status) = flush\n" + job);
    EXPECT_EQ(pap_printer()->stats.jobs, 1u);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().user, (Bytes{kConn, PAP_SEND_DATA, 0, 2}));
}

TEST_F(LaserWriter, OnlyTheWholeFlushQueryIsAnswered)
{
    open();
    request(PAP_SEND_DATA, 1);
    answer({"%!\n(status) = flus", "t\n"}, false);
    EXPECT_TRUE(responses().empty()) << "'= flust' asks nothing";
}

// Seven placeholder EOFs in a query exchange are ignored; the eighth ends
// the exchange as the end of a job.
TEST_F(LaserWriter, EighthPlaceholderEofEndsTheExchange)
{
    open();
    request(PAP_SEND_DATA, 1);
    answer({"%!\n(status) = flush\n"}, false);
    EXPECT_EQ(text(responses().at(0).data), "0\r\n");
    for (int i = 0; i < 7; i++) {
        answer({i % 2 ? "%%EOF\r" : "%%EOF"}, true);
        responses();
        ASSERT_EQ(pending.size(), 1u);
    }
    EXPECT_EQ(pap_printer()->stats.jobs, 0u);
    answer({"%%EOF\n"}, true);
    responses();
    EXPECT_TRUE(pap_log.contains("pap: placeholder EOF limit reached; finishing session"));
    EXPECT_EQ(pap_printer()->stats.jobs, 1u);
}

TEST_F(LaserWriter, PatchPrepUploadTurnsTheAnswerToOne)
{
    open();
    request(PAP_SEND_DATA, 1);
    answer({"%!\n(patch state) = flush\n"}, false);
    EXPECT_EQ(text(responses().at(0).data), "0\r\n");
    answer({"%!\n/PatchPrep 1 def\n"}, true);  // the driver's upload
    request(PAP_SEND_DATA, 2);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(text(r[0].data), "1\r\n");
    EXPECT_EQ(pap_printer()->patch_installed, 1);
    EXPECT_TRUE(captures.empty());

    // The same query on a new job is now answered "1".
    request(PAP_SEND_DATA, 3);
    answer({"%!\n(patch state) = flush\n"}, false);
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(text(r[0].data), "1\r\n");
}

TEST_F(LaserWriter, FontListQueryGetsTheBuiltInNames)
{
    open();
    request(PAP_SEND_DATA, 1);
    answer({"%%?BeginFontListQuery\n", "save /Times-Roman ", "(*) = flush\n"}, false);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    char fonts[256];
    size_t n = pap_font_list(fonts, sizeof fonts);
    EXPECT_EQ(text(r[0].data), std::string(fonts, n) + "\r\n");
    EXPECT_EQ(r[0].data.size(), 185u);
}

// A job over several SendData requests is captured as the bytes the
// workstation sent, and it is PostScript that ghostscript renders.
TEST_F(LaserWriter, JobIsCapturedAsValidPostScript)
{
    open();
    std::string job = "%!PS-Adobe-3.0\n/Courier findfont 10 scalefont setfont\n";
    for (int line = 0; job.size() < 10000; line++)
        job += "72 " + std::to_string(760 - (line % 60) * 12) + " moveto (line " +
               std::to_string(line) + " of a long job) show\n" +
               (line % 60 == 59 ? "showpage\n" : "");
    job += "showpage\n%%EOF\n";
    send_job(job);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].format, "ps");
    EXPECT_TRUE(captures[0].complete);
    EXPECT_EQ(captures[0].data.size(), job.size());
    EXPECT_EQ(text(captures[0].data), job);
    EXPECT_EQ(pap_printer()->stats.jobs, 1u);
    EXPECT_EQ(pap_printer()->stats.captures, 1u);
    EXPECT_EQ(pap_printer()->stats.last_capture, job.size());
    EXPECT_STREQ(pap_printer_status(), "status: idle");
    ASSERT_EQ(pending.size(), 1u) << "the connection stays open for the next job";

    std::string path = dir.file("job.ps");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(captures[0].data.data()),
                  (std::streamsize)captures[0].data.size());
    }
    std::string out;
    if (tqtest::run("command -v gs", &out) != 0)
        GTEST_SKIP() << "ghostscript is not installed";
    int rc =
        tqtest::run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // A second job on the same connection gets the next job number.
    std::string second = page("second");
    send_job(second);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].job, captures[0].job + 1);
}

// Without a sink of its own the job reaches the platform, which puts its
// bytes into the host's print folder and says so.
TEST_F(LaserWriter, JobIsWrittenToThePrintFolder)
{
    pap_set_capture_sink(nullptr);
    std::string folder = dir.file("prints");
    platform_print_dir_set(folder.c_str());
    tqtest::EventCapture events;
    open();
    std::string job = page("to the folder");
    for (int i = 0; job.size() < 6000; i++)
        job.insert(job.size() - 15, "% filler line " + std::to_string(i) + "\n");
    send_job(job);
    platform_print_dir_set(nullptr);
    std::vector<tqtest::CapturedEvent> said = events.named("print_output");
    ASSERT_EQ(said.size(), 1u) << events.text();
    std::string path = tqtest::EventCapture::field(said[0], "path");
    EXPECT_EQ(path, folder + "/laserwriter-" + tqtest::EventCapture::field(said[0], "job") + ".ps");
    EXPECT_EQ(tqtest::EventCapture::field(said[0], "printer"), "LaserWriter");
    EXPECT_EQ(tqtest::EventCapture::field(said[0], "bytes"), std::to_string(job.size()));
    EXPECT_EQ(text(tqtest::read_file(path)), job);
}

// After the workstation's CloseConn its next SendData gets the completion
// reply, the one after an empty EOF.
TEST_F(LaserWriter, CloseConnThenCompletionReply)
{
    open();
    answer({page("cut")}, false);
    responses();
    request(PAP_CLOSE_CONN);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{kConn, PAP_CLOSE_CONN_REPLY, 0, 0}));
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(captures[0].complete) << "a regular close";

    request(PAP_SEND_DATA, 9);
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{kConn, PAP_DATA, 1, 0}));
    EXPECT_EQ(text(r[0].data), "status: idle\r\n");
    request(PAP_SEND_DATA, 10);
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, (Bytes{kConn, PAP_DATA, 1, 0}));
    EXPECT_TRUE(r[0].data.empty());
}

// The connection goes with the stack: switched off (the machine goes away)
// or detached from the link, the printer drops the job in progress, its
// outstanding SendData and its timers without a word to the workstation,
// and is idle for the next one.
TEST_F(LaserWriter, ConnectionEndsWhenTheStackGoes)
{
    pap_state_t *s = stack->pap;
    for (const LetGo &c : {kSwitchedOff, kDetached}) {
        SCOPED_TRACE(c.how);
        pending.clear();
        open();
        answer({page("cut")}, false);  // the next SendData waits for the gap
        ASSERT_TRUE(scheduler_is_pending(sched, s->senddata_gap));
        ASSERT_TRUE(scheduler_is_pending(sched, s->idle));
        c.off(stack);
        EXPECT_FALSE(s->active);
        EXPECT_EQ(s->job_bytes, 0u);
        EXPECT_FALSE(scheduler_is_pending(sched, s->senddata_gap));
        EXPECT_FALSE(scheduler_is_pending(sched, s->idle));
        EXPECT_STREQ(pap_printer_status(), "status: idle");
        c.on(stack);
        take();
        pending.clear();
        open();  // not refused as busy
        request(PAP_CLOSE_CONN);
        responses();
    }

    // The workstation's CloseConn cancels the printer's outstanding SendData
    // and leaves a completion reply for its next one, which goes with a
    // stack that is switched off.
    for (const atp_request_t &r : stack->requests)
        EXPECT_FALSE(r.used);
    ASSERT_TRUE(s->completion_pending);
    atalk_stack_deactivate(stack);
    EXPECT_FALSE(s->completion_pending);
    EXPECT_NE(pap_current(), s) << "no machine, no PAP state";
    atalk_stack_activate(stack);
}

// When the run ends, a job still coming in is handed over as cut off, with
// no word to the workstation; a connection that has received nothing hands
// over nothing and stays open.
TEST_F(LaserWriter, TheEndOfARunHandsOverTheOpenJob)
{
    open();
    pap_printer_finish_job();
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(pap_current()->active);
    const std::string part = "%!PS-Adobe-3.0\n72 720 moveto (half a job) show\n";
    answer({part}, false);
    responses();
    pap_printer_finish_job();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(text(captures[0].data), part);
    EXPECT_FALSE(captures[0].complete);
    EXPECT_FALSE(pap_current()->active);
    EXPECT_EQ(pap_printer()->stats.aborts, 1u);
    EXPECT_STREQ(pap_printer_status(), "status: idle");
    std::vector<Sent> requests;
    collect(nullptr, &requests);
    for (const Sent &r : requests)
        EXPECT_NE(r.user[1], PAP_CLOSE_CONN);
    pap_printer_finish_job();
    EXPECT_EQ(captures.size(), 1u);
}

// A connection blocked on a reply without a credit is cut off 120 s after
// its last activity; a Tickle moves that moment.
TEST_F(LaserWriter, IdleConnectionTimesOut)
{
    open();
    answer({"%!\n(x) = flush\n"}, false);  // blocked: no SendData, no credit
    responses();
    ASSERT_TRUE(pending.empty());
    advance_ns(60e9);
    request(PAP_TICKLE);
    advance_ns(119e9);
    EXPECT_TRUE(pap_current()->active) << "the tickle moved the time-out";
    responses();
    advance_ns(2e9);
    EXPECT_FALSE(pap_current()->active);
    EXPECT_TRUE(pap_log.contains("pap: connection timeout for job"));
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_FALSE(captures[0].complete);
    EXPECT_EQ(pap_printer()->stats.aborts, 1u);
    std::vector<Sent> requests;
    collect(nullptr, &requests);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].user, (Bytes{kConn, PAP_CLOSE_CONN, 0, 0}));
}

// Renaming re-registers the advertisement; the capture flag is shown but
// every job is still handed over.
TEST_F(LaserWriter, RenameAndCaptureFlag)
{
    char message[160];
    ASSERT_EQ(pap_printer_rename("Office Printer", message, sizeof message), 0) << message;
    EXPECT_STREQ(pap_printer_name(), "Office Printer");
    bool found = false;
    for (int i = 0; i < nbp_registry_size(); i++) {
        nbp_entry_info_t e;
        if (nbp_entry_get(i, &e) && std::strcmp(e.type, "LaserWriter") == 0)
            found = std::strcmp(e.object, "Office Printer") == 0;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(pap_printer_rename("", message, sizeof message), -1);
    EXPECT_STREQ(pap_printer_name(), "Office Printer") << "a refused name keeps the old one";
    ASSERT_EQ(pap_printer_rename("Virtual LaserWriter", message, sizeof message), 0);

    pap_printer_set_capture(0);
    EXPECT_FALSE(pap_printer_capture());
    open();
    send_job(page("captured anyway"));
    pap_printer_set_capture(1);
    EXPECT_EQ(captures.size(), 1u);
}

// A job past 32 MiB is dropped and its connection finished; nothing is
// captured.
TEST_F(LaserWriter, JobTooLargeIsDropped)
{
    open();
    std::vector<uint8_t> data(PAP_JOB_MAX / 2, '%');
    atp_response_info_t packet{};
    packet.eom = 1;
    packet.user[0] = kConn;
    packet.user[1] = PAP_DATA;
    packet.data = data.data();
    packet.length = (int)data.size();
    pap_data(&packet, pap_current());
    pap_data(&packet, pap_current());
    EXPECT_TRUE(pap_current()->active) << "exactly 32 MiB still fits";
    packet.length = 1;
    pap_data(&packet, pap_current());
    EXPECT_FALSE(pap_current()->active);
    EXPECT_TRUE(pap_log.contains("aborted (job too large)"));
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(pap_printer()->stats.aborts, 1u);
}

// A workstation that never answers the printer's SendData: twelve retries
// 8 s apart, then the connection ends with a CloseConn.
TEST_F(LaserWriter, UnansweredSendDataEndsTheConnection)
{
    open();
    advance_ns(103e9);
    EXPECT_TRUE(pap_current()->active);
    advance_ns(2e9);
    EXPECT_FALSE(pap_current()->active);
    EXPECT_TRUE(pap_log.contains("pap: SendData timeout (seq=1)"));
    EXPECT_EQ(pap_printer()->stats.aborts, 1u);
    EXPECT_TRUE(captures.empty()) << "no data, no capture";
}

TEST_F(LaserWriter, NinthCreditIsLeftForItsRetry)
{
    open();
    for (uint16_t seq = 1; seq <= 9; seq++)
        request(PAP_SEND_DATA, seq);
    EXPECT_TRUE(responses().empty());
    EXPECT_EQ(pap_current()->credit_count, 8);
    EXPECT_TRUE(pap_log.contains("pap: status credit overflow conn=55 seq=9: left for its retry"));
    // The end of the connection answers the eight, EOF on the last.
    ASSERT_EQ(pap_printer_disable(), 0);
    std::vector<Sent> r = responses();
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_EQ(r[i].user[2], i == 7 ? 1 : 0);
    ASSERT_EQ(pap_set_name(nullptr), 0);
}

// The whole exchange as an independent dissector reads it. Socket 6 is
// also ZIP's, so the dissector reads the ATP layer but not the PAP bytes.
TEST_F(LaserWriter, TrafficDissectsCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    request(PAP_SEND_STATUS);
    responses();
    open();
    request(PAP_SEND_DATA, 1);
    responses();
    send_job(page("dissected"));
    request(PAP_CLOSE_CONN);
    responses();
    std::vector<std::string> atp;
    for (const std::string &l : dissect("atp.function atp.xo atp.eom atp.tid _ws.malformed")) {
        EXPECT_EQ(l.back(), '|') << "malformed: " << l;
        if (l[0] != '|')
            atp.push_back(l);
    }
    const std::vector<std::string> want = {
        "1|1|0|512|",   // SendStatus
        "2|0|1|512|",   // Status
        "1|1|0|513|",   // OpenConn
        "2|0|1|513|",   // OpenConnReply
        "1|1|0|8192|",  // the printer's SendData
        "1|1|0|514|",   // the workstation's credit
        "2|0|1|8192|",  // the job, end of file
        "3|0|0|8192|",  // its release
        "2|0|1|514|",   // the credit answered at the job's end
        "1|1|0|8193|",  // the next SendData, cancelled by the close
        "1|1|0|515|",   // CloseConn
        "2|0|1|515|",   // CloseConnReply
    };
    EXPECT_EQ(atp, want);
}

}  // namespace
