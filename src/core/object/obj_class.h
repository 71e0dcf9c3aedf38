// Class descriptors of the object tree: what an object offers, written as
// static data by the subsystem that owns the object. A class lists members of
// three kinds: attributes (typed value, getter, optional setter), methods
// (typed arguments, typed result, implementation) and children (a single
// sub-object or a collection addressed by index or key). Descriptors carry
// their documentation; introspection and the shell's help are built from it.
//
// A class is validated (obj_class_validate) before any of its nodes joins the
// tree. Example of a declaration:
//
//     static const obj_arg_t peek_args[] = {
//         {.name = "addr", .kind = VK_UINT, .width = 4, .doc = "Guest address"},
//     };
//     static const obj_member_t memory_members[] = {
//         {.kind = OBJ_MEMBER_ATTR, .name = "size", .doc = "RAM size in bytes",
//          .value_kind = VK_UINT, .width = 4, .getter = memory_size_get},
//         {.kind = OBJ_MEMBER_METHOD, .name = "peek", .doc = "Read one byte",
//          .args = peek_args, .nargs = 1, .result_kind = VK_UINT, .fn = memory_peek},
//     };
//     static const obj_class_t memory_class = {
//         .name = "memory", .members = memory_members, .count = 2, .doc = "..."};
//
// Designated initialisers must follow the field order below; fields left out
// are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

typedef struct obj_class_t obj_class_t;
typedef struct obj_member_t obj_member_t;
typedef struct obj_arg_t obj_arg_t;
typedef struct obj_collection_t obj_collection_t;

// Member kinds (obj_member_t.kind).
enum : uint32_t {
    OBJ_MEMBER_ATTR = 1,
    OBJ_MEMBER_METHOD = 2,
    OBJ_MEMBER_CHILD = 3,
};

// Categories (obj_member_t.flags and node categories); only these bits may be set.
enum : uint16_t {
    OBJ_CATEGORY_BASIC = 0,
    OBJ_CATEGORY_ADVANCED = 0x0100,
    OBJ_CATEGORY_INTERNAL = 0x0200,
    OBJ_CATEGORY_MASK = 0x0300,
};

// Slot flags: argument flags, and the value flags of attributes (of which
// only the value checks apply).
enum : uint16_t {
    OBJ_ARG_OPTIONAL = 0x0001,  // may be omitted (arguments only)
    OBJ_ARG_REST = 0x0002,      // last argument, collects every further value (arguments only)
    OBJ_ARG_NONEMPTY = 0x0004,  // a string must not be empty
    OBJ_ARG_STRICT = 0x0008,    // another kind is refused instead of converted
    OBJ_ARG_TEMPLATE = 0x0020,  // a template or condition the method evaluates itself; the shell
                                // passes it as typed
    OBJ_ARG_NOGAP = 0x0040,     // may be omitted only when no later argument is given
    OBJ_ARG_NULLABLE = 0x0080,  // none is accepted
    OBJ_ARG_POLY = 0x0100,      // any kind is accepted (declared VK_ANY or VK_NONE)
};

// Method flags (obj_member_t.method_flags), reported by introspection.
enum : uint32_t {
    OBJ_METHOD_DESTRUCTIVE = 0x1,
    OBJ_METHOD_MUTATE = 0x2,
    OBJ_METHOD_HIDDEN = 0x4,  // also relaxes the documentation lint
    OBJ_METHOD_IO = 0x8,
};

// Presentation bits of attributes and arguments are the VF_* flags of value.h;
// an attribute read ORs them into the value the getter returns.

// At most this many arguments are passed to a method, given or declared.
enum { OBJ_MAX_ARGS = 16 };

// out receives the attribute's value.
typedef void (*obj_getter_fn)(value_t *out, obj_node_t *node, const obj_member_t *member);
// Takes ownership of value (free it or keep it); out is left none or set to an
// error value.
typedef void (*obj_setter_fn)(value_t *out, obj_node_t *node, const obj_member_t *member,
                              value_t value);
// args are borrowed for the call (never freed or kept by the method); out
// receives the result or an error value.
typedef void (*obj_method_fn)(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                              value_t *args);
// The single child of a child member, or NULL.
typedef obj_node_t *(*obj_child_get_fn)(obj_node_t *parent, const char *member_name);

// Indexed or keyed children of a child member.
struct obj_collection_t {
    const obj_class_t *element_class = {};
    struct {
        // The element at index, or NULL when that index is empty.
        obj_node_t *(*get)(obj_node_t *node, int index) = {};
        // The next populated index after index (-1 asks for the first), -1 at the end.
        int (*next)(obj_node_t *node, int index) = {};
    } by_index = {};
    int32_t count = {};  // without by_index.next: indices 0..count-1 are scanned
    struct {
        obj_node_t *(*lookup)(obj_node_t *node, const char *key) = {};
        // The key after key (NULL asks for the first), NULL at the end.
        const char *(*next_key)(obj_node_t *node, const char *key) = {};
    } by_key = {};
};

// One method argument.
struct obj_arg_t {
    const char *name = {};                // used by named arguments
    uint32_t kind = {};                   // declared VK_*
    uint8_t width = {};                   // 0, 1, 2, 4, 8 or 10
    uint16_t flags = {};                  // OBJ_ARG_*
    uint64_t presentation = {};           // VF_* bits
    const char *const *enum_values = {};  // NULL-terminated labels of a VK_ENUM argument
    const value_t *default_value = {};    // used when omitted, or NULL
    const char *doc = {};
    const char *default_doc = {};  // what omission means when there is no default value
};

// One member. The common fields come first; each kind reads its own group and
// leaves the others zero.
struct obj_member_t {
    uint32_t kind = {};                // OBJ_MEMBER_*
    const char *name = {};             // identifier
    const char *doc = {};              // one sentence; required for attributes and methods
    uint16_t flags = {};               // category bits (OBJ_CATEGORY_MASK) only
    const char *label = {};            // display label; NULL means the name
    const char *const *examples = {};  // NULL-terminated example command lines, or NULL

    // Attributes.
    uint32_t value_kind = {};    // VK_* of the value (never VK_ANY)
    uint8_t width = {};          // 0, 1, 2, 4, 8 or 10; integers are checked against it (0 means 8)
    uint16_t value_flags = {};   // slot flags (value checks only)
    uint64_t presentation = {};  // VF_* bits ORed into every value read
    const char *const *enum_values = {};  // NULL-terminated labels of a VK_ENUM attribute
    obj_getter_fn getter = {};
    obj_setter_fn setter = {};  // NULL: read-only
    uint64_t user = {};         // free for the member's functions (field offset, selector)

    // Methods.
    const obj_arg_t *args = {};  // NULL when none are declared
    uint32_t nargs = {};
    uint32_t result_kind = {};  // VK_*, VK_NONE for none
    obj_method_fn fn = {};
    uint32_t method_flags = {};  // OBJ_METHOD_*
    const char *verb = {};       // display verb; NULL means the name
    const char *result_doc = {};

    // Children.
    const obj_class_t *child_class = {};
    obj_child_get_fn get = {};                // single child, or NULL
    const obj_collection_t *collection = {};  // indexed or keyed children, or NULL
    uint8_t reference = {};                   // 1: the child lives elsewhere; never linked here
};

// Builders for member tables (usable in constexpr arrays); the trailing
// parameters are the fields few members set.

// A method member taking nargs args, answering result_kind (VK_NONE for none).
constexpr obj_member_t obj_method(const char *name, const char *doc, const obj_arg_t *args,
                                  uint32_t nargs, uint32_t result_kind, obj_method_fn fn,
                                  const char *result_doc = nullptr,
                                  const char *const *examples = nullptr, uint16_t category = 0)
{
    return {.kind = OBJ_MEMBER_METHOD,
            .name = name,
            .doc = doc,
            .flags = category,
            .examples = examples,
            .args = args,
            .nargs = nargs,
            .result_kind = result_kind,
            .fn = fn,
            .result_doc = result_doc};
}

// An attribute member, read-only unless a setter is given.
constexpr obj_member_t obj_attr(const char *name, const char *doc, uint32_t value_kind,
                                uint8_t width, obj_getter_fn getter, obj_setter_fn setter = nullptr,
                                uint64_t user = 0, uint16_t category = 0, uint64_t presentation = 0,
                                const char *const *enum_values = nullptr)
{
    return {.kind = OBJ_MEMBER_ATTR,
            .name = name,
            .doc = doc,
            .flags = category,
            .value_kind = value_kind,
            .width = width,
            .presentation = presentation,
            .enum_values = enum_values,
            .getter = getter,
            .setter = setter,
            .user = user};
}

struct obj_class_t {
    const char *name = {};
    const obj_member_t *members = {};
    size_t count = {};
    const char *doc = {};  // may be NULL
};

// The member of that exact name, or NULL (also for a NULL class, name or member array).
const obj_member_t *obj_class_find_member(const obj_class_t *cls, const char *name);
// The first child member with a collection, or NULL.
const obj_member_t *obj_class_collection_member(const obj_class_t *cls);

// 0, or -22 with the reason in buf (when buf and size are given): letters,
// digits and "_" not starting with a digit, shorter than 64, no reserved word.
int obj_check_identifier(const char *name, char *buf, size_t size);
// 0, or -22 with the first failure's message in buf (cut to size).
int obj_class_validate(const obj_class_t *cls, char *buf, size_t size);

// Documentation lint of a method: report(member, arg or NULL, text, user) once
// per gap; nothing for other members.
typedef void (*obj_lint_report_fn)(const obj_member_t *member, const obj_arg_t *arg,
                                   const char *text, void *user);
void obj_method_lint(const obj_member_t *member, obj_lint_report_fn report, void *user);

// The argument has a default that is neither none nor an empty string.
bool obj_arg_has_default(const obj_arg_t *arg);
// The argument's doc, then "omitted: <default_doc>" (joined by "; " after a
// non-empty doc) when it has a default_doc.
void obj_arg_doc_text(const obj_arg_t *arg, char *buf, size_t size);
// "sensitive", "path", "hex", "bin" or "dec" (tested in that order), else NULL.
const char *obj_presentation_name(uint64_t bits);
