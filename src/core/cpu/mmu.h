// The MMU context of a 68K machine whose CPU translates addresses (68020
// with an MC68851 or without a PMMU, 68030, 68040): the PMMU registers and
// translation cache, the physical layout as the MMU sees it (RAM banks, the
// ROM window and up to 16 host regions) through which table walks read and
// write descriptors, and the fill of the memory map's fast tables with the
// pages the MMU has translated.
//
// The memory map holds the current context; while its translation is on the
// slow paths call mmu_translate for every access that misses the fast tables
// and mmu_translate_peek to learn the physical address to dispatch to.
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct mmu040_state_t;

// Context kinds.
constexpr uint8_t MMU_KIND_68030 = 0;
constexpr uint8_t MMU_KIND_68851 = 1;
constexpr uint8_t MMU_KIND_NONE = 2;  // a 68020 without a PMMU: never translates

constexpr int MMU_HOST_REGIONS = 16;
constexpr int MMU_RAM_BANKS = 8;
constexpr int MMU_ATC_ENTRIES = 16;

// TC bits the context itself reads.
constexpr uint32_t MMU_TC_ENABLE = 1u << 31;
constexpr uint32_t MMU_TC_SRE = 1u << 25;  // supervisor accesses use SRP

// The enable bit of a transparent-translation register (68030 TT0/TT1,
// 68040 ITTn/DTTn).
constexpr uint32_t MMU_TT_ENABLE = 1u << 15;

// Whether a transparent-translation register's logical base (bits 31-24)
// takes the address's top byte, the bits set in its mask (bits 23-16) being
// ignored. Both register families share this layout; each checks its own
// enable, mode and access-kind fields around it.
constexpr bool mmu_tt_address_match(uint32_t tt, uint32_t address)
{
    return (((address ^ tt) >> 24) & ~(tt >> 16) & 0xFF) == 0;
}

struct mmu_host_region_t {
    uint8_t *host;
    uint32_t base;  // physical
    uint32_t size;
    uint8_t writable;
    uint8_t alias;   // a second address of another region; skipped by mmu_foreach_host_page
    uint8_t direct;  // the board maps its pages itself (MEMORY_HOST_DIRECT)
};

// A RAM bank as physical addresses reach it: [base, base + span) lands in
// host memory that repeats every modulus bytes.
struct mmu_ram_bank_t {
    uint32_t base;
    uint32_t span;
    uint8_t *host;
    uint32_t modulus;
};

// One translation of a page larger than 4 KB (68030/68851).
struct mmu_atc_entry_t {
    uint32_t logical;   // logical base
    uint32_t mask;      // address bits the page does not cover are 0
    uint32_t physical;  // physical base
    uint8_t s;          // supervisor-only page
    uint8_t wp;
    uint8_t m;
    uint8_t supervisor;  // the access mode it was loaded for
    uint8_t valid;
};

struct mmu_t {
    uint64_t crp;  // high 32 bits: limit and descriptor type; low 32: table address
    uint64_t srp;
    uint32_t tc;
    uint32_t tt0;  // 68030 only
    uint32_t tt1;
    uint32_t tt1_reset;   // when non-zero, TT1's value after a CPU reset
    uint16_t psr;         // status of the last PTEST (68030 MMUSR, 68851 PSR)
    uint8_t enabled;      // translation is on
    uint8_t was_enabled;  // enabled at the last flush

    // The CRP in force at the last user-mode access the tables translated; 0
    // until the CPU has run in user mode with translation on. A debugger
    // reaches a user-mode address space through it.
    uint64_t user_root;

    // Physical layout.
    uint8_t *ram;             // bank A
    uint32_t ram_size;        // bytes of RAM from physical 0 with one bank
    uint32_t ram_window_end;  // no memory from here up to the ROM window
    // Every layout, one bank or many, is a table; a later bank wins where
    // two overlap, as on boards whose memory controller maps banks in order.
    mmu_ram_bank_t banks[MMU_RAM_BANKS];
    int bank_count;
    uint8_t *rom;
    uint32_t rom_size;
    uint32_t rom_start;  // the ROM repeats every rom_size bytes in [rom_start, rom_end)
    uint32_t rom_end;
    mmu_host_region_t regions[MMU_HOST_REGIONS];
    int region_count;

    mmu040_state_t *mmu040;  // linked 68040 registers, or NULL

    mmu_atc_entry_t atc[MMU_ATC_ENTRIES];
    uint32_t atc_next;  // the entry to replace next

    // The translated-PC latch.
    uint8_t pc_latch_enable;  // set by the boards that need it
    uint8_t latch_state;      // 0 none, 1 armed, 2 armed and survived one flush
    uint32_t latch_pc;
    uint32_t latch_logical;
    uint32_t latch_physical;

    uint8_t kind;  // MMU_KIND_*

    // MC68851 registers.
    uint64_t drp;
    uint16_t pcsr;
    uint16_t ac;
    uint8_t cal;
    uint8_t val;
    uint8_t scc;
    uint16_t bad[8];
    uint16_t bac[8];
    uint64_t rpt[8];  // task-alias root pointers
    uint8_t rpt_valid;
    uint8_t rpt_next;
};

// ---- Life cycle -----------------------------------------------------------

// A zeroed context over this layout, or NULL. Installs the context services
// the memory map's slow paths use; the builder then makes it the map's
// context (memory_set_mmu) and links it to the CPU (cpu_attach_mmu).
mmu_t *mmu_create(uint8_t *ram, uint32_t ram_size, uint32_t ram_window_end, uint8_t *rom,
                  uint32_t rom_size, uint32_t rom_start, uint32_t rom_end);
// NULL is ignored; the current map forgets the context when it held it.
void mmu_free(mmu_t *ctx);
// Stores the kind; kinds 1 and 2 have no TT0/TT1 (both cleared, with TT1's
// reset value).
void mmu_set_kind(mmu_t *ctx, uint8_t kind);
// Two RAM banks: bank A covers [0, bank_a_end) repeating every bank_a_modulus
// bytes, bank B [bank_a_end, bank_a_end + bank_b_extent) repeating every
// bank_b_modulus bytes (0: one bank). Also sets the RAM size to the bank A
// modulus.
void mmu_set_ram_banks(mmu_t *ctx, uint32_t bank_a_modulus, uint8_t *bank_b, uint32_t bank_a_end,
                       uint32_t bank_b_modulus, uint32_t bank_b_extent);
// Any number of RAM banks (at most 8; a bank without host memory, span or
// modulus is left out), replacing the layout; for boards whose controller
// places banks in host memory in another order than in physical memory. The
// RAM size stays. Translations already in the fast tables stay too.
void mmu_set_ram_table(mmu_t *ctx, const mmu_ram_bank_t *banks, int count);
// Links the 68040's registers both ways and copies their enabled flag.
void mmu_attach_mmu040(mmu_t *ctx, mmu040_state_t *state);

// The machine's "mmu" part: the registers (68851 ones for kind 1); the
// layout, the cache and the latch are not saved.
void mmu_checkpoint_save(const mmu_t *ctx, checkpoint_t *stream);
void mmu_checkpoint_restore(mmu_t *ctx, checkpoint_t *stream);

// ---- Host regions ---------------------------------------------------------

// Registers host memory at a physical range (same base and size: updated in
// place). At most 16; a further one is dropped with a log line. Flags bit 0:
// writable; MEMORY_HOST_DIRECT: the direct mark.
void mmu_register_host_region(mmu_t *ctx, uint8_t *host, uint32_t base, uint32_t size,
                              uint8_t flags);
// Makes the first region at existing_base reachable at new_base too; false
// when there is none.
bool mmu_alias_host_region(mmu_t *ctx, uint32_t new_base, uint32_t existing_base);
// fn(page, host, writable) for every 4 KB page of every region that is not an
// alias, not marked direct and lies inside the map; with slot aliases,
// writable ones in NuBus slot space $F9000000-$FEFFFFFF are also offered at
// their 24-bit address $s00000 (first megabyte, above the RAM size).
void mmu_foreach_host_page(mmu_t *ctx, void (*fn)(uint32_t page, uint8_t *host, bool writable),
                           bool with_slot_aliases);
// The same for the regions marked direct (no aliases, no slot aliases).
void mmu_foreach_direct_page(mmu_t *ctx, void (*fn)(uint32_t page, uint8_t *host, bool writable));

// ---- Physical memory ------------------------------------------------------

// The host byte behind a physical address (RAM, ROM window, host region), or
// NULL.
uint8_t *mmu_phys_host_ptr(mmu_t *ctx, uint32_t physical);
bool mmu_phys_is_writable(mmu_t *ctx, uint32_t physical);
// Big-endian reads; 0 where nothing resolves. A 32-bit read needs all four
// bytes inside one RAM bank, the ROM window or one region.
uint8_t mmu_phys_read8(mmu_t *ctx, uint32_t physical);
uint16_t mmu_phys_read16(mmu_t *ctx, uint32_t physical);
uint32_t mmu_phys_read32(mmu_t *ctx, uint32_t physical);
// Writes RAM or a writable region (never the ROM); count 1-4 bytes written
// big-endian only when every byte is writable. False when nothing was written.
bool mmu_phys_write(mmu_t *ctx, uint32_t physical, uint32_t value, int count);
bool mmu_phys_write8(mmu_t *ctx, uint32_t physical, uint8_t value);
bool mmu_phys_write16(mmu_t *ctx, uint32_t physical, uint16_t value);
bool mmu_phys_write32(mmu_t *ctx, uint32_t physical, uint32_t value);

// ---- Translation ----------------------------------------------------------

// The slow paths' translation (68040 or 68030/68851 rules). False: the
// access faults; memory_fault_mmu says whether the MMU refused it (1) or the
// physical page has no memory (0).
bool mmu_translate(mmu_t *ctx, uint32_t logical, bool write, bool supervisor);
// Whether a transparent-translation register passes the address.
bool mmu_transparent_match(mmu_t *ctx, uint32_t logical, bool write, bool supervisor);
// Side-effect free; the logical address itself when nothing translates it.
uint32_t mmu_translate_peek(mmu_t *ctx, uint32_t logical, bool supervisor);
// The same with validity, for the debugger: no context, translation off or
// a TT match give the address itself, valid.
bool mmu_translate_debug(mmu_t *ctx, uint32_t logical, bool supervisor, uint32_t *physical);

// Puts a translated page into the current map's fast tables (nothing for an
// unresolvable or watched page); no write slot for a read-only page or one
// whose host page holds predecoded code.
void mmu_install_page(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page, bool supervisor,
                      bool user, bool writable);
// After mmu_install_page: whether the access may go on. False (a plain bus
// error) for a page in the hole between the RAM window and the ROM window
// that got no entry.
bool mmu_fill_check(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page, bool write,
                    bool supervisor);
// Empties the translation cache (when translation is or was on) and every
// fast page and write trap the map logged. Every register change ends here.
void mmu_flush(mmu_t *ctx);
