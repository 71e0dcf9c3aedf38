// PowerPC integer and load/store helpers shared by the execution paths.

#include "core/cpu/ppc/ppc_helpers.h"

#include <climits>

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"

namespace {

constexpr uint32_t XER_SO = 0x80000000;
constexpr uint32_t XER_OV = 0x40000000;
constexpr uint32_t XER_CA = 0x20000000;

// The operand fields of a register-form instruction. Their roles vary: shifts and stores read d as
// the source, and lswi and stswi take b as a byte count rather than a register.
struct fields_t {
    uint32_t d;  // rD or rS
    uint32_t a;
    uint32_t b;
    bool oe;
    bool rc;
};

fields_t decode(uint32_t insn)
{
    return {(insn >> 21) & 0x1F, (insn >> 16) & 0x1F, (insn >> 11) & 0x1F, (insn & 0x400) != 0,
            (insn & 1) != 0};
}

log_category_t *ppc_log()
{
    static log_category_t *cat = log_category_get("ppc");
    return cat;
}

// OV (and SO) after an arithmetic result; only with OE.
void overflow(ppc_t *cpu, const fields_t &f, bool ov)
{
    if (!f.oe)
        return;
    if (ov)
        cpu->xer |= XER_SO | XER_OV;
    else
        cpu->xer &= ~XER_OV;
}

// XER is settled before CR0 is recorded, since CR0 carries a copy of SO. The value for CR0 is
// passed separately because the 601 multiply and divides record what they put in MQ, not rD.
void finish(ppc_t *cpu, const fields_t &f, bool ov, uint32_t cr_value)
{
    overflow(cpu, f, ov);
    if (f.rc)
        ppc_record_cr0(cpu, cr_value);
}

// For instructions that set CR0 to a fixed pattern instead of comparing a result. Field 2 is EQ;
// with SO set in XER the nibble becomes 3.
void set_cr0(ppc_t *cpu, uint32_t field)
{
    cpu->cr = (cpu->cr & 0x0FFFFFFF) | field << 28 | ((cpu->xer & XER_SO) ? 1u << 28 : 0);
}

// In address forms rA = 0 means the constant zero, not the contents of r0.
uint32_t base_or_zero(const ppc_t *cpu, uint32_t ra)
{
    return ra ? cpu->gpr[ra] : 0;
}

// XORs the first and last byte addresses, so the result exceeds 0xFFF when they lie in different 4
// KB pages and 0x0FFFFFFF when they lie in different 256 MB segments. For 0x1FFE and size 4 it is
// 0x1FFE ^ 0x2001 = 0x3FFF: a page crossing. The size must be at least 1. A range that wraps past
// the top of memory counts as crossing both.
uint32_t crossing(uint32_t ea, uint32_t size)
{
    return ea ^ (ea + size - 1);
}

bool data_translated(const ppc_t *cpu)
{
    return cpu->msr & PPC_MSR_DR;
}

uint32_t extended_opcode(uint32_t insn)
{
    return (insn >> 1) & 0x3FF;
}

// Whether an instruction must be word-aligned on the 604 and 750: the
// floating-point loads and stores, stfiwx and lwarx.
bool needs_word_alignment(uint32_t insn)
{
    if (ppc_is_fp_load_store(insn))
        return true;
    uint32_t xo = extended_opcode(insn);
    return insn >> 26 == 31 && (xo == 983 || xo == 20);
}

// One byte through translation; false when an exception was raised.
bool load_byte(ppc_t *cpu, uint32_t insn, uint32_t address, uint8_t *value)
{
    // Translation rewrites only the local copy of the address, so the caller can go on counting
    // from its effective address.
    if (ppc_translate_if_needed(cpu, insn, &address, false))
        return false;
    *value = memory_cpu_read_8(address);
    return true;
}

bool store_byte(ppc_t *cpu, uint32_t insn, uint32_t address, uint8_t value)
{
    if (ppc_translate_if_needed(cpu, insn, &address, true))
        return false;
    memory_cpu_write_8(address, value);
    return true;
}

// A word access of the doubleword helpers; false when an exception was raised.
bool word_access(ppc_t *cpu, uint32_t insn, uint32_t address, bool write, uint32_t *value)
{
    // The incoming value is read for loads too, so callers must initialize it.
    uint64_t v = *value;
    int r = ppc_access_prepare(cpu, insn, &address, 4, write, &v);
    if (r < 0)
        return false;
    // Zero means the address is translated and the access is still to be made. A positive result
    // means the bytes have already been moved, and for a load v already holds the word.
    if (r == 0) {
        if (write)
            memory_cpu_write_32(address, *value);
        else
            v = memory_cpu_read_32(address);
    }
    *value = (uint32_t)v;
    return true;
}

// The alignment rules of lmw and stmw; false when the exception was raised.
bool multiple_allowed(ppc_t *cpu, uint32_t insn, uint32_t ea, uint32_t first)
{
    bool refused;
    if (cpu->model == PPC_601) {
        // The span runs from the first register to r31, so first = 29 covers 12 bytes. The 601
        // refuses a segment crossing outright, and a page crossing only when translation is on and
        // the address is not word-aligned.
        uint32_t c = crossing(ea, 4 * (32 - first));
        refused = c > 0x0FFFFFFF || (data_translated(cpu) && (ea & 3) && c > 0xFFF);
    } else {
        refused = (ea & 3) || (cpu->msr & PPC_MSR_LE);
    }
    if (refused)
        ppc_alignment_exception(cpu, insn, ea);
    return !refused;
}

// The alignment rules of the string instructions; false when the exception
// was raised.
bool string_allowed(ppc_t *cpu, uint32_t insn, uint32_t ea, uint32_t count)
{
    // Little-endian mode refuses even a zero count; the crossing test needs at least one byte and
    // is skipped then. A word-aligned string may cross a page but not a segment.
    bool refused = cpu->msr & PPC_MSR_LE;
    if (!refused && count) {
        uint32_t c = crossing(ea, count);
        refused = !(c < 0x10000000 && (!data_translated(cpu) || !(ea & 3) || c < 0x1000));
    }
    if (refused)
        ppc_alignment_exception(cpu, insn, ea);
    return !refused;
}

// Translations of the current table: the physical pair is indexed by
// physical page, so an effective address may not be probed in it.
}  // namespace

void ppc_illegal(ppc_t *cpu, uint32_t insn)
{
    if (log_level(ppc_log()) >= 5)
        log_printf(ppc_log(), 5, "illegal instruction $%08X at $%08X", insn, cpu->cia);
    ppc_raise_exception(cpu, PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, cpu->cia);
    uint32_t p = insn >> 26;
    uint32_t xo = extended_opcode(insn);
    // These are the branch encodings: bc, b, bclr and bcctr. For them branch_done records whether
    // pc has moved away from this instruction, so it has to be computed after the exception is
    // raised.
    if (p == 16 || p == 18 || (p == 19 && (xo == 16 || xo == 528)))
        cpu->branch_done = cpu->pc != cpu->cia;
}

// ---- Divides, multiply and shift ------------------------------------------------

void ppc_divw(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    int32_t a = (int32_t)cpu->gpr[f.a];
    int32_t b = (int32_t)cpu->gpr[f.b];
    // Both cases are undefined for the C++ division and must be caught before it. They yield 0, so
    // a recording form sees a zero result, with OV set under OE.
    bool ov = b == 0 || (a == INT32_MIN && b == -1);
    uint32_t d = ov ? 0 : (uint32_t)(a / b);
    cpu->gpr[f.d] = d;
    finish(cpu, f, ov, d);
}

void ppc_divwu(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t a = cpu->gpr[f.a];
    uint32_t b = cpu->gpr[f.b];
    uint32_t d = b ? a / b : 0;
    cpu->gpr[f.d] = d;
    finish(cpu, f, b == 0, d);
}

// Difference or zero: rB - rA when rB is not the smaller as a signed number, otherwise 0.
void ppc_doz(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t a = cpu->gpr[f.a];
    uint32_t b = cpu->gpr[f.b];
    uint32_t d = 0;
    bool ov = false;
    if ((int32_t)b >= (int32_t)a) {
        d = b - a;
        // Overflow needs operands of unlike sign and a difference whose sign is not that of b.
        // With a = 0x80000000 and b = 1, d is 0x80000001 and OV is set.
        ov = (int32_t)((a ^ b) & (b ^ d)) < 0;
    }
    cpu->gpr[f.d] = d;
    finish(cpu, f, ov, d);
}

void ppc_mul601(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    int64_t p = (int64_t)(int32_t)cpu->gpr[f.a] * (int64_t)(int32_t)cpu->gpr[f.b];
    uint32_t low = (uint32_t)p;
    cpu->mq = low;
    cpu->gpr[f.d] = (uint32_t)((uint64_t)p >> 32);
    // OV means that the product does not fit in 32 signed bits. 0x10000 times 0x10000 leaves 1 in
    // rD and 0 in MQ, sets OV under OE, and CR0 is taken from the zero low word.
    finish(cpu, f, p != (int64_t)(int32_t)low, low);
}

namespace {

// The 601's divides: quotient to rD, remainder to MQ. A zero divisor gives
// 0 and a quotient outside 32 bits 0x80000000, both with MQ 0 and OV.
void divide_into_mq(ppc_t *cpu, const fields_t &f, int64_t dividend)
{
    int32_t b = (int32_t)cpu->gpr[f.b];
    uint32_t d = 0;
    uint32_t rem = 0;
    bool ov = true;
    if (b != 0) {
        // This quotient does not fit in 64 bits and the host division would be undefined, so it is
        // caught before the division in the next test.
        if (b == -1 && dividend == INT64_MIN) {
            d = 0x80000000;
        } else if (int64_t q = dividend / b; q < INT32_MIN || q > INT32_MAX) {
            d = 0x80000000;
        } else {
            // Division truncates toward zero and the remainder takes the dividend's sign: 7 / -2
            // gives -3 in rD and 1 in MQ.
            d = (uint32_t)q;
            rem = (uint32_t)(dividend % b);
            ov = false;
        }
    }
    cpu->gpr[f.d] = d;
    cpu->mq = rem;
    finish(cpu, f, ov, rem);
}

}  // namespace

void ppc_div601(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    // The dividend is the signed 64-bit pair rA:MQ. It is passed by value, so MQ can be
    // overwritten with the remainder.
    divide_into_mq(cpu, f, (int64_t)((uint64_t)cpu->gpr[f.a] << 32 | cpu->mq));
}

void ppc_divs601(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    // Sign-extended to 64 bits, 0x80000000 / -1 becomes a plain out-of-range quotient instead of a
    // host overflow.
    divide_into_mq(cpu, f, (int32_t)cpu->gpr[f.a]);
}

void ppc_sraw(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t s = cpu->gpr[f.d];
    // Six bits of the count are used, so 32 to 63 are valid and shift out everything but the sign.
    // They take a separate path because a C++ shift of a 32-bit value by 32 or more is undefined.
    uint32_t n = cpu->gpr[f.b] & 0x3F;
    bool negative = (int32_t)s < 0;
    uint32_t result;
    bool ca;
    if (n < 32) {
        result = (uint32_t)((int32_t)s >> n);
        // CA is set when a negative value loses one-bits, so adding it to the result rounds toward
        // zero: -5 >> 1 is -3 with CA, and -3 + 1 = -2.
        ca = negative && n > 0 && (s & ((1u << n) - 1));
    } else {
        result = negative ? 0xFFFFFFFF : 0;
        ca = negative;
    }
    cpu->gpr[f.a] = result;
    cpu->xer = ca ? cpu->xer | XER_CA : cpu->xer & ~XER_CA;
    if (f.rc)
        ppc_record_cr0(cpu, result);
}

// ---- Load and store preparation ---------------------------------------------------

int ppc_access_prepare(ppc_t *cpu, uint32_t insn, uint32_t *address, int size, bool write,
                       uint64_t *value)
{
    // The result tells the caller what is left to do: -1, an exception was raised; 0, the address
    // is now translated and the caller makes the access; 1, the access was made here byte by byte,
    // with a load's data in value.
    uint32_t ea = *address;
    uint32_t n = (uint32_t)size;
    uint32_t c = crossing(ea, n);
    bool dr = data_translated(cpu);
    if (cpu->model == PPC_601) {
        // The 601 takes an alignment exception for a page crossing under translation, so it does
        // not reach the bytewise path below. Without translation only a segment crossing is
        // refused.
        if (n > 1 && c > (dr ? 0xFFFu : 0x0FFFFFFFu)) {
            ppc_alignment_exception(cpu, insn, ea);
            return -1;
        }
        return ppc_translate_if_needed(cpu, insn, address, write) ? -1 : 0;
    }
    if ((ea & 3) && needs_word_alignment(insn)) {
        ppc_alignment_exception(cpu, insn, ea);
        return -1;
    }
    if (cpu->msr & PPC_MSR_LE) {
        // Little-endian accesses must be naturally aligned; the mask relies on the size being a
        // power of two. The exception gets the effective address as it was before the adjustment
        // below.
        if (ea & (n - 1)) {
            ppc_alignment_exception(cpu, insn, ea);
            return -1;
        }
        *address = ea ^ ((0u - n) & 7);
        return ppc_translate_if_needed(cpu, insn, address, write) ? -1 : 0;
    }
    // Without translation a page boundary has no meaning, and inside one page a single translation
    // covers the whole access.
    if (!dr || n == 1 || c <= 0xFFF)
        return ppc_translate_if_needed(cpu, insn, address, write) ? -1 : 0;
    // Across a page with translation on: each byte finds its own page.
    uint64_t v = 0;
    // Bytes go in big-endian order: for n = 4 a store shifts by 24, 16, 8 and 0, and a load builds
    // its value from the top down. A load's value is handed over only after the last byte, so a
    // fault partway leaves the caller's value untouched.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t a = ea + i;
        if (write) {
            if (!store_byte(cpu, insn, a, (uint8_t)(*value >> (8 * (n - 1 - i)))))
                return -1;
        } else {
            uint8_t b;
            if (!load_byte(cpu, insn, a, &b))
                return -1;
            v = v << 8 | b;
        }
    }
    if (!write)
        *value = v;
    return 1;
}

// ---- Multiple and string transfers -----------------------------------------------

void ppc_lmw(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t ea = base_or_zero(cpu, f.a) + (uint32_t)(int32_t)(int16_t)insn;
    if (!multiple_allowed(cpu, insn, ea, f.d))
        return;
    // Each word is translated on its own because the transfer may span pages. A base register
    // inside the range is skipped, so after a fault partway the instruction can be run again with
    // the same address; r0 is loaded normally when rA is 0.
    for (uint32_t r = f.d; r < 32; r++) {
        uint32_t address = ea + 4 * (r - f.d);
        if (ppc_translate_if_needed(cpu, insn, &address, false))
            return;
        uint32_t v = memory_cpu_read_32(address);
        if (r != f.a || f.a == 0)
            cpu->gpr[r] = v;
    }
}

void ppc_stmw(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t ea = base_or_zero(cpu, f.a) + (uint32_t)(int32_t)(int16_t)insn;
    if (!multiple_allowed(cpu, insn, ea, f.d))
        return;
    for (uint32_t r = f.d; r < 32; r++) {
        uint32_t address = ea + 4 * (r - f.d);
        if (ppc_translate_if_needed(cpu, insn, &address, true))
            return;
        memory_cpu_write_32(address, cpu->gpr[r]);
    }
}

void ppc_load_string(ppc_t *cpu, uint32_t insn, uint32_t address, int first, uint32_t count,
                     int skip1, int skip2)
{
    // Registers fill from the most significant byte and wrap from r31 to r0. Five bytes starting
    // at r31 fill r31 and put the last one in the top of r0, with zeros below it.
    int reg = first;
    uint32_t acc = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t b;
        if (!load_byte(cpu, insn, address + i, &b))
            return;
        acc |= (uint32_t)b << (24 - 8 * k);
        if (++k == 4 || i == count - 1) {
            // A skipped register still uses up its four bytes, which keeps the later registers in
            // step. It is left alone because it helped form the address, which must survive a
            // fault and a restart.
            if (reg != skip1 && reg != skip2)
                cpu->gpr[reg] = acc;
            reg = (reg + 1) & 31;
            acc = 0;
            k = 0;
        }
    }
}

void ppc_store_string(ppc_t *cpu, uint32_t insn, uint32_t address, int first, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        // Register numbers wrap as in the load: nine bytes from r30 come from r30, r31 and the top
        // byte of r0.
        uint32_t reg = ((uint32_t)first + i / 4) & 31;
        uint8_t b = (uint8_t)(cpu->gpr[reg] >> (24 - 8 * (i % 4)));
        if (!store_byte(cpu, insn, address + i, b))
            return;
    }
}

void ppc_lswi(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    // A count field of 0 stands for 32 bytes, so the immediate forms move 1 to 32.
    uint32_t count = f.b ? f.b : 32;
    uint32_t ea = base_or_zero(cpu, f.a);
    // With rA = 0 no register served as the base, so -1, which matches no register, leaves r0 open
    // to loading.
    if (string_allowed(cpu, insn, ea, count))
        ppc_load_string(cpu, insn, ea, (int)f.d, count, f.a ? (int)f.a : -1, -1);
}

void ppc_lswx(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t count = cpu->xer & 0x7F;
    uint32_t ea = base_or_zero(cpu, f.a) + cpu->gpr[f.b];
    // rB is skipped even when it is r0, since as an index 0 does mean r0. The alignment rules are
    // tested before the count, so a zero count can still raise the little-endian exception.
    if (string_allowed(cpu, insn, ea, count) && count)
        ppc_load_string(cpu, insn, ea, (int)f.d, count, f.a ? (int)f.a : -1, (int)f.b);
}

void ppc_stswi(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t count = f.b ? f.b : 32;
    uint32_t ea = base_or_zero(cpu, f.a);
    if (string_allowed(cpu, insn, ea, count))
        ppc_store_string(cpu, insn, ea, (int)f.d, count);
}

void ppc_stswx(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t count = cpu->xer & 0x7F;
    uint32_t ea = base_or_zero(cpu, f.a) + cpu->gpr[f.b];
    // The operand order matters: a zero count must still go through string_allowed before the
    // transfer is dropped.
    if (string_allowed(cpu, insn, ea, count) && count)
        ppc_store_string(cpu, insn, ea, (int)f.d, count);
}

// Loads bytes like lswx but stops after the first one equal to the compare byte in XER, keeping
// that byte.
void ppc_lscbx(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t count = cpu->xer & 0x7F;
    if (!count)
        return;
    uint32_t ea = base_or_zero(cpu, f.a) + cpu->gpr[f.b];
    uint32_t c = crossing(ea, count);
    // Stricter than string_allowed: under translation a page crossing is refused even from a
    // word-aligned address.
    if (c > 0x0FFFFFFF || (data_translated(cpu) && c > 0xFFF)) {
        ppc_alignment_exception(cpu, insn, ea);
        return;
    }
    uint8_t compare = (uint8_t)(cpu->xer >> 8);
    uint32_t reg = f.d;
    uint32_t acc = 0;
    uint32_t k = 0;
    bool matched = false;
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < count && !matched; i++) {
        uint8_t b;
        if (!load_byte(cpu, insn, ea + i, &b))
            return;
        loaded++;
        matched = b == compare;
        acc |= (uint32_t)b << (24 - 8 * k);
        // A match also flushes the partly filled register. With a match on the sixth byte, the
        // first register holds four bytes, the next holds two with zeros below, and loaded is 6.
        if (++k == 4 || i == count - 1 || matched) {
            if ((reg != f.a || f.a == 0) && reg != f.b)
                cpu->gpr[reg] = acc;
            reg = (reg + 1) & 31;
            acc = 0;
            k = 0;
        }
    }
    // On a match the XER count becomes the number of bytes loaded, including the matching one;
    // without a match it stays as it was.
    if (matched)
        cpu->xer = (cpu->xer & ~0x7Fu) | loaded;
    if (f.rc)
        set_cr0(cpu, matched ? 2 : 0);
}

void ppc_stwcx(ppc_t *cpu, uint32_t insn)
{
    fields_t f = decode(insn);
    uint32_t ea = base_or_zero(cpu, f.a) + cpu->gpr[f.b];
    if (cpu->model != PPC_601 && (ea & 3)) {
        ppc_alignment_exception(cpu, insn, ea);
        return;
    }
    // In little-endian mode a word lives at its address XOR 4 within the doubleword, the same
    // adjustment ppc_access_prepare makes for size 4. The exceptions still report the unadjusted
    // address.
    uint32_t address = (cpu->msr & PPC_MSR_LE) ? ea ^ 4 : ea;
    if (crossing(address, 4) > (data_translated(cpu) ? 0xFFFu : 0x0FFFFFFFu)) {
        ppc_alignment_exception(cpu, insn, ea);
        return;
    }
    // Translation comes before the reservation test, so a store that would fail anyway can still
    // fault. A fault returns before CR0 and the reservation are changed.
    if (ppc_translate_if_needed(cpu, insn, &address, true))
        return;
    // The store depends on this flag alone, with no address compared. EQ in CR0 reports success,
    // and the reservation is used up either way.
    if (cpu->reserve) {
        memory_cpu_write_32(address, cpu->gpr[f.d]);
        set_cr0(cpu, 2);
    } else {
        set_cr0(cpu, 0);
    }
    cpu->reserve = 0;
}

// Returns true when an exception was raised, the reverse of word_access. The value is assembled
// only after both words have arrived.
bool ppc_load_double_le(ppc_t *cpu, uint32_t insn, uint32_t address, uint64_t *value)
{
    uint32_t hi = 0;
    uint32_t lo = 0;
    // The high word is at the higher address in little-endian order. Each word then gets its own
    // XOR 4 in ppc_access_prepare on models other than the 601, so for 0x1000 the high word is
    // read at 0x1004 ^ 4 = 0x1000. Splitting the access also lets a doubleword be merely
    // word-aligned there.
    if (!word_access(cpu, insn, address + 4, false, &hi) ||
        !word_access(cpu, insn, address, false, &lo))
        return true;
    *value = (uint64_t)hi << 32 | lo;
    return false;
}

bool ppc_store_double_le(ppc_t *cpu, uint32_t insn, uint32_t address, uint64_t value)
{
    uint32_t hi = (uint32_t)(value >> 32);
    uint32_t lo = (uint32_t)value;
    // The short circuit matters: once the high word has raised an exception, the low word must not
    // be attempted. As in the load, true means an exception was raised.
    return !word_access(cpu, insn, address + 4, true, &hi) ||
           !word_access(cpu, insn, address, true, &lo);
}
