// The Rage 128 host-GPU backend's state and the routines its modules share.
#pragma once

#include <cstdint>

#include "core/peripherals/pci/cards/gpu_backend.h"
#include "core/peripherals/pci/cards/rage128_3d.h"
#include "core/peripherals/pci/cards/rage128_gpu.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

struct rage128_t;

// Record types of the op ring.
enum : int32_t {
    R128GPU_SURFACE_CREATE = 1,
    R128GPU_SURFACE_DESTROY = 2,
    R128GPU_SURFACE_ROWS = 3,
    R128GPU_TEXTURE_CREATE = 4,
    R128GPU_TEXTURE_ROWS = 5,
    R128GPU_TEXTURE_DESTROY = 6,
    R128GPU_DRAW = 7,
    R128GPU_FILL = 8,
    R128GPU_PRESENT = 9,
    R128GPU_COLOUR_TABLE = 10,
    R128GPU_READBACK = 11,
    R128GPU_SCANOUT = 12,
    R128GPU_FINAL_FENCE = 14,
    R128GPU_CURSOR = 15,
};

constexpr int R128GPU_SURFACES = 8;
constexpr uint32_t R128GPU_MAX_ROWS = 2048;
constexpr uint32_t R128GPU_READBACK_SIZE = 0x80000;
constexpr uint32_t R128GPU_TEX_ENTRIES = 1024;

enum : int {
    R128GPU_FB_PRIM,
    R128GPU_FB_ROP,
    R128GPU_FB_STIPPLE,
    R128GPU_FB_STENCIL,
    R128GPU_FB_ZDEPTH,
    R128GPU_FB_BLEND,
    R128GPU_FB_WMASK,
    R128GPU_FB_FORMAT,
    R128GPU_FB_SIZE,
    R128GPU_FB_TEX,
    R128GPU_FALLBACKS,
};

struct r128gpu_surface_t {
    uint32_t id;  // 0: free
    uint32_t base, pitch, width, height, bytes_per_pixel, format;
    uint8_t kind;  // 0 colour, 1 depth
    int32_t owned_rows, dirty_rows;
    uint64_t owned[R128GPU_MAX_ROWS / 64];
    uint64_t dirty[R128GPU_MAX_ROWS / 64];
};

// What identifies a texture: a texture stage's format, size logs, level
// count and level offsets.
struct r128gpu_tex_key_t {
    uint32_t format, width_log2, height_log2, level_span;
    uint32_t level_offset[11];
};

struct r128gpu_texture_t {
    uint32_t id;  // 0: free
    r128gpu_tex_key_t key;
    uint8_t in_agp;
    uint32_t upload_stamp;
    uint64_t content_hash;
    uint64_t hash_frame;
    uint32_t bytes;
    uint64_t last_used;
};

constexpr uint64_t R128GPU_TEX_BUDGET = 0x6000000;

struct r128gpu_stats_t {
    uint64_t engages, disengages, storms, batches, tris, draws, fills, presents, readback_bands,
        readback_rows, upload_rows, tex_create, tex_upload_bytes, tex_evict;
};

// The draw under way and what the draw path keeps between draws.
struct r128gpu_draw_t {
    r128gpu_surface_t *colour, *depth;
    uint32_t mode;
    uint32_t key[GPU_BATCH_KEY_WORDS];  // colour, depth, stage 0, stage 1, mode, scissor
    bool skip, colour_writes, depth_writes, verified;
    int32_t row_min, row_max;
    // The last classification: the state it was made for and its outcome.
    bool class_valid, class_tri, class_ok;
    uint64_t class_snapshot;
    int class_reason;
    uint32_t class_mode;
    // The last pipeline-state build and what it was built for.
    bool pipe_valid, pipe_depth;
    uint64_t pipe_snapshot;
    uint32_t pipe_width, pipe_height;
    uint32_t pipe_serial, batch_serial;
    uint8_t state[GPU_BATCH_STATE_BYTES];
};

struct rage128_gpu_t {
    gpu_backend_t b;  // first: the framework's hooks hand this back
    rage128_t *card;
    bool always;
    uint32_t presenting;  // read from other threads
    uint32_t present_seq;
    uint32_t next_id;
    r128gpu_surface_t surface[R128GPU_SURFACES];
    gpu_batch_t batch;
    r128gpu_draw_t draw;
    r128gpu_texture_t *tex;
    uint16_t *tex_index;
    uint64_t tex_bytes;
    uint32_t *stamps;
    uint32_t stamp_pages;
    uint64_t frame;
    uint32_t bands, storm_frames, idle_frames, cooldown;
    uint8_t table[768];
    bool table_sent;
    bool cursor_sent;
    int cursor_shown, cursor_x, cursor_y;
    uint32_t cursor_image[64 * 64];
    uint64_t fallback[R128GPU_FALLBACKS];
    r128gpu_stats_t st;
    // Waits.
    uint32_t phase_before;
    uint64_t waits[3];
    double wait_ms[3];
    double longest_ms;
    uint32_t long_waits;
    double long_ms;
    double last_report_ms;
};

// A surface of VRAM rows, found or made; NULL when it cannot be.
r128gpu_surface_t *rage128_gpu_surface(rage128_gpu_t *gpu, uint32_t base, uint32_t pitch,
                                       uint32_t bytes_per_pixel, uint32_t format, uint8_t kind,
                                       uint32_t rows);
void rage128_gpu_drop_surface(rage128_gpu_t *gpu, r128gpu_surface_t *s, bool readback);
// Reads the owned rows of [first, end) back into VRAM; false when lost.
bool rage128_gpu_readback(rage128_gpu_t *gpu, r128gpu_surface_t *s, uint32_t first, uint32_t end);
// Sends the surface's dirty rows; false when lost.
bool rage128_gpu_upload_dirty(rage128_gpu_t *gpu, r128gpu_surface_t *s);
// Rows [first, end) become the GPU's: owned, not dirty; their VRAM pages
// advance their stamps.
void rage128_gpu_own_rows(rage128_gpu_t *gpu, r128gpu_surface_t *s, uint32_t first, uint32_t end);
void rage128_gpu_close_batch(rage128_gpu_t *gpu);
// Closes the open batch and writes a record of n payload words.
bool rage128_gpu_put(rage128_gpu_t *gpu, int32_t type, const uint32_t *words, uint32_t n);
uint32_t rage128_gpu_reserve(rage128_gpu_t *gpu, int32_t type, uint32_t size);

// The texture cache: the worker's id of a stage's texture, uploaded when
// missing or changed; false when the stage cannot have one.
bool rage128_gpu_texture(rage128_gpu_t *gpu, const r128gpu_tex_key_t *key, uint32_t *id);
void rage128_gpu_evict_texture(rage128_gpu_t *gpu, r128gpu_texture_t *entry);
// The cache's key of a 3D engine's texture stage.
void rage128_gpu_stage_key(const rage128_tex_stage_t *stage, r128gpu_tex_key_t *key);

// The colour datatype and channel bits of a display format; false for one
// the GPU does not show.
bool rage128_gpu_display_datatype(uint32_t format, uint32_t *datatype, uint32_t bits[3]);
// The 512 bytes of drawing state a draw batch carries for a 3D state, its
// colour surface's size and whether it has a depth surface.
void rage128_gpu_pipeline_state(const rage128_3d_state_t *state, bool depth, uint32_t width,
                                uint32_t height, uint8_t out[GPU_BATCH_STATE_BYTES]);
