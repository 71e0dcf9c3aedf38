// Introspection nodes: made on first request, freed with the inspected node.
// The class "meta" and its members are the introspection module's
// (obj_meta_members.cpp).
#include "core/object/obj_meta.h"

obj_node_t *obj_meta(obj_node_t *node)
{
    if (!node)
        return nullptr;
    if (!node->meta)
        node->meta = obj_new(obj_meta_class(), node, "meta");
    return node->meta;
}

void obj_free_meta(obj_node_t *node)
{
    if (!node || !node->meta)
        return;
    obj_node_t *meta = node->meta;
    node->meta = nullptr;
    obj_free(meta);
}
