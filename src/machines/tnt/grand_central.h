// Grand Central, the TNT boards' I/O controller: the interrupt controller
// that folds 32 sources into the PowerPC's external interrupt line, the I/O
// island through which byte accesses reach the board's chips, the 32-bit
// register path (interrupt block, DBDMA, AWACS, BoxID, NVRAM bank), and the
// 8 KB NVRAM with its bank and data ports. Its state lives in the TNT board
// record; the board creates, resets, checkpoints and frees it.
#pragma once

#include <cstdint>

#include "core/peripherals/pci/pci_bus.h"
#include "machines/runtime/ofnvram.h"

struct checkpoint_t;
struct config_t;
struct obj_node_t;

constexpr int GC_SOURCES = 32;
constexpr uint32_t GC_WINDOW_SIZE = 0x20000;

// Saved whole as one block of the board's checkpoint.
struct gc_state_t {
    uint32_t events;  // rising edges, cleared by the guest
    uint32_t mask;
    uint32_t levels;  // live source levels
    uint32_t latch;   // acknowledge-mode output latch
    uint8_t clear_mode;
    uint8_t nvram_bank;
    uint8_t nvram[OFNVRAM_SIZE];
    uint8_t padding[2];
};
static_assert(sizeof(gc_state_t) == 8212);

void gc_set_source(config_t *machine, int n, int level);
void gc_update_cpu_irq(config_t *machine);
void gc_irq_reset(config_t *machine);
uint32_t gc_boxid(config_t *machine);
void gc_island_build(config_t *machine);
void gc_pci_attach(config_t *machine, pci_bus_t *bus, checkpoint_t *stream);
void gc_escc_dma_attach(config_t *machine);
void gc_objects_attach(config_t *machine);
void gc_objects_detach(config_t *machine);

// The Grand Central window (offsets from its base), after the board's lanes.
uint8_t gc_read8(config_t *machine, uint32_t offset);
uint8_t gc_peek8(config_t *machine, uint32_t offset);
void gc_write8(config_t *machine, uint32_t offset, uint8_t value);
uint32_t gc_read32(config_t *machine, uint32_t offset);
uint32_t gc_peek32(config_t *machine, uint32_t offset);
void gc_write32(config_t *machine, uint32_t offset, uint32_t value);

// The NVRAM: its ports (island window offsets) and the battery.
uint8_t gc_nvram_port_read(config_t *machine, uint32_t reg, uint32_t offset);
void gc_nvram_port_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
uint8_t gc_nvram_data_read(config_t *machine, uint32_t reg, uint32_t offset);
uint8_t gc_nvram_data_peek(config_t *machine, uint32_t reg, uint32_t offset);
void gc_nvram_data_write(config_t *machine, uint32_t reg, uint32_t offset, uint8_t value);
void gc_nvram_format_initial(config_t *machine);
void gc_nvram_clear(config_t *machine);
// The node machine.nvram under parent (order 46); NULL when it cannot be made.
obj_node_t *gc_nvram_node_create(config_t *machine, obj_node_t *parent);

// The board checkpoint's 8212-byte block. A restore refuses a block whose
// interrupt mode is neither 0 nor 1 and leaves the state as it was.
void gc_checkpoint_save(config_t *machine, checkpoint_t *stream);
bool gc_checkpoint_restore(config_t *machine, checkpoint_t *stream);
