/*
 * Tests a byte ring for one producer and one consumer, where records are reserved, optionally
 * shrunk, committed, then peeked and consumed. Positions run freely through 32 bits and the offset
 * is the position within the buffer; a record never crosses the end, so padding records fill the
 * gap. Reserving moves only the producer's own position, and a commit publishes everything
 * reserved so far. The single-threaded tests check sizes, padding, free space and wrap by exact
 * numbers, and the last one runs both sides at once.
 */
#include "host/msg_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A 256-byte ring with its two shared position words, 0 for the writer and 1 for the reader. A
// start value must be a multiple of 8, as record positions are.
struct Ring {
    uint32_t words[2] = {0, 0};
    alignas(8) uint8_t buffer[256];
    msg_ring_t ring;
    explicit Ring(uint32_t start = 0)
    {
        words[0] = words[1] = start;
        ring_init(&ring, words, 0, 1, buffer, sizeof buffer);
        ring.write_pos = ring.read_pos = start;  // as if start bytes had passed
    }
    // Reads the published write position first, as a consumer does, so reserved but uncommitted
    // records stay unseen.
    int peek(ring_record_t *r) { return ring_peek(&ring, ring_load_word(&ring, 0), r); }
};

TEST(MsgRing, SizesRoundToEightAndOversizeFails)
{
    struct Case {
        uint32_t ask, total;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {256, 256}, {0xFFFFFFFFu, 0}};
    // Sizes include the 8-byte header, so 0 still takes 8. Rounding 0xFFFFFFFF up in 32 bits would
    // wrap to 0, and it has to be refused instead; a total of 0 marks that row.
    for (const Case &c : cases) {
        Ring r;
        uint32_t off = ring_reserve(&r.ring, 5, c.ask);
        if (!c.total) {
            EXPECT_EQ(off, RING_NO_SPACE);
            EXPECT_EQ(r.ring.write_pos, 0u);
            continue;
        }
        ASSERT_EQ(off, 0u) << c.ask;
        EXPECT_EQ(r.ring.write_pos, c.total);
        ring_commit(&r.ring);
        ring_record_t rec;
        ASSERT_EQ(r.peek(&rec), 1);
        EXPECT_EQ(rec.type, 5);
        EXPECT_EQ(rec.size, c.total);
    }
    Ring r;
    // 257 rounds up to 264, more than the ring holds even when empty.
    EXPECT_EQ(ring_reserve(&r.ring, 1, 257), RING_NO_SPACE);
}

TEST(MsgRing, PaddingBeforeARecordThatWouldCrossTheEnd)
{
    Ring r;
    ASSERT_EQ(ring_reserve(&r.ring, 1, 200), 0u);
    ring_commit(&r.ring);
    ring_record_t rec;
    ASSERT_EQ(r.peek(&rec), 1);
    ring_consume(&r.ring, &rec);
    // 56 bytes are left before the end: a 56-byte record needs no padding.
    ASSERT_EQ(ring_reserve(&r.ring, 2, 56), 200u);
    ring_commit(&r.ring);
    ASSERT_EQ(r.peek(&rec), 1);
    ring_consume(&r.ring, &rec);
    // Now at offset 0 again; fill to 200, free that, then ask for 64.
    ASSERT_EQ(ring_reserve(&r.ring, 3, 200), 0u);
    ring_commit(&r.ring);
    ASSERT_EQ(r.peek(&rec), 1);
    ring_consume(&r.ring, &rec);
    ASSERT_EQ(ring_reserve(&r.ring, 4, 64), 0u);  // after 56 bytes of padding
    ring_commit(&r.ring);
    // Padding arrives as a record of its own, and the consumer must consume it to reach the real
    // one.
    ASSERT_EQ(r.peek(&rec), 1);
    EXPECT_EQ(rec.type, RING_TYPE_PAD);
    EXPECT_EQ(rec.size, 56u);
    ring_consume(&r.ring, &rec);
    ASSERT_EQ(r.peek(&rec), 1);
    EXPECT_EQ(rec.type, 4);
    EXPECT_EQ(rec.offset, 0u);
}

TEST(MsgRing, PaddingCountsAgainstFreeSpaceAndFreedSpaceNeedsConsume)
{
    Ring r;
    ASSERT_EQ(ring_reserve(&r.ring, 1, 128), 0u);
    ASSERT_EQ(ring_reserve(&r.ring, 1, 96), 128u);
    // One commit publishes both records.
    ring_commit(&r.ring);
    // 32 bytes free at the end, 0 at the start: a 40-byte record (32 padding
    // + 40) does not fit, and nothing is written.
    EXPECT_EQ(ring_reserve(&r.ring, 2, 40), RING_NO_SPACE);
    EXPECT_EQ(r.ring.write_pos, 224u);
    ring_record_t rec;
    ASSERT_EQ(r.peek(&rec), 1);
    EXPECT_EQ(ring_reserve(&r.ring, 2, 40), RING_NO_SPACE);  // peeked, not consumed
    ring_consume(&r.ring, &rec);
    // Consuming the first record frees 128 bytes at the start; with the 32 at the end that covers
    // 32 of padding and 40 of record.
    EXPECT_EQ(ring_reserve(&r.ring, 2, 40), 0u);
}

TEST(MsgRing, ShrinkNeverGrows)
{
    Ring r;
    ASSERT_EQ(ring_reserve(&r.ring, 1, 64), 0u);
    // A larger size gives nothing back and leaves the record as it was.
    EXPECT_EQ(ring_shrink_last(&r.ring, 100), 0u);
    EXPECT_EQ(r.ring.write_pos, 64u);
    // The header always stays, so a shrink to 0 leaves 8 bytes.
    ring_shrink_last(&r.ring, 0);
    EXPECT_EQ(r.ring.write_pos, 8u);
    ring_commit(&r.ring);
    ring_record_t rec;
    ASSERT_EQ(r.peek(&rec), 1);
    EXPECT_EQ(rec.size, 8u);
}

TEST(MsgRing, PeekRejectsCorruptHeaders)
{
    // 12 is not a multiple of 8, 4 and 0 are smaller than the header, and 64 reaches past the 32
    // bytes published. A size of 0 would keep a consumer at the same place for ever.
    for (uint32_t bad : {12u, 4u, 0u, 64u}) {
        Ring r;
        ASSERT_EQ(ring_reserve(&r.ring, 1, 32), 0u);
        ring_commit(&r.ring);
        uint32_t size = bad;
        // The size is the second word of the record header.
        std::memcpy(r.buffer + 4, &size, 4);
        ring_record_t rec;
        EXPECT_EQ(r.peek(&rec), -1) << bad;
    }
    Ring r;
    ring_record_t rec;
    // Part of a header means nothing to read yet, not corruption.
    EXPECT_EQ(ring_peek(&r.ring, 4, &rec), 0);  // fewer than 8 bytes published
    EXPECT_EQ(r.peek(&rec), 0);
}

TEST(MsgRing, PositionsWrapPast32Bits)
{
    // 64 bytes before the 32-bit wrap, at offset 192. Two records of 24 reach offset 240, where
    // the third needs 16 bytes of padding and then starts at position 0.
    Ring r(0xFFFFFFC0u);
    for (int i = 0; i < 40; i++) {
        uint32_t off = ring_reserve(&r.ring, 7, 24);
        ASSERT_NE(off, RING_NO_SPACE) << i;
        std::memcpy(r.buffer + off + 8, &i, 4);
        ring_commit(&r.ring);
        ring_record_t rec;
        ASSERT_EQ(r.peek(&rec), 1);
        if (rec.type == RING_TYPE_PAD) {
            ring_consume(&r.ring, &rec);
            ASSERT_EQ(r.peek(&rec), 1);
        }
        int got;
        std::memcpy(&got, r.buffer + rec.offset + 8, 4);
        EXPECT_EQ(got, i);
        ring_consume(&r.ring, &rec);
    }
    // The last 38 records and three more paddings end at 38 * 24 + 3 * 16 = 960, so the position
    // did wrap.
    EXPECT_LT(r.ring.write_pos, 0x1000u);
}

// One producer and one consumer on their own threads: records of varying
// sizes carry a sequence number and a fill pattern; the consumer checks that
// every number arrives once and in order, with its payload intact.
TEST(MsgRing, TwoThreadStressLosesNothing)
{
#if defined(TQ_TSAN)
    const uint32_t count = 4000000;
#else
    const uint32_t count = 1000000;
#endif
    uint32_t words[2] = {0, 0};
    std::vector<uint8_t> buffer(4096);
    msg_ring_t ring;
    ring_init(&ring, words, 0, 1, buffer.data(), (uint32_t)buffer.size());

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        // seq moves on only after a commit, so a full ring retries the same record. Checking stop
        // lets the producer leave when the consumer has given up and no longer frees space.
        for (uint32_t seq = 0; seq < count && !stop.load();) {
            uint32_t payload = 4 + (seq * 7) % 120;
            // Payloads run from 4 to 123 bytes. Reserving 16 more than needed makes the shrink
            // below give space back for every record.
            uint32_t off = ring_reserve(&ring, 1 + (int32_t)(seq & 3), 8 + payload + 16);
            if (off == RING_NO_SPACE) {
                std::this_thread::yield();
                continue;
            }
            uint8_t *p = buffer.data() + off + 8;
            std::memcpy(p, &seq, 4);
            std::memset(p + 4, (int)(seq & 0xFF), payload - 4);
            ring_shrink_last(&ring, 8 + payload);
            // The payload must be complete before this, since the consumer may read it as soon as
            // it is published.
            ring_commit(&ring);
            seq++;
        }
    });
    uint32_t expect = 0;
    bool bad = false;
    while (expect < count && !bad) {
        ring_record_t rec;
        int got = ring_peek(&ring, ring_load_word(&ring, 0), &rec);
        if (got == 0) {
            std::this_thread::yield();
            continue;
        }
        if (got < 0) {
            bad = true;
            break;
        }
        if (rec.type != RING_TYPE_PAD) {
            const uint8_t *p = buffer.data() + rec.offset + 8;
            uint32_t seq;
            std::memcpy(&seq, p, 4);
            uint32_t payload = 4 + (seq * 7) % 120;
            // The consumer works out type and size again from the sequence number: for seq 0 the
            // payload is 4, and 8 + 4 rounds up to 16.
            if (seq != expect || rec.type != 1 + (int32_t)(seq & 3) ||
                rec.size != ((8 + payload + 7) & ~7u)) {
                bad = true;
                break;
            }
            for (uint32_t i = 4; i < payload; i++)
                if (p[i] != (uint8_t)(seq & 0xFF)) {
                    bad = true;
                    break;
                }
            expect++;
        }
        // Padding is consumed too, and a record only after its checks, because the producer may
        // then overwrite the bytes.
        ring_consume(&ring, &rec);
    }
    stop.store(true);
    // ADD_FAILURE does not return, so the join below is still reached; destroying a thread not yet
    // joined would end the process.
    if (bad)
        ADD_FAILURE() << "record " << expect << " lost, repeated, reordered or corrupt";
    producer.join();
    EXPECT_EQ(expect, count);
}

}  // namespace
