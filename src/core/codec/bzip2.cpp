// "bzip2": one or more concatenated bzip2 streams (Burrows-Wheeler
// transform, move-to-front, Huffman coding and the final run-length stage).
// A whole block is decoded into the block vector in one step; its bytes then
// go out as the window has room.
#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"
#include "core/codec/msb_bits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// One decoded entry puts at most 255 bytes into the window, so testing for this much room before
// each entry is enough. It is also what five entries can expand to: four equal bytes and a count
// of 255.
constexpr uint64_t LOOKAHEAD = 259;
// The largest block holds 900000 entries; with its end symbol, in groups of 50, that takes at most
// 18001 selectors. The stream's 15-bit count can be larger, so block stores no more than this
// many.
constexpr uint32_t MAX_SELECTORS = 18002;
constexpr uint32_t MAX_GROUPS = 6;
// All 256 byte values in use, plus two: symbols 0 and 1 are run digits, 2 to 256 are move-to-front
// positions 1 to 255, and 257 ends the block.
constexpr uint32_t MAX_ALPHA = 258;
constexpr int MAX_CODE = 20;
constexpr int PRIMARY_BITS = 10;
// Passed only from output to bzip2_step, which turns it into CODEC_MORE. It must differ from 0 and
// from any status that fail can return.
constexpr int SUSPEND = 2;  // the output stage waits for room

enum : uint32_t { STREAM_HEADER = 0, BLOCK_HEADER = 1, OUTPUT = 2, FINISHED = 3 };

// A canonical Huffman code in two forms: a direct lookup on the next 10 bits, and per-length
// ranges for codes of 11 to 20 bits. A valid primary entry is never 0, even for symbol 0, because
// its low five bits hold a length of at least 1.
struct huffman_t {
    uint16_t primary[1 << PRIMARY_BITS];  // symbol << 5 | length, 0 for longer codes
    int32_t limit[MAX_CODE + 1];          // the last code of each length, -1 for none
    int32_t base[MAX_CODE + 1];           // index in perm of each length's first code
    int32_t first[MAX_CODE + 1];          // the first code of each length
    uint16_t perm[MAX_ALPHA];             // symbols by length, then by index
};

// Everything that must survive between calls of bzip2_step, since output can stop in the middle of
// a block. Nothing in this code sets it up, so it has to start as zero bytes: that selects
// STREAM_HEADER, marks no stream as seen and gives realloc a null tt.
struct bzip2_state_t {
    uint32_t state;
    uint32_t capacity;
    // While symbols are read, an entry is just a byte. After the inverse transform the low 8 bits
    // are still that byte and the upper 24 bits are the index of the next entry, which fits
    // because indexes stay below 900000.
    uint32_t *tt;  // the block vector
    uint32_t streams;
    uint32_t combined_crc;
    uint32_t stored_crc;
    uint32_t origin;
    // Output stage.
    uint32_t length;
    uint32_t emitted;
    uint32_t position;
    uint8_t last;
    uint8_t run;
    uint32_t block_crc;
    // The value of window.produced up to which block_crc has been computed.
    uint64_t crc_covered;
    // Decoding tables.
    uint8_t in_use[256];
    uint8_t selectors[MAX_SELECTORS];
    uint8_t lengths[MAX_GROUPS][MAX_ALPHA];
    huffman_t tables[MAX_GROUPS];
};

int fail(codec_decoder_t *d, int status, const char *text)
{
    return codec_decoder_fail(d, status, text);
}

// ---- Bits ---------------------------------------------------------------------

inline uint32_t peek(codec_input_t *in, int n)
{
    // n may be up to 32, and a refill happens only when the held bits do not suffice.
    if (in->bit_count < n)
        msb_refill(in, 48);
    return msb_show(in, n);
}

inline uint32_t get_bits(codec_input_t *in, int n)
{
    uint32_t v = peek(in, n);
    // Taken bits are not cleared; lowering the count is what removes them, so whatever lies above
    // bit_count is stale.
    in->bit_count -= n;
    return v;
}

// Reads past the end of input deliver zero bits instead of failing, so callers read a batch of
// fields and test once afterwards. The test has to come before those fields are blamed for being
// malformed.
inline bool truncated(const codec_input_t *in)
{
    return msb_padding_read(in) > 0;
}

// The next whole byte after the bits: real bytes still held first.
bool aligned_byte(codec_input_t *in, uint8_t *b)
{
    // Bytes are loaded whole, so the remainder is what is left of a partly used byte: with 21 bits
    // held, 5 are dropped and 16 stay.
    in->bit_count -= in->bit_count % 8;
    if (in->bit_count / 8 > in->pad_bytes) {
        *b = uint8_t(in->bits >> (in->bit_count - 8));
        in->bit_count -= 8;
        return true;
    }
    // Only padding is left in the buffer. It is thrown away together with its count, and the byte
    // comes straight from the input.
    in->bits = 0;
    in->bit_count = 0;
    in->pad_bytes = 0;
    return codec_input_read(in, b, 1) == 1;
}

// Expects bit_count to be a multiple of 8 already, as block_header arranges; bytes already held
// count as input too.
bool more_input(codec_input_t *in)
{
    return in->bit_count / 8 > in->pad_bytes || codec_input_fill(in);
}

// ---- Huffman tables -----------------------------------------------------------

// 0, or -1 for an over-subscribed code.
int build_table(huffman_t *t, const uint8_t *lengths, uint32_t alpha)
{
    // Every length must be 1 to MAX_CODE, which block checks before storing it. For lengths 2, 1,
    // 2 the codes are 10, 0, 11: perm becomes 1, 0, 2, and length 2 gets first 2, base 1 and limit
    // 3.
    int count[MAX_CODE + 1] = {};
    for (uint32_t s = 0; s < alpha; s++)
        count[lengths[s]]++;
    memset(t->primary, 0, sizeof t->primary);
    int32_t code = 0, index = 0;
    for (int len = 1; len <= MAX_CODE; len++) {
        t->first[len] = code;
        t->base[len] = index;
        t->limit[len] = count[len] ? code + count[len] - 1 : -1;
        for (uint32_t s = 0; s < alpha; s++) {
            if (lengths[s] != len)
                continue;
            // Tested before the writes below, so neither perm nor primary can be overrun. Codes
            // that leave patterns unused are accepted; decode_symbol returns -1 when it meets such
            // a pattern.
            if (code >= (1 << len))
                return -1;  // the codes used so far exceed 2^len
            t->perm[index++] = uint16_t(s);
            if (len <= PRIMARY_BITS) {
                // A short code owns every 10-bit value that begins with it: code 10 of length 2
                // fills entries 512 to 767.
                int shift = PRIMARY_BITS - len;
                for (int32_t e = code << shift; e < (code + 1) << shift; e++)
                    t->primary[e] = uint16_t(s << 5 | uint32_t(len));
            }
            code++;
        }
        code <<= 1;
    }
    return 0;
}

// A symbol, or -1 when no code matches.
int decode_symbol(codec_input_t *in, const huffman_t *t)
{
    uint32_t entry = t->primary[peek(in, PRIMARY_BITS)];
    if (entry) {
        in->bit_count -= int(entry & 31);
        return int(entry >> 5);
    }
    // Entry 0 means that no code of up to 10 bits matches, so longer lengths are tried in rising
    // order. The offset of the code from first, added to base, gives its place in perm.
    for (int len = PRIMARY_BITS + 1; len <= MAX_CODE; len++) {
        if (t->limit[len] < 0)
            continue;
        int32_t code = int32_t(peek(in, len));
        if (code >= t->first[len] && code <= t->limit[len]) {
            in->bit_count -= len;
            return t->perm[t->base[len] + code - t->first[len]];
        }
    }
    return -1;
}

// ---- States -----------------------------------------------------------------------

int stream_header(codec_decoder_t *d, bzip2_state_t *s)
{
    uint8_t h[4];
    int got = 0;
    while (got < 4 && aligned_byte(&d->in, &h[got]))
        got++;
    bool good = got == 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9';
    if (!good) {
        // After at least one complete stream, bytes that do not form a header end the data
        // normally instead of raising an error.
        if (s->streams > 0) {
            s->state = FINISHED;
            return CODEC_END;
        }
        return fail(d, got == 0 || got == 3 ? CODEC_E_TRUNCATED : CODEC_E_MALFORMED,
                    "bzip2: bad stream header");
    }
    uint32_t capacity = uint32_t(h[3] - '0') * 100000;
    if (capacity > s->capacity) {
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated; s->tt still owns it and bzip2_cleanup frees it. Level 9 needs 900000 entries
        // of 4 bytes.
        auto *tt = static_cast<uint32_t *>(realloc(s->tt, capacity * sizeof(uint32_t)));
        if (!tt)
            return fail(d, CODEC_E_NOMEM, "bzip2: out of memory");
        s->tt = tt;
    }
    s->capacity = capacity;
    s->streams++;
    s->combined_crc = 0;
    s->state = BLOCK_HEADER;
    return 0;
}

int block(codec_decoder_t *d, bzip2_state_t *s);

int block_header(codec_decoder_t *d, bzip2_state_t *s)
{
    codec_input_t *in = &d->in;
    // The 48-bit magic is read in two halves because get_bits delivers at most 32 bits. One value
    // closes the stream, the other opens a block.
    uint64_t magic = uint64_t(get_bits(in, 24)) << 24;
    magic |= get_bits(in, 24);
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
    if (magic == 0x177245385090ull) {
        uint32_t crc = get_bits(in, 32);
        if (truncated(in))
            return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
        if (crc != s->combined_crc)
            return fail(d, CODEC_E_CHECKSUM, "bzip2: stream CRC mismatch");
        // A stream ends on a byte boundary, so the unused bits are skipped before looking for a
        // further stream.
        in->bit_count -= in->bit_count % 8;
        if (more_input(in)) {
            s->state = STREAM_HEADER;
            return 0;
        }
        s->state = FINISHED;
        return CODEC_END;
    }
    if (magic != 0x314159265359ull)
        return fail(d, CODEC_E_MALFORMED, "bzip2: bad block magic");
    return block(d, s);
}

int block(codec_decoder_t *d, bzip2_state_t *s)
{
    codec_input_t *in = &d->in;
    s->stored_crc = get_bits(in, 32);
    if (get_bits(in, 1))
        return fail(d, CODEC_E_UNSUPPORTED, "bzip2: randomised block (bzip2 before 0.9.5)");
    s->origin = get_bits(in, 24);
    // A two-level bitmap, highest bit first: ranges tells which groups of 16 byte values occur,
    // then one 16-bit word follows for each such group. Byte 0x61 needs bit 0x0200 in ranges and
    // bit 0x4000 in its word. in_use therefore comes out in ascending order.
    uint32_t ranges = get_bits(in, 16), used = 0;
    for (uint32_t r = 0; r < 16; r++) {
        if (!(ranges & (0x8000u >> r)))
            continue;
        uint32_t bits = get_bits(in, 16);
        for (uint32_t k = 0; k < 16; k++)
            if (bits & (0x8000u >> k))
                s->in_use[used++] = uint8_t(r * 16 + k);
    }
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
    if (used == 0)
        return fail(d, CODEC_E_MALFORMED, "bzip2: empty symbol map");
    uint32_t groups = get_bits(in, 3), selectors = get_bits(in, 15);
    if (groups < 2 || groups > MAX_GROUPS || selectors == 0)
        return fail(d, CODEC_E_MALFORMED, "bzip2: bad table counts");
    // Selectors are move-to-front coded, each position written as that many 1 bits and a 0. From
    // the order 0, 1, 2, the bits 110 pick table 2 and leave 2, 0, 1. Positions stay below groups,
    // so only tables that get built can be selected.
    uint8_t mtf[MAX_GROUPS] = {0, 1, 2, 3, 4, 5};
    // Surplus selectors are still read, to keep the bit position right, but not stored.
    uint32_t kept = std::min(selectors, MAX_SELECTORS);
    for (uint32_t i = 0; i < selectors; i++) {
        uint32_t j = 0;
        while (get_bits(in, 1)) {
            if (++j >= groups)
                return fail(d, CODEC_E_MALFORMED, "bzip2: bad selector");
        }
        if (truncated(in))
            return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
        uint8_t g = mtf[j];
        memmove(mtf + 1, mtf, j);
        mtf[0] = g;
        if (i < kept)
            s->selectors[i] = g;
    }
    const uint32_t alpha = used + 2;
    for (uint32_t g = 0; g < groups; g++) {
        // Lengths are coded as differences, and len carries over from symbol to symbol: 0 accepts
        // it, 10 adds one, 11 subtracts one. The range check runs on every turn, before the length
        // is stored. Zero padding ends the loop, so truncation can wait until the table is read.
        int len = int(get_bits(in, 5));
        for (uint32_t sym = 0; sym < alpha; sym++) {
            for (;;) {
                if (len < 1 || len > MAX_CODE)
                    return fail(d, CODEC_E_MALFORMED, "bzip2: bad code length");
                if (!get_bits(in, 1))
                    break;
                len += get_bits(in, 1) ? -1 : 1;
            }
            s->lengths[g][sym] = uint8_t(len);
        }
        if (truncated(in))
            return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
        if (build_table(&s->tables[g], s->lengths[g], alpha) != 0)
            return fail(d, CODEC_E_MALFORMED, "bzip2: over-subscribed code");
    }

    // Symbols into the block vector, counting each byte.
    uint8_t order[256];
    memcpy(order, s->in_use, used);
    uint32_t counts[256] = {};
    const uint32_t end_of_block = used + 1, cap = s->capacity;
    uint32_t n = 0, selector = 0, group_left = 0;
    uint64_t run = 0, weight = 1;
    const huffman_t *table = nullptr;
    for (;;) {
        // The table changes after every 50 symbols, with the end symbol counted. Testing for
        // truncation once per group suffices, because the selectors and the block size bound the
        // loop even on padding.
        if (group_left == 0) {
            if (selector >= kept)
                return fail(d, CODEC_E_MALFORMED, "bzip2: more symbols than selectors");
            if (truncated(in))
                return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
            table = &s->tables[s->selectors[selector++]];
            group_left = 50;
        }
        group_left--;
        int sym = decode_symbol(in, table);
        if (sym < 0)
            return fail(d, CODEC_E_MALFORMED, "bzip2: bad Huffman code");
        // Symbols 0 and 1 are digits of a run length, lowest first, worth 1 or 2 times the weight:
        // 0 then 1 gives 1 + 4 = 5. Each digit adds at least the weight, so the check against cap
        // stops both numbers long before they overflow.
        if (sym <= 1) {
            run += weight << sym;
            weight <<= 1;
            if (run > cap)
                return fail(d, CODEC_E_MALFORMED, "bzip2: run past the block size");
            continue;
        }
        // A pending run is written before the end symbol is looked at, so a run that closes the
        // block is kept.
        if (run) {
            if (run > cap - n)
                return fail(d, CODEC_E_MALFORMED, "bzip2: block larger than its level");
            uint8_t b = order[0];
            std::fill(s->tt + n, s->tt + n + run, uint32_t(b));
            n += uint32_t(run);
            counts[b] += uint32_t(run);
            run = 0;
            weight = 1;
        }
        if (uint32_t(sym) == end_of_block)
            break;
        // Position 0 has no symbol of its own, since repeats of the front byte are coded as runs;
        // the symbol is thus one above its position. It is at most used here, so index stays
        // inside the filled part of order.
        uint32_t index = uint32_t(sym) - 1;
        uint8_t b = order[index];
        memmove(order + 1, order, index);
        order[0] = b;
        if (n >= cap)
            return fail(d, CODEC_E_MALFORMED, "bzip2: block larger than its level");
        s->tt[n++] = b;
        counts[b]++;
    }
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "bzip2: truncated stream");
    if (n == 0 || s->origin >= n)
        return fail(d, CODEC_E_MALFORMED, "bzip2: bad origin pointer");

    // The inverse transform: each entry keeps its byte and its successor.
    uint32_t sum[256], total = 0;
    // sum[b] becomes the first index of byte b in the sorted block. For NNBAAA these are A 0, B 3
    // and N 4.
    for (int b = 0; b < 256; b++) {
        sum[b] = total;
        total += counts[b];
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = uint8_t(s->tt[i]);
        // Shifting by 8 leaves the byte in the target entry untouched, so entries not yet visited
        // can still be read. NNBAAA with origin 3 starts at position 2 and follows 5, 1, 4, 0, 3,
        // which spells BANANA.
        s->tt[sum[b]++] |= i << 8;
    }
    s->position = s->tt[s->origin] >> 8;
    s->length = n;
    s->emitted = 0;
    // With run at 0 the value left in last is not compared, so it needs no reset.
    s->run = 0;
    s->block_crc = 0;
    s->crc_covered = d->window.produced;
    s->state = OUTPUT;
    return 0;
}

// Computes the CRC from the window after the bytes are written, which also covers expanded runs.
// It must run before output returns, while the bytes are still there. With a window of 32768, wpos
// 100 and 300 new bytes, it starts at 32568 and takes 200 bytes, then 100 from the beginning.
void fold_crc(codec_decoder_t *d, bzip2_state_t *s)
{
    codec_window_t &w = d->window;
    uint64_t n = w.produced - s->crc_covered;
    s->crc_covered = w.produced;
    uint64_t start = (w.wpos + w.cap - n % w.cap) % w.cap;
    while (n) {
        uint64_t take = std::min(n, w.cap - start);
        s->block_crc = crc32_msb_update(s->block_crc, w.buf + start, size_t(take));
        n -= take;
        start = 0;
    }
}

// 0 when the block is out, SUSPEND when the room or the size stops it.
int output(codec_decoder_t *d, bzip2_state_t *s)
{
    codec_window_t &w = d->window;
    // Local copies for the loop; they are stored back on both ways out, so a block can stop even
    // between four equal bytes and their count.
    uint32_t position = s->position, emitted = s->emitted;
    uint8_t last = s->last, run = s->run;
    bool stopped = false;
    while (emitted < s->length) {
        if (codec_window_room(&w) < LOOKAHEAD || (d->exact && w.produced >= d->limit)) {
            stopped = true;
            break;
        }
        uint32_t entry = s->tt[position];
        uint8_t b = uint8_t(entry);
        position = entry >> 8;
        emitted++;
        // After four equal bytes the next entry is a count of 0 to 255 further copies, not data:
        // four times a, then 3, gives seven. The run restarts at 0, so a following equal byte
        // opens a new run.
        if (run == 4) {
            codec_window_fill(&w, last, b);
            run = 0;
            continue;
        }
        if (run > 0 && b == last) {
            run++;
        } else {
            last = b;
            run = 1;
        }
        w.buf[w.wpos] = b;
        if (++w.wpos == w.cap)
            w.wpos = 0;
        w.produced++;
    }
    s->position = position;
    s->emitted = emitted;
    s->last = last;
    s->run = run;
    fold_crc(d, s);
    if (stopped)
        return SUSPEND;
    // The comparison needs the whole block, so its bytes are already in the window when a mismatch
    // is found.
    if (s->block_crc != s->stored_crc)
        return fail(d, CODEC_E_CHECKSUM, "bzip2: block CRC mismatch");
    // Rotated left by one bit before the XOR, so the order of the blocks matters; block_header
    // compares the result with the stream's own CRC.
    s->combined_crc = (s->combined_crc << 1 | s->combined_crc >> 31) ^ s->block_crc;
    s->state = BLOCK_HEADER;
    return 0;
}

// Runs the states until one returns a nonzero result. A state that returns 0 has already set
// s->state for the next turn.
int bzip2_step(codec_decoder_t *d)
{
    auto *s = static_cast<bzip2_state_t *>(d->state);
    for (;;) {
        int r;
        switch (s->state) {
        case STREAM_HEADER:
            r = stream_header(d, s);
            break;
        case BLOCK_HEADER:
            r = block_header(d, s);
            break;
        case OUTPUT:
            r = output(d, s);
            if (r == SUSPEND)
                return CODEC_MORE;
            break;
        default:
            return CODEC_END;
        }
        if (r != 0)
            return r;
    }
}

void bzip2_cleanup(codec_decoder_t *d)
{
    // free accepts null, which tt still is if no stream header was ever accepted.
    free(static_cast<bzip2_state_t *>(d->state)->tt);
}

}  // namespace

const codec_decoder_ops_t bzip2_decoder_ops = {
    sizeof(bzip2_state_t), 0, LOOKAHEAD, false, nullptr, bzip2_step, bzip2_cleanup};
