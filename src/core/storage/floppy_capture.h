// The bit-level capture of a floppy opened from a MOOF file: every track's
// bits as recorded, the runs of missing flux transitions (weak bits) drawn
// afresh for every revolution, and which sectors the capture holds clean.
// Read-only once built; only the reference count changes (atomically), so
// an image and an export job may share one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/storage/moof.h"

struct gcr_sector_t;
struct image_t;
struct source_t;

struct floppy_capture_t;

struct floppy_weak_run_t {
    uint32_t start;   // first bit
    uint32_t length;  // may wrap past the end of the track
};

// Reads and parses the MOOF source and builds the capture (one reference),
// or NULL: a source that cannot be read or parsed logs "capture '%s': cannot
// be read again (%s); serving its sectors only"; running out of memory logs
// nothing.
floppy_capture_t *floppy_capture_create(source_t *moof_source);

// The image's capture, built on first use and kept by the image (which owns
// the only reference); NULL when the image has no MOOF source or the build
// failed (latched). The image layer keeps both.
bool image_has_capture(image_t *image);
floppy_capture_t *image_floppy_capture(image_t *image);
uint8_t image_capture_sector_found(image_t *image, uint64_t sector);

floppy_capture_t *floppy_capture_retain(floppy_capture_t *capture);
void floppy_capture_release(floppy_capture_t *capture);

int floppy_capture_sides(const floppy_capture_t *capture);
const moof_t *floppy_capture_tracks(const floppy_capture_t *capture);
uint32_t floppy_capture_crc(const floppy_capture_t *capture);
uint64_t floppy_capture_max_track_bytes(const floppy_capture_t *capture);
// 0 clean, 1 missing, 2 bad data checksum (0 outside the disk).
uint8_t floppy_capture_sector_found(const floppy_capture_t *capture, uint64_t sector);

// The track framed into disk bytes with weak bits read as 0 (new[]'d into
// *bytes; 0 and nothing for an absent track). sectors[12] is always filled.
size_t floppy_capture_read_track(const floppy_capture_t *capture, uint32_t track, int side,
                                 uint8_t **bytes, gcr_sector_t *sectors);
bool floppy_capture_weak_runs(const floppy_capture_t *capture, uint32_t track, int side,
                              const floppy_weak_run_t **runs, uint32_t *count);
// The disk bytes of revolution r of a track with weak runs (new[]'d into
// *bytes); 0 without weak runs or memory.
size_t floppy_capture_track_revolution(const floppy_capture_t *capture, uint32_t track, int side,
                                       uint32_t revolution, uint8_t **bytes);
// Bit i: sector i of the capture's decoded track differs from the image's
// data or tags, or was written (written mask) over a copy that was not clean.
uint32_t floppy_capture_sector_mismatch(const gcr_sector_t *sectors, int count, const uint8_t *data,
                                        const uint8_t *tags, uint32_t written);

// The weak runs of a circular track of n bits, at least minimum bits long:
// their number, with the first max of them stored in runs (NULL to count).
size_t floppy_find_weak_runs(const uint8_t *bits, uint32_t n, uint32_t minimum,
                             floppy_weak_run_t *runs, size_t max);
