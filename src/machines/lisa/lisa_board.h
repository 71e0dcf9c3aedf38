// The Lisa 2 and the Macintosh XL: a 68000 behind the Lisa segment MMU, two
// VIAs (VIA1 to the COPS, VIA2 the parallel port with the ProFile), the
// floppy controller's shared memory, an SCC, a one-bit screen read out of
// RAM, the parity-error NMI and the soft power switch. The family's
// operations table is lisa_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"
#include "core/storage/image_object.h"
#include "machines/m68k/m68k_board.h"

struct checkpoint_t;
struct config_t;
struct cops_t;
struct lisa_fdc_t;
struct lisa_mmu_t;
struct lisa_profile_t;
struct obj_node_t;
struct via_t;

// The board descriptor of a model row (machine_model_t.board).
struct lisa_board_desc_t {
    uint32_t screen_width;
    uint32_t screen_height;
    uint8_t aspect_w;
    uint8_t aspect_h;
    uint8_t ram_at_512k;  // handed to the Lisa MMU
    uint8_t reserved0;
    uint32_t via2_offset;  // I/O-space offset of the VIA2 window
    uint32_t via2_size;
    uint8_t floppy_rom_version;  // 0 keeps the controller's own
    uint8_t via_divider;
    uint8_t via_eclock_wait;  // VIA accesses wait for the next E-clock edge
    uint8_t reserved1;
};

extern const lisa_board_desc_t lisa_desc_lisa2;
extern const lisa_board_desc_t lisa_desc_macxl;

// Interrupt sources of the board (bits of config_t.irq_pending).
enum : uint32_t {
    LISA_IRQ_LEVEL1 = 2,  // VIA2, vertical retrace or the floppy controller
    LISA_IRQ_VIA1 = 4,
    LISA_IRQ_SCC = 64,
    LISA_IRQ_NMI = 128,
};
extern const board_ipl_t lisa_ipl_table[];

// I/O-space offsets of the fixed windows.
constexpr uint32_t LISA_IO_VIA1 = 0xDD81;
constexpr uint32_t LISA_IO_VIA1_SIZE = 0x20;
constexpr uint32_t LISA_IO_FDC = 0xC000;
constexpr uint32_t LISA_IO_SCC = 0xD000;
constexpr uint32_t LISA_IO_SCC_SIZE = 0x400;
constexpr uint64_t LISA_NMI_CYCLES = 40;

// A VIA as one of the MMU's I/O devices.
struct lisa_via_window_t {
    via_t *via;
    const memory_ops_t *ops;
    uint32_t shift;
    uint8_t eclock_wait;
    scheduler_t *scheduler;
};

// A drive's image as the shared image object sees it.
struct lisa_image_holder_t {
    config_t *machine;
    int32_t bay_kind;  // MEDIA_BAY_FLOPPY or MEDIA_BAY_PROFILE
};

struct lisa_board_t {
    lisa_mmu_t *mmu;
    cops_t *cops;
    lisa_fdc_t *fdc;
    lisa_profile_t *profile;
    uint8_t via2_irq;
    uint8_t vretrace;
    uint8_t fdc_irq;
    uint8_t pb7;  // VIA1 port B bit 7, last level
    lisa_via_window_t via_window[2];
    memory_ops_t via_ops;  // the windows' handler set
    memory_ops_t fdc_ops;
    display_t display;
    uint8_t *last_pixels;
    obj_node_t *floppy_node;
    obj_node_t *drives_node;
    obj_node_t *drive_node;
    obj_node_t *floppy_image_node;
    obj_node_t *hd_node;
    obj_node_t *hd_image_node;
    obj_node_t *power_node;
    lisa_image_holder_t holders[2];
    image_binding_t bindings[2];
    uint8_t keys[128];  // last state sent per host key code
};

// ---- Board operations ---------------------------------------------------------

int lisa_board_create(config_t *machine, checkpoint_t *stream);
void lisa_hard_reset(config_t *machine);
void lisa_teardown(config_t *machine);
void lisa_pram_defaults(config_t *machine);
void lisa_frame_hook(config_t *machine);
display_t *lisa_builtin_display(config_t *machine);

// ---- Device callbacks (user is the machine) ---------------------------------------

void lisa_via1_irq(void *user, int active);
void lisa_via2_irq(void *user, int active);
void lisa_fdc_irq(void *user, int level);
void lisa_scc_irq(void *user, int active);
void lisa_vretrace_ack(void *user);
void lisa_parity_nmi(void *user, int level);
void lisa_via1_port_out(void *user, int port, uint8_t value);
void lisa_via2_port_out(void *user, int port, uint8_t value);
void lisa_profile_busy(void *user, int busy);
void lisa_power_off(void *user);

// The Lisa key code of a host (ADB) key code; -1 for none.
int lisa_key_code(int host_code);
// The E-clock wait of a VIA access at cycle now: a whole period on an edge.
uint32_t lisa_eclock_wait(uint64_t now, uint32_t period);

// The object nodes floppy, hd and power under the machine node
// (lisa_board_object.cpp).
void lisa_board_build_floppy_nodes(config_t *machine);
void lisa_board_build_hd_nodes(config_t *machine);
void lisa_board_free_nodes(config_t *machine);
