// Stand-ins for remote volumes (atalk_objects_pending.h): there are none, no
// request waits, and adding or removing one is refused. Whoever builds remote
// volumes removes this file.
#include "core/network/atalk_objects_pending.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t unpack_limit;

void say(char *message, size_t size, const char *text)
{
    if (message && size)
        std::snprintf(message, size, "%s", text);
}

}  // namespace

int afp_remote_add_volume(const char *, const char *, const char *, const char *, char *message,
                          size_t size)
{
    say(message, size, "remote volumes are not built yet");
    return -1;
}

int afp_remote_remove_volume(const char *, const char *, char *message, size_t size)
{
    say(message, size, "remote volumes are not built yet");
    return -1;
}

bool afp_remote_volume_at(int, int, const char **, const char **, const char **)
{
    return false;
}

bool afp_remote_request_at(int, uint32_t *, const char **, const char **, const char **)
{
    return false;
}

int afp_remote_complete(uint32_t, int, const char *)
{
    return -1;
}

uint64_t afp_remote_unpack_limit(void)
{
    return unpack_limit;
}

void afp_remote_set_unpack_limit(uint64_t bytes)
{
    unpack_limit = bytes;
}

uint32_t afp_remote_issued(void)
{
    return 0;
}

uint32_t afp_remote_failed(void)
{
    return 0;
}
