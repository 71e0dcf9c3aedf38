// The AFP commands on volumes and directories: open, describe and close a
// volume, describe a file or directory, and open and close directories.
#pragma once

#include <cstdint>

struct afp_request_t;

int32_t afp_cmd_open_vol(afp_request_t *request);
int32_t afp_cmd_close_vol(afp_request_t *request);
int32_t afp_cmd_get_vol_parms(afp_request_t *request);
int32_t afp_cmd_get_file_dir_parms(afp_request_t *request);
int32_t afp_cmd_open_dir(afp_request_t *request);
int32_t afp_cmd_close_dir(afp_request_t *request);
