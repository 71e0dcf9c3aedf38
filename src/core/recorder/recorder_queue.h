// The record queue between the emulation thread, which captures the screen
// and the sound into records, and the writer, which turns them into files.
// Threaded, a worker thread consumes the ring beside the emulation; inline,
// every record is written at commit on the emulation thread. Also the record
// kinds and their payload layouts (host byte order).
#pragma once

#include <cstddef>
#include <cstdint>

struct recorder_writer_t;
struct recorder_queue_t;
struct recorder_writer_counters_t;

enum : uint32_t {
    REC_SEGMENT = 1,
    REC_FRAME = 2,
    REC_REPEAT = 3,
    REC_AUDIO = 4,
    REC_STOP = 5,
    REC_SUSPEND = 6,
};

// REC_SEGMENT payload; the path (path_length bytes, no NUL) follows.
struct rec_segment_t {
    uint32_t width;  // canvas
    uint32_t height;
    uint32_t display_width;  // par_w x width, 0 for square pixels
    uint32_t display_height;
    uint32_t klass;  // REC_CLASS_*
    uint32_t divisor;
    uint32_t audio_rate;  // 0 without sound
    uint32_t audio_channels;
    uint32_t segment_number;
    uint32_t path_length;
};
static_assert(sizeof(rec_segment_t) == 40);

// REC_FRAME flags.
enum : uint32_t {
    FRAME_KEY = 1,
    FRAME_GEOMETRY = 2,
    FRAME_PALETTE = 4,
    FRAME_TABLES = 8,
    FRAME_CORRECTION = 0x10,
    FRAME_RESPONSE = 0x20,
};

// REC_FRAME header; the palette, tables and rows follow as flagged.
struct rec_frame_t {
    uint32_t flags;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t row_bytes;
    uint32_t first_row;
    uint32_t end_row;
    uint32_t palette_count;
};
static_assert(sizeof(rec_frame_t) == 32);

// REC_AUDIO header; frames x channels int16 samples follow.
struct rec_audio_t {
    uint32_t rate;
    uint16_t channels;
    uint16_t volume;
    uint32_t frames;
    uint32_t zero;
};
static_assert(sizeof(rec_audio_t) == 16);

constexpr uint32_t REC_FRAME_EXTRA = 65536;  // spare room a frame record demands
// The largest payload of a record.
constexpr uint32_t REC_MAX_PAYLOAD = 0x3FFFFFFF;
// A frame record of a whole picture holds, besides its 4-byte pixels, the
// header and three 768-byte tables.
constexpr uint32_t REC_FRAME_TABLES_BYTES = sizeof(rec_frame_t) + 3 * 768;
// The most pixels a segment's picture has: the largest canvas (8192 x 8192),
// which is more than any emulated screen shows (a custom mode is at most
// 2048 rows of ZMBV's 32768 columns). The recorder writes no larger picture
// and its tools read none, so a small file claiming a vast one costs nothing.
constexpr uint64_t REC_MAX_PICTURE_PIXELS = 8192ull * 8192ull;
static_assert(REC_MAX_PICTURE_PIXELS * 4 + REC_FRAME_TABLES_BYTES <= REC_MAX_PAYLOAD,
              "a frame record of the whole picture fits one record");

// NULL for a NULL writer, a size that is not a power of two, or when memory
// or the thread cannot be had (the writer then stays the caller's).
recorder_queue_t *recorder_queue_create(recorder_writer_t *writer, uint32_t size, bool threaded,
                                        bool block);
// A payload of size bytes inside the ring, or NULL when it does not fit;
// waits for room only with a worker and (wait or the block flag).
void *recorder_queue_reserve(recorder_queue_t *queue, uint32_t kind, uint32_t size, uint32_t extra,
                             bool wait);
void recorder_queue_commit(recorder_queue_t *queue);
// Makes the ring large enough for a record of size bytes; 0 or -1.
int recorder_queue_grow(recorder_queue_t *queue, uint32_t size);
// Returns once every published record was consumed.
void recorder_queue_drain(recorder_queue_t *queue);
void recorder_queue_set_block(recorder_queue_t *queue, bool block);
void recorder_queue_stats(const recorder_queue_t *queue, recorder_writer_counters_t *out);
// Ends the queue (joins or drains, closes the last file) and frees it with its
// writer; counters and error text out when given.
void recorder_queue_delete(recorder_queue_t *queue, recorder_writer_counters_t *counters,
                           char *error, size_t capacity);

// For tests and status: the ring's size, whether it runs a worker, and how
// many times a commit asked the worker to wake.
uint32_t recorder_queue_size(const recorder_queue_t *queue);
bool recorder_queue_threaded(const recorder_queue_t *queue);
uint64_t recorder_queue_wakes(const recorder_queue_t *queue);
