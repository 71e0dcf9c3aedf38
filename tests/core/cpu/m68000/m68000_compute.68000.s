| A compute-heavy guest: a prime sieve, a block fill, copy and compare, a
| bitwise CRC-16, sums of quotients and remainders, and a BCD counter,
| repeated as many times as the long at PASSES says. The results go to
| RESULTS; then the program stops with the mask at 7.
	.text
origin:
	.long	0x10000
	.long	start - origin

	.set	PASSES, 0x1000
	.set	RESULTS, 0x1010		| +0 primes, +4 CRC, +8 quotients,
					| +12 remainders, +16 compare flag, +18 BCD
	.set	SIEVE, 0x2000		| 8192 bytes
	.set	SIEVE_SIZE, 8192
	.set	SRC, 0x4000		| 4096 bytes
	.set	DST, 0x5000

	.org	0x100
start:
	move.l	PASSES,%d7
pass:
| Sieve of Eratosthenes over 0..8191.
	lea	SIEVE,%a0
	move.w	#SIEVE_SIZE/4-1,%d0
1:	move.l	#0x01010101,(%a0)+
	dbra	%d0,1b
	lea	SIEVE,%a0
	clr.b	(%a0)
	clr.b	1(%a0)
	moveq	#2,%d1
sieve_outer:
	move.l	%d1,%d2
	mulu	%d1,%d2			| p * p
	cmp.l	#SIEVE_SIZE,%d2
	bcc.s	sieve_count
	tst.b	0(%a0,%d1.w)
	beq.s	sieve_next
2:	clr.b	0(%a0,%d2.l)
	add.l	%d1,%d2
	cmp.l	#SIEVE_SIZE,%d2
	bcs.s	2b
sieve_next:
	addq.l	#1,%d1
	bra.s	sieve_outer
sieve_count:
	moveq	#0,%d3
	move.w	#SIEVE_SIZE-1,%d0
3:	tst.b	(%a0)+
	beq.s	4f
	addq.l	#1,%d3
4:	dbra	%d0,3b
	move.l	%d3,RESULTS

| A byte pattern, copied as longs and compared.
	lea	SRC,%a0
	moveq	#3,%d0
	move.w	#4096-1,%d1
5:	move.b	%d0,(%a0)+
	addq.b	#7,%d0
	dbra	%d1,5b
	lea	SRC,%a0
	lea	DST,%a1
	move.w	#1024-1,%d1
6:	move.l	(%a0)+,(%a1)+
	dbra	%d1,6b
	lea	SRC,%a0
	lea	DST,%a1
	move.w	#1024-1,%d1
7:	cmpm.l	(%a0)+,(%a1)+
	dbne	%d1,7b
	seq	RESULTS+16

| CRC-16 (polynomial 0x1021, initial 0xFFFF) over the copy, bit by bit.
	lea	DST,%a1
	move.w	#0xFFFF,%d4
	move.w	#4096-1,%d1
8:	move.b	(%a1)+,%d0
	lsl.w	#8,%d0
	eor.w	%d0,%d4
	moveq	#7,%d2
9:	lsl.w	#1,%d4
	bcc.s	10f
	eor.w	#0x1021,%d4
10:	dbra	%d2,9b
	dbra	%d1,8b
	moveq	#0,%d0
	move.w	%d4,%d0
	move.l	%d0,RESULTS+4

| Sums of (i * i) / 31 and of (i * i) mod 31 for i = 1..1000.
	moveq	#0,%d5
	moveq	#0,%d6
	moveq	#1,%d1
11:	move.w	%d1,%d0
	mulu	%d1,%d0
	divu	#31,%d0
	moveq	#0,%d2
	move.w	%d0,%d2
	add.l	%d2,%d5
	swap	%d0
	move.w	%d0,%d2
	add.l	%d2,%d6
	addq.w	#1,%d1
	cmp.w	#1000,%d1
	bls.s	11b
	move.l	%d5,RESULTS+8
	move.l	%d6,RESULTS+12

| A four-digit BCD counter counted up 1234 times.
	moveq	#0,%d0			| low digits
	moveq	#0,%d1			| high digits
	moveq	#1,%d2
	moveq	#0,%d4
	move.w	#1234-1,%d3
12:	move.w	#0,%ccr
	abcd	%d2,%d0
	abcd	%d4,%d1
	dbra	%d3,12b
	lsl.w	#8,%d1
	move.b	%d0,%d1
	move.w	%d1,RESULTS+18

	subq.l	#1,%d7
	bne	pass
	stop	#0x2700
