| Single instructions for the 68040 core tests, in the layout of the 68020
| snippet image: a table of offsets from the image start, then the code.
	.text
origin:
	.long	s_movec_d0_tc - origin		| 0
	.long	s_movec_dtt1_d1 - origin	| 1
	.long	s_movec_d0_urp - origin		| 2
	.long	s_movec_caar_d0 - origin	| 3
	.long	s_rtm_d0 - origin		| 4
	.long	s_trap_15 - origin		| 5
	.long	s_divu_w_d1_d0 - origin		| 6
	.long	s_movec_msp_d2 - origin		| 7
	.long	s_end - origin			| 8
s_movec_d0_tc:
	movec	%d0,%tc
s_movec_dtt1_d1:
	movec	%dtt1,%d1
s_movec_d0_urp:
	movec	%d0,%urp
s_movec_caar_d0:
	.word	0x4E7A		| MOVEC CAAR,D0: the 68040 has no CAAR
	.word	0x0802
s_rtm_d0:
	.word	0x06C0		| RTM D0 of the 68020
s_trap_15:
	trap	#15
s_divu_w_d1_d0:
	divu.w	%d1,%d0
s_movec_msp_d2:
	movec	%msp,%d2
s_end:
