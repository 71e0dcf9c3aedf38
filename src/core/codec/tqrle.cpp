// "tqrle": the system's own run-length format, built for memory images with
// long runs of one byte value. A stream is a sequence of self-contained
// chunks, so encodings of consecutive pieces concatenate into one stream:
//     literal: 0x00, u32 count (little-endian), count bytes
//     run:     0x01, u32 count, value byte
#include "core/codec/codec_method.h"

#include <algorithm>
#include <cstring>

namespace {

// The count field is 32 bits wide, so this is the longest chunk it can describe; the encoder
// splits anything longer into several chunks.
constexpr uint64_t MAX_CHUNK = 0xFFFFFFFFu;
// Shorter runs stay inside literals: a run chunk costs 6 bytes.
constexpr uint64_t MIN_RUN = 4;

// What survives between steps: a step may return in the middle of a chunk when the window is full,
// and the next one resumes from here without reading a header again.
struct tqrle_state_t {
    int32_t marker;  // -1 between chunks
    uint32_t remaining;
    uint8_t value;
};

// The marker needs an explicit -1, because 0 would mean a literal chunk already in progress.
int tqrle_init(codec_decoder_t *d)
{
    static_cast<tqrle_state_t *>(d->state)->marker = -1;
    return 0;
}

// Alternates between reading a chunk header and producing as much of that chunk as the window has
// room for. Input that ends between chunks is the normal end of the stream; anywhere else it is a
// truncation.
int tqrle_step(codec_decoder_t *d)
{
    auto &st = *static_cast<tqrle_state_t *>(d->state);
    codec_window_t &w = d->window;
    while (w.produced < d->limit) {
        uint64_t room = codec_window_room(&w);
        if (room == 0)
            return CODEC_MORE;
        if (st.marker < 0) {
            uint8_t head[6];
            if (codec_input_read(&d->in, head, 1) == 0)
                return CODEC_END;
            if (head[0] > 1)
                return codec_decoder_fail(d, CODEC_E_MALFORMED, "tqrle: bad chunk marker");
            size_t want = head[0] == 1 ? 5 : 4;
            if (codec_input_read(&d->in, head + 1, want) != want)
                return codec_decoder_fail(d, CODEC_E_TRUNCATED, "tqrle: truncated chunk");
            uint32_t count = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 |
                             uint32_t(head[4]) << 24;
            // Checked before any byte is produced. The subtraction cannot wrap, since the loop
            // runs only while produced is below the limit.
            if (count > d->limit - w.produced)
                return codec_decoder_fail(d, CODEC_E_MALFORMED,
                                          "tqrle: chunk past the decoded size");
            st.marker = head[0];
            st.remaining = count;
            st.value = head[5];
        }
        // A chunk with count 0 gives n = 0, writes nothing and is closed at the bottom of the
        // loop.
        uint64_t n = std::min<uint64_t>(room, st.remaining);
        if (st.marker == 1) {
            codec_window_fill(&w, st.value, n);
        } else {
            // Literal bytes go straight into the ring in contiguous pieces.
            uint64_t left = n;
            while (left) {
                // A piece stops at the ring's end. With cap 10, wpos 8 and 5 bytes left, 2 bytes
                // go to positions 8 and 9, then 3 to positions 0 to 2.
                uint64_t piece = std::min(left, w.cap - w.wpos);
                size_t got = codec_input_read(&d->in, w.buf + w.wpos, size_t(piece));
                w.wpos = (w.wpos + got) % w.cap;
                w.produced += got;
                left -= got;
                if (got < piece) {
                    st.remaining -= uint32_t(n - left);
                    return codec_decoder_fail(d, CODEC_E_TRUNCATED, "tqrle: truncated literal");
                }
            }
        }
        st.remaining -= uint32_t(n);
        if (st.remaining == 0)
            st.marker = -1;
    }
    return CODEC_MORE;
}

uint64_t run_length(const uint8_t *in, uint64_t p, uint64_t len)
{
    uint64_t end = std::min(len, p + MAX_CHUNK);
    uint64_t q = p + 1;
    while (q < end && in[q] == in[p])
        q++;
    return q - p;
}

// The length test comes first, so the three bytes after p are read only when they exist. Callers
// keep p within len.
bool starts_run(const uint8_t *in, uint64_t p, uint64_t len)
{
    return len - p >= MIN_RUN && in[p] == in[p + 1] && in[p] == in[p + 2] && in[p] == in[p + 3];
}

void put_chunk_head(uint8_t *out, uint8_t marker, uint64_t count)
{
    out[0] = marker;
    out[1] = uint8_t(count);
    out[2] = uint8_t(count >> 8);
    out[3] = uint8_t(count >> 16);
    out[4] = uint8_t(count >> 24);
}

// Greedy: a run of at least MIN_RUN becomes a run chunk, and anything else is gathered into a
// literal that ends where the next such run starts. "aaaab" gives a 6-byte run chunk with count 4,
// then a 6-byte literal chunk holding "b".
int64_t tqrle_encode(codec_encoder_t *, const uint8_t *in, size_t in_len, uint8_t *out,
                     size_t out_cap)
{
    uint64_t p = 0, w = 0;
    while (p < in_len) {
        uint64_t run = run_length(in, p, in_len);
        if (run >= MIN_RUN) {
            if (out_cap - w < 6)
                return CODEC_E_TOO_BIG;
            put_chunk_head(out + w, 1, run);
            out[w + 5] = in[p];
            w += 6;
            p += run;
            continue;
        }
        uint64_t q = p + 1;
        uint64_t end = std::min<uint64_t>(in_len, p + MAX_CHUNK);
        while (q < end && !starts_run(in, q, in_len))
            q++;
        uint64_t count = q - p;
        // Two comparisons, so that 5 is not subtracted from a smaller remainder and wrapped.
        if (out_cap - w < 5 || out_cap - w - 5 < count)
            return CODEC_E_TOO_BIG;
        put_chunk_head(out + w, 0, count);
        memcpy(out + w + 5, in + p, count);
        w += 5 + count;
        p = q;
    }
    return int64_t(w);
}

// The costly pattern is one odd byte followed by a run of four: 5 input bytes become 6 + 6 = 12,
// which is 7 extra per 5. The constant 12 covers the tail. A bound that would overflow is given as
// all ones.
uint64_t tqrle_bound(uint64_t n)
{
    uint64_t extra = (n / 5) * 7 + 12;
    if ((n / 5) > (~uint64_t(0) - 12) / 7 || n > ~uint64_t(0) - extra)
        return ~uint64_t(0);
    return n + extra;
}

}  // namespace

const codec_decoder_ops_t tqrle_decoder_ops = {
    sizeof(tqrle_state_t), 0, 1, true, tqrle_init, tqrle_step, nullptr};
// No state: the level is ignored and nothing is allocated.
const codec_encoder_ops_t tqrle_encoder_ops = {nullptr, tqrle_encode, nullptr, tqrle_bound, 0};
