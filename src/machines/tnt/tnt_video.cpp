// The video routines Control and Platinum share.
#include "machines/tnt/tnt_video.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/tnt/tnt_board.h"

namespace {

// Turns DAC registers, a control byte and video memory into the picture description the display
// reads. DAC writes fill the palette and cursor colours, the palette routine turns them into a
// lookup table or channel tables, and the placing routine points the display at video memory or a
// blank buffer. The cursor is drawn last on a copy of the frame, so placing must come before
// compositing. All of them share the output record, whose three buffers must be allocated first.
// The timing helpers work out the frame period and current line.
log_category_t *video_log()
{
    static log_category_t *cat = log_category_get("video");
    return cat;
}

uint32_t depth_code(uint8_t ctrl)
{
    // Bits 2 and 3 select the depth: 0x04 gives code 1 for 16 bits and 0x08 gives code 2 for 32.
    // Codes 0 and 3 both mean 8 bits.
    return (ctrl >> 2) & 3;
}

}  // namespace

uint32_t tnt_video_depth_bpp(uint8_t ctrl)
{
    switch (depth_code(ctrl)) {
    case 1:
        return 16;
    case 2:
        return 32;
    default:
        return 8;
    }
}

uint32_t tnt_video_depth_format(uint8_t ctrl)
{
    switch (depth_code(ctrl)) {
    case 1:
        return DISPLAY_16BPP_555;
    case 2:
        return DISPLAY_32BPP_XRGB;
    default:
        return DISPLAY_8BPP_CLUT;
    }
}

uint8_t tnt_video_dac_read(tnt_video_dac_t *dac, tnt_video_palette_t *pal, uint32_t offset,
                           bool peek)
{
    // Address bits 4 and 5 pick the register: 0x00 the index, 0x10 a cursor colour, 0x20 and 0x30
    // the palette.
    switch ((offset >> 4) & 3) {
    case 0:
        return dac->write_index;
    case 1: {
        pal->cursor_write = pal->cursor_read = dac->write_index;
        uint8_t v = pal->cursor[dac->write_index & 7][pal->cursor_counter % 3];
        // A colour takes three reads, one per component, and the index moves on after the third. A
        // peek moves neither the counter nor the index on.
        if (!peek && ++pal->cursor_counter >= 3) {
            pal->cursor_counter = 0;
            dac->write_index++;
            pal->cursor_write = pal->cursor_read = dac->write_index;
        }
        dac->read_index = dac->write_index;
        return v;
    }
    default: {
        // Palette reads follow read_index, and write_index catches up only after a whole colour
        // has been read.
        uint8_t v = pal->clut[dac->read_index][dac->counter % 3];
        if (!peek && ++dac->counter >= 3) {
            dac->counter = 0;
            dac->read_index++;
            dac->write_index = dac->read_index;
        }
        return v;
    }
    }
}

bool tnt_video_dac_write(tnt_video_dac_t *dac, tnt_video_palette_t *pal, uint32_t offset,
                         uint8_t value, uint8_t *index)
{
    switch ((offset >> 4) & 3) {
    case 0:
        dac->write_index = dac->read_index = value;
        pal->cursor_write = pal->cursor_read = value;
        // Setting the index restarts both component counters, so a colour left half written is
        // abandoned and the next byte is again a first component.
        dac->counter = 0;
        pal->cursor_counter = 0;
        return false;
    case 1:
        pal->cursor_write = pal->cursor_read = dac->write_index;
        pal->cursor_buffer[pal->cursor_counter % 3] = value;
        if (++pal->cursor_counter >= 3) {
            // The colour is copied only when all three bytes are in, so the cursor is never drawn
            // with a mix of old and new components. Eight entries exist, so index 9 writes entry
            // 1.
            std::memcpy(pal->cursor[dac->write_index & 7], pal->cursor_buffer, 3);
            dac->write_index++;
            pal->cursor_write = pal->cursor_read = dac->write_index;
            pal->cursor_counter = 0;
        }
        dac->read_index = dac->write_index;
        return false;
    default:
        dac->buffer[dac->counter % 3] = value;
        if (++dac->counter < 3)
            return false;
        std::memcpy(pal->clut[dac->write_index], dac->buffer, 3);
        // The caller learns the finished entry before the index advances. After index 5 and three
        // bytes at 0x20, entry 5 is filled, *index is 5, write_index is 6 and the result is true.
        // Cursor colours return false even when complete.
        if (index)
            *index = dac->write_index;
        dac->write_index++;
        dac->read_index = dac->write_index;
        dac->counter = 0;
        return true;
    }
}

void tnt_video_place(tnt_video_out_t *out, bool shows, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t start)
{
    display_t *head = &out->head;
    if (shows) {
        head->width = width;
        head->height = height;
        head->stride = stride;
        // The start is added as given, so the caller sets shows only when the whole picture lies
        // within video memory.
        head->pixels = out->vram + start;
        return;
    }
    head->pixels = out->blank;
    if (stride) {
        head->width = width;
        head->stride = stride;
        // Limits the lines so that clearing height times stride bytes stays inside the blank
        // buffer.
        head->height = std::min(TNT_VRAM_SIZE / stride, height);
        std::memset(out->blank, 0, uint64_t(head->height) * stride);
    } else {
        // A zero stride would divide by zero above, so the picture is made empty instead; the
        // width keeps its old value.
        head->height = head->stride = 0;
    }
}

void tnt_video_palette_apply(tnt_video_out_t *out, const uint8_t (*clut)[3], uint8_t ctrl)
{
    display_t *head = &out->head;
    uint32_t bpp = tnt_video_depth_bpp(ctrl);
    if (bpp == 8) {
        for (int i = 0; i < 256; i++) {
            std::memcpy(&out->host_palette[i * 4], clut[i], 3);
            out->host_palette[i * 4 + 3] = 255;
        }
        head->clut = out->host_palette;
        head->clut_len = 256;
        head->dirty[DISPLAY_DIRTY_CLUT] = 1;
        // Leaving a direct-colour depth drops the channel tables, and the gamma flag is raised
        // only if there were any to drop.
        if (head->transfer) {
            head->transfer = nullptr;
            head->dirty[DISPLAY_DIRTY_GAMMA] = 1;
        }
        return;
    }
    for (int i = 0; i < 256; i++) {
        // In 16-bit mode a component has five bits, so the first 32 entries each cover eight
        // neighbouring values: 8 to 15 use entry 1 and 255 uses entry 31. The three tables lie one
        // after another, 256 bytes each.
        const uint8_t *e = clut[bpp == 16 ? i >> 3 : i];
        out->channels[i] = e[0];
        out->channels[256 + i] = e[1];
        out->channels[512 + i] = e[2];
    }
    head->clut = nullptr;
    head->clut_len = 0;
    head->transfer = out->channels;
    head->dirty[DISPLAY_DIRTY_GAMMA] = 1;
}

namespace {

uint8_t nearest_clut(const uint8_t (*clut)[3], const uint8_t *c)
{
    uint32_t best = 0, best_d = UINT32_MAX;
    for (uint32_t i = 0; i < 256; i++) {
        int dr = clut[i][0] - c[0], dg = clut[i][1] - c[1], db = clut[i][2] - c[2];
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the lowest index among equally near colours. The largest
        // squared distance is 3 * 255 * 255 = 195075, so the sum fits an int.
        if (d < best_d) {
            best_d = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return uint8_t(best);
}

}  // namespace

void tnt_video_cursor_composite(tnt_video_out_t *out, const tnt_video_palette_t *pal, uint8_t ctrl,
                                uint32_t cursor_x, uint32_t start, uint32_t limit)
{
    display_t *head = &out->head;
    // A blanked picture stays without a cursor, and when control bit 1 is clear the display keeps
    // pointing at video memory.
    if (!out->blank || !out->cursor_buf || !out->vram || !(ctrl & 2) || !head->pixels ||
        head->pixels == out->blank)
        return;
    uint64_t bytes = uint64_t(head->height) * head->stride;
    if (uint64_t(start) + bytes > limit || bytes > TNT_VRAM_SIZE)
        return;
    // Drawing happens on a copy taken from video memory, not from head->pixels, so the guest's
    // frame stays untouched and an earlier cursor leaves no trace.
    std::memcpy(out->cursor_buf, out->vram + start, bytes);
    uint32_t bpp = tnt_video_depth_bpp(ctrl);
    uint32_t s = bpp == 8 ? 0 : bpp == 16 ? 1 : 2;
    for (uint32_t i = 0; i < head->height; i++) {
        uint64_t o = uint64_t(start) + uint64_t(i) * head->stride;
        // The cursor bits of a line lie in the 16 bytes before it, so a line starting below byte
        // 16 has none.
        if (o < 16 || o + 8 > limit)
            continue;
        const uint8_t *bits = out->vram + o - 16;
        uint8_t *row = out->cursor_buf + uint64_t(i) * head->stride;
        for (uint32_t j = 0; j < 16; j++) {
            // Eight bytes hold 16 pixels, high nibble first. In 0xA3 the first pixel is 0xA,
            // opaque with colour 2, and the second is 3, which is transparent because it is below
            // 8.
            uint8_t nib = (j & 1) ? bits[j / 2] & 0xF : bits[j / 2] >> 4;
            if (nib < 8)
                continue;
            uint64_t x = uint64_t(cursor_x) + 1 + j;
            // Pixels past the right edge are clipped by width and also by stride, so they cannot
            // spill into the next row.
            if (x >= head->width || ((x + 1) << s) > head->stride)
                continue;
            const uint8_t *c = pal->cursor[nib & 7];
            if (bpp == 16) {
                // Packs five bits per component, high byte first: 255, 128, 0 becomes 0x7E and
                // 0x00, which is red 31, green 16, blue 0.
                row[x * 2] = uint8_t((c[0] >> 3) << 2 | c[1] >> 6);
                row[x * 2 + 1] = uint8_t(((c[1] >> 3) & 7) << 5 | c[2] >> 3);
            } else if (bpp == 32) {
                row[x * 4] = 0;
                std::memcpy(&row[x * 4 + 1], c, 3);
            } else {
                row[x] = nearest_clut(pal->clut, c);
            }
        }
    }
    head->pixels = out->cursor_buf;
}

uint64_t tnt_video_retrace_ns(uint64_t htotal, uint64_t lines, uint64_t dot_hz)
{
    if (!dot_hz)
        return TNT_VIDEO_FALLBACK_NS;
    uint64_t ns = htotal * lines * 1000000000ull / dot_hz;
    // Half-programmed timing can give absurd periods, so anything outside 4 to 40 ms uses the
    // fallback. 800 by 525 at 25 MHz gives 16800000 ns and is kept.
    if (ns < 4000000 || ns > 40000000)
        return TNT_VIDEO_FALLBACK_NS;
    return ns;
}

bool tnt_video_beam_line(config_t *machine, uint64_t period_ns, uint32_t lines, uint32_t *line)
{
    uint64_t clock = machine && machine->model ? machine->model->clock : 0;
    unsigned __int128 c = (unsigned __int128)period_ns * clock;
    // Less than one clock cycle per frame would make the modulus below zero-sized, so the call
    // fails and *line is not written.
    if (c < 1000000000u)
        return false;
    uint64_t frame = uint64_t(c / 1000000000u);
    uint64_t now = machine->scheduler ? scheduler_now(machine->scheduler) : 0;
    *line = uint32_t((unsigned __int128)(now % frame) * lines / frame);
    return true;
}

int tnt_video_alloc(config_t *machine, const char *controller)
{
    tnt_video_out_t *out = &tnt_board(machine)->video;
    out->vram = static_cast<uint8_t *>(std::calloc(1, TNT_VRAM_SIZE));
    out->blank = static_cast<uint8_t *>(std::calloc(1, TNT_VRAM_SIZE));
    out->cursor_buf = static_cast<uint8_t *>(std::calloc(1, TNT_VRAM_SIZE));
    if (out->vram && out->blank && out->cursor_buf)
        return 0;
    log_printf(video_log(), 0, "Error: out of memory allocating %s's three %u-byte framebuffers",
               controller, TNT_VRAM_SIZE);
    // Releases whichever buffers were obtained, since free accepts null, and leaves all three
    // pointers null.
    tnt_video_free(machine);
    return -1;
}

void tnt_video_free(config_t *machine)
{
    tnt_board_t *board = tnt_board(machine);
    if (!board)
        return;
    tnt_video_out_t *out = &board->video;
    std::free(out->vram);
    std::free(out->blank);
    std::free(out->cursor_buf);
    out->vram = out->blank = out->cursor_buf = nullptr;
    // The display may still point into one of the freed buffers, so its pointer is cleared too.
    out->head.pixels = nullptr;
}
