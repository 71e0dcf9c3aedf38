// The root object, its general methods, and the rebuild of the top-level
// objects that belong to the current machine.
#include "core/object/root.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/cpu/predecode.h"
#include "core/object/log.h"
#include "core/object/number_text.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/root_jit.h"
#include "core/object/textbuf.h"
#include "core/shell/shell_nodes.h"
#include "core/shell/usage_help.h"
#include "core/system.h"
#include "host/platform.h"

namespace {

// The list of attached nodes starts with this many slots and doubles when full: 32, 64, 128.
constexpr int kFirstCapacity = 32;

struct install_hook_t {
    root_attach_fn attach;
    root_detach_fn detach;
};

// Pairs stay registered for good: a teardown calls their detach but leaves the table alone, so the
// next rebuild calls the same attach functions again.
install_hook_t hooks[ROOT_INSTALL_HOOKS];
int hook_count;

// Nodes recorded by root_attach, in attach order. Freeing them only lowers the count; the array
// keeps its capacity for the next build.
obj_node_t **attached;
int attached_count;
int attached_capacity;

// NULL before the first build, after a teardown, and also when the tree was built without a
// machine, so the pointer alone does not tell whether a tree exists.
config_t *current_machine;

log_category_t *root_log(void)
{
    static log_category_t *cat = log_category_get("system");
    return cat;
}

// Frees the recorded nodes, last attached first, so that children recorded
// after their parents go first.
void free_attached(void)
{
    // The count drops before the node is freed, so the live part of the list never holds a freed
    // node.
    while (attached_count > 0) {
        obj_node_t *node = attached[--attached_count];
        obj_free_tree(node);
    }
}

void call_detach_hooks(void)
{
    for (int i = 0; i < hook_count; i++)
        if (hooks[i].detach)
            hooks[i].detach();
}

// --- Methods of "emu" ---

value_t path_arg(int argc, value_t *args)
{
    return argc > 0 ? args[0] : val_none();
}

// Shared body of the three listing methods: kind selects which members are named, and what is the
// method's name for the error text. An omitted path arrives as a none value, which
// root_resolve_node takes as the root.
void list_names(value_t *out, int argc, value_t *args, uint32_t kind, const char *what)
{
    value_t path = path_arg(argc, args);
    obj_node_t *node = root_resolve_node(&path);
    *out = node ? obj_member_names(node, kind) : val_error("%s: path did not resolve", what);
}

void call_objects(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    list_names(out, argc, args, OBJ_MEMBER_CHILD, "objects");
}

void call_attributes(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    list_names(out, argc, args, OBJ_MEMBER_ATTR, "attributes");
}

void call_methods(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    list_names(out, argc, args, OBJ_MEMBER_METHOD, "methods");
}

void call_help(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc > 0 ? value_text(&args[0]) : nullptr;
    usage_help_text(out, path ? path : "");
    // Replaces the usage text's own error with one in the style of the other methods. The old
    // value is freed first because the assignment would otherwise lose what it holds.
    if (out->kind == VK_ERROR) {
        value_free(out);
        *out = val_error("help: path did not resolve");
    }
}

void call_time(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_uint(8, (uint64_t)::time(nullptr));
}

void call_quit(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = platform_quit() != 0 ? val_error("quit: not supported on this platform") : val_none();
}

// Appends one argument as plain text, strings without quotes. Kinds without a case, such as
// VK_LIST and VK_NONE, print as <?>.
void echo_value(textbuf_t *tb, const value_t *v)
{
    switch (v->kind) {
    case VK_BOOL:
        textbuf_append_str(tb, v->b ? "true" : "false");
        break;
    case VK_INT:
        textbuf_printf(tb, "%lld", (long long)v->i);
        break;
    case VK_UINT:
        textbuf_printf(tb, "%llu", (unsigned long long)v->u);
        break;
    case VK_FLOAT:
        textbuf_append_str(tb, number_general(v->f).text);
        break;
    case VK_STRING:
        textbuf_append_str(tb, v->s);
        break;
    default:
        textbuf_append_str(tb, "<?>");
        break;
    }
}

// Collects the whole line before printing it, so it goes out in one system_printf call. The
// arguments 1 and true give "1 true" and a newline; no arguments give just the newline.
void call_echo(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    textbuf_t tb = {};
    for (int i = 0; i < argc; i++) {
        if (i)
            textbuf_append_str(&tb, " ");
        echo_value(&tb, &args[i]);
    }
    textbuf_append_str(&tb, "\n");
    // Without a failure the newline above guarantees that buf is not NULL, so %s has a text to
    // print.
    if (!tb.failed)
        system_printf("%s", tb.buf);
    textbuf_free(&tb);
    *out = val_none();
}

const obj_arg_t path_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Object path; empty resolves to the root"},
};
const obj_arg_t help_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Path to a member or object; empty resolves to the root"},
};
const obj_arg_t echo_args[] = {
    {.name = "values",
     .kind = VK_ANY,
     .flags = OBJ_ARG_REST | OBJ_ARG_POLY,
     .doc = "Values to print, separated by spaces"},
};

const obj_member_t emu_members[] = {
    obj_method("objects", "List child object names at the given path (or root)", path_args, 1,
               VK_LIST, call_objects),
    obj_method("attributes", "List attribute names of the resolved object's class", path_args, 1,
               VK_LIST, call_attributes),
    obj_method("methods", "List method names of the resolved object's class", path_args, 1, VK_LIST,
               call_methods),
    obj_method("help", "Usage text of a path: signature, arguments, type, value, doc", help_args, 1,
               VK_STRING, call_help),
    obj_method("time", "Wall-clock seconds since the Unix epoch", nullptr, 0, VK_UINT, call_time),
    obj_method("quit",
               "Exit the emulator (headless; the browser page owns its own lifecycle and refuses)",
               nullptr, 0, VK_NONE, call_quit),
    obj_method("echo", "Print arguments separated by spaces (final newline appended)", echo_args, 1,
               VK_NONE, call_echo),
};

const obj_class_t emu_class = {
    .name = "emu",
    .members = emu_members,
    .count = sizeof emu_members / sizeof emu_members[0],
};

}  // namespace

void root_init_class(void)
{
    obj_root_set_class(&emu_class);
}

void root_add_install_hook(root_attach_fn attach, root_detach_fn detach)
{
    if (!attach)
        return;
    // Only attach is compared: registering (a, d2) after (a, d1) keeps d1. The search comes before
    // the capacity test, so repeating a known attach on a full table logs nothing.
    for (int i = 0; i < hook_count; i++)
        if (hooks[i].attach == attach)
            return;
    if (hook_count == ROOT_INSTALL_HOOKS) {
        log_printf(root_log(), 0, "root: install-hook table full (%d)", ROOT_INSTALL_HOOKS);
        return;
    }
    hooks[hook_count++] = {attach, detach};
}

// Takes over node whatever the outcome: it ends up either recorded in the list or freed, so after
// a NULL result the caller must not touch it. A parent must be attached before its children,
// because the list is freed from the end.
obj_node_t *root_attach(obj_node_t *parent, obj_node_t *node)
{
    if (!node)
        return nullptr;
    // Room is made before obj_attach so that a node already in the tree can always be recorded. In
    // the other order a failed realloc could leave an attached node that no teardown frees.
    if (attached_count == attached_capacity) {
        int capacity = attached_capacity ? attached_capacity * 2 : kFirstCapacity;
        void *grown = realloc(attached, (size_t)capacity * sizeof *attached);
        if (!grown) {
            // The name is read and logged before the node is freed, since it may belong to the
            // node.
            const char *name = obj_name(node);
            log_printf(root_log(), 0, "root: out of memory; '%s' not attached",
                       name ? name : "(unnamed)");
            obj_free_tree(node);
            return nullptr;
        }
        attached = static_cast<obj_node_t **>(grown);
        attached_capacity = capacity;
    }
    if (!obj_attach(parent ? parent : emu(), node)) {  // its class failed validation
        obj_free_tree(node);
        return nullptr;
    }
    attached[attached_count++] = node;
    return node;
}

void root_rebuild(config_t *machine)
{
    // The count matters at start-up: current_machine is NULL by then, so comparing pointers alone
    // would skip the first build for a NULL machine.
    if (attached_count > 0 && machine == current_machine)
        return;
    if (attached_count > 0) {
        // Detach hooks run after the nodes are gone, so they may forget their pointers to them but
        // must not use them. root_teardown keeps the same order.
        free_attached();
        call_detach_hooks();
    }
    current_machine = machine;
    root_init_class();
    predecode_install();
    // Called for its effect: the first build makes the node, and later ones find it still there
    // because it is not in the attached list.
    root_jit_node();
    shell_nodes_create(machine);
    // Hooks come last, when the root has its class and the built-in steps above are done.
    for (int i = 0; i < hook_count; i++)
        hooks[i].attach(machine);
}

void root_teardown(config_t *machine)
{
    // A machine that has already been replaced changes nothing: after a rebuild for A and then for
    // B, tearing down A leaves B's objects in place.
    if (machine != current_machine)
        return;
    free_attached();
    call_detach_hooks();
    current_machine = nullptr;
}

obj_node_t *root_resolve_node(const value_t *path)
{
    const char *text = path ? value_text(path) : nullptr;
    // The kind is tested as well as the text, so a number is taken as the root and not as a path
    // spelled like that number.
    if (!text || (path && path->kind != VK_STRING))
        text = "";
    obj_ref_t ref = obj_resolve_path(emu(), text);
    if (!ref.node)
        return nullptr;
    const obj_member_t *m = ref.member;
    // An attribute or method resolves to the object that has it, so asking for the objects of
    // "jit.budget" lists the children of jit.
    if (!m || m->kind != OBJ_MEMBER_CHILD)
        return ref.node;
    // A collection is read by index and a single child by its member. When neither gives a node,
    // as with a negative index, the object holding the member is the answer, so NULL is left for
    // paths that do not resolve.
    obj_node_t *child =
        m->collection ? obj_child_at(ref.node, m, ref.index) : obj_child_named(ref.node, m);
    return child ? child : ref.node;
}
