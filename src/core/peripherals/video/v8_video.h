// The built-in video of the V8 and Sonora boards (the LC family): the
// picture comes from the ASIC's own VRAM, or on the Classic II from main
// RAM, through the CLUT DAC. The board hands the video its geometry and
// memory at init and calls in on the guest's depth, blanking and monitor
// writes; the video keeps the display record the host reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/video/clut_dac.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"

struct checkpoint_t;
struct memory_ops_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t V8_VIDEO_SCRATCH = 1024 * 1024;
constexpr size_t V8_VIDEO_SAVED = 784;  // checkpoint block "v8_video_t"

// What the board tells the video about itself.
struct v8_video_setup_t {
    const char *asic;         // "V8", "Sonora": in the logs
    uint32_t vram_bytes;      // 0 on a screen-in-RAM model
    uint8_t screen_in_ram;    // the Classic II
    uint32_t screen_address;  // guest address of the screen in RAM
    uint32_t builtin_width;   // 0: an external monitor port
    uint32_t builtin_height;
    uint8_t builtin_sense;
    uint8_t grey;          // the colour table is grey levels of the green component
    uint32_t vram_base;    // guest address of the VRAM
    uint8_t regs_in_asic;  // Sonora: rows as long as the depth needs
    uint8_t *ram;          // the machine's RAM buffer and the installed bytes
    uint32_t ram_bytes;
    uint8_t *soldered;  // the soldered RAM (screen-in-RAM models), or NULL
    uint32_t soldered_bytes;
};

struct v8_video_t {
    v8_video_setup_t setup;
    clut_dac_t dac;
    uint8_t depth;    // RBV or Sonora depth code
    uint8_t monitor;  // Sonora monitor code, 0 when none was set
    uint8_t video_off;
    uint8_t sense;
    uint32_t width, height;
    uint8_t *vram;
    uint8_t *scratch;
    display_t display;
    uint8_t colour_table[256 * 4];
    obj_node_t *node;
    framebuffer_desc_t provider;
};

// 0, or -1 when the VRAM or the scratch buffer cannot be allocated. The
// shown memory is cleared on a fresh build only: with a stream, a screen in
// main RAM already holds the restored picture.
int v8_video_init(v8_video_t *video, const v8_video_setup_t *setup, uint32_t sense,
                  checkpoint_t *stream);
void v8_video_free(v8_video_t *video);
// The display record, or NULL while there is nothing to show on.
display_t *v8_video_display(v8_video_t *video);
// Guest address of the shown pixels; 0 when they are not guest memory.
uint32_t v8_video_base(const v8_video_t *video);
void v8_video_set_depth(v8_video_t *video, int code);
void v8_video_set_blank(v8_video_t *video, int off);
void v8_video_set_monitor(v8_video_t *video, uint32_t code);
uint8_t v8_video_sense(const v8_video_t *video);
void v8_video_reset(v8_video_t *video);
void v8_video_mark(v8_video_t *video);
void v8_video_update(v8_video_t *video);
// The CLUT DAC window's handler set for the I/O island (data: the video).
const memory_ops_t *v8_video_dac_ops(void);
void v8_video_save(v8_video_t *video, checkpoint_t *stream);
void v8_video_restore(v8_video_t *video, checkpoint_t *stream);
