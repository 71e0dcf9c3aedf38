// Headless stand-in for the host application: starts the engine as the host's
// first core start does (the object tree's start-up, then the build banner)
// and prints what it offers: the object tree, then the model catalogue as a
// JSON document read through the `catalog` object.
#include <cstdio>
#include <string_view>

#include "core/object/json.h"
#include "core/object/obj_meta_members.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"
#include "core/shell/objtree.h"
#include "core/system.h"

namespace {

bool print_node(obj_node_t *node, const obj_member_t *, const char *path, bool, bool, void *)
{
    const obj_class_t *cls = obj_class(node);
    const char *doc = obj_doc(node);
    std::printf("%s (%s)%s%s\n", *path ? path : "emu", cls && cls->name ? cls->name : "?",
                doc && *doc ? " " : "", doc ? doc : "");
    return true;
}

void print_member(obj_node_t *, const obj_member_t *m, const char *path, bool, void *)
{
    if (m->kind != OBJ_MEMBER_CHILD)
        std::printf("  %s: %s\n", path, obj_member_kind_text(m));
}

// One model in a line: its id, name, CPU and clock from its profile
// (catalog.profile has the whole configuration shape).
value_t model_summary(obj_node_t *catalog, const value_t *id)
{
    value_t arg = value_dup(id);
    value_t profile = obj_call(obj_resolve_path(catalog, "profile"), 1, &arg);
    value_free(&arg);
    if (profile.kind != VK_MAP)
        return profile;
    const value_t *cpu = value_map_get(value_map_get(&profile, "capabilities"), "cpu");
    const struct {
        const char *key;
        const value_t *value;
    } fields[] = {
        {"id", value_map_get(&profile, "id")},
        {"name", value_map_get(&profile, "name")},
        {"cpu", value_map_get(cpu, "model")},
        {"freq", value_map_get(&profile, "freq")},
    };
    value_map_builder_t *b = value_map_builder_new();
    for (const auto &f : fields)
        if (f.value)
            value_map_builder_put(b, f.key, value_dup(f.value));
    value_free(&profile);
    return value_map_builder_finish(b);
}

// A member of the catalogue document: a list one item per line, anything else
// on the key's line.
void put_member(textbuf_t *tb, const char *key, const value_t *v, bool last)
{
    textbuf_append_str(tb, "  ");
    json_write_string(tb, key);
    textbuf_append_str(tb, ": ");
    if (v->kind == VK_LIST && v->list.count > 0) {
        textbuf_append_str(tb, "[\n");
        for (size_t i = 0; i < v->list.count; i++) {
            textbuf_append_str(tb, "    ");
            value_style(&v->list.items[i], VALUE_STYLE_JSON, tb);
            textbuf_append_str(tb, i + 1 < v->list.count ? ",\n" : "\n");
        }
        textbuf_append_str(tb, "  ]");
    } else {
        value_style(v, VALUE_STYLE_JSON, tb);
    }
    textbuf_append_str(tb, last ? "\n" : ",\n");
}

// Every attribute of `catalog`, with each model id standing for its
// profile's head.
bool print_catalog(void)
{
    obj_node_t *catalog = obj_child_by_name(emu(), "catalog");
    if (!catalog)
        return false;
    value_t names = obj_member_names(catalog, OBJ_MEMBER_ATTR);
    if (names.kind != VK_LIST) {
        value_free(&names);
        return false;
    }
    textbuf_t tb = {};
    textbuf_append_str(&tb, "{\n");
    for (size_t i = 0; i < names.list.count; i++) {
        const char *name = value_text(&names.list.items[i]);
        value_t v = obj_ref_get(obj_resolve_path(catalog, name));
        if (v.kind == VK_LIST && std::string_view(name) == "models")
            for (size_t k = 0; k < v.list.count; k++) {
                value_t summary = model_summary(catalog, &v.list.items[k]);
                value_free(&v.list.items[k]);
                v.list.items[k] = summary;
            }
        put_member(&tb, name, &v, i + 1 == names.list.count);
        value_free(&v);
    }
    textbuf_append_str(&tb, "}\n");
    value_free(&names);
    bool ok = !tb.failed;
    if (ok)
        std::fputs(tb.buf, stdout);
    textbuf_free(&tb);
    return ok;
}

}  // namespace

int main()
{
    if (objtree_startup() != 0) {
        std::fprintf(stderr, "tovalune-headless: the engine did not start\n");
        return 1;
    }
    system_print_banner();

    std::printf("\nObject tree:\n");
    const obj_walk_visitor_t visitor = {print_node, print_member};
    obj_walk(emu(), &visitor, nullptr);

    std::printf("\nModel catalogue:\n");
    if (!print_catalog()) {
        std::fprintf(stderr, "tovalune-headless: the catalogue could not be read\n");
        return 1;
    }
    return 0;
}
