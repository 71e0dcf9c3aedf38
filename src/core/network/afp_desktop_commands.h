// The AFP desktop commands: a session opens a volume's desktop database
// (FPOpenDT), stores and reads the icons applications register for their
// documents, maps creators to the applications that open them, and keeps a
// Finder comment per file or folder in its metadata.
#pragma once

#include <cstddef>
#include <cstdint>

struct afp_request_t;
struct afp_volume_t;

// The common start of the comment commands: the volume of the desktop
// reference, the object's path and the body offset just after the path.
int32_t afp_comment_target(const afp_request_t *request, afp_volume_t **vol_out, char *rel,
                           size_t rel_size, int *next_out);

int32_t afp_cmd_open_dt(afp_request_t *request);
int32_t afp_cmd_close_dt(afp_request_t *request);
int32_t afp_cmd_add_icon(afp_request_t *request);
int32_t afp_cmd_get_icon(afp_request_t *request);
int32_t afp_cmd_get_icon_info(afp_request_t *request);
int32_t afp_cmd_add_appl(afp_request_t *request);
int32_t afp_cmd_remove_appl(afp_request_t *request);
int32_t afp_cmd_get_appl(afp_request_t *request);
int32_t afp_cmd_add_comment(afp_request_t *request);
int32_t afp_cmd_remove_comment(afp_request_t *request);
int32_t afp_cmd_get_comment(afp_request_t *request);
