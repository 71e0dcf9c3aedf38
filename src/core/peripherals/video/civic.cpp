/*
 * Turns one-bit registers, a colour table and VRAM into a display_t that the host can draw.
 * Register writes that affect the layout go through recompute, which points the display at VRAM,
 * or at a separate composite buffer when the screen is blanked or video is overlaid. A scheduler
 * event paces the frames, redraws the composite and raises the vertical-blank interrupt, while the
 * digitiser calls in after each captured field. Both interrupts share one slot line, so clearing
 * one must leave the line up while the other is pending.
 */
#include "core/peripherals/video/civic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/video/av_vdc.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/av/av_board.h"

static_assert(offsetof(av_civic_t, clut) == 452);
// These offsets are the checkpoint layout: everything before machine is written and read as one
// raw block.
static_assert(offsetof(av_civic_t, blank) == 2513);
static_assert(offsetof(av_civic_t, machine) == CIVIC_SAVED, "the saved block ends at machine");

namespace {

constexpr const char *kSavedType = "av_civic_t";
constexpr int kSlotLine = 6;

struct monitor_size_t {
    uint32_t width, height;
};
// Indexed by the three sense bits, hence eight entries.
constexpr monitor_size_t kMonitors[8] = {
    {1152, 870}, {640, 870}, {512, 384}, {1152, 870},
    {640, 480},  {640, 870}, {640, 480}, {640, 480},
};

log_category_t *category()
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

av_board_t *board_of(const av_civic_t *c)
{
    return av_board_of(c->machine);
}

// The one path to the interrupt line. A caller that clears its own interrupt passes the other's
// pending flag as level.
void slot_line(av_civic_t *c, int level)
{
    av_board_t *board = board_of(c);
    psc_slot_set(board ? board->psc : nullptr, kSlotLine, level);
}

// Registers first .. first + bits - 1 as one value, the first in bit 0.
uint32_t field(const av_civic_t *c, uint32_t first, uint32_t bits)
{
    // Each register contributes one bit, so a guest needs one write per bit to change a multi-bit
    // value.
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; i++)
        v |= (uint32_t)(c->reg[first + i] & 1) << i;
    return v;
}

// Counted in units of 32 bytes: a 640-byte row is 20 units, binary 10100, so registers 37 and 39
// are set.
uint32_t row_bytes(const av_civic_t *c)
{
    return field(c, 35, 8) << 5;
}

// Nine bits in 32-byte units, so the desktop can start at most 511 * 32 = 16352 bytes into VRAM.
uint32_t base_offset(const av_civic_t *c)
{
    return field(c, 48, 9) << 5;
}

// The code is the base-2 logarithm of the bits per pixel, 0 for 1 bit up to 5 for 32; codes 6 and
// 7 count as 5.
uint32_t depth(const av_civic_t *c)
{
    return std::min<uint32_t>(c->pcbr & 7, 5);
}

// Both bits are needed: $10 turns video in on and $80 asks for the overlay.
bool overlay_on(const av_civic_t *c)
{
    return (c->pcbr & 0x90) == 0x90;
}

// Views the stored word as bytes in the order the guest sent them, so the host's byte order does
// not matter.
const uint8_t *entry(const av_civic_t *c, int bank, int index)
{
    return reinterpret_cast<const uint8_t *>(&c->clut[bank][index]);
}

// Takes the 2, 4, 16 or 256 colours of an indexed depth from bank 0. Needs d < 4: a larger d would
// run far past the table.
void rebuild_palette(av_civic_t *c, uint32_t d)
{
    uint32_t bits = 1u << d;
    for (uint32_t i = 0; i < (1u << bits); i++) {
        // Shallow depths use entries spread evenly over the table, each the last of its share: at
        // 2 bits per pixel 63, 127, 191 and 255, at 8 bits simply i.
        const uint8_t *e = entry(c, 0, (int)((256u >> bits) * (i + 1) - 1));
        c->palette[i][0] = e[0];
        c->palette[i][1] = e[1];
        c->palette[i][2] = e[2];
        c->palette[i][3] = 255;
    }
    c->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

// Derives the whole display description from the registers, so it must run after a change to the
// sense, depth, blanking, row bytes or base. Blanking wins over the overlay, and the overlay over
// plain VRAM.
void recompute(av_civic_t *c)
{
    display_t &disp = c->display;
    monitor_size_t size = kMonitors[c->sense & 7];
    uint32_t old_format = disp.format, old_stride = disp.stride, old_width = disp.width;
    disp.width = size.width;
    uint32_t d = depth(c);
    if (c->blank) {
        disp.format = DISPLAY_1BPP;
        disp.stride = size.width / 8;
        disp.height =
            std::min<uint32_t>((uint32_t)(CIVIC_COMPOSITE_SIZE / disp.stride), size.height);
        disp.pixels = c->composite;
        disp.clut = nullptr;
        disp.clut_len = 0;
        // The blank screen is 1 bit per pixel with all bits set and no colour table.
        std::memset(c->composite, 0xFF, CIVIC_COMPOSITE_SIZE);
    } else if (overlay_on(c)) {
        disp.format = DISPLAY_32BPP_XRGB;
        disp.stride = size.width * 4;
        // The composite holds 640 x 480 pixels: a larger monitor shows what fits.
        disp.height =
            std::min<uint32_t>((uint32_t)(CIVIC_COMPOSITE_SIZE / disp.stride), size.height);
        disp.pixels = c->composite;
        disp.clut = nullptr;
        disp.clut_len = 0;
    } else {
        disp.format = d;
        // Row bytes below the visible width are raised to it, so rows never overlap: 640 pixels at
        // 8 bits need at least 640 bytes.
        disp.stride = std::max((size.width << d) >> 3, row_bytes(c));
        disp.height = size.height;
        disp.clut = d < 4 ? &c->palette[0][0] : nullptr;
        disp.clut_len = d < 4 ? 1u << (1u << d) : 0;
        uint64_t end = (uint64_t)disp.height * disp.stride + base_offset(c);
        // A picture that runs past the end of VRAM is not shown in part; it becomes an empty
        // display with null pixels. 1152 x 870 at 32 bits would need about 4 MB.
        if (end <= CIVIC_VRAM_SIZE) {
            disp.pixels = c->vram + base_offset(c);
        } else {
            disp.pixels = nullptr;
            disp.height = 0;
            disp.stride = 0;
        }
    }
    if (disp.format != old_format || disp.stride != old_stride || disp.width != old_width)
        disp.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    // Done in all three modes, since the overlay draws the desktop through this palette too.
    if (d < 4)
        rebuild_palette(c, d);
}

// Set bits are the background at 1 bit per pixel, zero at the other depths. Needs recompute to
// have run first, as it relies on pixels, height and stride.
void clear_displayed(av_civic_t *c)
{
    display_t &disp = c->display;
    if (disp.pixels)
        std::memset(disp.pixels, disp.format == DISPLAY_1BPP ? 0xFF : 0,
                    (size_t)disp.height * disp.stride);
}

uint8_t rgb555_channel(uint32_t c5)
{
    // Multiplies by 255/31 in 18-bit fixed point and truncates: 31 gives 255 and 16 gives 131. The
    // largest product, about 67 million, fits in 32 bits.
    return (uint8_t)((c5 * 2156535u) >> 18);
}

void put_rgb555(uint8_t *out, uint16_t w)
{
    out[0] = 0;
    out[1] = rgb555_channel((w >> 10) & 31);
    out[2] = rgb555_channel((w >> 5) & 31);
    out[3] = rgb555_channel(w & 31);
}

// One framebuffer pixel of the desktop under the overlay.
void framebuffer_pixel(const av_civic_t *c, const uint8_t *row, uint32_t d, uint32_t j,
                       uint8_t *out)
{
    if (d < 4) {
        uint32_t bits = 1u << d;
        uint32_t bit = j * bits;
        // Pixels are packed from the high bits down. At 2 bits per pixel, pixel 5 starts at bit
        // 10, so it is in byte 1, shifted right by 8 - 2 - 2 = 4.
        uint32_t index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
        out[0] = 0;
        out[1] = c->palette[index][0];
        out[2] = c->palette[index][1];
        out[3] = c->palette[index][2];
    } else if (d == 4) {
        put_rgb555(out, (uint16_t)(row[2 * j] << 8 | row[2 * j + 1]));
    } else {
        out[0] = 0;
        std::memcpy(out + 1, row + 4 * j + 1, 3);
    }
}

int32_t reg12(const av_civic_t *c, uint32_t first)
{
    return (int32_t)field(c, first, 12);
}

// Runs once per frame and queues itself again; each call asks for one event only, so leaving out
// the last step would stop the display.
void frame_event(void *owner, uint64_t)
{
    auto *c = static_cast<av_civic_t *>(owner);
    // The interrupt needs registers 1 and 68 set and an arming write to register 72. Without them
    // the frame passes and nothing is kept pending.
    if (c->reg[1] && c->reg[68] && c->vbl_armed) {
        c->vbl_pending = 1;
        slot_line(c, 1);
    }
    // Desktop and video both change in VRAM without any call to this code, so the overlay is
    // redrawn every frame.
    if (overlay_on(c))
        civic_render_composite(c);
    c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
    if (scheduler_t *s = c->machine ? c->machine->scheduler : nullptr)
        scheduler_schedule(s, frame_event, c, 0, 0, CIVIC_FRAME_NS, false);
}

void log_pcbr(const av_civic_t *c, uint8_t value)
{
    log_printf(category(), 2, "Sebastian PCBR = $%02X (depth code %d, vidin %s%s)", value,
               value & 7, value & 0x10 ? "on" : "off", value & 0x80 ? "+overlay" : "");
    (void)c;
}

// Memory-map handlers of the register window.
uint8_t ops_read8(void *data, uint32_t offset)
{
    return civic_reg_read(static_cast<av_civic_t *>(data), offset);
}

void ops_write8(void *data, uint32_t offset, uint8_t value)
{
    civic_reg_write(static_cast<av_civic_t *>(data), offset, value);
}

memory_ops_t register_ops()
{
    memory_ops_t ops{};
    ops.read8 = ops_read8;
    ops.write8 = ops_write8;
    ops.peek8 = ops_read8;  // register reads have no side effects
    return ops;
}

const memory_ops_t kRegisterOps = register_ops();

display_t *desc_display(void *owner)
{
    return civic_display(static_cast<av_civic_t *>(owner));
}

// Gives the guest address of the shown pixels, or 0 when they are in the composite buffer or there
// are none.
uint64_t desc_base(void *owner)
{
    const auto *c = static_cast<const av_civic_t *>(owner);
    const uint8_t *p = c->display.pixels;
    if (p && p >= c->vram && p < c->vram + CIVIC_VRAM_SIZE)
        return (uint64_t)(p - c->vram) + CIVIC_VRAM_BASE;
    return 0;
}

}  // namespace

// ---- Registers --------------------------------------------------------------------

uint8_t civic_reg_read(av_civic_t *c, uint32_t offset)
{
    // Each register is the last byte of a 4-byte slot, and 1791 / 4 gives 447 as the highest
    // index. Other bytes read as 0.
    if ((offset & 3) != 3 || offset > 1791)
        return 0;
    uint32_t k = offset >> 2;
    switch (k) {
    case 0:
        return c->vbl_pending & 1;
    case 2:
        // Active low: 0 means a captured field is waiting.
        return c->field_pending ? 0 : 1;
    case 27:
        return c->reg[27] ? 0 : 1;
    case 32:
    case 33:
    case 34:
        // Sense line n reads 1 only if the monitor's bit is set and register 23 + n is clear, so
        // setting that register pulls the line to 0.
        return (c->sense >> (k - 32)) & 1 & ~c->reg[k - 9];
    default:
        if ((k >= 80 && k <= 91) || (k >= 432 && k <= 443))
            return 0;
        return c->reg[k] & 1;
    }
}

void civic_reg_write(av_civic_t *c, uint32_t offset, uint8_t value)
{
    if ((offset & 3) != 3 || offset > 1791)
        return;
    uint32_t k = offset >> 2;
    uint8_t bit = value & 1;
    // Stored before the switch, because recompute reads the new bit back from reg.
    c->reg[k] = bit;
    switch (k) {
    case 1:
        // Writing 1 ends the blanking that civic_reset began; writing 0 is only stored.
        if (bit) {
            c->blank = 0;
            recompute(c);
        }
        return;
    case 3:
        if (bit) {
            c->field_armed = 1;
        } else {
            c->field_pending = 0;
            // The line drops only if no vertical blank is pending. Unlike register 72 below, a 0
            // here leaves the interrupt armed.
            slot_line(c, c->vbl_pending);
        }
        return;
    case 6: {
        av_board_t *board = board_of(c);
        vdc_clock(board ? board->vdc : nullptr, bit);
        return;
    }
    case 72:
        // Writing 0 both acknowledges and disarms, so a guest has to write 1 again to get the next
        // vertical blank.
        if (bit) {
            c->vbl_armed = 1;
        } else {
            c->vbl_pending = 0;
            slot_line(c, c->field_pending);
            c->vbl_armed = 0;
        }
        return;
    default:
        // Offsets 140-171 are registers 35-42, the row bytes, and 192-227 are registers 48-56, the
        // base.
        if ((offset >= 140 && offset <= 171) || (offset >= 192 && offset <= 227))
            recompute(c);
        return;
    }
}

// ---- Sebastian ----------------------------------------------------------------------

namespace {

int data_bank(const av_civic_t *c)
{
    return (c->pcbr >> 6) & 1;
}

// Bit 1 of clut_mode selects entries of four bytes, else three; civic_create starts with four.
uint8_t entry_size(const av_civic_t *c)
{
    return c->clut_mode & 2 ? 4 : 3;
}

uint8_t data_byte(const av_civic_t *c)
{
    uint8_t component = c->clut_component;
    return component >= entry_size(c) ? entry(c, data_bank(c), c->clut_read_addr)[0]
                                      : entry(c, data_bank(c), c->clut_read_addr)[component];
}

}  // namespace

// Returns what a read would, without moving the component or the address. Each of the three ports
// spans 16 bytes.
uint8_t civic_sebastian_peek(const av_civic_t *c, uint32_t offset)
{
    if (offset < 16)
        return c->clut_addr;
    if (offset < 32)
        return data_byte(c);
    if (offset < 48)
        return c->pcbr;
    return 0;
}

uint8_t civic_sebastian_read(av_civic_t *c, uint32_t offset)
{
    uint8_t v = civic_sebastian_peek(c, offset);
    if (offset >= 16 && offset < 32) {
        // The address moves on after the last byte of an entry. While bit 0 of clut_mode is clear,
        // reading and writing share one address, so the write address follows.
        if (++c->clut_component >= entry_size(c)) {
            c->clut_component = 0;
            c->clut_read_addr++;
            if (!(c->clut_mode & 1))
                c->clut_addr = c->clut_read_addr;
        }
    }
    return v;
}

void civic_sebastian_write(av_civic_t *c, uint32_t offset, uint8_t value)
{
    if (offset < 16) {
        c->clut_addr = value;
        if (!(c->clut_mode & 1))
            c->clut_read_addr = value;
        // Setting the address also restarts the entry, discarding bytes of one left half written.
        c->clut_component = 0;
    } else if (offset < 32) {
        c->clut_buffer[c->clut_component & 3] = value;
        // Bytes gather in clut_buffer and reach the table only with the last one, so a
        // half-written entry is never displayed.
        if (++c->clut_component >= entry_size(c)) {
            c->clut_component = 0;
            std::memcpy(&c->clut[data_bank(c)][c->clut_addr], c->clut_buffer, 4);
            c->clut_addr++;
            if (!(c->clut_mode & 1))
                c->clut_read_addr = c->clut_addr;
            if ((c->pcbr & 7) < 4)
                rebuild_palette(c, c->pcbr & 7);
        }
    } else if (offset < 48) {
        c->pcbr = value;
        log_pcbr(c, value);
        if (overlay_on(c))
            civic_render_composite(c);
        recompute(c);
    }
}

uint8_t civic_clock_read(av_civic_t *, uint32_t)
{
    return 0xFF;
}

void civic_clock_write(av_civic_t *c, uint32_t offset, uint8_t value)
{
    // Keeps one byte for each 16-byte port; civic_clock_read returns $FF whatever was stored.
    if (offset < 48)
        c->clock[offset / 16] = value;
}

// ---- Video input ---------------------------------------------------------------------

void civic_field_irq(av_civic_t *c)
{
    if (!c || !c->reg[4] || !c->field_armed)
        return;
    c->field_pending = 1;
    slot_line(c, 1);
}

// Draws the desktop into the composite at 32 bits per pixel, with the captured video in its
// window. It works from the registers rather than the display, so it uses the same stride and base
// rules as recompute.
void civic_render_composite(av_civic_t *c)
{
    if (!c || c->blank || !c->composite)
        return;
    monitor_size_t size = kMonitors[c->sense & 7];
    uint32_t d = depth(c);
    uint32_t stride = std::max((size.width << d) >> 3, row_bytes(c));
    uint32_t base = base_offset(c);
    // When the desktop does not fit in VRAM, everything outside the video window is black.
    bool fb_ok = (uint64_t)size.height * stride + base <= CIVIC_VRAM_SIZE;
    uint32_t out_stride = size.width * 4;
    uint32_t lines = std::min<uint32_t>((uint32_t)(CIVIC_COMPOSITE_SIZE / out_stride), size.height);

    int32_t h = reg12(c, 224), v = reg12(c, 352);
    // With both bits clear, horizontal positions are doubled. For h = 100 and a start of 149, the
    // window begins at column (149 - 100 + 1) * 2 = 100 instead of 50.
    int s = (c->pcbr & 0x0C) == 0 ? 1 : 0;
    int32_t first_col = (reg12(c, 112) - h + 1) * (1 << s);
    int32_t end_col = (reg12(c, 144) - h + 1) * (1 << s);
    // Vertical positions count half lines, hence the shift.
    int32_t first_line = (reg12(c, 368) - v) >> 1;
    int32_t end_line = (reg12(c, 384) - v) >> 1;
    // Set for 16-bit video at two bytes per pixel; clear for 8-bit grey, the two kinds scale_into
    // writes.
    bool wide = (c->pcbr & 8) != 0;
    int64_t line_bytes = (int64_t)(end_col - first_col) << (wide ? 1 : 0);
    int64_t pitch = c->reg[5] ? 1536 : 1024;

    for (uint32_t i = 0; i < lines; i++) {
        uint8_t *out = c->composite + (size_t)i * out_stride;
        const uint8_t *row = fb_ok ? c->vram + base + (size_t)i * stride : nullptr;
        int64_t video_offset = CIVIC_VIDEO_IN + ((int64_t)i - first_line) * pitch;
        // The last test drops a line whose video would run past the end of VRAM. Being inside the
        // window also keeps video_offset from falling below CIVIC_VIDEO_IN.
        bool line_in =
            (int32_t)i >= first_line && (int32_t)i < end_line &&
            line_bytes + ((int64_t)i - first_line) * pitch + CIVIC_VIDEO_IN <= CIVIC_VRAM_SIZE;
        for (uint32_t j = 0; j < size.width; j++, out += 4) {
            if (line_in && (int32_t)j >= first_col && (int32_t)j < end_col) {
                const uint8_t *video = c->vram + video_offset;
                // A window that starts left of the screen still works: the unsigned subtraction
                // wraps, so first_col = -4 and j = 0 give n = 4.
                uint32_t n = j - (uint32_t)first_col;
                if (wide) {
                    put_rgb555(out, (uint16_t)(video[2 * n] << 8 | video[2 * n + 1]));
                } else {
                    out[0] = 0;
                    out[1] = out[2] = out[3] = video[n];
                }
            } else if (row) {
                framebuffer_pixel(c, row, d, j, out);
            } else {
                std::memset(out, 0, 4);
            }
        }
    }
}

// ---- Life cycle ------------------------------------------------------------------------

av_civic_t *civic_create(config_t *machine, checkpoint_t *stream)
{
    auto *c = static_cast<av_civic_t *>(std::calloc(1, sizeof(av_civic_t)));
    if (!c)
        return nullptr;
    c->vram = static_cast<uint8_t *>(std::calloc(1, CIVIC_VRAM_SIZE));
    c->composite = static_cast<uint8_t *>(std::calloc(1, CIVIC_COMPOSITE_SIZE));
    if (!c->vram || !c->composite) {
        std::free(c->vram);
        std::free(c->composite);
        std::free(c);
        return nullptr;
    }
    c->machine = machine;
    c->clut_mode = 2;
    // The capture clock starts stopped, matching the zero clock_on of a new digitiser.
    c->reg[6] = 1;
    c->sense = machine ? machine->configuration.builtin_sense : 7;
    scheduler_t *sched = machine ? machine->scheduler : nullptr;
    if (stream) {
        ckpt_read(stream, c, CIVIC_SAVED, kSavedType, __FILE__, __LINE__);
        ckpt_read(stream, c->vram, CIVIC_VRAM_SIZE, nullptr, __FILE__, __LINE__);
        // The order matters: recompute rebuilds the display and palette from the restored
        // registers, the line is raised again from the pending flags, and the composite is then
        // drawn with that palette.
        recompute(c);
        slot_line(c, c->vbl_pending || c->field_pending);
        civic_render_composite(c);
        if (sched)
            scheduler_register_event_type(sched, "civic", c, "frame", frame_event);
    } else {
        recompute(c);
        clear_displayed(c);
        if (sched) {
            scheduler_register_event_type(sched, "civic", c, "frame", frame_event);
            scheduler_schedule(sched, frame_event, c, 0, 0, CIVIC_FRAME_NS, false);
        }
    }
    c->video = framebuffer_desc_t{.owner = c, .display = desc_display, .base = desc_base};
    c->node = video_node_create(&c->video, "Video (CIVIC)");
    log_printf(category(), 1, "CIVIC init (Hi-Res 640x480 monitor, 2 MB VRAM)");
    return c;
}

void civic_free(av_civic_t *c)
{
    if (!c)
        return;
    // The node and the scheduler hold pointers to c, so they go before its memory does.
    video_node_free(c->node);
    if (scheduler_t *s = c->machine ? c->machine->scheduler : nullptr)
        scheduler_forget_source(s, c);
    std::free(c->composite);
    std::free(c->vram);
    std::free(c);
}

void civic_checkpoint_save(const av_civic_t *c, checkpoint_t *stream)
{
    if (!c)
        return;
    ckpt_write(stream, c, CIVIC_SAVED, kSavedType, __FILE__, __LINE__);
    // The composite is not saved, as civic_create redraws it. The order here must match its reads.
    ckpt_write(stream, c->vram, CIVIC_VRAM_SIZE, nullptr, __FILE__, __LINE__);
}

void civic_reset(av_civic_t *c)
{
    if (!c)
        return;
    // Only blanks the picture; registers and VRAM keep their contents until the guest writes 1 to
    // register 1.
    c->blank = 1;
    recompute(c);
    c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

void civic_power_on(av_civic_t *c)
{
    if (!c)
        return;
    // Memory is zeroed before recompute, and the visible part is then filled with the background
    // for its depth.
    std::memset(c->vram, 0, CIVIC_VRAM_SIZE);
    recompute(c);
    clear_displayed(c);
    c->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *civic_display(av_civic_t *c)
{
    return c ? &c->display : nullptr;
}

void civic_map(config_t *machine, av_civic_t *c)
{
    if (!machine || !machine->memory || !c)
        return;
    memory_map_add(machine->memory, CIVIC_REG_BASE, 0x2000, "CIVIC", &kRegisterOps, c);
    memory_map_host_region(machine->memory, "civic_vram", c->vram, CIVIC_VRAM_BASE, CIVIC_VRAM_SIZE,
                           1);
    // Pages lead straight to host memory, so guest drawing calls no handler here; the dirty flag
    // that frame_event sets on each frame covers it.
    for (uint32_t page = 0; page < CIVIC_VRAM_SIZE >> MEMORY_PAGE_SHIFT; page++)
        memory_map_ram_page((CIVIC_VRAM_BASE >> MEMORY_PAGE_SHIFT) + page,
                            c->vram + ((size_t)page << MEMORY_PAGE_SHIFT), true);
}
