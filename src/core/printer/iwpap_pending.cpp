// Stands in for the LocalTalk Option card's PAP server until the AppleTalk
// printing services exist: the card cannot publish, and its name is only
// remembered. Whoever builds the card removes this file.
#include <cstdio>
#include <cstring>

#include "core/printer/iw_printer.h"

namespace {
char card_name[97] = "Virtual ImageWriter";
}

int iwpap_publish(bool on)
{
    return on ? -1 : 0;
}

const char *iwpap_name(void)
{
    return card_name;
}

int iwpap_set_name(const char *name, char *error, size_t size)
{
    if (!name || !*name) {
        if (error && size)
            std::snprintf(error, size, "the printer name is empty");
        return -1;
    }
    std::snprintf(card_name, sizeof card_name, "%s", name);
    return 0;
}

obj_node_t *appletalk_node(void)
{
    return nullptr;
}
