// PowerPC address translation and the translation caches.

#include "core/cpu/ppc/ppc_mmu.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu_debug.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_direct.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"

// Turns PowerPC effective addresses into physical ones and keeps the results in caches, so that
// repeated accesses skip the walk. Data accesses, fetches and cache-block operations go through
// ppc_mmu_lookup, which tries BATs, direct-store segments and the hashed page table in the order
// the model requires. A good data translation goes into a fast table by way of ppc_fast_fill, or
// else into the data TLB; a fetch fills the instruction TLB and opens the fetch window. Each
// fast-table fill is also listed by segment, because segment writes and tlbie rely on those lists
// to find the slots to clear.
ppc_dtlb_entry_t ppc_dtlb[PPC_TLB_ENTRIES];
ppc_itlb_entry_t ppc_itlb[PPC_TLB_ENTRIES];
ppc_fetch_window_t ppc_fetch_window;
uint64_t *ppc_super_read;
uint64_t *ppc_super_write;
uint32_t ppc_super_length;

namespace {

ppc_seg_lists_t user_lists;
ppc_seg_lists_t super_lists;

constexpr uint32_t SR_T = 0x80000000;
constexpr uint32_t BUID_MEMORY_FORCED = 0x7F;
constexpr uint32_t NO_PAGE = 0xFFFFFFFF;  // a page number no map has
constexpr uint32_t HID0_DCE = 0x4000;
constexpr uint32_t HID0_DLOCK = 0x1000;
constexpr uint32_t PTE_R = 0x100;
constexpr uint32_t PTE_C = 0x80;
constexpr uint32_t DSISR_STORE = 0x02000000;

log_category_t *mmu_log()
{
    static log_category_t *cat = log_category_get("ppcmmu");
    return cat;
}

// The final 1 keeps a tag for page 0 apart from an empty entry. For example, user address
// 0x00001234 gives 0x00001003 and the same address in supervisor mode gives 0x00001001.
uint32_t tlb_tag(uint32_t ea, bool pr)
{
    return (ea & 0xFFFFF000) + (pr ? 2 : 0) + 1;
}

// The TLBs are direct-mapped: addresses 1 MB apart, and the user and supervisor views of one page,
// share an entry and evict each other. The full page number in the tag tells them apart.
uint32_t tlb_index(uint32_t ea)
{
    return (ea >> 12) & (PPC_TLB_ENTRIES - 1);
}

bool read_watched(uint32_t effective_page)
{
    return memory_pages_watched(effective_page, NO_PAGE);
}

bool write_watched(uint32_t page)
{
    return memory_pages_watched(NO_PAGE, page);
}

// Nine bits starting at bit 20: sr 0x87F00003 gives 0x07F, the value direct_store treats as
// ordinary memory.
uint32_t buid(uint32_t sr)
{
    return (sr >> 20) & 0x1FF;
}

// What PP allows with the key: key 0 refuses only stores with PP 3; key 1
// refuses everything with PP 0 and stores with PP 1 and 3.
bool pp_allows(bool key, uint32_t pp, bool write)
{
    if (!key)
        return !(write && pp == 3);
    return pp == 2 || (pp != 0 && !write);
}

// Gives the same answer as pp_allows for a store, whatever the access in hand is, so a load can
// also learn whether its page may enter a write table.
bool pp_writable(bool key, uint32_t pp)
{
    return key ? pp == 2 : pp != 3;
}

// A BAT hit: the block's physical address and its rights.
int bat_hit(uint32_t lower, uint32_t mask, uint32_t ea, bool key, uint32_t pp, uint32_t wim,
            bool write, ppc_xlate_t *out)
{
    if (!pp_allows(key, pp, write))
        return PPC_XLATE_PROTECTION;
    // The mask widens the 128 KB offset to the size of the block. With mask 0x20000 (256 KB),
    // lower 0x10000000 and ea 0x00034567, the low 18 bits come from ea and the result is
    // 0x10034567.
    out->phys = (lower & 0xFFFE0000 & ~mask) | (ea & (mask | 0x1FFFF));
    out->wim = (uint8_t)wim;
    out->writable = pp_writable(key, pp);
    return PPC_XLATE_OK;
}

// A memory-forced segment replaces the top four address bits with the low four of the segment
// register: sr 0x87F00003 and ea 0x51234567 give 0x31234567. Neither key nor PP is consulted, and
// the result counts as writable.
int direct_store(uint32_t sr, uint32_t ea, ppc_xlate_t *out)
{
    if (buid(sr) != BUID_MEMORY_FORCED)
        return PPC_XLATE_DIRECT_STORE;
    *out = {(sr << 28) | (ea & 0x0FFFFFFF), 3, 1};
    return PPC_XLATE_OK;
}

// Untranslated access; run_size is the region a trace reports for it.
int identity(uint32_t ea, ppc_xlate_t *out, ppc_walk_t *trace, int run_size)
{
    *out = {ea, 1, 1};
    if (trace) {
        trace->via = "identity";
        trace->readable = trace->writable = 1;
        trace->run_size = run_size;
    }
    return PPC_XLATE_OK;
}

// Starts the one BAT step of a lookup; the BAT that hits fills it.
void trace_bat_step(ppc_walk_t *trace, const char *name)
{
    if (!trace)
        return;
    trace->bat_name = name;
    trace->bat_step = mmu_trace_step(trace->steps, "bat");
    mmu_trace_text(trace->bat_step, "name", name);
}

// The fields of a matching PTE.
void trace_pte_hit(mmu_trace_step_t *step, int slot, uint32_t word0, uint32_t word1, bool key,
                   uint32_t pp, uint32_t ea)
{
    mmu_trace_dec(step, "slot", (uint32_t)slot);
    mmu_trace_hex(step, "desc", word0);
    mmu_trace_hex(step, "desc_lo", word1);
    mmu_trace_dec(step, "key", key);
    mmu_trace_dec(step, "pp", pp);
    mmu_trace_dec(step, "wimg", (word1 >> 3) & 0xF);
    mmu_trace_flag(step, "r", word1 & PTE_R);
    mmu_trace_flag(step, "c", word1 & PTE_C);
    mmu_trace_hex(step, "phys", (word1 & 0xFFFFF000) | (ea & 0xFFF));
    mmu_trace_outcome(step, "hit");
}

// The PTE group at the address: its first byte in host memory, or NULL when
// it lies outside RAM and ROM.
uint8_t *pteg_host(uint32_t group, const memory_page_t **page)
{
    // The page entry is handed back even when NULL is returned. The caller needs it to see whether
    // the R and C bits can be stored. A group is 64 bytes and aligned to 64, so its eight PTEs
    // stay inside this one page.
    const memory_page_t *pg = memory_page_entry(group >> 12);
    *page = pg;
    return pg && pg->host ? pg->host + (group & 0xFFF) : nullptr;
}

const ppc_fast_pair_t *pair_for(bool pr)
{
    return pr ? &ppc_user_pair : &ppc_super_pair;
}

bool super_current()
{
    return ppc_super_read && memory_read_table == ppc_super_read;
}

// Whether the pair's table of the access kind now has a slot for the page.
bool pair_holds(const ppc_fast_pair_t *pair, uint32_t ea, bool write)
{
    // A slot in a supervisor table that is not current is of no use: the caller would go on with
    // the effective address and have it looked up in another table.
    if (pair == &ppc_super_pair && !super_current())
        return false;
    uint64_t *table = write ? *pair->write : *pair->read;
    uint32_t page = ea >> 12;
    return table && page < *pair->length && table[page] != 0;
}

// Callers use this before they hand back a physical address. The table is indexed by effective
// page, so a slot with the physical page's number belongs to some other mapping and would send the
// access to the wrong place. The slot is filled again when its own page is next translated.
void pair_clear_slot(const ppc_fast_pair_t *pair, uint32_t page, bool write)
{
    uint64_t *table = write ? *pair->write : *pair->read;
    if (table && page < *pair->length)
        table[page] = 0;
}

void list_page(const ppc_fast_pair_t *pair, uint32_t page)
{
    ppc_seg_lists_t *l = pair->lists;
    uint32_t seg = page >> 16;
    // A full list no longer names every filled page, so the segment is marked and later flushed
    // whole. A page may be listed twice, for instance after a load and then a store; clearing it
    // twice does no harm.
    if (l->count[seg] == PPC_SEG_LIST_PAGES)
        l->overflow |= (uint16_t)(1u << seg);
    else
        l->pages[seg][l->count[seg]++] = page;
}

// Clears both access kinds, since one list entry stands for the read and the write slot. The
// length test matters because an address near the top of the space can lie past the end of the
// table.
void clear_slots(const ppc_fast_pair_t *pair, uint32_t page)
{
    if (page >= *pair->length)
        return;
    if (*pair->read)
        (*pair->read)[page] = 0;
    if (*pair->write)
        (*pair->write)[page] = 0;
}

// Wipes the tables outright instead of walking the lists, so the lists and overflow bits are reset
// with them to match the empty tables.
void super_empty()
{
    if (ppc_super_read)
        std::memset(ppc_super_read, 0, (size_t)ppc_super_length * sizeof(uint64_t));
    if (ppc_super_write)
        std::memset(ppc_super_write, 0, (size_t)ppc_super_length * sizeof(uint64_t));
    std::memset(super_lists.count, 0, sizeof super_lists.count);
    super_lists.overflow = 0;
}

void dtlb_clear()
{
    std::memset(ppc_dtlb, 0, sizeof ppc_dtlb);
}

// (Re)allocates the supervisor pair for the map's page count; false when it
// cannot exist.
bool super_ensure(const ppc_t *cpu)
{
    // The pair is kept as long as the map has the same number of pages; another count calls for
    // tables of another length.
    uint32_t n = memory_page_count;
    if (ppc_super_read && ppc_super_length == n)
        return true;
    if (!n)
        return false;
    // Both tables are obtained before anything old is touched, so a failed allocation leaves the
    // existing pair and its lists as they were.
    uint64_t *r = (uint64_t *)std::calloc(n, sizeof(uint64_t));
    uint64_t *w = (uint64_t *)std::calloc(n, sizeof(uint64_t));
    if (!r || !w) {
        std::free(r);
        std::free(w);
        return false;
    }
    uint64_t *old_r = ppc_super_read;
    uint64_t *old_w = ppc_super_write;
    // The old tables are about to be freed, so the tracking of their entries has to end first.
    if (old_r)
        memory_untrack_table(old_r);
    if (old_w)
        memory_untrack_table(old_w);
    ppc_super_read = r;
    ppc_super_write = w;
    memory_set_extra_write_table(w);
    ppc_super_length = n;
    // The lists describe slots of the old tables. The new ones come zeroed from calloc, so nothing
    // is listed.
    std::memset(super_lists.count, 0, sizeof super_lists.count);
    super_lists.overflow = 0;
    ppc_fetch_window_close();
    // Must run before the frees below: the current read and write tables may still be the old
    // pair.
    ppc_select_data_tables(cpu);
    std::free(old_r);
    std::free(old_w);
    return true;
}

void raise_dsi(ppc_t *cpu, uint32_t ea, uint32_t dsisr)
{
    cpu->dar = ea;
    cpu->dsisr = dsisr;
    ppc_log_dsi(cpu, ea, dsisr);
    ppc_raise_exception(cpu, PPC_VEC_DSI, 0, cpu->cia);
}

// The ten bits above the lowest one: 0x7C000028 (lwarx) gives 20.
uint32_t extended_opcode(uint32_t insn)
{
    return (insn >> 1) & 0x3FF;
}

// The exception a failed data translation raises.
void data_fault(ppc_t *cpu, uint32_t insn, uint32_t ea, bool write, int status)
{
    uint32_t store = write ? DSISR_STORE : 0;
    if (status == PPC_XLATE_MISS) {
        raise_dsi(cpu, ea, 0x40000000 + store);
        return;
    }
    if (status == PPC_XLATE_PROTECTION) {
        raise_dsi(cpu, ea, 0x08000000 + store);
        return;
    }
    // From here on the status is a direct-store segment, where the 601 and the later models report
    // differently.
    bool is601 = cpu->model == PPC_601;
    uint32_t xo = extended_opcode(insn);
    bool x_form = insn >> 26 == 31;
    // lwarx (20) and stwcx. (150) on every model, lscbx (277) on the 601, eciwx (310) and ecowx
    // (438) on the others.
    bool reserving = x_form && (xo == 20 || xo == 150 || (is601 && xo == 277) ||
                                (!is601 && (xo == 310 || xo == 438)));
    if (reserving) {
        raise_dsi(cpu, ea, 0x04000000 + store);
    } else if (is601 && (ppc_is_fp_load_store(insn) || (x_form && xo == 983))) {
        ppc_alignment_exception(cpu, insn, ea);
    } else if (is601) {
        // This case leaves DSISR unchanged and passes pc to the exception, where the other
        // branches use cia.
        cpu->dar = ea;
        ppc_raise_exception(cpu, PPC_VEC_IO_ERROR, 0, cpu->pc);
    } else {
        raise_dsi(cpu, ea, 0x80000000 + store);
    }
}

bool window_read(uint32_t ea, uint32_t *word)
{
    // The bias in host_base makes a plain addition of ea land in the host page, but only for an ea
    // inside the window's page. In little-endian mode the XOR with 4 swaps the words of each
    // doubleword: a fetch from 0x1000 reads the word at 0x1004.
    const uint8_t *p = (const uint8_t *)(ppc_fetch_window.host_base + (ea ^ ppc_fetch_window.xor_));
    *word = memory_load_be<uint32_t>(p);
    return true;
}

// Leaves xor_ alone; ppc_mmu_fetch sets it before it opens a window.
void window_open(uint32_t ea, uintptr_t host_base, predecode_block_t *block,
                 ppc_itlb_entry_t *entry)
{
    ppc_fetch_window.base = ea & 0xFFFFF000;
    ppc_fetch_window.size = 4096;
    ppc_fetch_window.host_base = host_base;
    ppc_fetch_window.block = block;
    ppc_fetch_window.entry = entry;
}

bool slow_fetch(uint32_t address, uint32_t *word)
{
    // With the window closed, the next fetch cannot be served from an earlier page. Closing keeps
    // xor_, which the read below still needs.
    ppc_fetch_window_close();
    *word = memory_read_32((address ^ ppc_fetch_window.xor_) & memory_address_mask);
    return !memory_fault_pending;
}

// Unsigned arithmetic may wrap here, and adding ea wraps it back. Host page 0x70000000 for
// effective page 0x00402000 gives 0x6FBFE000; adding 0x00402010 yields 0x70000010.
uintptr_t host_base_of(const memory_page_t *pg, uint32_t ea)
{
    return (uintptr_t)pg->host - (uintptr_t)(ea & 0xFFFFF000);
}

}  // namespace

// Both pairs hold pointers to the table variables, not the tables themselves, so they stay valid
// when a table is replaced.
const ppc_fast_pair_t ppc_user_pair = {
    &memory_fast_read_user, &memory_fast_write_user, &user_lists, &memory_page_count, 1, 2};
const ppc_fast_pair_t ppc_super_pair = {
    &ppc_super_read, &ppc_super_write, &super_lists, &ppc_super_length, 0, 0};

bool ppc_is_fp_load_store(uint32_t insn)
{
    uint32_t p = insn >> 26;
    if (p >= 48 && p <= 55)
        return true;
    if (p != 31)
        return false;
    // The indexed forms from lfsx (535) to stfdux (759), which lie 32 apart.
    switch (extended_opcode(insn)) {
    case 535:
    case 567:
    case 599:
    case 631:
    case 663:
    case 695:
    case 727:
    case 759:
        return true;
    default:
        return false;
    }
}

// ---- Lookup -------------------------------------------------------------------

// Records a BAT hit on the trace's BAT step and makes the BAT the route.
void trace_bat(ppc_walk_t *trace, int index, uint32_t upper, uint32_t lower, uint32_t mask,
               uint32_t ea, uint32_t key, uint32_t pp, bool readable, bool writable)
{
    if (!trace)
        return;
    trace->via = "bat";
    // Region sizes in a trace are powers of two: 17 stands for the smallest BAT block of 128 KB,
    // as 12 does for a 4 KB page.
    trace->run_size = 17;
    trace->readable = readable;
    trace->writable = writable;
    ppc_trace_bat_hit(trace->bat_step, index, upper, lower, key, pp, mask + 0x20000,
                      (lower & 0xFFFE0000 & ~mask) | (ea & (mask | 0x1FFFF)));
}

int ppc601_bat_match(uint32_t upper, uint32_t lower, uint32_t ea, bool pr, bool write,
                     ppc_xlate_t *out, ppc_walk_t *trace, int index)
{
    // The 601 has a single valid bit for both privilege levels; the level only chooses which key
    // bit applies further down.
    if (!(lower & 0x40))
        return -1;
    // Each set bit removes an address bit from the comparison and adds it to the offset: a size
    // field of 3 gives mask 0x60000, a block of 512 KB.
    uint32_t mask = (lower & 0x3F) << 17;
    if ((ea ^ upper) & 0xFFFE0000 & ~mask)
        return -1;
    bool key = pr ? (upper & 0x4) : (upper & 0x8);
    trace_bat(trace, index, upper, lower, mask, ea, key, upper & 3,
              pp_allows(key, upper & 3, false), pp_allows(key, upper & 3, true));
    return bat_hit(lower, mask, ea, key, upper & 3, (upper >> 4) & 7, write, out);
}

int ppc_bat_match(uint32_t upper, uint32_t lower, uint32_t ea, bool pr, bool write,
                  ppc_xlate_t *out, ppc_walk_t *trace, int index)
{
    // Validity is separate for user (0x1) and supervisor (0x2), so a BAT can match in one mode and
    // be passed over in the other.
    if (!(upper & (pr ? 0x1 : 0x2)))
        return -1;
    // The eleven-bit length field reaches 0x7FF, which gives mask 0x0FFE0000 and a block of 256
    // MB.
    uint32_t mask = ((upper >> 2) & 0x7FF) << 17;
    if ((ea ^ upper) & 0xFFFE0000 & ~mask)
        return -1;
    trace_bat(trace, index, upper, lower, mask, ea, pr, lower & 3, (lower & 3) != 0,
              (lower & 3) == 2);
    // The architected BATs carry no key: their PP works as with key 1.
    return bat_hit(lower, mask, ea, true, lower & 3, (lower >> 4) & 7, write, out);
}

int ppc_pteg_search(uint32_t sdr1, uint32_t ea, uint32_t sr, bool pr, bool write, bool no_rc,
                    ppc_xlate_t *out, ppc_walk_t *trace)
{
    // The low 19 bits of the segment ID XORed with the 16-bit page index. The secondary hash is
    // the complement of this value.
    uint32_t hash = (sr ^ ((ea >> 12) & 0xFFFF)) & 0x7FFFF;
    // The first word of the wanted PTE: valid bit, segment ID and the top six bits of the page
    // index. Since the valid bit takes part in the comparison, an invalid entry cannot match.
    uint32_t compare = 0x80000000 | ((sr & 0xFFFFFF) << 7) | ((ea >> 22) & 0x3F);
    if (trace) {
        trace->via = "page";
        trace->run_size = 12;
    }
    for (int secondary = 0; secondary < 2; secondary++) {
        uint32_t h = secondary ? ~hash & 0x7FFFF : hash;
        // The low ten hash bits select a 64-byte group and the upper nine pass through the table
        // mask. With sdr1 0x00FE0001, segment ID 0x400 and ea 0x00005000 the hash is 0x405, and
        // the group lies at 0x00FF0140.
        uint32_t group =
            (sdr1 & 0xFFFF0000) | ((sdr1 & 0x1FF & (h >> 10)) << 16) | ((h & 0x3FF) << 6);
        mmu_trace_step_t *step = mmu_trace_step(trace ? trace->steps : nullptr, "pteg");
        mmu_trace_text(step, "name", secondary ? "secondary" : "primary");
        mmu_trace_hex(step, "addr", group);
        mmu_trace_hex(step, "hash", h);
        mmu_trace_dec(step, "api", (ea >> 22) & 0x3F);
        // The secondary group is the last chance: its miss is the fault.
        const char *miss = secondary ? "fault" : "miss";
        const memory_page_t *pg;
        uint8_t *pteg = pteg_host(group, &pg);
        if (!pteg) {
            mmu_trace_text(step, "reason", "outside RAM");
            mmu_trace_outcome(step, miss);
            // A primary group outside RAM does not end the search; the secondary group may still
            // hold the page.
            continue;
        }
        // PTEs placed by the secondary hash carry 0x40, so an entry that sits in this group
        // through its primary hash is not taken by mistake.
        uint32_t want = compare | (secondary ? 0x40 : 0);
        int slot = 0;
        for (; slot < 8; slot++) {
            uint8_t *pte = pteg + 8 * slot;
            if (memory_load_be<uint32_t>(pte) != want)
                continue;
            uint32_t lo = memory_load_be<uint32_t>(pte + 4);
            bool key = pr ? (sr >> 29) & 1 : (sr >> 30) & 1;
            uint32_t pp = lo & 3;
            bool allowed = pp_allows(key, pp, write);
            if (trace) {
                trace_pte_hit(step, slot, want, lo, key, pp, ea);
                trace->readable = pp_allows(key, pp, false);
                trace->writable = pp_allows(key, pp, true);
            }
            // R is set even when the access is then refused, while C needs a permitted store. A
            // table in ROM is searched but left unchanged.
            if (!no_rc && pg->writable) {
                uint32_t updated = lo | PTE_R | (write && allowed ? PTE_C : 0);
                if (updated != lo) {
                    memory_host_write_notify(pte + 4, 4);
                    memory_store_be<uint32_t>(pte + 4, updated);
                    // The writable result below must see a C bit that this very store has just
                    // set.
                    lo = updated;
                }
            }
            if (!allowed)
                return PPC_XLATE_PROTECTION;
            out->phys = (lo & 0xFFFFF000) | (ea & 0xFFF);
            out->wim = (uint8_t)((lo >> 4) & 7);
            // A clean page is reported as not writable even if stores are allowed. The first store
            // therefore comes back here and sets C before any write table can hold the page.
            out->writable = (lo & PTE_C) && pp_writable(key, pp);
            return PPC_XLATE_OK;
        }
        mmu_trace_text(step, "reason", "no matching PTE");
        mmu_trace_outcome(step, miss);
    }
    return PPC_XLATE_MISS;
}

int ppc_mmu_lookup(ppc_t *cpu, uint32_t ea, bool pr, bool write, bool fetch, bool enabled,
                   bool no_rc, ppc_xlate_t *out, ppc_walk_t *trace)
{
    // The 601 uses this one BAT set for data as well; on other models a data access switches to
    // the data BATs below. Fetches read the separate _seen copies.
    const uint32_t *upper = fetch ? cpu->ibatu_seen : cpu->ibatu;
    const uint32_t *lower = fetch ? cpu->ibatl_seen : cpu->ibatl;
    ppc_xlate_t x;
    if (cpu->model == PPC_601) {
        uint32_t sr = cpu->sr[ea >> 28];
        ppc_trace_segment(trace, ea, sr, pr, enabled);
        // On the 601 the segment's T bit comes before everything else, even with translation off,
        // so it is tested ahead of the identity case and the BATs.
        if (sr & SR_T) {
            int status = direct_store(sr, ea, &x);
            if (status == PPC_XLATE_OK)
                *out = x;
            return status;
        }
        if (!enabled)
            return identity(ea, out, trace, 28);
        trace_bat_step(trace, "bat");
        for (int i = 0; i < 4; i++) {
            int status = ppc601_bat_match(upper[i], lower[i], ea, pr, write, &x, trace, i);
            // A negative status means no match and the next BAT is tried. A refused match ends the
            // lookup, and the page table is not asked for a second opinion.
            if (status >= 0) {
                if (status == PPC_XLATE_OK)
                    *out = x;
                return status;
            }
        }
        int status = ppc_pteg_search(cpu->sdr1, ea, sr, pr, write, no_rc, &x, trace);
        if (status == PPC_XLATE_OK)
            *out = x;
        return status;
    }
    if (!enabled)
        return identity(ea, out, trace, 32);
    if (!fetch) {
        upper = cpu->dbatu;
        lower = cpu->dbatl;
    }
    trace_bat_step(trace, fetch ? "ibat" : "dbat");
    for (int i = 0; i < 4; i++) {
        int status = ppc_bat_match(upper[i], lower[i], ea, pr, write, &x, trace, i);
        if (status >= 0) {
            if (status == PPC_XLATE_OK)
                *out = x;
            return status;
        }
    }
    uint32_t sr = cpu->sr[ea >> 28];
    ppc_trace_segment(trace, ea, sr, pr, true);
    // Here the BATs have already had their turn, so a BAT that covers a direct-store segment wins
    // over it, unlike on the 601.
    int status = (sr & SR_T) ? direct_store(sr, ea, &x)
                             : ppc_pteg_search(cpu->sdr1, ea, sr, pr, write, no_rc, &x, trace);
    if (status == PPC_XLATE_OK)
        *out = x;
    return status;
}

// ---- Data, fetch and cache-block translation ----------------------------------

int ppc_mmu_translate_data(ppc_t *cpu, uint32_t insn, uint32_t *address, bool write)
{
    uint32_t ea = *address;
    bool pr = cpu->msr & PPC_MSR_PR;
    bool dr = cpu->msr & PPC_MSR_DR;
    uint32_t tag = tlb_tag(ea, pr);
    uint32_t ep = ea >> 12;
    bool watched = read_watched(ep);
    const ppc_fast_pair_t *pair = pair_for(pr);

    ppc_dtlb_entry_t *e = &ppc_dtlb[tlb_index(ea)];
    // A store that finds a non-writable entry falls through to the full lookup, which sets C or
    // raises the protection fault. Watched pages bypass the TLB altogether.
    if (!watched && e->tag == tag && (!write || e->writable)) {
        uint32_t phys = e->phys_page | (ea & 0xFFF);
        const memory_page_t *pg = memory_page_entry(phys >> 12);
        // A device page may have gained a direct mapping since it entered the TLB, so the fill is
        // tried again. If it works, the address stays effective and the fast table serves the
        // access.
        if (dr && pg && pg->ops) {
            ppc_fast_fill(pair, cpu, ea, phys, e->writable);
            if (pair_holds(pair, ea, write))
                return 0;
        }
        *address = phys;
        if (dr)
            pair_clear_slot(pair, phys >> 12, write);
        return 0;
    }

    ppc_xlate_t x;
    int status = ppc_mmu_lookup(cpu, ea, pr, write, false, dr, false, &x, nullptr);
    if (status != PPC_XLATE_OK) {
        data_fault(cpu, insn, ea, write, status);
        return 1;
    }
    const memory_page_t *pg = memory_page_entry(x.phys >> 12);
    if (watched && pg && !pg->ops)
        return 0;
    if (dr) {
        ppc_fast_fill(pair, cpu, ea, x.phys, x.writable);
        if (pair_holds(pair, ea, write))
            return 0;
        // No table could take the page, so the physical address is returned and the translation
        // goes into the data TLB instead.
        pair_clear_slot(pair, x.phys >> 12, write);
    }
    *e = {tag, x.phys & 0xFFFFF000, x.writable};
    *address = x.phys;
    return 0;
}

bool ppc_mmu_fetch(ppc_t *cpu, uint32_t ea, uint32_t *word)
{
    // Set before any path below, as both the window read and the slow read apply it.
    ppc_fetch_window.xor_ = (cpu->msr & PPC_MSR_LE) ? 4 : 0;
    bool pr = cpu->msr & PPC_MSR_PR;
    uint32_t ep = ea >> 12;
    if (!(cpu->msr & PPC_MSR_IR)) {
        const memory_page_t *pg = memory_page_entry(ep);
        if (!pg || !pg->host || memory_pages_watched(ep, ep))
            return slow_fetch(ea, word);
        window_open(ea, host_base_of(pg, ea), nullptr, nullptr);
        return window_read(ea, word);
    }
    uint32_t tag = tlb_tag(ea, pr);
    ppc_itlb_entry_t *e = &ppc_itlb[tlb_index(ea)];
    // Only host-backed pages that were unwatched at the time are entered, so a hit needs no look
    // at the memory map. A watch set later has no effect on this path until the entry is gone. The
    // hit also brings back the predecoded block attached to the entry.
    if (e->tag == tag) {
        window_open(ea, e->host_base, e->block, e);
        return window_read(ea, word);
    }
    ppc_xlate_t x;
    int status = ppc_mmu_lookup(cpu, ea, pr, false, true, true, false, &x, nullptr);
    if (status != PPC_XLATE_OK) {
        // The cause bits of the exception; a direct-store segment has its own bit except on the
        // 601, which reports none.
        uint32_t bits = status == PPC_XLATE_MISS         ? 0x40000000
                        : status == PPC_XLATE_PROTECTION ? 0x08000000
                        : cpu->model == PPC_601          ? 0
                                                         : 0x10000000;
        ppc_raise_exception(cpu, PPC_VEC_ISI, bits, ea);
        return false;
    }
    uint32_t pp = x.phys >> 12;
    const memory_page_t *pg = memory_page_entry(pp);
    // Reads are watched by effective page and writes by physical page. Such a page stays out of
    // the TLB, so each fetch from it repeats the lookup.
    if (!pg || !pg->host || read_watched(ep) || write_watched(pp))
        return slow_fetch(x.phys, word);
    *e = {tag, host_base_of(pg, ea), nullptr};
    window_open(ea, e->host_base, nullptr, e);
    return window_read(ea, word);
}

int ppc_mmu_translate_dcbz(ppc_t *cpu, uint32_t insn, uint32_t *address)
{
    uint32_t ea = *address;
    bool is601 = cpu->model == PPC_601;
    // Models other than the 601 take an alignment exception when the data cache is off or locked,
    // before any translation is tried.
    if (!is601 && (!(cpu->hid0 & HID0_DCE) || (cpu->hid0 & HID0_DLOCK))) {
        ppc_alignment_exception(cpu, insn, ea);
        return 1;
    }
    bool pr = cpu->msr & PPC_MSR_PR;
    bool dr = cpu->msr & PPC_MSR_DR;
    uint32_t seg = ea >> 28;
    // With translation off and no T bit in the segment, the effective address is already the
    // physical one. t_segments is zero on models other than the 601.
    if (!dr && !((cpu->t_segments >> seg) & 1)) {
        const memory_page_t *pg = memory_page_entry(ea >> 12);
        return pg && pg->ops ? 3 : 0;
    }
    uint32_t sr = cpu->sr[seg];
    if (is601 && (sr & SR_T) && buid(sr) != BUID_MEMORY_FORCED)
        return 2;
    ppc_xlate_t x;
    // Looked up as a store, so a successful dcbz marks the page as changed.
    int status = ppc_mmu_lookup(cpu, ea, pr, true, false, dr, false, &x, nullptr);
    if (status == PPC_XLATE_DIRECT_STORE)
        return 2;
    if (status != PPC_XLATE_OK) {
        raise_dsi(cpu, ea, status == PPC_XLATE_MISS ? 0x42000000 : 0x0A000000);
        return 1;
    }
    // Forced segments come back with the cache-inhibited bit set, so without this exemption the
    // next test would reject each of them.
    bool forced = is601 && (sr & SR_T);
    // Write-through or cache-inhibited memory (4 or 2) takes the alignment exception instead of
    // being zeroed.
    if (!forced && (x.wim & 6)) {
        ppc_alignment_exception(cpu, insn, ea);
        return 1;
    }
    const memory_page_t *pg = memory_page_entry(x.phys >> 12);
    if (pg && pg->ops) {
        *address = x.phys;
        return 3;
    }
    if (!dr) {
        *address = x.phys;
        return 0;
    }
    const ppc_fast_pair_t *pair = pair_for(pr);
    ppc_fast_fill(pair, cpu, ea, x.phys, x.writable);
    if (pair_holds(pair, ea, true))
        return 0;
    pair_clear_slot(pair, x.phys >> 12, true);
    *address = x.phys;
    return 0;
}

bool ppc_mmu_check_cache_op(ppc_t *cpu, uint32_t ea, bool write)
{
    bool dr = cpu->msr & PPC_MSR_DR;
    uint32_t seg = ea >> 28;
    if (!dr && !((cpu->t_segments >> seg) & 1))
        return false;
    uint32_t sr = cpu->sr[seg];
    if (cpu->model == PPC_601 && (sr & SR_T) && buid(sr) != BUID_MEMORY_FORCED)
        return false;
    ppc_xlate_t x;
    // The lookup runs with no_rc, so the check leaves the R and C bits of the page table alone.
    int status =
        ppc_mmu_lookup(cpu, ea, cpu->msr & PPC_MSR_PR, write, false, dr, true, &x, nullptr);
    // A direct-store segment is not a fault for these operations, so it returns false like a good
    // translation.
    if (status != PPC_XLATE_MISS && status != PPC_XLATE_PROTECTION)
        return false;
    uint32_t cause = status == PPC_XLATE_PROTECTION ? 0x08000000 : 0x40000000;
    raise_dsi(cpu, ea, cause + (write ? DSISR_STORE : 0));
    return true;
}

void ppc_alignment_exception(ppc_t *cpu, uint32_t insn, uint32_t address)
{
    cpu->dar = address;
    cpu->dsisr = ppc_align_dsisr(insn);
    ppc_raise_exception(cpu, PPC_VEC_ALIGNMENT, 0, cpu->cia);
}

uint32_t ppc_align_dsisr(uint32_t insn)
{
    // The low ten bits are the two register fields of the instruction.
    uint32_t dsisr = (insn >> 16) & 0x3FF;
    uint32_t p = insn >> 26;
    // The primary opcode is spread over bits 14 to 10. For stw r3,0(r4), 0x90640000, the registers
    // give 0x064 and opcode 36 gives 0x800, in total 0x0864.
    if (p != 31)
        return dsisr | (p & 1) << 14 | ((p >> 1) & 0xF) << 10;
    // Indexed forms take these bits from the extended opcode and also use bits 16 and 15. dcbz
    // with both registers 0, 0x7C0007EC, gives 0x17C00.
    return dsisr | (insn & 0x6) << 14 | (insn & 0x40) << 8 | ((insn << 3) & 0x3C00);
}

void ppc_log_dsi(const ppc_t *cpu, uint32_t ea, uint32_t dsisr)
{
    if (log_level(mmu_log()) < 4)
        return;
    log_printf(mmu_log(), 4,
               "DSI: ea $%08X dsisr $%08X pc $%08X r14 $%08X r25 $%08X r28 $%08X r31 $%08X sr0 "
               "$%08X",
               ea, dsisr, cpu->cia, cpu->gpr[14], cpu->gpr[25], cpu->gpr[28], cpu->gpr[31],
               cpu->sr[0]);
}

// ---- Registers and invalidation -------------------------------------------------

void ppc_update_t_segments(ppc_t *cpu)
{
    // Bit n stands for segment n. Other models get 0, so the cache operations with translation off
    // skip the lookup there.
    uint32_t bits = 0;
    if (cpu->model == PPC_601)
        for (int n = 0; n < 16; n++)
            if (cpu->sr[n] & SR_T)
                bits |= 1u << n;
    cpu->t_segments = bits;
}

void ppc_set_sr(ppc_t *cpu, int n, uint32_t value)
{
    // Rewriting the same value keeps every cached translation, which saves the flushes below.
    if (cpu->sr[n] == value)
        return;
    cpu->sr[n] = value;
    ppc_update_t_segments(cpu);
    ppc_fast_segment_flush(&ppc_user_pair, n);
    ppc_fast_segment_flush(&ppc_super_pair, n);
    // The top four bits of a tag are the segment number. The test for a nonzero tag keeps empty
    // entries from counting as segment 0.
    for (int i = 0; i < PPC_TLB_ENTRIES; i++) {
        if (ppc_dtlb[i].tag && ppc_dtlb[i].tag >> 28 == (uint32_t)n)
            ppc_dtlb[i] = {};
        if (ppc_itlb[i].tag && ppc_itlb[i].tag >> 28 == (uint32_t)n)
            ppc_itlb[i] = {};
    }
    ppc_fetch_window_close();
}

void ppc_mmu_tlbie(ppc_t *cpu, uint32_t ea)
{
    // tlbie selects by the low page bits alone, seven on the 601 and six elsewhere, in all
    // segments. On a 604, ea 0x00045000 gives class 0x05, so page 0x85 is dropped along with page
    // 0x45.
    uint32_t k = cpu->model == PPC_601 ? 0x7F : 0x3F;
    uint32_t c = (ea >> 12) & k;
    for (const ppc_fast_pair_t *pair : {&ppc_user_pair, &ppc_super_pair}) {
        if (!*pair->read)
            continue;
        ppc_seg_lists_t *l = pair->lists;
        for (int seg = 0; seg < 16; seg++) {
            // An overflowed list cannot name all pages of the class, so the whole segment goes.
            if (l->overflow & (1u << seg)) {
                ppc_fast_segment_flush(pair, seg);
                continue;
            }
            // Pages outside the class are moved down in place and stay listed, because their slots
            // are still filled.
            uint32_t kept = 0;
            for (uint32_t i = 0; i < l->count[seg]; i++) {
                uint32_t page = l->pages[seg][i];
                if ((page & k) == c)
                    clear_slots(pair, page);
                else
                    l->pages[seg][kept++] = page;
            }
            l->count[seg] = (uint16_t)kept;
        }
    }
    for (int i = 0; i < PPC_TLB_ENTRIES; i++) {
        if (ppc_dtlb[i].tag && ((ppc_dtlb[i].tag >> 12) & k) == c)
            ppc_dtlb[i] = {};
        if (ppc_itlb[i].tag && ((ppc_itlb[i].tag >> 12) & k) == c)
            ppc_itlb[i] = {};
    }
    ppc_fetch_window.size = 0;
}

void ppc_mmu_flush(void)
{
    ppc_fast_pair_flush(&ppc_user_pair);
    ppc_fast_pair_flush(&ppc_super_pair);
    dtlb_clear();
    ppc_itlb_clear();
}

// Leaves the user pair's tables and lists untouched, unlike ppc_mmu_flush.
void ppc_mmu_flush_own(void)
{
    super_empty();
    dtlb_clear();
    ppc_itlb_clear();
}

void ppc_mmu_reset_pairs(void)
{
    std::memset(user_lists.count, 0, sizeof user_lists.count);
    // With every overflow bit set, the next flush of a user segment sweeps it whole and does not
    // depend on the emptied lists.
    user_lists.overflow = 0xFFFF;
    ppc_mmu_flush_own();
}

void ppc_itlb_clear(void)
{
    std::memset(ppc_itlb, 0, sizeof ppc_itlb);
    ppc_fetch_window_close();
}

// Keeps xor_, which slow_fetch uses right after closing.
void ppc_fetch_window_close(void)
{
    ppc_fetch_window.size = 0;
    ppc_fetch_window.block = nullptr;
    ppc_fetch_window.entry = nullptr;
}

void ppc_select_data_tables(const ppc_t *cpu)
{
    uint32_t msr = cpu->msr;
    if ((msr & PPC_MSR_DR) && (msr & PPC_MSR_PR)) {
        memory_read_table = memory_fast_read_user;
        memory_write_table = memory_fast_write_user;
    } else if ((msr & PPC_MSR_DR) && ppc_super_read) {
        memory_read_table = ppc_super_read;
        memory_write_table = ppc_super_write;
    } else {
        memory_read_table = memory_fast_read_super;
        memory_write_table = memory_fast_write_super;
    }
    // An open window belongs to the mode it was opened in and is not checked against the MSR when
    // read, so it must not outlive a change of mode.
    ppc_fetch_window_close();
}

// ---- Fast tables --------------------------------------------------------------

void ppc_fast_fill(const ppc_fast_pair_t *pair, ppc_t *cpu, uint32_t ea, uint32_t phys,
                   bool writable)
{
    uint32_t ep = ea >> 12;
    uint32_t pp = phys >> 12;
    // Effective and physical page must both fit the map's page count; other pages are left to the
    // slower paths.
    if (ep >= memory_page_count || pp >= memory_page_count)
        return;
    const memory_page_t *pg = memory_page_entry(pp);
    if (!pg || (!pg->host && !pg->ops))
        return;
    // A watched page must stay out of the tables, or accesses to it would go unnoticed. Writes are
    // checked under both page numbers.
    if (read_watched(ep) || write_watched(pp) || write_watched(ep))
        return;
    if (pair == &ppc_super_pair && !super_ensure(cpu))
        return;
    // Read after super_ensure, which may just have replaced the supervisor tables.
    uint64_t *read = *pair->read;
    uint64_t *write = *pair->write;
    if (pg->ops) {
        memory_direct_t *record = memory_direct_page(pp);
        // A device page without a direct record gets no slot, which pair_holds then reports to the
        // caller.
        if (!record)
            return;
        list_page(pair, ep);
        memory_track_fast_entry(read, ep, record);
        if (writable)
            memory_track_fast_entry(write, ep, record);
        return;
    }
    list_page(pair, ep);
    // Adding 1 keeps a valid slot distinct from 0, the empty value, even when the biased base is
    // 0.
    uint64_t slot = (uint64_t)host_base_of(pg, ea) + 1;
    read[ep] = slot;
    // Both the translation and the memory map must allow stores, so ROM stays out of the write
    // table. The slot can still come back as 0 when the host page holds predecoded code.
    if (writable && pg->writable)
        write[ep] = ppc_register_host_page(ep, pg->host, slot, pair->write_bit);
}

void ppc_fast_segment_flush(const ppc_fast_pair_t *pair, int segment)
{
    ppc_seg_lists_t *l = pair->lists;
    uint32_t bit = 1u << segment;
    if (l->overflow & bit) {
        uint32_t first = (uint32_t)segment << 16;
        uint32_t end = first + 0x10000;
        // A segment spans 0x10000 pages, but the table may end earlier. With 0x18000 pages,
        // segment 1 is swept from 0x10000 to 0x17FFF and the loop for segment 2 does not run.
        if (end > *pair->length)
            end = *pair->length;
        for (uint32_t page = first; page < end; page++)
            clear_slots(pair, page);
    } else {
        for (uint32_t i = 0; i < l->count[segment]; i++)
            clear_slots(pair, l->pages[segment][i]);
    }
    // The slots are empty now, so the segment starts over with an empty list and exact tracking.
    l->count[segment] = 0;
    l->overflow &= (uint16_t)~bit;
}

void ppc_fast_pair_flush(const ppc_fast_pair_t *pair)
{
    // Segments with nothing listed and no overflow hold no filled slots and are skipped.
    for (int seg = 0; seg < 16; seg++)
        if (pair->lists->count[seg] || (pair->lists->overflow & (1u << seg)))
            ppc_fast_segment_flush(pair, seg);
}

uint64_t ppc_register_host_page(uint32_t page, const uint8_t *host, uint64_t read_slot,
                                uint8_t write_bit)
{
    return memory_fast_write_slot(page, host, read_slot, write_bit);
}
