// The slow paths of CPU accesses, the fault latch and the slice cuts.

#include "core/memory/memory_access.h"

#include <cstring>

#include "core/memory/memory_codepage.h"
#include "core/memory/memory_dcache.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_direct.h"
#include "core/memory/memory_internal.h"
#include "core/memory/memory_page.h"

uint64_t *memory_read_table;
uint64_t *memory_write_table;
uint64_t *memory_fast_read_super;
uint64_t *memory_fast_write_super;
uint64_t *memory_fast_read_user;
uint64_t *memory_fast_write_user;

uint8_t memory_fault_pending;
uint32_t memory_fault_addr;
uint8_t memory_fault_read;
uint8_t memory_fault_mmu;
uint8_t memory_fault_address_error;
uint16_t memory_fault_fc;
const uint32_t *memory_fault_regs_source;
uint32_t memory_fault_regs[16];
int32_t memory_fault_size;
uint8_t memory_fault_regs_valid;

int *cpu_slice_budget;

uint64_t memory_slowpath_count;
uint64_t memory_slowpath_hist[32];
int32_t memory_host_penalty;
memory_watch_hook_t memory_watch_hook;

void memory_set_watch_hook(memory_watch_hook_t hook)
{
    memory_watch_hook = hook;
}

// ---- Device composition ----------------------------------------------------

namespace {

uint32_t byte_pair(const memory_ops_t *ops, void *data, uint32_t offset)
{
    if (!ops->read8)
        return 0xFFFF;
    return (uint32_t)ops->read8(data, offset) << 8 | ops->read8(data, offset + 1);
}

uint32_t byte_quad(const memory_ops_t *ops, void *data, uint32_t offset)
{
    return byte_pair(ops, data, offset) << 16 | byte_pair(ops, data, offset + 2);
}

void write_bytes(const memory_ops_t *ops, void *data, uint32_t offset, uint32_t value, int size)
{
    if (!ops->write8)
        return;
    for (int i = 0; i < size; i++)
        ops->write8(data, offset + i, (uint8_t)(value >> (8 * (size - 1 - i))));
}

}  // namespace

uint32_t memory_ops_read(const memory_ops_t *ops, void *data, uint32_t offset, int size)
{
    if (size == 1)
        return ops->read8 ? ops->read8(data, offset) : 0xFF;
    if (size == 2) {
        if (!(offset & 1) && ops->read16)
            return ops->read16(data, offset);
        return byte_pair(ops, data, offset);
    }
    if (offset & 3)
        return byte_quad(ops, data, offset);
    if (ops->read32)
        return ops->read32(data, offset);
    if (ops->read16)
        return (uint32_t)ops->read16(data, offset) << 16 | ops->read16(data, offset + 2);
    return byte_quad(ops, data, offset);
}

void memory_ops_write(const memory_ops_t *ops, void *data, uint32_t offset, uint32_t value,
                      int size)
{
    if (size == 1) {
        if (ops->write8)
            ops->write8(data, offset, (uint8_t)value);
        return;
    }
    if (size == 2) {
        if (!(offset & 1) && ops->write16)
            ops->write16(data, offset, (uint16_t)value);
        else
            write_bytes(ops, data, offset, value, 2);
        return;
    }
    if (offset & 3)
        write_bytes(ops, data, offset, value, 4);
    else if (ops->write32)
        ops->write32(data, offset, value);
    else if (ops->write16) {
        ops->write16(data, offset, (uint16_t)(value >> 16));
        ops->write16(data, offset + 2, (uint16_t)value);
    } else
        write_bytes(ops, data, offset, value, 4);
}

uint32_t memory_device_read_32(const memory_page_t *entry, uint32_t offset)
{
    return memory_ops_read(entry->ops, entry->data, offset, 4);
}

void memory_device_write_32(const memory_page_t *entry, uint32_t offset, uint32_t value)
{
    memory_ops_write(entry->ops, entry->data, offset, value, 4);
}

// ---- Faults and slice cuts -------------------------------------------------

namespace {

void latch(uint32_t address, bool is_write)
{
    memory_fault_pending = 1;
    memory_fault_addr = address;
    memory_fault_read = !is_write;
    memory_fault_fc = memory_supervisor() ? 5 : 1;
}

// A fault found by MMU translation: the MMU has set memory_fault_mmu.
void translation_fault(uint32_t address, bool is_write, int size)
{
    if (memory_fault_pending)
        return;
    latch(address, is_write);
    if (memory_fault_regs_source) {
        std::memcpy(memory_fault_regs, memory_fault_regs_source, sizeof memory_fault_regs);
        memory_fault_size = size;
        memory_fault_regs_valid = 1;
    }
    scheduler_slice_cut(cpu_slice_budget);
}

}  // namespace

void memory_bus_error(uint32_t address, bool is_write)
{
    if (memory_fault_pending)
        return;
    latch(address, is_write);
    memory_fault_mmu = 0;
    scheduler_slice_cut(cpu_slice_budget);
}

void memory_charge_wait(uint64_t ticks)
{
    memory_io_penalty(ticks > 0xFEFFFF ? 0xFEFFFF : (int32_t)ticks);
}

void memory_eclock_wait(void)
{
    const scheduler_slice_t *s = &scheduler_slice;
    if (!s->remaining || s->ecpi == 0 || s->tick_ratio == 0)
        return;
    const uint64_t left = *s->remaining > 0 ? (uint64_t)*s->remaining : 0;
    const uint64_t ran = s->length > left ? s->length - left : 0;
    const uint64_t now = s->cycle_base * 256 + s->fraction + (uint64_t)s->ecpi * ran;
    const uint64_t phase = (now & ~(uint64_t)0xFF) % s->tick_ratio;
    uint64_t wait = (s->tick_ratio - phase + 255) & ~(uint64_t)0xFF;
    if (wait >= 0xFF000000u)
        wait = 0xFEFFFF00u;
    memory_io_penalty((int32_t)(wait >> 8));
}

// ---- Slow paths ------------------------------------------------------------

namespace {

void count_slow(uint32_t a, uint64_t n = 1)
{
    memory_slowpath_count += n;
    memory_slowpath_hist[a < 0x1000000 ? a >> 20 : 16 + (a >> 28)] += n;
}

template <int S>
constexpr bool crossing(uint32_t a)
{
    return (a & MEMORY_PAGE_MASK) > MEMORY_PAGE_SIZE - S;
}

// A page-crossing (or unmapped wider) access as two halves, each through the
// fast path when it can.
template <int S>
uint32_t split_read(uint32_t a)
{
    constexpr int H = S / 2;
    uint32_t high = memory_cpu_read_sized<H>(a);
    uint32_t low = memory_cpu_read_sized<H>(a + H);
    return high << (8 * H) | low;
}

template <int S>
void split_write(uint32_t a, uint32_t v)
{
    constexpr int H = S / 2;
    memory_cpu_write_sized<H>(a, v >> (8 * H));
    memory_cpu_write_sized<H>(a + H, v & memory_all_ones(H));
}

// The device behind a page entry at physical address phys; a is the address
// the CPU used, which the watch hook reports.
template <int S>
uint32_t device_read(const memory_page_t *pg, uint32_t phys, uint32_t a)
{
    uint32_t v;
    if (!(memory_dcache_active && memory_dcache_read_hit(phys, S, &v)))
        v = memory_ops_read_sized<S>(pg->ops, pg->data, phys - pg->base);
    memory_watch_notify(a, S, v, false);
    return v;
}

template <int S>
void device_write(const memory_page_t *pg, uint32_t phys, uint32_t a, uint32_t v)
{
    if (!(memory_dcache_active && memory_dcache_write_hit(phys, S, v)))
        memory_ops_write_sized<S>(pg->ops, pg->data, phys - pg->base, v);
    memory_watch_notify(a, S, v, true);
}

// A supervisor access to a device page may leave a direct-page record in the
// supervisor slots, so the next one skips the page table.
void offer_direct_page(memory_t *m, uint32_t page)
{
    if (!m->hooks.direct_pages || !memory_supervisor() || m->mmu || memory_page_watched(m, page))
        return;
    if (memory_direct_t *rec = memory_direct_page(page)) {
        memory_track_fast_entry(m->read_super, page, rec);
        memory_track_fast_entry(m->write_super, page, rec);
    }
}

// A watched page with host memory behind it, served here.
template <int S>
bool watched_read(uint32_t a, uint32_t *v)
{
    uint8_t *host;
    bool writable;
    if (!memory_watch_total || !memory_watch_check(a, &host, &writable) || !host)
        return false;
    *v = memory_load(host, S);
    if (memory_watch_hook)
        memory_watch_hook(a, S, *v, false);
    return true;
}

template <int S>
bool watched_write(uint32_t a, uint32_t v)
{
    uint8_t *host;
    bool writable;
    if (!memory_watch_total || !memory_watch_check(a, &host, &writable) || !host || !writable)
        return false;
    memory_code_write_check(host, S);
    memory_store(host, S, v);
    if (memory_watch_hook)
        memory_watch_hook(a, S, v, true);
    return true;
}

template <int S>
uint32_t mmu_read(memory_t *m, mmu_t *ctx, uint32_t a)
{
    uint32_t page = a >> MEMORY_PAGE_SHIFT;
    bool sup = memory_supervisor();
    const memory_page_t *pg = page < m->page_count ? &m->pages[page] : nullptr;
    if (pg && pg->ops && memory_mmu_ops->transparent_match(ctx, a, false, sup))
        return device_read<S>(pg, a, a);
    if (!memory_mmu_ops->translate(ctx, a, false, sup)) {
        translation_fault(a, false, S);
        return memory_all_ones(S);
    }
    uint64_t e = pg ? memory_read_table[page] : 0;
    if (e & 1)
        return memory_load(memory_fast_host(e, a), S);
    uint32_t p = memory_mmu_ops->translate_peek(ctx, a, sup);
    uint32_t ppage = p >> MEMORY_PAGE_SHIFT;
    if (ppage < m->page_count && m->pages[ppage].ops)
        return device_read<S>(&m->pages[ppage], p, a);
    uint32_t v;
    if (watched_read<S>(a, &v))
        return v;
    // Memory the context resolves but left out of the fast tables is still
    // read, with or without a penalty: all ones at penalty 0 would hand the
    // guest wrong data for a page the context merely did not fill (a physical
    // page only partly host memory, a logical page past the fast tables). The
    // penalty models slow host regions on the boards that set it.
    if (uint8_t *host = memory_mmu_ops->phys_host_ptr(ctx, p)) {
        if (memory_host_penalty)
            memory_io_penalty(memory_host_penalty);
        return memory_load(host, S);
    }
    return memory_all_ones(S);
}

template <int S>
void mmu_write(memory_t *m, mmu_t *ctx, uint32_t a, uint32_t v)
{
    uint32_t page = a >> MEMORY_PAGE_SHIFT;
    bool sup = memory_supervisor();
    const memory_page_t *pg = page < m->page_count ? &m->pages[page] : nullptr;
    if (pg && pg->ops && memory_mmu_ops->transparent_match(ctx, a, true, sup)) {
        device_write<S>(pg, a, a, v);
        return;
    }
    // A write-trapped page gets its write slot back once its host page no
    // longer holds code.
    uint8_t trap = sup ? 1 : 2;
    if (pg && m->trap_marks && (m->trap_marks[page] & trap)) {
        uint64_t r = (sup ? m->read_super : m->read_user)[page];
        if (r & 1) {
            const uint8_t *hp = memory_fast_host(r, page << MEMORY_PAGE_SHIFT);
            if (!memory_code_page_flags(hp)) {
                (sup ? m->write_super : m->write_user)[page] =
                    memory_fast_write_slot(page, hp, r, trap);
                memory_code_trap_clear(page, trap);
            }
            uint8_t *host = memory_fast_host(r, a);
            memory_code_write_check(host, S);
            memory_store(host, S, v);
            return;
        }
    }
    if (!memory_mmu_ops->translate(ctx, a, true, sup)) {
        translation_fault(a, true, S);
        return;
    }
    uint64_t e = pg ? memory_write_table[page] : 0;
    if (e & 1) {
        memory_store(memory_fast_host(e, a), S, v);
        return;
    }
    uint32_t p = memory_mmu_ops->translate_peek(ctx, a, sup);
    uint32_t ppage = p >> MEMORY_PAGE_SHIFT;
    if (ppage < m->page_count && m->pages[ppage].ops) {
        device_write<S>(&m->pages[ppage], p, a, v);
        return;
    }
    if (watched_write<S>(a, v))
        return;
    // Any writable host memory takes the store, not only a page holding
    // predecoded code (the one a fill leaves without a write slot on
    // purpose): dropping it on a page the context merely did not fill would
    // lose guest data.
    uint8_t *host = memory_mmu_ops->phys_host_ptr(ctx, p);
    if (host && memory_mmu_ops->phys_is_writable(ctx, p)) {
        memory_code_write_check(host, S);
        memory_store(host, S, v);
    }
}

// The direct-page record in the current slot of table for an access of S
// bytes at a that stays in its page, or NULL.
template <int S>
memory_direct_t *slot_record(const memory_t *m, const uint64_t *table, uint32_t a)
{
    uint32_t page = a >> MEMORY_PAGE_SHIFT;
    if (crossing<S>(a) || page >= m->page_count)
        return nullptr;
    uint64_t e = table[page];
    return e && !(e & 1) ? (memory_direct_t *)(uintptr_t)e : nullptr;
}

// The slow paths past a direct-page record, out of line: the record's
// device access, the common one, then needs no frame of its own.
template <int S>
[[gnu::noinline]] uint32_t slow_read_rest(memory_t *m, uint32_t a)
{
    uint32_t page = a >> MEMORY_PAGE_SHIFT;
    bool inside = page < m->page_count;
    bool cross = crossing<S>(a);
    if (m->lisa)
        return memory_lisa_ops ? memory_lisa_ops->read(a, S, memory_supervisor())
                               : memory_all_ones(S);
    uint32_t v;
    if (!cross && watched_read<S>(a, &v))
        return v;
    mmu_t *ctx = memory_mmu_on(m);
    if (cross) {
        if constexpr (S > 1)
            return split_read<S>(a);
    } else if (ctx) {
        return mmu_read<S>(m, ctx, a);
    } else if (inside && m->pages[page].host && !m->pages[page].ops) {
        if (!m->watch_logical[page])
            memory_fast_fill(page);
        return memory_load(m->pages[page].host + (a & MEMORY_PAGE_MASK), S);
    } else if (inside && m->pages[page].ops) {
        offer_direct_page(m, page);
        return device_read<S>(&m->pages[page], a, a);
    } else if constexpr (S == 1) {
        if (memory_in_bus_error_window(a))
            memory_bus_error(a, false);
        return 0xFF;
    } else {
        return split_read<S>(a);
    }
    return memory_all_ones(S);
}

template <int S>
[[gnu::noinline]] void slow_write_rest(memory_t *m, uint32_t a, uint32_t v)
{
    uint32_t page = a >> MEMORY_PAGE_SHIFT;
    bool inside = page < m->page_count;
    bool cross = crossing<S>(a);
    if (m->lisa) {
        if (memory_lisa_ops)
            memory_lisa_ops->write(a, S, memory_supervisor(), v);
        return;
    }
    if (!cross && watched_write<S>(a, v))
        return;
    mmu_t *ctx = memory_mmu_on(m);
    if (cross) {
        if constexpr (S > 1)
            split_write<S>(a, v);
    } else if (ctx) {
        mmu_write<S>(m, ctx, a, v);
    } else if (inside && m->pages[page].host && !m->pages[page].ops) {
        const memory_page_t *pg = &m->pages[page];
        if (!m->watch_logical[page])
            memory_fast_fill(page);
        if (!pg->writable)
            return;  // ROM: ignored, no bus error
        uint8_t *host = pg->host + (a & MEMORY_PAGE_MASK);
        memory_code_write_check(host, S);
        memory_store(host, S, v);
    } else if (inside && m->pages[page].ops) {
        offer_direct_page(m, page);
        device_write<S>(&m->pages[page], a, a, v);
    } else if constexpr (S > 1) {
        split_write<S>(a, v);
    }
}

template <int S>
uint32_t slow_read(uint32_t a)
{
    count_slow(a);
    memory_t *m = memory_current;
    if (!m)
        return memory_all_ones(S);
    if (memory_direct_t *rec = slot_record<S>(m, memory_read_table, a))
        return memory_direct_read<S>(rec, a);
    return slow_read_rest<S>(m, a);
}

template <int S>
void slow_write(uint32_t a, uint32_t v)
{
    count_slow(a);
    memory_t *m = memory_current;
    if (!m)
        return;
    if (memory_direct_t *rec = slot_record<S>(m, memory_write_table, a))
        memory_direct_write<S>(rec, a, v);
    else
        slow_write_rest<S>(m, a, v);
}

}  // namespace

uint8_t memory_read_8(uint32_t address)
{
    return (uint8_t)slow_read<1>(address);
}

uint16_t memory_read_16(uint32_t address)
{
    return (uint16_t)slow_read<2>(address);
}

uint32_t memory_read_32(uint32_t address)
{
    return slow_read<4>(address);
}

void memory_write_8(uint32_t address, uint8_t value)
{
    slow_write<1>(address, value);
}

void memory_write_16(uint32_t address, uint16_t value)
{
    slow_write<2>(address, value);
}

void memory_write_32(uint32_t address, uint32_t value)
{
    slow_write<4>(address, value);
}

void memory_write_block(uint32_t address, const uint8_t *bytes, size_t length)
{
    size_t i = 0;
    while (i < length) {
        uint32_t a = (uint32_t)(address + i) & memory_address_mask;
        uint32_t page = a >> MEMORY_PAGE_SHIFT;
        uint64_t e = memory_write_table[page];
        if (e == 0 || (e & 1) || !memory_current || page >= memory_current->page_count) {
            memory_cpu_write_8(a, bytes[i++]);
            continue;
        }
        // A run into one direct-page record: its handlers byte by byte, for as
        // long as the slot keeps the record and the run stays in the page.
        size_t run = MEMORY_PAGE_SIZE - (a & MEMORY_PAGE_MASK);
        if (run > length - i)
            run = length - i;
        count_slow(a, run);
        memory_direct_t *rec = (memory_direct_t *)(uintptr_t)e;
        for (size_t k = 0; k < run && memory_write_table[page] == e; k++, i++)
            memory_direct_write<1>(rec, a + (uint32_t)k, bytes[i]);
    }
}
