| A small boot ROM for the Lisa 2 and the Macintosh XL: it sets the segment
| MMU up from setup mode (1 MB of RAM at logical 0, the I/O space at $FC0000,
| the ROM at $FE0000), leaves setup mode, reads ProFile block 5 over the
| parallel port on VIA2 and sector 3 of track 1 through the floppy
| controller's shared memory, points the video latch at a page and draws a
| known pattern into it, then counts vertical retraces on the level-1
| interrupt and passes of its main loop.
|
| The test fills the parameter words at $10 (the RAM's physical origin in
| 512-byte pages, the screen's bytes per row, its rows, the video page and
| the screen's RAM offset) and the last two words (a filler that makes the
| checksum verify and the model's ROM identity).
|
| RAM it keeps (logical = RAM offset): $200 the ProFile's 536 bytes (4
| status bytes, 20 tag bytes, 512 data bytes), $500 the ProFile handshake
| bytes seen (4), $510 the floppy status, $514 its 12 tag bytes, $600 its
| 512 data bytes, $100 the step reached ($FF when all are done), $104 the
| retrace count, $108 the main loop's passes.

        .equ    ROM, 0xFE0000
        .equ    IO, 0xFC0000
        .equ    VIA2, IO + 0xD901       | register n at n * 8
        .equ    v2ORB, VIA2 + 0
        .equ    v2ORA, VIA2 + 8
        .equ    v2DDRB, VIA2 + 16
        .equ    v2DDRA, VIA2 + 24
        .equ    FDC, IO + 0xC001        | shared byte n at 2n
        .equ    SETUP_OFF, IO + 0xE012
        .equ    VRETRACE_ON, IO + 0xE01A
        .equ    VIDEO, IO + 0xE800
        .equ    STATUS, IO + 0xF800
        .equ    Step, 0x100
        .equ    Retraces, 0x104
        .equ    Passes, 0x108
        .equ    PfData, 0x200
        .equ    PfShakes, 0x500
        .equ    FdStatus, 0x510
        .equ    FdTags, 0x514
        .equ    FdData, 0x600
        .equ    CMD, 0x10               | VIA2 PB4: the ProFile's command strobe
        .equ    BSY, 1                  | VIA2 PB1: the ProFile's busy line

        .text
rom_start:
        .long   0x00000480              | reset stack (the Lisa ROM signature)
        .long   ROM + (start - rom_start)
        .long   0, 0
params:
        .word   0                       | RAM origin, in 512-byte pages
        .word   0                       | bytes per screen row
        .word   0                       | screen rows
        .word   0                       | video page (32 KB units)
        .long   0                       | the screen's RAM offset

start:
        move.w  #0x2700, %sr
        lea     params(%pc), %a5

        | Setup mode: segment registers at (segment << 17) | $8000, the
        | origin at +8, the limit and type at +0. Segments 0-7 hold the RAM
        | (read-write, every page).
        move.w  (%a5), %d0
        move.l  #0x8000, %a0
        moveq   #7, %d1
1:      move.w  %d0, 8(%a0)
        move.w  #0x0700, (%a0)
        add.w   #0x100, %d0
        add.l   #0x20000, %a0
        dbra    %d1, 1b
        | Segment 126: I/O space; segment 127: the ROM.
        move.l  #(126 << 17) + 0x8000, %a0
        clr.w   8(%a0)
        move.w  #0x0900, (%a0)
        move.l  #(127 << 17) + 0x8000, %a0
        clr.w   8(%a0)
        move.w  #0x0F00, (%a0)
        | From here every access is translated.
        tst.b   SETUP_OFF
        move.l  #0x10000, %sp
        move.b  #1, Step

        | ProFile: read block 5.
        move.b  #CMD, v2ORB
        move.b  #CMD, v2DDRB
        bsr     handshake
        move.b  %d0, PfShakes
        move.b  #0xFF, v2DDRA
        lea     v2ORA, %a1
        move.b  #0, (%a1)               | read
        move.b  #0, (%a1)
        move.b  #0, (%a1)
        move.b  #5, (%a1)               | block 5
        move.b  #10, (%a1)
        move.b  #3, (%a1)
        bsr     handshake
        move.b  %d0, PfShakes + 1
        | Busy while the drive seeks.
2:      btst    #BSY, v2ORB
        beq.s   2b
        move.b  #0, v2DDRA
        lea     PfData, %a0
        move.w  #535, %d1
3:      move.b  (%a1), (%a0)+
        dbra    %d1, 3b
        move.b  #2, Step

        | Floppy: read side 0, track 1, sector 3 of drive 0.
        lea     FDC, %a0
        move.b  #0, 2(%a0)              | function 0: read
        move.b  #0, 4(%a0)              | drive
        move.b  #0, 6(%a0)              | side
        move.b  #3, 8(%a0)              | sector
        move.b  #1, 10(%a0)             | track
        move.b  #0x81, (%a0)            | go
4:      tst.b   (%a0)                   | the controller clears the command
        bne.s   4b
        move.b  16(%a0), FdStatus       | byte 8: status
        lea     0x3E8(%a0), %a1         | byte $1F4: tags
        lea     FdTags, %a2
        moveq   #11, %d1
5:      move.b  (%a1), (%a2)+
        addq.l  #2, %a1
        dbra    %d1, 5b
        lea     0x400(%a0), %a1         | byte $200: data
        lea     FdData, %a2
        move.w  #511, %d1
6:      move.b  (%a1), (%a2)+
        addq.l  #2, %a1
        dbra    %d1, 6b
        move.b  #3, Step

        | The screen: video page, then byte (row ^ (column << 2)) at each
        | place of the picture.
        move.b  7(%a5), VIDEO
        move.l  8(%a5), %a0
        move.w  4(%a5), %d3             | rows
        subq.w  #1, %d3
        moveq   #0, %d4                 | row
7:      move.w  2(%a5), %d1             | bytes per row
        subq.w  #1, %d1
        moveq   #0, %d2                 | column
8:      move.w  %d2, %d0
        lsl.w   #2, %d0
        eor.w   %d4, %d0
        move.b  %d0, (%a0)+
        addq.w  #1, %d2
        dbra    %d1, 8b
        addq.w  #1, %d4
        dbra    %d3, 7b
        move.b  #0xFF, Step

        | Vertical retraces on level 1.
        lea     retrace(%pc), %a0
        move.l  %a0, 0x64
        tst.b   VRETRACE_ON
        move.w  #0x2000, %sr
main:
        addq.l  #1, Passes
        bra.s   main

| Level 1: the floppy controller's interrupt is cleared (command $85);
| a status read that finds the retrace pending (bit 2 clear) acknowledges
| it and counts it.
retrace:
        move.b  #0x85, FDC
        btst    #2, STATUS
        bne.s   9f
        addq.l  #1, Retraces
9:      rte

| CMD low, the drive's state byte read, $55 written, CMD high; the state
| byte in d0.
handshake:
        move.b  #0, v2ORB
        move.b  #0, v2DDRA
        move.b  v2ORA, %d0
        move.b  #0xFF, v2DDRA
        move.b  #0x55, v2ORA
        move.b  #CMD, v2ORB
        rts
