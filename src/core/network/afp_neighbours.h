// The calls between the AFP server table, its sessions and dispatcher, and
// the AFP layers not yet built: remote volumes and the file-ID, catalog
// search and desktop commands. Until those exist, afp_neighbours_pending.cpp
// stands in for them (no remote volume, every directory and file present)
// and for the handlers of their commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct afp_volume_t;
struct afp_request_t;

// Sessions and dispatch (afp_session.cpp).
bool afp_session_known(uint16_t session_ref);
void afp_session_close(uint16_t session_ref);
int32_t afp_dispatch(uint16_t session_ref, uint8_t command, const uint8_t *body, size_t length,
                     uint8_t *reply, size_t capacity, size_t *reply_length);
int afp_session_open_forks(uint16_t session_ref);
const char *afp_session_find(uint16_t session_ref);

// Open forks and cached listings (afp_forks.h, afp_listing.h).
void afp_forks_close_volume(uint16_t vol_id);
void afp_forks_close_all(void);
uint32_t afp_volume_fork_count(uint16_t vol_id);
uint64_t afp_open_fork_count(void);
void afp_listing_cache_drop(int session_ref, int vol_id);

// Remote volumes: what one command's access to a remote folder left behind.
void afp_remote_index_free(afp_volume_t *vol);
bool afp_remote_ensure_dir(afp_volume_t *vol, const char *rel);
bool afp_remote_ensure_file(afp_volume_t *vol, const char *rel);
void afp_remote_stat_fix(afp_volume_t *vol, const char *rel, struct stat *st);
void afp_remote_flags_clear(void);
bool afp_remote_pending(void);
bool afp_remote_failed_only(void);

// The handler of every command whose layer is not built yet.
int32_t afp_cmd_unbuilt(afp_request_t *request);

// What the parameter blocks ask of remote folders.
bool afp_remote_unlisted(afp_volume_t *vol, const char *rel);
