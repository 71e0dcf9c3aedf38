// The byte-wide devices of the Power Macintosh I/O controllers on their
// DBDMA channels: the SWIM3's 4096-byte FIFO (a device port on the DBDMA
// side, the SWIM3's pull, push, running and notify operations on the other)
// and the ESCC's two serial channels, whose ports pass bytes straight to
// and from the SCC's data registers. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct dbdma_t;
struct floppy_t;
struct scc_t;
struct scheduler_t;
struct swim3_t;

constexpr uint32_t DBDMA_FIFO_SIZE = 4096;

typedef void (*dbdma_fifo_notify_fn)(void *context, int level);

struct dbdma_fifo_t {
    uint8_t buffer[DBDMA_FIFO_SIZE];  // indexed by a counter modulo its size
    uint32_t rd;                      // free-running count of bytes taken out
    uint32_t wr;                      // free-running count of bytes put in
    dbdma_t *engine;
    int32_t channel;
    dbdma_fifo_notify_fn notify;  // the board's interrupt input for the SWIM3
    void *notify_context;
};
constexpr size_t DBDMA_FIFO_SAVED = DBDMA_FIFO_SIZE + 8;

// Empties the FIFO, stores the rest and attaches it to the channel.
void dbdma_fifo_init(dbdma_fifo_t *fifo, dbdma_t *engine, int channel, dbdma_fifo_notify_fn notify,
                     void *notify_context);
// The port functions (context: the FIFO). Output fills the FIFO from
// memory, input empties it into memory; both return the bytes moved.
int32_t dbdma_fifo_output(void *fifo, const uint8_t *bytes, int32_t length);
int32_t dbdma_fifo_input(void *fifo, uint8_t *destination, int32_t length);
void dbdma_fifo_stopped(void *fifo);  // what is queued is dropped
// The queued bytes travel with the board's checkpoint: a write program's
// bytes already taken from memory exist nowhere else. The record is one
// untyped block of DBDMA_FIFO_SAVED bytes: the buffer, then rd and wr in host
// order. A restore after dbdma_fifo_init refuses (fails the stream) counters
// that do not fit.
void dbdma_fifo_checkpoint(const dbdma_fifo_t *fifo, checkpoint_t *stream);
void dbdma_fifo_restore(dbdma_fifo_t *fifo, checkpoint_t *stream);

// Binds the SWIM3 to the floppy controller, the scheduler and the FIFO.
void swim3_connect(dbdma_fifo_t *fifo, swim3_t *swim3, floppy_t *floppy, scheduler_t *scheduler);
// The SWIM3's DMA operations (context: the FIFO).
bool swim3_dma_running(void *fifo);
// The next byte of the guest's write program; false when none can come.
bool swim3_dma_pull(void *fifo, uint8_t *byte);
// A byte towards guest memory; false when the channel is stopped or the FIFO full.
bool swim3_dma_push(void *fifo, uint8_t byte);
void swim3_dma_notify(void *fifo, int level);

// ---- ESCC --------------------------------------------------------------------

struct escc_dma_t;

struct escc_dma_port_t {
    escc_dma_t *adapter;
    int32_t channel;  // 0 A, 1 B
};

struct escc_dma_t {
    scc_t *owner;  // the machine's SCC
    dbdma_t *engine;
    int32_t tx;  // channel A's transmit channel; B's is tx + 2
    int32_t rx;  // channel A's receive channel; B's is rx + 2
    escc_dma_port_t ports[2];
};

// Fills the adapter and attaches the transmit ports to tx and tx + 2 and the
// receive ports to rx and rx + 2.
void escc_dbdma_attach(escc_dma_t *adapter, scc_t *owner, dbdma_t *engine, int tx, int rx);
// Port functions (context: an escc_dma_port_t). Output writes every byte
// to the channel's data register and returns length; input reads what the
// channel has received, up to length.
int32_t escc_dma_output(void *port, const uint8_t *bytes, int32_t length);
int32_t escc_dma_input(void *port, uint8_t *destination, int32_t length);
// The ESCC's 64-byte register window: offsets $00-$0F channel B control,
// $10-$1F B data, $20-$2F A control, $30-$3F A data. Reads beyond it give 0;
// writes beyond it are refused (false). A write wakes the receive channels.
uint8_t escc_mmio_read(scc_t *scc, uint32_t offset, bool peek);
bool escc_mmio_write(escc_dma_t *adapter, scc_t *scc, uint32_t offset, uint8_t value);
