| Integer instructions of the 68000 to 68020 for the disassembler's
| comparison with an independent one: every addressing mode, every size and
| the 68020 extension words. The bytes are only ever decoded, never run.
	.text

| Every source addressing mode, each size.
	move.b	%d1,%d2
	move.b	(%a1),%d2
	move.b	(%a1)+,%d2
	move.b	-(%a1),%d2
	move.b	(-2,%a1),%d2
	move.b	(0x7ffe,%a6),%d2
	move.b	(4,%a1,%d3.w),%d2
	move.b	(-128,%a1,%a3.l*8),%d2
	move.b	0x1234.w,%d2
	move.b	0x8000.w,%d2
	move.b	0x12345678.l,%d2
	move.b	(.+0x40,%pc),%d2
	move.b	(.-0x10,%pc,%d4.l*2),%d2
	move.b	#0x7f,%d2
	move.w	%a1,%d2
	move.w	#0xbeef,(%a2)
	move.l	%a7,%d0
	move.l	#0x12345678,(16,%a1)
	move.l	0x12345678,%d0
	movea.w	%d1,%a2
	movea.w	#-1,%a3
	movea.l	(%a7)+,%a6
	movea.l	#0x10000,%a0

| Every destination mode.
	move.w	%d0,(%a1)
	move.w	%d0,(%a1)+
	move.w	%d0,-(%a1)
	move.w	%d0,(8,%a1)
	move.w	%d0,(-8,%a1,%d2.w*4)
	move.w	%d0,0x7000.w
	move.w	%d0,0xfedcba98.l
	move.l	(12,%a0),(-4,%a1)
	move.l	0x1000.w,0x2000.l
	move.l	(.+12,%pc),(2,%a5,%d7.l)

| 68020 full extension words: displacement sizes, suppressed base and
| index, memory indirection before and after indexing, outer displacements.
	move.l	(0x12345,%a0,%d1.w*2),%d0
	move.l	(0x1234,%a0,%d1.l),%d0
	move.l	(0x100000,%a2),%d0
	move.l	(-0x100000,%a2,%a4.w*8),%d0
	move.l	(0x12345678,%za0),%d0
	move.l	(0x1234,%za1,%d2.w),%d0
	move.l	(0x20000,%za0,%zd0),%d0
	move.l	([%a0]),%d0
	move.l	([%a0],%d1.w),%d0
	move.l	([%a0,%d1.w]),%d0
	move.l	([0x100,%a0,%d1.l*4],0x40),%d0
	move.l	([0x100,%a0],%d1.l*4,0x40),%d0
	move.l	([0x12345678,%a0],%d1.w*2,0x7ffffff0),%d0
	move.l	([-0x1000,%a3,%a2.l],-0x20),%d0
	move.l	([0x4000,%a3],-0x200000),%d0
	move.l	([0x10,%za0],%d3.w),%d0
	move.l	([0x10000,%za0]),%d0
	move.l	([.+0x2000,%pc]),%d0
	move.l	([.+0x2000,%pc,%d2.w],4),%d0
	move.l	([.+0x20000,%pc],%d2.w,4),%d0
	move.l	(.+0x20000,%pc,%d1.l*4),%d0
	move.l	([0x20,%zpc],%d1.w),%d0
	move.l	%d0,([0x100,%a0,%d1.w],0x10)
	move.l	([0x100,%a0,%d1.w],0x10),([-0x80,%a1],%d2.l*8,0x100000)
	move.w	(0x300,%a0,%d2.w*2),(0x40000,%a1,%d3.l*4)
	lea	([0x40,%a6]),%a1
	pea	([%a0,%d0.l*4],0x10)
	jmp	([0x1000,%zpc])

| Immediate instructions and the CCR and SR forms.
	ori.b	#0x12,%d0
	ori.w	#5,(%a0)
	ori.l	#0x80000001,(0x10,%a1)
	ori.b	#0x12,%ccr
	ori.w	#0x2700,%sr
	andi.b	#0xf0,(%a0)+
	andi.w	#0xfff0,-(%a0)
	andi.l	#0xffff0000,%d7
	andi.b	#0xfe,%ccr
	andi.w	#0xf8ff,%sr
	subi.b	#1,%d0
	subi.w	#0x100,0x1234.w
	subi.l	#0x10000,0x12345678.l
	addi.b	#0x80,%d1
	addi.w	#5,%d5
	addi.l	#0x12345678,(2,%a2,%d2.w)
	eori.b	#0xff,%d0
	eori.w	#0x5555,(%a3)
	eori.l	#0xaaaaaaaa,%d3
	eori.b	#0x1f,%ccr
	eori.w	#0x0700,%sr
	cmpi.b	#0x41,%d0
	cmpi.w	#0x1234,(.+20,%pc)
	cmpi.l	#0xdeadbeef,(.+8,%pc,%d0.w)
	cmpi.l	#1,(%a0)

| Bit operations, MOVEP.
	btst	#7,%d0
	btst	#3,(%a0)
	btst	#1,(.+0x30,%pc)
	bchg	#31,%d5
	bclr	#0,(-1,%a6)
	bset	#7,0x1234.w
	btst	%d1,%d0
	btst	%d1,(%a0)
	btst	%d2,#0x55
	btst	%d3,(.+0x10,%pc,%d4.w)
	bchg	%d1,(%a0)+
	bclr	%d2,-(%a1)
	bset	%d3,%d4
	movep.w	(4,%a0),%d1
	movep.l	(-4,%a1),%d2
	movep.w	%d3,(0x100,%a2)
	movep.l	%d4,(0,%a3)

| 68020 additions in line 0.
	cmp2.b	(%a0),%d1
	cmp2.w	(0x10,%a1),%a2
	cmp2.l	(.+0x20,%pc),%d3
	chk2.b	(%a0),%a1
	chk2.w	0x1234.w,%d1
	chk2.l	(%a0),%d3
	cas.b	%d0,%d1,(%a0)
	cas.w	%d2,%d3,(0x10,%a1)
	cas.l	%d4,%d5,0x12345678.l
	cas2.w	%d2:%d3,%d5:%d3,(%a1):(%a2)
	cas2.l	%d0:%d1,%d2:%d3,(%d4):(%a5)
	moves.b	(%a0),%d0
	moves.w	%d1,(%a1)+
	moves.l	%a2,-(%a3)
	moves.l	(8,%a4),%a5
	callm	#3,(%a0)
	callm	#0,(.+0x100,%pc)
	rtm	%d3
	rtm	%a3

| Line 4.
	negx.b	%d0
	negx.w	(%a0)
	negx.l	(4,%a1)
	move.w	%sr,%d0
	move.w	%sr,(%a0)
	move.w	%ccr,%d1
	move.w	%ccr,-(%a7)
	move.w	%d0,%ccr
	move.w	#0x1f,%ccr
	move.w	(%a0),%sr
	move.w	#0x2700,%sr
	chk.w	%d1,%d0
	chk.w	#100,%d2
	chk.l	(%a0),%d3
	chk.l	#0x10000,%d4
	lea	(%a0),%a1
	lea	(0x10,%a2),%a3
	lea	(.+0x40,%pc),%a4
	lea	(.+0x40,%pc,%d0.w*4),%a5
	lea	0x12345678,%a6
	extb.l	%d5
	link.l	%a6,#-8
	link.w	%a5,#-0x100
	unlk	%a6
	nbcd	%d0
	nbcd	(%a0)
	bkpt	#3
	bkpt	#0
	swap	%d7
	pea	(%a0)
	pea	(.+0x10,%pc)
	pea	0x4000.w
	ext.w	%d0
	ext.l	%d1
	movem.w	%d0-%d3,(%a0)
	movem.l	%d0-%d3/%a6,-(%a7)
	movem.l	%d0/%d2/%d4/%d6/%a0/%a2/%a4/%a6,-(%a7)
	movem.l	%d6-%d7/%a0-%a1,(0x20,%a5)
	movem.l	%d0-%d7/%a0-%a6,-(%a7)
	movem.w	(%a7)+,%d0-%d3
	movem.l	(%a7)+,%d0-%d3/%a6
	movem.l	(.+0x20,%pc),%d0/%a0
	movem.l	(4,%a0,%d0.w),%a0-%a6
	movem.w	0x1000.w,%d7/%a7
	clr.b	%d0
	clr.w	(%a0)+
	clr.l	0x12345678
	neg.b	%d1
	neg.w	-(%a1)
	neg.l	(%a2)
	not.b	%d2
	not.w	(6,%a3)
	not.l	%d4
	tst.b	%d0
	tst.w	%a0
	tst.l	(%a0)
	tst.b	(.+0x10,%pc)
	tst.w	#0x1234
	tst.l	#0x12345678
	tas	%d0
	tas	(%a1)
	illegal
	muls.l	%d0,%d1
	muls.l	(%a0),%d2:%d3
	mulu.l	#0x10000,%d4
	mulu.l	(8,%a1),%d5:%d6
	divs.l	%d0,%d1
	divs.l	(%a0),%d2:%d3
	divsl.l	%d4,%d5:%d6
	divu.l	#10,%d7
	divu.l	%d1,%d2:%d3
	divul.l	(%a2)+,%d4:%d5
	trap	#0
	trap	#15
	link	%a6,#-16
	link	%a0,#0x7ffe
	move.l	%a3,%usp
	move.l	%usp,%a4
	reset
	nop
	stop	#0x2700
	rte
	rtd	#8
	rts
	trapv
	rtr
	movec	%sfc,%d0
	movec	%d1,%dfc
	movec	%cacr,%a2
	movec	%usp,%d3
	movec	%vbr,%a4
	movec	%d5,%caar
	movec	%msp,%d6
	movec	%a7,%isp
	jsr	(%a0)
	jsr	(.+0x100,%pc)
	jsr	0x12345678
	jmp	(4,%a1)
	jmp	(.-0x10,%pc,%d0.w)

| Line 5.
	addq.b	#1,%d0
	addq.w	#8,%a1
	addq.l	#4,(%a2)
	subq.b	#7,(%a3)+
	subq.w	#2,%a4
	subq.l	#8,%d5
	st	%d0
	sf	(%a0)
	shi	(4,%a1)
	sls	%d1
	scc	%d2
	scs	%d3
	sne	%d4
	seq	0x1234.w
	svc	%d5
	svs	%d6
	spl	%d7
	smi	(%a7)
	sge	%d0
	slt	%d0
	sgt	%d0
	sle	%d0
	dbra	%d0,.
	dbt	%d1,.+0x100
	dbne	%d2,.-0x80
	dbeq	%d3,.
	trapt
	trapf
	trapeq
	trapne.w	#1
	traplt.l	#0x12345678

| Lines 6 and 7.
	bra.s	.+10
	bra.s	.-2
	bra.w	.+0x1000
	bra.l	.+0x100000
	bsr.s	.+4
	bsr.w	.-0x100
	bsr.l	.-0x100000
	bhi.s	.+0x20
	bls.w	.
	bcc.l	.+2
	bcs.s	.-0x7e
	bne.w	.+0x7ffe
	beq.s	.+0x10
	bvc.s	.+0x10
	bvs.s	.+0x10
	bpl.s	.+0x10
	bmi.s	.+0x10
	bge.s	.+0x10
	blt.s	.+0x10
	bgt.s	.+0x10
	ble.s	.+0x10
	moveq	#0,%d0
	moveq	#-1,%d7
	moveq	#0x7f,%d3

| Lines 8, 9, B, C, D.
	or.b	%d1,%d0
	or.w	(%a0),%d1
	or.l	#0x12345678,%d2
	or.b	%d3,(%a1)
	or.w	%d4,(8,%a2)
	or.l	%d5,0x1234.w
	divu.w	%d1,%d0
	divu.w	#10,%d1
	divs.w	(%a0),%d2
	sbcd	%d1,%d0
	sbcd	-(%a1),-(%a0)
	pack	%d0,%d1,#0x3030
	pack	-(%a0),-(%a1),#0
	unpk	%d2,%d3,#0x3030
	unpk	-(%a2),-(%a3),#0xffff
	sub.b	%d1,%d0
	sub.w	%a1,%d0
	sub.l	(%a0)+,%d0
	sub.b	%d0,(%a0)
	sub.w	%d0,-(%a1)
	sub.l	%d0,(2,%a2)
	suba.w	%d0,%a0
	suba.l	#0x10000,%a1
	subx.b	%d1,%d0
	subx.w	%d2,%d3
	subx.l	-(%a1),-(%a0)
	cmp.b	%d1,%d0
	cmp.w	%a1,%d0
	cmp.l	#0x12345678,%d0
	cmpa.w	%d0,%a0
	cmpa.l	(%a1),%a2
	cmpm.b	(%a0)+,(%a1)+
	cmpm.w	(%a2)+,(%a3)+
	cmpm.l	(%a4)+,(%a5)+
	eor.b	%d0,%d1
	eor.w	%d0,(%a0)
	eor.l	%d0,0x12345678
	and.b	%d1,%d0
	and.w	#0xff,%d1
	and.l	(.+0x10,%pc),%d2
	and.b	%d3,(%a1)
	and.w	%d4,(%a2)+
	and.l	%d5,-(%a3)
	mulu.w	%d1,%d0
	mulu.w	#1000,%d1
	muls.w	(%a0),%d2
	abcd	%d1,%d0
	abcd	-(%a1),-(%a0)
	exg	%d0,%d1
	exg	%a0,%a1
	exg	%d2,%a3
	add.b	%d1,%d0
	add.w	%a1,%d0
	add.l	#1,%d0
	add.b	%d0,(%a0)
	add.w	%d0,(%a0)+
	add.l	%d0,(2,%a0,%d1.w)
	adda.w	(%a0),%a1
	adda.l	%d0,%a1
	addx.b	%d1,%d0
	addx.w	-(%a1),-(%a0)
	addx.l	%d2,%d3

| Line E: every shift and rotate, register and memory forms.
	asr.b	#1,%d0
	asl.w	#8,%d1
	lsr.l	#3,%d2
	lsl.b	%d0,%d3
	roxr.w	%d1,%d4
	roxl.l	#2,%d5
	ror.b	#4,%d6
	rol.w	%d7,%d0
	asr.l	%d1,%d2
	lsl.l	#8,%d1
	asr.w	(%a0)
	asl.w	(4,%a1)
	lsr.w	(%a2)+
	lsl.w	-(%a3)
	roxr.w	0x1234.w
	roxl.w	(%a4)
	ror.w	(%a5)
	rol.w	0x12345678

| Bit fields.
	bftst	%d0{#0:#32}
	bftst	(%a0){%d1:#8}
	bfextu	%d0{%d0:%d5},%d3
	bfextu	(.+0x10,%pc){#4:#4},%d1
	bfchg	%d1{#31:#1}
	bfchg	(%a1){%d2:%d3}
	bfexts	(0x10,%a2){#2:#30},%d4
	bfclr	0x1234.w{#0:#16}
	bfffo	%d5{%d6:%d7},%d0
	bfffo	(%a3){#0:#32},%d1
	bfset	(%a4,%d0.w){#1:#2}
	bfins	%d2,(%a0){#0:#32}
	bfins	%d3,%d4{%d5:#12}

| Line A words (written as data: they are traps, not instructions).
	.short	0xa9a0
	.short	0xa86e
	rts
