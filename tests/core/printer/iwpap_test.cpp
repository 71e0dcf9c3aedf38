// The LocalTalk Option card end to end: a workstation of the test's own on
// the LocalTalk wire finds the printer by name, opens a PAP connection on
// socket 9 and hands it a job through the printer's SendData requests; the
// LocalTalk ImageWriter prints it. Every timer runs on the guest's clock.

#include <optional>
#include <string>
#include <vector>

#include "core/network/atalk_fixture.h"
#include "core/network/pap.h"
#include "core/printer/iw_printer.h"
#include "support/object_checks.h"

namespace {

using namespace atalktest;

constexpr uint8_t kCard = 9;
constexpr uint8_t kWss = 0xE0;     // the workstation's requesting socket
constexpr uint8_t kListen = 0xE1;  // where the printer's SendData requests go
constexpr uint8_t kConn = 0x42;

// An ATP packet as the host sent it.
struct Atp {
    uint8_t dst_socket, src_socket, control, bitmap;
    uint16_t tid;
    Bytes user, data;
    uint8_t function() const { return control & 0xC0; }
};

class IwPap : public Stack {
protected:
    tqtest::LogCapture paplog{{"pap"}, 2};
    imagewriter_t *iw = nullptr;
    uint16_t next_tid = 0x100;

    void SetUp() override
    {
        Stack::SetUp();
        iw = imagewriter_create_localtalk(sched, nullptr);
        ASSERT_TRUE(iw);
        ASSERT_EQ(imagewriter_localtalk_device(), iw);
    }
    void TearDown() override
    {
        imagewriter_free(iw);
        Stack::TearDown();
    }

    // A workstation request to the card; returns its TID.
    uint16_t ws_request(uint8_t function, uint8_t conn, const Bytes &data = {}, uint16_t seq = 0,
                        uint8_t node = kGuest)
    {
        uint16_t tid = next_tid++;
        guest(ddp_frame(kHost, node, kCard, kWss, DDP_TYPE_ATP,
                        atp_packet(ATP_TREQ | ATP_XO, 0x01, tid,
                                   {conn, function, (uint8_t)(seq >> 8), (uint8_t)seq}, data)));
        return tid;
    }
    // The workstation's answer to the printer's SendData: one Data packet.
    void ws_data(uint16_t tid, uint8_t sequence, const std::string &text, bool eof, bool eom)
    {
        guest(ddp_frame(kHost, kGuest, kCard, kListen, DDP_TYPE_ATP,
                        atp_packet((uint8_t)(ATP_TRESP | (eom ? ATP_EOM : 0)), sequence, tid,
                                   {kConn, PAP_DATA, (uint8_t)eof, 0},
                                   Bytes(text.begin(), text.end()))));
    }
    // The ATP packets the host sent until the line was quiet for 25 ms.
    std::vector<Atp> sent()
    {
        std::vector<Atp> out;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.type != DDP_TYPE_ATP || d.data.size() < 8)
                continue;
            out.push_back(Atp{d.dst_socket, d.src_socket, d.data[0], d.data[1],
                              (uint16_t)(d.data[2] << 8 | d.data[3]),
                              Bytes(d.data.begin() + 4, d.data.begin() + 8),
                              Bytes(d.data.begin() + 8, d.data.end())});
        }
        return out;
    }
    static std::optional<Atp> find(const std::vector<Atp> &packets, uint8_t function, uint8_t pap)
    {
        for (const Atp &p : packets)
            if (p.function() == function && p.user[1] == pap)
                return p;
        return std::nullopt;
    }
    // Opens the connection; the reply's data.
    Bytes open(uint8_t conn = kConn, uint8_t node = kGuest)
    {
        uint16_t tid = ws_request(PAP_OPEN_CONN, conn, {kListen, 8, 0, 0}, 0, node);
        std::vector<Atp> out = sent();
        auto reply = find(out, ATP_TRESP, PAP_OPEN_CONN_REPLY);
        EXPECT_TRUE(reply);
        if (!reply)
            return {};
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->user, (Bytes{conn, PAP_OPEN_CONN_REPLY, 0, 0}));
        pending.insert(pending.end(), out.begin(), out.end());
        return reply->data;
    }
    std::vector<Atp> pending;  // what came with open() since the last job()

    // Waits for the printer's next SendData to the workstation.
    std::optional<Atp> await_senddata(std::vector<Atp> &out)
    {
        for (int tries = 0; tries < 3; tries++) {
            if (auto p = find(out, ATP_TREQ, PAP_SEND_DATA))
                return p;
            out = sent();
        }
        return std::nullopt;
    }
    // Opens a connection and sends the start of a job without its end of
    // file, so that the printer is busy with it; the OpenConn reply's data.
    Bytes start_job(const std::string &text)
    {
        Bytes opened = open();
        std::vector<Atp> out = pending;
        auto sd = await_senddata(out);
        EXPECT_TRUE(sd);
        if (sd)
            ws_data(sd->tid, 0, text, false, true);
        sent();
        EXPECT_TRUE(iw->job.busy);
        return opened;
    }
    // Sends text as one job, in one packet per SendData, ending with EOF.
    void job(const std::vector<std::string> &chunks)
    {
        std::vector<Atp> out = pending;
        pending.clear();
        for (size_t i = 0; i < chunks.size(); i++) {
            auto sd = await_senddata(out);
            ASSERT_TRUE(sd) << "chunk " << i;
            EXPECT_EQ(sd->dst_socket, kListen);
            EXPECT_EQ(sd->control & ATP_XO, ATP_XO);
            EXPECT_EQ(sd->bitmap, 0xFF);
            EXPECT_EQ(sd->user[0], kConn);
            ws_data(sd->tid, 0, chunks[i], i + 1 == chunks.size(), true);
            out = sent();
        }
        pending = out;
    }
};

TEST_F(IwPap, WorkstationFindsThePrinterAndPrintsAJob)
{
    // The lookup a Chooser makes.
    guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP,
                    nbp_packet(NBP_LOOKUP, 7, {{"=", "ImageWriter", "*", kGuest, 0xFD}})));
    bool found = false;
    for (const Bytes &f : take_data()) {
        Datagram d = parse(f);
        if (d.type != DDP_TYPE_NBP || (d.data[0] >> 4) != NBP_LOOKUP_REPLY)
            continue;
        EXPECT_EQ(d.data, nbp_packet(NBP_LOOKUP_REPLY, 7,
                                     {{"Virtual ImageWriter", "ImageWriter", "*", kHost, kCard,
                                       d.data[6]}}));
        found = true;
    }
    EXPECT_TRUE(found);

    Bytes reply = open();
    EXPECT_EQ(reply, (Bytes{kCard, 8, 0, 0, 2, 0, 0}));  // accepted, selected, no feeder
    EXPECT_TRUE(paplog.contains("imagewriter pap: OpenConn conn=66 -> ok"));
    auto tickle = find(pending, ATP_TREQ, PAP_TICKLE);
    ASSERT_TRUE(tickle);
    EXPECT_EQ(tickle->dst_socket, kListen);
    EXPECT_EQ(tickle->user, (Bytes{kConn, PAP_TICKLE, 0, 0}));

    job({"Hello over LocalTalk\r\n", "second line\r\n", "\f"});
    EXPECT_TRUE(paplog.contains("imagewriter pap: EOF, job complete"));
    EXPECT_FALSE(iw->job.busy);
    EXPECT_EQ(iw->job.jobs, 1u);
    EXPECT_EQ(iw->job.pages, 1u);
    EXPECT_GT(iw->job.last_pdf_bytes, 500u);
    EXPECT_STREQ(iw->job.last_outcome, "ok");

    // The session stays open: a second job follows on the next SendData.
    job({"job two\r\n"});
    EXPECT_EQ(iw->job.jobs, 2u);

    // The workstation closes; its reply comes at once.
    uint16_t tid = ws_request(PAP_CLOSE_CONN, kConn);
    std::vector<Atp> out = sent();
    auto close = find(out, ATP_TRESP, PAP_CLOSE_CONN_REPLY);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->tid, tid);
    EXPECT_TRUE(paplog.contains("imagewriter pap: closed by the workstation"));
    // No more SendData goes out once closed.
    advance_ns(500e6);
    EXPECT_FALSE(find(sent(), ATP_TREQ, PAP_SEND_DATA));
}

// The LocalTalk printer hangs under the network's node, not the machine's.
TEST_F(IwPap, ThePrintersNodeIsUnderAppleTalk)
{
    EXPECT_EQ(tqtest::path_text("appletalk.imagewriter.connection"), "localtalk");
    EXPECT_TRUE(tqtest::path_present("appletalk.imagewriter"));
    EXPECT_FALSE(tqtest::path_present("machine.imagewriter"));
}

TEST_F(IwPap, StatusWordAndBusyAnswers)
{
    struct Case {
        uint8_t feeder, paper_out, deselected;
        uint16_t word;
    };
    const Case cases[] = {
        {0, 0, 0, 0x0000}, {1, 0, 0, 0x4000}, {0, 0, 1, 0x0800},
        {1, 0, 1, 0x4800}, {0, 1, 0, 0x2000}, {1, 1, 1, 0x4400},
    };
    for (const Case &c : cases) {
        iw->settings.sheet_feeder = c.feeder;
        iw->settings.paper_out = c.paper_out;
        iw->settings.deselected = c.deselected;
        uint16_t tid = ws_request(PAP_SEND_STATUS, 0x77);
        auto status = find(sent(), ATP_TRESP, PAP_STATUS);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->tid, tid);
        EXPECT_EQ(status->user, (Bytes{0, PAP_STATUS, 0, 0}));
        EXPECT_EQ(status->data, (Bytes{0, 0, 0, 0, 2, (uint8_t)(c.word >> 8), (uint8_t)c.word}))
            << c.feeder << c.paper_out << c.deselected;
    }
    iw->settings.sheet_feeder = 1;
    iw->settings.paper_out = 0;
    iw->settings.deselected = 0;

    EXPECT_EQ(open(), (Bytes{kCard, 8, 0, 0, 2, 0x40, 0x00}));
    // A second workstation, and the same one again, are turned away.
    for (uint8_t node : {(uint8_t)0x06, kGuest}) {
        EXPECT_EQ(open(0x50, node), (Bytes{kCard, 8, 0xFF, 0xFF, 2, 0x40, 0x00}));
        EXPECT_TRUE(paplog.contains("imagewriter pap: OpenConn conn=80 -> busy"));
    }
    // The first session goes on: its job still prints.
    job({"still served\r\n"});
    EXPECT_EQ(iw->job.jobs, 1u);

    // An OpenConn without its 4 data bytes gets no answer at all.
    ws_request(PAP_OPEN_CONN, 0x51, {kListen, 8, 0});
    EXPECT_FALSE(find(sent(), ATP_TRESP, PAP_OPEN_CONN_REPLY));
    EXPECT_TRUE(paplog.contains("OpenConn conn=81 while withdrawn or malformed: no answer"));
}

TEST_F(IwPap, NoSendDataWhileThePrinterIsNotReady)
{
    iw->settings.deselected = 1;
    open();
    EXPECT_FALSE(find(pending, ATP_TREQ, PAP_SEND_DATA));
    advance_ns(1e9);
    EXPECT_FALSE(find(sent(), ATP_TREQ, PAP_SEND_DATA));
    iw->settings.deselected = 0;
    iw->settings.paper_out = 1;
    advance_ns(1e9);
    EXPECT_FALSE(find(sent(), ATP_TREQ, PAP_SEND_DATA));

    iw->settings.paper_out = 0;
    double ready = scheduler_now_ns(sched);
    double seen = 0;
    while (!seen && scheduler_now_ns(sched) < ready + 200e6) {
        advance_ns(1e6);
        for (const Bytes &f : take())
            if (f.size() > 8 && parse(f).data.size() >= 8 && parse(f).data[5] == PAP_SEND_DATA)
                seen = scheduler_now_ns(sched);
    }
    ASSERT_NE(seen, 0);
    EXPECT_LE(seen - ready, 101e6);
}

// The printer's SendData waits 10 ms of guest time after the OpenConn and
// after each finished job.
TEST_F(IwPap, SendDataFollowsTheGapTimer)
{
    auto first_senddata_after = [&](double from) {
        for (int ms = 0; ms < 50; ms++) {
            for (const Bytes &f : take())
                if (f.size() > 8 && parse(f).data.size() >= 8 &&
                    (parse(f).data[0] & 0xC0) == ATP_TREQ && parse(f).data[5] == PAP_SEND_DATA)
                    return std::pair{scheduler_now_ns(sched) - from, parse(f).data};
            advance_ns(1e6);
        }
        return std::pair{0.0, Bytes{}};
    };
    double start = scheduler_now_ns(sched);
    ws_request(PAP_OPEN_CONN, kConn, {kListen, 8, 0, 0});
    auto [gap, packet] = first_senddata_after(start);
    EXPECT_GE(gap, 10e6);
    EXPECT_LE(gap, 13e6);  // the reply and the tickle cross the wire first
    ASSERT_GE(packet.size(), 8u);
    uint16_t tid = (uint16_t)(packet[2] << 8 | packet[3]);
    EXPECT_EQ(packet[7], 1);  // sequence 1

    ws_data(tid, 0, "one line\r\n", true, true);
    start = scheduler_now_ns(sched);
    auto [next_gap, next] = first_senddata_after(start);
    EXPECT_GE(next_gap, 10e6);
    EXPECT_LE(next_gap, 13e6);
    ASSERT_GE(next.size(), 8u);
    EXPECT_EQ(next[7], 2);  // sequence 2
    EXPECT_EQ(iw->job.jobs, 1u);
}

TEST_F(IwPap, EightWorkstationSendDataAreHeldTheNinthIsAnsweredAtOnce)
{
    open();
    std::vector<Atp> out = pending;
    auto sd = await_senddata(out);
    ASSERT_TRUE(sd);
    uint16_t printer_tid = sd->tid;
    std::vector<uint16_t> held;
    for (int i = 0; i < 8; i++)
        held.push_back(ws_request(PAP_SEND_DATA, kConn, {}, (uint16_t)(i + 1)));
    EXPECT_FALSE(find(sent(), ATP_TRESP, PAP_DATA));
    uint16_t ninth = ws_request(PAP_SEND_DATA, kConn, {}, 9);
    out = sent();
    auto empty = find(out, ATP_TRESP, PAP_DATA);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->tid, ninth);
    EXPECT_EQ(empty->user, (Bytes{kConn, PAP_DATA, 1, 0}));
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(empty->control & ATP_EOM, ATP_EOM);
    // A stranger's SendData is answered the same way.
    uint16_t stranger = ws_request(PAP_SEND_DATA, 0x13, {}, 1);
    out = sent();
    ASSERT_TRUE(find(out, ATP_TRESP, PAP_DATA));
    EXPECT_EQ(find(out, ATP_TRESP, PAP_DATA)->tid, stranger);

    // The job's end answers all that were held, with EOF.
    ws_data(printer_tid, 0, "x\r\n", true, true);
    out = sent();
    std::vector<uint16_t> answered;
    for (const Atp &p : out)
        if (p.function() == ATP_TRESP && p.user[1] == PAP_DATA) {
            EXPECT_EQ(p.user, (Bytes{kConn, PAP_DATA, 1, 0}));
            answered.push_back(p.tid);
        }
    EXPECT_EQ(answered, held);
    EXPECT_EQ(iw->job.jobs, 1u);
}

TEST_F(IwPap, IdleConnectionTimesOutAndTickleKeepsItAlive)
{
    open();
    advance_ns(100e9);
    ws_request(PAP_TICKLE, kConn);  // moves the end to 220 s
    advance_ns(119e9);
    EXPECT_FALSE(paplog.contains("connection timeout"));
    take();
    advance_ns(2e9);
    EXPECT_TRUE(paplog.contains("imagewriter pap: connection timeout"));
    auto close = find(sent(), ATP_TREQ, PAP_CLOSE_CONN);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->dst_socket, kListen);
    EXPECT_EQ(close->user, (Bytes{kConn, PAP_CLOSE_CONN, 0, 0}));
    EXPECT_EQ(close->bitmap, 0x01);
    // The printer is free for the next workstation.
    EXPECT_EQ(open(0x60), (Bytes{kCard, 8, 0, 0, 2, 0, 0}));
}

TEST_F(IwPap, WithdrawalMidJobPrintsWhatArrived)
{
    start_job("cut off mid-page\r\n");
    imagewriter_detach(iw);
    EXPECT_TRUE(paplog.contains("imagewriter pap: withdrawn"));
    EXPECT_FALSE(iw->job.busy);
    EXPECT_EQ(iw->job.jobs, 1u);
    EXPECT_GT(iw->job.last_pdf_bytes, 0u);
    auto close = find(sent(), ATP_TREQ, PAP_CLOSE_CONN);
    ASSERT_TRUE(close);
    // Withdrawn, the card answers no OpenConn.
    ws_request(PAP_OPEN_CONN, kConn, {kListen, 8, 0, 0});
    EXPECT_FALSE(find(sent(), ATP_TRESP, PAP_OPEN_CONN_REPLY));
    imagewriter_attach(iw);
}

// A second LocalTalk printer, made while a restore builds its machine, takes
// the card; dropped with that machine (the restore refused) it hands the card
// back to the running one, still published, and the running one keeps it when
// the second is made and kept (the restore accepted) while the first goes.
TEST_F(IwPap, APrinterDroppedWithItsMachineHandsTheCardBack)
{
    const Bytes not_busy = {kCard, 8, 0, 0, 2, 0, 0};
    imagewriter_t *refused = imagewriter_create_localtalk(sched, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(imagewriter_localtalk_device(), refused);
    imagewriter_free(refused);
    EXPECT_EQ(imagewriter_localtalk_device(), iw);
    EXPECT_FALSE(paplog.contains("imagewriter pap: withdrawn"));
    EXPECT_EQ(open(), not_busy);

    imagewriter_t *accepted = imagewriter_create_localtalk(sched, nullptr);
    ASSERT_TRUE(accepted);
    imagewriter_free(iw);
    iw = accepted;
    EXPECT_EQ(imagewriter_localtalk_device(), accepted);
    EXPECT_FALSE(paplog.contains("imagewriter pap: withdrawn"));
}

// Detaching the stack from the link, or switching it off as its machine goes
// away, drops the session without a word to the workstation; the job cut
// off there must still come out, or the printer would hold it open and turn
// every later workstation away as busy.
TEST_F(IwPap, DetachingTheStackEndsTheCutOffJob)
{
    const Bytes not_busy = {kCard, 8, 0, 0, 2, 0, 0};
    uint64_t jobs = 0;
    for (const LetGo &w : {kDetached, kSwitchedOff}) {
        SCOPED_TRACE(w.how);
        pending.clear();
        EXPECT_EQ(start_job("cut off by the link\r\n"), not_busy);
        w.off(stack);
        EXPECT_FALSE(iw->job.busy);
        EXPECT_EQ(iw->job.jobs, ++jobs);
        advance_ns(1e9);
        EXPECT_FALSE(find(sent(), ATP_TREQ, PAP_SEND_DATA));  // no timer left behind
        w.on(stack);
    }
    EXPECT_EQ(open(0x61), not_busy);
}

TEST_F(IwPap, RenamingToATakenNameFails)
{
    nbp_handle_t other = nullptr;
    ASSERT_EQ(nbp_register(&other, "Taken", "ImageWriter", 77), 0);
    char error[160] = {};
    EXPECT_EQ(iwpap_set_name("Taken", error, sizeof error), -1);
    EXPECT_STREQ(error, "the name 'Taken' is already taken on the network");
    EXPECT_STREQ(iwpap_name(), "Virtual ImageWriter");
    nbp_unregister(&other);

    ASSERT_EQ(iwpap_set_name("Office", error, sizeof error), 0) << error;
    EXPECT_STREQ(iwpap_name(), "Office");
    nbp_entry_info_t info{};
    bool listed = false;
    for (int i = 0; i < nbp_registry_size(); i++)
        if (nbp_entry_get(i, &info) && std::string(info.type) == "ImageWriter")
            listed = listed || std::string(info.object) == "Office";
    EXPECT_TRUE(listed);
    ASSERT_EQ(iwpap_set_name("Virtual ImageWriter", error, sizeof error), 0);
}

// The PAP traffic as an independent dissector reads it.
TEST_F(IwPap, TrafficDissectsCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    open();
    job({"for the dissector\r\n"});
    ws_request(PAP_CLOSE_CONN, kConn);
    sent();
    // PAP has no dissector of its own: its packets read as ATP transactions
    // between the right sockets, none of them malformed.
    std::vector<std::string> lines =
        dissect("ddp.type ddp.src_socket ddp.dst_socket atp.function atp.xo atp.eom _ws.malformed");
    std::vector<std::string> atp;
    for (const std::string &l : lines)
        if (l.rfind("3|", 0) == 0)
            atp.push_back(l);
    const std::vector<std::string> want = {
        "3|224|9|1|1|0|",  // OpenConn
        "3|9|225|1|0|0|",  // Tickle
        "3|9|224|2|0|1|",  // OpenConnReply
        "3|9|225|1|1|0|",  // SendData 1
        "3|225|9|2|0|1|",  // Data with EOF
        "3|9|225|3|0|0|",  // its release
        "3|9|225|1|1|0|",  // SendData 2
        "3|224|9|1|1|0|",  // CloseConn
        "3|9|224|2|0|1|",  // CloseConnReply
    };
    EXPECT_EQ(atp, want);
}

}  // namespace
