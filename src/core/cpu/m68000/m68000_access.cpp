// The 68000's operand and memory-access routines as calls: the switch core
// inlines the same paths (m68000_internal.h); MOVEM and the BCD arithmetic
// live here for every tier.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

uint16_t m68000_fetch16(cpu_t *cpu, bool advance)
{
    uint16_t w = memory_cpu_read_16(cpu->pc);
    if (advance)
        cpu->pc += 2;
    return w;
}

uint32_t m68000_fetch32(cpu_t *cpu, bool advance)
{
    uint32_t l = memory_cpu_read_32(cpu->pc);
    if (advance)
        cpu->pc += 4;
    return l;
}

uint16_t m68000_read16(cpu_t *cpu, uint32_t address)
{
    return (uint16_t)read<2>(cpu, address);
}

uint32_t m68000_read32(cpu_t *cpu, uint32_t address)
{
    return read<4>(cpu, address);
}

void m68000_write16(cpu_t *cpu, uint32_t address, uint16_t value)
{
    write<2>(cpu, address, value);
}

void m68000_write32(cpu_t *cpu, uint32_t address, uint32_t value)
{
    write<4>(cpu, address, value);
}

uint32_t m68000_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance)
{
    if (mode != 6 && mode != 7)
        return 0xFFFFFFFF;
    uint32_t ea = (uint32_t)(mode << 3 | (reg & 7));
    ea_loc_t loc = size == 1   ? ea_locate<1>(cpu, ea)
                   : size == 2 ? ea_locate<2>(cpu, ea)
                               : ea_locate<4>(cpu, ea);
    if (advance)
        cpu->pc = loc.pc;
    return loc.addr;
}

uint8_t m68000_get_ccr(const cpu_t *cpu)
{
    return (uint8_t)((cpu->x ? 0x10 : 0) | (cpu->n ? 0x08 : 0) | (cpu->z ? 0x04 : 0) |
                     (cpu->v ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}

// ---- MOVEM --------------------------------------------------------------------

namespace {

// The start address of a MOVEM operand other than -(An) and (An)+.
uint32_t movem_address(cpu_t *cpu, uint32_t ea, int size)
{
    uint32_t mode = (ea >> 3) & 7, reg = ea & 7;
    if (mode == 2 || mode == 3)
        return cpu->a[reg];
    if (mode == 5)
        return cpu->a[reg] + sext<2>(fetch16(cpu));
    return m68000_ea_address(cpu, size, (int)mode, (int)reg, true);
}

template <int S>
void movem_store(cpu_t *cpu, uint32_t ea)
{
    uint32_t mask = fetch16(cpu);
    if (memory_fault_pending)
        return;
    uint32_t reg = ea & 7;
    if (((ea >> 3) & 7) == 4) {
        // -(An): the mask runs A7 (bit 0) down to D0 (bit 15); An itself is
        // stored as it was before the instruction.
        uint32_t addr = cpu->a[reg];
        for (int bit = 0; bit < 16; bit++) {
            if (!(mask & (1u << bit)))
                continue;
            addr -= S;
            write<S>(cpu, addr, cpu->r[15 - bit]);
            if (memory_fault_pending)
                return;
        }
        cpu->a[reg] = addr;
        return;
    }
    uint32_t addr = movem_address(cpu, ea, S);
    for (int bit = 0; bit < 16; bit++) {
        if (!(mask & (1u << bit)))
            continue;
        write<S>(cpu, addr, cpu->r[bit]);
        addr += S;
        if (memory_fault_pending)
            return;
    }
}

template <int S>
void movem_load(cpu_t *cpu, uint32_t ea)
{
    uint32_t mask = fetch16(cpu);
    if (memory_fault_pending)
        return;
    uint32_t addr = movem_address(cpu, ea, S);
    // Nothing is loaded unless every read succeeds.
    uint32_t values[16];
    for (int bit = 0; bit < 16; bit++) {
        if (!(mask & (1u << bit)))
            continue;
        values[bit] = sext<S>(read<S>(cpu, addr));
        addr += S;
        if (memory_fault_pending)
            return;
    }
    for (int bit = 0; bit < 16; bit++)
        if (mask & (1u << bit))
            cpu->r[bit] = values[bit];
    if (((ea >> 3) & 7) == 3)
        cpu->a[ea & 7] = addr;
}

}  // namespace

void m68000_movem_store(cpu_t *cpu, int ea, int size)
{
    if (size == 16)
        movem_store<2>(cpu, (uint32_t)ea);
    else
        movem_store<4>(cpu, (uint32_t)ea);
}

void m68000_movem_load(cpu_t *cpu, int ea, int size)
{
    if (size == 16)
        movem_load<2>(cpu, (uint32_t)ea);
    else
        movem_load<4>(cpu, (uint32_t)ea);
}

// ---- BCD ------------------------------------------------------------------------
// Digit corrections from the carry vectors, without tables or per-digit
// branches; every bit-7 test looks at bit 7 alone, even of a value that has
// grown past 8 bits.

uint8_t m68000_bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    uint32_t d = dst, s = src;
    uint32_t sum = (d + s + (cpu->x ? 1 : 0)) & 0xFF;
    uint32_t k = ((d | s) & ~sum) | (d & s);
    uint32_t j = (sum ^ (sum + 0x66)) >> 1;
    uint32_t t = (k | j) & 0x88;
    uint32_t r = sum + t - t / 4;
    uint32_t c = ((k & 0x80) | (sum & ~r & 0x80)) != 0;
    cpu->c = cpu->x = c;
    cpu->v = (r & ~sum & 0x80) != 0;
    cpu->n = r & 0x80;
    if (r & 0xFF)
        cpu->z = 0;
    return (uint8_t)r;
}

uint8_t m68000_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    uint32_t d = dst, s = src;
    uint32_t diff = (d - s - (cpu->x ? 1 : 0)) & 0xFF;
    uint32_t k = ((~d & s) | ((~d | s) & diff)) & 0xFF;
    uint32_t t = k & 0x88;
    uint32_t r = diff - t + t / 4;
    uint32_t c = ((k & 0x80) | (r & ~diff & 0x80)) != 0;
    cpu->c = cpu->x = c;
    cpu->v = (diff & ~r & 0x80) != 0;
    cpu->n = r & 0x80;
    if (r & 0xFF)
        cpu->z = 0;
    return (uint8_t)r;
}
