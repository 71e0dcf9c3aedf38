| Guest programs for the display cards in slot $9 of the tests' 68020 board,
| one per card. Each programs its card for every depth it offers, loads the
| colour table with entry e = (e, 255 - e, 7e), and draws the picture
| value(x, y) = x + 515y (the low bits the depth holds) over 640 x 480 with
| BFINS, so one loop serves every depth. After each depth it writes the
| depth's bits to SHOWN and waits until the test sets GO, which the guest
| clears; after the last depth it stops. ENTRIES at $100 gives each
| program's offset: the Macintosh II Video Card, the Display Card 8*24,
| the Display Card 24AC.
	.text
origin:
	.long	0x8000				| SSP
	.long	0				| PC: the test starts a program itself

	.set	SHOWN, 0x7000
	.set	GO, 0x7004
	.set	SLOT, 0xF9000000
	.set	WIDTH, 640
	.set	HEIGHT, 480

	.org	0x100
entries:
	.long	mac_ii - origin
	.long	jmfb - origin
	.long	ac24 - origin

| d0.b = entry -> d1.b red, d2.b green, d3.b blue.
colour:
	move.b	%d0,%d1
	move.b	%d0,%d2
	not.b	%d2
	move.b	%d0,%d3
	lsl.b	#3,%d3
	sub.b	%d0,%d3
	rts

| a0 = first row, d3 = bits per pixel, d4 = row pitch in bytes.
draw:
	movem.l	%d0-%d7/%a0,-(%sp)
	moveq	#0,%d2				| 515y
	move.w	#HEIGHT-1,%d7
1:	move.l	%d2,%d0
	moveq	#0,%d1				| bit offset of x
	move.w	#WIDTH-1,%d5
2:	bfins	%d0,(%a0){%d1:%d3}
	addq.l	#1,%d0
	add.l	%d3,%d1
	dbf	%d5,2b
	add.l	%d4,%a0
	add.l	#515,%d2
	dbf	%d7,1b
	movem.l	(%sp)+,%d0-%d7/%a0
	rts

| Loads the colour table of a RAMDAC that takes its address and data
| inverted: a2 = the address register, a3 = the data register.
inverted_clut:
	move.b	#0xFF,(%a2)			| entry 0
	moveq	#0,%d0
1:	bsr	colour
	not.b	%d1
	not.b	%d2
	not.b	%d3
	move.b	%d1,(%a3)
	move.b	%d2,(%a3)
	move.b	%d3,(%a3)
	addq.b	#1,%d0
	bne.s	1b
	rts

| Tells the test that the depth of d3 is on screen, and waits for it.
shown:
	move.l	%d3,SHOWN
1:	tst.l	GO
	beq.s	1b
	clr.l	GO
	rts

| ---- Macintosh II Video Card: the TFB and the RAMDAC take inverted data.
	.set	TFB, SLOT + 0x80000
	.set	TFB_RAMDAC_DATA, SLOT + 0x90008
	.set	TFB_RAMDAC_ADDRESS, SLOT + 0x9000C

mac_ii:
	move.l	#TFB_RAMDAC_ADDRESS,%a2
	move.l	#TFB_RAMDAC_DATA,%a3
	bsr	inverted_clut
	lea	mac_ii_depths(%pc),%a1
2:	move.b	(%a1)+,%d0			| depth code
	bmi.s	3f
	lsl.b	#4,%d0
	not.b	%d0
	move.b	%d0,TFB + 4 * 15
	move.b	#0xFF,TFB + 4 * 2		| start 0
	move.b	#0xFF,TFB + 4 * 3
	moveq	#0,%d3
	move.b	(%a1)+,%d3			| bits
	move.l	%d3,%d4
	lsl.l	#7,%d4				| pitch: 1024 pixels
	move.l	#SLOT,%a0
	bsr	draw
	bsr	shown
	bra.s	2b
3:	stop	#0x2700

mac_ii_depths:
	.byte	0, 1, 1, 2, 2, 4, 3, 8, 0xFF
	.balign	2

| ---- Display Card 8*24: the JMFB's word registers, the CLUT by components.
	.set	JMFB, SLOT + 0x200000
	.set	JMFB_BASE, JMFB + 0x0A
	.set	JMFB_ROW_LONGS, JMFB + 0x0E
	.set	JMFB_CLUT_ADDRESS, JMFB + 0x202
	.set	JMFB_CLUT_DATA, JMFB + 0x206
	.set	JMFB_MODE, JMFB + 0x20A

jmfb:
	move.w	#0,JMFB_CLUT_ADDRESS
	moveq	#0,%d0
1:	bsr	colour
	and.w	#0xFF,%d1
	and.w	#0xFF,%d2
	and.w	#0xFF,%d3
	move.w	%d1,JMFB_CLUT_DATA
	move.w	%d2,JMFB_CLUT_DATA
	move.w	%d3,JMFB_CLUT_DATA
	addq.b	#1,%d0
	bne.s	1b
	lea	jmfb_depths(%pc),%a1
2:	move.w	(%a1)+,%d0			| mode
	bmi.s	3f
	move.w	%d0,JMFB_MODE
	move.w	(%a1)+,JMFB_ROW_LONGS
	move.w	(%a1)+,JMFB_BASE
	move.l	#SLOT,%a0
	add.w	(%a1)+,%a0			| where the base puts the frame
	moveq	#0,%d3
	move.w	(%a1)+,%d3			| bits
	move.w	(%a1)+,%d4			| pitch
	ext.l	%d4
	bsr	draw
	bsr	shown
	bra.s	2b
3:	stop	#0x2700

| mode, row longs, base, frame offset, bits, pitch; the base counts 32
| bytes, in the direct mode 256 / 3.
jmfb_depths:
	.word	0x00, 20, 4, 128, 1, 80
	.word	0x08, 40, 4, 128, 2, 160
	.word	0x10, 80, 4, 128, 4, 320
	.word	0x18, 160, 4, 128, 8, 640
	.word	0x1A, 240, 3, 256, 32, 2560
	.word	-1

| ---- Display Card 24AC: MODE, and the RAMDAC with inverted data.
	.set	AC_CLUT_DATA, SLOT + 0xC8000A
	.set	AC_CLUT_ADDRESS, SLOT + 0xC8000E
	.set	AC_MODE, SLOT + 0xD80001

ac24:
	move.l	#AC_CLUT_ADDRESS,%a2
	move.l	#AC_CLUT_DATA,%a3
	bsr	inverted_clut
	lea	ac24_depths(%pc),%a1
2:	move.b	(%a1)+,%d0			| mode
	cmp.b	#0xFF,%d0
	beq.s	3f
	move.b	%d0,AC_MODE
	moveq	#0,%d3
	move.b	(%a1)+,%d3			| bits
	move.l	#WIDTH/8,%d4
	mulu.w	%d3,%d4
	move.l	#SLOT,%a0
	bsr	draw
	bsr	shown
	bra.s	2b
3:	stop	#0x2700

ac24_depths:
	.byte	0x00, 1, 0x20, 4, 0x40, 8, 0xA0, 16, 0xC0, 32, 0xFF
	.balign	2
