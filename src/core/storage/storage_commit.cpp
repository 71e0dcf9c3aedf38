// The block store's commits and rollbacks. A commit's record is the delta's
// header naming it with the tables it vouches for, written only once the
// blocks it names are on the disk; the journal it ends is cut only once that
// record is too. A quick checkpoint commits its disks before its file is
// written, keeping the commit the file before names within reach through
// the journal until the new one stands, and puts them back when it is not
// kept.
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/storage_internal.h"

int storage_tables_synced(storage_t *s)
{
    if (!s->tables_unsynced || s->delta_fd < 0)
        return 0;
    if (hostcall::fdatasync(s->delta_fd) != 0) {
        log_printf(storage_log(), 0, "storage: cannot sync the delta %s: %s", s->delta_path.c_str(),
                   std::strerror(errno));
        return -5;
    }
    s->tables_unsynced = false;
    return 0;
}

namespace {

// The delta's writes on the disk: 0 or -5.
int sync_delta(storage_t *s)
{
    s->tables_unsynced = true;
    return storage_tables_synced(s);
}

}  // namespace

// The committed tables, as the host only ever holds them: the current copy
// equal to the committed one.
int storage_write_tables(storage_t *s)
{
    if (storage_flush_buffer(s) != 0)
        return -5;
    return storage_put_tables(
        s, storage_tables_image(s, s->committed_bitmap, s->committed_table, s->committed_slots,
                                s->commit_id, s->prev_kept ? s->prev_id : 0, s->prev_entries));
}

namespace {

// After a commit the journal's pre-images are of the commit it replaced,
// cut once the tables are on the disk. A delta that names its commits tells
// such a journal apart, so one that cannot be synced or cut now is cut
// before the next pre-image goes in (after the sync) and the commit stands;
// without a name the commit fails, as the journal would mislead.
int retire_journal(storage_t *s)
{
    if (storage_cut_journal(s) == 0)
        return 0;
    if (s->commit_id == 0)
        return -5;
    storage_forget_journal(s);
    return 0;
}

}  // namespace

// Commits the current state as the commit named id. The header naming the
// commit and the tables are its record; the store moves to it only once that
// is written and, with the blocks it names, on the disk (one sync), and a
// failed write is put back, so that a failed commit leaves the store, and
// what the delta says, at the commit before. The journal is cut only then;
// keep_prev keeps it, and the header names the commit before with it.
int storage_commit_as(storage_t *s, uint64_t id, bool keep_prev)
{
    uint64_t named = s->version == 2 ? id : 0;
    if (storage_idle(s) && named == s->commit_id)
        return 0;
    // The commit before stays within reach through its journal: one that
    // names it, or none at all when nothing it held was overwritten since.
    const bool keep = keep_prev && s->commit_id != 0 && named != 0 &&
                      (s->journal_marked || s->journal_entries == 0);
    uint64_t prev = keep ? s->commit_id : 0;
    uint64_t prev_entries = keep ? s->journal_entries : 0;
    if (s->delta_fd >= 0) {
        // The blocks the tables will name reach the disk before the tables
        // that name them, and the tables before anything relies on them: at
        // once when the file about to be written names them (one sync for
        // both: until then the commit before, whose pre-images are synced
        // first, is what a file names), else before the journal is next cut
        // (storage_tables_synced).
        if (storage_flush_buffer(s) != 0 || storage_write_unwritten(s) != 0 ||
            (keep && storage_sync_journal(s) != 0) || (!keep && sync_delta(s) != 0))
            return -5;
        if (storage_put_tables(s, storage_tables_image(s, s->current_bitmap, s->current_table,
                                                       s->current_slots, named, prev,
                                                       prev_entries)) != 0 ||
            (keep_prev && storage_tables_synced(s) != 0)) {
            if (storage_write_tables(s) != 0)
                log_printf(storage_log(), 0,
                           "storage: cannot put the tables of %s back after a failed commit",
                           s->delta_path.c_str());
            return -5;
        }
    }
    s->prev_id = prev;
    s->prev_entries = prev_entries;
    s->prev_kept = keep;
    s->commit_id = named;
    s->committed_bitmap = s->current_bitmap;
    s->committed_table = s->current_table;
    s->committed_slots = s->current_slots;
    s->dirty = false;
    s->changes++;
    if (!keep_prev)
        return retire_journal(s);
    // The journal holds the commit before's pre-images until this commit's
    // first one begins it afresh (once the file naming this commit is in
    // place, nothing else can happen first).
    storage_forget_journal(s);
    return 0;
}

// ---- Commit and rollback ------------------------------------------------------

int storage_commit(storage_t *s)
{
    if (!s)
        return -22;
    if (int rc = storage_refuse_change(s, "a commit"))
        return rc;
    if (int rc = storage_refuse_torn(s, "a commit"))
        return rc;
    if (storage_idle(s))
        return 0;
    return storage_commit_as(s, storage_new_commit_id(), false);
}

namespace {

// Why the last storage_snapshots_prepare failed, for the done that follows.
int prepare_status;

// 0 while the disk is as its snapshot saw it, else -16 (logged): what the
// snapshot names is no longer what a commit would hold.
int snapshot_unchanged(const storage_t *s)
{
    if (s->changes == s->snapshot_changes && !s->held && !s->superseded)
        return 0;
    log_printf(storage_log(), 0,
               "storage: %s changed after its snapshot was taken; the snapshot is not committed",
               s->delta_path.c_str());
    return -EBUSY;
}

// The store put back at the commit it was at before its quick snapshot's
// commit, whose file was not kept: the delta names that commit again, and
// its journal goes on from where it was (it was kept for this).
void undo_precommit(storage_t *s)
{
    storage_t::precommit_t &p = s->precommit;
    s->commit_id = p.id;
    s->prev_id = p.prev_id;
    s->prev_entries = p.prev_entries;
    s->prev_kept = p.prev_kept;
    s->committed_bitmap = std::move(p.bitmap);
    s->committed_table = std::move(p.table);
    s->committed_slots = p.slots;
    s->journaled = std::move(p.journaled);
    s->journal_entries = p.entries;
    s->journal_marked = p.marked;
    s->dirty = p.dirty;
    s->changes++;
    // Only tidiness: a delta left naming the new commit keeps the commit
    // before within reach through the journal all the same.
    if (s->delta_fd >= 0 && storage_write_tables(s) != 0)
        log_printf(storage_log(), 0, "storage: cannot put the tables of %s back to its commit",
                   s->delta_path.c_str());
}

}  // namespace

int storage_snapshots_prepare(void)
{
    int result = 0;
    for (storage_t *s = storage_first_open(); s && result == 0; s = s->next) {
        // A snapshot that cannot name its commit (a delta of the fixed-place
        // layout) commits once its file is in place, as it always did: with
        // no name, the commit before could not be told from it.
        if (!s->snapshot_pending || !s->snapshot_quick || s->snapshot_id == 0)
            continue;
        if ((result = snapshot_unchanged(s)) != 0)
            break;
        storage_t::precommit_t &p = s->precommit;
        p = {};
        if (storage_idle(s) && s->snapshot_id == s->commit_id)
            continue;  // at its commit already
        p.id = s->commit_id;
        p.prev_id = s->prev_id;
        p.prev_entries = s->prev_entries;
        p.prev_kept = s->prev_kept;
        p.slots = s->committed_slots;
        p.entries = s->journal_entries;
        p.bitmap = s->committed_bitmap;
        p.table = s->committed_table;
        p.journaled = s->journaled;
        p.marked = s->journal_marked;
        p.dirty = s->dirty;
        if ((result = storage_commit_as(s, s->snapshot_id, true)) != 0) {
            log_printf(storage_log(), 0,
                       "storage: cannot commit %s to the checkpoint being saved (status %d)",
                       s->delta_path.c_str(), result);
            break;
        }
        p.active = true;
        s->snapshot_changes = s->changes;
    }
    prepare_status = result;
    return result;
}

int storage_snapshots_done(bool kept)
{
    int result = kept ? 0 : prepare_status;
    prepare_status = 0;
    for (storage_t *s = storage_first_open(); s; s = s->next) {
        if (!s->snapshot_pending)
            continue;
        s->snapshot_pending = false;
        if (s->precommit.active) {
            // Committed already; the commit before is given up only as the
            // next pre-image begins this commit's journal.
            s->precommit.active = false;
            if (!kept)
                undo_precommit(s);
            continue;
        }
        if (!kept || result != 0)
            continue;
        if ((result = snapshot_unchanged(s)) != 0) {
        } else if ((result = storage_commit_as(s, s->snapshot_id, false)) != 0) {
            log_printf(storage_log(), 0,
                       "storage: cannot commit %s to the checkpoint just saved (status %d)",
                       s->delta_path.c_str(), result);
        }
    }
    return result;
}

int storage_rollback(storage_t *s)
{
    if (!s)
        return -22;
    if (int rc = storage_refuse_change(s, "a rollback"))
        return rc;
    if (int rc = storage_refuse_torn(s, "a rollback"))
        return rc;
    if (storage_idle(s))
        return 0;
    uint64_t entry = 4ull + s->block_size;
    std::vector<uint8_t> buf(entry);
    for (uint64_t i = 0; i < s->journal_entries; i++) {
        if (hostfs_pread_full(s->journal_fd, buf.data(), entry, storage_journal_offset(s, i)) != 0)
            return -5;
        uint64_t b = get_le(buf.data(), 4);
        if (b >= s->block_count)
            return -22;
        int64_t at = storage_location(s, s->current_table, b);
        if (at < 0 || storage_flush_buffer(s) != 0 ||
            hostfs_pwrite_full(s->delta_fd, buf.data() + 4, s->block_size, (uint64_t)at) != 0)
            return -5;
    }
    s->current_bitmap = s->committed_bitmap;
    s->current_table = s->committed_table;
    s->current_slots = s->committed_slots;
    storage_drop_buffer(s);
    s->unwritten.clear();  // every pre-image is back in place
    s->changes++;
    if (s->delta_fd >= 0 && (storage_truncate(s) != 0 || storage_write_tables(s) != 0))
        return -5;
    s->dirty = false;
    return storage_cut_journal(s);
}

int storage_flush(storage_t *)
{
    return 0;
}
