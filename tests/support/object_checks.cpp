/*
 * Lets tests read, set and call things by object path, starting from emu(), and get plain C++
 * values back to compare. Values that are reduced to text, a number or a bool are freed on the
 * way, while path_get and path_call hand theirs to the caller.
 */
#include "object_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"

namespace tqtest {

void expect_class_clean(const obj_class_t *cls)
{
    // Leaves only this function when null; the calling test runs on.
    ASSERT_NE(cls, nullptr);
    char reason[200] = "";
    EXPECT_EQ(obj_class_validate(cls, reason, sizeof reason), 0) << cls->name << ": " << reason;
    for (size_t i = 0; i < cls->count; i++)
        obj_method_lint(
            &cls->members[i],
            [](const obj_member_t *m, const obj_arg_t *, const char *text, void *) {
                ADD_FAILURE() << m->name << ": " << text;
            },
            nullptr);
}

value_t path_get(const char *path)
{
    return obj_ref_get(obj_resolve_path(emu(), path));
}

std::string path_set(const char *path, value_t value)
{
    return error_text(obj_ref_set(obj_resolve_path(emu(), path), value));
}

value_t path_call(const char *path, std::initializer_list<value_t> args)
{
    std::vector<value_t> list(args);
    value_t r = obj_call(obj_resolve_path(emu(), path), (int)list.size(), list.data());
    // Frees the arguments after the call, so callers must not free or reuse what they passed.
    for (value_t &v : list)
        value_free(&v);
    return r;
}

std::string error_text(value_t value)
{
    // Copied before the free; a value of another kind gives "" and is freed too.
    std::string text = value.kind == VK_ERROR ? value.err : "";
    value_free(&value);
    return text;
}

std::string path_text(const char *path)
{
    value_t v = path_get(path);
    // error_text frees v here; an integer yields "()".
    if (v.kind != VK_STRING)
        return "(" + error_text(v) + ")";
    std::string s = v.s;
    value_free(&v);
    return s;
}

int64_t path_number(const char *path)
{
    value_t v = path_get(path);
    // A failed read gives -999, the same as a genuine -999.
    int64_t n = v.kind == VK_INT    ? v.i
                : v.kind == VK_UINT ? (int64_t)v.u
                : v.kind == VK_BOOL ? v.b
                                    : -999;
    value_free(&v);
    return n;
}

bool path_present(const char *path)
{
    value_t v = path_get(path);
    bool object = v.kind == VK_OBJECT;
    value_free(&v);
    return object;
}

}  // namespace tqtest
