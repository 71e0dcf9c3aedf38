| Single instructions for the 68040 core tests, in the layout of the 68020
| snippet image: a table of offsets from the image start, then the code.
	.text
origin:
	.long	s_movec_d0_tc - origin		| 0
	.long	s_movec_dtt1_d1 - origin	| 1
	.long	s_movec_d0_urp - origin		| 2
	.long	s_movec_caar_d0 - origin	| 3
	.long	s_rtm_d0 - origin		| 4
	.long	s_trap_15 - origin		| 5
	.long	s_divu_w_d1_d0 - origin		| 6
	.long	s_movec_msp_d2 - origin		| 7
	.long	s_fmove_l_d0_fp0 - origin	| 8
	.long	s_fdbf_d0 - origin	| 9
	.long	s_fsave_a7dec - origin	| 10
	.long	s_frestore_a0inc - origin	| 11
	.long	s_cinva_bc - origin	| 12
	.long	s_cinv_scope0 - origin	| 13
	.long	s_pflusha - origin	| 14
	.long	s_ptestr_a0 - origin	| 15
	.long	s_ptestw_a0 - origin	| 16
	.long	s_move16_a0inc_a0inc - origin	| 17
	.long	s_move16_a1inc_abs - origin	| 18
	.long	s_cp4_type0 - origin	| 19
	.long	s_cp4_save - origin	| 20
	.long	s_aline - origin	| 21
	.long	s_fseq_a7dec - origin	| 22
	.long	s_ftrapt - origin	| 23
	.long	s_fbngt_w - origin	| 24
	.long	s_end - origin			| 25
s_movec_d0_tc:
	movec	%d0,%tc
s_movec_dtt1_d1:
	movec	%dtt1,%d1
s_movec_d0_urp:
	movec	%d0,%urp
s_movec_caar_d0:
	.word	0x4E7A		| MOVEC CAAR,D0: the 68040 has no CAAR
	.word	0x0802
s_rtm_d0:
	.word	0x06C0		| RTM D0 of the 68020
s_trap_15:
	trap	#15
s_divu_w_d1_d0:
	divu.w	%d1,%d0
s_movec_msp_d2:
	movec	%msp,%d2
s_fmove_l_d0_fp0:
	fmove.l	%d0,%fp0
s_fdbf_d0:
	fdbf	%d0,s_fdbf_d0
s_fsave_a7dec:
	fsave	-(%a7)
s_frestore_a0inc:
	frestore (%a0)+
s_cinva_bc:
	cinva	%bc
s_cinv_scope0:
	.word	0xF4C0		| CINV with scope 0
s_pflusha:
	pflusha
s_ptestr_a0:
	ptestr	(%a0)
s_ptestw_a0:
	ptestw	(%a0)
s_move16_a0inc_a0inc:
	move16	(%a0)+,(%a0)+
s_move16_a1inc_abs:
	move16	(%a1)+,0x2000
s_cp4_type0:
	.word	0xF800		| coprocessor 4, general type
s_cp4_save:
	.word	0xF910		| coprocessor 4, save type, (A0)
s_aline:
	.word	0xA9F0
s_fseq_a7dec:
	fseq	-(%a7)
s_ftrapt:
	ftrapt
s_fbngt_w:
	fbngt	s_fbngt_w		| the word form: the target is near
s_end:
