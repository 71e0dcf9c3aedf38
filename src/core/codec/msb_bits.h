// An MSB-first bit reader over the framework's 64-bit bit buffer, for the
// methods that read their codes most significant bit first. The held bits
// are the low bit_count bits of in->bits, the next one the highest of them.
// Past the end of the input, zero bytes are appended and counted in
// pad_bytes. Only the codec library includes this.
#pragma once

#include "core/codec/codec_method.h"

// Keeps the buffer topped up: nothing while more than 56 bits are held;
// with eight bytes left in the current input buffer, whole bytes are loaded
// at once (56 to 63 bits then held); otherwise bytes one at a time until
// more than bytewise_target bits are held.
inline void msb_refill(codec_input_t *in, int bytewise_target)
{
    if (in->bit_count > 56)
        return;
    if (in->pos + 8 <= in->end) {
        int take = (63 - in->bit_count) / 8;
        for (int i = 0; i < take; i++)
            in->bits = in->bits << 8 | in->data[in->pos + uint64_t(i)];
        in->pos += uint64_t(take);
        in->bit_count += 8 * take;
        return;
    }
    while (in->bit_count <= bytewise_target) {
        uint8_t b = 0;
        if (codec_input_fill(in))
            b = in->data[in->pos++];
        else
            in->pad_bytes++;
        in->bits = in->bits << 8 | b;
        in->bit_count += 8;
    }
}

// The next n bits (1 to 32) without taking them; the buffer must hold them.
inline uint32_t msb_show(const codec_input_t *in, int n)
{
    return uint32_t((in->bits >> (in->bit_count - n)) & ((uint64_t(1) << n) - 1));
}

// Bits of zero padding read past the end of the input.
inline int64_t msb_padding_read(const codec_input_t *in)
{
    return int64_t(in->pad_bytes) * 8 - in->bit_count;
}
