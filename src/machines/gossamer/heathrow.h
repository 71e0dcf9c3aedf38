// Heathrow, the Gossamer board's I/O controller (PCI device 16 behind
// Grackle): 64 interrupt sources in two banks that drive the PowerPC's
// external interrupt line, the feature-control and media-bay registers, the
// I/O island through which the board's chips answer inside its 512 KB BAR,
// the byte-wide view of the NVRAM and the machine.heathrow node.
#pragma once

#include <cstdint>

#include "machines/runtime/ofnvram.h"

struct checkpoint_t;
struct config_t;

constexpr int HEATHROW_SOURCES = 64;

// Block 3 of the "gossamer" part as it stands (host byte order).
struct heathrow_state_t {
    uint32_t events[2];  // [0] bank 1 (sources 0-31), [1] bank 2 (32-63)
    uint32_t mask[2];
    uint32_t levels[2];
    uint32_t latch[2];
    uint8_t mode[2];               // 0 power-on, 1 acknowledge
    uint8_t reg30_b16, reg30_b24;  // register +$30 bits 16-23 and 24-31
    uint16_t reg30_low;            // bits 0-15
    uint8_t reserved[2];
    uint32_t mbcr;
    uint32_t fcr;
    uint32_t reg3c;
    uint8_t nvram[OFNVRAM_SIZE];
};
static_assert(sizeof(heathrow_state_t) == 8244);

// The source a DBDMA channel's interrupt drives; -1 for none.
int heathrow_dbdma_source(int channel);
void heathrow_set_irq(config_t *machine, int source, int level);
void heathrow_update_cpu_irq(config_t *machine);
void heathrow_irq_reset(config_t *machine);
void heathrow_escc_attach(config_t *machine);
void heathrow_init(config_t *machine, checkpoint_t *stream);
void heathrow_objects_attach(config_t *machine);
void heathrow_objects_detach(config_t *machine);
// The bank register write (bank 1 or 2; register offset $0-$C of the bank's
// four) and the control register write (+$30-$3C), values as the chip's words.
void heathrow_irq_write(config_t *machine, int bank, uint32_t reg, uint32_t value);
void heathrow_ctrl_write(config_t *machine, uint32_t reg, uint32_t value);
