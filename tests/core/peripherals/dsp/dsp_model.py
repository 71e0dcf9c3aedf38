#!/usr/bin/env python3
"""Exact model of the DSP3210's floating-point arithmetic, written from the
number format alone: every operation is carried out on exact fractions and
only the final result is brought to the accumulator form, truncated toward
minus infinity. The tests compare the interpreter's words against it.

Commands (numbers in hex unless said otherwise, lists comma-separated):
  encode V,...        decimal values -> words
  dot X,... Y,...     words of a0 = a0 + Y[i] * X[i] from a zero accumulator
  fir H,... X,...     output words of y[j] = sum_k H[k] * X[j + k]
  float32 I,...       32-bit integers -> words
  int32 W,...         words -> integers rounded to nearest (half up)
  ieee W,...          words -> IEEE single bit patterns (through struct)
  dsp F,...           IEEE single bit patterns -> words
  g711 ulaw|alaw      words of every 8-bit code's value (Python's audioop
                      decoder, whose 16-bit scale is 8 times the DSP's)
"""
import struct
import sys
import warnings
from fractions import Fraction


def value(w):
    e = w & 0xFF
    if e == 0:
        return Fraction(0)
    s = w >> 31
    f = (w >> 8) & 0x7FFFFF
    mant = (-2 if s else 1) + Fraction(f, 1 << 23)
    return mant * Fraction(2) ** (e - 128)


def floor_log2(v):
    """Largest n with 2^n <= v, for v > 0."""
    n = v.numerator.bit_length() - v.denominator.bit_length()
    while Fraction(2) ** n > v:
        n -= 1
    while Fraction(2) ** (n + 1) <= v:
        n += 1
    return n


def to_acc(v):
    """Exact value -> (m, e) with m normalised, truncated toward minus infinity."""
    if v == 0:
        return (0, 0)
    if v > 0:
        e = floor_log2(v) + 128
    else:
        mag = -v
        n = floor_log2(mag)
        if Fraction(2) ** n != mag:
            n += 1  # ceil(log2 |v|)
        e = n + 127
    scaled = v / Fraction(2) ** (e - 159)
    m = scaled.numerator // scaled.denominator
    if m < -(1 << 32):
        raise ValueError("mantissa out of range")
    if not 1 <= e <= 255:
        raise ValueError("exponent out of range")
    return (m, e)


def acc_value(acc):
    m, e = acc
    return Fraction(0) if e == 0 else m * Fraction(2) ** (e - 159)


def word(acc):
    m, e = acc
    if m == 0 or e == 0:
        return 0
    return (((m & ~0xFF) | e) - (1 << 31)) % (1 << 32)


def words(arg):
    return [int(x, 16) for x in arg.split(",") if x]


def main(argv):
    warnings.simplefilter("ignore", DeprecationWarning)
    cmd = argv[1]
    out = []
    if cmd == "encode":
        out = [word(to_acc(Fraction(x))) for x in argv[2].split(",")]
    elif cmd == "dot":
        xs, ys = words(argv[2]), words(argv[3])
        acc = (0, 0)
        for x, y in zip(xs, ys):
            acc = to_acc(acc_value(acc) + value(y) * value(x))
        out = [word(acc)]
    elif cmd == "fir":
        hs, xs = words(argv[2]), words(argv[3])
        for j in range(len(xs) - len(hs) + 1):
            acc = (0, 0)
            for k, h in enumerate(hs):
                acc = to_acc(acc_value(acc) + value(h) * value(xs[j + k]))
            out.append(word(acc))
    elif cmd == "float32":
        for i in words(argv[2]):
            i = i - (1 << 32) if i & 0x80000000 else i
            out.append(word(to_acc(Fraction(i))))
    elif cmd == "int32":
        for w in words(argv[2]):
            v = value(w) + Fraction(1, 2)
            i = v.numerator // v.denominator
            i = max(-(1 << 31), min((1 << 31) - 1, i))
            out.append(i % (1 << 32))
    elif cmd == "ieee":
        for w in words(argv[2]):
            out.append(struct.unpack(">I", struct.pack(">f", float(value(w))))[0])
    elif cmd == "dsp":
        for f in words(argv[2]):
            v = struct.unpack(">f", struct.pack(">I", f))[0]
            out.append(word(to_acc(Fraction(v))))
    elif cmd == "g711":
        try:
            import audioop  # noqa: the independent G.711 decoder
        except ImportError:
            sys.exit("python3 lacks the audioop module (G.711 decoder)")
        decode = audioop.ulaw2lin if argv[2] == "ulaw" else audioop.alaw2lin
        pcm = decode(bytes(range(256)), 2)
        for b in range(256):
            v = int.from_bytes(pcm[2 * b:2 * b + 2], sys.byteorder, signed=True)
            out.append(word(to_acc(Fraction(v, 8))))
    else:
        sys.exit("unknown command " + cmd)
    print(" ".join("%08x" % w for w in out))


if __name__ == "__main__":
    main(sys.argv)
