// The recorder's writer: consumes the queue's records in order and produces
// the segment files. It keeps an exact copy of the captured screen, converts
// the changed rows into the segment's canvas (the screen centred on it) with
// the display's colour tables applied, encodes ZMBV video and FLAC sound and
// stores both through the Matroska writer. Its first error is sticky.
#pragma once

#include <cstddef>
#include <cstdint>

struct recorder_writer_t;

// What recording control reads while the writer runs; the worker updates
// the byte and frame counts with atomic additions.
struct recorder_writer_counters_t {
    uint64_t bytes;  // all segments, the open one included
    uint64_t video_bytes;
    uint64_t audio_bytes;
    uint64_t video_frames;
    uint64_t key_frames;
    int32_t error;  // 0 or the first error's negative code
};

constexpr uint64_t RECORDER_FRAME_NS = 16625103;  // 1/60.15 s

recorder_writer_t *recorder_writer_create(void);
// Handles one record; level (0, 1 or 3) is the deflate level for its video.
int recorder_writer_record(recorder_writer_t *writer, uint32_t kind, const void *payload,
                           uint64_t size, int level);
int recorder_writer_close(recorder_writer_t *writer, bool final);
void recorder_writer_delete(recorder_writer_t *writer);
// Records the first failure; answers the code kept.
int recorder_writer_fail(recorder_writer_t *writer, int code, const char *what);

void recorder_writer_counters(const recorder_writer_t *writer, recorder_writer_counters_t *out);
// "" while nothing failed.
const char *recorder_writer_error(const recorder_writer_t *writer);
bool recorder_writer_open(const recorder_writer_t *writer);
bool recorder_writer_failed(const recorder_writer_t *writer);

// Colour handling shared with the capture side.
void recorder_build_pixel_tables(uint8_t map[768], const uint8_t *correction,
                                 const uint8_t *response);
void recorder_palette_for(uint8_t out[768], uint32_t format, const uint8_t *palette, uint32_t count,
                          const uint8_t map[768]);
uint8_t recorder_darkest_index(const uint8_t palette[768]);
void recorder_convert_row(const uint8_t *src, uint32_t format, uint32_t pixels, uint32_t klass,
                          const uint8_t map[768], const uint8_t palette[768], uint8_t *dst);
