// The 68030 / MC68851 paged MMU: table walk, access translation with the
// large-page cache, PLOAD, PTEST, the translated-PC latch and the inspection
// lookup.

#include "core/cpu/mmu030.h"

#include "core/cpu/mmu.h"
#include "core/cpu/mmu040.h"
#include "core/cpu/mmu_methods.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"

namespace {

// Descriptor bits (first word).
constexpr uint32_t D_WP = 0x004;
constexpr uint32_t D_USED = 0x008;
constexpr uint32_t D_MODIFIED = 0x010;
constexpr uint32_t D_CI = 0x040;
constexpr uint32_t D_G = 0x080;
constexpr uint32_t D_S = 0x100;   // long format
constexpr uint32_t D_SG = 0x200;  // long format

const char *const dt_types[4] = {"invalid", "page", "table", "table"};
const char *const level_names[4] = {"A", "B", "C", "D"};

uint32_t low_bits(uint32_t n)
{
    // Shifting a 32-bit value by 32 is undefined, so that width is answered separately;
    // low_bits(12) is $FFF.
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

uint64_t root_for(const mmu_t *ctx, bool supervisor, const char **name)
{
    bool use_srp = supervisor && (ctx->tc & MMU_TC_SRE);
    *name = use_srp ? "srp" : "crp";
    return use_srp ? ctx->srp : ctx->crp;
}

void walk_for_access(mmu030_walk_t *walk, mmu_t *ctx, uint32_t address, bool write, bool supervisor,
                     bool update, mmu_walk_trace_t *trace, int level_limit)
{
    const char *name;
    uint64_t root = root_for(ctx, supervisor, &name);
    mmu030_walk(walk, ctx, root, name, address, write, supervisor, update, trace, level_limit);
}

void trace_limit(mmu_trace_step_t *step, uint32_t limit, bool lower)
{
    mmu_trace_hex(step, "limit", limit);
    mmu_trace_flag(step, "lower_limit", lower);
}

// The inspection view of TT0/TT1: a lookup is a read, so a register kept
// for writes does not match it.
bool lookup_tt_hit(uint32_t tt, uint32_t address, bool supervisor)
{
    return mmu030_tt_direction_ok(tt, false) && mmu030_tt_hit(tt, address, supervisor);
}

}  // namespace

bool mmu030_tt_hit(uint32_t tt, uint32_t address, bool supervisor)
{
    if (!(tt & MMU_TT_ENABLE))
        return false;
    // Every access counts as a data access of its mode.
    uint32_t fc = supervisor ? 5 : 1;
    // Bits 6-4 hold the function code to match and bits 2-0 the code bits to ignore. With code 5
    // and mask 0 only supervisor accesses match; with mask 4 user code 1 matches too, since 1 and
    // 5 differ only in that bit.
    bool fc_match = ((fc ^ (tt >> 4)) & ~tt & 7) == 0;
    return fc_match && mmu_tt_address_match(tt, address);
}

// Walks the translation tables from root down to a page descriptor, gathering protection on the
// way. The result is reset first, so every exit but the page case leaves valid false, with the
// reason in status where one is set. Tables are written only when update is true. trace may be
// null, and a level_limit of 0 means no limit.
void mmu030_walk(mmu030_walk_t *result, mmu_t *ctx, uint64_t root, const char *root_name,
                 uint32_t address, bool write, bool supervisor, bool update,
                 mmu_walk_trace_t *trace, int level_limit)
{
    *result = mmu030_walk_t{};
    // The high word holds the limit direction in bit 31, the limit in bits 30-16 and the
    // descriptor type in bits 1-0. The low word is the table address.
    uint32_t root_hi = (uint32_t)(root >> 32);
    uint32_t root_lo = (uint32_t)root;
    uint32_t dt = root_hi & 3;
    uint32_t limit = (root_hi >> 16) & 0x7FFF;
    bool lower = (root_hi >> 31) != 0;

    mmu_trace_step_t *step = mmu_trace_step(trace, "root");
    mmu_trace_text(step, "name", root_name);
    mmu_trace_hex(step, "desc", root_hi);
    mmu_trace_hex(step, "desc_lo", root_lo);
    mmu_trace_dec(step, "dt", dt);
    mmu_trace_text(step, "type", dt ? "table" : "invalid");
    if (dt == 0) {
        result->status = MMU030_SR_INVALID;
        result->page_shift = 32;
        mmu_trace_fault(step, "invalid");
        return;
    }
    mmu_trace_hex(step, "next", root_lo & ~0xFu);
    trace_limit(step, limit, lower);
    mmu_trace_outcome(step, "next");

    uint32_t tc = ctx ? ctx->tc : 0;
    uint32_t page_size = (tc >> 20) & 0xF;
    // The ignored top address bits are taken off first; each level then consumes its width from
    // the rest. With tc = $80C0AA00, address $00403004 gives index 1 with 22 bits left, then index
    // 3 with 12 left, and page offset 4.
    uint32_t remaining = 32 - ((tc >> 16) & 0xF);
    uint32_t table = root_lo & ~0xFu;
    bool table_long = dt == 3;  // DT 1 and 2: a short table
    bool pointer_long = true;   // the root pointer is a long descriptor
    bool s = false;
    bool sg = (root_hi >> 9) & 1;
    uint32_t wp = 0;
    uint32_t levels = 0;

    for (int level = 0; level < 4; level++) {
        uint32_t width = (tc >> (12 - 4 * level)) & 0xF;
        // A level of width 0 reads no table and does not count in levels.
        if (width == 0)
            continue;
        // Without this test the subtraction below would wrap and the following shifts would be out
        // of range.
        if (width >= 32 || width > remaining) {
            result->status = MMU030_SR_INVALID;  // a TC the walk cannot follow
            return;
        }
        remaining -= width;
        uint32_t index = (address >> remaining) & low_bits(width);
        result->page_shift = remaining;
        step = mmu_trace_step(trace, "level");
        mmu_trace_text(step, "name", level_names[level]);
        mmu_trace_dec(step, "index", index);
        // The limit comes from the descriptor that led to this table, and short descriptors have
        // none. It is inclusive: an upper limit of 7 admits indexes 0 to 7, a lower limit of 7
        // admits 7 and up. The check precedes the read, so levels does not count this table.
        if (pointer_long && (lower ? index < limit : index > limit)) {
            result->status = (uint16_t)((levels & 7) | MMU030_SR_BUS_ERROR | MMU030_SR_LIMIT |
                                        MMU030_SR_INVALID);
            trace_limit(step, limit, lower);
            mmu_trace_fault(step, "limit");
            return;
        }

        uint32_t at = table + index * (table_long ? 8 : 4);
        uint32_t desc = ctx ? mmu_phys_read32(ctx, at) : 0;
        // A short descriptor keeps its flags and address in one word, so both names then refer to
        // the same value.
        uint32_t desc_lo = table_long ? (ctx ? mmu_phys_read32(ctx, at + 4) : 0) : desc;
        levels++;
        result->last_desc = at;
        uint32_t ddt = desc & 3;
        mmu_trace_hex(step, "addr", at);
        mmu_trace_hex(step, "desc", desc);
        if (table_long)
            mmu_trace_hex(step, "desc_lo", desc_lo);
        mmu_trace_dec(step, "dt", ddt);
        mmu_trace_text(step, "type", dt_types[ddt]);
        if (table_long) {
            // Supervisor protection accumulates: once a long descriptor on the path sets it, no
            // lower level can lift it.
            s |= (desc & D_S) != 0;
            sg |= (desc & D_SG) != 0;
        }
        if (ddt == 0) {
            result->status = (uint16_t)(levels | MMU030_SR_INVALID);
            mmu_trace_fault(step, "invalid");
            return;
        }
        mmu_trace_flag(step, "wp", desc & D_WP);
        mmu_trace_flag(step, "u", desc & D_USED);
        if (table_long)
            mmu_trace_flag(step, "s", desc & D_S);
        // An access that breaks supervisor protection does not mark the descriptor as used. The
        // bit is also kept in desc, so the later write of the modified bit does not lose it.
        if (update && !(desc & D_USED) && !(s && !supervisor)) {
            desc |= D_USED;
            mmu_phys_write32(ctx, at, desc);
        }
        wp |= desc & D_WP;

        if (ddt == 1) {
            // A page descriptor may appear above the last level and then maps all the address bits
            // still left. With 22 left, descriptor $00800001 and address $00403004 give $00800000
            // + $3004 = $00803004, inside a 4 MB page.
            uint32_t frame = desc_lo & ~low_bits(page_size) & ~3u;
            result->physical = (address & low_bits(remaining)) + frame;
            result->valid = true;
            result->s = s;
            result->wp = wp != 0;
            result->m = (desc & D_MODIFIED) != 0;
            result->g = (desc & D_G) != 0;
            result->sg = sg;
            // Only a write that will be allowed marks the page as modified; a write-protected or
            // forbidden one leaves the descriptor alone.
            if (update && !result->m && !result->wp && write && (supervisor || !s)) {
                mmu_phys_write32(ctx, at, desc | D_MODIFIED);
                result->m = true;
            }
            result->status =
                (uint16_t)(levels | (result->wp ? MMU030_SR_WRITE_PROTECT : 0) |
                           (result->m ? MMU030_SR_MODIFIED : 0) | (s ? MMU030_SR_SUPERVISOR : 0));
            mmu_trace_flag(step, "m", desc & D_MODIFIED);
            mmu_trace_flag(step, "ci", desc & D_CI);
            mmu_trace_hex(step, "phys", frame);
            mmu_trace_dec(step, "size", 1u << remaining);
            mmu_trace_outcome(step, "hit");
            return;
        }

        table = desc_lo & ~0xFu;
        mmu_trace_hex(step, "next", table);
        if (table_long) {
            limit = (desc >> 16) & 0x7FFF;
            lower = (desc >> 31) != 0;
            trace_limit(step, limit, lower);
        }
        mmu_trace_outcome(step, "next");
        // This exit serves PTEST: the walk stops after the requested number of tables with valid
        // still false, and last_desc names the descriptor reached.
        if (level_limit > 0 && levels >= (uint32_t)level_limit) {
            result->status = (uint16_t)(levels | (wp ? MMU030_SR_WRITE_PROTECT : 0) |
                                        (s ? MMU030_SR_SUPERVISOR : 0));
            return;
        }
        // The order matters: pointer_long must take the format of the table just read, which
        // decides whether the next index has a limit, before table_long changes to the format of
        // the next table.
        pointer_long = table_long;
        table_long = ddt == 3;
    }
    result->status = (uint16_t)(levels | MMU030_SR_INVALID);
    mmu_trace_fault(mmu_trace_step(trace, "level"), "no page descriptor");
}

// ---- Cache --------------------------------------------------------------------

mmu_atc_entry_t *mmu030_atc_lookup(mmu_t *ctx, uint32_t address, bool supervisor)
{
    if (!ctx)
        return nullptr;
    // Without SRE both modes walk from the same root, so an entry loaded in one mode serves the
    // other as well.
    bool by_mode = (ctx->tc & MMU_TC_SRE) != 0;
    for (mmu_atc_entry_t &e : ctx->atc)
        if (e.valid && (address & e.mask) == e.logical && (!by_mode || e.supervisor == supervisor))
            return &e;
    return nullptr;
}

void mmu030_atc_flush_address(mmu_t *ctx, uint32_t address, bool supervisor)
{
    // Several entries can cover one address, so the lookup repeats until it finds none. Each turn
    // invalidates one, which guarantees an end.
    while (mmu_atc_entry_t *e = mmu030_atc_lookup(ctx, address, supervisor))
        e->valid = 0;
}

// ---- Translation ----------------------------------------------------------------

bool mmu030_translate(mmu_t *ctx, uint32_t address, bool write, bool supervisor, bool use_atc)
{
    if (!ctx || !ctx->enabled) {
        memory_fault_mmu = 0;
        return false;
    }
    // Recorded before anything can fault, so even a refused user access updates it.
    if (!supervisor)
        ctx->user_root = ctx->crp;
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    if (ctx->latch_state) {
        // The next translation uses the latch up whether it matches or not. Only a read at exactly
        // the latched address takes the stored page, and it is installed without write access.
        ctx->latch_state = 0;
        if (!write && address == ctx->latch_pc) {
            mmu_install_page(ctx, ctx->latch_logical >> MEMORY_PAGE_SHIFT,
                             ctx->latch_physical >> MEMORY_PAGE_SHIFT, supervisor, !supervisor,
                             false);
            return true;
        }
    }
    // Transparent translation comes before cache and tables: the logical page is its own physical
    // page, and protection in the tables does not apply.
    if (mmu_transparent_match(ctx, address, write, supervisor)) {
        mmu_install_page(ctx, page, page, supervisor, !supervisor, true);
        return mmu040_identity_ok(address, write);
    }

    if (use_atc) {
        const mmu_atc_entry_t *e = mmu030_atc_lookup(ctx, address, supervisor);
        // A cached entry is used only when the access needs nothing more from the tables. A
        // violation, or the first write to an unmodified page, falls through to the walk, which
        // sets the status or the modified bit.
        if (e && !(!supervisor && e->s) && !(write && e->wp) && (!write || e->m)) {
            // With logical base $00400000 and physical base $00800000, address $00403004 gives
            // $00403000 - $00400000 + $00800000 = $00803000.
            uint32_t physical = (address & ~MEMORY_PAGE_MASK) - e->logical + e->physical;
            uint32_t physical_page = physical >> MEMORY_PAGE_SHIFT;
            mmu_install_page(ctx, page, physical_page, supervisor, !supervisor && !e->s,
                             !e->wp && e->m);
            return mmu_fill_check(ctx, page, physical_page, write, supervisor);
        }
    }

    mmu030_walk_t walk;
    walk_for_access(&walk, ctx, address, write, supervisor, true, nullptr, 0);
    if (!walk.valid || (!supervisor && walk.s) || (write && walk.wp)) {
        if (ctx->kind == MMU_KIND_68030)
            ctx->psr = walk.status;
        memory_fault_mmu = 1;
        return false;
    }
    // Until M is set the page stays read-only, so that the first write
    // comes back here and marks the descriptor.
    uint32_t physical_page = walk.physical >> MEMORY_PAGE_SHIFT;
    mmu_install_page(ctx, page, physical_page, supervisor, !supervisor && !walk.s,
                     !walk.wp && (write || walk.m));
    // Old entries go before the new one is stored; otherwise the lookup could still find one whose
    // modified bit or protection is out of date.
    mmu030_atc_flush_address(ctx, address, supervisor);
    // A 4 KB page (shift 12) is fully covered by its fast entry and needs no place here. The upper
    // bound keeps the mask shift below 32.
    if (walk.page_shift >= 13 && walk.page_shift <= 31) {
        // The other 4 KB pieces of a large page are then filled without a walk.
        uint32_t mask = 0xFFFFFFFFu << walk.page_shift;
        mmu_atc_entry_t &e = ctx->atc[ctx->atc_next];
        e.logical = address & mask;
        e.mask = mask;
        // Taking away the offset inside the large page leaves its physical base, which the hit
        // path above adds back.
        e.physical = walk.physical - (address & ~mask);
        e.s = walk.s;
        e.wp = walk.wp;
        e.m = walk.m;
        e.supervisor = supervisor;
        e.valid = 1;
        ctx->atc_next = (ctx->atc_next + 1) % MMU_ATC_ENTRIES;
    }
    return mmu_fill_check(ctx, page, physical_page, write, supervisor);
}

void mmu030_pload(mmu_t *ctx, uint32_t address, bool write, bool supervisor)
{
    // The cache is bypassed, so unless the latch or a transparent register answers, the
    // descriptors are read again and their used and modified bits updated.
    mmu030_translate(ctx, address, write, supervisor, false);
}

uint16_t mmu030_ptest(mmu_t *ctx, uint32_t address, bool write, bool supervisor, int level,
                      uint32_t *descriptor)
{
    if (descriptor)
        *descriptor = 0;
    if (!ctx)
        return MMU030_SR_INVALID;
    uint16_t psr;
    // Level 0 asks what an access would meet, so disabled translation and transparent registers
    // count. Any other level goes straight to the tables.
    if (level == 0 && !ctx->enabled) {
        psr = 0;
    } else if (level == 0 && mmu_transparent_match(ctx, address, write, supervisor)) {
        psr = MMU030_SR_TRANSPARENT;
    } else {
        mmu030_walk_t walk;
        // update is false, so a test leaves the used and modified bits unchanged. Level 0 reaches
        // the walk as no limit.
        walk_for_access(&walk, ctx, address, write, supervisor, false, nullptr, level);
        psr = walk.status;
        if (ctx->kind == MMU_KIND_68851) {
            // For the 68851 the supervisor bit is reported only as a violation, so a supervisor
            // test of a supervisor page does not show it.
            bool s_violation = (walk.status & MMU030_SR_SUPERVISOR) && !supervisor;
            if (level != 0)
                psr = (uint16_t)((walk.status & 0x4C07) | (s_violation ? MMU030_SR_SUPERVISOR : 0));
            else
                psr = (uint16_t)((walk.status & 0x0C00) |
                                 ((!walk.valid || s_violation) ? 0x8400 : 0));
            if (walk.valid)
                psr |=
                    (uint16_t)((walk.m ? 0x200 : 0) | (walk.g ? 0x100 : 0) | (walk.sg ? 0x080 : 0));
        }
        if (descriptor)
            *descriptor = walk.last_desc;
    }
    // The status is stored for every kind, whereas a faulting translation stores it only for the
    // 68030.
    ctx->psr = psr;
    return psr;
}

bool mmu030_tc_consistent(uint32_t tc)
{
    uint32_t sum = 0;
    // The six 4-bit fields must together account for all 32 address bits. For $80C0AA00 they are
    // 12 + 0 + 10 + 10 + 0 + 0 = 32. Bit 23 is the top bit of the page-size field, so sizes below
    // 8 are refused.
    for (int shift = 0; shift <= 20; shift += 4)
        sum += (tc >> shift) & 15;
    return (tc & (1u << 23)) && sum == 32;
}

void mmu030_latch_pc_translation(mmu_t *ctx, uint32_t pc, bool supervisor)
{
    if (!ctx || ctx->mmu040 || !ctx->pc_latch_enable)
        return;
    // The address itself stays the answer when translation is off, a transparent register matches
    // or the walk finds no page.
    uint32_t physical = pc;
    if (ctx->enabled && !mmu_transparent_match(ctx, pc, false, supervisor)) {
        mmu030_walk_t walk;
        walk_for_access(&walk, ctx, pc, false, supervisor, false, nullptr, 0);
        if (walk.valid)
            physical = walk.physical;
    }
    ctx->latch_pc = pc;
    ctx->latch_logical = pc & ~MEMORY_PAGE_MASK;
    ctx->latch_physical = physical & ~MEMORY_PAGE_MASK;
    // With no memory behind the page the latch is disarmed, which also discards one armed earlier.
    ctx->latch_state = mmu_phys_host_ptr(ctx, ctx->latch_physical) ? 1 : 0;
}

void mmu030_map_lookup(mmu_t *ctx, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
                       mmu_walk_trace_t *trace)
{
    if (ctx && ctx->mmu040) {
        mmu040_map_lookup(ctx->mmu040, ctx, address, supervisor, fetch, out, trace);
        return;
    }
    *out = mmu_lookup_t{};
    if (!ctx || !ctx->enabled) {
        *out = {address, true, "identity", nullptr, "rw", 32};
        return;
    }
    const uint32_t regs[2] = {ctx->tt0, ctx->tt1};
    // TT0 is asked before TT1 and both before the tables, so the first match decides.
    for (int i = 0; i < 2; i++) {
        if (!lookup_tt_hit(regs[i], address, supervisor))
            continue;
        mmu_trace_step_t *step = mmu_trace_step(trace, "tt");
        mmu_trace_text(step, "name", i ? "tt1" : "tt0");
        mmu_trace_hex(step, "value", regs[i]);
        mmu_trace_outcome(step, "hit");
        *out = {address, true, "tt", nullptr, ((regs[i] >> 12) & 3) == 3 ? "ro" : "rw", 24};
        return;
    }
    mmu030_walk_t walk;
    walk_for_access(&walk, ctx, address, false, supervisor, false, trace, 0);
    // An invalid walk still reports the logical address, so valid has to be checked before phys is
    // used.
    out->phys = walk.valid ? walk.physical : address;
    out->valid = walk.valid;
    out->via = "page";
    // For a user lookup a supervisor page reads as "none" even when it is write-protected as well.
    out->access = (!supervisor && walk.s) ? "none" : walk.wp ? "ro" : "rw";
    out->page_shift = (int32_t)walk.page_shift;
}

bool mmu030_translate_root(mmu_t *ctx, uint32_t address, uint64_t root, uint32_t *physical)
{
    // A zero root is refused before physical is written. That is the value user_root has until a
    // user access has been translated.
    if (!ctx || !root || !physical)
        return false;
    *physical = address;
    if (!ctx->enabled || mmu_transparent_match(ctx, address, false, false))
        return true;
    mmu030_walk_t walk;
    // The given root replaces CRP and SRP, while the table layout still comes from the current TC.
    // The walk is a user-mode read that changes no descriptor.
    mmu030_walk(&walk, ctx, root, "crp", address, false, false, false, nullptr, 0);
    if (walk.valid)
        *physical = walk.physical;
    return walk.valid;
}
