// The calls between the AFP server table, its sessions and dispatcher, and
// the layers below them: open forks, cached listings and remote volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/afp_remote.h"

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
