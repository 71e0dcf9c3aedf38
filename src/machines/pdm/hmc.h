// The HMC, the PDM boards' memory controller: an on-board RAM bank and up to
// eight further banks mapped into the guest's first gigabyte, a 35-bit
// configuration register loaded one bit at a time at $50F40000, the slow
// "wait state" mode of guest page 0 that the register's timing field turns
// on and off, and the bit that places the built-in frame buffer.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_t;

// The first block of the "pdm" part, 88 bytes in host order.
struct hmc_t {
    uint32_t config_low;   // configuration bits 0-31
    uint32_t config_high;  // bits 32-34 in bits 0-2
    uint32_t bit_pointer;  // next bit to read or write; 35: full
    uint32_t window_mode;  // config bits 29-30, kept by the 6100 map
    uint8_t wait_state;    // 1: guest page 0 goes through the wait-state handlers
    uint8_t pad[3];
    uint32_t onboard_size;
    uint32_t bank_size[8];  // 0: no bank
    uint32_t bank_offset[8];
};
static_assert(sizeof(hmc_t) == 88, "hmc_t is the 88-byte checkpoint block");

// What guest page 0's wait-state handlers use on every access (their data):
// the RAM behind the page and the cycles an access charges.
struct hmc_wait_page_t {
    uint8_t *ram;
    int32_t cycles;
};

constexpr uint32_t HMC_BIT_COUNT = 35;
constexpr uint32_t HMC_VIDEO_BASE_BIT = 1;  // of config_high (bit 33)

// Zeroes the record (wait state on) and splits the machine's RAM into banks.
void hmc_init_banks(config_t *machine);
// Rebuilds the guest RAM mapping below $40000000 from the record.
void hmc_apply_map(config_t *machine);
// Byte access at offset from $50F40000.
uint8_t hmc_read(config_t *machine, uint32_t offset);
uint8_t hmc_peek(config_t *machine, uint32_t offset);
void hmc_write(config_t *machine, uint32_t offset, uint8_t value);
// RAM offset of the built-in frame buffer: $100000, or 0 with the video base bit.
uint32_t hmc_video_base(const hmc_t *hmc);

void hmc_checkpoint(const hmc_t *hmc, checkpoint_t *stream);
// Reads the block; one whose banks are not those of this machine's RAM, or
// whose fields are out of range, fails the stream and leaves hmc as it was.
void hmc_restore(config_t *machine, hmc_t *hmc, checkpoint_t *stream);
