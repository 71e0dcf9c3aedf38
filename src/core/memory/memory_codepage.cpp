// Code-page tracking: the code flags of the current map's host pages, the
// reverse entries that find the write slots mapping a host page, and the
// write-trap marks of the guest pages whose write slots were revoked.

#include "core/memory/memory_codepage.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/memory_internal.h"

// Keeps fast write slots from mapping host pages that are flagged as code. memory_fast_write_slot
// records a new mapping and returns 0 in place of the entry if the page is already flagged;
// memory_code_page_set flags a page later and zeroes the slots that map it. One code_map describes
// the buffer last given to memory_codepage_attach, which must run before a page can be flagged or
// recorded, while slot tables and trap marks come from memory_current. Reverse entries are hints:
// they are checked against the real slot before use, and a scan of the tables replaces them when
// they are absent or overflowed.
uint64_t memory_code_write_count;

namespace {

constexpr int REVERSE_ENTRIES = 4;
// A reverse entry packs the guest page in bits 0-19 and the tables that map it in bits 20-22.
// Guest page 0x123 in both the supervisor and user tables is 0x300123. An entry without table bits
// is free, which is why calloc gives an empty list.
constexpr uint32_t GUEST_PAGE_BITS = 0xFFFFF;
constexpr uint32_t SUPER_WRITE = 1u << 20;
constexpr uint32_t USER_WRITE = 1u << 21;
constexpr uint32_t EXTRA_WRITE = 1u << 22;
constexpr uint32_t TABLE_BITS = SUPER_WRITE | USER_WRITE | EXTRA_WRITE;

// Covers the current map's host buffer (RAM then ROM), one entry per 4 KB.
struct code_map_t {
    const uint8_t *base;
    size_t size;
    size_t pages;
    uint8_t *flags;     // non-zero while the host page holds predecoded code
    uint32_t *reverse;  // REVERSE_ENTRIES per host page, allocated at first use
    uint8_t *overflow;  // more guest pages map the host page than entries hold
};

code_map_t code_map;
uint64_t *extra_write_table;
memory_code_write_hook_t code_write_hook;

// Turns a host pointer into a page index within the buffer, so base + 0x2345 gives page 2. It
// fails while nothing is attached and for pointers outside the buffer, and then leaves *page
// unset.
bool host_page(const uint8_t *host, size_t *page)
{
    uintptr_t h = (uintptr_t)host, b = (uintptr_t)code_map.base;
    if (!code_map.flags || h < b || h - b >= code_map.size)
        return false;
    *page = (h - b) >> MEMORY_PAGE_SHIFT;
    return true;
}

// The extra table may be null, so callers test the result before indexing it.
uint64_t *table_for(uint32_t bit)
{
    memory_t *m = memory_current;
    if (bit == SUPER_WRITE)
        return m->write_super;
    if (bit == USER_WRITE)
        return m->write_user;
    return extra_write_table;
}

// Whether a write slot maps into the host page.
bool slot_maps(const uint64_t *table, uint32_t guest, size_t hp)
{
    uint64_t slot = table[guest];
    if (!(slot & 1))
        return false;
    size_t mapped;
    return host_page(memory_fast_host(slot, guest << MEMORY_PAGE_SHIFT), &mapped) && mapped == hp;
}

// Clears the slot when it maps the host page and marks the page write-trapped.
void revoke_slot(uint32_t bit, uint32_t guest, size_t hp)
{
    uint64_t *table = table_for(bit);
    // The slot may have been emptied or remapped since it was recorded, so it is checked again; a
    // slot that now maps another host page must survive.
    if (!table || guest >= memory_current->page_count || !slot_maps(table, guest, hp))
        return;
    // The extra table has no trap mark: its slot is zeroed and nothing more is noted.
    table[guest] = 0;
    if (bit == SUPER_WRITE)
        memory_code_trap_set(guest, 1);
    else if (bit == USER_WRITE)
        memory_code_trap_set(guest, 2);
}

// fn(table bit, guest page) for every odd write slot of a marked megabyte.
template <typename Fn>
void scan_write_slots(Fn fn)
{
    // Needs a current map. Unmarked megabytes are skipped, so a slot is found here only if its
    // megabyte was marked when it was installed.
    memory_t *m = memory_current;
    const uint32_t bits[] = {SUPER_WRITE, USER_WRITE, EXTRA_WRITE};
    for (uint32_t mb = 0; mb < m->page_count / MEMORY_PAGES_PER_MB; mb++) {
        if (!m->mb_marks[mb])
            continue;
        for (uint32_t bit : bits) {
            const uint64_t *table = table_for(bit);
            if (!table)
                continue;
            uint32_t first = mb * MEMORY_PAGES_PER_MB;
            for (uint32_t g = first; g < first + MEMORY_PAGES_PER_MB; g++)
                if (table[g] & 1)
                    fn(bit, g);
        }
    }
}

// An entry is live if at least one table it names still maps the guest page to this host page. One
// stale table bit does not make it dead.
bool entry_live(uint32_t entry, size_t hp)
{
    uint32_t guest = entry & GUEST_PAGE_BITS;
    for (uint32_t bit = SUPER_WRITE; bit <= EXTRA_WRITE; bit <<= 1) {
        const uint64_t *table = (entry & bit) ? table_for(bit) : nullptr;
        if (table && guest < memory_current->page_count && slot_maps(table, guest, hp))
            return true;
    }
    return false;
}

void add_reverse(size_t hp, uint32_t guest, uint32_t bits)
{
    // Overflow is sticky: once set, the entries are no longer maintained and revocation scans the
    // tables instead. A guest page wider than 20 bits cannot be packed, so it forces the same
    // fallback.
    if (code_map.overflow[hp] || guest > GUEST_PAGE_BITS) {
        code_map.overflow[hp] = 1;
        return;
    }
    uint32_t *r = &code_map.reverse[hp * REVERSE_ENTRIES];
    // Merging comes before taking a free entry, so that a guest page mapped first for supervisor
    // and then for user writes uses one entry and not two.
    for (int k = 0; k < REVERSE_ENTRIES; k++)
        if ((r[k] & TABLE_BITS) && (r[k] & GUEST_PAGE_BITS) == guest) {
            r[k] |= bits;
            return;
        }
    for (int k = 0; k < REVERSE_ENTRIES; k++)
        if (!(r[k] & TABLE_BITS)) {
            r[k] = guest | bits;
            return;
        }
    // With no entry free, one whose slots have since gone is reused. A mapping that was recorded
    // but whose slot is not stored yet also counts as dead here.
    for (int k = 0; k < REVERSE_ENTRIES; k++)
        if (!entry_live(r[k], hp)) {
            r[k] = guest | bits;
            return;
        }
    code_map.overflow[hp] = 1;
}

// Allocates the reverse lists at the first mapping worth recording. On failure both pointers go
// back to null, so the next call tries again and memory_code_page_set scans meanwhile. The caller
// must have checked memory_current.
bool reverse_ready()
{
    if (code_map.reverse)
        return true;
    code_map.reverse = (uint32_t *)std::calloc(code_map.pages * REVERSE_ENTRIES, sizeof(uint32_t));
    code_map.overflow = (uint8_t *)std::calloc(code_map.pages, 1);
    if (!code_map.reverse || !code_map.overflow) {
        std::free(code_map.reverse);
        std::free(code_map.overflow);
        code_map.reverse = nullptr;
        code_map.overflow = nullptr;
        return false;
    }
    // Seed from the slots that exist already.
    scan_write_slots([](uint32_t bit, uint32_t guest) {
        size_t hp;
        const uint64_t *table = table_for(bit);
        if (host_page(memory_fast_host(table[guest], guest << MEMORY_PAGE_SHIFT), &hp))
            add_reverse(hp, guest, bit);
    });
    return true;
}

void release_code_map()
{
    std::free(code_map.flags);
    std::free(code_map.reverse);
    std::free(code_map.overflow);
    code_map = code_map_t{};
}

}  // namespace

void memory_set_code_write_hook(memory_code_write_hook_t hook)
{
    code_write_hook = hook;
}

void memory_set_extra_write_table(uint64_t *table)
{
    extra_write_table = table;
}

// The old tracking is released first, so a null map or one without a buffer leaves tracking off.
// Flags and reverse entries are not carried over.
void memory_codepage_attach(memory_t *m)
{
    release_code_map();
    if (!m || !m->buffer)
        return;
    size_t size = (size_t)m->ram_size + m->rom_size;
    // Rounds up so that a partial last page gets an entry: a size of 0x2100 gives 3 pages.
    size_t pages = (size + MEMORY_PAGE_MASK) >> MEMORY_PAGE_SHIFT;
    code_map.flags = (uint8_t *)std::calloc(pages ? pages : 1, 1);
    if (!code_map.flags)
        return;
    code_map.base = m->buffer;
    code_map.size = size;
    code_map.pages = pages;
}

// Slots are revoked only when the flags go from zero to non-zero. Further bits on a flagged page
// need no second pass, because memory_fast_write_slot returns 0 for it from then on.
void memory_code_page_set(const uint8_t *host, uint8_t bits)
{
    size_t hp;
    if (!host_page(host, &hp))
        return;
    uint8_t was = code_map.flags[hp];
    code_map.flags[hp] |= bits;
    if (was || !bits || !memory_current)
        return;
    if (code_map.reverse && !code_map.overflow[hp]) {
        const uint32_t *r = &code_map.reverse[hp * REVERSE_ENTRIES];
        for (int k = 0; k < REVERSE_ENTRIES; k++)
            for (uint32_t bit = SUPER_WRITE; bit <= EXTRA_WRITE; bit <<= 1)
                if (r[k] & bit)
                    revoke_slot(bit, r[k] & GUEST_PAGE_BITS, hp);
    } else {
        scan_write_slots([hp](uint32_t bit, uint32_t guest) { revoke_slot(bit, guest, hp); });
    }
}

// Lowers the flags and nothing else: slots zeroed by the revocation and the guest pages' trap
// marks stay as they are.
void memory_code_page_clear(const uint8_t *host, uint8_t bits)
{
    size_t hp;
    if (host_page(host, &hp))
        code_map.flags[hp] &= (uint8_t)~bits;
}

bool memory_code_page_flags(const uint8_t *host)
{
    size_t hp;
    return host_page(host, &hp) && code_map.flags[hp];
}

void memory_note_fast_map(uint32_t page, const uint8_t *host, uint8_t bits)
{
    size_t hp;
    if (!memory_current || !host_page(host, &hp) || !reverse_ready())
        return;
    uint32_t tables = 0;
    if (bits & 1)
        tables |= SUPER_WRITE;
    if (bits & 2)
        tables |= USER_WRITE;
    // Extra-table mappings are recognised by both low bits being clear, so they cannot be recorded
    // in the same call as supervisor or user ones.
    if (!(bits & 3))
        tables = EXTRA_WRITE;
    add_reverse(hp, page, tables);
}

uint64_t memory_fast_write_slot(uint32_t page, const uint8_t *host, uint64_t entry, uint8_t bits)
{
    memory_t *m = memory_current;
    if (!m || page >= m->page_count)
        return entry;
    // The mark must come before the recording, since the first recording may scan the tables and
    // later revocations may scan too. A page beyond the map has returned already, untracked.
    memory_mark_megabyte(m, page);
    memory_note_fast_map(page, host, bits);
    if (memory_code_page_flags(host)) {
        memory_code_trap_set(page, bits & 3);
        return 0;
    }
    return entry;
}

// Tests just the page that holds host, so a range that spans pages has to be split first, as
// memory_host_write_notify does. The hook runs before the bytes change.
void memory_code_write_check(uint8_t *host, size_t length)
{
    size_t hp;
    if (!host_page(host, &hp) || !code_map.flags[hp])
        return;
    memory_code_write_count++;
    if (code_write_hook)
        code_write_hook(host, length);
}

void memory_host_write_notify(const uint8_t *host, size_t length)
{
    uintptr_t h = (uintptr_t)host, b = (uintptr_t)code_map.base;
    if (!code_map.flags || length == 0)
        return;
    // A range that would wrap past the top of the address space is cut at UINTPTR_MAX, and one
    // starting below the buffer is moved up to its base.
    uintptr_t end = h + length < h ? UINTPTR_MAX : h + length;
    if (h < b)
        h = b;
    while (h < end && h - b < code_map.size) {
        // Splits at page ends, so that each page's flag is tested: 0x20 bytes from page offset
        // 0xFF0 go out as two pieces of 0x10.
        size_t to_page_end = MEMORY_PAGE_SIZE - ((h - b) & MEMORY_PAGE_MASK);
        size_t piece = end - h < to_page_end ? end - h : to_page_end;
        memory_code_write_check((uint8_t *)h, piece);
        h += piece;
    }
}

// ---- Write-trap marks ------------------------------------------------------

void memory_code_trap_set(uint32_t page, uint8_t bits)
{
    memory_t *m = memory_current;
    if (!bits || !m || page >= m->page_count)
        return;
    // The marks are allocated at the first trap. If either allocation fails, both are released and
    // this mark is dropped.
    if (!m->trap_marks) {
        m->trap_marks = (uint8_t *)std::calloc(m->page_count, 1);
        m->trap_list = (uint32_t *)std::malloc(MEMORY_TRAP_LIST * sizeof(uint32_t));
        if (!m->trap_marks || !m->trap_list) {
            memory_code_trap_free(m);
            return;
        }
    }
    // A page is listed when its mark leaves zero. One that is cleared and marked again is listed
    // twice, which costs a place but does not harm the reset.
    if (!m->trap_marks[page]) {
        if (m->trap_count < MEMORY_TRAP_LIST)
            m->trap_list[m->trap_count++] = page;
        else
            m->trap_overflow = 1;
    }
    m->trap_marks[page] |= bits;
}

void memory_code_trap_clear(uint32_t page, uint8_t bits)
{
    memory_t *m = memory_current;
    if (m && m->trap_marks && page < m->page_count)
        m->trap_marks[page] &= (uint8_t)~bits;
}

void memory_code_trap_reset(void)
{
    memory_t *m = memory_current;
    if (!m || !m->trap_marks)
        return;
    // The list names each marked page unless it ran full; after that only wiping the whole array
    // reaches them all.
    if (m->trap_overflow)
        std::memset(m->trap_marks, 0, m->page_count);
    else
        for (uint32_t k = 0; k < m->trap_count; k++)
            m->trap_marks[m->trap_list[k]] = 0;
    m->trap_count = 0;
    m->trap_overflow = 0;
}

void memory_code_trap_free(memory_t *m)
{
    std::free(m->trap_marks);
    std::free(m->trap_list);
    m->trap_marks = nullptr;
    m->trap_list = nullptr;
    m->trap_count = 0;
    m->trap_overflow = 0;
}
