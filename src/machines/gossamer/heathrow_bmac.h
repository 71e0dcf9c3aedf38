// What Heathrow and the Gossamer board use of the BMAC Ethernet cell: its
// life cycle on DBDMA channels 2 and 3, its register window at BAR offset
// $11000 and its feature-control hook. The cell raises Heathrow source 42.
#pragma once

#include <cstdint>

struct bmac_heathrow_t;
struct checkpoint_t;
struct config_t;

bmac_heathrow_t *bmac_heathrow_init(config_t *machine, checkpoint_t *stream);
void bmac_heathrow_reset(config_t *machine);
void bmac_heathrow_delete(config_t *machine);
void bmac_heathrow_checkpoint(config_t *machine, checkpoint_t *stream);
void bmac_register_object(config_t *machine);
void bmac_unregister_object(config_t *machine);
void bmac_fcr_update(config_t *machine, uint32_t old_fcr, uint32_t new_fcr);

// Byte accesses take the offset in the "bmac" window; wider ones the offset
// from $11000.
uint8_t bmac_read8(config_t *machine, uint32_t offset);
uint8_t bmac_peek8(config_t *machine, uint32_t offset);
void bmac_write8(config_t *machine, uint32_t offset, uint8_t value);
uint16_t bmac_read16(config_t *machine, uint32_t offset);
uint16_t bmac_peek16(config_t *machine, uint32_t offset);
void bmac_write16(config_t *machine, uint32_t offset, uint16_t value);
uint32_t bmac_read32(config_t *machine, uint32_t offset);
uint32_t bmac_peek32(config_t *machine, uint32_t offset);
void bmac_write32(config_t *machine, uint32_t offset, uint32_t value);
