// The instruction words of ppc_fpu_ops.ppc.s, in its order, and a CPU on
// which the FPU tests run them through the instruction routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_fpu.h"
#include "core/memory/memory_access.h"
#include "support/test_support.h"

namespace ppcfpu {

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

inline uint32_t word(int op)
{
    static const std::vector<uint32_t> words = [] {
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_fpu_ops.bin"));
        std::vector<uint32_t> w;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 8)
            w.push_back(memory_load_be<uint32_t>(&bytes[i]));
        return w;
    }();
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
        return ppc_fpu_arith(cpu, w, PPC_FP_MADD + (op - FMADD), 0);
    case FADDS:
    case FSUBS:
    case FMULS:
    case FDIVS:
    case FMADDS:
    case FMSUBS:
    case FNMADDS:
    case FNMSUBS:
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
    ADD_FAILURE() << "no entry " << op;
}

}  // namespace ppcfpu
