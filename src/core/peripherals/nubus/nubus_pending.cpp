// Stand-ins for the calls of nubus.h and declrom.h until NuBus and its cards
// exist: no board builds a bus, so there is no card, display or slot
// parameter memory; and without the declaration-ROM reader and the video ROM
// registry no file is recognised and no ROM is at hand, so every card that
// has a substitute ROM runs it; no card publishes a framebuffer node, so the
// screen has no NuBus source. Whoever builds one removes its lines here.
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus.h"

display_t *nubus_display(nubus_t *)
{
    return nullptr;
}
void nubus_reset(nubus_t *) {}
void nubus_cold_start(nubus_t *) {}
bool nubus_slot_pram_defaults(nubus_t *, int, uint8_t *)
{
    return false;
}
void nubus_objects_build(nubus_t *) {}
void nubus_free(nubus_t *) {}

obj_node_t *nubus_display_video_node(void)
{
    return nullptr;
}
