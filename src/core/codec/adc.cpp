// "adc": Apple Data Compression, the LZ77 format of compressed disk-image
// chunks. It has no end marker, so every decoder runs to a known size:
//     1nnnnnnn                 a literal run of n + 1 bytes
//     01nnnnnn dddddddd x 2    a match of n + 4 bytes at distance d + 1
//     00nnnndd dddddddd        a match of n + 3 bytes at distance d + 1
#include "core/codec/codec_method.h"

#include <algorithm>

namespace {

constexpr uint64_t MAX_TOKEN = 128;

int adc_step(codec_decoder_t *d)
{
    codec_window_t &w = d->window;
    codec_input_t &in = d->in;
    while (codec_window_room(&w) >= MAX_TOKEN && w.produced < d->limit) {
        uint8_t op[3];
        if (codec_input_read(&in, op, 1) != 1)
            return codec_decoder_fail(d, CODEC_E_TRUNCATED,
                                      "adc: the stream ends short of its size");
        uint64_t left = d->limit - w.produced;
        if (op[0] & 0x80) {
            // Literal bytes beyond the size stay unread.
            uint64_t n = std::min<uint64_t>((op[0] & 0x7F) + 1u, left);
            while (n) {
                if (!codec_input_fill(&in))
                    return codec_decoder_fail(d, CODEC_E_TRUNCATED, "adc: truncated literal run");
                uint64_t take = std::min(n, in.end - in.pos);
                codec_window_put(&w, in.data + in.pos, take);
                in.pos += take;
                n -= take;
            }
            continue;
        }
        bool wide = op[0] & 0x40;
        size_t operands = wide ? 2 : 1;
        if (codec_input_read(&in, op + 1, operands) != operands)
            return codec_decoder_fail(d, CODEC_E_TRUNCATED, "adc: truncated match");
        uint64_t length, distance;
        if (wide) {
            length = (op[0] & 0x3Fu) + 4;
            distance = (uint64_t(op[1]) << 8 | op[2]) + 1;
        } else {
            length = (op[0] >> 2) + 3u;
            distance = (uint64_t(op[0] & 3) << 8 | op[1]) + 1;
        }
        if (distance > w.produced)
            return codec_decoder_fail(d, CODEC_E_MALFORMED,
                                      "adc: reference before the start of the output");
        codec_window_copy(&w, distance, std::min(length, left));
    }
    return CODEC_MORE;
}

}  // namespace

const codec_decoder_ops_t adc_decoder_ops = {0, 65536, MAX_TOKEN, true, nullptr, adc_step, nullptr};
