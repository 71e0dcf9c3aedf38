#include "core/shell/shell_nodes.h"

#include "core/object/root.h"

namespace {

const obj_class_t shell_class = {.name = "shell", .doc = "The command shell"};
const obj_class_t alias_class = {.name = "alias", .doc = "Shell aliases"};
const obj_class_t command_class = {.name = "command", .doc = "Shell commands"};

}  // namespace

void shell_nodes_create(config_t *machine)
{
    obj_node_t *shell = root_attach(nullptr, obj_new(&shell_class, machine, "shell"));
    if (!shell)
        return;
    obj_set_order(shell, 60);
    root_attach(shell, obj_new(&alias_class, machine, "alias"));
    root_attach(shell, obj_new(&command_class, machine, "command"));
}
