// The 68000's predecoded executor: the run loop, the block lookup with its
// page cache, the dispatch with the budget rule, the fixed handlers 0 to 3
// and the generic path through the single-opcode interpreter.
//
// Between page transitions the PC lives in the entry pointer: register-only
// handlers write neither word [0] nor word [40], and the run exit writes
// both back. Words [40] to [42] of the register-only instructions are
// written when the block changes, before a generic step, and at the run
// exit, from the last entry dispatched.

#include "core/cpu/m68000/m68000_pdx.h"

#include <mutex>

#include "core/cpu/m68000/m68000_oc.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"

pdx_handler_t m68000_pdx_table[PDX_TABLE_SIZE];

namespace {

using namespace pdx;

// Words [40] to [42] of the last instruction dispatched from the block.
void flush_last(pdx_run_t *run)
{
    if (!run->last)
        return;
    uint32_t address = address_of(run, run->last);
    run->cpu->insn_pc = address;
    prologue(run, run->last, address);
    run->last = nullptr;
}

// The retired-instruction count of the pool's current block, which the
// store hook weighs against the stores into the page.
void account(pdx_run_t *run, predecode_block_t *next)
{
    if (predecode_current_block)
        predecode_current_block->retired +=
            predecode_current_block->budget_snapshot - (uint32_t)*run->budget;
    predecode_current_block = next;
    if (next)
        next->budget_snapshot = (uint32_t)*run->budget;
}

// One instruction at word [0] through the single-opcode interpreter.
void generic_path(pdx_run_t *run)
{
    cpu_t *cpu = run->cpu;
    int *budget = run->budget;
    if (*budget <= 0)
        return;
    predecode_counters.generic_steps++;
    flush_last(run);
    uint32_t pc = cpu->pc & 0xFFFFFF;
    cpu->pc = pc;
    if (pc & 1) {
        m68000_fetch_address_error(cpu);
        return;
    }
    // An opcode at an even PC never crosses its page.
    uint32_t a = pc & memory_address_mask;
    uint64_t te = memory_read_table[a >> MEMORY_PAGE_SHIFT];
    uint32_t op = (te & 1) ? memory_load_be<uint16_t>(memory_fast_host(te, a)) : memory_read_16(a);
    cpu->insn_pc = pc;
    if (!memory_fault_pending) {
        cpu->core[0] = op;
        cpu->core[1] = pc;
    }
    cpu->pc = pc + 2;
    *budget -= *budget > 0;
    m68000_generic_step(cpu, budget, op);
}

// The entry of the PC, or null for the generic path (no block for the
// page, or an odd PC).
const predecode_entry_t *lookup(pdx_run_t *run)
{
    cpu_t *cpu = run->cpu;
    uint32_t pc = cpu->pc & 0xFFFFFF;
    uint32_t mask = memory_address_mask;
    uint32_t a = pc & mask;
    if (run->block) {
        if (pc - run->page_base < 4096 && !(pc & 1)) {
            uint64_t te = memory_read_table[a >> MEMORY_PAGE_SHIFT];
            if ((te & 1) && memory_fast_host(te, mask & run->page_base) == run->block->host_page)
                return &run->entries[(pc - run->page_base) >> 1];
        }
    } else if (run->declined && (pc ^ run->page_base) < 4096) {
        return nullptr;
    }

    flush_last(run);
    run->page_base = pc & 0xFFF000;
    predecode_block_t *block = nullptr;
    if (pc & 1) {
        run->declined = false;
    } else {
        uint64_t te = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        if (!(te & 1)) {
            predecode_counters.relookup_nomap++;
            run->declined = false;
        } else {
            uint8_t *host = memory_fast_host(te, mask & run->page_base);
            block = predecode_find_block(host, run->page_base, PREDECODE_FAMILY_68K);
            if (!block) {
                predecode_counters.relookup_nopool++;
                run->declined = true;
            }
        }
    }
    account(run, block);
    run->block = block;
    if (!block)
        return nullptr;
    run->declined = false;
    run->entries = block->entries;
    return &run->entries[(pc - run->page_base) >> 1];
}

// Id 0: decode on first use and run the decoded entry without charging
// the budget again.
const predecode_entry_t *h_undecoded(pdx_run_t *run, const predecode_entry_t *e)
{
    uint32_t index = index_of(run, e);
    m68000_predecode_entry(run->block, index, run->page_base);
    uint32_t id = e->id;
    if (id >= M68K_HANDLER_COUNT)
        return m68000_pdx_fallback(run, e);
    if (*run->budget == 0 && (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
        id--;
    return m68000_pdx_table[id](run, e);
}

const predecode_entry_t *h_cross(pdx_run_t *run, const predecode_entry_t *e)
{
    predecode_counters.generic_cross++;
    return m68000_pdx_fallback(run, e);
}

const predecode_entry_t *h_generic(pdx_run_t *run, const predecode_entry_t *e)
{
    predecode_counters.generic_declined++;
    return m68000_pdx_fallback(run, e);
}

// Id 3, after the page's last entry: on to the next page, for free.
const predecode_entry_t *h_sentinel(pdx_run_t *run, const predecode_entry_t *)
{
    ++*run->budget;
    run->last = nullptr;  // an instruction of the next page runs before the run ends
    run->cpu->pc = run->page_base + 4096;
    return nullptr;
}

void build_table()
{
    for (pdx_handler_t &h : m68000_pdx_table)
        h = m68000_pdx_fallback;
    m68000_pdx_table[M68K_HANDLER_UNDECODED] = h_undecoded;
    m68000_pdx_table[M68K_HANDLER_CROSS] = h_cross;
    m68000_pdx_table[M68K_HANDLER_GENERIC] = h_generic;
    m68000_pdx_table[M68K_HANDLER_END] = h_sentinel;
    m68000_oc_register(m68000_pdx_table);
    m68000_pdx_fill_move(m68000_pdx_table);
    m68000_pdx_fill_alu(m68000_pdx_table);
    m68000_pdx_fill_flow(m68000_pdx_table);
    m68000_pdx_fill_misc(m68000_pdx_table);
}

}  // namespace

const predecode_entry_t *m68000_pdx_resume(pdx_run_t *run)
{
    if (run->after != PDX_LOOKUP)
        return nullptr;
    // The hit test of the block lookup.
    uint32_t pc = run->cpu->pc & 0xFFFFFF;
    uint32_t offset = pc - run->page_base;
    if (offset >= 4096 || (pc & 1))
        return nullptr;
    uint32_t mask = memory_address_mask;
    uint64_t te = memory_read_table[(pc & mask) >> MEMORY_PAGE_SHIFT];
    if (!(te & 1) || memory_fast_host(te, mask & run->page_base) != run->block->host_page)
        return nullptr;
    return dispatch<true>(run, &run->entries[offset >> 1]);
}

const predecode_entry_t *m68000_pdx_give_back(pdx_run_t *run, const predecode_entry_t *e)
{
    ++*run->budget;
    return e;
}

const predecode_entry_t *m68000_pdx_fallback(pdx_run_t *run, const predecode_entry_t *e)
{
    ++*run->budget;
    run->after = PDX_GENERIC;
    run->cpu->pc = address_of(run, e);
    return nullptr;
}

void m68000_predecoded_run(cpu_t *cpu, int *budget)
{
    static std::once_flag built;
    std::call_once(built, build_table);

    m68000_slice_begin(cpu, budget);
    pdx_run_t run{cpu, budget, nullptr, nullptr, 1, false, PDX_LOOKUP, nullptr, 1};
    const predecode_entry_t *e = nullptr;
    for (;;) {
        e = lookup(&run);
        if (!e) {
            if (*budget <= 0)
                break;
            generic_path(&run);
            continue;
        }
        do {
            int left = *budget;
            if (left == 1) {
                e = dispatch_last(&run, e);
            } else {
                run.floor = left > PDX_CHAIN_LIMIT ? left - PDX_CHAIN_LIMIT : 1;
                e = dispatch(&run, e);
            }
        } while (e && *budget > 0);
        if (e)
            break;  // the slice is over
        if (run.after == PDX_GENERIC) {
            run.after = PDX_LOOKUP;
            generic_path(&run);
        }
    }
    if (e) {
        uint32_t pc = address_of(&run, e);
        if (pc != (cpu->pc & 0xFFFFFF))
            cpu->pc = pc;
    }
    flush_last(&run);
    account(&run, nullptr);
    m68000_slice_end(cpu, budget);
}
