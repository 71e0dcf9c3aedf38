// What an archive format reader plugs into the archive layer with, and the
// layer's routines the readers share. Only the archive readers include this.
#pragma once

#include "core/codec/archive.h"

struct codec_decoder_t;
struct codec_decoder_spec_t;

struct archive_format_ops_t {
    const char *name;
    uint8_t single_member;  // a wrapper of exactly one file
    bool (*probe)(const source_probe_t *window);
    // Appends the members with archive_add_entry: 0 or -1.
    int (*open)(archive_t *archive, const source_probe_t *window, char **error);
    void (*extract)(archive_buffer_t *out, archive_t *archive, int32_t index, int fork,
                    char **error);
    // Optional; NULL without an error: no decoder.
    codec_decoder_t *(*open_decoder)(archive_t *archive, int32_t index, int fork, char **error);
    // Optional; NULL without an error: the general path is used.
    source_t *(*open_source)(archive_t *archive, int32_t index, int fork, char **error);
    // Optional; absent: the record's fork length is exact.
    bool (*size_exact)(archive_t *archive, int32_t index, int fork);
    // Optional; runs before a fork is opened: 0 or non-zero with *error.
    int (*prepare)(archive_t *archive, int32_t index, int fork, char **error);
    void (*close)(archive_t *archive);
    // Optional; the words of a fork source's failed decoding (a new
    // util_error_printf text), NULL for the decoder's own.
    char *(*failure_text)(archive_t *archive, int32_t index, int fork, int status,
                          codec_decoder_t *decoder);
};

struct archive_t {
    const archive_format_ops_t *ops;
    source_t *source;
    const sink_ops_t *sink;
    void *sink_context;
    archive_entry_t *members;
    int32_t count, capacity;
    void *state;  // the reader's, freed by its close
    int32_t refs;
    void *path_index;  // the layer's, for archive_find_entry
    // The links the reader left out of the members (their paths), so that
    // what is extracted can say so; past kArchiveLinksNamed only counted.
    char **links;
    int32_t link_count, links_named;
    // Every member's heads, each member's a run of them; those from
    // heads_pending on are noted for the next member a reader adds.
    archive_head_t *heads;
    int32_t head_count, head_capacity, heads_pending;
    int32_t end_first, end_count;  // the run archive_end_heads gives
};

constexpr int32_t kArchiveLinksNamed = 1000;

extern const archive_format_ops_t binhex_format_ops;
extern const archive_format_ops_t macbinary_format_ops;
extern const archive_format_ops_t gzip_format_ops;
extern const archive_format_ops_t sit_format_ops;
extern const archive_format_ops_t cpt_format_ops;
extern const archive_format_ops_t zip_format_ops;
extern const archive_format_ops_t tar_format_ops;

archive_t *archive_open_with(const archive_format_ops_t *ops, source_t *source,
                             const source_probe_t *window, const sink_ops_t *sink,
                             void *sink_context, char **error);

archive_entry_t *archive_add_entry(archive_t *archive);
// Records a link member left out of the listing: 0, or -1 out of memory.
int archive_note_link(archive_t *archive, const char *path);
// Keeps the permission bits of a Unix mode the archive records for the
// member (a mode of 0 is taken as none recorded).
void archive_entry_record_mode(archive_entry_t *entry, uint32_t mode);
// Notes length bytes at offset (as read, in bytes) that the record of the
// next member given heads is read from: 0, or -1 out of memory.
int archive_note_head(archive_t *archive, uint64_t offset, const void *bytes, uint64_t length);
// Notes the heads of another member for the next one too (a link's
// target, a side file that lends it its forks): 0, or -1 out of memory.
int archive_note_heads_of(archive_t *archive, const archive_entry_t *of);
// The heads noted since given to entry (with none, they are dropped).
void archive_take_heads(archive_t *archive, archive_entry_t *entry);
// The heads noted since given to the end of the members, where the reader
// found no more (archive_end_heads).
void archive_take_end_heads(archive_t *archive);
// The member's heads joined by those of a side file that lends it its
// forks: a look at it rests on both (out of memory, on the whole index).
void archive_join_heads(archive_t *archive, archive_entry_t *entry, const archive_entry_t *side);
// After a reader removes or moves member records.
void archive_index_reset(archive_t *archive);
// Appends a directory record for each missing proper prefix of path; the
// callback runs after each append. 0, or -1 (allocation, callback).
int archive_add_parent_dirs(archive_t *archive, const char *path, int (*callback)(void *arg),
                            void *arg);
void archive_entry_set_finder_info(archive_entry_t *entry, const uint8_t *info, size_t length);
// Appends one name as a path component ('/' and NUL become ':', names of
// dots only get a leading '_').
void archive_path_append(char *buffer, size_t capacity, size_t *length, const char *name,
                         size_t name_length);

source_t *archive_new_fork_source(archive_t *archive, int32_t index, int fork, const char *name,
                                  uint64_t length, bool length_exact, int32_t access,
                                  codec_decoder_t *decoder);
// A plainly stored fork as a sub-range of the archive's source that checks
// its bytes when they are read in order from the start to the end: there the
// CODEC_CHECK_* sum over them must equal stated, else that read and every
// later one fail with -5 and the mismatch text (owned; noted as the read's
// failure). Reads elsewhere are served plainly, unchecked.
source_t *archive_new_checked_range(archive_t *archive, uint64_t offset, uint64_t length,
                                    const char *name, uint32_t check_kind, uint32_t stated,
                                    char *mismatch);
void archive_member_source_name(archive_t *archive, int32_t index, int fork, char *buffer,
                                size_t size);
// A failed decoder's own words, or its status's.
const char *archive_decoder_words(const codec_decoder_t *decoder, int status);
// Decodes exactly length bytes; the hook may word a failure status itself.
// Frees the decoder in every case.
typedef char *(*archive_decode_hook_t)(int status, codec_decoder_t *decoder, void *arg);
void archive_decode_fork(archive_buffer_t *out, codec_decoder_t *decoder, uint64_t length,
                         const char *name, archive_decode_hook_t hook, void *hook_arg,
                         char **error);
uint8_t *archive_read_range(archive_t *archive, uint64_t offset, uint64_t length, const char *what,
                            char **error);
codec_decoder_t *archive_open_range_decoder(source_t *source, uint64_t offset, uint64_t length,
                                            uint32_t method, const codec_decoder_spec_t *spec,
                                            const char *name, char **error);

// A read window over a source for readers that walk headers.
constexpr size_t ARCHIVE_WINDOW_SIZE = 131072;
struct archive_window_t {
    source_t *source;  // not retained
    uint64_t total;
    uint8_t *buffer;
    uint64_t start;
    uint64_t length;
};
int archive_window_open(archive_window_t *window, source_t *source);
const uint8_t *archive_window_get(archive_window_t *window, uint64_t offset, uint64_t length);
void archive_window_close(archive_window_t *window);

struct gzip_header_t {
    uint64_t length;
    uint32_t mtime;
    char name[256];
    uint8_t bgzf;
    uint32_t bgzf_block_size;
};
int gzip_header_parse(const uint8_t *bytes, size_t length, gzip_header_t *out);

inline uint16_t archive_be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t archive_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t archive_le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t archive_le32(const uint8_t *p)
{
    return archive_le16(p) | uint32_t(archive_le16(p + 2)) << 16;
}
inline uint64_t archive_le64(const uint8_t *p)
{
    return archive_le32(p) | uint64_t(archive_le32(p + 4)) << 32;
}
