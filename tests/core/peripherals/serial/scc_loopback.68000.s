| The SCC driven the way a Macintosh serial driver drives it, through the
| 68000 and its level-2 autovector. Channel B runs in local loopback: each
| byte of text_b is sent and waited for until its receive interrupt has
| stored it at RXB. Channel A has a device on its port that echoes every
| byte; it is driven by its transmit interrupt: the first byte of text_a is
| written by the main program, every further one by the handler when the
| previous one has gone out, and the echoes land at RXA. The handler reads
| channel B's RR2 (the vector with the status of the highest pending source)
| and logs every vector it dispatched on at LOG.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x68
	.long	on_level2 - origin	| autovector 2: the SCC
	.org	0x80
	.long	on_trap0 - origin

	.set	SCC_RD, 0x9FFFF8
	.set	SCC_WR, 0xBFFFF9
	.set	B_CTL, 0
	.set	A_CTL, 2
	.set	B_DATA, 4
	.set	A_DATA, 6
	.set	RXB, 0x2000
	.set	RXA, 0x2100
	.set	LOG, 0x2200

	.org	0x400
start:
	lea	SCC_RD,%a0
	lea	SCC_WR,%a1
	move.b	#9,A_CTL(%a1)		| hardware reset
	move.b	#0xC0,A_CTL(%a1)
	lea	b_setup(%pc),%a2
	lea	B_CTL(%a1),%a3
	bsr.s	program
	lea	a_setup(%pc),%a2
	lea	A_CTL(%a1),%a3
	bsr.s	program
	lea	RXB,%a2
	lea	RXA,%a3
	lea	LOG,%a4
	moveq	#0,%d5			| bytes received on B
	moveq	#0,%d6			| bytes received on A
	moveq	#0,%d7			| 1 once A's last byte has gone out

	lea	text_b(%pc),%a5
send_b:
	move.b	(%a5)+,%d0
	beq.s	part_a
	move.l	%d5,%d1
	move.b	%d0,B_DATA(%a1)
wait_b:
	cmp.l	%d5,%d1
	bne.s	send_b
	stop	#0x2000			| mask 0 and wait
	move.w	#0x2700,%sr
	bra.s	wait_b

part_a:
	lea	text_a(%pc),%a5
	move.b	(%a5)+,A_DATA(%a1)
	move.b	#1,A_CTL(%a1)		| WR1: transmit and receive interrupts
	move.b	#0x12,A_CTL(%a1)
wait_a:
	tst.l	%d7
	bne.s	done
	stop	#0x2000
	move.w	#0x2700,%sr
	bra.s	wait_a
done:
	trap	#0

| Writes (register, value) pairs from (a2) to the control port at (a3)
| until the register $FF.
program:
	move.b	(%a2)+,%d0
	cmp.b	#0xFF,%d0
	beq.s	1f
	move.b	%d0,(%a3)
	move.b	(%a2)+,(%a3)
	bra.s	program
1:	rts

on_level2:
	movem.l	%d0-%d1,-(%sp)
	move.b	#2,B_CTL(%a1)		| RR2 of channel B
	move.b	B_CTL(%a0),%d0
	move.b	%d0,(%a4)+
	and.w	#0x0E,%d0
	move.w	table(%pc,%d0.w),%d1
	jmp	table(%pc,%d1.w)
table:
	.word	other - table		| 0: B transmit
	.word	other - table		| 2: B external/status
	.word	b_rx - table		| 4: B receive
	.word	other - table		| 6: B special receive
	.word	a_tx - table		| 8: A transmit
	.word	other - table		| 10: A external/status
	.word	a_rx - table		| 12: A receive
	.word	other - table		| 14: A special receive
b_rx:
	move.b	B_DATA(%a0),(%a2)+
	addq.l	#1,%d5
	bra.s	out
a_rx:
	move.b	A_DATA(%a0),(%a3)+
	addq.l	#1,%d6
	bra.s	out
a_tx:
	move.b	(%a5)+,%d0
	beq.s	1f
	move.b	%d0,A_DATA(%a1)
	bra.s	out
1:	move.b	#0x28,A_CTL(%a1)	| reset transmit interrupt pending
	moveq	#1,%d7
	bra.s	out
other:					| nothing else is enabled; stop the loop
	move.b	#0x38,A_CTL(%a1)	| reset highest IUS
	moveq	#-1,%d7
out:
	movem.l	(%sp)+,%d0-%d1
	rte

on_trap0:
	stop	#0x2700

| (register, value) pairs
b_setup:
	.byte	4,0x44			| x16 clock, one stop bit
	.byte	3,0xC0			| receiver off, 8 bits
	.byte	5,0x60			| transmitter off, 8 bits
	.byte	11,0x50			| clocks from the baud-rate generator
	.byte	12,10,13,0		| time constant 10
	.byte	14,0x13			| local loopback, PCLK, generator on
	.byte	3,0xC1			| receiver on
	.byte	5,0x68			| transmitter on
	.byte	15,0x00
	.byte	0,0x10,0,0x10		| reset external/status twice
	.byte	1,0x10			| receive interrupt on every character
	.byte	0xFF
a_setup:
	.byte	4,0x44
	.byte	3,0xC0
	.byte	5,0x60
	.byte	11,0x50
	.byte	12,10,13,0
	.byte	14,0x03			| PCLK, generator on
	.byte	3,0xC1
	.byte	5,0x68
	.byte	15,0x00
	.byte	0,0x10,0,0x10
	.byte	1,0x10
	.byte	2,0x40			| the vector
	.byte	9,0x09			| master interrupt enable, vector includes status
	.byte	0xFF

text_b:	.asciz	"Loop"
text_a:	.asciz	"Echo!"
	.even
