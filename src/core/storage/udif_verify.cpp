/*
 * Checks a UDIF image by reading all of it, and separately summarises one from its tables alone.
 * udif_verify lends verify a 1 MiB work buffer, which first carries the data fork through its
 * checksum and then serves as the window from which stored_bytes hands out chunk data. Each chunk
 * is decoded in table order into a running checksum that is compared with the table's own.
 * udif_read_tq_keys decodes nothing: it adds up the chunk lists and picks values out of the
 * property list. Both rely on udif_read_block_map and free the tables it fills.
 */
#include "core/storage/udif_verify.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/source.h"
#include "core/storage/udif.h"
#include "core/storage/util.h"

namespace {

constexpr uint64_t kWindow = 1 << 20;
// Bounds both the stored and the decoded size of a chunk before either is allocated (256 MiB).
constexpr uint64_t kLargest = 268435456;
constexpr uint32_t kTypeZero = 0, kTypeIgnore = 2, kTypeRaw = 1;

// A run of stored bytes kept between chunks, so that small neighbouring chunks share one read. The
// buffer is borrowed from udif_verify, not owned.
struct window_t {
    source_t *source;
    uint8_t *buffer;  // kWindow bytes
    uint64_t start;
    uint64_t length;  // 0: nothing read yet
};

// The stored bytes of a chunk: from the window when they lie inside it, read
// whole when longer than the window, else through a new window.
const uint8_t *stored_bytes(window_t *w, uint64_t offset, uint64_t length, uint64_t fork_end,
                            uint8_t **direct, int *rc)
{
    *rc = 0;
    // With 409600-byte chunks from offset 0, the first read fills 0 to 1048576 and the second
    // chunk comes from it. The third ends at 1228800, past the window, so a new one starts at
    // 819200.
    if (w->length && offset >= w->start && offset + length <= w->start + w->length)
        return w->buffer + (offset - w->start);
    // The caller frees *direct in every case, including after a failed read. The window is left as
    // it was.
    if (length > kWindow) {
        *direct = static_cast<uint8_t *>(std::malloc(size_t(length)));
        if (!*direct) {
            *rc = -12;
            return nullptr;
        }
        if (source_read(w->source, offset, *direct, length) != 0) {
            *rc = -5;
            return nullptr;
        }
        return *direct;
    }
    // Relies on the caller having checked that the chunk lies inside the fork; otherwise fork_end
    // - offset could wrap or n could fall short of length.
    uint64_t n = fork_end - offset < kWindow ? fork_end - offset : kWindow;
    // Emptied before the read, as a failed one may leave the buffer half overwritten and the old
    // range must not match again.
    w->length = 0;
    if (source_read(w->source, offset, w->buffer, n) != 0) {
        *rc = -5;
        return nullptr;
    }
    w->start = offset;
    w->length = n;
    return w->buffer;
}

int verify(source_t *source, udif_verify_report_t *r, char *message, size_t size, uint8_t *work)
{
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    const char *why = nullptr;
    int rc = udif_read_block_map(source, &trailer, nullptr, nullptr, &tables, &why);
    if (rc != 0) {
        util_message(message, size, "%s",
                     why ? why : "not a UDIF image (no usable 'koly' trailer)");
        // Only out of memory and read errors keep their code; other failures, such as a segmented
        // image, become -22 and differ just in the message.
        return rc == -12 || rc == -5 ? rc : -22;
    }
    r->sectors = trailer.sector_count;
    r->bytes = trailer.sector_count * 512;
    uint64_t file_size = source_size(source);
    uint64_t fork_start = trailer.data_fork_offset;
    uint64_t fork_end = fork_start + trailer.data_fork_length;
    // The first test catches a sum that wrapped past 2^64, which the second alone could let
    // through.
    if (fork_end < fork_start || fork_end > file_size) {
        udif_block_tables_free(&tables);
        util_message(message, size, "the data fork lies outside the file");
        return -22;
    }
    if (!work) {
        udif_block_tables_free(&tables);
        util_message(message, size, "out of memory");
        return -12;
    }
    // Only type 2 is recomputed, as a CRC-32 over the stored bytes; an image with another type
    // goes straight on to its chunks.
    if (trailer.data_checksum_type == 2) {
        uint32_t crc = 0;
        for (uint64_t at = fork_start; at < fork_end; at += kWindow) {
            uint64_t n = fork_end - at < kWindow ? fork_end - at : kWindow;
            if (source_read(source, at, work, n) != 0) {
                udif_block_tables_free(&tables);
                util_message(message, size, "cannot read the data fork at %llu",
                             (unsigned long long)at);
                return -5;
            }
            crc = crc32_update(crc, work, size_t(n));
        }
        if (crc != trailer.data_checksum) {
            udif_block_tables_free(&tables);
            util_message(message, size, "data fork checksum %08x, the trailer says %08x", crc,
                         trailer.data_checksum);
            return -84;
        }
    }
    // Reuses the work buffer. Length 0 marks it empty, so bytes left from the checksum pass are
    // not taken for chunk data.
    window_t window = {source, work, 0, 0};
    rc = 0;
    for (size_t t = 0; t < tables.count && rc == 0; t++) {
        const udif_block_table_t &table = tables.tables[t];
        uint32_t crc = 0;
        for (size_t c = 0; c < table.chunk_count && rc == 0; c++) {
            const udif_chunk_t &chunk = table.chunks[c];
            unsigned long long sector = (unsigned long long)(table.first_sector + chunk.sector);
            uint64_t decoded = chunk.sector_count * 512;
            // Counted before the checks, so a chunk that fails is included in the report.
            r->chunks++;
            if (chunk.type == kTypeZero || chunk.type == kTypeIgnore) {
                r->zero_bytes += decoded;
                // Both types add to zero_bytes, but only type 0 enters the checksum, extended
                // without a buffer of zeros; type 2 leaves it unchanged.
                if (chunk.type == kTypeZero)
                    crc = crc32_extend_zeros(crc, decoded);
                continue;
            }
            if (decoded > kLargest || chunk.stored_length > kLargest) {
                util_message(message, size, "chunk at sector %llu is too large to verify", sector);
                rc = -27;
                break;
            }
            // Subtracting from fork_end, once the offset is known not to exceed it, avoids a sum
            // that could wrap.
            if (chunk.stored_offset < fork_start || chunk.stored_offset > fork_end ||
                chunk.stored_length > fork_end - chunk.stored_offset) {
                util_message(message, size, "chunk at sector %llu lies outside the data fork",
                             sector);
                rc = -22;
                break;
            }
            uint8_t *direct = nullptr;
            int read_rc = 0;
            const uint8_t *in = stored_bytes(&window, chunk.stored_offset, chunk.stored_length,
                                             fork_end, &direct, &read_rc);
            // A chunk of no sectors still asks for one byte, since malloc(0) may return NULL and
            // would look like a failure.
            auto *out =
                in ? static_cast<uint8_t *>(std::malloc(decoded ? size_t(decoded) : 1)) : nullptr;
            if (!in || !out) {
                std::free(direct);
                std::free(out);
                // read_rc is still 0 when only the output buffer could not be allocated, so
                // anything but -5 means out of memory.
                if (read_rc == -5)
                    util_message(message, size, "cannot read the chunk at sector %llu", sector);
                else
                    util_message(message, size, "out of memory");
                rc = read_rc == -5 ? -5 : -12;
                break;
            }
            int d = udif_decode_chunk(chunk.type, in, size_t(chunk.stored_length), out,
                                      size_t(decoded), decoded);
            if (d == 0)
                crc = crc32_update(crc, out, size_t(decoded));
            std::free(direct);
            std::free(out);
            if (d == -12) {
                util_message(message, size, "out of memory");
                rc = -12;
            } else if (d != 0) {
                util_message(message, size, "chunk at sector %llu (type %#x) does not decode",
                             sector, chunk.type);
                // An unsupported codec keeps its -95; other decoding failures are reported as
                // damaged data, -84.
                rc = d == -95 ? -95 : -84;
            }
        }
        // crc covers the whole table only if every chunk was handled, hence the test of rc.
        if (rc == 0 && table.checksum_type == 2 && crc != table.checksum) {
            util_message(message, size, "block table '%s': checksum %08x, the table says %08x",
                         table.name, crc, table.checksum);
            rc = -84;
        }
        // The report has room for one checksum, so it is filled only when a single table describes
        // the disk.
        if (tables.count == 1)
            r->crc = crc;
    }
    udif_block_tables_free(&tables);
    if (rc == 0)
        r->file_size = file_size;
    return rc;
}

}  // namespace

int udif_verify(source_t *source, udif_verify_report_t *report, char *message, size_t size)
{
    udif_verify_report_t r = {};
    if (message && size)
        message[0] = 0;
    auto *work = static_cast<uint8_t *>(std::malloc(kWindow));
    int rc = verify(source, &r, message, size, work);
    std::free(work);
    // Copied on failure too, with the counts reached so far; file_size is set only when verify
    // succeeded.
    if (report)
        *report = r;
    return rc;
}

int udif_read_tq_keys(source_t *source, udif_info_t *info)
{
    if (!info)
        return -22;
    *info = {};
    if (!source)
        return -22;
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    char *plist = nullptr;
    size_t length = 0;
    // On failure there is nothing to free, and info stays zeroed.
    int rc = udif_read_block_map(source, &trailer, &plist, &length, &tables, nullptr);
    if (rc != 0)
        return rc;
    info->sectors = trailer.sector_count;
    info->bytes = trailer.sector_count * 512;
    info->stored_bytes = trailer.data_fork_length;
    info->tables = tables.count;
    char value[64];
    info->tq_profile = plist_get_string(plist, length, "tq-profile", value, sizeof(value));
    // Narrows the size from whole sectors to the recorded length. For 3 sectors (1536 bytes),
    // "1500" gives 1500, while "0", "2000" or text that does not start with a number leaves 1536.
    if (plist_get_string(plist, length, "tq-byte-length", value, sizeof(value))) {
        char *end = nullptr;
        // strtoull reports overflow through errno but does not clear it on success.
        errno = 0;
        unsigned long long n = std::strtoull(value, &end, 10);
        if (errno == 0 && end != value && n != 0 && n <= info->bytes)
            info->bytes = n;
    }
    plist_get_string(plist, length, "tq-source", info->source_name, sizeof(info->source_name));
    plist_get_string(plist, length, "tq-origin", info->origin, sizeof(info->origin));
    for (size_t t = 0; t < tables.count; t++) {
        const udif_block_table_t &table = tables.tables[t];
        for (size_t c = 0; c < table.chunk_count; c++) {
            const udif_chunk_t &chunk = table.chunks[c];
            uint64_t decoded = chunk.sector_count * 512;
            info->chunks++;
            // Raw chunks are left out of max_chunk_bytes, which therefore gives the largest chunk
            // that has to be decoded.
            if (chunk.type == kTypeZero || chunk.type == kTypeIgnore)
                info->zero_bytes += decoded;
            else if (chunk.type != kTypeRaw && decoded > info->max_chunk_bytes)
                info->max_chunk_bytes = decoded;
        }
    }
    // This is the checksum stored in the table, not one computed from the data as in udif_verify.
    if (tables.count == 1)
        info->crc = tables.tables[0].checksum;
    udif_block_tables_free(&tables);
    std::free(plist);
    return 0;
}
