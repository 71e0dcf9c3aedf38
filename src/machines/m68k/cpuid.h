// The read-only CPU-ID register later boards show the ROM at the top of the
// page $5FFFF000: the value in the page's last four bytes, a fill byte
// everywhere else.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

constexpr uint32_t CPUID_BASE = 0x5FFFF000;
constexpr uint32_t CPUID_SIZE = 4096;

struct cpuid_t {
    uint32_t value;
    uint8_t fill;        // $FF after cpuid_init
    uint8_t short_read;  // 1: a long read answers only the value's low word
    memory_ops_t handlers;
};

// Stores the value (fill $FF, short-read mode off) and claims the page as the
// region "CPU-ID" on map.
void cpuid_init(cpuid_t *cpuid, memory_t *map, uint32_t value);
