// Collects the log lines written while it lives (through the log hooks'
// line sink), with the console output of the named categories turned off.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tqtest {

class LogCapture {
public:
    // Categories whose console output is silenced and whose level is raised
    // to level while capturing.
    explicit LogCapture(std::initializer_list<const char *> categories = {}, int level = 0);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<std::string> &lines() const;
    // True when some line captured so far contains text.
    bool contains(const std::string &text) const;
    // Every captured line joined, for failure messages.
    std::string text() const;
    void clear();

private:
    std::vector<std::string> categories_;
};

}  // namespace tqtest
