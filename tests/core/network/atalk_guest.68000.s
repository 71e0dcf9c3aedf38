| The guests' AppleTalk client (atalk_client.inc) on a LocalTalk node for
| node $2A (localtalk_node.inc), as a program for the tests' small board,
| loaded at 0 with its vectors.
	.include "localtalk_node.inc"
	.include "atalk_client.inc"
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
	.set	REQBUF, 0x2D00		| the ATP request being built

	.org	0x400
start:
	LT_INIT
	moveq	#0,%d7			| frames looked at

	ATALK_CLIENT

	LT_HANDLER

on_trap0:
	stop	#0x2700

	ATALK_CLIENT_DATA
