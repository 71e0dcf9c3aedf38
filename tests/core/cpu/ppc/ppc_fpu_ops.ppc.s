# The floating-point instructions the FPU tests run, each followed by blr so
# that the oracle program can call entry n at fpu_ops + 8n. Registers: f1 is
# the target, f2 frA, f3 frB, f4 frC; compares go to CR field 2. The order is
# the FpuOp enum of ppc_fpu_ops.h.

    .text
    .globl fpu_ops
fpu_ops:
    fadd f1, f2, f3
    blr
    fsub f1, f2, f3
    blr
    fmul f1, f2, f4
    blr
    fdiv f1, f2, f3
    blr
    fmadd f1, f2, f4, f3
    blr
    fmsub f1, f2, f4, f3
    blr
    fnmadd f1, f2, f4, f3
    blr
    fnmsub f1, f2, f4, f3
    blr
    fadds f1, f2, f3
    blr
    fsubs f1, f2, f3
    blr
    fmuls f1, f2, f4
    blr
    fdivs f1, f2, f3
    blr
    fmadds f1, f2, f4, f3
    blr
    fmsubs f1, f2, f4, f3
    blr
    fnmadds f1, f2, f4, f3
    blr
    fnmsubs f1, f2, f4, f3
    blr
    frsp f1, f3
    blr
    fctiw f1, f3
    blr
    fctiwz f1, f3
    blr
    fres f1, f3
    blr
    frsqrte f1, f3
    blr
    fsel f1, f2, f4, f3
    blr
    fcmpu cr2, f2, f3
    blr
    fcmpo cr2, f2, f3
    blr
    fadd. f1, f2, f3
    blr
    fdiv. f1, f2, f3
    blr
    mcrfs cr2, 1
    blr
    mcrfs cr2, 4
    blr
    mtfsf 0xFF, f3
    blr
    mtfsf. 0x81, f3
    blr
    mtfsfi 0, 0xF
    blr
    mtfsfi. 5, 0x6
    blr
    mtfsb1 3
    blr
    mtfsb1 1
    blr
    mtfsb1 21
    blr
    mtfsb0. 3
    blr
    fsel. f1, f2, f4, f3
    blr
    fctiw. f1, f3
    blr
