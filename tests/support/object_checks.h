// Checks of object-tree class descriptors that every object's tests make.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/object/obj_class.h"
#include "core/object/value.h"

namespace tqtest {

// Adds a test failure when the class does not validate or when the
// documentation lint finds a gap in one of its methods.
void expect_class_clean(const obj_class_t *cls);

// Member access by path from the root, as the shell reaches it. The values
// handed in are consumed.
value_t path_get(const char *path);
// The error text of the assignment; "" when it succeeds.
std::string path_set(const char *path, value_t value);
value_t path_call(const char *path, std::initializer_list<value_t> args = {});
// The text of an error value, "" for any other value; frees the value.
std::string error_text(value_t value);
// A member's value by path as text ("(<error text>)" for any other kind), as
// a number (bool, int or uint; -999 otherwise), and
// whether the path names an object.
std::string path_text(const char *path);
int64_t path_number(const char *path);
bool path_present(const char *path);

}  // namespace tqtest
