#include "host/msg_ring.h"

#include <cstring>

namespace {

// Sizes 0 to 8 give 8; computed wide so that a huge size cannot wrap.
uint64_t round8(uint32_t size)
{
    uint64_t d = ((uint64_t)size + 7u) & ~(uint64_t)7u;
    return d < 8u ? 8u : d;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The other side's word: one 32-bit load. Acquire pairs with the other
// side's exchange, so what it wrote (or stopped reading) before publishing
// is settled once the new position is seen.
uint32_t load_word(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Our own word: sequentially consistent exchange, so everything written
// before it is visible to the side that reads the new value.
void publish_word(uint32_t *word, uint32_t value)
{
    (void)__atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

}  // namespace

void ring_init(msg_ring_t *ring, uint32_t *words, int32_t head_index, int32_t tail_index,
               void *buffer, uint32_t size)
{
    std::memset(ring, 0, sizeof *ring);
    ring->words = words;
    ring->head_index = head_index;
    ring->tail_index = tail_index;
    ring->buffer = static_cast<uint8_t *>(buffer);
    ring->size = size;
}

uint32_t ring_load_word(const msg_ring_t *ring, int32_t index)
{
    return load_word(&ring->words[index]);
}

uint32_t ring_reserve(msg_ring_t *ring, int32_t type, uint32_t size)
{
    uint64_t wide = round8(size);
    if (wide > ring->size)
        return RING_NO_SPACE;
    uint32_t d = (uint32_t)wide;
    uint32_t off = ring->write_pos & (ring->size - 1u);
    uint32_t pad = off + d > ring->size ? ring->size - off : 0u;
    uint32_t tail = load_word(&ring->words[ring->tail_index]);
    uint32_t free_bytes = tail + ring->size - ring->write_pos;
    if (free_bytes < pad + d)
        return RING_NO_SPACE;
    if (pad) {
        put32(ring->buffer + off, (uint32_t)RING_TYPE_PAD);
        put32(ring->buffer + off + 4, pad);
        ring->write_pos += pad;
        off = 0;
    }
    put32(ring->buffer + off, (uint32_t)type);
    put32(ring->buffer + off + 4, d);
    ring->last_off = off;
    ring->last_start = ring->write_pos;
    ring->write_pos += d;
    return off;
}

uint32_t ring_shrink_last(msg_ring_t *ring, uint32_t size)
{
    uint64_t d = round8(size);
    uint32_t held = ring->write_pos - ring->last_start;
    uint32_t n = d < held ? (uint32_t)d : held;
    put32(ring->buffer + ring->last_off + 4, n);
    ring->write_pos = ring->last_start + n;
    return ring->last_off;
}

void ring_commit(msg_ring_t *ring)
{
    publish_word(&ring->words[ring->head_index], ring->write_pos);
}

int ring_peek(msg_ring_t *ring, uint32_t head, ring_record_t *out)
{
    uint32_t avail = head - ring->read_pos;
    if (avail < 8u)
        return 0;
    uint32_t off = ring->read_pos & (ring->size - 1u);
    uint32_t d = get32(ring->buffer + off + 4);
    if (avail < d || (uint64_t)off + d > ring->size || d < 8u || (d & 7u))
        return -1;
    out->type = (int32_t)get32(ring->buffer + off);
    out->size = d;
    out->offset = off;
    return 1;
}

void ring_consume(msg_ring_t *ring, const ring_record_t *record)
{
    ring->read_pos += record->size;
    publish_word(&ring->words[ring->tail_index], ring->read_pos);
}
