// The MCU boards: the Quadra 700, 900 and 950, the first 68040 Macintoshes.
// Their RAM is decoded by the memory controller's latch registers (the
// "mcu" window), their I/O island is "MCU+DAFB", and they share the Quadra
// 040 I/O and the DAFB with the later 68040 boards. The Quadra 900 and 950
// add a second SCSI bus with its own 53C96, the Caboose (an Egret) for
// power, clock and parameter RAM, and the SCC and SWIM I/O processors, the
// latter carrying ADB. The family's operations table is mcu_board_ops
// (core/board_ops.h).
#pragma once

#include <cstdint>

#include "machines/m68k/quadra040.h"

struct checkpoint_t;
struct config_t;
struct egret_t;
struct iop_t;
struct scsi_53c96_t;

// The island descriptor with the family's fields.
struct mcu_island_t {
    m68k_island_desc_t island;
    uint32_t onboard_ram;
    uint8_t bank_limit;  // 0 means 4
    uint8_t via1_id;
    uint8_t config_bits;
    uint8_t ac842a;
    uint32_t vram;
};

// The per-model record (machine_model_t.board).
struct mcu_desc_t {
    const mcu_island_t *island;
    via_port_out_fn via1_port_out;
    via_shift_out_fn via1_shift_out;
    via_port_out_fn via2_port_out;
    int (*build_io)(config_t *machine, checkpoint_t *stream);
    scc_irq_fn scc_irq;  // NULL: the standard source 4 callback
};

extern const mcu_island_t mcu_island_q700;
extern const mcu_island_t mcu_island_q900;
extern const mcu_island_t mcu_island_q950;
extern const mcu_desc_t mcu_desc_q700;
extern const mcu_desc_t mcu_desc_q900;
extern const mcu_desc_t mcu_desc_q950;

struct mcu_board_t {
    quadra040_board_t q;
    egret_t *caboose;
    iop_t *scc_iop;
    iop_t *swim_iop;
    scsi_53c96_t *scsi96_ext;
    uint8_t scc_bits;   // bit 0 the SCC, bit 1 the SCC IOP
    uint8_t scsi_bits;  // bit 0 the first 53C96, bit 1 the second
    uint64_t latch;     // bits 0-33
    uint32_t bank_base[4];
    uint32_t bank_size[4];
    uint32_t bank_offset[4];
    uint32_t bank_count;
    uint32_t high_water;
};

int mcu_create(config_t *machine, checkpoint_t *stream);
void mcu_reset_devices(config_t *machine);
void mcu_hard_reset(config_t *machine);
void mcu_teardown(config_t *machine);

int q700_build_io(config_t *machine, checkpoint_t *stream);
int q900_build_io(config_t *machine, checkpoint_t *stream);
int mcu_build_video(config_t *machine, checkpoint_t *stream);
void mcu_island_init(config_t *machine);
// The banks installed RAM is laid out in: sizes and offsets into the RAM
// buffer of banks A-D; the count is returned.
uint32_t mcu_bank_layout(uint32_t ram, const mcu_island_t *island, uint32_t size[4],
                         uint32_t offset[4]);
void mcu_map_memory(config_t *machine);
void mcu_remap(config_t *machine);
void mcu_part(config_t *machine, checkpoint_t *stream);
void mcu_save(void *machine, checkpoint_t *stream);

// The "mcu" window (data: the machine).
uint8_t orwell_read(void *machine, uint32_t offset);
void orwell_write(void *machine, uint32_t offset, uint8_t value);

void q700_via1_port_out(void *machine, int port, uint8_t value);
void q900_via1_port_out(void *machine, int port, uint8_t value);
void q900_via1_shift_out(void *machine, uint8_t byte);
void q900_scc_irq(void *machine, int level);
void q900_scc_iop_irq(void *machine, int level);
void q900_scsi0_irq(void *machine, int level);
void q900_scsi1_irq(void *machine, int level);
void q900_swim_iop_irq(void *machine, int level);
