| A LocalTalk node in the guest (node $2A, localtalk_node.inc) asks the
| host's AppleTalk node for a service by name and then sends that service an
| ATP request. The main program broadcasts an NBP Lookup for "=:Echo@*",
| answers each RTS of the host with a CTS, and when the LookupReply comes
| sends an ATP TReq to the node and socket its first tuple names. The ATP
| response ends the program in TRAP #0.
	.include "localtalk_node.inc"
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x68
	.long	on_level2 - origin	| autovector 2: the SCC
	.org	0x80
	.long	on_trap0 - origin

	.set	NODE, 0x2A
	.set	LENS, 0x2F00
	.set	RXBASE, 0x3000
	.set	REPLY, 0x2E00		| slot number of the LookupReply
	.set	RESPONSE, 0x2E02	| slot number of the ATP response

	.org	0x400
start:
	LT_INIT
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

	LT_HANDLER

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
