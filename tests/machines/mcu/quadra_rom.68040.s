| A small boot ROM for the MCU boards (Quadra 700, 900, 950), doing what a
| real ROM does first: its first fetch from the ROM aperture drops the
| overlay; it sizes RAM bank A, takes VIA1 tick and timer interrupts and
| VIA2 slot interrupts (the DAFB's frame interrupt among them), sets the
| DAFB to 640 x 480 at 8 bits a pixel with its own colour table and draws a
| picture, plays a tone on the Apple Sound Chip, reads keys over ADB
| through VIA1's shift register (the Quadra 700) and copies the volume on
| SCSI ID 1 to the disk on ID 0 through the 53C96's pseudo-DMA port. The
| first long is the checksum, filled in by the test; the ROM runs at
| $40000000.
|
| Low memory it keeps: $108 the size of bank A, $200 the timer-1 interrupt
| count, $204 the tick (CA1) count, $208 the main loop's passes, $20C the
| count of key bytes and $220 the last 16 of them, $210 the count of VIA2
| slot interrupts, $214 VIA2 port A as the last one found it, $21C the
| count of DAFB frame interrupts, $218 the SCSI result (0 done, else the
| step that failed, $FF running), $240 the status and message byte of each
| SCSI command in order.
|
| Byte 11 (the board flags) bit 0 says that ADB is on VIA1 (the Quadra
| 700 and the MEMC boards); bit 1 that the 53C96 sits where the MEMC boards
| put it ($50010000, its pseudo-DMA port at $50010100). The picture: pixel (x, y) is colour x + 3y (mod 256); colour i is
| (i, 255 - i, i xor $5A).

        .equ    ROM, 0x40000000
        .equ    VIA1, 0x50000000        | register n at n * $200
        .equ    VIA2, 0x50002000
        .equ    C96, 0x5000F000         | register n at n * $10
        .equ    PDMA, 0x5000F100
        .equ    C96MEMC, 0x50010000
        .equ    PDMAMEMC, 0x50010100
        .equ    ASC, 0x50014000
        .equ    DAFB, 0xF9800000
        .equ    VRAM, 0xF9000000
        .equ    KeyCount, 0x20C
        .equ    SlotIrqs, 0x210
        .equ    SlotPins, 0x214
        .equ    InState, 0x215
        .equ    AdbCmd, 0x216
        .equ    AdbByte0, 0x217
        .equ    ScsiResult, 0x218
        .equ    VideoIrqs, 0x21C
        .equ    KeyLog, 0x220
        .equ    ScsiLog, 0x240
        .equ    Buf, 0x100000
        .equ    FlagViaAdb, 0
        .equ    FlagMemc, 1
        .equ    BLOCKS, 1600            | the volume (800K)
        .equ    CHUNK, 100              | blocks a command

        .include "test_rom.inc"
        .include "c96.inc"

start:
        move.w  #0x2700, %sr
        lea     VIA1, %a5
        btst    #FlagViaAdb, ROM + 11
        beq.s   1f
        | Port B: RTC deselected, ADB state lines PB4-5 idle.
        move.b  #0x37, vORB(%a5)
        move.b  #0x37, vDDRB(%a5)
1:
        | The size of bank A.
        ram_size 0x100000, 0x04000000
        move.l  %d1, %sp

        via1_ticks_vector irq2
        clr.l   SlotIrqs
        clr.l   VideoIrqs
        clr.l   KeyCount
        bsr     adb_start

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        via1_ticks_on
        | VIA2: CA1 (any slot, the DAFB's frame included) on.
        via2_slots_on

        bsr     video
        bsr     tone
        bsr     scsi_copy
        move.w  #0x2000, %sr
main:
        btst    #FlagViaAdb, ROM + 11
        beq.s   1f
        bsr     adb_poll
1:      addq.l  #1, Passes
        bra.s   main

| The DAFB: 640 x 480 from VRAM offset 0, 1024 bytes a row, timing for a
| total of 864 x 525, a 31.9 MHz pixel clock (R 200, N $13F), the colour
| table, then depth code 6 (8 bits) and the frame interrupt enabled.
video:
        lea     DAFB, %a0
        move.l  #100, 0x140(%a0)
        move.l  #740, 0x144(%a0)
        move.l  #862, 0x148(%a0)
        move.l  #40, 0x15C(%a0)
        move.l  #1000, 0x160(%a0)
        move.l  #1050, 0x164(%a0)
        clr.l   0x000(%a0)
        clr.l   0x004(%a0)
        move.l  #256, 0x008(%a0)
        lea     clock(%pc), %a1
        lea     0x300(%a0), %a2
        moveq   #15, %d0
1:      moveq   #0, %d1
        move.b  (%a1)+, %d1
        move.l  %d1, (%a2)
        lea     16(%a2), %a2
        dbra    %d0, 1b
        clr.l   0x200(%a0)              | colours from entry 0
        colour_ramp l, 0x210(%a0)
        move.l  #0x18, 0x220(%a0)       | depth code 6
        | The picture, then the frame interrupt (status bit 2).
        lea     VRAM, %a0
        move.w  #1024, %d4
        move.w  #640, %d5
        move.w  #480, %d6
        bsr     draw_picture
        move.l  #4, DAFB + 0x104
        rts

clock:  .byte   15, 3, 1, 0, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

        .include "picture.inc"

        .include "asc_tone.inc"

| SCSI: the volume on ID 1 copied to ID 0 in commands of CHUNK blocks,
| READ(10) then WRITE(10), each through the pseudo-DMA port.
scsi_copy:
        lea     C96, %a0
        lea     PDMA, %a5
        btst    #FlagMemc, ROM + 11
        beq.s   2f
        lea     C96MEMC, %a0
        lea     PDMAMEMC, %a5
2:
        lea     ScsiLog, %a6
        move.b  #0xFF, ScsiResult
        move.b  #0x02, cCMD(%a0)        | reset the chip
        moveq   #0, %d6                 | block
1:      moveq   #1, %d7                 | ID
        move.b  #0x28, %d5
        bsr     command10
        bne.s   9f
        bsr     dma_in
        bsr     finish
        moveq   #0, %d7
        move.b  #0x2A, %d5
        bsr     command10
        bne.s   9f
        bsr     dma_out
        bsr     finish
        add.l   #CHUNK, %d6
        cmp.l   #BLOCKS, %d6
        bcs.s   1b
        clr.b   ScsiResult
9:      rts

| Selects ID d7 without ATN with a ten-byte CDB (opcode d5, block d6,
| CHUNK blocks) in the FIFO. Z clear (and ScsiResult 1) when the target
| did not take the command.
command10:
        move.b  #0x01, cCMD(%a0)        | flush the FIFO
        move.b  %d7, cSTATUS(%a0)
        move.b  %d5, cFIFO(%a0)
        clr.b   cFIFO(%a0)
        move.l  %d6, %d0
        rol.l   #8, %d0
        moveq   #3, %d1
1:      move.b  %d0, cFIFO(%a0)
        rol.l   #8, %d0
        dbra    %d1, 1b
        clr.b   cFIFO(%a0)
        move.b  #(CHUNK >> 8), cFIFO(%a0)
        move.b  #(CHUNK & 0xFF), cFIFO(%a0)
        clr.b   cFIFO(%a0)
        move.b  #0x41, cCMD(%a0)
        bsr     wait_int
        cmp.b   #0x18, %d0
        beq.s   2f
        move.b  #1, ScsiResult
2:      rts

| CHUNK blocks through the port: the count, Transfer Information with DMA,
| then one byte a read or write; the chip posts bus service at the end.
dma_in:
        bsr.s   dma_count
        lea     Buf, %a2
        move.l  %a5, %a3
1:      move.b  (%a3), (%a2)+
        subq.l  #1, %d1
        bne.s   1b
        bra     wait_int

dma_out:
        bsr.s   dma_count
        lea     Buf, %a2
        move.l  %a5, %a3
1:      move.b  (%a2)+, (%a3)
        subq.l  #1, %d1
        bne.s   1b
        bra     wait_int

dma_count:
        move.l  #(CHUNK * 512), %d1
        move.b  %d1, cCOUNT0(%a0)
        move.w  %d1, %d0
        lsr.w   #8, %d0
        move.b  %d0, cCOUNT1(%a0)
        move.b  #0x90, cCMD(%a0)
        rts

| Initiator Command Complete: status and message from the FIFO into the
| log, then Message Accepted.
finish:
        move.b  #0x11, cCMD(%a0)
        bsr.s   wait_int
        move.b  cFIFO(%a0), (%a6)+
        move.b  cFIFO(%a0), (%a6)+
        move.b  #0x12, cCMD(%a0)

wait_int:
        c96_wait_int 100000

        .include "adb_via.inc"

        .include "log_key.inc"

irq1:   via1_ticks_irq

| Pin 6 low is the DAFB's frame, cleared through its register $10C.
        .macro  dafb_frame
        btst    #6, %d0
        bne.s   2f
        addq.l  #1, VideoIrqs
        clr.l   DAFB + 0x10C
2:
        .endm

irq2:   via2_slots_irq dafb_frame
