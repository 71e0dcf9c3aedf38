// The recursive copy of the shell file system: a file or a tree read through
// any backend (host or mounted container) written as plain host files, with
// a resource fork or Finder information kept in an AppleDouble "._" side
// file. Failures are negative errnos with a text recorded for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct copy_stats_t {
    uint64_t files;
    uint64_t bytes;  // data forks and side files
    uint64_t dirs;   // directories created
    char message[320];
};

// The files.cp command: prints a summary on success.
int files_cp(const char *src, const char *dst, bool recursive, char *message, size_t message_size);
// Copies what the directory src holds into dst (created when missing).
int files_copy_tree(const char *src, const char *dst, uint64_t *files, uint64_t *bytes,
                    char *message, size_t message_size);
int files_copy_entry(const char *src, const char *dst, copy_stats_t *stats);
int files_copy_file(const char *src, const char *dst, copy_stats_t *stats);
// A whole file of the shell file system in new memory (at most 64 MiB).
int files_read_whole(const char *path, uint8_t **bytes, size_t *length);
