// The 68040's operand routines as calls. Addressing, MOVEM and the BCD
// arithmetic are the 68020's; MOVEC reaches the 68040's own control
// registers (the on-chip MMU's among them) and MOVE16 copies a line.

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/mmu040.h"
#include "core/memory/memory_access.h"

uint8_t m68040_get_ccr(const cpu_t *cpu)
{
    return m68020_get_ccr(cpu);
}

uint32_t m68040_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance)
{
    return m68020_ea_address(cpu, size, mode, reg, advance);
}

uint32_t m68040_ea_full_extension(cpu_t *cpu, uint16_t ext, uint32_t base, bool advance)
{
    return m68020_ea_full_ext(cpu, ext, base, advance);
}

void m68040_skip_ea_ext(cpu_t *cpu, int mode, int reg, int size)
{
    m68020_skip_ea_ext(cpu, mode, reg, size);
}

uint8_t m68040_bcd_add(cpu_t *cpu, uint8_t src, uint8_t dst)
{
    return m68020_bcd_add(cpu, dst, src);
}

uint8_t m68040_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    return m68020_bcd_sub(cpu, dst, src);
}

void m68040_movem_store(cpu_t *cpu, uint32_t op, int size)
{
    m68020_movem_store(cpu, (int)(op & 0x3F), size);
}

void m68040_movem_load(cpu_t *cpu, uint32_t op, int size)
{
    m68020_movem_load(cpu, (int)(op & 0x3F), size);
}

// ---- MOVEC ------------------------------------------------------------------------

namespace {

enum : uint32_t {
    CR_SFC = 0x000,
    CR_DFC = 0x001,
    CR_CACR = 0x002,
    CR_TC = 0x003,
    CR_USP = 0x800,
    CR_VBR = 0x801,
    CR_MSP = 0x803,
    CR_ISP = 0x804,
    CR_MMUSR = 0x805,
};

// Only the data and instruction cache enables exist.
constexpr uint32_t CACR_BITS = 0x80008000;

// The plain word behind a control register code that is not the MMU's,
// NULL otherwise. MSP and ISP live in A7 while the SR selects them.
uint32_t *plain_register(cpu_t *cpu, uint32_t code)
{
    switch (code) {
    case CR_SFC:
        return &cpu->sfc;
    case CR_DFC:
        return &cpu->dfc;
    case CR_CACR:
        return &cpu->cacr;
    case CR_USP:
        return &cpu->usp;
    case CR_VBR:
        return &cpu->vbr;
    case CR_MSP:
        return cpu->m ? &cpu->a[7] : &cpu->msp;
    case CR_ISP:
        return cpu->m ? &cpu->isp : &cpu->a[7];
    default:
        return nullptr;
    }
}

bool is_mmu_register(uint32_t code)
{
    return code == CR_TC || code == CR_MMUSR || (code >= MMU040_ITT0 && code <= MMU040_DTT1) ||
           code == MMU040_URP || code == MMU040_SRP;
}

// The MMU register's value; 0 without an MMU.
uint32_t mmu_register(const mmu040_state_t *mmu, uint32_t code)
{
    if (!mmu)
        return 0;
    switch (code) {
    case CR_TC:
        return mmu->tc;
    case MMU040_ITT0:
        return mmu->itt0;
    case MMU040_ITT1:
        return mmu->itt1;
    case MMU040_DTT0:
        return mmu->dtt0;
    case MMU040_DTT1:
        return mmu->dtt1;
    case CR_MMUSR:
        return mmu->mmusr;
    case MMU040_URP:
        return mmu->urp;
    default:
        return mmu->srp;
    }
}

void set_mmu_register(mmu040_state_t *mmu, uint32_t code, uint32_t value)
{
    if (!mmu)
        return;
    switch (code) {
    case CR_TC:
        mmu040_set_tc(mmu, value);
        return;
    case CR_MMUSR:
        mmu->mmusr = value;
        return;
    case MMU040_URP:
    case MMU040_SRP:
        mmu040_set_root_pointer(mmu, (mmu040_reg_t)code, value);
        return;
    default:
        mmu040_set_ttr(mmu, (mmu040_reg_t)code, value);
        return;
    }
}

// The extension word's general register and control code, or false after
// raising the illegal instruction for a code the 68040 lacks.
bool movec_operands(cpu_t *cpu, uint32_t *general, uint32_t *code)
{
    uint16_t ext = m68040_fetch16(cpu, true);
    *code = ext & 0xFFFu;
    *general = ext >> 12;
    if (!plain_register(cpu, *code) && !is_mmu_register(*code)) {
        m68040_raise_illegal(cpu);
        return false;
    }
    return true;
}

}  // namespace

void m68040_movec_read(cpu_t *cpu)
{
    uint32_t general, code;
    if (!movec_operands(cpu, &general, &code))
        return;
    uint32_t *plain = plain_register(cpu, code);
    cpu->r[general] = plain ? *plain : mmu_register(cpu->mmu040, code);
}

void m68040_movec_write(cpu_t *cpu)
{
    uint32_t general, code;
    if (!movec_operands(cpu, &general, &code))
        return;
    uint32_t value = cpu->r[general];
    uint32_t *plain = plain_register(cpu, code);
    if (!plain)
        set_mmu_register(cpu->mmu040, code, value);
    else if (code == CR_SFC || code == CR_DFC)
        *plain = value & 7;
    else if (code == CR_CACR)
        *plain = value & CACR_BITS;
    else
        *plain = value;
}

// ---- MOVE16 -------------------------------------------------------------------------

bool m68040_move16(uint32_t source, uint32_t destination)
{
    source &= ~15u;
    destination &= ~15u;
    uint32_t line[4];
    for (uint32_t i = 0; i < 4; i++) {
        line[i] = memory_cpu_read_32(source + 4 * i);
        if (memory_fault_pending)
            return false;
    }
    for (uint32_t i = 0; i < 4; i++) {
        memory_cpu_write_32(destination + 4 * i, line[i]);
        if (memory_fault_pending)
            return false;
    }
    return true;
}
