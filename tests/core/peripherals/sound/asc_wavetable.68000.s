| Programs the Apple Sound Chip (mapped at $F00000) as a ROM's beep does:
| voice 0's wavetable is a square wave (256 bytes high, 256 low), voice 1's
| is silence ($80), voice 0 steps four table entries a sample (increment
| $020000: 128 samples a period), full volume, wavetable mode; then stops.
	.text
origin:
	.long	0x8000
	.long	start - origin

	.set	ASC, 0xF00000
	.set	MODE, 0x801
	.set	VOLUME, 0x806
	.set	VOICE0_INCR, 0x814

	.org	0x400
start:
	lea	ASC,%a0
	clr.b	MODE(%a0)		| off: RAM writes are stored, not pushed
	move.w	#255,%d0
1:	move.b	#0xFF,(%a0)+		| voice 0, first half: high
	dbra	%d0,1b
	move.w	#255,%d0
1:	clr.b	(%a0)+			| second half: low
	dbra	%d0,1b
	move.w	#511,%d0
1:	move.b	#0x80,(%a0)+		| voice 1: the middle level
	dbra	%d0,1b
	lea	ASC,%a0
	move.l	#0x00020000,VOICE0_INCR(%a0)
	move.b	#0xE0,VOLUME(%a0)
	move.b	#2,MODE(%a0)
	stop	#0x2700
