# Floating-point forms for the predecoded executor's differential test: the
# ones it runs inline next to the ones its inline cases hand to the general
# handler (record forms, NaN and zero operands, exact zero results, single
# precision, stfiwx, the FPSCR moves). The loop runs a double operation
# followed by a division by zero twice, so that the second pass finds both
# decoded: with ZE set the division leaves FPRF as the operation set it, and
# frsp sets another class in between. The test loads f1 = 1.5, f2 = 0.1,
# f5 = 3.0, f7 a quiet NaN, f14 = +0 and r1 the middle of the data page.

    .text
    fadd. f3, f1, f2
    fmul f4, f1, f5
    fmadd f6, f4, f2, f1
    fcmpu cr2, f7, f1
    fcmpu cr3, f1, f2
    fabs. f8, f7
    fneg f9, f8
    frsp f10, f2
    frsp. f11, f2
    stfiwx f6, r1, r2
    stfd f6, 8(r1)
    lfd f12, 8(r1)
    li r3, 2
    mtctr r3
1:  fsub f22, f2, f5
    fdiv f13, f1, f14
    frsp f24, f1
    bdnz 1b
    fsub f15, f1, f1
    fmsub f16, f1, f2, f3
    fnmadd f17, f16, f16, f1
    fmuls f18, f1, f2
    fadds f19, f18, f1
    fctiwz f20, f1
    mffs f21
    b .
