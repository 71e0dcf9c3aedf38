// Big-endian words of the printer's checkpoint blobs.
#pragma once

#include <cstdint>

#include "core/storage/bigendian.h"

inline void printer_put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
