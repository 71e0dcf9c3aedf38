| A small boot ROM for the compact Macintoshes, doing what a real ROM does
| first: turn the overlay off, size RAM, take VIA timer and vertical-blank
| interrupts, draw a known pattern into the main screen buffer and put a
| tone into the sound buffer, and read the keyboard and the mouse: the
| keyboard over the VIA shift register and the quadrature mouse through the
| SCC's DCD interrupts and VIA port B, or on the SE-class boards both
| through the ADB transceiver on the VIA. The first long is the checksum and
| the third the board flags (bit 0: ADB), both filled in by the test; the
| ROM runs at $400000.
|
| Low memory it keeps: $108 the RAM size, $824 the screen base, $200 the
| timer-1 interrupt count, $204 the vertical-blank count, $208 the main
| loop's passes, $20C the count of key bytes and $220 the last 16 of them
| (byte n at $220 + n mod 16), $210 and $212 the mouse's X and Y counts
| (words), $214 the button ($FF while pressed).
|
| Assembled with DEMO defined (tools/demo_rom) it is the demonstration ROM:
| a test card in place of the pattern (with nothing of the main loop's on
| the screen), and a quieter, lower tone.

        .equ    ROM, 0x400000
        .equ    VIA1, 0xEFE1FE          | register n at n * $200
        .equ    ScrnBase, 0x824
        .equ    KeyCount, 0x20C
        .equ    MouseX, 0x210
        .equ    MouseY, 0x212
        .equ    MouseBtn, 0x214
        .equ    InState, 0x215          | step of the keyboard or ADB exchange
        .equ    AdbCmd, 0x216           | the Talk in progress
        .equ    AdbByte0, 0x217
        .equ    DcdA, 0x218             | the SCC's DCD bits as last seen
        .equ    DcdB, 0x219
        .equ    KeyLog, 0x220
        .equ    SCCRd, 0x9FFFF8         | channel B control; channel A at +2
        .equ    SCCWr, 0xBFFFF9
        .equ    Flags, ROM + 11
        .equ    AdbMouse, 1             | the ADB reply keeps the mouse too

        .include "test_rom.inc"

start:
        move.w  #0x2700, %sr
        lea     VIA1, %a5
        | Port A: volume 7, main sound buffer, overlay off, main screen.
        move.b  #0x4F, vORAnh(%a5)
        move.b  #0x7F, vDDRA(%a5)
        | Port B: sound off, RTC deselected; on ADB boards PB4-5 are the
        | transceiver's state lines, idle.
        move.b  #0x87, %d0
        btst    #0, Flags
        beq.s   1f
        move.b  #0xB7, %d0
1:      move.b  %d0, vORB(%a5)
        move.b  %d0, vDDRB(%a5)

        | RAM size: the first power of two from 128 KB whose address wraps
        | to 0, else 4 MB.
        ram_size 0x20000, 0x400000, 0
        move.l  %d1, %d2
        sub.l   #0x5900, %d2
        move.l  %d2, ScrnBase
        move.l  %d1, %d3
        sub.l   #0xD900, %d3
        move.l  %d3, %sp                | below the alternate screen

        via1_ticks_vector irq2

        | Timer 1 free-running every $1000 ticks; timer 1 and CA1 (VBL) on.
        via1_ticks_on

        .ifdef  DEMO
        bsr     draw_test_card
        .else
        | The pattern: byte (row, column) = row xor (column << 2).
        move.l  ScrnBase, %a0
        moveq   #0, %d4
row_loop:
        moveq   #0, %d5
col_loop:
        move.b  %d5, %d6
        lsl.b   #2, %d6
        eor.b   %d4, %d6
        move.b  %d6, (%a0)+
        addq.w  #1, %d5
        cmp.w   #64, %d5
        bne.s   col_loop
        addq.w  #1, %d4
        cmp.w   #342, %d4
        bne.s   row_loop
        .endif

        | The tone: a square wave of 10-sample period (five low, five high)
        | in the high bytes of the main sound buffer (RAM top - $300, 370
        | words, so the wave runs on unbroken from frame to frame), then
        | sound on.
        move.l  %d1, %a0
        suba.l  #0x300, %a0
        .ifdef  DEMO
        bsr     put_demo_tone
        .else
        moveq   #0, %d5
        moveq   #0, %d6
tone_loop:
        cmp.w   #5, %d6
        scc     (%a0)
        addq.l  #2, %a0
        addq.w  #1, %d6
        cmp.w   #10, %d6
        bne.s   1f
        moveq   #0, %d6
1:      addq.w  #1, %d5
        cmp.w   #370, %d5
        bne.s   tone_loop
        .endif
        bclr    #7, vORB(%a5)

        | Input: nothing read yet.
        clr.l   KeyCount
        clr.l   MouseX
        clr.w   MouseBtn
        bsr     adb_start
        btst    #0, Flags
        bne.s   input_ready
        | The quadrature mouse: an external/status interrupt on every DCD
        | change of either channel.
        lea     SCCWr, %a0
        moveq   #0, %d0
scc_setup:
        move.b  #0x0F, (%a0, %d0.w)     | WR15: DCD interrupts
        move.b  #0x08, (%a0, %d0.w)
        move.b  #0x01, (%a0, %d0.w)     | WR1: external/status interrupts
        move.b  #0x01, (%a0, %d0.w)
        move.b  #0x10, (%a0, %d0.w)     | reset external/status
        addq.w  #2, %d0
        cmp.w   #4, %d0
        bne.s   scc_setup
        move.b  #0x09, 2(%a0)           | WR9: master interrupt enable
        move.b  #0x08, 2(%a0)
        lea     SCCRd, %a0
        move.b  2(%a0), %d0
        and.b   #8, %d0
        move.b  %d0, DcdA
        move.b  (%a0), %d0
        and.b   #8, %d0
        move.b  %d0, DcdB
input_ready:

        move.w  #0x2000, %sr

        | The last row shows the vertical-blank and timer counts; the row
        | above it a dot that moves with the vertical blanks. The test card
        | keeps its border there: its counts stay in low memory alone.
main:
        .ifndef DEMO
        move.l  ScrnBase, %a0
        adda.l  #341 * 64, %a0
        move.l  Vbls, (%a0)+
        move.l  Ticks, (%a0)+
        move.l  ScrnBase, %a0
        adda.l  #340 * 64, %a0
        moveq   #15, %d0
clear_row:
        clr.l   (%a0)+
        dbra    %d0, clear_row
        suba.l  #64, %a0
        move.l  Vbls, %d0
        and.w   #63, %d0
        move.b  #0x18, (%a0, %d0.w)
        .endif
        bsr     poll_input
        .ifdef  DEMO
        bsr     show_input
        .endif
        addq.l  #1, Passes
        bra.s   main

| One step of the keyboard or ADB exchange per call, so that the main loop
| never waits on a device.
poll_input:
        lea     VIA1, %a1
        btst    #0, Flags
        bne     adb_poll
        | The keyboard: Inquiry shifted out, then its answer shifted in; the
        | null answer means no key within the Inquiry's time.
        move.b  InState, %d0
        bne.s   1f
        move.b  #ACR_OUT, vACR(%a1)
        move.b  #0x10, vSR(%a1)
        move.b  #1, InState
        bra.s   kbd_done
1:      btst    #2, vIFR(%a1)
        beq.s   kbd_done
        subq.b  #1, %d0
        bne.s   2f
        move.b  #ACR_IN, vACR(%a1)
        tst.b   vSR(%a1)
        move.b  #2, InState
        bra.s   kbd_done
2:      move.b  vSR(%a1), %d0
        clr.b   InState
        cmp.b   #0x7B, %d0
        beq.s   kbd_done
        bsr     log_key
kbd_done:
        | The mouse button pulls PB3 low.
        btst    #3, vORB(%a1)
        seq     MouseBtn
        rts

        .include "adb_via.inc"

        .include "log_key.inc"

irq1:   via1_ticks_irq

| The SCC: a DCD edge on channel A moves X, on channel B Y. Moving right
| the X direction line (PB4) equals the new X level; moving down the Y
| direction line (PB5) equals the old Y level. RR0's DCD bit reads the
| inverted level.
irq2:
        movem.l %d0-%d3/%a0-%a3, -(%sp)
        lea     SCCWr, %a0
        move.b  #0x10, (%a0)            | reset external/status, B then A
        move.b  #0x10, 2(%a0)
        lea     SCCRd, %a0
        lea     VIA1, %a1
        move.b  2(%a0), %d0
        lea     DcdA, %a3
        lea     MouseX, %a2
        moveq   #4, %d2
        moveq   #0, %d3
        bsr.s   axis
        move.b  (%a0), %d0
        lea     DcdB, %a3
        lea     MouseY, %a2
        moveq   #5, %d2
        moveq   #1, %d3
        bsr.s   axis
        movem.l (%sp)+, %d0-%d3/%a0-%a3
        rte

| One axis: d0 its RR0, (a3) its last DCD bit, d2 its direction bit on
| port B, d3 1 when the direction line follows the old level, (a2) its
| count.
axis:
        and.b   #8, %d0
        cmp.b   (%a3), %d0
        beq.s   2f
        move.b  %d0, (%a3)
        lsr.b   #3, %d0
        move.b  vORB(%a1), %d1
        lsr.b   %d2, %d1
        and.b   #1, %d1
        eor.b   %d1, %d0
        eor.b   %d3, %d0
        beq.s   1f
        addq.w  #1, (%a2)
        rts
1:      subq.w  #1, (%a2)
2:      rts

        .ifdef  DEMO
        .include "test_card.inc"
        .endif
