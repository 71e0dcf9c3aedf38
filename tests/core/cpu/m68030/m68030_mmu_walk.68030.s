| Translation on the 68030's own MMU, driven by the guest: a one-level table
| of 4 KB pages maps $01xxxxxx onto physical memory while TT0 keeps
| $00xxxxxx (code, stack, tables) transparent. A TC with a 7-bit page size
| takes the MMU configuration exception first; a read from the page the
| table leaves invalid faults, the bus-error handler validates it and the
| RTE runs the read again. PTEST and PMOVE to memory report the state, and
| translation goes off again before the STOP. Results at RESULTS.
	.text
origin:
	.long	0x8000				| SSP
	.long	start - origin
	.long	h_bus - origin			| 2 bus error
	.org	0xE0
	.long	h_config - origin		| 56 MMU configuration

	.set	TABLE, 0x10000			| 4096 short page descriptors
	.set	PAGE, 0x50			| the page left invalid
	.set	MAPPED, 0x01000000		| translated through TABLE
	.set	RESULTS, 0x3000
	.set	BUS_COUNT, RESULTS
	.set	BUS_ADDRESS, RESULTS + 4
	.set	BUS_FORMAT, RESULTS + 8
	.set	BUS_PC, RESULTS + 12
	.set	CONFIG_COUNT, RESULTS + 16
	.set	CONFIG_FORMAT, RESULTS + 20
	.set	CONFIG_PC, RESULTS + 24
	.set	READ_BACK, RESULTS + 28
	.set	MMUSR_OUT, RESULTS + 32
	.set	TC_OUT, RESULTS + 36
	.set	CRP_OUT, RESULTS + 40		| two longs
	.set	FAULT_PC, RESULTS + 48
	.set	CONFIG_NEXT, RESULTS + 52

start:
	lea	TABLE,%a0
	moveq	#0,%d0
	move.w	#4095,%d1
1:	move.l	%d0,%d2
	addq.l	#1,%d2				| page descriptor
	move.l	%d2,(%a0)+
	add.l	#0x1000,%d0
	dbf	%d1,1b
	clr.l	TABLE + 4 * PAGE
	move.l	#0x12345678,PAGE * 0x1000 + 0x10
	pmove	tt0_value,%tt0
	pmove	crp_value,%crp
	pmove	bad_tc,%tc
after_bad_tc:
	pmove	good_tc,%tc
	move.l	#faulting - origin,FAULT_PC
	move.l	#after_bad_tc - origin,CONFIG_NEXT
faulting:
	move.l	MAPPED + PAGE * 0x1000 + 0x10,%d3
	move.l	%d3,READ_BACK
	move.l	#0xCAFEF00D,MAPPED + 0x60020
	ptestr	#5,MAPPED + PAGE * 0x1000,#7
	pmove	%psr,MMUSR_OUT
	pmove	%tc,TC_OUT
	pmove	%crp,CRP_OUT
	pmove	off_tc,%tc
	stop	#0x2700

h_bus:
	addq.l	#1,BUS_COUNT
	move.l	16(%sp),BUS_ADDRESS
	move.w	6(%sp),BUS_FORMAT
	move.l	2(%sp),BUS_PC
	move.l	#PAGE * 0x1000 + 1,TABLE + 4 * PAGE
	pflusha
	rte

h_config:
	addq.l	#1,CONFIG_COUNT
	move.w	6(%sp),CONFIG_FORMAT
	move.l	2(%sp),CONFIG_PC
	rte

	.even
tt0_value:
	.long	0x00008107			| $00xxxxxx, reads and writes, every FC
crp_value:
	.long	0x7FFF0002, TABLE		| short descriptors
bad_tc:
	.long	0x8078C000			| PS 7
good_tc:
	.long	0x80C8C000			| PS 12, IS 8, TIA 12
off_tc:
	.long	0
