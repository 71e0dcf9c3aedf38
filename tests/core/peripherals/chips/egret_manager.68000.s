| Talks to Egret through VIA1 as a ROM's Egret manager does: a packet goes
| out byte by byte through the shift register while SYS_SESSION (port B
| bit 5) is high; lowering it completes the command. The response comes
| back through the shift register; the program takes each byte by pulsing
| VIA_FULL (bit 4) and stops after the byte during which XCVR_SESSION (input
| pin 3) reads high. Sends RdTime, writes PRAM byte $20 with $5A and reads
| PRAM from $1F, then an ADB Talk R0 to the keyboard; the responses go to
| $3000, $3100, $3200 and $3400, their byte counts (words) to $2F00 onwards.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x80
	.long	on_trap0 - origin

	.set	VIA, 0xEFE1FE		| register n at VIA + n * $200
	.set	vBufB, 0x0000
	.set	vDirB, 0x0400
	.set	vSR, 0x1400
	.set	vACR, 0x1600
	.set	vIFR, 0x1A00
	.set	vIER, 0x1C00
	.set	SYS_SESSION, 5
	.set	VIA_FULL, 4
	.set	XCVR_SESSION, 3

	.org	0x400
start:
	lea	VIA,%a0
	move.b	#0x7F,vIER(%a0)		| polled: no interrupts
	clr.b	vBufB(%a0)
	move.b	#0x30,vDirB(%a0)

	lea	rdtime,%a2
	moveq	#2,%d2
	lea	0x3000,%a1
	lea	0x2F00,%a3
	bsr	transact

	lea	wrpram,%a2
	moveq	#5,%d2
	lea	0x3100,%a1
	bsr	transact

	lea	rdpram,%a2
	moveq	#4,%d2
	lea	0x3200,%a1
	bsr	transact

	lea	talk,%a2
	moveq	#2,%d2
	lea	0x3400,%a1
	bsr	transact
	trap	#0

| Sends the d2 bytes at a2, stores the response at a1 and its length at
| (a3)+.
transact:
	move.b	#0x1C,vACR(%a0)		| shift out under the external clock
	bset	#SYS_SESSION,vBufB(%a0)
	subq.w	#1,%d2
1:	move.b	(%a2)+,vSR(%a0)
	bsr	wait_sr
	dbra	%d2,1b
	move.b	#0x0C,vACR(%a0)		| shift in under the external clock
	tst.b	vSR(%a0)		| clears the flag of the last byte out
	bclr	#SYS_SESSION,vBufB(%a0)	| the command is complete
	moveq	#0,%d3			| bytes received
2:	bsr	wait_sr
	move.b	vSR(%a0),(%a1)+
	addq.w	#1,%d3
	btst	#XCVR_SESSION,vBufB(%a0)
	sne	%d4			| the last byte when XCVR_SESSION is high
	bset	#VIA_FULL,vBufB(%a0)	| take the byte
	bclr	#VIA_FULL,vBufB(%a0)
	tst.b	%d4
	beq.s	2b
	move.w	%d3,(%a3)+
	rts

wait_sr:
	btst	#2,vIFR(%a0)
	beq.s	wait_sr
	rts

on_trap0:
	stop	#0x2700

rdtime:	.byte	0x01, 0x03
wrpram:	.byte	0x01, 0x0C, 0x00, 0x20, 0x5A
rdpram:	.byte	0x01, 0x07, 0x00, 0x1F
talk:	.byte	0x00, 0x2C
