// The Voodoo2 PCI card: its state record and the operations its modules
// offer each other (card shell, register file and setup engine, command
// FIFO, frame-buffer and texture apertures, video output and DAC, the
// render-state fill and the object-tree nodes).
#pragma once

#include <cstdint>

#include "core/object/obj_set.h"
#include "core/peripherals/pci/cards/voodoo2_raster.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/video/display.h"

// Defines one record for a whole card and the functions through which the card's modules work on
// it. The shell finds the record from the PCI device and routes guest accesses to the register,
// FIFO and aperture functions; these change registers and memory, from which the layout, video and
// render-state functions derive what they need. Registers live in the record as 32-bit words,
// while the constants here are byte addresses, so each use as an index needs a shift by two.
struct config_t;
struct obj_node_t;
struct log_category_t;

// Register byte addresses of the FBI register face.
enum : uint32_t {
    V2_STATUS = 0x000,
    V2_TRIANGLE = 0x080,
    V2_FBZCOLORPATH = 0x104,
    V2_FOGMODE = 0x108,
    V2_ALPHAMODE = 0x10C,
    V2_FBZMODE = 0x110,
    V2_LFBMODE = 0x114,
    V2_CLIP_LR = 0x118,
    V2_CLIP_Y = 0x11C,
    V2_NOP = 0x120,
    V2_FASTFILL = 0x124,
    V2_SWAP = 0x128,
    V2_FOGCOLOR = 0x12C,
    V2_ZACOLOR = 0x130,
    V2_CHROMAKEY = 0x134,
    V2_CHROMARANGE = 0x138,
    V2_STIPPLE = 0x140,
    V2_COLOR0 = 0x144,
    V2_COLOR1 = 0x148,
    // The first of four consecutive counters, 0x14C to 0x158. Saving and loading address them as
    // this index plus 0 to 3, directly before V2_PIXELS_OUT.
    V2_PIXELS_IN = 0x14C,
    V2_PIXELS_OUT = 0x15C,
    V2_FOGTABLE = 0x160,
    V2_FIFO_BASE = 0x1E0,
    V2_FIFO_BUMP = 0x1E4,
    V2_FIFO_RDPTR = 0x1E8,
    V2_FIFO_AMIN = 0x1EC,
    V2_FIFO_AMAX = 0x1F0,
    V2_FIFO_DEPTH = 0x1F4,
    V2_FIFO_HOLES = 0x1F8,
    V2_FBIINIT4 = 0x200,
    V2_VRETRACE = 0x204,
    V2_VIDEODIM = 0x20C,
    V2_FBIINIT0 = 0x210,
    V2_FBIINIT1 = 0x214,
    V2_FBIINIT2 = 0x218,
    V2_FBIINIT3 = 0x21C,
    V2_VSYNC = 0x224,
    V2_CLUTDATA = 0x228,
    V2_DACDATA = 0x22C,
    V2_HVRETRACE = 0x240,
    V2_FBIINIT5 = 0x244,
    V2_FBIINIT6 = 0x248,
    V2_FBIINIT7 = 0x24C,
    V2_SWAPHISTORY = 0x258,
    V2_TRIANGLES_OUT = 0x25C,
    V2_SSETUPMODE = 0x260,
    V2_SVX = 0x264,
    V2_SDRAWTRI = 0x2A0,
    V2_SBEGINTRI = 0x2A4,
    V2_BLTDSTBASE = 0x2C4,
    V2_BLTDSTXY = 0x2E4,
    V2_BLTSIZE = 0x2E8,
    V2_BLTCOLOR = 0x2F0,
    V2_BLTCOMMAND = 0x2F8,
    // From this address on the registers exist once per TMU: index 0x300 >> 2 = 192 is entry 0 of
    // tmu_regs.
    V2_TEXTUREMODE = 0x300,
    V2_TLOD = 0x304,
    V2_TEXBASE = 0x30C,
    V2_TEXBASE1 = 0x310,
    V2_TEXBASE2 = 0x314,
    V2_TEXBASE38 = 0x318,
    V2_TREXINIT0 = 0x31C,
    V2_TREXINIT1 = 0x320,
};

// Made up of 4352 bytes of shared fields, 4 for the texture size and 132 for the CLUT. A changed
// field in the saved state has to change this number too.
constexpr uint32_t V2_STATE_BLOCK = 4488;
// Sizes per TMU, not per board. They are also the only two sizes a checkpoint may ask for.
constexpr uint32_t V2_TEX_4M = 4194304;
constexpr uint32_t V2_TEX_2M = 2097152;

struct voodoo2_t {
    pci_device_t *device;
    config_t *machine;
    // Indexed by byte address >> 2 and saved whole. The pixel counters and the stipple in it are
    // refreshed from raster_target only when saving.
    uint32_t regs[256];
    uint32_t tmu_regs[2][64];
    uint32_t init_enable;
    // Written through configuration space and saved, but voodoo2_config_read returns zero for
    // both.
    uint32_t cfg44, cfg48;
    uint32_t cfg50;
    uint32_t cfg54;
    uint8_t dac_regs[8];
    // Sixteen pairs of two bytes. The indices below must stay within 0 to 15 and the halves within
    // 0 to 1, which the restore enforces with masks.
    uint8_t dac_pll[16][2];
    uint8_t pll_write_index, pll_read_index;
    uint8_t pll_write_half, pll_read_half;
    uint8_t dac_read_latch;
    uint8_t *framebuffer;
    uint8_t *texture[2];
    // Bytes in each of the two texture memories; it must change together with the buffers, as
    // resize_texture does.
    uint32_t texture_size;
    uint32_t tmu_vertex_regs[2][32];
    // The state shared with the backend: it owns palettes, NCC tables, counters and stipple, but
    // only borrows the memory pointers from this record.
    voodoo2_raster_target_t raster_target;
    float setup_vertex[14];
    float setup_slots[3][14];
    // Ranges from 0 to 3, the number of rows in setup_slots.
    uint32_t setup_count;
    uint8_t setup_parity;
    voodoo2_raster_t *raster;
    uint32_t swaps_pending;
    uint64_t spare;
    uint32_t displayed_buffer;
    display_t display;
    uint8_t gpu_presenting;
    // As large as the frame buffer and owned by the card, but not part of the checkpoint.
    uint8_t *scanout;
    uint8_t pass_through;
    uint8_t gpu_present_off;
    // 33 entries, so that the 32 steps of the ramp have an end point; this is the 132 bytes in the
    // checkpoint.
    uint32_t clut[33];
    uint8_t clut_programmed;
    // Set by reset and restore after they replace the CLUT, since gamma itself is not saved.
    uint8_t gamma_stale;
    uint8_t gamma[3][256];
    uint8_t fifo_fences;
    uint8_t fifo_parsing;  // a packet's own register writes must not re-enter the parser
    // Each flag checked in the card shell lets one message through and stays set across a reset.
    uint8_t warned_narrow, warned_config, warned_texread, warned_dropped;
    uint8_t stats_on;
    // Returns to zero between handlers; only the outermost one adds its time to t_handlers.
    uint32_t handler_depth;
    // A reading of voodoo2_cycles, hence in nanoseconds, like the totals below.
    uint64_t stats_start;
    uint64_t t_handlers, t_fifo, t_setup, t_lfb, t_tex;
    obj_set_t watch_nodes;
    int32_t next_watch_id;
    char saved_backend[8];
};

// ---- Catalogue (pci_card.cpp) ----
extern const pci_card_ops_t voodoo2_ops;
extern const pci_id_t voodoo2_id;
extern const card_option_t voodoo2_options[];
// Expects device->priv to hold the record already. Returns 0, or -1 after releasing the memories
// if a buffer or the backend cannot be created.
int voodoo2_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                 const slot_config_t *options);
bool voodoo2_option_valid(const char *name, const char *value);
bool voodoo2_raster_choice_available(const char *value);
void voodoo2_attach(pci_device_t *device, obj_node_t *card_node);

// ---- Card shell ----
log_category_t *voodoo2_log(void);
// Gives null for a null device or a card of another type, so callers have to test the result.
voodoo2_t *voodoo2_from_device(pci_device_t *device);
void voodoo2_reset(pci_device_t *device, config_t *machine);
// Works on the raster backend as well, so that must exist before the call.
void voodoo2_reset_card(voodoo2_t *card);
bool voodoo2_config_read(pci_device_t *device, int offset, uint32_t *out);
bool voodoo2_config_write(pci_device_t *device, int offset, int lane, uint8_t byte);
uint64_t voodoo2_cycles(void);
// Frame-buffer layout, recomputed from the registers at each use.
uint32_t voodoo2_buffer_offset(const voodoo2_t *card);
uint32_t voodoo2_buffer_start(const voodoo2_t *card, uint32_t n);
uint32_t voodoo2_aux_buffer(const voodoo2_t *card);
uint32_t voodoo2_row_pitch(const voodoo2_t *card);
uint32_t voodoo2_screen_width(const voodoo2_t *card);
uint32_t voodoo2_screen_height(const voodoo2_t *card);
// The texture memory mask of a TMU (trexInit0 bit 14 unlocks 4 MB).
uint32_t voodoo2_tex_mask(const voodoo2_t *card, int tmu);

// ---- Register file and setup engine ----
void voodoo2_reg_write_direct(voodoo2_t *card, uint32_t address, uint32_t value);
void voodoo2_reg_write(voodoo2_t *card, uint32_t index, uint32_t chip, uint32_t value);
uint32_t voodoo2_reg_read(voodoo2_t *card, uint32_t index);
uint32_t voodoo2_reg_face_read(voodoo2_t *card, uint32_t offset, bool peek);
uint32_t voodoo2_status(voodoo2_t *card);
void voodoo2_triangle_cmd(voodoo2_t *card, uint32_t sign);
void voodoo2_setup_draw(voodoo2_t *card);
void voodoo2_submit_triangle(voodoo2_t *card, voodoo2_raster_cmd_t *cmd);
void voodoo2_blit(voodoo2_t *card);

// ---- Command FIFO ----
void voodoo2_cmdfifo_store(voodoo2_t *card, uint32_t offset, uint32_t value);
void voodoo2_cmdfifo_run(voodoo2_t *card);
void voodoo2_cmdfifo_parse(voodoo2_t *card);
void voodoo2_cmdfifo_check_overlap(voodoo2_t *card);

// ---- Apertures ----
void voodoo2_lfb_write32(voodoo2_t *card, uint32_t offset, uint32_t value);
// Receives the value as it came over the bus, whereas voodoo2_lfb_write32 gets one already swapped
// by the shell.
void voodoo2_lfb_write16(voodoo2_t *card, uint32_t offset, uint16_t bus_value);
void voodoo2_lfb_write8(voodoo2_t *card, uint32_t offset, uint8_t value);
uint32_t voodoo2_lfb_read(voodoo2_t *card, uint32_t offset, int size, bool peek);
void voodoo2_tex_write32(voodoo2_t *card, uint32_t offset, uint32_t value);
void voodoo2_tex_write_narrow(voodoo2_t *card, uint32_t offset, uint32_t value, int size);

// ---- Video output and DAC ----
display_t *voodoo2_get_display(pci_device_t *device);
void voodoo2_frame_tick(pci_device_t *device, config_t *machine);
bool voodoo2_pass_through_predicate(const voodoo2_t *card);
void voodoo2_display_refresh(voodoo2_t *card);
void voodoo2_display_prepare(void *card);
void voodoo2_scanout(voodoo2_t *card);
void voodoo2_gamma_rebuild(voodoo2_t *card);
void voodoo2_gamma_update(voodoo2_t *card);
void voodoo2_clut_write(voodoo2_t *card, uint32_t value);
void voodoo2_dac_write(voodoo2_t *card, uint32_t value);
uint32_t voodoo2_pll_khz(const voodoo2_t *card, int pair);
uint32_t voodoo2_video_khz(const voodoo2_t *card);
uint32_t voodoo2_graphics_khz(const voodoo2_t *card);

// ---- Render-state fill ----
uint8_t voodoo2_fill_state(voodoo2_t *card, voodoo2_raster_state_t *slot);
// Takes an untyped card because it is handed to voodoo2_raster_create together with the record
// pointer.
void voodoo2_fill_state_cb(void *card, voodoo2_raster_state_t *slot);
// Offset of mip level lod within the packed chain of a tLOD / textureMode.
uint32_t voodoo2_lod_offset(uint32_t tLOD, uint32_t textureMode, int lod);

// ---- Objects ----
void voodoo2_watch_set_init(voodoo2_t *card);
