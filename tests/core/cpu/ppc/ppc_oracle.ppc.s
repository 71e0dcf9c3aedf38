# A Linux user program for an independent PowerPC implementation: for each
# operand pair it runs divwo., divwuo. and sraw. and writes the operands and
# each result with XER and CR to standard output, so the tests can compare
# the helpers with it. Only pairs whose results the architecture defines.

    .set CASES, (cases_end - cases) / 8
    .set RECORD, 44

    .text
    .globl _start
_start:
    lis r20, cases@ha
    addi r20, r20, cases@l
    lis r21, out@ha
    addi r21, r21, out@l
    li r22, CASES
    mtctr r22
1:
    lwz r3, 0(r20)
    lwz r4, 4(r20)
    stw r3, 0(r21)
    stw r4, 4(r21)
    li r0, 0
    mtxer r0
    mtcrf 0xFF, r0
    divwo. r6, r3, r4
    mfxer r7
    mfcr r8
    stw r6, 8(r21)
    stw r7, 12(r21)
    stw r8, 16(r21)
    li r0, 0
    mtxer r0
    mtcrf 0xFF, r0
    divwuo. r6, r3, r4
    mfxer r7
    mfcr r8
    stw r6, 20(r21)
    stw r7, 24(r21)
    stw r8, 28(r21)
    li r0, 0
    mtxer r0
    mtcrf 0xFF, r0
    sraw. r6, r3, r4
    mfxer r7
    mfcr r8
    stw r6, 32(r21)
    stw r7, 36(r21)
    stw r8, 40(r21)
    addi r20, r20, 8
    addi r21, r21, RECORD
    bdnz 1b

    li r0, 4                # write(1, out, CASES * RECORD)
    li r3, 1
    lis r4, out@ha
    addi r4, r4, out@l
    li r5, CASES * RECORD
    sc
    li r0, 1                # exit(0)
    li r3, 0
    sc

    .data
cases:
    .long 7, 2
    .long -7, 2
    .long 7, -2
    .long -7, -2
    .long 0, 5
    .long 1, 1
    .long 0x7FFFFFFF, 1
    .long 0x7FFFFFFF, 0x7FFFFFFF
    .long 0x80000000, 1
    .long 0x80000000, 2
    .long 0x80000000, 31
    .long 0x80000001, 32
    .long 0x80000001, 33
    .long 0x7FFFFFFF, 63
    .long 0xFFFFFF00, 4
    .long 0xFFFFFF01, 4
    .long 0x12345678, 0x40
    .long 0x87654321, 0x3F
    .long 0xFFFFFFFF, 0xFFFFFFFF
cases_end:
out:
    .space 19 * RECORD
