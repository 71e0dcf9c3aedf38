| MC68851 PMMU instructions for the disassembler's comparison with an
| independent one. PMOVE is shown for control alterable operands only, as on
| the 68030; the 68851's register and increment forms show as data. PTRAPcc
| with an operand is left to the unit tests: the reference disassembler
| miscounts it.
	.text
	pmove	%tc,(%a0)
	pmove	(%a0),%tc
	pmove	%drp,(%a1)
	pmove	(8,%a1),%drp
	pmove	%srp,(%a7)
	pmove	(-2,%a7,%d0.w*8),%srp
	pmove	%crp,0x1234.w
	pmove	0x12345678,%crp
	pmove	%cal,(%a0)
	pmove	(%a1),%cal
	pmove	%val,(%a2)
	pmove	%scc,(%a3)
	pmove	(%a4),%ac
	pmove	%psr,(%a0)
	pmove	(%a0),%psr
	pmove	%pcsr,(%a1)
	pmove	%bad3,(%a0)
	pmove	(%a0),%bad0
	pmove	%bac7,(%a1)
	pmove	(%a1),%bac2
	ploadr	%d1,(%a0)
	ploadw	#3,(8,%a1)
	ploadr	%sfc,(%a2)
	ploadw	%dfc,0x1234.w
	pflusha
	pflush	#1,#3
	pflush	%d2,#7
	pflush	%sfc,#0,(%a0)
	pflush	#5,#2,(16,%a3)
	pflushs	#1,#3
	pvalid	%val,(%a0)
	pvalid	%a1,(4,%a2)
	ptestr	#1,(%a0),#7,%a2
	ptestw	%sfc,(%a0),#0
	ptestr	%d3,0x12345678,#3
	ptestw	#7,(%a1),#1,%a7
	pflushr	(%a0)
	pflushr	(8,%a1)
	pbbs	.+10
	pbcc	.-0x100
	pbgs	.+0x100000
	pbls	.
	psbs	%d0
	psac	(%a0)
	pswc	(4,%a1)
	pdbbs	%d0,.
	pdbic	%d3,.+0x100
	ptrapbs
	psave	(%a0)
	psave	-(%a7)
	prestore	(%a7)+
	prestore	(.+0x10,%pc)
	rts
