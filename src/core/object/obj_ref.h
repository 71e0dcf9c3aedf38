// Path resolution and member access: a path text becomes a reference, a
// reference is read into a value, an attribute is written after coercion,
// and methods are called with positional and named arguments. Every refusal
// is an error value whose text begins with the member's path.
//
// Path grammar: identifiers, integer indices and quoted keys ("[\"cpu\"]"),
// joined by "." and brackets; blanks are allowed at the start and around
// ".", "[" and "]". An index in brackets is any integer literal ("[3]",
// "[$1f]", "[0x1f]", "[0b101]"); after "." it must begin with a digit or a
// sign (".3", ".0x1f", ".-1"), because "$" there is not a segment start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"

// Passed by value. A failed resolution is {NULL, NULL, 0}.
typedef struct obj_ref_t {
    obj_node_t *node = {};            // NULL when resolution failed
    const obj_member_t *member = {};  // NULL: the node itself
    int32_t index = {};               // into member's collection; negative for none
} obj_ref_t;

// Identifiers and bracketed keys keep at most this many characters.
enum { OBJ_PATH_SEGMENT_MAX = 127 };

obj_ref_t obj_resolve_path(obj_node_t *start, const char *text);
// One name step (name given) or one index step (name NULL).
obj_ref_t obj_ref_member(obj_ref_t ref, const char *name, int index);
// One key step.
obj_ref_t obj_ref_key(obj_ref_t ref, const char *key);

// The attribute's value (presentation bits ORed in), the node or child as an
// object value, an element, a list of elements, or an error value.
value_t obj_ref_get(obj_ref_t ref);
// The attribute read alone.
value_t obj_get_attribute(obj_node_t *node, const obj_member_t *member);
// Coerces value to the attribute's declared type and calls the setter.
// Consumes value in every outcome. None, or an error value.
value_t obj_ref_set(obj_ref_t ref, value_t value);
// Checks counts, fills defaults, collects the rest argument and coerces each
// argument, then calls the method. args stay the caller's.
value_t obj_call(obj_ref_t ref, int argc, value_t *args);
// A number that grows with each call made from outside any other (a line
// of the shell, a host's request): what a call reads of the world may be
// taken to hold for the rest of the same outer call.
uint64_t obj_call_serial(void);

typedef struct obj_named_arg_t {
    const char *name = {};
    value_t value = {};
} obj_named_arg_t;

// Merges positional and named arguments into declared order. On success
// (none) out_args (room for OBJ_MAX_ARGS values) holds *out_count values to
// pass to obj_call: shallow copies of args and of the named values, none
// where nothing was given. Nothing changes owner: the caller keeps and frees
// args and named, and never frees out_args.
value_t obj_call_named(int argc, value_t *args, int named_count, const obj_named_arg_t *named,
                       value_t *out_args, obj_ref_t ref, int *out_count);

// An error value: the node's path (its class name when the path is empty),
// ".", the member's name, then the formatted message.
value_t obj_error_prefix(const obj_node_t *node, const obj_member_t *member, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
