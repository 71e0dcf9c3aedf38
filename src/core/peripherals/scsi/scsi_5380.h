// The NCR 5380 SCSI controller of the compact Macintoshes and the 68030
// boards: the guest drives the bus signal by signal (arbitration, selection,
// the REQ/ACK handshake, ATN, RST) through eight byte registers, or moves data
// by pseudo-DMA with a DRQ output and an end-of-DMA input. One chip sits on a
// SCSI bus, which keeps it and frees it. Engine thread only.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct memory_ops_t;
struct scsi_5380_t;
struct scsi_t;
struct via_t;

// Called with the IRQ and DRQ output levels at every change of either.
typedef void (*scsi_5380_irq_fn)(void *user, int irq, int drq);

// Creates the chip on bus (restored from stream when given: its block follows
// the bus's blocks). NULL without a bus or memory.
scsi_5380_t *scsi_5380_init(scsi_t *bus, checkpoint_t *stream);
// The register window's handlers (context: the bus). The register is
// address bits 4-6; bit 9 on a byte write to register 0 is the pseudo-DMA
// write. NULL without a chip.
const memory_ops_t *scsi_5380_mmio_ops(scsi_t *bus);
// IRQ drives the VIA's CB2 and DRQ its CA2, both active low.
void scsi_5380_set_via(scsi_t *bus, via_t *via);
// Installs the callback and calls it once with the present levels.
void scsi_5380_set_irq_callback(scsi_t *bus, scsi_5380_irq_fn callback, void *user);
int scsi_5380_irq(scsi_t *bus);
int scsi_5380_drq(scsi_t *bus);
int scsi_5380_dma_mode(const scsi_t *bus);
int scsi_5380_dma_mode_set(const scsi_t *bus);
// A pseudo-DMA data-out byte (scsi_bus_write's path), and one from a DMA glue chip.
void scsi_5380_dma_out(scsi_t *bus, uint8_t byte);
void scsi_5380_dma_write(scsi_t *bus, uint8_t byte);
// The end-of-DMA input.
void scsi_5380_eop(scsi_t *bus);
// Chip reset (performs a SCSI bus reset and leaves the IRQ raised).
void scsi_5380_reset(scsi_t *bus);

// ---- What the bus tells the chip ----------------------------------------------

void scsi_5380_update_irq(scsi_t *bus);
void scsi_5380_update_drq(scsi_t *bus);
void scsi_5380_cancel_drq(scsi_t *bus);
void scsi_5380_phase_changed(scsi_t *bus, bool data_in_ended);
void scsi_5380_output_byte(scsi_t *bus, uint8_t byte);
void scsi_5380_data_out_setup(scsi_t *bus);  // a DATA OUT phase begins
void scsi_5380_bus_freed(scsi_t *bus);       // the bus went free
// Chip-reset part of a machine reset: clears the interrupt it raised.
void scsi_5380_machine_reset(scsi_t *bus);
void scsi_5380_checkpoint(scsi_t *bus, checkpoint_t *stream);
void scsi_5380_free(scsi_t *bus);
