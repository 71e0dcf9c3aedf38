// A guest AppleTalk client talks to the host's AppleTalk node over
// LocalTalk: it looks a service up by name and sends it an ATP request,
// answering the host's RTS frames itself. It runs as a program on the tests'
// small board (the SCC in its compact-Macintosh window) and as the boot ROM
// of a Macintosh Plus built as a machine is. What the guest received is
// checked in its RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/network/appletalk.h"
#include "core/network/atp.h"
#include "core/network/nbp.h"
#include "core/object/root.h"
#include "core/peripherals/guest_board.h"
#include "core/peripherals/serial/scc.h"
#include "core/system.h"
#include "demo_rom/compact_rom_image.h"
#include "support/board_boot.h"
#include "support/compact_rom.h"

namespace {

constexpr uint32_t kReplySlot = 0x2E00;  // see atalk_client.inc
constexpr uint32_t kResponseSlot = 0x2E02;
constexpr uint32_t kLengths = 0x2F00;
constexpr uint32_t kSlots = 0x3000;
constexpr uint8_t kNode = 0x2A;
constexpr uint8_t kEchoSocket = 77;

using Frame = std::vector<uint8_t>;

// The host's side: a service "Tq:Echo" on socket 77 that answers "pong".
struct EchoService {
    nbp_handle_t name = nullptr;
    std::vector<std::string> requests;

    static void on_request(const ddp_header_t *requester, const atp_request_record_t *request,
                           void *user)
    {
        auto *t = static_cast<EchoService *>(user);
        t->requests.emplace_back((const char *)request->data, (size_t)request->length);
        EXPECT_EQ(requester->src_node, kNode);
        const uint8_t tag[4] = {'H', 'O', 'S', 'T'};
        atp_reply(requester, request, tag, (const uint8_t *)"pong", 4, false);
    }
    void publish()
    {
        ASSERT_EQ(nbp_register(&name, "Tq", "Echo", kEchoSocket), 0);
        static const atp_socket_ops_t ops = {on_request};
        ASSERT_EQ(atp_register_socket(kEchoSocket, &ops, this), 0);
    }
    ~EchoService()
    {
        atp_unregister_socket(kEchoSocket);
        nbp_unregister(&name);
    }
};

uint16_t be16(const std::vector<uint8_t> &ram, uint32_t a)
{
    return (uint16_t)(ram[a] << 8 | ram[a + 1]);
}

Frame slot(const std::vector<uint8_t> &ram, int n)
{
    size_t length = be16(ram, kLengths + 2 * (uint32_t)n);
    uint32_t at = kSlots + 64 * (uint32_t)n;
    return Frame(ram.begin() + at, ram.begin() + at + (long)std::min<size_t>(length, 62));
}

// The guest's RAM after the exchange: the LookupReply from the host's NBP
// socket naming the service on node $21, socket 77, and the service's
// answer to the request.
void check_answers(const std::vector<uint8_t> &ram, const EchoService &service)
{
    ASSERT_NE(be16(ram, kResponseSlot), 0);
    const Frame reply = slot(ram, be16(ram, kReplySlot));
    const Frame want_reply = {kNode, 0x21, 0x01, 0x00, 22,  0xFD, 2,   2,   0x31, 0x33, 0, 0,  0x21,
                              77,    1,    2,    'T',  'q', 4,    'E', 'c', 'h',  'o',  1, '*'};
    ASSERT_EQ(reply.size(), want_reply.size());
    for (size_t i = 0; i < reply.size(); i++) {
        if (i != 14) {  // the enumerator
            EXPECT_EQ(reply[i], want_reply[i]) << i;
        }
    }
    EXPECT_EQ(service.requests, (std::vector<std::string>{"ping"}));
    const Frame want_response = {kNode, 0x21, 0x01, 0x00, 17,  0xFD, 77,  3,   0x90, 0x00,
                                 0x12,  0x34, 'H',  'O',  'S', 'T',  'p', 'o', 'n',  'g'};
    EXPECT_EQ(slot(ram, be16(ram, kResponseSlot)), want_response);
    const atalk_stats_t *stats = atalk_stats_block();
    EXPECT_EQ(stats->ddp_in, 2u);
    EXPECT_EQ(stats->ddp_out, 2u);
    EXPECT_EQ(stats->malformed + stats->unhandled + stats->tx_dropped, 0u);
}

class AtalkGuest : public guesttest::GuestBoard {
protected:
    scc_t *scc = nullptr;
    atalk_stack_t *stack = nullptr;
    EchoService service;

    static void on_scc_irq(void *user, int level)
    {
        auto *t = static_cast<AtalkGuest *>(user);
        cpu_set_ipl(t->cpu, level ? 2 : 0);
        scheduler_end_slice(t->sched);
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
        service.publish();
    }
    void TearDown() override
    {
        atalk_stack_delete(stack);
        scc_free(scc);
        GuestBoard::TearDown();
    }
};

TEST_F(AtalkGuest, LooksUpAServiceAndGetsItsAnswer)
{
    boot("atalk_guest");
    for (int i = 0; i < 400 && !(cpu_is_stopped(cpu) && cpu->mask == 7); i++)
        scheduler_run_cycles(sched, 20000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    ASSERT_EQ(cpu->mask, 7u);  // stopped in the TRAP #0 handler
    std::vector<uint8_t> ram(memory_buffer_ptr(map, 0), memory_buffer_ptr(map, 0) + 0x4000);
    check_answers(ram, service);
}

// The same client as the boot ROM of a Macintosh Plus: the board's own
// stack, activated when the machine boots, answers it.
class AtalkPlus : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }
};

TEST_F(AtalkPlus, BootRomLooksUpAServiceAndGetsItsAnswer)
{
    std::vector<uint8_t> rom =
        test_rom_image(tqtest::read_file(tqtest::guest_path("atalk_plus_rom.bin")), "plus", 0);
    std::string error = tqtest::boot_test_rom(rom, "plus", 1024, nullptr, nullptr, dir.path());
    ASSERT_EQ(error, "");
    EchoService service;
    service.publish();
    std::vector<uint8_t> ram;
    for (int frame = 0; frame < 120; frame++) {
        tqtest::run_frames(1);
        ram = tqtest::ram_copy();
        if (be16(ram, kResponseSlot))
            break;
    }
    check_answers(ram, service);
}

}  // namespace
