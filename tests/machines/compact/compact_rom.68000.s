| A small boot ROM for the compact Macintoshes, doing what a real ROM does
| first: turn the overlay off, size RAM, take VIA timer and vertical-blank
| interrupts, draw a known pattern into the main screen buffer and put a
| tone into the sound buffer. The first long is the checksum, which the
| test fills in; the ROM runs at $400000.
|
| Low memory it keeps: $108 the RAM size, $824 the screen base, $200 the
| timer-1 interrupt count, $204 the vertical-blank count, $208 the main
| loop's passes.

        .equ    ROM, 0x400000
        .equ    VIA, 0xEFE1FE           | VIA1, register n at n * $200
        .equ    vORB, 0x0000
        .equ    vDDRB, 0x0400
        .equ    vDDRA, 0x0600
        .equ    vT1CL, 0x0800
        .equ    vT1CH, 0x0A00
        .equ    vACR, 0x1600
        .equ    vIFR, 0x1A00
        .equ    vIER, 0x1C00
        .equ    vORA, 0x1E00
        .equ    MemTop, 0x108
        .equ    ScrnBase, 0x824
        .equ    Ticks, 0x200
        .equ    Vbls, 0x204
        .equ    Passes, 0x208

        .text
rom_start:
        .long   0                       | checksum
        .long   ROM + (start - rom_start)

start:
        move.w  #0x2700, %sr
        lea     VIA, %a5
        | Port A: volume 7, main sound buffer, overlay off, main screen.
        move.b  #0x4F, vORA(%a5)
        move.b  #0x7F, vDDRA(%a5)
        | Port B: sound off, RTC deselected.
        move.b  #0x87, vORB(%a5)
        move.b  #0x87, vDDRB(%a5)

        | RAM size: the first power of two from 128 KB whose address wraps
        | to 0, else 4 MB.
        clr.l   0
        move.l  #0x20000, %d1
size_loop:
        cmp.l   #0x400000, %d1
        bcc.s   size_done
        move.l  %d1, %a0
        move.l  #0x5A5A1234, (%a0)
        cmp.l   #0x5A5A1234, 0
        beq.s   size_done
        add.l   %d1, %d1
        bra.s   size_loop
size_done:
        clr.l   0
        move.l  %d1, MemTop
        move.l  %d1, %d2
        sub.l   #0x5900, %d2
        move.l  %d2, ScrnBase
        move.l  %d1, %d3
        sub.l   #0xD900, %d3
        move.l  %d3, %sp                | below the alternate screen

        lea     irq1(%pc), %a0
        move.l  %a0, 0x64
        lea     irq2(%pc), %a0
        move.l  %a0, 0x68
        clr.l   Ticks
        clr.l   Vbls
        clr.l   Passes

        | Timer 1 free-running every $1000 ticks; timer 1 and CA1 (VBL) on.
        move.b  #0x40, vACR(%a5)
        move.b  #0x00, vT1CL(%a5)
        move.b  #0x10, vT1CH(%a5)
        move.b  #0x7F, vIER(%a5)
        move.b  #0xC2, vIER(%a5)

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

        | The tone: a square wave of 16-sample period in the high bytes of
        | the main sound buffer (RAM top - $300, 370 words), then sound on.
        move.l  %d1, %a0
        suba.l  #0x300, %a0
        moveq   #0, %d5
tone_loop:
        move.w  %d5, %d6
        and.w   #8, %d6
        sne     (%a0)
        addq.l  #2, %a0
        addq.w  #1, %d5
        cmp.w   #370, %d5
        bne.s   tone_loop
        move.b  #0x07, vORB(%a5)

        move.w  #0x2000, %sr

        | The last row shows the vertical-blank and timer counts; the row
        | above it a dot that moves with the vertical blanks.
main:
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
        addq.l  #1, Passes
        bra.s   main

irq1:
        movem.l %d0/%a0, -(%sp)
        lea     VIA, %a0
        move.b  vIFR(%a0), %d0
        btst    #6, %d0
        beq.s   1f
        addq.l  #1, Ticks
        move.b  #0x40, vIFR(%a0)
1:      btst    #1, %d0
        beq.s   2f
        addq.l  #1, Vbls
        move.b  #0x02, vIFR(%a0)
2:      movem.l (%sp)+, %d0/%a0
        rte

irq2:
        rte
