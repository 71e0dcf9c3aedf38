// 68000 shifts and rotates (line E): register forms of every size with counts
// 0-63 in constant time, and the one-bit word forms in memory. No result
// depends on what a host shift does with a count of 32 or more.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

enum Kind : uint32_t { AS = 0, LS = 1, ROX = 2, RO = 3 };

// v shifted left or right by n (0-64); 0 when n reaches 32.
inline uint32_t shl(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v << n;
}
inline uint32_t shr(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v >> n;
}
// Bit i of v as 0 or 1; 0 for i outside 0-31.
inline uint32_t bit(uint32_t v, uint32_t i)
{
    return i >= 32 ? 0 : (v >> i) & 1;
}

// One shift or rotate of the W-bit operand v (upper bits 0) by n (0-63):
// the result with N, Z, V, C and X set as the register forms set them.
template <int S>
uint32_t shift_value(cpu_t *cpu, Kind kind, bool left, uint32_t v, uint32_t n)
{
    constexpr uint32_t W = 8 * S;
    constexpr uint32_t M = MASK<S>;
    uint32_t r;
    if (n == 0) {
        cpu->v = 0;
        cpu->c = kind == ROX ? cpu->x : 0;
        set_nz<S>(cpu, v);
        return v;
    }
    switch (kind) {
    case AS:
    case LS:
        if (left) {
            r = shl(v, n) & M;
            uint32_t c = n <= W ? bit(v, W - n) : 0;
            cpu->c = cpu->x = c;
            if (kind == LS) {
                cpu->v = 0;
            } else if (n < W) {
                // V: the top n + 1 bits were not all equal.
                uint32_t top = (M << (W - 1 - n)) & M;
                uint32_t t = v & top;
                cpu->v = t != 0 && t != top;
            } else {
                cpu->v = v != 0;
            }
        } else {
            uint32_t sign = kind == AS ? bit(v, W - 1) : 0;
            if (n >= W) {
                r = sign ? M : 0;
                cpu->c = cpu->x = n == W ? bit(v, W - 1) : sign;
            } else {
                r = v >> n;
                if (sign)
                    r |= (M << (W - n)) & M;
                cpu->c = cpu->x = bit(v, n - 1);
            }
            cpu->v = 0;
        }
        break;
    case RO: {
        uint32_t k = n % W;
        r = k == 0 ? v : left ? ((v << k) | (v >> (W - k))) & M : ((v >> k) | (v << (W - k))) & M;
        cpu->c = left ? r & 1 : bit(r, W - 1);
        cpu->v = 0;
        break;
    }
    default: {  // ROX: X and the operand as one (W + 1)-bit value, X on top
        uint32_t k = n % (W + 1);
        if (k == 0) {
            r = v;
            cpu->c = cpu->x;
        } else {
            uint32_t x = cpu->x ? 1 : 0;
            // The last bit rotated out, kept in place in the operand.
            uint32_t out;
            if (left) {
                r = (shl(v, k) | shl(x, k - 1) | shr(v, W + 1 - k)) & M;
                out = v & (1u << (W - k));
            } else {
                r = (shr(v, k) | shl(x, W - k) | shl(v, W + 1 - k)) & M;
                out = v & (1u << (k - 1));
            }
            cpu->c = cpu->x = out;
        }
        cpu->v = 0;
        break;
    }
    }
    set_nz<S>(cpu, r);
    return r;
}

template <int S>
void shift_register(cpu_t *cpu, uint32_t op)
{
    uint32_t reg = op & 7;
    uint32_t count_field = (op >> 9) & 7;
    uint32_t n = (op & 0x20) ? cpu->d[count_field] & 63 : (count_field ? count_field : 8);
    Kind kind = (Kind)((op >> 3) & 3);
    uint32_t v = cpu->d[reg] & MASK<S>;
    set_d<S>(cpu, reg, shift_value<S>(cpu, kind, (op & 0x100) != 0, v, n));
}

void shift_memory(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_MEM_ALT, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    Kind kind = (Kind)((op >> 9) & 3);
    bool left = (op & 0x100) != 0;
    ea_modify<2>(cpu, ea, [cpu, kind, left](uint32_t v) {
        uint32_t r = shift_value<2>(cpu, kind, left, v, 1);
        // The memory forms keep C and X as 0 or 1; ASL's V is bit 15 XOR 14.
        cpu->c = cpu->c != 0;
        if (kind != RO)
            cpu->x = cpu->c;
        if (kind == AS && left)
            cpu->v = (v ^ (v << 1)) & 0x8000;
        return r;
    });
}

struct lineE {
    // The register forms decode their count or count register (bits 11-9)
    // and data register at run time; the memory forms their register.
    static constexpr op_class_t op_class(uint32_t op)
    {
        if (((op >> 6) & 3) != 3)
            return m68k::op_class(op, 0xE07);
        return m68k::op_class(op, ea_register_bits(op));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t size = (F >> 6) & 3;
        if constexpr (size != 3)
            shift_register<size_bytes<size>>(cpu, op);
        else if constexpr (F & 0x800)  // the later processors' bit-field group
            m68000_raise_illegal(cpu);
        else
            shift_memory(cpu, op);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_lineE = line_segment<0xE, lineE>::build();
