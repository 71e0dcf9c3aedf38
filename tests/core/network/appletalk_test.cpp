// The network record and a machine's stack: creation, activation, the link
// switch, timers and the checkpoint block.

#include <cstring>

#include "core/checkpoint.h"
#include "core/network/asp.h"
#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"

namespace {

using namespace atalktest;

// Adds a checkpoint file to the common stack fixture, so a test can write a block of its own
// making and build a second stack from it beside the running one.
class Appletalk : public Stack {
protected:
    std::string path = dir.file("stack.checkpoint");

    void save(const void *block, size_t size)
    {
        // ASSERT leaves only this helper, not the test that called it.
        checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(s, nullptr);
        ckpt_write(s, block, size, "appletalk", __FILE__, __LINE__);
        ASSERT_TRUE(ckpt_close(s));
    }
    // A stack restored from the saved file, and whether the stream held.
    atalk_stack_t *restore(bool *ok)
    {
        // The stack returned here shares the network and the scheduler but has no SCC and is not
        // activated. The caller must delete it. EXPECT is used because ASSERT cannot appear in a
        // function that returns a value.
        checkpoint_t *s = ckpt_open_read(path.c_str());
        EXPECT_NE(s, nullptr);
        atalk_stack_t *restored = atalk_stack_init(atalk_network_get(), sched, nullptr, s);
        *ok = !ckpt_failed(s);
        // The failure flag has to be read before this call, which ends the stream.
        ckpt_close(s);
        return restored;
    }
};

TEST_F(Appletalk, NetworkIsMadeOnce)
{
    atalk_network_t *net = atalk_network_get();
    // The fixture has already made the network, so another create must return the same record.
    EXPECT_EQ(atalk_network_create(), net);
    EXPECT_TRUE(atp_socket_registered(ASP_FIRST_SOCKET));
    EXPECT_TRUE(atp_socket_registered(ASP_ALIAS_SOCKET));
    EXPECT_EQ(net->asp, asp_create());
}

TEST_F(Appletalk, CheckpointRoundTrip)
{
    // The two frames leave something in the counters to compare: the second is too short and
    // counts as malformed.
    guest({kHost, kGuest, 0x81});
    guest({kHost, kGuest});
    // The ASP counters, transaction id and switch are all set away from their defaults of 33, 1,
    // 0x2000 and on, so a restore that merely kept the defaults would be noticed.
    asp_set_counters(stack->asp, 300, 40);
    stack->next_tid = 0x1234;
    ASSERT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(s, nullptr);
    atalk_stack_checkpoint(stack, s);
    ASSERT_TRUE(ckpt_close(s));

    bool ok = false;
    atalk_stack_t *restored = restore(&ok);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(restored->enabled, 0);
    EXPECT_EQ(restored->next_tid, 0x1234u);
    // Compares the whole counter block at once, so a counter added later is covered too.
    EXPECT_EQ(std::memcmp(&restored->stats, &stack->stats, sizeof stack->stats), 0);
    EXPECT_EQ(restored->stats.malformed, 1u);
    uint16_t ref;
    uint8_t id;
    asp_get_counters(restored->asp, &ref, &id);
    EXPECT_EQ(ref, 300);
    EXPECT_EQ(id, 40);
    EXPECT_TRUE(log.contains("atalk: connection restored from checkpoint (disabled)"));
    atalk_stack_delete(restored);
}

TEST_F(Appletalk, RestoreOfOtherOrDamagedBlocks)
{
    // The block as it is laid out: magic, switch, ASP counters, transaction
    // id, then the counters from byte 16.
    uint8_t block[112] = {};
    // Copied in host byte order, like the other numbers in the block.
    const uint32_t magic = 0x41544B32;
    std::memcpy(block, &magic, 4);
    block[4] = 1;
    // Wider than 16 bits on purpose, to show that the upper part is dropped: 0x12345 becomes
    // 0x2345.
    uint32_t tid = 0x12345;
    std::memcpy(block + 8, &tid, 4);
    uint64_t llap_rx = 77;
    std::memcpy(block + 16, &llap_rx, 8);
    save(block, sizeof block);
    bool ok = false;
    atalk_stack_t *restored = restore(&ok);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(restored->next_tid, 0x2345u);  // the low 16 bits
    EXPECT_EQ(restored->stats.llap_rx, 77u);
    uint16_t ref;
    uint8_t id;
    asp_get_counters(restored->asp, &ref, &id);  // zeros keep the defaults
    EXPECT_EQ(ref, 33);
    EXPECT_EQ(id, 1);
    atalk_stack_delete(restored);

    // Changing a single bit is enough. The block still has the right size, so it is read and
    // skipped and the stream stays good.
    block[0] ^= 1;  // another magic: ignored
    save(block, sizeof block);
    restored = restore(&ok);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(restored->enabled, 1);
    EXPECT_EQ(restored->next_tid, 0x2000u);
    EXPECT_EQ(restored->stats.llap_rx, 0u);
    atalk_stack_delete(restored);

    // Here 100 bytes stand where 112 are expected. Unlike an unknown magic, this marks the stream
    // as failed, yet a usable stack is still returned.
    save(block, 100);  // the wrong size: the stream fails, defaults stay
    restored = restore(&ok);
    ASSERT_NE(restored, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(restored->next_tid, 0x2000u);
    atalk_stack_delete(restored);
}

TEST_F(Appletalk, LinkSwitch)
{
    EXPECT_TRUE(atalk_enabled());
    EXPECT_EQ(atalk_node_id(), 33);
    // Lines logged during set-up would hide whether the next call logs anything. Switching on what
    // is already on succeeds silently.
    log.clear();
    EXPECT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    EXPECT_TRUE(log.contains("atalk: stack detached from the link"));
    EXPECT_EQ(atalk_node_id(), 0);
    // Detached, frames from the guest are ignored and not counted, and
    // nothing is sent.
    guest({kHost, kGuest, 0x81});
    guest({kHost, kGuest});
    EXPECT_EQ(stats().llap_rx + stats().malformed, 0u);
    EXPECT_TRUE(take().empty());
    // Node 0xFF is the broadcast address, so the send fails because of the detached link and not
    // for want of a known destination.
    const ddp_addr_t all = {0, 0xFF, 2};
    const uint8_t one = 1;
    EXPECT_EQ(ddp_send(&all, 4, DDP_TYPE_AEP, &one, 1), -1);
    EXPECT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
    EXPECT_TRUE(log.contains("atalk: stack attached to the link"));

    atalk_stack_deactivate(stack);
    char message[192];
    EXPECT_EQ(atalk_set_enabled(false, message, sizeof message), -1);
    EXPECT_STREQ(message, "no machine is connected to the network");
    EXPECT_FALSE(atalk_enabled());
    EXPECT_EQ(atalk_node_id(), 0);
    // With no active stack the call still returns a block, all zeros, so a reader needs no null
    // check.
    const atalk_stats_t *zero = atalk_stats_block();
    EXPECT_EQ(zero->llap_rx + zero->llap_tx + zero->ddp_in + zero->nbp_packets, 0u);
    EXPECT_EQ(atalk_now(), 0u);
    EXPECT_EQ(atalk_scheduler(), nullptr);
    // Puts the fixture's own stack back in charge after the checks without one.
    atalk_stack_activate(stack);
}

TEST_F(Appletalk, ActivatingAnotherStackDeactivatesTheFirst)
{
    // The second stack gets its own SCC, while guest() keeps feeding the first one.
    scc_t *other_scc = scc_init(nullptr, sched, nullptr, nullptr, nullptr);
    atalk_stack_t *other = atalk_stack_init(atalk_network_get(), sched, other_scc, nullptr);
    ASSERT_NE(other, nullptr);
    atalk_stack_activate(other);
    EXPECT_EQ(atalk_active_stack(), other);
    guest({kHost, kGuest, 0x81});  // the first stack's hook is gone
    EXPECT_TRUE(take().empty());
    atalk_stack_activate(other);  // already active: nothing
    EXPECT_EQ(atalk_active_stack(), other);
    // Deleting the active stack leaves none active; the earlier one does not come back by itself.
    // The stack goes before the SCC it was built on.
    atalk_stack_delete(other);
    EXPECT_EQ(atalk_active_stack(), nullptr);
    scc_free(other_scc);
    atalk_stack_activate(stack);
    guest({kHost, kGuest, 0x81});
    EXPECT_EQ(take().size(), 1u);
}

// Kept at file level because the callback is a plain function and its first argument is not used.
// The test has to reset them before it starts.
int fired_count;
std::vector<uint64_t> fired_data;
void count_fire(void *, uint64_t data)
{
    fired_count++;
    fired_data.push_back(data);
}

TEST_F(Appletalk, TimersOnEventSlots)
{
    fired_count = 0;
    fired_data.clear();
    atalk_event_fn slot = nullptr;
    int base = stack->slot_count;
    // The address of the slot identifies the event source, so registering the same slot again adds
    // nothing.
    atalk_event_register(stack, &slot, "test", "tick", count_fire);
    atalk_event_register(stack, &slot, "test", "tick", count_fire);  // once
    EXPECT_EQ(stack->slot_count, base + 1);
    atalk_timer_arm(&slot, 5, 0);
    atalk_timer_arm(&slot, 5, 0);  // the same data: replaced
    // Different data makes this a second pending event beside the one for 5.
    atalk_timer_arm(&slot, 6, 50000);
    advance_ns(600);  // a delay of 0 counts as 1000 ns (to a whole cycle)
    EXPECT_EQ(fired_count, 0);
    // At 1200 ns in all, the event for 5 has fired once although it was armed twice.
    advance_ns(600);
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{5}));
    // Drops the pending event for 6. The clock then runs well past its 50000 ns and the count
    // stays at 1.
    atalk_timer_cancel(&slot);
    advance_ns(100000);
    EXPECT_EQ(fired_count, 1);

    // Past sixteen slots a slot is registered but not remembered.
    atalk_event_fn more[16] = {};
    for (atalk_event_fn &m : more)
        atalk_event_register(stack, &m, "test", "more", count_fire);
    EXPECT_EQ(stack->slot_count, 16);
    atalk_event_fn *last = &more[15];
    // At least one slot is taken before these sixteen, so the last of them is sure to be past the
    // limit.
    EXPECT_NE(scheduler_event_type_find(sched, last, count_fire), nullptr);
    atalk_stack_deactivate(stack);
    // Deactivation unregisters the slots the stack remembers. One past the limit stays in the
    // scheduler, so the test has to forget these itself before the local array goes away.
    EXPECT_EQ(scheduler_event_type_find(sched, &slot, count_fire), nullptr);
    EXPECT_NE(scheduler_event_type_find(sched, last, count_fire), nullptr);
    for (atalk_event_fn &m : more)
        scheduler_forget_source(sched, &m);
    atalk_stack_activate(stack);
}

}  // namespace
