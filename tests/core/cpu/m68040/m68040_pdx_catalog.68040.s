| 68040 instruction shapes for the differential test of the two 68040
| tiers, added to the 68000 and 68020 catalogues' units: every unit ends
| with ILLEGAL, which the test uses as the separator and never runs. The
| first four units are the stubs the exception vectors lead to (stop;
| return; return past the one-word instruction that raised the exception;
| return in supervisor mode). Units are position-independent; A1-A6 are
| bases the test keeps at even data addresses, A0 is scratch.
	.text
	stop	#0x2700
	illegal
	rte
	illegal
	addq.l	#2,2(%sp)
	rte
	illegal
	ori.w	#0x2000,(%sp)
	rte
	illegal
| MOVE16 in its five forms.
	move16	(%a1)+,(%a2)+
	illegal
	move16	(%a3)+,0x21000
	illegal
	move16	(%a4),0x21100
	illegal
	move16	0x21200,(%a5)
	illegal
	move16	0x21300,(%a6)+
	illegal
| The caches and the MMU.
	cinva	%bc
	cpusha	%dc
	cinvl	%ic,(%a1)
	cpushp	%bc,(%a2)
	illegal
	pflusha
	pflushan
	pflush	(%a1)
	pflushn	(%a2)
	illegal
	ptestr	(%a1)
	ptestw	(%a2)
	movec	%mmusr,%d5
	illegal
| MOVEC reads, the function-code registers, MOVES through them.
	movec	%cacr,%d2
	movec	%tc,%d3
	movec	%itt0,%d4
	movec	%dtt1,%d5
	movec	%urp,%d6
	movec	%srp,%d7
	movec	%vbr,%d0
	illegal
	movec	%d1,%sfc
	movec	%d2,%dfc
	movec	%sfc,%d3
	moves.l	(%a1),%d0
	moves.w	%d1,(%a2)+
	moves.b	-(%a3),%d2
	moves.l	%a3,(%a3)+
	illegal
| CAS, CAS2, CMP2, CHK2, TAS.
	cas.l	%d0,%d1,(%a1)
	cas.w	%d2,%d3,(%a2)+
	cas.b	%d4,%d5,-(%a3)
	illegal
	move.l	(%a1),%d0
	cas.l	%d0,%d6,(%a1)
	illegal
	cas2.l	%d0:%d1,%d2:%d3,(%a1):(%a2)
	illegal
	cas2.w	%d0:%d1,%d2:%d3,(%a3):(%a4)
	illegal
	cmp2.l	(%a1),%d0
	cmp2.b	4(%a3),%a0
	chk2.w	(%a2),%d1
	illegal
	tas	(%a1)
	tas	%d0
	tas	(2,%a2,%d1.w)
	illegal
| MOVEP, EXG, USP, SR and CCR.
	movep.l	%d0,2(%a1)
	movep.w	4(%a2),%d1
	movep.w	%d2,6(%a3)
	movep.l	8(%a4),%d3
	illegal
	exg	%d0,%d1
	exg	%a1,%a2
	exg	%d2,%a0
	illegal
	move.l	%a1,%usp
	move.l	%usp,%a0
	illegal
	move.w	%sr,%d0
	move.w	%ccr,(%a1)
	move.w	%d1,%ccr
	move.w	(%a2),%ccr
	move.w	#0x2704,%sr
	move.w	%sr,-(%a3)
	illegal
| Indexed and memory-indirect operands the fast forms leave to the
| per-form handlers.
	lea	(8,%a1,%d1.w),%a0
	pea	(4,%a2,%d2.w*4)
	addq.l	#4,%sp
	illegal
	movem.l	%d0-%d1,(2,%a1,%d7.w)
	movem.w	(%a2,%d6.w),%d3-%d4
	illegal
	moveq	#0,%d0
	jsr	(1f,%pc,%d0.w)
	bra.s	2f
1:	rts
2:	nop
	illegal
	moveq	#4,%d0
	jmp	(1f-4,%pc,%d0.l)
1:	nop
	illegal
	st	(2,%a1,%d0.w)
	sne	(%a2)+
	sgt	-(%a3)
	illegal
	move.l	(%a1,%d0.w*4),%d5
	movea.w	(%a2,%d1.w),%a0
	move.b	(%a3,%d2.w),(%a4)+
	illegal
	link.l	%a6,#-16
	unlk	%a6
	illegal
| Traps and returns.
	trapne.w	#1
	trapcs.l	#2
	trapf
	trapv
	illegal
	chk.l	(%a1),%d0
	chk.w	%d1,%d2
	illegal
	pea	1f(%pc)
	move.w	%sr,-(%sp)
	rtr
1:	nop
	illegal
	move.w	#0,-(%sp)
	pea	1f(%pc)
	move.w	%sr,-(%sp)
	rte
1:	nop
	illegal
	move.l	%a1,-(%sp)
	move.w	#0x2024,-(%sp)
	pea	1f(%pc)
	move.w	%sr,-(%sp)
	rte
1:	nop
	illegal
	pea	1f(%pc)
	rtd	#0
1:	nop
	illegal
| User mode: the privileged forms take the privilege violation; TRAP #15
| comes back in supervisor mode.
	move.w	#0x0010,%sr
	reset
	pflusha
	cinva	%bc
	move.l	%usp,%a0
	move.w	%sr,%d0
	.word	0x4E73
	trap	#15
	illegal
| The FPU: general operations on the generic path, the conditional forms,
| FSAVE and FRESTORE.
	fmove.l	%d0,%fp0
	fmove.l	%d1,%fp1
	fadd.x	%fp0,%fp1
	fmove.l	%fp1,%d2
	illegal
	fcmp.l	%d0,%fp0
	fbeq	1f
	nop
1:	fbne	2f
	nop
2:	fseq	%d3
	fsne	(%a1)
	illegal
	fmove.l	%d0,%fp2
	ftst.x	%fp2
	fdbf	%d4,1f
1:	ftrapf
	ftrapeq.w	#1
	illegal
	fsave	-(%sp)
	frestore	(%sp)+
	illegal
| Forms that take the illegal-instruction or line-A/F exceptions.
	bkpt	#2
	.word	0x06C0
	.word	0x06D0, 0x4E71
	.word	0x4EC0
	.word	0x4ED8
	.word	0x7100
	.word	0x41C0
	.word	0x40C9
	.word	0x46C9
	.word	0x4E7C
	illegal
	.word	0xA123
	.word	0xF800
	.word	0xF000, 0x4E71
	.word	0xF080, 0x4E71
	.word	0xF420
	illegal
| Bit operations, shifts and bit fields in the shapes the per-form
| handlers take.
	btst	%d0,#0x55
	btst	%d1,4(%pc)
	btst	#3,(2,%a1,%d0.w)
	bchg	%d2,(%a2)+
	bclr	#9,-(%a3)
	bset	%d3,(1,%a4,%d1.w)
	illegal
	bftst	(%a1){%d0:%d1}
	bfextu	(2,%a2){4:12},%d2
	bfexts	(%a3){%d3:8},%d4
	bfffo	(%a4){%d5:%d6},%d7
	illegal
	bfchg	(%a1){3:9}
	bfclr	(%a2){%d0:5}
	bfset	(4,%a3){%d1:%d2}
	bfins	%d3,(%a4){30:7}
	illegal
	asl.w	(%a1)+
	asr.w	-(%a2)
	lsl.w	(2,%a3,%d0.w)
	lsr.w	4(%a4)
	rol.w	(%a5)
	ror.w	(%a6)+
	roxl.w	-(%a1)
	roxr.w	(%a2)
	illegal
	roxl.l	%d0,%d1
	roxr.b	#3,%d2
	roxl.w	%d3,%d4
	illegal
| Arithmetic and logic the fast forms leave to the per-form handlers.
	add.l	(2,%a1,%d0.w),%d1
	sub.w	%d1,(4,%a2,%d2.w)
	and.b	(%a3,%d3.w),%d4
	or.l	%d5,(%a4,%d4.w)
	eor.w	%d6,(2,%a5,%d5.w)
	cmp.b	(%a6,%d6.w),%d7
	illegal
	addi.l	#0x12345678,(2,%a1,%d0.w)
	subi.b	#3,0x21000
	andi.w	#0xF0F0,(2,%a2,%d1.w)
	ori.l	#1,4(%a3)
	eori.b	#0x55,(%a4,%d2.w)
	cmpi.w	#1,(2,%pc)
	illegal
	addq.b	#1,(2,%a1,%d0.w)
	subq.l	#8,(%a2,%d1.w)
	negx.l	(%a3)+
	neg.w	(2,%a4,%d2.w)
	not.b	-(%a5)
	nbcd	(%a6)
	clr.w	(2,%a1,%d3.w)
	tst.l	(4,%pc,%d0.w)
	illegal
	addx.l	-(%a1),-(%a2)
	subx.w	-(%a3),-(%a4)
	addx.b	%d0,%d1
	abcd	-(%a5),-(%a6)
	sbcd	-(%a1),-(%a2)
	illegal
	pack	-(%a1),-(%a2),#0x1234
	unpk	%d0,%d1,#2
	pack	%d2,%d3,#0
	unpk	-(%a3),-(%a4),#0x0303
	illegal
	mulu.l	%d0,%d1:%d2
	muls.l	(%a1),%d3
	divu.l	#3,%d4:%d5
	divs.l	%d6,%d7
	illegal
	mulu.w	(2,%a1,%d0.w),%d1
	divs.w	#7,%d2
	divu.w	(%a2,%d1.w),%d3
	illegal
	cmpa.l	(2,%a1,%d0.w),%a0
	adda.w	(%a2,%d1.w),%a0
	suba.l	(4,%pc,%d2.w),%a0
	illegal
	andi.b	#0x1B,%ccr
	ori.b	#0x04,%ccr
	eori.b	#0x11,%ccr
	illegal
	ori.w	#0x0010,%sr
	andi.w	#0xFFEF,%sr
	eori.w	#0x0001,%sr
	illegal
| Operands outside the forms' classes.
	.word	0xE1C0
	.word	0xE4C9
	.word	0xD009
	.word	0x4448
	.word	0x42BC
	.word	0x4A08
	.word	0xC0C8
	.word	0x85C9
	.word	0xD1BC
	.word	0x4A7D
	.word	0x3BC0
	.word	0x4188
	.word	0x0648, 0x4E71
	.word	0xE8D8, 0x4E71
	.word	0xEAC0 + 0x18, 0x4E71
	.word	0x083C, 0x4E71
	illegal
