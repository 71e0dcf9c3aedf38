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

}  // namespace storagetest
