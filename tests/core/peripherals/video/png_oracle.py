#!/usr/bin/python3
# An independent PNG reader and writer for the screenshot tests, built on
# Python's zlib module only.
#
#   png_oracle.py decode FILE
#       prints "WIDTH HEIGHT" and then the pixels as RGBA hex on one line;
#       checks every chunk CRC and undoes every row filter.
#   png_oracle.py write FILE WIDTH HEIGHT COLOUR_TYPE FILTER HEX
#       writes HEX (the unfiltered pixel bytes, rows after rows) as an 8-bit
#       PNG of that colour type (0 grey, 2 RGB, 6 RGBA) whose rows all use
#       FILTER (0 none, 1 sub), compressed as stored blocks.
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 6: 4}


def fail(text):
    sys.stderr.write("png_oracle: %s\n" % text)
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(path):
    data = open(path, "rb").read()
    if data[:8] != SIGNATURE:
        fail("bad signature")
    pos, idat, header, ended = 8, b"", None, False
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            fail("CRC mismatch in %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
        pos += 12 + length
    if not header or not ended:
        fail("missing IHDR or IEND")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        fail("unsupported header %r" % (header,))
    bpp = CHANNELS[colour]
    raw = zlib.decompress(idat)
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        fail("data size %d" % len(raw))
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            row[x] = (row[x] + pred) & 255
        for x in range(width):
            px = row[x * bpp:(x + 1) * bpp]
            if bpp == 1:
                out += bytes([px[0], px[0], px[0], 255])
            elif bpp == 3:
                out += px + b"\xff"
            else:
                out += px
        prev = row
    print(width, height)
    print(out.hex())


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write(path, width, height, colour, filter_kind, pixels):
    bpp = CHANNELS[colour]
    stride = width * bpp
    raw = bytearray()
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        raw.append(filter_kind)
        for x in range(stride):
            left = row[x - bpp] if filter_kind == 1 and x >= bpp else 0
            raw.append((row[x] - left) & 255)
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 0)) +
                chunk(b"IEND", b""))


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2])
    elif sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]),
              bytes.fromhex(sys.argv[7]))
    else:
        fail("unknown command")
