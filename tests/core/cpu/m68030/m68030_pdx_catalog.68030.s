| 68030 instruction shapes for the differential test of the two 68030
| tiers, added to the 68020 and 68000 catalogues' units: the on-chip
| PMMU's instructions, which change or consult the translation while code
| runs from decoded blocks, and the forms the other catalogues leave out.
| Every unit ends with ILLEGAL, which the test uses as the separator and
| never runs; the exception stubs are the 68020 catalogue's. A1-A6 are
| bases the test keeps at even data addresses, A0 is scratch.
	.text
| Flushes of the whole cache, by function code and mask, and by address.
	pflusha
	illegal
	pflush	#5,#7
	illegal
	pflush	#1,#3,(%a2)
	illegal
	pflush	%sfc,#0,(8,%a3)
	illegal
| Loads and tests of single translations.
	ploadr	#5,(%a1)
	illegal
	ploadw	#1,(%a4)
	illegal
	ptestr	#5,(%a2),#7
	pmove	%psr,(%a3)
	illegal
	ptestw	#1,(%a5),#3,%a0
	illegal
	ptestr	#5,(%a6),#0
	illegal
| Register round trips: each writes back what it read, which flushes the
| cache unless FD is given.
	pmove	%tc,(%a1)
	pmove	(%a1),%tc
	illegal
	pmove	%tc,(%a2)
	pmovefd	(%a2),%tc
	illegal
	pmove	%crp,(%a3)
	pmove	(%a3),%crp
	illegal
	pmove	%srp,(%a4)
	pmove	(%a4),%srp
	illegal
	pmove	%tt0,(%a5)
	pmove	(%a5),%tt0
	illegal
	pmove	%tt1,-(%a6)
	pmove	(%a6)+,%tt1
	illegal
| The lower 16 MB transparent through TT0 for a few accesses, then
| translated again.
	lea	2f(%pc),%a0
	pmove	(%a0),%tt0
	move.l	(%a1),%d1
	move.w	%d2,(%a2)+
	lea	3f(%pc),%a0
	pmove	(%a0),%tt0
	bra.s	4f
2:	.long	0x00008107
3:	.long	0
4:	nop
	illegal
| Translation off and on again around an access.
	pmove	%tc,(%a1)
	move.l	(%a1),%d0
	bclr	#31,%d0
	move.l	%d0,(%a2)
	pmove	(%a2),%tc
	move.l	(%a3),%d4
	pmove	(%a1),%tc
	illegal
| The 68020 forms the other catalogues leave out: bit fields, CAS and
| CAS2, the bounds checks, long multiply and divide, PACK and UNPK, MOVES,
| MOVEC, TRAPcc, MOVE from CCR, a MOVEM the blocks leave to the per-form
| handler, the immediate sources of the ALU runs.
	bftst	%d1{#4:#8}
	bfextu	%d1{#4:#8},%d2
	bfexts	%d1{#12:#12},%d3
	bfchg	%d4{#0:#16}
	bfclr	%d5{#28:#8}
	bfset	%d6{#30:#4}
	bfffo	%d1{#2:#20},%d7
	bfins	%d2,%d3{#8:#8}
	illegal
	bftst	(%a1){#4:#8}
	bfextu	(%a2){#7:#20},%d2
	bfexts	4(%a3){#12:#12},%d3
	bfchg	(%a4){#3:#16}
	bfclr	(%a5){#28:#8}
	bfset	(%a6){#1:#4}
	bfffo	(%a1){#2:#20},%d7
	bfins	%d2,(%a2){#8:#8}
	illegal
	cas.b	%d0,%d1,(%a1)
	cas.w	%d0,%d1,(%a2)
	cas.l	%d2,%d3,(%a3)
	illegal
	cas2.w	%d0:%d1,%d2:%d3,(%a1):(%a2)
	cas2.l	%d4:%d5,%d6:%d7,(%a3):(%a4)
	illegal
	cmp2.b	(%a1),%d1
	cmp2.w	(%a2),%d2
	cmp2.l	(%a3),%a4
	illegal
	chk2.w	(%a5),%d3
	illegal
	chk.l	%d1,%d2
	illegal
	muls.l	%d1,%d2:%d3
	mulu.l	%d4,%d5
	illegal
	divs.l	%d1,%d2:%d3
	illegal
	divu.l	#3,%d4
	divsl.l	#7,%d5:%d6
	illegal
	cmpm.b	(%a1)+,(%a2)+
	cmpm.b	(%sp)+,(%a3)+
	illegal
	reset
	illegal
	movec	%cacr,%d1
	movec	%d1,%cacr
	movec	%sfc,%d0
	movec	%d0,%dfc
	illegal
	movem.w	%d0-%d1,0x2100.w
	illegal
	moves.b	%d0,(%a1)
	moves.w	(%a2),%d1
	moves.w	%d1,(%a2)
	moves.l	(%a3),%d2
	moves.l	%d2,(%a3)
	illegal
	move.w	%ccr,%d0
	move.w	%ccr,(%a1)
	illegal
	pack	%d0,%d1,#0
	pack	-(%a1),-(%a2),#5
	unpk	%d2,%d3,#0
	unpk	-(%a3),-(%a4),#0x3030
	illegal
	trapeq
	trapne.w #1
	trapcs.l #2
	illegal
	.word	0xD03C, 0x0005			| add.b #5,%d0
	.word	0xD27C, 0x8000			| add.w #$8000,%d1
	.word	0xD4BC, 0x1234, 0x5678		| add.l #$12345678,%d2
	.word	0x963C, 0x0005			| sub.b #5,%d3
	.word	0x987C, 0x0001			| sub.w #1,%d4
	.word	0x9ABC, 0x0000, 0x0001		| sub.l #1,%d5
	illegal
	.word	0xC03C, 0x000F			| and.b #$F,%d0
	.word	0xC27C, 0xFF00			| and.w #$FF00,%d1
	.word	0xC4BC, 0xFFFF, 0x0000		| and.l #$FFFF0000,%d2
	.word	0x863C, 0x0080			| or.b #$80,%d3
	.word	0x887C, 0x0001			| or.w #1,%d4
	.word	0x8ABC, 0x8000, 0x0000		| or.l #$80000000,%d5
	illegal
	.word	0xB03C, 0x0005			| cmp.b #5,%d0
	.word	0xB27C, 0x8000			| cmp.w #$8000,%d1
	.word	0xB4BC, 0x0000, 0x0040		| cmp.l #$40,%d2
	tst.w	#0
	tst.l	#-1
	illegal
| Forms that take an exception on the 68030: BKPT, the module calls,
| an undefined line-4 word, line A.
	bkpt	#2
	illegal
	.word	0x06C0				| rtm %d0
	illegal
	.word	0x4140				| undefined
	illegal
	.word	0xA123				| line A
	illegal
	.word	0x06D0, 0x4E71			| callm #$71,(%a0): the nop runs after
	illegal
| The floating-point coprocessor: arithmetic and moves (the generic step),
| branches, Scc, a state round trip.
	fmove.l	%d1,%fp2
	fadd.x	%fp2,%fp1
	fmove.l	%fp1,%d0
	illegal
	fbeq	1f
	nop
1:	fbne.l	2f
	nop
2:	fseq	%d0
	illegal
	fsave	-(%sp)
	frestore (%sp)+
	illegal
| Coprocessor-0 forms outside the general instructions: PBcc never branches,
| PScc is line F, PSAVE and PRESTORE round trip.
	.word	0xF080, 0x0002			| pbbs.w
	.word	0xF0C1, 0x0000, 0x0002		| pbbc.l
	illegal
	.word	0xF040, 0x0000			| pscc
	illegal
	.word	0xF127				| psave -(%sp)
	.word	0xF15F				| prestore (%sp)+
	illegal
	.word	0xF090, 0x4E71			| a catch-all line-F word
	illegal
| The 68040's cache, MMU and MOVE16 forms: line F on the 68030; the
| extension words are NOPs, which run after the exception.
	.word	0xF418
	illegal
	.word	0xF408
	illegal
	.word	0xF410
	illegal
	.word	0xF438
	illegal
	.word	0xF428
	illegal
	.word	0xF430
	illegal
	.word	0xF518
	illegal
	.word	0xF510
	illegal
	.word	0xF500
	illegal
	.word	0xF508
	illegal
	.word	0xF568
	illegal
	.word	0xF548
	illegal
	.word	0xF620, 0x4E71
	illegal
	.word	0xF600, 0x4E71, 0x4E71
	illegal
	.word	0xF610, 0x4E71, 0x4E71
	illegal
	.word	0xF618, 0x4E71, 0x4E71
	illegal
	.word	0xF608, 0x4E71, 0x4E71
	illegal
| Short, word and long branches of every condition, a BSR and the DBcc
| forms; placed at a page's end or start their targets leave it.
	bra.s	1f
	nop
1:	bhi.s	1f
	nop
1:	bls.s	1f
	nop
1:	bcc.s	1f
	nop
1:	bcs.s	1f
	nop
1:	bne.s	1f
	nop
1:	beq.s	1f
	nop
1:	bvc.s	1f
	nop
1:	bvs.s	1f
	nop
1:	bpl.s	1f
	nop
1:	bmi.s	1f
	nop
1:	bge.s	1f
	nop
1:	blt.s	1f
	nop
1:	bgt.s	1f
	nop
1:	ble.s	1f
	nop
1:	nop
	illegal
	bra.w	1f
	nop
1:	bhi.w	1f
	nop
1:	bls.w	1f
	nop
1:	bcc.w	1f
	nop
1:	bcs.w	1f
	nop
1:	bne.w	1f
	nop
1:	beq.w	1f
	nop
1:	bvc.w	1f
	nop
1:	bvs.w	1f
	nop
1:	bpl.w	1f
	nop
1:	bmi.w	1f
	nop
1:	bge.w	1f
	nop
1:	blt.w	1f
	nop
1:	bgt.w	1f
	nop
1:	ble.w	1f
	nop
1:	nop
	illegal
	bsr.s	1f
	bra.s	2f
1:	rts
2:	bsr.w	1b
	illegal
	moveq	#2,%d4
1:	addq.w	#1,%d6
	dbf	%d4,1b
	moveq	#2,%d4
1:	addq.w	#1,%d6
	dbne	%d4,1b
	illegal
