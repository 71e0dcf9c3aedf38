// The AFP commands on files and forks: create, delete, copy, move and rename
// files and directories (each with its AppleDouble companion, its open forks
// following it and the catalog recording it), and open, read, write, lock,
// flush and close forks.
#pragma once

#include <cstdint>

struct afp_request_t;

// 0 or an AFP result; a failed copy leaves no destination.
int32_t afp_copy_host_file(const char *source, const char *destination);
// The same from a descriptor open for reading, which it closes.
int32_t afp_copy_host_fd(int in, const char *destination);
// True when the companion of host_path is gone (or never was).
bool afp_remove_sidecar(const char *host_path);
// 0, or -1 with errno kept; a directory rename cannot do is moved entry by
// entry and put back when that fails.
int afp_move_path(const char *old_path, const char *new_path);
// The object and its companion, or neither: false with errno kept.
bool afp_move_with_sidecar(const char *old_path, const char *new_path);

int32_t afp_cmd_create_file(afp_request_t *request);
int32_t afp_cmd_delete(afp_request_t *request);
int32_t afp_cmd_copy_file(afp_request_t *request);
int32_t afp_cmd_move_and_rename(afp_request_t *request);
int32_t afp_cmd_rename(afp_request_t *request);

int32_t afp_cmd_open_fork(afp_request_t *request);
int32_t afp_cmd_read(afp_request_t *request);
int32_t afp_cmd_write(afp_request_t *request);
int32_t afp_cmd_close_fork(afp_request_t *request);
int32_t afp_cmd_flush_fork(afp_request_t *request);
int32_t afp_cmd_get_fork_parms(afp_request_t *request);
int32_t afp_cmd_set_fork_parms(afp_request_t *request);
int32_t afp_cmd_byte_range_lock(afp_request_t *request);
