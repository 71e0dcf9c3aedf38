// The kernel's word of the changes made to a host file on this machine (its
// writes, its attributes, its renames and removal, and another file renamed
// or made at its name): what lets a run take a file it has read as unchanged
// without reading it again, where its times cannot tell.
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct file_watch_t;

// The count file_watch_changes gives where no word can be had.
constexpr uint64_t kFileWatchUntold = UINT64_MAX;

// A watch (refcount 1) of the host file at real (its real path), which st
// (the file as it was opened) is of: NULL where none can be had (no watch
// set there, or the name no longer of that file).
file_watch_t *file_watch_new(const char *real, const struct stat *st);
void file_watch_retain(file_watch_t *watch);
void file_watch_release(file_watch_t *watch);
// A count that moves with every change told of the file so far (every word
// waiting read first; words lost to a full queue count as a change): equal
// counts, none told between. kFileWatchUntold once the watch is lost (the
// file removed, its file system taken away, a process forked since) or for
// none.
uint64_t file_watch_changes(file_watch_t *watch);
