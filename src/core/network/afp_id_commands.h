// The AFP 2.1 commands on file IDs and whole files: a file ID is the file's
// catalog node id marked as a file thread, so it survives renames, moves and
// restarts; FPExchangeFiles swaps two files' contents while each name keeps
// its id and creation date.
#pragma once

#include <cstdint>

struct afp_request_t;

int32_t afp_cmd_create_id(afp_request_t *request);
int32_t afp_cmd_delete_id(afp_request_t *request);
int32_t afp_cmd_resolve_id(afp_request_t *request);
int32_t afp_cmd_exchange_files(afp_request_t *request);
