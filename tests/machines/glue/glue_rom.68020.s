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
        .equ    SlotIrqs, 0x210
        .equ    SlotPins, 0x214
        .equ    InState, 0x215          | step of the ADB exchange
        .equ    AdbCmd, 0x216           | the Talk in progress
        .equ    AdbByte0, 0x217
        .equ    ScsiResult, 0x218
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
        .equ    ACR_IN, 0x4C            | timer 1 free-running, shift in (external clock)
        .equ    ACR_OUT, 0x5C           | timer 1 free-running, shift out (external clock)

        .text
rom_start:
        .long   0                       | checksum
        .long   ROM + (start - rom_start)
        .long   0                       | board flags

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
        lea     irq2(%pc), %a0
        move.l  %a0, 0x68
        clr.l   Ticks
        clr.l   Vbls
        clr.l   Passes
        clr.l   SlotIrqs
        clr.l   KeyCount
        clr.b   PicDepth
        clr.b   InState
        move.b  #0x3C, AdbCmd           | the first Talk goes to the keyboard

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        move.b  #0x40, vACR(%a5)
        move.b  #0x00, vT1CL(%a5)
        move.b  #0x10, vT1CH(%a5)
        move.b  #0x7F, vIER(%a5)
        move.b  #0xC2, vIER(%a5)
        | VIA2: CA1 (any slot) on.
        lea     VIA2, %a4
        move.b  #0x7F, vIER(%a4)
        move.b  #0x82, vIER(%a4)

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
        moveq   #0, %d1
1:      move.b  %d1, 4(%a1)
        move.b  %d1, %d2
        not.b   %d2
        move.b  %d2, 4(%a1)
        move.b  %d1, %d2
        eor.b   #0x5A, %d2
        move.b  %d2, 4(%a1)
        addq.b  #1, %d1
        bne.s   1b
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
        moveq   #0, %d1                 | row
1:      moveq   #0, %d2                 | byte in the row
2:      move.w  %d1, %d3
        add.w   %d3, %d3
        add.w   %d1, %d3
        add.w   %d2, %d3
        move.b  %d3, (%a0)+
        addq.w  #1, %d2
        cmp.w   #64, %d2
        bne.s   2b
        addq.w  #1, %d1
        cmp.w   #342, %d1
        bne.s   1b
        rts

| The tone: voice 0 of the wavetable plays a square wave of 512 samples
| (256 at $20, 256 at $E0) advanced $50000 / $8000 samples per output
| sample; the other voices rest at the midpoint.
tone:
        lea     ASC, %a0
        move.w  #2047, %d0
1:      move.b  #0x80, (%a0, %d0.w)
        dbra    %d0, 1b
        move.w  #255, %d0
2:      move.b  #0x20, (%a0, %d0.w)
        move.b  #0xE0, 256(%a0, %d0.w)
        dbra    %d0, 2b
        move.b  #0xFF, 0x806(%a0)       | volume
        move.b  #0x00, 0x814(%a0)       | voice 0 increment $050000
        move.b  #0x05, 0x815(%a0)
        move.b  #0x00, 0x816(%a0)
        move.b  #0x00, 0x817(%a0)
        move.b  #0x02, 0x801(%a0)       | wavetable mode
        rts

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

| ADB: Talk R0 to the keyboard (address 2) and the mouse (address 3) in
| turn. The command goes out in state 0; the reply bytes come in states 1
| and 2; /ADB low (PB3) with the first byte means the device had nothing to
| say.
adb_poll:
        lea     VIA1, %a1
        move.b  InState, %d0
        bne.s   1f
        move.b  AdbCmd, %d1
        eor.b   #0x10, %d1
        move.b  %d1, AdbCmd
        move.b  #ACR_OUT, vACR(%a1)
        move.b  %d1, vSR(%a1)
        moveq   #0, %d1
        move.b  #1, InState
        bra     adb_state
1:      btst    #2, vIFR(%a1)
        beq.s   adb_wait
        subq.b  #1, %d0
        bne.s   2f
        move.b  #ACR_IN, vACR(%a1)
        tst.b   vSR(%a1)
        moveq   #1, %d1
        move.b  #2, InState
        bra.s   adb_state
2:      subq.b  #1, %d0
        bne.s   3f
        move.b  vSR(%a1), AdbByte0
        btst    #3, vORB(%a1)
        beq.s   adb_idle
        moveq   #2, %d1
        move.b  #3, InState
        bra.s   adb_state
3:      subq.b  #1, %d0
        bne.s   4f
        move.b  vSR(%a1), %d2
        bsr.s   adb_reply
        moveq   #1, %d1
        move.b  #4, InState
        bra.s   adb_state
4:      tst.b   vSR(%a1)                | the end of the transfer
adb_idle:
        moveq   #3, %d1
        clr.b   InState
| The transceiver's state (d1) on PB4-5.
adb_state:
        move.b  vORB(%a1), %d3
        and.b   #0xCF, %d3
        lsl.b   #4, %d1
        or.b    %d1, %d3
        move.b  %d3, vORB(%a1)
adb_wait:
        rts

| A Talk R0 reply from the keyboard: AdbByte0 and d2 ($FF: no second key).
adb_reply:
        cmp.b   #0x2C, AdbCmd
        bne.s   2f
        move.b  AdbByte0, %d0
        bsr     log_key
        cmp.b   #0xFF, %d2
        beq.s   2f
        move.b  %d2, %d0
        bra     log_key
2:      rts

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
        bsr     egret_read
        lea     EgBuf, %a2
        tst.b   1(%a2)                  | type 0: ADB
        bne.s   1f
        cmp.b   #0x2C, 3(%a2)           | Talk R0 of the keyboard
        bne.s   1f
        cmp.w   #5, %d4
        bcs.s   1f
        move.b  4(%a2), %d0
        bsr.s   log_key
        cmp.w   #6, %d4
        bcs.s   1f
        move.b  5(%a2), %d0
        cmp.b   #0xFF, %d0
        beq.s   1f
        bsr.s   log_key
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

irq2:
        movem.l %d0/%a0, -(%sp)
        lea     VIA2, %a0
        btst    #1, vIFR(%a0)
        beq.s   1f
        addq.l  #1, SlotIrqs
        move.b  vORA(%a0), SlotPins
        move.b  #0x02, vIFR(%a0)
1:      movem.l (%sp)+, %d0/%a0
        rte
