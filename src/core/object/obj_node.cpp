// Object nodes: life cycle, cleanup hooks, links, display properties,
// ordered iteration, path text and the tree walk.
#include "core/object/obj_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/object/obj_class.h"
#include "core/object/obj_internal.h"
#include "core/object/obj_meta.h"
#include "core/object/obj_set.h"

namespace {

const obj_class_t kEmptyRootClass = {.name = "emu"};

obj_node_t *g_root = nullptr;
int32_t g_attach_serial = 0;

// Link chains are built by lookups, so a careless publisher could make one
// circular; path building stops following it after this many steps.
constexpr int kPathDepthLimit = 256;
// A class validation message is cut to this many bytes.
constexpr size_t kValidateMessageSize = 200;
// A linked node's path piece is formatted into this many bytes.
constexpr size_t kLinkPieceSize = 71;
// The walk skips nodes whose path reaches this length.
constexpr size_t kWalkPathSize = 512;

char *copy_text(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (p)
        memcpy(p, s, n);
    return p;
}

void link_cleared(void *user)
{
    obj_node_t *node = static_cast<obj_node_t *>(user);
    node->link_target = nullptr;
    free(node->link_text);
    node->link_text = nullptr;
    node->link_index = -1;
    node->link_is_key = 0;
}

void drop_link(obj_node_t *node)
{
    if (node->link_target)
        obj_hook_remove(node->link_target, link_cleared, node);
    free(node->link_text);
    node->link_text = nullptr;
    node->link_target = nullptr;
    node->link_index = -1;
    node->link_is_key = 0;
}

void unlink_from_parent(obj_node_t *node)
{
    obj_node_t *parent = node->parent;
    if (!parent)
        return;
    for (obj_node_t **pp = &parent->first_child; *pp; pp = &(*pp)->next_sibling)
        if (*pp == node) {
            *pp = node->next_sibling;
            break;
        }
    node->parent = nullptr;
    node->next_sibling = nullptr;
}

// Appends piece when the whole of it fits after len; returns the new length.
size_t append_piece(char *buf, size_t size, size_t len, const char *piece)
{
    size_t n = strlen(piece);
    if (len + n + 1 > size)
        return len;
    memcpy(buf + len, piece, n + 1);
    return len + n;
}

size_t build_path(const obj_node_t *node, char *buf, size_t size, int depth)
{
    buf[0] = '\0';
    if (!node || node == g_root || depth > kPathDepthLimit)
        return 0;
    if (node->cls == obj_meta_class()) {
        size_t len = build_path(static_cast<const obj_node_t *>(node->data), buf, size, depth + 1);
        return append_piece(buf, size, len, len ? ".meta" : "meta");
    }
    if (node->parent) {
        size_t len = build_path(node->parent, buf, size, depth + 1);
        if (!node->name || !*node->name)
            return len;
        if (len) {
            if (len + 1 + strlen(node->name) + 1 > size)
                return len;
            buf[len++] = '.';
            buf[len] = '\0';
        }
        return append_piece(buf, size, len, node->name);
    }
    if (node->link_target) {
        size_t len = build_path(node->link_target, buf, size, depth + 1);
        char piece[kLinkPieceSize];
        int n;
        if (node->link_text && node->link_is_key)
            n = snprintf(piece, sizeof piece, "[\"%s\"]", node->link_text);
        else if (node->link_text)
            n = snprintf(piece, sizeof piece, "%s%s", len ? "." : "", node->link_text);
        else
            n = snprintf(piece, sizeof piece, "[%d]", (int)node->link_index);
        if (n < 0)
            return len;
        return append_piece(buf, size, len, piece);
    }
    return 0;
}

// --- Sorted views of the child list ---

struct SortedChildren {
    obj_node_t *items[OBJ_SORT_LIMIT];
    int count = 0;
    bool sorted = false;  // false: more than the limit, use list order
};

void collect_sorted(obj_node_t *parent, SortedChildren *out)
{
    out->count = 0;
    out->sorted = true;
    for (obj_node_t *c = parent->first_child; c; c = c->next_sibling) {
        if (out->count == OBJ_SORT_LIMIT) {
            out->sorted = false;
            return;
        }
        obj_node_t *x = c;
        int i = out->count++;
        // Insertion sort by (order, serial).
        while (i > 0 &&
               (out->items[i - 1]->order > x->order ||
                (out->items[i - 1]->order == x->order && out->items[i - 1]->serial > x->serial))) {
            out->items[i] = out->items[i - 1];
            i--;
        }
        out->items[i] = x;
    }
}

// --- Pointer sets of the walk: open addressing with linear probing ---

struct PtrSet {
    const void **slots = nullptr;
    size_t cap = 0;
    size_t count = 0;

    ~PtrSet() { free(slots); }

    static size_t slot_of(const void *p, size_t cap)
    {
        uint64_t x = reinterpret_cast<uintptr_t>(p);
        return static_cast<size_t>(((x ^ (x >> 17)) * 0x9E3779B97F4A7C15ull) >> 7) & (cap - 1);
    }

    bool contains(const void *p) const
    {
        if (!cap)
            return false;
        for (size_t i = slot_of(p, cap);; i = (i + 1) & (cap - 1)) {
            if (!slots[i])
                return false;
            if (slots[i] == p)
                return true;
        }
    }

    bool grow(size_t ncap)
    {
        const void **ns = static_cast<const void **>(calloc(ncap, sizeof *ns));
        if (!ns)
            return false;
        for (size_t i = 0; i < cap; i++)
            if (slots[i]) {
                size_t j = slot_of(slots[i], ncap);
                while (ns[j])
                    j = (j + 1) & (ncap - 1);
                ns[j] = slots[i];
            }
        free(slots);
        slots = ns;
        cap = ncap;
        return true;
    }

    // False when p was already present or memory runs out.
    bool insert(const void *p)
    {
        if (contains(p))
            return false;
        if (!cap && !grow(256))
            return false;
        if (count * 2 + 2 > cap && !grow(cap * 2))
            return false;
        size_t i = slot_of(p, cap);
        while (slots[i])
            i = (i + 1) & (cap - 1);
        slots[i] = p;
        count++;
        return true;
    }
};

struct Walk {
    const obj_walk_visitor_t *visitor;
    void *user;
    PtrSet nodes;
    PtrSet classes;
};

void walk_node(Walk *w, obj_node_t *node, const obj_member_t *via, const char *led_here, bool top);

void walk_members(Walk *w, obj_node_t *node, const char *path, bool top, bool first_of_class)
{
    const obj_class_t *cls = node->cls;
    for (size_t i = 0; cls && cls->members && i < cls->count; i++) {
        const obj_member_t *m = &cls->members[i];
        char mpath[kWalkPathSize + 80];
        if (snprintf(mpath, sizeof mpath, "%s%s%s", path, *path ? "." : "", m->name) < 0)
            mpath[0] = '\0';
        if (w->visitor->member)
            w->visitor->member(node, m, mpath, first_of_class, w->user);
        if (m->kind != OBJ_MEMBER_CHILD || m->reference)
            continue;
        if (m->collection) {
            obj_for_each_index(node, m, [&](int ix) {
                char epath[kWalkPathSize + 100];
                if (snprintf(epath, sizeof epath, "%s[%d]", mpath, ix) >= 0)
                    walk_node(w, obj_child_at(node, m, ix), m, epath, false);
                return true;
            });
            const obj_collection_t *c = m->collection;
            if (c->by_key.next_key && c->by_key.lookup) {
                for (const char *k = c->by_key.next_key(node, nullptr); k;
                     k = c->by_key.next_key(node, k)) {
                    obj_node_t *e = c->by_key.lookup(node, k);
                    if (!e)
                        continue;
                    obj_link_element(e, node, m, nullptr, -1, k);
                    char epath[kWalkPathSize + 240];
                    if (snprintf(epath, sizeof epath, "%s[\"%s\"]", mpath, k) < 0)
                        epath[0] = '\0';
                    walk_node(w, e, m, epath, false);
                }
            }
        } else {
            obj_node_t *child = obj_child_named(node, m);
            bool basic = (m->flags & OBJ_CATEGORY_MASK) == OBJ_CATEGORY_BASIC;
            if (child)
                walk_node(w, child, m, mpath, top && basic);
        }
    }
}

struct ChildWalk {
    Walk *w;
    const char *path;
    bool top;
};

void walk_attached(obj_node_t *, obj_node_t *child, void *user)
{
    ChildWalk *cw = static_cast<ChildWalk *>(user);
    if (!child->name || !*child->name)
        return;
    char cpath[kWalkPathSize + 80];
    if (snprintf(cpath, sizeof cpath, "%s%s%s", cw->path, *cw->path ? "." : "", child->name) < 0)
        return;
    bool basic = (child->category & OBJ_CATEGORY_MASK) == OBJ_CATEGORY_BASIC;
    walk_node(cw->w, child, nullptr, cpath, cw->top && basic);
}

void walk_node(Walk *w, obj_node_t *node, const obj_member_t *via, const char *led_here, bool top)
{
    if (!node || !w->nodes.insert(node))
        return;
    bool first_of_class = w->classes.insert(node->cls);
    // Room for one path past the limit, so that a long one is seen as long.
    char path[2 * kWalkPathSize];
    size_t len = obj_path(node, path, sizeof path);
    if (len == 0 && node != g_root) {
        len = strlen(led_here);
        if (len >= kWalkPathSize)
            return;
        memcpy(path, led_here, len + 1);
    }
    if (len >= kWalkPathSize)
        return;
    if (w->visitor->pre && !w->visitor->pre(node, via, path, top, first_of_class, w->user))
        return;
    walk_members(w, node, path, top, first_of_class);
    ChildWalk cw = {w, path, top};
    obj_foreach_child_sorted(node, walk_attached, &cw);
}

struct NameList {
    value_t *items = nullptr;
    size_t count = 0;
    size_t cap = 0;
    bool failed = false;
};

void add_child_name(obj_node_t *, obj_node_t *child, void *user)
{
    NameList *l = static_cast<NameList *>(user);
    if (l->failed || !child->name || !*child->name)
        return;
    if (!value_list_append(&l->items, &l->count, &l->cap, val_str(child->name)))
        l->failed = true;
}

}  // namespace

// --- Creation and structure ---

obj_node_t *obj_new(const obj_class_t *cls, void *data, const char *name)
{
    if (!cls)
        return nullptr;
    obj_node_t *n = static_cast<obj_node_t *>(calloc(1, sizeof(obj_node_t)));
    if (!n)
        return nullptr;
    n->cls = cls;
    n->data = data;
    n->name = name;
    n->link_index = -1;
    n->set_index = -1;
    return n;
}

obj_node_t *obj_new_child(obj_node_t *parent, const obj_class_t *cls, void *data, const char *name,
                          const char *label, int32_t order)
{
    obj_node_t *n = obj_new(cls, data, name);
    if (!n)
        return nullptr;
    if (label)
        n->label = label;
    n->order = order;
    if (parent && !obj_attach(parent, n)) {
        obj_free(n);
        return nullptr;
    }
    return n;
}

bool obj_attach(obj_node_t *parent, obj_node_t *child)
{
    if (!parent || !child)
        return false;
    // The one gate of the tree: whatever joins it, from whichever owner,
    // publishes a class that passed validation.
    char why[kValidateMessageSize];
    if (obj_class_validate(child->cls, why, sizeof why) != 0) {
        log_printf(log_category_get("system"), 0, "root: class '%s' invalid: %s",
                   child->cls && child->cls->name ? child->cls->name : "?", why);
        return false;
    }
    child->parent = parent;
    child->next_sibling = parent->first_child;
    parent->first_child = child;
    child->serial = ++g_attach_serial;
    return true;
}

obj_node_t *emu(void)
{
    if (!g_root)
        g_root = obj_new(&kEmptyRootClass, nullptr, "emu");
    return g_root;
}

void obj_root_set_class(const obj_class_t *cls)
{
    obj_node_t *root = emu();
    if (root)
        root->cls = cls ? cls : &kEmptyRootClass;
}

void obj_free(obj_node_t *node)
{
    if (!node)
        return;
    obj_hook_t *h = node->hooks;
    node->hooks = nullptr;
    while (h) {
        obj_hook_t *next = h->next;
        if (h->fn)
            h->fn(h->user);
        free(h);
        h = next;
    }
    obj_free_meta(node);
    if (node->on_free)
        node->on_free(node);
    unlink_from_parent(node);
    // Children still attached outlive their parent only by a publisher's
    // mistake; detach them so that nothing points at the freed record.
    for (obj_node_t *c = node->first_child; c;) {
        obj_node_t *next = c->next_sibling;
        c->parent = nullptr;
        c->next_sibling = nullptr;
        c = next;
    }
    if (node->link_target)
        obj_hook_remove(node->link_target, link_cleared, node);
    free(node->link_text);
    if (node == g_root)
        g_root = nullptr;
    free(node);
}

void obj_free_tree(obj_node_t *node)
{
    if (!node)
        return;
    while (node->first_child)
        obj_free_tree(node->first_child);
    obj_free(node);
}

void obj_free_treep(obj_node_t **node)
{
    if (!node)
        return;
    obj_free_tree(*node);
    *node = nullptr;
}

bool obj_hook_add(obj_node_t *node, void (*fn)(void *user), void *user)
{
    if (!node)
        return false;
    obj_hook_t *h = static_cast<obj_hook_t *>(calloc(1, sizeof(obj_hook_t)));
    if (!h)
        return false;
    h->fn = fn;
    h->user = user;
    obj_hook_t **pp = &node->hooks;
    while (*pp)
        pp = &(*pp)->next;
    *pp = h;
    return true;
}

bool obj_hook_remove(obj_node_t *node, void (*fn)(void *user), void *user)
{
    if (!node)
        return false;
    for (obj_hook_t **pp = &node->hooks; *pp; pp = &(*pp)->next) {
        obj_hook_t *h = *pp;
        if (h->user == user && (!fn || h->fn == fn)) {
            *pp = h->next;
            free(h);
            return true;
        }
    }
    return false;
}

void obj_link(obj_node_t *node, obj_node_t *target, const char *name, int index, const char *key)
{
    if (!node)
        return;
    drop_link(node);
    if (!target || target == node)
        return;
    char *text = nullptr;
    if (key || name) {
        text = copy_text(key ? key : name);
        if (!text)
            return;
    } else if (index < 0) {
        return;
    }
    if (!obj_hook_add(target, link_cleared, node)) {
        free(text);
        return;
    }
    node->link_target = target;
    node->link_text = text;
    node->link_is_key = key ? 1 : 0;
    node->link_index = text ? -1 : index;
}

bool obj_key_linkable(const char *key)
{
    if (!key)
        return false;
    size_t n = 0;
    for (const char *p = key; *p; p++, n++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok || n >= 63)
            return false;
    }
    return n >= 1;
}

void obj_link_element(obj_node_t *element, obj_node_t *parent, const obj_member_t *member,
                      const char *name, int index, const char *key)
{
    if (!element || !parent || element->parent || element->link_target)
        return;
    if (member && member->reference)
        return;
    if (key) {
        if (obj_key_linkable(key))
            obj_link(element, parent, nullptr, -1, key);
    } else {
        obj_link(element, parent, name, index, nullptr);
    }
}

// --- Accessors ---

const obj_class_t *obj_class(const obj_node_t *node)
{
    return node ? node->cls : nullptr;
}
const char *obj_name(const obj_node_t *node)
{
    return node ? node->name : nullptr;
}
void *obj_data(const obj_node_t *node)
{
    return node ? node->data : nullptr;
}
obj_node_t *obj_parent(const obj_node_t *node)
{
    return node ? node->parent : nullptr;
}
int32_t obj_index(const obj_node_t *node)
{
    return node ? node->set_index : -1;
}

void obj_set_label(obj_node_t *node, const char *label)
{
    if (node)
        node->label = label;
}

const char *obj_label(const obj_node_t *node)
{
    if (!node)
        return nullptr;
    return node->label ? node->label : node->name;
}

void obj_set_order(obj_node_t *node, int32_t order)
{
    if (node)
        node->order = order;
}

void obj_set_category(obj_node_t *node, uint16_t category)
{
    if (node)
        node->category = category & OBJ_CATEGORY_MASK;
}

uint16_t obj_category(const obj_node_t *node)
{
    return node ? node->category & OBJ_CATEGORY_MASK : 0;
}

void obj_set_doc(obj_node_t *node, const char *doc)
{
    if (node)
        node->doc = doc;
}

const char *obj_doc(const obj_node_t *node)
{
    if (!node)
        return nullptr;
    if (node->doc)
        return node->doc;
    if (node->cls && node->cls->doc)
        return node->cls->doc;
    return "";
}

void obj_set_domain(obj_node_t *node, uint8_t domain)
{
    if (node)
        node->domain = domain;
}

uint8_t obj_domain(const obj_node_t *node)
{
    return node ? node->domain : 0;
}

const char *obj_domain_name(uint8_t domain)
{
    switch (domain) {
    case OBJ_DOMAIN_MACHINE:
        return "machine";
    case OBJ_DOMAIN_NETWORK:
        return "network";
    default:
        return "emulator";
    }
}

obj_node_t *obj_meta_node(const obj_node_t *node)
{
    return node ? node->meta : nullptr;
}

void obj_set_meta_node(obj_node_t *node, obj_node_t *meta)
{
    if (node)
        node->meta = meta;
}

void obj_get_u64_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    uint64_t v = 0;
    if (node && node->data && member)
        memcpy(&v, static_cast<const char *>(node->data) + member->user, sizeof v);
    *out = val_uint(8, v);
}

void obj_get_u32_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    uint32_t v = 0;
    if (node && node->data && member)
        memcpy(&v, static_cast<const char *>(node->data) + member->user, sizeof v);
    *out = val_uint(4, v);
}

value_t obj_get_u64_at(const void *base, const obj_member_t *member)
{
    uint64_t v = 0;
    if (base && member)
        memcpy(&v, static_cast<const char *>(base) + member->user, sizeof v);
    return val_uint(8, v);
}

// --- Iteration ---

void obj_foreach_child(obj_node_t *parent, obj_child_fn fn, void *user)
{
    if (!parent || !fn)
        return;
    for (obj_node_t *c = parent->first_child; c;) {
        obj_node_t *next = c->next_sibling;
        fn(parent, c, user);
        c = next;
    }
}

void obj_foreach_child_sorted(obj_node_t *parent, obj_child_fn fn, void *user)
{
    if (!parent || !fn)
        return;
    SortedChildren s;
    collect_sorted(parent, &s);
    if (!s.sorted) {
        obj_foreach_child(parent, fn, user);
        return;
    }
    for (int i = 0; i < s.count; i++)
        fn(parent, s.items[i], user);
}

value_t obj_member_names(obj_node_t *node, uint32_t kind)
{
    NameList l;
    const obj_class_t *cls = node ? node->cls : nullptr;
    for (size_t i = 0; cls && cls->members && i < cls->count && !l.failed; i++)
        if (cls->members[i].kind == kind &&
            !value_list_append(&l.items, &l.count, &l.cap, val_str(cls->members[i].name)))
            l.failed = true;
    if (kind == OBJ_MEMBER_CHILD && node && !l.failed)
        obj_foreach_child_sorted(node, add_child_name, &l);
    value_t list = val_list(l.items, l.count);
    if (l.failed) {
        value_free(&list);
        return val_error("out of memory");
    }
    return list;
}

obj_node_t *obj_child_by_name(obj_node_t *parent, const char *name)
{
    if (!parent || !name)
        return nullptr;
    for (obj_node_t *c = parent->first_child; c; c = c->next_sibling)
        if (c->name && strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// --- Paths ---

size_t obj_path(const obj_node_t *node, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    return build_path(node, buf, size, 0);
}

void obj_walk(obj_node_t *node, const obj_walk_visitor_t *visitor, void *user)
{
    if (!node || !visitor)
        return;
    Walk w{visitor, user, {}, {}};
    walk_node(&w, node, nullptr, "", true);
}
