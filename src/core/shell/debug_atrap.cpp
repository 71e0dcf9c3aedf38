#include "core/shell/debug_atrap.h"

#include <cstdio>

debug_mac_views_check_t debug_mac_views_check = nullptr;

bool debug_mac_views(void)
{
    return debug_mac_views_check ? debug_mac_views_check() : true;
}

// The name table arrives with the debugger; until then every word is
// unnamed.
const char *debug_atrap_name(uint16_t word, char *buf, size_t size)
{
    if (!buf || size == 0)
        return "_????";
    snprintf(buf, size, "_%04X", word);
    return buf;
}
