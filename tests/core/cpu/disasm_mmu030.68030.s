| 68030 PMMU instructions for the disassembler's comparison with an
| independent one.
	.text
	pmove	%tt0,(%a0)
	pmove	(%a0),%tt1
	pmovefd	(%a1),%tt0
	pmove	%tc,(%a2)
	pmovefd	(%a2),%tc
	pmove	(%a3),%srp
	pmovefd	(%a3),%crp
	pmove	%psr,(%a4)
	pmove	(%a4),%psr
	ptestr	#1,(%a0),#7
	ptestw	%dfc,(%a1),#3,%a2
	ptestr	%d0,(4,%a3),#0
	pflush	#1,#3
	pflush	%sfc,#7,(%a0)
	pflusha
	ploadr	#5,(%a0)
	ploadw	%d1,(%a1)
	rts
