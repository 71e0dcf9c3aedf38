/*
 * Moves records from one producing thread to the writer through a byte ring. A producer reserves a
 * payload, fills it in and commits it. Inline, the commit itself runs the writer; threaded, a
 * worker peeks at each record, hands it to the writer and only then consumes it. The lock guards
 * sleeping, waking and the ring's read side, not the filling of a payload or the encoding. Reserve
 * and commit come in pairs from a single thread, since the write position and the last kind are
 * kept without a lock.
 */
#include "core/recorder/recorder_queue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/recorder/recorder_writer.h"
#include "host/msg_ring.h"

namespace {

// Small records are committed without a wake, so this bounds how long one can lie in the ring
// before a sleeping worker looks again.
constexpr int WORKER_WAIT_MS = 200;
enum : int32_t { HEAD = 0, TAIL = 1 };

}  // namespace

struct recorder_queue_t {
    // Used by the worker alone while it runs, apart from the atomic counters;
    // recorder_queue_delete frees it after the join.
    recorder_writer_t *writer;
    msg_ring_t ring;
    uint32_t positions[2];  // HEAD: published write position, TAIL: read position
    uint8_t *buffer;
    uint8_t threaded;
    // Changed without the lock while both threads may read it, hence the atomic accesses.
    uint8_t block;
    pthread_t worker;
    pthread_mutex_t lock;
    pthread_cond_t work;
    pthread_cond_t room;
    // This flag and the next are set and cleared under the lock around a wait, so the other side
    // signals only when somebody sleeps.
    uint8_t worker_waiting;
    uint8_t producer_waiting;
    // Remembered by reserve so that the following commit can tell whether the record deserves a
    // wake.
    uint32_t last_kind;
    uint8_t worker_done;  // the worker has ended; nobody will free room
    uint8_t quit;         // delete without a stop record: end once empty
    uint64_t wakes;
};

namespace {

// Asks for about twice the payload, because a payload is handed out in one piece and cannot be
// split across the ring's end. With size 100 and extra 0, 230 rounds down to 224, while the record
// itself takes 108 bytes.
uint32_t room_needed(uint32_t size, uint32_t extra)
{
    return ((2 * size + 30) & ~15u) + extra;
}

// Positions run on and wrap at 32 bits; the unsigned difference still gives the bytes in use. The
// tail may advance meanwhile, so the result can be too small but not too large.
uint32_t free_room(recorder_queue_t *q)
{
    return q->ring.size - (q->ring.write_pos - ring_load_word(&q->ring, TAIL));
}

uint32_t published_head(recorder_queue_t *q)
{
    return ring_load_word(&q->ring, HEAD);
}

void wake_worker_locked(recorder_queue_t *q)
{
    if (q->worker_waiting)
        pthread_cond_signal(&q->work);
}

// Inline: every published record goes to the writer now.
void write_published(recorder_queue_t *q)
{
    ring_record_t rec;
    while (ring_peek(&q->ring, published_head(q), &rec) == 1) {
        // Type 0 carries nothing for the writer and is just consumed. Both rec.size and rec.offset
        // include the 8-byte record header, which is stripped here.
        if (rec.type != 0)
            recorder_writer_record(q->writer, (uint32_t)rec.type, q->ring.buffer + rec.offset + 8,
                                   rec.size - 8, 3);
        ring_consume(&q->ring, &rec);
    }
}

// Sleeps on `room` until the worker has consumed everything published.
void wait_empty_locked(recorder_queue_t *q)
{
    while (published_head(q) != q->ring.read_pos && !q->worker_done) {
        q->producer_waiting = 1;
        pthread_cond_wait(&q->room, &q->lock);
        q->producer_waiting = 0;
    }
}

// Peeks under the lock but writes without it, so the producer can go on filling the ring during a
// slow encode. Quit is looked at only when the ring is empty, so everything published before it is
// still written.
void *worker_main(void *arg)
{
    auto *q = (recorder_queue_t *)arg;
    for (;;) {
        pthread_mutex_lock(&q->lock);
        ring_record_t rec;
        int peek;
        while ((peek = ring_peek(&q->ring, published_head(q), &rec)) == 0) {
            if (q->quit)
                break;
            timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += WORKER_WAIT_MS * 1000000L;
            // Carries into the seconds, as a timespec needs tv_nsec below one billion: 900000000
            // plus 200 ms becomes one more second and 100000000.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += deadline.tv_nsec / 1000000000L;
                deadline.tv_nsec %= 1000000000L;
            }
            q->worker_waiting = 1;
            pthread_cond_timedwait(&q->work, &q->lock, &deadline);
            q->worker_waiting = 0;
        }
        uint32_t backlog = published_head(q) - q->ring.read_pos;
        pthread_mutex_unlock(&q->lock);
        if (peek != 1)
            break;
        if (rec.type != 0) {
            int level = 3;
            // Trades compression for speed as the ring fills: with 65536 bytes, a backlog above
            // 49152 gives level 0, above 32768 level 1, otherwise 3. In blocking mode the producer
            // waits instead, so the level stays at 3.
            if (!__atomic_load_n(&q->block, __ATOMIC_RELAXED)) {
                if (backlog > (q->ring.size / 4) * 3)
                    level = 0;
                else if (backlog > q->ring.size / 2)
                    level = 1;
            }
            recorder_writer_record(q->writer, (uint32_t)rec.type, q->ring.buffer + rec.offset + 8,
                                   rec.size - 8, level);
        }
        // Consumed only now, since the writer was reading the payload in place and the producer
        // may overwrite it as soon as the tail moves.
        pthread_mutex_lock(&q->lock);
        ring_consume(&q->ring, &rec);
        if (q->producer_waiting)
            pthread_cond_signal(&q->room);
        pthread_mutex_unlock(&q->lock);
        if (rec.type == (int32_t)REC_STOP)
            break;
    }
    pthread_mutex_lock(&q->lock);
    // Set under the lock and broadcast, so a producer asleep on room wakes and gives up instead of
    // waiting for a worker that has ended.
    q->worker_done = 1;
    pthread_cond_broadcast(&q->room);
    pthread_mutex_unlock(&q->lock);
    return nullptr;
}

}  // namespace

recorder_queue_t *recorder_queue_create(recorder_writer_t *writer, uint32_t size, bool threaded,
                                        bool block)
{
    if (!writer || size < 16 || (size & (size - 1)))
        return nullptr;
    auto *q = (recorder_queue_t *)std::calloc(1, sizeof(recorder_queue_t));
    if (!q)
        return nullptr;
    q->buffer = (uint8_t *)std::malloc(size);
    if (!q->buffer) {
        std::free(q);
        return nullptr;
    }
    q->writer = writer;
    q->threaded = threaded;
    q->block = block;
    ring_init(&q->ring, q->positions, HEAD, TAIL, q->buffer, size);
    if (pthread_mutex_init(&q->lock, nullptr) != 0) {
        std::free(q->buffer);
        std::free(q);
        return nullptr;
    }
    pthread_cond_init(&q->work, nullptr);
    pthread_cond_init(&q->room, nullptr);
    // Started last, because the worker uses the ring, lock and conditions at once.
    if (threaded && pthread_create(&q->worker, nullptr, worker_main, q) != 0) {
        pthread_cond_destroy(&q->work);
        pthread_cond_destroy(&q->room);
        pthread_mutex_destroy(&q->lock);
        std::free(q->buffer);
        std::free(q);
        return nullptr;
    }
    return q;
}

void *recorder_queue_reserve(recorder_queue_t *q, uint32_t kind, uint32_t size, uint32_t extra,
                             bool wait)
{
    if (!q || size > REC_MAX_PAYLOAD)
        return nullptr;
    uint32_t need = room_needed(size, extra);
    if (need > q->ring.size)
        return nullptr;
    for (;;) {
        if (free_room(q) >= need) {
            uint32_t off = ring_reserve(&q->ring, (int32_t)kind, size + 8);
            if (off != RING_NO_SPACE) {
                q->last_kind = kind;
                return q->ring.buffer + off + 8;
            }
        }
        // Inline there is nobody to wait for: the commit has already emptied the ring.
        if (!q->threaded || !(wait || __atomic_load_n(&q->block, __ATOMIC_RELAXED)))
            return nullptr;
        pthread_mutex_lock(&q->lock);
        wake_worker_locked(q);
        while (free_room(q) < need && !q->worker_done) {
            q->producer_waiting = 1;
            pthread_cond_wait(&q->room, &q->lock);
            q->producer_waiting = 0;
        }
        // A worker that ended can still have left enough room, in which case the loop tries once
        // more before giving up.
        bool done = q->worker_done && free_room(q) < need;
        pthread_mutex_unlock(&q->lock);
        if (done)
            return nullptr;
    }
}

void recorder_queue_commit(recorder_queue_t *q)
{
    if (!q)
        return;
    ring_commit(&q->ring);
    if (!q->threaded) {
        write_published(q);
        return;
    }
    uint32_t used = q->ring.write_pos - ring_load_word(&q->ring, TAIL);
    uint32_t k = q->last_kind;
    // Wakes at once for records that start, end or show something, and for a ring at least a
    // sixteenth full, such as 65536 bytes of 1 MiB. Other records wait for the worker's timeout,
    // which saves a lock and a signal for each small piece of sound.
    if (k == REC_SEGMENT || k == REC_FRAME || k == REC_STOP || k == REC_SUSPEND ||
        used >= q->ring.size / 16) {
        pthread_mutex_lock(&q->lock);
        q->wakes++;
        wake_worker_locked(q);
        pthread_mutex_unlock(&q->lock);
    }
}

// Must not be called between reserve and commit, since the reserved payload lies in the buffer
// freed here.
int recorder_queue_grow(recorder_queue_t *q, uint32_t size)
{
    if (!q || size > REC_MAX_PAYLOAD)
        return -1;
    uint64_t needed = (uint64_t)room_needed(size, REC_FRAME_EXTRA);
    if (q->ring.size >= needed)
        return 0;
    uint64_t bigger = q->ring.size;
    // Doubling keeps the size a power of two; the check before it stops growth at 0x40000000
    // bytes.
    while (bigger < needed) {
        if (bigger > REC_MAX_PAYLOAD)
            return -1;
        bigger *= 2;
    }
    auto *buffer = (uint8_t *)std::malloc(bigger);
    if (!buffer)
        return -1;
    pthread_mutex_lock(&q->lock);
    // Nothing is copied to the new buffer, so the ring has to be empty first, and the worker must
    // have finished reading from the old one. Inline it is empty after every commit.
    if (q->threaded)
        wait_empty_locked(q);
    std::free(q->buffer);
    q->buffer = buffer;
    q->ring.buffer = buffer;
    q->ring.size = (uint32_t)bigger;
    pthread_mutex_unlock(&q->lock);
    return 0;
}

void recorder_queue_drain(recorder_queue_t *q)
{
    if (!q)
        return;
    if (!q->threaded) {
        write_published(q);
        return;
    }
    pthread_mutex_lock(&q->lock);
    wake_worker_locked(q);
    wait_empty_locked(q);
    pthread_mutex_unlock(&q->lock);
}

void recorder_queue_set_block(recorder_queue_t *q, bool block)
{
    if (q)
        __atomic_store_n(&q->block, (uint8_t)block, __ATOMIC_RELAXED);
}

void recorder_queue_stats(const recorder_queue_t *q, recorder_writer_counters_t *out)
{
    if (q && out)
        recorder_writer_counters(q->writer, out);
}

void recorder_queue_delete(recorder_queue_t *q, recorder_writer_counters_t *counters, char *error,
                           size_t capacity)
{
    if (!q)
        return;
    if (q->threaded) {
        pthread_mutex_lock(&q->lock);
        // The worker is joined before anything else is touched, as it may still be writing what
        // was published.
        q->quit = 1;
        pthread_cond_signal(&q->work);
        pthread_mutex_unlock(&q->lock);
        pthread_join(q->worker, nullptr);
    } else {
        write_published(q);
    }
    // Without a stop record the last file is still open here; closing it first lets the counters
    // and error below include the result.
    if (recorder_writer_open(q->writer) && !recorder_writer_failed(q->writer))
        recorder_writer_close(q->writer, true);
    if (counters)
        recorder_writer_counters(q->writer, counters);
    if (error && capacity)
        std::snprintf(error, capacity, "%s", recorder_writer_error(q->writer));
    recorder_writer_delete(q->writer);
    pthread_cond_destroy(&q->work);
    pthread_cond_destroy(&q->room);
    pthread_mutex_destroy(&q->lock);
    std::free(q->buffer);
    std::free(q);
}

uint32_t recorder_queue_size(const recorder_queue_t *q)
{
    return q ? q->ring.size : 0;
}

bool recorder_queue_threaded(const recorder_queue_t *q)
{
    return q && q->threaded;
}

uint64_t recorder_queue_wakes(const recorder_queue_t *q)
{
    return q ? q->wakes : 0;
}
