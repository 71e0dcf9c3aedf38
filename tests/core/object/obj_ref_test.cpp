/*
 * Drives path resolution, attribute reads and writes, and method calls end to end against a small
 * Dev that the fixture attaches under emu(). A path string becomes a ref of node, member and
 * index, and that ref goes to the get, set or call functions, which reach the callbacks in
 * kDevMembers. Setters store into Dev, while record leaves what a method received in the shared
 * g_call, so tests can compare both the outcome and what arrived. Results are flattened to text
 * and matched exactly, which makes the wording of error messages part of what is pinned here.
 */
#include "core/object/obj_ref.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/object/obj_meta.h"
#include "core/object/obj_set.h"
#include "host/platform.h"
#include "support/test_support.h"

namespace {

// --- A small device published under the root ---

struct Dev {
    // Wider than the one byte its attribute declares, so a value stored without narrowing would
    // show: writing -1 must leave 255, not a 64-bit pattern.
    uint64_t u8 = 7;
    int64_t i8 = 0;
    bool flag = false;
    int mode = 0;
    // Heap text owned by the device. set_label releases the old one before storing, and TearDown
    // frees the last.
    char *label = nullptr;
    obj_node_t *sub = nullptr;
    // A null entry is an empty index. SetUp fills only 1 and 3, which leaves gaps for the list and
    // "is empty" tests.
    obj_node_t *cards[4] = {};
    // Holds the elements card_lookup hands out by key, apart from the indexed ones that the
    // fixture's own set owns.
    obj_set_t keyed = {};
};

// The cast is unchecked, so this is valid only for nodes created with a Dev as their data, as the
// kDev nodes here are.
Dev *dev_of(obj_node_t *n)
{
    return static_cast<Dev *>(n->data);
}

// What the last method call received.
struct Call {
    std::string method;
    std::vector<std::string> args;  // kind:value
};
// Shared by the whole file because record has no way to reach the fixture. SetUp resets it, and a
// test that must prove a method did not run clears it again first.
Call g_call;

// Integers carry their width in bytes after a slash, so 7 in four bytes gives "uint:7/4". Kinds
// without a case give just their name: 1.5 reads "float" and an omitted argument "none".
std::string describe(const value_t &v)
{
    std::string k = value_kind_name(v.kind);
    switch (v.kind) {
    case VK_UINT:
        return k + ":" + std::to_string(v.u) + "/" + std::to_string(v.width);
    case VK_INT:
        return k + ":" + std::to_string(v.i) + "/" + std::to_string(v.width);
    case VK_STRING:
        return k + ":" + v.s;
    default:
        return k;
    }
}

// Implementation shared by the methods of kDev. It returns the argument count as a four-byte uint,
// so "uint:3/4" means three slots arrived, counting those filled with a default or none. Arguments
// are turned into text at once, so nothing here depends on them after the call.
void record(value_t *out, obj_node_t *, const obj_member_t *m, int argc, value_t *args)
{
    g_call.method = m->name;
    g_call.args.clear();
    for (int i = 0; i < argc; i++)
        g_call.args.push_back(describe(args[i]));
    *out = val_uint(4, (uint64_t)argc);
}

void get_u8(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_uint(1, dev_of(n)->u8);
}
void set_u8(value_t *out, obj_node_t *n, const obj_member_t *, value_t v)
{
    // Stores without a range check. obj_ref_set has to refuse an unfit value before the setter
    // runs, which the write test shows by finding 255 still here after 256 is refused.
    dev_of(n)->u8 = v.u;
    *out = val_none();
}
void get_i8(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_int(dev_of(n)->i8);
}
void set_i8(value_t *out, obj_node_t *n, const obj_member_t *, value_t v)
{
    dev_of(n)->i8 = v.i;
    *out = val_none();
}
void get_flag(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_bool(dev_of(n)->flag);
}
void set_flag(value_t *out, obj_node_t *n, const obj_member_t *, value_t v)
{
    dev_of(n)->flag = v.b;
    *out = val_none();
}
// The member entry gives no count for this array, so the closing null marks its end there;
// get_mode passes the count 3 itself.
const char *const kModes[] = {"a", "b", "c", nullptr};
void get_mode(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_enum(dev_of(n)->mode, kModes, 3);
}
void set_mode(value_t *out, obj_node_t *n, const obj_member_t *, value_t v)
{
    // A name written as text has already been matched to its position by now: "c" arrives as index
    // 2.
    dev_of(n)->mode = v.en.index;
    *out = val_none();
}
void get_label(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_str(dev_of(n)->label);
}
// Keeps the string it is handed.
void set_label(value_t *out, obj_node_t *n, const obj_member_t *, value_t v)
{
    // The first call finds a null label, which free accepts.
    free(dev_of(n)->label);
    dev_of(n)->label = v.s;
    *out = val_none();
}
void get_ro(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, 0xBEEF);
}
void set_refuse(value_t *out, obj_node_t *, const obj_member_t *, value_t v)
{
    // A setter owns the value it is handed, even when it refuses it, so it must be released here.
    value_free(&v);
    *out = val_error("dev.refuse: not now");
}

obj_node_t *get_sub(obj_node_t *n, const char *)
{
    return dev_of(n)->sub;
}
// A child the class declares but the device does not have, for the "not present" error and for
// paths that try to step through it.
obj_node_t *get_absent(obj_node_t *, const char *)
{
    return nullptr;
}
obj_node_t *card_at(obj_node_t *n, int i)
{
    // An empty slot and an index past 3 both come back as null.
    return i < 4 ? dev_of(n)->cards[i] : nullptr;
}
obj_node_t *card_lookup(obj_node_t *n, const char *key)
{
    // "missing" is the one key that fails. Other keys go to the set, which yields an element
    // though SetUp adds none, and the same one when asked again.
    return strcmp(key, "missing") ? obj_set_get(&dev_of(n)->keyed, key, nullptr) : nullptr;
}

void card_id(value_t *out, obj_node_t *n, const obj_member_t *)
{
    *out = val_int(obj_index(n));
}

// With a single entry, the array's own address doubles as the pointer to "id", which the resolve
// test relies on.
const obj_member_t kCardMembers[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "id",
     .doc = "Card id",
     .value_kind = VK_INT,
     .getter = card_id},
};
const obj_class_t kCard = {.name = "card", .members = kCardMembers, .count = 1};
// Has no members, so "dev.sub.meta" resolving shows that meta does not come from a class's table.
const obj_class_t kSub = {.name = "sub"};

// Both b and c may be left off the end, but b has NOGAP: (1) is accepted, while (1, none, 3) is
// refused because c is given and b is not.
const obj_arg_t kFArgs[] = {
    {.name = "a", .kind = VK_UINT, .width = 4, .doc = "A"},
    {.name = "b", .kind = VK_UINT, .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_NOGAP, .doc = "B"},
    {.name = "c", .kind = VK_UINT, .flags = OBJ_ARG_OPTIONAL, .doc = "C"},
};
// A rest slot takes zero or more values, and they are checked against this one declared kind.
const obj_arg_t kGArgs[] = {
    {.name = "vals", .kind = VK_UINT, .flags = OBJ_ARG_REST, .doc = "Values"},
};
// Unlike the rest slot of g, this one lets mixed kinds through unconverted, even none.
const obj_arg_t kPolyArgs[] = {
    {.name = "first", .kind = VK_STRING, .doc = "First"},
    {.name = "values", .kind = VK_ANY, .flags = OBJ_ARG_REST | OBJ_ARG_POLY, .doc = "Values"},
};
// The middle string has no VF_PATH, so it must arrive untouched while paths on both sides of it
// are rewritten. The last entry shows that rest items are rewritten too.
const obj_arg_t kPathArgs[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "A file"},
    {.name = "name", .kind = VK_STRING, .flags = OBJ_ARG_OPTIONAL, .doc = "Not a file"},
    {.name = "more",
     .kind = VK_STRING,
     .flags = OBJ_ARG_REST,
     .presentation = VF_PATH,
     .doc = "More files"},
};
// An argument entry holds only a pointer to its default, so the value needs static lifetime.
const value_t kSeven = val_uint(4, 7);
const obj_arg_t kDArgs[] = {
    {.name = "n", .kind = VK_UINT, .flags = OBJ_ARG_OPTIONAL, .default_value = &kSeven, .doc = "N"},
    {.name = "s", .kind = VK_STRING, .flags = OBJ_ARG_OPTIONAL, .doc = "S"},
};
// One more than the limit of 16, so a call is refused on the declared count alone, even when no
// arguments are given.
const obj_arg_t kManyArgs[17] = {};

// Offers lookup by index and by key. It is the only collection in kDev, and "dev[3]" reaches it
// without naming slot.
const obj_collection_t kCards = {.element_class = &kCard,
                                 .by_index = {.get = card_at},
                                 .count = 4,
                                 .by_key = {.lookup = card_lookup}};

// Several entries leave something out on purpose: ro has no setter, nog no getter, noimpl no
// function. raw has no argument table and so takes anything unchecked, whereas zero has a table
// with a count of 0 and so refuses a single argument. file shares its callbacks with label but is
// marked as a path and may be empty, so the two show that rewriting follows the declaration and
// not the setter.
const obj_member_t kDevMembers[] = {
    {.kind = OBJ_MEMBER_ATTR,
     .name = "u8",
     .doc = "d",
     .value_kind = VK_UINT,
     .width = 1,
     .getter = get_u8,
     .setter = set_u8},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "i8",
     .doc = "d",
     .value_kind = VK_INT,
     .width = 1,
     .getter = get_i8,
     .setter = set_i8},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "flag",
     .doc = "d",
     .value_kind = VK_BOOL,
     .getter = get_flag,
     .setter = set_flag},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "mode",
     .doc = "d",
     .value_kind = VK_ENUM,
     .enum_values = kModes,
     .getter = get_mode,
     .setter = set_mode},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "label",
     .doc = "d",
     .value_kind = VK_STRING,
     .value_flags = OBJ_ARG_NONEMPTY,
     .getter = get_label,
     .setter = set_label},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "ro",
     .doc = "d",
     .value_kind = VK_UINT,
     .width = 4,
     .presentation = VF_HEX | VF_IRQ,
     .getter = get_ro},
    {.kind = OBJ_MEMBER_ATTR, .name = "nog", .doc = "d", .value_kind = VK_UINT},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "refuse",
     .doc = "d",
     .value_kind = VK_UINT,
     .getter = get_ro,
     .setter = set_refuse},
    {.kind = OBJ_MEMBER_METHOD, .name = "f", .doc = "d", .args = kFArgs, .nargs = 3, .fn = record},
    {.kind = OBJ_MEMBER_METHOD, .name = "g", .doc = "d", .args = kGArgs, .nargs = 1, .fn = record},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "poly",
     .doc = "d",
     .args = kPolyArgs,
     .nargs = 2,
     .fn = record},
    {.kind = OBJ_MEMBER_METHOD, .name = "d", .doc = "d", .args = kDArgs, .nargs = 2, .fn = record},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "open",
     .doc = "d",
     .args = kPathArgs,
     .nargs = 3,
     .fn = record},
    {.kind = OBJ_MEMBER_ATTR,
     .name = "file",
     .doc = "d",
     .value_kind = VK_STRING,
     .presentation = VF_PATH,
     .getter = get_label,
     .setter = set_label},
    {.kind = OBJ_MEMBER_METHOD, .name = "raw", .doc = "d", .fn = record},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "zero",
     .doc = "d",
     .args = kFArgs,
     .nargs = 0,
     .fn = record},
    {.kind = OBJ_MEMBER_METHOD,
     .name = "many",
     .doc = "d",
     .args = kManyArgs,
     .nargs = 17,
     .fn = record},
    {.kind = OBJ_MEMBER_METHOD, .name = "noimpl", .doc = "d"},
    {.kind = OBJ_MEMBER_CHILD, .name = "sub", .child_class = &kSub, .get = get_sub},
    {.kind = OBJ_MEMBER_CHILD, .name = "absent", .get = get_absent},
    {.kind = OBJ_MEMBER_CHILD, .name = "slot", .collection = &kCards},
};
const obj_class_t kDev = {.name = "dev", .members = kDevMembers, .count = std::size(kDevMembers)};

// Each test gets a fresh device under the root. The helpers reduce results to text and also settle
// who frees the values, so tests can pass temporaries straight in.
class ObjRefTest : public ::testing::Test {
protected:
    // The node keeps this address as its data. As a fixture member it outlives TearDown, where the
    // node is freed.
    Dev dev;
    obj_node_t *node = nullptr;
    // Owns the elements that dev.cards merely points to.
    obj_set_t cards = {&kCard, nullptr};

    void SetUp() override
    {
        // Attaching the node is what makes paths starting with "dev" resolve from emu().
        node = obj_new(&kDev, &dev, "dev");
        obj_attach(emu(), node);
        // Created without a parent: get_sub hands it out on demand, and TearDown has to free it
        // separately.
        dev.sub = obj_new(&kSub, nullptr, "sub");
        // The class must be set before the first lookup by key, since that is when elements of
        // this set come into being.
        dev.keyed.cls = &kCard;
        dev.cards[1] = obj_set_at(&cards, 1, nullptr);
        dev.cards[3] = obj_set_at(&cards, 3, nullptr);
        g_call = {};
    }
    void TearDown() override
    {
        // Reading may have linked these elements and sub under node, so they are released while it
        // still exists. Freeing the tree then takes the node with children added by a test, such
        // as "extra".
        obj_set_clear(&dev.keyed);
        obj_set_clear(&cards);
        obj_free(dev.sub);
        obj_free_tree(node);
        free(dev.label);
    }

    obj_ref_t ref(const char *path) { return obj_resolve_path(emu(), path); }
    const obj_member_t *member(const char *name) { return obj_class_find_member(&kDev, name); }

    // The error text, or "ok" for none, or the described value.
    static std::string text(value_t v)
    {
        // The text is copied out before value_free, which may release the string it came from. A
        // setter's empty result becomes "ok".
        std::string s = v.kind == VK_ERROR ? v.err : v.kind == VK_NONE ? "ok" : describe(v);
        value_free(&v);
        return s;
    }
    // The value is given away here, stored or refused, so nothing frees it afterwards. This is the
    // opposite of call below.
    std::string set(const char *path, value_t v) { return text(obj_ref_set(ref(path), v)); }
    // Arguments stay with the caller, so they are freed here after the result has been read, on
    // failure too. A vector passed in shares its strings with this copy and must not be used
    // again.
    std::string call(const char *path, std::vector<value_t> args)
    {
        std::string s = text(obj_call(ref(path), (int)args.size(), args.data()));
        for (value_t &a : args)
            value_free(&a);
        return s;
    }
};

// Members are compared by address, so a match means the same table entry and not just an equal
// name.
bool same(obj_ref_t a, obj_ref_t b)
{
    return a.node == b.node && a.member == b.member && a.index == b.index;
}

TEST_F(ObjRefTest, ResolvesNamesIndicesAndKeys)
{
    // The spellings below all mean this ref: spaces around tokens, a dot in place of brackets, a
    // leading plus, and 3 written as $3, 0x3 or 0b11.
    obj_ref_t slot3 = {node, member("slot"), 3};
    for (const char *p : {"dev.slot[3]", "  dev . slot [ 3 ] ", "dev.slot.3", "dev.slot[$3]",
                          "dev.slot.0x3", "dev.slot[0b11]", "dev[3]", "dev.slot\t[+3]\n"})
        EXPECT_TRUE(same(ref(p), slot3)) << p;
    // An index of -1 stands for "no index", and a null member for the object itself.
    EXPECT_TRUE(same(ref("dev.u8"), {node, member("u8"), -1}));
    EXPECT_TRUE(same(ref("dev"), {node, nullptr, -1}));
    EXPECT_TRUE(same(ref("dev.sub"), {node, member("sub"), -1}));
    // Going past an element moves the ref onto that card, so the index is used up and returns to
    // -1.
    EXPECT_TRUE(same(ref("dev.slot[3].id"), {dev.cards[3], kCardMembers, -1}));
    // Any negative index tried here collapses to -1, so -5 gives the same ref as -1.
    EXPECT_TRUE(same(ref("dev.slot[-1]"), {node, member("slot"), -1}));
    EXPECT_TRUE(same(ref("dev.slot.-5"), {node, member("slot"), -1}));
    // count is built in and has its own member, not an entry of kDevMembers.
    EXPECT_TRUE(same(ref("dev.count"), {node, obj_count_member(), -1}));
    EXPECT_TRUE(same(ref("dev.meta"), {obj_meta(node), nullptr, -1}));
    EXPECT_TRUE(same(ref("dev.sub.meta"), {obj_meta(dev.sub), nullptr, -1}));
    EXPECT_TRUE(same(ref("meta"), {obj_meta(emu()), nullptr, -1}));
    EXPECT_TRUE(same(ref(""), {emu(), nullptr, -1}));
    EXPECT_TRUE(same(ref(nullptr), {emu(), nullptr, -1}));
    // Without a root the ref is all zero, so its index is 0 and not the usual -1.
    EXPECT_TRUE(same(obj_resolve_path(nullptr, "dev"), {nullptr, nullptr, 0}));

    // A child attached at run time has no member entry, so its name resolves straight to the node.
    obj_node_t *extra = obj_new_child(node, &kSub, nullptr, "extra", nullptr, 0);
    EXPECT_TRUE(same(ref("dev.extra"), {extra, nullptr, -1}));

    // Quotes make the key a single step, so its dot does not split the path. A lookup by key
    // yields the element itself, not the collection with an index.
    obj_ref_t keyed = ref("dev[\"cpu-0.x\"]");
    ASSERT_NE(keyed.node, nullptr);
    EXPECT_TRUE(same(ref("dev.slot [ \"cpu-0.x\" ] "), keyed));
    char path[64];
    obj_path(keyed.node, path, sizeof path);
    // The written path drops "slot", the short form that the resolver also accepts.
    EXPECT_STREQ(path, "dev[\"cpu-0.x\"]");
    // A key with a blank can be resolved, but obj_path writes an empty string for it.
    obj_ref_t blank_key = ref("dev[\"a b\"].id");
    ASSERT_NE(blank_key.node, nullptr);
    obj_path(blank_key.node, path, sizeof path);
    EXPECT_STREQ(path, "");
}

TEST_F(ObjRefTest, RefusesMalformedPathsAndImpossibleSteps)
{
    // Kept in named strings because the list below holds only their character pointers.
    const std::string long_key = "dev[\"" + std::string(128, 'k') + "\"]";
    const std::string long_name = "dev." + std::string(128, 'n');
    // A null node is the sign of failure. 4294967296 would wrap to 0 in 32 bits and 2147483648 is
    // one past the largest int, so both must be refused and not truncated. $3 works only in
    // brackets, although 0x3 also works after a dot.
    for (const char *p : {"dev.f.x",
                          "dev.u8.x",
                          "dev.slot.id",
                          "dev.nosuch",
                          "dev..u8",
                          "dev.u8 x",
                          "dev.slot[4294967296]",
                          "dev.slot[2147483648]",
                          "dev.slot[3",
                          "dev.slot[\"a]",
                          "dev.slot[\"missing\"]",
                          "dev.slot[x]",
                          "dev.slot[2].id",
                          "dev.absent.x",
                          "dev.sub[1]",
                          "dev.u8[1]",
                          "dev.slot[3][1]",
                          "dev.slot.3x",
                          "dev.slot.$3",
                          ".dev",
                          "dev.",
                          "dev.u8[\"k\"]",
                          "dev.slot[1][\"k\"]",
                          long_key.c_str(),
                          long_name.c_str()})
        EXPECT_EQ(ref(p).node, nullptr) << p;
    // Near neighbours of the refused paths. Index 2 is accepted alone but not before ".id",
    // because stepping on needs an element to step into. The last one is the lowest int, which
    // still fits.
    EXPECT_NE(ref("dev.slot[\"k\"]").node, nullptr);
    EXPECT_NE(ref("dev.slot[2]").node, nullptr);  // an empty index is found when read
    EXPECT_NE(ref("dev.slot[-2147483648]").node, nullptr);
}

TEST_F(ObjRefTest, ReadsAttributesChildrenAndCollections)
{
    value_t ro = obj_ref_get(ref("dev.ro"));
    EXPECT_EQ(ro.kind, VK_UINT);
    EXPECT_EQ(ro.u, 0xBEEFu);
    // get_ro sets no flags, so these come from the member's presentation.
    EXPECT_EQ(ro.flags, VF_HEX | VF_IRQ);

    value_t all = obj_ref_get(ref("dev.slot"));
    ASSERT_EQ(all.kind, VK_LIST);
    // The collection spans four indices, but empty ones are left out of the list.
    ASSERT_EQ(all.list.count, 2u);
    EXPECT_EQ(all.list.items[0].obj, dev.cards[1]);
    EXPECT_EQ(all.list.items[1].obj, dev.cards[3]);
    // Frees the list but not the cards in it, which are used again just below.
    value_free(&all);
    char path[64];
    obj_path(dev.cards[1], path, sizeof path);
    EXPECT_STREQ(path, "dev[1]");  // reading links the elements

    value_t sub = obj_ref_get(ref("dev.sub"));
    EXPECT_EQ(sub.kind, VK_OBJECT);
    EXPECT_EQ(sub.obj, dev.sub);
    obj_path(dev.sub, path, sizeof path);
    EXPECT_STREQ(path, "dev.sub");
    EXPECT_EQ(obj_ref_get(ref("dev")).obj, node);
    // Counts the two filled slots, not the four that exist.
    EXPECT_EQ(text(obj_ref_get(ref("dev.count"))), "uint:2/4");
    EXPECT_EQ(text(obj_ref_get(ref("dev.slot[3].id"))), "int:3/8");

    EXPECT_EQ(text(obj_ref_get({node, member("slot"), 2})), "'dev[2]' is empty");
    // Without a name the node has no path, so the message falls back to the member's name.
    obj_node_t *unnamed = obj_new(&kDev, &dev, nullptr);
    EXPECT_EQ(text(obj_ref_get({unnamed, member("slot"), 2})), "'slot[2]' is empty");
    obj_free(unnamed);
    EXPECT_EQ(text(obj_ref_get(ref("dev.absent"))), "named child 'absent' not present");
    EXPECT_EQ(text(obj_ref_get(ref("dev.f"))), "'f' is a method; use a call form");
    EXPECT_EQ(text(obj_ref_get(ref("dev.nog"))), "attribute 'nog' has no getter");
    EXPECT_EQ(text(obj_ref_get(ref("nosuch"))), "invalid node");
    // Asked directly, the attribute getter gives a plainer message than obj_ref_get does for the
    // same method.
    EXPECT_EQ(text(obj_get_attribute(node, member("f"))), "not an attribute");

    // Elements that can be found only by key cannot be listed, so reading the whole collection has
    // to fail.
    static const obj_collection_t keyed_only = {.by_key = {.lookup = card_lookup}};
    const obj_member_t keyed = {.kind = OBJ_MEMBER_CHILD, .name = "cat", .collection = &keyed_only};
    EXPECT_EQ(text(obj_ref_get({node, &keyed, -1})), "indexed child 'cat' has no get callback");
    const obj_member_t odd = {.kind = 9, .name = "odd"};
    EXPECT_EQ(text(obj_ref_get({node, &odd, -1})), "unknown member kind");
}

TEST_F(ObjRefTest, WritesCoercedValues)
{
    // Range is judged by the kind of the value given, then the bits are reread as the declared
    // kind. -1 fits a signed byte and becomes 255, while a signed 200 is above 127 and is refused.
    EXPECT_EQ(set("dev.u8", val_int(-1)), "ok");
    EXPECT_EQ(dev.u8, 255u);
    EXPECT_EQ(set("dev.u8", val_int(200)), "dev.u8 = 200 does not fit in 1 bytes");
    EXPECT_EQ(set("dev.u8", val_uint(8, 256)), "dev.u8 = 0x100 does not fit in 1 bytes");
    EXPECT_EQ(dev.u8, 255u);  // refusals leave the attribute alone
    // The reverse case: an unsigned 200 fits one byte, and its bits read as signed give 200 - 256
    // = -56.
    EXPECT_EQ(set("dev.i8", val_uint(8, 200)), "ok");
    EXPECT_EQ(dev.i8, -56);
    EXPECT_EQ(set("dev.flag", val_str("on")), "ok");
    EXPECT_TRUE(dev.flag);
    EXPECT_EQ(set("dev.flag", val_str("maybe")),
              "dev.flag must be a boolean (true/false/on/off/yes/no), got 'maybe'");
    EXPECT_EQ(set("dev.mode", val_str("c")), "ok");
    EXPECT_EQ(dev.mode, 2);
    EXPECT_EQ(set("dev.mode", val_str("d")), "dev.mode must be one of {a,b,c}, got 'd'");
    EXPECT_EQ(set("dev.label", val_str("")), "dev.label must not be empty");
    EXPECT_EQ(set("dev.label", val_str("kept")), "ok");  // the setter keeps the text
    EXPECT_STREQ(dev.label, "kept");
    EXPECT_EQ(set("dev.label", val_int(3)), "dev.label must be string, got int");
    // The value passes the checks, so the setter's own error comes back unchanged.
    EXPECT_EQ(set("dev.refuse", val_uint(4, 1)), "dev.refuse: not now");

    EXPECT_EQ(set("dev.ro", val_str("x")), "'ro' is read-only");
    EXPECT_EQ(set("dev.f", val_str("x")), "'f' is not a settable attribute");
    EXPECT_EQ(set("dev", val_str("x")), "'(object)' is not a settable attribute");
    EXPECT_EQ(set("nosuch", val_str("x")), "invalid node");
}

TEST_F(ObjRefTest, CallsWithDefaultsGapsAndRestArguments)
{
    EXPECT_EQ(call("dev.f", {val_uint(8, 1)}), "uint:3/4");
    // A uint keeps the width it came with, though a declares 4 bytes; only its range is checked.
    // The next call passes an int, which is converted and takes the declared width, hence
    // "uint:1/4".
    EXPECT_EQ(g_call.args, (std::vector<std::string>{"uint:1/8", "none", "none"}));
    EXPECT_EQ(call("dev.f", {val_int(1), val_uint(8, 2)}), "uint:3/4");
    EXPECT_EQ(g_call.args, (std::vector<std::string>{"uint:1/4", "uint:2/8", "none"}));
    EXPECT_EQ(call("dev.f", {val_uint(8, 1), val_none(), val_uint(8, 3)}),
              "dev.f: missing argument 'b'");
    EXPECT_EQ(call("dev.f", {val_none(), val_uint(8, 2)}), "dev.f: missing argument 'a'");
    EXPECT_EQ(call("dev.f", {val_uint(8, 1), val_uint(8, 2), val_uint(8, 3), val_uint(8, 4)}),
              "dev.f: too many arguments (got 4, want 3)");
    EXPECT_EQ(call("dev.f", {val_str("x")}), "dev.f: 'a' must be uint, got string");
    EXPECT_EQ(call("dev.f", {val_uint(8, 1ull << 32)}),
              "dev.f: 'a' = 0x100000000 does not fit in 4 bytes");

    EXPECT_EQ(call("dev.d", {}), "uint:2/4");
    // An omitted argument gets its declared default, or none if there is none; both slots still
    // count towards the 2 returned.
    EXPECT_EQ(g_call.args, (std::vector<std::string>{"uint:7/4", "none"}));

    EXPECT_EQ(call("dev.g", {}), "uint:0/4");
    EXPECT_EQ(call("dev.g", {val_int(5), val_uint(8, 6)}), "uint:2/4");
    // With no width declared, a converted int is given 8 bytes.
    EXPECT_EQ(g_call.args, (std::vector<std::string>{"uint:5/8", "uint:6/8"}));
    // Rest items are numbered from 0, so the second value is item 1.
    EXPECT_EQ(call("dev.g", {val_uint(8, 1), val_str("x")}),
              "dev.g: rest item 1 ('vals') must be uint, got string");
    // Strings would be the wrong kind for g, so getting the count error shows that the limit is
    // tested before kinds.
    std::vector<value_t> twenty(20);
    for (value_t &v : twenty)
        v = val_str("not even a number");
    EXPECT_EQ(call("dev.g", twenty), "dev.g: too many arguments (got 20, limit 16)");

    EXPECT_EQ(call("dev.poly", {val_str("a"), val_str("b"), val_float(1.5), val_none()}),
              "uint:4/4");
    EXPECT_EQ(g_call.args, (std::vector<std::string>{"string:a", "string:b", "float", "none"}));
}

// A path into the persistent file area reaches a method or a setter as the
// folder the platform keeps it in; other strings, and every path while the
// area is "/opfs" itself, arrive as they were given.
TEST_F(ObjRefTest, PathsIntoTheFileAreaArriveAsItsFolder)
{
    EXPECT_EQ(call("dev.open", {val_str("/opfs/a"), val_str("/opfs/b"), val_str("/opfs/c")}),
              "uint:3/4");
    EXPECT_EQ(g_call.args,
              (std::vector<std::string>{"string:/opfs/a", "string:/opfs/b", "string:/opfs/c"}));
    tqtest::TempDir dir;
    const std::string data = dir.file("data");
    // This setting outlives the fixture, so the test has to put it back before it ends.
    platform_file_area_set(data.c_str());
    // Only a whole leading "/opfs" component counts: "/opfs" alone becomes the folder, while
    // "/opfsx" and "x/opfs" pass through.
    EXPECT_EQ(call("dev.open", {val_str("/opfs/a"), val_str("/opfs/b"), val_str("/opfs"),
                                val_str("/opfsx"), val_str("x/opfs")}),
              "uint:5/4");
    EXPECT_EQ(g_call.args,
              (std::vector<std::string>{"string:" + data + "/a", "string:/opfs/b", "string:" + data,
                                        "string:/opfsx", "string:x/opfs"}));
    // The call may keep a file there: the area is made for it.
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(set("dev.file", val_str("/opfs/notes.txt")), "ok");
    EXPECT_EQ(std::string(dev.label), data + "/notes.txt");
    EXPECT_EQ(set("dev.label", val_str("/opfs/notes.txt")), "ok");  // not a path
    EXPECT_STREQ(dev.label, "/opfs/notes.txt");

    // Where a spelling lies is decided on its text normalised as the shell
    // file system reads it, and that text is what arrives: ".." after a link
    // in the area is undone in the text, and never leads from the area's name
    // to the folder beside it. The area's folders are made for that text.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("elsewhere")));
    // Bait beside the data folder: if "/opfs/../opfs/b" were joined first and resolved on disk, it
    // would land here. Likewise, following the link L before ".." would lead out of the area. Both
    // folders are checked to be still empty afterwards.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("opfs")));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), data + "/L");
    EXPECT_EQ(call("dev.open", {val_str("/opfs/L/../a"), val_str("/opfs/../n"),
                                val_str("/opfs/../opfs/b"), val_str("//opfs/./c/"),
                                val_str("/opfs/../d"), val_str("/opfs/checkpoints/../e")}),
              "uint:6/4");
    // "/opfs/L/../a" shortens to "/opfs/a" and then maps to the folder. "/opfs/../d" shortens to
    // "/d", which is outside the area and so is not mapped. The second value is not a path and
    // keeps its dots.
    EXPECT_EQ(g_call.args,
              (std::vector<std::string>{"string:" + data + "/a", "string:/opfs/../n",
                                        "string:" + data + "/b", "string:" + data + "/c/",
                                        "string:/d", "string:" + data + "/e"}));
    // checkpoints vanished when the text was normalised, so no folder is made for it; recordings
    // survives in the next call and is made.
    EXPECT_FALSE(std::filesystem::exists(data + "/checkpoints"));
    EXPECT_EQ(call("dev.open", {val_str("/opfs/x/../recordings/s.mkv")}), "uint:2/4");
    EXPECT_TRUE(std::filesystem::is_directory(data + "/recordings"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("opfs")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
    // One too long to normalise is refused before the method runs.
    g_call = {};
    // 6 + 1100 characters is over the limit of 1023.
    EXPECT_EQ(call("dev.open", {val_str(("/opfs/" + std::string(1100, 'y')).c_str())}),
              "dev.open: path too long once made absolute (at most 1023 characters in 128 "
              "components)");
    EXPECT_TRUE(g_call.args.empty());

    // An area that cannot be made fails the call and the setting, with why,
    // before the method or setter runs.
    ASSERT_TRUE(tqtest::write_file(dir.file("file"), {1}));
    // The parent is a regular file, so creating a folder under it fails with ENOTDIR.
    const std::string blocked = dir.file("file/data");
    platform_file_area_set(blocked.c_str());
    const std::string why =
        ": cannot create the data folder " + blocked + ": " + std::strerror(ENOTDIR);
    g_call = {};
    // The first two values need no area; the rest item alone makes the call fail.
    EXPECT_EQ(call("dev.open", {val_str("/tmp/a"), val_str("b"), val_str("/opfs/c")}),
              "dev.open" + why);
    EXPECT_EQ(call("dev.open", {val_str("/opfs/a")}), "dev.open" + why);
    EXPECT_TRUE(g_call.args.empty());
    EXPECT_EQ(set("dev.file", val_str("/opfs/notes.txt")), "dev.file" + why);
    EXPECT_STREQ(dev.label, "/opfs/notes.txt");
    // Null restores the default area "/opfs", so the write below stores the path as given, and
    // later tests are not affected.
    platform_file_area_set(nullptr);
    EXPECT_EQ(set("dev.file", val_str("/opfs/notes.txt")), "ok");
    EXPECT_STREQ(dev.label, "/opfs/notes.txt");
}

TEST_F(ObjRefTest, CallRefusalsBeforeAnyCheck)
{
    // Twenty is over the limit of 16, which applies only to methods that declare arguments.
    std::vector<value_t> many(20);
    for (value_t &v : many)
        v = val_int(1);
    EXPECT_EQ(call("dev.raw", many), "uint:20/4");  // no declarations: passed unchecked
    EXPECT_EQ(call("dev.zero", {val_int(1)}), "dev.zero: too many arguments (got 1, want 0)");
    EXPECT_EQ(call("dev.zero", {}), "uint:0/4");
    EXPECT_EQ(call("dev.many", {}), "dev.many: declared arg count 17 exceeds limit 16");
    EXPECT_EQ(call("dev.noimpl", {}), "method 'noimpl' has no implementation");
    EXPECT_EQ(call("dev.u8", {}), "'u8' is not a method");
    EXPECT_EQ(call("dev", {}), "'(object)' is not a method");
    EXPECT_EQ(call("nosuch", {}), "invalid node");
}

TEST_F(ObjRefTest, NamedArgumentsMergeIntoDeclaredOrder)
{
    value_t out[OBJ_MAX_ARGS];
    // Starts at an impossible count so that a call that fails to write it is noticed.
    int count = -1;
    // argc decides how many of these two a call uses.
    value_t pos[2] = {val_uint(8, 1), val_uint(8, 2)};
    auto named_call = [&](const char *path, int argc, std::vector<obj_named_arg_t> named) {
        count = -1;
        return text(
            obj_call_named(argc, pos, (int)named.size(), named.data(), out, ref(path), &count));
    };

    EXPECT_EQ(named_call("dev.d", 0, {{"s", val_uint(8, 9)}}), "ok");
    ASSERT_EQ(count, 2);
    // Merging only puts values in their places. The default of 7 for n is not filled in here but
    // left to obj_call.
    EXPECT_EQ(out[0].kind, VK_NONE);
    EXPECT_EQ(out[1].u, 9u);
    EXPECT_EQ(named_call("dev.f", 1, {{"c", val_uint(8, 3)}}), "ok");
    ASSERT_EQ(count, 3);
    EXPECT_EQ(out[0].u, 1u);
    // Naming c without b leaves a gap, which merging itself accepts.
    EXPECT_EQ(out[1].kind, VK_NONE);
    // The merged list goes through the usual checks: b may not be skipped.
    EXPECT_EQ(text(obj_call(ref("dev.f"), count, out)), "dev.f: missing argument 'b'");

    EXPECT_EQ(named_call("dev.f", 1, {{"a", val_uint(8, 3)}}),
              "dev.f: duplicate argument 'a' (already given positionally)");
    EXPECT_EQ(named_call("dev.f", 1, {{"b", val_uint(8, 3)}, {"b", val_uint(8, 4)}}),
              "dev.f: duplicate argument 'b'");
    EXPECT_EQ(named_call("dev.f", 0, {{"z", val_uint(8, 3)}}),
              "dev.f: unknown argument 'z' (declared: a, b, c)");
    EXPECT_EQ(named_call("dev.g", 0, {{"vals", val_uint(8, 3)}}),
              "dev.g: argument 'vals' is a rest slot and cannot be passed by name");
    EXPECT_EQ(named_call("dev.raw", 0, {{"x", val_uint(8, 3)}}),
              "dev.raw: method does not declare named arguments");
    // Without names there is nothing to match, so a method with no declarations takes its
    // positional values as they are.
    EXPECT_EQ(named_call("dev.raw", 2, {}), "ok");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(named_call("dev.many", 0, {}), "dev.many: too many arguments (limit 16)");
    EXPECT_EQ(named_call("dev.u8", 0, {}), "named arguments: not a method");
    EXPECT_EQ(named_call("dev", 0, {}), "named arguments: not a method");
}

TEST_F(ObjRefTest, ErrorPrefixUsesThePathElseTheClassName)
{
    // Belongs to no class table; only its name is used for the prefix.
    const obj_member_t m = {.kind = OBJ_MEMBER_METHOD, .name = "quit"};
    EXPECT_EQ(text(obj_error_prefix(node, &m, ": %s", "boom")), "dev.quit: boom");
    EXPECT_EQ(text(obj_error_prefix(emu(), &m, ": no")), "emu.quit: no");
    // Never attached, so it has no path: the prefix is the class name "sub", not the node's own
    // name "x".
    obj_node_t *detached = obj_new(&kSub, nullptr, "x");
    EXPECT_EQ(text(obj_error_prefix(detached, nullptr, ": no")), "sub: no");
    obj_free(detached);
    EXPECT_EQ(text(obj_error_prefix(nullptr, &m, ": no")), "quit: no");
    EXPECT_EQ(text(obj_error_prefix(nullptr, nullptr, "bare")), "bare");
    std::string long_msg(600, 'm');
    std::string cut = text(obj_error_prefix(node, &m, "%s", long_msg.c_str()));
    // The whole message is cut to 511 characters, prefix included: 8 for "dev.quit" and 503 of the
    // 600 m's. No separator is inserted, so the colon in the other cases comes from their format
    // strings.
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut.substr(0, 9), "dev.quitm");
}

}  // namespace
