// The Macintosh IIfx: the OSS in place of VIA2 and the usual interrupt
// wiring, the SCC and SWIM behind I/O processors, a DMA engine in front of
// the 5380, a ROM whose first access ends the overlay and a ROM switch that
// can show a bit-inverted ROM window to the power-on tests. The family's
// operations table is oss_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"
#include "machines/m68k/io_island.h"
#include "machines/m68k/m68k_board.h"

struct asc_t;
struct checkpoint_t;
struct config_t;
struct iop_t;
struct mmu_t;
struct oss_t;

constexpr uint32_t IIFX_OSS_EXT_SIZE = 16 * 1024;

// The engine in front of the 5380. The first five words are the part
// "scsi_dma".
struct iifx_scsi_dma_t {
    uint32_t control;  // stored AND $1E2F
    uint32_t count;
    uint32_t current;
    uint32_t plain1;  // $140
    uint32_t plain2;  // $180, writable with control bit 5
    uint32_t start;
    uint8_t icr_bit6;  // bit 6 of the last write to the 5380's register 1
    uint8_t dma_mode;  // the 5380's DMA mode as last noted
    uint8_t armed;
    uint8_t done;
};

struct iifx_board_t {
    asc_t *asc;
    oss_t *oss;
    iop_t *scc_iop;
    iop_t *swim_iop;
    rom_overlay_t overlay;
    mmu_t *mmu;
    uint8_t oss_ext[IIFX_OSS_EXT_SIZE];  // "oss_ext" board storage; byte 0 is unused
    uint16_t shift;                      // the serial shift register at $1C000
    uint8_t rom_inverted;
    uint8_t *inverted_rom;
    uint8_t rom_bit3;  // the ROM-control bit-3 latch
    iifx_scsi_dma_t dma;
    memory_ops_t io_handlers;  // the "I/O" region: the island plus the ID bytes
    memory_ops_t dma_ops, biu_ops, ext_ops;
    io_island_t island;
    memory_ops_t island_ops;
};

extern const m68k_island_desc_t iifx_island;

int iifx_create(config_t *machine, checkpoint_t *stream);
void iifx_reset_devices(config_t *machine);
void iifx_hard_reset(config_t *machine);
void iifx_teardown(config_t *machine);
void iifx_frame_hook(config_t *machine);
int iifx_nubus_irq(config_t *machine, int slot, int level);

void iifx_oss_update(void *machine);
void iifx_rom_control(void *machine, uint8_t value);
void iifx_via1_port_out(void *machine, int port, uint8_t value);
void iifx_scsi_irq(void *machine, int irq, int drq);
