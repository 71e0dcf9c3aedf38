// ZIP archives, Zip64 included: the central directory gives every member's
// sizes, CRC and local header; stored members are served as plain ranges,
// deflated ones are decoded as they are read. The AppleDouble files Mac
// archivers put under "__MACOSX/" lend their Finder information and
// resource forks to the members they describe and leave the listing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// What a member whose bytes fail their CRC says, however it was read.
char *crc_mismatch(const char *path)
{
    return util_error_printf("ZIP: '%s' CRC mismatch", path);
}

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint64_t kAppleDoubleLimit = 0x1000000;
// What pairing may decode in all: each companion is small, but thousands of
// them, each over its own small deflate stream, would be a bomb at open.
constexpr uint64_t kPairingBudget = 64ull << 20;
constexpr char kMacDir[] = "__MACOSX";

struct zip_item_t {
    uint16_t flags;
    uint16_t method;
    uint32_t crc;
    uint64_t stored;
    uint64_t size;
    uint64_t local;    // corrected by the archive's start offset
    uint64_t name_at;  // the name in its central directory record
    uint16_t name_len;
};

struct zip_slot_t {
    int32_t item;         // -1 for directories
    uint8_t *apple;       // the paired AppleDouble file
    const uint8_t *rsrc;  // inside apple
};

struct zip_state_t {
    zip_item_t *items;
    uint32_t item_count;
    zip_slot_t *slots;
    int32_t slot_count, slot_capacity;
};

zip_state_t *state_of(archive_t *a)
{
    return static_cast<zip_state_t *>(a->state);
}

// The end record's position in the probe window's tail, or -1.
int64_t find_end(const source_probe_t *w)
{
    if (w->tail_len < kEndSize)
        return -1;
    size_t last = w->tail_len - kEndSize;
    size_t lowest = last > 65535 ? last - 65535 : 0;
    for (size_t i = last + 1; i-- > lowest;) {
        const uint8_t *p = w->tail + i;
        if (archive_le32(p) == kEndSignature && archive_le16(p + 20) == w->tail_len - i - kEndSize)
            return int64_t(i);
    }
    return -1;
}

bool zip_probe(const source_probe_t *window)
{
    return find_end(window) >= 0;
}

// Bytes of the source at offset: from the probe window's tail when they lie
// there, else read into scratch.
const uint8_t *bytes_at(archive_t *a, const source_probe_t *w, uint64_t offset, size_t n,
                        uint8_t *scratch)
{
    uint64_t tail_start = w->size - w->tail_len;
    if (offset >= tail_start && offset + n <= w->size)
        return w->tail + (offset - tail_start);
    return source_read(a->source, offset, scratch, n) == 0 ? scratch : nullptr;
}

int add_slot(zip_state_t *st, int32_t item)
{
    if (st->slot_count == st->slot_capacity) {
        int32_t capacity = st->slot_capacity ? st->slot_capacity * 2 : 16;
        auto *grown = static_cast<zip_slot_t *>(
            std::realloc(st->slots, size_t(capacity) * sizeof(zip_slot_t)));
        if (!grown)
            return -1;
        st->slots = grown;
        st->slot_capacity = capacity;
    }
    st->slots[st->slot_count++] = zip_slot_t{item, nullptr, nullptr};
    return 0;
}

int add_dir_slot(void *arg)
{
    return add_slot(static_cast<zip_state_t *>(arg), -1);
}

uint32_t dos_time_to_unix(uint16_t date, uint16_t time)
{
    uint32_t year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    if (month < 1 || month > 12 || day == 0)
        return 0;
    static const uint16_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    uint32_t days = 3652;  // 1970 to 1980
    for (uint32_t y = 1980; y < year; y++)
        days += y % 4 == 0 ? 366 : 365;
    days += kBefore[month - 1] + (month > 2 && year % 4 == 0 ? 1 : 0) + day - 1;
    return days * 86400 + (time >> 11) * 3600u + ((time >> 5) & 63) * 60u + (time & 31) * 2u;
}

// The member's central item, or NULL with the refusal.
const zip_item_t *zip_member_check(archive_t *a, int32_t index, char **error)
{
    zip_state_t *st = state_of(a);
    const archive_entry_t *e = archive_entry_at(a, index);
    int32_t item = e && index < st->slot_count ? st->slots[index].item : -1;
    if (item < 0) {
        *error = util_error_printf("ZIP: not a file");
        return nullptr;
    }
    const zip_item_t *it = &st->items[item];
    if (it->flags & 1) {
        *error = util_error_printf("ZIP: '%s' is encrypted (unsupported)", e->path);
        return nullptr;
    }
    if (it->method != 0 && it->method != 8) {
        *error = util_error_printf("ZIP: '%s' uses compression method %u (unsupported)", e->path,
                                   unsigned(it->method));
        return nullptr;
    }
    if (it->size > ARCHIVE_MEMBER_LIMIT) {
        *error = util_error_printf("ZIP: member declares %llu bytes, over the %u MiB limit",
                                   (unsigned long long)it->size, 1024u);
        return nullptr;
    }
    return it;
}

// Whether the local header's name, local_len bytes at its place, is the one
// the central directory gives: 0 yes, 1 no (with the local name, made
// printable, in shown), -1 when it does not read.
int local_name_differs(archive_t *a, const zip_item_t *it, uint16_t local_len, char *shown,
                       size_t size)
{
    std::vector<uint8_t> names(size_t(local_len) + it->name_len + 1);
    if (source_read(a->source, it->local + kLocalSize, names.data(), local_len) != 0 ||
        source_read(a->source, it->name_at, names.data() + local_len, it->name_len) != 0)
        return -1;
    if (local_len == it->name_len &&
        std::memcmp(names.data(), names.data() + local_len, local_len) == 0)
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < local_len && n + 1 < size; i++)
        shown[n++] = names[i] < 0x20 || names[i] == 0x7F ? '?' : char(names[i]);
    shown[n] = 0;
    return 1;
}

// Where the member's stored bytes begin: 0, or -1 with the message. A local
// header that names the member otherwise than the central directory does is
// damage: which name the data belongs to cannot be told.
int data_offset(archive_t *a, const zip_item_t *it, const char *path, uint64_t *out, char **error)
{
    uint8_t local[kLocalSize];
    if (source_read(a->source, it->local, local, sizeof local) != 0 ||
        archive_le32(local) != kLocalSignature) {
        *error = util_error_printf("ZIP: bad local header at offset %llu",
                                   (unsigned long long)it->local);
        return -1;
    }
    char shown[256];
    int differs = local_name_differs(a, it, archive_le16(local + 26), shown, sizeof shown);
    if (differs < 0) {
        *error = util_error_printf("ZIP: cannot read the local header at offset %llu",
                                   (unsigned long long)it->local);
        return -1;
    }
    if (differs) {
        *error = util_error_printf(
            "ZIP: the local header of '%s' names it '%s' (mismatching local filename)", path,
            shown);
        return -1;
    }
    uint64_t at = it->local + kLocalSize + archive_le16(local + 26) + archive_le16(local + 28);
    uint64_t total = source_size(a->source);
    if (at > total || it->stored > total - at) {
        *error = util_error_printf("ZIP: member data extends past archive end");
        return -1;
    }
    *out = at;
    return 0;
}

void zip_extract(archive_buffer_t *out, archive_t *a, int32_t index, int fork, char **error)
{
    *out = archive_buffer_t{};
    zip_state_t *st = state_of(a);
    if (fork == ARCHIVE_FORK_RSRC) {
        const archive_entry_t *e = archive_entry_at(a, index);
        if (index < st->slot_count && st->slots[index].rsrc)
            archive_buffer_copy(out, st->slots[index].rsrc, e->rsrc_length, error);
        return;
    }
    const zip_item_t *it = zip_member_check(a, index, error);
    uint64_t at = 0;
    if (!it || data_offset(a, it, archive_entry_at(a, index)->path, &at, error) != 0)
        return;
    uint8_t *stored = archive_read_range(a, at, it->stored, "ZIP member", error);
    if (!stored)
        return;
    auto *bytes = static_cast<uint8_t *>(std::malloc(it->size ? it->size : 1));
    if (!bytes) {
        std::free(stored);
        *error = util_error_printf("ZIP: out of memory");
        return;
    }
    int64_t got = -1;
    if (it->method == 8) {
        got = codec_decode_buffer(CODEC_DEFLATE, stored, it->stored, bytes, it->size);
    } else if (it->stored >= it->size) {
        std::memcpy(bytes, stored, it->size);
        got = int64_t(it->size);
    }
    std::free(stored);
    const char *path = archive_entry_at(a, index)->path;
    if (got != int64_t(it->size)) {
        std::free(bytes);
        *error = util_error_printf("ZIP: '%s' does not decode to its stated size", path);
        return;
    }
    if (crc32_update(0, bytes, it->size) != it->crc) {
        std::free(bytes);
        *error = crc_mismatch(path);
        return;
    }
    *out = archive_buffer_t{bytes, it->size, 1};
}

codec_decoder_t *zip_open_decoder(archive_t *a, int32_t index, int fork, char **error)
{
    if (fork == ARCHIVE_FORK_RSRC)
        return nullptr;
    const zip_item_t *it = zip_member_check(a, index, error);
    uint64_t at = 0;
    if (!it || data_offset(a, it, archive_entry_at(a, index)->path, &at, error) != 0)
        return nullptr;
    codec_decoder_spec_t spec{};
    spec.expected_size = it->size;
    spec.exact = 1;
    spec.check_kind = CODEC_CHECK_CRC32;
    spec.check_stated = it->crc;
    return archive_open_range_decoder(a->source, at, it->stored,
                                      it->method ? CODEC_DEFLATE : CODEC_COPY, &spec, "ZIP", error);
}

int zip_prepare(archive_t *a, int32_t index, int fork, char **error)
{
    archive_entry_t *e = &a->members[index];
    if (fork == ARCHIVE_FORK_RSRC || e->data_offset != ARCHIVE_UNKNOWN ||
        e->data_access != ARCHIVE_ACCESS_STORED)
        return 0;
    const zip_item_t *it = zip_member_check(a, index, error);
    uint64_t at = 0;
    if (!it || data_offset(a, it, archive_entry_at(a, index)->path, &at, error) != 0)
        return -1;
    if (it->stored < it->size) {
        *error = util_error_printf("ZIP: stored member '%s' is shorter than its size", e->path);
        return -1;
    }
    e->data_offset = at;
    return 0;
}

// A stored member read whole is checked against its CRC like a deflated one;
// read anywhere else (a disk image mounted from inside) it is a plain range.
source_t *zip_open_source(archive_t *a, int32_t index, int fork, char **error)
{
    const archive_entry_t *e = &a->members[index];
    if (fork == ARCHIVE_FORK_RSRC || e->data_access != ARCHIVE_ACCESS_STORED ||
        e->data_offset == ARCHIVE_UNKNOWN)
        return nullptr;
    const zip_item_t *it = zip_member_check(a, index, error);
    if (!it)
        return nullptr;
    char name[1024];
    archive_member_source_name(a, index, fork, name, sizeof name);
    source_t *s = archive_new_checked_range(a, e->data_offset, e->data_length, name,
                                            CODEC_CHECK_CRC32, it->crc, crc_mismatch(e->path));
    if (!s)
        *error = util_error_printf("ZIP: out of memory");
    return s;
}

// A deflated member's decoding fails in the words its extraction uses.
char *zip_failure_text(archive_t *a, int32_t index, int, int status, codec_decoder_t *)
{
    const char *path = a->members[index].path;
    if (status == CODEC_E_CHECKSUM)
        return crc_mismatch(path);
    return util_error_printf("ZIP: '%s' does not decode to its stated size", path);
}

void zip_close(archive_t *a)
{
    zip_state_t *st = state_of(a);
    if (st) {
        for (int32_t i = 0; i < st->slot_count; i++)
            std::free(st->slots[i].apple);
        std::free(st->slots);
        std::free(st->items);
    }
    std::free(st);
    a->state = nullptr;
}

bool in_mac_dir(const char *path)
{
    size_t n = sizeof kMacDir - 1;
    return std::strncmp(path, kMacDir, n) == 0 && (path[n] == 0 || path[n] == '/');
}

// The folders above a path ("a/b/c" gives "a" and "a/b").
void add_ancestors(std::set<std::string> *folders, const char *path)
{
    for (const char *slash = std::strchr(path, '/'); slash; slash = std::strchr(slash + 1, '/'))
        folders->emplace(path, size_t(slash - path));
}

void zip_pair_appledouble(archive_t *a)
{
    zip_state_t *st = state_of(a);
    uint64_t decoded = 0;
    // A companion not paired for the limits stays listed, with the folders
    // above it, so that its forks and Finder information are not lost unseen.
    std::vector<uint8_t> unpaired(size_t(a->count), 0);
    std::set<std::string> unpaired_folders;
    for (int32_t i = 0; i < a->count; i++) {
        const archive_entry_t *e = &a->members[i];
        if (e->is_dir || !in_mac_dir(e->path) || e->path[sizeof kMacDir - 1] != '/')
            continue;
        const char *rest = e->path + sizeof kMacDir;
        const char *slash = std::strrchr(rest, '/');
        const char *leaf = slash ? slash + 1 : rest;
        if (std::strncmp(leaf, "._", 2) != 0)
            continue;
        char partner[512];
        std::snprintf(partner, sizeof partner, "%.*s%s", int(leaf - rest), rest, leaf + 2);
        int32_t p = archive_find_entry(a, partner);
        if (p < 0 || a->members[p].is_dir)
            continue;
        if (e->data_length > kAppleDoubleLimit || e->data_length > kPairingBudget - decoded) {
            unpaired[size_t(i)] = 1;
            add_ancestors(&unpaired_folders, e->path);
            continue;
        }
        decoded += e->data_length;
        archive_buffer_t bytes{};
        archive_extract_fork(&bytes, a, i, ARCHIVE_FORK_DATA, nullptr);
        applesingle_t parsed;
        if (!bytes.data || !applesingle_check(bytes.data, bytes.length) ||
            applesingle_parse(bytes.data, bytes.length, &parsed) != 0) {
            archive_buffer_free(&bytes);
            continue;
        }
        archive_entry_t *target = &a->members[p];
        archive_join_heads(a, target, e);
        archive_entry_set_finder_info(target, parsed.finder_info.bytes, parsed.finder_info.length);
        zip_slot_t &slot = st->slots[p];
        std::free(slot.apple);
        slot.apple = bytes.data;
        slot.rsrc = parsed.resource_fork.bytes;
        if (slot.rsrc) {
            target->rsrc_length = target->rsrc_packed = parsed.resource_fork.length;
            target->rsrc_offset = ARCHIVE_UNKNOWN;
            target->rsrc_access = ARCHIVE_ACCESS_STORED;
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < a->count; i++) {
        const archive_entry_t *e = &a->members[i];
        bool listed = e->is_dir ? unpaired_folders.count(e->path) != 0 : unpaired[size_t(i)] != 0;
        if (in_mac_dir(e->path) && !listed) {
            std::free(st->slots[i].apple);
            continue;
        }
        a->members[kept] = a->members[i];
        st->slots[kept++] = st->slots[i];
    }
    a->count = st->slot_count = kept;
    archive_index_reset(a);
}

// The length of the central directory record at r (its fixed part there).
uint64_t record_length(const uint8_t *r)
{
    return kCentralSize + uint64_t(archive_le16(r + 28)) + archive_le16(r + 30) +
           archive_le16(r + 32);
}

// The records the directory of size bytes at dir holds one after another
// from its start, the last of them counted even where it is cut short (its
// reading then says what is wrong with it).
uint64_t count_records(const uint8_t *dir, uint64_t size)
{
    uint64_t n = 0;
    for (uint64_t at = 0; size - at >= 4 && archive_le32(dir + at) == kCentralSignature; n++) {
        if (size - at < kCentralSize || record_length(dir + at) > size - at)
            return n + 1;
        at += record_length(dir + at);
    }
    return n;
}

// Reads the Zip64 end record: 0, or -1 with the message.
int read_zip64(archive_t *a, const source_probe_t *w, uint64_t end_at, uint64_t *count,
               uint64_t *dir_size, uint64_t *dir_offset, uint64_t *dir_end, char **error)
{
    uint8_t scratch[56];
    const uint8_t *loc = end_at >= 20 ? bytes_at(a, w, end_at - 20, 20, scratch) : nullptr;
    if (!loc || archive_le32(loc) != kLocatorSignature) {
        *error = util_error_printf("ZIP: Zip64 locator missing");
        return -1;
    }
    uint64_t named = archive_le64(loc + 8);
    const uint8_t *rec = nullptr;
    uint64_t rec_at = 0;
    if (end_at >= 76) {
        rec_at = end_at - 76;
        rec = bytes_at(a, w, rec_at, 56, scratch);
        if (rec && archive_le32(rec) != kEnd64Signature)
            rec = nullptr;
    }
    if (!rec && named <= w->size && w->size - named >= 56) {
        rec_at = named;
        rec = bytes_at(a, w, rec_at, 56, scratch);
        if (rec && archive_le32(rec) != kEnd64Signature)
            rec = nullptr;
    }
    if (!rec) {
        *error = util_error_printf("ZIP: Zip64 end of central directory record missing");
        return -1;
    }
    *count = archive_le64(rec + 32);
    *dir_size = archive_le64(rec + 40);
    *dir_offset = archive_le64(rec + 48);
    *dir_end = rec_at;
    return 0;
}

// The Zip64 extra field's values for the 32-bit fields that are all ones.
void apply_zip64_extra(const uint8_t *extra, size_t length, zip_item_t *it)
{
    for (size_t at = 0; length - at >= 4;) {
        uint16_t id = archive_le16(extra + at), size = archive_le16(extra + at + 2);
        if (size > length - at - 4)
            break;
        if (id == 1) {
            const uint8_t *p = extra + at + 4;
            size_t left = size;
            if (it->size == 0xFFFFFFFF && left >= 8) {
                it->size = archive_le64(p);
                p += 8;
                left -= 8;
            }
            if (it->stored == 0xFFFFFFFF && left >= 8) {
                it->stored = archive_le64(p);
                p += 8;
                left -= 8;
            }
            if (it->local == 0xFFFFFFFF && left >= 8)
                it->local = archive_le64(p);
        }
        at += 4 + size;
    }
}

// Two records naming one local header would decode the same bytes twice
// over: a way to multiply one compressed stream into many members.
int refuse_shared_headers(zip_state_t *st, char **error)
{
    std::vector<uint64_t> locals;
    locals.reserve(st->item_count);
    for (uint32_t i = 0; i < st->item_count; i++)
        locals.push_back(st->items[i].local);
    std::sort(locals.begin(), locals.end());
    auto twice = std::adjacent_find(locals.begin(), locals.end());
    if (twice == locals.end())
        return 0;
    *error = util_error_printf("ZIP: two entries share the local header at offset %llu",
                               (unsigned long long)*twice);
    return -1;
}

int zip_open(archive_t *a, const source_probe_t *w, char **error)
{
    auto *st = static_cast<zip_state_t *>(std::calloc(1, sizeof(zip_state_t)));
    a->state = st;
    if (!st) {
        *error = util_error_printf("ZIP: out of memory");
        return -1;
    }
    int64_t found = find_end(w);
    if (found < 0) {
        *error = util_error_printf("ZIP: no end of central directory record");
        return -1;
    }
    const uint8_t *end = w->tail + found;
    uint64_t end_at = w->size - w->tail_len + uint64_t(found);
    if (archive_le16(end + 4) != 0 || archive_le16(end + 6) != 0) {
        *error = util_error_printf("ZIP: multi-disk archives are not supported");
        return -1;
    }
    uint64_t count = archive_le16(end + 10), dir_size = archive_le32(end + 12),
             dir_offset = archive_le32(end + 16), dir_end = end_at;
    // A field of all ones leaves its value to the Zip64 end record; any
    // other holds a real value. A writer that cannot seek back (zip given a
    // pipe) writes the Zip64 records with real values in the classic ones:
    // a locator right before the end record is read whatever those hold.
    // Only a count of all ones needs no Zip64 record (zip writes exactly
    // 65535 entries so): the directory the classic size and offset give
    // then counts its own records. Where no field needs it, a locator that
    // does not lead anywhere is passed over.
    const bool count_open = count == 0xFFFF, size_open = dir_size == 0xFFFFFFFF,
               offset_open = dir_offset == 0xFFFFFFFF;
    const bool needed = size_open || offset_open;
    bool count_from_dir = false;
    uint8_t scratch[20];
    const uint8_t *loc = end_at >= 20 ? bytes_at(a, w, end_at - 20, 20, scratch) : nullptr;
    if (needed || count_open || (loc && archive_le32(loc) == kLocatorSignature)) {
        uint64_t count64 = 0, size64 = 0, offset64 = 0, end64 = 0;
        char *why = nullptr;
        if (read_zip64(a, w, end_at, &count64, &size64, &offset64, &end64, &why) == 0) {
            // A real value in a classic field is the Zip64 record's own:
            // where they differ, one of the two misstates the directory,
            // and reading by either could leave members out unseen.
            if ((!count_open && count64 != count) || (!size_open && size64 != dir_size) ||
                (!offset_open && offset64 != dir_offset)) {
                *error = util_error_printf(
                    "ZIP: the end records disagree: the classic one counts %llu entries in "
                    "%llu bytes at %llu, the Zip64 one %llu entries in %llu bytes at %llu",
                    (unsigned long long)count, (unsigned long long)dir_size,
                    (unsigned long long)dir_offset, (unsigned long long)count64,
                    (unsigned long long)size64, (unsigned long long)offset64);
                util_free(why);
                return -1;
            }
            count = count64;
            dir_size = size64;
            dir_offset = offset64;
            dir_end = end64;
        } else if (needed) {
            *error = why;
            return -1;
        } else {
            count_from_dir = count_open;
        }
        util_free(why);
    }
    if (dir_size > dir_end) {
        *error = util_error_printf("ZIP: central directory larger than the archive");
        return -1;
    }
    uint64_t dir_start = dir_end - dir_size;
    uint64_t shift = dir_start - dir_offset;  // bytes prepended to the archive
    if (!count_from_dir && dir_size / kCentralSize < count) {
        *error = util_error_printf("ZIP: central directory too small for %llu entries",
                                   (unsigned long long)count);
        return -1;
    }
    uint64_t tail_start = w->size - w->tail_len;
    const uint8_t *dir = nullptr;
    uint8_t *loaded = nullptr;
    if (dir_start >= tail_start)
        dir = w->tail + (dir_start - tail_start);
    else if (!(dir = loaded =
                   archive_read_range(a, dir_start, dir_size, "ZIP central directory", error)))
        return -1;
    if (count_from_dir)
        count = count_records(dir, dir_size);
    st->items = static_cast<zip_item_t *>(std::malloc((count ? count : 1) * sizeof(zip_item_t)));
    int rc = st->items ? 0 : -1;
    if (rc)
        *error = util_error_printf("ZIP: out of memory");
    uint64_t at = 0;
    for (uint64_t i = 0; rc == 0 && i < count; i++) {
        const uint8_t *r = dir + at;
        if (dir_size - at < kCentralSize || archive_le32(r) != kCentralSignature) {
            *error = util_error_printf("ZIP: corrupt central directory record %llu",
                                       (unsigned long long)i);
            rc = -1;
            break;
        }
        uint64_t name_len = archive_le16(r + 28), extra_len = archive_le16(r + 30),
                 record = record_length(r);
        if (record > dir_size - at) {
            *error = util_error_printf("ZIP: central directory record %llu overruns",
                                       (unsigned long long)i);
            rc = -1;
            break;
        }
        zip_item_t it{archive_le16(r + 8),           archive_le16(r + 10), archive_le32(r + 16),
                      archive_le32(r + 20),          archive_le32(r + 24), archive_le32(r + 42),
                      dir_start + at + kCentralSize, uint16_t(name_len)};
        const uint64_t record_at = dir_start + at;
        at += record;
        if (extra_len >= 4)
            apply_zip64_extra(r + kCentralSize + name_len, extra_len, &it);
        it.local += shift;
        const char *name = reinterpret_cast<const char *>(r + kCentralSize);
        bool is_dir = name_len && (name[name_len - 1] == '/' || name[name_len - 1] == '\\');
        char path[512];
        size_t length = 0;
        path[0] = 0;
        for (size_t from = 0; from < name_len;) {
            size_t to = from;
            while (to < name_len && name[to] != '/' && name[to] != '\\')
                to++;
            // "./" names the folder it stands in (bsdtar begins names so).
            bool here = to - from == 1 && name[from] == '.';
            if (to > from && !here)
                archive_path_append(path, sizeof path, &length, name + from, to - from);
            from = to + 1;
        }
        if (!path[0])
            continue;
        // A symbolic link zip -y stored (its data the target's name) is no
        // file; it is left out, and what is extracted says so.
        constexpr uint32_t kUnixHost = 3, kTypeBits = 0170000, kLink = 0120000;
        if (archive_le16(r + 4) >> 8 == kUnixHost &&
            (archive_le32(r + 38) >> 16 & kTypeBits) == kLink) {
            if (archive_note_link(a, path) != 0) {
                rc = -1;
                break;
            }
            continue;
        }
        if (archive_add_parent_dirs(a, path, add_dir_slot, st) != 0) {
            rc = -1;
            break;
        }
        int32_t existing = archive_find_entry(a, path);
        // A Unix host keeps the file's mode in the high half of the attributes.
        uint32_t unix_mode = r[5] == 3 ? archive_le32(r + 38) >> 16 : 0;
        if (is_dir && existing >= 0 && a->members[existing].is_dir) {
            archive_entry_record_mode(&a->members[existing], unix_mode);
            continue;
        }
        uint32_t item = st->item_count++;
        st->items[item] = it;
        archive_entry_t *e = archive_add_entry(a);
        if (!e || add_slot(st, is_dir ? -1 : int32_t(item)) != 0) {
            rc = -1;
            break;
        }
        if (archive_note_head(a, record_at, r, record) != 0) {
            rc = -1;
            break;
        }
        archive_take_heads(a, e);
        std::memcpy(e->path, path, length + 1);
        e->is_dir = is_dir;
        e->mtime = dos_time_to_unix(archive_le16(r + 14), archive_le16(r + 12));
        archive_entry_record_mode(e, unix_mode);
        if (!is_dir) {
            e->data_length = it.size;
            e->data_packed = it.stored;
            e->data_method = uint8_t(it.method);
            e->data_access = it.method == 0 ? ARCHIVE_ACCESS_STORED : ARCHIVE_ACCESS_SEQUENTIAL;
        }
    }
    // A record after the counted ones is a member the count leaves out.
    if (rc == 0 && dir_size - at >= 4 && archive_le32(dir + at) == kCentralSignature) {
        *error = util_error_printf(
            "ZIP: the central directory holds more records than the %llu entries its end "
            "record counts",
            (unsigned long long)count);
        rc = -1;
    }
    std::free(loaded);
    if (rc != 0) {
        if (!*error)
            *error = util_error_printf("ZIP: out of memory");
        return -1;
    }
    if (refuse_shared_headers(st, error) != 0)
        return -1;
    zip_pair_appledouble(a);
    return 0;
}

}  // namespace

const archive_format_ops_t zip_format_ops = {
    "zip",           0,       zip_probe,   zip_open,  zip_extract,      zip_open_decoder,
    zip_open_source, nullptr, zip_prepare, zip_close, zip_failure_text,
};
