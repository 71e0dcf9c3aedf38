// Introspection nodes: made on first request, freed with the inspected node.
// The members of class "meta" are added with the introspection module.
#include "core/object/obj_meta.h"

namespace {

const obj_class_t kMetaClass = {.name = "meta"};

}  // namespace

const obj_class_t *obj_meta_class(void) { return &kMetaClass; }

obj_node_t *obj_meta(obj_node_t *node) {
    if (!node)
        return nullptr;
    if (!node->meta)
        node->meta = obj_new(&kMetaClass, node, "meta");
    return node->meta;
}

void obj_free_meta(obj_node_t *node) {
    if (!node || !node->meta)
        return;
    obj_node_t *meta = node->meta;
    node->meta = nullptr;
    obj_free(meta);
}
