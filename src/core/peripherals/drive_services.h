// The calls the machine layer makes on the floppy controller and the SCSI
// controllers beyond what their own headers offer yet (the
// SCSI bus's device slots are in scsi_bus.h).
//
// floppy_eject, floppy_drive_count and floppy_checkpoint are the floppy
// controller's (floppy.cpp); scsi_53c96_checkpoint is the 53C96's.
#pragma once

#include <cstdint>

#include "core/peripherals/scsi/scsi_5380.h"   // the NCR 5380 of a SCSI bus
#include "core/peripherals/scsi/scsi_53c96.h"  // scsi_53c96_checkpoint

struct checkpoint_t;
struct scsi_t;
struct floppy_t;
struct scsi_53c96_t;

// Takes the disk out of drive (flushes, releases the image, emits the
// "floppy" event); true when a medium was taken out.
bool floppy_eject(floppy_t *floppy, int drive);
int floppy_drive_count(floppy_t *floppy);
void floppy_checkpoint(floppy_t *floppy, checkpoint_t *stream);
