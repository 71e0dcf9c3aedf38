// The Rage 128's software 3D engine: the drawing state it snapshots from the
// register file, the primitive walk, vertex set-up and the edge-function
// rasteriser, the texture sampler and the per-pixel pipeline. Everything
// runs on the emulation thread and touches the card's VRAM directly.
#pragma once

#include <cstdint>

#include "core/peripherals/pci/cards/rage128_internal.h"

// Register byte addresses the 3D engine reads.
enum : uint32_t {
    R128_SETUP_CNTL = 0x071C,
    R128_DST_OFFSET = 0x1404,
    R128_DST_PITCH = 0x1408,
    R128_SC_LEFT = 0x1640,
    R128_SC_RIGHT = 0x1644,
    R128_SC_TOP = 0x1648,
    R128_SC_BOTTOM = 0x164C,
    R128_AUX_SC_CNTL = 0x1660,
    R128_AUX1_SC = 0x1664,
    R128_DATATYPE = 0x16C4,
    R128_MIX = 0x16C8,
    R128_WRITE_MASK = 0x16CC,
    R128_SCALE_3D_CNTL = 0x1A00,
    R128_SETUP_CNTL2 = 0x1BC4,
    R128_WINDOW_OFFSET = 0x1BCC,
    R128_Z_OFFSET = 0x1C90,
    R128_Z_PITCH = 0x1C94,
    R128_Z_STEN_CNTL = 0x1C98,
    R128_PIXEL_CNTL = 0x1C9C,
    R128_MISC_3D = 0x1CA0,
    R128_COLOUR_KEY = 0x1CA4,
    R128_COLOUR_KEY_MASK = 0x1CA8,
    R128_FOG_COLOUR = 0x1CAC,
    R128_TEX0_CNTL = 0x1CB0,
    R128_TEX0_COMBINE = 0x1CB4,
    R128_TEX_SIZE = 0x1CB8,
    R128_TEX0_OFFSET = 0x1CBC,
    R128_TEX1_CNTL = 0x1D00,
    R128_TEX1_COMBINE = 0x1D04,
    R128_TEX1_OFFSET = 0x1D08,
    R128_CONST_COLOUR = 0x1D34,
    R128_TEX0_BORDER = 0x1D38,
    R128_TEX1_BORDER = 0x1D3C,
    R128_STENCIL_REF = 0x1D40,
    R128_BRUSH_FG = 0x147C,
};

// The one-time notes, by bit of the cache's note flags.
enum : uint32_t {
    R128_NOTE_GREY_TEXTURE = 0,
    R128_NOTE_FORMAT = 1,
    R128_NOTE_SCALE = 2,
    R128_NOTE_AGP_COLOUR = 3,
    R128_NOTE_TYPE7 = 4,
    R128_NOTE_TILED = 5,
    R128_NOTE_ROP3 = 6,
};

struct rage128_tex_stage_t {
    uint8_t enabled;
    uint32_t control, combine;
    uint32_t format;
    uint32_t width_log2, height_log2, size_log2, min_size_log2;
    uint32_t offsets[11];
    uint32_t border;
    uint8_t perspective;
    uint8_t st_direct;
};

struct rage128_3d_state_t {
    rage128_t *card;
    uint64_t snapshot;
    uint32_t colour_offset, colour_pitch, colour_format, bytes_per_pixel;
    int32_t sc_left, sc_top, sc_right, sc_bottom;
    uint32_t aux_cntl;
    int32_t aux[3][4];  // left, right, top, bottom
    uint32_t write_mask, rop3;
    uint8_t stipple;
    uint32_t scale_3d, misc_3d, pixel_cntl, setup_cntl, setup_cntl2, z_sten_cntl, stencil_ref;
    uint32_t z_offset, z_pitch, z_bytes;
    uint64_t z_mask;
    uint32_t fog_colour, const_colour, colour_key, colour_key_mask;
    uint8_t fog_table[256];
    float window_x, window_y, subpixel;
    uint8_t round_nearest;
    rage128_tex_stage_t stage[2];
    uint8_t stage1_set, stage1_w2, gpu_draw, depth_needed, specular_needed, vertex_fog_needed;
    uint8_t lod_needed[2];
};

struct rage128_setup_vertex_t {
    double x, y;
    double attr[15];  // z, diffuse rgba, specular rgb, fog, s0, t0, q0, s1, t1, q1
};

enum : int {
    R128_ATTR_Z = 0,
    R128_ATTR_DIFFUSE = 1,   // red, green, blue, alpha
    R128_ATTR_SPECULAR = 5,  // red, green, blue
    R128_ATTR_FOG = 8,
    R128_ATTR_S0 = 9,   // s0, t0, q0
    R128_ATTR_S1 = 12,  // s1, t1, q1
    R128_ATTRS = 15,
};

struct rage128_plane_t {
    double c0, gx, gy;
};

struct rage128_pixel_attrs_t {
    double z;
    double diffuse[4];
    double specular[3];
    double fog;
    double s0, s1, t0, t1;  // divided by q
    double lod[2];
};

// ---- Engine (primitive walk, state) ----
// Builds the drawing state from the registers (no cache); false when the
// draw must be dropped.
bool rage128_3d_build_state(rage128_t *s, rage128_3d_state_t *state);
// Prints a one-time note of the card ("Rage 128 3D: %s").
void rage128_3d_note(rage128_t *s, uint32_t note);

// ---- Set-up and interpolation ----
void rage128_3d_setup_vertex(const rage128_3d_state_t *state, const rage128_vertex_t *vertex,
                             const rage128_vertex_t *flat, rage128_setup_vertex_t *out);
void rage128_3d_triangle(const rage128_3d_state_t *state, const rage128_vertex_t *a,
                         const rage128_vertex_t *b, const rage128_vertex_t *c);
void rage128_3d_line(const rage128_3d_state_t *state, const rage128_setup_vertex_t *p,
                     const rage128_setup_vertex_t *q);
void rage128_3d_point(const rage128_3d_state_t *state, const rage128_vertex_t *vertex);
void rage128_3d_plane_eval(const rage128_3d_state_t *state, const rage128_plane_t *planes, double x,
                           double y, rage128_pixel_attrs_t *out);

// ---- Texture sampler ----
struct rage128_texel_t {
    uint32_t argb, raw;
};
rage128_texel_t rage128_tex_lookup(const rage128_3d_state_t *state, int stage, double s, double t,
                                   double lod);
rage128_texel_t rage128_tex_sample(const rage128_3d_state_t *state, int stage, uint32_t level,
                                   bool bilinear, double s, double t);
uint32_t rage128_texel_to_argb(rage128_t *card, uint32_t format, uint32_t raw, bool alpha);
uint32_t rage128_texel_bits(uint32_t format);

// ---- Pixel pipeline ----
void rage128_3d_pixel(const rage128_3d_state_t *state, int32_t column, int32_t row,
                      const rage128_pixel_attrs_t *attrs);
bool rage128_3d_stipple(rage128_t *s, uint32_t column, uint32_t row);
uint32_t rage128_stencil_op(uint32_t op, uint32_t value, uint32_t reference);
void rage128_vram_prepare_write(rage128_t *s, uint32_t offset, uint32_t length, bool write);

// ---- The host-GPU backend's draw path ----
// 1 when the GPU takes a draw of a primitive type and its vertices; then each
// filled triangle goes to rage128_gpu_triangle and the draw ends with
// rage128_gpu_end_prims.
int rage128_gpu_begin_prims(rage128_gpu_t *gpu, const rage128_3d_state_t *state, uint32_t type,
                            const rage128_vertex_t *vertices, uint32_t count);
void rage128_gpu_end_prims(rage128_gpu_t *gpu, const rage128_3d_state_t *state);
// false when the backend was lost: the software rasteriser must fill it.
bool rage128_gpu_triangle(rage128_gpu_t *gpu, const rage128_3d_state_t *state,
                          const rage128_setup_vertex_t *a, const rage128_setup_vertex_t *b,
                          const rage128_setup_vertex_t *c);
