// The MEMC boards: the Centris 610 and 650, the Quadra 610, 650 and 800
// (the MEMC with the IOSB) and the LC 475, LC 575 and Quadra 605 (the
// MEMCjr with the PrimeTime and a Cuda). They share the Quadra 040 I/O and
// the DAFB with the MCU boards; their RAM is decoded by the memory
// controller's bank base registers. The family's operations table is
// memc_board_ops (core/board_ops.h).
#pragma once

#include <cstdint>

#include "machines/m68k/cpuid.h"
#include "machines/m68k/quadra040.h"
#include "machines/memc/iosb.h"

struct checkpoint_t;
struct config_t;
struct cuda_t;
struct memc_board_t;

constexpr int MEMC_BANKS = 10;
constexpr int MEMC_REGISTERS = 32;

// The memory controller chip: 0 the MEMC, 1 the MEMCjr.
struct memc_chip_t {
    const char *name;
    uint32_t registers;
    uint32_t banks;
    bool (*size_banks)(const memc_board_t *board, uint32_t ram, uint32_t size[MEMC_BANKS]);
    uint32_t (*bank_base)(const memc_board_t *board, int bank);
    void (*defaults)(memc_board_t *board);
    uint32_t (*read)(memc_board_t *board, uint32_t index, uint32_t lane);
    void (*write_hook)(memc_board_t *board, int bank);
};

extern const memc_chip_t memc_chips[2];

struct memc_board_desc_t {
    m68k_island_desc_t island;
    uint32_t chip;
    uint32_t ethernet;
    uint32_t cuda;
    uint32_t video_latch;
    uint32_t cpuid;  // 0 means $A55A2BAD
    uint32_t id;
    uint32_t soldered;
    uint32_t simm_slots;
    uint32_t vram;
};

extern const memc_board_desc_t memc_desc_c610, memc_desc_c650, memc_desc_q610, memc_desc_q650,
    memc_desc_q800, memc_desc_lc475, memc_desc_lc575, memc_desc_q605;

struct memc_board_t {
    quadra040_board_t q;
    cuda_t *cuda;
    cpuid_t cpuid;
    memory_ops_t video_wrappers;
    const memory_ops_t *dafb_ops;
    iosb_t iosb;
    iosb_ifr_window_t ifr;
    uint32_t regs[MEMC_REGISTERS];  // the MEMCjr's register 31 is its capture latch
    uint8_t shadow[5];              // MEMCjr bank-base high bits
    uint32_t bank_size[MEMC_BANKS];
    uint32_t bank_offset[MEMC_BANKS];
    uint32_t high_water;
    const memc_board_desc_t *desc;
    const memc_chip_t *chip;
};

int memc_create(config_t *machine, checkpoint_t *stream);
void memc_reset(config_t *machine);
void memc_hard_reset(config_t *machine);
void memc_teardown(config_t *machine);
void memc_remap(config_t *machine);
void memc_save(void *machine, checkpoint_t *stream);

// The chip routines.
bool memc_size_banks(const memc_board_t *board, uint32_t ram, uint32_t size[MEMC_BANKS]);
bool memcjr_size_banks(const memc_board_t *board, uint32_t ram, uint32_t size[MEMC_BANKS]);
uint32_t memc_bank_base(const memc_board_t *board, int bank);
uint32_t memcjr_bank_base(const memc_board_t *board, int bank);
void memc_defaults(memc_board_t *board);
void memcjr_defaults(memc_board_t *board);
uint32_t memc_read(memc_board_t *board, uint32_t index, uint32_t lane);
uint32_t memcjr_read(memc_board_t *board, uint32_t index, uint32_t lane);
void memcjr_write_hook(memc_board_t *board, int bank);
// Sizes the banks (one bank of everything, logged, when the chip refuses)
// and their offsets into the RAM buffer.
void memc_lay_out(memc_board_t *board, uint32_t ram);

// The register window (data: the machine).
uint8_t memc_reg_read(void *machine, uint32_t offset);
void memc_reg_write(void *machine, uint32_t offset, uint8_t value);

void memcjr_via1_port_output(void *machine, int port, uint8_t value);
void memcjr_via1_shift_out(void *machine, uint8_t byte);
