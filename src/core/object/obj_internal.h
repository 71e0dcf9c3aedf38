// Helpers shared by the object-tree modules; not for publishers.
#pragma once

#include "core/object/obj_set.h"

// Calls fn(index) for each populated index of a collection member in order;
// fn returning false stops. Indices must ascend, so a next function that does
// not move on ends the scan instead of looping.
template <typename Fn>
void obj_for_each_index(obj_node_t *node, const obj_member_t *member, Fn fn)
{
    for (int prev = -1, ix = obj_collection_next(node, member, -1); ix > prev;
         prev = ix, ix = obj_collection_next(node, member, ix))
        if (!fn(ix))
            return;
}

// A list of make(index) for each populated index, skipping none results;
// "out of memory" when the list cannot grow.
template <typename Make>
value_t obj_collect_indices(obj_node_t *node, const obj_member_t *member, Make make)
{
    value_t *items = nullptr;
    size_t count = 0, cap = 0;
    bool failed = false;
    obj_for_each_index(node, member, [&](int ix) {
        value_t v = make(ix);
        failed = v.kind != VK_NONE && !value_list_append(&items, &count, &cap, v);
        return !failed;
    });
    value_t list = val_list(items, count);
    if (failed) {
        value_free(&list);
        return val_error("out of memory");
    }
    return list;
}
