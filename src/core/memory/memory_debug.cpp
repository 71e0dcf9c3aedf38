// Debugger access: side-effect-free peeks, pokes and watchpoints.

#include "core/memory/memory_debug.h"

#include <cstring>

#include "core/memory/memory_codepage.h"
#include "core/memory/memory_internal.h"
#include "core/memory/memory_page.h"

namespace {

// Gives a debugger access to guest memory by logical or physical address and keeps the watchpoint
// counters of the current map. Peeks and pokes mask the address, split at page ends, translate
// through the MMU when one is on, and then reach either host memory or a device's handlers; a Lisa
// map hands the whole access to its own operations. Watch ranges are counted per page, logical
// pages for read watches and physical pages for write watches. Adding a watch empties fast slots,
// so that accesses leave the fast path and can be checked.
bool crosses(uint32_t a, int size)
{
    // Four bytes at offset 0xFFC just fit, while offset 0xFFE is above 0xFFC and crosses. A single
    // byte cannot cross.
    return (a & MEMORY_PAGE_MASK) > MEMORY_PAGE_SIZE - (uint32_t)size;
}

// The physical address of a debugger access: the address itself, or the
// MMU context's side-effect-free translation when one is on.
bool debug_physical(memory_t *m, uint32_t a, uint32_t *p)
{
    *p = a;
    // Without an MMU context the address passes through unchanged and the call succeeds; with one,
    // a failed translation makes it false.
    mmu_t *ctx = memory_mmu_on(m);
    return !ctx || memory_mmu_ops->translate_debug(ctx, a, memory_supervisor(), p);
}

const memory_page_t *page_at(const memory_t *m, uint32_t p)
{
    uint32_t page = p >> MEMORY_PAGE_SHIFT;
    return page < m->page_count ? &m->pages[page] : nullptr;
}

uint32_t peek_byte_pair(const memory_ops_t *ops, void *data, uint32_t offset)
{
    return (uint32_t)ops->peek8(data, offset) << 8 | ops->peek8(data, offset + 1);
}

// 16 bits at offset from the peek slots alone (peek16 or two peek8).
uint32_t peek_half(const memory_ops_t *ops, void *data, uint32_t offset)
{
    return ops->peek16 ? ops->peek16(data, offset) : peek_byte_pair(ops, data, offset);
}

// Whatever cannot be read comes back as all ones of the access size, so a caller cannot tell it
// from memory that really holds ones.
uint32_t peek(uint32_t a, int size)
{
    memory_t *m = memory_current;
    uint32_t ones = memory_all_ones(size);
    a &= memory_address_mask;
    if (!m)
        return ones;
    if (m->lisa)
        return memory_lisa_ops ? memory_lisa_ops->debug_read(a, size, memory_supervisor()) : ones;
    // The halves are translated separately, since neighbouring logical pages may lie apart in
    // physical memory. Four bytes at 0xFFF become two at 0xFFF, which split again into bytes, and
    // two at 0x1001. A half that fails yields ones for its own part only.
    if (crosses(a, size)) {
        int half = size / 2;
        uint32_t high = peek(a, half);
        return high << (8 * half) | peek(a + (uint32_t)half, half);
    }
    uint32_t p;
    if (!debug_physical(m, a, &p))
        return ones;
    const memory_page_t *pg = page_at(m, p);
    if (!pg)
        return ones;
    // Plain memory is a page with a host pointer and no handlers; if both are present, the
    // handlers are used.
    if (pg->host && !pg->ops)
        return memory_load(pg->host + (p & MEMORY_PAGE_MASK), size);
    if (pg->ops)
        return memory_peek_device(pg, p - pg->base, size);
    return ones;
}

bool poke(uint32_t a, int size, uint32_t v)
{
    memory_t *m = memory_current;
    a &= memory_address_mask;
    if (!m)
        return false;
    if (m->lisa)
        return memory_lisa_ops && memory_lisa_ops->debug_write(a, size, memory_supervisor(), v);
    if (crosses(a, size)) {
        int half = size / 2;
        // Both halves are attempted whatever the first returns, so a false result can still leave
        // one half written.
        bool high = poke(a, half, v >> (8 * half));
        bool low = poke(a + (uint32_t)half, half, v & memory_all_ones(half));
        return high && low;
    }
    uint32_t p;
    if (!debug_physical(m, a, &p))
        return false;
    const memory_page_t *pg = page_at(m, p);
    if (!pg)
        return false;
    if (pg->host && !pg->ops) {
        if (!pg->writable)
            return false;  // ROM is never poked
        uint8_t *host = pg->host + (p & MEMORY_PAGE_MASK);
        // The notification must precede the store, because the code hook is to run while the old
        // bytes are still there.
        memory_host_write_notify(host, (size_t)size);
        memory_store(host, size, v);
        return true;
    }
    if (!pg->ops)
        return false;
    // A handler that refuses the access must not leave a bus error behind.
    uint8_t latched = memory_fault_pending;
    // The saved value is put back afterwards, not zero, so a fault that was already pending
    // survives the poke. The result is true once the handler has been called, whether or not it
    // took the value.
    memory_fault_pending = 1;
    memory_ops_write(pg->ops, pg->data, p - pg->base, v, size);
    memory_fault_pending = latched;
    return true;
}

// Runs fn(page) for the pages of an inclusive range that lie in the map.
template <typename Fn>
void each_page(const memory_t *m, uint32_t first, uint32_t last, Fn fn)
{
    // Pages past the end of the map are skipped silently, and a range whose first page is above
    // its last does nothing.
    for (uint64_t i = first; i <= last && i < m->page_count; i++)
        fn((uint32_t)i);
}

}  // namespace

// Prefers the device's peek handlers and builds a wider value from narrower ones, high part first.
// Where no suitable peek handler exists, the ordinary read handler is used.
uint32_t memory_peek_device(const memory_page_t *entry, uint32_t offset, int size)
{
    const memory_ops_t *ops = entry->ops;
    void *data = entry->data;
    if (size == 1) {
        if (ops->peek8)
            return ops->peek8(data, offset);
        return memory_ops_read(ops, data, offset, 1);
    }
    if (size == 2) {
        if (ops->peek16)
            return ops->peek16(data, offset);
        if (ops->peek8)
            return peek_byte_pair(ops, data, offset);
        return memory_ops_read(ops, data, offset, 2);
    }
    if (ops->peek32)
        return ops->peek32(data, offset);
    // This check guarantees peek16 or peek8 below, and peek_half depends on having one of them.
    if (!ops->peek16 && !ops->peek8)
        return memory_ops_read(ops, data, offset, 4);
    return peek_half(ops, data, offset) << 16 | peek_half(ops, data, offset + 2);
}

uint8_t memory_peek_8(uint32_t address)
{
    return (uint8_t)peek(address, 1);
}

uint16_t memory_peek_16(uint32_t address)
{
    return (uint16_t)peek(address, 2);
}

uint32_t memory_peek_32(uint32_t address)
{
    return peek(address, 4);
}

// Reads byte by byte without translation, looking the page up each time, so the access may cross
// pages. Bytes 0x12 and 0x34 build 0x1234. If one byte is unmapped the whole result is 0 with *ok
// false; ok itself may be null. Unlike peek, it prefers the host pointer even when the page has
// handlers.
uint32_t memory_peek_phys(uint32_t address, int size, bool *ok)
{
    bool dummy;
    if (!ok)
        ok = &dummy;
    *ok = false;
    if (size != 1 && size != 2 && size != 4)
        return 0;
    memory_t *m = memory_current;
    if (!m)
        return 0;
    if (m->lisa)
        return memory_lisa_ops ? memory_lisa_ops->peek_phys(address, size, ok) : 0;
    uint32_t value = 0;
    for (int i = 0; i < size; i++) {
        uint32_t p = address + (uint32_t)i;
        const memory_page_t *pg = page_at(m, p);
        if (!pg || (!pg->host && !pg->ops))
            return 0;
        uint32_t byte =
            pg->host ? pg->host[p & MEMORY_PAGE_MASK] : memory_peek_device(pg, p - pg->base, 1);
        value = value << 8 | byte;
    }
    *ok = true;
    return value;
}

void memory_peek_block(uint32_t address, uint8_t *destination, size_t length)
{
    memory_t *m = memory_current;
    while (length) {
        uint32_t a = address & memory_address_mask;
        // Chunks stop at the page end, as each page needs its own translation: 0x30 bytes from
        // 0xFF0 are copied as 0x10 and then 0x20.
        size_t chunk = MEMORY_PAGE_SIZE - (a & MEMORY_PAGE_MASK);
        if (chunk > length)
            chunk = length;
        uint32_t p;
        const memory_page_t *pg = nullptr;
        if (m && !m->lisa && debug_physical(m, a, &p)) {
            pg = page_at(m, p);
            // A translation finer than 4 KB may move the page offset.
            size_t room = MEMORY_PAGE_SIZE - (p & MEMORY_PAGE_MASK);
            if (chunk > room)
                chunk = room;
        }
        // Device pages, Lisa maps and failed translations go byte by byte through memory_peek_8,
        // which fills unreadable bytes with ones.
        if (pg && pg->host && !pg->ops)
            std::memcpy(destination, pg->host + (p & MEMORY_PAGE_MASK), chunk);
        else
            for (size_t i = 0; i < chunk; i++)
                destination[i] = memory_peek_8(a + (uint32_t)i);
        address += (uint32_t)chunk;
        destination += chunk;
        length -= chunk;
    }
}

bool memory_poke_8(uint32_t address, uint8_t value)
{
    return poke(address, 1, value);
}

bool memory_poke_16(uint32_t address, uint16_t value)
{
    return poke(address, 2, value);
}

bool memory_poke_32(uint32_t address, uint32_t value)
{
    return poke(address, 4, value);
}

// ---- Watchpoints -----------------------------------------------------------

bool memory_pages_watched(uint32_t logical_page, uint32_t physical_page)
{
    const memory_t *m = memory_current;
    if (!m)
        return false;
    return (logical_page < m->page_count && m->watch_logical[logical_page]) ||
           (physical_page < m->page_count && m->watch_physical[physical_page]);
}

// Tells whether the address lies on a watched page and, if so, where its host memory is. On a
// false result *host is null and *writable false; *host may also be null on a hit, when the page
// has no host memory.
bool memory_watch_check(uint32_t address, uint8_t **host, bool *writable)
{
    memory_t *m = memory_current;
    *host = nullptr;
    *writable = false;
    if (!m)
        return false;
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    bool hit = page < m->page_count && m->watch_logical[page];
    uint32_t p = address;
    mmu_t *ctx = memory_mmu_on(m);
    if (ctx) {
        // The mode is taken from the write table in use: the supervisor table selects a supervisor
        // translation.
        p = memory_mmu_ops->translate_peek(ctx, address,
                                           memory_write_table == memory_fast_write_super);
    } else if (hit && m->hooks.translate) {
        // Without an MMU the hook is asked only after a logical hit, so it refines the host
        // address. Physical watches of other pages are matched against the untranslated address.
        bool ok = false;
        uint32_t t = m->hooks.translate(m->hooks.user, address, &ok);
        if (ok)
            p = t;
    }
    uint32_t ppage = p >> MEMORY_PAGE_SHIFT;
    hit = hit || (ppage < m->page_count && m->watch_physical[ppage]);
    if (!hit)
        return false;
    if (ctx) {
        *host = memory_mmu_ops->phys_host_ptr(ctx, p);
        *writable = memory_mmu_ops->phys_is_writable(ctx, p);
    } else if (const memory_page_t *pg = page_at(m, p)) {
        *host = pg->host ? pg->host + (p & MEMORY_PAGE_MASK) : nullptr;
        *writable = pg->writable != 0;
    }
    return true;
}

int32_t memory_watch_total;

void memory_watch_report(uint32_t address, int size, uint32_t value, bool is_write)
{
    const memory_t *m = memory_current;
    // The cheap tests come first, so without a hook or a watch no translation is done. The
    // direction plays no part in the match; it is handed to the hook with the rest.
    if (!memory_watch_hook || !m || !m->watch_total)
        return;
    uint8_t *host;
    bool writable;
    if (memory_watch_check(address, &host, &writable))
        memory_watch_hook(address, size, value, is_write);
}

namespace {

// One watch range more (delta 1) or less (-1): the total and the counters of
// the range's pages change, saturating, and fn(map, page, counter before)
// runs for each page. The current map, or NULL when there is none.
template <typename Fn>
memory_t *change_watch(uint16_t *memory_t::*counters, uint32_t first, uint32_t last, int delta,
                       Fn fn)
{
    memory_t *m = memory_current;
    if (!m)
        return nullptr;
    // The total counts ranges, not pages, and the global copy follows it on each change.
    if (delta > 0)
        m->watch_total++;
    else if (m->watch_total > 0)
        m->watch_total--;
    memory_watch_total = m->watch_total;
    uint16_t *count = m->*counters;
    each_page(m, first, last, [&](uint32_t i) {
        uint16_t was = count[i];
        // Counters stop at 0xFFFF and at 0 instead of wrapping. The new count is stored before fn
        // runs, while fn is given the old one.
        if (delta > 0 ? was < 0xFFFF : was > 0)
            count[i] = (uint16_t)(was + delta);
        fn(m, i, was);
    });
    return m;
}

// Physical watches need no work per page, because their callers act on the map as a whole.
void no_page_step(memory_t *, uint32_t, uint16_t) {}

}  // namespace

void memory_watch_read_add(uint32_t first, uint32_t last)
{
    // Empties the slots of the watched logical pages; the change is announced once, after the
    // whole range is done.
    auto clear = [](memory_t *m, uint32_t i, uint16_t) { memory_clear_slots(m, i); };
    if (memory_t *m = change_watch(&memory_t::watch_logical, first, last, 1, clear))
        memory_notify_fast_change(m);
}

void memory_watch_read_remove(uint32_t first, uint32_t last)
{
    auto refill = [](memory_t *, uint32_t i, uint16_t was) {
        // Refills only when the last watch on the page goes. With two overlapping ranges the old
        // count is 2, so the first removal leaves the slots empty.
        if (was <= 1)
            memory_fast_fill(i);
    };
    if (memory_t *m = change_watch(&memory_t::watch_logical, first, last, -1, refill))
        memory_notify_fast_change(m);
}

void memory_watch_write_add(uint32_t first, uint32_t last)
{
    memory_t *m = change_watch(&memory_t::watch_physical, first, last, 1, no_page_step);
    if (!m)
        return;
    // Any logical page may map a watched physical one: empty every slot.
    memory_code_trap_reset();
    // Trap marks describe slots revoked one by one, so they are dropped along with the slots
    // before the fill counters restart at zero.
    memory_clear_all_slots(m);
    m->fill_count = 0;
    m->fill_overflow = 0;
    memory_notify_fast_change(m);
}

// Lowers the counters and announces the change; this function itself refills no slots.
void memory_watch_write_remove(uint32_t first, uint32_t last)
{
    if (memory_t *m = change_watch(&memory_t::watch_physical, first, last, -1, no_page_step))
        memory_notify_fast_change(m);
}
