/*
 * Turns the queue's records into files, one per segment, with ZMBV video as track 0 and FLAC sound
 * as track 1. A segment record sets up the encoders and opens the file; frame records then update
 * a copy of the source picture, which is converted into the canvas and encoded. Sound records only
 * fill a buffer, and each video frame pulls from it the sound up to that frame's end, which keeps
 * the tracks interleaved. The first failure is latched and refuses all later records. Counters are
 * atomic so that another thread can read them during the work.
 */
#include "core/recorder/recorder_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/peripherals/video/display.h"
#include "core/recorder/flac_encode.h"
#include "core/recorder/mkv_writer.h"
#include "core/recorder/recorder_audio.h"
#include "core/recorder/recorder_capture.h"
#include "core/recorder/recorder_queue.h"
#include "core/recorder/zmbv_encode.h"

namespace {

// Delta frames after which a frame with new content is made a key frame.
constexpr uint32_t KEY_INTERVAL = 600;
// Sample frames moved from the sound buffer to the encoder at a time; the sample array is twice as
// long to hold two channels.
constexpr uint32_t AUDIO_CHUNK = 4096;

}  // namespace

struct recorder_writer_t {
    recorder_writer_counters_t counters;
    char error_text[160];
    uint8_t failed;
    // Bytes of the files already closed; the byte counter adds the open file's to it.
    uint64_t closed_bytes;
    mkv_writer_t *muxer;
    uint32_t width;
    uint32_t height;
    uint32_t klass;
    uint32_t divisor;
    uint64_t frame_ns;
    int32_t canvas_bpp;
    zmbv_encoder_t *zmbv;
    uint8_t *zmbv_out;
    uint64_t zmbv_out_size;
    uint64_t frame_index;
    // Grows only with frames the encoder reports as deltas, and returns to 0 at a key frame.
    uint32_t since_key;
    // Whether the current segment has a sound track. The buffer behind it has its own flag,
    // audio_ready, because it can outlive a segment.
    uint8_t audio_on;
    uint32_t audio_rate;
    uint32_t audio_channels;
    recorder_audio_t audio;
    uint8_t audio_ready;
    flac_encoder_t *flac;
    uint8_t *flac_out;
    uint64_t flac_out_size;
    int16_t samples[AUDIO_CHUNK * 2];
    uint8_t src_known;
    uint32_t src_width;
    uint32_t src_height;
    uint32_t src_format;
    uint64_t src_row_bytes;
    // The source picture in its own format, kept whole because delta records hold only the XOR of
    // the rows that changed.
    uint8_t *src_frame;
    // The picture in the segment's pixel class and size, with the source centred in it or cropped.
    uint8_t *canvas;
    uint64_t canvas_stride;
    uint32_t x_offset;
    uint32_t y_offset;
    uint8_t palette[768];
    uint32_t palette_count;
    uint8_t has_correction;
    uint8_t has_response;
    uint8_t correction[768];
    uint8_t response[768];
    // Red, green and blue tables of 256 entries each, combining correction and response.
    uint8_t pixel_map[768];
    // The palette with pixel_map already applied.
    uint8_t canvas_palette[768];
    // Index that fills the border around a source smaller than an indexed canvas.
    uint8_t darkest;
};

namespace {

void count_add(uint64_t *counter, uint64_t n)
{
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
}

void update_bytes(recorder_writer_t *w)
{
    __atomic_store_n(&w->counters.bytes, w->closed_bytes + (w->muxer ? mkv_bytes(w->muxer) : 0),
                     __ATOMIC_RELAXED);
}

// Scales 0..31 to the full 0..255 by repeating the top bits: 31 gives 248 + 7 = 255, 16 gives 128
// + 4 = 132.
uint8_t widen5(uint32_t v)
{
    return (uint8_t)(v * 8 + v / 4);
}

// The same for 0..63: 63 gives 252 + 3 = 255.
uint8_t widen6(uint32_t v)
{
    return (uint8_t)(v * 4 + v / 16);
}

uint32_t canvas_bpp_of(uint32_t klass)
{
    return klass == REC_CLASS_INDEXED ? 1 : klass == REC_CLASS_32 ? 4 : 2;
}

uint32_t zmbv_format_of(uint32_t klass)
{
    switch (klass) {
    case REC_CLASS_INDEXED:
        return ZMBV_FORMAT_8;
    case REC_CLASS_15:
        return ZMBV_FORMAT_15;
    case REC_CLASS_16:
        return ZMBV_FORMAT_16;
    default:
        return ZMBV_FORMAT_32;
    }
}

// Frees what a segment holds besides the muxer.
void free_segment(recorder_writer_t *w)
{
    zmbv_encoder_delete(w->zmbv);
    w->zmbv = nullptr;
    std::free(w->zmbv_out);
    w->zmbv_out = nullptr;
    flac_encoder_delete(w->flac);
    w->flac = nullptr;
    std::free(w->flac_out);
    w->flac_out = nullptr;
    std::free(w->canvas);
    w->canvas = nullptr;
    // Makes the next segment's first frame count as a geometry change, so it starts from a zeroed
    // source, redraws the canvas and is a key frame. The source buffer itself stays allocated
    // until then.
    w->src_known = 0;
}

// Closes the open file after a failure: what was written stays.
void close_after_failure(recorder_writer_t *w)
{
    if (w->muxer) {
        w->closed_bytes += mkv_bytes(w->muxer);
        mkv_close(w->muxer);
        w->muxer = nullptr;
    }
    free_segment(w);
}

// Takes the encoder's result as it comes: negative is a failure, 0 means there was no block to
// write.
int write_audio_frame(recorder_writer_t *w, int64_t len, uint64_t first)
{
    if (len < 0)
        return recorder_writer_fail(w, -5, "audio encoder");
    if (len == 0)
        return 0;
    // Start and end are both computed from absolute sample positions, so rounding does not add up
    // over a long recording. At 44100 Hz, sample 4096 lies at 92879818 ns. The product needs 128
    // bits, since 64 overflow after about 18 billion samples.
    uint64_t ts = (uint64_t)((unsigned __int128)first * 1000000000u / w->audio_rate);
    uint64_t end =
        (uint64_t)((unsigned __int128)flac_total_samples(w->flac) * 1000000000u / w->audio_rate);
    int rc = mkv_write_block(w->muxer, 1, ts, end - ts, true, w->flac_out, (uint64_t)len);
    if (rc < 0)
        return recorder_writer_fail(w, rc, "write");
    count_add(&w->counters.audio_bytes, (uint64_t)len);
    return 0;
}

// Moves whatever the sound buffer releases into the FLAC encoder and writes each block as it
// fills. With final set, the partly filled last block is written too, so this must be the last
// call for the file.
int writer_audio(recorder_writer_t *w, bool final)
{
    if (!w->audio_on || !w->flac)
        return 0;
    uint64_t n;
    while ((n = recorder_audio_take(&w->audio, w->samples, AUDIO_CHUNK)) != 0) {
        uint64_t done = 0;
        while (done < n) {
            // The encoder may take fewer than offered when its block fills up; done counts sample
            // frames, so it is multiplied by the channels to index the interleaved samples.
            done += flac_push_samples(w->flac, w->samples + done * w->audio_channels, n - done);
            if (flac_block_full(w->flac)) {
                uint64_t first = 0;
                int64_t len = flac_encode_block(w->flac, w->flac_out, w->flac_out_size, &first);
                if (int rc = write_audio_frame(w, len, first))
                    return rc;
            } else if (done < n) {
                break;  // a finished stream takes nothing more
            }
        }
    }
    if (final) {
        uint64_t first = 0;
        int64_t len = flac_flush(w->flac, w->flac_out, w->flac_out_size, &first);
        if (int rc = write_audio_frame(w, len, first))
            return rc;
    }
    return 0;
}

// Writes one video frame and advances the file's clock by one frame; a frame with no rows and no
// palette repeats the picture.
int writer_video(recorder_writer_t *w, const zmbv_frame_t *frame)
{
    if (w->audio_on) {
        // Sound goes first, up to the end of this frame, counted in screen frames: with divisor 2
        // and frame_index 4 the target is the end of screen frame 10.
        uint64_t target = recorder_audio_frames_at((w->frame_index + 1) * w->divisor,
                                                   RECORDER_FRAME_NS, w->audio_rate);
        if (recorder_audio_sync(&w->audio, target))
            return recorder_writer_fail(w, -12, "audio");
        if (int rc = writer_audio(w, false))
            return rc;
    }
    int kind = 0;
    int64_t len = zmbv_encode_frame(w->zmbv, frame, w->zmbv_out, w->zmbv_out_size, &kind);
    if (len < 0)
        return recorder_writer_fail(w, -5, "video encoder");
    if (kind == ZMBV_FRAME_DELTA) {
        w->since_key++;
    } else if (kind == ZMBV_FRAME_KEY) {
        w->since_key = 0;
        count_add(&w->counters.key_frames, 1);
    }
    // The time is the index times the frame length, so every frame, a repeat included, has to pass
    // through here for the picture to stay in step with the sound.
    int rc = mkv_write_block(w->muxer, 0, w->frame_index * w->frame_ns, 0, kind == ZMBV_FRAME_KEY,
                             w->zmbv_out, (uint64_t)len);
    if (rc < 0)
        return recorder_writer_fail(w, rc, "write");
    w->frame_index++;
    count_add(&w->counters.video_bytes, (uint64_t)len);
    count_add(&w->counters.video_frames, 1);
    return 0;
}

// Ends the previous file, then builds encoders, sound buffer and muxer for the new one. On an
// error it simply returns; recorder_writer_record then frees what was already set up.
int handle_segment(recorder_writer_t *w, const uint8_t *payload, uint64_t size)
{
    // Not final, so sound already buffered beyond the old file's end can carry on in the new one.
    if (int rc = recorder_writer_close(w, false))
        return rc;
    rec_segment_t seg;
    if (size < sizeof seg)
        return recorder_writer_fail(w, -22, "segment record");
    std::memcpy(&seg, payload, sizeof seg);
    // A zero size or divisor is refused here, before the canvas size and frame length are derived
    // from them.
    if (size < sizeof seg + seg.path_length || !seg.width || !seg.height || !seg.divisor ||
        seg.klass < REC_CLASS_INDEXED || seg.klass > REC_CLASS_32)
        return recorder_writer_fail(w, -22, "segment record");
    if (seg.path_length >= 1024)
        return recorder_writer_fail(w, -36, "segment path");
    char path[1024];
    std::memcpy(path, payload + sizeof seg, seg.path_length);
    path[seg.path_length] = 0;

    w->width = seg.width;
    w->height = seg.height;
    w->klass = seg.klass;
    w->divisor = seg.divisor;
    w->frame_ns = (uint64_t)seg.divisor * RECORDER_FRAME_NS;
    w->canvas_bpp = (int32_t)canvas_bpp_of(seg.klass);
    w->frame_index = 0;
    w->since_key = 0;
    w->canvas_stride = (uint64_t)w->canvas_bpp * seg.width;
    w->canvas = (uint8_t *)std::calloc(seg.height, w->canvas_stride);
    w->zmbv = zmbv_encoder_create((int32_t)seg.width, (int32_t)seg.height,
                                  zmbv_format_of(seg.klass), 0, 0, 3, nullptr);
    w->zmbv_out_size = zmbv_max_frame_bytes(w->zmbv);
    w->zmbv_out = w->zmbv ? (uint8_t *)std::malloc(w->zmbv_out_size) : nullptr;
    if (!w->canvas || !w->zmbv || !w->zmbv_out)
        return recorder_writer_fail(w, -12, "video encoder");

    bool on = seg.audio_rate && (seg.audio_channels == 1 || seg.audio_channels == 2);
    // The sound buffer is kept across the cut only when rate and channels are unchanged; otherwise
    // it is rebuilt and its contents are dropped.
    bool keep = w->audio_ready && on && w->audio.rate == seg.audio_rate &&
                (uint32_t)w->audio.channels == seg.audio_channels;
    if (!keep && w->audio_ready) {
        recorder_audio_free(&w->audio);
        w->audio_ready = 0;
    }
    w->audio_on = on;
    mkv_audio_params_t audio = {};
    if (on) {
        w->audio_rate = seg.audio_rate;
        w->audio_channels = seg.audio_channels;
        if (!keep) {
            // One screen frame of sound, rounded up by a sample.
            uint32_t lead =
                (uint32_t)recorder_audio_frames_at(1, RECORDER_FRAME_NS, seg.audio_rate) + 1;
            if (recorder_audio_init(&w->audio, seg.audio_rate, (int)seg.audio_channels, lead)) {
                recorder_audio_free(&w->audio);
                return recorder_writer_fail(w, -12, "audio");
            }
            w->audio_ready = 1;
        }
        w->flac = flac_encoder_create(seg.audio_rate, (int)seg.audio_channels, nullptr);
        w->flac_out_size = flac_max_frame_bytes(w->flac);
        w->flac_out = w->flac ? (uint8_t *)std::malloc(w->flac_out_size) : nullptr;
        if (!w->flac || !w->flac_out)
            return recorder_writer_fail(w, -12, "audio encoder");
        audio.rate = seg.audio_rate;
        audio.channels = (int32_t)seg.audio_channels;
        audio.bits_per_sample = 16;
        // Has to precede mkv_open, which is given the stream info along with the track's
        // parameters.
        flac_streaminfo(w->flac, audio.streaminfo);
    }
    mkv_video_params_t video = {(int32_t)seg.width, (int32_t)seg.height,
                                seg.display_width,  seg.display_height,
                                w->frame_ns,        8 * (uint32_t)w->canvas_bpp};
    int error = 0;
    // Opened last, so no file is opened when an encoder or the sound buffer cannot be had.
    w->muxer = mkv_open(path, &video, on ? &audio : nullptr, &error);
    if (!w->muxer)
        return recorder_writer_fail(w, error ? error : -5, "open");
    return 0;
}

bool covers_canvas(const recorder_writer_t *w)
{
    return w->src_width >= w->width && w->src_height >= w->height;
}

// Converts source rows first .. end - 1 into the canvas.
void convert_rows(recorder_writer_t *w, uint32_t first, uint32_t end)
{
    // A source larger than the canvas has offset 0 and is cut at the right and bottom.
    uint32_t pixels = w->src_width < w->width ? w->src_width : w->width;
    for (uint32_t y = first; y < end; y++) {
        uint64_t cy = (uint64_t)w->y_offset + y;
        if (cy >= w->height)
            break;
        recorder_convert_row(w->src_frame + y * w->src_row_bytes, w->src_format, pixels, w->klass,
                             w->pixel_map, w->canvas_palette,
                             w->canvas + cy * w->canvas_stride +
                                 (uint64_t)w->x_offset * (uint64_t)w->canvas_bpp);
    }
}

// Checks the record, takes over its palette and tables, updates the source picture, then picks the
// cheapest way to give the encoder the change: a full redraw, the record's XOR rows as they are,
// or just the converted rows.
int handle_frame(recorder_writer_t *w, const uint8_t *payload, uint64_t size, int level)
{
    if (!w->muxer)
        return recorder_writer_fail(w, -22, "frame before segment");
    zmbv_encoder_set_level(w->zmbv, level);
    rec_frame_t h;
    if (size < sizeof h)
        return recorder_writer_fail(w, -22, "frame record");
    std::memcpy(&h, payload, sizeof h);
    uint64_t tables = 0;
    // Each of these flags adds a 768-byte table between header and rows, in this order.
    for (uint32_t f : {FRAME_PALETTE, FRAME_CORRECTION, FRAME_RESPONSE})
        if (h.flags & f)
            tables += 768;
    uint64_t rows = h.end_row > h.first_row ? h.end_row - h.first_row : 0;
    // A 32-bit canvas takes any format, an indexed one only indexed formats, and the 16-bit
    // classes just their own layout, because those conversions never go through colours.
    bool klass_ok = w->klass == REC_CLASS_32 ||
                    (w->klass == REC_CLASS_INDEXED && recorder_pixel_class_indexed(h.format)) ||
                    (w->klass == REC_CLASS_15 && h.format == DISPLAY_16BPP_555) ||
                    (w->klass == REC_CLASS_16 && h.format == DISPLAY_16BPP_565);
    // Everything read or copied below relies on this check, including that end_row stays within
    // the source picture and that a row holds at least width pixels.
    if (size < sizeof h + tables || h.end_row > h.height || h.format >= DISPLAY_FORMAT_COUNT ||
        !h.width || h.row_bytes < recorder_row_bytes(h.format, h.width) || !klass_ok ||
        sizeof h + tables + rows * h.row_bytes > size)
        return recorder_writer_fail(w, -22, "frame record");
    const uint8_t *p = payload + sizeof h;
    if (h.flags & FRAME_PALETTE) {
        std::memcpy(w->palette, p, 768);
        w->palette_count = h.palette_count < 256 ? h.palette_count : 256;
        p += 768;
    }
    if (h.flags & FRAME_TABLES) {
        // A tables record replaces the whole state: a table whose flag is missing is switched off,
        // not kept.
        w->has_correction = (h.flags & FRAME_CORRECTION) != 0;
        w->has_response = (h.flags & FRAME_RESPONSE) != 0;
        if (w->has_correction) {
            std::memcpy(w->correction, p, 768);
            p += 768;
        }
        if (w->has_response) {
            std::memcpy(w->response, p, 768);
            p += 768;
        }
        recorder_build_pixel_tables(w->pixel_map, w->has_correction ? w->correction : nullptr,
                                    w->has_response ? w->response : nullptr);
    }
    const uint8_t *row_data = p;

    bool geometry = (h.flags & FRAME_GEOMETRY) || !w->src_known || w->src_width != h.width ||
                    w->src_height != h.height || w->src_format != h.format ||
                    w->src_row_bytes != h.row_bytes;
    bool redraw = false;
    bool force_key = false;
    if (geometry) {
        std::free(w->src_frame);
        // Zeroed, so XOR rows applied to a fresh picture come out as the rows themselves. At least
        // one row is requested, because calloc may return null for zero bytes.
        w->src_frame = (uint8_t *)std::calloc(h.height ? h.height : 1, h.row_bytes);
        if (!w->src_frame) {
            w->src_known = 0;
            return recorder_writer_fail(w, -12, "frame");
        }
        w->src_width = h.width;
        w->src_height = h.height;
        w->src_format = h.format;
        w->src_row_bytes = h.row_bytes;
        // Centres a smaller source: 512 x 342 on a 640 x 480 canvas gets offsets 64 and 69.
        w->x_offset = w->width > h.width ? (w->width - h.width) / 2 : 0;
        w->y_offset = w->height > h.height ? (w->height - h.height) / 2 : 0;
        w->src_known = 1;
        redraw = force_key = true;
    }
    const uint8_t *palette = nullptr;
    bool indexed = recorder_pixel_class_indexed(h.format);
    if (indexed && (h.flags & (FRAME_PALETTE | FRAME_TABLES) || geometry)) {
        uint8_t candidate[768];
        recorder_palette_for(candidate, h.format, w->palette, w->palette_count, w->pixel_map);
        // A record may repeat the palette in force; comparing the finished colours avoids a
        // needless palette change or redraw.
        if (geometry || std::memcmp(candidate, w->canvas_palette, 768) != 0) {
            std::memcpy(w->canvas_palette, candidate, 768);
            if (w->klass == REC_CLASS_INDEXED) {
                uint8_t darkest = recorder_darkest_index(w->canvas_palette);
                // On an indexed canvas a new palette changes no pixel, except that the border must
                // be repainted when another index becomes the darkest.
                if (darkest != w->darkest && !covers_canvas(w))
                    redraw = true;
                w->darkest = darkest;
                palette = w->canvas_palette;
            } else {
                // A 32-bit canvas holds finished colours, so a new palette alters every pixel
                // drawn through it.
                redraw = true;
            }
        }
    }
    if ((h.flags & FRAME_TABLES) && !indexed)
        redraw = force_key = true;
    if (redraw && w->klass == REC_CLASS_INDEXED)
        palette = w->canvas_palette;

    for (uint32_t y = h.first_row; y < h.end_row; y++) {
        uint8_t *dst = w->src_frame + y * w->src_row_bytes;
        const uint8_t *src = row_data + (uint64_t)(y - h.first_row) * h.row_bytes;
        // Rows of a key record replace the old ones; any others are XORed onto them. This runs for
        // every record, even when the rows are also passed on directly below, because later
        // conversions start from src_frame.
        if (h.flags & FRAME_KEY)
            std::memcpy(dst, src, h.row_bytes);
        else
            for (uint32_t i = 0; i < h.row_bytes; i++)
                dst[i] ^= src[i];
    }

    zmbv_frame_t frame = {};
    frame.palette = palette;
    if (h.flags & FRAME_KEY)
        force_key = true;
    if (redraw) {
        // Clears the whole canvas before the source is drawn, so nothing of an earlier, larger
        // picture stays in the border.
        std::memset(w->canvas, w->klass == REC_CLASS_INDEXED ? w->darkest : 0,
                    w->canvas_stride * w->height);
        convert_rows(w, 0, w->src_height);
        frame.pixels = w->canvas;
        frame.stride = w->canvas_stride;
        frame.first_row = 0;
        frame.end_row = (int32_t)w->height;
    } else if (!rows) {
        // nothing changed in the picture
    } else if (w->klass == REC_CLASS_INDEXED && h.format == DISPLAY_8BPP_CLUT && covers_canvas(w) &&
               !(h.flags & FRAME_KEY)) {
        // Here source and canvas bytes are the same and no border exists, so the record's XOR rows
        // already are the canvas's change. The canvas is left out of date, which does no harm:
        // rows are converted again from src_frame before the encoder gets them from it.
        frame.pixels = row_data;
        frame.stride = h.row_bytes;
        frame.xor_rows = 1;
        frame.first_row = (int32_t)h.first_row;
        frame.end_row = (int32_t)h.end_row;
    } else {
        convert_rows(w, h.first_row, h.end_row);
        uint64_t first = (uint64_t)h.first_row + w->y_offset;
        uint64_t end = (uint64_t)h.end_row + w->y_offset;
        // Rows below the canvas are dropped; if none is left, the frame stays empty and counts as
        // a repeat.
        if (end > w->height)
            end = w->height;
        if (first < end) {
            frame.pixels = w->canvas + first * w->canvas_stride;
            frame.stride = w->canvas_stride;
            frame.first_row = (int32_t)first;
            frame.end_row = (int32_t)end;
        }
    }
    bool has_content = frame.end_row > frame.first_row || frame.palette;
    // The interval alone does not force a key frame while the picture stands still; the key waits
    // for the next frame with rows or a palette.
    frame.key = force_key || (has_content && w->since_key >= KEY_INTERVAL);
    return writer_video(w, &frame);
}

int handle_repeat(recorder_writer_t *w, const uint8_t *payload, uint64_t size)
{
    if (size < 8 || !w->muxer)
        return recorder_writer_fail(w, -22, "repeat record");
    uint64_t count;
    std::memcpy(&count, payload, 8);
    zmbv_frame_t frame = {};
    // Each repeat is written as a frame of its own, which also moves the sound along.
    for (uint32_t i = 0; i < (uint32_t)count; i++)
        if (int rc = writer_video(w, &frame))
            return rc;
    return 0;
}

// The sizes are multiplied in 64 bits, so a huge frame count cannot wrap around to a small one.
// 1024 stereo frames need 16 + 4096 = 4112 bytes.
bool audio_record_malformed(const uint8_t *payload, uint64_t size)
{
    rec_audio_t a;
    if (size < sizeof a)
        return true;
    std::memcpy(&a, payload, sizeof a);
    return sizeof a + (uint64_t)a.frames * a.channels * 2 > size;
}

int handle_audio(recorder_writer_t *w, const uint8_t *payload, uint64_t size)
{
    if (audio_record_malformed(payload, size))
        return recorder_writer_fail(w, -22, "audio record");
    rec_audio_t a;
    std::memcpy(&a, payload, sizeof a);
    // Sound for a segment without a sound track is dropped without an error.
    if (!w->audio_on || !w->audio_ready)
        return 0;
    // The samples sit 8-byte aligned behind the header.
    auto *samples = reinterpret_cast<const int16_t *>(payload + sizeof a);
    if (recorder_audio_push(&w->audio, samples, a.frames, a.channels, a.rate, a.volume))
        return recorder_writer_fail(w, -12, "audio");
    return 0;
}

}  // namespace

recorder_writer_t *recorder_writer_create(void)
{
    auto *w = (recorder_writer_t *)std::calloc(1, sizeof(recorder_writer_t));
    // Starts with tables that change nothing, for pictures that come without correction or
    // response.
    if (w)
        recorder_build_pixel_tables(w->pixel_map, nullptr, nullptr);
    return w;
}

// Latches the first failure: later calls return its code and leave the text alone. Codes are
// negative errno values; one that is not negative becomes -5.
int recorder_writer_fail(recorder_writer_t *w, int code, const char *what)
{
    if (w->failed)
        return w->counters.error;
    if (code >= 0)
        code = -5;
    std::snprintf(w->error_text, sizeof w->error_text, "%s: %s", what, std::strerror(-code));
    // Stored with release order after the text is complete, to pair with the acquire load in
    // recorder_writer_counters.
    __atomic_store_n(&w->counters.error, code, __ATOMIC_RELEASE);
    w->failed = 1;
    return code;
}

int recorder_writer_record(recorder_writer_t *w, uint32_t kind, const void *payload, uint64_t size,
                           int level)
{
    if (!w)
        return -22;
    if (w->failed)
        return w->counters.error;
    auto *p = static_cast<const uint8_t *>(payload);
    int rc = 0;
    // Refusals of a malformed repeat or sound record leave the file open.
    bool keep_open = false;
    switch (kind) {
    case REC_SEGMENT:
        rc = handle_segment(w, p, size);
        break;
    case REC_FRAME:
        rc = handle_frame(w, p, size, level);
        break;
    case REC_REPEAT:
        // Worked out before the handler runs, with the same test it uses to refuse the record. The
        // failure is latched all the same, so later records are refused; only the closing is left
        // to recorder_writer_delete.
        keep_open = size < 8 || !w->muxer;
        rc = handle_repeat(w, p, size);
        break;
    case REC_AUDIO:
        keep_open = audio_record_malformed(p, size);
        rc = handle_audio(w, p, size);
        break;
    case REC_STOP:
        rc = recorder_writer_close(w, true);
        break;
    case REC_SUSPEND:
        rc = recorder_writer_close(w, false);
        break;
    default:
        break;
    }
    if (rc && !keep_open)
        close_after_failure(w);
    update_bytes(w);
    return rc;
}

// Writes the remaining sound, closes the file and frees the segment. When final is false the sound
// buffer survives for the next segment; without an open file nothing happens and the result is 0.
int recorder_writer_close(recorder_writer_t *w, bool final)
{
    if (!w || !w->muxer)
        return 0;
    int sound = 0;
    if (!w->failed && w->audio_on && w->audio_ready) {
        // frame_index already counts the last frame here, so this is the same end that
        // writer_video aimed at: five frames with divisor 2 end at screen frame 10.
        uint64_t target = recorder_audio_frames_at((uint64_t)w->divisor * w->frame_index,
                                                   RECORDER_FRAME_NS, w->audio_rate);
        if (recorder_audio_finish(&w->audio, target, final))
            sound = recorder_writer_fail(w, -12, "audio");
        else
            sound = writer_audio(w, true);
    }
    // Read before mkv_close, after which the muxer is no longer used.
    uint64_t bytes = mkv_bytes(w->muxer);
    bool failed_before = w->failed;
    int rc = mkv_close(w->muxer);
    w->muxer = nullptr;
    if (rc && !failed_before)
        rc = recorder_writer_fail(w, rc, "close");
    w->closed_bytes += bytes;
    __atomic_store_n(&w->counters.bytes, w->closed_bytes, __ATOMIC_RELAXED);
    free_segment(w);
    if (w->audio_ready) {
        // Rebases the buffer's positions to the start of the next file, whose targets count from 0
        // again: last_push_at 1000 with 800 taken becomes 200, and a push before the cut becomes
        // 0.
        w->audio.last_push_at =
            w->audio.last_push_at > w->audio.taken ? w->audio.last_push_at - w->audio.taken : 0;
        w->audio.taken = 0;
        w->audio.release = 0;
        if (final) {
            recorder_audio_free(&w->audio);
            w->audio_ready = 0;
        }
    }
    return sound ? sound : rc;
}

void recorder_writer_delete(recorder_writer_t *w)
{
    if (!w)
        return;
    if (w->muxer) {
        // After a failure the file is closed as it stands, with no attempt to encode the rest of
        // the sound.
        if (w->failed) {
            mkv_close(w->muxer);
            w->muxer = nullptr;
        } else {
            recorder_writer_close(w, true);
        }
    }
    free_segment(w);
    if (w->audio_ready)
        recorder_audio_free(&w->audio);
    std::free(w->src_frame);
    std::free(w);
}

// Can be called while another thread writes. Each counter is read by itself, so the values need
// not belong to the same moment.
void recorder_writer_counters(const recorder_writer_t *w, recorder_writer_counters_t *out)
{
    out->bytes = __atomic_load_n(&w->counters.bytes, __ATOMIC_RELAXED);
    out->video_bytes = __atomic_load_n(&w->counters.video_bytes, __ATOMIC_RELAXED);
    out->audio_bytes = __atomic_load_n(&w->counters.audio_bytes, __ATOMIC_RELAXED);
    out->video_frames = __atomic_load_n(&w->counters.video_frames, __ATOMIC_RELAXED);
    out->key_frames = __atomic_load_n(&w->counters.key_frames, __ATOMIC_RELAXED);
    out->error = __atomic_load_n(&w->counters.error, __ATOMIC_ACQUIRE);
}

const char *recorder_writer_error(const recorder_writer_t *w)
{
    return w ? w->error_text : "";
}

bool recorder_writer_open(const recorder_writer_t *w)
{
    return w && w->muxer;
}

bool recorder_writer_failed(const recorder_writer_t *w)
{
    return w && w->failed;
}

// Applies correction first, then looks the result up in the same channel's part of response. For i
// = 300 (green, value 44), a correction[300] of 50 leads to response[306]. With neither table each
// value maps to itself.
void recorder_build_pixel_tables(uint8_t map[768], const uint8_t *correction,
                                 const uint8_t *response)
{
    for (int i = 0; i < 768; i++) {
        int base = i & ~255;
        uint8_t v = (uint8_t)i;
        if (correction)
            v = correction[i];
        if (response)
            v = response[base + v];
        map[i] = v;
    }
}

// Fills all 256 entries whatever the format, repeating a short palette: with 16 colours, index 17
// gets entry 1. One-bit pictures ignore the palette, with 0 as white and everything else black; a
// missing palette gives black. The map is applied last.
void recorder_palette_for(uint8_t out[768], uint32_t format, const uint8_t *palette, uint32_t count,
                          const uint8_t map[768])
{
    for (uint32_t i = 0; i < 256; i++)
        for (uint32_t c = 0; c < 3; c++) {
            uint8_t v;
            if (format == DISPLAY_1BPP)
                v = i == 0 ? 255 : 0;
            else if (palette && count > 0)
                v = palette[3 * (i % count) + c];
            else
                v = 0;
            out[3 * i + c] = map[256 * c + v];
        }
}

// Compares the sum of squares of red, green and blue; the strict comparison makes the lowest index
// win a tie.
uint8_t recorder_darkest_index(const uint8_t palette[768])
{
    uint32_t best = 0;
    uint32_t best_value = UINT32_MAX;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = palette[3 * i];
        uint32_t g = palette[3 * i + 1];
        uint32_t b = palette[3 * i + 2];
        uint32_t v = r * r + g * g + b * b;
        if (v < best_value) {
            best_value = v;
            best = i;
        }
    }
    return (uint8_t)best;
}

void recorder_convert_row(const uint8_t *src, uint32_t format, uint32_t pixels, uint32_t klass,
                          const uint8_t map[768], const uint8_t palette[768], uint8_t *dst)
{
    // Packed pixels start at the high bits: at 1 bit, x = 10 is bit 5 of byte 1; at 4 bits, an
    // even x is the high half of its byte.
    auto index_at = [&](uint32_t x) -> uint8_t {
        switch (format) {
        case DISPLAY_1BPP:
            return (src[x >> 3] >> (7 - (x & 7))) & 1;
        case DISPLAY_2BPP:
            return (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        case DISPLAY_4BPP:
            return (src[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
        default:
            return src[x];
        }
    };
    // Stores blue, green, red and a zero byte, each colour through its own third of the map.
    auto put32 = [&](uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
        dst[4 * x] = map[512 + b];
        dst[4 * x + 1] = map[256 + g];
        dst[4 * x + 2] = map[r];
        dst[4 * x + 3] = 0;
    };
    if (klass == REC_CLASS_INDEXED) {
        if (format == DISPLAY_8BPP_CLUT)
            std::memcpy(dst, src, pixels);
        else
            for (uint32_t x = 0; x < pixels; x++)
                dst[x] = index_at(x);
        return;
    }
    if (klass == REC_CLASS_15 || klass == REC_CLASS_16) {
        // The source has the high byte first, the canvas the low byte first.
        for (uint32_t x = 0; x < pixels; x++) {
            dst[2 * x] = src[2 * x + 1];
            dst[2 * x + 1] = src[2 * x];
        }
        return;
    }
    for (uint32_t x = 0; x < pixels; x++) {
        switch (format) {
        case DISPLAY_16BPP_555: {
            uint32_t v = (uint32_t)src[2 * x] << 8 | src[2 * x + 1];
            put32(x, widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
            break;
        }
        case DISPLAY_16BPP_565: {
            uint32_t v = (uint32_t)src[2 * x] << 8 | src[2 * x + 1];
            put32(x, widen5(v >> 11), widen6((v >> 5) & 63), widen5(v & 31));
            break;
        }
        case DISPLAY_32BPP_XRGB:
            put32(x, src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]);
            break;
        default: {
            // These colours went through the map in recorder_palette_for, so put32 would apply it
            // a second time.
            const uint8_t *e = palette + 3 * index_at(x);
            dst[4 * x] = e[2];
            dst[4 * x + 1] = e[1];
            dst[4 * x + 2] = e[0];
            dst[4 * x + 3] = 0;
            break;
        }
        }
    }
}
