#include "object_checks.h"

#include <gtest/gtest.h>

namespace tqtest {

void expect_class_clean(const obj_class_t *cls)
{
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

}  // namespace tqtest
