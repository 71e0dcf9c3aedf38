// Stands in for the predecoded executor's run loop and its specialised
// handlers, which are not built yet: the loop finds the page's block, decodes
// entries lazily as they are reached and runs every instruction, whatever its
// handler id, through the single-opcode interpreter with the opcode taken
// from the block's decoded page copy. Whoever builds the real executor
// removes this file.
#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode_ids.h"

namespace {

// The opcode at the even, masked PC: from its block when the page has one
// (decoding the entry on first use), else from memory.
uint32_t fetch_opcode(uint32_t pc)
{
    uint32_t a = pc & memory_address_mask;
    uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
    if (!(e & 1))
        return memory_read_16(a);
    uint32_t guest_page = pc & ~MEMORY_PAGE_MASK;
    uint8_t *host_page = memory_fast_host(e, a & ~MEMORY_PAGE_MASK);
    predecode_block_t *b = predecode_find_block(host_page, guest_page, PREDECODE_FAMILY_68K);
    if (!b)
        return memory_load_be<uint16_t>(host_page + (a & MEMORY_PAGE_MASK));
    predecode_current_block = b;
    uint32_t index = (pc & MEMORY_PAGE_MASK) >> 1;
    predecode_entry_t &entry = b->entries[index];
    if (entry.id == M68K_HANDLER_UNDECODED)
        m68000_predecode_entry(b, index, guest_page);
    if (entry.id == M68K_HANDLER_CROSS)
        predecode_counters.generic_cross++;
    predecode_counters.generic_steps++;
    return reinterpret_cast<const uint16_t *>(b->page_copy)[index];
}

}  // namespace

void m68000_predecoded_run(cpu_t *cpu, int *budget)
{
    m68000_slice_begin(cpu, budget);
    while (*budget > 0) {
        uint32_t pc = cpu->pc & 0xFFFFFF;
        cpu->pc = pc;
        if (__builtin_expect(pc & 1, 0)) {
            m68000_fetch_address_error(cpu);
            break;
        }
        uint32_t op = fetch_opcode(pc);
        cpu->insn_pc = pc;
        if (!memory_fault_pending) {
            cpu->core[0] = op;
            cpu->core[1] = pc;
        }
        cpu->pc = pc + 2;
        *budget -= *budget > 0;
        m68000_generic_step(cpu, budget, op);
    }
    m68000_slice_end(cpu, budget);
}
