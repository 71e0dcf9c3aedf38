// The TNT board record and descriptor as its chips see them: the host
// bridges, the Hammerhead memory controller and Grand Central keep their
// state here, and read the model's descriptor (machine_model_t.board).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/floppy/swim3.h"
#include "core/peripherals/sound/awacs.h"
#include "core/peripherals/video/screen_object.h"
#include "core/system.h"
#include "machines/m68k/io_island.h"
#include "machines/tnt/bandit.h"
#include "machines/tnt/control_video.h"
#include "machines/tnt/grand_central.h"
#include "machines/tnt/hammerhead.h"
#include "machines/tnt/ns_gbus.h"
#include "machines/tnt/platinum.h"

struct cuda_t;
struct dbdma_t;
struct debug_t;
struct mace_t;
struct mesh_t;
struct obj_node_t;
struct scsi_53c96_t;

struct tnt_memctl_ops_t;

// What one TNT model declares of its board.
struct tnt_board_desc_t {
    uint32_t hammerhead_id = 0x39000000;  // Hammerhead register +$000
    uint32_t hammerhead_config = {};      // register +$020
    uint32_t bus_hz = 50000000;           // processor bus clock
    uint32_t l2_kb = {};                  // second-level cache size; 0 none
    uint8_t has_chaos = {};               // the video bus behind Chaos
    uint8_t two_bandits = {};
    uint8_t network_server = {};
    uint8_t server_bus = {};  // the Network Servers' NVRAM starts blank
    uint8_t has_mesh = {};
    uint8_t parity = {};  // parity DRAM fitted
    uint16_t boxid_base = {};
    uint32_t vram_kb = {};                // Platinum's fitted VRAM
    const tnt_memctl_ops_t *memctl = {};  // NULL: Hammerhead
    const tnt_video_ops_t *video = {};    // NULL: Control
};

// A memory controller as the board drives it. read, write and create must be
// set; after_restore and reset may be NULL.
struct tnt_memctl_ops_t {
    const char *name;  // also the register window's name
    uint8_t (*read)(config_t *machine, uint32_t offset);
    void (*write)(config_t *machine, uint32_t offset, uint8_t value);
    int (*create)(config_t *machine, checkpoint_t *stream);  // non-zero fails the board
    void (*after_restore)(config_t *machine);
    void (*reset)(config_t *machine);
};

extern const tnt_memctl_ops_t hammerhead_memctl_ops;
extern const tnt_memctl_ops_t platinum_memctl_ops;

constexpr int TNT_MAX_BRIDGES = 3;

struct tnt_board_t {
    hammerhead_t hammerhead;  // first: the first block of the board's checkpoint
    bandit_bridge_t bridges[TNT_MAX_BRIDGES];
    int32_t bridge_count;
    gc_state_t gc;
    io_island_t gc_island;
    pci_device_t gc_pci;
    obj_node_t *gc_node;
    obj_node_t *nvram_node;
    dbdma_t *dbdma;
    scsi_53c96_t *scsi0;  // the 53C96
    mesh_t *mesh;
    escc_dma_t escc_dma;
    swim3_t swim3;
    dbdma_fifo_t swim3_fifo;  // channel 1
    awacs_t awacs;
    mace_t *mace;            // NULL on the Network Servers
    uint32_t mace_tx_count;  // bytes handed to the MACE for the frame being assembled
    obj_node_t *board_node;  // machine.board on the Network Servers
    uint8_t monitor_sense;   // the attached monitor's 3-bit sense code
    const tnt_memctl_ops_t *memctl;
    const tnt_video_ops_t *video_ops;
    cuda_t *cuda;
    memory_ops_t memctl_window;
    control_video_t control;
    pci_device_t *control_card;  // the seated "tnt_control" card; NULL without
    framebuffer_desc_t control_fb;
    obj_node_t *control_node;  // its video node
    gbus_state_t gbus;
    ns_lcd_t lcd;
    obj_node_t *lcd_node;
    platinum_state_t platinum;
    tnt_video_out_t video;  // Control's or Platinum's output
};

inline tnt_board_t *tnt_board(config_t *machine)
{
    return machine ? static_cast<tnt_board_t *>(machine->board) : nullptr;
}

// The model's descriptor; a blank one for a model without.
const tnt_board_desc_t *tnt_desc(const config_t *machine);

extern const tnt_board_desc_t tnt_desc_pm7500, tnt_desc_pm8500, tnt_desc_pm9500, tnt_desc_ans500,
    tnt_desc_ans700, tnt_desc_pm7300, tnt_desc_pm7600, tnt_desc_pm8600, tnt_desc_pm9600,
    tnt_desc_pm7200;
