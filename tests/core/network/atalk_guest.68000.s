| A LocalTalk node in the guest asks the host's AppleTalk node for a
| service by name and then sends that service an ATP request.
|
| Channel B runs SDLC with address search for node $2A and a receive
| interrupt on the first byte of each frame (level-2 autovector); the
| handler keeps every frame in a 64-byte slot at RXBASE and its length at
| LENS. The main program broadcasts an NBP Lookup for "=:Echo@*", answers
| each RTS of the host with a CTS, and when the LookupReply comes sends an
| ATP TReq to the node and socket its first tuple names. The ATP response
| ends the program in TRAP #0.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x68
	.long	on_level2 - origin	| autovector 2: the SCC
	.org	0x80
	.long	on_trap0 - origin

	.set	SCC_RD, 0x9FFFF8
	.set	SCC_WR, 0xBFFFF9
	.set	B_CTL, 0
	.set	A_CTL, 2
	.set	B_DATA, 4
	.set	NODE, 0x2A
	.set	LENS, 0x2F00
	.set	RXBASE, 0x3000
	.set	REPLY, 0x2E00		| slot number of the LookupReply
	.set	RESPONSE, 0x2E02	| slot number of the ATP response

	.org	0x400
start:
	lea	SCC_RD,%a0
	lea	SCC_WR,%a1
	move.b	#9,A_CTL(%a1)		| hardware reset
	move.b	#0xC0,A_CTL(%a1)
	lea	b_setup(%pc),%a2
program:
	move.b	(%a2)+,%d0
	cmp.b	#0xFF,%d0
	beq.s	1f
	move.b	%d0,B_CTL(%a1)
	move.b	(%a2)+,B_CTL(%a1)
	bra.s	program
1:	lea	RXBASE,%a2		| the handler's slot pointer
	moveq	#0,%d5			| bytes of the frame being read
	moveq	#0,%d6			| frames taken
	moveq	#0,%d7			| frames looked at

	lea	lookup(%pc),%a4
	moveq	#lookup_end - lookup - 1,%d2
	bsr.s	send

wait:
	cmp.l	%d6,%d7
	bne.s	look
	stop	#0x2000			| mask 0 and wait
	move.w	#0x2700,%sr
	bra.s	wait

| Frame d7: an RTS is answered, a datagram is the reply or the response.
look:
	move.l	%d7,%d0
	lsl.l	#6,%d0
	lea	RXBASE,%a3
	add.l	%d0,%a3
	move.b	2(%a3),%d0		| LLAP type
	cmp.b	#0x84,%d0
	bne.s	2f
	move.b	1(%a3),B_DATA(%a1)	| CTS to the sender
	move.b	#NODE,B_DATA(%a1)
	move.b	#0x85,B_DATA(%a1)
	move.b	#0xC0,B_CTL(%a1)
	bra.s	next
2:	cmp.b	#0x01,%d0
	bne.s	next
	cmp.b	#2,7(%a3)		| DDP type NBP
	beq.s	nbp
	cmp.b	#3,7(%a3)		| DDP type ATP
	bne.s	next
	move.w	%d7,RESPONSE
	trap	#0
nbp:
	move.w	%d7,REPLY
	lea	request(%pc),%a4
	move.b	12(%a3),(%a4)		| the tuple's node
	move.b	13(%a3),5(%a4)		| and socket
	moveq	#request_end - request - 1,%d2
	bsr.s	send
next:
	addq.l	#1,%d7
	bra.s	wait

| Sends d2 + 1 bytes from a4 as one frame.
send:
	move.b	(%a4)+,B_DATA(%a1)
	dbra	%d2,send
	move.b	#0xC0,B_CTL(%a1)	| reset transmit underrun/EOM latch: the frame goes
	rts

on_level2:
	movem.l	%d0-%d1/%a3,-(%sp)
	move.b	#2,B_CTL(%a1)		| RR2 of channel B: the vector with its status
	move.b	B_CTL(%a0),%d0
	and.b	#0x0E,%d0
	cmp.b	#4,%d0			| B receive
	beq.s	b_rx
	cmp.b	#6,%d0			| B special receive condition
	beq.s	b_rx
	bra.s	out
b_rx:
	move.b	B_CTL(%a0),%d0		| RR0
	btst	#0,%d0
	beq.s	out
	move.b	B_DATA(%a0),(%a2)+
	addq.l	#1,%d5
	move.b	#1,B_CTL(%a1)
	move.b	B_CTL(%a0),%d0		| RR1
	btst	#7,%d0
	beq.s	b_rx
	move.b	B_DATA(%a0),(%a2)+	| the second CRC byte ends the frame
	addq.l	#1,%d5
	subq.l	#2,%d5
	move.l	%d6,%d1
	add.l	%d1,%d1
	lea	LENS,%a3
	move.w	%d5,0(%a3,%d1.l)
	moveq	#0,%d5
	addq.l	#1,%d6
	move.l	%d6,%d1
	lsl.l	#6,%d1
	lea	RXBASE,%a2
	add.l	%d1,%a2
	move.b	#0x30,B_CTL(%a1)	| error reset: clears the special condition
	bra.s	b_rx			| the next frame may be in already
out:
	move.b	#0x38,B_CTL(%a1)	| reset highest IUS
	movem.l	(%sp)+,%d0-%d1/%a3
	rte

on_trap0:
	stop	#0x2700

| NBP Lookup "=:Echo@*", broadcast from socket $FD, id $33.
lookup:
	.byte	0xFF,NODE,0x01		| LLAP: broadcast, short DDP
	.byte	0x00,21,2,0xFD,2	| DDP: length, to the NBP socket, type NBP
	.byte	0x21,0x33		| Lookup, one tuple, id
	.byte	0,0,NODE,0xFD,0		| reply to this node and socket
	.byte	1,'=',4,'E','c','h','o',1,'*'
lookup_end:

| ATP TReq, node and socket filled in from the reply.
request:
	.byte	0,NODE,0x01
	.byte	0x00,17,0,0xFD,3	| DDP: length, socket, from $FD, type ATP
	.byte	0x40,0x01,0x12,0x34	| TReq, one response wanted, tid $1234
	.ascii	"GUESping"		| user bytes and data
request_end:

| (register, value) pairs for channel B
b_setup:
	.byte	4,0x20			| SDLC, x1 clock
	.byte	6,NODE			| our node for address search
	.byte	7,0x7E			| flag
	.byte	5,0x69			| transmitter on, 8 bits, CRC
	.byte	15,0x00
	.byte	0,0x10,0,0x10		| reset external/status twice
	.byte	1,0x08			| receive interrupt on the first byte or a special condition
	.byte	2,0x40			| the vector
	.byte	9,0x09			| master interrupt enable, vector includes status
	.byte	3,0xDD			| 8 bits, enter hunt, CRC, address search, receiver on
	.byte	0xFF
	.even
