// The 68881/68882/68040 FPU state record and the names of its register bits,
// the condition codes and predicates, and the FSAVE/FRESTORE frames of the
// two FPU generations. The record is saved as raw bytes in checkpoints, so
// its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// A data register in 68881 extended form: sign in bit 15 and biased exponent
// (bias $3FFF) in bits 14-0, and a 64-bit mantissa with an explicit integer
// bit. Exponent field $7FFF holds infinities (mantissa 0) and NaNs; field 0
// is 2^-16383 times the mantissa with its integer bit in bit 63.
typedef struct fpu_reg_t {
    uint16_t exp;
    uint8_t pad[6];
    uint64_t mant;
} fpu_reg_t;

typedef struct fpu_state_t {
    fpu_reg_t fp[8];  // FP0-FP7
    uint32_t fpcr;
    uint32_t fpsr;
    uint32_t fpiar;
    uint32_t reported_mask;  // exception-byte bits a pre-instruction exception took
    uint8_t non_null;        // an FPU instruction ran since the last FSAVE
    uint8_t pad[7];
    fpu_reg_t exc_operand;  // carried by the 68881 FSAVE/FRESTORE frame
} fpu_state_t;

static_assert(sizeof(fpu_reg_t) == 16, "fpu_reg_t is a 16-byte slot");
static_assert(offsetof(fpu_state_t, fpcr) == 128 && offsetof(fpu_state_t, fpsr) == 132 &&
                  offsetof(fpu_state_t, fpiar) == 136 &&
                  offsetof(fpu_state_t, reported_mask) == 140 &&
                  offsetof(fpu_state_t, non_null) == 144 &&
                  offsetof(fpu_state_t, exc_operand) == 152 && sizeof(fpu_state_t) == 168,
              "fpu_state_t is a checkpoint format");

// Register-form building blocks.
constexpr uint16_t FPU_EXP_MASK = 0x7FFF;
constexpr uint16_t FPU_EXP_BIAS = 0x3FFF;
constexpr uint16_t FPU_SIGN_BIT = 0x8000;
constexpr uint64_t FPU_MANT_INT_BIT = 0x8000000000000000ULL;
constexpr uint64_t FPU_MANT_QUIET_BIT = 0x4000000000000000ULL;
constexpr uint16_t FPU_DEFAULT_NAN_EXP = 0x7FFF;
constexpr uint64_t FPU_DEFAULT_NAN_MANT = 0xFFFFFFFFFFFFFFFFULL;

// FPCR: exception enables (same bit order as the FPSR exception byte),
// rounding precision and rounding mode.
constexpr uint32_t FPCR_WRITE_MASK = 0x0000FFF0;
constexpr int FPCR_PREC_SHIFT = 6;
constexpr uint32_t FPCR_PREC_MASK = 3u << FPCR_PREC_SHIFT;
constexpr int FPCR_MODE_SHIFT = 4;
constexpr uint32_t FPCR_MODE_MASK = 3u << FPCR_MODE_SHIFT;

// Rounding precision codes (FPCR bits 7-6); 3 acts as double.
constexpr uint32_t FPU_PREC_EXTENDED = 0;
constexpr uint32_t FPU_PREC_SINGLE = 1;
constexpr uint32_t FPU_PREC_DOUBLE = 2;

// Rounding mode codes (FPCR bits 5-4).
constexpr uint32_t FPU_MODE_NEAREST = 0;
constexpr uint32_t FPU_MODE_ZERO = 1;
constexpr uint32_t FPU_MODE_MINUS = 2;
constexpr uint32_t FPU_MODE_PLUS = 3;

// FPSR condition byte.
constexpr uint32_t FPSR_CC_N = 1u << 27;
constexpr uint32_t FPSR_CC_Z = 1u << 26;
constexpr uint32_t FPSR_CC_I = 1u << 25;
constexpr uint32_t FPSR_CC_NAN = 1u << 24;
constexpr uint32_t FPSR_CC_MASK = 0x0F000000;

// FPSR quotient byte.
constexpr uint32_t FPSR_QUOT_SIGN = 1u << 23;
constexpr int FPSR_QUOT_SHIFT = 16;
constexpr uint32_t FPSR_QUOT_MASK = 0x00FF0000;

// FPSR exception byte (and FPCR enables).
constexpr uint32_t FPSR_BSUN = 1u << 15;
constexpr uint32_t FPSR_SNAN = 1u << 14;
constexpr uint32_t FPSR_OPERR = 1u << 13;
constexpr uint32_t FPSR_OVFL = 1u << 12;
constexpr uint32_t FPSR_UNFL = 1u << 11;
constexpr uint32_t FPSR_DZ = 1u << 10;
constexpr uint32_t FPSR_INEX2 = 1u << 9;
constexpr uint32_t FPSR_INEX1 = 1u << 8;
constexpr uint32_t FPSR_EXC_MASK = 0x0000FF00;

// FPSR accrued byte.
constexpr uint32_t FPSR_AEXC_IOP = 1u << 7;
constexpr uint32_t FPSR_AEXC_OVFL = 1u << 6;
constexpr uint32_t FPSR_AEXC_UNFL = 1u << 5;
constexpr uint32_t FPSR_AEXC_DZ = 1u << 4;
constexpr uint32_t FPSR_AEXC_INEX = 1u << 3;
constexpr uint32_t FPSR_WRITE_MASK = 0x0FFFFFF8;

static inline uint32_t fpu_fpcr_mode(const fpu_state_t *fpu)
{
    return (fpu->fpcr & FPCR_MODE_MASK) >> FPCR_MODE_SHIFT;
}

static inline uint32_t fpu_fpcr_precision(const fpu_state_t *fpu)
{
    return (fpu->fpcr & FPCR_PREC_MASK) >> FPCR_PREC_SHIFT;
}

// ---- Life cycle -------------------------------------------------------------

// A zeroed record with FP0-FP7 holding the default NaN; NULL when memory runs
// out. NULL is ignored by fpu_free.
fpu_state_t *fpu_new(void);
void fpu_free(fpu_state_t *fpu);

// ---- Conditions -------------------------------------------------------------

// Sets the condition byte from a result in register form; the rest of FPSR
// is left alone.
void fpu_set_cc(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
// The 6-bit predicate of FBcc, FScc, FDBcc and FTRAPcc. The predicates 16-31
// set BSUN and IOP when NAN is set; whether BSUN traps is the caller's call.
bool fpu_test_condition(fpu_state_t *fpu, unsigned predicate);

// ---- FSAVE and FRESTORE -----------------------------------------------------
// The frame lies at address and up; every access is a 32-bit access through
// the CPU's memory paths. The callers do the addressing and the roll-back
// after a latched fault. The FRESTORE routines return -1 for a frame they
// refuse (format error), changing nothing.

// Null frame (4 bytes) or the 60-byte idle frame; returns its length.
int fpu_fsave_68881(fpu_state_t *fpu, uint32_t address);
int fpu_frestore_68881(fpu_state_t *fpu, uint32_t address);
// Null or idle frame, 4 bytes; FRESTORE also accepts the 52- and 100-byte
// frames (their contents are skipped).
int fpu_fsave_68040(fpu_state_t *fpu, uint32_t address);
int fpu_frestore_68040(fpu_state_t *fpu, uint32_t address);
