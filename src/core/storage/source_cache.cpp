/*
 * Wraps a source so that its bytes come from the shared chunk cache or, for large plain reads,
 * straight from the parent. cached_read walks a request extent by extent: normalised_extent names
 * the unit, which is then zero-filled, read directly or loaded by the chunk cache through
 * cache_loader. Sources with equal keys share chunks, so a locked list counts open keys and the
 * first opener drops leftovers. A second wrapper puts a mutex around its parent's reads, and a
 * sink keeps written data in memory or, for larger hints, in a nameless temporary file.
 */
#include "core/storage/source_cache.h"

#include "core/object/log.h"
#include "core/storage/chunk_cache.h"
#include "core/storage/hostfs.h"
#include "core/storage/source.h"
#include "core/storage/storage_cache.h"
#include "core/storage/util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr uint64_t WINDOW = 65536;
constexpr uint64_t LARGEST_CHUNK = uint64_t(64) << 20;
// Measured against the whole request after clamping to the size, not against what remains of it.
constexpr uint64_t DIRECT_REQUEST = uint64_t(1) << 20;
// Hints up to and including this stay in memory. A hint of 0 therefore means memory, while the
// all-ones unknown is larger and means a file.
constexpr uint64_t MEMORY_SINK_LIMIT = uint64_t(8) << 20;
constexpr uint64_t SIZE_UNKNOWN = ~uint64_t(0);

// Only a running total, with no other data depending on it, so relaxed ordering is enough.
std::atomic<uint64_t> direct_bytes{0};

// --- Names of open cached sources ---

struct name_use_t {
    char *name;
    int count;
    name_use_t *next;
};

// Guards the list and the counts in it; name_open and name_close hold it throughout.
std::mutex names_lock;
name_use_t *names;

// True when the name had no open cached source before.
bool name_open(const char *name)
{
    std::lock_guard<std::mutex> hold(names_lock);
    for (name_use_t *u = names; u; u = u->next) {
        if (std::strcmp(u->name, name) == 0) {
            u->count++;
            return false;
        }
    }
    // When no record can be made the name goes uncounted, and the answer is still true, so the
    // caller drops old chunks. name_close then finds no entry and does nothing.
    auto *u = static_cast<name_use_t *>(calloc(1, sizeof(name_use_t)));
    if (u && (u->name = strdup(name))) {
        u->count = 1;
        u->next = names;
        names = u;
    } else {
        free(u);
    }
    return true;
}

void name_close(const char *name)
{
    std::lock_guard<std::mutex> hold(names_lock);
    // p points at the link itself, so removing the first entry works like removing any later one.
    for (name_use_t **p = &names; *p; p = &(*p)->next) {
        name_use_t *u = *p;
        if (std::strcmp(u->name, name) != 0)
            continue;
        if (--u->count <= 0) {
            *p = u->next;
            free(u->name);
            free(u);
        }
        return;
    }
}

// --- Cached source ---

struct cached_t {
    char *name;
    char *key;  // of its chunks in the shared cache
    uint64_t size;
    std::mutex lock;  // serialises reads of the parent
};

int read_parent(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *c = static_cast<cached_t *>(s->impl);
    // Held for the parent's read alone: source_t is meant for one thread at a time, while several
    // may read through the cache.
    std::lock_guard<std::mutex> hold(c->lock);
    return source_read(s->parent, offset, buffer, length);
}

// The parent's extent at p made usable: unknown or implausible answers
// become the 64 KiB window around p, stored extents are narrowed to their
// 64 KiB window, and nothing reaches past the size.
int normalised_extent(source_t *s, uint64_t p, uint64_t *start, uint64_t *length)
{
    auto *c = static_cast<cached_t *>(s->impl);
    uint64_t es = 0, en = 0;
    int kind = source_extent(s->parent, p, &es, &en);
    // p < es is tested first because the unsigned p - es would otherwise wrap.
    if (kind == SOURCE_EXTENT_NONE || en == 0 || p < es || p - es >= en ||
        (kind == SOURCE_EXTENT_CHUNK && en > LARGEST_CHUNK)) {
        kind = SOURCE_EXTENT_STORED;
        // For p = 200000 the window starts at 3 * 65536 = 196608.
        es = p / WINDOW * WINDOW;
        en = WINDOW;
    } else if (kind == SOURCE_EXTENT_STORED && en > WINDOW) {
        // Windows are counted from the extent's start, not the file's. With es = 1000, en = 200000
        // and p = 200000 the window starts at 1000 + 3 * 65536 = 197608, and only 3392 bytes are
        // left for it.
        uint64_t window = es + (p - es) / WINDOW * WINDOW;
        en = std::min(WINDOW, es + en - window);
        es = window;
    }
    // Needs p below the size, which the callers ensure: es is at most p, so the subtraction cannot
    // wrap.
    if (es + en > c->size)
        en = c->size - es;
    *start = es;
    *length = en;
    return kind;
}

int64_t cache_loader(void *context, uint64_t offset, uint8_t *buffer, uint64_t unit_length)
{
    // context is the cached source itself, whose parent is read under its lock. source_read
    // delivers everything or an error, so success means the full unit.
    int rc = read_parent(static_cast<source_t *>(context), offset, buffer, unit_length);
    return rc < 0 ? rc : int64_t(unit_length);
}

int64_t cached_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *c = static_cast<cached_t *>(s->impl);
    if (offset >= c->size)
        return 0;
    // After this clamp offset + length cannot overflow or pass the size, which keeps each p below
    // valid for normalised_extent.
    length = std::min(length, c->size - offset);
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        uint64_t p = offset + done, start = 0, extent = 0;
        int kind = normalised_extent(s, p, &start, &extent);
        uint64_t piece = std::min(start + extent - p, length - done);
        int rc = 0;
        if (kind == SOURCE_EXTENT_STORED && length >= DIRECT_REQUEST) {
            // Large plain reads go to the file in one piece, past the cache.
            while (done + piece < length) {
                // Neighbouring stored windows are joined until a chunk, a zero extent or the end
                // of the request, so 3 MiB of plain data becomes one parent read instead of 48.
                uint64_t next_start = 0, next_length = 0;
                if (normalised_extent(s, p + piece, &next_start, &next_length) !=
                    SOURCE_EXTENT_STORED)
                    break;
                piece = std::min(next_start + next_length - p, length - done);
            }
            rc = read_parent(s, p, out + done, piece);
            if (rc == 0)
                direct_bytes.fetch_add(piece, std::memory_order_relaxed);
        } else if (kind == SOURCE_EXTENT_ZERO) {
            std::memset(out + done, 0, size_t(piece));
        } else {
            // Starts out as a failure, so that having no shared cache leads to the direct read
            // below.
            int64_t got = -EIO;
            if (chunk_cache_t *cache = image_cache_shared())
                got = chunk_cache_read(cache, c->key, start, extent, p - start, out + done, piece,
                                       cache_loader, s);
            // Trouble in the cache is not reported: the piece is read from the parent again, and
            // the result of that read is what counts.
            if (got < 0 || uint64_t(got) < piece)
                rc = read_parent(s, p, out + done, piece);
        }
        // Bytes already copied are returned as a short read; the error shows up if the caller's
        // next read, at the failing offset, fails again.
        if (rc < 0)
            return done ? int64_t(done) : rc;
        done += piece;
    }
    return int64_t(done);
}

uint64_t cached_size(source_t *s)
{
    return static_cast<cached_t *>(s->impl)->size;
}

const char *cached_name(source_t *s)
{
    return static_cast<cached_t *>(s->impl)->name;
}

int32_t parent_compression(source_t *s)
{
    return source_compression(s->parent);
}

int32_t parent_fetch(source_t *s, int32_t wait)
{
    return source_fetch(s->parent, wait);
}

int32_t cached_extent(source_t *s, uint64_t offset, uint64_t *start, uint64_t *length)
{
    // Past the end, the clamp in normalised_extent could wrap, so such offsets are answered here.
    if (offset >= static_cast<cached_t *>(s->impl)->size)
        return SOURCE_EXTENT_NONE;
    return normalised_extent(s, offset, start, length);
}

void cached_destroy(source_t *s)
{
    auto *c = static_cast<cached_t *>(s->impl);
    if (!c)
        return;
    // Must come before the key is freed, since the entry is found by its text. The chunks stay in
    // the shared cache until the key is next opened afresh.
    name_close(c->key);
    free(c->key);
    free(c->name);
    delete c;
}

// The entries are positional and must follow the slot order of source_ops_t.
const source_ops_t cached_ops = {
    cached_read,    cached_size,  cached_name,   parent_compression,
    cached_destroy, parent_fetch, cached_extent,
};

// --- Locked source ---

struct locked_t {
    std::mutex lock;
};

int64_t locked_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    std::lock_guard<std::mutex> hold(static_cast<locked_t *>(s->impl)->lock);
    // A single read, so short counts and -EAGAIN pass through unchanged and source_read on the
    // wrapper does its fetch with the lock free.
    return source_read_some(s->parent, offset, buffer, length);
}

int32_t locked_compression(source_t *s)
{
    std::lock_guard<std::mutex> hold(static_cast<locked_t *>(s->impl)->lock);
    return source_compression(s->parent);
}

void locked_destroy(source_t *s)
{
    delete static_cast<locked_t *>(s->impl);
}

const source_ops_t locked_ops = {
    locked_read,    source_parent_size, source_parent_name,   locked_compression,
    locked_destroy, parent_fetch,       source_parent_extent,
};

// --- Temporary-file sink ---

// A file of the storage cache folder without a name: removed as soon as it
// is made, so nothing of it outlives the sink.
struct temp_file_t {
    int fd;
    char *name;
    uint64_t hint;
    uint64_t written;  // the highest end written
};

std::atomic<unsigned> sink_counter{0};

int64_t temp_file_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *t = static_cast<temp_file_t *>(s->impl);
    // Bounded by what was written, not by the reported size: reading into a hinted but unwritten
    // end gives 0, which source_read turns into -EIO.
    if (offset >= t->written)
        return 0;
    // Capped at 1 GiB a call, which fits ssize_t; a longer request gets a short count.
    size_t want = size_t(std::min<uint64_t>({length, t->written - offset, uint64_t(1) << 30}));
    for (;;) {
        ssize_t n = pread(t->fd, buffer, want, off_t(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

uint64_t temp_file_size(source_t *s)
{
    auto *t = static_cast<temp_file_t *>(s->impl);
    // With a hint of 20 MiB and 12 MiB written this answers 20 MiB; once writes pass the hint, the
    // written end counts.
    return t->hint != SIZE_UNKNOWN && t->hint > t->written ? t->hint : t->written;
}

const char *temp_file_name(source_t *s)
{
    return static_cast<temp_file_t *>(s->impl)->name;
}

int32_t temp_file_compression(source_t *)
{
    return 0;
}

void temp_file_destroy(source_t *s)
{
    auto *t = static_cast<temp_file_t *>(s->impl);
    if (!t)
        return;
    if (t->fd >= 0)
        close(t->fd);
    free(t->name);
    free(t);
}

const source_ops_t temp_file_ops = {
    temp_file_read,    temp_file_size, temp_file_name, temp_file_compression,
    temp_file_destroy, nullptr,        nullptr,
};

source_t *file_sink_create(void *context, const char *name, uint64_t size_hint)
{
    if (size_hint <= MEMORY_SINK_LIMIT)
        return source_memory_sink()->create(context, name, size_hint);
    std::string why;
    int dir = storage_cache_open(nullptr, &why);
    if (dir < 0) {
        log_printf(log_category_get("storage"), 0, "no room for a temporary file: %s", why.c_str());
        return nullptr;
    }
    auto *t = static_cast<temp_file_t *>(calloc(1, sizeof(temp_file_t)));
    if (!t)
        return nullptr;
    t->hint = size_hint;
    unsigned n = sink_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    char leaf[64];
    // The process number separates runs and the counter separates sinks within one. The longest
    // result needs 41 bytes with its zero.
    std::snprintf(leaf, sizeof leaf, "sink-%ld-%u.bin", long(getpid()), n);
    t->name = strdup(name ? name : "");
    // A failed strdup becomes -1 here, so that both failures share the cleanup below.
    t->fd = t->name ? storage_cache_create_at(dir, leaf) : -1;
    if (t->fd < 0) {
        free(t->name);
        free(t);
        return nullptr;
    }
    // The open descriptor keeps the data alive, and the system reclaims it when that closes, even
    // if the process dies.
    unlinkat(dir, leaf, 0);
    // If no record can be made, source_new runs temp_file_destroy, which closes the descriptor and
    // frees t.
    return source_new(&temp_file_ops, t, nullptr);
}

int64_t file_sink_write(source_t *s, uint64_t offset, const void *data, uint64_t length)
{
    if (!s || (length && !data))
        return -EINVAL;
    // The table tells which kind file_sink_create chose; a small hint gave a memory source, whose
    // impl is not a temp_file_t.
    if (s->ops != &temp_file_ops)
        return source_memory_sink()->write(s, offset, data, length);
    auto *t = static_cast<temp_file_t *>(s->impl);
    int rc = hostfs_pwrite_full(t->fd, data, length, offset);
    if (rc != 0)
        return rc;
    // Moves only after a complete write, and rewriting earlier bytes never lowers it.
    t->written = std::max(t->written, offset + length);
    return int64_t(length);
}

void file_sink_finish(source_t *) {}

const sink_ops_t file_sink_ops = {file_sink_create, file_sink_write, file_sink_finish};

}  // namespace

source_t *source_cache_new(source_t *source)
{
    if (!source)
        return nullptr;
    // The same source comes back with one more reference, so the caller releases the result as it
    // would a new one.
    if (source->ops == &cached_ops)
        return source_retain(source);
    // Made with new, not calloc, because the mutex has to be constructed; cached_destroy uses
    // delete to match.
    auto *c = new (std::nothrow) cached_t;
    if (!c)
        return nullptr;
    // The chunks' key: the source's name, and where the bytes come from a
    // host file, that file's identity, so that a file rewritten within the
    // second its name carries never shares chunks with the file it was.
    const source_t *root = source;
    while (root->parent)
        root = root->parent;
    char identity[128];
    c->name = util_asprintf("%s#c", source_name(source));
    c->key = source_host_file_identity(const_cast<source_t *>(root), identity, sizeof identity)
                 ? util_asprintf("%s#c#%s", source_name(source), identity)
                 : util_asprintf("%s#c", source_name(source));
    if (!c->name || !c->key) {
        free(c->name);
        free(c->key);
        delete c;
        return nullptr;
    }
    // Taken once: bytes a parent gains later are not seen, so wrap a growing source after its last
    // write.
    c->size = source_size(source);
    // Chunks left by an earlier source of the same name must never be served.
    if (name_open(c->key)) {
        // Skipped while the key is already open, since those chunks belong to a live source and
        // are shared with it.
        if (chunk_cache_t *cache = image_cache_shared())
            chunk_cache_forget_name(cache, c->key);
    }
    return source_new(&cached_ops, c, source);
}

bool source_is_cached(const source_t *source)
{
    return source && source->ops == &cached_ops;
}

uint64_t source_cache_direct_bytes(void)
{
    return direct_bytes.load(std::memory_order_relaxed);
}

source_t *source_new_locked(source_t *source)
{
    if (!source)
        return nullptr;
    auto *l = new (std::nothrow) locked_t;
    if (!l)
        return nullptr;
    // Each call makes a new mutex, so threads must share one wrapper; two over the same parent do
    // not exclude each other.
    return source_new(&locked_ops, l, source);
}

const sink_ops_t *source_file_sink(void)
{
    return &file_sink_ops;
}
