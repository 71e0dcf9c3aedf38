/*
 * Answers the debugger's translation questions by running ppc_mmu_lookup and reshaping its result,
 * either as a full mmu_lookup_t or as a bare physical address. ppc_mmu_inspect lends the lookup a
 * ppc_walk_t, in which the deciding route, the access rights and the run size come back, and reads
 * them afterwards. The trace helpers fill in that same record and its steps. A refusal on
 * protection grounds is retried as supervisor, so callers learn where an address leads even when
 * the current state may not touch it.
 */
#include "core/cpu/ppc/ppc_mmu_debug.h"

#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_object.h"

namespace {

constexpr uint32_t SR_T = 0x80000000;
constexpr uint32_t SR_KS = 0x40000000;
constexpr uint32_t SR_KP = 0x20000000;
constexpr uint32_t BUID_MEMORY_FORCED = 0x7F;

}  // namespace

void ppc_trace_segment(ppc_walk_t *trace, uint32_t ea, uint32_t sr, bool pr, bool next)
{
    if (!trace)
        return;
    mmu_trace_step_t *step = mmu_trace_step(trace->steps, "segment");
    mmu_trace_text(step, "name", "sr");
    mmu_trace_dec(step, "index", ea >> 28);
    mmu_trace_hex(step, "desc", sr);
    mmu_trace_flag(step, "t", sr & SR_T);
    mmu_trace_flag(step, "ks", sr & SR_KS);
    mmu_trace_flag(step, "kp", sr & SR_KP);
    // The key follows the privilege asked about: Kp when pr is true, Ks when it is false.
    mmu_trace_dec(step, "key", (sr & (pr ? SR_KP : SR_KS)) != 0);
    if (!(sr & SR_T)) {
        mmu_trace_hex(step, "vsid", sr & 0xFFFFFF);
        mmu_trace_outcome(step, next ? "next" : "miss");
        return;
    }
    // A direct-store segment decides the translation whether or not a step
    // could be recorded.
    trace->via = "segment";
    trace->readable = trace->writable = 1;
    trace->run_size = 28;
    const uint32_t buid = (sr >> 20) & 0x1FF;
    mmu_trace_hex(step, "buid", buid);
    if (buid == BUID_MEMORY_FORCED) {
        // The low four bits of sr replace the segment number: sr 0x87F00005 with ea 0xC0001234
        // gives 0x50001234.
        mmu_trace_hex(step, "phys", (sr << 28) | (ea & 0x0FFFFFFF));
        mmu_trace_outcome(step, "hit");
    } else {
        mmu_trace_fault(step, "direct-store");
    }
}

void ppc_trace_bat_hit(mmu_trace_step_t *step, int index, uint32_t upper, uint32_t lower,
                       uint32_t key, uint32_t pp, uint32_t length, uint32_t phys)
{
    mmu_trace_outcome(step, "hit");
    mmu_trace_dec(step, "index", (uint32_t)index);
    mmu_trace_hex(step, "desc", upper);
    mmu_trace_hex(step, "desc_lo", lower);
    mmu_trace_dec(step, "key", key);
    mmu_trace_dec(step, "pp", pp);
    mmu_trace_hex(step, "size", length);
    mmu_trace_hex(step, "phys", phys);
}

void ppc_mmu_inspect(ppc_t *cpu, uint32_t ea, bool data_side, bool pr, mmu_lookup_t *out,
                     mmu_walk_trace_t *trace)
{
    const bool enabled = cpu->msr & (data_side ? PPC_MSR_DR : PPC_MSR_IR);
    if (!data_side && !enabled) {
        *out = {ea, true, "identity", nullptr, "rw", 32};
        return;
    }
    ppc_walk_t walk = {trace, nullptr, nullptr, "page", 1, 1, 12};
    ppc_xlate_t x;
    // The walk starts out as a readable and writable 4 KB page, so those values stand wherever the
    // lookup writes nothing. The retry below passes no walk, which keeps the access of the first,
    // refused attempt.
    int status = ppc_mmu_lookup(cpu, ea, pr, false, !data_side, enabled, true, &x, &walk);
    // What the supervisor may reach still translates: the access shows
    // what the asked-for state may do with it.
    if (status == PPC_XLATE_PROTECTION && ppc_mmu_lookup(cpu, ea, false, false, !data_side, enabled,
                                                         true, &x, nullptr) == PPC_XLATE_OK)
        status = PPC_XLATE_OK;
    out->valid = status == PPC_XLATE_OK;
    out->phys = out->valid ? x.phys : ea;
    out->via = walk.via;
    out->space = nullptr;
    out->access = !walk.readable ? "none" : walk.writable ? "rw" : "ro";
    // On the 604 and 750 a 128 KB BAT may cover any block of a larger region.
    out->page_shift = walk.run_size;
    // A 256 MB run (28) is thus reported as 17, while a 4 KB page stays 12.
    if (cpu->model != PPC_601 && enabled && walk.run_size > 16)
        out->page_shift = 17;
}

uint32_t ppc_debug_translate(ppc_t *cpu, uint32_t ea, bool data_side, bool *valid)
{
    mmu_lookup_t r{};
    ppc_mmu_inspect(cpu, ea, data_side, cpu->msr & PPC_MSR_PR, &r, nullptr);
    *valid = r.valid;
    return r.phys;
}

uint32_t ppc_debug_translate_forced(ppc_t *cpu, uint32_t ea, bool *valid)
{
    ppc_xlate_t x;
    // User privilege is tried first and supervisor only after a protection refusal; a missing
    // translation is not retried.
    int status = ppc_mmu_lookup(cpu, ea, true, false, false, true, true, &x, nullptr);
    if (status == PPC_XLATE_PROTECTION)
        status = ppc_mmu_lookup(cpu, ea, false, false, false, true, true, &x, nullptr);
    *valid = status == PPC_XLATE_OK;
    return *valid ? x.phys : ea;
}
