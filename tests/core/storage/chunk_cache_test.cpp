/*
 * Exercises a cache of units keyed by name and offset, which fetches missing units through a
 * loader callback, keeps them in memory up to a limit and can move evicted ones to spill files.
 * The loaders write a pattern computed from the offset, so a wrong unit shows up in a byte
 * comparison, and the cache's counters tell which path served a read. Threaded tests cover shared
 * loads and limits under contention; size checks run in child processes because the shared caches
 * read the environment once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/chunk_cache.h"
#include "core/storage/storage_cache.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t KIB64 = 65536;

// Fills a unit with bytes derived from its offset, counting the loads.
struct filler_t {
    // Atomic because several threads may run the loader on one filler; give and fail are plain and
    // may change only while no reader runs.
    std::atomic<int> loads{0};
    uint64_t give = ~uint64_t(0);  // bytes to deliver (all ones: the whole unit)
    int fail = 0;                  // an error to return instead
};

// offset counts in steps of 64 KiB, so units must start at multiples of that to differ. The i >> 8
// term keeps 256-byte blocks from repeating. Example: byte_at(65536, 256) is 13 + 1792 + 1 = 1806,
// low byte 14.
uint8_t byte_at(uint64_t offset, uint64_t i)
{
    return uint8_t((offset >> 16) * 13 + i * 7 + (i >> 8));
}

int64_t fill_loader(void *context, uint64_t offset, uint8_t *buffer, uint64_t unit)
{
    auto *f = static_cast<filler_t *>(context);
    f->loads++;
    if (f->fail)
        return f->fail;
    uint64_t n = std::min(unit, f->give);
    for (uint64_t i = 0; i < n; i++)
        buffer[i] = byte_at(offset, i);
    return int64_t(n);
}

chunk_cache_stats_t stats_of(chunk_cache_t *c)
{
    chunk_cache_stats_t s;
    chunk_cache_stats(c, &s);
    return s;
}

int count_files(const std::string &dir, const char *suffix)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > strlen(suffix) &&
                name.compare(name.size() - strlen(suffix), strlen(suffix), suffix) == 0)
                n++;
        }
        closedir(d);
    }
    return n;
}

TEST(ChunkCache, HitsMissesAndShortUnits)
{
    chunk_cache_t *c = chunk_cache_new(nullptr, 1 << 20, 0);
    filler_t f;
    uint8_t buf[16];
    EXPECT_EQ(chunk_cache_read(c, "a", 0, KIB64, 100, buf, 16, fill_loader, &f), 16);
    EXPECT_EQ(buf[0], byte_at(0, 100));
    // Four bytes are left in the unit; a read does not run on into the next one.
    EXPECT_EQ(chunk_cache_read(c, "a", 0, KIB64, KIB64 - 4, buf, 16, fill_loader, &f), 4);
    EXPECT_EQ(chunk_cache_read(c, "b", 0, KIB64, 0, buf, 16, fill_loader, &f), 16);  // by name
    EXPECT_EQ(f.loads, 2);
    chunk_cache_stats_t s = stats_of(c);
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.misses, 2u);
    EXPECT_EQ(s.loads, 2u);
    EXPECT_EQ(s.memory_bytes, 2 * KIB64);

    // A loader that delivers less: the entry keeps what it got.
    f.give = 1000;
    // 1000 - 990 = 10 bytes remain; from 1000 on the entry has ended and the read gives 0, not an
    // error.
    EXPECT_EQ(chunk_cache_read(c, "a", KIB64, KIB64, 990, buf, 16, fill_loader, &f), 10);
    EXPECT_EQ(chunk_cache_read(c, "a", KIB64, KIB64, 1000, buf, 16, fill_loader, &f), 0);
    EXPECT_EQ(stats_of(c).memory_bytes, 2 * KIB64 + 1000);

    // A failed load is returned and leaves nothing behind.
    f.fail = -EIO;
    EXPECT_EQ(chunk_cache_read(c, "a", 2 * KIB64, KIB64, 0, buf, 16, fill_loader, &f), -EIO);
    f.fail = 0;
    f.give = ~uint64_t(0);
    EXPECT_EQ(chunk_cache_read(c, "a", 2 * KIB64, KIB64, 0, buf, 16, fill_loader, &f), 16);

    chunk_cache_forget_name(c, "a");
    EXPECT_EQ(stats_of(c).memory_bytes, KIB64);
    int before = f.loads;
    EXPECT_EQ(chunk_cache_read(c, "a", 0, KIB64, 0, buf, 16, fill_loader, &f), 16);
    EXPECT_EQ(f.loads, before + 1);
    chunk_cache_free(c);
}

TEST(ChunkCache, MemoryStaysWithinItsLimit)
{
    chunk_cache_t *c = chunk_cache_new(nullptr, 4 * KIB64, 0);
    filler_t f;
    uint8_t buf[4];
    for (uint64_t i = 0; i < 10; i++)
        ASSERT_EQ(chunk_cache_read(c, "n", i * KIB64, KIB64, 0, buf, 4, fill_loader, &f), 4);
    chunk_cache_stats_t s = stats_of(c);
    EXPECT_EQ(s.memory_bytes, 4 * KIB64);
    EXPECT_EQ(s.evictions, 6u);
    // The most recent four are still there; the oldest are gone.
    EXPECT_EQ(chunk_cache_read(c, "n", 9 * KIB64, KIB64, 0, buf, 4, fill_loader, &f), 4);
    EXPECT_EQ(stats_of(c).hits, 1u);
    EXPECT_EQ(chunk_cache_read(c, "n", 0, KIB64, 0, buf, 4, fill_loader, &f), 4);
    EXPECT_EQ(stats_of(c).misses, 11u);

    // An entry larger than the whole limit is still served, then dropped.
    EXPECT_EQ(chunk_cache_read(c, "big", 0, 8 * KIB64, 5 * KIB64, buf, 4, fill_loader, &f), 4);
    EXPECT_EQ(buf[0], byte_at(0, 5 * KIB64));
    chunk_cache_set_limits(c, KIB64, 0);
    EXPECT_LE(stats_of(c).memory_bytes, KIB64);
    chunk_cache_free(c);
}

TEST(ChunkCache, SpillsToOneFilePerNameAndReadsBack)
{
    tqtest::TempDir dir;
    std::string spill = dir.file("cache/chunks");
    chunk_cache_t *c = chunk_cache_new(spill.c_str(), 2 * KIB64, 0);
    filler_t f;
    uint8_t buf[8];
    for (uint64_t i = 0; i < 4; i++) {
        ASSERT_EQ(chunk_cache_read(c, "disk-a", i * KIB64, KIB64, 0, buf, 8, fill_loader, &f), 8);
        ASSERT_EQ(chunk_cache_read(c, "disk-b", i * KIB64, KIB64, 0, buf, 8, fill_loader, &f), 8);
    }
    chunk_cache_stats_t s = stats_of(c);
    // Eight units were read and two still fit in memory, so six were spilled. The spill limit of 0
    // given above did not hold them back.
    EXPECT_EQ(s.spills, 6u);
    EXPECT_EQ(s.spill_bytes, 6 * KIB64);
    EXPECT_EQ(count_files(spill, ".spill"), 2);

    // Back from the spill file, without a load; evicted again, nothing is rewritten.
    int loads = f.loads;
    ASSERT_EQ(chunk_cache_read(c, "disk-a", 0, KIB64, 3, buf, 8, fill_loader, &f), 8);
    EXPECT_EQ(buf[0], byte_at(0, 3));
    EXPECT_EQ(f.loads, loads);
    EXPECT_EQ(stats_of(c).spill_hits, 1u);
    // Memory now holds disk-b's unit 3 and disk-a's unit 0, the read above having pushed out
    // disk-a's unit 3. Units 4, 5 and 6 push out disk-b 3, disk-a 0 and disk-b 4 in turn. disk-a 0
    // is already in its file, so the new spills are disk-a 3, disk-b 3 and disk-b 4.
    for (uint64_t i = 4; i < 7; i++)
        ASSERT_EQ(chunk_cache_read(c, "disk-b", i * KIB64, KIB64, 0, buf, 8, fill_loader, &f), 8);
    s = stats_of(c);
    EXPECT_EQ(s.spills, 6u + 3u);  // the three new ones, not disk-a's first again
    EXPECT_EQ(s.spill_bytes, 9 * KIB64);

    chunk_cache_forget_name(c, "disk-b");
    EXPECT_EQ(count_files(spill, ".spill"), 1);
    EXPECT_EQ(stats_of(c).spill_bytes, 4 * KIB64);  // disk-a 0 to 3

    // A spill limit below what is in use drops every spill file.
    chunk_cache_set_limits(c, 2 * KIB64, KIB64);
    EXPECT_EQ(count_files(spill, ".spill"), 0);
    EXPECT_EQ(stats_of(c).spill_bytes, 0u);
    uint64_t memory = 0, spill_limit = 0;
    chunk_cache_get_limits(c, &memory, &spill_limit);
    EXPECT_EQ(memory, 2 * KIB64);
    EXPECT_EQ(spill_limit, KIB64);
    // Under the limit one more entry fits the spill area, the next does not.
    for (uint64_t i = 10; i < 14; i++)
        ASSERT_EQ(chunk_cache_read(c, "disk-c", i * KIB64, KIB64, 0, buf, 8, fill_loader, &f), 8);
    EXPECT_EQ(stats_of(c).spill_bytes, KIB64);
    chunk_cache_free(c);
    EXPECT_EQ(count_files(spill, ".spill"), 0);
}

TEST(ChunkCache, ImageBudgetKeepsTheLargestEntry)
{
    chunk_cache_t *c = chunk_cache_new(nullptr, 0, 0);
    chunk_cache_set_image_budget(c, 0);
    EXPECT_EQ(chunk_cache_budget(c), 0u);
    filler_t f;
    uint8_t buf[4];
    ASSERT_EQ(chunk_cache_read(c, "x", 0, 3 * KIB64, 0, buf, 4, fill_loader, &f), 4);
    EXPECT_EQ(chunk_cache_budget(c), 3 * KIB64);
    ASSERT_EQ(chunk_cache_read(c, "x", 0, 3 * KIB64, 0, buf, 4, fill_loader, &f), 4);
    EXPECT_EQ(f.loads, 1);                       // kept, though the limit is 0
    // The argument of 4 * 64 KiB gives four slots, and each is as large as the largest entry, 192
    // KiB: 4 * 192 = 768 KiB, which is 12 * 64.
    chunk_cache_set_image_budget(c, 4 * KIB64);  // 4 slots of the largest entry
    EXPECT_EQ(chunk_cache_budget(c), 12 * KIB64);
    chunk_cache_free(c);
}

// Two readers of one missing key: the first loads, the second waits and is
// then served without a load or a hit.
TEST(ChunkCache, ConcurrentReadersShareOneLoad)
{
    chunk_cache_t *c = chunk_cache_new(nullptr, 1 << 20, 0);
    struct gate_t {
        chunk_cache_t *cache;
        std::atomic<int> loads{0};
    } gate{c};
    auto loader = [](void *context, uint64_t offset, uint8_t *buffer, uint64_t unit) -> int64_t {
        auto *g = static_cast<gate_t *>(context);
        g->loads++;
        // Hold the load until the other reader is waiting on it.
        for (;;) {
            chunk_cache_stats_t s;
            // The counters must be readable while a load runs, or this loop would block. If the
            // second reader began a load of its own, waits would stay 0 and both would spin here
            // for good.
            chunk_cache_stats(g->cache, &s);
            if (s.waits == 1)
                break;
            std::this_thread::yield();
        }
        for (uint64_t i = 0; i < unit; i++)
            buffer[i] = byte_at(offset, i);
        return int64_t(unit);
    };
    uint8_t first[4] = {}, second[4] = {};
    std::thread a([&] { chunk_cache_read(c, "k", 0, 1024, 0, first, 4, loader, &gate); });
    // The second reader starts once the first has registered its miss.
    while (stats_of(c).misses == 0)
        std::this_thread::yield();
    std::thread b([&] { chunk_cache_read(c, "k", 0, 1024, 0, second, 4, loader, &gate); });
    a.join();
    b.join();
    EXPECT_EQ(gate.loads, 1);
    EXPECT_EQ(std::memcmp(first, second, 4), 0);
    EXPECT_EQ(second[3], byte_at(0, 3));
    chunk_cache_stats_t s = stats_of(c);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.waits, 1u);
    EXPECT_EQ(s.hits, 0u);
    chunk_cache_free(c);
}

TEST(ChunkCache, ManyThreadsStayCorrectAndBounded)
{
    tqtest::TempDir dir;
    // Room for 8 units in memory and 16 on disk, against 24 offsets under two names, 48 units in
    // all, so eviction, spilling and reloading go on throughout.
    chunk_cache_t *c = chunk_cache_new(dir.file("spill").c_str(), 8 * 4096, 16 * 4096);
    filler_t f;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            // A zero state would stay zero under the xorshift below; an odd factor times 1 to 8 is
            // not zero in 32 bits.
            uint32_t x = 0x9E3779B9u * uint32_t(t + 1);
            uint8_t buf[32];
            for (int i = 0; i < 3000; i++) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                // Units are 4096 bytes long but lie 64 KiB apart, as byte_at derives its pattern
                // from offset >> 16.
                uint64_t unit = (x % 24) * KIB64;
                const char *name = (x >> 8) & 1 ? "p" : "q";
                // At most 3999, which leaves 97 bytes in the unit, so a full 32 bytes are
                // expected.
                uint64_t inside = (x >> 9) % 4000;
                int64_t n =
                    chunk_cache_read(c, name, unit, 4096, inside, buf, sizeof buf, fill_loader, &f);
                if (n != int64_t(std::min<uint64_t>(32, 4096 - inside)) ||
                    buf[0] != byte_at(unit, inside))
                    wrong++;
                // Forgets a name while other threads may be reading it: rounds 0, 500 and so on up
                // to 2500, six times a thread.
                if (i % 500 == 0)
                    chunk_cache_forget_name(c, "q");
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    chunk_cache_stats_t s = stats_of(c);
    EXPECT_LE(s.memory_bytes, 8u * 4096);
    EXPECT_LE(s.spill_bytes, 16u * 4096);
    EXPECT_EQ(s.misses, s.loads);
    chunk_cache_free(c);
}

// The shared caches read their sizes from the environment once, when made;
// each check runs in a fresh process so that the cache is made there.
[[noreturn]] void check_image_cache(const char *mb, uint64_t want)
{
    setenv("TQ_IMAGE_CACHE_MB", mb, 1);
    // Starting at 1 keeps an untouched variable from passing for the expected 0; the exit code
    // carries the verdict to the parent.
    uint64_t limit = 1, spill = 1;
    chunk_cache_get_limits(image_cache_shared(), &limit, &spill);
    exit(limit == want && spill == 0 ? 0 : 1);
}

[[noreturn]] void check_chunk_cache(const char *mb, const char *spill_mb, uint64_t want_limit,
                                    uint64_t want_spill)
{
    if (mb)
        setenv("TQ_CHUNK_CACHE_MB", mb, 1);
    else
        unsetenv("TQ_CHUNK_CACHE_MB");
    setenv("TQ_CHUNK_SPILL_MB", spill_mb, 1);
    uint64_t limit = 0, spill = 1;
    chunk_cache_get_limits(chunk_cache_shared(), &limit, &spill);
    setenv("TQ_CHUNK_CACHE_MB", "9", 1);  // read once only
    uint64_t again = 0;
    chunk_cache_get_limits(chunk_cache_shared(), &again, nullptr);
    exit(limit == want_limit && spill == want_spill && again == limit ? 0 : 1);
}

TEST(ChunkCacheEnvironment, SizesComeFromTheEnvironment)
{
    // This style runs the test binary again for the check instead of merely forking, so no cache
    // made earlier in this process is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty text, trailing letters or a leading blank fall back to 128 MiB, while 0 is taken as
    // a real size.
    struct {
        const char *mb;
        uint64_t limit;
    } images[] = {
        {"", 128ull << 20}, {"12abc", 128ull << 20}, {"7", 7ull << 20},
        {"0", 0},           {" 5", 128ull << 20},
    };
    for (const auto &e : images)
        EXPECT_EXIT(check_image_cache(e.mb, e.limit), ::testing::ExitedWithCode(0), "")
            << "TQ_IMAGE_CACHE_MB='" << e.mb << "'";
    // A malformed spill size counts as 0; with the variable unset the chunk cache gets 64 MiB,
    // half the image cache's default.
    EXPECT_EXIT(check_chunk_cache("3", "x1", 3ull << 20, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(check_chunk_cache(nullptr, "2", 64ull << 20, 2ull << 20),
                ::testing::ExitedWithCode(0), "");

    // Only the name: nothing is made at it.
    tqtest::SavedEnv saved("TQ_STORAGE_CACHE");
    const char *const unset_or_empty[] = {nullptr, ""};
    for (const char *env : unset_or_empty) {
        if (env)
            setenv("TQ_STORAGE_CACHE", env, 1);
        else
            unsetenv("TQ_STORAGE_CACHE");
        EXPECT_EQ(storage_cache_dir(), "/tmp/tq-image-ro");
    }
    // Unlike the cache sizes, the directory is looked up anew after the variable changes, so this
    // can run in the test process itself.
    setenv("TQ_STORAGE_CACHE", "/somewhere/else", 1);
    EXPECT_EQ(storage_cache_dir(), "/somewhere/else");
}

}  // namespace
