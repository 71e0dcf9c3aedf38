#include "core/object/obj_coerce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char *const kAbc[] = {"a", "b", "c", nullptr};

obj_slot_t slot(uint32_t kind, uint8_t width = 0, uint16_t flags = 0,
                const char *const *labels = nullptr)
{
    obj_slot_t s;
    s.name = "x";
    s.kind = kind;
    s.width = width;
    s.flags = flags;
    s.enum_values = labels;
    return s;
}

// The outcome as text: "same", "refused: <reason>", or the converted value.
std::string coerce(const obj_slot_t &s, value_t in)
{
    value_t out;
    char reason[OBJ_REASON_SIZE] = "";
    int rc = obj_coerce_arg(&s, &in, &out, reason);
    std::string text;
    if (rc == OBJ_COERCE_SAME) {
        EXPECT_EQ(memcmp(&out, &in, sizeof out), 0);
        text = "same";
    } else if (rc == OBJ_COERCE_REFUSED) {
        text = std::string("refused: ") + reason;
    } else {
        text = std::string(value_kind_name(out.kind)) + "/" + std::to_string(out.width) + " ";
        switch (out.kind) {
        case VK_UINT:
            text += std::to_string(out.u);
            break;
        case VK_INT:
            text += std::to_string(out.i);
            break;
        case VK_BOOL:
            text += std::to_string(out.b);
            break;
        case VK_FLOAT:
            text += std::to_string(out.f);
            break;
        case VK_ENUM:
            text += std::to_string(out.en.index) + "/" + std::to_string(out.en.count);
            break;
        default:
            text += "?";
        }
        value_free(&out);
    }
    value_free(&in);
    return text;
}

struct Case {
    obj_slot_t s;
    value_t in;
    const char *expected;
};

void expect_cases(std::vector<Case> cases)
{
    for (Case &c : cases)
        EXPECT_EQ(coerce(c.s, c.in), c.expected) << c.expected;
}

TEST(ObjCoerce, NarrowIntegersFitInTheirOwnSignedness)
{
    expect_cases({
        {slot(VK_UINT, 1), val_int(-1), "uint/1 255"},
        {slot(VK_UINT, 1), val_int(200), "refused: = 200 does not fit in 1 bytes"},
        {slot(VK_UINT, 1), val_int(-129), "refused: = -129 does not fit in 1 bytes"},
        {slot(VK_UINT, 1), val_uint(8, 200), "same"},
        {slot(VK_UINT, 1), val_uint(8, 256), "refused: = 0x100 does not fit in 1 bytes"},
        {slot(VK_UINT, 2), val_int(-2), "uint/2 65534"},
        {slot(VK_UINT, 0), val_int(-1), "uint/8 18446744073709551615"},
        {slot(VK_UINT, 8), val_int(-1), "uint/8 18446744073709551615"},
        {slot(VK_INT, 1), val_uint(8, 200), "int/1 -56"},
        {slot(VK_INT, 1), val_uint(8, 256), "refused: = 0x100 does not fit in 1 bytes"},
        {slot(VK_INT, 1), val_int(-128), "same"},
        {slot(VK_INT, 1), val_int(128), "refused: = 128 does not fit in 1 bytes"},
        {slot(VK_INT, 4), val_uint(4, 0xFFFFFFFF), "int/4 -1"},
        {slot(VK_INT, 0), val_uint(8, ~0ull), "int/8 -1"},
        {slot(VK_INT, 8), val_int(INT64_MIN), "same"},
        {slot(VK_UINT, 4, OBJ_ARG_STRICT), val_int(1), "refused: must be uint, got int"},
        {slot(VK_UINT, 4), val_float(1.0), "refused: must be uint, got float"},
        {slot(VK_UINT, 4), val_str("1"), "refused: must be uint, got string"},
    });
}

TEST(ObjCoerce, BooleansFloatsAndEnums)
{
    expect_cases({
        {slot(VK_BOOL), val_str("yes"), "bool/1 1"},
        {slot(VK_BOOL), val_str("off"), "bool/1 0"},
        {slot(VK_BOOL), val_str("definitely-not-a-boolean"),
         "refused: must be a boolean (true/false/on/off/yes/no), got 'definitely-not-a-boo'"},
        {slot(VK_BOOL), val_int(2), "refused: must be 0 or 1"},
        {slot(VK_BOOL), val_int(-1), "refused: must be 0 or 1"},
        {slot(VK_BOOL), val_uint(8, 1), "bool/1 1"},
        {slot(VK_BOOL), val_bool(1), "same"},
        {slot(VK_FLOAT), val_int(-3), "float/8 -3.000000"},
        {slot(VK_FLOAT), val_uint(8, 5), "float/8 5.000000"},
        {slot(VK_ENUM, 0, 0, kAbc), val_str("b"), "enum/0 1/3"},
        {slot(VK_ENUM, 0, 0, kAbc), val_str("B"), "refused: must be one of {a,b,c}, got 'B'"},
        {slot(VK_ENUM, 0, 0, kAbc), val_str("d"), "refused: must be one of {a,b,c}, got 'd'"},
        {slot(VK_ENUM, 0, 0, kAbc), val_enum(3, kAbc, 3), "refused: enum index 3 out of range"},
        {slot(VK_ENUM, 0, 0, kAbc), val_enum(-1, kAbc, 3), "refused: enum index -1 out of range"},
        {slot(VK_ENUM, 0, 0, kAbc), val_enum(2, kAbc, 3), "same"},
        {slot(VK_ENUM), val_enum(9, kAbc, 3), "same"},
        {slot(VK_ENUM), val_str("a"), "refused: enum slot has no value table"},
        {slot(VK_ENUM, 0, 0, kAbc), val_int(1), "refused: must be enum, got int"},
    });
}

TEST(ObjCoerce, NoneEmptinessObjectsAndUntypedSlots)
{
    expect_cases({
        {slot(VK_STRING, 0, OBJ_ARG_NULLABLE), val_none(), "same"},
        {slot(VK_STRING), val_none(), "refused: must be string, got none"},
        {slot(VK_STRING, 0, OBJ_ARG_NONEMPTY), val_str(""), "refused: must not be empty"},
        {slot(VK_STRING, 0, OBJ_ARG_NONEMPTY), val_str("x"), "same"},
        {slot(VK_ANY, 0, OBJ_ARG_NONEMPTY), val_str(""), "refused: must not be empty"},
        {slot(VK_ANY), val_float(2.5), "same"},
        {slot(VK_NONE), val_str("x"), "same"},
        {slot(VK_OBJECT), val_object(nullptr), "refused: must be a non-NULL object"},
    });
}

TEST(ObjCoerce, SlotsFromDeclarations)
{
    const obj_arg_t arg = {
        .name = "n", .kind = VK_UINT, .width = 2, .flags = OBJ_ARG_STRICT, .enum_values = kAbc};
    obj_slot_t s = obj_slot_from_arg(&arg);
    EXPECT_STREQ(s.name, "n");
    EXPECT_EQ(s.kind, VK_UINT);
    EXPECT_EQ(s.width, 2);
    EXPECT_EQ(s.flags, OBJ_ARG_STRICT);
    EXPECT_EQ(s.enum_values, kAbc);
    const obj_member_t attr = {.kind = OBJ_MEMBER_ATTR,
                               .name = "a",
                               .value_kind = VK_INT,
                               .width = 1,
                               .value_flags = OBJ_ARG_NULLABLE};
    s = obj_slot_from_attribute(&attr);
    EXPECT_STREQ(s.name, "");
    EXPECT_EQ(s.kind, VK_INT);
    EXPECT_EQ(s.width, 1);
    EXPECT_EQ(s.flags, OBJ_ARG_NULLABLE);
}

TEST(ObjCoerce, EnumListTextStopsBefore114Characters)
{
    char buf[160];
    obj_enum_list_text(buf, sizeof buf, kAbc);
    EXPECT_STREQ(buf, "{a,b,c}");
    obj_enum_list_text(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "{}");
    const std::string l30(30, 'x');
    const char *const many[] = {l30.c_str(), l30.c_str(), l30.c_str(),
                                l30.c_str(), l30.c_str(), nullptr};
    obj_enum_list_text(buf, sizeof buf, many);
    // "{" + 3 labels with commas is 93 characters; a fourth would pass 114.
    EXPECT_EQ(std::string(buf), "{" + l30 + "," + l30 + "," + l30 + ",...}");
    char tiny[4];
    obj_enum_list_text(tiny, sizeof tiny, kAbc);
    EXPECT_STREQ(tiny, "{a,");
}

}  // namespace
