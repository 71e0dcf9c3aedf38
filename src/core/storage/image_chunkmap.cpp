/*
 * Serves reads of a disk image's logical bytes from a table of extents, so a compressed or sparse
 * image looks like a flat source. A format reader creates the table, appends rows and hands it to
 * chunkmap_source_new, which sorts and checks it and wraps it in a source. A read finds its first
 * row by binary search and then walks forward, filling gaps with zeros, copying stored rows from
 * the parent and decoding coded rows through chunkmap_decode. Decoding picks a format's decoder by
 * the row's type. The table stays as it is once the source exists, except for the per-row error
 * slots, which reader threads share.
 */
#include "core/storage/image_chunkmap.h"

#include "core/codec/codec.h"
#include "core/object/log.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Codec method ids of the chunk formats.
constexpr uint32_t METHOD_DEFLATE = 1;
constexpr uint32_t METHOD_ZLIB = 2;
constexpr uint32_t METHOD_ADC = 4;
constexpr uint32_t METHOD_BZIP2 = 5;
constexpr uint32_t METHOD_LZFSE = 6;
constexpr uint32_t METHOD_XZ = 7;

constexpr uint32_t NDIF_ADC = 0x83;
constexpr uint32_t UDIF_COPY = 1;
// Largest piece of a stored row that chunkmap_extent reports at once.
constexpr uint64_t STORED_WINDOW = 65536;
constexpr size_t FIRST_CAPACITY = 64;

// One past the row's last logical byte, so rows are half-open ranges.
uint64_t row_end(const chunkmap_extent_t &row)
{
    return row.logical_offset + row.logical_length;
}

// The first row that ends beyond offset (count when none does).
size_t first_row_after(const chunkmap_t *map, uint64_t offset)
{
    // The binary search relies on the rows being sorted and free of overlaps, so that their ends
    // ascend as well. With rows covering 0 to 100 and 200 to 300, offset 99 gives row 0, offset
    // 100 gives row 1 although it lies in the gap before it, and offset 300 gives 2, the count.
    size_t lo = 0, hi = map->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (row_end(map->extents[mid]) > offset)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Where a row of the map's table keeps its decoding error; NULL for a row
// from elsewhere. Readers of one image may run on several threads.
int32_t *failure_slot(const chunkmap_t *map, const chunkmap_extent_t *row)
{
    // The slot index is the row's position in the table, so this works only with a pointer into
    // the table itself; a copy of a row has no slot and its failure is not remembered.
    return map->failed && row >= map->extents && row < map->extents + map->count
               ? &map->failed[row - map->extents]
               : nullptr;
}

int32_t known_failure(const chunkmap_t *map, const chunkmap_extent_t *row)
{
    int32_t *slot = failure_slot(map, row);
    // Relaxed order is enough because the number stands alone and publishes no other data. At
    // worst two threads decode the same bad chunk and store its error twice.
    return slot ? std::atomic_ref<int32_t>(*slot).load(std::memory_order_relaxed) : 0;
}

int64_t chunkmap_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *map = static_cast<chunkmap_t *>(s->impl);
    if (offset >= map->size)
        return 0;
    length = std::min(length, map->size - offset);
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    int rc = 0;
    size_t i = first_row_after(map, offset);
    // Each pass serves one gap or one row. A gap leaves i alone, since the next position is then
    // the start of row i; a row that was served moves i on.
    while (done < length && rc == 0) {
        uint64_t p = offset + done, left = length - done;
        if (i >= map->count || p < map->extents[i].logical_offset) {
            // After the last row the gap runs to the end of the disk.
            uint64_t gap_end = i < map->count ? map->extents[i].logical_offset : map->size;
            uint64_t n = std::min(gap_end - p, left);
            std::memset(out + done, 0, size_t(n));
            done += n;
            continue;
        }
        const chunkmap_extent_t &row = map->extents[i];
        uint64_t inside = p - row.logical_offset;
        uint64_t n = std::min(row_end(row) - p, left);
        if (row.type == CHUNK_STORED) {
            rc = source_read(s->parent, row.stored_offset + inside, out + done, n);
        } else if (row.type == CHUNK_ZERO) {
            // Checked before the temporary buffer is allocated, so a chunk known to be bad costs
            // nothing more.
            std::memset(out + done, 0, size_t(n));
        } else if (int32_t known = known_failure(map, &row)) {
            // The whole chunk is wanted, so it is decoded straight into the caller's buffer.
            rc = known;
        } else if (n == row.logical_length) {
            rc = chunkmap_decode(map, &row, out + done);
        } else {
            // Only part of the chunk is wanted, but a decoder always starts at the chunk's first
            // byte, so the whole is decoded aside and the slice copied. The decoded chunk is not
            // kept here: another partial read of it decodes it again.
            auto *temp = static_cast<uint8_t *>(malloc(size_t(row.logical_length) + 1));
            rc = temp ? chunkmap_decode(map, &row, temp) : -ENOMEM;
            if (rc == 0)
                std::memcpy(out + done, temp + inside, size_t(n));
            free(temp);
        }
        if (rc == 0) {
            done += n;
            i++;
        }
    }
    // An error after some bytes were served shows as a short count; a read that starts at the
    // failing row returns the error itself.
    return done ? int64_t(done) : rc;
}

uint64_t chunkmap_size(source_t *s)
{
    return static_cast<chunkmap_t *>(s->impl)->size;
}

const char *chunkmap_name(source_t *s)
{
    return static_cast<chunkmap_t *>(s->impl)->name;
}

int32_t chunkmap_compression(source_t *)
{
    return 1;
}

// Tells the caller which range around offset is best read as one piece and how it is held. A coded
// row is reported whole because it can only be decoded whole.
int32_t chunkmap_extent(source_t *s, uint64_t offset, uint64_t *start, uint64_t *length)
{
    auto *map = static_cast<chunkmap_t *>(s->impl);
    if (offset >= map->size)
        return SOURCE_EXTENT_NONE;
    size_t i = first_row_after(map, offset);
    if (i < map->count && offset >= map->extents[i].logical_offset) {
        const chunkmap_extent_t &row = map->extents[i];
        if (row.type == CHUNK_STORED) {
            // Windows are counted from the row's start, not the disk's. For a row starting at
            // 100000, offset 170000 lies 70000 inside, which rounds down to 65536, so the window
            // starts at 165536. The row's last window is cut at the row's end.
            uint64_t window =
                row.logical_offset + (offset - row.logical_offset) / STORED_WINDOW * STORED_WINDOW;
            *start = window;
            *length = std::min(STORED_WINDOW, row_end(row) - window);
            return SOURCE_EXTENT_STORED;
        }
        *start = row.logical_offset;
        *length = row.logical_length;
        return row.type == CHUNK_ZERO ? SOURCE_EXTENT_ZERO : SOURCE_EXTENT_CHUNK;
    }
    // The gap reaches from the end of the row before it, or the disk's start, to the next row, or
    // the disk's end.
    uint64_t from = i > 0 ? row_end(map->extents[i - 1]) : 0;
    uint64_t to = i < map->count ? map->extents[i].logical_offset : map->size;
    *start = from;
    *length = to - from;
    return SOURCE_EXTENT_ZERO;
}

void chunkmap_destroy(source_t *s)
{
    auto *map = static_cast<chunkmap_t *>(s->impl);
    if (!map)
        return;
    source_release(map->parent);
    // chunkmap_free releases the parent too, so the pointer is cleared first or the one reference
    // would be dropped twice.
    map->parent = nullptr;
    chunkmap_free(map);
}

// The entries go by position and must follow the order of the members of source_ops_t.
const source_ops_t chunkmap_ops = {
    chunkmap_read,    chunkmap_size, chunkmap_name,   chunkmap_compression,
    chunkmap_destroy, nullptr,       chunkmap_extent,
};

int grow(chunkmap_t *map)
{
    if (map->count < map->capacity)
        return 0;
    size_t capacity = map->capacity ? map->capacity * 2 : FIRST_CAPACITY;
    // Keeps the byte count passed to realloc from wrapping round.
    if (capacity > SIZE_MAX / sizeof(chunkmap_extent_t))
        return -ENOMEM;
    auto *grown = static_cast<chunkmap_extent_t *>(
        realloc(map->extents, capacity * sizeof(chunkmap_extent_t)));
    // The old array is still valid and still owned by the map when realloc fails, so the caller
    // can free the map as usual.
    if (!grown)
        return -ENOMEM;
    map->extents = grown;
    map->capacity = capacity;
    return 0;
}

}  // namespace

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

// Both strings are kept as pointers and never freed here, so they must outlive the map; string
// literals do. Everything else starts zeroed, which lets chunkmap_free take a map at any stage of
// filling.
chunkmap_t *chunkmap_new(const char *format, const char *display_name, uint64_t size)
{
    auto *map = static_cast<chunkmap_t *>(calloc(1, sizeof(chunkmap_t)));
    if (!map)
        return nullptr;
    map->format = format ? format : "";
    map->display_name = display_name ? display_name : "";
    map->size = size;
    return map;
}

void chunkmap_free(chunkmap_t *map)
{
    if (!map)
        return;
    source_release(map->parent);
    free(map->extents);
    free(map->failed);
    free(map->name);
    free(map);
}

int chunkmap_append(chunkmap_t *map, const chunkmap_extent_t *row)
{
    if (!map || !row)
        return -EINVAL;
    int rc = grow(map);
    if (rc == 0)
        map->extents[map->count++] = *row;
    return rc;
}

int chunkmap_append_stored(chunkmap_t *map, uint64_t logical_offset, uint64_t stored_offset,
                           uint64_t length, uint64_t file_size)
{
    if (!map)
        return -EINVAL;
    if (stored_offset >= file_size || length == 0)
        return 0;  // reads as zeros
    // With a file of 1000 bytes, 512 bytes at stored offset 800 become a row of 200; the other 312
    // have no row and read as a gap.
    length = std::min(length, file_size - stored_offset);
    if (map->count) {
        chunkmap_extent_t &last = map->extents[map->count - 1];
        // Both ends must meet. Blocks that follow each other on the disk but lie apart in the file
        // need rows of their own.
        if (last.type == CHUNK_STORED && row_end(last) == logical_offset &&
            last.stored_offset + last.stored_length == stored_offset) {
            last.logical_length += length;
            last.stored_length += length;
            return 0;
        }
    }
    // Checked after the merge, so a full table can still lengthen its last row.
    if (map->count >= CHUNKMAP_MAX_STORED_ROWS)
        return -EFBIG;
    chunkmap_extent_t row = {logical_offset, length, stored_offset, length, CHUNK_STORED, 0};
    return chunkmap_append(map, &row);
}

source_t *chunkmap_source_new(chunkmap_t *map, int error, const char *what, source_t *parent,
                              int *out_error)
{
    if (out_error)
        *out_error = 0;
    if (!map) {
        if (out_error)
            *out_error = -EINVAL;
        return nullptr;
    }
    if (error == 0) {
        // Readers may append rows in any order. Once they are sorted, comparing neighbours finds
        // an overlap anywhere: after a row covering 0 to 4096, a row at 4096 is accepted and one
        // at 2048 gives -EINVAL.
        std::sort(map->extents, map->extents + map->count,
                  [](const chunkmap_extent_t &a, const chunkmap_extent_t &b) {
                      return a.logical_offset < b.logical_offset;
                  });
        for (size_t i = 1; i < map->count && error == 0; i++) {
            if (map->extents[i].logical_offset < row_end(map->extents[i - 1]))
                error = -EINVAL;
        }
    }
    if (error != 0) {
        log_printf(image_log(), 1, "%s '%s': unusable %s (%d)", map->display_name,
                   source_name(parent), what ? what : "block map", error);
        chunkmap_free(map);
        if (out_error)
            *out_error = error;
        return nullptr;
    }
    map->name = util_asprintf("%s#%s", source_name(parent), map->format);
    // Made only after the sort, since a slot belongs to a row's final position, and sized to the
    // final count, so no row may be appended from here on. An empty table still asks for one slot
    // because calloc of zero may return NULL, which would pass for a lack of memory.
    map->failed = static_cast<int32_t *>(calloc(map->count ? map->count : 1, sizeof(int32_t)));
    if (!map->name || !map->failed) {
        chunkmap_free(map);
        if (out_error)
            *out_error = -ENOMEM;
        return nullptr;
    }
    // The table's own reference, for chunkmap_decode, which is given the map and not the source;
    // stored rows are read through the source's parent instead.
    map->parent = source_retain(parent);
    source_t *s = source_new(&chunkmap_ops, map, parent);
    if (!s && out_error)
        *out_error = -ENOMEM;
    return s;
}

int chunkmap_decode(chunkmap_t *map, const chunkmap_extent_t *row, uint8_t *dest)
{
    if (!map || !row || !dest)
        return -EINVAL;
    // Returns without a second alert or log line for the same chunk.
    if (int32_t known = known_failure(map, row))
        return known;
    int32_t *slot = failure_slot(map, row);
    uint64_t stored = row->stored_length;
    // At least one byte is asked for, because malloc of zero may return NULL and look like a
    // failure.
    auto *in = stored <= SIZE_MAX - 1 ? static_cast<uint8_t *>(malloc(size_t(stored ? stored : 1)))
                                      : nullptr;
    if (!in) {
        LOG_ALERT("%s image: out of memory for a %llu-byte compressed chunk (%s)", map->format,
                  (unsigned long long)stored, map->name);
        return -ENOMEM;
    }
    // An error from the parent skips the block below, so it is not remembered and the next read
    // tries again.
    int rc = stored ? source_read(map->parent, row->stored_offset, in, stored) : 0;
    if (rc == 0) {
        uint64_t length = row->logical_length;
        switch (row->type) {
        case CHUNK_QCOW2:
            // For a QCOW2 row the raw code is the cluster size in bits, not a compression type.
            rc = qcow2_decode_cluster(row->raw_code, in, size_t(stored), dest, length);
            break;
        case CHUNK_UDIF:
            rc = udif_decode_chunk(row->raw_code, in, size_t(stored), dest, size_t(length), length);
            break;
        case CHUNK_NDIF:
            rc = ndif_decode_chunk(row->raw_code, in, size_t(stored), dest, size_t(length), length);
            break;
        default:
            rc = -EINVAL;
            break;
        }
        if (rc != 0)
            log_printf(image_log(), 1, "%s chunk at %llu (type %#x) failed to decode: %d",
                       map->format, (unsigned long long)row->logical_offset, row->raw_code, rc);
        // Bad data stays bad until the image is opened again; a shortage of
        // memory may pass.
        if (rc != 0 && rc != -ENOMEM && slot)
            std::atomic_ref<int32_t>(*slot).store(rc < 0 ? rc : -EIO, std::memory_order_relaxed);
    }
    free(in);
    if (rc != 0) {
        if (rc >= 0)
            rc = -EIO;
        LOG_ALERT("%s image: chunk at byte %llu unreadable (compressed at %llu, %llu bytes): "
                  "error %d (%s)",
                  map->format, (unsigned long long)row->logical_offset,
                  (unsigned long long)row->stored_offset, (unsigned long long)stored, rc,
                  map->name);
    }
    return rc;
}

int udif_codec_method(uint32_t code)
{
    switch (code) {
    case 0x80000004:
        return int(METHOD_ADC);
    case 0x80000005:
        return int(METHOD_ZLIB);
    case 0x80000006:
        return int(METHOD_BZIP2);
    case 0x80000007:
        return int(METHOD_LZFSE);
    case 0x80000008:
        return int(METHOD_XZ);
    default:
        return -1;
    }
}

int ndif_decode_chunk(uint32_t code, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_size, uint64_t length)
{
    if (!out || out_size < length)
        return -EINVAL;
    if (code != NDIF_ADC)
        return -EINVAL;
    codec_decoder_spec_t spec = {};
    spec.input = in;
    spec.input_len = in_len;
    spec.expected_size = length;
    spec.exact = 1;
    int status = 0;
    codec_decoder_t *decoder = codec_decoder_new(METHOD_ADC, &spec, &status);
    if (!decoder)
        return codec_status_to_errno(status ? status : CODEC_E_NOMEM);
    size_t produced = 0;
    status = codec_decoder_read(decoder, out, size_t(length), &produced);
    // CODEC_MORE says only that the buffer is full. One more byte is asked for to tell a stream
    // that ends exactly here from one that holds too much.
    if (status == CODEC_MORE) {
        // The output is full; the stream must end right here.
        uint8_t spare;
        size_t more = 0;
        status = codec_decoder_read(decoder, &spare, 1, &more);
        if (status == CODEC_MORE || more)
            status = CODEC_E_TOO_BIG;
    }
    codec_decoder_free(decoder);
    if (status == CODEC_E_TOO_BIG)
        return -EIO;
    // A truncated stream is accepted: if 3000 of 4096 bytes came out, the last 1096 are cleared
    // below.
    if (status < 0 && status != CODEC_E_TRUNCATED)
        return codec_status_to_errno(status);
    // A stream that ends early leaves the rest of the chunk zero.
    if (produced < length)
        std::memset(out + produced, 0, size_t(length - produced));
    return 0;
}

int udif_decode_chunk(uint32_t code, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_size, uint64_t length)
{
    if (!out || out_size < length)
        return -EINVAL;
    if (code == UDIF_COPY) {
        // Stored bytes beyond the chunk's length are ignored; too few are an error.
        if (in_len < length)
            return -EINVAL;
        if (length)
            std::memcpy(out, in, size_t(length));
        return 0;
    }
    int method = udif_codec_method(code);
    if (method < 0)
        return -EINVAL;
    int64_t n = codec_decode_buffer(uint32_t(method), in, in_len, out, size_t(length));
    if (n < 0)
        return codec_status_to_errno(int(n));
    // Unlike the NDIF decoder, a short result is an error here and is not padded with zeros.
    return uint64_t(n) == length ? 0 : -EIO;
}

int qcow2_decode_cluster(uint32_t cluster_bits, const uint8_t *in, size_t in_len, uint8_t *out,
                         uint64_t length)
{
    if (!out || cluster_bits >= 32)
        return -EINVAL;
    uint64_t cluster = uint64_t(1) << cluster_bits;
    if (length > cluster)
        return -EINVAL;
    uint8_t *target = out;
    // The stream always yields a full cluster, so a cut one needs room of its own. With 16 bits
    // and a length of 10000, 65536 bytes are decoded aside and the first 10000 copied.
    if (length < cluster) {
        target = static_cast<uint8_t *>(malloc(size_t(cluster)));
        if (!target)
            return -ENOMEM;
    }
    int64_t n = codec_decode_buffer(METHOD_DEFLATE, in, in_len, target, size_t(cluster));
    int rc = n < 0 ? codec_status_to_errno(int(n)) : uint64_t(n) == cluster ? 0 : -EIO;
    if (target != out) {
        if (rc == 0)
            std::memcpy(out, target, size_t(length));
        free(target);
    }
    return rc;
}
