// Helpers shared by the storage tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "support/test_support.h"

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

// A journal entry's bytes (the marker's too): the block number, the block,
// and the check that ends it.
inline uint64_t journal_entry(uint32_t block_size)
{
    return 4ull + block_size + 8;
}

// A version 2 delta and its journal put into the form a build that named no
// commits left them: nothing after the header's slot count, and a journal
// of bare entries (block number and bytes), without a marker or checks.
inline bool as_earlier_build(const std::string &delta, const std::string &journal,
                             uint32_t block_size)
{
    std::vector<uint8_t> bytes = tqtest::read_file(delta);
    if (bytes.size() < 64)
        return false;
    std::fill_n(bytes.begin() + 40, 24, 0);
    if (!tqtest::write_file(delta, bytes))
        return false;
    bytes = tqtest::read_file(journal);
    const uint64_t entry = journal_entry(block_size);
    std::vector<uint8_t> bare;
    for (uint64_t at = entry; at + entry <= bytes.size(); at += entry)
        bare.insert(bare.end(), bytes.begin() + at, bytes.begin() + at + 4 + block_size);
    return tqtest::write_file(journal, bare);
}

}  // namespace storagetest
