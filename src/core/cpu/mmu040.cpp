// The 68040 MMU: registers, transparent translation, the three-level table
// walk, the access translation that fills the fast tables, PTEST and the
// inspection lookup.

#include "core/cpu/mmu040.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu/mmu.h"
#include "core/cpu/mmu_methods.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/object/log.h"

namespace {

log_category_t *mmu_log()
{
    static log_category_t *cat = log_category_get("mmu");
    return cat;
}

// TT register bits besides the base and mask.
constexpr uint32_t TT_WRITE_PROTECT = 0x0004;
constexpr uint32_t TT_NONCACHEABLE = 0x0040;
// mmu040_set_ttr clears these bits before storing, so a written $FFFFFFFF is kept as $FFFFE364.
constexpr uint32_t TT_DISCARDED = 0x1C9B;  // bits 12-10, 7, 4-3 and 1-0

// Descriptor bits.
constexpr uint32_t D_RESIDENT = 0x002;  // table levels
constexpr uint32_t D_WP = 0x004;
constexpr uint32_t D_USED = 0x008;
constexpr uint32_t D_MODIFIED = 0x010;
constexpr uint32_t D_NONCACHEABLE = 0x040;
constexpr uint32_t D_SUPERVISOR = 0x080;
// M and write protection are left out of this mask because the walk adds them itself: M from the
// updated descriptor, W gathered over the levels.
constexpr uint32_t D_STATUS_BITS = 0x7E0;  // G, U1, U0, S, CM as MMUSR carries them

// Bits 14-13 choose the mode: 0 matches user accesses only, 1 supervisor only, and 2 or 3 match
// both. A clear enable bit rules the register out before its address fields are looked at.
bool ttr_hit(uint32_t tt, uint32_t address, bool supervisor)
{
    if (!(tt & MMU_TT_ENABLE))
        return false;
    uint32_t s_field = (tt >> 13) & 3;
    if ((s_field == 0 && supervisor) || (s_field == 1 && !supervisor))
        return false;
    return mmu_tt_address_match(tt, address);
}

// Without a context the descriptor reads as 0, which the walk takes as invalid, so it ends at the
// root level instead of dereferencing a null pointer.
uint32_t read_desc(mmu_t *ctx, uint32_t address)
{
    return ctx ? mmu_phys_read32(ctx, address) : 0;
}

void write_desc(mmu_t *ctx, uint32_t address, uint32_t value)
{
    if (ctx)
        mmu_phys_write32(ctx, address, value);
}

// The next table's address a table descriptor names: root-level
// descriptors point at 512-byte pointer tables, pointer-level ones at page
// tables of 256 (4 KB pages) or 128 bytes (8 KB pages).
uint32_t next_table(uint32_t desc, bool pointer_level, bool page8k)
{
    if (!pointer_level)
        return desc & ~0x1FFu;
    // The masks follow from the table sizes: 64 or 32 entries of 4 bytes. A descriptor of
    // $00012382 gives a page table at $00012300 with 4 KB pages and at $00012380 with 8 KB pages.
    return desc & (page8k ? ~0x7Fu : ~0xFFu);
}

bool page8k(const mmu040_state_t *state)
{
    return (state->tc & MMU040_TC_PAGE8K) != 0;
}

// The flags come from the descriptor as it was read, so they show U and M as they stood before the
// walk set them.
void trace_page_fields(mmu_trace_step_t *step, uint32_t desc, uint32_t physical, bool eight_k)
{
    mmu_trace_flag(step, "wp", desc & D_WP);
    mmu_trace_flag(step, "u", desc & D_USED);
    mmu_trace_flag(step, "m", desc & D_MODIFIED);
    mmu_trace_flag(step, "s", desc & D_SUPERVISOR);
    mmu_trace_flag(step, "g", desc & 0x400);
    mmu_trace_dec(step, "cm", (desc >> 5) & 3);
    mmu_trace_hex(step, "phys", physical);
    mmu_trace_dec(step, "size", eight_k ? 8192 : 4096);
    mmu_trace_outcome(step, "hit");
}

// Indexed with the same numbers as regs in mmu040_map_lookup; the two orders must stay in step or
// a hit is reported under the wrong name.
const char *const ttr_names[] = {"itt0", "itt1", "dtt0", "dtt1"};

}  // namespace

// ---- Life cycle and registers -------------------------------------------------

mmu040_state_t *mmu040_state_new(void)
{
    // Zeroed memory means translation starts off, with no context attached and all registers 0.
    // The result is null when the allocation fails.
    return (mmu040_state_t *)std::calloc(1, sizeof(mmu040_state_t));
}

void mmu040_state_free(mmu040_state_t *state)
{
    std::free(state);
}

// Only the enable and page-size bits survive. The flush comes last because the fast tables may
// still hold translations made under the old setting.
void mmu040_set_tc(mmu040_state_t *state, uint32_t value)
{
    if (!state)
        return;
    state->tc = value & (MMU040_TC_ENABLE | MMU040_TC_PAGE8K);
    state->enabled = (value & MMU040_TC_ENABLE) ? 1 : 0;
    if (log_level(mmu_log()) >= 2)
        log_printf(mmu_log(), 2,
                   "mmu040 TC <- $%04X (enabled=%d) urp=$%08X srp=$%08X dtt0=$%08X dtt1=$%08X "
                   "itt0=$%08X itt1=$%08X",
                   state->tc, state->enabled, state->urp, state->srp, state->dtt0, state->dtt1,
                   state->itt0, state->itt1);
    // The context carries its own copy of the enable flag, so both have to change together.
    if (state->context)
        state->context->enabled = state->enabled;
    mmu040_flush(state);
}

// A selector other than the four TT registers changes nothing and flushes nothing.
void mmu040_set_ttr(mmu040_state_t *state, mmu040_reg_t which, uint32_t value)
{
    if (!state)
        return;
    uint32_t *reg = which == MMU040_ITT0   ? &state->itt0
                    : which == MMU040_ITT1 ? &state->itt1
                    : which == MMU040_DTT0 ? &state->dtt0
                    : which == MMU040_DTT1 ? &state->dtt1
                                           : nullptr;
    if (!reg)
        return;
    *reg = value & ~TT_DISCARDED;
    if (log_level(mmu_log()) >= 2)
        log_printf(mmu_log(), 2, "mmu040 TTR <- $%08X (raw $%08X)", *reg, value);
    mmu040_flush(state);
}

// Root tables hold 128 entries of 4 bytes, hence the 512-byte alignment: $00012345 is stored as
// $00012200. The flush drops translations reached through the old root.
void mmu040_set_root_pointer(mmu040_state_t *state, mmu040_reg_t which, uint32_t value)
{
    if (!state || (which != MMU040_URP && which != MMU040_SRP))
        return;
    (which == MMU040_URP ? state->urp : state->srp) = value & ~0x1FFu;
    mmu040_flush(state);
}

// The address is ignored and everything is dropped; entries that were still good are simply filled
// again on their next use.
void mmu040_pflush(mmu040_state_t *state, uint32_t)
{
    mmu040_flush(state);
}

void mmu040_pflusha(mmu040_state_t *state)
{
    mmu040_flush(state);
}

// With a context the shared mmu_flush does the work. Without one the code traps are reset and the
// four fast tables cleared here.
void mmu040_flush(mmu040_state_t *state)
{
    if (state && state->context) {
        mmu_flush(state->context);
        return;
    }
    memory_code_trap_reset();
    // One 64-bit entry per page. A page count of zero returns before the table pointers are used.
    size_t bytes = (size_t)memory_page_count * sizeof(uint64_t);
    if (!bytes)
        return;
    std::memset(memory_fast_read_super, 0, bytes);
    std::memset(memory_fast_write_super, 0, bytes);
    std::memset(memory_fast_read_user, 0, bytes);
    std::memset(memory_fast_write_user, 0, bytes);
}

// ---- Translation ----------------------------------------------------------------

uint32_t mmu040_ttr_match(mmu040_state_t *state, uint32_t address, bool supervisor)
{
    if (!state)
        return 0;
    // The caller does not say whether the access is a fetch, so all four registers are tried, data
    // before instruction, and the first hit decides the attributes. A hit has its enable bit set
    // and is therefore nonzero, which leaves 0 free to mean no match.
    for (uint32_t tt : {state->dtt0, state->dtt1, state->itt0, state->itt1})
        if (ttr_hit(tt, address, supervisor))
            return tt;
    return 0;
}

// Reports what the tables say without judging the access: callers compare s and w with the mode
// and direction themselves. A failed walk returns an all-zero result, and size_shift then tells
// how large a region the missing descriptor covers. With update false no descriptor is written.
mmu040_walk_t mmu040_walk(mmu040_state_t *state, mmu_t *ctx, uint32_t address, bool write,
                          bool supervisor, bool update, mmu_walk_trace_t *trace, int *size_shift)
{
    mmu040_walk_t result{};
    int shift_unused;
    int *shift = size_shift ? size_shift : &shift_unused;
    *shift = 25;
    if (!state)
        return result;
    bool eight_k = page8k(state);

    uint32_t root = supervisor ? state->srp : state->urp;
    mmu_trace_step_t *step = mmu_trace_step(trace, "root");
    mmu_trace_text(step, "name", supervisor ? "srp" : "urp");
    mmu_trace_hex(step, "desc", root);
    mmu_trace_hex(step, "next", root & ~0x1FFu);
    mmu_trace_outcome(step, "next");

    // The root level indexes by address bits 31-25, the pointer level by
    // bits 24-18; each is 128 entries.
    uint32_t table = root & ~0x1FFu;
    uint32_t wp = 0;
    for (int level = 0; level < 2; level++) {
        // For address $12345678 the root index is 9 and the pointer index $0D.
        uint32_t index = level == 0 ? address >> 25 : (address >> 18) & 0x7F;
        uint32_t at = table + 4 * index;
        uint32_t desc = read_desc(ctx, at);
        step = mmu_trace_step(trace, "level");
        mmu_trace_text(step, "name", level == 0 ? "root" : "pointer");
        mmu_trace_dec(step, "index", index);
        mmu_trace_hex(step, "addr", at);
        mmu_trace_hex(step, "desc", desc);
        mmu_trace_dec(step, "dt", desc & 3);
        // Only bit 1 is tested, so types 2 and 3 continue the walk while 0 and 1 end it. The shift
        // then reports a 32 MB hole at the root level or a 256 KB one at the pointer level.
        if (!(desc & D_RESIDENT)) {
            mmu_trace_text(step, "type", "invalid");
            mmu_trace_fault(step, "invalid");
            *shift = level == 0 ? 25 : 18;
            return result;
        }
        // The write is skipped when U is already set, which spares a memory write on repeated
        // walks.
        if (update && !(desc & D_USED))
            write_desc(ctx, at, desc | D_USED);
        // Protection accumulates: one protected level makes the whole path read-only, whatever the
        // page descriptor says.
        wp |= desc & D_WP;
        table = next_table(desc, level == 1, eight_k);
        mmu_trace_text(step, "type", "table");
        mmu_trace_flag(step, "wp", desc & D_WP);
        mmu_trace_flag(step, "u", desc & D_USED);
        mmu_trace_hex(step, "next", table);
        mmu_trace_outcome(step, "next");
    }

    // Continuing with $12345678, the page index is 5 with 4 KB pages and 2 with 8 KB pages.
    uint32_t index = eight_k ? (address >> 13) & 0x1F : (address >> 12) & 0x3F;
    uint32_t at = table + 4 * index;
    uint32_t desc = read_desc(ctx, at);
    *shift = eight_k ? 13 : 12;
    step = mmu_trace_step(trace, "level");
    mmu_trace_text(step, "name", "page");
    mmu_trace_dec(step, "index", index);
    mmu_trace_hex(step, "addr", at);
    mmu_trace_hex(step, "desc", desc);
    mmu_trace_dec(step, "dt", desc & 3);
    if ((desc & 3) == 0) {
        mmu_trace_text(step, "type", "invalid");
        mmu_trace_fault(step, "invalid");
        return result;
    }
    mmu_trace_step_t *page_step = step;
    if ((desc & 3) == 2) {
        // Indirect: the descriptor holds the address of the real one.
        mmu_trace_text(step, "type", "indirect");
        mmu_trace_outcome(step, "next");
        // From here on the address is that of the real descriptor, so the U and M update below
        // lands there and not in the indirect one.
        at = desc & ~3u;
        desc = read_desc(ctx, at);
        page_step = mmu_trace_step(trace, "indirect");
        mmu_trace_hex(page_step, "addr", at);
        mmu_trace_hex(page_step, "desc", desc);
        mmu_trace_dec(page_step, "dt", desc & 3);
        // Bit 0 must be set, so a second indirect descriptor (type 2) counts as invalid and the
        // chain ends after one step.
        if (!(desc & 1)) {
            mmu_trace_text(page_step, "type", "invalid");
            mmu_trace_fault(page_step, "invalid");
            return result;
        }
    }
    mmu_trace_text(page_step, "type", "page");

    bool w = ((wp | desc) & D_WP) != 0;
    bool s = (desc & D_SUPERVISOR) != 0;
    uint32_t updated = desc;
    if (update) {
        updated |= D_USED;
        // M is set only for a write that will be let through; a refused write still sets U but
        // must not make the page look modified.
        if (write && !w && (supervisor || !s))
            updated |= D_MODIFIED;
        if (updated != desc)
            write_desc(ctx, at, updated);
    }
    uint32_t offset_mask = eight_k ? 0x1FFF : 0xFFF;
    result.valid = true;
    // A descriptor of $00ABC019 and address $12345678 give $00ABC678 with 4 KB pages, and
    // $00ABD678 with 8 KB pages, where bit 12 belongs to the offset.
    result.physical = (desc & ~offset_mask) | (address & offset_mask);
    result.s = s;
    result.w = w;
    result.m = (updated & D_MODIFIED) != 0;
    result.noncacheable = (desc & D_NONCACHEABLE) != 0;
    result.status = (result.physical & ~0xFFFu) | (desc & D_STATUS_BITS) | (updated & D_MODIFIED) |
                    (w ? MMU040_SR_WRITE_PROTECT : 0) | MMU040_SR_RESIDENT;
    trace_page_fields(page_step, desc, result.physical & ~offset_mask, eight_k);
    return result;
}

// Decides whether an untranslated access may proceed. Writes pass; a read fails when its page has
// no fast entry and lies in the bus error window. The fault flag is then 0, unlike the 1 set for
// an MMU refusal.
bool mmu040_identity_ok(uint32_t address, bool write)
{
    if (write)
        return true;
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    if (page < memory_page_count && memory_fast_read_super && !memory_fast_read_super[page] &&
        memory_in_bus_error_window(address)) {
        memory_fault_mmu = 0;
        return false;
    }
    return true;
}

// Clears just the read entries, and only when the host penalty is on and the physical page has
// host memory behind it. Call it after mmu_install_page, which could otherwise put the entries
// back.
void mmu040_drop_uncached_page(mmu_t *ctx, uint32_t logical_page, uint32_t physical_page)
{
    if (!memory_host_penalty || logical_page >= memory_page_count ||
        !mmu_phys_host_ptr(ctx, physical_page << MEMORY_PAGE_SHIFT))
        return;
    memory_fast_read_super[logical_page] = 0;
    memory_fast_read_user[logical_page] = 0;
}

bool mmu040_translate(mmu_t *ctx, uint32_t address, bool write, bool supervisor)
{
    mmu040_state_t *state = ctx ? ctx->mmu040 : nullptr;
    if (!state || !state->enabled) {
        memory_fault_mmu = 0;
        return false;
    }
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    // Transparent translation comes before the tables: on a hit no walk takes place and the page
    // maps to itself.
    if (uint32_t tt = mmu040_ttr_match(state, address, supervisor)) {
        if (write && (tt & TT_WRITE_PROTECT)) {
            memory_fault_mmu = 1;
            return false;
        }
        // Installed for the current mode alone, since the register may not match the other one.
        mmu_install_page(ctx, page, page, supervisor, !supervisor, !(tt & TT_WRITE_PROTECT));
        if (tt & TT_NONCACHEABLE)
            mmu040_drop_uncached_page(ctx, page, page);
        return mmu040_identity_ok(address, write);
    }

    mmu040_walk_t walk =
        mmu040_walk(state, ctx, address, write, supervisor, true, nullptr, nullptr);
    state->mmusr = walk.valid ? walk.status : 0;
    // The walk has already updated the descriptors by now, so a refused access leaves U set. A
    // user access to a supervisor page fails for reads and writes alike.
    if (!walk.valid || (!supervisor && walk.s) || (write && walk.w)) {
        memory_fault_mmu = 1;
        return false;
    }
    // With one root pointer for both modes a translation serves both.
    bool shared = state->urp == state->srp;
    uint32_t physical_page = walk.physical >> MEMORY_PAGE_SHIFT;
    // Until M is set the page stays read-only, so that the first write
    // comes back here and marks the descriptor.
    mmu_install_page(ctx, page, physical_page, supervisor || shared,
                     (!supervisor || shared) && !walk.s, !walk.w && (write || walk.m));
    // The verdict is taken before the drop, which may remove the read entries just installed.
    bool ok = mmu_fill_check(ctx, page, physical_page, write, supervisor);
    if (walk.noncacheable)
        mmu040_drop_uncached_page(ctx, page, physical_page);
    return ok;
}

// Leaves descriptors, MMUSR and the fast tables alone. Supervisor-only pages are not refused for
// user lookups, and on failure *physical holds the untranslated address.
bool mmu040_translate_peek(mmu_t *ctx, uint32_t address, bool supervisor, uint32_t *physical)
{
    mmu040_state_t *state = ctx ? ctx->mmu040 : nullptr;
    *physical = address;
    if (!state || !state->enabled || mmu040_ttr_match(state, address, supervisor))
        return true;
    mmu040_walk_t walk =
        mmu040_walk(state, ctx, address, false, supervisor, false, nullptr, nullptr);
    if (walk.valid)
        *physical = walk.physical;
    return walk.valid;
}

void mmu040_ptest(mmu040_state_t *state, uint32_t address, bool write, uint32_t function_code)
{
    if (!state)
        return;
    // Bit 2 separates the modes: function code 5 is supervisor, 1 is user.
    bool supervisor = (function_code & 4) != 0;
    uint32_t page = address & ~0xFFFu;
    if (!state->enabled) {
        state->mmusr = page | MMU040_SR_RESIDENT;
    } else if (mmu040_ttr_match(state, address, supervisor)) {
        state->mmusr = page | MMU040_SR_TRANSPARENT | MMU040_SR_RESIDENT;
    } else if (state->context) {
        // The walk updates descriptors as a real access would, so testing a permitted write sets M
        // as well as U.
        mmu040_walk_t walk =
            mmu040_walk(state, state->context, address, write, supervisor, true, nullptr, nullptr);
        state->mmusr = walk.valid ? walk.status : 0;
    } else {
        log_printf(mmu_log(), 1,
                   "mmu040: PTEST with translation enabled but no bus attachment (addr=%08X)",
                   address);
        state->mmusr = 0;
    }
}

void mmu040_map_lookup(mmu040_state_t *state, mmu_t *ctx, uint32_t address, bool supervisor,
                       bool fetch, mmu_lookup_t *out, mmu_walk_trace_t *trace)
{
    *out = mmu_lookup_t{};
    if (!state || !state->enabled) {
        *out = {address, true, "identity", nullptr, "rw", 32};
        return;
    }
    // The inspection view tries the registers of the access's own kind first.
    const uint32_t regs[4] = {state->itt0, state->itt1, state->dtt0, state->dtt1};
    static const int fetch_order[4] = {0, 1, 2, 3};
    static const int data_order[4] = {2, 3, 0, 1};
    const int *order = fetch ? fetch_order : data_order;
    // One step stands for all four registers; it gets a name and value only on a hit.
    mmu_trace_step_t *step = mmu_trace_step(trace, "tt");
    for (int i = 0; i < 4; i++) {
        uint32_t tt = regs[order[i]];
        if (!ttr_hit(tt, address, supervisor))
            continue;
        mmu_trace_text(step, "name", ttr_names[order[i]]);
        mmu_trace_hex(step, "value", tt);
        mmu_trace_outcome(step, "hit");
        *out = {address, true, "tt", nullptr, (tt & TT_WRITE_PROTECT) ? "ro" : "rw", 24};
        return;
    }
    int shift = 12;
    // Runs without updates, so inspecting an address does not mark its page used.
    mmu040_walk_t walk = mmu040_walk(state, ctx, address, false, supervisor, false, trace, &shift);
    out->phys = walk.valid ? walk.physical : address;
    out->valid = walk.valid;
    out->via = "page";
    // Supervisor-only outranks write protection for user lookups. A failed walk has both flags
    // clear and yields "rw", so read this only together with valid.
    out->access = (!supervisor && walk.s) ? "none" : walk.w ? "ro" : "rw";
    out->page_shift = shift;
}
