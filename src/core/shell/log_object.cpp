#include "core/shell/log_object.h"

#include "core/object/obj_node.h"

namespace {

const obj_class_t log_class = {.name = "log",
                               .doc = "Logging configuration: per-category levels and sinks"};

}  // namespace

void log_node_create(void)
{
    static obj_node_t *node;
    if (!node)
        node = obj_new_child(emu(), &log_class, nullptr, "log", "Logs", 50);
}
