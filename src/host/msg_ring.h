// A lock-free ring of variable-size records for exactly one producer and one
// consumer. The two published positions live in words the ring only points
// to, so they may sit in a header shared with another thread or a host-side
// worker. Record layout (little-endian): {i32 type, u32 total size (header
// included, a multiple of 8)} then the payload; type 0 is padding that fills
// the rest of the buffer before a record that would cross its end.
#pragma once

#include <cstdint>

constexpr uint32_t RING_NO_SPACE = 0xFFFFFFFFu;
constexpr int32_t RING_TYPE_PAD = 0;

struct msg_ring_t {
    uint32_t *words;     // holds the two published positions; may be shared memory
    int32_t head_index;  // words[head_index]: published write position (producer)
    int32_t tail_index;  // words[tail_index]: published read position (consumer)
    uint8_t *buffer;
    uint32_t size;        // a power of two
    uint32_t write_pos;   // producer's running byte count, not masked
    uint32_t last_off;    // buffer offset of the last reserved record's header
    uint32_t last_start;  // write position at which that record began
    uint32_t read_pos;    // consumer's running byte count, not masked
};

// What the consumer gets for the next record.
struct ring_record_t {
    int32_t type;
    uint32_t size;    // total, header included
    uint32_t offset;  // buffer offset of the header
};

// Clears the positions and stores the layout; the shared words are left to
// their owner. size must be a power of two.
void ring_init(msg_ring_t *ring, uint32_t *words, int32_t head_index, int32_t tail_index,
               void *buffer, uint32_t size);

// Producer. Reserves a record of size bytes (header included, rounded up to 8)
// and writes its header; answers the header's buffer offset (payload at
// offset + 8) or RING_NO_SPACE, writing nothing. Unseen until ring_commit.
uint32_t ring_reserve(msg_ring_t *ring, int32_t type, uint32_t size);
// Cuts the last reserved record to size (never grows it); answers its offset.
uint32_t ring_shrink_last(msg_ring_t *ring, uint32_t size);
// Publishes everything reserved so far.
void ring_commit(msg_ring_t *ring);

// Consumer. head is the published write position the caller read. Answers 1
// with *out filled, 0 when nothing is left, -1 for a corrupt header.
int ring_peek(msg_ring_t *ring, uint32_t head, ring_record_t *out);
// Releases the record peek gave and publishes the new read position.
void ring_consume(msg_ring_t *ring, const ring_record_t *record);

// The published word at index, read once with acquire ordering: the consumer
// reads the head word with it before ring_peek.
uint32_t ring_load_word(const msg_ring_t *ring, int32_t index);
