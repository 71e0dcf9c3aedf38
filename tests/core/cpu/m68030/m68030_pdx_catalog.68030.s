| 68030 instruction shapes for the differential test of the two 68030
| tiers, added to the 68020 and 68000 catalogues' units: the on-chip
| PMMU's instructions, which change or consult the translation while code
| runs from decoded blocks. Every unit ends with ILLEGAL, which the test
| uses as the separator and never runs. The first three units are the
| stubs the exception vectors lead to (stop; return; return past the
| one-word instruction that raised the exception). A1-A6 are bases the
| test keeps at even data addresses, A0 is scratch.
	.text
	stop	#0x2700
	illegal
	rte
	illegal
	addq.l	#2,2(%sp)
	rte
	illegal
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
