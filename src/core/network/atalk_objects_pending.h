// What the AppleTalk object tree uses of remote volumes, which are being
// built beside it. Until they exist, atalk_objects_pending.cpp stands in for
// them; once they do, this header gives way to theirs.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Remote volumes -------------------------------------------------------------

int afp_remote_add_volume(const char *server, const char *name, const char *uri, const char *cache,
                          char *message, size_t size);
int afp_remote_remove_volume(const char *server, const char *name, char *message, size_t size);
bool afp_remote_volume_at(int server, int slot, const char **name, const char **uri,
                          const char **cache);
bool afp_remote_request_at(int n, uint32_t *id, const char **op, const char **uri,
                           const char **dest);
int afp_remote_complete(uint32_t id, int status, const char *message);
uint64_t afp_remote_unpack_limit(void);
void afp_remote_set_unpack_limit(uint64_t bytes);
uint32_t afp_remote_issued(void);
uint32_t afp_remote_failed(void);
