// Render-state slots and the worker's command queue. The producer never takes
// the mutex on the fast path: it copies a record and publishes head with one
// exchange, and touches the lock only to wake a sleeping worker or to wait.
// The hand-shakes rely on the total order of the sequentially consistent
// exchanges: each side publishes its counter, then reads the other side's
// "waiting" flag, while the waiting side sets its flag and re-reads the
// counter under the lock.
#include "core/peripherals/pci/cards/raster_ring.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/object/log.h"

namespace {

// Passes fixed-size commands from one producer to one worker thread, while render state sits in
// separate slots that commands name by index. A submission goes through raster_ring_prepare, which
// may move to a new slot and fences the one in use, then raster_ring_push. head counts commands
// ever pushed and tail commands ever finished; both keep growing, so masking gives the record and
// their difference the backlog. Waits for queue room, a reusable slot or a full drain all come
// down to raster_ring_wait on a value of tail. The mutex and conditions exist only between
// raster_thread_start and raster_thread_stop.
constexpr int SPINS_BEFORE_SLEEP = 4096;

inline void pause_hint()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void *raster_thread_main(void *arg)
{
    raster_ring_t *ring = (raster_ring_t *)arg;
    // Only the worker advances tail once it runs, so t is a private copy that never needs
    // reloading.
    uint64_t t = ring->tail.load();
    const uint64_t mask = ring->queue_len - 1;
    for (;;) {
        if (ring->head.load() != t) {
            // With a queue of 8, command 10 sits in record 10 & 7 = 2. The mask works only for a
            // power-of-two length.
            ring->run(ring->run_owner, ring->queue + (t & mask) * ring->cmd_size);
            t++;
            // tail moves only after run has returned, because the producer takes it as leave to
            // overwrite the record and to refill any slot whose fence it reaches.
            ring->tail.exchange(t);
            if (ring->producer_waiting.load()) {
                pthread_mutex_lock(&ring->lock);
                pthread_cond_broadcast(&ring->progress_cond);
                pthread_mutex_unlock(&ring->lock);
            }
            continue;
        }
        bool arrived = false;
        // A short spin catches a command that follows closely and spares both sides the lock and
        // the wake-up.
        for (int i = 0; i < SPINS_BEFORE_SLEEP; i++) {
            pause_hint();
            if (ring->head.load() != t) {
                arrived = true;
                break;
            }
        }
        if (arrived)
            continue;
        ring->stats.worker_sleeps++;
        // Runs without the lock held. A command pushed meanwhile is not missed, since the loop
        // below re-reads head before it waits.
        if (ring->on_idle)
            ring->on_idle(ring->run_owner);
        pthread_mutex_lock(&ring->lock);
        ring->worker_sleeping.exchange(1);
        while (ring->head.load() == t && !ring->shutdown)
            pthread_cond_wait(&ring->work_cond, &ring->lock);
        ring->worker_sleeping.exchange(0);
        // Shutdown ends the thread only when the queue is empty; otherwise the outer loop runs
        // what is left and comes back here.
        if (ring->shutdown) {
            bool empty = ring->head.load() == t;
            pthread_mutex_unlock(&ring->lock);
            if (empty)
                break;
            continue;
        }
        pthread_mutex_unlock(&ring->lock);
    }
    // This clock counts the calling thread's own time, so it has to be read here, before the
    // worker exits.
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    ring->stats.worker_cpu_s = (double)cpu.tv_sec + (double)cpu.tv_nsec * 1e-9;
    return nullptr;
}

void free_slots(raster_ring_t *ring)
{
    free(ring->slots);
    free(ring->fences);
    ring->slots = nullptr;
    ring->fences = nullptr;
}

}  // namespace

bool raster_ring_init(raster_ring_t *ring, uint64_t slot_size, uint32_t slot_count,
                      raster_ring_slot_fn on_slot, void *owner)
{
    ring->slots = nullptr;
    ring->slot_size = 0;
    ring->slot_count = 0;
    ring->fences = nullptr;
    ring->slot = 0;
    ring->state_dirty = 0;
    ring->on_slot = nullptr;
    ring->owner = nullptr;
    ring->threaded = 0;
    ring->queue = nullptr;
    ring->cmd_size = 0;
    ring->queue_len = 0;
    ring->head.store(0);
    ring->tail.store(0);
    ring->worker_sleeping.store(0);
    ring->producer_waiting.store(0);
    ring->shutdown = 0;
    ring->run = nullptr;
    ring->on_idle = nullptr;
    ring->run_owner = nullptr;
    ring->stats = raster_ring_stats_t{};

    ring->slots = (uint8_t *)calloc(slot_count, slot_size);
    ring->fences = (uint64_t *)calloc(slot_count, sizeof(uint64_t));
    // One allocation may fail alone. free accepts null, so a single path releases whichever buffer
    // was obtained.
    if (!ring->slots || !ring->fences) {
        free_slots(ring);
        return false;
    }
    ring->slot_size = slot_size;
    ring->slot_count = slot_count;
    ring->on_slot = on_slot;
    ring->owner = owner;
    // Makes the first raster_ring_prepare fill a slot through on_slot. As slot starts at 0, that
    // first fill goes to slot 1 when there are several.
    ring->state_dirty = 1;
    return true;
}

bool raster_thread_start(raster_ring_t *ring, uint64_t cmd_size, uint32_t queue_len,
                         raster_ring_run_fn run, raster_ring_idle_fn on_idle, void *run_owner)
{
    ring->queue = (uint8_t *)calloc(queue_len, cmd_size);
    if (!ring->queue)
        return false;
    ring->cmd_size = cmd_size;
    ring->queue_len = queue_len;
    ring->run = run;
    ring->on_idle = on_idle;
    ring->run_owner = run_owner;
    ring->head.exchange(0);
    ring->tail.exchange(0);
    ring->worker_sleeping.exchange(0);
    ring->producer_waiting.exchange(0);
    pthread_mutex_init(&ring->lock, nullptr);
    pthread_cond_init(&ring->work_cond, nullptr);
    pthread_cond_init(&ring->progress_cond, nullptr);
    ring->shutdown = 0;
    if (pthread_create(&ring->thread, nullptr, raster_thread_main, ring) != 0) {
        pthread_mutex_destroy(&ring->lock);
        pthread_cond_destroy(&ring->work_cond);
        pthread_cond_destroy(&ring->progress_cond);
        free(ring->queue);
        ring->queue = nullptr;
        return false;
    }
    ring->threaded = 1;
    return true;
}

void raster_thread_stop(raster_ring_t *ring, raster_ring_stats_t *stats)
{
    if (stats)
        *stats = raster_ring_stats_t{};
    if (ring->threaded) {
        // The drain comes first, then shutdown is set under the lock so that a worker about to
        // wait cannot miss it. The join must precede reading the statistics and freeing the queue,
        // since the worker writes its CPU time last.
        raster_ring_wait(ring, ring->head.load());
        pthread_mutex_lock(&ring->lock);
        ring->shutdown = 1;
        pthread_cond_broadcast(&ring->work_cond);
        pthread_mutex_unlock(&ring->lock);
        pthread_join(ring->thread, nullptr);
        if (stats)
            *stats = ring->stats;
        pthread_mutex_destroy(&ring->lock);
        pthread_cond_destroy(&ring->work_cond);
        pthread_cond_destroy(&ring->progress_cond);
        free(ring->queue);
        ring->queue = nullptr;
        ring->threaded = 0;
    }
    free_slots(ring);
}

void raster_ring_wait(raster_ring_t *ring, uint64_t target)
{
    if (ring->tail.load() >= target)
        return;
    uint64_t start = monotonic_ns();
    pthread_mutex_lock(&ring->lock);
    ring->producer_waiting.exchange(1);
    // The worker broadcasts after each command while the flag is up, so one wake-up does not mean
    // the target is reached and the test has to be repeated.
    while (ring->tail.load() < target)
        pthread_cond_wait(&ring->progress_cond, &ring->lock);
    ring->producer_waiting.exchange(0);
    pthread_mutex_unlock(&ring->lock);
    ring->stats.wait_ns += monotonic_ns() - start;
}

void raster_ring_next_slot(raster_ring_t *ring)
{
    uint32_t n = (ring->slot + 1) & (ring->slot_count - 1);
    if (ring->threaded && ring->fences[n] != 0) {
        // Counted before the wait, because a fence that tail has already passed costs nothing.
        if (ring->tail.load() < ring->fences[n])
            ring->stats.state_waits++;
        raster_ring_wait(ring, ring->fences[n]);
    }
    if (ring->on_slot)
        ring->on_slot(ring->owner, ring->slots + (uint64_t)n * ring->slot_size);
    ring->slot = n;
    ring->state_dirty = 0;
}

void raster_ring_sync(raster_ring_t *ring)
{
    if (!ring->threaded)
        return;
    uint64_t target = ring->head.load();
    ring->stats.syncs++;
    if (ring->tail.load() < target)
        ring->stats.waited_syncs++;
    raster_ring_wait(ring, target);
}

void *raster_ring_prepare(raster_ring_t *ring, raster_cmd_header_t *cmd)
{
    // The command about to be pushed has index head, so it is finished once tail reaches head + 1:
    // with head at 5 the fence is 6.
    uint64_t fence = ring->threaded ? ring->head.load() + 1 : 1;
    if (ring->state_dirty)
        raster_ring_next_slot(ring);
    // Every command using the slot raises its fence, so the fence always names the latest user and
    // reuse waits for all of them.
    ring->fences[ring->slot] = fence;
    cmd->slot = (uint16_t)ring->slot;
    return ring->slots + (uint64_t)ring->slot * ring->slot_size;
}

void raster_ring_push(raster_ring_t *ring, const void *cmd)
{
    uint64_t h = ring->head.load();
    ring->stats.commands++;
    // The new record overwrites the one queue_len places earlier, so that one must be finished.
    // With a queue of 256 and h = 256, need is 1: command 0 has to be done before record 0 is
    // reused.
    if (h >= ring->queue_len) {
        uint64_t need = h - ring->queue_len + 1;
        if (ring->tail.load() < need)
            ring->stats.room_waits++;
        raster_ring_wait(ring, need);
    }
    memcpy(ring->queue + (h & (ring->queue_len - 1)) * ring->cmd_size, cmd, ring->cmd_size);
    // Published after the copy, so the worker never sees an index whose record is incomplete.
    ring->head.exchange(h + 1);
    if (ring->worker_sleeping.load()) {
        pthread_mutex_lock(&ring->lock);
        pthread_cond_signal(&ring->work_cond);
        pthread_mutex_unlock(&ring->lock);
    }
}

void raster_ring_log_stats(log_category_t *category, const raster_ring_stats_t *st)
{
    log_printf(
        category, 1,
        "raster=thread stats: %llu commands, %llu syncs (%llu waited), %llu room waits, %llu "
        "state waits, %.3f s waited total, %llu worker sleeps, worker cpu %.1f s",
        (unsigned long long)st->commands, (unsigned long long)st->syncs,
        (unsigned long long)st->waited_syncs, (unsigned long long)st->room_waits,
        (unsigned long long)st->state_waits, (double)st->wait_ns * 1e-9,
        (unsigned long long)st->worker_sleeps, st->worker_cpu_s);
}
