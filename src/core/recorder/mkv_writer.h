// Matroska writer for the recorder's segment files: a ZMBV video track and
// an optional FLAC audio track, blocks interleaved by timestamp into
// clusters, a cue point per video key frame, and the sizes, seek index and
// duration patched at close. Results are 0 or negated errno values; the first
// error is sticky.
#pragma once

#include <cstdint>

struct mkv_writer_t;

struct mkv_video_params_t {
    int32_t width;
    int32_t height;
    uint32_t display_width;  // 0: the pixel width
    uint32_t display_height;
    uint64_t frame_ns;  // default duration of a frame
    uint32_t bits_per_pixel;
};

struct mkv_audio_params_t {
    uint32_t rate;
    int32_t channels;
    int32_t bits_per_sample;
    uint8_t streaminfo[34];
};

struct mkv_writer_ops_t {
    int (*write_block)(mkv_writer_t *writer, int track, uint64_t timestamp_ns, uint64_t duration_ns,
                       bool key, const void *payload, uint64_t length);
    int (*close)(mkv_writer_t *writer);
    uint64_t (*bytes)(const mkv_writer_t *writer);
};

// NULL with *error set when the file cannot be made; audio may be NULL.
mkv_writer_t *mkv_open(const char *path, const mkv_video_params_t *video,
                       const mkv_audio_params_t *audio, int *error);
// Track 0 video, 1 audio; a duration of 0 is the frame duration for video.
int mkv_write_block(mkv_writer_t *writer, int track, uint64_t timestamp_ns, uint64_t duration_ns,
                    bool key, const void *payload, uint64_t length);
// Finishes the file, closes it and frees the writer in every case.
int mkv_close(mkv_writer_t *writer);
// Bytes written plus bytes waiting in the buffer.
uint64_t mkv_bytes(const mkv_writer_t *writer);
// Frees without closing the file.
void mkv_free(mkv_writer_t *writer);
