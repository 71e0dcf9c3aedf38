// The physical address space of one emulated machine: one host buffer with
// the machine's RAM followed by its ROM, a table of 4 KB guest pages that
// says whether each page is host memory (RAM, ROM, video memory ...) or a
// device window served by a handler set, and the fast tables through which
// the CPU cores reach host memory without a call (memory_access.h).
//
// At most one map is current. Making a map current copies what the access
// paths need into process-wide variables; every operation that changes pages
// works on the current map, so a map must be current while a board builds it.
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct mmu_t;       // the 68K MMU context (core/cpu), reached through memory_mmu_ops_t
struct lisa_mmu_t;  // the Lisa segment MMU, reached through memory_lisa_ops_t
struct memory_t;

constexpr uint32_t MEMORY_PAGE_SHIFT = 12;
constexpr uint32_t MEMORY_PAGE_SIZE = 1u << MEMORY_PAGE_SHIFT;
constexpr uint32_t MEMORY_PAGE_MASK = MEMORY_PAGE_SIZE - 1;

// A device's handler set. Values travel in guest (big-endian) order: a
// read16 returns the byte at offset in bits 15-8. Any slot may be NULL; the
// access paths compose missing 16- and 32-bit slots from smaller ones, a
// missing read gives all ones and a missing write does nothing.
struct memory_ops_t {
    uint8_t (*read8)(void *data, uint32_t offset);
    uint16_t (*read16)(void *data, uint32_t offset);
    uint32_t (*read32)(void *data, uint32_t offset);
    void (*write8)(void *data, uint32_t offset, uint8_t value);
    void (*write16)(void *data, uint32_t offset, uint16_t value);
    void (*write32)(void *data, uint32_t offset, uint32_t value);
    // The same reads without side effects, for the debugger.
    uint8_t (*peek8)(void *data, uint32_t offset);
    uint16_t (*peek16)(void *data, uint32_t offset);
    uint32_t (*peek32)(void *data, uint32_t offset);
    // One aligned 32-byte cache line (the PowerPC line buffer's write-back).
    void (*write_line)(void *data, uint32_t offset, const uint8_t *line);
};

// One guest page. Host memory has a host pointer, a device page a handler
// set (a handler receives address - base as its offset); neither means
// unmapped.
struct memory_page_t {
    uint8_t *host;
    const memory_ops_t *ops;
    void *data;
    uint32_t base;
    uint32_t writable;  // 1 when a host page may be written
};

// What the CPU tells the memory map (copied in by memory_set_cpu_iface).
struct memory_cpu_hooks_t {
    // 1: the slow paths fill only the supervisor tables; the CPU fills the
    // user tables itself (the PowerPC).
    uint8_t own_user_tables;
    // Called whenever pages, watchpoints or host regions change.
    void (*fast_change)(void);
    // Logical to physical, for watchpoint checks when no MMU context is on.
    uint32_t (*translate)(void *user, uint32_t address, bool *ok);
    // Called whenever this map becomes current.
    void (*activate)(void *user);
    void *user;
    // 1: supervisor accesses to device pages may use direct-page records.
    uint8_t direct_pages;
};

// Maps host memory page by page instead of registering it with an MMU
// context (the PowerPC boards). flags bit 0: writable.
typedef void (*memory_host_page_hook_t)(uint32_t page, uint8_t *host, uint32_t flags);

// The services of an MMU context that the access paths use. The MMU module
// installs its table once with memory_set_mmu_ops; without one a context
// handed to memory_set_mmu is never consulted.
struct memory_mmu_ops_t {
    bool (*enabled)(const mmu_t *ctx);  // translation is on
    // The slow paths' translation; may fill the fast tables. False: the
    // access faults.
    bool (*translate)(mmu_t *ctx, uint32_t logical, bool write, bool supervisor);
    bool (*transparent_match)(mmu_t *ctx, uint32_t logical, bool write, bool supervisor);
    // Side-effect-free translation; the logical address when nothing translates.
    uint32_t (*translate_peek)(mmu_t *ctx, uint32_t logical, bool supervisor);
    // The same with a validity answer, for the debugger.
    bool (*translate_debug)(mmu_t *ctx, uint32_t logical, bool supervisor, uint32_t *physical);
    uint8_t *(*phys_host_ptr)(mmu_t *ctx, uint32_t physical);
    bool (*phys_is_writable)(mmu_t *ctx, uint32_t physical);
    void (*register_host_region)(mmu_t *ctx, uint8_t *host, uint32_t base, uint32_t size,
                                 uint8_t flags);
    // False when no region lies at existing_base.
    bool (*alias_host_region)(mmu_t *ctx, uint32_t new_base, uint32_t existing_base);
};

// The Lisa segment MMU's access paths; while a Lisa MMU is current every CPU
// access, peek and poke goes through them.
struct memory_lisa_ops_t {
    uint32_t (*read)(uint32_t address, int size, bool supervisor);
    void (*write)(uint32_t address, int size, bool supervisor, uint32_t value);
    uint32_t (*debug_read)(uint32_t address, int size, bool supervisor);
    bool (*debug_write)(uint32_t address, int size, bool supervisor, uint32_t value);  // was RAM
    uint32_t (*peek_phys)(uint32_t address, int size, bool *ok);
};

// A ROM image handed to memory_new.
struct memory_rom_image_t {
    const uint8_t *data;
    size_t size;
    const char *name;  // the ROM file's path, or NULL
};

// The bus-error window as one value: low address in bits 31-0, high address
// (inclusive) in bits 63-32. {1, 0} is empty.
constexpr uint64_t memory_bus_error_window(uint32_t low, uint32_t high)
{
    return (uint64_t)high << 32 | low;
}
constexpr uint64_t MEMORY_NO_BUS_ERROR_WINDOW = memory_bus_error_window(1, 0);

// ---- Life cycle ------------------------------------------------------------

// A new map of 24 or 32 address bits (any value but 32 gives 24) with a
// zeroed buffer of RAM then ROM; it becomes current. The ROM image (when
// given) is copied into the ROM area; with a stream the RAM and the ROM are
// restored from it as memory_checkpoint_save wrote them. NULL, after an
// "Error: " log line, when memory runs out.
memory_t *memory_new(int address_bits, uint32_t ram_size, uint32_t rom_size,
                     uint64_t bus_error_window, const memory_rom_image_t *rom,
                     checkpoint_t *stream);
void memory_free(memory_t *map);  // NULL is ignored
// The machine's "memory" part: RAM as one block, then the ROM file block.
void memory_checkpoint_save(const memory_t *map, checkpoint_t *stream);

// Makes the map current (NULL: none).
void memory_set_active(memory_t *map);
// Switches a 32-bit machine between 24- and 32-bit addressing and replaces
// the bus-error window. No page is remapped.
void memory_set_address_mask(memory_t *map, uint32_t mask, uint64_t bus_error_window);
// True when the current window holds the address.
bool memory_in_bus_error_window(uint32_t address);

// Each stores its value in the map and, when the map is current, makes it
// effective at once; memory_set_cpu_iface makes the map current again.
void memory_set_cpu_iface(memory_t *map, const memory_cpu_hooks_t *hooks);
void memory_set_host_page_hook(memory_t *map, memory_host_page_hook_t hook);
void memory_set_mmu(memory_t *map, mmu_t *mmu);
void memory_set_lisa_mmu(memory_t *map, lisa_mmu_t *lisa);
// True while the current map has a Lisa MMU: every access is translated.
bool memory_lisa_current(void);
// The current map's MMU context, or NULL (no map, or none attached).
mmu_t *memory_mmu_current(void);
// The map's MMU context, or NULL.
mmu_t *memory_mmu_of(const memory_t *map);
// The current map forgets its context when it is ctx (the context is freed).
void memory_mmu_forget(const mmu_t *ctx);
// Process-wide: the MMU module's and the Lisa MMU module's services.
void memory_set_mmu_ops(const memory_mmu_ops_t *ops);
void memory_set_lisa_ops(const memory_lisa_ops_t *ops);

// ---- Regions ---------------------------------------------------------------

// Claims the pages of [base, base + size) for a device. The handler set and
// the name are copied. Problems (zero size, wrap-around, misalignment,
// pages taken from another device) are logged, never refused.
void memory_map_add(memory_t *map, uint32_t base, uint32_t size, const char *name,
                    const memory_ops_t *handlers, void *data);
// Removes the first region with that base and data and unmaps the pages it
// still holds.
void memory_map_remove(memory_t *map, uint32_t base, void *data);
// The mark of a host region whose pages its board maps itself, and only
// where no device claims the page (memory_map_host_region's flags bit 1).
constexpr uint32_t MEMORY_HOST_DIRECT = 2;

// Makes host memory reachable at a physical range; flags bit 0: writable,
// MEMORY_HOST_DIRECT: the direct mark.
void memory_map_host_region(memory_t *map, const char *name, uint8_t *host, uint32_t phys,
                            uint32_t size, uint32_t flags);
// Makes an already registered host region reachable at a second address.
void memory_map_host_region_alias(memory_t *map, uint32_t alias, uint32_t phys);

// ---- Accessors -------------------------------------------------------------

uint8_t *memory_buffer_ptr(memory_t *map, uint32_t offset);  // RAM from 0, ROM after RAM
uint32_t memory_ram_size(const memory_t *map);               // 0 for NULL
uint32_t memory_rom_size(const memory_t *map);               // 0 for NULL
uint8_t *memory_rom_ptr(memory_t *map);                      // NULL without a map or buffer
const char *memory_rom_name(const memory_t *map);            // NULL for NULL
