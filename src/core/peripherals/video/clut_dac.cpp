/*
 * Emulates the four-register window through which a guest loads and reads back a colour palette,
 * and turns that palette into a display's colour table. An address write sets the position, data
 * bytes then step through the components, and a finished entry moves on to the next. Reads and
 * writes share one component counter, so mixing them inside an entry shifts both. Storing an entry
 * does not touch the display; clut_dac_apply has to run afterwards. Two separate lookups interpret
 * depth and monitor-sense codes.
 */
#include "core/peripherals/video/clut_dac.h"

#include "core/peripherals/video/display.h"

namespace {

uint8_t components(const clut_dac_t *dac)
{
    return dac->mode & CLUT_DAC_FOUR ? 4 : 3;
}

// An entry holds three components; a fourth, when the mode asks for it, is
// latched and dropped.
uint8_t component_byte(const clut_dac_t *dac)
{
    return dac->component < 3 ? dac->palette[3 * dac->read_address + dac->component] : 0;
}

}  // namespace

uint8_t clut_dac_read(clut_dac_t *dac, uint32_t offset, int peek, uint8_t default_value)
{
    switch (offset & 3) {
    case 0:
        return dac->write_address;
    case 1: {
        uint8_t value = component_byte(dac);
        if (!peek && ++dac->component >= components(dac)) {
            dac->component = 0;
            // The 8-bit address wraps from 255 to 0, which keeps the index inside the palette.
            dac->read_address++;
            if (!(dac->mode & CLUT_DAC_READ_FIXED))
                dac->write_address = dac->read_address;
        }
        return value;
    }
    case 2:
        return dac->pixel_mask & default_value;
    default:
        return dac->control;
    }
}

int clut_dac_write(clut_dac_t *dac, uint32_t offset, uint8_t value)
{
    switch (offset & 3) {
    case 0:
        dac->write_address = value;
        if (!(dac->mode & CLUT_DAC_READ_FIXED))
            dac->read_address = value;
        dac->component = 0;
        return 0;
    case 1: {
        dac->latch[dac->component & 3] = value;
        if (++dac->component < components(dac))
            return 0;
        // The palette changes only when the last component arrives, so a half-written entry keeps
        // its old colour.
        uint8_t *entry = dac->palette + 3 * dac->write_address;
        entry[0] = dac->latch[0];
        entry[1] = dac->latch[1];
        entry[2] = dac->latch[2];
        dac->component = 0;
        dac->write_address++;
        if (!(dac->mode & CLUT_DAC_READ_FIXED))
            dac->read_address = dac->write_address;
        return 1;
    }
    case 2:
        dac->pixel_mask = value;
        return 0;
    default:
        dac->control = value;
        return 0;
    }
}

void clut_dac_apply(const clut_dac_t *dac, display_t *display, uint8_t *table, int grey_component)
{
    int bpp = display->format <= DISPLAY_8BPP_CLUT ? display_bpp(display->format) : 0;
    if (!bpp) {
        display->clut = nullptr;
        display->clut_len = 0;
    } else {
        uint32_t count = 1u << bpp;
        uint32_t step = 256u >> bpp;
        for (uint32_t j = 0; j < count; j++) {
            // A pixel value takes the last entry of its share of the palette: at 4 bits step is
            // 16, so value 0 uses entry 15 and value 15 uses entry 255.
            const uint8_t *e = dac->palette + 3 * ((j + 1) * step - 1);
            uint8_t *out = table + 4 * j;
            if (grey_component >= 0) {
                out[0] = out[1] = out[2] = e[grey_component % 3];
            } else {
                out[0] = e[0];
                out[1] = e[1];
                out[2] = e[2];
            }
            out[3] = 255;
        }
        display->clut = table;
        display->clut_len = count;
    }
    display->dirty[DISPLAY_DIRTY_CLUT] = 1;
}

uint32_t video_depth_select(uint32_t value, uint32_t default_code)
{
    // 0x0B gives 3; low bits of 5, 6 or 7 give default_code.
    return (value & 7) < 5 ? value & 7 : default_code;
}

bool sense_monitor_size(uint32_t sense, uint32_t *width, uint32_t *height)
{
    struct Row {
        uint32_t sense, width, height;
    };
    static constexpr Row rows[] = {{1, 640, 870},  {2, 512, 384},  {6, 640, 480}, {9, 832, 624},
                                   {10, 560, 384}, {11, 640, 480}, {13, 640, 400}};
    for (const Row &r : rows)
        if (r.sense == sense) {
            *width = r.width;
            *height = r.height;
            return true;
        }
    // Without a match, width and height keep what the caller had in them.
    return false;
}
