// The debugger's operations record for the 68K.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/disasm.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/mmu.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory_debug.h"
#include "core/object/number_text.h"

namespace {

cpu_t *as_cpu(void *cpu)
{
    return static_cast<cpu_t *>(cpu);
}

uint32_t get_pc(void *cpu)
{
    return as_cpu(cpu)->pc;
}

void set_pc(void *cpu, uint32_t pc)
{
    as_cpu(cpu)->pc = pc;
}

int disassemble(void *cpu, uint32_t address, char *text, size_t size)
{
    uint16_t words[16];
    for (int i = 0; i < 16; i++)
        words[i] = memory_peek_16(address + 2u * (uint32_t)i);
    return 2 * m68k_disassemble_model(as_cpu(cpu)->model, words, 16, text, size);
}

// The debugger's translation: through the Lisa segment MMU when one is
// current, else through the MMU context (the address itself without one).
uint32_t translate(void *cpu, uint32_t address, int *valid)
{
    uint32_t physical = address;
    bool supervisor = as_cpu(cpu)->s != 0;
    bool ok =
        lisa_mmu_current()
            ? lisa_mmu_translate_query(lisa_mmu_current(), address, supervisor, &physical, nullptr)
            : mmu_translate_debug(memory_mmu_current(), address, supervisor, &physical);
    if (valid)
        *valid = ok ? 1 : 0;
    return physical;
}

void put_u32(value_map_builder_t *map, const char *key, uint32_t value)
{
    value_map_builder_put(map, key, val_uint(4, value));
}

void registers(void *cpu, value_map_builder_t *map)
{
    cpu_t *c = as_cpu(cpu);
    char key[16];
    for (int i = 0; i < 8; i++) {
        std::snprintf(key, sizeof key, "d%d", i);
        put_u32(map, key, c->d[i]);
    }
    for (int i = 0; i < 8; i++) {
        std::snprintf(key, sizeof key, "a%d", i);
        put_u32(map, key, c->a[i]);
    }
    put_u32(map, "pc", c->pc);
    put_u32(map, "sr", cpu_get_sr(c));
    // As the "cpu" object shows them: the live A7 for the selected stack.
    put_u32(map, "usp", *cpu_stack_slot(c, CPU_STACK_USER));
    put_u32(map, "ssp", *cpu_stack_slot(c, CPU_STACK_SUPERVISOR));
}

// The register's value for people: NaN, the infinities and the zeros by
// name, anything else as the FPU converts it to double (on a scratch status
// record, so that the real FPSR is not touched).
void fp_value_text(const fpu_reg_t &reg, char *text, size_t size)
{
    bool negative = (reg.exp & FPU_SIGN_BIT) != 0;
    uint16_t field = reg.exp & FPU_EXP_MASK;
    if (field == FPU_EXP_MASK) {
        std::snprintf(text, size, "%s", (reg.mant << 1) ? "NaN" : negative ? "-Inf" : "Inf");
        return;
    }
    if (field == 0 && reg.mant == 0) {
        std::snprintf(text, size, "%s", negative ? "-0" : "0");
        return;
    }
    fpu_state_t scratch{};
    double value = std::bit_cast<double>(fpx_to_double(&scratch, reg.exp, reg.mant));
    // Seventeen digits, an exponent and a sign: never near the 352 bytes the
    // text can hold, but cut to the caller's size all the same.
    const number_text_t number = number_general(value, 17);
    const size_t length = std::min(std::strlen(number.text), size ? size - 1 : 0);
    if (size) {
        std::memcpy(text, number.text, length);
        text[length] = '\0';
    }
}

bool fpu_registers(void *cpu, value_map_builder_t *map)
{
    const fpu_state_t *fpu = as_cpu(cpu)->fpu;
    if (!fpu)
        return false;
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    for (const fpu_reg_t &reg : fpu->fp) {
        char hex[24], text[40];
        std::snprintf(hex, sizeof hex, "%04X_%016llX", reg.exp, (unsigned long long)reg.mant);
        fp_value_text(reg, text, sizeof text);
        value_map_builder_t *entry = value_map_builder_new();
        if (!entry) {
            value_list_append(&items, &count, &capacity, val_error("out of memory"));
            continue;
        }
        value_map_builder_put(entry, "hex", val_str(hex));
        value_map_builder_put(entry, "val", val_str(text));
        value_list_append(&items, &count, &capacity, value_map_builder_finish(entry));
    }
    value_map_builder_put(map, "fp", val_list(items, count));
    put_u32(map, "fpcr", fpu->fpcr);
    put_u32(map, "fpsr", fpu->fpsr);
    put_u32(map, "fpiar", fpu->fpiar);
    return true;
}

bool is_supervisor(void *cpu)
{
    return as_cpu(cpu)->s != 0;
}

}  // namespace

void cpu_debug_ops_build(cpu_debug_ops_t *ops, cpu_t *cpu)
{
    *ops = cpu_debug_ops_t{};
    ops->cpu = cpu;
    ops->get_pc = get_pc;
    ops->set_pc = set_pc;
    ops->disassemble = disassemble;
    ops->translate = translate;
    ops->name = "m68k";
    ops->registers = registers;
    ops->fpu_registers = fpu_registers;
    ops->is_supervisor = is_supervisor;
}
