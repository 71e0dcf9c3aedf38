| A guest program on a 68020 with an MC68851 and a 68881: it builds a
| two-level translation table (4 KB pages, 10 + 10 index bits), turns
| translation on, reads through it, takes a page fault that its bus-error
| handler mends before the RTE runs the read again, tests the mended page
| with PTEST, and then sums 1/k in the FPU until the sum passes 3, the loop
| driven by FBcc and FDBcc. It ends in STOP; the results are at OUT.
	.text
origin:
	.long	0x8000				| SSP
	.long	start - origin
	.long	h_bus - origin			| 2 bus error

	.set	TABLE_A, 0x10000		| 1024 level-A descriptors
	.set	TABLE_B0, 0x11000		| logical $000000-$3FFFFF
	.set	TABLE_B1, 0x12000		| logical $400000-$7FFFFF
	.set	PAGE0, 0x20000
	.set	PAGE1, 0x21000
	.set	OUT, 0x3000
	.set	OUT_D2, OUT			| the read through page $400000
	.set	OUT_D3, OUT + 4			| the read that faulted first
	.set	OUT_FAULTS, OUT + 8		| bus errors taken
	.set	OUT_FAULT_AT, OUT + 12		| the last fault address
	.set	OUT_PSR, OUT + 16		| PTEST's PSR (word)
	.set	OUT_DESC, OUT + 20		| PTEST's descriptor address
	.set	OUT_SUM, OUT + 24		| the sum as a double
	.set	OUT_K, OUT + 32			| the last k added

	.org	0x100
start:
	| Every descriptor invalid, then the two tables and the pages.
	lea	TABLE_A,%a0
	move.w	#3 * 1024 - 1,%d0
1:	clr.l	(%a0)+
	dbf	%d0,1b
	move.l	#TABLE_B0 + 2,TABLE_A		| short table descriptors
	move.l	#TABLE_B1 + 2,TABLE_A + 4
	| The first megabyte maps to itself.
	lea	TABLE_B0,%a0
	moveq	#1,%d1				| page descriptor at physical 0
	move.w	#255,%d0
2:	move.l	%d1,(%a0)+
	add.l	#0x1000,%d1
	dbf	%d0,2b
	| $400000 maps to PAGE0; $401000 stays invalid until the fault.
	move.l	#PAGE0 + 1,TABLE_B1
	move.l	#0x11223344,PAGE0 + 0x10
	move.l	#0x55667788,PAGE1 + 0x20
	clr.l	OUT_FAULTS

	pmove	crp_value,%crp
	pmove	tc_value,%tc
	move.l	0x400010,%d2
	move.l	%d2,OUT_D2
	move.l	0x401020,%d3
	move.l	%d3,OUT_D3
	ptestr	#5,0x401000,#7,%a2
	pmove	%psr,OUT_PSR
	move.l	%a2,OUT_DESC

	| 1/1 + 1/2 + ... until the sum passes 3.
	fmove.l	#0,%fp0
	moveq	#0,%d0
	moveq	#99,%d4
3:	addq.l	#1,%d0
	fmove.l	#1,%fp2
	fdiv.l	%d0,%fp2
	fadd.x	%fp2,%fp0
	fcmp.l	#3,%fp0
	fbgt	4f
	fdbf	%d4,3b
4:	fmove.d	%fp0,OUT_SUM
	move.l	%d0,OUT_K
	stop	#0x2700

| The page fault: map the page and run the access again.
h_bus:
	addq.l	#1,OUT_FAULTS
	move.l	16(%sp),OUT_FAULT_AT
	move.l	#PAGE1 + 1,TABLE_B1 + 4
	pflusha
	rte

	.balign	4
crp_value:
	.long	0x7FFF0002			| no limit, short table
	.long	TABLE_A
tc_value:
	.long	0x80C0AA00			| E, 4 KB pages, 10 + 10 bits
