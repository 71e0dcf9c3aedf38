// The calls the AFP server table makes on the AFP layers above it: sessions
// and dispatch, open forks, the listing cache and remote volumes. Until those
// layers exist, afp_neighbours_pending.cpp stands in for them: no session,
// no fork, every directory present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct afp_volume_t;

bool afp_session_known(uint16_t session_ref);
void afp_session_close(uint16_t session_ref);
int32_t afp_dispatch(uint16_t session_ref, uint8_t command, const uint8_t *body, size_t length,
                     uint8_t *reply, size_t capacity, size_t *reply_length);
int afp_session_open_forks(uint16_t session_ref);
const char *afp_session_find(uint16_t session_ref);

void afp_forks_close_volume(uint16_t vol_id);
uint32_t afp_volume_fork_count(uint16_t vol_id);
uint64_t afp_open_fork_count(void);

// -1 matches any session or volume.
void afp_listing_cache_drop(int session_ref, int vol_id);

void afp_remote_index_free(afp_volume_t *vol);
bool afp_remote_ensure_dir(afp_volume_t *vol, const char *rel);
void afp_remote_stat_fix(afp_volume_t *vol, const char *rel, struct stat *st);
