// The generic source calls, the exact read with its not-ready rule, the
// whole-source and probe readers, and the path opener with its sidecars.
#include "core/storage/source.h"

#include "core/storage/applesingle.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Counts not-ready answers in a row: source_read resets its count whenever bytes arrive, so only a
// read stuck at one offset gives up, on the 4097th answer.
constexpr int NOT_READY_LIMIT = 4096;
constexpr uint64_t CAPPED_READ_LIMIT = uint64_t(1024) << 20;
// 16 MiB is 16777216 bytes, which leaves 65536 for the header and the other entries.
constexpr uint64_t SIDECAR_CAP = 16842752;  // a 16 MiB fork and its container

// Null selects the local opener. It is a plain pointer without a lock, so set it while no other
// thread is opening a source.
source_open_fn open_hook;

// Jobs read on their own threads: each keeps its own reason.
thread_local char failure_text[512];

}  // namespace

void source_note_failure(const char *text)
{
    // Text beyond 511 characters is cut and the result always ends in a zero. NULL becomes "",
    // which source_failure_text takes as no reason given.
    std::snprintf(failure_text, sizeof failure_text, "%s", text ? text : "");
}

const char *source_failure(void)
{
    // This points into the thread's own buffer, so the next note on the same thread overwrites it;
    // copy the text to keep it.
    return failure_text;
}

const char *source_failure_text(int error)
{
    // A noted text wins whatever error says, which is why a reason left from an earlier read has
    // to be cleared before the next one.
    return failure_text[0] ? failure_text : std::strerror(error < 0 ? -error : error);
}

source_t *source_new(const source_ops_t *ops, void *impl, source_t *parent)
{
    auto *s = static_cast<source_t *>(calloc(1, sizeof(source_t)));
    if (!s) {
        // The kind's destroy sees the usual record, so impl never leaks.
        if (ops && ops->destroy) {
            // A record on the stack, with no references and no parent: destroy may free impl but
            // not the record itself. The parent has not been retained yet, so there is nothing to
            // give back.
            source_t temp = {ops, impl, nullptr, 0};
            ops->destroy(&temp);
        }
        return nullptr;
    }
    s->ops = ops;
    s->impl = impl;
    // The new source takes a reference of its own; the caller still holds, and must release, the
    // one it came with.
    s->parent = source_retain(parent);
    s->refs = 1;
    return s;
}

// The four forwarders use the generic calls, not the parent's table, so a missing parent or an
// empty slot gives the usual defaults: size 0, name "", compression 0, SOURCE_EXTENT_NONE.
uint64_t source_parent_size(source_t *source)
{
    return source_size(source->parent);
}

const char *source_parent_name(source_t *source)
{
    return source_name(source->parent);
}

int32_t source_parent_compression(source_t *source)
{
    return source_compression(source->parent);
}

int32_t source_parent_extent(source_t *source, uint64_t offset, uint64_t *start, uint64_t *length)
{
    return source_extent(source->parent, offset, start, length);
}

source_t *source_retain(source_t *source)
{
    if (source)
        source->refs++;
    return source;
}

void source_release(source_t *source)
{
    // With A over B over C, one reference each, dropping A frees all three in turn. If B is also
    // held elsewhere, its count goes from 2 to 1 and the loop stops there, leaving C alone.
    while (source && --source->refs <= 0) {
        // Read before the free below, after which the record is gone.
        source_t *parent = source->parent;
        if (source->ops && source->ops->destroy)
            source->ops->destroy(source);
        free(source);
        source = parent;
    }
}

int64_t source_read_some(source_t *source, uint64_t offset, void *buffer, uint64_t length)
{
    if (!source || !source->ops || !source->ops->read)
        return -EINVAL;
    // Tested after the slot check, so a read of no bytes without a source is still -EINVAL here,
    // while source_read answers 0 to it.
    if (length == 0)
        return 0;
    return source->ops->read(source, offset, buffer, length);
}

uint64_t source_size(source_t *source)
{
    return source && source->ops && source->ops->size ? source->ops->size(source) : 0;
}

const char *source_name(source_t *source)
{
    const char *name =
        source && source->ops && source->ops->name ? source->ops->name(source) : nullptr;
    return name ? name : "";
}

int source_compression(source_t *source)
{
    return source && source->ops && source->ops->compression ? source->ops->compression(source) : 0;
}

int source_extent(source_t *source, uint64_t offset, uint64_t *start, uint64_t *length)
{
    if (!source || !source->ops || !source->ops->extent)
        return SOURCE_EXTENT_NONE;
    // The operation gets valid pointers even when the caller passed NULL, and one that sets
    // neither yields 0 and 0. Without an extent slot the caller's values are not written at all.
    uint64_t s = 0, n = 0;
    int kind = source->ops->extent(source, offset, &s, &n);
    if (start)
        *start = s;
    if (length)
        *length = n;
    return kind;
}

int source_fetch(source_t *source, int32_t wait)
{
    for (source_t *s = source; s; s = s->parent) {
        if (s->ops && s->ops->fetch)
            return s->ops->fetch(s, wait);
    }
    return 0;
}

int source_read(source_t *source, uint64_t offset, void *buffer, uint64_t length)
{
    if (length == 0)
        return 0;
    if (!source || !source->ops || !source->ops->read)
        return -EINVAL;
    auto *out = static_cast<uint8_t *>(buffer);
    int not_ready = 0;
    while (length > 0) {
        int64_t n = source->ops->read(source, offset, out, length);
        if (n == -EAGAIN) {
            if (not_ready >= NOT_READY_LIMIT)
                return -EAGAIN;
            not_ready++;
            // When no source in the chain has a fetch this answers 0, and the loop just reads
            // again until the limit. A fetch that is itself not ready also leads to another read;
            // other errors end the call.
            int rc = source_fetch(source, -1);
            if (rc < 0 && rc != -EAGAIN)
                return rc;
            continue;
        }
        if (n < 0)
            return int(n);
        if (n == 0)
            return -EIO;  // the source ended before the request did
        // A read that claims more than was asked for must not wrap length below zero or push out
        // past the buffer.
        uint64_t got = uint64_t(n) < length ? uint64_t(n) : length;
        not_ready = 0;
        offset += got;
        out += got;
        length -= got;
    }
    return 0;
}

int source_read_all(source_t *source, uint64_t cap, uint8_t **data, size_t *size)
{
    // Cleared before any check, so that after a failure the caller finds NULL and 0 and may free
    // the result regardless.
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!source || !data || !size)
        return -EINVAL;
    if (!source->ops || !source->ops->read)
        return -EINVAL;
    uint64_t total = source_size(source);
    // Compared before allocating, so an oversized source costs no memory. A size equal to cap
    // passes.
    if (total > cap)
        return -EFBIG;
    if (total == 0)
        return 0;
    if (total > SIZE_MAX)
        return -ENOMEM;
    auto *buffer = static_cast<uint8_t *>(malloc(size_t(total)));
    if (!buffer)
        return -ENOMEM;
    // The reported size is taken as a promise: a source that ends sooner gives -EIO, and the
    // partial data is freed rather than returned.
    int rc = source_read(source, 0, buffer, total);
    if (rc != 0) {
        free(buffer);
        return rc;
    }
    *data = buffer;
    *size = size_t(total);
    return 0;
}

source_read_all_result_t source_read_all_capped(source_t *source, char **error)
{
    source_read_all_result_t result = {nullptr, 0, false};
    if (error)
        *error = nullptr;
    // An empty source returns with ok false and *error NULL, so callers have to test ok, not the
    // error text.
    uint64_t total = source_size(source);
    if (total == 0)
        return result;
    const char *name = source_name(source);
    char *text = nullptr;
    if (total > CAPPED_READ_LIMIT) {
        text = util_error_printf("'%s' is %lu bytes, over the %u MiB limit", name,
                                 (unsigned long)total, 1024u);
    } else {
        int rc = source_read_all(source, CAPPED_READ_LIMIT, &result.data, &result.size);
        if (rc == -ENOMEM)
            text = util_error_printf("out of memory reading '%s' (%lu bytes)", name,
                                     (unsigned long)total);
        else if (rc != 0)
            text = util_error_printf("short read on '%s'", name);
        else
            result.ok = true;
    }
    if (error)
        *error = text;
    else
        util_free(text);
    return result;
}

int source_probe_load(source_probe_t *probe, source_t *source)
{
    if (!probe)
        return -EINVAL;
    *probe = {};
    if (!source || !source->ops || !source->ops->read)
        return -EINVAL;
    uint64_t total = source_size(source);
    // For 100000 bytes, head covers 0 to 65535 and tail starts at 34464, so the two overlap and
    // are read separately. At exactly 65536 bytes head is the whole source and nothing more is
    // read.
    size_t head = total < SOURCE_PROBE_WINDOW ? size_t(total) : SOURCE_PROBE_WINDOW;
    size_t tail = total > SOURCE_PROBE_WINDOW ? SOURCE_PROBE_WINDOW : 0;
    // The extra byte holds the closing zero and keeps the allocation from being of size 0 for an
    // empty source.
    auto *buffer = static_cast<uint8_t *>(malloc(head + tail + 1));
    if (!buffer)
        return -ENOMEM;
    int rc = source_read(source, 0, buffer, head);
    if (rc == 0 && tail)
        rc = source_read(source, total - tail, buffer + head, tail);
    if (rc != 0) {
        free(buffer);
        return rc;
    }
    // The zero follows the tail; when there is a separate tail, head runs straight into it, so
    // head_len must be respected.
    buffer[head + tail] = 0;
    probe->buffer = buffer;
    probe->head = buffer;
    probe->head_len = head;
    probe->tail = tail ? buffer + head : buffer;
    probe->tail_len = tail ? tail : head;
    probe->size = total;
    return 0;
}

void source_probe_free(source_probe_t *probe)
{
    if (!probe)
        return;
    // head and tail point into this buffer, so one free covers all. The reset that follows makes a
    // second call harmless.
    free(probe->buffer);
    *probe = {};
}

// --- The path opener ---

namespace {

// The wanted entry of an AppleDouble or AppleSingle sidecar as an owned
// memory source, or NULL when the sidecar does not hold a non-empty one.
source_t *fork_from_sidecar(const std::string &sidecar, int fork)
{
    uint8_t *data = nullptr;
    size_t length = 0;
    // Any failure to read counts as no sidecar, so that the caller goes on to its next candidate.
    if (hostfs_read_file(sidecar.c_str(), SIDECAR_CAP, &data, &length) != 0)
        return nullptr;
    applesingle_t parsed;
    source_t *result = nullptr;
    if (applesingle_parse(data, length, &parsed) == 0) {
        const applesingle_entry_t &entry =
            fork == SOURCE_FORK_RESOURCE ? parsed.resource_fork : parsed.finder_info;
        if (entry.length) {
            // Finder information is always exactly 32 bytes.
            size_t size =
                fork == SOURCE_FORK_RESOURCE ? entry.length : APPLESINGLE_FINDER_INFO_SIZE;
            // Zeroed so that short Finder information is padded: 16 bytes become 16 and 16 zeros,
            // while 40 would be cut to 32. Copying lets data be freed below.
            auto *copy = static_cast<uint8_t *>(calloc(1, size));
            if (copy) {
                std::memcpy(copy, entry.bytes, entry.length < size ? entry.length : size);
                std::string name = sidecar + (fork == SOURCE_FORK_RESOURCE ? "/rsrc" : "/finf");
                result = source_new_memory(copy, size, true, name.c_str());
            }
        }
    }
    free(data);
    return result;
}

}  // namespace

source_t *source_open_local(const char *path, int fork, int *error)
{
    if (fork == SOURCE_FORK_DATA)
        return source_open_host_file(path, error);
    if (fork != SOURCE_FORK_RESOURCE && fork != SOURCE_FORK_FINDER_INFO) {
        if (error)
            *error = -EINVAL;
        return nullptr;
    }
    std::string p = path ? path : "";
    // For "/a/Game" the candidates are "/a/._Game", then "/a/%Game" and, for the resource fork
    // alone, "/a/Game.rsrc"; the first that holds something wins.
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!base.empty()) {
        for (const char *prefix : {"._", "%"}) {
            if (source_t *s = fork_from_sidecar(dir + prefix + base, fork))
                return s;
        }
    }
    if (fork == SOURCE_FORK_RESOURCE && !p.empty()) {
        std::string rsrc = p + ".rsrc";
        uint64_t size = 0;
        // Opened just to learn the size, then closed and opened anew as a source. An empty file
        // counts as no fork.
        int fd = hostfs_open_regular(rsrc.c_str(), &size, nullptr);
        if (fd >= 0) {
            close(fd);
            if (size > 0)
                return source_open_host_file(rsrc.c_str(), error);
        }
    }
    if (error)
        *error = -ENOENT;
    return nullptr;
}

source_t *source_open(const char *path, int fork, int *error)
{
    if (error)
        *error = 0;
    // The hook replaces the local opener entirely, with no second try when it returns NULL. A hook
    // that wants a host file must call source_open_local, as source_open would lead back into it.
    if (open_hook)
        return open_hook(path, fork, error);
    return source_open_local(path, fork, error);
}

void source_set_open_hook(source_open_fn opener)
{
    open_hook = opener;
}

int source_load_file(const char *path, uint64_t cap, uint8_t **data, size_t *size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!data || !size)
        return -EINVAL;
    int error = 0;
    source_t *source = source_open(path, SOURCE_FORK_DATA, &error);
    if (!source)
        return error ? error : -ENOENT;
    // The bytes land in a buffer of their own, so the source can be released before returning; the
    // caller frees the buffer.
    int rc = source_read_all(source, cap, data, size);
    source_release(source);
    return rc;
}
