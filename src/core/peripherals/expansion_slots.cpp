/*
 * Builds and looks up the object-tree nodes of an expansion bus, working from the descriptor
 * passed in. The state behind the descriptor holds the set of slot nodes and the machine they
 * belong to; binding and unbinding both empty that set. Slot nodes are added first, then their
 * cards, and the lookups answer only while a machine is bound.
 */
#include "core/peripherals/expansion_slots.h"

#include "core/config/machine_node.h"
#include "core/object/root.h"

void slots_bus_node_create(const slots_bus_desc_t *desc, config_t *machine, bool has_bus)
{
    if (!desc || !machine || !has_bus)
        return;
    obj_node_t *bus = obj_new(desc->bus_class, nullptr, desc->name);
    if (!bus)
        return;
    obj_set_label(bus, desc->label);
    obj_set_order(bus, desc->order);
    // The node root_attach returns is the one used from here on; null ends the work before a
    // collection is made.
    bus = root_attach(machine_node(), bus);
    if (!bus)
        return;
    obj_node_t *slots = obj_new_collection(desc->slots, nullptr, desc->member_name);
    if (!slots)
        return;
    obj_set_label(slots, "Slots");
    slots = root_attach(bus, slots);
    if (slots)
        obj_set_bind(&desc->state->set, slots);
}

void slots_bind(const slots_bus_desc_t *desc, config_t *machine)
{
    obj_set_clear(&desc->state->set);
    desc->state->machine = machine;
}

void slots_unbind(const slots_bus_desc_t *desc)
{
    obj_set_clear(&desc->state->set);
    desc->state->machine = nullptr;
}

bool slots_is_bound(const slots_bus_desc_t *desc, const config_t *machine)
{
    // Needs a real machine, so an unbound descriptor does not match null.
    return desc && machine && desc->state->machine == machine;
}

obj_node_t *slots_add_slot(const slots_bus_desc_t *desc, slots_face_t *face, const char *label)
{
    obj_node_t *node = obj_set_at(&desc->state->set, face->slot, face);
    if (node) {
        obj_set_label(node, label ? label : "Slot");
        obj_set_order(node, face->slot);
    }
    // Cleared even when no node was made, so slots_add_card has to come after this call.
    face->occupied = 0;
    return node;
}

obj_node_t *slots_add_card(obj_node_t *slot_node, slots_face_t *face, const obj_class_t *cls,
                           void *data, const char *label)
{
    obj_node_t *card = obj_new_child(slot_node, cls, data, "card", label, 0);
    if (card)
        face->occupied = 1;
    return card;
}

obj_node_t *slots_get(const slots_bus_desc_t *desc, int index, int last)
{
    if (!desc->state->machine || index < 0 || index > last)
        return nullptr;
    return obj_set_find(&desc->state->set, index);
}

int slots_next(const slots_bus_desc_t *desc, int index, int last)
{
    // Starting after index lets -1 begin the walk. With slots 2 and 5 filled, 2 leads to 5 and 5
    // leads to -1.
    for (int i = index + 1; desc->state->machine && i <= last; i++)
        if (obj_set_find(&desc->state->set, i))
            return i;
    return -1;
}

void slots_get_number(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const slots_face_t *f = static_cast<const slots_face_t *>(obj_data(node));
    *out = val_int(f ? f->slot : -1);
}

void slots_get_empty(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const slots_face_t *f = static_cast<const slots_face_t *>(obj_data(node));
    *out = val_bool(!f || !f->occupied);
}
