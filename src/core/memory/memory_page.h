// Page mapping: what the CPU sees at each 4 KB guest page of the current map
// (installed RAM, ROM, video memory, device windows or nothing), the bulk
// mappings of the compact machines, the rule that fills a page's fast slots
// after a slow access, and the fast-fill log that lets an MMU flush clear
// exactly the slots that were filled.
//
// Every call works on the current map and ignores page indices at or beyond
// its page count.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

// Page-entry primitives: they change the page table (and drop the page's
// direct-page record) but leave the fast slots to the caller.
void memory_page_set_host(uint32_t page, uint8_t *host, bool writable);
void memory_page_set_device(uint32_t page, const memory_ops_t *handlers, void *data, uint32_t base);
void memory_page_clear(uint32_t page);
// The current map's entry of a page; NULL without a map or past its pages.
const memory_page_t *memory_page_entry(uint32_t page);

// Host memory for both privilege levels (68K boards).
void memory_map_ram_page(uint32_t page, uint8_t *host, bool writable);
// Reads of the page from host for both privilege levels; the page keeps its
// writable flag and its write slots, so writes keep going where they went.
void memory_map_read_page(uint32_t page, uint8_t *host);
// Host memory in the supervisor tables only (PowerPC boards, which fill their
// user tables themselves).
void memory_map_host_page(uint32_t page, uint8_t *host, bool writable);
void memory_unmap_page(uint32_t page);
void memory_map_device_page(uint32_t page, const memory_ops_t *handlers, void *data, uint32_t base);
// Maps a page like another one: a device descriptor's base moves with the
// page so that handler offsets stay the same.
void memory_map_page_desc(uint32_t page, const memory_page_t *desc, uint32_t source_page);

// RAM from address 0, and the ROM from rom_first up to rom_end repeating
// every twice the ROM size (the gaps keep their mapping).
void memory_map_ram_default(memory_t *map, uint32_t rom_first, uint32_t rom_end);
// RAM repeated over [first, end).
void memory_map_ram_mirror(memory_t *map, uint32_t first, uint32_t end);

// Fills a plain host page's fast slots (after a slow access).
void memory_fast_fill(uint32_t page);
// Notes a page whose slots were filled, so that the next flush clears them.
void memory_fast_log_page(uint32_t page);
// Clears the logged slots, or all four tables when the log overflowed.
void memory_fast_flush(void);
