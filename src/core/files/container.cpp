// Containers: the shared reference counting and listing, the archive
// container over the archive layer, the disk container over partition maps
// and file-system readers, and their rows in the image format registry.
#include "core/files/container.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/codec/archive.h"
#include "core/files/fs_reader.h"
#include "core/files/image_source.h"
#include "core/files/index_print.h"
#include "core/files/vfs.h"
#include "core/object/obj_ref.h"
#include "core/storage/image_format.h"
#include "core/storage/macroman.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/util.h"
#include "core/storage/volume.h"

namespace {

// -ESTALE, the archive the print is of named as changed since it was read.
int changed_since_read(source_t *print)
{
    // A host file's source is named by its real path, then '@' and more.
    const std::string name = source_name(print);
    const size_t at = name.rfind('@');
    char text[600];
    std::snprintf(text, sizeof text, "'%s' was changed since it was read",
                  name.substr(0, at == std::string::npos ? name.size() : at).c_str());
    source_note_failure(text);
    return -ESTALE;
}

}  // namespace

container_t *container_new(const vfs_container_t *ops, void *state, source_t *source)
{
    auto *c = static_cast<container_t *>(std::calloc(1, sizeof(container_t)));
    if (!c)
        return nullptr;
    c->ops = ops;
    c->state = state;
    c->source = source_retain(source);
    c->refs = 1;
    return c;
}

void container_retain(container_t *c)
{
    if (c)
        c->refs++;
}

void container_release(container_t *c)
{
    if (!c || --c->refs > 0)
        return;
    if (c->ops->close)
        c->ops->close(c);
    source_release(c->source);
    source_release(c->print);
    std::free(c);
}

void container_set_print(container_t *c, source_t *print)
{
    if (!c)
        return;
    source_release(c->print);
    c->print = source_retain(print);
}

namespace {

// A member read through its container's print, with what its record was
// read from (none where the reader keeps no account of it).
struct checked_t {
    source_t *print;
    archive_head_t *heads;
    size_t count;
};

// Bytes read from a file no longer of the identity it was indexed at, a
// failure met where the file no longer reads as its index was read, or a
// read that reaches the member's end where its record no longer reads so
// (a rewrite in place that moved names while it was read, which a stick's
// times may not tell), are the file's change, said so (never served as the
// member's).
int64_t checked_read(source_t *source, uint64_t offset, void *buffer, uint64_t length)
{
    auto *checked = static_cast<checked_t *>(source->impl);
    int64_t n = source_read_some(source->parent, offset, buffer, length);
    if (n == -11)
        return n;
    if (!index_print_same_file(checked->print) || (n < 0 && !index_print_unchanged(checked->print)))
        return changed_since_read(checked->print);
    if (n > 0 && offset + uint64_t(n) >= source_size(source) &&
        !index_print_holds(checked->print, checked->heads, checked->count))
        return changed_since_read(checked->print);
    return n;
}

void checked_destroy(source_t *source)
{
    auto *checked = static_cast<checked_t *>(source->impl);
    source_release(checked->print);
    std::free(checked->heads);
    std::free(checked);
}

constexpr source_ops_t kCheckedOps = {.read = checked_read,
                                      .size = source_parent_size,
                                      .name = source_parent_name,
                                      .compression = source_parent_compression,
                                      .destroy = checked_destroy,
                                      .fetch = nullptr,
                                      .extent = source_parent_extent};

}  // namespace

int container_list_all(container_t *c, const char *path, vfs_entry_t **entries, size_t *count)
{
    if (!c || !entries || !count)
        return -EINVAL;
    *entries = nullptr;
    *count = 0;
    size_t capacity = 64;
    for (;;) {
        auto *array =
            static_cast<vfs_entry_t *>(std::calloc(capacity ? capacity : 1, sizeof(vfs_entry_t)));
        if (!array)
            return -ENOMEM;
        size_t total = 0;
        int rc = c->ops->list(c, path ? path : "", array, capacity, &total);
        if (rc < 0) {
            std::free(array);
            return rc;
        }
        if (total <= capacity) {
            *entries = array;
            *count = total;
            return 0;
        }
        std::free(array);
        capacity = total;
    }
}

int container_vouch(container_t *c, const char *path, uint64_t line, bool every)
{
    return c && c->print && c->ops->vouch ? c->ops->vouch(c, path ? path : "", line, every) : -1;
}

int container_stat(container_t *c, const char *path, vfs_entry_t *out)
{
    if (!c || !out)
        return -EINVAL;
    std::memset(out, 0, sizeof *out);
    return c->ops->stat(c, path ? path : "", out);
}

source_t *container_open_member(container_t *c, const char *path, int fork, int *error)
{
    int local = 0;
    if (!error)
        error = &local;
    *error = 0;
    if (!c) {
        *error = -EINVAL;
        return nullptr;
    }
    return c->ops->open_member(c, path ? path : "", fork, error);
}

void finder_info_pack(uint32_t type, uint32_t creator, uint16_t flags, uint8_t out[32])
{
    std::memset(out, 0, 32);
    for (int i = 0; i < 4; i++) {
        out[i] = (uint8_t)(type >> (24 - 8 * i));
        out[4 + i] = (uint8_t)(creator >> (24 - 8 * i));
    }
    out[8] = (uint8_t)(flags >> 8);
    out[9] = (uint8_t)flags;
}

// ---------------------------------------------------------------------------
// Archive container

bool archive_format_is_mac(const char *format)
{
    if (!format)
        return false;
    for (const char *m : {"sit", "cpt", "hqx", "bin"})
        if (!std::strcmp(format, m))
            return true;
    return false;
}

void archive_member_display_name(const char *format, const char *path, char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    buffer[0] = 0;
    if (!path)
        return;
    if (!archive_format_is_mac(format)) {
        std::snprintf(buffer, size, "%s", path);
        return;
    }
    size_t used = 0;
    for (const char *p = path; used + 1 < size;) {
        const char *slash = std::strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : std::strlen(p);
        if (p != path) {
            buffer[used++] = '/';
            buffer[used] = 0;
        }
        used += macroman_to_utf8_name(reinterpret_cast<const uint8_t *>(p), n, buffer + used,
                                      size - used);
        if (!slash)
            break;
        p = slash + 1;
    }
}

const char *archive_path_prefix(const char *member, const char *query, bool mac)
{
    if (!member || !query)
        return nullptr;
    const char *m = member, *q = query;
    for (;;) {
        const char *ms = std::strchr(m, '/'), *qs = std::strchr(q, '/');
        size_t mn = ms ? (size_t)(ms - m) : std::strlen(m);
        size_t qn = qs ? (size_t)(qs - q) : std::strlen(q);
        if (mac) {
            if (mn >= 1536 || qn >= 1536)
                return nullptr;
            char a[1536], b[1536];
            std::memcpy(a, m, mn);
            a[mn] = 0;
            std::memcpy(b, q, qn);
            b[qn] = 0;
            if (!macroman_name_compare(a, b))
                return nullptr;
        } else if (mn != qn || std::memcmp(m, q, mn) != 0) {
            return nullptr;
        }
        if (!qs)
            return m + mn;
        if (!ms)
            return nullptr;
        m = ms + 1;
        q = qs + 1;
    }
}

bool archive_path_matches(const char *format, const char *member, const char *query)
{
    if (!member || !query)
        return false;
    if (!*query)
        return !*member;
    const char *end = archive_path_prefix(member, query, archive_format_is_mac(format));
    return end && !*end;
}

namespace {

// A name a folder of the archive lists: the member it is first had from,
// and where in that member's path it stands.
struct listed_t {
    int32_t member;
    uint16_t at, length;  // the length cut to the longest name an entry holds
    bool is_dir;          // a folder the member's path runs through, else the member
};

// A folder of the archive as its members' paths give it: the first member
// whose path runs through it (what a look at it is named from) and what it
// lists, in the members' order, each name once.
struct folder_t {
    int32_t first = -1;
    std::vector<listed_t> listed;
    std::unordered_set<std::string_view> seen;  // while the index is built
};

// The members' paths indexed once when the archive is opened, so that a
// look at a member, a folder's listing and a member's opening cost the same
// whatever the archive's size. Paths are keyed by their bytes; a Mac
// archive's are keyed folded as well, as the Finder compares names: a path
// spelt as a member spells it finds that member, and only a path that no
// member spells so is found by its fold (two members whose names fold to
// one are each read under their own).
struct archive_keys_t {
    std::unordered_map<std::string, int32_t> members;   // each path's first member
    std::unordered_map<std::string, folder_t> folders;  // "" is the root
};

struct archive_index_t {
    archive_keys_t exact, folded;  // folded: a Mac archive's alone
};

struct archive_state_t {
    archive_t *archive;
    const char *format;
    bool mac;
    char **names;
    int32_t count;
    archive_index_t *index;
    uint64_t *vouched;     // each member's: the line its record last read as indexed in
    uint64_t end_vouched;  // the same for where the members end
    uint64_t all_vouched;  // the same for every member's
    // The changes the kernel had told of the file (index_print_changes)
    // when every record was last read as indexed: kFileWatchUntold for none.
    uint64_t all_read_at;
};

archive_state_t *astate(container_t *c)
{
    return static_cast<archive_state_t *>(c->state);
}

// Leading slashes skipped, trailing ones removed: false when too long.
bool norm_path(const char *path, char out[1536])
{
    while (*path == '/')
        path++;
    size_t n = std::strlen(path);
    if (n >= 1536)
        return false;
    std::memcpy(out, path, n + 1);
    while (n && out[n - 1] == '/')
        out[--n] = 0;
    return true;
}

const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void member_entry(archive_state_t *s, int32_t i, const char *name, vfs_entry_t *out)
{
    const archive_entry_t *e = archive_entry_at(s->archive, i);
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%s", name);
    out->is_dir = e->is_dir;
    out->mode = e->mode;
    if (e->is_dir)
        return;
    out->data_length = e->data_length;
    out->rsrc_length = e->rsrc_length;
    out->mtime = e->mtime;
    out->type = e->mac_type;
    out->creator = e->mac_creator;
    out->finder_flags = e->finder_flags;
    out->has_finder_info = e->mac_type || e->mac_creator || e->finder_flags;
    out->access = e->data_access;
}

// A path as the folded keys key it: a Mac archive's names folded as they
// are compared.
std::string folded_key(const char *path, size_t length)
{
    std::string key(path, length);
    macroman_path_fold(path, length, key.data());
    return key;
}

// What the member's path from at lists in folder: its next name, once.
void index_listed(folder_t &folder, int32_t member, const char *path, size_t at)
{
    const char *rest = path + at;
    const char *slash = std::strchr(rest, '/');
    size_t n = slash ? (size_t)(slash - rest) : std::strlen(rest);
    if (!n)
        return;
    const size_t cut = n > 255 ? 255 : n;
    if (folder.seen.emplace(rest, cut).second)
        folder.listed.push_back({member, uint16_t(at), uint16_t(cut), slash != nullptr});
}

// Every member's path, and every folder a path runs through (each folder
// named by a path up to one of its slashes), indexed in the members' order
// under keys.
void index_keys(const archive_state_t *s, bool fold, archive_keys_t &keys)
{
    for (int32_t i = 0; i < s->count; i++) {
        const char *path = s->names[i];
        const size_t n = std::strlen(path);
        const std::string key = fold ? folded_key(path, n) : std::string(path, n);
        if (n)
            keys.members.emplace(key, i);
        index_listed(keys.folders[std::string()], i, path, 0);
        for (size_t at = 1; at < n; at++) {
            if (path[at] != '/')
                continue;
            folder_t &folder = keys.folders[key.substr(0, at)];
            if (folder.first < 0)
                folder.first = i;
            index_listed(folder, i, path, at + 1);
        }
    }
    for (auto &entry : keys.folders)
        std::unordered_set<std::string_view>().swap(entry.second.seen);
}

archive_index_t *index_members(const archive_state_t *s)
{
    auto *index = new (std::nothrow) archive_index_t;
    if (!index)
        return nullptr;
    index_keys(s, false, index->exact);
    if (s->mac)
        index_keys(s, true, index->folded);
    return index;
}

// What a path names among keys, exactly as they key it: a member (its
// index, -1 for none) and a folder its members' paths run through (null
// for none).
int32_t keyed(const archive_keys_t &keys, const std::string &key, const folder_t **folder)
{
    auto found = keys.folders.find(key);
    *folder = found != keys.folders.end() ? &found->second : nullptr;
    auto member = keys.members.find(key);
    return member != keys.members.end() ? member->second : -1;
}

// What a path names as it is spelt, else by its fold, as keyed gives it.
int32_t find_path(const archive_state_t *s, const char *path, size_t length,
                  const folder_t **folder)
{
    *folder = nullptr;
    int32_t member = keyed(s->index->exact, std::string(path, length), folder);
    if (member >= 0 || *folder || !s->mac)
        return member;
    return keyed(s->index->folded, folded_key(path, length), folder);
}

int archive_stat(container_t *c, const char *path, vfs_entry_t *out)
{
    archive_state_t *s = astate(c);
    char q[1536];
    if (!norm_path(path, q))
        return -ENAMETOOLONG;
    std::memset(out, 0, sizeof *out);
    if (!*q) {
        out->is_dir = 1;
        return 0;
    }
    const size_t length = std::strlen(q);
    const folder_t *folder = nullptr;
    if (int32_t member = find_path(s, q, length, &folder); member >= 0) {
        member_entry(s, member, last_component(s->names[member]), out);
        return 0;
    }
    if (!folder)
        return -ENOENT;
    // Named as the first member through it spells the last component of
    // the query.
    const char *name = s->names[folder->first];
    const char *end = name + length, *start = end;
    while (start > name && start[-1] != '/')
        start--;
    size_t n = (size_t)(end - start);
    if (n > 255)
        n = 255;
    std::memcpy(out->name, start, n);
    out->name[n] = 0;
    out->is_dir = 1;
    return 0;
}

// Whether the archive is read from the file of the print as it stands (not
// decoded from it, as a .tar.gz is): only then are its heads the file's.
bool reads_the_print(const container_t *c)
{
    return c->print && c->source == c->print;
}

// What the member's record was read from in the file of the print: none
// where the reader keeps no account of it, or reads no part of the file as
// it stands.
int32_t heads_in_file(container_t *c, int32_t member, const archive_head_t **heads)
{
    *heads = nullptr;
    return reads_the_print(c) ? archive_entry_heads(astate(c)->archive, member, heads) : 0;
}

// Whether where the members end reads in the file as it did, read once in
// a line (true where the reader keeps no account of it).
bool end_holds(container_t *c, uint64_t line)
{
    archive_state_t *s = astate(c);
    const archive_head_t *heads = nullptr;
    const int32_t n = reads_the_print(c) ? archive_end_heads(s->archive, &heads) : 0;
    if (!n || s->end_vouched == line)
        return true;
    if (!index_print_holds(c->print, heads, size_t(n)))
        return false;
    s->end_vouched = line;
    return true;
}

// Whether the member's record reads in the file as it did (1, 0); -1 where
// the reader keeps no account of it.
int member_reads_as_indexed(container_t *c, int32_t member)
{
    const archive_head_t *heads = nullptr;
    const int32_t n = heads_in_file(c, member, &heads);
    return n ? index_print_holds(c->print, heads, size_t(n)) : -1;
}

// The same, read once in a line: a folder that no record names is there
// for as long as the member its listing is first had from is.
int vouch_member(container_t *c, int32_t member, uint64_t line)
{
    archive_state_t *s = astate(c);
    int32_t at = member;
    for (int depth = 0;; depth++) {
        if (s->vouched[at] == line) {
            s->vouched[member] = line;
            return 1;
        }
        const archive_head_t *heads = nullptr;
        if (heads_in_file(c, at, &heads) || !archive_entry_at(s->archive, at)->is_dir)
            break;
        const folder_t *folder = nullptr;
        keyed(s->index->exact, s->names[at], &folder);
        if (!folder || folder->first < 0 || depth >= VFS_COMPONENTS_MAX)
            return -1;
        at = folder->first;
    }
    const int told = member_reads_as_indexed(c, at);
    if (told == 1)
        s->vouched[member] = s->vouched[at] = line;
    return told;
}

// Whether the reader keeps an account of what the members' records were
// read from in the file as it stands.
bool keeps_records(container_t *c)
{
    archive_state_t *s = astate(c);
    const archive_head_t *heads = nullptr;
    for (int32_t i = 0; i < s->count; i++)
        if (heads_in_file(c, i, &heads))
            return true;
    return reads_the_print(c) && archive_end_heads(s->archive, &heads) > 0;
}

// Whether every record the reader keeps reads in the file as it did, read
// once in a line: -1 where it keeps none.
int every_member_holds(container_t *c, uint64_t line)
{
    archive_state_t *s = astate(c);
    if (s->all_vouched == line)
        return 1;
    // All read again together, as the members' order lays them.
    bool kept = false;
    std::vector<archive_head_t> all;
    std::vector<int32_t> read;
    for (int32_t i = 0; i < s->count; i++) {
        const archive_head_t *heads = nullptr;
        const int32_t n = heads_in_file(c, i, &heads);
        kept = kept || n;
        if (!n || s->vouched[i] == line)
            continue;
        all.insert(all.end(), heads, heads + n);
        read.push_back(i);
    }
    if (!kept)
        return -1;
    if (!index_print_holds(c->print, all.data(), all.size()))
        return 0;
    for (int32_t i : read)
        s->vouched[i] = line;
    s->all_vouched = line;
    return 1;
}

int archive_vouch(container_t *c, const char *path, uint64_t line, bool every)
{
    archive_state_t *s = astate(c);
    char q[1536];
    if (!norm_path(path, q))
        return -1;
    const uint64_t changes = every ? index_print_changes(c->print) : kFileWatchUntold;
    if (changes != kFileWatchUntold && changes == s->all_read_at) {
        s->all_vouched = line;
        return 1;
    }
    // What a name means rests on no member added since, nor a later one of
    // that name.
    if (!end_holds(c, line))
        return 0;
    // Where the file's identity cannot tell that no other record changed
    // (one may have taken the path's name, its side file's, or a name in
    // its folder), every record answers for the look: read again once in a
    // run where the kernel tells of every change made to the file here,
    // and again only once it told of one (what it tells after it was asked
    // is asked of at the next look).
    if (every) {
        const bool reads = s->all_vouched != line;
        const int held = every_member_holds(c, line);
        if (held == 1 && reads)
            s->all_read_at = changes;
        return held;
    }
    // The first member that is a file the path runs into answers for it
    // (what follows is inside that file); else what it names, and what that
    // lists.
    const size_t length = std::strlen(q);
    const folder_t *folder = nullptr;
    int32_t member = -1;
    find_path(s, q, 0, &folder);
    for (size_t at = 1; at <= length; at++) {
        if (at < length && q[at] != '/')
            continue;
        // A name no record gives: its absence rests on the file's identity,
        // where the reader keeps an account of its records at all.
        member = find_path(s, q, at, &folder);
        if (member < 0 && !folder)
            return keeps_records(c) ? 1 : -1;
        if (member >= 0 && !archive_entry_at(s->archive, member)->is_dir)
            return vouch_member(c, member, line);
    }
    int told = member >= 0 ? vouch_member(c, member, line) : 1;
    for (size_t k = 0; folder && told == 1 && k < folder->listed.size(); k++)
        told = vouch_member(c, folder->listed[k].member, line);
    return told;
}

int archive_list(container_t *c, const char *path, vfs_entry_t *entries, size_t capacity,
                 size_t *count)
{
    archive_state_t *s = astate(c);
    char q[1536];
    if (!norm_path(path, q))
        return -ENAMETOOLONG;
    if (*q) {
        vfs_entry_t self;
        int rc = archive_stat(c, q, &self);
        if (rc < 0)
            return rc;
        if (!self.is_dir)
            return -ENOTDIR;
    }
    *count = 0;
    const folder_t *folder = nullptr;
    find_path(s, q, std::strlen(q), &folder);
    if (!folder)
        return 0;
    const std::vector<listed_t> &listed = folder->listed;
    for (size_t k = 0; k < listed.size() && k < capacity; k++) {
        char name[256];
        std::memcpy(name, s->names[listed[k].member] + listed[k].at, listed[k].length);
        name[listed[k].length] = 0;
        if (listed[k].is_dir) {
            std::memset(&entries[k], 0, sizeof entries[k]);
            std::snprintf(entries[k].name, sizeof entries[k].name, "%s", name);
            entries[k].is_dir = 1;
        } else {
            member_entry(s, listed[k].member, name, &entries[k]);
        }
    }
    *count = listed.size();
    return 0;
}

source_t *archive_open_member(container_t *c, const char *path, int fork, int *error)
{
    archive_state_t *s = astate(c);
    char q[1536];
    if (!norm_path(path, q)) {
        *error = -ENAMETOOLONG;
        return nullptr;
    }
    const folder_t *folder = nullptr;
    const int32_t index = *q ? find_path(s, q, std::strlen(q), &folder) : -1;
    if (index < 0) {
        *error = -ENOENT;
        return nullptr;
    }
    const archive_entry_t *e = archive_entry_at(s->archive, index);
    if (e->is_dir) {
        *error = -EISDIR;
        return nullptr;
    }
    if (fork == 1 && e->rsrc_length == 0) {
        *error = -ENOENT;
        return nullptr;
    }
    // What the member's record was read from is read again before anything
    // of it is taken, once in a line (each of a copy's looks at a member's
    // forks opens it): a file rewritten in place since its index was read
    // (whose size and times a stick may keep) may hold another member there.
    // (A rewrite while the line reads it is met where the read ends.)
    const uint64_t line = obj_call_serial();
    if (c->print && s->vouched[index] != line) {
        const int told = member_reads_as_indexed(c, index);
        if (told == 0) {
            *error = changed_since_read(c->print);
            return nullptr;
        }
        if (told == 1)
            s->vouched[index] = line;
    }
    if (fork == 2) {
        if (!e->mac_type && !e->mac_creator && !e->finder_flags) {
            *error = -ENOENT;
            return nullptr;
        }
        auto *bytes = static_cast<uint8_t *>(std::malloc(32));
        char name[1200];
        std::snprintf(name, sizeof name, "%s/%s/finf", source_name(c->source), e->path);
        if (bytes)
            finder_info_pack(e->mac_type, e->mac_creator, e->finder_flags, bytes);
        source_t *m = bytes ? source_new_memory(bytes, 32, true, name) : nullptr;
        if (!m)
            *error = -ENOMEM;
        return m;
    }
    char *err = nullptr;
    source_t *f = archive_open_fork(s->archive, index, fork == 1 ? 1 : 0, &err);
    if (!f) {
        // The archive's words are the reason a caller can give, unless the
        // file no longer holds what it was indexed from.
        if (c->print && (!index_print_same_file(c->print) || !index_print_unchanged(c->print))) {
            *error = changed_since_read(c->print);
        } else {
            source_note_failure(err);
            *error = -EIO;
        }
        util_free(err);
        return nullptr;
    }
    source_t *locked = source_new_locked(f);
    source_release(f);
    source_t *checked = locked;
    if (locked && c->print) {
        const archive_head_t *heads = nullptr;
        const int32_t n = heads_in_file(c, index, &heads);
        auto *impl = static_cast<checked_t *>(std::calloc(1, sizeof(checked_t)));
        if (impl && n &&
            (impl->heads = static_cast<archive_head_t *>(
                 std::malloc(size_t(n) * sizeof(archive_head_t)))) == nullptr) {
            std::free(impl);
            impl = nullptr;
        }
        if (impl) {
            impl->print = source_retain(c->print);
            impl->count = size_t(n);
            if (n)
                std::memcpy(impl->heads, heads, size_t(n) * sizeof(archive_head_t));
        }
        checked = impl ? source_new(&kCheckedOps, impl, locked) : nullptr;
        source_release(locked);
    }
    if (!checked)
        *error = -ENOMEM;
    return checked;
}

void archive_close(container_t *c)
{
    archive_state_t *s = astate(c);
    for (int32_t i = 0; i < s->count; i++)
        std::free(s->names[i]);
    std::free(s->names);
    delete s->index;
    std::free(s->vouched);
    archive_release(s->archive);
    std::free(s);
}

const vfs_container_t kArchiveOps = {"archive",           archive_list,  archive_stat,
                                     archive_open_member, archive_close, archive_vouch};

}  // namespace

container_t *archive_container_open(source_t *source, const char *format)
{
    if (!source || !format)
        return nullptr;
    char *err = nullptr;
    archive_t *a = archive_open_format(format, source, source_file_sink(), nullptr, &err);
    if (!a) {
        util_free(err);
        return nullptr;
    }
    auto *s = static_cast<archive_state_t *>(std::calloc(1, sizeof(archive_state_t)));
    int32_t n = archive_entry_count(a);
    char **names = s ? static_cast<char **>(std::calloc(n > 0 ? n : 1, sizeof(char *))) : nullptr;
    if (!names) {
        std::free(s);
        archive_release(a);
        return nullptr;
    }
    s->archive = a;
    s->format = archive_format_name(a);
    s->mac = archive_format_is_mac(s->format);
    s->names = names;
    bool ok = true;
    for (int32_t i = 0; i < n && ok; i++) {
        char buffer[1536];
        archive_member_display_name(s->format, archive_entry_at(a, i)->path, buffer, sizeof buffer);
        ok = (names[i] = util_strdup(buffer)) != nullptr;
        s->count = i + (ok ? 1 : 0);
    }
    s->all_read_at = kFileWatchUntold;
    ok = ok && (s->index = index_members(s)) != nullptr;
    ok = ok && (s->vouched = static_cast<uint64_t *>(
                    std::calloc(size_t(n > 0 ? n : 1), sizeof(uint64_t)))) != nullptr;
    container_t *c = ok ? container_new(&kArchiveOps, s, source) : nullptr;
    if (!c) {
        for (int32_t k = 0; k < s->count; k++)
            std::free(names[k]);
        std::free(names);
        delete s->index;
        std::free(s->vouched);
        archive_release(a);
        std::free(s);
    }
    return c;
}

const char *archive_container_format(const container_t *c)
{
    return c && c->ops == &kArchiveOps ? static_cast<archive_state_t *>(c->state)->format : nullptr;
}

const archive_t *archive_container_archive(const container_t *c)
{
    return c && c->ops == &kArchiveOps ? static_cast<archive_state_t *>(c->state)->archive
                                       : nullptr;
}

// ---------------------------------------------------------------------------
// Disk container

namespace {

enum : int { CLASS_HFS = 1, CLASS_UFS = 2, CLASS_MFS = 7, CLASS_ISO = 8 };

struct reader_slot_t {
    const fs_reader_t *reader;
    void *volume;
};

struct disk_state_t {
    apm_map_t *map;
    apm_partition_t bare;
    uint32_t count;
    bool iso_view;
    apm_partition_t iso;
    reader_slot_t *slots;  // count + 1
    const char *format;
};

disk_state_t *dstate(container_t *c)
{
    return static_cast<disk_state_t *>(c->state);
}

void make_record(apm_partition_t *p, uint32_t index, uint64_t blocks, const char *name,
                 const char *type, int klass)
{
    std::memset(p, 0, sizeof *p);
    p->index = index;
    p->start = 0;
    p->count = blocks;
    std::snprintf(p->name, sizeof p->name, "%s", name);
    std::snprintf(p->type, sizeof p->type, "%s", type);
    p->klass = klass;
}

// The partition of index (1-based, the extra view after the partitions).
const apm_partition_t *partition_at(disk_state_t *s, uint32_t index)
{
    if (index == 0 || index > s->count + (s->iso_view ? 1 : 0))
        return nullptr;
    if (index == s->count + 1)
        return &s->iso;
    if (s->map)
        return index <= s->map->count ? &s->map->entries[index - 1] : nullptr;
    return &s->bare;
}

struct disk_path_t {
    char buffer[VFS_PATH_MAX];
    char *parts[VFS_COMPONENTS_MAX + 1];
    int count;
    uint32_t partition;  // 0 for the root
};

// 0, -2 or -36.
int disk_parse_path(disk_state_t *s, const char *path, disk_path_t *p)
{
    p->partition = 0;
    p->count = vfs_split_path(path, p->buffer, sizeof p->buffer, p->parts, VFS_COMPONENTS_MAX + 1);
    if (p->count < 0)
        return -ENAMETOOLONG;
    if (!p->count)
        return 0;
    const char *first = p->parts[0];
    if (s->iso_view && !strcasecmp(first, "iso9660")) {
        p->partition = s->count + 1;
        return 0;
    }
    if (strncasecmp(first, "partition", 9) != 0)
        return -ENOENT;
    const char *digits = first + 9;
    if (*digits < '0' || *digits > '9')
        return -ENOENT;
    uint64_t n = 0;
    for (; *digits; digits++) {
        if (*digits < '0' || *digits > '9')
            return -ENOENT;
        n = n * 10 + (uint64_t)(*digits - '0');
        if (n > 0xFFFFFFFFu)
            return -ENOENT;
    }
    if (n < 1 || n > s->count)
        return -ENOENT;
    p->partition = (uint32_t)n;
    return 0;
}

int reader_for(container_t *c, uint32_t index, reader_slot_t **slot)
{
    disk_state_t *s = dstate(c);
    const apm_partition_t *p = partition_at(s, index);
    if (!p)
        return -ENOENT;
    reader_slot_t *r = &s->slots[index - 1];
    if (r->volume) {
        *slot = r;
        return 0;
    }
    if (p->klass != CLASS_HFS && p->klass != CLASS_UFS && p->klass != CLASS_MFS &&
        p->klass != CLASS_ISO)
        return -ENOTDIR;
    const fs_reader_t *reader = fs_reader_by_class[p->klass - 1];
    if (!reader)
        return -EIO;
    void *volume = reader->mount(c->source, p->start * 512, p->count * 512);
    if (!volume)
        return -EIO;
    r->reader = reader;
    r->volume = volume;
    *slot = r;
    return 0;
}

void convert(const fs_entry_t &f, vfs_entry_t *out)
{
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->name, f.name, sizeof out->name);
    out->is_dir = f.is_dir;
    out->data_length = f.data_length;
    out->rsrc_length = f.is_dir ? 0 : f.rsrc_length;
    out->mtime = f.mtime;
    if (f.has_finder_info) {
        out->has_finder_info = 1;
        out->type = (uint32_t)f.finder_info[0] << 24 | f.finder_info[1] << 16 |
                    f.finder_info[2] << 8 | f.finder_info[3];
        out->creator = (uint32_t)f.finder_info[4] << 24 | f.finder_info[5] << 16 |
                       f.finder_info[6] << 8 | f.finder_info[7];
        out->finder_flags = (uint16_t)(f.finder_info[8] << 8 | f.finder_info[9]);
    }
}

// The reader entry of a path inside a partition.
int disk_lookup(container_t *c, disk_path_t *p, reader_slot_t **slot, fs_entry_t *entry)
{
    int rc = reader_for(c, p->partition, slot);
    if (rc < 0)
        return rc;
    return (*slot)->reader->stat((*slot)->volume, p->parts + 1, p->count - 1, entry);
}

void partition_name(disk_state_t *s, uint32_t index, char *out, size_t size)
{
    if (s->iso_view && index == s->count + 1)
        std::snprintf(out, size, "iso9660");
    else
        std::snprintf(out, size, "partition%u", index);
}

int disk_list(container_t *c, const char *path, vfs_entry_t *entries, size_t capacity,
              size_t *count)
{
    disk_state_t *s = dstate(c);
    auto *p = static_cast<disk_path_t *>(std::malloc(sizeof(disk_path_t)));
    if (!p)
        return -ENOMEM;
    int rc = disk_parse_path(s, path, p);
    size_t total = 0;
    if (rc == 0 && !p->partition) {
        uint32_t all = s->count + (s->iso_view ? 1 : 0);
        for (uint32_t i = 1; i <= all; i++, total++)
            if (total < capacity) {
                std::memset(&entries[total], 0, sizeof entries[total]);
                partition_name(s, i, entries[total].name, sizeof entries[total].name);
                entries[total].is_dir = 1;
            }
    } else if (rc == 0) {
        reader_slot_t *slot = nullptr;
        fs_entry_t *e = static_cast<fs_entry_t *>(std::malloc(sizeof(fs_entry_t)));
        uint64_t id = 0;
        if (!e)
            rc = -ENOMEM;
        if (rc == 0)
            rc = reader_for(c, p->partition, &slot);
        if (rc == 0 && p->count == 1)
            id = slot->reader->root_id;
        else if (rc == 0) {
            rc = slot->reader->stat(slot->volume, p->parts + 1, p->count - 1, e);
            if (rc == 0 && !e->is_dir)
                rc = -ENOTDIR;
            id = e ? e->id : 0;
        }
        void *dir = rc == 0 ? slot->reader->opendir(slot->volume, id) : nullptr;
        if (rc == 0 && !dir)
            rc = -EIO;
        if (dir) {
            int got;
            while ((got = slot->reader->readdir(dir, e)) > 0) {
                if (total < capacity)
                    convert(*e, &entries[total]);
                total++;
            }
            rc = got;
            slot->reader->closedir(dir);
        }
        std::free(e);
    }
    std::free(p);
    if (rc < 0)
        return rc;
    *count = total;
    return 0;
}

int disk_stat(container_t *c, const char *path, vfs_entry_t *out)
{
    disk_state_t *s = dstate(c);
    auto *p = static_cast<disk_path_t *>(std::malloc(sizeof(disk_path_t)));
    auto *e = static_cast<fs_entry_t *>(std::malloc(sizeof(fs_entry_t)));
    int rc = p && e ? disk_parse_path(s, path, p) : -ENOMEM;
    std::memset(out, 0, sizeof *out);
    if (rc == 0 && !p->partition) {
        out->is_dir = 1;
    } else if (rc == 0 && p->count == 1) {
        out->is_dir = 1;
        partition_name(s, p->partition, out->name, sizeof out->name);
    } else if (rc == 0) {
        reader_slot_t *slot = nullptr;
        rc = disk_lookup(c, p, &slot, e);
        if (rc == 0)
            convert(*e, out);
    }
    std::free(p);
    std::free(e);
    return rc;
}

source_t *disk_open_member(container_t *c, const char *path, int fork, int *error)
{
    disk_state_t *s = dstate(c);
    auto *p = static_cast<disk_path_t *>(std::malloc(sizeof(disk_path_t)));
    auto *e = static_cast<fs_entry_t *>(std::malloc(sizeof(fs_entry_t)));
    int rc = p && e ? disk_parse_path(s, path, p) : -ENOMEM;
    reader_slot_t *slot = nullptr;
    source_t *out = nullptr;
    if (rc == 0 && p->count <= 1)
        rc = -EISDIR;
    if (rc == 0)
        rc = disk_lookup(c, p, &slot, e);
    if (rc == 0 && e->is_dir)
        rc = -EISDIR;
    if (rc == 0) {
        const char *inner = path;
        while (*inner == '/')
            inner++;
        char name[1600];
        std::snprintf(name, sizeof name, "%s/%s%s", source_name(c->source), inner,
                      fork == 1   ? "/rsrc"
                      : fork == 2 ? "/finf"
                                  : "");
        if (fork == 2) {
            auto *bytes = e->has_finder_info ? static_cast<uint8_t *>(std::malloc(32)) : nullptr;
            if (!e->has_finder_info)
                rc = -ENOENT;
            else if (!bytes || !(out = (std::memcpy(bytes, e->finder_info, 32),
                                        source_new_memory(bytes, 32, true, name))))
                rc = -ENOMEM;
        } else if (fork == 1 && !slot->reader->forks) {
            rc = -ENOENT;
        } else {
            auto *f = static_cast<fs_fork_state_t *>(std::calloc(1, sizeof(fs_fork_state_t)));
            char *copy = util_strdup(name);
            if (!f || !copy) {
                std::free(f);
                std::free(copy);
                rc = -ENOMEM;
            } else {
                container_retain(c);
                f->container = c;
                f->reader = slot->reader;
                f->volume = slot->volume;
                f->entry = *e;
                f->fork = fork == 1 ? 1 : 0;
                f->length = fork == 1 ? e->rsrc_length : e->data_length;
                f->name = copy;
                out = source_new(&fs_fork_source_ops, f, nullptr);
                if (!out)
                    rc = -ENOMEM;
            }
        }
    }
    std::free(p);
    std::free(e);
    if (rc < 0)
        *error = rc;
    return out;
}

void disk_close(container_t *c)
{
    disk_state_t *s = dstate(c);
    uint32_t all = s->count + (s->iso_view ? 1 : 0);
    for (uint32_t i = 0; i < all; i++)
        if (s->slots[i].volume)
            s->slots[i].reader->unmount(s->slots[i].volume);
    std::free(s->slots);
    apm_free(s->map);
    std::free(s);
}

const vfs_container_t kDiskOps = {"disk",           disk_list,  disk_stat,
                                  disk_open_member, disk_close, nullptr};

}  // namespace

container_t *disk_container_open(source_t *source)
{
    if (!source)
        return nullptr;
    source_t *cached = source_cache_new(source);
    if (!cached)
        return nullptr;
    uint64_t size = source_size(cached);
    volume_kind_t kind = volume_detect_source(cached, 0, size);
    auto *s = static_cast<disk_state_t *>(std::calloc(1, sizeof(disk_state_t)));
    uint64_t blocks = size / 512;
    container_t *c = nullptr;
    int k = kind.kind;
    if (!s)
        goto fail;
    if (k == VOLUME_APM) {
        s->map = apm_load_source(cached, nullptr);
        if (!s->map && kind.iso9660)
            k = VOLUME_ISO9660;
        else if (!s->map)
            goto fail;
    }
    switch (k) {
    case VOLUME_APM:
        s->count = s->map->count;
        s->format = "APM";
        break;
    case VOLUME_HFS:
    case VOLUME_HFS_PLUS:
    case VOLUME_HFSX:
        make_record(&s->bare, 1, blocks, "HFS", "Apple_HFS", CLASS_HFS);
        s->format = "HFS";
        break;
    case VOLUME_MFS:
        make_record(&s->bare, 1, blocks, "MFS", "Apple_MFS", CLASS_MFS);
        s->format = "MFS";
        break;
    case VOLUME_UFS:
        make_record(&s->bare, 1, blocks, "UFS", "Apple_UNIX_SVR2", CLASS_UFS);
        s->format = "UFS";
        break;
    case VOLUME_ISO9660:
        make_record(&s->bare, 1, blocks, "ISO9660", "ISO9660", CLASS_ISO);
        s->format = "ISO";
        break;
    default:
        goto fail;
    }
    if (!s->map)
        s->count = 1;
    if (kind.iso9660 &&
        (k == VOLUME_APM || k == VOLUME_HFS || k == VOLUME_HFS_PLUS || k == VOLUME_HFSX)) {
        s->iso_view = true;
        make_record(&s->iso, s->count + 1, blocks, "ISO9660", "ISO9660", CLASS_ISO);
    }
    s->slots = static_cast<reader_slot_t *>(std::calloc(s->count + 1, sizeof(reader_slot_t)));
    if (!s->slots || !(c = container_new(&kDiskOps, s, cached)))
        goto fail;
    source_release(cached);
    return c;
fail:
    if (s) {
        std::free(s->slots);
        apm_free(s->map);
        std::free(s);
    }
    source_release(cached);
    return nullptr;
}

const char *disk_container_format(const container_t *c)
{
    return c && c->ops == &kDiskOps ? static_cast<disk_state_t *>(c->state)->format : nullptr;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

bool disk_probe(const image_probe_t *p)
{
    return volume_detect(p->window.head, p->window.head_len, p->window.size).kind != 0;
}

const archive_format_info_t *archive_row(const char *name)
{
    size_t n = 0;
    const archive_format_info_t *rows = archive_formats(&n);
    for (size_t i = 0; i < n; i++)
        if (!std::strcmp(rows[i].name, name))
            return &rows[i];
    return nullptr;
}

template <const char *Name>
bool archive_probe(const image_probe_t *p)
{
    const archive_format_info_t *row = archive_row(Name);
    return row && row->probe && row->probe(&p->window);
}

template <const char *Name>
void *open_archive(source_t *data, source_t *)
{
    return archive_container_open(data, Name);
}

void *open_disk(source_t *data, source_t *)
{
    return disk_container_open(data);
}

void *open_member(source_t *container, const char *format, int, int)
{
    return archive_container_open(container, format);
}

constexpr char kSit[] = "sit", kCpt[] = "cpt", kZip[] = "zip", kTar[] = "tar";

const image_format_t kRows[] = {
    {"disk", IMAGE_FORMAT_CONTAINER, "disk image (partition map or bare volume)", disk_probe,
     nullptr, open_disk},
    {"sit", IMAGE_FORMAT_CONTAINER, "StuffIt archive", archive_probe<kSit>, nullptr,
     open_archive<kSit>},
    {"cpt", IMAGE_FORMAT_CONTAINER, "Compact Pro archive", archive_probe<kCpt>, nullptr,
     open_archive<kCpt>},
    {"zip", IMAGE_FORMAT_CONTAINER, "Zip archive", archive_probe<kZip>, nullptr,
     open_archive<kZip>},
    {"tar", IMAGE_FORMAT_CONTAINER, "tar archive", archive_probe<kTar>, nullptr,
     open_archive<kTar>},
};

}  // namespace

void vfs_register_formats(void)
{
    for (const image_format_t &row : kRows)
        image_format_register(&row);
    image_format_set_member_opener(open_member);
}
