// Page mapping, the fast fill after a slow access and the fast-fill log.

#include "core/memory/memory_page.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/memory_codepage.h"
#include "core/memory/memory_internal.h"

namespace {

// The log starts at 8192 entries and doubles up to 0x20000 (131072), which is still allowed. The
// next step, 0x40000, is refused and counts as an overflow.
constexpr uint32_t FILL_LOG_FIRST = 8192;
constexpr uint32_t FILL_LOG_LIMIT = 0x20000;

// The current map when it has the page.
memory_t *map_with(uint32_t page)
{
    memory_t *m = memory_current;
    return m && page < m->page_count ? m : nullptr;
}

void clear_if_watched(memory_t *m, uint32_t page)
{
    // Runs after the slots are filled, so a watched page ends with none. memory_fast_fill also
    // declines watched pages, and both must agree or a later fill would undo this.
    if (memory_page_watched(m, page))
        memory_clear_slots(m, page);
}

// A host page for both privilege levels, or for the supervisor tables alone
// (the user slots are then left to the CPU). A write slot is given only to a
// writable page whose host page holds no code.
void map_host(memory_t *m, uint32_t page, uint8_t *host, bool writable, bool both)
{
    memory_page_put_host(m, page, host, writable);
    uint64_t e = memory_host_entry(host, page);
    // The last argument names the tables concerned: 3 for supervisor and user, 1 for supervisor
    // alone. A read-only page gets 0, so its writes find no fast slot.
    uint64_t w = writable ? memory_fast_write_slot(page, host, e, both ? 3 : 1) : 0;
    m->read_super[page] = e;
    m->write_super[page] = w;
    // With both false the user slots are zeroed, not preserved, so a user mapping has to be filled
    // in after this call.
    m->read_user[page] = both ? e : 0;
    m->write_user[page] = both ? w : 0;
    // No write slot was requested for a read-only page, so the code trap is cleared here for both
    // tables.
    if (both && !writable)
        memory_code_trap_clear(page, 3);
    clear_if_watched(m, page);
}

}  // namespace

// ---- Page entries ----------------------------------------------------------

const memory_page_t *memory_page_entry(uint32_t page)
{
    memory_t *m = map_with(page);
    return m ? &m->pages[page] : nullptr;
}

// Replaces the whole entry, so host and ops are never set together by these primitives. There is
// no range check here: the caller must pass a map and a page below its page_count, as map_with
// ensures.
void memory_page_put_host(memory_t *m, uint32_t page, uint8_t *host, bool writable)
{
    memory_direct_drop(m, page);
    m->pages[page] = memory_page_t{host, nullptr, nullptr, 0, writable ? 1u : 0u};
}

void memory_page_put_device(memory_t *m, uint32_t page, const memory_ops_t *ops, void *data,
                            uint32_t base)
{
    memory_direct_drop(m, page);
    m->pages[page] = memory_page_t{nullptr, ops, data, base, 0};
}

void memory_page_put_clear(memory_t *m, uint32_t page)
{
    memory_direct_drop(m, page);
    m->pages[page] = memory_page_t{};
}

void memory_page_set_host(uint32_t page, uint8_t *host, bool writable)
{
    if (memory_t *m = map_with(page))
        memory_page_put_host(m, page, host, writable);
}

void memory_page_set_device(uint32_t page, const memory_ops_t *handlers, void *data, uint32_t base)
{
    if (memory_t *m = map_with(page))
        memory_page_put_device(m, page, handlers, data, base);
}

void memory_page_clear(uint32_t page)
{
    if (memory_t *m = map_with(page))
        memory_page_put_clear(m, page);
}

// ---- Page mapping ----------------------------------------------------------

void memory_map_ram_page(uint32_t page, uint8_t *host, bool writable)
{
    if (memory_t *m = map_with(page)) {
        // The mapping is also logged, so the next memory_fast_flush clears these slots while the
        // page entry stays and can refill them. memory_map_host_page does not log.
        map_host(m, page, host, writable, true);
        memory_fast_log_page(page);
    }
}

void memory_map_read_page(uint32_t page, uint8_t *host)
{
    memory_t *m = map_with(page);
    if (!m)
        return;
    // The old writable flag is read before the entry is overwritten. A device page or a cleared
    // page has 0 there.
    memory_page_put_host(m, page, host, m->pages[page].writable != 0);
    uint64_t e = memory_host_entry(host, page);
    m->read_super[page] = m->read_user[page] = e;
    memory_fast_log_page(page);
    clear_if_watched(m, page);
}

void memory_map_host_page(uint32_t page, uint8_t *host, bool writable)
{
    if (memory_t *m = map_with(page))
        map_host(m, page, host, writable, false);
}

void memory_unmap_page(uint32_t page)
{
    if (memory_t *m = map_with(page)) {
        memory_page_put_clear(m, page);
        memory_clear_slots(m, page);
    }
}

void memory_map_device_page(uint32_t page, const memory_ops_t *handlers, void *data, uint32_t base)
{
    if (memory_t *m = map_with(page)) {
        memory_page_put_device(m, page, handlers, data, base);
        memory_clear_slots(m, page);
    }
}

void memory_map_page_desc(uint32_t page, const memory_page_t *desc, uint32_t source_page)
{
    memory_t *m = map_with(page);
    if (!m || !desc)
        return;
    // Host memory is shared as it stands: the pointer is not moved by the page distance, so both
    // pages show the same bytes.
    if (desc->host) {
        memory_map_ram_page(page, desc->host, desc->writable != 0);
        return;
    }
    if (desc->ops)
        memory_page_put_device(m, page, desc->ops, desc->data,
                               (page - source_page) * MEMORY_PAGE_SIZE + desc->base);
    else
        memory_page_put_clear(m, page);
    memory_clear_slots(m, page);
}

void memory_map_ram_default(memory_t *map, uint32_t rom_first, uint32_t rom_end)
{
    memory_t *m = memory_current;
    if (!m || !map || !map->buffer)
        return;
    uint32_t ram_pages = map->ram_size >> MEMORY_PAGE_SHIFT;
    for (uint32_t i = 0; i < ram_pages && i < m->page_count; i++)
        map_host(m, i, map->buffer + (size_t)i * MEMORY_PAGE_SIZE, true, true);
    // A ROM below one page would make rom_pages 0 and the modulo in the loop a division by zero.
    if (map->rom_size < MEMORY_PAGE_SIZE)
        return;
    // The ROM at the start of the window and again every twice its size; the
    // other half of each period keeps its mapping.
    uint32_t rom_pages = map->rom_size >> MEMORY_PAGE_SHIFT;
    uint32_t mask = m->active_mask;
    uint32_t first = (rom_first >> MEMORY_PAGE_SHIFT) & (mask >> MEMORY_PAGE_SHIFT);
    uint32_t end = (rom_end & mask) >> MEMORY_PAGE_SHIFT;
    for (uint32_t i = first; i < end && i < m->page_count; i++) {
        // With a 64 KB ROM, rom_pages is 16 and the period 32: pages 0 to 15 from first show the
        // ROM, 16 to 31 are skipped, and page 32 shows its start again.
        uint32_t d = (i - first) % (2 * rom_pages);
        if (d >= rom_pages)
            continue;
        uint8_t *host = map->buffer + map->ram_size + (size_t)d * MEMORY_PAGE_SIZE;
        memory_page_put_host(m, i, host, false);
        m->read_super[i] = m->read_user[i] = memory_host_entry(host, i);
        clear_if_watched(m, i);
    }
}

void memory_map_ram_mirror(memory_t *map, uint32_t first, uint32_t end)
{
    memory_t *m = memory_current;
    if (!m || !map || !map->buffer || map->ram_size == 0 || first >= end)
        return;
    // The offset comes from the guest address itself, not from its distance to first. With 4 MB of
    // RAM, address 0x500000 shows offset 0x100000. The product is taken in 64 bits so that high
    // pages don't overflow.
    uint32_t mask = m->active_mask;
    uint32_t from = (first & mask) >> MEMORY_PAGE_SHIFT;
    uint32_t to = (end & mask) >> MEMORY_PAGE_SHIFT;
    for (uint32_t i = from; i < to && i < m->page_count; i++)
        map_host(m, i, map->buffer + ((uint64_t)i * MEMORY_PAGE_SIZE) % map->ram_size, true, true);
}

// ---- Fast slots ------------------------------------------------------------

void memory_fast_fill(uint32_t page)
{
    memory_t *m = map_with(page);
    // The page number serves as both table index and physical page, which holds only without
    // translation.
    if (!m || memory_mmu_on(m))
        return;
    const memory_page_t *pg = &m->pages[page];
    if (!pg->host || pg->ops || memory_page_watched(m, page))
        return;
    uint64_t e = memory_host_entry(pg->host, page);
    // When the user tables are filled elsewhere, they are left untouched here and the write slot
    // is requested for the supervisor table alone.
    bool own_user = m->hooks.own_user_tables != 0;
    m->read_super[page] = e;
    if (!own_user)
        m->read_user[page] = e;
    if (pg->writable) {
        uint64_t w = memory_fast_write_slot(page, pg->host, e, own_user ? 1 : 3);
        m->write_super[page] = w;
        if (!own_user)
            m->write_user[page] = w;
    }
    memory_fast_log_page(page);
}

// A page may be logged more than once; clearing it twice does no harm.
void memory_fast_log_page(uint32_t page)
{
    memory_t *m = memory_current;
    if (!m || m->fill_overflow)
        return;
    if (m->fill_count == m->fill_capacity) {
        uint32_t capacity = m->fill_capacity ? m->fill_capacity * 2 : FILL_LOG_FIRST;
        uint32_t *grown = capacity <= FILL_LOG_LIMIT
                              ? (uint32_t *)std::realloc(m->fill_log, capacity * sizeof(uint32_t))
                              : nullptr;
        // On failure the old block still belongs to fill_log, because realloc's result went to a
        // separate variable. The page goes unrecorded, so fill_overflow must make the next flush
        // clear everything.
        if (!grown) {
            m->fill_overflow = 1;
            return;
        }
        m->fill_log = grown;
        m->fill_capacity = capacity;
    }
    m->fill_log[m->fill_count++] = page;
}

void memory_fast_flush(void)
{
    memory_t *m = memory_current;
    if (!m)
        return;
    if (m->fill_overflow) {
        memory_clear_all_slots(m);
    } else {
        for (uint32_t k = 0; k < m->fill_count; k++)
            if (m->fill_log[k] < m->page_count)
                memory_clear_slots(m, m->fill_log[k]);
    }
    // Only the count is reset; the block and its capacity are kept for the next round.
    m->fill_count = 0;
    m->fill_overflow = 0;
}

void memory_clear_all_slots(memory_t *m)
{
    size_t bytes = (size_t)m->page_count * sizeof(uint64_t);
    std::memset(m->read_super, 0, bytes);
    std::memset(m->write_super, 0, bytes);
    std::memset(m->read_user, 0, bytes);
    std::memset(m->write_user, 0, bytes);
}
