// Stand-in for the `recorder` object until its members exist.
#include "core/object/obj_node.h"
#include "core/recorder/recorder.h"

namespace {

const obj_class_t recorder_class = {
    .name = "recorder",
    .doc = "Records the screen and sound to a lossless video file on the guest's clock"};

}  // namespace

void recorder_object_register(void)
{
    static obj_node_t *node;
    if (!node)
        node = obj_new_child(emu(), &recorder_class, nullptr, "recorder", nullptr, 24);
}
