#include "core/shell/debug_parse.h"

#include <cstring>

bool debug_parse_space(int argc, const value_t *args, int index, bool *physical)
{
    *physical = false;
    if (index < 0 || index >= argc || !args || args[index].kind == VK_NONE)
        return true;
    const value_t &v = args[index];
    if (v.kind == VK_ENUM && (v.en.index == 0 || v.en.index == 1)) {
        *physical = v.en.index == 1;
        return true;
    }
    if (v.kind != VK_STRING || !v.s)
        return false;
    if (std::strcmp(v.s, "physical") == 0)
        *physical = true;
    else if (std::strcmp(v.s, "logical") != 0)
        return false;
    return true;
}
