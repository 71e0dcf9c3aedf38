// Little-endian fields of 1 to 8 bytes, as every checkpoint layout stores
// them, for the layouts a device packs into a block itself.
#pragma once

#include <cstdint>

inline void ckpt_put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint64_t ckpt_get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}
