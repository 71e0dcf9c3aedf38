| Fills the compact Macintosh's main sound buffer (1 MB of RAM: the 370
| words from $FFD00) with a square wave of HALF words high and HALF words
| low, then stops. The low byte of each word belongs to the disk speed
| control and is set to a pattern the sound must ignore.
	.text
origin:
	.long	0x8000
	.long	start - origin

	.set	BUFFER, 0xFFD00
	.set	WORDS, 370
	.set	HALF, 37		| 74 samples a period: 300.74 Hz at 22255 Hz

	.org	0x400
start:
	lea	BUFFER,%a0
	move.w	#WORDS-1,%d0
	moveq	#HALF,%d1		| words left in this half
	move.w	#0xFF5A,%d2		| high half: sample +127
fill:
	move.w	%d2,(%a0)+
	subq.w	#1,%d1
	bne.s	1f
	moveq	#HALF,%d1
	eor.w	#0xFF00,%d2		| $FF5A <-> $005A: +127 <-> -128
1:	dbra	%d0,fill
	stop	#0x2700
