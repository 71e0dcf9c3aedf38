// Checks of object-tree class descriptors that every object's tests make.
#pragma once

#include "core/object/obj_class.h"

namespace tqtest {

// Adds a test failure when the class does not validate or when the
// documentation lint finds a gap in one of its methods.
void expect_class_clean(const obj_class_t *cls);

}  // namespace tqtest
