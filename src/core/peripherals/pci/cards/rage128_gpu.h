// The Rage 128's host-GPU backend as the card and its engines reach it,
// beyond the life-cycle calls the card declares in rage128_internal.h. All of
// it runs on the emulation thread; the engaged and presenting flags may be
// read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct rage128_gpu_t;

// 0 or 1; 0 for no backend.
int rage128_gpu_engaged(rage128_gpu_t *gpu);
int rage128_gpu_presenting(rage128_gpu_t *gpu);
// The statistics line in buffer (empty for no backend); returns buffer.
char *rage128_gpu_stats_line(rage128_gpu_t *gpu, char *buffer, size_t size);
// Starts GPU rendering when idle (not lost, not engaged); the draw path
// calls it for the first draw it accepts.
void rage128_gpu_engage(rage128_gpu_t *gpu);
// A 2D solid fill of [x0, x1) x [y0, y1) pixels of bytes_per_pixel at a
// VRAM offset and pitch: 1 when the GPU filled it, 0 when the 2D engine must.
int rage128_gpu_fill(rage128_gpu_t *gpu, uint32_t offset, uint32_t pitch, uint32_t bytes_per_pixel,
                     int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value);
// The red, green, blue and alpha masks of a colour datatype (all 0 for one
// the GPU path does not know).
void rage128_gpu_channel_masks(uint32_t datatype, uint32_t masks[4]);

// The register values that decide whether the GPU can draw a 3D draw.
struct r128gpu_draw_regs_t {
    uint32_t prim_type;   // 4-7: triangle types
    uint32_t setup_cntl;  // $071C
    uint32_t rop3;
    uint8_t stipple;
    uint32_t colour_format, bytes_per_pixel, write_mask;
    uint32_t pixel_cntl;   // $1C9C
    uint32_t misc_3d;      // $1CA0
    uint32_t z_sten_cntl;  // $1C98
    uint32_t z_bytes;
    uint64_t z_mask;
};
// Classifies a draw: true with its mode word when the GPU can take it;
// false when it cannot, with the reason counted in the statistics.
bool rage128_gpu_classify(rage128_gpu_t *gpu, const r128gpu_draw_regs_t *regs, uint32_t *mode);
