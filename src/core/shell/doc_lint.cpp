#include "core/shell/doc_lint.h"

#include <cstdio>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"

namespace {

constexpr size_t kLineSize = 900;
constexpr size_t kExampleSize = 300;

struct Lint {
    value_t *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    doc_example_check_fn example_ok = nullptr;
    const char *path = nullptr;  // of the method being checked
};

void finding(Lint *l, const char *path, const char *text)
{
    char line[kLineSize];
    if (std::snprintf(line, sizeof line, "%s: %s", path, text) < 0)
        return;  // a long finding is kept cut to the line's size
    value_t v = val_str(line);
    if (!value_list_append(&l->items, &l->count, &l->capacity, v))
        value_free(&v);
}

bool has_text(const char *s)
{
    return s && *s;
}

bool visit_node(obj_node_t *node, const obj_member_t *via, const char *path, bool basic, bool,
                void *user)
{
    if (basic && *path && !has_text(obj_doc(node)) && !(via && has_text(via->doc)))
        finding(static_cast<Lint *>(user), path, "node shown in the basic tier has no doc");
    return true;
}

void method_gap(const obj_member_t *, const obj_arg_t *arg, const char *text, void *user)
{
    Lint *l = static_cast<Lint *>(user);
    if (!arg) {
        finding(l, l->path, text);
        return;
    }
    char where[kLineSize];
    std::snprintf(where, sizeof where, "%s arg '%s'", l->path, arg->name ? arg->name : "?");
    finding(l, where, text);
}

void visit_member(obj_node_t *, const obj_member_t *member, const char *path, bool first_of_class,
                  void *user)
{
    Lint *l = static_cast<Lint *>(user);
    if (!first_of_class || member->kind != OBJ_MEMBER_METHOD)
        return;
    l->path = path;
    obj_method_lint(member, method_gap, l);
    for (const char *const *e = member->examples; l->example_ok && e && *e; e++) {
        if (l->example_ok(*e))
            continue;
        char text[kExampleSize];
        std::snprintf(text, sizeof text, "example does not resolve: %s", *e);
        finding(l, path, text);
    }
}

}  // namespace

void doc_lint(value_t *result, doc_example_check_fn example_ok)
{
    Lint l;
    l.example_ok = example_ok;
    const obj_walk_visitor_t visitor = {visit_node, visit_member};
    obj_walk(emu(), &visitor, &l);
    *result = val_list(l.items, l.count);
}
