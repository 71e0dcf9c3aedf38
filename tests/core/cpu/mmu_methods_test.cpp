// The shared inspection machinery over a scripted lookup: argument reading,
// the translate and walk values, the map scan and peek's checks.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cpu/mmu_methods.h"

namespace {

// A lookup answering from a page table the test fills (4 KB pages).
struct Script {
    struct Page {
        uint32_t phys;
        const char *via;
        const char *access;
    };
    // Keyed by page number, address >> 12, so key 5 answers for 0x5000 to 0x5FFF. An address
    // without an entry is a miss.
    std::map<uint32_t, Page> pages;
    int32_t shift = 0;  // what the record reports
    bool steps = false;
    // One entry per lookup, in call order: the address in decimal, then S or U, then F for a
    // fetch. Its length shows how many lookups a scan made.
    std::vector<std::string> calls;

    // Answers from pages and logs the call. A miss leaves the record zeroed apart from the shift,
    // so valid stays false and via and access stay null.
    static void lookup(void *user, uint32_t address, bool supervisor, bool fetch, mmu_lookup_t *out,
                       mmu_walk_trace_t *trace)
    {
        Script *s = static_cast<Script *>(user);
        s->calls.push_back(std::to_string(address) + (supervisor ? " S" : " U") +
                           (fetch ? " F" : ""));
        EXPECT_FALSE(out->valid) << "the record starts zeroed";
        auto it = s->pages.find(address >> 12);
        // Set before the search so that a miss reports its granule too and the map scan can step
        // over it at that size. A hit assigns the whole record, so the shift is repeated there.
        out->page_shift = s->shift;
        if (it != s->pages.end())
            *out = {it->second.phys + (address & 0xFFF),
                    true,
                    it->second.via,
                    nullptr,
                    it->second.access,
                    s->shift};
        if (s->steps) {
            mmu_trace_step_t *st = mmu_trace_step(trace, "level");
            mmu_trace_hex(st, "addr", 0x1000);
            mmu_trace_dec(st, "index", 7);
            mmu_trace_flag(st, "wp", true);
            mmu_trace_text(st, "type", nullptr);
            mmu_trace_fault(st, "invalid");
        }
    }

    // Gives peek the low size bytes of 0x12345678, so size 2 reads 0x5678. Status is written only
    // for physical $BAD and is otherwise left untouched.
    static void read(value_t *status, void *, uint32_t address, int size, bool physical,
                     uint32_t *out)
    {
        if (physical && address == 0xBAD)
            *status = val_error("peek: nothing at physical $%08X", address);
        *out = 0x12345678u & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    }
};

std::string text(const value_t &v, const char *key)
{
    const value_t *e = value_map_get(&v, key);
    return e && value_text(e) ? value_text(e) : "<none>";
}

uint64_t number(const value_t &v, const char *key)
{
    const value_t *e = value_map_get(&v, key);
    return e ? value_to_uint(e, nullptr) : ~0ull;
}

// Owns the argument values of one call and frees them with itself. Copying is deleted because two
// owners would free the same values; the braces in the case tables construct each Args in place.
struct Args {
    std::vector<value_t> v;
    Args(std::initializer_list<value_t> list) : v(list) {}
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    ~Args()
    {
        for (value_t &x : v)
            value_free(&x);
    }
    int argc() const { return (int)v.size(); }
    const value_t *argv() const { return v.data(); }
};

TEST(MmuInspect, TranslateAndWalkValues)
{
    Script s;
    s.pages[5] = {0x9000, "tt", "ro"};
    value_t r;
    Args unmapped{val_uint(4, 0x4000)};
    // The bool after the script is the supervisor default. The scripted miss leaves via null, yet
    // the result says "page", while phys and access are left out of the map altogether.
    mmu_inspect_translate(&r, Script::lookup, &s, true, unmapped.argc(), unmapped.argv());
    EXPECT_FALSE(value_map_get(&r, "valid")->b);
    EXPECT_EQ(text(r, "via"), "page");
    EXPECT_EQ(value_map_get(&r, "phys"), nullptr);
    EXPECT_EQ(value_map_get(&r, "access"), nullptr);
    EXPECT_EQ(value_map_get(&r, "space"), nullptr);
    value_free(&r);

    // A second argument counts only when it is a bool.
    Args mapped{val_uint(4, 0x5123), val_uint(4, 0), val_bool(1)};
    // The integer 0 in the supervisor place is passed over, so the default of true stands, and the
    // bool after it selects a fetch: the log ends in "S F". Page 5 maps to 0x9000, so 0x5123 gives
    // 0x9000 + 0x123 = 0x9123.
    mmu_inspect_translate(&r, Script::lookup, &s, true, mapped.argc(), mapped.argv());
    EXPECT_EQ(s.calls.back(), std::to_string(0x5123) + " S F");
    EXPECT_EQ(number(r, "phys"), 0x9123u);
    EXPECT_TRUE(value_map_get(&r, "phys")->flags & VF_HEX);
    EXPECT_EQ(text(r, "via"), "tt");
    EXPECT_EQ(text(r, "access"), "ro");
    EXPECT_EQ(value_map_get(&r, "space"), nullptr);
    value_free(&r);

    mmu_inspect_walk(&r, Script::lookup, &s, false, unmapped.argc(), unmapped.argv());
    const value_t *steps = value_map_get(&r, "steps");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->kind, (uint32_t)VK_LIST);
    EXPECT_EQ(steps->list.count, 0u);
    value_free(&r);

    s.steps = true;
    mmu_inspect_walk(&r, Script::lookup, &s, false, unmapped.argc(), unmapped.argv());
    steps = value_map_get(&r, "steps");
    ASSERT_EQ(steps->list.count, 1u);
    const value_t &step = steps->list.items[0];
    EXPECT_EQ(text(step, "step"), "level");
    EXPECT_EQ(text(step, "outcome"), "fault");
    EXPECT_EQ(text(step, "reason"), "invalid");
    EXPECT_EQ(text(step, "type"), "");
    EXPECT_TRUE(value_map_get(&step, "addr")->flags & VF_HEX);
    EXPECT_FALSE(value_map_get(&step, "index")->flags & VF_HEX);
    EXPECT_EQ(value_map_get(&step, "wp")->kind, (uint32_t)VK_BOOL);
    value_free(&r);
}

// The trace has fixed room: steps past MMU_TRACE_STEPS give null, and fields past MMU_TRACE_FIELDS
// are dropped with the count held at the limit, so a long walk is cut short instead of overrunning
// the arrays.
TEST(MmuInspect, TraceKeepsToItsBounds)
{
    mmu_walk_trace_t trace{};
    for (int i = 0; i < MMU_TRACE_STEPS; i++)
        ASSERT_NE(mmu_trace_step(&trace, "s"), nullptr);
    EXPECT_EQ(mmu_trace_step(&trace, "s"), nullptr);
    mmu_trace_step_t *st = &trace.steps[0];
    for (int i = 0; i < MMU_TRACE_FIELDS + 3; i++)
        mmu_trace_dec(st, "f", (uint32_t)i);
    EXPECT_EQ(st->field_count, MMU_TRACE_FIELDS);
    EXPECT_EQ(mmu_trace_step(nullptr, "s"), nullptr);
    mmu_trace_hex(nullptr, "f", 1);  // ignored
}

// Pages join when address and physical address advance together and the access is the same. In the
// gap case 0xA000 is 0x8000 + 0x2000, so the physical offset still fits and the unmapped page 2
// alone splits the run. Limit 1 takes the same pages and drops the second run.
TEST(MmuInspect, MapRuns)
{
    struct Case {
        const char *what;
        std::map<uint32_t, Script::Page> pages;
        uint64_t limit;
        std::vector<std::pair<uint64_t, uint64_t>> runs;  // start, size
    } cases[] = {
        {"consecutive pages join",
         {{1, {0x8000, "page", "rw"}}, {2, {0x9000, "page", "rw"}}},
         512,
         {{0x1000, 0x2000}}},
        {"out of order",
         {{1, {0x9000, "page", "rw"}}, {2, {0x8000, "page", "rw"}}},
         512,
         {{0x1000, 0x1000}, {0x2000, 0x1000}}},
        {"access differs",
         {{1, {0x8000, "page", "rw"}}, {2, {0x9000, "page", "ro"}}},
         512,
         {{0x1000, 0x1000}, {0x2000, 0x1000}}},
        {"a gap",
         {{1, {0x8000, "page", "rw"}}, {3, {0xA000, "page", "rw"}}},
         512,
         {{0x1000, 0x1000}, {0x3000, 0x1000}}},
        {"limit 1",
         {{1, {0x8000, "page", "rw"}}, {3, {0xA000, "page", "rw"}}},
         1,
         {{0x1000, 0x1000}}},
    };
    for (const Case &c : cases) {
        Script s;
        s.pages = c.pages;
        // The order is start, end, supervisor, fetch, limit. The two empty values hold the places
        // of the flags so that a limit can follow.
        Args args{val_uint(4, 0), val_uint(8, 0x10000), val_none(), val_none(),
                  val_uint(4, c.limit)};
        value_t r;
        // The space is 2^32 bytes. The scripts here report shift 0, so the scan falls back on the
        // 12 given here and steps by 4 KB.
        mmu_inspect_map(&r, Script::lookup, &s, true, 1ull << 32, 12, args.argc(), args.argv());
        ASSERT_EQ(r.kind, (uint32_t)VK_LIST) << c.what;
        ASSERT_EQ(r.list.count, c.runs.size()) << c.what;
        for (size_t i = 0; i < c.runs.size(); i++) {
            EXPECT_EQ(number(r.list.items[i], "start"), c.runs[i].first) << c.what;
            EXPECT_EQ(number(r.list.items[i], "size"), c.runs[i].second) << c.what;
        }
        value_free(&r);
    }
}

TEST(MmuInspect, MapGranulesEndsAndErrors)
{
    // A record's own shift sets the step: a 16 MB transparent window is
    // one lookup, not 4096.
    Script s;
    s.shift = 24;
    s.pages[0] = {0, "tt", "rw"};
    Args whole{val_uint(4, 0x800), val_uint(8, 0x3000000)};
    value_t r;
    mmu_inspect_map(&r, Script::lookup, &s, true, 1ull << 32, 12, whole.argc(), whole.argv());
    // The lookups are at 0x800, 0x1000000 and 0x2000000: the first step goes only to the next 16
    // MB boundary, and the two misses report shift 24 as well.
    EXPECT_EQ(s.calls.size(), 3u);
    ASSERT_EQ(r.list.count, 1u);
    EXPECT_EQ(number(r.list.items[0], "start"), 0x800u);
    EXPECT_EQ(number(r.list.items[0], "size"), 0x1000000u - 0x800) << "from start to the boundary";
    value_free(&r);

    // An end beyond the space is cut; the run ends there.
    Script t;
    t.shift = 32;
    t.pages[0xFFFF0] = {0, "identity", "rw"};
    // With shift 32 one record covers the whole space, and its end, 2^32, does not fit in 32 bits.
    // The run is 0x100000000 - 0xFFFF0000 = 0x10000 bytes.
    Args beyond{val_uint(4, 0xFFFF0000u), val_uint(8, 1ull << 40)};
    mmu_inspect_map(&r, Script::lookup, &t, true, 1ull << 32, 12, beyond.argc(), beyond.argv());
    ASSERT_EQ(r.list.count, 1u);
    EXPECT_EQ(number(r.list.items[0], "size"), 0x10000u);
    value_free(&r);

    struct Bad {
        Args args;
        const char *error;
    };
    Bad bad[] = {
        {{val_uint(4, 0), val_uint(8, 0)}, "map: start must be below end"},
        {{val_uint(4, 0x5000), val_uint(8, 0x5000)}, "map: start must be below end"},
        {{val_uint(4, 0), val_uint(8, 0x5000), val_none(), val_none(), val_uint(4, 0)},
         "map: limit must be at least 1"},
    };
    for (const Bad &b : bad) {
        mmu_inspect_map(&r, Script::lookup, &s, true, 1ull << 32, 12, b.args.argc(), b.args.argv());
        EXPECT_STREQ(value_text(&r), b.error);
        value_free(&r);
    }
}

TEST(MmuInspect, PeekAndDescriptorCount)
{
    // Without a size peek reads 4 bytes. In the row with size 3 and space "virtual" both are wrong
    // and the space error is the one reported. The last row expects the reader's own error to be
    // passed on unchanged.
    struct Case {
        Args args;
        const char *error;  // or NULL
        uint64_t value;
        uint8_t width;
    } cases[] = {
        {{val_uint(4, 0x10)}, nullptr, 0x12345678, 4},
        {{val_uint(4, 0x10), val_uint(4, 2)}, nullptr, 0x5678, 2},
        {{val_uint(4, 0x10), val_uint(4, 1), val_str("physical")}, nullptr, 0x78, 1},
        {{val_uint(4, 0x10), val_uint(4, 3)}, "peek: size must be 1, 2 or 4", 0, 0},
        {{val_uint(4, 0x10), val_uint(4, 3), val_str("virtual")},
         "peek: space must be \"logical\" or \"physical\"",
         0,
         0},
        {{val_uint(4, 0xBAD), val_uint(4, 4), val_str("physical")},
         "peek: nothing at physical $00000BAD",
         0,
         0},
    };
    for (const Case &c : cases) {
        value_t r;
        mmu_inspect_peek(&r, Script::read, nullptr, c.args.argc(), c.args.argv());
        if (c.error) {
            EXPECT_STREQ(value_text(&r), c.error);
        } else {
            EXPECT_EQ(r.kind, (uint32_t)VK_UINT);
            EXPECT_EQ(r.u, c.value);
            EXPECT_EQ(r.width, c.width);
            EXPECT_FALSE(r.flags & VF_HEX);
        }
        value_free(&r);
    }

    // A missing count and a count of 0 both mean one descriptor, and 1000 is cut to 256, which
    // bounds the list that one call can produce.
    Args none{val_uint(4, 0)};
    Args zero{val_uint(4, 0), val_uint(4, 0)};
    Args many{val_uint(4, 0), val_uint(4, 1000)};
    Args seven{val_uint(4, 0), val_uint(4, 7)};
    EXPECT_EQ(mmu_inspect_descriptor_count(none.argc(), none.argv()), 1u);
    EXPECT_EQ(mmu_inspect_descriptor_count(zero.argc(), zero.argv()), 1u);
    EXPECT_EQ(mmu_inspect_descriptor_count(many.argc(), many.argv()), 256u);
    EXPECT_EQ(mmu_inspect_descriptor_count(seven.argc(), seven.argv()), 7u);
}

}  // namespace
