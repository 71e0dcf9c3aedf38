/*
 * Turns guest accesses to the register window into a display record that points into VRAM, or into
 * a black alternate buffer while the card is blanked. The window callbacks align the address and
 * pass it to window_read or window_write, which work on the saved registers; recompute then
 * derives format, stride, start and palette from them. Because the display can be rebuilt this
 * way, a checkpoint carries just VRAM and registers, and loading ends in recompute. toby_init must
 * succeed before the other hooks run, since only teardown tests card->priv for null.
 */
#include "core/peripherals/nubus/cards/mac_ii_video_card.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"

namespace {

// The window begins right where VRAM ends: 512 KB is $80000.
constexpr uint32_t kRegs = 0x80000;        // slot offset of the device window
constexpr uint32_t kRegsSize = 0x60000;    // $80000..$DFFFF
constexpr uint32_t kRegsAlias = 0x980000;  // the window as 24-bit addressing sees it
constexpr uint32_t kVramAlias = 0x900000;
constexpr uint32_t kRomAlias = 0xFC000;
constexpr uint32_t kRomWindow = 0xFFC000;

toby_t *state(nubus_card_t *card)
{
    return static_cast<toby_t *>(card->priv);
}

// Bits 5..4 of stored register 15 hold the depth code; codes 0 to 3 give 1, 2, 4 and 8 bits per
// pixel.
uint32_t bits(const toby_t *t)
{
    return 1u << ((t->regs.tfb[15] >> 4) & 3);
}

// Inverts each pixel value within its depth and moves it to the top bits of the colour index. At 2
// bits, pixel 1 becomes 2, then 2 << 6 = 128, so it shows clut[128]. Entries beyond the depth's
// range repeat the pattern, as the mask drops their upper bits. Run it after a change of depth or
// colour.
void rebuild_palette(toby_t *t)
{
    uint32_t b = bits(t);
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t entry = ((~i) & ((1u << b) - 1)) << (8 - b);
        std::memcpy(t->palette + 4 * i, t->regs.clut[entry & 255], 3);
        t->palette[4 * i + 3] = 255;
    }
    t->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

// Call this after changing register 2, 3 or 15 or the blank flag. Geometry is marked dirty only if
// the format, stride or pixel pointer changed; frame and palette are marked on every call.
void recompute(toby_t *t)
{
    display_t *d = &t->display;
    uint32_t code = (t->regs.tfb[15] >> 4) & 3;
    if (d->format != code)
        d->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    d->format = code;  // 1bpp, 2bpp, 4bpp and 8bpp_clut are 0..3
    // Rows lie 1024 pixels apart at every depth, though 640 are shown: 128 bytes at 1 bit, 1024
    // bytes at 8 bits.
    uint32_t pitch = 128u << code;
    uint32_t start = t->regs.tfb[2] * 1024u + t->regs.tfb[3] * 4u;
    uint8_t *old_pixels = d->pixels;
    uint32_t old_stride = d->stride;
    d->width = 640;
    // The whole frame must fit in VRAM, or a reader of the pixels would run past its end. At 8
    // bits it takes 480 x 1024 = 491520 bytes, so start may be at most 32768; a stored 33 in
    // register 2 gives 33792 and selects the alternate buffer.
    if (!t->regs.blank && 480u * pitch + start <= TOBY_VRAM_SIZE) {
        d->height = 480;
        d->stride = pitch;
        d->pixels = t->vram + start;
    } else if (t->alt) {
        d->stride = pitch;
        d->height = (uint32_t)(t->alt_size / pitch) < 480 ? (uint32_t)(t->alt_size / pitch) : 480;
        d->pixels = t->alt;
        video_card_fill_black(t->alt, t->alt_size, code, pitch, d->height);
    } else {
        d->height = d->stride = 0;
        d->pixels = nullptr;
    }
    if (d->pixels != old_pixels || d->stride != old_stride)
        d->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    d->dirty[DISPLAY_DIRTY_FRAME] = 1;
    rebuild_palette(t);
}

// ---- The device window -----------------------------------------------------

void colour_data_write(toby_t *t, uint8_t byte)
{
    // Components collect here and reach the colour table only when the set is complete, so a
    // half-written colour is not shown. A fourth component is counted but not stored.
    toby_regs_t &r = t->regs;
    r.components[r.counter & 3] = byte;
    r.counter++;
    if (r.counter < ((r.flags & 2) ? 4 : 3))
        return;
    std::memcpy(r.clut[r.ramdac_address], r.components, 3);
    // The 8-bit index wraps from 255 to 0, so one address write is enough to load the whole table
    // in sequence.
    r.ramdac_address++;
    if (!(r.flags & 1))
        r.read_index = r.ramdac_address;
    r.counter = 0;
    rebuild_palette(t);
}

// TFB registers take the low byte of v and the RAMDAC takes the top byte, both inverted. Writing
// $DF to register 15 stores $20, which is depth code 2, or 4 bits per pixel.
void window_write(toby_t *t, uint32_t s, uint32_t v)
{
    toby_regs_t &r = t->regs;
    if (s < 0x90000) {
        uint32_t n = (s >> 2) & 15;
        r.tfb[n] = (uint8_t)~v;
        if (n == 2 || n == 3) {
            // Setting a start address also ends the blanking left by a reset; a depth change alone
            // does not.
            r.blank = 0;
            recompute(t);
        } else if (n == 15) {
            recompute(t);
        }
    } else if (s < 0xA0000) {
        uint32_t n = (s >> 2) & 3;
        uint8_t byte = (uint8_t)(~v >> 24);
        if (n == 3) {
            r.ramdac_address = byte;
            if (!(r.flags & 1))
                r.read_index = byte;
            // Reads and writes share this counter. Restarting it keeps a half-finished colour from
            // shifting the components of the next one.
            r.counter = 0;
        } else if (n == 2) {
            colour_data_write(t, byte);
        } else {
            log_printf(video_card_log(), 2, "TFB: RAMDAC write to register %u = $%02X (unmodelled)",
                       n, byte);
        }
    } else if (s < 0xB0000) {
        // The address decides, not the value: $A0000 enables the interrupt and $A0004 disables it.
        // Either write also acknowledges a pending request.
        r.vbl_enabled = (s & 4) ? 0 : 1;
        r.irq_pending = 0;
        nubus_deassert_irq(t->card);
    } else {
        log_printf(video_card_log(), 2, "TFB: write at +$%05X = $%08X (unmodelled)", s, v);
    }
}

// A peek must leave the counter, indexes and status as they are, so that inspecting the card does
// not disturb a guest's sequence. Offsets not handled here read as $FF.
uint8_t window_read(toby_t *t, uint32_t s, bool peek)
{
    toby_regs_t &r = t->regs;
    if (s >= 0x90000 && s < 0xA0000) {
        uint32_t n = (s >> 2) & 3;
        if (n == 3)
            return (uint8_t)~r.ramdac_address;
        if (n != 2)
            return 0xFF;
        uint32_t count = (r.flags & 2) ? 4 : 3;
        // A colour entry has three bytes, so in four-component mode the fourth read repeats
        // component 0.
        uint32_t component = r.counter < 3 ? r.counter : 0;
        uint8_t value = (uint8_t)~r.clut[r.read_index][component];
        if (!peek && ++r.counter >= count) {
            r.counter = 0;
            r.read_index++;
            if (!(r.flags & 1))
                r.ramdac_address = r.read_index;
        }
        return value;
    }
    if (s == 0xD0000) {
        if (peek)
            return r.vbl_status ? 0xFF : 0xFE;
        uint8_t was = r.vbl_status;
        r.vbl_status ^= 1;
        return was == 1 ? 0xFE : 0xFF;
    }
    // Active low: zero means that an interrupt is waiting.
    if (s == 0xD0004)
        return r.irq_pending ? 0 : 0xFF;
    return 0xFF;
}

// Both windows count from their own start, so they reach the same registers. Offset $10006 becomes
// $90004, RAMDAC register 1.
uint32_t slot_offset(uint32_t offset)
{
    return (kRegs + offset) & ~3u;
}

uint8_t rd8(void *p, uint32_t o)
{
    return window_read(static_cast<toby_t *>(p), slot_offset(o), false);
}
uint16_t rd16(void *p, uint32_t o)
{
    // The register is read once and its byte repeated; a second rd8 would advance the colour
    // counter again.
    return (uint16_t)(rd8(p, o) * 0x0101u);
}
uint32_t rd32(void *p, uint32_t o)
{
    return rd8(p, o) * 0x01010101u;
}
uint8_t pk8(void *p, uint32_t o)
{
    return window_read(static_cast<toby_t *>(p), slot_offset(o), true);
}
uint16_t pk16(void *p, uint32_t o)
{
    return (uint16_t)(pk8(p, o) * 0x0101u);
}
uint32_t pk32(void *p, uint32_t o)
{
    return pk8(p, o) * 0x01010101u;
}
void wr8(void *p, uint32_t o, uint8_t v)
{
    // The byte goes on all four lanes because window_write may pick the low or the top one.
    window_write(static_cast<toby_t *>(p), slot_offset(o), v * 0x01010101u);
}
void wr16(void *p, uint32_t o, uint16_t v)
{
    // $1234 becomes $12341234: a TFB register takes $34, the RAMDAC $12.
    window_write(static_cast<toby_t *>(p), slot_offset(o), v * 0x00010001u);
}
void wr32(void *p, uint32_t o, uint32_t v)
{
    window_write(static_cast<toby_t *>(p), slot_offset(o), v);
}

constexpr memory_ops_t kWindow = {rd8, rd16, rd32, wr8, wr16, wr32, pk8, pk16, pk32, nullptr};

// ---- Operations ------------------------------------------------------------

void clear_registers(toby_t *t)
{
    toby_regs_t &r = t->regs;
    // The colour table is left out here, so a plain reset preserves it along with VRAM.
    std::memset(r.tfb, 0, sizeof r.tfb);
    r.ramdac_address = r.read_index = r.counter = r.flags = 0;
    std::memset(r.components, 0, sizeof r.components);
    r.vbl_enabled = r.irq_pending = r.vbl_status = 0;
    r.blank = 1;
}

// Also accepts a half-built card: calloc left the missing buffers null, and freeing null does
// nothing.
void toby_free(toby_t *t)
{
    if (!t)
        return;
    std::free(t->vram);
    std::free(t->alt);
    std::free(t);
}

// Returns -1 with card->priv untouched if an allocation fails.
int toby_init(nubus_card_t *card, config_t *, checkpoint_t *, const nubus_slot_t *)
{
    toby_t *t = static_cast<toby_t *>(std::calloc(1, sizeof(toby_t)));
    if (t) {
        t->vram = static_cast<uint8_t *>(std::calloc(1, TOBY_VRAM_SIZE));
        t->alt = static_cast<uint8_t *>(std::calloc(1, TOBY_ALT_SIZE));
    }
    if (!t || !t->vram || !t->alt) {
        toby_free(t);
        return -1;
    }
    t->alt_size = TOBY_ALT_SIZE;
    t->card = card;
    t->base = video_card_slot_base(card->slot);
    card->priv = t;
    // The blank flag and alt_size must be set before recompute, which then selects the alternate
    // buffer.
    t->regs.blank = 1;
    t->display.clut = t->palette;
    t->display.clut_len = 256;
    recompute(t);
    t->display.dirty[DISPLAY_DIRTY_GEOMETRY] = t->display.dirty[DISPLAY_DIRTY_GAMMA] = 1;

    memory_t *map = video_card_memory(card);
    memory_map_host_region(map, "toby_vram", t->vram, t->base, TOBY_VRAM_SIZE, 1);
    memory_map_add(map, t->base + kRegs, kRegsSize, "TFB regs", &kWindow, t);
    memory_map_host_region_alias(map, t->base + kVramAlias, t->base);
    memory_map_add(map, t->base + kRegsAlias, kRegsSize, "TFB regs (24-bit alias)", &kWindow, t);
    video_card_map_rom(card, "toby_declrom", t->base + kRomWindow);
    memory_map_host_region_alias(map, t->base + kRomAlias, t->base + kRomWindow);
    return 0;
}

void toby_teardown(nubus_card_t *card, config_t *)
{
    toby_t *t = state(card);
    if (!t)
        return;
    // The windows hold the state as their data: they must not outlive it.
    memory_t *map = video_card_memory(card);
    memory_map_remove(map, t->base + kRegs, t);
    memory_map_remove(map, t->base + kRegsAlias, t);
    toby_free(t);
    card->priv = nullptr;
}

void toby_reset(nubus_card_t *card, config_t *)
{
    toby_t *t = state(card);
    nubus_deassert_irq(card);
    clear_registers(t);
    recompute(t);
}

void toby_cold_start(nubus_card_t *card, config_t *machine)
{
    toby_t *t = state(card);
    // Colours are cleared before the reset, because its recompute builds the palette from them.
    std::memset(t->vram, 0, TOBY_VRAM_SIZE);
    std::memset(t->regs.clut, 0, sizeof t->regs.clut);
    toby_reset(card, machine);
}

void toby_vbl(nubus_card_t *card, config_t *)
{
    toby_t *t = state(card);
    // One request stays pending until the guest acknowledges it; further VBLs add nothing.
    if (t->regs.vbl_enabled && !t->regs.irq_pending) {
        t->regs.irq_pending = 1;
        nubus_assert_irq(card);
    }
    // Guest drawing goes to mapped VRAM without passing through the register callbacks, so the
    // frame is marked on every VBL.
    t->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *toby_get_display(nubus_card_t *card)
{
    return &state(card)->display;
}

// Gives 0 while the alternate buffer is shown, since its pixels lie outside VRAM.
uint64_t toby_framebuffer_base(nubus_card_t *card)
{
    toby_t *t = state(card);
    return video_card_framebuffer_base(t->base, t->vram, TOBY_VRAM_SIZE, &t->display);
}

// The load must read these two blocks in the same order.
void toby_checkpoint_save(nubus_card_t *card, checkpoint_t *stream)
{
    toby_t *t = state(card);
    ckpt_write(stream, t->vram, TOBY_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &t->regs, sizeof t->regs, "toby_t", __FILE__, __LINE__);
}

void toby_checkpoint_load(nubus_card_t *card, checkpoint_t *stream)
{
    toby_t *t = state(card);
    ckpt_read(stream, t->vram, TOBY_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &t->regs, sizeof t->regs, "toby_t", __FILE__, __LINE__);
    // The registers record the request, but the bus line has to be raised again to match.
    if (t->regs.irq_pending)
        nubus_assert_irq(card);
    recompute(t);
    t->display.dirty[DISPLAY_DIRTY_GEOMETRY] = t->display.dirty[DISPLAY_DIRTY_GAMMA] = 1;
}

}  // namespace

nubus_card_ops_t mac_ii_video_card_ops = {
    .init = toby_init,
    .teardown = toby_teardown,
    .reset = toby_reset,
    .cold_start = toby_cold_start,
    .vbl = toby_vbl,
    .get_display = toby_get_display,
    .framebuffer_base = toby_framebuffer_base,
    .checkpoint_save = toby_checkpoint_save,
    .checkpoint_load = toby_checkpoint_load,
};

// Returns false and leaves out untouched without a record or a matching mode. The third byte
// carries the depth: 8 bits gives $83.
bool toby_pram_defaults(const nubus_slot_t *record, uint8_t out[8])
{
    const nubus_card_desc_t *entry = nubus_card_lookup("mac_ii_video_card");
    int depth = 0;
    if (!record ||
        !nubus_mode_lookup(entry ? entry->modes : nullptr, record->mode, nullptr, &depth))
        return false;
    const uint8_t bytes[8] = {0x00, 0x05, video_card_depth_mode(depth), 0x80, 0x80, 0, 0, 0};
    std::memcpy(out, bytes, 8);
    return true;
}
