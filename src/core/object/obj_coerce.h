// Coercion of a value to a declared type before a setter or a method sees it.
// Values arrive with whatever kind their source produced (strings and
// unsigned numbers from a command line, signed integers from scripts, floats
// from JSON); the declaration decides what is accepted and converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/obj_class.h"
#include "core/object/value.h"

// A declared type as coercion sees it, from an argument or an attribute.
typedef struct obj_slot_t {
    const char *name = {};                // argument name; "" for an attribute
    uint32_t kind = {};                   // declared VK_*
    uint8_t width = {};                   // 0, 1, 2, 4, 8 or 10
    uint16_t flags = {};                  // OBJ_ARG_* (non-empty, strict, nullable are read)
    const char *const *enum_values = {};  // NULL-terminated labels, or NULL
    const value_t *default_value = {};    // not read by coercion
} obj_slot_t;

obj_slot_t obj_slot_from_arg(const obj_arg_t *arg);
obj_slot_t obj_slot_from_attribute(const obj_member_t *member);

// Size of the reason buffer of obj_coerce_arg.
enum { OBJ_REASON_SIZE = 160 };

enum {
    OBJ_COERCE_SAME = 0,       // use in unchanged
    OBJ_COERCE_CONVERTED = 1,  // use *out
    OBJ_COERCE_REFUSED = 2,    // reason written
};

// *out always starts as a shallow copy of *in. Returns OBJ_COERCE_*; a
// refusal writes its reason (such as "must be 0 or 1") into reason, a buffer
// of OBJ_REASON_SIZE bytes. A converted value owns no heap storage.
int obj_coerce_arg(const obj_slot_t *slot, const value_t *in, value_t *out, char *reason);

// "{a,b,c}", stopped with "..." when the next label would take the text past
// 114 characters.
void obj_enum_list_text(char *buf, size_t size, const char *const *labels);
