# Instruction words the interpreter tests place in RAM or execute one at a
# time; their order is the Word enum of ppc_interp_test.cpp.

    .text
    addi r3, r3, 1
    b .-4
    b .
    bdnz .
    .long 0x42A00008          # bc with BO 21
    .long 0x42C00008          # bc with BO 22
    bc 20, 0, .+0x40
    bc 19, 2, .+0x40
    .long 0x4C050420          # bcctr 0, 5: the assembler refuses it
    sc
    .long 0x44000003          # the 601's POWER system call with LK
    mtmsr r3
    rfi
    lwz r3, 0(r4)
    mfmsr r3
    lfd f1, 0(r4)
    .long 0x84840008          # lwzu r4, 8(r4): the assembler refuses it
    lbz r3, 0(r4)
    lbzu r3, 0(r4)
    eciwx r3, r4, r5
    sraq r3, r4, r5
    clcs r3, r4
    slq r3, r4, r5
    sllq r3, r4, r5
    srlq r3, r4, r5
    sleq r3, r4, r5
    srea r3, r4, r5
    sraiq r3, r4, 4
    maskg r3, r4, r5
    maskir r3, r4, r5
    rrib r3, r4, r5
    rlmi r3, r4, r5, 8, 15
    dozi r3, r4, 100
    abso. r3, r4
    nabso r3, r4
    srawi r3, r4, 4
    srawi r3, r4, 0
    subfic r3, r4, -1
    addo r3, r4, r5
    mcrxr cr2
    mtcrf 0x81, r3
    crnand 3, 4, 5
    tw 4, r3, r3
    twi 8, r3, 5
    fneg f1, f2
    mffs f1
    .long 0xFC2210EA          # fmul with a nonzero frB field
    fres f1, f2
    fsqrt f1, f2
    dcbz r4, r5
    tlbsync
    mftb r3
    stfs f1, 0(r4)
    lfs f1, 0(r4)
    fadd f1, f2, f3
    b .+4
    bdnz .+4
    .long 0x84600008          # lwzu r3, 8(0): the assembler refuses it
    .long 0x7C64282F          # lwzx with Rc
    .long 0x7C00012C          # stwcx. without Rc
    .long 0x7C6428D0          # neg with rB 5
    .long 0x7C2027EC          # dcbz with a bit in 6-10
    .long 0x7C00046D          # tlbsync with Rc
    .long 0x4EA00020          # bclr with BO 21
    .long 0x44010002          # sc with a reserved bit
