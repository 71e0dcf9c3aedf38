// Byte sources: reference-counted, read-only, random-access byte streams
// behind a small operations table. A disk image is a stack of them (a host
// file, a sub-range, a decoded container, a padded view, a cache), each
// holding one reference to the source below it.
//
// Failures are negative errno values: -2 not found, -5 input/output error
// (also a source that ends early), -11 not ready yet (fetch, then read
// again), -12 out of memory, -21 a folder, -22 invalid argument, -27 too
// large. A source stack is used from one thread at a time; sharing goes
// through the locked and cached wrappers (source_cache.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;
struct stat;

// What a source's extent operation answers for an offset.
enum : int {
    SOURCE_EXTENT_NONE = 0,    // cannot tell
    SOURCE_EXTENT_CHUNK = 1,   // a compressed chunk that decodes as one unit
    SOURCE_EXTENT_ZERO = 2,    // reads as zeros
    SOURCE_EXTENT_STORED = 3,  // bytes stored plainly
};

// Fork kinds of source_open.
enum : int {
    SOURCE_FORK_DATA = 0,
    SOURCE_FORK_RESOURCE = 1,
    SOURCE_FORK_FINDER_INFO = 2,
};

// Every slot may be NULL.
struct source_ops_t {
    // 1..length bytes at offset, 0 at or past the end, or a negative errno;
    // -11 only where a fetch exists up the parent chain.
    int64_t (*read)(source_t *source, uint64_t offset, void *buffer, uint64_t length);
    uint64_t (*size)(source_t *source);
    const char *(*name)(source_t *source);  // stable, owned by the source
    // 0 stored, 1 chunked, else the codec method of a sequential stream.
    int32_t (*compression)(source_t *source);
    void (*destroy)(source_t *source);  // frees impl, not the record nor the parent
    // Makes the data of an earlier -11 ready: 0, -11 still not ready, or an error.
    int32_t (*fetch)(source_t *source, int32_t wait);
    // A SOURCE_EXTENT_* kind with [*start, *start + *length) holding offset.
    int32_t (*extent)(source_t *source, uint64_t offset, uint64_t *start, uint64_t *length);
};

struct source_t {
    const source_ops_t *ops;
    void *impl;        // the kind's record, freed by destroy
    source_t *parent;  // retained
    int32_t refs;      // plain count: one thread at a time
};

// Creates a writable source that grows as data is written to it.
struct sink_ops_t {
    // size_hint 0 or all ones: unknown. A new source with one reference, or NULL.
    source_t *(*create)(void *context, const char *name, uint64_t size_hint);
    // length or a negative errno.
    int64_t (*write)(source_t *source, uint64_t offset, const void *data, uint64_t length);
    void (*finish)(source_t *source);
};

// The first 64 KiB and the last 64 KiB of a source (the same bytes when it
// is no larger), which is all format detection looks at.
struct source_probe_t {
    const uint8_t *head;
    size_t head_len;
    const uint8_t *tail;
    size_t tail_len;
    uint64_t size;
    uint8_t *buffer;  // owns head and tail
};

constexpr size_t SOURCE_PROBE_WINDOW = 65536;

struct source_read_all_result_t {
    uint8_t *data;
    size_t size;
    bool ok;
};

// The path opener: a source of the fork, or NULL with *error set.
typedef source_t *(*source_open_fn)(const char *path, int fork, int *error);

// --- Generic calls (all accept NULL) ---

// refs 1, the parent retained. When the record cannot be allocated the
// kind's destroy runs on impl and NULL is returned.
source_t *source_new(const source_ops_t *ops, void *impl, source_t *parent);
// What a source that passes its parent's bytes through answers as its
// parent does, for its ops table: size, name, compression and extent.
uint64_t source_parent_size(source_t *source);
const char *source_parent_name(source_t *source);
int32_t source_parent_compression(source_t *source);
int32_t source_parent_extent(source_t *source, uint64_t offset, uint64_t *start, uint64_t *length);
source_t *source_retain(source_t *source);
// At zero: destroy, free, then release the parent, iteratively up the chain.
void source_release(source_t *source);
// One read call: -22 without a source or read slot, 0 for length 0.
int64_t source_read_some(source_t *source, uint64_t offset, void *buffer, uint64_t length);
uint64_t source_size(source_t *source);
const char *source_name(source_t *source);  // "" without one
int source_compression(source_t *source);
int source_extent(source_t *source, uint64_t offset, uint64_t *start, uint64_t *length);
// The fetch of the first source up the chain that has one; 0 when none does.
int source_fetch(source_t *source, int32_t wait);
// Exactly length bytes or an error: a source that ends early gives -5, and
// -11 is answered with a fetch (up to 4096 times in a row).
int source_read(source_t *source, uint64_t offset, void *buffer, uint64_t length);
// Why the last failed read on this thread failed, in the words of the
// source that refused it (a member whose check fails, say), or "" when it
// gave none. A source with a reason of its own notes it as it fails the
// read; a caller clears it (NULL) before reading and looks after a failure.
void source_note_failure(const char *text);
const char *source_failure(void);
// The reason noted for the failed read that answered error (a negative
// errno), else the error's own text.
const char *source_failure_text(int error);
// The whole source in a malloc'd buffer: -27 over cap; an empty source gives
// 0 and no buffer.
int source_read_all(source_t *source, uint64_t cap, uint8_t **data, size_t *size);
// The whole source under 1 GiB; on failure {NULL, 0, false} and, except for
// an empty source, a util_error_printf text in *error.
source_read_all_result_t source_read_all_capped(source_t *source, char **error);
int source_probe_load(source_probe_t *probe, source_t *source);
void source_probe_free(source_probe_t *probe);

// Opens a path's data fork, resource fork or Finder information (from an
// AppleDouble or AppleSingle sidecar "._name" or "%name", or a "name.rsrc"
// file for the resource fork), through the installed hook when there is one.
source_t *source_open(const char *path, int fork, int *error);
// The same on the host alone, whatever hook is installed.
source_t *source_open_local(const char *path, int fork, int *error);
// NULL restores the local opener.
void source_set_open_hook(source_open_fn opener);
// A path's data read whole under cap: -2 when the opener gave no code.
int source_load_file(const char *path, uint64_t cap, uint8_t **data, size_t *size);

// --- Basic kinds ---

// A host file read with positional reads; named "realpath@size:mtime".
source_t *source_open_host_file(const char *path, int *error);
// What tells the file a host file source reads from any other, or the same
// file changed since, finer than its name does (device, inode and the
// nanoseconds of its times), written into out; false for another kind of
// source.
bool source_host_file_identity(source_t *source, char *out, size_t size);
// The file a host file source reads, as it stands now; false for another
// kind of source.
bool source_host_file_stat(source_t *source, struct stat *st);
// For tests: a function called before each read of a host file source with
// the source's name and the range asked for (to count what a look reads, or
// to change the file between two reads); NULL for none.
typedef void (*source_host_read_hook_fn)(const char *name, uint64_t offset, uint64_t length);
void source_host_set_read_hook(source_host_read_hook_fn hook);
// The name and the identity a host file source opened now would have, from
// the file's stat (st_size, times, device and inode) and its real path: so
// that a file can be told unchanged by one look at it. The name is
// allocated (NULL for want of memory).
char *source_host_file_name(const char *real, const struct stat *st);
bool source_host_stat_identity(const struct stat *st, char *out, size_t size);
// The modification time, to the nanosecond, that the host file a source
// reads at the root of its chain had when it was opened (its name carries
// the second); false when the root is not a host file.
bool source_host_file_modified(source_t *source, int64_t *seconds, uint32_t *nanoseconds);
// A host file through a stdio stream; on failure a util_error_printf text.
source_t *source_open_file(const char *path, char **error);
// An owned buffer is freed with the source (or at once when none can be made).
source_t *source_new_memory(const void *buffer, size_t length, bool owned, const char *name);
// [offset, offset + length) of the parent, clamped to its size.
source_t *source_new_range(source_t *parent, uint64_t offset, uint64_t length, const char *name);
// The parent followed by zeros up to padded_size, with overlay bytes laid
// over the zeros at overlay_offset.
source_t *source_new_padded(source_t *parent, uint64_t padded_size, uint64_t overlay_offset,
                            const void *overlay, size_t overlay_length);
// Growable memory sources: writes may not leave holes nor end past 1 GiB.
const sink_ops_t *source_memory_sink(void);
