// Nodes of the object tree. A node joins a class descriptor to the instance
// data its getters and methods work on. Nodes are made and owned by the
// subsystem that publishes them; the tree only links them.
//
// A node reaches the tree either attached under a parent (the parent's child
// list) or linked to a parent as the element of a child member (the link
// records the parent and the name, key or index, without entering the child
// list). Either way it has a path text, such as log.category["cpu"], built on
// demand. Cleanup hooks run when a node is freed, so that links and sets that
// refer to it forget it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

typedef struct obj_hook_t {
    void (*fn)(void *user) = {};
    void *user = {};
    struct obj_hook_t *next = {};
} obj_hook_t;

// Domains of top-level nodes.
enum : uint8_t {
    OBJ_DOMAIN_EMULATOR = 0,
    OBJ_DOMAIN_MACHINE = 1,
    OBJ_DOMAIN_NETWORK = 2,
};

struct obj_node_t {
    const obj_class_t *cls = {};             // never NULL for a live node
    void *data = {};                         // publisher's instance data
    const char *name = {};                   // not owned
    const char *label = {};                  // not owned; NULL means the name
    int32_t order = {};                      // display order key, lower first
    int32_t serial = {};                     // attach serial
    uint16_t category = {};                  // OBJ_CATEGORY_* (masked)
    uint8_t domain = {};                     // OBJ_DOMAIN_*
    const char *doc = {};                    // overrides the class doc; not owned
    void (*on_free)(obj_node_t *node) = {};  // called by obj_free
    obj_node_t *parent = {};
    obj_node_t *first_child = {};  // newest first
    obj_node_t *next_sibling = {};
    obj_hook_t *hooks = {};        // run when the node is freed
    obj_node_t *meta = {};         // introspection node, made on demand
    obj_node_t *link_target = {};  // the node this node is linked to as an element
    char *link_text = {};          // owned name or key of the link
    int32_t link_index = {};       // -1 for a name or key link, or none
    uint8_t link_is_key = {};      // 1: path form ["key"]; 0: .name
    int32_t set_index = {};        // index in its obj_set_t, -1 when none
};

// --- Creation and structure ---

// NULL without class or memory.
obj_node_t *obj_new(const obj_class_t *cls, void *data, const char *name);
// As obj_new, with label (when not NULL) and order, attached under parent when
// given; NULL (nothing made) when the class fails obj_attach's check.
obj_node_t *obj_new_child(obj_node_t *parent, const obj_class_t *cls, void *data, const char *name,
                          const char *label, int32_t order);
// Pushes child at the head of parent's child list with the next attach serial
// once its class passes obj_class_validate. A class that fails is logged
// ("root: class '%s' invalid: %s") and child stays unattached, still its
// owner's to free; false then, and for a NULL parent or child.
bool obj_attach(obj_node_t *parent, obj_node_t *child);

// The root node "emu", made on first call (its path is empty).
obj_node_t *emu(void);
// Makes the root if needed and gives it cls (NULL: the empty class "emu").
void obj_root_set_class(const obj_class_t *cls);

// Runs the hooks, frees the meta node, calls on_free, leaves the parent's
// list and the link target, then frees the node. Children are not freed.
void obj_free(obj_node_t *node);
// Frees the children (recursively) and then the node.
void obj_free_tree(obj_node_t *node);
void obj_free_treep(obj_node_t **node);

// Links node as an element of target: by key (path form ["key"]), else by
// name (.name), else by index >= 0 ([n]). The previous link is dropped first;
// a NULL target, node itself as target, or no form leave it unlinked.
void obj_link(obj_node_t *node, obj_node_t *target, const char *name, int index, const char *key);
// A key may name a link when it is 1 to 63 letters, digits, ".", "-" and "_".
bool obj_key_linkable(const char *key);
// Links an element found through a child member of parent, when it has no
// parent and no link and the member is not a reference (the key only when
// it qualifies).
void obj_link_element(obj_node_t *element, obj_node_t *parent, const obj_member_t *member,
                      const char *name, int index, const char *key);

// Cleanup hooks, run in list order when the node is freed. Adding appends;
// false when memory runs out. Removing frees the first hook matching user
// and fn (any fn when fn is NULL); false when there is none.
bool obj_hook_add(obj_node_t *node, void (*fn)(void *user), void *user);
bool obj_hook_remove(obj_node_t *node, void (*fn)(void *user), void *user);

// --- Accessors (NULL node gives NULL, 0 or -1) ---

const obj_class_t *obj_class(const obj_node_t *node);
const char *obj_name(const obj_node_t *node);
void *obj_data(const obj_node_t *node);
obj_node_t *obj_parent(const obj_node_t *node);
int32_t obj_index(const obj_node_t *node);  // set index
void obj_set_label(obj_node_t *node, const char *label);
const char *obj_label(const obj_node_t *node);  // the label, else the name
void obj_set_order(obj_node_t *node, int32_t order);
void obj_set_category(obj_node_t *node, uint16_t category);
uint16_t obj_category(const obj_node_t *node);
void obj_set_doc(obj_node_t *node, const char *doc);
const char *obj_doc(const obj_node_t *node);  // own doc, else class doc, else ""
void obj_set_domain(obj_node_t *node, uint8_t domain);
uint8_t obj_domain(const obj_node_t *node);
const char *obj_domain_name(uint8_t domain);  // "emulator", "machine", "network"
obj_node_t *obj_meta_node(const obj_node_t *node);
void obj_set_meta_node(obj_node_t *node, obj_node_t *meta);

// Generic attribute getters: the member's user word is a byte offset into the
// node's data. A u64 (VK_UINT width 8, 0 without data) or a u32 (width 4).
void obj_get_u64_field(value_t *out, obj_node_t *node, const obj_member_t *member);
void obj_get_u32_field(value_t *out, obj_node_t *node, const obj_member_t *member);
// The u64 at base + the member's user word (VK_UINT width 8).
value_t obj_get_u64_at(const void *base, const obj_member_t *member);

// --- Iteration ---

// Children are shown in order up to this many; beyond it, in list order.
enum { OBJ_SORT_LIMIT = 128 };

typedef void (*obj_child_fn)(obj_node_t *parent, obj_node_t *child, void *user);
// List order (newest first).
void obj_foreach_child(obj_node_t *parent, obj_child_fn fn, void *user);
// (order, serial) ascending.
void obj_foreach_child_sorted(obj_node_t *parent, obj_child_fn fn, void *user);
// List of the names of the class's members of that kind (OBJ_MEMBER_*); for
// children followed by the attached children's names in sorted order.
value_t obj_member_names(obj_node_t *node, uint32_t kind);
// The first attached child (list order) of that name, or NULL.
obj_node_t *obj_child_by_name(obj_node_t *parent, const char *name);

// --- Paths ---

// Writes the path text ("" for the root and detached nodes); returns its length.
size_t obj_path(const obj_node_t *node, char *buf, size_t size);

// Tree walk, guarded against cycles. pre(node, member, path, top,
// first_of_class, user) is called for every node reached (member: the child
// member it was reached through, NULL for the start and attached children);
// false skips the node's members and children. member(node, member, path,
// first_of_class, user) is called for each member of a visited node.
typedef struct obj_walk_visitor_t {
    bool (*pre)(obj_node_t *node, const obj_member_t *member, const char *path, bool top,
                bool first_of_class, void *user);
    void (*member)(obj_node_t *node, const obj_member_t *member, const char *path,
                   bool first_of_class, void *user);
} obj_walk_visitor_t;
void obj_walk(obj_node_t *node, const obj_walk_visitor_t *visitor, void *user);
