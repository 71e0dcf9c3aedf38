// MOOF bit-level floppy captures: the parse of a file held in memory, the
// bit stream of any track (flux intervals converted into bits), the decode
// of every GCR sector, and the in-memory Disk Copy 4.2 image that the image
// layer opens in place of the MOOF file. Also the Disk Copy 4.2 header
// helpers, shared with real Disk Copy 4.2 files. Only 400K and 800K GCR
// disks decode.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

constexpr size_t MOOF_TRACK_SLOTS = 160;      // track * 2 + side
constexpr uint64_t MOOF_READ_CAP = 33554432;  // whole files are read up to 32 MiB
constexpr size_t DC42_HEADER_SIZE = 84;

// The parse; points into the caller's file bytes (not copied).
struct moof_t {
    const uint8_t *file;
    uint64_t size;
    uint8_t disk_type;  // 1 400K GCR, 2 800K GCR
    bool write_protected;
    uint8_t bit_timing;  // 125 ns units, 16 when the file gives 0
    int32_t sides;
    uint32_t largest_track_blocks;
    bool crc_mismatch;
    const uint8_t *info, *tmap, *trks, *flux, *meta;  // chunk data or NULL
    uint64_t meta_size;
};

struct moof_decoded_t {
    uint8_t disk_type;
    uint8_t format_byte;  // of the first address field whose sector decoded; 0 none
    bool write_protected;
    uint32_t sector_count;  // 800 per side
    uint8_t *data;          // malloc'd, sector_count * 512, disk order
    uint8_t *tags;          // malloc'd, sector_count * 12
    uint32_t missing;
    uint32_t bad_checksum;
    uint32_t flux_tracks;
    bool crc_mismatch;
};

bool moof_has_magic(const uint8_t *bytes, size_t length);
// 0, -22 (not a MOOF file or a required chunk is missing or short), -95 (not
// a 400K/800K GCR disk). *out is zeroed first.
int moof_parse(const uint8_t *file, uint64_t size, moof_t *out);
bool moof_track_has_flux(const moof_t *moof, int track, int side);
// The bit count, and in *bits the track's bits (inside the file for a bit
// track). A flux track is converted into a new malloc'd buffer returned in
// *owned as well, for the caller to free; *owned is NULL otherwise. 0 when
// the track is absent or unusable.
uint32_t moof_track_bits(const moof_t *moof, int track, int side, const uint8_t **bits,
                         uint8_t **owned);
// The bit count of the converted stream in a new zeroed malloc'd buffer; 0
// (nothing allocated) when the stream would be too long or memory runs out.
uint32_t moof_flux_to_bits(const uint8_t *flux, size_t length, uint8_t bit_timing, uint8_t **out);
// 0, -22, -95 (out->disk_type still set) or -12. Free with moof_decoded_free.
int moof_decode_sectors(const uint8_t *file, uint64_t size, moof_decoded_t *out);
void moof_decoded_free(moof_decoded_t *decoded);
// A memory source holding the decoded disk as a Disk Copy 4.2 image named
// "<name>#moof", or NULL with the negative errno in *error (optional).
source_t *moof_open(source_t *moof_source, int *error);
bool moof_write_protected(source_t *source);

// A MOOF file built in memory from a 400K (800 sectors) or 800K (1600)
// image in disk order, with 12 tag bytes per sector or none, laid down as a
// Macintosh drive writes GCR tracks. A format byte of 0 picks the default.
// With a capture, the tracks whose bit (track * 2 + side) is set in mask are
// copied from it bit for bit, and its INFO and META carry over. 0 with a new
// malloc'd *out of *out_size bytes, -22, -12, or -75 (a track too long).
int moof_write(const uint8_t *sectors, uint32_t sector_count, const uint8_t *tags,
               uint8_t format_byte, const moof_t *capture, const uint8_t *mask, uint8_t **out,
               size_t *out_size);
int moof_write_gcr(const uint8_t *sectors, uint32_t sector_count, const uint8_t *tags,
                   uint8_t format_byte, uint8_t **out, size_t *out_size);

// ---- Disk Copy 4.2 headers ---------------------------------------------------

bool dc42_probe_header(const uint8_t *header, size_t available, uint64_t file_size,
                       uint32_t *data_size, uint32_t *tag_size);
uint32_t dc42_checksum(uint32_t sum, const uint8_t *bytes, size_t length);
void dc42_set_name(uint8_t *name_field, const char *text);
void dc42_write_header(uint8_t *out, const uint8_t *name_field, uint32_t data_size,
                       uint32_t tag_size, uint32_t data_checksum, uint32_t tag_checksum,
                       uint8_t disk_format, uint8_t format_byte);
