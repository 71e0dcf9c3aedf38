// The instruction words of ppc_fpu_ops.ppc.s, in its order, and a CPU on
// which the FPU tests run them through the instruction routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_fpu.h"
#include "core/memory/memory_access.h"
#include "support/test_support.h"

namespace ppcfpu {

// Maps a table index to an instruction word and to the routine that executes it, and generates
// operands for randomized runs. The enumerators index the words that word loads from the guest
// binary, so their order must match that table, and execute also does arithmetic on them. Operands
// draws values and FPSCR images from one seeded generator, which makes the sequence depend on
// every earlier draw.
enum FpuOp : int {
    FADD,
    FSUB,
    FMUL,
    FDIV,
    FMADD,
    FMSUB,
    FNMADD,
    FNMSUB,
    FADDS,
    FSUBS,
    FMULS,
    FDIVS,
    FMADDS,
    FMSUBS,
    FNMADDS,
    FNMSUBS,
    FRSP,
    FCTIW,
    FCTIWZ,
    FRES,
    FRSQRTE,
    FSEL,
    FCMPU_CR2,
    FCMPO_CR2,
    FADD_DOT,
    FDIV_DOT,
    MCRFS_CR2_1,
    MCRFS_CR2_4,
    MTFSF_FF,
    MTFSF_DOT_81,
    MTFSFI_0_F,
    MTFSFI_DOT_5_6,
    MTFSB1_3,
    MTFSB1_1,
    MTFSB1_21,
    MTFSB0_DOT_3,
    FSEL_DOT,
    FCTIW_DOT,
    FPU_OP_COUNT,
};

inline std::string hex(uint64_t v)
{
    // Sixteen digits and the terminator fit in the buffer with room to spare.
    char b[24];
    snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

inline uint32_t word(int op)
{
    // The file is read once, on the first call, and shared by later ones.
    static const std::vector<uint32_t> words = [] {
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_fpu_ops.bin"));
        std::vector<uint32_t> w;
        // Entries are 8 bytes apart and only the first word of each is kept, so entry 2 is read at
        // byte 16. The bound asks for 4 bytes, which lets the last entry end right after its word.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 8)
            w.push_back(memory_load_be<uint32_t>(&bytes[i]));
        return w;
    }();
    // A size mismatch is reported without stopping the test; at then throws for an index past the
    // end instead of reading stray memory.
    EXPECT_EQ(words.size(), (size_t)FPU_OP_COUNT);
    return words.at((size_t)op);
}

// Runs one entry of the table on cpu as the interpreter would: f1 target,
// f2 frA, f3 frB, f4 frC.
inline void execute(ppc_t *cpu, int op)
{
    uint32_t w = word(op);
    switch (op) {
    case FADD:
    case FADD_DOT:
        return ppc_fpu_arith(cpu, w, PPC_FP_ADD, 0);
    case FSUB:
        return ppc_fpu_arith(cpu, w, PPC_FP_SUB, 0);
    case FMUL:
        return ppc_fpu_arith(cpu, w, PPC_FP_MUL, 0);
    case FDIV:
    case FDIV_DOT:
        return ppc_fpu_arith(cpu, w, PPC_FP_DIV, 0);
    case FMADD:
    case FMSUB:
    case FNMADD:
    case FNMSUB:
        // Relies on the four fused operations having the same consecutive order in both
        // enumerations: FNMADD is FMADD + 2 and so becomes PPC_FP_MADD + 2.
        return ppc_fpu_arith(cpu, w, PPC_FP_MADD + (op - FMADD), 0);
    case FADDS:
    case FSUBS:
    case FMULS:
    case FDIVS:
    case FMADDS:
    case FMSUBS:
    case FNMADDS:
    case FNMSUBS:
        // The single forms are numbered from 0 in the order of the double forms, so FMULS gives 2.
        // The operation codes must therefore start at 0 with add; the final 1 selects single
        // precision.
        return ppc_fpu_arith(cpu, w, op - FADDS, 1);
    case FRSP:
        return ppc_fpu_frsp(cpu, w);
    case FCTIW:
    case FCTIW_DOT:
        return ppc_fpu_fctiw(cpu, w, 0);
    case FCTIWZ:
        return ppc_fpu_fctiw(cpu, w, 1);
    case FRES:
        return ppc_fpu_fres(cpu, w);
    case FRSQRTE:
        return ppc_fpu_frsqrte(cpu, w);
    case FSEL:
    case FSEL_DOT:
        return ppc_fpu_fsel(cpu, w);
    case FCMPU_CR2:
        return ppc_fpu_fcmp(cpu, w, 0);
    case FCMPO_CR2:
        return ppc_fpu_fcmp(cpu, w, 1);
    case MCRFS_CR2_1:
    case MCRFS_CR2_4:
        return ppc_fpu_mcrfs(cpu, w);
    case MTFSF_FF:
    case MTFSF_DOT_81:
        return ppc_fpu_mtfsf(cpu, w);
    case MTFSFI_0_F:
    case MTFSFI_DOT_5_6:
        return ppc_fpu_mtfsfi(cpu, w);
    case MTFSB1_3:
    case MTFSB1_1:
    case MTFSB1_21:
        return ppc_fpu_mtfsb(cpu, w, 1);
    case MTFSB0_DOT_3:
        return ppc_fpu_mtfsb(cpu, w, 0);
    }
    // Reached when an enumerator has a word in the table but no case above.
    ADD_FAILURE() << "no entry " << op;
}

// Operands that reach every class and the boundaries of both precisions and
// of the integer conversion.
class Operands {
public:
    explicit Operands(uint64_t seed) : rng(seed) {}

    uint64_t next()
    {
        static const uint64_t special[] = {
            0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
            0x7FF8000000000000, 0xFFF8000000001234, 0x7FF0000000000001, 0xFFF4000012345678,
            0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF,
            0x3FF0000000000000, 0xBFE0000000000000, 0x41DFFFFFFFE00000, 0xC1E0000000100000,
            0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x3810000000000000, 0x36A0000000000000,
            0x4008000000000000, 0x41DFFFFFFFC00000, 0xC1E0000000000000, 0x3FF8000000000000,
        };
        // Three picks in sixteen take a special value. The other thirteen choose the exponent
        // range by pick % 4, with the default range slightly more likely.
        uint64_t pick = rng() % 16;
        if (pick < 3)
            return special[rng() % (sizeof special / sizeof special[0])];
        uint64_t sign = (rng() & 1) << 63;
        uint64_t exponent;
        switch (pick % 4) {
        case 0:
            exponent = rng() % 2048;
            break;
        case 1:
            // Exponents 983 to 1062, that is magnitudes from 2^-40 up to just below 2^40.
            exponent = 1023 - 40 + rng() % 80;
            break;
        case 2:  // the single-precision range's ends and the integer limit
        {
            static const int edges[] = {1023 - 126, 1023 - 149, 1023 + 127, 1023 + 31, 0,
                                        2046,       122,        123,        2023,      2024};
            // Moves the edge by -3 to +3 and wraps to 11 bits: edge 0 with -3 becomes 2045, and
            // edge 2046 with +1 becomes 2047, an infinity or NaN.
            exponent = (uint64_t)(edges[rng() % 10] + (int)(rng() % 7) - 3) & 0x7FF;
            break;
        }
        default:
            // Magnitudes from 2^-4 to just below 2^4, close enough together for sums to cancel.
            exponent = 1023 - 4 + rng() % 8;
            break;
        }
        uint64_t fraction = rng() & 0x000FFFFFFFFFFFFF;
        switch (rng() % 5) {
        case 0:  // representable in single
            // Single precision keeps 23 of the 52 fraction bits, so the low 29 are cleared.
            fraction &= ~0x1FFFFFFFull;
            break;
        case 1:  // near a single-precision halfway point
            // The low 29 bits become 0x0FFFFFFE to 0x10000002: two values below the tie, the tie
            // itself and two above.
            fraction = (fraction & ~0x1FFFFFFFull) | (0x10000000 + (rng() % 5) - 2);
            break;
        case 2:  // few significant bits: exact products and sums
            // Eight fraction bits remain, so a significand has at most 9 bits and a product at
            // most 18, which fits even in single precision.
            fraction &= 0x000FF00000000000;
            break;
        default:
            break;
        }
        return sign | exponent << 52 | fraction;
    }

    // Enables stay clear: the emulator's user programs trap on them.
    uint32_t fpscr()
    {
        uint32_t f = (uint32_t)rng() & PPC_FPSCR_RN;
        if (rng() % 3 == 0)  // sticky bits already set
            f |= (uint32_t)rng() & 0x9FFFF700;
        if (rng() % 2 == 0)
            f |= (uint32_t)rng() & (PPC_FPSCR_FR | PPC_FPSCR_FI | PPC_FPSCR_FPRF);
        return ppc_fpscr_summarize(f);
    }

    // A finite nonzero operand.
    uint64_t finite()
    {
        for (;;) {
            uint64_t v = next();
            // The shift drops the sign so that both zeros are rejected; exponent 0x7FF rejects
            // infinities and NaNs. Denormals pass.
            if ((v << 1) != 0 && ((v >> 52) & 0x7FF) != 0x7FF)
                return v;
        }
    }

    // Gives 0 to n - 1; n must not be 0.
    uint64_t below(uint64_t n) { return rng() % n; }

private:
    std::mt19937_64 rng;
};

}  // namespace ppcfpu
