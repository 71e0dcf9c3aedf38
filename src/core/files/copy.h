// The recursive copy of the shell file system: a file or a tree read through
// any backend (host or mounted container) written as plain host files, with
// a resource fork or Finder information kept in an AppleDouble "._" side
// file. Failures are negative errnos with a text recorded for the caller.
#pragma once

#include "core/storage/hostfs_made.h"
#include "core/storage/temp_ledger.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct copy_stats_t {
    uint64_t files;
    uint64_t bytes;  // data forks and side files
    uint64_t dirs;   // directories created
    std::string message;
    uint64_t ledger_room;  // what its ledger may record, as judged before it writes
    // What its files may take on the destination's disk beyond what they
    // replace, and the most one of them takes while the file it replaces
    // stands; the names they make there, and the most their temporaries
    // take meanwhile: as judged before it writes.
    uint64_t disk_room, largest, names, names_ahead;
    // Where it makes names in a folder that holds a fixed number of entries
    // (a FAT12 or FAT16 root folder, a long name taking several): the
    // entries they take there, the most its temporaries take meanwhile, and
    // what that folder can take (fixed_free + 1; 0 where none was met),
    // and whether that is the fewest such a folder holds, its own number
    // not read.
    uint64_t fixed_entries, fixed_ahead, fixed_room;
    bool fixed_fewest;
    // Where given, the names it makes where none stood are recorded there as
    // it makes them, for a line that fails to take back (hostfs_made.h).
    hostfs_made_t *made;
};

// The files.cp command: prints a summary on success.
int files_cp(const char *src, const char *dst, bool recursive, char *message, size_t message_size);
// Copies what the directory src holds into dst (created when missing); one
// that fails takes back every name it made there, as it made it (a file
// replaced stays replaced, whole; a folder that holds what it did not make
// stays, its message says which). With made, what it makes is recorded
// there after what the caller made before, and taking it back is left to
// the caller.
int files_copy_tree(const char *src, const char *dst, uint64_t *files, uint64_t *bytes,
                    char *message, size_t message_size, hostfs_made_t *made = nullptr);
int files_copy_entry(const char *src, const char *dst, copy_stats_t *stats);
// One file, alone: a host file brings the "._" file beside it as its side
// file, and the side file beside dst is then the source's or none (the
// source itself, at that name, stays as it is). A new dst takes the source's
// permission bits (narrowed by the umask), a replaced one keeps its own mode
// and owner. A dst that is the source, however named, is refused before
// anything is written.
int files_copy_file(const char *src, const char *dst, copy_stats_t *stats);
// What a move across file systems made and what it copied, entry by entry
// in the order it went (the entry moved first, each folder before what it
// holds): made.entries[i] was copied from read[i], the entry of that name in
// the folder read[read[i].parent] (SIZE_MAX: the entry moved, in its own
// folder) as it stood when the copy read it. A look at a source that finds
// it whole fills read alone. Kept while the line may take its copy back or
// remove its source; its held folders go with it.
struct files_moved_t {
    struct read_t {
        size_t parent;
        std::string name;
        hostfs_identity_t identity;
    };
    hostfs_made_t made;
    std::vector<read_t> read;
    files_moved_t() = default;
    files_moved_t(const files_moved_t &) = delete;
    files_moved_t &operator=(const files_moved_t &) = delete;
    ~files_moved_t() { hostfs_made_release(&made); }
};
// files.mv across file systems: the entry from in the open folder from_dir
// copied to the new name to in the open folder to_dir, on the host alone. A
// link is copied as a link and never followed, a folder entered through its
// parent's descriptor; owners (where they can be), permission bits and times
// are kept. The entry is made whole inside a folder of the move's own and
// takes its name, synced, in one rename; each entry it makes, and what it
// copied it from, recorded in *moved as it goes. Under its name, a folder
// must then still hold every entry the move made in it, as made (whatever
// else another put there since): where it does not, or a step fails, the
// move takes back what it made (only that, a folder only where it holds
// nothing else) and leaves the source as it was. The paths name the two
// entries in messages. 0, or a negative errno with a message; the made
// entry's device and inode in *made_device and *made_inode.
//
// Before the entry takes its name, the move is recorded in the ledger of
// this thread's operation (temp_ledger.h): the caller holds a
// temp_ledger_scope across the copy and the source's removal, so that the
// same line run again after a stop finishes that move, and only that one.
int files_move_copy_at(int from_dir, const char *from, int to_dir, const char *to,
                       const char *from_path, const char *to_path, char *message,
                       size_t message_size, uint64_t *made_device, uint64_t *made_inode,
                       files_moved_t *moved);
// Whether this user may take the entry from in from_dir off its name, and
// every entry in it where it is a folder, as such a move must once its copy
// is whole: the folder rules (write and search bits, the sticky bit's) of
// each folder the removal empties, and the immutable and append-only flags
// of each entry and of from_dir. 0, or a negative errno with which entry
// stands in the way and why in message (only the reason where it is from
// itself that its folder keeps); from_path and folder_path name from and
// from_dir there.
int files_move_removable_at(int from_dir, const char *from, const char *from_path,
                            const char *folder_path, char *message, size_t message_size);
// What such a move made, now at to in to_dir (its name taken), taken back:
// each entry only while it stands as made, the newest first, a folder only
// where it holds nothing else. 0 where all of it went; else -EEXIST with
// what stays and why in *left. The record is let go.
int files_move_take_back_at(int to_dir, const char *to, const char *to_path, files_moved_t *moved,
                            std::string *left);
// The source of such a move, once the copy is whole, removed entry by entry
// while each is the one copied (copied->read: its identity, times and size
// as read; from in from_dir the first of them): a folder leaves its name in
// one step, before its tree goes. An entry the copy does not hold (put there
// since the move read its folder) or one changed since it was read stops
// the removal, as one that will not go does: a folder whose tree would not
// all go takes its name again with what is left, and *stayed says which
// entry stayed and why, naming it under from_path. 0 or a negative errno;
// where whole is given, *whole says whether the source then still stands
// whole under its name (nothing of it went).
int files_move_remove_source_at(int from_dir, const char *from, const char *from_path,
                                const files_moved_t &copied, bool *whole, std::string *stayed);
// Whether to in to_dir is the entry that a move of from in from_dir made
// and recorded (a move stopped after its copy took its name), as a ledger
// of this user's run that is gone records it: 1 with the record in *record,
// that ledger held in *held (for files_move_release); 0 where it is not
// (whatever it holds); -EBUSY where that move is still running.
int files_move_record_at(int to_dir, const char *to, int from_dir, const char *from,
                         temp_ledger_move_t *record, temp_ledger_held_t **held);
// The ledger of a move found let go, the move struck out with done (its
// record: the source is gone).
void files_move_release(temp_ledger_held_t *held, const temp_ledger_move_t *done);
// Whether to in to_dir already holds all that such a move of from makes:
// the same entries, owners, bits, bytes and link targets; with read, each
// entry of the source as it was read for that recorded in read->read, for
// its removal.
// With part, what stands at from is what a removal that stopped part-way
// put back: all of it in to, which holds more.
bool files_move_is_whole_at(int from_dir, const char *from, int to_dir, const char *to,
                            bool part = false, files_moved_t *read = nullptr);
// After a removal of such a move's source (move, to in to_dir) that failed,
// what stands at from again (what the removal put back under the source's
// name, its change time and size new; whole: nothing of it went) recorded
// as that move's source, in held (a gone run's ledger found) or, with NULL,
// this line's: the same line then finishes the move from its record.
void files_move_restate_at(temp_ledger_held_t *held, const temp_ledger_move_t &move, int from_dir,
                           const char *from, int to_dir, const char *to, bool whole);
// The steps of writing one file at which tests look at or fail a copy:
// reading the source's forks, a file made for the copy (just created, before
// anything else is done to it), writing a chunk of its data, writing its
// side file, and closing what was written. Called at each with the step; an
// answer other than 0 is the errno that step fails with (ignored for a file
// made). NULL by default.
enum { COPY_STEP_FORKS, COPY_STEP_CREATE, COPY_STEP_DATA, COPY_STEP_SIDE, COPY_STEP_CLOSE };
extern int (*files_copy_fault)(int step);

// A whole file of the shell file system in new memory (at most 64 MiB).
int files_read_whole(const char *path, uint8_t **bytes, size_t *length);
