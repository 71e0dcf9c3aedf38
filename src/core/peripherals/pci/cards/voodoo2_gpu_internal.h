// The Voodoo2 host-GPU backend's state, shared by its command execution and
// its texture cache. Everything here runs on the card's raster worker.
#pragma once

#include <cstdint>

#include "core/peripherals/pci/cards/gpu_backend.h"
#include "core/peripherals/pci/cards/voodoo2_gpu.h"

// Record types of the op ring.
enum : int32_t {
    V2GPU_SURFACE_CREATE = 1,
    V2GPU_SURFACE_DESTROY = 2,
    V2GPU_PIXELS = 3,
    V2GPU_TEXTURE_CREATE = 4,
    V2GPU_TEXTURE_LEVEL = 5,
    V2GPU_TEXTURE_DESTROY = 6,
    V2GPU_DRAW = 7,
    V2GPU_PRESENT = 8,
    V2GPU_GAMMA = 9,
    V2GPU_READBACK = 10,
    V2GPU_MODE = 11,
    V2GPU_FINAL_FENCE = 13,
};

constexpr int V2GPU_SURFACES = 8;
constexpr uint32_t V2GPU_MAX_ROWS = 1024;
constexpr uint32_t V2GPU_BAND = 64;
constexpr uint32_t V2GPU_VERTEX_BYTES = 64;
constexpr uint32_t V2GPU_TEX_ENTRIES = 1024;
constexpr uint32_t V2GPU_TEX_PAGES = 1024;
constexpr uint64_t V2GPU_TEX_BUDGET = 0x4000000;

// Pipeline-state kind flags.
constexpr uint32_t V2GPU_KIND_MIRROR = 8;
constexpr uint32_t V2GPU_KIND_FILL = 16;
constexpr uint32_t V2GPU_KIND_RAW = 32;
constexpr uint32_t V2GPU_KIND_PIXEL = 64;

struct v2gpu_surface_t {
    uint32_t id;  // 0: free slot
    uint32_t base, width, height;
    uint8_t depth;
    uint64_t row_valid[V2GPU_MAX_ROWS / 64];
};

struct v2gpu_texture_t {
    uint32_t id;  // 0: free
    uint32_t tmu, hash, format, ncc_select, table_gen, mask;
    uint32_t lod_base[10];
    uint16_t width0, height0;
    uint32_t first_level;
    uint32_t levels_loaded;
    uint32_t level_stamp[10];
    uint32_t bytes;
    uint64_t last_used;
};

struct v2gpu_stats_t {
    uint64_t engages, disengages, storms, resyncs, tris, draws, fills, lfb_runs, lfb_pipe, presents,
        readback_bands, readback_rows, tex_create, tex_upload, tex_upload_bytes, tex_evict,
        fallback_stipple, fallback_dstfog, fallback_zacmp;
};

struct voodoo2_gpu_t {
    gpu_backend_t b;  // first: the framework's hooks hand this back
    voodoo2_raster_target_t *target;
    bool present_wanted;
    uint32_t stride, height;  // at the moment of engaging
    uint32_t next_id;
    v2gpu_surface_t surface[V2GPU_SURFACES];
    gpu_batch_t batch;
    // The open pixel run.
    bool run_open;
    uint32_t run_offset, run_surface, run_x, run_y, run_count;
    uint8_t run_depth;
    // Texture cache.
    v2gpu_texture_t *tex;
    uint64_t tex_bytes;
    uint32_t *page_stamp[2];
    uint32_t tex_gen;
    uint32_t bound[2];
    uint64_t frame;
    uint8_t gamma[768];
    uint32_t bands;
    double window_start;
    uint32_t swaps;
    v2gpu_stats_t st;
};

// Closes the open batch and pixel run.
void voodoo2_gpu_close_open(voodoo2_gpu_t *gpu);
// Closes what is open, then reserves a record of size bytes (head
// included); RING_NO_SPACE on failure. The payload is at +8.
uint32_t voodoo2_gpu_reserve(voodoo2_gpu_t *gpu, int32_t type, uint32_t size);

// Texture cache. The texture id TMU t of a triangle draws with (0: none)
// with its first level in *first_level; false when the backend got lost.
bool voodoo2_gpu_texture(voodoo2_gpu_t *gpu, const voodoo2_raster_state_t *slot, int tmu,
                         uint32_t *id, uint32_t *first_level);
// Stamps the pages a texture-memory write command touched.
void voodoo2_gpu_texture_written(voodoo2_gpu_t *gpu, const voodoo2_raster_state_t *slot,
                                 const voodoo2_texwrite_t *write);
// Destroys every cached texture with a record (records false: forgets them).
void voodoo2_gpu_textures_clear(voodoo2_gpu_t *gpu, bool records);
