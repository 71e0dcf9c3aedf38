/*
 * Keeps a numbered tree of files and directories in memory and records its changes in a log, from
 * which the tree is rebuilt when the catalog is opened. Entries live in one array sorted by CNID;
 * an open-addressed table finds them by number and a chained table finds live ones by parent and
 * name. Deleted entries stay in the array as marks, so indexes and order hold. The public
 * operations change memory first and then write a record, while replay uses the unlogged helpers.
 * Pointers handed out lie inside the array and hold only until the next insert.
 */
#include "core/network/afp_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/network/afp_log.h"
#include "core/network/afp_side.h"
#include "core/object/log.h"

namespace {

constexpr uint32_t kMagic = 0x54514332;  // "TQC2"
constexpr const char *kLogName = "catalog.tqc";
// Limit for a relative path including its NUL. The longest, 767 characters, has at most 384
// components (one-letter names with slashes between), which matches kMaxDepth.
constexpr size_t kPathMax = 768;
constexpr int kMaxDepth = 384;

// These values are stored in the log, so renumbering them would misread existing logs. replay also
// relies on the entry records forming the unbroken range 1 to 6, with the header outside it.
enum : uint8_t {
    REC_ADD = 1,
    REC_RENAME = 2,
    REC_MOVE = 3,
    REC_DELETE = 4,
    REC_FILE_ID_SET = 5,
    REC_FILE_ID_CLEAR = 6,
    REC_HEADER = 7,
};

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

uint32_t cnid_hash(uint32_t cnid)
{
    // The multiplier is odd, so the low bits that callers mask out differ for neighbouring
    // numbers. CNIDs handed out in sequence therefore spread over the table without colliding
    // until they span more than its size.
    return cnid * 0x9E3779B1u;
}

uint32_t chain_hash(uint32_t parent, const char *name)
{
    uint32_t h = (parent * 0x9E3779B1u) ^ 0x811C9DC5u;
    // Bytes are read as unsigned so that characters above 127 hash alike whether char is signed or
    // not. They are hashed exactly, so names that differ in case are different names.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        h ^= *p;
        h *= 0x01000193u;
    }
    return h;
}

// Cuts to 255 bytes and adds the NUL, so dst must have room for 256. Names pass through here
// before they are stored or looked up; otherwise an overlong name would never match its stored,
// cut form.
void set_name(char *dst, const char *src, size_t length)
{
    if (length > 255)
        length = 255;
    std::memcpy(dst, src, length);
    dst[length] = 0;
}

// Refreshes the view kept inside the entry and returns its address. An insert may reallocate the
// array, so callers must take what they need from it before adding anything.
const afp_cnid_entry_t *view_of(afp_catalog_entry_t *e)
{
    e->view = {e->cnid, e->parent, e->is_dir, e->has_file_id, e->name};
    return &e->view;
}

// Puts the entry at the head of its chain. Links hold index + 1 so that 0 can mean the end, and
// the mask works because the table size is a power of two (64, then doubled).
void chain_push(afp_catalog_t *cat, uint64_t index)
{
    afp_catalog_entry_t *e = &cat->entries[index];
    uint32_t slot = chain_hash(e->parent, e->name) & uint32_t(cat->chain_table_size - 1);
    e->chain_next = cat->chain_table[slot];
    cat->chain_table[slot] = uint32_t(index + 1);
}

// Must run while the entry still has its old parent and name, because the slot is computed from
// them. Walking by pointer to link lets the head and a middle entry be removed in the same way.
void chain_unlink(afp_catalog_t *cat, uint64_t index)
{
    afp_catalog_entry_t *e = &cat->entries[index];
    uint32_t slot = chain_hash(e->parent, e->name) & uint32_t(cat->chain_table_size - 1);
    uint32_t *link = &cat->chain_table[slot];
    while (*link) {
        if (*link == index + 1) {
            *link = e->chain_next;
            break;
        }
        link = &cat->entries[*link - 1].chain_next;
    }
    e->chain_next = 0;
}

void cnid_table_put(uint32_t *table, uint64_t size, uint32_t cnid, uint64_t index)
{
    uint64_t slot = cnid_hash(cnid) & (size - 1);
    // The search for an empty slot ends only because callers keep the table at 2 * count + 2 slots
    // or more, so at least half of it is free.
    while (table[slot])
        slot = (slot + 1) & (size - 1);
    table[slot] = uint32_t(index + 1);
}

bool cnid_table_rebuild(afp_catalog_t *cat, uint64_t base)
{
    uint64_t size = base;
    // base must be a power of two, as lookups mask with size - 1. 64 slots serve 31 entries (2 *
    // 31 + 2 = 64); the 32nd needs 66 and moves the table to 128.
    while (size < 2 * cat->count + 2)
        size *= 2;
    uint32_t *table = static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t)));
    if (!table)
        return false;
    for (uint64_t i = 0; i < cat->count; i++)
        cnid_table_put(table, size, cat->entries[i].cnid, i);
    // The old table is released only after the new one is filled, so a failed allocation leaves
    // the catalog usable.
    std::free(cat->cnid_table);
    cat->cnid_table = table;
    cat->cnid_table_size = size;
    return true;
}

// The table again without entries beyond count (an undone insert).
void cnid_table_refill(afp_catalog_t *cat)
{
    // A slot left from the undone insert would point at an index the next insert reuses for
    // another CNID. Refilling in place allocates nothing and so cannot fail.
    std::memset(cat->cnid_table, 0, cat->cnid_table_size * sizeof(uint32_t));
    for (uint64_t i = 0; i < cat->count; i++)
        cnid_table_put(cat->cnid_table, cat->cnid_table_size, cat->entries[i].cnid, i);
}

// Finds deleted entries too, which path building and subtree deletion rely on. Callers that want
// live ones must test the flag or use live_entry. A null catalog gives -1.
int64_t index_of_cnid(const afp_catalog_t *cat, uint32_t cnid)
{
    if (!cat || !cat->cnid_table)
        return -1;
    uint64_t size = cat->cnid_table_size;
    uint64_t slot = cnid_hash(cnid) & (size - 1);
    // An empty slot ends the probe, which is right because single entries are never taken out of
    // this table.
    for (uint64_t n = 0; n < size && cat->cnid_table[slot]; n++) {
        uint32_t i = cat->cnid_table[slot] - 1;
        if (cat->entries[i].cnid == cnid)
            return i;
        slot = (slot + 1) & (size - 1);
    }
    return -1;
}

afp_catalog_entry_t *live_entry(afp_catalog_t *cat, uint32_t cnid)
{
    int64_t i = index_of_cnid(cat, cnid);
    if (i < 0 || cat->entries[i].deleted)
        return nullptr;
    return &cat->entries[i];
}

// Sees live entries only, since mark_deleted takes an entry out of its chain. name must already be
// cut to 255 bytes.
afp_catalog_entry_t *find_child(afp_catalog_t *cat, uint32_t parent, const char *name)
{
    if (!cat->chain_table)
        return nullptr;
    uint32_t slot = chain_hash(parent, name) & uint32_t(cat->chain_table_size - 1);
    for (uint32_t link = cat->chain_table[slot]; link; link = cat->entries[link - 1].chain_next) {
        afp_catalog_entry_t *e = &cat->entries[link - 1];
        if (e->parent == parent && std::strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

// Lays out a record as CNID, parent, directory flag and name without NUL, the record length giving
// the name's end. "Read Me" makes 9 + 7 = 16 bytes; out needs room for 9 + 255.
size_t entry_payload(const afp_catalog_entry_t *e, uint32_t parent, const char *name, uint8_t *out)
{
    size_t n = std::strlen(name);
    if (n > 255)
        n = 255;
    afp_put_u32(out, e->cnid);
    afp_put_u32(out + 4, parent);
    out[8] = e->is_dir;
    std::memcpy(out + 9, name, n);
    return 9 + n;
}

// Records the entry as it is now, so it has to be called after the change: replay takes the new
// parent and name from the record.
void write_entry(afp_catalog_t *cat, uint8_t type, const afp_catalog_entry_t *e)
{
    uint8_t payload[9 + 255];
    size_t n = entry_payload(e, e->parent, e->name, payload);
    afp_log_write(cat->log, type, payload, uint16_t(n), cat->live);
}

void write_header(afp_catalog_t *cat)
{
    uint8_t payload[8];
    afp_put_u32(payload, cat->generation);
    afp_put_u32(payload + 4, cat->next_cnid);
    afp_log_write(cat->log, REC_HEADER, payload, 8, cat->live);
}

// Leaves the entry in the array with its CNID, parent and name; only the name chain loses it.
// Callers must pass a live entry, or live would be lowered twice.
void mark_deleted(afp_catalog_t *cat, afp_catalog_entry_t *e)
{
    chain_unlink(cat, uint64_t(e - cat->entries));
    e->deleted = 1;
    e->has_file_id = 0;
    cat->live--;
}

void delete_logged(afp_catalog_t *cat, afp_catalog_entry_t *e)
{
    mark_deleted(cat, e);
    write_entry(cat, REC_DELETE, e);
}

// Applies one log record to memory. It runs from inside afp_log_open_at, before cat->log is
// assigned, so it uses only helpers that write no records. Records too short or of unknown type
// are skipped.
void replay(void *owner, uint8_t type, const uint8_t *payload, uint16_t length)
{
    afp_catalog_t *cat = static_cast<afp_catalog_t *>(owner);
    if (type == REC_HEADER) {
        if (length < 8)
            return;
        cat->generation = afp_get_u32(payload);
        uint32_t next = afp_get_u32(payload + 4);
        // The number is only ever raised, so an older header cannot lead to a CNID being handed
        // out twice.
        if (next > cat->next_cnid)
            cat->next_cnid = next;
        return;
    }
    if (type < REC_ADD || type > REC_FILE_ID_CLEAR || length < 9)
        return;
    uint32_t cnid = afp_get_u32(payload);
    uint32_t parent = afp_get_u32(payload + 4);
    bool is_dir = payload[8] != 0;
    char name[256];
    set_name(name, reinterpret_cast<const char *>(payload + 9), length - 9u);
    int64_t i = index_of_cnid(cat, cnid);
    switch (type) {
    case REC_ADD:
        // An entry already known, even a deleted one, is not added again, so a CNID never comes
        // back to life.
        if (i < 0)
            afp_catalog_insert(cat, cnid, parent, is_dir, name);
        break;
    case REC_RENAME:
    case REC_MOVE:
        // Both record types carry the full parent and name, so one call handles either.
        if (i >= 0 && !cat->entries[i].deleted)
            afp_catalog_rehash(cat, uint64_t(i), parent, name);
        break;
    case REC_DELETE:
        if (i >= 0 && !cat->entries[i].deleted)
            mark_deleted(cat, &cat->entries[i]);
        break;
    case REC_FILE_ID_SET:
        if (i >= 0)
            cat->entries[i].has_file_id = 1;
        break;
    case REC_FILE_ID_CLEAR:
        if (i >= 0)
            cat->entries[i].has_file_id = 0;
        break;
    }
}

// Writes the whole current state as a fresh set of records: the header, then an add for each live
// entry. It writes to the log it is given rather than cat->log. Array order gives rising CNIDs,
// which afp_catalog_insert demands on replay.
bool emit(void *owner, afp_log_t *log)
{
    afp_catalog_t *cat = static_cast<afp_catalog_t *>(owner);
    uint8_t header[8];
    afp_put_u32(header, cat->generation);
    // Deleted entries are left out below, so their numbers survive only here. If 41 was the
    // highest CNID and is deleted, the adds may end at 40, but the header still says 42.
    afp_put_u32(header + 4, cat->next_cnid);
    if (!afp_log_emit(log, REC_HEADER, header, 8))
        return false;
    for (uint64_t i = 0; i < cat->count; i++) {
        const afp_catalog_entry_t *e = &cat->entries[i];
        // The root is left out because afp_catalog_open inserts it itself before any replay.
        if (e->deleted || e->cnid == AFP_CNID_ROOT)
            continue;
        uint8_t payload[9 + 255];
        uint16_t n = uint16_t(entry_payload(e, e->parent, e->name, payload));
        if (!afp_log_emit(log, REC_ADD, payload, n))
            return false;
        // The file ID record has to follow the add, as replay ignores it for an unknown CNID.
        if (e->has_file_id && !afp_log_emit(log, REC_FILE_ID_SET, payload, n))
            return false;
    }
    return true;
}

void free_catalog(afp_catalog_t *cat)
{
    // Only a side opened by the catalog itself is closed; one passed in stays with the caller. The
    // log must be closed before this.
    afp_side_close(cat->own_side);
    std::free(cat->entries);
    std::free(cat->cnid_table);
    std::free(cat->chain_table);
    std::free(cat);
}

}  // namespace

// Accepts a single name: not empty, without a slash, and neither "." nor "..". Names such as ".x"
// or "..." pass.
bool afp_name_component_ok(const char *bytes, size_t length)
{
    if (!bytes || length == 0 || std::memchr(bytes, '/', length))
        return false;
    if (length == 1 && bytes[0] == '.')
        return false;
    return !(length == 2 && bytes[0] == '.' && bytes[1] == '.');
}

bool afp_path_join(const char *base, const char *rel, char *buf, size_t size)
{
    if (!base || !*base || !buf || size == 0)
        return false;
    size_t blen = std::strlen(base);
    // Trailing slashes are dropped, but a base of "/" keeps its one slash and then needs no
    // separator.
    while (blen > 1 && base[blen - 1] == '/')
        blen--;
    bool root = blen == 1 && base[0] == '/';
    size_t rlen = rel ? std::strlen(rel) : 0;
    if (rlen) {
        const char *p = rel;
        // Each component is checked, so a leading, trailing or doubled slash in rel fails as an
        // empty name. buf is not touched until the checks and the size test have passed.
        for (;;) {
            const char *slash = std::strchr(p, '/');
            size_t n = slash ? size_t(slash - p) : std::strlen(p);
            if (!afp_name_component_ok(p, n))
                return false;
            if (!slash)
                break;
            p = slash + 1;
        }
    }
    // For "/srv/" and "a/b" this is 4 + 1 + 3 + 1 = 9, the eight characters of "/srv/a/b" and the
    // NUL.
    size_t need = blen + (rlen ? (root ? 0 : 1) + rlen : 0) + 1;
    if (need > size)
        return false;
    std::memcpy(buf, base, blen);
    size_t at = blen;
    if (rlen) {
        if (!root)
            buf[at++] = '/';
        std::memcpy(buf + at, rel, rlen);
        at += rlen;
    }
    buf[at] = 0;
    return true;
}

afp_catalog_t *afp_catalog_open(const char *root_path, afp_side_t *side)
{
    if (!root_path || !*root_path)
        return nullptr;
    afp_catalog_t *cat = static_cast<afp_catalog_t *>(std::calloc(1, sizeof(afp_catalog_t)));
    if (!cat)
        return nullptr;
    std::snprintf(cat->root, sizeof cat->root, "%s", root_path);
    cat->generation = 1;
    cat->next_cnid = AFP_CNID_FIRST;
    if (!side)
        side = cat->own_side = afp_side_open(cat->root);
    char path[4096];
    // The root goes in before the log is replayed, because inserts must come in rising CNID order
    // and replayed entries hang below it.
    if (!afp_side_path(side, kLogName, path, sizeof path) ||
        afp_catalog_insert(cat, AFP_CNID_ROOT, AFP_CNID_ROOT_PARENT, true, "") < 0) {
        free_catalog(cat);
        return nullptr;
    }
    bool fresh = false;
    cat->log = afp_log_open_at(side, kLogName, kMagic, replay, emit, cat, &fresh);
    // A fresh log gets a raised generation, written at once so that the next opening reads the
    // same value.
    if (fresh) {
        cat->generation++;
        write_header(cat);
    }
    if (cat->next_cnid <= 16)
        cat->next_cnid = AFP_CNID_FIRST;
    log_printf(afp_cat(), 2, "AFP catalog: opened '%s' gen=%u entries=%u next_cnid=%u", path,
               cat->generation, cat->live, cat->next_cnid);
    return cat;
}

void afp_catalog_close(afp_catalog_t *cat)
{
    if (!cat)
        return;
    // The log was opened with cat as the owner for its callbacks, so it is closed while cat still
    // exists.
    afp_log_close(cat->log, cat->live);
    free_catalog(cat);
}

// The generation rises with a fresh log, a delete or a sweep that removed something, but not with
// an add, rename or move. A null catalog gives 0.
uint32_t afp_catalog_generation(const afp_catalog_t *cat)
{
    return cat ? cat->generation : 0;
}

// Counts live entries including the root, so an empty catalog gives 1.
uint32_t afp_catalog_count(const afp_catalog_t *cat)
{
    return cat ? cat->live : 0;
}

// Adds an entry in memory without logging it and returns its index, or -1 with the entry count
// unchanged. Both replay and afp_catalog_add go through here.
int64_t afp_catalog_insert(afp_catalog_t *cat, uint32_t cnid, uint32_t parent, bool is_dir,
                           const char *name)
{
    // Accepting only a CNID above the last one keeps the array sorted, which the binary search in
    // afp_catalog_next depends on. Duplicates are refused by the same test.
    if (!cat || (cat->count && cnid <= cat->entries[cat->count - 1].cnid))
        return -1;
    if (cat->count == cat->capacity) {
        uint64_t capacity = cat->capacity ? cat->capacity * 2 : 32;
        void *grown = std::realloc(cat->entries, capacity * sizeof(afp_catalog_entry_t));
        if (!grown)
            return -1;
        cat->entries = static_cast<afp_catalog_entry_t *>(grown);
        cat->capacity = capacity;
    }
    uint64_t index = cat->count;
    afp_catalog_entry_t *e = &cat->entries[index];
    std::memset(e, 0, sizeof *e);
    e->cnid = cnid;
    e->parent = parent;
    e->is_dir = is_dir ? 1 : 0;
    set_name(e->name, name ? name : "", name ? std::strlen(name) : 0);
    // Raised before the tables are touched, because a rebuild covers the first count entries and
    // has to include the new one. The failure paths below take it back.
    cat->count++;

    if (cat->cnid_table && cat->cnid_table_size >= 2 * cat->count + 2) {
        cnid_table_put(cat->cnid_table, cat->cnid_table_size, cnid, index);
    } else if (!cnid_table_rebuild(cat, cat->cnid_table ? cat->cnid_table_size * 2 : 64)) {
        cat->count--;
        return -1;
    }

    // The chain table doubles when live entries would outnumber its slots: 64 slots serve 64
    // entries and the 65th moves it to 128. Deleted entries do not count here.
    if (cat->chain_table_size < uint64_t(cat->live) + 1) {
        uint64_t size = cat->chain_table_size ? cat->chain_table_size * 2 : 64;
        uint32_t *table = static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t)));
        if (!table) {
            cat->count--;
            cnid_table_refill(cat);
            return -1;
        }
        std::free(cat->chain_table);
        cat->chain_table = table;
        cat->chain_table_size = size;
        // Pushing overwrites chain_next, so the old links need no clearing. The new entry is
        // already within count and is linked by this loop too.
        for (uint64_t i = 0; i < cat->count; i++)
            if (!cat->entries[i].deleted)
                chain_push(cat, i);
    } else {
        chain_push(cat, index);
    }
    cat->live++;
    if (cnid >= cat->next_cnid)
        cat->next_cnid = cnid + 1;
    return int64_t(index);
}

const afp_cnid_entry_t *afp_catalog_by_cnid(afp_catalog_t *cat, uint32_t cnid)
{
    afp_catalog_entry_t *e = live_entry(cat, cnid);
    return e ? view_of(e) : nullptr;
}

// Climbs from the entry to the root, then writes the names in reverse. The root itself gives an
// empty string. After false, buf may hold part of a path without its NUL.
bool afp_catalog_path(afp_catalog_t *cat, uint32_t cnid, char *buf, size_t size)
{
    if (!cat || !buf || size == 0)
        return false;
    const afp_catalog_entry_t *chain[kMaxDepth];
    int depth = 0;
    while (cnid != AFP_CNID_ROOT) {
        int64_t i = index_of_cnid(cat, cnid);
        // The depth limit guards the chain array and also ends the climb should the parents form a
        // loop.
        if (i < 0 || depth == kMaxDepth)
            return false;
        chain[depth++] = &cat->entries[i];
        cnid = cat->entries[i].parent;
    }
    size_t at = 0;
    for (int d = depth - 1; d >= 0; d--) {
        size_t n = std::strlen(chain[d]->name);
        size_t sep = d == depth - 1 ? 0 : 1;
        // For "Docs/Read Me" the first round needs 0 + 0 + 4 + 1 = 5 bytes and the second 4 + 1 +
        // 7 + 1 = 13.
        if (at + sep + n + 1 > size)
            return false;
        if (sep)
            buf[at++] = '/';
        std::memcpy(buf + at, chain[d]->name, n);
        at += n;
    }
    buf[at] = 0;
    return true;
}

// Returns the existing child if there is one, without comparing is_dir; otherwise creates it under
// next_cnid and logs it.
const afp_cnid_entry_t *afp_catalog_add(afp_catalog_t *cat, uint32_t parent, const char *name,
                                        bool is_dir)
{
    if (!cat || !name || !*name)
        return nullptr;
    // Besides cutting, the local copy protects a name that points into an entry, since the insert
    // may move the array.
    char cut[256];
    set_name(cut, name, std::strlen(name));
    if (afp_catalog_entry_t *e = find_child(cat, parent, cut))
        return view_of(e);
    int64_t i = afp_catalog_insert(cat, cat->next_cnid, parent, is_dir, cut);
    if (i < 0)
        return nullptr;
    afp_catalog_entry_t *e = &cat->entries[i];
    write_entry(cat, REC_ADD, e);
    log_printf(afp_cat(), 10, "AFP catalog: add cnid=%u parent=%u %s '%s'", e->cnid, parent,
               is_dir ? "dir" : "file", e->name);
    return view_of(e);
}

// Gives an entry a new parent and name without logging. The name is copied first because it may
// point into the entry itself, and the unlink comes before the change because it needs the old
// values.
void afp_catalog_rehash(afp_catalog_t *cat, uint64_t index, uint32_t parent, const char *name)
{
    afp_catalog_entry_t *e = &cat->entries[index];
    char copy[256];
    set_name(copy, name, std::strlen(name));
    chain_unlink(cat, index);
    e->parent = parent;
    std::memcpy(e->name, copy, sizeof copy);
    chain_push(cat, index);
}

bool afp_catalog_rename(afp_catalog_t *cat, uint32_t cnid, const char *name)
{
    if (!cat || !name || !*name)
        return false;
    afp_catalog_entry_t *e = live_entry(cat, cnid);
    if (!e)
        return false;
    afp_catalog_rehash(cat, uint64_t(e - cat->entries), e->parent, name);
    write_entry(cat, REC_RENAME, e);
    return true;
}

// A null or empty name keeps the present one. The new parent is stored without a lookup, so the
// caller has to pass a valid one.
bool afp_catalog_move(afp_catalog_t *cat, uint32_t cnid, uint32_t new_parent, const char *name)
{
    afp_catalog_entry_t *e = live_entry(cat, cnid);
    if (!e)
        return false;
    char keep[256];
    std::memcpy(keep, e->name, sizeof keep);
    afp_catalog_rehash(cat, uint64_t(e - cat->entries), new_parent, name && *name ? name : keep);
    write_entry(cat, REC_MOVE, e);
    return true;
}

// Deletes an entry and all that lies below it. Each descendant gets its own record, as replay
// marks just the one entry a record names, while the generation rises once for the whole subtree.
bool afp_catalog_delete(afp_catalog_t *cat, uint32_t cnid)
{
    if (cnid == AFP_CNID_ROOT)
        return false;
    afp_catalog_entry_t *e = live_entry(cat, cnid);
    if (!e)
        return false;
    delete_logged(cat, e);
    if (e->is_dir) {
        bool again = true;
        // One pass is not enough, as a move can put an entry under a parent with a higher CNID.
        // With 20 in 30 and 30 in 10, deleting 10 passes over 20 while 30 is still live, then
        // removes 30; the second pass removes 20.
        while (again) {
            again = false;
            for (uint64_t i = 0; i < cat->count; i++) {
                afp_catalog_entry_t *child = &cat->entries[i];
                if (child->deleted)
                    continue;
                int64_t p = index_of_cnid(cat, child->parent);
                if (p >= 0 && cat->entries[p].deleted) {
                    delete_logged(cat, child);
                    again = true;
                }
            }
        }
    }
    cat->generation++;
    write_header(cat);
    return true;
}

bool afp_catalog_set_file_id(afp_catalog_t *cat, uint32_t cnid, bool on)
{
    afp_catalog_entry_t *e = live_entry(cat, cnid);
    if (!e)
        return false;
    e->has_file_id = on ? 1 : 0;
    write_entry(cat, on ? REC_FILE_ID_SET : REC_FILE_ID_CLEAR, e);
    return true;
}

// Walks the path component by component from the root. With create, missing parents are added as
// directories and last_is_dir applies to the final name only. Parents created before a later
// failure stay. A null or empty path means the root, while a path of slashes alone gives NULL.
const afp_cnid_entry_t *afp_catalog_resolve(afp_catalog_t *cat, const char *path, bool create,
                                            bool last_is_dir)
{
    if (!cat)
        return nullptr;
    if (!path || !*path)
        return afp_catalog_by_cnid(cat, AFP_CNID_ROOT);
    size_t length = std::strlen(path);
    if (length >= kPathMax)
        return nullptr;
    char copy[kPathMax];
    // strtok_r writes into its input, so it works on a copy.
    std::memcpy(copy, path, length + 1);
    // Components, empty ones skipped.
    char *parts[kPathMax / 2 + 1];
    int n = 0;
    char *save = nullptr;
    for (char *tok = strtok_r(copy, "/", &save); tok; tok = strtok_r(nullptr, "/", &save))
        parts[n++] = tok;
    if (n == 0)
        return nullptr;
    uint32_t parent = AFP_CNID_ROOT;
    const afp_cnid_entry_t *found = nullptr;
    for (int i = 0; i < n; i++) {
        char name[256];
        set_name(name, parts[i], std::strlen(parts[i]));
        afp_catalog_entry_t *e = find_child(cat, parent, name);
        if (e)
            found = view_of(e);
        else if (create)
            found = afp_catalog_add(cat, parent, name, i == n - 1 ? last_is_dir : true);
        else
            return nullptr;
        if (!found)
            return nullptr;
        // Read before the next round, whose afp_catalog_add may move the array and leave found
        // dangling.
        parent = found->cnid;
    }
    return found;
}

// Returns the first live entry above cnid, which need not exist itself. Passing each returned CNID
// back in visits the live entries in rising order until NULL.
const afp_cnid_entry_t *afp_catalog_next(afp_catalog_t *cat, uint32_t cnid)
{
    if (!cat)
        return nullptr;
    uint64_t lo = 0, hi = cat->count;
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (cat->entries[mid].cnid <= cnid)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (; lo < cat->count; lo++)
        if (!cat->entries[lo].deleted)
            return view_of(&cat->entries[lo]);
    return nullptr;
}

// Drops entries whose file or directory is no longer on the host. Deleting only marks entries, so
// the loop index stays valid, and paths can still be built through a parent removed earlier in the
// same pass.
uint32_t afp_catalog_sweep(afp_catalog_t *cat)
{
    if (!cat)
        return 0;
    uint32_t removed = 0;
    for (uint64_t i = 0; i < cat->count; i++) {
        afp_catalog_entry_t *e = &cat->entries[i];
        if (e->deleted || e->cnid == AFP_CNID_ROOT)
            continue;
        char rel[kPathMax], host[4096];
        struct stat st;
        if (!afp_catalog_path(cat, e->cnid, rel, sizeof rel) ||
            !afp_path_join(cat->root, rel, host, sizeof host) || stat(host, &st) != 0) {
            delete_logged(cat, e);
            removed++;
        }
    }
    if (removed) {
        cat->generation++;
        write_header(cat);
        log_printf(afp_cat(), 2, "AFP catalog: swept %u stale entries (gen=%u)", removed,
                   cat->generation);
    }
    return removed;
}
