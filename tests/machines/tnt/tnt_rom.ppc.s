# The TNT boards' test ROM: the tests place this block at ROM offset
# 0x300000, where the 601 or 604 finds its reset vector (0xFFF00100) and its
# external interrupt vector (0xFFF00500); the word at 0x80 is left free for
# the ROM's ConfigInfo offset. The memory controller's identity picks the
# board's path. On Platinum (the 7200) the program sizes the RAM banks
# through the bank-start registers and sets Platinum's video; on Hammerhead
# it sizes the DIMM banks through their address registers, places the
# "tnt_control" card's BARs through Chaos and sets Control's video. Either
# way it reads the monitor's sense code, shows 640 x 480 at 8 bits with a
# ramp in the DAC's CLUT and a picture in the VRAM, takes the vertical blank
# through Grand Central and the external interrupt, and reads block 1 of the
# disk at SCSI ID 0 through the 53C96 and DBDMA channel 0; then it counts
# passes.
#
# Low memory it keeps (big-endian words):
#   0x200 RAM found, in MB        0x204 vertical blanks taken
#   0x208 main loop passes        0x20C SCSI status << 8 | message
#   0x210 1 once the SCSI read has ended
#   0x214 the monitor code the sense lines gave
#   0x218 0 on Platinum, 1 on Control
#   0x21C the vector of an unexpected exception (0x220 SRR0, 0x224 SRR1)
#   0x280 on Platinum, the size of each bank in MB (8 words)

    .set PLAT, 0xF800           # Platinum's registers, register n at n * 16
    .set GC, 0xF300             # Grand Central
    .set GC_EVENTS, 0x20        # interrupt block, little-endian words
    .set GC_MASK, 0x24
    .set DMA0, 0x8000           # DBDMA channel 0: control, command pointer
    .set DAC, 0xB000            # with 0xF301: the DACula
    .set VRAM, 0xF100
    .set FRAME, 0x10            # where Platinum shows the frame with register 16 = 0
    .set VBL, 0x40000000        # Grand Central source 30 (Platinum)
    .set CVBL, 0x04000000       # source 26 (Control)
    .set HH_BANKS, 0x1C0        # Hammerhead: bank i's address register at +0x10 + 0x20 i
    .set CHAOS, 0xF080          # configuration address; data at 0xF0C00000
    .set CREGS, 0x9000          # where the ROM puts Control's registers (BAR 1)
    .set CVRAM, 0x9400          # and its VRAM aperture (BAR 2)
    .set PROGRAM, 0x3000        # the DBDMA program
    .set BUFFER, 0x0020         # upper half: the SCSI block lands at 0x200000

    .include "ppc_vectors.inc"
    .include "ppc_c96.inc"

    .text
    .org 0x100
    b start

    ppc_fault_vectors

# The external interrupt: Platinum's vertical blank is the only source
# enabled. Reading Platinum's interrupt status acknowledges it; the event
# is then cleared in Grand Central.
    .org 0x500
    mtsprg 0, r3
    mtsprg 1, r4
    mfcr r4
    mtsprg 2, r4
    lwz r3, 0x218(0)
    cmpwi r3, 0
    bne 1f
    lis r3, PLAT                # Platinum: reading the status acknowledges
    lwz r4, 35*16(r3)
    lis r4, VBL@h
    b 2f
1:  lis r3, CREGS               # Control: any write of register 26
    stw r3, 26*16(r3)
    lis r4, CVBL@h
2:  lis r3, GC
    addi r3, r3, GC_EVENTS
    stwbrx r4, 0, r3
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
    lis r3, 0x7FFF
    mtdec r3
    lis r10, PLAT
    lhz r3, 0(r10)
    cmplwi r3, 0x3001
    bne control_board
    # ---- RAM: each bank alone in a 64 MB window, sized by its repeats -----
    lis r10, PLAT
    li r22, 0
1:  slwi r3, r22, 26
    slwi r4, r22, 4
    addi r4, r4, 6*16
    stwx r3, r10, r4
    addi r22, r22, 1
    cmpwi r22, 8
    blt 1b
    eieio
    li r22, 0
2:  slwi r3, r22, 26
    bl probe_bank
    slwi r4, r22, 2
    addi r4, r4, 0x280
    stw r3, 0(r4)
    addi r22, r22, 1
    cmpwi r22, 8
    blt 2b
    # ---- then one after the other from 0 -----------------------------------
    li r20, 0                   # MB placed so far
    li r22, 0
3:  slwi r3, r20, 20
    slwi r4, r22, 4
    addi r4, r4, 6*16
    stwx r3, r10, r4
    slwi r4, r22, 2
    lwz r5, 0x280(r4)
    add r20, r20, r5
    addi r22, r22, 1
    cmpwi r22, 8
    blt 3b
    eieio
    stw r20, 0x200(0)
    stw r0, 0x204(0)
    stw r0, 0x208(0)
    stw r0, 0x20C(0)
    stw r0, 0x210(0)
    stw r0, 0x21C(0)
    stw r0, 0x218(0)

    # ---- The monitor: sense lines released, the code is what they read -----
    li r3, 7
    stw r3, 23*16(r10)
    eieio
    lwz r3, 23*16(r10)
    not r3, r3
    andi. r3, r3, 7
    stw r3, 0x214(0)

    bl dac_setup

    # ---- Platinum's timing: 800 x 525 clocks, 640 x 480 shown ---------------
    li r3, 799
    stw r3, 44*16(r10)
    li r3, 1050
    stw r3, 51*16(r10)
    li r3, 0x40
    stw r3, 48*16(r10)
    li r3, 0x40+640
    stw r3, 49*16(r10)
    li r3, 0x40
    stw r3, 55*16(r10)
    li r3, 0x40+960
    stw r3, 56*16(r10)
    stw r0, 16*16(r10)          # the frame at VRAM + 16
    li r3, 640
    stw r3, 18*16(r10)
    stw r0, 24*16(r10)          # video on
    eieio

    lis r5, VRAM
    ori r5, r5, FRAME-1
    bl draw_picture
    lis r25, VBL@h
    b common

control_board:
    # ---- RAM: Hammerhead's DIMM banks, parked high, then each alone in a --
    # ---- 64 MB window to be sized, then placed one after the other --------
    li r22, 0
    li r3, 0xFF                 # the parking place, 1020 MB
    slwi r3, r3, 24
1:  slwi r4, r22, 5
    addi r4, r4, HH_BANKS+0x10
    stwx r3, r10, r4
    addi r22, r22, 1
    cmpwi r22, 26
    blt 1b
    li r20, 0                   # MB placed
    li r22, 0
2:  slwi r23, r22, 5
    addi r23, r23, HH_BANKS+0x10
    lis r3, 0x8000              # alone at 512 MB: address register 128
    stwx r3, r10, r23
    eieio
    lis r3, 0x2000
    bl probe_bank
    srwi r4, r20, 2             # then at what is placed so far
    slwi r4, r4, 24
    stwx r4, r10, r23
    eieio
    add r20, r20, r3
    lis r10, PLAT
    addi r22, r22, 1
    cmpwi r22, 26
    blt 2b
    stw r20, 0x200(0)
    stw r0, 0x204(0)
    stw r0, 0x208(0)
    stw r0, 0x20C(0)
    stw r0, 0x210(0)
    stw r0, 0x21C(0)
    li r3, 1
    stw r3, 0x218(0)

    # ---- Control's BARs through Chaos: device 11, registers 0x14, 0x18 ----
    lis r11, CHAOS
    lis r12, 0xF0C0
    li r3, 0x814
    stwbrx r3, 0, r11
    lis r3, CREGS
    stwbrx r3, 0, r12
    li r3, 0x818
    stwbrx r3, 0, r11
    lis r3, CVRAM
    stwbrx r3, 0, r12
    eieio

    # ---- The monitor: every sense line driven, the code reads in bits 6-8 -
    lis r10, CREGS
    li r3, 0x3F
    li r4, 21*16
    stwbrx r3, r10, r4
    eieio
    lwbrx r3, r10, r4
    rlwinm r3, r3, 26, 29, 31
    stw r3, 0x214(0)

    bl dac_setup

    # ---- Control shows 640 bytes a row from VRAM + 16, the VBL enabled -----
    li r3, 640
    li r4, 20*16
    stwbrx r3, r10, r4
    li r3, 4
    li r4, 25*16
    stwbrx r3, r10, r4
    eieio
    lis r5, CVRAM
    ori r5, r5, FRAME-1
    bl draw_picture
    lis r25, CVBL@h

common:
    # ---- The vertical blank through Grand Central and the external interrupt
    lis r12, GC
    lwz r3, 0x218(0)            # a vertical blank from before is acknowledged
    cmpwi r3, 0
    bne 1f
    lis r4, PLAT
    lwz r3, 35*16(r4)
    b 2f
1:  lis r4, CREGS
    stw r4, 26*16(r4)
2:  addi r4, r12, GC_EVENTS
    stwbrx r25, 0, r4           # and its event dropped
    addi r4, r12, GC_MASK
    stwbrx r25, 0, r4
    eieio
    mfmsr r3
    ori r3, r3, 0x8000          # EE
    mtmsr r3
    isync

    # ---- SCSI: READ(6) of block 1 into RAM 0x200000 over DBDMA --------------
    li r4, PROGRAM              # INPUT_LAST of 512 bytes, then STOP
    lis r3, 0x3000
    ori r3, r3, 512
    stwbrx r3, 0, r4
    lis r3, BUFFER
    addi r5, r4, 4
    stwbrx r3, 0, r5
    stw r0, 8(r4)
    stw r0, 12(r4)
    lis r3, 0x7000
    addi r5, r4, 16
    stwbrx r3, 0, r5
    stw r0, 20(r4)
    stw r0, 24(r4)
    stw r0, 28(r4)
    lis r10, 0xF301             # the 53C96 (SCSI)
    c96_select_read6
    ori r5, r12, DMA0+0x0C      # the command pointer
    li r3, PROGRAM
    stwbrx r3, 0, r5
    ori r5, r12, DMA0           # run
    lis r3, 0x8000
    ori r3, r3, 0x8000
    stwbrx r3, 0, r5
    eieio
    c96_transfer
    lis r3, 0x8000              # stop the channel
    stwbrx r3, 0, r5
    c96_finish

main:
    lwz r3, 0x208(0)
    addi r3, r3, 1
    stw r3, 0x208(0)
    b main

    c96_and_bank_routines 64

# The DAC (Platinum's DACula or Control's RaDACal, one layout): 8 bits,
# the pixel clock's PLL words, and the CLUT entry i = (i, 255 - i, i ^ 0x5A).
dac_setup:
    lis r11, 0xF301
    ori r11, r11, DAC
    li r3, 0x20                 # control: 8 bits, no cursor
    stb r3, 0x00(r11)
    stb r0, 0x20(r11)
    li r3, 0x24                 # the PLL: 15 MHz x 5 / 3
    stb r3, 0x00(r11)
    li r3, 5
    stb r3, 0x20(r11)
    li r3, 0x25
    stb r3, 0x00(r11)
    li r3, 1
    stb r3, 0x20(r11)
    stb r0, 0x00(r11)
    li r5, 0
1:  stb r5, 0x30(r11)
    subfic r6, r5, 255
    stb r6, 0x30(r11)
    xori r6, r5, 0x5A
    stb r6, 0x30(r11)
    addi r5, r5, 1
    cmpwi r5, 256
    blt 1b
    eieio
    blr

# The picture, 640 x 480: pixel (x, y) = (x + 2y) & 255 from r5 + 1.
draw_picture:
    li r7, 0                    # y
1:  li r6, 0                    # x
2:  add r8, r6, r7
    add r8, r8, r7
    stbu r8, 1(r5)
    addi r6, r6, 1
    cmpwi r6, 640
    blt 2b
    addi r7, r7, 1
    cmpwi r7, 480
    blt 1b
    blr
