// Stand-ins for the parts of the shell and debugger that the CPU already
// feeds: the built-in alias table (kept, so that registrations can be looked
// up) and the exception trace ring (nothing is recorded yet). The shell and
// debugger replace them and remove their lines here.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/shell/alias.h"

namespace {

std::vector<std::pair<std::string, std::string>> &builtin_aliases()
{
    static std::vector<std::pair<std::string, std::string>> table;
    return table;
}

}  // namespace

void alias_register_builtin(const char *, const char *name, const char *path)
{
    if (!name || !path)
        return;
    for (auto &entry : builtin_aliases())
        if (entry.first == name) {
            entry.second = path;
            return;
        }
    builtin_aliases().emplace_back(name, path);
}

bool alias_lookup(const char *name, char *buf, size_t size, int *kind)
{
    if (!name)
        return false;
    for (const auto &entry : builtin_aliases())
        if (entry.first == name) {
            if (!buf || entry.second.size() >= size)
                return false;
            std::memcpy(buf, entry.second.c_str(), entry.second.size() + 1);
            if (kind)
                *kind = 1;
            return true;
        }
    return false;
}
