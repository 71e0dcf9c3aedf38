| A catalogue of 68000 instruction shapes for the differential test of the
| two execution tiers: every unit ends with ILLEGAL, which the test uses as
| the separator and never runs. The first four units are the stubs the
| exception vectors lead to (stop; return; return past an address error;
| return past the one-word instruction that raised the exception), not part
| of the streams. Units are position-independent: branches stay inside
| their unit and code addresses are PC-relative. A0 is the scratch address
| register; A1-A6 are bases the test keeps at even data addresses (A6 also
| serves as an index), so byte steps of them come with a second step.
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
	move.b	%d1,%d3
	illegal
	move.b	%d1,(%a1)
	illegal
	move.b	%d1,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	%d1,-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	%d1,10(%a4)
	illegal
	move.b	%d1,2(%a5,%a6.w)
	illegal
	move.b	%d1,0x7010.w
	illegal
	move.b	%d1,0x12348
	illegal
	move.b	(%a1),%d3
	illegal
	move.b	(%a1),(%a1)
	illegal
	move.b	(%a1),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	(%a1),-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	(%a1),10(%a4)
	illegal
	move.b	(%a1),2(%a5,%a6.w)
	illegal
	move.b	(%a1),0x7010.w
	illegal
	move.b	(%a1),0x12348
	illegal
	move.b	(%a2)+,%d3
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
	addq.l	#1,%a3
	illegal
	move.b	(%a2)+,10(%a4)
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,2(%a5,%a6.w)
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,0x7010.w
	addq.l	#1,%a2
	illegal
	move.b	(%a2)+,0x12348
	addq.l	#1,%a2
	illegal
	move.b	-(%a3),%d3
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),(%a1)
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),(%a2)+
	addq.l	#1,%a3
	addq.l	#1,%a2
	illegal
	move.b	-(%a3),-(%a3)
	addq.l	#1,%a3
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),10(%a4)
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),2(%a5,%a6.w)
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),0x7010.w
	addq.l	#1,%a3
	illegal
	move.b	-(%a3),0x12348
	addq.l	#1,%a3
	illegal
	move.b	8(%a4),%d3
	illegal
	move.b	8(%a4),(%a1)
	illegal
	move.b	8(%a4),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	8(%a4),-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	8(%a4),10(%a4)
	illegal
	move.b	8(%a4),2(%a5,%a6.w)
	illegal
	move.b	8(%a4),0x7010.w
	illegal
	move.b	8(%a4),0x12348
	illegal
	move.b	6(%a5,%a6.w),%d3
	illegal
	move.b	6(%a5,%a6.w),(%a1)
	illegal
	move.b	6(%a5,%a6.w),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	6(%a5,%a6.w),-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	6(%a5,%a6.w),10(%a4)
	illegal
	move.b	6(%a5,%a6.w),2(%a5,%a6.w)
	illegal
	move.b	6(%a5,%a6.w),0x7010.w
	illegal
	move.b	6(%a5,%a6.w),0x12348
	illegal
	move.b	0x7002.w,%d3
	illegal
	move.b	0x7002.w,(%a1)
	illegal
	move.b	0x7002.w,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	0x7002.w,-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	0x7002.w,10(%a4)
	illegal
	move.b	0x7002.w,2(%a5,%a6.w)
	illegal
	move.b	0x7002.w,0x7010.w
	illegal
	move.b	0x7002.w,0x12348
	illegal
	move.b	0x12344,%d3
	illegal
	move.b	0x12344,(%a1)
	illegal
	move.b	0x12344,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	0x12344,-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	0x12344,10(%a4)
	illegal
	move.b	0x12344,2(%a5,%a6.w)
	illegal
	move.b	0x12344,0x7010.w
	illegal
	move.b	0x12344,0x12348
	illegal
	move.b	2(%pc),%d3
	illegal
	move.b	2(%pc),(%a1)
	illegal
	move.b	2(%pc),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	2(%pc),-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	2(%pc),10(%a4)
	illegal
	move.b	2(%pc),2(%a5,%a6.w)
	illegal
	move.b	2(%pc),0x7010.w
	illegal
	move.b	2(%pc),0x12348
	illegal
	move.b	4(%pc,%a6.w),%d3
	illegal
	move.b	4(%pc,%a6.w),(%a1)
	illegal
	move.b	4(%pc,%a6.w),(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	4(%pc,%a6.w),-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	4(%pc,%a6.w),10(%a4)
	illegal
	move.b	4(%pc,%a6.w),2(%a5,%a6.w)
	illegal
	move.b	4(%pc,%a6.w),0x7010.w
	illegal
	move.b	4(%pc,%a6.w),0x12348
	illegal
	move.b	#0x9c,%d3
	illegal
	move.b	#0x9c,(%a1)
	illegal
	move.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	move.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	move.b	#0x9c,10(%a4)
	illegal
	move.b	#0x9c,2(%a5,%a6.w)
	illegal
	move.b	#0x9c,0x7010.w
	illegal
	move.b	#0x9c,0x12348
	illegal
	move.w	%d1,%d3
	illegal
	move.w	%d1,(%a1)
	illegal
	move.w	%d1,(%a2)+
	illegal
	move.w	%d1,-(%a3)
	illegal
	move.w	%d1,10(%a4)
	illegal
	move.w	%d1,2(%a5,%a6.w)
	illegal
	move.w	%d1,0x7010.w
	illegal
	move.w	%d1,0x12348
	illegal
	move.w	%a2,%d3
	illegal
	move.w	%a2,(%a1)
	illegal
	move.w	%a2,(%a2)+
	illegal
	move.w	%a2,-(%a3)
	illegal
	move.w	%a2,10(%a4)
	illegal
	move.w	%a2,2(%a5,%a6.w)
	illegal
	move.w	%a2,0x7010.w
	illegal
	move.w	%a2,0x12348
	illegal
	move.w	(%a1),%d3
	illegal
	move.w	(%a1),(%a1)
	illegal
	move.w	(%a1),(%a2)+
	illegal
	move.w	(%a1),-(%a3)
	illegal
	move.w	(%a1),10(%a4)
	illegal
	move.w	(%a1),2(%a5,%a6.w)
	illegal
	move.w	(%a1),0x7010.w
	illegal
	move.w	(%a1),0x12348
	illegal
	move.w	(%a2)+,%d3
	illegal
	move.w	(%a2)+,(%a1)
	illegal
	move.w	(%a2)+,(%a2)+
	illegal
	move.w	(%a2)+,-(%a3)
	illegal
	move.w	(%a2)+,10(%a4)
	illegal
	move.w	(%a2)+,2(%a5,%a6.w)
	illegal
	move.w	(%a2)+,0x7010.w
	illegal
	move.w	(%a2)+,0x12348
	illegal
	move.w	-(%a3),%d3
	illegal
	move.w	-(%a3),(%a1)
	illegal
	move.w	-(%a3),(%a2)+
	illegal
	move.w	-(%a3),-(%a3)
	illegal
	move.w	-(%a3),10(%a4)
	illegal
	move.w	-(%a3),2(%a5,%a6.w)
	illegal
	move.w	-(%a3),0x7010.w
	illegal
	move.w	-(%a3),0x12348
	illegal
	move.w	8(%a4),%d3
	illegal
	move.w	8(%a4),(%a1)
	illegal
	move.w	8(%a4),(%a2)+
	illegal
	move.w	8(%a4),-(%a3)
	illegal
	move.w	8(%a4),10(%a4)
	illegal
	move.w	8(%a4),2(%a5,%a6.w)
	illegal
	move.w	8(%a4),0x7010.w
	illegal
	move.w	8(%a4),0x12348
	illegal
	move.w	6(%a5,%a6.w),%d3
	illegal
	move.w	6(%a5,%a6.w),(%a1)
	illegal
	move.w	6(%a5,%a6.w),(%a2)+
	illegal
	move.w	6(%a5,%a6.w),-(%a3)
	illegal
	move.w	6(%a5,%a6.w),10(%a4)
	illegal
	move.w	6(%a5,%a6.w),2(%a5,%a6.w)
	illegal
	move.w	6(%a5,%a6.w),0x7010.w
	illegal
	move.w	6(%a5,%a6.w),0x12348
	illegal
	move.w	0x7002.w,%d3
	illegal
	move.w	0x7002.w,(%a1)
	illegal
	move.w	0x7002.w,(%a2)+
	illegal
	move.w	0x7002.w,-(%a3)
	illegal
	move.w	0x7002.w,10(%a4)
	illegal
	move.w	0x7002.w,2(%a5,%a6.w)
	illegal
	move.w	0x7002.w,0x7010.w
	illegal
	move.w	0x7002.w,0x12348
	illegal
	move.w	0x12344,%d3
	illegal
	move.w	0x12344,(%a1)
	illegal
	move.w	0x12344,(%a2)+
	illegal
	move.w	0x12344,-(%a3)
	illegal
	move.w	0x12344,10(%a4)
	illegal
	move.w	0x12344,2(%a5,%a6.w)
	illegal
	move.w	0x12344,0x7010.w
	illegal
	move.w	0x12344,0x12348
	illegal
	move.w	2(%pc),%d3
	illegal
	move.w	2(%pc),(%a1)
	illegal
	move.w	2(%pc),(%a2)+
	illegal
	move.w	2(%pc),-(%a3)
	illegal
	move.w	2(%pc),10(%a4)
	illegal
	move.w	2(%pc),2(%a5,%a6.w)
	illegal
	move.w	2(%pc),0x7010.w
	illegal
	move.w	2(%pc),0x12348
	illegal
	move.w	4(%pc,%a6.w),%d3
	illegal
	move.w	4(%pc,%a6.w),(%a1)
	illegal
	move.w	4(%pc,%a6.w),(%a2)+
	illegal
	move.w	4(%pc,%a6.w),-(%a3)
	illegal
	move.w	4(%pc,%a6.w),10(%a4)
	illegal
	move.w	4(%pc,%a6.w),2(%a5,%a6.w)
	illegal
	move.w	4(%pc,%a6.w),0x7010.w
	illegal
	move.w	4(%pc,%a6.w),0x12348
	illegal
	move.w	#0x8123,%d3
	illegal
	move.w	#0x8123,(%a1)
	illegal
	move.w	#0x8123,(%a2)+
	illegal
	move.w	#0x8123,-(%a3)
	illegal
	move.w	#0x8123,10(%a4)
	illegal
	move.w	#0x8123,2(%a5,%a6.w)
	illegal
	move.w	#0x8123,0x7010.w
	illegal
	move.w	#0x8123,0x12348
	illegal
	move.l	%d1,%d3
	illegal
	move.l	%d1,(%a1)
	illegal
	move.l	%d1,(%a2)+
	illegal
	move.l	%d1,-(%a3)
	illegal
	move.l	%d1,10(%a4)
	illegal
	move.l	%d1,2(%a5,%a6.w)
	illegal
	move.l	%d1,0x7010.w
	illegal
	move.l	%d1,0x12348
	illegal
	move.l	%a2,%d3
	illegal
	move.l	%a2,(%a1)
	illegal
	move.l	%a2,(%a2)+
	illegal
	move.l	%a2,-(%a3)
	illegal
	move.l	%a2,10(%a4)
	illegal
	move.l	%a2,2(%a5,%a6.w)
	illegal
	move.l	%a2,0x7010.w
	illegal
	move.l	%a2,0x12348
	illegal
	move.l	(%a1),%d3
	illegal
	move.l	(%a1),(%a1)
	illegal
	move.l	(%a1),(%a2)+
	illegal
	move.l	(%a1),-(%a3)
	illegal
	move.l	(%a1),10(%a4)
	illegal
	move.l	(%a1),2(%a5,%a6.w)
	illegal
	move.l	(%a1),0x7010.w
	illegal
	move.l	(%a1),0x12348
	illegal
	move.l	(%a2)+,%d3
	illegal
	move.l	(%a2)+,(%a1)
	illegal
	move.l	(%a2)+,(%a2)+
	illegal
	move.l	(%a2)+,-(%a3)
	illegal
	move.l	(%a2)+,10(%a4)
	illegal
	move.l	(%a2)+,2(%a5,%a6.w)
	illegal
	move.l	(%a2)+,0x7010.w
	illegal
	move.l	(%a2)+,0x12348
	illegal
	move.l	-(%a3),%d3
	illegal
	move.l	-(%a3),(%a1)
	illegal
	move.l	-(%a3),(%a2)+
	illegal
	move.l	-(%a3),-(%a3)
	illegal
	move.l	-(%a3),10(%a4)
	illegal
	move.l	-(%a3),2(%a5,%a6.w)
	illegal
	move.l	-(%a3),0x7010.w
	illegal
	move.l	-(%a3),0x12348
	illegal
	move.l	8(%a4),%d3
	illegal
	move.l	8(%a4),(%a1)
	illegal
	move.l	8(%a4),(%a2)+
	illegal
	move.l	8(%a4),-(%a3)
	illegal
	move.l	8(%a4),10(%a4)
	illegal
	move.l	8(%a4),2(%a5,%a6.w)
	illegal
	move.l	8(%a4),0x7010.w
	illegal
	move.l	8(%a4),0x12348
	illegal
	move.l	6(%a5,%a6.w),%d3
	illegal
	move.l	6(%a5,%a6.w),(%a1)
	illegal
	move.l	6(%a5,%a6.w),(%a2)+
	illegal
	move.l	6(%a5,%a6.w),-(%a3)
	illegal
	move.l	6(%a5,%a6.w),10(%a4)
	illegal
	move.l	6(%a5,%a6.w),2(%a5,%a6.w)
	illegal
	move.l	6(%a5,%a6.w),0x7010.w
	illegal
	move.l	6(%a5,%a6.w),0x12348
	illegal
	move.l	0x7002.w,%d3
	illegal
	move.l	0x7002.w,(%a1)
	illegal
	move.l	0x7002.w,(%a2)+
	illegal
	move.l	0x7002.w,-(%a3)
	illegal
	move.l	0x7002.w,10(%a4)
	illegal
	move.l	0x7002.w,2(%a5,%a6.w)
	illegal
	move.l	0x7002.w,0x7010.w
	illegal
	move.l	0x7002.w,0x12348
	illegal
	move.l	0x12344,%d3
	illegal
	move.l	0x12344,(%a1)
	illegal
	move.l	0x12344,(%a2)+
	illegal
	move.l	0x12344,-(%a3)
	illegal
	move.l	0x12344,10(%a4)
	illegal
	move.l	0x12344,2(%a5,%a6.w)
	illegal
	move.l	0x12344,0x7010.w
	illegal
	move.l	0x12344,0x12348
	illegal
	move.l	2(%pc),%d3
	illegal
	move.l	2(%pc),(%a1)
	illegal
	move.l	2(%pc),(%a2)+
	illegal
	move.l	2(%pc),-(%a3)
	illegal
	move.l	2(%pc),10(%a4)
	illegal
	move.l	2(%pc),2(%a5,%a6.w)
	illegal
	move.l	2(%pc),0x7010.w
	illegal
	move.l	2(%pc),0x12348
	illegal
	move.l	4(%pc,%a6.w),%d3
	illegal
	move.l	4(%pc,%a6.w),(%a1)
	illegal
	move.l	4(%pc,%a6.w),(%a2)+
	illegal
	move.l	4(%pc,%a6.w),-(%a3)
	illegal
	move.l	4(%pc,%a6.w),10(%a4)
	illegal
	move.l	4(%pc,%a6.w),2(%a5,%a6.w)
	illegal
	move.l	4(%pc,%a6.w),0x7010.w
	illegal
	move.l	4(%pc,%a6.w),0x12348
	illegal
	move.l	#0x12345678,%d3
	illegal
	move.l	#0x12345678,(%a1)
	illegal
	move.l	#0x12345678,(%a2)+
	illegal
	move.l	#0x12345678,-(%a3)
	illegal
	move.l	#0x12345678,10(%a4)
	illegal
	move.l	#0x12345678,2(%a5,%a6.w)
	illegal
	move.l	#0x12345678,0x7010.w
	illegal
	move.l	#0x12345678,0x12348
	illegal
	movea.w	%d1,%a0
	illegal
	cmpa.w	%d1,%a3
	illegal
	adda.w	%d1,%a0
	illegal
	suba.w	%d1,%a0
	illegal
	movea.w	%a2,%a0
	illegal
	cmpa.w	%a2,%a3
	illegal
	adda.w	%a2,%a0
	illegal
	suba.w	%a2,%a0
	illegal
	movea.w	(%a1),%a0
	illegal
	cmpa.w	(%a1),%a3
	illegal
	adda.w	(%a1),%a0
	illegal
	suba.w	(%a1),%a0
	illegal
	movea.w	(%a2)+,%a0
	illegal
	cmpa.w	(%a2)+,%a3
	illegal
	adda.w	(%a2)+,%a0
	illegal
	suba.w	(%a2)+,%a0
	illegal
	movea.w	-(%a3),%a0
	illegal
	cmpa.w	-(%a3),%a3
	illegal
	adda.w	-(%a3),%a0
	illegal
	suba.w	-(%a3),%a0
	illegal
	movea.w	8(%a4),%a0
	illegal
	cmpa.w	8(%a4),%a3
	illegal
	adda.w	8(%a4),%a0
	illegal
	suba.w	8(%a4),%a0
	illegal
	movea.w	6(%a5,%a6.w),%a0
	illegal
	cmpa.w	6(%a5,%a6.w),%a3
	illegal
	adda.w	6(%a5,%a6.w),%a0
	illegal
	suba.w	6(%a5,%a6.w),%a0
	illegal
	movea.w	0x7002.w,%a0
	illegal
	cmpa.w	0x7002.w,%a3
	illegal
	adda.w	0x7002.w,%a0
	illegal
	suba.w	0x7002.w,%a0
	illegal
	movea.w	0x12344,%a0
	illegal
	cmpa.w	0x12344,%a3
	illegal
	adda.w	0x12344,%a0
	illegal
	suba.w	0x12344,%a0
	illegal
	movea.w	2(%pc),%a0
	illegal
	cmpa.w	2(%pc),%a3
	illegal
	adda.w	2(%pc),%a0
	illegal
	suba.w	2(%pc),%a0
	illegal
	movea.w	4(%pc,%a6.w),%a0
	illegal
	cmpa.w	4(%pc,%a6.w),%a3
	illegal
	adda.w	4(%pc,%a6.w),%a0
	illegal
	suba.w	4(%pc,%a6.w),%a0
	illegal
	movea.w	#0x8123,%a0
	illegal
	cmpa.w	#0x8123,%a3
	illegal
	adda.w	#0x8123,%a0
	illegal
	suba.w	#0x8123,%a0
	illegal
	movea.l	%d1,%a0
	illegal
	cmpa.l	%d1,%a3
	illegal
	adda.l	%d1,%a0
	illegal
	suba.l	%d1,%a0
	illegal
	movea.l	%a2,%a0
	illegal
	cmpa.l	%a2,%a3
	illegal
	adda.l	%a2,%a0
	illegal
	suba.l	%a2,%a0
	illegal
	movea.l	(%a1),%a0
	illegal
	cmpa.l	(%a1),%a3
	illegal
	adda.l	(%a1),%a0
	illegal
	suba.l	(%a1),%a0
	illegal
	movea.l	(%a2)+,%a0
	illegal
	cmpa.l	(%a2)+,%a3
	illegal
	adda.l	(%a2)+,%a0
	illegal
	suba.l	(%a2)+,%a0
	illegal
	movea.l	-(%a3),%a0
	illegal
	cmpa.l	-(%a3),%a3
	illegal
	adda.l	-(%a3),%a0
	illegal
	suba.l	-(%a3),%a0
	illegal
	movea.l	8(%a4),%a0
	illegal
	cmpa.l	8(%a4),%a3
	illegal
	adda.l	8(%a4),%a0
	illegal
	suba.l	8(%a4),%a0
	illegal
	movea.l	6(%a5,%a6.w),%a0
	illegal
	cmpa.l	6(%a5,%a6.w),%a3
	illegal
	adda.l	6(%a5,%a6.w),%a0
	illegal
	suba.l	6(%a5,%a6.w),%a0
	illegal
	movea.l	0x7002.w,%a0
	illegal
	cmpa.l	0x7002.w,%a3
	illegal
	adda.l	0x7002.w,%a0
	illegal
	suba.l	0x7002.w,%a0
	illegal
	movea.l	0x12344,%a0
	illegal
	cmpa.l	0x12344,%a3
	illegal
	adda.l	0x12344,%a0
	illegal
	suba.l	0x12344,%a0
	illegal
	movea.l	2(%pc),%a0
	illegal
	cmpa.l	2(%pc),%a3
	illegal
	adda.l	2(%pc),%a0
	illegal
	suba.l	2(%pc),%a0
	illegal
	movea.l	4(%pc,%a6.w),%a0
	illegal
	cmpa.l	4(%pc,%a6.w),%a3
	illegal
	adda.l	4(%pc,%a6.w),%a0
	illegal
	suba.l	4(%pc,%a6.w),%a0
	illegal
	movea.l	#0x12345678,%a0
	illegal
	cmpa.l	#0x12345678,%a3
	illegal
	adda.l	#0x12345678,%a0
	illegal
	suba.l	#0x12345678,%a0
	illegal
	add.b	%d1,%d2
	illegal
	add.b	(%a1),%d2
	illegal
	add.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	add.b	-(%a3),%d2
	addq.l	#1,%a3
	illegal
	add.b	8(%a4),%d2
	illegal
	add.b	6(%a5,%a6.w),%d2
	illegal
	add.b	0x7002.w,%d2
	illegal
	add.b	0x12344,%d2
	illegal
	add.b	2(%pc),%d2
	illegal
	add.b	4(%pc,%a6.w),%d2
	illegal
	add.b	#0x9c,%d2
	illegal
	add.w	%d1,%d2
	illegal
	add.w	%a2,%d2
	illegal
	add.w	(%a1),%d2
	illegal
	add.w	(%a2)+,%d2
	illegal
	add.w	-(%a3),%d2
	illegal
	add.w	8(%a4),%d2
	illegal
	add.w	6(%a5,%a6.w),%d2
	illegal
	add.w	0x7002.w,%d2
	illegal
	add.w	0x12344,%d2
	illegal
	add.w	2(%pc),%d2
	illegal
	add.w	4(%pc,%a6.w),%d2
	illegal
	add.w	#0x8123,%d2
	illegal
	add.l	%d1,%d2
	illegal
	add.l	%a2,%d2
	illegal
	add.l	(%a1),%d2
	illegal
	add.l	(%a2)+,%d2
	illegal
	add.l	-(%a3),%d2
	illegal
	add.l	8(%a4),%d2
	illegal
	add.l	6(%a5,%a6.w),%d2
	illegal
	add.l	0x7002.w,%d2
	illegal
	add.l	0x12344,%d2
	illegal
	add.l	2(%pc),%d2
	illegal
	add.l	4(%pc,%a6.w),%d2
	illegal
	add.l	#0x12345678,%d2
	illegal
	sub.b	%d1,%d2
	illegal
	sub.b	(%a1),%d2
	illegal
	sub.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	sub.b	-(%a3),%d2
	addq.l	#1,%a3
	illegal
	sub.b	8(%a4),%d2
	illegal
	sub.b	6(%a5,%a6.w),%d2
	illegal
	sub.b	0x7002.w,%d2
	illegal
	sub.b	0x12344,%d2
	illegal
	sub.b	2(%pc),%d2
	illegal
	sub.b	4(%pc,%a6.w),%d2
	illegal
	sub.b	#0x9c,%d2
	illegal
	sub.w	%d1,%d2
	illegal
	sub.w	%a2,%d2
	illegal
	sub.w	(%a1),%d2
	illegal
	sub.w	(%a2)+,%d2
	illegal
	sub.w	-(%a3),%d2
	illegal
	sub.w	8(%a4),%d2
	illegal
	sub.w	6(%a5,%a6.w),%d2
	illegal
	sub.w	0x7002.w,%d2
	illegal
	sub.w	0x12344,%d2
	illegal
	sub.w	2(%pc),%d2
	illegal
	sub.w	4(%pc,%a6.w),%d2
	illegal
	sub.w	#0x8123,%d2
	illegal
	sub.l	%d1,%d2
	illegal
	sub.l	%a2,%d2
	illegal
	sub.l	(%a1),%d2
	illegal
	sub.l	(%a2)+,%d2
	illegal
	sub.l	-(%a3),%d2
	illegal
	sub.l	8(%a4),%d2
	illegal
	sub.l	6(%a5,%a6.w),%d2
	illegal
	sub.l	0x7002.w,%d2
	illegal
	sub.l	0x12344,%d2
	illegal
	sub.l	2(%pc),%d2
	illegal
	sub.l	4(%pc,%a6.w),%d2
	illegal
	sub.l	#0x12345678,%d2
	illegal
	and.b	%d1,%d2
	illegal
	and.b	(%a1),%d2
	illegal
	and.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	and.b	-(%a3),%d2
	addq.l	#1,%a3
	illegal
	and.b	8(%a4),%d2
	illegal
	and.b	6(%a5,%a6.w),%d2
	illegal
	and.b	0x7002.w,%d2
	illegal
	and.b	0x12344,%d2
	illegal
	and.b	2(%pc),%d2
	illegal
	and.b	4(%pc,%a6.w),%d2
	illegal
	and.b	#0x9c,%d2
	illegal
	and.w	%d1,%d2
	illegal
	and.w	(%a1),%d2
	illegal
	and.w	(%a2)+,%d2
	illegal
	and.w	-(%a3),%d2
	illegal
	and.w	8(%a4),%d2
	illegal
	and.w	6(%a5,%a6.w),%d2
	illegal
	and.w	0x7002.w,%d2
	illegal
	and.w	0x12344,%d2
	illegal
	and.w	2(%pc),%d2
	illegal
	and.w	4(%pc,%a6.w),%d2
	illegal
	and.w	#0x8123,%d2
	illegal
	and.l	%d1,%d2
	illegal
	and.l	(%a1),%d2
	illegal
	and.l	(%a2)+,%d2
	illegal
	and.l	-(%a3),%d2
	illegal
	and.l	8(%a4),%d2
	illegal
	and.l	6(%a5,%a6.w),%d2
	illegal
	and.l	0x7002.w,%d2
	illegal
	and.l	0x12344,%d2
	illegal
	and.l	2(%pc),%d2
	illegal
	and.l	4(%pc,%a6.w),%d2
	illegal
	and.l	#0x12345678,%d2
	illegal
	or.b	%d1,%d2
	illegal
	or.b	(%a1),%d2
	illegal
	or.b	(%a2)+,%d2
	addq.l	#1,%a2
	illegal
	or.b	-(%a3),%d2
	addq.l	#1,%a3
	illegal
	or.b	8(%a4),%d2
	illegal
	or.b	6(%a5,%a6.w),%d2
	illegal
	or.b	0x7002.w,%d2
	illegal
	or.b	0x12344,%d2
	illegal
	or.b	2(%pc),%d2
	illegal
	or.b	4(%pc,%a6.w),%d2
	illegal
	or.b	#0x9c,%d2
	illegal
	or.w	%d1,%d2
	illegal
	or.w	(%a1),%d2
	illegal
	or.w	(%a2)+,%d2
	illegal
	or.w	-(%a3),%d2
	illegal
	or.w	8(%a4),%d2
	illegal
	or.w	6(%a5,%a6.w),%d2
	illegal
	or.w	0x7002.w,%d2
	illegal
	or.w	0x12344,%d2
	illegal
	or.w	2(%pc),%d2
	illegal
	or.w	4(%pc,%a6.w),%d2
	illegal
	or.w	#0x8123,%d2
	illegal
	or.l	%d1,%d2
	illegal
	or.l	(%a1),%d2
	illegal
	or.l	(%a2)+,%d2
	illegal
	or.l	-(%a3),%d2
	illegal
	or.l	8(%a4),%d2
	illegal
	or.l	6(%a5,%a6.w),%d2
	illegal
	or.l	0x7002.w,%d2
	illegal
	or.l	0x12344,%d2
	illegal
	or.l	2(%pc),%d2
	illegal
	or.l	4(%pc,%a6.w),%d2
	illegal
	or.l	#0x12345678,%d2
	illegal
	cmp.b	%d1,%d4
	illegal
	cmp.b	(%a1),%d4
	illegal
	cmp.b	(%a2)+,%d4
	addq.l	#1,%a2
	illegal
	cmp.b	-(%a3),%d4
	addq.l	#1,%a3
	illegal
	cmp.b	8(%a4),%d4
	illegal
	cmp.b	6(%a5,%a6.w),%d4
	illegal
	cmp.b	0x7002.w,%d4
	illegal
	cmp.b	0x12344,%d4
	illegal
	cmp.b	2(%pc),%d4
	illegal
	cmp.b	4(%pc,%a6.w),%d4
	illegal
	cmp.b	#0x9c,%d4
	illegal
	cmp.w	%d1,%d4
	illegal
	cmp.w	%a2,%d4
	illegal
	cmp.w	(%a1),%d4
	illegal
	cmp.w	(%a2)+,%d4
	illegal
	cmp.w	-(%a3),%d4
	illegal
	cmp.w	8(%a4),%d4
	illegal
	cmp.w	6(%a5,%a6.w),%d4
	illegal
	cmp.w	0x7002.w,%d4
	illegal
	cmp.w	0x12344,%d4
	illegal
	cmp.w	2(%pc),%d4
	illegal
	cmp.w	4(%pc,%a6.w),%d4
	illegal
	cmp.w	#0x8123,%d4
	illegal
	cmp.l	%d1,%d4
	illegal
	cmp.l	%a2,%d4
	illegal
	cmp.l	(%a1),%d4
	illegal
	cmp.l	(%a2)+,%d4
	illegal
	cmp.l	-(%a3),%d4
	illegal
	cmp.l	8(%a4),%d4
	illegal
	cmp.l	6(%a5,%a6.w),%d4
	illegal
	cmp.l	0x7002.w,%d4
	illegal
	cmp.l	0x12344,%d4
	illegal
	cmp.l	2(%pc),%d4
	illegal
	cmp.l	4(%pc,%a6.w),%d4
	illegal
	cmp.l	#0x12345678,%d4
	illegal
	add.b	%d5,(%a1)
	illegal
	add.b	%d5,(%a2)+
	addq.l	#1,%a2
	illegal
	add.b	%d5,-(%a3)
	addq.l	#1,%a3
	illegal
	add.b	%d5,10(%a4)
	illegal
	add.b	%d5,2(%a5,%a6.w)
	illegal
	add.b	%d5,0x7010.w
	illegal
	add.b	%d5,0x12348
	illegal
	add.w	%d5,(%a1)
	illegal
	add.w	%d5,(%a2)+
	illegal
	add.w	%d5,-(%a3)
	illegal
	add.w	%d5,10(%a4)
	illegal
	add.w	%d5,2(%a5,%a6.w)
	illegal
	add.w	%d5,0x7010.w
	illegal
	add.w	%d5,0x12348
	illegal
	add.l	%d5,(%a1)
	illegal
	add.l	%d5,(%a2)+
	illegal
	add.l	%d5,-(%a3)
	illegal
	add.l	%d5,10(%a4)
	illegal
	add.l	%d5,2(%a5,%a6.w)
	illegal
	add.l	%d5,0x7010.w
	illegal
	add.l	%d5,0x12348
	illegal
	sub.b	%d5,(%a1)
	illegal
	sub.b	%d5,(%a2)+
	addq.l	#1,%a2
	illegal
	sub.b	%d5,-(%a3)
	addq.l	#1,%a3
	illegal
	sub.b	%d5,10(%a4)
	illegal
	sub.b	%d5,2(%a5,%a6.w)
	illegal
	sub.b	%d5,0x7010.w
	illegal
	sub.b	%d5,0x12348
	illegal
	sub.w	%d5,(%a1)
	illegal
	sub.w	%d5,(%a2)+
	illegal
	sub.w	%d5,-(%a3)
	illegal
	sub.w	%d5,10(%a4)
	illegal
	sub.w	%d5,2(%a5,%a6.w)
	illegal
	sub.w	%d5,0x7010.w
	illegal
	sub.w	%d5,0x12348
	illegal
	sub.l	%d5,(%a1)
	illegal
	sub.l	%d5,(%a2)+
	illegal
	sub.l	%d5,-(%a3)
	illegal
	sub.l	%d5,10(%a4)
	illegal
	sub.l	%d5,2(%a5,%a6.w)
	illegal
	sub.l	%d5,0x7010.w
	illegal
	sub.l	%d5,0x12348
	illegal
	and.b	%d5,(%a1)
	illegal
	and.b	%d5,(%a2)+
	addq.l	#1,%a2
	illegal
	and.b	%d5,-(%a3)
	addq.l	#1,%a3
	illegal
	and.b	%d5,10(%a4)
	illegal
	and.b	%d5,2(%a5,%a6.w)
	illegal
	and.b	%d5,0x7010.w
	illegal
	and.b	%d5,0x12348
	illegal
	and.w	%d5,(%a1)
	illegal
	and.w	%d5,(%a2)+
	illegal
	and.w	%d5,-(%a3)
	illegal
	and.w	%d5,10(%a4)
	illegal
	and.w	%d5,2(%a5,%a6.w)
	illegal
	and.w	%d5,0x7010.w
	illegal
	and.w	%d5,0x12348
	illegal
	and.l	%d5,(%a1)
	illegal
	and.l	%d5,(%a2)+
	illegal
	and.l	%d5,-(%a3)
	illegal
	and.l	%d5,10(%a4)
	illegal
	and.l	%d5,2(%a5,%a6.w)
	illegal
	and.l	%d5,0x7010.w
	illegal
	and.l	%d5,0x12348
	illegal
	or.b	%d5,(%a1)
	illegal
	or.b	%d5,(%a2)+
	addq.l	#1,%a2
	illegal
	or.b	%d5,-(%a3)
	addq.l	#1,%a3
	illegal
	or.b	%d5,10(%a4)
	illegal
	or.b	%d5,2(%a5,%a6.w)
	illegal
	or.b	%d5,0x7010.w
	illegal
	or.b	%d5,0x12348
	illegal
	or.w	%d5,(%a1)
	illegal
	or.w	%d5,(%a2)+
	illegal
	or.w	%d5,-(%a3)
	illegal
	or.w	%d5,10(%a4)
	illegal
	or.w	%d5,2(%a5,%a6.w)
	illegal
	or.w	%d5,0x7010.w
	illegal
	or.w	%d5,0x12348
	illegal
	or.l	%d5,(%a1)
	illegal
	or.l	%d5,(%a2)+
	illegal
	or.l	%d5,-(%a3)
	illegal
	or.l	%d5,10(%a4)
	illegal
	or.l	%d5,2(%a5,%a6.w)
	illegal
	or.l	%d5,0x7010.w
	illegal
	or.l	%d5,0x12348
	illegal
	eor.b	%d5,%d3
	illegal
	eor.b	%d5,(%a1)
	illegal
	eor.b	%d5,(%a2)+
	addq.l	#1,%a2
	illegal
	eor.b	%d5,-(%a3)
	addq.l	#1,%a3
	illegal
	eor.b	%d5,10(%a4)
	illegal
	eor.b	%d5,2(%a5,%a6.w)
	illegal
	eor.b	%d5,0x7010.w
	illegal
	eor.b	%d5,0x12348
	illegal
	eor.b	%d5,%d6
	illegal
	eor.w	%d5,%d3
	illegal
	eor.w	%d5,(%a1)
	illegal
	eor.w	%d5,(%a2)+
	illegal
	eor.w	%d5,-(%a3)
	illegal
	eor.w	%d5,10(%a4)
	illegal
	eor.w	%d5,2(%a5,%a6.w)
	illegal
	eor.w	%d5,0x7010.w
	illegal
	eor.w	%d5,0x12348
	illegal
	eor.w	%d5,%d6
	illegal
	eor.l	%d5,%d3
	illegal
	eor.l	%d5,(%a1)
	illegal
	eor.l	%d5,(%a2)+
	illegal
	eor.l	%d5,-(%a3)
	illegal
	eor.l	%d5,10(%a4)
	illegal
	eor.l	%d5,2(%a5,%a6.w)
	illegal
	eor.l	%d5,0x7010.w
	illegal
	eor.l	%d5,0x12348
	illegal
	eor.l	%d5,%d6
	illegal
	addi.b	#0x9c,%d3
	illegal
	addi.b	#0x9c,(%a1)
	illegal
	addi.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	addi.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	addi.b	#0x9c,10(%a4)
	illegal
	addi.b	#0x9c,2(%a5,%a6.w)
	illegal
	addi.b	#0x9c,0x7010.w
	illegal
	addi.b	#0x9c,0x12348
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
	addi.l	#0x12345678,0x7010.w
	illegal
	addi.l	#0x12345678,0x12348
	illegal
	subi.b	#0x9c,%d3
	illegal
	subi.b	#0x9c,(%a1)
	illegal
	subi.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	subi.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	subi.b	#0x9c,10(%a4)
	illegal
	subi.b	#0x9c,2(%a5,%a6.w)
	illegal
	subi.b	#0x9c,0x7010.w
	illegal
	subi.b	#0x9c,0x12348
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
	subi.l	#0x12345678,0x7010.w
	illegal
	subi.l	#0x12345678,0x12348
	illegal
	andi.b	#0x9c,%d3
	illegal
	andi.b	#0x9c,(%a1)
	illegal
	andi.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	andi.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	andi.b	#0x9c,10(%a4)
	illegal
	andi.b	#0x9c,2(%a5,%a6.w)
	illegal
	andi.b	#0x9c,0x7010.w
	illegal
	andi.b	#0x9c,0x12348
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
	andi.l	#0x12345678,0x7010.w
	illegal
	andi.l	#0x12345678,0x12348
	illegal
	ori.b	#0x9c,%d3
	illegal
	ori.b	#0x9c,(%a1)
	illegal
	ori.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	ori.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	ori.b	#0x9c,10(%a4)
	illegal
	ori.b	#0x9c,2(%a5,%a6.w)
	illegal
	ori.b	#0x9c,0x7010.w
	illegal
	ori.b	#0x9c,0x12348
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
	ori.l	#0x12345678,0x7010.w
	illegal
	ori.l	#0x12345678,0x12348
	illegal
	eori.b	#0x9c,%d3
	illegal
	eori.b	#0x9c,(%a1)
	illegal
	eori.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	eori.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	eori.b	#0x9c,10(%a4)
	illegal
	eori.b	#0x9c,2(%a5,%a6.w)
	illegal
	eori.b	#0x9c,0x7010.w
	illegal
	eori.b	#0x9c,0x12348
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
	eori.l	#0x12345678,0x7010.w
	illegal
	eori.l	#0x12345678,0x12348
	illegal
	cmpi.b	#0x9c,%d3
	illegal
	cmpi.b	#0x9c,(%a1)
	illegal
	cmpi.b	#0x9c,(%a2)+
	addq.l	#1,%a2
	illegal
	cmpi.b	#0x9c,-(%a3)
	addq.l	#1,%a3
	illegal
	cmpi.b	#0x9c,10(%a4)
	illegal
	cmpi.b	#0x9c,2(%a5,%a6.w)
	illegal
	cmpi.b	#0x9c,0x7010.w
	illegal
	cmpi.b	#0x9c,0x12348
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
	cmpi.l	#0x12345678,0x7010.w
	illegal
	cmpi.l	#0x12345678,0x12348
	illegal
	addq.b	#1,%d3
	illegal
	addq.b	#1,(%a1)
	illegal
	addq.b	#1,(%a2)+
	addq.l	#1,%a2
	illegal
	addq.b	#1,-(%a3)
	addq.l	#1,%a3
	illegal
	addq.b	#1,10(%a4)
	illegal
	addq.b	#1,2(%a5,%a6.w)
	illegal
	addq.b	#1,0x7010.w
	illegal
	addq.b	#1,0x12348
	illegal
	addq.b	#8,%d3
	illegal
	addq.b	#8,(%a1)
	illegal
	addq.b	#8,(%a2)+
	addq.l	#1,%a2
	illegal
	addq.b	#8,-(%a3)
	addq.l	#1,%a3
	illegal
	addq.b	#8,10(%a4)
	illegal
	addq.b	#8,2(%a5,%a6.w)
	illegal
	addq.b	#8,0x7010.w
	illegal
	addq.b	#8,0x12348
	illegal
	addq.b	#3,%d3
	illegal
	addq.b	#3,(%a1)
	illegal
	addq.b	#3,(%a2)+
	addq.l	#1,%a2
	illegal
	addq.b	#3,-(%a3)
	addq.l	#1,%a3
	illegal
	addq.b	#3,10(%a4)
	illegal
	addq.b	#3,2(%a5,%a6.w)
	illegal
	addq.b	#3,0x7010.w
	illegal
	addq.b	#3,0x12348
	illegal
	addq.w	#1,%d3
	illegal
	addq.w	#1,(%a1)
	illegal
	addq.w	#1,(%a2)+
	illegal
	addq.w	#1,-(%a3)
	illegal
	addq.w	#1,10(%a4)
	illegal
	addq.w	#1,2(%a5,%a6.w)
	illegal
	addq.w	#1,0x7010.w
	illegal
	addq.w	#1,0x12348
	illegal
	addq.w	#8,%d3
	illegal
	addq.w	#8,(%a1)
	illegal
	addq.w	#8,(%a2)+
	illegal
	addq.w	#8,-(%a3)
	illegal
	addq.w	#8,10(%a4)
	illegal
	addq.w	#8,2(%a5,%a6.w)
	illegal
	addq.w	#8,0x7010.w
	illegal
	addq.w	#8,0x12348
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
	addq.w	#3,0x7010.w
	illegal
	addq.w	#3,0x12348
	illegal
	addq.w	#5,%a0
	illegal
	addq.l	#1,%d3
	illegal
	addq.l	#1,(%a1)
	illegal
	addq.l	#1,(%a2)+
	illegal
	addq.l	#1,-(%a3)
	illegal
	addq.l	#1,10(%a4)
	illegal
	addq.l	#1,2(%a5,%a6.w)
	illegal
	addq.l	#1,0x7010.w
	illegal
	addq.l	#1,0x12348
	illegal
	addq.l	#8,%d3
	illegal
	addq.l	#8,(%a1)
	illegal
	addq.l	#8,(%a2)+
	illegal
	addq.l	#8,-(%a3)
	illegal
	addq.l	#8,10(%a4)
	illegal
	addq.l	#8,2(%a5,%a6.w)
	illegal
	addq.l	#8,0x7010.w
	illegal
	addq.l	#8,0x12348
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
	addq.l	#3,0x7010.w
	illegal
	addq.l	#3,0x12348
	illegal
	addq.l	#5,%a0
	illegal
	subq.b	#1,%d3
	illegal
	subq.b	#1,(%a1)
	illegal
	subq.b	#1,(%a2)+
	addq.l	#1,%a2
	illegal
	subq.b	#1,-(%a3)
	addq.l	#1,%a3
	illegal
	subq.b	#1,10(%a4)
	illegal
	subq.b	#1,2(%a5,%a6.w)
	illegal
	subq.b	#1,0x7010.w
	illegal
	subq.b	#1,0x12348
	illegal
	subq.b	#8,%d3
	illegal
	subq.b	#8,(%a1)
	illegal
	subq.b	#8,(%a2)+
	addq.l	#1,%a2
	illegal
	subq.b	#8,-(%a3)
	addq.l	#1,%a3
	illegal
	subq.b	#8,10(%a4)
	illegal
	subq.b	#8,2(%a5,%a6.w)
	illegal
	subq.b	#8,0x7010.w
	illegal
	subq.b	#8,0x12348
	illegal
	subq.b	#3,%d3
	illegal
	subq.b	#3,(%a1)
	illegal
	subq.b	#3,(%a2)+
	addq.l	#1,%a2
	illegal
	subq.b	#3,-(%a3)
	addq.l	#1,%a3
	illegal
	subq.b	#3,10(%a4)
	illegal
	subq.b	#3,2(%a5,%a6.w)
	illegal
	subq.b	#3,0x7010.w
	illegal
	subq.b	#3,0x12348
	illegal
	subq.w	#1,%d3
	illegal
	subq.w	#1,(%a1)
	illegal
	subq.w	#1,(%a2)+
	illegal
	subq.w	#1,-(%a3)
	illegal
	subq.w	#1,10(%a4)
	illegal
	subq.w	#1,2(%a5,%a6.w)
	illegal
	subq.w	#1,0x7010.w
	illegal
	subq.w	#1,0x12348
	illegal
	subq.w	#8,%d3
	illegal
	subq.w	#8,(%a1)
	illegal
	subq.w	#8,(%a2)+
	illegal
	subq.w	#8,-(%a3)
	illegal
	subq.w	#8,10(%a4)
	illegal
	subq.w	#8,2(%a5,%a6.w)
	illegal
	subq.w	#8,0x7010.w
	illegal
	subq.w	#8,0x12348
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
	subq.w	#3,0x7010.w
	illegal
	subq.w	#3,0x12348
	illegal
	subq.w	#5,%a0
	illegal
	subq.l	#1,%d3
	illegal
	subq.l	#1,(%a1)
	illegal
	subq.l	#1,(%a2)+
	illegal
	subq.l	#1,-(%a3)
	illegal
	subq.l	#1,10(%a4)
	illegal
	subq.l	#1,2(%a5,%a6.w)
	illegal
	subq.l	#1,0x7010.w
	illegal
	subq.l	#1,0x12348
	illegal
	subq.l	#8,%d3
	illegal
	subq.l	#8,(%a1)
	illegal
	subq.l	#8,(%a2)+
	illegal
	subq.l	#8,-(%a3)
	illegal
	subq.l	#8,10(%a4)
	illegal
	subq.l	#8,2(%a5,%a6.w)
	illegal
	subq.l	#8,0x7010.w
	illegal
	subq.l	#8,0x12348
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
	subq.l	#3,0x7010.w
	illegal
	subq.l	#3,0x12348
	illegal
	subq.l	#5,%a0
	illegal
	tst.b	%d3
	illegal
	tst.b	(%a1)
	illegal
	tst.b	(%a2)+
	addq.l	#1,%a2
	illegal
	tst.b	-(%a3)
	addq.l	#1,%a3
	illegal
	tst.b	10(%a4)
	illegal
	tst.b	2(%a5,%a6.w)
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
	tst.l	0x7010.w
	illegal
	tst.l	0x12348
	illegal
	clr.b	%d3
	illegal
	clr.b	(%a1)
	illegal
	clr.b	(%a2)+
	addq.l	#1,%a2
	illegal
	clr.b	-(%a3)
	addq.l	#1,%a3
	illegal
	clr.b	10(%a4)
	illegal
	clr.b	2(%a5,%a6.w)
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
	clr.l	0x7010.w
	illegal
	clr.l	0x12348
	illegal
	neg.b	%d3
	illegal
	neg.b	(%a1)
	illegal
	neg.b	(%a2)+
	addq.l	#1,%a2
	illegal
	neg.b	-(%a3)
	addq.l	#1,%a3
	illegal
	neg.b	10(%a4)
	illegal
	neg.b	2(%a5,%a6.w)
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
	addq.l	#1,%a3
	illegal
	negx.b	10(%a4)
	illegal
	negx.b	2(%a5,%a6.w)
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
	addq.l	#1,%a3
	illegal
	not.b	10(%a4)
	illegal
	not.b	2(%a5,%a6.w)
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
	not.l	0x7010.w
	illegal
	not.l	0x12348
	illegal
	ext.w	%d1
	illegal
	ext.l	%d2
	illegal
	swap	%d3
	illegal
	moveq	#-100,%d4
	illegal
	moveq	#0,%d5
	illegal
	moveq	#127,%d6
	illegal
	asl.b	#1,%d7
	illegal
	asl.b	#8,%d7
	illegal
	asl.b	#5,%d7
	illegal
	asl.b	%d4,%d2
	illegal
	asl.b	%d0,%d7
	illegal
	asl.w	#1,%d7
	illegal
	asl.w	#8,%d7
	illegal
	asl.w	#5,%d7
	illegal
	asl.w	%d4,%d2
	illegal
	asl.w	%d0,%d7
	illegal
	asl.l	#1,%d7
	illegal
	asl.l	#8,%d7
	illegal
	asl.l	#5,%d7
	illegal
	asl.l	%d4,%d2
	illegal
	asl.l	%d0,%d7
	illegal
	asl.w	(%a1)
	illegal
	asl.w	(%a2)+
	illegal
	asl.w	-(%a3)
	illegal
	asl.w	10(%a4)
	illegal
	asl.w	2(%a5,%a6.w)
	illegal
	asl.w	0x7010.w
	illegal
	asl.w	0x12348
	illegal
	asr.b	#1,%d7
	illegal
	asr.b	#8,%d7
	illegal
	asr.b	#5,%d7
	illegal
	asr.b	%d4,%d2
	illegal
	asr.b	%d0,%d7
	illegal
	asr.w	#1,%d7
	illegal
	asr.w	#8,%d7
	illegal
	asr.w	#5,%d7
	illegal
	asr.w	%d4,%d2
	illegal
	asr.w	%d0,%d7
	illegal
	asr.l	#1,%d7
	illegal
	asr.l	#8,%d7
	illegal
	asr.l	#5,%d7
	illegal
	asr.l	%d4,%d2
	illegal
	asr.l	%d0,%d7
	illegal
	asr.w	(%a1)
	illegal
	asr.w	(%a2)+
	illegal
	asr.w	-(%a3)
	illegal
	asr.w	10(%a4)
	illegal
	asr.w	2(%a5,%a6.w)
	illegal
	asr.w	0x7010.w
	illegal
	asr.w	0x12348
	illegal
	lsl.b	#1,%d7
	illegal
	lsl.b	#8,%d7
	illegal
	lsl.b	#5,%d7
	illegal
	lsl.b	%d4,%d2
	illegal
	lsl.b	%d0,%d7
	illegal
	lsl.w	#1,%d7
	illegal
	lsl.w	#8,%d7
	illegal
	lsl.w	#5,%d7
	illegal
	lsl.w	%d4,%d2
	illegal
	lsl.w	%d0,%d7
	illegal
	lsl.l	#1,%d7
	illegal
	lsl.l	#8,%d7
	illegal
	lsl.l	#5,%d7
	illegal
	lsl.l	%d4,%d2
	illegal
	lsl.l	%d0,%d7
	illegal
	lsl.w	(%a1)
	illegal
	lsl.w	(%a2)+
	illegal
	lsl.w	-(%a3)
	illegal
	lsl.w	10(%a4)
	illegal
	lsl.w	2(%a5,%a6.w)
	illegal
	lsl.w	0x7010.w
	illegal
	lsl.w	0x12348
	illegal
	lsr.b	#1,%d7
	illegal
	lsr.b	#8,%d7
	illegal
	lsr.b	#5,%d7
	illegal
	lsr.b	%d4,%d2
	illegal
	lsr.b	%d0,%d7
	illegal
	lsr.w	#1,%d7
	illegal
	lsr.w	#8,%d7
	illegal
	lsr.w	#5,%d7
	illegal
	lsr.w	%d4,%d2
	illegal
	lsr.w	%d0,%d7
	illegal
	lsr.l	#1,%d7
	illegal
	lsr.l	#8,%d7
	illegal
	lsr.l	#5,%d7
	illegal
	lsr.l	%d4,%d2
	illegal
	lsr.l	%d0,%d7
	illegal
	lsr.w	(%a1)
	illegal
	lsr.w	(%a2)+
	illegal
	lsr.w	-(%a3)
	illegal
	lsr.w	10(%a4)
	illegal
	lsr.w	2(%a5,%a6.w)
	illegal
	lsr.w	0x7010.w
	illegal
	lsr.w	0x12348
	illegal
	rol.b	#1,%d7
	illegal
	rol.b	#8,%d7
	illegal
	rol.b	#5,%d7
	illegal
	rol.b	%d4,%d2
	illegal
	rol.b	%d0,%d7
	illegal
	rol.w	#1,%d7
	illegal
	rol.w	#8,%d7
	illegal
	rol.w	#5,%d7
	illegal
	rol.w	%d4,%d2
	illegal
	rol.w	%d0,%d7
	illegal
	rol.l	#1,%d7
	illegal
	rol.l	#8,%d7
	illegal
	rol.l	#5,%d7
	illegal
	rol.l	%d4,%d2
	illegal
	rol.l	%d0,%d7
	illegal
	rol.w	(%a1)
	illegal
	rol.w	(%a2)+
	illegal
	rol.w	-(%a3)
	illegal
	rol.w	10(%a4)
	illegal
	rol.w	2(%a5,%a6.w)
	illegal
	rol.w	0x7010.w
	illegal
	rol.w	0x12348
	illegal
	ror.b	#1,%d7
	illegal
	ror.b	#8,%d7
	illegal
	ror.b	#5,%d7
	illegal
	ror.b	%d4,%d2
	illegal
	ror.b	%d0,%d7
	illegal
	ror.w	#1,%d7
	illegal
	ror.w	#8,%d7
	illegal
	ror.w	#5,%d7
	illegal
	ror.w	%d4,%d2
	illegal
	ror.w	%d0,%d7
	illegal
	ror.l	#1,%d7
	illegal
	ror.l	#8,%d7
	illegal
	ror.l	#5,%d7
	illegal
	ror.l	%d4,%d2
	illegal
	ror.l	%d0,%d7
	illegal
	ror.w	(%a1)
	illegal
	ror.w	(%a2)+
	illegal
	ror.w	-(%a3)
	illegal
	ror.w	10(%a4)
	illegal
	ror.w	2(%a5,%a6.w)
	illegal
	ror.w	0x7010.w
	illegal
	ror.w	0x12348
	illegal
	roxl.b	#1,%d7
	illegal
	roxl.b	#8,%d7
	illegal
	roxl.b	#5,%d7
	illegal
	roxl.b	%d4,%d2
	illegal
	roxl.b	%d0,%d7
	illegal
	roxl.w	#1,%d7
	illegal
	roxl.w	#8,%d7
	illegal
	roxl.w	#5,%d7
	illegal
	roxl.w	%d4,%d2
	illegal
	roxl.w	%d0,%d7
	illegal
	roxl.l	#1,%d7
	illegal
	roxl.l	#8,%d7
	illegal
	roxl.l	#5,%d7
	illegal
	roxl.l	%d4,%d2
	illegal
	roxl.l	%d0,%d7
	illegal
	roxl.w	(%a1)
	illegal
	roxl.w	(%a2)+
	illegal
	roxl.w	-(%a3)
	illegal
	roxl.w	10(%a4)
	illegal
	roxl.w	2(%a5,%a6.w)
	illegal
	roxl.w	0x7010.w
	illegal
	roxl.w	0x12348
	illegal
	roxr.b	#1,%d7
	illegal
	roxr.b	#8,%d7
	illegal
	roxr.b	#5,%d7
	illegal
	roxr.b	%d4,%d2
	illegal
	roxr.b	%d0,%d7
	illegal
	roxr.w	#1,%d7
	illegal
	roxr.w	#8,%d7
	illegal
	roxr.w	#5,%d7
	illegal
	roxr.w	%d4,%d2
	illegal
	roxr.w	%d0,%d7
	illegal
	roxr.l	#1,%d7
	illegal
	roxr.l	#8,%d7
	illegal
	roxr.l	#5,%d7
	illegal
	roxr.l	%d4,%d2
	illegal
	roxr.l	%d0,%d7
	illegal
	roxr.w	(%a1)
	illegal
	roxr.w	(%a2)+
	illegal
	roxr.w	-(%a3)
	illegal
	roxr.w	10(%a4)
	illegal
	roxr.w	2(%a5,%a6.w)
	illegal
	roxr.w	0x7010.w
	illegal
	roxr.w	0x12348
	illegal
	btst	#3,%d6
	illegal
	btst	#3,(%a1)
	illegal
	btst	#3,(%a2)+
	illegal
	btst	#3,-(%a3)
	illegal
	btst	#3,10(%a4)
	illegal
	btst	#3,2(%a5,%a6.w)
	illegal
	btst	#3,0x7010.w
	illegal
	btst	#3,0x12348
	illegal
	btst	#31,%d6
	illegal
	btst	#7,(%a1)
	illegal
	btst	#7,(%a2)+
	illegal
	btst	#7,-(%a3)
	illegal
	btst	#7,10(%a4)
	illegal
	btst	#7,2(%a5,%a6.w)
	illegal
	btst	#7,0x7010.w
	illegal
	btst	#7,0x12348
	illegal
	btst	#17,%d6
	illegal
	btst	#5,(%a1)
	illegal
	btst	#5,(%a2)+
	illegal
	btst	#5,-(%a3)
	illegal
	btst	#5,10(%a4)
	illegal
	btst	#5,2(%a5,%a6.w)
	illegal
	btst	#5,0x7010.w
	illegal
	btst	#5,0x12348
	illegal
	btst	%d4,%d6
	illegal
	btst	%d4,(%a1)
	illegal
	btst	%d4,(%a2)+
	illegal
	btst	%d4,-(%a3)
	illegal
	btst	%d4,10(%a4)
	illegal
	btst	%d4,2(%a5,%a6.w)
	illegal
	btst	%d4,0x7010.w
	illegal
	btst	%d4,0x12348
	illegal
	btst	%d1,%d6
	illegal
	btst	%d1,(%a1)
	illegal
	btst	%d1,(%a2)+
	illegal
	btst	%d1,-(%a3)
	illegal
	btst	%d1,10(%a4)
	illegal
	btst	%d1,2(%a5,%a6.w)
	illegal
	btst	%d1,0x7010.w
	illegal
	btst	%d1,0x12348
	illegal
	bchg	#3,%d6
	illegal
	bchg	#3,(%a1)
	illegal
	bchg	#3,(%a2)+
	illegal
	bchg	#3,-(%a3)
	illegal
	bchg	#3,10(%a4)
	illegal
	bchg	#3,2(%a5,%a6.w)
	illegal
	bchg	#3,0x7010.w
	illegal
	bchg	#3,0x12348
	illegal
	bchg	#31,%d6
	illegal
	bchg	#7,(%a1)
	illegal
	bchg	#7,(%a2)+
	illegal
	bchg	#7,-(%a3)
	illegal
	bchg	#7,10(%a4)
	illegal
	bchg	#7,2(%a5,%a6.w)
	illegal
	bchg	#7,0x7010.w
	illegal
	bchg	#7,0x12348
	illegal
	bchg	#17,%d6
	illegal
	bchg	#5,(%a1)
	illegal
	bchg	#5,(%a2)+
	illegal
	bchg	#5,-(%a3)
	illegal
	bchg	#5,10(%a4)
	illegal
	bchg	#5,2(%a5,%a6.w)
	illegal
	bchg	#5,0x7010.w
	illegal
	bchg	#5,0x12348
	illegal
	bchg	%d4,%d6
	illegal
	bchg	%d4,(%a1)
	illegal
	bchg	%d4,(%a2)+
	illegal
	bchg	%d4,-(%a3)
	illegal
	bchg	%d4,10(%a4)
	illegal
	bchg	%d4,2(%a5,%a6.w)
	illegal
	bchg	%d4,0x7010.w
	illegal
	bchg	%d4,0x12348
	illegal
	bchg	%d1,%d6
	illegal
	bchg	%d1,(%a1)
	illegal
	bchg	%d1,(%a2)+
	illegal
	bchg	%d1,-(%a3)
	illegal
	bchg	%d1,10(%a4)
	illegal
	bchg	%d1,2(%a5,%a6.w)
	illegal
	bchg	%d1,0x7010.w
	illegal
	bchg	%d1,0x12348
	illegal
	bclr	#3,%d6
	illegal
	bclr	#3,(%a1)
	illegal
	bclr	#3,(%a2)+
	illegal
	bclr	#3,-(%a3)
	illegal
	bclr	#3,10(%a4)
	illegal
	bclr	#3,2(%a5,%a6.w)
	illegal
	bclr	#3,0x7010.w
	illegal
	bclr	#3,0x12348
	illegal
	bclr	#31,%d6
	illegal
	bclr	#7,(%a1)
	illegal
	bclr	#7,(%a2)+
	illegal
	bclr	#7,-(%a3)
	illegal
	bclr	#7,10(%a4)
	illegal
	bclr	#7,2(%a5,%a6.w)
	illegal
	bclr	#7,0x7010.w
	illegal
	bclr	#7,0x12348
	illegal
	bclr	#17,%d6
	illegal
	bclr	#5,(%a1)
	illegal
	bclr	#5,(%a2)+
	illegal
	bclr	#5,-(%a3)
	illegal
	bclr	#5,10(%a4)
	illegal
	bclr	#5,2(%a5,%a6.w)
	illegal
	bclr	#5,0x7010.w
	illegal
	bclr	#5,0x12348
	illegal
	bclr	%d4,%d6
	illegal
	bclr	%d4,(%a1)
	illegal
	bclr	%d4,(%a2)+
	illegal
	bclr	%d4,-(%a3)
	illegal
	bclr	%d4,10(%a4)
	illegal
	bclr	%d4,2(%a5,%a6.w)
	illegal
	bclr	%d4,0x7010.w
	illegal
	bclr	%d4,0x12348
	illegal
	bclr	%d1,%d6
	illegal
	bclr	%d1,(%a1)
	illegal
	bclr	%d1,(%a2)+
	illegal
	bclr	%d1,-(%a3)
	illegal
	bclr	%d1,10(%a4)
	illegal
	bclr	%d1,2(%a5,%a6.w)
	illegal
	bclr	%d1,0x7010.w
	illegal
	bclr	%d1,0x12348
	illegal
	bset	#3,%d6
	illegal
	bset	#3,(%a1)
	illegal
	bset	#3,(%a2)+
	illegal
	bset	#3,-(%a3)
	illegal
	bset	#3,10(%a4)
	illegal
	bset	#3,2(%a5,%a6.w)
	illegal
	bset	#3,0x7010.w
	illegal
	bset	#3,0x12348
	illegal
	bset	#31,%d6
	illegal
	bset	#7,(%a1)
	illegal
	bset	#7,(%a2)+
	illegal
	bset	#7,-(%a3)
	illegal
	bset	#7,10(%a4)
	illegal
	bset	#7,2(%a5,%a6.w)
	illegal
	bset	#7,0x7010.w
	illegal
	bset	#7,0x12348
	illegal
	bset	#17,%d6
	illegal
	bset	#5,(%a1)
	illegal
	bset	#5,(%a2)+
	illegal
	bset	#5,-(%a3)
	illegal
	bset	#5,10(%a4)
	illegal
	bset	#5,2(%a5,%a6.w)
	illegal
	bset	#5,0x7010.w
	illegal
	bset	#5,0x12348
	illegal
	bset	%d4,%d6
	illegal
	bset	%d4,(%a1)
	illegal
	bset	%d4,(%a2)+
	illegal
	bset	%d4,-(%a3)
	illegal
	bset	%d4,10(%a4)
	illegal
	bset	%d4,2(%a5,%a6.w)
	illegal
	bset	%d4,0x7010.w
	illegal
	bset	%d4,0x12348
	illegal
	bset	%d1,%d6
	illegal
	bset	%d1,(%a1)
	illegal
	bset	%d1,(%a2)+
	illegal
	bset	%d1,-(%a3)
	illegal
	bset	%d1,10(%a4)
	illegal
	bset	%d1,2(%a5,%a6.w)
	illegal
	bset	%d1,0x7010.w
	illegal
	bset	%d1,0x12348
	illegal
	mulu.w	%d1,%d1
	illegal
	mulu.w	(%a1),%d1
	illegal
	mulu.w	(%a2)+,%d1
	illegal
	mulu.w	-(%a3),%d1
	illegal
	mulu.w	8(%a4),%d1
	illegal
	mulu.w	6(%a5,%a6.w),%d1
	illegal
	mulu.w	0x7002.w,%d1
	illegal
	mulu.w	0x12344,%d1
	illegal
	mulu.w	2(%pc),%d1
	illegal
	mulu.w	4(%pc,%a6.w),%d1
	illegal
	mulu.w	#0xfffe,%d1
	illegal
	muls.w	%d1,%d1
	illegal
	muls.w	(%a1),%d1
	illegal
	muls.w	(%a2)+,%d1
	illegal
	muls.w	-(%a3),%d1
	illegal
	muls.w	8(%a4),%d1
	illegal
	muls.w	6(%a5,%a6.w),%d1
	illegal
	muls.w	0x7002.w,%d1
	illegal
	muls.w	0x12344,%d1
	illegal
	muls.w	2(%pc),%d1
	illegal
	muls.w	4(%pc,%a6.w),%d1
	illegal
	muls.w	#0xfffe,%d1
	illegal
	divu.w	%d1,%d7
	illegal
	divu.w	(%a1),%d7
	illegal
	divu.w	(%a2)+,%d7
	illegal
	divu.w	-(%a3),%d7
	illegal
	divu.w	8(%a4),%d7
	illegal
	divu.w	6(%a5,%a6.w),%d7
	illegal
	divu.w	0x7002.w,%d7
	illegal
	divu.w	0x12344,%d7
	illegal
	divu.w	2(%pc),%d7
	illegal
	divu.w	4(%pc,%a6.w),%d7
	illegal
	divu.w	#7,%d7
	illegal
	divu.w	#0,%d7
	illegal
	divs.w	%d1,%d7
	illegal
	divs.w	(%a1),%d7
	illegal
	divs.w	(%a2)+,%d7
	illegal
	divs.w	-(%a3),%d7
	illegal
	divs.w	8(%a4),%d7
	illegal
	divs.w	6(%a5,%a6.w),%d7
	illegal
	divs.w	0x7002.w,%d7
	illegal
	divs.w	0x12344,%d7
	illegal
	divs.w	2(%pc),%d7
	illegal
	divs.w	4(%pc,%a6.w),%d7
	illegal
	divs.w	#7,%d7
	illegal
	divs.w	#0,%d7
	illegal
	cmpm.b	(%a1)+,(%a2)+
	addq.l	#1,%a1
	addq.l	#1,%a2
	illegal
	cmpm.b	(%a3)+,(%a3)+
	addq.l	#1,%a3
	addq.l	#1,%a3
	illegal
	addx.b	%d1,%d2
	illegal
	subx.b	%d3,%d4
	illegal
	addx.b	-(%a1),-(%a2)
	addq.l	#1,%a1
	addq.l	#1,%a2
	illegal
	subx.b	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	cmpm.w	(%a1)+,(%a2)+
	illegal
	cmpm.w	(%a3)+,(%a3)+
	illegal
	addx.w	%d1,%d2
	illegal
	subx.w	%d3,%d4
	illegal
	addx.w	-(%a1),-(%a2)
	illegal
	subx.w	-(%a3),-(%a4)
	illegal
	cmpm.l	(%a1)+,(%a2)+
	illegal
	cmpm.l	(%a3)+,(%a3)+
	illegal
	addx.l	%d1,%d2
	illegal
	subx.l	%d3,%d4
	illegal
	addx.l	-(%a1),-(%a2)
	illegal
	subx.l	-(%a3),-(%a4)
	illegal
	exg	%d1,%d2
	illegal
	exg	%a0,%a0
	illegal
	exg	%d3,%a0
	illegal
	abcd	%d1,%d2
	illegal
	sbcd	%d3,%d4
	illegal
	abcd	-(%a1),-(%a2)
	addq.l	#1,%a1
	addq.l	#1,%a2
	illegal
	sbcd	-(%a3),-(%a4)
	addq.l	#1,%a3
	addq.l	#1,%a4
	illegal
	nbcd	%d5
	illegal
	nbcd	(%a1)
	illegal
	tas	%d1
	illegal
	tas	(%a2)
	illegal
	cmp.l	%d1,%d2
	bra.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bra.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbf	%d0,1b
	illegal
	st	%d6
	illegal
	sf	(%a1)
	illegal
	cmp.l	%d1,%d2
	bhi.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bhi.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbhi	%d0,1b
	illegal
	shi	%d6
	illegal
	shi	(%a1)
	illegal
	cmp.l	%d1,%d2
	bls.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bls.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbls	%d0,1b
	illegal
	sls	%d6
	illegal
	sls	(%a1)
	illegal
	cmp.l	%d1,%d2
	bcc.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bcc.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbcc	%d0,1b
	illegal
	scc	%d6
	illegal
	scc	(%a1)
	illegal
	cmp.l	%d1,%d2
	bcs.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bcs.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbcs	%d0,1b
	illegal
	scs	%d6
	illegal
	scs	(%a1)
	illegal
	cmp.l	%d1,%d2
	bne.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bne.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbne	%d0,1b
	illegal
	sne	%d6
	illegal
	sne	(%a1)
	illegal
	cmp.l	%d1,%d2
	beq.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	beq.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbeq	%d0,1b
	illegal
	seq	%d6
	illegal
	seq	(%a1)
	illegal
	cmp.l	%d1,%d2
	bvc.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bvc.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbvc	%d0,1b
	illegal
	svc	%d6
	illegal
	svc	(%a1)
	illegal
	cmp.l	%d1,%d2
	bvs.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bvs.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbvs	%d0,1b
	illegal
	svs	%d6
	illegal
	svs	(%a1)
	illegal
	cmp.l	%d1,%d2
	bpl.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bpl.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbpl	%d0,1b
	illegal
	spl	%d6
	illegal
	spl	(%a1)
	illegal
	cmp.l	%d1,%d2
	bmi.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bmi.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbmi	%d0,1b
	illegal
	smi	%d6
	illegal
	smi	(%a1)
	illegal
	cmp.l	%d1,%d2
	bge.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bge.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbge	%d0,1b
	illegal
	sge	%d6
	illegal
	sge	(%a1)
	illegal
	cmp.l	%d1,%d2
	blt.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	blt.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dblt	%d0,1b
	illegal
	slt	%d6
	illegal
	slt	(%a1)
	illegal
	cmp.l	%d1,%d2
	bgt.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	bgt.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dbgt	%d0,1b
	illegal
	sgt	%d6
	illegal
	sgt	(%a1)
	illegal
	cmp.l	%d1,%d2
	ble.s	1f
	addq.l	#1,%d3
1:	addq.l	#2,%d3
	illegal
	tst.w	%d4
	ble.w	1f
	not.l	%d5
1:	nop
	illegal
	moveq	#3,%d0
1:	add.l	%d0,%d1
	dble	%d0,1b
	illegal
	sle	%d6
	illegal
	sle	(%a1)
	illegal
	moveq	#19,%d0
1:	move.b	(%a1)+,(%a2)+
	subq.w	#1,%d0
	bne.s	1b
	addq.l	#1,%a1
	addq.l	#1,%a2
	illegal
	move.w	#300,%d0
1:	addq.l	#3,%d1
	eor.l	%d1,%d2
	dbra	%d0,1b
	illegal
	bsr.s	1f
	bra.s	2f
1:	addq.l	#1,%d5
	rts
2:	nop
	illegal
	bsr.w	1f
	bra.w	2f
1:	subq.l	#1,%d5
	rts
2:	nop
	illegal
	lea	1f(%pc),%a0
	jsr	(%a0)
	bra.s	2f
1:	not.w	%d7
	rts
2:	nop
	illegal
	jsr	1f(%pc)
	bra.s	2f
1:	neg.w	%d7
	rts
2:	nop
	illegal
	lea	1f(%pc),%a0
	jmp	(%a0)
	not.l	%d1
1:	nop
	illegal
	lea	-2(%pc),%a0
	jmp	8(%a0)
1:	nop
	illegal
	jmp	1f(%pc)
	not.l	%d1
1:	nop
	illegal
	lea	(%a1),%a0
	illegal
	lea	12(%a2),%a0
	illegal
	lea	0x1234.w,%a0
	illegal
	lea	0x23456,%a0
	illegal
	lea	6(%pc),%a0
	illegal
	lea	2(%a3,%d1.w),%a0
	illegal
	pea	(%a1)
	addq.l	#4,%sp
	illegal
	pea	12(%a2)
	move.l	(%sp)+,%d1
	illegal
	pea	0x1234.w
	addq.l	#4,%sp
	illegal
	pea	4(%pc)
	move.l	(%sp)+,%d2
	illegal
	link	%a0,#-16
	move.l	%d1,-4(%a0)
	unlk	%a0
	illegal
	movem.l	%d0-%d3/%a0,-(%sp)
	movem.l	(%sp)+,%d4-%d7/%a0
	illegal
	movem.w	%d1-%d2,-(%sp)
	movem.w	(%sp)+,%d3-%d4
	illegal
	movem.l	%d1/%d5,(%a1)
	illegal
	movem.w	%d1/%d5,8(%a2)
	illegal
	movem.l	(%a3),%d6-%d7
	illegal
	movem.w	4(%a4),%d0-%d1
	illegal
	movem.l	(%a5)+,%d2/%a0
	illegal
	movem.w	(%a1)+,%d3/%a0
	illegal
	movem.l	0x7020.w,%d1-%d2
	illegal
	trap	#5
	illegal
	chk	%d1,%d2
	illegal
	trapv
	illegal
	move	%sr,%d1
	illegal
	move	%d1,%ccr
	illegal
	ori	#0x1f,%ccr
	illegal
	andi	#0xe4,%ccr
	illegal
	eori	#0x0a,%ccr
	illegal
	move.w	#0x2700,%sr
	illegal
	movep.w	%d1,2(%a1)
	illegal
	movep.l	4(%a2),%d3
	illegal
	move	%usp,%a0
	illegal
	move	%a0,%usp
	illegal
	lea	3f(%pc),%a0
	move.w	4f(%pc),(%a0)
3:	addq.l	#1,%d1
	bra.s	5f
4:	subq.l	#1,%d1
5:	nop
	illegal
	cmp.w	%d2,%d3
	bra.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bra.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbf	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bhi.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bhi.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbhi	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bls.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bls.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbls	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bcc.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bcc.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbcc	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bcs.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bcs.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbcs	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bne.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bne.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbne	%d0,1b
	illegal
	cmp.w	%d2,%d3
	beq.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	beq.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbeq	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bvc.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bvc.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbvc	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bvs.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bvs.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbvs	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bpl.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bpl.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbpl	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bmi.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bmi.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbmi	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bge.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bge.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbge	%d0,1b
	illegal
	cmp.w	%d2,%d3
	blt.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	blt.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dblt	%d0,1b
	illegal
	cmp.w	%d2,%d3
	bgt.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	bgt.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dbgt	%d0,1b
	illegal
	cmp.w	%d2,%d3
	ble.s	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	tst.b	%d4
	ble.w	1f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	nop
	illegal
	moveq	#2,%d0
1:	subq.l	#1,%d5
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	dble	%d0,1b
	illegal
	bsr.s	1f
	bra.s	2f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	addq.l	#1,%d5
	rts
2:	nop
	illegal
	bsr.w	1f
	bra.w	2f
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
	addq.l	#1,%d1
1:	addq.l	#1,%d5
	rts
2:	nop
	illegal
	lea	1f-4(%pc),%a0
	jsr	4(%a0)
	bra.s	2f
1:	not.w	%d7
	rts
2:	nop
	illegal
	movem.w	%d1/%d5,(%a1)
	illegal
	movem.l	%d1/%d5,8(%a2)
	illegal
	movem.w	(%a3),%d6-%d7
	illegal
	movem.l	4(%a4),%d0-%d1
	illegal
	nop
	illegal
