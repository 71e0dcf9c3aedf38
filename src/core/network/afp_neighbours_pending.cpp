// Stand-ins for the AFP session, fork, listing-cache and remote-volume
// layers: nothing is open and every host folder is present.
#include "core/network/afp_neighbours.h"

#include "core/network/afp_volume.h"

bool afp_session_known(uint16_t)
{
    return afp_enabled();
}

void afp_session_close(uint16_t) {}

int32_t afp_dispatch(uint16_t, uint8_t, const uint8_t *, size_t, uint8_t *, size_t,
                     size_t *reply_length)
{
    if (reply_length)
        *reply_length = 0;
    return -5024;  // call not supported
}

int afp_session_open_forks(uint16_t)
{
    return 0;
}

const char *afp_session_find(uint16_t)
{
    return nullptr;
}

void afp_forks_close_volume(uint16_t) {}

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
