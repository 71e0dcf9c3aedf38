# Instruction words the PowerPC tests hand to the routines that decode them.
# Their order is the Insn enum of ppc_fixture.h.

    .text
# mfspr r3,n and mtspr n,r3 for every SPR number n from 0 to 1023.
    .set n, 0
    .rept 1024
    mfspr r3, n
    mtspr n, r3
    .set n, n + 1
    .endr

    mftb r3, 268
    mftb r3, 269
    divw r3, r4, r5
    divwo. r3, r4, r5
    divwu r3, r4, r5
    divwuo. r3, r4, r5
    dozo. r3, r4, r5
    mulo. r3, r4, r5
    divo. r3, r4, r5
    divso. r3, r4, r5
    sraw. r3, r4, r5
    lwz r3, 8(r4)
    stwu r5, -4(r1)
    lwzx r3, r4, r5
    lfs f1, 0(r4)
    lwarx r3, r4, r5
    stwcx. r3, r4, r5
    lhz r3, 0(r4)
    stw r3, 0(r4)
    lfd f1, 0(r4)
    stfd f1, 0(r4)
    lmw r29, 0(r4)
    stmw r29, 0(r4)
    lswi r31, r4, 5
    lswi r5, r4, 0
    lswx r3, r4, r5
    stswi r5, r4, 6
    lscbx. r3, r4, r5
    eciwx r3, r4, r5
    b 0
    dcbz r4, r5
spin:
    b spin
