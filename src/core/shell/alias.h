// The shell's alias table: short names, written $name, that stand for object
// paths. Subsystems register built-in aliases (a CPU its registers); users add
// and remove their own through `shell.alias`. Paths are resolved where an alias
// is used, never when it is defined.
#pragma once

#include <cstddef>

struct obj_class_t;

enum { ALIAS_BUILTIN = 1, ALIAS_USER = 2 };

// 0, or a negative errno code with the message in msg (cut to size): -22 for
// a bad name or a clash with another built-in path, -12 out of memory. A user
// alias of the same name becomes the built-in entry in its place.
int alias_define_builtin(const char *name, const char *path, char *msg, size_t size);
// Registers the built-in alias $name for an object path on behalf of owner;
// a refusal is logged.
void alias_register_builtin(const char *owner, const char *name, const char *path);
// 0, or a negative errno code with the message: a user alias is added, or its
// path replaced; built-in names are refused.
int alias_add_user(const char *name, const char *path, char *msg, size_t size);
// 0, or -2 (no such alias) / -22 (built-in) with the message.
int alias_remove(const char *name, char *msg, size_t size);
// fn(name, path, kind, user) for each entry in definition order until it
// answers false.
void alias_foreach(bool (*fn)(const char *name, const char *path, int kind, void *user),
                   void *user);
// True when the alias exists and its path fits buf (shorter than size): the
// path is copied and, when kind is given, ALIAS_BUILTIN or ALIAS_USER stored.
bool alias_lookup(const char *name, char *buf, size_t size, int *kind);

// The class of `shell.alias`: add, remove, list.
extern const obj_class_t alias_class;
