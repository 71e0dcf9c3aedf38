| The VIA's timers interrupt the CPU: timer 1 in free-run mode raises ten
| level-1 interrupts while the CPU waits in STOP, then timer 2 one-shot
| raises one more, and the program stops through TRAP #0. The handler
| clears each flag as a ROM does, by reading the counter's low byte, and
| counts timer 1 interrupts in d1, timer 2 interrupts in d2.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x64
	.long	on_level1 - origin	| autovector 1
	.org	0x80
	.long	on_trap0 - origin

	.set	VIA, 0xEFE1FE		| register n at VIA + n * $200
	.set	vT1C, 0x0800
	.set	vT1CH, 0x0A00
	.set	vT2C, 0x1000
	.set	vT2CH, 0x1200
	.set	vACR, 0x1600
	.set	vIFR, 0x1A00
	.set	vIER, 0x1C00

	.org	0x400
start:
	lea	VIA,%a0
	moveq	#0,%d1
	moveq	#0,%d2
	move.b	#0x7F,vIER(%a0)		| every source off
	move.b	#0x40,vACR(%a0)		| timer 1 free-run, PB7 untouched
	move.b	#0xE7,vT1C(%a0)		| latch 999: one interrupt per 1000 ticks
	move.b	#0x03,vT1CH(%a0)	| load and start
	move.b	#0xC0,vIER(%a0)		| enable timer 1
wait_t1:
	stop	#0x2000
	cmp.l	#10,%d1
	bne.s	wait_t1
	move.b	#0x40,vIER(%a0)		| timer 1 off
	move.b	#0xA0,vIER(%a0)		| timer 2 on
	move.b	#0xF3,vT2C(%a0)		| 499
	move.b	#0x01,vT2CH(%a0)
wait_t2:
	stop	#0x2000
	tst.l	%d2
	beq.s	wait_t2
	trap	#0

on_level1:
	btst	#6,vIFR(%a0)
	beq.s	1f
	tst.b	vT1C(%a0)		| clears the timer 1 flag
	addq.l	#1,%d1
1:	btst	#5,vIFR(%a0)
	beq.s	2f
	tst.b	vT2C(%a0)		| clears the timer 2 flag
	addq.l	#1,%d2
2:	rte

on_trap0:
	stop	#0x2700
