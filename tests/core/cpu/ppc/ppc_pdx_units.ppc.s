# The catalogue of the predecoded executor's differential test. Pieces end
# with the marker word; the first six are placed at fixed addresses (the
# exception vectors, a subroutine and the end of a stream), the rest are
# the units random streams are made of. Units leave r1 (the middle of the
# data page), r2 (a small index), r29 (an address the BATs do not map) and
# the handlers' r30 and r31 alone. Units after the ALU marker are
# single integer instructions whose register fields the test varies.

    .macro end
    .long 0x0000CAFE
    .endm

    .text
# 0x200 machine check and 0x400 instruction storage (never expected): stop
# here. Also the end of every stream.
    b .
    end
# 0x300 data storage, 0x600 alignment, 0x700 program, 0x800 floating point
# unavailable: skip the instruction.
    mfsrr0 r30
    addi r30, r30, 4
    mtsrr0 r30
    rfi
    end
# 0x500 external: return with MSR[EE] clear, the line stays asserted.
    mfsrr1 r30
    rlwinm r30, r30, 0, 17, 15
    mtsrr1 r30
    addi r31, r31, 1
    rfi
    end
# 0x900 decrementer and 0xC00 system call: count and return.
    addi r31, r31, 0x100
    rfi
    end
    addi r31, r31, 0x10
    rfi
    end
# 0x3000: a subroutine in a page of its own.
    addi r28, r28, 3
    blr
    end

# ---- Units ------------------------------------------------------------------
    add r3, r4, r5
    end
    add. r6, r6, r7
    end
    addo. r8, r9, r10
    end
    subf r11, r12, r3
    end
    subf. r4, r5, r6
    end
    subfc r7, r8, r9
    end
    subfe. r10, r11, r12
    end
    adde r3, r3, r4
    end
    addze r5, r6
    end
    addme. r7, r8
    end
    subfze r9, r10
    end
    neg. r11, r12
    end
    nego r3, r4
    end
    mullw r5, r6, r7
    end
    mullw. r8, r9, r10
    end
    mullwo r11, r12, r3
    end
    mulhw r4, r5, r6
    end
    mulhwu. r7, r8, r9
    end
    divw r10, r11, r12
    end
    divwu. r3, r4, r5
    end
    and. r6, r7, r8
    end
    andc r9, r10, r11
    end
    or. r12, r3, r4
    end
    nor r5, r6, r7
    end
    xor. r8, r9, r10
    end
    eqv r11, r12, r3
    end
    nand. r4, r5, r6
    end
    orc r7, r8, r9
    end
    slw. r10, r11, r12
    end
    srw r3, r4, r5
    end
    sraw. r6, r7, r8
    end
    srawi r9, r10, 7
    end
    srawi. r11, r12, 0
    end
    srawi r3, r4, 31
    end
    extsb. r5, r6
    end
    extsh r7, r8
    end
    cntlzw. r9, r10
    end
    addi r11, r12, -300
    end
    li r3, 0x7FFF
    end
    lis r4, -0x8000
    end
    addis r5, r6, 0x1234
    end
    addic r7, r8, -1
    end
    addic. r9, r10, 1
    end
    subfic r11, r12, 0
    end
    subfic r3, r4, -5
    end
    mulli r5, r6, -77
    end
    ori r7, r8, 0xF0F0
    end
    oris r9, r10, 0x8001
    end
    xori r11, r12, 0xFFFF
    end
    xoris r3, r4, 0x00FF
    end
    andi. r5, r6, 0x00F0
    end
    andis. r7, r8, 0x8000
    end
    rlwinm r9, r10, 5, 0, 26
    end
    rlwinm. r11, r12, 0, 31, 0
    end
    rlwimi r3, r4, 8, 16, 23
    end
    rlwimi. r5, r6, 31, 1, 0
    end
    rlwnm r7, r8, r9, 4, 27
    end
    rlwnm. r10, r11, r12, 30, 2
    end
    cmpw r3, r4
    end
    cmpw cr3, r5, r6
    end
    cmplw cr7, r7, r8
    end
    cmpwi cr1, r9, -1
    end
    cmplwi cr6, r10, 0x8000
    end
    crand 1, 2, 3
    end
    crandc 4, 5, 6
    end
    cror 7, 8, 9
    end
    crorc 10, 11, 12
    end
    crxor 13, 14, 15
    end
    creqv 16, 17, 18
    end
    crnand 19, 20, 21
    end
    crnor 22, 23, 24
    end
    mcrf cr2, cr5
    end
    mcrxr cr4
    end
    mfcr r3
    end
    mtcrf 0x81, r4
    end
    mtcr r5
    end
    mfxer r6
    end
    mtxer r7
    end
    mflr r8
    end
    mtlr r9
    end
    mfctr r10
    end
    mtctr r11
    end
    nop
    end
    sync
    end
    eieio
    end
    isync
    end
    mfspr r12, 272          # SPRG0
    end
    mtspr 273, r3           # SPRG1
    end
    mtspr 22, r4            # DEC: may make a decrementer interrupt pending
    end
    mfmsr r5
    end
    mfsr r6, 3
    end
# Loads and stores around the data page (r1 points at its middle).
    lwz r3, 8(r1)
    end
    lwzu r4, -16(r1)
    end
    addi r1, r1, 16
    end
    lbz r5, 3(r1)
    end
    lbzu r6, 0x101(r1)
    end
    addi r1, r1, -0x101
    end
    lhz r7, 6(r1)
    end
    lha r8, 10(r1)
    end
    lhau r9, 2(r1)
    end
    addi r1, r1, -2
    end
    stw r10, 12(r1)
    end
    stwu r11, 4(r1)
    end
    addi r1, r1, -4
    end
    stb r12, 7(r1)
    end
    sth r3, 0x22(r1)
    end
    sthu r4, 0x20(r1)
    end
    addi r1, r1, -0x20
    end
    lwz r5, 0x7FE(r1)         # crosses into the next page
    end
    lwz r6, 0x3(r1)           # misaligned inside the page
    end
    lhz r7, 0x7FF(r1)
    end
    stw r8, 0x7FD(r1)
    end
    sth r9, 0x201(r1)
    end
    lwzx r10, r1, r2
    end
    stwx r11, r1, r2
    end
    lbzx r12, r1, r2
    end
    lhbrx r3, r1, r2
    end
    stwbrx r4, r1, r2
    end
    lwarx r5, 0, r1
    end
    stwcx. r6, 0, r1
    end
    lmw r26, 0x40(r1)
    end
    stmw r27, 0x60(r1)
    end
    lswi r24, r1, 7
    end
    stswi r25, r1, 10
    end
    dcbt 0, r1
    end
    dcbst 0, r1
    end
    dcbf 0, r1
    end
    dcbz 0, r1
    end
    lwarx r7, r1, r2          # misaligned: alignment exception
    end
    lwz r8, 0(r29)            # translated: data storage exception
    end
    stw r9, 8(r29)
    end
    lwz r1, 0(r1)
    lis r1, 0x10
    ori r1, r1, 0x0800
    end
# Absolute low memory (rA = 0): words no vector uses, misaligned ones, a
# store into the subroutine's page behind its code, an address nothing maps
# (translated: a data storage exception) and indexed forms.
    lwz r3, 0x5000(0)
    end
    stw r4, 0x5004(0)
    end
    lbz r5, 0x5003(0)
    end
    stb r6, 0x5001(0)
    end
    lhz r7, 0x5002(0)
    end
    lha r8, 0x5006(0)
    end
    sth r9, 0x5008(0)
    end
    lhz r10, 0x5005(0)
    end
    stw r11, 0x5006(0)
    end
    lwz r12, 0x5FFE(0)        # crosses into the next page
    end
    stw r3, 0x3010(0)
    end
    lwz r4, -8(0)
    end
    stb r5, -1(0)
    end
    lwzx r6, 0, r2
    end
    sthx r7, 0, r2
    end
# Floating point: unavailable while MSR[FP] is clear.
    lfd f1, 16(r1)
    end
    stfd f1, 24(r1)
    end
    lfs f2, 32(r1)
    end
    fadd f3, f1, f2
    end
    fmr. f4, f3
    end
# Exceptions.
    tw 4, r3, r3              # traps always
    end
    twi 8, r4, 0              # when r4 > 0
    end
    sc
    end
    .long 0                   # illegal
    end
    .long 0x7C00002E          # no instruction: illegal
    end
    .long 0x42A00008          # bc with BO 21: illegal
    end
# Branches and loops.
    b 1f
    addi r3, r3, 1
1:  addi r4, r4, 1
    end
    bl 1f
1:  mflr r5
    end
    li r6, 5
    mtctr r6
1:  addi r7, r7, 3
    bdnz 1b
    end
    cmpwi r8, 0
    bge 1f
    neg r8, r8
1:  nop
    end
    cmplw cr1, r9, r10
    bgt cr1, 1f
    addi r9, r9, 0x11
1:  nop
    end
    bdz 1f
    addi r11, r11, 1
1:  nop
    end
    bl 1f
1:  mflr r12
    addi r12, r12, 20
    mtctr r12
    bctr
    addi r12, r12, 1
    end
    bl 1f
1:  mflr r3
    addi r3, r3, 20
    mtlr r3
    blr
    addi r3, r3, 1
    end
    lis r4, 0
    ori r4, r4, 0x3000
    mtctr r4
    bctrl
    end
    lis r5, 0
    ori r5, r5, 0x3000
    mtlr r5
    blrl
    end
    bc 4, 2, 1f
    bc 12, 2, 1f
    bdnzf 2, 1f
1:  bcl 20, 31, 1f
1:  nop
    end
    li r6, 3
    mtctr r6
1:  cmpwi r6, 0
    addi r6, r6, -1
    bdnzt 1, 1b
    end
# Self-modifying code: the word after isync becomes addi r3, r3, (r5 & 0xFFFF).
    bl 1f
1:  mflr r13
    lis r14, 0x3863
    rlwimi r14, r5, 0, 16, 31
    stw r14, 32(r13)
    dcbst 0, r13
    sync
    icbi 0, r13
    isync
    addi r3, r3, 1
    end
# The same with the patched word right after the store.
    bl 1f
1:  mflr r15
    lis r16, 0x3884
    rlwimi r16, r6, 0, 16, 31
    stw r16, 16(r15)
    addi r4, r4, 1
    end
# A loop that overwrites its own first instruction after running it: the
# second pass runs the new word.
    bl 1f
1:  mflr r13
    li r14, 2
    mtctr r14
2:  addi r3, r3, 1
    lis r14, 0x3863
    rlwimi r14, r5, 0, 16, 31
    stw r14, 12(r13)
    dcbst 0, r13
    sync
    icbi 0, r13
    isync
    bdnz 2b
    end
# Machine state.
    mfmsr r17
    ori r17, r17, 0x30        # translation on (the BATs map RAM one to one)
    mtmsr r17
    isync
    end
    mfmsr r18
    rlwinm r18, r18, 0, 28, 25  # translation off
    mtmsr r18
    isync
    end
    mfmsr r19
    ori r19, r19, 0x8000      # external and decrementer interrupts on
    mtmsr r19
    end
    mfmsr r20
    ori r20, r20, 0x2000      # floating point on
    mtmsr r20
    end
    mfmsr r21
    ori r21, r21, 0x4000      # user mode until an exception
    mtmsr r21
    end
    mfmsr r22
    rlwinm r22, r22, 0, 17, 15  # external and decrementer interrupts off
    mtmsr r22
    end
# ALU units whose register fields the test varies.
    .long 0x0000BEEF
    end
    add r3, r4, r5
    end
    add. r3, r4, r5
    end
    subf r3, r4, r5
    end
    subf. r3, r4, r5
    end
    mullw r3, r4, r5
    end
    mullw. r3, r4, r5
    end
    and r3, r4, r5
    end
    andc. r3, r4, r5
    end
    or r3, r4, r5
    end
    nor. r3, r4, r5
    end
    xor r3, r4, r5
    end
    slw r3, r4, r5
    end
    srw. r3, r4, r5
    end
    sraw r3, r4, r5
    end
    addc r3, r4, r5
    end
    adde. r3, r4, r5
    end
    subfe r3, r4, r5
    end
    rlwinm r3, r4, 0, 0, 0
    end
    rlwimi. r3, r4, 0, 0, 0
    end
    rlwnm r3, r4, r5, 0, 0
    end
    addi r3, r4, 0
    end
    addis r3, r4, 0
    end
    addic r3, r4, 0
    end
    addic. r3, r4, 0
    end
    subfic r3, r4, 0
    end
    mulli r3, r4, 0
    end
    ori r3, r4, 0
    end
    xori r3, r4, 0
    end
    andi. r3, r4, 0
    end
    srawi r3, r4, 0
    end
    srawi. r3, r4, 0
    end
