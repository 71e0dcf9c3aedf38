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
