#include "log_capture.h"

#include "core/object/log.h"

namespace tqtest {

namespace {

std::vector<std::string> captured;
// The hooks in place before the capture: the capture keeps their stamps and
// passes every line on to their sink, and puts them back when it ends.
const log_hooks_t *outer;
log_hooks_t capture_hooks;
int depth;  // captures alive; nested ones share the record

void sink(const char *line)
{
    captured.emplace_back(line);
    if (outer && outer->line_sink)
        outer->line_sink(line);
}

}  // namespace

LogCapture::LogCapture(std::initializer_list<const char *> categories, int level)
{
    captured.clear();
    for (const char *name : categories) {
        categories_.emplace_back(name);
        log_set_console(name, 0);
        log_set_level(name, level);
    }
    if (depth++ == 0) {
        outer = log_get_hooks();
        capture_hooks = outer ? *outer : log_hooks_t{};
        capture_hooks.line_sink = sink;
        log_set_hooks(&capture_hooks);
    }
}

LogCapture::~LogCapture()
{
    if (--depth == 0) {
        log_set_hooks(outer);
        outer = nullptr;
    }
    for (const std::string &name : categories_) {
        log_set_console(name.c_str(), 1);
        log_set_level(name.c_str(), 0);
    }
    captured.clear();
}

const std::vector<std::string> &LogCapture::lines() const
{
    return captured;
}

bool LogCapture::contains(const std::string &text) const
{
    for (const std::string &line : captured)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string LogCapture::text() const
{
    std::string all;
    for (const std::string &line : captured)
        all += line;
    return all;
}

void LogCapture::clear()
{
    captured.clear();
}

}  // namespace tqtest
