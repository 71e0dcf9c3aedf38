// Deflate encoding: the "zlib" method's encoder, the chunked zlib deflater
// and the streaming zlib writer. Greedy hash-chain matching within the
// 32768-byte window, then blocks of at most 32768 symbols, each written
// stored, with the fixed code or with a dynamic code, whichever an exact bit
// count finds cheapest. Matching looks no further back than the window, so a
// stream made piece by piece is the same as one made of the whole input.
#include "core/codec/deflate.h"
#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"
#include "core/codec/deflate_tables.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HASH_SIZE = 32768;
constexpr int64_t MAX_DISTANCE = 32768;
constexpr int MAX_MATCH = 258;
constexpr int MIN_MATCH = 3;
constexpr size_t BLOCK_SYMBOLS = 32768;
constexpr int LITLEN_SYMBOLS = 286;
constexpr int DIST_SYMBOLS = 30;
constexpr int CLEN_SYMBOLS = 19;
constexpr size_t STORED_MAX = 65535;

// Chain links kept by position modulo this, larger than the window.
constexpr uint64_t PREV_RING = 65536;
// Bytes a position needs after it before it can be matched while more input
// may follow: the longest match and the hash of its last inserted position.
constexpr uint64_t LOOKAHEAD = MAX_MATCH + MIN_MATCH - 1;

constexpr int candidates_of_level[10] = {0, 4, 8, 16, 32, 48, 64, 128, 256, 1024};

struct deflate_symbol_t {
    uint16_t value;     // a literal byte, or a match length 3-258
    uint16_t distance;  // 0 for a literal, else 1-32768
};

}  // namespace

// The matcher's state over one stream: positions count from the stream's
// first byte; the symbols are those of the block being gathered.
struct deflate_match_state_t {
    int64_t *heads;  // the latest position of each hash, -1 for none
    int64_t *prev;   // by position modulo PREV_RING: the previous one of its hash
    deflate_symbol_t *symbols;
    size_t count;
    uint64_t block_start;  // the block's first byte
    uint64_t block_raw;    // and its length
    uint64_t next;         // the next position to match
};

namespace {

void match_state_free(deflate_match_state_t *m)
{
    if (!m)
        return;
    free(m->heads);
    free(m->prev);
    free(m->symbols);
    free(m);
}

// One-shot inputs stay below 2^31 bytes, as they always have.
deflate_match_state_t *zlib_deflate_state_new(uint64_t capacity)
{
    if (capacity > uint64_t(INT32_MAX))
        return nullptr;
    auto *m = static_cast<deflate_match_state_t *>(calloc(1, sizeof(deflate_match_state_t)));
    if (!m)
        return nullptr;
    m->heads = static_cast<int64_t *>(malloc(HASH_SIZE * sizeof(int64_t)));
    m->prev = static_cast<int64_t *>(malloc(PREV_RING * sizeof(int64_t)));
    m->symbols = static_cast<deflate_symbol_t *>(malloc(BLOCK_SYMBOLS * sizeof(deflate_symbol_t)));
    if (!m->heads || !m->prev || !m->symbols) {
        match_state_free(m);
        return nullptr;
    }
    return m;
}

// ---- Bit writer ---------------------------------------------------------------

// Bytes past out_cap are counted but not stored, so out_pos ends as the size
// the stream needed.
struct deflate_writer_t {
    uint8_t *out;
    uint64_t out_cap;
    uint64_t out_pos;
    uint64_t bits;
    int bit_count;
};

inline void put_byte(deflate_writer_t &w, uint8_t b)
{
    if (w.out_pos < w.out_cap)
        w.out[w.out_pos] = b;
    w.out_pos++;
}

// n <= 32.
inline void put_bits(deflate_writer_t &w, uint32_t value, int n)
{
    w.bits |= uint64_t(value) << w.bit_count;
    w.bit_count += n;
    if (w.bit_count < 32)
        return;
    if (w.out_pos + 4 <= w.out_cap) {
        uint8_t *p = w.out + w.out_pos;
        p[0] = uint8_t(w.bits);
        p[1] = uint8_t(w.bits >> 8);
        p[2] = uint8_t(w.bits >> 16);
        p[3] = uint8_t(w.bits >> 24);
        w.out_pos += 4;
    } else {
        for (int i = 0; i < 4; i++)
            put_byte(w, uint8_t(w.bits >> (8 * i)));
    }
    w.bits >>= 32;
    w.bit_count -= 32;
}

// Writes out the whole bytes held and a last partial byte with zero high bits.
void flush_to_byte(deflate_writer_t &w)
{
    while (w.bit_count > 0) {
        put_byte(w, uint8_t(w.bits));
        w.bits >>= 8;
        w.bit_count = std::max(w.bit_count - 8, 0);
    }
    w.bits = 0;
}

void deflate_write_stored(deflate_writer_t &w, const uint8_t *in, size_t n, bool final)
{
    size_t off = 0;
    do {
        size_t piece = std::min(n - off, STORED_MAX);
        bool last = off + piece == n;
        put_bits(w, final && last ? 1 : 0, 3);
        flush_to_byte(w);
        put_byte(w, uint8_t(piece));
        put_byte(w, uint8_t(piece >> 8));
        put_byte(w, uint8_t(~piece));
        put_byte(w, uint8_t(~piece >> 8));
        if (piece && w.out_pos + piece <= w.out_cap)
            memcpy(w.out + w.out_pos, in + off, piece);
        w.out_pos += piece;
        off += piece;
    } while (off < n);
}

// ---- Codes --------------------------------------------------------------------

constexpr std::array<uint8_t, 259> make_length_symbols()
{
    std::array<uint8_t, 259> t{};
    for (int s = 0; s < 29; s++)
        for (int len = deflate_length_base[s];
             len < 259 && len < deflate_length_base[s] + (1 << deflate_length_extra[s]); len++)
            t[size_t(len)] = uint8_t(s);
    t[258] = 28;
    return t;
}

constexpr std::array<uint8_t, 259> length_symbols = make_length_symbols();

// 3-258 to 0-28 (the literal/length symbol is 257 plus this).
inline int deflate_length_symbol(uint32_t length)
{
    return length_symbols[length];
}

inline int deflate_distance_symbol(uint32_t distance)
{
    if (distance <= 4)
        return int(distance) - 1;
    // Two symbols per power of two above 4.
    int top = 31 - __builtin_clz(distance - 1);
    return 2 * top + int(((distance - 1) >> (top - 1)) & 1);
}

// Code lengths of at most limit bits: pairing of the two lightest nodes
// (lower number first on ties), depths cut to the limit, then a Kraft repair.
void huffman_limited_lengths(const uint32_t *freq, int count, int limit, uint8_t *lengths)
{
    constexpr int MAX_NODES = 2 * LITLEN_SYMBOLS;
    uint64_t weight[MAX_NODES];
    int parent[MAX_NODES];
    bool active[MAX_NODES];
    int leaf_of[LITLEN_SYMBOLS];
    int nodes = 0;
    for (int i = 0; i < count; i++) {
        lengths[i] = 0;
        leaf_of[i] = -1;
        if (freq[i]) {
            weight[nodes] = freq[i];
            parent[nodes] = -1;
            active[nodes] = true;
            leaf_of[i] = nodes++;
        }
    }
    const int leaves = nodes;
    for (int live = leaves; live > 1; live--) {
        int best = -1, second = -1;
        for (int i = 0; i < nodes; i++) {
            if (!active[i])
                continue;
            if (best < 0 || weight[i] < weight[best]) {
                second = best;
                best = i;
            } else if (second < 0 || weight[i] < weight[second]) {
                second = i;
            }
        }
        active[best] = active[second] = false;
        weight[nodes] = weight[best] + weight[second];
        parent[nodes] = -1;
        active[nodes] = true;
        parent[best] = parent[second] = nodes++;
    }
    if (leaves < 2)
        return;
    for (int i = 0; i < count; i++) {
        if (leaf_of[i] < 0)
            continue;
        int depth = 0;
        for (int n = leaf_of[i]; parent[n] >= 0; n = parent[n])
            depth++;
        lengths[i] = uint8_t(std::min(depth, limit));
    }
    const uint64_t max = uint64_t(1) << limit;
    uint64_t kraft = 0;
    for (int i = 0; i < count; i++)
        if (lengths[i])
            kraft += uint64_t(1) << (limit - lengths[i]);
    while (kraft > max) {
        int pick = -1;
        for (int i = 0; i < count; i++) {
            if (!lengths[i] || lengths[i] >= limit)
                continue;
            if (pick < 0 || lengths[i] > lengths[pick] ||
                (lengths[i] == lengths[pick] && freq[i] < freq[pick]))
                pick = i;
        }
        if (pick < 0)
            break;
        kraft -= uint64_t(1) << (limit - lengths[pick] - 1);
        lengths[pick]++;
    }
    while (kraft < max) {
        int pick = -1;
        for (int i = 0; i < count; i++) {
            if (lengths[i] < 2 || kraft + (uint64_t(1) << (limit - lengths[i])) > max)
                continue;
            if (pick < 0 || lengths[i] > lengths[pick] ||
                (lengths[i] == lengths[pick] && freq[i] > freq[pick]))
                pick = i;
        }
        if (pick < 0)
            break;
        kraft += uint64_t(1) << (limit - lengths[pick]);
        lengths[pick]--;
    }
}

// Canonical codes, bit-reversed for LSB-first packing.
void deflate_assign_codes(const uint8_t *lengths, int count, uint16_t *codes)
{
    int per_length[16];
    uint32_t next[16];
    deflate_canonical_start(lengths, count, per_length, next);
    for (int i = 0; i < count; i++) {
        int len = lengths[i];
        codes[i] = uint16_t(len ? deflate_reverse_bits(next[len]++, len) : 0);
    }
}

struct code_set {
    uint8_t lit_len[LITLEN_SYMBOLS + 2];
    uint16_t lit_code[LITLEN_SYMBOLS + 2];
    uint8_t dist_len[DIST_SYMBOLS];
    uint16_t dist_code[DIST_SYMBOLS];
};

void fixed_codes(code_set &c)
{
    for (int i = 0; i < LITLEN_SYMBOLS + 2; i++)
        c.lit_len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::fill(c.dist_len, c.dist_len + DIST_SYMBOLS, 5);
    deflate_assign_codes(c.lit_len, LITLEN_SYMBOLS + 2, c.lit_code);
    deflate_assign_codes(c.dist_len, DIST_SYMBOLS, c.dist_code);
}

const code_set &fixed_code_set()
{
    static const code_set fixed = [] {
        code_set c{};
        fixed_codes(c);
        return c;
    }();
    return fixed;
}

void deflate_write_symbols(deflate_writer_t &w, const deflate_symbol_t *symbols, size_t count,
                           const code_set &c)
{
    for (size_t i = 0; i < count; i++) {
        const deflate_symbol_t &s = symbols[i];
        if (s.distance == 0) {
            put_bits(w, c.lit_code[s.value], c.lit_len[s.value]);
            continue;
        }
        int ls = deflate_length_symbol(s.value);
        put_bits(w, c.lit_code[257 + ls], c.lit_len[257 + ls]);
        put_bits(w, s.value - deflate_length_base[ls], deflate_length_extra[ls]);
        uint32_t distance = s.distance;
        int ds = deflate_distance_symbol(distance);
        put_bits(w, c.dist_code[ds], c.dist_len[ds]);
        put_bits(w, distance - deflate_dist_base[ds], deflate_dist_extra[ds]);
    }
    put_bits(w, c.lit_code[256], c.lit_len[256]);
}

// Run-length coded code lengths: symbol and its repeat count.
struct rl_symbol {
    uint8_t symbol;
    uint8_t count;
};

int run_length_code(const uint8_t *lengths, int n, rl_symbol *out)
{
    int k = 0;
    for (int i = 0; i < n;) {
        int v = lengths[i], r = 1;
        while (i + r < n && lengths[i + r] == v)
            r++;
        i += r;
        if (v != 0) {
            out[k++] = {uint8_t(v), 1};
            r--;
            while (r >= 3) {
                int c = std::min(r, 6);
                out[k++] = {16, uint8_t(c)};
                r -= c;
            }
            while (r-- > 0)
                out[k++] = {uint8_t(v), 1};
        } else {
            while (r > 10) {
                int c = std::min(r, 138);
                out[k++] = {18, uint8_t(c)};
                r -= c;
            }
            if (r >= 3)
                out[k++] = {17, uint8_t(r)};
            else
                while (r-- > 0)
                    out[k++] = {0, 1};
        }
    }
    return k;
}

// The lowest-numbered unused symbols count once until two are in use.
void two_symbol_rule(uint32_t *freq, int count)
{
    int used = 0;
    for (int i = 0; i < count; i++)
        used += freq[i] != 0;
    for (int i = 0; i < count && used < 2; i++)
        if (!freq[i]) {
            freq[i] = 1;
            used++;
        }
}

uint64_t symbol_bits(const deflate_symbol_t *symbols, size_t count, const code_set &c)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < count; i++) {
        const deflate_symbol_t &s = symbols[i];
        if (s.distance == 0) {
            bits += c.lit_len[s.value];
            continue;
        }
        int ls = deflate_length_symbol(s.value);
        int ds = deflate_distance_symbol(s.distance);
        bits += c.lit_len[257 + ls] + deflate_length_extra[ls] + c.dist_len[ds] +
                deflate_dist_extra[ds];
    }
    return bits + c.lit_len[256];
}

void write_block(deflate_writer_t &w, const deflate_symbol_t *symbols, size_t count,
                 const uint8_t *raw, size_t raw_len, bool final)
{
    // Dynamic code from the block's frequencies.
    uint32_t lit_freq[LITLEN_SYMBOLS] = {0}, dist_freq[DIST_SYMBOLS] = {0};
    for (size_t i = 0; i < count; i++) {
        const deflate_symbol_t &s = symbols[i];
        if (s.distance == 0) {
            lit_freq[s.value]++;
        } else {
            lit_freq[257 + deflate_length_symbol(s.value)]++;
            dist_freq[deflate_distance_symbol(s.distance)]++;
        }
    }
    lit_freq[256] = 1;
    two_symbol_rule(lit_freq, LITLEN_SYMBOLS);
    two_symbol_rule(dist_freq, DIST_SYMBOLS);
    code_set dyn{};
    huffman_limited_lengths(lit_freq, LITLEN_SYMBOLS, 15, dyn.lit_len);
    huffman_limited_lengths(dist_freq, DIST_SYMBOLS, 15, dyn.dist_len);
    int nlit = 257, ndist = 1;
    for (int i = 0; i < LITLEN_SYMBOLS; i++)
        if (dyn.lit_len[i])
            nlit = std::max(nlit, i + 1);
    for (int i = 0; i < DIST_SYMBOLS; i++)
        if (dyn.dist_len[i])
            ndist = std::max(ndist, i + 1);
    uint8_t all[LITLEN_SYMBOLS + DIST_SYMBOLS];
    memcpy(all, dyn.lit_len, size_t(nlit));
    memcpy(all + nlit, dyn.dist_len, size_t(ndist));
    rl_symbol rl[LITLEN_SYMBOLS + DIST_SYMBOLS];
    int nrl = run_length_code(all, nlit + ndist, rl);
    uint32_t clen_freq[CLEN_SYMBOLS] = {0};
    for (int i = 0; i < nrl; i++)
        clen_freq[rl[i].symbol]++;
    two_symbol_rule(clen_freq, CLEN_SYMBOLS);
    uint8_t clen_len[CLEN_SYMBOLS];
    uint16_t clen_code[CLEN_SYMBOLS];
    huffman_limited_lengths(clen_freq, CLEN_SYMBOLS, 7, clen_len);
    int nclen = 4;
    for (int i = 0; i < CLEN_SYMBOLS; i++)
        if (clen_len[deflate_clen_order[i]])
            nclen = std::max(nclen, i + 1);
    deflate_assign_codes(dyn.lit_len, LITLEN_SYMBOLS, dyn.lit_code);
    deflate_assign_codes(dyn.dist_len, DIST_SYMBOLS, dyn.dist_code);
    deflate_assign_codes(clen_len, CLEN_SYMBOLS, clen_code);

    static constexpr int rl_extra[3] = {2, 3, 7};
    const code_set &fixed = fixed_code_set();
    uint64_t fixed_cost = 3 + symbol_bits(symbols, count, fixed);
    uint64_t dynamic_cost = 17 + 3 * uint64_t(nclen) + symbol_bits(symbols, count, dyn);
    for (int i = 0; i < nrl; i++)
        dynamic_cost +=
            clen_len[rl[i].symbol] + (rl[i].symbol >= 16 ? rl_extra[rl[i].symbol - 16] : 0);
    uint64_t stored_cost = (raw_len / STORED_MAX) * 42 + 8 * uint64_t(raw_len) + 42;

    if (stored_cost < fixed_cost && stored_cost < dynamic_cost) {
        deflate_write_stored(w, raw, raw_len, final);
    } else if (dynamic_cost < fixed_cost) {
        put_bits(w, (final ? 1 : 0) | 2 << 1, 3);
        put_bits(w, uint32_t(nlit - 257), 5);
        put_bits(w, uint32_t(ndist - 1), 5);
        put_bits(w, uint32_t(nclen - 4), 4);
        for (int i = 0; i < nclen; i++)
            put_bits(w, clen_len[deflate_clen_order[i]], 3);
        for (int i = 0; i < nrl; i++) {
            uint8_t sym = rl[i].symbol;
            put_bits(w, clen_code[sym], clen_len[sym]);
            if (sym == 16 || sym == 17)
                put_bits(w, rl[i].count - 3u, rl_extra[sym - 16]);
            else if (sym == 18)
                put_bits(w, rl[i].count - 11u, 7);
        }
        deflate_write_symbols(w, symbols, count, dyn);
    } else {
        put_bits(w, (final ? 1 : 0) | 1 << 1, 3);
        deflate_write_symbols(w, symbols, count, fixed);
    }
}

inline uint32_t hash3(const uint8_t *p)
{
    return (uint32_t(p[0] & 0x1F) << 10) ^ (uint32_t(p[1]) << 5) ^ p[2];
}

// Length of the common prefix of a and b, at most max.
inline int match_length(const uint8_t *a, const uint8_t *b, int max)
{
    int n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y)
            return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

// A new stream: nothing matched, no block begun.
void match_reset(deflate_match_state_t *m)
{
    std::fill(m->heads, m->heads + HASH_SIZE, -1);
    m->count = 0;
    m->block_start = 0;
    m->block_raw = 0;
    m->next = 0;
}

// Writes the gathered block, whose bytes buf holds (buf[0] is position base).
void flush_block(deflate_match_state_t *m, deflate_writer_t &w, const uint8_t *buf, uint64_t base,
                 bool final)
{
    write_block(w, m->symbols, m->count, buf + (m->block_start - base), size_t(m->block_raw),
                final);
    m->block_start += m->block_raw;
    m->block_raw = 0;
    m->count = 0;
}

inline void insert(deflate_match_state_t *m, uint64_t position, uint32_t hash)
{
    m->prev[position & (PREV_RING - 1)] = m->heads[hash];
    m->heads[hash] = int64_t(position);
}

// Greedy matching from m->next over in, which holds positions base .. end
// and at least the window before m->next: the longest match among the
// level's chain candidates, the nearest on equal lengths. Until at_end a
// position is matched only with its lookahead there. A full block is written
// (not final) when the next symbol comes; the call returns after writing
// one, true, so that its output can be taken, and false when it has matched
// what it can.
bool match_some(deflate_match_state_t *m, deflate_writer_t &w, const uint8_t *in, uint64_t base,
                uint64_t end, bool at_end, int level)
{
    const int limit = candidates_of_level[std::min(level, 9)];
    const size_t n = size_t(end - base);
    for (size_t e = size_t(m->next - base); e < n;) {
        if (!at_end && n - e < LOOKAHEAD)
            break;
        if (m->count == BLOCK_SYMBOLS) {
            m->next = base + e;
            flush_block(m, w, in, base, false);
            return true;
        }
        deflate_symbol_t symbol = {in[e], 0};
        if (e + MIN_MATCH <= n) {
            uint32_t h = hash3(in + e);
            int64_t c = m->heads[h];
            insert(m, base + e, h);
            int best = 0;
            int64_t best_distance = 0;
            const int max = int(std::min<size_t>(MAX_MATCH, n - e));
            for (int tried = 0; c >= 0 && tried < limit;
                 tried++, c = m->prev[uint64_t(c) & (PREV_RING - 1)]) {
                int64_t distance = int64_t(base + e) - c;
                if (distance > MAX_DISTANCE)
                    break;
                size_t at = size_t(uint64_t(c) - base);
                // Only a strictly longer match can win: test its last byte first.
                if (best > 0 && (best >= max || in[at + size_t(best)] != in[e + size_t(best)]))
                    continue;
                int len = match_length(in + at, in + e, max);
                if (len > best) {
                    best = len;
                    best_distance = distance;
                    if (len == MAX_MATCH)
                        break;
                }
            }
            if (best >= MIN_MATCH) {
                symbol = {uint16_t(best), uint16_t(best_distance)};
                for (size_t p = e + 1; p < e + size_t(best) && p + MIN_MATCH <= n; p++)
                    insert(m, base + p, hash3(in + p));
            }
        }
        size_t raw = symbol.distance ? symbol.value : 1;
        m->symbols[m->count++] = symbol;
        m->block_raw += raw;
        e += raw;
        m->next = base + e;
    }
    return false;
}

void deflate_compress(deflate_match_state_t *m, deflate_writer_t &w, const uint8_t *in, size_t n,
                      int level, bool final)
{
    if (level < 1) {
        deflate_write_stored(w, in, n, final);
        return;
    }
    match_reset(m);
    while (match_some(m, w, in, 0, n, true, level)) {
    }
    if (m->count)
        flush_block(m, w, in, 0, final);
}

// ---- "zlib" encoder ---------------------------------------------------------

int zlib_encoder_init(codec_encoder_t *e, uint64_t max_input, uint32_t)
{
    e->state = zlib_deflate_state_new(max_input);
    return e->state ? 0 : CODEC_E_NOMEM;
}

void put_be32(deflate_writer_t &w, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        put_byte(w, uint8_t(v >> shift));
}

int64_t zlib_encode(codec_encoder_t *e, const uint8_t *in, size_t in_len, uint8_t *out,
                    size_t out_cap)
{
    if (out_cap <= 5)
        return CODEC_E_TOO_BIG;
    out[0] = 0x78;
    out[1] = 0x9C;
    deflate_writer_t w{out, out_cap, 2, 0, 0};
    auto *m = static_cast<deflate_match_state_t *>(e->state);
    if (e->level > 0 && in_len > 0) {
        deflate_compress(m, w, in, in_len, int(e->level), true);
        flush_to_byte(w);
    } else {
        deflate_write_stored(w, in, in_len, true);
    }
    if (w.out_pos + 4 > out_cap)
        return CODEC_E_TOO_BIG;
    put_be32(w, adler32_update(1, in, in_len));
    return int64_t(w.out_pos);
}

void zlib_encoder_free(codec_encoder_t *e)
{
    match_state_free(static_cast<deflate_match_state_t *>(e->state));
    e->state = nullptr;
}

uint64_t zlib_encode_bound(uint64_t n)
{
    return n + n / 4 + (n / 65535) * 5 + 69;
}

int clamp_level(int level)
{
    return level < 0 ? 6 : std::min(level, 9);
}

}  // namespace

const codec_encoder_ops_t zlib_encoder_ops = {zlib_encoder_init, zlib_encode, zlib_encoder_free,
                                              zlib_encode_bound, 1};

// ---- Chunked deflater ---------------------------------------------------------

struct zlib_stream_encoder_t {
    deflate_match_state_t *match;
    uint64_t max_chunk;
    int level;
    uint8_t started;  // the current stream's header is written
};

zlib_stream_encoder_t *zlib_stream_encoder_new(uint64_t max_chunk, int level, int *status)
{
    auto *z = static_cast<zlib_stream_encoder_t *>(calloc(1, sizeof(zlib_stream_encoder_t)));
    if (z)
        z->match = zlib_deflate_state_new(max_chunk);
    if (!z || !z->match) {
        free(z);
        if (status)
            *status = CODEC_E_NOMEM;
        return nullptr;
    }
    z->max_chunk = max_chunk;
    z->level = clamp_level(level);
    if (status)
        *status = 0;
    return z;
}

void zlib_stream_encoder_set_level(zlib_stream_encoder_t *z, int level)
{
    if (z)
        z->level = clamp_level(level);
}

void zlib_stream_encoder_restart(zlib_stream_encoder_t *z)
{
    if (z)
        z->started = 0;
}

uint64_t zlib_stream_encode_bound(uint64_t n)
{
    return n + n / 4 + (n / 65535) * 5 + 76;
}

int64_t zlib_stream_encode_chunk(zlib_stream_encoder_t *z, const void *in, size_t in_len, void *out,
                                 size_t out_cap)
{
    if (!z || !out || (!in && in_len) || in_len > z->max_chunk)
        return CODEC_E_INVALID;
    deflate_writer_t w{static_cast<uint8_t *>(out), out_cap, 0, 0, 0};
    if (!z->started) {
        put_byte(w, 0x78);
        put_byte(w, 0x9C);
    }
    if (in_len > 0)
        deflate_compress(z->match, w, static_cast<const uint8_t *>(in), in_len, z->level, false);
    // Sync flush: an empty stored block leaves the chunk byte-aligned.
    put_bits(w, 0, 3);
    flush_to_byte(w);
    put_byte(w, 0x00);
    put_byte(w, 0x00);
    put_byte(w, 0xFF);
    put_byte(w, 0xFF);
    if (w.out_pos > out_cap)
        return CODEC_E_TOO_BIG;
    z->started = 1;
    return int64_t(w.out_pos);
}

void zlib_stream_encoder_free(zlib_stream_encoder_t *z)
{
    if (!z)
        return;
    match_state_free(z->match);
    free(z);
}

// ---- Streaming zlib writer ------------------------------------------------------

namespace {

// Input is taken in pieces of at most this; the buffer holds the window or
// the block being gathered (at most 32768 symbols of 258 bytes), whichever
// reaches further back, and the piece.
constexpr uint64_t WRITER_PIECE = 1 << 20;
// One block's output: a block is written stored only when that is shorter
// than the fixed code, at most 31 bits a symbol.
constexpr uint64_t WRITER_OUT = 256 << 10;

}  // namespace

struct zlib_writer_t {
    deflate_match_state_t *match;
    int level;
    zlib_sink_fn sink;
    void *user;
    uint8_t *buf;
    uint64_t buf_cap;
    uint64_t base;  // the position of buf[0]
    uint64_t len;   // bytes held
    uint8_t *out;
    deflate_writer_t w;
    uint32_t adler;
    int status;  // the first failure stays
};

namespace {

// Hands the whole bytes written so far to the sink.
int drain(zlib_writer_t *z)
{
    if (z->w.out_pos > WRITER_OUT)
        return z->status = CODEC_E_TOO_BIG;
    if (z->w.out_pos && !z->sink(z->user, z->out, size_t(z->w.out_pos)))
        return z->status = CODEC_E_INPUT;
    z->w.out_pos = 0;
    return 0;
}

// Makes room for `more` bytes: what neither the window nor the gathered
// block needs is let go, and the buffer grows when that is not enough.
int make_room(zlib_writer_t *z, uint64_t more)
{
    const deflate_match_state_t *m = z->match;
    uint64_t keep = std::min(
        m->block_start, m->next > uint64_t(MAX_DISTANCE) ? m->next - uint64_t(MAX_DISTANCE) : 0);
    keep = std::max(keep, z->base);
    if (z->len + more > z->buf_cap && keep > z->base) {
        uint64_t drop = keep - z->base;
        memmove(z->buf, z->buf + drop, size_t(z->len - drop));
        z->base = keep;
        z->len -= drop;
    }
    if (z->len + more <= z->buf_cap)
        return 0;
    uint64_t cap = std::max(z->buf_cap * 2, z->len + more);
    auto *grown = static_cast<uint8_t *>(realloc(z->buf, size_t(cap)));
    if (!grown)
        return z->status = CODEC_E_NOMEM;
    z->buf = grown;
    z->buf_cap = cap;
    return 0;
}

// Matches what the buffer allows, taking the output of every block.
int run(zlib_writer_t *z, bool at_end)
{
    while (match_some(z->match, z->w, z->buf, z->base, z->base + z->len, at_end, z->level))
        if (drain(z) < 0)
            return z->status;
    return 0;
}

}  // namespace

zlib_writer_t *zlib_writer_new(int level, zlib_sink_fn sink, void *user, int *status)
{
    int rc = level < 1 || level > 9 || !sink ? CODEC_E_INVALID : 0;
    auto *z = rc ? nullptr : static_cast<zlib_writer_t *>(calloc(1, sizeof(zlib_writer_t)));
    if (z) {
        z->match = zlib_deflate_state_new(0);
        z->out = static_cast<uint8_t *>(malloc(WRITER_OUT + 64));
    }
    if (!rc && (!z || !z->match || !z->out)) {
        zlib_writer_free(z);
        z = nullptr;
        rc = CODEC_E_NOMEM;
    }
    if (status)
        *status = rc;
    if (!z)
        return nullptr;
    match_reset(z->match);
    z->level = level;
    z->sink = sink;
    z->user = user;
    z->w = {z->out, WRITER_OUT + 64, 0, 0, 0};
    z->adler = 1;
    put_byte(z->w, 0x78);
    put_byte(z->w, 0x9C);
    return z;
}

int zlib_writer_write(zlib_writer_t *z, const void *in, size_t len)
{
    if (!z || (!in && len))
        return CODEC_E_INVALID;
    if (z->status < 0)
        return z->status;
    const auto *p = static_cast<const uint8_t *>(in);
    z->adler = adler32_update(z->adler, p, len);
    while (len > 0) {
        size_t piece = size_t(std::min<uint64_t>(len, WRITER_PIECE));
        if (make_room(z, piece) < 0)
            return z->status;
        memcpy(z->buf + z->len, p, piece);
        z->len += piece;
        p += piece;
        len -= piece;
        if (run(z, false) < 0)
            return z->status;
    }
    return 0;
}

int zlib_writer_finish(zlib_writer_t *z)
{
    if (!z)
        return CODEC_E_INVALID;
    if (z->status < 0 || run(z, true) < 0)
        return z->status;
    deflate_match_state_t *m = z->match;
    if (m->count)
        flush_block(m, z->w, z->buf, z->base, true);
    else if (m->next == 0)
        deflate_write_stored(z->w, nullptr, 0, true);  // no input at all
    flush_to_byte(z->w);
    put_be32(z->w, z->adler);
    return drain(z);
}

void zlib_writer_free(zlib_writer_t *z)
{
    if (!z)
        return;
    match_state_free(z->match);
    free(z->buf);
    free(z->out);
    free(z);
}
