// The NCR 53C96, the SCSI initiator of the 68040 Quadra boards, the PDM
// Power Macintoshes and the TNT boards: sixteen byte registers, a 16-byte
// FIFO and a pseudo-DMA data port through which the board's DMA (or the
// guest itself) moves command and data bytes. One controller sits on one
// SCSI bus as initiator 7. Its sequences run to completion inside the
// register write that starts them; only the selection time-out takes time.
// Engine thread only. Every call accepts a NULL controller (reads give 0).
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct scheduler_t;
struct scsi_t;
struct scsi_53c96_t;

typedef void (*scsi_53c96_irq_fn)(void *user, int level);

// Zeroed with synchronous period 5; with a stream its block is restored and
// the transfer state forced to idle. NULL when out of memory.
scsi_53c96_t *scsi_53c96_create(scheduler_t *scheduler, uint32_t clock_hz, checkpoint_t *stream);
void scsi_53c96_delete(scsi_53c96_t *chip);
// The board's /RESET: the chip-reset command.
void scsi_53c96_reset(scsi_53c96_t *chip);
void scsi_53c96_attach_bus(scsi_53c96_t *chip, scsi_t *bus);
// Stores the callback and calls it at once with the present level.
void scsi_53c96_set_irq_callback(scsi_53c96_t *chip, scsi_53c96_irq_fn fn, void *user);
// The 56-byte block "scsi_53c96_t".
void scsi_53c96_checkpoint(scsi_53c96_t *chip, checkpoint_t *stream);

// Registers; the register number is taken modulo 16.
uint8_t scsi_53c96_register(scsi_53c96_t *chip, uint32_t reg, bool peek);
uint8_t scsi_53c96_read(scsi_53c96_t *chip, uint32_t reg);
uint8_t scsi_53c96_peek(scsi_53c96_t *chip, uint32_t reg);
void scsi_53c96_write(scsi_53c96_t *chip, uint32_t reg, uint8_t value);

// The DMA port: one byte of a DMA data in (0 when none), one byte of a DMA
// command or data out, and the data-in bytes ahead without taking them.
uint8_t scsi_53c96_pdma_read(scsi_53c96_t *chip);
void scsi_53c96_pdma_write(scsi_53c96_t *chip, uint8_t value);
uint8_t scsi_53c96_pdma_peek_at(scsi_53c96_t *chip, uint32_t n);
uint8_t scsi_53c96_pdma_peek(scsi_53c96_t *chip);

// Set by boards whose DMA moves single bytes: no byte is left in the FIFO.
void scsi_53c96_set_byte_dma(scsi_53c96_t *chip, bool flag);
// DREQ: a DMA transfer is in progress. The user is the controller.
bool scsi_53c96_drq(void *chip);
// A DMA burst of the board ended; a data in whose target left the phase
// ends with bus service.
void scsi_53c96_dma_burst_done(scsi_53c96_t *chip, uint32_t moved, bool hold, bool in_phase);
void scsi_53c96_dma_stop(scsi_53c96_t *chip);

// Byte handlers whose offset is the register number; 16 is the DMA port.
memory_ops_t scsi_53c96_mmio_ops(void);
uint8_t scsi_53c96_mmio_read(void *chip, uint32_t offset);
void scsi_53c96_mmio_write(void *chip, uint32_t offset, uint8_t value);
uint8_t scsi_53c96_mmio_peek(void *chip, uint32_t offset);

// Test access: the state the registers do not show.
uint8_t scsi_53c96_transfer_state(const scsi_53c96_t *chip);
uint8_t scsi_53c96_irq_level(const scsi_53c96_t *chip);
