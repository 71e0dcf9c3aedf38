// Video output of the Voodoo2: the pass-through that lets the card drive the
// monitor, its display head, the conversion of the 16-bit front buffer
// through the gamma ramp, and the ICS5342 DAC behind dacData.
#include <algorithm>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/voodoo2.h"

namespace {

// Runs on every refresh, but only a changed size or stride raises the geometry flag; the other
// fields are simply rewritten. The stride of w * 4 has to match voodoo2_scanout, which packs its
// rows without a gap.
void set_geometry(voodoo2_t *c)
{
    display_t &d = c->display;
    const uint32_t w = voodoo2_screen_width(c), h = voodoo2_screen_height(c);
    if (d.width != w || d.height != h || d.stride != w * 4) {
        d.width = w;
        d.height = h;
        d.stride = w * 4;
        d.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    }
    d.format = DISPLAY_32BPP_XRGB;
    d.pixels = c->scanout;
    d.clut = nullptr;
    d.clut_len = 0;
    d.gamma = nullptr;
    d.prepare = voodoo2_display_prepare;
    d.prepare_user = c;
}

}  // namespace

// FBIINIT6 bits 28-29 override everything: 2 forces the output on, 3 forces it off, 0 and 1 leave
// it to the init registers. Then FBIINIT0 bit 0 must be set, FBIINIT1 bits 8 and 12 clear, and
// bits 13-16 all ones; a field of 14 keeps the output off.
bool voodoo2_pass_through_predicate(const voodoo2_t *c)
{
    const uint32_t force = c->regs[V2_FBIINIT6 >> 2] >> 28 & 3;
    if (force == 2)
        return true;
    if (force == 3)
        return false;
    const uint32_t i1 = c->regs[V2_FBIINIT1 >> 2];
    return (c->regs[V2_FBIINIT0 >> 2] & 1) && !(i1 & (1u << 8)) && !(i1 & (1u << 12)) &&
           (i1 >> 13 & 15) == 15;
}

// Latches the predicate into pass_through. The frame tick and the prepare callback test the
// latched value, so a register write that switches the output shows up at the next call here.
// Returns null while the card is not driving the monitor.
display_t *voodoo2_get_display(pci_device_t *device)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c)
        return nullptr;
    const bool on = voodoo2_pass_through_predicate(c);
    if (on != (c->pass_through != 0)) {
        c->pass_through = on;
        c->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
        voodoo2_raster_gpu_display(c->raster, on, 0);
        if (on) {
            // Called without testing gamma_stale, because voodoo2_display_refresh sends the ramp
            // only when it is stale.
            voodoo2_gamma_update(c);
            voodoo2_display_refresh(c);
        } else {
            c->gpu_presenting = 0;
        }
    }
    return c->pass_through ? &c->display : nullptr;
}

void voodoo2_frame_tick(pci_device_t *device, config_t *)
{
    voodoo2_t *c = voodoo2_from_device(device);
    if (!c || !c->pass_through)
        return;
    if (!c->gpu_present_off)
        voodoo2_raster_gpu_present(c->raster, voodoo2_buffer_start(c, c->displayed_buffer));
    voodoo2_display_refresh(c);
}

void voodoo2_display_refresh(voodoo2_t *c)
{
    set_geometry(c);
    if (c->gamma_stale)
        voodoo2_gamma_update(c);
    // Sampled again on each refresh. While the GPU presents, the CPU conversion is skipped and
    // scanout keeps old pixels until voodoo2_display_prepare converts on demand.
    c->gpu_presenting = voodoo2_raster_gpu_engaged(c->raster);
    if (!c->gpu_presenting)
        voodoo2_scanout(c);
}

void voodoo2_display_prepare(void *user)
{
    voodoo2_t *c = static_cast<voodoo2_t *>(user);
    if (c->pass_through && c->gpu_presenting)
        voodoo2_scanout(c);
}

void voodoo2_scanout(voodoo2_t *c)
{
    if (c->gamma_stale)
        voodoo2_gamma_update(c);
    const uint32_t front = voodoo2_buffer_start(c, c->displayed_buffer);
    const uint32_t pitch = voodoo2_row_pitch(c);
    const uint32_t w = voodoo2_screen_width(c), h = voodoo2_screen_height(c);
    // Has to come before the loop, which reads the front buffer from c->framebuffer.
    voodoo2_raster_gpu_readback(c->raster, front, pitch * h, 0);
    const bool gamma = c->clut_programmed;
    uint8_t *out = c->scanout;
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t x = 0; x < w; x++, out += 4) {
            const uint32_t p = voodoo2_fb_read16(c->framebuffer, front + r * pitch + 2 * x);
            uint32_t red = p >> 11 & 31, green = p >> 5 & 63, blue = p & 31;
            // Repeats the top bits in the low ones so that full scale stays full: 31 becomes 248 |
            // 7 = 255, and 16 becomes 128 | 4 = 132.
            red = red << 3 | red >> 2;
            green = green << 2 | green >> 4;
            blue = blue << 3 | blue >> 2;
            out[0] = 0;
            out[1] = gamma ? c->gamma[0][red] : (uint8_t)red;
            out[2] = gamma ? c->gamma[1][green] : (uint8_t)green;
            out[3] = gamma ? c->gamma[2][blue] : (uint8_t)blue;
        }
    }
    c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// Stretches 33 colour entries to 256 levels, eight per segment, rounding to nearest. With
// neighbours 16 and 24, level f = 4 gives 16 + ((8 * 4 + 4) >> 3) = 20. Level 255 uses k = 31 and
// so reads entry 32.
void voodoo2_gamma_rebuild(voodoo2_t *c)
{
    for (int ch = 0; ch < 3; ch++) {
        const int shift = 16 - 8 * ch;
        for (int i = 0; i < 256; i++) {
            const int k = i >> 3, f = i & 7;
            const int lo = (int)(c->clut[k] >> shift & 0xFF);
            const int hi = (int)(c->clut[k + 1] >> shift & 0xFF);
            // A falling segment is held flat at its lower index's value instead of sloping down.
            const int d = hi < lo ? 0 : hi - lo;
            c->gamma[ch][i] = (uint8_t)std::min(255, lo + ((d * f + 4) >> 3));
        }
    }
    c->gamma_stale = 0;
}

// The ramp holds 256 red, then 256 green, then 256 blue bytes, and is the identity until a first
// colour entry has been stored.
void voodoo2_gamma_update(voodoo2_t *c)
{
    if (c->gamma_stale)
        voodoo2_gamma_rebuild(c);
    uint8_t ramp[768];
    for (int ch = 0; ch < 3; ch++)
        for (int i = 0; i < 256; i++)
            ramp[ch * 256 + i] = c->clut_programmed ? c->gamma[ch][i] : (uint8_t)i;
    voodoo2_raster_gpu_gamma(c->raster, ramp);
}

void voodoo2_clut_write(voodoo2_t *c, uint32_t value)
{
    const bool in_reset = c->regs[V2_FBIINIT1 >> 2] & (1u << 8);
    const uint32_t index = value >> 24 & 63;
    log_printf(voodoo2_log(), 4, "clutData entry %u = %06X%s", index, value & 0xFFFFFF,
               in_reset ? " (DROPPED: video unit in reset)" : "");
    if (in_reset)
        return;
    c->regs[V2_CLUTDATA >> 2] = value;
    // Indices 33 to 63 fit the field but have no entry; they update only the register.
    if (index > 32)
        return;
    c->clut[index] = value & 0xFFFFFF;
    c->clut_programmed = 1;
    // The rebuild is deferred, so loading the whole table costs one rebuild at the next use.
    c->gamma_stale = 1;
    if (c->pass_through)
        c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// Bits 8-10 and 12-13 form the register number, bit 11 marks a read, and the low byte is data.
// 0x0D00 is thus a read of register 5, whose result waits in dac_read_latch.
void voodoo2_dac_write(voodoo2_t *c, uint32_t value)
{
    const uint32_t r = (value >> 8 & 7) + 8 * (value >> 12 & 3);
    const uint8_t byte = (uint8_t)value;
    if (value & (1u << 11)) {
        if (r == 5) {
            c->dac_read_latch = c->dac_pll[c->pll_read_index][c->pll_read_half];
            c->pll_read_half ^= 1;
        } else {
            c->dac_read_latch = r < 8 ? c->dac_regs[r] : 0;
        }
        return;
    }
    switch (r) {
    case 4:
        c->pll_write_index = byte & 15;
        c->pll_write_half = 0;
        break;
    case 5:
        // Successive data bytes alternate between the two halves of the entry; selecting an index
        // restarts at half 0.
        c->dac_pll[c->pll_write_index][c->pll_write_half] = byte;
        c->pll_write_half ^= 1;
        break;
    case 7:
        c->pll_read_index = byte & 15;
        c->pll_read_half = 0;
        break;
    default:
        if (r < 8)
            c->dac_regs[r] = byte;
        break;
    }
}

// Computes (m + 2) * 14318 / ((n + 2) << p), as 28636 is 2 * 14318. With m = 55, n = 2 and p = 1
// that is 816126 / 8 = 102015. The divisor is at least 2.
uint32_t voodoo2_pll_khz(const voodoo2_t *c, int pair)
{
    const uint32_t m = c->dac_pll[pair & 15][0], np = c->dac_pll[pair & 15][1];
    const uint32_t n = np & 31, p = np >> 5 & 7;
    return (m * 14318 + 28636) / ((n + 2) << p);
}

uint32_t voodoo2_video_khz(const voodoo2_t *c)
{
    // The low three bits of entry 14 pick one of pairs 0 to 7.
    return voodoo2_pll_khz(c, c->dac_pll[14][0] & 7);
}

uint32_t voodoo2_graphics_khz(const voodoo2_t *c)
{
    return voodoo2_pll_khz(c, (c->dac_pll[14][0] & 0x10) ? 11 : 10);
}
