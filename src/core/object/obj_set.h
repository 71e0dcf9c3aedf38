// Child members, element sets and collection objects.
//
// A class declares at most one child member with an obj_collection_t; the
// functions here read single children and collection elements (linking what
// they find so that it has a path), keep element nodes in an obj_set_t, and
// make collection objects whose class is derived at run time from an
// obj_collection_desc_t (an "entries" child plus extra members).
//
// Typical publisher, elements keyed by name:
//
//     static obj_set_t cat_set = {&log_category_class, NULL};
//     static obj_node_t *cat_lookup(obj_node_t *, const char *key) {
//         return log_category_known(key) ? obj_set_get(&cat_set, key, ...) : NULL;
//     }
//     static const obj_collection_desc_t cats_desc = {
//         .collection = {.element_class = &log_category_class,
//                        .by_key = {.lookup = cat_lookup, .next_key = cat_next}},
//         .class_name = "log_categories", .class_doc = "...", .entries_doc = "..."};
//     node = obj_new_collection(&cats_desc, NULL, "category");
//     obj_set_bind(&cat_set, node);
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"

// --- Reading child members (member is a child member of node's class) ---

// The single child: member's get when it gives a node, else the attached
// child of the member's name. NULL for a collection or non-child member.
obj_node_t *obj_child_named(obj_node_t *node, const obj_member_t *member);
// by_index.get(node, index); NULL for index < 0 or no by_index.get.
obj_node_t *obj_child_at(obj_node_t *node, const obj_member_t *member, int index);
// The next populated index after index (-1 asks for the first), -1 at the end.
int obj_collection_next(obj_node_t *node, const obj_member_t *member, int index);
// List of the populated indices (VK_INT width 8).
value_t obj_collection_indices(obj_node_t *node, const obj_member_t *member);
// List of the keys (strings); none without by_key.next_key.
value_t obj_collection_keys(obj_node_t *node, const obj_member_t *member);
// Live entries: populated indices with by_index.get, else keys; 0 without a collection.
int obj_collection_count(obj_node_t *node, const obj_member_t *member);

// The built-in "count" attribute (VK_UINT width 4, read-only) that path
// resolution offers on every node whose class has a collection member.
const obj_member_t *obj_count_member(void);

// --- Sets of element nodes ---

typedef struct obj_set_entry_t {
    int32_t index = {};     // -1 for a keyed element
    char *key = {};         // owned; NULL for an indexed element
    obj_node_t *node = {};  // owned
} obj_set_entry_t;

// Usually a static record of its publisher, filled with class and name. The
// set owns its element nodes and keys.
typedef struct obj_set_t {
    const obj_class_t *cls = {};    // class of every element node
    const char *name = {};          // name of every element node (may be NULL)
    obj_node_t *owner = {};         // node the elements are linked to, or NULL
    obj_set_entry_t *entries = {};  // insertion order, except after filtering
    int32_t len = {};
    int32_t cap = {};
} obj_set_t;

// The node of the first unkeyed entry with that index, else NULL.
obj_node_t *obj_set_find(obj_set_t *set, int index);
// That node, or a new unkeyed element with that index; NULL for index < 0.
obj_node_t *obj_set_at(obj_set_t *set, int index, void *data);
// The node of the first entry with that key, or a new keyed element.
obj_node_t *obj_set_get(obj_set_t *set, const char *key, void *data);
// A new element (linked to the owner when there is one); NULL on failure.
obj_node_t *obj_set_add(obj_set_t *set, int index, const char *key, void *data);
// Gives the set its owner and re-links every element to it (NULL drops the
// links). When the owner is freed, the set forgets it.
void obj_set_bind(obj_set_t *set, obj_node_t *owner);
// Removes (and frees) every element for which keep(node, user) is false; the
// last entry moves into a removed one's place.
void obj_set_filter(obj_set_t *set, bool (*keep)(obj_node_t *node, void *user), void *user);
// Frees every element (last first) and the entries, and unbinds the owner.
void obj_set_clear(obj_set_t *set);

// --- Collection objects ---

typedef struct obj_collection_desc_t {
    obj_collection_t collection = {};  // the collection of the "entries" member
    const char *class_name = {};
    const char *class_doc = {};
    const char *entries_doc = {};
    const obj_member_t *extra_members = {};
    uint64_t extra_count = {};
} obj_collection_desc_t;

// A node of desc's derived class (built once per descriptor, shared); NULL for
// a NULL desc or out of memory.
obj_node_t *obj_new_collection(const obj_collection_desc_t *desc, void *data, const char *name);
