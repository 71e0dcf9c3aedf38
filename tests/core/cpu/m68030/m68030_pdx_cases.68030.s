| Instructions for the 68030 predecoded tier's tests, each followed by the
| code its case runs next. The image starts with a table of each case's
| offset from the image start; the tests copy a case's bytes where they
| need them. The words the assembler refuses for a 68030 are given as
| words.
	.text
origin:
	.long	c_pflusha - origin		| 0
	.long	c_pmove_tc - origin		| 1
	.long	c_pmovefd_tc - origin		| 2
	.long	c_pmove_crp - origin		| 3
	.long	c_pmove_tt0 - origin		| 4
	.long	c_pflush_fc - origin		| 5
	.long	c_moveq_1 - origin		| 6
	.long	c_moveq_2 - origin		| 7
	.long	c_rte - origin			| 8
	.long	c_link_a7 - origin		| 9
	.long	c_pbbs_w - origin		| 10
	.long	c_dbf - origin			| 11
	.long	c_bsr_in - origin		| 12
	.long	c_callm - origin		| 13
	.long	c_pflusha_user - origin		| 14
	.long	c_fault_mid_slice - origin	| 15
	.long	c_stop - origin			| 16
	.long	c_moveq_bit8 - origin		| 17
	.long	c_line_a - origin		| 18
	.long	c_move_b_a0_d0 - origin		| 19
	.long	c_addq_b_a0 - origin		| 20
	.long	c_trapne_l - origin		| 21
	.long	c_st_a7dec - origin		| 22
	.long	c_move_b_a7inc - origin		| 23
	.long	c_bra_l - origin		| 24
	.long	c_cross - origin		| 25
	.long	c_movem_a7 - origin		| 26
	.long	c_pmove_tc_a0inc - origin	| 27
	.long	c_illegal - origin		| 28
	.long	c_move_l_a0inc_a1inc - origin	| 29
	.long	c_move_l_d0_a1dec - origin	| 30
	.long	c_movea_w_imm - origin		| 31
	.long	c_bsr_w - origin		| 32
	.long	c_fbne_w - origin		| 33
	.long	c_fbne_l - origin		| 34
	.long	c_end - origin			| 35

| Translation changes, each four bytes long, then the instruction at
| offset 4 of the code page (the tests put moveq #1 or moveq #2 there).
c_pflusha:
	pflusha
c_pmove_tc:
	pmove	(%a0),%tc
c_pmovefd_tc:
	pmovefd	(%a0),%tc
c_pmove_crp:
	pmove	(%a0),%crp
c_pmove_tt0:
	pmove	(%a0),%tt0
c_pflush_fc:
	pflush	#6,#7
c_moveq_1:
	moveq	#1,%d0
	stop	#0x2700
c_moveq_2:
	moveq	#2,%d0
	stop	#0x2700
| Control flow and system forms.
c_rte:
	rte
c_link_a7:
	link	%a7,#-8
	nop
c_pbbs_w:
	.word	0xF081, 0x0100			| pbbs.w: never taken on a 68030
	nop
c_dbf:
	dbf	%d0,c_dbf
	nop
c_bsr_in:
	bsr.s	1f
	nop
1:	nop
c_callm:
	.word	0x06D0, 0x0000			| callm #0,(%a0)
c_pflusha_user:
	pflusha
c_fault_mid_slice:
	moveq	#5,%d2
	move.l	(%a3),%d1
	moveq	#7,%d3
	nop
c_stop:
	stop	#0x2000
	nop
c_moveq_bit8:
	.word	0x7101				| moveq with bit 8 set
c_line_a:
	.word	0xA123
c_move_b_a0_d0:
	.word	0x1008				| move.b %a0,%d0
c_addq_b_a0:
	.word	0x5208				| addq.b #1,%a0
c_trapne_l:
	trapne.l #0x12345678
	nop
c_st_a7dec:
	st	-(%a7)
	nop
c_move_b_a7inc:
	move.b	(%a7)+,%d0
	nop
c_bra_l:
	bra.l	1f
	nop
1:	nop
c_cross:
	addq.l	#1,%d2
	addq.l	#1,%d2
c_movem_a7:
	movem.l	%d0/%a7,-(%a7)
	nop
c_pmove_tc_a0inc:
	pmove	%tc,(%a0)+
	nop
c_illegal:
	illegal
| Moves and a call for the generic step on its own.
c_move_l_a0inc_a1inc:
	move.l	(%a0)+,(%a1)+
c_move_l_d0_a1dec:
	move.l	%d0,-(%a1)
c_movea_w_imm:
	movea.w	#0x8000,%a0
c_bsr_w:
	bsr.w	c_bsr_w + 0x40
| Floating-point branches, true with the condition codes clear.
c_fbne_w:
	fbne	c_fbne_w + 0x40
c_fbne_l:
	fbne.l	c_fbne_l + 0x40
c_end:
	nop
