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

// A file written whole through the output door is written under a temporary
// beside it, recorded in its run's ledger of temporaries (temp_ledger.h)
// before it has its name: what a run that is gone left is what this user's
// ledgers say, however it is named.
//
// Makes a new temporary for the file name (a last component) in the open
// folder dir, under name + ".run-<16 random hex digits>.tmp" (the name cut
// short where that would pass NAME_MAX), never a name anything stands at, so
// that nobody can take it first: with the bits of mode under the umask,
// recorded in ledger (NULL: recorded nowhere). With short_name, the name
// has 13 characters, no more entries than any name takes on a FAT disk
// through fusefat: the name's first character, ".run-", three random hex
// digits and ".tmp". A descriptor to write through, the name made in
// *temp; a negative errno.
struct temp_ledger_t;
int run_temp_create_at(temp_ledger_t *ledger, int dir, const char *name, mode_t mode,
                       std::string *temp, bool short_name = false);
// Removes the temporaries of the file name in the open folder dir that runs
// of this user that are gone left, as their ledgers record them: only a
// regular file that stands as it was made. Anything else of such a name
// (another user's, one no ledger of this user's names, a live run's, a
// link, a folder) is left. The number removed.
int run_temps_sweep_at(int dir, const char *name);
// The same for the file at path.
int run_temps_sweep(const char *path);
// The label a door's temporary of the file name is recorded with.
std::string run_temp_label(const char *name);
