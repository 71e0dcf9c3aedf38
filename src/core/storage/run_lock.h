// Which run holds a file: the lock one run of the program keeps on what it
// alone may write (a disk's delta, a machine's checkpoint folder), and the
// process holding it, for the refusal of a second run to name it.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The process holding the lock on file, from the host's table of locks; 0
// when it cannot be told. Where the file system shows the file under another
// device (an overlay), an entry of its inode alone serves when it is the
// only one.
long run_lock_holder(const struct stat &file);
// The refusal of a second run: "<what> is in use by another run (process
// N): <why>; end that run, or save a checkpoint there (checkpoint.save) and
// load that file in this one" (without the process when the holder of the
// lock on file cannot be told).
std::string run_lock_refusal(const std::string &what, const struct stat &file, const char *why);

// A run's temporary is locked by the run writing it, with flock, which the
// kernel keeps whatever process numbers each run sees (a container, another
// host sharing the folder), and marked (temp_mark_set) under that lock: a
// marked temporary of this user that nobody holds locked is what a run that
// is gone left, however it is named.
//
// Makes a new temporary for the file name (a last component) in the open
// folder dir, under name + ".run-<16 random hex digits>.tmp" (the name cut
// short where that would pass NAME_MAX), never a name anything stands at, so
// that nobody can take it first: with the bits of mode under the umask, its
// lock taken and its mark on it. A descriptor to write through, the name
// made in *temp, and in *held a second descriptor on the same file that
// keeps the lock until the caller closes it, once the temporary has taken
// its name or is removed. A negative errno.
int run_temp_create_at(int dir, const char *name, mode_t mode, std::string *temp, int *held);
// The lock a temporary's run holds, taken on a second descriptor of the
// file just made at name in dir and open at fd (waiting for it, or not):
// that descriptor, kept until the temporary has its name or is gone; -EBUSY
// where it is held, -ESTALE where the name no longer holds that file (a
// sweep took it meanwhile), or a negative errno.
int run_temp_hold_at(int dir, const char *name, int fd, bool wait);
// The proof that a run is gone from its temporary at name in dir: a
// regular file (or, with folders, a folder) of this user, never a link
// followed, whose lock is taken at once. A descriptor holding that lock,
// with the file's status in *st, or -1 for any other (another user's, which
// anyone could have put there, one a live run holds, or none at all).
int run_temp_gone_at(int dir, const char *name, bool folders, struct stat *st);
// Removes the temporaries of the file name in the open folder dir (the
// names run_temp_create_at gives, no other) that no run holds: only a marked
// regular file (a link is never followed) of this user whose lock is taken
// at once, while its name still names the file locked. Another user's file,
// an unmarked one, a link, a folder and a temporary that is held (or cannot
// be locked) are left. The number removed.
int run_temps_sweep_at(int dir, const char *name);
// The same for the file at path.
int run_temps_sweep(const char *path);
