// Stand-ins for the AFP fork, listing-cache and remote-volume layers and for
// the commands they serve: nothing is open, every host folder is present and
// those commands are not supported yet.
#include "core/network/afp_neighbours.h"

#include "core/network/afp_request.h"
#include "core/network/afp_volume.h"

void afp_forks_close_volume(uint16_t) {}

void afp_forks_close_session(uint16_t) {}

void afp_forks_close_all(void) {}

int afp_session_fork_count(uint16_t)
{
    return 0;
}

uint32_t afp_volume_fork_count(uint16_t)
{
    return 0;
}

uint64_t afp_open_fork_count(void)
{
    return 0;
}

void afp_listing_cache_drop(int, int) {}

void afp_remote_index_free(afp_volume_t *vol)
{
    if (vol)
        vol->remote = nullptr;
}

bool afp_remote_ensure_dir(afp_volume_t *, const char *)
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

bool afp_open_fork_length(const char *, int, uint64_t *)
{
    return false;
}

uint16_t afp_open_fork_attributes(const char *)
{
    return 0;
}

bool afp_remote_unlisted(afp_volume_t *, const char *)
{
    return false;
}
