// Ariel, the PDM boards' built-in video: the frame buffer in guest RAM
// (placed by the HMC's video base bit), the mode, depth and sense registers
// in AMIC's island at $50F28000 and the CLUT DAC at $50F24000. The registers
// live in amic_t; this record holds what is rebuilt rather than saved.
#pragma once

#include <cstdint>

#include "core/peripherals/video/display.h"
#include "core/peripherals/video/screen_object.h"

struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr uint32_t ARIEL_RASTER_BYTES = 1113600;

struct ariel_t {
    uint8_t monitor;  // sense code of the configured monitor; 7: none
    display_t display;
    uint8_t palette[256 * 4];
    uint8_t *raster;  // shown while the video is blanked or unusable
    obj_node_t *node;
    framebuffer_desc_t node_desc;  // what the video node reads
};

// 1 and the code for "hires", "portrait", "rubik" and "none"; 0 otherwise.
int ariel_monitor_parse(const char *name, uint8_t *code);
// The model rows' monitor hooks: the monitors of the table above and their codes.
bool ariel_monitor_enum(int index, const char **monitor, uint8_t *sense);
bool ariel_monitor_sense(const char *monitor, uint8_t *sense);
void ariel_init(config_t *machine, uint8_t code);
void ariel_free(config_t *machine);
display_t *ariel_get_display(config_t *machine);
uint32_t ariel_fb_offset(config_t *machine);
void ariel_update_mode(config_t *machine);
void ariel_vbl(config_t *machine);

// The "video" window (offset from $50F28000) and the "ariel" CLUT window
// (offset from $50F24000).
uint8_t ariel_video_read(config_t *machine, uint32_t offset);
void ariel_video_write(config_t *machine, uint32_t offset, uint8_t value);
uint8_t ariel_clut_read(config_t *machine, uint32_t offset, bool peek);
void ariel_clut_write(config_t *machine, uint32_t offset, uint8_t value);
