// The PDM boards: the Power Macintosh 6100, 7100 and 8100 and the Workgroup
// Server 9150, all with a PowerPC 601. The HMC maps the RAM banks (hmc.h),
// AMIC is the I/O and interrupt controller with the DMA engines and the
// sound output (amic.h), BART bridges to NuBus (bart.h) and Ariel is the
// built-in video (ariel.h); Cuda, a SWIM3, one or two 53C96s, the SCC and
// VIA1 complete the machine.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "core/peripherals/floppy/swim3.h"
#include "machines/m68k/cpuid.h"
#include "machines/m68k/io_island.h"
#include "machines/pdm/amic.h"
#include "machines/pdm/ariel.h"
#include "machines/pdm/bart.h"
#include "machines/pdm/hmc.h"

struct checkpoint_t;
struct config_t;
struct cuda_t;
struct display_t;
struct scsi_53c96_t;
typedef struct obj_node_t obj_node_t;

// The model row's board descriptor.
struct pdm_board_desc_t {
    uint16_t machine_id;   // low half of the CPU-ID value
    uint32_t bus_clock;    // Hz
    uint32_t map_kind;     // 0: windows follow the configuration (6100); 1: fixed 64 MB spacing
    uint32_t bank_count;   // banks besides the on-board one
    uint32_t wait_cycles;  // charged per guest page 0 access in wait-state mode
    uint8_t fast_scsi;     // a second ("fast") 53C96
    uint8_t first_slot;    // lowest NuBus slot wired to BART and the slot flags
};

extern const pdm_board_desc_t pdm_desc_pm6100;
extern const pdm_board_desc_t pdm_desc_pm7100;
extern const pdm_board_desc_t pdm_desc_pm8100;
extern const pdm_board_desc_t pdm_desc_wgs9150;
extern const pdm_board_desc_t pdm_desc_wgs9150_120;

// Zeroed by the board's create; machine->board points at it.
struct pdm_board_t {
    hmc_t hmc;
    amic_t amic;
    swim3_t swim3;
    cuda_t *cuda;
    scsi_53c96_t *scsi96[2];  // [1]: the fast chip, when the board has one
    uint8_t sources;          // AMIC interrupt-source byte
    bart_t bart;
    bart_windows_t bart_windows;
    memory_ops_t io_handlers;
    cpuid_t cpuid;
    memory_ops_t wait_handlers;  // guest page 0 in wait-state mode
    hmc_wait_page_t wait_page;   // and their data
    memory_ops_t bart_handlers;
    io_island_t island;
    ariel_t ariel;
    int16_t *sound_staging;  // 2048 stereo frames; NULL: silent
    obj_node_t *sound_node;
    obj_node_t *amic_node;
};

// The machine's board record and descriptor; NULL without a machine or board.
pdm_board_t *pdm_board_of(const config_t *machine);
const pdm_board_desc_t *pdm_desc_of(const config_t *machine);

// ---- Board operations -------------------------------------------------------------

int pdm_create(config_t *machine, checkpoint_t *stream);
void pdm_reset_devices(config_t *machine);
void pdm_hard_reset(config_t *machine);
void pdm_teardown(config_t *machine);
void pdm_frame_hook(config_t *machine);
int pdm_nubus_irq(config_t *machine, int slot, int level);
display_t *pdm_builtin_display(config_t *machine);

// The I/O window at $50F00000 (data: the machine).
uint8_t pdm_io_read(void *machine, uint32_t offset);
uint8_t pdm_io_peek(void *machine, uint32_t offset);
void pdm_io_write(void *machine, uint32_t offset, uint8_t value);
