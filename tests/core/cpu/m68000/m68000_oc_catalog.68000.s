| A catalogue of 68000 instruction shapes that the block predecoder leaves
| to the opcode-class handlers, for the differential test of the two
| execution tiers: every addressing mode of each class (indexed and
| PC-indexed operands, byte steps through A7, absolute and PC-relative
| forms), odd addresses that latch address errors inside read-modify-write,
| compare and move classes, and addressing modes outside a class's set.
| Layout and register conventions as in m68000_pdx_catalog.68000.s: units
| end with ILLEGAL, the first four are the exception stubs, A0 is scratch,
| A1-A6 are even data bases (A6 also an index) and D7 an index.
	.text
	stop	#0x2700
	illegal
	rte
	illegal
	addq.l	#8,%sp
	rte
	illegal
	addq.l	#2,2(%sp)
	rte
	illegal
	add.b	%d3,%d2
	illegal
	add.b	(%a1),%d2
	illegal
	add.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	add.b	-(%a3),%d2
	subq.l	#1,%a3
	illegal
	add.b	10(%a4),%d2
	illegal
	add.b	2(%a5,%a6.w),%d2
	illegal
	add.b	-6(%a4,%d7.w),%d2
	illegal
	add.b	4(%a5,%a6.l),%d2
	illegal
	add.b	0x7010.w,%d2
	illegal
	add.b	0x12348,%d2
	illegal
	add.b	2(%pc),%d2
	illegal
	add.b	4(%pc,%a6.w),%d2
	illegal
	add.b	-2(%pc,%d7.w),%d2
	illegal
	add.b	#0x5a,%d2
	illegal
	add.b	%d2,(%a1)
	illegal
	add.b	%d2,(%a2)+
	addq.l	#1,%a2
	illegal
	add.b	%d2,-(%a3)
	subq.l	#1,%a3
	illegal
	add.b	%d2,10(%a4)
	illegal
	add.b	%d2,2(%a5,%a6.w)
	illegal
	add.b	%d2,-6(%a4,%d7.w)
	illegal
	add.b	%d2,4(%a5,%a6.l)
	illegal
	add.b	%d2,0x7010.w
	illegal
	add.b	%d2,0x12348
	illegal
	add.w	%d3,%d2
	illegal
	add.w	%a2,%d2
	illegal
	add.w	(%a1),%d2
	illegal
	add.w	(%a2)+,%d2
	illegal
	add.w	-(%a3),%d2
	illegal
	add.w	10(%a4),%d2
	illegal
	add.w	2(%a5,%a6.w),%d2
	illegal
	add.w	-6(%a4,%d7.w),%d2
	illegal
	add.w	4(%a5,%a6.l),%d2
	illegal
	add.w	0x7010.w,%d2
	illegal
	add.w	0x12348,%d2
	illegal
	add.w	2(%pc),%d2
	illegal
	add.w	4(%pc,%a6.w),%d2
	illegal
	add.w	-2(%pc,%d7.w),%d2
	illegal
	add.w	#0x8123,%d2
	illegal
	add.w	%d2,(%a1)
	illegal
	add.w	%d2,(%a2)+
	illegal
	add.w	%d2,-(%a3)
	illegal
	add.w	%d2,10(%a4)
	illegal
	add.w	%d2,2(%a5,%a6.w)
	illegal
	add.w	%d2,-6(%a4,%d7.w)
	illegal
	add.w	%d2,4(%a5,%a6.l)
	illegal
	add.w	%d2,0x7010.w
	illegal
	add.w	%d2,0x12348
	illegal
	add.l	%d3,%d2
	illegal
	add.l	%a2,%d2
	illegal
	add.l	(%a1),%d2
	illegal
	add.l	(%a2)+,%d2
	illegal
	add.l	-(%a3),%d2
	illegal
	add.l	10(%a4),%d2
	illegal
	add.l	2(%a5,%a6.w),%d2
	illegal
	add.l	-6(%a4,%d7.w),%d2
	illegal
	add.l	4(%a5,%a6.l),%d2
	illegal
	add.l	0x7010.w,%d2
	illegal
	add.l	0x12348,%d2
	illegal
	add.l	2(%pc),%d2
	illegal
	add.l	4(%pc,%a6.w),%d2
	illegal
	add.l	-2(%pc,%d7.w),%d2
	illegal
	add.l	#0x12345678,%d2
	illegal
	add.l	%d2,(%a1)
	illegal
	add.l	%d2,(%a2)+
	illegal
	add.l	%d2,-(%a3)
	illegal
	add.l	%d2,10(%a4)
	illegal
	add.l	%d2,2(%a5,%a6.w)
	illegal
	add.l	%d2,-6(%a4,%d7.w)
	illegal
	add.l	%d2,4(%a5,%a6.l)
	illegal
	add.l	%d2,0x7010.w
	illegal
	add.l	%d2,0x12348
	illegal
	sub.b	%d3,%d2
	illegal
	sub.b	(%a1),%d2
	illegal
	sub.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	sub.b	-(%a3),%d2
	subq.l	#1,%a3
	illegal
	sub.b	10(%a4),%d2
	illegal
	sub.b	2(%a5,%a6.w),%d2
	illegal
	sub.b	-6(%a4,%d7.w),%d2
	illegal
	sub.b	4(%a5,%a6.l),%d2
	illegal
	sub.b	0x7010.w,%d2
	illegal
	sub.b	0x12348,%d2
	illegal
	sub.b	2(%pc),%d2
	illegal
	sub.b	4(%pc,%a6.w),%d2
	illegal
	sub.b	-2(%pc,%d7.w),%d2
	illegal
	sub.b	#0x5a,%d2
	illegal
	sub.b	%d2,(%a1)
	illegal
	sub.b	%d2,(%a2)+
	addq.l	#1,%a2
	illegal
	sub.b	%d2,-(%a3)
	subq.l	#1,%a3
	illegal
	sub.b	%d2,10(%a4)
	illegal
	sub.b	%d2,2(%a5,%a6.w)
	illegal
	sub.b	%d2,-6(%a4,%d7.w)
	illegal
	sub.b	%d2,4(%a5,%a6.l)
	illegal
	sub.b	%d2,0x7010.w
	illegal
	sub.b	%d2,0x12348
	illegal
	sub.w	%d3,%d2
	illegal
	sub.w	%a2,%d2
	illegal
	sub.w	(%a1),%d2
	illegal
	sub.w	(%a2)+,%d2
	illegal
	sub.w	-(%a3),%d2
	illegal
	sub.w	10(%a4),%d2
	illegal
	sub.w	2(%a5,%a6.w),%d2
	illegal
	sub.w	-6(%a4,%d7.w),%d2
	illegal
	sub.w	4(%a5,%a6.l),%d2
	illegal
	sub.w	0x7010.w,%d2
	illegal
	sub.w	0x12348,%d2
	illegal
	sub.w	2(%pc),%d2
	illegal
	sub.w	4(%pc,%a6.w),%d2
	illegal
	sub.w	-2(%pc,%d7.w),%d2
	illegal
	sub.w	#0x8123,%d2
	illegal
	sub.w	%d2,(%a1)
	illegal
	sub.w	%d2,(%a2)+
	illegal
	sub.w	%d2,-(%a3)
	illegal
	sub.w	%d2,10(%a4)
	illegal
	sub.w	%d2,2(%a5,%a6.w)
	illegal
	sub.w	%d2,-6(%a4,%d7.w)
	illegal
	sub.w	%d2,4(%a5,%a6.l)
	illegal
	sub.w	%d2,0x7010.w
	illegal
	sub.w	%d2,0x12348
	illegal
	sub.l	%d3,%d2
	illegal
	sub.l	%a2,%d2
	illegal
	sub.l	(%a1),%d2
	illegal
	sub.l	(%a2)+,%d2
	illegal
	sub.l	-(%a3),%d2
	illegal
	sub.l	10(%a4),%d2
	illegal
	sub.l	2(%a5,%a6.w),%d2
	illegal
	sub.l	-6(%a4,%d7.w),%d2
	illegal
	sub.l	4(%a5,%a6.l),%d2
	illegal
	sub.l	0x7010.w,%d2
	illegal
	sub.l	0x12348,%d2
	illegal
	sub.l	2(%pc),%d2
	illegal
	sub.l	4(%pc,%a6.w),%d2
	illegal
	sub.l	-2(%pc,%d7.w),%d2
	illegal
	sub.l	#0x12345678,%d2
	illegal
	sub.l	%d2,(%a1)
	illegal
	sub.l	%d2,(%a2)+
	illegal
	sub.l	%d2,-(%a3)
	illegal
	sub.l	%d2,10(%a4)
	illegal
	sub.l	%d2,2(%a5,%a6.w)
	illegal
	sub.l	%d2,-6(%a4,%d7.w)
	illegal
	sub.l	%d2,4(%a5,%a6.l)
	illegal
	sub.l	%d2,0x7010.w
	illegal
	sub.l	%d2,0x12348
	illegal
	and.b	%d3,%d2
	illegal
	and.b	(%a1),%d2
	illegal
	and.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	and.b	-(%a3),%d2
	subq.l	#1,%a3
	illegal
	and.b	10(%a4),%d2
	illegal
	and.b	2(%a5,%a6.w),%d2
	illegal
	and.b	-6(%a4,%d7.w),%d2
	illegal
	and.b	4(%a5,%a6.l),%d2
	illegal
	and.b	0x7010.w,%d2
	illegal
	and.b	0x12348,%d2
	illegal
	and.b	2(%pc),%d2
	illegal
	and.b	4(%pc,%a6.w),%d2
	illegal
	and.b	-2(%pc,%d7.w),%d2
	illegal
	and.b	#0x5a,%d2
	illegal
	and.b	%d2,(%a1)
	illegal
	and.b	%d2,(%a2)+
	addq.l	#1,%a2
	illegal
	and.b	%d2,-(%a3)
	subq.l	#1,%a3
	illegal
	and.b	%d2,10(%a4)
	illegal
	and.b	%d2,2(%a5,%a6.w)
	illegal
	and.b	%d2,-6(%a4,%d7.w)
	illegal
	and.b	%d2,4(%a5,%a6.l)
	illegal
	and.b	%d2,0x7010.w
	illegal
	and.b	%d2,0x12348
	illegal
	and.w	%d3,%d2
	illegal
	and.w	(%a1),%d2
	illegal
	and.w	(%a2)+,%d2
	illegal
	and.w	-(%a3),%d2
	illegal
	and.w	10(%a4),%d2
	illegal
	and.w	2(%a5,%a6.w),%d2
	illegal
	and.w	-6(%a4,%d7.w),%d2
	illegal
	and.w	4(%a5,%a6.l),%d2
	illegal
	and.w	0x7010.w,%d2
	illegal
	and.w	0x12348,%d2
	illegal
	and.w	2(%pc),%d2
	illegal
	and.w	4(%pc,%a6.w),%d2
	illegal
	and.w	-2(%pc,%d7.w),%d2
	illegal
	and.w	#0x8123,%d2
	illegal
	and.w	%d2,(%a1)
	illegal
	and.w	%d2,(%a2)+
	illegal
	and.w	%d2,-(%a3)
	illegal
	and.w	%d2,10(%a4)
	illegal
	and.w	%d2,2(%a5,%a6.w)
	illegal
	and.w	%d2,-6(%a4,%d7.w)
	illegal
	and.w	%d2,4(%a5,%a6.l)
	illegal
	and.w	%d2,0x7010.w
	illegal
	and.w	%d2,0x12348
	illegal
	and.l	%d3,%d2
	illegal
	and.l	(%a1),%d2
	illegal
	and.l	(%a2)+,%d2
	illegal
	and.l	-(%a3),%d2
	illegal
	and.l	10(%a4),%d2
	illegal
	and.l	2(%a5,%a6.w),%d2
	illegal
	and.l	-6(%a4,%d7.w),%d2
	illegal
	and.l	4(%a5,%a6.l),%d2
	illegal
	and.l	0x7010.w,%d2
	illegal
	and.l	0x12348,%d2
	illegal
	and.l	2(%pc),%d2
	illegal
	and.l	4(%pc,%a6.w),%d2
	illegal
	and.l	-2(%pc,%d7.w),%d2
	illegal
	and.l	#0x12345678,%d2
	illegal
	and.l	%d2,(%a1)
	illegal
	and.l	%d2,(%a2)+
	illegal
	and.l	%d2,-(%a3)
	illegal
	and.l	%d2,10(%a4)
	illegal
	and.l	%d2,2(%a5,%a6.w)
	illegal
	and.l	%d2,-6(%a4,%d7.w)
	illegal
	and.l	%d2,4(%a5,%a6.l)
	illegal
	and.l	%d2,0x7010.w
	illegal
	and.l	%d2,0x12348
	illegal
	or.b	%d3,%d2
	illegal
	or.b	(%a1),%d2
	illegal
	or.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	or.b	-(%a3),%d2
	subq.l	#1,%a3
	illegal
	or.b	10(%a4),%d2
	illegal
	or.b	2(%a5,%a6.w),%d2
	illegal
	or.b	-6(%a4,%d7.w),%d2
	illegal
	or.b	4(%a5,%a6.l),%d2
	illegal
	or.b	0x7010.w,%d2
	illegal
	or.b	0x12348,%d2
	illegal
	or.b	2(%pc),%d2
	illegal
	or.b	4(%pc,%a6.w),%d2
	illegal
	or.b	-2(%pc,%d7.w),%d2
	illegal
	or.b	#0x5a,%d2
	illegal
	or.b	%d2,(%a1)
	illegal
	or.b	%d2,(%a2)+
	addq.l	#1,%a2
	illegal
	or.b	%d2,-(%a3)
	subq.l	#1,%a3
	illegal
	or.b	%d2,10(%a4)
	illegal
	or.b	%d2,2(%a5,%a6.w)
	illegal
	or.b	%d2,-6(%a4,%d7.w)
	illegal
	or.b	%d2,4(%a5,%a6.l)
	illegal
	or.b	%d2,0x7010.w
	illegal
	or.b	%d2,0x12348
	illegal
	or.w	%d3,%d2
	illegal
	or.w	(%a1),%d2
	illegal
	or.w	(%a2)+,%d2
	illegal
	or.w	-(%a3),%d2
	illegal
	or.w	10(%a4),%d2
	illegal
	or.w	2(%a5,%a6.w),%d2
	illegal
	or.w	-6(%a4,%d7.w),%d2
	illegal
	or.w	4(%a5,%a6.l),%d2
	illegal
	or.w	0x7010.w,%d2
	illegal
	or.w	0x12348,%d2
	illegal
	or.w	2(%pc),%d2
	illegal
	or.w	4(%pc,%a6.w),%d2
	illegal
	or.w	-2(%pc,%d7.w),%d2
	illegal
	or.w	#0x8123,%d2
	illegal
	or.w	%d2,(%a1)
	illegal
	or.w	%d2,(%a2)+
	illegal
	or.w	%d2,-(%a3)
	illegal
	or.w	%d2,10(%a4)
	illegal
	or.w	%d2,2(%a5,%a6.w)
	illegal
	or.w	%d2,-6(%a4,%d7.w)
	illegal
	or.w	%d2,4(%a5,%a6.l)
	illegal
	or.w	%d2,0x7010.w
	illegal
	or.w	%d2,0x12348
	illegal
	or.l	%d3,%d2
	illegal
	or.l	(%a1),%d2
	illegal
	or.l	(%a2)+,%d2
	illegal
	or.l	-(%a3),%d2
	illegal
	or.l	10(%a4),%d2
	illegal
	or.l	2(%a5,%a6.w),%d2
	illegal
	or.l	-6(%a4,%d7.w),%d2
	illegal
	or.l	4(%a5,%a6.l),%d2
	illegal
	or.l	0x7010.w,%d2
	illegal
	or.l	0x12348,%d2
	illegal
	or.l	2(%pc),%d2
	illegal
	or.l	4(%pc,%a6.w),%d2
	illegal
	or.l	-2(%pc,%d7.w),%d2
	illegal
	or.l	#0x12345678,%d2
	illegal
	or.l	%d2,(%a1)
	illegal
	or.l	%d2,(%a2)+
	illegal
	or.l	%d2,-(%a3)
	illegal
	or.l	%d2,10(%a4)
	illegal
	or.l	%d2,2(%a5,%a6.w)
	illegal
	or.l	%d2,-6(%a4,%d7.w)
	illegal
	or.l	%d2,4(%a5,%a6.l)
	illegal
	or.l	%d2,0x7010.w
	illegal
	or.l	%d2,0x12348
	illegal
	eor.b	%d2,%d3
	illegal
	eor.b	%d2,(%a1)
	illegal
	eor.b	%d2,(%a2)+
	addq.l	#1,%a2
	illegal
	eor.b	%d2,-(%a3)
	subq.l	#1,%a3
	illegal
	eor.b	%d2,10(%a4)
	illegal
	eor.b	%d2,2(%a5,%a6.w)
	illegal
	eor.b	%d2,-6(%a4,%d7.w)
	illegal
	eor.b	%d2,4(%a5,%a6.l)
	illegal
	eor.b	%d2,0x7010.w
	illegal
	eor.b	%d2,0x12348
	illegal
	eor.w	%d2,%d3
	illegal
	eor.w	%d2,(%a1)
	illegal
	eor.w	%d2,(%a2)+
	illegal
	eor.w	%d2,-(%a3)
	illegal
	eor.w	%d2,10(%a4)
	illegal
	eor.w	%d2,2(%a5,%a6.w)
	illegal
	eor.w	%d2,-6(%a4,%d7.w)
	illegal
	eor.w	%d2,4(%a5,%a6.l)
	illegal
	eor.w	%d2,0x7010.w
	illegal
	eor.w	%d2,0x12348
	illegal
	eor.l	%d2,%d3
	illegal
	eor.l	%d2,(%a1)
	illegal
	eor.l	%d2,(%a2)+
	illegal
	eor.l	%d2,-(%a3)
	illegal
	eor.l	%d2,10(%a4)
	illegal
	eor.l	%d2,2(%a5,%a6.w)
	illegal
	eor.l	%d2,-6(%a4,%d7.w)
	illegal
	eor.l	%d2,4(%a5,%a6.l)
	illegal
	eor.l	%d2,0x7010.w
	illegal
	eor.l	%d2,0x12348
	illegal
	addi.b	#0x5a,%d3
	illegal
	addi.b	#0x5a,(%a1)
	illegal
	addi.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	addi.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	addi.b	#0x5a,10(%a4)
	illegal
	addi.b	#0x5a,2(%a5,%a6.w)
	illegal
	addi.b	#0x5a,-6(%a4,%d7.w)
	illegal
	addi.b	#0x5a,4(%a5,%a6.l)
	illegal
	addi.b	#0x5a,0x7010.w
	illegal
	addi.b	#0x5a,0x12348
	illegal
	addi.w	#0x8123,%d3
	illegal
	addi.w	#0x8123,(%a1)
	illegal
	addi.w	#0x8123,(%a2)+
	illegal
	addi.w	#0x8123,-(%a3)
	illegal
	addi.w	#0x8123,10(%a4)
	illegal
	addi.w	#0x8123,2(%a5,%a6.w)
	illegal
	addi.w	#0x8123,-6(%a4,%d7.w)
	illegal
	addi.w	#0x8123,4(%a5,%a6.l)
	illegal
	addi.w	#0x8123,0x7010.w
	illegal
	addi.w	#0x8123,0x12348
	illegal
	addi.l	#0x12345678,%d3
	illegal
	addi.l	#0x12345678,(%a1)
	illegal
	addi.l	#0x12345678,(%a2)+
	illegal
	addi.l	#0x12345678,-(%a3)
	illegal
	addi.l	#0x12345678,10(%a4)
	illegal
	addi.l	#0x12345678,2(%a5,%a6.w)
	illegal
	addi.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	addi.l	#0x12345678,4(%a5,%a6.l)
	illegal
	addi.l	#0x12345678,0x7010.w
	illegal
	addi.l	#0x12345678,0x12348
	illegal
	subi.b	#0x5a,%d3
	illegal
	subi.b	#0x5a,(%a1)
	illegal
	subi.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	subi.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	subi.b	#0x5a,10(%a4)
	illegal
	subi.b	#0x5a,2(%a5,%a6.w)
	illegal
	subi.b	#0x5a,-6(%a4,%d7.w)
	illegal
	subi.b	#0x5a,4(%a5,%a6.l)
	illegal
	subi.b	#0x5a,0x7010.w
	illegal
	subi.b	#0x5a,0x12348
	illegal
	subi.w	#0x8123,%d3
	illegal
	subi.w	#0x8123,(%a1)
	illegal
	subi.w	#0x8123,(%a2)+
	illegal
	subi.w	#0x8123,-(%a3)
	illegal
	subi.w	#0x8123,10(%a4)
	illegal
	subi.w	#0x8123,2(%a5,%a6.w)
	illegal
	subi.w	#0x8123,-6(%a4,%d7.w)
	illegal
	subi.w	#0x8123,4(%a5,%a6.l)
	illegal
	subi.w	#0x8123,0x7010.w
	illegal
	subi.w	#0x8123,0x12348
	illegal
	subi.l	#0x12345678,%d3
	illegal
	subi.l	#0x12345678,(%a1)
	illegal
	subi.l	#0x12345678,(%a2)+
	illegal
	subi.l	#0x12345678,-(%a3)
	illegal
	subi.l	#0x12345678,10(%a4)
	illegal
	subi.l	#0x12345678,2(%a5,%a6.w)
	illegal
	subi.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	subi.l	#0x12345678,4(%a5,%a6.l)
	illegal
	subi.l	#0x12345678,0x7010.w
	illegal
	subi.l	#0x12345678,0x12348
	illegal
	andi.b	#0x5a,%d3
	illegal
	andi.b	#0x5a,(%a1)
	illegal
	andi.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	andi.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	andi.b	#0x5a,10(%a4)
	illegal
	andi.b	#0x5a,2(%a5,%a6.w)
	illegal
	andi.b	#0x5a,-6(%a4,%d7.w)
	illegal
	andi.b	#0x5a,4(%a5,%a6.l)
	illegal
	andi.b	#0x5a,0x7010.w
	illegal
	andi.b	#0x5a,0x12348
	illegal
	andi.w	#0x8123,%d3
	illegal
	andi.w	#0x8123,(%a1)
	illegal
	andi.w	#0x8123,(%a2)+
	illegal
	andi.w	#0x8123,-(%a3)
	illegal
	andi.w	#0x8123,10(%a4)
	illegal
	andi.w	#0x8123,2(%a5,%a6.w)
	illegal
	andi.w	#0x8123,-6(%a4,%d7.w)
	illegal
	andi.w	#0x8123,4(%a5,%a6.l)
	illegal
	andi.w	#0x8123,0x7010.w
	illegal
	andi.w	#0x8123,0x12348
	illegal
	andi.l	#0x12345678,%d3
	illegal
	andi.l	#0x12345678,(%a1)
	illegal
	andi.l	#0x12345678,(%a2)+
	illegal
	andi.l	#0x12345678,-(%a3)
	illegal
	andi.l	#0x12345678,10(%a4)
	illegal
	andi.l	#0x12345678,2(%a5,%a6.w)
	illegal
	andi.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	andi.l	#0x12345678,4(%a5,%a6.l)
	illegal
	andi.l	#0x12345678,0x7010.w
	illegal
	andi.l	#0x12345678,0x12348
	illegal
	ori.b	#0x5a,%d3
	illegal
	ori.b	#0x5a,(%a1)
	illegal
	ori.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	ori.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	ori.b	#0x5a,10(%a4)
	illegal
	ori.b	#0x5a,2(%a5,%a6.w)
	illegal
	ori.b	#0x5a,-6(%a4,%d7.w)
	illegal
	ori.b	#0x5a,4(%a5,%a6.l)
	illegal
	ori.b	#0x5a,0x7010.w
	illegal
	ori.b	#0x5a,0x12348
	illegal
	ori.w	#0x8123,%d3
	illegal
	ori.w	#0x8123,(%a1)
	illegal
	ori.w	#0x8123,(%a2)+
	illegal
	ori.w	#0x8123,-(%a3)
	illegal
	ori.w	#0x8123,10(%a4)
	illegal
	ori.w	#0x8123,2(%a5,%a6.w)
	illegal
	ori.w	#0x8123,-6(%a4,%d7.w)
	illegal
	ori.w	#0x8123,4(%a5,%a6.l)
	illegal
	ori.w	#0x8123,0x7010.w
	illegal
	ori.w	#0x8123,0x12348
	illegal
	ori.l	#0x12345678,%d3
	illegal
	ori.l	#0x12345678,(%a1)
	illegal
	ori.l	#0x12345678,(%a2)+
	illegal
	ori.l	#0x12345678,-(%a3)
	illegal
	ori.l	#0x12345678,10(%a4)
	illegal
	ori.l	#0x12345678,2(%a5,%a6.w)
	illegal
	ori.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	ori.l	#0x12345678,4(%a5,%a6.l)
	illegal
	ori.l	#0x12345678,0x7010.w
	illegal
	ori.l	#0x12345678,0x12348
	illegal
	eori.b	#0x5a,%d3
	illegal
	eori.b	#0x5a,(%a1)
	illegal
	eori.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	eori.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	eori.b	#0x5a,10(%a4)
	illegal
	eori.b	#0x5a,2(%a5,%a6.w)
	illegal
	eori.b	#0x5a,-6(%a4,%d7.w)
	illegal
	eori.b	#0x5a,4(%a5,%a6.l)
	illegal
	eori.b	#0x5a,0x7010.w
	illegal
	eori.b	#0x5a,0x12348
	illegal
	eori.w	#0x8123,%d3
	illegal
	eori.w	#0x8123,(%a1)
	illegal
	eori.w	#0x8123,(%a2)+
	illegal
	eori.w	#0x8123,-(%a3)
	illegal
	eori.w	#0x8123,10(%a4)
	illegal
	eori.w	#0x8123,2(%a5,%a6.w)
	illegal
	eori.w	#0x8123,-6(%a4,%d7.w)
	illegal
	eori.w	#0x8123,4(%a5,%a6.l)
	illegal
	eori.w	#0x8123,0x7010.w
	illegal
	eori.w	#0x8123,0x12348
	illegal
	eori.l	#0x12345678,%d3
	illegal
	eori.l	#0x12345678,(%a1)
	illegal
	eori.l	#0x12345678,(%a2)+
	illegal
	eori.l	#0x12345678,-(%a3)
	illegal
	eori.l	#0x12345678,10(%a4)
	illegal
	eori.l	#0x12345678,2(%a5,%a6.w)
	illegal
	eori.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	eori.l	#0x12345678,4(%a5,%a6.l)
	illegal
	eori.l	#0x12345678,0x7010.w
	illegal
	eori.l	#0x12345678,0x12348
	illegal
	cmpi.b	#0x5a,%d3
	illegal
	cmpi.b	#0x5a,(%a1)
	illegal
	cmpi.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	cmpi.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	cmpi.b	#0x5a,10(%a4)
	illegal
	cmpi.b	#0x5a,2(%a5,%a6.w)
	illegal
	cmpi.b	#0x5a,-6(%a4,%d7.w)
	illegal
	cmpi.b	#0x5a,4(%a5,%a6.l)
	illegal
	cmpi.b	#0x5a,0x7010.w
	illegal
	cmpi.b	#0x5a,0x12348
	illegal
	cmpi.w	#0x8123,%d3
	illegal
	cmpi.w	#0x8123,(%a1)
	illegal
	cmpi.w	#0x8123,(%a2)+
	illegal
	cmpi.w	#0x8123,-(%a3)
	illegal
	cmpi.w	#0x8123,10(%a4)
	illegal
	cmpi.w	#0x8123,2(%a5,%a6.w)
	illegal
	cmpi.w	#0x8123,-6(%a4,%d7.w)
	illegal
	cmpi.w	#0x8123,4(%a5,%a6.l)
	illegal
	cmpi.w	#0x8123,0x7010.w
	illegal
	cmpi.w	#0x8123,0x12348
	illegal
	cmpi.l	#0x12345678,%d3
	illegal
	cmpi.l	#0x12345678,(%a1)
	illegal
	cmpi.l	#0x12345678,(%a2)+
	illegal
	cmpi.l	#0x12345678,-(%a3)
	illegal
	cmpi.l	#0x12345678,10(%a4)
	illegal
	cmpi.l	#0x12345678,2(%a5,%a6.w)
	illegal
	cmpi.l	#0x12345678,-6(%a4,%d7.w)
	illegal
	cmpi.l	#0x12345678,4(%a5,%a6.l)
	illegal
	cmpi.l	#0x12345678,0x7010.w
	illegal
	cmpi.l	#0x12345678,0x12348
	illegal
	cmp.b	%d3,%d4
	illegal
	cmp.b	(%a1),%d4
	illegal
	cmp.b	(%a2)+,%d4
	addq.l	#1,%a2
	illegal
	cmp.b	-(%a3),%d4
	subq.l	#1,%a3
	illegal
	cmp.b	10(%a4),%d4
	illegal
	cmp.b	2(%a5,%a6.w),%d4
	illegal
	cmp.b	-6(%a4,%d7.w),%d4
	illegal
	cmp.b	4(%a5,%a6.l),%d4
	illegal
	cmp.b	0x7010.w,%d4
	illegal
	cmp.b	0x12348,%d4
	illegal
	cmp.b	2(%pc),%d4
	illegal
	cmp.b	4(%pc,%a6.w),%d4
	illegal
	cmp.b	-2(%pc,%d7.w),%d4
	illegal
	cmp.b	#0x5a,%d4
	illegal
	cmp.w	%d3,%d4
	illegal
	cmp.w	%a2,%d4
	illegal
	cmp.w	(%a1),%d4
	illegal
	cmp.w	(%a2)+,%d4
	illegal
	cmp.w	-(%a3),%d4
	illegal
	cmp.w	10(%a4),%d4
	illegal
	cmp.w	2(%a5,%a6.w),%d4
	illegal
	cmp.w	-6(%a4,%d7.w),%d4
	illegal
	cmp.w	4(%a5,%a6.l),%d4
	illegal
	cmp.w	0x7010.w,%d4
	illegal
	cmp.w	0x12348,%d4
	illegal
	cmp.w	2(%pc),%d4
	illegal
	cmp.w	4(%pc,%a6.w),%d4
	illegal
	cmp.w	-2(%pc,%d7.w),%d4
	illegal
	cmp.w	#0x8123,%d4
	illegal
	cmp.l	%d3,%d4
	illegal
	cmp.l	%a2,%d4
	illegal
	cmp.l	(%a1),%d4
	illegal
	cmp.l	(%a2)+,%d4
	illegal
	cmp.l	-(%a3),%d4
	illegal
	cmp.l	10(%a4),%d4
	illegal
	cmp.l	2(%a5,%a6.w),%d4
	illegal
	cmp.l	-6(%a4,%d7.w),%d4
	illegal
	cmp.l	4(%a5,%a6.l),%d4
	illegal
	cmp.l	0x7010.w,%d4
	illegal
	cmp.l	0x12348,%d4
	illegal
	cmp.l	2(%pc),%d4
	illegal
	cmp.l	4(%pc,%a6.w),%d4
	illegal
	cmp.l	-2(%pc,%d7.w),%d4
	illegal
	cmp.l	#0x12345678,%d4
	illegal
	cmpa.w	%d3,%a3
	illegal
	cmpa.w	%a2,%a3
	illegal
	cmpa.w	(%a1),%a3
	illegal
	cmpa.w	(%a2)+,%a3
	illegal
	cmpa.w	-(%a3),%a3
	illegal
	cmpa.w	10(%a4),%a3
	illegal
	cmpa.w	2(%a5,%a6.w),%a3
	illegal
	cmpa.w	-6(%a4,%d7.w),%a3
	illegal
	cmpa.w	4(%a5,%a6.l),%a3
	illegal
	cmpa.w	0x7010.w,%a3
	illegal
	cmpa.w	0x12348,%a3
	illegal
	cmpa.w	2(%pc),%a3
	illegal
	cmpa.w	4(%pc,%a6.w),%a3
	illegal
	cmpa.w	-2(%pc,%d7.w),%a3
	illegal
	cmpa.w	#0x8123,%a3
	illegal
	adda.w	%d3,%a0
	illegal
	adda.w	%a2,%a0
	illegal
	adda.w	(%a1),%a0
	illegal
	adda.w	(%a2)+,%a0
	illegal
	adda.w	-(%a3),%a0
	illegal
	adda.w	10(%a4),%a0
	illegal
	adda.w	2(%a5,%a6.w),%a0
	illegal
	adda.w	-6(%a4,%d7.w),%a0
	illegal
	adda.w	4(%a5,%a6.l),%a0
	illegal
	adda.w	0x7010.w,%a0
	illegal
	adda.w	0x12348,%a0
	illegal
	adda.w	2(%pc),%a0
	illegal
	adda.w	4(%pc,%a6.w),%a0
	illegal
	adda.w	-2(%pc,%d7.w),%a0
	illegal
	adda.w	#0x8123,%a0
	illegal
	suba.w	%d3,%a0
	illegal
	suba.w	%a2,%a0
	illegal
	suba.w	(%a1),%a0
	illegal
	suba.w	(%a2)+,%a0
	illegal
	suba.w	-(%a3),%a0
	illegal
	suba.w	10(%a4),%a0
	illegal
	suba.w	2(%a5,%a6.w),%a0
	illegal
	suba.w	-6(%a4,%d7.w),%a0
	illegal
	suba.w	4(%a5,%a6.l),%a0
	illegal
	suba.w	0x7010.w,%a0
	illegal
	suba.w	0x12348,%a0
	illegal
	suba.w	2(%pc),%a0
	illegal
	suba.w	4(%pc,%a6.w),%a0
	illegal
	suba.w	-2(%pc,%d7.w),%a0
	illegal
	suba.w	#0x8123,%a0
	illegal
	movea.w	%d3,%a0
	illegal
	movea.w	%a2,%a0
	illegal
	movea.w	(%a1),%a0
	illegal
	movea.w	(%a2)+,%a0
	illegal
	movea.w	-(%a3),%a0
	illegal
	movea.w	10(%a4),%a0
	illegal
	movea.w	2(%a5,%a6.w),%a0
	illegal
	movea.w	-6(%a4,%d7.w),%a0
	illegal
	movea.w	4(%a5,%a6.l),%a0
	illegal
	movea.w	0x7010.w,%a0
	illegal
	movea.w	0x12348,%a0
	illegal
	movea.w	2(%pc),%a0
	illegal
	movea.w	4(%pc,%a6.w),%a0
	illegal
	movea.w	-2(%pc,%d7.w),%a0
	illegal
	movea.w	#0x8123,%a0
	illegal
	cmpa.l	%d3,%a3
	illegal
	cmpa.l	%a2,%a3
	illegal
	cmpa.l	(%a1),%a3
	illegal
	cmpa.l	(%a2)+,%a3
	illegal
	cmpa.l	-(%a3),%a3
	illegal
	cmpa.l	10(%a4),%a3
	illegal
	cmpa.l	2(%a5,%a6.w),%a3
	illegal
	cmpa.l	-6(%a4,%d7.w),%a3
	illegal
	cmpa.l	4(%a5,%a6.l),%a3
	illegal
	cmpa.l	0x7010.w,%a3
	illegal
	cmpa.l	0x12348,%a3
	illegal
	cmpa.l	2(%pc),%a3
	illegal
	cmpa.l	4(%pc,%a6.w),%a3
	illegal
	cmpa.l	-2(%pc,%d7.w),%a3
	illegal
	cmpa.l	#0x12345678,%a3
	illegal
	adda.l	%d3,%a0
	illegal
	adda.l	%a2,%a0
	illegal
	adda.l	(%a1),%a0
	illegal
	adda.l	(%a2)+,%a0
	illegal
	adda.l	-(%a3),%a0
	illegal
	adda.l	10(%a4),%a0
	illegal
	adda.l	2(%a5,%a6.w),%a0
	illegal
	adda.l	-6(%a4,%d7.w),%a0
	illegal
	adda.l	4(%a5,%a6.l),%a0
	illegal
	adda.l	0x7010.w,%a0
	illegal
	adda.l	0x12348,%a0
	illegal
	adda.l	2(%pc),%a0
	illegal
	adda.l	4(%pc,%a6.w),%a0
	illegal
	adda.l	-2(%pc,%d7.w),%a0
	illegal
	adda.l	#0x12345678,%a0
	illegal
	suba.l	%d3,%a0
	illegal
	suba.l	%a2,%a0
	illegal
	suba.l	(%a1),%a0
	illegal
	suba.l	(%a2)+,%a0
	illegal
	suba.l	-(%a3),%a0
	illegal
	suba.l	10(%a4),%a0
	illegal
	suba.l	2(%a5,%a6.w),%a0
	illegal
	suba.l	-6(%a4,%d7.w),%a0
	illegal
	suba.l	4(%a5,%a6.l),%a0
	illegal
	suba.l	0x7010.w,%a0
	illegal
	suba.l	0x12348,%a0
	illegal
	suba.l	2(%pc),%a0
	illegal
	suba.l	4(%pc,%a6.w),%a0
	illegal
	suba.l	-2(%pc,%d7.w),%a0
	illegal
	suba.l	#0x12345678,%a0
	illegal
	movea.l	%d3,%a0
	illegal
	movea.l	%a2,%a0
	illegal
	movea.l	(%a1),%a0
	illegal
	movea.l	(%a2)+,%a0
	illegal
	movea.l	-(%a3),%a0
	illegal
	movea.l	10(%a4),%a0
	illegal
	movea.l	2(%a5,%a6.w),%a0
	illegal
	movea.l	-6(%a4,%d7.w),%a0
	illegal
	movea.l	4(%a5,%a6.l),%a0
	illegal
	movea.l	0x7010.w,%a0
	illegal
	movea.l	0x12348,%a0
	illegal
	movea.l	2(%pc),%a0
	illegal
	movea.l	4(%pc,%a6.w),%a0
	illegal
	movea.l	-2(%pc,%d7.w),%a0
	illegal
	movea.l	#0x12345678,%a0
	illegal
	addq.b	#3,%d3
	illegal
	addq.b	#3,(%a1)
	illegal
	addq.b	#3,(%a2)+
	addq.l	#1,%a2
	illegal
	addq.b	#3,-(%a3)
	subq.l	#1,%a3
	illegal
	addq.b	#3,10(%a4)
	illegal
	addq.b	#3,2(%a5,%a6.w)
	illegal
	addq.b	#3,-6(%a4,%d7.w)
	illegal
	addq.b	#3,4(%a5,%a6.l)
	illegal
	addq.b	#3,0x7010.w
	illegal
	addq.b	#3,0x12348
	illegal
	addq.b	#8,%d3
	illegal
	addq.b	#8,2(%a5,%a6.w)
	illegal
	addq.b	#8,-6(%a4,%d7.w)
	illegal
	addq.b	#8,4(%a5,%a6.l)
	illegal
	addq.w	#3,%d3
	illegal
	addq.w	#3,(%a1)
	illegal
	addq.w	#3,(%a2)+
	illegal
	addq.w	#3,-(%a3)
	illegal
	addq.w	#3,10(%a4)
	illegal
	addq.w	#3,2(%a5,%a6.w)
	illegal
	addq.w	#3,-6(%a4,%d7.w)
	illegal
	addq.w	#3,4(%a5,%a6.l)
	illegal
	addq.w	#3,0x7010.w
	illegal
	addq.w	#3,0x12348
	illegal
	addq.w	#8,%d3
	illegal
	addq.w	#8,2(%a5,%a6.w)
	illegal
	addq.w	#8,-6(%a4,%d7.w)
	illegal
	addq.w	#8,4(%a5,%a6.l)
	illegal
	addq.l	#3,%d3
	illegal
	addq.l	#3,(%a1)
	illegal
	addq.l	#3,(%a2)+
	illegal
	addq.l	#3,-(%a3)
	illegal
	addq.l	#3,10(%a4)
	illegal
	addq.l	#3,2(%a5,%a6.w)
	illegal
	addq.l	#3,-6(%a4,%d7.w)
	illegal
	addq.l	#3,4(%a5,%a6.l)
	illegal
	addq.l	#3,0x7010.w
	illegal
	addq.l	#3,0x12348
	illegal
	addq.l	#8,%d3
	illegal
	addq.l	#8,2(%a5,%a6.w)
	illegal
	addq.l	#8,-6(%a4,%d7.w)
	illegal
	addq.l	#8,4(%a5,%a6.l)
	illegal
	addq.w	#8,%a0
	illegal
	addq.l	#5,%a0
	illegal
	subq.b	#3,%d3
	illegal
	subq.b	#3,(%a1)
	illegal
	subq.b	#3,(%a2)+
	addq.l	#1,%a2
	illegal
	subq.b	#3,-(%a3)
	subq.l	#1,%a3
	illegal
	subq.b	#3,10(%a4)
	illegal
	subq.b	#3,2(%a5,%a6.w)
	illegal
	subq.b	#3,-6(%a4,%d7.w)
	illegal
	subq.b	#3,4(%a5,%a6.l)
	illegal
	subq.b	#3,0x7010.w
	illegal
	subq.b	#3,0x12348
	illegal
	subq.b	#8,%d3
	illegal
	subq.b	#8,2(%a5,%a6.w)
	illegal
	subq.b	#8,-6(%a4,%d7.w)
	illegal
	subq.b	#8,4(%a5,%a6.l)
	illegal
	subq.w	#3,%d3
	illegal
	subq.w	#3,(%a1)
	illegal
	subq.w	#3,(%a2)+
	illegal
	subq.w	#3,-(%a3)
	illegal
	subq.w	#3,10(%a4)
	illegal
	subq.w	#3,2(%a5,%a6.w)
	illegal
	subq.w	#3,-6(%a4,%d7.w)
	illegal
	subq.w	#3,4(%a5,%a6.l)
	illegal
	subq.w	#3,0x7010.w
	illegal
	subq.w	#3,0x12348
	illegal
	subq.w	#8,%d3
	illegal
	subq.w	#8,2(%a5,%a6.w)
	illegal
	subq.w	#8,-6(%a4,%d7.w)
	illegal
	subq.w	#8,4(%a5,%a6.l)
	illegal
	subq.l	#3,%d3
	illegal
	subq.l	#3,(%a1)
	illegal
	subq.l	#3,(%a2)+
	illegal
	subq.l	#3,-(%a3)
	illegal
	subq.l	#3,10(%a4)
	illegal
	subq.l	#3,2(%a5,%a6.w)
	illegal
	subq.l	#3,-6(%a4,%d7.w)
	illegal
	subq.l	#3,4(%a5,%a6.l)
	illegal
	subq.l	#3,0x7010.w
	illegal
	subq.l	#3,0x12348
	illegal
	subq.l	#8,%d3
	illegal
	subq.l	#8,2(%a5,%a6.w)
	illegal
	subq.l	#8,-6(%a4,%d7.w)
	illegal
	subq.l	#8,4(%a5,%a6.l)
	illegal
	subq.w	#8,%a0
	illegal
	subq.l	#5,%a0
	illegal
	addx.b	%d1,%d2
	illegal
	addx.b	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	subx.b	%d1,%d2
	illegal
	subx.b	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	cmpm.b	(%a1)+,(%a2)+
	subq.l	#1,%a1
	subq.l	#1,%a2
	illegal
	addx.w	%d1,%d2
	illegal
	addx.w	-(%a3),-(%a4)
	addq.l	#2,%a3
	addq.l	#2,%a4
	illegal
	subx.w	%d1,%d2
	illegal
	subx.w	-(%a3),-(%a4)
	addq.l	#2,%a3
	addq.l	#2,%a4
	illegal
	cmpm.w	(%a1)+,(%a2)+
	subq.l	#2,%a1
	subq.l	#2,%a2
	illegal
	addx.l	%d1,%d2
	illegal
	addx.l	-(%a3),-(%a4)
	addq.l	#4,%a3
	addq.l	#4,%a4
	illegal
	subx.l	%d1,%d2
	illegal
	subx.l	-(%a3),-(%a4)
	addq.l	#4,%a3
	addq.l	#4,%a4
	illegal
	cmpm.l	(%a1)+,(%a2)+
	subq.l	#4,%a1
	subq.l	#4,%a2
	illegal
	abcd	%d1,%d2
	illegal
	abcd	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	abcd	-(%sp),-(%sp)
	addq.l	#4,%sp
	illegal
	abcd	-(%a3),-(%sp)
	addq.l	#1,%a3
	addq.l	#2,%sp
	illegal
	sbcd	%d1,%d2
	illegal
	sbcd	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	sbcd	-(%sp),-(%sp)
	addq.l	#4,%sp
	illegal
	sbcd	-(%a3),-(%sp)
	addq.l	#1,%a3
	addq.l	#2,%sp
	illegal
	addx.b	-(%sp),-(%sp)
	addq.l	#4,%sp
	illegal
	addx.b	-(%sp),-(%a4)
	addq.l	#2,%sp
	addq.l	#1,%a4
	illegal
	subx.b	-(%sp),-(%sp)
	addq.l	#4,%sp
	illegal
	subx.b	-(%sp),-(%a4)
	addq.l	#2,%sp
	addq.l	#1,%a4
	illegal
	nbcd	%d3
	illegal
	nbcd	(%a1)
	illegal
	nbcd	(%a2)+
	addq.l	#1,%a2
	illegal
	nbcd	-(%a3)
	subq.l	#1,%a3
	illegal
	nbcd	10(%a4)
	illegal
	nbcd	2(%a5,%a6.w)
	illegal
	nbcd	-6(%a4,%d7.w)
	illegal
	nbcd	4(%a5,%a6.l)
	illegal
	nbcd	0x7010.w
	illegal
	nbcd	0x12348
	illegal
	tas	%d3
	illegal
	tas	(%a1)
	illegal
	tas	(%a2)+
	addq.l	#1,%a2
	illegal
	tas	-(%a3)
	subq.l	#1,%a3
	illegal
	tas	10(%a4)
	illegal
	tas	2(%a5,%a6.w)
	illegal
	tas	-6(%a4,%d7.w)
	illegal
	tas	4(%a5,%a6.l)
	illegal
	tas	0x7010.w
	illegal
	tas	0x12348
	illegal
	neg.b	%d3
	illegal
	neg.b	(%a1)
	illegal
	neg.b	(%a2)+
	addq.l	#1,%a2
	illegal
	neg.b	-(%a3)
	subq.l	#1,%a3
	illegal
	neg.b	10(%a4)
	illegal
	neg.b	2(%a5,%a6.w)
	illegal
	neg.b	-6(%a4,%d7.w)
	illegal
	neg.b	4(%a5,%a6.l)
	illegal
	neg.b	0x7010.w
	illegal
	neg.b	0x12348
	illegal
	neg.w	%d3
	illegal
	neg.w	(%a1)
	illegal
	neg.w	(%a2)+
	illegal
	neg.w	-(%a3)
	illegal
	neg.w	10(%a4)
	illegal
	neg.w	2(%a5,%a6.w)
	illegal
	neg.w	-6(%a4,%d7.w)
	illegal
	neg.w	4(%a5,%a6.l)
	illegal
	neg.w	0x7010.w
	illegal
	neg.w	0x12348
	illegal
	neg.l	%d3
	illegal
	neg.l	(%a1)
	illegal
	neg.l	(%a2)+
	illegal
	neg.l	-(%a3)
	illegal
	neg.l	10(%a4)
	illegal
	neg.l	2(%a5,%a6.w)
	illegal
	neg.l	-6(%a4,%d7.w)
	illegal
	neg.l	4(%a5,%a6.l)
	illegal
	neg.l	0x7010.w
	illegal
	neg.l	0x12348
	illegal
	negx.b	%d3
	illegal
	negx.b	(%a1)
	illegal
	negx.b	(%a2)+
	addq.l	#1,%a2
	illegal
	negx.b	-(%a3)
	subq.l	#1,%a3
	illegal
	negx.b	10(%a4)
	illegal
	negx.b	2(%a5,%a6.w)
	illegal
	negx.b	-6(%a4,%d7.w)
	illegal
	negx.b	4(%a5,%a6.l)
	illegal
	negx.b	0x7010.w
	illegal
	negx.b	0x12348
	illegal
	negx.w	%d3
	illegal
	negx.w	(%a1)
	illegal
	negx.w	(%a2)+
	illegal
	negx.w	-(%a3)
	illegal
	negx.w	10(%a4)
	illegal
	negx.w	2(%a5,%a6.w)
	illegal
	negx.w	-6(%a4,%d7.w)
	illegal
	negx.w	4(%a5,%a6.l)
	illegal
	negx.w	0x7010.w
	illegal
	negx.w	0x12348
	illegal
	negx.l	%d3
	illegal
	negx.l	(%a1)
	illegal
	negx.l	(%a2)+
	illegal
	negx.l	-(%a3)
	illegal
	negx.l	10(%a4)
	illegal
	negx.l	2(%a5,%a6.w)
	illegal
	negx.l	-6(%a4,%d7.w)
	illegal
	negx.l	4(%a5,%a6.l)
	illegal
	negx.l	0x7010.w
	illegal
	negx.l	0x12348
	illegal
	not.b	%d3
	illegal
	not.b	(%a1)
	illegal
	not.b	(%a2)+
	addq.l	#1,%a2
	illegal
	not.b	-(%a3)
	subq.l	#1,%a3
	illegal
	not.b	10(%a4)
	illegal
	not.b	2(%a5,%a6.w)
	illegal
	not.b	-6(%a4,%d7.w)
	illegal
	not.b	4(%a5,%a6.l)
	illegal
	not.b	0x7010.w
	illegal
	not.b	0x12348
	illegal
	not.w	%d3
	illegal
	not.w	(%a1)
	illegal
	not.w	(%a2)+
	illegal
	not.w	-(%a3)
	illegal
	not.w	10(%a4)
	illegal
	not.w	2(%a5,%a6.w)
	illegal
	not.w	-6(%a4,%d7.w)
	illegal
	not.w	4(%a5,%a6.l)
	illegal
	not.w	0x7010.w
	illegal
	not.w	0x12348
	illegal
	not.l	%d3
	illegal
	not.l	(%a1)
	illegal
	not.l	(%a2)+
	illegal
	not.l	-(%a3)
	illegal
	not.l	10(%a4)
	illegal
	not.l	2(%a5,%a6.w)
	illegal
	not.l	-6(%a4,%d7.w)
	illegal
	not.l	4(%a5,%a6.l)
	illegal
	not.l	0x7010.w
	illegal
	not.l	0x12348
	illegal
	clr.b	%d3
	illegal
	clr.b	(%a1)
	illegal
	clr.b	(%a2)+
	addq.l	#1,%a2
	illegal
	clr.b	-(%a3)
	subq.l	#1,%a3
	illegal
	clr.b	10(%a4)
	illegal
	clr.b	2(%a5,%a6.w)
	illegal
	clr.b	-6(%a4,%d7.w)
	illegal
	clr.b	4(%a5,%a6.l)
	illegal
	clr.b	0x7010.w
	illegal
	clr.b	0x12348
	illegal
	clr.w	%d3
	illegal
	clr.w	(%a1)
	illegal
	clr.w	(%a2)+
	illegal
	clr.w	-(%a3)
	illegal
	clr.w	10(%a4)
	illegal
	clr.w	2(%a5,%a6.w)
	illegal
	clr.w	-6(%a4,%d7.w)
	illegal
	clr.w	4(%a5,%a6.l)
	illegal
	clr.w	0x7010.w
	illegal
	clr.w	0x12348
	illegal
	clr.l	%d3
	illegal
	clr.l	(%a1)
	illegal
	clr.l	(%a2)+
	illegal
	clr.l	-(%a3)
	illegal
	clr.l	10(%a4)
	illegal
	clr.l	2(%a5,%a6.w)
	illegal
	clr.l	-6(%a4,%d7.w)
	illegal
	clr.l	4(%a5,%a6.l)
	illegal
	clr.l	0x7010.w
	illegal
	clr.l	0x12348
	illegal
	tst.b	%d3
	illegal
	tst.b	(%a1)
	illegal
	tst.b	(%a2)+
	addq.l	#1,%a2
	illegal
	tst.b	-(%a3)
	subq.l	#1,%a3
	illegal
	tst.b	10(%a4)
	illegal
	tst.b	2(%a5,%a6.w)
	illegal
	tst.b	-6(%a4,%d7.w)
	illegal
	tst.b	4(%a5,%a6.l)
	illegal
	tst.b	0x7010.w
	illegal
	tst.b	0x12348
	illegal
	tst.w	%d3
	illegal
	tst.w	(%a1)
	illegal
	tst.w	(%a2)+
	illegal
	tst.w	-(%a3)
	illegal
	tst.w	10(%a4)
	illegal
	tst.w	2(%a5,%a6.w)
	illegal
	tst.w	-6(%a4,%d7.w)
	illegal
	tst.w	4(%a5,%a6.l)
	illegal
	tst.w	0x7010.w
	illegal
	tst.w	0x12348
	illegal
	tst.l	%d3
	illegal
	tst.l	(%a1)
	illegal
	tst.l	(%a2)+
	illegal
	tst.l	-(%a3)
	illegal
	tst.l	10(%a4)
	illegal
	tst.l	2(%a5,%a6.w)
	illegal
	tst.l	-6(%a4,%d7.w)
	illegal
	tst.l	4(%a5,%a6.l)
	illegal
	tst.l	0x7010.w
	illegal
	tst.l	0x12348
	illegal
	mulu.w	%d3,%d5
	illegal
	mulu.w	(%a1),%d5
	illegal
	mulu.w	(%a2)+,%d5
	illegal
	mulu.w	-(%a3),%d5
	illegal
	mulu.w	10(%a4),%d5
	illegal
	mulu.w	2(%a5,%a6.w),%d5
	illegal
	mulu.w	-6(%a4,%d7.w),%d5
	illegal
	mulu.w	4(%a5,%a6.l),%d5
	illegal
	mulu.w	0x7010.w,%d5
	illegal
	mulu.w	0x12348,%d5
	illegal
	mulu.w	2(%pc),%d5
	illegal
	mulu.w	4(%pc,%a6.w),%d5
	illegal
	mulu.w	-2(%pc,%d7.w),%d5
	illegal
	mulu.w	#0x8123,%d5
	illegal
	muls.w	%d3,%d5
	illegal
	muls.w	(%a1),%d5
	illegal
	muls.w	(%a2)+,%d5
	illegal
	muls.w	-(%a3),%d5
	illegal
	muls.w	10(%a4),%d5
	illegal
	muls.w	2(%a5,%a6.w),%d5
	illegal
	muls.w	-6(%a4,%d7.w),%d5
	illegal
	muls.w	4(%a5,%a6.l),%d5
	illegal
	muls.w	0x7010.w,%d5
	illegal
	muls.w	0x12348,%d5
	illegal
	muls.w	2(%pc),%d5
	illegal
	muls.w	4(%pc,%a6.w),%d5
	illegal
	muls.w	-2(%pc,%d7.w),%d5
	illegal
	muls.w	#0x8123,%d5
	illegal
	divu.w	%d3,%d5
	illegal
	divu.w	(%a1),%d5
	illegal
	divu.w	(%a2)+,%d5
	illegal
	divu.w	-(%a3),%d5
	illegal
	divu.w	10(%a4),%d5
	illegal
	divu.w	2(%a5,%a6.w),%d5
	illegal
	divu.w	-6(%a4,%d7.w),%d5
	illegal
	divu.w	4(%a5,%a6.l),%d5
	illegal
	divu.w	0x7010.w,%d5
	illegal
	divu.w	0x12348,%d5
	illegal
	divu.w	2(%pc),%d5
	illegal
	divu.w	4(%pc,%a6.w),%d5
	illegal
	divu.w	-2(%pc,%d7.w),%d5
	illegal
	divu.w	#0x8123,%d5
	illegal
	divs.w	%d3,%d5
	illegal
	divs.w	(%a1),%d5
	illegal
	divs.w	(%a2)+,%d5
	illegal
	divs.w	-(%a3),%d5
	illegal
	divs.w	10(%a4),%d5
	illegal
	divs.w	2(%a5,%a6.w),%d5
	illegal
	divs.w	-6(%a4,%d7.w),%d5
	illegal
	divs.w	4(%a5,%a6.l),%d5
	illegal
	divs.w	0x7010.w,%d5
	illegal
	divs.w	0x12348,%d5
	illegal
	divs.w	2(%pc),%d5
	illegal
	divs.w	4(%pc,%a6.w),%d5
	illegal
	divs.w	-2(%pc,%d7.w),%d5
	illegal
	divs.w	#0x8123,%d5
	illegal
	divu.w	#0,%d5
	illegal
	moveq	#3,%d0
	divs.w	2(%a5,%d0.w),%d5
	illegal
	move.l	#0x80000000,%d5
	divs.w	#-1,%d5
	illegal
	move.l	#0x7fffffff,%d5
	divs.w	#-1,%d5
	illegal
	move.l	#0x20000,%d5
	divu.w	#2,%d5
	illegal
	move.b	%d3,%d6
	illegal
	move.b	%d3,(%a1)
	illegal
	move.b	%d3,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	%d3,-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	%d3,10(%a4)
	illegal
	move.b	%d3,-2(%a5,%a6.w)
	illegal
	move.b	%d3,0x7010.w
	illegal
	move.b	%d3,0x12348
	illegal
	move.b	(%a1),%d6
	illegal
	move.b	(%a1),(%a1)
	illegal
	move.b	(%a1),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	(%a1),-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	(%a1),10(%a4)
	illegal
	move.b	(%a1),-2(%a5,%a6.w)
	illegal
	move.b	(%a1),0x7010.w
	illegal
	move.b	(%a1),0x12348
	illegal
	move.b	(%a2)+,%d6
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,(%a1)
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,(%a2)+
	addq.l	#1,%a2
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,-(%a3)
	addq.l	#1,%a2
	subq.l	#1,%a3
	illegal
	move.b	(%a2)+,10(%a4)
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,-2(%a5,%a6.w)
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,0x7010.w
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,0x12348
	addq.l	#1,%a2
	illegal
	move.b	-(%a3),%d6
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),(%a1)
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),(%a2)+
	subq.l	#1,%a3
	addq.l	#1,%a2
	illegal
	move.b	-(%a3),-(%a3)
	subq.l	#1,%a3
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),10(%a4)
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),-2(%a5,%a6.w)
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),0x7010.w
	subq.l	#1,%a3
	illegal
	move.b	-(%a3),0x12348
	subq.l	#1,%a3
	illegal
	move.b	10(%a4),%d6
	illegal
	move.b	10(%a4),(%a1)
	illegal
	move.b	10(%a4),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	10(%a4),-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	10(%a4),10(%a4)
	illegal
	move.b	10(%a4),-2(%a5,%a6.w)
	illegal
	move.b	10(%a4),0x7010.w
	illegal
	move.b	10(%a4),0x12348
	illegal
	move.b	2(%a5,%a6.w),%d6
	illegal
	move.b	2(%a5,%a6.w),(%a1)
	illegal
	move.b	2(%a5,%a6.w),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	2(%a5,%a6.w),-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	2(%a5,%a6.w),10(%a4)
	illegal
	move.b	2(%a5,%a6.w),-2(%a5,%a6.w)
	illegal
	move.b	2(%a5,%a6.w),0x7010.w
	illegal
	move.b	2(%a5,%a6.w),0x12348
	illegal
	move.b	0x7010.w,%d6
	illegal
	move.b	0x7010.w,(%a1)
	illegal
	move.b	0x7010.w,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	0x7010.w,-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	0x7010.w,10(%a4)
	illegal
	move.b	0x7010.w,-2(%a5,%a6.w)
	illegal
	move.b	0x7010.w,0x7010.w
	illegal
	move.b	0x7010.w,0x12348
	illegal
	move.b	0x12348,%d6
	illegal
	move.b	0x12348,(%a1)
	illegal
	move.b	0x12348,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	0x12348,-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	0x12348,10(%a4)
	illegal
	move.b	0x12348,-2(%a5,%a6.w)
	illegal
	move.b	0x12348,0x7010.w
	illegal
	move.b	0x12348,0x12348
	illegal
	move.b	2(%pc),%d6
	illegal
	move.b	2(%pc),(%a1)
	illegal
	move.b	2(%pc),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	2(%pc),-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	2(%pc),10(%a4)
	illegal
	move.b	2(%pc),-2(%a5,%a6.w)
	illegal
	move.b	2(%pc),0x7010.w
	illegal
	move.b	2(%pc),0x12348
	illegal
	move.b	4(%pc,%a6.w),%d6
	illegal
	move.b	4(%pc,%a6.w),(%a1)
	illegal
	move.b	4(%pc,%a6.w),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	4(%pc,%a6.w),-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	4(%pc,%a6.w),10(%a4)
	illegal
	move.b	4(%pc,%a6.w),-2(%a5,%a6.w)
	illegal
	move.b	4(%pc,%a6.w),0x7010.w
	illegal
	move.b	4(%pc,%a6.w),0x12348
	illegal
	move.b	#0x5a,%d6
	illegal
	move.b	#0x5a,(%a1)
	illegal
	move.b	#0x5a,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	#0x5a,-(%a3)
	subq.l	#1,%a3
	illegal
	move.b	#0x5a,10(%a4)
	illegal
	move.b	#0x5a,-2(%a5,%a6.w)
	illegal
	move.b	#0x5a,0x7010.w
	illegal
	move.b	#0x5a,0x12348
	illegal
	move.b	-6(%a4,%d7.w),(%a1)
	illegal
	move.b	4(%a5,%a6.l),(%a1)
	illegal
	move.b	-2(%pc,%d7.w),(%a1)
	illegal
	move.w	%d3,%d6
	illegal
	move.w	%d3,(%a1)
	illegal
	move.w	%d3,(%a2)+
	illegal
	move.w	%d3,-(%a3)
	illegal
	move.w	%d3,10(%a4)
	illegal
	move.w	%d3,-2(%a5,%a6.w)
	illegal
	move.w	%d3,0x7010.w
	illegal
	move.w	%d3,0x12348
	illegal
	move.w	%a2,%d6
	illegal
	move.w	%a2,(%a1)
	illegal
	move.w	%a2,(%a2)+
	illegal
	move.w	%a2,-(%a3)
	illegal
	move.w	%a2,10(%a4)
	illegal
	move.w	%a2,-2(%a5,%a6.w)
	illegal
	move.w	%a2,0x7010.w
	illegal
	move.w	%a2,0x12348
	illegal
	move.w	(%a1),%d6
	illegal
	move.w	(%a1),(%a1)
	illegal
	move.w	(%a1),(%a2)+
	illegal
	move.w	(%a1),-(%a3)
	illegal
	move.w	(%a1),10(%a4)
	illegal
	move.w	(%a1),-2(%a5,%a6.w)
	illegal
	move.w	(%a1),0x7010.w
	illegal
	move.w	(%a1),0x12348
	illegal
	move.w	(%a2)+,%d6
	illegal
	move.w	(%a2)+,(%a1)
	illegal
	move.w	(%a2)+,(%a2)+
	illegal
	move.w	(%a2)+,-(%a3)
	illegal
	move.w	(%a2)+,10(%a4)
	illegal
	move.w	(%a2)+,-2(%a5,%a6.w)
	illegal
	move.w	(%a2)+,0x7010.w
	illegal
	move.w	(%a2)+,0x12348
	illegal
	move.w	-(%a3),%d6
	illegal
	move.w	-(%a3),(%a1)
	illegal
	move.w	-(%a3),(%a2)+
	illegal
	move.w	-(%a3),-(%a3)
	illegal
	move.w	-(%a3),10(%a4)
	illegal
	move.w	-(%a3),-2(%a5,%a6.w)
	illegal
	move.w	-(%a3),0x7010.w
	illegal
	move.w	-(%a3),0x12348
	illegal
	move.w	10(%a4),%d6
	illegal
	move.w	10(%a4),(%a1)
	illegal
	move.w	10(%a4),(%a2)+
	illegal
	move.w	10(%a4),-(%a3)
	illegal
	move.w	10(%a4),10(%a4)
	illegal
	move.w	10(%a4),-2(%a5,%a6.w)
	illegal
	move.w	10(%a4),0x7010.w
	illegal
	move.w	10(%a4),0x12348
	illegal
	move.w	2(%a5,%a6.w),%d6
	illegal
	move.w	2(%a5,%a6.w),(%a1)
	illegal
	move.w	2(%a5,%a6.w),(%a2)+
	illegal
	move.w	2(%a5,%a6.w),-(%a3)
	illegal
	move.w	2(%a5,%a6.w),10(%a4)
	illegal
	move.w	2(%a5,%a6.w),-2(%a5,%a6.w)
	illegal
	move.w	2(%a5,%a6.w),0x7010.w
	illegal
	move.w	2(%a5,%a6.w),0x12348
	illegal
	move.w	0x7010.w,%d6
	illegal
	move.w	0x7010.w,(%a1)
	illegal
	move.w	0x7010.w,(%a2)+
	illegal
	move.w	0x7010.w,-(%a3)
	illegal
	move.w	0x7010.w,10(%a4)
	illegal
	move.w	0x7010.w,-2(%a5,%a6.w)
	illegal
	move.w	0x7010.w,0x7010.w
	illegal
	move.w	0x7010.w,0x12348
	illegal
	move.w	0x12348,%d6
	illegal
	move.w	0x12348,(%a1)
	illegal
	move.w	0x12348,(%a2)+
	illegal
	move.w	0x12348,-(%a3)
	illegal
	move.w	0x12348,10(%a4)
	illegal
	move.w	0x12348,-2(%a5,%a6.w)
	illegal
	move.w	0x12348,0x7010.w
	illegal
	move.w	0x12348,0x12348
	illegal
	move.w	2(%pc),%d6
	illegal
	move.w	2(%pc),(%a1)
	illegal
	move.w	2(%pc),(%a2)+
	illegal
	move.w	2(%pc),-(%a3)
	illegal
	move.w	2(%pc),10(%a4)
	illegal
	move.w	2(%pc),-2(%a5,%a6.w)
	illegal
	move.w	2(%pc),0x7010.w
	illegal
	move.w	2(%pc),0x12348
	illegal
	move.w	4(%pc,%a6.w),%d6
	illegal
	move.w	4(%pc,%a6.w),(%a1)
	illegal
	move.w	4(%pc,%a6.w),(%a2)+
	illegal
	move.w	4(%pc,%a6.w),-(%a3)
	illegal
	move.w	4(%pc,%a6.w),10(%a4)
	illegal
	move.w	4(%pc,%a6.w),-2(%a5,%a6.w)
	illegal
	move.w	4(%pc,%a6.w),0x7010.w
	illegal
	move.w	4(%pc,%a6.w),0x12348
	illegal
	move.w	#0x8123,%d6
	illegal
	move.w	#0x8123,(%a1)
	illegal
	move.w	#0x8123,(%a2)+
	illegal
	move.w	#0x8123,-(%a3)
	illegal
	move.w	#0x8123,10(%a4)
	illegal
	move.w	#0x8123,-2(%a5,%a6.w)
	illegal
	move.w	#0x8123,0x7010.w
	illegal
	move.w	#0x8123,0x12348
	illegal
	move.w	-6(%a4,%d7.w),(%a1)
	illegal
	move.w	4(%a5,%a6.l),(%a1)
	illegal
	move.w	-2(%pc,%d7.w),(%a1)
	illegal
	move.l	%d3,%d6
	illegal
	move.l	%d3,(%a1)
	illegal
	move.l	%d3,(%a2)+
	illegal
	move.l	%d3,-(%a3)
	illegal
	move.l	%d3,10(%a4)
	illegal
	move.l	%d3,-2(%a5,%a6.w)
	illegal
	move.l	%d3,0x7010.w
	illegal
	move.l	%d3,0x12348
	illegal
	move.l	%a2,%d6
	illegal
	move.l	%a2,(%a1)
	illegal
	move.l	%a2,(%a2)+
	illegal
	move.l	%a2,-(%a3)
	illegal
	move.l	%a2,10(%a4)
	illegal
	move.l	%a2,-2(%a5,%a6.w)
	illegal
	move.l	%a2,0x7010.w
	illegal
	move.l	%a2,0x12348
	illegal
	move.l	(%a1),%d6
	illegal
	move.l	(%a1),(%a1)
	illegal
	move.l	(%a1),(%a2)+
	illegal
	move.l	(%a1),-(%a3)
	illegal
	move.l	(%a1),10(%a4)
	illegal
	move.l	(%a1),-2(%a5,%a6.w)
	illegal
	move.l	(%a1),0x7010.w
	illegal
	move.l	(%a1),0x12348
	illegal
	move.l	(%a2)+,%d6
	illegal
	move.l	(%a2)+,(%a1)
	illegal
	move.l	(%a2)+,(%a2)+
	illegal
	move.l	(%a2)+,-(%a3)
	illegal
	move.l	(%a2)+,10(%a4)
	illegal
	move.l	(%a2)+,-2(%a5,%a6.w)
	illegal
	move.l	(%a2)+,0x7010.w
	illegal
	move.l	(%a2)+,0x12348
	illegal
	move.l	-(%a3),%d6
	illegal
	move.l	-(%a3),(%a1)
	illegal
	move.l	-(%a3),(%a2)+
	illegal
	move.l	-(%a3),-(%a3)
	illegal
	move.l	-(%a3),10(%a4)
	illegal
	move.l	-(%a3),-2(%a5,%a6.w)
	illegal
	move.l	-(%a3),0x7010.w
	illegal
	move.l	-(%a3),0x12348
	illegal
	move.l	10(%a4),%d6
	illegal
	move.l	10(%a4),(%a1)
	illegal
	move.l	10(%a4),(%a2)+
	illegal
	move.l	10(%a4),-(%a3)
	illegal
	move.l	10(%a4),10(%a4)
	illegal
	move.l	10(%a4),-2(%a5,%a6.w)
	illegal
	move.l	10(%a4),0x7010.w
	illegal
	move.l	10(%a4),0x12348
	illegal
	move.l	2(%a5,%a6.w),%d6
	illegal
	move.l	2(%a5,%a6.w),(%a1)
	illegal
	move.l	2(%a5,%a6.w),(%a2)+
	illegal
	move.l	2(%a5,%a6.w),-(%a3)
	illegal
	move.l	2(%a5,%a6.w),10(%a4)
	illegal
	move.l	2(%a5,%a6.w),-2(%a5,%a6.w)
	illegal
	move.l	2(%a5,%a6.w),0x7010.w
	illegal
	move.l	2(%a5,%a6.w),0x12348
	illegal
	move.l	0x7010.w,%d6
	illegal
	move.l	0x7010.w,(%a1)
	illegal
	move.l	0x7010.w,(%a2)+
	illegal
	move.l	0x7010.w,-(%a3)
	illegal
	move.l	0x7010.w,10(%a4)
	illegal
	move.l	0x7010.w,-2(%a5,%a6.w)
	illegal
	move.l	0x7010.w,0x7010.w
	illegal
	move.l	0x7010.w,0x12348
	illegal
	move.l	0x12348,%d6
	illegal
	move.l	0x12348,(%a1)
	illegal
	move.l	0x12348,(%a2)+
	illegal
	move.l	0x12348,-(%a3)
	illegal
	move.l	0x12348,10(%a4)
	illegal
	move.l	0x12348,-2(%a5,%a6.w)
	illegal
	move.l	0x12348,0x7010.w
	illegal
	move.l	0x12348,0x12348
	illegal
	move.l	2(%pc),%d6
	illegal
	move.l	2(%pc),(%a1)
	illegal
	move.l	2(%pc),(%a2)+
	illegal
	move.l	2(%pc),-(%a3)
	illegal
	move.l	2(%pc),10(%a4)
	illegal
	move.l	2(%pc),-2(%a5,%a6.w)
	illegal
	move.l	2(%pc),0x7010.w
	illegal
	move.l	2(%pc),0x12348
	illegal
	move.l	4(%pc,%a6.w),%d6
	illegal
	move.l	4(%pc,%a6.w),(%a1)
	illegal
	move.l	4(%pc,%a6.w),(%a2)+
	illegal
	move.l	4(%pc,%a6.w),-(%a3)
	illegal
	move.l	4(%pc,%a6.w),10(%a4)
	illegal
	move.l	4(%pc,%a6.w),-2(%a5,%a6.w)
	illegal
	move.l	4(%pc,%a6.w),0x7010.w
	illegal
	move.l	4(%pc,%a6.w),0x12348
	illegal
	move.l	#0x12345678,%d6
	illegal
	move.l	#0x12345678,(%a1)
	illegal
	move.l	#0x12345678,(%a2)+
	illegal
	move.l	#0x12345678,-(%a3)
	illegal
	move.l	#0x12345678,10(%a4)
	illegal
	move.l	#0x12345678,-2(%a5,%a6.w)
	illegal
	move.l	#0x12345678,0x7010.w
	illegal
	move.l	#0x12345678,0x12348
	illegal
	move.l	-6(%a4,%d7.w),(%a1)
	illegal
	move.l	4(%a5,%a6.l),(%a1)
	illegal
	move.l	-2(%pc,%d7.w),(%a1)
	illegal
	btst	#9,%d3
	illegal
	btst	#9,(%a1)
	illegal
	btst	#9,(%a2)+
	addq.l	#1,%a2
	illegal
	btst	#9,-(%a3)
	subq.l	#1,%a3
	illegal
	btst	#9,10(%a4)
	illegal
	btst	#9,2(%a5,%a6.w)
	illegal
	btst	#9,-6(%a4,%d7.w)
	illegal
	btst	#9,4(%a5,%a6.l)
	illegal
	btst	#9,0x7010.w
	illegal
	btst	#9,0x12348
	illegal
	btst	#9,2(%pc)
	illegal
	btst	#9,4(%pc,%a6.w)
	illegal
	btst	#9,-2(%pc,%d7.w)
	illegal
	btst	%d1,%d3
	illegal
	btst	%d1,(%a1)
	illegal
	btst	%d1,(%a2)+
	addq.l	#1,%a2
	illegal
	btst	%d1,-(%a3)
	subq.l	#1,%a3
	illegal
	btst	%d1,10(%a4)
	illegal
	btst	%d1,2(%a5,%a6.w)
	illegal
	btst	%d1,-6(%a4,%d7.w)
	illegal
	btst	%d1,4(%a5,%a6.l)
	illegal
	btst	%d1,0x7010.w
	illegal
	btst	%d1,0x12348
	illegal
	btst	%d1,2(%pc)
	illegal
	btst	%d1,4(%pc,%a6.w)
	illegal
	btst	%d1,-2(%pc,%d7.w)
	illegal
	btst	%d1,#0x5a
	illegal
	bchg	#9,%d3
	illegal
	bchg	#9,(%a1)
	illegal
	bchg	#9,(%a2)+
	addq.l	#1,%a2
	illegal
	bchg	#9,-(%a3)
	subq.l	#1,%a3
	illegal
	bchg	#9,10(%a4)
	illegal
	bchg	#9,2(%a5,%a6.w)
	illegal
	bchg	#9,-6(%a4,%d7.w)
	illegal
	bchg	#9,4(%a5,%a6.l)
	illegal
	bchg	#9,0x7010.w
	illegal
	bchg	#9,0x12348
	illegal
	bchg	%d1,%d3
	illegal
	bchg	%d1,(%a1)
	illegal
	bchg	%d1,(%a2)+
	addq.l	#1,%a2
	illegal
	bchg	%d1,-(%a3)
	subq.l	#1,%a3
	illegal
	bchg	%d1,10(%a4)
	illegal
	bchg	%d1,2(%a5,%a6.w)
	illegal
	bchg	%d1,-6(%a4,%d7.w)
	illegal
	bchg	%d1,4(%a5,%a6.l)
	illegal
	bchg	%d1,0x7010.w
	illegal
	bchg	%d1,0x12348
	illegal
	bclr	#9,%d3
	illegal
	bclr	#9,(%a1)
	illegal
	bclr	#9,(%a2)+
	addq.l	#1,%a2
	illegal
	bclr	#9,-(%a3)
	subq.l	#1,%a3
	illegal
	bclr	#9,10(%a4)
	illegal
	bclr	#9,2(%a5,%a6.w)
	illegal
	bclr	#9,-6(%a4,%d7.w)
	illegal
	bclr	#9,4(%a5,%a6.l)
	illegal
	bclr	#9,0x7010.w
	illegal
	bclr	#9,0x12348
	illegal
	bclr	%d1,%d3
	illegal
	bclr	%d1,(%a1)
	illegal
	bclr	%d1,(%a2)+
	addq.l	#1,%a2
	illegal
	bclr	%d1,-(%a3)
	subq.l	#1,%a3
	illegal
	bclr	%d1,10(%a4)
	illegal
	bclr	%d1,2(%a5,%a6.w)
	illegal
	bclr	%d1,-6(%a4,%d7.w)
	illegal
	bclr	%d1,4(%a5,%a6.l)
	illegal
	bclr	%d1,0x7010.w
	illegal
	bclr	%d1,0x12348
	illegal
	bset	#9,%d3
	illegal
	bset	#9,(%a1)
	illegal
	bset	#9,(%a2)+
	addq.l	#1,%a2
	illegal
	bset	#9,-(%a3)
	subq.l	#1,%a3
	illegal
	bset	#9,10(%a4)
	illegal
	bset	#9,2(%a5,%a6.w)
	illegal
	bset	#9,-6(%a4,%d7.w)
	illegal
	bset	#9,4(%a5,%a6.l)
	illegal
	bset	#9,0x7010.w
	illegal
	bset	#9,0x12348
	illegal
	bset	%d1,%d3
	illegal
	bset	%d1,(%a1)
	illegal
	bset	%d1,(%a2)+
	addq.l	#1,%a2
	illegal
	bset	%d1,-(%a3)
	subq.l	#1,%a3
	illegal
	bset	%d1,10(%a4)
	illegal
	bset	%d1,2(%a5,%a6.w)
	illegal
	bset	%d1,-6(%a4,%d7.w)
	illegal
	bset	%d1,4(%a5,%a6.l)
	illegal
	bset	%d1,0x7010.w
	illegal
	bset	%d1,0x12348
	illegal
	move.b	%d1,-(%sp)
	addq.b	#1,(%sp)+
	illegal
	move.b	%d1,-(%sp)
	add.b	(%sp)+,%d2
	illegal
	move.b	(%a1),-(%sp)
	move.b	(%sp)+,%d0
	illegal
	subq.l	#4,%sp
	cmpm.b	(%sp)+,(%sp)+
	illegal
	subq.l	#2,%sp
	cmpm.b	(%a1)+,(%sp)+
	subq.l	#1,%a1
	illegal
	neg.b	-(%sp)
	not.b	(%sp)+
	illegal
	tst.b	-(%sp)
	tas	(%sp)+
	illegal
	nbcd	-(%sp)
	bset	#3,(%sp)+
	illegal
	clr.b	-(%sp)
	addi.b	#5,(%sp)+
	illegal
	eor.b	%d2,-(%sp)
	negx.b	(%sp)+
	illegal
	move.b	(%a2)+,%d0
	move.b	(%a2)+,%d1
	illegal
	lea	1(%a1),%a0
	addi.w	#1,(%a0)
	illegal
	lea	1(%a1),%a0
	addi.w	#1,(%a0)+
	illegal
	lea	1(%a1),%a0
	addi.l	#1,2(%a0,%a6.w)
	illegal
	lea	1(%a1),%a0
	add.w	%d1,(%a0)+
	illegal
	lea	1(%a1),%a0
	sub.l	%d1,-(%a0)
	illegal
	lea	1(%a1),%a0
	neg.w	(%a0)+
	illegal
	lea	1(%a1),%a0
	negx.l	-(%a0)
	illegal
	lea	1(%a1),%a0
	not.w	2(%a0,%a6.w)
	illegal
	lea	1(%a1),%a0
	clr.w	(%a0)+
	illegal
	lea	1(%a1),%a0
	clr.l	-(%a0)
	illegal
	lea	1(%a1),%a0
	tst.w	(%a0)+
	illegal
	lea	1(%a1),%a0
	cmpi.w	#3,-(%a0)
	illegal
	lea	1(%a1),%a0
	bchg	%d1,(%a0)
	illegal
	lea	1(%a1),%a0
	move.w	(%a0)+,(%a1)
	illegal
	lea	1(%a1),%a0
	move.w	(%a1),(%a0)+
	illegal
	lea	1(%a1),%a0
	move.l	(%a2)+,-(%a0)
	illegal
	lea	1(%a1),%a0
	move.w	(%a0)+,-(%a3)
	illegal
	lea	1(%a1),%a0
	move.w	2(%a0,%a6.w),%d1
	illegal
	lea	1(%a1),%a0
	cmpm.w	(%a0)+,(%a2)+
	illegal
	lea	1(%a1),%a0
	cmpm.l	(%a2)+,(%a0)+
	illegal
	lea	1(%a1),%a0
	addx.w	-(%a0),-(%a3)
	illegal
	lea	1(%a1),%a0
	subx.l	-(%a3),-(%a0)
	illegal
	lea	1(%a1),%a0
	adda.w	(%a0)+,%a3
	illegal
	lea	1(%a1),%a0
	cmpa.l	-(%a0),%a3
	illegal
	lea	1(%a1),%a0
	divu.w	(%a0)+,%d5
	illegal
	lea	1(%a1),%a0
	mulu.w	-(%a0),%d5
	illegal
	lea	1(%a1),%a0
	eor.w	%d1,(%a0)+
	illegal
	lea	1(%a1),%a0
	subq.w	#1,-(%a0)
	illegal
	lea	1(%a1),%a0
	add.l	(%a0)+,%d1
	illegal
	lea	1(%a1),%a0
	and.w	-(%a0),%d1
	illegal
| ADD.B A0,D2
	.word	0xd000 + (2 << 9) + (0 << 6) + (1 << 3) + 0
	illegal
| ADD.W <mode 7 reg 5>,D2
	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 5
	illegal
| MOVE.L <mode 7 reg 5>,D1
	.word	0x2000 + (1 << 9) + (0 << 6) + (7 << 3) + 5
	illegal
| SUBA.W <mode 7 reg 5>,A0
	.word	0x9000 + (0 << 9) + (3 << 6) + (7 << 3) + 5
	illegal
| NEG.W <mode 7 reg 5>
	.word	0x4440 + (7 << 3) + 5
	illegal
| ADD.W <mode 7 reg 6>,D2
	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 6
	illegal
| MOVE.L <mode 7 reg 6>,D1
	.word	0x2000 + (1 << 9) + (0 << 6) + (7 << 3) + 6
	illegal
| SUBA.W <mode 7 reg 6>,A0
	.word	0x9000 + (0 << 9) + (3 << 6) + (7 << 3) + 6
	illegal
| NEG.W <mode 7 reg 6>
	.word	0x4440 + (7 << 3) + 6
	illegal
| ADD.W <mode 7 reg 7>,D2
	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 7
	illegal
| MOVE.L <mode 7 reg 7>,D1
	.word	0x2000 + (1 << 9) + (0 << 6) + (7 << 3) + 7
	illegal
| SUBA.W <mode 7 reg 7>,A0
	.word	0x9000 + (0 << 9) + (3 << 6) + (7 << 3) + 7
	illegal
| NEG.W <mode 7 reg 7>
	.word	0x4440 + (7 << 3) + 7
	illegal
| TST.W A2
	.word	0x4a40 + (1 << 3) + 2
	illegal
| TST.W d16(PC)
	.word	0x4a40 + (7 << 3) + 2
	.word	0x4e71
	illegal
| TST.L #imm
	.word	0x4a80 + (7 << 3) + 4
	.word	0x4e71
	.word	0x4e71
	illegal
| CMPI.W #imm,d16(PC)
	.word	0x0c40 + (7 << 3) + 2
	.word	0x4e71
	.word	0x4e71
	illegal
| ADDI.W #imm,A1
	.word	0x0640 + (1 << 3) + 1
	.word	0x4e71
	illegal
| EORI.B #imm,d8(PC,Xn)
	.word	0x0a00 + (7 << 3) + 3
	.word	0x4e71
	.word	0x4e71
	illegal
| NEG.W A1
	.word	0x4440 + (1 << 3) + 1
	illegal
| NOT.B d16(PC)
	.word	0x4600 + (7 << 3) + 2
	.word	0x4e71
	illegal
| CLR.L #imm
	.word	0x4280 + (7 << 3) + 4
	.word	0x4e71
	.word	0x4e71
	illegal
| NEGX.W d8(PC,Xn)
	.word	0x4040 + (7 << 3) + 3
	.word	0x4e71
	illegal
| AND.L D2,D3
	.word	0xc000 + (2 << 9) + (6 << 6) + (0 << 3) + 3
	illegal
| ADD.W D2,d16(PC)
	.word	0xd000 + (2 << 9) + (5 << 6) + (7 << 3) + 2
	.word	0x4e71
	illegal
| OR.B D2,#imm
	.word	0x8000 + (2 << 9) + (4 << 6) + (7 << 3) + 4
	.word	0x4e71
	illegal
| EOR.W D2,#imm
	.word	0xb000 + (2 << 9) + (5 << 6) + (7 << 3) + 4
	.word	0x4e71
	illegal
| MOVE.B A1,D0
	.word	0x1000 + (0 << 9) + (0 << 6) + (1 << 3) + 1
	illegal
| MOVE.W D1,d16(PC)
	.word	0x3000 + (2 << 9) + (7 << 6) + (0 << 3) + 1
	.word	0x4e71
	illegal
| MOVE.W D1,#imm
	.word	0x3000 + (4 << 9) + (7 << 6) + (0 << 3) + 1
	.word	0x4e71
	illegal
| MOVE.L (A1),d8(PC,Xn)
	.word	0x2000 + (3 << 9) + (7 << 6) + (2 << 3) + 1
	.word	0x4e71
	illegal
| MULU.W A1,D2
	.word	0xc0c0 + (2 << 9) + (1 << 3) + 1
	illegal
| DIVS.W <mode 7 reg 5>,D2
	.word	0x81c0 + (2 << 9) + (7 << 3) + 5
	illegal
| BTST #n,#imm
	.word	0x0800 + (7 << 3) + 4
	.word	0x4e71
	.word	0x4e71
	illegal
| BCHG D1,d16(PC)
	.word	0x0140 + (1 << 9) + (7 << 3) + 2
	.word	0x4e71
	illegal
| BSET #n,d8(PC,Xn)
	.word	0x08c0 + (7 << 3) + 3
	.word	0x4e71
	.word	0x4e71
	illegal
| ADDQ.B #1,A0
	.word	0x5000 + (1 << 9) + (0 << 6) + (1 << 3) + 0
	illegal
| SUBQ.L #2,d16(PC)
	.word	0x5100 + (2 << 9) + (2 << 6) + (7 << 3) + 2
	.word	0x4e71
	illegal
| TAS d16(PC)
	.word	0x4ac0 + (7 << 3) + 2
	.word	0x4e71
	illegal
| NBCD #imm
	.word	0x4800 + (7 << 3) + 4
	.word	0x4e71
	illegal
| CMP.B A1,D4
	.word	0xb000 + (4 << 9) + (0 << 6) + (1 << 3) + 1
	illegal
| CMPA.L <mode 7 reg 6>,A3
	.word	0xb000 + (3 << 9) + (7 << 6) + (7 << 3) + 6
	illegal
