// The Rage 128 display head: mode decoding, page flips, the frame tick with
// its vertical-blank interrupt, the raster position, the palette with the
// channel ramps of direct-colour modes, the conversion of little-endian VRAM
// pixels and the hardware cursor.
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/ati_crtc.h"
#include "core/peripherals/pci/cards/rage128.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

// Turns the display registers into a display record the host can show. rage128_mode_update decodes
// geometry, depth and base address and chooses between VRAM and a blank buffer; rage128_scanout
// then points the record at VRAM directly or at a staging copy with bytes swapped and the cursor
// drawn in. rage128_frame_tick runs once a frame: it takes a pending flip, refreshes the picture
// and palette, then raises the vertical-blank status. When the GPU presents to an external
// display, the mode update leaves the conversion to rage128_display_prepare.
constexpr uint32_t kCursorEnable = 1u << 16;
// Compared with the raw register field, which is one less than the height, so 1536 lines is the
// tallest mode accepted.
constexpr uint32_t kImplausibleLines = 1536;

// Indexed by the 3-bit depth code. Zero bytes makes rage128_mode_update keep the previous mode;
// code 0 itself is handled there before the table is consulted.
struct pixel_width_t {
    uint32_t bytes;  // 0: not rendered
    uint32_t format;
};

// CRTC_GEN_CNTL bits 10-8.
constexpr pixel_width_t kWidths[8] = {
    {0, 0},
    {0, 0},
    {1, DISPLAY_8BPP_CLUT},
    {2, DISPLAY_16BPP_555},
    {2, DISPLAY_16BPP_565},
    {0, 0},
    {4, DISPLAY_32BPP_XRGB},
    {0, 0},
};

// The displayed level of each channel value.
constexpr uint8_t kOutputRamp[256] = {
    0,   0,   0,   1,   1,   1,   1,   2,   2,   2,   2,   3,   3,   4,   4,   4,   5,   5,   6,
    6,   6,   7,   8,   8,   8,   9,   10,  10,  10,  11,  12,  12,  13,  14,  14,  14,  15,  16,
    16,  17,  18,  18,  19,  20,  20,  21,  22,  22,  23,  24,  24,  25,  26,  26,  27,  28,  29,
    30,  30,  31,  32,  32,  33,  34,  35,  36,  36,  37,  38,  39,  40,  40,  41,  42,  43,  44,
    44,  45,  46,  47,  48,  49,  50,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  60,
    61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  97,  98,  99,
    100, 101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 114, 115, 116, 117, 119, 120,
    121, 122, 123, 124, 126, 127, 128, 129, 130, 131, 133, 134, 135, 136, 137, 139, 140, 141, 142,
    143, 145, 146, 147, 148, 149, 151, 152, 153, 154, 156, 157, 158, 159, 161, 162, 163, 164, 166,
    167, 168, 169, 171, 172, 173, 175, 176, 177, 178, 180, 181, 182, 184, 185, 186, 188, 189, 190,
    192, 193, 194, 196, 197, 198, 200, 201, 202, 204, 205, 206, 208, 209, 210, 212, 213, 215, 216,
    217, 219, 220, 221, 223, 224, 226, 227, 228, 230, 231, 233, 234, 235, 237, 238, 240, 241, 243,
    244, 245, 247, 248, 250, 251, 253, 254, 255,
};

// The three curves of the output ramp, as the display record takes them.
struct output_ramp_t {
    uint8_t curves[768];
    constexpr output_ramp_t() : curves()
    {
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 256; i++)
                curves[256 * c + i] = kOutputRamp[i];
    }
};
// constinit has the table built at compile time, so it is ready before any other static object is
// constructed.
constinit output_ramp_t output_ramp;

uint32_t reg(const rage128_t *s, uint32_t offset)
{
    return s->regs[offset / 4];
}

uint32_t pixel_code(const rage128_t *s)
{
    return (reg(s, R128_CRTC_GEN_CNTL) >> 8) & 7;
}

uint32_t current_line(const rage128_t *s)
{
    return ati_current_line(s->machine, reg(s, R128_CRTC_V_TOTAL_DISP));
}

bool gpu_presents(const rage128_t *s)
{
    return s->gpu && s->display.external;
}

// The cursor image's VRAM offset, or -1 when it does not fit.
int64_t cursor_image(const rage128_t *s)
{
    // vram_size - 1 works as a wrap mask, which needs a power-of-two size: with 16 MB, offset
    // $1000400 becomes $400. The constant also aligns the image to 16 bytes, one cursor row.
    uint32_t c = (s->vram_size - 1) & reg(s, R128_CUR_OFFSET) & 0x1FFFFF0;
    // The image is 64 rows of 16 bytes, 1024 in all. With no VRAM the size is 0 and this test
    // rejects it too.
    if ((uint64_t)c + 1024 > s->vram_size)
        return -1;
    return c;
}

struct cursor_source_t {
    const uint8_t *image;
};

// Decodes one row: 8 bytes of AND bits, then 8 bytes of XOR bits, leftmost pixel in the top bit.
// Column 10 is bit 5 of bytes 1 and 9. Codes 0 and 1 select the two cursor colours, while 2 and 3
// are the special cases.
void cursor_row(void *arg, uint32_t row, uint8_t codes[64])
{
    const uint8_t *p = static_cast<cursor_source_t *>(arg)->image + 16 * row;
    for (uint32_t col = 0; col < 64; col++) {
        uint32_t bit = 7 - (col & 7);
        uint32_t and_bit = (p[col >> 3] >> bit) & 1;
        uint32_t xor_bit = (p[8 + (col >> 3)] >> bit) & 1;
        codes[col] = (uint8_t)(and_bit << 1 | xor_bit);
    }
}

// A cursor colour (0x00RRGGBB) in a pixel of `bytes` bytes.
uint32_t cursor_colour(const rage128_t *s, uint32_t rgb, uint32_t bytes)
{
    uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (bytes == 2)
        return s->display.format == DISPLAY_16BPP_565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                                      : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    if (bytes == 1) {
        // An 8-bit mode can show just the colours in its table, so the entry with the smallest
        // squared RGB distance is used. The strict comparison keeps the lowest index on a tie.
        uint32_t best = 0, best_distance = UINT32_MAX;
        for (uint32_t i = 0; i < 256; i++) {
            const uint8_t *e = s->colour_table + 4 * i;
            int dr = (int)e[0] - (int)r, dg = (int)e[1] - (int)g, db = (int)e[2] - (int)b;
            uint32_t distance = (uint32_t)(dr * dr + dg * dg + db * db);
            if (distance < best_distance) {
                best_distance = distance;
                best = i;
            }
        }
        return best;
    }
    return rgb & 0xFFFFFF;
}

void draw_cursor(rage128_t *s)
{
    int64_t c = cursor_image(s);
    if (c < 0)
        return;
    rage128_vram_sync(s, (uint32_t)c, 1024, false);
    const display_t &d = s->display;
    uint32_t colours[2] = {cursor_colour(s, reg(s, R128_CUR_CLR0), s->bytes_per_pixel),
                           cursor_colour(s, reg(s, R128_CUR_CLR1), s->bytes_per_pixel)};
    uint32_t posn = reg(s, R128_CUR_POSN), hide = reg(s, R128_CUR_HIDE);
    cursor_source_t source = {s->vram + c};
    display_draw_cursor(s->staging, d.stride, d.width, d.height, s->bytes_per_pixel,
                        (posn >> 16) & 0x7FF, posn & 0x7FF, (hide >> 16) & 0x3F, hide & 0x3F, 64,
                        cursor_row, &source, colours);
}

void colour_table_fill(rage128_t *s)
{
    // The top byte of the register masks the palette index: a mask of $0F repeats the first 16
    // entries through all 256.
    uint8_t mask = (uint8_t)(reg(s, R128_DAC_CNTL) >> 24);
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t *p = s->palette[i & mask];
        uint8_t *e = s->colour_table + 4 * i;
        e[0] = p[0];
        e[1] = p[1];
        e[2] = p[2];
        e[3] = 255;
    }
    s->display.clut = s->colour_table;
    s->display.clut_len = 256;
    s->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

}  // namespace

// Refreshes whichever lookup the current depth uses. The ramps are rebuilt only if the display
// record already has them attached.
void rage128_colour_table_rebuild(rage128_t *s)
{
    if (pixel_code(s) == 2)
        colour_table_fill(s);
    else if (s->display.gamma)
        rage128_build_ramps(s);
}

// Builds one 256-entry curve per channel from the palette, for modes whose pixels hold colours
// rather than indices. The plain copy comes first, because the 15- and 16-bit cases then overwrite
// the entries their expanded channels reach.
void rage128_build_ramps(rage128_t *s)
{
    uint8_t *R = s->ramps, *G = s->ramps + 256, *B = s->ramps + 512;
    for (uint32_t i = 0; i < 256; i++) {
        R[i] = s->palette[i][0];
        G[i] = s->palette[i][1];
        B[i] = s->palette[i][2];
    }
    uint32_t code = pixel_code(s);
    if (code == 3 || code == 4) {
        for (uint32_t j = 0; j < 32; j++) {
            // A 5-bit value widens to 8 bits by repeating its top bits, but its palette entry is
            // at 8 * j. Value 17 widens to 140 and must show palette entry 136.
            uint32_t e5 = (j << 3) | (j >> 2);
            R[e5] = s->palette[8 * j][0];
            B[e5] = s->palette[8 * j][2];
            if (code == 3)
                G[e5] = s->palette[8 * j][1];
        }
        // Green has 6 bits in this depth, so the step is 4: value 33 widens to 134 and reads
        // palette entry 132.
        if (code == 4)
            for (uint32_t j = 0; j < 64; j++)
                G[(j << 2) | (j >> 4)] = s->palette[4 * j][1];
    }
    s->display.gamma = s->ramps;
    s->display.dirty[DISPLAY_DIRTY_GAMMA] = 1;
}

// Rebuilds the display record from the registers, and does nothing until the blank buffer exists.
// Code 0 swaps in the blank picture and keeps the old geometry; a depth that is not rendered
// changes nothing and is reported once.
void rage128_mode_update(rage128_t *s)
{
    if (!s->blank)
        return;
    display_t &d = s->display;
    uint32_t code = pixel_code(s);
    if (code == 0) {
        d.pixels = s->blank;
        s->blanked = 1;
        return;
    }
    pixel_width_t pw = kWidths[code];
    if (!pw.bytes) {
        if (!s->warned_depth) {
            s->warned_depth = 1;
            LOG_ALERT("Rage 128: CRTC_PIX_WIDTH = %u is not a depth this model renders — keeping "
                      "the previous mode",
                      code);
        }
        return;
    }
    // The field counts 8-pixel characters less one, so 79 gives 640 pixels.
    uint32_t width = ((reg(s, R128_CRTC_H_TOTAL_DISP) >> 16) & 0xFF) * 8 + 8;
    uint32_t v = (reg(s, R128_CRTC_V_TOTAL_DISP) >> 16) & 0x7FF;
    uint32_t height, pitch;
    if (v >= kImplausibleLines) {
        log_printf(rage128_log(), 2, "Rage 128: implausible CRTC geometry %ux%u — blanking", width,
                   v + 1);
        // A zero pitch is what forces the blank branch below, so a 640x480 black picture is shown.
        width = 640;
        height = 480;
        pitch = 0;
    } else {
        height = v + 1;
        // The pitch register counts 8-pixel units: 80 means 640 pixels, or 1280 bytes at 2 bytes
        // per pixel.
        pitch = ((reg(s, R128_CRTC_PITCH) << 3) & 0x1FF8) * pw.bytes;
    }
    uint32_t base = s->scanout_base & (s->vram_size - 1);
    uint32_t gen = reg(s, R128_CRTC_GEN_CNTL);
    // VRAM is shown only if the mode field is 3, bit 10 of the extended control is clear, the
    // pitch is non-zero and the whole frame lies inside VRAM. The product is taken in 64 bits so
    // it cannot wrap.
    bool live = ((gen >> 24) & 7) == 3 && !(reg(s, R128_CRTC_EXT_CNTL) & 0x400) && pitch &&
                (uint64_t)base + (uint64_t)pitch * height <= s->vram_size;
    d.width = width;
    if (live) {
        d.height = height;
        d.stride = pitch;
        d.pixels = s->vram + base;
    } else {
        d.stride = pitch ? pitch : width * pw.bytes;
        // The height is capped so that stride times height stays within vram_size, which the blank
        // buffer must therefore be able to hold. The stride is at least 8 here, so the division is
        // defined.
        d.height = height < s->vram_size / d.stride ? height : s->vram_size / d.stride;
        d.pixels = s->blank;
        if (!s->vram)
            d.height = d.stride = 0;
        std::memset(s->blank, 0, (size_t)d.stride * d.height);
    }
    d.format = pw.format;
    s->format = pw.format;
    s->bytes_per_pixel = pw.bytes;
    d.transfer = output_ramp.curves;
    s->blanked = d.pixels == s->blank;
    s->scanout_offset = base;
    s->needs_conversion = pw.bytes == 2 || pw.bytes == 4;
    // This has to follow the assignments above, since the scanout reads the format, offset, size
    // and blanked flag they set.
    if (!gpu_presents(s))
        rage128_scanout(s);
    // 8-bit modes use the colour table and no ramps, the other depths the reverse. Whichever
    // lookup is not in use is detached, so a stale one cannot apply after a depth change.
    if (pw.bytes == 1) {
        if (d.gamma) {
            d.gamma = nullptr;
            d.dirty[DISPLAY_DIRTY_GAMMA] = 1;
        }
        colour_table_fill(s);
    } else {
        d.clut = nullptr;
        d.clut_len = 0;
        rage128_build_ramps(s);
    }
    d.dirty[DISPLAY_DIRTY_FRAME] = 1;
    d.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    log_printf(rage128_log(), 2, "Rage 128: mode %ux%u %u bpp stride=%u base=$%06X%s", d.width,
               d.height, 8 * pw.bytes, d.stride, base, s->blanked ? " BLANKED" : "");
}

// Prepares the current frame for the host and adds the time spent to scanout_ms. A blanked screen
// or a plain 8-bit picture without cursor is pointed at directly; anything else goes through the
// staging buffer, so VRAM itself is not altered.
void rage128_scanout(rage128_t *s)
{
    double start = scheduler_host_seconds();
    display_t &d = s->display;
    if (s->blanked) {
        d.pixels = s->blank;
    } else {
        uint32_t base = s->scanout_offset;
        const uint8_t *source = s->vram + base;
        size_t bytes = (size_t)d.height * d.stride;
        if (s->gpu && s->gpu_high > s->gpu_low && base < s->vram_size) {
            // The length is clipped at the end of VRAM before the sync.
            size_t n = bytes < s->vram_size - base ? bytes : s->vram_size - base;
            rage128_vram_sync(s, base, (uint32_t)n, false);
        }
        uint32_t gen = reg(s, R128_CRTC_GEN_CNTL);
        if ((gen & kCursorEnable) || s->needs_conversion) {
            uint32_t code = (gen >> 8) & 7;
            uint8_t *out = s->staging;
            if (code == 3 || code == 4) {
                // Reverses the two bytes of each pixel, so a little-endian $1234 stored as 34 12
                // becomes 12 34. The bound leaves an odd trailing byte alone.
                for (size_t i = 0; i + 1 < bytes; i += 2) {
                    out[i] = source[i + 1];
                    out[i + 1] = source[i];
                }
            } else if (code == 5 || code == 6) {
                for (size_t i = 0; i + 3 < bytes; i += 4) {
                    out[i] = source[i + 3];
                    out[i + 1] = source[i + 2];
                    out[i + 2] = source[i + 1];
                    out[i + 3] = source[i];
                }
            } else {
                std::memcpy(out, source, bytes);
            }
            // The cursor goes in after the conversion, as its colours are composed for converted
            // pixels; drawn earlier, they would be swapped along with the picture.
            if (gen & kCursorEnable)
                draw_cursor(s);
            d.pixels = s->staging;
        } else {
            d.pixels = s->vram + base;
        }
    }
    s->scanout_ms += (scheduler_host_seconds() - start) * 1000.0;
}

// Does the scanout at presentation time when the GPU presents; otherwise the mode update and the
// frame tick have already done it.
void rage128_display_prepare(void *user)
{
    auto *s = static_cast<rage128_t *>(user);
    if (gpu_presents(s))
        rage128_scanout(s);
}

// Handles a write of the frame address, kept to 8-byte alignment. Depending on two control bits
// the change either waits for the next frame tick or takes effect at once.
void rage128_offset_write(rage128_t *s)
{
    uint32_t base = reg(s, R128_CRTC_OFFSET) & 0x1FFFFF8;
    if ((reg(s, R128_CRTC_GEN_CNTL) & (1u << 25)) &&
        !(reg(s, R128_CRTC_OFFSET_CNTL) & (1u << 16))) {
        // Comparing with the address on screen means that writing that same address again cancels
        // a flip still waiting.
        s->flip_pending = base != s->scanout_base;
        return;
    }
    if (base != s->scanout_base)
        s->flips++;
    s->scanout_base = base;
    s->flip_pending = 0;
    rage128_mode_update(s);
}

void rage128_frame_tick(pci_device_t *device, config_t *)
{
    rage128_t *s = rage128_from_device(device);
    if (!s || !s->blank)
        return;
    // The flip is taken before the picture is produced, so this frame already shows the new
    // address. Bit 31 in either register holds it back, and it stays pending for a later tick.
    if (s->flip_pending && !(reg(s, R128_CRTC_OFFSET) & 0x80000000u) &&
        !(reg(s, R128_CRTC_OFFSET_CNTL) & 0x80000000u)) {
        s->scanout_base = reg(s, R128_CRTC_OFFSET) & 0x1FFFFF8;
        s->flip_pending = 0;
        s->flips++;
        log_printf(rage128_log(), 4, "Rage 128: flip to $%06X", s->scanout_base);
        rage128_mode_update(s);
    }
    bool presenting = s->gpu ? rage128_gpu_frame(s->gpu) : false;
    if (!presenting) {
        s->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
        rage128_scanout(s);
    }
    // Palette writes just set the flag, so loading 256 entries costs one rebuild per frame rather
    // than 256.
    if (s->palette_dirty) {
        s->palette_dirty = 0;
        if (pixel_code(s) == 2)
            colour_table_fill(s);
        else if (s->display.gamma)
            rage128_build_ramps(s);
    }
    // The frame counter is 21 bits wide and returns to 0 after $1FFFFF.
    s->regs[R128_CRTC_FRAME / 4] = (s->regs[R128_CRTC_FRAME / 4] + 1) & 0x1FFFFF;
    // The status bits are set before rage128_irq_update, so it sees the new vertical blank when it
    // works out the interrupt.
    s->regs[R128_CRTC_STATUS / 4] |= 2;
    s->regs[R128_GEN_INT_STATUS / 4] |= 5;
    rage128_irq_update(s);
}

display_t *rage128_get_display(pci_device_t *device)
{
    rage128_t *s = rage128_from_device(device);
    return s && s->blank ? &s->display : nullptr;
}

// Gives the bus address of the first displayed byte, or 0 while the screen is blanked or BAR 0 is
// not decoding.
uint64_t rage128_scanout_address(pci_device_t *device)
{
    rage128_t *s = rage128_from_device(device);
    if (!s || s->blanked || !pci_bar_decodes(device, 0))
        return 0;
    return (uint64_t)pci_bar_base(device, 0) + s->scanout_offset;
}

// Stores one colour and steps the write index, so successive writes load successive entries. The
// visible tables change at the next frame tick.
void rage128_palette_write(rage128_t *s, uint32_t value)
{
    uint32_t r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    // With bit 8 clear the channels are 6 bits wide and are moved to the top of the byte: $3F is
    // stored as $FC.
    if (!(reg(s, R128_DAC_CNTL) & 0x100)) {
        r = (r << 2) & 0xFF;
        g = (g << 2) & 0xFF;
        b = (b << 2) & 0xFF;
    }
    uint8_t *p = s->palette[s->palette_write++];
    p[0] = (uint8_t)r;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)b;
    s->palette_dirty = 1;
}

// Returns the entry at the read index as $00RRGGBB and steps the index, except for a peek, which
// leaves the state as it was.
uint32_t rage128_palette_read(rage128_t *s, bool peek)
{
    const uint8_t *p = s->palette[s->palette_read];
    if (!peek)
        s->palette_read++;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

uint32_t rage128_vline_read(rage128_t *s)
{
    return ((current_line(s) << 16) & 0x07FF0000) | (reg(s, R128_CRTC_VLINE) & 0x7FF);
}

// Bit 1 is the flag latched by the frame tick. Bit 0 is computed on each read and is set while the
// raster is at or past the first blank line.
uint32_t rage128_crtc_status_read(rage128_t *s)
{
    uint32_t d = ati_vblank_line(reg(s, R128_CRTC_V_TOTAL_DISP));
    return (reg(s, R128_CRTC_STATUS) & 2) | (current_line(s) >= d ? 1 : 0);
}

// Renders the cursor as a separate 64x64 picture and returns 1, or returns 0 if it is disabled or
// does not fit in VRAM. A pixel is 0 where nothing shows, 1 for code 3, and otherwise the colour
// shifted left 8 with 2 in the low byte.
int rage128_cursor_bitmap(rage128_t *s, uint32_t out[64 * 64], int *x, int *y)
{
    if (!(reg(s, R128_CRTC_GEN_CNTL) & kCursorEnable))
        return 0;
    int64_t c = cursor_image(s);
    if (c < 0)
        return 0;
    // Syncs only if the image overlaps the range from gpu_low up to gpu_high, with the upper end
    // excluded.
    if ((uint32_t)c < s->gpu_high && s->gpu_low < (uint32_t)c + 1024)
        rage128_vram_sync(s, (uint32_t)c, 1024, false);
    uint32_t code = pixel_code(s);
    uint32_t bytes = code == 3 || code == 4 ? 2 : code == 5 || code == 6 ? 4 : 1;
    uint32_t colours[2] = {cursor_colour(s, reg(s, R128_CUR_CLR0), bytes),
                           cursor_colour(s, reg(s, R128_CUR_CLR1), bytes)};
    uint32_t posn = reg(s, R128_CUR_POSN), hide = reg(s, R128_CUR_HIDE);
    // Hidden rows and columns stay in the picture as empty pixels, so the returned origin moves
    // back by their number. With position 100 and 8 hidden columns x is 92, and column 8 lands at
    // 100; near the edge the origin can be negative.
    uint32_t hide_cols = (hide >> 16) & 0x3F, hide_rows = hide & 0x3F;
    cursor_source_t source = {s->vram + c};
    for (uint32_t row = 0; row < 64; row++) {
        uint8_t codes[64];
        cursor_row(&source, row, codes);
        for (uint32_t col = 0; col < 64; col++) {
            uint32_t &o = out[row * 64 + col];
            if (row < hide_rows || col < hide_cols)
                o = 0;
            else if (codes[col] < 2)
                o = colours[codes[col]] << 8 | 2;
            else
                o = codes[col] == 2 ? 0 : 1;
        }
    }
    *x = (int)((posn >> 16) & 0x7FF) - (int)hide_cols;
    *y = (int)(posn & 0x7FF) - (int)hide_rows;
    return 1;
}
