// "lzfse": LZFSE streams, a sequence of blocks each introduced by a magic:
// raw bytes ("bvx-"), LZVN opcodes ("bvxn"), LZFSE version 2 blocks
// ("bvx2", finite-state-entropy coded literals and literal/match/distance
// triples) and the end of the stream ("bvx$"). A compressed block is read
// whole into one reusable buffer before it is decoded.
#include "core/codec/codec_method.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Decodes a block stream into the framework's window as a resumable state machine. lzfse_step
// dispatches on the saved phase: block_magic prepares the next block, then raw_block, lzvn_block
// or triples writes its output and returns the phase to PHASE_MAGIC. Stored bytes go straight from
// input to window, while compressed blocks are first loaded by lzfse_read_block into a buffer that
// the later phase reads through pointers. For a version 2 block, v2_block decodes the literals up
// front and triples consumes them. Whatever is needed to resume lives in lzfse_state_t, so a phase
// can stop between opcodes or triples when room runs short.
constexpr uint64_t HISTORY = 262144;
constexpr uint64_t LOOKAHEAD = 2674;  // 315 literals and a match of 2359
// Block sizes come from the input, so this bounds what lzfse_read_block will allocate: 67108864
// bytes. Stored blocks never enter that buffer and are not limited by it.
constexpr uint64_t BLOCK_MAX = 64u << 20;
constexpr uint32_t LITERAL_STATES = 1024;
constexpr uint32_t L_STATES = 64, M_STATES = 64, D_STATES = 256;
constexpr uint32_t L_SYMBOLS = 20, M_SYMBOLS = 20, D_SYMBOLS = 64, LITERAL_SYMBOLS = 256;

// The magics are compared after a little-endian read, so 'b' (0x62) is the low byte and the fourth
// character the high one.
constexpr uint32_t MAGIC_END = 0x24787662;   // "bvx$"
constexpr uint32_t MAGIC_RAW = 0x2D787662;   // "bvx-"
constexpr uint32_t MAGIC_V1 = 0x31787662;    // "bvx1"
constexpr uint32_t MAGIC_V2 = 0x32787662;    // "bvx2"
constexpr uint32_t MAGIC_LZVN = 0x6E787662;  // "bvxn"

// Symbols 0 to 15 stand for themselves. The last four get the bases 16, 20, 28 and 60, so the
// largest value is 60 + 255 = 315, the literal count in LOOKAHEAD.
constexpr uint8_t l_extra[L_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
// The last four bases are 16, 24, 56 and 312, and 11 extra bits reach 312 + 2047 = 2359. A change
// here or in l_extra must be carried into LOOKAHEAD.
constexpr uint8_t m_extra[M_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
// Four symbols share each width from 0 to 15 bits. The last base is 229372, so the largest
// distance is 229372 + 32767 = 262139, just inside HISTORY.
constexpr uint8_t d_extra[D_SYMBOLS] = {
    0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,
    5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};

// PHASE_MAGIC is 0 because lzfse_init does not set the phase: a zeroed state starts by reading a
// magic.
enum : uint32_t {
    PHASE_MAGIC = 0,
    PHASE_RAW = 1,
    PHASE_LZVN = 2,
    PHASE_TRIPLES = 3,
    PHASE_END = 4
};

// One state of the literal coder: it yields symbol, and the next state is delta plus the next bits
// bits of the stream.
struct literal_entry_t {
    uint8_t symbol;
    uint8_t bits;
    int16_t delta;
};

// One state of an L, M or D coder. A single pull of total_bits serves both purposes: its low
// extra_bits are added to base to form the value, the bits above them are added to delta to form
// the next state.
struct value_entry_t {
    uint8_t total_bits;
    uint8_t extra_bits;
    int16_t delta;
    int32_t base;
};

// A backward bit reader: bytes are taken from the end of the payload
// towards its start; the next bit is the highest held.
struct backward_bits_t {
    const uint8_t *start;
    const uint8_t *pos;
    // Bits of accum above count stay zero, which lets bits_pull get the next value with a single
    // shift.
    uint64_t accum;
    int32_t count;
    // Sticky: once set it is not cleared until the reader is initialised again, so callers can
    // decode a whole group and test it once afterwards.
    uint8_t overrun;
};

// lzfse_init sets only block and block_cap, so the rest must arrive zeroed: the phase has to be
// PHASE_MAGIC, and literals has to be null for the first realloc or for free.
struct lzfse_state_t {
    uint32_t phase;
    uint8_t *block;
    uint64_t block_cap;
    // An absolute position in the output, compared with window.produced; it is not an offset into
    // block.
    uint64_t block_end;
    uint32_t raw_left;
    // Points into block, as do the pointers in lmd. They stay valid because block is only refilled
    // or moved from PHASE_MAGIC, when the previous block is finished.
    const uint8_t *lzvn_payload;
    uint64_t lzvn_size;
    uint64_t lzvn_pos;
    uint64_t lzvn_distance;
    uint32_t n_raw_bytes, n_literals, n_matches, n_literal_payload_bytes, n_lmd_payload_bytes;
    uint32_t literal_drop, lmd_drop;
    uint16_t literal_state[4];
    uint16_t l_state0, m_state0, d_state0;
    uint32_t header_size;
    uint16_t l_freq[L_SYMBOLS], m_freq[M_SYMBOLS], d_freq[D_SYMBOLS];
    uint16_t literal_freq[LITERAL_SYMBOLS];
    uint8_t *literals;
    uint64_t literals_cap;
    uint32_t literal_pos;
    uint32_t matches_left;
    uint32_t distance;
    uint16_t l_state, m_state, d_state;
    backward_bits_t lmd;
    literal_entry_t literal_table[LITERAL_STATES];
    value_entry_t l_table[L_STATES];
    value_entry_t m_table[M_STATES];
    value_entry_t d_table[D_STATES];
};

int fail(codec_decoder_t *d, int status, const char *text)
{
    return codec_decoder_fail(d, status, text);
}

// Assembling the value from bytes makes the result independent of the host's byte order and of the
// alignment of p.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const uint8_t *p)
{
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

// 0 or -1: the reader starts at end, dropping its top drop bits (0 to 7),
// which must be zero.
int lzfse_bits_init(backward_bits_t *r, const uint8_t *start, const uint8_t *end, uint32_t drop)
{
    // With bits to drop, 7 bytes are loaded and 49 to 55 bits count; with none, 8 bytes give a
    // full 64. A payload shorter than the load is refused, so pos never starts before start.
    uint32_t load = drop ? 7 : 8;
    *r = {start, end, 0, 0, 0};
    if (drop > 7 || uint64_t(end - start) < load)
        return -1;
    r->pos = end - load;
    for (uint32_t i = load; i-- > 0;)
        r->accum = r->accum << 8 | r->pos[i];
    r->count = int32_t(8 * load - drop);
    // The test for 64 comes first because shifting a 64-bit value by 64 is undefined; with a full
    // load there are no dropped bits to check.
    if (r->count < 64 && (r->accum >> r->count) != 0)
        return -1;
    return 0;
}

// Tops the reader up with whole bytes to 56 to 63 bits; marks an overrun
// when a byte before the payload's start is wanted.
inline void bits_refill(backward_bits_t *r)
{
    // A count of 49 gives (63 - 49) / 8 = 1 byte and 57 bits held. For 64, the value right after a
    // full load, -1 / 8 truncates to 0 and nothing is read.
    for (int need = (63 - r->count) / 8; need > 0; need--) {
        if (r->pos == r->start) {
            r->overrun = 1;
            return;
        }
        r->accum = r->accum << 8 | *--r->pos;
        r->count += 8;
    }
}

inline uint64_t bits_pull(backward_bits_t *r, uint32_t n)
{
    // Needed for a reader still holding 64 bits: going on with n = 0 would shift by 64. For n of 1
    // or more, count is at most 63 at the shifts below.
    if (n == 0)
        return 0;
    if (int32_t(n) > r->count) {
        r->overrun = 1;
        return 0;
    }
    r->count -= int32_t(n);
    uint64_t v = r->accum >> r->count;
    r->accum &= (uint64_t(1) << r->count) - 1;
    return v;
}

// The table of an FSE coder: symbol i takes frequencies[i] consecutive
// states. -1 when the frequencies sum to more than the states.
template <typename Entry, typename Fill>
int build_table(Entry *table, uint32_t states, uint32_t symbols, const uint16_t *frequencies,
                Fill fill)
{
    // States that no symbol claims remain zero entries: symbol 0, no bits, next state 0. Such a
    // state still leads to a valid index when the frequencies sum to less than states.
    memset(table, 0, sizeof(Entry) * states);
    uint32_t sum = 0;
    int state_clz = __builtin_clz(states);
    for (uint32_t i = 0; i < symbols; i++) {
        uint32_t f = frequencies[i];
        if (f == 0)
            continue;
        // Comparing with the remainder keeps the writes inside the table. It also ensures f <=
        // states, so k below is not negative.
        if (f > states - sum)
            return -1;
        // k is the larger bit count of this symbol; its first j0 states read k bits, the others k
        // - 1. With 64 states and f = 3, k = 5 and j0 = 4 - 3 = 1: the first state leads to
        // 32..63, the other two read 4 bits and lead to 0..15 and 16..31. The three ranges cover
        // each state once, so decoding cannot leave the table. When f equals states, k is 0 and j0
        // is f, so the k - 1 branch is not reached.
        int k = __builtin_clz(f) - state_clz;
        uint32_t j0 = ((2 * states) >> k) - f;
        for (uint32_t j = 0; j < f; j++) {
            if (j < j0)
                fill(table[sum + j], i, k, int16_t(((f + j) << k) - states));
            else
                fill(table[sum + j], i, k - 1, int16_t((j - j0) << (k - 1)));
        }
        sum += f;
    }
    return 0;
}

int build_literal_table(lzfse_state_t *s)
{
    return build_table(s->literal_table, LITERAL_STATES, LITERAL_SYMBOLS, s->literal_freq,
                       [](literal_entry_t &e, uint32_t symbol, int k, int16_t delta) {
                           e = {uint8_t(symbol), uint8_t(k), delta};
                       });
}

// The value table of the L, M or D coder, with bases accumulated from the
// extra bits.
int lzfse_build_value_table(value_entry_t *table, uint32_t states, uint32_t symbols,
                            const uint16_t *frequencies, const uint8_t *extra)
{
    // Sized for the largest of the three alphabets, since L and M have only 20 symbols.
    int32_t bases[D_SYMBOLS];
    int32_t base = 0;
    for (uint32_t i = 0; i < symbols; i++) {
        bases[i] = base;
        base += int32_t(1) << extra[i];
    }
    return build_table(table, states, symbols, frequencies,
                       [&](value_entry_t &e, uint32_t symbol, int k, int16_t delta) {
                           e = {uint8_t(k + extra[symbol]), extra[symbol], delta, bases[symbol]};
                       });
}

inline uint8_t literal_decode(uint16_t *state, const literal_entry_t *table, backward_bits_t *r)
{
    // The entry is looked up before the state is overwritten, because the symbol belongs to the
    // old state.
    const literal_entry_t &e = table[*state];
    *state = uint16_t(e.delta + int32_t(bits_pull(r, e.bits)));
    return e.symbol;
}

inline uint32_t value_decode(uint16_t *state, const value_entry_t *table, backward_bits_t *r)
{
    const value_entry_t &e = table[*state];
    // At most 6 + 8 bits for L, 6 + 11 for M and 8 + 15 for D, 54 in all, so the 56 bits of one
    // refill cover a whole triple.
    uint64_t bits = bits_pull(r, e.total_bits);
    *state = uint16_t(e.delta + int32_t(bits >> e.extra_bits));
    return uint32_t(e.base + int32_t(bits & ((uint64_t(1) << e.extra_bits) - 1)));
}

// Makes the block buffer hold offset + n bytes and reads n input bytes to
// the offset.
int lzfse_read_block(codec_decoder_t *d, lzfse_state_t *s, uint64_t offset, uint64_t n)
{
    // Callers pass 32-bit sizes in 64-bit variables, so this sum cannot wrap.
    if (offset + n > BLOCK_MAX)
        return fail(d, CODEC_E_UNSUPPORTED, "lzfse: block too large");
    if (s->block_cap < offset + n) {
        uint64_t cap = s->block_cap ? s->block_cap : 65536;
        // Doubling from 65536 passes through powers of two and therefore stops at BLOCK_MAX at the
        // latest.
        while (cap < offset + n)
            cap *= 2;
        // realloc may move the buffer, so pointers into it must be taken after the last read of a
        // block. On failure the old buffer is still owned by the state and is freed by
        // lzfse_cleanup.
        auto *grown = static_cast<uint8_t *>(realloc(s->block, size_t(cap)));
        if (!grown)
            return fail(d, CODEC_E_NOMEM, "lzfse: out of memory");
        s->block = grown;
        s->block_cap = cap;
    }
    if (codec_input_read(&d->in, s->block + offset, size_t(n)) != n)
        return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated block");
    return 0;
}

// Appends n bytes from distance back; 1 <= distance <= produced.
void lzfse_window_copy(codec_window_t *w, uint64_t distance, uint64_t n)
{
    codec_window_copy(w, distance, n);
}

// The 360 frequencies of a version 2 header, from its bytes after the
// first 32. -1 when a value needs more bits than remain.
int decode_frequencies(lzfse_state_t *s)
{
    // Indexed by the next five bits, lowest first. Codes shorter than five bits appear once for
    // every setting of the bits above them, which belong to the next code.
    static const uint8_t nbits_table[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                            2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static const uint8_t value_table[32] = {0, 2, 1, 4, 0, 3, 1, 0, 0, 2, 1, 5, 0, 3, 1, 0,
                                            0, 2, 1, 6, 0, 3, 1, 0, 0, 2, 1, 7, 0, 3, 1, 0};
    uint16_t *dst[4] = {s->l_freq, s->m_freq, s->d_freq, s->literal_freq};
    const uint32_t counts[4] = {L_SYMBOLS, M_SYMBOLS, D_SYMBOLS, LITERAL_SYMBOLS};
    const uint8_t *src = s->block + 32, *end = s->block + s->header_size;
    uint32_t accum = 0;
    int held = 0;
    for (int t = 0; t < 4; t++) {
        for (uint32_t i = 0; i < counts[t]; i++) {
            // While input lasts this leaves at least 25 bits, more than the longest code of 14;
            // stopping at 24 keeps the new byte within the 32-bit accumulator.
            while (src < end && held <= 24) {
                accum |= uint32_t(*src++) << held;
                held += 8;
            }
            uint32_t b = accum & 31;
            int n = nbits_table[b];
            if (n > held)
                return -1;
            uint32_t v = value_table[b];
            // The two long codes carry their value after a 4-bit prefix: 4 bits give 8 to 23, 10
            // bits give 24 to 1047. With the low byte 0x57, the prefix is 7 and the value is 8 + 5
            // = 13.
            if (n == 8)
                v = 8 + ((accum >> 4) & 0xF);
            else if (n == 14)
                v = 24 + ((accum >> 4) & 0x3FF);
            dst[t][i] = uint16_t(v);
            accum >>= n;
            held -= n;
        }
    }
    return 0;
}

int v2_block(codec_decoder_t *d, lzfse_state_t *s)
{
    // Puts back the magic that block_magic consumed, so that header offsets count from the start
    // of the block. The 32 bytes fit without a check because lzfse_init allocated 65536.
    memcpy(s->block, "bvx2", 4);
    if (codec_input_read(&d->in, s->block + 4, 28) != 28)
        return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated block");
    const uint8_t *h = s->block;
    uint64_t v0 = le64(h + 8), v1 = le64(h + 16), v2 = le64(h + 24);
    s->n_raw_bytes = le32(h + 4);
    s->header_size = uint32_t(v2);
    if (s->header_size < 32 || s->header_size > 65536)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad header size");
    int r = lzfse_read_block(d, s, 32, s->header_size - 32);
    if (r < 0)
        return r;
    s->n_literals = uint32_t(v0 & 0xFFFFF);
    s->n_literal_payload_bytes = uint32_t((v0 >> 20) & 0xFFFFF);
    s->n_matches = uint32_t((v0 >> 40) & 0xFFFFF);
    // The field holds 7 minus the number of unused bits, so a field of 7 drops none and a field of
    // 0 drops 7.
    s->literal_drop = 7 - uint32_t((v0 >> 60) & 7);
    for (int i = 0; i < 4; i++)
        s->literal_state[i] = uint16_t((v1 >> (10 * i)) & 0x3FF);
    s->n_lmd_payload_bytes = uint32_t((v1 >> 40) & 0xFFFFF);
    s->lmd_drop = 7 - uint32_t((v1 >> 60) & 7);
    s->l_state0 = uint16_t((v2 >> 32) & 0x3FF);
    s->m_state0 = uint16_t((v2 >> 42) & 0x3FF);
    s->d_state0 = uint16_t((v2 >> 52) & 0x3FF);
    // The fields are 10 bits wide but these tables have 64, 64 and 256 entries. The literal states
    // need no test, as their table has 1024. Only starting states need checking; later ones come
    // from the tables.
    if (s->l_state0 >= L_STATES || s->m_state0 >= M_STATES || s->d_state0 >= D_STATES)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad block header");
    if (decode_frequencies(s) != 0)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad block header");
    r = lzfse_read_block(d, s, s->header_size,
                         uint64_t(s->n_literal_payload_bytes) + s->n_lmd_payload_bytes);
    if (r < 0)
        return r;

    // Literals are decoded in fours, so up to three bytes past n_literals are written. For 5
    // literals the buffer must hold 8.
    uint64_t want = (uint64_t(s->n_literals) + 3) & ~uint64_t(3);
    if (s->literals_cap < want) {
        auto *grown = static_cast<uint8_t *>(realloc(s->literals, size_t(want)));
        if (!grown)
            return fail(d, CODEC_E_NOMEM, "lzfse: out of memory");
        s->literals = grown;
        s->literals_cap = want;
    }
    if (build_literal_table(s) != 0)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad literal frequencies");
    // Taken only now because the payload read above may have moved the block. The literal payload
    // ends where the triple payload begins, and each is read backwards from its end.
    const uint8_t *literal_start = s->block + s->header_size;
    const uint8_t *lmd_start = literal_start + s->n_literal_payload_bytes;
    backward_bits_t lit;
    if (lzfse_bits_init(&lit, literal_start, lmd_start, s->literal_drop) != 0)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad literal stream");
    uint16_t states[4] = {s->literal_state[0], s->literal_state[1], s->literal_state[2],
                          s->literal_state[3]};
    // Four interleaved states share one bit stream and must be advanced in this order. Each takes
    // at most 10 bits, so one refill is enough for all four.
    for (uint32_t i = 0; i < s->n_literals; i += 4) {
        bits_refill(&lit);
        for (int k = 0; k < 4; k++)
            s->literals[i + uint32_t(k)] = literal_decode(&states[k], s->literal_table, &lit);
        if (lit.overrun)
            return fail(d, CODEC_E_MALFORMED, "lzfse: literal stream overrun");
    }

    if (lzfse_build_value_table(s->l_table, L_STATES, L_SYMBOLS, s->l_freq, l_extra) != 0 ||
        lzfse_build_value_table(s->m_table, M_STATES, M_SYMBOLS, s->m_freq, m_extra) != 0 ||
        lzfse_build_value_table(s->d_table, D_STATES, D_SYMBOLS, s->d_freq, d_extra) != 0)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad frequencies");
    if (lzfse_bits_init(&s->lmd, lmd_start, lmd_start + s->n_lmd_payload_bytes, s->lmd_drop) != 0)
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad triple stream");
    s->literal_pos = 0;
    s->matches_left = s->n_matches;
    // The previous distance does not carry over between blocks: a match in the first triple must
    // bring its own, or triples rejects it.
    s->distance = 0;
    s->l_state = s->l_state0;
    s->m_state = s->m_state0;
    s->d_state = s->d_state0;
    s->block_end = d->window.produced + s->n_raw_bytes;
    s->phase = PHASE_TRIPLES;
    return 0;
}

// Reads u32 header words after a known magic.
bool header_words(codec_decoder_t *d, uint32_t *words, int n)
{
    // Room for two words, so n must not exceed 2.
    uint8_t b[8];
    if (codec_input_read(&d->in, b, size_t(4 * n)) != size_t(4 * n))
        return false;
    for (int i = 0; i < n; i++)
        words[i] = le32(b + 4 * i);
    return true;
}

int block_magic(codec_decoder_t *d, lzfse_state_t *s)
{
    // Running out of input here is an error, since a stream has to finish with the end magic.
    uint8_t b[4];
    if (codec_input_read(&d->in, b, 4) != 4)
        return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated stream");
    uint32_t words[2];
    switch (le32(b)) {
    case MAGIC_END:
        s->phase = PHASE_END;
        return CODEC_END;
    case MAGIC_RAW:
        if (!header_words(d, words, 1))
            return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated block header");
        s->raw_left = words[0];
        s->phase = PHASE_RAW;
        return 0;
    case MAGIC_V1:
        return fail(d, CODEC_E_UNSUPPORTED, "lzfse: unpacked (v1) block header");
    case MAGIC_V2:
        return v2_block(d, s);
    case MAGIC_LZVN: {
        if (!header_words(d, words, 2))
            return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated block header");
        // words[0] is the decoded size and words[1] the payload size; only the payload is loaded.
        int r = lzfse_read_block(d, s, 0, words[1]);
        if (r < 0)
            return r;
        s->lzvn_payload = s->block;
        s->lzvn_size = words[1];
        s->lzvn_pos = 0;
        s->lzvn_distance = 0;
        s->block_end = d->window.produced + words[0];
        s->phase = PHASE_LZVN;
        return 0;
    }
    default:
        return fail(d, CODEC_E_MALFORMED, "lzfse: bad block magic");
    }
}

// A phase returns 0 to go on, SUSPEND when the room or the size stops it,
// CODEC_END or a failure.
constexpr int SUSPEND = 2;

// Tested before each opcode or triple, which are then written whole without further room checks. A
// triple can write 2674 bytes, an LZVN opcode at most 271.
bool stopped(const codec_decoder_t *d)
{
    return codec_window_room(&d->window) < LOOKAHEAD ||
           (d->exact && d->window.produced >= d->limit);
}

int raw_block(codec_decoder_t *d, lzfse_state_t *s)
{
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    while (s->raw_left) {
        // Any amount of room will do here, as a stored run can be split anywhere and raw_left
        // remembers the rest.
        uint64_t room = codec_window_room(&w);
        if (room == 0)
            return SUSPEND;
        if (!codec_input_fill(&in))
            return fail(d, CODEC_E_TRUNCATED, "lzfse: truncated stored block");
        uint64_t n = std::min({in.end - in.pos, uint64_t(s->raw_left), room});
        codec_window_put(&w, in.data + in.pos, n);
        in.pos += n;
        s->raw_left -= uint32_t(n);
    }
    s->phase = PHASE_MAGIC;
    return 0;
}

int lzvn_block(codec_decoder_t *d, lzfse_state_t *s)
{
    codec_window_t &w = d->window;
    const uint8_t *p = s->lzvn_payload;
    const uint64_t size = s->lzvn_size;
    while (!stopped(d)) {
        uint64_t at = s->lzvn_pos;
        // The payload must finish with opcode 6; running off its end is an error even if enough
        // bytes were produced.
        if (at >= size)
            return fail(d, CODEC_E_TRUNCATED, "lzvn: truncated block");
        uint8_t op = p[at];
        if (op == 6) {
            if (w.produced != s->block_end)
                return fail(d, CODEC_E_MALFORMED, "lzvn: a block decodes short of its size");
            s->phase = PHASE_MAGIC;
            return 0;
        }
        // These two opcodes do nothing and occupy one byte. They must be handled before the range
        // test below, which would reject them.
        if (op == 14 || op == 22) {
            s->lzvn_pos++;
            continue;
        }
        uint8_t low = op & 7;
        if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF) || (op < 0x40 && low == 6))
            return fail(d, CODEC_E_MALFORMED, "lzvn: undefined opcode");
        uint64_t opbytes, literals, match;
        uint64_t distance = s->lzvn_distance;
        bool new_distance = false;
        // Operand bytes past the payload read as 0, so the fields can be decoded first and the
        // length checked once, before anything is written.
        auto byte = [&](uint64_t i) { return at + i < size ? p[at + i] : uint8_t(0); };
        if (op >= 0xA0 && op <= 0xBF) {  // medium distance
            opbytes = 3;
            uint32_t word = uint32_t(byte(1)) | uint32_t(byte(2)) << 8;
            literals = (op >> 3) & 3;
            // The match length is split: three high bits in the opcode, two low bits in the next
            // byte. For A9 05 01 the word is 0x0105, giving 1 literal, a match of (4 | 1) + 3 = 8
            // and distance 261 >> 2 = 65.
            match = ((uint64_t(op & 7) << 2) | (word & 3)) + 3;
            distance = word >> 2;
            new_distance = true;
        } else if (op == 0xE0) {  // large literal
            opbytes = 2;
            literals = uint64_t(byte(1)) + 16;
            match = 0;
        } else if (op > 0xE0 && op <= 0xEF) {  // small literal
            opbytes = 1;
            literals = op & 0xF;
            match = 0;
        } else if (op == 0xF0) {  // large match, previous distance
            opbytes = 2;
            literals = 0;
            match = uint64_t(byte(1)) + 16;
        } else if (op > 0xF0) {  // small match, previous distance
            opbytes = 1;
            literals = 0;
            match = op & 0xF;
        } else {
            // Two bits of literal count, three of match length, three selecting the distance form.
            // For 4A 10 that is 1 literal, a match of 1 + 3 = 4 and distance 2 * 256 + 16 = 528.
            literals = op >> 6;
            match = ((op >> 3) & 7) + 3u;
            if (low == 6) {  // previous distance
                opbytes = 1;
            } else if (low == 7) {  // large distance
                opbytes = 3;
                distance = uint64_t(byte(1)) | uint64_t(byte(2)) << 8;
                new_distance = true;
            } else {  // small distance
                opbytes = 2;
                distance = uint64_t(low) << 8 | byte(1);
                new_distance = true;
            }
        }
        if (opbytes > size - at)
            return fail(d, CODEC_E_TRUNCATED, "lzvn: truncated opcode");
        if (literals > size - at - opbytes)
            return fail(d, CODEC_E_TRUNCATED, "lzvn: truncated literals");
        // Because each opcode passes this test, produced never exceeds block_end within the block
        // and the subtraction cannot wrap.
        if (literals + match > s->block_end - w.produced)
            return fail(d, CODEC_E_MALFORMED, "lzvn: an opcode runs past its block");
        codec_window_put(&w, p + at + opbytes, literals);
        s->lzvn_pos = at + opbytes + literals;
        if (new_distance)
            s->lzvn_distance = distance;
        if (match) {
            // Checked after the literals are written, since a match may reach back into them. The
            // zero case catches a previous-distance opcode with no distance set yet in this block.
            if (distance == 0 || distance > w.produced)
                return fail(d, CODEC_E_MALFORMED, "lzvn: distance before the start of the output");
            lzfse_window_copy(&w, distance, match);
        }
    }
    return SUSPEND;
}

int triples(codec_decoder_t *d, lzfse_state_t *s)
{
    codec_window_t &w = d->window;
    backward_bits_t *r = &s->lmd;
    while (s->matches_left > 0) {
        if (stopped(d))
            return SUSPEND;
        bits_refill(r);
        // The stream stores L, M and D in this order, so the three calls cannot be swapped.
        uint32_t l = value_decode(&s->l_state, s->l_table, r);
        uint32_t m = value_decode(&s->m_state, s->m_table, r);
        uint32_t dist = value_decode(&s->d_state, s->d_table, r);
        if (r->overrun)
            return fail(d, CODEC_E_MALFORMED, "lzfse: triple stream overrun");
        // A decoded distance of 0 means to reuse the last one.
        if (dist != 0)
            s->distance = dist;
        if (l > s->n_literals - s->literal_pos || uint64_t(l) + m > s->block_end - w.produced)
            return fail(d, CODEC_E_MALFORMED, "lzfse: a triple runs past its block");
        codec_window_put(&w, s->literals + s->literal_pos, l);
        s->literal_pos += l;
        if (m > 0) {
            if (s->distance == 0 || s->distance > w.produced)
                return fail(d, CODEC_E_MALFORMED, "lzfse: distance before the start of the output");
            lzfse_window_copy(&w, s->distance, m);
        }
        s->matches_left--;
    }
    // Reached only once all triples are consumed; literals left over are not an error, but a wrong
    // output size is.
    if (w.produced != s->block_end)
        return fail(d, CODEC_E_MALFORMED, "lzfse: a block decodes short of its size");
    s->phase = PHASE_MAGIC;
    return 0;
}

int lzfse_init(codec_decoder_t *d)
{
    auto *s = static_cast<lzfse_state_t *>(d->state);
    s->block = static_cast<uint8_t *>(malloc(65536));
    if (!s->block)
        return CODEC_E_NOMEM;
    s->block_cap = 65536;
    return 0;
}

int lzfse_step(codec_decoder_t *d)
{
    auto *s = static_cast<lzfse_state_t *>(d->state);
    for (;;) {
        int r;
        // A phase that returns 0 has changed s->phase, so the loop dispatches again without
        // returning to the caller. After the end magic, further calls keep returning CODEC_END.
        switch (s->phase) {
        case PHASE_MAGIC:
            r = block_magic(d, s);
            break;
        case PHASE_RAW:
            r = raw_block(d, s);
            break;
        case PHASE_LZVN:
            r = lzvn_block(d, s);
            break;
        case PHASE_TRIPLES:
            r = triples(d, s);
            break;
        default:
            return CODEC_END;
        }
        if (r == SUSPEND)
            return CODEC_MORE;
        if (r != 0)
            return r;
    }
}

void lzfse_cleanup(codec_decoder_t *d)
{
    // Either pointer may be null, after a failed init or when no literals were ever needed; free
    // accepts that.
    auto *s = static_cast<lzfse_state_t *>(d->state);
    free(s->block);
    free(s->literals);
}

}  // namespace

// LOOKAHEAD is also the room that stopped() demands, so the two must stay the same constant or
// decoding could suspend without progress.
const codec_decoder_ops_t lzfse_decoder_ops = {
    sizeof(lzfse_state_t), HISTORY, LOOKAHEAD, false, lzfse_init, lzfse_step, lzfse_cleanup};
