// Code-page tracking: a host page of the current map's buffer that holds
// predecoded code must not be written through a fast write slot. Marking it
// as code revokes every write slot that maps it and marks those guest pages
// write-trapped, so stores take the slow path, which reports the changed
// bytes to the predecode pool before they change.
//
// Bits of the fast-map calls: 1 the supervisor write table, 2 the user write
// table, 0 the extra write table. Write-trap marks: bit 0 supervisor, bit 1
// user.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint64_t memory_code_write_count;

// Called with the host address and byte count before a store into code.
typedef void (*memory_code_write_hook_t)(uint8_t *host, size_t length);
void memory_set_code_write_hook(memory_code_write_hook_t hook);
// The PowerPC's own write table (NULL: none); revocation covers it.
void memory_set_extra_write_table(uint64_t *table);

void memory_code_page_set(const uint8_t *host, uint8_t bits);
void memory_code_page_clear(const uint8_t *host, uint8_t bits);
bool memory_code_page_flags(const uint8_t *host);

void memory_code_trap_set(uint32_t page, uint8_t bits);
void memory_code_trap_clear(uint32_t page, uint8_t bits);
void memory_code_trap_reset(void);

// Records that a guest page's write slots map a host page.
void memory_note_fast_map(uint32_t page, const uint8_t *host, uint8_t bits);
// The value for a page's write slots: entry, or 0 after marking the page
// write-trapped when the host page holds code. Marks the page's megabyte and
// records the mapping either way.
uint64_t memory_fast_write_slot(uint32_t page, const uint8_t *host, uint64_t entry, uint8_t bits);
// Reports bytes changed outside the CPU write path (DMA, RAM clearing,
// pokes, checkpoint loads).
void memory_host_write_notify(const uint8_t *host, size_t length);
