// Debugger access: peeks that translate like the CPU but never fault, never
// refill fast slots and prefer a device's side-effect-free handlers; pokes on
// the user's behalf; and watchpoints, kept as per-page counters that take the
// watched pages off the fast paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

uint8_t memory_peek_8(uint32_t address);
uint16_t memory_peek_16(uint32_t address);
uint32_t memory_peek_32(uint32_t address);
// Size 1, 2 or 4 at a physical address; *ok 0 (and 0) when not all of it is
// memory.
uint32_t memory_peek_phys(uint32_t address, int size, bool *ok);
void memory_peek_block(uint32_t address, uint8_t *destination, size_t length);
// A device peek at an offset into the entry's window.
uint32_t memory_peek_device(const memory_page_t *entry, uint32_t offset, int size);

// True when written.
bool memory_poke_8(uint32_t address, uint8_t value);
bool memory_poke_16(uint32_t address, uint16_t value);
bool memory_poke_32(uint32_t address, uint32_t value);

// Inclusive page ranges. Logical-page watches:
void memory_watch_read_add(uint32_t first, uint32_t last);
void memory_watch_read_remove(uint32_t first, uint32_t last);
// Physical-page watches:
void memory_watch_write_add(uint32_t first, uint32_t last);
void memory_watch_write_remove(uint32_t first, uint32_t last);

// True when the logical page's logical watch counter or the physical page's
// physical watch counter is set in the current map (pages outside the map
// count as unwatched). The MMU asks before it fills a translated page.
bool memory_pages_watched(uint32_t logical_page, uint32_t physical_page);

// Whether an access at address touches a watched page; the host byte behind
// it (NULL for a device or nothing) and whether it may be written.
bool memory_watch_check(uint32_t address, uint8_t **host, bool *writable);

// The current map's count of watch ranges, published with the map (0 with
// none current), so the slow paths test it inline on every device access.
extern int32_t memory_watch_total;
// The watch check and the hook behind memory_watch_notify.
void memory_watch_report(uint32_t address, int size, uint32_t value, bool is_write);
// Calls the watch hook when one is installed, a watch exists and the check
// hits; with no watch set, only the test of the total.
inline void memory_watch_notify(uint32_t address, int size, uint32_t value, bool is_write)
{
    if (__builtin_expect(memory_watch_total != 0, 0))
        memory_watch_report(address, size, value, is_write);
}
