// The LocalTalk Option card end to end: a workstation of the test's own on
// the LocalTalk wire finds the printer by name, opens a PAP connection on
// socket 9 and hands it a job through the printer's SendData requests; the
// LocalTalk ImageWriter prints it. Every timer runs on the guest's clock.

#include <string>
#include <vector>

#include "core/network/atalk_fixture.h"
#include "core/network/pap.h"
#include "core/printer/iw_printer.h"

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
        ASSERT_NE(iw, nullptr);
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
    static const Atp *find(const std::vector<Atp> &packets, uint8_t function, uint8_t pap)
    {
        for (const Atp &p : packets)
            if (p.function() == function && p.user[1] == pap)
                return &p;
        return nullptr;
    }
    // Opens the connection; the reply's data.
    Bytes open(uint8_t conn = kConn, uint8_t node = kGuest)
    {
        uint16_t tid = ws_request(PAP_OPEN_CONN, conn, {kListen, 8, 0, 0}, 0, node);
        std::vector<Atp> out = sent();
        const Atp *reply = find(out, ATP_TRESP, PAP_OPEN_CONN_REPLY);
        EXPECT_NE(reply, nullptr);
        if (!reply)
            return {};
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->user, (Bytes{conn, PAP_OPEN_CONN_REPLY, 0, 0}));
        pending = out;
        return reply->data;
    }
    std::vector<Atp> pending;  // what came with the last open()

    // Waits for the printer's next SendData to the workstation.
    const Atp *await_senddata(std::vector<Atp> &out)
    {
        for (int tries = 0; tries < 3; tries++) {
            if (const Atp *p = find(out, ATP_TREQ, PAP_SEND_DATA))
                return p;
            out = sent();
        }
        return nullptr;
    }
    // Sends text as one job, in one packet per SendData, ending with EOF.
    void job(const std::vector<std::string> &chunks)
    {
        std::vector<Atp> out = pending;
        pending.clear();
        for (size_t i = 0; i < chunks.size(); i++) {
            const Atp *sd = await_senddata(out);
            ASSERT_NE(sd, nullptr) << "chunk " << i;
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
    const Atp *tickle = find(pending, ATP_TREQ, PAP_TICKLE);
    ASSERT_NE(tickle, nullptr);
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
    const Atp *close = find(out, ATP_TRESP, PAP_CLOSE_CONN_REPLY);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->tid, tid);
    EXPECT_TRUE(paplog.contains("imagewriter pap: closed by the workstation"));
    // No more SendData goes out once closed.
    advance_ns(500e6);
    EXPECT_EQ(find(sent(), ATP_TREQ, PAP_SEND_DATA), nullptr);
}

}  // namespace
