// MOOF files. Chunk walking tolerates a damaged tail (a chunk running past
// the end is cut), because captures are often truncated by the tools that
// made them; everything the decode depends on is still checked.
#include "core/storage/moof.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/object/log.h"
#include "core/storage/gcr.h"
#include "core/storage/source.h"

namespace {

// The first four bytes are the letters of the name; the other four include a byte above 0x7F and
// line-end characters, so a copy altered by a text-mode transfer no longer matches.
constexpr uint8_t kSignature[8] = {'M', 'O', 'O', 'F', 0xFF, 0x0A, 0x0D, 0x0A};
// moof_flux_to_bits refuses an estimate at or above this. The largest one it accepts, 8388600
// bits, gives a buffer of (8388600 + 15) / 8 = 1048576 bytes, so one converted track takes at most
// 1 MiB.
constexpr uint32_t kFluxEstimateLimit = 0x7FFFF9;

log_category_t *image_log()
{
    // The category is looked up on the first call and kept for the life of the program.
    static log_category_t *cat = log_category_get("image");
    return cat;
}

#define IMAGE_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (log_level(image_log()) >= (level))                                                     \
            log_printf(image_log(), (level), __VA_ARGS__);                                         \
    } while (0)

// Returns 32 bits rather than 16 so that le32 can shift the upper half left by 16 without losing
// it.
uint32_t le16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t le32(const uint8_t *p)
{
    return le16(p) | le16(p + 2) << 16;
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Sectors on one side of a track, in five zones of 16 tracks: 12, 11, 10, 9 and 8. That makes 16 *
// (12 + 11 + 10 + 9 + 8) = 800 per side, the figure moof_decode_sectors sizes its buffers with. A
// track must be 0 to 79.
int gcr_sectors(int track)
{
    return 12 - track / 16;
}

}  // namespace

bool moof_has_magic(const uint8_t *bytes, size_t length)
{
    return bytes && length >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

int moof_parse(const uint8_t *file, uint64_t size, moof_t *out)
{
    if (!out)
        return -22;
    *out = {};
    if (!file || size < 20 || !moof_has_magic(file, (size_t)size))
        return -22;
    out->file = file;
    out->size = size;
    // A stored CRC of 0 means none was recorded. A mismatch is only noted in the result, and
    // parsing goes on. The sum covers everything after the 12-byte header.
    uint32_t stored = le32(file + 8);
    if (stored != 0 && stored != crc32_update(0, file + 12, (size_t)(size - 12)))
        out->crc_mismatch = true;

    struct wanted_t {
        const char *id;
        uint64_t minimum;
        const uint8_t **slot;
    };
    const wanted_t wanted[] = {
        {"INFO", 60, &out->info},  {"TMAP", 160, &out->tmap}, {"TRKS", 1280, &out->trks},
        {"FLUX", 160, &out->flux}, {"META", 0, &out->meta},
    };
    // d is the offset of a chunk's data, and its 8-byte header lies just before it. The first
    // header is at 12, so d starts at 20.
    for (uint64_t d = 20; d <= size;) {
        const uint8_t *id = file + d - 8;
        uint64_t chunk = le32(file + d - 4);
        // After this cut chunk never exceeds size - d, so the step below cannot wrap, and a cut
        // chunk puts d past size and ends the walk.
        if (chunk > size - d)
            chunk = size - d;
        // The first chunk that is long enough fills its slot, and later duplicates are ignored.
        // One that is too short leaves the slot empty, so a later good one can still take it. The
        // minimums are what allow the fixed offsets used below and in moof_track_bits to go
        // unchecked.
        for (const wanted_t &w : wanted) {
            if (std::memcmp(id, w.id, 4) != 0 || chunk < w.minimum || *w.slot)
                continue;
            *w.slot = file + d;
            if (w.slot == &out->meta)
                out->meta_size = chunk;
        }
        d += chunk + 8;
    }
    if (!out->info || !out->tmap || !out->trks || out->info[0] == 0)
        return -22;
    // Stored before the type is judged, because moof_decode_sectors passes it on to its caller
    // even when the answer is -95.
    out->disk_type = out->info[1];
    if (out->disk_type != 1 && out->disk_type != 2)
        return -95;
    out->write_protected = out->info[2] == 1;
    out->bit_timing = out->info[4] ? out->info[4] : 16;
    out->largest_track_blocks = le16(out->info + 38);
    out->sides = out->disk_type == 2 ? 2 : 1;
    // A FLUX chunk counts only when both of these INFO fields are nonzero. Otherwise it is dropped
    // here and its tracks are looked up through TMAP.
    if (le16(out->info + 40) == 0 || le16(out->info + 42) == 0)
        out->flux = nullptr;
    return 0;
}

bool moof_track_has_flux(const moof_t *m, int track, int side)
{
    return m && m->flux && track >= 0 && track <= 79 && (side == 0 || side == 1) &&
           m->flux[track * 2 + side] != 255;
}

uint32_t moof_track_bits(const moof_t *m, int track, int side, const uint8_t **bits,
                         uint8_t **owned)
{
    if (bits)
        *bits = nullptr;
    if (owned)
        *owned = nullptr;
    if (!m || !m->tmap || !m->trks || track < 0 || track > 79 || side < 0 || side >= m->sides)
        return 0;
    bool flux = moof_track_has_flux(m, track, side);
    // Flux wins over the bit track when both maps name one. TMAP and FLUX share the layout track *
    // 2 + side, and both index the same TRKS rows.
    unsigned entry = flux ? m->flux[track * 2 + side] : m->tmap[track * 2 + side];
    // Catches 255, the mark for no track, and any other value that would read beyond the 160 rows
    // of 8 bytes in TRKS.
    if (entry >= MOOF_TRACK_SLOTS)
        return 0;
    const uint8_t *row = m->trks + entry * 8;
    uint64_t block = le16(row);
    uint64_t count = le32(row + 4);
    // The row's count is in bytes for a flux track but in bits for a bit track, so 76056 bits need
    // 9507 bytes.
    uint64_t bytes = flux ? count : (count + 7) / 8;
    // Blocks are counted from the start of the file, and the first three hold the header and the
    // maps. The sum is done in 64 bits, so a huge count cannot wrap past the size check.
    if (block < 3 || count == 0 || m->size < block * 512 + bytes)
        return 0;
    const uint8_t *data = m->file + block * 512;
    if (!flux) {
        if (bits)
            *bits = data;
        return (uint32_t)count;
    }
    uint8_t *converted = nullptr;
    uint32_t n = moof_flux_to_bits(data, (size_t)count, m->bit_timing, &converted);
    // A converted track lives in its own buffer, so the caller must accept both pointers. Without
    // them the buffer is released and the track reports 0.
    if (n == 0 || !owned || !bits) {
        std::free(converted);
        return 0;
    }
    *bits = converted;
    *owned = converted;
    return n;
}

uint32_t moof_flux_to_bits(const uint8_t *flux, size_t length, uint8_t bit_timing, uint8_t **out)
{
    if (out)
        *out = nullptr;
    if (!flux || !out || length == 0)
        return 0;
    uint64_t t = bit_timing ? bit_timing : 16;
    uint64_t sum = 0;
    for (size_t i = 0; i < length; i++)
        sum += flux[i];
    // An interval of s ticks yields at most s / t + 1 bits, so the sum over the track is bounded
    // by length + sum / t. This lets the buffer be allocated once, before converting.
    uint64_t estimate = length + sum / t;
    if (estimate >= kFluxEstimateLimit)
        return 0;
    size_t capacity = (size_t)((estimate + 15) / 8);
    auto *bits = static_cast<uint8_t *>(std::calloc(capacity ? capacity : 1, 1));
    if (!bits)
        return 0;
    uint64_t s = 0, p = 0;
    for (size_t i = 0; i < length; i++) {
        s += flux[i];
        // 255 does not end an interval: its ticks stay in s and the next byte adds to them.
        if (flux[i] == 255)
            continue;
        // Rounds the interval to the nearest whole number of bit cells, written as k zeros and a
        // one. With t = 16, an interval of 32 gives 40 / 16 - 1 = 1 zero; 255 followed by 33 gives
        // 296 / 16 - 1 = 17. An interval that rounds to no cells still writes its one.
        s += t / 2;
        uint64_t k = s < t ? 0 : s / t - 1;
        uint64_t at = p + k;
        if (at / 8 >= capacity)
            break;  // cannot happen with the estimate above; kept as a bound
        // Only ones are written; the zeros between them are the calloc'd buffer showing through.
        bits[at / 8] |= (uint8_t)(0x80 >> (at % 8));
        p = at + 1;
        s = 0;
    }
    // Reached when every byte was 255, so that no interval ever ended.
    if (p == 0) {
        std::free(bits);
        return 0;
    }
    *out = bits;
    return (uint32_t)p;
}

void moof_decoded_free(moof_decoded_t *d)
{
    if (!d)
        return;
    std::free(d->data);
    std::free(d->tags);
    // Cleared so that a second call frees nothing.
    d->data = nullptr;
    d->tags = nullptr;
}

int moof_decode_sectors(const uint8_t *file, uint64_t size, moof_decoded_t *out)
{
    if (!out)
        return -22;
    *out = {};
    moof_t m;
    int rc = moof_parse(file, size, &m);
    if (rc == -95)
        out->disk_type = m.disk_type;
    if (rc != 0)
        return rc;
    out->disk_type = m.disk_type;
    out->write_protected = m.write_protected;
    out->crc_mismatch = m.crc_mismatch;
    out->sector_count = 800u * (uint32_t)m.sides;
    out->data = static_cast<uint8_t *>(std::calloc(out->sector_count, 512));
    out->tags = static_cast<uint8_t *>(std::calloc(out->sector_count, GCR_TAG_BYTES));
    // Twelve entries fit the longest tracks; the shorter zones use only the front of the table.
    auto *table = static_cast<gcr_sector_t *>(std::calloc(12, sizeof(gcr_sector_t)));
    if (!out->data || !out->tags || !table) {
        std::free(table);
        moof_decoded_free(out);
        return -12;
    }
    int format = 0;
    uint32_t index = 0, found = 0;
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < m.sides; side++) {
            const uint8_t *bits = nullptr;
            uint8_t *owned = nullptr;
            uint32_t n = moof_track_bits(&m, track, side, &bits, &owned);
            // owned is set only for a track converted from flux, so it serves as the test here.
            if (n && owned)
                out->flux_tracks++;
            uint8_t *bytes = nullptr;
            size_t length = n ? gcr_track_bytes(bits, n, &bytes) : 0;
            std::free(owned);
            // Called even for an absent track, with a length of 0, because the table is reused:
            // skipping the call would leave the previous track's results in it.
            gcr_decode_track(bytes, length, track, side, table, &format);
            delete[] bytes;
            // index runs by track, then side, then sector, and moves on for missing sectors too,
            // so each sector keeps its place. On an 800K disk track 1, side 0, sector 0 is index
            // 24.
            for (int s = 0; s < gcr_sectors(track); s++, index++) {
                const gcr_sector_t &e = table[s];
                // A missing sector leaves zeros in data and tags. One with status 2 is still
                // copied, but counted as bad.
                if (e.status == 1) {
                    out->missing++;
                    continue;
                }
                std::memcpy(out->data + (size_t)index * 512, e.data, 512);
                std::memcpy(out->tags + (size_t)index * GCR_TAG_BYTES, e.tags, GCR_TAG_BYTES);
                found++;
                if (e.status == 2)
                    out->bad_checksum++;
            }
        }
    std::free(table);
    // A disk without a single readable sector is refused instead of being presented as blank.
    if (found == 0) {
        moof_decoded_free(out);
        return -22;
    }
    out->format_byte = (uint8_t)format;
    return 0;
}

source_t *moof_open(source_t *src, int *error)
{
    if (error)
        *error = 0;
    uint8_t *file = nullptr;
    size_t size = 0;
    int rc = source_read_all(src, MOOF_READ_CAP, &file, &size);
    if (rc < 0) {
        if (error)
            *error = rc;
        return nullptr;
    }
    const char *name = source_name(src);
    moof_decoded_t d;
    rc = moof_decode_sectors(file, size, &d);
    // The decoded sectors are in buffers of their own, so the file bytes can go before the result
    // is examined.
    std::free(file);
    if (rc != 0) {
        IMAGE_LOG(1, "MOOF '%s' does not decode: %s", name,
                  rc == -95 ? "not a 400K/800K GCR disk" : std::strerror(-rc));
        if (error)
            *error = rc;
        return nullptr;
    }
    if (d.crc_mismatch)
        IMAGE_LOG(0, "MOOF '%s': the header CRC does not match its contents; reading it anyway",
                  name);
    if (d.missing || d.bad_checksum)
        IMAGE_LOG(0,
                  "MOOF '%s': %u of %u sectors missing (read as zeros), %u with a bad data "
                  "checksum",
                  name, d.missing, d.sector_count, d.bad_checksum);
    size_t data_size = (size_t)d.sector_count * 512, tag_size = (size_t)d.sector_count * 12;
    auto *image = static_cast<uint8_t *>(std::malloc(DC42_HEADER_SIZE + data_size + tag_size));
    if (!image) {
        moof_decoded_free(&d);
        if (error)
            *error = -12;
        return nullptr;
    }
    uint8_t name_field[64];
    dc42_set_name(name_field, nullptr);
    // When no address field supplied a format byte, the default follows the number of sides.
    uint8_t format_byte = d.format_byte ? d.format_byte : d.disk_type == 2 ? 0x22 : 0x02;
    // The tag checksum leaves out the first sector's 12 bytes, as Disk Copy 4.2 does.
    dc42_write_header(image, name_field, (uint32_t)data_size, (uint32_t)tag_size,
                      dc42_checksum(0, d.data, data_size),
                      dc42_checksum(0, d.tags + 12, tag_size - 12), d.disk_type == 2 ? 1 : 0,
                      format_byte);
    std::memcpy(image + DC42_HEADER_SIZE, d.data, data_size);
    std::memcpy(image + DC42_HEADER_SIZE + data_size, d.tags, tag_size);
    moof_decoded_free(&d);
    // Six more bytes: five for "#moof" and one for the NUL.
    size_t name_length = std::strlen(name) + 6;
    char *wrapped = static_cast<char *>(std::malloc(name_length));
    if (wrapped)
        std::snprintf(wrapped, name_length, "%s#moof", name);
    source_t *result =
        wrapped ? source_new_memory(image, DC42_HEADER_SIZE + data_size + tag_size, true, wrapped)
                : nullptr;
    // The image is freed here only when it was never handed to source_new_memory.
    if (!wrapped)
        std::free(image);
    std::free(wrapped);
    if (!result && error)
        *error = -12;
    return result;
}

bool moof_write_protected(source_t *src)
{
    // 80 bytes reach exactly to the end of INFO when it is the first chunk: 12 of file header, 8
    // of chunk header and 60 of data. Byte 22 is thus INFO's byte 2, the flag moof_parse reads. An
    // INFO placed later in the file gives false.
    uint8_t head[80];
    if (!src || source_read(src, 0, head, sizeof head) != 0)
        return false;
    return moof_has_magic(head, sizeof head) && std::memcmp(head + 12, "INFO", 4) == 0 &&
           le32(head + 16) >= 60 && head[22] == 1;
}

// ---- Disk Copy 4.2 -------------------------------------------------------------

bool dc42_probe_header(const uint8_t *h, size_t available, uint64_t file_size, uint32_t *data_size,
                       uint32_t *tag_size)
{
    if (!h || available < DC42_HEADER_SIZE || file_size < DC42_HEADER_SIZE)
        return false;
    auto be32 = [h](size_t at) {
        return (uint32_t)h[at] << 24 | (uint32_t)h[at + 1] << 16 | (uint32_t)h[at + 2] << 8 |
               h[at + 3];
    };
    uint32_t data = be32(64), tags = be32(68);
    // The sizes are added in 64 bits so they cannot wrap. Bytes left over after the tags are
    // accepted, and a tag size of 0 is valid.
    if (h[82] != 0x01 || h[83] != 0x00 || data == 0 || data % 512 != 0 ||
        DC42_HEADER_SIZE + (uint64_t)data + tags > file_size)
        return false;
    if (data_size)
        *data_size = data;
    if (tag_size)
        *tag_size = tags;
    return true;
}

uint32_t dc42_checksum(uint32_t sum, const uint8_t *bytes, size_t length)
{
    if (!bytes)
        return sum;
    // Adds each big-endian 16-bit word, then rotates the sum right by one bit: from 0, the word
    // 0x0001 gives 0x80000000. An odd last byte is ignored, so data summed in pieces must be split
    // at even offsets.
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += (uint32_t)bytes[i] << 8 | bytes[i + 1];
        sum = sum >> 1 | sum << 31;
    }
    return sum;
}

void dc42_set_name(uint8_t *field, const char *text)
{
    if (!field)
        return;
    // A length byte, up to 63 characters, then zeros to fill the 64 bytes. A longer text is cut by
    // bytes, and a null one gives an empty name.
    std::memset(field, 0, 64);
    size_t n = text ? std::strlen(text) : 0;
    if (n > 63)
        n = 63;
    field[0] = (uint8_t)n;
    if (n)
        std::memcpy(field + 1, text, n);
}

void dc42_write_header(uint8_t *out, const uint8_t *name_field, uint32_t data_size,
                       uint32_t tag_size, uint32_t data_checksum, uint32_t tag_checksum,
                       uint8_t disk_format, uint8_t format_byte)
{
    if (!out)
        return;
    if (name_field)
        std::memcpy(out, name_field, 64);
    else
        std::memset(out, 0, 64);
    // The numbers are big-endian, unlike those in a MOOF file. Bytes 82 and 83 are the mark that
    // dc42_probe_header looks for.
    put_be32(out + 64, data_size);
    put_be32(out + 68, tag_size);
    put_be32(out + 72, data_checksum);
    put_be32(out + 76, tag_checksum);
    out[80] = disk_format;
    out[81] = format_byte;
    out[82] = 0x01;
    out[83] = 0x00;
}
