// The shared host-GPU backend machinery: attach handshake, record framing in
// the op ring, fences and the sticky loss, against the tests' own worker.
#include "core/peripherals/pci/cards/gpu_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/peripherals/pci/cards/gpu_test_worker.h"

namespace {

// Tally of the backend's callbacks. The reasons for a loss are kept in order, so a test can check
// both the wording and that a loss was reported once.
struct Reports {
    int no_transport = 0, refused = 0, no_attach = 0, forgets = 0;
    uint32_t no_attach_ms = 0;
    double no_attach_at = 0;
    std::vector<std::string> lost;
};
Reports g_reports;

// The lambdas capture nothing, so they convert to plain function pointers; that is why they write
// to the global g_reports. The tests see the first two values again as header words 0 and 5, and
// the 3000 as the attach time-out in milliseconds.
const gpu_backend_kind_t kTestKind = {
    0x54534554u,
    0x1000,
    3000,
    5000,
    5000,
    "test: GPU worker attached (op ring %u KB)",
    "voodoo2",
    [] { g_reports.no_transport++; },
    [] { g_reports.refused++; },
    [](uint32_t ms) {
        g_reports.no_attach++;
        g_reports.no_attach_ms = ms;
        g_reports.no_attach_at = GpuTestClock::now;
    },
    [](const char *reason) { g_reports.lost.push_back(reason); },
    [](gpu_backend_t *) { g_reports.forgets++; },
    nullptr,
    nullptr,
};

constexpr int32_t kFinalFence = 13;

// Byte 8 is the first payload word, just after the 8-byte record head. Returning 0 tells the
// worker that the record carries no fence.
uint32_t fence_of_final(const gpu_test_record_t &r)
{
    return r.type == kFinalFence ? r.word(8) : 0;
}

class GpuBackend : public ::testing::Test {
protected:
    // The fixture, and b with it, is built anew for each test, but g_reports is global and would
    // carry counts over.
    void SetUp() override { g_reports = Reports{}; }
    gpu_backend_t b{};
};

TEST_F(GpuBackend, AttachFailuresAllocateNothingAndSayWhy)
{
    GpuTestClock clock;
    {
        // Each worker lives in its own block because its constructor installs the global hooks and
        // its destructor clears them; overlapping lifetimes would leave the later worker without
        // hooks.
        GpuTestWorker w(false);
        w.available = false;
        EXPECT_FALSE(gpu_backend_available(&kTestKind));
        EXPECT_EQ(g_reports.no_transport, 1);
        EXPECT_EQ(w.starts, 0);
    }
    {
        GpuTestWorker w(false);
        w.accept = false;
        ASSERT_TRUE(gpu_backend_available(&kTestKind));
        EXPECT_FALSE(gpu_backend_open(&b, &kTestKind));
        EXPECT_EQ(g_reports.refused, 1);
        EXPECT_EQ(b.block, nullptr);
        // A worker that refused to start is not told to stop.
        EXPECT_EQ(w.stops, 0);
    }
    {
        // A worker that never reports healthy: given up after exactly the
        // time-out, and stopped.
        GpuTestWorker w(false);
        w.state_on_start = GPU_WORKER_NONE;
        EXPECT_FALSE(gpu_backend_open(&b, &kTestKind));
        EXPECT_EQ(g_reports.no_attach, 1);
        EXPECT_EQ(g_reports.no_attach_ms, 3000u);
        // The clock gains 1 ms per reading and first returns 1, so a 3000 ms wait ends near 3001;
        // the upper bound leaves room for very few extra readings.
        EXPECT_GE(g_reports.no_attach_at, 3000.0);
        EXPECT_LT(g_reports.no_attach_at, 3003.0);
        EXPECT_EQ(w.stops, 1);
        EXPECT_EQ(b.block, nullptr);
    }
    EXPECT_TRUE(g_reports.lost.empty());
}

TEST_F(GpuBackend, HeaderRecordsFencesAndFreeWithAWorkerOnItsOwnThread)
{
    GpuTestWorker w(true);
    w.fence_of = fence_of_final;
    ASSERT_TRUE(gpu_backend_open(&b, &kTestKind));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.header) % 64, 0u);
    // The ring starts at 128 and is 0x1000000 bytes long, so the readback area begins at 128 +
    // 0x1000000 = 0x1000080.
    const uint32_t expect[] = {0x54534554u, 2, 128, 0x1000000, 0x1000080, 0x1000};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gpu_backend_word(&b, i), expect[i]) << "word " << i;

    for (uint32_t i = 0; i < 100; i++) {
        uint32_t off = gpu_backend_reserve(&b, 5, 4 + i);
        ASSERT_NE(off, RING_NO_SPACE);
        std::memcpy(gpu_backend_payload(&b, off), &i, 4);
    }
    // The worker stores a record before it answers that record's fence, and stopping it joins its
    // thread, so the copies can be read afterwards.
    gpu_backend_close(&b, kFinalFence);
    EXPECT_EQ(w.stops, 1);
    EXPECT_EQ(b.block, nullptr);
    EXPECT_TRUE(g_reports.lost.empty());

    auto recs = w.records();
    ASSERT_EQ(recs.size(), 101u);
    for (uint32_t i = 0; i < 100; i++) {
        EXPECT_EQ(recs[i].type, 5);
        // Head 8 plus payload 4 + i, rounded up to a multiple of 8: i = 0 gives 12, hence 16; i =
        // 5 gives 17, hence 24.
        EXPECT_EQ(recs[i].bytes.size(), (12 + i + 7) / 8 * 8);
        EXPECT_EQ(recs[i].word(8), i);
    }
    EXPECT_EQ(recs[100].type, kFinalFence);
    EXPECT_EQ(recs[100].bytes.size(), 16u);
    EXPECT_EQ(recs[100].word(8), 1u);
    EXPECT_TRUE(w.faults.empty());
}

TEST_F(GpuBackend, ARecordThatWouldCrossTheEndStartsAtZeroAfterPadding)
{
    GpuTestClock clock;
    GpuTestWorker w(false);
    ASSERT_TRUE(gpu_backend_open(&b, &kTestKind));
    // Fill the ring to 24 bytes short of its end in records the worker takes
    // as the backend waits for room.
    uint32_t used = 0;
    // Stops at used = 0xFF0000 with 0x10000 bytes left. The next record takes all but 24 of them,
    // and the 40-byte record after it (head 8, payload 32) no longer fits before the end.
    while (GPU_RING_SIZE - used > 0x10000 + 24) {
        ASSERT_NE(gpu_backend_reserve(&b, 3, 0x10000 - 8), RING_NO_SPACE);
        used += 0x10000;
    }
    ASSERT_NE(gpu_backend_reserve(&b, 3, GPU_RING_SIZE - used - 24 - 8), RING_NO_SPACE);
    uint32_t off = gpu_backend_reserve(&b, 4, 32);
    EXPECT_EQ(off, 0u);
    // The in-step worker reads the head from the shared header, so the last record has to be
    // published before the pass.
    gpu_backend_publish(&b);
    w.pass();
    auto recs = w.records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().type, 4);
    EXPECT_EQ(recs.back().offset, 0u);
    EXPECT_TRUE(w.faults.empty());
    EXPECT_TRUE(g_reports.lost.empty());
    gpu_backend_close(&b, kFinalFence);
}

TEST_F(GpuBackend, FenceNumbersCompareAcrossTheWrap)
{
    GpuTestClock clock;
    GpuTestWorker w(false);
    w.answer_fences = false;
    ASSERT_TRUE(gpu_backend_open(&b, &kTestKind));
    // Two below the wrap's zero, so the three fences requested here are 0xFFFFFFFF, 0 and 1.
    b.fence = 0xFFFFFFFEu;
    uint32_t n = gpu_backend_fence(&b);
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_EQ(gpu_backend_word(&b, GPU_HDR_FENCE_REQUESTED), n);
    w.header()[GPU_HDR_FENCE_DONE] = 0xFFFFFFFFu;
    EXPECT_TRUE(gpu_backend_wait_fence(&b, n));
    n = gpu_backend_fence(&b);
    EXPECT_EQ(n, 0u);
    w.header()[GPU_HDR_FENCE_DONE] = 3;  // past the wrap: reached
    EXPECT_TRUE(gpu_backend_wait_fence(&b, n));
    n = gpu_backend_fence(&b);
    // Fence 1 is awaited: 0xFFFFFFF0 lies 17 before it modulo 2^32, though a plain unsigned
    // comparison would count it as past.
    w.header()[GPU_HDR_FENCE_DONE] = 0xFFFFFFF0u;  // before the wrap: not yet
    EXPECT_FALSE(gpu_backend_wait_fence(&b, n));
    ASSERT_EQ(g_reports.lost.size(), 1u);
    EXPECT_EQ(g_reports.lost[0], "the GPU worker stopped answering");
    gpu_backend_close(&b, kFinalFence);
}

// Each way a worker can fail makes the next wait lose the backend with its
// own reason; the loss is logged once, no record follows it, and free only
// stops the worker.
TEST_F(GpuBackend, EveryFailureLosesOnceWithItsReason)
{
    struct Case {
        const char *name;
        uint32_t state;       // the worker's state when the wait begins
        bool stop_consuming;  // ring fills up
        const char *reason;
    };
    const Case cases[] = {
        {"device lost", GPU_WORKER_DEVICE_LOST, false, "the GPU device was lost"},
        {"detached", 7, false, "the GPU worker detached"},
        {"silent", GPU_WORKER_HEALTHY, false, "the GPU worker stopped answering"},
        {"ring full", GPU_WORKER_HEALTHY, true, "the GPU worker stopped consuming the op ring"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_reports = Reports{};
        GpuTestClock clock;
        GpuTestWorker w(false);
        w.answer_fences = false;
        w.consume = !c.stop_consuming;
        // A new backend for each case, since a loss is sticky.
        gpu_backend_t be{};
        ASSERT_TRUE(gpu_backend_open(&be, &kTestKind));
        gpu_backend_set_engaged(&be, true);
        // Set after the open, which needs a healthy worker to attach.
        w.set_state(c.state);
        if (c.stop_consuming) {
            uint32_t off;
            // Records of 1 MB against a 16 MB ring that nobody drains: at most sixteen fit before
            // a reservation waits out its time limit and fails.
            do
                off = gpu_backend_reserve(&be, 3, 0x100000 - 8);
            while (off != RING_NO_SPACE);
            EXPECT_GE(GpuTestClock::now, 5000.0);
        } else {
            EXPECT_FALSE(gpu_backend_wait_fence(&be, gpu_backend_fence(&be)));
        }
        ASSERT_EQ(g_reports.lost.size(), 1u);
        EXPECT_EQ(g_reports.lost[0], c.reason);
        EXPECT_EQ(g_reports.forgets, 1);
        EXPECT_FALSE(gpu_backend_engaged(&be));
        EXPECT_TRUE(be.lost);

        // Read before the close, which releases the shared block; compared at the end with the
        // write position to show that nothing was added after the loss.
        uint32_t head = gpu_backend_word(&be, GPU_HDR_RING_HEAD);
        EXPECT_EQ(gpu_backend_reserve(&be, 3, 8), RING_NO_SPACE);
        EXPECT_FALSE(gpu_backend_wait_fence(&be, gpu_backend_fence(&be)));
        // Closing a lost backend must not wait for a final fence, so the count of wait hook calls
        // has to stay the same.
        int waits = w.waits;
        gpu_backend_close(&be, kFinalFence);
        EXPECT_EQ(w.waits, waits);
        EXPECT_EQ(w.stops, 1);
        EXPECT_EQ(g_reports.lost.size(), 1u);
        EXPECT_EQ(head, be.ring.write_pos);
    }
}

}  // namespace
