| Programs for the predecoded executor's tests, loaded at 0x10000: a table
| of each case's offset, the cases, and 256 STOP #$2700 that the test's
| vectors point at (vector n at handlers + 4n).
	.text
origin:
	.long	c_twin - origin		| 0
	.long	c_loop - origin		| 1
	.long	c_page_end - origin	| 2
	.long	c_flow - origin		| 3
	.long	c_far - origin		| 4
	.long	c_move_fault - origin	| 5
	.long	c_jump - origin		| 6
	.long	c_divide - origin	| 7
	.long	handlers - origin	| 8
	.long	c_far_target - origin	| 9
	.long	c_add_fault - origin	| 10
	.long	c_cmpm_fault - origin	| 11
	.long	c_twin_fault - origin	| 12
	.long	c_twin_add_fault - origin	| 13
	.long	c_device_pc - origin	| 14
	.long	c_indexed_patch - origin	| 15
	.long	c_read_fault_move - origin	| 16
	.long	c_twin_cmpm_fault - origin	| 17
	.long	c_bits - origin		| 18
	.long	c_bits_end - origin	| 19
	.long	c_bit_patch - origin	| 20
	.long	c_bit_page_last - origin	| 21
	.long	c_bit_cross - origin	| 22

	.set	IMAGE, 0x10000		| where the test loads the image

| ADD.L D1,D2 is decoded as a no-flags twin: the ADD after it sets every flag.
c_twin:
	add.l	%d1,%d2
	add.l	%d3,%d4
	stop	#0x2700

c_loop:
	move.w	#999,%d0
1:	addq.l	#1,%d1
	dbra	%d0,1b
	stop	#0x2700

| Branches that stay in the page: an out-of-page form (JMP) to the page
| itself, a call and a return.
c_flow:
	lea	1f(%pc),%a0
	jmp	(%a0)
1:	bsr.s	2f
	bra.s	3f
2:	rts
3:	stop	#0x2700

c_far:
	jmp	c_far_target(%pc)

c_move_fault:
	move.w	(%a0)+,(%a1)
	nop

c_jump:
	jmp	(%a0)

| A read-modify-write and a compare whose access takes a bus error.
c_add_fault:
	add.b	%d0,(%a0)+
	nop
c_cmpm_fault:
	cmpm.w	(%a1)+,(%a0)+
	nop
c_read_fault_move:
	move.w	(%a0),(%a1)+
	nop

| No-flags twins with a memory source (TST sets every flag) whose read
| takes a bus error.
c_twin_fault:
	move.w	(%a0),%d1
	tst.w	%d2
	nop
c_twin_add_fault:
	add.w	(%a0),%d1
	tst.w	%d2
	nop
c_twin_cmpm_fault:
	cmpm.w	(%a1)+,(%a0)+
	tst.w	%d2
	nop

| A read, a write and a read-modify-write of a device.
c_device_pc:
	tst.w	(%a0)
	move.w	%d0,(%a0)+
	add.b	%d0,(%a0)
	nop

| CLR.B d8(An,Xn) rewrites the data byte of a MOVEQ that already ran.
c_indexed_patch:
	lea	9f(%pc),%a0
	moveq	#0,%d1
	bsr.s	9f
	move.l	%d0,%d2
	clr.b	1(%a0,%d1.w)		| MOVEQ #0
	bsr.s	9f
	stop	#0x2700
9:	moveq	#7,%d0
	rts

c_divide:
	divu.w	#0,%d1
	nop

| BTST, BCHG, BCLR and BSET of absolute bytes, 16 bytes apart, each
| followed by a NOP: a device byte at $D00021 (abs.L), RAM at $5011
| (abs.W) and the bus-error window at $FF8000 ((-$8000).W). D1 holds the
| bit number of the dynamic forms.
	.macro	bits	insn
	.balignw 16,0x4e71
	\insn
	nop
	.endm
	.balignw 16,0x4e71
c_bits:
	bits	"btst	#3,0xD00021"
	bits	"bchg	#4,0xD00021"
	bits	"bclr	#9,0xD00021"
	bits	"bset	#3,0xD00021"
	bits	"btst	%d1,0xD00021"
	bits	"bchg	%d1,0xD00021"
	bits	"bclr	%d1,0xD00021"
	bits	"bset	%d1,0xD00021"
	bits	"btst	#0,0x5011.w"
	bits	"bchg	#0,0x5011.w"
	bits	"bclr	#6,0x5011.w"
	bits	"bset	#15,0x5011.w"
	bits	"btst	%d1,0x5011.w"
	bits	"bchg	%d1,0x5011.w"
	bits	"bclr	%d1,0x5011.w"
	bits	"bset	%d1,0x5011.w"
	bits	"btst	#7,(-0x8000).w"
	bits	"bset	#2,(-0x8000).w"
	bits	"bclr	%d1,(-0x8000).w"
	.balignw 16,0x4e71
c_bits_end:

| BSET of an absolute byte of the page rewrites the data byte of a MOVEQ
| that already ran.
c_bit_patch:
	bsr.s	9f
	move.l	%d0,%d2
	bset	#0,IMAGE+9f-origin+1	| MOVEQ #1
	bsr.s	9f
	stop	#0x2700
9:	moveq	#0,%d0
	rts

| The page's last halfword holds MOVEQ #2: the instruction runs through the
| interpreter and the one after it, in the next page, follows.
	.org	0xFFC
c_page_end:
	moveq	#1,%d1
	moveq	#2,%d2
	moveq	#3,%d3
	stop	#0x2700

	.org	0x2000
c_far_target:
	stop	#0x2700

| A bit instruction that ends its page (the first handler's STOP follows),
| and one whose address runs into the next page.
	.org	0x2FF8
c_bit_page_last:
	bchg	#1,0x5011.l

	.org	0x3000
handlers:
	.rept	256
	stop	#0x2700
	.endr

	.org	0x3FFA
c_bit_cross:
	bchg	#1,0x5011.l
	nop
