// The "xz" encoder: each input becomes one complete .xz stream with one
// LZMA2 block and a CRC-64 check. Matches come from hash chains over the
// whole input with an optional one-position lazy step; chunks that do not
// shrink are stored.
#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"
#include "core/codec/lzma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t HEADS = 65536;
// A chunk's packed size is stored as a 16-bit "size minus one", so 65536 bytes is the most one
// chunk can carry.
constexpr size_t CHUNK_OUT = 65536;
constexpr size_t CHUNK_BUF = CHUNK_OUT + 128;
// The control byte keeps five bits for the top of "size minus one": 0x200000 - 1 = 0x1FFFFF, whose
// top part 0x1F just fits.
constexpr uint64_t CHUNK_IN_MAX = 0x200000;  // an LZMA chunk's unpacked size
constexpr size_t STORED_MAX = 65536;
// The byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
constexpr uint8_t PROPS = 0x5D;  // lc 3, lp 0, pb 2

// depth caps the chain candidates tried per position. A match of nice bytes ends the search at
// once and also rules out the lazy step.
struct level_t {
    uint32_t depth;
    uint32_t nice;
    bool lazy;
};

constexpr level_t levels[10] = {
    {4, 16, false}, {4, 16, false},   {8, 32, true},    {16, 32, true},   {32, 64, true},
    {64, 64, true}, {128, 128, true}, {256, 273, true}, {512, 273, true}, {1024, 273, true},
};

struct xz_encoder_state_t {
    uint64_t max_input;
    // Newest position for each hash, or -1 for none. chain[i] leads from position i to the
    // previous one with the same hash, so a walk runs strictly backwards.
    int32_t *heads;
    int32_t *chain;
    uint8_t *chunk_buf;
    lzma_model_t model;
    const uint8_t *input;
    uint64_t input_len;
    uint64_t pos;
};

// ---- Range encoder ------------------------------------------------------------

struct lzma_rc_encoder_t {
    // Bit 32 is a carry that still has to be added to bytes already held back in cache.
    uint64_t low;
    uint32_t range;
    uint8_t cache;
    // Counts the cache byte plus the 0xFF bytes queued behind it, which a carry would turn into
    // 0x00.
    uint64_t cache_size;  // pending bytes
    uint8_t *out;
    size_t written;
};

// cache_size starts at 1 with a zero cache, so the first byte written is the 0 that opens LZMA
// range coder data.
void rc_reset(lzma_rc_encoder_t *rc, uint8_t *out)
{
    *rc = {0, 0xFFFFFFFFu, 0, 1, out, 0};
}

void rc_shift_low(lzma_rc_encoder_t *rc)
{
    // A top byte of 0xFF without a carry cannot be written yet, since a later carry could ripple
    // through it; it is only counted. With cache 0x12, one queued 0xFF and low 0x120000000, the
    // loop writes 0x13 and 0x00, and 0x20 becomes the new cache.
    if (uint32_t(rc->low) < 0xFF000000u || (rc->low >> 32) != 0) {
        uint8_t carry = uint8_t(rc->low >> 32);
        uint8_t temp = rc->cache;
        do {
            rc->out[rc->written++] = uint8_t(temp + carry);
            temp = 0xFF;
        } while (--rc->cache_size != 0);
        rc->cache = uint8_t(rc->low >> 24);
    }
    rc->cache_size++;
    rc->low = (rc->low & 0x00FFFFFFu) << 8;
}

inline void rc_encode_bit(lzma_rc_encoder_t *rc, uint16_t *p, uint32_t bit)
{
    // *p is the chance of a zero bit in units of 1/2048. Each coded bit moves it by 1/32 of the
    // remaining distance: 1024 becomes 1056 after a 0 and 992 after a 1. The decoder repeats the
    // same steps, so the rounding must not change.
    uint32_t bound = (rc->range >> 11) * *p;
    if (!bit) {
        rc->range = bound;
        *p = uint16_t(*p + ((2048 - *p) >> 5));
    } else {
        rc->low += bound;
        rc->range -= bound;
        *p = uint16_t(*p - (*p >> 5));
    }
    while (rc->range < (1u << 24)) {
        rc->range <<= 8;
        rc_shift_low(rc);
    }
}

void rc_encode_direct(lzma_rc_encoder_t *rc, uint32_t value, uint32_t count)
{
    // Inside the body count is already decremented, so it is the index of the bit being coded,
    // highest first. These bits use no model: the range is simply halved.
    while (count--) {
        rc->range >>= 1;
        if ((value >> count) & 1)
            rc->low += rc->range;
        while (rc->range < (1u << 24)) {
            rc->range <<= 8;
            rc_shift_low(rc);
        }
    }
}

void rc_flush(lzma_rc_encoder_t *rc)
{
    // Five shifts push out the held-back byte and the four bytes of low; written is the chunk's
    // final size only after this.
    for (int i = 0; i < 5; i++)
        rc_shift_low(rc);
}

// Codes value most significant bit first through a tree of 2^bits - 1
// probabilities.
void lzma_encode_bittree(lzma_rc_encoder_t *rc, uint16_t *probs, uint32_t bits, uint32_t value)
{
    // m starts at 1 so that its leading one marks the depth in the tree. Value 5 in 3 bits uses
    // entries 1, 3 and 6.
    uint32_t m = 1;
    while (bits--) {
        uint32_t bit = (value >> bits) & 1;
        rc_encode_bit(rc, probs + m, bit);
        m = m << 1 | bit;
    }
}

void encode_bittree_reverse(lzma_rc_encoder_t *rc, uint16_t *probs, uint32_t bits, uint32_t value)
{
    // Same tree walk as lzma_encode_bittree, but the lowest bit goes first, as LZMA wants for the
    // low bits of a distance.
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t bit = (value >> i) & 1;
        rc_encode_bit(rc, probs + m, bit);
        m = m << 1 | bit;
    }
}

void lzma_encode_length(lzma_rc_encoder_t *rc, lzma_length_coder_t *coder, uint32_t pos_state,
                        uint32_t len)
{
    // Lengths 2 to 9 go to low, 10 to 17 to mid and 18 to 273 to high. Length 20 gives l = 18, so
    // two 1 bits and then 2 in the high tree. A length below 2 would wrap, so callers must not
    // pass one.
    uint32_t l = len - 2;
    if (l < 8) {
        rc_encode_bit(rc, &coder->choice, 0);
        lzma_encode_bittree(rc, coder->low[pos_state], 3, l);
    } else if (l < 16) {
        rc_encode_bit(rc, &coder->choice, 1);
        rc_encode_bit(rc, &coder->choice2, 0);
        lzma_encode_bittree(rc, coder->mid[pos_state], 3, l - 8);
    } else {
        rc_encode_bit(rc, &coder->choice, 1);
        rc_encode_bit(rc, &coder->choice2, 1);
        lzma_encode_bittree(rc, coder->high, 8, l - 16);
    }
}

// A repeat match of rep_index 0 to 3; index 0 with length 1 is the short
// repeat.
void lzma_encode_rep(lzma_model_t *m, lzma_rc_encoder_t *rc, uint32_t rep_index, uint32_t len,
                     uint32_t pos_state)
{
    uint32_t state = m->state;
    rc_encode_bit(rc, &m->is_match[state][pos_state], 1);
    rc_encode_bit(rc, &m->is_rep[state], 1);
    if (rep_index == 0) {
        rc_encode_bit(rc, &m->is_rep0[state], 0);
        rc_encode_bit(rc, &m->is_rep0_long[state][pos_state], len != 1);
    } else {
        // The chosen distance moves to the front and those before it slide down: with rep_index 2,
        // a b c d becomes c a b d. The decoder does the same, so a different order would make
        // later repeats point elsewhere.
        uint32_t dist;
        rc_encode_bit(rc, &m->is_rep0[state], 1);
        if (rep_index == 1) {
            rc_encode_bit(rc, &m->is_rep1[state], 0);
            dist = m->rep1;
        } else {
            rc_encode_bit(rc, &m->is_rep1[state], 1);
            rc_encode_bit(rc, &m->is_rep2[state], rep_index - 2);
            if (rep_index == 2) {
                dist = m->rep2;
            } else {
                dist = m->rep3;
                m->rep3 = m->rep2;
            }
            m->rep2 = m->rep1;
        }
        m->rep1 = m->rep0;
        m->rep0 = dist;
    }
    // The short repeat leaves before the length coder, which cannot express 1.
    if (len == 1) {
        m->state = state < 7 ? 9 : 11;
        return;
    }
    lzma_encode_length(rc, &m->rep_len, pos_state, len);
    m->state = state < 7 ? 8 : 11;
}

void free_state(xz_encoder_state_t *s)
{
    // Also cleans up a half-built state: calloc zeroed the pointers, and free accepts null.
    if (!s)
        return;
    free(s->heads);
    free(s->chain);
    free(s->chunk_buf);
    lzma_model_free(&s->model);
    free(s);
}

xz_encoder_state_t *xz_encoder_state_new(uint64_t max_input)
{
    if (max_input > 0x7FFFFFFF)
        return nullptr;  // chain entries are 32-bit positions
    auto *s = static_cast<xz_encoder_state_t *>(calloc(1, sizeof(xz_encoder_state_t)));
    if (!s)
        return nullptr;
    s->max_input = max_input;
    s->heads = static_cast<int32_t *>(malloc(HEADS * sizeof(int32_t)));
    // At least one entry is requested, because malloc(0) may return null and would look like a
    // failure. The entries need no initial value: insert writes chain[i] before any head can lead
    // to it.
    s->chain =
        static_cast<int32_t *>(malloc(size_t(std::max<uint64_t>(max_input, 1)) * sizeof(int32_t)));
    s->chunk_buf = static_cast<uint8_t *>(malloc(CHUNK_BUF));
    if (!s->heads || !s->chain || !s->chunk_buf || lzma_set_properties(&s->model, PROPS, 4) != 0) {
        free_state(s);
        return nullptr;
    }
    return s;
}

struct match_t {
    uint32_t len;
    uint32_t dist;  // 1-based
};

inline uint32_t hash3(const uint8_t *p)
{
    return ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) * 0x9E3779B1u) >> 16;
}

inline uint32_t match_length(const uint8_t *a, const uint8_t *b, uint32_t max)
{
    uint32_t n = 0;
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

match_t find_match(const xz_encoder_state_t *s, uint64_t i, const level_t &lv)
{
    const uint8_t *in = s->input;
    uint64_t n = s->input_len;
    // The hash reads three bytes, so the last two positions have no match.
    if (i + 3 > n)
        return {0, 0};
    uint32_t max = uint32_t(std::min<uint64_t>(LZMA_MATCH_MAX, n - i));
    uint32_t best = 0, best_dist = 0;
    int32_t cand = s->heads[hash3(in + i)];
    for (uint32_t k = 0; cand >= 0 && k < lv.depth; k++, cand = s->chain[cand]) {
        const uint8_t *c = in + cand;
        // A candidate can only beat the current best if it also agrees at index best, so one
        // compare skips most of the losers. The index stays inside the input because the loop ends
        // once best reaches max.
        if (c[0] != in[i] || c[best] != in[i + best])
            continue;
        uint32_t len = match_length(c, in + i, max);
        // Candidates come nearest first, so the strict comparison keeps the smallest distance
        // among equal lengths.
        if (len > best) {
            best = len;
            best_dist = uint32_t(i - uint64_t(cand));
            if (best >= lv.nice || best == max)
                break;
        }
    }
    // Short matches far away cost more to code than they save: length 3 is kept up to distance
    // 4096 and length 4 up to 262144. A length of 3 at distance 5000 is dropped.
    if (best < 3 || (best == 3 && best_dist - 1 > 4095) || (best == 4 && best_dist - 1 > 0x3FFFF))
        return {0, 0};
    return {best, best_dist};
}

inline void insert(xz_encoder_state_t *s, uint64_t i)
{
    // Must follow the search for the same position, or that position would find itself at distance
    // 0. Positions go in once each, in rising order.
    if (i + 3 > s->input_len)
        return;
    uint32_t h = hash3(s->input + i);
    s->chain[i] = s->heads[h];
    s->heads[h] = int32_t(i);
}

uint32_t dist_slot(uint32_t dist)
{
    if (dist < 4)
        return dist;
    // The slot is the position of the top bit, doubled, plus the bit below it. For dist 100
    // (binary 1100100) n is 6 and the next bit is 1, so the slot is 13.
    uint32_t n = 31 - uint32_t(__builtin_clz(dist));
    return 2 * n + ((dist >> (n - 1)) & 1);
}

void encode_match(lzma_model_t *m, lzma_rc_encoder_t *rc, uint32_t len, uint32_t dist1,
                  uint32_t pos_state)
{
    uint32_t state = m->state;
    rc_encode_bit(rc, &m->is_match[state][pos_state], 1);
    rc_encode_bit(rc, &m->is_rep[state], 0);
    lzma_encode_length(rc, &m->match_len, pos_state, len);
    // The model keeps distances zero-based, in rep0 to rep3 as well, so reading back needs the + 1
    // seen in encode_single and encode_chunks.
    uint32_t dist = dist1 - 1;
    uint32_t slot = dist_slot(dist);
    lzma_encode_bittree(rc, m->dist_slot[std::min<uint32_t>(len - 2, 3)], 6, slot);
    if (slot >= 4) {
        // The slot gives the two top bits; rest is what remains. Dist 100 has slot 13, 5 bits and
        // base 96, leaving 4. Dist 200 has slot 15, 6 bits and base 192, leaving 8: two direct
        // bits of 0, then 8 through the align tree.
        uint32_t direct = (slot >> 1) - 1;
        uint32_t base = (2 | (slot & 1)) << direct;
        uint32_t rest = dist - base;
        if (slot < 14) {
            encode_bittree_reverse(rc, m->dist_special + base - slot - 1, direct, rest);
        } else {
            rc_encode_direct(rc, rest >> 4, direct - 4);
            encode_bittree_reverse(rc, m->align, 4, rest & 15);
        }
    }
    m->rep3 = m->rep2;
    m->rep2 = m->rep1;
    m->rep1 = m->rep0;
    m->rep0 = dist;
    m->state = state < 7 ? 7 : 10;
}

// One position: a short repeat when the byte at rep0 matches, else a literal.
void encode_single(xz_encoder_state_t *s, lzma_rc_encoder_t *rc, uint64_t i)
{
    lzma_model_t *m = &s->model;
    const uint8_t *in = s->input;
    // Taken from the position in the whole input, not in the chunk, so it runs on across chunk
    // borders.
    uint32_t pos_state = uint32_t(i) & ((1u << m->pb) - 1);
    // The first test keeps the read from going before the start of the input.
    if (uint64_t(m->rep0) + 1 <= i && in[i] == in[i - m->rep0 - 1]) {
        lzma_encode_rep(m, rc, 0, 1, pos_state);
        return;
    }
    uint32_t state = m->state;
    rc_encode_bit(rc, &m->is_match[state][pos_state], 0);
    uint32_t prev = i ? in[i - 1] : 0;
    uint16_t *probs =
        m->literal + LZMA_LITERAL_CODER *
                         (((uint32_t(i) & ((1u << m->lp) - 1)) << m->lc) + (prev >> (8 - m->lc)));
    uint32_t byte = in[i], sym = 1;
    if (state < 7) {
        lzma_encode_bittree(rc, probs, 8, byte);
    } else {
        // After a match the byte at rep0 helps predict the literal. offs stays 0x100 while the
        // coded bits agree with that byte and drops to 0 at the first difference, after which the
        // plain probabilities are used.
        uint32_t match = in[i - m->rep0 - 1], offs = 0x100;
        for (int b = 7; b >= 0; b--) {
            uint32_t bit = (byte >> b) & 1;
            match <<= 1;
            uint32_t match_bit = match & offs;
            rc_encode_bit(rc, probs + offs + match_bit + sym, bit);
            sym = sym << 1 | bit;
            offs &= bit ? match_bit : ~match_bit;
        }
    }
    m->state = lzma_state_after_literal(state);
}

struct writer_t {
    uint8_t *out;
    size_t cap;
    size_t pos;
    // Once set it stays set and put writes nothing more, so a caller can make many writes and test
    // once. pos never exceeds cap, so cap - pos cannot wrap.
    bool overflow;
};

void put(writer_t *w, const void *src, size_t n)
{
    if (w->overflow || n > w->cap - w->pos) {
        w->overflow = true;
        return;
    }
    memcpy(w->out + w->pos, src, n);
    w->pos += n;
}

void put_byte(writer_t *w, uint8_t b)
{
    put(w, &b, 1);
}

void put_le32(writer_t *w, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(w, b, 4);
}

size_t varint(uint8_t *buf, uint64_t v)
{
    size_t n = 0;
    // Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
    // 0xAC 0x02.
    while (v >= 0x80) {
        buf[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    buf[n++] = uint8_t(v);
    return n;
}

struct chunker_t {
    bool dict_reset_written;
    bool lzma_written;
    // True at the start and after a stored chunk, whose discarded coding has changed the model in
    // ways the decoder never sees.
    bool reset_next;
    // The value of reset_next when the chunk was opened; the header written at its close has to
    // announce that reset.
    bool was_reset_for_chunk;
};

// Writes the chunk of input [c, i) whose LZMA coding is in rc.
void close_chunk(xz_encoder_state_t *s, lzma_rc_encoder_t *rc, chunker_t *ck, uint64_t c,
                 uint64_t i, writer_t *w)
{
    rc_flush(rc);
    uint64_t packed = rc->written, unpacked = i - c;
    // Storing costs no more here, so the coding in rc is dropped and the raw bytes are copied.
    // Control 1 resets the dictionary and 2 keeps it; the first chunk of a stream must reset it.
    if (packed >= unpacked) {
        for (uint64_t at = c; at < i; at += STORED_MAX) {
            uint64_t n = std::min<uint64_t>(STORED_MAX, i - at);
            put_byte(w, ck->dict_reset_written ? 2 : 1);
            ck->dict_reset_written = true;
            put_byte(w, uint8_t((n - 1) >> 8));
            put_byte(w, uint8_t(n - 1));
            put(w, s->input + at, size_t(n));
        }
        ck->reset_next = true;
        return;
    }
    // For 70000 bytes, size minus one is 0x1116F: control starts as 0x81 and the next bytes are
    // 0x11 and 0x6F.
    uint8_t control = uint8_t(0x80 + ((unpacked - 1) >> 16));
    bool props = false;
    if (!ck->dict_reset_written) {
        control += 0x60;
        // A stored chunk came first, so the dictionary is already reset but the decoder has not
        // yet received the properties byte.
        props = true;
    } else if (!ck->lzma_written) {
        control += 0x40;
        props = true;
    } else if (ck->was_reset_for_chunk) {
        control += 0x20;
    }
    uint8_t head[6] = {control,
                       uint8_t((unpacked - 1) >> 8),
                       uint8_t(unpacked - 1),
                       uint8_t((packed - 1) >> 8),
                       uint8_t(packed - 1),
                       PROPS};
    put(w, head, props ? 6 : 5);
    put(w, s->chunk_buf, size_t(packed));
    ck->dict_reset_written = ck->lzma_written = true;
    ck->reset_next = false;
}

void encode_chunks(xz_encoder_state_t *s, const level_t &lv, writer_t *w)
{
    const uint8_t *in = s->input;
    const uint64_t n = s->input_len;
    lzma_model_t *m = &s->model;
    lzma_rc_encoder_t rc;
    chunker_t ck{false, false, true, false};
    uint64_t c = 0;
    bool chunk_open = false;
    match_t kept{0, 0};
    uint64_t kept_pos = ~uint64_t(0);
    uint64_t i = 0;
    while (i < n) {
        // The check comes before coding, so one more match of full length must still fit the
        // unpacked limit, and its coded bits plus the flush the packed one. cache_size counts
        // because those bytes are still to be written.
        if (chunk_open && (i - c + LZMA_MATCH_MAX > CHUNK_IN_MAX ||
                           rc.cache_size + rc.written + 68 > CHUNK_OUT)) {
            close_chunk(s, &rc, &ck, c, i, w);
            chunk_open = false;
        }
        if (!chunk_open) {
            rc_reset(&rc, s->chunk_buf);
            ck.was_reset_for_chunk = ck.reset_next;
            if (ck.reset_next)
                lzma_reset_state(m);
            c = i;
            chunk_open = true;
        }
        // A match found by the lazy step one position earlier is reused instead of searched again.
        match_t best = kept_pos == i ? kept : find_match(s, i, lv);
        insert(s, i);
        uint32_t pos_state = uint32_t(i) & ((1u << m->pb) - 1);
        uint32_t max = uint32_t(std::min<uint64_t>(LZMA_MATCH_MAX, n - i));
        uint32_t reps[4] = {m->rep0, m->rep1, m->rep2, m->rep3};
        uint32_t rep_len = 0, rep_index = 0;
        for (uint32_t r = 0; r < 4; r++) {
            uint64_t dist = uint64_t(reps[r]) + 1;
            if (dist > i)
                continue;
            uint32_t len = match_length(in + i - dist, in + i, max);
            if (len > rep_len) {
                rep_len = len;
                rep_index = r;
            }
        }
        uint32_t I = best.len, K = rep_len;
        uint32_t advance;
        // A repeat needs no distance, so it wins even when somewhat shorter. A repeat of 5 beats a
        // match of 8 at distance 40000, but loses to it at distance 1000. With no match (I = 0)
        // the first test already holds.
        if (K >= 2 && (K + 1 >= I || (K + 2 >= I && best.dist - 1 > 511) ||
                       (K + 3 >= I && best.dist - 1 > 32767))) {
            lzma_encode_rep(m, &rc, rep_index, K, pos_state);
            advance = K;
        } else if (I == 0) {
            encode_single(s, &rc, i);
            advance = 1;
        } else {
            bool literal = false;
            if (lv.lazy && I < lv.nice && n - i >= 4) {
                match_t next = find_match(s, i + 1, lv);
                // Coding a literal first must pay for itself: the next position has to gain two
                // bytes, or one byte with a smaller distance. The test runs again there, so a
                // match can be put off repeatedly.
                if (next.len > I + 1 || (next.len == I + 1 && next.dist < best.dist)) {
                    kept = next;
                    kept_pos = i + 1;
                    literal = true;
                }
            }
            if (literal) {
                encode_single(s, &rc, i);
                advance = 1;
            } else {
                encode_match(m, &rc, I, best.dist, pos_state);
                advance = I;
            }
        }
        // Positions inside the match enter the chains too, so later data can match there; position
        // i itself went in above.
        for (uint64_t k = 1; k < advance; k++)
            insert(s, i + k);
        i += advance;
    }
    if (chunk_open)
        close_chunk(s, &rc, &ck, c, i, w);
}

int64_t encode_stream(xz_encoder_state_t *s, uint32_t level, const uint8_t *in, size_t in_len,
                      uint8_t *out, size_t out_cap)
{
    writer_t w{out, out_cap, 0, false};
    static const uint8_t stream_flags[2] = {0, 4};
    uint8_t header[12] = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 4};
    uint32_t crc = crc32_update(0, stream_flags, 2);
    for (int k = 0; k < 4; k++)
        header[8 + k] = uint8_t(crc >> (8 * k));
    put(&w, header, 12);
    uint32_t dict_byte = 0;
    if (in_len > 0) {
        // The smallest dictionary code that covers the whole input, since matches may reach back
        // to its first byte.
        dict_byte = 40;
        for (uint32_t b = 0; b < 40; b++)
            if (lzma2_dictionary_size(b) >= in_len) {
                dict_byte = b;
                break;
            }
    }
    // The first byte gives the header size as (2 + 1) * 4 = 12 bytes, CRC included; 0x21 is the
    // LZMA2 filter with one property byte.
    uint8_t block[8] = {2, 0, 0x21, 1, uint8_t(dict_byte), 0, 0, 0};
    put(&w, block, 8);
    put_le32(&w, crc32_update(0, block, 8));
    if (w.overflow)
        return CODEC_E_TOO_BIG;
    size_t data_start = w.pos;

    // Heads left from an earlier input would lead into positions of the wrong data; clearing them
    // also cuts off the old chain entries.
    std::fill(s->heads, s->heads + HEADS, -1);
    s->input = in;
    s->input_len = in_len;
    s->pos = 0;
    encode_chunks(s, levels[std::max<uint32_t>(1, std::min<uint32_t>(level, 9))], &w);
    s->input = nullptr;
    put_byte(&w, 0);
    // Header, data with its end marker, and check. It must be taken before the padding, which the
    // index does not count.
    uint64_t unpadded = 12 + (w.pos - data_start) + 8;
    // Both headers are 12 bytes long, so the stream position gives the right alignment. Without
    // the overflow test the loop would not end, as pos stops moving.
    while (!w.overflow && w.pos % 4)
        put_byte(&w, 0);
    uint64_t crc64 = crc64_update(0, in, in_len);
    put_le32(&w, uint32_t(crc64));
    put_le32(&w, uint32_t(crc64 >> 32));

    uint8_t index[32];
    size_t len = 0;
    index[len++] = 0;
    index[len++] = 1;
    len += varint(index + len, unpadded);
    len += varint(index + len, in_len);
    while (len % 4)
        index[len++] = 0;
    put(&w, index, len);
    put_le32(&w, crc32_update(0, index, len));
    uint8_t footer[12];
    // The index size with its CRC, in units of four bytes, minus one: a padded index of 8 bytes
    // gives (8 + 4) / 4 - 1 = 2.
    uint32_t backward = uint32_t((len + 4) / 4 - 1);
    for (int k = 0; k < 4; k++)
        footer[4 + k] = uint8_t(backward >> (8 * k));
    footer[8] = 0;
    footer[9] = 4;
    footer[10] = 'Y';
    footer[11] = 'Z';
    crc = crc32_update(0, footer + 4, 6);
    for (int k = 0; k < 4; k++)
        footer[k] = uint8_t(crc >> (8 * k));
    put(&w, footer, 12);
    if (w.overflow)
        return CODEC_E_TOO_BIG;
    return int64_t(w.pos);
}

int xz_encoder_init(codec_encoder_t *e, uint64_t max_input, uint32_t)
{
    e->state = xz_encoder_state_new(max_input);
    // A max_input above 0x7FFFFFFF also ends here, since the constructor returns null for it too.
    return e->state ? 0 : CODEC_E_NOMEM;
}

int64_t xz_encode(codec_encoder_t *e, const uint8_t *in, size_t in_len, uint8_t *out,
                  size_t out_cap)
{
    if (!out || (!in && in_len))
        return CODEC_E_INVALID;
    auto *s = static_cast<xz_encoder_state_t *>(e->state);
    xz_encoder_state_t *own = nullptr;
    // Without a prepared state, or with one whose chain is too short, a temporary state serves
    // this call alone; e->state stays as it is.
    if (!s || s->max_input < in_len) {
        own = s = xz_encoder_state_new(in_len);
        if (!s)
            return CODEC_E_NOMEM;
    }
    int64_t r = encode_stream(s, e->level, in, in_len, out, out_cap);
    free_state(own);
    return r;
}

void xz_encoder_free(codec_encoder_t *e)
{
    free_state(static_cast<xz_encoder_state_t *>(e->state));
    e->state = nullptr;
}

uint64_t xz_encode_bound(uint64_t n)
{
    // Allows 6 bytes of chunk headers per 32 KiB plus fixed framing: 100000 bytes give 100000 + 3
    // * 6 + 140 = 100158.
    return n + (n >> 15) * 6 + 140;
}

}  // namespace

const codec_encoder_ops_t xz_encoder_ops = {xz_encoder_init, xz_encode, xz_encoder_free,
                                            xz_encode_bound, 6};
