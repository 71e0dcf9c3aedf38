// Stand-in for the "machine" object until the machine and catalogue objects
// exist: a plain node "machine" under the root that device nodes can hang
// under. The real one removes this file.
#include "core/config/machine_node.h"

#include "core/object/obj_node.h"

obj_node_t *machine_node(void)
{
    static const obj_class_t machine_class = {.name = "machine", .doc = "The running machine"};
    static obj_node_t *node;
    if (!node) {
        node = obj_new_child(emu(), &machine_class, nullptr, "machine", nullptr, 0);
        obj_set_domain(node, OBJ_DOMAIN_MACHINE);
    }
    return node;
}
