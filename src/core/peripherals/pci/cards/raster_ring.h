// The ring between a 3D card and its rasteriser: a ring of render-state
// snapshots that commands refer to by index, and an optional queue of
// fixed-size command records served by one worker thread. The ring knows
// nothing of what a command or a snapshot holds; the card gives sizes and
// callbacks.
//
// Threads: the producer is the emulation thread that owns the card, the
// worker the only consumer. on_slot runs on the producer, run and on_idle on
// the worker. The mutex is a leaf lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct log_category_t;

typedef struct raster_ring_stats_t {
    uint64_t commands;       // commands pushed into the queue
    uint64_t syncs;          // raster_ring_sync calls while threaded
    uint64_t waited_syncs;   // of those, the ones that found work outstanding
    uint64_t room_waits;     // pushes that found the queue full
    uint64_t state_waits;    // slot advances that found the slot still referenced
    uint64_t worker_sleeps;  // times the worker went into its condition wait
    uint64_t wait_ns;        // producer time spent in raster_ring_wait (monotonic)
    double worker_cpu_s;     // the worker's CPU time, written when it exits
} raster_ring_stats_t;

typedef void (*raster_ring_slot_fn)(void *owner, void *slot);
typedef void (*raster_ring_run_fn)(void *run_owner, void *cmd);
typedef void (*raster_ring_idle_fn)(void *run_owner);

// Every command record begins with this header; the submitting code writes
// the slot index, the runner reads it back.
typedef struct raster_cmd_header_t {
    uint8_t kind;
    uint8_t spare;
    uint16_t slot;
} raster_cmd_header_t;

typedef struct raster_ring_t {
    uint8_t *slots;  // slot_count snapshots of slot_size bytes
    uint64_t slot_size;
    uint32_t slot_count;  // a power of two
    uint64_t *fences;     // per slot: the tail a reuse must wait for; 0 = never used
    uint32_t slot;        // current slot
    uint8_t state_dirty;  // the next submission takes a fresh slot
    raster_ring_slot_fn on_slot;
    void *owner;

    uint8_t threaded;  // the worker exists
    uint8_t *queue;    // queue_len records of cmd_size bytes
    uint64_t cmd_size;
    uint32_t queue_len;          // a power of two
    std::atomic<uint64_t> head;  // published by the producer
    std::atomic<uint64_t> tail;  // completed by the worker
    std::atomic<uint32_t> worker_sleeping;
    std::atomic<uint32_t> producer_waiting;
    pthread_mutex_t lock;
    pthread_cond_t work_cond;
    pthread_cond_t progress_cond;
    uint8_t shutdown;
    pthread_t thread;
    raster_ring_run_fn run;
    raster_ring_idle_fn on_idle;
    void *run_owner;
    raster_ring_stats_t stats;
} raster_ring_t;

// Zeroes the ring, allocates the zero-filled slots and fences and marks the
// state dirty; false (nothing allocated) when memory runs out.
bool raster_ring_init(raster_ring_t *ring, uint64_t slot_size, uint32_t slot_count,
                      raster_ring_slot_fn on_slot, void *owner);
// Starts the worker over a zero-filled queue; false when the queue or the
// thread cannot be made (the ring then stays usable without a worker).
bool raster_thread_start(raster_ring_t *ring, uint64_t cmd_size, uint32_t queue_len,
                         raster_ring_run_fn run, raster_ring_idle_fn on_idle, void *run_owner);
// The ring's only release: drains the queue, stops and joins the worker and
// frees every buffer. stats (may be NULL) is zeroed, then receives the
// worker's statistics when there was one.
void raster_thread_stop(raster_ring_t *ring, raster_ring_stats_t *stats);
// The stopped worker's statistics as the line "raster=thread stats: ..." at
// level 1 of the category (a card logs it when its category is above 0).
void raster_ring_log_stats(log_category_t *category, const raster_ring_stats_t *stats);
// Blocks until the worker has completed target commands.
void raster_ring_wait(raster_ring_t *ring, uint64_t target);
// Takes the next state slot (waiting while queued commands still use it)
// and fills it through on_slot.
void raster_ring_next_slot(raster_ring_t *ring);
// Waits until everything queued so far has run; nothing without a worker.
void raster_ring_sync(raster_ring_t *ring);

// The submission protocol up to the queue: takes a fresh slot when the state
// is dirty, fences it and writes its index into the command. Returns the
// current slot's snapshot, which a synchronous card runs the command on.
void *raster_ring_prepare(raster_ring_t *ring, raster_cmd_header_t *cmd);
// Copies a prepared command into the queue (waiting for room) and wakes the
// worker when it sleeps. Threaded rings only.
void raster_ring_push(raster_ring_t *ring, const void *cmd);
// The snapshot a command names.
static inline void *raster_ring_slot_of(const raster_ring_t *ring, const void *cmd)
{
    const raster_cmd_header_t *h = (const raster_cmd_header_t *)cmd;
    return ring->slots + (uint64_t)h->slot * ring->slot_size;
}
