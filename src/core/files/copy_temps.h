// The temporaries a copy (or a move across file systems) writes beside the
// names it fills, named for what each is for, and what the next command does
// with those a run that is gone left behind.
#pragma once

#include <cstddef>

// What a temporary holds for the name it is to fill: that name's new data
// alone, its new data that a new side file goes with, that new side file,
// or the side file it replaces, set aside until the copy is whole.
enum copy_temp_role_t { COPY_TEMP_NEW, COPY_TEMP_PAIR, COPY_TEMP_SIDE, COPY_TEMP_OLD_SIDE };

// The label (for hostfs_create_temp_at) of a temporary of that role for
// name; "" where name is too long to fit in one, the temporary then saying
// nothing (it is only removed once its run is gone).
void copy_temp_label(char *label, size_t size, copy_temp_role_t role, const char *name);

// Whether name is a copy's temporary, of whichever run: no listing shows one.
bool copy_temp_is(const char *name);

// Settles what copies of runs that are gone (no process has their number)
// left in the open folder dir. A copy stopped after its new side file took
// its name, its data not yet, is finished: the data, whole by then, takes
// its name, so that the name holds the new pair. Any other is undone: a side
// file it had set aside takes its name back where nothing took it and the
// data had not taken its own (the old pair). Then every temporary of theirs
// goes. Nothing is reported; what cannot be done stays for the next time.
void copy_temps_settle(int dir);
// The same for a folder of the shell file system (a host folder only).
void copy_temps_settle_path(const char *path);
