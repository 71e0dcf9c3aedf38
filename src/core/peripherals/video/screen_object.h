// The object-tree faces of the display: the engine-wide `screen` object
// (geometry, PNG screenshots, comparison with reference images, checksums)
// and the `video` and `framebuffer` objects each video device publishes for
// its own display record.
#pragma once

#include <cstdint>

struct display_t;
typedef struct obj_class_t obj_class_t;
typedef struct obj_node_t obj_node_t;

// What a `video` or `framebuffer` node reads at every access. The owner keeps
// it alive as long as the node.
struct framebuffer_desc_t {
    void *owner;
    display_t *(*display)(void *owner);  // the record, or NULL
    // Guest physical address of the first displayed byte; 0 when the frame is
    // not in guest memory. May be NULL.
    uint64_t (*base)(void *owner);
};

// The class of the engine-wide `screen` object, whose node the object
// tree's start-up makes.
extern const obj_class_t screen_class;
extern const obj_class_t video_class;
extern const obj_class_t framebuffer_class;

// Makes the node "video" (class `video`, label the given one or "Video",
// order 123) with its child "framebuffer" over the same descriptor, under the
// machine node.
obj_node_t *video_node_create(const framebuffer_desc_t *desc, const char *label);
// Frees the node and its child.
void video_node_free(obj_node_t *node);
