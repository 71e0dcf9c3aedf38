// Script error reports: the structured record that a failed script or command
// hands to the host, and the reporter the script engine calls.
#pragma once

#include <cstddef>

#include "core/object/value.h"

// Builds the report map {"file", "line", "message", "lines"} into *out; the
// text is split at line feeds into "lines". cap 0 builds it whole; any other
// cap cuts the file name to 256 bytes and the message and each line to cap
// bytes, and adds "truncated": true. out NULL: nothing.
void value_error_object(value_t *out, const char *file, int line, const char *message,
                        const char *text, size_t cap);

// Reports a script error: the host event "error" with the whole report, or
// the report capped at 512 bytes a text when the whole one does not fit; when
// no event went out, or only the capped one did, the full text also goes to
// standard error.
void error_event_send(const char *file, int line, const char *message, const char *text);

// The message of the last script error error_event_send reported since
// error_report_forget; "" when there was none. A host that runs a shell line
// without a request channel asks it for the reason the line failed.
const char *error_report_last(void);
void error_report_forget(void);
