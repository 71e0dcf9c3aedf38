// Hammerhead, the TNT boards' memory controller: the register file the ROM
// reads while sizing memory, the L2 cache size code, and one base/address
// register pair per DIMM bank through which the guest places each bank.
// The one RAM buffer is described as pairs of equal DIMMs; every write of a
// bank register's most significant byte rebuilds the low 2 GB mapping.
#pragma once

#include <cstdint>

struct config_t;
struct checkpoint_t;

constexpr int HAMMERHEAD_REGS = 128;
constexpr int HAMMERHEAD_BANKS = 26;

struct hammerhead_t {
    uint32_t regs[HAMMERHEAD_REGS];  // register n at offsets 16n..16n+3, MSB first
    uint32_t bank_size[HAMMERHEAD_BANKS];
    uint32_t bank_offset[HAMMERHEAD_BANKS];  // in the RAM buffer
};
static_assert(sizeof(hammerhead_t) == 720);

void hammerhead_init(config_t *machine);
uint8_t hammerhead_read8(config_t *machine, uint32_t offset);
void hammerhead_write8(config_t *machine, uint32_t offset, uint8_t value);
void hammerhead_remap(config_t *machine);
// The memory-controller create operation: maps RAM as the registers say.
int hammerhead_create(config_t *machine, checkpoint_t *stream);
// The L2 size code of a size in KB; false for a size without one.
bool hammerhead_l2_code(uint32_t kb, uint8_t *code);
// The board checkpoint's 720-byte block; a restore takes only the registers
// (the banks stay as the configured RAM size made them). False when the
// stream failed.
void hammerhead_checkpoint_save(config_t *machine, checkpoint_t *stream);
bool hammerhead_checkpoint_restore(config_t *machine, checkpoint_t *stream);
