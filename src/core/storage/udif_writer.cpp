/*
 * Turns a stream of disk bytes into a UDIF image in one forward pass. Given bytes gather in a
 * chunk buffer; a full chunk becomes either a zero entry with no stored data, or compressed or raw
 * bytes in the file plus an entry saying where they lie. One running checksum covers the disk's
 * bytes, another the stored ones. Finishing pads the last chunk and builds the block table, the
 * property list around it and the trailer from those entries, sums and counters, so it must come
 * last; it also frees the writer.
 */
#include "core/storage/udif_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/util.h"
#include "core/storage/volume.h"

namespace {

// Chunk types as they appear in the block table. kTypeEnd is used only for the closing entry that
// build_mish adds; it is never in the writer's own entries.
constexpr uint32_t kTypeZero = 0, kTypeRaw = 1, kTypeZlib = 0x80000005, kTypeXz = 0x80000008,
                   kTypeEnd = 0xFFFFFFFF;
constexpr size_t kFileBuffer = 1 << 20;
// Room for entries at the first allocation; add_entry doubles it from there.
constexpr size_t kFirstEntries = 256;
constexpr const char *kUnknownName = "whole disk (Unknown Partition : 0)";

}  // namespace

// State of one image being written. It is allocated zeroed, so a setup that stops halfway can
// still go through release.
struct udif_writer_t {
    FILE *file;
    char *path;
    uint64_t device, inode;  // the file the writer made: only it is removed
    char *file_buffer;
    char *source_name;
    char *origin;
    uint32_t chunk_sectors;
    // chunk_sectors x 512: the size of the chunk buffer and of every flushed chunk but perhaps the
    // last.
    size_t chunk_bytes;
    int level;
    uint32_t codec;
    uint8_t *chunk;
    // Bytes held at the start of chunk and not yet flushed; below chunk_bytes whenever
    // udif_writer_write returns 0.
    size_t waiting;
    codec_encoder_t *encoder;
    uint8_t *encoded;
    size_t encoded_size;
    // In disk order and without gaps: each entry starts at the sector where the one before it
    // ends, and the last ends at sectors.
    udif_chunk_entry_t *entries;
    size_t entry_count;
    size_t entry_capacity;
    // Bytes as the caller counted them, before padding; it may differ from sectors x 512, and
    // build_plist then records it.
    uint64_t bytes_given;
    uint64_t sectors;
    // Length of the data fork so far, which is also the file offset where the next chunk's data
    // goes.
    uint64_t stored;
    uint64_t zero_bytes;
    // Over the disk's contents, zero runs included; goes into the block table.
    uint32_t disk_crc;
    // Over the bytes as stored, after compression; zero runs add nothing to it. Goes into the
    // trailer.
    uint32_t fork_crc;
    // Points to constant text, so release does not free it.
    const char *partition_name;
    // First failure of a write or zero run, as a negative errno; once set, further writes and the
    // finish return it at once.
    int error;
};

namespace {

// Most significant byte first, whatever the host's order: 0x80000005 is stored as 80 00 00 05.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

void release(udif_writer_t *w)
{
    // The stream closes before file_buffer is freed, because fclose still flushes out of that
    // buffer.
    if (w->file)
        std::fclose(w->file);
    codec_encoder_free(w->encoder);
    std::free(w->path);
    std::free(w->file_buffer);
    std::free(w->source_name);
    std::free(w->origin);
    std::free(w->chunk);
    std::free(w->encoded);
    std::free(w->entries);
    std::free(w);
}

int write_bytes(udif_writer_t *w, const void *bytes, size_t length)
{
    if (length == 0)
        return 0;
    // Cleared so that a short write without an errno gives -5 and not the code of some earlier
    // call. The stream is buffered, so a full disk may show only at a later write or at the flush
    // in finish.
    errno = 0;
    if (hostcall::fwrite(bytes, 1, length, w->file) != length)
        return errno ? -errno : -5;
    return 0;
}

int add_entry(udif_writer_t *w, const udif_chunk_entry_t &entry)
{
    if (w->entry_count == w->entry_capacity) {
        size_t capacity = w->entry_capacity ? w->entry_capacity * 2 : kFirstEntries;
        // The result goes to its own variable: when realloc fails the old table is still valid and
        // still owned by the writer, and release frees it.
        void *grown = std::realloc(w->entries, capacity * sizeof(udif_chunk_entry_t));
        if (!grown)
            return -12;
        w->entries = static_cast<udif_chunk_entry_t *>(grown);
        w->entry_capacity = capacity;
    }
    w->entries[w->entry_count++] = entry;
    return 0;
}

// Records sectors of zeros without writing anything to the file. They still count in the disk
// checksum, since a reader gets them back as real bytes.
int zero_run(udif_writer_t *w, uint64_t sectors)
{
    w->zero_bytes += sectors * 512;
    w->disk_crc = crc32_extend_zeros(w->disk_crc, sectors * 512);
    // Neighbouring zero runs become one entry, so a large empty area costs 40 bytes of table
    // however many calls it came in. Nothing is stored in between, so the earlier entry's offset
    // stays right.
    if (w->entry_count > 0 && w->entries[w->entry_count - 1].type == kTypeZero) {
        w->entries[w->entry_count - 1].sector_count += sectors;
    } else {
        int rc = add_entry(w, {kTypeZero, w->sectors, sectors, w->stored, 0});
        if (rc < 0)
            return rc;
    }
    w->sectors += sectors;
    return 0;
}

// Chooses the name shown for the block table from the disk's first bytes. The order decides when
// several match: a disk detected as HFS with iso9660 also set gets the HFS name.
const char *partition_name(const uint8_t *bytes, size_t n)
{
    volume_kind_t kind = volume_detect(bytes, n, n);
    if ((n >= 2 && bytes[0] == 'E' && bytes[1] == 'R') || kind.kind == VOLUME_APM)
        return "whole disk (Apple_partition_scheme : 0)";
    if (volume_kind_is_hfs(kind.kind))
        return "whole disk (Apple_HFS : 0)";
    if (kind.kind == VOLUME_ISO9660 || kind.iso9660)
        return "whole disk (ISO9660 : 0)";
    return kUnknownName;
}

bool all_zero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (bytes[i])
            return false;
    return true;
}

// Stores one chunk of n bytes, a multiple of 512, and adds its entry. The counters move only after
// the write and the entry have succeeded, so the entry takes the position from before the chunk.
int flush_chunk(udif_writer_t *w, const uint8_t *bytes, size_t n)
{
    // Only the chunk at sector 0 can name the disk. If the disk starts with a run from
    // udif_writer_add_zero_run, the unknown name stays.
    if (w->sectors == 0)
        w->partition_name = partition_name(bytes, n);
    uint64_t count = n / 512;
    if (all_zero(bytes, n))
        return zero_run(w, count);
    w->disk_crc = crc32_update(w->disk_crc, bytes, n);
    uint32_t type = kTypeRaw;
    const uint8_t *stored = bytes;
    size_t length = n;
    if (w->encoder) {
        int64_t got = codec_encoder_encode(w->encoder, bytes, n, w->encoded, w->encoded_size);
        // Encoded data is used only when strictly smaller. A 65536-byte chunk that encodes to
        // 65536 bytes or more, or for which the encoder returns no positive length, is stored raw.
        if (got > 0 && size_t(got) < n) {
            type = w->codec == 1 ? kTypeXz : kTypeZlib;
            stored = w->encoded;
            length = size_t(got);
        }
    }
    int rc = write_bytes(w, stored, length);
    if (rc < 0)
        return rc;
    w->fork_crc = crc32_update(w->fork_crc, stored, length);
    rc = add_entry(w, {type, w->sectors, count, w->stored, length});
    if (rc < 0)
        return rc;
    w->sectors += count;
    w->stored += length;
    return 0;
}

// Keeps the first failure for later calls and passes rc through unchanged, success included.
int fail(udif_writer_t *w, int rc)
{
    if (rc < 0 && w->error == 0)
        w->error = rc;
    return rc;
}

void tabs(text_buffer_t *b, int depth)
{
    for (int i = 0; i < depth; i++)
        text_buffer_append(b, "\t", 1);
}

void line(text_buffer_t *b, int depth, const char *text)
{
    tabs(b, depth);
    text_buffer_puts(b, text);
    text_buffer_append(b, "\n", 1);
}

void string_line(text_buffer_t *b, int depth, const char *value, bool escape)
{
    tabs(b, depth);
    text_buffer_puts(b, "<string>");
    if (escape)
        xml_escape_append(b, value);
    else
        text_buffer_puts(b, value);
    text_buffer_puts(b, "</string>\n");
}

void key_line(text_buffer_t *b, int depth, const char *key)
{
    tabs(b, depth);
    text_buffer_puts(b, "<key>");
    text_buffer_puts(b, key);
    text_buffer_puts(b, "</key>\n");
}

// A resource type's array and the start of its one resource's dict.
void resource_head(text_buffer_t *b, const char *type)
{
    key_line(b, 2, type);
    line(b, 2, "<array>");
    line(b, 3, "<dict>");
    key_line(b, 4, "Attributes");
    string_line(b, 4, "0x0050", false);
}

void data_lines(text_buffer_t *b, const uint8_t *bytes, size_t length)
{
    line(b, 4, "<data>");
    base64_append(b, bytes, length);
    line(b, 4, "</data>");
}

// The "mish" block: its header, every entry and the closing entry.
uint8_t *build_mish(const udif_writer_t *w, size_t *length)
{
    // A 204-byte header, then 40 bytes for each entry and one more for the closing entry: three
    // entries make 204 + 4 x 40 = 364 bytes. The caller frees the block.
    size_t size = 204 + 40 * (w->entry_count + 1);
    auto *b = static_cast<uint8_t *>(std::calloc(1, size));
    if (!b)
        return nullptr;
    std::memcpy(b, "mish", 4);
    put32(b + 4, 1);
    put64(b + 16, w->sectors);
    put32(b + 32, w->chunk_sectors + 8);
    put32(b + 36, 0xFFFFFFFE);
    put32(b + 64, 2);
    put32(b + 68, 32);
    put32(b + 72, w->disk_crc);
    // The stated count includes the closing entry.
    put32(b + 200, uint32_t(w->entry_count + 1));
    // Runs one past the last entry on purpose; that round writes the closing entry, which stands
    // at the end of the disk and of the data fork with no length. Bytes 4 to 7 of each entry stay
    // zero from calloc.
    for (size_t i = 0; i <= w->entry_count; i++) {
        uint8_t *e = b + 204 + 40 * i;
        udif_chunk_entry_t entry = i < w->entry_count
                                       ? w->entries[i]
                                       : udif_chunk_entry_t{kTypeEnd, w->sectors, 0, w->stored, 0};
        put32(e, entry.type);
        put64(e + 8, entry.first_sector);
        put64(e + 16, entry.sector_count);
        put64(e + 24, entry.stored_offset);
        put64(e + 32, entry.stored_length);
    }
    *length = size;
    return b;
}

// Appends without checking anything: after a failed allocation the buffer ignores further text,
// and finish looks at its failed flag once.
void build_plist(const udif_writer_t *w, const uint8_t *mish, size_t mish_length, text_buffer_t *b)
{
    text_buffer_puts(b, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n<dict>\n");
    key_line(b, 1, "resource-fork");
    line(b, 1, "<dict>");
    resource_head(b, "blkx");
    key_line(b, 4, "CFName");
    // Needs no escaping, as partition_name returns one of four fixed texts free of markup
    // characters.
    string_line(b, 4, w->partition_name, false);
    key_line(b, 4, "Data");
    data_lines(b, mish, mish_length);
    key_line(b, 4, "ID");
    string_line(b, 4, "0", false);
    key_line(b, 4, "Name");
    string_line(b, 4, w->partition_name, false);
    // Closes the dict and the array that resource_head left open.
    line(b, 3, "</dict>");
    line(b, 2, "</array>");
    resource_head(b, "plst");
    key_line(b, 4, "Data");
    uint8_t plst[1032] = {};
    plst[517] = 1;
    plst[519] = 1;
    data_lines(b, plst, sizeof(plst));
    key_line(b, 4, "ID");
    string_line(b, 4, "0", false);
    key_line(b, 4, "Name");
    string_line(b, 4, "", false);
    line(b, 3, "</dict>");
    line(b, 2, "</array>");
    line(b, 1, "</dict>");
    key_line(b, 1, "tq-profile");
    line(b, 1, "<integer>1</integer>");
    // Written only when the last sector was padded: 700 given bytes become 2 sectors or 1024
    // bytes, and the key keeps 700.
    if (w->bytes_given != w->sectors * 512) {
        key_line(b, 1, "tq-byte-length");
        char number[48];
        std::snprintf(number, sizeof(number), "<integer>%llu</integer>",
                      (unsigned long long)w->bytes_given);
        line(b, 1, number);
    }
    if (w->source_name && *w->source_name) {
        key_line(b, 1, "tq-source");
        // Escaped because the text comes from the caller; a bare & or < would break the XML.
        string_line(b, 1, w->source_name, true);
    }
    if (w->origin) {
        key_line(b, 1, "tq-origin");
        string_line(b, 1, w->origin, true);
    }
    text_buffer_puts(b, "</dict>\n</plist>\n");
}

// Fills the 512-byte trailer that ends the file. Numbers are big-endian, and fields not set here
// stay zero.
void build_koly(const udif_writer_t *w, uint64_t xml_offset, uint64_t xml_length, uint8_t *k)
{
    std::memset(k, 0, 512);
    std::memcpy(k, "koly", 4);
    put32(k + 4, 4);
    put32(k + 8, 512);
    put32(k + 12, 1);
    // The fork's length stays 0 for an all-zero disk, although finish puts a filler sector into
    // the file.
    put64(k + 32, w->stored);
    put32(k + 56, 1);
    put32(k + 60, 1);
    util_random_bytes(k + 64, 16);
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10, so FF turns into 4F and BF.
    k[64 + 6] = uint8_t(0x40 | (k[64 + 6] & 0x0F));
    k[64 + 8] = uint8_t(0x80 | (k[64 + 8] & 0x3F));
    put32(k + 80, 2);
    put32(k + 84, 32);
    put32(k + 88, w->fork_crc);
    put64(k + 216, xml_offset);
    put64(k + 224, xml_length);
    put32(k + 352, 2);
    put32(k + 356, 32);
    // The checksum of the whole image is taken over the block tables' checksums, not over the
    // disk. With one table that is the CRC of the four big-endian bytes of disk_crc.
    uint8_t crc_bytes[4];
    put32(crc_bytes, w->disk_crc);
    put32(k + 360, crc32_update(0, crc_bytes, 4));
    put32(k + 488, 2);
    put64(k + 492, w->sectors);
}

// Writes what is left and closes the file, but does not free the writer or delete anything;
// udif_writer_finish does both from the result.
int finish(udif_writer_t *w, udif_writer_stats_t *out)
{
    // An image with a failed write gets no property list and no trailer.
    if (w->error)
        return w->error;
    if (w->waiting > 0) {
        // Rounds up to whole sectors, since entries count in sectors: 700 waiting bytes become
        // 1024, the rest cleared because the buffer may hold an older chunk.
        size_t padded = (w->waiting + 511) / 512 * 512;
        std::memset(w->chunk + w->waiting, 0, padded - w->waiting);
        int rc = flush_chunk(w, w->chunk, padded);
        w->waiting = 0;
        if (rc < 0)
            return rc;
    }
    // A disk without a single sector is refused with -22, one of 2^32 sectors (2 TiB) or more with
    // -27.
    if (w->sectors == 0)
        return -22;
    if (w->sectors >= (uint64_t(1) << 32))
        return -27;
    size_t mish_length = 0;
    uint8_t *mish = build_mish(w, &mish_length);
    if (!mish)
        return -12;
    text_buffer_t plist = {};
    build_plist(w, mish, mish_length, &plist);
    std::free(mish);
    if (plist.failed) {
        text_buffer_free(&plist);
        return -12;
    }
    int rc = 0;
    uint64_t xml_offset = w->stored;
    // An all-zero disk stores no chunk data. One sector of zeros is written in its place, so the
    // property list starts at 512 and not at offset 0.
    if (w->stored == 0) {
        static const uint8_t zeros[512] = {};
        rc = write_bytes(w, zeros, sizeof(zeros));
        xml_offset = 512;
    }
    if (rc == 0)
        rc = write_bytes(w, plist.data, plist.length);
    uint8_t koly[512];
    build_koly(w, xml_offset, plist.length, koly);
    if (rc == 0)
        rc = write_bytes(w, koly, sizeof(koly));
    uint64_t file_size = xml_offset + plist.length + 512;
    text_buffer_free(&plist);
    // fflush must come before fsync: it hands the stream's buffer to the system, and fsync can
    // only push out what the system already has.
    if (rc == 0 && hostcall::fflush(w->file) != 0)
        rc = errno ? -errno : -5;
    if (rc == 0 && fsync(fileno(w->file)) != 0)
        rc = errno ? -errno : -5;
    if (rc < 0)
        return rc;
    if (out) {
        // stored_bytes holds the data fork's length at first and is then replaced by the size of
        // the whole file.
        udif_writer_stats(w, out);
        out->stored_bytes = file_size;
    }
    FILE *file = w->file;
    // Cleared before the result is known, because a stream is gone after fclose even when that
    // fails; udif_writer_finish would otherwise close it twice.
    w->file = nullptr;
    if (hostcall::fclose(file) != 0)
        return errno ? -errno : -5;
    return 0;
}

// Whether the options make a writer: else false with the reason.
bool options_valid(const udif_writer_options_t *options, char *message, size_t size)
{
    udif_writer_options_t o = options ? *options : udif_writer_options_t{};
    uint32_t chunk_sectors = o.chunk_sectors ? o.chunk_sectors : 128;
    // A power of two shares no bit with the number below it: 128 & 127 is 0, while 96 & 95 is 64
    // and is refused. The level needs no check, as udif_writer_open_fd brings it into range.
    if (chunk_sectors < 8 || chunk_sectors > 2048 || (chunk_sectors & (chunk_sectors - 1))) {
        util_message(message, size, "chunk of %u sectors: must be a power of two in 8..2048",
                     chunk_sectors);
        return false;
    }
    if (o.codec > 1) {
        util_message(message, size, "unknown codec%s (%s)", "", std::strerror(EINVAL));
        return false;
    }
    return true;
}

}  // namespace

udif_writer_t *udif_writer_open(const char *path, const udif_writer_options_t *options,
                                char *message, size_t size, unsigned mode)
{
    // Checked before the file is created, so bad options leave nothing behind at path.
    if (!options_valid(options, message, size))
        return nullptr;
    if (!path || !*path) {
        util_message(message, size, "no path%s (%s)", "", std::strerror(EINVAL));
        return nullptr;
    }
    char refused[1024] = "";
    int fd = hostfs_create_named(path, mode_t(mode), refused, sizeof refused);
    if (fd < 0) {
        if (*refused)
            util_message(message, size, "%s", refused);
        else
            util_message(message, size, "cannot create '%s': %s", path, std::strerror(-fd));
        return nullptr;
    }
    return udif_writer_open_fd(fd, path, options, message, size);
}

udif_writer_t *udif_writer_open_fd(int fd, const char *path, const udif_writer_options_t *options,
                                   char *message, size_t size)
{
    // The identity comes from the open descriptor and not from the path, so a later removal can
    // tell this file from another one put under the same name.
    struct stat made;
    if (fd < 0 || fstat(fd, &made) != 0)
        made = {};
    // A writer that does not start takes away the file it was to write.
    auto refuse = [&]() -> udif_writer_t * {
        if (path && *path)
            hostfs_remove_made_id(path, uint64_t(made.st_dev), uint64_t(made.st_ino));
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    };
    if (!options_valid(options, message, size))
        return refuse();
    udif_writer_options_t o = options ? *options : udif_writer_options_t{};
    uint32_t chunk_sectors = o.chunk_sectors ? o.chunk_sectors : 128;
    if (!path || !*path || fd < 0) {
        util_message(message, size, "no path%s (%s)", "", std::strerror(EINVAL));
        return refuse();
    }
    auto *w = static_cast<udif_writer_t *>(std::calloc(1, sizeof(udif_writer_t)));
    bool ok = w != nullptr;
    if (ok) {
        w->device = uint64_t(made.st_dev);
        w->inode = uint64_t(made.st_ino);
        w->chunk_sectors = chunk_sectors;
        w->chunk_bytes = size_t(chunk_sectors) * 512;
        w->codec = o.codec;
        // A negative level gives 6 for xz and 1 for zlib, and 12 becomes 9. At 0 no encoder is
        // made and every chunk that is not all zeros is stored raw.
        w->level = o.level < 0 ? (o.codec == 1 ? 6 : 1) : (o.level > 9 ? 9 : o.level);
        w->partition_name = kUnknownName;
        w->path = util_strdup(path);
        w->file = fdopen(fd, "wb");
        w->file_buffer = static_cast<char *>(std::malloc(kFileBuffer));
        w->chunk = static_cast<uint8_t *>(std::malloc(w->chunk_bytes));
        ok = w->path && w->file && w->file_buffer && w->chunk;
        if (w->file)
            fd = -1;  // the stream owns it now
        // An absent text is fine, but a failed copy fails the opening, so the writer never drops a
        // given text silently.
        if (ok && o.source_name)
            ok = (w->source_name = util_strdup(o.source_name)) != nullptr;
        if (ok && o.origin && *o.origin)
            ok = (w->origin = util_strdup(o.origin)) != nullptr;
        // Has to come before the first write to the stream.
        if (ok)
            ok = setvbuf(w->file, w->file_buffer, _IOFBF, kFileBuffer) == 0;
        if (ok && w->level > 0) {
            uint32_t method = w->codec == 1 ? CODEC_XZ : CODEC_ZLIB;
            int status = 0;
            w->encoder = codec_encoder_new(method, w->chunk_bytes, w->level, &status);
            w->encoded_size = size_t(codec_encode_bound(method, w->chunk_bytes));
            // Asks for at least one byte, because malloc(0) may return null and would look like a
            // failure.
            w->encoded = static_cast<uint8_t *>(std::malloc(w->encoded_size ? w->encoded_size : 1));
            ok = w->encoder && w->encoded;
        }
    }
    if (!ok) {
        hostfs_remove_made_id(path, uint64_t(made.st_dev), uint64_t(made.st_ino));
        // Still open only if fdopen did not take it; otherwise fd is -1 and release closes it
        // through the stream.
        if (fd >= 0)
            ::close(fd);
        if (w)
            release(w);
        util_message(message, size, "'%s': %s", path, std::strerror(ENOMEM));
        return nullptr;
    }
    return w;
}

// Cuts the input into chunks regardless of how the calls split it. With 65536-byte chunks and
// 10000 bytes waiting, a write of 100000 fills the buffer with 55536, flushes it and keeps 44464
// waiting.
int udif_writer_write(udif_writer_t *w, const void *bytes, size_t length)
{
    if (!w)
        return -22;
    if (w->error)
        return w->error;
    w->bytes_given += length;
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (length > 0) {
        // With nothing waiting, a whole chunk is handled straight from the caller's memory, which
        // saves a copy.
        if (w->waiting == 0 && length >= w->chunk_bytes) {
            int rc = flush_chunk(w, p, w->chunk_bytes);
            if (rc < 0)
                return fail(w, rc);
            p += w->chunk_bytes;
            length -= w->chunk_bytes;
            continue;
        }
        size_t n = w->chunk_bytes - w->waiting;
        if (n > length)
            n = length;
        std::memcpy(w->chunk + w->waiting, p, n);
        w->waiting += n;
        p += n;
        length -= n;
        if (w->waiting == w->chunk_bytes) {
            w->waiting = 0;
            int rc = flush_chunk(w, w->chunk, w->chunk_bytes);
            if (rc < 0)
                return fail(w, rc);
        }
    }
    return 0;
}

int udif_writer_add_zero_run(udif_writer_t *w, uint64_t sectors)
{
    if (!w)
        return -22;
    if (w->error)
        return w->error;
    if (sectors == 0)
        return 0;
    // The zeros count as given bytes, so "tq-byte-length" keeps the disk's
    // true length when runs and writes mix.
    w->bytes_given += sectors * 512;
    return fail(w, zero_run(w, sectors));
}

// Clears out even without a writer. Before finishing, bytes still waiting count in bytes_given but
// not in sectors.
void udif_writer_stats(const udif_writer_t *w, udif_writer_stats_t *out)
{
    if (!out)
        return;
    *out = {};
    if (!w)
        return;
    out->bytes_given = w->bytes_given;
    out->sectors = w->sectors;
    out->stored_bytes = w->stored;
    out->zero_bytes = w->zero_bytes;
    out->entries = w->entry_count;
    out->disk_crc = w->disk_crc;
}

int udif_writer_finish(udif_writer_t *w, udif_writer_stats_t *out)
{
    if (!w)
        return -22;
    // After this call the pointer is dead whatever the result, so it must not be passed to
    // udif_writer_abort or udif_writer_free.
    int rc = finish(w, out);
    if (rc < 0) {
        if (w->file) {
            std::fclose(w->file);
            w->file = nullptr;
        }
        // Has to run before release, which frees the path.
        hostfs_remove_made_id(w->path, w->device, w->inode);
    }
    release(w);
    return rc;
}

void udif_writer_abort(udif_writer_t *w)
{
    if (!w)
        return;
    if (w->file) {
        std::fclose(w->file);
        w->file = nullptr;
    }
    hostfs_remove_made_id(w->path, w->device, w->inode);
    release(w);
}

void udif_writer_file_id(const udif_writer_t *w, uint64_t *device, uint64_t *inode)
{
    *device = w ? w->device : 0;
    *inode = w ? w->inode : 0;
}

// Adds no property list or trailer, and bytes waiting in the chunk buffer are dropped; closing the
// stream still flushes data already handed to it.
void udif_writer_free(udif_writer_t *w)
{
    if (w)
        release(w);
}

// An unknown name returns -1 and leaves codec as it was.
int udif_codec_parse(const char *name, uint32_t *codec)
{
    uint32_t value;
    if (!name || !*name || std::strcmp(name, "zlib") == 0)
        value = 0;
    else if (std::strcmp(name, "xz") == 0)
        value = 1;
    else
        return -1;
    if (codec)
        *codec = value;
    return 0;
}

int udif_create_blank(const char *path, uint64_t size)
{
    // Level 0 means no encoder, which an all-zero disk never needs.
    udif_writer_options_t options = {128, 0, 0, nullptr, nullptr};
    // A blank disk the user asks for: new content of their own.
    udif_writer_t *w = udif_writer_open(path, &options, nullptr, 0, HOSTFS_OWN_CONTENT);
    if (!w) {
        struct stat st;
        return path && ::lstat(path, &st) == 0 ? -17 : -5;
    }
    // Whole chunks go in as one run and only the rest as bytes. For 70000 bytes that is 128
    // sectors plus 4464 bytes, which finish pads to 9 sectors; they join the same zero entry, and
    // 70000 is kept as the byte length. A size of 0 ends with -22 and no file.
    uint64_t whole = size / w->chunk_bytes;
    int rc = udif_writer_add_zero_run(w, whole * w->chunk_sectors);
    uint64_t rest = size - whole * w->chunk_bytes;
    static const uint8_t zeros[512] = {};
    while (rc == 0 && rest > 0) {
        size_t n = rest > sizeof(zeros) ? sizeof(zeros) : size_t(rest);
        rc = udif_writer_write(w, zeros, n);
        rest -= n;
    }
    // Called after a failed write too, since it frees the writer and deletes the file; the earlier
    // error is the one returned.
    int done = udif_writer_finish(w, nullptr);
    return rc < 0 ? rc : done;
}

void text_buffer_append(text_buffer_t *b, const char *text, size_t length)
{
    if (b->failed || length == 0)
        return;
    // One byte more than the text is kept for the closing null, which length does not count.
    // Capacity starts at 4096 and doubles: 5000 characters into an empty buffer get 8192.
    if (b->length + length + 1 > b->capacity) {
        size_t capacity = b->capacity ? b->capacity : 4096;
        while (b->length + length + 1 > capacity)
            capacity *= 2;
        void *grown = std::realloc(b->data, capacity);
        if (!grown) {
            // The text so far stays in data, so text_buffer_free is still needed after a failure.
            b->failed = true;
            return;
        }
        b->data = static_cast<char *>(grown);
        b->capacity = capacity;
    }
    std::memcpy(b->data + b->length, text, length);
    b->length += length;
    b->data[b->length] = 0;
}

void text_buffer_puts(text_buffer_t *b, const char *text)
{
    if (text)
        text_buffer_append(b, text, std::strlen(text));
}

void text_buffer_free(text_buffer_t *b)
{
    // Resets the failed flag along with the rest, so the buffer can be used again.
    std::free(b->data);
    *b = {};
}

void base64_append(text_buffer_t *b, const uint8_t *bytes, size_t length)
{
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    tabs(b, 4);
    size_t column = 0;
    for (size_t i = 0; i < length; i += 3) {
        // 52 characters are 13 groups or 39 input bytes. The test comes before a group is added,
        // so input that ends exactly at a full line leaves no empty line behind it.
        if (column == 52) {
            text_buffer_append(b, "\n", 1);
            tabs(b, 4);
            column = 0;
        }
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < length)
            v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < length)
            v |= bytes[i + 2];
        // Three bytes give four characters of 6 bits each, and missing bytes show as '=': the
        // single byte 4D gives TQ==.
        char group[4] = {abc[v >> 18 & 63], abc[v >> 12 & 63],
                         i + 1 < length ? abc[v >> 6 & 63] : '=',
                         i + 2 < length ? abc[v & 63] : '='};
        text_buffer_append(b, group, 4);
        column += 4;
    }
    text_buffer_append(b, "\n", 1);
}

void xml_escape_append(text_buffer_t *b, const char *text)
{
    if (!text)
        return;
    for (const char *p = text; *p; p++) {
        // Taken as unsigned so that bytes from 0x80 up, such as those of UTF-8 text, pass the 0x20
        // test; where char is signed they would be negative and get lost. Line feeds fall below
        // 0x20 and are dropped.
        auto c = static_cast<unsigned char>(*p);
        if (c == '&')
            text_buffer_puts(b, "&amp;");
        else if (c == '<')
            text_buffer_puts(b, "&lt;");
        else if (c == '>')
            text_buffer_puts(b, "&gt;");
        else if (c >= 0x20 || c == '\t')
            text_buffer_append(b, p, 1);
    }
}
