| 68020 instruction shapes for the differential test of the two 68020
| tiers, added to the 68000 catalogue's units: every unit ends with ILLEGAL,
| which the test uses as the separator and never runs. The first three
| units are the stubs the exception vectors lead to (stop; return; return
| past the one-word instruction that raised the exception). Units are
| position-independent; A1-A6 are bases the test keeps at even data
| addresses, A0 is scratch.
	.text
	stop	#0x2700
	illegal
	rte
	illegal
	addq.l	#2,2(%sp)
	rte
	illegal
| RTD, LINK.L, EXTB.L and the TST forms the 68020 adds.
	move.l	%d1,-(%sp)
	pea	1f(%pc)
	rtd	#4
1:	nop
	illegal
	link.l	%a5,#-12
	move.l	%d2,-4(%a5)
	unlk	%a5
	illegal
	extb.l	%d3
	illegal
	tst.w	%a2
	illegal
	tst.l	4(%pc)
	illegal
	tst.b	#5
	beq.s	1f
	moveq	#1,%d4
1:	nop
	illegal
| Long branches and the 68020's addressing modes, run by the generic path.
	bra.l	1f
	not.l	%d1
1:	nop
	illegal
	bsr.l	1f
	bra.s	2f
1:	addq.l	#1,%d6
	rts
2:	nop
	illegal
	moveq	#4,%d2
	move.l	(%a1,%d2.l*2),%d3
	illegal
	moveq	#2,%d0
	move.w	(8,%a2,%d0.w*4),(%a3)
	illegal
	lea	([4,%a1]),%a0
	illegal
	moveq	#6,%d0
	move.l	#0x12345678,(%a4,%d0.l*1)
	illegal
| Branches that leave the page: the target lies 2 KB and more away.
	bra.w	1f
	.rept	1100
	not.l	%d7
	.endr
1:	nop
	illegal
	moveq	#0,%d5
	bne.w	1f
	.rept	1100
	addq.l	#1,%d5
	.endr
1:	nop
	illegal
| Counted loops and MOVEM round trips.
	moveq	#5,%d4
1:	addq.w	#1,%d6
	dbf	%d4,1b
	illegal
	moveq	#3,%d4
1:	addq.w	#1,%d6
	dbeq	%d4,1b
	illegal
	movem.l	%d0-%d2/%a0-%a1,-(%sp)
	movem.l	(%sp)+,%d0-%d2/%a0-%a1
	illegal
	movem.w	(%a1)+,%d0/%a0
	subq.l	#4,%a1
	illegal
	movem.l	%d0-%d1,(4,%a2)
	movem.l	(4,%a2),%d5-%d6
	illegal
| Self-modifying code: the store changes an instruction that runs next.
	lea	1f(%pc),%a0
	move.w	#0x7605,(%a0)
1:	moveq	#1,%d3
	illegal
	lea	1f(%pc),%a0
	move.l	#0x4e714e71,(%a0)
1:	not.l	%d2
	not.l	%d3
	illegal
	lea	1f+1(%pc),%a0
	addq.b	#1,(%a0)
1:	moveq	#1,%d4
	illegal
| Traps that return to the next instruction.
	trap	#3
	illegal
	moveq	#0,%d0
	chk.w	%d0,%d1
	illegal
| The 68020's own instructions, all generic forms in the predecoded tier:
| bit fields, CAS and CAS2, CHK2 and CMP2, the long multiply and divide,
| PACK and UNPK, TRAPcc, MOVE from CCR, MOVEC, MOVES, BKPT. Indexes are set
| first so that every address stays in the data the registers point at.
	bfextu	%d1{#4:#8},%d2
	bfexts	(%a1){#3:#12},%d3
	illegal
	bfins	%d2,(4,%a2){#30:#7}
	bfchg	%d4{%d1:%d2}
	illegal
	bfset	(%a3){#0:#0}
	bfclr	(%a4){#5:#3}
	illegal
	bfffo	(%a5){#2:#20},%d6
	bftst	(2,%a6){#1:#9}
	bfffo	%d1{%d2:%d3},%d4
	illegal
	cas.w	%d1,%d2,(%a1)
	cas.l	%d3,%d4,(8,%a2)
	cas.b	%d5,%d6,(1,%a3)
	illegal
	cas2.l	%d1:%d2,%d3:%d4,(%a1):(%a2)
	cas2.w	%d5:%d6,%d7:%d0,(%a3):(%a4)
	illegal
	chk2.w	(%a3),%d1
	cmp2.l	(%a4),%d2
	illegal
	cmp2.b	(%a5),%a1
	chk2.l	(4,%a6),%a2
	illegal
	mulu.l	%d1,%d2
	muls.l	(%a1),%d3:%d4
	divu.l	#7,%d5
	illegal
	divs.l	%d1,%d6:%d7
	illegal
	divsl.l	(4,%a2),%d2:%d3
	divul.l	%d4,%d5:%d6
	illegal
	chk.l	(%a1),%d1
	illegal
	pack	%d1,%d2,#0x1234
	unpk	%d3,%d4,#0x3030
	pack	-(%a1),-(%a2),#5
	unpk	-(%a3),-(%a4),#0x0303
	illegal
	trapeq.w	#1
	trapne
	trapcs.l	#1
	illegal
	move.w	%ccr,%d1
	move.w	%ccr,(%a1)
	illegal
	moveq	#5,%d0
	movec	%d0,%sfc
	movec	%d0,%dfc
	moves.l	(%a1),%d2
	moves.w	%d3,(2,%a2)
	movec	%sfc,%d4
	illegal
	movec	%d2,%cacr
	movec	%cacr,%d5
	illegal
	bkpt	#2
	illegal
| Scaled indexes and memory-indirect operands on the forms that have no
| specialised run for them.
	moveq	#4,%d0
	add.l	(2,%a1,%d0.l*2),%d1
	sub.w	%d1,(%a2,%d0.w*4)
	cmpi.b	#3,(1,%a3,%d0.l)
	illegal
	moveq	#2,%d0
	bchg	#5,(3,%a4,%d0.l*8)
	bset	%d1,(%a5,%d0.l)
	asl.w	(2,%a6,%d0.l*2)
	roxr.w	(%a1,%d0.l*4)
	illegal
	moveq	#6,%d0
	tst.w	(%a2,%d0.l)
	neg.l	(4,%a3,%d0.l*2)
	nbcd	(1,%a4,%d0.l)
	tas	(3,%a5,%d0.l)
	scs	(%a6,%d0.l)
	clr.w	(%a1,%d0.l*2)
	illegal
	moveq	#8,%d0
	movem.l	(%a2,%d0.l),%d1-%d3
	movem.w	%d4-%d5,(%a3,%d0.l)
	pea	(%a4,%d0.l)
	movea.l	(%a5,%d0.l*4),%a0
	addq.l	#4,%sp
	illegal
	moveq	#2,%d0
	mulu.w	(%a6,%d0.l),%d6
	divu.w	(2,%a1,%d0.l*2),%d7
	illegal
	lea	(0x40,%a1),%a0
	move.l	%a0,(4,%a1)
	move.l	([4,%a1],8),%d2
	moveq	#2,%d0
	add.w	([4,%a1],%d0.l*2),%d3
	eori.l	#0x1010,([4,%a1,%d0.l],2)
	illegal
