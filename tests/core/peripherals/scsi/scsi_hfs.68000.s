| A SCSI driver of the kind a 68000 Macintosh runs, against the NCR 5380 at
| the compact Macintosh's addresses (reads at $580000 + reg*16, writes one
| byte higher, pseudo-DMA through $580260 and $580201). It arbitrates and
| selects, sends each CDB by the REQ/ACK handshake and ends each command by
| reading status and message the same way. It copies the volume on ID 1 to
| the disk on ID 0: READ(10) by pseudo-DMA into BUF, WRITE(10) by pseudo-DMA
| out of it, both in chunks of CHUNK blocks; then reads block 2 of ID 0 with
| READ(6) by programmed I/O into MDB, writes block 0 back with WRITE(6) by
| programmed I/O, and tries to select the empty ID 5. Every command's status
| and message byte go to LOG in order; a selection that times out logs $FF
| twice. DONE := 1 at the end.
	.text
origin:
	.long	0x8000
	.long	start - origin

	.set	RD, 0x580000
	.set	WR, 0x580001
	.set	PDMA_IN, 0x580260
	.set	PDMA_OUT, 0x580201
	.set	R_DATA, 0x00
	.set	R_ICR, 0x10
	.set	R_MR, 0x20
	.set	R_TCR, 0x30
	.set	R_CSR, 0x40
	.set	R_BSR, 0x50
	.set	R_START_SEND, 0x50
	.set	R_RPI, 0x70

	.set	BLOCKS, 1600		| the volume (800K)
	.set	CHUNK, 100		| blocks a command
	.set	CDB, 0x0900
	.set	LOG, 0x0A00
	.set	DONE, 0x0AFE
	.set	MDB, 0x0C00
	.set	BUF, 0x10000

	.org	0x400
start:
	lea	RD,%a0
	lea	WR,%a1
	lea	LOG,%a6
	clr.w	DONE
	move.b	#0,R_ICR(%a1)
	move.b	#0,R_MR(%a1)
	move.b	#0,R_TCR(%a1)
	tst.b	R_RPI(%a0)		| clear the reset interrupt

	| ---- ID 1 -> BUF by READ(10), pseudo-DMA ----
	moveq	#0,%d6			| LBA
	lea	BUF,%a3
read_loop:
	moveq	#1,%d7
	move.b	#0x28,%d5
	bsr	command10
	bne	fail
	move.l	#CHUNK*512,%d1
	bsr	dma_in
	bsr	finish
	add.l	#CHUNK,%d6
	cmp.l	#BLOCKS,%d6
	blt.s	read_loop

	| ---- BUF -> ID 0 by WRITE(10), pseudo-DMA ----
	moveq	#0,%d6
	lea	BUF,%a3
write_loop:
	moveq	#0,%d7
	move.b	#0x2A,%d5
	bsr	command10
	bne	fail
	move.l	#CHUNK*512,%d1
	bsr	dma_out
	bsr	finish
	add.l	#CHUNK,%d6
	cmp.l	#BLOCKS,%d6
	blt.s	write_loop

	| ---- block 2 of ID 0 -> MDB by READ(6), programmed I/O ----
	moveq	#0,%d7
	bsr	select
	bne	fail
	lea	CDB,%a5
	move.b	#0x08,(%a5)
	clr.b	1(%a5)
	clr.b	2(%a5)
	move.b	#2,3(%a5)
	move.b	#1,4(%a5)
	clr.b	5(%a5)
	moveq	#6,%d1
	bsr	send_cdb
	lea	MDB,%a3
	move.l	#512,%d1
	bsr	pio_in
	bsr	finish

	| ---- BUF block 0 -> block 0 of ID 0 by WRITE(6), programmed I/O ----
	moveq	#0,%d7
	bsr	select
	bne	fail
	lea	CDB,%a5
	move.b	#0x0A,(%a5)
	clr.b	1(%a5)
	clr.b	2(%a5)
	clr.b	3(%a5)
	move.b	#1,4(%a5)
	clr.b	5(%a5)
	moveq	#6,%d1
	bsr	send_cdb
	lea	BUF,%a3
	move.l	#512,%d1
	bsr	pio_out
	bsr	finish

	| ---- the empty ID 5 ----
	moveq	#5,%d7
	bsr	select
	beq	fail			| it answered
	st	(%a6)+
	st	(%a6)+
	move.w	#1,DONE
	stop	#0x2700

fail:
	move.w	#2,DONE
	stop	#0x2700

| Selects ID d7 and sends the 10-byte CDB opcode d5, LBA d6, CHUNK blocks.
| Z set on success.
command10:
	bsr	select
	bne.s	1f
	lea	CDB,%a5
	move.b	%d5,(%a5)
	clr.b	1(%a5)
	move.l	%d6,%d0
	move.b	%d0,5(%a5)
	lsr.l	#8,%d0
	move.b	%d0,4(%a5)
	lsr.l	#8,%d0
	move.b	%d0,3(%a5)
	lsr.l	#8,%d0
	move.b	%d0,2(%a5)
	clr.b	6(%a5)
	move.b	#CHUNK>>8,7(%a5)
	move.b	#CHUNK&0xFF,8(%a5)
	clr.b	9(%a5)
	moveq	#10,%d1
	bsr	send_cdb
	moveq	#0,%d0
1:	rts

	.include "ncr5380_initiator.inc"

| d1 DATA IN bytes to (a3)+ by pseudo-DMA.
dma_in:
	lea	PDMA_IN,%a2
	move.b	#0x01,R_TCR(%a1)
	bsr	wait_req
	move.b	#0x02,R_MR(%a1)		| DMA mode
	subq.w	#1,%d1
1:	move.b	(%a2),(%a3)+
	dbra	%d1,1b
	move.b	#0x00,R_MR(%a1)
	rts

| d1 DATA OUT bytes from (a3)+ by pseudo-DMA.
dma_out:
	lea	PDMA_OUT,%a2
	move.b	#0x00,R_TCR(%a1)
	bsr	wait_req		| the target takes its time to ask
	move.b	#0x02,R_MR(%a1)
	move.b	#0,R_START_SEND(%a1)
	subq.w	#1,%d1
1:	move.b	(%a3)+,(%a2)
	dbra	%d1,1b
	move.b	#0x00,R_MR(%a1)
	rts

| STATUS and MESSAGE IN by programmed I/O, both logged; the bus goes free.
finish:
	move.b	#0x03,R_TCR(%a1)
	bsr	pio_byte_in
	move.b	%d0,(%a6)+
	move.b	#0x07,R_TCR(%a1)
	bsr	pio_byte_in
	move.b	%d0,(%a6)+
	rts
