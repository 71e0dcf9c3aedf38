| 68000 code for the comparison with the reference disassembler, which reads
| this object as 68000 code: a branch with displacement byte $FF is a short
| branch to an odd target there, and the lines after it keep their places.
| The assembler will not encode such a branch, so those words are spelled
| out.
	.text
	.short	0x60FF
	nop
	.short	0x61FF
	moveq	#1,%d0
	.short	0x66FF
	move.l	#0x12345678,%d1
	.short	0x6EFF
	bra.s	.-2
	bne.w	.+0x100
	bsr.w	.-0x20
	beq.s	.+4
	mulu.w	%d1,%d0
	divs.w	(%a0),%d2
	movem.l	%d0-%d3/%a6,-(%a7)
	rts
