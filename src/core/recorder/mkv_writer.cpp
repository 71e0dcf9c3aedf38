/*
 * Builds a Matroska file in a memory buffer and writes it out in order, returning to earlier
 * offsets just at close. mkv_open writes the header with placeholders; mkv_write_block copies each
 * block into a queue for its track, and mkv_interleave moves blocks by timestamp into the open
 * cluster. A finished cluster is flushed as a whole, so its size is known before it reaches the
 * file. mkv_close drains the queues, adds the cues, then patches the Segment size, the seek index
 * and the duration. The first error stays in the writer and stops further output, while queued
 * memory is still released.
 */
#include "core/recorder/mkv_writer.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Element IDs, marker bits included.
enum : uint32_t {
    ID_EBML = 0x1A45DFA3,
    ID_EBML_VERSION = 0x4286,
    ID_EBML_READ_VERSION = 0x42F7,
    ID_EBML_MAX_ID_LENGTH = 0x42F2,
    ID_EBML_MAX_SIZE_LENGTH = 0x42F3,
    ID_DOCTYPE = 0x4282,
    ID_DOCTYPE_VERSION = 0x4287,
    ID_DOCTYPE_READ_VERSION = 0x4285,
    ID_SEGMENT = 0x18538067,
    ID_SEEKHEAD = 0x114D9B74,
    ID_SEEK = 0x4DBB,
    ID_SEEK_ID = 0x53AB,
    ID_SEEK_POSITION = 0x53AC,
    ID_INFO = 0x1549A966,
    ID_TIMESTAMP_SCALE = 0x2AD7B1,
    ID_MUXING_APP = 0x4D80,
    ID_WRITING_APP = 0x5741,
    ID_DURATION = 0x4489,
    ID_TRACKS = 0x1654AE6B,
    ID_TRACK_ENTRY = 0xAE,
    ID_TRACK_NUMBER = 0xD7,
    ID_TRACK_UID = 0x73C5,
    ID_TRACK_TYPE = 0x83,
    ID_FLAG_LACING = 0x9C,
    ID_CODEC_ID = 0x86,
    ID_CODEC_PRIVATE = 0x63A2,
    ID_DEFAULT_DURATION = 0x23E383,
    ID_VIDEO = 0xE0,
    ID_PIXEL_WIDTH = 0xB0,
    ID_PIXEL_HEIGHT = 0xBA,
    ID_DISPLAY_WIDTH = 0x54B0,
    ID_DISPLAY_HEIGHT = 0x54BA,
    ID_AUDIO = 0xE1,
    ID_SAMPLING_FREQUENCY = 0xB5,
    ID_CHANNELS = 0x9F,
    ID_BIT_DEPTH = 0x6264,
    ID_CLUSTER = 0x1F43B675,
    ID_TIMESTAMP = 0xE7,
    ID_SIMPLE_BLOCK = 0xA3,
    ID_CUES = 0x1C53BB6B,
    ID_CUE_POINT = 0xBB,
    ID_CUE_TIME = 0xB3,
    ID_CUE_TRACK_POSITIONS = 0xB7,
    ID_CUE_TRACK = 0xF7,
    ID_CUE_CLUSTER_POSITION = 0xF1,
    ID_VOID = 0xEC,
};

// Bytes kept for the seek index. The Info and Tracks entries take 14 bytes each and a Cues entry
// at most 21, which with the SeekHead header is 54, so a Void can fill the rest.
constexpr uint64_t SEEKHEAD_SPACE = 64;
// Exactly one Duration element: 2 bytes of ID, 1 of length and 8 of double.
constexpr uint64_t DURATION_SPACE = 11;
// Past either limit, mkv_interleave stops waiting for a silent track and writes what it has.
constexpr uint64_t QUEUE_BYTES_LIMIT = 16777216;
constexpr uint64_t QUEUE_BLOCKS_LIMIT = 1024;

// Header and payload share one allocation; the payload starts at b + 1, and one free releases
// both.
struct mkv_queued_block_t {
    mkv_queued_block_t *next;
    uint64_t timestamp;
    uint64_t end;
    bool key;
    uint64_t length;
    // payload follows
};

struct mkv_block_queue_t {
    mkv_queued_block_t *head;
    mkv_queued_block_t *tail;
    uint64_t count;
};

// The position is counted from the first byte of the Segment's data, not from the start of the
// file.
struct mkv_cue_t {
    uint64_t time_ms;
    uint64_t position;
};

// Callers clear errno before the call they check, so an old value is not reported; if the call
// left it at zero, the result is -5.
int errno_code(void)
{
    return errno ? -errno : -5;
}

}  // namespace

struct mkv_writer_t {
    const mkv_writer_ops_t *ops;
    FILE *file;
    int error;
    // Bytes not yet in the file. Offset 0 of the buffer stands at file offset `written`, except
    // while mkv_close uses the buffer for a patch.
    uint8_t *buf;
    uint64_t len;
    uint64_t cap;
    uint64_t written;
    // The header is built before the first flush, so these buffer offsets are file offsets as
    // well. The two _rel values count from segment_start.
    uint64_t segment_size_pos;
    uint64_t segment_start;
    uint64_t seekhead_pos;
    uint64_t duration_pos;
    uint64_t info_rel;
    uint64_t tracks_rel;
    int tracks;
    uint64_t frame_ns;
    mkv_block_queue_t queue[2];
    uint64_t queued_bytes;
    bool cluster_open;
    uint64_t cluster_ms;
    uint64_t cluster_size_pos;
    mkv_cue_t *cues;
    uint64_t cue_count;
    uint64_t cue_cap;
    // The latest end of a written block on either track; it becomes the Duration.
    uint64_t max_end_ns;
};

namespace {

const mkv_writer_ops_t writer_ops = {mkv_write_block, mkv_close, mkv_bytes};

void set_error(mkv_writer_t *w, int code)
{
    if (!w->error)
        w->error = code;
}

// Room for n more bytes in the buffer; false (with -12 recorded) otherwise.
bool reserve(mkv_writer_t *w, uint64_t n)
{
    if (w->len + n <= w->cap)
        return true;
    // Starts at 1 MiB and doubles. When realloc fails the old buffer stays valid and is still
    // owned by the writer.
    uint64_t cap = w->cap ? w->cap : 1 << 20;
    while (cap < w->len + n)
        cap *= 2;
    auto *grown = (uint8_t *)std::realloc(w->buf, cap);
    if (!grown) {
        set_error(w, -12);
        return false;
    }
    w->buf = grown;
    w->cap = cap;
    return true;
}

// Appends all n bytes or none; a failure shows just in w->error, so callers need not check each
// put.
void put_raw(mkv_writer_t *w, const void *data, uint64_t n)
{
    if (!reserve(w, n))
        return;
    if (n)
        std::memcpy(w->buf + w->len, data, n);
    w->len += n;
}

// Writes the low n bytes of value, high byte first; n must be at most 8.
void put_be(mkv_writer_t *w, uint64_t value, int n)
{
    uint8_t b[8];
    for (int i = 0; i < n; i++)
        b[i] = (uint8_t)(value >> (8 * (n - 1 - i)));
    put_raw(w, b, (uint64_t)n);
}

// The marker bits in the ID fix its width: 0xAE takes one byte, 0x4286 two, 0x2AD7B1 three and
// 0x1A45DFA3 four.
void put_id(mkv_writer_t *w, uint32_t id)
{
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id < 0x100 ? 1 : 2;
    put_be(w, id, n);
}

// The shortest EBML length of n whose value bits are not all ones.
void put_length(mkv_writer_t *w, uint64_t n)
{
    // All ones would mean an unknown size. So 126 is written as 0xFE, but 127 needs two bytes,
    // 0x407F.
    int width = 8;
    for (int k = 1; k < 8; k++)
        if (n < ((uint64_t)1 << (7 * k)) - 1) {
            width = k;
            break;
        }
    put_be(w, ((uint64_t)1 << (7 * width)) | n, width);
}

// Writes an eight-byte length of zero and returns its buffer offset for end_element. The buffer
// must not be flushed between the two calls, or the offset no longer fits.
uint64_t mkv_start_element(mkv_writer_t *w, uint32_t id)
{
    put_id(w, id);
    uint64_t pos = w->len;
    put_be(w, (uint64_t)1 << 56, 8);
    return pos;
}

// Fills in the length once the content is there: all that follows the eight length bytes. After an
// error the buffer may be short, so nothing is touched.
void end_element(mkv_writer_t *w, uint64_t pos)
{
    if (w->error || pos + 8 > w->len)
        return;
    uint64_t size = w->len - pos - 8;
    w->buf[pos] = 0x01;
    for (int i = 1; i < 8; i++)
        w->buf[pos + (uint64_t)i] = (uint8_t)(size >> (8 * (7 - i)));
}

// Bytes needed for value; zero still takes one. 255 gives 1 and 256 gives 2.
int uint_width(uint64_t value)
{
    int n = 1;
    while (n < 8 && (value >> (8 * n)))
        n++;
    return n;
}

// The length byte is 0x80 plus the width. 1000000 is 0x0F4240, so it is written as 0x83 0x0F 0x42
// 0x40 after the ID.
void mkv_put_uint(mkv_writer_t *w, uint32_t id, uint64_t value)
{
    put_id(w, id);
    int n = uint_width(value);
    put_be(w, 0x80u | (uint32_t)n, 1);
    put_be(w, value, n);
}

// Always an eight-byte double, which keeps the Duration the same size as its reserved space.
void mkv_put_float(mkv_writer_t *w, uint32_t id, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    put_id(w, id);
    put_be(w, 0x88, 1);
    put_be(w, bits, 8);
}

void mkv_put_bytes(mkv_writer_t *w, uint32_t id, const void *data, uint64_t n)
{
    put_id(w, id);
    put_length(w, n);
    put_raw(w, data, n);
}

// Fills exactly `total` bytes, header included; total must be at least 2. For 64 the length byte
// is 0xBE (62) and 62 zeros follow; above 128 the length takes two bytes.
void mkv_put_void(mkv_writer_t *w, uint64_t total)
{
    put_id(w, ID_VOID);
    uint64_t head;
    if (total >= 2 && total <= 128) {
        put_be(w, 0x80 | (total - 2), 1);
        head = 2;
    } else {
        put_be(w, 0x4000 | (total - 3), 2);
        head = 3;
    }
    if (!reserve(w, total - head))
        return;
    std::memset(w->buf + w->len, 0, total - head);
    w->len += total - head;
}

void mkv_put_seek(mkv_writer_t *w, uint32_t id, uint64_t position)
{
    int id_len = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id < 0x100 ? 1 : 2;
    put_id(w, ID_SEEK);
    // The 6 is two 2-byte IDs and two 1-byte lengths. Info at position 64 gives 4 + 1 + 6 = 11, so
    // the entry is 14 bytes with its own header.
    put_be(w, 0x80u | (uint32_t)(id_len + uint_width(position) + 6), 1);
    put_id(w, ID_SEEK_ID);
    put_be(w, 0x80u | (uint32_t)id_len, 1);
    put_be(w, id, id_len);
    mkv_put_uint(w, ID_SEEK_POSITION, position);
}

// Writes the whole buffer to the file and flushes it; empties the buffer.
void flush_buffer(mkv_writer_t *w)
{
    if (!w->error && w->len) {
        errno = 0;
        if (hostcall::fwrite(w->buf, 1, w->len, w->file) != w->len ||
            hostcall::fflush(w->file) != 0)
            set_error(w, errno_code());
        else
            w->written += w->len;
    }
    w->len = 0;
}

// Writes the buffer over the file at pos and returns to the end.
void patch_file(mkv_writer_t *w, uint64_t pos)
{
    if (w->error)
        return;
    errno = 0;
    if (std::fseek(w->file, (long)pos, SEEK_SET) != 0 ||
        hostcall::fwrite(w->buf, 1, w->len, w->file) != w->len || hostcall::fflush(w->file) != 0 ||
        std::fseek(w->file, 0, SEEK_END) != 0)
        set_error(w, errno_code());
    w->len = 0;
}

// Sets the cluster's size while it is still in memory, then flushes it. The buffer is emptied even
// after an error, and calling this with no open cluster does nothing.
void mkv_end_cluster(mkv_writer_t *w)
{
    if (!w->cluster_open)
        return;
    if (!w->error) {
        end_element(w, w->cluster_size_pos);
        flush_buffer(w);
    }
    w->len = 0;
    w->cluster_open = false;
}

// Grows from 64 entries by doubling. If that fails the error is recorded and the cue is left out.
void add_cue(mkv_writer_t *w, uint64_t time_ms, uint64_t position)
{
    if (w->cue_count == w->cue_cap) {
        uint64_t cap = w->cue_cap ? w->cue_cap * 2 : 64;
        auto *grown = (mkv_cue_t *)std::realloc(w->cues, cap * sizeof(mkv_cue_t));
        if (!grown) {
            set_error(w, -12);
            return;
        }
        w->cues = grown;
        w->cue_cap = cap;
    }
    w->cues[w->cue_count++] = {time_ms, position};
}

void write_queued(mkv_writer_t *w, int track, mkv_queued_block_t *b)
{
    // Rounds to the nearest millisecond: 16683333 ns becomes 17.
    uint64_t ms = (b->timestamp + 500000) / 1000000;
    bool video_key = track == 0 && b->key;
    // A video key frame begins a cluster so that its cue can point there. The other tests keep the
    // block's offset between 0 and 999 ms, well inside its signed 16-bit field, and end a cluster
    // once it passes 1 MiB.
    if (w->cluster_open &&
        (video_key || ms > w->cluster_ms + 999 || ms < w->cluster_ms || w->len > 1048575))
        mkv_end_cluster(w);
    if (!w->cluster_open) {
        // Taken before the element is started, so it names the first byte of the cluster's ID.
        uint64_t position = w->written + w->len - w->segment_start;
        w->cluster_size_pos = mkv_start_element(w, ID_CLUSTER);
        mkv_put_uint(w, ID_TIMESTAMP, ms);
        w->cluster_open = true;
        w->cluster_ms = ms;
        if (video_key)
            add_cue(w, ms, position);
    }
    put_id(w, ID_SIMPLE_BLOCK);
    // The 4 extra bytes are the track number (1), the time offset (2) and the flags (1).
    put_length(w, b->length + 4);
    // Track numbers are one-byte EBML values here: 0x81 is track 1 (video), 0x82 is track 2
    // (audio).
    put_be(w, track == 0 ? 0x81 : 0x82, 1);
    put_be(w, (uint16_t)(ms - w->cluster_ms), 2);
    put_be(w, b->key ? 0x80 : 0x00, 1);
    put_raw(w, b + 1, b->length);
    if (b->end > w->max_end_ns)
        w->max_end_ns = b->end;
}

// Writes the earliest queued block as long as every track has one waiting, for only then is it
// known which comes next. This relies on ascending timestamps within a track. `final` drains
// everything, and a lone video track is written at once.
void mkv_interleave(mkv_writer_t *w, bool final)
{
    for (;;) {
        uint64_t blocks = 0;
        bool all = true;
        for (int t = 0; t < w->tracks; t++) {
            blocks += w->queue[t].count;
            if (!w->queue[t].count)
                all = false;
        }
        if (!blocks ||
            !(all || final || w->queued_bytes > QUEUE_BYTES_LIMIT || blocks > QUEUE_BLOCKS_LIMIT))
            return;
        int track = -1;
        // The strict comparison gives equal timestamps to the lower track, so video goes before
        // audio.
        for (int t = 0; t < w->tracks; t++)
            if (w->queue[t].head &&
                (track < 0 || w->queue[t].head->timestamp < w->queue[track].head->timestamp))
                track = t;
        mkv_block_queue_t *q = &w->queue[track];
        mkv_queued_block_t *b = q->head;
        q->head = b->next;
        if (!q->head)
            q->tail = nullptr;
        q->count--;
        w->queued_bytes -= b->length;
        // After an error blocks are still taken off and freed, so the loop ends and nothing leaks.
        if (!w->error)
            write_queued(w, track, b);
        std::free(b);
    }
}

void write_header(mkv_writer_t *w, const mkv_video_params_t *video, const mkv_audio_params_t *audio)
{
    uint64_t ebml = mkv_start_element(w, ID_EBML);
    mkv_put_uint(w, ID_EBML_VERSION, 1);
    mkv_put_uint(w, ID_EBML_READ_VERSION, 1);
    mkv_put_uint(w, ID_EBML_MAX_ID_LENGTH, 4);
    mkv_put_uint(w, ID_EBML_MAX_SIZE_LENGTH, 8);
    mkv_put_bytes(w, ID_DOCTYPE, "matroska", 8);
    mkv_put_uint(w, ID_DOCTYPE_VERSION, 4);
    mkv_put_uint(w, ID_DOCTYPE_READ_VERSION, 2);
    end_element(w, ebml);

    put_id(w, ID_SEGMENT);
    w->segment_size_pos = w->len;
    // The all-ones length marks the Segment size as unknown, so a file that is never closed can
    // still be parsed. mkv_close puts the real size here.
    put_be(w, 0x01FFFFFFFFFFFFFFULL, 8);
    w->segment_start = w->len;
    w->seekhead_pos = w->len;
    mkv_put_void(w, SEEKHEAD_SPACE);

    w->info_rel = w->len - w->segment_start;
    uint64_t info = mkv_start_element(w, ID_INFO);
    mkv_put_uint(w, ID_TIMESTAMP_SCALE, 1000000);
    mkv_put_bytes(w, ID_MUXING_APP, "tovalune", 8);
    mkv_put_bytes(w, ID_WRITING_APP, "tovalune", 8);
    w->duration_pos = w->len;
    mkv_put_void(w, DURATION_SPACE);
    end_element(w, info);

    w->tracks_rel = w->len - w->segment_start;
    uint64_t tracks = mkv_start_element(w, ID_TRACKS);
    uint64_t entry = mkv_start_element(w, ID_TRACK_ENTRY);
    mkv_put_uint(w, ID_TRACK_NUMBER, 1);
    mkv_put_uint(w, ID_TRACK_UID, 1);
    mkv_put_uint(w, ID_TRACK_TYPE, 1);
    mkv_put_uint(w, ID_FLAG_LACING, 0);
    mkv_put_bytes(w, ID_CODEC_ID, "V_MS/VFW/FOURCC", 15);
    // A 40-byte little-endian BITMAPINFOHEADER, which this codec ID requires: header size, width,
    // height, one plane, bits per pixel, FOURCC and image size. For 640x480 at 32 bits the image
    // size is 1228800.
    uint8_t bih[40] = {};
    auto le = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            bih[at + i] = (uint8_t)(v >> (8 * i));
    };
    le(0, 40, 4);
    le(4, (uint32_t)video->width, 4);
    le(8, (uint32_t)video->height, 4);
    le(12, 1, 2);
    le(14, video->bits_per_pixel, 2);
    std::memcpy(bih + 16, "ZMBV", 4);
    le(20, (uint32_t)video->width * (uint32_t)video->height * (video->bits_per_pixel / 8), 4);
    mkv_put_bytes(w, ID_CODEC_PRIVATE, bih, sizeof bih);
    mkv_put_uint(w, ID_DEFAULT_DURATION, video->frame_ns);
    uint64_t v = mkv_start_element(w, ID_VIDEO);
    mkv_put_uint(w, ID_PIXEL_WIDTH, (uint64_t)video->width);
    mkv_put_uint(w, ID_PIXEL_HEIGHT, (uint64_t)video->height);
    mkv_put_uint(w, ID_DISPLAY_WIDTH,
                 video->display_width ? video->display_width : (uint64_t)video->width);
    mkv_put_uint(w, ID_DISPLAY_HEIGHT,
                 video->display_height ? video->display_height : (uint64_t)video->height);
    end_element(w, v);
    end_element(w, entry);
    if (audio) {
        entry = mkv_start_element(w, ID_TRACK_ENTRY);
        mkv_put_uint(w, ID_TRACK_NUMBER, 2);
        mkv_put_uint(w, ID_TRACK_UID, 2);
        mkv_put_uint(w, ID_TRACK_TYPE, 2);
        mkv_put_uint(w, ID_FLAG_LACING, 0);
        mkv_put_bytes(w, ID_CODEC_ID, "A_FLAC", 6);
        // The FLAC stream marker, then a metadata header: last block, type STREAMINFO, length 0x22
        // = 34. With the 34 bytes copied behind it this makes 42.
        uint8_t priv[42] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
        std::memcpy(priv + 8, audio->streaminfo, 34);
        mkv_put_bytes(w, ID_CODEC_PRIVATE, priv, sizeof priv);
        uint64_t a = mkv_start_element(w, ID_AUDIO);
        mkv_put_float(w, ID_SAMPLING_FREQUENCY, (double)audio->rate);
        mkv_put_uint(w, ID_CHANNELS, (uint64_t)audio->channels);
        mkv_put_uint(w, ID_BIT_DEPTH, (uint64_t)(int64_t)audio->bits_per_sample);
        end_element(w, a);
        end_element(w, entry);
    }
    end_element(w, tracks);
}

}  // namespace

mkv_writer_t *mkv_open(const char *path, const mkv_video_params_t *video,
                       const mkv_audio_params_t *audio, int *error)
{
    int dummy;
    if (!error)
        error = &dummy;
    *error = -22;
    if (!path || !video || video->width <= 0 || video->height <= 0 || !video->frame_ns ||
        (video->bits_per_pixel != 8 && video->bits_per_pixel != 16 &&
         video->bits_per_pixel != 32) ||
        (audio && (!audio->rate || audio->channels < 1 || audio->channels > 8)))
        return nullptr;
    // Zeroed memory is the valid starting state: empty queues, no open cluster, no error. It also
    // lets mkv_free take a half-built writer.
    auto *w = (mkv_writer_t *)std::calloc(1, sizeof(mkv_writer_t));
    if (!w) {
        *error = -12;
        return nullptr;
    }
    w->ops = &writer_ops;
    w->tracks = audio ? 2 : 1;
    w->frame_ns = video->frame_ns;
    errno = 0;
    // A new recording: content of the user's own, 0666 under the umask,
    // written in place (what it captured is the user's) once what stands at
    // the name is looked at as for every output.
    int refused = output_door_check(path, OUTPUT_DOOR_REPLACE, nullptr, 0);
    w->file = refused ? nullptr : hostfs_fopen_output(path, HOSTFS_OWN_CONTENT, false);
    // Puts the refusal where errno_code looks, so both kinds of failure leave through the same
    // branch.
    if (refused)
        errno = -refused;
    if (!w->file) {
        *error = errno_code();
        mkv_free(w);
        return nullptr;
    }
    // The writer gathers whole clusters itself, so stdio buffering would just add a copy.
    std::setvbuf(w->file, nullptr, _IONBF, 0);
    write_header(w, video, audio);
    flush_buffer(w);
    if (w->error) {
        *error = w->error;
        // mkv_free does not close the file, so it is closed first.
        std::fclose(w->file);
        mkv_free(w);
        return nullptr;
    }
    *error = 0;
    return w;
}

// Copies the payload, so the caller may reuse its memory on return. The block may be written
// during a later call, so the error returned can belong to an earlier block.
int mkv_write_block(mkv_writer_t *w, int track, uint64_t timestamp_ns, uint64_t duration_ns,
                    bool key, const void *payload, uint64_t length)
{
    if (!w || track < 0 || track >= w->tracks || (!payload && length))
        return -22;
    if (w->error)
        return w->error;
    auto *b = (mkv_queued_block_t *)std::malloc(sizeof(mkv_queued_block_t) + length);
    if (!b) {
        set_error(w, -12);
        return w->error;
    }
    // Just video has a default; an audio block given 0 ends where it starts.
    if (!duration_ns && track == 0)
        duration_ns = w->frame_ns;
    *b = {nullptr, timestamp_ns, timestamp_ns + duration_ns, key, length};
    if (length)
        std::memcpy(b + 1, payload, length);
    mkv_block_queue_t *q = &w->queue[track];
    if (q->tail)
        q->tail->next = b;
    else
        q->head = b;
    q->tail = b;
    q->count++;
    w->queued_bytes += length;
    mkv_interleave(w, false);
    return w->error;
}

int mkv_close(mkv_writer_t *w)
{
    if (!w)
        return -22;
    mkv_interleave(w, true);
    mkv_end_cluster(w);
    uint64_t cues_rel = 0;
    if (!w->error && w->cue_count) {
        // mkv_end_cluster has emptied the buffer, so `written` alone is the offset where the cues
        // begin.
        cues_rel = w->written - w->segment_start;
        uint64_t cues = mkv_start_element(w, ID_CUES);
        for (uint64_t i = 0; i < w->cue_count; i++) {
            uint64_t point = mkv_start_element(w, ID_CUE_POINT);
            mkv_put_uint(w, ID_CUE_TIME, w->cues[i].time_ms);
            uint64_t pos = mkv_start_element(w, ID_CUE_TRACK_POSITIONS);
            mkv_put_uint(w, ID_CUE_TRACK, 1);
            mkv_put_uint(w, ID_CUE_CLUSTER_POSITION, w->cues[i].position);
            end_element(w, pos);
            end_element(w, point);
        }
        end_element(w, cues);
        flush_buffer(w);
    }
    if (!w->error) {
        w->len = 0;
        // The size covers all after the length field, cues included. The top byte is then replaced
        // by 0x01, the marker of an eight-byte length.
        put_be(w, w->written - w->segment_start, 8);
        w->buf[0] = 0x01;
        patch_file(w, w->segment_size_pos);
    }
    if (!w->error) {
        w->len = 0;
        mkv_put_seek(w, ID_INFO, w->info_rel);
        mkv_put_seek(w, ID_TRACKS, w->tracks_rel);
        if (w->cue_count)
            mkv_put_seek(w, ID_CUES, cues_rel);
        uint64_t entries = w->len;
        if (!w->error && entries <= SEEKHEAD_SPACE) {
            // The entries are built first to learn their size, then set aside because the SeekHead
            // header must go before them in the same buffer.
            uint8_t seeks[SEEKHEAD_SPACE];
            std::memcpy(seeks, w->buf, entries);
            w->len = 0;
            put_id(w, ID_SEEKHEAD);
            // With a one-byte length 58 bytes of entries would make 63, leaving one byte that no
            // Void can fill. The two-byte length brings it to exactly 64.
            if (entries == 58)
                put_be(w, 0x403A, 2);
            else
                put_be(w, 0x80 | entries, 1);
            put_raw(w, seeks, entries);
            if (w->len + 2 <= SEEKHEAD_SPACE)
                mkv_put_void(w, SEEKHEAD_SPACE - w->len);
            // Any other size would run into Info or leave stray bytes, so the original Void is
            // then kept.
            if (w->len == SEEKHEAD_SPACE)
                patch_file(w, w->seekhead_pos);
        }
        w->len = 0;
    }
    if (!w->error) {
        w->len = 0;
        // Duration is in TimestampScale units, here milliseconds: 2.5 s is stored as 2500.0.
        mkv_put_float(w, ID_DURATION, (double)w->max_end_ns / 1000000.0);
        patch_file(w, w->duration_pos);
    }
    errno = 0;
    // Closing can report a late write error, so its result counts too. The error is copied out
    // before the writer is freed.
    if (std::fclose(w->file) != 0)
        set_error(w, errno_code());
    w->file = nullptr;
    int error = w->error;
    mkv_free(w);
    return error;
}

// Blocks still waiting in the track queues are not included; a null writer gives 0.
uint64_t mkv_bytes(const mkv_writer_t *w)
{
    return w ? w->written + w->len : 0;
}

void mkv_free(mkv_writer_t *w)
{
    if (!w)
        return;
    for (auto &q : w->queue)
        while (q.head) {
            mkv_queued_block_t *next = q.head->next;
            std::free(q.head);
            q.head = next;
        }
    std::free(w->cues);
    std::free(w->buf);
    std::free(w);
}
