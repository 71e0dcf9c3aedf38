// Disk images as the machine layer meets them: a host file opened as a
// floppy, hard disk, CD-ROM or ProFile medium through its container layers,
// with tag bytes beside each sector where the drive needs them, behind the
// shared cache and a block store whose delta and journal keep every guest
// write (the image file itself is never written). Also the image's record in
// a machine checkpoint and the drives' references to images.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/storage/storage.h"  // the store's snapshot in an image's record

struct checkpoint_t;
struct config_t;
struct image_t;
struct scsi_disk_model_t;
struct storage_t;  // an image's data store (its delta and its snapshot)

enum image_kind_t : int {
    IMAGE_KIND_NONE = 0,
    IMAGE_KIND_FLOPPY = 1,
    IMAGE_KIND_HD = 2,
    IMAGE_KIND_CD = 3,
    IMAGE_KIND_PROFILE = 4,
};

constexpr uint32_t IMAGE_SECTOR_SIZE = 512;

struct image_open_spec_t {
    int kind;                // IMAGE_KIND_*
    bool writable;           // a CD-ROM is always opened read-only
    int floppy_capture;      // the drive leaves write protection to a captured medium
    const char *delta_base;  // continue this delta (writable images)
    const char *delta_dir;   // else a new delta in this directory (default: storage cache)
};

// Bits of the open options word below the tag bytes.
constexpr uint64_t IMAGE_OPT_FLOPPY = 1ull << 32;
constexpr uint64_t IMAGE_OPT_FOLLOW_CAPTURE = 1ull << 40;

struct source_t;
// Modes of image_open_path: read-only with a temporary delta, a new delta
// in a directory, or an existing delta base continued.
enum : int { IMAGE_MODE_READONLY = 0, IMAGE_MODE_CREATE = 1, IMAGE_MODE_CONTINUE = 2 };

// NULL with the reason in error ("cannot open '%s': %s" ...). A floppy must
// be one of the four floppy sizes.
image_t *image_open(const char *path, const image_open_spec_t *spec, char *error,
                    size_t error_size);
image_t *image_open_readonly(const char *path);
image_t *image_open_readonly_opts(const char *path, uint64_t options);
image_t *image_create(const char *path, const char *delta_dir, uint64_t options);
image_t *image_open_delta(const char *path, const char *delta_base, uint64_t options);
image_t *image_open_path(const char *path, uint64_t options, int mode, const char *dir_or_base);
// Read-only, from sources already open (retained).
image_t *image_open_sources(const char *path, source_t *data, source_t *rsrc);
image_t *image_create_blank(uint64_t sectors, uint32_t tag_bytes, const char *delta_dir,
                            const char *delta_base);
// The calling thread's last open error, read after "'path' is ": a container
// recognised but unusable, "empty", or a size no image format takes; "" when
// the file did not open at all (errno says why).
const char *image_last_error(void);
// A blank image of sectors zeroed sectors with the kind's tag bytes; with delta_base its writes go to
// (and its earlier writes come from) that delta file. NULL for kind 0.
image_t *image_new_blank(int kind, uint64_t sectors, const char *delta_base);
// NULL is ignored.
void image_close(image_t *image);
// Writes the image's flat raw bytes to a new file at path: 0, or -1 (also
// when the file exists).
int image_export_to_path(image_t *image, const char *path);
// Flushes the store of every image in the machine's image table.
void image_flush_all(config_t *machine);

// Puts a partition map in front of a bare volume: <0 error, 0 nothing done,
// 1 bare HFS volume wrapped, 2 driverless partitioned disk wrapped.
int image_wrap_volume(image_t *image);
bool image_is_wrapped(const image_t *image);
// The stored blocks' tags are part of the host file's data.
bool image_tags_in_file(const image_t *image);
// The Disk Copy name field (length byte, then up to 63 characters).
const uint8_t *image_disk_name(const image_t *image);
uint8_t image_format_byte(const image_t *image);  // Disk Copy format byte, 0 none

int image_kind(const image_t *image);    // 0 for NULL
const char *image_kind_name(int kind);   // "none", "floppy", "hd", "cd", "profile"
int image_kind_parse(const char *text);  // 0 for anything else
// 400K, 720K, 800K or 1440K exactly.
bool image_is_floppy_size(uint64_t size);
// Bytes a file of that kind takes on disk for a data size.
uint64_t image_kind_stored_size(int kind, uint64_t data_size);

// What the host file area learnt of a file before choosing a kind for it.
struct image_probe_summary_t {
    bool opened;
    uint64_t size;
    bool iso9660;  // holds an ISO 9660 volume
    bool disk;     // recognised as a partitioned disk or a bare volume
    bool profile;  // a ProFile image
};
bool image_kind_fits(int kind, const image_probe_summary_t *probe);
// A blank host file of a kind (a hard disk ending ".dmg" as an all-zero
// UDIF image), never overwriting: 0, -1 with the rule's message, -2 when
// the file exists, or another failure.
int image_create_blank_file(const char *path, int kind, uint64_t size, char *message,
                            size_t message_size);
// 1 400K, 2 800K, 3 720K, 4 1440K, 0 any other size.
int image_floppy_format(const image_t *image);

uint64_t image_raw_size(const image_t *image);  // 0 for NULL
uint64_t image_byte_size(const image_t *image);
uint32_t image_block_size(const image_t *image);
uint32_t image_tag_bytes(const image_t *image);
const char *image_encoding_name(const image_t *image);  // "raw", "dc42", "bin+ndif" ...
const char *image_delta_base(const image_t *image);     // writable images only
uint64_t image_read_error_count(const image_t *image);
bool image_block_present(const image_t *image, uint64_t sector);
// Whether a writable image is registered under the path (real or as given).
bool image_path_is_attached(const char *path);
// Whether a registered image's source key is name, or name continued with
// '#' or '/'.
bool image_source_in_use(const char *name);
void image_set_disk_name(image_t *image, const char *name, uint8_t format_byte);
const char *image_path(const image_t *image);  // NULL for a blank
// The permission bits a copy of the image's contents (an export, a
// checkpoint holding it) may be as open as: those of the host file it was
// opened from as they are now (0600 when it can no longer be looked at),
// the read and write bits of the container file an image read out of one
// (an archive's member, a file in a disk image) lies in, and 0644 for an
// image of no file (a blank).
unsigned image_copy_mode(const image_t *image);
bool image_writable(const image_t *image);
// The data source's identity; another file at the same path has another key.
const char *image_source_key(const image_t *image);
// When the file an image was opened from was last modified, to the
// nanosecond, as it was at the open: the key carries the second only, which a
// change within that second keeps. known 0: not from a host file (or, read
// from a checkpoint, a reference saved before the time was recorded).
struct image_modified_t {
    int64_t seconds;
    uint32_t nanoseconds;
    uint32_t known;
};
image_modified_t image_modified(const image_t *image);
const char *image_delta_file(const image_t *image);    // NULL without a delta
const char *image_journal_file(const image_t *image);  // NULL without a journal
storage_t *image_storage(image_t *image);
uint64_t image_read_count(const image_t *image);
uint64_t image_write_count(const image_t *image);

// Whole 512-byte sectors at 512-byte offsets: the size (zeros past the end)
// or 0 on a read error; writes return the bytes accepted.
size_t image_read_data(image_t *image, uint64_t offset, void *buffer, size_t length);
size_t image_write_data(image_t *image, uint64_t offset, const void *buffer, size_t length);
size_t disk_read_data(image_t *image, uint64_t offset, void *buffer, size_t length);
size_t disk_write_data(image_t *image, uint64_t offset, const void *buffer, size_t length);
size_t image_read_tags(image_t *image, uint64_t sector, void *buffer, size_t size);
size_t image_write_tags(image_t *image, uint64_t sector, const void *tags, size_t length);
// Whole stored blocks (tags, then data).
size_t image_read_blocks(image_t *image, uint64_t sector, void *buffer, uint64_t count);
size_t image_write_blocks(image_t *image, uint64_t sector, const void *blocks, uint64_t count);

// Checkpoints: the image's position in the "images" list, and its reference
// record followed by the storage snapshot (the whole content only into
// file-backed streams; a quick stream carries the delta's extent).
void image_set_checkpoint_index(image_t *image, int index);
int image_checkpoint_index(const image_t *image);  // -1 before the first save
void image_checkpoint(image_t *image, checkpoint_t *stream);
// The modification time a reference records after its source key; a
// reference saved before it was recorded has none, and reads as not known.
image_modified_t image_modified_read(checkpoint_t *stream);
// The second of the host's clock the reference was saved in, which follows
// its modification time: false (and *seconds untouched) for a reference
// saved before it was recorded.
bool image_saved_second_read(checkpoint_t *stream, int64_t *seconds);
// The host's clock (CLOCK_REALTIME) as a reference reads the second it is
// saved in; tests replace it.
extern void (*image_clock_now)(struct timespec *now);
// The monotonic clock (CLOCK_MONOTONIC) that bounds a wait for the host's
// clock, which may be set back meanwhile; tests replace it.
extern void (*image_monotonic_now)(struct timespec *now);
// The second rounded down to an even one, toward the past before 1970
// too: FAT keeps a file's time in two-second steps, so the time it shows
// may stand for a change made in the odd second after it.
constexpr int64_t image_even_second(int64_t second)
{
    return second & ~int64_t(1);
}

// A drive's reference to its image: the image's checkpoint index, -1 none.
struct image_list_t {
    image_t **images;
    uint32_t count;
};
void image_ref_save(checkpoint_t *stream, const image_t *image);
image_t *image_ref_restore(checkpoint_t *stream, const image_list_t *list, const char *label,
                           bool *present);

// An image file of size zeroed bytes, its missing folders created and an
// existing file truncated: 0 or -1.
int image_create_raw_file(const char *path, uint64_t size);
// 0 or -1.
int image_create_udif_file(const char *path, uint64_t size);
// A new file, created exclusively: 0, -1, or -2 when the file exists.
int image_create_raw_file_new(const char *path, uint64_t size);

// The smallest SCSI disk model that holds bytes; the largest for anything
// bigger.
const scsi_disk_model_t *disk_model_for_size(uint64_t bytes);
