| Single instructions for the 68030 generic step's tests. The image starts
| with a table of each instruction's offset from the image start; the words
| the assembler refuses are given as words.
	.text
origin:
	.long	c_ADD_B_D0_A7INC - origin	| 0
	.long	c_ADDX_B_A1DEC - origin	| 1
	.long	c_CMP2_B_A0_D1 - origin	| 2
	.long	c_CAS_W_A0INC - origin	| 3
	.long	c_MOVES_L_A0_A0INC - origin	| 4
	.long	c_ORI_SR - origin	| 5
	.long	c_FDBF_D0 - origin	| 6
	.long	c_PRESTORE_A0INC - origin	| 7
	.long	c_PSAVE_A0DEC - origin	| 8
	.long	c_MOVE_CCR_D0 - origin	| 9
	.long	c_MOVE_A0_SR - origin	| 10
	.long	c_TST_B_A0 - origin	| 11
	.long	c_CLR_B_A7DEC - origin	| 12
	.long	c_STOP_2700 - origin	| 13
	.long	c_UNLK_A7 - origin	| 14
	.long	c_DIVS_L_64 - origin	| 15
	.long	c_DIVU_L_D1_D4 - origin	| 16
	.long	c_MULS_L_D1_D2 - origin	| 17
	.long	c_CHK_W_D1_D0 - origin	| 18
	.long	c_MOVEC_003 - origin	| 19
	.long	c_OP_4E78 - origin	| 20
	.long	c_DIVU_W_D1_D0 - origin	| 21
	.long	c_DIVS_W_D1_D0 - origin	| 22
	.long	c_SBCD_A7DEC - origin	| 23
	.long	c_CMPM_B_A7INC - origin	| 24
	.long	c_SUB_B_A0_D0 - origin	| 25
	.long	c_SUBA_W_8000 - origin	| 26
	.long	c_PACK_D0_D1 - origin	| 27
	.long	c_UNPK_D0_D1 - origin	| 28
	.long	c_EXG_D0_A0 - origin	| 29
	.long	c_ABCD_D0_D1 - origin	| 30
	.long	c_end - origin	| 31

c_ADD_B_D0_A7INC:
	add.b	%d0,(%sp)+
c_ADDX_B_A1DEC:
	addx.b	-(%a1),-(%a1)
c_CMP2_B_A0_D1:
	cmp2.b	(%a0),%d1
c_CAS_W_A0INC:
	cas.w	%d0,%d1,(%a0)+
c_MOVES_L_A0_A0INC:
	moves.l	%a0,(%a0)+
c_ORI_SR:
	ori.w	#0x0700,%sr
c_FDBF_D0:
	fdbf	%d0,c_FDBF_D0
c_PRESTORE_A0INC:
	.word	0xF158				| prestore (%a0)+
c_PSAVE_A0DEC:
	.word	0xF120				| psave -(%a0)
c_MOVE_CCR_D0:
	move.w	%ccr,%d0
c_MOVE_A0_SR:
	.word	0x46C8				| move %a0,%sr
c_TST_B_A0:
	.word	0x4A08				| tst.b %a0
c_CLR_B_A7DEC:
	clr.b	-(%sp)
c_STOP_2700:
	stop	#0x2700
c_UNLK_A7:
	unlk	%sp
c_DIVS_L_64:
	divs.l	%d1,%d2:%d3
c_DIVU_L_D1_D4:
	divu.l	%d1,%d4
c_MULS_L_D1_D2:
	muls.l	%d1,%d2
c_CHK_W_D1_D0:
	chk.w	%d1,%d0
c_MOVEC_003:
	.word	0x4E7B, 0x0003			| movec %d0,$003
c_OP_4E78:
	.word	0x4E78
c_DIVU_W_D1_D0:
	divu.w	%d1,%d0
c_DIVS_W_D1_D0:
	divs.w	%d1,%d0
c_SBCD_A7DEC:
	sbcd	-(%sp),-(%sp)
c_CMPM_B_A7INC:
	cmpm.b	(%sp)+,(%sp)+
c_SUB_B_A0_D0:
	.word	0x9008				| sub.b %a0,%d0
c_SUBA_W_8000:
	suba.w	#0x8000,%a0
c_PACK_D0_D1:
	pack	%d0,%d1,#0
c_UNPK_D0_D1:
	unpk	%d0,%d1,#0x3030
c_EXG_D0_A0:
	exg	%d0,%a0
c_ABCD_D0_D1:
	abcd	%d0,%d1
c_end:
	nop
