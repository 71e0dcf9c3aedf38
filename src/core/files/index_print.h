// What a mounted file's index was read from: the bytes its opening read,
// kept as ranges of the file and a hash of each, so that the file can be
// seen to hold them still (or not) where its size and times cannot tell a
// rewrite in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/files/file_watch.h"

struct source_t;
struct archive_head_t;

// A source reading through file (retained) that keeps the ranges read
// through it until index_print_stop; NULL for want of memory. Over a source
// that is no host file (a member of a mounted archive), what it reads
// through tells whether the file it is in is as it stood.
source_t *index_print_recorder(source_t *file);
void index_print_stop(source_t *recorder);
// Whether the file reads now as it read through the recorder while it kept
// what was read: false where a range reads otherwise, or not at all.
bool index_print_unchanged(source_t *recorder);
// Whether the file reads now at each of the heads (an archive's reader's
// runs of its records, in the order of their offsets) as it did when the
// CRC-64 of each was taken: those runs read again, not the whole index;
// runs that lie close together (a tar's headers about a small member's
// data) in one read.
bool index_print_holds(source_t *recorder, const archive_head_t *heads, size_t count);
// Whether the file is still as it stood when the recorder was made (device,
// inode, size and times): one look, cheap enough for each read; true over
// a source that is no host file.
bool index_print_same_file(source_t *recorder);
// Has the kernel tell of the changes made to the host file the recorder
// reads (index_print_changes), from now on: made before anything is read
// through it, where a file's times cannot tell a rewrite in place.
void index_print_watch(source_t *recorder);
// The same for a recorder over a member of an archive whose recorder is
// outer: told of as outer's file is.
void index_print_watch_as(source_t *recorder, source_t *outer);
// What file_watch_changes counts of the watched file; kFileWatchUntold where
// it is not watched so.
uint64_t index_print_changes(source_t *recorder);
