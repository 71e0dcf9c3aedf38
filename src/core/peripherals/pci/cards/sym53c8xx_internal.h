// The 53C825A's state and the calls its register file and its SCRIPTS
// processor share. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/pci/cards/sym53c8xx.h"
#include "core/peripherals/scsi/scsi_internal.h"

// Gathers the whole state of one controller into a single record and declares the helpers that
// work on it. Register accesses and SCRIPTS execution meet in that record: both pass the same
// pointer to the helpers for stopping, scheduling, 32-bit registers and guest memory. The front
// part of the record is a fixed byte layout for checkpoints, held in place by assertions, while
// the fields behind it belong to the live emulator and carry no layout promise.
struct log_category_t;
struct scheduler_t;

constexpr int SYM_LANES = 4;
// A count or position within 134 bytes fits the uint8_t entries of lane_count and lane_pos; a lane
// above 255 bytes would not, and a different size moves the asserted offsets.
constexpr int SYM_LANE_SIZE = 134;

// Registers with behaviour.
enum : uint8_t {
    SYM_SCNTL0 = 0x00,
    SYM_SCNTL1 = 0x01,
    SYM_SCNTL3 = 0x03,
    SYM_SCID = 0x04,
    SYM_SXFER = 0x05,
    SYM_SDID = 0x06,
    SYM_GPREG = 0x07,
    SYM_SFBR = 0x08,
    SYM_SOCL = 0x09,
    SYM_SBCL = 0x0B,
    SYM_DSTAT = 0x0C,
    SYM_SSTAT1 = 0x0E,
    SYM_DSA = 0x10,
    SYM_ISTAT = 0x14,
    SYM_CTEST1 = 0x19,
    SYM_CTEST2 = 0x1A,
    SYM_CTEST3 = 0x1B,
    SYM_TEMP = 0x1C,
    SYM_CTEST4 = 0x21,
    SYM_CTEST6 = 0x23,
    // Only three byte addresses lie between DBC and DCMD at 0x27, so a 32-bit access here would
    // also touch DCMD.
    SYM_DBC = 0x24,
    SYM_DCMD = 0x27,
    SYM_DNAD = 0x28,
    SYM_DSP = 0x2C,
    SYM_DSPS = 0x30,
    SYM_DMODE = 0x38,
    SYM_DIEN = 0x39,
    SYM_DCNTL = 0x3B,
    SYM_SIEN0 = 0x40,
    SYM_SIEN1 = 0x41,
    SYM_SIST0 = 0x42,
    SYM_SIST1 = 0x43,
    SYM_GPCNTL = 0x47,
    SYM_STIME0 = 0x48,
};

// DSTAT, SIST0, SIST1 and ISTAT bits.
enum : uint8_t {
    // Values repeat between registers: 0x04 is a bit of DSTAT, SIST0, SIST1 and ISTAT alike. The
    // enum is unscoped, so the compiler does not notice a constant used with the wrong register.
    SYM_DSTAT_ABRT = 0x10,
    SYM_DSTAT_SSI = 0x08,
    SYM_DSTAT_SIR = 0x04,
    SYM_DSTAT_RUNAWAY = 0x02,
    SYM_DSTAT_IID = 0x01,
    SYM_SIST0_MA = 0x80,
    SYM_SIST0_UDC = 0x04,
    SYM_SIST0_RST = 0x02,
    SYM_SIST1_STO = 0x04,
    SYM_ISTAT_SIGP = 0x20,
    SYM_ISTAT_CON = 0x08,
    SYM_ISTAT_INTF = 0x04,
};

// The first 4821 bytes are the checkpoint block "sym53c8xx_t" (host order).
struct sym53c8xx_t {
    int32_t channel;
    uint8_t big_endian;
    uint8_t gpio;
    uint8_t regs[128];
    uint8_t stacked_sist0;
    uint8_t stacked_sist1;
    uint8_t depth;
    uint8_t irq;
    uint8_t ram[4096];
    uint8_t parked;
    uint8_t connected;
    uint8_t target;
    uint8_t phase;
    // Names the two bytes that alignment would insert anyway before instructions, at 4238 and
    // 4239.
    uint8_t padding[2];
    uint32_t instructions;
    uint8_t negotiation;
    scsi_msgbuf_t msg;
    uint8_t msg_taken;
    uint8_t disconnect_seen;
    uint8_t period;
    uint8_t offset;
    uint8_t wide;
    uint8_t lanes[SYM_LANES][SYM_LANE_SIZE];
    uint8_t lane_count[SYM_LANES];
    uint8_t lane_pos[SYM_LANES];
    // ---- not in the block ----
    uint8_t running;
    uint8_t select_pending;
    uint8_t start_pending;
    // From here on the fields hold host pointers and text, which have no meaning in another
    // process. sym53c8xx_seat fills card and name.
    pci_device_t *card;
    config_t *machine;
    scheduler_t *scheduler;
    scsi_t *bus;
    char name[24];
};
static_assert(offsetof(sym53c8xx_t, ram) == 138, "sym53c8xx_t block layout");
static_assert(offsetof(sym53c8xx_t, instructions) == 4240, "sym53c8xx_t block layout");
static_assert(offsetof(sym53c8xx_t, msg) == 4245, "sym53c8xx_t block layout");
static_assert(offsetof(sym53c8xx_t, lanes) == 4277, "sym53c8xx_t block layout");
// The sum behind this: lanes start at 4277, take 4 * 134 = 536 bytes, and the two position arrays
// add 8, giving 4821.
static_assert(offsetof(sym53c8xx_t, running) == 4821, "sym53c8xx_t block layout");
// Smaller than sizeof(sym53c8xx_t), which also counts the live fields and tail padding.
constexpr size_t SYM_BLOCK_SIZE = 4821;

log_category_t *sym_log(void);
log_category_t *scripts_log(void);

// Format arguments are evaluated only when the level passes, but cat and level are then evaluated
// twice, so neither may have side effects.
#define SYM_LOG(cat, level, ...)                                                                   \
    do {                                                                                           \
        if (log_level(cat) >= (level))                                                             \
            log_printf(cat, (level), __VA_ARGS__);                                                 \
    } while (0)

// Little-endian 32-bit registers (DSA, TEMP, DSP, DSPS, DNAD).
uint32_t sym_reg32(const sym53c8xx_t *s, uint8_t reg);
void sym_set_reg32(sym53c8xx_t *s, uint8_t reg, uint32_t value);

// Stops the processor with a DSTAT or SIST0 bit.
void sym_stop_dstat(sym53c8xx_t *s, uint8_t bit);
void sym_stop_sist0(sym53c8xx_t *s, uint8_t bit);
void sym_cancel_events(sym53c8xx_t *s);
void sym_schedule_start(sym53c8xx_t *s, uint64_t delay_ns);
void sym_schedule_select_timeout(sym53c8xx_t *s, uint64_t delay_ns);

// Guest memory through the card's DMA access.
void sym_dma_read(sym53c8xx_t *s, uint32_t address, uint8_t *buffer, size_t length);
void sym_dma_write(sym53c8xx_t *s, uint32_t address, const uint8_t *data, size_t length);
// A 32-bit SCRIPTS word: little-endian, swapped with the big-endian strapping.
uint32_t sym_read_word(sym53c8xx_t *s, uint32_t address);
