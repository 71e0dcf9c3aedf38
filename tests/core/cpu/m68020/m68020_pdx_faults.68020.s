| Instructions whose memory operand is at A3, which the 68020 predecoded
| tests point into a device where every access faults; each is followed by
| the instruction that ends its slice (a flag-defining MOVEQ, so that the
| one before may run as its no-flags twin, or a NOP). The image starts with
| a table of each case's offset.
	.text
origin:
	.long	c_cmpm_w - origin
	.long	c_cmpm_l_twin - origin
	.long	c_mulu - origin
	.long	c_muls_twin - origin
	.long	c_divu - origin
	.long	c_divs - origin
	.long	c_bfextu - origin
	.long	c_bfins - origin
	.long	c_cas - origin
	.long	c_cas2 - origin
	.long	c_addx - origin
	.long	c_chk2 - origin
	.long	c_movem - origin
	.long	c_neg - origin
	.long	c_asl - origin
	.long	c_roxr - origin
	.long	c_bset - origin
	.long	c_btst - origin
	.long	c_pack - origin
	.long	c_unpk - origin
	.long	c_moves - origin
	.long	c_tas - origin
	.long	c_muls_l - origin
	.long	c_divu_l - origin
	.long	c_move_indirect - origin
	.long	c_tst_indexed - origin
	.long	c_clr_indexed - origin
c_cmpm_w:
	cmpm.w	(%a3)+,(%a2)+
	nop
c_cmpm_l_twin:
	cmpm.l	(%a2)+,(%a3)+
	moveq	#0,%d2
c_mulu:
	mulu.w	(%a3),%d1
	nop
c_muls_twin:
	muls.w	-(%a3),%d1
	moveq	#0,%d2
c_divu:
	divu.w	(%a3)+,%d1
	nop
c_divs:
	divs.w	(4,%a3),%d1
	nop
c_bfextu:
	bfextu	(%a3){#4:#8},%d1
	nop
c_bfins:
	bfins	%d1,(%a3){#30:#7}
	nop
c_cas:
	cas.l	%d1,%d2,(%a3)
	nop
c_cas2:
	cas2.w	%d1:%d2,%d3:%d4,(%a2):(%a3)
	nop
c_addx:
	addx.w	-(%a3),-(%a2)
	nop
c_chk2:
	chk2.w	(%a3),%d1
	nop
c_movem:
	movem.l	(%a3,%d0.l),%d1-%d2
	nop
c_neg:
	neg.l	(%a3)+
	nop
c_asl:
	asl.w	(%a3)
	nop
c_roxr:
	roxr.w	(%a3)+
	nop
c_bset:
	bset	#1,(%a3)+
	nop
c_btst:
	btst	%d1,-(%a3)
	nop
c_pack:
	pack	-(%a3),-(%a2),#1
	nop
c_unpk:
	unpk	-(%a2),-(%a3),#0x3030
	nop
c_moves:
	moves.l	(%a3),%d1
	nop
c_tas:
	tas	(%a3)+
	nop
c_muls_l:
	muls.l	(%a3)+,%d1:%d2
	nop
c_divu_l:
	divu.l	(%a3),%d3
	nop
c_move_indirect:
	move.l	([%a3]),%d1
	nop
c_tst_indexed:
	tst.b	(1,%a3,%d1.w*2)
	nop
c_clr_indexed:
	clr.l	(-2,%a3,%d2.l)
	moveq	#0,%d2
