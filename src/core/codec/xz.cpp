// The "xz" and "lzma" decoders: the .xz container (streams of blocks whose
// only filter is LZMA2) and the 13-byte-header .lzma layout, over one state
// record and one step. The LZMA coding model here is shared with the xz
// encoder.
#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"
#include "core/codec/lzma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- The shared model -------------------------------------------------------

int lzma_grow_literals(lzma_model_t *m, uint32_t lc, uint32_t lp)
{
    // There is one literal coder for each combination of lc + lp context bits, so lc 3 with lp 0
    // asks for 8 of them. A table that is already large enough is kept, whatever its contents.
    uint64_t want = uint64_t(LZMA_LITERAL_CODER) << (lc + lp);
    if (m->literal_cap >= want)
        return 0;
    // The result is held apart from m->literal, so that on failure the model still owns its old
    // table and can free it.
    auto *grown = static_cast<uint16_t *>(realloc(m->literal, size_t(want) * sizeof(uint16_t)));
    if (!grown)
        return CODEC_E_NOMEM;
    m->literal = grown;
    m->literal_cap = want;
    return 0;
}

// Unpacks the byte (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0, pb 2, and 224 is the largest valid
// value (8, 4, 4). The model's fields change only once the literal table has grown, so a refusal
// leaves them matching the table. The probabilities are not reset here.
int lzma_set_properties(lzma_model_t *m, uint32_t props, uint32_t max_lc_lp)
{
    if (props > 224)
        return -1;
    uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
    if (lc + lp > max_lc_lp)
        return -1;
    if (lzma_grow_literals(m, lc, lp) != 0)
        return CODEC_E_NOMEM;
    m->lc = lc;
    m->lp = lp;
    m->pb = pb;
    return 0;
}

namespace {

void fill_probs(uint16_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        p[i] = uint16_t(LZMA_PROB_INIT);
}

// Views a table of any shape as a flat array of uint16_t, so whatever is passed must consist of
// probabilities and nothing else.
template <typename T>
void fill_table(T &table)
{
    fill_probs(reinterpret_cast<uint16_t *>(&table), sizeof table / sizeof(uint16_t));
}

}  // namespace

// Puts every probability back to its initial value and forgets the recent distances. lc and lp
// must be set and the literal table grown for them beforehand, since the first fill covers 1 <<
// (lc + lp) coders.
void lzma_reset_state(lzma_model_t *m)
{
    fill_probs(m->literal, size_t(LZMA_LITERAL_CODER) << (m->lc + m->lp));
    fill_table(m->is_match);
    fill_table(m->is_rep);
    fill_table(m->is_rep0);
    fill_table(m->is_rep1);
    fill_table(m->is_rep2);
    fill_table(m->is_rep0_long);
    fill_table(m->dist_slot);
    fill_table(m->dist_special);
    fill_table(m->align);
    fill_table(m->match_len);
    fill_table(m->rep_len);
    m->state = 0;
    m->rep0 = m->rep1 = m->rep2 = m->rep3 = 0;
}

// Clearing the capacity along with the pointer lets lzma_grow_literals allocate afresh if the
// model is used again.
void lzma_model_free(lzma_model_t *m)
{
    free(m->literal);
    m->literal = nullptr;
    m->literal_cap = 0;
}

namespace {

// ---- Range decoder ------------------------------------------------------------

struct lzma_rc_t {
    codec_input_t *in;
    uint64_t budget;  // all ones: unbounded
    uint32_t range;
    uint32_t code;
    // Stays set once raised. The bit routines don't report missing input themselves; lzma_data
    // looks at this flag after a symbol's bits and before acting on them.
    uint8_t truncated;
};

// A byte past the input or the budget reads as 0 and marks the decoder.
inline uint8_t rc_next(lzma_rc_t *rc)
{
    codec_input_t *in = rc->in;
    // The budget is tested first, so an LZMA2 chunk cannot take bytes beyond its packed size even
    // when the input has more.
    if (rc->budget == 0 || (in->pos >= in->end && !codec_input_fill(in))) {
        rc->truncated = 1;
        return 0;
    }
    rc->budget--;
    return in->data[in->pos++];
}

// Runs before each bit and keeps the range at 2^24 or more, so that its top bits can be split by
// an 11-bit probability. One byte is enough, because a single bit cannot shrink the range by more
// than that restores.
inline void rc_normalize(lzma_rc_t *rc)
{
    if (rc->range < (1u << 24)) {
        rc->range <<= 8;
        rc->code = rc->code << 8 | rc_next(rc);
    }
}

// Decodes one bit and moves its probability 1/32 of the way towards the value seen. *p is the
// chance of a 0 out of 2048: from 1024 it goes to 1056 after a 0 and to 992 after a 1, and this
// stepping never reaches 0 or 2048.
inline uint32_t rc_bit(lzma_rc_t *rc, uint16_t *p)
{
    rc_normalize(rc);
    // The range is split in proportion: with range 0xFFFFFFFF and *p 1024 the bound is 0x7FFFFC00,
    // and a code below it means 0.
    uint32_t bound = (rc->range >> 11) * *p;
    if (rc->code < bound) {
        rc->range = bound;
        *p = uint16_t(*p + ((2048 - *p) >> 5));
        return 0;
    }
    rc->range -= bound;
    rc->code -= bound;
    *p = uint16_t(*p - (*p >> 5));
    return 1;
}

// Bits without a model, each halving the range, the highest first.
uint32_t rc_direct(lzma_rc_t *rc, uint32_t count)
{
    uint32_t r = 0;
    while (count--) {
        rc_normalize(rc);
        rc->range >>= 1;
        uint32_t bit = rc->code >= rc->range;
        if (bit)
            rc->code -= rc->range;
        r = r << 1 | bit;
    }
    return r;
}

// Walks a binary tree of probabilities, highest bit first. m carries a leading 1 that makes it the
// node's index: the bits 1, 0, 1 take it through 3, 6 and 13, and 13 - 8 = 5. Entry 0 of the table
// is therefore unused.
inline uint32_t rc_bittree(lzma_rc_t *rc, uint16_t *probs, uint32_t bits)
{
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; i++)
        m = m << 1 | rc_bit(rc, probs + m);
    return m - (1u << bits);
}

// The same walk with the lowest bit first: the bits 1, 1, 0 give 3 here, where rc_bittree would
// give 6.
inline uint32_t rc_bittree_reverse(lzma_rc_t *rc, uint16_t *probs, uint32_t bits)
{
    uint32_t m = 1, r = 0;
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t b = rc_bit(rc, probs + m);
        m = m << 1 | b;
        r |= b << i;
    }
    return r;
}

// 0, -1 (refused) or -2 (input missing); takes five bytes of the budget.
int lzma_rc_start(lzma_rc_t *rc, codec_input_t *in, uint64_t budget)
{
    rc->in = in;
    rc->budget = budget;
    rc->range = 0xFFFFFFFFu;
    rc->code = 0;
    rc->truncated = 0;
    // Starting the coder takes five bytes, so a smaller budget is refused before any input is
    // consumed.
    if (budget < 5)
        return -1;
    uint8_t b[5];
    if (codec_input_read(in, b, 5) != 5)
        return -2;
    rc->budget -= 5;
    if (b[0] != 0)
        return -1;
    rc->code = uint32_t(b[1]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
    // The code must stay below the range, which starts at this very value.
    if (rc->code == 0xFFFFFFFFu)
        return -1;
    return 0;
}

// Three ranges of length, the short ones cheapest: 2 to 9 and 10 to 17 with 3 bits each, in tables
// chosen by position, and 18 to 273 with 8 bits in a shared table.
uint32_t lzma_decode_length(lzma_rc_t *rc, lzma_length_coder_t *c, uint32_t pos_state)
{
    if (!rc_bit(rc, &c->choice))
        return 2 + rc_bittree(rc, c->low[pos_state], 3);
    if (!rc_bit(rc, &c->choice2))
        return 10 + rc_bittree(rc, c->mid[pos_state], 3);
    return 18 + rc_bittree(rc, c->high, 8);
}

// ---- Decoder state ------------------------------------------------------------

enum : uint32_t {
    // For .xz the phases go from stream start to block or index, then alternate between chunk
    // header and stored or LZMA data until the block's end, and return to block or index. An index
    // leads back to the stream start. An .lzma stream goes from its header straight to PHASE_LZMA
    // and then to PHASE_DONE.
    PHASE_STREAM_START = 0,
    PHASE_BLOCK_OR_INDEX = 1,
    PHASE_CHUNK_HEADER = 2,
    PHASE_STORED = 3,
    PHASE_LZMA = 4,
    PHASE_BLOCK_END = 5,
    PHASE_DONE = 6,
};

// A phase routine returns 0 to go on with the next phase, SUSPEND when the
// window's room is used up, CODEC_END or a failure.
constexpr int SUSPEND = 2;
constexpr uint64_t DICT_MAX = 0x40000000;  // 1 GiB
// Stands for "no limit", "no size stated" and an unlimited range coder budget. It is also the
// value that the .lzma size field holds when the size is unknown.
constexpr uint64_t NONE = ~uint64_t(0);

// Everything a step needs to resume where the last one suspended. Positions such as dict_start,
// chunk_end, block_start and check_pos are counts of bytes produced since the decoder began, not
// indexes into the ring.
struct xz_decoder_t {
    lzma_model_t model;
    lzma_rc_t rc;
    uint32_t phase;
    // Set for .lzma: there are no chunks, blocks or checks, and the data ends at its size or at an
    // end marker.
    uint8_t raw;
    uint8_t size_unknown;
    // The output position of the last dictionary reset; no match may reach back before it.
    uint64_t dict_start;
    uint64_t chunk_end;
    // Both flags are raised at each block's start and cleared by the first chunk that supplies the
    // reset or the properties.
    uint8_t need_dict_reset;
    uint8_t need_props;
    uint8_t stream_flags[2];
    uint32_t check_id;
    uint32_t streams;
    uint32_t blocks;
    uint64_t block_start;
    uint64_t block_input_start;
    uint64_t block_header_size;
    // This and the next field are NONE when the block header leaves the size out.
    uint64_t stated_compressed;
    uint64_t stated_uncompressed;
    // Output before this position has already been fed to the block check.
    uint64_t check_pos;
    uint32_t crc32;
    uint64_t crc64;
    // The usable dictionary size, against which match distances are checked.
    uint64_t dict_cap;
};

int fail(codec_decoder_t *d, int status, const char *text)
{
    return codec_decoder_fail(d, status, text);
}

// The position in the whole input rather than in the buffer; differences between two of these give
// the sizes and alignments that the container rules speak of.
uint64_t input_offset(const codec_input_t *in)
{
    return in->base + in->pos;
}

bool read_bytes(codec_input_t *in, uint8_t *buf, size_t n)
{
    return codec_input_read(in, buf, n) == n;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const uint8_t *p)
{
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

// Makes sure that the window holds at least the dictionary a block asks for. A window that is
// already large enough is kept; a replacement loses its contents, so all output must have been
// delivered before this is called.
int xz_alloc_dictionary(codec_decoder_t *d, xz_decoder_t *s, uint64_t dict)
{
    // No distance can reach back further than the whole output, so a 64 MiB dictionary with a
    // limit of 1 MiB needs only 1 MiB.
    uint64_t size = std::min(dict, d->limit);
    if (size > DICT_MAX)
        return fail(d, CODEC_E_UNSUPPORTED, "xz: dictionary too large");
    size = std::max<uint64_t>(size, 4096);
    if (d->window.buf && s->dict_cap >= size)
        return 0;
    // The counters are carried over to the new window, because the limit and the block positions
    // count from the start of the output.
    uint64_t produced = d->window.produced;
    if (codec_window_alloc(d, size, LZMA_MATCH_MAX) != 0)
        return fail(d, CODEC_E_NOMEM, "xz: out of memory for the dictionary");
    d->window.produced = d->window.delivered = produced;
    s->dict_cap = size;
    return 0;
}

// Feeds the window bytes from check_pos up to produced to the block check.
void xz_update_check(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_window_t &w = d->window;
    uint64_t n = w.produced - s->check_pos;
    // Moves on even when there is nothing to compute, so the next call covers only new bytes.
    s->check_pos = w.produced;
    if (s->raw || n == 0 || (s->check_id != 1 && s->check_id != 4))
        return;
    // Steps back n bytes from the write position: cap 100, wpos 10 and n 30 give 80, read as 80 to
    // 99 and then 0 to 9. The bytes must still be in the ring, so n may not exceed cap.
    uint64_t start = (w.wpos + w.cap - n % w.cap) % w.cap;
    while (n) {
        uint64_t run = std::min(n, w.cap - start);
        if (s->check_id == 1)
            s->crc32 = crc32_update(s->crc32, w.buf + start, size_t(run));
        else
            s->crc64 = crc64_update(s->crc64, w.buf + start, size_t(run));
        n -= run;
        start = 0;
    }
}

// Reads a stream header: 12 bytes, or the 11 after an already read first.
int xz_read_stream_header(codec_decoder_t *d, xz_decoder_t *s, int first)
{
    uint8_t h[12];
    size_t at = 0;
    if (first >= 0)
        h[at++] = uint8_t(first);
    if (!read_bytes(&d->in, h + at, 12 - at))
        return fail(d, CODEC_E_TRUNCATED, "xz: truncated stream header");
    static const uint8_t magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
    if (memcmp(h, magic, 6) != 0)
        return fail(d, CODEC_E_MALFORMED, "xz: bad magic");
    // This CRC covers just the two flag bytes. It is compared before they are interpreted, so
    // damaged flags are reported as a checksum error and not as an unsupported feature.
    if (crc32_update(0, h + 6, 2) != le32(h + 8))
        return fail(d, CODEC_E_CHECKSUM, "xz: stream header CRC mismatch");
    if (h[6] != 0 || h[7] >= 16)
        return fail(d, CODEC_E_UNSUPPORTED, "xz: unknown stream flags");
    // Kept because the stream's footer has to repeat them.
    s->stream_flags[0] = h[6];
    s->stream_flags[1] = h[7];
    s->check_id = h[7];
    s->streams++;
    s->blocks = 0;
    s->phase = PHASE_BLOCK_OR_INDEX;
    return 0;
}

// The first stream must begin at once. After a finished stream there may be zero padding, then
// either the end of the input or another stream, whose first byte has been consumed by the search
// and is passed on.
int stream_start(codec_decoder_t *d, xz_decoder_t *s)
{
    if (s->streams == 0)
        return xz_read_stream_header(d, s, -1);
    uint64_t zeros = 0;
    uint8_t b;
    for (;;) {
        if (!read_bytes(&d->in, &b, 1)) {
            // Padding comes in groups of four bytes, whether the input ends after it or another
            // stream follows.
            if (zeros % 4)
                return fail(d, CODEC_E_MALFORMED, "xz: stream padding not a multiple of four");
            s->phase = PHASE_DONE;
            return CODEC_END;
        }
        if (b != 0)
            break;
        zeros++;
    }
    if (zeros % 4)
        return fail(d, CODEC_E_MALFORMED, "xz: stream padding not a multiple of four");
    return xz_read_stream_header(d, s, b);
}

// The rules of an xz multibyte integer over bytes from next(&byte), which
// gives false when there are none: at most 9 bytes, 7 bits each, low group
// first; a multi-byte integer may not end with a zero byte. 0, -1, or
// missing (when next fails).
template <typename Next>
int xz_varint(Next next, uint64_t *value, int missing)
{
    // Example: the bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300. Nine groups of 7 bits make 63, so
    // the value cannot overflow.
    uint64_t v = 0;
    for (int i = 0; i < 9; i++) {
        uint8_t b;
        if (!next(&b))
            return missing;
        v |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            if (i > 0 && b == 0)
                return -1;
            *value = v;
            return 0;
        }
    }
    return -1;
}

// An xz multibyte integer from the input, each byte fed to *crc. 0, -1 or -2.
int xz_read_varint(codec_input_t *in, uint64_t *value, uint32_t *crc)
{
    auto next = [&](uint8_t *b) {
        if (!read_bytes(in, b, 1))
            return false;
        *crc = crc32_update(*crc, b, 1);
        return true;
    };
    return xz_varint(next, value, -2);
}

// The same rules over a block header in memory; running past len gives -1.
int xz_parse_varint(const uint8_t *buf, size_t len, size_t *pos, uint64_t *value)
{
    auto next = [&](uint8_t *b) {
        if (*pos >= len)
            return false;
        *b = buf[(*pos)++];
        return true;
    };
    return xz_varint(next, value, -1);
}

// Reads and checks a block header whose first byte, never zero here, block_or_index has already
// taken. The size is (size_byte + 1) * 4, so 2 means 12 bytes and 255 fills h exactly. The CRC is
// verified before any field is parsed.
int block_header(codec_decoder_t *d, xz_decoder_t *s, uint8_t size_byte)
{
    uint8_t h[1024];
    size_t size = (size_t(size_byte) + 1) * 4;
    h[0] = size_byte;
    // Minus one for the size byte, which belongs to the block.
    uint64_t input_start = input_offset(&d->in) - 1;
    if (!read_bytes(&d->in, h + 1, size - 1))
        return fail(d, CODEC_E_TRUNCATED, "xz: truncated block header");
    if (crc32_update(0, h, size - 4) != le32(h + size - 4))
        return fail(d, CODEC_E_CHECKSUM, "xz: block header CRC mismatch");
    // The fields end where the CRC begins and start after the size and flag bytes.
    size_t end = size - 4, pos = 2;
    uint8_t flags = h[1];
    if (flags & 0x3C)
        return fail(d, CODEC_E_UNSUPPORTED, "xz: reserved block flags");
    s->stated_compressed = s->stated_uncompressed = NONE;
    // The two optional sizes are stored in this order, so the compressed one has to be parsed
    // first.
    if ((flags & 0x40) && xz_parse_varint(h, end, &pos, &s->stated_compressed) != 0)
        return fail(d, CODEC_E_MALFORMED, "xz: bad block header");
    if ((flags & 0x80) && xz_parse_varint(h, end, &pos, &s->stated_uncompressed) != 0)
        return fail(d, CODEC_E_MALFORMED, "xz: bad block header");
    // These two bits hold the number of filters minus one, so anything but zero means a longer
    // chain.
    if (flags & 0x03)
        return fail(d, CODEC_E_UNSUPPORTED, "xz: a filter chain other than LZMA2 alone");
    uint64_t id, props_size;
    if (xz_parse_varint(h, end, &pos, &id) != 0 || xz_parse_varint(h, end, &pos, &props_size) != 0)
        return fail(d, CODEC_E_MALFORMED, "xz: bad block header");
    if (id != 0x21)
        return fail(d, CODEC_E_UNSUPPORTED, "xz: a filter other than LZMA2");
    if (props_size != 1 || pos >= end || (h[pos] & 0x3F) > 40)
        return fail(d, CODEC_E_MALFORMED, "xz: bad LZMA2 properties");
    uint32_t dict_byte = h[pos++] & 0x3F;
    // What is left before the CRC is padding.
    for (; pos < end; pos++)
        if (h[pos] != 0)
            return fail(d, CODEC_E_MALFORMED, "xz: block header padding is not zero");
    int r = xz_alloc_dictionary(d, s, lzma2_dictionary_size(dict_byte));
    if (r < 0)
        return r;
    // Taken after the allocation, which preserves produced; block_end measures both sizes from
    // these marks.
    s->check_pos = s->block_start = d->window.produced;
    s->block_input_start = input_start;
    s->block_header_size = size;
    s->crc32 = 0;
    s->crc64 = 0;
    // Makes the first chunk reset the dictionary and bring its own properties, so that a block
    // never depends on the one before it.
    s->need_dict_reset = s->need_props = 1;
    s->blocks++;
    s->phase = PHASE_CHUNK_HEADER;
    return 0;
}

// Reads the index that closes a stream, then its CRC and the footer. The zero byte that announced
// it has already been consumed, so it is put into the CRC by hand and counted in start.
int index_and_footer(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_input_t *in = &d->in;
    uint8_t zero = 0;
    uint32_t crc = crc32_update(0, &zero, 1);
    uint64_t start = input_offset(in) - 1;
    uint64_t count;
    int r = xz_read_varint(in, &count, &crc);
    if (r < 0)
        return fail(d, r, "xz: bad index");
    // Equality with the blocks decoded also bounds the loop below, whatever number the input
    // gives.
    if (count != s->blocks)
        return fail(d, CODEC_E_MALFORMED, "xz: the index does not list every block");
    // A record is a pair of integers, hence twice the count.
    for (uint64_t i = 0; i < 2 * count; i++) {
        uint64_t size;
        r = xz_read_varint(in, &size, &crc);
        if (r < 0)
            return fail(d, r, "xz: bad index");
    }
    while ((input_offset(in) - start) % 4) {
        uint8_t b;
        if (!read_bytes(in, &b, 1))
            return fail(d, CODEC_E_TRUNCATED, "xz: truncated index");
        if (b != 0)
            return fail(d, CODEC_E_MALFORMED, "xz: index padding is not zero");
        crc = crc32_update(crc, &b, 1);
    }
    uint64_t index_len = input_offset(in) - start;
    uint8_t t[16];
    // Four bytes of index CRC, then the 12-byte footer: its own CRC, the index size, the stream
    // flags and "YZ".
    if (!read_bytes(in, t, 16))
        return fail(d, CODEC_E_TRUNCATED, "xz: truncated index or footer");
    if (le32(t) != crc)
        return fail(d, CODEC_E_CHECKSUM, "xz: index CRC mismatch");
    const uint8_t *f = t + 4;
    if (f[10] != 'Y' || f[11] != 'Z' || f[8] != s->stream_flags[0] || f[9] != s->stream_flags[1])
        return fail(d, CODEC_E_MALFORMED, "xz: bad stream footer");
    if (crc32_update(0, f + 4, 6) != le32(f))
        return fail(d, CODEC_E_CHECKSUM, "xz: stream footer CRC mismatch");
    // The field stores the index size divided by four, minus one, with the index CRC included.
    // index_len leaves those four bytes out, so the two adjustments cancel: an index_len of 8 is a
    // full size of 12, stored as 2.
    if (uint64_t(le32(f + 4)) * 4 != index_len)
        return fail(d, CODEC_E_MALFORMED, "xz: the footer's index size is wrong");
    // With streams no longer zero, stream_start now expects padding, another stream or the end.
    s->phase = PHASE_STREAM_START;
    return 0;
}

// One byte decides: zero announces the index, anything else is the size byte of a block header.
int block_or_index(codec_decoder_t *d, xz_decoder_t *s)
{
    uint8_t b;
    if (!read_bytes(&d->in, &b, 1))
        return fail(d, CODEC_E_TRUNCATED, "xz: truncated stream");
    if (b == 0)
        return index_and_footer(d, s);
    return block_header(d, s, b);
}

// The properties of an LZMA chunk or the "lzma" header, with the model reset.
int set_props(xz_decoder_t *s, uint32_t props)
{
    // Callers have already limited props to 224. The table is grown before the reset, which fills
    // it according to the new lc and lp.
    uint32_t lc = props % 9, lp = (props / 9) % 5;
    if (lzma_grow_literals(&s->model, lc, lp) != 0)
        return CODEC_E_NOMEM;
    s->model.lc = lc;
    s->model.lp = lp;
    s->model.pb = props / 45;
    lzma_reset_state(&s->model);
    return 0;
}

// Reads an LZMA2 control byte and prepares the chunk. 0 ends the block, 1 and 2 are stored chunks
// with and without a dictionary reset, and 0x80 upwards is LZMA data whose reset level is in bits
// 5 and 6.
int chunk_header(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_input_t *in = &d->in;
    uint64_t produced = d->window.produced;
    uint8_t c;
    if (!read_bytes(in, &c, 1))
        return fail(d, CODEC_E_TRUNCATED, "lzma2: truncated stream");
    if (c == 0) {
        s->phase = PHASE_BLOCK_END;
        return 0;
    }
    uint8_t h[5];
    if (c < 0x80) {
        if (c > 2)
            return fail(d, CODEC_E_MALFORMED, "lzma2: bad control byte");
        if (c == 1) {
            s->dict_start = produced;
            s->need_dict_reset = 0;
        } else if (s->need_dict_reset) {
            return fail(d, CODEC_E_MALFORMED, "lzma2: no dictionary reset");
        }
        if (!read_bytes(in, h, 2))
            return fail(d, CODEC_E_TRUNCATED, "lzma2: truncated chunk header");
        // Sizes are stored minus one: the bytes 0x00 0xFF mean 256.
        s->chunk_end = produced + (uint64_t(h[0]) << 8 | h[1]) + 1;
        s->phase = PHASE_STORED;
        return 0;
    }
    if (!read_bytes(in, h, 4))
        return fail(d, CODEC_E_TRUNCATED, "lzma2: truncated chunk header");
    // Each level includes the ones below it: 0 resets nothing, 1 the coder state, 2 also sets new
    // properties, 3 also resets the dictionary.
    uint32_t reset = (c >> 5) & 3;
    if (reset == 3) {
        s->dict_start = produced;
        s->need_dict_reset = 0;
    } else if (s->need_dict_reset) {
        return fail(d, CODEC_E_MALFORMED, "lzma2: no dictionary reset");
    }
    if (reset < 2) {
        if (s->need_props)
            return fail(d, CODEC_E_MALFORMED, "lzma2: no properties");
        if (reset == 1)
            lzma_reset_state(&s->model);
    } else {
        uint8_t props;
        if (!read_bytes(in, &props, 1))
            return fail(d, CODEC_E_TRUNCATED, "lzma2: truncated chunk header");
        // LZMA2 allows lc + lp up to 4, which is stricter than .lzma.
        if (props > 224 || props % 9 + (props / 9) % 5 > 4)
            return fail(d, CODEC_E_MALFORMED, "lzma2: bad properties");
        if (set_props(s, props) != 0)
            return CODEC_E_NOMEM;
        s->need_props = 0;
    }
    // This counts the five bytes that start the range coder, so lzma_rc_start takes them from the
    // same budget.
    uint64_t packed = (uint64_t(h[2]) << 8 | h[3]) + 1;
    int r = lzma_rc_start(&s->rc, in, packed);
    // The negative result is used as the status as it is, so the values lzma_rc_start returns must
    // stay in step with the error codes.
    if (r < 0)
        return fail(d, r, "lzma2: bad chunk");
    // The unpacked size minus one has 21 bits, the top five in the control byte: c = 0xE1 with
    // h[0] = h[1] = 0 gives 65536 + 1 bytes.
    s->chunk_end = produced + (uint64_t(c & 0x1F) << 16) + (uint64_t(h[0]) << 8 | h[1]) + 1;
    s->phase = PHASE_LZMA;
    return 0;
}

// 0 at the chunk's end, SUSPEND when the room is used up, or a failure.
int stored_chunk(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_window_t &w = d->window;
    codec_input_t *in = &d->in;
    while (w.produced < s->chunk_end) {
        uint64_t room = codec_window_room(&w);
        if (room == 0)
            return SUSPEND;
        if (!codec_input_fill(in))
            return fail(d, CODEC_E_TRUNCATED, "lzma2: truncated stored chunk");
        // Limited by the buffered input, the rest of the chunk and the window's room. After a
        // suspension the loop picks up again from produced and chunk_end alone.
        uint64_t n = std::min({in->end - in->pos, s->chunk_end - w.produced, room});
        codec_window_put(&w, in->data + in->pos, n);
        in->pos += n;
    }
    s->phase = PHASE_CHUNK_HEADER;
    return 0;
}

// Distance 1 is the byte written last. The distance must be from 1 to cap: with cap 4096 and wpos
// 2, distance 5 reads position 2 + 4096 - 5 = 4093.
inline uint8_t window_back(const codec_window_t &w, uint64_t distance)
{
    uint64_t at = w.wpos >= distance ? w.wpos - distance : w.wpos + w.cap - distance;
    return w.buf[at];
}

// Does not check for room; lzma_data has done that before decoding the symbol.
inline void window_byte(codec_window_t &w, uint8_t b)
{
    w.buf[w.wpos] = b;
    if (++w.wpos == w.cap)
        w.wpos = 0;
    w.produced++;
}

int truncated(codec_decoder_t *d)
{
    return fail(d, CODEC_E_TRUNCATED, "lzma: truncated stream");
}

// Decodes symbols up to the chunk's end (0), until the room is short
// (SUSPEND), to the end of an "lzma" stream (CODEC_END), or a failure.
int lzma_data(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_window_t &w = d->window;
    lzma_model_t &m = s->model;
    lzma_rc_t *rc = &s->rc;
    const uint32_t pb_mask = (1u << m.pb) - 1;
    const uint32_t lp_mask = (1u << m.lp) - 1;
    for (;;) {
        // Comes before the room test, so a finished chunk is closed even when the window is full.
        if (!s->size_unknown && w.produced == s->chunk_end) {
            if (s->raw) {
                s->phase = PHASE_DONE;
                return CODEC_END;
            }
            // The encoder's flush leaves one normalisation after the last symbol.
            rc_normalize(rc);
            if (rc->truncated)
                return truncated(d);
            // The packed size must be used up exactly; leftover bytes would otherwise be read as
            // the next chunk header.
            if (rc->budget != 0)
                return fail(d, CODEC_E_MALFORMED, "lzma2: a chunk's sizes and its data disagree");
            s->phase = PHASE_CHUNK_HEADER;
            return 0;
        }
        // Room for the longest match is required before any bit is consumed, so a symbol is always
        // written whole and no half-copied match has to be remembered across steps.
        if (codec_window_room(&w) < LZMA_MATCH_MAX || (d->exact && w.produced >= d->limit))
            return SUSPEND;
        // Counted from the dictionary reset, because position contexts and the reach of distances
        // both start again there.
        const uint64_t pos = w.produced - s->dict_start;
        const uint32_t pos_state = uint32_t(pos) & pb_mask;
        const uint32_t state = m.state;
        if (!rc_bit(rc, &m.is_match[state][pos_state])) {
            // Reached only when the size is unknown and chunk_end is the output limit. Testing
            // after the first bit, and not at the top, still lets an end marker be read when the
            // output is exactly full.
            if (w.produced >= s->chunk_end)
                return fail(d, CODEC_E_TOO_BIG, "lzma: decodes past its size");
            // The coder is picked by the low lp bits of the position and the high lc bits of the
            // previous byte: lc 3, lp 0 and previous byte 0x61 select coder 3. The first byte
            // after a reset counts as following a zero.
            uint32_t prev = pos == 0 ? 0 : window_back(w, 1);
            uint16_t *probs =
                m.literal +
                LZMA_LITERAL_CODER * (((uint32_t(pos) & lp_mask) << m.lc) + (prev >> (8 - m.lc)));
            uint32_t sym = 1;
            // States below 7 mean that the last symbol was a literal. After a match, the byte at
            // the latest distance helps to predict this one.
            if (state < 7) {
                while (sym < 0x100)
                    sym = sym << 1 | rc_bit(rc, probs + sym);
            } else {
                if (m.rep0 >= pos)
                    return fail(d, CODEC_E_MALFORMED, "lzma: distance before the dictionary");
                uint32_t match = window_back(w, uint64_t(m.rep0) + 1);
                // While the decoded bits agree with the match byte, offs stays 0x100 and the match
                // bit chooses between two further sets of probabilities. At the first difference
                // offs becomes 0, and the remaining bits use the plain set.
                uint32_t offs = 0x100;
                while (sym < 0x100) {
                    match <<= 1;
                    uint32_t match_bit = match & offs;
                    uint32_t bit = rc_bit(rc, probs + offs + match_bit + sym);
                    sym = sym << 1 | bit;
                    offs &= bit ? match_bit : ~match_bit;
                }
            }
            // Missing bytes read as zeros and still decode to something, so this has to come
            // before the byte is written.
            if (rc->truncated)
                return truncated(d);
            window_byte(w, uint8_t(sym));
            m.state = lzma_state_after_literal(state);
            continue;
        }
        uint32_t len;
        if (!rc_bit(rc, &m.is_rep[state])) {
            len = lzma_decode_length(rc, &m.match_len, pos_state);
            // Lengths 2, 3 and 4 have a slot table each, and 5 upwards share the fourth.
            uint32_t slot = rc_bittree(rc, m.dist_slot[std::min<uint32_t>(len - 2, 3)], 6);
            uint32_t dist = slot;
            // Distances are held minus one. Slots 0 to 3 are the distance itself; a higher slot
            // gives the top two bits and the number of bits below them. Slot 10 has 4 more bits on
            // a base of 32, so it covers 32 to 47.
            if (slot >= 4) {
                uint32_t direct = (slot >> 1) - 1;
                dist = (2 | (slot & 1)) << direct;
                if (slot < 14) {
                    // The trees of slots 4 to 13 are packed one after another, and tree indexes
                    // begin at 1: slot 4 uses entry 0 and slot 5 starts at entry 1.
                    dist += rc_bittree_reverse(rc, m.dist_special + dist - slot - 1, direct);
                } else {
                    // From slot 14 on, only the lowest four bits are modelled; those between are
                    // direct bits.
                    dist += rc_direct(rc, direct - 4) << 4;
                    dist += rc_bittree_reverse(rc, m.align, 4);
                }
            }
            if (rc->truncated)
                return truncated(d);
            // The distance with all bits set is the end marker, valid only in an .lzma stream that
            // did not state its size.
            if (dist == 0xFFFFFFFFu) {
                if (s->raw && s->size_unknown) {
                    s->phase = PHASE_DONE;
                    return CODEC_END;
                }
                return fail(d, CODEC_E_MALFORMED, "lzma: unexpected end marker");
            }
            // The last four distances, the newest first, for later symbols to repeat.
            m.rep3 = m.rep2;
            m.rep2 = m.rep1;
            m.rep1 = m.rep0;
            m.rep0 = dist;
            m.state = state < 7 ? 7 : 10;
        } else {
            // Repeats a recent distance. The first bit tells the latest from the older ones; for
            // the latest, a second bit can make it a single byte with no length coded.
            if (!rc_bit(rc, &m.is_rep0[state])) {
                if (!rc_bit(rc, &m.is_rep0_long[state][pos_state])) {
                    if (rc->truncated)
                        return truncated(d);
                    if (w.produced >= s->chunk_end)
                        return fail(d, CODEC_E_TOO_BIG, "lzma: decodes past its size");
                    if (m.rep0 >= pos)
                        return fail(d, CODEC_E_MALFORMED, "lzma: distance before the dictionary");
                    window_byte(w, window_back(w, uint64_t(m.rep0) + 1));
                    m.state = state < 7 ? 9 : 11;
                    continue;
                }
            } else {
                // Moves the chosen distance to the front and keeps the order of the others: from
                // A, B, C, D, choosing C leaves C, A, B, D.
                uint32_t dist;
                if (!rc_bit(rc, &m.is_rep1[state])) {
                    dist = m.rep1;
                } else {
                    if (!rc_bit(rc, &m.is_rep2[state])) {
                        dist = m.rep2;
                    } else {
                        dist = m.rep3;
                        m.rep3 = m.rep2;
                    }
                    m.rep2 = m.rep1;
                }
                m.rep1 = m.rep0;
                m.rep0 = dist;
            }
            len = lzma_decode_length(rc, &m.rep_len, pos_state);
            m.state = state < 7 ? 8 : 11;
            if (rc->truncated)
                return truncated(d);
        }
        // The distance must stay within what was written since the reset and within the dictionary
        // size; the copy relies on both.
        if (m.rep0 >= pos || m.rep0 >= s->dict_cap)
            return fail(d, CODEC_E_MALFORMED, "lzma: distance before the dictionary");
        // The subtraction cannot wrap, since no symbol is allowed to push produced past chunk_end.
        if (len > s->chunk_end - w.produced)
            return fail(d, s->size_unknown ? CODEC_E_TOO_BIG : CODEC_E_MALFORMED,
                        "lzma: a match runs past its chunk");
        codec_window_copy(&w, uint64_t(m.rep0) + 1, len);
    }
}

// Closes a block: finishes the check, compares the sizes with those in the header, then reads the
// padding and the stored check.
int block_end(codec_decoder_t *d, xz_decoder_t *s)
{
    codec_input_t *in = &d->in;
    // A chunk that ends without suspending has not fed its last bytes yet, so this must come
    // before the comparison.
    xz_update_check(d, s);
    // Measured before the padding is read, because the stated size covers neither the padding nor
    // the check.
    uint64_t compressed = input_offset(in) - s->block_input_start - s->block_header_size;
    if (s->stated_compressed != NONE && s->stated_compressed != compressed)
        return fail(d, CODEC_E_MALFORMED, "xz: block's compressed size differs from its header");
    if (s->stated_uncompressed != NONE &&
        s->stated_uncompressed != d->window.produced - s->block_start)
        return fail(d, CODEC_E_MALFORMED, "xz: block size differs from its header");
    while ((input_offset(in) - s->block_input_start) % 4) {
        uint8_t b;
        if (!read_bytes(in, &b, 1))
            return fail(d, CODEC_E_TRUNCATED, "xz: truncated block padding");
        if (b != 0)
            return fail(d, CODEC_E_MALFORMED, "xz: block padding is not zero");
    }
    // The check's size follows from its id in groups of three: id 1 takes 4 bytes, id 4 takes 8,
    // id 10 takes 32 and id 15 takes 64, which is the buffer's size.
    size_t check_len = s->check_id == 0 ? 0 : size_t(4) << ((s->check_id - 1) / 3);
    uint8_t check[64];
    if (!read_bytes(in, check, check_len))
        return fail(d, CODEC_E_TRUNCATED, "xz: truncated block check");
    if (s->check_id == 1 && le32(check) != s->crc32)
        return fail(d, CODEC_E_CHECKSUM, "xz: block CRC-32 mismatch");
    if (s->check_id == 4 && le64(check) != s->crc64)
        return fail(d, CODEC_E_CHECKSUM, "xz: block CRC-64 mismatch");
    s->phase = PHASE_BLOCK_OR_INDEX;
    return 0;
}

// Runs phase after phase until one suspends, ends or fails. Each routine sets the next phase
// itself, so this loop holds no order of its own.
int xz_decoder_step(codec_decoder_t *d)
{
    auto *s = static_cast<xz_decoder_t *>(d->state);
    for (;;) {
        int r = 0;
        switch (s->phase) {
        case PHASE_STREAM_START:
            r = stream_start(d, s);
            break;
        case PHASE_BLOCK_OR_INDEX:
            // The next block may need a larger window, and replacing it would lose bytes not yet
            // delivered. Until the caller has taken them, the step returns here without reading
            // input.
            if (d->window.delivered < d->window.produced)
                return CODEC_MORE;
            r = block_or_index(d, s);
            break;
        case PHASE_CHUNK_HEADER:
            r = chunk_header(d, s);
            break;
        case PHASE_STORED:
            r = stored_chunk(d, s);
            break;
        case PHASE_LZMA:
            r = lzma_data(d, s);
            break;
        case PHASE_BLOCK_END:
            r = block_end(d, s);
            break;
        default:
            return CODEC_END;
        }
        // The check is brought up to date now, because the next step may overwrite these bytes in
        // the ring.
        if (r == SUSPEND) {
            xz_update_check(d, s);
            return CODEC_MORE;
        }
        if (r != 0)
            return r;
    }
}

uint64_t le_bytes(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Reads the 13-byte header on the first call, then shares the .xz loop, which begins directly at
// PHASE_LZMA.
int lzma_decoder_step(codec_decoder_t *d)
{
    auto *s = static_cast<xz_decoder_t *>(d->state);
    if (s->phase == PHASE_STREAM_START) {
        uint8_t h[13];
        if (!read_bytes(&d->in, h, 13))
            return fail(d, CODEC_E_TRUNCATED, "lzma: truncated header");
        // The header is one properties byte, a 4-byte dictionary size and an 8-byte decoded size.
        uint64_t dict = le_bytes(h + 1, 4), size = le_bytes(h + 5, 8);
        s->size_unknown = size == NONE;
        if (!s->size_unknown && d->limit != NONE && size > d->limit)
            return fail(d, CODEC_E_TOO_BIG, "lzma: decodes past its size");
        if (h[0] > 224)
            return fail(d, CODEC_E_MALFORMED, "lzma: bad properties");
        // Unlike in LZMA2, lc + lp may go up to 12 here, so the literal table can reach 4096
        // coders.
        if (set_props(s, h[0]) != 0)
            return CODEC_E_NOMEM;
        int r = xz_alloc_dictionary(d, s, dict);
        if (r < 0)
            return r;
        // Without a stated size the output limit takes its place, and lzma_data refuses to decode
        // beyond it.
        s->chunk_end = s->size_unknown ? d->limit : size;
        // This format has no packed size, so the range coder may read to the end of the input.
        r = lzma_rc_start(&s->rc, &d->in, NONE);
        if (r < 0)
            return fail(d, r, "lzma: bad stream start");
        s->dict_start = 0;
        s->phase = PHASE_LZMA;
    }
    return xz_decoder_step(d);
}

// Only the phase is set, so the rest of the record must start as zeros: stream_start takes streams
// == 0 for the first stream, and raw must be 0.
int xz_decoder_init(codec_decoder_t *d)
{
    static_cast<xz_decoder_t *>(d->state)->phase = PHASE_STREAM_START;
    return 0;
}

int lzma_decoder_init(codec_decoder_t *d)
{
    auto *s = static_cast<xz_decoder_t *>(d->state);
    s->phase = PHASE_STREAM_START;
    s->raw = 1;
    return 0;
}

// Frees only the literal table, the one allocation that the state record itself owns.
void xz_decoder_cleanup(codec_decoder_t *d)
{
    lzma_model_free(&static_cast<xz_decoder_t *>(d->state)->model);
}

}  // namespace

const codec_decoder_ops_t xz_decoder_ops = {
    sizeof(xz_decoder_t), 0, 0, false, xz_decoder_init, xz_decoder_step, xz_decoder_cleanup};
const codec_decoder_ops_t lzma_decoder_ops = {
    sizeof(xz_decoder_t), 0, 0, false, lzma_decoder_init, lzma_decoder_step, xz_decoder_cleanup};
