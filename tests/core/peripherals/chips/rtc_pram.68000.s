| Talks to the RTC through VIA port B the way a ROM does: bit 0 data,
| bit 1 clock, bit 2 /enable. Each bit is put on the data line with the
| clock low and taken by the clock's rising edge; answers are read after
| the rising edge with the data line switched to input. The program clears
| write protection, writes PRAM with the one-byte and the extended
| commands, reads the seconds and PRAM back into RESULTS, tries a write
| under write protection, and stops through TRAP #0.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x80
	.long	on_trap0 - origin

	.set	VIA, 0xEFE1FE		| ORB at VIA + 0
	.set	vDirB, 0x0400
	.set	RESULTS, 0x3000

	| A command byte and a data byte in one transaction.
	.macro	write_cmd cmd, data
	bsr	rtc_begin
	move.b	#\cmd,%d0
	bsr	rtc_send
	move.b	#\data,%d0
	bsr	rtc_send
	bsr	rtc_end
	.endm

	| A one- or two-byte read command; the answer goes to (a1)+.
	.macro	read_cmd cmd, cmd2=-1
	bsr	rtc_begin
	move.b	#\cmd,%d0
	bsr	rtc_send
	.if	\cmd2 >= 0
	move.b	#\cmd2,%d0
	bsr	rtc_send
	.endif
	bsr	rtc_receive
	move.b	%d0,(%a1)+
	bsr	rtc_end
	.endm

	.org	0x400
start:
	lea	VIA,%a0
	lea	RESULTS,%a1
	move.b	#0x06,(%a0)		| deselected, clock high
	move.b	#0x87,vDirB(%a0)	| data, clock and /enable are outputs
	write_cmd 0x35, 0x00		| write protection off
	write_cmd 0x41, 0x5A		| PRAM $10 (classic byte 0 of $10..$1F)
	write_cmd 0x21, 0x6B		| PRAM $08
	bsr	rtc_begin		| extended write: $A5 at XPRAM $FF
	move.b	#0x3F,%d0
	bsr	rtc_send
	move.b	#0x7C,%d0
	bsr	rtc_send
	move.b	#0xA5,%d0
	bsr	rtc_send
	bsr	rtc_end
	read_cmd 0x81			| seconds, low byte first
	read_cmd 0x85
	read_cmd 0x89
	read_cmd 0x8D
	read_cmd 0xC1			| PRAM $10
	read_cmd 0xA1			| PRAM $08
	read_cmd 0xBF, 0x7C		| XPRAM $FF
	read_cmd 0xB8, 0x30		| XPRAM $0C: the validity token's first byte
	write_cmd 0x35, 0x80		| write protection on
	write_cmd 0x41, 0x00		| refused
	read_cmd 0xC1
	write_cmd 0x35, 0x00
	trap	#0

rtc_begin:
	bclr	#2,(%a0)		| /enable low
	rts

rtc_end:
	bset	#2,(%a0)		| /enable high
	rts

| Sends d0.b, most significant bit first.
rtc_send:
	bset	#0,vDirB(%a0)		| data line out
	moveq	#7,%d2
1:	move.b	(%a0),%d3
	and.b	#0xFC,%d3		| clock low, data 0
	btst	%d2,%d0
	beq.s	2f
	or.b	#0x01,%d3
2:	move.b	%d3,(%a0)		| the bit with the clock low
	or.b	#0x02,%d3
	move.b	%d3,(%a0)		| clock up: the RTC takes it
	dbra	%d2,1b
	rts

| Receives a byte into d0.
rtc_receive:
	bclr	#0,vDirB(%a0)		| data line in
	moveq	#0,%d0
	moveq	#7,%d2
1:	bclr	#1,(%a0)		| clock low
	bset	#1,(%a0)		| clock up: the RTC drives the next bit
	move.b	(%a0),%d3
	lsr.b	#1,%d3			| the data bit into X
	addx.b	%d0,%d0
	dbra	%d2,1b
	rts

on_trap0:
	stop	#0x2700
