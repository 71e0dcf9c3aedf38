// 16-bit PCM RIFF/WAVE files: the writer of sound captures and the reader of
// the references they are compared with. Samples are signed 16-bit,
// interleaved; counts are in samples, not frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 44-byte header and the samples (an existing file is truncated).
// 0, or -1 when the file cannot be created, written or closed.
int wav_write(const char *path, const int16_t *samples, size_t count, uint32_t rate, int channels);

// Reads a PCM int16 file: 0 with *samples newly allocated (free() it), or -1
// with the reason formatted into error (of error_size bytes). Chunks other
// than "fmt " and "data" are skipped.
int wav_read(const char *path, int16_t **samples, size_t *count, uint32_t *rate, int *channels,
             char *error, size_t error_size);
