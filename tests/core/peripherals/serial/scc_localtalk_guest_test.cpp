// A 68000 program on the tests' small board runs a LocalTalk node on channel
// B (SDLC with address search) while the test stands where the host's
// AppleTalk node sits: it hands frames to the guest and takes the guest's
// frames from the transmit hook.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/peripherals/guest_board.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/serial/scc_ports.h"

namespace {

using Frame = std::vector<uint8_t>;

constexpr uint32_t kReady = 0x2E00;
constexpr uint32_t kLengths = 0x2F00;
constexpr uint32_t kSlots = 0x3000;

class SccLocalTalkGuest : public guesttest::GuestBoard {
protected:
    scc_t *scc = nullptr;
    std::vector<Frame> from_guest;

    static void on_scc_irq(void *user, int level)
    {
        auto *t = static_cast<SccLocalTalkGuest *>(user);
        cpu_set_ipl(t->cpu, level ? 2 : 0);
        scheduler_end_slice(t->sched);
    }
    static void on_frame(void *user, const uint8_t *frame, size_t length)
    {
        static_cast<SccLocalTalkGuest *>(user)->from_guest.emplace_back(frame, frame + length);
    }

    void SetUp() override
    {
        GuestBoard::SetUp();
        scc = scc_init(map, sched, on_scc_irq, this, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_clocks(scc, guesttest::kHz, 3686400);
        scc_set_sdlc_tx_hook(scc, on_frame, this);
    }
    void TearDown() override
    {
        scc_free(scc);
        GuestBoard::TearDown();
    }

    int send(const Frame &f) { return scc_sdlc_send(scc, f.data(), f.size()); }
    Frame slot(int n)
    {
        uint32_t at = kLengths + 2 * (uint32_t)n;
        size_t length = (size_t)ram8(at) << 8 | ram8(at + 1);
        Frame f;
        for (size_t i = 0; i < length; i++)
            f.push_back(ram8(kSlots + 64 * (uint32_t)n + (uint32_t)i));
        return f;
    }
};

TEST_F(SccLocalTalkGuest, FramesBothWaysWithAddressSearch)
{
    boot("scc_localtalk");
    EXPECT_FALSE(scc_sdlc_can_accept(scc));  // not in SDLC mode before the guest sets it up
    scheduler_run_cycles(sched, 4000);
    ASSERT_EQ(ram8(kReady), 1);
    ASSERT_TRUE(scc_sdlc_can_accept(scc));

    // One frame for another node, which address search drops, one for the
    // guest's node and one broadcast, handed over together: the broadcast
    // waits in the queue until the guest has read the frame before it.
    const Frame other = {0x10, 0x01, 0x01, 'n', 'o'};
    const Frame mine = {0x2A, 0x01, 0x01, 'h', 'i', '!'};
    const Frame all = {0xFF, 0x02, 0x05, 'x'};
    EXPECT_EQ(send(other), 0);
    EXPECT_EQ(send(mine), 0);
    EXPECT_EQ(send(all), 0);
    EXPECT_EQ(scc->ch[SCC_CHANNEL_B].queue_count, 1u);

    scheduler_run_cycles(sched, 40000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->mask, 7u);  // stopped in the TRAP #0 handler
    EXPECT_EQ(cpu->d[6], 2u);  // frames taken

    EXPECT_EQ(slot(0), mine);
    EXPECT_EQ(slot(1), all);
    // Each frame came with its two CRC bytes, which read as zero.
    EXPECT_EQ(ram8(kSlots + mine.size()), 0);
    EXPECT_EQ(ram8(kSlots + mine.size() + 1), 0);

    // The answers went out to the hook one frame each, however the guest
    // ended them.
    const std::vector<Frame> want = {{0x01, 0x2A, 0x01, 'h', 'i', '!'}, {0x02, 0x2A, 0x05, 'x'}};
    EXPECT_EQ(from_guest, want);
    // The receiver hunts again with nothing left and no interrupt pending.
    const scc_channel_t *b = &scc->ch[SCC_CHANNEL_B];
    EXPECT_EQ(b->rr[0] & (SCC_RR0_SYNC_HUNT | SCC_RR0_RX_AVAIL), SCC_RR0_SYNC_HUNT);
    EXPECT_EQ(scc_irq_lines(scc), 0u);
    EXPECT_EQ(b->queue_count, 0u);
}

}  // namespace
