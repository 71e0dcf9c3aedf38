/*
 * Reads a Matroska or WebM file front to back. mkv_reader_open checks the EBML header and walks
 * the segment up to its first cluster, collecting timing and tracks; each mkv_reader_blocks call
 * then returns one block, loading whole clusters into memory as it goes. Top-level elements are
 * located by file offset, while everything inside them is walked in a buffer whose bounds each
 * child must respect. Failures are negative: -5 for file access, -12 for memory, -22 for malformed
 * data and -95 for features the reader does not handle.
 */
#include "core/recorder/mkv_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Cannot clash with a real size, which has at most 56 bits once the marker is removed.
constexpr uint64_t UNKNOWN = UINT64_MAX;
// Sizes come from the file, so these limits bound what read_body allocates. MAX_CLUSTER applies to
// cues too.
constexpr uint64_t MAX_HEAD_ELEMENT = 1048576;
constexpr uint64_t MAX_CLUSTER = 268435456;
constexpr int MAX_TRACKS = 8;

// Values include the length marker bits, matching what ebml_number returns with keep_marker set.
enum : uint32_t {
    ID_EBML = 0x1A45DFA3,
    ID_DOCTYPE = 0x4282,
    ID_DOCTYPE_READ_VERSION = 0x4285,
    ID_SEGMENT = 0x18538067,
    ID_INFO = 0x1549A966,
    ID_TRACKS = 0x1654AE6B,
    ID_CLUSTER = 0x1F43B675,
    ID_CUES = 0x1C53BB6B,
    ID_TIMESTAMP_SCALE = 0x2AD7B1,
    ID_DURATION = 0x4489,
    ID_TRACK_ENTRY = 0xAE,
    ID_TRACK_NUMBER = 0xD7,
    ID_TRACK_TYPE = 0x83,
    ID_CODEC_ID = 0x86,
    ID_CODEC_PRIVATE = 0x63A2,
    ID_DEFAULT_DURATION = 0x23E383,
    ID_VIDEO = 0xE0,
    ID_AUDIO = 0xE1,
    ID_PIXEL_WIDTH = 0xB0,
    ID_PIXEL_HEIGHT = 0xBA,
    ID_DISPLAY_WIDTH = 0x54B0,
    ID_DISPLAY_HEIGHT = 0x54BA,
    ID_SAMPLING_FREQUENCY = 0xB5,
    ID_CHANNELS = 0x9F,
    ID_BIT_DEPTH = 0x6264,
    ID_TIMESTAMP = 0xE7,
    ID_SIMPLE_BLOCK = 0xA3,
    ID_BLOCK_GROUP = 0xA0,
    ID_BLOCK = 0xA1,
    ID_REFERENCE_BLOCK = 0xFB,
    ID_CUE_POINT = 0xBB,
    ID_CUE_TIME = 0xB3,
    ID_CUE_TRACK_POSITIONS = 0xB7,
    ID_CUE_TRACK = 0xF7,
    ID_CUE_CLUSTER_POSITION = 0xF1,
};

// header counts the bytes of the ID and size fields, so the next sibling starts header + size
// bytes further on.
struct element_t {
    uint32_t id;
    uint64_t size;  // UNKNOWN for the unknown size
    uint64_t header;
};

// Reads an EBML number of at most max_len bytes; 0 for malformed, else its
// length. With keep_marker the marker bit stays (IDs).
int ebml_number(const uint8_t *p, uint64_t avail, int max_len, bool keep_marker, uint64_t *value,
                bool *all_ones)
{
    if (!avail || !p[0])
        return 0;
    // The leading zeros of the first byte give the length; a zero byte is refused above because
    // clz is undefined for 0. For 40 02, clz is 25, so the length is 2, the mask 0x3F removes the
    // marker and the value is 2. As an ID, 42 82 stays 0x4282.
    int len = __builtin_clz((uint32_t)p[0]) - 23;
    if (len > max_len || (uint64_t)len > avail)
        return 0;
    uint64_t v = keep_marker ? p[0] : p[0] & (0xFFu >> len);
    uint64_t ones = (0xFFu >> len);
    bool full = (p[0] & ones) == ones;
    for (int i = 1; i < len; i++) {
        v = v << 8 | p[i];
        full = full && p[i] == 0xFF;
    }
    *value = v;
    if (all_ones)
        *all_ones = full;
    return len;
}

// Parses an element header in buf; 0 when malformed.
bool parse_header(const uint8_t *p, uint64_t avail, element_t *e)
{
    uint64_t id;
    int a = ebml_number(p, avail, 4, true, &id, nullptr);
    if (!a)
        return false;
    uint64_t size;
    bool ones;
    int b = ebml_number(p + a, avail - (uint64_t)a, 8, false, &size, &ones);
    if (!b)
        return false;
    e->id = (uint32_t)id;
    // A size field with all value bits set, such as FF or 7F FF, means that the size is unknown.
    e->size = ones ? UNKNOWN : size;
    e->header = (uint64_t)(a + b);
    return true;
}

// A child inside a buffer: false when malformed (or of unknown size, or not
// fitting its parent).
bool mkv_buffer_element(const uint8_t *p, uint64_t avail, element_t *e)
{
    // The subtraction cannot wrap, because parse_header succeeds only when the header lies within
    // avail; adding header to a huge size could.
    return parse_header(p, avail, e) && e->size != UNKNOWN && e->size <= avail - e->header;
}

// Big-endian: 01 00 gives 256. An empty body gives 0, and bytes after the eighth are ignored.
uint64_t read_uint(const uint8_t *p, uint64_t n)
{
    uint64_t v = 0;
    for (uint64_t i = 0; i < n && i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

double read_float(const uint8_t *p, uint64_t n)
{
    if (n == 4) {
        // read_uint assembles the bits by value, so the result does not depend on the byte order
        // of the machine. Lengths other than 4 and 8 give 0.
        uint32_t bits = (uint32_t)read_uint(p, 4);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (n == 8) {
        uint64_t bits = read_uint(p, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    return 0;
}

}  // namespace

// Offsets come in two kinds: cursor, segment_start and segment_end count from the start of the
// file, cluster_cursor from the start of the cluster buffer. The reader owns that buffer, the file
// and the codec_private copy of each track.
struct mkv_reader_t {
    FILE *file;
    uint64_t file_size;
    uint64_t cursor;
    uint64_t segment_start;
    uint64_t segment_end;
    bool segment_known;
    bool truncated;
    bool ended;
    uint64_t timestamp_scale;
    double duration;
    mkv_track_t tracks[MAX_TRACKS];
    int track_count;
    uint8_t *cluster;
    uint64_t cluster_length;
    uint64_t cluster_cursor;
    uint64_t cluster_time;
    bool cluster_loaded;
};

namespace {

// AT_NOTHING means pos has reached end, AT_CUT that the last few bytes hold no complete header.
// Only AT_ERROR sets *code, so callers can preset it.
enum at_result_t { AT_ELEMENT, AT_NOTHING, AT_CUT, AT_ERROR };

// Reads the element header at pos (at most 12 bytes) before end.
at_result_t mkv_reader_element_at(mkv_reader_t *r, uint64_t pos, uint64_t end, element_t *e,
                                  int *code)
{
    if (pos >= end)
        return AT_NOTHING;
    uint8_t buf[12];
    uint64_t want = end - pos < 12 ? end - pos : 12;
    if (std::fseek(r->file, (long)pos, SEEK_SET) != 0 ||
        std::fread(buf, 1, want, r->file) != want) {
        *code = -5;
        return AT_ERROR;
    }
    if (parse_header(buf, want, e))
        return AT_ELEMENT;
    // Twelve bytes hold the longest header, a 4-byte ID and an 8-byte size. With fewer left, a
    // failed parse is taken as a cut-off file rather than as malformed data.
    if (want < 12)
        return AT_CUT;
    *code = -22;
    return AT_ERROR;
}

uint8_t *read_body(mkv_reader_t *r, uint64_t pos, uint64_t size, int *code)
{
    // The caller frees the result. Asking for at least one byte keeps an empty body from looking
    // like a failed allocation.
    auto *body = (uint8_t *)std::malloc(size ? size : 1);
    if (!body) {
        *code = -12;
        return nullptr;
    }
    if (std::fseek(r->file, (long)pos, SEEK_SET) != 0 ||
        (size && std::fread(body, 1, size, r->file) != size)) {
        std::free(body);
        *code = -5;
        return nullptr;
    }
    return body;
}

// Calls fn(id, body, size) for every child of a buffer: -22 for a
// malformed child, else the first non-zero answer of fn, else 0.
template <typename Fn>
int walk_children(const uint8_t *p, uint64_t n, Fn fn)
{
    element_t e;
    // at never passes n, since each child is checked to fit, and it always advances, since a
    // header has at least two bytes. An empty buffer gives 0.
    for (uint64_t at = 0; at < n; at += e.header + e.size) {
        if (!mkv_buffer_element(p + at, n - at, &e))
            return -22;
        if (int rc = fn(e.id, p + at + e.header, e.size))
            return rc;
    }
    return 0;
}

int mkv_reader_parse_info(mkv_reader_t *r, const uint8_t *p, uint64_t n)
{
    int rc = walk_children(p, n, [r](uint32_t id, const uint8_t *body, uint64_t size) {
        if (id == ID_TIMESTAMP_SCALE && size <= 8)
            r->timestamp_scale = read_uint(body, size);
        else if (id == ID_DURATION)
            r->duration = read_float(body, size);
        return 0;
    });
    // A scale of 0 is refused. If the element is absent, the default set by mkv_reader_parse stays
    // and passes.
    return rc ? rc : r->timestamp_scale ? 0 : -22;
}

// Serves both the video and the audio element, as their child IDs do not overlap. Unlisted
// children are skipped.
int parse_track_media(mkv_track_t *t, const uint8_t *p, uint64_t n)
{
    return walk_children(p, n, [t](uint32_t id, const uint8_t *body, uint64_t size) {
        switch (id) {
        case ID_PIXEL_WIDTH:
            t->pixel_width = read_uint(body, size);
            break;
        case ID_PIXEL_HEIGHT:
            t->pixel_height = read_uint(body, size);
            break;
        case ID_DISPLAY_WIDTH:
            t->display_width = read_uint(body, size);
            break;
        case ID_DISPLAY_HEIGHT:
            t->display_height = read_uint(body, size);
            break;
        case ID_SAMPLING_FREQUENCY:
            t->sampling_frequency = read_float(body, size);
            break;
        case ID_CHANNELS:
            t->channels = read_uint(body, size);
            break;
        case ID_BIT_DEPTH:
            t->bit_depth = read_uint(body, size);
            break;
        default:
            break;
        }
        return 0;
    });
}

int parse_track_entry(mkv_track_t *t, const uint8_t *p, uint64_t n)
{
    return walk_children(p, n, [t](uint32_t id, const uint8_t *body, uint64_t size) {
        switch (id) {
        case ID_TRACK_NUMBER:
            t->number = read_uint(body, size);
            break;
        case ID_TRACK_TYPE:
            t->type = (int32_t)read_uint(body, size);
            break;
        case ID_CODEC_ID: {
            // Longer codec IDs are cut to 31 bytes, with one more byte written for the terminator.
            uint64_t len = size < 31 ? size : 31;
            std::memcpy(t->codec_id, body, len);
            t->codec_id[len] = 0;
            break;
        }
        case ID_CODEC_PRIVATE: {
            // A copy is needed because mkv_reader_parse frees the body after parsing. If the
            // element repeats, the last one wins and the earlier copy is freed.
            auto *copy = (uint8_t *)std::malloc(size ? size : 1);
            if (!copy)
                return -12;
            std::memcpy(copy, body, size);
            std::free(t->codec_private);
            t->codec_private = copy;
            t->codec_private_length = size;
            break;
        }
        case ID_DEFAULT_DURATION:
            t->default_duration = read_uint(body, size);
            break;
        case ID_VIDEO:
        case ID_AUDIO:
            return parse_track_media(t, body, size);
        default:
            break;
        }
        return 0;
    });
}

int mkv_reader_parse_tracks(mkv_reader_t *r, const uint8_t *p, uint64_t n)
{
    return walk_children(p, n, [r](uint32_t id, const uint8_t *body, uint64_t size) {
        if (id != ID_TRACK_ENTRY)
            return 0;
        if (r->track_count >= MAX_TRACKS)
            return -95;
        // The count goes up before parsing, so that mkv_reader_free also releases the
        // codec_private of an entry that fails halfway.
        return parse_track_entry(&r->tracks[r->track_count++], body, size);
    });
}

int parse_ebml_header(const uint8_t *p, uint64_t n)
{
    // Stays false without a DocType, so a header lacking one is refused with -22.
    bool accepted = false;
    int rc = walk_children(p, n, [&accepted](uint32_t id, const uint8_t *body, uint64_t size) {
        if (id == ID_DOCTYPE_READ_VERSION && read_uint(body, size) > 4)
            return -95;
        if (id == ID_DOCTYPE)
            accepted = (size == 4 && !std::memcmp(body, "webm", 4)) ||
                       (size == 8 && !std::memcmp(body, "matroska", 8));
        return 0;
    });
    return rc ? rc : accepted ? 0 : -22;
}

int mkv_reader_parse(mkv_reader_t *r)
{
    if (std::fseek(r->file, 0, SEEK_END) != 0)
        return -5;
    long size = std::ftell(r->file);
    if (size < 0)
        return -5;
    r->file_size = (uint64_t)size;
    r->timestamp_scale = 1000000;
    element_t e;
    // Preset to the answer for a wrong or missing element; only a failed read replaces it with -5.
    int code = -22;
    if (mkv_reader_element_at(r, 0, r->file_size, &e, &code) != AT_ELEMENT || e.id != ID_EBML ||
        e.size == UNKNOWN || e.size > MAX_HEAD_ELEMENT || e.header + e.size > r->file_size)
        return code == -5 ? -5 : -22;
    uint8_t *body = read_body(r, e.header, e.size, &code);
    if (!body)
        return code;
    int rc = parse_ebml_header(body, e.size);
    std::free(body);
    if (rc)
        return rc;
    uint64_t pos = e.header + e.size;
    if (mkv_reader_element_at(r, pos, r->file_size, &e, &code) != AT_ELEMENT || e.id != ID_SEGMENT)
        return code == -5 ? -5 : -22;
    r->segment_start = pos + e.header;
    r->segment_known = e.size != UNKNOWN;
    // An unknown size is accepted and runs to the end of the file. A size beyond the file is
    // clamped the same way but marks the file as truncated: 5000 declared with 3000 left ends
    // after 3000.
    if (e.size == UNKNOWN || e.size > r->file_size - r->segment_start) {
        r->segment_end = r->file_size;
        if (e.size != UNKNOWN)
            r->truncated = true;
    } else {
        r->segment_end = r->segment_start + e.size;
    }
    r->cursor = r->segment_start;
    // Stops with cursor on the first cluster, which is where mkv_reader_blocks takes over. Info
    // and tracks are therefore only picked up when they come before it.
    for (;;) {
        at_result_t at = mkv_reader_element_at(r, r->cursor, r->segment_end, &e, &code);
        if (at == AT_NOTHING)
            break;
        if (at == AT_CUT) {
            r->truncated = true;
            break;
        }
        if (at == AT_ERROR)
            return code;
        if (e.id == ID_CLUSTER)
            break;
        if (e.size == UNKNOWN)
            return -95;
        if (e.size > r->segment_end - r->cursor - e.header) {
            r->truncated = true;
            // Moving to the end makes the first mkv_reader_blocks call report the end instead of
            // meeting the cut element again.
            r->cursor = r->segment_end;
            break;
        }
        if (e.id == ID_INFO || e.id == ID_TRACKS) {
            if (e.size > MAX_HEAD_ELEMENT)
                return -22;
            body = read_body(r, r->cursor + e.header, e.size, &code);
            if (!body)
                return code;
            rc = e.id == ID_INFO ? mkv_reader_parse_info(r, body, e.size)
                                 : mkv_reader_parse_tracks(r, body, e.size);
            std::free(body);
            if (rc)
                return rc;
        }
        r->cursor += e.header + e.size;
    }
    // Without a single track the open fails, even if the cause is a truncated file.
    return r->track_count ? 0 : -22;
}

// key -1: from the SimpleBlock's flags byte.
int parse_block(mkv_reader_t *r, const uint8_t *p, uint64_t n, int key, mkv_block_t *b)
{
    uint64_t track;
    int len = ebml_number(p, n, 8, false, &track, nullptr);
    // Two bytes of relative time and one of flags must follow the track number; the payload after
    // them may be empty.
    if (!len || n - (uint64_t)len < 3)
        return -22;
    const uint8_t *h = p + len;
    // The offset is signed, so a block may precede its cluster's time: FF F6 is -10, which turns
    // 1000 into 990.
    int16_t rel = (int16_t)(h[0] << 8 | h[1]);
    uint8_t flags = h[2];
    // These bits select lacing, several frames packed into one block, which is not unpacked here.
    if (flags & 0x06)
        return -95;
    b->track = track;
    b->time = (int64_t)r->cluster_time + rel;
    b->key = key < 0 ? (flags & 0x80) != 0 : key != 0;
    // Points into the cluster buffer, so the payload lasts only until a later mkv_reader_blocks
    // call loads another cluster or the reader is freed.
    b->payload = h + 3;
    b->length = n - (uint64_t)len - 3;
    return 1;
}

// Every CuePoint and its CueTrackPositions must be well formed.
int check_cues(const uint8_t *p, uint64_t n)
{
    // Accepts any child, so at the deepest level only walk_children itself can fail, on a bad
    // header or size. No cue value is kept.
    auto leaves = [](uint32_t, const uint8_t *, uint64_t) { return 0; };
    auto positions = [&](uint32_t id, const uint8_t *body, uint64_t size) {
        return id == ID_CUE_TRACK_POSITIONS ? walk_children(body, size, leaves) : 0;
    };
    return walk_children(p, n, [&](uint32_t id, const uint8_t *body, uint64_t size) {
        return id == ID_CUE_POINT ? walk_children(body, size, positions) : 0;
    });
}

}  // namespace

mkv_reader_t *mkv_reader_open(const char *path, int *error)
{
    int dummy;
    if (!error)
        error = &dummy;
    auto *r = (mkv_reader_t *)std::calloc(1, sizeof(mkv_reader_t));
    if (!r) {
        *error = -12;
        return nullptr;
    }
    // Clears an old value, so that a failure that leaves errno alone, or a NULL path, reports -5.
    errno = 0;
    r->file = path ? std::fopen(path, "rb") : nullptr;
    if (!r->file) {
        *error = errno ? -errno : -5;
        std::free(r);
        return nullptr;
    }
    int rc = mkv_reader_parse(r);
    if (rc) {
        *error = rc;
        // Works on a half-built reader, because calloc left every pointer and count not yet set at
        // zero.
        mkv_reader_free(r);
        return nullptr;
    }
    *error = 0;
    return r;
}

int mkv_reader_track_count(const mkv_reader_t *r)
{
    return r ? r->track_count : 0;
}

// The track belongs to the reader and is valid until mkv_reader_free; an index out of range gives
// nullptr.
const mkv_track_t *mkv_reader_track(const mkv_reader_t *r, int index)
{
    return r && index >= 0 && index < r->track_count ? &r->tracks[index] : nullptr;
}

int mkv_reader_blocks(mkv_reader_t *r, mkv_block_t *b)
{
    if (!r || !b)
        return -22;
    for (;;) {
        while (r->cluster_loaded && r->cluster_cursor < r->cluster_length) {
            element_t e;
            const uint8_t *p = r->cluster + r->cluster_cursor;
            uint64_t left = r->cluster_length - r->cluster_cursor;
            // The cursor has not moved yet, so a malformed child gives -22 again on every further
            // call. Errors after the advance below concern one element, and the next call carries
            // on behind it.
            if (!mkv_buffer_element(p, left, &e))
                return -22;
            r->cluster_cursor += e.header + e.size;
            const uint8_t *body = p + e.header;
            if (e.id == ID_TIMESTAMP && e.size <= 8) {
                r->cluster_time = read_uint(body, e.size);
            } else if (e.id == ID_SIMPLE_BLOCK) {
                return parse_block(r, body, e.size, -1, b);
            } else if (e.id == ID_BLOCK_GROUP) {
                const uint8_t *block = nullptr;
                uint64_t block_size = 0;
                bool reference = false;
                int rc = walk_children(body, e.size,
                                       [&](uint32_t id, const uint8_t *child, uint64_t size) {
                                           if (id == ID_BLOCK) {
                                               block = child;
                                               block_size = size;
                                           } else if (id == ID_REFERENCE_BLOCK) {
                                               reference = true;
                                           }
                                           return 0;
                                       });
                if (rc)
                    return rc;
                // In a group the key flag is derived: a block that references no other is a key
                // block. A group without a block is skipped.
                if (block)
                    return parse_block(r, block, block_size, reference ? 0 : 1, b);
            }
        }
        // Only the flag is cleared. The buffer stays, so the last payload remains readable after
        // the end has been reported.
        r->cluster_loaded = false;
        if (r->ended)
            return 0;
        element_t e;
        int code = 0;
        at_result_t at = mkv_reader_element_at(r, r->cursor, r->segment_end, &e, &code);
        if (at == AT_NOTHING || at == AT_CUT) {
            r->ended = true;
            if (at == AT_CUT)
                r->truncated = true;
            return 0;
        }
        if (at == AT_ERROR) {
            // The read error is reported once; later calls return 0 through ended.
            r->ended = true;
            return code;
        }
        if (e.size == UNKNOWN)
            return -95;
        if (e.size > r->segment_end - r->cursor - e.header) {
            r->truncated = true;
            r->ended = true;
            return 0;
        }
        uint64_t body_pos = r->cursor + e.header;
        // Advanced before the body is looked at, so elements other than clusters and cues are
        // skipped without being read, and a failed read is not repeated.
        r->cursor = body_pos + e.size;
        if (e.id == ID_CLUSTER || e.id == ID_CUES) {
            if (e.size > MAX_CLUSTER)
                return -95;
            uint8_t *body = read_body(r, body_pos, e.size, &code);
            if (!body)
                return code;
            if (e.id == ID_CUES) {
                int rc = check_cues(body, e.size);
                std::free(body);
                if (rc)
                    return rc;
                continue;
            }
            // The old cluster is released only once the new one is in memory. Its time restarts at
            // 0, so blocks placed before the timestamp element count from 0.
            std::free(r->cluster);
            r->cluster = body;
            r->cluster_length = e.size;
            r->cluster_cursor = 0;
            r->cluster_time = 0;
            r->cluster_loaded = true;
        }
    }
}

// The number as stored in the file, not multiplied by timestamp_scale; 0 when the file gives none.
double mkv_reader_duration(const mkv_reader_t *r)
{
    return r ? r->duration : 0;
}

// Can still turn true while blocks are read, so the answer is final only after mkv_reader_blocks
// has returned 0.
bool mkv_reader_truncated(const mkv_reader_t *r)
{
    return r && r->truncated;
}

// Accepts NULL, and ends the life of all track and payload pointers handed out.
void mkv_reader_free(mkv_reader_t *r)
{
    if (!r)
        return;
    for (int i = 0; i < r->track_count; i++)
        std::free(r->tracks[i].codec_private);
    if (r->file)
        std::fclose(r->file);
    std::free(r->cluster);
    std::free(r);
}
