// The IDE controller of the Heathrow boards: two channels ("cells") of two
// units each, U = cell * 2 + device. A unit is a hard disk answered by the
// ATA command engine, or a CD-ROM drive answered through the ATAPI packet
// path by the CD-ROM target at SCSI ID U on the controller's own "atapi"
// bus. Each channel moves its DMA data through one DBDMA channel (11 and 12)
// and raises one interrupt source of the board (13 and 14). Engine thread
// only.
#pragma once

#include <cstdint>

struct ata_t;
struct checkpoint_t;
struct config_t;
struct dbdma_t;
struct image_t;
struct media_spec_t;
struct scsi_t;

constexpr int ATA_UNITS = 4;
// The bay kind of ATA units in the machine's media bays.
constexpr int32_t ATA_BAY_KIND = 4;

// The board's interrupt source (13 for channel 0, 14 for channel 1) at level.
typedef void (*ata_irq_fn)(void *user, int source, int level);

// ---- Life cycle --------------------------------------------------------------------

// The "atapi" bus and both channels (restored from stream when given), each
// attached to its DBDMA channel of engine (none without one), the channel
// enables taken from the feature-control word fcr. The machine gives the
// scheduler and the image table. NULL when out of memory.
ata_t *ata_init(config_t *machine, checkpoint_t *stream, dbdma_t *engine, uint32_t fcr);
// Frees the buffers and the bus; NULL is ignored.
void ata_delete(ata_t *ata);
void ata_set_irq_callback(ata_t *ata, ata_irq_fn callback, void *user);
// A new feature-control word: channel 0 is enabled while bits 5 and 6 are
// set (reset on a rising bit 6), channel 1 while bits 3 and 23 are set
// (reset on a rising bit 23).
void ata_fcr_update(ata_t *ata, uint32_t old_word, uint32_t new_word);
void ata_reset(ata_t *ata);
// The "atapi" bus, then channel 0 and channel 1.
void ata_checkpoint(ata_t *ata, checkpoint_t *stream);
scsi_t *ata_atapi_bus(ata_t *ata);

// ---- The controller window -----------------------------------------------------------
// Offsets within the board's I/O space: cell 0 at $20000, cell 1 at $21000.

uint8_t ata_read8(ata_t *ata, uint32_t offset);
uint8_t ata_peek8(ata_t *ata, uint32_t offset);
uint16_t ata_read16(ata_t *ata, uint32_t offset);
uint16_t ata_peek16(ata_t *ata, uint32_t offset);
uint32_t ata_read32(ata_t *ata, uint32_t offset);
uint32_t ata_peek32(ata_t *ata, uint32_t offset);
void ata_write8(ata_t *ata, uint32_t offset, uint8_t value);
void ata_write16(ata_t *ata, uint32_t offset, uint16_t value);
void ata_write32(ata_t *ata, uint32_t offset, uint32_t value);
// Whether a channel's interrupt line is high.
bool ata_irq_level(const ata_t *ata, int channel);

// ---- Bays (kind ATA_BAY_KIND, unit U) ------------------------------------------------

// A CD-ROM medium goes to the "atapi" bus at SCSI ID U, a disk medium to the
// unit as a hard disk; both join the machine's image table. 0, or -1 for a
// bad unit or spec.
int ata_attach_hd(ata_t *ata, const media_spec_t *spec);
bool ata_bay_query(ata_t *ata, int unit);
image_t *ata_bay_medium(ata_t *ata, int unit);
// 0 ejected, -1 nothing there, -2 locked by the guest.
int ata_bay_eject(ata_t *ata, int unit);
// 0 none, 1 hard disk, 2 ATAPI, after the ATAPI presence synchronisation.
int ata_unit_type(ata_t *ata, int unit);

// ---- Object nodes ------------------------------------------------------------------

// "ata" under the machine node with its "device" collection of the four
// units; the board calls them after creating and before freeing the
// controller.
void ata_register_objects(ata_t *ata);
void ata_unregister_objects(ata_t *ata);
