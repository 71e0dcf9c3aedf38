// Introspection: the members of class "meta", generated from the class
// descriptors of the inspected node (obj_meta.h makes the meta nodes). One
// call, members, gives a user interface everything it needs to render a node.
#pragma once

#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

// Writes the completion candidates for line up to cursor into out (a list).
typedef void (*obj_complete_fn)(value_t *out, const char *line, int cursor);

// Installs the completion function behind meta.complete (NULL removes it).
void obj_set_complete_hook(obj_complete_fn fn);

// {"kind", "width" (uint width 1), "presentation" (name or none), "enum"
// (list of the labels or none)} describing a declared type.
value_t obj_type_info(uint32_t kind, uint8_t width, uint64_t presentation,
                      const char *const *labels);

// "basic", "advanced" or "internal" for category bits.
const char *obj_category_name(uint16_t category);
// How meta.member names a member's kind: "child[]", "child", "method",
// "attribute" or "attribute (read-only)".
const char *obj_member_kind_text(const obj_member_t *member);
