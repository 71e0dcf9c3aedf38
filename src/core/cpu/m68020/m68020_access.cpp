// The 68020's operand routines as calls: instruction-stream fetches, the
// control-mode addresses with the full-format extension word, the skip over
// a rejected operand, MOVEM, MOVEC and the BCD arithmetic.

#include "core/cpu/m68020/m68020_internal.h"

using namespace m68020;

uint16_t m68020_fetch16(cpu_t *cpu, bool advance)
{
    return fetch16(cpu, advance);
}

uint32_t m68020_fetch32(cpu_t *cpu, bool advance)
{
    return fetch32(cpu, advance);
}

uint8_t m68020_get_ccr(const cpu_t *cpu)
{
    return get_ccr(cpu);
}

uint32_t m68020_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance)
{
    if (mode != 6 && mode != 7)
        return 0xFFFFFFFF;
    if (mode == 7 && reg > 4)
        return 0;
    uint32_t ea = (uint32_t)(mode << 3 | (reg & 7));
    ea_loc_t loc = size == 1   ? ops::ea_locate<1>(cpu, ea)
                   : size == 2 ? ops::ea_locate<2>(cpu, ea)
                               : ops::ea_locate<4>(cpu, ea);
    if (advance)
        cpu->pc = loc.pc;
    return loc.addr;
}

namespace {

// A base or outer displacement by its size field (low two bits: 2 a word,
// 3 a long, else none), read from *p on.
uint32_t displacement(uint32_t size, uint32_t *p)
{
    switch (size & 3) {
    case 2:
        *p += 2;
        return sext<2>(memory_cpu_read_16(*p - 2));
    case 3:
        *p += 4;
        return memory_cpu_read_32(*p - 4);
    default:
        return 0;
    }
}

}  // namespace

uint32_t m68020::full_ext_address(cpu_t *cpu, uint32_t w, uint32_t base, uint32_t *p)
{
    if (w & 0x80)
        base = 0;
    uint32_t index = (w & 0x40) ? 0 : scaled_index(cpu, w);
    uint32_t disp = displacement(w >> 4, p);
    uint32_t iis = w & 7;
    bool suppressed = (w & 0x40) != 0;
    if (!suppressed && iis == 0)
        return base + disp + index;
    if (iis == 4 || (suppressed && iis > 3) || (suppressed && iis == 0))
        return base + disp + (suppressed ? 0 : index);
    // Memory indirect: pre-indexed (IS clear, 1-3), post-indexed (5-7), or
    // without index (IS set, 1-3).
    bool post = !suppressed && iis >= 5;
    uint32_t pointer = memory_cpu_read_32(base + disp + (post || suppressed ? 0 : index));
    uint32_t outer = displacement(iis, p);
    return pointer + (post ? index : 0) + outer;
}

uint32_t m68020_ea_full_ext(cpu_t *cpu, uint16_t ext, uint32_t base, bool advance)
{
    uint32_t p = advance ? cpu->pc : cpu->pc + 2;
    uint32_t addr = full_ext_address(cpu, ext, base, &p);
    if (advance)
        cpu->pc = p;
    return addr;
}

void m68020_skip_ea_ext(cpu_t *cpu, int mode, int reg, int size)
{
    if (mode == 5 || (mode == 7 && (reg == 0 || reg == 2))) {
        cpu->pc += 2;
    } else if (mode == 7 && reg == 1) {
        cpu->pc += 4;
    } else if (mode == 7 && reg == 4) {
        cpu->pc += size >= 3 ? 4 : 2;
    } else if (mode == 6 || (mode == 7 && reg == 3)) {
        uint16_t w = m68020_fetch16(cpu, true);
        if (!(w & 0x100))
            return;
        static constexpr uint32_t displacement[4] = {0, 0, 2, 4};
        cpu->pc += displacement[(w >> 4) & 3];
        // Only the memory-indirect selections carry an outer displacement.
        uint32_t iis = w & 7;
        if ((w & 0x40) ? iis <= 3 : iis != 4)
            cpu->pc += displacement[iis & 3];
    }
}

void m68020_movem_store(cpu_t *cpu, int ea, int size)
{
    if (size == 16)
        ops::movem_store<2>(cpu, (uint32_t)ea);
    else
        ops::movem_store<4>(cpu, (uint32_t)ea);
}

void m68020_movem_load(cpu_t *cpu, int ea, int size)
{
    if (size == 16)
        ops::movem_load<2>(cpu, (uint32_t)ea);
    else
        ops::movem_load<4>(cpu, (uint32_t)ea);
}

uint8_t m68020_bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    return bcd_add<true>(cpu, dst, src);
}

uint8_t m68020_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    return bcd_sub<true>(cpu, dst, src);
}

// ---- MOVEC ------------------------------------------------------------------------

namespace {

// The word of a control register code, NULL for a code this model lacks.
// MSP and ISP live in A7 while the SR selects them.
uint32_t *control_register(cpu_t *cpu, uint32_t code)
{
    switch (code) {
    case 0x000:
        return &cpu->sfc;
    case 0x001:
        return &cpu->dfc;
    case 0x002:
        return &cpu->cacr;
    case 0x800:
        return &cpu->usp;
    case 0x801:
        return &cpu->vbr;
    case 0x802:
        return &cpu->caar;
    case 0x803:
        return cpu->m ? &cpu->a[7] : &cpu->msp;
    case 0x804:
        return cpu->m ? &cpu->isp : &cpu->a[7];
    default:
        return nullptr;
    }
}

// The bits of a control register that a write keeps.
uint32_t control_mask(const cpu_t *cpu, uint32_t code)
{
    switch (code) {
    case 0x000:
    case 0x001:
        return 7;
    case 0x002:
        // Enable and freeze (the 68030 adds burst and write-allocate for
        // both caches); the clear bits are not kept.
        return cpu->model == CPU_68030 ? 0x3313 : 3;
    default:
        return 0xFFFFFFFF;
    }
}

// The extension word, or nothing (false) after raising the exception of a
// user-state or unknown access.
bool movec_operands(cpu_t *cpu, uint32_t **control, uint32_t *general, uint32_t *code)
{
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return false;
    }
    uint16_t ext = m68020_fetch16(cpu, true);
    *code = ext & 0xFFFu;
    *control = control_register(cpu, *code);
    *general = ext >> 12;
    if (!*control) {
        m68020_raise_illegal(cpu);
        return false;
    }
    return true;
}

}  // namespace

void m68020_movec_read(cpu_t *cpu)
{
    uint32_t *control, general, code;
    if (movec_operands(cpu, &control, &general, &code))
        cpu->r[general] = *control;
}

void m68020_movec_write(cpu_t *cpu)
{
    uint32_t *control, general, code;
    if (!movec_operands(cpu, &control, &general, &code))
        return;
    *control = cpu->r[general] & control_mask(cpu, code);
}
