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
        .equ    vORB, 0x0000
        .equ    vORA, 0x0200
        .equ    vDDRB, 0x0400
        .equ    vDDRA, 0x0600
        .equ    vT1CL, 0x0800
        .equ    vT1CH, 0x0A00
        .equ    vSR, 0x1400
        .equ    vACR, 0x1600
        .equ    vIFR, 0x1A00
        .equ    vIER, 0x1C00
        .equ    MemTop, 0x108
        .equ    Ticks, 0x200
        .equ    Vbls, 0x204
        .equ    Passes, 0x208
        .equ    KeyCount, 0x20C
        .equ    ScsiResult, 0x218
        .equ    KeyLog, 0x220
        .equ    PicDepth, 0x230
        .equ    TonePhase, 0x234
        .equ    Refills, 0x238
        .equ    Block, 0x1000
        .equ    EgBuf, 0x240
        .equ    FlagSonora, 0
        .equ    FlagCuda, 1
        .equ    FlagRamScreen, 2
        .equ    ACR_IN, 0x4C            | timer 1 free-running, shift in (external clock)
        .equ    ACR_OUT, 0x5C           | timer 1 free-running, shift out (external clock)
        .equ    HalfPeriod, 25          | samples of each half of the square wave

        .text
rom_start:
        .long   0                       | checksum
        .long   ROM + (start - rom_start)
        .long   0                       | board flags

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

        | RAM size: the first power of two from 1 MB that wraps to 0 or does
        | not hold what was written.
        clr.l   0
        move.l  #0x100000, %d1
size_loop:
        cmp.l   #0x10000000, %d1
        bcc.s   size_done
        move.l  %d1, %a0
        move.l  #0x5A5A1234, (%a0)
        cmp.l   #0x5A5A1234, 0
        beq.s   size_done
        cmp.l   #0x5A5A1234, (%a0)
        bne.s   size_done
        add.l   %d1, %d1
        bra.s   size_loop
size_done:
        clr.l   0
        move.l  %d1, MemTop
        move.l  %d1, %sp

        lea     irq1(%pc), %a0
        move.l  %a0, 0x64
        clr.l   Ticks
        clr.l   Vbls
        clr.l   Passes
        clr.l   KeyCount
        clr.l   TonePhase
        clr.l   Refills
        clr.b   PicDepth

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        move.b  #0x40, vACR(%a5)
        move.b  #0x00, vT1CL(%a5)
        move.b  #0x10, vT1CH(%a5)
        move.b  #0x7F, vIER(%a5)
        move.b  #0xC2, vIER(%a5)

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
        bra.s   4f
1:      btst    #FlagSonora, ROM + 11
        bne.s   2f
        lea     V8VRAM, %a0
        move.w  #512, %d4
        moveq   #80, %d5
        move.w  #480, %d6
        bra.s   4f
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
4:      moveq   #0, %d1                 | row
5:      moveq   #0, %d2                 | byte in the row
6:      move.w  %d1, %d3
        add.w   %d3, %d3
        add.w   %d1, %d3
        add.w   %d2, %d3
        move.b  %d3, (%a0, %d2.w)
        addq.w  #1, %d2
        cmp.w   %d5, %d2
        bne.s   6b
        add.w   %d4, %a0
        addq.w  #1, %d1
        cmp.w   %d6, %d1
        bne.s   5b
        rts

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
        moveq   #0, %d1
3:      move.b  %d1, 1(%a1)
        move.b  %d1, %d2
        not.b   %d2
        move.b  %d2, 1(%a1)
        move.b  %d1, %d2
        eor.b   #0x5A, %d2
        move.b  %d2, 1(%a1)
        addq.b  #1, %d1
        bne.s   3b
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

| SCSI: READ(6) of block 0 from target 0 with the 5380 driven by hand: no
| arbitration (the only initiator), select, then follow the target's phases.
| Registers: 0 data, 1 initiator command, 2 mode, 3 target command, 4 bus
| status (read) / select enable (write), 5 bus and status.
scsi_read:
        lea     SCSI, %a0
        move.b  #0xFF, ScsiResult
        clr.b   0x20(%a0)               | mode: plain
        clr.b   0x30(%a0)               | target command
        clr.b   0x40(%a0)               | no select interrupts
        move.b  #0x81, (%a0)            | our id 7 and target 0 on the bus
        | Won arbitration: BSY and SEL, then BSY let go with SEL held.
        move.b  #0x09, 0x10(%a0)        | data bus and BSY
        move.b  #0x0D, 0x10(%a0)        | data bus, BSY and SEL
        move.b  #0x05, 0x10(%a0)        | data bus and SEL
        move.l  #100000, %d0
1:      btst    #6, 0x40(%a0)           | wait for BSY
        bne.s   2f
        subq.l  #1, %d0
        bne.s   1b
        move.b  #1, ScsiResult
        clr.b   0x10(%a0)
        rts
2:      clr.b   0x10(%a0)               | drop SEL and the data bus
        lea     cdb(%pc), %a1
        lea     Block, %a2
        move.w  #512, %d3               | bytes still to read
phase_loop:
        move.l  #100000, %d0
1:      move.b  0x40(%a0), %d1
        btst    #5, %d1                 | REQ
        bne.s   2f
        btst    #6, %d1                 | BSY gone: the target is done
        beq.s   scsi_done
        subq.l  #1, %d0
        bne.s   1b
        move.b  #2, ScsiResult
        rts
2:      lsr.b   #2, %d1
        and.b   #7, %d1                 | MSG, C/D, I/O
        move.b  %d1, 0x30(%a0)          | target command: match the phase
        btst    #0, %d1
        bne.s   scsi_in
        | Out (command): the next CDB byte.
        move.b  (%a1)+, (%a0)
        move.b  #0x11, 0x10(%a0)        | assert data bus and ACK
        bsr.s   wait_req_off
        move.b  #0x00, 0x10(%a0)
        bra.s   phase_loop
scsi_in:
        move.b  (%a0), %d2              | current data
        btst    #1, %d1
        bne.s   3f
        tst.w   %d3
        beq.s   4f
        move.b  %d2, (%a2)+             | data in
        subq.w  #1, %d3
        bra.s   4f
3:      btst    #2, %d1
        bne.s   4f
        move.b  %d2, ScsiStatus         | status
4:      move.b  #0x10, 0x10(%a0)        | ACK
        bsr.s   wait_req_off
        clr.b   0x10(%a0)
        bra.s   phase_loop
scsi_done:
        clr.b   0x30(%a0)
        tst.w   %d3
        bne.s   1f
        clr.b   ScsiResult
        rts
1:      move.b  #3, ScsiResult
        rts

        .equ    ScsiStatus, 0x219

wait_req_off:
        move.l  #100000, %d0
1:      btst    #5, 0x40(%a0)
        beq.s   2f
        subq.l  #1, %d0
        bne.s   1b
2:      rts

cdb:    .byte   0x08, 0, 0, 0, 1, 0     | READ(6) block 0, one block
        .even

| Egret: a two-byte command (d0, d1) out through the shift register inside
| a session, then its response read.
egret_send:
        lea     VIA1, %a1
        move.b  #ACR_OUT, vACR(%a1)
        bset    #5, vORB(%a1)
        move.b  %d0, vSR(%a1)
        bsr     eg_wait_sr
        move.b  %d1, vSR(%a1)
        bsr     eg_wait_sr
        move.b  #ACR_IN, vACR(%a1)
        tst.b   vSR(%a1)
        bclr    #5, vORB(%a1)           | the end of the command
        bsr     eg_wait_sr
        bra     egret_read

| A packet Egret offers: ADB replies to autopoll carry the key bytes.
egret_poll:
        lea     VIA1, %a1
        btst    #2, vIFR(%a1)
        beq.s   1f
        btst    #FlagCuda, ROM + 11
        bne.s   2f
        bsr     egret_read
        bra.s   3f
2:      bsr     cuda_read
3:
        lea     EgBuf, %a2
        tst.b   1(%a2)                  | type 0: ADB
        bne.s   1f
        cmp.b   #0x2C, 3(%a2)           | Talk R0 of the keyboard
        bne.s   1f
        cmp.w   #5, %d4
        bcs.s   1f
        move.b  4(%a2), %d0
        bsr     log_key
        cmp.w   #6, %d4
        bcs.s   1f
        move.b  5(%a2), %d0
        cmp.b   #0xFF, %d0
        beq.s   1f
        bsr     log_key
1:      rts

| Reads the packet whose first byte is in the shift register into EgBuf,
| its length in d4: session up for the second byte, a VIA-full pulse for
| each after, until the transceiver's session line marks the last one.
egret_read:
        lea     VIA1, %a1
        lea     EgBuf, %a2
        move.b  vSR(%a1), (%a2)+
        moveq   #1, %d4
        bset    #5, vORB(%a1)
1:      bsr     eg_wait_sr
        move.b  vSR(%a1), (%a2)+
        addq.w  #1, %d4
        btst    #3, vORB(%a1)
        bne.s   2f
        cmp.w   #16, %d4
        bcc.s   2f
        bset    #4, vORB(%a1)
        bclr    #4, vORB(%a1)
        bra.s   1b
2:      bclr    #5, vORB(%a1)           | the end of the response
        rts

| Cuda: a two-byte command (d0, d1) out through the shift register with
| TIP (PB5) low; TIP back high ends it, and the response follows.
cuda_send:
        lea     VIA1, %a1
        move.b  #ACR_OUT, vACR(%a1)
        bclr    #5, vORB(%a1)
        move.b  %d0, vSR(%a1)
        bsr     eg_wait_sr
        move.b  %d1, vSR(%a1)
        bsr     eg_wait_sr
        move.b  #ACR_IN, vACR(%a1)
        tst.b   vSR(%a1)
        bset    #5, vORB(%a1)
        bsr     eg_wait_sr
        bra     cuda_read

| Reads the packet whose first byte is in the shift register into EgBuf,
| its length in d4: TIP low for the second byte, a BYTEACK (PB4) toggle for
| each after, until TREQ (PB3) going high marks the last one; then TIP high.
cuda_read:
        lea     VIA1, %a1
        lea     EgBuf, %a2
        move.b  vSR(%a1), (%a2)+
        moveq   #1, %d4
        bclr    #5, vORB(%a1)
1:      bsr     eg_wait_sr
        move.b  vSR(%a1), (%a2)+
        addq.w  #1, %d4
        btst    #3, vORB(%a1)
        bne.s   2f
        cmp.w   #16, %d4
        bcc.s   2f
        bchg    #4, vORB(%a1)
        bra.s   1b
2:      bset    #5, vORB(%a1)
        rts

eg_wait_sr:
        move.l  #100000, %d0
1:      btst    #2, vIFR(%a1)
        bne.s   2f
        subq.l  #1, %d0
        bne.s   1b
2:      rts

| Appends the key byte in d0 to the log.
log_key:
        move.l  KeyCount, %d1
        and.w   #15, %d1
        lea     KeyLog, %a0
        move.b  %d0, (%a0, %d1.w)
        addq.l  #1, KeyCount
        rts

irq1:
        movem.l %d0/%a0, -(%sp)
        lea     VIA1, %a0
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
