// The shell file system's objects in the tree. Stand-in until the file
// system exists: the nodes are made in their places, without members.
#pragma once

#include <string>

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

// A host path a line names, as the host takes it: made absolute against the
// shell's current folder (files.cd), not the process's, and normalised as
// the shell file system takes it, so that a spelling names the same place for
// rm as for ls ("L/.." is the folder holding L, wherever L leads); a trailing
// slash and a final "." or ".." keep their meaning (vfs_make_absolute_entry).
// Every command that takes a host path reads it through this. True with
// *path pointing at the result, held in *storage (NULL and "" stay as they
// are); false with method's error in *out when the result would be too long.
bool files_host_path(value_t *out, const char *method, const char **path, std::string *storage);
// The first count arguments of a call, each taken with files_host_path (an
// argument that is not a string is NULL).
struct files_host_args_t {
    std::string held[2];
    const char *path[2] = {};
    // False with the method's error in *out when one cannot be taken.
    bool take(value_t *out, const char *method, int argc, value_t *args, int count);
};
