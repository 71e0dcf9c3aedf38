// Grackle, the Gossamer board's PCI host bridge and memory controller: the
// configuration mechanism (CONFIG_ADDR / CONFIG_DATA), the interrupt-
// acknowledge space and the board-register window at the top of the address
// space, the three windows into PCI memory, ISA memory and PCI I/O, its own
// configuration space as PCI device 0, and the RAM decode its memory bank
// registers describe. Its state lives in the Gossamer board record.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_t;

constexpr int GRACKLE_BANKS = 8;

struct grackle_t {
    uint8_t config[256];   // little-endian register image
    uint32_t config_addr;  // CONFIG_ADDR latch, CF8 format
    // Rebuilt from the DIMM layout at creation; never saved.
    uint32_t side_bytes[GRACKLE_BANKS];
    uint32_t host_offset[GRACKLE_BANKS];
};

void grackle_init(config_t *machine, checkpoint_t *stream);
// Power-on registers and latch, then remap.
void grackle_reset(config_t *machine);
// Maps RAM as the bank registers and MEMGO say.
void remap(config_t *machine);
void grackle_objects_attach(config_t *machine);
void grackle_objects_detach(config_t *machine);
// Bytes of RAM the enabled banks decode; 0 while MEMGO is clear.
uint32_t grackle_ram_decoded(const grackle_t *grackle);
uint32_t grackle_dword(const grackle_t *grackle, uint32_t reg);
