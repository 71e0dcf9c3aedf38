// Helpers shared by the storage tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace storagetest
