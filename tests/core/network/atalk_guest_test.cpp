// A 68000 program on the tests' small board (the SCC in its compact
// Macintosh window) talks to the host's AppleTalk node over LocalTalk: it
// looks a service up by name and sends it an ATP request, answering the
// host's RTS frames itself. What the guest received is checked in its RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/network/appletalk.h"
#include "core/network/atp.h"
#include "core/network/nbp.h"
#include "core/peripherals/guest_board.h"
#include "core/peripherals/serial/scc.h"

namespace {

constexpr uint32_t kReplySlot = 0x2E00;
constexpr uint32_t kResponseSlot = 0x2E02;
constexpr uint32_t kLengths = 0x2F00;
constexpr uint32_t kSlots = 0x3000;
constexpr uint8_t kNode = 0x2A;
constexpr uint8_t kEchoSocket = 77;

using Frame = std::vector<uint8_t>;

class AtalkGuest : public guesttest::GuestBoard {
protected:
    scc_t *scc = nullptr;
    atalk_stack_t *stack = nullptr;
    nbp_handle_t name = nullptr;
    std::vector<std::string> requests;

    static void on_scc_irq(void *user, int level)
    {
        auto *t = static_cast<AtalkGuest *>(user);
        cpu_set_ipl(t->cpu, level ? 2 : 0);
        scheduler_end_slice(t->sched);
    }
    static void on_request(const ddp_header_t *requester, const atp_request_record_t *request,
                           void *user)
    {
        auto *t = static_cast<AtalkGuest *>(user);
        t->requests.emplace_back((const char *)request->data, (size_t)request->length);
        EXPECT_EQ(requester->src_node, kNode);
        const uint8_t tag[4] = {'H', 'O', 'S', 'T'};
        atp_reply(requester, request, tag, (const uint8_t *)"pong", 4, false);
    }

    void SetUp() override
    {
        GuestBoard::SetUp();
        ASSERT_NE(atalk_network_create(), nullptr);
        scc = scc_init(map, sched, on_scc_irq, this, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_clocks(scc, guesttest::kHz, 3686400);
        stack = atalk_stack_init(atalk_network_get(), sched, scc, nullptr);
        ASSERT_NE(stack, nullptr);
        atalk_stack_activate(stack);
        ASSERT_EQ(nbp_register(&name, "Tq", "Echo", kEchoSocket), 0);
        static const atp_socket_ops_t ops = {on_request};
        ASSERT_EQ(atp_register_socket(kEchoSocket, &ops, this), 0);
    }
    void TearDown() override
    {
        atp_unregister_socket(kEchoSocket);
        nbp_unregister(&name);
        atalk_stack_delete(stack);
        scc_free(scc);
        GuestBoard::TearDown();
    }

    uint16_t ram16(uint32_t a) { return (uint16_t)(ram8(a) << 8 | ram8(a + 1)); }
    Frame slot(int n)
    {
        size_t length = ram16(kLengths + 2 * (uint32_t)n);
        Frame f;
        for (size_t i = 0; i < length && i < 62; i++)
            f.push_back(ram8(kSlots + 64 * (uint32_t)n + (uint32_t)i));
        return f;
    }
};

TEST_F(AtalkGuest, LooksUpAServiceAndGetsItsAnswer)
{
    boot("atalk_guest");
    for (int i = 0; i < 200 && !cpu_is_stopped(cpu); i++)
        scheduler_run_cycles(sched, 20000);
    for (int i = 0; i < 200 && !(cpu_is_stopped(cpu) && cpu->mask == 7); i++)
        scheduler_run_cycles(sched, 20000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    ASSERT_EQ(cpu->mask, 7u);  // stopped in the TRAP #0 handler

    // The LookupReply: from the host's NBP socket to the guest's, naming
    // the service on node $21, socket 77.
    const Frame reply = slot(ram16(kReplySlot));
    const Frame want_reply = {kNode, 0x21, 0x01, 0x00, 22,  0xFD, 2,   2,   0x31, 0x33, 0, 0,  0x21,
                              77,    1,    2,    'T',  'q', 4,    'E', 'c', 'h',  'o',  1, '*'};
    ASSERT_GE(reply.size(), 15u);
    EXPECT_EQ(Frame(reply.begin(), reply.begin() + 14),
              Frame(want_reply.begin(), want_reply.begin() + 14));
    EXPECT_EQ(Frame(reply.begin() + 15, reply.end()),
              Frame(want_reply.begin() + 15, want_reply.end()));

    // The service saw the request and its answer reached the guest.
    EXPECT_EQ(requests, (std::vector<std::string>{"ping"}));
    const Frame response = slot(ram16(kResponseSlot));
    const Frame want_response = {kNode, 0x21, 0x01, 0x00, 17,  0xFD, 77,  3,   0x90, 0x00,
                                 0x12,  0x34, 'H',  'O',  'S', 'T',  'p', 'o', 'n',  'g'};
    EXPECT_EQ(response, want_response);
    EXPECT_EQ(atalk_stats_block()->ddp_in, 2u);
    EXPECT_EQ(atalk_stats_block()->ddp_out, 2u);
    EXPECT_EQ(atalk_stats_block()->malformed + atalk_stats_block()->unhandled, 0u);
}

}  // namespace
