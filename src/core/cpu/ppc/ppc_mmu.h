// The PowerPC MMU: BATs (the 601's unified ones and the 604/750's
// instruction and data pairs), the sixteen segment registers with their
// direct-store form, the hashed page table with its R and C bits, and the
// caches that keep translated access off this module once a page is known.
//
// Caches, all process-wide (one PowerPC runs at a time):
//   - two translated fast-table pairs: the memory map's user pair (PR=1) and
//     a supervisor pair owned here (PR=0), both indexed by effective page;
//     with MSR[DR] clear the memory map's physical pair is current instead.
//     Each pair lists the pages it filled per segment, so segment writes and
//     tlbie clear only those slots;
//   - a data TLB for translations no fast table can hold (device pages
//     without a direct mapping, watched pages);
//   - an instruction TLB and the fetch window the run loops read from.
// Clean pages (C clear) enter the write tables only after a store has set C
// in the page table.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"

struct ppc_walk_t;
struct predecode_block_t;

// A translation.
struct ppc_xlate_t {
    uint32_t phys;
    uint8_t wim;       // W 4, I 2, M 1
    uint8_t writable;  // may enter a write table (stores allowed and, for a PTE, C set)
};

// ppc_mmu_lookup results.
enum : int {
    PPC_XLATE_OK = 0,
    PPC_XLATE_MISS = 1,          // no matching PTE (or both groups outside RAM)
    PPC_XLATE_PROTECTION = 2,    // refused by PP and key
    PPC_XLATE_DIRECT_STORE = 3,  // T=1 segment with a BUID other than 0x7F
};

struct ppc_dtlb_entry_t {
    uint32_t tag;  // effective page + 2 for PR=1 + 1; 0 empty
    uint32_t phys_page;
    uint32_t writable;
};

struct ppc_itlb_entry_t {
    uint32_t tag;              // as the data TLB's
    uintptr_t host_base;       // host address of the page minus its effective page address
    predecode_block_t *block;  // attached by the predecoded executor
};

struct ppc_fetch_window_t {
    uint32_t base;  // effective page address
    uint32_t size;  // 4096 open, 0 closed
    uintptr_t host_base;
    predecode_block_t *block;
    uint32_t xor_;  // 4 in little-endian mode
    ppc_itlb_entry_t *entry;
};

constexpr int PPC_TLB_ENTRIES = 256;
constexpr uint32_t PPC_SEG_LIST_PAGES = 2048;

struct ppc_seg_lists_t {
    uint32_t pages[16][PPC_SEG_LIST_PAGES];
    uint16_t count[16];
    uint16_t overflow;  // bit n: segment n lost track, clear it whole
};

// A translated fast-table pair.
struct ppc_fast_pair_t {
    uint64_t **read;
    uint64_t **write;
    ppc_seg_lists_t *lists;
    uint32_t *length;
    uint8_t map_owned;  // the tables belong to the memory map (user pair)
    uint8_t write_bit;  // for the memory map's reverse maps: 2 user, 0 the extra table
};

extern ppc_dtlb_entry_t ppc_dtlb[PPC_TLB_ENTRIES];
extern ppc_itlb_entry_t ppc_itlb[PPC_TLB_ENTRIES];
extern ppc_fetch_window_t ppc_fetch_window;
extern const ppc_fast_pair_t ppc_user_pair;
extern const ppc_fast_pair_t ppc_super_pair;
// The supervisor pair's tables (NULL until the first translated supervisor
// access) and their length in pages.
extern uint64_t *ppc_super_read;
extern uint64_t *ppc_super_write;
extern uint32_t ppc_super_length;

// ---- Translation ------------------------------------------------------------

// Pure apart from the R/C update (none with no_rc); never raises. out is
// written only for PPC_XLATE_OK. fetch selects the instruction-side BATs.
// With a trace the lookup also records its steps and route there
// (ppc_mmu_debug.h).
int ppc_mmu_lookup(ppc_t *cpu, uint32_t ea, bool pr, bool write, bool fetch, bool enabled,
                   bool no_rc, ppc_xlate_t *out, ppc_walk_t *trace);
// The hashed page-table search of one segment.
int ppc_pteg_search(uint32_t sdr1, uint32_t ea, uint32_t sr, bool pr, bool write, bool no_rc,
                    ppc_xlate_t *out, ppc_walk_t *trace);
// One BAT: -1 no match, else PPC_XLATE_OK or PPC_XLATE_PROTECTION with out set.
// index names the BAT in a trace.
int ppc_bat_match(uint32_t upper, uint32_t lower, uint32_t ea, bool pr, bool write,
                  ppc_xlate_t *out, ppc_walk_t *trace = nullptr, int index = 0);
int ppc601_bat_match(uint32_t upper, uint32_t lower, uint32_t ea, bool pr, bool write,
                     ppc_xlate_t *out, ppc_walk_t *trace = nullptr, int index = 0);

// The data side of a load or store. 0: go on with *address, either the
// effective address (the current table now holds its page) or the physical
// address (for the slow path); non-zero: an exception was raised. insn only
// serves the DSISR.
int ppc_mmu_translate_data(ppc_t *cpu, uint32_t insn, uint32_t *address, bool write);
// An instruction word; false after an ISI or a bus fault of the slow read.
bool ppc_mmu_fetch(ppc_t *cpu, uint32_t ea, uint32_t *word);
// dcbz: 0 zero 32 bytes at *address; 1 an exception was raised; 2 nothing to
// do; 3 a device page: zero the line through the line buffer.
int ppc_mmu_translate_dcbz(ppc_t *cpu, uint32_t insn, uint32_t *address);
// dcbst, dcbf, icbi (write 0) and dcbi (write 1): true when a DSI was raised.
bool ppc_mmu_check_cache_op(ppc_t *cpu, uint32_t ea, bool write);
// The DSISR of an alignment exception for the instruction.
uint32_t ppc_align_dsisr(uint32_t insn);
// The alignment exception: DAR = address, DSISR from the instruction, SRR0 =
// cia.
void ppc_alignment_exception(ppc_t *cpu, uint32_t insn, uint32_t address);
// The floating-point loads and stores (primary opcodes 48 to 55 and their
// indexed forms; stfiwx not included).
bool ppc_is_fp_load_store(uint32_t insn);

// ---- Registers and invalidation --------------------------------------------

void ppc_set_sr(ppc_t *cpu, int n, uint32_t value);  // mtsr, mtsrin
void ppc_mmu_tlbie(ppc_t *cpu, uint32_t ea);
void ppc_update_t_segments(ppc_t *cpu);
void ppc_mmu_flush(void);
void ppc_mmu_flush_own(void);
void ppc_mmu_reset_pairs(void);
void ppc_itlb_clear(void);
// Points the current read and write tables at the pair the MSR selects and
// closes the fetch window.
void ppc_select_data_tables(const ppc_t *cpu);
void ppc_fetch_window_close(void);

// ---- Fast tables ------------------------------------------------------------

void ppc_fast_fill(const ppc_fast_pair_t *pair, ppc_t *cpu, uint32_t ea, uint32_t phys,
                   bool writable);
void ppc_fast_segment_flush(const ppc_fast_pair_t *pair, int segment);
void ppc_fast_pair_flush(const ppc_fast_pair_t *pair);
// The write-slot value for an effective page mapping a host page: the read
// slot, or 0 when the host page holds predecoded code (the page is then
// write-trapped).
uint64_t ppc_register_host_page(uint32_t page, const uint8_t *host, uint64_t read_slot,
                                uint8_t write_bit);

// The log line of a data-storage exception.
void ppc_log_dsi(const ppc_t *cpu, uint32_t ea, uint32_t dsisr);
