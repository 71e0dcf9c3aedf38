| An access fault through the 68040 MMU that the guest's own handler mends.
| The test hands in the transparent-translation value in D2 (0: none), the
| address to read in A1 (its page is described by tables the test has built
| with an invalid page descriptor) and that descriptor's address in A5; the
| handler makes the page resident and returns to the faulting instruction,
| which then reads the page.
	.equ	PHYSICAL_PAGE, 0x8000
	.equ	ROOT, 0x1C0000
	.text
start:
	lea	handler(%pc),%a0
	move.l	%a0,0x8.w		| access-fault vector (VBR 0)
	movec	%d2,%dtt0
	movec	%d2,%itt0
	move.l	#ROOT,%d0
	movec	%d0,%srp
	movec	%d0,%urp
	move.l	#0x8000,%d0
	movec	%d0,%tc
	moveq	#0,%d7
	move.l	(%a1)+,%d1		| faults once, then reads the mended page
	move.l	%d1,0x3000.w
	stop	#0x2700
handler:
	addq.l	#1,%d7
	move.l	2(%sp),%d4		| stacked PC
	move.w	12(%sp),%d5		| special status word
	move.l	20(%sp),%d6		| fault address
	move.l	%a1,%d3			| the address register the fault saw
	move.l	#PHYSICAL_PAGE+1,(%a5)
	pflusha
	rte
