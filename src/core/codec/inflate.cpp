// Deflate decoding (bare, zlib and gzip framing) as codec methods 1 to 3,
// and the chunked zlib inflater. One step routine serves all three framings;
// it resumes at the phase it left and appends to the framework's window.
#include "core/codec/bit_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec_method.h"
#include "core/codec/deflate.h"
#include "core/codec/deflate_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A member runs from its header to a block header, then to stored or Huffman data, and back to a
// block header until the final block is done. From there bare deflate is done at once, zlib passes
// through the trailer, and gzip goes on from the trailer to look for another member.
enum : uint32_t {
    PHASE_ZLIB_HEADER,
    PHASE_GZIP_HEADER,
    PHASE_BLOCK_HEADER,
    PHASE_STORED,
    PHASE_HUFFMAN,
    PHASE_TRAILER,
    PHASE_NEXT_MEMBER,
    PHASE_DONE,
};

enum : uint32_t { FRAMING_DEFLATE, FRAMING_ZLIB, FRAMING_GZIP };

// A phase's result when the step goes on with the next phase; anything else
// is what the step returns.
constexpr int GO_ON = 2;

// The root widths set how many input bits the first lookup uses. Longer codes need a second lookup
// in a sub-table, so a wider root saves second lookups but costs more table filling for each
// block.
constexpr int LITLEN_ROOT = 10;
constexpr int DIST_ROOT = 8;
constexpr int CLEN_ROOT = 7;
// Capacities of root and sub-tables together. deflate_build_table refuses a code that needs more,
// and sub-table offsets have to fit the 16-bit value field of an entry.
constexpr uint32_t LITLEN_ENTRIES = 10176;
constexpr uint32_t DIST_ENTRIES = 4096;
constexpr uint32_t CLEN_ENTRIES = 432;
// The longest match a single length code can give. The Huffman loop tests for room once per token,
// so this much must be free before a token starts.
constexpr uint64_t MAX_TOKEN = 258;

// Everything a step needs in order to resume, apart from the input position and the window, which
// belong to the codec_decoder_t. The tables live here because a Huffman block can span several
// steps.
struct deflate_state_t {
    uint32_t phase;
    uint32_t framing;
    // Set from each block header and read by after_block once that block's data is finished.
    uint8_t final;
    // Bytes of the current stored block not yet copied; it survives a return for a full window.
    uint32_t stored_left;
    uint32_t check;      // Adler-32 (zlib) or CRC-32 (gzip) of the output
    uint64_t check_pos;  // produced up to which check is brought
    // Value of produced when the current gzip member began, so that the size check covers that
    // member alone.
    uint64_t member_start;
    uint8_t magic_seen;  // the next gzip member's magic is already consumed
    uint8_t chunk_mode;  // input ending at a block boundary ends the step
    uint32_t litlen_table[LITLEN_ENTRIES];
    uint32_t dist_table[DIST_ENTRIES];
};

// Decode table entries: bits 0-4 input bits, 5-7 kind, 8-11 extra bits or
// sub-table width, 16-31 value, base or sub-table offset.
enum : uint32_t { KIND_LITERAL, KIND_BASE, KIND_END, KIND_LINK, KIND_INVALID };
// It carries zero input bits, so hitting it consumes nothing, and its kind makes each decoding
// loop refuse it.
constexpr uint32_t ENTRY_UNUSED = KIND_INVALID << 5;

// Fields are not masked, so each argument has to fit its place. Length symbol 265 with a 7-bit
// code (base 11, one extra bit) packs as 7 | 1<<5 | 1<<8 | 11<<16 = 0xB0127.
constexpr uint32_t entry(uint32_t bits, uint32_t kind, uint32_t extra, uint32_t value)
{
    return bits | kind << 5 | extra << 8 | value << 16;
}
inline uint32_t entry_bits(uint32_t e)
{
    return e & 31;
}
inline uint32_t entry_kind(uint32_t e)
{
    return (e >> 5) & 7;
}
inline uint32_t entry_extra(uint32_t e)
{
    return (e >> 8) & 15;
}
inline uint32_t entry_value(uint32_t e)
{
    return e >> 16;
}

enum { ALPHABET_LITLEN, ALPHABET_DIST, ALPHABET_CLEN };

// Turns a symbol into what the decoder does with it. Bits is what remains to be consumed at this
// table level: the whole code length in the root, but the length minus root_bits in a sub-table.
uint32_t symbol_entry(int alphabet, uint32_t symbol, uint32_t bits)
{
    switch (alphabet) {
    case ALPHABET_CLEN:
        return entry(bits, KIND_LITERAL, 0, symbol);
    case ALPHABET_LITLEN:
        if (symbol < 256)
            return entry(bits, KIND_LITERAL, 0, symbol);
        if (symbol == 256)
            return entry(bits, KIND_END, 0, 0);
        if (symbol <= 285)
            return entry(bits, KIND_BASE, deflate_length_extra[symbol - 257],
                         deflate_length_base[symbol - 257]);
        // Symbols 286 and 287 have codes in the fixed alphabet but no meaning, so they decode to
        // an error instead of reading past the base tables.
        return entry(bits, KIND_INVALID, 0, 0);
    default:
        if (symbol < 30)
            return entry(bits, KIND_BASE, deflate_dist_extra[symbol], deflate_dist_base[symbol]);
        return entry(bits, KIND_INVALID, 0, 0);
    }
}

constexpr int TABLE_OVERSUBSCRIBED = -1;
constexpr int TABLE_INCOMPLETE = -2;

// Canonical decode table with a root of root_bits and sub-tables for the
// longer codes. TABLE_OVERSUBSCRIBED for a code that is over-subscribed or
// does not fit; TABLE_INCOMPLETE for one that leaves codes unused, which a
// stream may send only as a lone one-bit code of a literal/length or
// distance alphabet (the others would decode unassigned bit patterns that
// zlib refuses). An empty code is left for the caller to judge.
int deflate_build_table(uint32_t *table, uint32_t capacity, const uint8_t *lengths, int count,
                        int root_bits, int alphabet)
{
    int per_length[16];
    uint32_t next_code[16];
    deflate_canonical_start(lengths, count, per_length, next_code);
    // Counts the code space taken, rescaled at each length. Lengths 1, 2, 2 give 1, then 2 + 2 =
    // 4, which is all of the 4 two-bit codes, and doubling keeps it full up to 32768. Three
    // one-bit codes give 3 > 2 and fail at once.
    int64_t used = 0;
    for (int len = 1; len <= 15; len++) {
        used = 2 * used + per_length[len];
        if (used > (int64_t(1) << len))
            return TABLE_OVERSUBSCRIBED;
    }
    // Two two-bit codes also fill half of the space, so the test for a lone code needs
    // per_length[1] as well as the total.
    const int64_t full = int64_t(1) << 15, lone_one_bit = full / 2;
    if (used != 0 && used != full &&
        !(used == lone_one_bit && per_length[1] == 1 && alphabet != ALPHABET_CLEN))
        return TABLE_INCOMPLETE;
    const uint32_t root_size = 1u << root_bits;
    // Slots that no code claims must be refused when looked up. This is also what an empty code
    // leaves behind: a block without distance codes decodes as long as it holds no match.
    for (uint32_t i = 0; i < root_size; i++)
        table[i] = ENTRY_UNUSED;
    // Codes of each length not yet placed; used below to size sub-tables.
    int left_of[16];
    std::copy(per_length, per_length + 16, left_of);
    uint32_t next_free = root_size;
    // Codes in increasing length, then symbol order.
    for (int len = 1; len <= 15; len++) {
        if (!per_length[len])
            continue;
        for (int sym = 0; sym < count; sym++) {
            if (lengths[sym] != len)
                continue;
            // Canonical codes count upward within a length in symbol order, so next_code is
            // advanced even for codes that go to a sub-table.
            uint32_t rev = deflate_reverse_bits(next_code[len]++, len);
            left_of[len]--;
            if (len <= root_bits) {
                uint32_t e = symbol_entry(alphabet, uint32_t(sym), uint32_t(len));
                // The bits above a short code belong to whatever follows it, so every slot whose
                // low len bits match gets the entry. Code bits 01 (reversed) fill slots 1, 5, 9
                // and so on.
                for (uint32_t i = rev; i < root_size; i += 1u << len)
                    table[i] = e;
                continue;
            }
            uint32_t &root = table[rev & (root_size - 1)];
            // The first long code with a given set of root bits sizes the sub-table for all codes
            // sharing them. The width grows until the remaining codes fill it: with one 9-bit code
            // left, two 10-bit codes and a root of 8, left goes from 2 - 1 = 1 to 2 - 2 = 0, so w
            // ends at 2 and four slots are taken.
            if (entry_kind(root) != KIND_LINK) {
                int w = len - root_bits;
                int64_t left = (int64_t(1) << w) - (left_of[len] + 1);
                while (left > 0 && root_bits + w < 15) {
                    w++;
                    left = 2 * left - per_length[root_bits + w];
                }
                // Tested before the sub-table is touched, so a code that needs too much space
                // cannot write past the table.
                if (next_free + (1u << w) > capacity)
                    return TABLE_OVERSUBSCRIBED;
                for (uint32_t i = 0; i < (1u << w); i++)
                    table[next_free + i] = ENTRY_UNUSED;
                root = entry(uint32_t(root_bits), KIND_LINK, uint32_t(w), next_free);
                next_free += 1u << w;
            }
            uint32_t w = entry_extra(root);
            uint32_t sub_len = uint32_t(len - root_bits);
            if (sub_len > w)
                return TABLE_OVERSUBSCRIBED;
            uint32_t *sub = table + entry_value(root);
            // The decoder has already dropped the root bits when it reads this entry, so the entry
            // counts the rest of the code only.
            uint32_t e = symbol_entry(alphabet, uint32_t(sym), sub_len);
            for (uint32_t i = rev >> root_bits; i < (1u << w); i += 1u << sub_len)
                sub[i] = e;
        }
    }
    return 0;
}

deflate_state_t *state_of(codec_decoder_t *d)
{
    return static_cast<deflate_state_t *>(d->state);
}

// ---- Bit reader -------------------------------------------------------------

inline void refill(codec_input_t &in)
{
    bit_reader_fill_lsb(in);
}

// n <= 32 bits.
inline uint32_t get_bits(codec_input_t &in, int n)
{
    return bit_reader_get_lsb(in, n);
}

inline bool truncated(const codec_input_t &in)
{
    // Filling past the end of the input adds padding bytes, which pad_bytes counts. With two of
    // them, 16 bits held means the real input is exactly used up, and 15 means that one padding
    // bit was consumed.
    return in.bit_count < 8 * in.pad_bytes;
}

void align_to_byte(codec_input_t &in)
{
    // The buffer is filled in whole bytes, so the count modulo 8 is what remains of a partly read
    // byte: 37 bits held means 5 are dropped and 32 stay.
    int drop = in.bit_count & 7;
    in.bits >>= drop;
    in.bit_count -= drop;
}

// One byte, from the bit buffer's whole bytes first; false at the end.
bool read_byte(codec_input_t &in, uint8_t *b)
{
    return codec_input_read_aligned(&in, b, 1) == 1;
}

// ---- Checksum -----------------------------------------------------------------

void bring_check_up_to_date(codec_decoder_t *d)
{
    // Checks output straight from the ring, so it has to run before unchecked bytes can be
    // overwritten. For that reason the data phases call it before returning for a full window, and
    // the trailer before comparing.
    deflate_state_t *s = state_of(d);
    const codec_window_t &w = d->window;
    if (s->framing == FRAMING_DEFLATE) {
        s->check_pos = w.produced;
        return;
    }
    while (s->check_pos < w.produced) {
        uint64_t behind = w.produced - s->check_pos;
        // Position in the ring of the oldest unchecked byte. With cap 100, wpos 10 and 30 bytes
        // behind, it starts at 80 and takes 20 bytes, and a second pass takes the other 10 from
        // the start of the buffer.
        uint64_t start = (w.wpos + w.cap - behind % w.cap) % w.cap;
        uint64_t run = std::min(behind, w.cap - start);
        if (s->framing == FRAMING_ZLIB)
            s->check = adler32_update(s->check, w.buf + start, size_t(run));
        else
            s->check = crc32_update(s->check, w.buf + start, size_t(run));
        s->check_pos += run;
    }
}

// ---- Phases -------------------------------------------------------------------

int fail(codec_decoder_t *d, int status, const char *text)
{
    return codec_decoder_fail(d, status, text);
}

int zlib_header(codec_decoder_t *d)
{
    uint8_t h[2];
    if (codec_input_read_aligned(&d->in, h, 2) != 2)
        return fail(d, CODEC_E_TRUNCATED, "zlib: truncated header");
    // The method nibble must be 8 and the two bytes, read as a big-endian number, a multiple of
    // 31: 78 9C is 30876 = 31 * 996. A stream that asks for a preset dictionary (0x20) is refused.
    if ((h[0] & 0x0F) != 8 || ((h[0] << 8) | h[1]) % 31 != 0 || (h[1] & 0x20))
        return fail(d, CODEC_E_MALFORMED, "zlib: bad header");
    state_of(d)->phase = PHASE_BLOCK_HEADER;
    return GO_ON;
}

// Header bytes of a gzip member, summed into the header CRC as they come.
struct header_reader {
    codec_input_t &in;
    uint32_t crc;
    bool byte(uint8_t *b)
    {
        if (!read_byte(in, b))
            return false;
        crc = crc32_update(crc, b, 1);
        return true;
    }
};

int gzip_header(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    header_reader r{d->in, 0};
    uint8_t h[10];
    int have = 0;
    // next_member consumed these two bytes to recognise the member. They are put back here and
    // summed, because the header CRC covers them too.
    if (s->magic_seen) {
        h[0] = 0x1F;
        h[1] = 0x8B;
        r.crc = crc32_update(r.crc, h, 2);
        have = 2;
        s->magic_seen = 0;
    }
    while (have < 10 && r.byte(&h[have]))
        have++;
    if (have < 10)
        return fail(d, CODEC_E_TRUNCATED, "gzip: truncated header");
    if (h[0] != 0x1F || h[1] != 0x8B)
        return fail(d, CODEC_E_MALFORMED, "gzip: not a gzip stream");
    if (h[2] != 8)
        return fail(d, CODEC_E_UNSUPPORTED, "gzip: compression method is not DEFLATE");
    const uint8_t flags = h[3];
    if (flags & 0xE0)
        return fail(d, CODEC_E_MALFORMED, "gzip: reserved header flags set");
    uint8_t b, b2;
    if (flags & 0x04) {
        if (!r.byte(&b) || !r.byte(&b2))
            return fail(d, CODEC_E_TRUNCATED, "gzip: truncated extra field");
        // The extra field is skipped, but through the reader, so that its bytes enter the header
        // CRC.
        for (uint32_t n = uint32_t(b) | uint32_t(b2) << 8; n; n--)
            if (!r.byte(&b))
                return fail(d, CODEC_E_TRUNCATED, "gzip: truncated extra field");
    }
    // Name first, then comment, the order in which they are stored. Each runs to a zero byte and
    // has no length limit here, as nothing is kept.
    for (uint8_t flag : {uint8_t(0x08), uint8_t(0x10)}) {
        if (!(flags & flag))
            continue;
        do {
            if (!r.byte(&b))
                return fail(d, CODEC_E_TRUNCATED, "gzip: truncated name or comment");
        } while (b != 0);
    }
    if (flags & 0x02) {
        // Taken before the stored CRC is read, and that is read with read_byte rather than r.byte,
        // since the sum does not include itself. The low 16 bits are what the header holds.
        uint16_t expected = uint16_t(r.crc);
        if (!read_byte(d->in, &b) || !read_byte(d->in, &b2))
            return fail(d, CODEC_E_TRUNCATED, "gzip: truncated header CRC");
        if ((uint32_t(b) | uint32_t(b2) << 8) != expected)
            return fail(d, CODEC_E_CHECKSUM, "gzip: header CRC mismatch");
    }
    s->final = 0;
    s->check = 0;
    // The window runs on across members, so the checksum and the size both have to start counting
    // from here.
    s->check_pos = s->member_start = d->window.produced;
    s->phase = PHASE_BLOCK_HEADER;
    return GO_ON;
}

// Shared by stored and Huffman blocks to choose the phase after their last byte.
uint32_t after_block(const deflate_state_t *s)
{
    if (!s->final)
        return PHASE_BLOCK_HEADER;
    return s->framing == FRAMING_DEFLATE ? PHASE_DONE : PHASE_TRAILER;
}

// Reads the code lengths of both alphabets, themselves Huffman coded, and builds the tables for
// huffman_data. It never suspends: the whole header has to be in the input.
int dynamic_header(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    codec_input_t &in = d->in;
    uint32_t hlit = get_bits(in, 5), hdist = get_bits(in, 5), hclen = get_bits(in, 4);
    // Caps the counts at 286 literal/length and 30 distance symbols, which together are the 316
    // places of lengths below.
    if (hlit > 29 || hdist > 29)
        return fail(d, CODEC_E_MALFORMED, "deflate: bad code counts");
    // Lengths that the header leaves out stay zero, meaning an unused symbol.
    uint8_t clen[19] = {0};
    for (uint32_t i = 0; i < hclen + 4; i++)
        clen[deflate_clen_order[i]] = uint8_t(get_bits(in, 3));
    uint32_t clen_table[CLEN_ENTRIES];
    if (deflate_build_table(clen_table, CLEN_ENTRIES, clen, 19, CLEN_ROOT, ALPHABET_CLEN) != 0)
        return fail(d, CODEC_E_MALFORMED, "deflate: bad code-length code");
    // Both alphabets are sent as one run, so a repeat may start among the literal/length codes and
    // end among the distance codes. They are split at nlit only after the loop.
    const uint32_t nlit = hlit + 257, total = nlit + hdist + 1;
    uint8_t lengths[316] = {0};
    uint32_t i = 0;
    while (i < total) {
        refill(in);
        // These codes are at most 7 bits long, the same as the root, so one lookup is enough and
        // no link can occur. An unused pattern fails the kind test.
        uint32_t e = clen_table[in.bits & ((1u << CLEN_ROOT) - 1)];
        if (entry_kind(e) != KIND_LITERAL)
            return fail(d, CODEC_E_MALFORMED, "deflate: bad code length");
        in.bits >>= entry_bits(e);
        in.bit_count -= int(entry_bits(e));
        uint32_t sym = entry_value(e);
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros, and 18 gives
        // 11 to 138 zeros.
        if (sym == 16) {
            if (i == 0)
                return fail(d, CODEC_E_MALFORMED, "deflate: repeat with no length before it");
            value = lengths[i - 1];
            repeat = 3 + get_bits(in, 2);
        } else if (sym == 17) {
            repeat = 3 + get_bits(in, 3);
        } else {
            repeat = 11 + get_bits(in, 7);
        }
        // Checked before the write: with total 258 and i at 250, a run of 11 would end at 261 and
        // is refused.
        if (i + repeat > total)
            return fail(d, CODEC_E_MALFORMED, "deflate: code lengths overrun");
        memset(lengths + i, value, repeat);
        i += repeat;
    }
    // Testing once after the loop is enough, because each pass either fails or moves i forward, so
    // padding bits cannot keep it running.
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "deflate: truncated block header");
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0)
        return fail(d, CODEC_E_MALFORMED, "deflate: no end-of-block code");
    int built = deflate_build_table(s->litlen_table, LITLEN_ENTRIES, lengths, int(nlit),
                                    LITLEN_ROOT, ALPHABET_LITLEN);
    if (built == 0)
        built = deflate_build_table(s->dist_table, DIST_ENTRIES, lengths + nlit, int(hdist + 1),
                                    DIST_ROOT, ALPHABET_DIST);
    if (built == TABLE_INCOMPLETE)
        return fail(d, CODEC_E_MALFORMED, "deflate: incomplete code");
    if (built != 0)
        return fail(d, CODEC_E_MALFORMED, "deflate: over-subscribed code");
    s->phase = PHASE_HUFFMAN;
    return GO_ON;
}

// CODEC_END for a chunk that ends here, else GO_ON or a failure.
int block_header(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    codec_input_t &in = d->in;
    // No real bit is left, so the chunk ended exactly between two blocks. The phase stays at the
    // block header, and the next chunk resumes there with window and checksum intact. Outside
    // chunk mode the same position is a truncated stream.
    if (s->chunk_mode && in.pos >= in.end && in.bit_count <= 8 * in.pad_bytes) {
        bring_check_up_to_date(d);
        return CODEC_END;
    }
    uint32_t head = get_bits(in, 3);
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "deflate: truncated stream");
    s->final = head & 1;
    switch (head >> 1) {
    case 0: {
        // The lengths of a stored block start on a byte boundary, so the rest of the header's byte
        // is dropped first. The second is the complement of the first: 0005 goes with FFFA.
        align_to_byte(in);
        uint32_t len = get_bits(in, 16), nlen = get_bits(in, 16);
        if (truncated(in))
            return fail(d, CODEC_E_TRUNCATED, "deflate: truncated stored block");
        if ((len ^ 0xFFFF) != nlen)
            return fail(d, CODEC_E_MALFORMED, "deflate: stored block length check");
        s->stored_left = len;
        s->phase = PHASE_STORED;
        return GO_ON;
    }
    case 1: {
        // The fixed literal/length code: 144 codes of 8 bits, 112 of 9, 24 of 7 and 8 of 8. They
        // fill the code space exactly and fit the root table, so the build cannot fail and its
        // result is not examined.
        uint8_t lengths[288];
        memset(lengths, 8, 144);
        memset(lengths + 144, 9, 112);
        memset(lengths + 256, 7, 24);
        memset(lengths + 280, 8, 8);
        deflate_build_table(s->litlen_table, LITLEN_ENTRIES, lengths, 288, LITLEN_ROOT,
                            ALPHABET_LITLEN);
        // All 32 five-bit codes, so the table is complete; 30 and 31 decode
        // as invalid distances.
        memset(lengths, 5, 32);
        deflate_build_table(s->dist_table, DIST_ENTRIES, lengths, 32, DIST_ROOT, ALPHABET_DIST);
        s->phase = PHASE_HUFFMAN;
        return GO_ON;
    }
    case 2:
        return dynamic_header(d);
    default:
        return fail(d, CODEC_E_MALFORMED, "deflate: reserved block type");
    }
}

// CODEC_MORE when the window is full, else GO_ON or a failure.
int stored_data(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    codec_window_t &w = d->window;
    // An empty stored block, such as the one a sync flush writes, skips the loop and goes straight
    // to the next phase.
    while (s->stored_left) {
        uint64_t room = codec_window_room(&w);
        if (room == 0) {
            bring_check_up_to_date(d);
            return CODEC_MORE;
        }
        // Limited to the part of the ring that is free and contiguous. With cap 32768, wpos 32000
        // and 5000 bytes to copy, 768 go first and the next pass continues at 0.
        uint64_t n = std::min({uint64_t(s->stored_left), room, w.cap - w.wpos});
        size_t got = codec_input_read_aligned(&d->in, w.buf + w.wpos, size_t(n));
        // Whatever arrived is counted before the short read is reported, so the window stays
        // consistent on failure.
        w.wpos = (w.wpos + got) % w.cap;
        w.produced += got;
        s->stored_left -= uint32_t(got);
        if (got < n)
            return fail(d, CODEC_E_TRUNCATED, "deflate: truncated stored block");
    }
    s->phase = after_block(s);
    return GO_ON;
}

// The Huffman loop, on local copies of the bit buffer and the ring.
int huffman_data(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    // A token cannot be split between steps, so one must not start without room for the longest
    // match. With d->exact set, the step also stops at the limit without reading another token.
    if (codec_window_room(&w) < MAX_TOKEN || (d->exact && w.produced >= d->limit)) {
        bring_check_up_to_date(d);
        return CODEC_MORE;
    }
    const uint32_t *lit = s->litlen_table, *dist = s->dist_table;
    uint8_t *const buf = w.buf;
    const uint64_t cap = w.cap;
    // A small known size shrinks the ring below the 32 KiB history, so no
    // token may start past the limit: every distance it can then pass the
    // test with stays inside the ring.
    const uint64_t stop = std::min(w.delivered + cap - MAX_TOKEN, d->limit);
    // These copies are the live values until they are written back after the loop; in and w are
    // stale meanwhile, apart from in.pos.
    uint64_t wpos = w.wpos, produced = w.produced;
    uint64_t bits = in.bits;
    int bit_count = in.bit_count;
    int status = 0;
    bool block_ended = false;

    // Bits beyond this many held in the buffer are padding: consuming them
    // means the stream is truncated.
    int pad_bits = 8 * in.pad_bytes;
    // The bound is inclusive: with delivered 0 and cap 32768, a token starting at 32510 can end at
    // 32768 at most, just filling the ring.
    while (produced <= stop) {
        // After a refill at least 57 bits are held, and the longest token needs 15 + 5 + 15 + 13 =
        // 48, so one refill at the top covers everything below.
        if (bit_count <= 56) {
            if (in.end - in.pos >= 8) {
                // Takes as many whole bytes as fit. With 13 bits held, take is 6: the word is
                // masked to 48 bits, pos moves by 6 and 61 bits are held. The mask keeps the bits
                // above bit_count zero, as those bytes have not been taken yet.
                int take = (64 - bit_count) >> 3;
                uint64_t word = bit_reader_load_le64(in.data + in.pos);
                if (take < 8)
                    word &= ~uint64_t(0) >> (64 - 8 * take);
                bits |= word << bit_count;
                in.pos += uint64_t(take);
                bit_count += 8 * take;
            } else {
                // Near the end of the input an eight-byte load would run past it, so the shared
                // reader fills by bytes. It may add padding, which is why pad_bits is read again.
                in.bits = bits;
                in.bit_count = bit_count;
                bit_reader_fill_lsb_bytes(in);
                bits = in.bits;
                bit_count = in.bit_count;
                pad_bits = 8 * in.pad_bytes;
            }
        }
        uint32_t e = lit[bits & ((1u << LITLEN_ROOT) - 1)];
        // The link's offset and width pick a slot by the bits after the root. The link's own bits
        // are shifted out here, and the final entry accounts for the rest.
        if (entry_kind(e) == KIND_LINK) {
            bits >>= LITLEN_ROOT;
            bit_count -= LITLEN_ROOT;
            e = lit[entry_value(e) + (bits & ((1u << entry_extra(e)) - 1))];
        }
        bits >>= entry_bits(e);
        bit_count -= int(entry_bits(e));
        uint32_t kind = entry_kind(e);
        // Tested before the symbol is acted on, so nothing decoded from padding reaches the
        // output.
        if (bit_count < pad_bits)
            break;  // reported below
        if (kind == KIND_LITERAL) {
            buf[wpos] = uint8_t(entry_value(e));
            if (++wpos == cap)
                wpos = 0;
            produced++;
            continue;
        }
        if (kind == KIND_END) {
            block_ended = true;
            break;
        }
        if (kind != KIND_BASE) {
            status = fail(d, CODEC_E_MALFORMED, "deflate: invalid literal/length code");
            break;
        }
        uint32_t extra = entry_extra(e);
        // The base plus the extra bits: symbol 273 has base 35 and three extra bits, so extra bits
        // of 5 make a length of 40.
        uint64_t length = entry_value(e) + (bits & ((1u << extra) - 1));
        bits >>= extra;
        bit_count -= int(extra);
        uint32_t de = dist[bits & ((1u << DIST_ROOT) - 1)];
        if (entry_kind(de) == KIND_LINK) {
            bits >>= DIST_ROOT;
            bit_count -= DIST_ROOT;
            de = dist[entry_value(de) + (bits & ((1u << entry_extra(de)) - 1))];
        }
        bits >>= entry_bits(de);
        bit_count -= int(entry_bits(de));
        // Catches distance symbols 30 and 31 of the fixed code, and patterns that a dynamic code
        // left unused.
        if (entry_kind(de) != KIND_BASE) {
            status = fail(d, CODEC_E_MALFORMED, "deflate: invalid distance code");
            break;
        }
        extra = entry_extra(de);
        uint64_t distance = entry_value(de) + (bits & ((1u << extra) - 1));
        bits >>= extra;
        bit_count -= int(extra);
        if (bit_count < pad_bits)
            break;
        // Fewer bytes than this exist so far, so the match would read ring bytes that were never
        // written in this stream.
        if (distance > produced) {
            status = fail(d, CODEC_E_MALFORMED, "deflate: distance before the start of the stream");
            break;
        }
        // Steps back around the ring: with cap 32768, wpos 10 and distance 50, the source is
        // 32728.
        uint64_t src = wpos >= distance ? wpos - distance : wpos + cap - distance;
        // The block copy is used when neither source nor destination wraps. It is given the
        // distance because the two may overlap.
        if (src + length <= cap && wpos + length <= cap) {
            codec_copy_match(buf + wpos, buf + src, distance, length);
            wpos += length;
            if (wpos == cap)
                wpos = 0;
        } else {
            // Byte by byte, so that a distance shorter than the length repeats bytes just written:
            // distance 1 spreads the last byte over the whole match.
            for (uint64_t i = 0; i < length; i++) {
                buf[wpos] = buf[src];
                if (++wpos == cap)
                    wpos = 0;
                if (++src == cap)
                    src = 0;
            }
        }
        produced += length;
    }
    // Written back before any return, since the failure paths, the checksum and the next phase all
    // work from the shared state.
    in.bits = bits;
    in.bit_count = bit_count;
    w.wpos = wpos;
    w.produced = produced;
    if (status)
        return status;
    // Goes before the end-of-block test and covers both breaks on pad_bits, which leave the loop
    // without setting a status.
    if (truncated(in))
        return fail(d, CODEC_E_TRUNCATED, "deflate: truncated stream");
    if (block_ended) {
        s->phase = after_block(s);
        return GO_ON;
    }
    bring_check_up_to_date(d);
    return CODEC_MORE;
}

int trailer(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    codec_input_t &in = d->in;
    bring_check_up_to_date(d);
    align_to_byte(in);
    uint8_t t[8];
    if (s->framing == FRAMING_ZLIB) {
        // A zlib stream that stops right after its last block is accepted without a checksum
        // comparison; one to three bytes of the checksum count as truncation.
        size_t got = codec_input_read_aligned(&in, t, 4);
        if (got == 4) {
            uint32_t stated =
                uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
            if (stated != s->check)
                return fail(d, CODEC_E_CHECKSUM, "zlib: Adler-32 mismatch");
        } else if (got > 0) {
            return fail(d, CODEC_E_TRUNCATED, "zlib: truncated Adler-32");
        }
        s->phase = PHASE_DONE;
        return GO_ON;
    }
    if (codec_input_read_aligned(&in, t, 8) != 8)
        return fail(d, CODEC_E_TRUNCATED, "gzip: truncated trailer");
    uint32_t crc =
        uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    uint32_t size =
        uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
    if (crc != s->check)
        return fail(d, CODEC_E_CHECKSUM, "gzip: CRC-32 mismatch");
    // The stored size is modulo 2^32, so a member of 2^32 + 5 bytes states 5.
    if (size != uint32_t(d->window.produced - s->member_start))
        return fail(d, CODEC_E_CHECKSUM, "gzip: size mismatch");
    s->phase = PHASE_NEXT_MEMBER;
    return GO_ON;
}

// Another member follows only when its magic does; anything else after the
// last member (padding, say) is ignored.
void next_member(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    uint8_t b;
    // Set first, so that either early return below ends the stream without an error.
    s->phase = PHASE_DONE;
    if (!read_byte(d->in, &b) || b != 0x1F)
        return;
    if (!read_byte(d->in, &b) || b != 0x8B)
        return;
    s->magic_seen = 1;
    s->phase = PHASE_GZIP_HEADER;
}

// Runs phases until one has something to report. The phase is kept in the state, so a call after
// CODEC_MORE re-enters the phase that stopped, and a call after the end reports the end again.
int deflate_step(codec_decoder_t *d)
{
    deflate_state_t *s = state_of(d);
    for (;;) {
        int r;
        switch (s->phase) {
        case PHASE_ZLIB_HEADER:
            r = zlib_header(d);
            break;
        case PHASE_GZIP_HEADER:
            r = gzip_header(d);
            break;
        case PHASE_BLOCK_HEADER:
            r = block_header(d);
            break;
        case PHASE_STORED:
            r = stored_data(d);
            break;
        case PHASE_HUFFMAN:
            r = huffman_data(d);
            break;
        case PHASE_TRAILER:
            r = trailer(d);
            break;
        case PHASE_NEXT_MEMBER:
            next_member(d);
            r = GO_ON;
            break;
        default:
            // Drops the unused bits of the last byte, so that the input position is left on a byte
            // boundary.
            align_to_byte(d->in);
            return CODEC_END;
        }
        if (r != GO_ON)
            return r;
    }
}

// Sets just what differs between the framings; the three init functions below supply the values.
int start(codec_decoder_t *d, uint32_t phase, uint32_t framing, uint32_t check)
{
    deflate_state_t *s = state_of(d);
    s->phase = phase;
    s->framing = framing;
    s->check = check;
    return 0;
}

int deflate_init(codec_decoder_t *d)
{
    return start(d, PHASE_BLOCK_HEADER, FRAMING_DEFLATE, 0);
}

int zlib_init(codec_decoder_t *d)
{
    // An Adler-32 starts at 1, while the CRC-32 of gzip starts at 0.
    return start(d, PHASE_ZLIB_HEADER, FRAMING_ZLIB, 1);
}

int gzip_init(codec_decoder_t *d)
{
    return start(d, PHASE_GZIP_HEADER, FRAMING_GZIP, 0);
}

}  // namespace

// The three entries differ only in their init function. The step routine learns the framing from
// the state that init fills in.
const codec_decoder_ops_t deflate_decoder_ops = {
    sizeof(deflate_state_t), 32768, MAX_TOKEN, false, deflate_init, deflate_step, nullptr};
const codec_decoder_ops_t zlib_decoder_ops = {
    sizeof(deflate_state_t), 32768, MAX_TOKEN, false, zlib_init, deflate_step, nullptr};
const codec_decoder_ops_t gzip_decoder_ops = {
    sizeof(deflate_state_t), 32768, MAX_TOKEN, false, gzip_init, deflate_step, nullptr};

// ---- Chunked inflater ---------------------------------------------------------

struct zlib_stream_t {
    // Owned by the stream and freed with it; a stream that zlib_stream_new returns has one.
    codec_decoder_t *decoder;
};

zlib_stream_t *zlib_stream_new(int *status)
{
    auto *z = static_cast<zlib_stream_t *>(calloc(1, sizeof(zlib_stream_t)));
    if (!z) {
        if (status)
            *status = CODEC_E_NOMEM;
        return nullptr;
    }
    codec_decoder_spec_t spec{};
    // A stream goes on over many chunks, so its total size cannot be given in advance.
    spec.expected_size = CODEC_SIZE_UNKNOWN;
    z->decoder = codec_decoder_new(CODEC_ZLIB, &spec, status);
    if (!z->decoder) {
        free(z);
        return nullptr;
    }
    // Set after creation because the ordinary zlib init does not touch it. Without it, a chunk
    // ending between two blocks would be reported as truncated.
    state_of(z->decoder)->chunk_mode = 1;
    return z;
}

// Reuses the decoder and its buffers. The fields left alone, such as final and stored_left, are
// set by the next block header before they are read.
void zlib_stream_reset(zlib_stream_t *z)
{
    if (!z)
        return;
    codec_decoder_t *d = z->decoder;
    deflate_state_t *s = state_of(d);
    s->phase = PHASE_ZLIB_HEADER;
    s->framing = FRAMING_ZLIB;
    s->check = 1;
    s->check_pos = 0;
    s->chunk_mode = 1;
    d->status = 0;
    d->message[0] = '\0';
    // With produced back at 0, the distance test refuses matches that would reach into the
    // previous stream's bytes still in the ring.
    d->window.wpos = d->window.produced = d->window.delivered = 0;
}

int64_t zlib_stream_decode_chunk(zlib_stream_t *z, const void *in, size_t in_len, void *out,
                                 size_t out_cap)
{
    if (!z || (!in && in_len) || (!out && out_cap))
        return CODEC_E_INVALID;
    codec_decoder_t *d = z->decoder;
    if (d->status < 0)
        return d->status;
    // An empty chunk after the end is let through, but further data is an error that stays until a
    // reset.
    if (in_len && state_of(d)->phase == PHASE_DONE) {
        d->status = fail(d, CODEC_E_MALFORMED, "zlib: data after the end of the stream");
        return d->status;
    }
    codec_input_t &input = d->in;
    // Adds the length of the previous chunk, so base goes on counting across chunks while pos
    // restarts at 0.
    input.base += input.end;
    input.data = static_cast<const uint8_t *>(in);
    input.pos = 0;
    input.end = in_len;
    // Chunks end on byte boundaries, so no bits carry over; what the buffer still holds is padding
    // from the previous chunk.
    input.bits = 0;
    input.bit_count = 0;
    input.pad_bytes = 0;
    // Marks the chunk as all the input there is, so that running out is decided by the phases: an
    // end between blocks, a truncation elsewhere.
    input.eof = 1;
    d->status = 0;
    size_t got = 0;
    int r = codec_decoder_read(d, out, out_cap, &got);
    // A full buffer alone does not show that output is left over. If 100 bytes decode into a
    // buffer of 100, the end may not have been seen yet, so one more byte is asked for. No byte
    // and a result other than CODEC_MORE means the chunk fitted, and that result counts.
    if (r == CODEC_MORE) {
        uint8_t scratch;
        size_t extra = 0;
        int r2 = codec_decoder_read(d, &scratch, 1, &extra);
        if (extra == 0 && r2 != CODEC_MORE) {
            r = r2;
        } else {
            // The probe has consumed output that the caller never gets, so the stream cannot go
            // on; the stored status makes later calls fail until a reset.
            d->status = fail(d, CODEC_E_TOO_BIG, "zlib: the chunk decodes to more than the buffer");
            return d->status;
        }
    }
    // On failure the code is returned instead of the count, even if part of the output was already
    // written.
    return r < 0 ? r : int64_t(got);
}

const char *zlib_stream_error(const zlib_stream_t *z)
{
    return z ? codec_decoder_error(z->decoder) : "no decoder";
}

void zlib_stream_free(zlib_stream_t *z)
{
    if (!z)
        return;
    codec_decoder_free(z->decoder);
    free(z);
}
