// Writing UDIF (.dmg) images in one pass: the disk's bytes are cut into
// chunks, each stored as a zero run, zlib or xz, or raw when compression does
// not help; the property list and the 'koly' trailer close the file. Also
// the text buffer, Base64 and XML escaping the property list is built with.
#pragma once

#include <cstddef>
#include <cstdint>

struct udif_writer_options_t {
    uint32_t chunk_sectors;   // power of two in 8..2048; 0 means 128
    uint32_t codec;           // 0 zlib, 1 xz
    int32_t level;            // < 0 the codec's default, 0 stored, above 9 counts as 9
    const char *source_name;  // "tq-source", or NULL
    const char *origin;       // "tq-origin", or NULL (an empty text counts as none)
};

struct udif_chunk_entry_t {
    uint32_t type;
    uint64_t first_sector;
    uint64_t sector_count;
    uint64_t stored_offset;
    uint64_t stored_length;
};

struct udif_writer_stats_t {
    uint64_t bytes_given;
    uint64_t sectors;
    uint64_t stored_bytes;  // after finishing: the size of the file
    uint64_t zero_bytes;
    uint64_t entries;
    uint32_t disk_crc;
};

struct udif_writer_t;

// NULL with the reason in message (when there is a buffer). The new file
// takes the bits of mode under the umask.
udif_writer_t *udif_writer_open(const char *path, const udif_writer_options_t *options,
                                char *message, size_t size, unsigned mode);
// The same writing the new file just made at path and open at fd, which the
// writer takes (on failure too, taking the file away).
udif_writer_t *udif_writer_open_fd(int fd, const char *path, const udif_writer_options_t *options,
                                   char *message, size_t size);
// 0 or a negative errno; the first failure sticks.
int udif_writer_write(udif_writer_t *writer, const void *bytes, size_t length);
int udif_writer_add_zero_run(udif_writer_t *writer, uint64_t sectors);
void udif_writer_stats(const udif_writer_t *writer, udif_writer_stats_t *out);
// Frees the writer in every case; on failure the file is deleted.
int udif_writer_finish(udif_writer_t *writer, udif_writer_stats_t *out);
// Closes and deletes the file, frees the writer.
void udif_writer_abort(udif_writer_t *writer);
// The device and inode numbers of the file the writer made.
void udif_writer_file_id(const udif_writer_t *writer, uint64_t *device, uint64_t *inode);
// Frees the writer and leaves the file as it is.
void udif_writer_free(udif_writer_t *writer);
// "zlib", "" or NULL 0; "xz" 1; else -1.
int udif_codec_parse(const char *name, uint32_t *codec);
// An all-zero image of size bytes: 0, -17 when the path exists, -5, or a
// negative errno of writing.
int udif_create_blank(const char *path, uint64_t size);

// A growing text; after an allocation failure appends are skipped and
// failed stays set.
struct text_buffer_t {
    char *data;
    size_t length;
    size_t capacity;
    bool failed;
};
void text_buffer_append(text_buffer_t *buffer, const char *text, size_t length);
void text_buffer_puts(text_buffer_t *buffer, const char *text);
void text_buffer_free(text_buffer_t *buffer);
// Four tabs, then Base64 in lines of 52 characters, each line ended by a
// line feed (continued lines start with four tabs).
void base64_append(text_buffer_t *buffer, const uint8_t *bytes, size_t length);
// &, < and > as entities; control characters other than tab dropped.
void xml_escape_append(text_buffer_t *buffer, const char *text);
