| Self-modifying code: instructions that already ran (and so were decoded)
| are rewritten whole, in their data byte and in an immediate's extension
| word, and an instruction of the running loop is rewritten just before it
| runs again. Results go to RESULTS; then the program stops.
	.text
origin:
	.long	0x10000
	.long	start - origin

	.set	RESULTS, 0x1010		| +0 sum of calls, +4 and +8 the immediate
					| before and after, +12 the loop sum

	.org	0x100
start:
	moveq	#0,%d7
	moveq	#2,%d5
1:	bsr.s	patched			| three calls of MOVEQ #1
	add.l	%d0,%d7
	dbra	%d5,1b
	move.b	#5,patched-origin+1		| MOVEQ #5
	bsr.s	patched
	add.l	%d0,%d7
	move.w	template,patched-origin	| MOVEQ #-1
	bsr.s	patched
	add.l	%d0,%d7
	move.l	%d7,RESULTS

	bsr.s	immediate
	move.l	%d1,RESULTS+4
	move.w	#0x2222,immediate-origin+4	| the immediate's low word
	bsr.s	immediate
	move.l	%d1,RESULTS+8

	moveq	#1,%d2
	moveq	#0,%d6
loop:
	move.w	%d2,%d3
	or.w	#0x7000,%d3		| MOVEQ #d2,D0
	move.w	%d3,next-origin
next:
	moveq	#0,%d0
	add.l	%d0,%d6
	addq.l	#1,%d2
	cmp.l	#4,%d2
	bne.s	loop
	move.l	%d6,RESULTS+12
	stop	#0x2700

patched:
	moveq	#1,%d0
	rts

immediate:
	move.l	#0x11111111,%d1
	rts

template:
	moveq	#-1,%d0
