| The substitute ROM's guest code for the 8*24 personality, written out so
| the assembler can check the bytes the generator embeds.
	.text
primary_init:
	.long	primary_end - primary_init	| sExec length
	.byte	0x02, 0x02			| revision, CPU 68020
	.word	0
	.long	4				| code offset
	clr.w	2(%a0)				| status: no error
	rts
primary_end:

drvr_block:
	.long	drvr_end - drvr_block
drvr:
	.word	0x4C00				| locked, answers Status and Control
	.word	0, 0, 0				| delay, event mask, menu
	.word	open - drvr
	.word	0				| no Prime
	.word	control - drvr
	.word	status - drvr
	.word	open - drvr			| Close
	.byte	24
	.ascii	".Display_Video_Apple_MDC"
	.balign	2
open:
	moveq	#0, %d0
	rts
control:
	moveq	#-17, %d0			| controlErr
	move.l	0x08FC.w, -(%sp)		| through IODone
	rts
status:
	moveq	#-18, %d0			| statusErr
	move.l	0x08FC.w, -(%sp)
	rts
drvr_end:
