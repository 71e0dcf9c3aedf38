// Archives: BinHex 4.0, MacBinary, StuffIt, gzip, Compact Pro, ZIP and tar
// files opened into member records whose forks are handed out as byte
// sources (decoded lazily, as far as they are read) or as whole buffers.
// Single-member wrappers (BinHex, MacBinary, gzip) are peeled to reach the
// archive inside them.
//
// Errors come back as util_error_printf texts in an error out parameter,
// freed by the caller with util_free; every error out may be NULL.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;
struct source_probe_t;
struct sink_ops_t;
struct archive_t;

// Fork indices.
enum : int {
    ARCHIVE_FORK_DATA = 0,
    ARCHIVE_FORK_RSRC = 1,
};

// How the layer reaches a fork.
enum : int32_t {
    ARCHIVE_ACCESS_STORED = 0,      // plainly at its stored offset
    ARCHIVE_ACCESS_SOURCE = 1,      // the format's random-access source
    ARCHIVE_ACCESS_SEQUENTIAL = 2,  // decoded from the start
};

constexpr uint64_t ARCHIVE_UNKNOWN = ~uint64_t(0);  // packed sizes, stored offsets
// No fork or member is held in memory beyond this.
constexpr uint64_t ARCHIVE_MEMBER_LIMIT = 1ull << 30;

struct archive_entry_t {
    char path[512];  // '/'-separated, no leading '/'
    uint8_t is_dir;
    uint64_t data_length, rsrc_length;
    uint64_t data_packed, rsrc_packed;  // ARCHIVE_UNKNOWN when unknown
    uint32_t mac_type, mac_creator;     // four-character codes; 0 when none
    uint16_t finder_flags;
    uint32_t mtime;  // seconds since 1970 (0 when unknown)
    uint8_t data_method, rsrc_method;
    int32_t data_access, rsrc_access;
    uint64_t data_offset, rsrc_offset;  // ARCHIVE_UNKNOWN unless stored plainly
    uint32_t mode;  // ARCHIVE_MODE_KNOWN with the permission bits recorded; 0 when none are
    // What its record was read from (archive_entry_heads); none where the
    // reader keeps no such account of it.
    int32_t head_first, head_count;
};
constexpr uint32_t ARCHIVE_MODE_KNOWN = 1u << 16;

// A run of the archive's bytes that a member's record was read from (a
// header, an extended header's data, a directory record), with the CRC-64
// of them as they were read: a look at the member can tell whether the file
// holds them still without reading the whole index again.
struct archive_head_t {
    uint64_t offset, length, sum;
};

struct archive_buffer_t {
    uint8_t *data;
    uint64_t length;
    uint8_t owned;
};

// A member extracted into memory.
struct archive_extracted_t {
    char name[256];
    uint32_t mac_type, mac_creator;
    uint16_t finder_flags;
    archive_buffer_t data, rsrc;
};

struct archive_format_info_t {
    const char *name;  // "hqx", "bin", "gz", "sit", "cpt", "zip", "tar"
    uint8_t single_member;
    bool (*probe)(const source_probe_t *window);
};

// The 7 registry rows, in detection order.
const archive_format_info_t *archive_formats(size_t *count);
const archive_format_info_t *archive_detect_format(const source_probe_t *window);

// Decoded forks go to the sink (the memory sink when NULL), which receives
// sink_context at create.
archive_t *archive_open(source_t *source, const sink_ops_t *sink, void *sink_context, char **error);
archive_t *archive_open_format(const char *name, source_t *source, const sink_ops_t *sink,
                               void *sink_context, char **error);
void archive_release(archive_t *archive);
// The archive inside up to 8 single-member wrappers (their data fork, or
// the resource fork when try_rsrc is set and the data fork is no archive);
// the source itself when it is a wrapper of something else; NULL when it is
// no archive.
source_t *archive_unwrap_source(source_t *source, bool try_rsrc, char **error);
// The same with the sink every layer's forks are decoded into.
source_t *archive_unwrap_source_into(source_t *source, bool try_rsrc, const sink_ops_t *sink,
                                     void *sink_context, char **error);
source_t *archive_single_member(archive_t *archive, int fork);

int32_t archive_entry_count(const archive_t *archive);
const archive_entry_t *archive_entry_at(const archive_t *archive, int32_t index);
const char *archive_format_name(const archive_t *archive);
int32_t archive_find_entry(const archive_t *archive, const char *path);
// The runs the member's record was read from, *heads pointing at the first
// (the archive's own): their count, 0 where the reader keeps none for it
// (a member that only the whole index accounts for, a folder no record
// names).
int32_t archive_entry_heads(const archive_t *archive, int32_t index, const archive_head_t **heads);
// The same for where the members end (the block that ends a tar), which a
// look at any member rests on as well: a member added to the archive in
// place, or a later one of a name it holds, is written there.
int32_t archive_end_heads(const archive_t *archive, const archive_head_t **heads);
bool archive_path_is_safe(const archive_entry_t *entry);
// The links (symbolic, or hard ones to no file of the archive) that the
// listing leaves out, which extraction does not make: their count, and the
// path of the first ones (null past those named).
int32_t archive_link_count(const archive_t *archive);
const char *archive_link_at(const archive_t *archive, int32_t index);

source_t *archive_open_fork(archive_t *archive, int32_t index, int fork, char **error);
// An empty buffer on failure, with *error set.
void archive_extract_fork(archive_buffer_t *out, archive_t *archive, int32_t index, int fork,
                          char **error);
void archive_buffer_copy(archive_buffer_t *out, const void *bytes, uint64_t length, char **error);
void archive_buffer_free(archive_buffer_t *buffer);
// The member's Finder information and resource fork as a malloc'd
// AppleDouble file: 0 (nothing built when it has neither) or a negative errno.
int archive_member_appledouble(const archive_extracted_t *member, uint8_t **out, size_t *out_len);
// The start of that file for a resource fork of rsrc_length bytes (the
// member's own rsrc buffer is not looked at) that the caller writes right
// after it, so that a large fork can be streamed: the header and the Finder
// information, at most ARCHIVE_APPLEDOUBLE_HEAD bytes. Their length, 0 when
// the member has neither, or a negative errno.
constexpr size_t ARCHIVE_APPLEDOUBLE_HEAD = 82;
int archive_member_appledouble_head(const archive_extracted_t *member, uint64_t rsrc_length,
                                    uint8_t *out, size_t size);

// A sink that passes writes to another (the memory sink when NULL) while
// the bytes written through it stay within a budget; past it writes fail
// with -27. Its context is an archive_budget_t, shared by every archive
// opened with it.
struct archive_budget_t {
    const sink_ops_t *inner;
    void *inner_context;
    uint64_t limit;
    uint64_t used;
};
const sink_ops_t *archive_budget_sink(void);
