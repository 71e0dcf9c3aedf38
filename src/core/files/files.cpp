#include "core/files/files.h"

#include "core/object/root.h"

namespace {

const obj_class_t files_class = {.name = "files", .doc = "Files on the host and in images"};
const obj_class_t mounts_class = {.name = "files_mounts", .doc = "Mounted containers"};
const obj_class_t cache_class = {.name = "files_cache", .doc = "The storage cache"};
const obj_class_t images_class = {.name = "files_images", .doc = "The machine's open images"};

obj_node_t *files_node;

void attach_images(config_t *machine)
{
    if (files_node)
        root_attach(files_node, obj_new(&images_class, machine, "images"));
}

}  // namespace

void files_register(void)
{
    if (files_node)
        return;
    files_node = obj_new_child(emu(), &files_class, nullptr, "files", "Files", 30);
    obj_new_child(files_node, &mounts_class, nullptr, "mounts", nullptr, 0);
    obj_new_child(files_node, &cache_class, nullptr, "cache", nullptr, 1);
    root_add_install_hook(attach_images, nullptr);
}
