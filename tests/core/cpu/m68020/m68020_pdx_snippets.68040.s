| Instructions for the 68020 predecoded tests, assembled for the 68040 so
| that its line-F encodings the 68020 does not have (MOVE16, CINV, CPUSH,
| and the 68040's PFLUSH and PTEST) can be written: the 68020 takes the
| line-F exception for each, whichever tier runs it. Last, a word branch
| within the page. The image starts with a table of each instruction's
| offset, the end last.
	.text
origin:
	.long	s_move16_inc_inc - origin
	.long	s_move16_inc_abs - origin
	.long	s_move16_ind_abs - origin
	.long	s_move16_abs_ind - origin
	.long	s_move16_abs_inc - origin
	.long	s_cinva - origin
	.long	s_cinvl - origin
	.long	s_cinvp - origin
	.long	s_cpusha - origin
	.long	s_cpushl - origin
	.long	s_cpushp - origin
	.long	s_pflushn - origin
	.long	s_pflush - origin
	.long	s_pflushan - origin
	.long	s_pflusha - origin
	.long	s_ptestw - origin
	.long	s_ptestr - origin
	.long	s_bra_w - origin
	.long	s_end - origin
s_move16_inc_inc:
	move16	(%a0)+,(%a1)+
s_move16_inc_abs:
	move16	(%a2)+,0x4000
s_move16_ind_abs:
	move16	(%a2),0x4000
s_move16_abs_ind:
	move16	0x4000,(%a3)
s_move16_abs_inc:
	move16	0x4000,(%a3)+
s_cinva:
	cinva	%bc
s_cinvl:
	cinvl	%dc,(%a0)
s_cinvp:
	cinvp	%ic,(%a1)
s_cpusha:
	cpusha	%dc
s_cpushl:
	cpushl	%bc,(%a2)
s_cpushp:
	cpushp	%ic,(%a3)
s_pflushn:
	pflushn	(%a0)
s_pflush:
	pflush	(%a1)
s_pflushan:
	pflushan
s_pflusha:
	pflusha
s_ptestw:
	ptestw	(%a2)
s_ptestr:
	ptestr	(%a3)
s_bra_w:
	bra.w	1f
	.rept	8
	nop
	.endr
1:	nop
s_end:
	nop
