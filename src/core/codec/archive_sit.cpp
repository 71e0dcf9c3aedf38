// StuffIt archives, classic ("SIT!" and its kin) and StuffIt 5: the walk of
// their headers into member records and each fork's decoder, one of the
// StuffIt methods. Headers are read through the layer's read window, so
// listing never reads fork data; plainly stored forks are sub-ranges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

// Turns a StuffIt archive of either kind into member records and opens decoders or sources for
// their forks. sit_open looks for both signatures, runs the walk for the one that comes first, and
// then adds one archive entry for each sit_member_t in the same order. That order matters, because
// an entry's index is later used directly to find its record in sit_state_t. Both walks read
// headers through one window, whose pointers are to be used up before the next fetch. Packed forks
// go through sit_open_fork_decoder, while sit_open_source serves plainly stored ones.
constexpr int32_t kMaxRecords = 65536;
// This many folder levels keep their names in a classic path. Files in an 11th level are listed
// under the 10th.
constexpr int kClassicDepth = 10;
constexpr size_t kClassicHeader = 22, kClassicEntry = 112;
// A StuffIt 5 entry header has 48 fixed bytes, and the name starts right after them.
constexpr size_t kSit5Header = 100, kSit5Fixed = 48;
constexpr uint32_t kSit5Magic = 0xA5A5A5A5;

// The StuffIt 5 signature around the end of its year range.
constexpr char kSit5Opening[] = "StuffIt (c)1997-";
constexpr char kSit5Trailing[] = " Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/";
// sit_find_sit5 compares with the literal lengths 16 and 58, so a changed string must fail here
// rather than be matched in part.
static_assert(sizeof kSit5Opening - 1 == 16 && sizeof kSit5Trailing - 1 == 58);

// offset counts from the start of the archive's source, not from the signature. method has been
// cut to its low four bits.
struct sit_fork_t {
    uint32_t length;
    uint32_t packed;
    uint16_t crc;
    uint8_t method;
    uint64_t offset;
};

// sit_open copies as many bytes of path as an archive entry's path holds, so this array must not
// be the smaller of the two.
struct sit_member_t {
    char path[512];
    uint32_t mac_type, mac_creator;
    uint16_t finder_flags;
    sit_fork_t data, rsrc;
    uint8_t has_rsrc, is_dir;
};

struct sit_state_t {
    sit_member_t *records;
    int32_t count, capacity;
};

// offset is where the folder's own header lies, counted from the StuffIt 5 signature. Entries name
// their parent by that same number.
struct sit_folder_t {
    uint32_t offset;
    char path[512];
};

struct sit_folder_map_t {
    sit_folder_t *folders;
    int32_t count, capacity;
};

// Returns where the signature starts, or -1. It need not be at 0, as other bytes may come before
// the archive. An identifier counts only with "rLau" 10 bytes after its start, hence the 14 bytes
// needed at i.
int64_t sit_find_classic(const uint8_t *bytes, size_t length)
{
    static const char kIds[][5] = {"SIT!", "ST46", "ST50", "ST60", "ST65",
                                   "STin", "STi2", "STi3", "STi4"};
    if (length < kClassicHeader)
        return -1;
    for (size_t i = 0; i + 14 <= length; i++) {
        if (std::memcmp(bytes + i + 10, "rLau", 4) != 0)
            continue;
        for (const char *id : kIds)
            if (std::memcmp(bytes + i, id, 4) == 0)
                return int64_t(i);
    }
    return -1;
}

int64_t sit_find_sit5(const uint8_t *bytes, size_t length)
{
    if (length < 80)
        return -1;
    // The first string covers bytes 0 to 15 and the second bytes 20 to 77. The four between them,
    // the end of the year range, may be anything.
    for (size_t i = 0; i + 80 <= length; i++)
        if (std::memcmp(bytes + i, kSit5Opening, 16) == 0 &&
            std::memcmp(bytes + i + 20, kSit5Trailing, 58) == 0)
            return int64_t(i);
    return -1;
}

bool sit_probe(const source_probe_t *w)
{
    return sit_find_classic(w->head, w->head_len) >= 0 || sit_find_sit5(w->head, w->head_len) >= 0;
}

// The returned pointer holds until the next call, since growing the list may move the records. A
// new record has no forks, and its resource offset is ARCHIVE_UNKNOWN until a walk sets it.
sit_member_t *sit_new_record(sit_state_t *st, char **error)
{
    if (st->count >= kMaxRecords) {
        *error = util_error_printf("SIT: too many files in archive (limit %d)", int(kMaxRecords));
        return nullptr;
    }
    if (st->count == st->capacity) {
        int32_t capacity = st->capacity ? st->capacity * 2 : 16;
        auto *grown = static_cast<sit_member_t *>(
            std::realloc(st->records, size_t(capacity) * sizeof(sit_member_t)));
        if (!grown) {
            *error = util_error_printf("SIT: out of memory growing entry list");
            return nullptr;
        }
        st->records = grown;
        st->capacity = capacity;
    }
    sit_member_t *r = &st->records[st->count++];
    *r = sit_member_t{};
    r->rsrc.offset = ARCHIVE_UNKNOWN;
    return r;
}

// Resource and data fields lie side by side in the entry: unpacked lengths at 84 and 88, packed
// lengths at 92 and 96, CRCs at 100 and 102, and methods in bytes 0 and 1. The caller supplies the
// offset, as the header doesn't state it.
sit_fork_t classic_fork(const uint8_t *h, bool rsrc, uint64_t offset)
{
    int at = rsrc ? 0 : 4;
    return sit_fork_t{archive_be32(h + 84 + at), archive_be32(h + 92 + at),
                      archive_be16(h + (rsrc ? 100 : 102)), uint8_t(h[rsrc ? 0 : 1] & 15), offset};
}

int sit_walk_classic(sit_state_t *st, archive_window_t *w, uint64_t start, char **error)
{
    const uint8_t *h = archive_window_get(w, start, kClassicHeader);
    if (!h) {
        *error = util_error_printf("SIT classic: archive too small");
        return -1;
    }
    // The count and the length are copied out now because h is pointed at the first entry in the
    // loop.
    uint32_t top = archive_be16(h + 4);
    uint64_t length = archive_be32(h + 6);
    char names[kClassicDepth][64];
    size_t name_lengths[kClassicDepth];
    int depth = 0;
    // Folders past the deepest kept are flattened into it; their ends must
    // not close the kept ones.
    uint32_t ignored = 0;
    // Counts finished top-level items, as the header does. For a folder with one file followed by
    // a loose file, top is 2: the inner file is at depth 1 and adds nothing, the folder's end
    // makes it 1 and the loose file makes it 2.
    uint32_t finished = 0;
    uint64_t at = start + kClassicHeader;
    while (finished < top) {
        h = archive_window_get(w, at, kClassicEntry);
        if (!h)
            break;
        // Every entry header carries its own CRC: a damaged length or marker
        // would otherwise send the walk astray without a word.
        if (archive_be16(h + 110) != crc16_arc_update(0, h, 110)) {
            *error = util_error_printf("SIT classic: entry header CRC mismatch at offset %llu",
                                       (unsigned long long)(at - start));
            return -1;
        }
        uint8_t rm = h[0], dm = h[1];
        // Names are cut at 63 bytes, which keeps them inside the 64-byte rows of names.
        size_t name_length = h[2] < 63 ? h[2] : 63;
        // Joins the names of the open folders and, with own set, the current entry's name. It
        // reads that name through h, so it must run before h is fetched again.
        auto path_of = [&](char *path, int levels, bool own) {
            size_t n = 0;
            path[0] = 0;
            for (int i = 0; i < levels; i++)
                archive_path_append(path, 512, &n, names[i], name_lengths[i]);
            if (own)
                archive_path_append(path, 512, &n, reinterpret_cast<const char *>(h + 3),
                                    name_length);
        };
        // From here on at points past the entry header: at the forks of a file, or at the first
        // entry inside a folder.
        at += kClassicEntry;
        if (rm == 32 || dm == 32) {
            if (depth < kClassicDepth) {
                std::memcpy(names[depth], h + 3, name_length);
                name_lengths[depth] = name_length;
                sit_member_t *r = sit_new_record(st, error);
                if (!r)
                    return -1;
                // The folder's name is already in names[depth], so depth + 1 levels give its full
                // path; depth itself is raised afterwards.
                path_of(r->path, depth + 1, false);
                r->is_dir = 1;
                depth++;
            } else {
                ignored++;
            }
            continue;
        }
        if (rm == 33 || dm == 33) {
            // Ends of flattened folders are used up first. With 10 folders open and an 11th
            // ignored, the first end lowers ignored to 0 and the next one closes the 10th.
            if (ignored > 0) {
                ignored--;
                continue;
            }
            // An end at depth 1 closes a top-level folder, so this is where that folder is
            // counted, not at its start.
            if (depth <= 1)
                finished++;
            if (depth > 0)
                depth--;
            continue;
        }
        if (rm >= 34 || dm >= 34) {
            if (depth == 0)
                finished++;
            continue;
        }
        uint64_t rsrc_packed = archive_be32(h + 92), data_packed = archive_be32(h + 96);
        // The sum is made in 64 bits, so two large 32-bit lengths cannot wrap round and pass the
        // test.
        if (rsrc_packed + data_packed > w->total - at) {
            *error = util_error_printf("SIT classic: fork data extends past archive end");
            return -1;
        }
        sit_member_t *r = sit_new_record(st, error);
        if (!r)
            return -1;
        path_of(r->path, depth, true);
        r->mac_type = archive_be32(h + 66);
        r->mac_creator = archive_be32(h + 70);
        r->finder_flags = archive_be16(h + 74);
        // The resource fork comes first. With at 134 and packed lengths of 100 and 50, the
        // resource fork is at 134, the data fork at 234 and the next entry at 284.
        r->rsrc = classic_fork(h, true, at);
        r->data = classic_fork(h, false, at + rsrc_packed);
        r->has_rsrc = r->rsrc.length != 0;
        if (depth == 0)
            finished++;
        at += rsrc_packed + data_packed;
    }
    // The header's count and length must both be met: members past an end
    // that comes too early would be lost without a word.
    if (finished < top) {
        *error = util_error_printf("SIT classic: the archive ends after %u of its %u entries",
                                   finished, top);
        return -1;
    }
    if (at - start < length) {
        *error = util_error_printf(
            "SIT classic: the entries end at offset %llu, before the archive's length %llu",
            (unsigned long long)(at - start), (unsigned long long)length);
        return -1;
    }
    return 0;
}

// The walk must add a folder before it meets the folder's contents, since sit_folder_path finds
// only what is already in the map.
int sit_folder_add(sit_folder_map_t *map, uint32_t offset, const char *path)
{
    if (map->count == map->capacity) {
        int32_t capacity = map->capacity ? map->capacity * 2 : 16;
        auto *grown = static_cast<sit_folder_t *>(
            std::realloc(map->folders, size_t(capacity) * sizeof(sit_folder_t)));
        if (!grown)
            return -1;
        map->folders = grown;
        map->capacity = capacity;
    }
    sit_folder_t &f = map->folders[map->count++];
    f.offset = offset;
    std::snprintf(f.path, sizeof f.path, "%s", path);
    return 0;
}

// Offset 0 means the top level and gives an empty path, as does an offset not in the map. The
// result points into the map and may be lost when the next folder is added, so callers copy it.
const char *sit_folder_path(const sit_folder_map_t *map, uint32_t offset)
{
    for (int32_t i = 0; offset && i < map->count; i++)
        if (map->folders[i].offset == offset)
            return map->folders[i].path;
    return "";
}

// Header 1's CRC-16 with its own field taken as zero; -1 without memory.
int32_t sit5_header_crc(const uint8_t *h, size_t length)
{
    // The CRC field is blanked in a copy because h points into the read window, which is const and
    // still in use by the caller. length must be at least 34 to hold that field, and the walk has
    // already asked for 48. The wider return type keeps -1 apart from the CRCs, which run from 0
    // to 65535.
    auto *copy = static_cast<uint8_t *>(std::malloc(length));
    if (!copy)
        return -1;
    std::memcpy(copy, h, length);
    copy[32] = copy[33] = 0;
    uint16_t crc = crc16_arc_update(0, copy, length);
    std::free(copy);
    return crc;
}

int sit_walk_sit5(sit_state_t *st, archive_window_t *w, uint64_t base, sit_folder_map_t *map,
                  char **error)
{
    const uint64_t total = w->total;
    const uint8_t *h = archive_window_get(w, base, kSit5Header);
    if (!h) {
        *error = util_error_printf("SIT5: archive too small (%llu bytes)",
                                   (unsigned long long)(total - base));
        return -1;
    }
    uint64_t pending = archive_be16(h + 92);
    uint64_t offset = archive_be32(h + 94);
    // offset counts from the signature, while at and pos count from the start of the source. Each
    // pass moves offset on by at least the 48 bytes of a header, so the walk ends at the end of
    // the source at the latest, whatever the counts say.
    while (pending != 0 && offset != 0 && base + offset + kSit5Fixed <= total) {
        const uint64_t at = base + offset;
        const unsigned where = unsigned(offset);
        h = archive_window_get(w, at, kSit5Fixed);
        if (!h) {
            *error = util_error_printf("SIT5: cannot read entry header at offset %u", where);
            return -1;
        }
        if (archive_be32(h) != kSit5Magic) {
            *error = util_error_printf("SIT5: invalid entry magic at offset %u", where);
            return -1;
        }
        int version = h[4];
        if (version != 1 && version != 3) {
            *error = util_error_printf("SIT5: unsupported entry version %d", version);
            return -1;
        }
        uint32_t length = archive_be16(h + 6);
        uint32_t name_length = archive_be16(h + 30);
        if (length > total - at) {
            *error = util_error_printf("SIT5: header1 extends past archive end");
            return -1;
        }
        // Makes sure that the name, copied from byte 48 on, lies inside the header whose CRC is
        // checked next.
        if (length < kSit5Fixed + name_length) {
            *error = util_error_printf(
                "SIT5: header1 length %u is shorter than its fixed fields and name", length);
            return -1;
        }
        // The first fetch covered just the fixed part. length comes from 16 bits and is at most
        // 65535, which fits the 131072-byte window.
        h = archive_window_get(w, at, length);
        int32_t crc = h ? sit5_header_crc(h, length) : -1;
        if (crc < 0) {
            *error = util_error_printf("SIT5: out of memory for header CRC");
            return -1;
        }
        if (uint32_t(crc) != archive_be16(h + 32)) {
            *error = util_error_printf("SIT5: header CRC mismatch at offset %u", where);
            return -1;
        }
        uint8_t flags = h[9];
        bool folder = flags & 0x40;
        uint32_t data_length = archive_be32(h + 34);
        // This length marks an entry that is no member: its header is stepped over and nothing is
        // recorded for it.
        if (data_length == 0xFFFFFFFF) {
            if (folder)
                pending++;
            offset += length;
            continue;
        }
        // Everything of header 1 the entry still needs, before the window moves.
        char name[256];
        size_t name_used = name_length < 255 ? name_length : 255;
        std::memcpy(name, h + kSit5Fixed, name_used);
        uint32_t parent = archive_be32(h + 26);
        // The offset stays 0 until the end of the second header is known, as the forks start
        // there.
        sit_fork_t data{data_length, archive_be32(h + 38), archive_be16(h + 42),
                        uint8_t(h[46] & 15), 0};
        // Bytes 46 and 47 are read in two ways. For a folder they are one big-endian count, so 1
        // and 2 give 258; for a file byte 46 holds the method and byte 47 takes part in the
        // encryption test. Both readings are made now, before the window moves.
        uint32_t entries = uint32_t(h[46]) << 8 | h[47];
        bool encrypted = (flags & 0x20) && data_length != 0 && h[47] != 0;

        uint64_t pos = at + length;
        const uint8_t *h2 = archive_window_get(w, pos, 32);
        if (!h2) {
            *error = util_error_printf("SIT5: header2 extends past archive end");
            return -1;
        }
        bool rsrc_follows = h2[1] & 1;
        uint32_t mac_type = archive_be32(h2 + 4), mac_creator = archive_be32(h2 + 8);
        uint16_t finder_flags = archive_be16(h2 + 12);
        // The second header takes 36 bytes in version 1 and 32 in version 3.
        pos += 32 + (version == 1 ? 4 : 0);
        sit_fork_t rsrc{0, 0, 0, 0, ARCHIVE_UNKNOWN};
        if (rsrc_follows) {
            const uint8_t *info = archive_window_get(w, pos, 14);
            if (!info) {
                *error = util_error_printf("SIT5: resource info past archive end");
                return -1;
            }
            rsrc = sit_fork_t{archive_be32(info), archive_be32(info + 4), archive_be16(info + 8),
                              uint8_t(info[12] & 15), 0};
            // Byte 13 of the resource info says how many more bytes follow it, and they are
            // skipped. pos may now lie past the end of the source, which is checked for files
            // before the forks are placed.
            pos += 14 + info[13];
        }
        size_t n = 0;
        char path[512];
        // The parent's path is copied first and the entry's own name is appended to it. If the
        // folder at offset 100 is "Docs", an entry "readme" with parent 100 becomes "Docs/readme".
        std::snprintf(path, sizeof path, "%s", sit_folder_path(map, parent));
        n = std::strlen(path);
        archive_path_append(path, sizeof path, &n, name, name_used);
        if (folder) {
            if (sit_folder_add(map, uint32_t(offset), path) != 0) {
                *error = util_error_printf("SIT5: out of memory growing the folder map");
                return -1;
            }
            sit_member_t *r = sit_new_record(st, error);
            if (!r)
                return -1;
            std::memcpy(r->path, path, sizeof path);
            r->is_dir = 1;
            pending += entries;
            // A folder has no fork data, so the next entry follows its headers directly.
            offset = pos - base;
            continue;
        }
        if (encrypted) {
            *error = util_error_printf("SIT5: encrypted entries are not supported");
            return -1;
        }
        uint64_t stored = uint64_t(rsrc.packed) + data.packed;
        // pos is compared first because total - pos is unsigned and would wrap to a huge number if
        // pos were past the end.
        if (pos > total || stored > total - pos) {
            *error = util_error_printf("SIT5: fork data extends past archive end");
            return -1;
        }
        sit_member_t *r = sit_new_record(st, error);
        if (!r)
            return -1;
        std::memcpy(r->path, path, sizeof path);
        r->mac_type = mac_type;
        r->mac_creator = mac_creator;
        r->finder_flags = finder_flags;
        // The resource fork comes first here too: with pos at 1000 and packed lengths of 200 and
        // 300, the forks are at 1000 and 1200, and the next entry is at 1500.
        rsrc.offset = pos;
        data.offset = pos + rsrc.packed;
        r->rsrc = rsrc;
        r->data = data;
        r->has_rsrc = rsrc_follows && rsrc.length != 0;
        pending--;
        offset = pos + stored - base;
    }
    return 0;
}

void sit_close(archive_t *archive)
{
    auto *st = static_cast<sit_state_t *>(archive->state);
    if (st)
        std::free(st->records);
    std::free(st);
    archive->state = nullptr;
}

void sit_fill_fork(const sit_fork_t &f, uint64_t *length, uint64_t *packed, uint8_t *method,
                   int32_t *access, uint64_t *offset)
{
    *length = f.length;
    *packed = f.packed;
    *method = f.method;
    // A method 0 fork with fewer packed bytes than its length is not treated as stored. It goes to
    // the decoder path, where sit_open_fork_decoder refuses it with an error.
    bool plain = f.method == 0 && f.packed >= f.length;
    *access = plain ? ARCHIVE_ACCESS_STORED : ARCHIVE_ACCESS_SEQUENTIAL;
    *offset = f.offset;
}

int sit_open(archive_t *archive, const source_probe_t *window, char **error)
{
    int64_t classic = sit_find_classic(window->head, window->head_len);
    int64_t sit5 = sit_find_sit5(window->head, window->head_len);
    if (classic < 0 && sit5 < 0) {
        *error = util_error_printf("SIT: no valid StuffIt signature found");
        return -1;
    }
    auto *st = static_cast<sit_state_t *>(std::calloc(1, sizeof(sit_state_t)));
    archive_window_t w{};
    // archive->state is still unset here, so st is freed on the spot. After the assignment below,
    // sit_close is what frees it, also when a walk fails.
    if (!st || archive_window_open(&w, archive->source) != 0) {
        std::free(st);
        *error = util_error_printf("SIT: out of memory");
        return -1;
    }
    archive->state = st;
    int rc;
    // If both signatures are found, the earlier one wins. At least one is there, so the other
    // branch never gets a sit5 of -1.
    if (classic >= 0 && (sit5 < 0 || classic < sit5)) {
        rc = sit_walk_classic(st, &w, uint64_t(classic), error);
    } else {
        sit_folder_map_t map{};
        rc = sit_walk_sit5(st, &w, uint64_t(sit5), &map, error);
        std::free(map.folders);
    }
    archive_window_close(&w);
    if (rc != 0)
        return -1;
    // Folders get an entry as well. Leaving out any record would shift the later ones and make
    // sit_fork_of return another member's fork.
    for (int32_t i = 0; i < st->count; i++) {
        const sit_member_t &r = st->records[i];
        archive_entry_t *e = archive_add_entry(archive);
        if (!e) {
            *error = util_error_printf("SIT: out of memory");
            return -1;
        }
        std::memcpy(e->path, r.path, sizeof e->path);
        e->is_dir = r.is_dir;
        if (r.is_dir)
            continue;
        e->mac_type = r.mac_type;
        e->mac_creator = r.mac_creator;
        e->finder_flags = r.finder_flags;
        sit_fill_fork(r.data, &e->data_length, &e->data_packed, &e->data_method, &e->data_access,
                      &e->data_offset);
        if (r.has_rsrc)
            sit_fill_fork(r.rsrc, &e->rsrc_length, &e->rsrc_packed, &e->rsrc_method,
                          &e->rsrc_access, &e->rsrc_offset);
    }
    return 0;
}

codec_decoder_t *sit_open_fork_decoder(const sit_fork_t *f, source_t *source, char **error)
{
    // Checked before a decoder is made, so a damaged length is refused without reading fork data.
    if (f->length > ARCHIVE_MEMBER_LIMIT) {
        *error = util_error_printf("SIT: fork declares %u bytes, over the %u MiB limit",
                                   unsigned(f->length), 1024u);
        return nullptr;
    }
    static constexpr struct {
        uint8_t method;
        uint32_t codec;
    } kMethods[] = {
        {0, CODEC_COPY}, {1, CODEC_RLE90},  {2, CODEC_SIT2},
        {3, CODEC_SIT3}, {13, CODEC_SIT13}, {15, CODEC_SIT15},
    };
    const auto *m = std::find_if(std::begin(kMethods), std::end(kMethods),
                                 [&](const auto &row) { return row.method == f->method; });
    if (m == std::end(kMethods)) {
        *error = util_error_printf("SIT: unsupported compression method %d", int(f->method));
        return nullptr;
    }
    uint64_t input = f->packed;
    if (f->method == 0) {
        if (f->packed < f->length) {
            *error = util_error_printf("SIT: method 0 packed (%u) < raw (%u)", unsigned(f->packed),
                                       unsigned(f->length));
            return nullptr;
        }
        // Stored forks may have more packed bytes than their length, and the surplus is left
        // unread: with 1000 packed and a length of 900, the decoder is given 900 bytes.
        input = f->length;
    }
    codec_decoder_spec_t spec{};
    spec.expected_size = f->length;
    spec.exact = 1;
    // Forks of the other methods must match the entry's CRC-16 once decoded. For method 15 the
    // stated CRC is not passed on.
    if (f->method != 15) {
        spec.check_kind = CODEC_CHECK_CRC16_ARC;
        spec.check_stated = f->crc;
    }
    return archive_open_range_decoder(source, f->offset, input, m->codec, &spec, "SIT", error);
}

// index is the archive entry's index and is not checked against the count. The pointer leads into
// the records and is good until sit_close frees them.
const sit_fork_t *sit_fork_of(archive_t *archive, int32_t index, int fork)
{
    const sit_member_t &r = static_cast<sit_state_t *>(archive->state)->records[index];
    return fork == ARCHIVE_FORK_RSRC ? &r.rsrc : &r.data;
}

codec_decoder_t *sit_open_decoder(archive_t *archive, int32_t index, int fork, char **error)
{
    return sit_open_fork_decoder(sit_fork_of(archive, index, fork), archive->source, error);
}

void sit_extract(archive_buffer_t *out, archive_t *archive, int32_t index, int fork, char **error)
{
    *out = archive_buffer_t{};
    const sit_fork_t *f = sit_fork_of(archive, index, fork);
    codec_decoder_t *d = sit_open_fork_decoder(f, archive->source, error);
    // Without a decoder, the error has been set and out stays empty. archive_decode_fork frees the
    // decoder whether or not it succeeds.
    if (d)
        archive_decode_fork(out, d, f->length, "SIT", nullptr, nullptr, error);
}

char *sit_crc_mismatch(archive_t *archive, int32_t index, int fork)
{
    return util_error_printf("SIT: '%s' %s fork CRC mismatch", archive->members[index].path,
                             fork == ARCHIVE_FORK_RSRC ? "resource" : "data");
}

// A stored fork read whole is checked against its CRC as a packed one is;
// read anywhere else it is a plain range.
source_t *sit_open_source(archive_t *archive, int32_t index, int fork, char **error)
{
    const archive_entry_t *e = &archive->members[index];
    bool rsrc = fork == ARCHIVE_FORK_RSRC;
    uint64_t offset = rsrc ? e->rsrc_offset : e->data_offset;
    // Null without an error sends the fork down the general path, where sit_open_decoder is used.
    if ((rsrc ? e->rsrc_access : e->data_access) != ARCHIVE_ACCESS_STORED ||
        offset == ARCHIVE_UNKNOWN)
        return nullptr;
    char name[1024];
    archive_member_source_name(archive, index, fork, name, sizeof name);
    // The mismatch text is made in advance, as the range takes ownership of it and may need it
    // long after this call.
    source_t *s = archive_new_checked_range(
        archive, offset, rsrc ? e->rsrc_length : e->data_length, name, CODEC_CHECK_CRC16_ARC,
        sit_fork_of(archive, index, fork)->crc, sit_crc_mismatch(archive, index, fork));
    if (!s)
        *error = util_error_printf("SIT: out of memory");
    return s;
}

char *sit_failure_text(archive_t *archive, int32_t index, int fork, int status,
                       codec_decoder_t *decoder)
{
    // A failed checksum is reported with the member's path and fork, in the same words a stored
    // fork uses; other failures keep the decoder's own words.
    if (status == CODEC_E_CHECKSUM)
        return sit_crc_mismatch(archive, index, fork);
    return util_error_printf("SIT: %s", archive_decoder_words(decoder, status));
}

}  // namespace

const archive_format_ops_t sit_format_ops = {
    "sit",           0,       sit_probe, sit_open,  sit_extract,      sit_open_decoder,
    sit_open_source, nullptr, nullptr,   sit_close, sit_failure_text,
};
