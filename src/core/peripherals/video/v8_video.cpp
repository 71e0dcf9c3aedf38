/*
 * Keeps a display record in step with a board's depth code, blanking, monitor code and DAC writes,
 * for a picture held in VRAM or in main RAM. v8_video_init copies the setup, allocates the buffers
 * and publishes the object node; the setters then store their settings and call v8_video_update,
 * which works out format, row length and pixel pointer again. When guest memory cannot supply the
 * picture, the record points at a filled scratch buffer. Save and restore carry the DAC, the
 * settings and the VRAM, while sizes and pointers are derived afresh.
 */
#include "core/peripherals/video/v8_video.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/object/log.h"

namespace {

constexpr uint8_t kNoMonitor = 7;
constexpr uint32_t kSolderedTop = 0xA00000;  // the soldered RAM ends at the top of the 10 MB map

log_category_t *video_log(void)
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

bool builtin_screen(const v8_video_t *v)
{
    return v->setup.builtin_width != 0;
}

// A built-in screen overrides the sense value given at init. On an external port code 6 gives
// 640x480 and the rest 512x384, even 7, for which no display is offered. Monitor codes play no
// part here, so v8_video_restore applies them afterwards.
void resolve(v8_video_t *v)
{
    if (builtin_screen(v)) {
        v->width = v->setup.builtin_width;
        v->height = v->setup.builtin_height;
        v->sense = v->setup.builtin_sense;
        return;
    }
    v->sense &= 7;
    v->width = v->sense == 6 ? 640 : 512;
    v->height = v->sense == 6 ? 480 : 384;
}

uint8_t fill_byte(uint32_t format)
{
    return format == DISPLAY_1BPP ? 0xFF : 0x00;
}

void apply_colours(v8_video_t *v)
{
    clut_dac_apply(&v->dac, &v->display, v->colour_table, v->setup.grey ? 1 : -1);
}

uint8_t dac_read8(void *data, uint32_t offset)
{
    return clut_dac_read(&static_cast<v8_video_t *>(data)->dac, offset, 0, 255);
}

uint8_t dac_peek8(void *data, uint32_t offset)
{
    return clut_dac_read(&static_cast<v8_video_t *>(data)->dac, offset, 1, 255);
}

void dac_write8(void *data, uint32_t offset, uint8_t value)
{
    auto *v = static_cast<v8_video_t *>(data);
    // The colours are applied again only when clut_dac_write returns nonzero.
    if (clut_dac_write(&v->dac, offset, value))
        apply_colours(v);
}

display_t *provider_display(void *owner)
{
    return v8_video_display(static_cast<v8_video_t *>(owner));
}

uint64_t provider_base(void *owner)
{
    return v8_video_base(static_cast<v8_video_t *>(owner));
}

// The saved block: palette, the DAC's position and latches, its mask and
// control, then the video's own bytes.
void pack(const v8_video_t *v, uint8_t *out)
{
    // The palette's 768 bytes and the sixteen after it make up V8_VIDEO_SAVED, 784. The order must
    // match unpack.
    std::memcpy(out, v->dac.palette, sizeof v->dac.palette);
    uint8_t *s = out + sizeof v->dac.palette;
    s[0] = v->dac.write_address;
    s[1] = v->dac.read_address;
    s[2] = v->dac.component;
    s[3] = v->dac.mode;
    std::memcpy(s + 4, v->dac.latch, 4);
    s[8] = v->dac.pixel_mask;
    s[9] = v->dac.control;
    s[10] = v->depth;
    s[11] = v->monitor;
    s[12] = v->video_off;
    // The caller's block is an uninitialised local, so the spare bytes are zeroed to keep stack
    // contents out of the checkpoint.
    s[13] = s[14] = s[15] = 0;
}

void unpack(v8_video_t *v, const uint8_t *in)
{
    std::memcpy(v->dac.palette, in, sizeof v->dac.palette);
    const uint8_t *s = in + sizeof v->dac.palette;
    v->dac.write_address = s[0];
    v->dac.read_address = s[1];
    v->dac.component = s[2] & 3;
    v->dac.mode = s[3];
    std::memcpy(v->dac.latch, s + 4, 4);
    v->dac.pixel_mask = s[8];
    v->dac.control = s[9];
    v->depth = s[10];
    v->monitor = s[11];
    v->video_off = s[12] ? 1 : 0;
}

}  // namespace

// Everything in the struct is overwritten, buffer pointers included, so a live video must be freed
// first. The setup is copied, but the RAM buffers it points to must outlive the video.
int v8_video_init(v8_video_t *v, const v8_video_setup_t *setup, uint32_t sense,
                  checkpoint_t *stream)
{
    *v = {};
    v->setup = *setup;
    v->sense = (uint8_t)sense;
    resolve(v);
    if (!setup->screen_in_ram && setup->vram_bytes) {
        v->vram = static_cast<uint8_t *>(std::calloc(1, setup->vram_bytes));
        if (!v->vram)
            return -1;
    }
    v->scratch = static_cast<uint8_t *>(std::malloc(V8_VIDEO_SCRATCH));
    if (!v->scratch) {
        std::free(v->vram);
        v->vram = nullptr;
        return -1;
    }
    // The palette starts as a falling grey ramp: entry 0 is 255, entry 255 is 0.
    for (int i = 0; i < 256; i++) {
        uint8_t *e = v->dac.palette + 3 * i;
        e[0] = e[1] = e[2] = (uint8_t)(255 - i);
    }
    v8_video_update(v);
    display_t *d = &v->display;
    if (!stream && d->pixels && d->pixels != v->scratch)
        std::memset(d->pixels, fill_byte(d->format), (size_t)d->stride * d->height);
    d->dirty[DISPLAY_DIRTY_GAMMA] = 1;
    log_printf(video_log(), 1, "%s video: %ux%u, sense %u, %s", setup->asic, v->width, v->height,
               v->sense, setup->screen_in_ram ? "DRAM" : "VRAM");
    // The descriptor lives inside the video because the node reads through it at every access.
    // Making the node last leaves the failing returns above with no node to undo.
    v->provider = {v, provider_display, provider_base};
    v->node = video_node_create(&v->provider, "Video (built-in)");
    return 0;
}

void v8_video_free(v8_video_t *v)
{
    if (!v)
        return;
    // The node goes first, since it reads the video through the provider.
    if (v->node)
        video_node_free(v->node);
    v->node = nullptr;
    std::free(v->vram);
    std::free(v->scratch);
    v->vram = v->scratch = nullptr;
}

display_t *v8_video_display(v8_video_t *v)
{
    if (!v || !v->scratch || (!builtin_screen(v) && v->sense == kNoMonitor))
        return nullptr;
    return &v->display;
}

uint32_t v8_video_base(const v8_video_t *v)
{
    if (v->setup.screen_in_ram)
        return v->setup.screen_address;
    const uint8_t *p = v->display.pixels;
    // Scratch lies outside the VRAM range, so a blanked VRAM screen gives 0. Pixels 0x400 bytes
    // into the VRAM give vram_base + 0x400.
    if (v->vram && p && p >= v->vram && p < v->vram + v->setup.vram_bytes)
        return v->setup.vram_base + (uint32_t)(p - v->vram);
    return 0;
}

void v8_video_update(v8_video_t *v)
{
    display_t *d = &v->display;
    const v8_video_setup_t &s = v->setup;
    uint32_t stride = 0;
    const uint8_t *source = nullptr;
    uint64_t offset = 0, limit = 0;
    if (s.screen_in_ram) {
        d->format = DISPLAY_1BPP;
        stride = v->width / 8;
        offset = s.screen_address;
        source = s.ram;
        limit = s.ram_bytes;
        // An address at or past the installed RAM is looked up in the soldered RAM instead. With
        // 0x200000 soldered bytes, a screen at 0x9F0000 has offset 0x9F0000 + 0x200000 - 0xA00000
        // = 0x1F0000.
        if (s.screen_address >= s.ram_bytes) {
            offset = (uint64_t)s.screen_address + s.soldered_bytes - kSolderedTop;
            source = s.soldered;
            limit = s.soldered_bytes;
        }
    } else {
        d->format = video_depth_select(v->depth, DISPLAY_16BPP_555);
        // With the registers in the ASIC, 640 pixels at 4 bits take (2560 + 7) / 8 = 320 bytes.
        // Otherwise the VRAM size alone fixes the row length, whatever the depth.
        if (s.regs_in_asic)
            stride = (v->width * (uint32_t)display_bpp(d->format) + 7) / 8;
        else
            stride = s.vram_bytes <= 256 * 1024 ? 512 : 1024;
        source = v->vram;
        limit = s.vram_bytes;
    }
    if (v->video_off || (!builtin_screen(v) && v->sense == kNoMonitor) || !v->width)
        source = nullptr;
    d->width = v->width;
    // The whole picture must fit after the offset; the sum is made in 64 bits so that it cannot
    // wrap.
    if (source && stride && v->height && limit >= (uint64_t)stride * v->height + offset) {
        d->height = v->height;
        d->stride = stride;
        d->pixels = const_cast<uint8_t *>(source) + offset;
    } else if (stride && v->scratch) {
        d->stride = stride;
        // Scratch has a fixed size, so the rows are capped: a stride of 1024 allows at most 1024.
        d->height = std::min(V8_VIDEO_SCRATCH / stride, v->height);
        d->pixels = v->scratch;
        std::memset(v->scratch, fill_byte(d->format), V8_VIDEO_SCRATCH);
    } else {
        d->stride = d->height = 0;
        d->pixels = v->scratch;
    }
    apply_colours(v);
    d->dirty[DISPLAY_DIRTY_FRAME] = d->dirty[DISPLAY_DIRTY_GEOMETRY] = 1;
}

void v8_video_set_depth(v8_video_t *v, int code)
{
    v->depth = (uint8_t)code;
    log_printf(video_log(), 2, "V8 video: depth code %d", code);
    v8_video_update(v);
}

void v8_video_set_blank(v8_video_t *v, int off)
{
    uint8_t value = off ? 1 : 0;
    if (v->video_off == value)
        return;
    v->video_off = value;
    log_printf(video_log(), 2, "V8 video: %s", value ? "off (blanked)" : "on");
    v8_video_update(v);
}

void v8_video_set_monitor(v8_video_t *v, uint32_t code)
{
    uint32_t width, height;
    // An unknown code leaves the old code and size in place.
    if (code == v->monitor || !sense_monitor_size(code, &width, &height))
        return;
    v->monitor = (uint8_t)code;
    v->width = width;
    v->height = height;
    log_printf(video_log(), 2, "Sonora video: monitor code %u, %ux%u", code, width, height);
    v8_video_update(v);
}

uint8_t v8_video_sense(const v8_video_t *v)
{
    return v->sense;
}

void v8_video_reset(v8_video_t *v)
{
    v->depth = 0;
    v->video_off = 0;
    resolve(v);
    v8_video_update(v);
}

void v8_video_mark(v8_video_t *v)
{
    v->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
}

const memory_ops_t *v8_video_dac_ops(void)
{
    static const memory_ops_t ops = [] {
        memory_ops_t o = {};
        o.read8 = dac_read8;
        o.write8 = dac_write8;
        o.peek8 = dac_peek8;
        return o;
    }();
    return &ops;
}

void v8_video_save(v8_video_t *v, checkpoint_t *stream)
{
    uint8_t block[V8_VIDEO_SAVED];
    pack(v, block);
    ckpt_write(stream, block, sizeof block, "v8_video_t", __FILE__, __LINE__);
    ckpt_write(stream, &v->sense, 1, nullptr, __FILE__, __LINE__);
    // Whether VRAM follows depends on the setup, so the restoring video must be initialised with
    // the same one or the stream loses its alignment.
    if (v->vram)
        ckpt_write(stream, v->vram, v->setup.vram_bytes, nullptr, __FILE__, __LINE__);
}

void v8_video_restore(v8_video_t *v, checkpoint_t *stream)
{
    uint8_t block[V8_VIDEO_SAVED] = {};
    ckpt_read(stream, block, sizeof block, "v8_video_t", __FILE__, __LINE__);
    uint8_t sense = v->sense;
    ckpt_read(stream, &sense, 1, nullptr, __FILE__, __LINE__);
    if (!ckpt_failed(stream)) {
        unpack(v, block);
        v->sense = sense;
    }
    resolve(v);
    // Clearing the code first gets past the equal-code return in v8_video_set_monitor, whose size
    // must replace the one from resolve.
    if (uint8_t code = v->monitor) {
        v->monitor = 0;
        v8_video_set_monitor(v, code);
    }
    if (v->vram)
        ckpt_read(stream, v->vram, v->setup.vram_bytes, nullptr, __FILE__, __LINE__);
    v8_video_update(v);
    for (uint8_t &flag : v->display.dirty)
        flag = 1;
}
