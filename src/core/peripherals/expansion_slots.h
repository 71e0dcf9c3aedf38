// The object-tree face shared by the expansion buses (NuBus, PCI): a bus node
// under the machine node with an indexed collection of slot nodes, each slot
// holding a "card" node when a card is seated.
#pragma once

#include <cstdint>

#include "core/object/obj_set.h"

struct config_t;

// What a slot node reads: the face record of its slot. Each bus keeps one per
// slot number, starting with this head.
struct slots_face_t {
    int32_t slot;
    uint8_t occupied;
};

// The runtime part of a bus descriptor.
struct slots_state_t {
    obj_set_t set;      // slot nodes by slot number
    config_t *machine;  // the machine whose bus the nodes show, or NULL
};

// One static record per bus kind.
struct slots_bus_desc_t {
    const char *name;
    const char *label;
    int32_t order;
    const obj_class_t *bus_class;
    const obj_collection_desc_t *slots;
    const obj_class_t *slot_class;
    const char *member_name;  // the collection node's name
    slots_state_t *state;
};

// When the machine has the bus: the bus node under the machine node and its
// collection node, which the slot set is bound to.
void slots_bus_node_create(const slots_bus_desc_t *desc, config_t *machine, bool has_bus);
// Empties the slot set and binds the descriptor to the machine.
void slots_bind(const slots_bus_desc_t *desc, config_t *machine);
// Empties the slot set and forgets the machine.
void slots_unbind(const slots_bus_desc_t *desc);
bool slots_is_bound(const slots_bus_desc_t *desc, const config_t *machine);
// The set's node for the record's slot (made when absent), label the given
// one or "Slot", order the slot number; the record becomes unoccupied.
obj_node_t *slots_add_slot(const slots_bus_desc_t *desc, slots_face_t *face, const char *label);
// The child "card" of the slot node, of the class over data; the record
// becomes occupied.
obj_node_t *slots_add_card(obj_node_t *slot_node, slots_face_t *face, const obj_class_t *cls,
                           void *data, const char *label);
// The getters of the slot members "number" (the slot, -1 without a record)
// and "empty", for slot nodes whose data begins with a slots_face_t.
void slots_get_number(value_t *out, obj_node_t *node, const obj_member_t *member);
void slots_get_empty(value_t *out, obj_node_t *node, const obj_member_t *member);
// The collection's element at index (0..last) while the descriptor is bound.
obj_node_t *slots_get(const slots_bus_desc_t *desc, int index, int last);
// The next populated index after index, -1 at the end.
int slots_next(const slots_bus_desc_t *desc, int index, int last);

// The by_index functions of a bus's slot collection (slots 0..Last).
template <const slots_bus_desc_t *Desc, int Last>
obj_node_t *slots_get_at(obj_node_t *, int index)
{
    return slots_get(Desc, index, Last);
}
template <const slots_bus_desc_t *Desc, int Last>
int slots_next_at(obj_node_t *, int index)
{
    return slots_next(Desc, index, Last);
}
