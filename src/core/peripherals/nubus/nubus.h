// The NuBus bus as the machine layer meets it.
//
// Stand-ins until NuBus exists (nubus_pending.cpp): no board builds a bus,
// so there is no card, no display and no slot parameter memory.
#pragma once

#include <cstdint>

struct display_t;
struct nubus_t;
typedef struct obj_node_t obj_node_t;

// The display of the first card that has one, or NULL.
display_t *nubus_display(nubus_t *nubus);
void nubus_reset(nubus_t *nubus);
void nubus_cold_start(nubus_t *nubus);
// The card in slot 9..14 fills its 8 parameter-memory bytes; false for an
// empty slot.
bool nubus_slot_pram_defaults(nubus_t *nubus, int slot, uint8_t out[8]);
void nubus_objects_build(nubus_t *nubus);
// The framebuffer node of the card that drives the main display, or NULL
// (nubus_pending.cpp: no card publishes one yet).
obj_node_t *nubus_display_video_node(void);
void nubus_free(nubus_t *nubus);
