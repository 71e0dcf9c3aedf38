// The index print: a pass-through source over a host file that keeps, while
// an archive or disk is opened through it, each range read and a hash of
// its bytes, and reads them again on demand.
#include "core/files/index_print.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/codec/archive.h"
#include "core/codec/checksum.h"
#include "core/storage/source.h"

namespace {

// A run of the file read while recording, joined with the reads that
// continue it up to kJoined bytes.
struct range_t {
    uint64_t offset, length, hash;
};

constexpr uint64_t kJoined = 1u << 20;

struct print_t {
    std::vector<range_t> ranges;
    bool recording = true;
    struct stat at = {};  // the file when recording began
    bool host = false;    // (else a source whose own reads check its file)
    file_watch_t *watch = nullptr;
};

// As an archive's reader sums the runs its members' records are read from.
uint64_t fold_in(uint64_t hash, const void *bytes, uint64_t length)
{
    return crc64_update(hash, bytes, size_t(length));
}

// Whether the file reads now at offset as it did when its sum was taken.
bool reads_as(source_t *file, uint64_t offset, uint64_t length, uint64_t sum,
              std::vector<uint8_t> *buffer)
{
    buffer->resize(size_t(length));
    return source_read(file, offset, buffer->data(), length) == 0 &&
           fold_in(0, buffer->data(), length) == sum;
}

int64_t print_read(source_t *source, uint64_t offset, void *buffer, uint64_t length)
{
    int64_t n = source_read_some(source->parent, offset, buffer, length);
    auto *print = static_cast<print_t *>(source->impl);
    if (n <= 0 || !print->recording)
        return n;
    range_t *last = print->ranges.empty() ? nullptr : &print->ranges.back();
    if (last && last->offset + last->length == offset && last->length + uint64_t(n) <= kJoined) {
        last->hash = fold_in(last->hash, buffer, uint64_t(n));
        last->length += uint64_t(n);
    } else {
        print->ranges.push_back({offset, uint64_t(n), fold_in(0, buffer, uint64_t(n))});
    }
    return n;
}

void print_destroy(source_t *source)
{
    auto *print = static_cast<print_t *>(source->impl);
    file_watch_release(print->watch);
    delete print;
}

constexpr source_ops_t kPrintOps = {.read = print_read,
                                    .size = source_parent_size,
                                    .name = source_parent_name,
                                    .compression = source_parent_compression,
                                    .destroy = print_destroy,
                                    .fetch = nullptr,
                                    .extent = source_parent_extent};

print_t *print_of(source_t *recorder)
{
    return recorder && recorder->ops == &kPrintOps ? static_cast<print_t *>(recorder->impl)
                                                   : nullptr;
}

}  // namespace

source_t *index_print_recorder(source_t *file)
{
    auto *print = new (std::nothrow) print_t;
    if (!print || !file) {
        delete print;
        return nullptr;
    }
    print->host = source_host_file_stat(file, &print->at);
    return source_new(&kPrintOps, print, file);
}

void index_print_stop(source_t *recorder)
{
    if (recorder && recorder->ops == &kPrintOps)
        static_cast<print_t *>(recorder->impl)->recording = false;
}

bool index_print_unchanged(source_t *recorder)
{
    if (!recorder || recorder->ops != &kPrintOps)
        return false;
    const auto *print = static_cast<const print_t *>(recorder->impl);
    std::vector<uint8_t> buffer;
    for (const range_t &r : print->ranges)
        if (!reads_as(recorder->parent, r.offset, r.length, r.hash, &buffer))
            return false;
    return true;
}

bool index_print_holds(source_t *recorder, const archive_head_t *heads, size_t count)
{
    // (A gap of a block or so read with them costs less than a read of its
    // own, on a stick above all.)
    constexpr uint64_t kNear = 512, kSpan = 1u << 20;
    if (!recorder || recorder->ops != &kPrintOps)
        return false;
    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < count;) {
        const uint64_t start = heads[i].offset;
        uint64_t end = start + heads[i].length;
        size_t j = i + 1;
        for (; j < count && heads[j].offset >= end && heads[j].offset - end <= kNear &&
               heads[j].offset + heads[j].length - start <= kSpan;
             j++)
            end = heads[j].offset + heads[j].length;
        buffer.resize(size_t(end - start));
        if (source_read(recorder->parent, start, buffer.data(), end - start) != 0)
            return false;
        for (; i < j; i++)
            if (fold_in(0, buffer.data() + (heads[i].offset - start), heads[i].length) !=
                heads[i].sum)
                return false;
    }
    return true;
}

bool index_print_same_file(source_t *recorder)
{
    struct stat now;
    if (!recorder || recorder->ops != &kPrintOps)
        return false;
    const print_t *print = static_cast<const print_t *>(recorder->impl);
    if (!print->host)
        return true;
    if (!source_host_file_stat(recorder->parent, &now))
        return false;
    const struct stat &at = print->at;
    auto same = [](const timespec &a, const timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // A file whose last name was taken away (another renamed into its place)
    // has its change time moved, not its bytes: no one may open it again.
    return now.st_dev == at.st_dev && now.st_ino == at.st_ino && now.st_size == at.st_size &&
           same(now.st_mtim, at.st_mtim) && (same(now.st_ctim, at.st_ctim) || !now.st_nlink);
}

void index_print_watch(source_t *recorder)
{
    print_t *print = print_of(recorder);
    if (!print || !print->host || print->watch)
        return;
    // A host file's source is named by its real path, then '@' and more.
    const std::string name = source_name(recorder->parent);
    const size_t at = name.rfind('@');
    if (at != std::string::npos)
        print->watch = file_watch_new(name.substr(0, at).c_str(), &print->at);
}

void index_print_watch_as(source_t *recorder, source_t *outer)
{
    print_t *print = print_of(recorder), *up = print_of(outer);
    if (!print || !up || !up->watch || print->watch)
        return;
    file_watch_retain(up->watch);
    print->watch = up->watch;
}

uint64_t index_print_changes(source_t *recorder)
{
    print_t *print = print_of(recorder);
    return print ? file_watch_changes(print->watch) : kFileWatchUntold;
}
