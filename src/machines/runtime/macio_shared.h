// What the PCI Power Mac I/O controllers (Grand Central, Heathrow) share:
// the logic of one 32-source interrupt bank and the byte windows of the
// ESCC and MESH cells. Each board keeps its own state layout (it is in its
// checkpoint), so a bank is handed over as pointers to its words.
#pragma once

#include <cstdint>

#include "core/object/log.h"
#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/system.h"

struct macio_irq_bank_t {
    uint32_t *events;  // rising edges, cleared by the guest
    uint32_t *mask;
    uint32_t *levels;  // live source levels
    uint32_t *latch;   // acknowledge-mode output latch
    uint8_t *mode;     // 0 power-on, 1 acknowledge
};

// Drives the source at bit to level; true when its level changed.
bool macio_irq_bank_set(const macio_irq_bank_t &bank, uint32_t bit, int level);
// A write of the Clear register (select_mode: the one at +$8, whose bit 31
// picks the mode).
void macio_irq_bank_clear(const macio_irq_bank_t &bank, uint32_t value, bool select_mode);
void macio_irq_bank_mask(const macio_irq_bank_t &bank, uint32_t value);

// The ESCC window: reads go to the machine's SCC, writes also feed the
// board's DMA adapter; a write to no channel register is logged to Log.
uint8_t macio_escc_read(config_t *machine, uint32_t reg, uint32_t offset);
uint8_t macio_escc_peek(config_t *machine, uint32_t reg, uint32_t offset);

template <escc_dma_t *(*Adapter)(config_t *), log_category_t *(*Log)()>
void macio_escc_write(config_t *machine, uint32_t reg, uint32_t, uint8_t value)
{
    escc_dma_t *adapter = Adapter(machine);
    if (!adapter || !machine->scc || !escc_mmio_write(adapter, machine->scc, reg, value))
        log_printf(Log(), 3, "ESCC +$%03X = $%02X (not a channel register; ignored)", reg, value);
}

// The MESH window over the board's controller (none: reads 0, writes dropped).
template <mesh_t *(*Mesh)(config_t *)>
uint8_t macio_mesh_read(config_t *machine, uint32_t reg, uint32_t)
{
    mesh_t *mesh = Mesh(machine);
    return mesh ? mesh_read(mesh, reg) : 0;
}

template <mesh_t *(*Mesh)(config_t *)>
uint8_t macio_mesh_peek(config_t *machine, uint32_t reg, uint32_t)
{
    mesh_t *mesh = Mesh(machine);
    return mesh ? mesh_peek(mesh, reg) : 0;
}

template <mesh_t *(*Mesh)(config_t *)>
void macio_mesh_write(config_t *machine, uint32_t reg, uint32_t, uint8_t value)
{
    if (mesh_t *mesh = Mesh(machine))
        mesh_write(mesh, reg, value);
}
