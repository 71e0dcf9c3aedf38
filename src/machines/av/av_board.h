// The AV boards (Quadra/Centris 660AV and Quadra 840AV): the board record
// the devices reach one another through, and the interrupt routing from the
// PSC's levels and VIA2 view (and VIA1) to the 68040's interrupt level.
#pragma once

#include <cstdint>

#include "machines/m68k/m68k_board.h"

struct av_civic_t;
struct av_dsp_t;
struct av_enet_t;
struct av_singer_t;
struct av_vdc_t;
struct config_t;
struct cuda_t;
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
};

// The machine's AV board record; NULL without a machine or a board.
av_board_t *av_board_of(const config_t *machine);

// board_irq_update with av_ipl_table; 0 without a machine.
uint32_t av_irq_update(config_t *machine, uint32_t source, int active);

// The New Age floppy controller's attachment (user: the machine): a byte
// through PSC channel 3 in either direction (0 nothing moved, 1 moved, 2 the
// last byte of the count) and its interrupt on bit 5 of the VIA2 view.
int av_new_age_dma_in(void *machine, uint8_t byte);
int av_new_age_dma_out(void *machine, uint8_t *byte);
void av_new_age_irq(void *machine, int level);
