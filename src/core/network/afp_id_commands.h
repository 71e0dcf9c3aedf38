// The AFP 2.1 commands on file IDs and whole files: a file ID is the file's
// catalog node id marked as a file thread, so it survives renames, moves and
// restarts; FPExchangeFiles swaps two files' contents while each name keeps
// its id and creation date.
#pragma once

#include <cstdint>

struct afp_request_t;
struct afp_volume_t;

int32_t afp_cmd_create_id(afp_request_t *request);
int32_t afp_cmd_delete_id(afp_request_t *request);
int32_t afp_cmd_resolve_id(afp_request_t *request);
int32_t afp_cmd_exchange_files(afp_request_t *request);

// Gives two host objects each other's name without replacing anything: in
// one step where the host file system can (unless atomic is false), else
// through a free name in the volume's side folder. A failed step puts back
// what was moved: false with both as they were.
bool afp_exchange_host_names(const afp_volume_t *vol, const char *a, const char *b,
                             bool atomic = true);
