// The block store's record, shared by the store and its snapshot code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/object/log.h"
#include "core/storage/storage.h"

// A quick snapshot's layout of the delta: the current bitmap, cluster table
// and slot count it records.
struct storage_layout_t {
    std::vector<uint8_t> bitmap;
    std::vector<uint32_t> table;
    uint64_t slots = 0;
};

struct storage_t {
    source_t *base = nullptr;
    int delta_fd = -1;
    // Pending delta writes, packed in the order they came: each run of
    // blocks contiguous in the file is one piece (file offset, length), so
    // that writes scattered over the disk are flushed together, after the one
    // journal sync that guards them all.
    uint8_t *buffer = nullptr;
    uint64_t buffer_length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    // The buffer holds writes over committed places, whose pre-images must be
    // on the disk before those writes can reach it; and the journal has
    // entries not yet synced.
    bool buffer_overwrites = false;
    bool journal_unsynced = false;
    // The delta's tables, or what a journal guards, were written since its
    // last sync.
    bool tables_unsynced = false;
    int journal_fd = -1;
    std::vector<uint8_t> current_bitmap;
    std::vector<uint8_t> committed_bitmap;
    uint64_t block_count = 0;
    uint32_t block_size = 0;
    uint64_t bitmap_bytes = 0;
    uint32_t version = 2;
    uint64_t header_size = 64;
    uint64_t data_start = 0;
    uint32_t cluster_size = 0;
    uint64_t cluster_count = 0;
    std::vector<uint32_t> current_table;
    std::vector<uint32_t> committed_table;
    uint64_t table_bytes = 0;
    uint64_t current_slots = 0;
    uint64_t committed_slots = 0;
    std::vector<uint8_t> journaled;
    uint64_t journal_entries = 0;
    bool dirty = false;
    std::string delta_path;
    std::string journal_path;
    bool not_created = false;
    uint8_t where = 0;         // STORAGE_PATHS ...
    std::string fault;         // why the files could not be made, when they could not
    int delta_dir = AT_FDCWD;  // the folders the files were opened through (AT_FDCWD: by path)
    int journal_dir = AT_FDCWD;
    int lock_fd =
        -1;  // holds the delta's lock for this run, shared with this process's other stores
    bool made_delta = false;  // this store created the file (exclusively)
    bool made_journal = false;
    // Opened for looking only (storage_look_only): its files are read-only,
    // and what the open would have made is only laid out in memory.
    bool look = false;
    // A quick restore read but not yet accepted (storage_restore_held): the
    // disk shows this layout, and the committed contents the rollback would
    // put back, while the files stay as they are.
    bool held = false;
    bool superseded = false;   // an accepted restore's store took the files over
    bool held_before = false;  // the held snapshot is of the commit before the delta's
    storage_layout_t held_layout;
    // delta offset -> where in the journal the pre-image's bytes are
    std::unordered_map<uint64_t, uint64_t> held_preimages;
    // What an accepted quick restore rolled back but has not yet written
    // into the delta (delta offset -> journal entry holding it): read from
    // the journal until then, so that nothing of the machine it replaced was
    // changed before the restore was accepted, and a write that fails after
    // leaves the restored disk whole. A write of the block replaces it.
    // delta offset -> where in the journal the bytes are.
    std::unordered_map<uint64_t, uint64_t> unwritten;
    // Which commit the delta is at: a random number the header carries from
    // each commit on (version 2; 0 in a delta no commit of this kind wrote),
    // and the quick snapshots name, so that a snapshot whose commit never
    // happened, or was followed by another, is told apart from the delta.
    uint64_t commit_id = 0;
    // The journal's first entry names the commit its pre-images belong to.
    bool journal_marked = false;
    // Its entries each end in a check over the block number, the bytes, the
    // commit and the journal's salt (every journal this build begins; one an
    // earlier build began is gone on in its own form), so that an entry that
    // did not reach the disk whole ends the journal there.
    bool journal_checked = true;
    uint64_t journal_salt = 0;
    // The delta's header says that its journals are all of that form, so
    // that one in another form is one whose marker never landed.
    bool header_checked = false;
    // The tables did not reach the disk whole (their check fails): the
    // committed layout is known only from a checkpoint of the commit the
    // header names, or of the one before that its journal keeps; until one
    // is restored nothing else changes the delta.
    bool tables_torn = false;
    // The commit before this one (the header names it): a quick checkpoint
    // commits its disks before its file takes the place of the one before,
    // and the journal then still holds that commit's pre-images
    // (prev_entries of them, after its marker) until the new file is in
    // place, so that whichever of the two files is there restores.
    uint64_t prev_id = 0;
    uint64_t prev_entries = 0;
    // The journal holds all of the commit before's pre-images: its commit
    // wrote how many there were into the header, and they are there (or there
    // were none). Only then is the commit before taken.
    bool prev_kept = false;
    // A quick snapshot committed ahead of its file (storage_snapshots_prepare):
    // what the store was at before, put back when the file is not kept.
    struct precommit_t {
        bool active = false;
        uint64_t id = 0, prev_id = 0, prev_entries = 0, slots = 0, entries = 0;
        bool prev_kept = false;
        std::vector<uint8_t> bitmap, journaled;
        std::vector<uint32_t> table;
        bool marked = false, dirty = false;
    } precommit;
    uint64_t changes = 0;  // counts every change of the disk or its commit
    // A quick snapshot written but not yet committed: its commit waits until
    // the checkpoint file naming it is in place, and is made only while the
    // disk is still as the snapshot saw it.
    bool snapshot_pending = false;
    bool snapshot_quick = false;
    uint64_t snapshot_id = 0;
    uint64_t snapshot_changes = 0;
    int32_t export_holds = 0;
    std::vector<storage_export_view_t *> views;
    storage_t *next = nullptr;
};

int storage_flush_buffer(storage_t *s);
// Whether a pending write covers any of the length bytes at `at`.
bool storage_pending_at(const storage_t *s, uint64_t at, uint64_t length);
// The first of this process's open stores (then each one's next).
storage_t *storage_first_open(void);
// Whether fd is open on the file st describes, however its path is spelt.
bool storage_open_on(int fd, const struct stat &file);
// The block at offset, checked for count blocks from it: 0, -22 not a
// multiple of the block size, -34 past the end.
int storage_check_offset(const storage_t *s, uint64_t offset, uint64_t count, uint64_t *block);
// The store's fault for its file that failed at the open, naming the file
// and what failed (error an errno, 0 for EIO); -5 for the caller to return.
int storage_open_fault(storage_t *s, const std::string &what, int error);
// Reads the journal open at fd as the store opens it. shared: another open
// store holds this delta; a partial entry at the end is left to the store
// that is writing it, and so are pre-images of another commit.
int storage_open_journal(storage_t *s, int fd, bool shared);
// Saves block b's committed contents, at `at` in the delta, in the journal
// before it is first overwritten: 0 or -5 (alerted).
int storage_journal_preimage(storage_t *s, uint64_t b, uint64_t at);
// The committed tables, as the host only ever holds them: the current copy
// equal to the committed one. 0 or -5.
int storage_write_tables(storage_t *s);
// Forgets the pending writes.
void storage_drop_buffer(storage_t *s);
// The journal's entries on the disk: 0, or -5 (alerted).
int storage_sync_journal(storage_t *s);
// The delta's tables (and all before them) on the disk when written since
// its last sync: 0, or -5 (logged).
int storage_tables_synced(storage_t *s);
// Commits the current state as the commit named id; keep_prev leaves the
// journal holding the commit before's pre-images (see prev_id).
int storage_commit_as(storage_t *s, uint64_t id, bool keep_prev);
// Writes into the delta what an accepted restore's rollback left to write
// (storage_t::unwritten): 0 once the delta holds all of it, else -5 with the
// rest still read from the journal.
int storage_write_unwritten(storage_t *s);
// 0, or -16 (logged with what was refused) while a quick restore is held: it
// is settled only by its acceptance, so what its machine does before that,
// its teardown included, changes neither the files nor what they hold. The
// same once an accepted restore took the store's files over: what the
// machine it replaces still writes belongs to the state the restore undid.
int storage_refuse_change(const storage_t *s, const char *what);
// 0, or -16 (logged with what was refused) while the delta's tables are torn.
int storage_refuse_torn(const storage_t *s, const char *what);
// The settled store s takes its files over from every other open store of
// the same delta: their pending writes are dropped, their changes refused.
void storage_take_over(storage_t *s);
int64_t storage_location(const storage_t *s, const std::vector<uint32_t> &table, uint64_t b);
int storage_ensure_created(storage_t *s);
int64_t storage_place(storage_t *s, uint64_t b);
int storage_buffer_write(storage_t *s, uint64_t at, const void *data, size_t length);
int storage_truncate(storage_t *s);
// True when nothing changed since the last commit or rollback.
bool storage_idle(const storage_t *s);
// A new commit id: random, never 0.
uint64_t storage_new_commit_id(void);
// A fast 64-bit check of length bytes under seed: a different seed, or any
// change of the bytes, gives another value but for a chance of 2^-64.
uint64_t storage_check(uint64_t seed, const void *data, size_t length);
// The bytes of one journal entry (the marker's too) in the journal's form.
uint64_t storage_journal_entry_size(const storage_t *s);
// The header and both copies of the tables, equal, as a commit of this
// layout under this id writes them, naming the commit before (prev, 0 for
// none) with the number of its pre-images the journal keeps;
// storage_put_tables writes such bytes: 0 or a negative errno.
std::vector<uint8_t> storage_tables_image(const storage_t *s, const std::vector<uint8_t> &bitmap,
                                          const std::vector<uint32_t> &table, uint64_t slots,
                                          uint64_t id, uint64_t prev = 0,
                                          uint64_t prev_entries = 0);
int storage_put_tables(storage_t *s, const std::vector<uint8_t> &bytes);
// Where the journal's entry i lies (after the marker, when there is one).
uint64_t storage_journal_offset(const storage_t *s, uint64_t i);
// Where the commit before's entry i lies, in a journal kept for it (after
// its marker).
uint64_t storage_prev_journal_offset(const storage_t *s, uint64_t i);
// Empties the journal: 0, or -5 with the in-memory index kept.
int storage_cut_journal(storage_t *s);
// Forgets the journal's entries, for a file emptied already.
void storage_forget_journal(storage_t *s);
void storage_set_bit(std::vector<uint8_t> &map, uint64_t i, bool on);
bool storage_bit(const std::vector<uint8_t> &map, uint64_t i);
// The store went away under the view.
void storage_view_detach(storage_export_view_t *view);

// The "storage" log category.
inline log_category_t *storage_log()
{
    static log_category_t *cat = log_category_get("storage");
    return cat;
}

// Little-endian fields of the delta file and the snapshot record.
inline void put_le(uint8_t *p, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint64_t get_le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}
