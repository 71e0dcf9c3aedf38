// Matroska reader for recordings: checks the EBML header, reads Info and
// Tracks, then hands out the blocks of every track in file order. Tolerates
// what an interrupted recording leaves (unknown Segment size, no Cues, no
// Duration, a file ending inside an element). Results are 0, 1 or negated
// errno values.
#pragma once

#include <cstdint>

struct mkv_reader_t;

struct mkv_track_t {
    uint64_t number;
    int32_t type;  // 1 video, 2 audio
    char codec_id[32];
    uint8_t *codec_private;
    uint64_t codec_private_length;
    uint64_t default_duration;
    uint64_t pixel_width;
    uint64_t pixel_height;
    uint64_t display_width;
    uint64_t display_height;
    double sampling_frequency;
    uint64_t channels;
    uint64_t bit_depth;
};

struct mkv_block_t {
    uint64_t track;
    int64_t time;  // TimestampScale units
    uint8_t key;
    const uint8_t *payload;  // valid until the next cluster is loaded
    uint64_t length;
};

mkv_reader_t *mkv_reader_open(const char *path, int *error);
int mkv_reader_track_count(const mkv_reader_t *reader);
const mkv_track_t *mkv_reader_track(const mkv_reader_t *reader, int index);
// 1 with the next block, 0 at the end, or a negative code.
int mkv_reader_blocks(mkv_reader_t *reader, mkv_block_t *block);
double mkv_reader_duration(const mkv_reader_t *reader);
bool mkv_reader_truncated(const mkv_reader_t *reader);
void mkv_reader_free(mkv_reader_t *reader);
