| FPU instructions for the execution tests, as the 68881/68882 knows them.
| Each case runs from its entry in the table below up to the nop that ends
| it; the test fills the registers and memory it reads beforehand. The table
| order is the case numbering of fpu_exec_test.cpp.
	.text
cases:
	.long	fmovecr_case - cases		| 0
	.long	load_formats_case - cases	| 1
	.long	immediate_byte_case - cases	| 2
	.long	ea_modes_case - cases		| 3
	.long	ea_indexed_case - cases		| 4
	.long	store_case - cases		| 5
	.long	store_long_case - cases		| 6
	.long	store_word_case - cases		| 7
	.long	store_single_case - cases	| 8
	.long	store_extended_case - cases	| 9
	.long	control_case - cases		| 10
	.long	fmovem_case - cases		| 11
	.long	trap_next_case - cases		| 12
	.long	store_trap_case - cases		| 13
	.long	branch_case - cases		| 14
	.long	dispatch_case - cases		| 15
	.long	load_fault_case - cases		| 16
	.long	rollback_case - cases		| 17
	.long	packed_case - cases		| 18

fmovecr_case:
	fmovecr	#0x00,%fp0
	fmovecr	#0x0c,%fp1
	fmovecr	#0x10,%fp2
	fmovecr	#0x32,%fp3
	nop

load_formats_case:
	fmove.b	#-128,%fp0
	fmove.w	word_data(%pc),%fp1
	fmove.l	long_data(%pc),%fp2
	fmove.s	single_data(%pc),%fp3
	fmove.d	double_data(%pc),%fp4
	fmove.x	extended_data(%pc),%fp5
	fmove.p	packed_data(%pc),%fp6
	fmove.l	#0,%fp7
	fmove.s	snan_data(%pc),%fp7
	nop

immediate_byte_case:
	fadd.b	#5,%fp0
	nop

ea_modes_case:
	fmove.l	(%a0),%fp0
	fmove.l	(%a0)+,%fp1
	fmove.w	-(%a1),%fp2
	fmove.l	8(%a2),%fp3
	fmove.l	4(%a2,%d0.w*4),%fp4
	fmove.l	0x3000:w,%fp5
	fmove.l	0x3004:l,%fp6
	fmove.l	([4,%a3],8),%fp7
	nop

ea_indexed_case:
	fmove.l	([%a3,%d1.l*2],4),%fp0
	fmove.l	([%a3],%d1.l*4,8),%fp1
	fmove.l	(0x1000,%a3,%d1.l),%fp2
	fmove.l	index_data(%pc,%d0.w*2),%fp3
	fmove.b	-(%a7),%fp4
	fmove.d	(%a4)+,%fp5
	nop

store_case:
	fmove.l	%fp0,(%a0)
	fmove.w	%fp0,%d1
	fmove.b	%fp0,-(%a7)
	fmove.s	%fp1,(%a1)+
	fmove.d	%fp1,-(%a2)
	fmove.x	%fp2,8(%a3)
	fmove.p	%fp3,(%a4){#5}
	fmove.p	%fp3,12(%a4){%d2}
	nop

store_long_case:
	fmove.l	%fp0,%d0
	nop

store_word_case:
	fmove.w	%fp0,%d0
	nop

store_single_case:
	fmove.s	%fp0,%d0
	nop

store_extended_case:
	fmove.x	%fp0,(%a0)
	nop

control_case:
	fmove.l	%fpcr,%d0
	fmove.l	%d1,%fpcr
	fmovem.l	%fpcr/%fpsr/%fpiar,-(%a7)
	fmove.l	#0x12345678,%fpiar
	fmovem.l	(%a7)+,%fpcr/%fpsr/%fpiar
	fmove.l	%a1,%fpiar
	fmove.l	%fpcr,%d0
	nop

fmovem_case:
	fmovem.x	%fp0-%fp2/%fp7,-(%a7)
	fmovem.x	(%a7)+,%fp3-%fp6
	fmovem.x	%d0,(%a1)
	fmovem.x	%fp1/%fp5,(%a2)
	fmovem.x	(%a2),%d3
	nop

trap_next_case:
	fdiv.x	%fp1,%fp0
	fmove.x	%fp0,%fp2
	nop

store_trap_case:
	fmove.l	%fp0,(%a0)
	nop

branch_case:
	ftst.x	%fp0
	fbgt	1f
	fmove.l	#1,%fp1
	nop
1:	fbogt	2f
	fmove.l	#2,%fp1
	nop
2:	fmove.l	#3,%fp1
	nop

| Every named general operation from FP1 to FP0.
dispatch_case:
	fmove.x	%fp1,%fp0
	fint.x	%fp1,%fp0
	fsinh.x	%fp1,%fp0
	fintrz.x	%fp1,%fp0
	fsqrt.x	%fp1,%fp0
	flognp1.x	%fp1,%fp0
	fetoxm1.x	%fp1,%fp0
	ftanh.x	%fp1,%fp0
	fatan.x	%fp1,%fp0
	fasin.x	%fp1,%fp0
	fatanh.x	%fp1,%fp0
	fsin.x	%fp1,%fp0
	ftan.x	%fp1,%fp0
	fetox.x	%fp1,%fp0
	ftwotox.x	%fp1,%fp0
	ftentox.x	%fp1,%fp0
	flogn.x	%fp1,%fp0
	flog10.x	%fp1,%fp0
	flog2.x	%fp1,%fp0
	fabs.x	%fp1,%fp0
	fcosh.x	%fp1,%fp0
	fneg.x	%fp1,%fp0
	facos.x	%fp1,%fp0
	fcos.x	%fp1,%fp0
	fgetexp.x	%fp1,%fp0
	fgetman.x	%fp1,%fp0
	fdiv.x	%fp1,%fp0
	fmod.x	%fp1,%fp0
	fadd.x	%fp1,%fp0
	fmul.x	%fp1,%fp0
	fsgldiv.x	%fp1,%fp0
	frem.x	%fp1,%fp0
	fscale.x	%fp1,%fp0
	fsglmul.x	%fp1,%fp0
	fsub.x	%fp1,%fp0
	fsincos.x	%fp1,%fp2:%fp0
	fcmp.x	%fp1,%fp0
	ftst.x	%fp1
	nop

load_fault_case:
	fmove.x	(%a0)+,%fp0
	fmovem.x	(%a1)+,%fp1-%fp2
	nop

| An integer instruction at which an access fault is rolled back.
rollback_case:
	move.l	(%a0)+,%d1
	nop

packed_case:
	fmove.p	%fp0,(%a0){#1}
	fmove.p	%fp0,(%a0){#-3}
	nop

	.even
word_data:
	.short	0x8000
long_data:
	.long	0x80000000
single_data:
	.long	0x00000001
snan_data:
	.long	0x7fa00000
double_data:
	.double	-2.5
extended_data:
	.long	0x40000000, 0xc0000000, 0x00000000
packed_data:
	.long	0x40010001, 0x50000000, 0x00000000
index_data:
	.long	0x11111111, 0x22222222, 0x33333333, 0x44444444
