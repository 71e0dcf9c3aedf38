// The predecode pool: lookup, recycling, store invalidation through the
// memory map's code-page tracking, thrash demotion, map changes and the
// "predecode" object.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/scheduler/scheduler_slice.h"

namespace {

constexpr uint32_t RAM_PAGES = 64;
constexpr uint32_t G = 0x1000;  // guest page size

// The pool, its settings and counters, the active map and the current block are globals shared by
// all tests. SetUp brings them to a known state and TearDown removes what would point into a
// finished test.
class PredecodeTest : public ::testing::Test {
protected:
    memory_t *map = nullptr;

    void SetUp() override
    {
        predecode_set_pool_cap(2048);  // drops and frees the blocks of earlier tests
        // The tests below compute with these values: 2048 blocks, a limit of 32 stores, a window
        // of 4096 lookups, a hold of 65536 lookups and 64 retired instructions to pay for one
        // store.
        predecode_settings = predecode_settings_t{1, 2, 2048, 32, 4096, 65536, 64, 0};
        map = memory_new(32, RAM_PAGES * G, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        for (uint32_t i = 0; i < RAM_PAGES; i++)
            memory_map_ram_page(i, page(i), true);
        predecode_install_store_hook();
        // Clears the counters along with the blocks, which lets the tests expect absolute counts
        // such as allocs == 1.
        predecode_drop_all();
    }

    void TearDown() override
    {
        // Blocks refer to host pages inside the map, so they go before the map is freed.
        predecode_set_pool_cap(2048);
        predecode_current_block = nullptr;
        // A test may have pointed scheduler_slice.remaining at one of its local variables, which
        // no longer exists here.
        scheduler_slice = scheduler_slice_t{};
        memory_free(map);
        memory_set_active(nullptr);
        memory_set_code_write_hook(nullptr);
    }

    uint8_t *page(uint32_t i) { return memory_buffer_ptr(map, i * G); }

    // Uses the page's RAM offset as its guest address, the plain mapping. Tests that need another
    // guest address call predecode_lookup_block themselves.
    predecode_block_t *lookup(uint32_t i, uint32_t family = PREDECODE_FAMILY_68K)
    {
        return predecode_lookup_block(page(i), i * G, family);
    }

    // Stops before the sentinel behind the last entry. A 4 KiB page has 2048 entries for the 68K,
    // one per 2 bytes, and 1024 for PowerPC, one per 4 bytes.
    static void fill_ids(predecode_block_t *b, uint16_t id)
    {
        int n = b->family == PREDECODE_FAMILY_PPC ? PREDECODE_ENTRIES_PPC : PREDECODE_ENTRIES_68K;
        for (int i = 0; i < n; i++)
            b->entries[i].id = id;
    }

    // Indices of the entries whose id was reset, as "first-last".
    static std::string reset_range(const predecode_block_t *b)
    {
        // Only the outer bounds are reported, so entries between them that kept their id do not
        // show. With no reset entry the result is "-1--1".
        int n = b->family == PREDECODE_FAMILY_PPC ? PREDECODE_ENTRIES_PPC : PREDECODE_ENTRIES_68K;
        int first = -1, last = -1;
        for (int i = 0; i < n; i++)
            if (b->entries[i].id == 0) {
                if (first < 0)
                    first = i;
                last = i;
            }
        return std::to_string(first) + "-" + std::to_string(last);
    }
};

TEST_F(PredecodeTest, ALookupCreatesABlockThatLaterLookupsAndThePageHashFind)
{
    predecode_block_t *b = lookup(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->host_page, page(3));
    EXPECT_EQ(b->guest_page, 3 * G);
    // The slot is the page's index in RAM: 0x3000 / 0x1000 = 3.
    EXPECT_EQ(b->slot, 3u);
    EXPECT_EQ(b->entries[0].id, 0);
    EXPECT_EQ(b->entries[PREDECODE_ENTRIES_68K].id, PREDECODE_ID_SENTINEL);
    EXPECT_TRUE(memory_code_page_flags(page(3)));
    EXPECT_EQ(memory_fast_write_super[3], 0u);  // stores now take the slow path
    EXPECT_EQ(predecode_block_count(), 1u);
    EXPECT_EQ(predecode_counters.allocs, 1u);

    b->entries[5].id = 400;
    EXPECT_EQ(lookup(3), b);
    EXPECT_EQ(b->entries[5].id, 400);  // kept: same guest page
    EXPECT_EQ(predecode_find_block(page(3), 3 * G, PREDECODE_FAMILY_68K), b);
    // Two calls of lookup and one of predecode_find_block, which counts as a lookup too.
    EXPECT_EQ(predecode_counters.lookups, 3u);
    EXPECT_EQ(predecode_counters.allocs, 1u);

    predecode_block_t *ppc = lookup(4, PREDECODE_FAMILY_PPC);
    ASSERT_NE(ppc, nullptr);
    // The sentinel sits behind the last entry of the block's own family, here at index 1024, and
    // the entry after it stays 0.
    EXPECT_EQ(ppc->entries[PREDECODE_ENTRIES_PPC].id, PREDECODE_ID_SENTINEL);
    EXPECT_EQ(ppc->entries[PREDECODE_ENTRIES_PPC + 1].id, 0);
}

TEST_F(PredecodeTest, AnotherGuestAddressForTheSamePageDecodesAgain)
{
    predecode_block_t *b = lookup(2);
    fill_ids(b, 7);
    // The same host page seen at a second guest address keeps its block, but the ids decoded for
    // the old address are discarded.
    EXPECT_EQ(predecode_lookup_block(page(2), 0x40002000, PREDECODE_FAMILY_68K), b);
    EXPECT_EQ(b->guest_page, 0x40002000u);
    EXPECT_EQ(b->entries[100].id, 0);
    EXPECT_EQ(b->entries[PREDECODE_ENTRIES_68K].id, PREDECODE_ID_SENTINEL);
    EXPECT_EQ(predecode_counters.realiases, 1u);
    // The hash entry no longer answers for the old guest page.
    EXPECT_EQ(predecode_find_block(page(2), 2 * G, PREDECODE_FAMILY_68K), b);
    // Asking for the old guest page moved the block back to it, which is a second realias and not
    // a hit.
    EXPECT_EQ(predecode_counters.realiases, 2u);
}

TEST_F(PredecodeTest, StoresResetTheEntriesThatMayCoverTheStoredBytes)
{
    // A 68K store also resets the 11 entries before the first stored word, because an instruction
    // that starts there may reach into it. Offset 100 is entry 50, so 39 to 50 are reset; offset
    // 10 is entry 5 and the range stops at 0. PowerPC entries cover just their own 4 bytes: offset
    // 102 with length 4 touches bytes 102 to 105, entries 25 and 26.
    const struct {
        uint32_t family;
        uint32_t offset;
        size_t length;
        const char *reset;
    } cases[] = {
        {PREDECODE_FAMILY_68K, 10, 1, "0-5"},
        {PREDECODE_FAMILY_68K, 100, 1, "39-50"},
        {PREDECODE_FAMILY_68K, 22, 4, "0-12"},
        {PREDECODE_FAMILY_68K, 4094, 2, "2036-2047"},
        {PREDECODE_FAMILY_68K, 4000, 500, "1989-2047"},  // clipped to the page
        {PREDECODE_FAMILY_PPC, 100, 4, "25-25"},
        {PREDECODE_FAMILY_PPC, 102, 4, "25-26"},
        {PREDECODE_FAMILY_PPC, 4092, 64, "1023-1023"},
    };
    for (const auto &c : cases) {
        predecode_block_t *b = lookup(5, c.family);
        ASSERT_NE(b, nullptr);
        fill_ids(b, 9);
        uint64_t before = predecode_counters.invalidations;
        predecode_store_hook(page(5) + c.offset, c.length);
        EXPECT_EQ(reset_range(b), c.reset) << c.offset << "+" << c.length;
        // One store counts as one invalidation, however many entries it resets.
        EXPECT_EQ(predecode_counters.invalidations, before + 1);
        // Relies on PREDECODE_FAMILY_68K being 0. In a PowerPC block the place of the 68K sentinel
        // has to read 0.
        EXPECT_EQ(b->entries[PREDECODE_ENTRIES_68K].id, c.family ? 0 : PREDECODE_ID_SENTINEL);
        // Page 5 serves every case, so its block must go before the next case asks for it, perhaps
        // with the other family.
        predecode_drop_all();
    }

    // Nothing decoded there yet, or nothing stored: no invalidation counted.
    predecode_block_t *b = lookup(5);
    // The first store is counted in b->stores although no entry had an id to lose; the one of
    // length 0 is not counted at all.
    predecode_store_hook(page(5) + 64, 4);
    predecode_store_hook(page(5) + 64, 0);
    EXPECT_EQ(predecode_counters.invalidations, 0u);
    EXPECT_EQ(b->stores, 1u);
}

TEST_F(PredecodeTest, AGuestStoreReachesThePoolBeforeTheBytesChange)
{
    predecode_block_t *b = lookup(6);
    fill_ids(b, 9);
    memory_cpu_write_16(6 * G + 0x200, 0x4E75);
    // Offset 0x200 is entry 256, and 256 - 11 = 245.
    EXPECT_EQ(reset_range(b), "245-256");
    EXPECT_EQ(memory_load_be<uint16_t>(page(6) + 0x200), 0x4E75u);
    EXPECT_EQ(predecode_counters.invalidations, 1u);

    // Host-side changes (DMA, pokes) are reported the same way.
    fill_ids(b, 9);
    // The ids were filled in again first; otherwise the entries reset by the earlier store would
    // stretch the reported range to 245-1024.
    memory_host_write_notify(page(6) + 0x800, 2);
    EXPECT_EQ(reset_range(b), "1013-1024");

    // A released page is no longer code: its stores reach nobody.
    predecode_block_release(b);
    EXPECT_FALSE(memory_code_page_flags(page(6)));
    EXPECT_EQ(predecode_block_count(), 0u);
    // This count goes on across tests, so it is compared with its value just before the store.
    uint64_t writes = memory_code_write_count;
    memory_cpu_write_8(6 * G + 0x10, 1);
    EXPECT_EQ(memory_code_write_count, writes);
}

TEST_F(PredecodeTest, AFullPoolRecyclesItsBlocksRoundRobin)
{
    // 16 is the smallest cap that is accepted, which keeps the number of pages needed to fill the
    // pool low.
    ASSERT_EQ(predecode_set_pool_cap(16), 0);
    predecode_block_t *first = lookup(0);
    uint32_t serial = first->serial;
    for (uint32_t i = 1; i < 16; i++)
        ASSERT_NE(lookup(i), nullptr);
    EXPECT_EQ(predecode_counters.evictions, 0u);

    // The 17th page finds no free block and takes over the one handed out first. The serial rises
    // by one for each assignment: 15 for pages 1 to 15 and one more here.
    predecode_block_t *b = lookup(16);
    EXPECT_EQ(b, first);
    EXPECT_EQ(b->host_page, page(16));
    EXPECT_EQ(b->serial, serial + 16);  // a running count
    EXPECT_EQ(predecode_counters.evictions, 1u);
    EXPECT_EQ(predecode_block_count(), 16u);
    EXPECT_FALSE(memory_code_page_flags(page(0)));

    // Page 0 comes back in the next block in turn, the one of page 1.
    predecode_block_t *again = lookup(0);
    EXPECT_EQ(again->host_page, page(0));
    EXPECT_EQ(lookup(1)->host_page, page(1));
    // One eviction for page 16, one when page 0 took the block of page 1, and one when page 1 took
    // the next block.
    EXPECT_EQ(predecode_counters.evictions, 3u);

    EXPECT_EQ(predecode_set_pool_cap(15), -22);
    EXPECT_EQ(predecode_set_pool_cap(65537), -22);
    // A refused cap leaves the setting as it was.
    EXPECT_EQ(predecode_settings.pool_cap, 16u);
}

TEST_F(PredecodeTest, APageWrittenMoreThanItRunsIsHeldBackForLonger)
{
    predecode_block_t *b = lookup(7);
    // Demotion needs two things at once: more than 32 stores in the window, and stores x 64 above
    // the instructions retired. These 32 stores miss the first condition.
    for (int i = 0; i < 32; i++)
        predecode_store_hook(page(7) + 0x40, 2);
    EXPECT_FALSE(b->demoted);  // at the limit, not past it
    // The 33rd store passes the limit, but 33 x 64 = 2112 is not above 2112.
    b->retired = 33 * 64;
    predecode_store_hook(page(7) + 0x40, 2);
    EXPECT_FALSE(b->demoted);  // it ran enough to pay for the stores
    // With the 34th store 34 x 64 = 2176 is above 2111, so the block is demoted.
    b->retired = 33 * 64 - 1;
    predecode_store_hook(page(7) + 0x40, 2);
    EXPECT_TRUE(b->demoted);

    // The hash no longer answers; the lookup releases it and holds the page.
    EXPECT_EQ(predecode_find_block(page(7), 7 * G, PREDECODE_FAMILY_68K), nullptr);
    EXPECT_EQ(predecode_counters.demotions, 1u);
    EXPECT_EQ(predecode_block_count(), 0u);
    // The hold is measured in lookups, not in time, and starts at the lookup that released the
    // block.
    uint64_t demoted_at = predecode_counters.lookups;
    EXPECT_EQ(lookup(7), nullptr);
    EXPECT_EQ(predecode_counters.lookup_held, 1u);
    EXPECT_NE(lookup(8), nullptr);  // other pages are not affected

    // Each call raises the clock before it is compared. From demoted_at + 65534 the next lookup
    // sees 65535 and is refused, and the one after it sees 65536 and succeeds.
    predecode_counters.lookups = demoted_at + 65536 - 2;
    EXPECT_EQ(lookup(7), nullptr);  // the clock reaches demoted_at + 65535
    b = lookup(7);
    ASSERT_NE(b, nullptr);

    // A second demotion holds it twice as long.
    b->demoted = 1;
    EXPECT_EQ(lookup(7), nullptr);
    demoted_at = predecode_counters.lookups;
    // Twice 65536 is 131072, and again the last refused lookup is the one that sees one less.
    predecode_counters.lookups = demoted_at + 131072 - 2;
    EXPECT_EQ(lookup(7), nullptr);
    EXPECT_NE(lookup(7), nullptr);
    EXPECT_EQ(predecode_counters.demotions, 2u);
}

TEST_F(PredecodeTest, ThrashAccountingCountsWindowsAndTheRunningSlice)
{
    predecode_block_t *b = lookup(9);
    int remaining = 1000;
    scheduler_slice.remaining = &remaining;
    // Only for the current block does the running slice's use count as instructions retired.
    predecode_current_block = b;
    // 5000 is more than the window of 4096 lookups, so the store below starts the counts afresh
    // and takes the snapshot of the slice's remaining budget.
    predecode_counters.lookups += 5000;  // past the window: a new one begins
    predecode_store_hook(page(9), 1);
    EXPECT_EQ(b->budget_snapshot, 1000u);
    EXPECT_EQ(b->stores, 1u);
    EXPECT_EQ(b->window_start, (uint32_t)predecode_counters.lookups);

    // Retired in the window: what the executors counted plus what the running
    // slice has used since the snapshot.
    b->retired = 2000;
    // 1000 - 888 = 112 instructions used since the snapshot, which makes 2112 with the 2000
    // already counted.
    remaining = 888;
    for (int i = 0; i < 32; i++)
        predecode_store_hook(page(9), 1);
    EXPECT_EQ(b->stores, 33u);
    EXPECT_FALSE(b->demoted);  // 33 x 64 = 2112 is not above 2000 + 112
    // The 34th store brings the cost to 34 x 64 = 2176, above 2112.
    predecode_store_hook(page(9), 1);
    EXPECT_TRUE(b->demoted);
}

TEST_F(PredecodeTest, PowerPCPagesThatOnlyTakeDataAreReleasedAtOnce)
{
    predecode_block_t *b = lookup(10, PREDECODE_FAMILY_PPC);
    // 33 stores are one past the limit. Nothing has been executed from the page, so the block is
    // given up without a demotion and the page may be decoded again right away.
    for (int i = 0; i < 33; i++)
        predecode_store_hook(page(10) + 8 * i, 4);
    EXPECT_EQ(b->host_page, nullptr);
    EXPECT_EQ(predecode_counters.data_releases, 1u);
    EXPECT_EQ(predecode_counters.demotions, 0u);
    EXPECT_NE(lookup(10, PREDECODE_FAMILY_PPC), nullptr);  // not held

    // The block that runs keeps its page.
    b = lookup(11, PREDECODE_FAMILY_PPC);
    // Releasing the block that is being executed would take the page away under the executor, so
    // being current protects it from the same 33 stores.
    predecode_current_block = b;
    for (int i = 0; i < 33; i++)
        predecode_store_hook(page(11), 4);
    EXPECT_EQ(b->host_page, page(11));
}

TEST_F(PredecodeTest, ALongRunningClockDoesNotHoldPagesThatWereNeverDemoted)
{
    // Beyond 2^31 a signed 32-bit difference between the clock and zero turns negative, which must
    // not be taken for a hold that still has time to run.
    predecode_counters.lookups = 0x80000005;
    EXPECT_NE(lookup(12), nullptr);
    EXPECT_EQ(predecode_counters.lookup_held, 0u);
}

TEST_F(PredecodeTest, ANewMemoryMapDropsEveryBlock)
{
    predecode_block_t *b = lookup(1);
    ASSERT_NE(b, nullptr);
    memory_t *other =
        memory_new(32, RAM_PAGES * G, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // The hash entry is stale: the executors go to the pool, which drops all.
    EXPECT_EQ(predecode_find_block(page(1), G, PREDECODE_FAMILY_68K), nullptr);
    EXPECT_EQ(predecode_counters.lookup_noregion, 1u);
    // One and not two: dropping the blocks also cleared the count of the first lookup.
    EXPECT_EQ(predecode_counters.lookups, 1u);
    EXPECT_EQ(predecode_block_count(), 0u);

    uint8_t *host = memory_buffer_ptr(other, 0x3000);
    predecode_block_t *fresh = predecode_lookup_block(host, 0x3000, PREDECODE_FAMILY_68K);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(predecode_block_count(), 1u);
    EXPECT_EQ(b->host_page, nullptr);  // released, kept for reuse
    memory_free(other);
    // Makes the fixture's map active again, since the one just freed had replaced it.
    memory_set_active(map);
}

TEST_F(PredecodeTest, SwitchingOffRefusesLookupsAndEmptiesTheHash)
{
    predecode_block_t *b = lookup(2);
    // Bit 0 alone decides: 2 means off and 3 means on.
    predecode_set_enabled(2);
    EXPECT_FALSE(predecode_enabled());
    EXPECT_EQ(predecode_page_hash[predecode_hash_index(page(2))], nullptr);
    EXPECT_EQ(lookup(2), nullptr);
    predecode_set_enabled(3);
    // The block survived in the pool while lookups were refused, so the same one comes back.
    EXPECT_EQ(lookup(2), b);

    // A local variable lies outside guest RAM, so the pool has no page to attach a block to.
    int outside = 0;
    EXPECT_EQ(predecode_lookup_block((uint8_t *)&outside, 0, PREDECODE_FAMILY_68K), nullptr);
    EXPECT_EQ(predecode_counters.lookup_noregion, 1u);
}

// ---- The "predecode" object -------------------------------------------------

class PredecodeObjectTest : public PredecodeTest {
protected:
    void SetUp() override
    {
        PredecodeTest::SetUp();
        // Runs after the base SetUp for every test, which is possible because a repeated call adds
        // no second object.
        predecode_install();
    }

    // The caller owns the returned value and has to free it.
    static value_t get(const char *path) { return obj_ref_get(obj_resolve_path(emu(), path)); }

    static uint64_t get_u(const char *path)
    {
        value_t v = get(path);
        EXPECT_EQ(v.kind, VK_UINT) << path << ": " << (value_text(&v) ? value_text(&v) : "");
        // The number is copied out before value_free ends the value's life.
        uint64_t u = v.u;
        value_free(&v);
        return u;
    }

    // The error text of an assignment, "" when it succeeds.
    static std::string set(const char *path, uint64_t x)
    {
        value_t r = obj_ref_set(obj_resolve_path(emu(), path), val_uint(8, x));
        // The error text belongs to the value, so it is copied into the string before the value is
        // freed.
        std::string text = r.kind == VK_ERROR ? r.err : "";
        value_free(&r);
        return text;
    }

    static std::string call(const char *path, int argc, value_t *args)
    {
        // The methods print their result, so the text to compare comes from stdout and not from
        // the returned value.
        testing::internal::CaptureStdout();
        value_t r = obj_call(obj_resolve_path(emu(), path), argc, args);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(r.kind, VK_ERROR) << path;
        value_free(&r);
        return out;
    }
};

TEST_F(PredecodeObjectTest, TheClassIsValidAndHangsUnderTheRoot)
{
    obj_node_t *node = obj_child_by_name(emu(), "predecode");
    ASSERT_NE(node, nullptr);
    char why[200];
    EXPECT_EQ(obj_class_validate(obj_class(node), why, sizeof why), 0) << why;
    EXPECT_STREQ(obj_label(node), "Predecode");
    EXPECT_EQ(obj_category(node), OBJ_CATEGORY_ADVANCED);
    predecode_install();  // once only
    int count = 0;
    // The callback captures nothing; the counter reaches it through the void pointer.
    obj_foreach_child(
        emu(),
        [](obj_node_t *, obj_node_t *c, void *n) {
            *(int *)n += std::string(obj_name(c)) == "predecode";
        },
        &count);
    EXPECT_EQ(count, 1);
}

TEST_F(PredecodeObjectTest, SettingsAndCounters)
{
    EXPECT_EQ(get_u("predecode.pool_cap"), 2048u);
    EXPECT_EQ(get_u("predecode.thrash_window"), 4096u);
    lookup(1);
    lookup(2);
    lookup(2);
    EXPECT_EQ(get_u("predecode.blocks"), 2u);
    EXPECT_EQ(get_u("predecode.lookups"), 3u);
    EXPECT_EQ(get_u("predecode.allocs"), 2u);
    memory_cpu_write_8(2 * G, 0);
    // Compared with the global count and not with 1, because earlier tests may have raised it.
    EXPECT_EQ(get_u("predecode.suppressed_writes"), memory_code_write_count);

    EXPECT_EQ(set("predecode.enabled", 3), "");
    // Only bit 0 of the 3 is kept, so it reads back as 1.
    EXPECT_EQ(get_u("predecode.enabled"), 1u);
    EXPECT_EQ(set("predecode.demote_hold", 1000), "");
    EXPECT_EQ(predecode_settings.demote_hold, 1000u);

    // elide clamps and drops every block with the counters.
    EXPECT_EQ(set("predecode.elide", 7), "");
    EXPECT_EQ(get_u("predecode.elide"), 2u);
    EXPECT_EQ(get_u("predecode.blocks"), 0u);
    EXPECT_EQ(get_u("predecode.lookups"), 0u);

    EXPECT_EQ(set("predecode.pool_cap", 8),
              "predecode.pool_cap: pool_cap must be 16..65536 blocks");
    EXPECT_EQ(set("predecode.pool_cap", 64), "");
    EXPECT_EQ(predecode_settings.pool_cap, 64u);
    // The counters are read-only. Any error text will do here.
    EXPECT_NE(set("predecode.lookups", 1), "");

    lookup(3);
    call("predecode.reset", 0, nullptr);
    EXPECT_EQ(get_u("predecode.blocks"), 0u);
    EXPECT_EQ(get_u("predecode.allocs"), 0u);
}

TEST_F(PredecodeObjectTest, TheHistogramListsTheMostDecodedIdsAndConsumesThem)
{
    m68k_handler_attrs_init();  // gives the 68K ids their names
    for (int i = 0; i < 3; i++)
        predecode_hist_count(PREDECODE_FAMILY_68K, 328);
    predecode_hist_count(PREDECODE_FAMILY_68K, 1);
    // Ids are taken modulo 0x10000, so 0x10005 is counted as 5.
    predecode_hist_count(PREDECODE_FAMILY_68K, 0x10000 + 5);  // folds to 5
    EXPECT_EQ(predecode_counters.decodes, 5u);

    value_t two = val_uint(4, 2);
    // Percentages refer to all five decodes, also when the list is cut to two: 3 / 5 = 60%. Ids 1
    // and 5 tie with one decode each, and the lower id comes first.
    EXPECT_EQ(call("predecode.hist", 1, &two), "68k: 5 decoded entries\n"
                                               "   60.0%         3  328   MOVE_B_D+1 (nf)\n"
                                               "   20.0%         1  1     cross\n");
    // What is left: the id 5, which has no name.
    EXPECT_EQ(call("predecode.hist", 0, nullptr), "68k: 1 decoded entries\n"
                                                  "  100.0%         1  5     ?\n");
    EXPECT_EQ(call("predecode.hist", 0, nullptr), "");

    predecode_hist_count(PREDECODE_FAMILY_PPC, 12);
    EXPECT_EQ(call("predecode.hist", 0, nullptr),
              "ppc: 1 decoded entries\n  100.0%         1  12    ?\n");
    predecode_hist_count(PREDECODE_FAMILY_PPC, 12);
    // Dropping the blocks empties the histogram too, so the decode just counted is not listed.
    predecode_drop_all();
    EXPECT_EQ(call("predecode.hist", 0, nullptr), "");
}

}  // namespace
