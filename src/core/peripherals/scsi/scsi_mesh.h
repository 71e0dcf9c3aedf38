// The MESH, the SCSI initiator of the Power Macintosh TNT and Gossamer
// boards: sixteen byte registers at a stride of 16, sequences (arbitrate,
// select, command, status, data, message, bus free ...) that run to
// completion inside the register write or the DBDMA port calls, a 16-byte
// FIFO, and three DBDMA port functions the board attaches to its channel.
// One MESH sits on one SCSI bus as initiator 7. Engine thread only.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct mesh_t;
struct scheduler_t;
struct scsi_t;

typedef void (*mesh_irq_fn)(void *user, int level);
typedef void (*mesh_dma_fn)(void *dma_user);

// Zeroed, with its "mesh"/"dma_pump" event type registered and, with a
// stream, its block restored; NULL when out of memory.
mesh_t *mesh_create(scheduler_t *scheduler, checkpoint_t *stream);
// Cancels its bus timed call and pump event and frees it; NULL is ignored.
void mesh_delete(mesh_t *mesh);
void mesh_reset(mesh_t *mesh);
void mesh_attach_bus(mesh_t *mesh, scsi_t *bus);
// Stores the callback and calls it once with the present line.
void mesh_set_irq_callback(mesh_t *mesh, mesh_irq_fn callback, void *user);
// The board's function that runs its DBDMA channel, and its argument.
void mesh_set_dma_start_callback(mesh_t *mesh, mesh_dma_fn callback, void *dma_user);
// Called with the DMA user after every interrupt change.
void mesh_set_dma_ready_callback(mesh_t *mesh, mesh_dma_fn callback);
// The machine part's block "mesh_t".
void mesh_checkpoint(mesh_t *mesh, checkpoint_t *stream);

// Register (address >> 4) & 15.
uint8_t mesh_read(mesh_t *mesh, uint32_t address);
uint8_t mesh_peek(mesh_t *mesh, uint32_t address);
uint8_t mesh_register(mesh_t *mesh, uint32_t address, bool peek);
void mesh_write(mesh_t *mesh, uint32_t address, uint8_t value);

// DBDMA port functions (context: the MESH).
int32_t mesh_dma_output(void *mesh, const uint8_t *bytes, int32_t length);
int32_t mesh_dma_input(void *mesh, uint8_t *buffer, int32_t length);
// Bit 7: no error interrupt, bit 6: no exception, bit 5: no interrupt at all.
uint8_t mesh_dma_status(void *mesh);

// The interrupt register with bits posted (and the callbacks told); an
// exception posts interrupt bit 1.
void mesh_post_interrupt(mesh_t *mesh, uint8_t bits);
void mesh_post_exception(mesh_t *mesh, uint8_t bits);
// Moves FIFO bytes to the target; fills the FIFO from it during data in.
void mesh_pump(mesh_t *mesh);
void mesh_fifo_fill(mesh_t *mesh);
void mesh_arm_pump(mesh_t *mesh);
void mesh_dma_pump_event(void *mesh, uint64_t data);
void mesh_select_timeout(void *mesh);
