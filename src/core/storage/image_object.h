// The `image` object: an image as a drive, or the machine's list of images,
// holds it. The node is bound to its holder rather than to one image; every
// member asks the holder for its present image when it is used, so the same
// node follows ejects and inserts.
#pragma once

#include <cstdint>

struct image_t;
struct obj_class_t;
struct obj_node_t;

struct image_binding_ops_t {
    image_t *(*resolve)(void *context1, void *context2, int index);
    // 0 ejected, -2 the guest has locked the drive, other: no image. NULL when
    // the holder cannot eject (the machine's list).
    int (*eject)(void *context1, void *context2, int index);
};

struct image_binding_t {
    const image_binding_ops_t *ops;
    void *context1;
    void *context2;
    int index;
};

extern const obj_class_t image_class;

// A node of class image under parent (when given); the binding is borrowed
// and must outlive the node. NULL without memory.
obj_node_t *image_node_new(obj_node_t *parent, image_binding_t *binding, const char *name,
                           int32_t order);
