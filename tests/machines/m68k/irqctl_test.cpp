// The six members every interrupt controller publishes, over fake chips
// shaped as the RBV (no level map), the OSS (a level map from level 1) and a
// chip with no accessors at all.
#include <gtest/gtest.h>

#include <string>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/value.h"
#include "machines/m68k/irqctl.h"

namespace {

// Each test hands a stack-allocated FakeChip to an object node as its data pointer, and the
// accessors cast that pointer back to report whatever fields the test has set. An accessor table
// joined with the chip's own members by irqctl_table backs each object class. Tests then read
// members by name through Node, which forwards to get, and compare the results with the chip's
// fields. The chip is declared before its Node so that it outlives it.
struct FakeChip {
    uint32_t pending = 0;
    uint32_t enabled = 0;
    int ipl = 0;
    uint32_t level_map[3] = {0x01, 0x06, 0x30};
    int reads = 0;  // order of the pending/enabled calls
    // An accessor stores the counter after incrementing it, so the first call records 1 and 0
    // means it was never called.
    int pending_read_at = 0, enabled_read_at = 0;
};

FakeChip *chip(void *data)
{
    return static_cast<FakeChip *>(data);
}

uint32_t pending(void *c)
{
    chip(c)->pending_read_at = ++chip(c)->reads;
    return chip(c)->pending;
}
uint32_t enabled(void *c)
{
    chip(c)->enabled_read_at = ++chip(c)->reads;
    return chip(c)->enabled;
}
int ipl(void *c)
{
    return chip(c)->ipl;
}
// Must equal the length of level_map, because level_sources indexes the array without a bounds
// check.
int level_count(void *)
{
    return 3;
}
uint32_t level_sources(void *c, int i)
{
    return chip(c)->level_map[i];
}

const irqctl_ops_t rbv_ops = {"RBV", pending, enabled, nullptr, ipl, nullptr, nullptr, 0};
// The closing 1 is the level that map index 0 stands for, so indexes 0 to 2 are listed as levels 1
// to 3.
const irqctl_ops_t oss_ops = {"OSS", pending, enabled, nullptr, ipl, level_count, level_sources, 1};
// Value initialisation leaves the name and every accessor null.
const irqctl_ops_t bare_ops = {};

void get_own(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(1, 7);
}
constexpr obj_member_t own[] = {
    obj_attr("extra", "A chip member after the shared six", VK_UINT, 1, get_own)};

// The classes below keep raw pointers into these arrays, so the arrays need static lifetime and
// must be defined first.
const auto rbv_members = irqctl_table(&rbv_ops, own);
const auto oss_members = irqctl_table(&oss_ops, own);
const auto bare_members = irqctl_table(&bare_ops, own);
const obj_class_t rbv_class = {.name = "irq_controller",
                               .members = rbv_members.data(),
                               .count = rbv_members.size(),
                               .doc = "fake RBV"};
const obj_class_t oss_class = {.name = "irq_controller",
                               .members = oss_members.data(),
                               .count = oss_members.size(),
                               .doc = "fake OSS"};
const obj_class_t bare_class = {.name = "irq_controller",
                                .members = bare_members.data(),
                                .count = bare_members.size(),
                                .doc = "no accessors"};

// A name that matches no member yields a none value, which then fails the caller's checks. Callers
// free the string, list and error results.
value_t get(obj_node_t *node, const char *name)
{
    const obj_class_t *cls = obj_class(node);
    for (size_t i = 0; i < cls->count; i++)
        if (std::string(cls->members[i].name) == name)
            return obj_get_attribute(node, &cls->members[i]);
    return val_none();
}

struct Node {
    obj_node_t *node;
    Node(const obj_class_t *cls, FakeChip *c) : node(obj_new(cls, c, "irq")) {}
    ~Node() { obj_free(node); }
    value_t operator[](const char *name) const { return get(node, name); }
};

TEST(IrqController, RbvShapeActiveIsPendingAndEnabledWithNoLevels)
{
    FakeChip c;
    // Bits 0, 1, 3 and 4 are pending and bits 1, 2 and 3 are enabled; only 1 and 3 are in both,
    // giving 0x0A.
    c.pending = 0x1B;
    c.enabled = 0x0E;
    c.ipl = 2;
    Node n(&rbv_class, &c);
    value_t v = n["chip"];
    EXPECT_STREQ(v.s, "RBV");
    value_free(&v);
    v = n["active"];
    EXPECT_EQ(v.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(v.u, 0x0Au);
    EXPECT_TRUE(v.flags & VF_HEX);
    // The strict comparison also fails if neither accessor ran, since both marks would still be 0.
    EXPECT_LT(c.pending_read_at, c.enabled_read_at);  // pending is read first
    v = n["levels"];
    EXPECT_EQ(v.kind, (uint32_t)VK_LIST);
    EXPECT_EQ(v.list.count, 0u);
    value_free(&v);
    v = n["ipl"];
    EXPECT_EQ(v.u, 2u);
    v = n["extra"];
    EXPECT_EQ(v.u, 7u);
}

TEST(IrqController, OssShapeListsOneEntryPerLevelFromLevelOne)
{
    FakeChip c;
    Node n(&oss_class, &c);
    value_t v = n["levels"];
    ASSERT_EQ(v.kind, (uint32_t)VK_LIST);
    ASSERT_EQ(v.list.count, 3u);
    // For i = 1 the entry must show ipl 2 and sources 0x06. The list is freed only after the loop,
    // as the lookups go into its items.
    for (uint64_t i = 0; i < 3; i++) {
        const value_t *level = value_map_get(&v.list.items[i], "ipl");
        const value_t *sources = value_map_get(&v.list.items[i], "sources");
        ASSERT_TRUE(level && sources);
        EXPECT_EQ(level->u, i + 1);
        EXPECT_EQ(sources->u, c.level_map[i]);
        EXPECT_TRUE(sources->flags & VF_HEX);
    }
    value_free(&v);
}

TEST(IrqController, NegativeIplShowsZeroAndMissingAccessorsAreErrors)
{
    FakeChip c;
    c.ipl = -1;
    Node n(&oss_class, &c);
    value_t v = n["ipl"];
    EXPECT_EQ(v.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(v.u, 0u);

    Node bare(&bare_class, &c);
    struct {
        const char *member;
        const char *error;
    } cases[] = {
        {"pending", "irq controller: no pending accessor"},
        {"enabled", "irq controller: no enabled accessor"},
        {"active", "irq controller: no active accessor"},
        {"ipl", "irq controller: no ipl accessor"},
    };
    for (const auto &k : cases) {
        value_t e = bare[k.member];
        ASSERT_EQ(e.kind, (uint32_t)VK_ERROR) << k.member;
        // A substring search lets the message carry other text around the expected part.
        EXPECT_NE(std::string(e.err).find(k.error), std::string::npos) << e.err;
        value_free(&e);
    }
    v = bare["chip"];
    EXPECT_STREQ(v.s, "");
    value_free(&v);
    // Without a level map the list is empty rather than an error, unlike the four members above.
    v = bare["levels"];
    EXPECT_EQ(v.list.count, 0u);
    value_free(&v);
}

}  // namespace
