// JSON events: formatting, the construction mute and the hand-over to the
// host event sink, which decides by level what reaches the host.
#include "core/event.h"

#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "host/host_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int muted;

// Level 3 is the only level that passes the mute.
bool dropped_by_mute(int level)
{
    return level != 3 && muted;
}

}  // namespace

void events_set_muted(int flag)
{
    muted = flag;
}

void event_emit(int level, const char *format, ...)
{
    if (dropped_by_mute(level))
        return;
    char text[EVENT_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A cut event would be broken JSON: drop it whole.
    if (n < 0 || n >= EVENT_TEXT_SIZE)
        return;
    host_event_post(level, text);
}

void event_emit_escaped(int level, const char *event, const char *key, const char *text)
{
    if (dropped_by_mute(level))
        return;
    if (!text)
        text = "";
    // The event name and the key go in as they are; only the text is escaped.
    textbuf_t tb = {};
    textbuf_printf(&tb, "{\"event\":\"%s\",\"%s\":\"", event ? event : "", key ? key : "");
    json_escape(&tb, text, strlen(text));
    textbuf_append(&tb, "\"}", 2);
    if (!tb.failed && tb.buf)
        host_event_post(level, tb.buf);
    textbuf_free(&tb);
}
