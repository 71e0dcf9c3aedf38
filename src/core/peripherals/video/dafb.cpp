// The DAFB: registers, mode derivation, DAC, clock synthesiser and frames.
#include "core/peripherals/video/dafb.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/object/log.h"
#include "core/peripherals/video/screen_object.h"
#include "core/scheduler/scheduler.h"

namespace {

// VRAM offset of the blank picture shown until the registers describe a valid mode.
constexpr uint32_t kFallbackOffset = 4096;
// Frame periods outside 5 to 50 ms (200 to 20 Hz) are replaced by the default one.
constexpr uint64_t kMinFrameNs = 5000000;
constexpr uint64_t kMaxFrameNs = 50000000;
// The head of the checkpoint: registers, colour table, DAC, PCBR0, PCBR1,
// DP8531 nibbles, pixel clock.
constexpr size_t kHeadSize = 1024 + 1024 + 8 + 1 + 1 + 16 + 8;
// Must follow the field order of pack_head, because dafb_init checks these bytes before anything
// is unpacked.
constexpr size_t kNibblesAt = 1024 + 1024 + 8 + 1 + 1;

enum : uint32_t {
    R_BASE_HI = 0x000,
    R_BASE_LO = 0x004,
    R_ROW = 0x008,
    R_CONTROL = 0x010,
    R_SENSE = 0x01C,
    R_DMA0 = 0x024,
    R_DMA1 = 0x028,
    R_CONFIG = 0x02C,
    R_TIMING = 0x100,
    R_INT_MASK = 0x104,
    R_INT_STATUS = 0x108,
    R_CLEAR2 = 0x10C,
    R_CLEAR0 = 0x114,
    R_HSTART = 0x140,
    R_HEND = 0x144,
    R_HTOTAL = 0x148,
    R_VSTART = 0x15C,
    R_VEND = 0x160,
    R_VTOTAL = 0x164,
    R_DAC_ADDR = 0x200,
    R_DAC_DATA = 0x210,
    R_PIXEL = 0x220,
};

// Indices into dac[]; the latch takes three bytes, so slots 4 to 6 are in use from DAC_LATCH on.
enum { DAC_WADDR, DAC_RADDR, DAC_COUNTER, DAC_MODE, DAC_LATCH };

// Extended-sense codes of monitor codes 8..14.
constexpr uint8_t kExtended[7] = {0x17, 0x30, 0x2D, 0x3A, 0x03, 0x0B, 0x23};

log_category_t *video_log(void)
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

#define DAFB_LOG(level, ...)                                                                       \
    do {                                                                                           \
        if (log_level(video_log()) >= (level))                                                     \
            log_printf(video_log(), (level), __VA_ARGS__);                                         \
    } while (0)

// The mask folds any offset into the 1 KB window and down to its 32-bit word, so a byte offset
// such as 0x20D finds register 0x20C and the index stays below 256.
uint32_t &reg(dafb_t *d, uint32_t offset)
{
    return d->regs[(offset & 0x3FC) >> 2];
}

uint32_t field12(dafb_t *d, uint32_t offset)
{
    return reg(d, offset) & 0xFFF;
}

void grey_ramp(dafb_t *d)
{
    for (int i = 0; i < 256; i++) {
        d->clut[i * 4 + 0] = (uint8_t)i;
        d->clut[i * 4 + 1] = (uint8_t)i;
        d->clut[i * 4 + 2] = (uint8_t)i;
        d->clut[i * 4 + 3] = 0xFF;
    }
    d->display.clut = d->clut;
    d->display.clut_len = 256;
}

void all_dirty(dafb_t *d)
{
    for (uint8_t &flag : d->display.dirty)
        flag = 1;
}

// 640 x 480 one bit a pixel, all ones, at pixels.
void show_blank(dafb_t *d, uint8_t *pixels)
{
    d->display.width = 640;
    d->display.height = 480;
    d->display.stride = 1024;
    d->display.format = DISPLAY_1BPP;
    d->display.pixels = pixels;
    // The buffer must hold DAFB_FALLBACK_SIZE bytes; dafb_init refuses a VRAM too small for that
    // at kFallbackOffset.
    std::memset(pixels, 0xFF, DAFB_FALLBACK_SIZE);
}

// Derives the interrupt line from status and mask, and calls out only when the level changes.
// Whatever alters either register has to call this afterwards. Status 5 with mask 4 leaves bit 2,
// so the line is raised.
void update_irq(dafb_t *d)
{
    uint8_t level = (reg(d, R_INT_STATUS) & reg(d, R_INT_MASK) & 7) != 0;
    if (level == d->irq_level)
        return;
    d->irq_level = level;
    if (d->irq)
        d->irq(d->irq_user, level);
}

// Rebuilds the display record from the registers. The guest programs them one at a time, so
// incomplete or contradictory values return early and leave the previous picture in place.
void recompute_mode(dafb_t *d)
{
    uint32_t a = field12(d, R_HSTART), b = field12(d, R_HEND);
    uint32_t c = field12(d, R_VSTART), e_end = field12(d, R_VEND), total = field12(d, R_VTOTAL);
    if (a >= b || c >= e_end || total == 0)
        return;
    uint32_t format, bpp;
    // Bits 2 to 4 of PCBR0 select the depth; code 7 is split further by PCBR1 when the ac842a flag
    // is set.
    switch ((d->pcbr0 >> 2) & 7) {
    case 0:
        format = DISPLAY_1BPP, bpp = 1;
        break;
    case 2:
        format = DISPLAY_2BPP, bpp = 2;
        break;
    case 4:
        format = DISPLAY_4BPP, bpp = 4;
        break;
    case 6:
        format = DISPLAY_8BPP_CLUT, bpp = 8;
        break;
    case 7:
        if (d->ac842a && d->pcbr1 >= 0xC0)
            format = DISPLAY_16BPP_555, bpp = 16;
        else
            format = DISPLAY_32BPP_XRGB, bpp = 32;
        break;
    default:
        DAFB_LOG(1, "DAFB PCBR0 undefined depth pattern $%02X — keeping previous mode", d->pcbr0);
        return;
    }
    uint32_t shift = (d->pcbr0 >> 5) & 3;
    // The horizontal registers count groups of pixels: a span of 160 with shift 2 is 640 pixels.
    uint32_t width = (b - a) << shift;
    // R_ROW counts 32-bit words, so 0x100 gives a stride of 1024 bytes.
    uint32_t stride = (reg(d, R_ROW) * 4) & 0x3FFC;
    // Vertical positions count half lines: a span of 960 is 480 rows. A span of 1 would give no
    // rows and is rejected below.
    uint32_t height = (e_end - c) / 2;
    if (stride == 0 || e_end - c < 2 || width > 2048)
        return;
    // The high register supplies address bits 9 to 20 and the low one bits 5 to 8, so the picture
    // starts on a 32-byte boundary. High 8 and low 0 give 4096.
    uint32_t base = (reg(d, R_BASE_HI) & 0xFFF) << 9 | (reg(d, R_BASE_LO) & 0xF) << 5;
    // A row may be wider than the stride (rows then overlap): the last row
    // shown must still end inside the VRAM.
    const uint32_t row = (uint32_t)(((uint64_t)width * bpp + 7) / 8);
    const uint32_t span = row > stride ? row : stride;
    // Computed in 64 bits so that large register values cannot wrap around and pass the test.
    if ((uint64_t)stride * (height - 1) + span + base > d->vram_size) {
        DAFB_LOG(1, "DAFB scanout exceeds installed VRAM (base $%X stride %u height %u) — clamped",
                 base, stride, height);
        // When not even one row fits, the old mode stays; past this test the subtraction below
        // cannot go negative.
        if (base >= d->vram_size || d->vram_size - base < span)
            return;
        // The last row needs span bytes, the rows before it one stride each. With 0x80000 bytes,
        // base 0 and both at 1024, this gives 511 + 1 = 512 rows.
        height = (d->vram_size - base - span) / stride + 1;
    }
    // A valid mode ends the blanking that dafb_reset started.
    d->blanked = 0;
    display_t &disp = d->display;
    disp.width = width;
    disp.height = height;
    disp.stride = stride;
    disp.format = format;
    disp.pixels = d->vram + base;
    if (format == DISPLAY_16BPP_555 || format == DISPLAY_32BPP_XRGB) {
        disp.clut = nullptr;
        disp.clut_len = 0;
    } else {
        disp.clut = d->clut;
        disp.clut_len = 256;
    }
    disp.dirty[DISPLAY_DIRTY_FRAME] = 1;
    disp.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;

    // The horizontal counters run at the pixel clock divided by the same factor that widened the
    // picture.
    double x = d->pixel_clock / (double)(1u << shift);
    uint32_t htotal = field12(d, R_HTOTAL) + 2;
    // A clock that is still 0 after reset fails here, as do totals smaller than the visible area;
    // the frame period then stays as it was.
    if (x > 100000 && htotal > b - a && total / 2 >= height) {
        // Lines times counts per line over the count rate: a vertical total of 1050 is 525 lines,
        // and with htotal 864 at 30.24 MHz that makes 15,000,000 ns.
        uint64_t t = (uint64_t)((double)(total / 2) * htotal * 1e9 / x);
        d->frame_ns = t >= kMinFrameNs && t <= kMaxFrameNs ? t : DAFB_DEFAULT_FRAME_NS;
        d->custom_period = 1;
    }
    double hz = d->custom_period && d->frame_ns ? 1e9 / (double)d->frame_ns : 0.0;
    DAFB_LOG(2, "DAFB mode: %ux%u %ubpp stride %u base $%X frame %.2f Hz", width, height, bpp,
             stride, base, hz);
}

// Assembles the synthesiser's nibbles into its dividers and derives the pixel clock. Runs when
// nibble 15 is written, so the others should be loaded first.
void dp8531_commit(dafb_t *d)
{
    const uint8_t *n = d->dp8531;
    uint32_t r = (uint32_t)n[6] << 8 | n[5] << 4 | n[4];
    // The shift is at most 15: register writes mask the nibble and a restore refuses larger
    // values.
    uint32_t p = 1u << n[9];
    // R is a divisor below, so zero leaves the old clock running.
    if (r == 0) {
        DAFB_LOG(1, "DP8531 commit with R=%u P=%u — ignored", r, p);
        return;
    }
    uint32_t nn = (uint32_t)n[3] << 12 | n[2] << 8 | n[1] << 4 | n[0];
    uint32_t m = (nn >> 5) & 0x7FF;
    if (m < 2)
        m = 2;
    // Unless a clamp applies, 32 * m - a + 31 is simply nn again. With nn 1024, R 128 and P 4 the
    // result is 1024 * 156250 / 4 = 40 MHz.
    uint32_t a = ~nn & 31;
    if (a > m)
        a = m;
    d->pixel_clock = (double)(32 * m - a + 31) * (20000000.0 / r) / p;
    DAFB_LOG(2, "DP8531 output %.3f MHz", d->pixel_clock / 1e6);
    // The frame period depends on the pixel clock, so the mode is derived again.
    recompute_mode(d);
}

// Frame event: raises the status bits, asks for a redraw and schedules itself again. The period is
// looked up each time, so a new mode takes effect from the next event scheduled.
void on_frame(void *owner, uint64_t)
{
    auto *d = static_cast<dafb_t *>(owner);
    // Bits 0 and 2, the two that R_CLEAR0 and R_CLEAR2 acknowledge; R_INT_MASK decides whether
    // they reach the interrupt line.
    reg(d, R_INT_STATUS) |= 5;
    d->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
    update_irq(d);
    if (d->scheduler)
        scheduler_schedule(d->scheduler, on_frame, d, 0, 0,
                           d->custom_period ? d->frame_ns : DAFB_DEFAULT_FRAME_NS, false);
}

// Works out the monitor's answer on three sense lines from what the guest drives, and returns it
// inverted. With sense 6 and drive 7, lines is 6 and the guest reads 1.
uint8_t sense_lines(dafb_t *d)
{
    uint32_t drive = reg(d, R_SENSE) & 7;
    uint32_t lines;
    if (d->extended && (drive == 6 || drive == 5 || drive == 3)) {
        uint32_t x = d->extended_code;
        // Each drive value with a single zero bit reveals two bits of the extended code on the
        // other two lines: drive 6 shows code bits 1 and 0, drive 5 bits 3 and 2, drive 3 bits 5
        // and 4.
        lines = drive == 6   ? (x << 1) & 6
                : drive == 5 ? ((x >> 2) & 1) | ((x >> 1) & 4)
                             : (x >> 4) & 3;
        DAFB_LOG(3, "sense read (ext $%02X): drive=$%X lines=$%X -> $%X", x, drive, lines,
                 lines ^ 7);
    } else {
        lines = drive & d->sense;
        DAFB_LOG(3, "sense read: drive=$%X lines=$%X -> $%X", drive, lines, lines ^ 7);
    }
    return (uint8_t)(lines ^ 7);
}

uint32_t drq(dafb_t *d, int index)
{
    return d->drq[index].query && d->drq[index].query(d->drq[index].user) ? 1 : 0;
}

// Computes what the guest sees in a register, which may differ from the stored word. With peek
// set, neither the interrupt status nor the DAC position moves.
uint32_t read_value(dafb_t *d, uint32_t o, bool peek)
{
    switch (o) {
    case R_SENSE:
        return sense_lines(d);
    case R_DMA0:
    case R_DMA1:
        // Bit 9 is the live request state of the attached source; the low nine bits read back as
        // written.
        return drq(d, o == R_DMA1) << 9 | (reg(d, o) & 0x1FF);
    case R_CONFIG:
        // The three configuration bits appear at bits 9 to 11: a setting of 3 reads as 0x600.
        return ((uint32_t)d->config_bits << 9 & 0xFFF) | (reg(d, o) & 0x1FF);
    case R_CLEAR2:
    case R_CLEAR0:
        if (!peek) {
            // A read acknowledges the interrupt just as a write does.
            reg(d, R_INT_STATUS) &= o == R_CLEAR2 ? ~4u : ~1u;
            update_irq(d);
        }
        return 0;
    case R_DAC_ADDR:
        return d->dac[DAC_WADDR];
    case R_DAC_DATA: {
        uint8_t counter = d->dac[DAC_COUNTER];
        // The counter can come from a checkpoint with any value, so it is checked before it is
        // used as an index.
        uint32_t value = counter < 3 ? d->clut[d->dac[DAC_RADDR] * 4 + counter] : 0;
        if (!peek) {
            if (++d->dac[DAC_COUNTER] >= 3) {
                d->dac[DAC_COUNTER] = 0;
                d->dac[DAC_RADDR]++;
                // The write address follows, so a later write continues after the entry just read.
                d->dac[DAC_WADDR] = d->dac[DAC_RADDR];
            }
        }
        return value;
    }
    case R_PIXEL:
        // DAC address 1 makes this register show PCBR1, whose low bits come from the board
        // setting.
        if (d->ac842a && d->dac[DAC_WADDR] == 1)
            return (d->pcbr1 & 0xF0) | d->pcbr1_low;
        return d->pcbr0;
    default:
        if ((o & 0x300) == 0x200)
            return reg(d, o) & 0xFF;
        return reg(d, o);
    }
}

dafb_t *as_dafb(void *data)
{
    return static_cast<dafb_t *>(data);
}

// Writes kHeadSize bytes with numbers in little-endian order, so the format does not depend on the
// host. unpack_head must mirror each step.
void pack_head(const dafb_t *d, uint8_t *out)
{
    for (int i = 0; i < 256; i++)
        ckpt_put_le(out + i * 4, d->regs[i], 4);
    uint8_t *p = out + 1024;
    std::memcpy(p, d->clut, 1024);
    p += 1024;
    std::memcpy(p, d->dac, 8);
    p += 8;
    *p++ = d->pcbr0;
    *p++ = d->pcbr1;
    std::memcpy(p, d->dp8531, 16);
    p += 16;
    uint64_t bits;
    // Copies the double's bit pattern into an integer, so the clock survives a save and restore
    // exactly.
    std::memcpy(&bits, &d->pixel_clock, 8);
    ckpt_put_le(p, bits, 8);
}

void unpack_head(dafb_t *d, const uint8_t *in)
{
    for (int i = 0; i < 256; i++)
        d->regs[i] = (uint32_t)ckpt_get_le(in + i * 4, 4);
    const uint8_t *p = in + 1024;
    std::memcpy(d->clut, p, 1024);
    p += 1024;
    std::memcpy(d->dac, p, 8);
    p += 8;
    d->pcbr0 = *p++;
    d->pcbr1 = *p++;
    std::memcpy(d->dp8531, p, 16);
    p += 16;
    uint64_t bits = ckpt_get_le(p, 8);
    std::memcpy(&d->pixel_clock, &bits, 8);
}

// Guest address of the first pixel shown, or 0 while the picture comes from the separate fallback
// buffer.
uint64_t node_base(void *owner)
{
    auto *d = static_cast<dafb_t *>(owner);
    uint8_t *px = d->display.pixels;
    if (px >= d->vram && px < d->vram + d->vram_size)
        return DAFB_VRAM_BASE + (uint64_t)(px - d->vram);
    return 0;
}

display_t *node_display(void *owner)
{
    return &static_cast<dafb_t *>(owner)->display;
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------

dafb_t *dafb_init(uint32_t vram_bytes, uint8_t monitor_code, checkpoint_t *stream)
{
    auto *d = static_cast<dafb_t *>(std::calloc(1, sizeof(dafb_t)));
    if (!d)
        return nullptr;
    d->vram = static_cast<uint8_t *>(std::calloc(1, vram_bytes ? vram_bytes : 1));
    d->fallback = static_cast<uint8_t *>(std::malloc(DAFB_FALLBACK_SIZE));
    // One test covers failed allocations and a VRAM too small for the blank picture; free accepts
    // the null pointers among them.
    if (!d->vram || !d->fallback || vram_bytes < kFallbackOffset + DAFB_FALLBACK_SIZE) {
        std::free(d->vram);
        std::free(d->fallback);
        std::free(d);
        return nullptr;
    }
    d->vram_size = vram_bytes;
    d->monitor_code = monitor_code;
    // Codes 8 to 14 answer plain sensing with 7 and identify themselves through the extended code;
    // others use just their low three bits.
    if (monitor_code >= 8 && monitor_code <= 14) {
        d->extended_code = kExtended[monitor_code - 8];
        d->extended = 1;
        d->sense = 7;
    } else {
        d->sense = monitor_code & 7;
    }
    reg(d, R_SENSE) = 7;
    show_blank(d, d->vram + kFallbackOffset);
    grey_ramp(d);
    all_dirty(d);
    if (!stream)
        return d;
    uint8_t head[kHeadSize];
    ckpt_read(stream, head, sizeof head, "dafb_t", __FILE__, __LINE__);
    // The synthesiser's registers are nibbles; its post-divider one is a
    // shift count.
    const uint8_t *nibbles = head + kNibblesAt;
    for (int i = 0; i < 16 && !ckpt_failed(stream); i++)
        if (nibbles[i] > 15) {
            log_printf(video_log(), 0,
                       "Error: the checkpoint's DP8531 register %d holds $%02X; refusing the "
                       "restore",
                       i, nibbles[i]);
            ckpt_fail(stream);
        }
    // The caller still gets a usable object in its start-up state; the failure is recorded in the
    // stream.
    if (ckpt_failed(stream))
        return d;
    unpack_head(d, head);
    ckpt_read(stream, d->vram, d->vram_size, "dafb_vram", __FILE__, __LINE__);
    ckpt_read(stream, &d->blanked, 1, "dafb_blanked", __FILE__, __LINE__);
    // The display record is not saved. It is rebuilt either as the blank picture or from the
    // restored registers.
    if (d->blanked) {
        show_blank(d, d->fallback);
        d->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
        d->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    } else {
        recompute_mode(d);
    }
    // No callback is attached yet, so this just records the level; dafb_set_irq_callback passes it
    // on.
    update_irq(d);
    return d;
}

// The order and sizes here must match the reads in dafb_init.
void dafb_save(dafb_t *d, checkpoint_t *stream)
{
    if (!d || !stream)
        return;
    uint8_t head[kHeadSize];
    pack_head(d, head);
    ckpt_write(stream, head, sizeof head, "dafb_t", __FILE__, __LINE__);
    ckpt_write(stream, d->vram, d->vram_size, "dafb_vram", __FILE__, __LINE__);
    ckpt_write(stream, &d->blanked, 1, "dafb_blanked", __FILE__, __LINE__);
}

void dafb_free(dafb_t *d)
{
    if (!d)
        return;
    // The node points back at this object and a pending frame event carries it as owner, so both
    // go before the memory does.
    if (d->video_node)
        video_node_free(d->video_node);
    if (d->scheduler)
        scheduler_forget_source(d->scheduler, d);
    std::free(d->vram);
    std::free(d->fallback);
    std::free(d);
}

void dafb_start_frames(dafb_t *d, scheduler_t *scheduler, checkpoint_t *stream)
{
    if (!d || !scheduler)
        return;
    d->scheduler = scheduler;
    scheduler_register_event_type(scheduler, "dafb", d, "swatch_frame", on_frame);
    // With a checkpoint stream no first frame is scheduled here, and a frame already pending is
    // not doubled.
    if (!stream && !scheduler_is_pending(scheduler, on_frame))
        scheduler_schedule(scheduler, on_frame, d, 0, 0, DAFB_DEFAULT_FRAME_NS, false);
}

void dafb_set_irq_callback(dafb_t *d, dafb_irq_fn fn, void *user)
{
    if (!d)
        return;
    d->irq = fn;
    d->irq_user = user;
    // Reports the current level at once, since update_irq would stay silent until the next change.
    if (fn)
        fn(user, d->irq_level);
}

void dafb_attach_video_node(dafb_t *d)
{
    if (!d || d->video_node)
        return;
    d->node_desc = {d, node_display, node_base};
    d->video_node = video_node_create(&d->node_desc, "Video (DAFB)");
}

// Clears registers and DAC state but leaves the VRAM contents alone. The blank picture comes from
// the fallback buffer, so nothing the guest drew is overwritten.
void dafb_reset(dafb_t *d)
{
    if (!d)
        return;
    std::memset(d->regs, 0, sizeof d->regs);
    std::memset(d->touched, 0, sizeof d->touched);
    reg(d, R_SENSE) = 7;
    std::memset(d->dp8531, 0, sizeof d->dp8531);
    d->pcbr0 = 0;
    d->pcbr1 = 0;
    std::memset(d->dac, 0, sizeof d->dac);
    d->pixel_clock = 0;
    d->custom_period = 0;
    d->irq_level = 0;
    // Called even when the line was already low, so the receiver is sure to agree with irq_level.
    if (d->irq)
        d->irq(d->irq_user, 0);
    grey_ramp(d);
    d->blanked = 1;
    show_blank(d, d->fallback);
    all_dirty(d);
}

void dafb_cold_start(dafb_t *d)
{
    if (!d)
        return;
    std::memset(d->vram, 0, d->vram_size);
    // Has to follow the clearing, which would otherwise wipe the blank picture drawn into VRAM.
    show_blank(d, d->vram + kFallbackOffset);
    grey_ramp(d);
    all_dirty(d);
}

// ---- Options and queries ------------------------------------------------------

void dafb_set_config_bits(dafb_t *d, uint8_t bits)
{
    // Three bits are all that fit between bit 9 and the 12-bit limit of R_CONFIG.
    if (d)
        d->config_bits = bits & 7;
}

void dafb_set_ac842a(dafb_t *d, uint8_t flag)
{
    if (d)
        d->ac842a = flag;
}

void dafb_set_pcbr1_low(dafb_t *d, uint8_t bits)
{
    if (d)
        d->pcbr1_low = bits;
}

void dafb_set_drq_source(dafb_t *d, int index, dafb_drq_fn query, void *user)
{
    // Index 0 feeds R_DMA0 and index 1 R_DMA1.
    if (!d || index < 0 || index > 1)
        return;
    d->drq[index].query = query;
    d->drq[index].user = user;
}

uint8_t dafb_monitor_code(const dafb_t *d)
{
    return d ? d->monitor_code : 6;
}

uint8_t *dafb_vram(dafb_t *d)
{
    return d ? d->vram : nullptr;
}

uint32_t dafb_vram_size(const dafb_t *d)
{
    return d ? d->vram_size : 0;
}

display_t *dafb_display(dafb_t *d)
{
    return d ? &d->display : nullptr;
}

// ---- Registers ------------------------------------------------------------------

uint32_t dafb_reg_read(dafb_t *d, uint32_t offset, bool peek)
{
    if (!d)
        return 0;
    uint32_t o = offset & 0x3FC;
    uint32_t value = read_value(d, o, peek);
    if (!peek) {
        // The first access to a register is logged at level 2 and later reads at level 3, which
        // keeps polling loops out of the shorter log.
        if (!d->touched[o >> 2]) {
            d->touched[o >> 2] = 1;
            DAFB_LOG(2, "DAFB %s $%03X %s $%08X", "read", o, "->", value);
        } else {
            DAFB_LOG(3, "DAFB read  $%03X -> $%08X", o, value);
        }
    }
    return value;
}

void dafb_reg_write(dafb_t *d, uint32_t offset, uint32_t value)
{
    if (!d)
        return;
    uint32_t o = offset & 0x3FC;
    // Stored before the dispatch, because recompute_mode and update_irq read their input back from
    // the registers.
    reg(d, o) = value;
    d->touched[o >> 2] = 1;
    DAFB_LOG(2, "DAFB %s $%03X %s $%08X", "write", o, "=", value);
    if (o >= 0x300) {
        // Address bits 4 to 7 choose the nibble: 0x390 sets nibble 9, and 0x3F0 sets nibble 15 and
        // commits.
        d->dp8531[(o >> 4) & 15] = value & 15;
        if (((o >> 4) & 15) == 15)
            dp8531_commit(d);
        return;
    }
    switch (o) {
    // The start, end and total registers are not listed here: new values wait until one of these,
    // R_PIXEL or a clock commit triggers the derivation.
    case R_BASE_HI:
    case R_BASE_LO:
    case R_ROW:
    case R_CONTROL:
    case R_TIMING:
        recompute_mode(d);
        return;
    case R_INT_MASK:
        update_irq(d);
        return;
    case R_CLEAR2:
    case R_CLEAR0:
        // The written value does not matter; the access itself clears the bit.
        reg(d, R_INT_STATUS) &= o == R_CLEAR2 ? ~4u : ~1u;
        update_irq(d);
        return;
    case R_DAC_ADDR:
        d->dac[DAC_WADDR] = (uint8_t)value;
        d->dac[DAC_RADDR] = (uint8_t)value;
        d->dac[DAC_COUNTER] = 0;
        return;
    case R_DAC_DATA: {
        uint8_t counter = d->dac[DAC_COUNTER];
        if (counter < 3)
            d->dac[DAC_LATCH + counter] = (uint8_t)value;
        // Components collect in the latch and the entry changes on the third one. The 8-bit
        // address then wraps from 255 to 0.
        if (++d->dac[DAC_COUNTER] >= 3) {
            uint8_t *entry = d->clut + d->dac[DAC_WADDR] * 4;
            entry[0] = d->dac[DAC_LATCH];
            entry[1] = d->dac[DAC_LATCH + 1];
            entry[2] = d->dac[DAC_LATCH + 2];
            entry[3] = 0xFF;
            d->dac[DAC_WADDR]++;
            d->dac[DAC_RADDR] = d->dac[DAC_WADDR];
            d->dac[DAC_COUNTER] = 0;
            d->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
        }
        return;
    }
    case R_PIXEL:
        if (d->ac842a && d->dac[DAC_WADDR] == 1) {
            d->pcbr1 = (uint8_t)((value & 0xF0) | d->pcbr1_low);
            DAFB_LOG(2, "AC842a PCBR1 = $%02X%s", d->pcbr1,
                     d->pcbr1 >= 0xC0 ? " (x555 16bpp)" : "");
        } else {
            d->pcbr0 = (uint8_t)value;
        }
        recompute_mode(d);
        return;
    default:
        return;
    }
}

// Registers are big-endian, so offset 3 holds the low byte. A byte access performs the whole
// register read with its side effects: one byte from R_DAC_DATA advances the DAC by a component.
uint8_t dafb_read8(void *data, uint32_t offset)
{
    return (uint8_t)(dafb_reg_read(as_dafb(data), offset, false) >> ((3 - (offset & 3)) * 8));
}

uint16_t dafb_read16(void *data, uint32_t offset)
{
    return (uint16_t)(dafb_reg_read(as_dafb(data), offset, false) >> (offset & 2 ? 0 : 16));
}

uint32_t dafb_read32(void *data, uint32_t offset)
{
    return dafb_reg_read(as_dafb(data), offset, false);
}

uint8_t dafb_peek8(void *data, uint32_t offset)
{
    return (uint8_t)(dafb_reg_read(as_dafb(data), offset, true) >> ((3 - (offset & 3)) * 8));
}

uint16_t dafb_peek16(void *data, uint32_t offset)
{
    return (uint16_t)(dafb_reg_read(as_dafb(data), offset, true) >> (offset & 2 ? 0 : 16));
}

uint32_t dafb_peek32(void *data, uint32_t offset)
{
    return dafb_reg_read(as_dafb(data), offset, true);
}

void dafb_write8(void *data, uint32_t offset, uint8_t value)
{
    dafb_t *d = as_dafb(data);
    if (!d)
        return;
    uint32_t shift = (3 - (offset & 3)) * 8;
    // Merges into the stored word, not the value a read would return: 0xAB at offset 2 turns
    // 0x11223344 into 0x1122AB44. The result then acts as a full register write.
    uint32_t merged = (reg(d, offset) & ~(0xFFu << shift)) | (uint32_t)value << shift;
    dafb_reg_write(d, offset, merged);
}

void dafb_write16(void *data, uint32_t offset, uint16_t value)
{
    dafb_t *d = as_dafb(data);
    if (!d)
        return;
    // Offset bit 1 picks the half: 0 replaces the upper 16 bits, 2 the lower.
    uint32_t shift = offset & 2 ? 0 : 16;
    uint32_t merged = (reg(d, offset) & ~(0xFFFFu << shift)) | (uint32_t)value << shift;
    dafb_reg_write(d, offset, merged);
}

void dafb_write32(void *data, uint32_t offset, uint32_t value)
{
    dafb_reg_write(as_dafb(data), offset, value);
}

// One static table serves every instance; the object itself arrives as the data argument.
const memory_ops_t *dafb_reg_ops(void)
{
    static const memory_ops_t ops = {dafb_read8,   dafb_read16,  dafb_read32, dafb_write8,
                                     dafb_write16, dafb_write32, dafb_peek8,  dafb_peek16,
                                     dafb_peek32,  nullptr};
    return &ops;
}
