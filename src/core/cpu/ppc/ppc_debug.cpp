// The PowerPC's operations of the debugger's record: program counter,
// disassembly, the side-effect-free translations, and the register maps.
// None of them fails: what does not translate reads as the word 0 or comes
// back with a valid flag of 0.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_disasm.h"
#include "core/cpu/ppc/ppc_mmu_debug.h"
#include "core/cpu/ppc/ppc_object.h"
#include "core/memory/memory_debug.h"

namespace {

// Gives a debugger access to one PowerPC core through plain functions that take the core as an
// untyped pointer, which as_ppc casts back without a check. ppc_debug_ops_fill stores these
// functions in a table, and calls come in through it. Address queries hand over to the
// ppc_debug_translate family, and disassembly chains such a translation with a memory peek and the
// decoder. Register queries copy core state into a map builder supplied by the caller.
ppc_t *as_ppc(void *cpu)
{
    return static_cast<ppc_t *>(cpu);
}

}  // namespace

// Returns the length of the full text, as vsnprintf does, so a result of size or more means the
// text was cut.
int ppc_snprintf(char *buffer, size_t size, const char *format, ...)
{
    if (!buffer || !size)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

uint32_t ppc_dbg_get_pc(void *cpu)
{
    return as_ppc(cpu)->pc;
}

void ppc_dbg_set_pc(void *cpu, uint32_t value)
{
    as_ppc(cpu)->pc = value;
}

int ppc_dbg_disassemble(void *cpu, uint32_t address, char *buffer, size_t size)
{
    ppc_t *c = as_ppc(cpu);
    bool valid = false;
    // Looks the address up as an instruction fetch, because code and data can map the same address
    // differently.
    const uint32_t phys = ppc_debug_translate(c, address, false, &valid);
    // In little-endian mode the PowerPC flips address bit 2 for word accesses, so the word for
    // 0x1000 is peeked at 0x1004. The 0 used for an unmapped address has no decoding and prints as
    // .long.
    const uint32_t word = valid ? memory_peek_32(c->msr & PPC_MSR_LE ? phys ^ 4 : phys) : 0;
    ppc_disasm_result_t r;
    ppc_disassemble(word, address, c->model, &r);
    ppc_snprintf(buffer, size, "%s", r.text);
    return 4;
}

uint32_t ppc_dbg_translate(void *cpu, uint32_t address, int *valid)
{
    bool ok = false;
    const uint32_t phys = ppc_debug_translate(as_ppc(cpu), address, true, &ok);
    *valid = ok;
    return phys;
}

uint32_t ppc_dbg_translate_forced(void *cpu, uint32_t address, int *valid)
{
    bool ok = false;
    const uint32_t phys = ppc_debug_translate_forced(as_ppc(cpu), address, &ok);
    *valid = ok;
    return phys;
}

uint32_t ppc_dbg_translate_fetch(void *cpu, uint32_t address, int *valid)
{
    bool ok = false;
    const uint32_t phys = ppc_debug_translate(as_ppc(cpu), address, false, &ok);
    *valid = ok;
    return phys;
}

void ppc_dbg_registers(void *cpu, value_map_builder_t *map)
{
    const ppc_t *c = as_ppc(cpu);
    for (int i = 0; i < 32; i++) {
        char name[8];
        ppc_snprintf(name, sizeof name, "r%d", i);
        value_map_builder_put(map, name, val_int(c->gpr[i]));
    }
    const struct {
        const char *name;
        uint32_t value;
    } named[] = {{"pc", c->pc},   {"lr", c->lr},   {"ctr", c->ctr},   {"cr", c->cr},
                 {"xer", c->xer}, {"msr", c->msr}, {"srr0", c->srr0}, {"srr1", c->srr1}};
    for (const auto &r : named)
        value_map_builder_put(map, r.name, val_int(r.value));
    if (c->model == PPC_601)
        value_map_builder_put(map, "mq", val_int(c->mq));
}

bool ppc_dbg_fpu_registers(void *cpu, value_map_builder_t *map)
{
    const ppc_t *c = as_ppc(cpu);
    value_t *items = nullptr;
    size_t n = 0, capacity = 0;
    for (int i = 0; i < 32; i++) {
        const uint64_t bits = c->fpr[i];
        double x;
        std::memcpy(&x, &bits, sizeof x);
        char hex[24], text[40];
        // The raw bits are reported as well because the text "NaN" drops the sign and payload.
        ppc_snprintf(hex, sizeof hex, "%016llX", (unsigned long long)bits);
        if (std::isnan(x))
            ppc_snprintf(text, sizeof text, "NaN");
        else if (std::isinf(x))
            ppc_snprintf(text, sizeof text, x < 0 ? "-Inf" : "Inf");
        else
            ppc_snprintf(text, sizeof text, "%.17g", x);
        value_map_builder_t *entry = value_map_builder_new();
        value_map_builder_put(entry, "hex", val_str(hex));
        value_map_builder_put(entry, "val", val_str(text));
        value_t item = value_map_builder_finish(entry);
        // An item the list did not take is still owned here and must be freed. The list then has
        // fewer than 32 entries, so later registers move down an index.
        if (!value_list_append(&items, &n, &capacity, item))
            value_free(&item);
    }
    value_map_builder_put(map, "fpr", val_list(items, n));
    value_map_builder_put(map, "fpscr", val_int(c->fpscr));
    return true;
}

bool ppc_dbg_is_supervisor(void *cpu)
{
    // PR set means problem (user) state, so supervisor is the clear bit.
    return !(as_ppc(cpu)->msr & PPC_MSR_PR);
}

void ppc_debug_ops_fill(cpu_debug_ops_t *ops)
{
    *ops = {};
    ops->get_pc = ppc_dbg_get_pc;
    ops->set_pc = ppc_dbg_set_pc;
    ops->disassemble = ppc_dbg_disassemble;
    ops->translate = ppc_dbg_translate;
    ops->translate_data_forced = ppc_dbg_translate_forced;
    ops->registers = ppc_dbg_registers;
    ops->fpu_registers = ppc_dbg_fpu_registers;
    ops->translate_fetch = ppc_dbg_translate_fetch;
    ops->is_supervisor = ppc_dbg_is_supervisor;
}
