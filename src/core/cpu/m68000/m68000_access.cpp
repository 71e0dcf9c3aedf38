// The 68000's operand and memory-access routines as calls: the switch core
// inlines the same paths (m68000_internal.h); MOVEM and the BCD arithmetic
// live here for every tier.

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"

using namespace m68k;

uint16_t m68000_fetch16(cpu_t *cpu, bool advance)
{
    return fetch16(cpu, advance);
}

uint32_t m68000_fetch32(cpu_t *cpu, bool advance)
{
    return fetch32(cpu, advance);
}

uint16_t m68000_read16(cpu_t *cpu, uint32_t address)
{
    // The template is shared with the long read, which returns 32 bits, so the word result is
    // narrowed explicitly.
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
    // Modes 0 to 5 are turned away before ea_locate runs, so no extension word is looked at for
    // them.
    if (mode != 6 && mode != 7)
        return 0xFFFFFFFF;
    // Mode and register are packed back into the six-bit field of an opcode: mode 6 with register
    // 3 gives 0x33, mode 7 with register 1 gives 0x39.
    uint32_t ea = (uint32_t)(mode << 3 | (reg & 7));
    // The width is a template argument, so the run-time size picks an instance. Size is in bytes
    // here, and anything other than 1 or 2 is treated as a long.
    ea_loc_t loc = size == 1   ? ea_locate<1>(cpu, ea)
                   : size == 2 ? ea_locate<2>(cpu, ea)
                               : ea_locate<4>(cpu, ea);
    if (advance)
        cpu->pc = loc.pc;
    return loc.addr;
}

uint8_t m68000_get_ccr(const cpu_t *cpu)
{
    // m68000_address_error uses this call to fill the CCR of its snapshot.
    return get_ccr(cpu);
}

// ---- MOVEM --------------------------------------------------------------------

void m68000_movem_store(cpu_t *cpu, int ea, int size)
{
    // Size is in bits here, unlike the bytes of m68000_ea_address. Only 16 selects words; every
    // other value, even 2, moves longs.
    if (size == 16)
        ops::movem_store<2>(cpu, (uint32_t)ea);
    else
        ops::movem_store<4>(cpu, (uint32_t)ea);
}

void m68000_movem_load(cpu_t *cpu, int ea, int size)
{
    if (size == 16)
        ops::movem_load<2>(cpu, (uint32_t)ea);
    else
        ops::movem_load<4>(cpu, (uint32_t)ea);
}

// Takes the register mask and the address register number as separate arguments instead of an
// effective-address field.
void m68000_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size)
{
    if (size == 16)
        ops::movem_store_predec<2>(cpu, mask, reg);
    else
        ops::movem_store_predec<4>(cpu, mask, reg);
}

uint32_t m68000_movem_store_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size)
{
    return size == 16 ? ops::movem_store_list<2>(cpu, mask, address)
                      : ops::movem_store_list<4>(cpu, mask, address);
}

void m68000_movem_load_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int writeback)
{
    if (size == 16)
        ops::movem_load_list<2>(cpu, mask, address, writeback);
    else
        ops::movem_load_list<4>(cpu, mask, address, writeback);
}

// ---- (An)+ and -(An) of the predecoded handlers ----------------------------------

uint32_t m68000_read8_postinc(cpu_t *cpu, uint32_t reg)
{
    // The template arguments are the operand width in bytes and the direction: false steps the
    // register after the access, true before it. The wrappers below differ in these two only.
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
    // The value is passed on at full 32-bit width even for bytes and words; nothing is masked
    // here.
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

uint8_t m68000_bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    // The CPU is passed along because X is an input as well as a result.
    return bcd_add(cpu, dst, src);
}

uint8_t m68000_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    // Operand order matters, unlike in the addition: dst is what src is taken from, so NBCD passes
    // 0 as dst and its operand as src.
    return bcd_sub(cpu, dst, src);
}
