| A small boot ROM for the Macintosh IIfx, doing what a real ROM does first
| on this board: the first access to the ROM's own window ends the overlay,
| it sizes RAM, gives the OSS's sources their levels, takes VIA1 interrupts
| (timer 1 and the tick on CA1) at level 1 and the OSS's 60.15 Hz source
| at level 2, and reads one block from SCSI target 0 with the DMA engine in
| front of the 5380. The first long is the checksum, filled in by the test;
| the ROM runs at $40000000.
|
| Low memory it keeps: $108 the RAM size, $200 the timer-1 interrupt count,
| $204 the CA1 count, $208 the main loop's passes, $20C the count of OSS
| tick interrupts, $210 the OSS counter's low word at the last tick, $218
| the SCSI result (0 done, else the step that failed, $FF running), $219
| the SCSI status byte, $21C the DMA engine's status after the transfer,
| and $1000 the SCSI block.

        .equ    ROM, 0x40000000
        .equ    VIA1, 0x50000000        | register n at n * $200
        .equ    SCSI, 0x5000A000        | register n at n * $10
        .equ    DMA, 0x50008000         | the 5380 again, then the engine
        .equ    OSS, 0x5001A000
        .equ    OssTicks, 0x20C
        .equ    Counter, 0x210
        .equ    ScsiResult, 0x218
        .equ    ScsiStatus, 0x219
        .equ    DmaStatus, 0x21C
        .equ    Block, 0x1000
        .equ    ScsiDma, DMA            | the data phase goes through the engine

        .include "test_rom.inc"

start:
        move.w  #0x2700, %sr

        ram_size 0x100000, 0x10000000
        move.l  %d1, %sp

        via1_ticks_vector irq2
        clr.l   OssTicks

        | OSS: VIA1 (source 11) at level 1, the tick (source 10) at level 2.
        lea     OSS, %a4
        move.b  #1, 11(%a4)
        move.b  #2, 10(%a4)

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        lea     VIA1, %a5
        via1_ticks_on

        bsr     scsi_read
        move.w  #0x2000, %sr
main:
        addq.l  #1, Passes
        bra.s   main

| SCSI: select target 0, send READ(6) for block 0 by programmed I/O, take
| the data phase with the DMA engine into Block, then status and message by
| programmed I/O again.
        .include "scsi5380_read.inc"
| The data phase: the engine enabled (no interrupt), the start address and
| the count, then DMA mode and the start of an initiator receive.
scsi_dma:
        move.l  #0x00000001, 0x80(%a3)
        move.l  #Block, 0x100(%a3)
        move.l  #512, 0xC0(%a3)
        move.b  #0x02, 0x20(%a3)        | DMA mode
        move.b  #0x00, 0x70(%a3)        | start DMA initiator receive
        move.l  #100000, %d0
1:      move.l  0x80(%a3), %d1
        btst    #6, %d1                 | done
        bne.s   2f
        subq.l  #1, %d0
        bne.s   1b
        move.b  #4, ScsiResult
        rts
2:      move.l  %d1, DmaStatus
        clr.b   0x20(%a3)               | out of DMA mode
        moveq   #1, %d3
        bra     phase_loop

| Level 1: VIA1's timer 1 and CA1.
irq1:   via1_ticks_irq

| Level 2: the OSS's tick, acknowledged by reading $207.
irq2:
        move.l  %a0, -(%sp)
        lea     OSS, %a0
        tst.b   0x207(%a0)
        addq.l  #1, OssTicks
        move.l  0x20C(%a0), Counter
        move.l  (%sp)+, %a0
        rte
