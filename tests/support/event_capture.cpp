/*
 * Records the host's events for a test through a tap that the capture installs when built and
 * removes when destroyed. The tap stores level, text and parsed event name in one list shared by
 * the whole program, and the query methods filter or format that list. Building a capture empties
 * the list, so results must be copied out before the capture ends.
 */
#include "event_capture.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "core/object/json.h"
#include "core/object/value.h"
#include "host/host_bridge.h"

namespace {

std::mutex lock;
std::vector<tqtest::CapturedEvent> *active;

}  // namespace

// Taps the host event sink.
static void capture_event(int level, const char *text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> guard(lock);
    if (!active)
        return;
    tqtest::CapturedEvent event{level, text, ""};
    // The name is read from the text just stored; field takes no lock of its own, so calling it
    // with the lock held cannot deadlock.
    event.name = tqtest::EventCapture::field(event, "event");
    active->push_back(std::move(event));
}

namespace tqtest {

namespace {
std::vector<CapturedEvent> captured;
}

EventCapture::EventCapture()
{
    std::lock_guard<std::mutex> guard(lock);
    captured.clear();
    // Set before the tap goes in, so the first event delivered already has somewhere to go.
    active = &captured;
    host_event_set_tap(capture_event);
}

EventCapture::~EventCapture()
{
    // The tap goes first: a call already under way either finishes before the lock is taken here
    // or finds active null and drops its event.
    host_event_set_tap(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    active = nullptr;
    captured.clear();
}

const std::vector<CapturedEvent> &EventCapture::events() const
{
    return captured;
}

std::vector<std::string> EventCapture::names() const
{
    std::vector<std::string> out;
    for (const CapturedEvent &e : captured)
        out.push_back(e.name);
    return out;
}

std::vector<CapturedEvent> EventCapture::named(const std::string &name) const
{
    std::vector<CapturedEvent> out;
    for (const CapturedEvent &e : captured)
        if (e.name == name)
            out.push_back(e);
    return out;
}

std::vector<std::string> EventCapture::lines() const
{
    std::vector<std::string> out;
    for (const CapturedEvent &e : captured)
        out.push_back(std::to_string(e.level) + " " + e.json);
    return out;
}

bool EventCapture::emitted(const std::string &line) const
{
    // Whole lines are compared, level included: level 2 with text {} matches "2 {}" but not "{}".
    for (const std::string &l : lines())
        if (l == line)
            return true;
    return false;
}

std::string EventCapture::text() const
{
    std::string out;
    for (const std::string &l : lines())
        out += l + "\n";
    return out;
}

void EventCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    captured.clear();
}

std::string EventCapture::field(const CapturedEvent &event, const char *key)
{
    value_t doc;
    char error[128];
    if (!json_parse(event.json.c_str(), &doc, error, sizeof error))
        return "";
    std::string out;
    char number[64] = "";
    // Valid JSON that is not an object, such as a list, gives no member and so an empty result.
    if (const value_t *v = doc.kind == VK_MAP ? value_map_get(&doc, key) : nullptr) {
        switch (v->kind) {
        case VK_STRING:
            out = v->s;
            break;
        case VK_UINT:
            snprintf(number, sizeof number, "%" PRIu64, v->u);
            break;
        case VK_INT:
            snprintf(number, sizeof number, "%" PRId64, v->i);
            break;
        case VK_FLOAT:
            snprintf(number, sizeof number, "%g", v->f);
            break;
        case VK_BOOL:
            out = v->b ? "true" : "false";
            break;
        default:
            break;
        }
    }
    value_free(&doc);
    // Only the numeric cases fill number, so an unsigned 7 returns "7" from it, while strings and
    // booleans come from out. Null, lists and maps leave both empty, the same as an absent key.
    return number[0] ? number : out;
}

}  // namespace tqtest
