// Headless stand-in for the host application: starts the engine as the host's
// first start does (build banner, log categories, the object tree's root with
// its engine-wide objects) and prints the object tree it offers.
#include <cstdio>

#include "core/config/machine_node.h"
#include "core/config/rom.h"
#include "core/files/files.h"
#include "core/object/obj_introspect.h"
#include "core/object/obj_node.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler_object.h"
#include "core/system.h"

namespace {

// The engine-wide part of start-up; the machine-dependent part follows with
// the first rebuild (no machine yet).
void engine_start(void)
{
    system_print_banner();
    root_init_class();
    rom_node_create(machine_node());
    pacing_node_create();
    files_register();
    root_rebuild(nullptr);
}

bool print_node(obj_node_t *node, const obj_member_t *, const char *path, bool, bool, void *)
{
    const obj_class_t *cls = obj_class(node);
    std::printf("%s (%s) %s\n", *path ? path : "emu", cls && cls->name ? cls->name : "?",
                obj_doc(node));
    return true;
}

void print_member(obj_node_t *, const obj_member_t *m, const char *path, bool, void *)
{
    if (m->kind != OBJ_MEMBER_CHILD)
        std::printf("  %s: %s\n", path, obj_member_kind_text(m));
}

}  // namespace

int main()
{
    engine_start();
    const obj_walk_visitor_t visitor = {print_node, print_member};
    obj_walk(emu(), &visitor, nullptr);
    return 0;
}
