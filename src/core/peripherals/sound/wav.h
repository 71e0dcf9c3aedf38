// 16-bit PCM RIFF/WAVE files: the writer of sound captures and the reader of
// the references they are compared with. Samples are signed 16-bit,
// interleaved; counts are in samples, not frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes the 44-byte header and the samples (an existing file is truncated).
// 0, or -1 when the file cannot be created, written or closed, or when the
// samples are more than a WAV holds.
int wav_write(const char *path, const int16_t *samples, size_t count, uint32_t rate, int channels);

// The most sample bytes a WAV holds (an even count): the RIFF size, 36 more,
// is a 32-bit field.
constexpr uint64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - 36 - 1;

// A WAV written in pieces, for sound too long to hold in memory. The header's
// sizes are brought up to date after each second of sound written and when
// it is closed, so that a file never closed (its process killed) reads up to
// about its last second. Into a file that cannot seek (a pipe, a FIFO) the
// header is written once, with the sizes sound tools give a stream (data to
// the end), and the samples follow.
struct wav_writer_t;
// NULL, with errno set, when the file cannot be created (an existing one is
// truncated, keeping its bits; a new one takes those of mode under the
// umask); where what stands at the name is refused (output_door.h), the
// refusal's words in message.
wav_writer_t *wav_writer_open(const char *path, uint32_t rate, int channels, mode_t mode,
                              char *message = nullptr, size_t size = 0);
// 0, or -1 with errno set (EFBIG, writing nothing, when the samples would
// take the data past WAV_MAX_DATA_BYTES) when the samples cannot be written;
// the writer keeps its first failure and refuses all later writes with it.
int wav_writer_write(wav_writer_t *writer, const int16_t *samples, size_t count);
// Fills in the sizes, closes the file and frees the writer: 0, or -1 with
// errno set to the first failure when anything failed.
int wav_writer_close(wav_writer_t *writer);

// Reads a PCM int16 file: 0 with *samples newly allocated (free() it), or -1
// with the reason formatted into error (of error_size bytes). Chunks other
// than "fmt " and "data" are skipped.
int wav_read(const char *path, int16_t **samples, size_t *count, uint32_t *rate, int *channels,
             char *error, size_t error_size);
