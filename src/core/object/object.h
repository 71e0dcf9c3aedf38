// The object tree in one include: class descriptors, nodes and paths, sets
// and collections, coercion, resolution and member access.
#pragma once

#include "core/object/obj_class.h"
#include "core/object/obj_coerce.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/value.h"
