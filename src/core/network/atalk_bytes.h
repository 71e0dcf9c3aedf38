// Big-endian fields of AppleTalk packets.
#pragma once

#include <cstdint>

// Reads and writes 16-bit and 32-bit integers one byte at a time, high byte first, so neither host
// byte order nor pointer alignment matters.
inline uint16_t atalk_get16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

inline uint32_t atalk_get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void atalk_put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

inline void atalk_put32(uint8_t *p, uint32_t v)
{
    atalk_put16(p, (uint16_t)(v >> 16));
    atalk_put16(p + 2, (uint16_t)v);
}
