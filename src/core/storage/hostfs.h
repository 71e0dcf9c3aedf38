// Host files and folders: directory chains, tree removal, atomic writes
// through a temporary name, and whole-file reads under a size cap. Every
// call reports a negative errno; none logs. The calls a copy makes, replaces
// and clears files with (a temporary, a write, a rename or removal of a file
// made) go through hostcall, so that a test can fail each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

// Creates path and every missing parent (0777 before the umask): 0 (an
// existing folder is success) or a negative errno (-22 for an empty path).
int hostfs_mkdir_p(const char *path);
// The same with every folder it makes readable by its owner only (0700), for
// the folders of the program's own data; folders already there keep their
// mode.
int hostfs_mkdir_private(const char *path);
// The same with every folder it makes given the bits of mode under the
// umask, for folders whose bits follow what they hold.
int hostfs_mkdir_bits(const char *path, mode_t mode);
// Creates the folders above a file path; nothing for a path without a slash
// or whose only slash is the first character, and -EISDIR, nothing made,
// for one that ends as a folder's name does (a file's writer refuses it);
// -EACCES, nothing made, where another user's link lies on the way.
int hostfs_mkdir_parent(const char *path);
// Removes a file or a folder with everything in it, without following a
// symbolic link. A missing path is success; -22 for an empty path.
int hostfs_remove_tree(const char *path);
// The same for the entry name in the folder open as dir (AT_FDCWD for the
// working folder): every folder under it is entered through its parent's
// descriptor, so that a link put in a folder's place while the tree goes is
// removed as a link, never followed.
int hostfs_remove_tree_at(int dir, const char *name);
// The same for a tree this process made: a folder in it that its owner may
// not read, write into or enter (bits a copy gives a folder once it is
// filled) is given that first, so that an ordinary user takes it away as
// root would.
int hostfs_remove_own_tree_at(int dir, const char *name);
// A new folder in the open folder dir under a temporary name as
// hostfs_create_temp_at gives (written into temp), with the bits of mode
// under the umask: 0 or a negative errno.
int hostfs_mkdir_temp_at(int dir, char *temp, size_t temp_size, mode_t mode, const char *label);
// Renames from (in from_dir) to to (in to_dir) only where nothing stands at
// to, not replacing what may have come there since it was found free where
// the kernel can tell: 0, -17 when to is taken, or a negative errno.
int hostfs_rename_noreplace_at(int from_dir, const char *from, int to_dir, const char *to);

// Every file the program makes is made by one of the calls below, each
// given the bits of what the file will hold, never a default: a copy takes
// its source's, what comes out of a container at most the container file's
// (files_held_bits), and a file of new content of the user's own (a
// screenshot, a recording, a log) HOSTFS_OWN_CONTENT. The kernel narrows
// them by the umask in making the file.
constexpr mode_t HOSTFS_OWN_CONTENT = 0666;
// The program's data no one but its owner reads (temporaries, caches).
constexpr mode_t HOSTFS_PRIVATE = 0600;

// A new file opened for writing where nothing was (a link there is not
// followed), with the bits of mode under the umask: a descriptor, or a
// negative errno (-17 when the name is taken).
int hostfs_create_new(const char *path, mode_t mode);
// The same at a path a user named, its folder reached by the one reading of
// the name (host_path.h), no other user's link followed on the way: a
// descriptor, or a negative errno, with the refusal in message (-EACCES).
int hostfs_create_named(const char *path, mode_t mode, char *message, size_t size);
// The same for name in the open folder dir, opened with flags (O_WRONLY or
// O_RDWR, and any others the caller wants): every other call here that
// makes a file makes it through this one. On failure errno stays as the
// open left it.
int hostfs_create_new_at(int dir, const char *name, mode_t mode, int flags);
// A new file at path made afresh for writing: a file or link already there
// is removed first, never written through; a folder there, or a name taken
// again meanwhile, fails (-17). Its bits are mode's under the umask. A
// descriptor or a negative errno.
int hostfs_create_fresh(const char *path, mode_t mode);
// A new file at stem + ext, or where that is taken at the first free
// stem-2 + ext, stem-3 + ext ... up to -1001, made exclusively (a link counts
// as taken), so that an earlier file of the same name is never overwritten: a
// descriptor with the name made in path, or a negative errno (-17 when every
// name is taken). Its bits are mode's under the umask.
int hostfs_create_numbered(const char *stem, const char *ext, char *path, size_t path_size,
                           mode_t mode);
// The permission bits of the entry name in dir (not what a link there leads
// to), for a file that takes its place or is made from it: absent where
// nothing can be found there.
mode_t hostfs_bits_at(int dir, const char *name, mode_t absent);
// The permission bits of the outermost regular file on the way to path, the
// container what path names lies in: true with them in *bits where path
// runs through one; false for a path the host holds itself, or one it
// cannot look at.
bool hostfs_container_bits(const char *path, mode_t *bits);
// A file a user names for output to be written to, as a shell's redirection
// writes it: what stands there (a file, or a device or pipe, a link followed
// to it) is written in place, emptied first unless appended to, keeping its
// own bits; where nothing stands, a new file is made exclusively with the
// bits of mode under the umask. Another user's link at the name or on the
// way, what a neighbour put at the name in a shared folder, and a file with
// other names there are refused first, -EACCES, as output_door_look refuses
// them (which says why), and only what that look found is opened
// (output_door_open_in_place). A descriptor or a negative errno.
int hostfs_open_output(const char *path, mode_t mode, bool append);
// The same as a stream, NULL with errno set.
FILE *hostfs_fopen_output(const char *path, mode_t mode, bool append);
// The folder holding path opened as a descriptor, with the offset in path at
// which its last component starts: a descriptor or a negative errno.
int hostfs_open_folder_of(const char *path, size_t *name_at);
// A new file in the open folder dir under a short temporary name of its own
// (written into temp), private to its owner (0600) from its creation so that
// nothing written into it is seen by others before it takes a file's place;
// one that is to take a name where nothing stands may have the bits (under
// the umask) the new file is to have. With a label, the name says what the
// temporary is for: ".tq<pid>-<n>.<label>.part" (else ".tq<pid>-<n>.part"),
// the label cut short where the name has no room for all of it (the name
// then fills all the room in temp, at most NAME_MAX bytes; where temp has
// no room for the process's number, ".tq<n>.part", n of five digits at
// most, for a name of no more entries than any takes on a FAT disk
// through fusefat). The name, what
// it is for and what was made there are recorded in the ledger of this
// thread's operation (temp_ledger.h) before and after it is made; a ledger
// that cannot take them fails the call with nothing made.
// A descriptor or a negative errno.
int hostfs_create_temp_at(int dir, char *temp, size_t temp_size, mode_t mode,
                          const char *label = nullptr);
// A second name for the file at name in dir (not what a link there leads
// to), a temporary one as hostfs_create_temp_at gives: 0 or a negative errno
// (-EPERM or -EOPNOTSUPP where the file system gives a file one name only).
int hostfs_link_temp_at(int dir, const char *name, char *temp, size_t temp_size,
                        const char *label = nullptr);
// Removes path only while it still names the file open at fd, so that a job
// removes exactly the file it made and never one put in its place since: 0,
// -ESTALE when the name holds another file, or a negative errno.
int hostfs_remove_made(const char *path, int fd);
// The same for a closed file known by its device and inode numbers.
int hostfs_remove_made_id(const char *path, uint64_t device, uint64_t inode);
// Renames from to to only while from still names the file open at fd.
int hostfs_rename_made(const char *from, const char *to, int fd);
// The same for a closed file known by its device and inode numbers.
int hostfs_rename_made_id(const char *from, const char *to, uint64_t device, uint64_t inode);
// Syncs the folder that holds path (its last component's), so that a name
// just given there lasts a power loss: 0 or a negative errno.
int hostfs_sync_folder_of(const char *path);
// The same for names in the open folder dir, which stays the folder meant
// whatever its path leads to by now (AT_FDCWD: the name is a path).
int hostfs_remove_made_at(int dir, const char *name, uint64_t device, uint64_t inode);
int hostfs_rename_made_at(int dir, const char *from, const char *to, uint64_t device,
                          uint64_t inode);
// The same, only where nothing stands at to (-17 when something does).
int hostfs_rename_made_noreplace_at(int dir, const char *from, const char *to, uint64_t device,
                                    uint64_t inode);

// A file being written under a temporary name; the fields belong to the
// record until hostfs_atomic_close.
struct hostfs_atomic_t {
    FILE *stream;
    char *target;
    char *temp;
    int dir;  // the folder both names are relative to (AT_FDCWD for paths)
};

// Opens target + suffix (".tmp" for NULL) for writing, or NULL with errno
// set and the record cleared. The temporary file is made afresh with the
// bits of mode under the umask: a file or link already at its name is
// removed first, never written through, and a folder there fails the open
// (EEXIST).
FILE *hostfs_atomic_open(hostfs_atomic_t *record, const char *target, const char *suffix,
                         mode_t mode);
// The same with target relative to the open folder dir, so that the file
// lands in that folder whatever its path leads to by now.
FILE *hostfs_atomic_open_at(hostfs_atomic_t *record, int dir, const char *target,
                            const char *suffix, mode_t mode);
// With success and no stream error, the data is flushed to the disk and the
// temporary file renamed over the target: 0. Otherwise the temporary file is
// removed and the target left as it was: -5 (or the failed call's negative
// errno). -22 when nothing is open. The record is cleared.
int hostfs_atomic_close(hostfs_atomic_t *record, bool success);
// A whole file written atomically (an empty buffer is a success), with the
// bits of mode under the umask.
int hostfs_write_file_atomic(const char *path, const void *bytes, size_t length, mode_t mode);
int hostfs_write_file_atomic_at(int dir, const char *path, const void *bytes, size_t length,
                                mode_t mode);

// A descriptor of a regular file opened for reading (never blocking on a
// special file), with its size and modification time in whole seconds when
// asked: -21 for a folder, -22 for anything not a regular file.
int hostfs_open_regular(const char *path, uint64_t *size, int64_t *mtime);
// The same without following a symbolic link at path: a link is not a
// regular file (-22), whatever it leads to.
int hostfs_open_regular_nofollow(const char *path, uint64_t *size, int64_t *mtime);
// The same with path relative to the open folder dir.
int hostfs_open_regular_nofollow_at(int dir, const char *path, uint64_t *size, int64_t *mtime);
// The whole content in a malloc'd buffer followed by padding zero bytes (at
// least one byte is allocated): -27 over cap, -5 when the file ends before
// its size, -12 without memory. *buffer and *length are cleared on failure.
int hostfs_read_file_padded(const char *path, uint64_t cap, size_t padding, uint8_t **buffer,
                            size_t *length);
// The same with path relative to the open folder dir, a link at path not
// followed (-22).
int hostfs_read_file_padded_at(int dir, const char *path, uint64_t cap, size_t padding,
                               uint8_t **buffer, size_t *length);
int hostfs_read_file(const char *path, uint64_t cap, uint8_t **buffer, size_t *length);

// Positional transfers of the whole length, continuing short transfers and
// repeating interrupted ones: 0, -5 when the file ends first, or a negative
// errno.
int hostfs_pread_full(int fd, void *data, uint64_t length, uint64_t position);
int hostfs_pwrite_full(int fd, const void *data, uint64_t length, uint64_t position);
// The same at the descriptor's own place, for a file that may not seek (a
// pipe or a device).
int hostfs_write_full(int fd, const void *data, uint64_t length);
// The room free on the disk of the open fd, as this user may fill it
// (UINT64_MAX where its file system tells nothing of its room).
uint64_t hostfs_free_room(int fd);
