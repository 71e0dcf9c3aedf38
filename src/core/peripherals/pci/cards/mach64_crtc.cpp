// The Mach64 CRTC: the display head the host reads, recomputed from the
// CRTC registers; the frame tick with its vertical-blank interrupt; the
// raster position the guest polls; and the interrupt line.
#include <algorithm>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/ati_crtc.h"
#include "core/peripherals/pci/cards/mach64.h"
#include "core/peripherals/pci/cards/mach64_internal.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

// This bit is live: reads compute it from the beam position, and guest writes to it are dropped.
constexpr uint32_t kIntVblankActive = 1u << 0;
constexpr uint32_t kIntVblankEnable = 1u << 1;
// The two status bits are latched and the guest clears them by writing 1.
constexpr uint32_t kIntVblankStatus = 1u << 2;
constexpr uint32_t kIntLineEnable = 1u << 3;
constexpr uint32_t kIntLineStatus = 1u << 4;
// This bit belongs to CRTC_GEN_CNTL, while the cursor enable below is tested in GEN_TEST_CNTL.
constexpr uint32_t kDisplayDisable = 1u << 6;
constexpr uint32_t kCursorEnable = 1u << 7;
// The limit is compared with the register field, which holds the height less one, so 1536 lines is
// the tallest frame accepted.
constexpr uint32_t kImplausibleLines = 1536;

// One entry per pixel-width code; bytes scales the stride, and format is what the display head is
// told.
struct pixel_width_t {
    uint32_t bytes;  // 0: not a depth the head shows
    uint32_t format;
};

// CRTC_GEN_CNTL bits 10-8.
constexpr pixel_width_t kPixelWidths[8] = {
    {0, 0},
    {0, 0},
    {1, DISPLAY_8BPP_CLUT},
    {2, DISPLAY_16BPP_555},
    {2, DISPLAY_16BPP_565},
    {4, DISPLAY_32BPP_XRGB},
    {4, DISPLAY_32BPP_XRGB},
    {0, 0},
};

uint32_t pixel_width(const mach64_t *m)
{
    return m->regs[M64_CRTC_GEN_CNTL] >> 8 & 7;
}

void install_prepare(mach64_t *m)
{
    m->display.prepare = mach64_display_prepare;
    m->display.prepare_user = m;
}

// The frame the host reads while the display shows VRAM.
uint8_t *visible_pixels(mach64_t *m)
{
    // The composite buffer is not filled here. The cursor registers are captured and the work is
    // left to mach64_display_prepare, which runs when the pixels are wanted.
    if (m->regs[M64_GEN_TEST_CNTL] & kCursorEnable) {
        mach64_cursor_snapshot(m);
        m->composite_pending = 1;
        return m->composite;
    }
    return m->vram + m->display_offset;
}

void set_line(mach64_t *m, bool level)
{
    // Requests for the level already held are dropped, so each assert is paired with one deassert.
    if (level == (bool)m->irq_asserted)
        return;
    m->irq_asserted = level;
    if (level)
        pci_irq_assert(m->device);
    else
        pci_irq_deassert(m->device);
}

// The line the beam is on.
uint32_t current_line(const mach64_t *m)
{
    return ati_current_line(m->machine, m->regs[M64_CRTC_V_TOTAL_DISP]);
}

}  // namespace

// Recomputes the whole display description from the registers; it runs after a reset or a restore
// as well. It must not run on missing buffers, hence the first test.
void mach64_mode_update(mach64_t *m)
{
    if (!m->blank)
        return;
    uint32_t p = pixel_width(m);
    display_t &d = m->display;
    // Width code 0 only switches the pixels to the blank buffer; size, format and palette keep
    // their last values.
    if (p == 0) {
        d.pixels = m->blank;
        return;
    }
    const pixel_width_t pw = kPixelWidths[p];
    if (!pw.bytes) {
        // Codes 1 and 7 leave the previous mode standing, and the message appears once so that a
        // guest repeating the write does not flood the log.
        if (!m->warned_depth) {
            m->warned_depth = 1;
            log_printf(mach64_log(), 0,
                       "Mach64: CRTC_PIX_WIDTH = %u is not a depth this model renders — keeping "
                       "the previous mode",
                       p);
        }
        return;
    }
    uint32_t k = pw.bytes;
    // Sizes are stored less one, the width in units of 8 pixels: fields 79 and 479 give 640x480.
    uint32_t lines = m->regs[M64_CRTC_V_TOTAL_DISP] >> 16 & 0x7FF;
    uint32_t w = ((m->regs[M64_CRTC_H_TOTAL_DISP] >> 16 & 0xFF) + 1) * 8;
    uint32_t h = lines + 1;
    uint32_t pitch = m->regs[M64_CRTC_OFF_PITCH];
    // The low 20 bits are the start in 8-byte units and the top 10 the pitch in 8-pixel units. At
    // one byte a pixel, 0x14000200 gives base 0x1000 and stride 640.
    uint32_t b = (pitch * 8) & 0x7FFFF8;
    uint32_t s = (pitch >> 22) * 8 * k;
    // A zero stride is what forces the blank branch below, which then works out its own stride
    // from the width.
    if (lines >= kImplausibleLines) {
        log_printf(mach64_log(), 2, "Mach64: implausible CRTC geometry %ux%u — blanking", w, h);
        w = 640;
        h = 480;
        s = 0;
    }
    d.format = pw.format;
    uint32_t enable = m->is_rage_pro ? 1u << 24 : 1u << 25;
    uint32_t gen = m->regs[M64_CRTC_GEN_CNTL];
    m->display_offset = b;
    // VRAM is shown only if the last row ends within it, and the sum is made in 64 bits so it
    // cannot wrap. Later code, such as the cursor composite, relies on this check.
    if ((gen & enable) && !(gen & kDisplayDisable) && s &&
        (uint64_t)b + (uint64_t)h * s <= m->vram_size) {
        d.width = w;
        d.height = h;
        d.stride = s;
        m->blanked = 0;
        d.pixels = visible_pixels(m);
    } else {
        // The stride must be nonzero as it divides the VRAM size next. The width is at least 8, so
        // the fallback is too.
        uint32_t s2 = s ? s : w * k;
        d.width = w;
        d.stride = s2;
        // The blank buffer is only as large as VRAM, so the height is cut to fit. With 2 MB and a
        // stride of 4608, 870 lines become 455.
        d.height = std::min(h, m->vram_size / s2);
        std::memset(m->blank, 0, (size_t)d.height * s2);
        d.pixels = m->blank;
        m->blanked = 1;
    }
    install_prepare(m);
    if (p == 2) {
        mach64_colour_table_rebuild(m);
        d.clut = m->colour_table;
        d.clut_len = 256;
        d.dirty[DISPLAY_DIRTY_CLUT] = 1;
    } else {
        d.clut = nullptr;
        d.clut_len = 0;
    }
    d.dirty[DISPLAY_DIRTY_FRAME] = 1;
    d.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    log_printf(mach64_log(), 2, "Mach64: mode: %ux%u %u bpp stride=%u base=$%06X%s", w, h, k * 8,
               d.stride, b, m->blanked ? " BLANKED" : "");
}

void mach64_frame_tick(pci_device_t *device, config_t *)
{
    mach64_t *m = mach64_from_device(device);
    if (!m || !m->blank)
        return;
    display_t &d = m->display;
    d.dirty[DISPLAY_DIRTY_FRAME] = 1;
    install_prepare(m);
    // The choice is made again each frame, since the cursor may have been switched or moved
    // without a mode update.
    d.pixels = m->blanked ? m->blank : visible_pixels(m);
    // The flag is dropped in other depths too; entering 8-bit mode rebuilds the table anyway.
    if (m->palette_changed) {
        m->palette_changed = 0;
        if (pixel_width(m) == 2) {
            mach64_colour_table_rebuild(m);
            d.dirty[DISPLAY_DIRTY_CLUT] = 1;
        }
    }
    // The status bit is latched before the line goes high, so the guest's handler finds the cause.
    // The line then stays up until the guest acknowledges or disables it.
    if (m->regs[M64_CRTC_INT_CNTL] & kIntVblankEnable) {
        m->regs[M64_CRTC_INT_CNTL] |= kIntVblankStatus;
        set_line(m, true);
    }
}

display_t *mach64_get_display(pci_device_t *device)
{
    mach64_t *m = mach64_from_device(device);
    return m && m->blank ? &m->display : nullptr;
}

uint32_t mach64_crtc_vline_read(mach64_t *m)
{
    return (current_line(m) << 16 & 0x7FF0000) | (m->regs[M64_CRTC_VLINE_CRNT_VLINE] & 0xFFFF);
}

uint32_t mach64_crtc_int_read(mach64_t *m)
{
    uint32_t v = ati_vblank_line(m->regs[M64_CRTC_V_TOTAL_DISP]);
    uint32_t value = m->regs[M64_CRTC_INT_CNTL] & ~kIntVblankActive;
    return current_line(m) >= v ? value | kIntVblankActive : value;
}

void mach64_crtc_int_write(mach64_t *m, uint32_t value)
{
    uint32_t old = m->regs[M64_CRTC_INT_CNTL];
    const uint32_t acks = kIntVblankStatus | kIntLineStatus;
    // A status bit survives only if it was set and the guest wrote 0 to it. With 0x06 stored,
    // writing 0x06 leaves 0x02 and lowers the line, while writing 0x02 keeps 0x06.
    m->regs[M64_CRTC_INT_CNTL] = (value & ~(acks | kIntVblankActive)) | (old & ~value & acks);
    mach64_irq_update(m, value);
}

// The vertical-blank source is judged on the stored register alone and wins over the line source,
// so the register must be updated before this call.
void mach64_irq_update(mach64_t *m, uint32_t written)
{
    uint32_t stored = m->regs[M64_CRTC_INT_CNTL];
    if ((stored & kIntVblankEnable) && (stored & kIntVblankStatus))
        set_line(m, true);
    else if (written & kIntLineEnable)
        set_line(m, stored & kIntLineStatus);
    else
        set_line(m, false);
}
