// JSON events: formatting, the construction mute and the hand-over to the
// host event sink, which decides by level what reaches the host.
#include "core/event.h"

#include "host/host_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
    if (!event)
        event = "";
    if (!key)
        key = "";
    size_t size = strlen(event) + strlen(key) + 6 * strlen(text) + 32;
    auto *out = static_cast<char *>(malloc(size));
    if (!out)
        return;
    int pos = snprintf(out, size, "{\"event\":\"%s\",\"%s\":\"", event, key);
    char *p = out + pos;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++) {
        switch (*c) {
        case '\b': *p++ = '\\'; *p++ = 'b'; break;
        case '\t': *p++ = '\\'; *p++ = 't'; break;
        case '\n': *p++ = '\\'; *p++ = 'n'; break;
        case '\f': *p++ = '\\'; *p++ = 'f'; break;
        case '\r': *p++ = '\\'; *p++ = 'r'; break;
        case '"': *p++ = '\\'; *p++ = '"'; break;
        case '\\': *p++ = '\\'; *p++ = '\\'; break;
        default:
            if (*c < 0x20)
                p += snprintf(p, 7, "\\u%04x", unsigned(*c));
            else
                *p++ = char(*c);
        }
    }
    memcpy(p, "\"}", 3);
    host_event_post(level, out);
    free(out);
}
