// The SWIM3, the sector-level floppy controller of the PCI Power
// Macintoshes: sixteen byte registers, drive commands and sense reads on
// drive 0 of the shared floppy controller, and read, write, format and raw
// capture passes that move whole sectors between the medium and a DMA byte
// stream (the DBDMA FIFO, dbdma_fifo.h). Engine thread only.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct floppy_medium_t;
struct floppy_t;
struct scheduler_t;

// The byte stream towards guest memory, bound by the board.
struct swim3_dma_ops_t {
    bool (*running)(void *context);              // the DMA channel runs
    bool (*pull)(void *context, uint8_t *byte);  // next byte of the guest's program
    bool (*push)(void *context, uint8_t byte);   // false when it cannot be taken
    void (*notify)(void *context, int level);    // the interrupt line
};

// Interrupt bits (intr and int_mask).
enum : uint8_t {
    SWIM3_INT_TIMER = 0x01,
    SWIM3_INT_STEP = 0x02,
    SWIM3_INT_SECTOR = 0x04,
    SWIM3_INT_DONE = 0x08,
};

// Error bits.
enum : uint8_t {
    SWIM3_ERR_WRITE = 0x01,
    SWIM3_ERR_DMA = 0x04,
    SWIM3_ERR_READ = 0x80,
};

// The first 48 bytes are the checkpoint block "swim3_t" (host order).
struct swim3_t {
    uint8_t timer;  // microseconds
    uint8_t timer_running;
    uint8_t unused0[6];
    uint64_t timer_start;  // scheduler time in ns of the Timer write
    uint8_t param;
    uint8_t phase;  // bits 0-2 drive address lines, bit 3 LSTRB
    uint8_t setup;
    uint8_t mode;
    uint8_t intr;
    uint8_t step;
    uint8_t cur_track;  // bit 7 side
    uint8_t cur_sect;   // bit 7 valid
    uint8_t gap;        // zero bytes pushed after each sector read
    uint8_t first_sect;
    uint8_t nsect;
    uint8_t int_mask;
    uint8_t error;
    uint8_t motor;
    uint8_t mfm;
    uint8_t direction;  // 1 outward
    uint8_t fmt_byte;
    uint8_t engine_scheduled;
    uint8_t side;
    uint8_t unused1;
    uint8_t formatted;  // sectors written by the last format pass
    uint8_t unused2[3];
    uint8_t continuing;  // a multi-sector transfer is under way
    uint8_t unused3[7];
    // ---- not in the block ----
    floppy_t *floppy;
    scheduler_t *scheduler;
    swim3_dma_ops_t dma;
    void *dma_context;
};
constexpr unsigned SWIM3_BLOCK_SIZE = 48;

void swim3_bind(swim3_t *swim3, floppy_t *floppy, scheduler_t *scheduler,
                const swim3_dma_ops_t *dma, void *context);
// The scheduler's names for the "swim3" events "timer" and "engine".
void swim3_register_timer_event(swim3_t *swim3, scheduler_t *scheduler);
void swim3_register_engine_event(swim3_t *swim3, scheduler_t *scheduler);
void swim3_timer_event(void *swim3, uint64_t data);
void swim3_engine(void *swim3, uint64_t data);

// Registers by number (0-15).
uint8_t swim3_read(swim3_t *swim3, int reg);
uint8_t swim3_peek(swim3_t *swim3, int reg);
uint8_t swim3_register(swim3_t *swim3, int reg, bool peek);
void swim3_write(swim3_t *swim3, int reg, uint8_t value);

void swim3_reset(swim3_t *swim3);
void swim3_checkpoint(swim3_t *swim3, checkpoint_t *stream);
void swim3_restore(swim3_t *swim3, checkpoint_t *stream);

void swim3_raise(swim3_t *swim3, uint8_t bits);
// Starts or stops the engine after a mode or setup change.
void swim3_update(swim3_t *swim3);
void swim3_schedule_engine(swim3_t *swim3, double delay_ns);
// The sector that passes next on track and the ns until it starts.
int swim3_next_sector_time(swim3_t *swim3, const floppy_medium_t *medium, int track,
                           double *delay_ns);
// Decodes the guest's write stream for a write (sector: the one chosen) or a
// format pass; false when it ended without its end command.
bool swim3_stream_decode(swim3_t *swim3, const floppy_medium_t *medium, int track, int sector,
                         bool format, int *written);
// Writes one sector from the stream; true when written.
bool swim3_stream_sector(swim3_t *swim3, const floppy_medium_t *medium, int track, int sector,
                         const uint8_t *data, const uint8_t *tags);
