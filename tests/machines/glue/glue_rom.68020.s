| A small boot ROM for the GLUE boards (Macintosh II to SE/30), doing what a
| real ROM does first: turn the overlay off through VIA1, size RAM, take
| VIA1 tick and timer interrupts and VIA2 NuBus slot interrupts, play a tone
| on the Apple Sound Chip, read keys over ADB through VIA1's shift register
| and read one block from SCSI target 0 through the 5380. The first long is
| the checksum, filled in by the test; the ROM runs at $40000000.
|
| Low memory it keeps: $108 the RAM size, $200 the timer-1 interrupt count,
| $204 the tick (CA1) count, $208 the main loop's passes, $20C the count of
| key bytes and $220 the last 16 of them (byte n at $220 + n mod 16), $210
| the count of slot interrupts, $214 VIA2 port A as the last one found it,
| $218 the SCSI result (0 done, else the step that failed, $FF running),
| and $1000 the SCSI block, $240 the last packet from Egret.
|
| Byte 11 (the board flags) bit 1 says that ADB goes through Egret (the
| IIsi): the ROM turns autopoll on and takes the packets Egret offers
| instead of driving the transceiver itself. Bit 2 says the board has the
| SE/30's screen: the ROM draws its picture there, byte n of row y being
| 3y + n (mod 256), on the main page ($FE008040, 64 bytes a row, 342 rows).
| Bit 3 says the board has the RBV's built-in video: a depth asked for at
| $230 (depth + 1, cleared when done) goes to RvMonP, the colour table is
| loaded through the DAC, entry i = (i, 255 - i, i xor $5A), and the
| picture is drawn at that depth, byte n of row y being 3y + n (mod 256),
| 480 rows of 80 << depth bytes from the screen's start: $8000 into the
| video's slot space, slot $E when bit 4 is set, else slot $B. $2000-$23FF
| holds the ramp the rows are copied from.

        .equ    ROM, 0x40000000
        .equ    VIA1, 0x50000000        | register n at n * $200
        .equ    VIA2, 0x50002000
        .equ    SCSI, 0x50010000        | register n at n * $10
        .equ    SCSIDMA, 0x50006000     | pseudo-DMA data
        .equ    ASC, 0x50014000
        .equ    KeyCount, 0x20C
        .equ    SlotIrqs, 0x210
        .equ    SlotPins, 0x214
        .equ    InState, 0x215          | step of the ADB exchange
        .equ    AdbCmd, 0x216           | the Talk in progress
        .equ    AdbByte0, 0x217
        .equ    ScsiResult, 0x218
        .equ    ScsiStatus, 0x219
        .equ    KeyLog, 0x220
        .equ    Block, 0x1000
        .equ    EgBuf, 0x240
        .equ    FlagEgret, 1
        .equ    FlagSe30Screen, 2
        .equ    Se30Screen, 0xFE008040
        .equ    FlagRbvVideo, 3
        .equ    PicDepth, 0x230
        .equ    RBV, 0x50026000
        .equ    RvMonP, 0x10
        .equ    VDAC, 0x50024000
        .equ    FlagSlotE, 4
        .equ    RbvScreenB, 0xFB008000
        .equ    RbvScreenE, 0xFE008000
        .equ    Ramp, 0x2000

        .include "test_rom.inc"

start:
        move.w  #0x2700, %sr
        lea     VIA1, %a5
        | Port A: overlay off (PA4 = 0).
        move.b  #0x00, vORA(%a5)
        move.b  #0x38, vDDRA(%a5)
        btst    #FlagEgret, ROM + 11
        beq.s   1f
        | Egret: session (PB5) and VIA full (PB4) low, the transceiver's
        | session (PB3) an input.
        move.b  #0x00, vORB(%a5)
        move.b  #0x30, vDDRB(%a5)
        bra.s   2f
        | Port B: RTC deselected, ADB state lines PB4-5 idle.
1:      move.b  #0x37, vORB(%a5)
        move.b  #0x37, vDDRB(%a5)
2:

        ram_size 0x100000, 0x10000000
        move.l  %d1, %sp

        via1_ticks_vector irq2
        clr.l   SlotIrqs
        clr.l   KeyCount
        clr.b   PicDepth
        bsr     adb_start

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        via1_ticks_on
        | VIA2: CA1 (any slot) on.
        via2_slots_on

        bsr     tone
        bsr     scsi_read
        btst    #FlagSe30Screen, ROM + 11
        beq.s   1f
        bsr     draw_se30
1:      btst    #FlagEgret, ROM + 11
        beq.s   1f
        moveq   #1, %d0                 | pseudo command APoll, on
        moveq   #1, %d1
        bsr     egret_send

1:      move.w  #0x2000, %sr
main:
        btst    #FlagRbvVideo, ROM + 11
        beq.s   3f
        bsr     rbv_depth
3:      btst    #FlagEgret, ROM + 11
        bne.s   1f
        bsr     adb_poll
        bra.s   2f
1:      bsr     egret_poll
2:      addq.l  #1, Passes
        bra.s   main

rbv_depth:
        move.b  PicDepth, %d0
        beq.s   9f
        subq.b  #1, %d0
        move.b  %d0, RBV + RvMonP
        lea     VDAC, %a1
        clr.b   (%a1)                   | from entry 0
        colour_ramp b, 4(%a1)
        bsr.s   draw_rbv
        clr.b   PicDepth
9:      rts

| The picture at depth d0: each row a copy of the ramp from 3y (mod 256),
| a long at a time.
draw_rbv:
        lea     Ramp, %a1
        move.w  #1023, %d1
1:      move.b  %d1, (%a1, %d1.w)
        dbra    %d1, 1b
        move.l  #RbvScreenB, %a0
        btst    #FlagSlotE, ROM + 11
        beq.s   2f
        move.l  #RbvScreenE, %a0
2:      moveq   #20, %d3                | longs a row at 1 bit
        and.w   #7, %d0
        cmp.w   #3, %d0                 | deeper asks show 8 bits
        bls.s   5f
        moveq   #3, %d0
5:      lsl.w   %d0, %d3
        subq.w  #1, %d3
        moveq   #0, %d1                 | row
3:      move.w  %d1, %d2
        add.w   %d2, %d2
        add.w   %d1, %d2
        and.w   #0xFF, %d2
        lea     (%a1, %d2.w), %a2
        move.w  %d3, %d4
4:      move.l  (%a2)+, (%a0)+
        dbra    %d4, 4b
        addq.w  #1, %d1
        cmp.w   #480, %d1
        bne.s   3b
        rts

| PA6, driven 1, keeps the main page on the screen.
draw_se30:
        bset    #6, VIA1 + vORA
        bset    #6, VIA1 + vDDRA
        lea     Se30Screen, %a0
        moveq   #64, %d4
        moveq   #64, %d5
        move.w  #342, %d6
        bra     draw_picture

        .include "picture.inc"

        .include "asc_tone.inc"

        .include "scsi5380_read.inc"

        .include "adb_via.inc"

        .include "egret_cuda.inc"

        .include "log_key.inc"

irq1:   via1_ticks_irq

irq2:   via2_slots_irq
