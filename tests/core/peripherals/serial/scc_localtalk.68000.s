| A LocalTalk node in the guest, the way a Macintosh driver runs channel B:
| SDLC mode with address search for node $2A, a receive interrupt on the
| first byte of each frame through the level-2 autovector. The handler
| reads every frame to its end (end of frame shows in RR1 while the first
| of the two CRC bytes is read), keeps it in a 64-byte slot at RXBASE and
| its length at LENS. For each frame taken, the main program answers the
| sender with a frame of its own: the payload sent back, the first answer
| ended by resetting the transmit underrun latch, the second by turning the
| transmitter off. After two answers it stops in TRAP #0.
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
	.set	NODE, 0x2A
	.set	READY, 0x2E00
	.set	LENS, 0x2F00
	.set	RXBASE, 0x3000
	.set	FRAMES, 2

	.org	0x400
start:
	lea	SCC_RD,%a0
	lea	SCC_WR,%a1
	move.b	#9,A_CTL(%a1)		| hardware reset
	move.b	#0xC0,A_CTL(%a1)
	lea	b_setup(%pc),%a2
program:
	move.b	(%a2)+,%d0
	cmp.b	#0xFF,%d0
	beq.s	1f
	move.b	%d0,B_CTL(%a1)
	move.b	(%a2)+,B_CTL(%a1)
	bra.s	program
1:	lea	RXBASE,%a2		| the handler's slot pointer
	moveq	#0,%d5			| bytes of the frame being read
	moveq	#0,%d6			| frames taken
	moveq	#0,%d7			| frames answered
	move.b	#1,READY

main:
	cmp.l	%d6,%d7
	bne.s	answer
	moveq	#FRAMES,%d0
	cmp.l	%d0,%d7
	beq.s	done
	stop	#0x2000			| mask 0 and wait
	move.w	#0x2700,%sr
	bra.s	main

| Frame d7 back to its sender: destination its source, source our node,
| then its type and payload.
answer:
	move.l	%d7,%d0
	lsl.l	#6,%d0
	lea	RXBASE,%a3
	add.l	%d0,%a3
	move.l	%d7,%d0
	add.l	%d0,%d0
	lea	LENS,%a5
	move.w	0(%a5,%d0.l),%d1	| frame length
	move.b	1(%a3),B_DATA(%a1)
	move.b	#NODE,B_DATA(%a1)
	subq.w	#3,%d1
	addq.l	#2,%a3
2:	move.b	(%a3)+,B_DATA(%a1)	| type and payload
	dbra	%d1,2b
	tst.l	%d7
	bne.s	3f
	move.b	#0xC0,B_CTL(%a1)	| reset transmit underrun/EOM latch: the frame goes
	bra.s	4f
3:	move.b	#5,B_CTL(%a1)		| transmitter off ends the frame, then on again
	move.b	#0x61,B_CTL(%a1)
	move.b	#5,B_CTL(%a1)
	move.b	#0x69,B_CTL(%a1)
4:	addq.l	#1,%d7
	bra.s	main
done:
	trap	#0

on_level2:
	movem.l	%d0-%d1/%a3,-(%sp)
	move.b	#2,B_CTL(%a1)		| RR2 of channel B: the vector with its status
	move.b	B_CTL(%a0),%d0
	and.b	#0x0E,%d0
	cmp.b	#4,%d0			| B receive
	beq.s	b_rx
	cmp.b	#6,%d0			| B special receive condition
	beq.s	b_rx
	bra.s	out
b_rx:
	move.b	B_CTL(%a0),%d0		| RR0
	btst	#0,%d0
	beq.s	out
	move.b	B_DATA(%a0),(%a2)+
	addq.l	#1,%d5
	move.b	#1,B_CTL(%a1)
	move.b	B_CTL(%a0),%d0		| RR1
	btst	#7,%d0
	beq.s	b_rx
	move.b	B_DATA(%a0),(%a2)+	| the second CRC byte ends the frame
	addq.l	#1,%d5
	subq.l	#2,%d5
	move.l	%d6,%d1
	add.l	%d1,%d1
	lea	LENS,%a3
	move.w	%d5,0(%a3,%d1.l)
	moveq	#0,%d5
	addq.l	#1,%d6
	move.l	%d6,%d1
	lsl.l	#6,%d1
	lea	RXBASE,%a2
	add.l	%d1,%a2
	move.b	#0x30,B_CTL(%a1)	| error reset: clears the special condition
	bra.s	b_rx			| the next frame may be in already
out:
	move.b	#0x38,B_CTL(%a1)	| reset highest IUS
	movem.l	(%sp)+,%d0-%d1/%a3
	rte

on_trap0:
	stop	#0x2700

| (register, value) pairs for channel B
b_setup:
	.byte	4,0x20			| SDLC, x1 clock
	.byte	6,NODE			| our node for address search
	.byte	7,0x7E			| flag
	.byte	5,0x69			| transmitter on, 8 bits, CRC
	.byte	15,0x00
	.byte	0,0x10,0,0x10		| reset external/status twice
	.byte	1,0x08			| receive interrupt on the first byte or a special condition
	.byte	2,0x40			| the vector
	.byte	9,0x09			| master interrupt enable, vector includes status
	.byte	3,0xDD			| 8 bits, enter hunt, CRC, address search, receiver on
	.byte	0xFF
	.even
