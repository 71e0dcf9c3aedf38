/*
 * Makes the process-wide node once and, through the install hook, hangs a collection of images
 * under it for each machine the hook is called with. Element nodes are made on first lookup and
 * kept in the collection's own table, so one slot keeps giving the same node. The files node is
 * made before the hook is registered, because the hook does nothing without it.
 */
#include "core/files/files.h"

#include <cstdlib>

#include "core/files/files_internal.h"
#include "core/files/vfs.h"
#include "core/media.h"
#include "core/object/object.h"
#include "core/object/root.h"
#include "core/storage/image_object.h"
#include "core/system.h"

namespace {

// files.images: one `image` node per slot of the machine's image table,
// made when the slot is first looked at.
struct images_t {
    config_t *machine;
    image_binding_t bindings[CONFIG_IMAGE_SLOTS];
    obj_node_t *nodes[CONFIG_IMAGE_SLOTS];
};

// Reads the slot anew on each call, so a node made earlier follows what the slot holds now.
image_t *slot_image(void *machine, void *, int index)
{
    return config_image_at(static_cast<config_t *>(machine), index);
}

const image_binding_ops_t slot_ops = {slot_image, nullptr};

obj_node_t *image_at(obj_node_t *node, int index)
{
    auto *t = static_cast<images_t *>(obj_data(node));
    if (!t || index < 0 || index >= CONFIG_IMAGE_SLOTS || !config_image_at(t->machine, index))
        return nullptr;
    if (!t->nodes[index]) {
        t->bindings[index] = {&slot_ops, t->machine, nullptr, index};
        t->nodes[index] = image_node_new(nullptr, &t->bindings[index], "image", 0);
    }
    return t->nodes[index];
}

// Searches from index + 1, so -1 starts at slot 0; with slots 0 and 3 filled, 0 gives 3 and 3
// gives -1.
int next_image(obj_node_t *node, int index)
{
    auto *t = static_cast<images_t *>(obj_data(node));
    for (int i = index + 1; t && i < CONFIG_IMAGE_SLOTS; i++)
        if (config_image_at(t->machine, i))
            return i;
    return -1;
}

// Runs after the node's hooks have dropped the elements' links to it.
void free_images(obj_node_t *node)
{
    // The table goes last: each node was given the address of a binding inside it.
    auto *t = static_cast<images_t *>(obj_data(node));
    for (obj_node_t *n : t->nodes)
        obj_free(n);
    std::free(t);
}

const obj_collection_desc_t images_desc = {
    .collection = {.element_class = &image_class,
                   .by_index = {.get = image_at, .next = next_image}},
    .class_name = "files_images",
    .class_doc = "The machine's configured disk images",
    .entries_doc = "The machine's open images, by their slot in its image table"};

obj_node_t *files_node;

void attach_images(config_t *machine)
{
    if (!files_node)
        return;
    // The zeroed table matters, since image_at takes a null entry in nodes to mean not made yet.
    auto *t = static_cast<images_t *>(std::calloc(1, sizeof(images_t)));
    obj_node_t *node = t ? obj_new_collection(&images_desc, t, "images") : nullptr;
    if (!node) {
        std::free(t);
        return;
    }
    t->machine = machine;
    node->on_free = free_images;
    if (root_attach(files_node, node)) {
        obj_set_label(node, "Images");
        obj_set_order(node, 10);
    }
}

}  // namespace

void files_register(void)
{
    if (files_node)
        return;
    files_node = obj_new_child(emu(), &files_object_class, nullptr, "files", "Files", 30);
    if (!files_node)
        return;
    files_children_register(files_node);
    root_add_install_hook(attach_images, nullptr);
    vfs_init();
}
