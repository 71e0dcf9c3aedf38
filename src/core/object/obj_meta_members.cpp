// The "meta" class: what a node, its class and its members say about
// themselves, read from the descriptors at the moment of asking.
#include "core/object/obj_meta_members.h"

#include <cstdio>
#include <cstring>

#include "core/object/obj_meta.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"

namespace {

// Paths longer than this are cut; nothing in the tree comes near it.
constexpr size_t kPathSize = 1024;
constexpr size_t kMemberTextSize = 320;
constexpr size_t kArgDocSize = 512;
// Label lists are terminated by validation; this only bounds a broken one.
constexpr size_t kLabelScanLimit = 256;

obj_complete_fn complete_hook;

obj_node_t *inspected(obj_node_t *meta)
{
    return static_cast<obj_node_t *>(obj_data(meta));
}

const obj_member_t *find_member(obj_node_t *n, const char *name)
{
    return obj_class_find_member(obj_class(n), name);
}

bool is_collection_child(const obj_member_t *m)
{
    return m->kind == OBJ_MEMBER_CHILD && m->collection;
}

// A map built key by key. Once an allocation fails everything is dropped and
// the result is "out of memory".
class MapOut {
public:
    MapOut() : builder_(value_map_builder_new()) {}
    MapOut(const MapOut &) = delete;
    MapOut &operator=(const MapOut &) = delete;
    ~MapOut()
    {
        if (builder_) {
            value_t v = value_map_builder_finish(builder_);
            value_free(&v);
        }
    }
    // Consumes value.
    void put(const char *key, value_t value)
    {
        if (!builder_ || failed_) {
            value_free(&value);
            return;
        }
        value_map_builder_put(builder_, key, value);
    }
    // Consumes value, the result of a nested builder: an error fails the map.
    void put_built(const char *key, value_t value)
    {
        if (value.kind == VK_ERROR)
            failed_ = true;
        put(key, value);
    }
    value_t finish()
    {
        if (!builder_)
            return val_error("out of memory");
        value_t v = value_map_builder_finish(builder_);
        builder_ = nullptr;
        if (failed_ || v.kind == VK_ERROR) {
            value_free(&v);
            return val_error("out of memory");
        }
        return v;
    }

private:
    value_map_builder_t *builder_;
    bool failed_ = false;
};

// A list built item by item, with the same failure rule.
class ListOut {
public:
    ListOut() = default;
    ListOut(const ListOut &) = delete;
    ListOut &operator=(const ListOut &) = delete;
    ~ListOut()
    {
        value_t v = val_list(items_, count_);
        value_free(&v);
    }
    void add(value_t value)
    {
        if (value.kind == VK_ERROR) {
            value_free(&value);
            failed_ = true;
            return;
        }
        if (failed_) {
            value_free(&value);
            return;
        }
        if (!value_list_append(&items_, &count_, &cap_, value))
            failed_ = true;
    }
    value_t finish()
    {
        value_t v = val_list(items_, count_);
        items_ = nullptr;
        count_ = cap_ = 0;
        if (failed_) {
            value_free(&v);
            return val_error("out of memory");
        }
        return v;
    }

private:
    value_t *items_ = nullptr;
    size_t count_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

value_t label_list(const char *const *labels)
{
    if (!labels)
        return val_none();
    ListOut list;
    for (size_t i = 0; labels[i] && i < kLabelScanLimit; i++)
        list.add(val_str(labels[i]));
    return list.finish();
}

const char *member_kind_key(const obj_member_t *m)
{
    switch (m->kind) {
    case OBJ_MEMBER_CHILD:
        return "child";
    case OBJ_MEMBER_METHOD:
        return "method";
    default:
        return "attr";
    }
}

const char *member_label_text(const obj_member_t *m)
{
    return m->label ? m->label : m->name;
}

// "indices" and "keys" of a collection member of node.
void put_collection_entries(MapOut &map, obj_node_t *node, const obj_member_t *m)
{
    map.put_built("indices",
                  m->collection->by_index.get ? obj_collection_indices(node, m) : val_none());
    map.put_built("keys", obj_collection_keys(node, m));
}

// The collection fields of node k: "collection", then with one its entries.
void put_collection_fields(MapOut &map, obj_node_t *k)
{
    const obj_member_t *cm = k ? obj_class_collection_member(obj_class(k)) : nullptr;
    map.put("collection", val_bool(cm != nullptr));
    if (cm)
        put_collection_entries(map, k, cm);
}

// The user-interface fields of a method, shared by method_info and members.
void put_verb(MapOut &map, const obj_member_t *m)
{
    map.put("verb", val_str(m->verb ? m->verb : m->name));
}

void put_method_bits(MapOut &map, const obj_member_t *m)
{
    map.put("destructive", val_bool(m->method_flags & OBJ_METHOD_DESTRUCTIVE));
    map.put("mutate", val_bool(m->method_flags & OBJ_METHOD_MUTATE));
    map.put("hidden", val_bool(m->method_flags & OBJ_METHOD_HIDDEN));
    map.put("io", val_bool(m->method_flags & OBJ_METHOD_IO));
    map.put("nargs", val_int(m->nargs));
}

value_t arg_info(const obj_arg_t *a)
{
    MapOut map;
    char doc[kArgDocSize];
    obj_arg_doc_text(a, doc, sizeof doc);
    map.put("name", val_str(a->name));
    map.put("doc", val_str(doc));
    map.put_built("type", obj_type_info(a->kind, a->width, a->presentation, a->enum_values));
    map.put("optional", val_bool(a->flags & OBJ_ARG_OPTIONAL));
    map.put("rest", val_bool(a->flags & OBJ_ARG_REST));
    map.put("default", obj_arg_has_default(a) ? value_dup(a->default_value) : val_none());
    return map.finish();
}

value_t member_info(obj_node_t *n, const obj_member_t *m, bool values)
{
    MapOut map;
    map.put("name", val_str(m->name));
    map.put("kind", val_str(member_kind_key(m)));
    map.put("category", val_str(obj_category_name(m->flags)));
    map.put("label", val_str(member_label_text(m)));
    const char *doc = m->doc ? m->doc : "";
    obj_node_t *child = nullptr;
    if (m->kind == OBJ_MEMBER_CHILD && !m->collection)
        child = obj_child_named(n, m);
    if (m->kind == OBJ_MEMBER_CHILD && !m->reference && !*doc && child)
        doc = obj_doc(child);
    map.put("doc", val_str(doc));

    if (m->kind == OBJ_MEMBER_CHILD) {
        map.put("indexed", val_bool(m->collection != nullptr));
        if (m->collection) {
            put_collection_entries(map, n, m);
            map.put("collection", val_bool(false));
        } else {
            put_collection_fields(map, child);
        }
    } else if (m->kind == OBJ_MEMBER_METHOD) {
        put_verb(map, m);
        put_method_bits(map, m);
        ListOut args;
        for (uint32_t i = 0; m->args && i < m->nargs; i++)
            args.add(arg_info(&m->args[i]));
        map.put_built("args", args.finish());
        map.put_built("result", obj_type_info(m->result_kind, 0, 0, nullptr));
        if (m->result_doc)
            map.put("result_doc", val_str(m->result_doc));
    } else {
        map.put("readonly", val_bool(m->setter == nullptr));
        map.put_built("type",
                      obj_type_info(m->value_kind, m->width, m->presentation, m->enum_values));
        if (values)
            map.put("value", obj_ref_get(obj_ref_t{n, m, -1}));
    }
    if (m->examples && m->examples[0])
        map.put_built("examples", label_list(m->examples));
    return map.finish();
}

struct ChildScan {
    obj_node_t *parent;
    ListOut *list;
};

void add_attached_child(obj_node_t *, obj_node_t *child, void *user)
{
    ChildScan *scan = static_cast<ChildScan *>(user);
    const char *name = obj_name(child);
    if (!name || !*name)
        return;
    MapOut map;
    map.put("name", val_str(name));
    map.put("kind", val_str("child"));
    map.put("category", val_str(obj_category_name(obj_category(child))));
    map.put("label", val_str(obj_label(child)));
    map.put("doc", val_str(obj_doc(child)));
    if (!obj_parent(scan->parent))
        map.put("domain", val_str(obj_domain_name(obj_domain(child))));
    map.put("indexed", val_bool(false));
    put_collection_fields(map, child);
    scan->list->add(map.finish());
}

const char *arg_text(int argc, value_t *args, int i)
{
    const char *s = i < argc ? value_text(&args[i]) : nullptr;
    return s ? s : "";
}

// --- Attributes ---

void get_class(value_t *out, obj_node_t *meta, const obj_member_t *)
{
    const obj_class_t *cls = obj_class(inspected(meta));
    *out = val_str(cls && cls->name ? cls->name : "");
}

void get_doc(value_t *out, obj_node_t *meta, const obj_member_t *)
{
    *out = val_str(obj_doc(inspected(meta)));
}

void get_path(value_t *out, obj_node_t *meta, const obj_member_t *)
{
    char path[kPathSize];
    obj_path(inspected(meta), path, sizeof path);
    *out = val_str(path);
}

void get_label(value_t *out, obj_node_t *meta, const obj_member_t *)
{
    const char *label = obj_label(inspected(meta));
    *out = val_str(label ? label : "");
}

void get_category(value_t *out, obj_node_t *meta, const obj_member_t *)
{
    *out = val_str(obj_category_name(obj_category(inspected(meta))));
}

// The member's user word is the member kind to list.
void get_names(value_t *out, obj_node_t *meta, const obj_member_t *m)
{
    *out = obj_member_names(inspected(meta), (uint32_t)m->user);
}

// --- Methods ---

void call_complete(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *line = arg_text(argc, args, 0);
    int cursor = (int)strlen(line);
    if (argc > 1 && (args[1].kind == VK_INT || args[1].kind == VK_UINT))
        cursor = (int)value_to_int(&args[1], nullptr);
    if (!complete_hook) {
        *out = val_list(nullptr, 0);
        return;
    }
    complete_hook(out, line, cursor);
}

void call_member(value_t *out, obj_node_t *meta, const obj_member_t *, int argc, value_t *args)
{
    obj_node_t *n = inspected(meta);
    const char *name = arg_text(argc, args, 0);
    const obj_member_t *m = find_member(n, name);
    if (!m) {
        const obj_class_t *cls = obj_class(n);
        *out = val_error("%s: no member named '%s'", cls && cls->name ? cls->name : "?", name);
        return;
    }
    char text[kMemberTextSize];
    bool has_doc = m->doc && *m->doc;
    snprintf(text, sizeof text, "%s: %s%s%s", m->name, obj_member_kind_text(m),
             has_doc ? " \u2014 " : "", has_doc ? m->doc : "");
    *out = val_str(text);
}

void call_member_category(value_t *out, obj_node_t *meta, const obj_member_t *, int argc,
                          value_t *args)
{
    const obj_member_t *m = find_member(inspected(meta), arg_text(argc, args, 0));
    *out = val_str(obj_category_name(m ? m->flags : 0));
}

void call_member_label(value_t *out, obj_node_t *meta, const obj_member_t *, int argc,
                       value_t *args)
{
    const char *name = arg_text(argc, args, 0);
    const obj_member_t *m = find_member(inspected(meta), name);
    *out = val_str(m ? member_label_text(m) : name);
}

void call_method_info(value_t *out, obj_node_t *meta, const obj_member_t *, int argc, value_t *args)
{
    const char *name = arg_text(argc, args, 0);
    const obj_member_t *m = find_member(inspected(meta), name);
    if (!m || m->kind != OBJ_MEMBER_METHOD) {
        *out = val_error("method_info: '%s' is not a method", name);
        return;
    }
    MapOut map;
    map.put("name", val_str(m->name));
    put_verb(map, m);
    map.put("category", val_str(obj_category_name(m->flags)));
    map.put("doc", val_str(m->doc ? m->doc : ""));
    put_method_bits(map, m);
    *out = map.finish();
}

void call_members(value_t *out, obj_node_t *meta, const obj_member_t *, int argc, value_t *args)
{
    obj_node_t *n = inspected(meta);
    bool values = argc > 0 && args[0].kind != VK_NONE && value_truthy(&args[0]);
    ListOut list;
    const obj_class_t *cls = obj_class(n);
    for (size_t i = 0; cls && cls->members && i < cls->count; i++)
        list.add(member_info(n, &cls->members[i], values));
    ChildScan scan = {n, &list};
    obj_foreach_child_sorted(n, add_attached_child, &scan);
    *out = list.finish();
}

void call_indices(value_t *out, obj_node_t *meta, const obj_member_t *, int argc, value_t *args)
{
    obj_node_t *n = inspected(meta);
    const char *name = arg_text(argc, args, 0);
    const obj_member_t *m = find_member(n, name);
    if (!m || !is_collection_child(m)) {
        *out = val_error("indices: '%s' is not an indexed child", name);
        return;
    }
    *out = obj_collection_indices(n, m);
}

// --- The class ---

constexpr const char *kNameDoc = "Member name";

const obj_arg_t complete_args[] = {
    {.name = "line", .kind = VK_STRING, .doc = "Input line to complete"},
    {.name = "cursor",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Cursor position in line",
     .default_doc = "the end of the line"},
};
const obj_arg_t member_args[] = {
    {.name = "name",
     .kind = VK_STRING,
     .flags = OBJ_ARG_NONEMPTY,
     .doc = "Member name on the inspected class"},
};
const obj_arg_t name_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = kNameDoc},
};
const obj_arg_t members_args[] = {
    {.name = "values",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Also read each attribute's current value"},
};

constexpr obj_member_t string_attr(const char *name, const char *doc, obj_getter_fn getter)
{
    return obj_attr(name, doc, VK_STRING, 0, getter);
}

constexpr obj_member_t names_attr(const char *name, const char *doc, uint32_t kind)
{
    return obj_attr(name, doc, VK_LIST, 0, get_names, nullptr, kind);
}

const obj_member_t meta_members[] = {
    string_attr("class", "Class name of the inspected node", get_class),
    string_attr("doc",
                "One-sentence description of the inspected node (its own doc, else its class's)",
                get_doc),
    string_attr("path", "Absolute dotted path of the inspected node", get_path),
    string_attr("label", "Human-facing display label of the inspected node (falls back to name)",
                get_label),
    string_attr("category", "Visibility tier of the inspected node: basic | advanced | internal",
                get_category),
    names_attr("children", "Names of sub-objects on the inspected node", OBJ_MEMBER_CHILD),
    names_attr("attributes", "Names of attribute members on the inspected class", OBJ_MEMBER_ATTR),
    names_attr("methods", "Names of method members on the inspected class", OBJ_MEMBER_METHOD),
    obj_method("complete", "Tab-completion candidates for a partial line", complete_args, 2,
               VK_LIST, call_complete),
    obj_method("member", "Short description of one named member", member_args, 1, VK_STRING,
               call_member),
    obj_method("member_category", "Visibility tier of a named member: basic | advanced | internal",
               name_args, 1, VK_STRING, call_member_category),
    obj_method("member_label", "Display label of a named member (falls back to its name)",
               name_args, 1, VK_STRING, call_member_label),
    obj_method("method_info",
               "JSON UI metadata for a method (verb, destructive, mutate, hidden, nargs)",
               name_args, 1, VK_MAP, call_method_info),
    obj_method("members",
               "Every member in one call: name, kind, category, label, doc, and per kind "
               "readonly/value, indexed/indices or the method_info fields",
               members_args, 1, VK_LIST, call_members),
    obj_method("indices", "Live indices of an indexed-child member (errors if not indexed)",
               name_args, 1, VK_LIST, call_indices),
};

const obj_class_t meta_class = {
    .name = "meta",
    .members = meta_members,
    .count = sizeof meta_members / sizeof meta_members[0],
};

}  // namespace

const obj_class_t *obj_meta_class(void)
{
    return &meta_class;
}

void obj_set_complete_hook(obj_complete_fn fn)
{
    complete_hook = fn;
}

const char *obj_category_name(uint16_t category)
{
    if (category & OBJ_CATEGORY_ADVANCED)
        return "advanced";
    if (category & OBJ_CATEGORY_INTERNAL)
        return "internal";
    return "basic";
}

const char *obj_member_kind_text(const obj_member_t *m)
{
    switch (m->kind) {
    case OBJ_MEMBER_CHILD:
        return m->collection ? "child[]" : "child";
    case OBJ_MEMBER_METHOD:
        return "method";
    default:
        return m->setter ? "attribute" : "attribute (read-only)";
    }
}

value_t obj_type_info(uint32_t kind, uint8_t width, uint64_t presentation,
                      const char *const *labels)
{
    MapOut map;
    map.put("kind", val_str(value_kind_name(kind)));
    map.put("width", val_uint(1, width));
    const char *pres = obj_presentation_name(presentation);
    map.put("presentation", pres ? val_str(pres) : val_none());
    map.put_built("enum", label_list(labels));
    return map.finish();
}
