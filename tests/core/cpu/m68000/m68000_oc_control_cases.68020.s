| One instruction per case for the opcode-class test: the test runs each
| case's instruction with its entry forced to the class named, against the
| switch core running the same instruction. The image starts with a table of
| (name, instruction) offset pairs ended by a zero long; the names follow,
| then the instructions. Registers the test keeps sane: A0-A5 hold data
| addresses (0x10000-0x1FFFF, now and then odd), A6 a small even index;
| absolute operands lie in data at 0x7000-0x7FFF and 0x12340. The file is
| assembled for the 68020 (the 68000's instructions encode alike) for its
| last cases, later processors' instructions, which the 68000 takes as the
| illegal-instruction or the line-F exception; Bcc.L and BSR.L are its
| byte branches by -1, which leave an odd PC.
	.macro	case name:req, mnemonic:req, operands:vararg
	.text	1
9:	.asciz	"\name"
	.even
	.text	2
8:	\mnemonic	\operands
	.text	0
	.long	9b - origin, 8b - origin
	.endm

| The seven members of a shift or rotate.
	.macro	shifts up, lo
	case	\up\()_B_DATA_DY, \lo\().b, #3,%d1
	case	\up\()_B_DATA_DY, \lo\().b, #8,%d2
	case	\up\()_W_DATA_DY, \lo\().w, #1,%d3
	case	\up\()_W_DATA_DY, \lo\().w, #7,%d1
	case	\up\()_L_DATA_DY, \lo\().l, #8,%d4
	case	\up\()_L_DATA_DY, \lo\().l, #2,%d1
	case	\up\()_B_DX_DY, \lo\().b, %d2,%d1
	case	\up\()_B_DX_DY, \lo\().b, %d5,%d3
	case	\up\()_W_DX_DY, \lo\().w, %d5,%d1
	case	\up\()_W_DX_DY, \lo\().w, %d2,%d2
	case	\up\()_L_DX_DY, \lo\().l, %d5,%d4
	case	\up\()_L_DX_DY, \lo\().l, %d1,%d3
	case	\up\()_W_EA, \lo\().w, (%a1)
	case	\up\()_W_EA, \lo\().w, (%a2)+
	case	\up\()_W_EA, \lo\().w, -(%a3)
	case	\up\()_W_EA, \lo\().w, 6(%a4)
	case	\up\()_W_EA, \lo\().w, 4(%a4,%d1.w)
	case	\up\()_W_EA, \lo\().w, 0x7010.w
	case	\up\()_W_EA, \lo\().w, 0x12340
	.endm

	.text
origin:
	case	BCC_B_DISPLACEMENT, bhi.s, .+20
	case	BCC_B_DISPLACEMENT, bra.s, .-8
	case	BCC_B_DISPLACEMENT, blt.s, .+0x7e
	case	BCC_W_DISPLACEMENT, beq.w, .+0x400
	case	BCC_W_DISPLACEMENT, bra.w, .-0x100
	case	BCC_W_DISPLACEMENT, bvs.w, .+6
	case	BSR_B_LABEL, bsr.s, .+12
	case	BSR_W_LABEL, bsr.w, .+0x200
	case	DBCC_DN_LABEL, dbne, %d1,.-6
	case	DBCC_DN_LABEL, dbf, %d5,.+0x20
	case	DBCC_DN_LABEL, dbgt, %d2,.-0x80
	case	SCC_EA, spl, %d2
	case	SCC_EA, shi, (%a1)
	case	SCC_EA, sls, (%a2)+
	case	SCC_EA, scc, -(%a3)
	case	SCC_EA, scs, 6(%a4)
	case	SCC_EA, sne, 4(%a4,%d1.w)
	case	SCC_EA, seq, 0x7010.w
	case	SCC_EA, svc, 0x12346
	case	SCC_EA, sf, -(%sp)
	case	SCC_EA, st, (%sp)+
	case	JMP_EA, jmp, (%a1)
	case	JMP_EA, jmp, 8(%a2)
	case	JMP_EA, jmp, 2(%a3,%d1.w)
	case	JMP_EA, jmp, 0x7000.w
	case	JMP_EA, jmp, 0x12340
	case	JMP_EA, jmp, 20(%pc)
	case	JMP_EA, jmp, 4(%pc,%d2.w)
	case	JSR_EA, jsr, (%a1)
	case	JSR_EA, jsr, 2(%a3,%a6.l)
	case	JSR_EA, jsr, 0x12340
	case	JSR_EA, jsr, 6(%pc,%a6.w)
	case	JSR_EA, jsr, -4(%pc)
	case	LEA_EA_AN, lea, (%a1),%a5
	case	LEA_EA_AN, lea, 10(%a2),%a0
	case	LEA_EA_AN, lea, 2(%a3,%d1.w),%a4
	case	LEA_EA_AN, lea, 0x7000.w,%a1
	case	LEA_EA_AN, lea, 0x12340,%a2
	case	LEA_EA_AN, lea, 8(%pc),%sp
	case	LEA_EA_AN, lea, 4(%pc,%d2.w),%a6
	case	PEA_EA, pea, (%a1)
	case	PEA_EA, pea, -4(%a2,%a6.w)
	case	PEA_EA, pea, 0x7ffe.w
	case	PEA_EA, pea, 12(%pc,%d1.w)
	case	PEA_EA, pea, (%sp)
	case	RTS, rts
	case	RTR, rtr
	case	RTE, rte
	case	LINK, link, %a2,#-8
	case	LINK, link, %sp,#-8
	case	LINK, link, %a6,#0x100
	case	UNLK, unlk, %a2
	case	UNLK, unlk, %sp
	case	NOP, nop
	case	TRAP_VECTOR, trap, #0
	case	TRAP_VECTOR, trap, #15
	case	TRAPV, trapv
	case	CHK_W_EA_DN, chk, %d1,%d2
	case	CHK_W_EA_DN, chk, (%a1),%d3
	case	CHK_W_EA_DN, chk, #100,%d1
	case	CHK_W_EA_DN, chk, 2(%a3,%d1.w),%d0
	case	CHK_W_EA_DN, chk, -(%a2),%d4
	case	ILLEGAL, illegal
	case	ANDI_B_DATA_CCR, andi, #0xe4,%ccr
	case	ORI_B_DATA_CCR, ori, #0x11,%ccr
	case	EORI_B_DATA_CCR, eori, #0x1f,%ccr
	case	ANDI_W_DATA_SR, andi, #0xf8ff,%sr
	case	ANDI_W_DATA_SR, andi, #0xdfff,%sr
	case	ORI_W_DATA_SR, ori, #0x0700,%sr
	case	ORI_W_DATA_SR, ori, #0x8000,%sr
	case	EORI_W_DATA_SR, eori, #0x2000,%sr
	case	EORI_W_DATA_SR, eori, #0x001f,%sr
	case	MOVE_B_EA_CCR, move, %d1,%ccr
	case	MOVE_B_EA_CCR, move, (%a1),%ccr
	case	MOVE_B_EA_CCR, move, #0x1b,%ccr
	case	MOVE_B_EA_CCR, move, 6(%pc),%ccr
	case	MOVE_B_EA_CCR, move, -(%a2),%ccr
	case	MOVE_B_EA_CCR, move, 0x7002.w,%ccr
	case	MOVE_EA_SR, move, %d1,%sr
	case	MOVE_EA_SR, move, (%a1),%sr
	case	MOVE_EA_SR, move, #0x2015,%sr
	case	MOVE_EA_SR, move, 4(%a3,%d1.w),%sr
	case	MOVE_EA_SR, move, (%a2)+,%sr
	case	MOVE_W_SR_EA, move, %sr,%d3
	case	MOVE_W_SR_EA, move, %sr,(%a1)
	case	MOVE_W_SR_EA, move, %sr,-(%a2)
	case	MOVE_W_SR_EA, move, %sr,(%a3)+
	case	MOVE_W_SR_EA, move, %sr,0x7004.w
	case	MOVE_W_SR_EA, move, %sr,2(%a4,%a6.w)
	case	MOVE_AN_USP, move, %a3,%usp
	case	MOVE_USP_AN, move, %usp,%a4
	case	MOVE_USP_AN, move, %usp,%sp
	case	RESET, reset
	case	STOP_DATA, stop, #0x2700
	case	STOP_DATA, stop, #0x2015
	case	STOP_DATA, stop, #0x0000
	case	MOVEM_W_EA_LIST, movem.w, (%a1),%d1-%d3/%a2
	case	MOVEM_W_EA_LIST, movem.w, (%a2)+,%d0/%a0
	case	MOVEM_W_EA_LIST, movem.w, (%a2)+,%d1/%a2
	case	MOVEM_W_EA_LIST, movem.w, 2(%a3,%d1.w),%d4-%d5
	case	MOVEM_W_EA_LIST, movem.w, 0x7000.w,%d6/%a5
	case	MOVEM_W_EA_LIST, movem.w, 6(%pc),%d1
	case	MOVEM_L_EA_LIST, movem.l, (%a1)+,%d0-%d7
	case	MOVEM_L_EA_LIST, movem.l, 0x12340,%a0-%a2
	case	MOVEM_L_EA_LIST, movem.l, 2(%pc,%d1.w),%d2/%d3
	case	MOVEM_L_EA_LIST, movem.l, 8(%a4),%d1/%a1
	case	MOVEM_W_LIST_EA, movem.w, %d1-%d3,-(%a2)
	case	MOVEM_W_LIST_EA, movem.w, %d0/%a2,-(%a2)
	case	MOVEM_W_LIST_EA, movem.w, %d5/%a6,(%a1)
	case	MOVEM_W_LIST_EA, movem.w, %d1,2(%a3,%d1.w)
	case	MOVEM_W_LIST_EA, movem.w, %d2-%d4,0x7008.w
	case	MOVEM_L_LIST_EA, movem.l, %d0-%d7/%a0-%a6,-(%sp)
	case	MOVEM_L_LIST_EA, movem.l, %d1/%a1,8(%a4)
	case	MOVEM_L_LIST_EA, movem.l, %a0-%a3,0x12340
	case	MOVEM_L_LIST_EA, movem.l, %d3,-(%a3)
	case	MOVEP_W_D16AY_DX, movep.w, 2(%a1),%d1
	case	MOVEP_L_D16AY_DX, movep.l, -4(%a2),%d2
	case	MOVEP_W_DX_D16AY, movep.w, %d3,0(%a3)
	case	MOVEP_L_DX_D16AY, movep.l, %d4,7(%a4)
	shifts	ASL, asl
	shifts	ASR, asr
	shifts	LSL, lsl
	shifts	LSR, lsr
	shifts	ROL, rol
	shifts	ROR, ror
	shifts	ROXL, roxl
	shifts	ROXR, roxr
	case	BCC_L_DISPLACEMENT, bne.l, .+6
	case	BCC_L_DISPLACEMENT, bra.l, .+6
	case	BSR_L_LABEL, bsr.l, .+6
	case	BFEXTU_DN, bfextu, %d0{#1:#5},%d1
	case	BFSET_EA, bfset, (%a1){%d1:%d2}
	case	BKPT_DATA, bkpt, #3
	case	CALLM_DATA_EA, callm, #1,(%a1)
	case	CAS_L_DC_DU_EA, cas.l, %d0,%d1,(%a1)
	case	CAS2_W_DC_DU_RN, cas2.w, %d0:%d1,%d2:%d3,(%a1):(%a2)
	case	CHK2_B_EA_DN, chk2.b, (%a1),%d0
	case	CHK_L_EA_DN, chk.l, %d0,%d1
	case	DIVS_L_EA_DR_DQ, divs.l, %d0,%d1
	case	MULS_L_EA_DH_DL, muls.l, %d0,%d1
	case	LINK_L_AN_DISP, link.l, %a6,#-8
	case	MOVEC_RC_RN, movec, %vbr,%d0
	case	MOVES_L_EA_RN, moves.l, (%a1),%d0
	case	MOVE_B_CCR_EA, move.w, %ccr,%d0
	case	PACK_DY_DX, pack, %d0,%d1,#5
	case	UNPK_AY_AX, unpk, -(%a1),-(%a2),#5
	case	RTD_DISPLACEMENT, rtd, #4
	case	RTM_RN, rtm, %d0
	case	TRAPCC, trapeq
	case	TRAPCC_L_DATA, trapeq.l, #1
	case	FPU_GENERAL, fnop
	case	FBCC_W_DISPLACEMENT, fbeq, .+4
	case	FSAVE_EA, fsave, (%a1)
	case	FTRAP, ftrapeq
	case	PFLUSHA, pflusha
	case	PBCC_W, pbbs, .+4
	case	PSAVE_EA, psave, (%a1)
	case	PTESTR_AN, ptestr, #1,(%a1),#1
	.text	0
	.long	0
