// Control, the built-in video controller of the TNT boards that seat the
// "tnt_control" card: 32 timing and control registers, 4 MB of VRAM behind a
// banked aperture, the RaDACal DAC reached through Grand Central, and a
// pixel-clock synthesiser programmed over Cuda's IIC bus.
#pragma once

#include <cstdint>

#include "machines/tnt/tnt_video.h"

struct config_t;
struct checkpoint_t;

constexpr int CONTROL_VBL_SOURCE = 26;
constexpr uint32_t CONTROL_STATE_SIZE = 1204;

struct control_video_t {
    uint32_t regs[32];  // little-endian PCI values
    uint8_t vbl_pending;
    uint8_t vbl_running;
    tnt_video_dac_t dac;
    uint8_t rad_ctrl;  // misc $20: bit 1 cursor on, bits 2-3 depth
    uint8_t misc_21;
    uint8_t cursor_x[2];  // misc $10 (high), $11 (low)
    uint8_t misc[256];
    tnt_video_palette_t palette;
    uint8_t p0, p1, p2;
    uint8_t sense_inv;  // ~sense code & 7
};

// Sets up the state and the buffers for a monitor of that sense code (7 for
// none); -1 when the buffers cannot be had.
int control_attach(config_t *machine, uint8_t sense_code);
void control_reset(config_t *machine);
void control_after_restore(config_t *machine);
void control_frame(config_t *machine);
void control_mode_set(config_t *machine);
void control_log_retrace(config_t *machine);
uint64_t control_retrace_ns(config_t *machine);
void control_vbl(void *machine, uint64_t data);

// The register window (BAR 1), at offsets from its base.
uint8_t control_reg_read8(config_t *machine, uint32_t offset);
uint16_t control_reg_read16(config_t *machine, uint32_t offset);
uint32_t control_reg_read32(config_t *machine, uint32_t offset);
void control_reg_write8(config_t *machine, uint32_t offset, uint8_t value);
void control_reg_write16(config_t *machine, uint32_t offset, uint16_t value);
void control_reg_write32(config_t *machine, uint32_t offset, uint32_t value);

// The VRAM aperture (BAR 2); wider accesses are big-endian.
uint8_t control_vram_read8(config_t *machine, uint32_t offset);
void control_vram_write8(config_t *machine, uint32_t offset, uint8_t value);
uint32_t control_vram_read32(config_t *machine, uint32_t offset);
void control_vram_write32(config_t *machine, uint32_t offset, uint32_t value);

// The "radacal" window of Grand Central.
uint8_t control_dac_read(config_t *machine, uint32_t offset);
uint8_t control_dac_peek(config_t *machine, uint32_t offset);
void control_dac_write(config_t *machine, uint32_t offset, uint8_t value);

// Cuda's IIC write hook: true for the synthesiser's address byte $50.
bool control_iic_write(config_t *machine, uint8_t address, const uint8_t *data, int length);

// The 1204-byte block of "tnt.av" (without the VRAM).
void control_state_encode(const control_video_t *c, uint8_t *out);
void control_state_decode(control_video_t *c, const uint8_t *in);
