// Which run holds a file: the lock one run of the program keeps on what it
// alone may write (a disk's delta, a machine's checkpoint folder), and the
// process holding it, for the refusal of a second run to name it.
#pragma once

#include <string>
#include <sys/stat.h>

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
