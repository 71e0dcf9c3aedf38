// The host bridge: process-wide services through which the engine meets the
// host without knowing the plug-in.
#pragma once

// message(user, level, tag, text): the host's leveled message callback.
typedef void (*host_message_fn)(void *user, int level, const char *tag, const char *text);
typedef void (*host_event_fn)(void *user, const char *name, const char *json);

// Installs (or with NULLs clears) the host's callbacks.
void host_set_event_callback(void *user, host_message_fn message, host_event_fn event);
// The host event sink: only level 3 reaches the host, as a level-0 message
// tagged "vurar_are"; a NULL text is ignored.
void host_event_post(int level, const char *text);
// Sees every posted event, whatever its level, before the host's filter;
// tests use it to read the events a host would be handed. NULL removes it.
typedef void (*host_event_tap_fn)(int level, const char *text);
void host_event_set_tap(host_event_tap_fn tap);
