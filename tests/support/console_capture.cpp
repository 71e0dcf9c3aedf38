#include "console_capture.h"

#include <cstddef>

namespace {
std::string captured;
}

// The host's output route; the engine prints through it when it exists.
extern "C" void out_route(const char *text, size_t length)
{
    captured.append(text, length);
}

namespace tqtest {

const std::string &console_text()
{
    return captured;
}
void console_clear()
{
    captured.clear();
}
bool console_contains(const std::string &text)
{
    return captured.find(text) != std::string::npos;
}

}  // namespace tqtest
