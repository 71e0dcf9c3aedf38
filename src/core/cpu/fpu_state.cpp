// The FPU record's life cycle, the condition codes and predicates, and the
// FSAVE/FRESTORE frames of the 68881/68882 and of the 68040.
#include "core/cpu/fpu_state.h"

#include <cstdlib>

#include "core/memory/memory_access.h"

namespace {

constexpr uint32_t FRAME_NULL_LIMIT = 0x01000000;  // version byte 0: a null frame
// The size byte 0x38 counts the 56 bytes after the head longword, so the whole frame is the 60 of
// FRAME_68881_IDLE_BYTES.
constexpr uint32_t FRAME_68881_IDLE = 0x1F380000;
constexpr uint32_t FRAME_68040_IDLE = 0x41000000;
constexpr int FRAME_68881_IDLE_BYTES = 60;

void set_default_nans(fpu_state_t *fpu)
{
    for (fpu_reg_t &r : fpu->fp) {
        r.exp = FPU_DEFAULT_NAN_EXP;
        r.mant = FPU_DEFAULT_NAN_MANT;
    }
}

// A null frame puts the FPU back to its state after reset when it had run
// anything; the frame bookkeeping is cleared in every case.
int restore_null_frame(fpu_state_t *fpu)
{
    if (fpu->non_null) {
        set_default_nans(fpu);
        fpu->fpcr = fpu->fpsr = fpu->fpiar = 0;
    }
    fpu->reported_mask = 0;
    fpu->exc_operand = fpu_reg_t{};
    fpu->non_null = 0;
    return 4;
}

// Once a frame is written the FPU counts as idle again: a second FSAVE with no FPU instruction in
// between writes a null frame. The data and control registers are kept.
void frame_done(fpu_state_t *fpu)
{
    fpu->non_null = 0;
    fpu->reported_mask = 0;
}

}  // namespace

fpu_state_t *fpu_new(void)
{
    fpu_state_t *fpu = (fpu_state_t *)std::calloc(1, sizeof(fpu_state_t));
    if (fpu)
        set_default_nans(fpu);
    return fpu;
}

void fpu_free(fpu_state_t *fpu)
{
    std::free(fpu);
}

void fpu_set_cc(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    uint32_t cc = 0;
    // With the sign masked off, field $7FFF is split by the mantissa: $FFFF with mantissa 0 gives
    // N and I. Field 0 with a nonzero mantissa is a denormal and must not set Z.
    uint16_t field = sign_exp & FPU_EXP_MASK;
    if (sign_exp & FPU_SIGN_BIT)
        cc |= FPSR_CC_N;
    if (field == FPU_EXP_MASK)
        cc |= mant ? FPSR_CC_NAN : FPSR_CC_I;
    else if (field == 0 && mant == 0)
        cc |= FPSR_CC_Z;
    fpu->fpsr = (fpu->fpsr & ~FPSR_CC_MASK) | cc;
}

// Bit 4 of the predicate only adds the BSUN report; the low four bits pick the test. Case 15-k is
// the complement of case k as long as NAN and Z are not both set, so a NaN from fpu_set_cc makes
// 0-7 false and 8-15 true.
bool fpu_test_condition(fpu_state_t *fpu, unsigned predicate)
{
    bool nan = fpu->fpsr & FPSR_CC_NAN;
    bool z = fpu->fpsr & FPSR_CC_Z;
    bool n = fpu->fpsr & FPSR_CC_N;
    // The flags do not alter the answer: $12 with NAN set raises BSUN and IOP, then returns false
    // just as $02 does.
    if (nan && (predicate & 0x10))
        fpu->fpsr |= FPSR_BSUN | FPSR_AEXC_IOP;
    switch (predicate & 15) {
    case 0:
        return false;
    case 1:
        return z;
    case 2:
        return !(nan || z || n);
    case 3:
        return z || !(nan || n);
    case 4:
        return n && !(nan || z);
    case 5:
        return z || (n && !nan);
    case 6:
        return !(nan || z);
    case 7:
        return !nan;
    case 8:
        return nan;
    case 9:
        return nan || z;
    case 10:
        return nan || !(n || z);
    case 11:
        return nan || z || !n;
    case 12:
        return nan || (n && !z);
    case 13:
        return nan || z || n;
    case 14:
        return !z;
    default:
        return true;
    }
}

int fpu_fsave_68881(fpu_state_t *fpu, uint32_t address)
{
    if (!fpu->non_null) {
        memory_cpu_write_32(address, 0);
        frame_done(fpu);
        return 4;
    }
    // FPCR enables share the bit order of the FPSR exception byte, so one AND finds an exception
    // that is both raised and enabled.
    bool pending = (fpu->fpsr & fpu->fpcr & FPSR_EXC_MASK) != 0;
    // words[i] lands at address + 4i; indices 2, 10, 11 and 12 must match the offsets 8, 40, 44
    // and 48 that fpu_frestore_68881 reads.
    uint32_t words[FRAME_68881_IDLE_BYTES / 4] = {};
    words[0] = FRAME_68881_IDLE;
    words[2] = fpu->reported_mask;
    words[10] = (uint32_t)fpu->exc_operand.exp << 16;
    words[11] = (uint32_t)(fpu->exc_operand.mant >> 32);
    words[12] = (uint32_t)fpu->exc_operand.mant;
    words[14] = pending ? 0x01000000 : 0;
    for (int i = 0; i < FRAME_68881_IDLE_BYTES / 4; i++)
        memory_cpu_write_32(address + 4 * (uint32_t)i, words[i]);
    // Must follow the copy into words[2], because it clears reported_mask.
    frame_done(fpu);
    return FRAME_68881_IDLE_BYTES;
}

int fpu_frestore_68881(fpu_state_t *fpu, uint32_t address)
{
    uint32_t head = memory_cpu_read_32(address);
    if (head < FRAME_NULL_LIMIT)
        return restore_null_frame(fpu);
    uint32_t version = head >> 24, size = (head >> 16) & 0xFF;
    // The refusal comes before the first write to the record, which is what keeps a bad frame from
    // changing anything.
    if (size != 0x38 || (version != 0x1F && version != 0x20))
        return -1;
    fpu->reported_mask = memory_cpu_read_32(address + 8);
    uint32_t exp = memory_cpu_read_32(address + 40);
    uint32_t hi = memory_cpu_read_32(address + 44);
    uint32_t lo = memory_cpu_read_32(address + 48);
    fpu->exc_operand.exp = (uint16_t)(exp >> 16);
    fpu->exc_operand.mant = ((uint64_t)hi << 32) | lo;
    // Makes the next FSAVE write an idle frame again instead of a null one.
    fpu->non_null = 1;
    return FRAME_68881_IDLE_BYTES;
}

int fpu_fsave_68040(fpu_state_t *fpu, uint32_t address)
{
    memory_cpu_write_32(address, fpu->non_null ? FRAME_68040_IDLE : 0);
    frame_done(fpu);
    return 4;
}

int fpu_frestore_68040(fpu_state_t *fpu, uint32_t address)
{
    uint32_t head = memory_cpu_read_32(address);
    if (head < FRAME_NULL_LIMIT)
        return restore_null_frame(fpu);
    uint32_t version = head >> 24, size = (head >> 16) & 0xFF;
    if (version != 0x41 || (size != 0 && size != 0x30 && size != 0x60))
        return -1;
    fpu->non_null = 1;
    // The size byte leaves out the head longword: $60 is 96, so 100 bytes are reported.
    return (int)size + 4;
}
