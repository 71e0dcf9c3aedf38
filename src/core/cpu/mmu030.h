// The paged MMU of the 68030 and of the MC68851, both held in the MMU context
// (mmu.h): the table walk with limits over short and long descriptors, the
// translation of one access for the memory slow paths, the large-page
// translation cache (ATC), PLOAD and PTEST, the translated-PC latch and the
// side-effect-free lookups behind the inspection methods. The PMMU
// instructions themselves belong to the execution cores, which store the
// registers into mmu_t and call mmu_flush and the operations below.
#pragma once

#include <cstdint>

struct mmu_t;
struct mmu_atc_entry_t;
struct mmu_lookup_t;
struct mmu_walk_trace_t;

// PSR (68030 MMUSR, 68851 PSR) bits; bits 2-0 count the levels walked.
constexpr uint16_t MMU030_SR_BUS_ERROR = 0x8000;
constexpr uint16_t MMU030_SR_LIMIT = 0x4000;
constexpr uint16_t MMU030_SR_SUPERVISOR = 0x2000;
constexpr uint16_t MMU030_SR_WRITE_PROTECT = 0x0800;
constexpr uint16_t MMU030_SR_INVALID = 0x0400;
constexpr uint16_t MMU030_SR_MODIFIED = 0x0200;
constexpr uint16_t MMU030_SR_TRANSPARENT = 0x0040;

// Outcome of a table walk.
struct mmu030_walk_t {
    uint32_t physical;
    uint32_t page_shift;  // low address bits the page covers
    uint32_t last_desc;   // address of the last descriptor read
    uint16_t status;      // PSR layout
    bool valid;
    bool s;
    bool wp;
    bool m;
    bool g;
    bool sg;
};

// Whether TT0 or TT1 (tt) passes the address for a data access of the mode
// (function code 5 or 1); the direction is mmu030_tt_direction_ok's.
bool mmu030_tt_hit(uint32_t tt, uint32_t address, bool supervisor);
// Whether a TT register's direction bits let an access through: with bit 13
// set, bit 12 set keeps reads only and clear keeps writes only. PMOVE stores
// the registers in the 68030 layout, where both bits are 0, so what guests
// write matches either direction.
constexpr bool mmu030_tt_direction_ok(uint32_t tt, bool write)
{
    return !(tt & 0x2000) || ((tt >> 12) & 1) == (write ? 0u : 1u);
}
// Walks the tables from root (a CRP/SRP value: limit and DT in the high
// word, table address in the low) for address; root_name ("crp", "srp")
// names it in the trace. update sets U and M in the descriptors; level_limit
// 0 walks to the end, 1-7 stops after that many levels (PTEST). trace may be
// NULL.
void mmu030_walk(mmu030_walk_t *result, mmu_t *ctx, uint64_t root, const char *root_name,
                 uint32_t address, bool write, bool supervisor, bool update,
                 mmu_walk_trace_t *trace, int level_limit);
// The slow paths' translation of one access (reached through mmu_translate
// with the cache): fills the fast tables; false with memory_fault_mmu
// saying why.
bool mmu030_translate(mmu_t *ctx, uint32_t address, bool write, bool supervisor, bool use_atc);
// PLOAD: a translation that skips the cache lookup (it still loads the
// cache for large pages and fills the fast tables).
void mmu030_pload(mmu_t *ctx, uint32_t address, bool write, bool supervisor);
// PTEST at level 0 (translation and TT included) or with a level limit 1-7;
// stores and returns the PSR and puts the address of the last descriptor
// read into *descriptor (when given).
uint16_t mmu030_ptest(mmu_t *ctx, uint32_t address, bool write, bool supervisor, int level,
                      uint32_t *descriptor);
// Whether a TC value can translate: a page size of at least 256 bytes and
// the page, initial-shift and index fields covering the 32 address bits.
// PMOVE to TC checks it when the value turns translation on.
bool mmu030_tc_consistent(uint32_t tc);
// Called by PMOVE to TC, before the new TC is stored, when the write turns
// translation on while the instruction cache is enabled: the next fetch of
// pc still comes from the page it was being fetched from.
void mmu030_latch_pc_translation(mmu_t *ctx, uint32_t pc, bool supervisor);
// The lookup behind translate, walk and map of the inspection methods; hands
// over to the 68040's when one is linked.
void mmu030_map_lookup(mmu_t *ctx, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
                       mmu_walk_trace_t *trace);
// A user data read through a given root pointer, side-effect free. False
// when the context, the root or physical is missing, or the walk finds no
// page.
bool mmu030_translate_root(mmu_t *ctx, uint32_t address, uint64_t root, uint32_t *physical);

// The cache entry that holds address for this mode, or NULL.
mmu_atc_entry_t *mmu030_atc_lookup(mmu_t *ctx, uint32_t address, bool supervisor);
// Invalidates every entry the lookup would find for address.
void mmu030_atc_flush_address(mmu_t *ctx, uint32_t address, bool supervisor);
