/*
 * Implements the built-in video as a NuBus card: video RAM, a colour table behind a small DAC, and
 * a display_t that tells the host what to show. The monitor sense code picks the size at init;
 * depth and video off arrive later through rbv_video_set_depth and rbv_video_set_off. Each such
 * change runs update_scanout, which points the display at the video RAM or at a blank fallback
 * buffer. The vertical blank handler latches the video interrupt in the attached RBV, and the DAC
 * functions edit the colour table that the display reads directly.
 */
#include "machines/mdu/rbv_video.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/config/card_registry.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "machines/mdu/rbv.h"

// The saved block is copied as raw bytes. It ends six bytes past the start of reserved, and the
// display, with its host pointers, must lie beyond it.
static_assert(offsetof(rbv_video_priv_t, display) >= RBV_VIDEO_SAVED);
static_assert(offsetof(rbv_video_priv_t, reserved) + 6 == RBV_VIDEO_SAVED);

namespace {

// Also stands in for a missing slot record; init never accepts it as a mode.
constexpr uint8_t kNoMonitor = 7;

log_category_t *video_log(void)
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

// NULL for a missing card and for one without state, which most entry points below test for.
rbv_video_priv_t *state(nubus_card_t *card)
{
    return card ? static_cast<rbv_video_priv_t *>(card->priv) : nullptr;
}

uint8_t blank_byte(uint32_t format)
{
    return format == DISPLAY_1BPP ? 0xFF : 0x00;
}

// Chooses between three outcomes: the video RAM, the blank fallback, or a display of size 0. It
// reads the format, mode size, video_off and halted, so those must be set before the call.
void update_scanout(rbv_video_priv_t *p)
{
    display_t *d = &p->display;
    // Bytes per line: 640 pixels take 80 bytes at 1 bit and 640 at 8 bits.
    uint32_t row = (uint32_t)display_bpp(d->format) * p->mode_width / 8;
    if (row && !p->video_off && !p->halted && p->mode_height &&
        (uint64_t)row * p->mode_height + p->scanout <= RBV_VIDEO_VRAM_SIZE) {
        d->width = p->mode_width;
        d->height = p->mode_height;
        d->stride = row;
        d->pixels = p->vram + p->scanout;
    } else if (row && p->fallback) {
        d->width = p->mode_width;
        d->stride = row;
        // The buffer holds one byte per pixel of the mode. At 640x480 and 8 bits, 307200 / 640
        // gives the full 480 lines; at lower depths the mode's height is the limit.
        d->height = std::min<uint32_t>((uint32_t)(p->fallback_size / row), p->mode_height);
        d->pixels = p->fallback;
        // The blank value depends on the depth, so the buffer is filled anew at each switch.
        std::memset(p->fallback, blank_byte(d->format), p->fallback_size);
    } else {
        d->width = d->height = 0;
    }
}

// The last 2^bpp entries of the table, the ones the DAC's pixel values reach.
void select_entries(rbv_video_priv_t *p)
{
    uint32_t bpp = (uint32_t)display_bpp(p->display.format);
    uint32_t count = bpp >= 8 ? 256 : 1u << bpp;
    // Entries are 4 bytes each. At 1 bit the count is 2, so the table starts at entry 254, byte
    // 1016, and pixel value 0 shows entry 254.
    p->display.clut = p->clut + 4 * (256 - count);
    p->display.clut_len = count;
    p->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

void fill_visible(rbv_video_priv_t *p)
{
    display_t *d = &p->display;
    // Does nothing while the fallback is shown, so the guest's video RAM is not overwritten behind
    // it.
    if (d->pixels == p->vram + p->scanout)
        std::memset(d->pixels, blank_byte(d->format), (size_t)d->stride * d->height);
}

// Also cleans up an init that failed halfway, since free accepts NULL. Video RAM marked as shared
// has another owner and is left alone.
void free_state(rbv_video_priv_t *p)
{
    if (!p)
        return;
    if (!p->shared)
        std::free(p->vram);
    std::free(p->fallback);
    std::free(p);
}

// Sets card->priv as its last step, so a failure returns -1 with the allocations freed and no
// pointer to them left on the card.
int rbv_video_init(nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *record)
{
    auto *p = static_cast<rbv_video_priv_t *>(std::calloc(1, sizeof(rbv_video_priv_t)));
    if (!p)
        return -1;
    uint8_t sense = record ? record->sense : kNoMonitor;
    const nubus_card_desc_t *desc =
        card->bus ? nubus_card_desc_at(card->bus, (int)card->slot) : nullptr;
    const monitor_info_t *mode = nullptr;
    // The mode list ends at an entry with a NULL id; the first mode with the sense code wins.
    for (const monitor_info_t *m = desc ? desc->modes : nullptr; m && m->id; m++)
        if (m->sense == sense) {
            mode = m;
            break;
        }
    if (mode && sense != kNoMonitor) {
        p->mode_width = mode->width;
        p->mode_height = mode->height;
        log_printf(video_log(), 1, "RBV video: sense %u -> %s, %ux%u", sense, mode->id,
                   p->mode_width, p->mode_height);
    } else {
        // A halted card still gets a size, so the host has a blank 640x480 picture to show, but it
        // raises no interrupts.
        p->halted = 1;
        p->mode_width = 640;
        p->mode_height = 480;
        log_printf(video_log(), 1, "RBV video: sense %u decodes to no monitor; video halted",
                   sense);
    }
    p->vram = static_cast<uint8_t *>(std::calloc(1, RBV_VIDEO_VRAM_SIZE));
    p->fallback_size = (size_t)p->mode_width * p->mode_height;
    p->fallback = static_cast<uint8_t *>(std::calloc(1, p->fallback_size));
    if (!p->vram || !p->fallback) {
        free_state(p);
        return -1;
    }
    p->scanout = RBV_VIDEO_SCANOUT;
    p->display.format = DISPLAY_1BPP;
    update_scanout(p);
    // calloc left the video RAM at 0x00, while blank at 1 bit is 0xFF. This needs the pixels and
    // stride that update_scanout has just set.
    fill_visible(p);
    // The guest draws into the VRAM at the slot's standard space, as into
    // any NuBus video card's; the board's host-region pages reach it there.
    memory_map_host_region(video_card_memory(card), "rbv_video_vram", p->vram,
                           video_card_slot_base(card->slot), RBV_VIDEO_VRAM_SIZE, 1);
    video_card_grey_ramp(p->clut);
    for (uint8_t &flag : p->display.dirty)
        flag = 1;
    select_entries(p);
    card->priv = p;
    return 0;
}

void rbv_video_free(nubus_card_t *card, config_t *)
{
    free_state(state(card));
    card->priv = nullptr;
}

void rbv_video_vbl(nubus_card_t *card, config_t *)
{
    rbv_video_priv_t *p = state(card);
    if (!p || p->halted)
        return;
    // The request is a latch that is not released here: it stays until the guest acknowledges it
    // at the RBV, and raising it again meanwhile changes nothing. Video that is merely off keeps
    // interrupting.
    if (p->rbv)
        rbv_slot_irq_assert(p->rbv, 0);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *rbv_video_display(nubus_card_t *card)
{
    rbv_video_priv_t *p = state(card);
    return p ? &p->display : nullptr;
}

// The offset of the displayed pixels in shared video RAM. It is 0 for private video RAM and also
// while the fallback is shown, whose pointer lies outside the range.
uint64_t rbv_video_base(nubus_card_t *card)
{
    rbv_video_priv_t *p = state(card);
    if (!p || !p->shared || !p->display.pixels || p->display.pixels < p->vram ||
        p->display.pixels >= p->vram + RBV_VIDEO_VRAM_SIZE)
        return 0;
    return (uint64_t)(p->display.pixels - p->vram);
}

// The order of video RAM, state block and display must match rbv_video_load. Shared video RAM is
// skipped on both sides.
void rbv_video_save(nubus_card_t *card, checkpoint_t *stream)
{
    rbv_video_priv_t *p = state(card);
    if (!p->shared)
        ckpt_write(stream, p->vram, RBV_VIDEO_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p, RBV_VIDEO_SAVED, "rbv_video_priv_t", __FILE__, __LINE__);
    display_checkpoint_save(stream, &p->display);
}

void rbv_video_load(nubus_card_t *card, checkpoint_t *stream)
{
    rbv_video_priv_t *p = state(card);
    if (!p->shared)
        ckpt_read(stream, p->vram, RBV_VIDEO_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p, RBV_VIDEO_SAVED, "rbv_video_priv_t", __FILE__, __LINE__);
    // The colour being loaded indexes the three-byte latch and the entry.
    if (!ckpt_failed(stream) && p->component > 2) {
        log_printf(video_log(), 0,
                   "Error: the checkpoint's RBV colour DAC is at component %u; refusing the "
                   "restore",
                   p->component);
        ckpt_fail(stream);
        // Keeps the index in range for whatever still runs after the refused restore.
        p->component = 0;
    }
    display_checkpoint_load(stream, &p->display);
    // The display's pointers belong to this run, so the colour table and pixel pointers are worked
    // out again from the restored state, and everything is marked dirty to force a full redraw.
    select_entries(p);
    update_scanout(p);
    for (uint8_t &flag : p->display.dirty)
        flag = 1;
}

uint8_t dac_read(rbv_video_priv_t *p, uint32_t offset, bool peek)
{
    if (!p)
        return 0xFF;
    switch (offset) {
    case 0:
    case 12:
        return p->write_address;
    case 4: {
        // From read address 5, three reads return bytes 20, 21 and 22 of the table and then move
        // on to address 6. Byte 23, the fourth of the entry, is never returned.
        uint8_t value = p->clut[4 * p->read_address + p->component];
        // The peek test comes first so that a peek leaves the component and both addresses as they
        // are.
        if (!peek && ++p->component == 3) {
            p->component = 0;
            p->read_address++;
            p->write_address = p->read_address;
        }
        return value;
    }
    case 8:
        return p->dac_reg2;
    default:
        return 0;
    }
}

nubus_card_t *card_of(void *data)
{
    return static_cast<nubus_card_t *>(data);
}
uint8_t vdac_read8(void *d, uint32_t o)
{
    return rbv_vdac_read(card_of(d), o);
}
uint8_t vdac_peek8(void *d, uint32_t o)
{
    return rbv_vdac_peek(card_of(d), o);
}
void vdac_write8(void *d, uint32_t o, uint8_t v)
{
    rbv_vdac_write(card_of(d), o, v);
}

}  // namespace

nubus_card_ops_t builtin_rbv_video_ops = {
    .init = rbv_video_init,
    .teardown = rbv_video_free,
    .vbl = rbv_video_vbl,
    .get_display = rbv_video_display,
    .framebuffer_base = rbv_video_base,
    .checkpoint_save = rbv_video_save,
    .checkpoint_load = rbv_video_load,
};

void rbv_video_attach_rbv(nubus_card_t *card, rbv_t *rbv)
{
    // Until this has run, the vertical blank marks frames but raises no interrupt.
    if (rbv_video_priv_t *p = state(card))
        p->rbv = rbv;
}

void rbv_video_set_depth(nubus_card_t *card, int depth)
{
    rbv_video_priv_t *p = state(card);
    if (!p)
        return;
    // Clamps to the four formats: -1 becomes 0 and 7 becomes 3.
    uint32_t format = (uint32_t)std::min(depth < 0 ? 0 : depth, 3);
    display_t *d = &p->display;
    if (format == d->format)
        return;
    bool blank = false;
    // Tests whether the visible area still holds only the old depth's blank value, which means
    // nothing has been drawn there. This must happen before update_scanout changes the stride and
    // height. Going from 1 bit to a deeper format then refills 0xFF with 0x00; a picture already
    // drawn is kept byte for byte.
    if (d->pixels == p->vram + p->scanout) {
        uint8_t old = blank_byte(d->format);
        size_t size = (size_t)d->stride * d->height;
        blank = std::all_of(d->pixels, d->pixels + size, [old](uint8_t b) { return b == old; });
    }
    d->format = format;
    update_scanout(p);
    if (blank)
        fill_visible(p);
    // The number of reachable entries follows the depth, so the table window moves with it.
    select_entries(p);
    d->dirty[DISPLAY_DIRTY_FRAME] = d->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    log_printf(video_log(), 2, "RBV video: depth -> %u bpp (stride %u)",
               (unsigned)display_bpp(format), d->stride);
}

void rbv_video_set_off(nubus_card_t *card, int off)
{
    rbv_video_priv_t *p = state(card);
    // Off is compared as 0 or 1, so repeating the current state does no work. The video RAM is not
    // touched, and switching on again shows the old picture.
    if (!p || p->video_off == (off ? 1 : 0))
        return;
    p->video_off = off ? 1 : 0;
    update_scanout(p);
    p->display.dirty[DISPLAY_DIRTY_FRAME] = p->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    log_printf(video_log(), 2, "RBV video: video %s", off ? "off (blanked)" : "on");
}

void rbv_vdac_write(nubus_card_t *card, uint32_t offset, uint8_t value)
{
    rbv_video_priv_t *p = state(card);
    if (!p)
        return;
    switch (offset) {
    case 0:
    case 12:
        // Setting the address also restarts at the first component. Reads and writes share that
        // counter, so this is how the guest recovers from an unfinished triple.
        p->write_address = p->read_address = value;
        p->component = 0;
        return;
    case 4:
        // Components wait in the latch until the third arrives, so the display never sees a
        // half-written colour. Writing 0xFE to offset 0 and then 0x10, 0x20, 0x30 here fills entry
        // 254 with 10 20 30 FF in hex and moves both addresses to 0xFF.
        p->latch[p->component] = value;
        if (++p->component == 3) {
            uint8_t *entry = p->clut + 4 * p->write_address;
            entry[0] = p->latch[0];
            entry[1] = p->latch[1];
            entry[2] = p->latch[2];
            entry[3] = 255;
            p->write_address++;
            p->read_address = p->write_address;
            p->component = 0;
            p->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
        }
        return;
    case 8:
        p->dac_reg2 = value;
        return;
    default:
        log_printf(video_log(), 2, "RBV video: VDAC write at +%X = $%02X (unmodeled)", offset,
                   value);
        return;
    }
}

uint8_t rbv_vdac_read(nubus_card_t *card, uint32_t offset)
{
    return dac_read(state(card), offset, false);
}

uint8_t rbv_vdac_peek(nubus_card_t *card, uint32_t offset)
{
    return dac_read(state(card), offset, true);
}

const memory_ops_t *rbv_vdac_ops(void)
{
    // One table serves any card, because the card itself is the handlers' data pointer. Only the
    // byte handlers are set; the other members stay zero.
    static const memory_ops_t ops = [] {
        memory_ops_t o = {};
        o.read8 = vdac_read8;
        o.write8 = vdac_write8;
        o.peek8 = vdac_peek8;
        return o;
    }();
    return &ops;
}
