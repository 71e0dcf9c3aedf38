// The shell's alias table as the subsystems that register built-in aliases
// reach it.
#pragma once

#include <cstddef>

// Registers the built-in alias $name for an object path on behalf of owner;
// a refusal is logged.
void alias_register_builtin(const char *owner, const char *name, const char *path);
// True when the alias exists and its path fits buf (shorter than size): the
// path is copied and, when kind is given, 1 (built-in) or 2 (user) stored.
bool alias_lookup(const char *name, char *buf, size_t size, int *kind);
