| Exceptions taken on purpose, each returning through RTE: illegal, CHK,
| divide by zero, TRAPV, TRAP, a bus error, a format error, trace, and a
| privilege violation from user mode. Every handler logs the frame it got
| (format/vector word, SR, PC, the long at offset 8 and the long at offset
| 16) at LOG; EXPECT holds the format/vector words and PCs the log must
| show, from the program's own labels. The program ends in STOP.
	.text
origin:
	.long	0x8000				| SSP
	.long	start - origin
	.long	h_plain - origin		| 2 bus error
	.long	h_plain - origin		| 3
	.long	h_skip - origin			| 4 illegal
	.long	h_plain - origin		| 5 divide by zero
	.long	h_plain - origin		| 6 CHK
	.long	h_plain - origin		| 7 TRAPV
	.long	h_skip - origin			| 8 privilege
	.long	h_trace - origin		| 9 trace
	.long	h_skip - origin			| 10 line A
	.long	h_skip - origin			| 11 line F
	.long	h_plain - origin		| 12
	.long	h_plain - origin		| 13
	.long	h_format - origin		| 14 format error
	.org	0x80
	.long	h_plain - origin		| 32 TRAP #0
	.long	h_super - origin		| 33 TRAP #1: back to supervisor
	.long	h_plain - origin		| 34
	.long	h_plain - origin		| 35
	.long	h_plain - origin		| 36
	.long	h_plain - origin		| 37 TRAP #5

	.set	LOG, 0x2000
	.set	LOGP, 0x1FFC
	.set	BUS_ERROR, 0xE00000		| the tests' bus-error window

	.macro	ENTER
	movem.l	%a0-%a1,-(%sp)
	move.l	LOGP,%a1
	move.w	8+6(%sp),(%a1)+
	move.w	8(%sp),(%a1)+
	move.l	8+2(%sp),(%a1)+
	move.l	8+8(%sp),(%a1)+
	move.l	8+16(%sp),(%a1)+
	move.l	%a1,LOGP
	.endm

	.macro	LEAVE
	movem.l	(%sp)+,%a0-%a1
	rte
	.endm

h_plain:
	ENTER
	LEAVE
| The stacked PC is the instruction's own: step over its two bytes.
h_skip:
	ENTER
	move.l	8+2(%sp),%a0
	lea	2(%a0),%a0
	move.l	%a0,8+2(%sp)
	LEAVE
h_trace:
	ENTER
	move.w	#0x2700,8(%sp)
	LEAVE
h_super:
	ENTER
	move.w	#0x2700,8(%sp)
	LEAVE
| The bad frame lies above this one: drop this frame and make the bad one
| a format-0 frame, which RTE then pops.
h_format:
	ENTER
	clr.w	8+8+6(%sp)
	movem.l	(%sp)+,%a0-%a1
	lea	8(%sp),%sp
	rte

	.org	0x400
start:
	move.l	#LOG,LOGP
	lea	0x6000,%a0
	move	%a0,%usp
e_illegal:
	illegal
	moveq	#20,%d0
e_chk:
	chk.w	#10,%d0
r_chk:
	moveq	#0,%d1
e_div:
	divu.l	%d1,%d0
r_div:
	move.w	#2,%ccr
e_trapv:
	trapv
r_trapv:
	trap	#5
r_trap:
e_bus:
	move.l	BUS_ERROR,%d0
r_bus:
	move.w	#0x1000,-(%sp)
	pea	r_format - origin
	move.w	#0x2700,-(%sp)
e_format:
	rte
r_format:
	move.w	#0xA700,%sr
e_trace:
	nop
r_trace:
	move.w	#0x0000,%sr
e_privilege:
	reset
	trap	#1
r_super:
	stop	#0x2700

	.org	0x800
| EXPECT: format/vector word and stacked PC of each log entry, then a zero
| word.
	.word	0x0010
	.long	e_illegal - origin
	.word	0x2018
	.long	r_chk - origin
	.word	0x2014
	.long	r_div - origin
	.word	0x201C
	.long	r_trapv - origin
	.word	0x0094
	.long	r_trap - origin
	.word	0xB008
	.long	r_bus - origin
	.word	0x0038
	.long	e_format - origin
	.word	0x2024
	.long	r_trace - origin
	.word	0x0020
	.long	e_privilege - origin
	.word	0x0084
	.long	r_super - origin
	.word	0
