/*
 * Decodes one FLAC frame at a time from memory into 16-bit samples. The frame decoder reads the
 * header through a bit reader, checks its CRC-8, unpacks each channel into the decoder's own
 * 32-bit arrays, and checks the CRC-16 over the whole frame. Only then does it undo the stereo
 * coding and write to the caller's buffer. The bit reader supplies zeros past the end and raises a
 * flag instead of failing, so the code above it must test that flag, above all in loops that wait
 * for a one bit.
 */
#include "core/recorder/flac_decode.h"

#include <cstdio>
#include <cstdlib>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"

struct flac_decoder_t {
    // Set by a successful frame and kept through later failures; 0 before the first success.
    uint32_t channels;
    // 65536 is the largest block the header can express, a 16-bit field plus one, so n needs no
    // further check against it.
    int32_t samples[2][65536];
    // Cleared when a frame's decoding starts; longer messages are cut to fit.
    char error[64];
};

namespace {

// The low bits of acc, as many as bits says, are fetched but not yet handed out; anything above
// them is stale and gets masked off.
struct flac_bitreader_t {
    const uint8_t *data;
    uint64_t length;
    uint64_t pos;
    uint64_t acc;
    uint32_t bits;
    bool end;
};

// Takes up to 32 bits, highest first. From byte 0xB4 (10110100), asking for 3 returns 5 and leaves
// five bits waiting. At most 39 bits are pending at once, which fits acc.
uint32_t get_bits(flac_bitreader_t *r, uint32_t n)
{
    if (!n)
        return 0;
    while (r->bits < n) {
        uint8_t byte = 0;
        if (r->pos < r->length)
            byte = r->data[r->pos];
        else
            r->end = true;
        // Advances past the end as well, so positions are meaningful only while end is false.
        r->pos++;
        r->acc = r->acc << 8 | byte;
        r->bits += 8;
    }
    r->bits -= n;
    return (uint32_t)(r->acc >> r->bits) & (uint32_t)(((uint64_t)1 << n) - 1);
}

// Moves the sign bit to the top and shifts back to extend it: five bits 11101 read as 29 and
// become -3. Zero width returns early, as a shift by 32 would be undefined.
int32_t get_signed(flac_bitreader_t *r, uint32_t n)
{
    if (!n)
        return 0;
    uint32_t v = get_bits(r, n);
    return (int32_t)(v << (32 - n)) >> (32 - n);
}

// Bytes fully read so far.
uint64_t bytes_read(const flac_bitreader_t *r)
{
    return r->pos - r->bits / 8;
}

// Drops what is left of a partly read byte, so the next read starts on a byte boundary.
void flac_bits_skip(flac_bitreader_t *r)
{
    r->bits -= r->bits % 8;
}

// Returns code so that a caller can record the message and leave in one statement.
int flac_set_error(flac_decoder_t *d, int code, const char *message)
{
    std::snprintf(d->error, sizeof d->error, "flac: %s", message);
    return code;
}

// Steps over the frame or sample number, coded like UTF-8 in up to seven bytes. The value is not
// kept; just the lead byte and the 10xxxxxx form of the rest are checked. A lead byte of 0xC4
// calls for one more.
bool flac_read_utf8(flac_bitreader_t *r)
{
    uint32_t first = get_bits(r, 8);
    int extra;
    if (first < 0x80)
        return true;
    if ((first & 0xE0) == 0xC0)
        extra = 1;
    else if ((first & 0xF0) == 0xE0)
        extra = 2;
    else if ((first & 0xF8) == 0xF0)
        extra = 3;
    else if ((first & 0xFC) == 0xF8)
        extra = 4;
    else if ((first & 0xFE) == 0xFC)
        extra = 5;
    else if (first == 0xFE)
        extra = 6;
    else
        return false;
    for (int i = 0; i < extra; i++)
        if ((get_bits(r, 8) & 0xC0) != 0x80)
            return false;
    return true;
}

// Decodes one channel of n samples into x, where w is the sample width before wasted bits are
// taken off. Returns 0 or a codec status with the message set.
int flac_decode_subframe(flac_decoder_t *d, flac_bitreader_t *r, int32_t *x, uint32_t n, uint32_t w)
{
    uint32_t head = get_bits(r, 8);
    if (head & 0x80)
        return flac_set_error(d, CODEC_E_MALFORMED, "subframe padding bit set");
    uint32_t type = (head >> 1) & 0x3F;
    uint32_t k = 0;
    if (head & 1) {
        // The count is unary, zeros closed by a one: 001 means 3. It must stay below w so that a
        // sample keeps at least one bit; the end test stops the run on the zeros supplied past the
        // data.
        k = 1;
        while (get_bits(r, 1) == 0) {
            k++;
            if (k >= w || r->end)
                return flac_set_error(d, CODEC_E_MALFORMED, "too many wasted bits");
        }
        if (k >= w)
            return flac_set_error(d, CODEC_E_MALFORMED, "too many wasted bits");
    }
    uint32_t width = w - k;
    if (type == 0) {
        int32_t v = get_signed(r, width);
        for (uint32_t i = 0; i < n; i++)
            x[i] = v;
    } else if (type == 1) {
        for (uint32_t i = 0; i < n; i++)
            x[i] = get_signed(r, width);
    } else if (type >= 8 && type <= 12) {
        // Fixed predictor order 0 to 4, which is also the number of plain samples stored first.
        uint32_t p = type - 8;
        if (p > n)
            return flac_set_error(d, CODEC_E_MALFORMED, "predictor order beyond the block");
        for (uint32_t i = 0; i < p; i++)
            x[i] = get_signed(r, width);
        uint32_t method = get_bits(r, 2);
        if (method > 1)
            return flac_set_error(d, CODEC_E_MALFORMED, "reserved residual coding method");
        uint32_t param_bits = method ? 5 : 4;
        uint32_t escape = method ? 31 : 15;
        uint32_t q = get_bits(r, 4);
        // The block must split evenly into 2^q partitions, and the first must have room for the p
        // plain samples. With n = 4096 and q = 3, partitions hold 512 samples.
        if (n % (1u << q) || (n >> q) < p)
            return flac_set_error(d, CODEC_E_MALFORMED, "partition order does not fit the block");
        uint32_t plen = n >> q;
        // Runs on through all partitions. Starting at p makes the first one carry p fewer
        // residuals.
        uint32_t i = p;
        for (uint32_t j = 0; j < (1u << q); j++) {
            uint32_t c = get_bits(r, param_bits);
            uint32_t end = (j + 1) * plen;
            if (c == escape) {
                // An escaped partition stores plain signed values; a width of 0 makes them all
                // zero without reading bits.
                uint32_t raw = get_bits(r, 5);
                for (; i < end; i++)
                    x[i] = get_signed(r, raw);
            } else {
                for (; i < end; i++) {
                    uint32_t quotient = 0;
                    while (get_bits(r, 1) == 0) {
                        if (r->end)
                            return flac_set_error(d, CODEC_E_TRUNCATED, "Rice code out of range");
                        // Bounds the quotient so that the shift below stays within 31 bits.
                        if (++quotient > (0x7FFFFFFFu >> c))
                            return flac_set_error(d, CODEC_E_MALFORMED, "Rice code out of range");
                    }
                    // Even codes are non-negative and odd ones negative. With c = 2, the bits 001
                    // 11 give quotient 2 and u = 11, hence -6; u = 10 gives 5.
                    uint32_t u = quotient << c | get_bits(r, c);
                    x[i] = (int32_t)((u >> 1) ^ (0u - (u & 1)));
                }
            }
            if (r->end)
                return flac_set_error(d, CODEC_E_TRUNCATED, "frame cut short in its residual");
        }
        // 32-bit arithmetic that wraps: a damaged frame may overflow here
        // before its CRC-16 refuses it.
        auto u = [x](uint32_t k) { return (uint32_t)x[k]; };
        // x[i] holds the residual and is replaced by the sample in place, so the order must be
        // ascending. Order 2 after 10 and 13 with residual 1 gives 2 * 13 - 10 + 1 = 17. Order 0
        // keeps the residual as it is.
        for (i = p; i < n; i++) {
            uint32_t pred = 0;
            switch (p) {
            case 1:
                pred = u(i - 1);
                break;
            case 2:
                pred = 2 * u(i - 1) - u(i - 2);
                break;
            case 3:
                pred = 3 * u(i - 1) - 3 * u(i - 2) + u(i - 3);
                break;
            case 4:
                pred = 4 * u(i - 1) - 6 * u(i - 2) + 4 * u(i - 3) - u(i - 4);
                break;
            }
            x[i] = (int32_t)(u(i) + pred);
        }
    } else if (type >= 32) {
        return flac_set_error(d, CODEC_E_UNSUPPORTED, "LPC subframes are not decoded");
    } else {
        return flac_set_error(d, CODEC_E_MALFORMED, "reserved subframe type");
    }
    if (r->end)
        return flac_set_error(d, CODEC_E_TRUNCATED, "frame cut short in a subframe");
    // Puts the wasted low zero bits back, after prediction, which ran on the shortened samples.
    // With k = 3, 5 becomes 40.
    if (k)
        for (uint32_t i = 0; i < n; i++)
            x[i] = (int32_t)((uint32_t)x[i] << k);
    return 0;
}

}  // namespace

flac_decoder_t *flac_decoder_create(int *error)
{
    auto *d = (flac_decoder_t *)std::calloc(1, sizeof(flac_decoder_t));
    if (error)
        *error = d ? 0 : CODEC_E_NOMEM;
    return d;
}

void flac_decoder_delete(flac_decoder_t *d)
{
    std::free(d);
}

// capacity counts samples per channel, so a stereo frame needs room for twice that many values in
// out. On failure out and consumed are left untouched.
int64_t flac_decode_frame(flac_decoder_t *d, const uint8_t *data, uint64_t length, int16_t *out,
                          uint64_t capacity, uint64_t *consumed)
{
    if (!d || (!data && length) || (!out && capacity))
        return CODEC_E_INVALID;
    d->error[0] = 0;
    if (length < 2)
        return flac_set_error(d, CODEC_E_TRUNCATED, "frame cut short");
    // The lowest bit of the second byte tells fixed from variable block sizes; both are let
    // through.
    if (data[0] != 0xFF || (data[1] & 0xFE) != 0xF8)
        return flac_set_error(d, CODEC_E_MALFORMED, "no frame sync");
    flac_bitreader_t r = {data, length, 0, 0, 0, false};
    get_bits(&r, 16);
    uint32_t size_code = get_bits(&r, 4);
    uint32_t rate_code = get_bits(&r, 4);
    uint32_t assignment = get_bits(&r, 4);
    uint32_t sample_size = get_bits(&r, 3);
    uint32_t reserved = get_bits(&r, 1);
    if (reserved)
        return flac_set_error(d, CODEC_E_MALFORMED, "reserved header bit set");
    // Code 4 is 16 bits; code 0 refers to the stream's own header, and is taken as 16 bits here.
    if (sample_size != 4 && sample_size != 0)
        return flac_set_error(d, CODEC_E_UNSUPPORTED, "sample size other than 16 bits");
    if (assignment >= 11)
        return flac_set_error(d, CODEC_E_MALFORMED, "reserved channel assignment");
    if (assignment >= 2 && assignment <= 7)
        return flac_set_error(d, CODEC_E_UNSUPPORTED, "more than two channels");
    if (!flac_read_utf8(&r))
        return flac_set_error(d, CODEC_E_MALFORMED, "bad frame number");
    if (size_code == 0)
        return flac_set_error(d, CODEC_E_MALFORMED, "reserved block size");
    uint32_t n;
    // Code 3 gives 1152 samples and code 12 gives 4096; codes 6 and 7 store the size minus one
    // after the frame number.
    if (size_code == 1)
        n = 192;
    else if (size_code <= 5)
        n = 576u << (size_code - 2);
    else if (size_code == 6)
        n = get_bits(&r, 8) + 1;
    else if (size_code == 7)
        n = get_bits(&r, 16) + 1;
    else
        n = 256u << (size_code - 8);
    if (rate_code == 15)
        return flac_set_error(d, CODEC_E_MALFORMED, "invalid sample rate code");
    // The rate is not used, but its bytes must be consumed for the CRC-8 to be found in the right
    // place.
    if (rate_code == 12)
        get_bits(&r, 8);
    else if (rate_code == 13 || rate_code == 14)
        get_bits(&r, 16);
    // Measured before the CRC byte is read, since the checksum covers the bytes ahead of it.
    uint64_t header = bytes_read(&r);
    uint32_t crc8 = get_bits(&r, 8);
    if (r.end)
        return flac_set_error(d, CODEC_E_TRUNCATED, "frame header cut short");
    if (crc8 != crc8_update(0, data, header))
        return flac_set_error(d, CODEC_E_CHECKSUM, "header CRC-8 mismatch");
    if (n > capacity)
        return flac_set_error(d, CODEC_E_TOO_BIG, "frame larger than the buffer");
    uint32_t channels = assignment == 0 ? 1 : 2;
    for (uint32_t c = 0; c < channels; c++) {
        // A difference of two 16-bit samples can reach 65535 either way and needs a 17th bit.
        // Which subframe holds it depends on the stereo mode.
        bool side = (assignment == 8 && c == 1) || (assignment == 9 && c == 0) ||
                    (assignment == 10 && c == 1);
        if (int rc = flac_decode_subframe(d, &r, d->samples[c], n, side ? 17 : 16))
            return rc;
    }
    flac_bits_skip(&r);
    // The CRC-16 covers everything from the sync to here, including the header's CRC-8 and the
    // padding bits just skipped.
    uint64_t body = bytes_read(&r);
    uint32_t crc16 = get_bits(&r, 16);
    if (r.end)
        return flac_set_error(d, CODEC_E_TRUNCATED, "frame cut short");
    if (crc16 != crc16_8005_update(0, data, body))
        return flac_set_error(d, CODEC_E_CHECKSUM, "frame CRC-16 mismatch");
    const int32_t *a = d->samples[0];
    const int32_t *b = d->samples[1];
    for (uint32_t k = 0; k < n; k++) {
        int64_t l = a[k], rr = 0;
        switch (assignment) {
        case 0:
            // Mono is stored here, and continue bypasses the interleaved store below.
            out[k] = (int16_t)l;
            continue;
        case 1:
            rr = b[k];
            break;
        case 8:
            rr = l - b[k];
            break;
        case 9:
            rr = b[k];
            l = (int64_t)a[k] + b[k];
            break;
        default: {
            // The mid value lost its low bit when halved, but sum and difference share their
            // parity, so side restores it. Left 5 and right 2 give mid 3 and side 3; m becomes 7,
            // then (7 + 3) >> 1 = 5 and (7 - 3) >> 1 = 2.
            int64_t m = ((int64_t)a[k] * 2) | (b[k] & 1);
            l = (m + b[k]) >> 1;
            rr = (m - b[k]) >> 1;
            break;
        }
        }
        out[2 * k] = (int16_t)l;
        out[2 * k + 1] = (int16_t)rr;
    }
    d->channels = channels;
    if (consumed)
        *consumed = bytes_read(&r);
    return n;
}

int flac_decoder_channels(const flac_decoder_t *d)
{
    return d ? (int)d->channels : 0;
}

const char *flac_decoder_error(const flac_decoder_t *d)
{
    return d ? d->error : "no decoder";
}
