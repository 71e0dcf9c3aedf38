| Drives the SWIM's ISM as an MFM disk driver does: switches the chip from
| its IWM personality to the ISM, steps the head of drive 0 in to track 1
| through the phase register, reads sector 5 of track 1 side 0 into RDBUF,
| writes sector 7 of that track from WSRC (an ID field and a data field),
| reads sector 7 back into RDBUF2 and returns the chip to its IWM
| personality. Result code (word) at RESULT: 0, or -1 the ISM did not
| answer, -2 no field found, -3 bad ID CRC, -4 bad data CRC.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x80
	.long	on_trap0 - origin

	.set	SWIM, 0xDFE1FF
	| ISM registers: writes at 0-7, reads at 8-15 (one register every $200)
	.set	wData, 0x0000
	.set	wMark, 0x0200
	.set	wCRC, 0x0400
	.set	wPhase, 0x0800
	.set	wSetup, 0x0A00
	.set	wZeroes, 0x0C00
	.set	wOnes, 0x0E00
	.set	rData, 0x1000
	.set	rMark, 0x1200
	.set	rPhase, 0x1800
	.set	rStatus, 0x1C00
	.set	rHandshake, 0x1E00
	| IWM lines used for the switch
	.set	enableOff, 0x1000
	.set	q6H, 0x1A00
	.set	q7H, 0x1E00
	.set	RESULT, 0x9000
	.set	RDBUF, 0xA000
	.set	RDBUF2, 0xA400
	.set	WSRC, 0xB000

	.org	0x400
start:
	lea	SWIM,%a0
	move.w	#0,RESULT
	| Mode writes with bit 6 = 1, 0, 1, 1 (Q6 and Q7 on, ENABLE off).
	tst.b	enableOff(%a0)
	tst.b	q6H(%a0)
	move.b	#0x57,q7H(%a0)
	move.b	#0x17,q7H(%a0)
	move.b	#0x57,q7H(%a0)
	move.b	#0x57,q7H(%a0)
	tst.b	rPhase(%a0)		| Q6 off: the ISM's registers answer
	move.b	rStatus(%a0),%d0
	btst	#6,%d0
	beq	err_ism
	move.b	#0x00,wSetup(%a0)	| MFM framing, side from SEL
	move.b	#0x02,wOnes(%a0)	| drive 0 enabled

	| Direction in (CA0-CA2 low), strobe; then step (CA0 high), strobe.
	move.b	#0xF0,wPhase(%a0)
	move.b	#0xF8,wPhase(%a0)
	move.b	#0xF0,wPhase(%a0)
	move.b	#0xF1,wPhase(%a0)
	move.b	#0xF9,wPhase(%a0)
	move.b	#0xF1,wPhase(%a0)

	moveq	#5,%d1
	lea	RDBUF,%a1
	bsr	read_sector
	tst.w	%d0
	bne	fail

	| Write sector 7: ID field, then data field.
	move.b	#0x10,wOnes(%a0)	| WRITE
	move.b	#0x08,wOnes(%a0)	| ACTION
	bsr	put_marks
	move.b	#0xFE,%d0
	bsr	put_data
	moveq	#1,%d0			| C
	bsr	put_data
	moveq	#0,%d0			| H
	bsr	put_data
	moveq	#7,%d0			| R
	bsr	put_data
	moveq	#2,%d0			| N
	bsr	put_data
	move.b	#0,wCRC(%a0)
	bsr	put_marks
	move.b	#0xFB,%d0
	bsr	put_data
	lea	WSRC,%a2
	move.w	#511,%d6
1:	move.b	(%a2)+,%d0
	bsr	put_data
	dbra	%d6,1b
	move.b	#0,wCRC(%a0)
	move.b	#0x18,wZeroes(%a0)	| ACTION and WRITE off

	moveq	#7,%d1
	lea	RDBUF2,%a1
	bsr	read_sector
	tst.w	%d0
	bne	fail
	move.b	#0x40,wZeroes(%a0)	| back to the IWM
	bra	done

| Reads sector d1 of the track under the head into (a1); d0 = 0 or error.
read_sector:
	move.b	#0x08,wOnes(%a0)	| ACTION: reading
	move.w	#20000,%d5		| bytes to look at before giving up
	moveq	#0,%d7			| the last byte was a mark
find_id:
	bsr	scan_mark
	bmi	no_field
	cmp.b	#0xFE,%d0
	bne	find_id
	bsr	get_byte		| C
	bsr	get_byte		| H
	bsr	get_byte		| R
	move.b	%d0,%d4
	bsr	get_byte		| N
	bsr	get_byte		| CRC
	bsr	get_byte
	move.b	rHandshake(%a0),%d2
	btst	#1,%d2			| CRC not zero
	bne	bad_id
	cmp.b	%d1,%d4
	bne	find_id
find_data:
	bsr	scan_mark
	bmi	no_field
	cmp.b	#0xFB,%d0
	bne	find_data
	move.w	#511,%d6
2:	bsr	get_byte
	move.b	%d0,(%a1)+
	dbra	%d6,2b
	bsr	get_byte
	bsr	get_byte
	move.b	rHandshake(%a0),%d2
	btst	#1,%d2
	bne	bad_data
	move.b	#0x08,wZeroes(%a0)	| ACTION off
	moveq	#0,%d0
	rts
no_field:
	move.b	#0x08,wZeroes(%a0)
	moveq	#-2,%d0
	rts
bad_id:
	move.b	#0x08,wZeroes(%a0)
	moveq	#-3,%d0
	rts
bad_data:
	move.b	#0x08,wZeroes(%a0)
	moveq	#-4,%d0
	rts

| The first non-mark byte after a mark, in d0; N set when the budget ran out.
scan_mark:
	subq.w	#1,%d5
	bmi	9f
	bsr	get_byte
	btst	#0,%d2
	bne	3f
	tst.b	%d7
	beq	scan_mark
	moveq	#0,%d7
	moveq	#0,%d2			| N clear
	rts
3:	moveq	#1,%d7
	bra	scan_mark
9:	rts

| The next byte off the disk in d0, with the handshake that announced it in d2.
get_byte:
	move.b	rHandshake(%a0),%d2
	bpl	get_byte		| bit 7: the FIFO holds a byte
	btst	#0,%d2
	bne	1f
	move.b	rData(%a0),%d0
	rts
1:	move.b	rMark(%a0),%d0
	rts

put_marks:
	moveq	#2,%d3
1:	move.b	rHandshake(%a0),%d2
	bpl	1b			| bit 7: the FIFO has room
	move.b	#0xA1,wMark(%a0)
	dbra	%d3,1b
	rts

put_data:
	move.b	rHandshake(%a0),%d2
	bpl	put_data
	move.b	%d0,wData(%a0)
	rts

err_ism:
	moveq	#-1,%d0
fail:
	move.w	%d0,RESULT
done:
	trap	#0
on_trap0:
	stop	#0x2700
