// The linear frame buffer and the write-only texture aperture of BAR 0:
// address decoding, the lfbMode pixel formats, buffer selection, byte and
// word order. Wide writes become raster commands so they keep their order
// with triangles; narrow writes and all reads touch memory after a sync.
#include <algorithm>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2.h"

namespace {

inline uint32_t lfb_mode(const voodoo2_t *c)
{
    return c->regs[V2_LFBMODE >> 2];
}
inline uint32_t const_alpha(const voodoo2_t *c)
{
    return c->regs[V2_ZACOLOR >> 2] >> 24;
}
// Repeats the top bits at the bottom so that full scale stays full scale: 31 becomes 255 and 16
// becomes 132.
inline uint32_t widen5(uint32_t v)
{
    return (v << 3) | (v >> 2);
}
// The six-bit counterpart: 63 becomes 255 and 32 becomes 130.
inline uint32_t widen6(uint32_t v)
{
    return (v << 2) | (v >> 4);
}

// A colour pixel command from a 16-bit half in format 0, 1 or 2.
voodoo2_raster_cmd_t colour_pixel(const voodoo2_t *c, uint32_t format, uint32_t half, int32_t x,
                                  int32_t y)
{
    const uint32_t mode = lfb_mode(c);
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_FB_PIXEL;
    voodoo2_fb_pixel_t &p = cmd.fb_pixel;
    p.buffer = mode >> 4 & 3;
    p.x = x;
    p.y = y;
    // Format 0 is 5-6-5. Formats 1 and 2 have five bits a channel and differ only in the top bit,
    // which format 2 reads as alpha and format 1 ignores.
    if (format == 0) {
        p.r = widen5(half >> 11 & 31);
        p.g = widen6(half >> 5 & 63);
    } else {
        p.r = widen5(half >> 10 & 31);
        p.g = widen5(half >> 5 & 31);
    }
    p.b = widen5(half & 31);
    // Red and blue are both five bits wide in these formats, so swapping after the widening loses
    // nothing.
    if (mode & (1u << 9))
        std::swap(p.r, p.b);
    p.a = format == 2 ? ((half & 0x8000) ? 255 : 0) : const_alpha(c);
    p.write_colour = 1;
    return cmd;
}

// Carries a 16-bit value with no colour conversion, for depth or for formats that are not
// unpacked.
voodoo2_raster_cmd_t raw_pixel(uint32_t buffer, int32_t x, int32_t y, uint32_t value)
{
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_FB_RAW;
    cmd.fb_raw.buffer = buffer;
    cmd.fb_raw.x = x;
    cmd.fb_raw.y = y;
    cmd.fb_raw.value = (uint16_t)value;
    return cmd;
}

// The write position of a BAR offset.
void write_xy(const voodoo2_t *c, uint32_t offset, int32_t *x, int32_t *y)
{
    const uint32_t mode = lfb_mode(c);
    const uint32_t o = offset - 0x400000;
    // Formats 4 and 5 use four bytes a pixel, so column and row both sit one bit higher. Offset
    // 0x401010 is x 8, y 2 with 16-bit pixels but x 4, y 1 with these.
    const uint32_t w32 = (mode >> 1 & 7) == 2;
    *x = (int32_t)(o >> (1 + w32) & 0x3FF);
    uint32_t row = o >> (11 + w32) & 0x3FF;
    // Bit 13 turns the picture upside down, but here only while bit 8 is clear. On a 480-line
    // screen row 0 becomes 479; the mask keeps rows beyond the height within ten bits.
    if ((mode & (1u << 13)) && !(mode & (1u << 8)))
        row = (voodoo2_screen_height(c) - 1 - row) & 0x3FF;
    *y = (int32_t)row;
}

// Exchanges the outer five-bit fields of a 5-6-5 pixel and keeps green: 0xF800 becomes 0x001F.
uint32_t swap_rb(uint32_t pixel)
{
    return (pixel & 0x07E0) | (pixel >> 11 & 31) | (pixel & 31) << 11;
}

}  // namespace

void voodoo2_lfb_write32(voodoo2_t *c, uint32_t offset, uint32_t value)
{
    const uint64_t start = c->stats_on ? voodoo2_cycles() : 0;
    const uint32_t mode = lfb_mode(c);
    uint32_t v = (mode & (1u << 12)) ? __builtin_bswap32(value) : value;
    // Bytes are swapped first, then halves. With both bits set 0x11223344 becomes 0x44332211 and
    // then 0x22114433.
    if (mode & (1u << 11))
        v = v << 16 | v >> 16;
    const uint32_t format = mode & 15;
    int32_t x, y;
    write_xy(c, offset, &x, &y);
    log_printf(voodoo2_log(), 5, "lfb wr32 +%06X = %08X (lfbMode %05X buf %u x %u y %u)", offset,
               value, mode, format == 15 ? 3u : (mode >> 4 & 3), (unsigned)x, (unsigned)y);
    voodoo2_raster_cmd_t cmd;
    // Formats 0 to 2 and 15 hold two pixels, the low half being the left one. Formats 12 to 14
    // hold one pixel with its depth in the high half, and 4 and 5 one 32-bit pixel. Other codes
    // drop the write.
    switch (format) {
    case 0:
    case 1:
    case 2:
        cmd = colour_pixel(c, format, v & 0xFFFF, x, y);
        voodoo2_raster_submit(c->raster, &cmd);
        cmd = colour_pixel(c, format, v >> 16, x + 1, y);
        voodoo2_raster_submit(c->raster, &cmd);
        break;
    case 12:
    case 13:
    case 14:
        // Subtracting 12 gives the matching colour format 0 to 2 for the low half.
        cmd = colour_pixel(c, format - 12, v & 0xFFFF, x, y);
        cmd.fb_pixel.depth = (uint16_t)(v >> 16);
        cmd.fb_pixel.depth_given = 1;
        cmd.fb_pixel.write_depth = 1;
        voodoo2_raster_submit(c->raster, &cmd);
        break;
    case 4:
    case 5: {
        cmd = voodoo2_raster_cmd_t{};
        cmd.kind = VOODOO2_CMD_FB_PIXEL;
        voodoo2_fb_pixel_t &p = cmd.fb_pixel;
        p.buffer = mode >> 4 & 3;
        p.x = x;
        p.y = y;
        uint32_t a = v >> 24, r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
        // Format 4 has no alpha of its own and takes the constant one; its top byte is ignored.
        if (format == 4) {
            a = const_alpha(c);
        } else {
            // Bits 10:9 choose the channel order from the top byte down: 0 ARGB, 1 ABGR, 2 RGBA, 3
            // BGRA. With order 2, 0x11223344 gives red 0x11, green 0x22, blue 0x33 and alpha 0x44.
            switch (mode >> 9 & 3) {
            case 1:
                std::swap(r, b);
                break;
            case 2:
                r = v >> 24, g = v >> 16 & 0xFF, b = v >> 8 & 0xFF, a = v & 0xFF;
                break;
            case 3:
                r = v >> 8 & 0xFF, g = v >> 16 & 0xFF, b = v >> 24, a = v & 0xFF;
                break;
            default:
                break;
            }
        }
        p.r = r;
        p.g = g;
        p.b = b;
        p.a = a;
        p.write_colour = 1;
        voodoo2_raster_submit(c->raster, &cmd);
        break;
    }
    case 15:
        // Format 15 ignores the buffer bits and goes to buffer 3, the code voodoo2_lfb_write8
        // resolves to the auxiliary buffer.
        cmd = raw_pixel(3, x, y, v & 0xFFFF);
        voodoo2_raster_submit(c->raster, &cmd);
        cmd = raw_pixel(3, x + 1, y, v >> 16);
        voodoo2_raster_submit(c->raster, &cmd);
        break;
    default:
        break;
    }
    if (c->stats_on)
        c->t_lfb += voodoo2_cycles() - start;
}

void voodoo2_lfb_write16(voodoo2_t *c, uint32_t offset, uint16_t bus_value)
{
    const uint32_t mode = lfb_mode(c);
    const uint32_t v = (mode & (1u << 12)) ? bus_value : __builtin_bswap16(bus_value);
    log_printf(voodoo2_log(), 5, "lfb wr16 +%06X = %04X (lfbMode %05X)", offset, bus_value, mode);
    int32_t x, y;
    write_xy(c, offset, &x, &y);
    const uint32_t format = mode & 15;
    // Only formats 0 to 2 are unpacked from a 16-bit write. Any other format stores the half
    // unconverted, so a lone half of a wider pixel skips the colour path.
    voodoo2_raster_cmd_t cmd = format <= 2 ? colour_pixel(c, format, v, x, y)
                                           : raw_pixel(format == 15 ? 3 : mode >> 4 & 3, x, y, v);
    voodoo2_raster_submit(c->raster, &cmd);
}

void voodoo2_lfb_write8(voodoo2_t *c, uint32_t offset, uint8_t value)
{
    // The byte goes straight to memory, so queued commands must finish first; otherwise an older
    // pixel could land on top of it.
    voodoo2_raster_sync(c->raster);
    const uint32_t mode = lfb_mode(c);
    const uint32_t select = mode >> 4 & 3;
    uint32_t n;
    if ((mode & 15) == 15 || select == 3)
        n = voodoo2_aux_buffer(c);
    else if (select == 2)
        n = 2;
    else
        n = select ^ c->displayed_buffer;
    int32_t x, y;
    write_xy(c, offset, &x, &y);
    // The mask keeps the address even and inside 4 MB; bit 0 of the offset then picks the byte
    // within the pixel.
    uint32_t address =
        (n * voodoo2_buffer_offset(c) + (uint32_t)y * voodoo2_row_pitch(c) + (uint32_t)x * 2) &
        0x3FFFFE;
    c->framebuffer[address | (offset & 1)] = value;
}

// Reads return 0 until fbiInit1 bit 3 enables them. peek only silences the log; the readback
// happens either way.
uint32_t voodoo2_lfb_read(voodoo2_t *c, uint32_t offset, int size, bool peek)
{
    if (!(c->regs[V2_FBIINIT1 >> 2] & (1u << 3)))
        return 0;
    const uint32_t mode = lfb_mode(c);
    const uint32_t o = offset - 0x400000;
    const bool aux = mode & (1u << 7);
    const uint32_t n = aux ? voodoo2_aux_buffer(c) : ((mode >> 6 & 3) ^ c->displayed_buffer);
    // Reads step two bytes a pixel whatever the write format, so write_xy cannot be used here.
    uint32_t x = o >> 1 & 0x3FF, y = o >> 11 & 0x3FF;
    if (mode & (1u << 13))
        y = (voodoo2_screen_height(c) - 1 - y) & 0x3FF;
    const uint32_t address =
        (n * voodoo2_buffer_offset(c) + (o & 0x7FE) + y * voodoo2_row_pitch(c)) & 0x3FFFFE;
    // Has to stay ahead of the framebuffer accesses below, which read the host copy directly.
    voodoo2_raster_gpu_readback(c->raster, address, size == 4 ? 4 : 2, 1);
    // Red and blue are swapped for colour buffers only, since auxiliary values are not colours.
    // Byte reads bypass this and return memory as it is.
    auto pixel = [&](uint32_t a) {
        uint32_t p = voodoo2_fb_read16(c->framebuffer, a);
        return (!aux && (mode & (1u << 9))) ? swap_rb(p) : p;
    };
    if (size == 1)
        return c->framebuffer[address | (o & 1)];
    if (size == 2) {
        uint32_t p = pixel(address);
        if (!peek)
            log_printf(voodoo2_log(), 5, "lfb rd16 +%06X -> %04X (buf %u x %u y %u)", offset, p,
                       aux ? 3u : (mode >> 6 & 3), x, y);
        return __builtin_bswap16((uint16_t)p);
    }
    const uint32_t e = pixel(address), f = pixel(address + 2);
    // Bit 15 puts the left pixel in the high half: pixels 0x1234 and 0x5678 read as 0x12345678,
    // otherwise as 0x56781234, before the byte order is settled.
    const uint32_t g = (mode & (1u << 15)) ? (e << 16 | f) : (f << 16 | e);
    if (!peek)
        log_printf(voodoo2_log(), 5, "lfb rd32 +%06X -> %08X", offset, g);
    return (mode & (1u << 16)) ? g : __builtin_bswap32(g);
}

// The address stays an aperture offset with TMU, level, row and column packed in it, the form
// voodoo2_gpu_texture_written takes apart.
void voodoo2_tex_write32(voodoo2_t *c, uint32_t offset, uint32_t value)
{
    const uint64_t start = c->stats_on ? voodoo2_cycles() : 0;
    voodoo2_raster_cmd_t cmd{};
    cmd.kind = VOODOO2_CMD_TEXWRITE;
    cmd.texwrite.address = offset - 0x800000;
    cmd.texwrite.count = 1;
    cmd.texwrite.data[0] = value;
    voodoo2_raster_submit(c->raster, &cmd);
    if (c->stats_on)
        c->t_tex += voodoo2_cycles() - start;
}

// Treats the offset below the TMU bit as a plain RAM address, with no level or row decoding. Any
// size other than 1 is stored as two bytes.
void voodoo2_tex_write_narrow(voodoo2_t *c, uint32_t offset, uint32_t value, int size)
{
    voodoo2_raster_sync(c->raster);
    const uint32_t o = offset - 0x800000;
    const int tmu = (int)(o >> 21 & 1);
    uint8_t *ram = c->texture[tmu];
    if (size == 1) {
        ram[o & voodoo2_tex_mask(c, tmu) & 0x1FFFFF] = (uint8_t)value;
        return;
    }
    // Clearing bit 0 keeps at + 1 within the TMU's 2 MB. The high byte goes first: 0xABCD is
    // stored as AB, CD.
    const uint32_t at = o & voodoo2_tex_mask(c, tmu) & 0x1FFFFE;
    ram[at] = (uint8_t)(value >> 8);
    ram[at + 1] = (uint8_t)value;
}
