// The mark that a run of this program made a temporary: written on the
// temporary, under the lock its run holds on it, before anything else is put
// into it. What a listing, a sweep or a settle takes away or finishes carries
// it; a file or folder of the same name without it (the user's own, one that
// an archive or another program made) is never touched, whatever its owner
// and whether anyone holds its lock.
//
// The mark is an extended attribute whose value names the file's own inode,
// so that a copy or an extraction that carries attributes over to a new file
// does not carry the mark with them.
#pragma once

// Marks the file or folder open at fd (opened by its owner, who may still
// write it): 0, or a negative errno (-EOPNOTSUPP where the file system keeps
// no such attributes; a temporary there is never marked, so never taken away
// by anyone but its own run).
int temp_mark_set(int fd);
// Whether the file or folder open at fd carries the mark made for it.
bool temp_mark_present(int fd);
