// The basic source kinds: host files (positional reads or a stdio stream),
// memory buffers, sub-ranges, zero-padded views and the growable memory
// source behind the memory sink.
#include "core/storage/source.h"

#include "core/object/log.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Host file ---

struct host_file_t {
    // Owned by the record: host_file_destroy closes it together with the source.
    int fd;
    // Taken once at opening. Reads are clamped to it, so a file that grows later still ends here.
    uint64_t size;
    char *name;
    struct timespec modified;  // as opened: the name carries only its second
};

// Counts failures over all host files together; log_alert_due gets the running number and decides
// whether that failure is logged.
std::atomic<uint64_t> host_read_failures{0};
std::atomic<source_host_read_hook_fn> host_read_hook{nullptr};

// Returns the bytes read, 0 at or past the end, or a negative errno. With size 1000, a read of 300
// bytes at 900 asks for 100. pread carries its own offset and leaves the descriptor's position
// alone, so several threads can read one source. The count may be short of what was asked.
int64_t host_file_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *f = static_cast<host_file_t *>(s->impl);
    // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
    // replaced meanwhile. It runs before the range check and therefore also sees reads past the
    // end.
    if (source_host_read_hook_fn hook = host_read_hook.load(std::memory_order_relaxed))
        hook(f->name, offset, length);
    if (offset >= f->size)
        return 0;
    uint64_t want = std::min(length, f->size - offset);
    // pread reports its count as ssize_t, so a larger request could not be answered properly.
    want = std::min<uint64_t>(want, SSIZE_MAX);
    for (;;) {
        ssize_t n = pread(f->fd, buffer, size_t(want), off_t(offset));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // Saved at once, because the logging calls below may overwrite errno.
        int err = errno;
        // fetch_add returns the old value; adding one makes the first failure number 1.
        uint64_t seen = host_read_failures.fetch_add(1, std::memory_order_relaxed) + 1;
        if (log_alert_due(seen))
            log_alert("src/core/storage/source.cpp:59", unsigned(seen),
                      "host file read failed: %s at offset %lu (%zu bytes): %s (errno %d)", f->name,
                      (unsigned long)offset, size_t(want), strerror(err), err);
        return -err;
    }
}

uint64_t host_file_size(source_t *s)
{
    return static_cast<host_file_t *>(s->impl)->size;
}

const char *host_file_name(source_t *s)
{
    return static_cast<host_file_t *>(s->impl)->name;
}

// Shared by the kinds that have no parent; ranges and padded views ask their parent instead.
int32_t stored_compression(source_t *)
{
    return 0;
}

void host_file_destroy(source_t *s)
{
    auto *f = static_cast<host_file_t *>(s->impl);
    if (!f)
        return;
    if (f->fd >= 0)
        close(f->fd);
    free(f->name);
    free(f);
}

const source_ops_t host_file_ops = {
    host_file_read,    host_file_size, host_file_name, stored_compression,
    host_file_destroy, nullptr,        nullptr,
};

// --- Buffered file ---

struct buffered_file_t {
    FILE *stream;
    uint64_t size;
    char *name;
};

// Seek and read are two steps on one shared stream position, so reads of the same source must not
// overlap in time. Host files avoid this with pread.
int64_t buffered_file_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *f = static_cast<buffered_file_t *>(s->impl);
    if (offset >= f->size)
        return 0;
    size_t want = size_t(std::min(length, f->size - offset));
    if (fseeko(f->stream, off_t(offset), SEEK_SET) != 0)
        return -EIO;
    size_t n = fread(buffer, 1, want, f->stream);
    // A short read that delivered something is returned as it is; only an error with no bytes
    // becomes -EIO. The stream's error flag is sticky, so without clearerr a later empty read
    // would be reported as failed too.
    if (n == 0 && ferror(f->stream)) {
        clearerr(f->stream);
        return -EIO;
    }
    return int64_t(n);
}

uint64_t buffered_file_size(source_t *s)
{
    return static_cast<buffered_file_t *>(s->impl)->size;
}

const char *buffered_file_name(source_t *s)
{
    return static_cast<buffered_file_t *>(s->impl)->name;
}

void buffered_file_destroy(source_t *s)
{
    auto *f = static_cast<buffered_file_t *>(s->impl);
    if (!f)
        return;
    if (f->stream)
        fclose(f->stream);
    free(f->name);
    free(f);
}

const source_ops_t buffered_file_ops = {
    buffered_file_read,
    buffered_file_size,
    buffered_file_name,
    stored_compression,
    buffered_file_destroy,
    nullptr,
    nullptr,
};

// --- Memory buffer ---

struct memory_t {
    const uint8_t *data;
    size_t size;
    // When set, data must come from malloc, since it is released with free. Otherwise the caller's
    // buffer has to outlive the source.
    bool owned;
    char *name;  // a given name is kept whole: fork names carry whole paths
    // Holds the generated name when none was given. name then points into this record, which is
    // how the destructor knows not to free it.
    char address_name[64];
};

int64_t memory_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *m = static_cast<memory_t *>(s->impl);
    if (offset >= m->size)
        return 0;
    size_t n = size_t(std::min<uint64_t>(length, m->size - offset));
    std::memcpy(buffer, m->data + offset, n);
    return int64_t(n);
}

uint64_t memory_size(source_t *s)
{
    return static_cast<memory_t *>(s->impl)->size;
}

const char *memory_name(source_t *s)
{
    return static_cast<memory_t *>(s->impl)->name;
}

// Takes the record rather than a source, so that source_new_memory can also use it before a source
// exists.
void memory_destroy_record(memory_t *m)
{
    if (m->owned)
        free(const_cast<uint8_t *>(m->data));
    if (m->name != m->address_name)
        free(m->name);
    free(m);
}

void memory_destroy(source_t *s)
{
    if (s->impl)
        memory_destroy_record(static_cast<memory_t *>(s->impl));
}

const source_ops_t memory_ops = {
    memory_read, memory_size, memory_name, stored_compression, memory_destroy, nullptr, nullptr,
};

// --- Sub-range ---

struct range_t {
    // Start and length were both clamped to the parent's size at creation, so start + offset stays
    // within that size for every offset below length.
    uint64_t start;
    uint64_t length;
    char *name;
};

// Shifts the offset into the parent and cuts the length at the range's end. In a range of 50 bytes
// starting at 100, a read of 64 bytes at 40 becomes a parent read of 10 bytes at 140.
int64_t range_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *r = static_cast<range_t *>(s->impl);
    if (offset >= r->length)
        return 0;
    if (!s->parent->ops || !s->parent->ops->read)
        return -EINVAL;
    uint64_t want = std::min(length, r->length - offset);
    return s->parent->ops->read(s->parent, r->start + offset, buffer, want);
}

uint64_t range_size(source_t *s)
{
    return static_cast<range_t *>(s->impl)->length;
}

const char *range_name(source_t *s)
{
    return static_cast<range_t *>(s->impl)->name;
}

int32_t parent_compression(source_t *s)
{
    return source_compression(s->parent);
}

// Translates the parent's extent into range offsets and clips it at both ends. For a range of 500
// bytes at 1000, a parent extent of 400 bytes at 800 becomes start 0, length 200; one of 800 bytes
// at 1200 becomes start 200, length 300. The outputs are written only when an extent is found.
int32_t range_extent(source_t *s, uint64_t offset, uint64_t *start, uint64_t *length)
{
    auto *r = static_cast<range_t *>(s->impl);
    if (offset >= r->length)
        return SOURCE_EXTENT_NONE;
    uint64_t ps = 0, pn = 0;
    int kind = source_extent(s->parent, r->start + offset, &ps, &pn);
    if (kind == SOURCE_EXTENT_NONE)
        return SOURCE_EXTENT_NONE;
    uint64_t from = ps > r->start ? ps - r->start : 0;
    uint64_t to = std::min(ps + pn - r->start, r->length);
    *start = from;
    *length = to > from ? to - from : 0;
    return kind;
}

void range_destroy(source_t *s)
{
    auto *r = static_cast<range_t *>(s->impl);
    if (!r)
        return;
    free(r->name);
    free(r);
}

const source_ops_t range_ops = {
    range_read, range_size, range_name, parent_compression, range_destroy, nullptr, range_extent,
};

// --- Padded view ---

struct padded_t {
    uint64_t size;         // the padded size
    uint64_t parent_size;  // P, taken at creation
    // source_new_padded accepts a non-empty overlay only between parent_size and size, so it can
    // never cover parent data.
    uint64_t overlay_offset;
    // A private copy, freed with the source; null when the overlay is empty.
    uint8_t *overlay;
    size_t overlay_length;
    char *name;
};

// Serves either parent bytes or padding in one call, never both. With a parent of 1000 bytes, a
// read of 500 at 900 returns at most 100, and the caller has to come back at 1000 for the padding.
int64_t padded_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *p = static_cast<padded_t *>(s->impl);
    if (offset >= p->size)
        return 0;
    uint64_t want = std::min(length, p->size - offset);
    if (offset < p->parent_size) {
        if (!s->parent->ops || !s->parent->ops->read)
            return -EINVAL;
        return s->parent->ops->read(s->parent, offset, buffer,
                                    std::min(want, p->parent_size - offset));
    }
    auto *out = static_cast<uint8_t *>(buffer);
    std::memset(out, 0, size_t(want));
    // Copies the part of the overlay that the read touches over the zeros. For an overlay of 100
    // bytes at 1500 and a read of 150 at 1400, from is 1500 and to is 1550, so 50 bytes land at
    // out + 100. An empty overlay gives from >= to, and its null pointer is never used.
    uint64_t from = std::max(offset, p->overlay_offset);
    uint64_t to = std::min(offset + want, p->overlay_offset + p->overlay_length);
    if (from < to)
        std::memcpy(out + (from - offset), p->overlay + (from - p->overlay_offset),
                    size_t(to - from));
    return int64_t(want);
}

uint64_t padded_size(source_t *s)
{
    return static_cast<padded_t *>(s->impl)->size;
}

const char *padded_name(source_t *s)
{
    return static_cast<padded_t *>(s->impl)->name;
}

// The padding belongs to no extent. An extent of the parent is cut at parent_size, so that it
// never reaches into the padding.
int32_t padded_extent(source_t *s, uint64_t offset, uint64_t *start, uint64_t *length)
{
    auto *p = static_cast<padded_t *>(s->impl);
    if (offset >= p->parent_size)
        return SOURCE_EXTENT_NONE;
    uint64_t ps = 0, pn = 0;
    int kind = source_extent(s->parent, offset, &ps, &pn);
    if (kind == SOURCE_EXTENT_NONE)
        return kind;
    *start = ps;
    *length = ps >= p->parent_size ? 0 : std::min(pn, p->parent_size - ps);
    return kind;
}

void padded_destroy(source_t *s)
{
    auto *p = static_cast<padded_t *>(s->impl);
    if (!p)
        return;
    free(p->overlay);
    free(p->name);
    free(p);
}

const source_ops_t padded_ops = {
    padded_read,    padded_size, padded_name,   parent_compression,
    padded_destroy, nullptr,     padded_extent,
};

// --- Growable memory and the memory sink ---

constexpr uint64_t GROWABLE_LIMIT = 0x40000000;  // 1 GiB
constexpr uint64_t SIZE_UNKNOWN = ~uint64_t(0);

struct growable_t {
    uint8_t *data;
    // One past the highest byte stored. Writes may not leave gaps, so everything below it holds
    // real data.
    uint64_t written;
    uint64_t capacity;
    uint64_t hint;
    char *name;
};

// Zero and all ones both stand for a missing hint.
bool hint_known(uint64_t hint)
{
    return hint != 0 && hint != SIZE_UNKNOWN;
}

int64_t growable_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *g = static_cast<growable_t *>(s->impl);
    if (offset >= g->written)
        return 0;
    size_t n = size_t(std::min(length, g->written - offset));
    std::memcpy(buffer, g->data + offset, n);
    return int64_t(n);
}

// While the output is shorter than a known hint, the hint is reported, so the size can exceed what
// is readable. With hint 10000 and 4096 bytes written the size is 10000, yet a read at 5000
// returns 0. Once more than the hint is written, the real count takes over.
uint64_t growable_size(source_t *s)
{
    auto *g = static_cast<growable_t *>(s->impl);
    return hint_known(g->hint) && g->hint > g->written ? g->hint : g->written;
}

const char *growable_name(source_t *s)
{
    return static_cast<growable_t *>(s->impl)->name;
}

void growable_destroy(source_t *s)
{
    auto *g = static_cast<growable_t *>(s->impl);
    if (!g)
        return;
    free(g->data);
    free(g->name);
    free(g);
}

const source_ops_t growable_ops = {
    growable_read,    growable_size, growable_name, stored_compression,
    growable_destroy, nullptr,       nullptr,
};

// Allocates only the record and its name; the first non-empty write allocates the data buffer.
source_t *memory_sink_create(void *, const char *name, uint64_t size_hint)
{
    auto *g = static_cast<growable_t *>(calloc(1, sizeof(growable_t)));
    if (!g)
        return nullptr;
    g->hint = size_hint;
    g->name = strdup(name ? name : "");
    if (!g->name) {
        free(g);
        return nullptr;
    }
    return source_new(&growable_ops, g, nullptr);
}

// Accepts appends and overwrites, but refuses an offset beyond the written end: realloc does not
// clear memory, so a gap would expose undefined bytes. Either the whole length is stored or a
// negative errno is returned.
int64_t memory_sink_write(source_t *s, uint64_t offset, const void *data, uint64_t length)
{
    // Comparing the ops table proves that impl really is a growable_t before the cast.
    if (!s || s->ops != &growable_ops || (length && !data))
        return -EINVAL;
    auto *g = static_cast<growable_t *>(s->impl);
    // Testing length on its own first keeps the sum from wrapping, as offset is already bounded by
    // written, which never passes the limit.
    if (offset > g->written || length > GROWABLE_LIMIT || offset + length > GROWABLE_LIMIT)
        return -EINVAL;
    uint64_t end = offset + length;
    if (end > g->capacity) {
        // Doubling keeps the number of reallocations low on many small appends. For end 10000 the
        // capacity goes 4096, 8192, 16384; a hint of 12000 then trims it to 12000, because that
        // still covers the write.
        uint64_t capacity = g->capacity ? g->capacity : 4096;
        while (capacity < end)
            capacity *= 2;
        if (hint_known(g->hint) && g->hint >= end && g->hint < capacity)
            capacity = g->hint;
        // Kept in a separate pointer: if realloc fails, the old buffer is still valid and the data
        // written so far stays readable.
        auto *grown = static_cast<uint8_t *>(realloc(g->data, size_t(capacity)));
        if (!grown)
            return -ENOMEM;
        g->data = grown;
        g->capacity = capacity;
    }
    if (length)
        std::memcpy(g->data + offset, data, size_t(length));
    // An overwrite inside the existing data must not shrink the size.
    g->written = std::max(g->written, end);
    return int64_t(length);
}

// Nothing to flush, since each write already put its bytes where growable_read finds them.
void memory_sink_finish(source_t *) {}

const sink_ops_t memory_sink_ops = {memory_sink_create, memory_sink_write, memory_sink_finish};

}  // namespace

// On failure returns null and stores a negative errno through error, if given; on success error is
// left untouched.
source_t *source_open_host_file(const char *path, int *error)
{
    auto fail = [error](int code) -> source_t * {
        if (error)
            *error = code;
        return nullptr;
    };
    if (!path || !*path)
        return fail(-EINVAL);
    int fd = hostfs_open_regular(path, nullptr, nullptr);
    if (fd < 0)
        return fail(fd);
    // Size and time from one look at the file opened, so that they agree.
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        int err = -errno;
        close(fd);
        return fail(err);
    }
    const uint64_t size = uint64_t(st.st_size);
    auto *f = static_cast<host_file_t *>(calloc(1, sizeof(host_file_t)));
    // Resolving links gives one file the same name whichever path led to it. If it cannot be
    // resolved, the path as given is used.
    char *real = realpath(path, nullptr);
    char *name = f ? source_host_file_name(real ? real : path, &st) : nullptr;
    free(real);
    // Either allocation may be the one that failed; free accepts null, so one branch covers both.
    if (!f || !name) {
        free(f);
        free(name);
        close(fd);
        return fail(-ENOMEM);
    }
    f->fd = fd;
    f->size = size;
    f->name = name;
    f->modified = st.st_mtim;
    source_t *s = source_new(&host_file_ops, f, nullptr);
    return s ? s : fail(-ENOMEM);
}

// Follows the parents down to the bottom source, so a range or padded view answers for the host
// file beneath it. The outputs are set only when the result is true.
bool source_host_file_modified(source_t *source, int64_t *seconds, uint32_t *nanoseconds)
{
    while (source && source->parent)
        source = source->parent;
    if (!source || source->ops != &host_file_ops)
        return false;
    const struct timespec &t = static_cast<host_file_t *>(source->impl)->modified;
    *seconds = int64_t(t.tv_sec);
    *nanoseconds = uint32_t(t.tv_nsec);
    return true;
}

// Builds path, size and modification second, such as "/data/a.img@4096:1700000000", so a change in
// size or second yields a different name. The caller owns the string.
char *source_host_file_name(const char *real, const struct stat *st)
{
    return util_asprintf("%s@%lu:%lld", real, (unsigned long)st->st_size,
                         (long long)st->st_mtim.tv_sec);
}

// Combines device, inode, and modification and change times to the nanosecond. The path is not
// part of it, so two hard links to one file give the same text.
bool source_host_stat_identity(const struct stat *st, char *out, size_t size)
{
    if (!out || !size)
        return false;
    int n = std::snprintf(out, size, "%llu:%llu:%lld.%09ld:%lld.%09ld",
                          (unsigned long long)st->st_dev, (unsigned long long)st->st_ino,
                          (long long)st->st_mtim.tv_sec, (long)st->st_mtim.tv_nsec,
                          (long long)st->st_ctim.tv_sec, (long)st->st_ctim.tv_nsec);
    // snprintf returns the length it needed, so a text that did not fit is refused; a truncated
    // identity could match that of another file.
    return n > 0 && size_t(n) < size;
}

// Relaxed order makes only the pointer itself atomic. Data the hook depends on must be made
// visible to reading threads by other means.
void source_host_set_read_hook(source_host_read_hook_fn hook)
{
    host_read_hook.store(hook, std::memory_order_relaxed);
}

// Asks the open descriptor, not the path, so it describes the file being read even if the path now
// leads elsewhere. Unlike source_host_file_modified it does not follow parents: a view of a host
// file gives false.
bool source_host_file_stat(source_t *source, struct stat *st)
{
    return source && source->ops == &host_file_ops &&
           fstat(static_cast<host_file_t *>(source->impl)->fd, st) == 0;
}

bool source_host_file_identity(source_t *source, char *out, size_t size)
{
    struct stat st;
    return source_host_file_stat(source, &st) && source_host_stat_identity(&st, out, size);
}

// On failure the text stored through error belongs to the caller; without an error pointer it is
// released here.
source_t *source_open_file(const char *path, char **error)
{
    if (error)
        *error = nullptr;
    auto fail = [error](char *text) -> source_t * {
        if (error)
            *error = text;
        else
            util_free(text);
        return nullptr;
    };
    const char *shown = path ? path : "";
    FILE *stream = path ? fopen(path, "rb") : nullptr;
    if (!stream)
        return fail(
            util_error_printf("cannot open '%s': %s", shown, strerror(path ? errno : EINVAL)));
    if (fseeko(stream, 0, SEEK_END) != 0) {
        // Saved before fclose, which may change errno.
        int err = errno;
        fclose(stream);
        return fail(util_error_printf("cannot determine size of '%s': %s", shown, strerror(err)));
    }
    // The position after seeking to the end is the size. The stream may stay there, because each
    // read seeks first.
    off_t end = ftello(stream);
    if (end < 0) {
        int err = errno;
        fclose(stream);
        return fail(util_error_printf("cannot determine size of '%s': %s", shown, strerror(err)));
    }
    auto *f = static_cast<buffered_file_t *>(calloc(1, sizeof(buffered_file_t)));
    char *name = strdup(shown);
    if (!f || !name) {
        free(f);
        free(name);
        fclose(stream);
        return fail(util_error_printf("out of memory opening '%s'", shown));
    }
    f->stream = stream;
    f->size = uint64_t(end);
    f->name = name;
    source_t *s = source_new(&buffered_file_ops, f, nullptr);
    return s ? s : fail(util_error_printf("out of memory opening '%s'", shown));
}

// With owned set, the buffer is taken over even when allocating the record or the name fails: it
// is freed on those paths, so the caller must not free it again.
source_t *source_new_memory(const void *buffer, size_t length, bool owned, const char *name)
{
    auto *m = static_cast<memory_t *>(calloc(1, sizeof(memory_t)));
    if (!m) {
        if (owned)
            free(const_cast<void *>(buffer));
        return nullptr;
    }
    m->data = static_cast<const uint8_t *>(buffer);
    // A null buffer counts as empty whatever the length, so memory_read returns before touching
    // the pointer.
    m->size = buffer ? length : 0;
    m->owned = owned;
    m->name = name ? strdup(name) : m->address_name;
    if (!m->name) {
        m->name = m->address_name;
        memory_destroy_record(m);
        return nullptr;
    }
    if (!name)
        snprintf(m->address_name, sizeof m->address_name, "mem:%p+%zu", buffer, m->size);
    return source_new(&memory_ops, m, nullptr);
}

source_t *source_new_range(source_t *parent, uint64_t offset, uint64_t length, const char *name)
{
    if (!parent)
        return nullptr;
    uint64_t total = source_size(parent);
    auto *r = static_cast<range_t *>(calloc(1, sizeof(range_t)));
    if (!r)
        return nullptr;
    // Clamping start first keeps the subtraction on the next line from wrapping. In a parent of
    // 1000 bytes, 500 at 900 becomes 100 at 900, and any offset past the end gives an empty range
    // at 1000.
    r->start = std::min(offset, total);
    r->length = std::min(length, total - r->start);
    r->name = name ? strdup(name)
                   : util_asprintf("%s@%lu+%lu", source_name(parent), (unsigned long)r->start,
                                   (unsigned long)r->length);
    if (!r->name) {
        free(r);
        return nullptr;
    }
    return source_new(&range_ops, r, parent);
}

source_t *source_new_padded(source_t *parent, uint64_t padded_size, uint64_t overlay_offset,
                            const void *overlay, size_t overlay_length)
{
    if (!parent)
        return nullptr;
    uint64_t parent_size = source_size(parent);
    // A view must add at least one byte of padding; an equal or smaller size returns null.
    if (padded_size <= parent_size)
        return nullptr;
    // The overlay must lie wholly in the padding. Checking the offset before subtracting avoids
    // wrapping: with a padded size of 4096 and an overlay at 4000, 96 bytes fit and 97 are
    // refused.
    if (overlay_length &&
        (!overlay || overlay_offset < parent_size || overlay_offset > padded_size ||
         overlay_length > padded_size - overlay_offset))
        return nullptr;
    auto *p = static_cast<padded_t *>(calloc(1, sizeof(padded_t)));
    if (!p)
        return nullptr;
    p->size = padded_size;
    p->parent_size = parent_size;
    p->overlay_offset = overlay_offset;
    p->overlay_length = overlay_length;
    p->name = util_asprintf("%s#pad%lu", source_name(parent), (unsigned long)padded_size);
    p->overlay = overlay_length ? static_cast<uint8_t *>(malloc(overlay_length)) : nullptr;
    // A null overlay is a failure only if there were bytes to copy.
    if (!p->name || (overlay_length && !p->overlay)) {
        free(p->name);
        free(p->overlay);
        free(p);
        return nullptr;
    }
    if (overlay_length)
        std::memcpy(p->overlay, overlay, overlay_length);
    return source_new(&padded_ops, p, parent);
}

const sink_ops_t *source_memory_sink(void)
{
    return &memory_sink_ops;
}
