// The bit readers of the methods that keep their bits in the decoder's
// input: least-significant bit first (each byte lands above the bits held)
// or most-significant bit first (each byte lands below them, bits are taken
// from the top; msb_bits.h loads that buffer). Once the input has ended,
// zero bytes are appended and counted in pad_bytes, so a method can tell
// real bits from padding.
#pragma once

#include "core/codec/codec_method.h"
#include "core/codec/msb_bits.h"

inline uint64_t bit_reader_load_le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Real (not padding) bits still held, or fewer when the input goes on.
inline int64_t bit_reader_real_bits(const codec_input_t &in)
{
    return int64_t(in.bit_count) - 8 * int64_t(in.pad_bytes);
}

// One byte at a time across input buffers, zero padding once the input has
// ended: the buffer ends with more than 56 bits.
inline void bit_reader_fill_lsb_bytes(codec_input_t &in)
{
    while (in.bit_count <= 56) {
        if (in.pos < in.end || codec_input_fill(&in))
            in.bits |= uint64_t(in.data[in.pos++]) << in.bit_count;
        else
            in.pad_bytes++;
        in.bit_count += 8;
    }
}

// Tops the buffer up to more than 56 bits.
inline void bit_reader_fill_lsb(codec_input_t &in)
{
    if (in.bit_count > 56)
        return;
    if (in.end - in.pos >= 8) {
        int take = (64 - in.bit_count) >> 3;
        uint64_t word = bit_reader_load_le64(in.data + in.pos);
        if (take < 8)
            word &= ~uint64_t(0) >> (64 - 8 * take);
        in.bits |= word << in.bit_count;
        in.pos += uint64_t(take);
        in.bit_count += 8 * take;
        return;
    }
    bit_reader_fill_lsb_bytes(in);
}

// n from 1 to 32.
inline uint32_t bit_reader_get_lsb(codec_input_t &in, int n)
{
    bit_reader_fill_lsb(in);
    uint32_t v = uint32_t(in.bits & ((uint64_t(1) << n) - 1));
    in.bits >>= n;
    in.bit_count -= n;
    return v;
}

inline void bit_reader_fill_msb(codec_input_t &in)
{
    msb_refill(&in, 56);
}

// n from 1 to 32.
inline uint32_t bit_reader_get_msb(codec_input_t &in, int n)
{
    bit_reader_fill_msb(in);
    uint32_t v = msb_show(&in, n);
    in.bit_count -= n;
    return v;
}

// The input position of the next whole byte not yet taken into bits.
inline uint64_t bit_reader_position(const codec_input_t &in)
{
    int64_t held = int64_t(in.bit_count / 8) - in.pad_bytes;
    return in.base + in.pos - uint64_t(held > 0 ? held : 0);
}

// Follows a code through a tree one bit at a time; the symbol, or -1 when
// the code leads nowhere.
template <class NextBit>
inline int bit_reader_walk(const codec_tree_t &tree, int root, NextBit next_bit)
{
    if (root < 0 || root >= tree.count)
        return -1;
    int node = root;
    for (;;) {
        const auto &n = tree.nodes[node];
        if ((n.child0 & 0x8000) && (n.child1 & 0x8000))
            return (n.value & 0x8000) ? -1 : n.value;
        int bit = next_bit();
        if (bit < 0)
            return -1;
        uint16_t child = bit ? n.child1 : n.child0;
        if (child & 0x8000)
            return -1;
        node = child;
    }
}
