// The CPU's way into guest memory. The fast path is one look-up in the
// current fast table and a host access in big-endian order; everything else
// (devices, page-crossing accesses, watched pages, MMU translation, the Lisa
// MMU, the PowerPC line buffer, bus errors) takes the slow paths, which also
// refill the fast tables after an access to plain host memory.
//
// Fast-table entry (one u64 per 4 KB page): 0 takes the slow path; an odd
// value e maps the page to host memory (guest byte a lies at e - 1 + a); a
// non-zero even value points at a direct-page record (memory_direct.h).
//
// The state below is process-wide: it belongs to the current machine and to
// the engine thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/memory/memory.h"
#include "core/scheduler/scheduler_slice.h"

// ---- The current map as the CPU cores see it ------------------------------

extern uint32_t memory_address_mask;  // active mask, applied to every CPU address
extern uint32_t memory_page_count;
// The current read and write tables: the supervisor pair or the user pair,
// switched by the CPU with its privilege state. Never NULL: with no map
// current they point at a one-entry empty table and the mask is 0.
extern uint64_t *memory_read_table;
extern uint64_t *memory_write_table;
extern uint64_t *memory_fast_read_super;
extern uint64_t *memory_fast_write_super;
extern uint64_t *memory_fast_read_user;
extern uint64_t *memory_fast_write_user;
// Incremented whenever a different map becomes current.
extern uint32_t memory_map_generation;

// ---- Fault latch -----------------------------------------------------------
// Set by the first fault of an instruction; the CPU core clears
// memory_fault_pending when it takes the fault.

extern uint8_t memory_fault_pending;
extern uint32_t memory_fault_addr;
extern uint8_t memory_fault_read;           // 1 read, 0 write
extern uint8_t memory_fault_mmu;            // 1: MMU translation refused the access
extern uint8_t memory_fault_address_error;  // set by the CPU cores while raising an address error
extern uint16_t memory_fault_fc;            // 5 supervisor data, 1 user data
// The CPU publishes its D0-D7/A0-A7 while it runs; a translation fault copies
// them, with the access size, for the access-fault restart.
extern const uint32_t *memory_fault_regs_source;
extern uint32_t memory_fault_regs[16];
extern int32_t memory_fault_size;
extern uint8_t memory_fault_regs_valid;

// The running slice's remaining-instruction count as the CPU's run entry
// publishes it (NULL between slices). A bus error moves what is left of it
// into the scheduler's cpu_slice_skipped.
extern int *cpu_slice_budget;

// ---- Counters and hooks ----------------------------------------------------

extern uint64_t memory_slowpath_count;     // one per slow access
extern uint64_t memory_slowpath_hist[32];  // below 16 MB by MB, then by 256 MB
// Cycles charged for each slow access that reaches host memory through the
// MMU context's host regions (0 unless a board sets it).
extern int32_t memory_host_penalty;

// Called after an access to a watched page (the debugger's).
typedef void (*memory_watch_hook_t)(uint32_t address, int size, uint32_t value, bool is_write);
void memory_set_watch_hook(memory_watch_hook_t hook);

// ---- Slow paths ------------------------------------------------------------
// Addresses are full 32-bit guest addresses the caller has masked.

uint8_t memory_read_8(uint32_t address);
uint16_t memory_read_16(uint32_t address);
uint32_t memory_read_32(uint32_t address);
void memory_write_8(uint32_t address, uint8_t value);
void memory_write_16(uint32_t address, uint16_t value);
void memory_write_32(uint32_t address, uint32_t value);
// The same for code that picks the size, sizeof(T) (1, 2 or 4), at compile
// time.
template <typename T>
static inline T memory_read_sized(uint32_t address)
{
    if constexpr (sizeof(T) == 1)
        return memory_read_8(address);
    else if constexpr (sizeof(T) == 2)
        return memory_read_16(address);
    else
        return memory_read_32(address);
}

template <typename T>
static inline void memory_write_sized(uint32_t address, T value)
{
    if constexpr (sizeof(T) == 1)
        memory_write_8(address, value);
    else if constexpr (sizeof(T) == 2)
        memory_write_16(address, value);
    else
        memory_write_32(address, value);
}
// A byte string through the CPU write path (bus-master writes).
void memory_write_block(uint32_t address, const uint8_t *bytes, size_t length);

// Raises a bus error for the access being made; nothing while one is latched.
void memory_bus_error(uint32_t address, bool is_write);
// Charges extra cycles to the running slice (nothing between slices). Inline:
// a device that charges a wait on every access calls it from its handlers.
inline void memory_io_penalty(int32_t cycles)
{
    scheduler_slice_t *s = &scheduler_slice;
    if (!s->remaining || s->ecpi == 0)
        return;
    // Charges run from 0 to $FEFFFF cycles; the remainder is never below 0.
    uint32_t c = (uint32_t)cycles;
    if (__builtin_expect(c > 0xFEFFFF, 0))
        c = cycles < 0 ? 0 : 0xFEFFFF;
    const int32_t rest = s->penalty_remainder;
    uint64_t x = (uint64_t)c * 256 + (uint64_t)(rest > 0 ? rest : 0);
    if (x < s->ecpi) {
        s->penalty_remainder = (int32_t)x;
        return;
    }
    s->penalty_remainder = (int32_t)(x % s->ecpi);
    const uint64_t k = x / s->ecpi;
    const int64_t left = *s->remaining;
    if (__builtin_expect(left >= (int64_t)k, 1)) {
        // The common case: the slice has room for the whole charge.
        s->penalty_consumed += (uint32_t)k;
        *s->remaining -= (int)k;
        return;
    }
    const uint64_t take = left > 0 ? (uint64_t)left : 0;
    s->penalty_consumed += (uint32_t)take;
    s->penalty_carried += (uint32_t)(k - take);
    *s->remaining -= (int)take;
}

// A device's wait, in scheduler ticks, charged to the running slice the same
// way.
void memory_charge_wait(uint64_t ticks);
// Charges the wait for the next edge of the 783.36 kHz E clock, from where
// the running slice stands now (nothing between slices).
void memory_eclock_wait(void);

// A device access of 32 bits composed from the page's handler set.
uint32_t memory_device_read_32(const memory_page_t *entry, uint32_t offset);
void memory_device_write_32(const memory_page_t *entry, uint32_t offset, uint32_t value);

// ---- Fast paths ------------------------------------------------------------
// What every CPU core does inline: mask, one look-up, and a host access when
// the slot maps host memory and the access stays inside the page.

// A value of 1, 2 or 4 bytes between guest (big-endian) and host order.
template <typename T>
static inline T memory_guest_order(T v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof v == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof v == 4)
        return __builtin_bswap32(v);
#endif
    return v;
}

template <typename T>
static inline T memory_load_be(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return memory_guest_order(v);
}

template <typename T>
static inline void memory_store_be(uint8_t *p, T v)
{
    v = memory_guest_order(v);
    std::memcpy(p, &v, sizeof v);
}

// The host byte of guest address a behind an odd fast-table entry.
static inline uint8_t *memory_fast_host(uint64_t entry, uint32_t a)
{
    return (uint8_t *)(uintptr_t)(entry - 1 + a);
}

// Whether an access of sizeof(T) bytes at the masked address a takes the
// fast path through entry e: the slot maps host memory and the access stays
// in the page.
template <typename T>
static inline bool memory_fast_hit(uint64_t e, uint32_t a)
{
    return (e & 1) && (a & MEMORY_PAGE_MASK) <= MEMORY_PAGE_SIZE - sizeof(T);
}

template <typename T, T (*SLOW)(uint32_t)>
static inline T memory_cpu_read(uint32_t a)
{
    a &= memory_address_mask;
    uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
    if (__builtin_expect(memory_fast_hit<T>(e, a), 1))
        return memory_load_be<T>(memory_fast_host(e, a));
    return SLOW(a);
}

template <typename T, void (*SLOW)(uint32_t, T)>
static inline void memory_cpu_write(uint32_t a, T v)
{
    a &= memory_address_mask;
    uint64_t e = memory_write_table[a >> MEMORY_PAGE_SHIFT];
    if (__builtin_expect(memory_fast_hit<T>(e, a), 1))
        memory_store_be<T>(memory_fast_host(e, a), v);
    else
        SLOW(a, v);
}

static inline uint8_t memory_cpu_read_8(uint32_t a)
{
    return memory_cpu_read<uint8_t, memory_read_8>(a);
}

static inline uint16_t memory_cpu_read_16(uint32_t a)
{
    return memory_cpu_read<uint16_t, memory_read_16>(a);
}

static inline uint32_t memory_cpu_read_32(uint32_t a)
{
    return memory_cpu_read<uint32_t, memory_read_32>(a);
}

static inline void memory_cpu_write_8(uint32_t a, uint8_t v)
{
    memory_cpu_write<uint8_t, memory_write_8>(a, v);
}

static inline void memory_cpu_write_16(uint32_t a, uint16_t v)
{
    memory_cpu_write<uint16_t, memory_write_16>(a, v);
}

static inline void memory_cpu_write_32(uint32_t a, uint32_t v)
{
    memory_cpu_write<uint32_t, memory_write_32>(a, v);
}

// The CPU accesses of S bytes (1, 2 or 4), for code that picks the size at
// compile time.
template <int S>
using memory_uint_t =
    std::conditional_t<S == 1, uint8_t, std::conditional_t<S == 2, uint16_t, uint32_t>>;

template <int S>
static inline uint32_t memory_cpu_read_sized(uint32_t a)
{
    using T = memory_uint_t<S>;
    return memory_cpu_read<T, memory_read_sized<T>>(a);
}

template <int S>
static inline void memory_cpu_write_sized(uint32_t a, uint32_t v)
{
    using T = memory_uint_t<S>;
    memory_cpu_write<T, memory_write_sized<T>>(a, (T)v);
}
