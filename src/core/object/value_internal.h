// Shared between the value sources only.
#pragma once

#include "core/object/value.h"

// A string value that takes a malloc'd text; NULL (a failed allocation) gives
// the error "out of memory".
value_t value_take_string(char *text);
