// The mark that a run of this program made a temporary: written on the
// temporary, under the lock its run holds on it, before anything else is put
// into it. What a listing, a sweep or a settle takes away or finishes carries
// it; a file or folder of the same name without it (the user's own, one that
// an archive or another program made) is never touched, whatever its owner
// and whether anyone holds its lock.
//
// The mark is an extended attribute whose value names the file's own inode,
// so that a copy or an extraction that carries attributes over to a new file
// does not carry the mark with them. It also names the user whose run made
// it, and may record what the temporary is for, so that a run proves only
// its own user's temporaries, whoever owns them by then.
#pragma once

#include <string>

// Marks the file or folder open at fd (opened by its owner, who may still
// write it): 0, or a negative errno (-EOPNOTSUPP where the file system keeps
// no such attributes; a temporary there is never marked, so never taken away
// by anyone but its own run).
int temp_mark_set(int fd);
// Whether the file or folder open at fd carries the mark made for it.
bool temp_mark_present(int fd);

// The longest record a mark holds.
constexpr size_t TEMP_MARK_RECORD_MAX = 1024;
// Marks as temp_mark_set does, the mark also recording what the temporary
// is for (record, NULL or "" for nothing). A run that may give files away
// (root) writes the mark a second time in a namespace no other user can
// write, so that a temporary it gives another user's owner before it takes
// its name is still provably its own.
int temp_mark_set_for(int fd, const char *record);
// Whether the mark made for the file or folder open at fd is there and a
// run of this user made it: on a file of this user's, the mark naming this
// user; on another user's file, only the second mark, which a run that
// cannot give files away neither writes nor trusts. What the mark records
// in *record, when asked.
bool temp_mark_ours(int fd, std::string *record);
// Takes the mark off the file open at fd, once it has left its temporary
// name for good (its new name, or put back to its own).
void temp_mark_clear(int fd);
