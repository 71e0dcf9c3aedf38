// The MC68851's instructions on the 68020: PMOVE, PLOAD, PTEST, the flushes,
// PVALID, the PSR conditionals and PSAVE/PRESTORE. Translation itself (table
// walks, the cache, PLOAD's and PTEST's searches) is the MMU context's.

#include "core/cpu/m68020/m68020_coproc.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"
#include "core/cpu/mmu851.h"

using namespace m68020;

namespace {

// The values are byte offsets into the vector table, four bytes a vector: 224 is vector 56, 228 is
// 57 and 232 is 58.
constexpr uint32_t VEC_MMU_CONFIG = 224;
constexpr uint32_t VEC_MMU_ILLEGAL = 228;
constexpr uint32_t VEC_MMU_ACCESS_LEVEL = 232;

// Bits 0-6 of a mask stand for addressing modes 0-6 and bits 7-11 for mode 7 with registers 0-4,
// so an immediate operand is bit 11.
constexpr uint32_t EA_DN = 1u << 0, EA_AN = 1u << 1;
constexpr uint32_t EA_ALTERABLE = EA_DN | EA_AN | 0x7Cu | 1u << 7 | 1u << 8;
constexpr uint32_t EA_ANY = EA_ALTERABLE | 1u << 9 | 1u << 10 | 1u << 11;

// The three MMU exceptions stack the next instruction's PC with the
// instruction's address in a format-2 frame.
void raise_mmu(cpu_t *cpu, uint32_t vector)
{
    // cpu->pc is the next instruction only once every extension word has been fetched, so callers
    // run locate before they raise.
    m68020_exception_entry(cpu, vector, cpu->pc, cpu_get_sr(cpu), 2);
}

// A memory operand of size bytes (8 for a root pointer) with its side
// effects applied: PC past the extension words, An moved by (An)+ and
// -(An); reg is the address register moved (-1 for none), old its value.
struct place_t {
    uint32_t addr;
    int reg;
    uint32_t old;
};

place_t locate(cpu_t *cpu, uint32_t opcode, int size)
{
    int mode = (int)((opcode >> 3) & 7), reg = (int)(opcode & 7);
    uint32_t &an = cpu->a[reg];
    // A byte step on A7 is two, which keeps the stack pointer even.
    uint32_t step = (size == 1 && reg == 7) ? 2 : (uint32_t)size;
    switch (mode) {
    case 2:
        return {an, -1, 0};
    case 3: {
        uint32_t old = an;
        an += step;
        // cpu->r holds D0-D7 and then A0-A7, so 8 + reg lets a caller put An back after a fault.
        return {old, 8 + reg, old};
    }
    case 4: {
        uint32_t old = an;
        an -= step;
        return {an, 8 + reg, old};
    }
    case 5:
        return {an + sext<2>(fetch16(cpu)), -1, 0};
    default:
        break;
    }
    if (mode == 7 && reg == 4) {
        // An immediate operand lies in the instruction stream. A byte takes a whole word with its
        // value in the low half: with PC at 0x1000 the address is 0x1001 and PC becomes 0x1002. An
        // 8-byte root pointer is read at 0x1000 and leaves PC at 0x1008.
        uint32_t at = cpu->pc;
        cpu->pc += size == 1 ? 2 : (uint32_t)size;
        return {size == 1 ? at + 1 : at, -1, 0};
    }
    return {m68020_ea_address(cpu, size == 8 ? 4 : size, mode, reg, true), -1, 0};
}

uint32_t read_sized(uint32_t a, int size)
{
    // Any size other than 1 or 2 is read as a long; callers with an 8-byte operand make two long
    // accesses themselves.
    return size == 1   ? memory_cpu_read_8(a)
           : size == 2 ? memory_cpu_read_16(a)
                       : memory_cpu_read_32(a);
}

void write_sized(uint32_t a, uint32_t v, int size)
{
    if (size == 1)
        memory_cpu_write_8(a, (uint8_t)v);
    else if (size == 2)
        memory_cpu_write_16(a, (uint16_t)v);
    else
        memory_cpu_write_32(a, v);
}

// The function code of a PLOAD, PFLUSH or PTEST command word, or -1 for an
// invalid field.
int function_code(const cpu_t *cpu, uint32_t cmd)
{
    // The field is 0 for SFC, 1 for DFC, 01rrr for a data register and 1xxxx for an immediate:
    // 0x0D takes the low four bits of D5, 0x15 gives 5, and 2 to 7 are invalid.
    uint32_t f = cmd & 0x1F;
    if (f == 0)
        return (int)(cpu->sfc & 7);
    if (f == 1)
        return (int)(cpu->dfc & 7);
    if ((f & 0x18) == 0x08)
        return (int)(cpu->d[f & 7] & 0xF);
    if (f & 0x10)
        return (int)(f & 0xF);
    return -1;
}

// ---- PMOVE -----------------------------------------------------------------------

enum Reg { TC, DRP, SRP, CRP, CAL, VAL, SCC, AC, PSR, PCSR, BAD, BAC };

int reg_size(Reg r)
{
    switch (r) {
    case TC:
        return 4;
    case DRP:
    case SRP:
    case CRP:
        return 8;
    case CAL:
    case VAL:
    case SCC:
        return 1;
    default:
        return 2;
    }
}

uint64_t get_reg(const mmu_t *ctx, Reg r, int n)
{
    switch (r) {
    case TC:
        return ctx->tc;
    case DRP:
        return ctx->drp;
    case SRP:
        return ctx->srp;
    case CRP:
        return ctx->crp;
    case CAL:
        return ctx->cal;
    case VAL:
        return ctx->val;
    case SCC:
        return ctx->scc;
    case AC:
        return ctx->ac;
    case PSR:
        return ctx->psr;
    case PCSR:
        return ctx->pcsr;
    case BAD:
        return ctx->bad[n];
    default:
        return ctx->bac[n];
    }
}

// TC: PS at least 256 bytes and the fields covering the 32 address bits.
bool tc_consistent(uint32_t tc)
{
    // The six nibbles of bits 0-23 are added, and bit 23 is the top bit of the page size nibble,
    // so testing it demands 8 or more. For 0x80C0AA00 they are 12, 0, 10, 10, 0 and 0, which make
    // 32 and pass.
    uint32_t sum = 0;
    for (int shift = 0; shift <= 20; shift += 4)
        sum += (tc >> shift) & 15;
    return (tc & (1u << 23)) && sum == 32;
}

void load_tc(cpu_t *cpu, mmu_t *ctx, uint32_t v)
{
    bool enable = (v & MMU_TC_ENABLE) != 0;
    // When translation goes from off to on with the instruction cache enabled, the latch call
    // comes before tc and enabled change, so it works on the outgoing state.
    if ((cpu->cacr & 1) && !ctx->enabled && enable) {
        mmu030_latch_pc_translation(ctx, cpu->pc, cpu->s != 0);
        ctx->tc = v;
        ctx->enabled = 1;
    } else {
        ctx->tc = v;
        ctx->enabled = enable;
        // A value that leaves translation off is stored without the consistency check and raises
        // nothing.
        if (!enable) {
            mmu_flush(ctx);
            return;
        }
    }
    if (tc_consistent(v)) {
        mmu_flush(ctx);
        return;
    }
    // Translation goes off before the exception is raised, so its stacking does not run under the
    // rejected setup. ctx->tc still holds the rejected value, so ctx->enabled and the enable bit
    // in tc can differ.
    ctx->enabled = 0;
    mmu_flush(ctx);
    raise_mmu(cpu, VEC_MMU_CONFIG);
}

void load_root(cpu_t *cpu, mmu_t *ctx, Reg r, uint64_t v)
{
    uint64_t &root = r == CRP ? ctx->crp : r == SRP ? ctx->srp : ctx->drp;
    // The root is stored before its descriptor type, bits 33-32 of the value, is tested: a type of
    // 0 raises the configuration exception with the new value already in the register.
    root = v;
    if (((v >> 32) & 3) == 0) {
        mmu_flush(ctx);
        raise_mmu(cpu, VEC_MMU_CONFIG);
    } else if (r == CRP) {
        mmu851_rpt_load(ctx);
    } else if (r == SRP) {
        mmu_flush(ctx);
    }
}

void set_reg(cpu_t *cpu, mmu_t *ctx, Reg r, int n, uint64_t v)
{
    switch (r) {
    case TC:
        load_tc(cpu, ctx, (uint32_t)v);
        return;
    case DRP:
    case SRP:
    case CRP:
        load_root(cpu, ctx, r, v);
        return;
    case CAL:
        // Only the top three bits of CAL and VAL exist, so writing 0xFF reads back as 0xE0.
        ctx->cal = (uint8_t)(v & 0xE0);
        return;
    case VAL:
        ctx->val = (uint8_t)(v & 0xE0);
        return;
    case SCC:
        ctx->scc = (uint8_t)v;
        return;
    case AC:
        // The mask keeps bits 7, 5, 4, 1 and 0; pvalid reads bit 7 as its enable and bits 5-4 as
        // the number of level bits.
        ctx->ac = (uint16_t)(v & 0xB3);
        return;
    case PSR:
        ctx->psr = (uint16_t)v;
        return;
    case BAD:
        ctx->bad[n] = (uint16_t)v;
        return;
    case BAC:
        ctx->bac[n] = (uint16_t)(v & 0x80FF);
        return;
    // PCSR would end here, but pmove_register accepts it only in the to-memory direction.
    default:
        return;
    }
}

// The register of a PMOVE command word (-1: not one), with its number.
int pmove_register(uint32_t cmd, int *n)
{
    uint32_t preg = (cmd >> 10) & 7;
    *n = 0;
    // The field value is returned as the Reg itself, so the first eight enumerators must keep
    // their order: 0x4C00 has field 3, which is CRP. Bit 9, the direction, is left out of the
    // check.
    if ((cmd >> 13) == 2)
        return (cmd & 0x1FF) ? -1 : (int)preg;
    // Bits 2-4 are left out of this mask because they number the BAD and BAC registers: 0x700C has
    // field 4 and number 3, so it names BAD3.
    if (cmd & 0x1E3)
        return -1;
    *n = (int)((cmd >> 2) & 7);
    switch (preg) {
    case 0:
        return *n ? -1 : PSR;
    case 1:
        return (*n || !(cmd & 0x200)) ? -1 : PCSR;
    case 4:
        return BAD;
    case 5:
        return BAC;
    default:
        return -1;
    }
}

void pmove(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, uint32_t cmd)
{
    int n;
    int found = pmove_register(cmd, &n);
    bool to_memory = (cmd & 0x200) != 0;
    // Bad encodings take the line-F path before the privilege check, and both come before locate,
    // so a refused PMOVE has moved no address register.
    if (found < 0) {
        m68020_raise_line_f(cpu, (uint16_t)opcode);
        return;
    }
    Reg r = (Reg)found;
    int size = reg_size(r);
    uint32_t modes = to_memory ? EA_ALTERABLE : EA_ANY;
    // A root pointer is 64 bits wide and fits no single register, so the register modes go.
    if (size == 8)
        modes &= ~(EA_DN | EA_AN);
    if (!m68020_ea_in(opcode, modes)) {
        m68020_raise_line_f(cpu, (uint16_t)opcode);
        return;
    }
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return;
    }
    uint32_t mode = (opcode >> 3) & 7, reg = opcode & 7;
    if (to_memory) {
        uint64_t v = get_reg(ctx, r, n);
        if (mode <= 1) {
            // Mode 0 or 1 times 8 plus the register number indexes cpu->r: A3 is entry 11. A byte
            // or word register replaces only the low bits and keeps the rest.
            uint32_t &dst = cpu->r[mode * 8 + reg];
            uint32_t mask = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
            dst = (dst & ~mask) | ((uint32_t)v & mask);
            return;
        }
        place_t at = locate(cpu, opcode, size);
        if (size == 8) {
            memory_cpu_write_32(at.addr, (uint32_t)(v >> 32));
            memory_cpu_write_32(at.addr + 4, (uint32_t)v);
            return;
        }
        write_sized(at.addr, (uint32_t)v, size);
        if (memory_fault_pending && at.reg >= 0)
            cpu->r[at.reg] = at.old;
        return;
    }
    uint64_t v;
    if (mode <= 1) {
        v = cpu->r[mode * 8 + reg];
    } else {
        place_t at = locate(cpu, opcode, size);
        if (size == 8)
            v = (uint64_t)memory_cpu_read_32(at.addr) << 32 | memory_cpu_read_32(at.addr + 4);
        else
            v = read_sized(at.addr, size);
        // A faulted read returns before set_reg, so the MMU register keeps its value and nothing
        // is flushed.
        if (memory_fault_pending)
            return;
    }
    set_reg(cpu, ctx, r, n, v);
}

// ---- The other general instructions ----------------------------------------------

// PLOAD and PTEST: translation must be on.
bool translation_on(cpu_t *cpu, const mmu_t *ctx)
{
    if (ctx->enabled)
        return true;
    // The exception has been raised when this returns false, so callers must stop and still report
    // the instruction as handled.
    raise_mmu(cpu, VEC_MMU_ILLEGAL);
    return false;
}

void pvalid(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, uint32_t cmd)
{
    // The operand is located first so that PC is past the extension words if either test below
    // raises.
    uint32_t addr = locate(cpu, opcode, 4).addr;
    if (!(ctx->ac & 0x80)) {
        raise_mmu(cpu, VEC_MMU_ACCESS_LEVEL);
        return;
    }
    uint32_t bits = (ctx->ac >> 4) & 3;
    // With no level bits there is nothing to compare, and the shifts by 32 - bits below would be
    // undefined for a 32-bit value.
    if (bits == 0)
        return;
    // The levels are the top bits of the address and of An or VAL. With two level bits, VAL 0x80
    // gives level 2 and address 0x40000000 gives level 1; 2 is greater than 1, so the exception is
    // raised.
    uint32_t level =
        (cmd & 0x400) ? cpu->a[cmd & 7] >> (32 - bits) : (uint32_t)ctx->val >> (8 - bits);
    if (level > addr >> (32 - bits))
        raise_mmu(cpu, VEC_MMU_ACCESS_LEVEL);
}

// Command words $2000-$3FFF: PLOAD, PFLUSHA, PVALID and PFLUSH(S). Returns
// false for an encoding that does not exist.
bool load_flush_valid(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, uint32_t cmd)
{
    uint32_t kind = (cmd >> 10) & 7;
    bool control = m68020_ea_in(opcode, M68020_EA_CONTROL);
    int fc = function_code(cpu, cmd);
    // PVALID is handled ahead of the supervisor check below, so user code can execute it.
    if (kind == 2 || kind == 3) {
        bool valid = kind == 2 ? cmd == 0x2800 : (cmd & 0xFFF8) == 0x2C00;
        if (!valid || !control)
            return false;
        pvalid(cpu, ctx, opcode, cmd);
        return true;
    }
    // Kind 0 is PLOAD, kind 1 is PFLUSHA with one exact command word, and of the remaining flushes
    // only kinds 6 and 7 have an address operand, which is located just to move PC past its
    // extension words.
    bool valid = kind == 0   ? !(cmd & 0x1E0) && fc >= 0 && control
                 : kind == 1 ? cmd == 0x2400
                             : !(cmd & 0x200) && fc >= 0 && (kind < 6 || control);
    if (!valid)
        return false;
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return true;
    }
    if (kind == 0) {
        uint32_t addr = locate(cpu, opcode, 4).addr;
        if (translation_on(cpu, ctx))
            mmu030_pload(ctx, addr, !(cmd & 0x200), (fc & 4) != 0);
        return true;
    }
    // Every flush empties the whole cache: the function code, the mask and
    // the address select nothing.
    if (kind >= 6)
        locate(cpu, opcode, 4);
    mmu_flush(ctx);
    return true;
}

bool ptest(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, uint32_t cmd)
{
    int level = (int)((cmd >> 10) & 7);
    bool with_register = (cmd & 0x100) != 0;
    int fc = function_code(cpu, cmd);
    // Level 0 makes no table search, so asking for a descriptor address with it is refused as an
    // unknown encoding.
    if (fc < 0 || (with_register && level == 0) || !m68020_ea_in(opcode, M68020_EA_CONTROL))
        return false;
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return true;
    }
    uint32_t addr = locate(cpu, opcode, 4).addr;
    if (!translation_on(cpu, ctx))
        return true;
    // The descriptor starts at 0, so An gets a defined value even if the search stores none.
    uint32_t descriptor = 0;
    ctx->psr = mmu030_ptest(ctx, addr, !(cmd & 0x200), (fc & 4) != 0, level, &descriptor);
    if (with_register)
        cpu->a[(cmd >> 5) & 7] = descriptor;
    return true;
}

bool pflushr(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, uint32_t cmd)
{
    if (cmd != 0xA000 || !m68020_ea_in(opcode, EA_ANY & ~(EA_DN | EA_AN)))
        return false;
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return true;
    }
    uint32_t addr = locate(cpu, opcode, 8).addr;
    uint64_t v = (uint64_t)memory_cpu_read_32(addr) << 32 | memory_cpu_read_32(addr + 4);
    // A faulted operand read must not invalidate anything, since v would not be the root pointer
    // in memory.
    if (!memory_fault_pending)
        mmu851_rpt_invalidate(ctx, v);
    return true;
}

}  // namespace

void m68020_pmmu_op(cpu_t *cpu, uint32_t opcode, mmu_t *ctx)
{
    uint32_t cmd = fetch16(cpu);
    bool known;
    // The top three bits of the command word choose the group. The handlers return true when the
    // instruction ran or has already raised its own exception; false leads to the one line-F raise
    // at the end. pmove raises its own.
    switch (cmd >> 13) {
    case 1:
        known = load_flush_valid(cpu, ctx, opcode, cmd);
        break;
    case 2:
    case 3:
        pmove(cpu, ctx, opcode, cmd);
        return;
    case 4:
        known = ptest(cpu, ctx, opcode, cmd);
        break;
    case 5:
        known = pflushr(cpu, ctx, opcode, cmd);
        break;
    default:
        known = false;
        break;
    }
    if (!known)
        m68020_raise_line_f(cpu, (uint16_t)opcode);
}

// ---- Conditionals ---------------------------------------------------------------

void m68020_pmmu_cond_op(cpu_t *cpu, mmu_t *ctx, uint32_t opcode)
{
    uint32_t mode = (opcode >> 3) & 7, reg = opcode & 7;
    // Mode 1 is the decrement-and-branch form and mode 7 with registers 2-4 the trap form; neither
    // has an effective address, so both bypass the alterable check that the set-byte form needs.
    bool dbcc = mode == 1;
    bool trapcc = mode == 7 && reg >= 2 && reg <= 4;
    if (!dbcc && !trapcc && !m68020_ea_in(opcode, EA_ALTERABLE & ~EA_AN)) {
        m68020_raise_line_f(cpu, (uint16_t)opcode);
        return;
    }
    uint32_t condition = fetch16(cpu) & 0x3F;
    if (condition >= 16) {
        m68020_raise_line_f(cpu, (uint16_t)opcode);
        return;
    }
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return;
    }
    bool t = mmu851_test_condition(ctx, condition) & 1;
    m68020_cp_conditional(cpu, opcode, t);
}

void m68020_pbcc(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, int long_displacement)
{
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return;
    }
    // The displacement is fetched whether or not the branch is taken, so PC ends past it when the
    // condition fails.
    uint32_t disp = long_displacement ? fetch32(cpu) : sext<2>(fetch16(cpu));
    // The base is the address after the opcode word: at 0x1000 a word displacement of 0xFFFE
    // sign-extends to -2 and branches back to 0x1000.
    if (mmu851_test_condition(ctx, opcode & 15) & 1)
        cpu->pc = cpu->insn_pc + 2 + disp;
}

// ---- PSAVE and PRESTORE ---------------------------------------------------------

void m68020_psave(cpu_t *cpu, mmu_t *ctx, uint32_t opcode)
{
    uint32_t frame[MMU851_FRAME_LONGS];
    int size = mmu851_psave_frame(ctx, frame);
    uint32_t mode = (opcode >> 3) & 7;
    uint32_t &an = cpu->a[opcode & 7];
    // Predecrement steps by the whole frame, whose size depends on the MMU state, so it cannot go
    // through locate, which would step by 4. An is written only after the stores went through
    // without a fault.
    uint32_t addr = mode == 2 ? an : mode == 4 ? an - (uint32_t)size : locate(cpu, opcode, 4).addr;
    for (int i = 0; i < size / 4; i++)
        memory_cpu_write_32(addr + 4 * (uint32_t)i, frame[i]);
    if (mode == 4 && !memory_fault_pending)
        an = addr;
}

void m68020_prestore(cpu_t *cpu, mmu_t *ctx, uint32_t opcode)
{
    uint32_t mode = (opcode >> 3) & 7;
    uint32_t &an = cpu->a[opcode & 7];
    uint32_t addr = (mode == 2 || mode == 3) ? an : locate(cpu, opcode, 4).addr;
    uint32_t frame[MMU851_FRAME_LONGS];
    frame[0] = memory_cpu_read_32(addr);
    if (memory_fault_pending)
        return;
    // The first long alone decides the frame size, so it is read and checked before the rest; a
    // size of 0 means a bad format and stacks the address of this instruction.
    int size = mmu851_prestore_size(frame[0]);
    if (size == 0) {
        m68020_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu), 0);
        return;
    }
    for (int i = 1; i < size / 4; i++)
        frame[i] = memory_cpu_read_32(addr + 4 * (uint32_t)i);
    // The whole frame is in the local buffer before any of it is restored, so a fault part way
    // leaves the MMU state and An unchanged.
    if (memory_fault_pending)
        return;
    mmu851_prestore_frame(ctx, frame, size);
    if (mode == 3)
        an += (uint32_t)size;
}

// False means an exception has already been raised and the caller must return at once. The
// addressing mode is tested before privilege, so a bad mode takes line-F even in user mode.
bool m68020_pmmu_check_ea(cpu_t *cpu, uint32_t opcode, uint32_t modes)
{
    if (!m68020_ea_in(opcode, modes)) {
        m68020_raise_line_f(cpu, (uint16_t)opcode);
        return false;
    }
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return false;
    }
    return true;
}
