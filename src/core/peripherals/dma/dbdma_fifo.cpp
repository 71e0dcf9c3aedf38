// The SWIM3's byte FIFO between its DBDMA channel and the controller.
#include "core/peripherals/dma/dbdma_fifo.h"

#include <cstddef>
#include <cstring>

#include "core/checkpoint.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/floppy/swim3.h"

namespace {

uint32_t held(const dbdma_fifo_t *f)
{
    // Unsigned subtraction stays right when the counters wrap: wr = 2 and rd = $FFFFFFFE give 4.
    // The buffer size divides 2^32, so the modulo index also runs on without a jump.
    return f->wr - f->rd;
}

}  // namespace

void dbdma_fifo_init(dbdma_fifo_t *fifo, dbdma_t *engine, int channel, dbdma_fifo_notify_fn notify,
                     void *notify_context)
{
    std::memset(fifo->buffer, 0, sizeof fifo->buffer);
    fifo->rd = fifo->wr = 0;
    fifo->engine = engine;
    fifo->channel = channel;
    fifo->notify = notify;
    fifo->notify_context = notify_context;
    // With no status, burst limit or input_end, a data descriptor runs until its count is met or
    // the FIFO is full or empty, and a short input is always a stall.
    dbdma_port_t port = {dbdma_fifo_output, dbdma_fifo_input, nullptr,           fifo, 0,
                         nullptr,           nullptr,          dbdma_fifo_stopped};
    dbdma_attach(engine, channel, &port);
}

int32_t dbdma_fifo_output(void *context, const uint8_t *bytes, int32_t length)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    int32_t n = 0;
    // Taking fewer bytes than offered is what stalls the channel; its progress counts only those
    // accepted.
    while (n < length && held(f) < DBDMA_FIFO_SIZE)
        f->buffer[f->wr++ % DBDMA_FIFO_SIZE] = bytes[n++];
    return n;
}

int32_t dbdma_fifo_input(void *context, uint8_t *destination, int32_t length)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    int32_t n = 0;
    while (n < length && f->rd != f->wr)
        destination[n++] = f->buffer[f->rd++ % DBDMA_FIFO_SIZE];
    return n;
}

void dbdma_fifo_stopped(void *context)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    // Moving rd up to wr empties the queue without disturbing the free-running counters.
    f->rd = f->wr;
}

static_assert(offsetof(dbdma_fifo_t, rd) == DBDMA_FIFO_SIZE &&
                  offsetof(dbdma_fifo_t, wr) == DBDMA_FIFO_SIZE + 4 &&
                  offsetof(dbdma_fifo_t, engine) >= DBDMA_FIFO_SAVED,
              "the saved record is the buffer and the two counters");

void dbdma_fifo_checkpoint(const dbdma_fifo_t *fifo, checkpoint_t *stream)
{
    ckpt_write(stream, fifo, DBDMA_FIFO_SAVED, nullptr, __FILE__, __LINE__);
}

void dbdma_fifo_restore(dbdma_fifo_t *fifo, checkpoint_t *stream)
{
    ckpt_read(stream, fifo, DBDMA_FIFO_SAVED, nullptr, __FILE__, __LINE__);
    // More than 4096 bytes between the counters cannot come from a valid queue. Both are reset so
    // that the FIFO is usable even though the restore failed.
    if (ckpt_failed(stream) || fifo->wr - fifo->rd > DBDMA_FIFO_SIZE) {
        ckpt_fail(stream);
        fifo->rd = fifo->wr = 0;
    }
}

void swim3_connect(dbdma_fifo_t *fifo, swim3_t *swim3, floppy_t *floppy, scheduler_t *scheduler)
{
    // Static, so the table outlives this call if its address is kept.
    static constexpr swim3_dma_ops_t ops = {swim3_dma_running, swim3_dma_pull, swim3_dma_push,
                                            swim3_dma_notify};
    swim3_bind(swim3, floppy, scheduler, &ops, fifo);
}

bool swim3_dma_running(void *context)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    return dbdma_is_running(f->engine, f->channel);
}

bool swim3_dma_pull(void *context, uint8_t *byte)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    // Queued bytes are handed out even after the channel has stopped by itself. Only an empty FIFO
    // kicks the channel, which may then refill it with up to 4096 bytes at once.
    if (f->rd == f->wr) {
        if (!dbdma_is_running(f->engine, f->channel))
            return false;
        dbdma_kick(f->engine, f->channel);
        if (f->rd == f->wr)
            return false;
    }
    *byte = f->buffer[f->rd++ % DBDMA_FIFO_SIZE];
    return true;
}

bool swim3_dma_push(void *context, uint8_t byte)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    if (!dbdma_is_running(f->engine, f->channel) || held(f) >= DBDMA_FIFO_SIZE)
        return false;
    f->buffer[f->wr++ % DBDMA_FIFO_SIZE] = byte;
    // Kicking after each byte lets an input descriptor take it to memory right away; if the
    // channel is parked or stalled, the byte stays queued for a later run.
    dbdma_kick(f->engine, f->channel);
    return true;
}

void swim3_dma_notify(void *context, int level)
{
    auto *f = static_cast<dbdma_fifo_t *>(context);
    if (f->notify)
        f->notify(f->notify_context, level);
}
