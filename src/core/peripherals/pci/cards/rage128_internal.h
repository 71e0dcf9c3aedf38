// What the Rage 128 card's modules share: the private state and the routines
// one module calls in another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"

struct config_t;
struct log_category_t;
struct monitor_info_t;
struct pci_device_t;
struct rage128_gpu_t;
struct rage128_3d_state_t;
struct rage128_vertex_t;

constexpr uint32_t R128_REGS = 2048;
constexpr uint32_t R128_CCE_BLOCK = 133216;
constexpr uint32_t R128_HOSTDATA = 36;

// Register byte offsets.
enum : uint32_t {
    R128_MM_INDEX = 0x0000,
    R128_MM_DATA = 0x0004,
    R128_CLOCK_CNTL_INDEX = 0x0008,
    R128_CLOCK_CNTL_DATA = 0x000C,
    R128_BUS_CNTL = 0x0030,
    R128_GEN_INT_CNTL = 0x0040,
    R128_GEN_INT_STATUS = 0x0044,
    R128_CRTC_GEN_CNTL = 0x0050,
    R128_CRTC_EXT_CNTL = 0x0054,
    R128_DAC_CNTL = 0x0058,
    R128_CRTC_STATUS = 0x005C,
    R128_GPIO_MONID = 0x0068,
    R128_PALETTE_INDEX = 0x00B0,
    R128_PALETTE_DATA = 0x00B4,
    R128_CONFIG_CNTL = 0x00E0,
    R128_GEN_RESET_CNTL = 0x00F0,
    R128_CONFIG_MEMSIZE = 0x00F8,
    R128_CRTC_H_TOTAL_DISP = 0x0200,
    R128_CRTC_V_TOTAL_DISP = 0x0208,
    R128_CRTC_VLINE = 0x0210,
    R128_CRTC_FRAME = 0x0214,
    R128_CRTC_OFFSET = 0x0224,
    R128_CRTC_OFFSET_CNTL = 0x0228,
    R128_CRTC_PITCH = 0x022C,
    R128_CUR_OFFSET = 0x0260,
    R128_CUR_POSN = 0x0264,
    R128_CUR_HIDE = 0x0268,
    R128_CUR_CLR0 = 0x026C,
    R128_CUR_CLR1 = 0x0270,
    R128_GUI_STAT = 0x1740,
};

struct rage128_ddc_t {
    uint8_t state;  // 0 idle, 1 receiving, 2 acknowledging, 3 sending, 4 awaiting the ack
    uint8_t shift;
    uint8_t count;
    uint8_t offset;
    uint8_t address_phase;
    uint8_t read_mode;
    uint8_t pull_low;  // the device holds the data line low
    uint8_t host_ack;
    uint8_t prev_clock;
    uint8_t prev_data;
};

// The 3D engine's drawing-state cache, counters and one-time notes.
struct rage128_3d_cache_t {
    rage128_3d_state_t *state;  // heap copy of the last built state; NULL before
    uint32_t fog_generation;    // the card's, when the state was built
    uint32_t count;             // registers the state was built from
    uint32_t regs[128][2];      // their addresses and values
    uint64_t snapshots;
    uint32_t draws;
    uint32_t notes;  // bit n: note n printed
};

struct rage128_t {
    pci_device_t *device;
    config_t *machine;

    uint32_t regs[R128_REGS];  // register n at byte offset 4n, host order
    uint32_t pll[64];
    uint32_t agp_command;
    uint32_t power_state;

    uint8_t *vram;
    uint32_t vram_size;

    uint8_t palette[256][3];
    uint8_t palette_write;
    uint8_t palette_read;

    const monitor_info_t *monitor;
    uint8_t sense_extended;
    uint8_t edid[128];
    rage128_ddc_t ddc;

    display_t display;
    uint8_t colour_table[256 * 4];
    uint8_t ramps[768];
    uint8_t *blank;
    uint8_t *staging;

    uint32_t scanout_base;  // latched
    uint32_t scanout_offset;
    uint8_t flip_pending;
    uint8_t blanked;
    uint8_t needs_conversion;
    uint8_t palette_dirty;
    uint8_t irq_line;
    uint8_t warned_depth;
    uint8_t warned_revision;
    uint32_t bytes_per_pixel;
    uint32_t format;

    uint8_t hostdata[R128_HOSTDATA];  // first byte: an operation in flight
    uint64_t blits;
    uint8_t cce[R128_CCE_BLOCK];
    uint8_t table3d[256];
    uint8_t flag3d;
    uint8_t setup3d_valid;
    uint64_t prims3d;

    uint64_t flips;
    double scanout_ms;

    rage128_gpu_t *gpu;
    uint32_t gpu_low;
    uint32_t gpu_high;
    uint32_t *page_stamps;
    uint32_t stamp_counter;

    // 2D engine, command processor and status line. The fog table is
    // table3d with flag3d as its index.
    uint32_t fog_generation;
    uint32_t stat_2d_dst, stat_3d_colour, stat_depth;
    double time2d_ms, time3d_ms;
    uint64_t snap_prims, snap_blits, snap_packets;
    double status_last_ms;  // 0 before the first line
    rage128_vertex_t *vertices, *vertex_cache;
    uint8_t *vertex_done;
    uint32_t *vertex_fetch;
    uint32_t vertices_cap, vertex_cache_cap, vertex_fetch_cap;
    rage128_3d_cache_t cache3d;  // valid while setup3d_valid is set
};

// The "video" log category, looked up once.
log_category_t *rage128_log(void);

// ---- Register file and access paths ----------------------------------------

void rage128_reg_write(rage128_t *s, uint32_t offset, uint32_t value, uint32_t mask);
void rage128_reg_write_all(rage128_t *s, uint32_t offset, uint32_t value);
uint32_t rage128_reg_read(rage128_t *s, uint32_t offset, bool peek);
void rage128_vram_sync(rage128_t *s, uint32_t offset, uint32_t length, bool is_write);
void rage128_irq_update(rage128_t *s);
// The decoded limit of the frame-buffer aperture.
uint32_t rage128_decoded_limit(const rage128_t *s);

extern const memory_ops_t rage128_fb_ops;
extern const memory_ops_t rage128_io_ops;
extern const memory_ops_t rage128_mmio_ops;

// ---- CRTC, palette and cursor ---------------------------------------------------

void rage128_mode_update(rage128_t *s);
void rage128_offset_write(rage128_t *s);
void rage128_frame_tick(pci_device_t *device, config_t *machine);
void rage128_scanout(rage128_t *s);
void rage128_display_prepare(void *user);
void rage128_build_ramps(rage128_t *s);
void rage128_colour_table_rebuild(rage128_t *s);
int rage128_cursor_bitmap(rage128_t *s, uint32_t out[64 * 64], int *x, int *y);
uint64_t rage128_scanout_address(pci_device_t *device);
display_t *rage128_get_display(pci_device_t *device);
void rage128_palette_write(rage128_t *s, uint32_t value);
uint32_t rage128_palette_read(rage128_t *s, bool peek);
uint32_t rage128_vline_read(rage128_t *s);
uint32_t rage128_crtc_status_read(rage128_t *s);

// ---- Monitor identification -------------------------------------------------------

void rage128_edid_build(rage128_t *s);
void rage128_ddc_reset(rage128_t *s);
uint32_t rage128_monid_read(rage128_t *s);
void rage128_monid_written(rage128_t *s);

// ---- 2D engine ------------------------------------------------------------------------

// What one drawing operation reads of the registers, decoded once.
struct rage128_2d_op_t {
    uint32_t bpp, pixel_mask;
    uint32_t dst_offset, dst_pitch;
    uint32_t src_type, src_offset, src_pitch;
    int32_t sc_left, sc_right, sc_top, sc_bottom;
    uint32_t rop, write_mask, brush_type, src_select;
    bool lsb_first, byte_swap;
    uint32_t cmp_cntl, src_cmp, dst_cmp, cmp_mask;
    uint32_t brush_bg, brush_fg, src_fg, src_bg;
    bool uses_brush, uses_src, uses_dst;
};

void rage128_2d_reset(rage128_t *s);
void rage128_2d_execute(rage128_t *s, uint32_t offset, uint32_t value);
void rage128_2d_decode(rage128_t *s, rage128_2d_op_t *op);
uint32_t rage128_rop3(uint32_t rop, uint32_t p, uint32_t src, uint32_t dst);
bool rage128_brush_pixel(rage128_t *s, const rage128_2d_op_t *op, int32_t x, int32_t y,
                         uint32_t *value);
void rage128_2d_put_pixel(rage128_t *s, const rage128_2d_op_t *op, int32_t x, int32_t y,
                          uint32_t src, bool have_src);
uint32_t rage128_vram_read(rage128_t *s, uint32_t offset, uint32_t n);
void rage128_vram_write(rage128_t *s, uint32_t offset, uint32_t n, uint32_t value);
bool rage128_hostdata_pending(const rage128_t *s);
void rage128_hostdata_cancel(rage128_t *s);

// ---- Command processor (CCE) -----------------------------------------------------------

void rage128_cce_clear(rage128_t *s);
// False when a restored command-processor block holds an index out of range.
bool rage128_cce_restorable(const rage128_t *s);
void rage128_soft_reset_gui(rage128_t *s);
uint32_t rage128_cce_read(rage128_t *s, uint32_t offset, bool peek);
void rage128_cce_write(rage128_t *s, uint32_t offset, uint32_t value, uint32_t mask);
void rage128_cce_ring_drain(rage128_t *s);
bool rage128_fetch_dwords(rage128_t *s, uint32_t address, uint32_t *out, uint32_t n);
// The one-entry GART cache: a key (AGP page | 1, 0 = empty) and its guest page.
struct rage128_gart_cache_t {
    uint32_t key, page;
};
bool rage128_fetch_dwords_cached(rage128_t *s, uint32_t address, uint32_t *out, uint32_t n,
                                 rage128_gart_cache_t *cache);
const char *rage128_microcode_state_name(const rage128_t *s);
uint64_t rage128_cce_packets(const rage128_t *s);
void rage128_cce_type3(rage128_t *s, uint32_t header, const uint32_t *body, uint32_t n);
uint32_t rage128_cce_settings(rage128_t *s, const uint32_t *body, uint32_t n);
void rage128_cce_prim_inline(rage128_t *s, uint32_t format, uint32_t control,
                             const uint32_t *vertex_dwords, uint32_t n);
void rage128_cce_prim_buffer(rage128_t *s, uint32_t address, uint32_t vertex_count, uint32_t format,
                             uint32_t control, const uint32_t *index_dwords, uint32_t n);
void rage128_cce_free(rage128_t *s);

// ---- Status line and object tree ---------------------------------------------------------

void rage128_status_line(void *state, char *buffer, size_t size);

// ---- 3D engine (its vertex decoding and drawing) -------------------------------------------

struct rage128_vertex_t {
    float x, y, z, rhw;
    float diffuse_r, diffuse_g, diffuse_b, diffuse_a;
    float specular_r, specular_g, specular_b, fog;
    float s0, t0, s1, t1, rhw2;
};
uint32_t rage128_vertex_dwords(uint32_t format);
void rage128_vertex_decode(uint32_t format, const uint32_t *dwords, rage128_vertex_t *out);
int rage128_3d_draw(rage128_t *s, uint32_t type, const rage128_vertex_t *vertices, uint32_t count);
// Frees the drawing-state cache's heap copy.
void rage128_3d_free(rage128_t *s);

// ---- Host-GPU backend (stand-ins until built) ---------------------------------------------

rage128_gpu_t *rage128_gpu_attach(rage128_t *s, bool always);
void rage128_gpu_free(rage128_gpu_t *gpu);
void rage128_gpu_disengage(rage128_gpu_t *gpu, int read_back);
void rage128_gpu_sync_range(rage128_gpu_t *gpu, uint32_t offset, uint32_t length, bool is_write);
void rage128_gpu_readback_all(rage128_gpu_t *gpu);
bool rage128_gpu_frame(rage128_gpu_t *gpu);
int rage128_gpu_fill(rage128_gpu_t *gpu, uint32_t dst_offset, uint32_t dst_pitch, uint32_t bpp,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
int rage128_gpu_engaged(rage128_gpu_t *gpu);
char *rage128_gpu_stats_line(rage128_gpu_t *gpu, char *buffer, size_t size);
