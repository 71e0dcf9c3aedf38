// Collects the JSON events the engine hands to the host event sink, in
// order and with their levels, while it lives. A program that uses it becomes
// the host's event sink (it replaces host_event_post), so the engine's own
// events of levels 1 and 2, which stop at the real sink, can be read back.
// One capture at a time; events outside a capture are dropped.
#pragma once

#include <string>
#include <vector>

namespace tqtest {

struct CapturedEvent {
    int level;
    std::string json;  // the text as emitted
    std::string name;  // its "event" member ("" when the text is not an event)
};

class EventCapture {
public:
    EventCapture();
    ~EventCapture();
    EventCapture(const EventCapture &) = delete;
    EventCapture &operator=(const EventCapture &) = delete;

    const std::vector<CapturedEvent> &events() const;
    // The names of the events so far, in order.
    std::vector<std::string> names() const;
    // The events so far with that name, in order.
    std::vector<CapturedEvent> named(const std::string &name) const;
    // Every event so far as "<level> <json>", in order.
    std::vector<std::string> lines() const;
    // True when some event so far reads "<level> <json>".
    bool emitted(const std::string &line) const;
    // Every captured event on its own line, for failure messages.
    std::string text() const;
    void clear();

    // A member of an event's JSON object as text: a string as it stands,
    // numbers in decimal, booleans as "true"/"false"; "" when absent.
    static std::string field(const CapturedEvent &event, const char *key);
};

}  // namespace tqtest
