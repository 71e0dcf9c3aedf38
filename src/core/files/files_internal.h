// What the files object's modules share: its class and the archive child.
#pragma once

#include <cstddef>
#include <string>

#include "core/files/files.h"

struct obj_class_t;
struct obj_node_t;
struct value_t;

extern const obj_class_t files_object_class;
// Creates files.archive once under parent (the root when NULL).
void files_archive_register(obj_node_t *parent);
// Makes files.mounts, files.archive and files.cache under files.
void files_children_register(obj_node_t *files);
// The archive at path extracted into out_dir (made where missing; "" or
// NULL for the current folder), as files.archive.extract does: 0, or -1
// (or a stop's status) with the reason in why.
int files_archive_extract_to(const char *path, const char *out_dir, char *why, size_t why_size);
// Unmounts every mount of path or of a file under it.
void files_mounts_invalidate(const char *path);
// A name given, as written (before the shell's normalising takes "f/.."
// for the folder holding f), that ends as a folder's name does ("/", "."
// or ".."): 0 where a folder stands there, or nothing does and the line
// makes a folder there (makes_folder); else a negative errno with the
// reason in reason, as a shell's cp refuses it ("Not a directory"), or
// another user's link on the way refused in the door's words.
int files_folder_named(const char *given, bool makes_folder, char *reason, size_t size);
