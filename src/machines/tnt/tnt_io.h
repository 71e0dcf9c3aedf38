// The TNT board's DMA and device glue: the bus-master memory port through
// which the DBDMA engine reaches guest memory over Bandit 1's lanes, the
// Grand Central sources the chips drive, and the adapters that put the 53C96,
// SWIM3, MACE, AWACS and the MESH on their DBDMA channels.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_t;

// The DMA memory port (user: the machine).
uint32_t tnt_dma_read_value(void *machine, uint32_t address, int size);
void tnt_dma_write_value(void *machine, uint32_t address, uint32_t value, int size);
void tnt_dma_read_block(void *machine, uint32_t address, uint8_t *destination, size_t length);
void tnt_dma_write_block(void *machine, uint32_t address, const uint8_t *source, size_t length);

// Interrupt inputs of Grand Central.
void tnt_dbdma_irq(void *machine, int channel);
void tnt_53c96_irq(void *machine, int level);
void tnt_mesh_irq(void *machine, int level);
void tnt_mace_irq(void *machine, int level);
void tnt_swim3_irq(void *machine, int level);

// Channel 0: the 53C96's pseudo-DMA.
int32_t tnt_53c96_dma_output(void *machine, const uint8_t *source, int32_t length);
int32_t tnt_53c96_dma_input(void *machine, uint8_t *destination, int32_t length);
uint8_t tnt_53c96_dma_status(void *machine);

// Channels 2 and 3: the MACE without a wire.
int32_t tnt_mace_tx(void *machine, const uint8_t *source, int32_t length);
uint8_t tnt_mace_tx_status(void *machine);
void tnt_mace_tx_done(void *machine);
int32_t tnt_mace_stub(void *machine, uint8_t *destination, int32_t length);
int tnt_mace_create(config_t *machine);  // -1 when memory runs out
void tnt_mace_reset(config_t *machine);
void tnt_mace_delete(config_t *machine);

// SWIM3 on channel 1.
void tnt_swim3_connect(config_t *machine);
void tnt_swim3_fifo_init(config_t *machine);
void tnt_swim3_events(config_t *machine);

// AWACS on channels 8 and 9.
void tnt_awacs_events(config_t *machine);
void tnt_awacs_init(config_t *machine);
void tnt_awacs_reset(config_t *machine);
void tnt_awacs_free(config_t *machine);

// MESH on channel 10 (user: the machine).
void tnt_mesh_dma_start(void *machine);
void tnt_mesh_dma_ready(void *machine);

// Gives the engine the board's memory port and interrupt callback, and
// attaches channel 0 to the 53C96.
void tnt_dbdma_wire(config_t *machine);
void tnt_53c96_dma_attach(config_t *machine);
// MESH set-up on "scsi" with its interrupt and channel 10.
void tnt_mesh_wire(config_t *machine);

// The part "tnt.io".
void tnt_io_save(void *machine, checkpoint_t *stream);
void tnt_io_restore(config_t *machine, checkpoint_t *stream);
