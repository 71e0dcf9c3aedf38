| Reads sector 3 of track 2 through the IWM the way a ROM's disk driver
| does (motor on, wait for /READY, step in, find the address field, check
| it, find the data mark, take the 703 nibbles and undo the 6-and-2 code
| with its three checksums), then writes the data field of that sector back
| from the buffer at WSRC and ejects the disk, which flushes the track.
| Result code (word) at RESULT: 0, or the driver's error: -66 no nibbles,
| -67 no address mark, -69 bad address checksum, -70 bad address bit-slip,
| -71 no data mark, -72 bad data checksum.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x80
	.long	on_trap0 - origin

	.set	IWM, 0xDFE1FF
	.set	ph0L, 0x0000
	.set	ph0H, 0x0200
	.set	ph1L, 0x0400
	.set	ph1H, 0x0600
	.set	ph2L, 0x0800
	.set	ph2H, 0x0A00
	.set	ph3L, 0x0C00
	.set	ph3H, 0x0E00
	.set	mtrOff, 0x1000
	.set	mtrOn, 0x1200
	.set	intDrive, 0x1400
	.set	q6L, 0x1800
	.set	q6H, 0x1A00
	.set	q7L, 0x1C00
	.set	q7H, 0x1E00
	.set	VBUFA, 0xEFFFFE		| VIA port A: bit 5 is SEL
	.set	RESULT, 0x9000
	.set	RDBUF, 0xA000		| 12 tags, 512 data read
	.set	WSRC, 0xB000		| 12 tags, 512 data to write
	.set	INVERSE, 0xC000
	.set	NIBBLES, 0xD000
	.set	TRACK, 2
	.set	SECTOR, 3

	.org	0x400
start:
	lea	IWM,%a0
	move.w	#0,RESULT
	| The inverse translate table: 255 for every byte, then the 64 codes.
	lea	INVERSE,%a2
	move.w	#255,%d0
1:	move.b	#0xFF,(%a2,%d0.w)
	dbra	%d0,1b
	lea	table(%pc),%a3
	moveq	#0,%d1
	moveq	#0,%d0
2:	move.b	(%a3,%d1.w),%d0
	move.b	%d1,(%a2,%d0.w)
	addq.w	#1,%d1
	cmpi.w	#64,%d1
	bne	2b

	| Mode $07 (latch, asynchronous), written with ENABLE off.
	tst.b	mtrOff(%a0)
	tst.b	q6H(%a0)
	move.b	#0x07,q7H(%a0)
	tst.b	q7L(%a0)
	tst.b	q6L(%a0)
	tst.b	intDrive(%a0)
	tst.b	mtrOn(%a0)

	| Motor on: CA0=0 CA1=1 CA2=0, SEL low, strobe.
	moveq	#0,%d0
	bsr	set_sel
	tst.b	ph0L(%a0)
	tst.b	ph1H(%a0)
	tst.b	ph2L(%a0)
	bsr	strobe
	| Wait for /READY (SEL=1 CA2=1 CA1=1 CA0=0) to go low.
	tst.b	ph2H(%a0)
	moveq	#1,%d0
	bsr	set_sel
3:	move.b	q6H(%a0),%d0		| status: bit 7 is the sense line
	bmi	3b
	tst.b	q6L(%a0)

	| Direction inward (CA0=0 CA1=0 CA2=0), then TRACK steps (CA0=1).
	moveq	#0,%d0
	bsr	set_sel
	tst.b	ph1L(%a0)
	tst.b	ph2L(%a0)
	bsr	strobe
	tst.b	ph0H(%a0)
	moveq	#TRACK-1,%d2
4:	bsr	strobe
5:	move.b	q6H(%a0),%d0		| /STEP (SEL=0 CA0=1): high when settled
	bpl	5b
	tst.b	q6L(%a0)
	dbra	%d2,4b
	tst.b	ph0L(%a0)		| head side 0 is SEL low: already so

	| Find the address field of SECTOR within two revolutions' bytes.
	move.w	#20000,%d7
find_addr:
	subq.w	#1,%d7
	bmi	err_noadr
	move.b	q6L(%a0),%d0
	cmpi.b	#0xD5,%d0
	bne	find_addr
	move.b	q6L(%a0),%d0
	cmpi.b	#0xAA,%d0
	bne	find_addr
	move.b	q6L(%a0),%d0
	cmpi.b	#0x96,%d0
	bne	find_addr
	| Five nibbles: track, sector, side, format, check.
	lea	NIBBLES,%a3
	moveq	#4,%d2
6:	bsr	rdnib
	bmi	err_nonyb
	move.b	%d0,(%a3)+
	dbra	%d2,6b
	lea	NIBBLES,%a3
	move.b	(%a3),%d0
	move.b	1(%a3),%d1
	eor.b	%d1,%d0
	move.b	2(%a3),%d1
	eor.b	%d1,%d0
	move.b	3(%a3),%d1
	eor.b	%d1,%d0
	cmp.b	4(%a3),%d0
	bne	err_adrck
	cmpi.b	#TRACK,(%a3)
	bne	find_addr
	cmpi.b	#SECTOR,1(%a3)
	bne	find_addr
	move.b	q6L(%a0),%d0
	cmpi.b	#0xDE,%d0
	bne	err_adrslip
	move.b	q6L(%a0),%d0
	cmpi.b	#0xAA,%d0
	bne	err_adrslip
	| The head is now where the data field's sync begins: write it back
	| once it has been read, so remember nothing; read first.
	bsr	read_data
	tst.w	RESULT
	bne	done
	bsr	write_back
	| Eject: CA0=1 CA1=1 CA2=1, SEL low.
	moveq	#0,%d0
	bsr	set_sel
	tst.b	ph0H(%a0)
	tst.b	ph1H(%a0)
	tst.b	ph2H(%a0)
	bsr	strobe
	bra	done

| Finds the data mark within 64 bytes and decodes the field into RDBUF.
read_data:
	moveq	#63,%d2
1:	move.b	q6L(%a0),%d0
	cmpi.b	#0xD5,%d0
	bne	2f
	move.b	q6L(%a0),%d0
	cmpi.b	#0xAA,%d0
	bne	2f
	move.b	q6L(%a0),%d0
	cmpi.b	#0xAD,%d0
	beq	3f
2:	dbra	%d2,1b
	move.w	#-71,RESULT
	rts
3:	move.b	q6L(%a0),%d0		| the sector number
	lea	NIBBLES,%a3
	move.w	#702,%d2
4:	bsr	rdnib
	bmi	5f
	move.b	%d0,(%a3)+
	dbra	%d2,4b
	lea	NIBBLES,%a3
	lea	RDBUF,%a1
	bsr	denibble
	rts
5:	move.w	#-66,RESULT
	rts

| One nibble from the chip through the inverse table into d0 (word);
| N set when the byte is not a data nibble.
rdnib:
	moveq	#0,%d0
	move.b	q6L(%a0),%d0
	move.b	(%a2,%d0.w),%d0
	rts

| The three running checksums in d1 (ca), d2 (cb), d3 (cc); ca and cb
| carry into bit 8. Rotates cc and leaves its carry in d5 (word).
.macro	ROTATE
	moveq	#0,%d5
	add.b	%d3,%d3
	addx.b	%d5,%d3
	move.b	%d3,%d5
	andi.w	#1,%d5
.endm

| Undoes the 6-and-2 code of the 703 values at a3 into 524 bytes at a1.
denibble:
	moveq	#0,%d1
	moveq	#0,%d2
	moveq	#0,%d3
	move.w	#174,%d7
1:	moveq	#0,%d6
	move.b	(%a3)+,%d6		| high bits
	bsr	dn_b1
	bsr	dn_b2
	| z
	move.w	%d6,%d4
	lsl.w	#6,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	eor.b	%d2,%d4
	move.b	%d4,(%a1)+
	move.w	%d2,%d5
	lsr.w	#8,%d5
	add.b	%d4,%d3
	add.b	%d5,%d3
	subq.w	#1,%d7
	bne	1b
	moveq	#0,%d6
	move.b	(%a3)+,%d6
	bsr	dn_b1
	bsr	dn_b2
	| The checksum group.
	moveq	#0,%d6
	move.b	(%a3)+,%d6
	move.w	%d6,%d4
	lsl.w	#2,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	cmp.b	%d1,%d4
	bne	9f
	move.w	%d6,%d4
	lsl.w	#4,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	cmp.b	%d2,%d4
	bne	9f
	move.w	%d6,%d4
	lsl.w	#6,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	cmp.b	%d3,%d4
	bne	9f
	rts
9:	move.w	#-72,RESULT
	rts
dn_b1:
	move.w	%d6,%d4
	lsl.w	#2,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	ROTATE
	eor.b	%d3,%d4
	move.b	%d4,(%a1)+
	andi.w	#0xFF,%d1
	add.w	%d4,%d1
	add.w	%d5,%d1
	rts
dn_b2:
	move.w	%d6,%d4
	lsl.w	#4,%d4
	andi.w	#0xC0,%d4
	or.b	(%a3)+,%d4
	eor.b	%d1,%d4
	move.b	%d4,(%a1)+
	move.w	%d1,%d5
	lsr.w	#8,%d5
	andi.w	#0xFF,%d2
	add.w	%d4,%d2
	add.w	%d5,%d2
	rts

| Encodes the 524 bytes at WSRC into 703 nibbles at NIBBLES and writes the
| data field: sync, data mark, sector number, nibbles, bit-slip mark.
write_back:
	lea	WSRC,%a1
	lea	NIBBLES,%a3
	moveq	#0,%d1
	moveq	#0,%d2
	moveq	#0,%d3
	move.w	#175,%d7
1:	ROTATE
	moveq	#0,%d4
	move.b	(%a1)+,%d4		| b1
	andi.w	#0xFF,%d1
	add.w	%d4,%d1
	add.w	%d5,%d1
	eor.b	%d3,%d4			| x
	moveq	#0,%d6
	move.b	(%a1)+,%d6		| b2
	move.w	%d1,%d5
	lsr.w	#8,%d5
	andi.w	#0xFF,%d2
	add.w	%d6,%d2
	add.w	%d5,%d2
	eor.b	%d1,%d6			| y
	move.b	%d4,%d0			| high bits of x and y
	lsr.b	#2,%d0
	andi.b	#0x30,%d0
	move.b	%d6,%d5
	lsr.b	#4,%d5
	andi.b	#0x0C,%d5
	or.b	%d5,%d0
	andi.b	#0x3F,%d4
	andi.b	#0x3F,%d6
	subq.w	#1,%d7
	beq	2f			| the final pair has no third byte
	moveq	#0,%d5
	move.b	(%a1)+,%d5		| b3
	move.w	%d5,-(%sp)
	move.w	%d2,%d5
	lsr.w	#8,%d5
	add.b	(1,%sp),%d3
	add.b	%d5,%d3
	move.w	(%sp)+,%d5
	eor.b	%d2,%d5			| z
	move.b	%d5,-(%sp)
	lsr.b	#6,%d5
	or.b	%d5,%d0
	move.b	(%sp)+,%d5
	andi.b	#0x3F,%d5
	move.b	%d0,(%a3)+
	move.b	%d4,(%a3)+
	move.b	%d6,(%a3)+
	move.b	%d5,(%a3)+
	bra	1b
2:	move.b	%d0,(%a3)+
	move.b	%d4,(%a3)+
	move.b	%d6,(%a3)+
	| The checksum group: ca, cb, cc as they stand.
	move.b	%d1,%d0
	lsr.b	#2,%d0
	andi.b	#0x30,%d0
	move.b	%d2,%d5
	lsr.b	#4,%d5
	andi.b	#0x0C,%d5
	or.b	%d5,%d0
	move.b	%d3,%d5
	lsr.b	#6,%d5
	or.b	%d5,%d0
	move.b	%d0,(%a3)+
	move.b	%d1,%d0
	andi.b	#0x3F,%d0
	move.b	%d0,(%a3)+
	move.b	%d2,%d0
	andi.b	#0x3F,%d0
	move.b	%d0,(%a3)+
	move.b	%d3,%d0
	andi.b	#0x3F,%d0
	move.b	%d0,(%a3)+
	| Back to just after the address field's bit-slip: the driver re-finds
	| the address field, then switches to writing.
	move.w	#20000,%d7
3:	subq.w	#1,%d7
	bmi	err_noadr_w
	move.b	q6L(%a0),%d0
	cmpi.b	#0xD5,%d0
	bne	3b
	move.b	q6L(%a0),%d0
	cmpi.b	#0xAA,%d0
	bne	3b
	move.b	q6L(%a0),%d0
	cmpi.b	#0x96,%d0
	bne	3b
	bsr	rdnib
	bsr	rdnib
	cmpi.b	#SECTOR,%d0
	bne	3b
	moveq	#4,%d2			| the rest of the field and DE AA
4:	tst.b	q6L(%a0)
	dbra	%d2,4b
	| Write mode: Q6 on, the first sync byte with Q7 on, then each byte
	| after the handshake.
	tst.b	q6H(%a0)
	move.b	#0xFF,q7H(%a0)
	lea	sync(%pc),%a4
	moveq	#8,%d2
5:	move.b	(%a4)+,%d0
	bsr	wrbyte
	dbra	%d2,5b
	lea	NIBBLES,%a3
	lea	table(%pc),%a4
	move.w	#702,%d2
	moveq	#0,%d1
6:	move.b	(%a3)+,%d1
	move.b	(%a4,%d1.w),%d0
	bsr	wrbyte
	dbra	%d2,6b
	moveq	#-34,%d0
	bsr	wrbyte
	moveq	#-86,%d0
	bsr	wrbyte
	moveq	#-1,%d0
	bsr	wrbyte
	tst.b	q7L(%a0)
	tst.b	q6L(%a0)
	rts
err_noadr_w:
	move.w	#-67,RESULT
	rts

| One byte to the disk: wait for the handshake's ready bit, then store.
wrbyte:
1:	tst.b	q6L(%a0)		| Q6 off with Q7 on: handshake
	bpl	1b
	move.b	%d0,q6H(%a0)
	rts

set_sel:
	lsl.b	#5,%d0
	move.b	%d0,VBUFA
	rts

strobe:
	tst.b	ph3H(%a0)
	tst.b	ph3L(%a0)
	rts

err_noadr:
	move.w	#-67,RESULT
	bra	done
err_nonyb:
	move.w	#-66,RESULT
	bra	done
err_adrck:
	move.w	#-69,RESULT
	bra	done
err_adrslip:
	move.w	#-70,RESULT
done:
	trap	#0
on_trap0:
	stop	#0x2700

sync:	.byte	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5, 0xAA, 0xAD, 0x9B	| sector 3
table:
	.byte	0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE
	.byte	0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE
	.byte	0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3, 0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD
	.byte	0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF2
	.byte	0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF
