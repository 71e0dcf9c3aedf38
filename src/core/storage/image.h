// Disk images as the machine layer meets them: opening a host file as a
// floppy, hard disk, CD-ROM or ProFile medium, reading and writing its data,
// and carrying it through machine checkpoints.
//
// Stand-in until the storage layer exists: an image is a raw host file (or a
// blank in memory). A writable image opened with a delta directory or a delta
// base keeps its changes copy-on-write in a delta file of 512-byte sector
// records instead of touching the base file; without either it writes
// through to the base file. No container format, journal or volume wrapping
// (image_pending.cpp: wrapping does nothing, no image has a journal).
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct image_t;
struct scsi_disk_model_t;
struct storage_t;  // an image's data store (its delta and its snapshot)

enum : int {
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
    int floppy_capture;      // non-zero: keep a capture of unreadable sectors (ignored here)
    const char *delta_base;  // continue this delta file (writable images)
    const char *delta_dir;   // else a new delta file in this directory (writable images)
};

// NULL with the reason in error ("cannot open '%s': %s" ...). A floppy must
// be one of the four floppy sizes.
image_t *image_open(const char *path, const image_open_spec_t *spec, char *error,
                    size_t error_size);
image_t *image_open_readonly(const char *path);
// A blank image of sectors zeroed sectors; with delta_base its writes go to
// (and its earlier writes come from) that delta file. NULL for kind 0.
image_t *image_new_blank(int kind, uint64_t sectors, const char *delta_base);
// NULL is ignored.
void image_close(image_t *image);

// Puts a partition map in front of a bare volume: <0 error, 0 nothing done,
// 1 bare HFS volume wrapped, 2 driverless partitioned disk wrapped.
int image_wrap_volume(image_t *image);

int image_kind(const image_t *image);   // 0 for NULL
const char *image_kind_name(int kind);  // "none", "floppy", "hd", "cd", "profile"
// Bytes a file of that kind takes on disk for a data size.
uint64_t image_kind_stored_size(int kind, uint64_t data_size);
// 1 400K, 2 800K, 3 720K, 4 1440K, 0 any other size.
int image_floppy_format(const image_t *image);

uint64_t image_raw_size(const image_t *image);  // 0 for NULL
const char *image_path(const image_t *image);   // NULL for a blank
bool image_writable(const image_t *image);
// The data source's identity; another file at the same path has another key.
const char *image_source_key(const image_t *image);
const char *image_delta_file(const image_t *image);    // NULL without a delta
const char *image_journal_file(const image_t *image);  // NULL without a journal
storage_t *image_storage(image_t *image);
uint64_t image_read_count(const image_t *image);
uint64_t image_write_count(const image_t *image);

// Bytes read (zeros past the end count) or written; short on error.
size_t image_read_data(image_t *image, uint64_t offset, void *buffer, size_t length);
size_t image_write_data(image_t *image, uint64_t offset, const void *buffer, size_t length);

// Checkpoints: the image's position in the "images" list, and its reference
// record followed by the storage snapshot (the whole content only into
// file-backed streams; a quick stream carries the delta's extent).
void image_set_checkpoint_index(image_t *image, int index);
int image_checkpoint_index(const image_t *image);  // -1 before the first save
void image_checkpoint(image_t *image, checkpoint_t *stream);
// Reads one snapshot; a NULL storage reads and drops it. 0 or a negative errno.
int storage_restore_from_checkpoint(storage_t *storage, checkpoint_t *stream);
// True when what follows in a file-backed reading stream is a whole snapshot
// of size bytes (its size block and every content block present), read ahead
// without consuming it.
bool storage_snapshot_ahead(checkpoint_t *stream, uint64_t size);

// An image file of size zeroed bytes: 0 or a negative errno.
int image_create_raw_file(const char *path, uint64_t size);
int image_create_udif_file(const char *path, uint64_t size);

// The smallest SCSI disk model that holds bytes; NULL when none does.
const scsi_disk_model_t *disk_model_for_size(uint64_t bytes);

// Tag bytes beside each 512-byte sector (12 on a 400K or 800K floppy): the
// bytes copied or replaced, 0 when the image has none or the sector is
// outside it. Stand-ins in image_pending.cpp until the storage layer keeps
// tags: they read as zeros and writes drop them.
size_t image_read_tags(image_t *image, uint64_t sector, void *buffer, size_t size);
size_t image_write_tags(image_t *image, uint64_t sector, const void *tags, size_t length);
// Whole blocks: 532 bytes each (20 tag bytes, then the 512 data bytes) for
// a ProFile image, whose tags travel with its blocks; 512 for any other.
// The bytes read or written; short on error or past the end. Stand-ins in
// image_pending.cpp: tags read as zeros and writes drop them.
constexpr size_t IMAGE_PROFILE_BLOCK_SIZE = 532;
size_t image_read_blocks(image_t *image, uint64_t block, void *buffer, size_t count);
size_t image_write_blocks(image_t *image, uint64_t block, const void *buffer, size_t count);
// The disk name and format byte a Disk Copy 4.2 file of this image would
// carry (stand-in: not kept until the storage layer writes such files).
void image_set_disk_name(image_t *image, const char *name, uint8_t format);
// A drive's reference to its image in a checkpoint: the image's position in
// the machine's "images" list (-1 none). Restoring answers the image the
// table holds there, or NULL; a reference the table cannot satisfy fails the
// stream, naming the drive (name) in the log.
void image_ref_save(checkpoint_t *stream, const image_t *image);
image_t *image_ref_restore(checkpoint_t *stream, const config_image_table_t *table,
                           const char *name);
// Whether the sector's block has been written since the image was opened
// (stand-in: never known, so false).
bool image_block_present(const image_t *image, uint64_t sector);
