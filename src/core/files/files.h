// The shell file system's objects in the tree. Stand-in until the file
// system exists: the nodes are made in their places, without members.
#pragma once

struct image_t;
struct value_t;

// Makes the process-wide `files` node (order 30) with its `mounts` and
// `cache` children once, and registers the install hook that gives every
// machine its `images` node under it. Later calls do nothing.
void files_register(void);

// Starts an export of image to path (codec NULL for the default) as a
// background job; out gets true when it was queued or finished, else an
// error prefixed with label. Returns out.
value_t *files_export_image(value_t *out, image_t *image, const char *path, const char *codec,
                            const char *label);
