| A walk through the 68000's exceptions from user mode. Every handler logs
| its vector number and the SR it found stacked at LOG (one word each) and
| returns past the instruction that raised it; TRAP #1 returns to the
| program in supervisor mode, which then stops.
	.text
origin:
	.long	0x8000			| reset: supervisor stack
	.long	start - origin		| reset: PC
	.long	unexpected - origin	| 2 bus error
	.long	unexpected - origin	| 3 address error
	.long	on_illegal - origin	| 4
	.long	on_zero_divide - origin	| 5
	.long	on_chk - origin		| 6
	.long	on_trapv - origin	| 7
	.long	on_privilege - origin	| 8
	.long	unexpected - origin	| 9 trace
	.long	on_line_a - origin	| 10
	.long	on_line_f - origin	| 11
	.org	0x80
	.long	on_trap0 - origin	| 32
	.long	on_trap1 - origin	| 33

	.set	LOG, 0x4000
	.set	USER_STACK, 0x6000

	.org	0x400
start:
	lea	LOG,%a5
	lea	USER_STACK,%a0
	move.l	%a0,%usp
	move.w	#0x0000,%sr		| user mode, mask 0
	move.l	#0x12345678,-(%sp)	| on the user stack
	moveq	#1,%d0
	trap	#0
	illegal
	.short	0xA123			| line A
	.short	0xF123			| line F
	reset				| privileged
	move.w	#-1,%d1
	chk	#10,%d1			| negative: CHK
	move.w	#2,%ccr			| V
	trapv
	moveq	#0,%d2
	divu	%d2,%d1			| zero divide
	move.w	%sr,%d3			| allowed in user mode
	trap	#1			| back in supervisor mode
	move.l	%usp,%a1
	move.l	(%a1),%d4		| what the user stack holds
	stop	#0x2700

| Vector number in d6, then log it with the stacked SR.
log:
	move.w	%d6,(%a5)+
	move.w	4(%sp),(%a5)+		| past log's own return address
	rts

on_illegal:
	moveq	#4,%d6
	bra.s	log_and_skip
on_line_a:
	moveq	#10,%d6
	bra.s	log_and_skip
on_line_f:
	moveq	#11,%d6
	bra.s	log_and_skip
on_privilege:
	moveq	#8,%d6
| These stack the faulting instruction's own address: step over its word.
log_and_skip:
	bsr.s	log
	addq.l	#2,2(%sp)
	rte

on_zero_divide:
	moveq	#5,%d6
	bra.s	log_and_return
on_chk:
	moveq	#6,%d6
	bra.s	log_and_return
on_trapv:
	moveq	#7,%d6
	bra.s	log_and_return
on_trap0:
	moveq	#32,%d6
log_and_return:
	bsr.s	log
	rte

on_trap1:
	moveq	#33,%d6
	bsr.s	log
	bset	#5,(%sp)		| return in supervisor mode
	rte

unexpected:
	move.w	#0xDEAD,(%a5)+
	stop	#0x2700
