/*
 * Makes the `mouse` node once under the root and parses mode names, while motion and button events
 * are dropped and the mouse reports itself idle.
 */
#include "core/peripherals/mouse.h"

#include <cstring>

#include "core/object/obj_node.h"

namespace {

const obj_class_t mouse_class = {.name = "mouse",
                                 .doc = "The host mouse as the guest sees it: move, click, trace"};

}  // namespace

void mouse_object_create(void)
{
    static obj_node_t *node;
    if (!node)
        node = obj_new_child(emu(), &mouse_class, nullptr, "mouse", "Mouse", 20);
}

int mouse_event(mouse_t *, int, int, int)
{
    return 0;
}
void mouse_motion(mouse_t *, int, int) {}
bool mouse_busy(mouse_t *)
{
    return false;
}

int mouse_mode_parse(const char *text)
{
    // The null test comes first because the second test reads the text.
    if (!text || !*text)
        return 1;
    if (std::strcmp(text, "global") == 0)
        return 2;
    if (std::strcmp(text, "hw") == 0 || std::strcmp(text, "relative") == 0)
        return 3;
    if (std::strcmp(text, "aux") == 0)
        return 4;
    return 0;
}
