| Single instructions for the 68030's own forms. The image starts with a
| table of each snippet's offset from the image start (the tests load the
| image anywhere and index the table); the words the assembler refuses for
| a 68030 are given as words.
	.text
origin:
	.long	s_pmove_a0_tc - origin		| 0
	.long	s_pmovefd_a0_tc - origin	| 1
	.long	s_ptest_level0_a - origin	| 2
	.long	s_pflush_fc_mask_ea - origin	| 3
	.long	s_pbcc_w_0 - origin		| 4
	.long	s_pbcc_w_32 - origin		| 5
	.long	s_fnop - origin			| 6
	.long	s_callm - origin		| 7
	.long	s_movec_d0_cacr - origin	| 8
	.long	s_cpsave_3_a0 - origin		| 9
	.long	s_pmove_a0_crp - origin		| 10
	.long	s_pmove_tt0_a0 - origin		| 11
	.long	s_ptest_a0_level7_a1 - origin	| 12
	.long	s_fseq_a0inc - origin		| 13
	.long	s_fbgt_w - origin		| 14
	.long	s_fbeq_w - origin		| 15
	.long	s_fsave_a0dec - origin		| 16
	.long	s_fdbf_d0 - origin		| 17
	.long	s_end - origin			| 18

s_pmove_a0_tc:
	pmove	(%a0),%tc
s_pmovefd_a0_tc:
	pmovefd	(%a0),%tc
s_ptest_level0_a:
	.word	0xF010, 0x8330			| ptestr #0,(%a0),#0,%a1
s_pflush_fc_mask_ea:
	pflush	#1,#3,(8,%a0)
s_pbcc_w_0:
	.word	0xF080, 0x0100			| pbbs.w
s_pbcc_w_32:
	.word	0xF0A0, 0x0100
s_fnop:
	fnop
s_callm:
	.word	0x06D0, 0x0000			| callm #0,(%a0)
s_movec_d0_cacr:
	movec	%d0,%cacr
s_cpsave_3_a0:
	.word	0xF710				| cpSAVE of coprocessor 3 at (%a0)
s_pmove_a0_crp:
	pmove	(%a0),%crp
s_pmove_tt0_a0:
	pmove	%tt0,(%a0)
s_ptest_a0_level7_a1:
	ptestr	#5,(%a0),#7,%a1
s_fseq_a0inc:
	fseq	(%a0)+
s_fbgt_w:
	fbgt	s_fbgt_w + 0x40
s_fbeq_w:
	fbeq	s_fbeq_w + 0x40
s_fsave_a0dec:
	fsave	-(%a0)
s_fdbf_d0:
	fdbf	%d0,s_fdbf_d0 + 0x40
s_end:
	nop
