/*
 * Turns a UDIF disk image into a source that serves its disk, starting from the 512-byte trailer
 * at the end of the file. The trailer locates a property list whose blkx array holds one base64
 * "mish" block per table, and each decoded block becomes a list of chunks. udif_open drives the
 * path: udif_read_block_map reads the trailer and tables, add_rows turns chunks into chunk map
 * rows, and the map goes to chunkmap_source_new. Tables live in malloc'd arrays that
 * udif_block_tables_free releases. The one piece of state shared between calls is the atomic chunk
 * limit.
 */
#include "core/storage/udif.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/object/log.h"
#include "core/storage/bigendian.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/image_format.h"
#include "core/storage/source.h"

namespace {

constexpr size_t kDefaultChunkLimit = 4194304;
constexpr size_t kMinChunkLimit = 512;
constexpr size_t kMaxChunkLimit = 67108864;
// Caps the stored side of a coded chunk whatever limit the caller passes; zero and raw chunks are
// not held to it.
constexpr uint64_t kMaxStoredChunk = 67108864;
// The header ends with the 4-byte chunk count at byte 200, so the first 40-byte chunk record
// starts at 204.
constexpr size_t kMishHeader = 204;
constexpr size_t kMishChunk = 40;
constexpr uint32_t kChunkComment = 0x7FFFFFFE;
constexpr uint32_t kChunkEnd = 0xFFFFFFFF;

// Relaxed access is enough because the value stands alone: no other data is published along with
// it.
std::atomic<size_t> chunk_limit{kDefaultChunkLimit};

// a + b <= limit without overflow.
bool fits(uint64_t a, uint64_t b, uint64_t limit)
{
    // The first test keeps limit - a from wrapping: with limit 100, a = 100 and b = 1 fails as 1
    // <= 0, and a = 101 stops before the subtraction.
    return a <= limit && b <= limit - a;
}

// The first place of needle in [from, end), or end.
const char *find(const char *from, const char *end, std::string_view needle)
{
    // The needle must lie wholly before end, so a tag beyond the enclosing element is not found.
    // Callers compare the result with the same end they passed.
    const char *at = std::search(from, end, needle.begin(), needle.end());
    return at;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes [from, end) into out (room for 3/4 of the text): the byte count or
// -22 for a character outside the alphabet.
int64_t base64_decode(const char *from, const char *end, uint8_t *out)
{
    uint32_t bits = 0;
    int have = 0;
    int64_t n = 0;
    for (const char *p = from; p < end; p++) {
        char c = *p;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        // Padding ends the text: leftover bits that do not fill a byte are dropped and nothing
        // after it is read.
        if (c == '=')
            break;
        int v = base64_value(c);
        if (v < 0)
            return -EINVAL;
        // Six bits come in per character and a byte goes out once eight are held. For "TWFu", T
        // (19) and W (22) make 1238 with 12 bits held; 1238 >> 4 is 77, the byte 'M', and 4 bits
        // wait for the next one. Bits already written out may shift off the top, since the cast
        // keeps just the low 8.
        bits = bits << 6 | uint32_t(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out[n++] = uint8_t(bits >> have);
        }
    }
    return n;
}

// Checks a decoded "mish" block and keeps its chunks in table.
int parse_mish(const uint8_t *b, size_t length, udif_block_table_t *table)
{
    if (length < kMishHeader || std::memcmp(b, "mish", 4) != 0 || storage_be32(b + 4) != 1)
        return -EINVAL;
    // Stored offsets are used from the start of the file with nothing added, so a block with a
    // non-zero value here is refused.
    if (storage_be64(b + 24) != 0)
        return -EOPNOTSUPP;
    table->first_sector = storage_be64(b + 8);
    table->sector_count = storage_be64(b + 16);
    table->checksum_type = storage_be32(b + 64);
    table->checksum = storage_be32(b + 72);
    uint64_t count = storage_be32(b + 200);
    // Dividing avoids an overflowing product and bounds the allocation by the bytes really
    // decoded: 284 bytes hold (284 - 204) / 40 = 2 chunks, so a count of 3 is refused.
    if ((length - kMishHeader) / kMishChunk < count)
        return -EINVAL;
    // calloc may return NULL for zero elements, which would read as out of memory, so an empty
    // table still asks for one.
    table->chunks =
        static_cast<udif_chunk_t *>(calloc(size_t(count ? count : 1), sizeof(udif_chunk_t)));
    if (!table->chunks)
        return -ENOMEM;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *c = b + kMishHeader + kMishChunk * i;
        udif_chunk_t chunk = {storage_be32(c), storage_be64(c + 8), storage_be64(c + 16),
                              storage_be64(c + 24), storage_be64(c + 32)};
        if (chunk.type == kChunkComment)
            continue;
        // The end marker stops the list whatever the count says, and comment records are passed
        // over, so chunk_count can end up below count.
        if (chunk.type == kChunkEnd)
            break;
        if (!fits(chunk.sector, chunk.sector_count, table->sector_count))
            return -EINVAL;
        table->chunks[table->chunk_count++] = chunk;
    }
    return 0;
}

// One <dict> of the "blkx" array: its name and block table.
int parse_entry(const char *dict, const char *dict_end, udif_block_table_t *table)
{
    const char *data = find(dict, dict_end, "<data>");
    if (data == dict_end)
        return -EINVAL;
    data += 6;
    const char *data_end = find(data, dict_end, "</data>");
    if (data_end == dict_end)
        return -EINVAL;
    // Ten characters give 10 / 4 * 3 + 3 = 9 bytes and decode to at most 7. The + 3 covers a last
    // partial group and keeps the size above zero for empty text.
    size_t room = size_t(data_end - data) / 4 * 3 + 3;
    auto *block = static_cast<uint8_t *>(malloc(room));
    if (!block)
        return -ENOMEM;
    int64_t n = base64_decode(data, data_end, block);
    size_t span = size_t(dict_end - dict);
    // CFName wins over Name; with neither key, the name stays empty because the caller zeroed the
    // table.
    if (!plist_get_string(dict, span, "CFName", table->name, sizeof(table->name)))
        plist_get_string(dict, span, "Name", table->name, sizeof(table->name));
    int rc = n < 0 ? int(n) : parse_mish(block, size_t(n), table);
    free(block);
    return rc;
}

// Makes room for one more table, with capacities of 8, 16, 32 and so on. When realloc fails, the
// old array stays in tables, so the caller's cleanup can still free it.
int append_table(udif_block_tables_t *tables, size_t *capacity)
{
    if (tables->count < *capacity)
        return 0;
    size_t grown = *capacity ? *capacity * 2 : 8;
    auto *t = static_cast<udif_block_table_t *>(
        realloc(tables->tables, grown * sizeof(udif_block_table_t)));
    if (!t)
        return -ENOMEM;
    tables->tables = t;
    *capacity = grown;
    return 0;
}

// Turns the kept chunks into chunk map rows: 0 or the first error.
int add_rows(chunkmap_t *map, const udif_trailer_t &trailer, const udif_block_tables_t &tables,
             uint64_t file_size, size_t limit, const char *name)
{
    const uint64_t total = trailer.sector_count;
    for (size_t t = 0; t < tables.count; t++) {
        const udif_block_table_t &table = tables.tables[t];
        for (size_t c = 0; c < table.chunk_count; c++) {
            const udif_chunk_t &chunk = table.chunks[c];
            if (chunk.sector_count == 0)
                continue;
            // Done in two steps so that the sum in the second cannot wrap. With total 128,
            // first_sector 100 and sector 20, a count of 8 ends at 128 and passes, while 9 is
            // refused.
            if (!fits(table.first_sector, chunk.sector, total) ||
                !fits(table.first_sector + chunk.sector, chunk.sector_count, total))
                return -EINVAL;
            uint64_t length = chunk.sector_count * 512;
            chunkmap_extent_t row = {(table.first_sector + chunk.sector) * 512,
                                     length,
                                     chunk.stored_offset,
                                     chunk.stored_length,
                                     CHUNK_ZERO,
                                     chunk.type};
            bool in_file = fits(chunk.stored_offset, chunk.stored_length, file_size);
            if (chunk.type == 0 || chunk.type == 2) {
                // These chunks have no stored bytes to read, so whatever place the table gives is
                // cleared and not checked against the file.
                row.stored_offset = row.stored_length = 0;
            } else if (chunk.type == 1) {
                // A raw chunk needs at least one stored byte for each disk byte; a longer stored
                // run is accepted.
                if (chunk.stored_length < length || !in_file)
                    return -EINVAL;
                row.type = CHUNK_STORED;
            } else if (udif_codec_method(chunk.type) < 0) {
                log_printf(image_log(), 1, "UDIF '%s': chunk codec %#x not supported", name,
                           chunk.type);
                return -EOPNOTSUPP;
            } else if (length > limit || chunk.stored_length > kMaxStoredChunk) {
                // Only coded chunks are held to the limit: at 4194304 bytes, a chunk of 8192
                // sectors passes and one of 8193 gives -EFBIG.
                log_printf(image_log(), 0,
                           "UDIF '%s': a chunk decodes to %llu KB, more than the %zu KB read in "
                           "place",
                           name, (unsigned long long)(length / 1024), limit / 1024);
                return -EFBIG;
            } else if (!in_file) {
                return -EINVAL;
            } else {
                row.type = CHUNK_UDIF;
            }
            int rc = chunkmap_append(map, &row);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

}  // namespace

bool udif_has_koly(const uint8_t *buffer, size_t length)
{
    if (!buffer || length < UDIF_TRAILER_SIZE)
        return false;
    // Counts back from the end, so the buffer may be a longer tail of the file as well as a bare
    // trailer.
    const uint8_t *k = buffer + length - UDIF_TRAILER_SIZE;
    return std::memcmp(k, "koly", 4) == 0 && storage_be32(k + 4) == 4 &&
           storage_be32(k + 8) == UDIF_TRAILER_SIZE;
}

int udif_parse_trailer(const uint8_t *k, udif_trailer_t *out)
{
    if (!k || !out)
        return -EINVAL;
    *out = {};
    out->segment_count = storage_be32(k + 60);
    // Counts of 0 and 1 both pass as an unsegmented image.
    if (out->segment_count > 1)
        return -EOPNOTSUPP;
    if (!udif_has_koly(k, UDIF_TRAILER_SIZE))
        return -EINVAL;
    out->data_fork_offset = storage_be64(k + 24);
    out->data_fork_length = storage_be64(k + 32);
    out->data_checksum_type = storage_be32(k + 80);
    out->data_checksum = storage_be32(k + 88);
    out->xml_offset = storage_be64(k + 216);
    out->xml_length = storage_be64(k + 224);
    out->sector_count = storage_be64(k + 492);
    // The cap on xml_length also bounds the buffer that udif_read_block_map allocates for the
    // text.
    if (out->xml_length == 0 || out->xml_length > UDIF_MAX_PLIST || out->sector_count == 0)
        return -EINVAL;
    // Keeps sector_count * 512 below 2^41, so the byte arithmetic on ranges inside the disk cannot
    // overflow.
    if (out->sector_count >= (uint64_t(1) << 32))
        return -EFBIG;
    return 0;
}

int udif_read_block_map(source_t *source, udif_trailer_t *trailer, char **plist,
                        size_t *plist_length, udif_block_tables_t *tables, const char **message)
{
    const char *unused = nullptr;
    if (!message)
        message = &unused;
    *message = nullptr;
    if (plist)
        *plist = nullptr;
    if (plist_length)
        *plist_length = 0;
    if (!trailer || !tables)
        return -EINVAL;
    *tables = {};
    uint64_t size = source_size(source);
    uint8_t k[UDIF_TRAILER_SIZE];
    // The size test comes first because size - 512 would wrap on a shorter file. Failing here
    // leaves *message NULL, so udif_open returns the error without logging it.
    if (size < UDIF_TRAILER_SIZE ||
        source_read(source, size - UDIF_TRAILER_SIZE, k, UDIF_TRAILER_SIZE) != 0 ||
        !udif_has_koly(k, sizeof(k)))
        return -EINVAL;
    int rc = udif_parse_trailer(k, trailer);
    if (rc != 0) {
        *message = "not a UDIF image (no usable 'koly' trailer)";
        return rc;
    }
    if (!fits(trailer->xml_offset, trailer->xml_length, size)) {
        *message = "the block map lies outside the file";
        return -EINVAL;
    }
    size_t length = size_t(trailer->xml_length);
    auto *text = static_cast<char *>(malloc(length + 1));
    if (!text) {
        *message = "out of memory";
        return -ENOMEM;
    }
    if (source_read(source, trailer->xml_offset, text, length) != 0) {
        free(text);
        *message = "cannot read the block map";
        return -EIO;
    }
    text[length] = '\0';
    rc = udif_parse_block_map(text, length, tables);
    if (rc != 0) {
        free(text);
        *message = "the block map does not parse";
        return rc;
    }
    // Only success hands the text over; on every failure *plist stays NULL. The tables are then
    // the caller's too, to be released with udif_block_tables_free.
    if (plist) {
        *plist = text;
        if (plist_length)
            *plist_length = length;
    } else {
        free(text);
    }
    return 0;
}

int udif_parse_block_map(const char *text, size_t length, udif_block_tables_t *tables)
{
    if (!tables)
        return -EINVAL;
    *tables = {};
    // 15 is the length of <key>blkx</key>, so a shorter text cannot hold the key.
    if (!text || length < 15)
        return -ENOENT;
    const char *end = text + length;
    const char *key = find(text, end, "<key>blkx</key>");
    if (key == end)
        return -ENOENT;
    const char *array = find(key, end, "<array>");
    if (array == end)
        return -EINVAL;
    const char *array_end = find(array, end, "</array>");
    if (array_end == end)
        return -EINVAL;
    size_t capacity = 0;
    int rc = 0;
    for (const char *at = array; rc == 0;) {
        const char *dict = find(at, array_end, "<dict>");
        if (dict == array_end)
            break;
        const char *dict_end = find(dict, array_end, "</dict>");
        if (dict_end == array_end) {
            rc = -EINVAL;
            break;
        }
        rc = append_table(tables, &capacity);
        if (rc != 0)
            break;
        // The entry is counted and zeroed before it is parsed, so that udif_block_tables_free also
        // releases the chunks of one that fails halfway.
        udif_block_table_t *table = &tables->tables[tables->count++];
        *table = {};
        rc = parse_entry(dict, dict_end, table);
        if (rc == 0)
            tables->highest_sector =
                std::max(tables->highest_sector, table->first_sector + table->sector_count);
        at = dict_end + 7;
    }
    // An array without entries is reported like a missing blkx key.
    if (rc == 0 && tables->count == 0)
        rc = -ENOENT;
    if (rc != 0)
        udif_block_tables_free(tables);
    return rc;
}

// Works on partly filled tables, as unset chunks pointers are NULL, and leaves the struct empty,
// so a second call does nothing.
void udif_block_tables_free(udif_block_tables_t *tables)
{
    if (!tables)
        return;
    for (size_t i = 0; i < tables->count; i++)
        free(tables->tables[i].chunks);
    free(tables->tables);
    *tables = {};
}

bool plist_get_string(const char *text, size_t length, const char *key, char *buffer, size_t size)
{
    if (!text || !key)
        return false;
    // With no buffer nothing is written and the call just tests for the key.
    if (!buffer)
        size = 0;
    const char *end = text + length;
    std::string_view k(key);
    const char *at = text;
    for (;;) {
        // After a mismatch the search resumes just past that <key>. When no key matches, the
        // buffer is left untouched, so callers that read it anyway zero it beforehand.
        at = find(at, end, "<key>");
        if (at == end)
            return false;
        at += 5;
        if (size_t(end - at) >= k.size() + 6 && std::string_view(at, k.size()) == k &&
            std::string_view(at + k.size(), 6) == "</key>")
            break;
    }
    at += k.size() + 6;
    // Takes the text between the next '>' and the '<' after it, whatever the element is:
    // <key>Name</key><string>a &amp; b</string> gives "a & b".
    const char *open = std::find(at, end, '>');
    const char *from = open == end ? end : open + 1;
    const char *to = std::find(from, end, '<');
    size_t out = 0;
    for (const char *p = from; p < to && out + 1 < size; p++) {
        char c = *p;
        if (c == '&') {
            // An entity counts as one output byte, and one not listed becomes '?'. An '&' with no
            // ';' before the value ends is copied as it is.
            const char *semi = std::find(p, to, ';');
            if (semi != to) {
                std::string_view entity(p, size_t(semi - p + 1));
                c = entity == "&amp;" ? '&' : entity == "&lt;" ? '<' : entity == "&gt;" ? '>' : '?';
                p = semi;
            }
        }
        buffer[out++] = c;
    }
    if (buffer && size)
        buffer[out] = '\0';
    return true;
}

source_t *udif_open(source_t *source, size_t limit, int *error)
{
    int unused = 0;
    if (!error)
        error = &unused;
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    char *plist = nullptr;
    size_t plist_length = 0;
    const char *message = nullptr;
    const char *name = source_name(source);
    *error = udif_read_block_map(source, &trailer, &plist, &plist_length, &tables, &message);
    if (*error != 0) {
        if (message)
            log_printf(image_log(), 1, "UDIF '%s': %s (%d)", name, message, *error);
        return nullptr;
    }
    if (limit == 0) {
        char value[8];
        // Only the presence of tq-profile matters, not its value: it raises the limit from the
        // configured one to 64 MiB.
        limit = plist_get_string(plist, plist_length, "tq-profile", value, sizeof(value))
                    ? kMaxChunkLimit
                    : image_chunk_limit();
    }
    free(plist);
    chunkmap_t *map = chunkmap_new("udif", "UDIF", trailer.sector_count * 512);
    int rc = map ? add_rows(map, trailer, tables, source_size(source), limit, name) : -ENOMEM;
    udif_block_tables_free(&tables);
    if (!map) {
        *error = rc;
        return nullptr;
    }
    // A failed add_rows arrives here too, its error passed in rc along with the map; only a failed
    // chunkmap_new returns earlier.
    return chunkmap_source_new(map, rc, "block map", source, error);
}

size_t image_chunk_limit(void)
{
    return chunk_limit.load(std::memory_order_relaxed);
}

void image_set_chunk_limit(size_t bytes)
{
    // A value out of range is clamped, not refused: 0 becomes 512. udif_open reads the setting
    // when its own limit is 0 and the image has no tq-profile key.
    chunk_limit.store(std::clamp(bytes, kMinChunkLimit, kMaxChunkLimit), std::memory_order_relaxed);
}

bool udif_probe(const image_probe_t *probe)
{
    return probe && udif_has_koly(probe->window.tail, probe->window.tail_len);
}

int udif_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc)
{
    int error = 0;
    *rsrc = nullptr;
    *data = udif_open(probe->data, 0, &error);
    // A NULL source is reported as an error even if udif_open left the code at 0.
    return *data ? 0 : error ? error : -EINVAL;
}
