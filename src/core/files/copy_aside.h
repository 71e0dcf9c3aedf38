// The side file a copy replaces, kept under a reserved temporary name until
// the copy is whole, so that a failure can put it back.
#pragma once

#include <climits>
#include <cstdint>

// An earlier side file kept under a reserved temporary name: moved off its
// name, or (when it is to be replaced) given the temporary one as a second
// name, so that its own stays as it is until something takes its place.
struct aside_t {
    char name[NAME_MAX + 1];
    bool held;
    uint64_t device, inode;  // of what the reserved name holds
    bool copied;             // that is a copy: the file itself kept its name
    uint64_t kept_device, kept_inode;
};

// Sets what stands at name (a file or link; a folder stays) aside: 0 (also
// when nothing is there) or a negative errno with nothing changed. With
// keep, it keeps its name too: a second name where the file system gives a
// file two, else a copy. The reserved name is labelled as label says.
int set_aside(int dir, const char *name, aside_t *aside, bool keep, const char *label);

// Returns what was set aside to its name: 0 or a negative errno, with
// *restored telling whether it has its name again (a second name may then
// stay). Where it cannot be renamed back, its name being free by now (what
// the copy put there is gone), it takes that name as a second link and then
// loses the reserved one.
int put_back(int dir, const char *name, aside_t *aside, bool *restored);

// Where the side file set aside under the name copy can neither be renamed
// back nor linked (a file system that stopped renaming, and gives a file one
// name only), its bytes are written back: into the new side file this copy
// put at name (made: its device and inode; it took the replaced one's
// owner and mode as it was made), or where nothing stands at name any more
// (made NULL) into a new file with its owner and mode. 0 or a negative
// errno.
int write_back(int dir, const char *name, const char *copy, const uint64_t *made);
