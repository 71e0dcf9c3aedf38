// Helpers shared by the storage tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/codec.h"

namespace storagetest {

// Bytes that differ from offset to offset and from seed to seed.
inline std::vector<uint8_t> pattern(size_t size, uint8_t seed = 1)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++)
        v[i] = uint8_t(i * 31 + seed + (i >> 9));
    return v;
}

// A whole-disk stream's writer: appends each block to the vector at writer.
inline int collect_blocks(void *writer, const void *block, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(writer);
    const uint8_t *p = static_cast<const uint8_t *>(block);
    out->insert(out->end(), p, p + length);
    return 0;
}

// Whether the codec layer has a decoder for a method yet.
inline bool codec_has(uint32_t method)
{
    codec_decoder_spec_t spec = {};
    spec.expected_size = 1;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(method, &spec, &status);
    codec_decoder_free(d);
    return status != CODEC_E_UNSUPPORTED;
}

}  // namespace storagetest
