| 68881/68882 instructions for the disassembler's comparison with an
| independent one: every named operation, every data format with register,
| memory and immediate sources, FMOVE out with k-factors, FMOVECR, FMOVEM of
| control and data registers, the conditionals and FSAVE/FRESTORE.
	.text

| Register to register, every named operation.
	fmove.x	%fp1,%fp2
	fint.x	%fp0,%fp1
	fsinh.x	%fp2,%fp3
	fintrz.x	%fp3,%fp4
	fsqrt.x	%fp4,%fp5
	flognp1.x	%fp5,%fp6
	fetoxm1.x	%fp6,%fp7
	ftanh.x	%fp7,%fp0
	fatan.x	%fp0,%fp0
	fasin.x	%fp1,%fp1
	fatanh.x	%fp2,%fp2
	fsin.x	%fp3,%fp3
	ftan.x	%fp4,%fp4
	fetox.x	%fp5,%fp5
	ftwotox.x	%fp6,%fp6
	ftentox.x	%fp7,%fp7
	flogn.x	%fp0,%fp1
	flog10.x	%fp1,%fp2
	flog2.x	%fp2,%fp3
	fabs.x	%fp3,%fp4
	fcosh.x	%fp4,%fp5
	fneg.x	%fp5,%fp6
	facos.x	%fp6,%fp7
	fcos.x	%fp7,%fp0
	fgetexp.x	%fp0,%fp1
	fgetman.x	%fp1,%fp2
	fdiv.x	%fp2,%fp3
	fmod.x	%fp3,%fp4
	fadd.x	%fp1,%fp0
	fmul.x	%fp4,%fp5
	fsgldiv.x	%fp5,%fp6
	frem.x	%fp6,%fp7
	fscale.x	%fp7,%fp0
	fsglmul.x	%fp0,%fp1
	fsub.x	%fp1,%fp2
	fsincos.x	%fp1,%fp2:%fp3
	fsincos.x	%fp7,%fp0:%fp6
	fcmp.x	%fp2,%fp3
	ftst.x	%fp3

| Every source format, from data registers, memory and immediates.
	fadd.l	%d0,%fp1
	fadd.s	%d1,%fp2
	fadd.w	%d2,%fp3
	fadd.b	%d3,%fp4
	fadd.s	(%a0),%fp0
	fadd.x	(%a0)+,%fp1
	fadd.p	-(%a1),%fp2
	fadd.d	(8,%a2),%fp3
	fadd.l	(.+0x20,%pc),%fp4
	fmove.l	#0x12345678,%fp0
	fmove.s	#0r1.5,%fp1
	fmove.w	#-2,%fp2
	fmove.b	#100,%fp3
	fmove.d	#0r1.5,%fp4
	fmove.x	#0x3fff00008000000000000000,%fp5
	fmove.p	#0x1,%fp6
	fmul.d	(%a0,%d0.l*8),%fp7
	fdiv.s	0x12345678,%fp1
	fsub.x	([0x10,%a0],%d1.w,8),%fp2
	fcmp.l	#1,%fp3
	ftst.l	%d0
	ftst.d	(%a0)
	ftst.s	#0r2.0
	fsin.s	(%a0),%fp1
	fsincos.d	(%a0),%fp2:%fp3
	fsqrt.w	#4,%fp0

| FMOVE out, every format; packed with static and dynamic k-factors.
	fmove.l	%fp0,%d0
	fmove.s	%fp1,(%a0)
	fmove.x	%fp2,-(%a1)
	fmove.p	%fp3,(%a2){#5}
	fmove.p	%fp3,(%a2){#-3}
	fmove.w	%fp4,(8,%a3)
	fmove.d	%fp5,0x12345678
	fmove.b	%fp6,%d7
	fmove.p	%fp7,(%a0){%d1}

| FMOVECR.
	fmovecr	#0,%fp0
	fmovecr	#0x32,%fp5
	fmovecr	#0x3f,%fp7

| FMOVEM of control registers, single and multiple.
	fmove.l	%fpcr,%d0
	fmove.l	%fpsr,(%a0)
	fmove.l	%fpiar,%a1
	fmove.l	%d1,%fpcr
	fmove.l	(%a0)+,%fpsr
	fmove.l	#0x12345678,%fpiar
	fmovem.l	%fpcr/%fpsr,(%a0)
	fmovem.l	%fpcr/%fpsr/%fpiar,-(%a7)
	fmovem.l	(%a7)+,%fpcr/%fpsr/%fpiar
	fmovem.l	(8,%a1),%fpsr/%fpiar

| FMOVEM of data registers: static lists in both orders, dynamic lists.
	fmovem.x	%fp0-%fp7,-(%a7)
	fmovem.x	%fp0/%fp2/%fp7,-(%a6)
	fmovem.x	%fp0,(%a0)
	fmovem.x	%fp1-%fp3,(16,%a1)
	fmovem.x	(%a7)+,%fp0-%fp7
	fmovem.x	(%a0),%fp4/%fp6
	fmovem.x	(0x40,%a0,%d0.w),%fp0-%fp1
	fmovem.x	%d1,(%a0)
	fmovem.x	%d5,-(%a7)
	fmovem.x	(%a0)+,%d2

| Conditionals: FScc, FDBcc, FTRAPcc and the branches. FTRAPcc with an
| operand is left to the unit tests: the reference disassembler miscounts it.
	fseq	%d0
	fsne	(%a0)
	fsgt	(4,%a1)
	fsngle	%d1
	fst	%d2
	fsf	0x1234.w
	fdbeq	%d0,.
	fdbne	%d1,.-2
	fdbogt	%d2,.+0x100
	ftrapeq
	fbeq	.+10
	fbne	.-0x100
	fbgt.l	.+0x100000
	fbngle	.
	fbsf.l	.-0x10000
	fbt	.+0x20
	fbogl	.+4
	fsave	(%a0)
	fsave	-(%a7)
	frestore	(%a7)+
	frestore	(.+0x10,%pc)
	rts
