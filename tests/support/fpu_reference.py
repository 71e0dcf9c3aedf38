# Exact reference values for the FPU tests, computed with exact rationals
# (packed decimal) and mpmath at high precision (maths functions).
#
# Reads one request per line on standard input and writes one answer line per
# request. Numbers are hexadecimal without prefix.
#
#   F l0 l1 l2 mode       packed decimal -> extended, rounded in mode 0-3
#                         (nearest, zero, minus, plus)
#                         answer: "exp mant inexact"
#   T exp mant k mode     extended register form -> packed decimal with k-factor k
#                         (decimal, may be negative)
#                         answer: "l0 l1 l2 inexact operr"
#   K name                a constant (pi, log10_2, e, log2_e, log10_e, ln2, ln10 or
#                         ten<n> for 10^n); answer "s e m" with the value
#                         (-1)^s * m * 2^(e-127), m a 128-bit integer truncated
#   M name exp mant       maths function of an extended register value (sin66,
#                         cos66 and tan66: see fpu_reduction below)
#                         answer: "nan" | "inf s" | "zero s" | "val s e m" with the
#                         value (-1)^s * m * 2^(e-95), m a 96-bit integer rounded to nearest
#   B kind a b c single mode
#                         binary64 operands a, b, c (finite, nonzero) of the
#                         PowerPC operation kind (0 a+b, 1 a-b, 2 a*c, 3 a/b,
#                         4 a*c+b, 5 a*c-b, 6 -(a*c+b), 7 -(a*c-b)) rounded once
#                         to double (single 0) or single (1) in mode 0-3
#                         (nearest, zero, plus, minus) with untrapped exceptions;
#                         answer: "r fr fi xx ux ox", r the binary64 pattern
#   Q b mode              1/sqrt(b) of a positive finite binary64 rounded to
#                         double in mode 0-3 as above; answer: "r fi fr"
import sys
from fractions import Fraction

try:
    import mpmath
except ImportError:
    sys.stderr.write("mpmath is not installed for /usr/bin/python3 (install python3-mpmath)\n")
    sys.exit(3)


def ext_value(se, mant):
    """Exact value of a finite register-form operand (field 0 weighs 2^-16383)."""
    field = se & 0x7FFF
    v = Fraction(mant) * Fraction(2) ** (field - 16383 - 63)
    return -v if se & 0x8000 else v


def floor_log2(v):
    """floor(log2 v) of a positive Fraction."""
    e = v.numerator.bit_length() - v.denominator.bit_length()
    if Fraction(2) ** e > v:
        e -= 1
    return e


def round_int(q, rem_num, rem_den, negative, mode):
    """q + rem (0 <= rem < 1) rounded to an integer magnitude by mode."""
    if rem_num == 0:
        return q, False
    if mode == 0:
        twice = 2 * rem_num
        if twice > rem_den or (twice == rem_den and q & 1):
            q += 1
    elif mode == 2 and negative:
        q += 1
    elif mode == 3 and not negative:
        q += 1
    return q, True


def to_extended(v, mode):
    """A nonzero Fraction inside the extended range rounded to 64 bits."""
    negative = v < 0
    a = -v if negative else v
    e = floor_log2(a)
    scaled = a * Fraction(2) ** (63 - e)
    q, r = divmod(scaled.numerator, scaled.denominator)
    q, inexact = round_int(q, r, scaled.denominator, negative, mode)
    if q == 1 << 64:
        q >>= 1
        e += 1
    return ((0x8000 if negative else 0) | (e + 16383)), q, inexact


def from_packed(l0, l1, l2, mode):
    digits = [l0 & 0xF] + [(l1 >> (28 - 4 * i)) & 0xF for i in range(8)] + \
             [(l2 >> (28 - 4 * i)) & 0xF for i in range(8)]
    v = 0
    for d in digits:
        v = v * 10 + d
    negative = bool(l0 >> 31)
    if v == 0:
        return "%x 0 0" % (0x8000 if negative else 0)
    e = ((l0 >> 24) & 0xF) * 100 + ((l0 >> 20) & 0xF) * 10 + ((l0 >> 16) & 0xF)
    if l0 & 0x40000000:
        e = -e
    value = Fraction(v) * Fraction(10) ** (e - 16)
    if negative:
        value = -value
    se, m, inexact = to_extended(value, mode)
    return "%x %x %d" % (se, m, 1 if inexact else 0)


def floor_log10(a):
    m = int(floor_log2(a) * 0.30102999566398120) - 2
    while Fraction(10) ** (m + 1) <= a:
        m += 1
    while Fraction(10) ** m > a:
        m -= 1
    return m


def to_packed(se, mant, k, mode):
    x = ext_value(se, mant)
    negative = bool(se & 0x8000)
    a = abs(x)
    m = floor_log10(a)
    operr = False
    if k > 0:
        nd = k
        if k > 17:
            operr = True
            nd = 17
    else:
        nd = max(1, min(17, m - k + 1))
    if k <= 0 and m < k:
        exponent = k
        q, r = divmod(a / Fraction(10) ** k, 1)
        q = int(q)
        q, inexact = round_int(q, r.numerator, r.denominator, negative, mode)
    else:
        exponent = m
        scaled = a / Fraction(10) ** (m - nd + 1)
        q, r = divmod(scaled.numerator, scaled.denominator)
        q, inexact = round_int(q, r, scaled.denominator, negative, mode)
        if q == 10 ** nd:
            q //= 10
            exponent = m + 1
    text = ("%0*d" % (nd, q)).ljust(17, "0")
    d = [int(c) for c in text]
    l1 = 0
    l2 = 0
    for i in range(8):
        l1 |= d[1 + i] << (28 - 4 * i)
        l2 |= d[9 + i] << (28 - 4 * i)
    g = 1 if q == 0 else abs(exponent)
    if g > 999:
        operr = True
    l0 = (0x80000000 if negative else 0) | (0x40000000 if exponent < 0 else 0)
    l0 |= (g // 100 % 10) << 24 | (g // 10 % 10) << 20 | (g % 10) << 16 | (g // 1000 % 10) << 12
    l0 |= d[0]
    return "%x %x %x %d %d" % (l0, l1, l2, 1 if inexact else 0, 1 if operr else 0)


FUNCTIONS = {
    "logn": mpmath.log,
    "log10": mpmath.log10,
    "log2": lambda x: mpmath.log(x, 2),
    "sin": mpmath.sin,
    "cos": mpmath.cos,
    "tan": mpmath.tan,
    "etox": mpmath.exp,
    "etoxm1": mpmath.expm1,
    "twotox": lambda x: mpmath.power(2, x),
    "tentox": lambda x: mpmath.power(10, x),
    "sinh": mpmath.sinh,
    "cosh": mpmath.cosh,
    "tanh": mpmath.tanh,
    "atan": mpmath.atan,
    "asin": mpmath.asin,
    "acos": mpmath.acos,
    "lognp1": mpmath.log1p,
    "atanh": mpmath.atanh,
}


# The trigonometric reduction of the FPU works with finite approximations of
# multiples of pi/2: below 15 pi a table of N pi/2 as a 64-bit leading part
# Y1 (N pi/2 rounded) and a short single-precision trailing part Y2, above it
# pi/2 to 66 bits (two 32-bit pieces). The "...66" functions evaluate the
# exact function at the remainder that these approximations define, which
# separates the accuracy of the evaluation from that of the constants.
HALF_PI_TRAIL = [int(w, 16) for w in """
    21800000 A0D00000 A1E80000 21480000 A1200000 21FC0000 21100000 A1580000 21E00000
    20B00000 A1880000 21C40000 20000000 21380000 A1300000 9FC00000 21000000 A1680000
    A0A00000 20900000 21600000 A1080000 1F800000 A0B00000 20800000 A0200000 20E00000
    1F000000 20000000 20600000 1F800000 1F000000 00000000 9F000000 9F800000 A0600000
    A0000000 9F000000 A0E00000 20200000 A0800000 20B00000 9F800000 21080000 A1600000
    A0900000 20A00000 21680000 A1000000 1FC00000 21300000 A1380000 A0000000 A1C40000
    21880000 A0B00000 A1E00000 21580000 A1100000 A1FC0000 21200000 A1480000 21E80000
    20D00000 A1800000""".split()]
HALF_PI_66 = Fraction(0xC90FDAA2, 2 ** 31) + Fraction(0x85A308D3, 2 ** 65)
TWO_BY_PI_DOUBLE = Fraction(0xA2F9836E4E441800, 2 ** 64)


def single_value(w):
    e = (w >> 23) & 0xFF
    if e == 0:
        return Fraction(0)
    v = Fraction(0x800000 | (w & 0x7FFFFF)) * Fraction(2) ** (e - 150)
    return -v if w >> 31 else v


def round64(v):
    """Nearest 64-bit-mantissa value of a Fraction, ties to even."""
    if v == 0:
        return v
    se, m, _ = to_extended(v, 0)
    r = Fraction(m) * Fraction(2) ** ((se & 0x7FFF) - 16383 - 63)
    return -r if se & 0x8000 else r


def nearest_even(v):
    q = v.numerator // v.denominator
    r = v - q
    if r > Fraction(1, 2) or (r == Fraction(1, 2) and q & 1):
        q += 1
    return q


def fpu_reduction(se, mant):
    """(R, N): x = N pi/2 + R with the FPU's approximations of N pi/2."""
    x = ext_value(se, mant)
    field = se & 0x7FFF
    key = (field << 16) | (mant >> 48)
    if key <= 0x3FD77FFF:
        return x, 0
    if key <= 0x4004BC7D:
        n = nearest_even(round64(x * TWO_BY_PI_DOUBLE))
        y1 = round64(Fraction(int(mpmath.nint(mpmath.ldexp(n * mpmath.pi / 2, 200))), 2 ** 200))
        return x - y1 - single_value(HALF_PI_TRAIL[n + 32]), n
    m = nearest_even(x / HALF_PI_66)
    return x - m * HALF_PI_66, m


def reduced_trig(name, se, mant):
    r, n = fpu_reduction(se, mant)
    rv = mpmath.mpf(r.numerator) / r.denominator
    q = n % 4
    if name == "sin66":
        return [mpmath.sin, mpmath.cos, lambda t: -mpmath.sin(t), lambda t: -mpmath.cos(t)][q](rv)
    if name == "cos66":
        return [mpmath.cos, lambda t: -mpmath.sin(t), lambda t: -mpmath.cos(t), mpmath.sin][q](rv)
    return mpmath.tan(rv) if q % 2 == 0 else -mpmath.cot(rv)


def maths(name, se, mant):
    # mpmath widens its own working precision for large trigonometric
    # arguments and near zero crossings; 256 bits leave ample margin for a
    # 64-bit result.
    mpmath.mp.prec = 256
    if name.endswith("66"):
        mpmath.mp.prec = 400
        y = reduced_trig(name, se, mant)
    else:
        x = mpmath.ldexp(mpmath.mpf(mant), (se & 0x7FFF) - 16383 - 63)
        if se & 0x8000:
            x = -x
        y = FUNCTIONS[name](x)
    if mpmath.isnan(y):
        return "nan"
    if mpmath.isinf(y):
        return "inf %d" % (1 if y < 0 else 0)
    if y == 0:
        return "zero 0"
    s = 1 if y < 0 else 0
    y = abs(y)
    m, e = mpmath.frexp(y)  # y = m * 2^e, 0.5 <= m < 1
    m96 = int(mpmath.nint(mpmath.ldexp(m, 96)))
    e -= 1
    if m96 == 1 << 96:
        m96 >>= 1
        e += 1
    return "val %d %d %x" % (s, e, m96)


def constant(name):
    mpmath.mp.prec = 14000
    values = {"pi": mpmath.pi, "log10_2": mpmath.log10(2), "e": mpmath.e,
              "log2_e": 1 / mpmath.log(2), "log10_e": mpmath.log10(mpmath.e),
              "ln2": mpmath.log(2), "ln10": mpmath.log(10)}
    v = values[name] if name in values else mpmath.mpf(10) ** int(name[3:])
    m, e = mpmath.frexp(v)
    return "0 %d %x" % (e - 1, int(mpmath.floor(mpmath.ldexp(m, 128))))


def binary64_value(bits):
    e = (bits >> 52) & 0x7FF
    f = bits & ((1 << 52) - 1)
    v = Fraction(f | (1 << 52), 1) * Fraction(2) ** (e - 1075) if e else \
        Fraction(f) * Fraction(2) ** -1074
    return -v if bits >> 63 else v


def binary64_bits(v, negative):
    import struct
    return struct.unpack(">Q", struct.pack(">d", float(v)))[0] | (1 << 63 if negative else 0)


def round_binary(v, single, mode):
    """(bits, fr, fi, xx, ux, ox) of the exact nonzero v rounded as asked."""
    p, emin, emax = (24, -126, 127) if single else (53, -1022, 1023)
    negative = v < 0
    mag = -v if negative else v
    e = max(floor_log2(mag), emin)
    quantum = Fraction(2) ** (e - p + 1)
    n = mag.numerator * quantum.denominator // (mag.denominator * quantum.numerator)
    rem = mag / quantum - n
    up = False
    if rem:
        if mode == 0:
            up = rem > Fraction(1, 2) or (rem == Fraction(1, 2) and n & 1)
        elif mode == 2:
            up = not negative
        elif mode == 3:
            up = negative
    n += up
    r = n * quantum
    tiny = mag < Fraction(2) ** emin
    if r >= Fraction(2) ** (emax + 1):
        largest = (Fraction(2) ** p - 1) * Fraction(2) ** (emax - p + 1)
        to_inf = mode == 0 or (mode == 2 and not negative) or (mode == 3 and negative)
        bits = (0x7FF << 52 | (1 << 63 if negative else 0)) if to_inf else \
            binary64_bits(largest, negative)
        return bits, 0, 0, 1, 0, 1
    inexact = rem != 0
    return binary64_bits(r, negative), int(up), int(inexact), int(inexact), \
        int(tiny and inexact), 0


def arithmetic(kind, a, b, c, single, mode):
    a, b, c = binary64_value(a), binary64_value(b), binary64_value(c)
    v = [lambda: a + b, lambda: a - b, lambda: a * c, lambda: a / b, lambda: a * c + b,
         lambda: a * c - b, lambda: a * c + b, lambda: a * c - b][kind]()
    if v == 0:
        bits, flags = (1 << 63 if mode == 3 else 0), (0, 0, 0, 0, 0)
    else:
        bits, *flags = round_binary(v, single, mode)
    if kind >= 6:
        bits ^= 1 << 63
    return "%x %d %d %d %d %d" % (bits, *flags)


def reciprocal_root(b, mode):
    """Exact comparisons only: y = 1/sqrt(x) >= t exactly when t*t*x <= 1."""
    import math
    x = binary64_value(b)
    # 2^e <= y < 2^(e+1) for e = floor(-log2(x) / 2).
    e = -((floor_log2(x) + 2) // 2)
    while Fraction(2) ** (2 * e) * x > 1:
        e -= 1
    while Fraction(2) ** (2 * e + 2) * x <= 1:
        e += 1
    quantum = Fraction(2) ** (e - 52)
    r = 1 / (quantum * quantum * x)
    n = math.isqrt(r.numerator // r.denominator)
    exact = n * n == r
    up = False
    if not exact:
        if mode == 0:
            up = (2 * n + 1) ** 2 < 4 * r
        elif mode == 2:
            up = True
    n += up
    return "%x %d %d" % (binary64_bits(n * quantum, False), int(not exact), int(up))


def main():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "F":
            out.append(from_packed(int(f[1], 16), int(f[2], 16), int(f[3], 16), int(f[4])))
        elif f[0] == "T":
            out.append(to_packed(int(f[1], 16), int(f[2], 16), int(f[3]), int(f[4])))
        elif f[0] == "K":
            out.append(constant(f[1]))
        elif f[0] == "M":
            out.append(maths(f[1], int(f[2], 16), int(f[3], 16)))
        elif f[0] == "B":
            out.append(arithmetic(*(int(t, 16) for t in f[1:5]), int(f[5]), int(f[6])))
        elif f[0] == "Q":
            out.append(reciprocal_root(int(f[1], 16), int(f[2])))
        else:
            out.append("error")
    sys.stdout.write("\n".join(out) + "\n")


main()
