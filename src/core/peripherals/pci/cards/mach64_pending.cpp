// Stand-ins for the Mach64 DAC, cursor, monitor sense and draw engine until
// they are built: the plain palette ports and the colour table, which the
// display needs to show 8-bit frames, a cursor-free composite frame, the
// primary sense code on the monitor-ID pins, and engine registers that are
// only stored.
#include <cstring>

#include "core/peripherals/pci/cards/mach64_internal.h"

namespace {

uint32_t pixel_width(const mach64_t *m)
{
    return m->regs[M64_CRTC_GEN_CNTL] >> 8 & 7;
}

void palette_write(mach64_t *m, uint8_t value)
{
    mach64_palette_port_t &p = m->port;
    p.buffer[p.counter & 3] = value;
    if (++p.counter < 3)
        return;
    uint8_t i = p.write_index++;
    p.read_index = p.write_index;
    p.counter = 0;
    std::memcpy(m->palette[i], p.buffer, 3);
    m->palette_changed = 1;
    if (pixel_width(m) == 2) {
        mach64_colour_table_rebuild(m);
        m->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
    }
}

uint8_t palette_read(mach64_t *m, bool peek)
{
    mach64_palette_port_t &p = m->port;
    uint8_t value = m->palette[p.read_index][p.counter % 3];
    if (!peek && ++p.counter >= 3) {
        p.counter = 0;
        p.write_index = ++p.read_index;
    }
    return value;
}

}  // namespace

uint8_t mach64_dac_read(mach64_t *m, int port, bool peek)
{
    switch (port) {
    case 1:
        return palette_read(m, peek);
    case 2:
        return m->pixel_mask;
    default:
        return m->port.write_index;
    }
}

void mach64_dac_write(mach64_t *m, int port, uint8_t value)
{
    switch (port) {
    case 1:
        palette_write(m, value);
        break;
    case 2:
        m->pixel_mask = value;
        break;
    default:
        m->port.write_index = value;
        m->port.read_index = value;
        m->port.counter = 0;
        break;
    }
}

void mach64_colour_table_rebuild(mach64_t *m)
{
    bool six_bit = m->is_rage_pro && !(m->regs[M64_DAC_CNTL] & 1u << 8);
    for (int n = 0; n < 256; n++) {
        for (int c = 0; c < 3; c++) {
            uint8_t v = m->palette[n][c];
            m->colour_table[4 * n + c] = six_bit ? (uint8_t)(v << 2 | (v >> 4 & 3)) : v;
        }
        m->colour_table[4 * n + 3] = 0xFF;
    }
}

void mach64_cursor_snapshot(mach64_t *m)
{
    m->cur_posn = m->regs[M64_CUR_HORZ_VERT_POSN];
    m->cur_off = m->regs[M64_CUR_HORZ_VERT_OFF];
    m->cur_offset = m->regs[M64_CUR_OFFSET];
    m->cur_clr0 = m->regs[M64_CUR_CLR0];
    m->cur_clr1 = m->regs[M64_CUR_CLR1];
}

void mach64_display_prepare(void *user)
{
    auto *m = static_cast<mach64_t *>(user);
    if (!m->composite_pending)
        return;
    m->composite_pending = 0;
    const display_t &d = m->display;
    size_t bytes = (size_t)d.height * d.stride;
    if (m->display_offset + bytes <= m->vram_size)
        std::memcpy(m->composite, m->vram + m->display_offset, bytes);
}

void mach64_sense_update(mach64_t *) {}

uint32_t mach64_dac_cntl_read(mach64_t *m, uint32_t stored)
{
    return (stored & ~0x07000000u) | (uint32_t)(m->sense_primary & 7) << 24;
}

void mach64_dac_cntl_written(mach64_t *m, uint32_t)
{
    if (!m->is_rage_pro)
        return;
    m->palette_changed = 1;
    if (pixel_width(m) == 2) {
        mach64_colour_table_rebuild(m);
        m->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
    }
}

uint32_t mach64_gp_io_read(mach64_t *, uint32_t stored)
{
    return stored;
}

void mach64_gp_io_written(mach64_t *, uint32_t) {}

void mach64_engine_write(mach64_t *m, uint32_t dword, uint32_t value)
{
    m->regs[dword] = value;
}

void mach64_host_data(mach64_t *, const uint32_t *, int) {}
