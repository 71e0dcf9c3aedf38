// The storage cache folder: where a writable disk's delta and journal (the
// guest's writes), the temporary delta of a read-only disk, large temporary
// sinks and the chunk cache's spill files are kept. It holds the guest's
// disk writes, so it is one user's own: a folder another user owns, or that
// other users may write into, is refused.
#pragma once

#include <string>

// TQ_STORAGE_CACHE when it is set and not empty (read at every call; a
// relative name is made absolute from the working folder), else
// the folder the host chose, else "/tmp/tq-image-ro"; "" when the host has
// none for it.
std::string storage_cache_dir(void);
// The host's folder for when TQ_STORAGE_CACHE names none (NULL or "" names
// the default again), or, with a fault, the reason it has none: then what
// needs the folder fails with that reason.
void storage_cache_dir_set(const char *folder, const char *fault);

// The folder, made (0700, with its parents) where it is missing, opened
// without following a link at its name, and found to be this user's own
// with no write permission for group or others: an open descriptor that
// stays open for the rest of the process, or -1 with why (naming the folder
// and TQ_STORAGE_CACHE), and its name in *dir when asked. The first answer
// for a name is kept, so the files made in it all land in the folder that
// was checked.
int storage_cache_open(std::string *dir, std::string *why);

// The folder name in the open folder at (AT_FDCWD: name is a path) opened
// without following a link at its name, and found to be this user's own
// with no write permission for group or others, as the storage cache folder
// is and as every folder of the program's own data must be: the descriptor,
// or -1 with why, naming it "the <what> <shown>" (a link, not a folder,
// another user's, open to others' writes).
int storage_own_folder_open_at(int at, const char *name, const char *what, const std::string &shown,
                               std::string *why);

// A new file name in folder dir, created exclusively (never over a file or
// a link already there) for reading and writing with permissions 0600: the
// descriptor or a negative errno.
int storage_cache_create_at(int dir, const char *name);

// The name of the file path names directly inside the storage cache folder
// (as the folder is named now), pointing into path; NULL for a path
// elsewhere. Such a file is reached through the folder storage_cache_open
// holds, as the files made there are.
const char *storage_cache_name_in(const char *path);
