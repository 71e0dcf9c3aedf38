| Autovectored interrupts: the program waits in STOP for five level-3
| interrupts, then spins in user mode until three more have arrived there,
| and stops through TRAP #0. The handler acknowledges each interrupt at the
| device (a byte write to ACK), counts it in d1 and counts in d3 the ones
| that interrupted user mode.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x6C
	.long	on_level3 - origin	| autovector 3
	.org	0x80
	.long	on_trap0 - origin

	.set	ACK, 0xD00000

	.org	0x400
start:
	moveq	#0,%d0			| wake-ups from STOP
	moveq	#0,%d1			| interrupts
	moveq	#0,%d2			| user-mode loop turns
	moveq	#0,%d3			| interrupts taken in user mode
wait:
	stop	#0x2000
	addq.l	#1,%d0
	cmp.l	#5,%d1
	bne.s	wait
	lea	0x6000,%a0
	move.l	%a0,%usp
	move.w	#0x0000,%sr
spin:
	addq.l	#1,%d2
	cmp.l	#8,%d1
	bne.s	spin
	trap	#0

on_level3:
	move.b	#0,ACK
	addq.l	#1,%d1
	btst	#5,(%sp)		| S of the interrupted code
	bne.s	1f
	addq.l	#1,%d3
1:	rte

on_trap0:
	stop	#0x2700
