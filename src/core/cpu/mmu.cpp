// The MMU context: physical resolution, host regions, the memory map's view
// of the context, the fill of translated pages into the fast tables, the
// flush and the checkpoint.

#include "core/cpu/mmu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/checkpoint.h"
#include "core/cpu/mmu030.h"
#include "core/cpu/mmu040.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"

namespace {

log_category_t *mmu_log()
{
    static log_category_t *cat = log_category_get("mmu");
    return cat;
}

// Where a physical address lands: the host byte, how many bytes from it on
// lie in the same piece of memory (to its end or to where it repeats), and
// whether it may be written.
struct resolved_t {
    uint8_t *host;
    uint32_t run;
    bool writable;
};

resolved_t resolve(const mmu_t *ctx, uint32_t p)
{
    // Banks are tried from the last to the first, so where two overlap the one entered later
    // answers.
    for (int i = ctx->bank_count - 1; i >= 0; i--) {
        const mmu_ram_bank_t &b = ctx->banks[i];
        // Unsigned wrap makes this one test cover both ends: with base $800000, the address
        // $7FFFFF gives $FFFFFFFF, which is never below the span.
        if (p - b.base >= b.span)
            continue;
        // The remainder folds repeats onto the bank's host memory. With a modulus of $100000 and a
        // span of $400000, q = $280000 gives off = $80000, and run is then $80000, the bytes left
        // before the next repeat.
        uint32_t q = p - b.base, off = q < b.modulus ? q : q % b.modulus;
        // In the loop below, the subtracted 1 leaves out a later bank that starts exactly at p,
        // because its difference wraps to $FFFFFFFF. With run = $1000, a bank starting at p + $800
        // passes as $7FF < $FFF and cuts run to $800.
        uint32_t run = std::min(b.modulus - off, b.span - q);
        // A later bank that starts inside the run takes the bytes from there.
        for (int j = i + 1; j < ctx->bank_count; j++)
            if (ctx->banks[j].base - p - 1 < run - 1)
                run = ctx->banks[j].base - p;
        return {b.host + off, run, true};
    }
    // The ROM is reached only after every RAM bank has missed, so RAM wins an overlap. The
    // rom_size test also keeps the remainder below from dividing by zero.
    if (ctx->rom && ctx->rom_size && p >= ctx->rom_start && p < ctx->rom_end) {
        uint32_t off = (p - ctx->rom_start) % ctx->rom_size;
        return {ctx->rom + off, std::min(ctx->rom_size - off, ctx->rom_end - p), false};
    }
    // Unlike the banks, regions are searched forwards, so the one registered first wins an
    // overlap. Comparing p - r.base with the size avoids computing base + size, which would wrap
    // for a region that ends at the top of the address space.
    for (int i = 0; i < ctx->region_count; i++) {
        const mmu_host_region_t &r = ctx->regions[i];
        if (p >= r.base && p - r.base < r.size)
            return {r.host + (p - r.base), r.size - (p - r.base), r.writable != 0};
    }
    return {nullptr, 0, false};
}

bool context_enabled(const mmu_t *ctx)
{
    return ctx->enabled != 0;
}

const memory_mmu_ops_t context_ops = {
    context_enabled,       mmu_translate,     mmu_transparent_match, mmu_translate_peek,
    mmu_translate_debug,   mmu_phys_host_ptr, mmu_phys_is_writable,  mmu_register_host_region,
    mmu_alias_host_region,
};

// The side-effect-free lookup behind the peek and the debugger's
// translation: false when a table walk finds no valid page, with the
// logical address as the physical one.
bool lookup(mmu_t *ctx, uint32_t logical, bool supervisor, uint32_t *physical)
{
    *physical = logical;
    if (!ctx || !ctx->enabled)
        return true;
    // A linked 68040 takes over the whole lookup, so TT0, TT1 and the root pointers of this
    // context play no part in it.
    if (ctx->mmu040)
        return mmu040_translate_peek(ctx, logical, supervisor, physical);
    if (mmu_transparent_match(ctx, logical, false, supervisor))
        return true;
    bool use_srp = supervisor && (ctx->tc & MMU_TC_SRE);
    mmu030_walk_t walk;
    // With write and update both false the walk sets no used or modified bits, and nothing is
    // entered in the cache or the fast tables.
    mmu030_walk(&walk, ctx, use_srp ? ctx->srp : ctx->crp, use_srp ? "srp" : "crp", logical, false,
                supervisor, false, nullptr, 0);
    if (!walk.valid)
        return false;
    *physical = walk.physical;
    return true;
}

// The registers the "mmu" part carries, in their order.
struct saved_field_t {
    size_t offset;
    size_t size;
};

// Save and restore both run through these tables in order, and nothing in the stream identifies a
// field. Reordering, resizing or inserting an entry therefore changes the checkpoint format.
constexpr saved_field_t common_fields[] = {
    {offsetof(mmu_t, tc), 4},      {offsetof(mmu_t, crp), 8},         {offsetof(mmu_t, srp), 8},
    {offsetof(mmu_t, tt0), 4},     {offsetof(mmu_t, tt1), 4},         {offsetof(mmu_t, psr), 2},
    {offsetof(mmu_t, enabled), 1}, {offsetof(mmu_t, was_enabled), 1},
};

constexpr saved_field_t mc68851_fields[] = {
    {offsetof(mmu_t, drp), 8},       {offsetof(mmu_t, pcsr), 2},     {offsetof(mmu_t, ac), 2},
    {offsetof(mmu_t, cal), 1},       {offsetof(mmu_t, val), 1},      {offsetof(mmu_t, scc), 1},
    {offsetof(mmu_t, bad), 16},      {offsetof(mmu_t, bac), 16},     {offsetof(mmu_t, rpt), 64},
    {offsetof(mmu_t, rpt_valid), 1}, {offsetof(mmu_t, rpt_next), 1},
};

// fn(field) for each register the context's kind saves, in order.
template <typename Fn>
void for_saved_fields(const mmu_t *ctx, Fn fn)
{
    for (const saved_field_t &f : common_fields)
        fn(f);
    // The kind itself is not saved, so a context must have the same kind at restore as it had at
    // save. Otherwise the two sides disagree on how many bytes belong to this part.
    if (ctx->kind == MMU_KIND_68851)
        for (const saved_field_t &f : mc68851_fields)
            fn(f);
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------

mmu_t *mmu_create(uint8_t *ram, uint32_t ram_size, uint32_t ram_window_end, uint8_t *rom,
                  uint32_t rom_size, uint32_t rom_start, uint32_t rom_end)
{
    // Zeroed memory is a valid starting state: kind 0 is the 68030, translation is off, every
    // cache entry is invalid and the latch is not armed.
    mmu_t *ctx = (mmu_t *)std::calloc(1, sizeof(mmu_t));
    if (!ctx)
        return nullptr;
    ctx->ram = ram;
    ctx->ram_size = ram_size;
    ctx->ram_window_end = ram_window_end;
    ctx->rom = rom;
    ctx->rom_size = rom_size;
    ctx->rom_start = rom_start;
    ctx->rom_end = rom_end;
    // Span and modulus are equal, so this bank does not repeat. Without RAM the table simply stays
    // empty, since mmu_set_ram_table leaves out a bank with no host memory or no size.
    const mmu_ram_bank_t one = {0, ram_size, ram, ram_size};
    mmu_set_ram_table(ctx, &one, 1);
    memory_set_mmu_ops(&context_ops);
    return ctx;
}

void mmu_free(mmu_t *ctx)
{
    if (!ctx)
        return;
    // The map has to let go of the context before the memory is released, or its slow paths would
    // keep using a dangling pointer.
    memory_mmu_forget(ctx);
    // The back link is cleared only while it still points here, because the 68040 state may since
    // have been attached to another context. The state itself is not freed, and neither are the
    // RAM, ROM and region buffers.
    if (ctx->mmu040 && ctx->mmu040->context == ctx)
        ctx->mmu040->context = nullptr;
    std::free(ctx);
}

void mmu_set_kind(mmu_t *ctx, uint8_t kind)
{
    if (!ctx)
        return;
    ctx->kind = kind;
    // Zero also clears the enable bit, so mmu030_tt_hit can no longer match either register and
    // the 68030 code needs no test of the kind for them.
    if (kind != MMU_KIND_68030)
        ctx->tt0 = ctx->tt1 = ctx->tt1_reset = 0;
}

void mmu_set_ram_banks(mmu_t *ctx, uint32_t bank_a_modulus, uint8_t *bank_b, uint32_t bank_a_end,
                       uint32_t bank_b_modulus, uint32_t bank_b_extent)
{
    if (!ctx)
        return;
    const mmu_ram_bank_t two[2] = {
        {0, bank_a_end, ctx->ram, bank_a_modulus},
        {bank_a_end, bank_b_extent, bank_b, bank_b_modulus},
    };
    // With a single bank the span is the modulus and bank_a_end is ignored, so nothing repeats
    // above it. With two banks, a modulus of $400000 and an end of $800000 make $500000 land at
    // offset $100000 of bank A.
    const mmu_ram_bank_t one = {0, bank_a_modulus, ctx->ram, bank_a_modulus};
    if (bank_b_modulus)
        mmu_set_ram_table(ctx, two, 2);
    else
        mmu_set_ram_table(ctx, &one, 1);
    // mmu_set_ram_table leaves ram_size alone, so it is brought up to date here.
    // mmu_foreach_host_page uses it to keep slot aliases off RAM.
    ctx->ram_size = bank_a_modulus;
}

void mmu_set_ram_table(mmu_t *ctx, const mmu_ram_bank_t *banks, int count)
{
    if (!ctx)
        return;
    // The old layout is dropped first, so a null table or a count of zero leaves the context
    // without RAM.
    ctx->bank_count = 0;
    for (int i = 0; banks && i < count; i++) {
        const mmu_ram_bank_t &b = banks[i];
        // A zero modulus must never get into the table, because resolve divides by it.
        if (!b.host || !b.span || !b.modulus)
            continue;
        if (ctx->bank_count == MMU_RAM_BANKS) {
            log_printf(mmu_log(), 0,
                       "mmu_set_ram_table: more than %d banks; bank $%08X+$%X dropped",
                       MMU_RAM_BANKS, b.base, b.span);
            continue;
        }
        ctx->banks[ctx->bank_count++] = b;
    }
}

void mmu_attach_mmu040(mmu_t *ctx, mmu040_state_t *state)
{
    if (!ctx)
        return;
    ctx->mmu040 = state;
    // A null state only unlinks: the enabled flag then keeps its last value.
    if (state) {
        state->context = ctx;
        ctx->enabled = state->enabled;
    }
}

void mmu_checkpoint_save(const mmu_t *ctx, checkpoint_t *stream)
{
    if (!ctx || !stream)
        return;
    for_saved_fields(ctx, [&](const saved_field_t &f) {
        ckpt_write(stream, (const char *)ctx + f.offset, f.size, nullptr, __FILE__, __LINE__);
    });
}

void mmu_checkpoint_restore(mmu_t *ctx, checkpoint_t *stream)
{
    if (!ctx || !stream)
        return;
    // Everything is read into a copy, so a short or rejected stream leaves the live context
    // exactly as it was.
    mmu_t saved = *ctx;
    for_saved_fields(ctx, [&](const saved_field_t &f) {
        ckpt_read(stream, (char *)&saved + f.offset, f.size, nullptr, __FILE__, __LINE__);
    });
    if (ckpt_failed(stream))
        return;
    // The index picks the root-pointer-table slot the next load replaces.
    if (saved.rpt_next >= sizeof saved.rpt / sizeof saved.rpt[0]) {
        log_printf(mmu_log(), 0,
                   "Error: MMU checkpoint holds root pointer slot %u of %zu; refusing the restore",
                   saved.rpt_next, sizeof saved.rpt / sizeof saved.rpt[0]);
        ckpt_fail(stream);
        return;
    }
    // Only the listed registers are copied back; the memory layout, the links, the cache and the
    // latch keep their live values.
    for_saved_fields(ctx, [&](const saved_field_t &f) {
        std::memcpy((char *)ctx + f.offset, (const char *)&saved + f.offset, f.size);
    });
}

// ---- Host regions -------------------------------------------------------------

void mmu_register_host_region(mmu_t *ctx, uint8_t *host, uint32_t base, uint32_t size,
                              uint8_t flags)
{
    if (!ctx || !host || size == 0)
        return;
    // Reduced to 0 or 1, so that mmu_alias_host_region can hand the stored value back as flag bit
    // 0.
    uint8_t w = flags & 1;
    uint8_t direct = (flags & MEMORY_HOST_DIRECT) ? 1 : 0;
    for (int i = 0; i < ctx->region_count; i++) {
        mmu_host_region_t &r = ctx->regions[i];
        // Base and size must both match. The same base with another size becomes a separate entry,
        // and resolve prefers the older one for the addresses they share. An update leaves the
        // alias mark as it was.
        if (r.base == base && r.size == size) {
            r.host = host;
            r.writable = w;
            r.direct = direct;
            return;
        }
    }
    // The test follows the search, so regions already listed can still be updated when the list is
    // full.
    if (ctx->region_count == MMU_HOST_REGIONS) {
        log_printf(mmu_log(), 0,
                   "mmu_register_host_region: list full (%d); region $%08X+$%X dropped",
                   MMU_HOST_REGIONS, base, size);
        return;
    }
    ctx->regions[ctx->region_count++] = mmu_host_region_t{host, base, size, w, 0, direct};
}

bool mmu_alias_host_region(mmu_t *ctx, uint32_t new_base, uint32_t existing_base)
{
    if (!ctx)
        return false;
    const mmu_host_region_t *found = nullptr;
    for (int i = 0; i < ctx->region_count && !found; i++)
        if (ctx->regions[i].base == existing_base)
            found = &ctx->regions[i];
    if (!found)
        return false;
    if (new_base == existing_base)
        return true;  // marking the region itself as an alias would hide it
    mmu_host_region_t r = *found;
    mmu_register_host_region(ctx, r.host, new_base, r.size,
                             (uint8_t)(r.writable | (r.direct ? MEMORY_HOST_DIRECT : 0)));
    // Registration returns nothing and may have updated an old entry or appended one, so the entry
    // to mark is found again by base and size.
    for (int i = 0; i < ctx->region_count; i++)
        if (ctx->regions[i].base == new_base && ctx->regions[i].size == r.size)
            ctx->regions[i].alias = 1;
    return true;
}

namespace {

// fn for every 4 KB page of the regions that are not aliases and whose
// direct mark is the one asked for; only pages that lie wholly inside the
// region get a host mapping.
void foreach_region_page(const mmu_t *ctx, bool direct,
                         void (*fn)(uint32_t page, uint8_t *host, bool writable))
{
    for (int i = 0; i < ctx->region_count; i++) {
        const mmu_host_region_t &r = ctx->regions[i];
        if (r.alias || (r.direct != 0) != direct || r.size < MEMORY_PAGE_SIZE)
            continue;
        // The start is rounded up and the end down, so partial pages at either edge are left out.
        // Base $1800 with size $2000 gives first = 2 and end = 3: only page 2 is offered, at host
        // + $800. The 64-bit sums keep a region that reaches 4 GB from wrapping to 0.
        uint64_t first = ((uint64_t)r.base + MEMORY_PAGE_MASK) >> MEMORY_PAGE_SHIFT;
        uint64_t end = ((uint64_t)r.base + r.size) >> MEMORY_PAGE_SHIFT;
        for (uint64_t page = first; page < end && page < memory_page_count; page++)
            fn((uint32_t)page, r.host + ((page << MEMORY_PAGE_SHIFT) - r.base), r.writable != 0);
    }
}

}  // namespace

void mmu_foreach_direct_page(mmu_t *ctx, void (*fn)(uint32_t page, uint8_t *host, bool writable))
{
    if (ctx && fn)
        foreach_region_page(ctx, true, fn);
}

void mmu_foreach_host_page(mmu_t *ctx, void (*fn)(uint32_t page, uint8_t *host, bool writable),
                           bool with_slot_aliases)
{
    if (!ctx || !fn)
        return;
    foreach_region_page(ctx, false, fn);
    if (!with_slot_aliases)
        return;
    for (int i = 0; i < ctx->region_count; i++) {
        const mmu_host_region_t &r = ctx->regions[i];
        if (!r.writable || r.direct || r.base < 0xF9000000u || r.base > 0xFEFFFFFFu)
            continue;
        // The low digit of the top byte is the slot number. For base $F9000000 it is 9, so the
        // pages start at 9 * 256 = 2304, which is address $900000; at most 256 pages, one
        // megabyte, follow.
        uint32_t slot = (r.base >> 24) & 0xF;
        uint32_t pages =
            std::min<uint32_t>(0x100000, r.size & ~MEMORY_PAGE_MASK) >> MEMORY_PAGE_SHIFT;
        for (uint32_t k = 0; k < pages; k++) {
            uint32_t page = slot * 256 + k;
            if (page >= memory_page_count)
                break;
            // Pages below the RAM size are passed over, so an alias never replaces RAM there.
            if ((uint64_t)page << MEMORY_PAGE_SHIFT < ctx->ram_size)
                continue;
            fn(page, r.host + ((size_t)k << MEMORY_PAGE_SHIFT), true);
        }
    }
}

// ---- Physical memory --------------------------------------------------------

uint8_t *mmu_phys_host_ptr(mmu_t *ctx, uint32_t physical)
{
    // The run is dropped here, so a caller learns only that this one byte exists. The bytes after
    // it may belong to another bank or lie past a repeat.
    return ctx ? resolve(ctx, physical).host : nullptr;
}

bool mmu_phys_is_writable(mmu_t *ctx, uint32_t physical)
{
    if (!ctx)
        return false;
    resolved_t r = resolve(ctx, physical);
    return r.host && r.writable;
}

uint8_t mmu_phys_read8(mmu_t *ctx, uint32_t physical)
{
    const uint8_t *host = mmu_phys_host_ptr(ctx, physical);
    return host ? *host : 0;
}

uint16_t mmu_phys_read16(mmu_t *ctx, uint32_t physical)
{
    // Each byte is resolved on its own, so a word may straddle two pieces of memory. A byte with
    // nothing behind it counts as 0.
    return (uint16_t)(mmu_phys_read8(ctx, physical) << 8 | mmu_phys_read8(ctx, physical + 1));
}

uint32_t mmu_phys_read32(mmu_t *ctx, uint32_t physical)
{
    if (!ctx)
        return 0;
    resolved_t r = resolve(ctx, physical);
    // A long word that crosses the end of its piece of memory also reads as 0. For a table walk, 0
    // is a descriptor of type 0, so tables in absent memory end the walk as invalid.
    return r.host && r.run >= 4 ? memory_load_be<uint32_t>(r.host) : 0;
}

bool mmu_phys_write(mmu_t *ctx, uint32_t physical, uint32_t value, int count)
{
    if (!ctx || count < 1 || count > 4)
        return false;
    uint8_t *bytes[4];
    // All bytes are resolved before the first is stored, so a write that runs into ROM or a gap
    // changes nothing.
    for (int i = 0; i < count; i++) {
        resolved_t r = resolve(ctx, physical + (uint32_t)i);
        if (!r.host || !r.writable)
            return false;
        bytes[i] = r.host;
    }
    for (int i = 0; i < count; i++) {
        // The notification comes before each store. The shift puts the highest byte first: $1234
        // with count 2 stores $12 (shift 8), then $34 (shift 0).
        memory_host_write_notify(bytes[i], 1);
        *bytes[i] = (uint8_t)(value >> (8 * (count - 1 - i)));
    }
    return true;
}

bool mmu_phys_write8(mmu_t *ctx, uint32_t physical, uint8_t value)
{
    return mmu_phys_write(ctx, physical, value, 1);
}

bool mmu_phys_write16(mmu_t *ctx, uint32_t physical, uint16_t value)
{
    return mmu_phys_write(ctx, physical, value, 2);
}

bool mmu_phys_write32(mmu_t *ctx, uint32_t physical, uint32_t value)
{
    return mmu_phys_write(ctx, physical, value, 4);
}

// ---- Translation ------------------------------------------------------------

bool mmu_translate(mmu_t *ctx, uint32_t logical, bool write, bool supervisor)
{
    if (!ctx) {
        memory_fault_mmu = 0;
        return false;
    }
    if (ctx->mmu040)
        return mmu040_translate(ctx, logical, write, supervisor);
    return mmu030_translate(ctx, logical, write, supervisor, true);
}

bool mmu_transparent_match(mmu_t *ctx, uint32_t logical, bool write, bool supervisor)
{
    if (!ctx)
        return false;
    // The 68040 match does not take the access direction, so write matters only for TT0 and TT1
    // below.
    if (ctx->mmu040)
        return mmu040_ttr_match(ctx->mmu040, logical, supervisor) != 0;
    for (uint32_t tt : {ctx->tt0, ctx->tt1})
        if (mmu030_tt_direction_ok(tt, write) && mmu030_tt_hit(tt, logical, supervisor))
            return true;
    return false;
}

uint32_t mmu_translate_peek(mmu_t *ctx, uint32_t logical, bool supervisor)
{
    uint32_t physical;
    lookup(ctx, logical, supervisor, &physical);
    return physical;
}

bool mmu_translate_debug(mmu_t *ctx, uint32_t logical, bool supervisor, uint32_t *physical)
{
    uint32_t p;
    bool valid = lookup(ctx, logical, supervisor, &p);
    // p is set even when the lookup fails; it is then the logical address.
    if (physical)
        *physical = p;
    return valid;
}

void mmu_install_page(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page, bool supervisor,
                      bool user, bool writable)
{
    if (!ctx)
        return;
    // A fast entry covers the whole page, so all of it must be one piece of
    // memory.
    resolved_t r = resolve(ctx, physical_page << MEMORY_PAGE_SHIFT);
    // A bank that repeats in less than 4 KB, or a region that ends inside the page, gets no entry
    // and stays on the slow path.
    if (!r.host || r.run < MEMORY_PAGE_SIZE)
        return;
    if (logical_page >= memory_page_count || memory_pages_watched(logical_page, physical_page))
        return;
    bool w = writable && r.writable;
    uint8_t bits = (supervisor ? 1 : 0) | (user ? 2 : 0);
    // The entry holds the distance from logical address to host memory, so adding the address
    // gives the host byte. Logical page $12 at host $7F0000400000 gives $7F00003EE000, plus bit 0,
    // which keeps a filled entry non-zero as mmu_fill_check expects.
    uint64_t read =
        ((uint64_t)(uintptr_t)r.host - ((uint64_t)logical_page << MEMORY_PAGE_SHIFT)) | 1;
    uint64_t write = 0;
    if (w)
        write = memory_fast_write_slot(logical_page, r.host, read, bits);
    else
        memory_note_fast_map(logical_page, r.host, 0);
    // A mode that is not asked for keeps its present entries. For a mode that is, a zero write
    // slot replaces any earlier one, so installing a page read-only also withdraws write access.
    if (supervisor) {
        memory_fast_read_super[logical_page] = read;
        memory_fast_write_super[logical_page] = write;
    }
    if (user) {
        memory_fast_read_user[logical_page] = read;
        memory_fast_write_user[logical_page] = write;
    }
    // mmu_flush removes only what was logged, so an entry stored without this call would outlive a
    // change of the page tables.
    memory_fast_log_page(logical_page);
}

bool mmu_fill_check(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page, bool write,
                    bool supervisor)
{
    if (!ctx || logical_page >= memory_page_count)
        return true;
    const uint64_t *table = supervisor ? (write ? memory_fast_write_super : memory_fast_read_super)
                                       : (write ? memory_fast_write_user : memory_fast_read_user);
    // A filled entry shows that mmu_install_page found memory for this mode and direction, so no
    // further check is needed.
    if (!table || table[logical_page])
        return true;
    // Devices lie below the RAM window end or from the ROM window on; the
    // slow path reaches them through the peek.
    uint32_t physical = physical_page << MEMORY_PAGE_SHIFT;
    if (physical < ctx->ram_window_end || physical >= ctx->rom_start)
        return true;
    // A page with predecoded code is refused a write slot although its memory exists, so the empty
    // slot must not be taken for a bus error here.
    if (write) {
        const uint8_t *host = resolve(ctx, physical).host;
        if (host && memory_code_page_flags(host))
            return true;
    }
    memory_fault_mmu = 0;
    return false;
}

void mmu_flush(mmu_t *ctx)
{
    // was_enabled lets the flush that follows switching translation off still clear the cache.
    // Once that has happened, further flushes with translation off skip this block.
    if (ctx && (ctx->enabled || ctx->was_enabled)) {
        ctx->was_enabled = ctx->enabled;
        // An armed latch survives one flush and is dropped by the second: 1 becomes 2, then 2
        // becomes 0.
        if (ctx->latch_state == 1)
            ctx->latch_state = 2;
        else if (ctx->latch_state == 2)
            ctx->latch_state = 0;
        std::memset(ctx->atc, 0, sizeof ctx->atc);
        ctx->atc_next = 0;
    }
    // The traps and fast pages are cleared even with no context or with translation off.
    memory_code_trap_reset();
    memory_fast_flush();
}
