// CIVIC, the built-in video of the AV Macintoshes, with the Sebastian colour
// table beside it: 2 MB of video RAM, the register file that becomes the
// display record, the slot interrupt of vertical blanking and of the video
// input's field, and the overlay of captured video (written by the
// digitiser into the upper half of VRAM) on the desktop. Part "civic", node
// "video" "Video (CIVIC)".
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"

struct checkpoint_t;
struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t CIVIC_REGS = 448;
constexpr uint32_t CIVIC_VRAM_SIZE = 0x200000;
constexpr uint32_t CIVIC_VRAM_BASE = 0x50100000;
constexpr uint32_t CIVIC_REG_BASE = 0x50036000;  // 8 KB
constexpr uint32_t CIVIC_VIDEO_IN = 0x100800;    // VRAM offset of the captured field
constexpr size_t CIVIC_COMPOSITE_SIZE = 640 * 480 * 4;
constexpr size_t CIVIC_SAVED = 2520;  // block "av_civic_t"
constexpr uint64_t CIVIC_FRAME_NS = 16625103;

struct av_civic_t {
    // The saved block (CIVIC_SAVED bytes), in its order.
    uint8_t reg[CIVIC_REGS];  // register k holds one bit
    uint8_t vbl_pending;
    uint8_t vbl_armed;
    uint8_t field_pending;
    uint8_t field_armed;
    uint32_t clut[2][256];  // component bytes in write order
    uint8_t clut_addr;
    uint8_t clut_read_addr;
    uint8_t clut_component;
    uint8_t clut_mode;  // bit 1: 4 components an entry; bit 0: read and write indices apart
    uint8_t clut_buffer[4];
    uint8_t pcbr;  // depth code, video input, colour-table bank, overlay
    uint8_t clock[3];
    uint8_t sense;
    uint8_t blank;
    uint8_t zero[6];
    // Not saved.
    config_t *machine;
    uint8_t *vram;
    uint8_t *composite;
    display_t display;
    uint8_t palette[256][4];
    framebuffer_desc_t video;
    obj_node_t *node;
};

// NULL when memory runs out.
av_civic_t *civic_create(config_t *machine, checkpoint_t *stream);
void civic_free(av_civic_t *civic);  // NULL is ignored
void civic_checkpoint_save(const av_civic_t *civic, checkpoint_t *stream);
// /RESET: blanked until register 1 is written with 1.
void civic_reset(av_civic_t *civic);
// Hard reset: VRAM cleared.
void civic_power_on(av_civic_t *civic);
display_t *civic_display(av_civic_t *civic);  // NULL for NULL
// The register window and the VRAM region in the machine's memory map.
void civic_map(config_t *machine, av_civic_t *civic);

// Guest bytes: the register window (also the island's "civic" window), the
// Sebastian colour table and the clock window; offsets from their starts.
uint8_t civic_reg_read(av_civic_t *civic, uint32_t offset);
void civic_reg_write(av_civic_t *civic, uint32_t offset, uint8_t value);
uint8_t civic_sebastian_read(av_civic_t *civic, uint32_t offset);
uint8_t civic_sebastian_peek(const av_civic_t *civic, uint32_t offset);
void civic_sebastian_write(av_civic_t *civic, uint32_t offset, uint8_t value);
uint8_t civic_clock_read(av_civic_t *civic, uint32_t offset);
void civic_clock_write(av_civic_t *civic, uint32_t offset, uint8_t value);

// The digitiser's field went into VRAM.
void civic_field_irq(av_civic_t *civic);
// Recomposes the overlay picture (also done by the frame event).
void civic_render_composite(av_civic_t *civic);
