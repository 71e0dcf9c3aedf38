// Archives: the members of a gzip stream or a ZIP file, readable fork by
// fork as byte sources or buffers, and extractable with their Macintosh
// metadata as AppleDouble side files. gzip counts as a single-member
// container that unwraps to its member.
//
// The format registry serves the storage layer, which peels single-member
// wrappers (BinHex 4.0, MacBinary, gzip) off disk images; its BinHex and
// MacBinary readers are stand-ins in archive_pending.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;
struct source_probe_t;
struct sink_ops_t;
struct archive_t;

struct archive_format_t {
    const char *name;
    const void *ops;
    bool (*probe)(const source_probe_t *window);
};

struct archive_entry_t {
    char path[512];  // '/'-separated, as stored
    uint8_t is_folder;
    uint64_t data_length;
    uint64_t rsrc_length;
    uint32_t type, creator;  // file type and creator codes; 0 when none
    uint16_t finder_flags;
};

struct archive_buffer_t {
    uint8_t *data;
    size_t size;
};

// An archive over the source (retained), or NULL with an allocated error
// text ("cannot read '%s'", "not a recognised archive").
archive_t *archive_open(source_t *source, int reserved1, int reserved2, char **error);
void archive_release(archive_t *archive);
// The fork of the innermost member of nested single-member containers (at
// most 8 levels), or NULL when the source is no such container.
source_t *archive_unwrap_source(source_t *source, int fork, char **error);

uint32_t archive_entry_count(const archive_t *archive);
const char *archive_format_name(const archive_t *archive);                          // "gz", "zip"
const archive_entry_t *archive_entry_at(const archive_t *archive, uint32_t index);  // NULL past end
// fork 0 data, 1 resource; NULL with "no such file in the archive" (or the
// decoder's complaint).
source_t *archive_open_fork(archive_t *archive, uint32_t index, int fork, char **error);
// A relative path without empty, "." or ".." components.
bool archive_path_is_safe(const archive_entry_t *entry);
// The fork's bytes (an empty buffer when the member has none): 0, or -1
// with *error set.
int archive_extract_fork(archive_buffer_t *out, archive_t *archive, uint32_t index, int fork,
                         char **error);
void archive_buffer_free(archive_buffer_t *buffer);
// An AppleDouble file holding the member's Finder information and resource
// fork (malloc'ed): 0, or -1 when the member has neither.
int archive_member_appledouble(const archive_entry_t *entry, const uint8_t *rsrc, size_t rsrc_len,
                               uint8_t **bytes, size_t *length);

// The format registry ("hqx", "bin", "gz" so far).
const archive_format_t *archive_formats(size_t *count);
// Opens the source as the named format without probing; decoded member data
// goes to the sink (memory without one). NULL with *error (free with
// util_free) on failure.
archive_t *archive_open_format(const char *format, source_t *source, const sink_ops_t *sink,
                               const void *options, char **error);
// A single-member archive over forks already decoded (each retained; rsrc
// may be NULL): how the registry's readers hand back what they read.
archive_t *archive_new_wrapper(const char *format, const archive_entry_t *entry, source_t *data,
                               source_t *rsrc);
