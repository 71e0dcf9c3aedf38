// The QuickDraw 3D Accelerator's scanline renderer: the objects the card
// hands over, the store that keeps them for the frame, the per-pixel
// fragment lists composited front to back, and the backends (synchronous
// walker, null, worker thread) behind the raster ring.
//
// Threads: create, free, submit and sync run on the emulation thread that
// owns the card. With the worker, objects and scanlines are drawn on the
// ring's worker; the card reads the output and writes texture memory only
// after qd3d_raster_sync.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/pci/cards/raster_ring.h"

constexpr uint32_t QD3D_TEXELS = 262144;
constexpr uint32_t QD3D_MAX_WIDTH = 8192;
constexpr int QD3D_FRAGMENTS = 8;
constexpr uint32_t QD3D_RASTER_SLOTS = 1024;
constexpr uint32_t QD3D_RASTER_QUEUE = 4096;

enum qd3d_raster_mode_t : uint32_t {
    QD3D_RASTER_SW = 0,
    QD3D_RASTER_NULL = 1,
    QD3D_RASTER_THREAD = 2,
};

enum qd3d_cmd_kind_t : uint8_t {
    QD3D_CMD_BEGIN_FRAME = 0,
    QD3D_CMD_OBJECT = 1,
    QD3D_CMD_SCANLINE = 2,
};

enum qd3d_object_type_t : uint8_t {
    QD3D_OBJ_TRIANGLE = 0,
    QD3D_OBJ_TEXTURED = 1,
    QD3D_OBJ_MASK = 2,
};

// Fragment flag bits.
enum : uint8_t {
    QD3D_FRAG_OPAQUE = 0x80,
    QD3D_FRAG_GROUP = 0x40,
    QD3D_FRAG_CLEARS = 0x20,
};

// Attribute lanes: a triangle's {depth, alpha, red, green, blue}; a textured
// triangle's {depth, alpha, multiplier, added level, -, column, row,
// footprint}.
enum : int {
    QD3D_A_DEPTH = 0,
    QD3D_A_ALPHA = 1,
    QD3D_A_RED = 2,
    QD3D_A_MULT = 2,
    QD3D_A_GREEN = 3,
    QD3D_A_ADDED = 3,
    QD3D_A_BLUE = 4,
    QD3D_A_COLUMN = 5,
    QD3D_A_ROW = 6,
    QD3D_A_FOOTPRINT = 7,
};

// The render state one slot holds.
typedef struct qd3d_raster_state_t {
    uint32_t background;  // R 16-23, G 8-15, B 0-7
    uint32_t group_table;
    uint32_t mip_base[9];  // internal texture addresses
    uint8_t depth_sense;   // 1: the larger depth is nearer, textures divide by depth
    uint8_t out16;
} qd3d_raster_state_t;

typedef struct qd3d_object_t {
    uint8_t type;
    uint32_t flags;  // the record's word 0
    int32_t first_line, last_line;
    uint16_t x[3], y[3];  // 13.3
    float origin_x, origin_y;
    float value[8], ddx[8], ddy[8];
    uint32_t page, page_size, levels;
    int32_t mask_left, mask_first;
    uint32_t mask_colour;  // ARGB
    uint32_t masks[12];
} qd3d_object_t;

typedef struct qd3d_raster_cmd_t {
    raster_cmd_header_t head;  // kind and state slot
    union {
        qd3d_object_t object;
        struct {
            uint32_t line, width;
        } scan;
    };
} qd3d_raster_cmd_t;

typedef struct qd3d_fragment_t {
    float depth, red, green, blue, alpha;
    uint8_t flags;
} qd3d_fragment_t;

typedef struct qd3d_store_t {
    qd3d_object_t *objects;
    uint32_t object_count, object_cap;
    uint32_t *active;
    uint32_t active_count, active_cap;
    const uint32_t *texture;     // the card's QD3D_TEXELS texels
    qd3d_fragment_t *fragments;  // QD3D_MAX_WIDTH x QD3D_FRAGMENTS
    uint8_t *counts;             // QD3D_MAX_WIDTH
    uint8_t *output;
    uint32_t output_length, output_capacity;
    uint8_t output_lost;
} qd3d_store_t;

typedef void (*qd3d_fill_fn)(void *user, qd3d_raster_state_t *slot);

typedef struct qd3d_raster_t {
    uint32_t mode;
    qd3d_store_t *store;
    qd3d_fill_fn fill;
    void *fill_user;
    raster_ring_t ring;
} qd3d_raster_t;

// ---- Store ----
bool qd3d_store_init(qd3d_store_t *store, const uint32_t *texture);
void qd3d_store_free(qd3d_store_t *store);
// Grows the output buffer to at least n bytes, doubling from 64 KB.
bool qd3d_output_reserve(qd3d_store_t *store, uint32_t n);

// ---- Context ----
qd3d_raster_t *qd3d_raster_create(const char *name, qd3d_store_t *store, qd3d_fill_fn fill,
                                  void *fill_user);
void qd3d_raster_free(qd3d_raster_t *ctx);
void qd3d_raster_submit(qd3d_raster_t *ctx, qd3d_raster_cmd_t *cmd);
void qd3d_raster_sync(qd3d_raster_t *ctx);
void qd3d_raster_state_changed(qd3d_raster_t *ctx);
const char *qd3d_raster_backend_name(const qd3d_raster_t *ctx);

// ---- Drawing ----
// Runs one command on a state snapshot.
void qd3d_raster_walk(qd3d_store_t *store, const qd3d_raster_state_t *state,
                      const qd3d_raster_cmd_t *cmd);
// The worker's run callback.
void qd3d_raster_run(void *owner, void *cmd);

// The texture sampler of a textured object: its page and size at a level.
typedef struct qd3d_sampler_t {
    const uint32_t *texture;
    const qd3d_raster_state_t *state;
    uint32_t page, page_size;
} qd3d_sampler_t;
// A bilinear sample at (column, row) in 0..1 with wrapping; channels 0..255.
void qd3d_texel_sample(const qd3d_sampler_t *sampler, int level, float column, float row,
                       float rgb[3]);
