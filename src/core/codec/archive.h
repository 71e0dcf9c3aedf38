// The single-member archive readers the storage layer peels off disk images
// (BinHex 4.0, MacBinary, gzip): a registry of probes over a source's probe
// window, and opened archives whose member forks read as sources.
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
    char path[512];
    bool folder;
    uint64_t data_length;
    uint64_t rsrc_length;
    uint32_t type, creator;
    uint16_t finder_flags;
};

const archive_format_t *archive_formats(size_t *count);
// NULL with *error (free with util_free) on failure.
archive_t *archive_open_format(const char *format, source_t *source, const sink_ops_t *sink,
                               const void *options, char **error);
const archive_entry_t *archive_entry_at(archive_t *archive, size_t index);
// fork 0 data, 1 resource: a new reference, or NULL.
source_t *archive_open_fork(archive_t *archive, size_t index, int fork, char **error);
void archive_release(archive_t *archive);
