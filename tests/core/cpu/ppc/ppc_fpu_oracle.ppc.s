# A Linux user program for an independent PowerPC implementation: reads
# records from standard input, runs one instruction of fpu_ops
# (ppc_fpu_ops.ppc.s) on each and writes the target register, the FPSCR and
# the CR after it to standard output.
#
# Input record, 40 bytes: the entry number, the FPSCR before, then f1
# (target), f2 (frA), f3 (frB) and f4 (frC). Output record, 16 bytes: f1, the
# FPSCR and the CR. The CR starts at 0. The emulator runs its user programs
# with floating-point exceptions trapping, so the records leave the enable
# bits clear.

    .set IN, 40
    .set OUT, 16
    .set MAX_RECORDS, 16384

    .text
    .globl _start
_start:
    # Read all of standard input.
    lis r20, input@ha
    addi r20, r20, input@l
    mr r21, r20
1:
    li r0, 3                # read(0, r21, space left)
    li r3, 0
    mr r4, r21
    lis r5, (IN * MAX_RECORDS)@ha
    addi r5, r5, (IN * MAX_RECORDS)@l
    add r5, r5, r20
    subf r5, r21, r5
    sc
    cmpwi r3, 0
    ble 2f
    add r21, r21, r3
    b 1b
2:
    subf r22, r20, r21      # bytes read
    li r5, IN
    divwu r22, r22, r5      # records
    lis r23, output@ha
    addi r23, r23, output@l
    mr r24, r23
    cmpwi r22, 0
    beq 4f
    mtctr r22
3:
    mfctr r25
    lwz r5, 4(r20)          # the FPSCR, through the low word of f5
    stw r5, 4(r24)
    lfd f5, 0(r24)
    mtfsf 0xFF, f5
    lfd f1, 8(r20)
    lfd f2, 16(r20)
    lfd f3, 24(r20)
    lfd f4, 32(r20)
    li r0, 0
    mtcrf 0xFF, r0
    lwz r5, 0(r20)
    slwi r5, r5, 3
    lis r6, fpu_ops@ha
    addi r6, r6, fpu_ops@l
    add r6, r6, r5
    mtctr r6
    bctrl
    mfcr r7
    mffs f5
    stfd f1, 0(r24)
    stfd f5, 8(r24)         # high word overwritten by the FPSCR's
    lwz r5, 12(r24)
    stw r5, 8(r24)
    stw r7, 12(r24)
    mtctr r25
    addi r20, r20, IN
    addi r24, r24, OUT
    bdnz 3b
4:
    li r0, 4                # write(1, output, records * OUT)
    li r3, 1
    mr r4, r23
    subf r5, r23, r24
    sc
    li r0, 1                # exit(0)
    li r3, 0
    sc

    .bss
    .balign 8
input:
    .space IN * MAX_RECORDS
output:
    .space OUT * MAX_RECORDS
