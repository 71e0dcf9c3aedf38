// New Age, the floppy disk controller of the AV Macintoshes: the 82077's
// programming model (main status, data-rate register, command and result
// FIFO, its commands and status bytes) with commands of its own for the
// motor, ejection, GCR/MFM mode and media-change polling, at sector level:
// each sector is one scheduled step timed by the disk's rotation. The drives
// and their media are the machine's floppy controller; the data moves
// through the board's DMA callbacks and the interrupt through its line.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_t;
struct floppy_t;
struct scheduler_t;

constexpr size_t NEW_AGE_SAVED = 72;  // block "new_age_t"

// A byte moved by DMA: 0 nothing moved, 1 moved, 2 moved and the count ran
// out (terminal count).
typedef int (*new_age_dma_in_fn)(void *user, uint8_t byte);
typedef int (*new_age_dma_out_fn)(void *user, uint8_t *byte);
typedef void (*new_age_irq_fn)(void *user, int level);

struct new_age_t {
    // The saved block (NEW_AGE_SAVED bytes), in its order.
    uint8_t phase;  // 0 idle, 1 command bytes, 2 executing, 3 result
    uint8_t command[16];
    uint8_t command_count;
    uint8_t command_length;
    uint8_t result[8];
    uint8_t result_count;
    uint8_t result_index;
    uint8_t int_pending;
    uint8_t int_has_pcn;
    uint8_t int_st0;
    uint8_t int_pcn;
    uint8_t dsr;
    uint8_t drive_bits;  // the last $32 command's
    uint8_t perpendicular;
    uint8_t nd;
    uint8_t polling_off;  // bit per drive
    uint8_t mfm_mode[2];
    uint8_t ready[2];
    uint8_t pcn[2];
    uint8_t seeking[2];
    uint8_t medium_seen[2];
    double media_check_ns;  // earliest next media-change check
    uint8_t cmd;
    uint8_t cmd_drive;
    uint8_t cmd_head;
    uint8_t c, h, r, n;
    uint8_t eot;
    uint8_t sc;
    uint8_t st0, st1, st2;
    uint8_t terminal_count;
    uint8_t sectors_moved;
    uint8_t ejecting[2];
    // Not saved.
    floppy_t *floppy;
    scheduler_t *scheduler;
    new_age_dma_in_fn dma_in;
    new_age_dma_out_fn dma_out;
    new_age_irq_fn irq;
    void *user;
    config_t *machine;
};

// Fresh (stream NULL) or restored; bound to the machine's floppy controller,
// scheduler and the AV board's DMA and interrupt. NULL when memory runs out.
new_age_t *new_age_create(config_t *machine, checkpoint_t *stream);
void new_age_reset(new_age_t *na);
void new_age_delete(new_age_t *na);  // NULL is ignored
void new_age_save(const new_age_t *na, checkpoint_t *stream);

// Register 0: main status (read), data-rate select (write); register 1: the FIFO.
uint8_t new_age_read(new_age_t *na, int reg);
uint8_t new_age_peek(const new_age_t *na, int reg);
void new_age_write(new_age_t *na, int reg, uint8_t value);
