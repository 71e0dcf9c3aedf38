// The block store's undo journal: the committed contents of every block
// overwritten in place since the last commit, each entry its block number
// and its bytes, appended (where the index says, never at whatever end the
// file has) and synced before the writes they guard can reach the delta. A
// journal begun after a named commit starts with a marker entry naming it,
// so that pre-images a failed cut left behind are known for another
// commit's; the commit before the delta's is still named by its header while
// its journal is kept for a quick checkpoint not yet in place.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/storage_internal.h"

namespace {

// The journal's first entry, when it names the commit its pre-images belong
// to: a block number no disk has, then the magic and the commit id.
constexpr uint32_t kMarkerBlock = 0xFFFFFFFFu;
constexpr char kMarkerMagic[4] = {'T', 'Q', 'J', 'M'};

// The commit the journal's pre-images belong to, when its first entry is a
// marker naming one.
bool read_marker(storage_t *s, int fd, uint64_t size, uint64_t *id)
{
    uint8_t head[16];
    if (size < s->block_size + 4ull || hostfs_pread_full(fd, head, sizeof head, 0) != 0 ||
        get_le(head, 4) != kMarkerBlock || std::memcmp(head + 4, kMarkerMagic, 4) != 0)
        return false;
    *id = get_le(head + 8, 8);
    return true;
}

}  // namespace

int storage_open_journal(storage_t *s, int fd, bool shared)
{
    s->journal_fd = fd;
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return storage_open_fault(s, "cannot look at the journal " + s->journal_path, errno);
    uint64_t entry = s->block_size + 4ull, size = (uint64_t)st.st_size, good = 0;
    uint64_t marker_id = 0;
    s->journal_marked = read_marker(s, fd, size, &marker_id);
    if (s->journal_marked && marker_id != s->commit_id && marker_id == s->prev_id) {
        // The commit before's journal, which a checkpoint file may still name
        // (its quick checkpoint committed the disk, and the run stopped before
        // its file was in place or before the journal was cut): kept as it
        // is, and begun afresh only by the next pre-image of this commit.
        s->journal_marked = false;
        s->prev_entries = size / entry - 1;
        return 0;
    }  // Pre-images belong to the commit the marker names; a journal without a
    // marker was begun by a build that named no commits, and holds the
    // pre-images of a delta that names none.
    if (s->journal_marked ? marker_id != s->commit_id : s->commit_id != 0 && size >= entry) {
        log_printf(storage_log(), 1,
                   "storage: the journal %s holds pre-images of another commit than the delta's; "
                   "they are not used",
                   s->journal_path.c_str());
        s->journal_marked = false;
        if (!shared && hostcall::ftruncate(fd, 0) != 0)
            return storage_open_fault(s, "cannot cut the journal " + s->journal_path, errno);
        return 0;
    }
    const uint64_t first = s->journal_marked ? 1 : 0;
    bool bad_entry = false;
    for (uint64_t i = first; (i + 1) * entry <= size; i++) {
        uint8_t number[4];
        if (hostfs_pread_full(fd, number, 4, i * entry) != 0)
            break;
        uint32_t block = (uint32_t)get_le(number, 4);
        if (block >= s->block_count) {
            log_printf(storage_log(), 0,
                       "storage: journal entry %lu names block %u of %lu; discarding it and the "
                       "rest",
                       (unsigned long)(i - first), block, (unsigned long)s->block_count);
            bad_entry = true;
            break;
        }
        storage_set_bit(s->journaled, block, true);
        good++;
    }
    s->journal_entries = good;
    if (size > (good + first) * entry && !shared) {
        if (!bad_entry)
            log_printf(storage_log(), 0, "storage: journal ends in a partial entry; discarding it");
        if (hostcall::ftruncate(fd, (off_t)((good + first) * entry)) != 0)
            return storage_open_fault(
                s, "cannot cut the partial entry off the journal " + s->journal_path, errno);
    }
    return 0;
}

int storage_sync_journal(storage_t *s)
{
    if (!s->journal_unsynced || s->journal_fd < 0)
        return 0;
    if (hostcall::fdatasync(s->journal_fd) != 0) {
        LOG_ALERT("disk write failed: cannot sync the journal %s: %s", s->journal_path.c_str(),
                  std::strerror(errno));
        return -5;
    }
    s->journal_unsynced = false;
    return 0;
}

void storage_forget_journal(storage_t *s)
{
    std::fill(s->journaled.begin(), s->journaled.end(), 0);
    s->journal_entries = 0;
    s->journal_marked = false;
    s->journal_unsynced = false;
}

int storage_cut_journal(storage_t *s)
{
    // What the journal guarded is on the disk before it goes.
    if (s->journal_fd >= 0 && storage_tables_synced(s) != 0)
        return -5;
    if (s->journal_fd >= 0 && hostcall::ftruncate(s->journal_fd, 0) != 0) {
        log_printf(storage_log(), 0,
                   "storage: ftruncate failed on journal (errno=%d); keeping in-memory index",
                   errno);
        return -5;
    }
    storage_forget_journal(s);
    s->prev_entries = 0;
    return 0;
}

namespace {

// A journal begun afresh: emptied of what an earlier commit left in it, and
// (when the delta names its commit) headed by the marker naming the commit
// its pre-images will belong to, into entry, which has room for it.
int begin_journal(storage_t *s, std::vector<uint8_t> &entry)
{
    struct stat st = {};
    if (storage_tables_synced(s) != 0)
        return -EIO;
    if ((fstat(s->journal_fd, &st) != 0 || st.st_size != 0) &&
        hostcall::ftruncate(s->journal_fd, 0) != 0)
        return -errno;
    s->prev_entries = 0;  // the commit before's pre-images are gone with it
    if (s->commit_id == 0)
        return 0;
    std::vector<uint8_t> marker(entry.size(), 0);
    put_le(marker.data(), kMarkerBlock, 4);
    std::memcpy(marker.data() + 4, kMarkerMagic, 4);
    put_le(marker.data() + 8, s->commit_id, 8);
    entry.insert(entry.begin(), marker.begin(), marker.end());
    return 0;
}

}  // namespace

int storage_journal_preimage(storage_t *s, uint64_t b, uint64_t at)
{
    std::vector<uint8_t> entry(4 + s->block_size);
    put_le(entry.data(), b, 4);
    // Only a pending write of that very place would change what is read.
    int rc = storage_pending_at(s, at, s->block_size) ? storage_flush_buffer(s) : 0;
    if (rc == 0)
        rc = hostfs_pread_full(s->delta_fd, entry.data() + 4, s->block_size, at);
    if (rc != 0) {
        LOG_ALERT("disk write failed: cannot read block %u's preimage from the delta %s: %s",
                  (unsigned)b, s->delta_path.c_str(), std::strerror(rc < 0 ? -rc : EIO));
        return -5;
    }
    const bool fresh = s->journal_entries == 0 && !s->journal_marked;
    if (fresh && (rc = begin_journal(s, entry)) != 0) {
        LOG_ALERT("disk write failed: cannot empty the journal of %s: %s", s->delta_path.c_str(),
                  std::strerror(-rc));
        return -5;
    }
    uint64_t end = storage_journal_offset(s, s->journal_entries);
    s->journal_unsynced = true;
    rc = hostfs_pwrite_full(s->journal_fd, entry.data(), entry.size(), end);
    if (rc != 0) {
        if (hostcall::ftruncate(s->journal_fd, (off_t)end) != 0)
            log_printf(storage_log(), 0, "storage: cannot trim a partial journal entry (errno=%d)",
                       errno);
        LOG_ALERT("disk write failed: cannot journal block %u of %s (status %d)", (unsigned)b,
                  s->delta_path.c_str(), rc);
        return -5;
    }
    s->journal_marked = s->journal_marked || entry.size() > 4 + s->block_size;
    storage_set_bit(s->journaled, b, true);
    s->journal_entries++;
    return 0;
}

uint64_t storage_journal_offset(const storage_t *s, uint64_t i)
{
    return (i + (s->journal_marked ? 1 : 0)) * (4ull + s->block_size);
}

uint64_t storage_prev_journal_offset(const storage_t *s, uint64_t i)
{
    return (i + 1) * (4ull + s->block_size);
}
