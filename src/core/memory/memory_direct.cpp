// Direct device pages: the records, the tracked slots that hold them and the
// accesses through a record.

#include "core/memory/memory_direct.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/memory/memory_internal.h"

namespace {

constexpr uint32_t TRACK_FIRST = 1024;
constexpr uint32_t RESOLVER_PROBE = 0xFFFFFFFF;

// Tells the kinds of slot apart: 0 is empty, memory_host_entry sets bit 0 of a host entry, and a
// record's address is even because of its alignment.
bool holds_record(uint64_t slot)
{
    return slot && !(slot & 1);
}

uint64_t record_slot(const memory_direct_t *rec)
{
    return (uint64_t)(uintptr_t)rec;
}

// Keeps the tracked entries for which keep(entry) is true, in order.
template <typename Keep>
void filter_tracked(memory_t *m, Keep keep)
{
    // Compacts in place: n never passes k, so an entry is read before its place can be
    // overwritten.
    uint32_t n = 0;
    for (uint32_t k = 0; k < m->tracked_count; k++)
        if (keep(m->tracked[k]))
            m->tracked[n++] = m->tracked[k];
    m->tracked_count = n;
}

// Room for one more tracked slot: first drop what no longer holds a record
// and duplicates, then grow when the list stays more than half full.
bool make_room(memory_t *m)
{
    if (m->tracked_count < m->tracked_capacity)
        return true;
    // Entries whose slot was emptied or refilled with a host entry go first; then sorting brings
    // duplicates together, since std::unique drops only neighbours.
    filter_tracked(m, [](const memory_tracked_t &t) { return holds_record(t.table[t.page]); });
    std::sort(m->tracked, m->tracked + m->tracked_count,
              [](const memory_tracked_t &a, const memory_tracked_t &b) {
                  return a.table != b.table ? a.table < b.table : a.page < b.page;
              });
    memory_tracked_t *end = std::unique(m->tracked, m->tracked + m->tracked_count,
                                        [](const memory_tracked_t &a, const memory_tracked_t &b) {
                                            return a.table == b.table && a.page == b.page;
                                        });
    m->tracked_count = (uint32_t)(end - m->tracked);
    // Asking for half the list free keeps the sort from running again after a few insertions: at
    // capacity 1024, 512 survivors reuse the list and 513 grow it to 2048.
    if (m->tracked_capacity && m->tracked_count <= m->tracked_capacity / 2)
        return true;
    uint32_t capacity = m->tracked_capacity ? m->tracked_capacity * 2 : TRACK_FIRST;
    auto *grown = (memory_tracked_t *)std::realloc(m->tracked, capacity * sizeof(memory_tracked_t));
    if (!grown)
        return false;
    m->tracked = grown;
    m->tracked_capacity = capacity;
    return true;
}

}  // namespace

memory_direct_t *memory_direct_page(uint32_t page)
{
    memory_t *m = memory_current;
    if (!m || page >= m->page_count || !m->pages[page].ops)
        return nullptr;
    if (!m->direct) {
        m->direct = (memory_direct_t **)std::calloc(m->page_count, sizeof(memory_direct_t *));
        if (!m->direct)
            return nullptr;
    }
    memory_direct_t *rec = m->direct[page];
    // A refusal is remembered too: a record of this generation with valid 0 answers without asking
    // the resolver again.
    if (rec && rec->generation == m->direct_generation)
        return rec->valid ? rec : nullptr;
    if (!rec) {
        rec = new (std::nothrow) memory_direct_t{};
        if (!rec)
            return nullptr;
        m->direct[page] = rec;
    }
    // Rebuilt in place, so a page keeps one record address. The offset is the page's start less
    // the entry's base: page 0x50001 with base 0x50000000 gives 0x1000.
    const memory_page_t *pg = &m->pages[page];
    *rec = memory_direct_t{
        pg->ops, pg->data, (page << MEMORY_PAGE_SHIFT) - pg->base, page, m->direct_generation,
        0,       1};
    // A handler set the resolver does not serve keeps the plain record above, valid and
    // unreversed; for one it serves, the second call decides.
    if (m->resolver && m->resolver(pg->ops, pg->data, RESOLVER_PROBE, nullptr))
        rec->valid = m->resolver(pg->ops, pg->data, rec->offset, rec) ? 1 : 0;
    rec->page = page;
    rec->generation = m->direct_generation;
    return rec->valid ? rec : nullptr;
}

void memory_track_fast_entry(uint64_t *table, uint32_t page, memory_direct_t *record)
{
    memory_t *m = memory_current;
    // Without room the slot stays untouched, as a record in an untracked slot could not be
    // revoked.
    if (!m || !table || page >= m->page_count || !make_room(m))
        return;
    m->tracked[m->tracked_count++] = memory_tracked_t{table, page};
    table[page] = record_slot(record);
}

void memory_direct_drop(memory_t *m, uint32_t page)
{
    if (!m->direct || !m->direct[page])
        return;
    memory_direct_t *rec = m->direct[page];
    // Any number other than the map's makes the record stale, so the next look-up rebuilds it from
    // the page's entry.
    rec->generation = m->direct_generation - 1;
    uint64_t slot = record_slot(rec);
    filter_tracked(m, [slot](const memory_tracked_t &t) {
        if (t.table[t.page] == slot)
            t.table[t.page] = 0;
        return holds_record(t.table[t.page]);
    });
}

void memory_direct_free(memory_t *m)
{
    if (m->direct) {
        for (uint32_t i = 0; i < m->page_count; i++)
            delete m->direct[i];
        std::free(m->direct);
        m->direct = nullptr;
    }
    std::free(m->tracked);
    m->tracked = nullptr;
    m->tracked_count = m->tracked_capacity = 0;
}

void memory_invalidate_direct_pages(void)
{
    memory_t *m = memory_current;
    if (!m)
        return;
    // A slot refilled with a host entry since it was tracked is left alone.
    for (uint32_t k = 0; k < m->tracked_count; k++) {
        const memory_tracked_t &t = m->tracked[k];
        if (holds_record(t.table[t.page]))
            t.table[t.page] = 0;
    }
    m->tracked_count = 0;
    m->direct_generation++;
}

void memory_set_direct_resolver(memory_t *map, memory_direct_resolver_t resolver)
{
    if (!map)
        return;
    map->resolver = resolver;
    if (map == memory_current)
        memory_invalidate_direct_pages();
}

// Leaves the slots' contents alone; what matters is that no later sweep reads through a table that
// is gone.
void memory_untrack_table(uint64_t *table)
{
    if (memory_t *m = memory_current)
        filter_tracked(m, [table](const memory_tracked_t &t) { return t.table != table; });
}
