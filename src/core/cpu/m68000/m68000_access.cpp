// The 68000's operand and memory-access routines as calls: the switch core
// inlines the same paths (m68000_internal.h); MOVEM and the BCD arithmetic
// live here for every tier.

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"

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
    if (((ea >> 3) & 7) == 4)
        m68000_movem_store_predec(cpu, mask, 36 + 4 * (ea & 7), S * 8);
    else
        m68000_movem_store_list(cpu, mask, movem_address(cpu, ea, S), S * 8);
}

template <int S>
void movem_load(cpu_t *cpu, uint32_t ea)
{
    uint32_t mask = fetch16(cpu);
    if (memory_fault_pending)
        return;
    uint32_t addr = movem_address(cpu, ea, S);
    int writeback = ((ea >> 3) & 7) == 3 ? (int)(36 + 4 * (ea & 7)) : -1;
    m68000_movem_load_list(cpu, mask, addr, S * 8, writeback);
}

template <int S>
void movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg)
{
    // The mask runs A7 (bit 0) down to D0 (bit 15); An itself is stored as
    // it was before the instruction, since it changes only at the end.
    uint32_t addr = reg_at(cpu, reg);
    for (int bit = 0; bit < 16; bit++) {
        if (!(mask & (1u << bit)))
            continue;
        addr -= S;
        write<S>(cpu, addr, cpu->r[15 - bit]);
        if (memory_fault_pending)
            return;
    }
    reg_at(cpu, reg) = addr;
}

template <int S>
uint32_t movem_store_list(cpu_t *cpu, uint32_t mask, uint32_t addr)
{
    for (int bit = 0; bit < 16; bit++) {
        if (!(mask & (1u << bit)))
            continue;
        write<S>(cpu, addr, cpu->r[bit]);
        addr += S;
        if (memory_fault_pending)
            break;
    }
    return addr;
}

template <int S>
void movem_load_list(cpu_t *cpu, uint32_t mask, uint32_t addr, int writeback)
{
    // Nothing is loaded unless every read succeeds.
    uint32_t values[16];
    uint32_t start = addr;
    for (int bit = 0; bit < 16; bit++) {
        if (!(mask & (1u << bit)))
            continue;
        values[bit] = sext<S>(read<S>(cpu, addr));
        addr += S;
        if (memory_fault_pending) {
            if (writeback >= 0)
                reg_at(cpu, (uint32_t)writeback) = start;
            return;
        }
    }
    for (int bit = 0; bit < 16; bit++)
        if (mask & (1u << bit))
            cpu->r[bit] = values[bit];
    if (writeback >= 0)
        reg_at(cpu, (uint32_t)writeback) = addr;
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

void m68000_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size)
{
    if (size == 16)
        movem_store_predec<2>(cpu, mask, reg);
    else
        movem_store_predec<4>(cpu, mask, reg);
}

uint32_t m68000_movem_store_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size)
{
    return size == 16 ? movem_store_list<2>(cpu, mask, address)
                      : movem_store_list<4>(cpu, mask, address);
}

void m68000_movem_load_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int writeback)
{
    if (size == 16)
        movem_load_list<2>(cpu, mask, address, writeback);
    else
        movem_load_list<4>(cpu, mask, address, writeback);
}

// ---- (An)+ and -(An) of the predecoded handlers ----------------------------------

uint32_t m68000_read8_postinc(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<1, false>(cpu, reg);
}
uint32_t m68000_read8_predec(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<1, true>(cpu, reg);
}
uint32_t m68000_read16_postinc(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<2, false>(cpu, reg);
}
uint32_t m68000_read16_predec(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<2, true>(cpu, reg);
}
uint32_t m68000_read32_postinc(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<4, false>(cpu, reg);
}
uint32_t m68000_read32_predec(cpu_t *cpu, uint32_t reg)
{
    return read_stepped<4, true>(cpu, reg);
}
void m68000_write8_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<1, false>(cpu, reg, value);
}
void m68000_write8_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<1, true>(cpu, reg, value);
}
void m68000_write16_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<2, false>(cpu, reg, value);
}
void m68000_write16_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<2, true>(cpu, reg, value);
}
void m68000_write32_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<4, false>(cpu, reg, value);
}
void m68000_write32_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    write_stepped<4, true>(cpu, reg, value);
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
