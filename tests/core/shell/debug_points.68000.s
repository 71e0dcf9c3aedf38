| The debugger's target: a counting loop that stores its count in a watched
| long, a word and a byte, then a summary, then a spin. Every instruction
| the tests stop at has a label the test finds at a fixed offset.
	.text
origin:
	.long	0x8000
	.long	start - origin

	.set	COUNT, 0x2000		| long: the count after each turn
	.set	WORD, 0x2010		| word: 0x1234 on even turns, 0x5678 on odd
	.set	BYTE, 0x2023		| byte: the count's low byte
	.set	DONE, 0x2030		| long: 0xC0FFEE once the loop ended

	.org	0x400
start:
	moveq	#0,%d0
	moveq	#0,%d1
	lea	COUNT,%a0
	lea	WORD,%a1
	lea	BYTE,%a2
	lea	DONE,%a3
	.org	0x440
turn:
	addq.l	#1,%d0			| 0x440
	move.l	%d0,(%a0)		| 0x442
	move.w	#0x1234,%d2		| 0x444
	btst	#0,%d0			| 0x448
	beq.s	1f			| 0x44C
	move.w	#0x5678,%d2		| 0x44E
1:	move.w	%d2,(%a1)		| 0x452
	move.b	%d0,(%a2)		| 0x454
	add.l	%d0,%d1			| 0x456
	cmp.l	#10,%d0			| 0x458
	bne.s	turn			| 0x45E
	move.l	#0xC0FFEE,(%a3)		| 0x460
spin:
	bra.s	spin			| 0x466
