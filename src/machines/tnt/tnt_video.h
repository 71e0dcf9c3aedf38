// The video output the TNT boards' two built-in controllers (Control and
// Platinum) share: the RaDACal colour DAC's index cycling, the palette and
// channel tables handed to the host, the hardware cursor, the retrace timing
// and the three host buffers. Only one controller exists per machine; the
// routines take the calling controller's DAC state and palette area.
#pragma once

#include <cstdint>

#include "core/peripherals/video/display.h"

struct checkpoint_t;
struct config_t;

constexpr uint32_t TNT_VRAM_SIZE = 4194304;
constexpr uint64_t TNT_VIDEO_FALLBACK_NS = 16666666;

struct tnt_video_dac_t {
    uint8_t write_index;
    uint8_t read_index;
    uint8_t counter;
    uint8_t flags;  // always 0: three components, read index follows write index
    uint8_t buffer[4];
};
static_assert(sizeof(tnt_video_dac_t) == 8);

struct tnt_video_palette_t {
    uint8_t clut[256][3];
    uint8_t cursor[8][3];
    uint8_t cursor_write;
    uint8_t cursor_read;
    uint8_t cursor_counter;
    uint8_t cursor_flags;  // always 0
    uint8_t cursor_buffer[4];
};
static_assert(sizeof(tnt_video_palette_t) == 800);

// The board's one video output.
struct tnt_video_out_t {
    uint8_t *vram;
    uint8_t *blank;       // shown while the display is off
    uint8_t *cursor_buf;  // the visible frame with the cursor drawn in
    display_t head;
    uint8_t host_palette[1024];  // 256 x (R, G, B, 255)
    uint8_t channels[768];       // red, green, blue tables for 16 and 32 bpp
};

// Depth code of the DAC control byte (bits 2-3): 1 is 16 bpp, 2 is 32 bpp,
// 0 and 3 are 8 bpp.
uint32_t tnt_video_depth_bpp(uint8_t ctrl);
uint32_t tnt_video_depth_format(uint8_t ctrl);

uint8_t tnt_video_dac_read(tnt_video_dac_t *dac, tnt_video_palette_t *pal, uint32_t offset,
                           bool peek);
// True when the write completed a CLUT entry (its index in *index).
bool tnt_video_dac_write(tnt_video_dac_t *dac, tnt_video_palette_t *pal, uint32_t offset,
                         uint8_t value, uint8_t *index);

// Points the head at VRAM from start when it shows, else at the blank
// buffer, whose visible rows are cleared (at most 4 MB of them).
void tnt_video_place(tnt_video_out_t *out, bool shows, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t start);
// The colour table for 8 bpp, or the channel tables for 16 and 32 bpp.
void tnt_video_palette_apply(tnt_video_out_t *out, const uint8_t (*clut)[3], uint8_t ctrl);
void tnt_video_cursor_composite(tnt_video_out_t *out, const tnt_video_palette_t *pal, uint8_t ctrl,
                                uint32_t cursor_x, uint32_t start, uint32_t limit);

// One frame of htotal x lines dots; the fallback outside 4..40 ms.
uint64_t tnt_video_retrace_ns(uint64_t htotal, uint64_t lines, uint64_t dot_hz);
// The beam's line in a frame of period_ns; false when the CPU clock is too
// slow to tell.
bool tnt_video_beam_line(config_t *machine, uint64_t period_ns, uint32_t lines, uint32_t *line);

// The three 4 MB buffers, zeroed; -1 (logged) when memory runs out.
int tnt_video_alloc(config_t *machine, const char *controller);
void tnt_video_free(config_t *machine);

// The board's video operations: Control's by default, Platinum's on the
// models that have it. Any slot may be NULL.
struct tnt_video_ops_t {
    void (*create_hook)(config_t *machine);
    uint8_t (*dac_read)(config_t *machine, uint32_t offset);
    uint8_t (*dac_peek)(config_t *machine, uint32_t offset);
    void (*dac_write)(config_t *machine, uint32_t offset, uint8_t value);
    void (*reset)(config_t *machine);
    void (*save)(config_t *machine, checkpoint_t *stream);
    bool (*load)(config_t *machine, checkpoint_t *stream);
    void (*after_restore)(config_t *machine);
    void (*teardown)(config_t *machine);
    void (*frame)(config_t *machine);
    display_t *(*builtin_display)(config_t *machine);
};

extern const tnt_video_ops_t control_video_ops;
extern const tnt_video_ops_t platinum_video_ops;
