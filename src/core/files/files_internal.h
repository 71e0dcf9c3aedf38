// What the files object's modules share: its class and the archive child.
#pragma once

#include <string>

struct obj_class_t;
struct obj_node_t;
struct value_t;

extern const obj_class_t files_object_class;
// Creates files.archive once under parent (the root when NULL).
void files_archive_register(obj_node_t *parent);
// Makes files.mounts, files.archive and files.cache under files.
void files_children_register(obj_node_t *files);
// Unmounts every mount of path or of a file under it.
void files_mounts_invalidate(const char *path);
// A path a files command was given, as the host takes it: made absolute
// against the shell's current folder (files.cd), not the process's, and
// normalised as the shell file system takes it, so that a spelling names the
// same place for rm as for ls ("L/.." is the folder holding L, wherever L
// leads); a trailing slash and a final "." or ".." keep their meaning
// (vfs_make_absolute_entry). True with *path pointing at the result, held in
// *storage (NULL and "" stay as they are); false with method's error in *out
// when the result would be too long.
bool files_host_path(value_t *out, const char *method, const char **path, std::string *storage);
// The first count arguments of a call, each taken with files_host_path (an
// argument that is not a string is NULL).
struct files_host_args_t {
    std::string held[2];
    const char *path[2] = {};
    // False with the method's error in *out when one cannot be taken.
    bool take(value_t *out, const char *method, int argc, value_t *args, int count);
};
