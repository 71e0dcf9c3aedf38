// The record queue: refusals, dropping and waiting for room, which commits
// wake the worker, the backlog's compression level, growth, and inline
// mode. A segment whose file is a FIFO holds the worker in its open until
// the test reads from it, so a full ring needs no timing.
#include "core/recorder/recorder_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/recorder/recorder_capture.h"
#include "core/recorder/recorder_writer.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t FILLER = 7;  // a kind the writer passes over

void *put(recorder_queue_t *q, uint32_t kind, uint32_t size, bool wait = false)
{
    void *p = recorder_queue_reserve(q, kind, size, kind == REC_FRAME ? REC_FRAME_EXTRA : 0, wait);
    if (p) {
        std::memset(p, 0, size);
        recorder_queue_commit(q);
    }
    return p;
}

void put_segment(recorder_queue_t *q, const std::string &path, uint32_t w, uint32_t h)
{
    auto *p =
        (uint8_t *)recorder_queue_reserve(q, REC_SEGMENT, 40 + (uint32_t)path.size(), 0, true);
    ASSERT_TRUE(p);
    rec_segment_t seg = {w, h, 0, 0, REC_CLASS_INDEXED, 1, 0, 0, 1, (uint32_t)path.size()};
    std::memcpy(p, &seg, sizeof seg);
    std::memcpy(p + 40, path.data(), path.size());
    recorder_queue_commit(q);
}

// A key frame of an all-zero 8-bit screen.
void put_black_frame(recorder_queue_t *q, uint32_t w, uint32_t h)
{
    uint32_t size = 32 + 768 + w * h;
    auto *p = (uint8_t *)recorder_queue_reserve(q, REC_FRAME, size, REC_FRAME_EXTRA, false);
    ASSERT_TRUE(p);
    std::memset(p, 0, size);
    rec_frame_t head = {FRAME_KEY | FRAME_GEOMETRY | FRAME_PALETTE, w, h, 3, w, 0, h, 0};
    std::memcpy(p, &head, sizeof head);
    recorder_queue_commit(q);
}

TEST(RecorderQueue, CreateRefusals)
{
    recorder_writer_t *w = recorder_writer_create();
    EXPECT_EQ(recorder_queue_create(w, 3 << 20, false, false), nullptr);
    EXPECT_EQ(recorder_queue_create(nullptr, 1 << 20, false, false), nullptr);
    recorder_queue_t *q = recorder_queue_create(w, 1 << 16, false, true);
    ASSERT_TRUE(q);
    // Inline: never waits, even with block set; too big can never fit.
    EXPECT_EQ(recorder_queue_reserve(q, FILLER, 40000, 0, true), nullptr);
    EXPECT_EQ(recorder_queue_reserve(q, FILLER, 0x40000000, 0, true), nullptr);
    EXPECT_TRUE(put(q, FILLER, 1000));
    // Growth beyond 1 GiB is refused and leaves the ring alone.
    EXPECT_EQ(recorder_queue_grow(q, 0x3FFFFFFF), -1);
    EXPECT_EQ(recorder_queue_size(q), 1u << 16);
    EXPECT_EQ(recorder_queue_grow(q, 100000), 0);
    EXPECT_EQ(recorder_queue_size(q), 1u << 19);
    EXPECT_TRUE(put(q, FILLER, 100000));
    recorder_queue_delete(q, nullptr, nullptr, 0);
}

TEST(RecorderQueue, SoundAndRepeatsWakeTheWorkerOnlyWhenTheRingFills)
{
    recorder_queue_t *q = recorder_queue_create(recorder_writer_create(), 1 << 16, true, false);
    ASSERT_TRUE(q);
    ASSERT_TRUE(put(q, REC_AUDIO, 16));
    ASSERT_TRUE(put(q, REC_REPEAT, 8));
    EXPECT_EQ(recorder_queue_wakes(q), 0u);
    // Control and frame records always wake it; so does a sixteenth of the
    // ring in use.
    ASSERT_TRUE(put(q, REC_SUSPEND, 0));
    EXPECT_EQ(recorder_queue_wakes(q), 1u);
    recorder_queue_drain(q);
    ASSERT_TRUE(put(q, REC_AUDIO, 4096));
    EXPECT_EQ(recorder_queue_wakes(q), 2u);
    recorder_queue_drain(q);
    recorder_writer_counters_t counters;
    char text[200];
    recorder_queue_delete(q, &counters, text, sizeof text);
    // The records did reach the writer: a repeat before any segment is refused.
    EXPECT_EQ(counters.error, -22);
    EXPECT_STREQ(text, "repeat record: Invalid argument");
}

// The worker is held at a segment whose file is a FIFO: records pile up.
TEST(RecorderQueue, FullRingDropsOrWaitsAndTheBacklogLowersTheLevel)
{
    tqtest::TempDir dir;
    std::string fifo = dir.file("held.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    recorder_queue_t *q = recorder_queue_create(recorder_writer_create(), 1 << 20, true, false);
    ASSERT_TRUE(q);
    put_segment(q, fifo, 256, 64);
    put_black_frame(q, 256, 64);
    int fillers = 0;
    while (put(q, FILLER, 100000))
        fillers++;
    EXPECT_EQ(fillers, 9) << "without block a full ring drops at once";

    // A producer with wait sleeps until the worker frees room.
    void *waited = nullptr;
    std::thread producer([&] { waited = recorder_queue_reserve(q, FILLER, 150000, 0, true); });
    int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::thread reader([fd] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    producer.join();
    EXPECT_NE(waited, nullptr);
    recorder_queue_commit(q);
    recorder_queue_drain(q);
    recorder_writer_counters_t counters;
    recorder_queue_delete(q, &counters, nullptr, 0);
    reader.join();
    close(fd);
    // More than three quarters of the ring waited behind the frame: it was
    // stored (level 0), not compressed.
    EXPECT_EQ(counters.video_frames, 1u);
    EXPECT_GT(counters.video_bytes, 256u * 64);
}

TEST(RecorderQueue, BlockingKeepsTheLevelAndWaitsForRoom)
{
    tqtest::TempDir dir;
    std::string fifo = dir.file("held.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    recorder_queue_t *q = recorder_queue_create(recorder_writer_create(), 1 << 20, true, true);
    ASSERT_TRUE(q);
    put_segment(q, fifo, 256, 64);
    put_black_frame(q, 256, 64);
    for (int i = 0; i < 8; i++)
        ASSERT_TRUE(put(q, FILLER, 100000));
    void *blocked = nullptr;
    std::thread producer([&] { blocked = recorder_queue_reserve(q, FILLER, 150000, 0, false); });
    int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::thread reader([fd] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    producer.join();
    EXPECT_NE(blocked, nullptr) << "block waits instead of dropping";
    recorder_queue_commit(q);
    recorder_writer_counters_t counters;
    recorder_queue_delete(q, &counters, nullptr, 0);
    reader.join();
    close(fd);
    EXPECT_LT(counters.video_bytes, 1000u) << "with block the level stays 3";
}

TEST(RecorderQueue, GrowWaitsForTheWorkerToEmptyTheRing)
{
    recorder_queue_t *q = recorder_queue_create(recorder_writer_create(), 1 << 16, true, false);
    ASSERT_TRUE(q);
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(put(q, FILLER, 5000));
    ASSERT_EQ(recorder_queue_grow(q, 300000), 0);
    EXPECT_EQ(recorder_queue_size(q), 1u << 20);
    EXPECT_TRUE(put(q, FILLER, 200000));
    recorder_queue_drain(q);
    recorder_queue_delete(q, nullptr, nullptr, 0);
}

}  // namespace
