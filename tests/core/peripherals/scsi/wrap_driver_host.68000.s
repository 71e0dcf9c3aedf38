| A host for the volume wrapper's SCSI disk driver: the least of a Macintosh
| that the driver calls on. Its A-line handler answers the traps the driver
| uses (NewPtr, DisposPtr, DrvrInstall, AddDrive, PostEvent, the trap
| address look-ups), the SCSI Manager's original calls and the SCSI Manager
| 4.3's SCSIExecIO over the NCR 5380 at the compact Macintosh's addresses.
| The test puts the driver from the wrapped disk's block 64 at DRIVER and
| picks the system at TRAPS (0 split trap tables without the SCSI Manager
| 4.3, 1 with it, 2 an older ROM's single table) and at FAILKIND how the
| commands it is told to fail fail (0 the call, 1 the status byte); this
| code installs the driver as the ROM does (D5 = SCSI id 0), calls its
| routines through parameter blocks and logs what they answer at LOG.
| DONE := 1 at the end.
	.text
origin:
	.long	0xF0000
	.long	start - origin

	.set	RD, 0x580000
	.set	WR, 0x580001
	.set	R_DATA, 0x00
	.set	R_ICR, 0x10
	.set	R_MR, 0x20
	.set	R_TCR, 0x30
	.set	R_CSR, 0x40
	.set	R_RPI, 0x70

	.set	UTableBase, 0x11C
	.set	DrvQHead, 0x30A
	.set	DrvQTail, 0x30E
	.set	VCBQHead, 0x358
	.set	JIODone, 0x8FC

	.set	HEAP, 0x0A00		| the next free byte
	.set	DCEP, 0x0A04		| the driver's control entry
	.set	EVENTS, 0x0A08		| events posted
	.set	EVMSG, 0x0A0A		| the last one's message
	.set	IODONES, 0x0A0C		| calls through IODone
	.set	DRIVE, 0x0A0E		| the driver's first drive
	.set	TRAPS, 0x0A10		| set by the test
	.set	FAILKIND, 0x0A12	| set by the test
	.set	FAILS, 0x0A14		| commands still to fail
	.set	DISPATCHES, 0x0A16	| _SCSIDispatch calls
	.set	ATOMICS, 0x0A18		| _SCSIAtomic calls
	.set	PBLEN, 0x0A1A		| the last SCSIExecIO block's length
	.set	UNIMPLEMENTED, 0xFFFFF0	| the unimplemented trap's address
	.set	DONE, 0x0AFE
	.set	LOG, 0x0B00
	.set	PB, 0x0C00
	.set	VCB, 0x0D00
	.set	UNITS, 0x2000
	.set	DRIVER, 0x30000
	.set	BUF1, 0x40000
	.set	BUF2, 0x48000
	.set	WBUF, 0x58000
	.set	HEAP_START, 0x60000

	.org	0x28
	.long	aline - origin

	.org	0x1000
start:
	move.w	#0x2700, %sr
	clr.w	DONE
	lea	RD, %a0
	lea	WR, %a1
	move.b	#0, R_ICR(%a1)
	move.b	#0, R_MR(%a1)
	move.b	#0, R_TCR(%a1)
	tst.b	R_RPI(%a0)
	move.l	#UNITS, UTableBase.w
	clr.l	DrvQHead.w
	clr.l	DrvQTail.w
	clr.l	VCBQHead.w
	lea	iodone(%pc), %a0
	move.l	%a0, JIODone.w
	move.l	#HEAP_START, HEAP
	clr.w	FAILS
	clr.w	DISPATCHES
	clr.w	ATOMICS
	lea	LOG, %a6

	| Installation, as the ROM calls it.
	moveq	#0, %d5
	jsr	DRIVER
	move.w	%d0, (%a6)		| +0
	movea.l	UNITS+32*4, %a0
	movea.l	(%a0), %a0
	move.l	%a0, DCEP
	movea.l	DrvQHead.w, %a0
	move.w	6(%a0), DRIVE
	move.w	6(%a0), 2(%a6)		| +2 drive
	move.w	8(%a0), 4(%a6)		| +4 driver reference
	move.w	4(%a0), 6(%a6)		| +6 qType
	move.w	12(%a0), 8(%a6)		| +8 size, low word
	move.w	14(%a0), 10(%a6)	| +10 size, high word

	| 2000 bytes from byte 300: part of a sector, three whole ones, part.
	move.w	#0xA002, %d1
	move.l	#300, %d2
	move.l	#2000, %d3
	lea	BUF1, %a3
	bsr	prime_call
	move.w	%d0, 12(%a6)
	move.l	PB+40, 14(%a6)		| ioActCount
	movea.l	DCEP, %a1
	move.l	16(%a1), 18(%a6)	| dCtlPosition

	| 70 sectors from 0: more than one command takes.
	move.w	#0xA002, %d1
	moveq	#0, %d2
	move.l	#70*512, %d3
	lea	BUF2, %a3
	bsr	prime_call
	move.w	%d0, 22(%a6)
	move.l	PB+40, 24(%a6)

	| 600 bytes written at byte 5000 (parts of two sectors).
	lea	WBUF, %a0
	move.w	#599, %d0
	moveq	#0x11, %d1
1:	move.b	%d1, (%a0)+
	addi.b	#7, %d1
	dbra	%d0, 1b
	move.w	#0xA003, %d1
	move.l	#5000, %d2
	move.l	#600, %d3
	lea	WBUF, %a3
	bsr	prime_call
	move.w	%d0, 28(%a6)
	move.l	PB+40, 30(%a6)

	| Past the partition's end.
	move.w	#0xA002, %d1
	move.l	#1600*512-100, %d2
	move.l	#200, %d3
	lea	BUF1, %a3
	bsr	prime_call
	move.w	%d0, 34(%a6)

	| Status 8 (the drive's status) and 9.
	moveq	#8, %d1
	moveq	#3, %d0
	bsr	cs_call
	move.w	%d0, 36(%a6)
	lea	PB+28, %a0
	lea	38(%a6), %a1
	moveq	#19, %d0
2:	move.b	(%a0)+, (%a1)+
	dbra	%d0, 2b
	moveq	#9, %d1
	moveq	#3, %d0
	bsr	cs_call
	move.w	%d0, 58(%a6)

	| Control 21, 1 and 2.
	moveq	#21, %d1
	moveq	#2, %d0
	bsr	cs_call
	move.w	%d0, 60(%a6)
	move.l	PB+28, 62(%a6)
	moveq	#1, %d1
	moveq	#2, %d0
	bsr	cs_call
	move.w	%d0, 66(%a6)
	moveq	#2, %d1
	moveq	#2, %d0
	bsr	cs_call
	move.w	%d0, 68(%a6)

	| The periodic call without a volume on the drive, then with one.
	moveq	#65, %d1
	moveq	#2, %d0
	bsr	cs_call
	move.w	%d0, 70(%a6)
	move.w	EVENTS, 72(%a6)
	move.w	EVMSG, 74(%a6)
	movea.l	DCEP, %a1
	move.w	4(%a1), 76(%a6)
	lea	VCB, %a0
	clr.l	(%a0)
	move.w	DRIVE, 72(%a0)
	move.l	%a0, VCBQHead.w
	moveq	#65, %d1
	moveq	#2, %d0
	bsr	cs_call
	move.w	%d0, 78(%a6)
	move.w	EVENTS, 80(%a6)
	movea.l	DCEP, %a1
	move.w	4(%a1), 82(%a6)

	| Close, then an immediate Status call, which does not go to IODone.
	moveq	#4, %d0
	bsr	call
	move.w	%d0, 84(%a6)
	move.w	IODONES, 88(%a6)
	moveq	#8, %d1
	moveq	#3, %d0
	move.w	#0xA205, PB+6		| _Status,IMMED
	bsr	cs_call_trap
	move.w	%d0, 86(%a6)
	move.w	IODONES, 90(%a6)
	moveq	#0, %d0
	bsr	call
	move.w	%d0, 92(%a6)

	| A sector read whose command fails seven times, then eight.
	move.w	#7, FAILS
	bsr	read_first_sector
	move.w	%d0, 94(%a6)
	move.w	#8, FAILS
	bsr	read_first_sector
	move.w	%d0, 96(%a6)
	move.w	FAILS, 98(%a6)
	move.w	DISPATCHES, 100(%a6)
	move.w	ATOMICS, 102(%a6)
	move.w	PBLEN, 104(%a6)

	move.w	#1, DONE
	stop	#0x2700

read_first_sector:
	move.w	#0xA002, %d1
	moveq	#0, %d2
	move.l	#512, %d3
	lea	BUF1, %a3

| Reads (d1 $A002) or writes ($A003) d3 bytes at byte d2 of the drive with
| the buffer at a3; d0 the result.
prime_call:
	lea	PB, %a0
	move.w	%d1, 6(%a0)
	move.w	DRIVE, 22(%a0)
	move.l	%a3, 32(%a0)
	move.l	%d3, 36(%a0)
	clr.l	40(%a0)
	movea.l	DCEP, %a1
	move.l	%d2, 16(%a1)
	moveq	#1, %d0
	bra	call

| Control (d0 2) or Status (3) code d1 for the drive, queued.
cs_call:
	move.w	#0xA004, PB+6
	cmpi.w	#3, %d0
	bne	cs_call_trap
	move.w	#0xA005, PB+6
cs_call_trap:
	lea	PB, %a0
	move.w	DRIVE, 22(%a0)
	move.w	%d1, 26(%a0)
	clr.l	28(%a0)

| Calls routine d0 (open, prime, control, status, close) with the block at
| PB and the control entry; d0 the result.
call:
	lea	PB, %a0
	movea.l	DCEP, %a1
	lea	DRIVER+4, %a2
	add.w	%d0, %d0
	move.w	8(%a2, %d0.w), %d0
	lea	0(%a2, %d0.w), %a2
	jsr	(%a2)
	rts

iodone:
	addq.w	#1, IODONES
	rts

| ---- The traps ----------------------------------------------------------------

| A-line: the trap word at the stacked PC. Register traps answer in d0
| and a0; the SCSI Manager's calls take their arguments from the stack.
aline:
	movem.l	%d1-%d7/%a1-%a6, -(%sp)	| 52 bytes; SR at 52, PC at 54
	movea.l	54(%sp), %a2
	move.w	(%a2), %d7
	addq.l	#2, 54(%sp)
	cmpi.w	#0xA71E, %d7
	beq	new_ptr
	cmpi.w	#0xA01F, %d7
	beq	no_error
	cmpi.w	#0xA03D, %d7
	beq	drvr_install
	cmpi.w	#0xA04E, %d7
	beq	add_drive
	cmpi.w	#0xA02F, %d7
	beq	post_event
	cmpi.w	#0xA815, %d7
	beq	scsi_dispatch
	cmpi.w	#0xA089, %d7
	beq	scsi_atomic
	move.w	%d7, %d1
	andi.w	#0xFBFF, %d1
	cmpi.w	#0xA346, %d1
	beq	trap_address
	stop	#0x2700			| a trap the driver should not use

| d0 bytes cleared, at a0.
new_ptr:
	bsr	alloc
	bra	no_error

alloc:
	movea.l	HEAP, %a0
	move.l	%a0, %a1
	add.l	%d0, HEAP
	addq.l	#1, HEAP
	andi.l	#0xFFFFFFFE, HEAP
	bra	2f
1:	clr.b	(%a1)+
2:	dbra	%d0, 1b
	rts

| A control entry and its handle for reference d0, the driver at a0.
drvr_install:
	move.w	%d0, %d6
	movea.l	%a0, %a3
	moveq	#40, %d0
	bsr	alloc
	movea.l	%a0, %a4
	move.l	%a3, (%a4)
	move.w	%d6, 24(%a4)
	moveq	#4, %d0
	bsr	alloc
	move.l	%a4, (%a0)
	move.w	%d6, %d0
	not.w	%d0
	lsl.w	#2, %d0
	lea	UNITS, %a1
	move.l	%a0, 0(%a1, %d0.w)
	bra	no_error

| Element a0 joins the drive queue as drive d0.high of driver d0.low.
add_drive:
	move.w	%d0, 8(%a0)
	swap	%d0
	move.w	%d0, 6(%a0)
	clr.l	(%a0)
	move.l	DrvQTail.w, %d1
	beq	1f
	movea.l	%d1, %a1
	move.l	%a0, (%a1)
	bra	2f
1:	move.l	%a0, DrvQHead.w
2:	move.l	%a0, DrvQTail.w
	bra	no_error

| The address of trap d0 in a0, an OS trap for $A346 and a Toolbox one for
| $A746. Split tables have the Toolbox's _InitGraf and, where TRAPS is 1,
| _SCSIAtomic; a single table folds both kinds onto nine bits and has
| everything but _Unimplemented.
trap_address:
	move.w	%d0, %d1
	cmpi.w	#2, TRAPS
	beq	2f
	btst	#10, %d7
	bne	1f
	andi.w	#0xFF, %d1
	cmpi.w	#0x89, %d1
	bne	3f
	cmpi.w	#1, TRAPS
	beq	4f
	bra	3f
1:	andi.w	#0x3FF, %d1
	cmpi.w	#0x6E, %d1
	beq	4f
	bra	3f
2:	andi.w	#0x1FF, %d1
	cmpi.w	#0x9F, %d1
	bne	4f
3:	movea.l	#UNIMPLEMENTED, %a0
	bra	no_error
4:	ext.l	%d1
	lsl.l	#2, %d1
	addi.l	#0xF00000, %d1
	movea.l	%d1, %a0
	bra	no_error

| Z clear (and one fewer left) when this command is to fail.
take_fail:
	tst.w	FAILS
	beq	1f
	subq.w	#1, FAILS
	moveq	#1, %d0
1:	rts

post_event:
	addq.w	#1, EVENTS
	move.w	%d0, EVMSG
	cmpa.w	#7, %a0
	beq	no_error
	stop	#0x2700
no_error:
	moveq	#0, %d0
	movem.l	(%sp)+, %d1-%d7/%a1-%a6
	rte

| The status byte d0 becomes CHECK CONDITION when this command is to fail
| by its status.
fail_status:
	tst.w	FAILKIND
	beq	1f
	move.b	%d0, %d1
	bsr	take_fail
	beq	2f
	moveq	#0x02, %d1
2:	move.b	%d1, %d0
1:	rts

| The SCSI Manager 4.3, where TRAPS says the system has it: SCSIAction
| (d0 1) with a synchronous SCSIExecIO block at a0. The block's flags, not
| the command, say which way the data goes.
scsi_atomic:
	cmpi.w	#1, TRAPS
	bne	9f
	cmpi.w	#1, %d0
	bne	9f
	cmpi.b	#1, 8(%a0)
	bne	9f
	addq.w	#1, ATOMICS
	movea.l	%a0, %a4
	move.w	6(%a4), PBLEN
	clr.b	60(%a4)
	tst.w	FAILKIND
	bne	1f
	bsr	take_fail
	bne	8f
1:	lea	RD, %a0
	lea	WR, %a1
	moveq	#0, %d7
	move.b	14(%a4), %d7
	bsr	select
	bne	8f
	moveq	#0, %d1
	move.b	53(%a4), %d1
	lea	68(%a4), %a5
	bsr	send_cdb
	movea.l	40(%a4), %a3
	move.l	44(%a4), %d1
	beq	3f
	move.l	20(%a4), %d0
	andi.l	#0xC0000000, %d0
	cmpi.l	#0x40000000, %d0
	bne	2f
	bsr	pio_in
	bra	3f
2:	cmpi.l	#0x80000000, %d0
	bne	9f
	bsr	pio_out
3:	move.b	#0x03, R_TCR(%a1)
	bsr	pio_byte_in
	bsr	fail_status
	move.b	%d0, 60(%a4)
	move.b	#0x07, R_TCR(%a1)
	bsr	pio_byte_in
	moveq	#0, %d0
	bra	7f
8:	move.w	#-7936, %d0		| an error of the SCSI Manager 4.3's
7:	move.w	%d0, 10(%a4)
	movea.l	%a4, %a0
	movem.l	(%sp)+, %d1-%d7/%a1-%a6
	rte
9:	stop	#0x2700

| The SCSI Manager: the selector at 58(sp), the arguments above it.
scsi_dispatch:
	addq.w	#1, DISPATCHES
	lea	RD, %a0
	lea	WR, %a1
	move.w	58(%sp), %d5
	cmpi.w	#1, %d5
	beq	scsi_get
	cmpi.w	#2, %d5
	beq	scsi_select
	cmpi.w	#3, %d5
	beq	scsi_cmd
	cmpi.w	#4, %d5
	beq	scsi_complete
	cmpi.w	#8, %d5
	beq	scsi_blind
	cmpi.w	#9, %d5
	beq	scsi_blind
	stop	#0x2700

scsi_get:
	clr.w	60(%sp)
	tst.w	FAILKIND
	bne	1f
	bsr	take_fail
	beq	1f
	move.w	#2, 60(%sp)		| scsiBusy
1:	moveq	#2, %d6
	bra	pop

scsi_select:
	move.w	60(%sp), %d7
	bsr	select
	move.w	%d0, 62(%sp)
	moveq	#4, %d6
	bra	pop

scsi_cmd:
	move.w	60(%sp), %d1
	movea.l	62(%sp), %a5
	bsr	send_cdb
	clr.w	66(%sp)
	moveq	#8, %d6
	bra	pop

| STATUS and MESSAGE IN into the two words the caller named.
scsi_complete:
	move.b	#0x03, R_TCR(%a1)
	bsr	pio_byte_in
	bsr	fail_status
	movea.l	68(%sp), %a2
	clr.w	(%a2)
	move.b	%d0, 1(%a2)
	move.b	#0x07, R_TCR(%a1)
	bsr	pio_byte_in
	movea.l	64(%sp), %a2
	clr.w	(%a2)
	move.b	%d0, 1(%a2)
	clr.w	72(%sp)
	moveq	#14, %d6
	bra	pop

| The transfer block: scInc (buffer, count) instructions up to scStop.
scsi_blind:
	movea.l	60(%sp), %a4
1:	cmpi.w	#7, (%a4)
	beq	3f
	cmpi.w	#1, (%a4)
	beq	2f
	stop	#0x2700
2:	movea.l	2(%a4), %a3
	move.l	6(%a4), %d1
	cmpi.w	#9, %d5
	beq	4f
	bsr	pio_in
	bra	5f
4:	bsr	pio_out
5:	lea	10(%a4), %a4
	bra	1b
3:	clr.w	64(%sp)
	moveq	#6, %d6

| Drops the d6 bytes of selector and arguments under the result and
| returns from the trap.
pop:
	lea	58(%sp), %a0
	lea	58(%sp, %d6.w), %a1
	moveq	#58/2-1, %d0
1:	move.w	-(%a0), -(%a1)
	dbra	%d0, 1b
	adda.w	%d6, %sp
	movem.l	(%sp)+, %d1-%d7/%a1-%a6
	rte

| ---- The 5380 -----------------------------------------------------------------

	.include "ncr5380_initiator.inc"
