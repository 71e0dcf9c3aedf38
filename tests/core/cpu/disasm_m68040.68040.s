| 68040 cache, MMU and MOVE16 instructions and control registers for the
| disassembler's comparison with an independent one.
	.text
	cinvl	%dc,(%a0)
	cinvp	%ic,(%a1)
	cinva	%bc
	cinva	%dc
	cpushl	%bc,(%a2)
	cpushp	%dc,(%a3)
	cpusha	%ic
	cpusha	%bc
	pflushn	(%a0)
	pflush	(%a1)
	pflushan
	pflusha
	ptestr	(%a2)
	ptestw	(%a3)
	move16	(%a0)+,(%a1)+
	move16	(%a2)+,0x12345678
	move16	0x12345678,(%a3)+
	move16	(%a4),0x1000
	move16	0xfffff000,(%a5)
	movec	%tc,%d0
	movec	%d1,%itt0
	movec	%itt1,%a2
	movec	%dtt0,%d3
	movec	%a4,%dtt1
	movec	%mmusr,%d5
	movec	%urp,%d6
	movec	%d7,%srp
	movec	%isp,%a0
	movec	%msp,%d1
	fmove.x	%fp0,%fp1
	fadd.d	(%a0),%fp2
	rts
