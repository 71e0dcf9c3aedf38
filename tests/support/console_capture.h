// Collects the machine layer's console output (system_printf) instead of
// printing it: a program that uses these helpers becomes the host's output
// route.
#pragma once

#include <string>

namespace tqtest {

// Everything printed since the last clear.
const std::string &console_text();
void console_clear();
bool console_contains(const std::string &text);

}  // namespace tqtest
