| A host for the substitute declaration ROMs' guest code on the tests'
| 68020 board: each start calls one routine, at the address in CALL with
| a0 and a1 from CALL+4 and CALL+8, stores the d0 it returns at RESULT and
| stops. Every A-line trap the code makes goes to the test: the handler
| saves the registers at REGS, writes the trap word to PORT (a window the
| test serves, changing REGS as the trap answers) and takes them back.
| JVBLTask and JIODone point at routines that count their calls.
	.text
origin:
	.long	0x6000				| SSP
	.long	start - origin

	.set	CALL, 0x7000
	.set	RESULT, 0x700C
	.set	VBLS, 0x7010			| calls of the VBL-task hook
	.set	VBL_SLOT, 0x7012		| the slot it was given
	.set	IODONES, 0x7014
	.set	REGS, 0x7100			| d0-d7, a0-a6
	.set	PORT, 0x00F00000
	.set	JIODone, 0x8FC
	.set	JVBLTask, 0xD28

	.org	0x28
	.long	aline - origin

	.org	0x400
start:
	lea	iodone(%pc), %a0
	move.l	%a0, JIODone.w
	lea	vbl_task(%pc), %a0
	move.l	%a0, JVBLTask.w
	movea.l	CALL+4, %a0
	movea.l	CALL+8, %a1
	movea.l	CALL, %a2
	jsr	(%a2)
	move.w	%d0, RESULT
	stop	#0x2700

aline:
	movem.l	%d0-%d7/%a0-%a6, REGS
	movea.l	2(%sp), %a0
	move.w	(%a0), PORT
	addq.l	#2, 2(%sp)
	movem.l	REGS, %d0-%d7/%a0-%a6
	rte

iodone:
	addq.w	#1, IODONES
	rts

vbl_task:
	addq.w	#1, VBLS
	move.w	%d0, VBL_SLOT
	rts
