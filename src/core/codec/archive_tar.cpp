// tar archives in the old, ustar, GNU and pax forms. Member data is stored
// plainly, so forks are ranges of the archive; "._" AppleDouble files made
// on a Mac lend their Finder information and resource forks to the files
// they sit beside.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/archive_reader.h"
#include "core/codec/tar_sparse.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

constexpr uint64_t kBlock = 512;
constexpr size_t kLongName = 4096;
constexpr uint64_t kPaxLimit = 65536;
constexpr int32_t kMemberLimit = 1000000;
constexpr uint64_t kAppleDoubleLimit = 0x1000000;
constexpr uint64_t kWindowed = 65536;  // members below this keep the window useful

// An octal or base-256 numeric field: true with the value.
bool tar_parse_number(const uint8_t *field, size_t n, uint64_t *out)
{
    uint64_t v = 0;
    if (n && field[0] & 0x80) {
        v = field[0] & 0x7F;
        for (size_t i = 1; i < n; i++) {
            if (v >> 56)
                return false;
            v = v << 8 | field[i];
        }
        *out = v;
        return true;
    }
    size_t i = 0;
    while (i < n && field[i] == ' ')
        i++;
    for (; i < n && field[i] >= '0' && field[i] <= '7'; i++) {
        if (v >> 61)
            return false;
        v = v << 3 | uint64_t(field[i] - '0');
    }
    for (; i < n; i++)
        if (field[i] != 0 && field[i] != ' ')
            return false;
    *out = v;
    return true;
}

bool tar_header_valid(const uint8_t *h)
{
    uint64_t stated = 0;
    if (!tar_parse_number(h + 148, 8, &stated))
        return false;
    uint64_t sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < kBlock; i++) {
        uint8_t b = i >= 148 && i < 156 ? ' ' : h[i];
        sum += b;
        signed_sum += int8_t(b);
    }
    if (stated != sum && int64_t(stated) != signed_sum)
        return false;
    if (std::memcmp(h + 257, "ustar", 5) == 0)
        return true;
    if (h[0] == 0)
        return false;
    uint64_t size = 0;
    if (h[124] & 0x80)
        return (h[124] & 0x7F) == 0 && h[125] == 0 && h[126] == 0 && h[127] == 0;
    return tar_parse_number(h + 124, 12, &size);
}

bool all_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

bool tar_probe(const source_probe_t *w)
{
    return w->head_len >= kBlock && !all_zero(w->head, kBlock) && tar_header_valid(w->head);
}

// A NUL-padded field as a NUL-terminated string.
void tar_field_copy(char *out, const uint8_t *field, size_t n)
{
    size_t len = 0;
    while (len < n && field[len])
        len++;
    std::memcpy(out, field, len);
    out[len] = 0;
}

// A name as a member path: empty and "." components go.
void tar_normalize_path(const char *name, char *out, size_t size)
{
    size_t length = 0;
    out[0] = 0;
    for (const char *p = name; *p;) {
        const char *end = std::strchr(p, '/');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n && !(n == 1 && p[0] == '.'))
            archive_path_append(out, size, &length, p, n);
        p += n;
        if (*p == '/')
            p++;
    }
}

// What the extended headers before a member said of it.
struct tar_walk_t {
    char long_name[kLongName + 1];
    bool has_name;
    uint64_t pax_size;
    bool has_size;
    // GNU tar's sparse records: the real name, the real size, the form's
    // version and the map (in the 0.0 and 0.1 forms).
    char sparse_name[kLongName + 1];
    bool has_sparse_name;
    uint64_t sparse_size;
    bool has_sparse_size;
    uint64_t sparse_major, sparse_minor;
    bool has_sparse_version;
    bool sparse_map_given;
    bool sparse_bad;  // a sparse record that does not read
    uint64_t pending_offset;
    bool has_pending_offset;
    tar_sparse_t map;
};

bool pax_key_is(const char *key, size_t key_len, const char *name)
{
    return key_len == std::strlen(name) && std::memcmp(key, name, key_len) == 0;
}

// One of GNU tar's GNU.sparse.* records.
void parse_pax_sparse(tar_walk_t *w, const char *key, size_t key_len, const char *value,
                      size_t value_len)
{
    uint64_t v = 0;
    bool number = tar_decimal(value, value_len, &v);
    if (pax_key_is(key, key_len, "GNU.sparse.name")) {
        if (value_len > kLongName) {
            w->sparse_bad = true;
            return;
        }
        std::memcpy(w->sparse_name, value, value_len);
        w->sparse_name[value_len] = 0;
        w->has_sparse_name = true;
    } else if (pax_key_is(key, key_len, "GNU.sparse.size") ||
               pax_key_is(key, key_len, "GNU.sparse.realsize")) {
        w->sparse_size = v;
        w->has_sparse_size = true;
        w->sparse_bad |= !number;
    } else if (pax_key_is(key, key_len, "GNU.sparse.major")) {
        w->sparse_major = v;
        w->has_sparse_version = true;
        w->sparse_bad |= !number;
    } else if (pax_key_is(key, key_len, "GNU.sparse.minor")) {
        w->sparse_minor = v;
        w->has_sparse_version = true;
        w->sparse_bad |= !number;
    } else if (pax_key_is(key, key_len, "GNU.sparse.map")) {
        w->sparse_map_given = true;
        w->sparse_bad |= !tar_sparse_add_list(&w->map, value, value_len);
    } else if (pax_key_is(key, key_len, "GNU.sparse.offset")) {
        // The 0.0 form: each offset is followed by its piece's length.
        w->sparse_map_given = true;
        w->sparse_bad |= !number || w->has_pending_offset;
        w->pending_offset = v;
        w->has_pending_offset = true;
    } else if (pax_key_is(key, key_len, "GNU.sparse.numbytes")) {
        w->sparse_bad |=
            !number || !w->has_pending_offset || tar_sparse_add(&w->map, w->pending_offset, v) != 0;
        w->has_pending_offset = false;
    }
}

// The records of a pax extended header that the reader uses.
void parse_pax(const uint8_t *data, size_t n, tar_walk_t *w)
{
    size_t at = 0;
    while (at < n) {
        size_t len = 0, i = at;
        while (i < n && data[i] >= '0' && data[i] <= '9' && len < n)
            len = len * 10 + size_t(data[i++] - '0');
        if (i >= n || data[i] != ' ' || len == 0 || len > n - at)
            return;
        const char *key = reinterpret_cast<const char *>(data + i + 1);
        const char *end = reinterpret_cast<const char *>(data + at + len);
        const char *eq = static_cast<const char *>(std::memchr(key, '=', size_t(end - key)));
        if (!eq || end[-1] != '\n')
            return;
        const char *value = eq + 1;
        size_t value_len = size_t(end - 1 - value);
        size_t key_len = size_t(eq - key);
        if (key_len == 4 && std::memcmp(key, "path", 4) == 0 && value_len <= kLongName) {
            std::memcpy(w->long_name, value, value_len);
            w->long_name[value_len] = 0;
            w->has_name = true;
        } else if (key_len == 4 && std::memcmp(key, "size", 4) == 0 && value_len <= 31) {
            uint64_t v = 0;
            for (size_t k = 0; k < value_len && value[k] >= '0' && value[k] <= '9'; k++)
                v = v * 10 + uint64_t(value[k] - '0');
            w->pax_size = v;
            w->has_size = true;
        } else if (key_len > 11 && std::memcmp(key, "GNU.sparse.", 11) == 0) {
            parse_pax_sparse(w, key, key_len, value, value_len);
        }
        at += len;
    }
}

void tar_pair_appledouble(archive_t *a)
{
    bool *drop = static_cast<bool *>(std::calloc(size_t(a->count) + 1, sizeof(bool)));
    if (!drop)
        return;
    for (int32_t i = 0; i < a->count; i++) {
        const archive_entry_t *e = &a->members[i];
        const char *slash = std::strrchr(e->path, '/');
        const char *leaf = slash ? slash + 1 : e->path;
        if (e->is_dir || std::strncmp(leaf, "._", 2) != 0 || !leaf[2] ||
            e->data_length > kAppleDoubleLimit || e->data_access != ARCHIVE_ACCESS_STORED)
            continue;
        char partner[512];
        std::snprintf(partner, sizeof partner, "%.*s%s", int(leaf - e->path), e->path, leaf + 2);
        int32_t p = archive_find_entry(a, partner);
        if (p < 0 || a->members[p].is_dir)
            continue;
        uint8_t *bytes = archive_read_range(a, e->data_offset, e->data_length,
                                            "tar AppleDouble member", nullptr);
        applesingle_t parsed;
        if (bytes && applesingle_check(bytes, e->data_length) &&
            applesingle_parse(bytes, e->data_length, &parsed) == 0) {
            archive_entry_t *target = &a->members[p];
            archive_join_heads(a, target, e);
            archive_entry_set_finder_info(target, parsed.finder_info.bytes,
                                          parsed.finder_info.length);
            if (parsed.resource_fork.bytes && parsed.resource_fork.length) {
                target->rsrc_offset = e->data_offset + uint64_t(parsed.resource_fork.bytes - bytes);
                target->rsrc_length = target->rsrc_packed = parsed.resource_fork.length;
                target->rsrc_access = ARCHIVE_ACCESS_STORED;
            }
            drop[i] = true;
        }
        std::free(bytes);
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < a->count; i++)
        if (!drop[i])
            a->members[kept++] = a->members[i];
    a->count = kept;
    archive_index_reset(a);
    std::free(drop);
}

// The sparse members' maps, in the order of their data in the archive, and
// the pieces they hold in all, which are bounded as each map's are.
struct tar_state_t {
    tar_sparse_t *maps;
    size_t count, capacity;
    size_t pieces;
};

constexpr size_t kArchivePieces = 4 * kTarSparseMaxPieces;

tar_state_t *tar_state_of(archive_t *a)
{
    return static_cast<tar_state_t *>(a->state);
}

// The map of the sparse member whose pieces begin at data_at.
const tar_sparse_t *tar_sparse_at(archive_t *a, uint64_t data_at)
{
    const tar_state_t *st = tar_state_of(a);
    size_t lo = 0, hi = st ? st->count : 0;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (st->maps[mid].data_at < data_at)
            lo = mid + 1;
        else
            hi = mid;
    }
    return st && lo < st->count && st->maps[lo].data_at == data_at ? &st->maps[lo] : nullptr;
}

// The block of up to kBlock bytes at `at`: through the window while the
// members are small enough for it to be of use, else straight from the source.
// Null, saying why, when it does not read.
const uint8_t *tar_block(archive_t *a, archive_window_t *window, bool windowed, uint64_t at,
                         uint64_t n, uint8_t *direct, char **error)
{
    const uint8_t *block = windowed ? archive_window_get(window, at, n)
                           : source_read(a->source, at, direct, n) == 0 ? direct
                                                                        : nullptr;
    if (!block)
        *error = util_error_printf("TAR: cannot read the header at %llu", (unsigned long long)at);
    return block;
}

// What follows the two zero blocks that end a tar at `end` is padding, or
// not the archive's at all; but a header there means the "end" was a
// header wiped over a member whose data begins with a zero block (as disk
// images often do), and the members after it would go unseen.
int tar_check_after_end(archive_t *a, archive_window_t *window, uint64_t end, char **error)
{
    uint64_t total = source_size(a->source);
    uint8_t direct[kBlock];
    for (uint64_t at = end + 2 * kBlock; at + kBlock <= total; at += kBlock) {
        const uint8_t *h = tar_block(a, window, true, at, kBlock, direct, error);
        if (!h)
            return -1;
        if (!all_zero(h, kBlock) && tar_header_valid(h)) {
            *error = util_error_printf("TAR: header at %llu after the end at %llu",
                                       (unsigned long long)at, (unsigned long long)end);
            return -1;
        }
    }
    return 0;
}

// A link member left out, by its path (none when it has no path).
int tar_note_link(archive_t *a, const char *name)
{
    char path[512];
    tar_normalize_path(name, path, sizeof path);
    return path[0] ? archive_note_link(a, path) : 0;
}

// Forgets what extended headers said of a sparse member, keeping the map's
// room for the next.
void tar_sparse_clear(tar_walk_t *w)
{
    tar_sparse_t map = w->map;
    map.count = 0;
    map.too_many = false;
    std::memset(w->sparse_name, 0, sizeof w->sparse_name);
    w->has_sparse_name = w->has_sparse_size = w->has_sparse_version = false;
    w->sparse_map_given = w->sparse_bad = w->has_pending_offset = false;
    w->sparse_size = w->sparse_major = w->sparse_minor = w->pending_offset = 0;
    w->map = map;
}

// The pieces an old GNU sparse header ('S') lists in itself and in the
// extension blocks after it, which *data_at is moved past, and the file's
// real size: 0, with *why set when they do not read, or -1 with *error.
int tar_old_sparse(archive_t *a, archive_window_t *window, const uint8_t *h, uint64_t *data_at,
                   tar_sparse_t *map, const char **why, char **error)
{
    constexpr size_t kEntry = 24;  // an offset and a length of 12 bytes each
    uint8_t block[kBlock];
    const uint8_t *entries = h + 386;
    size_t n = 4;
    bool extended = h[482] != 0;
    if (!tar_parse_number(h + 483, 12, &map->real_size)) {
        *why = "has a damaged size";
        return 0;
    }
    uint64_t total = source_size(a->source);
    for (;;) {
        for (size_t i = 0; i < n && entries[i * kEntry]; i++) {
            uint64_t offset = 0, length = 0;
            if (!tar_parse_number(entries + i * kEntry, 12, &offset) ||
                !tar_parse_number(entries + i * kEntry + 12, 12, &length)) {
                *why = "has a damaged map";
                return 0;
            }
            if (tar_sparse_add(map, offset, length) != 0) {
                *error = util_error_printf("TAR: out of memory");
                return -1;
            }
        }
        if (!extended)
            return 0;
        if (total - *data_at < kBlock) {
            *why = "has its map cut short";
            return 0;
        }
        const uint8_t *next = tar_block(a, window, true, *data_at, kBlock, block, error);
        if (!next)
            return -1;
        std::memcpy(block, next, kBlock);
        *data_at += kBlock;
        entries = block;
        n = 21;
        extended = block[504] != 0;
    }
}

// Appends a checked map to the archive's: null when out of memory.
const tar_sparse_t *tar_keep_sparse(archive_t *a, tar_sparse_t *map)
{
    tar_state_t *st = tar_state_of(a);
    if (!st && !(st = static_cast<tar_state_t *>(std::calloc(1, sizeof(tar_state_t)))))
        return nullptr;
    a->state = st;
    if (st->count == st->capacity) {
        size_t capacity = st->capacity ? st->capacity * 2 : 8;
        auto *grown =
            static_cast<tar_sparse_t *>(std::realloc(st->maps, capacity * sizeof(tar_sparse_t)));
        if (!grown)
            return nullptr;
        st->maps = grown;
        st->capacity = capacity;
    }
    st->pieces += map->count;
    st->maps[st->count] = *map;
    *map = tar_sparse_t{};
    return &st->maps[st->count++];
}

// A member stored sparse, as an old GNU sparse header (old_gnu, its map
// already read) or the pax records before it say: the map kept for it in
// *out, or *why says what does not read. 0, or -1 with *error.
int tar_take_sparse(archive_t *a, tar_walk_t *w, bool old_gnu, uint64_t data_at, uint64_t size,
                    const tar_sparse_t **out, const char **why, char **error)
{
    tar_sparse_t *map = &w->map;
    if (!old_gnu && !w->sparse_map_given && !w->has_sparse_version && !w->has_sparse_size)
        return 0;
    if (*why)
        return 0;
    map->data_at = data_at;
    map->stored = size;
    if (!old_gnu) {
        bool v0 = !w->has_sparse_version || (w->sparse_major == 0 && w->sparse_minor <= 1);
        bool v1 = w->has_sparse_version && w->sparse_major == 1 && w->sparse_minor == 0;
        if (w->sparse_bad || w->has_pending_offset)
            *why = "has sparse records that do not read";
        else if (!v0 && !v1)
            *why = "is sparse in a form this reader does not know";
        else if (!w->has_sparse_size)
            *why = "does not give its size";
        else if (v0 && !w->sparse_map_given)
            *why = "has no map";
        if (*why)
            return 0;
        map->real_size = w->sparse_size;
        if (v1) {
            map->count = 0;
            map->too_many = false;
            int64_t used = tar_sparse_read_map(a->source, data_at, size, map);
            if (used < 0) {
                *why = "has a map that does not read";
                return 0;
            }
            map->data_at = data_at + uint64_t(used);
            map->stored = size - uint64_t(used);
        }
    }
    if ((*why = tar_sparse_check(map)) != nullptr)
        return 0;
    static_assert(kArchivePieces == 4194304, "the refusal's words give the bound");
    const tar_state_t *st = tar_state_of(a);
    if (st && map->count > kArchivePieces - st->pieces) {
        *why = "takes the archive's sparse maps past 4194304 pieces";
        return 0;
    }
    if (!(*out = tar_keep_sparse(a, map))) {
        *error = util_error_printf("TAR: out of memory");
        return -1;
    }
    return 0;
}

int tar_walk(archive_t *a, archive_window_t *window, tar_walk_t *pending, char **error)
{
    uint64_t total = source_size(a->source), at = 0, last_data = 0;
    // Where the extended headers still waiting for their member began.
    uint64_t extended_at = ARCHIVE_UNKNOWN;
    int headers = 0;
    uint8_t direct[kBlock];
    while (at < total) {
        // What a header left out of the members was read from is no
        // member's.
        if (extended_at == ARCHIVE_UNKNOWN)
            archive_take_heads(a, nullptr);
        uint64_t n = total - at < kBlock ? total - at : kBlock;
        const uint8_t *h = tar_block(a, window, last_data < kWindowed, at, n, direct, error);
        if (!h)
            return -1;
        // Two zero blocks end a tar, and so does the end of the file after
        // one (some writers stop there). A zero block with more archive
        // after it is a header that was wiped, and the members after it
        // would go unseen.
        if (all_zero(h, size_t(n))) {
            uint64_t next = at + n;
            uint64_t m = total - next < kBlock ? total - next : kBlock;
            const uint8_t *after =
                m ? tar_block(a, window, last_data < kWindowed, next, m, direct, error) : nullptr;
            if (m && !after)
                return -1;
            if (m && !all_zero(after, size_t(m))) {
                *error = util_error_printf("TAR: zero block at %llu in the middle of the archive",
                                           (unsigned long long)at);
                return -1;
            }
            if (tar_check_after_end(a, window, at, error) != 0)
                return -1;
            // A member added later, or a later one of a name, is written
            // over this block (in place, within the record's padding).
            static const uint8_t zeros[kBlock] = {};
            archive_take_heads(a, nullptr);
            if (archive_note_head(a, at, zeros, n) != 0) {
                *error = util_error_printf("TAR: out of memory");
                return -1;
            }
            archive_take_end_heads(a);
            break;
        }
        // Part of a block where a header belongs: the file was cut inside
        // a header, and whatever member it began is lost.
        if (n < kBlock) {
            *error = util_error_printf("TAR: header at %llu cut short", (unsigned long long)at);
            return -1;
        }
        // Only zero blocks or the end of the file end a tar: a header that
        // fails its sum is damage, and the members after it would go unseen.
        if (!tar_header_valid(h)) {
            *error = headers ? util_error_printf("TAR: bad header checksum at %llu",
                                                 (unsigned long long)at)
                             : util_error_printf("TAR: bad header checksum");
            return -1;
        }
        headers++;
        // Reading an old GNU sparse header's extension blocks may move the
        // window under it.
        uint8_t header[kBlock];
        std::memcpy(header, h, kBlock);
        h = header;
        if (archive_note_head(a, at, header, kBlock) != 0) {
            *error = util_error_printf("TAR: out of memory");
            return -1;
        }
        // Old Solaris writers mark a pax extended header 'X'.
        uint8_t type = h[156] == 'X' ? 'x' : h[156];
        uint64_t size = 0;
        if (!tar_parse_number(h + 124, 12, &size)) {
            *error = util_error_printf("TAR: bad size field at %llu", (unsigned long long)at);
            return -1;
        }
        if (pending->has_size && type != 'K' && type != 'L' && type != 'x' && type != 'g') {
            size = pending->pax_size;
            pending->has_size = false;
        }
        bool sizeless = type == '1' || type == '2' || type == '5';
        if (sizeless)
            size = 0;
        uint64_t data_at = at + kBlock;
        const char *sparse_why = nullptr;
        if (type == 'S') {
            pending->map.count = 0;
            pending->map.too_many = false;
            if (tar_old_sparse(a, window, h, &data_at, &pending->map, &sparse_why, error) != 0)
                return -1;
        }
        if (size > total - data_at) {
            *error = util_error_printf("TAR: member at %llu extends past the archive",
                                       (unsigned long long)at);
            return -1;
        }
        at = data_at + (size + kBlock - 1) / kBlock * kBlock;
        if (at > total)
            at = total;
        last_data = size;
        if (type == 'g')
            continue;
        // An extended header describes the member whose header follows it.
        if (type != 'K' && type != 'L' && type != 'x')
            extended_at = ARCHIVE_UNKNOWN;
        else if (extended_at == ARCHIVE_UNKNOWN)
            extended_at = data_at - kBlock;
        if (type == 'K')
            continue;
        if (type == 'L' || type == 'x') {
            if (size > (type == 'L' ? kLongName : kPaxLimit)) {
                *error = util_error_printf("TAR: extended header too long");
                return -1;
            }
            uint8_t *data = archive_read_range(a, data_at, size, "extended header", nullptr);
            if (!data && size) {
                *error = util_error_printf("TAR: cannot read an extended header");
                return -1;
            }
            if (size && archive_note_head(a, data_at, data, size) != 0) {
                std::free(data);
                *error = util_error_printf("TAR: out of memory");
                return -1;
            }
            if (type == 'L') {
                tar_field_copy(pending->long_name, data, size_t(size));
                pending->has_name = true;
            } else {
                parse_pax(data, size_t(size), pending);
            }
            std::free(data);
            continue;
        }
        char name[kLongName + 256 + 2];
        if (pending->has_sparse_name) {
            // The name the file had before the sparse form made one up.
            std::snprintf(name, sizeof name, "%s", pending->sparse_name);
            pending->has_name = false;
        } else if (pending->has_name) {
            std::snprintf(name, sizeof name, "%s", pending->long_name);
            pending->has_name = false;
        } else {
            char field[101], prefix[156];
            tar_field_copy(field, h, 100);
            tar_field_copy(prefix, h + 345, 155);
            if (std::memcmp(h + 257, "ustar", 6) == 0 && prefix[0])
                std::snprintf(name, sizeof name, "%s/%s", prefix, field);
            else
                std::snprintf(name, sizeof name, "%s", field);
        }
        size_t name_len = std::strlen(name);
        bool is_dir = type == '5' || type == 'D' || (name_len && name[name_len - 1] == '/');
        bool is_link = type == '1';
        // Symbolic links, devices, FIFOs, a volume's label, the old GNU list
        // of long names and a Solaris access list hold no file's data; any
        // other type is read as a plain file, as readers that do not know
        // it are to take it.
        if (type == '2' || type == '3' || type == '4' || type == '6' || type == 'V' ||
            type == 'N' || type == 'A') {
            tar_sparse_clear(pending);
            // A symbolic link is not made; what is extracted says so.
            if (type == '2' && tar_note_link(a, name) != 0) {
                *error = util_error_printf("TAR: out of memory");
                return -1;
            }
            continue;
        }
        if (type == 'M') {
            *error = util_error_printf("TAR: member '%s' continues from another volume", name);
            return -1;
        }
        const tar_sparse_t *sparse = nullptr;
        int taken = is_dir || is_link ? 0
                                      : tar_take_sparse(a, pending, type == 'S', data_at, size,
                                                        &sparse, &sparse_why, error);
        tar_sparse_clear(pending);
        if (taken != 0)
            return -1;
        if (sparse_why) {
            *error = util_error_printf("TAR: sparse member '%s' %s", name, sparse_why);
            return -1;
        }
        char path[512];
        tar_normalize_path(name, path, sizeof path);
        if (!path[0])
            continue;
        if (a->count >= kMemberLimit) {
            *error = util_error_printf("TAR: too many members");
            return -1;
        }
        if (archive_add_parent_dirs(a, path, nullptr, nullptr) != 0) {
            *error = util_error_printf("TAR: out of memory");
            return -1;
        }
        const archive_entry_t *target = nullptr;
        if (is_link && !is_dir) {
            char link[101], link_path[512];
            tar_field_copy(link, h + 157, 100);
            tar_normalize_path(link, link_path, sizeof link_path);
            target = archive_entry_at(a, archive_find_entry(a, link_path));
            if (!target || target->is_dir) {
                if (tar_note_link(a, path) != 0) {
                    *error = util_error_printf("TAR: out of memory");
                    return -1;
                }
                continue;
            }
        }
        // A sparse member is reached through its source; its offset is where
        // its pieces begin, which finds its map.
        uint64_t offset = target ? target->data_offset : sparse ? sparse->data_at : data_at;
        uint64_t length = target ? target->data_length : sparse ? sparse->real_size : size;
        uint64_t packed = target ? target->data_packed : size;
        int32_t access = target   ? target->data_access
                         : sparse ? ARCHIVE_ACCESS_SOURCE
                                  : ARCHIVE_ACCESS_STORED;
        // A sparse member's map is read from its data as well: only the
        // whole index accounts for it. A link's data is its target's.
        if (sparse)
            archive_take_heads(a, nullptr);
        if (target && archive_note_heads_of(a, target) != 0) {
            *error = util_error_printf("TAR: out of memory");
            return -1;
        }
        int32_t existing = archive_find_entry(a, path);
        archive_entry_t *e = nullptr;
        uint64_t mode = 0;
        tar_parse_number(h + 100, 8, &mode);
        if (existing >= 0) {
            if (is_dir && a->members[existing].is_dir) {
                archive_entry_record_mode(&a->members[existing], uint32_t(mode));
                continue;
            }
            e = &a->members[existing];
            std::memset(e, 0, sizeof *e);
            e->data_offset = e->rsrc_offset = ARCHIVE_UNKNOWN;
        } else if (!(e = archive_add_entry(a))) {
            *error = util_error_printf("TAR: out of memory");
            return -1;
        }
        archive_take_heads(a, e);
        std::snprintf(e->path, sizeof e->path, "%s", path);
        e->is_dir = is_dir;
        uint64_t mtime = 0;
        if (tar_parse_number(h + 136, 12, &mtime) && mtime < (1ull << 32))
            e->mtime = uint32_t(mtime);
        archive_entry_record_mode(e, uint32_t(mode & 07777));
        if (!is_dir) {
            e->data_offset = offset;
            e->data_length = length;
            e->data_packed = packed;
            e->data_access = access;
        }
    }
    archive_take_heads(a, nullptr);
    if (extended_at != ARCHIVE_UNKNOWN) {
        *error = util_error_printf("TAR: extended header at %llu has no member",
                                   (unsigned long long)extended_at);
        return -1;
    }
    return 0;
}

int tar_open(archive_t *a, const source_probe_t *, char **error)
{
    archive_window_t window;
    if (archive_window_open(&window, a->source) != 0) {
        *error = util_error_printf("TAR: out of memory");
        return -1;
    }
    auto *pending = static_cast<tar_walk_t *>(std::calloc(1, sizeof(tar_walk_t)));
    int rc = -1;
    if (!pending)
        *error = util_error_printf("TAR: out of memory");
    else
        rc = tar_walk(a, &window, pending, error);
    if (pending)
        tar_sparse_free(&pending->map);
    std::free(pending);
    archive_window_close(&window);
    if (rc == 0)
        tar_pair_appledouble(a);
    return rc;
}

// A sparse member's data, holes and all; null for any other fork.
source_t *tar_open_source(archive_t *a, int32_t index, int fork, char **error)
{
    const archive_entry_t *e = archive_entry_at(a, index);
    if (fork != ARCHIVE_FORK_DATA || !e || e->data_access != ARCHIVE_ACCESS_SOURCE)
        return nullptr;
    const tar_sparse_t *map = tar_sparse_at(a, e->data_offset);
    if (!map) {
        *error = util_error_printf("TAR: sparse member '%s' has lost its map", e->path);
        return nullptr;
    }
    char name[1024];
    archive_member_source_name(a, index, fork, name, sizeof name);
    source_t *s = tar_sparse_source(a->source, map, name);
    if (!s)
        *error = util_error_printf("TAR: out of memory");
    return s;
}

void tar_extract(archive_buffer_t *out, archive_t *a, int32_t index, int fork, char **error)
{
    *out = archive_buffer_t{};
    const archive_entry_t *e = archive_entry_at(a, index);
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    uint64_t length = rsrc ? e->rsrc_length : e->data_length;
    uint64_t offset = rsrc ? e->rsrc_offset : e->data_offset;
    if (length == 0 || offset == ARCHIVE_UNKNOWN)
        return;
    if (!rsrc && e->data_access == ARCHIVE_ACCESS_SOURCE) {
        source_t *s = tar_open_source(a, index, fork, error);
        if (!s)
            return;
        source_read_all_result_t whole = source_read_all_capped(s, error);
        source_release(s);
        if (whole.ok)
            *out = archive_buffer_t{whole.data, whole.size, 1};
        return;
    }
    uint8_t *bytes = archive_read_range(a, offset, length, "TAR member", error);
    if (bytes)
        *out = archive_buffer_t{bytes, length, 1};
}

void tar_close(archive_t *a)
{
    if (tar_state_t *st = tar_state_of(a)) {
        for (size_t i = 0; i < st->count; i++)
            tar_sparse_free(&st->maps[i]);
        std::free(st->maps);
    }
    std::free(a->state);
    a->state = nullptr;
}

}  // namespace

const archive_format_ops_t tar_format_ops = {
    "tar",           0,       tar_probe, tar_open,  tar_extract, nullptr,
    tar_open_source, nullptr, nullptr,   tar_close, nullptr,
};
