| Programs for the opcode-class handler tests, loaded at 0x10000: a table
| of each case's offset, the cases (each one instruction, then STOP), and
| 256 STOP #$2700 that the test's vectors point at (vector n at
| handlers + 4n). Opcode words that no mnemonic names (an addressing mode
| outside the class's set) are built from their fields.
	.text
origin:
	.long	handlers - origin	| 0
	.long	c_add_b_an - origin	| 1
	.long	c_add_w_an - origin	| 2
	.long	c_mode75 - origin	| 3
	.long	c_mode76 - origin	| 4
	.long	c_mode77 - origin	| 5
	.long	c_addq_sp - origin	| 6
	.long	c_add_a6 - origin	| 7
	.long	c_neg_sp - origin	| 8
	.long	c_addi_fault - origin	| 9
	.long	c_abcd_fault - origin	| 10
	.long	c_cmpm_odd - origin	| 11
	.long	c_divu_zero - origin	| 12
	.long	c_divs_m1 - origin	| 13
	.long	c_divu_2 - origin	| 14
	.long	c_addq_an - origin	| 15
	.long	c_moveq - origin	| 16
	.long	c_ext_w - origin	| 17
	.long	c_bset_9 - origin	| 18
	.long	c_tst_an - origin	| 19
	.long	c_clr_w - origin	| 20
	.long	c_cmpm_sp - origin	| 21
	.long	c_move_sp - origin	| 22
	.long	c_swap - origin		| 23
	.long	c_exg - origin		| 24
	.long	c_bchg_long - origin	| 25
	.long	c_btst_byte - origin	| 26
	.long	c_addi_odd - origin	| 27
	.long	c_move_odd - origin	| 28
	.long	c_cmpm_fault - origin	| 29
	.long	c_subx_fault - origin	| 30
	.long	c_move_fault - origin	| 31
	.long	c_indexed - origin	| 32
	.long	c_pc_indexed - origin	| 33
	.long	c_ext_l - origin	| 34
	.long	c_exg_da - origin	| 35
	.long	c_neg_fault - origin	| 36

c_add_b_an:	.word	0xd000 + (2 << 9) + (0 << 6) + (1 << 3) + 0	| ADD.B A0,D2
	stop	#0x2700
c_add_w_an:	add.w	%a0,%d2
	stop	#0x2700
c_mode75:	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 5	| ADD.W <7/5>,D2
	stop	#0x2700
c_mode76:	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 6
	stop	#0x2700
c_mode77:	.word	0xd000 + (2 << 9) + (1 << 6) + (7 << 3) + 7
	stop	#0x2700
c_addq_sp:	addq.b	#1,(%sp)+
	stop	#0x2700
c_add_a6:	add.b	(%a6)+,%d0
	stop	#0x2700
c_neg_sp:	neg.b	-(%sp)
	stop	#0x2700
c_addi_fault:	addi.b	#1,-(%a0)
	stop	#0x2700
c_abcd_fault:	abcd	-(%a1),-(%a2)
	stop	#0x2700
c_cmpm_odd:	cmpm.w	(%a0)+,(%a1)+
	stop	#0x2700
c_divu_zero:	divu.w	#0,%d1
	stop	#0x2700
c_divs_m1:	divs.w	#-1,%d1
	stop	#0x2700
c_divu_2:	divu.w	#2,%d1
	stop	#0x2700
c_addq_an:	addq.w	#8,%a0
	stop	#0x2700
c_moveq:	moveq	#-1,%d0
	stop	#0x2700
c_ext_w:	ext.w	%d3
	stop	#0x2700
c_bset_9:	bset	#9,(%a1)
	stop	#0x2700
c_tst_an:	.word	0x4a40 + (1 << 3) + 2				| TST.W A2
	stop	#0x2700
c_clr_w:	clr.w	(%a0)
	stop	#0x2700
c_cmpm_sp:	cmpm.b	(%sp)+,(%sp)+
	stop	#0x2700
c_move_sp:	move.b	%d1,-(%sp)
	stop	#0x2700
c_swap:		swap	%d4
	stop	#0x2700
c_exg:		exg	%a1,%a2
	stop	#0x2700
c_bchg_long:	bchg	%d1,(%a1)
	stop	#0x2700
c_btst_byte:	btst	%d1,%d2
	stop	#0x2700
c_addi_odd:	addi.w	#1,(%a0)+
	stop	#0x2700
c_move_odd:	move.w	(%a1)+,-(%a0)
	stop	#0x2700
c_cmpm_fault:	cmpm.w	(%a0)+,(%a1)+
	stop	#0x2700
c_subx_fault:	subx.w	-(%a1),-(%a2)
	stop	#0x2700
c_move_fault:	move.w	(%a1)+,(%a0)+
	stop	#0x2700
c_indexed:	add.l	%d1,6(%a1,%d2.w)
	stop	#0x2700
c_pc_indexed:	sub.w	c_pc_data(%pc,%a2.l),%d3
	stop	#0x2700
c_pc_data:	.word	0x1111, 0x2222, 0x3333
c_ext_l:	ext.l	%d3
	stop	#0x2700
c_exg_da:	exg	%d1,%a1
	stop	#0x2700
c_neg_fault:	neg.w	(%a0)+
	stop	#0x2700

	.org	0x1000
handlers:
	.rept	256
	stop	#0x2700
	.endr
