# The PDM boards' test ROM: the tests place this block at ROM offset
# 0x300000, where the 601 finds its reset vector (0xFFF00100) and its
# external interrupt vector (0xFFF00500); the word at 0x80 is left free for
# the ROM's ConfigInfo offset. The program sizes the RAM banks, sets Ariel
# to the monitor the sense lines report with an 8-bit ramp in the CLUT,
# draws a picture into the frame buffer at RAM 0x100000, takes AMIC's video
# tick through the external interrupt, plays a 900 Hz square wave through
# AMIC's sound DMA and reads block 1 of the disk at SCSI ID 0 through the
# 53C96 and AMIC's SCSI DMA, then counts passes forever.
#
# Low memory it keeps (big-endian words):
#   0x200 RAM found, in MB        0x204 video ticks taken
#   0x208 main loop passes        0x20C SCSI status << 8 | message
#   0x210 1 once the SCSI read has ended
#   0x214 the monitor code the sense lines gave

    .set IO, 0x50F0             # upper half of AMIC's island
    .set SOUND, 0x4000          # with 0x50F1 as the upper half
    .set CLUT, 0x4000           # with 0x50F2
    .set VIA2, 0x6000
    .set VIDEO, 0x8000
    .set DMA, 0x1000            # with 0x50F3

    .include "ppc_vectors.inc"
    .include "ppc_c96.inc"

    .text
    .org 0x100
    b start

    ppc_fault_vectors

# The external interrupt: AMIC's video tick is the only source enabled;
# acknowledged at the pseudo-VIA2's slot flags.
    .org 0x500
    mtsprg 0, r3
    mtsprg 1, r4
    mfcr r4
    mtsprg 2, r4
    lis r3, 0x50F2
    li r4, 0x40
    stb r4, VIA2+2(r3)
    eieio
    lwz r3, 0x204(0)
    addi r3, r3, 1
    stw r3, 0x204(0)
    mfsprg r4, 2
    mtcr r4
    mfsprg r4, 1
    mfsprg r3, 0
    rfi

    ppc_late_vectors

    .org 0x1000
start:
    li r0, 0
    # ---- RAM: the on-board bank at 0 and the model's bank windows ---------
    bl probe_onboard
    mr r20, r3                  # MB found so far
    lis r4, 0x5FFF              # the CPU-ID's low half names the model
    ori r4, r4, 0xFFFC
    lwz r4, 0(r4)
    cmplwi r4, 0x3010
    bne fixed_banks
    lis r3, 0x0080              # the 6100: banks at 8 MB and 128 MB
    bl probe_bank
    add r20, r20, r3
    lis r3, 0x0800
    bl probe_bank
    add r20, r20, r3
    b ram_done
fixed_banks:
    lis r21, 0x0100             # 32 MB windows 64 MB apart
    li r22, 8
1:  mr r3, r21
    bl probe_bank
    add r20, r20, r3
    addis r21, r21, 0x0400
    addic. r22, r22, -1
    bne 1b
ram_done:
    li r4, 0x200
    stw r20, 0(r4)
    li r3, 0
    stw r3, 0x204(0)
    stw r3, 0x208(0)
    stw r3, 0x20C(0)
    stw r3, 0x210(0)

    # ---- Ariel: the monitor's code from the sense lines, 8 bits ------------
    lis r10, 0x50F2
    ori r24, r10, VIDEO         # the video registers
    li r3, 7
    stb r3, 2(r24)
    eieio
    lbz r3, 2(r24)
    rlwinm r3, r3, 28, 29, 31   # bits 6-4
    stw r3, 0x214(0)
    mr r23, r3
    li r3, 0                    # the CLUT: entry i = (i, 255 - i, i ^ 0x5A)
    stb r3, CLUT(r10)
    li r5, 0
2:  stb r5, CLUT+1(r10)
    subfic r6, r5, 255
    stb r6, CLUT+1(r10)
    xori r6, r5, 0x5A
    stb r6, CLUT+1(r10)
    addi r5, r5, 1
    cmpwi r5, 256
    blt 2b
    li r3, 3
    stb r3, 1(r24)              # depth: 8 bits
    eieio
    stb r23, 0(r24)             # mode: the monitor's raster, unblanked
    eieio

    # ---- The picture: pixel (x, y) = (x + 2y) & 255, 640 x 480 -------------
    lis r5, 0x0010
    addi r5, r5, -1
    li r7, 0                    # y
3:  li r6, 0                    # x
4:  add r8, r6, r7
    add r8, r8, r7
    stbu r8, 1(r5)
    addi r6, r6, 1
    cmpwi r6, 640
    blt 4b
    addi r7, r7, 1
    cmpwi r7, 480
    blt 3b

    # ---- Sound: a square wave of 49 frames, 1764 frames a half, 44.1 kHz ---
    lis r11, 0x50F3
    li r3, 0x00
    stb r3, DMA(r11)            # DMA base 0x00300000
    li r3, 0x30
    stb r3, DMA+1(r11)
    lis r5, 0x0031              # half 0 at 0x310000, half 1 at 0x312000
    li r6, 0                    # frame number 0..3527
    li r12, 49
5:  divwu r7, r6, r12
    mullw r7, r7, r12
    subf r7, r7, r6             # frame % 49
    li r8, 8192
    li r9, 4096
    cmpwi r7, 25
    blt 6f
    neg r8, r8
    neg r9, r9
6:  cmpwi r6, 1764
    blt 7f
    addi r4, r6, -1764
    slwi r4, r4, 2
    addi r4, r4, 0x2000
    b 8f
7:  slwi r4, r6, 2
8:  add r4, r4, r5
    sth r8, 0(r4)
    sth r9, 2(r4)
    addi r6, r6, 1
    cmpwi r6, 3528
    blt 5b
    lis r10, 0x50F1
    li r3, 0x06                 # 1764 = 0x6E4 frames a half
    stb r3, SOUND+8(r10)
    li r3, 0xE4
    stb r3, SOUND+9(r10)
    li r3, 0x05                 # run at 44100 Hz
    stb r3, SOUND+0x10(r10)
    eieio

    # ---- The video tick through the external interrupt ----------------------
    lis r10, 0x50F2
    li r3, 0xC0                 # slot enables: the built-in video
    stb r3, VIA2+0x12(r10)
    li r3, 0x82                 # device enables: any slot
    stb r3, VIA2+0x13(r10)
    eieio
    mfmsr r3
    ori r3, r3, 0x8000          # EE
    mtmsr r3
    isync

    # ---- SCSI: READ(6) of block 1 into RAM 0x200000 -------------------------
    lis r10, 0x50F1
    c96_select_read6
    lis r11, 0x50F3
    lis r3, 0x0020              # the DMA address 0x00200000
    rlwinm r4, r3, 8, 24, 31
    stb r4, DMA+0x1000(r11)
    rlwinm r4, r3, 16, 24, 31
    stb r4, DMA+0x1001(r11)
    li r4, 0
    stb r4, DMA+0x1002(r11)
    stb r4, DMA+0x1003(r11)
    li r3, 0x02                 # run, SCSI to memory
    stb r3, DMA+0x1008(r11)
    c96_transfer
    li r3, 0
    stb r3, DMA+0x1008(r11)     # stop the pump
    c96_finish

main:
    lwz r3, 0x208(0)
    addi r3, r3, 1
    stw r3, 0x208(0)
    b main

# r3 = MB of the on-board bank: tags written to each MB from 7 down to 0
# show through the bank's repeats.
probe_onboard:
    li r4, 7
1:  slwi r5, r4, 20
    stw r4, 0(r5)
    addic. r4, r4, -1
    bge 1b
    li r3, 1
2:  slwi r5, r3, 20
    lwz r6, 0(r5)
    cmpw r6, r3
    bne 3f
    addi r3, r3, 1
    cmpwi r3, 8
    blt 2b
3:  blr

    c96_and_bank_routines 32
