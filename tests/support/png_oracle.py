#!/usr/bin/python3
# The PNG oracle of the screenshot tests: decodes a PNG with Python's zlib
# alone (chunk CRCs checked, every filter type undone) and writes its pixels
# as raw RGBA. Usage: png_oracle.py IN.png OUT.rgba
import struct
import sys
import zlib

data = open(sys.argv[1], 'rb').read()
if data[:8] != b'\x89PNG\r\n\x1a\n':
    sys.exit('not a PNG signature')
pos, idat, header = 8, b'', None
while pos < len(data):
    (n,) = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    (crc,) = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
        sys.exit('bad CRC in chunk %r' % kind)
    if kind == b'IHDR':
        header = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
width, height, depth, colour = header[:4]
if depth != 8 or colour not in (0, 2, 6) or header[6]:
    sys.exit('unsupported PNG kind')
bpp = {0: 1, 2: 3, 6: 4}[colour]
raw = zlib.decompress(idat)
stride = width * bpp
prev = bytearray(stride)
out = bytearray()
for y in range(height):
    base = y * (stride + 1)
    kind, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
    for i in range(stride if kind else 0):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
    if bpp == 4:
        out += line
    else:
        for x in range(width):
            px = line[x * bpp:(x + 1) * bpp]
            out += (px if bpp == 3 else px * 3) + b'\xff'
open(sys.argv[2], 'wb').write(out)
