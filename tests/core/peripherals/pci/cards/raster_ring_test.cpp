// The raster ring on its own, with a toy command of a sequence number and
// a snapshot of one counter: order of execution, back-pressure from a full
// queue and from busy state slots, synchronisation, draining at teardown and
// the statistics. The worker is held back by making it wait until the
// producer is blocked, never by sleeping.
#include "core/peripherals/pci/cards/raster_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Cmd {
    raster_cmd_header_t h;
    uint32_t seq;
};

struct Snapshot {
    uint32_t generation;
};

struct Owner {
    raster_ring_t *ring = nullptr;
    uint32_t generation = 0;  // the "card state" a slot snapshots
    std::vector<uint32_t> ran;
    std::vector<uint32_t> ran_generation;
    std::atomic<uint32_t> hold_first{0};  // 1: the first command waits for a blocked producer
    std::atomic<uint32_t> idles{0};
};

void fill(void *owner, void *slot)
{
    static_cast<Snapshot *>(slot)->generation = static_cast<Owner *>(owner)->generation;
}

void run(void *o, void *c)
{
    Owner *owner = static_cast<Owner *>(o);
    Cmd *cmd = static_cast<Cmd *>(c);
    if (owner->hold_first.load() && cmd->seq == 0)
        while (!owner->ring->producer_waiting.load())
            std::this_thread::yield();
    owner->ran.push_back(cmd->seq);
    owner->ran_generation.push_back(
        static_cast<Snapshot *>(raster_ring_slot_of(owner->ring, cmd))->generation);
}

void idle(void *o)
{
    static_cast<Owner *>(o)->idles++;
}

struct Ring {
    raster_ring_t ring;
    Owner owner;
    explicit Ring(bool threaded, uint32_t queue_len = 4096)
    {
        owner.ring = &ring;
        EXPECT_TRUE(raster_ring_init(&ring, sizeof(Snapshot), 1024, fill, &owner));
        if (threaded) {
            EXPECT_TRUE(raster_thread_start(&ring, sizeof(Cmd), queue_len, run, idle, &owner));
        }
    }
    ~Ring()
    {
        if (ring.slots)
            raster_thread_stop(&ring, nullptr);
    }
    // The submission protocol; a synchronous ring runs the command at once.
    void submit(uint32_t seq)
    {
        Cmd cmd{};
        cmd.seq = seq;
        raster_ring_prepare(&ring, &cmd.h);
        if (ring.threaded)
            raster_ring_push(&ring, &cmd);
        else
            run(&owner, &cmd);
    }
    void change_state()
    {
        owner.generation++;
        ring.state_dirty = 1;
    }
    raster_ring_stats_t stop()
    {
        raster_ring_stats_t st;
        raster_thread_stop(&ring, &st);
        return st;
    }
};

std::vector<uint32_t> sequence(uint32_t n)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; i++)
        v[i] = i;
    return v;
}

TEST(RasterRing, WorkerRunsEveryCommandInOrderAndSyncWaitsForAll)
{
    Ring r(true);
    r.owner.hold_first = 1;
    for (uint32_t i = 0; i < 5000; i++)
        r.submit(i);
    raster_ring_sync(&r.ring);
    // After the sync the worker is done with every command: reading its
    // results here is what the card does before touching pixels.
    EXPECT_EQ(r.owner.ran, sequence(5000));
    EXPECT_EQ(r.ring.tail.load(), 5000u);
    raster_ring_stats_t st = r.stop();
    EXPECT_EQ(st.commands, 5000u);
    EXPECT_GE(st.room_waits, 1u);  // the 4097th push found the first command still running
    EXPECT_LE(st.room_waits, 5000u - 4096u);
    EXPECT_EQ(st.syncs, 1u);
    EXPECT_GT(st.wait_ns, 0u);
    EXPECT_GE(st.worker_cpu_s, 0.0);
}

TEST(RasterRing, WithoutWorkerCommandsRunAtOnceAndNothingIsCounted)
{
    Ring r(false);
    r.submit(0);
    EXPECT_EQ(r.owner.ran.size(), 1u);
    r.change_state();
    r.submit(1);
    EXPECT_EQ(r.owner.ran.size(), 2u);
    EXPECT_EQ(r.owner.ran_generation, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(r.ring.fences[1], 1u);  // synchronous fences are all 1
    EXPECT_EQ(r.ring.fences[2], 1u);
    raster_ring_sync(&r.ring);
    raster_ring_stats_t st;
    st.commands = 77;  // must come back zeroed
    st.worker_cpu_s = 3.0;
    raster_thread_stop(&r.ring, &st);
    EXPECT_EQ(st.commands, 0u);
    EXPECT_EQ(st.syncs, 0u);
    EXPECT_EQ(st.wait_ns, 0u);
    EXPECT_EQ(st.worker_cpu_s, 0.0);
    EXPECT_EQ(r.ring.slots, nullptr);
    EXPECT_EQ(r.ring.fences, nullptr);
}

TEST(RasterRing, CommandsSeeTheStateOfTheirSubmissionAndSlotsAreShared)
{
    Ring r(true);
    for (uint32_t i = 0; i < 30; i++) {
        if (i % 3 == 0)
            r.change_state();
        r.submit(i);
    }
    raster_ring_sync(&r.ring);
    for (uint32_t i = 0; i < 30; i++)
        EXPECT_EQ(r.owner.ran_generation[i], i / 3 + 1) << "command " << i;
    EXPECT_EQ(r.ring.slot, 10u);  // one slot per state change, not per command
    EXPECT_EQ(r.ring.fences[10], 30u);
}

TEST(RasterRing, ReusingABusySlotWaitsForItsLastCommand)
{
    Ring r(true);
    r.owner.hold_first = 1;
    for (uint32_t i = 0; i < 1025; i++) {
        r.change_state();
        r.submit(i);
    }
    // The 1025th change came back to slot 1, whose only command (the first)
    // was still held.
    EXPECT_EQ(r.ring.slot, 1u);
    raster_ring_sync(&r.ring);
    EXPECT_EQ(r.owner.ran_generation[0], 1u);
    EXPECT_EQ(r.owner.ran_generation[1024], 1025u);
    raster_ring_stats_t st = r.stop();
    EXPECT_EQ(st.state_waits, 1u);
    EXPECT_EQ(st.room_waits, 0u);
}

TEST(RasterRing, StopRunsQueuedCommandsBeforeTheWorkerLeaves)
{
    // Repeated start and stop with work still queued: nothing is lost, every
    // buffer is released (the sanitizers watch the rest).
    for (int round = 0; round < 50; round++) {
        Ring r(true, 64);
        for (uint32_t i = 0; i < 200; i++)
            r.submit(i);
        raster_ring_stats_t st = r.stop();
        EXPECT_EQ(r.owner.ran, sequence(200)) << "round " << round;
        EXPECT_EQ(st.commands, 200u);
        EXPECT_EQ(r.ring.threaded, 0);
        EXPECT_EQ(r.ring.queue, nullptr);
    }
}

TEST(RasterRing, IdleWorkerSleepsAndIsWokenByTheNextCommand)
{
    Ring r(true);
    r.submit(0);
    raster_ring_sync(&r.ring);
    // Wait (without a clock) until the worker has gone to sleep.
    while (!r.ring.worker_sleeping.load())
        std::this_thread::yield();
    r.submit(1);
    raster_ring_sync(&r.ring);
    EXPECT_EQ(r.owner.ran, sequence(2));
    raster_ring_stats_t st = r.stop();
    EXPECT_GE(st.worker_sleeps, 1u);
    EXPECT_GE(r.owner.idles.load(), 1u);
}

}  // namespace
