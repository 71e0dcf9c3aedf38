// Small helpers shared by the codec tests.
#pragma once

#include "core/codec/codec.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tqtest {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    int status;
    Bytes out;
    std::string message;
};

// Reads a decoder to its end in output pieces of piece bytes.
inline Decoded drain(codec_decoder_t *d, size_t piece)
{
    Decoded r{0, {}, {}};
    Bytes buf(piece);
    do {
        size_t n = 0;
        r.status = codec_decoder_read(d, buf.data(), buf.size(), &n);
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + long(n));
    } while (r.status == CODEC_MORE);
    r.message = codec_decoder_error(d);
    return r;
}

// A zlib stream of plain from our encoder; empty when it fails.
inline Bytes zlib_encode(const Bytes &plain, int level)
{
    Bytes out(codec_encode_bound(CODEC_ZLIB, plain.size()));
    int64_t n =
        codec_encode_buffer(CODEC_ZLIB, level, plain.data(), plain.size(), out.data(), out.size());
    out.resize(size_t(std::max<int64_t>(n, 0)));
    return out;
}

}  // namespace tqtest
