#include "core/codec/archive.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

constexpr uint64_t kMaxMember = 1ull << 30;  // decoded bytes of one member
constexpr int kMaxNesting = 8;

struct member_t {
    archive_entry_t entry;
    uint32_t method;  // CODEC_COPY or CODEC_DEFLATE (ZIP), CODEC_GZIP (gz)
    uint64_t offset;  // of the stored bytes
    uint64_t stored;
};

uint32_t le16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t le32(const uint8_t *p)
{
    return le16(p) | le16(p + 2) << 16;
}

void set_path(archive_entry_t *e, const char *text, size_t length)
{
    if (length >= sizeof e->path)
        length = sizeof e->path - 1;
    std::memcpy(e->path, text, length);
    e->path[length] = 0;
}

}  // namespace

struct archive_t {
    source_t *source;
    const char *format;
    std::vector<member_t> members;
    source_t *wrapped[2];  // a wrapper's decoded forks, member 0
};

namespace {

// The name gzip stored, else the source's file name without ".gz".
bool open_gzip(archive_t *a, const uint8_t *head, size_t n, uint64_t size)
{
    if (n < 18 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8)
        return false;
    member_t m = {};
    uint8_t flags = head[3];
    size_t at = 10;
    if ((flags & 4) && at + 2 <= n)
        at += 2 + le16(head + at);
    if (flags & 8) {
        size_t end = at;
        while (end < n && head[end])
            end++;
        std::string s(reinterpret_cast<const char *>(head + at), end - at);
        size_t cut = s.find_last_of("/\\");
        if (cut != std::string::npos)
            s = s.substr(cut + 1);
        set_path(&m.entry, s.data(), s.size());
    }
    if (!m.entry.path[0]) {
        std::string s = source_name(a->source);
        s = s.substr(0, s.find('@'));
        size_t cut = s.find_last_of('/');
        if (cut != std::string::npos)
            s = s.substr(cut + 1);
        if (s.size() > 3 && util_str_ends_with_ci(s.c_str(), ".gz"))
            s.resize(s.size() - 3);
        set_path(&m.entry, s.empty() ? "data" : s.data(), s.empty() ? 4 : s.size());
    }
    uint8_t trailer[4];
    if (source_read(a->source, size - 4, trailer, 4) != 0)
        return false;
    m.entry.data_length = le32(trailer);  // the size modulo 4 GiB, as gzip keeps it
    m.method = CODEC_GZIP;
    m.offset = 0;
    m.stored = size;
    a->members.push_back(m);
    a->format = "gz";
    return true;
}

// Reads the central directory from the end record.
bool open_zip(archive_t *a, uint64_t size)
{
    size_t tail_len = size < 65557 ? (size_t)size : 65557;
    std::vector<uint8_t> tail(tail_len);
    if (tail_len < 22 || source_read(a->source, size - tail_len, tail.data(), tail_len) != 0)
        return false;
    size_t end = tail_len - 22 + 1;
    const uint8_t *eocd = nullptr;
    while (end-- > 0)
        if (le32(&tail[end]) == 0x06054b50) {
            eocd = &tail[end];
            break;
        }
    if (!eocd)
        return false;
    uint32_t count = le16(eocd + 10);
    uint64_t dir_size = le32(eocd + 12), dir_at = le32(eocd + 16);
    if (dir_at + dir_size > size || dir_size > (64u << 20))
        return false;
    std::vector<uint8_t> dir(dir_size);
    if (dir_size && source_read(a->source, dir_at, dir.data(), dir_size) != 0)
        return false;
    size_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 46 > dir.size() || le32(&dir[at]) != 0x02014b50)
            return false;
        const uint8_t *h = &dir[at];
        size_t name_len = le16(h + 28), extra = le16(h + 30), comment = le16(h + 32);
        if (at + 46 + name_len > dir.size())
            return false;
        member_t m = {};
        uint32_t method = le16(h + 10);
        m.method = method == 8 ? CODEC_DEFLATE : (method == 0 ? CODEC_COPY : UINT32_MAX);
        m.stored = le32(h + 20);
        m.entry.data_length = le32(h + 24);
        m.offset = le32(h + 42);  // of the local header until the member is opened
        set_path(&m.entry, reinterpret_cast<const char *>(h + 46), name_len);
        size_t len = std::strlen(m.entry.path);
        if (len && m.entry.path[len - 1] == '/') {
            m.entry.path[len - 1] = 0;
            m.entry.is_folder = 1;
        }
        a->members.push_back(m);
        at += 46 + name_len + extra + comment;
    }
    a->format = "zip";
    return true;
}

const member_t *member_of(const archive_t *a, uint32_t index)
{
    return a && index < a->members.size() ? &a->members[index] : nullptr;
}

// The member's decoded data fork in a malloc'd buffer.
uint8_t *member_bytes(archive_t *a, const member_t *m, size_t *length, char **error)
{
    uint64_t offset = m->offset;
    if (m->method != CODEC_GZIP) {
        uint8_t local[30];
        if (source_read(a->source, offset, local, 30) != 0 || le32(local) != 0x04034b50) {
            *error = util_error_printf("damaged archive member '%s'", m->entry.path);
            return nullptr;
        }
        offset += 30 + le16(local + 26) + le16(local + 28);
    }
    if (m->method == UINT32_MAX) {
        *error = util_error_printf("unsupported compression in '%s'", m->entry.path);
        return nullptr;
    }
    if (m->stored > kMaxMember) {
        *error = util_error_printf("archive member '%s' is too large", m->entry.path);
        return nullptr;
    }
    std::vector<uint8_t> stored(m->stored);
    if (m->stored && source_read(a->source, offset, stored.data(), m->stored) != 0) {
        *error = util_error_printf("cannot read '%s'", m->entry.path);
        return nullptr;
    }
    if (m->method == CODEC_COPY) {
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(stored.size() ? stored.size() : 1));
        if (copy && !stored.empty())
            std::memcpy(copy, stored.data(), stored.size());
        *length = stored.size();
        if (!copy)
            *error = util_error_printf("out of memory reading '%s'", m->entry.path);
        return copy;
    }
    int status = 0;
    uint8_t *data =
        codec_decode_alloc(m->method, stored.data(), stored.size(), kMaxMember, length, &status);
    if (!data)
        *error = util_error_printf("cannot decompress '%s': %s", m->entry.path,
                                   codec_status_text(status));
    return data;
}

}  // namespace

archive_t *archive_open(source_t *source, int, int, char **error)
{
    if (error)
        *error = nullptr;
    uint64_t size = source_size(source);
    uint8_t head[512] = {};
    size_t n = size < sizeof head ? (size_t)size : sizeof head;
    if (!source || !n || source_read(source, 0, head, n) != 0) {
        if (error)
            *error = util_error_printf("cannot read '%s'", source_name(source));
        return nullptr;
    }
    archive_t *a = new archive_t{source_retain(source), "", {}, {}};
    if (!open_gzip(a, head, n, size)) {
        a->members.clear();
        if (!open_zip(a, size)) {
            archive_release(a);
            if (error)
                *error = util_error_printf("not a recognised archive");
            return nullptr;
        }
    }
    return a;
}

void archive_release(archive_t *archive)
{
    if (!archive)
        return;
    source_release(archive->source);
    source_release(archive->wrapped[0]);
    source_release(archive->wrapped[1]);
    delete archive;
}

archive_t *archive_new_wrapper(const char *format, const archive_entry_t *entry, source_t *data,
                               source_t *rsrc)
{
    auto *a = new (std::nothrow) archive_t{nullptr, format, {}, {}};
    if (!a)
        return nullptr;
    member_t m = {};
    m.entry = *entry;
    a->members.push_back(m);
    a->wrapped[0] = source_retain(data);
    a->wrapped[1] = rsrc ? source_retain(rsrc) : nullptr;
    return a;
}

source_t *archive_unwrap_source(source_t *source, int fork, char **error)
{
    if (error)
        *error = nullptr;
    source_t *current = nullptr;
    for (int level = 0; level < kMaxNesting; level++) {
        archive_t *a = archive_open(current ? current : source, 0, 0, nullptr);
        bool single = a && std::strcmp(a->format, "gz") == 0;
        if (!single) {
            archive_release(a);
            break;
        }
        source_t *inner = archive_open_fork(a, 0, fork, error);
        archive_release(a);
        source_release(current);
        current = inner;
        if (!inner)
            return nullptr;
    }
    return current;
}

uint32_t archive_entry_count(const archive_t *archive)
{
    return archive ? (uint32_t)archive->members.size() : 0;
}

const char *archive_format_name(const archive_t *archive)
{
    return archive ? archive->format : "";
}

const archive_entry_t *archive_entry_at(const archive_t *archive, uint32_t index)
{
    const member_t *m = member_of(archive, index);
    return m ? &m->entry : nullptr;
}

source_t *archive_open_fork(archive_t *archive, uint32_t index, int fork, char **error)
{
    if (archive && archive->wrapped[0]) {
        if (index == 0 && (fork == 0 || fork == 1) && archive->wrapped[fork])
            return source_retain(archive->wrapped[fork]);
        if (error)
            *error = util_error_printf("no such file in the archive");
        return nullptr;
    }
    archive_buffer_t buffer = {};
    if (archive_extract_fork(&buffer, archive, index, fork, error) != 0)
        return nullptr;
    const member_t *m = member_of(archive, index);
    if (fork != 0 || m->entry.is_folder) {
        archive_buffer_free(&buffer);
        if (error)
            *error = util_error_printf("no such file in the archive");
        return nullptr;
    }
    return source_new_memory(buffer.data, buffer.size, true, m->entry.path);
}

bool archive_path_is_safe(const archive_entry_t *entry)
{
    if (!entry || !entry->path[0] || entry->path[0] == '/' || entry->path[0] == '\\')
        return false;
    const char *p = entry->path;
    while (true) {
        const char *end = p + std::strcspn(p, "/\\");
        size_t n = (size_t)(end - p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        if (!*end)
            return true;
        p = end + 1;
    }
}

int archive_extract_fork(archive_buffer_t *out, archive_t *archive, uint32_t index, int fork,
                         char **error)
{
    if (error)
        *error = nullptr;
    *out = archive_buffer_t{nullptr, 0};
    const member_t *m = member_of(archive, index);
    if (!m) {
        if (error)
            *error = util_error_printf("no such file in the archive");
        return -1;
    }
    if (archive->wrapped[0]) {
        source_t *f = fork == 0 || fork == 1 ? archive->wrapped[fork] : nullptr;
        if (f && source_read_all(f, kMaxMember, &out->data, &out->size) != 0) {
            if (error)
                *error = util_error_printf("cannot read '%s'", m->entry.path);
            return -1;
        }
        return 0;
    }
    if (fork != 0 || m->entry.is_folder)
        return 0;  // neither format keeps resource forks
    char *why = nullptr;
    out->data = member_bytes(archive, m, &out->size, &why);
    if (!out->data) {
        if (error)
            *error = why;
        else
            util_free(why);
        return -1;
    }
    return 0;
}

void archive_buffer_free(archive_buffer_t *buffer)
{
    if (!buffer)
        return;
    std::free(buffer->data);
    *buffer = archive_buffer_t{nullptr, 0};
}

int archive_member_appledouble(const archive_entry_t *entry, const uint8_t *rsrc, size_t rsrc_len,
                               uint8_t **bytes, size_t *length)
{
    if (!entry)
        return -1;
    bool has_info = entry->type || entry->creator || entry->finder_flags;
    if (!has_info && !rsrc_len)
        return -1;
    uint8_t info[32] = {};
    for (int i = 0; i < 4; i++) {
        info[i] = (uint8_t)(entry->type >> (24 - 8 * i));
        info[4 + i] = (uint8_t)(entry->creator >> (24 - 8 * i));
    }
    info[8] = (uint8_t)(entry->finder_flags >> 8);
    info[9] = (uint8_t)entry->finder_flags;
    return appledouble_build(rsrc_len ? rsrc : nullptr, rsrc_len, has_info ? info : nullptr, bytes,
                             length) == 0
               ? 0
               : -1;
}
