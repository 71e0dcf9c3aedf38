// The host bridge's event sink. Only level 3 reaches the host; the engine's
// own events (levels 1 and 2) stop here.
#include "host/host_bridge.h"

#include <mutex>

namespace {

std::mutex sink_lock;
void *sink_user;
host_message_fn sink_message;
host_event_fn sink_event;  // kept for the host; not called
host_event_tap_fn sink_tap;

}  // namespace

void host_set_event_callback(void *user, host_message_fn message, host_event_fn event)
{
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_user = user;
    sink_message = message;
    sink_event = event;
}

void host_event_set_tap(host_event_tap_fn tap)
{
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_tap = tap;
}

void host_event_post(int level, const char *text)
{
    if (!text)
        return;
    void *user;
    host_message_fn message;
    host_event_tap_fn tap;
    {
        std::lock_guard<std::mutex> guard(sink_lock);
        user = sink_user;
        message = sink_message;
        tap = sink_tap;
    }
    if (tap)
        tap(level, text);
    if (level == 3 && message)
        message(user, 0, "vurar_are", text);
}
