| A small boot ROM for the AV boards (Quadra 840AV, Centris 660AV): its
| first fetch from the ROM aperture drops the overlay; it takes VIA1 tick
| and timer interrupts and the PSC's level 6 frame tick, sets CIVIC to
| 640 x 480 at 8 bits a pixel with its own Sebastian colour table and draws
| a picture, plays a tone from a buffer that the PSC's sound registers hand
| to Singer, reads block 2 of the disk at SCSI ID 0 through the 53C96 with
| PSC channel 0 as its DMA, and reads sector 3 of the floppy in drive 0
| through the New Age controller with PSC channel 3; then it turns Cuda's
| ADB auto-poll on and logs the keys of the packets Cuda offers. The first
| long is the checksum, filled in by the test; the ROM runs at $40800000.
|
| Low memory it keeps: $200 the timer-1 interrupt count, $204 the tick (CA1)
| count, $208 the main loop's passes, $20C the count of PSC frame ticks,
| $210 the SCSI result (0 done, else the step that failed, $FF running),
| $212 the SCSI command's status and message bytes, $214 the floppy result
| (0 done, else the step that failed), $218 the seven result bytes of the
| floppy read, $230 the count of key bytes and $240 the last 16 of them,
| $234 the length of Cuda's reply to the auto-poll command; the SCSI block
| at $100000, the floppy sector at $101000.
|
| The picture: pixel (x, y) is colour x + 3y (mod 256); colour i is
| (i, 255 - i, i xor $5A). The tone: a square wave of 48 frames (1 kHz at
| 48 kHz) over both halves of a 240-frame buffer.

        .equ    ROM, 0x40800000
        .equ    VIA1, 0x50F00000        | register n at n * $200
        .equ    VIA2V, 0x50F02000       | the PSC's VIA2 view
        .equ    PSC, 0x50F31000
        .equ    SEB, 0x50F30800
        .equ    CIVIC, 0x50F36000       | register k at 4k + 3
        .equ    VRAM, 0x50100000
        .equ    C96, 0x50F18000         | register n at n * $10
        .equ    NA0, 0x50F2A101         | New Age status / data rate
        .equ    NA1, 0x50F2A141         | New Age FIFO
        .equ    Frames, 0x20C
        .equ    ScsiResult, 0x210
        .equ    ScsiStatus, 0x212
        .equ    FloppyResult, 0x214
        .equ    FloppyBytes, 0x218
        .equ    KeyCount, 0x230
        .equ    ReplyLength, 0x234
        .equ    KeyLog, 0x240
        .equ    Packet, 0x260
        .equ    Buf, 0x100000
        .equ    FBuf, 0x101000
        .equ    Sound, 0x80000
        .equ    FRAMES, 240

        .include "test_rom.inc"
        .include "c96.inc"

start:
        move.w  #0x2700, %sr
        move.l  #0x00800000, %sp
        via1_ticks_vector
        lea     irq6(%pc), %a0
        move.l  %a0, 0x78
        clr.l   Frames
        clr.l   KeyCount
        clr.l   ReplyLength

        | VIA1: timer 1 free-running every $1000 ticks; timer 1 and CA1 on.
        lea     VIA1, %a5
        | Port B: Cuda's TIP (PB5) and BYTEACK (PB4) driven high; TREQ (PB3) in.
        move.b  #0x30, vORB(%a5)
        move.b  #0x30, vDDRB(%a5)
        via1_ticks_on
        | PSC level 6: the frame tick.
        move.b  #0x81, PSC + 0x164

        bsr     video
        bsr     tone
        bsr     scsi_read
        bsr     floppy_read
        bsr     autopoll_on
        move.w  #0x2000, %sr
main:
        btst    #3, VIA1 + vORB         | TREQ low: Cuda offers a packet
        bne.s   1f
        bsr     key_packet
1:      addq.l  #1, Passes
        bra.s   main

| Cuda: the pseudo command $01 (auto-poll on) with its data byte, sent
| with TIP low, the bytes shifted out; TIP high ends it and Cuda answers.
autopoll_on:
        lea     VIA1, %a1
        move.b  #0x5C, vACR(%a1)        | timer 1 free-running, shift out
        lea     autopoll_cmd(%pc), %a2
        move.b  (%a2)+, vSR(%a1)
        bclr    #5, vORB(%a1)           | TIP low
        moveq   #1, %d3
1:      bsr.s   sr_wait
        move.b  (%a2)+, vSR(%a1)
        bchg    #4, vORB(%a1)           | BYTEACK
        dbra    %d3, 1b
        bsr.s   sr_wait
        bset    #4, vORB(%a1)
        bset    #5, vORB(%a1)           | TIP high: the command is complete
        move.l  #1000000, %d1
2:      btst    #3, vORB(%a1)           | the reply
        beq.s   3f
        subq.l  #1, %d1
        bne.s   2b
        rts
3:      lea     Packet, %a2
        bsr.s   cuda_read
        move.l  %d2, ReplyLength
        move.b  #0x40, vACR(%a1)        | timer 1 only
        rts

autopoll_cmd:
        .byte   0x01, 0x01, 0xFF
        .even

| Waits for the shift register's flag (bounded).
sr_wait:
        move.l  #100000, %d1
1:      btst    #2, vIFR(%a1)
        bne.s   2f
        subq.l  #1, %d1
        bne.s   1b
2:      rts

| Reads the packet Cuda offers: the attention byte, then TIP low and one
| byte each BYTEACK toggle until TREQ goes high with the last; the bytes
| after the attention byte into (a2), d2 their count.
cuda_read:
        move.b  #0x4C, vACR(%a1)        | timer 1 free-running, shift in
        tst.b   vSR(%a1)                | the attention byte
        bclr    #5, vORB(%a1)           | TIP low
        moveq   #0, %d2
1:      bsr.s   sr_wait
        tst.l   %d1
        beq.s   8f
        move.b  vSR(%a1), (%a2)+
        addq.l  #1, %d2
        btst    #3, vORB(%a1)           | TREQ high with the last byte
        bne.s   8f
        bchg    #4, vORB(%a1)           | BYTEACK: the next one
        cmp.l   #16, %d2
        bcs.s   1b
8:      bset    #4, vORB(%a1)
        bset    #5, vORB(%a1)           | TIP high: done
        rts

| An auto-poll packet: type 0, flags, the ADB command, the data. A Talk R0
| of the keyboard ($2C) carries one or two key bytes ($FF: none).
key_packet:
        move.w  #0x2700, %sr
        lea     VIA1, %a1
        lea     Packet, %a2
        bsr.s   cuda_read
        move.b  #0x40, vACR(%a1)
        tst.b   Packet
        bne.s   9f
        cmp.b   #0x2C, Packet + 2
        bne.s   9f
        move.b  Packet + 3, %d0
        bsr.s   log_key
        move.b  Packet + 4, %d0
        cmp.b   #0xFF, %d0
        beq.s   9f
        bsr.s   log_key
9:      move.w  #0x2000, %sr
        rts

        .include "log_key.inc"

| CIVIC: rows of 640 bytes (registers 35 to 42 hold 640 >> 5 = 20), base 0;
| the colour table from entry 0, four components an entry; depth code 3.
video:
        lea     CIVIC, %a0
        move.b  #1, 4 * 37 + 3(%a0)
        move.b  #1, 4 * 39 + 3(%a0)
        lea     SEB, %a1
        clr.b   (%a1)
        colour_ramp b, 16(%a1), 1
        move.b  #0x03, 32(%a1)
        move.b  #1, 4 * 1 + 3(%a0)      | unblanked
        lea     VRAM, %a0
        move.w  #640, %d4
        move.w  #640, %d5
        move.w  #480, %d6
        bra     draw_picture

        .include "picture.inc"

| Singer: 2 x FRAMES frames of a square wave at Sound, played at 48 kHz
| from the output buffer base, FRAMES a block, output enabled last.
tone:
        lea     Sound, %a0
        move.w  #2 * FRAMES - 1, %d0
        moveq   #0, %d1                 | frame within the period
1:      move.w  #0x2000, %d2
        cmp.w   #24, %d1
        bcs.s   2f
        move.w  #-0x2000, %d2
2:      move.w  %d2, (%a0)+
        move.w  %d2, (%a0)+
        addq.w  #1, %d1
        cmp.w   #48, %d1
        bne.s   3f
        moveq   #0, %d1
3:      dbra    %d0, 1b
        lea     PSC, %a0
        move.l  #Sound, 0x214(%a0)
        move.b  #(FRAMES >> 8), 0x218(%a0)
        move.b  #(FRAMES & 0xFF), 0x219(%a0)
        clr.l   0x204(%a0)              | singerCtl: no attenuation
        move.b  #0x05, 0x200(%a0)       | sndComCtl $0500: 48 kHz, output on
        move.b  #0x00, 0x201(%a0)
        rts

| SCSI: READ(10) of block 2 on ID 0, the data through PSC channel 0.
scsi_read:
        lea     C96, %a0
        lea     PSC, %a1
        move.b  #0xFF, ScsiResult
        move.b  #0x02, cCMD(%a0)        | reset the chip
        move.b  #0x88, 0xC00(%a1)       | channel 0: software reset
        move.l  #Buf, 0x1000(%a1)
        move.l  #512, 0x1004(%a1)
        move.b  #0x8A, 0x1008(%a1)      | armed, device to memory
        move.b  #0x04, 0xC00(%a1)       | run
        move.b  #0x01, cCMD(%a0)        | flush the FIFO
        clr.b   cSTATUS(%a0)            | ID 0
        move.b  #0x28, cFIFO(%a0)
        clr.b   cFIFO(%a0)
        clr.b   cFIFO(%a0)
        clr.b   cFIFO(%a0)
        clr.b   cFIFO(%a0)
        move.b  #2, cFIFO(%a0)          | block 2
        clr.b   cFIFO(%a0)
        clr.b   cFIFO(%a0)
        move.b  #1, cFIFO(%a0)          | one block
        clr.b   cFIFO(%a0)
        move.b  #0x41, cCMD(%a0)        | select without ATN
        bsr     wait_int
        cmp.b   #0x18, %d0
        beq.s   1f
        move.b  #1, ScsiResult
        rts
1:      clr.b   cCOUNT0(%a0)            | 512 bytes
        move.b  #2, cCOUNT1(%a0)
        move.b  #0x90, cCMD(%a0)        | transfer information with DMA
        bsr     wait_int
        move.b  #0x11, cCMD(%a0)        | initiator command complete
        bsr     wait_int
        move.b  cFIFO(%a0), ScsiStatus
        move.b  cFIFO(%a0), ScsiStatus + 1
        move.b  #0x12, cCMD(%a0)        | message accepted
        bsr     wait_int
        clr.b   ScsiResult
        rts

wait_int:
        c96_wait_int 200000

| The floppy: motor on, MFM mode, the 500 kbit/s rate, then READ DATA of
| cylinder 0, head 0, sector 3 into FBuf through PSC channel 3.
floppy_read:
        lea     PSC, %a1
        move.b  #1, FloppyResult
        moveq   #0x9A - 0x100, %d0      | motor on
        bsr     na_two
        | The media poll may report the disk first: sense until the motor's
        | own interrupt (ST0 not $C0-$C3).
1:      bsr     na_wait
        bne.s   9f
        bsr     na_sense
        and.b   #0xC0, %d0
        cmp.b   #0xC0, %d0
        beq.s   1b
        move.b  #2, FloppyResult
        moveq   #0x5C, %d0              | MFM mode
        bsr     na_two
        bsr     na_wait
        bne.s   9f
        bsr     na_sense
        clr.b   NA0                     | data rate 0
        move.b  #0x88, 0xC30(%a1)       | channel 3: software reset
        move.l  #FBuf, 0x1060(%a1)
        move.l  #512, 0x1064(%a1)
        move.b  #0x8A, 0x1068(%a1)      | armed, device to memory
        move.b  #0x04, 0xC30(%a1)       | run
        move.b  #3, FloppyResult
        lea     read_data(%pc), %a2
        moveq   #8, %d1
2:      move.b  (%a2)+, NA1
        dbra    %d1, 2b
        bsr     na_wait
        bne.s   9f
        lea     FloppyBytes, %a2
        moveq   #6, %d1
3:      move.b  NA1, (%a2)+
        dbra    %d1, 3b
        clr.b   FloppyResult
9:      rts

read_data:
        .byte   0x46, 0, 0, 0, 3, 2, 3, 0x1B, 0xFF
        .even

| A two-byte command: d0 then drive 0.
na_two:
        move.b  %d0, NA1
        clr.b   NA1
        rts

| Waits for the controller's interrupt (bit 5 of the VIA2 view's flags); Z
| set when it came.
na_wait:
        move.l  #40000000, %d1
1:      btst    #5, VIA2V + vIFR
        bne.s   2f
        subq.l  #1, %d1
        bne.s   1b
        moveq   #1, %d1
        rts
2:      moveq   #0, %d1
        rts

| SENSE INTERRUPT STATUS: d0 its ST0; every result byte is read.
na_sense:
        move.b  #0x08, NA1
        move.b  NA1, %d0
1:      move.b  NA0, %d1
        and.b   #0xD0, %d1
        cmp.b   #0xD0, %d1
        bne.s   2f
        tst.b   NA1
        bra.s   1b
2:      rts

irq1:   via1_ticks_irq

| PSC level 6: the frame tick, cleared by writing its bit back.
irq6:
        addq.l  #1, Frames
        move.b  #0x01, PSC + 0x160
        rte
