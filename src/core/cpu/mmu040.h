// The 68040's on-chip MMU: its registers, the operations its MOVEC, PFLUSH
// and PTEST instructions perform, the translation of one access for the
// memory slow paths (through mmu_translate), the three-level table walk and
// the side-effect-free lookups behind the inspection methods.
//
// There is no separate translation cache: a translated page goes straight
// into the memory map's fast tables, and every register change flushes them.
#pragma once

#include <cstddef>
#include <cstdint>

struct mmu_t;
struct mmu_lookup_t;
struct mmu_walk_trace_t;

struct mmu040_state_t {
    uint32_t tc;  // only E (bit 15) and P (bit 14, 8 KB pages) are kept
    uint32_t itt0;
    uint32_t itt1;
    uint32_t dtt0;
    uint32_t dtt1;
    uint32_t urp;  // low 9 bits clear
    uint32_t srp;
    uint32_t mmusr;
    uint8_t enabled;  // copy of TC bit 15
    uint8_t pad[7];   // saved with the block
    mmu_t *context;   // the linked MMU context; not saved
};

// The first 40 bytes are the checkpoint block "mmu040_state_t".
constexpr size_t MMU040_CHECKPOINT_BYTES = 40;
static_assert(offsetof(mmu040_state_t, context) == MMU040_CHECKPOINT_BYTES,
              "mmu040_state_t's saved part is a checkpoint format");

constexpr uint32_t MMU040_TC_ENABLE = 0x8000;
constexpr uint32_t MMU040_TC_PAGE8K = 0x4000;

// The registers MOVEC reaches, by their control-register numbers.
enum mmu040_reg_t : uint32_t {
    MMU040_ITT0 = 0x004,
    MMU040_ITT1 = 0x005,
    MMU040_DTT0 = 0x006,
    MMU040_DTT1 = 0x007,
    MMU040_URP = 0x806,
    MMU040_SRP = 0x807,
};

// MMUSR bits besides the physical page.
constexpr uint32_t MMU040_SR_RESIDENT = 0x001;
constexpr uint32_t MMU040_SR_TRANSPARENT = 0x002;
constexpr uint32_t MMU040_SR_WRITE_PROTECT = 0x004;
constexpr uint32_t MMU040_SR_MODIFIED = 0x010;

// Outcome of a table walk.
struct mmu040_walk_t {
    bool valid;
    uint32_t physical;  // of the access; 0 when not valid
    uint32_t status;    // MMUSR layout, R set; 0 when not valid
    bool s;             // supervisor-only page
    bool w;             // write-protected at some level
    bool m;             // modified (after the update)
    bool noncacheable;
};

// ---- Life cycle and registers -----------------------------------------------

// A zeroed state, or NULL; NULL is ignored by the free.
mmu040_state_t *mmu040_state_new(void);
void mmu040_state_free(mmu040_state_t *state);

// TC := value AND $C000; the enable goes to the linked context too.
void mmu040_set_tc(mmu040_state_t *state, uint32_t value);
// ITT0/ITT1/DTT0/DTT1 := value without the bits the 68040 does not keep.
void mmu040_set_ttr(mmu040_state_t *state, mmu040_reg_t which, uint32_t value);
// URP or SRP := value with the low 9 bits cleared.
void mmu040_set_root_pointer(mmu040_state_t *state, mmu040_reg_t which, uint32_t value);
// PFLUSH, PFLUSHN, PFLUSHA, PFLUSHAN: each drops every translation.
void mmu040_pflush(mmu040_state_t *state, uint32_t address);
void mmu040_pflusha(mmu040_state_t *state);
// Drops every 68040 translation: through the linked context's flush, or,
// without one, by emptying the current map's fast tables and write traps.
void mmu040_flush(mmu040_state_t *state);

// ---- Translation --------------------------------------------------------------

// The value of the first transparent-translation register that matches
// (DTT0, DTT1, ITT0, ITT1 for every access), or 0.
uint32_t mmu040_ttr_match(mmu040_state_t *state, uint32_t address, bool supervisor);
// The table walk from URP or SRP. update sets U (and M for an allowed
// write) in the descriptors; trace and size_shift (the low address bits the
// result covers: 12, 13, 18 or 25) may be NULL.
mmu040_walk_t mmu040_walk(mmu040_state_t *state, mmu_t *ctx, uint32_t address, bool write,
                          bool supervisor, bool update, mmu_walk_trace_t *trace, int *size_shift);
// The slow paths' translation of one access (reached through mmu_translate):
// fills the fast tables; false with memory_fault_mmu saying why.
bool mmu040_translate(mmu_t *ctx, uint32_t address, bool write, bool supervisor);
// Side-effect free: valid with the address itself when translation is off or
// a TT register matches; otherwise a walk without updates (the address itself
// when it is not valid).
bool mmu040_translate_peek(mmu_t *ctx, uint32_t address, bool supervisor, uint32_t *physical);
// After a transparent translation installed the identity page: whether the
// access may go on. A read of the bus-error window that found no memory
// there is a plain bus error (memory_fault_mmu 0).
bool mmu040_identity_ok(uint32_t address, bool write);
// PTEST: MMUSR for the address (function code bit 2: supervisor); PTEST sets
// U, and M for a write test, as a translation would.
void mmu040_ptest(mmu040_state_t *state, uint32_t address, bool write, uint32_t function_code);
// The lookup behind translate, walk and map of the inspection methods.
void mmu040_map_lookup(mmu040_state_t *state, mmu_t *ctx, uint32_t address, bool supervisor,
                       bool fetch, mmu_lookup_t *out, mmu_walk_trace_t *trace);
// A non-cacheable page on a board that charges host-region accesses: its
// read entries are dropped so that every read pays.
void mmu040_drop_uncached_page(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page);
