// Child members, element sets and collection objects.
#include "core/object/obj_set.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/object/obj_internal.h"

namespace {

bool is_collection(const obj_member_t *m)
{
    return m && m->kind == OBJ_MEMBER_CHILD && m->collection;
}

void count_get(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const obj_member_t *m = obj_class_collection_member(obj_class(node));
    *out = val_uint(4, (uint64_t)obj_collection_count(node, m));
}

const obj_member_t kCountMember = {
    .kind = OBJ_MEMBER_ATTR,
    .name = "count",
    .doc = "Live entries in the collection",
    .value_kind = VK_UINT,
    .width = 4,
    .getter = count_get,
};

// Links a set's element to the set's owner as adding does; NULL owner drops
// the link. Keys that cannot name a link leave the element as it is.
void link_entry(obj_set_t *set, obj_set_entry_t *e)
{
    if (e->key && !obj_key_linkable(e->key))
        return;
    if (!set->owner)
        obj_link(e->node, nullptr, nullptr, -1, nullptr);
    else if (e->key)
        obj_link(e->node, set->owner, nullptr, -1, e->key);
    else
        obj_link(e->node, set->owner, nullptr, e->index, nullptr);
}

void owner_freed(void *user)
{
    static_cast<obj_set_t *>(user)->owner = nullptr;
}

void unbind(obj_set_t *set)
{
    if (set->owner)
        obj_hook_remove(set->owner, owner_freed, set);
    set->owner = nullptr;
}

// Derived classes of collection objects, one per descriptor, kept for the
// life of the process.
struct DerivedClass {
    const obj_collection_desc_t *desc;
    obj_class_t cls;
    obj_member_t *members;
    DerivedClass *next;
};

DerivedClass *g_derived = nullptr;

const obj_class_t *derived_class(const obj_collection_desc_t *desc)
{
    for (DerivedClass *d = g_derived; d; d = d->next)
        if (d->desc == desc)
            return &d->cls;
    size_t n = (desc->extra_members ? (size_t)desc->extra_count : 0) + 1;
    DerivedClass *d = new (std::nothrow) DerivedClass{};
    obj_member_t *members = new (std::nothrow) obj_member_t[n];
    if (!d || !members) {
        delete d;
        delete[] members;
        return nullptr;
    }
    members[0].kind = OBJ_MEMBER_CHILD;
    members[0].name = "entries";
    members[0].doc = desc->entries_doc;
    members[0].flags = OBJ_CATEGORY_BASIC;
    members[0].child_class = desc->collection.element_class;
    members[0].collection = &desc->collection;
    for (size_t i = 1; i < n; i++)
        members[i] = desc->extra_members[i - 1];
    d->desc = desc;
    d->members = members;
    d->cls.name = desc->class_name;
    d->cls.members = members;
    d->cls.count = n;
    d->cls.doc = desc->class_doc;
    d->next = g_derived;
    g_derived = d;
    return &d->cls;
}

}  // namespace

// --- Reading child members ---

obj_node_t *obj_child_named(obj_node_t *node, const obj_member_t *member)
{
    if (!node || !member || member->kind != OBJ_MEMBER_CHILD || member->collection)
        return nullptr;
    if (member->get) {
        obj_node_t *child = member->get(node, member->name);
        if (child) {
            obj_link_element(child, node, member, member->name, -1, nullptr);
            return child;
        }
    }
    return obj_child_by_name(node, member->name);
}

obj_node_t *obj_child_at(obj_node_t *node, const obj_member_t *member, int index)
{
    if (!node || !is_collection(member) || index < 0 || !member->collection->by_index.get)
        return nullptr;
    obj_node_t *e = member->collection->by_index.get(node, index);
    obj_link_element(e, node, member, nullptr, index, nullptr);
    return e;
}

int obj_collection_next(obj_node_t *node, const obj_member_t *member, int index)
{
    if (!is_collection(member))
        return -1;
    const obj_collection_t *c = member->collection;
    if (c->by_index.next)
        return c->by_index.next(node, index);
    if (!c->by_index.get)
        return -1;
    for (int i = index + 1 > 0 ? index + 1 : 0; i < c->count; i++)
        if (c->by_index.get(node, i))
            return i;
    return -1;
}

value_t obj_collection_indices(obj_node_t *node, const obj_member_t *member)
{
    return obj_collect_indices(node, member, [](int ix) { return val_int(ix); });
}

value_t obj_collection_keys(obj_node_t *node, const obj_member_t *member)
{
    if (!is_collection(member) || !member->collection->by_key.next_key)
        return val_none();
    const obj_collection_t *c = member->collection;
    value_t *items = nullptr;
    size_t count = 0, cap = 0;
    for (const char *k = c->by_key.next_key(node, nullptr); k; k = c->by_key.next_key(node, k)) {
        if (!value_list_append(&items, &count, &cap, val_str(k))) {
            value_t list = val_list(items, count);
            value_free(&list);
            return val_error("out of memory");
        }
    }
    return val_list(items, count);
}

int obj_collection_count(obj_node_t *node, const obj_member_t *member)
{
    if (!is_collection(member))
        return 0;
    const obj_collection_t *c = member->collection;
    int n = 0;
    if (c->by_index.get) {
        obj_for_each_index(node, member, [&](int) {
            n++;
            return true;
        });
    } else if (c->by_key.next_key) {
        for (const char *k = c->by_key.next_key(node, nullptr); k; k = c->by_key.next_key(node, k))
            n++;
    }
    return n;
}

const obj_member_t *obj_count_member(void)
{
    return &kCountMember;
}

// --- Sets ---

obj_node_t *obj_set_find(obj_set_t *set, int index)
{
    if (!set)
        return nullptr;
    for (int32_t i = 0; i < set->len; i++)
        if (!set->entries[i].key && set->entries[i].index == index)
            return set->entries[i].node;
    return nullptr;
}

obj_node_t *obj_set_at(obj_set_t *set, int index, void *data)
{
    if (!set || index < 0)
        return nullptr;
    obj_node_t *n = obj_set_find(set, index);
    return n ? n : obj_set_add(set, index, nullptr, data);
}

obj_node_t *obj_set_get(obj_set_t *set, const char *key, void *data)
{
    if (!set || !key)
        return nullptr;
    for (int32_t i = 0; i < set->len; i++)
        if (set->entries[i].key && strcmp(set->entries[i].key, key) == 0)
            return set->entries[i].node;
    return obj_set_add(set, -1, key, data);
}

obj_node_t *obj_set_add(obj_set_t *set, int index, const char *key, void *data)
{
    if (!set)
        return nullptr;
    if (set->len == set->cap) {
        int32_t ncap = set->cap ? set->cap * 2 : 8;
        void *grown = realloc(set->entries, (size_t)ncap * sizeof(obj_set_entry_t));
        if (!grown)
            return nullptr;
        set->entries = static_cast<obj_set_entry_t *>(grown);
        set->cap = ncap;
    }
    char *key_copy = nullptr;
    if (key) {
        key_copy = strdup(key);
        if (!key_copy)
            return nullptr;
    }
    obj_node_t *node = set->cls ? obj_new(set->cls, data, set->name) : nullptr;
    if (!node) {
        free(key_copy);
        return nullptr;
    }
    node->set_index = index;
    node->link_index = -1;
    obj_set_entry_t *e = &set->entries[set->len++];
    e->index = index;
    e->key = key_copy;
    e->node = node;
    if (set->owner)
        link_entry(set, e);
    return node;
}

void obj_set_bind(obj_set_t *set, obj_node_t *owner)
{
    if (!set || set->owner == owner)
        return;
    unbind(set);
    // Without its cleanup hook the set could not forget a freed owner, so a
    // failed hook leaves the set unbound.
    if (owner && obj_hook_add(owner, owner_freed, set))
        set->owner = owner;
    for (int32_t i = 0; i < set->len; i++)
        link_entry(set, &set->entries[i]);
}

void obj_set_filter(obj_set_t *set, bool (*keep)(obj_node_t *node, void *user), void *user)
{
    if (!set || !keep)
        return;
    for (int32_t i = 0; i < set->len;) {
        if (keep(set->entries[i].node, user)) {
            i++;
            continue;
        }
        obj_set_entry_t gone = set->entries[i];
        set->entries[i] = set->entries[set->len - 1];
        set->len--;
        free(gone.key);
        obj_free_tree(gone.node);
    }
}

void obj_set_clear(obj_set_t *set)
{
    if (!set)
        return;
    while (set->len > 0) {
        obj_set_entry_t *e = &set->entries[--set->len];
        free(e->key);
        obj_free_tree(e->node);
    }
    free(set->entries);
    set->entries = nullptr;
    set->cap = 0;
    unbind(set);
}

// --- Collection objects ---

obj_node_t *obj_new_collection(const obj_collection_desc_t *desc, void *data, const char *name)
{
    if (!desc)
        return nullptr;
    const obj_class_t *cls = derived_class(desc);
    return cls ? obj_new(cls, data, name) : nullptr;
}
