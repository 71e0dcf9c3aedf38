# The Gossamer boards' test ROM: the tests place this block at ROM offset
# 0x300000, where the 750 finds its reset vector (0xFFF00100) and its
# external interrupt vector (0xFFF00500); the word at 0x80 is left free for
# the ROM's ConfigInfo offset. With no RAM decoded at reset, the program
# places Heathrow's and the Rage Pro's BARs through Grackle's configuration
# mechanism, reads every DIMM's SPD bytes over Cuda's I2C bus, programs
# Grackle's banks for what it found and sets MEMGO; then it draws a picture
# through the Rage Pro's 8-bit mode and palette, reads block 1 of the ATA
# disk at unit 0, takes VIA1's timer tick through Heathrow's interrupt
# controller and counts passes forever.
#
# Low memory it keeps (big-endian words):
#   0x200 RAM found, in MB        0x204 ticks taken
#   0x208 main loop passes        0x20C ATA status after the read
#   0x210 1 once the ATA read has ended
#   0x214 DIMMs that answered     0x218 the SPD bytes of DIMM 0 (sides,
#                                       side size / 4 MB) as two halves
#   0x21C the vector of an unexpected exception (ppc_vectors.inc)

    .set HR, 0x8080             # Heathrow's BAR, upper half
    .set VIA, 0x6000            # VIA1 at HR:0x16000 (with HR + 1)
    .set vBufB, 0x0000
    .set vDirB, 0x0400
    .set vSR, 0x1400
    .set vACR, 0x1600
    .set vIFR, 0x1A00
    .set vIER, 0x1C00
    .set vT1CL, 0x0800
    .set vT1CH, 0x0A00
    .set ATA, 2                 # ATA cell 0 at HR:0x20000 (addis 2)
    .set FB, 0x8180             # the Rage Pro's big-endian frame aperture
    .set SECTOR, 0x0020         # the disk block goes to 0x200000

    .include "ppc_vectors.inc"

    .text
    .org 0x100
    b start

    ppc_fault_vectors

# The external interrupt: VIA1's timer 1 through Heathrow source 18, the
# only one enabled. Reading T1CL drops the VIA's flag (and the source's
# level); the clear register then acknowledges the event.
    .org 0x500
    mtsprg 0, r3
    mtsprg 1, r4
    mfcr r4
    mtsprg 2, r4
    lis r3, HR + 1
    lbz r4, VIA+vT1CL(r3)
    eieio
    lis r3, HR
    lis r4, 0x0004              # bit 18
    addi r3, r3, 0x28           # clear, bank 1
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
    lis r3, 0x7FFF
    mtdec r3
    lis r29, 0xFEC0             # CONFIG_ADDR
    lis r28, 0xFEE0             # CONFIG_DATA
    lis r31, HR
    addis r30, r31, 1           # VIA1 at r30 + VIA

    # ---- PCI: Heathrow (device 16) and the Rage Pro (device 18) -----------
    lis r3, 0x8000
    ori r3, r3, 0x8010          # device 16, BAR 0
    mr r4, r31
    bl cfg_write32
    lis r3, 0x8000
    ori r3, r3, 0x8004          # command: memory space
    li r4, 2
    bl cfg_write32
    lis r3, 0x8000
    ori r3, r3, 0x9010          # device 18, BAR 0: 16 MB at 0x81000000
    lis r4, 0x8100
    bl cfg_write32
    lis r3, 0x8000
    ori r3, r3, 0x9004
    li r4, 3
    bl cfg_write32

    # ---- VIA1: TIP (PB5) and BYTEACK (PB4) driven high, TREQ (PB3) in ------
    li r3, 0x30
    stb r3, VIA+vBufB(r30)
    stb r3, VIA+vDirB(r30)
    li r3, 0x40                 # timer 1 free-running
    stb r3, VIA+vACR(r30)
    eieio

    # ---- RAM: each DIMM's SPD over I2C, then Grackle's banks ---------------
    li r22, 0                   # MB placed so far
    li r21, 0                   # DIMMs that answered
    li r23, 0                   # bank enables
    li r19, 0                   # DIMM number
    li r16, 0
dimm:
    slwi r3, r19, 9             # address byte 0xA1 + 2i, in bits 8-15
    lis r4, 0x0122
    ori r4, r4, 0xA105          # RdWrIIC, read, sub-address 5: sides
    add r3, r3, r4
    bl cuda_cmd
    bl iic_byte
    cmpwi r3, 0
    blt next_dimm
    mr r17, r3                  # sides
    slwi r3, r19, 9
    lis r4, 0x0122
    ori r4, r4, 0xA11F          # sub-address 31: side size / 4 MB
    add r3, r3, r4
    bl cuda_cmd
    bl iic_byte
    cmpwi r3, 0
    blt next_dimm
    slwi r18, r3, 2             # MB per side
    cmpwi r19, 0
    bne 1f
    slwi r4, r17, 16
    or r4, r4, r3
    mr r16, r4                  # DIMM 0's bytes for 0x218
1:  addi r21, r21, 1
    slwi r27, r19, 1            # bank 2i
    mr r11, r17
2:  cmpwi r11, 0
    beq next_dimm
    mr r3, r27
    mr r4, r18
    bl bank
    addi r27, r27, 1
    addi r11, r11, -1
    b 2b
next_dimm:
    addi r19, r19, 1
    cmpwi r19, 3
    blt dimm
    lis r3, 0x8000
    ori r3, r3, 0x00A0          # bank enables
    mr r4, r23
    bl cfg_write8
    lis r3, 0x8000
    ori r3, r3, 0x00F2          # MCCR1 byte 2: MEMGO with the reset bits
    li r4, 0x8A
    bl cfg_write8

    stw r22, 0x200(0)
    li r3, 0
    stw r3, 0x204(0)
    stw r3, 0x208(0)
    stw r3, 0x20C(0)
    stw r3, 0x210(0)
    stw r21, 0x214(0)
    stw r16, 0x218(0)
    stw r3, 0x21C(0)

    # ---- The Rage Pro: 640 x 480 at 8 bits, registers little-endian -------
    lis r10, 0x8180
    addi r10, r10, -0x400       # the register block at BAR 0 + 0x7FFC00
    lis r3, 0x004F
    ori r3, r3, 0x0063          # CRTC_H_TOTAL_DISP: 80 characters shown
    li r4, 0x00
    stwbrx r3, r4, r10
    lis r3, 0x01DF
    ori r3, r3, 0x020C          # CRTC_V_TOTAL_DISP: 480 lines shown
    li r4, 0x08
    stwbrx r3, r4, r10
    lis r3, 0x1400              # CRTC_OFF_PITCH: 80 x 8 pixels
    li r4, 0x14
    stwbrx r3, r4, r10
    lis r3, 0x0100
    ori r3, r3, 0x0200          # CRTC_GEN_CNTL: enabled, 8 bits a pixel
    li r4, 0x1C
    stwbrx r3, r4, r10
    eieio
    li r3, 0                    # the palette: entry i = (i/4, 63 - i/4, i & 63)
    stb r3, 0xC0(r10)
    li r5, 0
3:  srwi r6, r5, 2
    stb r6, 0xC1(r10)
    subfic r6, r6, 63
    stb r6, 0xC1(r10)
    andi. r6, r5, 63
    stb r6, 0xC1(r10)
    addi r5, r5, 1
    cmpwi r5, 256
    blt 3b

    # ---- The picture: pixel (x, y) = (x + 2y) & 255 --------------------------
    lis r5, FB
    addi r5, r5, -1
    li r7, 0                    # y
4:  li r6, 0                    # x
5:  add r8, r6, r7
    add r8, r8, r7
    stbu r8, 1(r5)
    addi r6, r6, 1
    cmpwi r6, 640
    blt 5b
    addi r7, r7, 1
    cmpwi r7, 480
    blt 4b

    # ---- ATA: READ SECTORS of LBA 1 on unit 0 by PIO ------------------------
    addis r9, r31, ATA
    li r3, 0xE0                 # LBA, master
    stb r3, 0x60(r9)
    li r3, 1
    stb r3, 0x20(r9)            # one sector
    stb r3, 0x30(r9)            # LBA 1
    li r3, 0
    stb r3, 0x40(r9)
    stb r3, 0x50(r9)
    li r3, 0x20
    stb r3, 0x70(r9)
    eieio
    lis r11, 0x0010             # bounded wait for DRQ (or an error)
6:  lbz r3, 0x160(r9)           # alternate status
    andi. r4, r3, 0x80
    bne 7f
    andi. r4, r3, 0x09
    bne 8f
7:  addic. r11, r11, -1
    bne 6b
    b ata_end
8:  andi. r4, r3, 0x01
    bne ata_end
    lis r5, SECTOR
    addi r5, r5, -4
    li r6, 128
9:  lwz r3, 0(r9)               # two data words, in disk order
    stwu r3, 4(r5)
    addic. r6, r6, -1
    bne 9b
ata_end:
    lbz r3, 0x70(r9)            # status, acknowledging the interrupt
    stw r3, 0x20C(0)
    li r3, 1
    stw r3, 0x210(0)

    # ---- VIA1's tick through Heathrow ---------------------------------------
    lis r4, 0x0004              # mask1: source 18 only
    addi r3, r31, 0x24
    stwbrx r4, 0, r3
    li r3, 0x00
    stb r3, VIA+vT1CL(r30)
    li r3, 0x10                 # every 0x1000 VIA ticks
    stb r3, VIA+vT1CH(r30)
    li r3, 0xC0                 # timer 1 interrupts on
    stb r3, VIA+vIER(r30)
    eieio
    mfmsr r3
    ori r3, r3, 0x8000          # EE
    mtmsr r3
    isync

main:
    lwz r3, 0x208(0)
    addi r3, r3, 1
    stw r3, 0x208(0)
    b main

# A configuration dword: r3 the CONFIG_ADDR value (stored byte-reversed),
# r4 the register's little-endian value.
cfg_write32:
    stwbrx r3, 0, r29
    eieio
    stwbrx r4, 0, r28
    eieio
    blr

# A configuration byte: r3 the CONFIG_ADDR value with the byte's lane in its
# low two bits, r4 the byte.
cfg_write8:
    rlwinm r5, r3, 0, 0, 29
    stwbrx r5, 0, r29
    eieio
    andi. r6, r3, 3
    stbx r4, r28, r6
    eieio
    blr

# Bank r3 over the next r4 MB: start and end address bits 20-27 and 28-29,
# its enable bit in r23; r22 moves on.
bank:
    mflr r26
    mr r12, r3
    mr r13, r4
    add r15, r22, r13
    addi r15, r15, -1           # the bank's last MB
    lis r3, 0x8000
    ori r3, r3, 0x0080
    add r3, r3, r12
    andi. r4, r22, 0xFF
    bl cfg_write8
    lis r3, 0x8000
    ori r3, r3, 0x0088
    add r3, r3, r12
    rlwinm r4, r22, 24, 30, 31
    bl cfg_write8
    lis r3, 0x8000
    ori r3, r3, 0x0090
    add r3, r3, r12
    andi. r4, r15, 0xFF
    bl cfg_write8
    lis r3, 0x8000
    ori r3, r3, 0x0098
    add r3, r3, r12
    rlwinm r4, r15, 24, 30, 31
    bl cfg_write8
    li r3, 1
    slw r3, r3, r12
    or r23, r23, r3
    add r22, r22, r13
    mtlr r26
    blr

# The first data byte of Cuda's reply to RdWrIIC in r3, or -1 when the
# reply is not a pseudo-command answer of $22 with data (a NAK).
iic_byte:
    li r3, -1
    cmpwi r25, 4
    bltlr
    srwi r4, r24, 24
    cmpwi r4, 0x01
    bnelr
    rlwinm r4, r24, 24, 24, 31
    cmpwi r4, 0x22
    bnelr
    andi. r3, r24, 0xFF
    blr

# Cuda: the four command bytes in r3 (most significant first) shifted out
# with TIP low and a BYTEACK toggle for each after the first; TIP high ends
# the command. The reply: the attention byte, then TIP low and one byte
# each BYTEACK toggle until TREQ goes high with the last. r24 keeps the
# reply's first four bytes, r25 its length.
cuda_cmd:
    mflr r26
    mr r12, r3
    li r3, 0x5C                 # timer 1 free-running, shift out
    stb r3, VIA+vACR(r30)
    srwi r3, r12, 24
    stb r3, VIA+vSR(r30)
    lbz r3, VIA+vBufB(r30)
    andi. r3, r3, 0xDF          # TIP low
    stb r3, VIA+vBufB(r30)
    li r13, 3
1:  bl sr_wait
    rlwinm r12, r12, 8, 0, 31
    srwi r3, r12, 24
    stb r3, VIA+vSR(r30)
    lbz r3, VIA+vBufB(r30)
    xori r3, r3, 0x10           # BYTEACK
    stb r3, VIA+vBufB(r30)
    addic. r13, r13, -1
    bne 1b
    bl sr_wait
    lbz r3, VIA+vBufB(r30)
    ori r3, r3, 0x30            # BYTEACK and TIP high: the command is complete
    stb r3, VIA+vBufB(r30)
    li r24, 0
    li r25, 0
    lis r14, 0x0010
2:  lbz r3, VIA+vBufB(r30)      # TREQ low: the reply
    andi. r3, r3, 0x08
    beq 3f
    addic. r14, r14, -1
    bne 2b
    b 6f
3:  li r3, 0x4C                 # timer 1 free-running, shift in
    stb r3, VIA+vACR(r30)
    lbz r3, VIA+vSR(r30)        # the attention byte
    lbz r3, VIA+vBufB(r30)
    andi. r3, r3, 0xDF          # TIP low
    stb r3, VIA+vBufB(r30)
4:  bl sr_wait
    cmpwi r14, 0
    beq 5f
    lbz r3, VIA+vSR(r30)
    cmpwi r25, 4
    bge 7f
    slwi r24, r24, 8
    or r24, r24, r3
7:  addi r25, r25, 1
    lbz r3, VIA+vBufB(r30)
    andi. r4, r3, 0x08          # TREQ high with the last byte
    bne 5f
    xori r3, r3, 0x10           # BYTEACK: the next one
    stb r3, VIA+vBufB(r30)
    cmpwi r25, 16
    blt 4b
5:  lbz r3, VIA+vBufB(r30)
    ori r3, r3, 0x30            # TIP high: done
    stb r3, VIA+vBufB(r30)
6:  li r3, 0x40                 # timer 1 only
    stb r3, VIA+vACR(r30)
    eieio
    mtlr r26
    blr

# Waits (bounded) for the shift register's flag; r14 = 0 when it timed out.
sr_wait:
    lis r14, 0x0010
1:  lbz r3, VIA+vIFR(r30)
    andi. r3, r3, 0x04
    bnelr
    addic. r14, r14, -1
    bne 1b
    blr
