// 68020 line E: the register and memory shifts and rotates (the bodies
// every 68K core shares) and the bit-field instructions.

#include <array>
#include <utility>

#include "core/cpu/m68020/m68020_internal.h"

using namespace m68020;

namespace {

enum BitField : uint32_t { BFTST, BFEXTU, BFCHG, BFEXTS, BFCLR, BFFFO, BFSET, BFINS };

// The control-alterable modes: (An), d16(An), indexed, abs.W, abs.L.
constexpr uint32_t SET_CONTROL_ALT = 0x1E4;

// The low width bits (width 1-32).
inline uint32_t field_mask(uint32_t width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

inline uint32_t rotate_left(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? v << n | v >> (32 - n) : v;
}

// Leading zero bits of a width-bit field (width for a zero field).
inline uint32_t leading_zeros(uint32_t field, uint32_t width)
{
    uint32_t n = 0;
    while (n < width && !((field >> (width - 1 - n)) & 1))
        n++;
    return n;
}

// N and Z of a width-bit value; V and C cleared.
inline void field_flags(cpu_t *cpu, uint32_t value, uint32_t width)
{
    cpu->n = (value >> (width - 1)) & 1;
    cpu->z = (value & field_mask(width)) == 0;
    cpu->v = cpu->c = 0;
}

// The new value of a field that the instruction changes.
inline uint32_t changed_field(BitField kind, uint32_t field, uint32_t insert, uint32_t width)
{
    uint32_t mask = field_mask(width);
    switch (kind) {
    case BFCHG:
        return ~field & mask;
    case BFCLR:
        return 0;
    case BFSET:
        return mask;
    default:
        return insert & mask;
    }
}

// What the reading kinds leave in the register of the extension word.
inline void field_result(cpu_t *cpu, BitField kind, uint32_t reg, uint32_t field, uint32_t width,
                         uint32_t offset)
{
    if (kind == BFEXTU)
        cpu->d[reg] = field;
    else if (kind == BFEXTS)
        cpu->d[reg] =
            width >= 32 ? field : (uint32_t)((int32_t)(field << (32 - width)) >> (32 - width));
    else if (kind == BFFFO)
        cpu->d[reg] = offset + leading_zeros(field, width);
}

void bit_field(cpu_t *cpu, uint32_t op)
{
    BitField kind = (BitField)((op >> 8) & 7);
    uint32_t ea = op & 0x3F;
    bool changes = kind == BFCHG || kind == BFCLR || kind == BFSET || kind == BFINS;
    uint32_t mode = (ea >> 3) & 7;
    if (mode != 0 && !ea_valid(changes ? SET_CONTROL_ALT : SET_CONTROL, ea)) {
        reject(cpu, ea, 4);
        return;
    }
    uint32_t ext = fetch16(cpu);
    uint32_t reg = (ext >> 12) & 7;
    uint32_t offset = (ext & 0x800) ? cpu->d[(ext >> 6) & 7] : (ext >> 6) & 31;
    uint32_t width = ((ext & 0x20) ? cpu->d[ext & 7] : ext) & 31;
    if (width == 0)
        width = 32;
    uint32_t insert = cpu->d[reg];
    uint32_t mask = field_mask(width);

    if (mode == 0) {
        uint32_t &dy = cpu->d[ea & 7];
        uint32_t off = offset & 31;
        uint32_t rotated = rotate_left(dy, off);
        uint32_t field = rotated >> (32 - width) & mask;
        if (kind == BFINS)
            field_flags(cpu, insert, width);
        else
            field_flags(cpu, field, width);
        if (!changes) {
            field_result(cpu, kind, reg, field, width, off);
            return;
        }
        uint32_t top = mask << (32 - width);
        rotated = (rotated & ~top) | changed_field(kind, field, insert, width) << (32 - width);
        dy = rotate_left(rotated, 32 - off);
        return;
    }

    if (kind == BFINS)
        field_flags(cpu, insert, width);
    uint32_t base = ops::ea_address<1>(cpu, ea);
    uint32_t at = base + (uint32_t)((int32_t)offset >> 3);
    uint32_t p = offset & 7;
    uint32_t bytes = (p + width + 7) / 8;
    uint32_t shift = 8 * bytes - p - width;
    auto read_bytes = [cpu, at, bytes] {
        uint64_t acc = 0;
        for (uint32_t i = 0; i < bytes; i++)
            acc = acc << 8 | read<1>(cpu, at + i);
        return acc;
    };
    uint64_t acc = read_bytes();
    uint32_t field = (uint32_t)(acc >> shift) & mask;
    if (!changes) {
        field_flags(cpu, field, width);
        field_result(cpu, kind, reg, field, width, offset);
        return;
    }
    if (kind != BFINS) {
        field_flags(cpu, field, width);
        acc = read_bytes();  // the write-back reads its bytes again
    }
    if (memory_fault_pending)
        return;
    uint64_t place = (uint64_t)mask << shift;
    uint64_t merged = (acc & ~place) | (uint64_t)changed_field(kind, field, insert, width) << shift;
    auto byte_of = [bytes](uint64_t v, uint32_t i) {
        return (uint32_t)(v >> (8 * (bytes - 1 - i))) & 0xFF;
    };
    for (uint32_t i = 0; i < bytes; i++) {
        write<1>(cpu, at + i, byte_of(merged, i));
        if (memory_fault_pending) {
            // A field across a page whose later byte cannot be written: the
            // bytes already written get their old values back, so that the
            // restart of BFCHG does not complement them twice.
            for (uint32_t j = 0; j < i; j++)
                write<1>(cpu, at + j, byte_of(acc, j));
            break;
        }
    }
}

}  // namespace

namespace {

// The register shifts by size (bits 7-6), kind (bits 4-3) and direction
// (bit 8).
template <int SIZE, int KIND, int LEFT>
constexpr line_handler_t shift_form()
{
    constexpr int bytes = SIZE == 0 ? 1 : SIZE == 1 ? 2 : 4;
    return shift_register_form<bytes, (ShiftKind)KIND, LEFT != 0>;
}

template <int... I>
constexpr std::array<line_handler_t, sizeof...(I)> shift_forms(std::integer_sequence<int, I...>)
{
    return {shift_form<I / 8, (I / 2) % 4, I % 2>()...};
}

constexpr std::array<line_handler_t, 24> shift_register_forms =
    shift_forms(std::make_integer_sequence<int, 24>{});

// The memory shifts and the bit fields.
[[gnu::noinline]] void memory_shift_or_bit_field(cpu_t *cpu, uint32_t op)
{
    if (op & 0x800) {
        bit_field(cpu, op);
        return;
    }
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_MEM_ALT, ea)) {
        reject(cpu, ea, 2);
        return;
    }
    // ROXL and ROXR consume X: a faulting access leaves every flag.
    if (((op >> 9) & 3) == ROX)
        keeping_flags_on_fault(cpu, [&] { ops::shift_memory(cpu, op); });
    else
        ops::shift_memory(cpu, op);
}

}  // namespace

void m68020_lineE(cpu_t *cpu, uint32_t op)
{
    uint32_t size = (op >> 6) & 3;
    if (size != 3)
        shift_register_forms[size * 8 + ((op >> 3) & 3) * 2 + ((op >> 8) & 1)](cpu, op);
    else
        memory_shift_or_bit_field(cpu, op);
}

void m68020::fill_lineE(line_handler_t *table)
{
    for (uint32_t op = 0xE000; op < 0xF000; op++) {
        uint32_t size = (op >> 6) & 3;
        if (size != 3)
            table[op] = shift_register_forms[size * 8 + ((op >> 3) & 3) * 2 + ((op >> 8) & 1)];
    }
}
