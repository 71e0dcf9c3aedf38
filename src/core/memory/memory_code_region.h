// The host-memory regions of the current map that may hold predecoded code.
// The predecode pool files its blocks by region and 4 KB page within it.
// The map offers one region at present: its buffer of RAM followed by ROM.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MEMORY_CODE_REGIONS = 4;

struct memory_code_region_t {
    uint8_t *base;
    size_t size;  // bytes
};

// Fills out with up to max regions of the current map; returns how many (0
// without a current map or buffer).
int memory_code_regions(memory_code_region_t *out, int max);
