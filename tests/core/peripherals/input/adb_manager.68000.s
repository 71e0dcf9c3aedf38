| Drives the ADB transceiver on VIA1 as a ROM's ADB manager does: a
| command byte shifted out in state 0, Listen data shifted out in states
| 1 and 2, Talk replies shifted in while cycling states 1 and 2, back to
| state 3 (idle) at the end. Moves the keyboard to address 5 with Listen
| R3, reads its register 3, its key codes and the mouse's report. Each
| Talk stores three bytes and the /ADB line (port B bit 3) as it was after
| the third at $3000 onwards; the program stops through TRAP #0.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x80
	.long	on_trap0 - origin

	.set	VIA, 0xEFE1FE		| register n at VIA + n * $200
	.set	vBufB, 0x0000
	.set	vDirB, 0x0400
	.set	vSR, 0x1400
	.set	vACR, 0x1600
	.set	vIFR, 0x1A00
	.set	vIER, 0x1C00
	.set	ST_CMD, 0x00
	.set	ST_EVEN, 0x10
	.set	ST_ODD, 0x20
	.set	ST_IDLE, 0x30

	.org	0x400
start:
	lea	VIA,%a0
	lea	0x3000,%a1
	move.b	#0x7F,vIER(%a0)		| polled: no interrupts
	move.b	#ST_IDLE,vBufB(%a0)	| idle before the lines become outputs
	move.b	#0x30,vDirB(%a0)

	| Listen R3 to the keyboard: address 5, handler and SRQ kept.
	move.b	#0x2B,%d0
	bsr	command
	move.b	#0x25,vSR(%a0)
	move.b	#ST_EVEN,vBufB(%a0)
	bsr	wait_sr
	move.b	#0xFE,vSR(%a0)
	move.b	#ST_ODD,vBufB(%a0)
	bsr	wait_sr
	move.b	#ST_IDLE,vBufB(%a0)

	move.b	#0x5F,%d0		| Talk R3, address 5
	bsr	talk
	move.b	#0x5C,%d0		| Talk R0, address 5: the keys
	bsr	talk
	move.b	#0x3C,%d0		| Talk R0, address 3: the mouse
	bsr	talk
	move.b	#0x2C,%d0		| Talk R0, address 2: nobody there now
	bsr	talk
	trap	#0

| Shifts the command byte in d0 out in state 0.
command:
	move.b	#0x1C,vACR(%a0)		| shift out under the external clock
	move.b	%d0,vSR(%a0)
	move.b	#ST_CMD,vBufB(%a0)
	bra	wait_sr

| A Talk: the command, then three bytes in states 1, 2, 1; stores them
| and /ADB after the third; back to idle.
talk:
	bsr	command
	move.b	#0x0C,vACR(%a0)		| shift in under the external clock
	tst.b	vSR(%a0)		| clears the flag of the command byte
	move.b	#ST_EVEN,vBufB(%a0)
	bsr	wait_sr
	move.b	vSR(%a0),(%a1)+
	move.b	#ST_ODD,vBufB(%a0)
	bsr	wait_sr
	move.b	vSR(%a0),(%a1)+
	move.b	#ST_EVEN,vBufB(%a0)
	bsr	wait_sr
	move.b	vSR(%a0),(%a1)+
	move.b	vBufB(%a0),%d1
	lsr.b	#3,%d1
	and.b	#1,%d1
	move.b	%d1,(%a1)+
	move.b	#ST_IDLE,vBufB(%a0)
	rts

wait_sr:
	btst	#2,vIFR(%a0)
	beq.s	wait_sr
	rts

on_trap0:
	stop	#0x2700
