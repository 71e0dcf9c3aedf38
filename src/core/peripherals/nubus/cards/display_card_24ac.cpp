/*
 * Emulates a NuBus display card whose guest accesses reach VRAM either through a direct mapping or
 * through six handler windows. The window handlers all end in window_read or window_write, which
 * decode registers, touch VRAM or start the fill and copy engine. Changes to the picture are
 * published through the display_t inside the card state and its dirty flags. init must succeed
 * before the other card operations run, since they take their state from card->priv. An object
 * node shows the engine's counters and lets its acceleration be switched off.
 */
#include "core/peripherals/nubus/cards/display_card_24ac.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/nubus/cards/video_card_common.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"

namespace {

typedef display_card_24ac_priv_t priv_t;

constexpr uint32_t kVramShown = 0x380000;  // host-memory part of the VRAM
// Used in two ways: as the window that starts where the directly mapped VRAM ends, and as the
// limit inside the engine aperture that divides fill and copy targets from operand commands.
constexpr uint32_t kOperand = 0x380000;
// An aperture address less kEngine is the VRAM offset, so 0x400010 means VRAM byte 0x10.
constexpr uint32_t kEngine = 0x400000;
constexpr uint32_t kEngineEnd = 0x800000;
constexpr uint32_t kVramAlias = 0x900000;
constexpr uint32_t kRomWindow = 0xFE0000;
// Bases, sizes and names are parallel arrays. Index i must mean the same window in all three, and
// init and teardown both walk them by that index.
constexpr uint32_t kWindowBases[6] = {0xC80000, 0xD00000, 0xD40000, 0xD80000, kOperand, kEngine};
constexpr uint32_t kWindowSizes[6] = {0x1000, 0x1000, 0x1000, 0x1000, 0x80000, 0x400000};
constexpr const char *kWindowNames[6] = {"display_card_24ac_clut",    "display_card_24ac_d00",
                                         "display_card_24ac_d40",     "display_card_24ac_d80",
                                         "display_card_24ac_operand", "display_card_24ac_engine"};

log_category_t *vlog()
{
    return video_card_log();
}

priv_t *state(nubus_card_t *card)
{
    return static_cast<priv_t *>(card->priv);
}

// Depth codes of MODE bits 7..5; 0 marks the codes that are not depths.
struct depth_t {
    uint32_t format;
    uint8_t index;
    bool valid;
};
// Indexed by the MODE byte shifted right by 5: 0x40 gives entry 2, 8 bpp, and 0xA0 gives entry 5,
// 16 bpp with depth index 3.
constexpr depth_t kDepths[8] = {{DISPLAY_1BPP, 0, true},
                                {DISPLAY_4BPP, 1, true},
                                {DISPLAY_8BPP_CLUT, 2, true},
                                {0, 0, false},
                                {0, 0, false},
                                {DISPLAY_16BPP_555, 3, true},
                                {DISPLAY_32BPP_XRGB, 4, true},
                                {0, 0, false}};

// Reverse lookup from a display format to the depth index. The valid test matters because the
// unused rows hold format 0. A format not in the table falls back to 2, the 8 bpp index.
uint8_t depth_index_of(uint32_t format)
{
    for (const depth_t &d : kDepths)
        if (d.valid && d.format == format)
            return d.index;
    return 2;
}

uint32_t stride_for(uint32_t width, uint32_t format)
{
    // Rounds up to whole bytes: 640 pixels at 1 bpp take 80 bytes, 641 take 81.
    return (width * (uint32_t)display_bpp(format) + 7) / 8;
}

// ---- VRAM through the windows ----------------------------------------------

// An access of width bytes at window address a (VRAM offset offset), narrowed
// to 16 bits and then to a byte where it would run past end.
uint32_t access_width(uint32_t a, uint32_t width, uint32_t end)
{
    // With width 4, an access at end - 4 stays 4 bytes, one at end - 2 becomes 2 and one at end -
    // 1 becomes 1. Callers pass addresses below end.
    if (width == 4 && a <= end - 4)
        return 4;
    if (width >= 2 && a <= end - 2)
        return 2;
    return 1;
}

// The window address and its end decide the width, while offset picks the bytes; the two differ in
// the engine aperture. Data is big-endian, and a narrowed read returns the shorter value in the
// low bits.
uint32_t vram_read(const priv_t *p, uint32_t a, uint32_t offset, uint32_t width, uint32_t end)
{
    const uint8_t *v = p->vram + offset;
    switch (access_width(a, width, end)) {
    case 4:
        return memory_load_be<uint32_t>(v);
    case 2:
        return memory_load_be<uint16_t>(v);
    default:
        return v[0];
    }
}

// Counterpart of vram_read. A narrowed write stores the low bits of v. The frame is marked dirty
// here because the display is not otherwise told of the change.
void vram_write(priv_t *p, uint32_t a, uint32_t offset, uint32_t width, uint32_t end, uint32_t v)
{
    uint8_t *d = p->vram + offset;
    switch (access_width(a, width, end)) {
    case 4:
        memory_store_be<uint32_t>(d, v);
        break;
    case 2:
        memory_store_be<uint16_t>(d, (uint16_t)v);
        break;
    default:
        d[0] = (uint8_t)v;
    }
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// ---- The engine ------------------------------------------------------------

void engine_fill(priv_t *p, uint32_t at, uint32_t v)
{
    // The low 30 bits of the written word are the byte count. It is cut to what is left of VRAM
    // after the start, and a count of 0 still counts as an operation.
    uint32_t n = v & 0x3FFFFFFF;
    if (n > DISPLAY_CARD_24AC_VRAM_SIZE - at)
        n = DISPLAY_CARD_24AC_VRAM_SIZE - at;
    // A size of 0 is read as 4, which keeps the modulo below from dividing by zero.
    uint32_t size = p->operand_size ? p->operand_size : 4;
    // The pattern is aligned to the VRAM offset and not to the start of the fill: with a 4-byte
    // operand, a fill at offset 6 begins with operand byte 2. Adjoining fills therefore continue
    // the same pattern.
    for (uint32_t j = at; j < at + n; j++)
        p->vram[j] = p->operand_bytes[j % size];
    p->fill_ops++;
    p->fill_bytes += n;
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

void engine_copy(priv_t *p, uint32_t at, uint32_t v)
{
    // A copy takes two writes. A word with bit 30 clear only latches its own address as the
    // source; a later word with bit 30 set copies to the address it is written to.
    if (!(v & 0x40000000)) {
        p->copy_source = at;
        p->last_copy_word = v;
        return;
    }
    uint32_t d = v & 0x3FFFFFFF;
    uint32_t source = p->copy_source;
    // The source moves on by the full requested length, before any clipping and even when nothing
    // is copied. From source 0x1000, the word 0x40000100 leaves 0x1100 and 0xC0000100 leaves
    // 0x0F00; bit 31 changes only this step, not the block being copied. A source that wraps below
    // zero becomes huge and is stopped by the next test.
    p->copy_source = (v & 0x80000000) ? source - d : source + d;
    if (!d || source >= DISPLAY_CARD_24AC_VRAM_SIZE)
        return;
    if (d > DISPLAY_CARD_24AC_VRAM_SIZE - source)
        d = DISPLAY_CARD_24AC_VRAM_SIZE - source;
    // The length is already cut to the end of VRAM on the source side; this cuts it on the
    // destination side too.
    uint32_t size = d < DISPLAY_CARD_24AC_VRAM_SIZE - at ? d : DISPLAY_CARD_24AC_VRAM_SIZE - at;
    // Control values other than 3 and 0x7F are logged and then carried out as a plain copy.
    if (p->engine_control != 3 && p->engine_control != 0x7F)
        log_printf(vlog(), 3,
                   "24AC: engine: ROP mode $%02x block-copy %u bytes src $%06x → dest $%06x "
                   "(copy fallback)",
                   p->engine_control, size, source, at);
    // Source and destination may overlap, as when scrolling, so memcpy would not do.
    std::memmove(p->vram + at, p->vram + source, size);
    p->copy_ops++;
    p->copy_bytes += size;
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

// Sorts aperture writes by width and place. Long writes below kOperand start the engine, and long
// writes from there up are commands that load the operand. Narrower writes are plain VRAM writes,
// as are the lower long writes while the engine is disabled.
void engine_write(priv_t *p, uint32_t a, uint32_t width, uint32_t v)
{
    uint32_t at = a - kEngine;
    if (width == 4 && at < kOperand && p->engine_enabled) {
        if (p->engine_control == 1)
            engine_fill(p, at, v);
        else
            engine_copy(p, at, v);
    } else if (width != 4 || at < kOperand) {
        vram_write(p, a, at, width, kEngineEnd, v);
    } else if (v == 4 && a <= kEngineEnd - 4) {
        // The operand comes from VRAM at the command's own address, so the guest must have stored
        // the pattern there first. operand_bytes is what engine_fill uses; the 32-bit operand
        // serves the log and the object node.
        p->operand = memory_load_be<uint32_t>(p->vram + at);
        std::memcpy(p->operand_bytes, p->vram + at, 4);
        p->operand_size = 4;
        log_printf(vlog(), 3, "24AC: engine: operand commit from $%06x ($%08x)", at, p->operand);
    } else if (v == 8 && a <= kEngineEnd - 8) {
        std::memcpy(p->operand_bytes, p->vram + at, 8);
        p->operand_size = 8;
    } else {
        log_printf(vlog(), 3, "24AC: engine: unmodeled aperture command $%08x at $%06x", v, at);
    }
}

// ---- Registers -------------------------------------------------------------

uint8_t sense_readback(const priv_t *p)
{
    uint8_t s = p->sense_clk, ext = p->extended_sense;
    if (s >= 160)
        return 0;
    // The top three bits of sense_clk choose what is returned, inverted. Step 0 gives the plain
    // sense code in bits 7 to 5, so sense 6 reads 0x20. Steps 1, 2 and 4 give two bits each of the
    // extended code: 35 (binary 100011) reads 0x00, 0xA0 and 0x20.
    switch (s >> 5) {
    case 0:
        return (uint8_t)(~p->sense << 5);
    case 1:
        return (uint8_t)(~ext << 6);
    case 2:
        return (uint8_t)((((ext >> 3) & 1) << 7 | ((ext >> 2) & 1) << 5) ^ 0xA0);
    case 4:
        return (uint8_t)((~ext * 2) & 0x60);
    default:
        return 0;
    }
}

// Registers are matched by exact address whatever the width, and a wide read gets the register
// value in its low bits. With peek set, neither the state nor the log changes, so a debugger can
// look without disturbing the guest.
uint32_t window_read(priv_t *p, uint32_t a, uint32_t width, bool peek)
{
    switch (a) {
    case 0xD00402: {
        // Bit 4 flips on each real read, so a guest polling it sees it change. A peek shows the
        // value the next real read will return. On a fresh card at 8 bpp the first read gives 0x1A
        // and the second 0x0A.
        uint8_t status = p->status ^ 0x10;
        if (!peek)
            p->status = status;
        return (uint32_t)(p->depth_index & 7) | (uint32_t)p->status_bit3 << 3 | status;
    }
    case 0xD00403:
        return p->control;
    case 0xD40402:
        return p->engine_status;
    case 0xD80001:
        return p->mode;
    case 0xD80005:
        return p->reg_d80005;
    case 0xD8000D:
        return sense_readback(p);
    }
    // In the operand window the address is itself the VRAM offset, so it is passed twice; the
    // aperture below needs kEngine taken off.
    if (a >= kOperand && a < kEngine)
        return vram_read(p, a, a, width, kEngine);
    if (a >= kEngine && a < kEngineEnd)
        return vram_read(p, a, a - kEngine, width, kEngineEnd);
    if (!peek)
        log_printf(vlog(), 3, "24AC: unmodeled read off $%06x width %u", a, width);
    return 0;
}

// Gathers one palette entry from successive byte writes. Bytes arrive inverted, so 0xFF stores 0.
// The entry changes only when the last byte is in: the third, or the fourth when flag bit 1 is
// set, in which case that fourth byte is not copied.
void clut_data(priv_t *p, uint8_t d)
{
    p->components[p->counter & 3] = (uint8_t)~d;
    p->counter++;
    if (p->counter < ((p->flags & 2) ? 4 : 3))
        return;
    uint8_t *e = p->clut + 4 * p->write_index;
    std::memcpy(e, p->components, 3);
    e[3] = 255;
    p->write_index++;
    // The read index follows the write index unless flag bit 0 separates them; the index write in
    // window_write keeps to the same rule.
    if (!(p->flags & 1))
        p->read_index = p->write_index;
    p->counter = 0;
    p->display.dirty[DISPLAY_DIRTY_CLUT] = 1;
}

void write_mode(priv_t *p, uint8_t d)
{
    p->mode = d;
    const depth_t &depth = kDepths[d >> 5];
    // A code that is no depth keeps the picture as it is. The byte still reads back from MODE, and
    // the depth index is taken again from the format in use.
    if (!depth.valid) {
        p->depth_index = depth_index_of(p->display.format);
        return;
    }
    p->depth_index = depth.index;
    // Writing the current depth again must not mark the geometry dirty, as nothing about the
    // picture has changed.
    if (p->display.format == depth.format)
        return;
    p->display.format = depth.format;
    p->display.stride = stride_for(p->display.width, depth.format);
    p->display.dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
    log_printf(vlog(), 2, "24AC: MODE depth → %u bpp (stride %u)",
               (unsigned)display_bpp(depth.format), p->display.stride);
}

void window_write(priv_t *p, uint32_t a, uint32_t width, uint32_t v)
{
    // Registers take the low byte of the value at any width; only the VRAM and engine paths use
    // the full v.
    uint8_t d = (uint8_t)v;
    switch (a) {
    case 0xC80006:
        log_printf(vlog(), 3, "24AC: RAMDAC command = $%02x (accept-and-log)", d);
        return;
    case 0xC8000A:
    case 0xC8001A:
        clut_data(p, d);
        return;
    case 0xC8000E:
    case 0xC8001E:
        // The index arrives inverted like the palette data, so writing 0xFF selects entry 0.
        // Clearing the counter drops a half-sent entry, so the next data byte starts a new one.
        p->write_index = (uint8_t)~d;
        if (!(p->flags & 1))
            p->read_index = (uint8_t)~d;
        p->counter = 0;
        return;
    case 0xC80016:
        log_printf(vlog(), 3, "24AC: CLUT control strobe = $%02x (accept-and-log)", d);
        return;
    case 0xD00403:
        p->control = d;
        // Bit 7 set turns the vertical-blank interrupt off and also drops a line already raised.
        // Clearing it raises nothing by itself; the next display_card_24ac_vbl call does.
        if (d & 0x80) {
            p->vbl_enabled = 0;
            nubus_deassert_irq(p->card);
        } else {
            p->vbl_enabled = 1;
        }
        return;
    case 0xD40403:
        // Only latched here. Later long writes to the aperture read it to choose between fill (1)
        // and copy (any other value).
        p->engine_control = d;
        log_printf(vlog(), 3, "24AC: engine: CONTROL = $%02x", d);
        return;
    case 0xD80001:
        write_mode(p, d);
        return;
    case 0xD80005:
        p->reg_d80005 = d;
        return;
    case 0xD8000D:
        // Beyond being stored, the value selects which monitor bits the next sense_readback
        // returns.
        p->sense_clk = d;
        log_printf(vlog(), 3, "24AC: SENSE_CLK write $%02x (sense drive / PLL)", d);
        return;
    }
    if (a >= 0xD80015 && a <= 0xD80035)
        log_printf(vlog(), 3, "24AC: CRTC[$%06x] = $%02x (accept-and-log)", a, d);
    else if (a >= kOperand && a < kEngine)
        vram_write(p, a, a, width, kEngine, v);
    else if (a >= kEngine && a < kEngineEnd)
        engine_write(p, a, width, v);
    else
        log_printf(vlog(), 3, "24AC: unmodeled write off $%06x = $%08x width %u", a, v, width);
}

// `data` is the window record registered in init. Its base plus the access offset gives a
// card-relative address, which is how one set of handlers serves all six windows.
display_card_24ac_window_t *win(void *data)
{
    return static_cast<display_card_24ac_window_t *>(data);
}
uint8_t rd8(void *w, uint32_t o)
{
    return (uint8_t)window_read(win(w)->card, win(w)->base + o, 1, false);
}
uint16_t rd16(void *w, uint32_t o)
{
    return (uint16_t)window_read(win(w)->card, win(w)->base + o, 2, false);
}
uint32_t rd32(void *w, uint32_t o)
{
    return window_read(win(w)->card, win(w)->base + o, 4, false);
}
// The pk functions differ from the rd ones only in passing peek as true.
uint8_t pk8(void *w, uint32_t o)
{
    return (uint8_t)window_read(win(w)->card, win(w)->base + o, 1, true);
}
uint16_t pk16(void *w, uint32_t o)
{
    return (uint16_t)window_read(win(w)->card, win(w)->base + o, 2, true);
}
uint32_t pk32(void *w, uint32_t o)
{
    return window_read(win(w)->card, win(w)->base + o, 4, true);
}
void wr8(void *w, uint32_t o, uint8_t v)
{
    window_write(win(w)->card, win(w)->base + o, 1, v);
}
void wr16(void *w, uint32_t o, uint16_t v)
{
    window_write(win(w)->card, win(w)->base + o, 2, v);
}
void wr32(void *w, uint32_t o, uint32_t v)
{
    window_write(win(w)->card, win(w)->base + o, 4, v);
}

constexpr memory_ops_t kWindow = {rd8, rd16, rd32, wr8, wr16, wr32, pk8, pk16, pk32, nullptr};

// ---- Operations ------------------------------------------------------------

// The picture at power-on: the mode's size at 8 bits per pixel.
void power_on_display(priv_t *p)
{
    // Rebuilds the whole display description, so both init and reset use it. One byte per pixel
    // makes the stride equal to the width. The palette is overwritten with a grey ramp, and all
    // dirty flags are set so that nothing from the earlier picture is kept.
    display_t *d = &p->display;
    d->width = p->mode_width;
    d->height = p->mode_height;
    d->format = DISPLAY_8BPP_CLUT;
    d->stride = p->mode_width;
    d->pixels = p->vram;
    d->clut = p->clut;
    d->clut_len = 256;
    video_card_grey_ramp(p->clut);
    std::memset(d->dirty, 1, sizeof d->dirty);
}

uint8_t extended_sense_of(const monitor_info_t *row)
{
    // Without a monitor row all six bits are 1, which sense_readback inverts to zeros in each
    // extended step.
    if (!row)
        return 0x3F;
    return row->resource == 0x6C ? 11 : row->resource == 0x6D ? 35 : 3;
}

int display_card_24ac_init(nubus_card_t *card, config_t *, checkpoint_t *,
                           const nubus_slot_t *record)
{
    // calloc leaves the registers not set below at zero. If either allocation fails, -1 is
    // returned with nothing left allocated and card->priv untouched.
    priv_t *p = static_cast<priv_t *>(std::calloc(1, sizeof(priv_t)));
    if (p)
        p->vram = static_cast<uint8_t *>(std::calloc(1, DISPLAY_CARD_24AC_VRAM_SIZE));
    if (!p || !p->vram) {
        if (p)
            std::free(p);
        return -1;
    }
    const nubus_card_desc_t *entry = nubus_card_lookup("display_card_24ac");
    int depth = 0;
    nubus_mode_lookup(nubus_card_mode_table(entry, record->substitute), record->mode, nullptr,
                      &depth);
    const monitor_info_t *row = nubus_monitor_row(entry, record);
    p->mode_width = (uint16_t)(row ? row->width : 640);
    p->mode_height = (uint16_t)(row ? row->height : 480);
    // The power-on copies are kept apart so that reset can restore the sense codes.
    p->extended_sense = p->power_on_extended_sense = extended_sense_of(row);
    p->sense = p->power_on_sense = record->sense;

    p->card = card;
    p->base = video_card_slot_base(card->slot);
    p->control = 0x82;
    p->mode = 0x40;
    p->engine_enabled = 1;
    p->engine_control = 0x7F;
    p->operand_size = 4;
    p->depth_index = 2;
    p->status_bit3 = 1;
    p->engine_status = 1;
    card->priv = p;

    power_on_display(p);
    // Starting depths other than 8 bpp. Each mode byte and index must agree with kDepths: 0xA0 >>
    // 5 is 5, whose index is 3. A depth not listed, 8 included, keeps what power_on_display set
    // up.
    static constexpr struct {
        int depth;
        uint32_t format;
        uint8_t mode, index;
    } kStart[] = {{1, DISPLAY_1BPP, 0x00, 0},
                  {4, DISPLAY_4BPP, 0x20, 1},
                  {16, DISPLAY_16BPP_555, 0xA0, 3},
                  {32, DISPLAY_32BPP_XRGB, 0xC0, 4}};
    for (const auto &s : kStart)
        if (s.depth == depth) {
            p->display.format = s.format;
            p->mode = s.mode;
            p->depth_index = s.index;
            p->display.stride = stride_for(p->mode_width, s.format);
        }
    p->display.gamma = nullptr;

    memory_t *map = video_card_memory(card);
    // Guest writes to this part go straight to host memory and bypass vram_write, so they set no
    // dirty flag; the vertical blank makes up for that.
    memory_map_host_region(map, "display_card_24ac_vram", p->vram, p->base, kVramShown, 1);
    for (int i = 0; i < 6; i++) {
        // The address of windows[i] is both the handlers' data and the key that teardown passes to
        // memory_map_remove, so the state block must stay where it is while mapped.
        p->windows[i] = {p, kWindowBases[i]};
        memory_map_add(map, p->base + kWindowBases[i], kWindowSizes[i], kWindowNames[i], &kWindow,
                       &p->windows[i]);
    }
    memory_map_host_region_alias(map, p->base + kVramAlias, p->base);
    video_card_map_rom(card, "display_card_24ac_declrom", p->base + kRomWindow);
    return 0;
}

void display_card_24ac_teardown(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    // card->priv is cleared at the end, so a second teardown stops here.
    if (!p)
        return;
    // The windows hold the state as their data: they must not outlive it.
    memory_t *map = video_card_memory(card);
    for (int i = 0; i < 6; i++)
        memory_map_remove(map, p->base + kWindowBases[i], &p->windows[i]);
    std::free(p->vram);
    std::free(p);
    card->priv = nullptr;
}

void display_card_24ac_reset(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    // Dropping the line goes with clearing vbl_enabled and with control 0x82, whose bit 7 means
    // disabled; the three must agree.
    nubus_deassert_irq(card);
    p->vbl_enabled = 0;
    p->engine_enabled = 1;
    p->sense = p->power_on_sense;
    p->extended_sense = p->power_on_extended_sense;
    p->sense_clk = 0;
    p->control = 0x82;
    p->mode = 0x40;
    p->write_index = p->read_index = p->counter = p->flags = 0;
    std::memset(p->components, 0, sizeof p->components);
    p->engine_control = 0x7F;
    p->operand = 0;
    std::memset(p->operand_bytes, 0, sizeof p->operand_bytes);
    p->operand_size = 4;
    p->last_copy_word = 0;
    p->depth_index = 2;
    // Returns to 8 bpp even if init started in another depth, which is why mode is 0x40 and the
    // depth index 2 above. VRAM contents and the window mappings stay as they are.
    power_on_display(p);
    log_printf(vlog(), 2, "24AC: display_card_24ac: /RESET → power-on state (8 bpp 640×480)");
}

// Lends the buffer; the card still owns it and frees it in teardown.
size_t display_card_24ac_get_vram(nubus_card_t *card, uint8_t **out)
{
    *out = state(card)->vram;
    return DISPLAY_CARD_24AC_VRAM_SIZE;
}

void display_card_24ac_vbl(nubus_card_t *card, config_t *)
{
    priv_t *p = state(card);
    if (p->vbl_enabled)
        nubus_assert_irq(card);
    // Set on each blank, enabled or not, because writes through the direct mapping leave no other
    // trace.
    p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

display_t *display_card_24ac_get_display(nubus_card_t *card)
{
    return &state(card)->display;
}

uint64_t display_card_24ac_framebuffer_base(nubus_card_t *card)
{
    priv_t *p = state(card);
    return video_card_framebuffer_base(p->base, p->vram, DISPLAY_CARD_24AC_VRAM_SIZE, &p->display);
}

void display_card_24ac_checkpoint_save(nubus_card_t *card, checkpoint_t *stream)
{
    priv_t *p = state(card);
    // VRAM, state and display are written in the order the load reads them. The state is copied
    // raw up to the display member, so a field moved across that member, or added before it,
    // changes the stream layout.
    ckpt_write(stream, p->vram, DISPLAY_CARD_24AC_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, p, offsetof(priv_t, display), "display_card_24ac_priv_t", __FILE__,
               __LINE__);
    display_checkpoint_save(stream, &p->display);
}

void display_card_24ac_checkpoint_load(nubus_card_t *card, checkpoint_t *stream)
{
    priv_t *p = state(card);
    ckpt_read(stream, p->vram, DISPLAY_CARD_24AC_VRAM_SIZE, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, p, offsetof(priv_t, display), "display_card_24ac_priv_t", __FILE__, __LINE__);
    display_checkpoint_load(stream, &p->display);
    // The stride is worked out again from the restored width and format. All flags are then set,
    // since any part of the picture may differ from what was last shown.
    p->display.stride = stride_for(p->display.width, p->display.format);
    std::memset(p->display.dirty, 1, sizeof p->display.dirty);
}

// ---- The engine's object node ----------------------------------------------

priv_t *engine_state(obj_node_t *node)
{
    // The node's data is the card. Comparing its ops table confirms that priv has this file's type
    // before it is cast; otherwise the result is null, which the getters report as 0 or false.
    nubus_card_t *card = static_cast<nubus_card_t *>(obj_data(node));
    return card && card->ops == &display_card_24ac_ops ? state(card) : nullptr;
}

// Each member carries one of these in `user`, and engine_get uses it as an index into its values
// array. The order here and there must match.
enum : uint64_t { kMode, kOperandValue, kFillOps, kFillBytes, kCopyOps, kCopyBytes };

void engine_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const priv_t *p = engine_state(node);
    if (!p) {
        *out = val_uint(member->width, 0);
        return;
    }
    const uint64_t values[] = {p->engine_control, p->operand,  p->fill_ops,
                               p->fill_bytes,     p->copy_ops, p->copy_bytes};
    *out = val_uint(member->width, values[member->user]);
}

void enabled_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const priv_t *p = engine_state(node);
    *out = val_bool(p && p->engine_enabled);
}

void enabled_set(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    bool ok = value.kind == VK_BOOL;
    bool on = ok && value.b;
    // The setter has to release the value on both paths, so the kind and the boolean are read out
    // before this call.
    value_free(&value);
    if (!ok) {
        *out = val_error("engine.enabled: expected a boolean");
        return;
    }
    // With no card state behind the node, the write is accepted and has no effect.
    if (priv_t *p = engine_state(node))
        p->engine_enabled = on ? 1 : 0;
}

constexpr obj_member_t engine_members[] = {
    obj_attr("enabled", "Acceleration gate; clear to force the software-fallback path (the oracle)",
             VK_BOOL, 1, enabled_get, enabled_set),
    obj_attr("mode", "Latched CONTROL op byte ($01 fill / $03 stretch / $7F copy / ROP)", VK_UINT,
             1, engine_get, nullptr, kMode),
    obj_attr("operand", "Latched 32-bit fill/pattern operand", VK_UINT, 4, engine_get, nullptr,
             kOperandValue),
    obj_attr("fill_ops", "Diagnostic: hardware run-length fills executed by the engine", VK_UINT, 8,
             engine_get, nullptr, kFillOps),
    obj_attr("fill_bytes", "Diagnostic: total bytes filled by the engine", VK_UINT, 8, engine_get,
             nullptr, kFillBytes),
    obj_attr("copy_ops", "Diagnostic: hardware block-copy/ROP executes by the engine", VK_UINT, 8,
             engine_get, nullptr, kCopyOps),
    obj_attr("copy_bytes", "Diagnostic: total bytes copied by the engine", VK_UINT, 8, engine_get,
             nullptr, kCopyBytes),
};

constexpr obj_class_t engine_class = {.name = "engine",
                                      .members = engine_members,
                                      .count = sizeof engine_members / sizeof engine_members[0],
                                      .doc = "The 24AC's acceleration engine"};

}  // namespace

// The table's address also identifies the card type in engine_state, so a copy of it would not be
// recognised there.
nubus_card_ops_t display_card_24ac_ops = {
    .init = display_card_24ac_init,
    .teardown = display_card_24ac_teardown,
    .reset = display_card_24ac_reset,
    .get_vram = display_card_24ac_get_vram,
    .vbl = display_card_24ac_vbl,
    .get_display = display_card_24ac_get_display,
    .framebuffer_base = display_card_24ac_framebuffer_base,
    .checkpoint_save = display_card_24ac_checkpoint_save,
    .checkpoint_load = display_card_24ac_checkpoint_load,
};

bool display_card_24ac_pram_defaults(const nubus_slot_t *record, uint8_t out[8])
{
    const nubus_card_desc_t *entry = nubus_card_lookup("display_card_24ac");
    const monitor_info_t *row = nullptr;
    int depth = 0;
    // On failure `out` is left untouched. Past this point row is used without a test, so a
    // successful lookup must have filled it.
    if (!record || !nubus_mode_lookup(entry ? entry->modes : nullptr, record->mode, &row, &depth))
        return false;
    // The value is 0x80 plus the depth index used in kDepths: 4 bpp gives 0x81 and 32 bpp gives
    // 0x84. Depths not named here fall to 0x82, the 8 bpp value.
    uint8_t mode = depth == 1    ? 0x80
                   : depth == 4  ? 0x81
                   : depth == 16 ? 0x83
                   : depth == 32 ? 0x84
                                 : 0x82;
    const uint8_t bytes[8] = {0x05, 0xFA, mode, 0, 0, 0, row->resource, row->resource};
    std::memcpy(out, bytes, 8);
    return true;
}

void display_card_24ac_object_node(nubus_card_t *card, obj_node_t *card_node)
{
    // The card is passed as the node's data, which is where engine_state finds it again.
    obj_node_t *node = obj_new_child(card_node, &engine_class, card, "engine", "Accelerator", 50);
    if (node)
        obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}
