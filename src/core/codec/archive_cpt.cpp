// Compact Pro archives: the directory at the offset the 8-byte header names,
// read whole into records with both forks and the Finder information; each
// fork decodes through "cpt-rle", after "cpt-lzh" when it was packed so.
#include <cstdlib>
#include <cstring>

#include "core/codec/archive_reader.h"
#include "core/codec/codec.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

constexpr uint32_t kMaxDirectory = 0x10000000;
constexpr int kMaxDepth = 128;
constexpr int32_t kMaxRecords = 65535;
constexpr size_t kFileFields = 45;

struct cpt_record_t {
    char path[256];
    uint32_t offset;
    uint32_t mac_type, mac_creator;
    uint32_t created, modified;
    uint16_t finder_flags;
    uint32_t data_crc;
    uint16_t flags;
    uint32_t rsrc_length, data_length;
    uint32_t rsrc_packed, data_packed;
    uint8_t is_dir;
};

struct cpt_state_t {
    cpt_record_t *records;
    int32_t count, capacity;
};

struct cpt_directory_t {
    const uint8_t *bytes;
    uint64_t length;
};

bool cpt_probe(const source_probe_t *w)
{
    if (w->head_len < 8 || w->head[0] != 1 || w->head[1] != 1)
        return false;
    uint32_t directory = archive_be32(w->head + 4);
    return directory >= 8 && directory <= kMaxDirectory;
}

cpt_record_t *cpt_new_record(cpt_state_t *st)
{
    if (st->count >= kMaxRecords)
        return nullptr;
    if (st->count == st->capacity) {
        int32_t capacity = st->capacity ? st->capacity * 2 : 16;
        auto *grown = static_cast<cpt_record_t *>(
            std::realloc(st->records, size_t(capacity) * sizeof(cpt_record_t)));
        if (!grown)
            return nullptr;
        st->records = grown;
        st->capacity = capacity;
    }
    cpt_record_t *r = &st->records[st->count++];
    *r = cpt_record_t{};
    return r;
}

// 0, or -1 when the directory does not hold what it declares.
int cpt_parse_entries(cpt_state_t *st, const cpt_directory_t &dir, uint64_t *pos, int64_t count,
                      const char *prefix, int depth)
{
    if (depth > kMaxDepth)
        return -1;
    while (count > 0) {
        if (*pos >= dir.length)
            return -1;
        const uint8_t *p = dir.bytes + *pos;
        size_t name_length = p[0] & 0x7F;
        bool folder = p[0] & 0x80;
        if (name_length > dir.length - *pos - 1)
            return -1;
        char path[256];
        size_t n = std::strlen(prefix);
        std::memcpy(path, prefix, n + 1);
        archive_path_append(path, sizeof path, &n, reinterpret_cast<const char *>(p + 1),
                            name_length);
        *pos += 1 + name_length;
        p = dir.bytes + *pos;
        uint64_t left = dir.length - *pos;
        if (folder) {
            if (left < 2)
                return -1;
            uint32_t inside = archive_be16(p);
            *pos += 2;
            cpt_record_t *r = cpt_new_record(st);
            if (!r)
                return -1;
            std::memcpy(r->path, path, sizeof path);
            r->is_dir = 1;
            if (cpt_parse_entries(st, dir, pos, inside, path, depth + 1) != 0)
                return -1;
            count -= int64_t(inside) + 1;
            continue;
        }
        if (left < kFileFields)
            return -1;
        cpt_record_t *r = cpt_new_record(st);
        if (!r)
            return -1;
        std::memcpy(r->path, path, sizeof path);
        r->offset = archive_be32(p + 1);
        r->mac_type = archive_be32(p + 5);
        r->mac_creator = archive_be32(p + 9);
        r->created = archive_be32(p + 13);
        r->modified = archive_be32(p + 17);
        r->finder_flags = archive_be16(p + 21);
        r->data_crc = archive_be32(p + 23);
        r->flags = archive_be16(p + 27);
        r->rsrc_length = archive_be32(p + 29);
        r->data_length = archive_be32(p + 33);
        r->rsrc_packed = archive_be32(p + 37);
        r->data_packed = archive_be32(p + 41);
        *pos += kFileFields;
        count--;
    }
    return 0;
}

int cpt_parse_directory(cpt_state_t *st, const cpt_directory_t &dir)
{
    if (dir.length <= 6)
        return -1;
    uint32_t entries = archive_be16(dir.bytes + 4);
    uint64_t pos = 7 + uint64_t(dir.bytes[6]);
    if (pos > dir.length)
        return -1;
    return cpt_parse_entries(st, dir, &pos, entries, "", 0);
}

void cpt_close(archive_t *archive)
{
    auto *st = static_cast<cpt_state_t *>(archive->state);
    if (st)
        std::free(st->records);
    std::free(st);
    archive->state = nullptr;
}

int cpt_open(archive_t *archive, const source_probe_t *window, char **error)
{
    const uint8_t *h = window->head;
    uint64_t total = source_size(archive->source);
    if (window->head_len <= 7) {
        *error = util_error_printf("CPT: input too short (%llu bytes)", (unsigned long long)total);
        return -1;
    }
    if (h[0] != 1 || h[1] != 1) {
        *error = util_error_printf("CPT: bad magic (0x%02X 0x%02X)", h[0], h[1]);
        return -1;
    }
    uint32_t at = archive_be32(h + 4);
    if (at < 8 || at > kMaxDirectory || at >= total) {
        *error = util_error_printf("CPT: directory offset out of range (%u)", at);
        return -1;
    }
    auto *st = static_cast<cpt_state_t *>(std::calloc(1, sizeof(cpt_state_t)));
    if (!st) {
        *error = util_error_printf("CPT: out of memory");
        return -1;
    }
    archive->state = st;
    uint8_t *bytes = archive_read_range(archive, at, total - at, "CPT directory", error);
    if (!bytes)
        return -1;
    int rc = cpt_parse_directory(st, cpt_directory_t{bytes, total - at});
    std::free(bytes);
    if (rc != 0) {
        *error = util_error_printf("CPT: failed to parse directory");
        return -1;
    }
    for (int32_t i = 0; i < st->count; i++) {
        const cpt_record_t &r = st->records[i];
        archive_entry_t *e = archive_add_entry(archive);
        if (!e) {
            *error = util_error_printf("CPT: out of memory");
            return -1;
        }
        std::memcpy(e->path, r.path, sizeof r.path);
        e->is_dir = r.is_dir;
        if (r.is_dir)
            continue;
        e->data_length = r.data_length;
        e->rsrc_length = r.rsrc_length;
        e->data_packed = r.data_packed;
        e->rsrc_packed = r.rsrc_packed;
        e->mac_type = r.mac_type;
        e->mac_creator = r.mac_creator;
        e->finder_flags = r.finder_flags;
        e->rsrc_offset = r.offset;
        e->data_offset = uint64_t(r.offset) + r.rsrc_packed;
        e->rsrc_method = (r.flags >> 1) & 1;
        e->data_method = (r.flags >> 2) & 1;
        e->data_access = e->rsrc_access = ARCHIVE_ACCESS_SEQUENTIAL;
    }
    return 0;
}

codec_decoder_t *cpt_open_decoder(archive_t *archive, int32_t index, int fork, char **error)
{
    const cpt_record_t &r = static_cast<cpt_state_t *>(archive->state)->records[index];
    if (r.flags & 1) {
        *error = util_error_printf("CPT: file '%s' is encrypted (unsupported)", r.path);
        return nullptr;
    }
    uint64_t total = source_size(archive->source);
    if (r.offset > total || r.rsrc_packed > total - r.offset) {
        *error = util_error_printf("CPT: resource fork of '%s' extends past archive", r.path);
        return nullptr;
    }
    if (r.data_packed > total - r.offset - r.rsrc_packed) {
        *error = util_error_printf("CPT: data fork of '%s' extends past archive", r.path);
        return nullptr;
    }
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    uint32_t length = rsrc ? r.rsrc_length : r.data_length;
    if (length > ARCHIVE_MEMBER_LIMIT) {
        *error =
            util_error_printf("CPT: fork declares %u bytes, over the %u MiB limit", length, 1024u);
        return nullptr;
    }
    uint64_t from = rsrc ? r.offset : uint64_t(r.offset) + r.rsrc_packed;
    uint64_t packed = rsrc ? r.rsrc_packed : r.data_packed;
    bool lzh = r.flags & (rsrc ? 2 : 4);
    codec_decoder_spec_t spec{};
    spec.expected_size = length;
    if (!lzh)
        return archive_open_range_decoder(archive->source, from, packed, CODEC_CPT_RLE, &spec,
                                          "CPT", error);
    codec_decoder_spec_t inner{};
    inner.expected_size = ARCHIVE_UNKNOWN;
    codec_decoder_t *d = archive_open_range_decoder(archive->source, from, packed, CODEC_CPT_LZH,
                                                    &inner, "CPT", error);
    if (!d)
        return nullptr;
    int status = 0;
    d = codec_decoder_chain(d, CODEC_CPT_RLE, &spec, &status);
    if (!d)
        *error = util_error_printf("CPT: %s", codec_status_text(status));
    return d;
}

void cpt_extract(archive_buffer_t *out, archive_t *archive, int32_t index, int fork, char **error)
{
    *out = archive_buffer_t{};
    codec_decoder_t *d = cpt_open_decoder(archive, index, fork, error);
    if (!d)
        return;
    const cpt_record_t &r = static_cast<cpt_state_t *>(archive->state)->records[index];
    archive_decode_fork(out, d, fork == ARCHIVE_FORK_RSRC ? r.rsrc_length : r.data_length, "CPT",
                        nullptr, nullptr, error);
}

char *cpt_failure_text(archive_t *, int32_t, int, int status, codec_decoder_t *decoder)
{
    return util_error_printf("CPT: %s", archive_decoder_words(decoder, status));
}

}  // namespace

const archive_format_ops_t cpt_format_ops = {
    "cpt",   0,       cpt_probe, cpt_open,  cpt_extract,      cpt_open_decoder,
    nullptr, nullptr, nullptr,   cpt_close, cpt_failure_text,
};
