| The guest code of the substitute declaration ROMs (tqvrom.cpp): for each
| of the four personalities a PrimaryInit sExec block, a video driver
| resource in its DRVR block and, for the 8*24 GC, a SecondaryInit sExec
| block. One body serves all four; the HW macro supplies each personality's
| way of sensing the monitor and driving its card's registers.
|
| The assembled image starts with a table: for each personality the offset
| and length of its PrimaryInit, SecondaryInit (0, 0 when none) and DRVR
| blocks. Every block carries its own length and is position independent.

| ---- The guest's interfaces ---------------------------------------------------

	.set	_SlotManager, 0xA06E
	.set	_SwapMMUMode, 0xA05D
	.set	_NewHandleSysClear, 0xA722
	.set	_HLock, 0xA029
	.set	_DisposHandle, 0xA023
	.set	_SIntInstall, 0xA075
	.set	_SIntRemove, 0xA076
	.set	_Gestalt, 0xA1AD

	.set	sFindStruct, 0x06
	.set	sReadStruct, 0x07
	.set	sInsertSRTRec, 0x0A
	.set	sReadPRAMRec, 0x11
	.set	sPutPRAMRec, 0x12
	.set	sRsrcInfo, 0x16
	.set	sDeleteSRTRec, 0x31

| SpBlock.
	.set	spResult, 0
	.set	spsPointer, 4
	.set	spSize, 8
	.set	spParamData, 24
	.set	spRefNum, 38
	.set	spSlot, 49
	.set	spID, 50
	.set	spExtDev, 51
	.set	SP_BYTES, 56

| Parameter blocks and the control entry.
	.set	ioTrap, 6
	.set	csCode, 26
	.set	csParam, 28
	.set	dCtlStorage, 20
	.set	dCtlSlot, 40
	.set	dCtlSlotId, 41
	.set	dCtlDevBase, 42

| The parameter records of the video driver calls.
	.set	csMode, 0		| VDPageInfo
	.set	csData, 2
	.set	csPage, 6
	.set	csBaseAddr, 8
	.set	csTable, 0		| VDSetEntryRecord
	.set	csStart, 4
	.set	csCount, 6

| Low memory.
	.set	UTableBase, 0x11C
	.set	ScrnBase, 0x824
	.set	MainDevice, 0x8A4
	.set	JIODone, 0x8FC
	.set	JVBLTask, 0xD28

	.set	noErr, 0
	.set	controlErr, -17
	.set	statusErr, -18
	.set	openErr, -23
	.set	paramErr, -50

| The driver's storage: a locked, cleared system-heap handle.
	.set	S_DEVBASE, 0		| the first long: SecondaryInit moves it
	.set	S_SLOTBASE, 4		| $Fs000000
	.set	S_MODE, 8
	.set	S_PAGE, 10
	.set	S_FLAGS, 12		| bit 0 luminance mapping, bit 1 VBL off
	.set	S_SLOT, 13
	.set	S_WIDTH, 14
	.set	S_HEIGHT, 16
	.set	S_ROWBYTES, 18
	.set	S_SQEL, 20		| the slot interrupt queue element
	.set	S_GAMMA, 36		| 256 bytes each for red, green and blue
	.set	S_SHADOW, 804		| 256 entries of red, green, blue
	.set	S_GTABLE, 1572		| the gamma table Status 8 answers
	.set	S_SRSRC, 1840
	.set	S_BYTES, 1844

| The frame of the routines that call the Slot Manager (link a6).
	.set	F_SPB, -80		| an SpBlock
	.set	F_VP, -24		| the first 20 bytes of a video parameter block
	.set	F_BYTES, 80
	.set	VP_ROWBYTES, 8		| after the block's length
	.set	VP_TOP, 10
	.set	VP_BOTTOM, 14
	.set	VP_RIGHT, 16

| ---- Each personality's hardware -------------------------------------------------
|
| Routines, with a3 the slot base $Fs000000 and d7 the slot:
|   sense      -> d6 the video sResource of the monitor, 0 for none
|   setmode    d0 depth index, d1 row bytes, d2 page
|   colour     d0 index, d1 red, d2 green, d3 blue (high bytes)
|   vbl        d0 1 on, 0 off
|   ack
|   frame      d2 page -> a0 the page's pixels
|   base       d2 page, a4 the storage -> d0 the base address answered
| and the data modes_, pages_, direct_ (the first direct mode), greys_,
| list_ (the video sResources, ending in 0).

	.macro	HW p, f
	.if	\p == 0
sense_\p\f:
	move.l	(0x200000, %a3), %d0
	lsr.l	#8, %d0
	lsr.l	#1, %d0
	andi.w	#7, %d0
	move.b	1f(%pc, %d0.w), %d6
	rts
1:	.byte	0xA7, 0xA1, 0xA2, 0xA7, 0xA6, 0xA1, 0xA6, 0
	.endif
	.if	\p == 1
sense_\p\f:
	lea	(0xD8000D, %a3), %a0
	moveq	#0, %d6
	clr.b	(%a0)
	move.b	(%a0), %d0
	not.b	%d0
	lsr.b	#5, %d0
	cmpi.b	#6, %d0
	bne.s	9f
	moveq	#0, %d1
	move.b	#0x80, (%a0)
	move.b	(%a0), %d0
	not.b	%d0
	lsr.b	#5, %d0
	andi.b	#3, %d0
	lsl.b	#4, %d0
	or.b	%d0, %d1
	move.b	#0x40, (%a0)
	move.b	(%a0), %d0
	not.b	%d0
	btst	#7, %d0
	beq.s	1f
	bset	#3, %d1
1:	btst	#5, %d0
	beq.s	2f
	bset	#2, %d1
2:	move.b	#0x20, (%a0)
	move.b	(%a0), %d0
	not.b	%d0
	lsr.b	#6, %d0
	andi.b	#3, %d0
	or.b	%d0, %d1
	moveq	#0x6B, %d6
	cmpi.b	#0x03, %d1
	beq.s	9f
	moveq	#0x6C, %d6
	cmpi.b	#0x0B, %d1
	beq.s	9f
	moveq	#0x6D, %d6
	cmpi.b	#0x23, %d1
	beq.s	9f
	moveq	#0, %d6
9:	rts
	.endif
	.if	\p >= 2
sense_\p\f:
	move.w	#0x80, %d6
	rts
	.endif

	.if	\p == 0
setmode_\p\f:
	move.l	%d0, %d2
	lsl.l	#3, %d2
	addi.l	#0x80, %d2
	move.l	%d2, (0x200208, %a3)
	moveq	#0, %d2
	move.w	%d1, %d2
	lsr.l	#2, %d2
	move.l	%d2, (0x20000C, %a3)
	moveq	#80, %d2
	move.l	%d2, (0x200008, %a3)
	rts
	.endif
	.if	\p == 1
setmode_\p\f:
	move.b	1f(%pc, %d0.w), (0xD80001, %a3)
	rts
1:	.byte	0x00, 0x20, 0x40, 0xA0, 0xC0, 0
	.endif
	.if	\p == 2
| Waits for a vertical blank: the sign of the long at $s4C00000 set, then
| clear, then set, at most 256 reads each.
setmode_\p\f:
	move.l	%d7, %d0
	ror.l	#4, %d0
	addi.l	#0x4C00000, %d0
	movea.l	%d0, %a0
	move.w	#255, %d0
1:	tst.l	(%a0)
	dbmi	%d0, 1b
	move.w	#255, %d0
2:	tst.l	(%a0)
	dbpl	%d0, 2b
	move.w	#255, %d0
3:	tst.l	(%a0)
	dbmi	%d0, 3b
	rts
	.endif
	.if	\p == 3
| The page is bit 6 of VIA1's ports.
setmode_\p\f:
	lea	0x50F00000, %a0
	bset	#6, (0x600, %a0)	| DDRA
	tst.w	%d2
	bne.s	1f
	bset	#6, (0x400, %a0)	| DDRB
	bset	#6, (0x1E00, %a0)	| ORA
	bset	#6, (%a0)		| ORB
	rts
1:	bclr	#6, (0x400, %a0)
	bclr	#6, (0x1E00, %a0)
	bclr	#6, (%a0)
	rts
	.endif

	.if	(\p == 0) + (\p == 2)
colour_\p\f:
	lea	(0x200200, %a3), %a0
	move.l	%d0, (%a0)
	andi.l	#0xFF, %d1
	andi.l	#0xFF, %d2
	andi.l	#0xFF, %d3
	move.l	%d1, 4(%a0)
	move.l	%d2, 4(%a0)
	move.l	%d3, 4(%a0)
	rts
vbl_\p\f:
	moveq	#7, %d1
	tst.b	%d0
	beq.s	1f
	moveq	#5, %d1
1:	move.l	%d1, (0x20013C, %a3)
	rts
ack_\p\f:
	moveq	#1, %d0
	move.l	%d0, (0x200148, %a3)
	rts
	.endif
	.if	\p == 1
colour_\p\f:
	lea	(0xC80000, %a3), %a0
	not.b	%d0
	move.b	%d0, 0x1E(%a0)
	not.b	%d1
	move.b	%d1, 0x1A(%a0)
	not.b	%d2
	move.b	%d2, 0x1A(%a0)
	not.b	%d3
	move.b	%d3, 0x1A(%a0)
	rts
vbl_\p\f:
	move.b	#0x82, %d1
	tst.b	%d0
	beq.s	1f
	move.b	#0x02, %d1
1:	move.b	%d1, (0xD00403, %a3)
	rts
ack_\p\f:
	move.b	#0x82, (0xD00403, %a3)
	move.b	#0x02, (0xD00403, %a3)
	rts
	.endif
	.if	\p == 3
colour_\p\f:
vbl_\p\f:
ack_\p\f:
	rts
	.endif

	.if	\p == 0
frame_\p\f:
	lea	(0xA00, %a3), %a0
	rts
base_\p\f:
	move.l	S_DEVBASE(%a4), %d0
	addi.l	#0xA00, %d0
	rts
	.endif
	.if	\p == 1
frame_\p\f:
	movea.l	%a3, %a0
	rts
base_\p\f:
	move.l	S_DEVBASE(%a4), %d0
	rts
	.endif
	.if	\p == 2
frame_\p\f:
	move.l	%d7, %d0
	ror.l	#4, %d0
	addi.l	#0x0C011400, %d0
	movea.l	%d0, %a0
	rts
| The super-slot screen once QuickDraw 2.0 or later runs.
base_\p\f:
	move.l	%a0, -(%sp)
	move.l	#0x71642020, %d0	| 'qd  '
	.word	_Gestalt
	tst.w	%d0
	bne.s	1f
	cmpa.l	#0x200, %a0
	blo.s	1f
	moveq	#0, %d0
	move.b	S_SLOT(%a4), %d0
	ror.l	#4, %d0
	addi.l	#0x0C011400, %d0
	movea.l	(%sp)+, %a0
	rts
1:	move.l	S_DEVBASE(%a4), %d0
	movea.l	(%sp)+, %a0
	rts
	.endif
	.if	\p == 3
frame_\p\f:
	lea	(0xE08040, %a3), %a0
	tst.w	%d2
	beq.s	1f
	lea	(0xE00040, %a3), %a0
1:	rts
base_\p\f:
	move.l	S_DEVBASE(%a4), %d0
	addi.l	#0x8040, %d0
	tst.w	%d2
	beq.s	1f
	subi.l	#0x8000, %d0
1:	rts
	.endif
	.endm

	.macro	HWDATA p
	.if	(\p == 0) + (\p == 2)
	.set	modes_\p, 0x83
	.set	pages_\p, 1
	.set	direct_\p, 0x100
	.endif
	.if	\p == 1
	.set	modes_\p, 0x84
	.set	pages_\p, 1
	.set	direct_\p, 0x83
	.endif
	.if	\p == 3
	.set	modes_\p, 0x80
	.set	pages_\p, 2
	.set	direct_\p, 0x100
	.endif
	.endm

	.macro	GREYS p
	.if	(\p == 0) + (\p == 2)
	.long	0xAAAAAAAA, 0xCCCCCCCC, 0xF0F0F0F0, 0xFF00FF00
	.endif
	.if	\p == 1
	.long	0xAAAAAAAA, 0xF0F0F0F0, 0xFF00FF00, 0x42104210, 0x00808080
	.endif
	.if	\p == 3
	.long	0xAAAAAAAA
	.endif
	.endm

	.macro	LIST p
	.if	\p == 0
	.byte	0xA6, 0xA2, 0xA1, 0xA7, 0
	.endif
	.if	\p == 1
	.byte	0x6B, 0x6C, 0x6D, 0
	.endif
	.if	\p >= 2
	.byte	0x80, 0
	.endif
	.balign	2
	.endm

| ---- Routines both the PrimaryInit and the driver carry ------------------------

	.macro	COMMON p, f
| Reads the first 20 bytes of the video parameter block of mode d0 of
| sResource d6 in slot d7 into the frame's F_VP; d0 the result, flags set.
params_\p\f:
	move.l	%d0, -(%sp)
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\f
	move.b	%d7, spSlot(%a0)
	move.b	%d6, spID(%a0)
	moveq	#sRsrcInfo, %d0
	.word	_SlotManager
	tst.w	%d0
	bne.s	9f
	lea	F_SPB(%a6), %a0
	move.b	3(%sp), spID(%a0)
	moveq	#sFindStruct, %d0
	.word	_SlotManager
	tst.w	%d0
	bne.s	9f
	lea	F_SPB(%a6), %a0
	move.b	#1, spID(%a0)
	moveq	#sFindStruct, %d0
	.word	_SlotManager
	tst.w	%d0
	bne.s	9f
	lea	F_SPB(%a6), %a0
	moveq	#20, %d0
	move.l	%d0, spSize(%a0)
	pea	F_VP(%a6)
	move.l	(%sp)+, spResult(%a0)
	moveq	#sReadStruct, %d0
	.word	_SlotManager
9:	addq.l	#4, %sp
	tst.w	%d0
	rts

| Clears the SpBlock at a0.
clear_spb_\p\f:
	moveq	#SP_BYTES/4-1, %d0
	move.l	%a0, -(%sp)
1:	clr.l	(%a0)+
	dbra	%d0, 1b
	movea.l	(%sp)+, %a0
	rts

| Fills the page at a0 (d1 row bytes, d5 rows) with grey d3: rows of
| indexed pixels alternate with its complement when d4 is set.
grey_fill_\p\f:
	move.w	%d5, %d2
	bra.s	3f
1:	move.w	%d1, %d0
	lsr.w	#2, %d0
	movea.l	%a0, %a1
	bra.s	2f
4:	move.l	%d3, (%a1)+
2:	dbra	%d0, 4b
	adda.w	%d1, %a0
	tst.b	%d4
	beq.s	3f
	not.l	%d3
3:	dbra	%d2, 1b
	rts

	HW	\p, \f
	.endm

| ---- PrimaryInit ---------------------------------------------------------------

	.macro	PRIMARY p
primary_\p:
	.long	primary_end_\p - primary_\p
	.byte	0x02, 0x02
	.word	0
	.long	4
	movem.l	%d2-%d7/%a2-%a5, -(%sp)
	link	%a6, #-F_BYTES-8
	movea.l	%a0, %a5
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.b	%d0, -1(%a6)
	moveq	#0, %d7
	move.b	(%a5), %d7
	move.l	%d7, %d0
	ror.l	#8, %d0
	ori.l	#0xF0000000, %d0
	movea.l	%d0, %a3
	moveq	#0, %d6
	bsr	sense_\p\()p
	| The other video sResources go.
	lea	primary_list_\p(%pc), %a2
1:	moveq	#0, %d0
	move.b	(%a2)+, %d0
	beq.s	2f
	cmp.b	%d6, %d0
	beq.s	1b
	move.l	%d0, %d3
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\()p
	move.b	%d7, spSlot(%a0)
	move.b	%d3, spID(%a0)
	moveq	#sDeleteSRTRec, %d0
	.word	_SlotManager
	bra.s	1b
2:	tst.b	%d6
	beq	8f
	| The first mode at its first depth, painted grey.
	move.l	#0x80, %d0
	bsr	params_\p\()p
	bne	8f
	moveq	#0, %d0
	move.w	F_VP+VP_ROWBYTES(%a6), %d1
	moveq	#0, %d2
	bsr	setmode_\p\()p
	moveq	#0, %d2
	bsr	frame_\p\()p
	move.w	F_VP+VP_ROWBYTES(%a6), %d1
	move.w	F_VP+VP_BOTTOM(%a6), %d5
	sub.w	F_VP+VP_TOP(%a6), %d5
	move.l	#0xAAAAAAAA, %d3
	st	%d4
	bsr	grey_fill_\p\()p
	| The slot's parameter memory names a mode of this card and the
	| sResource of the monitor.
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\()p
	move.b	%d7, spSlot(%a0)
	pea	-8-F_BYTES(%a6)
	move.l	(%sp)+, spResult(%a0)
	moveq	#sReadPRAMRec, %d0
	.word	_SlotManager
	tst.w	%d0
	bne.s	8f
	lea	-8-F_BYTES(%a6), %a1
	moveq	#0, %d3
	move.b	2(%a1), %d0
	cmpi.b	#0x80, %d0
	blo.s	3f
	cmpi.b	#modes_\p, %d0
	bls.s	4f
3:	move.b	#0x80, 2(%a1)
	st	%d3
4:	cmp.b	3(%a1), %d6
	beq.s	5f
	move.b	%d6, 3(%a1)
	move.b	%d6, 4(%a1)
	st	%d3
5:	tst.b	%d3
	beq.s	8f
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\()p
	move.b	%d7, spSlot(%a0)
	move.l	%a1, spsPointer(%a0)
	moveq	#sPutPRAMRec, %d0
	.word	_SlotManager
8:	move.b	-1(%a6), %d0
	.word	_SwapMMUMode
	clr.w	2(%a5)
	unlk	%a6
	movem.l	(%sp)+, %d2-%d7/%a2-%a5
	rts
primary_list_\p:
	LIST	\p
	COMMON	\p, p
	.balign	2
primary_end_\p:
	.endm

| ---- SecondaryInit (the 8*24 GC) ------------------------------------------------

| With QuickDraw 2.0 or later the screen moves to the card's super slot
| space: sResource $80 gives way to $A0 with the same driver, and the
| driver, its storage and the main screen take the new base address.
	.macro	SECONDARY
secondary_2:
	.long	secondary_end_2 - secondary_2
	.byte	0x02, 0x02
	.word	0
	.long	4
	movem.l	%d2-%d7/%a2-%a5, -(%sp)
	link	%a6, #-SP_BYTES
	movea.l	%a0, %a5
	move.l	#0x71642020, %d0	| 'qd  '
	.word	_Gestalt
	tst.w	%d0
	bne	9f
	cmpa.l	#0x200, %a0
	blo	9f
	moveq	#0, %d7
	move.b	(%a5), %d7
	movea.l	%sp, %a2
	bsr.s	3f
	moveq	#sRsrcInfo, %d0
	.word	_SlotManager
	tst.w	%d0
	bne.s	9f
	move.w	spRefNum(%a2), %d5
	bsr.s	3f
	moveq	#sDeleteSRTRec, %d0
	.word	_SlotManager
	bsr.s	3f
	move.b	#0xA0, spID(%a0)
	move.w	%d5, spRefNum(%a0)
	moveq	#sInsertSRTRec, %d0
	.word	_SlotManager
	move.l	%d7, %d4
	ror.l	#4, %d4
	addi.l	#0x0C011400, %d4
	tst.w	%d5
	beq.s	9f
	move.w	%d5, %d0
	not.w	%d0
	ext.l	%d0
	lsl.l	#2, %d0
	movea.l	UTableBase.w, %a0
	move.l	0(%a0, %d0.l), %d0
	beq.s	9f
	movea.l	%d0, %a0
	movea.l	(%a0), %a0
	move.l	%d4, dCtlDevBase(%a0)
	move.l	dCtlStorage(%a0), %d0
	beq.s	1f
	movea.l	%d0, %a1
	movea.l	(%a1), %a1
	move.l	%d4, S_DEVBASE(%a1)
1:	move.l	MainDevice.w, %d0
	beq.s	9f
	movea.l	%d0, %a0
	movea.l	(%a0), %a0
	cmp.w	(%a0), %d5		| gdRefNum
	bne.s	9f
	movea.l	22(%a0), %a0		| gdPMap
	movea.l	(%a0), %a0
	move.l	%d4, (%a0)
	move.l	%d4, ScrnBase.w
9:	clr.w	2(%a5)
	unlk	%a6
	movem.l	(%sp)+, %d2-%d7/%a2-%a5
	rts
| The SpBlock cleared for sResource $80 of the slot.
3:	movea.l	%a2, %a0
	moveq	#SP_BYTES/4-1, %d0
4:	clr.l	(%a0)+
	dbra	%d0, 4b
	movea.l	%a2, %a0
	move.b	%d7, spSlot(%a0)
	move.b	#0x80, spID(%a0)
	rts
	.balign	2
secondary_end_2:
	.endm

| ---- The video driver -----------------------------------------------------------

| The registers every driver routine keeps, and its frame; then a3 is the
| slot base, a4 the storage, a5 the parameter block, d6 the sResource and
| d7 the slot.
	.macro	ENTER
	movem.l	%d2-%d7/%a2-%a5, -(%sp)
	link	%a6, #-F_BYTES
	movea.l	%a0, %a5
	.endm

| Control and Status: a2 the parameter record, d0 the call's code.
	.macro	ENTER_CALL p
	ENTER
	move.l	%a1, -(%sp)
	movea.l	dCtlStorage(%a1), %a4
	movea.l	(%a4), %a4
	bsr	regs_\p
	movea.l	csParam(%a5), %a2
	move.w	csCode(%a5), %d0
	.endm

	.macro	DRIVER p, name
drvr_\p:
	.long	drvr_end_\p - drvr_\p
dh_\p:
	.word	0x4C00			| locked; answers Control and Status
	.word	0, 0, 0
	.word	open_\p - dh_\p
	.word	0
	.word	control_\p - dh_\p
	.word	status_\p - dh_\p
	.word	close_\p - dh_\p
	.byte	2f - 1f
1:	.ascii	"\name"
2:	.balign	2

open_\p:
	ENTER
	move.l	%a1, -(%sp)
	move.l	dCtlStorage(%a1), %d0
	beq.s	1f
	movea.l	%d0, %a0
	movea.l	(%a0), %a4
	bsr	regs_\p
	bsr	load_mode_\p
	moveq	#noErr, %d0
	bra	9f
1:	move.l	#S_BYTES, %d0
	.word	_NewHandleSysClear
	move.l	%a0, %d0
	beq	8f
	movea.l	(%sp), %a1
	move.l	%a0, dCtlStorage(%a1)
	.word	_HLock
	movea.l	(%a0), %a4
	movea.l	(%sp), %a1
	move.b	dCtlSlot(%a1), S_SLOT(%a4)
	move.b	dCtlSlotId(%a1), S_SRSRC+1(%a4)
	move.l	dCtlDevBase(%a1), S_DEVBASE(%a4)
	moveq	#0, %d0
	move.b	S_SLOT(%a4), %d0
	ror.l	#8, %d0
	ori.l	#0xF0000000, %d0
	move.l	%d0, S_SLOTBASE(%a4)
	move.w	#0x80, S_MODE(%a4)
	bsr	regs_\p
	bsr	load_mode_\p
	bne.s	7f
	| Identity gamma map, colour-table shadow and stored gamma table.
	lea	S_GAMMA(%a4), %a0
	lea	S_SHADOW(%a4), %a1
	moveq	#0, %d0
2:	move.b	%d0, (%a0)
	move.b	%d0, 256(%a0)
	move.b	%d0, 512(%a0)
	addq.l	#1, %a0
	move.b	%d0, (%a1)+
	move.b	%d0, (%a1)+
	move.b	%d0, (%a1)+
	addq.w	#1, %d0
	cmpi.w	#256, %d0
	blo.s	2b
	bsr	identity_gtable_\p
	| The slot interrupt, then the card's VBL interrupt.
	lea	S_SQEL(%a4), %a0
	move.w	#6, 4(%a0)
	clr.w	6(%a0)
	lea	interrupt_\p(%pc), %a1
	move.l	%a1, 8(%a0)
	move.l	%a4, 12(%a0)
	moveq	#0, %d0
	move.b	S_SLOT(%a4), %d0
	.word	_SIntInstall
	moveq	#1, %d0
	bsr	vbl32_\p
	moveq	#noErr, %d0
	bra.s	9f
7:	movea.l	(%sp), %a1
	movea.l	dCtlStorage(%a1), %a0
	clr.l	dCtlStorage(%a1)
	.word	_DisposHandle
8:	moveq	#openErr, %d0
9:	movea.l	(%sp)+, %a1
	unlk	%a6
	movem.l	(%sp)+, %d2-%d7/%a2-%a5
	rts

close_\p:
	ENTER
	move.l	%a1, -(%sp)
	move.l	dCtlStorage(%a1), %d0
	beq.s	9f
	movea.l	%d0, %a0
	movea.l	(%a0), %a4
	bsr	regs_\p
	moveq	#0, %d0
	bsr	vbl32_\p
	lea	S_SQEL(%a4), %a0
	moveq	#0, %d0
	move.b	S_SLOT(%a4), %d0
	.word	_SIntRemove
	movea.l	(%sp), %a1
	movea.l	dCtlStorage(%a1), %a0
	clr.l	dCtlStorage(%a1)
	.word	_DisposHandle
9:	moveq	#noErr, %d0
	movea.l	(%sp)+, %a1
	unlk	%a6
	movem.l	(%sp)+, %d2-%d7/%a2-%a5
	rts

| a3, d6, d7 from the storage at a4.
regs_\p:
	movea.l	S_SLOTBASE(%a4), %a3
	moveq	#0, %d7
	move.b	S_SLOT(%a4), %d7
	move.w	S_SRSRC(%a4), %d6
	rts

| The current mode's width, height and row bytes into the storage.
load_mode_\p:
	moveq	#0, %d0
	move.w	S_MODE(%a4), %d0
	bsr	params_\p\()d
	bne.s	9f
	move.w	F_VP+VP_ROWBYTES(%a6), S_ROWBYTES(%a4)
	move.w	F_VP+VP_BOTTOM(%a6), %d0
	sub.w	F_VP+VP_TOP(%a6), %d0
	move.w	%d0, S_HEIGHT(%a4)
	move.w	F_VP+VP_RIGHT(%a6), S_WIDTH(%a4)
	moveq	#noErr, %d0
9:	rts

identity_gtable_\p:
	lea	S_GTABLE(%a4), %a0
	clr.l	(%a0)+			| version, type
	clr.w	(%a0)+			| formula size
	move.w	#1, (%a0)+		| channels
	move.w	#256, (%a0)+		| entries
	move.w	#8, (%a0)+		| bits
	moveq	#0, %d0
1:	move.b	%d0, (%a0)+
	addq.w	#1, %d0
	cmpi.w	#256, %d0
	blo.s	1b
	rts

| The card's VBL interrupt on (d0 1) or off (0), in 32-bit mode.
vbl32_\p:
	move.l	%d0, -(%sp)
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.l	(%sp)+, %d1
	move.b	%d0, -(%sp)
	move.l	%d1, %d0
	bsr	vbl_\p\()d
	move.b	(%sp)+, %d0
	.word	_SwapMMUMode
	rts

| Programs the card for the storage's mode and page, in 32-bit mode; d0
| the result.
program_\p:
	bsr	load_mode_\p
	bne.s	9f
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.b	%d0, -(%sp)
	move.w	S_MODE(%a4), %d0
	subi.w	#0x80, %d0
	move.w	S_ROWBYTES(%a4), %d1
	move.w	S_PAGE(%a4), %d2
	bsr	setmode_\p\()d
	move.b	(%sp)+, %d0
	.word	_SwapMMUMode
	moveq	#noErr, %d0
9:	rts

| Paints the current page grey, in 32-bit mode.
grey_\p:
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.b	%d0, -(%sp)
	move.w	S_PAGE(%a4), %d2
	bsr	frame_\p\()d
	move.w	S_MODE(%a4), %d0
	subi.w	#0x80, %d0
	add.w	%d0, %d0
	add.w	%d0, %d0
	move.l	greys_\p(%pc, %d0.w), %d3
	cmpi.w	#direct_\p, S_MODE(%a4)
	scs	%d4
	move.w	S_ROWBYTES(%a4), %d1
	move.w	S_HEIGHT(%a4), %d5
	bsr	grey_fill_\p\()d
	move.b	(%sp)+, %d0
	.word	_SwapMMUMode
	rts
greys_\p:
	GREYS	\p

| A parameter block's page: 0, or below the personality's page count;
| flags Z clear when it is out of range.
page_ok_\p:
	move.w	csPage(%a2), %d0
	cmpi.w	#pages_\p, %d0
	scc	%d0
	tst.b	%d0
	rts

| Entry i of a colour table at a0 from d1 (the start): its index into d0.
entry_index_\p:
	move.w	%d1, %d0
	cmpi.w	#-1, csStart(%a2)
	bne.s	1f
	move.w	(%a0), %d0
1:	andi.w	#0xFF, %d0
	rts

| Set entries: csCount + 1 entries from csStart (or from their values).
set_entries_\p:
	move.l	%a5, -(%sp)
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.b	%d0, -(%sp)
	movea.l	csTable(%a2), %a5
	move.w	csStart(%a2), %d1
	move.w	csCount(%a2), %d5
1:	movea.l	%a5, %a0
	bsr	entry_index_\p
	move.w	%d0, -(%sp)
	move.w	%d1, -(%sp)
	moveq	#0, %d1
	moveq	#0, %d2
	moveq	#0, %d3
	move.b	2(%a5), %d1
	move.b	4(%a5), %d2
	move.b	6(%a5), %d3
	btst	#0, S_FLAGS(%a4)
	beq.s	2f
	add.w	%d2, %d1
	add.w	%d3, %d1
	mulu	#0x55, %d1
	lsr.l	#8, %d1
	move.w	%d1, %d2
	move.w	%d1, %d3
2:	move.w	2(%sp), %d0
	lea	S_SHADOW(%a4), %a0
	adda.w	%d0, %a0
	adda.w	%d0, %a0
	adda.w	%d0, %a0
	move.b	%d1, (%a0)+
	move.b	%d2, (%a0)+
	move.b	%d3, (%a0)+
	lea	S_GAMMA(%a4), %a0
	move.b	0(%a0, %d1.w), %d1
	move.b	256(%a0, %d2.w), %d2
	move.b	512(%a0, %d3.w), %d3
	bsr	colour_\p\()d
	move.w	(%sp)+, %d1
	addq.w	#2, %sp
	addq.w	#1, %d1
	addq.l	#8, %a5
	dbra	%d5, 1b
	move.b	(%sp)+, %d0
	.word	_SwapMMUMode
	movea.l	(%sp)+, %a5
	rts

| Get entries: the shadow's components as byte x $0101.
get_entries_\p:
	movea.l	csTable(%a2), %a1
	move.w	csStart(%a2), %d1
	move.w	csCount(%a2), %d5
1:	movea.l	%a1, %a0
	bsr	entry_index_\p
	lea	S_SHADOW(%a4), %a0
	adda.w	%d0, %a0
	adda.w	%d0, %a0
	adda.w	%d0, %a0
	moveq	#2, %d2
2:	move.b	(%a0), 2(%a1)
	move.b	(%a0)+, 3(%a1)
	addq.l	#2, %a1
	dbra	%d2, 2b
	addq.l	#2, %a1
	addq.w	#1, %d1
	dbra	%d5, 1b
	rts

| The parameter memory record into the frame's F_VP (8 bytes); d0 the
| result, a1 the record.
read_pram_\p:
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\()d
	move.b	%d7, spSlot(%a0)
	lea	F_VP(%a6), %a1
	move.l	%a1, spResult(%a0)
	moveq	#sReadPRAMRec, %d0
	.word	_SlotManager
	lea	F_VP(%a6), %a1
	tst.w	%d0
	rts

control_\p:
	ENTER_CALL	\p
	cmpi.w	#9, %d0
	bhi	c_error_\p
	add.w	%d0, %d0
	move.w	1f(%pc, %d0.w), %d0
	jmp	1f(%pc, %d0.w)
1:	.word	c_reset_\p - 1b, c_ok_\p - 1b, c_mode_\p - 1b, c_entries_\p - 1b
	.word	c_gamma_\p - 1b, c_grey_\p - 1b, c_setgrey_\p - 1b, c_int_\p - 1b
	.word	c_direct_\p - 1b, c_default_\p - 1b

c_reset_\p:
	move.w	#0x80, S_MODE(%a4)
	clr.w	S_PAGE(%a4)
	bsr	program_\p
	bsr	grey_\p
	move.w	#0x80, csMode(%a2)
	clr.w	csPage(%a2)
	moveq	#0, %d2
	bsr	base_\p\()d
	move.l	%d0, csBaseAddr(%a2)
	bra	c_ok_\p

c_mode_\p:
	move.w	csMode(%a2), %d0
	cmpi.w	#0x80, %d0
	blo	c_error_\p
	cmpi.w	#modes_\p, %d0
	bhi	c_error_\p
	bsr	page_ok_\p
	bne	c_error_\p
	move.w	csMode(%a2), S_MODE(%a4)
	move.w	csPage(%a2), S_PAGE(%a4)
	bsr	program_\p
	move.w	S_PAGE(%a4), %d2
	bsr	base_\p\()d
	move.l	%d0, csBaseAddr(%a2)
	bra	c_ok_\p

| Set entries in an indexed mode, direct set entries in a direct one.
c_entries_\p:
	cmpi.w	#direct_\p, S_MODE(%a4)
	bhs	c_error_\p
	bra.s	1f
c_direct_\p:
	cmpi.w	#direct_\p, S_MODE(%a4)
	blo	c_error_\p
1:	tst.l	csTable(%a2)
	beq	c_error_\p
	bsr	set_entries_\p
	bra	c_ok_\p

| Set gamma: the table's data through the map, the red channel kept.
c_gamma_\p:
	move.l	(%a2), %d0
	bne.s	1f
	lea	S_GAMMA(%a4), %a0
	moveq	#0, %d0
2:	move.b	%d0, (%a0)
	move.b	%d0, 256(%a0)
	move.b	%d0, 512(%a0)
	addq.l	#1, %a0
	addq.w	#1, %d0
	cmpi.w	#256, %d0
	blo.s	2b
	bsr	identity_gtable_\p
	bra	c_ok_\p
1:	movea.l	%d0, %a0
	cmpi.w	#8, 10(%a0)
	bne	c_param_\p
	cmpi.w	#256, 8(%a0)
	bne	c_param_\p
	move.w	6(%a0), %d3
	cmpi.w	#1, %d3
	beq.s	3f
	cmpi.w	#3, %d3
	bne	c_param_\p
3:	lea	12(%a0), %a1
	adda.w	4(%a0), %a1		| past the formula
	lea	S_GAMMA(%a4), %a3
	moveq	#2, %d2
4:	move.w	#255, %d0
	movea.l	%a1, %a0
5:	move.b	(%a0)+, (%a3)+
	dbra	%d0, 5b
	cmpi.w	#1, %d3
	beq.s	6f
	movea.l	%a0, %a1
6:	dbra	%d2, 4b
	lea	S_GTABLE+12(%a4), %a0
	lea	S_GAMMA(%a4), %a1
	move.w	#255, %d0
7:	move.b	(%a1)+, (%a0)+
	dbra	%d0, 7b
	bra	c_ok_\p

c_grey_\p:
	bsr	grey_\p
	bra.s	c_ok_\p

c_setgrey_\p:
	bclr	#0, S_FLAGS(%a4)
	tst.b	(%a2)
	beq.s	c_ok_\p
	bset	#0, S_FLAGS(%a4)
	bra.s	c_ok_\p

c_int_\p:
	moveq	#1, %d0
	bclr	#1, S_FLAGS(%a4)
	tst.b	(%a2)
	beq.s	1f
	bset	#1, S_FLAGS(%a4)
	moveq	#0, %d0
1:	bsr	vbl32_\p
	bra.s	c_ok_\p

c_default_\p:
	bsr	read_pram_\p
	bne.s	c_error_\p
	move.b	(%a2), 2(%a1)
	lea	F_SPB(%a6), %a0
	bsr	clear_spb_\p\()d
	move.b	%d7, spSlot(%a0)
	move.l	%a1, spsPointer(%a0)
	moveq	#sPutPRAMRec, %d0
	.word	_SlotManager
	bra.s	c_ok_\p

c_param_\p:
	moveq	#paramErr, %d0
	bra.s	c_end_\p
c_error_\p:
	moveq	#controlErr, %d0
	bra.s	c_end_\p
c_ok_\p:
	moveq	#noErr, %d0
c_end_\p:
	movea.l	(%sp)+, %a1
	movea.l	%a5, %a0
	unlk	%a6
	movem.l	(%sp)+, %d2-%d7/%a2-%a5
| A queued request goes on to IODone; an immediate one returns.
done_\p:
	btst	#1, ioTrap(%a0)
	bne.s	1f
	move.l	JIODone.w, -(%sp)
1:	rts

status_\p:
	ENTER_CALL	\p
	subq.w	#2, %d0
	cmpi.w	#8, %d0
	bhi	s_error_\p
	add.w	%d0, %d0
	move.w	1f(%pc, %d0.w), %d0
	jmp	1f(%pc, %d0.w)
1:	.word	s_mode_\p - 1b, s_entries_\p - 1b, s_pages_\p - 1b, s_base_\p - 1b
	.word	s_grey_\p - 1b, s_int_\p - 1b, s_gamma_\p - 1b, s_default_\p - 1b
	.word	s_ok_\p - 1b

s_mode_\p:
	move.w	S_MODE(%a4), csMode(%a2)
	move.w	S_PAGE(%a4), %d2
	move.w	%d2, csPage(%a2)
	bsr	base_\p\()d
	move.l	%d0, csBaseAddr(%a2)
	bra.s	s_ok_\p

s_entries_\p:
	tst.l	csTable(%a2)
	beq.s	s_error_\p
	bsr	get_entries_\p
	bra.s	s_ok_\p

s_pages_\p:
	move.w	#pages_\p, csPage(%a2)
	bra.s	s_ok_\p

s_base_\p:
	bsr	page_ok_\p
	bne.s	s_error_\p
	move.w	csPage(%a2), %d2
	bsr	base_\p\()d
	move.l	%d0, csBaseAddr(%a2)
	bra.s	s_ok_\p

s_grey_\p:
	moveq	#1, %d0
	and.b	S_FLAGS(%a4), %d0
	move.b	%d0, (%a2)
	bra.s	s_ok_\p

s_int_\p:
	btst	#1, S_FLAGS(%a4)
	sne	%d0
	neg.b	%d0
	move.b	%d0, (%a2)
	bra.s	s_ok_\p

s_gamma_\p:
	pea	S_GTABLE(%a4)
	move.l	(%sp)+, (%a2)
	bra.s	s_ok_\p

s_default_\p:
	bsr	read_pram_\p
	bne.s	s_error_\p
	move.b	2(%a1), (%a2)
	bra.s	s_ok_\p

s_error_\p:
	moveq	#statusErr, %d0
	bra.s	s_end_\p
s_ok_\p:
	moveq	#noErr, %d0
s_end_\p:
	bra	c_end_\p

| The slot interrupt: a1 the storage. Runs the slot's VBL tasks, then
| acknowledges the card; handled.
interrupt_\p:
	movea.l	%a1, %a2
	moveq	#0, %d0
	move.b	S_SLOT(%a2), %d0
	movea.l	JVBLTask.w, %a0
	jsr	(%a0)
	moveq	#1, %d0
	.word	_SwapMMUMode
	move.b	%d0, -(%sp)
	move.l	%a3, -(%sp)
	movea.l	S_SLOTBASE(%a2), %a3
	bsr	ack_\p\()d
	movea.l	(%sp)+, %a3
	move.b	(%sp)+, %d0
	.word	_SwapMMUMode
	moveq	#1, %d0
	rts

	COMMON	\p, d
	.balign	2
drvr_end_\p:
	.endm

| ---- The image -----------------------------------------------------------------

	.text
origin:
	.long	primary_0 - origin, primary_end_0 - primary_0, 0, 0
	.long	drvr_0 - origin, drvr_end_0 - drvr_0
	.long	primary_1 - origin, primary_end_1 - primary_1, 0, 0
	.long	drvr_1 - origin, drvr_end_1 - drvr_1
	.long	primary_2 - origin, primary_end_2 - primary_2
	.long	secondary_2 - origin, secondary_end_2 - secondary_2
	.long	drvr_2 - origin, drvr_end_2 - drvr_2
	.long	primary_3 - origin, primary_end_3 - primary_3, 0, 0
	.long	drvr_3 - origin, drvr_end_3 - drvr_3

	HWDATA	0
	HWDATA	1
	HWDATA	2
	HWDATA	3
	PRIMARY	0
	DRIVER	0, ".Display_Video_Apple_MDC"
	PRIMARY	1
	DRIVER	1, ".Display_Video_Apple_Boogie"
	PRIMARY	2
	SECONDARY
	DRIVER	2, ".Display_Video_Apple_MDCGC"
	PRIMARY	3
	DRIVER	3, ".Display_Video_Apple_SE30"
