| The 68040's single- and double-precision forms for the FPU execution
| tests, one instruction per case, each ended by a nop. The table order is
| the case numbering of fpu_exec_test.cpp.
	.text
cases:
	.long	sadd_case - cases	| 0
	.long	rounded_case - cases	| 1

sadd_case:
	fsadd.x	%fp1,%fp2
	nop

| Each rounded form from FP1 to FP0, single then double.
rounded_case:
	fsmove.x	%fp1,%fp0
	fdmove.x	%fp1,%fp0
	fssqrt.x	%fp1,%fp0
	fdsqrt.x	%fp1,%fp0
	fsabs.x	%fp1,%fp0
	fdabs.x	%fp1,%fp0
	fsneg.x	%fp1,%fp0
	fdneg.x	%fp1,%fp0
	fsdiv.x	%fp1,%fp0
	fddiv.x	%fp1,%fp0
	fsadd.x	%fp1,%fp0
	fdadd.x	%fp1,%fp0
	fsmul.x	%fp1,%fp0
	fdmul.x	%fp1,%fp0
	fssub.x	%fp1,%fp0
	fdsub.x	%fp1,%fp0
	fsdiv.d	divisor(%pc),%fp0
	nop

	.even
divisor:
	.double	3.0
