| A few instructions for the CPU debug operations' disassembly: the
| debugger reads them through the memory map and needs their lengths.
	.text
	nop
	moveq	#1,%d0
	move.l	#0x12345678,%d1
	rts
