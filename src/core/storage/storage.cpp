// The block store's delta file and undo journal. The delta ("TQDL") holds a
// header, the current and committed bitmaps and, in version 2, the current
// and committed cluster tables, then the data: version 1 keeps block b at a
// fixed place, version 2 keeps clusters of blocks in slots numbered in
// allocation order. On the host the tables are only ever written as equal
// current and committed copies (commit, rollback, restore, import, creation),
// so after an interruption the delta reopens at its last commit; the journal
// keeps the committed contents of every block overwritten in place since
// then, appended before the new data can reach the delta, for the rollback.
// A version 2 header names its commit by a random id, and a journal begun
// after such a commit starts with a marker entry naming it, so that pre-images
// a failed cut left behind are known for another commit's and never applied.
// This file opens, writes and closes stores; the journal, commits and
// rollbacks, reads and the removal of unheld files have files of their own.
#include "core/storage/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/run_lock.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/storage_cache.h"
#include "core/storage/storage_internal.h"

namespace {

constexpr uint32_t kV1Header = 24;
constexpr uint32_t kV2Header = 64;
constexpr uint32_t kNewClusterSize = 64;
constexpr uint32_t kMaxClusterSize = 1048576;
constexpr uint64_t kMaxBlocks = 4294967295ull;
constexpr uint64_t kMaxSlots = 4294967295ull;
constexpr size_t kWriteBuffer = 262144;
constexpr uint64_t kIdOffset = 40;    // the commit id in a version 2 header
constexpr uint64_t kPrevOffset = 48;  // the commit before it, while its journal is kept
// How many pre-images of the commit before the journal keeps (version 2),
// then a check over the header and the tables, never 0: a header without
// one is an earlier build's. Version 1 has no room for it, and keeps a flag
// in its spare field instead.
constexpr uint64_t kPrevEntriesOffset = 56;
constexpr uint64_t kCheckOffset = 60;
constexpr uint64_t kV1FlagsOffset = 20;
// Every journal of this delta carries checks.
constexpr uint32_t kFlagJournalChecked = 1;

// The check of a version 2 header and its tables (its own field left out).
uint32_t tables_check(const uint8_t *bytes, uint64_t size)
{
    const uint64_t head = storage_check(0, bytes, kCheckOffset);
    return uint32_t(storage_check(head, bytes + kCheckOffset + 4, size - kCheckOffset - 4)) | 1;
}

bool bit(const std::vector<uint8_t> &map, uint64_t i)
{
    return map[i >> 3] >> (i & 7) & 1;
}

void set_bit(std::vector<uint8_t> &map, uint64_t i, bool on)
{
    if (on)
        map[i >> 3] |= uint8_t(1u << (i & 7));
    else
        map[i >> 3] &= uint8_t(~(1u << (i & 7)));
}

storage_t *open_stores;

}  // namespace

bool storage_open_on(int fd, const struct stat &file)
{
    struct stat st = {};
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

namespace {

void unlink_store(storage_t *s)
{
    for (storage_t **p = &open_stores; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            return;
        }
}

void layout(storage_t *s, uint32_t version, uint32_t cluster_size)
{
    s->version = version;
    s->header_size = version == 1 ? kV1Header : kV2Header;
    s->cluster_size = version == 1 ? 0 : cluster_size;
    s->cluster_count =
        version == 1 ? 0 : (s->block_count + cluster_size - 1) / (uint64_t)cluster_size;
    s->table_bytes = s->cluster_count * 4;
    if (version == 1)
        s->data_start = kV1Header + 2 * s->bitmap_bytes;
    else
        s->data_start = (kV2Header + 2 * (s->bitmap_bytes + s->table_bytes) + 511) / 512 * 512;
    s->current_table.assign(s->cluster_count, 0);
    s->committed_table.assign(s->cluster_count, 0);
}

uint64_t valid_length(const storage_t *s)
{
    return s->data_start + s->current_slots * (uint64_t)s->cluster_size * s->block_size;
}

}  // namespace

// ---- Low-level file work ----------------------------------------------------

int storage_refuse_change(const storage_t *s, const char *what)
{
    if (s->held)
        log_printf(storage_log(), 1,
                   "storage: %s of %s refused while a restore not yet accepted holds it", what,
                   s->delta_path.c_str());
    else if (s->superseded)
        log_printf(storage_log(), 2, "storage: %s of %s refused: a restore took its files over",
                   what, s->delta_path.c_str());
    return s->held || s->superseded ? -EBUSY : 0;
}

int storage_refuse_torn(const storage_t *s, const char *what)
{
    if (!s->tables_torn)
        return 0;
    log_printf(storage_log(), 1,
               "storage: %s of %s refused: its tables did not reach the disk whole, and only a "
               "checkpoint of its commit restores them",
               what, s->delta_path.c_str());
    return -EBUSY;
}

void storage_take_over(storage_t *s)
{
    struct stat mine = {};
    if (s->delta_fd < 0 || fstat(s->delta_fd, &mine) != 0)
        return;
    for (storage_t *o = open_stores; o; o = o->next)
        if (o != s && storage_open_on(o->delta_fd, mine)) {
            storage_drop_buffer(o);
            o->unwritten.clear();
            o->superseded = true;
        }
}

void storage_drop_buffer(storage_t *s)
{
    s->buffer_length = 0;
    s->pieces.clear();
    s->buffer_overwrites = false;
}

int storage_flush_buffer(storage_t *s)
{
    if (!s->buffer_length)
        return 0;
    // What these writes overwrite is saved in the journal: it is on the disk
    // before any of them can be, once for the whole buffer.
    if (s->buffer_overwrites && storage_sync_journal(s) != 0)
        return -5;
    uint64_t from = 0;
    for (const auto &[at, length] : s->pieces) {
        int rc = hostfs_pwrite_full(s->delta_fd, s->buffer + from, length, at);
        if (rc != 0) {
            LOG_ALERT("disk write failed: %zu bytes at %llu of the delta %s: %s", (size_t)length,
                      (unsigned long long)at, s->delta_path.c_str(), std::strerror(-rc));
            return -5;
        }
        from += length;
    }
    storage_drop_buffer(s);
    return 0;
}

int storage_write_unwritten(storage_t *s)
{
    if (s->unwritten.empty())
        return 0;
    std::vector<std::pair<uint64_t, uint64_t>> places(s->unwritten.begin(), s->unwritten.end());
    std::sort(places.begin(), places.end());
    std::vector<uint8_t> block(s->block_size);
    for (const auto &[at, from] : places) {
        int rc = hostfs_pread_full(s->journal_fd, block.data(), s->block_size, from);
        if (rc == 0)
            rc = hostfs_pwrite_full(s->delta_fd, block.data(), s->block_size, at);
        if (rc != 0) {
            log_printf(storage_log(), 0,
                       "storage: cannot write the restored disk's blocks back into %s (%s); they "
                       "are read from the journal %s until they are",
                       s->delta_path.c_str(), std::strerror(rc < 0 ? -rc : EIO),
                       s->journal_path.c_str());
            return -5;
        }
        s->unwritten.erase(at);
        // On the disk before the journal that holds them is cut.
        s->tables_unsynced = true;
    }
    return 0;
}

// Where block b lives in the delta, through the given cluster table; -1
// when its cluster has no slot.
int64_t storage_location(const storage_t *s, const std::vector<uint32_t> &table, uint64_t b)
{
    if (s->version == 1)
        return (int64_t)(s->data_start + b * s->block_size);
    uint32_t slot = table[b / s->cluster_size];
    if (!slot)
        return -1;
    return (int64_t)(s->data_start +
                     ((uint64_t)(slot - 1) * s->cluster_size + b % s->cluster_size) *
                         s->block_size);
}

std::vector<uint8_t> storage_tables_image(const storage_t *s, const std::vector<uint8_t> &bitmap,
                                          const std::vector<uint32_t> &table, uint64_t slots,
                                          uint64_t id, uint64_t prev, uint64_t prev_entries)
{
    std::vector<uint8_t> bytes(s->header_size + 2 * s->bitmap_bytes + 2 * s->table_bytes, 0);
    uint8_t *h = bytes.data();
    std::memcpy(h, "TQDL", 4);
    put_le(h + 4, s->version, 4);
    put_le(h + 8, s->block_count, 8);
    put_le(h + 16, s->block_size, 4);
    if (s->version == 2) {
        put_le(h + 20, s->cluster_size, 4);
        put_le(h + 24, s->cluster_count, 8);
        put_le(h + 32, slots, 8);
        put_le(h + kIdOffset, id, 8);
        put_le(h + kPrevOffset, prev, 8);
        put_le(h + kPrevEntriesOffset, prev ? prev_entries : 0, 4);
    } else {
        put_le(h + kV1FlagsOffset, s->journal_checked ? kFlagJournalChecked : 0, 4);
    }
    uint8_t *p = h + s->header_size;
    std::memcpy(p, bitmap.data(), s->bitmap_bytes);
    std::memcpy(p + s->bitmap_bytes, bitmap.data(), s->bitmap_bytes);
    p += 2 * s->bitmap_bytes;
    for (uint64_t i = 0; i < s->cluster_count; i++) {
        put_le(p + 4 * i, table[i], 4);
        put_le(p + s->table_bytes + 4 * i, table[i], 4);
    }
    // A journal an earlier build began and this one still uses keeps the
    // header as that build read it.
    if (s->version == 2 && s->journal_checked)
        put_le(h + kCheckOffset, tables_check(bytes.data(), bytes.size()), 4);
    return bytes;
}

int storage_put_tables(storage_t *s, const std::vector<uint8_t> &bytes)
{
    // The header and the tables it vouches for in one write: nothing forces
    // either to the disk before the other, and one write fails as a whole.
    s->tables_unsynced = true;
    int rc = hostfs_pwrite_full(s->delta_fd, bytes.data(), bytes.size(), 0);
    if (rc == 0) {
        s->header_checked = s->version == 2 ? get_le(bytes.data() + kCheckOffset, 4) != 0
                                            : get_le(bytes.data() + kV1FlagsOffset, 4) != 0;
        s->tables_torn = false;
    }
    return rc;
}

namespace {

int truncate_delta(storage_t *s)
{
    if (s->version != 2 || s->delta_fd < 0)
        return 0;
    if (storage_flush_buffer(s) != 0)
        return -5;
    struct stat st = {};
    if (fstat(s->delta_fd, &st) != 0)
        return -5;
    uint64_t want = valid_length(s);
    if ((uint64_t)st.st_size > want && hostcall::ftruncate(s->delta_fd, (off_t)want) != 0) {
        log_printf(storage_log(), 0,
                   "storage: cannot truncate the delta to its committed slots (errno=%d)", errno);
        return -5;
    }
    return 0;
}

}  // namespace

int storage_open_fault(storage_t *s, const std::string &what, int error)
{
    s->fault = what + ": " + std::strerror(error ? error : EIO);
    return -5;
}

namespace {

// Reads n bytes of a file of the store at `at` while it is opened; -5 with
// the store's fault saying which file and what failed, a file cut short
// before them included.
int read_at_open(storage_t *s, int fd, const std::string &file, const char *part, void *data,
                 uint64_t n, uint64_t at)
{
    int rc = hostfs_pread_full(fd, data, n, at);
    if (rc == 0)
        return 0;
    struct stat st = {};
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) < at + n) {
        s->fault = file + " ends at " + std::to_string(st.st_size) + " bytes, before its " + part +
                   " (the disk's writes kept in it cannot be read)";
        return -5;
    }
    return storage_open_fault(s, "cannot read the " + std::string(part) + " of " + file, -rc);
}

// Lays out a new, empty delta in the file fd; without one (a store opened
// for looking), only as the file would be laid out.
int start_delta(storage_t *s, int fd)
{
    s->delta_fd = fd;
    s->made_delta = true;
    layout(s, 2, kNewClusterSize);
    s->current_slots = s->committed_slots = 0;
    if (fd < 0) {
        // The header a new delta gets vouches for its tables where the
        // journal's entries are checked (storage_tables_image).
        s->header_checked = s->journal_checked;
        return 0;
    }
    if (storage_write_tables(s) != 0 || hostcall::ftruncate(fd, (off_t)s->data_start) != 0)
        return storage_open_fault(s, "cannot lay out the new delta " + s->delta_path, errno);
    return 0;
}

// shared: another open store holds this delta; what lies past the committed
// slots is its uncommitted writes, not this store's to cut.
int open_existing_delta(storage_t *s, int fd, bool shared)
{
    s->delta_fd = fd;
    const std::string &file = s->delta_path;
    uint8_t h[kV2Header];
    if (read_at_open(s, fd, file, "header", h, kV1Header, 0) != 0)
        return -5;
    uint32_t version = (uint32_t)get_le(h + 4, 4);
    if (std::memcmp(h, "TQDL", 4) != 0 || (version != 1 && version != 2)) {
        s->fault = file + " is not a delta this build reads";
        return -22;
    }
    if (get_le(h + 8, 8) != s->block_count || get_le(h + 16, 4) != s->block_size) {
        s->fault = file + " keeps the writes of a disk of " + std::to_string(get_le(h + 8, 8)) +
                   " blocks of " + std::to_string(get_le(h + 16, 4)) + " bytes, not of this one (" +
                   std::to_string(s->block_count) + " of " + std::to_string(s->block_size) + ")";
        return -22;
    }
    uint32_t cluster_size = 0;
    uint64_t committed_slots = 0;
    if (version == 2) {
        if (read_at_open(s, fd, file, "header", h + kV1Header, kV2Header - kV1Header, kV1Header) !=
            0)
            return -5;
        cluster_size = (uint32_t)get_le(h + 20, 4);
        if (cluster_size < 1 || cluster_size > kMaxClusterSize ||
            get_le(h + 24, 8) != (s->block_count + cluster_size - 1) / cluster_size) {
            s->fault = file + " has a damaged header (its clusters do not fit the disk)";
            return -22;
        }
        committed_slots = get_le(h + 32, 8);
        s->commit_id = get_le(h + kIdOffset, 8);
        s->prev_id = get_le(h + kPrevOffset, 8);
        s->prev_entries = get_le(h + kPrevEntriesOffset, 4);
    }
    s->header_checked = version == 2 ? get_le(h + kCheckOffset, 4) != 0
                                     : (get_le(h + kV1FlagsOffset, 4) & kFlagJournalChecked) != 0;
    layout(s, version, cluster_size);
    std::vector<uint8_t> tables(2 * s->bitmap_bytes + 2 * s->table_bytes);
    if (read_at_open(s, fd, file, "tables", tables.data(), tables.size(), s->header_size) != 0)
        return -5;
    if (version == 2 && s->header_checked) {
        std::vector<uint8_t> image(h, h + kV2Header);
        image.insert(image.end(), tables.begin(), tables.end());
        s->tables_torn = tables_check(image.data(), image.size()) != get_le(h + kCheckOffset, 4);
    }
    std::memcpy(s->current_bitmap.data(), tables.data(), s->bitmap_bytes);
    std::memcpy(s->committed_bitmap.data(), tables.data() + s->bitmap_bytes, s->bitmap_bytes);
    const uint8_t *t = tables.data() + 2 * s->bitmap_bytes;
    bool stale = false;
    for (uint64_t i = 0; i < s->cluster_count; i++) {
        s->current_table[i] = (uint32_t)get_le(t + 4 * i, 4);
        s->committed_table[i] = (uint32_t)get_le(t + s->table_bytes + 4 * i, 4);
        if (s->committed_table[i] > committed_slots && s->tables_torn)
            s->committed_table[i] = 0;  // no block is read from a slot past the file
        if (s->committed_table[i] > committed_slots) {
            s->fault = file + " has damaged tables (a cluster in a slot it does not hold)";
            return -22;
        }
        if (s->current_table[i] > committed_slots ||
            (s->committed_table[i] && s->current_table[i] != s->committed_table[i]))
            stale = true;
    }
    if (s->tables_torn)
        log_printf(storage_log(), 0,
                   "storage: the tables of %s did not reach the disk whole; only a checkpoint of "
                   "the commit it names restores it",
                   file.c_str());
    if (stale || s->tables_torn) {
        log_printf(storage_log(), 0,
                   "storage: delta's current tables name uncommitted slots; reopening at the last "
                   "commit");
        s->current_table = s->committed_table;
        s->current_bitmap = s->committed_bitmap;
    }
    s->committed_slots = s->current_slots = committed_slots;
    if (!shared && truncate_delta(s) != 0)
        return storage_open_fault(s, "cannot cut " + file + " back to its last commit", errno);
    return 0;
}

// The last component of a path.
const char *leaf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The delta's lock for this run, on the open delta: two runs continuing one
// delta would each write their blocks over the other's, so another process's
// store of it refuses this one (-16, its fault naming the delta and the run).
// The stores of this process share the first one's lock instead (a restore
// opens the running machine's delta again), each holding it, so that it
// lasts while any of them is open. A file system without locks leaves the
// delta unlocked.
int lock_delta(storage_t *s, const struct stat &mine)
{
    int locked = -1;
    for (storage_t *o = open_stores; o && locked < 0; o = o->next)
        if (o != s && storage_open_on(o->lock_fd, mine))
            locked = o->lock_fd;
    if (locked < 0 && flock(s->delta_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            log_printf(storage_log(), 0, "storage: cannot lock the delta %s (%s); not locked",
                       s->delta_path.c_str(), std::strerror(errno));
            return 0;
        }
        s->fault =
            run_lock_refusal(s->delta_path, mine, "two runs cannot continue one disk's writes");
        return -EBUSY;
    }
    s->lock_fd = fcntl(locked >= 0 ? locked : s->delta_fd, F_DUPFD_CLOEXEC, 0);
    return s->lock_fd >= 0 ? 0 : storage_open_fault(s, "cannot lock " + s->delta_path, errno);
}

// A new delta and journal in the storage cache folder.
int create_in_cache(storage_t *s)
{
    if (s->look) {
        s->made_journal = true;
        return start_delta(s, -1);
    }
    int dir = storage_cache_open(nullptr, &s->fault);
    if (dir < 0)
        return -5;
    int delta = storage_cache_create_at(dir, leaf(s->delta_path));
    int journal = delta < 0 ? -1 : storage_cache_create_at(dir, leaf(s->journal_path));
    if (delta < 0 || journal < 0) {
        s->fault = "cannot create " + (delta < 0 ? s->delta_path : s->journal_path) + ": " +
                   std::strerror(delta < 0 ? -delta : -journal);
        if (delta >= 0) {
            close(delta);
            unlinkat(dir, leaf(s->delta_path), 0);
        }
        return -5;
    }
    s->journal_fd = journal;
    s->made_journal = true;
    s->delta_fd = delta;
    s->made_delta = true;
    struct stat made = {};
    int rc = fstat(delta, &made) != 0
                 ? storage_open_fault(s, "cannot look at " + s->delta_path, errno)
                 : lock_delta(s, made);
    if (rc == 0)
        rc = start_delta(s, delta);
    // Of no use when they could not be set up, and a temporary store's only
    // while it is open: neither is left behind.
    if (rc != 0 || s->where == STORAGE_IN_CACHE_TEMPORARY) {
        unlinkat(dir, leaf(s->delta_path), 0);
        unlinkat(dir, leaf(s->journal_path), 0);
    }
    return rc;
}

// The folder a store's file at path is reached through, and its name there:
// a file of the storage cache folder through the folder held after its owner
// and mode checks, whatever its path leads to by now, so that a delta a
// checkpoint remembers gets the checks its first open had; any other file by
// its path (AT_FDCWD). -1 with the store's fault when the folder is refused.
int folder_for(storage_t *s, const std::string &path, const char **name)
{
    *name = storage_cache_name_in(path.c_str());
    if (*name)
        return storage_cache_open(nullptr, &s->fault);
    *name = path.c_str();
    return AT_FDCWD;
}

// A remembered file that is not there, and is not made again outside the
// storage cache folder: -2, with the store's fault naming it.
int say_missing(storage_t *s, const std::string &path)
{
    s->fault = path +
               " is missing (a file a checkpoint names is made again only in the storage "
               "cache folder " +
               storage_cache_dir() + ")";
    return -2;
}

// A file a checkpoint remembers outside today's storage cache folder (the
// folder it was kept in then): reached only through its folder opened after
// the checks the cache folder gets, since someone else may have made a folder
// at that name since, and never made again there. The folder's descriptor
// (the caller closes it) with the file's name in it, or -1 with the store's
// fault: -2 in *status when the file is not there.
int remembered_folder(storage_t *s, const std::string &path, const char **name, int *status)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    *name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    std::string why;
    int dir = storage_own_folder_open_at(AT_FDCWD, folder.c_str(), "folder", folder, &why);
    if (dir >= 0)
        return dir;
    // What another user's folder holds at the name is not the disk's writes.
    struct stat st = {};
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        *status = say_missing(s, path);
    } else {
        s->fault = "cannot continue " + path + ": " + why;
        *status = -5;
    }
    return -1;
}

// What open_file gives a store opened for looking for a file it would
// make: *made is set and nothing is.
constexpr int kNotMade = -1;

// The refusal of an open of the store's file shown, for the errno error.
int refuse_open(storage_t *s, const std::string &shown, int error)
{
    s->fault = error == ELOOP ? shown + " is a link, not a file the disk's writes were kept in"
                              : "cannot open " + shown + ": " + std::strerror(error);
    return -5;
}

// A store opened for looking opens its files read-only, and asks instead
// whether the open of name in dir for writing (make: the making of name
// there) would be let through, of the file or of its folder: that answers
// for their bits, an immutable file and a read-only mount as the open
// would. 0, or the errno the open would fail with.
int write_refusal(int dir, const char *name, bool make)
{
    std::string folder;
    if (make) {
        const char *slash = std::strrchr(name, '/');
        folder = !slash ? "." : slash == name ? "/" : std::string(name, size_t(slash - name));
    }
    return faccessat(dir, make ? folder.c_str() : name, make ? W_OK | X_OK : W_OK, AT_EACCESS) == 0
               ? 0
               : errno;
}

// The store's file name in dir opened for reading and writing, or, when
// make allows, made there (exclusively, 0600) where nothing is; never
// through a link at its name, and only a regular file. The descriptor, with
// *made telling whether it was made, or -5 with the store's fault saying
// why (-2 for a missing file it may not make). A store opened for looking
// opens it read-only, and makes nothing (kNotMade), but refuses where the
// open for writing, or the making, would be refused.
int open_file(storage_t *s, int dir, const char *name, const std::string &shown, int flags,
              bool *made, bool make = true)
{
    flags |= (s->look ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
    int fd = hostcall::openat(dir, name, flags);
    if (fd < 0 && errno == ENOENT && !make)
        return say_missing(s, shown);
    if (fd < 0 && errno == ENOENT && s->look) {
        if (int refused = write_refusal(dir, name, true))
            return refuse_open(s, shown, refused);
        *made = true;
        return kNotMade;
    }
    if (fd < 0 && errno == ENOENT) {
        fd = hostfs_create_new_at(dir, name, HOSTFS_PRIVATE, flags);
        *made = fd >= 0;
    }
    if (fd < 0)
        return refuse_open(s, shown, errno);
    if (int refused = s->look ? write_refusal(dir, name, false) : 0) {
        close(fd);
        return refuse_open(s, shown, refused);
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        s->fault = shown + " is not a regular file";
        close(fd);
        return -5;
    }
    return fd;
}

// The store's file at path opened as open_file does, through the folder it
// is reached by (folder_for), kept at *dir for removing what was made. A
// remembered file outside the storage cache folder is reached through its
// folder checked as that one is, and not made again there; only the storage
// cache folder's files are, and those are removed through it. The
// descriptor, or a negative status with the store's fault.
int open_store_file(storage_t *s, const std::string &path, int flags, bool *made, int *dir)
{
    const char *name = nullptr;
    if (s->where == STORAGE_REMEMBERED && !storage_cache_name_in(path.c_str())) {
        int status = -5;
        int folder = remembered_folder(s, path, &name, &status);
        if (folder < 0)
            return status;
        int fd = open_file(s, folder, name, path, flags, made, false);
        close(folder);
        return fd;
    }
    // Looking makes no storage cache folder either (opening it makes it
    // where it is missing): without the folder, its files are not there.
    struct stat folder = {};
    const std::string cache =
        s->look && storage_cache_name_in(path.c_str()) ? storage_cache_dir() : "";
    if (!cache.empty() && lstat(cache.c_str(), &folder) != 0 && errno == ENOENT) {
        *made = true;
        return kNotMade;
    }
    *dir = folder_for(s, path, &name);
    return *dir == -1 ? -5 : open_file(s, *dir, name, path, flags, made);
}

// Whether the delta's name in dir still leads to the open delta: a clear
// that removed it before its lock was taken leaves a file no one finds again.
bool still_named(int dir, const std::string &path, const struct stat &mine)
{
    struct stat now = {};
    const char *name = dir == AT_FDCWD ? path.c_str() : leaf(path);
    return fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
           now.st_ino == mine.st_ino;
}

int open_files(storage_t *s)
{
    if (s->where == STORAGE_IN_CACHE || s->where == STORAGE_IN_CACHE_TEMPORARY)
        return create_in_cache(s);
    // Whether this store made a file is decided by the open itself, so that
    // a refused restore removes only what it made; both files are open
    // before either is read or cut, so that a refused one leaves the other
    // as it was.
    bool made = false;
    int fd = open_store_file(s, s->delta_path, 0, &made, &s->delta_dir);
    s->delta_fd = fd < 0 ? -1 : fd;
    s->made_delta = made;
    if (fd < 0 && fd != kNotMade)
        return fd;
    // Not O_APPEND: an entry is written where the index says it goes, which
    // an appending descriptor would ignore after a failed, partial write.
    int journal = open_store_file(s, s->journal_path, 0, &s->made_journal, &s->journal_dir);
    if (journal < 0 && journal != kNotMade)
        return journal;
    s->journal_fd = journal < 0 ? -1 : journal;
    // Looking, a delta the open would make is laid out as it would be, and
    // the journal beside it read as it is.
    if (fd == kNotMade) {
        start_delta(s, -1);
        return storage_open_journal(s, s->journal_fd, true);
    }
    struct stat mine = {};
    if (fstat(fd, &mine) != 0)
        return storage_open_fault(s, "cannot look at " + s->delta_path, errno);
    if (int rc = lock_delta(s, mine))
        return rc;
    if (!still_named(s->delta_dir, s->delta_path, mine)) {
        s->fault = s->delta_path + " was removed while it was being opened";
        return -5;
    }
    // Another store of this delta (the image a checkpoint restore replaces)
    // keeps what it has not written yet: this one reads only the committed
    // tables and the journal, which that store writes at once, and a restore
    // refused leaves the files exactly as they were. Which store holds it is
    // told by the file opened, however its path is spelt.
    // A store opened for looking cuts nothing either.
    bool shared = s->look;
    if (!made)
        for (storage_t *o = open_stores; o; o = o->next)
            shared = shared || (o != s && storage_open_on(o->delta_fd, mine));
    int rc = made ? start_delta(s, fd) : open_existing_delta(s, fd, shared);
    return rc != 0 ? rc : storage_open_journal(s, s->journal_fd, shared);
}

// Removes the store's file at path, which it made and holds open at fd, from
// the folder it was opened through, and only while the name is still that
// file.
void remove_made(int dir, const std::string &path, int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) == 0)
        hostfs_remove_made_at(dir, dir == AT_FDCWD ? path.c_str() : leaf(path), st.st_dev,
                              st.st_ino);
}

thread_local std::string last_fault;

bool looking = false;

bool idle(const storage_t *s)
{
    return !s->journal_entries && !s->dirty && s->current_slots == s->committed_slots;
}

}  // namespace

int storage_check_offset(const storage_t *s, uint64_t offset, uint64_t count, uint64_t *block)
{
    if (offset % s->block_size)
        return -22;
    *block = offset / s->block_size;
    if (*block >= s->block_count || count > s->block_count - *block)
        return -34;
    return 0;
}

// ---- Opening and closing ------------------------------------------------------

int storage_open(const storage_spec_t *spec, storage_t **out)
{
    if (out)
        *out = nullptr;
    if (!spec || !out || !spec->delta_path || !*spec->delta_path || !spec->journal_path ||
        !*spec->journal_path || spec->block_count == 0 || spec->block_size < 512 ||
        spec->block_size > 1024 || spec->block_size % 4)
        return -22;
    if (spec->block_count > kMaxBlocks)
        return -34;
    storage_t *s = new (std::nothrow) storage_t;
    if (!s)
        return -12;
    s->block_count = spec->block_count;
    s->block_size = spec->block_size;
    s->bitmap_bytes = (spec->block_count + 7) / 8;
    s->delta_path = spec->delta_path;
    s->journal_path = spec->journal_path;
    s->where = spec->where;
    s->look = looking;
    s->current_bitmap.assign(s->bitmap_bytes, 0);
    s->committed_bitmap.assign(s->bitmap_bytes, 0);
    s->journaled.assign(s->bitmap_bytes, 0);
    if (spec->base) {
        s->base = source_is_cached(spec->base) ? source_retain(spec->base)
                                               : source_new_locked(spec->base);
        if (!s->base) {
            delete s;
            return -12;
        }
    }
    last_fault.clear();
    int rc = 0;
    if (spec->lazy && (s->where != STORAGE_PATHS || access(s->delta_path.c_str(), F_OK) != 0)) {
        layout(s, 2, kNewClusterSize);
        s->not_created = true;
    } else {
        rc = open_files(s);
    }
    if (rc != 0) {
        // A store that did not open leaves nothing it made, and only what it
        // made (the storage cache's files are removed where they were made,
        // in its folder).
        bool by_path = s->where == STORAGE_PATHS || s->where == STORAGE_REMEMBERED;
        if (by_path && s->made_delta && s->delta_fd >= 0)
            remove_made(s->delta_dir, s->delta_path, s->delta_fd);
        if (by_path && s->made_journal && s->journal_fd >= 0)
            remove_made(s->journal_dir, s->journal_path, s->journal_fd);
        for (int fd : {s->delta_fd, s->journal_fd, s->lock_fd})
            if (fd >= 0)
                close(fd);
        // Every refusal names the file and the cause.
        last_fault = !s->fault.empty() ? s->fault
                                       : "cannot open " + s->delta_path + " with its journal " +
                                             s->journal_path + ": " + std::strerror(-rc);
        source_release(s->base);
        delete s;
        return rc;
    }
    s->next = open_stores;
    open_stores = s;
    *out = s;
    return 0;
}

bool storage_look_only(bool on)
{
    bool was = looking;
    looking = on;
    return was;
}

void storage_close(storage_t *s)
{
    if (!s)
        return;
    if (s->delta_fd >= 0) {
        storage_flush_buffer(s);
        // What a restore's rollback has still to write goes into the delta
        // before the store lets it go: whoever opens it next reads the delta
        // (a store whose files were taken over has nothing left to write).
        storage_write_unwritten(s);
        close(s->delta_fd);
    }
    if (s->journal_fd >= 0)
        close(s->journal_fd);
    if (s->lock_fd >= 0)
        close(s->lock_fd);
    for (storage_export_view_t *v : s->views)
        storage_view_detach(v);
    std::free(s->buffer);
    source_release(s->base);
    unlink_store(s);
    delete s;
}

uint64_t storage_block_count(const storage_t *s)
{
    return s ? s->block_count : 0;
}
uint32_t storage_block_size(const storage_t *s)
{
    return s ? s->block_size : 0;
}
uint32_t storage_version(const storage_t *s)
{
    return s ? s->version : 0;
}
uint64_t storage_data_start(const storage_t *s)
{
    return s ? s->data_start : 0;
}
uint64_t storage_journal_entries(const storage_t *s)
{
    return s ? s->journal_entries : 0;
}

const char *storage_last_fault(void)
{
    return last_fault.c_str();
}

const char *storage_fault(const storage_t *s)
{
    return s ? s->fault.c_str() : "";
}

bool storage_made_delta(const storage_t *s)
{
    return s && s->made_delta;
}
bool storage_made_journal(const storage_t *s)
{
    return s && s->made_journal;
}

// ---- Writing ------------------------------------------------------------------

int storage_ensure_created(storage_t *s)
{
    if (!s->not_created)
        return 0;
    s->not_created = false;
    int rc = open_files(s);
    if (rc != 0)
        LOG_ALERT("disk write failed: cannot create the delta %s: %s", s->delta_path.c_str(),
                  s->fault.empty() ? std::strerror(-rc) : s->fault.c_str());
    return rc;
}

// The block's delta location, allocating its cluster a slot when needed.
int64_t storage_place(storage_t *s, uint64_t b)
{
    int64_t at = storage_location(s, s->current_table, b);
    if (at >= 0)
        return at;
    if (s->current_slots >= kMaxSlots)
        return -34;
    s->current_slots++;
    s->current_table[b / s->cluster_size] = (uint32_t)s->current_slots;
    s->dirty = true;
    return storage_location(s, s->current_table, b);
}

// Queues a block for the delta at a file offset.
int storage_buffer_write(storage_t *s, uint64_t at, const void *data, size_t length)
{
    if (s->buffer_length + length > kWriteBuffer && storage_flush_buffer(s) != 0)
        return -5;
    if (!s->buffer) {
        s->buffer = static_cast<uint8_t *>(std::malloc(kWriteBuffer));
        if (!s->buffer)
            return -12;
    }
    // What is written there now replaces what a restore left to write back.
    for (uint64_t k = 0; !s->unwritten.empty() && k < length; k += s->block_size)
        s->unwritten.erase(at + k);
    // A later piece at the same place is written after an earlier one, and
    // so wins.
    if (!s->pieces.empty() && s->pieces.back().first + s->pieces.back().second == at)
        s->pieces.back().second += length;
    else
        s->pieces.emplace_back(at, length);
    std::memcpy(s->buffer + s->buffer_length, data, length);
    s->buffer_length += length;
    return 0;
}

bool storage_pending_at(const storage_t *s, uint64_t at, uint64_t length)
{
    for (const auto &[from, n] : s->pieces)
        if (from < at + length && at < from + n)
            return true;
    return false;
}

int storage_write_block(storage_t *s, uint64_t offset, const void *block)
{
    if (!s || !block)
        return -22;
    uint64_t b;
    int rc = storage_check_offset(s, offset, 1, &b);
    if (rc)
        return rc;
    if (s->export_holds > 0) {
        LOG_ALERT("disk write refused: block %u of %s while the drive is being exported",
                  (unsigned)b, s->delta_path.c_str());
        return -1;
    }
    if (s->look) {
        LOG_ALERT("disk write refused: block %u of %s, whose disk is only looked at", (unsigned)b,
                  s->delta_path.c_str());
        return -30;
    }
    if ((rc = storage_refuse_change(s, "a write")) != 0 ||
        (rc = storage_refuse_torn(s, "a write")) != 0 || (rc = storage_ensure_created(s)) != 0)
        return rc;
    int64_t at = storage_place(s, b);
    if (at < 0)
        return (int)at;
    if (bit(s->committed_bitmap, b) && !bit(s->journaled, b) &&
        (rc = storage_journal_preimage(s, b, (uint64_t)at)) != 0)
        return rc;
    if ((rc = storage_buffer_write(s, (uint64_t)at, block, s->block_size)) != 0)
        return rc;
    s->buffer_overwrites = s->buffer_overwrites || bit(s->committed_bitmap, b);
    set_bit(s->current_bitmap, b, true);
    s->dirty = true;
    s->changes++;
    return 0;
}

// ---- Helpers shared with the snapshot code --------------------------------------

storage_t *storage_first_open(void)
{
    return open_stores;
}

int storage_truncate(storage_t *s)
{
    return truncate_delta(s);
}

bool storage_idle(const storage_t *s)
{
    return idle(s);
}

uint64_t storage_new_commit_id(void)
{
    static std::mt19937_64 numbers{std::random_device{}() ^ (uint64_t)std::random_device{}() << 32};
    uint64_t id = 0;
    while (id == 0)
        id = numbers();
    return id;
}

void storage_set_bit(std::vector<uint8_t> &map, uint64_t i, bool on)
{
    set_bit(map, i, on);
}

bool storage_bit(const std::vector<uint8_t> &map, uint64_t i)
{
    return bit(map, i);
}
