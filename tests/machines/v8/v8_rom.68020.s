| A small boot ROM for the V8 family (LC, LC II, Classic II, Color
| Classic) and its Sonora models (LC III, LC 520, LC 550, Color Classic
| II), doing what a real ROM does first: size the RAM the decoder shows
| after reset, take VIA1 tick and timer interrupts, draw a picture on the
| screen, stream a tone through the Apple Sound Chip's FIFO (the chip is in
| FIFO mode for good on these boards), read keys through Egret or Cuda and
| read one block from SCSI target 0 through the 5380. The first long is the
| checksum, filled in by the test; the ROM runs at $40000000 and the
| overlay drops with its first fetch there.
|
| Low memory it keeps: $108 the RAM size, $200 the timer-1 interrupt count,
| $204 the tick (CA1) count, $208 the main loop's passes, $20C the count of
| key bytes and $220 the last 16 of them (byte n at $220 + n mod 16), $218
| the SCSI result (0 done, else the step that failed, $FF running), $219
| its status byte, $1000 the SCSI block, $240 the last packet from Egret
| or Cuda,
| $234 the tone's phase and $238 the FIFO refills.
|
| Byte 11 (the board flags): bit 0 Sonora (video registers at $50F28000,
| the VRAM at $60B00000); bit 1 ADB through Cuda instead of Egret; bit 2
| the screen in RAM at $9F9A80 (the Classic II). The picture:
| byte n of row y is 3y + n (mod 256), over the rows and bytes of the
| screen at depth 1. A depth asked for at $230 (depth + 1, cleared when
| done) goes to the RBV's monitor register (Sonora: its depth register) and
| the colour table is loaded through the DAC, entry i = (i, 255 - i, i xor
| $5A).

        .equ    ROM, 0x40000000
        .equ    VIA1, 0x50F00000        | register n at n * $200
        .equ    SCSI, 0x50F10000        | register n at n * $10
        .equ    ASC, 0x50F14000
        .equ    RBV, 0x50F26000
        .equ    RvMonP, 0x10
        .equ    DAC, 0x50F24000
        .equ    SVIDEO, 0x50F28000      | Sonora: mode, depth, sense
        .equ    V8VRAM, 0x50F40000
        .equ    SONORAVRAM, 0x60B00000
        .equ    RAMSCREEN, 0x9F9A80
        .equ    KeyCount, 0x20C
        .equ    ScsiResult, 0x218
        .equ    ScsiStatus, 0x219
        .equ    KeyLog, 0x220
        .equ    PicDepth, 0x230
        .equ    TonePhase, 0x234
        .equ    Refills, 0x238
        .equ    Block, 0x1000
        .equ    EgBuf, 0x240
        .equ    FlagSonora, 0
        .equ    FlagCuda, 1
        .equ    FlagRamScreen, 2
        .equ    HalfPeriod, 25          | samples of each half of the square wave

        .include "test_rom.inc"

start:
        move.w  #0x2700, %sr
        lea     VIA1, %a5
        | Egret or Cuda: their session lines PB4-5 idle, PB3 an input.
        move.b  #0x30, vORB(%a5)
        move.b  #0x30, vDDRB(%a5)
        btst    #FlagCuda, ROM + 11
        bne.s   1f
        move.b  #0x00, vORB(%a5)
1:

        ram_size 0x100000, 0x10000000
        move.l  %d1, %sp

        via1_ticks_vector
        clr.l   KeyCount
        clr.l   TonePhase
        clr.l   Refills
        clr.b   PicDepth

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        via1_ticks_on

        bsr     scsi_read
        bsr     draw
        move.b  #0xFF, ASC + 0x806      | volume
        moveq   #1, %d0                 | pseudo command APoll, on
        moveq   #1, %d1
        btst    #FlagCuda, ROM + 11
        bne.s   2f
        bsr     egret_send
        bra.s   1f
2:      bsr     cuda_send

1:      move.w  #0x2000, %sr
main:
        bsr     feed_tone
        bsr     set_depth
        bsr     egret_poll
        addq.l  #1, Passes
        bra.s   main

| The screen: a0 its first byte, d4 bytes a row, d5 bytes drawn a row, d6
| rows. Sonora is told the monitor its sense lines report.
draw:
        btst    #FlagRamScreen, ROM + 11
        beq.s   1f
        lea     RAMSCREEN, %a0
        moveq   #64, %d4
        moveq   #64, %d5
        move.w  #342, %d6
        bra.s   draw_picture
1:      btst    #FlagSonora, ROM + 11
        bne.s   2f
        lea     V8VRAM, %a0
        move.w  #512, %d4
        moveq   #80, %d5
        move.w  #480, %d6
        bra.s   draw_picture
2:      lea     SVIDEO, %a1
        move.b  #7, 2(%a1)              | all three sense lines driven
        move.b  2(%a1), %d0
        lsr.b   #4, %d0
        and.b   #7, %d0                 | the monitor's sense code
        move.b  %d0, (%a1)              | video mode: that monitor, video on
        lea     SONORAVRAM, %a0
        moveq   #64, %d4
        move.w  #384, %d6
        cmp.b   #6, %d0
        bne.s   3f
        moveq   #80, %d4
        move.w  #480, %d6
3:      move.w  %d4, %d5
        .include "picture.inc"

| A depth asked for by the test, with the DAC's colour table.
set_depth:
        move.b  PicDepth, %d0
        beq.s   9f
        subq.b  #1, %d0
        btst    #FlagSonora, ROM + 11
        bne.s   1f
        move.b  %d0, RBV + RvMonP
        bra.s   2f
1:      move.b  %d0, SVIDEO + 1
2:      lea     DAC, %a1
        clr.b   (%a1)                   | from entry 0
        colour_ramp b, 1(%a1)
        clr.b   PicDepth
9:      rts

| The tone: while FIFO A holds fewer than 512 bytes, 512 more samples of a
| square wave of 2 x HalfPeriod samples.
feed_tone:
        lea     ASC, %a0
        btst    #0, 0x804(%a0)
        beq.s   9f
        move.l  TonePhase, %d1
        move.w  #511, %d0
1:      move.b  #0x20, %d2
        cmp.l   #HalfPeriod, %d1
        bcs.s   2f
        move.b  #0xE0, %d2
2:      move.b  %d2, (%a0)
        addq.l  #1, %d1
        cmp.l   #2 * HalfPeriod, %d1
        bcs.s   3f
        moveq   #0, %d1
3:      dbra    %d0, 1b
        move.l  %d1, TonePhase
        addq.l  #1, Refills
9:      rts

        .include "scsi5380_read.inc"

        .include "egret_cuda.inc"

        .include "log_key.inc"

irq1:   via1_ticks_irq
