// Control: the register file, mode set, VBL timer, DAC routing, clock
// synthesiser and VRAM aperture.
#include "machines/tnt/control_video.h"

#include <algorithm>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/tnt/grand_central.h"
#include "machines/tnt/tnt_board.h"

namespace {

// Models the video controller's state and turns it into a host display. Register, DAC and
// synthesiser writes are stored in control_video_t; those that affect the picture run
// control_mode_set, which recomputes geometry, start address, palette and cursor from the stored
// values. Timing is derived on demand by control_retrace_ns, which paces the self-rescheduling
// control_vbl event and the beam position. The interrupt line follows vbl_pending and the enable
// bit in register 25. control_attach has to run first, as it allocates the buffers and registers
// the event.
log_category_t *video_log()
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

control_video_t *ctl(config_t *machine)
{
    return &tnt_board(machine)->control;
}

tnt_video_out_t *vout(config_t *machine)
{
    return &tnt_board(machine)->video;
}

uint32_t bswap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Registers sit 16 bytes apart from $000 to $1F0, and just the first four bytes of a slot answer.
// $050 passes; $054 and $200 do not.
bool off_centre(uint32_t offset)
{
    return (offset & ~0x1F0u) != 0;
}

// Byte offset into VRAM of the first shown pixel. Bit $08 selects the upper 2 MB bank, but has no
// effect while bit $40 makes VRAM linear.
uint32_t frame_start(const control_video_t *c)
{
    uint32_t start = c->regs[19] + 16;
    if ((c->regs[22] & 0x48) == 0x08)
        start += 0x200000;
    return start;
}

// High byte first: $01 and $2C give 300.
uint32_t cursor_pos(const control_video_t *c)
{
    return uint32_t(c->cursor_x[0]) * 256 + c->cursor_x[1];
}

const char *monitor_name(uint32_t w, uint32_t h)
{
    struct geometry {
        uint32_t w, h;
        const char *name;
    };
    static constexpr geometry table[] = {
        {512, 384, "12\" RGB"},
        {640, 480, "13\"/14\" RGB"},
        {640, 870, "15\" Portrait B&W"},
        {1152, 870, "21\" RGB Workstation"},
    };
    for (const geometry &g : table)
        if (g.w == w && g.h == h)
            return g.name;
    return nullptr;
}

// Hertz, computed as 3906400 * p1 * 2^p2 / p0: p0=10, p1=20, p2=1 gives 15625600. Returns 0 for a
// zero p0 or p1, which avoids dividing by zero, and for a p2 of 8 or more.
uint64_t dot_clock(const control_video_t *c)
{
    if (c->p2 >= 8 || !c->p1 || !c->p0)
        return 0;
    return (uint64_t(c->p1) * 3906400ull << c->p2) / c->p0;
}

// The line is a level: high while a blank is pending and register 25 has bit 2 set.
void drive_irq(config_t *machine)
{
    control_video_t *c = ctl(machine);
    gc_set_source(machine, CONTROL_VBL_SOURCE, c->vbl_pending && (c->regs[25] & 4) ? 1 : 0);
}

// Schedules the first blank. vbl_running ensures that repeated writes to register 25 do not stack
// up several events.
void vbl_start(config_t *machine)
{
    control_video_t *c = ctl(machine);
    // Without the card's buffers there is no raster to time.
    if (c->vbl_running || !(c->regs[25] & 4) || !machine->scheduler || !vout(machine)->vram)
        return;
    c->vbl_running = 1;
    scheduler_schedule(machine->scheduler, control_vbl, machine, 0, 0, control_retrace_ns(machine),
                       false);
}

uint32_t sense_read(const control_video_t *c)
{
    static constexpr uint32_t masks[3] = {0x09, 0x12, 0x24};
    uint32_t r = c->regs[21];
    uint32_t code = ~c->sense_inv & 7;
    uint32_t v = r & 0x3F;
    for (int n = 0; n < 3; n++)
        if ((code >> n) & 1 && (r & masks[n]))
            v |= 1u << (6 + n);
    return v;
}

uint32_t reg_read(config_t *machine, int i)
{
    control_video_t *c = ctl(machine);
    switch (i) {
    case 0: {
        // Register 7 counts half lines, so 1050 means 525 lines. Values outside 2 to 8193 fall
        // back to 525.
        uint32_t lines = c->regs[7] >= 2 && c->regs[7] <= 8193 ? c->regs[7] / 2 : 525;
        uint32_t line = 0;
        return tnt_video_beam_line(machine, control_retrace_ns(machine), lines, &line) ? line : 0;
    }
    case 21:
        return sense_read(c);
    case 26:
        return c->vbl_pending ? 4 : 0;
    default:
        return c->regs[i];
    }
}

void reg_write(config_t *machine, int i, uint32_t value)
{
    control_video_t *c = ctl(machine);
    log_printf(video_log(), 2, "Control: reg[%u] = $%08X", unsigned(i), value);
    // Stored before the switch because the handlers below read the register back from regs.
    c->regs[i] = value;
    switch (i) {
    case 2:
    case 3:
    case 10:
    case 11:
    case 19:
    case 20:
    case 22:
    case 23:
        control_mode_set(machine);
        break;
    case 7:
    // Registers 7 and 9 affect timing but not the picture, so no mode set is needed; the next
    // scheduled blank uses the new period.
    case 9:
        control_log_retrace(machine);
        break;
    case 18:
        // Bit $400 here both blanks the picture and forces the fallback period, so both are
        // refreshed.
        control_mode_set(machine);
        control_log_retrace(machine);
        break;
    case 25:
        // A pending blank survives just when bits 2 and 3 are both set. Writing 4 drops it and
        // leaves the timer running; writing $C keeps it.
        if ((value & 0xC) != 0xC)
            c->vbl_pending = 0;
        if (value & 4)
            vbl_start(machine);
        // Comes last so that the line reflects the pending flag and enable bit as just updated.
        drive_irq(machine);
        break;
    case 26:
        // Writing any value acknowledges the blank. The timer is not touched, so the next one
        // still arrives.
        c->vbl_pending = 0;
        gc_set_source(machine, CONTROL_VBL_SOURCE, 0);
        break;
    default:
        break;
    }
}

// Shared by attach and reset. vbl_running is left alone because an event may still be scheduled;
// when it fires and finds register 25 zero, control_vbl clears the flag and stops.
void clear_state(config_t *machine)
{
    control_video_t *c = ctl(machine);
    std::memset(c->regs, 0, sizeof c->regs);
    c->vbl_pending = 0;
    c->dac = {};
    c->rad_ctrl = 0;
    c->misc_21 = 0;
    c->cursor_x[0] = c->cursor_x[1] = 0;
    c->palette = {};
    c->p0 = c->p1 = c->p2 = 0;
    gc_set_source(machine, CONTROL_VBL_SOURCE, 0);
    control_mode_set(machine);
}

// Maps an aperture offset to VRAM, or returns null where nothing answers. With bit $40 of register
// 22 set, the 4 MB repeat linearly. Otherwise each 8 MB span shows the lower 2 MB at $000000 and
// the upper 2 MB at $600000, with a hole between: $600010 lands on VRAM byte $200010.
uint8_t *vram_byte(config_t *machine, uint32_t a)
{
    control_video_t *c = ctl(machine);
    uint8_t *vram = vout(machine)->vram;
    if (!vram)
        return nullptr;
    if (c->regs[22] & 0x40)
        return vram + (a & 0x3FFFFF);
    uint32_t p = a & 0x7FFFFF;
    if (p < 0x200000)
        return vram + p;
    if (p < 0x600000)
        return nullptr;
    return vram + ((a & 0x1FFFFF) | 0x200000);
}

}  // namespace

uint64_t control_retrace_ns(config_t *machine)
{
    control_video_t *c = ctl(machine);
    uint64_t dot = dot_clock(c);
    // Without a usable clock or totals, or while bit $400 blanks the output, a fixed period keeps
    // blanks coming.
    if (!dot || c->regs[9] == 0 || c->regs[7] < 2 || (c->regs[18] & 0x400))
        return TNT_VIDEO_FALLBACK_NS;
    // Register 9 counts pairs of clocks less two: 430 gives 864 clocks per line. The 64-bit factor
    // keeps the doubling from overflowing.
    return tnt_video_retrace_ns(2ull * c->regs[9] + 4, c->regs[7] / 2, dot);
}

void control_log_retrace(config_t *machine)
{
    control_video_t *c = ctl(machine);
    uint64_t dot = dot_clock(c);
    uint64_t period = control_retrace_ns(machine);
    unsigned long long hz = period > 1000000000ull ? 0 : 1000000000ull / period;
    // Two decimals without floating point: a period of 15000000 ns gives 6666 % 100, printed as
    // 66.66 Hz.
    unsigned long long hundredths = (100000000000ull / period) % 100;
    log_printf(video_log(), 2,
               "Control: retrace %llu ns (%llu.%02llu Hz)%s: dot %llu Hz (p0=%u p1=%u p2=%u) "
               "htotal=%u vtotal=%u",
               (unsigned long long)period, hz, hundredths,
               !dot && period == TNT_VIDEO_FALLBACK_NS ? " [fallback]" : "",
               (unsigned long long)dot, c->p0, c->p1, c->p2, 2 * c->regs[9] + 4, c->regs[7] / 2);
}

void control_mode_set(config_t *machine)
{
    control_video_t *c = ctl(machine);
    tnt_video_out_t *out = vout(machine);
    // A null blank buffer means the output has not been allocated, so there is nothing to place.
    if (!out->blank)
        return;
    display_t *head = &out->head;
    uint32_t bpp = tnt_video_depth_bpp(c->rad_ctrl);
    const uint32_t *r = c->regs;
    // Horizontal edges are in pairs of pixels: 700 and 380 give 640. If they are not in order, the
    // width comes from the row stride in register 20, so 1280 bytes at 16 bpp is also 640.
    uint32_t width = r[10] > r[11] ? (r[10] - r[11]) * 2 : r[20] ? r[20] / (bpp / 8) : 640;
    if (width < 1 || width > 2048)
        width = 640;
    // Vertical edges are in half lines: 1000 and 40 give 480. The order test also prevents
    // unsigned wraparound.
    uint32_t height = r[2] > r[3] ? (r[2] - r[3]) / 2 : 480;
    if (height < 1 || height > 1536)
        height = 480;
    head->format = tnt_video_depth_format(c->rad_ctrl);
    head->transfer = nullptr;
    uint32_t stride = r[20] ? r[20] : (bpp / 8) * width;
    uint32_t start = frame_start(c);
    // The picture shows if a stride is set, blanking is off and the whole frame lies inside VRAM.
    // The sum is done in 64 bits so that a huge guest stride cannot wrap and pass the test;
    // tnt_video_place gets the result.
    bool shows = r[20] && !(r[18] & 0x400) && stride && height && out->vram &&
                 uint64_t(start) + uint64_t(height) * stride <= TNT_VRAM_SIZE;
    tnt_video_place(out, shows, width, height, stride, start);
    tnt_video_palette_apply(out, c->palette.clut, c->rad_ctrl);
    tnt_video_cursor_composite(out, &c->palette, c->rad_ctrl, cursor_pos(c), start, TNT_VRAM_SIZE);
    head->dirty[0] = head->dirty[1] = head->dirty[2] = 1;
    const char *name = monitor_name(width, height);
    log_printf(video_log(), 2,
               "Control: mode: %ux%u%s%s %ubpp stride=%u mode_reg=%u rad_ctrl=$%02X clut=%s%s",
               width, height, name ? " " : "", name ? name : "", bpp, stride, r[23], c->rad_ctrl,
               head->clut ? "yes" : "no", head->pixels == out->blank ? " BLANKED" : "");
}

int control_attach(config_t *machine, uint8_t sense_code)
{
    control_video_t *c = ctl(machine);
    // Stored inverted; sense_read inverts it again, so hires code 6 is kept as 1.
    c->sense_inv = uint8_t(~sense_code & 7);
    // On failure this returns before the event type is registered or any register is cleared.
    if (tnt_video_alloc(machine, "Control") != 0)
        return -1;
    if (machine->scheduler)
        scheduler_register_event_type(machine->scheduler, "control", machine, "vbl", control_vbl);
    // Has to follow the allocation, since the mode set it ends with does nothing without the blank
    // buffer.
    clear_state(machine);
    vout(machine)->head.dirty[DISPLAY_DIRTY_GAMMA] = 1;
    return 0;
}

void control_reset(config_t *machine)
{
    clear_state(machine);
}

// The display head is derived data, so it is rebuilt here from the restored registers, DAC state
// and VRAM.
void control_after_restore(config_t *machine)
{
    if (vout(machine)->vram)
        control_mode_set(machine);
}

// Composites the cursor anew and marks the frame dirty. VRAM writes set no dirty flag themselves,
// so this is how drawing by the guest gets reported.
void control_frame(config_t *machine)
{
    control_video_t *c = ctl(machine);
    tnt_video_out_t *out = vout(machine);
    if (!out->blank)
        return;
    tnt_video_cursor_composite(out, &c->palette, c->rad_ctrl, cursor_pos(c), frame_start(c),
                               TNT_VRAM_SIZE);
    out->head.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

void control_vbl(void *owner, uint64_t)
{
    config_t *machine = static_cast<config_t *>(owner);
    control_video_t *c = ctl(machine);
    // Cleared before the enable test, so that if the guest has turned blanks off, a later write to
    // register 25 can start the timer again.
    c->vbl_running = 0;
    if (!(c->regs[25] & 4))
        return;
    c->vbl_pending = 1;
    gc_set_source(machine, CONTROL_VBL_SOURCE, 1);
    c->vbl_running = 1;
    // One-shot events are chained, with the period recomputed for each, so new clock or timing
    // values apply from the next blank.
    scheduler_schedule(machine->scheduler, control_vbl, machine, 0, 0, control_retrace_ns(machine),
                       false);
}

uint8_t control_reg_read8(config_t *machine, uint32_t offset)
{
    if (off_centre(offset & ~3u)) {
        log_printf(video_log(), 1, "Control: register read off-centre +$%03X", offset);
        return 0;
    }
    // Bytes are little-endian: for $11223344, offset 0 gives $44 and offset 3 gives $11.
    return uint8_t(reg_read(machine, int(offset >> 4) & 31) >> (8 * (offset & 3)));
}

uint16_t control_reg_read16(config_t *machine, uint32_t offset)
{
    return uint16_t(control_reg_read8(machine, offset) << 8 |
                    control_reg_read8(machine, offset + 1));
}

uint32_t control_reg_read32(config_t *machine, uint32_t offset)
{
    if (off_centre(offset)) {
        log_printf(video_log(), 1, "Control: register read off-centre +$%03X", offset);
        return 0;
    }
    // Swapped to match the byte order above, so $11223344 reads as $44332211 in a single 32-bit
    // access.
    return bswap32(reg_read(machine, int(offset >> 4) & 31));
}

void control_reg_write8(config_t *machine, uint32_t offset, uint8_t value)
{
    if (off_centre(offset & ~3u)) {
        log_printf(video_log(), 1, "Control: register write off-centre +$%03X = $%08X", offset,
                   uint32_t(value));
        return;
    }
    int i = int(offset >> 4) & 31;
    uint32_t shift = 8 * (offset & 3);
    // Merges into the stored value rather than what a read would return, as registers 0, 21 and 26
    // read back something else. Writing $AB at offset $51 turns $11223344 in register 5 into
    // $1122AB44.
    uint32_t v = (ctl(machine)->regs[i] & ~(0xFFu << shift)) | uint32_t(value) << shift;
    reg_write(machine, i, v);
}

void control_reg_write16(config_t *machine, uint32_t offset, uint16_t value)
{
    // Two separate byte writes, so the register's side effects run twice, the first time with one
    // half still old.
    control_reg_write8(machine, offset, uint8_t(value >> 8));
    control_reg_write8(machine, offset + 1, uint8_t(value));
}

void control_reg_write32(config_t *machine, uint32_t offset, uint32_t value)
{
    if (off_centre(offset)) {
        log_printf(video_log(), 1, "Control: register write off-centre +$%03X = $%08X", offset,
                   value);
        return;
    }
    reg_write(machine, int(offset >> 4) & 31, bswap32(value));
}

uint8_t control_vram_read8(config_t *machine, uint32_t offset)
{
    uint8_t *p = vram_byte(machine, offset);
    return p ? *p : 0;
}

void control_vram_write8(config_t *machine, uint32_t offset, uint8_t value)
{
    if (uint8_t *p = vram_byte(machine, offset))
        *p = value;
}

uint32_t control_vram_read32(config_t *machine, uint32_t offset)
{
    uint32_t v = 0;
    // The bank decoding applies per byte, so bytes that fall in the hole read as 0 while their
    // neighbours still read VRAM.
    for (uint32_t k = 0; k < 4; k++)
        v = v << 8 | control_vram_read8(machine, offset + k);
    return v;
}

void control_vram_write32(config_t *machine, uint32_t offset, uint32_t value)
{
    for (uint32_t k = 0; k < 4; k++)
        control_vram_write8(machine, offset + k, uint8_t(value >> (24 - 8 * k)));
}

namespace {

uint8_t dac_read(config_t *machine, uint32_t offset, bool peek)
{
    control_video_t *c = ctl(machine);
    // Group 2 is the indexed misc register, handled here because some indices have fields of their
    // own; other groups go to the shared DAC code. Reading misc changes nothing, so peek does not
    // matter there.
    if (((offset >> 4) & 3) != 2)
        return tnt_video_dac_read(&c->dac, &c->palette, offset, peek);
    switch (uint8_t index = c->dac.write_index) {
    case 0x10:
        return c->cursor_x[0];
    case 0x11:
        return c->cursor_x[1];
    case 0x20:
        return c->rad_ctrl;
    case 0x21:
        return c->misc_21;
    default:
        return c->misc[index];
    }
}

}  // namespace

uint8_t control_dac_read(config_t *machine, uint32_t offset)
{
    return dac_read(machine, offset, false);
}

uint8_t control_dac_peek(config_t *machine, uint32_t offset)
{
    return dac_read(machine, offset, true);
}

void control_dac_write(config_t *machine, uint32_t offset, uint8_t value)
{
    control_video_t *c = ctl(machine);
    switch ((offset >> 4) & 3) {
    case 1:
        log_printf(video_log(), 4, "Control: cursor data [%u.%u] = $%02X (pc=%08X)",
                   c->dac.write_index, c->palette.cursor_counter, value,
                   machine->ppc ? machine->ppc->pc : 0);
        // No redraw is needed here, as control_frame composites the cursor again when it next
        // runs.
        tnt_video_dac_write(&c->dac, &c->palette, offset, value, nullptr);
        return;
    case 2: {
        uint8_t index = c->dac.write_index;
        log_printf(video_log(), 2, "Control: RaDACal misc[$%02X] = $%02X", index, value);
        if (index == 0x10)
            c->cursor_x[0] = value;
        else if (index == 0x11)
            c->cursor_x[1] = value;
        else if (index == 0x21)
            c->misc_21 = value;
        else if (index == 0x20) {
            // Holds the pixel depth and the cursor enable, so the format, stride and palette must
            // all be worked out again.
            c->rad_ctrl = value;
            control_mode_set(machine);
        } else
            c->misc[index] = value;
        return;
    }
    default: {
        uint8_t index = 0;
        // When the shared code reports a changed entry, index names it and the palette is
        // reapplied to the display.
        if (tnt_video_dac_write(&c->dac, &c->palette, offset, value, &index)) {
            const uint8_t *e = c->palette.clut[index];
            log_printf(video_log(), 3, "Control: CLUT[$%02X] = %02X %02X %02X", index, e[0], e[1],
                       e[2]);
            tnt_video_palette_apply(vout(machine), c->palette.clut, c->rad_ctrl);
        }
        return;
    }
    }
}

bool control_iic_write(config_t *machine, uint8_t address, const uint8_t *data, int length)
{
    if (address != 0x50)
        return false;
    control_video_t *c = ctl(machine);
    // The first byte, 1 to 3, selects p0 to p2 and the second is its value: {2, 20} sets p1 to 20.
    // Bytes after those are ignored.
    if (length >= 2 && data[0] >= 1 && data[0] <= 3) {
        uint8_t *p[3] = {&c->p0, &c->p1, &c->p2};
        *p[data[0] - 1] = data[1];
        log_printf(video_log(), 2, "Control: clock synthesiser p%u = %u", unsigned(data[0] - 1),
                   unsigned(data[1]));
        // Logged just after p2, so that a load in ascending order gives one line instead of three
        // with half-updated clocks.
        if (data[0] == 3)
            control_log_retrace(machine);
    } else {
        log_printf(video_log(), 1, "Control: clock synthesiser write ignored (sub=$%02X len=%d)",
                   length > 0 ? data[0] : 0, length);
    }
    // True even for an ignored write, because the address did match this device.
    return true;
}

void control_state_encode(const control_video_t *c, uint8_t *out)
{
    // Clears the two bytes after offset 1201 as well, so the block has no undefined contents.
    std::memset(out, 0, CONTROL_STATE_SIZE);
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 4; k++)
            out[i * 4 + k] = uint8_t(c->regs[i] >> (8 * k));
    out[128] = c->vbl_pending;
    out[129] = c->vbl_running;
    std::memcpy(out + 130, &c->dac, 8);
    out[138] = c->rad_ctrl;
    out[139] = c->misc_21;
    out[140] = c->cursor_x[0];
    out[141] = c->cursor_x[1];
    std::memcpy(out + 142, c->misc, 256);
    // The copies at 130, 142 and 398 take 8, 256 and 800 bytes and end where the next field
    // starts. Changing those structures' layout changes the checkpoint format.
    std::memcpy(out + 398, &c->palette, 800);
    out[1198] = c->p0;
    out[1199] = c->p1;
    out[1200] = c->p2;
    out[1201] = c->sense_inv;
}

// Fills in the fields alone, without touching the display; control_after_restore has to follow to
// rebuild it.
void control_state_decode(control_video_t *c, const uint8_t *in)
{
    for (int i = 0; i < 32; i++) {
        c->regs[i] = 0;
        for (int k = 0; k < 4; k++)
            c->regs[i] |= uint32_t(in[i * 4 + k]) << (8 * k);
    }
    c->vbl_pending = in[128];
    c->vbl_running = in[129];
    std::memcpy(&c->dac, in + 130, 8);
    c->rad_ctrl = in[138];
    c->misc_21 = in[139];
    c->cursor_x[0] = in[140];
    c->cursor_x[1] = in[141];
    std::memcpy(c->misc, in + 142, 256);
    std::memcpy(&c->palette, in + 398, 800);
    c->p0 = in[1198];
    c->p1 = in[1199];
    c->p2 = in[1200];
}

// Initialised by position, so a new entry must keep the member order of tnt_video_ops_t. The
// synthesiser hook control_iic_write is not part of this table.
const tnt_video_ops_t control_video_ops = {
    nullptr, control_dac_read,      control_dac_peek, control_dac_write, control_reset, nullptr,
    nullptr, control_after_restore, nullptr,          control_frame,     nullptr,
};
