#include "host/host_request.h"

// No host client attaches a request channel on this platform, so there is
// never a current request to queue an event for.
bool host_event_emit(const char *name, const value_t *fields, const value_t *fallback,
                     bool *truncated)
{
    (void)name;
    (void)fields;
    (void)fallback;
    if (truncated)
        *truncated = false;
    return false;
}

bool host_request_active(void)
{
    return false;
}

bool host_request_cancelled(void)
{
    return false;
}
