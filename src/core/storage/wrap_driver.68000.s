| The SCSI disk driver that the volume wrapper puts in front of a bare HFS
| volume (image_wrap.cpp): the Macintosh ROM loads it from the partition
| map's driver entry and calls its first byte with the disk's SCSI id in D5.
| It installs itself for that SCSI unit, gives the Macintosh one drive for
| each Apple_HFS partition, and reads and writes those partitions with
| READ(10) and WRITE(10): through the SCSI Manager 4.3 where the system has
| it, else through the SCSI Manager's original calls.
|
| The engine copies the assembled image into the prefix and writes its
| build date into the 24 bytes after "DODeve build ".

	.set	DRIVER_BYTES, 1938
	.set	ICON_BYTES, 256

| Low memory.
	.set	UTableBase, 0x11C
	.set	DrvQHead, 0x30A
	.set	VCBQHead, 0x358
	.set	JIODone, 0x8FC

| Traps.
	.set	_NewPtrSysClear, 0xA71E
	.set	_DisposPtr, 0xA01F
	.set	_DrvrInstall, 0xA03D
	.set	_AddDrive, 0xA04E
	.set	_PostEvent, 0xA02F
	.set	_SCSIDispatch, 0xA815
	.set	_SCSIAtomic, 0xA089
	.set	_GetOSTrapAddress, 0xA346
	.set	_GetToolTrapAddress, 0xA746
	.set	_InitGraf, 0xA86E
	.set	_Unimplemented, 0xA89F

| The SCSI Manager's selectors.
	.set	scsiGet, 1
	.set	scsiSelect, 2
	.set	scsiCmd, 3
	.set	scsiComplete, 4
	.set	scsiRBlind, 8
	.set	scsiWBlind, 9

| The SCSI Manager 4.3's SCSIExecIO parameter block.
	.set	SCSIAction, 1		| the _SCSIAtomic selector
	.set	SCSIExecIO, 1
	.set	PB43_BYTES, 176
	.set	scsiPBLength, 6
	.set	scsiFunctionCode, 8
	.set	scsiResult, 10
	.set	scsiTargetID, 14	| scsiDevice: reserved, bus, target, LUN
	.set	scsiFlags, 20
	.set	scsiDataPtr, 40
	.set	scsiDataLength, 44
	.set	scsiCDBLength, 53
	.set	scsiSCSIstatus, 60
	.set	scsiCDB, 68
	.set	scsiTimeout, 84
	.set	scsiHandshake, 112
	.set	scsiDirectionIn, 0x40000000
	.set	scsiDirectionOut, 0x80000000
	.set	scsiDisableAutosense, 0x20000000

| Parameter blocks and the device control entry.
	.set	ioTrap, 6
	.set	ioVRefNum, 22
	.set	ioBuffer, 32
	.set	ioReqCount, 36
	.set	ioActCount, 40
	.set	csCode, 26
	.set	csParam, 28
	.set	dCtlDriver, 0
	.set	dCtlFlags, 4
	.set	dCtlPosition, 16
	.set	dCtlStorage, 20
	.set	dCtlDelay, 34

| Results.
	.set	noErr, 0
	.set	controlErr, -17
	.set	statusErr, -18
	.set	closErr, -24
	.set	ioErr, -36
	.set	paramErr, -50
	.set	nsDrvErr, -56

| The globals: 676 bytes of cleared system heap, held in dCtlStorage.
	.set	G_BUF, 0		| one sector for partial transfers
	.set	G_CMD, 512		| the 10-byte command
	.set	G_TIB, 522		| the transfer: scInc buffer count, scStop
	.set	G_STAT, 542
	.set	G_MSG, 544
	.set	G_ID, 546		| SCSI id
	.set	G_COUNT, 548		| partitions found (up to 4)
	.set	G_REFNUM, 550
	.set	G_DRIVES, 552		| four drive records
	.set	G_PB43, 672		| the SCSI Manager 4.3's block, or 0
	.set	G_SIZE, 676

| A drive record: the drive's status as Status code 8 answers it (track,
| the four flag bytes, then its drive-queue element), then the partition.
	.set	D_FLAGS, 2		| write protect, disk in place, installed, sides
	.set	D_QEL, 6		| the drive-queue element
	.set	D_QTYPE, 10
	.set	D_DRIVE, 12
	.set	D_REFNUM, 14
	.set	D_SIZE_LO, 18
	.set	D_SIZE_HI, 20
	.set	D_START, 22
	.set	D_BLOCKS, 26
	.set	D_BYTES, 30
	.set	MAX_DRIVES, 4

	.text
start:
	bra.w	install

header:
	.word	0x4F00			| locked; reads, writes, Control, Status
	.word	30			| delay between periodic calls, in ticks
	.word	0			| event mask
	.word	0			| menu
	.word	open - header
	.word	prime - header
	.word	control - header
	.word	status - header
	.word	close - header
	.byte	7
	.ascii	".DODeve"
	.ascii	"DODeve build "
	.space	24			| the build date
	.balign	2

| ---- Installation: D5 holds the SCSI id in its low three bits. -----------------

install:
	movem.l	%d3-%d7/%a2-%a4, -(%sp)
	move.w	%d5, %d7
	andi.w	#7, %d7
	move.l	#G_SIZE, %d0
	.word	_NewPtrSysClear
	move.l	%a0, %d1
	beq.s	9f
	movea.l	%a0, %a2
	move.w	%d7, G_ID(%a2)
	moveq	#-33, %d0		| unit 32 + id
	sub.w	%d7, %d0
	move.w	%d0, G_REFNUM(%a2)
	lea	header(%pc), %a0
	.word	_DrvrInstall
	tst.w	%d0
	bne.s	8f
	| The control entry: this driver, its flags with periodic calls asked
	| for, its delay and the globals.
	move.w	G_REFNUM(%a2), %d0
	not.w	%d0
	lsl.w	#2, %d0
	movea.l	UTableBase.w, %a0
	movea.l	0(%a0, %d0.w), %a0
	movea.l	(%a0), %a3
	lea	header(%pc), %a0
	move.l	%a0, dCtlDriver(%a3)
	move.b	(%a0), dCtlFlags(%a3)
	bset	#5, dCtlFlags(%a3)	| periodic calls
	bset	#5, dCtlFlags+1(%a3)	| opened
	move.w	2(%a0), dCtlDelay(%a3)
	move.l	%a2, dCtlStorage(%a3)
	bsr	find_scsi43
	bsr	read_map
	bsr	add_drives
	moveq	#noErr, %d0
	bra.s	9f
8:	move.w	%d0, %d3
	movea.l	%a2, %a0
	.word	_DisposPtr
	move.w	%d3, %d0
9:	movem.l	(%sp)+, %d3-%d7/%a2-%a4
	rts

| Where the system has the SCSI Manager 4.3, its parameter block goes in
| G_PB43. The trap tables must be split for the test to mean anything: an
| older ROM's single table folds _SCSIAtomic onto some Toolbox trap that
| exists, and folds _InitGraf's number with the bit above it onto itself.
find_scsi43:
	move.w	#_InitGraf, %d0
	.word	_GetToolTrapAddress
	move.l	%a0, %d3
	move.w	#_InitGraf + 0x200, %d0
	.word	_GetToolTrapAddress
	cmpa.l	%d3, %a0
	beq.s	9f
	move.w	#_Unimplemented, %d0
	.word	_GetToolTrapAddress
	move.l	%a0, %d3
	move.w	#_SCSIAtomic, %d0
	.word	_GetOSTrapAddress
	cmpa.l	%d3, %a0
	beq.s	9f
	move.l	#PB43_BYTES, %d0
	.word	_NewPtrSysClear
	move.l	%a0, G_PB43(%a2)	| none if the heap is full: the old calls serve
9:	rts

| Records the Apple_HFS partitions of the map (entries 1 to the map's
| count, at most 63) in the drive records.
read_map:
	moveq	#1, %d3			| the entry's block
	moveq	#1, %d4			| the last entry
1:	move.l	%d3, %d0
	moveq	#1, %d1
	moveq	#0x28, %d2
	lea	G_BUF(%a2), %a0
	bsr	scsi_blocks
	bne.s	9f
	lea	G_BUF(%a2), %a0
	cmpi.w	#0x504D, (%a0)		| "PM"
	bne.s	9f
	cmpi.l	#1, %d3
	bne.s	2f
	move.l	4(%a0), %d4
	cmpi.l	#63, %d4
	bls.s	2f
	moveq	#63, %d4
2:	lea	48(%a0), %a3		| the partition type
	lea	apple_hfs(%pc), %a4
	moveq	#9, %d0			| "Apple_HFS" and its zero
3:	cmpm.b	(%a3)+, (%a4)+
	dbne	%d0, 3b
	bne.s	4f
	move.w	G_COUNT(%a2), %d0
	cmpi.w	#MAX_DRIVES, %d0
	bhs.s	9f
	mulu	#D_BYTES, %d0
	lea	G_DRIVES(%a2), %a3
	adda.w	%d0, %a3
	move.l	8(%a0), D_START(%a3)
	move.l	12(%a0), D_BLOCKS(%a3)
	addq.w	#1, G_COUNT(%a2)
4:	addq.l	#1, %d3
	cmp.l	%d4, %d3
	bls.s	1b
9:	rts

apple_hfs:
	.asciz	"Apple_HFS"
	.balign	2

| Adds a drive for each partition, numbered from one above the highest
| drive in the queue, and at least 5.
add_drives:
	moveq	#4, %d6
	movea.l	DrvQHead.w, %a0
1:	move.l	%a0, %d0
	beq.s	2f
	cmp.w	6(%a0), %d6
	bge.s	3f
	move.w	6(%a0), %d6
3:	movea.l	(%a0), %a0
	bra.s	1b
2:	moveq	#0, %d3
	lea	G_DRIVES(%a2), %a3
4:	cmp.w	G_COUNT(%a2), %d3
	bhs.s	9f
	move.b	#8, D_FLAGS+1(%a3)	| a disk in place that cannot be ejected
	move.b	#1, D_FLAGS+2(%a3)	| installed
	addq.w	#1, %d6
	move.w	#1, D_QTYPE(%a3)	| the size takes both words
	move.l	D_BLOCKS(%a3), %d0
	move.w	%d0, D_SIZE_LO(%a3)
	swap	%d0
	move.w	%d0, D_SIZE_HI(%a3)
	lea	D_QEL(%a3), %a0
	move.w	%d6, %d0
	swap	%d0
	move.w	G_REFNUM(%a2), %d0
	.word	_AddDrive
	lea	D_BYTES(%a3), %a3
	addq.w	#1, %d3
	bra.s	4b
9:	rts

| ---- SCSI commands ----------------------------------------------------------------

| Runs the 10-byte command d2 (READ(10) or WRITE(10)) for d1 blocks from
| block d0 with the buffer at a0; a2 the globals. Eight tries; d0 is noErr
| or ioErr, and the flags follow it.
scsi_blocks:
	movem.l	%d3-%d6/%a3, -(%sp)
	move.l	%d0, %d3
	move.l	%d1, %d4
	move.b	%d2, %d5
	movea.l	%a0, %a3
	lea	G_CMD(%a2), %a0
	move.b	%d5, (%a0)
	clr.b	1(%a0)
	move.l	%d3, 2(%a0)
	clr.b	6(%a0)
	move.w	%d4, %d0
	move.b	%d0, 8(%a0)
	lsr.w	#8, %d0
	move.b	%d0, 7(%a0)
	clr.b	9(%a0)
	moveq	#7, %d6
	tst.l	G_PB43(%a2)
	bne	6f
	| The old calls' transfer block.
	lea	G_TIB(%a2), %a0
	move.w	#1, (%a0)		| scInc
	move.l	%a3, 2(%a0)
	move.l	%d4, %d0
	moveq	#9, %d1
	lsl.l	%d1, %d0
	move.l	%d0, 6(%a0)
	move.w	#7, 10(%a0)		| scStop
	clr.l	12(%a0)
	clr.l	16(%a0)
1:	clr.w	-(%sp)
	move.w	#scsiGet, -(%sp)
	.word	_SCSIDispatch
	move.w	(%sp)+, %d0
	bne.s	5f
	clr.w	-(%sp)
	move.w	G_ID(%a2), -(%sp)
	move.w	#scsiSelect, -(%sp)
	.word	_SCSIDispatch
	move.w	(%sp)+, %d0
	bne.s	5f
	clr.w	-(%sp)
	pea	G_CMD(%a2)
	move.w	#10, -(%sp)
	move.w	#scsiCmd, -(%sp)
	.word	_SCSIDispatch
	move.w	(%sp)+, %d0
	bne.s	3f
	clr.w	-(%sp)
	pea	G_TIB(%a2)
	move.w	#scsiRBlind, -(%sp)
	cmpi.b	#0x2A, %d5
	bne.s	2f
	move.w	#scsiWBlind, (%sp)
2:	.word	_SCSIDispatch
	move.w	(%sp)+, %d0
3:	move.w	%d0, -(%sp)		| what failed before the completion
	clr.w	-(%sp)
	pea	G_STAT(%a2)
	pea	G_MSG(%a2)
	move.l	#300, -(%sp)
	move.w	#scsiComplete, -(%sp)
	.word	_SCSIDispatch
	move.w	(%sp)+, %d0
	move.w	(%sp)+, %d1
	tst.w	%d0
	bne.s	5f
	tst.w	%d1
	bne.s	5f
	move.w	G_STAT(%a2), %d0
	andi.w	#0x1E, %d0
	beq	3f
5:	dbra	%d6, 1b
	bra	8f
	| The SCSI Manager 4.3: a synchronous SCSIExecIO a try, on a block
	| cleared of what the last try left in it.
6:	movea.l	G_PB43(%a2), %a0
	moveq	#PB43_BYTES/4-1, %d0
7:	clr.l	(%a0)+
	dbra	%d0, 7b
	movea.l	G_PB43(%a2), %a0
	move.w	#PB43_BYTES, scsiPBLength(%a0)
	move.b	#SCSIExecIO, scsiFunctionCode(%a0)
	move.b	G_ID+1(%a2), scsiTargetID(%a0)
	move.l	#scsiDirectionIn + scsiDisableAutosense, scsiFlags(%a0)
	cmpi.b	#0x2A, %d5
	bne.s	2f
	move.l	#scsiDirectionOut + scsiDisableAutosense, scsiFlags(%a0)
2:	move.l	%a3, scsiDataPtr(%a0)
	move.l	%d4, %d0
	moveq	#9, %d1
	lsl.l	%d1, %d0
	move.l	%d0, scsiDataLength(%a0)
	move.b	#10, scsiCDBLength(%a0)
	lea	G_CMD(%a2), %a1
	move.l	(%a1)+, scsiCDB(%a0)
	move.l	(%a1)+, scsiCDB+4(%a0)
	move.w	(%a1), scsiCDB+8(%a0)
	move.l	#5000, scsiTimeout(%a0)	| 300 ticks, in milliseconds
	move.w	#512, scsiHandshake(%a0)	| a block between handshakes
	moveq	#SCSIAction, %d0
	.word	_SCSIAtomic
	tst.w	%d0
	bne.s	4f
	movea.l	G_PB43(%a2), %a0
	tst.w	scsiResult(%a0)
	bne.s	4f
	move.b	scsiSCSIstatus(%a0), %d0
	andi.b	#0x1E, %d0
	beq.s	3f
4:	dbra	%d6, 6b
8:	moveq	#ioErr, %d0
	bra.s	9f
3:	moveq	#noErr, %d0
9:	movem.l	(%sp)+, %d3-%d6/%a3
	tst.w	%d0
	rts

| The drive record of drive number d0 in a4; the flags say whether there
| is one (Z clear).
find_drive:
	moveq	#0, %d1
	lea	G_DRIVES(%a2), %a4
1:	cmp.w	G_COUNT(%a2), %d1
	bhs.s	2f
	cmp.w	D_DRIVE(%a4), %d0
	beq.s	3f
	lea	D_BYTES(%a4), %a4
	addq.w	#1, %d1
	bra.s	1b
2:	moveq	#0, %d1
	rts
3:	moveq	#1, %d1
	rts

| ---- The driver's routines: a0 the parameter block, a1 the control entry. ---

open:
	moveq	#noErr, %d0
	rts

close:
	moveq	#closErr, %d0
	rts

| A queued request goes on to IODone; an immediate one returns.
done:
	btst	#1, ioTrap(%a0)		| noQueue
	bne.s	1f
	move.l	JIODone.w, -(%sp)
1:	rts

| Reads or writes ioReqCount bytes at dCtlPosition of the partition.
prime:
	movem.l	%d3-%d7/%a1-%a4/%a6, -(%sp)
	movea.l	%a0, %a6
	movea.l	dCtlStorage(%a1), %a2
	move.l	dCtlPosition(%a1), %d3
	move.w	ioVRefNum(%a6), %d0
	bsr	find_drive
	beq	7f
	move.l	ioReqCount(%a6), %d4
	movea.l	ioBuffer(%a6), %a3
	clr.l	ioActCount(%a6)
	move.b	ioTrap+1(%a6), %d7	| 2 read, 3 write
	moveq	#-1, %d1		| the partition's size in bytes, capped
	move.l	D_BLOCKS(%a4), %d0
	cmpi.l	#0x7FFFFF, %d0
	bhi.s	1f
	moveq	#9, %d1
	lsl.l	%d1, %d0
	move.l	%d0, %d1
1:	move.l	%d3, %d0
	add.l	%d4, %d0
	bcs.s	6f
	cmp.l	%d1, %d0
	bhi.s	6f
2:	tst.l	%d4
	beq.s	5f
	move.l	%d3, %d5		| the offset into the sector
	andi.l	#511, %d5
	move.l	%d3, %d0
	moveq	#9, %d1
	lsr.l	%d1, %d0
	add.l	D_START(%a4), %d0
	tst.l	%d5
	bne.s	partial
	cmpi.l	#512, %d4
	blo.s	partial
	move.l	%d4, %d1		| whole sectors, 64 at most
	moveq	#9, %d2
	lsr.l	%d2, %d1
	cmpi.l	#64, %d1
	bls.s	3f
	moveq	#64, %d1
3:	move.l	%d1, %d6
	moveq	#9, %d2
	lsl.l	%d2, %d6		| bytes moved
	moveq	#0x28, %d2
	cmpi.b	#3, %d7
	bne.s	4f
	moveq	#0x2A, %d2
4:	movea.l	%a3, %a0
	bsr	scsi_blocks
	bne.s	8f
advance:
	adda.l	%d6, %a3
	add.l	%d6, %d3
	sub.l	%d6, %d4
	add.l	%d6, ioActCount(%a6)
	bra.s	2b
5:	moveq	#noErr, %d0
	bra.s	9f
6:	moveq	#paramErr, %d0
	bra.s	9f
7:	moveq	#nsDrvErr, %d0
	bra.s	9f
8:	moveq	#ioErr, %d0
9:	movea.l	20(%sp), %a1		| the control entry, as saved
	move.l	%d3, dCtlPosition(%a1)	| the next byte of the medium
	movea.l	%a6, %a0
	movem.l	(%sp)+, %d3-%d7/%a1-%a4/%a6
	bra	done

| Part of a sector: read it into the buffer, copy, and write it back for a
| write. d0 the block, d5 the offset in it.
partial:
	move.l	%d0, -(%sp)
	moveq	#1, %d1
	moveq	#0x28, %d2
	lea	G_BUF(%a2), %a0
	bsr	scsi_blocks
	bne.s	3f
	move.l	#512, %d6
	sub.l	%d5, %d6
	cmp.l	%d4, %d6
	bls.s	1f
	move.l	%d4, %d6		| bytes moved
1:	lea	G_BUF(%a2, %d5.w), %a0
	movea.l	%a3, %a1
	cmpi.b	#3, %d7
	beq.s	2f
	exg	%a0, %a1
2:	move.l	%d6, %d0		| a1 to a0
	bra.s	5f
4:	move.b	(%a1)+, (%a0)+
5:	dbra	%d0, 4b
	move.l	(%sp)+, %d0
	cmpi.b	#3, %d7
	bne	advance
	moveq	#1, %d1
	moveq	#0x2A, %d2
	lea	G_BUF(%a2), %a0
	bsr	scsi_blocks
	bne	8b
	bra	advance
3:	addq.l	#4, %sp
	bra	8b

| Kill, verify, format and eject need nothing; 21 and 22 give the icon;
| the periodic call (65) offers the drives to the File Manager.
control:
	movem.l	%d3-%d7/%a1-%a4/%a6, -(%sp)
	movea.l	%a0, %a6
	movea.l	%a1, %a3
	movea.l	dCtlStorage(%a1), %a2
	move.w	csCode(%a6), %d0
	moveq	#noErr, %d1
	cmpi.w	#1, %d0
	beq.s	8f
	cmpi.w	#5, %d0
	blo.s	7f
	cmpi.w	#7, %d0
	bls.s	8f
	cmpi.w	#21, %d0
	beq.s	1f
	cmpi.w	#22, %d0
	beq.s	1f
	cmpi.w	#65, %d0
	beq.s	2f
7:	moveq	#controlErr, %d1
	bra.s	8f
1:	lea	icon(%pc), %a0
	move.l	%a0, csParam(%a6)
	bra.s	8f
	| A disk-inserted event for each drive without a volume; once every
	| drive has one, no more periodic calls.
2:	moveq	#0, %d3
	moveq	#0, %d4
	lea	G_DRIVES(%a2), %a4
3:	cmp.w	G_COUNT(%a2), %d3
	bhs.s	6f
	movea.l	VCBQHead.w, %a0
4:	move.l	%a0, %d0
	beq.s	5f
	move.w	72(%a0), %d0		| vcbDrvNum
	cmp.w	D_DRIVE(%a4), %d0
	beq.s	9f
	movea.l	(%a0), %a0
	bra.s	4b
5:	addq.w	#1, %d4
	movea.w	#7, %a0			| diskEvt
	moveq	#0, %d0
	move.w	D_DRIVE(%a4), %d0
	.word	_PostEvent
9:	lea	D_BYTES(%a4), %a4
	addq.w	#1, %d3
	bra.s	3b
6:	tst.w	%d4
	bne.s	0f
	bclr	#5, dCtlFlags(%a3)
0:	moveq	#noErr, %d1
8:	move.w	%d1, %d0
	movea.l	%a6, %a0
	movem.l	(%sp)+, %d3-%d7/%a1-%a4/%a6
	bra	done

| Code 8 answers the drive's status (20 bytes); no other code is known.
status:
	movem.l	%d3-%d7/%a1-%a4/%a6, -(%sp)
	movea.l	%a0, %a6
	movea.l	dCtlStorage(%a1), %a2
	moveq	#statusErr, %d3
	cmpi.w	#8, csCode(%a6)
	bne.s	9f
	moveq	#nsDrvErr, %d3
	move.w	ioVRefNum(%a6), %d0
	bsr	find_drive
	beq.s	9f
	lea	csParam(%a6), %a0
	moveq	#18-1, %d0
1:	move.b	(%a4)+, (%a0)+
	dbra	%d0, 1b
	clr.b	(%a0)+			| two-sided format
	clr.b	(%a0)+			| needs flush
	moveq	#noErr, %d3
9:	move.w	%d3, %d0
	movea.l	%a6, %a0
	movem.l	(%sp)+, %d3-%d7/%a1-%a4/%a6
	bra	done

| ---- The icon: a 32 x 32 image and its mask -----------------------------------

	.org	DRIVER_BYTES - ICON_BYTES
icon:
	.long	0x7FFFFFFE
	.rept	26
	.long	0x80000001
	.endr
	.long	0x80000F01
	.long	0x80000001
	.long	0x80000001
	.long	0x80000001
	.long	0x7FFFFFFE
	.long	0x7FFFFFFE
	.rept	30
	.long	0xFFFFFFFF
	.endr
	.long	0x7FFFFFFE
