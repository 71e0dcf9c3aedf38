// The WAV writer and reader. Both byte-assemble their little-endian fields so
// that the files are the same on every host.

#include "core/peripherals/sound/wav.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> file_ptr;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

uint32_t get16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t get32(const uint8_t *p)
{
    return get16(p) | get16(p + 2) << 16;
}

// Skips length bytes (rounded up to even when pad is set); false when the
// file cannot seek that far.
bool skip(FILE *f, uint32_t length, bool pad)
{
    long n = (long)length + (pad && (length & 1) ? 1 : 0);
    return std::fseek(f, n, SEEK_CUR) == 0;
}

// The file's size in bytes (0 when it cannot be told), read before the
// walk so that the walk never seeks away from where it reads.
uint64_t file_size(FILE *f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    long end = std::ftell(f);
    std::rewind(f);
    return end > 0 ? (uint64_t)end : 0;
}

}  // namespace

struct wav_writer_t {
    FILE *file;
    uint64_t data_bytes;
    uint64_t header_bytes;  // the data size the header in the file says
    uint32_t second_bytes;  // one second of sound
    uint8_t header[44];
    bool ok;
    int error;      // the errno of the first failure
    bool streamed;  // the file cannot seek (a pipe): its header is written once
};

namespace {

// The sizes a stream's header gives, which it cannot come back to: those
// sound tools write to a pipe, which their readers take as "to the end".
constexpr uint32_t kStreamedData = 0x7FFFF000;

// Marks the writer failed with the errno of the call that failed (error
// when it left none); a writer keeps its first failure.
void writer_failed(wav_writer_t *w, int error = EIO)
{
    if (w->ok)
        w->error = errno ? errno : error;
    w->ok = false;
}

// Brings the header's sizes up to what the file holds: the samples reach the
// file first, then the header says so, so that a run that ends without
// closing the writer still leaves a WAV whose header never claims more than
// its samples. No sync: the header costs one write of its 44 bytes. A
// stream's header is behind it: its samples are only sent on.
void writer_settle(wav_writer_t *w)
{
    errno = 0;
    if (w->streamed) {
        if (hostcall::fflush(w->file) != 0)
            writer_failed(w);
        w->header_bytes = w->data_bytes;
        return;
    }
    put32(w->header + 4, (uint32_t)(36 + w->data_bytes));
    put32(w->header + 40, (uint32_t)w->data_bytes);
    if (hostcall::fflush(w->file) != 0 ||
        hostcall::pwrite(fileno(w->file), w->header, sizeof w->header, 0) !=
            (ssize_t)sizeof w->header) {
        writer_failed(w);
        return;
    }
    w->header_bytes = w->data_bytes;
}

}  // namespace

wav_writer_t *wav_writer_open(const char *path, uint32_t rate, int channels, mode_t mode,
                              char *message, size_t size)
{
    errno = 0;
    // Written in place, as what it captured is the user's; what stands at
    // the name is looked at as for every output, before the open that
    // waits for a FIFO's reader.
    int refused = path ? output_door_check(path, OUTPUT_DOOR_REPLACE, message, size) : 0;
    if (refused) {
        errno = -refused;
        return nullptr;
    }
    // What changed at the name since the look is refused in the door's words.
    int fd = path ? output_door_open_in_place(path, mode, false, message, size) : -ENOENT;
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        errno = fd < 0 ? -fd : errno ? errno : ENOENT;
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    auto *w = static_cast<wav_writer_t *>(std::malloc(sizeof(wav_writer_t)));
    if (!w) {
        std::fclose(f);
        errno = ENOMEM;
        return nullptr;
    }
    bool streamed = lseek(fileno(f), 0, SEEK_CUR) < 0 && errno == ESPIPE;
    *w = {f, 0, 0, rate * (uint32_t)channels * 2, {}, true, 0, streamed};
    // The sizes stay 0 until a second of sound is written; a stream's say
    // from the start that the data runs on.
    uint8_t *h = w->header;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, streamed ? 36 + kStreamedData : 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, (uint32_t)channels);
    put32(h + 24, rate);
    put32(h + 28, rate * (uint32_t)channels * 2);
    put16(h + 32, (uint32_t)channels * 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, streamed ? kStreamedData : 0);
    errno = 0;
    if (hostcall::fwrite(h, 1, sizeof w->header, f) != sizeof w->header)
        writer_failed(w);
    return w;
}

int wav_writer_write(wav_writer_t *w, const int16_t *samples, size_t count)
{
    if (w->ok && count > (WAV_MAX_DATA_BYTES - w->data_bytes) / 2) {
        errno = 0;
        writer_failed(w, EFBIG);
    }
    if (!w->ok) {
        errno = w->error;
        return -1;
    }
    uint8_t block[4096];
    for (size_t done = 0; w->ok && done < count;) {
        size_t n = count - done < sizeof block / 2 ? count - done : sizeof block / 2;
        for (size_t i = 0; i < n; i++)
            put16(block + 2 * i, (uint16_t)samples[done + i]);
        errno = 0;
        if (hostcall::fwrite(block, 2, n, w->file) != n)
            writer_failed(w);
        done += n;
    }
    w->data_bytes += 2 * (uint64_t)count;
    if (w->ok && w->data_bytes - w->header_bytes >= w->second_bytes)
        writer_settle(w);
    errno = w->error;
    return w->ok ? 0 : -1;
}

int wav_writer_close(wav_writer_t *w)
{
    if (!w)
        return -1;
    if (w->ok)
        writer_settle(w);
    errno = 0;
    if (hostcall::fclose(w->file) != 0)
        writer_failed(w);
    bool ok = w->ok;
    int why = w->error;
    std::free(w);
    errno = why;
    return ok ? 0 : -1;
}

int wav_write(const char *path, const int16_t *samples, size_t count, uint32_t rate, int channels)
{
    wav_writer_t *w = wav_writer_open(path, rate, channels, HOSTFS_OWN_CONTENT);
    if (!w)
        return -1;
    wav_writer_write(w, samples, count);
    return wav_writer_close(w);
}

int wav_read(const char *path, int16_t **samples, size_t *count, uint32_t *rate, int *channels,
             char *error, size_t error_size)
{
    auto fail = [&](const char *fmt, auto... args) {
        if (error && error_size)
            std::snprintf(error, error_size, fmt, args...);
        return -1;
    };
    file_ptr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f)
        return fail("cannot open '%s'", path ? path : "");
    uint64_t size = file_size(f.get());
    uint8_t head[12];
    if (std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return fail("'%s' is not a RIFF/WAVE file", path);

    bool have_fmt = false;
    uint32_t fmt_rate = 0, fmt_channels = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> data(nullptr, &std::free);
    bool have_data = false;
    uint32_t data_length = 0;
    uint8_t chunk[8];
    while (std::fread(chunk, 1, 8, f.get()) == 8) {
        uint32_t length = get32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            uint8_t fmt[16];
            if (std::fread(fmt, 1, 16, f.get()) != 16)
                break;
            uint32_t format = get16(fmt), bits = get16(fmt + 14);
            if (format != 1 || bits != 16)
                return fail("'%s': only PCM int16 WAV supported (format=%u bits=%u)", path, format,
                            bits);
            fmt_channels = get16(fmt + 2);
            fmt_rate = get32(fmt + 4);
            have_fmt = true;
            if (length > 16 && !skip(f.get(), length - 16, false))
                break;
            if (have_data)
                break;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A length beyond the end of the file is a truncated chunk; it is
            // refused before a buffer of that claimed size is allocated.
            long here = std::ftell(f.get());
            if (here < 0 || length > size - (uint64_t)here)
                return fail("'%s': truncated data chunk", path);
            data.reset(static_cast<uint8_t *>(std::malloc(length ? length : 1)));
            if (!data)
                return fail("out of memory");
            if (std::fread(data.get(), 1, length, f.get()) != length)
                return fail("'%s': truncated data chunk", path);
            have_data = true;
            data_length = length;
            if (have_fmt)
                break;
        } else if (!skip(f.get(), length, true)) {
            break;
        }
    }
    if (!have_fmt)
        return fail("'%s': missing %s chunk", path, "fmt");
    if (!have_data)
        return fail("'%s': missing %s chunk", path, "data");

    size_t n = data_length / 2;
    int16_t *out = static_cast<int16_t *>(std::malloc(n ? n * sizeof(int16_t) : 1));
    if (!out)
        return fail("out of memory");
    for (size_t i = 0; i < n; i++)
        out[i] = (int16_t)get16(data.get() + 2 * i);
    *samples = out;
    *count = n;
    *rate = fmt_rate;
    *channels = (int)fmt_channels;
    return 0;
}
