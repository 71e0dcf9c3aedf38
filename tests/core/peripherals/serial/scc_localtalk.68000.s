| A LocalTalk node in the guest for node $2A (localtalk_node.inc). For each
| frame taken, the main program answers the sender with a frame of its own:
| the payload sent back, the first answer ended by resetting the transmit
| underrun latch, the second by turning the transmitter off. After two
| answers it stops in TRAP #0.
	.include "localtalk_node.inc"
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x68
	.long	on_level2 - origin	| autovector 2: the SCC
	.org	0x80
	.long	on_trap0 - origin

	.set	NODE, 0x2A
	.set	READY, 0x2E00
	.set	LENS, 0x2F00
	.set	RXBASE, 0x3000
	.set	FRAMES, 2

	.org	0x400
start:
	LT_INIT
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

	LT_HANDLER

on_trap0:
	stop	#0x2700

