# A compute-heavy PowerPC program, for the interpreter's benchmark and a
# test: a prime sieve, a bitwise CRC-32, multiply and divide loops and a
# block copy, pass after pass forever. Loaded at 0, it works on
# 0x10000-0x13FFF. After each pass r20 and r23 hold the number of primes
# below 8192, r21 the CRC-32 of the 8 KB sieve and r22 the passes done; r23
# keeps its value through the next pass.

    .text
    .globl _start
_start:
    li r22, 0
pass:
    lis r3, 1                   # the sieve at 0x10000, one byte a number
    li r4, 8192
    mtctr r4
    li r5, 1
    addi r6, r3, -1
1:  stbu r5, 1(r6)
    bdnz 1b
    li r7, 2
    li r20, 0
2:  lbzx r8, r3, r7
    cmpwi r8, 0
    beq 4f
    addi r20, r20, 1
    mullw r9, r7, r7
    cmpwi r9, 8192
    bge 4f
    li r10, 0
3:  stbx r10, r3, r9
    add r9, r9, r7
    cmpwi r9, 8192
    blt 3b
4:  addi r7, r7, 1
    cmpwi r7, 8192
    blt 2b

    li r21, -1                  # CRC-32 (reflected, 0xEDB88320) of the sieve
    lis r11, 0xEDB8
    ori r11, r11, 0x8320
    li r4, 8192
    mtctr r4
    addi r6, r3, -1
5:  lbzu r8, 1(r6)
    xor r21, r21, r8
    li r12, 8
6:  andi. r13, r21, 1
    srwi r21, r21, 1
    beq 7f
    xor r21, r21, r11
7:  addic. r12, r12, -1
    bne 6b
    bdnz 5b
    not r21, r21

    li r14, 1000                # multiply and divide
    mtctr r14
    lis r15, 0x1234
    ori r15, r15, 0x5678
8:  mulhwu r16, r15, r15
    mullw r15, r15, r15
    divwu r17, r16, r14
    add r15, r15, r17
    addi r15, r15, 12345
    bdnz 8b

    li r4, 1024                 # a 4 KB block copy
    mtctr r4
    addi r6, r3, -4
    addi r18, r3, 0x2000 - 4
9:  lwzu r8, 4(r6)
    stwu r8, 4(r18)
    bdnz 9b

    mr r23, r20
    addi r22, r22, 1
    b pass
