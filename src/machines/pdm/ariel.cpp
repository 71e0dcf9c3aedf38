/*
 * Turns AMIC's video registers and the HMC's base address into a display_t that points straight
 * into guest RAM, or at a private blank raster when no picture can be shown. Writes to the mode or
 * depth register rebuild the whole description through ariel_update_mode, while CLUT writes
 * refresh only the palette. The registers and DAC state sit in amic_t, and the display, palette
 * and raster in ariel_t, both inside the board record. ariel_init must run before the display is
 * used, since it sets the monitor code and allocates the raster.
 */
#include "machines/pdm/ariel.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/config/monitor_table.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/video/clut_dac.h"
#include "core/peripherals/video/screen_object.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"

namespace {

log_category_t *video_log(void)
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

// One selectable monitor: the short option name, the monitor table's name for it and its sense
// code.
struct monitor_choice_t {
    const char *option;
    const char *monitor;
    uint8_t code;
};

constexpr monitor_choice_t kChoices[] = {
    {"hires", "13in_rgb", 6},
    {"portrait", "15in_portrait", 1},
    {"rubik", "12in_rgb", 2},
    {"none", "none", 7},
};

// The monitor each sense code stands for, for the grey decision.
const char *monitor_of_code(uint8_t code)
{
    constexpr const char *names[7] = {"15in_portrait", "12in_rgb", "13in_rgb", "13in_rgb",
                                      "13in_rgb",      "13in_rgb", "none"};
    // Codes start at 1, so code 6 picks the sixth name, 13in_rgb. Codes outside 1 to 7 give null.
    return code >= 1 && code <= 7 ? names[code - 1] : nullptr;
}

// Yields 2 for a monitor whose record is greyscale and -1 for any other; both go straight to
// clut_dac_apply. The first test admits only the codes found in kChoices, so the name passed to
// the lookup is never null.
int grey_component(uint8_t code)
{
    if (code != 1 && code != 2 && code != 6 && code != 7)
        return -1;
    const monitor_record_t *r = monitor_lookup(monitor_of_code(code));
    return r && r->grayscale ? 2 : -1;
}

void set_dirty(display_t *d, std::initializer_list<int> flags)
{
    for (int f : flags)
        d->dirty[f] = 1;
}

display_t *node_display(void *owner)
{
    return ariel_get_display(static_cast<config_t *>(owner));
}

uint64_t node_base(void *owner)
{
    return ariel_fb_offset(static_cast<config_t *>(owner));
}

}  // namespace

// Matches the option names exactly, including case. The code is left untouched when nothing
// matches.
int ariel_monitor_parse(const char *name, uint8_t *code)
{
    if (!name || !*name)
        return 0;
    for (const monitor_choice_t &c : kChoices)
        if (std::strcmp(name, c.option) == 0) {
            *code = c.code;
            return 1;
        }
    return 0;
}

// Callers can count up from index 0 until this returns false; the outputs are written only on
// success.
bool ariel_monitor_enum(int index, const char **monitor, uint8_t *sense)
{
    if (index < 0 || index >= (int)(sizeof kChoices / sizeof kChoices[0]))
        return false;
    *monitor = kChoices[index].monitor;
    *sense = kChoices[index].code;
    return true;
}

// Matches the monitor table's names, not the option names that ariel_monitor_parse takes:
// "13in_rgb" gives 6, while "hires" fails.
bool ariel_monitor_sense(const char *monitor, uint8_t *sense)
{
    for (const monitor_choice_t &c : kChoices)
        if (monitor && std::strcmp(monitor, c.monitor) == 0) {
            *sense = c.code;
            return true;
        }
    return false;
}

void ariel_init(config_t *m, uint8_t code)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    ariel_t *v = &b->ariel;
    // The monitor code and raster must be in place before ariel_update_mode, which uses the first
    // for the grey decision and the second as its fallback picture.
    v->monitor = code;
    v->raster = static_cast<uint8_t *>(std::malloc(ARIEL_RASTER_BYTES));
    if (!v->raster)
        log_printf(video_log(), 0,
                   "Ariel: Error: out of memory allocating the blanked raster; the screen stays "
                   "live while blanked");
    ariel_update_mode(m);
    v->display.dirty[DISPLAY_DIRTY_GAMMA] = 1;
    v->node_desc = {m, node_display, node_base};
    v->node = video_node_create(&v->node_desc, "Video (Ariel)");
}

void ariel_free(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    video_node_free(b->ariel.node);
    b->ariel.node = nullptr;
    std::free(b->ariel.raster);
    b->ariel.raster = nullptr;
}

// Code 7 means no monitor, so callers get null even though the display record is still kept up to
// date.
display_t *ariel_get_display(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    return b && b->ariel.monitor != 7 ? &b->ariel.display : nullptr;
}

uint32_t ariel_fb_offset(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || !b->ariel.display.pixels || !m->memory)
        return 0;
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    const uint8_t *p = b->ariel.display.pixels;
    // The blank raster lies outside guest RAM, so a blanked screen reports 0, as does a missing
    // picture.
    return p >= ram && p < ram + m->ram_size ? (uint32_t)(p - ram) : 0;
}

// Rebuilds the display from the current registers, with three outcomes: the guest's frame buffer,
// the blank raster, or no pixels and zero height. It must run again after a mode or depth change.
void ariel_update_mode(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || !m->memory)
        return;
    amic_t *a = &b->amic;
    ariel_t *v = &b->ariel;
    display_t *d = &v->display;
    uint32_t width = 640, height = 480;
    uint32_t code = a->video_mode & 0x1F;
    // Mode 10 is always treated as unknown. The size starts at 640 by 480 so that the fallback
    // raster has dimensions even if the lookup supplies none.
    bool known = code != 10 && sense_monitor_size(code, &width, &height);
    d->format = video_depth_select(a->video_depth, 3);
    d->pixels = nullptr;
    uint32_t bits = (uint32_t)display_bpp(d->format);
    uint32_t stride = width * bits / 8;
    uint32_t offset = hmc_video_base(&b->hmc);
    // Bit 7 of the mode blanks the screen, but only if there is a raster to show in its place.
    bool blanked = v->raster && (a->video_mode & 0x80);
    // The whole picture must fit in RAM, or the host would read past its end. The sum is done in
    // 64 bits so that a high offset cannot wrap: 640 by 480 at 8 bits needs 307,200 bytes beyond
    // the offset.
    if (!blanked && known && width && height && stride &&
        (uint64_t)offset + (uint64_t)height * stride <= m->ram_size) {
        d->width = width;
        d->height = height;
        d->stride = stride;
        d->pixels = memory_buffer_ptr(m->memory, offset);
    } else if (stride && v->raster) {
        d->width = width;
        d->stride = stride;
        // The height is cut to what the raster can hold, which keeps the fill in bounds: a stride
        // of 2304 bytes allows at most 483 lines.
        d->height = height < ARIEL_RASTER_BYTES / stride ? height : ARIEL_RASTER_BYTES / stride;
        std::memset(v->raster, d->format == DISPLAY_1BPP ? 0xFF : 0x00, (size_t)d->height * stride);
        d->pixels = v->raster;
    } else {
        d->width = width;
        d->height = 0;
        d->stride = 0;
    }
    // The palette is applied again because the display's format may just have changed.
    clut_dac_apply(&a->dac, d, v->palette, grey_component(v->monitor));
    set_dirty(d, {DISPLAY_DIRTY_FRAME, DISPLAY_DIRTY_GEOMETRY, DISPLAY_DIRTY_CLUT});
}

// The frame is marked dirty on every call, since guest writes into the frame buffer are not
// tracked here.
void ariel_vbl(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (b)
        b->ariel.display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

uint8_t ariel_video_read(config_t *m, uint32_t offset)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return 0;
    const amic_t *a = &b->amic;
    switch (offset) {
    case 0:
        return a->video_mode;
    case 1:
        return a->video_depth;
    case 2:
        // The low three bits written by the guest are masked with the monitor's code and returned
        // in bits 4 to 6, above the written low nibble. With 7 written and monitor code 6, the
        // read gives $67.
        return (uint8_t)(((a->video_sense & 7 & b->ariel.monitor) << 4) | (a->video_sense & 0x0F));
    case 3:
        return a->video_reg3;
    default:
        return 0;
    }
}

void ariel_video_write(config_t *m, uint32_t offset, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    switch (offset) {
    case 0:
        a->video_mode = value;
        log_printf(video_log(), 2, "Ariel: video mode = $%02X", value);
        ariel_update_mode(m);
        break;
    case 1:
        a->video_depth = value;
        log_printf(video_log(), 2, "Ariel: video depth = $%02X", value);
        ariel_update_mode(m);
        break;
    // The sense and fourth registers do not affect the picture, so they are only stored.
    case 2:
        a->video_sense = value;
        break;
    case 3:
        a->video_reg3 = value;
        break;
    default:
        break;
    }
}

uint8_t ariel_clut_read(config_t *m, uint32_t offset, bool peek)
{
    pdm_board_t *b = pdm_board_of(m);
    return b ? clut_dac_read(&b->amic.dac, offset, peek ? 1 : 0, 0x7F) : 0;
}

void ariel_clut_write(config_t *m, uint32_t offset, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    // The palette is rebuilt only when clut_dac_write returns nonzero; otherwise the display keeps
    // its current colours.
    if (clut_dac_write(&b->amic.dac, offset, value))
        clut_dac_apply(&b->amic.dac, &b->ariel.display, b->ariel.palette,
                       grey_component(b->ariel.monitor));
}
