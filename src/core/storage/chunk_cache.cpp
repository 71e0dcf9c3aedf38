/*
 * Keeps loaded units of named sources in memory, keyed by name and offset, and can push evicted
 * ones to spill files on disk. chunk_cache_read looks in memory, then in the spill area, and calls
 * the loader last; the lock is released during the loader, and a placeholder in the hash bucket
 * makes other readers of that key wait on the condition variable. Ready entries also sit on a list
 * ordered by use, from whose old end trim evicts until the budget is met. The helpers that work on
 * a cache without locking it expect the caller to hold the lock.
 */
#include "core/storage/chunk_cache.h"

#include "core/storage/hostfs.h"
#include "core/storage/storage_cache.h"
#include "core/storage/util.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BUCKETS = 1024;
constexpr uint64_t MIB = uint64_t(1) << 20;
constexpr uint64_t SLOT_SIZE = 65536;
constexpr uint64_t SLOT_CAP = uint64_t(256) << 20;

// An entry in a bucket is either ready, with data and a place in the LRU list, or a placeholder
// for a load in progress, with null data and no place in the list. Eviction walks the list, so it
// cannot free an entry whose load is still running.
struct cache_entry_t {
    uint64_t hash;
    char *name;
    uint64_t offset;
    uint8_t *data;
    uint64_t length;
    bool ready;
    cache_entry_t *next;  // in the bucket
    cache_entry_t *newer;
    cache_entry_t *older;
};

struct spill_file_t {
    char *name;
    char *path;  // in the spill folder
    int fd;
    uint64_t length;
    spill_file_t *next;
};

// offset is the key in the named source, position the place of the bytes in the spill file. New
// data goes to the end of the file, and its records go together with it in drop_spill.
struct spill_record_t {
    uint64_t hash;
    spill_file_t *file;
    uint64_t offset;
    uint64_t position;
    uint64_t length;
    spill_record_t *next;
};

// FNV-1a over the name's bytes, then over the eight bytes of offset, lowest first. With offset 0
// it also names the spill file of a source.
uint64_t key_hash(const char *name, uint64_t offset)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char *p = name; *p; p++) {
        h ^= uint8_t(*p);
        h *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; i++) {
        h ^= uint8_t(offset >> (8 * i));
        h *= 0x100000001b3ull;
    }
    return h;
}

size_t bucket_of(uint64_t hash)
{
    return size_t(hash & (BUCKETS - 1));
}

}  // namespace

struct chunk_cache_t {
    std::mutex lock;
    std::condition_variable loaded;  // a load finished or failed
    uint64_t memory_limit = 0;
    uint32_t slot_count = 0;
    uint64_t slot_cap = 0;
    // Length of the largest unit a loader has returned so far; it never shrinks and scales the
    // slot budget.
    uint64_t largest = 0;
    char *spill_dir = nullptr;
    bool spill_in_cache = false;  // spill_dir is "chunks" in the storage cache folder
    int spill_fd = -1;            // the spill folder, once opened
    uint64_t spill_limit = 0;
    cache_entry_t *buckets[BUCKETS] = {};
    spill_record_t *spill_buckets[BUCKETS] = {};
    spill_file_t *files = nullptr;
    cache_entry_t *head = nullptr;  // most recently used
    cache_entry_t *tail = nullptr;  // least recently used
    chunk_cache_stats_t stats = {};
};

namespace {

// The larger of memory_limit and slot_count units of the largest size, the latter capped by
// slot_cap. With 128 MiB and 2048 slots, units of 64 KiB leave 128 MiB, while units of 1 MiB ask
// for 2048 MiB and get the 256 MiB cap. Until a load sets largest, memory_limit alone counts.
uint64_t budget_locked(const chunk_cache_t *c)
{
    if (c->slot_count && c->largest) {
        uint64_t slots =
            c->largest > UINT64_MAX / c->slot_count ? UINT64_MAX : c->slot_count * c->largest;
        if (c->slot_cap)
            slots = std::min(slots, c->slot_cap);
        return std::max(c->memory_limit, slots);
    }
    return c->memory_limit;
}

cache_entry_t *find_entry(chunk_cache_t *c, uint64_t hash, const char *name, uint64_t offset)
{
    for (cache_entry_t *e = c->buckets[bucket_of(hash)]; e; e = e->next) {
        // Equal hashes do not prove equal keys, so name and offset are compared too; the hash
        // comes first to spare string compares.
        if (e->hash == hash && e->offset == offset && std::strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

spill_record_t *find_spill(chunk_cache_t *c, uint64_t hash, const char *name, uint64_t offset)
{
    for (spill_record_t *r = c->spill_buckets[bucket_of(hash)]; r; r = r->next) {
        if (r->hash == hash && r->offset == offset && std::strcmp(r->file->name, name) == 0)
            return r;
    }
    return nullptr;
}

// At either end of the list the missing neighbour is replaced by head or tail, so one assignment
// covers both cases. e must be on the list: a placeholder has no neighbours either and would empty
// head and tail.
void lru_unlink(chunk_cache_t *c, cache_entry_t *e)
{
    (e->newer ? e->newer->older : c->head) = e->older;
    (e->older ? e->older->newer : c->tail) = e->newer;
    e->newer = e->older = nullptr;
}

void lru_push_head(chunk_cache_t *c, cache_entry_t *e)
{
    e->newer = nullptr;
    e->older = c->head;
    (c->head ? c->head->newer : c->tail) = e;
    c->head = e;
}

void bucket_unlink(chunk_cache_t *c, cache_entry_t *e)
{
    for (cache_entry_t **p = &c->buckets[bucket_of(e->hash)]; *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            return;
        }
    }
}

void entry_free(cache_entry_t *e)
{
    free(e->data);
    free(e->name);
    free(e);
}

// Removes a ready entry from memory.
void drop_entry(chunk_cache_t *c, cache_entry_t *e)
{
    lru_unlink(c, e);
    bucket_unlink(c, e);
    c->stats.memory_bytes -= e->length;
    entry_free(e);
}

int64_t copy_out(const cache_entry_t *e, uint64_t inside, void *dest, uint64_t length)
{
    // A start at or beyond the end reads 0 bytes and is not an error. In a 65536-byte unit, 1000
    // bytes from 65000 give 536.
    if (inside >= e->length)
        return 0;
    uint64_t n = std::min(e->length - inside, length);
    std::memcpy(dest, e->data + inside, size_t(n));
    return int64_t(n);
}

// The spill folder, made where it is missing and opened once: every spill
// file goes into the folder first opened, whatever its name leads to later.
int spill_folder(chunk_cache_t *c)
{
    if (c->spill_fd >= 0)
        return c->spill_fd;
    if (c->spill_in_cache) {
        int cache = storage_cache_open(nullptr, nullptr);
        if (cache < 0 || (mkdirat(cache, c->spill_dir, 0700) != 0 && errno != EEXIST))
            return -1;
        c->spill_fd = openat(cache, c->spill_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else if (hostfs_mkdir_p(c->spill_dir) == 0) {
        c->spill_fd = open(c->spill_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return c->spill_fd;
}

spill_file_t *spill_file_for(chunk_cache_t *c, const char *name)
{
    for (spill_file_t *f = c->files; f; f = f->next) {
        if (std::strcmp(f->name, name) == 0)
            return f;
    }
    int dir = spill_folder(c);
    if (dir < 0)
        return nullptr;
    auto *f = static_cast<spill_file_t *>(calloc(1, sizeof(spill_file_t)));
    if (!f)
        return nullptr;
    f->name = strdup(name);
    f->path = util_asprintf("%016llx.spill", (unsigned long long)key_hash(name, 0));
    f->fd = f->name && f->path ? storage_cache_create_at(dir, f->path) : -1;
    // One left by a run that ended before it could remove it.
    if (f->fd == -EEXIST && unlinkat(dir, f->path, 0) == 0)
        f->fd = storage_cache_create_at(dir, f->path);
    if (f->fd < 0) {
        free(f->name);
        free(f->path);
        free(f);
        return nullptr;
    }
    f->next = c->files;
    c->files = f;
    return f;
}

// Best effort: on any failure the entry is simply not spilled, and a later read goes back to the
// loader.
void spill_entry(chunk_cache_t *c, cache_entry_t *e)
{
    if (!c->spill_dir)
        return;
    if (c->spill_limit && e->length + c->stats.spill_bytes > c->spill_limit)
        return;
    // An entry read back from the spill area is still there unchanged.
    if (find_spill(c, e->hash, e->name, e->offset))
        return;
    spill_file_t *f = spill_file_for(c, e->name);
    if (!f || hostfs_pwrite_full(f->fd, e->data, e->length, f->length) != 0)
        return;
    auto *r = static_cast<spill_record_t *>(calloc(1, sizeof(spill_record_t)));
    if (!r)
        return;
    *r = {e->hash, f, e->offset, f->length, e->length, c->spill_buckets[bucket_of(e->hash)]};
    c->spill_buckets[bucket_of(e->hash)] = r;
    // Advanced only once the record exists, so after a failure the next spill writes over the same
    // place.
    f->length += e->length;
    c->stats.spill_bytes += e->length;
    c->stats.spills++;
}

// Evicts least recently used entries until memory fits the budget.
void trim(chunk_cache_t *c, const cache_entry_t *keep)
{
    uint64_t budget = budget_locked(c);
    cache_entry_t *e = c->tail;
    while (e && c->stats.memory_bytes > budget) {
        cache_entry_t *newer = e->newer;
        // keep is the entry the caller is still using; it stays even when it alone exceeds the
        // budget, so memory can end above it.
        if (e != keep) {
            spill_entry(c, e);
            drop_entry(c, e);
            c->stats.evictions++;
        }
        e = newer;
    }
}

// Drops the spill records and files of a name, or of every name for NULL.
void drop_spill(chunk_cache_t *c, const char *name)
{
    // Records go before files, since matching a record reads the name through r->file.
    for (auto &bucket : c->spill_buckets) {
        for (spill_record_t **p = &bucket; *p;) {
            spill_record_t *r = *p;
            if (!name || std::strcmp(r->file->name, name) == 0) {
                c->stats.spill_bytes -= r->length;
                *p = r->next;
                free(r);
            } else {
                p = &r->next;
            }
        }
    }
    for (spill_file_t **p = &c->files; *p;) {
        spill_file_t *f = *p;
        if (!name || std::strcmp(f->name, name) == 0) {
            *p = f->next;
            close(f->fd);
            unlinkat(c->spill_fd, f->path, 0);
            free(f->name);
            free(f->path);
            free(f);
        } else {
            p = &f->next;
        }
    }
}

// A ready, most recently used entry made of an already loaded buffer (the
// cache takes it; it is freed on failure). The lock is held.
cache_entry_t *chunk_cache_insert(chunk_cache_t *c, uint64_t hash, const char *name,
                                  uint64_t offset, uint8_t *buffer, uint64_t length)
{
    auto *e = static_cast<cache_entry_t *>(calloc(1, sizeof(cache_entry_t)));
    char *copy = e ? strdup(name) : nullptr;
    if (!copy) {
        free(e);
        free(buffer);
        return nullptr;
    }
    *e = {hash, copy, offset, buffer, length, true, c->buckets[bucket_of(hash)], nullptr, nullptr};
    c->buckets[bucket_of(hash)] = e;
    lru_push_head(c, e);
    c->stats.memory_bytes += length;
    // e is the newest and is kept, so the returned pointer is valid until the lock is released.
    trim(c, e);
    return e;
}

// The decimal MiB of an environment variable in bytes; fallback when unset
// or empty, invalid when it holds anything but digits or overflows.
uint64_t env_mib(const char *variable, uint64_t fallback, uint64_t invalid)
{
    const char *text = getenv(variable);
    if (!text || !*text)
        return fallback;
    uint64_t value = 0;
    for (const char *p = text; *p; p++) {
        // The bound leaves room for one more digit and for the multiplication by MIB: UINT64_MAX /
        // MIB is 17592186044415, so value may be at most 1759218604440 here.
        if (*p < '0' || *p > '9' || value > (UINT64_MAX / MIB - 9) / 10)
            return invalid;
        value = value * 10 + uint64_t(*p - '0');
    }
    return value * MIB;
}

chunk_cache_t *image_cache;
chunk_cache_t *chunk_cache;
std::once_flag image_cache_once;
std::once_flag chunk_cache_once;

}  // namespace

chunk_cache_t *chunk_cache_new(const char *spill_dir, uint64_t memory_limit, uint64_t spill_limit)
{
    auto *c = new (std::nothrow) chunk_cache_t;
    if (!c)
        return nullptr;
    if (spill_dir && !(c->spill_dir = strdup(spill_dir))) {
        delete c;
        return nullptr;
    }
    c->memory_limit = memory_limit;
    c->spill_limit = spill_limit;
    return c;
}

// No other call may be running: the lock is not taken, and a placeholder would not be found
// through the list.
void chunk_cache_free(chunk_cache_t *c)
{
    if (!c)
        return;
    while (c->head)
        drop_entry(c, c->head);
    drop_spill(c, nullptr);
    if (c->spill_fd >= 0)
        close(c->spill_fd);
    free(c->spill_dir);
    delete c;
}

chunk_cache_t *image_cache_shared(void)
{
    // Threads that arrive together wait for one creation; a failed one is not tried again and
    // leaves null for good.
    std::call_once(image_cache_once, [] {
        constexpr uint64_t fallback = 128 * MIB;
        image_cache = chunk_cache_new(nullptr, 0, 0);
        if (image_cache)
            chunk_cache_set_image_budget(image_cache,
                                         env_mib("TQ_IMAGE_CACHE_MB", fallback, fallback));
    });
    return image_cache;
}

chunk_cache_t *chunk_cache_shared(void)
{
    std::call_once(chunk_cache_once, [] {
        constexpr uint64_t fallback = 64 * MIB;
        // An unset or malformed spill size gives 0, which lifts the cap; the relative name is
        // resolved in the storage cache folder once spill_in_cache is set.
        chunk_cache = chunk_cache_new("chunks", env_mib("TQ_CHUNK_CACHE_MB", fallback, fallback),
                                      env_mib("TQ_CHUNK_SPILL_MB", 0, 0));
        if (chunk_cache)
            chunk_cache->spill_in_cache = true;
    });
    return chunk_cache;
}

int64_t chunk_cache_read(chunk_cache_t *c, const char *name, uint64_t offset, uint64_t unit_length,
                         uint64_t inside, void *dest, uint64_t length, chunk_cache_loader_fn loader,
                         void *context)
{
    if (!c || !name || !loader || (length && !dest))
        return -EINVAL;
    uint64_t hash = key_hash(name, offset);
    std::unique_lock<std::mutex> hold(c->lock);
    bool waited = false;
    for (;;) {
        cache_entry_t *e = find_entry(c, hash, name, offset);
        if (!e)
            break;
        if (e->ready) {
            // A read that had to wait counts as a wait, not as a hit.
            if (!waited)
                c->stats.hits++;
            lru_unlink(c, e);
            lru_push_head(c, e);
            return copy_out(e, inside, dest, length);
        }
        if (!waited)
            c->stats.waits++;
        waited = true;
        // Releases the lock while asleep. The key is looked up again after each wake-up, since the
        // load may have failed or its entry been evicted; this reader then falls through to the
        // spill area or the loader.
        c->loaded.wait(hold);
    }

    if (spill_record_t *r = find_spill(c, hash, name, offset)) {
        auto *buffer = static_cast<uint8_t *>(malloc(size_t(r->length ? r->length : 1)));
        if (buffer && hostfs_pread_full(r->file->fd, buffer, r->length, r->position) == 0) {
            c->stats.spill_hits++;
            cache_entry_t *e = chunk_cache_insert(c, hash, name, offset, buffer, r->length);
            if (!e)
                return -ENOMEM;
            return copy_out(e, inside, dest, length);
        }
        free(buffer);
    }

    c->stats.misses++;
    c->stats.loads++;
    auto *e = static_cast<cache_entry_t *>(calloc(1, sizeof(cache_entry_t)));
    char *copy = e ? strdup(name) : nullptr;
    if (!copy) {
        free(e);
        return -ENOMEM;
    }
    *e = {hash, copy, offset, nullptr, 0, false, c->buckets[bucket_of(hash)], nullptr, nullptr};
    c->buckets[bucket_of(hash)] = e;
    // Unlocked so that a slow loader holds up readers of this key alone. The placeholder is
    // already in its bucket, and nothing else removes it meanwhile.
    hold.unlock();

    auto *buffer = static_cast<uint8_t *>(malloc(size_t(unit_length ? unit_length : 1)));
    int64_t got = buffer ? loader(context, offset, buffer, unit_length) : -ENOMEM;

    hold.lock();
    int64_t result;
    if (got >= 0) {
        // A loader may return fewer bytes than asked for; a count above unit_length is cut to the
        // buffer's size.
        uint64_t d = std::min(uint64_t(got), unit_length);
        if (uint8_t *shrunk = static_cast<uint8_t *>(realloc(buffer, size_t(d ? d : 1))))
            buffer = shrunk;
        e->data = buffer;
        e->length = d;
        e->ready = true;
        // Copied before trim and while locked, as e may be evicted once the lock goes.
        result = copy_out(e, inside, dest, length);
        lru_push_head(c, e);
        c->stats.memory_bytes += d;
        c->largest = std::max(c->largest, d);
        trim(c, e);
    } else {
        free(buffer);
        // Errors are not cached: with the placeholder gone, one of the woken readers starts a new
        // load.
        bucket_unlink(c, e);
        entry_free(e);
        result = got;
    }
    c->loaded.notify_all();
    return result;
}

void chunk_cache_forget_name(chunk_cache_t *c, const char *name)
{
    if (!c || !name)
        return;
    std::lock_guard<std::mutex> hold(c->lock);
    // drop_entry alone is used, so nothing of the name is spilled just before its spill files are
    // removed.
    for (cache_entry_t *e = c->head; e;) {
        cache_entry_t *older = e->older;
        if (std::strcmp(e->name, name) == 0)
            drop_entry(c, e);
        e = older;
    }
    drop_spill(c, name);
}

void chunk_cache_set_limits(chunk_cache_t *c, uint64_t memory_limit, uint64_t spill_limit)
{
    if (!c)
        return;
    std::lock_guard<std::mutex> hold(c->lock);
    c->spill_limit = spill_limit;
    // Spilled units are not aged out singly, so a cap below the present use clears the whole area.
    // This precedes trim, whose evictions then spill under the new cap.
    if (spill_limit && spill_limit < c->stats.spill_bytes)
        drop_spill(c, nullptr);
    c->memory_limit = memory_limit;
    trim(c, nullptr);
}

void chunk_cache_get_limits(chunk_cache_t *c, uint64_t *memory_limit, uint64_t *spill_limit)
{
    uint64_t memory = 0, spill = 0;
    if (c) {
        std::lock_guard<std::mutex> hold(c->lock);
        memory = c->memory_limit;
        spill = c->spill_limit;
    }
    if (memory_limit)
        *memory_limit = memory;
    if (spill_limit)
        *spill_limit = spill;
}

void chunk_cache_set_image_budget(chunk_cache_t *c, uint64_t bytes)
{
    if (!c)
        return;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->spill_limit = 0;
        c->memory_limit = bytes;
        trim(c, nullptr);
    }
    std::lock_guard<std::mutex> hold(c->lock);
    // 128 MiB gives 2048 slots of 65536 bytes. Less than one slot counts as 1, since 0 would
    // switch the slot rule off in budget_locked.
    c->slot_count =
        bytes < SLOT_SIZE ? 1 : uint32_t(std::min<uint64_t>(bytes / SLOT_SIZE, UINT32_MAX));
    c->slot_cap = SLOT_CAP;
    trim(c, nullptr);
}

uint64_t chunk_cache_budget(chunk_cache_t *c)
{
    if (!c)
        return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    return budget_locked(c);
}

void chunk_cache_stats(chunk_cache_t *c, chunk_cache_stats_t *out)
{
    if (!out)
        return;
    *out = {};
    if (!c)
        return;
    std::lock_guard<std::mutex> hold(c->lock);
    *out = c->stats;
}
