| The FPU's conditionals over compared pairs of ordinary numbers, zeros,
| infinities and NaNs, for a comparison with qemu-m68k: for each pair FCMP,
| then FScc with each of the 32 predicates, FPSR after them (the signalling
| predicates set BSUN and IOP on a NaN), an FBcc of each size and an FScc
| to a data register (qemu-m68k has no FDBcc). The results go to the stack
| and out through write(1, ...), then exit(0) (Linux system calls through
| TRAP #0). Position-independent, so the same image runs anywhere.
	.text
	.globl	_start
	.set	PAIRS, 10
	.set	BYTES, 40			| per pair
_start:
	sub.l	#PAIRS * BYTES,%sp
	move.l	%sp,%a0
	lea	operands(%pc),%a1
	moveq	#PAIRS - 1,%d6
pair:
	fmove.x	(%a1)+,%fp0
	fmove.x	(%a1)+,%fp1
	fmove.l	#0,%fpsr
	fcmp.x	%fp1,%fp0
	fsf	(%a0)+
	fseq	(%a0)+
	fsogt	(%a0)+
	fsoge	(%a0)+
	fsolt	(%a0)+
	fsole	(%a0)+
	fsogl	(%a0)+
	fsor	(%a0)+
	fsun	(%a0)+
	fsueq	(%a0)+
	fsugt	(%a0)+
	fsuge	(%a0)+
	fsult	(%a0)+
	fsule	(%a0)+
	fsne	(%a0)+
	fst	(%a0)+
	fssf	(%a0)+
	fsseq	(%a0)+
	fsgt	(%a0)+
	fsge	(%a0)+
	fslt	(%a0)+
	fsle	(%a0)+
	fsgl	(%a0)+
	fsgle	(%a0)+
	fsngle	(%a0)+
	fsngl	(%a0)+
	fsnle	(%a0)+
	fsnlt	(%a0)+
	fsnge	(%a0)+
	fsngt	(%a0)+
	fssne	(%a0)+
	fsst	(%a0)+
	fmove.l	%fpsr,(%a0)+
	moveq	#0,%d0
	fbogt	1f
	moveq	#1,%d0
1:	move.b	%d0,(%a0)+
	moveq	#0,%d0
	fbnlel	2f
	moveq	#1,%d0
2:	move.b	%d0,(%a0)+
	move.w	#0x1234,%d5
	fsule	%d5
	move.w	%d5,(%a0)+
	dbf	%d6,pair

	moveq	#4,%d0				| write(1, results, size)
	moveq	#1,%d1
	move.l	%sp,%d2
	move.l	#PAIRS * BYTES,%d3
	trap	#0
	moveq	#1,%d0				| exit(0)
	moveq	#0,%d1
	trap	#0

| Extended operands: sign and exponent word, padding, 64-bit mantissa.
	.balign	4
operands:
	.long	0x3FFF0000, 0x80000000, 0	| 1 vs 2
	.long	0x40000000, 0x80000000, 0
	.long	0x40000000, 0x80000000, 0	| 2 vs 1
	.long	0x3FFF0000, 0x80000000, 0
	.long	0x3FFF0000, 0x80000000, 0	| 1 vs 1
	.long	0x3FFF0000, 0x80000000, 0
	.long	0x00000000, 0x00000000, 0	| +0 vs -0
	.long	0x80000000, 0x00000000, 0
	.long	0x7FFF0000, 0xC0000000, 0	| NaN vs 1
	.long	0x3FFF0000, 0x80000000, 0
	.long	0xBFFF0000, 0x80000000, 0	| -1 vs NaN
	.long	0x7FFF0000, 0xC0000000, 0
	.long	0x7FFF0000, 0x00000000, 0	| +inf vs 1
	.long	0x3FFF0000, 0x80000000, 0
	.long	0xFFFF0000, 0x00000000, 0	| -inf vs +inf
	.long	0x7FFF0000, 0x00000000, 0
	.long	0xC0000000, 0x80000000, 0	| -2 vs -1
	.long	0xBFFF0000, 0x80000000, 0
	.long	0x7FFF0000, 0xC0000000, 0	| NaN vs NaN
	.long	0x7FFF0000, 0xC0000000, 0
