# A floating-point PowerPC program, for the tiers' benchmark: pass after
# pass forever, 512 doubles at 0x10000 are made from integers (the 2^52
# trick), run through a polynomial (fused multiply-adds), a division, a
# single rounding, a compare and an absolute value, stored back and summed.
# Loaded at 0 with MSR[FP] clear; it sets MSR[FP] itself. After each pass r21
# holds the high word of the sum xored with its low word, r23 the same kept
# through the next pass and r22 the passes done.

    .text
    .globl _start
_start:
    li r3, 0x2000               # MSR[FP]
    mtmsr r3
    isync
    li r22, 0
    bl 0f                       # the constants, addressed from here
0:  mflr r5
    lfd f10, magic-0b(r5)
    lfd f11, ca-0b(r5)
    lfd f12, cb-0b(r5)
    lfd f13, cc-0b(r5)
    lfd f14, cd-0b(r5)
    lfd f15, one-0b(r5)
    lfd f16, limit-0b(r5)
pass:
    lis r3, 1                   # the array at 0x10000
    li r4, 512
    mtctr r4
    addi r6, r3, -8
    lis r7, 0x4330              # high word of 2^52
    stw r7, 0x1000(r3)
    li r8, 0
1:  addi r8, r8, 1              # x = i (1..512)
    stw r8, 0x1004(r3)
    lfd f1, 0x1000(r3)
    fsub f1, f1, f10
    stfdu f1, 8(r6)
    bdnz 1b

    fsub f20, f10, f10          # the sum
    li r4, 512
    mtctr r4
    addi r6, r3, -8
2:  lfdu f1, 8(r6)
    fmadd f2, f11, f1, f12      # ((a x + b) x + c) x + d
    fmadd f2, f2, f1, f13
    fmadd f2, f2, f1, f14
    fadd f3, f1, f15            # / (x + 1)
    fdiv f2, f2, f3
    frsp f4, f2                 # rounded to single, compared
    fcmpu cr1, f4, f16
    blt cr1, 3f
    fsub f2, f15, f2            # above the limit: 1 - y
3:  fabs f2, f2
    fmul f5, f2, f2
    fnmsub f2, f5, f15, f2      # y - y*y
    stfd f2, 0(r6)
    fadd f20, f20, f2
    bdnz 2b

    stfd f20, 0x1000(r3)
    lwz r21, 0x1000(r3)
    lwz r9, 0x1004(r3)
    xor r21, r21, r9
    mr r23, r21
    addi r22, r22, 1
    b pass

    .balign 8
magic:
    .long 0x43300000, 0         # 2^52
ca: .double 0.0009765625
cb: .double -0.375
cc: .double 2.5
cd: .double 0.1
one:
    .double 1.0
limit:
    .double 40.0
