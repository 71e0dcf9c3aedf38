// The calls the machine layer makes on the floppy controller and the SCSI
// controllers and DMA engines beyond what their own headers offer yet (the
// SCSI bus's device slots are in scsi_bus.h).
//
// floppy_eject and floppy_drive_count are the floppy controller's
// (floppy.cpp); the checkpoint calls are stand-ins until those sections and
// controllers exist (drive_services_pending.cpp).
#pragma once

#include <cstdint>

struct checkpoint_t;
struct memory_ops_t;
struct scsi_t;
struct dbdma_t;
struct floppy_t;
struct mesh_t;
struct scsi_53c96_t;

// Takes the disk out of drive (flushes, releases the image, emits the
// "floppy" event); true when a medium was taken out.
bool floppy_eject(floppy_t *floppy, int drive);
int floppy_drive_count(floppy_t *floppy);
void floppy_checkpoint(floppy_t *floppy, checkpoint_t *stream);

void scsi_53c96_checkpoint(scsi_53c96_t *chip, checkpoint_t *stream);
void dbdma_checkpoint(dbdma_t *engine, checkpoint_t *stream);
void mesh_checkpoint(mesh_t *mesh, checkpoint_t *stream);

// The NCR 5380 on a SCSI bus: created (or restored) on the bus; its register
// handlers (NULL while there is none); the IRQ callback, called once at once
// with the current levels; the current IRQ level.
typedef void (*scsi_5380_irq_fn)(void *user, int irq, int drq);
void scsi_5380_init(scsi_t *bus, checkpoint_t *stream);
const memory_ops_t *scsi_5380_mmio_ops(scsi_t *bus);
void scsi_5380_set_irq_callback(scsi_t *bus, scsi_5380_irq_fn callback, void *user);
int scsi_5380_irq(scsi_t *bus);
