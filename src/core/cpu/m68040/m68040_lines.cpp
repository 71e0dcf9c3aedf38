// Opcode lines 0 and 4 of the 68040: the 68020's bodies, with the 68040's
// own answers put in front where the two models differ: no CALLM or RTM,
// TRAP #n always with the short frame, RTE with the 68040's frame formats,
// and MOVEC with the 68040's control registers.

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68040/m68040.h"

void m68040_line0(cpu_t *cpu, uint32_t op)
{
    // CALLM and RTM are gone: illegal before any extension word is read.
    if ((op & 0xFFC0) == 0x06C0) {
        m68040_raise_illegal(cpu);
        return;
    }
    m68020_line0(cpu, op);
}

void m68040_line4(cpu_t *cpu, uint32_t op)
{
    if ((op & 0xFFF0) == 0x4E40) {
        m68040_raise_trap(cpu, (int)(op & 15));
        return;
    }
    if (op == 0x4E73) {
        m68040_return_exception(cpu);
        return;
    }
    if (op == 0x4E7A || op == 0x4E7B) {
        if (!cpu->s)
            m68040_raise_privilege(cpu);
        else if (op == 0x4E7A)
            m68040_movec_read(cpu);
        else
            m68040_movec_write(cpu);
        return;
    }
    m68020_line4(cpu, op);
}
