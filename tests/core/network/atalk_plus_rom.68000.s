| The guests' AppleTalk client (atalk_client.inc) on a LocalTalk node for
| node $2A (localtalk_node.inc), as a boot ROM for the Macintosh Plus: it
| turns the overlay off, puts its SCC and TRAP #0 vectors into RAM and runs
| the client, whose answers stay in RAM. The first long is the checksum,
| filled in by the test; the ROM runs at $400000.
        .equ    ROM, 0x400000
        .equ    VIA1, 0xEFE1FE          | register n at n * $200
        .set    NODE, 0x2A
        .set    LENS, 0x2F00
        .set    RXBASE, 0x3000
        .set    REPLY, 0x2E00           | slot number of the LookupReply
        .set    RESPONSE, 0x2E02        | slot number of the ATP response
        .set    REQBUF, 0x2D00          | the ATP request being built

        .include "localtalk_node.inc"
        .include "atalk_client.inc"
        .include "test_rom.inc"

start:
        move.w  #0x2700, %sr
        lea     VIA1, %a5
        move.b  #0x7F, vIER(%a5)        | no VIA interrupts
        | Port A: volume 7, main sound buffer, overlay off, main screen.
        move.b  #0x4F, vORAnh(%a5)
        move.b  #0x7F, vDDRA(%a5)
        | Port B: sound off, RTC deselected.
        move.b  #0x87, vORB(%a5)
        move.b  #0x87, vDDRB(%a5)
        lea     0x8000, %sp
        move.l  #ROM + (on_level2 - rom_start), 0x68    | autovector 2: the SCC
        move.l  #ROM + (on_trap0 - rom_start), 0x80
        clr.l   REPLY
        LT_INIT
        moveq   #0, %d7                 | frames looked at

        ATALK_CLIENT

        LT_HANDLER

on_trap0:
        stop    #0x2700

        ATALK_CLIENT_DATA
