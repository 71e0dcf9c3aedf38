| A compute-heavy guest in the instructions both the 68000 and the 68020
| switch cores run: MOVE, MOVEQ, LEA, the branches, subroutine calls with
| LINK and MOVEM, and the line-4 unary instructions. Sums are formed with
| LEA over index registers. Each pass mixes a word sequence, copies and
| checks a block, sums a byte table and walks a call chain; PASSES says how
| many passes (0: 2^32). The results go to RESULTS; then the program stops
| with the mask at 7.
	.text
origin:
	.long	0x10000
	.long	start - origin

	.set	PASSES, 0x1000
	.set	RESULTS, 0x1010		| +0 mix, +4 sum, +8 copy check, +12 calls
	.set	SRC, 0x4000		| 2048 bytes
	.set	DST, 0x5000

	.org	0x100
start:
	move.l	PASSES,%a5
	move.l	#0x12345678,%d6
	move.l	#0,%a6
pass:
| A word mixer: swap, negate, invert and sign-extend, added up with LEA.
	move.l	#511,%a0
	move.l	#0,%a4
1:	swap	%d6
	not.l	%d6
	move.l	%d6,%d0
	neg.w	%d0
	ext.l	%d0
	lea	(%a4,%d0.l),%a4
	move.b	%d6,%d1
	ext.w	%d1
	ext.l	%d1
	lea	1(%a4,%d1.l),%a4
	move.l	%a4,%d6
	lea	-1(%a0),%a0
	move.l	%a0,%d0
	bne.s	1b
	move.l	%a4,RESULTS

| A byte pattern, copied as longs and checked back.
	lea	SRC,%a0
	move.l	#2048,%a1
	move.l	%d6,%d0
2:	move.b	%d0,(%a0)+
	swap	%d0
	not.b	%d0
	lea	-1(%a1),%a1
	move.l	%a1,%d1
	bne.s	2b
	lea	SRC,%a0
	lea	DST,%a1
	move.l	#512,%a2
3:	move.l	(%a0)+,(%a1)+
	lea	-1(%a2),%a2
	move.l	%a2,%d1
	bne.s	3b
	lea	SRC,%a0
	lea	DST,%a1
	move.l	#512,%a2
	moveq	#0,%d2
4:	move.l	(%a0)+,%d0
	move.l	(%a1)+,%a3		| the copy minus the source must be 0
	neg.l	%d0
	lea	(%a3,%d0.l),%a3
	move.l	%a3,%d3
	beq.s	5f
	moveq	#1,%d2
5:	lea	-1(%a2),%a2
	move.l	%a2,%d1
	bne.s	4b
	move.l	%d2,RESULTS+8

| A byte table summed with sign extension.
	lea	SRC,%a0
	move.l	#0,%a3
	move.l	#2048,%a2
6:	move.b	(%a0)+,%d0
	ext.w	%d0
	ext.l	%d0
	lea	(%a3,%d0.l),%a3
	lea	-1(%a2),%a2
	move.l	%a2,%d1
	bne.s	6b
	move.l	%a3,RESULTS+4

| A chain of calls, each with a frame and saved registers.
	moveq	#0,%d7
	move.l	#64,%a2
7:	bsr.s	leaf
	lea	-1(%a2),%a2
	move.l	%a2,%d1
	bne.s	7b
	move.l	%d7,RESULTS+12

	lea	1(%a6),%a6
	lea	-1(%a5),%a5
	move.l	%a5,%d0
	bne	pass
	stop	#0x2700

leaf:
	link	%a6,#-8
	movem.l	%d0-%d2/%a0-%a1,-(%sp)
	move.l	%d6,-4(%a6)
	move.l	-4(%a6),%d0
	swap	%d0
	tst.w	%d0
	bpl.s	8f
	neg.w	%d0
8:	ext.l	%d0
	move.l	%d7,%a0
	lea	(%a0,%d0.l),%a0
	move.l	%a0,%d7
	movem.l	(%sp)+,%d0-%d2/%a0-%a1
	unlk	%a6
	rts
