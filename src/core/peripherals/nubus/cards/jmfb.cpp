/*
 * Models a frame buffer controller and the NuBus card built around it. Guest accesses to a 1 KB
 * register window pass through the kWindow handlers, which split the offset into 256-byte blocks:
 * three go to the controller through jmfb_reg_read, jmfb_reg_peek and jmfb_reg_write, the fourth
 * to the card's own latches. Registers live in jmfb_regs_t, while jmfb_host_t lends the controller
 * its display, VRAM and colour table, so jmfb_init must fill it before any access. Register
 * changes that affect the picture end in jmfb_update_display, which derives the display_t from the
 * registers.
 */
#include "core/peripherals/nubus/cards/jmfb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"

// ---- The controller --------------------------------------------------------

namespace {

// Keeps the read index equal to the write index unless bit 0 of flags separates the two.
void follow_write_index(jmfb_regs_t *r)
{
    if (!(r->flags & 1))
        r->read_index = r->write_index;
}

// Resetting the counter abandons a half-loaded colour, so the next data write counts as the first
// component of the new entry.
void set_clut_index(jmfb_regs_t *r, uint8_t index)
{
    r->write_index = index;
    follow_write_index(r);
    r->counter = 0;
}

// Collects components until a colour is complete, then stores it and steps to the next entry. A
// driver can therefore set the index once and stream a whole table. Three writes make a colour, or
// four when bit 1 of flags is set.
void colour_data(jmfb_regs_t *r, jmfb_host_t *host, uint16_t value)
{
    // The latch supplies the high half of this component and is then cleared, so it affects one
    // write only.
    r->slots[r->counter % 3] = (uint32_t)r->clut_latch << 16 | value;
    r->clut_latch = 0;
    r->components[r->counter % 4] = (uint8_t)value;
    r->counter++;
    if (r->counter < ((r->flags & 2) ? 4 : 3))
        return;
    uint8_t rgb[3];
    // Two zero components followed by one above 255 are read as a packed colour: $00332211 gives
    // red $11, green $22, blue $33. A last component below 256 is an ordinary blue.
    if (r->slots[0] == 0 && r->slots[1] == 0 && r->slots[2] >= 256) {
        // One packed colour in the last component.
        rgb[0] = (uint8_t)r->slots[2];
        rgb[1] = (uint8_t)(r->slots[2] >> 8);
        rgb[2] = (uint8_t)(r->slots[2] >> 16);
    } else {
        for (int i = 0; i < 3; i++)
            rgb[i] = (uint8_t)r->slots[i];
    }
    // Without a colour table nothing is stored, but the index still advances.
    if (host->clut) {
        uint8_t *e = host->clut + 4 * r->write_index;
        std::memcpy(e, rgb, 3);
        e[3] = 255;
    }
    r->write_index++;
    follow_write_index(r);
    r->counter = 0;
    if (host->display)
        host->display->dirty[DISPLAY_DIRTY_CLUT] = 1;
}

// Bits 3 and 4 hold the depth code, and bit 1 turns code 3 into direct colour: $18 selects 8 bpp,
// $1A selects 32 bpp.
uint32_t clut_format(uint16_t ctrl)
{
    uint32_t depth = (ctrl >> 3) & 3;
    if (depth == 3 && (ctrl & 2))
        return DISPLAY_32BPP_XRGB;
    return depth;  // 1bpp, 2bpp, 4bpp and 8bpp_clut are 0..3
}

// Handles the control block. The registers are 16 bits wide and sit in the low half of each
// longword, at +2, +6, +$A and +$E.
void write_control(jmfb_regs_t *r, jmfb_host_t *host, uint32_t offset, uint16_t value)
{
    log_category_t *log = video_card_log();
    switch (offset) {
    // High halves are dropped without a log entry, since each 32-bit write from wr32 also produces
    // one.
    case 0x00:
    case 0x04:
    case 0x08:
    case 0x0C:
        return;
    case 0x02:
        // Only bits 9 to 11 are kept, and a master reset then clears them as well. Reads of this
        // offset return the sense code instead of csr.
        r->csr = value & 0x0E00;
        if (value & 0x8000) {
            r->csr = 0;
            follow_write_index(r);
            r->counter = 0;
            log_printf(log, 2, "%s CSR: VRSTB master reset", host->name);
        }
        if (value & 0x2000)
            log_printf(log, 3, "%s CSR: REFEN set", host->name);
        if (value & 0x1000)
            log_printf(log, 3, "%s CSR: VIDGO set (video transfer enabled)", host->name);
        return;
    case 0x06:
        r->lsr = value;
        log_printf(log, 3, "%s LSR write %04x (accept-and-log)", host->name, value);
        return;
    case 0x0A:
        r->base = value;
        // A base write ends the blanking that jmfb_reset starts. The flag must be cleared before
        // the update, or the display would stay on the black buffer.
        r->blank = 0;
        jmfb_update_display(r, host);
        if (host->display)
            host->display->dirty[DISPLAY_DIRTY_FRAME] = 1;
        return;
    case 0x0E:
        // A zero here is stored, but jmfb_update_display then returns early and the display keeps
        // its last geometry.
        r->row_longs = value;
        jmfb_update_display(r, host);
        if (host->display)
            host->display->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
        return;
    default:
        log_printf(log, 2, "%s block write at +%02x = %04x (unmodeled)", host->name, offset, value);
    }
}

void write_stopwatch(jmfb_regs_t *r, jmfb_host_t *host, uint32_t offset, uint16_t value)
{
    switch (offset) {
    case 0x3C:
    case 0x48:
    case 0xC0:
        return;
    case 0x3E:
        r->swic = value;
        if (value & 1)
            log_printf(video_card_log(), 2, "%s SWICReg: soft reset", host->name);
        return;
    case 0x4A:
        // Any value written here acknowledges the interrupt that jmfb_vbl raised. A host without a
        // card has none to lower.
        if (host->card)
            nubus_deassert_irq(host->card);
        return;
    case 0xC2:
        r->stopwatch_status = value;
        return;
    default:
        log_printf(video_card_log(), 2, "%s Stopwatch block write at +%02x = %04x (unmodeled)",
                   host->name, offset, value);
    }
}

void write_clut(jmfb_regs_t *r, jmfb_host_t *host, uint32_t offset, uint16_t value)
{
    switch (offset) {
    case 0x00:
    case 0x08:
        return;
    case 0x02:
        set_clut_index(r, (uint8_t)value);
        return;
    case 0x04:
        // Holds the high half of a colour until the write at +6. This is why a 32-bit write has to
        // deliver its high half first.
        r->clut_latch = value;
        return;
    case 0x06:
        colour_data(r, host, value);
        return;
    case 0x0A: {
        r->clut_ctrl = value;
        uint32_t format = clut_format(value);
        // The control word is always stored, but the display is rebuilt only when the pixel format
        // really changes, because width and stride depend on it.
        if (host->display && host->display->format != format) {
            host->display->format = format;
            jmfb_update_display(r, host);
            host->display->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
        }
        return;
    }
    default:
        log_printf(video_card_log(), 2, "%s CLUT block write at +%02x = %04x (unmodeled)",
                   host->name, offset, value);
    }
}

// The controller's reads; peek leaves the Stopwatch status alone and logs
// nothing.
uint16_t read_reg(jmfb_regs_t *r, const jmfb_host_t *host, uint32_t block, uint32_t offset,
                  bool peek)
{
    const char *what = nullptr;
    if (block == 0) {
        switch (offset) {
        case 0x00:
        case 0x04:
        case 0x08:
        case 0x0C:
            return 0;
        case 0x02:
            // The sense code appears in bits 9 to 11: code 6 reads as $0C00.
            return (uint16_t)((r->sense & 7) << 9);
        case 0x06:
            return r->lsr;
        case 0x0A:
            return r->base;
        case 0x0E:
            return r->row_longs;
        default:
            what = "%s block read at +%02x (unmodeled, returning 0)";
        }
    } else if (block == 1) {
        switch (offset) {
        case 0x3C:
        case 0xC0:
            return 0;
        case 0x3E:
            return r->swic;
        case 0xC2:
            // Bit 2 flips on each read, so a guest loop waiting for it to change comes to an end.
            // A peek returns the value the next read would give without flipping it.
            if (peek)
                return (r->stopwatch_status ^ 4) & 4;
            r->stopwatch_status ^= 4;
            return r->stopwatch_status & 4;
        default:
            what = "%s Stopwatch block read at +%02x (unmodeled)";
        }
    } else if (block == 2) {
        switch (offset) {
        case 0x00:
        case 0x08:
            return 0;
        case 0x02:
            return r->write_index;
        case 0x0A:
            return r->clut_ctrl;
        default:
            what = "%s CLUT block read at +%02x (unmodeled)";
        }
    }
    // The chosen format string takes the host name and the offset, so a new message must keep
    // those two arguments in that order.
    if (what && !peek)
        log_printf(video_card_log(), 2, what, host->name, offset);
    return 0;
}

}  // namespace

// Entry point for guest writes. Blocks above 2 are ignored, as is a call without registers or
// host.
void jmfb_reg_write(jmfb_regs_t *regs, jmfb_host_t *host, uint32_t block, uint32_t offset,
                    uint16_t value)
{
    if (!regs || !host)
        return;
    if (block == 0)
        write_control(regs, host, offset, value);
    else if (block == 1)
        write_stopwatch(regs, host, offset, value);
    else if (block == 2)
        write_clut(regs, host, offset, value);
}

uint16_t jmfb_reg_read(jmfb_regs_t *regs, jmfb_host_t *host, uint32_t block, uint32_t offset)
{
    return regs && host ? read_reg(regs, host, block, offset, false) : 0;
}

uint16_t jmfb_reg_peek(const jmfb_regs_t *regs, const jmfb_host_t *host, uint32_t block,
                       uint32_t offset)
{
    if (!regs || !host)
        return 0;
    // read_reg takes mutable registers, so it works on a copy and the caller's const state can't
    // change.
    jmfb_regs_t copy = *regs;
    return read_reg(&copy, host, block, offset, true);
}

// Derives width, stride and start address from row_longs, base and the current format, and must
// run after any of them changes. With row_longs 0 it leaves the display as it is, which also keeps
// the stride used as a divisor below from being zero.
void jmfb_update_display(jmfb_regs_t *regs, jmfb_host_t *host)
{
    if (!regs || !host || !host->display || !regs->row_longs)
        return;
    display_t *d = host->display;
    uint32_t width, stride, start;
    if (d->format == DISPLAY_32BPP_XRGB) {
        // In direct colour 240 row longs give 640 pixels and a stride of 2560 bytes. The division
        // drops remainders.
        width = regs->row_longs * 8u / 3;
        stride = regs->row_longs * 32u / 3;
        start = regs->base * 256u / 3;
    } else {
        // At 1 bpp 20 row longs give 640 pixels and a stride of 80 bytes, and base 80 starts the
        // picture at byte 2560.
        width = regs->row_longs * 32u / (uint32_t)display_bpp(d->format);
        stride = regs->row_longs * 4u;
        start = regs->base * 32u;
    }
    // While blanked, the display points at a separate black buffer, so the VRAM contents stay
    // untouched. The height is cut to the rows that buffer holds at the current stride.
    if (regs->blank) {
        d->width = width;
        d->pixels = host->alt;
        if (host->alt) {
            d->stride = stride;
            d->height = (uint32_t)(host->alt_size / stride) < regs->rows
                            ? (uint32_t)(host->alt_size / stride)
                            : regs->rows;
            video_card_fill_black(host->alt, host->alt_size, d->format, stride, d->height);
        } else {
            d->height = d->stride = 0;
        }
        return;
    }
    // The frame must fit the VRAM from its start offset; the 64-bit product can't wrap and pass by
    // mistake. Otherwise pixels becomes null with zero height and stride, a state readers of the
    // display must expect.
    if (regs->rows && host->vram && (uint64_t)stride * regs->rows + start <= host->vram_size) {
        d->width = width;
        d->height = regs->rows;
        d->stride = stride;
        d->pixels = host->vram + start;
    } else {
        d->pixels = nullptr;
        d->height = d->stride = 0;
    }
}

// ---- The 8•24 card ---------------------------------------------------------

namespace {

// Offsets from the slot's base address. The register window lies above the VRAM mapping that
// starts at the base.
constexpr uint32_t kRegWindow = 0x200000;
constexpr uint32_t kRegWindowSize = 0x400;
constexpr uint32_t kVramAlias = 0x900000;
constexpr uint32_t kRomWindow = 0xFE0000;

jmfb_priv_t *state(nubus_card_t *card)
{
    return static_cast<jmfb_priv_t *>(card->priv);
}

const monitor_info_t *card_modes()
{
    const nubus_card_desc_t *entry = nubus_card_lookup("mdc_8_24");
    return entry ? entry->modes : nullptr;
}

// The row a sense code selects; NULL for 7 (no monitor).
const monitor_info_t *row_for_sense(uint8_t sense)
{
    // Several codes share a monitor: 0 and 3, 1 and 5, 4 and 6. The null name for 7 stops the
    // search before it starts.
    static constexpr const char *rows[8] = {"21in_rgb", "15in_bw", "12in_rgb", "21in_rgb",
                                            "13in_rgb", "15in_bw", "13in_rgb", nullptr};
    const char *name = rows[sense & 7];
    for (const monitor_info_t *r = card_modes(); name && r && r->id; r++)
        if (std::strcmp(r->id, name) == 0)
            return r;
    return nullptr;
}

bool custom_geometry(const nubus_slot_t *record, uint32_t *width, uint32_t *height, uint32_t *depth)
{
    // The empty check comes first, so a record without a custom mode never reaches the parser.
    return record->custom_mode[0] &&
           nubus_parse_custom_mode(record->custom_mode, width, height, depth, nullptr);
}

// Returns the latches at +2, +6 and +$A. The other half-words up to +$E read as 0 without a log
// entry.
uint16_t endeavor_read(jmfb_priv_t *p, uint32_t offset, bool peek)
{
    switch (offset) {
    case 0x02:
        return p->endeavor[0];
    case 0x06:
        return p->endeavor[1];
    case 0x0A:
        return p->endeavor[2];
    case 0x00:
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x0E:
        return 0;
    default:
        if (!peek)
            log_printf(video_card_log(), 2, "JMFB: Endeavor block read at +%02x (unmodeled)",
                       offset);
        return 0;
    }
}

void endeavor_write(jmfb_priv_t *p, uint32_t offset, uint16_t value)
{
    // Latches sit in the low half of each longword, and offset >> 2 gives the index: +$A is latch
    // 2. Writes to the high halves are dropped silently; other offsets are logged.
    if (offset <= 0x0E && (offset & 3) == 2) {
        p->endeavor[offset >> 2] = value;
        log_printf(video_card_log(), 3, "JMFB: Endeavor +%02x = %04x (accept-and-log)", offset,
                   value);
    } else if (offset > 0x0C || (offset & 3)) {
        log_printf(video_card_log(), 2, "JMFB: Endeavor block write at +%02x = %04x (unmodeled)",
                   offset, value);
    }
}

uint16_t window_read16(jmfb_priv_t *p, uint32_t offset, bool peek)
{
    // The mask is $3FE: it keeps the offset inside the window and makes it even. Offset $206
    // becomes block 2, byte 6.
    offset &= kRegWindowSize - 2;
    uint32_t block = offset >> 8, byte = offset & 255;
    uint16_t v = block == 3 ? endeavor_read(p, byte, peek)
                 : peek     ? jmfb_reg_peek(&p->regs, &p->host, block, byte)
                            : jmfb_reg_read(&p->regs, &p->host, block, byte);
    if (!peek)
        log_printf(video_card_log(), 5, "JMFB rd %d:%02x = %04x", (int)block, byte, v);
    return v;
}

void window_write16(jmfb_priv_t *p, uint32_t offset, uint16_t value)
{
    offset &= kRegWindowSize - 2;
    uint32_t block = offset >> 8, byte = offset & 255;
    log_printf(video_card_log(), 5, "JMFB wr %d:%02x = %04x", (int)block, byte, value);
    if (block == 3)
        endeavor_write(p, byte, value);
    else
        jmfb_reg_write(&p->regs, &p->host, block, byte, value);
}

jmfb_priv_t *priv_of(void *data)
{
    return static_cast<jmfb_priv_t *>(data);
}
uint16_t rd16(void *d, uint32_t o)
{
    return window_read16(priv_of(d), o, false);
}
uint16_t pk16(void *d, uint32_t o)
{
    return window_read16(priv_of(d), o, true);
}
// A byte read performs the full 16-bit register read, side effects included, and picks one half.
// Even offsets give the high byte, as the guest is big-endian.
uint8_t rd8(void *d, uint32_t o)
{
    uint16_t v = rd16(d, o & ~1u);
    return (uint8_t)((o & 1) ? v : v >> 8);
}
uint8_t pk8(void *d, uint32_t o)
{
    uint16_t v = pk16(d, o & ~1u);
    return (uint8_t)((o & 1) ? v : v >> 8);
}
uint32_t rd32(void *d, uint32_t o)
{
    return (uint32_t)rd16(d, o) << 16 | rd16(d, o + 2);
}
uint32_t pk32(void *d, uint32_t o)
{
    return (uint32_t)pk16(d, o) << 16 | pk16(d, o + 2);
}
void wr16(void *d, uint32_t o, uint16_t v)
{
    window_write16(priv_of(d), o, v);
}
void wr8(void *d, uint32_t o, uint8_t v)
{
    jmfb_priv_t *p = priv_of(d);
    // A byte anywhere in $200 to $203 sets the colour index directly. Sent through the 16-bit
    // path, a byte at $200 would land in the ignored high half and be lost.
    if (o >= 0x200 && o <= 0x203)
        set_clut_index(&p->regs, v);
    else
        window_write16(p, o & ~1u, (uint16_t)(v * 0x0101u));
}
// The high half must go first: for a colour at $204 it fills the latch that the write at $206 then
// consumes.
void wr32(void *d, uint32_t o, uint32_t v)
{
    wr16(d, o, (uint16_t)(v >> 16));
    wr16(d, o + 2, (uint16_t)v);
}

// The entries are positional: reads, writes, then peeks, each in 8, 16 and 32 bits. The peeks let
// memory be inspected without flipping the Stopwatch status.
constexpr memory_ops_t kWindow = {rd8, rd16, rd32, wr8, wr16, wr32, pk8, pk16, pk32, nullptr};

// Also accepts a partly built state: calloc zeroed the pointers, and free ignores null.
void priv_free(jmfb_priv_t *p)
{
    if (!p)
        return;
    std::free(p->vram);
    std::free(p->alt);
    std::free(p);
}

// Builds the card's state and maps its memory. It returns -1 with everything freed if the state or
// the VRAM can't be allocated; failing to get the blanking buffer is tolerated.
int jmfb_init(nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *record)
{
    jmfb_priv_t *p = static_cast<jmfb_priv_t *>(std::calloc(1, sizeof(jmfb_priv_t)));
    if (p)
        p->vram = static_cast<uint8_t *>(std::calloc(1, JMFB_VRAM_SIZE));
    if (!p || !p->vram) {
        priv_free(p);
        return -1;
    }
    p->card = card;
    p->base = video_card_slot_base(card->slot);
    // Bit 1 holds back the frame interrupt in jmfb_vbl, so none is raised until the guest clears
    // it.
    p->regs.swic = 2;

    uint32_t width = 640, height = 480, depth = 0;
    const monitor_info_t *row = nullptr;
    if (card->substitute && custom_geometry(record, &width, &height, &depth)) {
        // A custom geometry reports sense code 6. Its row stays null, so no gamma table is
        // attached.
        p->regs.sense = 6;
    } else {
        p->regs.sense = record->sense & 7;
        row = row_for_sense(p->regs.sense);
        // Code 7 has no row, and the 640 by 480 default then stands.
        if (row) {
            width = row->width;
            height = row->height;
        }
    }
    // Power-on values for 1 bpp. For a 640-pixel monitor row_longs is 640 / 32 = 20; it is also
    // kept as the default that jmfb_reset restores.
    p->regs.base = 80;
    p->regs.row_longs = p->default_row_longs = (uint16_t)(width / 32);
    p->regs.rows = height;

    // One 1 bpp frame, with rows rounded down to whole longwords to match row_longs: 640 by 480
    // takes 80 * 480 = 38400 bytes.
    size_t alt_size = (size_t)height * ((width / 8) & ~3u);
    p->alt = static_cast<uint8_t *>(std::calloc(1, alt_size ? alt_size : 1));
    // If the buffer is missing its size is passed as 0, which jmfb_update_display handles. This
    // must be filled before the first update below.
    p->host = {&p->display,           p->vram, JMFB_VRAM_SIZE, p->alt,
               p->alt ? alt_size : 0, p->clut, card,           "JMFB"};
    card->priv = p;

    display_t *d = &p->display;
    d->format = DISPLAY_1BPP;
    jmfb_update_display(&p->regs, &p->host);
    video_card_fill_black(d->pixels, (size_t)d->stride * d->height, DISPLAY_1BPP, d->stride,
                          d->height);
    d->clut = p->clut;
    d->clut_len = 256;
    if (!card->substitute && row)
        d->gamma = static_cast<uint8_t *>(const_cast<void *>(row->card_data));
    std::memset(d->dirty, 1, sizeof d->dirty);
    video_card_grey_ramp(p->clut);

    memory_t *map = video_card_memory(card);
    // The guest reaches VRAM through this direct mapping, so its pixel writes don't pass through
    // any function here.
    memory_map_host_region(map, "jmfb_vram", p->vram, p->base, JMFB_VRAM_SIZE, 1);
    video_card_map_rom(card, "jmfb_declrom", p->base + kRomWindow);
    memory_map_add(map, p->base + kRegWindow, kRegWindowSize, "JMFB regs", &kWindow, p);
    memory_map_host_region_alias(map, p->base + kVramAlias, p->base);
    return 0;
}

void jmfb_teardown(nubus_card_t *card, config_t *)
{
    jmfb_priv_t *p = state(card);
    if (!p)
        return;
    // The window holds the state as its data: it must not outlive it.
    memory_map_remove(video_card_memory(card), p->base + kRegWindow, p);
    priv_free(p);
    card->priv = nullptr;
}

// Returns the registers to their power-on values but keeps the monitor's sense code and row count.
// VRAM isn't cleared; the blank flag hides it until the guest writes the base register.
void jmfb_reset(nubus_card_t *card, config_t *)
{
    jmfb_priv_t *p = state(card);
    nubus_deassert_irq(card);
    jmfb_regs_t kept = p->regs;
    p->regs = {};
    p->regs.sense = kept.sense;
    p->regs.rows = kept.rows;
    p->regs.swic = 2;
    p->regs.base = 80;
    p->regs.row_longs = p->default_row_longs;
    p->regs.blank = 1;
    p->display.format = DISPLAY_1BPP;
    jmfb_update_display(&p->regs, &p->host);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = p->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
}

size_t jmfb_get_vram(nubus_card_t *card, uint8_t **out)
{
    *out = state(card)->vram;
    return JMFB_VRAM_SIZE;
}

// Raises the interrupt at each frame unless bit 1 of swic is set; the guest lowers it by writing
// Stopwatch +$4A. The frame is always marked dirty because VRAM writes go unseen.
void jmfb_vbl(nubus_card_t *card, config_t *)
{
    jmfb_priv_t *p = state(card);
    if (!(p->regs.swic & 2))
        nubus_assert_irq(card);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *jmfb_get_display(nubus_card_t *card)
{
    return &state(card)->display;
}

uint64_t jmfb_framebuffer_base(nubus_card_t *card)
{
    jmfb_priv_t *p = state(card);
    return video_card_framebuffer_base(p->base, p->vram, JMFB_VRAM_SIZE, &p->display);
}

// Writes VRAM, then the fields declared ahead of display as raw bytes, then the display. Moving a
// field across display changes the saved layout, and jmfb_checkpoint_load must read the same three
// pieces in this order.
void jmfb_checkpoint_save(nubus_card_t *card, checkpoint_t *stream)
{
    jmfb_priv_t *p = state(card);
    ckpt_write(stream, p->vram, JMFB_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p, offsetof(jmfb_priv_t, display), "jmfb_priv_t", __FILE__, __LINE__);
    display_checkpoint_save(stream, &p->display);
}

void jmfb_checkpoint_load(nubus_card_t *card, checkpoint_t *stream)
{
    jmfb_priv_t *p = state(card);
    ckpt_read(stream, p->vram, JMFB_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p, offsetof(jmfb_priv_t, display), "jmfb_priv_t", __FILE__, __LINE__);
    display_checkpoint_load(stream, &p->display);
    // Rebuilds the geometry and pixel pointer from the restored registers, so it has to follow all
    // the reads. The flags are then set so that everything is redrawn.
    jmfb_update_display(&p->regs, &p->host);
    std::memset(p->display.dirty, 1, sizeof p->display.dirty);
}

}  // namespace

nubus_card_ops_t mdc_8_24_ops = {
    .init = jmfb_init,
    .teardown = jmfb_teardown,
    .reset = jmfb_reset,
    .get_vram = jmfb_get_vram,
    .vbl = jmfb_vbl,
    .get_display = jmfb_get_display,
    .framebuffer_base = jmfb_framebuffer_base,
    .checkpoint_save = jmfb_checkpoint_save,
    .checkpoint_load = jmfb_checkpoint_load,
};

// Fills the caller's table, which needs room for five rows: four copied monitors and a zeroed one
// that ends the list. The custom size replaces that of row 0. It returns null if the slot isn't a
// substitute or has no usable custom mode.
const monitor_info_t *jmfb_custom_monitors(const nubus_slot_t *record, void *table)
{
    uint32_t width, height, depth;
    if (!record || !table || !record->substitute ||
        !custom_geometry(record, &width, &height, &depth))
        return nullptr;
    monitor_info_t *rows = static_cast<monitor_info_t *>(table);
    const monitor_info_t *modes = card_modes();
    for (int i = 0; i < 4; i++)
        rows[i] = modes[i];
    rows[0].width = width;
    rows[0].height = height;
    rows[4] = {};
    return rows;
}

// Checks a custom mode and returns true if it is accepted. The reason for a refusal is copied only
// if the caller passes a buffer with room.
bool jmfb_custom_mode_check(uint32_t width, uint32_t height, uint32_t depth, char *message,
                            size_t size)
{
    const char *why = nullptr;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        why = "this card has no direct modes; use depth 1/2/4/8";
    else if ((uint64_t)width * height * depth >= 16756744)
        why = "the framebuffer exceeds the card's VRAM window";
    if (why && message && size)
        std::snprintf(message, size, "%s", why);
    return !why;
}

// Builds the slot's eight parameter bytes. It returns 0 with out untouched when there is no record
// or the mode is unknown; success is never 0 because the low word is 1. A mode byte of $80 would
// return $800001.
uint32_t jmfb_pram_defaults(const nubus_slot_t *record, uint8_t out[8])
{
    if (!record)
        return 0;
    uint32_t width, height, custom_depth;
    const monitor_info_t *row = nullptr;
    int depth = 0;
    if (custom_geometry(record, &width, &height, &custom_depth)) {
        // Row 0 is the one whose size jmfb_custom_monitors replaces, so its resource number goes
        // with the custom mode.
        row = card_modes();
        depth = (int)custom_depth;
    } else if (!nubus_mode_lookup(card_modes(), record->mode, &row, &depth)) {
        return 0;
    }
    uint8_t mode = video_card_depth_mode(depth);
    const uint8_t bytes[8] = {0x00, 0x27, mode, row->resource, row->resource, 0, 0, 0};
    std::memcpy(out, bytes, 8);
    return mode * 65536u + 1;
}
