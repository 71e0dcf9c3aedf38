// The instruction tables of the PowerPC interpreter: each module that gives
// instructions their semantics lists them here with the gates the run loop
// applies before calling them (validity tests, model, privilege, MSR[FP]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_predecode.h"
#include "core/memory/memory_access.h"

typedef void (*ppc_op_fn)(ppc_t *cpu, uint32_t word);

// Gates, tested in this order: the validity tests (illegal), the model
// (illegal), privilege (privileged-instruction exception), MSR[FP]
// (floating-point unavailable).
enum : uint16_t {
    PPC_G_RC0 = 0x0001,      // Rc must be 0
    PPC_G_RC1 = 0x0002,      // Rc must be 1
    PPC_G_RB0 = 0x0004,      // the rB field must be 0
    PPC_G_CACHE = 0x0008,    // bits 21-25 and Rc must be 0
    PPC_G_TLBSYNC = 0x0010,  // bits 0x03FFF801 must be 0
    PPC_G_601 = 0x0020,      // the 601 only
    PPC_G_NOT601 = 0x0040,   // not on the 601
    PPC_G_SUPER = 0x0080,    // privileged
    PPC_G_FP = 0x0100,       // needs MSR[FP]
};

struct ppc_op_t {
    uint8_t primary;
    uint16_t xo;  // the 10-bit extended opcode of primary 19 and 31, else 0
    uint16_t gates;
    ppc_op_fn fn;
};

// Integer, condition-register and POWER instructions.
std::span<const ppc_op_t> ppc_integer_ops(void);
// Integer and floating-point loads and stores.
std::span<const ppc_op_t> ppc_memory_ops(void);
// Branches, traps, system call, MSR, SPR, segment, TLB, cache and
// floating-point dispatch.
std::span<const ppc_op_t> ppc_control_ops(void);

// One instruction word at cia (pc already advanced): gates, then semantics.
void ppc_execute(ppc_t *cpu, uint32_t word);
// The MSR[FP] gate: false, with the floating-point unavailable exception
// raised, when floating point is off.
bool ppc_fp_enabled(ppc_t *cpu);
// The body of a floating-point handler id (arithmetic, FPSCR moves, loads
// and stores) for the predecoded executor: every gate ppc_execute applies
// to a word the predecoder gave that id, then the semantics. Null for any
// other id.
ppc_op_fn ppc_fp_body(uint16_t id);
// The load and store part of ppc_fp_body.
ppc_op_fn ppc_fp_memory_body(uint16_t id);
// One instruction from memory at pc: cia = pc, the fetch (through the fetch
// window, the instruction TLB or a translated fetch), pc advanced, the word
// executed. False, with nothing executed, when the fetch raised an
// exception or faulted.
bool ppc_step(ppc_t *cpu);
// The budget of an instruction just run: a branch that left its own address
// draws on the allowance while the budget is at least 2, anything else
// costs one unit.
static inline void ppc_retire(ppc_t *cpu, int *budget, uint64_t *allowance)
{
    if (cpu->branch_done) {
        cpu->branch_done = 0;
        if (*budget >= 2 && *allowance) {
            --*allowance;
            return;
        }
    }
    if (*budget > 0)
        --*budget;
}
// The end of a run slice: a bus fault latched during the slice becomes a
// machine check at cia.
void ppc_machine_check_step(ppc_t *cpu);
// The memory runtime's sized accesses: the current fast table, else its
// slow path.
template <typename T>
static inline T ppc_slow_read(uint32_t a)
{
    return (T)memory_cpu_read_sized<sizeof(T)>(a);
}

template <typename T>
static inline void ppc_slow_write(uint32_t a, T v)
{
    memory_cpu_write_sized<sizeof(T)>(a, v);
}

// A big-endian load or store of sizeof(T) (1, 2 or 4) bytes at ea with every
// access rule of the integer loads and stores (little-endian swizzle,
// alignment, translation); false when an exception was raised. w serves the
// DSISR.
template <typename T>
static inline bool ppc_load(ppc_t *cpu, uint32_t w, uint32_t ea, uint32_t *value)
{
    uint32_t a = ea;
    if constexpr (sizeof(T) == 1) {
        if (cpu->msr & PPC_MSR_LE)
            a ^= 7;
        if (ppc_translate_if_needed(cpu, w, &a, false))
            return false;
    } else {
        uint64_t v = 0;
        int r = ppc_access_check(cpu, w, &a, sizeof(T), false, &v);
        if (r < 0)
            return false;
        if (r > 0) {
            *value = (uint32_t)v;
            return true;
        }
    }
    *value = ppc_slow_read<T>(a);
    return true;
}

template <typename T>
static inline bool ppc_store(ppc_t *cpu, uint32_t w, uint32_t ea, uint32_t value)
{
    uint32_t a = ea;
    if constexpr (sizeof(T) == 1) {
        if (cpu->msr & PPC_MSR_LE)
            a ^= 7;
        if (ppc_translate_if_needed(cpu, w, &a, true))
            return false;
    } else {
        uint64_t v = (T)value;
        int r = ppc_access_check(cpu, w, &a, sizeof(T), true, &v);
        if (r < 0)
            return false;
        if (r > 0)
            return true;
    }
    ppc_slow_write<T>(a, (T)value);
    return true;
}

// A doubleword between guest (big-endian) and host order.
static inline uint64_t ppc_guest_order_64(uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// A doubleword at ea (lfd and its kin); false when an exception was raised.
static inline bool ppc_load_double(ppc_t *cpu, uint32_t w, uint32_t ea, uint64_t *value)
{
    if (cpu->msr & PPC_MSR_LE)
        return !ppc_load_double_le(cpu, w, ea, value);
    uint32_t a = ea;
    int r = ppc_access_check(cpu, w, &a, 8, false, value);
    if (r < 0)
        return false;
    if (r == 0) {
        // Both words in one host page: one host access.
        uint32_t m = a & memory_address_mask;
        uint64_t e = memory_read_table[m >> MEMORY_PAGE_SHIFT];
        if (__builtin_expect(memory_fast_hit<uint64_t>(e, m), 1)) {
            std::memcpy(value, memory_fast_host(e, m), 8);
            *value = ppc_guest_order_64(*value);
        } else {
            *value = (uint64_t)memory_cpu_read_32(a) << 32 | memory_cpu_read_32(a + 4);
        }
    }
    return true;
}

static inline bool ppc_store_double(ppc_t *cpu, uint32_t w, uint32_t ea, uint64_t value)
{
    if (cpu->msr & PPC_MSR_LE)
        return !ppc_store_double_le(cpu, w, ea, value);
    uint32_t a = ea;
    int r = ppc_access_check(cpu, w, &a, 8, true, &value);
    if (r < 0)
        return false;
    if (r == 0) {
        uint32_t m = a & memory_address_mask;
        uint64_t e = memory_write_table[m >> MEMORY_PAGE_SHIFT];
        if (__builtin_expect(memory_fast_hit<uint64_t>(e, m), 1)) {
            uint64_t v = ppc_guest_order_64(value);
            std::memcpy(memory_fast_host(e, m), &v, 8);
        } else {
            memory_cpu_write_32(a, (uint32_t)(value >> 32));
            memory_cpu_write_32(a + 4, (uint32_t)value);
        }
    }
    return true;
}

// The plain interpreter's slice, without the hand-over to the predecoded
// executor.
void ppc_interpret_plain(ppc_t *cpu, int *budget);

// The register fields: rD/rS (bits 21-25), rA (16-20), rB (11-15).
static inline uint32_t ppc_rd(uint32_t w)
{
    return (w >> 21) & 31;
}

static inline uint32_t ppc_ra(uint32_t w)
{
    return (w >> 16) & 31;
}

static inline uint32_t ppc_rb(uint32_t w)
{
    return (w >> 11) & 31;
}

// MASK(mb, me) with bits counted from the most significant; wraps when
// me < mb.
static inline uint32_t ppc_mask(uint32_t mb, uint32_t me)
{
    uint32_t lo = 0xFFFFFFFFu >> mb;
    uint32_t hi = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? lo & hi : lo | hi;
}

// cr with a compare's field crf (0 the most significant): LT, GT or EQ, with
// SO from xer.
static inline uint32_t ppc_cr_compare(uint32_t cr, uint32_t xer, uint32_t crf, bool less,
                                      bool greater)
{
    uint32_t field = (less ? 8u : greater ? 4u : 2u) | ((xer & 0x80000000) ? 1u : 0u);
    uint32_t shift = 28 - 4 * crf;
    return (cr & ~(0xFu << shift)) | field << shift;
}

static inline void ppc_compare_result(ppc_t *cpu, uint32_t crf, bool less, bool greater)
{
    cpu->cr = ppc_cr_compare(cpu->cr, cpu->xer, crf, less, greater);
}

static inline uint32_t ppc_rotl(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}
