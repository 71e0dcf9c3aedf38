// The permission bits of what the program makes from what a shell path
// holds: never more open than what holds it. They are the bits asked for in
// making the file or folder, which the kernel narrows by the umask then.
#pragma once

#include <cstdint>
#include <sys/types.h>

// From a host file or folder: its own bits. From inside a container (an
// archive's member, a file in a disk image), or a container's root taken as
// a folder: what the container file allows (files_member_bits), narrowed by
// the mode it records for the entry; a container inside another allows no
// more than it would be given itself. A path that cannot be looked at gives
// what its owner alone may do.
mode_t files_held_bits(const char *path, bool folder);
// What comes out of a container file of the bits container takes: a file
// the container's read and write bits; a folder those, with everything for
// its owner and the search bit of every class that may read the container.
// Where the container records the entry's mode (recorded, as
// archive_entry_t's mode; 0 for none) the bits are narrowed to it, and a
// file's execute bit is kept for a class that may read what it comes to.
mode_t files_member_bits(mode_t container, bool folder, uint32_t recorded);
