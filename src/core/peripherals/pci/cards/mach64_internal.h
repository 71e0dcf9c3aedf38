// What the Mach64 card's modules share: the private state, the register
// indices they name and the routines one module calls in another. The card
// kinds themselves (catalogue hooks) are in mach64.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"

struct config_t;
struct log_category_t;
struct monitor_info_t;
struct pci_device_t;

// Register-file dword indices (block 0, plus the GX's CONFIG_CNTL).
enum : uint32_t {
    M64_CRTC_H_TOTAL_DISP = 0x00,
    M64_CRTC_V_TOTAL_DISP = 0x02,
    M64_CRTC_VLINE_CRNT_VLINE = 0x04,
    M64_CRTC_OFF_PITCH = 0x05,
    M64_CRTC_INT_CNTL = 0x06,
    M64_CRTC_GEN_CNTL = 0x07,
    M64_CUR_CLR0 = 0x18,
    M64_CUR_CLR1 = 0x19,
    M64_CUR_OFFSET = 0x1A,
    M64_CUR_HORZ_VERT_POSN = 0x1B,
    M64_CUR_HORZ_VERT_OFF = 0x1C,
    M64_GP_IO = 0x1E,
    M64_CLOCK_CNTL = 0x24,
    M64_BUS_CNTL = 0x28,
    M64_MEM_CNTL = 0x2C,
    M64_DAC_REGS = 0x30,
    M64_DAC_CNTL = 0x31,
    M64_GEN_TEST_CNTL = 0x34,
    M64_RP_CONFIG_CNTL = 0x37,
    M64_CONFIG_CHIP_ID = 0x38,
    M64_CONFIG_STAT0 = 0x39,
    M64_CONFIG_STAT1 = 0x3A,
    M64_SC_RIGHT = 0xA9,
    M64_SC_BOTTOM = 0xAC,
    M64_DP_WRITE_MASK = 0xB2,
    M64_FIFO_STAT = 0xC4,
    M64_GUI_STAT = 0xCE,
    M64_CONFIG_CNTL = 256,  // the GX's, reached only through its I/O ports
};

constexpr uint32_t M64_REGS = 257;
constexpr uint32_t M64_RAGE_APERTURE_HALF = 0x800000;

struct mach64_palette_port_t {
    uint8_t write_index;
    uint8_t read_index;
    uint8_t counter;
    uint8_t mode;  // always 0 on this card
    uint8_t buffer[4];
};

struct mach64_t {
    pci_device_t *device;
    config_t *machine;

    uint32_t regs[M64_REGS];  // host order; dword 256 = GX CONFIG_CNTL
    uint32_t io_match;
    uint8_t is_rage_pro;
    uint32_t block1[256];  // Rage Pro: stored and read back only
    uint8_t pll[64];

    uint8_t *vram;
    uint32_t vram_size;

    const monitor_info_t *monitor;
    uint8_t sense_primary;
    uint8_t sense_extended;

    uint8_t sense_direction;
    uint8_t sense_pins;  // GX DAC_CNTL bits 26-24 as written
    uint8_t probed;
    uint8_t sensed_primary;
    uint8_t sensed_extended;

    uint16_t rgb514_index;
    uint8_t rgb514_latch;
    uint8_t rgb514[1280];
    uint8_t pixel_mask;

    uint8_t palette[256][3];
    mach64_palette_port_t port;

    display_t display;
    uint8_t colour_table[256 * 4];

    uint8_t *blank;      // what the host sees while the display is blanked
    uint8_t *composite;  // the visible frame with the cursor drawn in

    uint32_t cur_posn;
    uint32_t cur_off;
    uint32_t cur_offset;
    uint32_t cur_clr0;
    uint32_t cur_clr1;
    uint8_t composite_pending;

    uint32_t display_offset;
    uint8_t blanked;
    uint8_t palette_changed;
    uint8_t irq_asserted;

    uint8_t warned_repeat;
    uint8_t warned_depth;  // survives resets
    uint8_t warned_mix;
    uint8_t warned_context;
    uint8_t in_context_load;

    uint64_t op_count;
    uint32_t op_clipped;
    uint32_t op_off_dst;
    uint32_t op_off_src;
    uint32_t op_vetoed;
    uint32_t op_drew;

    uint8_t host_armed;
    uint32_t host_x;
    uint32_t host_y;
    uint32_t host_width;
    uint32_t host_height;
    uint32_t host_col;
    uint32_t host_row;
    uint32_t host_colour;
};

// The "video" log category, looked up once.
log_category_t *mach64_log(void);

// ---- Access paths and register file ----------------------------------------

// What an aperture offset decodes to.
enum mach64_target_t : uint8_t {
    M64_NOTHING = 0,
    M64_VRAM = 1,
    M64_REGISTER = 2,
    M64_BLOCK1 = 3,
};

struct mach64_decode_t {
    mach64_target_t target;
    uint32_t index;  // VRAM offset or dword index
};

mach64_decode_t mach64_ap_decode(mach64_t *m, uint32_t offset, bool peek);
uint32_t mach64_reg_read(mach64_t *m, uint32_t dword, bool peek);
void mach64_reg_write(mach64_t *m, uint32_t dword, uint32_t value);
// The memory-size code MEM_CNTL carries for the card's VRAM size.
uint32_t mach64_mem_size_code(const mach64_t *m);

extern const memory_ops_t mach64_ap_ops;
extern const memory_ops_t mach64_io_ops;
extern const memory_ops_t ragepro_io_ops;
extern const memory_ops_t ragepro_mmio_ops;

// ---- CRTC and display -------------------------------------------------------

void mach64_mode_update(mach64_t *m);
void mach64_frame_tick(pci_device_t *device, config_t *machine);
display_t *mach64_get_display(pci_device_t *device);
uint32_t mach64_crtc_vline_read(mach64_t *m);
uint32_t mach64_crtc_int_read(mach64_t *m);
void mach64_crtc_int_write(mach64_t *m, uint32_t value);
// Drives the interrupt line from CRTC_INT_CNTL as a write of `written` left it.
void mach64_irq_update(mach64_t *m, uint32_t written);

// ---- DACs, palette, cursor and monitor sense --------------------------------

uint8_t mach64_dac_read(mach64_t *m, int port, bool peek);
void mach64_palette_write(mach64_t *m, uint8_t value);
void mach64_cursor_row(void *arg, uint32_t row, uint8_t codes[64]);
void mach64_dac_write(mach64_t *m, int port, uint8_t value);
void mach64_colour_table_rebuild(mach64_t *m);
void mach64_display_prepare(void *user);
void mach64_cursor_snapshot(mach64_t *m);
void mach64_sense_update(mach64_t *m);
// GX DAC_CNTL bits 26-24 and Rage Pro GP_IO as read, and their write effects.
uint32_t mach64_dac_cntl_read(mach64_t *m, uint32_t stored);
void mach64_dac_cntl_written(mach64_t *m, uint32_t value);
uint32_t mach64_gp_io_read(mach64_t *m, uint32_t stored, bool peek);
void mach64_gp_io_written(mach64_t *m, uint32_t value);

// ---- Draw engine --------------------------------------------------------------

void mach64_engine_write(mach64_t *m, uint32_t dword, uint32_t value);
void mach64_rect_op(mach64_t *m);
void mach64_line_op(mach64_t *m);
// ATI mix function fn of source s over destination d, k bytes per pixel.
uint32_t mach64_mix(uint32_t fn, uint32_t s, uint32_t d, uint32_t k);
// Hands HOST_DATA dwords to an armed host-data operation.
void mach64_host_data(mach64_t *m, const uint32_t *dwords, int count);
