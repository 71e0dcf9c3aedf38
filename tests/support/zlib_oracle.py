#!/usr/bin/env python3
"""Independent reference for the codec tests: Python's zlib, gzip, bz2, lzma
and binascii modules, plus bit-at-a-time definitions of the CRCs the standard
library lacks.

Usage: zlib_oracle.py REQUESTS RESULTS
Each request line is "OP ARG... INFILE OUTFILE"; the RESULTS file gets one
line per request: "ok", "ok VALUES" (checksums) or "error MESSAGE".

  zlib LEVEL WBITS MEMLEVEL STRATEGY  compressobj(...).compress + flush
  sync LEVEL PIECE                    a zlib stream in sync-flushed chunks
                                      of PIECE input bytes, each written as
                                      a u32 LE length and the chunk; the last
                                      chunk is the Z_FINISH flush
  gzip LEVEL NAME                     one gzip member (NAME "-": no name)
  inflate WBITS                       zlib.decompress(data, WBITS)
  inflate_open WBITS                  decompressobj(WBITS).decompress, for a
                                      stream that is never finished
  lzma FORMAT CHECK PRESET [LC LP PB DICT]
                                      lzma.compress in FORMAT "xz" (with
                                      check id CHECK) or "alone"; with LC..
                                      one LZMA2/LZMA1 filter of those options
  bcj PRESET                          an xz stream with the x86 filter
                                      before LZMA2
  bz2 LEVEL                           bz2.compress
  decompress                          lzma.decompress or bz2.decompress by
                                      the stream's magic
  checksums                           crc32 adler32 crc_hqx(0) crc_hqx(ffff)
                                      crc64 crc32-bzip2 arc umts smbus, hex,
                                      "-" where the reference has no value
"""
import binascii
import bz2
import gzip
import io
import lzma
import struct
import sys
import zlib


def bitwise_msb(data, poly, width, init):
    top, mask = 1 << (width - 1), (1 << width) - 1
    r = init
    for b in data:
        r ^= b << (width - 8)
        for _ in range(8):
            r = ((r << 1) ^ poly) & mask if r & top else (r << 1) & mask
    return r


def bitwise_reflected(data, poly, init):
    r = init
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ poly if r & 1 else r >> 1
    return r


def crc64_from_xz(data):
    """The CRC-64 an xz stream stores as its block check."""
    if not data:
        return None
    xz = lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64)
    index_size = (struct.unpack("<I", xz[-8:-4])[0] + 1) * 4
    end = len(xz) - 12 - index_size
    return struct.unpack("<Q", xz[end - 8:end])[0]


def crc32_from_bzip2(data):
    """The block CRC of a one-block bzip2 stream."""
    if not data or len(data) > 800000:
        return None
    bz = bz2.compress(data, 9)
    assert bz[4:10] == bytes.fromhex("314159265359")
    return struct.unpack(">I", bz[10:14])[0]


def checksums(data):
    small = len(data) <= 4096
    values = [
        zlib.crc32(data),
        zlib.adler32(data),
        binascii.crc_hqx(data, 0),
        binascii.crc_hqx(data, 0xFFFF),
        crc64_from_xz(data),
        crc32_from_bzip2(data),
        bitwise_reflected(data, 0xA001, 0) if small else None,
        bitwise_msb(data, 0x8005, 16, 0) if small else None,
        bitwise_msb(data, 0x07, 8, 0) if small else None,
    ]
    return " ".join("-" if v is None else "%x" % v for v in values)


def run(op, args, data):
    if op == "zlib":
        level, wbits, memlevel, strategy = map(int, args)
        c = zlib.compressobj(level, zlib.DEFLATED, wbits, memlevel, strategy)
        return c.compress(data) + c.flush(), None
    if op == "sync":
        level, piece = map(int, args)
        c = zlib.compressobj(level)
        out = bytearray()
        for i in range(0, len(data), piece):
            chunk = c.compress(data[i:i + piece]) + c.flush(zlib.Z_SYNC_FLUSH)
            out += struct.pack("<I", len(chunk)) + chunk
        chunk = c.flush(zlib.Z_FINISH)
        out += struct.pack("<I", len(chunk)) + chunk
        return bytes(out), None
    if op == "gzip":
        level, name = int(args[0]), args[1]
        buf = io.BytesIO()
        with gzip.GzipFile(filename="" if name == "-" else name, mode="wb",
                           compresslevel=level, fileobj=buf, mtime=0) as f:
            f.write(data)
        return buf.getvalue(), None
    if op == "inflate":
        return zlib.decompress(data, int(args[0])), None
    if op == "inflate_open":
        return zlib.decompressobj(int(args[0])).decompress(data), None
    if op == "lzma":
        fmt = lzma.FORMAT_XZ if args[0] == "xz" else lzma.FORMAT_ALONE
        check = int(args[1]) if fmt == lzma.FORMAT_XZ else -1
        preset = int(args[2])
        if len(args) > 3:
            lc, lp, pb, dict_size = map(int, args[3:7])
            f = {"id": lzma.FILTER_LZMA2 if fmt == lzma.FORMAT_XZ else lzma.FILTER_LZMA1,
                 "preset": preset, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}
            return lzma.compress(data, format=fmt, check=check, filters=[f]), None
        return lzma.compress(data, format=fmt, check=check, preset=preset), None
    if op == "bcj":
        filters = [{"id": lzma.FILTER_X86}, {"id": lzma.FILTER_LZMA2, "preset": int(args[0])}]
        return lzma.compress(data, format=lzma.FORMAT_XZ, filters=filters), None
    if op == "bz2":
        return bz2.compress(data, int(args[0])), None
    if op == "decompress":
        if data[:3] == b"BZh":
            return bz2.decompress(data), None
        return lzma.decompress(data), None
    if op == "checksums":
        return None, checksums(data)
    raise ValueError("unknown request " + op)


def main():
    requests, results = sys.argv[1], sys.argv[2]
    with open(requests) as f, open(results, "w") as out:
        for line in f:
            words = line.split()
            if not words:
                continue
            op, args, infile, outfile = words[0], words[1:-2], words[-2], words[-1]
            with open(infile, "rb") as src:
                data = src.read()
            try:
                produced, text = run(op, args, data)
            except Exception as e:  # the answer for a stream zlib refuses
                out.write("error %s\n" % str(e).replace("\n", " "))
                continue
            if produced is not None:
                with open(outfile, "wb") as dst:
                    dst.write(produced)
            out.write("ok\n" if text is None else "ok %s\n" % text)


if __name__ == "__main__":
    main()
