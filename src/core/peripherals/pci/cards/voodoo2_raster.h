// The Voodoo2 rasteriser: the raster command the card's front end hands
// over, the render-state snapshot beside it, the card memory it draws into,
// the choice of backend (synchronous walker, null, worker thread, host GPU)
// and the walkers that turn commands into pixels through the texture units
// and the pixel pipeline.
//
// Threads: create, free, submit, sync and the host-GPU operations run on the
// emulation thread that owns the card. In the threaded modes the walkers run
// on the ring's worker; the card touches frame-buffer and texture memory,
// counters, the stipple and the tables only after voodoo2_raster_sync.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/pci/cards/raster_ring.h"

constexpr uint32_t VOODOO2_FB_SIZE = 4u << 20;
constexpr uint32_t VOODOO2_FB_MASK = VOODOO2_FB_SIZE - 1;
constexpr uint32_t VOODOO2_RASTER_SLOTS = 1024;
constexpr uint32_t VOODOO2_RASTER_QUEUE = 4096;
constexpr int VOODOO2_WATCH_MAX = 8;
constexpr int VOODOO2_TEXWRITE_MAX = 48;

enum voodoo2_raster_mode_t : uint32_t {
    VOODOO2_RASTER_SW = 0,
    VOODOO2_RASTER_REF = 1,
    VOODOO2_RASTER_NULL = 2,
    VOODOO2_RASTER_THREAD = 3,
    VOODOO2_RASTER_WEBGPU = 4,
};

enum voodoo2_cmd_kind_t : uint8_t {
    VOODOO2_CMD_TRIANGLE = 0,
    VOODOO2_CMD_FASTFILL = 1,
    VOODOO2_CMD_FB_PIXEL = 2,
    VOODOO2_CMD_FB_RAW = 3,
    VOODOO2_CMD_TEXWRITE = 4,
    VOODOO2_CMD_PALETTE = 5,
    VOODOO2_CMD_NCC = 6,
    VOODOO2_CMD_FILL2D = 7,
    VOODOO2_CMD_RESET_COUNTERS = 8,
    VOODOO2_CMD_STIPPLE = 9,
    VOODOO2_CMD_PRESENT_REQUEST = 10,
    VOODOO2_CMD_PRESENT = 11,
    VOODOO2_CMD_GAMMA = 12,
    VOODOO2_CMD_READBACK = 13,
};

// Pixel counters, in order.
enum : int {
    VOODOO2_CNT_PIXELS_IN = 0,
    VOODOO2_CNT_CHROMA_FAIL = 1,
    VOODOO2_CNT_DEPTH_FAIL = 2,
    VOODOO2_CNT_ALPHA_FAIL = 3,
    VOODOO2_CNT_PIXELS_OUT = 4,
};

typedef struct voodoo2_watch_t {
    int32_t x, y, id, hits;
} voodoo2_watch_t;

// The card memory the rasteriser draws into; the card creates and owns it.
typedef struct voodoo2_raster_target_t {
    uint8_t *fb;         // 4 MB, 16-bit little-endian pixels
    uint8_t *texram[2];  // per TMU
    uint32_t palette[2][256];
    uint32_t ncc[2][2][12];  // per TMU, per table: Y[4], I[4], Q[4]
    uint32_t counters[5];    // wrap at 24 bits
    uint32_t stipple;
    uint32_t generation[2];
    uint32_t decode_key[2];
    uint32_t decode_table[2][256];
    voodoo2_watch_t watch[VOODOO2_WATCH_MAX];
    int32_t watch_count;
    uint8_t watched;
    uint8_t xcheck;
} voodoo2_raster_target_t;

typedef struct voodoo2_tmu_state_t {
    uint32_t textureMode, tLOD, trexInit1, texBaseAddr;
    uint32_t ram_mask;
    uint32_t lod_base[10];
    uint16_t lod_width[10];
    uint16_t lod_height[10];
    uint8_t format;
    uint8_t ncc_select;
    uint8_t texel8;
    uint8_t clamp_s;
    uint8_t clamp_t;
    uint8_t perspective;
    uint8_t clamp_w;
    uint8_t filter[2];  // [0] minification, [1] magnification
    uint8_t send_config;
    uint8_t lod_split;
    int32_t lod_odd;
    int32_t lod_min;
    int32_t lod_max;
    int32_t lod_bias;
    uint8_t pinned;
    int32_t cc_flags;  // bit 0 zero other, 1 subtract local, 2 reverse blend, 3 invert
    int32_t ca_flags;
    int32_t cc_mselect;
    int32_t ca_mselect;
    uint8_t cc_add;  // 0 none, 1 local colour, 2 local alpha
    uint8_t ca_add;
    uint8_t ignores_input;
} voodoo2_tmu_state_t;

enum : int32_t {
    VOODOO2_COMBINE_ZERO_OTHER = 1,
    VOODOO2_COMBINE_SUB_LOCAL = 2,
    VOODOO2_COMBINE_REVERSE = 4,
    VOODOO2_COMBINE_INVERT = 8,
};

// The render-state snapshot one state slot holds.
typedef struct voodoo2_raster_state_t {
    uint32_t fbzMode, fbzColorPath, alphaMode, fogMode, fogColor, color0, color1, zaColor,
        chromaKey, chromaRange, lfbMode;
    uint32_t fogTable[32];
    int32_t clip_left, clip_right, clip_low_y, clip_high_y;
    int32_t fill_left, fill_right, fill_low_y, fill_high_y;
    int32_t y_origin;
    uint32_t buffer_offset[4];  // front, back, third, aux (depth)
    uint32_t row_pitch;
    uint8_t textures_enabled;
    uint8_t uses_texture;
    uint8_t tmu1_not_needed;
    voodoo2_tmu_state_t tmu[2];
} voodoo2_raster_state_t;

// Per-TMU iterated S, T, W (14.18, 14.18, 2.30) and their gradients.
typedef struct voodoo2_tmu_iter_t {
    int64_t s, ds_dx, ds_dy;
    int64_t t, dt_dx, dt_dy;
    int64_t w, dw_dx, dw_dy;
} voodoo2_tmu_iter_t;

typedef struct voodoo2_triangle_t {
    int32_t xa, ya, xb, yb, xc, yc;  // 12.4
    int32_t r, g, b, a;              // 12.12
    int32_t dr_dx, dg_dx, db_dx, da_dx;
    int32_t dr_dy, dg_dy, db_dy, da_dy;
    int32_t z, dz_dx, dz_dy;  // 20.12
    int64_t w, dw_dx, dw_dy;  // 2.30
    voodoo2_tmu_iter_t tmu[2];
    uint8_t sign;
} voodoo2_triangle_t;

typedef struct voodoo2_fb_pixel_t {
    uint32_t buffer;
    int32_t x, y;
    uint32_t r, g, b, a;
    uint16_t depth;
    uint8_t depth_given, write_colour, write_depth;
} voodoo2_fb_pixel_t;

typedef struct voodoo2_fb_raw_t {
    uint32_t buffer;
    int32_t x, y;
    uint16_t value;
} voodoo2_fb_raw_t;

typedef struct voodoo2_texwrite_t {
    uint32_t address;
    uint32_t count;
    uint32_t data[VOODOO2_TEXWRITE_MAX];
} voodoo2_texwrite_t;

typedef struct voodoo2_palette_write_t {
    uint8_t tmu, pad;
    uint16_t index;
    uint32_t value;
} voodoo2_palette_write_t;

typedef struct voodoo2_ncc_write_t {
    uint8_t tmu, table, word;
    uint32_t value;
} voodoo2_ncc_write_t;

typedef struct voodoo2_fill2d_t {
    uint32_t rows, units, page, x, offset;
    uint16_t value;
} voodoo2_fill2d_t;

typedef struct voodoo2_gamma_chunk_t {
    uint32_t chunk, count;
    uint8_t bytes[192];
} voodoo2_gamma_chunk_t;

typedef struct voodoo2_readback_t {
    uint32_t flag, start, length;
} voodoo2_readback_t;

typedef struct voodoo2_raster_cmd_t {
    uint8_t kind;
    uint8_t spare;
    uint16_t slot;  // written by voodoo2_raster_submit
    union {
        voodoo2_triangle_t tri;
        voodoo2_fb_pixel_t fb_pixel;
        voodoo2_fb_raw_t fb_raw;
        voodoo2_texwrite_t texwrite;
        voodoo2_palette_write_t palette;
        voodoo2_ncc_write_t ncc;
        voodoo2_fill2d_t fill2d;
        uint32_t value;       // stipple, present request
        uint32_t present[2];  // unused, front-buffer offset
        voodoo2_gamma_chunk_t gamma;
        voodoo2_readback_t readback;
    };
} voodoo2_raster_cmd_t;

// One pixel on its way into the pixel pipeline.
typedef struct voodoo2_pixel_t {
    int32_t x, y;  // y is the drawn row
    int32_t r, g, b, a;
    uint32_t depth;  // 16-bit
    int64_t z, w;    // raw iterators for the W buffer and the fog table
    uint8_t fog;
    uint32_t texel;  // ARGB
    uint8_t textures_enabled;
} voodoo2_pixel_t;

typedef void (*voodoo2_fill_fn)(void *user, voodoo2_raster_state_t *slot);

struct voodoo2_gpu_t;

typedef struct voodoo2_raster_t {
    uint32_t mode;
    voodoo2_raster_target_t *target;
    voodoo2_fill_fn fill;
    void *fill_user;
    raster_ring_t ring;
    voodoo2_gpu_t *gpu;
} voodoo2_raster_t;

// name is the card's "raster" option ("sw", "null", "thread", "webgpu");
// NULL reads as "thread", the card's default. NULL when memory runs out.
voodoo2_raster_t *voodoo2_raster_create(const char *name, voodoo2_raster_target_t *target,
                                        voodoo2_fill_fn fill, void *fill_user);
// Drains and stops the worker and frees everything; NULL is ignored.
void voodoo2_raster_free(voodoo2_raster_t *ctx);
// Hands one command over: at once in the synchronous modes, queued otherwise.
void voodoo2_raster_submit(voodoo2_raster_t *ctx, voodoo2_raster_cmd_t *cmd);
void voodoo2_raster_sync(voodoo2_raster_t *ctx);
void voodoo2_raster_state_changed(voodoo2_raster_t *ctx);
void voodoo2_raster_refresh_mode(voodoo2_raster_t *ctx);
bool voodoo2_raster_is_sync(const voodoo2_raster_t *ctx);
bool voodoo2_is_watch_armed(const voodoo2_raster_target_t *target);
const char *voodoo2_raster_backend_name(const voodoo2_raster_t *ctx);

// Host-GPU operations; they do nothing unless a host-GPU backend is attached
// (voodoo2_raster_gpu_readback still synchronises in every mode).
void voodoo2_raster_gpu_readback(voodoo2_raster_t *ctx, uint32_t start, uint32_t length,
                                 uint32_t flag);
void voodoo2_raster_gpu_display(voodoo2_raster_t *ctx, int present, int reset);
void voodoo2_raster_gpu_present(voodoo2_raster_t *ctx, uint32_t offset);
void voodoo2_raster_gpu_gamma(voodoo2_raster_t *ctx, const uint8_t table[768]);
bool voodoo2_raster_gpu_engaged(voodoo2_raster_t *ctx);
bool voodoo2_raster_gpu_stats(voodoo2_raster_t *ctx, char *buffer, size_t size);

// Ring callbacks.
void voodoo2_raster_fill_slot(void *ctx, void *slot);
void voodoo2_raster_run(void *ctx, void *cmd);
void voodoo2_raster_run_ref(void *ctx, void *cmd);
void voodoo2_raster_idle(void *ctx);

// The shortcut walker: every command kind up to 9 (others are ignored).
void voodoo2_raster_walk(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                         const voodoo2_raster_cmd_t *cmd);
// The reference walker (cross-check and pixel watch).
void voodoo2_raster_walk_ref(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                             const voodoo2_raster_cmd_t *cmd);

// --- Texture units ---

uint32_t voodoo2_texel_decode(const voodoo2_tmu_state_t *tmu_state,
                              const voodoo2_raster_target_t *target, int tmu, uint32_t raw);
// The TMU's 256-entry decode table of its 8-bit format, rebuilt when stale.
const uint32_t *voodoo2_texel_table(const voodoo2_raster_state_t *state,
                                    voodoo2_raster_target_t *target, int tmu);
// The TMU chain (TMU1 into TMU0) at one pixel: the texel colour.
uint32_t voodoo2_texel_fetch(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                             const voodoo2_tmu_iter_t iter[2], bool skip_tmu1);
uint32_t voodoo2_texel_fetch_ref(const voodoo2_raster_state_t *state,
                                 voodoo2_raster_target_t *target, const voodoo2_tmu_iter_t iter[2],
                                 bool skip_tmu1);
// One 32-bit word from the texture aperture into a TMU's texture RAM.
void voodoo2_texture_write(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                           uint32_t address, uint32_t word);

// --- Pixel pipeline ---

void voodoo2_pixel_backend(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                           const voodoo2_pixel_t *pixel);
// The pipeline of the reference walker: the watched flag set from the watch
// list, then the stages above, which report a watched pixel's values.
void voodoo2_pixel_backend_ref(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                               const voodoo2_pixel_t *pixel);
// A frame-buffer store of the reference walker (buffers 0..3): counted and
// logged when (x, y) is watched in buffer 0 or 1.
void voodoo2_watch_hit(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                       uint32_t buffer, int32_t x, int32_t y, uint32_t value);
// A cross-check difference that is only reported ("pinned lod4", "pinned
// filter").
void voodoo2_xcheck_note(const char *name, uint64_t shortcut, uint64_t reference);
// One texel read for a watched pixel.
void voodoo2_watch_texel(int tmu, int lod, int32_t s, int32_t t, uint32_t address, uint32_t base,
                         uint32_t raw, uint32_t argb);
// The pipeline's values of a watched pixel, after fog.
void voodoo2_watch_pipe(const voodoo2_raster_state_t *state, const voodoo2_pixel_t *pixel,
                        const int32_t cc[3], const int32_t post[3]);
// RGB (0..255 each) as RGB 565, dithered at (x, y) when fbzMode asks for it.
uint16_t voodoo2_pixel_565(uint32_t fbzMode, int32_t x, int32_t y, uint32_t r, uint32_t g,
                           uint32_t b);
// The 16-bit W-buffer value of a raw W and its fog-table index (0..63).
uint16_t voodoo2_wfloat(int64_t v);
uint32_t voodoo2_wfloat_index(int64_t v);
// The draw buffer fbzMode selects.
static inline uint32_t voodoo2_draw_buffer(uint32_t fbzMode)
{
    return (fbzMode & 0x8000) ? 0 : (fbzMode >> 14) & 3;
}
// Frame-buffer halfwords at offset + y * pitch + x * 2, modulo 4 MB.
static inline uint32_t voodoo2_fb_address(uint32_t offset, uint32_t pitch, int32_t x, int32_t y)
{
    return (offset + (uint32_t)y * pitch + (uint32_t)x * 2u) & VOODOO2_FB_MASK;
}
static inline uint16_t voodoo2_fb_read16(const uint8_t *fb, uint32_t address)
{
    return (uint16_t)(fb[address & VOODOO2_FB_MASK] | fb[(address + 1) & VOODOO2_FB_MASK] << 8);
}
static inline void voodoo2_fb_write16(uint8_t *fb, uint32_t address, uint32_t value)
{
    fb[address & VOODOO2_FB_MASK] = (uint8_t)value;
    fb[(address + 1) & VOODOO2_FB_MASK] = (uint8_t)(value >> 8);
}

// --- Arithmetic the walkers share ---

static inline int32_t voodoo2_clamp255(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}
// One channel of a combine unit (the texture units' and the colour path's):
// (multiplier * operand) >> 8 + add, clamped, optionally inverted.
static inline int32_t voodoo2_combine(int32_t factor, bool reverse, int32_t operand, int32_t add,
                                      bool invert)
{
    int32_t mult = reverse ? factor + 1 : 256 - factor;
    int32_t v = voodoo2_clamp255(((mult * operand) >> 8) + add);
    return invert ? v ^ 255 : v;
}
// Iterators wrap like the hardware's registers: whatever the guest loads
// must not become undefined behaviour.
static inline int64_t voodoo2_wrap_add(int64_t a, int64_t b)
{
    return (int64_t)((uint64_t)a + (uint64_t)b);
}
