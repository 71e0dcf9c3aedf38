// The memory helpers of the 68040's fast handlers: the 68020 tier's, since
// the two models reach memory alike (page tables first, slow path for the
// rest, no address error).

#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/m68040/m68040_predecode.h"

// Forwards every call unchanged to the matching 68020 helper, so stepping, faults and register
// restores are handled there and no state is kept here. The header binds the run loop's names,
// such as m68040_read8_postinc, to these functions by reference.
uint32_t m68040_read_postinc_8(cpu_t *cpu, uint32_t reg)
{
    return m68020_read8_postinc(cpu, reg);
}
uint32_t m68040_read_predec_8(cpu_t *cpu, uint32_t reg)
{
    return m68020_read8_predec(cpu, reg);
}
uint32_t m68040_read_postinc_16(cpu_t *cpu, uint32_t reg)
{
    return m68020_read16_postinc(cpu, reg);
}
uint32_t m68040_read_predec_16(cpu_t *cpu, uint32_t reg)
{
    return m68020_read16_predec(cpu, reg);
}
uint32_t m68040_read_postinc_32(cpu_t *cpu, uint32_t reg)
{
    return m68020_read32_postinc(cpu, reg);
}
uint32_t m68040_read_predec_32(cpu_t *cpu, uint32_t reg)
{
    return m68020_read32_predec(cpu, reg);
}
// Returns no status: a failed write shows only as the pending fault.
void m68040_write_postinc_8(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write8_postinc(cpu, reg, value);
}
void m68040_write_predec_8(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write8_predec(cpu, reg, value);
}
void m68040_write_postinc_16(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write16_postinc(cpu, reg, value);
}
void m68040_write_predec_16(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write16_predec(cpu, reg, value);
}
void m68040_write_postinc_32(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write32_postinc(cpu, reg, value);
}
void m68040_write_predec_32(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    m68020_write32_predec(cpu, reg, value);
}
// size counts bits, not bytes. With mask 0x8001, size 32 and An at 0x1000, A7 goes to 0xFFC, D0 to
// 0xFF8, and An ends at 0xFF8.
void m68040_fast_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size)
{
    m68020_movem_store_predec(cpu, mask, reg, size);
}

// The mask order is reversed from the predecrement form: 0x8001 at 0x1000 puts D0 there and A7 at
// 0x1004.
void m68040_fast_movem_store(cpu_t *cpu, uint32_t mask, uint32_t address, int size)
{
    m68020_movem_store_ea(cpu, mask, address, size);
}

// reg is signed so that -1 can mean no writeback; (A0)+ passes 36.
void m68040_fast_movem_load(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int reg)
{
    m68020_movem_load_ea(cpu, mask, address, size, reg);
}
