// tar archives in the old, ustar, GNU and pax forms. Member data is stored
// plainly, so forks are ranges of the archive; "._" AppleDouble files made
// on a Mac lend their Finder information and resource forks to the files
// they sit beside.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/archive_reader.h"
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

// The records of a pax extended header that the reader uses.
void parse_pax(const uint8_t *data, size_t n, char *long_name, bool *has_name, uint64_t *size,
               bool *has_size)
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
            std::memcpy(long_name, value, value_len);
            long_name[value_len] = 0;
            *has_name = true;
        } else if (key_len == 4 && std::memcmp(key, "size", 4) == 0 && value_len <= 31) {
            uint64_t v = 0;
            for (size_t k = 0; k < value_len && value[k] >= '0' && value[k] <= '9'; k++)
                v = v * 10 + uint64_t(value[k] - '0');
            *size = v;
            *has_size = true;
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
            e->data_length > kAppleDoubleLimit)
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

struct tar_walk_t {
    char long_name[kLongName + 1];
    bool has_name;
    uint64_t pax_size;
    bool has_size;
};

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

int tar_walk(archive_t *a, archive_window_t *window, tar_walk_t *pending, char **error)
{
    uint64_t total = source_size(a->source), at = 0, last_data = 0;
    // Where the extended headers still waiting for their member began.
    uint64_t extended_at = ARCHIVE_UNKNOWN;
    int headers = 0;
    uint8_t direct[kBlock];
    while (at < total) {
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
        uint8_t type = h[156];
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
            if (type == 'L') {
                tar_field_copy(pending->long_name, data, size_t(size));
                pending->has_name = true;
            } else {
                parse_pax(data, size_t(size), pending->long_name, &pending->has_name,
                          &pending->pax_size, &pending->has_size);
            }
            std::free(data);
            continue;
        }
        char name[kLongName + 256 + 2];
        if (pending->has_name) {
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
        bool is_dir = type == '5' || (name_len && name[name_len - 1] == '/');
        bool is_link = type == '1';
        if (!is_dir && !is_link && type != 0 && type != '0' && type != '7')
            continue;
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
            if (!target || target->is_dir)
                continue;
        }
        uint64_t offset = target ? target->data_offset : data_at;
        uint64_t length = target ? target->data_length : size;
        int32_t existing = archive_find_entry(a, path);
        archive_entry_t *e = nullptr;
        if (existing >= 0) {
            if (is_dir && a->members[existing].is_dir)
                continue;
            e = &a->members[existing];
            std::memset(e, 0, sizeof *e);
            e->data_offset = e->rsrc_offset = ARCHIVE_UNKNOWN;
        } else if (!(e = archive_add_entry(a))) {
            *error = util_error_printf("TAR: out of memory");
            return -1;
        }
        std::snprintf(e->path, sizeof e->path, "%s", path);
        e->is_dir = is_dir;
        uint64_t mtime = 0;
        if (tar_parse_number(h + 136, 12, &mtime) && mtime < (1ull << 32))
            e->mtime = uint32_t(mtime);
        if (!is_dir) {
            e->data_offset = offset;
            e->data_length = e->data_packed = length;
            e->data_access = ARCHIVE_ACCESS_STORED;
        }
    }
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
    std::free(pending);
    archive_window_close(&window);
    if (rc == 0)
        tar_pair_appledouble(a);
    return rc;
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
    uint8_t *bytes = archive_read_range(a, offset, length, "TAR member", error);
    if (bytes)
        *out = archive_buffer_t{bytes, length, 1};
}

}  // namespace

const archive_format_ops_t tar_format_ops = {
    "tar",   0,       tar_probe, tar_open, tar_extract, nullptr,
    nullptr, nullptr, nullptr,   nullptr,  nullptr,
};
