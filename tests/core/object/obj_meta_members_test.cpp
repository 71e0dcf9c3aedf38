#include "core/object/obj_meta_members.h"

#include <gtest/gtest.h>

#include <string>

#include "core/object/obj_meta.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/object/value_format.h"

namespace {

std::string json(const value_t &v)
{
    char buf[8192];
    value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
    return buf;
}

// Resolves path from the root and reads or calls it; the result is owned.
value_t get(const char *path)
{
    return obj_ref_get(obj_resolve_path(emu(), path));
}

value_t call(const char *path, std::initializer_list<value_t> args = {})
{
    value_t a[4];
    int n = 0;
    for (const value_t &v : args)
        a[n++] = v;
    value_t r = obj_call(obj_resolve_path(emu(), path), n, a);
    for (int i = 0; i < n; i++)
        value_free(&a[i]);
    return r;
}

std::string text_of(value_t v)
{
    std::string s = v.kind == VK_STRING || v.kind == VK_ERROR ? value_text(&v) : json(v);
    value_free(&v);
    return s;
}

// --- A small published object ---

uint32_t g_level = 3;

void get_level(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, g_level);
}
void set_level(value_t *out, obj_node_t *, const obj_member_t *, value_t v)
{
    g_level = (uint32_t)v.u;
    *out = val_none();
}
void get_broken(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_error("gadget.broken: sensor missing");
}
void do_nothing(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}

const char *const kModes[] = {"slow", "fast", nullptr};
const char *const kExamples[] = {"gadget.poke 1", nullptr};
const value_t kDefaultCount = val_uint(4, 2);

obj_node_t *g_part;
obj_node_t *g_slots[3];

obj_node_t *slot_get(obj_node_t *, int index)
{
    return index >= 0 && index < 3 ? g_slots[index] : nullptr;
}

const obj_class_t part_class = {.name = "part", .doc = "A part of the gadget"};
const obj_collection_t slots = {
    .element_class = &part_class, .by_index = {.get = slot_get}, .count = 3};

const obj_arg_t poke_args[] = {
    {.name = "count",
     .kind = VK_UINT,
     .width = 4,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_HEX,
     .default_value = &kDefaultCount,
     .doc = "How many"},
    {.name = "mode",
     .kind = VK_ENUM,
     .flags = OBJ_ARG_OPTIONAL,
     .enum_values = kModes,
     .doc = "Speed",
     .default_doc = "slow"},
};

const obj_member_t gadget_members[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "level",
     .doc = "Current level",
     .label = "Level",
     .value_kind = VK_UINT,
     .width = 4,
     .getter = get_level,
     .setter = set_level},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "broken",
     .doc = "A reading that fails",
     .flags = OBJ_CATEGORY_ADVANCED,
     .value_kind = VK_UINT,
     .width = 4,
     .getter = get_broken},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "poke",
     .doc = "Pokes the gadget",
     .flags = OBJ_CATEGORY_INTERNAL,
     .examples = kExamples,
     .args = poke_args,
     .nargs = 2,
     .result_kind = VK_NONE,
     .fn = do_nothing,
     .method_flags = OBJ_METHOD_DESTRUCTIVE | OBJ_METHOD_IO,
     .verb = "Poke",
     .result_doc = "nothing"},
    {.kind = OBJ_MEMBER_CHILD, .name = "part", .child_class = &part_class},
    {.kind = OBJ_MEMBER_CHILD,
     .name = "slot",
     .doc = "The slots",
     .child_class = &part_class,
     .collection = &slots},
};

const obj_class_t gadget_class = {
    .name = "gadget", .members = gadget_members, .count = 5, .doc = "A test gadget"};

class Introspection : public ::testing::Test {
protected:
    void SetUp() override
    {
        gadget = obj_new_child(emu(), &gadget_class, nullptr, "gadget", nullptr, 5);
        g_part = obj_new_child(gadget, &part_class, nullptr, "part", nullptr, 0);
        g_slots[1] = obj_new(&part_class, nullptr, "slot");
        extra = obj_new_child(gadget, &part_class, nullptr, "extra", "Extra part", 0);
    }
    void TearDown() override
    {
        obj_free(g_slots[1]);
        g_slots[1] = nullptr;
        obj_free_tree(gadget);
        obj_set_complete_hook(nullptr);
    }
    obj_node_t *gadget = nullptr;
    obj_node_t *extra = nullptr;
};

TEST_F(Introspection, MetaNodesHavePathsAndAreMadeOnce)
{
    obj_node_t *m = obj_meta(gadget);
    EXPECT_EQ(m, obj_meta(gadget));
    EXPECT_EQ(obj_class(m), obj_meta_class());
    // The meta nodes' own paths; their "path" attribute is the inspected node's.
    char path[64];
    obj_path(obj_meta(emu()), path, sizeof path);
    EXPECT_STREQ(path, "meta");
    obj_path(obj_meta(obj_meta(gadget)), path, sizeof path);
    EXPECT_STREQ(path, "gadget.meta.meta");
    EXPECT_EQ(text_of(get("meta.path")), "");
    EXPECT_EQ(text_of(get("gadget.meta.path")), "gadget");
    EXPECT_EQ(text_of(get("gadget.meta.meta.path")), "gadget.meta");
    EXPECT_EQ(text_of(get("gadget.meta.meta.class")), "meta");
    EXPECT_EQ(text_of(get("gadget.meta.class")), "gadget");
    EXPECT_EQ(text_of(get("gadget.meta.doc")), "A test gadget");
    EXPECT_EQ(text_of(get("gadget.extra.meta.label")), "Extra part");
    EXPECT_EQ(text_of(get("gadget.part.meta.label")), "part");
    EXPECT_EQ(text_of(get("gadget.meta.children")), "[\"part\",\"slot\",\"part\",\"extra\"]");
    EXPECT_EQ(text_of(get("gadget.meta.attributes")), "[\"level\",\"broken\"]");
    EXPECT_EQ(text_of(get("gadget.meta.methods")), "[\"poke\"]");
    obj_set_category(gadget, OBJ_CATEGORY_INTERNAL);
    EXPECT_EQ(text_of(get("gadget.meta.category")), "internal");
}

TEST_F(Introspection, MemberDescriptionsAndLookups)
{
    struct {
        const char *method;
        const char *name;
        const char *want;
    } cases[] = {
        {"gadget.meta.member", "level", "level: attribute \u2014 Current level"},
        {"gadget.meta.member", "broken",
         "broken: attribute (read-only) \u2014 A reading that fails"},
        {"gadget.meta.member", "slot", "slot: child[] \u2014 The slots"},
        {"gadget.meta.member", "part", "part: child"},
        {"gadget.meta.member", "poke", "poke: method \u2014 Pokes the gadget"},
        {"gadget.meta.member", "nope", "gadget: no member named 'nope'"},
        {"gadget.meta.member_category", "broken", "advanced"},
        {"gadget.meta.member_category", "poke", "internal"},
        {"gadget.meta.member_category", "nope", "basic"},
        {"gadget.meta.member_label", "level", "Level"},
        {"gadget.meta.member_label", "poke", "poke"},
        {"gadget.meta.member_label", "nope", "nope"},
        {"gadget.meta.method_info", "level", "method_info: 'level' is not a method"},
        {"gadget.meta.method_info", "poke",
         "{\"name\":\"poke\",\"verb\":\"Poke\",\"category\":\"internal\",\"doc\":\"Pokes the "
         "gadget\",\"destructive\":true,\"mutate\":false,\"hidden\":false,\"io\":true,"
         "\"nargs\":2}"},
        {"gadget.meta.indices", "slot", "[1]"},
        {"gadget.meta.indices", "part", "indices: 'part' is not an indexed child"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(call(c.method, {val_str(c.name)})), c.want) << c.method << " " << c.name;
}

TEST_F(Introspection, MembersDescribesEveryKind)
{
    std::string all = text_of(call("gadget.meta.members", {val_bool(1)}));
    // Attributes: type, read-only flag and value; a failed read stays in place.
    EXPECT_NE(all.find("{\"name\":\"level\",\"kind\":\"attr\",\"category\":\"basic\",\"label\":"
                       "\"Level\",\"doc\":\"Current level\",\"readonly\":false,\"type\":{\"kind\":"
                       "\"uint\",\"width\":4,\"presentation\":null,\"enum\":null},\"value\":3}"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"readonly\":true"), std::string::npos) << all;
    EXPECT_NE(all.find("sensor missing"), std::string::npos) << all;
    // Methods: flags, arguments with their types and defaults, result, examples.
    EXPECT_NE(all.find("\"args\":[{\"name\":\"count\",\"doc\":\"How many\",\"type\":{\"kind\":"
                       "\"uint\",\"width\":4,\"presentation\":\"hex\",\"enum\":null},\"optional\":"
                       "true,\"rest\":false,\"default\":2},{\"name\":\"mode\",\"doc\":\"Speed; "
                       "omitted: slow\",\"type\":{\"kind\":\"enum\",\"width\":0,\"presentation\":"
                       "null,\"enum\":[\"slow\",\"fast\"]},\"optional\":true,\"rest\":false,"
                       "\"default\":null}],\"result\":{\"kind\":\"none\",\"width\":0,"
                       "\"presentation\":null,\"enum\":null},\"result_doc\":\"nothing\","
                       "\"examples\":[\"gadget.poke 1\"]}"),
              std::string::npos)
        << all;
    // A single child without doc takes its node's doc; a collection lists its indices.
    EXPECT_NE(all.find("{\"name\":\"part\",\"kind\":\"child\",\"category\":\"basic\",\"label\":"
                       "\"part\",\"doc\":\"A part of the gadget\",\"indexed\":false,"
                       "\"collection\":false}"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"indexed\":true,\"indices\":[1],\"keys\":null,\"collection\":false"),
              std::string::npos)
        << all;
    // Attached children follow in display order, without a domain below the top level.
    EXPECT_NE(all.find("{\"name\":\"extra\",\"kind\":\"child\",\"category\":\"basic\",\"label\":"
                       "\"Extra part\",\"doc\":\"A part of the gadget\",\"indexed\":false,"
                       "\"collection\":false}"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("domain"), std::string::npos);
    // Without values no attribute is read.
    std::string plain = text_of(call("gadget.meta.members"));
    EXPECT_EQ(plain.find("\"value\""), std::string::npos);
}

TEST_F(Introspection, TopLevelChildrenCarryTheirDomain)
{
    obj_set_domain(gadget, OBJ_DOMAIN_NETWORK);
    std::string all = text_of(call("meta.members"));
    EXPECT_NE(all.find("{\"name\":\"gadget\",\"kind\":\"child\",\"category\":\"basic\",\"label\":"
                       "\"gadget\",\"doc\":\"A test gadget\",\"domain\":\"network\",\"indexed\":"
                       "false,\"collection\":true,\"indices\":[1],\"keys\":null}"),
              std::string::npos)
        << all;
}

void complete_words(value_t *out, const char *line, int cursor)
{
    value_t items[2] = {val_str(line), val_int(cursor)};
    value_t *list = static_cast<value_t *>(malloc(sizeof items));
    memcpy(list, items, sizeof items);
    *out = val_list(list, 2);
}

TEST_F(Introspection, CompleteUsesTheInstalledHook)
{
    EXPECT_EQ(text_of(call("meta.complete", {val_str("gad")})), "[]");
    obj_set_complete_hook(complete_words);
    EXPECT_EQ(text_of(call("meta.complete", {val_str("gadget.le")})), "[\"gadget.le\",9]");
    EXPECT_EQ(text_of(call("meta.complete", {val_str("gadget.le"), val_int(3)})),
              "[\"gadget.le\",3]");
}

TEST(TypeInfo, DescribesDeclaredTypes)
{
    const char *const labels[] = {"a", "b", nullptr};
    EXPECT_EQ(text_of(obj_type_info(VK_ENUM, 0, VF_PATH, labels)),
              "{\"kind\":\"enum\",\"width\":0,\"presentation\":\"path\",\"enum\":[\"a\",\"b\"]}");
    EXPECT_EQ(text_of(obj_type_info(VK_INT, 8, 0, nullptr)),
              "{\"kind\":\"int\",\"width\":8,\"presentation\":null,\"enum\":null}");
}

}  // namespace
