// The AV boards: the Quadra/Centris 660AV and Quadra 840AV. The "YMCA+PSC"
// decoder: the YMCA maps the RAM banks, the PSC is the DMA engine and
// interrupt controller that stands in for VIA2, the MUNI is the NuBus
// controller, CIVIC the built-in video, the VDC the video digitiser, the
// DSP3210 shares the physical bus, Singer is the sound codec, MACE the
// Ethernet, New Age the floppy controller and a 53C96 the SCSI controller;
// Cuda gives ADB, the clock and power. The family's operations table is
// av_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "machines/m68k/cpuid.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct av_civic_t;
struct av_dsp_t;
struct av_enet_t;
struct av_singer_t;
struct av_vdc_t;
struct checkpoint_t;
struct config_t;
struct cuda_t;
struct display_t;
struct mmu_t;
struct new_age_t;
struct psc_t;
struct scsi_53c96_t;

// Interrupt sources of the board's interrupt word.
enum : uint32_t {
    AV_IRQ_VIA1 = 1,
    AV_IRQ_VIA2 = 2,  // the PSC's VIA2 view
    AV_IRQ_L3 = 4,    // PSC levels 3 to 6
    AV_IRQ_L4 = 8,
    AV_IRQ_L5 = 16,
    AV_IRQ_L6 = 32,
    AV_IRQ_NMI = 64,
};

extern const board_ipl_t av_ipl_table[];

constexpr int AV_YMCA_REGS = 102;
constexpr uint32_t AV_IO_BASE = 0x50F00000;
constexpr uint32_t AV_IO_SIZE = 0x80000;

// The island descriptor with the family's fields, one per model.
struct av_desc_t {
    m68k_island_desc_t island;
    uint8_t ymca_id;  // read back by YMCA registers 14 to 17
    uint8_t muni;     // 0: the MUNI Control register raises a bus error
    uint32_t soldered_ram;
    uint8_t simm_slots;
    uint8_t first_simm_bank;
    int32_t ram_charge;  // RAM wait-state charge
};

extern const av_desc_t av_desc_q840av;
extern const av_desc_t av_desc_q660av;

// Allocated zeroed by the board's create; machine->board points at it.
struct av_board_t {
    cuda_t *cuda;
    psc_t *psc;
    av_dsp_t *dsp;
    av_singer_t *singer;
    av_civic_t *civic;
    av_vdc_t *vdc;
    new_age_t *new_age;
    av_enet_t *mace;
    scsi_53c96_t *scsi96;
    rom_overlay_t overlay;
    mmu_t *mmu;  // the 68040's bus view; the devices read physical memory through it
    io_island_t island;
    uint8_t ymca[AV_YMCA_REGS];
    uint32_t bank_size[8];
    uint32_t bank_offset[8];
    uint32_t mapped_top;
    uint32_t muni_int_cntrl;
    uint32_t muni_control;
    memory_ops_t io_handlers;
    cpuid_t cpuid;
};

// The machine's AV board record; NULL without a machine or a board.
av_board_t *av_board_of(const config_t *machine);

// board_irq_update with av_ipl_table; 0 without a machine.
uint32_t av_irq_update(config_t *machine, uint32_t source, int active);

// ---- Board operations ----------------------------------------------------------

int av_create(config_t *machine, checkpoint_t *stream);
void av_reset(config_t *machine);
void av_hard_reset(config_t *machine);
void av_teardown(config_t *machine);
void av_frame(config_t *machine);
int av_nubus_irq(config_t *machine, int slot, int level);
display_t *av_builtin_display(config_t *machine);
// The built-in monitors of the model rows: "13in_rgb" (6) and "none" (7).
bool av_monitor_enum(int index, const char **monitor, uint8_t *sense);
bool av_monitor_sense(const char *monitor, uint8_t *sense);

// The bank sizes and host offsets of n bytes of RAM on a model; false (with
// the message logged) when the soldered RAM and the SIMM slots cannot make it.
bool av_ram_banks(const av_desc_t *desc, const char *model_name, uint32_t n, uint32_t size[8],
                  uint32_t offset[8]);
void av_ymca_defaults(av_board_t *board);
void av_ram_remap(config_t *machine);

// ---- Windows (data: the machine) -------------------------------------------------

uint8_t av_ymca_read(void *machine, uint32_t offset);
void av_ymca_write(void *machine, uint32_t offset, uint8_t value);
uint8_t av_muni_read(void *machine, uint32_t offset);
uint8_t av_muni_peek(void *machine, uint32_t offset);
void av_muni_write(void *machine, uint32_t offset, uint8_t value);

// ---- Callbacks -----------------------------------------------------------------

void av_cuda_port_output(void *machine, int port, uint8_t value);
void av_cuda_shift_out(void *machine, uint8_t byte);
void av_via1_irq(void *machine, int active);
void av_scc_irq(void *machine, int active);
void av_scsi_irq(void *machine, int level);
void av_scsi_pump_kick(void *machine);
void av_scc_dma_kick(void *machine);

// The New Age floppy controller's attachment (user: the machine): a byte
// through PSC channel 3 in either direction (0 nothing moved, 1 moved, 2 the
// last byte of the count) and its interrupt on bit 5 of the VIA2 view.
int av_new_age_dma_in(void *machine, uint8_t byte);
int av_new_age_dma_out(void *machine, uint8_t *byte);
void av_new_age_irq(void *machine, int level);
