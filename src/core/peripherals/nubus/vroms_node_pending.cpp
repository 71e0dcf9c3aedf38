/*
 * Puts a "vroms" node without members under the catalog; vrom.cpp defines the same function, so a
 * program can link only one of them.
 */
#include "core/peripherals/nubus/vroms_node.h"

#include "core/object/obj_node.h"

void vroms_node_create(obj_node_t *catalog)
{
    static const obj_class_t vroms_class = {.name = "vroms",
                                            .doc = "Declaration ROMs of NuBus video cards"};
    static obj_node_t *node;
    if (node || !catalog)
        return;
    node = obj_new_child(catalog, &vroms_class, nullptr, "vroms", "Video ROMs", 20);
    obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}
