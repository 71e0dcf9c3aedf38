// A plain reference of the Rage 128 2D engine for the tests: ROP3 codes by
// their meaning (the minterms of brush, source and destination), brushes by
// their pattern tables, the pixel rules (scissor, bounds, compares, write
// mask), rectangles, lines; and a fixture that programs the engine's
// registers from the same description and compares VRAM with the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/peripherals/pci/cards/rage128_fixture.h"

namespace pci_test {

// The value of a ROP3 code by its meaning: the union of the minterms its
// bits select, minterm 4p + 2s + d being (P or not P) and (S or not S) and
// (D or not D).
inline uint32_t ref_rop(uint32_t code, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t out = 0;
    for (uint32_t m = 0; m < 8; m++)
        if (code >> m & 1)
            out |= (m & 4 ? p : ~p) & (m & 2 ? s : ~s) & (m & 1 ? d : ~d);
    return out;
}

inline bool rop_depends(uint32_t code, int operand)
{
    for (uint32_t m = 0; m < 8; m++)
        if ((code >> m & 1) != (code >> (m ^ (4u >> operand)) & 1))
            return true;
    return false;
}

inline uint32_t format_bytes(uint32_t format)
{
    switch (format) {
    case 2:
    case 7:
    case 8:
    case 9:
        return 1;
    case 3:
    case 4:
    case 15:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// One drawing operation as the test programs it and the reference draws it.
struct Op {
    uint32_t format = 6, rop = 0xCC;
    uint32_t brush = 13, src_type = 3, select = 2;
    bool lsb_first = false;
    uint32_t dst_offset = 0x1000, dst_pitch = 8;  // pitch in units of 8 pixels
    uint32_t src_offset = 0x8000, src_pitch = 8;  // bytes for mono sources
    int32_t x = 0, y = 0, w = 1, h = 1, sx = 0, sy = 0;
    int xdir = 1, ydir = 1;
    uint32_t write_mask = 0xFFFFFFFF;
    uint32_t brush_fg = 0, brush_bg = 0, src_fg = 0, src_bg = 0;
    int32_t left = 0, top = 0, right = 8191, bottom = 8191;
    uint8_t pattern[256] = {};
    uint32_t cmp_cntl = 0, cmp_src = 0, cmp_dst = 0, cmp_mask = 0xFFFFFFFF;
};

inline uint32_t load(const std::vector<uint8_t> &m, size_t at, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        v |= (uint32_t)m[at + i] << 8 * i;
    return v;
}

inline void store(std::vector<uint8_t> &m, size_t at, uint32_t n, uint32_t v)
{
    for (uint32_t i = 0; i < n; i++)
        m[at + i] = (uint8_t)(v >> 8 * i);
}

// The brush of the op at (x, y), by the pattern tables; false for a
// transparent pixel.
inline bool ref_brush(const Op &o, int32_t x, int32_t y, uint32_t *v)
{
    uint32_t bpp = format_bytes(o.format), t = o.brush;
    uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    if (t >= 13) {
        *v = o.brush_fg;
        return true;
    }
    if (t >= 10) {
        uint32_t index = t == 10 ? 8 * (uy % 8) + ux % 8 : t == 11 ? ux % 8 : uy % 8;
        *v = 0;
        for (uint32_t i = 0; i < bpp; i++)
            if (index * bpp + i < 256)
                *v |= (uint32_t)o.pattern[index * bpp + i] << 8 * i;
        return true;
    }
    auto bit = [&](uint8_t byte, uint32_t k) { return byte >> (o.lsb_first ? k : 7 - k) & 1; };
    uint32_t b;
    if (t <= 1)
        b = bit(o.pattern[uy % 8], ux % 8);  // 8x8
    else if (t <= 3)
        b = bit(o.pattern[0], ux % 8);  // 8x1
    else if (t <= 5)
        b = bit(o.pattern[0], uy % 8);  // 1x8: the row's bit
    else if (t <= 7)
        b = bit(o.pattern[(ux / 8) % 4], ux % 8);  // 32x1
    else
        b = bit(o.pattern[(uy % 32) * 4 + (ux / 8) % 4], ux % 8);  // 32x32
    *v = b ? o.brush_fg : o.brush_bg;
    return b || t % 2 == 0;
}

// One pixel of the reference: scissor, memory bounds, brush, compares, ROP
// and write mask.
inline void ref_pixel(const Op &o, std::vector<uint8_t> &m, int32_t x, int32_t y, uint32_t src,
                      bool have)
{
    uint32_t bpp = format_bytes(o.format);
    uint32_t mask = bpp == 4 ? 0xFFFFFFFF : (1u << 8 * bpp) - 1;
    if (x < o.left || x > o.right || y < o.top || y > o.bottom || x < 0 || y < 0)
        return;
    int64_t at = (int64_t)o.dst_offset + (int64_t)y * o.dst_pitch * 8 * bpp + (int64_t)x * bpp;
    if (at + bpp > (int64_t)m.size())
        return;
    if (rop_depends(o.rop, 1) && !have)
        return;
    uint32_t p = 0;
    if (rop_depends(o.rop, 0) && !ref_brush(o, x, y, &p))
        return;
    uint32_t d = load(m, (size_t)at, bpp);
    auto drops = [&](uint32_t fn, uint32_t value, uint32_t colour) {
        bool equal = ((value ^ colour) & o.cmp_mask & mask) == 0;
        return fn == 1 || (fn == 5 && equal) || (fn == 4 && !equal);
    };
    uint32_t sel = o.cmp_cntl >> 24 & 3;
    if ((sel == 1 || sel == 2) && drops(o.cmp_cntl & 7, src, o.cmp_src))
        return;
    if (!(o.cmp_cntl & 1u << 24) && drops(o.cmp_cntl >> 8 & 7, d, o.cmp_dst))
        return;
    uint32_t r = ref_rop(o.rop, p, src, d);
    store(m, (size_t)at, bpp, ((r & o.write_mask) | (d & ~o.write_mask)) & mask);
}

// A rectangle of the reference: pixel by pixel in the direction order, the
// source read from the memory as it is at that moment.
inline void ref_rect(const Op &o, std::vector<uint8_t> &m)
{
    uint32_t bpp = format_bytes(o.format);
    for (int32_t i = 0; i < o.h; i++)
        for (int32_t j = 0; j < o.w; j++) {
            int32_t col = o.sx + j * o.xdir, row = o.sy + i * o.ydir;
            uint32_t src = 0;
            bool have = true;
            if (rop_depends(o.rop, 1)) {
                have = col >= 0 && row >= 0;
                if (have && o.src_type == 3) {
                    int64_t at = (int64_t)o.src_offset + (int64_t)row * o.src_pitch * 8 * bpp +
                                 (int64_t)col * bpp;
                    have = at + bpp <= (int64_t)m.size();
                    src = have ? load(m, (size_t)at, bpp) : 0;
                } else if (have) {
                    size_t at = o.src_offset + (size_t)row * o.src_pitch + (size_t)col / 8;
                    uint32_t k = (uint32_t)col % 8;
                    bool set = m[at] >> (o.lsb_first ? k : 7 - k) & 1;
                    src = set ? o.src_fg : o.src_bg;
                    have = set || o.src_type != 1;
                }
            }
            ref_pixel(o, m, o.x + j * o.xdir, o.y + i * o.ydir, src, have);
        }
}

inline uint32_t xy(int32_t low, int32_t high)
{
    return ((uint32_t)high & 0x3FFF) << 16 | ((uint32_t)low & 0x3FFF);
}

class Rage128Engine : public Rage128 {
public:
    static constexpr size_t kWindow = 0x20000;  // the part of VRAM the cases draw in

    void SetUp() override
    {
        Rage128::SetUp();
        build();
    }
    // Fills the window with a reproducible pattern; returns the model.
    std::vector<uint8_t> scribble(uint32_t seed)
    {
        std::vector<uint8_t> m(kWindow);
        for (size_t i = 0; i < m.size(); i++) {
            seed = seed * 1103515245 + 12345;
            m[i] = (uint8_t)(seed >> 16);
        }
        std::memcpy(s->vram, m.data(), m.size());
        return m;
    }
    // Programs every register the op names, without starting anything.
    void program(const Op &o)
    {
        set(0x16C4, o.format | o.brush << 8 | o.src_type << 16 | (o.lsb_first ? 1u << 30 : 0));
        set(0x16C8, o.rop << 16 | o.select << 8);
        set(0x1404, o.dst_offset);
        set(0x1408, o.dst_pitch);
        set(0x15AC, o.src_offset);
        set(0x15B0, o.src_pitch);
        set(0x16CC, o.write_mask);
        set(0x1478, o.brush_bg);
        set(0x147C, o.brush_fg);
        set(0x15D8, o.src_fg);
        set(0x15DC, o.src_bg);
        std::vector<uint8_t> pattern(o.pattern, o.pattern + 256);
        for (uint32_t i = 0; i < 64; i++)
            set(0x1480 + 4 * i, load(pattern, 4 * i, 4));
        set(0x15C0, o.cmp_cntl);
        set(0x15C4, o.cmp_src);
        set(0x15C8, o.cmp_dst);
        set(0x15CC, o.cmp_mask);
        set(0x16EC, xy(o.left, o.top));
        set(0x16F0, xy(o.right, o.bottom));
        set(0x16C0, (o.xdir > 0 ? 1u : 0) | (o.ydir > 0 ? 2u : 0));
        set(0x1434, xy(o.sx, o.sy));
        set(0x1438, xy(o.x, o.y));
    }
    void draw(const Op &o)
    {
        program(o);
        set(0x143C, xy(o.w, o.h));
    }
    // The first byte where VRAM and the model differ, or -1.
    long differs(const std::vector<uint8_t> &m) const
    {
        for (size_t i = 0; i < m.size(); i++)
            if (s->vram[i] != m[i])
                return (long)i;
        return -1;
    }
};

// The line of the reference, step by step as the engine's rule reads.
inline void ref_line(const Op &o, std::vector<uint8_t> &m, int32_t x, int32_t y, int32_t err,
                     int32_t inc, int32_t dec, bool y_major, int32_t threshold, uint32_t count,
                     int32_t *end_x, int32_t *end_y, int32_t *end_err)
{
    if (count)
        ref_pixel(o, m, x, y, o.src_fg, true);
    for (uint32_t i = 1; i < count; i++) {
        bool step = err >= threshold;
        if (y_major) {
            y += o.ydir;
            if (step)
                x += o.xdir;
        } else {
            x += o.xdir;
            if (step)
                y += o.ydir;
        }
        err += step ? dec : inc;
        ref_pixel(o, m, x, y, o.src_fg, true);
    }
    *end_x = x, *end_y = y, *end_err = err;
}

}  // namespace pci_test
