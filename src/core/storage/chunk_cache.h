// A thread-safe cache of byte ranges keyed by (source name, offset), with a
// memory budget, an LRU list, an optional spill area on disk and counters.
// Loads run outside the lock; readers of a key being loaded wait for it.
//
// Two process-wide instances: the image cache, through which every cached
// source reads (TQ_IMAGE_CACHE_MB, default 128), and the chunk cache with
// spill files in "chunks" in the storage cache folder (TQ_CHUNK_CACHE_MB, default
// 64; TQ_CHUNK_SPILL_MB, default 0 = no limit). The sizes are read once,
// when their cache is made.
#pragma once

#include <cstddef>
#include <cstdint>

struct chunk_cache_t;

struct chunk_cache_stats_t {
    uint64_t hits;        // served from memory
    uint64_t spill_hits;  // read back from a spill file
    uint64_t misses;
    uint64_t loads;  // always equal to misses
    uint64_t waits;  // a reader found its key being loaded
    uint64_t evictions;
    uint64_t spills;
    uint64_t memory_bytes;
    uint64_t spill_bytes;
};

// Fills buffer with up to unit_length bytes of the unit at offset: the count
// loaded, or a negative errno.
typedef int64_t (*chunk_cache_loader_fn)(void *context, uint64_t offset, uint8_t *buffer,
                                         uint64_t unit_length);

// Created once per process; NULL when memory ran out.
chunk_cache_t *image_cache_shared(void);
chunk_cache_t *chunk_cache_shared(void);

// A cache of its own (spill_dir NULL: no spilling), for whoever needs one
// outside the two shared instances; chunk_cache_free drops its spill files.
chunk_cache_t *chunk_cache_new(const char *spill_dir, uint64_t memory_limit, uint64_t spill_limit);
void chunk_cache_free(chunk_cache_t *cache);

// Copies min(stored length - inside, length) bytes of the unit [offset,
// offset + unit_length) of the named source, from inside on, loading the
// unit through loader on a miss: the count, or a negative errno.
int64_t chunk_cache_read(chunk_cache_t *cache, const char *name, uint64_t offset,
                         uint64_t unit_length, uint64_t inside, void *dest, uint64_t length,
                         chunk_cache_loader_fn loader, void *context);
// Drops every ready entry of the name, with its spill records and files.
void chunk_cache_forget_name(chunk_cache_t *cache, const char *name);

void chunk_cache_set_limits(chunk_cache_t *cache, uint64_t memory_limit, uint64_t spill_limit);
void chunk_cache_get_limits(chunk_cache_t *cache, uint64_t *memory_limit, uint64_t *spill_limit);
// The image cache's sizing: no spill, a memory limit of bytes, and at least
// one 64 KiB-slot's worth of entries at the largest size seen (up to 256 MiB).
void chunk_cache_set_image_budget(chunk_cache_t *cache, uint64_t bytes);
uint64_t chunk_cache_budget(chunk_cache_t *cache);
void chunk_cache_stats(chunk_cache_t *cache, chunk_cache_stats_t *out);
