// The files a run leaves: the sound as a WAV file written while it plays,
// and the last frame as a compressed PNG.
#include <png.h>

#include <cerrno>
#include <cstring>

#include "headless.h"

namespace {

void put_le(uint8_t *at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        at[i] = (uint8_t)(v >> (8 * i));
}

// The 44-byte header of 16-bit stereo PCM holding data_bytes of samples.
void wav_header(uint8_t *h, uint32_t rate, uint32_t data_bytes)
{
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data_bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, 2, 2);  // channels
    put_le(h + 24, rate, 4);
    put_le(h + 28, rate * 4, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
}

// Marks the stream failed with the first failure's errno (or, without one,
// error).
void wav_failed(wav_stream_t *w, int error)
{
    if (!w->failed)
        w->error = errno ? errno : error;
    w->failed = true;
}

}  // namespace

bool wav_stream_open(wav_stream_t *w, const char *path, uint32_t rate)
{
    *w = {};
    w->rate = rate;
    errno = 0;
    w->file = std::fopen(path, "wb");
    uint8_t h[44];
    wav_header(h, rate, 0);
    if (!w->file || std::fwrite(h, 1, sizeof h, w->file) != sizeof h) {
        wav_failed(w, EIO);
        if (w->file)
            std::fclose(w->file);
        w->file = nullptr;
        return false;
    }
    return true;
}

void wav_stream_write(wav_stream_t *w, const int16_t *samples, size_t count)
{
    if (!w->file || w->failed)
        return;
    uint8_t buf[4096];
    while (count) {
        size_t n = count < sizeof buf / 2 ? count : sizeof buf / 2;
        for (size_t i = 0; i < n; i++)
            put_le(buf + 2 * i, (uint16_t)samples[i], 2);
        errno = 0;
        if (std::fwrite(buf, 2, n, w->file) != n)
            wav_failed(w, EIO);
        // A RIFF file holds at most 4 GiB; later sound is not written.
        if (w->bytes + 2 * n > 0xFFFFFFFFull - 36) {
            errno = 0;
            wav_failed(w, EFBIG);
            return;
        }
        w->bytes += 2 * n;
        samples += n;
        count -= n;
    }
}

bool wav_stream_close(wav_stream_t *w)
{
    if (!w->file)
        return false;
    uint8_t h[44];
    wav_header(h, w->rate, (uint32_t)w->bytes);
    errno = 0;
    if (!w->failed &&
        (std::fseek(w->file, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, w->file) != sizeof h))
        wav_failed(w, EIO);
    errno = 0;
    if (std::fclose(w->file) != 0)
        wav_failed(w, EIO);
    w->file = nullptr;
    return !w->failed;
}

bool png_write_rgba(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Rows unfiltered: a classic screen's few colours deflate well as
        // they are, and readers of the simplest PNGs take them.
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_compression_level(png, 6);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; y++)
            png_write_row(png, rgba + (size_t)y * width * 4);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(f) == 0 && ok;
}
