// Stand-in until the NuBus card objects exist: no card publishes a
// framebuffer node, so the screen has no NuBus source.
#include "core/peripherals/nubus/nubus.h"

obj_node_t *nubus_display_video_node(void)
{
    return nullptr;
}
