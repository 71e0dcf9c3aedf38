| A CPU that only waits, so that scheduler time passes without guest code.
	.text
origin:
	.long	0x8000
	.long	start - origin
	.org	0x400
start:
	stop	#0x2700
