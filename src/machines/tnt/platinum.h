// Platinum, the 7200's memory and video controller: up to eight RAM banks
// placed by their start registers, the VRAM aperture at $F1000000, the
// built-in display's timing and the DACula colour DAC, and the VBL interrupt
// on Grand Central source 30.
#pragma once

#include <cstdint>

#include "machines/tnt/tnt_video.h"

struct checkpoint_t;
struct config_t;

constexpr int PLATINUM_VBL_SOURCE = 30;
constexpr int PLATINUM_BANKS = 8;
constexpr uint32_t PLATINUM_ID = 0x30010000;
constexpr uint32_t PLATINUM_VRAM_BASE = 0xF1000000;
constexpr uint32_t PLATINUM_STATE_SIZE = 1648;

struct platinum_state_t {
    uint32_t regs[128];  // big-endian lanes: offset +0 is bits 24-31
    uint8_t irq_pending;
    uint8_t vbl_running;
    tnt_video_dac_t dac;
    uint8_t dacula[256];  // $10/$11 cursor X, $20 dac_ctrl, $23-$28 the pixel PLL
    tnt_video_palette_t palette;
    uint32_t bank_size[PLATINUM_BANKS];
    uint32_t bank_offset[PLATINUM_BANKS];
    uint8_t sense_inv;
};

// The memory-controller side (register window bytes, creation, reset).
uint8_t platinum_reg_read(config_t *machine, uint32_t offset);
void platinum_reg_write(config_t *machine, uint32_t offset, uint8_t value);
int platinum_create(config_t *machine, checkpoint_t *stream);
void platinum_reset(config_t *machine);
void platinum_bank_remap(config_t *machine);
void platinum_vram_remap(config_t *machine);
// The fitted VRAM in bytes (1 MB for an invalid size).
uint32_t platinum_vram_size(config_t *machine);

// The video side.
void platinum_create_hook(config_t *machine);
uint8_t platinum_dac_read(config_t *machine, uint32_t offset);
uint8_t platinum_dac_peek(config_t *machine, uint32_t offset);
void platinum_dac_write(config_t *machine, uint32_t offset, uint8_t value);
void platinum_save(config_t *machine, checkpoint_t *stream);
bool platinum_load(config_t *machine, checkpoint_t *stream);
void platinum_after_restore(config_t *machine);
void platinum_teardown(config_t *machine);
void platinum_frame(config_t *machine);
display_t *platinum_builtin_display(config_t *machine);
uint32_t platinum_fb_address(config_t *machine);
void platinum_mode_set(config_t *machine);
uint64_t platinum_retrace_ns(config_t *machine);
void platinum_vbl(void *machine, uint64_t data);

// The built-in monitors: index 0..3 to mode name and monitor id, and a mode
// name to its sense code.
bool platinum_monitor_at(int index, const char **mode, const char **monitor);
bool platinum_monitor_sense(const char *mode, uint8_t *sense);
// The same table as the model row's built-in video reads it: by monitor id.
bool platinum_monitor_enum(int index, const char **monitor, uint8_t *sense);
bool platinum_monitor_lookup(const char *monitor, uint8_t *sense);

// The 1648-byte state block; a decode keeps the live bank tables and sense.
void platinum_state_encode(const platinum_state_t *p, uint8_t *out);
void platinum_state_decode(platinum_state_t *p, const uint8_t *in);
