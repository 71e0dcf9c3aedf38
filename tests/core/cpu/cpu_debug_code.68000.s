| A few instructions for the CPU debug operations' disassembly: the
| debugger reads them through the memory map and needs their lengths.
	.text
	nop
	moveq	#1,%d0
	move.l	#0x12345678,%d1
	rts
| A branch with displacement byte $FF: the 68000 reads it as a short branch
| to its own second byte, the 68020 as a branch with a 32-bit displacement.
| The assembler will not encode a byte branch to an odd target, so the word
| is spelled out.
	.short	0x60FF
	nop
	nop
