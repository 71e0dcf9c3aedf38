// Working on recordings after the fact: `recorder.inspect` reads one end to
// end, `recorder.extract` decodes a frame to a PNG or the sound to a WAV,
// `recorder.find` locates a WAV capture in a recording's sound, and
// `recorder.snapshot` saves the screen as a recording shows it. They run on
// the calling thread and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"

struct flac_decoder_t;
struct mkv_reader_t;
struct mkv_track_t;

struct recorder_video_file_t {
    mkv_reader_t *reader;
    const mkv_track_t *video;
    const mkv_track_t *audio;  // NULL without sound
};

// Opens a recording and picks its first video and audio tracks; false with
// the message in error (300 bytes) otherwise.
bool recorder_open_video(recorder_video_file_t *out, const char *path, char *error,
                         size_t capacity);

// The first audio track of a recording, decoded a block at a time so that
// the memory it takes does not grow with the length of the sound.
struct recorder_audio_t {
    recorder_video_file_t file;
    flac_decoder_t *flac;
    int16_t *samples;  // the last block, interleaved
    int channels;      // the track's, 1 when it gives none
    uint32_t rate;
};
// Opens the track: NULL on success, else error (300 bytes) holding the
// message.
const char *recorder_audio_open(recorder_audio_t *audio, const char *path, char *error,
                                size_t capacity);
// Decodes the next block into audio->samples: its sample frames, 0 at the end
// of the track, or -1 with the message in error.
int64_t recorder_audio_next(recorder_audio_t *audio, char *error, size_t capacity);
void recorder_audio_close(recorder_audio_t *audio);

// Saves width x height pixels of red, green, blue as a PNG: 0 or negative.
int recorder_save_rgb_png(const uint8_t *rgb, uint32_t width, uint32_t height, const char *path);

void recorder_inspect_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                             value_t *args);
void recorder_extract_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                             value_t *args);
void recorder_find_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                          value_t *args);
void recorder_snapshot_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                              value_t *args);
