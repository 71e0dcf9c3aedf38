# Instruction words for the predecoder's table; their order is the table in
# ppc_predecode_test.cpp.

    .text
    li r3, 0
    ori r0, r0, 0
    sync
    b .-4
    bl .+4
    bcl 12, 2, .+8
    bdz .+8
    bc 20, 0, .+8
    .long 0x42A00008          # bc with BO 21: no mnemonic encodes it
    blr
    blrl
    lwz r3, 8(0)
    .long 0x84600008          # lwzu r3, 8(0): the assembler refuses it
    lwz r3, 8(r4)
    addo r3, r4, r5
    add r3, r4, r5
    add. r3, r4, r5
    .long 0x7C00012C          # stwcx. without Rc
    .long 0x7C64282F          # lwzx with Rc
    .long 0x7C2027EC          # dcbz with a bit in 6-10
    sc
    .long 0x44000000          # sc with another low half (POWER)
    .long 0x44000012
    .long 0x44010002          # sc with a reserved bit
    fsqrt f1, f2
    fsqrts f1, f2
    .long 0xFC22186A          # fadd with frC 1
    .long 0xEC22186E          # fsel under opcode 59
    mfspr r3, 268
    mflr r3
    mtcrf 0x81, r5
    addis r3, r4, 1
    lis r3, -1
    andis. r3, r4, 0x8000
    cmpwi cr3, r4, -2
    cmplwi cr1, r4, 0xFFFF
    srawi. r3, r4, 7
    neg r3, r4
    .long 0x7C6428D0          # neg with rB 5
    bdnz .+0x2000
    beq cr1, .+8
    bne cr2, .-8
    mcrf cr2, cr5
    crxor 3, 4, 5
    dcbt r3, r4
    tlbsync
    .long 0x7C00046D          # tlbsync with Rc
    .long 0x4E800420          # bctr
    .long 0x4EA00020          # bclr with BO 21
    mfxer r3
    mtctr r4
    twi 4, r3, 5
    lmw r29, 0(r4)
    stwcx. r3, r4, r5
    dozi r3, r4, 5
    .long 0x00000000
    .long 0x10000000          # opcode 4
