/*
 * Picks an archive format by probing the head of a source, has that format's reader fill a shared
 * archive_t with members, and hands out each member's forks as sources. Opening goes through a
 * table of format ops, and the reader calls back into the helpers here to add entries, heads and
 * links. A fork becomes an empty memory source, a source of the reader's own, a plain range of the
 * archive, or a source that decodes into a sink as it is read. The archive is reference counted
 * and every decoding fork source holds a reference, so such forks outlive the caller's release.
 * Error messages pass through optional char ** arguments, and whoever receives one owns it.
 */
#include "core/codec/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// Bounds archive_unwrap_source_into: after eight layers are peeled it returns the source it has
// reached, even if that is still an archive.
constexpr int kUnwrapSteps = 8;
// Size of a fork source's chunk and the most one decoding step may yield, so a fill overshoots its
// target by less than this.
constexpr uint64_t kFillStep = 65536;

// The order is the order of detection: the first format whose probe accepts the window wins.
const archive_format_ops_t *const kFormats[] = {
    &binhex_format_ops, &macbinary_format_ops, &gzip_format_ops, &sit_format_ops,
    &cpt_format_ops,    &zip_format_ops,       &tar_format_ops,
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

constexpr archive_format_info_t info_of(const archive_format_ops_t &ops)
{
    return {ops.name, ops.single_member, ops.probe};
}

// Must list the formats in the same order as kFormats, because archive_open turns a row's position
// here into an index there. A row left out would stay zeroed at the end, and detection skips a row
// without a probe.
const archive_format_info_t kRows[kFormatCount] = {
    info_of(binhex_format_ops), info_of(macbinary_format_ops), info_of(gzip_format_ops),
    info_of(sit_format_ops),    info_of(cpt_format_ops),       info_of(zip_format_ops),
    info_of(tar_format_ops),
};

// An error out that may be NULL: messages meant for nobody are dropped.
void put_error(char **error, char *message)
{
    // Ownership of the message passes to the caller. What *error held before is overwritten, not
    // freed, and a NULL message stores NULL.
    if (error)
        *error = message;
    else
        util_free(message);
}

void clear_error(char **error)
{
    if (error)
        *error = nullptr;
}

// NULL for an index out of range and for a directory, so fork calls built on it deal with files
// alone.
const archive_entry_t *file_at(const archive_t *a, int32_t index)
{
    const archive_entry_t *e = archive_entry_at(a, index);
    return e && !e->is_dir ? e : nullptr;
}

}  // namespace

// ---- Registry and opening --------------------------------------------------

const archive_format_info_t *archive_formats(size_t *count)
{
    if (count)
        *count = kFormatCount;
    return kRows;
}

const archive_format_info_t *archive_detect_format(const source_probe_t *window)
{
    // A NULL window matches nothing. The pointer returned lies inside kRows, which archive_open
    // relies on to find the matching ops.
    for (size_t i = 0; window && i < kFormatCount; i++)
        if (kRows[i].probe && kRows[i].probe(window))
            return &kRows[i];
    return nullptr;
}

// Shared end of both open calls. It does not clear *error itself and leaves it alone on success;
// the callers here clear it first.
archive_t *archive_open_with(const archive_format_ops_t *ops, source_t *source,
                             const source_probe_t *window, const sink_ops_t *sink,
                             void *sink_context, char **error)
{
    // Zeroed memory matters: archive_release must be able to take down an archive whose reader
    // stopped halfway, and it reads every array pointer and count.
    auto *a = static_cast<archive_t *>(std::calloc(1, sizeof(archive_t)));
    if (!a) {
        put_error(error, util_error_printf("out of memory opening an archive"));
        return nullptr;
    }
    // All of this is set before the reader runs, since the reader may already need the source and
    // a failed open goes through archive_release.
    a->ops = ops;
    a->source = source_retain(source);
    a->sink = sink ? sink : source_memory_sink();
    a->sink_context = sink_context;
    a->refs = 1;
    char *why = nullptr;
    // When open fails, the release below still calls the format's close, so a reader's close must
    // cope with a partly built archive.
    if (ops->open(a, window, &why) != 0) {
        if (!why)
            why = util_error_printf("%s: cannot parse the archive", ops->name);
        put_error(error, why);
        archive_release(a);
        return nullptr;
    }
    // A message left behind by an open that succeeded is dropped.
    util_free(why);
    return a;
}

archive_t *archive_open(source_t *source, const sink_ops_t *sink, void *sink_context, char **error)
{
    clear_error(error);
    source_probe_t window{};
    if (!source || source_probe_load(&window, source) != 0) {
        put_error(error, util_error_printf("cannot read '%s'", source_name(source)));
        return nullptr;
    }
    archive_t *a = nullptr;
    // The row's distance from kRows is the index of its ops in kFormats: the third row selects
    // kFormats[2].
    const archive_format_info_t *row = archive_detect_format(&window);
    if (!row)
        put_error(error, util_error_printf("not a recognised archive"));
    else
        a = archive_open_with(kFormats[row - kRows], source, &window, sink, sink_context, error);
    // The window goes away as soon as the open is over, so a reader must not keep pointers into
    // it.
    source_probe_free(&window);
    return a;
}

// Opens with a named format and runs no probe, so refusing a source of another kind is left to
// that reader's open. The name must match exactly, case included.
archive_t *archive_open_format(const char *name, source_t *source, const sink_ops_t *sink,
                               void *sink_context, char **error)
{
    clear_error(error);
    const archive_format_ops_t *ops = nullptr;
    for (size_t i = 0; name && i < kFormatCount; i++)
        if (std::strcmp(kFormats[i]->name, name) == 0)
            ops = kFormats[i];
    if (!ops) {
        put_error(error, util_error_printf("unknown format '%s'", name ? name : ""));
        return nullptr;
    }
    source_probe_t window{};
    if (!source || source_probe_load(&window, source) != 0) {
        put_error(error, util_error_printf("cannot read '%s'", source_name(source)));
        return nullptr;
    }
    archive_t *a = archive_open_with(ops, source, &window, sink, sink_context, error);
    source_probe_free(&window);
    return a;
}

void archive_release(archive_t *archive)
{
    if (!archive)
        return;
    // Each decoding fork source holds one of these references, so the teardown below waits for the
    // last of them.
    if (--archive->refs > 0)
        return;
    // The format's close comes first, while the source, members and links it may look at still
    // exist.
    if (archive->ops->close)
        archive->ops->close(archive);
    source_release(archive->source);
    archive_index_reset(archive);
    // Just links_named slots hold strings; link_count may be larger, because links past the cap
    // are counted without a path.
    for (int32_t i = 0; i < archive->links_named; i++)
        std::free(archive->links[i]);
    std::free(archive->links);
    std::free(archive->members);
    std::free(archive->heads);
    std::free(archive);
}

// Returns a fork of the first member if that fork is itself an archive, otherwise NULL with no
// message. The caller owns the reference returned.
source_t *archive_single_member(archive_t *archive, int fork)
{
    source_t *s = archive_open_fork(archive, 0, fork, nullptr);
    if (!s)
        return nullptr;
    // Opening the content is the test for a nested archive. An empty fork skips it, and for a fork
    // of inexact length asking the size already decodes it to the end.
    archive_t *trial = nullptr;
    if (source_size(s) > 0)
        trial = archive_open(s, archive->sink, archive->sink_context, nullptr);
    if (!trial) {
        source_release(s);
        return nullptr;
    }
    // The trial archive served as proof alone; the caller opens the source again for itself.
    archive_release(trial);
    return s;
}

// Peels single-member wrappers until something else is reached. A wrapper around a tar gives the
// tar's source, while a wrapper around plain text gives the wrapper itself. The result is a new
// reference, and it is NULL only when the outermost source does not open; later failures end the
// peeling without a message.
source_t *archive_unwrap_source_into(source_t *source, bool try_rsrc, const sink_ops_t *sink,
                                     void *sink_context, char **error)
{
    archive_t *a = archive_open(source, sink, sink_context, error);
    if (!a)
        return nullptr;
    // current holds a reference of its own from here on, so each way out of the loop can return it
    // directly.
    source_t *current = source_retain(source);
    for (int step = 0; step < kUnwrapSteps; step++) {
        // Having exactly one member is not enough: the format must also declare itself a
        // single-member one, so a multi-file format that happens to hold one file is kept.
        if (!a->ops->single_member || a->count != 1)
            break;
        source_t *fork = archive_single_member(a, ARCHIVE_FORK_DATA);
        if (!fork && try_rsrc)
            fork = archive_single_member(a, ARCHIVE_FORK_RSRC);
        // The fork can outlive this release, since a decoding fork source keeps its own reference
        // to the archive it came from.
        archive_release(a);
        a = nullptr;
        // Neither fork was an archive, so the wrapper, not its content, is the answer.
        if (!fork)
            return current;
        source_release(current);
        a = archive_open(fork, sink, sink_context, nullptr);
        current = fork;
        if (!a)
            return current;
    }
    archive_release(a);
    return current;
}

source_t *archive_unwrap_source(source_t *source, bool try_rsrc, char **error)
{
    // A NULL sink makes archive_open_with fall back to the memory sink.
    return archive_unwrap_source_into(source, try_rsrc, nullptr, nullptr, error);
}

// ---- Members ---------------------------------------------------------------

int32_t archive_entry_count(const archive_t *archive)
{
    return archive ? archive->count : 0;
}

// Counts every link but keeps the paths of the first kArchiveLinksNamed alone, which bounds the
// memory an archive full of links can take. Returns -1 out of memory, with both counts unchanged.
int archive_note_link(archive_t *archive, const char *path)
{
    if (archive->link_count >= kArchiveLinksNamed) {
        archive->link_count++;
        return 0;
    }
    // The array gets its full size at the first link and is not grown later; the cap above keeps
    // links_named inside it.
    if (!archive->links) {
        archive->links = static_cast<char **>(std::calloc(kArchiveLinksNamed, sizeof(char *)));
        if (!archive->links)
            return -1;
    }
    char *copy = util_strdup(path);
    if (!copy)
        return -1;
    archive->links[archive->links_named++] = copy;
    archive->link_count++;
    return 0;
}

int32_t archive_link_count(const archive_t *archive)
{
    return archive ? archive->link_count : 0;
}

// NULL for links that were counted past the cap, so a caller looping to archive_link_count must
// expect it.
const char *archive_link_at(const archive_t *archive, int32_t index)
{
    return archive && index >= 0 && index < archive->links_named ? archive->links[index] : nullptr;
}

// The pointer goes into the members array, which archive_add_entry may move; do not hold it across
// an add.
const archive_entry_t *archive_entry_at(const archive_t *archive, int32_t index)
{
    if (!archive || index < 0 || index >= archive->count)
        return nullptr;
    return &archive->members[index];
}

// Sets *heads to the member's run inside the shared heads array and returns its length, or NULL
// and 0 when there is none. Noting another head may move the array.
int32_t archive_entry_heads(const archive_t *archive, int32_t index, const archive_head_t **heads)
{
    const archive_entry_t *e = archive_entry_at(archive, index);
    *heads = e && e->head_count ? archive->heads + e->head_first : nullptr;
    return *heads ? e->head_count : 0;
}

int32_t archive_end_heads(const archive_t *archive, const archive_head_t **heads)
{
    *heads = archive && archive->end_count ? archive->heads + archive->end_first : nullptr;
    return *heads ? archive->end_count : 0;
}

namespace {

// Room in an array of the archive's (members, heads) for one more after
// count: false out of memory.
template <typename T>
bool room_for_one(T **array, int32_t count, int32_t *capacity)
{
    if (count < *capacity)
        return true;
    // Stops before doubling could overflow int32_t. Capacities run 16, 32, 64 and so on, up to
    // 2^30, which is already above INT32_MAX / 2.
    if (*capacity > INT32_MAX / 2)
        return false;
    const int32_t grown_to = *capacity ? *capacity * 2 : 16;
    auto *grown = static_cast<T *>(std::realloc(*array, size_t(grown_to) * sizeof(T)));
    // A failed realloc leaves the old array valid, and as neither pointer nor capacity was changed
    // the archive still owns it.
    if (!grown)
        return false;
    *array = grown;
    *capacity = grown_to;
    return true;
}

bool head_room(archive_t *archive)
{
    return room_for_one(&archive->heads, archive->head_count, &archive->head_capacity);
}

}  // namespace

// Keeps a head's place and CRC-64, not its bytes. The record stays pending until
// archive_take_heads or archive_take_end_heads assigns it.
int archive_note_head(archive_t *archive, uint64_t offset, const void *bytes, uint64_t length)
{
    if (!head_room(archive))
        return -1;
    archive->heads[archive->head_count++] = {offset, length,
                                             crc64_update(0, bytes, size_t(length))};
    return 0;
}

// Appends copies of another entry's heads as pending ones. A NULL entry adds nothing and succeeds;
// on failure the copies made so far stay pending for the caller to drop.
int archive_note_heads_of(archive_t *archive, const archive_entry_t *of)
{
    for (int32_t i = 0; of && i < of->head_count; i++) {
        if (!head_room(archive))
            return -1;
        // Both sides are indexed afresh on each turn because head_room may have moved the array.
        archive->heads[archive->head_count++] = archive->heads[of->head_first + i];
    }
    return 0;
}

namespace {

// The heads noted since as the run at first (count of them).
void take_run(archive_t *archive, int32_t *first, int32_t *count)
{
    *first = archive->heads_pending;
    *count = archive->head_count - archive->heads_pending;
    // heads_pending is the index of the first head nobody owns yet. With 3 pending and a
    // head_count of 5, the run is 2 heads from index 3, and the next run starts at 5.
    archive->heads_pending = archive->head_count;
}

}  // namespace

// Gives the pending heads to entry, or with a NULL entry forgets them by winding head_count back.
// The array keeps its capacity.
void archive_take_heads(archive_t *archive, archive_entry_t *entry)
{
    if (entry)
        take_run(archive, &entry->head_first, &entry->head_count);
    else
        archive->head_count = archive->heads_pending;
}

void archive_take_end_heads(archive_t *archive)
{
    take_run(archive, &archive->end_first, &archive->end_count);
}

// An entry names its heads as one contiguous run, so joining copies both runs to the end and
// points the entry there. With an entry run of 2, a side run of 1 and 8 heads noted, none pending,
// the entry gets 3 heads from index 8. The old records stay in the array unused.
void archive_join_heads(archive_t *archive, archive_entry_t *entry, const archive_entry_t *side)
{
    if (archive_note_heads_of(archive, entry) == 0 && archive_note_heads_of(archive, side) == 0) {
        archive_take_heads(archive, entry);
    } else {
        // Out of memory partway: the copies are dropped and the entry is left with no heads
        // instead of part of them.
        archive_take_heads(archive, nullptr);
        entry->head_count = 0;
    }
}

const char *archive_format_name(const archive_t *archive)
{
    return archive ? archive->ops->name : nullptr;
}

namespace {

// The first member of each path, so that readers adding many members and
// users looking them up do not scan the whole list each time. Members are
// indexed as lookups reach them: a reader sets a new record's path after
// adding it.
struct path_index_t {
    std::unordered_map<std::string, int32_t> first;
    // Members below this number are in the map already; a lookup adds the rest and does not
    // revisit the earlier ones.
    int32_t indexed = 0;
};

}  // namespace

// The index holds copies of the paths, so code that renames or removes members after a lookup has
// to call this; the next lookup rebuilds it.
void archive_index_reset(archive_t *archive)
{
    delete static_cast<path_index_t *>(archive->path_index);
    archive->path_index = nullptr;
}

// Index of the first member with this path, or -1. Slashes around the path asked for are ignored,
// so "/a/b//" finds "a/b"; the members' own paths are compared as stored.
int32_t archive_find_entry(const archive_t *archive, const char *path)
{
    if (!archive || !path)
        return -1;
    while (*path == '/')
        path++;
    size_t n = std::strlen(path);
    while (n > 0 && path[n - 1] == '/')
        n--;
    // A lookup changes the archive despite the const, building or extending the index, so two
    // lookups on one archive must not run at once.
    auto *a = const_cast<archive_t *>(archive);
    if (!a->path_index)
        a->path_index = new (std::nothrow) path_index_t;
    auto *index = static_cast<path_index_t *>(a->path_index);
    // Without memory for the index, a plain scan gives the same answer.
    if (!index) {
        for (int32_t i = 0; i < archive->count; i++) {
            const char *p = archive->members[i].path;
            // path is not terminated at n when slashes were trimmed, hence the bounded compare.
            // The test of p[n] then rejects longer names: "a/bc" does not match "a/b".
            if (std::strncmp(p, path, n) == 0 && p[n] == 0)
                return i;
        }
        return -1;
    }
    // emplace leaves an existing key alone, which makes the first of several equal paths win. A
    // new member needs its path before the next lookup, or it is indexed under the empty one.
    for (; index->indexed < archive->count; index->indexed++)
        index->first.emplace(archive->members[index->indexed].path, index->indexed);
    auto found = index->first.find(std::string(path, n));
    return found == index->first.end() ? -1 : found->second;
}

void archive_entry_record_mode(archive_entry_t *entry, uint32_t mode)
{
    // A mode of 0 counts as not recorded. The mask drops the file type: 0100644 is kept as 0644
    // plus the known flag.
    if (entry && mode)
        entry->mode = ARCHIVE_MODE_KNOWN | (mode & 07777);
}

// Appends a blank record and returns it for the reader to fill. The pointer lasts until the next
// add, which may move the array.
archive_entry_t *archive_add_entry(archive_t *archive)
{
    if (!room_for_one(&archive->members, archive->count, &archive->capacity))
        return nullptr;
    archive_entry_t *e = &archive->members[archive->count++];
    std::memset(e, 0, sizeof *e);
    // Zero is a real offset, so an offset not yet known needs its own mark; archive_open_fork
    // tests for it before serving a range.
    e->data_offset = e->rsrc_offset = ARCHIVE_UNKNOWN;
    return e;
}

// Adds a directory entry for each parent of path that no member has yet: "a/b/c.txt" adds "a" and
// "a/b", in that order, and not the file. Returns -1 out of memory or when the callback refuses.
int archive_add_parent_dirs(archive_t *archive, const char *path, int (*callback)(void *arg),
                            void *arg)
{
    // Working on a copy lets the loop cut the path at each slash, and it keeps path usable even if
    // it points into the members array, which an add may move. Paths beyond 511 bytes are cut.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", path);
    for (char *slash = std::strchr(copy, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        *slash = 0;
        if (archive_find_entry(archive, copy) < 0) {
            archive_entry_t *e = archive_add_entry(archive);
            if (!e)
                return -1;
            e->is_dir = 1;
            std::snprintf(e->path, sizeof e->path, "%s", copy);
            // Runs once the new directory has its path. If it refuses, the entry stays in the
            // list.
            if (callback && callback(arg) != 0)
                return -1;
        }
        *slash = '/';
    }
    return 0;
}

void archive_entry_set_finder_info(archive_entry_t *entry, const uint8_t *info, size_t length)
{
    // Ten bytes are what is used: type in 0 to 3, creator in 4 to 7, flags in 8 and 9, big-endian.
    // A shorter block leaves the entry unchanged.
    if (!entry || !info || length < 10)
        return;
    entry->mac_type = archive_be32(info);
    entry->mac_creator = archive_be32(info + 4);
    entry->finder_flags = archive_be16(info + 8);
}

// Adds one name to a path as exactly one component. After "a", the name "b/c" gives "a/b:c" and
// ".." gives "a/_..". What does not fit is cut silently, and *length is updated to the new end.
void archive_path_append(char *buffer, size_t capacity, size_t *length, const char *name,
                         size_t name_length)
{
    if (capacity == 0)
        return;
    // One byte is held back for the terminator; clamping *length to this keeps each write below
    // inside the buffer.
    size_t limit = capacity - 1;
    size_t n = std::min(*length, limit);
    if (n > 0 && n < limit)
        buffer[n++] = '/';
    // Stays true for an empty name as well, so the underscore both defuses "." and ".." and keeps
    // a nameless entry from vanishing from the path.
    bool dots = true;
    for (size_t i = 0; i < name_length; i++)
        dots = dots && name[i] == '.';
    if (dots && n < limit)
        buffer[n++] = '_';
    // A slash would split the name into two components and a zero byte would end the path early.
    for (size_t i = 0; i < name_length && n < limit; i++)
        buffer[n++] = name[i] == 0 || name[i] == '/' ? ':' : name[i];
    buffer[n] = 0;
    *length = n;
}

bool archive_path_is_safe(const archive_entry_t *entry)
{
    // Refuses an empty or absolute path, then checks each component: an empty one, "." or ".."
    // fails the path. "a//b" and "a/" are therefore refused too.
    if (!entry || !entry->path[0] || entry->path[0] == '/')
        return false;
    const char *p = entry->path;
    while (true) {
        const char *end = std::strchr(p, '/');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        if (!end)
            return true;
        p = end + 1;
    }
}

// ---- Forks -----------------------------------------------------------------

namespace {

// State of a fork that is decoded as far as reads ask. Decoded bytes go to sink from offset 0 up
// to produced, and reads are served from there, so going back does not decode again.
struct archive_fork_source_t {
    archive_t *archive;
    // NULL when the format has no streaming decoder, and again once the fork is complete;
    // fork_fill tells the two apart by complete.
    codec_decoder_t *decoder;
    uint32_t index, fork;
    source_t *sink;
    char *name;
    // Binding from the start when exact is set; otherwise not relied on until fork_finish replaces
    // it with the count decoded.
    uint64_t length;
    uint64_t produced;
    bool exact;
    int32_t access;
    bool complete, failed;
    char *error;  // why it failed, when it can tell
    // One decoding step's output. Not shared between fork sources: the
    // decoder's input may be another fork source filling itself meanwhile.
    uint8_t *chunk;
};

archive_fork_source_t *fork_of(source_t *s)
{
    return static_cast<archive_fork_source_t *>(s->impl);
}

// Fails the fork source for good; why (owned, may be NULL) is what every
// later read reports.
int fork_fail(archive_fork_source_t *f, char *why = nullptr)
{
    // The first reason is kept and later ones are freed, so calling this again on a failed source
    // merely repeats the report.
    f->failed = true;
    if (!f->error)
        f->error = why;
    else
        util_free(why);
    if (f->error)
        source_note_failure(f->error);
    return -5;
}

// Writes decoded bytes at the end of what the sink holds.
int fork_put(archive_fork_source_t *f, const uint8_t *bytes, uint64_t n)
{
    // produced never passes an exact length because of this check, so the subtraction cannot wrap.
    // With a length of 100 and 90 produced, a block of 20 fails.
    if (f->exact && n > f->length - f->produced)
        return fork_fail(f, util_error_printf("fork decodes to more than its %llu bytes",
                                              (unsigned long long)f->length));
    // A short write counts as a failure, since produced must match what the sink really holds.
    if (n && f->archive->sink->write(f->sink, f->produced, bytes, n) != int64_t(n))
        return fork_fail(f);
    f->produced += n;
    return 0;
}

// Ends decoding: an inexact fork learns its length here, while an exact one that came out short
// fails.
int fork_finish(archive_fork_source_t *f)
{
    if (!f->exact)
        f->length = f->produced;
    else if (f->produced != f->length)
        return fork_fail(f,
                         util_error_printf("fork decoded to %lld of %llu bytes",
                                           (long long)f->produced, (unsigned long long)f->length));
    if (f->archive->sink->finish)
        f->archive->sink->finish(f->sink);
    f->complete = true;
    // Reads need just the sink from now on, so the decoder and chunk go early instead of waiting
    // for the source's last release.
    codec_decoder_free(f->decoder);
    f->decoder = nullptr;
    std::free(f->chunk);
    f->chunk = nullptr;
    return 0;
}

// A decoder's failure in the format's words, or in the decoder's own.
char *decoding_failure(archive_fork_source_t *f, int status)
{
    archive_t *a = f->archive;
    char *why = a->ops->failure_text
                    ? a->ops->failure_text(a, int32_t(f->index), int(f->fork), status, f->decoder)
                    : nullptr;
    return why ? why : util_error_printf("%s", archive_decoder_words(f->decoder, status));
}

// Decodes until produced reaches target or the fork ends. Zero means no failure, not that target
// was reached; ARCHIVE_UNKNOWN as the target runs to the end.
int fork_fill(archive_fork_source_t *f, uint64_t target)
{
    // A failed fork stays failed, and bytes already decoded are refused along with the rest.
    if (f->failed)
        return fork_fail(f);
    // The sink's storage is created at the first fill, so a fork that is opened but not read takes
    // none. The size is passed on only if it is exact.
    if (!f->sink) {
        f->sink = f->archive->sink->create(f->archive->sink_context, f->name,
                                           f->exact ? f->length : ARCHIVE_UNKNOWN);
        if (!f->sink) {
            f->failed = true;
            return -12;
        }
    }
    // Must come before the decoder test: a finished fork has no decoder either and would be
    // extracted a second time.
    if (f->complete)
        return 0;
    // Without a decoder the format extracts the whole fork in one go, whatever the target. A
    // message in why is the sign of failure.
    if (!f->decoder) {
        archive_buffer_t whole{};
        char *why = nullptr;
        f->archive->ops->extract(&whole, f->archive, int32_t(f->index), int(f->fork), &why);
        int rc = why ? fork_fail(f, why) : fork_put(f, whole.data, whole.length);
        archive_buffer_free(&whole);
        return rc == 0 ? fork_finish(f) : rc;
    }
    if (!f->chunk && !(f->chunk = static_cast<uint8_t *>(std::malloc(kFillStep))))
        return fork_fail(f);
    // Works in steps of up to 64 KiB: for a target of 100000, two full steps leave 131072 bytes
    // produced, and the surplus waits in the sink for later reads.
    while (f->produced < target) {
        size_t got = 0;
        int status = codec_decoder_read(f->decoder, f->chunk, kFillStep, &got);
        if (status < 0)
            return fork_fail(f, decoding_failure(f, status));
        if (fork_put(f, f->chunk, got) != 0)
            return fork_fail(f);
        // A status of 1 marks the end. It is tested after fork_put because the last step may bring
        // bytes as well.
        if (status == 1)
            return fork_finish(f);
    }
    return 0;
}

int64_t fork_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    archive_fork_source_t *f = fork_of(s);
    // With an inexact length still unsettled, a read cannot be clipped to the fork's size, so it
    // decodes first and is then clipped to what came out.
    if (!f->exact && !f->complete) {
        // An offset plus length that wraps around is turned into a request for everything.
        uint64_t target = offset + length < offset ? ARCHIVE_UNKNOWN : offset + length;
        int rc = fork_fill(f, target);
        if (rc < 0)
            return rc;
        if (!f->complete) {
            if (offset >= f->produced)
                return 0;
            return source_read_some(f->sink, offset, buffer,
                                    std::min(length, f->produced - offset));
        }
    }
    // length is final from here on: either it was exact or the fill above reached the end.
    if (offset >= f->length)
        return 0;
    uint64_t n = std::min(length, f->length - offset);
    int rc = fork_fill(f, offset + n);
    if (rc < 0)
        return rc;
    return source_read_some(f->sink, offset, buffer, n);
}

// For an inexact fork this decodes everything to learn the size. If that fails, the bytes produced
// up to then are reported.
uint64_t fork_size(source_t *s)
{
    archive_fork_source_t *f = fork_of(s);
    if (f->exact || f->complete || fork_fill(f, ARCHIVE_UNKNOWN) == 0)
        return f->complete || f->exact ? f->length : f->produced;
    return f->produced;
}

const char *fork_name(source_t *s)
{
    return fork_of(s)->name;
}

int32_t fork_compression(source_t *s)
{
    archive_fork_source_t *f = fork_of(s);
    // A complete fork reads straight from its sink, so it no longer counts as compressed.
    return f->complete ? 0 : f->access;
}

void fork_destroy(source_t *s)
{
    archive_fork_source_t *f = fork_of(s);
    // The decoder goes before the reference on its archive is dropped, as that may be the last one
    // and close the archive.
    codec_decoder_free(f->decoder);
    std::free(f->chunk);
    source_release(f->sink);
    archive_release(f->archive);
    std::free(f->name);
    util_free(f->error);
    std::free(f);
}

const source_ops_t kForkOps = {fork_read,    fork_size, fork_name, fork_compression,
                               fork_destroy, nullptr,   nullptr};

}  // namespace

// Takes ownership of decoder, also on failure. A NULL decoder is allowed and makes the first fill
// use the format's extract.
source_t *archive_new_fork_source(archive_t *archive, int32_t index, int fork, const char *name,
                                  uint64_t length, bool length_exact, int32_t access,
                                  codec_decoder_t *decoder)
{
    auto *f = static_cast<archive_fork_source_t *>(std::calloc(1, sizeof(archive_fork_source_t)));
    char *copy = util_strdup(name ? name : "");
    if (!f || !copy) {
        std::free(f);
        std::free(copy);
        codec_decoder_free(decoder);
        return nullptr;
    }
    // Counted once both allocations have succeeded, so the failure path above has no reference to
    // give back.
    archive->refs++;
    *f = archive_fork_source_t{archive, decoder, uint32_t(index), uint32_t(fork), nullptr, copy,
                               length,  0,       length_exact,    access,         false,   false,
                               nullptr, nullptr};
    return source_new(&kForkOps, f, nullptr);
}

namespace {

// A stored fork read through the range below it (its parent), with its sum
// taken over the bytes read in order from the start; checked is how far that
// has come.
struct checked_range_t {
    uint64_t length;
    // Every byte below this offset has gone into running; it moves forward without gaps.
    uint64_t checked;
    // running is the sum over the first checked bytes and must equal stated once checked reaches
    // length.
    uint32_t kind, stated, running;
    bool failed;
    char *mismatch;
};

checked_range_t *checked_of(source_t *s)
{
    return static_cast<checked_range_t *>(s->impl);
}

int64_t checked_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    checked_range_t *c = checked_of(s);
    if (c->failed) {
        source_note_failure(c->mismatch);
        return -5;
    }
    int64_t n = source_read_some(s->parent, offset, buffer, length);
    // Reads that start past the summed part or end inside it pass through unsummed. A reader that
    // jumps around and leaves a gap therefore gets its bytes without the sum being settled.
    if (n <= 0 || offset > c->checked || offset + uint64_t(n) <= c->checked)
        return n;
    // Sums just the new tail of an overlapping read: with 100 bytes checked, a read of 50 at
    // offset 80 skips 20 and adds 30, moving checked to 130.
    const uint8_t *fresh = static_cast<const uint8_t *>(buffer) + (c->checked - offset);
    uint64_t count = offset + uint64_t(n) - c->checked;
    c->running = codec_check_update(c->kind, c->running, fresh, count);
    c->checked += count;
    // The mismatch shows in the read that completes the sum. That read fails although its buffer
    // was filled, and so does each later one.
    if (c->checked == c->length && c->running != c->stated) {
        c->failed = true;
        source_note_failure(c->mismatch);
        return -5;
    }
    return n;
}

void checked_destroy(source_t *s)
{
    checked_range_t *c = checked_of(s);
    util_free(c->mismatch);
    std::free(c);
}

const source_ops_t kCheckedOps = {checked_read,        source_parent_size,
                                  source_parent_name,  source_parent_compression,
                                  checked_destroy,     nullptr,
                                  source_parent_extent};

}  // namespace

// Takes ownership of mismatch, the message for a sum that differs, and frees it if the source
// cannot be built.
source_t *archive_new_checked_range(archive_t *archive, uint64_t offset, uint64_t length,
                                    const char *name, uint32_t check_kind, uint32_t stated,
                                    char *mismatch)
{
    source_t *range = source_new_range(archive->source, offset, length, name);
    auto *c = static_cast<checked_range_t *>(std::calloc(1, sizeof(checked_range_t)));
    if (!range || !c) {
        source_release(range);
        std::free(c);
        util_free(mismatch);
        return nullptr;
    }
    *c = checked_range_t{source_size(range), 0, check_kind, stated, 0, false, mismatch};
    source_t *s = source_new(&kCheckedOps, c, range);
    source_release(range);
    return s;
}

// Builds names such as "disk.sit/folder/file", with "/rsrc" added for a resource fork. A result
// longer than the buffer is cut.
void archive_member_source_name(archive_t *archive, int32_t index, int fork, char *buffer,
                                size_t size)
{
    const archive_entry_t *e = archive_entry_at(archive, index);
    std::snprintf(buffer, size, "%s/%s%s", source_name(archive ? archive->source : nullptr),
                  e ? e->path : "", fork == ARCHIVE_FORK_RSRC ? "/rsrc" : "");
}

// Tries the cheapest way to the bytes first: an empty source, the format's own source, a range of
// the archive, then a decoding source. The caller owns the result; NULL comes with a message.
source_t *archive_open_fork(archive_t *archive, int32_t index, int fork, char **error)
{
    clear_error(error);
    const archive_entry_t *e = file_at(archive, index);
    if (!e) {
        put_error(error, util_error_printf("no such file in the archive"));
        return nullptr;
    }
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    // Any value other than the resource fork's means the data fork, so the format hooks see one of
    // two values.
    fork = rsrc ? ARCHIVE_FORK_RSRC : ARCHIVE_FORK_DATA;
    if (archive->ops->prepare) {
        char *why = nullptr;
        if (archive->ops->prepare(archive, index, fork, &why) != 0) {
            put_error(error, why ? why : util_error_printf("no such file in the archive"));
            return nullptr;
        }
        util_free(why);
        // prepare may have filled in this member or added others and so moved the array; the
        // earlier pointer is not to be used.
        e = &archive->members[index];
    }
    char name[1024];
    archive_member_source_name(archive, index, fork, name, sizeof name);
    uint64_t length = rsrc ? e->rsrc_length : e->data_length;
    uint64_t offset = rsrc ? e->rsrc_offset : e->data_offset;
    int32_t access = rsrc ? e->rsrc_access : e->data_access;
    // A format without the hook vouches for its lengths. A length of 0 that is not exact must
    // still be decoded, as the fork may hold bytes.
    bool exact = !archive->ops->size_exact || archive->ops->size_exact(archive, index, fork);
    if (length == 0 && exact)
        return source_new_memory(nullptr, 0, false, name);
    char *why = nullptr;
    // The format may answer with a source, refuse with a message, or decline by giving neither, in
    // which case the general ways below are tried.
    if (archive->ops->open_source) {
        source_t *s = archive->ops->open_source(archive, index, fork, &why);
        if (s || why) {
            put_error(error, why);
            return s;
        }
    }
    // Stored bytes at a known offset need no decoder or sink; reads go directly to the archive's
    // source.
    if (access == ARCHIVE_ACCESS_STORED && offset != ARCHIVE_UNKNOWN)
        return source_new_range(archive->source, offset, length, name);
    codec_decoder_t *decoder = nullptr;
    // No decoder and no message means the format cannot stream this fork, and the fork source will
    // call extract instead.
    if (archive->ops->open_decoder) {
        decoder = archive->ops->open_decoder(archive, index, fork, &why);
        if (!decoder && why) {
            put_error(error, why);
            return nullptr;
        }
    }
    source_t *s =
        archive_new_fork_source(archive, index, fork, name, length, exact, access, decoder);
    if (!s)
        put_error(error, util_error_printf("out of memory opening a fork"));
    return s;
}

void archive_extract_fork(archive_buffer_t *out, archive_t *archive, int32_t index, int fork,
                          char **error)
{
    clear_error(error);
    *out = archive_buffer_t{};
    const archive_entry_t *e = file_at(archive, index);
    if (!e) {
        put_error(error, util_error_printf("no such file in the archive"));
        return;
    }
    fork = fork == ARCHIVE_FORK_RSRC ? ARCHIVE_FORK_RSRC : ARCHIVE_FORK_DATA;
    // An empty fork succeeds with an empty buffer and never reaches the format.
    if ((fork == ARCHIVE_FORK_RSRC ? e->rsrc_length : e->data_length) == 0)
        return;
    char *why = nullptr;
    archive->ops->extract(out, archive, index, fork, &why);
    // The message decides: whatever was extracted before a failure is freed, so the caller gets
    // bytes or a reason, not both.
    if (why)
        archive_buffer_free(out);
    put_error(error, why);
}

// The decoder's own message is the more specific one; the text for the status is used when it left
// none.
const char *archive_decoder_words(const codec_decoder_t *decoder, int status)
{
    const char *own = codec_decoder_error(decoder);
    return own[0] ? own : codec_status_text(status);
}

// Decodes a whole fork into one owned buffer. The decoder is consumed on every path, and on
// failure out stays empty.
void archive_decode_fork(archive_buffer_t *out, codec_decoder_t *decoder, uint64_t length,
                         const char *name, archive_decode_hook_t hook, void *hook_arg, char **error)
{
    clear_error(error);
    *out = archive_buffer_t{};
    const char *p1 = name ? name : "", *p2 = name ? ": " : "";
    // The length is the archive's own claim, so it is held to the limit before any memory is asked
    // for.
    if (length > ARCHIVE_MEMBER_LIMIT) {
        put_error(error, util_error_printf("%s%sfork declares %llu bytes, over the %u MiB limit",
                                           p1, p2, (unsigned long long)length, 1024u));
        codec_decoder_free(decoder);
        return;
    }
    // At least one byte is requested, so NULL can only mean out of memory.
    auto *bytes = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (!bytes) {
        put_error(error, util_error_printf("out of memory allocating %llu bytes",
                                           (unsigned long long)length));
        codec_decoder_free(decoder);
        return;
    }
    // Runs for a length of 0 too, so a stream that is broken or holds more than it declared is
    // still reported.
    int64_t got = codec_decode_exact(decoder, bytes, length);
    if (got == int64_t(length)) {
        if (length == 0)
            std::free(bytes);
        else
            *out = archive_buffer_t{bytes, length, 1};
        codec_decoder_free(decoder);
        return;
    }
    std::free(bytes);
    char *why = nullptr;
    // The hook is asked about decoder errors alone, not about a fork that ended short, and its
    // text replaces the general wording.
    if (got < 0 && hook)
        why = hook(int(got), decoder, hook_arg);
    if (why) {
    } else if (got >= 0) {
        why = util_error_printf("%s%sfork decoded to %lld of %llu bytes", p1, p2, (long long)got,
                                (unsigned long long)length);
    } else {
        const char *own = codec_decoder_error(decoder);
        if (got == CODEC_E_TOO_BIG && !own[0])
            why = util_error_printf("%s%sfork decodes to more than its %llu bytes", p1, p2,
                                    (unsigned long long)length);
        else
            why = util_error_printf("%s%s%s", p1, p2, archive_decoder_words(decoder, int(got)));
    }
    put_error(error, why);
    // Freed last because the message above may be taken from the decoder's own text.
    codec_decoder_free(decoder);
}

// Returns a malloc'd copy the caller frees, or NULL with a message. A length of 0 still gives a
// non-NULL buffer, and *error is not touched on success.
uint8_t *archive_read_range(archive_t *archive, uint64_t offset, uint64_t length, const char *what,
                            char **error)
{
    uint64_t total = source_size(archive->source);
    // Subtracting instead of adding keeps huge values from wrapping: with a total of 100 and an
    // offset of 90, a length of 20 fails against the 10 left.
    if (offset > total || length > total - offset) {
        put_error(error, util_error_printf("%s extends past archive end", what));
        return nullptr;
    }
    if (length > ARCHIVE_MEMBER_LIMIT) {
        put_error(error, util_error_printf("%s is %lu bytes, over the %u MiB limit", what,
                                           (unsigned long)length, 1024u));
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (!bytes) {
        put_error(error, util_error_printf("out of memory reading %s", what));
        return nullptr;
    }
    if (source_read(archive->source, offset, bytes, length) != 0) {
        std::free(bytes);
        put_error(error, util_error_printf("cannot read %s", what));
        return nullptr;
    }
    return bytes;
}

namespace {

// Input state of a range decoder: at moves towards end as the decoder asks for bytes, and the
// source reference is its own.
struct range_reader_t {
    source_t *source;
    uint64_t at, end;
};

int64_t range_read(void *user, void *buf, size_t cap)
{
    auto *r = static_cast<range_reader_t *>(user);
    uint64_t n = std::min<uint64_t>(cap, r->end - r->at);
    if (n == 0)
        return 0;
    // The position moves only after a successful read, and 0 is returned just at the end of the
    // range.
    int rc = source_read(r->source, r->at, buf, n);
    if (rc < 0)
        return rc;
    r->at += n;
    return int64_t(n);
}

void range_close(void *user)
{
    auto *r = static_cast<range_reader_t *>(user);
    source_release(r->source);
    std::free(r);
}

}  // namespace

// Decodes straight from a range of source without loading it first. name serves the messages alone
// and may be NULL.
codec_decoder_t *archive_open_range_decoder(source_t *source, uint64_t offset, uint64_t length,
                                            uint32_t method, const codec_decoder_spec_t *spec,
                                            const char *name, char **error)
{
    auto *r = static_cast<range_reader_t *>(std::malloc(sizeof(range_reader_t)));
    if (!r) {
        put_error(error, util_error_printf("%s: out of memory", name ? name : "peeler"));
        return nullptr;
    }
    uint64_t end = offset + length < offset ? ARCHIVE_UNKNOWN : offset + length;
    *r = range_reader_t{source_retain(source), offset, end};
    // A copy, so the caller's spec is unchanged. Whatever input, reader or close it named is
    // replaced by the range's; its other settings carry over.
    codec_decoder_spec_t s = *spec;
    s.input = nullptr;
    s.input_len = 0;
    s.read = range_read;
    s.user = r;
    s.close = range_close;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(method, &s, &status);
    if (!d)
        put_error(error, util_error_printf("%s%s%s: %s", name ? name : "", name ? ": " : "",
                                           codec_method_name(method), codec_status_text(status)));
    return d;
}

void archive_buffer_copy(archive_buffer_t *out, const void *bytes, uint64_t length, char **error)
{
    clear_error(error);
    *out = archive_buffer_t{};
    if (!bytes || length == 0)
        return;
    // The comparison matters where size_t is narrower than 64 bits: there malloc would quietly get
    // a truncated length.
    auto *copy = static_cast<uint8_t *>(length <= SIZE_MAX ? std::malloc(length) : nullptr);
    if (!copy) {
        put_error(error, util_error_printf("out of memory (%zu bytes)", size_t(length)));
        return;
    }
    std::memcpy(copy, bytes, length);
    *out = archive_buffer_t{copy, length, 1};
}

void archive_buffer_free(archive_buffer_t *buffer)
{
    // Frees the bytes only if the buffer owns them, then resets it, so a second call does nothing.
    if (!buffer)
        return;
    if (buffer->owned)
        std::free(buffer->data);
    *buffer = archive_buffer_t{};
}

// Writes the header and any Finder info to out and returns their size, 0 when the member has
// neither Finder info nor a resource fork, or a negative code. The resource bytes themselves are
// left to the caller, who puts them right after.
int archive_member_appledouble_head(const archive_extracted_t *member, uint64_t rsrc_length,
                                    uint8_t *out, size_t size)
{
    if (!member || !out)
        return -22;
    bool info = member->mac_type || member->mac_creator || member->finder_flags;
    uint8_t finder[APPLESINGLE_FINDER_INFO_SIZE] = {};
    for (int i = 0; i < 4; i++) {
        // Most significant byte first: a type of 0x54455854 is stored as 54 45 58 54.
        finder[i] = uint8_t(member->mac_type >> (24 - 8 * i));
        finder[4 + i] = uint8_t(member->mac_creator >> (24 - 8 * i));
    }
    finder[8] = uint8_t(member->finder_flags >> 8);
    finder[9] = uint8_t(member->finder_flags);
    applesingle_write_entry_t entries[2];
    uint32_t count = 0;
    // Finder info comes before the resource fork because its bytes are copied directly behind the
    // header below; the order of entries has to match the order of the data.
    if (info)
        entries[count++] = {APPLESINGLE_ID_FINDER_INFO, finder, sizeof finder};
    if (rsrc_length)
        entries[count++] = {APPLESINGLE_ID_RESOURCE_FORK, nullptr, rsrc_length};
    if (count == 0)
        return 0;
    int head = applesingle_write_header(false, entries, count, out, size);
    // The header may fit where the Finder info behind it does not, so the two are measured
    // together.
    if (head < 0 || (info && size_t(head) + sizeof finder > size))
        return head < 0 ? head : -22;
    if (info)
        std::memcpy(out + head, finder, sizeof finder);
    return head + (info ? int(sizeof finder) : 0);
}

// Joins that head and the resource fork in one malloc'd block for the caller to free. A member
// with nothing to record gives 0 and leaves *out NULL.
int archive_member_appledouble(const archive_extracted_t *member, uint8_t **out, size_t *out_len)
{
    if (!member || !out || !out_len)
        return -22;
    *out = nullptr;
    *out_len = 0;
    uint8_t head[ARCHIVE_APPLEDOUBLE_HEAD];
    int n = archive_member_appledouble_head(member, member->rsrc.length, head, sizeof head);
    if (n <= 0)
        return n;
    size_t total = size_t(n) + size_t(member->rsrc.length);
    auto *bytes = static_cast<uint8_t *>(std::malloc(total));
    if (!bytes)
        return -12;
    std::memcpy(bytes, head, size_t(n));
    if (member->rsrc.length)
        std::memcpy(bytes + n, member->rsrc.data, size_t(member->rsrc.length));
    *out = bytes;
    *out_len = total;
    return 0;
}

// ---- Reader utilities ------------------------------------------------------

int archive_window_open(archive_window_t *window, source_t *source)
{
    *window = archive_window_t{};
    window->buffer = static_cast<uint8_t *>(std::malloc(ARCHIVE_WINDOW_SIZE));
    if (!window->buffer)
        return -12;
    // The source is borrowed, not retained, so it must outlive the window; its size is read once,
    // here.
    window->source = source;
    window->total = source_size(source);
    return 0;
}

// Returns length bytes at offset, or NULL if they pass the end, exceed the window or cannot be
// read. The pointer holds until the next call, which may refill the buffer.
const uint8_t *archive_window_get(archive_window_t *window, uint64_t offset, uint64_t length)
{
    if (length > ARCHIVE_WINDOW_SIZE || offset > window->total || length > window->total - offset)
        return nullptr;
    if (offset >= window->start && offset + length <= window->start + window->length)
        return window->buffer + (offset - window->start);
    // A miss loads as much as fits from offset onwards, so a parser moving forward mostly hits;
    // stepping back before start reads again.
    uint64_t n = std::min<uint64_t>(ARCHIVE_WINDOW_SIZE, window->total - offset);
    if (source_read(window->source, offset, window->buffer, n) != 0) {
        // The failed read may have overwritten part of the buffer, so the window is marked empty
        // to keep old offsets from matching.
        window->start = window->length = 0;
        return nullptr;
    }
    window->start = offset;
    window->length = n;
    return window->buffer;
}

void archive_window_close(archive_window_t *window)
{
    std::free(window->buffer);
    *window = archive_window_t{};
}

// Returns 0 and the header's full length, or -1 if it is malformed or does not end within the n
// bytes given. Ten fixed bytes plus the name "a.txt" and its terminator give a length of 16.
int gzip_header_parse(const uint8_t *p, size_t n, gzip_header_t *out)
{
    *out = gzip_header_t{};
    // The fixed part: two magic bytes, method 8 for deflate, and the three reserved flag bits,
    // which must be clear.
    if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || (p[3] & 0xE0))
        return -1;
    uint8_t flags = p[3];
    out->mtime = archive_le32(p + 4);
    size_t at = 10;
    // Optional fields follow in a fixed order: extra data, name, comment, header checksum. Each
    // moves at on, and at never passes n.
    if (flags & 4) {
        if (n < 12)
            return -1;
        size_t xlen = archive_le16(p + 10);
        if (xlen > n - 12)
            return -1;
        for (size_t sub = 12; sub + 4 <= 12 + xlen;) {
            size_t len = archive_le16(p + sub + 2);
            // A subfield running past the extra field ends the walk but not the parse, since xlen
            // alone decides where the next field starts.
            if (sub + 4 + len > 12 + xlen)
                break;
            if (p[sub] == 'B' && p[sub + 1] == 'C' && len == 2) {
                out->bgzf = 1;
                // BGZF stores the block size less one: a stored 27 means a block of 28 bytes.
                out->bgzf_block_size = uint32_t(archive_le16(p + sub + 4)) + 1;
            }
            sub += 4 + len;
        }
        at = 12 + xlen;
    }
    if (flags & 8) {
        const void *nul = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
        if (!nul)
            return -1;
        size_t len = size_t(static_cast<const uint8_t *>(nul) - (p + at));
        // A name over 255 bytes is cut in the copy, while at still moves past all of it.
        std::memcpy(out->name, p + at, std::min<size_t>(len, 255));
        at += len + 1;
    }
    if (flags & 16) {
        const void *nul = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
        if (!nul)
            return -1;
        at = size_t(static_cast<const uint8_t *>(nul) - p) + 1;
    }
    if (flags & 2) {
        // The header checksum is skipped, not compared.
        if (n - at < 2)
            return -1;
        at += 2;
    }
    out->length = at;
    return 0;
}

// ---- Budgeted sink ---------------------------------------------------------

namespace {

// Wraps one source of the inner sink and remembers the budget its writes are charged to. The
// budget is shared by every source created with it and must outlive their writes.
struct budget_source_t {
    archive_budget_t *budget;
    source_t *inner;
};

budget_source_t *budget_of(source_t *s)
{
    return static_cast<budget_source_t *>(s->impl);
}

// Without an inner sink the bytes go to memory.
const sink_ops_t *inner_sink(const archive_budget_t *b)
{
    return b->inner ? b->inner : source_memory_sink();
}

int64_t budget_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    return source_read_some(budget_of(s)->inner, offset, buffer, length);
}

uint64_t budget_size(source_t *s)
{
    return source_size(budget_of(s)->inner);
}

const char *budget_name(source_t *s)
{
    return source_name(budget_of(s)->inner);
}

void budget_destroy(source_t *s)
{
    source_release(budget_of(s)->inner);
    std::free(s->impl);
}

const source_ops_t kBudgetOps = {budget_read,    budget_size, budget_name, nullptr,
                                 budget_destroy, nullptr,     nullptr};

source_t *budget_create(void *context, const char *name, uint64_t size_hint)
{
    auto *b = static_cast<archive_budget_t *>(context);
    if (!b)
        return nullptr;
    // Only a fork's head may be wanted: a size past what is left is passed on
    // as unknown, so that no sink reserves room for all of it.
    if (size_hint != ARCHIVE_UNKNOWN && size_hint > b->limit - std::min(b->used, b->limit))
        size_hint = ARCHIVE_UNKNOWN;
    auto *r = static_cast<budget_source_t *>(std::malloc(sizeof(budget_source_t)));
    if (!r)
        return nullptr;
    r->budget = b;
    r->inner = inner_sink(b)->create(b->inner_context, name, size_hint);
    if (!r->inner) {
        std::free(r);
        return nullptr;
    }
    return source_new(&kBudgetOps, r, nullptr);
}

int64_t budget_write(source_t *s, uint64_t offset, const void *data, uint64_t length)
{
    budget_source_t *r = budget_of(s);
    archive_budget_t *b = r->budget;
    // A write that does not fit is refused whole, before the inner sink sees it: with a limit of
    // 100 and 90 used, 20 bytes fail and nothing is charged. The min keeps the room at 0 if used
    // is past the limit.
    if (length > b->limit - std::min(b->used, b->limit))
        return -27;
    int64_t n = inner_sink(b)->write(r->inner, offset, data, length);
    // Charges what was really written. Nothing here gives it back when a source is destroyed, so
    // the budget bounds total output, not the amount held at one time.
    if (n > 0)
        b->used += uint64_t(n);
    return n;
}

void budget_finish(source_t *s)
{
    budget_source_t *r = budget_of(s);
    if (inner_sink(r->budget)->finish)
        inner_sink(r->budget)->finish(r->inner);
}

const sink_ops_t kBudgetSink = {budget_create, budget_write, budget_finish};

}  // namespace

const sink_ops_t *archive_budget_sink(void)
{
    // To be paired with an archive_budget_t as the sink context; budget_create returns NULL for a
    // NULL context.
    return &kBudgetSink;
}
