// Stand-ins for the remote-volume layer and for the file-ID, catalog search
// and desktop commands: every host folder and file is present and those
// commands are not supported yet.
#include "core/network/afp_neighbours.h"

#include "core/network/afp_request.h"
#include "core/network/afp_volume.h"

void afp_remote_index_free(afp_volume_t *vol)
{
    if (vol)
        vol->remote = nullptr;
}

bool afp_remote_ensure_dir(afp_volume_t *, const char *)
{
    return true;
}

bool afp_remote_ensure_file(afp_volume_t *, const char *)
{
    return true;
}

void afp_remote_stat_fix(afp_volume_t *, const char *, struct stat *) {}

void afp_remote_flags_clear(void) {}

bool afp_remote_pending(void)
{
    return false;
}

bool afp_remote_failed_only(void)
{
    return false;
}

int32_t afp_cmd_unbuilt(afp_request_t *)
{
    return AFP_ERR_CALL_NOT_SUPPORTED;
}

bool afp_remote_unlisted(afp_volume_t *, const char *)
{
    return false;
}
