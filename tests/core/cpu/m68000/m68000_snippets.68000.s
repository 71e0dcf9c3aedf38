| Single instructions for the 68000 core tests. The image starts with a
| table of each snippet's offset from the image start (the tests load the
| image anywhere and index the table); the illegal-opcode list holds words
| the assembler refuses to produce for the 68000.
	.text
origin:
	.long	s_move_w_a1_d0 - origin		| 0
	.long	s_jmp_a0 - origin		| 1
	.long	s_trap15 - origin		| 2
	.long	s_illegal - origin		| 3
	.long	s_add_d1_a0_inc - origin	| 4
	.long	s_add_a0_inc_d1 - origin	| 5
	.long	s_addx_predec - origin		| 6
	.long	s_movem_load - origin		| 7
	.long	s_movep_store - origin		| 8
	.long	s_tas - origin			| 9
	.long	s_abcd_predec - origin		| 10
	.long	s_line_f - origin		| 11
	.long	s_jsr_abs - origin		| 12
	.long	s_rts - origin			| 13
	.long	s_stop - origin			| 14
	.long	s_nops - origin			| 15
	.long	s_rte - origin			| 16
	.long	s_tst_w_a0 - origin		| 17
	.long	s_illegal_words - origin	| 18
	.long	s_illegal_words_end - origin	| 19
	.long	s_legal_odd - origin		| 20
	.long	s_move_to_sr - origin		| 21
	.long	s_link - origin			| 22
	.long	s_movem_store_predec - origin	| 23
	.long	s_bus_error_return - origin	| 24
	.long	s_move_a0_to_sr - origin	| 25

s_move_w_a1_d0:
	move.w	(%a1),%d0
s_jmp_a0:
	jmp	(%a0)
s_trap15:
	trap	#15
s_illegal:
	illegal
s_add_d1_a0_inc:
	add.w	%d1,(%a0)+
s_add_a0_inc_d1:
	add.w	(%a0)+,%d1
s_addx_predec:
	addx.w	-(%a0),-(%a1)
s_movem_load:
	movem.w	(%a0),%d0-%d3
s_movep_store:
	movep.l	%d1,0(%a0)
s_tas:
	tas	(%a0)
s_abcd_predec:
	abcd	-(%a0),-(%a1)
s_line_f:
	.short	0xF123
s_jsr_abs:
	jsr	0xD00000
s_rts:
	rts
s_stop:
	stop	#0x2000
s_nops:
	nop
	nop
	nop
	nop
s_rte:
	rte
s_tst_w_a0:
	tst.w	(%a0)
s_legal_odd:
	add.w	%a0,%d0			| $D048: An source for a word
	.short	0x0FC0			| BSET D7,D0
s_move_to_sr:
	move.w	%d0,%sr
s_link:
	link	%a6,#-8
s_movem_store_predec:
	movem.l	%d0/%a0,-(%a0)
s_bus_error_return:
	addq.l	#8,%sp			| past the status word, address and IR
	rte
s_move_a0_to_sr:
	move.w	(%a0),%sr

| Opcodes the 68000 refuses: later processors' forms and encodings outside
| the addressing-mode sets.
s_illegal_words:
	.short	0xD008		| ADD.B A0,D0
	.short	0xB008		| CMP.B A0,D0
	.short	0x917C		| SUB.W D0,#imm
	.short	0x8140		| PACK
	.short	0x8188		| UNPK
	.short	0xC180		| EXG opmode 6, data registers
	.short	0xE8D0		| bit field
	.short	0xE0C0		| ASR memory form on a data register
	.short	0x00C0		| CMP2/CHK2
	.short	0x06C0		| RTM/CALLM
	.short	0x0AC0		| CAS
	.short	0x0E00		| MOVES
	.short	0x0EC0		| CAS
	.short	0x42C0		| MOVE from CCR
	.short	0x4848		| BKPT
	.short	0x49C0		| EXTB.L
	.short	0x4C00		| MULU.L
	.short	0x4E74		| RTD
	.short	0x4E7A		| MOVEC
	.short	0x4E78
	.short	0x4100		| CHK.L
	.short	0x4808		| LINK.L
	.short	0x4A08		| TST.B A0
	.short	0x4A7C		| TST.W #imm
	.short	0x4A7A		| TST.W d16(PC)
	.short	0x51FA		| TRAPF.W
	.short	0x7100		| MOVEQ with bit 8 set
	.short	0x5008		| ADDQ.B to an address register
	.short	0x4AFC		| ILLEGAL
	.short	0x0C3C		| CMPI.B to CCR
	.short	0x00BC		| ORI.L to SR
	.short	0x4EC0		| JMP D0
s_illegal_words_end:
