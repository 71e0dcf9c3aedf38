// The host request channel, as far as the engine's reporters use it. No host
// client attaches a request channel on this platform, so nothing is queued.
#pragma once

#include "core/object/value.h"

// Queues the event `name` with the members of the map fields (self-describing
// JSON) for the current host request, falling back to the map fallback when
// the whole event does not fit the channel's limit. True when queued, with
// *truncated telling whether the fallback was used; false (and *truncated
// false) when no request is current or nothing could be formatted.
bool host_event_emit(const char *name, const value_t *fields, const value_t *fallback,
                     bool *truncated);
// True while a host request is being executed; never on this platform.
bool host_request_active(void);
// True when the request being executed has been cancelled by its client.
bool host_request_cancelled(void);
