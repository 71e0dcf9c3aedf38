#include "core/object/obj_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/obj_meta.h"
#include "core/object/obj_set.h"
#include "support/log_capture.h"

namespace {

const obj_class_t kPlain = {.name = "plain"};

std::string path_of(const obj_node_t *n, size_t size = 256)
{
    std::vector<char> buf(size ? size : 1, 'X');
    obj_path(n, buf.data(), size);
    return size ? std::string(buf.data()) : std::string();
}

void push_name(obj_node_t *, obj_node_t *child, void *user)
{
    static_cast<std::string *>(user)->append(child->name);
}

std::string list_order(obj_node_t *p)
{
    std::string s;
    obj_foreach_child(p, push_name, &s);
    return s;
}

std::string sorted_order(obj_node_t *p)
{
    std::string s;
    obj_foreach_child_sorted(p, push_name, &s);
    return s;
}

// Frees a tree at the end of a test.
struct Tree {
    obj_node_t *root;
    ~Tree() { obj_free_tree(root); }
};

TEST(ObjNode, NewNodesStartCleared)
{
    EXPECT_EQ(obj_new(nullptr, nullptr, "x"), nullptr);
    int data = 0;
    Tree t{obj_new(&kPlain, &data, "x")};
    obj_node_t *n = t.root;
    EXPECT_EQ(obj_class(n), &kPlain);
    EXPECT_EQ(obj_data(n), &data);
    EXPECT_STREQ(obj_name(n), "x");
    EXPECT_EQ(n->link_index, -1);
    EXPECT_EQ(obj_index(n), -1);
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_EQ(n->serial, 0);
    EXPECT_EQ(obj_index(nullptr), -1);
    EXPECT_EQ(obj_name(nullptr), nullptr);
}

TEST(ObjNode, ChildrenListNewestFirstAndSortByOrderThenSerial)
{
    Tree t{obj_new(&kPlain, nullptr, "p")};
    obj_node_t *a = obj_new_child(t.root, &kPlain, nullptr, "a", nullptr, 0);
    obj_node_t *b = obj_new_child(t.root, &kPlain, nullptr, "b", "Bee", 0);
    obj_new_child(t.root, &kPlain, nullptr, "c", nullptr, 0);
    EXPECT_EQ(list_order(t.root), "cba");
    EXPECT_EQ(sorted_order(t.root), "abc");
    EXPECT_LT(a->serial, b->serial);
    obj_set_order(b, -1);
    EXPECT_EQ(sorted_order(t.root), "bac");
    EXPECT_STREQ(obj_label(b), "Bee");
    EXPECT_STREQ(obj_label(a), "a");
    EXPECT_EQ(obj_child_by_name(t.root, "b"), b);
    EXPECT_EQ(obj_child_by_name(t.root, "d"), nullptr);
}

// Attaching is the class check of the tree, whoever attaches: a class that
// fails validation (here an attribute four bytes wide plus one) joins no
// parent.
TEST(ObjNode, AttachingRefusesAClassThatFailsValidation)
{
    static const obj_member_t kWide[] = {
        {.kind = OBJ_MEMBER_ATTR,
         .name = "picr1",
         .doc = "A register",
         .value_kind = VK_UINT,
         .width = 5},
    };
    static const obj_class_t kBad = {.name = "bad", .members = kWide, .count = 1};
    tqtest::LogCapture log({"system"}, 0);
    Tree t{obj_new(&kPlain, nullptr, "p")};
    EXPECT_EQ(obj_new_child(t.root, &kBad, nullptr, "made", nullptr, 0), nullptr);
    EXPECT_TRUE(log.contains("root: class 'bad' invalid: bad.picr1: attribute has unsupported "
                             "width 5 (allowed: 0,1,2,4,8,10)"))
        << log.text();
    Tree loose{obj_new(&kBad, nullptr, "loose")};
    EXPECT_FALSE(obj_attach(t.root, loose.root));
    EXPECT_EQ(loose.root->parent, nullptr);
    EXPECT_EQ(t.root->first_child, nullptr);
    Tree good{obj_new(&kPlain, nullptr, "good")};
    EXPECT_TRUE(obj_attach(t.root, good.root));
    EXPECT_EQ(obj_child_by_name(t.root, "good"), good.root);
    EXPECT_FALSE(obj_attach(t.root, nullptr));
    good.root = nullptr;  // freed with its parent
}

TEST(ObjNode, MoreThan128ChildrenIterateInListOrder)
{
    Tree t{obj_new(&kPlain, nullptr, "p")};
    static const char *names[] = {"x", "y"};
    for (int i = 0; i < 129; i++)
        obj_new_child(t.root, &kPlain, nullptr, names[i & 1], nullptr, i & 1 ? -1 : 1);
    std::string listed = list_order(t.root);
    EXPECT_EQ(sorted_order(t.root), listed);
    obj_free(t.root->first_child);  // 128 left: sorted again, every y first
    std::string sorted = sorted_order(t.root);
    EXPECT_EQ(sorted.substr(0, 64), std::string(64, 'y'));
}

TEST(ObjNode, FreeRunsHooksThenOnFreeAndLeavesTheParent)
{
    static std::vector<std::string> events;
    events.clear();
    Tree t{obj_new(&kPlain, nullptr, "p")};
    obj_node_t *a = obj_new_child(t.root, &kPlain, nullptr, "a", nullptr, 0);
    obj_node_t *b = obj_new_child(t.root, &kPlain, nullptr, "b", nullptr, 0);
    obj_new_child(t.root, &kPlain, nullptr, "c", nullptr, 0);
    static const char *first = "hook1", *second = "hook2";
    auto hook = [](void *user) { events.push_back(static_cast<const char *>(user)); };
    ASSERT_TRUE(obj_hook_add(b, hook, (void *)first));
    ASSERT_TRUE(obj_hook_add(b, hook, (void *)second));
    b->on_free = [](obj_node_t *n) {
        events.push_back(std::string("on_free ") + n->name + (n->meta ? " meta" : ""));
    };
    ASSERT_NE(obj_meta(b), nullptr);
    obj_free(b);
    EXPECT_EQ(events, (std::vector<std::string>{"hook1", "hook2", "on_free b"}));
    EXPECT_EQ(list_order(t.root), "ca");
    EXPECT_FALSE(obj_hook_remove(a, nullptr, (void *)first));
    obj_free(nullptr);
}

TEST(ObjNode, FreeTreeFreesEveryDescendant)
{
    static int freed;
    freed = 0;
    auto count = [](obj_node_t *) { freed++; };
    obj_node_t *p = obj_new(&kPlain, nullptr, "p");
    p->on_free = count;
    for (int i = 0; i < 200; i++) {
        obj_node_t *c = obj_new_child(p, &kPlain, nullptr, "c", nullptr, 0);
        c->on_free = count;
        obj_new_child(c, &kPlain, nullptr, "g", nullptr, 0)->on_free = count;
    }
    obj_free_treep(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(freed, 401);
}

TEST(ObjNode, FreeingAParentAloneDetachesItsChildren)
{
    obj_node_t *p = obj_new(&kPlain, nullptr, "p");
    obj_node_t *c = obj_new_child(p, &kPlain, nullptr, "c", nullptr, 0);
    obj_free(p);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(path_of(c), "");
    obj_free(c);
}

TEST(ObjNode, PathsOfAttachedLinkedAndMetaNodes)
{
    Tree t{obj_new(&kPlain, nullptr, "a")};
    obj_attach(emu(), t.root);
    obj_node_t *b = obj_new_child(t.root, &kPlain, nullptr, "b", nullptr, 0);
    obj_node_t *unnamed = obj_new_child(b, &kPlain, nullptr, nullptr, nullptr, 0);
    obj_node_t *deep = obj_new_child(unnamed, &kPlain, nullptr, "d", nullptr, 0);
    EXPECT_EQ(path_of(emu()), "");
    EXPECT_EQ(path_of(t.root), "a");
    EXPECT_EQ(path_of(b), "a.b");
    EXPECT_EQ(path_of(unnamed), "a.b");
    EXPECT_EQ(path_of(deep), "a.b.d");

    Tree e{obj_new(&kPlain, nullptr, "elem")};
    obj_link(e.root, b, nullptr, 3, nullptr);
    EXPECT_EQ(path_of(e.root), "a.b[3]");
    obj_link(e.root, b, nullptr, -1, "cpu");
    EXPECT_EQ(path_of(e.root), "a.b[\"cpu\"]");
    obj_link(e.root, b, "named", 7, nullptr);
    EXPECT_EQ(path_of(e.root), "a.b.named");
    EXPECT_EQ(e.root->link_index, -1);
    obj_link(e.root, emu(), "top", -1, nullptr);
    EXPECT_EQ(path_of(e.root), "top");

    EXPECT_EQ(path_of(obj_meta(b)), "a.b.meta");
    EXPECT_EQ(path_of(obj_meta(emu())), "meta");
    EXPECT_EQ(path_of(obj_meta(obj_meta(b))), "a.b.meta.meta");
    obj_free_meta(emu());
    EXPECT_EQ(obj_meta_node(emu()), nullptr);
    EXPECT_EQ(path_of(nullptr), "");
}

TEST(ObjNode, PathPiecesThatDoNotFitAreLeftOut)
{
    Tree t{obj_new(&kPlain, nullptr, "scheduler")};
    obj_attach(emu(), t.root);
    EXPECT_EQ(path_of(t.root, 4), "");
    EXPECT_EQ(path_of(t.root, 9), "");
    EXPECT_EQ(path_of(t.root, 10), "scheduler");
    obj_node_t *c = obj_new_child(t.root, &kPlain, nullptr, "x", nullptr, 0);
    EXPECT_EQ(path_of(c, 11), "scheduler");
    EXPECT_EQ(path_of(c, 12), "scheduler.x");
    char untouched[1] = {'Q'};
    EXPECT_EQ(obj_path(t.root, untouched, 0), 0u);
    EXPECT_EQ(untouched[0], 'Q');
    // A long key is cut to its 71-byte piece.
    Tree e{obj_new(&kPlain, nullptr, "e")};
    std::string key(100, 'k');
    obj_link(e.root, t.root, nullptr, -1, key.c_str());
    EXPECT_EQ(path_of(e.root), "scheduler[\"" + std::string(70 - 2, 'k'));
}

TEST(ObjNode, LinksFollowTheirTargetsLife)
{
    Tree e{obj_new(&kPlain, nullptr, "e")};
    obj_node_t *t1 = obj_new(&kPlain, nullptr, "t1");
    obj_attach(emu(), t1);
    obj_node_t *t2 = obj_new(&kPlain, nullptr, "t2");
    obj_attach(emu(), t2);

    obj_link(e.root, e.root, "self", -1, nullptr);
    EXPECT_EQ(e.root->link_target, nullptr);
    obj_link(e.root, t1, nullptr, -1, nullptr);
    EXPECT_EQ(e.root->link_target, nullptr);

    obj_link(e.root, t1, nullptr, 3, nullptr);
    EXPECT_EQ(path_of(e.root), "t1[3]");
    obj_link(e.root, t2, "x", -1, nullptr);  // moving drops the hook on t1
    EXPECT_EQ(t1->hooks, nullptr);
    obj_free(t1);
    EXPECT_EQ(path_of(e.root), "t2.x");
    obj_free(t2);
    EXPECT_EQ(e.root->link_target, nullptr);
    EXPECT_EQ(e.root->link_text, nullptr);
    EXPECT_EQ(path_of(e.root), "");

    // A linked node that dies first takes its hook off the target.
    obj_node_t *t3 = obj_new(&kPlain, nullptr, "t3");
    obj_node_t *gone = obj_new(&kPlain, nullptr, "g");
    obj_link(gone, t3, nullptr, 1, nullptr);
    obj_free(gone);
    EXPECT_EQ(t3->hooks, nullptr);
    obj_free(t3);
}

TEST(ObjNode, ElementLinksNeedAQualifyingKey)
{
    Tree p{obj_new(&kPlain, nullptr, "p")};
    obj_attach(emu(), p.root);
    const obj_member_t member = {.kind = OBJ_MEMBER_CHILD, .name = "m"};
    const obj_member_t reference = {.kind = OBJ_MEMBER_CHILD, .name = "r", .reference = 1};
    struct Case {
        const char *key;
        const char *path;
    } cases[] = {
        {"a b", ""},
        {"", ""},
        {"x.y-1_Z", "p[\"x.y-1_Z\"]"},
        {"q\"", ""},
    };
    for (const Case &c : cases) {
        Tree e{obj_new(&kPlain, nullptr, "e")};
        obj_link_element(e.root, p.root, &member, nullptr, -1, c.key);
        EXPECT_EQ(path_of(e.root), c.path) << c.key;
    }
    EXPECT_TRUE(obj_key_linkable(std::string(63, 'k').c_str()));
    EXPECT_FALSE(obj_key_linkable(std::string(64, 'k').c_str()));

    Tree e{obj_new(&kPlain, nullptr, "e")};
    obj_link_element(e.root, p.root, &reference, "r", -1, nullptr);
    EXPECT_EQ(e.root->link_target, nullptr);
    obj_link_element(e.root, p.root, &member, nullptr, 2, nullptr);
    EXPECT_EQ(path_of(e.root), "p[2]");
    obj_link_element(e.root, p.root, &member, "m", -1, nullptr);  // already linked: kept
    EXPECT_EQ(path_of(e.root), "p[2]");
}

TEST(ObjNode, AccessorsAndDisplayProperties)
{
    const obj_class_t documented = {.name = "d", .doc = "Class doc"};
    Tree t{obj_new(&documented, nullptr, "n")};
    EXPECT_STREQ(obj_doc(t.root), "Class doc");
    obj_set_doc(t.root, "Own doc");
    EXPECT_STREQ(obj_doc(t.root), "Own doc");
    Tree u{obj_new(&kPlain, nullptr, "u")};
    EXPECT_STREQ(obj_doc(u.root), "");
    obj_set_category(t.root, 0x0301);
    EXPECT_EQ(obj_category(t.root), 0x0300);
    obj_set_domain(t.root, OBJ_DOMAIN_NETWORK);
    EXPECT_STREQ(obj_domain_name(obj_domain(t.root)), "network");
    EXPECT_STREQ(obj_domain_name(1), "machine");
    EXPECT_STREQ(obj_domain_name(7), "emulator");

    struct Data {
        uint32_t pad;
        uint32_t small;
        uint64_t big;
    } data = {0, 0x12345678u, 0x1122334455667788ull};
    obj_node_t *n = obj_new(&kPlain, &data, "d");
    const obj_member_t small = {.kind = OBJ_MEMBER_ATTR, .name = "s", .user = 4};
    const obj_member_t big = {.kind = OBJ_MEMBER_ATTR, .name = "b", .user = 8};
    value_t v;
    obj_get_u32_field(&v, n, &small);
    EXPECT_EQ(v.kind, VK_UINT);
    EXPECT_EQ(v.width, 4);
    EXPECT_EQ(v.u, 0x12345678u);
    obj_get_u64_field(&v, n, &big);
    EXPECT_EQ(v.width, 8);
    EXPECT_EQ(v.u, 0x1122334455667788ull);
    v = obj_get_u64_at(&data, &big);
    EXPECT_EQ(v.u, 0x1122334455667788ull);
    n->data = nullptr;
    obj_get_u64_field(&v, n, &big);
    EXPECT_EQ(v.u, 0u);
    obj_free(n);
}

TEST(ObjNode, RootClassCanBeReplaced)
{
    const obj_class_t root_class = {.name = "emu", .doc = "The root"};
    obj_root_set_class(&root_class);
    EXPECT_EQ(obj_class(emu()), &root_class);
    obj_root_set_class(nullptr);
    EXPECT_STREQ(obj_class(emu())->name, "emu");
    EXPECT_EQ(obj_class(emu())->count, 0u);
    EXPECT_STREQ(obj_name(emu()), "emu");
}

// --- Member names and the walk over a small tree ---

void get_none(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_none();
}
void call_none(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}

struct Box {
    obj_node_t *self = nullptr;
    obj_node_t *single = nullptr;
    obj_set_t items = {};
    obj_set_t keyed = {};
};

obj_node_t *box_single(obj_node_t *n, const char *)
{
    return static_cast<Box *>(n->data)->single;
}
obj_node_t *box_item(obj_node_t *n, int i)
{
    return obj_set_find(&static_cast<Box *>(n->data)->items, i);
}
obj_node_t *box_lookup(obj_node_t *n, const char *key)
{
    obj_set_t *s = &static_cast<Box *>(n->data)->keyed;
    for (int i = 0; i < s->len; i++)
        if (strcmp(s->entries[i].key, key) == 0)
            return s->entries[i].node;
    return nullptr;
}
const char *box_next_key(obj_node_t *n, const char *key)
{
    obj_set_t *s = &static_cast<Box *>(n->data)->keyed;
    int i = 0;
    if (key)
        while (i < s->len && strcmp(s->entries[i].key, key) != 0)
            i++;
    i += key ? 1 : 0;
    return i < s->len ? s->entries[i].key : nullptr;
}
obj_node_t *box_back(obj_node_t *n, const char *)
{
    return static_cast<Box *>(n->data)->self;
}

extern const obj_class_t kBoxClass;
const obj_collection_t kBoxItems = {.element_class = &kPlain,
                                    .by_index = {.get = box_item},
                                    .count = 8,
                                    .by_key = {.lookup = box_lookup, .next_key = box_next_key}};
const obj_member_t kBoxMembers[] = {
    {.kind = OBJ_MEMBER_ATTR, .name = "a1", .doc = "x", .getter = get_none},
    {.kind = OBJ_MEMBER_METHOD, .name = "m1", .doc = "x", .fn = call_none},
    {.kind = OBJ_MEMBER_CHILD, .name = "single", .get = box_single},
    {.kind = OBJ_MEMBER_ATTR, .name = "a2", .doc = "x", .getter = get_none},
    {.kind = OBJ_MEMBER_CHILD, .name = "items", .collection = &kBoxItems},
    {.kind = OBJ_MEMBER_CHILD, .name = "back", .get = box_back},  // a cycle
};
const obj_class_t kBoxClass = {.name = "box", .members = kBoxMembers, .count = 6};

TEST(ObjNode, MemberNamesListDeclaredThenAttachedChildren)
{
    Box box;
    Tree t{obj_new(&kBoxClass, &box, "box")};
    obj_new_child(t.root, &kPlain, nullptr, "late", nullptr, 5);
    obj_new_child(t.root, &kPlain, nullptr, "early", nullptr, 1);
    obj_new_child(t.root, &kPlain, nullptr, nullptr, nullptr, 0);
    auto names = [&](uint32_t kind) {
        value_t v = obj_member_names(t.root, kind);
        std::string s;
        for (size_t i = 0; i < v.list.count; i++)
            s += std::string(i ? "," : "") + v.list.items[i].s;
        value_free(&v);
        return s;
    };
    EXPECT_EQ(names(OBJ_MEMBER_ATTR), "a1,a2");
    EXPECT_EQ(names(OBJ_MEMBER_METHOD), "m1");
    EXPECT_EQ(names(OBJ_MEMBER_CHILD), "single,items,back,early,late");
}

struct Visit {
    std::vector<std::string> pre;
    std::vector<std::string> members;
};

TEST(ObjNode, WalkVisitsEachNodeOnceWithPathsAndTopFlags)
{
    Box box;
    Tree t{obj_new(&kBoxClass, &box, "box")};
    obj_attach(emu(), t.root);
    box.self = t.root;
    box.single = obj_new(&kPlain, nullptr, "single");
    box.items.cls = &kPlain;
    box.keyed.cls = &kPlain;
    obj_set_at(&box.items, 2, nullptr);
    obj_set_at(&box.items, 5, nullptr);
    obj_set_get(&box.keyed, "k1", nullptr);
    obj_set_get(&box.keyed, "bad key", nullptr);
    obj_node_t *adv = obj_new_child(t.root, &kPlain, nullptr, "adv", nullptr, 0);
    obj_set_category(adv, OBJ_CATEGORY_ADVANCED);
    obj_new_child(t.root, &kBoxClass, &box, "inner", nullptr, 1);

    Visit v;
    obj_walk_visitor_t visitor = {
        .pre =
            [](obj_node_t *, const obj_member_t *, const char *path, bool top, bool first,
               void *user) {
                static_cast<Visit *>(user)->pre.push_back(std::string(path) + (top ? " T" : "") +
                                                          (first ? " F" : ""));
                return true;
            },
        .member = [](obj_node_t *, const obj_member_t *, const char *path, bool,
                     void *user) { static_cast<Visit *>(user)->members.push_back(path); },
    };
    obj_walk(t.root, &visitor, &v);
    EXPECT_EQ(v.pre, (std::vector<std::string>{"box T F", "box.single T F", "box[2]", "box[5]",
                                               "box[\"k1\"]", "box.items[\"bad key\"]", "box.adv",
                                               "box.inner T"}));
    EXPECT_EQ(v.members.size(), 12u);  // box's six members, then inner's
    EXPECT_EQ(v.members[0], "box.a1");
    EXPECT_EQ(v.members[4], "box.items");
    EXPECT_EQ(v.members[6], "box.inner.a1");

    // pre returning false prunes the node's members and children.
    Visit pruned;
    visitor.pre = [](obj_node_t *, const obj_member_t *, const char *path, bool, bool, void *user) {
        static_cast<Visit *>(user)->pre.push_back(path);
        return false;
    };
    obj_walk(t.root, &visitor, &pruned);
    EXPECT_EQ(pruned.pre.size(), 1u);
    EXPECT_TRUE(pruned.members.empty());

    obj_set_clear(&box.items);
    obj_set_clear(&box.keyed);
    obj_free(box.single);
}

}  // namespace
