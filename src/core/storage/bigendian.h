// Big-endian fields of the Mac and disk-image structures the storage
// readers parse (resource forks, UDIF, NDIF, QCOW2).
#pragma once

#include <cstdint>

inline uint32_t storage_be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

inline uint32_t storage_be24(const uint8_t *p)
{
    return uint32_t(p[0]) << 16 | storage_be16(p + 1);
}

inline uint32_t storage_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | storage_be24(p + 1);
}

inline uint64_t storage_be64(const uint8_t *p)
{
    return uint64_t(storage_be32(p)) << 32 | storage_be32(p + 4);
}
