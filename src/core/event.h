// JSON events: one-line JSON documents whose first member is "event", by
// which components announce what happens to the machine (boot, run modes,
// checkpoints, media ...). Each is handed with its level to the host event
// sink. The engine emits its events at levels 1 and 2; while a machine is
// being constructed those are muted, and only level 3 passes the mute.
#pragma once

// Size of the formatting buffer: an event of 1024 characters or more is
// dropped, never truncated.
constexpr int EVENT_TEXT_SIZE = 1024;

// Mutes (non-zero) or unmutes the events of levels other than 3.
void events_set_muted(int flag);

// printf-style formatting of a complete JSON object, e.g.
//     event_emit(1, "{\"event\":\"speed\",\"factor\":%.2f}", f);
void event_emit(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Emits {"event":"<event>","<key>":"<text>"} with text escaped for JSON (a
// NULL text counts as ""); event and key are used as they stand.
void event_emit_escaped(int level, const char *event, const char *key, const char *text);
