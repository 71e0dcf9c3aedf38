| Single instructions for the 68020 core tests. The image starts with a
| table of each snippet's offset from the image start (the tests load the
| image anywhere and index the table); the illegal list holds words the
| assembler refuses to produce.
	.text
origin:
	.long	s_move_l_a0inc_d1 - origin	| 0
	.long	s_move_w_a1inc_a2inc - origin	| 1
	.long	s_move_l_a0_d0 - origin		| 2
	.long	s_moveq_m1_d3 - origin		| 3
	.long	s_beq_l - origin		| 4
	.long	s_bsr_w - origin		| 5
	.long	s_move_b_d0_a7inc - origin	| 6
	.long	s_move_b_d0_a7dec - origin	| 7
	.long	s_move_b_d0_a6inc - origin	| 8
	.long	s_neg_b_a3dec - origin		| 9
	.long	s_clr_w_a0 - origin		| 10
	.long	s_movem_l_d0a0_a0dec - origin	| 11
	.long	s_movem_w_a1inc_d0a1 - origin	| 12
	.long	s_movem_l_a2_d0d3 - origin	| 13
	.long	s_muls_l_d1_d2d2 - origin	| 14
	.long	s_divs_l_m1_d0 - origin		| 15
	.long	s_divu_l_d1_d0 - origin		| 16
	.long	s_movec_d0_cacr - origin	| 17
	.long	s_stop_2000 - origin		| 18
	.long	s_reset - origin		| 19
	.long	s_bkpt_2 - origin		| 20
	.long	s_trap_3 - origin		| 21
	.long	s_chk_w_10_d0 - origin		| 22
	.long	s_rte - origin			| 23
	.long	s_rts - origin			| 24
	.long	s_nops - origin			| 25
	.long	s_move_l_full_ext - origin	| 26
	.long	s_move_l_pc_full_bs - origin	| 27
	.long	s_move_w_d0_sr - origin		| 28
	.long	s_link_l_a6 - origin		| 29
	.long	s_rtd_8 - origin		| 30
	.long	s_negx_b_a0 - origin		| 31
	.long	s_move_b_a0_d0 - origin		| 32
	.long	s_bra_s - origin		| 33
	.long	s_pack_a7 - origin		| 34
	.long	s_unpk_d0_d1 - origin		| 35
	.long	s_dbf_d0 - origin		| 36
	.long	s_trapt_w - origin		| 37
	.long	s_trapcc_l - origin		| 38
	.long	s_addx_w_predec - origin	| 39
	.long	s_divs_w_2_d0 - origin		| 40
	.long	s_subq_b_a7inc - origin		| 41
	.long	s_cmp2_b_a0_d1 - origin		| 42
	.long	s_chk2_l_a0_d1 - origin		| 43
	.long	s_asr_w_a0 - origin		| 44
	.long	s_roxl_w_a0 - origin		| 45
	.long	s_moves_l_a0_a0inc - origin	| 46
	.long	s_moves_w_a1_d2 - origin	| 47
	.long	s_rtm_d0 - origin		| 48
	.long	s_callm_a0 - origin		| 49
	.long	s_bfextu_a0_d1_8 - origin	| 50
	.long	s_bfins_a0_7_32 - origin	| 51
	.long	s_bset_33_d0 - origin		| 52
	.long	s_andi_sr - origin		| 53
	.long	s_bfchg_a0_4_8 - origin		| 54
	.long	s_trapf_w - origin	| 55
	.long	s_trapeq_l - origin	| 56
	.long	s_st_a0 - origin	| 57
	.long	s_divu_w_0_d0 - origin	| 58
	.long	s_divu_w_1_d0 - origin	| 59
	.long	s_divs_w_m1_d0 - origin	| 60
	.long	s_sbcd_d0_d1 - origin	| 61
	.long	s_abcd_d0_d1 - origin	| 62
	.long	s_sbcd_a7dec_a7dec - origin	| 63
	.long	s_pack_d0_d1_0 - origin	| 64
	.long	s_add_b_d0_a7inc - origin	| 65
	.long	s_add_b_d0_a6inc - origin	| 66
	.long	s_sub_b_a7dec_d1 - origin	| 67
	.long	s_sub_b_a6dec_d1 - origin	| 68
	.long	s_addx_b_a7dec_a7dec - origin	| 69
	.long	s_abcd_a0dec_a0dec - origin	| 70
	.long	s_cmpm_w_a3inc_a3inc - origin	| 71
	.long	s_eor_l_d1_d2 - origin	| 72
	.long	s_cmpm_l_a2inc_a1inc - origin	| 73
	.long	s_sub_w_d0_a1inc - origin	| 74
	.long	s_asl_w_a0inc - origin	| 75
	.long	s_bfchg_a0_7_32 - origin	| 76
	.long	s_illegal_words - origin	| 77
	.long	s_illegal_words_end - origin	| 78
	.long	s_pack_a1dec_a2dec - origin	| 79
	.long	s_unpk_a1dec_a2dec - origin	| 80

s_move_l_a0inc_d1:
	move.l	(%a0)+,%d1
s_move_w_a1inc_a2inc:
	move.w	(%a1)+,(%a2)+
s_move_l_a0_d0:
	move.l	(%a0),%d0
s_moveq_m1_d3:
	moveq	#-1,%d3
s_beq_l:
	beq.l	s_beq_l+0x1000
s_bsr_w:
	bsr.w	s_bsr_w+0x102
s_move_b_d0_a7inc:
	move.b	%d0,(%a7)+
s_move_b_d0_a7dec:
	move.b	%d0,-(%a7)
s_move_b_d0_a6inc:
	move.b	%d0,(%a6)+
s_neg_b_a3dec:
	neg.b	-(%a3)
s_clr_w_a0:
	clr.w	(%a0)
s_movem_l_d0a0_a0dec:
	movem.l	%d0/%a0,-(%a0)
s_movem_w_a1inc_d0a1:
	movem.w	(%a1)+,%d0/%a1
s_movem_l_a2_d0d3:
	movem.l	(%a2),%d0-%d3
s_muls_l_d1_d2d2:
	muls.l	%d1,%d2:%d2
s_divs_l_m1_d0:
	divs.l	#-1,%d0
s_divu_l_d1_d0:
	divu.l	%d1,%d0
s_movec_d0_cacr:
	movec	%d0,%cacr
s_stop_2000:
	stop	#0x2000
s_reset:
	reset
s_bkpt_2:
	bkpt	#2
s_trap_3:
	trap	#3
s_chk_w_10_d0:
	chk.w	#10,%d0
s_rte:
	rte
s_rts:
	rts
s_nops:
	nop
	nop
	nop
	nop
	nop
	nop
s_move_l_full_ext:
	move.l	([8,%a0,%d1.l*4],12),%d2
s_move_l_pc_full_bs:
	move.l	([%zpc,%d1.w*2],-4),%d2
s_move_w_d0_sr:
	move.w	%d0,%sr
s_link_l_a6:
	link.l	%a6,#-8
s_rtd_8:
	rtd	#8
s_negx_b_a0:
	negx.b	(%a0)
s_move_b_a0_d0:
	move.b	(%a0),%d0
s_bra_s:
	bra.s	s_bra_s+0x10
s_pack_a7:
	pack	-(%a7),-(%a7),#0
s_unpk_d0_d1:
	unpk	%d0,%d1,#0x3030
s_dbf_d0:
	dbf	%d0,s_dbf_d0+0x40
s_trapt_w:
	trapt.w	#0x1234
s_trapcc_l:
	trapcc.l #0x12345678
s_addx_w_predec:
	addx.w	-(%a0),-(%a1)
s_divs_w_2_d0:
	divs.w	#2,%d0
s_subq_b_a7inc:
	subq.b	#1,(%a7)+
s_cmp2_b_a0_d1:
	cmp2.b	(%a0),%d1
s_chk2_l_a0_d1:
	chk2.l	(%a0),%d1
s_asr_w_a0:
	asr.w	(%a0)
s_roxl_w_a0:
	roxl.w	(%a0)
s_moves_l_a0_a0inc:
	moves.l	%a0,(%a0)+
s_moves_w_a1_d2:
	moves.w	(%a1),%d2
s_rtm_d0:
	rtm	%d0
s_callm_a0:
	callm	#4,(%a0)
s_bfextu_a0_d1_8:
	bfextu	(%a0){%d1:8},%d2
s_bfins_a0_7_32:
	bfins	%d1,(%a0){7:32}
s_bset_33_d0:
	bset	#33,%d0
s_andi_sr:
	andi.w	#0xDFFF,%sr
s_bfchg_a0_4_8:
	bfchg	(%a0){4:8}
s_trapf_w:
	trapf.w	#0x1234
s_trapeq_l:
	trapeq.l	#0x12345678
s_st_a0:
	st	(%a0)
s_divu_w_0_d0:
	divu.w	#0,%d0
s_divu_w_1_d0:
	divu.w	#1,%d0
s_divs_w_m1_d0:
	divs.w	#-1,%d0
s_sbcd_d0_d1:
	sbcd	%d0,%d1
s_abcd_d0_d1:
	abcd	%d0,%d1
s_sbcd_a7dec_a7dec:
	sbcd	-(%a7),-(%a7)
s_pack_d0_d1_0:
	pack	%d0,%d1,#0
s_add_b_d0_a7inc:
	add.b	%d0,(%a7)+
s_add_b_d0_a6inc:
	add.b	%d0,(%a6)+
s_sub_b_a7dec_d1:
	sub.b	-(%a7),%d1
s_sub_b_a6dec_d1:
	sub.b	-(%a6),%d1
s_addx_b_a7dec_a7dec:
	addx.b	-(%a7),-(%a7)
s_abcd_a0dec_a0dec:
	abcd	-(%a0),-(%a0)
s_cmpm_w_a3inc_a3inc:
	cmpm.w	(%a3)+,(%a3)+
s_eor_l_d1_d2:
	eor.l	%d1,%d2
s_cmpm_l_a2inc_a1inc:
	cmpm.l	(%a2)+,(%a1)+
s_sub_w_d0_a1inc:
	sub.w	%d0,(%a1)+
s_asl_w_a0inc:
	asl.w	(%a0)+
s_bfchg_a0_7_32:
	bfchg	(%a0){7:32}
s_illegal_words:
	.word	0x77FF		| MOVEQ with bit 8 set
	.word	0x4E7B		| MOVEC with control code $003, not a 68020 register
	.word	0x0003
	.word	0xA123		| line A
	.word	0x1048		| MOVE.B A0,D0: no byte access to An
	.word	0x4AFA		| TAS (d16,PC): not alterable
	.word	0x5208		| ADDQ.B #1,A0: no byte access to An
	.word	0xE9D8		| BFEXTU (A0)+: not a control mode
	.word	0xEAFA		| BFCHG (d16,PC): not alterable
s_illegal_words_end:
s_pack_a1dec_a2dec:
	pack	-(%a1),-(%a2),#0x0101
s_unpk_a1dec_a2dec:
	unpk	-(%a1),-(%a2),#0x3030
