| A small application as the debugger's Mac OS views see it: it fills the
| low-memory globals of its partition and name, then recurses D0 levels deep
| through LINK A6 frames and parks in the innermost one.
|
| Header: offsets from the image start of entry, the return address inside
| the recursion, the return address in the caller, and the parking loop.

        .text
base:
        .long   entry-base
        .long   after_call-base
        .long   done-base
        .long   bottom-base

entry:
        lea     0x3F000,%sp
        move.l  %sp,0x908               | CurStackBase
        lea     0x30000,%a5
        move.l  %a5,0x904               | CurrentA5
        move.l  #0x20000,0x2AA          | ApplZone
        move.l  #0x2C200,0x130          | ApplLimit
        lea     name(%pc),%a0
        lea     0x910,%a1               | CurApName
        moveq   #7,%d1
copy:   move.b  (%a0)+,(%a1)+
        dbra    %d1,copy
        sub.l   %a6,%a6
        bsr.s   recurse
done:   bra.s   done

recurse:
        link    %a6,#-4
        subq.l  #1,%d0
        beq.s   bottom
        bsr.s   recurse
after_call:
        unlk    %a6
        rts
bottom: bra.s   bottom

name:   .byte   7
        .ascii  "TestApp"
