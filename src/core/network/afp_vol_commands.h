// The AFP commands on volumes and directories: open, describe, flush and
// close a volume, create, list, open and close directories, and describe or
// set the parameters of a file or directory.
#pragma once

#include <cstdint>

struct afp_request_t;

int32_t afp_cmd_open_vol(afp_request_t *request);
int32_t afp_cmd_close_vol(afp_request_t *request);
int32_t afp_cmd_get_vol_parms(afp_request_t *request);
int32_t afp_cmd_get_file_dir_parms(afp_request_t *request);
int32_t afp_cmd_open_dir(afp_request_t *request);
int32_t afp_cmd_close_dir(afp_request_t *request);
int32_t afp_cmd_set_vol_parms(afp_request_t *request);
int32_t afp_cmd_flush(afp_request_t *request);
int32_t afp_cmd_create_dir(afp_request_t *request);
int32_t afp_cmd_enumerate(afp_request_t *request);
// FPSetDirParms, FPSetFileParms and FPSetFileDirParms.
int32_t afp_set_params(afp_request_t *request);
