#include "core/object/obj_set.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const obj_class_t kElem = {.name = "elem"};
const obj_class_t kPlain = {.name = "plain"};

std::string path_of(const obj_node_t *n)
{
    char buf[256];
    obj_path(n, buf, sizeof buf);
    return buf;
}

// A set released at the end of a test.
struct Set : obj_set_t {
    Set() : obj_set_t{&kElem, "e"} {}
    ~Set() { obj_set_clear(this); }
};

struct Node {
    obj_node_t *n;
    explicit Node(const char *name, bool top = true) : n(obj_new(&kPlain, nullptr, name))
    {
        if (top)
            obj_attach(emu(), n);
    }
    ~Node() { obj_free_tree(n); }
};

TEST(ObjSet, FindsOrAddsElementsByIndexAndKey)
{
    Set set;
    int data = 0;
    obj_node_t *five = obj_set_at(&set, 5, &data);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(obj_set_at(&set, 5, nullptr), five);
    EXPECT_EQ(obj_set_find(&set, 5), five);
    EXPECT_EQ(obj_set_find(&set, 6), nullptr);
    EXPECT_EQ(obj_set_at(&set, -1, nullptr), nullptr);
    EXPECT_EQ(obj_index(five), 5);
    EXPECT_EQ(obj_data(five), &data);
    EXPECT_STREQ(obj_name(five), "e");
    EXPECT_EQ(obj_class(five), &kElem);

    obj_node_t *cpu = obj_set_get(&set, "cpu", nullptr);
    EXPECT_EQ(obj_set_get(&set, "cpu", nullptr), cpu);
    EXPECT_EQ(obj_index(cpu), -1);
    EXPECT_EQ(obj_set_find(&set, -1), nullptr);  // keyed entries are not found by index
    EXPECT_EQ(obj_set_get(&set, nullptr, nullptr), nullptr);
    EXPECT_EQ(obj_set_get(nullptr, "x", nullptr), nullptr);

    for (int i = 0; i < 20; i++)  // grows past 8 and 16
        obj_set_at(&set, 100 + i, nullptr);
    EXPECT_EQ(set.len, 22);
    EXPECT_EQ(set.cap, 32);
    EXPECT_EQ(obj_set_find(&set, 5), five);

    obj_set_t classless = {};
    EXPECT_EQ(obj_set_add(&classless, 0, "k", nullptr), nullptr);
    obj_set_clear(&classless);
}

TEST(ObjSet, ElementsLinkToTheOwner)
{
    Node log("log");
    obj_node_t *category = obj_new_child(log.n, &kPlain, nullptr, "category", nullptr, 0);
    Set set;
    obj_set_bind(&set, category);
    EXPECT_EQ(path_of(obj_set_get(&set, "cpu", nullptr)), "log.category[\"cpu\"]");
    EXPECT_EQ(path_of(obj_set_at(&set, 3, nullptr)), "log.category[3]");
    EXPECT_EQ(path_of(obj_set_get(&set, "a b", nullptr)), "");
    EXPECT_EQ(path_of(obj_set_get(&set, "", nullptr)), "");
}

TEST(ObjSet, RebindsAfterTheOwnerDies)
{
    Set set;
    obj_node_t *old_owner = obj_new(&kPlain, nullptr, "old");
    obj_attach(emu(), old_owner);
    obj_set_bind(&set, old_owner);
    obj_node_t *a = obj_set_get(&set, "a", nullptr);
    obj_node_t *b = obj_set_at(&set, 1, nullptr);
    obj_node_t *bad = obj_set_get(&set, "no good", nullptr);
    EXPECT_EQ(path_of(a), "old[\"a\"]");
    obj_free(old_owner);
    EXPECT_EQ(set.owner, nullptr);
    EXPECT_EQ(path_of(a), "");
    EXPECT_EQ(path_of(b), "");

    Node fresh("fresh");
    obj_set_bind(&set, fresh.n);
    EXPECT_EQ(path_of(a), "fresh[\"a\"]");
    EXPECT_EQ(path_of(b), "fresh[1]");
    EXPECT_EQ(path_of(bad), "");

    Node other("other");
    obj_set_bind(&set, other.n);         // moving takes the hook off the previous owner
    EXPECT_EQ(fresh.n->hooks, nullptr);  // the elements' link hooks moved too
    EXPECT_EQ(path_of(b), "other[1]");
    obj_set_bind(&set, nullptr);
    EXPECT_EQ(path_of(a), "");
    EXPECT_EQ(fresh.n->hooks, nullptr);
    EXPECT_EQ(other.n->hooks, nullptr);
}

TEST(ObjSet, FilterMovesTheLastEntryIntoTheGap)
{
    Set set;
    obj_set_at(&set, 1, nullptr);
    obj_set_at(&set, 2, nullptr);
    obj_set_get(&set, "three", nullptr);
    obj_set_filter(
        &set, [](obj_node_t *n, void *) { return obj_index(n) != 1; }, nullptr);
    ASSERT_EQ(set.len, 2);
    EXPECT_STREQ(set.entries[0].key, "three");
    EXPECT_EQ(set.entries[1].index, 2);
    obj_set_filter(
        &set, [](obj_node_t *, void *) { return false; }, nullptr);
    EXPECT_EQ(set.len, 0);
}

TEST(ObjSet, ClearFreesElementsAndUnbinds)
{
    Node owner("owner");
    static int freed;
    freed = 0;
    {
        Set set;
        obj_set_bind(&set, owner.n);
        for (int i = 0; i < 3; i++)
            obj_set_at(&set, i, nullptr)->on_free = [](obj_node_t *) { freed++; };
        obj_set_clear(&set);
        EXPECT_EQ(freed, 3);
        EXPECT_EQ(set.entries, nullptr);
        EXPECT_EQ(set.cap, 0);
        EXPECT_EQ(set.owner, nullptr);
        EXPECT_EQ(owner.n->hooks, nullptr);
        EXPECT_NE(obj_set_at(&set, 0, nullptr), nullptr);  // usable again
    }
}

// --- Child members and collections ---

struct Holder {
    obj_node_t *slots[4] = {};
    obj_node_t *single = nullptr;
    int lookups = 0;
};

obj_node_t *slot_get(obj_node_t *n, int i)
{
    return i < 4 ? static_cast<Holder *>(n->data)->slots[i] : nullptr;
}
obj_node_t *single_get(obj_node_t *n, const char *)
{
    return static_cast<Holder *>(n->data)->single;
}
const char *const kKeys[] = {"x", "y", nullptr};
obj_node_t *key_lookup(obj_node_t *n, const char *)
{
    static_cast<Holder *>(n->data)->lookups++;
    return nullptr;
}
const char *key_next(obj_node_t *, const char *key)
{
    if (!key)
        return kKeys[0];
    for (int i = 0; kKeys[i]; i++)
        if (strcmp(kKeys[i], key) == 0)
            return kKeys[i + 1];
    return nullptr;
}
int stuck_next(obj_node_t *, int)
{
    return 2;
}

const obj_collection_t kSlots = {
    .element_class = &kElem, .by_index = {.get = slot_get}, .count = 4};
const obj_collection_t kKeyed = {.by_key = {.lookup = key_lookup, .next_key = key_next}};
const obj_collection_t kStuck = {.by_index = {.get = slot_get, .next = stuck_next}};
const obj_member_t kSlotsMember = {.kind = OBJ_MEMBER_CHILD, .name = "slot", .collection = &kSlots};
const obj_member_t kKeyedMember = {.kind = OBJ_MEMBER_CHILD, .name = "k", .collection = &kKeyed};
const obj_member_t kStuckMember = {.kind = OBJ_MEMBER_CHILD, .name = "s", .collection = &kStuck};
const obj_member_t kSingleMember = {.kind = OBJ_MEMBER_CHILD, .name = "single", .get = single_get};
const obj_member_t kRefMember = {
    .kind = OBJ_MEMBER_CHILD, .name = "single", .get = single_get, .reference = 1};
const obj_member_t kAttached = {.kind = OBJ_MEMBER_CHILD, .name = "att"};

TEST(ObjCollection, ScansIndicesUpToTheCount)
{
    Holder h;
    Node bus("bus");
    bus.n->data = &h;
    Node e1("e1", false), e3("e3", false);
    h.slots[1] = e1.n;
    h.slots[3] = e3.n;
    EXPECT_EQ(obj_collection_next(bus.n, &kSlotsMember, -1), 1);
    EXPECT_EQ(obj_collection_next(bus.n, &kSlotsMember, 1), 3);
    EXPECT_EQ(obj_collection_next(bus.n, &kSlotsMember, 3), -1);
    EXPECT_EQ(obj_collection_next(bus.n, &kSlotsMember, -7), 1);
    EXPECT_EQ(obj_collection_count(bus.n, &kSlotsMember), 2);
    EXPECT_EQ(path_of(e3.n), "");  // scanning does not link

    value_t idx = obj_collection_indices(bus.n, &kSlotsMember);
    ASSERT_EQ(idx.kind, VK_LIST);
    ASSERT_EQ(idx.list.count, 2u);
    EXPECT_EQ(idx.list.items[0].kind, VK_INT);
    EXPECT_EQ(idx.list.items[1].i, 3);
    value_free(&idx);
    value_t keys = obj_collection_keys(bus.n, &kSlotsMember);
    EXPECT_EQ(keys.kind, VK_NONE);

    EXPECT_EQ(obj_child_at(bus.n, &kSlotsMember, 3), e3.n);
    EXPECT_EQ(path_of(e3.n), "bus[3]");
    EXPECT_EQ(obj_child_at(bus.n, &kSlotsMember, 2), nullptr);
    EXPECT_EQ(obj_child_at(bus.n, &kSlotsMember, -1), nullptr);
    EXPECT_EQ(obj_child_at(bus.n, &kSingleMember, 0), nullptr);

    // A next function that does not move on ends the scan.
    EXPECT_EQ(obj_collection_count(bus.n, &kStuckMember), 1);
}

TEST(ObjCollection, CountsKeysWithoutIndexGet)
{
    Holder h;
    Node n("n");
    n.n->data = &h;
    EXPECT_EQ(obj_collection_count(n.n, &kKeyedMember), 2);
    value_t keys = obj_collection_keys(n.n, &kKeyedMember);
    ASSERT_EQ(keys.list.count, 2u);
    EXPECT_STREQ(keys.list.items[1].s, "y");
    value_free(&keys);
    value_t idx = obj_collection_indices(n.n, &kKeyedMember);
    EXPECT_EQ(idx.list.count, 0u);
    value_free(&idx);
    EXPECT_EQ(obj_collection_count(n.n, &kSingleMember), 0);
}

TEST(ObjCollection, SingleChildrenComeFromGetOrTheChildList)
{
    Holder h;
    Node p("p");
    p.n->data = &h;
    Node single("s", false);
    h.single = single.n;
    EXPECT_EQ(obj_child_named(p.n, &kRefMember), single.n);
    EXPECT_EQ(path_of(single.n), "");  // a reference is never linked
    EXPECT_EQ(obj_child_named(p.n, &kSingleMember), single.n);
    EXPECT_EQ(path_of(single.n), "p.single");
    h.single = nullptr;
    EXPECT_EQ(obj_child_named(p.n, &kSingleMember), nullptr);
    obj_node_t *att = obj_new_child(p.n, &kPlain, nullptr, "att", nullptr, 0);
    EXPECT_EQ(obj_child_named(p.n, &kAttached), att);
    EXPECT_EQ(obj_child_named(p.n, &kSlotsMember), nullptr);
}

TEST(ObjCollection, DerivedClassesAreSharedPerDescriptor)
{
    static const obj_member_t extras[] = {
        {.kind = OBJ_MEMBER_ATTR, .name = "size", .doc = "Size"},
    };
    static const obj_collection_desc_t desc = {
        .collection = {.element_class = &kElem, .by_key = {.lookup = key_lookup}},
        .class_name = "things",
        .class_doc = "Things",
        .entries_doc = "Every thing",
        .extra_members = extras,
        .extra_count = 1,
    };
    EXPECT_EQ(obj_new_collection(nullptr, nullptr, "x"), nullptr);
    obj_node_t *a = obj_new_collection(&desc, nullptr, "a");
    obj_node_t *b = obj_new_collection(&desc, nullptr, "b");
    ASSERT_NE(a, nullptr);
    const obj_class_t *cls = obj_class(a);
    EXPECT_EQ(cls, obj_class(b));
    obj_free(a);
    obj_free(b);
    EXPECT_STREQ(cls->name, "things");
    EXPECT_STREQ(cls->doc, "Things");
    ASSERT_EQ(cls->count, 2u);
    EXPECT_STREQ(cls->members[0].name, "entries");
    EXPECT_STREQ(cls->members[0].doc, "Every thing");
    EXPECT_EQ(cls->members[0].collection, &desc.collection);
    EXPECT_STREQ(cls->members[1].name, "size");
    EXPECT_EQ(obj_class_collection_member(cls), &cls->members[0]);
    char msg[160];
    EXPECT_EQ(obj_class_validate(cls, msg, sizeof msg), 0) << msg;

    const obj_member_t *count = obj_count_member();
    EXPECT_STREQ(count->name, "count");
    EXPECT_EQ(count->value_kind, VK_UINT);
    EXPECT_EQ(count->width, 4);
    EXPECT_EQ(count->setter, nullptr);
}

}  // namespace
