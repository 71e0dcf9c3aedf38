// The PowerPC line buffer: data-cache-block-zero establishes a zeroed 32-byte
// line without reading device memory, later stores fill it, and the line
// reaches the device as one 32-byte write when it is written back (store,
// flush, eviction or ageing). While a buffer holds lines every device access
// is first offered to it.
#pragma once

#include <cstdint>

constexpr int MEMORY_DCACHE_LINES = 8;
constexpr uint32_t MEMORY_DCACHE_LINE = 32;

struct memory_dcache_line_t {
    uint32_t phys;  // 32-byte aligned
    uint32_t effective;
    int32_t valid;
    int32_t dirty;
    int32_t old;  // untouched since the last ageing
    uint32_t stamp;
    uint8_t data[MEMORY_DCACHE_LINE];  // guest byte order
};

// Owned by the PowerPC CPU (and saved with it); the held count comes first.
struct memory_dcache_t {
    int32_t held;
    int32_t counter;  // stamp counter
    memory_dcache_line_t lines[MEMORY_DCACHE_LINES];
};
static_assert(sizeof(memory_dcache_t) == 456, "the line buffer is saved as 456 bytes");

// The buffer that holds at least one line, or NULL.
extern memory_dcache_t *memory_dcache_active;

void memory_dcache_zero_line(memory_dcache_t *buffer, uint32_t phys, uint32_t effective);
void memory_dcache_store_line(uint32_t effective);
void memory_dcache_flush_line(uint32_t effective);
void memory_dcache_invalidate_line(uint32_t effective);
void memory_dcache_reset(memory_dcache_t *buffer);
// After each PowerPC run slice: a line untouched for two slices is written back.
void memory_dcache_age(void);
// The tests the device paths make (physical addresses).
bool memory_dcache_read_hit(uint32_t address, int size, uint32_t *value);
bool memory_dcache_write_hit(uint32_t address, int size, uint32_t value);
void memory_dcache_write_back(memory_dcache_line_t *line);
