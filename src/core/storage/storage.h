// The block store: a disk's blocks over a read-only base source, with guest
// writes kept copy-on-write in a delta file beside it and the committed
// contents of overwritten blocks saved first in an undo journal, so that the
// delta can be committed (at every checkpoint save) and rolled back (before a
// quick checkpoint restore). Also the store's checkpoint snapshots and its
// whole-disk streams.
//
// Failures are negative errno values (-5 for every host read or write).
// Engine thread only; the base may be shared through the cached source.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct source_t;
struct storage_t;

struct storage_spec_t {
    source_t *base;  // retained by the store; NULL reads as zeros
    const char *delta_path;
    const char *journal_path;
    uint64_t block_count;  // 1 .. 4,294,967,295
    uint32_t block_size;   // 512 .. 1024, a multiple of 4
    uint8_t lazy;          // create the delta only when it is first written
    uint8_t where;         // STORAGE_PATHS or where in the storage cache below
};

// Where a store's two files are: at their paths as given, or new ones in
// the storage cache folder, made there exclusively by the last components
// of their paths (which are then only shown), never over a file or a link
// already there; a temporary store's files are removed as soon as they are
// made, so that nothing of them outlives the store. Files a checkpoint
// remembers (STORAGE_REMEMBERED) are at their paths too, but reached only
// through a folder that passes the storage cache folder's checks, and made
// again where they are missing only in today's storage cache folder.
enum : uint8_t {
    STORAGE_PATHS = 0,
    STORAGE_IN_CACHE = 1,
    STORAGE_IN_CACHE_TEMPORARY = 2,
    STORAGE_REMEMBERED = 3,
};

// *out gets the new store: 0, -22 bad spec, -34 too many blocks, -12, -5,
// -16 another run (another process) has a store of the delta open, -2 a
// remembered file is missing outside the storage cache folder. Files at
// their paths are never opened through a link at their names, and those of
// the storage cache folder only through the folder held after its checks;
// what a store makes is 0600. A store holds a lock on its delta while it is
// open, which the other stores of this process that open the same delta
// share (a restore opens the running machine's delta again).
int storage_open(const storage_spec_t *spec, storage_t **out);
// Why this thread's last storage_open failed, when it knows more than its
// status (a refused folder, a link or other non-file at a name); else "".
const char *storage_last_fault(void);
// Why the store's last restore was refused or could not be settled, naming
// the file and the cause, when it knows more than its status; else "".
const char *storage_fault(const storage_t *store);
// Removes a delta and journal no run holds from the storage cache folder,
// through the folder held after its checks: only regular files (never a
// link, nor what it leads to; a delta only when it begins as one), and
// nothing at a path outside the folder. A run holds them while a store of
// this process has either open or one of another process has the delta open
// (its lock); a journal stays with a held delta. The number of files removed.
int storage_remove_unheld(const char *delta_path, const char *journal_path);
// The same for a delta and journal named in the open folder dir (either name
// may be NULL), a folder of the program's own where every file of such a
// name is a store's: any regular file.
int storage_remove_unheld_at(int dir, const char *delta_name, const char *journal_name);
// The device and inode of the store's delta (journal: its journal); false
// when that file is not open.
bool storage_file_id(const storage_t *store, bool journal, uint64_t *device, uint64_t *inode);
// Removes the file at path while it still is the file of that device and
// inode, never through a link at its name: through the storage cache folder
// held after its checks when path lies in it, else by its path. 0 or a
// negative errno.
int storage_remove_file(const char *path, uint64_t device, uint64_t inode);
// While on, stores open for looking only (a probe that answers as a load
// would): their files are opened read-only and nothing is cut or made; a
// file the open would make reads as the new, empty file it would be, and
// writes are refused. The previous setting. Engine thread only.
bool storage_look_only(bool on);
// Flushes pending writes and closes; never commits. NULL is ignored.
void storage_close(storage_t *store);

uint64_t storage_block_count(const storage_t *store);
uint32_t storage_block_size(const storage_t *store);
uint32_t storage_version(const storage_t *store);
uint64_t storage_data_start(const storage_t *store);
uint64_t storage_journal_entries(const storage_t *store);
// True when this store created its delta file or its journal (a store that
// found them continues them).
bool storage_made_delta(const storage_t *store);
bool storage_made_journal(const storage_t *store);

bool storage_block_present(const storage_t *store, uint64_t block);
// offset = block * block size: -22 not a multiple, -34 past the end, -5 a
// failed host read (the buffer is then zeros), -16 (zeros) once a restore
// took the store's files over.
int storage_read_block(storage_t *store, uint64_t offset, void *buffer);
int storage_read_blocks(storage_t *store, uint64_t offset, void *buffer, uint64_t count);
// -1 while an export view exists; -16 while a restore is held, or once one
// took the store's files over.
int storage_write_block(storage_t *store, uint64_t offset, const void *block);
int storage_commit(storage_t *store);
int storage_rollback(storage_t *store);
int storage_flush(storage_t *store);  // durability comes from commits: 0

// ---- Snapshots and whole-disk streams ----

// Writes the snapshot record and its content: every block into a file
// checkpoint; the delta's layout and the id of the commit that will hold it
// into a quick one (a delta no commit of this build named gets one). A file
// checkpoint's commits once its file is in place (storage_snapshots_done); a
// quick one's just before its file is written (storage_snapshots_prepare),
// keeping the commit the quick checkpoint before it names within reach
// through the journal, so that whichever of the two files stands restores.
int storage_checkpoint(storage_t *store, checkpoint_t *stream);
// Commits every store with a quick snapshot written since to the commit it
// named, its blocks and tables on the disk, the journal left holding the
// commit before's pre-images. 0 or a negative errno (logged, naming the
// delta); storage_snapshots_done follows in either case.
int storage_snapshots_prepare(void);
// The checkpoint whose snapshots were written since is in place (kept), or
// will not be: every store with such a snapshot commits exactly what it
// named (a store changed since commits nothing and fails with -16), or
// forgets it; a quick snapshot committed ahead is kept, or put back to the
// commit before. Stops committing at the first failure: 0 or a negative
// errno (logged, naming the delta), the prepare's when it failed.
int storage_snapshots_done(bool kept);
// A NULL store reads past the record. -2 for a quick snapshot naming writes
// of a delta that was missing (and made empty) when the store opened; -116
// for one naming a commit the delta is not at, nor the one before whose
// journal it keeps (the disk was committed again since), and for one naming
// no commit (an earlier build's) over a delta committed since.
int storage_restore_from_checkpoint(storage_t *store, checkpoint_t *stream);
// The same, except that a quick snapshot is only read and checked against the
// delta: from then on the store shows the checkpoint's disk, but its delta and
// journal, which another store of the same disk (the running machine's) still
// relies on, are rolled back only by storage_restore_settle, which the
// restore's acceptance alone calls. Until then anything but a read (a write,
// commit, rollback, checkpoint, restore, import or export) is refused with
// -16 and settles nothing, so a store closed unaccepted, whatever its machine
// did on the way, leaves both files as they were.
int storage_restore_held(storage_t *store, checkpoint_t *stream);
// The restore's acceptance: adopts the held snapshot, taking the files over
// from the other stores of the same delta (the replaced machine's): their
// pending writes are dropped, and from then on they refuse every change with
// -16 and read zeros with -16; then rolls the files back: 0 (also when
// nothing is held) or a negative errno.
int storage_restore_settle(storage_t *store);
// The same for every held store of a restore at once (NULL and stores not
// held are passed over), staged so that a failure changes nothing. A
// snapshot at its delta's commit changes no file before the stores take
// their files over, which is the one step that switches and cannot fail;
// only then is each journal's rollback written into its delta, and a store
// that cannot write it yet reads it from the journal, which it keeps, and
// writes it before its next commit, checkpoint or export, or as it closes.
// A snapshot of an earlier build at another layout has its tables written
// first, and put back when another store fails (their reads fail first, then
// their writes). Then the emptied journals and unused slots are cut, where
// the host lets them be. 0, or a negative errno with *failed (when given) the
// position of the store that failed, its fault saying why, and every store
// still held.
int storage_restore_settle_all(storage_t *const *stores, size_t count, size_t *failed);
// True when what follows in a file-backed reading stream is a whole full
// snapshot of a disk of size data bytes (512 per block, tags not counted):
// its record and every block present, all of one block size; in a quick
// stream, the record and the block bitmap of that many blocks. Reads ahead
// without consuming, so a missing base (or a blank disk) is made only for a
// snapshot that can fill it.
bool storage_snapshot_ahead(checkpoint_t *stream, uint64_t size);

// Returns the bytes delivered (block size each call) or fewer at the end.
typedef int64_t (*storage_read_fn)(void *reader, void *buffer, size_t length);
// Receives one block; non-zero stops the stream.
typedef int (*storage_write_fn)(void *writer, const void *block, size_t length);

// Replaces the whole disk from the reader and commits.
int storage_import_stream(storage_t *store, void *reader, storage_read_fn read);

struct storage_export_view_t;
// A frozen copy of the current layout; block writes are refused while any
// view exists.
storage_export_view_t *storage_export_view_new(storage_t *store);
void storage_export_view_free(storage_export_view_t *view);
// -125 when cancellable and the background job was cancelled.
int storage_export_stream(storage_export_view_t *view, void *writer, storage_write_fn write,
                          bool cancellable);
int storage_export_to(storage_export_view_t *view, void *writer, storage_write_fn write);
