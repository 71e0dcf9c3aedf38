| Coprocessor instructions for the 68020 line-F tests: the MC68851's and the
| 68881's. As in m68020_snippets.68020.s the image starts with a table of
| each snippet's offset; the last list holds words the assembler refuses to
| produce.
	.text
origin:
	.long	s_pmove_a0_tc - origin		| 0
	.long	s_pmove_a0_crp - origin		| 1
	.long	s_pmove_a0_cal - origin		| 2
	.long	s_pmove_a0_bac3 - origin	| 3
	.long	s_pmove_pcsr_d0 - origin	| 4
	.long	s_pmove_tc_a1dec - origin	| 5
	.long	s_pmove_crp_a1inc - origin	| 6
	.long	s_pmove_a0_ac - origin		| 7
	.long	s_pflush_1_5 - origin		| 8
	.long	s_pflushr_a0 - origin		| 9
	.long	s_pvalid_val_a0 - origin	| 10
	.long	s_pvalid_a2_a0 - origin		| 11
	.long	s_ptestr_5_a0_7_a1 - origin	| 12
	.long	s_ploadr_5_a0 - origin		| 13
	.long	s_pbbs_w - origin		| 14
	.long	s_pbbc_l - origin		| 15
	.long	s_pdbbs_d0 - origin		| 16
	.long	s_psbs_a0inc - origin		| 17
	.long	s_ptrapbs_l - origin		| 18
	.long	s_psave_a7dec - origin		| 19
	.long	s_psave_a0 - origin		| 20
	.long	s_prestore_a0inc - origin	| 21
	.long	s_fbf_w - origin		| 22
	.long	s_fbf_l - origin		| 23
	.long	s_fbeq_w - origin		| 24
	.long	s_fdbf_d3 - origin		| 25
	.long	s_ftrapgt_l - origin		| 26
	.long	s_fsave_a7dec - origin		| 27
	.long	s_fsave_a0 - origin		| 28
	.long	s_frestore_a0inc - origin	| 29
	.long	s_fsgt_a0inc - origin		| 30
	.long	s_fmove_l_1_fp0 - origin	| 31
	.long	s_fbgt_w - origin		| 32
	.long	s_fmove_x_fp0_fp0 - origin	| 33
	.long	s_frestore_a0 - origin		| 34
	.long	s_pflusha - origin		| 35
	.long	s_fsave_a0dec - origin		| 36
	.long	s_illegal_words - origin	| 37
	.long	s_illegal_words_end - origin	| 38
	.long	s_pmove_bad_round - origin	| 39
s_pmove_a0_tc:
	pmove	(%a0),%tc
s_pmove_a0_crp:
	pmove	(%a0),%crp
s_pmove_a0_cal:
	pmove	(%a0),%cal
s_pmove_a0_bac3:
	pmove	(%a0),%bac3
s_pmove_pcsr_d0:
	pmove	%pcsr,%d0
s_pmove_tc_a1dec:
	pmove	%tc,-(%a1)
s_pmove_crp_a1inc:
	pmove	%crp,(%a1)+
s_pmove_a0_ac:
	pmove	(%a0),%ac
s_pflush_1_5:
	pflush	#1,#5
s_pflushr_a0:
	pflushr	(%a0)
s_pvalid_val_a0:
	pvalid	%val,(%a0)
s_pvalid_a2_a0:
	pvalid	%a2,(%a0)
s_ptestr_5_a0_7_a1:
	ptestr	#5,(%a0),#7,%a1
s_ploadr_5_a0:
	ploadr	#5,(%a0)
s_pbbs_w:
	pbbs	s_pbbs_w+0x12
s_pbbc_l:
	pbbc	s_pbbc_l+0x10002
s_pdbbs_d0:
	pdbbs	%d0,s_pdbbs_d0+0x20
s_psbs_a0inc:
	psbs	(%a0)+
s_ptrapbs_l:
	ptrapbs.l	#0x12345678
s_psave_a7dec:
	psave	-(%a7)
s_psave_a0:
	psave	(%a0)
s_prestore_a0inc:
	prestore	(%a0)+
s_fbf_w:
	fbf	s_fbf_w+2
s_fbf_l:
	fbfl	s_fbf_l+2
s_fbeq_w:
	fbeq	s_fbeq_w+0x12
s_fdbf_d3:
	fdbf	%d3,s_fdbf_d3+0x20
s_ftrapgt_l:
	ftrapgt.l	#0x12345678
s_fsave_a7dec:
	fsave	-(%a7)
s_fsave_a0:
	fsave	(%a0)
s_frestore_a0inc:
	frestore	(%a0)+
s_fsgt_a0inc:
	fsgt	(%a0)+
s_fmove_l_1_fp0:
	fmove.l	#1,%fp0
s_fbgt_w:
	fbgt	s_fbgt_w+0x12
s_fmove_x_fp0_fp0:
	fmove.x	%fp0,%fp0
s_frestore_a0:
	frestore	(%a0)
s_pflusha:
	pflusha
s_fsave_a0dec:
	fsave	-(%a0)
s_illegal_words:
	.word	0xF000, 0x6400	| PMOVE D0,PCSR: PCSR is read-only
	.word	0xF010, 0x8300	| PTEST with A set at level 0
	.word	0xF091, 0x0010	| PBcc with condition 17
	.word	0xF710		| coprocessor 3 save shape, (A0)
	.word	0xF520		| coprocessor 2 save shape, -(A0)
	.word	0xF510		| coprocessor 2 save shape, (A0)
s_illegal_words_end:
s_pmove_bad_round:
	pmove	(%a0)+,%bad1
	pmove	(%a0)+,%bad2
	pmove	(%a0)+,%bad3
	pmove	(%a0)+,%bad4
	pmove	(%a0)+,%bad5
	pmove	(%a0)+,%bad6
	pmove	(%a0)+,%bad7
	pmove	%bad1,(%a1)+
	pmove	%bad2,(%a1)+
	pmove	%bad3,(%a1)+
	pmove	%bad4,(%a1)+
	pmove	%bad5,(%a1)+
	pmove	%bad6,(%a1)+
	pmove	%bad7,(%a1)+
