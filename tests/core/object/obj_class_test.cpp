/*
 * Builds small class, member and argument tables and checks the exact messages that the validation
 * and lint calls give for them. The stub callbacks at the top exist to fill pointer fields. attr()
 * and meth() return entries that pass validation; a test spoils one field and sends the entry
 * through validate_members() or validate_args() to validate(), which turns the outcome into one
 * string. The last tests cover member lookup, lint findings, argument defaults and presentation
 * names.
 */
#include "core/object/obj_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void getter(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_none();
}
void setter(value_t *out, obj_node_t *, const obj_member_t *, value_t v)
{
    // The value is passed in by copy and the setter owns it, so it has to free it.
    value_free(&v);
    *out = val_none();
}
void method(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}
obj_node_t *at(obj_node_t *, int)
{
    return nullptr;
}
int next_index(obj_node_t *, int)
{
    return -1;
}
obj_node_t *lookup(obj_node_t *, const char *)
{
    return nullptr;
}
const char *next_key(obj_node_t *, const char *)
{
    return nullptr;
}

// Gives "ok" for return code 0, otherwise the code, a space and the message, such as "-22 class is
// NULL". One comparison thus covers both the code and the wording.
std::string validate(const obj_class_t *cls)
{
    char buf[256] = "";
    int rc = obj_class_validate(cls, buf, sizeof buf);
    return rc == 0 ? std::string("ok") : std::to_string(rc) + " " + buf;
}

// A valid read-only attribute: it has a getter and no setter. Only the name pointer is stored, so
// a name taken from a std::string needs that string to outlive the entry.
obj_member_t attr(const char *name)
{
    return {.kind = OBJ_MEMBER_ATTR,
            .name = name,
            .doc = "An attribute",
            .value_kind = VK_UINT,
            .getter = getter};
}

// The args table is referenced and not copied, so it must live as long as the returned entry is in
// use.
obj_member_t meth(const char *name, const obj_arg_t *args, uint32_t nargs)
{
    return {.kind = OBJ_MEMBER_METHOD,
            .name = name,
            .doc = "A method",
            .args = args,
            .nargs = nargs,
            .fn = method};
}

// The class points into the vector taken by value, so the table stays valid for exactly as long as
// the check runs.
std::string validate_members(std::vector<obj_member_t> members)
{
    obj_class_t cls = {.name = "c", .members = members.data(), .count = members.size()};
    return validate(&cls);
}

// Wraps the arguments in a method "f" of class "c", which is why the messages start with "c.f:".
std::string validate_args(std::vector<obj_arg_t> args)
{
    return validate_members({meth("f", args.data(), (uint32_t)args.size())});
}

// The closing null ends the label list; a table without one is refused as unterminated.
const char *const kLabels[] = {"a", "b", nullptr};

TEST(ObjCheckIdentifier, FollowsTheLengthAndReservedWordRules)
{
    const std::string long64(64, 'a');
    // 63 characters is the longest name accepted and 64 the first refused. Both strings are
    // declared ahead of the table because its entries point into them.
    const std::string long63(63, 'a');
    struct Case {
        const char *name;
        const char *expected;  // nullptr: accepted
    } cases[] = {
        {"_x9", nullptr},
        {long63.c_str(), nullptr},
        {nullptr, "not a valid identifier: '(null)'"},
        {"", "not a valid identifier: ''"},
        {"9a", "not a valid identifier: '9a'"},
        {"a-b", "not a valid identifier: 'a-b'"},
        {long64.c_str(), "identifier too long: 'aaaaaaaaaaaaaaaa...' (max 63)"},
        {"end", "'end' is a reserved word"},
        {"none", "'none' is a reserved word"},
        {"End", nullptr},
    };
    // The reserved words are compared by case, so "end" is refused and "End" accepted. A name that
    // is too long is quoted by its first 16 characters only.
    for (const Case &c : cases) {
        char buf[160] = "";
        int rc = obj_check_identifier(c.name, buf, sizeof buf);
        if (!c.expected) {
            EXPECT_EQ(rc, 0) << (c.name ? c.name : "(null)");
        } else {
            EXPECT_EQ(rc, -22);
            EXPECT_STREQ(buf, c.expected);
        }
    }
    // Without a buffer the message is lost, but the return code still reports the refusal.
    EXPECT_EQ(obj_check_identifier("1", nullptr, 0), -22);
}

TEST(ObjClassValidate, RefusesClassAndMemberNames)
{
    EXPECT_EQ(validate(nullptr), "-22 class is NULL");
    obj_class_t bad = {.name = "9c"};
    EXPECT_EQ(validate(&bad), "-22 invalid class name");
    bad.name = "";
    EXPECT_EQ(validate(&bad), "-22 invalid class name");
    obj_class_t empty = {.name = "end"};  // no reserved-word test for class names
    EXPECT_EQ(validate(&empty), "ok");

    const std::string long64(64, 'x');
    // A bad name is reported by position, member[0] or member[1], whereas the later checks name
    // the member as in "c.x".
    EXPECT_EQ(validate_members({attr("end")}), "-22 class c member[0]: 'end' is a reserved word");
    EXPECT_EQ(validate_members({attr("a"), attr(long64.c_str())}),
              "-22 class c member[1]: identifier too long: 'xxxxxxxxxxxxxxxx...' (max 63)");
    EXPECT_EQ(validate_members({attr("meta")}),
              "-22 class c: 'meta' is reserved for introspection");
    // The two equal names have another between them, so a comparison of neighbours alone would
    // miss the duplicate.
    EXPECT_EQ(validate_members({attr("x"), attr("y"), attr("x")}),
              "-22 class c: duplicate member 'x'");
}

TEST(ObjClassValidate, RefusesFlagsAndMissingDocs)
{
    obj_member_t flagged = attr("x");
    // These bits do not belong to the category flags, and the message repeats them in hex without
    // the leading zero. A real category such as OBJ_CATEGORY_INTERNAL passes.
    flagged.flags = 0x0500;
    EXPECT_EQ(validate_members({flagged}), "-22 c.x: flags 0x500 outside the category bits");
    flagged.flags = OBJ_CATEGORY_INTERNAL;
    EXPECT_EQ(validate_members({flagged}), "ok");

    obj_member_t undocumented = attr("x");
    undocumented.doc = "";
    EXPECT_EQ(validate_members({undocumented}), "-22 c.x: attribute has no .doc text");
    obj_member_t m = meth("f", nullptr, 0);
    m.doc = nullptr;
    EXPECT_EQ(validate_members({m}), "-22 c.f: method has no .doc text");
    // A child has no doc text here and still passes; the doc rule is for attributes and methods.
    obj_member_t child = {.kind = OBJ_MEMBER_CHILD, .name = "sub"};
    EXPECT_EQ(validate_members({child}), "ok");
}

TEST(ObjClassValidate, ChecksMethodArguments)
{
    // Argument entries hold only a pointer to their default, so the values must outlive the table
    // of cases. The string default points at a literal and must not be passed to value_free().
    static const value_t def_uint = val_uint(4, 1);
    static const value_t def_str = {
        .kind = VK_STRING, .width = 0, .flags = 0, .s = const_cast<char *>("x")};
    const uint16_t OPT = OBJ_ARG_OPTIONAL, REST = OBJ_ARG_REST;
    // A count without a table is refused, but a null table is fine when the count is 0.
    EXPECT_EQ(validate_members({meth("f", nullptr, 2)}),
              "-22 c.f: nargs 2 without an args[] table");
    EXPECT_EQ(validate_members({meth("f", nullptr, 0)}), "ok");

    // Expected texts leave out the "-22 " that the loop adds, and null stands for "ok". The
    // accepted cases have no argument docs: that is a matter for obj_method_lint(), not an error
    // here.
    struct Case {
        std::vector<obj_arg_t> args;
        const char *expected;
    } cases[] = {
        {{{.name = "a", .flags = OPT}, {.name = "b"}}, "c.f: required arg 'b' follows optional"},
        {{{.name = "a"}, {.name = "b", .flags = OPT}, {.name = "c", .flags = REST}}, nullptr},
        {{{.name = "a", .flags = REST}, {.name = "b"}},
         "c.f: rest arg 'a' must be the last parameter"},
        {{{.name = "a", .flags = REST | OPT}}, "c.f: rest arg 'a' must not also be optional"},
        {{{.name = "a", .kind = VK_UINT, .default_value = &def_uint}},
         "c.f: arg 'a' has default but is not optional"},
        {{{.name = "a", .kind = VK_UINT, .flags = OPT, .default_value = &def_str}},
         "c.f: default for arg 'a' is string, declared uint"},
        {{{.name = "a",
           .kind = VK_UINT,
           .flags = OPT,
           .default_value = &def_uint,
           .default_doc = "all"}},
         "c.f: arg 'a' has both a default and a default_doc"},
        {{{.name = "a", .kind = VK_UINT, .flags = OPT, .default_value = &def_uint}}, nullptr},
        {{{.name = "e", .kind = VK_ENUM}},
         "c.f: arg 'e' is VK_ENUM but has a missing or unterminated enum_values table"},
        {{{.name = "e", .kind = VK_ENUM, .enum_values = kLabels}}, nullptr},
        {{{.name = "w", .width = 3}},
         "c.f: arg 'w' has unsupported width 3 (allowed: 0,1,2,4,8,10)"},
        {{{.name = "w", .width = 10}}, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validate_args(c.args), c.expected ? std::string("-22 ") + c.expected : "ok");
}

TEST(ObjClassValidate, ChecksEnumLabelTablesUpTo256Entries)
{
    // The terminator at index 299 lies beyond the search limit, so the table counts as
    // unterminated. Moved to index 255, it is the 256th entry and just within reach.
    std::vector<const char *> labels(300, "x");
    labels[299] = nullptr;
    std::vector<obj_arg_t> args = {{.name = "e", .kind = VK_ENUM, .enum_values = labels.data()}};
    EXPECT_NE(validate_args(args), "ok");
    // args holds a pointer to this same array, so the change is seen without building the argument
    // again.
    labels[255] = nullptr;
    EXPECT_EQ(validate_args(args), "ok");
    // A table that holds nothing but its terminator offers no label and is refused as well.
    const char *const empty[] = {nullptr};
    args[0].enum_values = empty;
    EXPECT_NE(validate_args(args), "ok");
}

TEST(ObjClassValidate, ChecksCollections)
{
    static const obj_collection_t indexed = {.by_index = {.get = at, .next = next_index}};
    static const obj_collection_t keyed = {.by_key = {.lookup = lookup, .next_key = next_key}};
    static const obj_collection_t none = {};
    static const obj_collection_t next_only = {.by_index = {.next = next_index}};
    static const obj_collection_t next_key_only = {.by_key = {.next_key = next_key}};
    // Makes a child entry; with a null collection it is a single child, which does not count
    // toward the limit of one collection.
    auto child = [](const char *name, const obj_collection_t *c) {
        return obj_member_t{.kind = OBJ_MEMBER_CHILD, .name = name, .collection = c};
    };
    // The message names the second collection, b, although an attribute stands between the two.
    EXPECT_EQ(validate_members({child("a", &indexed), attr("x"), child("b", &keyed)}),
              "-22 c.b: a class has at most one collection member");
    EXPECT_EQ(validate_members({child("a", &keyed), child("s", nullptr)}), "ok");
    EXPECT_EQ(validate_members({child("a", &none)}),
              "-22 c.a: a collection needs by_index.get or by_key.lookup");
    EXPECT_EQ(validate_members({child("a", &next_only)}),
              "-22 c.a: a collection needs by_index.get or by_key.lookup");
    // The copy keeps its working key lookup, so it gets past the rule that some access is needed
    // and reaches the rule that by_index.next needs its own get.
    obj_collection_t mixed = keyed;
    mixed.by_index.next = next_index;
    EXPECT_EQ(validate_members({child("a", &mixed)}), "-22 c.a: by_index.next needs by_index.get");
    // The same the other way round: index access is complete, but the key side can step without
    // being able to look up.
    mixed = indexed;
    mixed.by_key = next_key_only.by_key;
    EXPECT_EQ(validate_members({child("a", &mixed)}),
              "-22 c.a: by_key.next_key needs by_key.lookup");
}

TEST(ObjClassValidate, ChecksAttributes)
{
    obj_member_t a = attr("x");
    a.value_flags = OBJ_ARG_OPTIONAL;
    EXPECT_EQ(validate_members({a}), "-22 c.x: arg-only flag set on attribute slot");
    // Each case starts from a fresh attr(), so the fault of the case before cannot be the one
    // reported.
    a = attr("x");
    a.value_kind = VK_ANY;
    EXPECT_EQ(validate_members({a}), "-22 c.x: VK_ANY is not a valid attribute kind");
    a = attr("x");
    a.value_kind = VK_ENUM;
    EXPECT_EQ(validate_members({a}), "ok");  // read-only enums may go without labels
    // A setter makes the attribute writable, and from then on an enum must list its labels; the
    // read-only form passed without them just above.
    a.setter = setter;
    EXPECT_EQ(validate_members({a}),
              "-22 c.x: writable VK_ENUM attribute has a missing or unterminated enum_values "
              "table");
    a.enum_values = kLabels;
    EXPECT_EQ(validate_members({a}), "ok");
    a = attr("x");
    a.width = 3;
    EXPECT_EQ(validate_members({a}),
              "-22 c.x: attribute has unsupported width 3 (allowed: 0,1,2,4,8,10)");
}

TEST(ObjClassValidate, CutsTheMessageToTheBuffer)
{
    obj_member_t a = attr("end");
    obj_class_t cls = {.name = "c", .members = &a, .count = 1};
    // Room for seven characters and the terminator, so a message that starts "class c member[0]"
    // is cut to "class c". The return code is the same as with a full buffer.
    char buf[8];
    EXPECT_EQ(obj_class_validate(&cls, buf, sizeof buf), -22);
    EXPECT_STREQ(buf, "class c");
    EXPECT_EQ(obj_class_validate(&cls, nullptr, 0), -22);
}

TEST(ObjClass, FindsMembersAndTheCollectionMember)
{
    static const obj_collection_t keyed = {.by_key = {.lookup = lookup}};
    const obj_member_t members[] = {
        attr("x"),
        {.kind = OBJ_MEMBER_CHILD, .name = "single"},
        {.kind = OBJ_MEMBER_CHILD, .name = "items", .collection = &keyed},
    };
    obj_class_t cls = {.name = "c", .members = members, .count = 3};
    // The result points into the class's own table, not at a copy. The whole name has to match, so
    // "sing" does not find "single".
    EXPECT_EQ(obj_class_find_member(&cls, "single"), &members[1]);
    EXPECT_EQ(obj_class_find_member(&cls, "sing"), nullptr);
    EXPECT_EQ(obj_class_find_member(nullptr, "x"), nullptr);
    EXPECT_EQ(obj_class_find_member(&cls, nullptr), nullptr);
    // "single" is also a child but has no collection, so the search goes on to "items".
    EXPECT_EQ(obj_class_collection_member(&cls), &members[2]);
    // The count bounds the search: with 2 the third entry no longer belongs to the class.
    cls.count = 2;
    EXPECT_EQ(obj_class_collection_member(&cls), nullptr);
}

// One lint report. arg is null when the finding is about the method's result and not about an
// argument.
struct Finding {
    const obj_arg_t *arg;
    std::string text;
};

// Callback for obj_method_lint(); user carries the vector to fill. The text is copied into a
// std::string, so it does not depend on the pointer after the call.
void collect(const obj_member_t *, const obj_arg_t *arg, const char *text, void *user)
{
    static_cast<std::vector<Finding> *>(user)->push_back({arg, text});
}

TEST(ObjMethodLint, ReportsGapsPerArgumentThenTheResult)
{
    const obj_arg_t args[] = {
        {.name = "a", .kind = VK_ANY},  // both gaps
        {.name = "b", .kind = VK_UINT, .doc = "fine"},
        {.name = "c", .kind = VK_NONE, .flags = OBJ_ARG_POLY, .doc = "poly"},
    };
    obj_member_t m = meth("f", args, 3);
    m.result_kind = VK_ANY;
    std::vector<Finding> found;
    obj_method_lint(&m, collect, &found);
    // Two findings for "a", none for "b", none for "c" because OBJ_ARG_POLY allows an open type,
    // and one for the result, which comes last.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].arg, &args[0]);
    EXPECT_EQ(found[0].text, "argument has no doc");
    EXPECT_EQ(found[1].text, "untyped argument (VK_ANY/VK_NONE) without OBJ_ARG_POLY");
    EXPECT_EQ(found[2].arg, nullptr);
    EXPECT_EQ(found[2].text, "VK_ANY result without result_doc");

    // Hidden or advanced methods may leave arguments undocumented, not untyped.
    for (auto tweak : {+[](obj_member_t &x) { x.method_flags = OBJ_METHOD_HIDDEN; },
                       +[](obj_member_t &x) { x.flags = OBJ_CATEGORY_ADVANCED; }}) {
        // The plus signs above turn both lambdas into the same function pointer type, which the
        // braced list needs. With the result documented and the missing argument doc excused, only
        // the untyped "a" remains.
        obj_member_t relaxed = m;
        tweak(relaxed);
        relaxed.result_doc = "anything";
        found.clear();
        obj_method_lint(&relaxed, collect, &found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].text, "untyped argument (VK_ANY/VK_NONE) without OBJ_ARG_POLY");
    }
    found.clear();
    obj_member_t a = attr("x");
    // An attribute is not a method, so lint has nothing to report.
    obj_method_lint(&a, collect, &found);
    EXPECT_TRUE(found.empty());
}

TEST(ObjArg, DefaultsAndDocText)
{
    static const value_t none = val_none();
    static const value_t empty = {
        .kind = VK_STRING, .width = 0, .flags = 0, .s = const_cast<char *>("")};
    static const value_t text = {
        .kind = VK_STRING, .width = 0, .flags = 0, .s = const_cast<char *>("x")};
    static const value_t zero = val_uint(4, 0);
    obj_arg_t a = {.name = "a"};
    // A missing pointer, a none value and an empty string all count as no default. The integer 0
    // does count, so callers cannot test for a default by its value.
    EXPECT_FALSE(obj_arg_has_default(&a));
    a.default_value = &none;
    EXPECT_FALSE(obj_arg_has_default(&a));
    a.default_value = &empty;
    EXPECT_FALSE(obj_arg_has_default(&a));
    a.default_value = &text;
    EXPECT_TRUE(obj_arg_has_default(&a));
    a.default_value = &zero;
    EXPECT_TRUE(obj_arg_has_default(&a));

    char buf[64];
    // The two texts are joined with "; omitted: ". If either is missing, the separator goes too,
    // so no stray semicolon is left.
    obj_arg_t d = {.name = "n", .doc = "How many", .default_doc = "all of them"};
    obj_arg_doc_text(&d, buf, sizeof buf);
    EXPECT_STREQ(buf, "How many; omitted: all of them");
    d.doc = nullptr;
    obj_arg_doc_text(&d, buf, sizeof buf);
    EXPECT_STREQ(buf, "omitted: all of them");
    d.doc = "How many";
    d.default_doc = nullptr;
    obj_arg_doc_text(&d, buf, sizeof buf);
    EXPECT_STREQ(buf, "How many");
}

TEST(ObjPresentationName, TestsBitsInOrder)
{
    // Several bits may be set at once and the first match wins, in the order sensitive, path, hex,
    // bin, dec. A flag outside these, such as VF_IRQ, gives null.
    EXPECT_STREQ(obj_presentation_name(VF_SENSITIVE | VF_PATH | VF_HEX), "sensitive");
    EXPECT_STREQ(obj_presentation_name(VF_PATH | VF_HEX), "path");
    EXPECT_STREQ(obj_presentation_name(VF_HEX | VF_BIN | VF_DEC), "hex");
    EXPECT_STREQ(obj_presentation_name(VF_BIN | VF_DEC), "bin");
    EXPECT_STREQ(obj_presentation_name(VF_DEC), "dec");
    EXPECT_EQ(obj_presentation_name(VF_IRQ), nullptr);
}

}  // namespace
