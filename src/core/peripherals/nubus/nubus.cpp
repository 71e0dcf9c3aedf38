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
