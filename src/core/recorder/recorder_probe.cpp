/*
 * Reads recordings back and writes PNG and WAV files, for the inspect, extract, find and snapshot
 * commands. An opened video file holds the Matroska reader and its first video and audio tracks;
 * the audio helper adds a FLAC decoder and a block buffer, and is used as open, next until 0 or
 * -1, then close. The reader is walked forwards, so commands that must know a length first open
 * the recording a second time. Every PNG takes the same row-by-row route, whether its pixels come
 * from memory, the ZMBV decoder or the live screen. Error messages are built in a buffer the
 * caller supplies.
 */
#include "core/recorder/recorder_probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/codec/checksum.h"
#include "core/files/files.h"
#include "core/files/held_bits.h"
#include "core/object/value.h"
#include "core/peripherals/sound/wav.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/display_png.h"
#include "core/recorder/flac_decode.h"
#include "core/recorder/mkv_reader.h"
#include "core/recorder/recorder_queue.h"
#include "core/recorder/zmbv_decode.h"
#include "core/recorder/zmbv_encode.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"
#include "core/system.h"

namespace {

// The capacity, in sample frames, given to the decoder for one FLAC block. The search window in
// find_in_sound reserves the same amount for each block it appends.
constexpr uint64_t CHUNK_FRAMES = 4096;

// Reader codes are negated errno values: -2 gives the text of errno 2. A code that is not negative
// carries no errno, so a fixed one stands in.
const char *error_text(int code)
{
    return std::strerror(code < 0 ? -code : 5);
}

// The first count arguments, host paths a line names, taken where the shell
// stands (files_host_path); a missing one is "". False with the method's
// error in *out.
bool host_paths(value_t *out, const char *method, int argc, value_t *args, int count,
                files_host_args_t *given)
{
    if (!given->take(out, method, argc, args, count))
        return false;
    for (int i = 0; i < count; i++)
        if (!given->path[i])
            given->path[i] = "";
    return true;
}

// Reads an optional integer argument. When it is absent or of another kind, *out keeps its value,
// so callers put their default there first and may ignore the result.
bool arg_int(int argc, const value_t *args, int i, int64_t *out)
{
    if (i >= argc)
        return false;
    if (args[i].kind == VK_INT) {
        *out = args[i].i;
        return true;
    }
    if (args[i].kind == VK_UINT) {
        *out = (int64_t)args[i].u;
        return true;
    }
    return false;
}

// The track pointers in f came from this reader and are left in place, so nothing may use them
// after this call. recorder_open_video sets them anew.
void close_video(recorder_video_file_t *f)
{
    mkv_reader_free(f->reader);
    f->reader = nullptr;
}

// A FLAC stream carries 1 to 8 channels.
constexpr uint64_t FLAC_MAX_CHANNELS = 8;

// A sampling frequency as whole hertz; false for none that fits 32 bits (NaN
// fails the comparison too).
bool whole_hertz(double hz, uint32_t *out)
{
    // The upper bound is 2 to the 32nd, so the conversion below is always defined. A fraction is
    // cut off, not rounded: 22254.5 gives 22254. *out is left alone on refusal.
    if (!(hz >= 0 && hz < 4294967296.0))
        return false;
    *out = (uint32_t)hz;
    return true;
}

// A long walk through a recording stops between blocks when the shell is
// interrupted; the interrupt then ends the script that called it.
bool interrupted(char *error, size_t capacity)
{
    if (!bgjob_interrupt_claim())
        return false;
    util_message(error, capacity, "interrupted");
    return true;
}

// A picture that is decoded must be one the recorder could have written, so
// that a small file claiming a vast one is not worked on: false with the
// message.
bool picture_readable(const recorder_video_file_t *f, const char *path, char *error,
                      size_t capacity)
{
    // The sides are tested before the product, because the product alone could wrap: two sides of
    // 2 to the 32nd multiply to 0 in 64 bits and would pass the pixel limit. Passing this test
    // also makes the later casts of the sides to int32_t lossless.
    uint64_t w = f->video->pixel_width, h = f->video->pixel_height;
    if (w <= (uint64_t)ZMBV_MAX_SIDE && h <= (uint64_t)ZMBV_MAX_SIDE &&
        w * h <= REC_MAX_PICTURE_PIXELS)
        return true;
    util_message(error, capacity,
                 "'%s' has a picture of %llu × %llu; at most %llu pixels, %d on a side, are "
                 "read",
                 path, (unsigned long long)w, (unsigned long long)h,
                 (unsigned long long)REC_MAX_PICTURE_PIXELS, (int)ZMBV_MAX_SIDE);
    return false;
}

}  // namespace

// Opens a recording and picks its tracks. On success the caller must close the reader; on failure
// none is left open and the message is set. A missing audio track is not an error here, so
// out->audio has to be checked before use.
bool recorder_open_video(recorder_video_file_t *out, const char *path, char *error, size_t capacity)
{
    *out = {};
    int code = 0;
    out->reader = mkv_reader_open(path, &code);
    if (!out->reader) {
        util_message(error, capacity, "cannot read '%s': %s", path, error_text(code));
        return false;
    }
    for (int i = 0; i < mkv_reader_track_count(out->reader); i++) {
        const mkv_track_t *t = mkv_reader_track(out->reader, i);
        // Matroska numbers its track types: 1 is video, 2 is audio. The first of each kind wins,
        // and further ones are ignored.
        if (t->type == 1 && !out->video)
            out->video = t;
        if (t->type == 2 && !out->audio)
            out->audio = t;
    }
    if (!out->video || !out->video->pixel_width || !out->video->pixel_height) {
        close_video(out);
        util_message(error, capacity, "'%s' has no video track", path);
        return false;
    }
    return true;
}

// Returns null on success and the message otherwise. On failure all that was acquired has been
// released, so only a successful open needs a matching recorder_audio_close.
const char *recorder_audio_open(recorder_audio_t *a, const char *path, char *error, size_t capacity)
{
    *a = {};
    if (!recorder_open_video(&a->file, path, error, capacity))
        return error;
    const mkv_track_t *t = a->file.audio;
    // Failure is assumed until the last branch proves otherwise, so each refusal only has to set
    // its message and fall through to the shared clean-up.
    bool failed = true;
    if (!t) {
        util_message(error, capacity, "'%s' has no audio track", path);
    } else if (t->channels > FLAC_MAX_CHANNELS) {
        // Refused before anything is divided by it.
        util_message(error, capacity, "'%s' has an audio track of %llu channels", path,
                     (unsigned long long)t->channels);
    } else if (!whole_hertz(t->sampling_frequency, &a->rate)) {
        util_message(error, capacity, "'%s' has an audio track sampled at %g Hz", path,
                     t->sampling_frequency);
    } else {
        // Matroska's default of one channel is used when the track states none. It also keeps the
        // count above zero, which matters because extract_sound and recorder_find_method divide by
        // it.
        a->channels = t->channels ? (int)t->channels : 1;
        a->flac = flac_decoder_create(nullptr);
        a->samples = (int16_t *)std::malloc(CHUNK_FRAMES * 2 * sizeof(int16_t));
        failed = !a->flac || !a->samples;
        if (failed)
            util_message(error, capacity, "out of memory");
    }
    // Reached with either object possibly missing, for instance a decoder without a sample buffer;
    // recorder_audio_close disposes of whatever was made, along with the reader.
    if (!failed)
        return nullptr;
    recorder_audio_close(a);
    return error;
}

// Decodes the next block of the audio track into a->samples and returns its sample frames, 0 at
// the end or -1 with the message. The samples are interleaved, and the next call overwrites them,
// so a caller must use or copy them first.
int64_t recorder_audio_next(recorder_audio_t *a, char *error, size_t capacity)
{
    mkv_block_t b;
    while (mkv_reader_blocks(a->file.reader, &b) == 1) {
        // Blocks of different tracks are interleaved in the file, so video blocks are passed over
        // here without being decoded.
        if (b.track != a->file.audio->number)
            continue;
        if (interrupted(error, capacity))
            return -1;
        int64_t n =
            flac_decode_frame(a->flac, b.payload, b.length, a->samples, CHUNK_FRAMES, nullptr);
        if (n < 0) {
            util_message(error, capacity, "audio: %s", flac_decoder_error(a->flac));
            return -1;
        }
        // Checked for every frame, because callers step through the samples by a->channels. A
        // frame with another count would make them read at wrong offsets.
        int ch = flac_decoder_channels(a->flac);
        if (ch != a->channels) {
            util_message(error, capacity, "audio: a frame has %d channels, the track %d", ch,
                         a->channels);
            return -1;
        }
        return n;
    }
    return 0;
}

// Clears the struct as well, so channels and rate have to be copied out beforehand, as count_sound
// does.
void recorder_audio_close(recorder_audio_t *a)
{
    flac_decoder_delete(a->flac);
    std::free(a->samples);
    close_video(&a->file);
    *a = {};
}

namespace {

// A picture's rows of red, green, blue, made one at a time and widened to
// RGBA for the PNG writer, so that no copy of the whole picture is made.
typedef void (*rgb_row_fn)(const void *source, uint32_t y, uint8_t *rgb);
// The state passed through the PNG writer to widened_row. Only the row function knows the real
// type behind source, so the two must always be set as a pair. The rgb buffer is reused for each
// row and belongs to save_rgb_rows.
struct rgb_rows_t {
    rgb_row_fn row;
    const void *source;
    uint32_t width;
    uint8_t *rgb;  // one row
};

// Called by the PNG writer for row y. Pixel 2, for example, moves from bytes 6..8 of the RGB row
// to bytes 8..10 of the RGBA row, and byte 11 becomes 255, fully opaque.
void widened_row(void *user, uint32_t y, uint8_t *rgba)
{
    auto *r = static_cast<rgb_rows_t *>(user);
    r->row(r->source, y, r->rgb);
    for (uint32_t x = 0; x < r->width; x++) {
        std::memcpy(rgba + 4 * (size_t)x, r->rgb + 3 * (size_t)x, 3);
        rgba[4 * (size_t)x + 3] = 255;
    }
}

// The common end of every PNG written here. It returns 0 on success and a negative number on
// failure, including when the row buffer cannot be allocated. The source must stay valid until it
// returns, since rows are fetched during the write.
int save_rgb_rows(const char *path, mode_t mode, uint32_t width, uint32_t height, rgb_row_fn row,
                  const void *source)
{
    rgb_rows_t rows = {row, source, width, (uint8_t *)std::malloc((size_t)width * 3 + 1)};
    int rc = rows.rgb ? png_save_rows(path, mode, width, height, widened_row, &rows) : -1;
    std::free(rows.rgb);
    return rc < 0 ? rc : 0;
}

// A picture in memory whose rows follow each other without padding, so the width alone gives the
// distance between them.
struct rgb_picture_t {
    const uint8_t *rgb;
    uint32_t width;
};

void picture_row(const void *source, uint32_t y, uint8_t *rgb)
{
    auto *p = static_cast<const rgb_picture_t *>(source);
    // The row number is widened before multiplying, so the offset of a late row in a large picture
    // does not wrap at 32 bits.
    std::memcpy(rgb, p->rgb + (size_t)y * p->width * 3, (size_t)p->width * 3);
}

// Fits the decoder's row function to rgb_row_fn. It reads the picture the decoder holds at that
// moment, so no further frame may be decoded while the PNG is being written.
void decoded_row(const void *source, uint32_t y, uint8_t *rgb)
{
    zmbv_decoder_row_rgb(static_cast<const zmbv_decoder_t *>(source), (int32_t)y, rgb);
}

// A screen row as the recorder shows it: the colour tables applied, then
// the display's correction and monitor response tables.
void screen_row(const void *source, uint32_t y, uint8_t *rgb)
{
    const auto *d = static_cast<const display_t *>(source);
    // Table entries are 4 bytes apart and the first three are copied as red, green and blue. The
    // index wraps at the table's length, so with 4 entries index 9 reads entry 1 and not memory
    // beyond the table. Without a table the pixel is black.
    auto clut_entry = [&](uint32_t i, uint8_t *o) {
        if (d->clut && d->clut_len)
            std::memcpy(o, d->clut + 4 * (i % d->clut_len), 3);
        else
            o[0] = o[1] = o[2] = 0;
    };
    const uint8_t *row = d->pixels + (size_t)y * d->stride;
    for (uint32_t x = 0; x < d->width; x++) {
        uint8_t *o = rgb + 3 * (size_t)x;
        switch (d->format) {
        case DISPLAY_1BPP:
            // The leftmost pixel is the highest bit, and a set bit is black. Pixel 10 is in byte
            // 1, shifted right by 5.
            o[0] = o[1] = o[2] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
            break;
        case DISPLAY_2BPP:
            clut_entry((row[x >> 2] >> (6 - 2 * (x & 3))) & 3, o);
            // Four pixels to a byte, the leftmost in the top two bits: pixel 5 is in byte 1,
            // shifted right by 4.
            break;
        case DISPLAY_4BPP:
            // Two pixels to a byte; the even one is in the upper half.
            clut_entry((row[x >> 1] >> (x & 1 ? 0 : 4)) & 15, o);
            break;
        case DISPLAY_8BPP_CLUT:
            clut_entry(row[x], o);
            break;
        case DISPLAY_16BPP_555:
        case DISPLAY_16BPP_565: {
            // The high byte comes first in memory, so the value is put together by hand and does
            // not depend on the host's byte order.
            uint32_t v = (uint32_t)row[2 * x] << 8 | row[2 * x + 1];
            uint32_t r, g, b = v & 31;
            if (d->format == DISPLAY_16BPP_555) {
                r = (v >> 10) & 31;
                g = (v >> 5) & 31;
                // Widens 5 bits to 8 so that both ends of the range are reached: 0 stays 0, 31
                // becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
                o[1] = (uint8_t)(g * 8 + g / 4);
            } else {
                r = v >> 11;
                g = (v >> 5) & 63;
                // The 6-bit green of the 565 format needs its own factors: 63 becomes 252 + 3 =
                // 255.
                o[1] = (uint8_t)(g * 4 + g / 16);
            }
            o[0] = (uint8_t)(r * 8 + r / 4);
            o[2] = (uint8_t)(b * 8 + b / 4);
            break;
        }
        case DISPLAY_32BPP_XRGB:
            // The first byte of each pixel is the unused one, so the copy starts one byte in.
            std::memcpy(o, row + 4 * x + 1, 3);
            break;
        default:
            clut_entry(0, o);
            break;
        }
        // Each table holds 256 entries for red, then green, then blue, so channel c starts at 256
        // * c. The order counts, since the second table is indexed by what the first one gave.
        // Either table may be absent, and the step is then skipped.
        for (int c = 0; c < 3; c++) {
            if (d->transfer)
                o[c] = d->transfer[256 * c + o[c]];
            if (d->gamma)
                o[c] = d->gamma[256 * c + o[c]];
        }
    }
}

}  // namespace

// Expects width * height * 3 bytes with no padding between rows. The pixels are only read and
// remain the caller's.
int recorder_save_rgb_png(const uint8_t *rgb, uint32_t width, uint32_t height, const char *path)
{
    rgb_picture_t picture = {rgb, width};
    return save_rgb_rows(path, HOSTFS_OWN_CONTENT, width, height, picture_row, &picture);
}

// Reports on a whole recording. A frame that fails to decode is counted and the walk goes on, so a
// damaged file still yields its figures; the extract commands stop at the first such frame
// instead.
void recorder_inspect_method(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                             value_t *args)
{
    files_host_args_t given;
    if (!host_paths(out, "recorder.inspect", argc, args, 1, &given))
        return;
    const char *path = given.path[0];
    char error[300];
    recorder_video_file_t f;
    if (!recorder_open_video(&f, path, error, sizeof error)) {
        *out = val_error("recorder.inspect: %s", error);
        return;
    }
    if (!picture_readable(&f, path, error, sizeof error)) {
        close_video(&f);
        *out = val_error("recorder.inspect: %s", error);
        return;
    }
    zmbv_decoder_t *zmbv =
        zmbv_decoder_create((int32_t)f.video->pixel_width, (int32_t)f.video->pixel_height, nullptr);
    // Null both for a recording without sound and for a decoder that could not be made; the loop
    // below tells the two apart by f.audio.
    flac_decoder_t *flac = f.audio ? flac_decoder_create(nullptr) : nullptr;
    auto *buffer = (int16_t *)std::malloc(CHUNK_FRAMES * 2 * sizeof(int16_t));
    uint64_t frames = 0, keyframes = 0, video_bytes = 0, audio_packets = 0, audio_frames = 0,
             audio_bytes = 0, errors = 0;
    int64_t last_time = 0;
    bool stopped = false;
    mkv_block_t b;
    while (zmbv && buffer && mkv_reader_blocks(f.reader, &b) == 1) {
        if (interrupted(error, sizeof error)) {
            stopped = true;
            break;
        }
        if (b.track == f.video->number) {
            // Counted before decoding, so a damaged frame appears both in frames and in
            // decode_errors.
            frames++;
            keyframes += b.key;
            video_bytes += b.length;
            last_time = b.time;
            if (zmbv_decode_frame(zmbv, b.payload, b.length) != 0)
                errors++;
        } else if (f.audio && b.track == f.audio->number) {
            audio_packets++;
            audio_bytes += b.length;
            // The track exists but has no decoder. Each of its packets counts as an error, while
            // the packet and byte counts stay right.
            if (!flac) {
                errors++;
                continue;
            }
            int64_t n = flac_decode_frame(flac, b.payload, b.length, buffer, CHUNK_FRAMES, nullptr);
            if (n > 0)
                audio_frames += (uint64_t)n;
            else if (n < 0)
                errors++;
        }
    }
    // An interrupted walk has only partial counts, so they are dropped and an error is returned in
    // place of the map.
    if (stopped) {
        *out = val_error("recorder.inspect: %s", error);
        std::free(buffer);
        zmbv_decoder_delete(zmbv);
        flac_decoder_delete(flac);
        close_video(&f);
        return;
    }
    uint64_t size = 0;
    uint32_t crc = 0;
    // The size and the checksum cover each byte of the file, container data included, which the
    // block walk does not deliver. The file is therefore read once more as plain bytes, in pieces
    // of 64 KiB from the heap.
    auto *chunk = (uint8_t *)std::malloc(65536);
    FILE *file = chunk ? std::fopen(path, "rb") : nullptr;
    if (file) {
        size_t n;
        while ((n = std::fread(chunk, 1, 65536, file)) > 0) {
            crc = crc32_update(crc, chunk, n);
            size += n;
        }
        std::fclose(file);
    }
    std::free(chunk);
    value_map_builder_t *m = value_map_builder_new();
    value_map_builder_put(m, "frames", val_uint(8, frames));
    value_map_builder_put(m, "keyframes", val_uint(8, keyframes));
    value_map_builder_put(m, "width", val_uint(4, f.video->pixel_width));
    value_map_builder_put(m, "height", val_uint(4, f.video->pixel_height));
    value_map_builder_put(m, "bits",
                          val_uint(4, 8u * (uint32_t)zmbv_decoder_bytes_per_pixel(zmbv)));
    value_map_builder_put(m, "frame_period_ns", val_uint(8, f.video->default_duration));
    value_map_builder_put(m, "last_ms", val_int(last_time));
    value_map_builder_put(m, "duration_ms", val_float(mkv_reader_duration(f.reader)));
    value_map_builder_put(m, "video_bytes", val_uint(8, video_bytes));
    value_map_builder_put(m, "audio", val_bool(f.audio != nullptr));
    uint32_t rate = 0;  // also for a frequency that is no rate
    if (f.audio)
        whole_hertz(f.audio->sampling_frequency, &rate);
    value_map_builder_put(m, "audio_rate", val_uint(4, rate));
    value_map_builder_put(m, "audio_channels", val_uint(4, f.audio ? f.audio->channels : 0));
    value_map_builder_put(m, "audio_packets", val_uint(8, audio_packets));
    value_map_builder_put(m, "audio_frames", val_uint(8, audio_frames));
    value_map_builder_put(m, "audio_bytes", val_uint(8, audio_bytes));
    value_map_builder_put(m, "decode_errors", val_uint(8, errors));
    value_map_builder_put(m, "truncated", val_bool(mkv_reader_truncated(f.reader)));
    value_map_builder_put(m, "size", val_uint(8, size));
    value_map_builder_put(m, "crc32", val_uint(4, crc));
    *out = value_map_builder_finish(m);
    // Released only now, because the map's entries were read from the tracks, the decoder and the
    // reader.
    std::free(buffer);
    zmbv_decoder_delete(zmbv);
    flac_decoder_delete(flac);
    close_video(&f);
}

namespace {

// Writes one frame as a PNG. A ZMBV frame may hold only the changes since the one before, so the
// frames from the first up to the wanted one are all decoded in order, and damage in an earlier
// frame fails the command too.
void extract_frame(value_t *out, const char *path, const char *target, int argc, value_t *args)
{
    char error[300];
    recorder_video_file_t f;
    if (!recorder_open_video(&f, path, error, sizeof error)) {
        *out = val_error("recorder.extract: %s", error);
        return;
    }
    if (!picture_readable(&f, path, error, sizeof error)) {
        close_video(&f);
        *out = val_error("recorder.extract: %s", error);
        return;
    }
    // Preset to the last frame, which is what remains when no index is given.
    int64_t index = -1;
    arg_int(argc, args, 2, &index);
    // Counting from the end needs the total, so the video blocks are first counted without
    // decoding. With 100 frames, -1 becomes 99 and -100 becomes 0, while -101 is refused.
    if (index < 0) {
        uint64_t count = 0;
        mkv_block_t b;
        bool stopped = false;
        while (!(stopped = interrupted(error, sizeof error)) &&
               mkv_reader_blocks(f.reader, &b) == 1)
            count += b.track == f.video->number;
        // The count has used up the reader. It is closed on every path from here and opened again
        // to decode from the start, which also renews the track pointers.
        close_video(&f);
        if (stopped) {
            *out = val_error("recorder.extract: %s", error);
            return;
        }
        // -index without overflow for the most negative index.
        if (count < (uint64_t)(-(index + 1)) + 1) {
            *out = val_error("recorder.extract: '%s' has %llu frames", path,
                             (unsigned long long)count);
            return;
        }
        if (!recorder_open_video(&f, path, error, sizeof error)) {
            *out = val_error("recorder.extract: %s", error);
            return;
        }
        index += (int64_t)count;
    }
    uint32_t w = (uint32_t)f.video->pixel_width, h = (uint32_t)f.video->pixel_height;
    zmbv_decoder_t *zmbv = zmbv_decoder_create((int32_t)w, (int32_t)h, nullptr);
    int64_t seen = 0;
    mkv_block_t b;
    bool failed = false;
    if (!zmbv) {
        *out = val_error("recorder.extract: out of memory");
    } else {
        // seen is the number of frames decoded so far. The loop ends once it has passed index, and
        // the decoder then holds exactly that picture: index 0 decodes one frame.
        while (seen <= index && mkv_reader_blocks(f.reader, &b) == 1) {
            if (b.track != f.video->number)
                continue;
            if (interrupted(error, sizeof error)) {
                *out = val_error("recorder.extract: %s", error);
                failed = true;
                break;
            }
            if (zmbv_decode_frame(zmbv, b.payload, b.length) != 0) {
                *out = val_error("recorder.extract: frame %lld: %s", (long long)seen,
                                 zmbv_decoder_error(zmbv));
                failed = true;
                break;
            }
            seen++;
        }
        // Tested first, because a failed decode also leaves seen at or below index, and the
        // frame-count message would replace the real cause.
        if (failed) {
            // the message is set
        } else if (seen <= index) {
            *out = val_error("recorder.extract: '%s' has %lld frames", path, (long long)seen);
        } else {
            // The PNG's rows are made from the decoded picture one at a time.
            *out = zmbv_decoder_bytes_per_pixel(zmbv) &&
                           save_rgb_rows(target, files_held_bits(path, false) & 0666, w, h,
                                         decoded_row, zmbv) == 0
                       ? val_bool(1)
                       : val_error("recorder.extract: cannot write '%s'", target);
        }
    }
    zmbv_decoder_delete(zmbv);
    close_video(&f);
}

// Decodes the whole audio track, so that a damaged frame anywhere fails the
// command before it writes or compares anything: NULL with its sample frames
// and format, or the message.
const char *count_sound(const char *path, uint64_t *frames, int *channels, uint32_t *rate,
                        char *error, size_t capacity)
{
    recorder_audio_t a;
    if (recorder_audio_open(&a, path, error, capacity))
        return error;
    *frames = 0;
    *channels = a.channels;
    *rate = a.rate;
    int64_t n;
    // The loop ends with n at 0 for a complete track or -1 for an error. The message sits in the
    // caller's buffer, so it outlives the close that follows.
    while ((n = recorder_audio_next(&a, error, capacity)) > 0)
        *frames += (uint64_t)n;
    recorder_audio_close(&a);
    return n < 0 ? error : nullptr;
}

// Writes sample frames first .. first + n - 1 of the track to a WAV a block at
// a time: NULL, or the message.
const char *write_sound(const char *path, const char *target, uint64_t first, uint64_t n,
                        char *error, size_t capacity)
{
    // Opens the recording again from its start, since count_sound has already read it through. The
    // range must have been checked against that count.
    recorder_audio_t a;
    if (recorder_audio_open(&a, path, error, capacity))
        return error;
    const char *failure = nullptr;
    // Cleared so that an errno read after a failed open belongs to that open and not to an earlier
    // call.
    errno = 0;
    // The sound of a recording is no more open than the recording.
    char refused[256] = "";
    wav_writer_t *w = wav_writer_open(target, a.rate, a.channels,
                                      files_held_bits(path, false) & 0666, refused, sizeof refused);
    int why = w ? 0 : errno;  // what the file's first failure said
    // Whose file stands in the way, or that it is standard output, is said
    // as the look at the name found it.
    if (*refused && (why == EACCES || why == EPERM || why == EINVAL)) {
        util_message(error, capacity, "%s", refused);
        failure = error;
    }
    // at is the track's sample frame where the current block begins; written counts the frames
    // already in the WAV.
    uint64_t at = 0, written = 0;
    while (w && !failure && written < n) {
        int64_t got = recorder_audio_next(&a, error, capacity);
        // count_sound found enough sound for the range, so an early end here means the file is no
        // longer what it was.
        if (got <= 0) {
            if (!got)
                util_message(error, capacity, "'%s' changed while it was read", path);
            failure = error;
            break;
        }
        // Cuts the block to the wanted range. With first 5000, n 3000 and blocks of 4096, the
        // first block gives from 5000 and to 4096, so nothing is written; the second starts at
        // 4096 and gives 904 to 3904, which are the 3000 frames.
        uint64_t from = first > at ? first - at : 0;
        uint64_t to = (uint64_t)got < first + n - at ? (uint64_t)got : first + n - at;
        if (from < to) {
            errno = 0;
            if (wav_writer_write(w, a.samples + from * (uint64_t)a.channels,
                                 (to - from) * (uint64_t)a.channels) != 0) {
                why = errno;
                break;
            }
            written += to - from;
        }
        at += (uint64_t)got;
    }
    errno = 0;
    // The writer is closed after a failure too. A message already set is kept; otherwise the first
    // errno noted explains the trouble, then the close's own, then EIO, so the text never
    // describes error 0.
    if (wav_writer_close(w) != 0 && !failure) {
        if (!why)
            why = errno ? errno : EIO;
        util_message(error, capacity, "cannot write '%s': %s", target, std::strerror(why));
        failure = error;
    }
    recorder_audio_close(&a);
    return failure;
}

// Writes all or part of the sound to a WAV. The track is decoded once in full and the range
// checked before the target is opened, so a damaged recording or a bad range leaves an existing
// target alone.
void extract_sound(value_t *out, const char *path, const char *target, int argc, value_t *args)
{
    char error[300];
    uint64_t frames;
    int channels;
    uint32_t rate;
    if (count_sound(path, &frames, &channels, &rate, error, sizeof error)) {
        *out = val_error("recorder.extract: %s", error);
        return;
    }
    int64_t first = 0;
    arg_int(argc, args, 2, &first);
    int64_t count = 0;
    // A count that is absent, zero or negative means up to the end.
    bool counted = arg_int(argc, args, 3, &count) && count > 0;
    // Starting exactly at the end is allowed and, with no count, gives a WAV of no samples. The
    // sign is tested first, since the cast would turn a negative start into a huge one.
    if (first < 0 || (uint64_t)first > frames) {
        *out = val_error("recorder.extract: sample %lld is past the end (%llu)", (long long)first,
                         (unsigned long long)frames);
        return;
    }
    uint64_t n = counted ? (uint64_t)count : frames - (uint64_t)first;
    // Neither term exceeds the largest signed 64-bit number, so the unsigned sum cannot wrap. The
    // WAV limit after it is reached by dividing, 2 bytes to a sample and then by channel, so that
    // no product can overflow either.
    if ((uint64_t)first + n > frames)
        *out = val_error("recorder.extract: %llu samples from %lld run past the end (%llu)",
                         (unsigned long long)n, (long long)first, (unsigned long long)frames);
    else if (n > WAV_MAX_DATA_BYTES / 2 / (uint64_t)channels)
        *out = val_error("recorder.extract: %llu samples of %d channels are more than a WAV holds",
                         (unsigned long long)n, channels);
    else if (write_sound(path, target, (uint64_t)first, n, error, sizeof error))
        *out = val_error("recorder.extract: %s", error);
    else
        *out = val_uint(8, n);
}

// Where the w frames of the capture first occur in the track, compared at
// every position as the blocks come: the window holds the w - 1 frames
// before a block and the block. -1 when nowhere; NULL, or the message.
const char *find_in_sound(const char *path, const int16_t *capture, size_t w, int64_t *found,
                          char *error, size_t capacity)
{
    *found = -1;
    // Needs w of at least 1, because w - 1 frames are carried from block to block;
    // recorder_find_method sees to that.
    recorder_audio_t a;
    if (recorder_audio_open(&a, path, error, capacity))
        return error;
    const size_t ch = (size_t)a.channels;
    const size_t bytes = w * ch * sizeof(int16_t);
    // Room for the w - 1 frames carried over and one more block.
    auto *window = (int16_t *)std::malloc((w + CHUNK_FRAMES) * ch * sizeof(int16_t));
    const char *failure = nullptr;
    if (!window) {
        util_message(error, capacity, "out of memory");
        failure = error;
    }
    size_t held = 0;
    uint64_t base = 0;  // the track's frame at the window's start
    while (!failure && *found < 0) {
        int64_t got = recorder_audio_next(&a, error, capacity);
        if (got < 0)
            failure = error;
        // The end of the track is not a failure: *found stays -1 and null is returned.
        if (got <= 0)
            break;
        std::memcpy(window + held * ch, a.samples, (size_t)got * ch * sizeof(int16_t));
        held += (size_t)got;
        // Written as a sum so that a window still shorter than the capture gives no positions;
        // held - w would wrap around.
        for (size_t at = 0; at + w <= held; at++)
            if (!std::memcmp(window + at * ch, capture, bytes)) {
                *found = (int64_t)(base + at);
                break;
            }
        // Keeps the tail in which a match could still begin. With w 3 and a first block of 5
        // frames, positions 0..2 are tested, 3 frames are dropped and 2 kept, and base becomes 3,
        // so the next window starts at track frame 3. The regions can overlap, hence memmove.
        if (held >= w) {
            size_t drop = held - (w - 1);
            std::memmove(window, window + drop * ch, (w - 1) * ch * sizeof(int16_t));
            base += drop;
            held = w - 1;
        }
    }
    std::free(window);
    recorder_audio_close(&a);
    return failure;
}

}  // namespace

// The ending of the output name, in either case of letters, chooses between a picture and sound.
// An unknown ending is refused before the recording is opened.
void recorder_extract_method(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                             value_t *args)
{
    files_host_args_t given;
    if (!host_paths(out, "recorder.extract", argc, args, 2, &given))
        return;
    const char *path = given.path[0];
    const char *target = given.path[1];
    if (util_str_ends_with_ci(target, ".png"))
        extract_frame(out, path, target, argc, args);
    else if (util_str_ends_with_ci(target, ".wav"))
        extract_sound(out, path, target, argc, args);
    else
        *out = val_error(
            "recorder.extract: the output must end in .png (a frame) or .wav (the sound)");
}

// Looks for a WAV's samples in a recording's sound. The recording is decoded in full first, which
// checks it and gives the rate and channel count that the WAV has to match; the search then opens
// it a second time.
void recorder_find_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!host_paths(out, "recorder.find", argc, args, 2, &given))
        return;
    const char *path = given.path[0];
    const char *wav = given.path[1];
    char error[300];
    uint64_t rec_frames;
    int channels;
    uint32_t rate;
    if (count_sound(path, &rec_frames, &channels, &rate, error, sizeof error)) {
        *out = val_error("recorder.find: %s", error);
        return;
    }
    int16_t *cap = nullptr;
    size_t cap_count = 0;
    uint32_t cap_rate = 0;
    int cap_channels = 0;
    // Stays 7 when no volume is given. The range test compares as unsigned, so a negative volume
    // becomes a huge number and is refused by the same comparison.
    int64_t volume = 7;
    if (wav_read(wav, &cap, &cap_count, &cap_rate, &cap_channels, error, sizeof error) != 0) {
        *out = val_error("recorder.find: %s", error);
    } else if (cap_rate != rate || cap_channels != channels) {
        *out = val_error("recorder.find: the WAV is %u Hz x %d, the recording %u Hz x %d", cap_rate,
                         cap_channels, rate, channels);
    } else if (arg_int(argc, args, 2, &volume) && (uint64_t)volume > 7) {
        *out = val_error("recorder.find: volume %d is not 0..7", (int)volume);
    } else {
        // Scales the capture by volume / 7, rounded to the nearest whole number and alike on both
        // sides of zero. Sample 100 at volume 3 gives p = 600 and 607 / 14 = 43; sample -100 gives
        // -43. At volume 7 the samples would not change, so the loop is skipped.
        if (volume < 7)
            for (size_t i = 0; i < cap_count; i++) {
                int64_t s = cap[i];
                int64_t p = 2 * volume * s;
                cap[i] = (int16_t)(s >= 0 ? (p + 7) / 14 : (p - 7) / 14);
            }
        // Whole sample frames only; samples left over at the end that do not fill a frame are not
        // compared.
        size_t w = cap_count / (size_t)channels;
        // Remains the answer when the capture is empty or longer than the recording, because the
        // search is then not run at all.
        int64_t found = -1;
        if (w >= 1 && rec_frames >= w && find_in_sound(path, cap, w, &found, error, sizeof error))
            *out = val_error("recorder.find: %s", error);
        else
            *out = val_int(found);
    }
    std::free(cap);
}

// Saves the current screen and needs no recording. The ending is checked on the argument as it was
// given, before the path is resolved, so the message quotes what the user typed.
void recorder_snapshot_method(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                              value_t *args)
{
    const char *named = argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
    if (!util_str_ends_with_ci(named, ".png")) {
        *out = val_error("recorder.snapshot: path must end in .png (got '%s')", named);
        return;
    }
    files_host_args_t given;
    if (!host_paths(out, "recorder.snapshot", argc, args, 1, &given))
        return;
    const char *path = given.path[0];
    // The rows are made straight from the display's own pixels while the PNG is written; no copy
    // is taken first.
    const display_t *d = system_screen_display();
    if (!d || !d->pixels || !d->width || !d->height) {
        *out = val_error("recorder.snapshot: framebuffer not available");
        return;
    }
    // A snapshot of the screen: new content of the user's own.
    *out = save_rgb_rows(path, HOSTFS_OWN_CONTENT, d->width, d->height, screen_row, d) == 0
               ? val_none()
               : val_error("recorder.snapshot: cannot write '%s'", path);
}
