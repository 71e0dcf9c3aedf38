// Recording control: starting, stopping, suspending and resuming a recording
// of the screen and the sound, the per-frame and sound hooks installed while
// it runs, segment files, the machine runtime's calls, and the "recorder"
// state events. Emulation thread only; one recording at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Start-up: makes the engine-wide `recorder` node (order 24) under the root
// once; later calls do nothing.
void recorder_object_register(void);

// Written by the `recorder` attributes; read at start and at each segment.
struct recorder_settings_t {
    uint32_t rate;  // 0 full, 1 half, 2 quarter
    uint8_t audio;
    uint8_t rgb;            // always a 32-bit canvas
    uint32_t canvas_width;  // 0: the screen's
    uint32_t canvas_height;
    uint8_t block;  // wait for the writer instead of dropping frames
    uint8_t threaded;
};
extern recorder_settings_t recorder_settings;

struct recorder_status_t {
    uint8_t active;
    uint8_t suspended;
    uint8_t external;
    const char *path;  // "" when none; valid until the next command
    uint64_t frames;
    uint64_t units;
    double seconds;
    uint64_t bytes;
    uint64_t dropped;
    uint32_t segments;
};

// Commands: 0, or -1 with the message in error.
int recorder_start(const char *path, char *error, size_t capacity);
// Hands the list of files over when both outputs are given (the caller frees
// the strings and the array).
int recorder_stop(char ***files, uint64_t *count, char *error, size_t capacity);
int recorder_suspend(char *error, size_t capacity);
int recorder_resume(char *error, size_t capacity);
void recorder_status(recorder_status_t *out);
bool recorder_active(void);
bool recorder_suspended(void);
void recorder_set_block(bool block);
// The default file for a start without a path; false when there is none.
bool recorder_default_path(char *out, size_t capacity);
// The folder of that default: "/opfs/recordings" unless the host names its
// own (NULL or "" names "/opfs/recordings" again).
void recorder_set_default_dir(const char *folder);

// A machine was booted (restored: from a checkpoint).
void recorder_machine_booted(bool restored);
// Ends an active recording when the machine goes away.
void recorder_shutdown(void);

// The hooks, installed while recording.
void recorder_on_frame(void);
void recorder_on_audio(const int16_t *samples, int frames, int channels, uint32_t rate, int volume);
