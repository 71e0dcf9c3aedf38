/*
 * Tests the cache that wraps a source, the lock wrapper and the file sink. A counting memory
 * source shows when the cache goes to its parent, and the statistics of the shared cache show
 * hits, misses and memory held. Those figures outlast a single test, so they are compared with a
 * snapshot taken just before. Sources are reference-counted, and a wrapper doesn't take over the
 * caller's reference, so the tests release both the wrapper and the source below it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/storage/chunk_cache.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/storage_test_util.h"
#include "support/test_support.h"

namespace {

using storagetest::pattern;

chunk_cache_stats_t image_stats()
{
    chunk_cache_stats_t s;
    chunk_cache_stats(image_cache_shared(), &s);
    return s;
}

// A memory source that counts the reads it serves.
struct counted_t {
    const std::vector<uint8_t> *data;
    std::atomic<int> reads{0};
    std::atomic<uint64_t> bytes{0};
};

// Cuts a read at the end of the data and returns the shorter count. A read at or past the end
// returns 0 and leaves both counters alone.
int64_t counted_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *c = static_cast<counted_t *>(s->impl);
    if (offset >= c->data->size())
        return 0;
    uint64_t n = std::min<uint64_t>(length, c->data->size() - offset);
    std::memcpy(buffer, c->data->data() + offset, n);
    c->reads++;
    c->bytes += n;
    return int64_t(n);
}

uint64_t counted_size(source_t *s)
{
    return static_cast<counted_t *>(s->impl)->data->size();
}

const char *counted_name(source_t *)
{
    return "counted";
}

const source_ops_t counted_ops = {
    counted_read, counted_size, counted_name, nullptr, nullptr, nullptr, nullptr,
};

TEST(CachedSource, WrapsOnceAndNamesItsChunks)
{
    std::vector<uint8_t> bytes = pattern(1000);
    source_t *mem = source_new_memory(bytes.data(), bytes.size(), false, "wrap-me");
    source_t *cached = source_cache_new(mem);
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(source_name(cached), "wrap-me#c");
    EXPECT_EQ(source_size(cached), 1000u);
    // Wrapping a cached source gives back the same one with one more reference, hence the two
    // releases of cached below.
    EXPECT_EQ(source_cache_new(cached), cached);
    EXPECT_EQ(cached->refs, 2);
    source_release(cached);
    source_release(cached);
    source_release(mem);
    EXPECT_EQ(source_cache_new(nullptr), nullptr);
}

TEST(CachedSource, PlainReadsUseWindowsOrGoDirect)
{
    std::vector<uint8_t> bytes = pattern(4 << 20);
    counted_t counter;
    counter.data = &bytes;
    source_t *plain = source_new(&counted_ops, &counter, nullptr);
    source_t *cached = source_cache_new(plain);

    chunk_cache_stats_t before = image_stats();
    std::vector<uint8_t> buf(2 << 20);
    // Windows are 65536 bytes: 70000 / 65536 is 1, so a request for 4096 bytes loads the whole
    // window from 65536, with one miss and one read of the parent.
    ASSERT_EQ(source_read(cached, 70000, buf.data(), 4096), 0);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 70000, 4096), 0);
    chunk_cache_stats_t after = image_stats();
    EXPECT_EQ(after.misses, before.misses + 1);
    EXPECT_EQ(after.memory_bytes, before.memory_bytes + 65536);
    EXPECT_EQ(counter.bytes, 65536u);  // the window [65536, 131072)
    ASSERT_EQ(source_read(cached, 66000, buf.data(), 100), 0);
    EXPECT_EQ(image_stats().hits, after.hits + 1);
    EXPECT_EQ(counter.reads, 1);

    // A read across a window boundary takes two windows.
    ASSERT_EQ(source_read(cached, 131000, buf.data(), 200), 0);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 131000, 200), 0);
    EXPECT_EQ(counter.bytes, 2u * 65536);

    uint64_t direct = source_cache_direct_bytes();
    counter.reads = 0;
    // A 2 MiB read bypasses the windows. It reaches the parent as one read from 1000, though two
    // windows in that range are already cached, and its full length is added to the direct count.
    ASSERT_EQ(source_read(cached, 1000, buf.data(), 2 << 20), 0);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 1000, 2 << 20), 0);
    EXPECT_EQ(source_cache_direct_bytes(), direct + (2 << 20));
    EXPECT_EQ(counter.reads, 1);
    source_release(cached);
    source_release(plain);
}

TEST(CachedSource, SameNamesShareUntilAllAreClosed)
{
    std::vector<uint8_t> first(8192, 'A'), second(8192, 'B');
    source_t *a = source_new_memory(first.data(), first.size(), false, "shared-name");
    source_t *b = source_new_memory(second.data(), second.size(), false, "shared-name");
    source_t *ca = source_cache_new(a);
    uint8_t c = 0;
    ASSERT_EQ(source_read(ca, 0, &c, 1), 0);
    EXPECT_EQ(c, 'A');
    // While the first is open, a source of the same name reads its chunks.
    source_t *cb = source_cache_new(b);
    ASSERT_EQ(source_read(cb, 0, &c, 1), 0);
    EXPECT_EQ(c, 'A');
    source_release(cb);
    // Releasing the last cached wrapper is what drops the chunks; a and b themselves are still
    // open at this point.
    source_release(ca);
    // Opened again after all were closed, the stale chunks are gone.
    cb = source_cache_new(b);
    ASSERT_EQ(source_read(cb, 0, &c, 1), 0);
    EXPECT_EQ(c, 'B');
    source_release(cb);
    source_release(a);
    source_release(b);
}

// Host files of one name (the same path, size and second of change) share
// no chunks when they are different files: one rewritten within that
// second, or another renamed into its place, while the first is still open.
TEST(CachedSource, HostFilesOfOneNameShareNoChunks)
{
    tqtest::TempDir dir;
    std::string path = dir.file("disk.img"), next = dir.file("next.img");
    ASSERT_TRUE(tqtest::write_file(path, std::vector<uint8_t>(8192, 'A')));
    // The second stays the same for all the files here, while the nanoseconds differ: 1 for the
    // first file, then 66 and 67, the character codes of 'B' and 'C'. The times are set before
    // opening because the name depends on them.
    struct timespec times[2] = {{1700000000, 1}, {1700000000, 1}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    source_t *a = source_open_host_file(path.c_str(), nullptr);
    ASSERT_NE(a, nullptr);
    source_t *ca = source_cache_new(a);
    uint8_t c = 0;
    ASSERT_EQ(source_read(ca, 0, &c, 1), 0);
    EXPECT_EQ(c, 'A');
    for (char fill : {'B', 'C'}) {
        SCOPED_TRACE(fill);
        times[0].tv_nsec = times[1].tv_nsec = fill;
        if (fill == 'B') {  // another file renamed into the place
            ASSERT_TRUE(tqtest::write_file(next, std::vector<uint8_t>(8192, uint8_t(fill))));
            ASSERT_EQ(utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
            ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
        } else {  // the same file rewritten
            ASSERT_TRUE(tqtest::write_file(path, std::vector<uint8_t>(8192, uint8_t(fill))));
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        source_t *b = source_open_host_file(path.c_str(), nullptr);
        ASSERT_NE(b, nullptr);
        // Equal names are the condition for this test: with different ones the chunks would be
        // apart anyway.
        EXPECT_STREQ(source_name(b), source_name(a));
        source_t *cb = source_cache_new(b);
        ASSERT_EQ(source_read(cb, 0, &c, 1), 0);
        EXPECT_EQ(c, uint8_t(fill));
        source_release(cb);
        source_release(b);
    }
    source_release(ca);
    source_release(a);
}

TEST(CachedSource, CompressedImagesDecodeEachChunkOnce)
{
    std::vector<uint8_t> file = pattern(300000, 5);
    counted_t counter;
    counter.data = &file;
    source_t *parent = source_new(&counted_ops, &counter, nullptr);
    chunkmap_t *map = chunkmap_new("udif", "UDIF", 1 << 20);
    // Disk 0 to 100000 comes from the start of the file, 100000 to 500000 is zeros, and 500000 to
    // 700000 comes from file offset 100000 on. No row covers the rest of the 1 MiB disk, which
    // must read as zeros too. The CHUNK_UDIF row decodes to the same bytes as in the file, so the
    // test needs no compressor.
    std::vector<chunkmap_extent_t> rows = {
        {0, 100000, 0, 100000, CHUNK_UDIF, 1},
        {100000, 400000, 0, 0, CHUNK_ZERO, 0},
        {500000, 200000, 100000, 200000, CHUNK_STORED, 0},
    };
    for (const auto &r : rows)
        ASSERT_EQ(chunkmap_append(map, &r), 0);
    int error = 0;
    source_t *disk = chunkmap_source_new(map, 0, "block map", parent, &error);
    ASSERT_NE(disk, nullptr);
    source_t *cached = source_cache_new(disk);

    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t at : {0u, 50000u, 99000u}) {
        ASSERT_EQ(source_read(cached, at, buf.data(), 1000), 0);
        EXPECT_EQ(std::memcmp(buf.data(), file.data() + at, 1000), 0);
    }
    EXPECT_EQ(counter.reads, 1);  // the chunk was read (and decoded) once
    counter.reads = 0;
    // Zeros are not read from anywhere.
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(source_read(cached, 100000, buf.data(), 400000), 0);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 400000, [](uint8_t b) { return !b; }));
    EXPECT_EQ(counter.reads, 0);
    // A whole-disk read: the chunk from the cache, zeros, and the stored run direct.
    ASSERT_EQ(source_read(cached, 0, buf.data(), 1 << 20), 0);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 100000, buf.begin()));
    EXPECT_TRUE(std::equal(file.begin() + 100000, file.end(), buf.begin() + 500000));
    EXPECT_TRUE(std::all_of(buf.begin() + 700000, buf.end(), [](uint8_t b) { return !b; }));
    uint64_t start = 0, length = 0;
    // Within a stored run, windows count from the start of the run and not of the disk: 600000 is
    // 100000 into it, which is window 1, from 565536 to 631072.
    EXPECT_EQ(source_extent(cached, 600000, &start, &length), SOURCE_EXTENT_STORED);
    EXPECT_EQ(start, 500000u + 65536u);
    EXPECT_EQ(length, 65536u);
    EXPECT_EQ(source_compression(cached), 1);
    source_release(cached);
    source_release(disk);
    source_release(parent);
}

TEST(CachedSource, AFileThatShrinksGivesAnError)
{
    tqtest::TempDir dir;
    std::string path = dir.file("img");
    ASSERT_TRUE(tqtest::write_file(path, pattern(200000)));
    int error = 0;
    source_t *file = source_open_host_file(path.c_str(), &error);
    source_t *cached = source_cache_new(file);
    // Cut after opening and before the first read, so the source was opened at 200000 bytes and no
    // window is cached yet.
    ASSERT_EQ(truncate(path.c_str(), 70000), 0);
    std::vector<uint8_t> buf(1 << 20);
    EXPECT_EQ(source_read(cached, 60000, buf.data(), 4096), 0);  // inside what is left
    // 150000 lies in the window from 131072, wholly past the new end. The next read starts in
    // bytes that exist but runs past them, and it fails as a whole rather than giving a short
    // result.
    EXPECT_EQ(source_read(cached, 150000, buf.data(), 4096), -EIO);
    EXPECT_EQ(source_read(cached, 0, buf.data(), 200000), -EIO);
    source_release(cached);
    source_release(file);
}

// Readers on several threads share one cached source over a chunk map, and
// one locked source over a stdio-backed file (which is not safe to share).
TEST(CachedSource, SharedBetweenThreads)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> file = pattern(600000, 8);
    std::string path = dir.file("img");
    ASSERT_TRUE(tqtest::write_file(path, file));
    char *text = nullptr;
    source_t *stdio = source_open_file(path.c_str(), &text);
    ASSERT_NE(stdio, nullptr);
    // Stands in for the stdio source both as the parent of the chunk map and for direct reads, so
    // that the threads reach the file through one lock.
    source_t *locked = source_new_locked(stdio);
    EXPECT_STREQ(source_name(locked), path.c_str());
    EXPECT_EQ(source_size(locked), file.size());

    chunkmap_t *map = chunkmap_new("udif", "UDIF", 1200000);
    // Six slots of 200000 bytes, the first half of each from the file and the second without a
    // row, with the two chunk kinds in turn. Slot 3 takes disk 600000 to 700000 from file 300000
    // to 400000.
    for (uint64_t i = 0; i < 6; i++) {
        chunkmap_extent_t row = {
            i * 200000, 100000, i * 100000, 100000, i % 2 ? CHUNK_STORED : CHUNK_UDIF, 1};
        ASSERT_EQ(chunkmap_append(map, &row), 0);
    }
    int error = 0;
    source_t *disk = chunkmap_source_new(map, 0, "block map", locked, &error);
    source_t *cached = source_cache_new(disk);
    ASSERT_NE(cached, nullptr);

    // 650000 is 50000 into slot 3 and gives file[350000]; 750000 is 150000 into it, in the
    // uncovered half, and gives 0.
    auto expected = [&](uint64_t at) -> uint8_t {
        uint64_t row = at / 200000, inside = at % 200000;
        return inside < 100000 ? file[row * 100000 + inside] : 0;
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            // The seed is fixed per thread, so the offsets repeat from run to run. It must not be
            // 0, since the xorshift below would then stay at 0; t + 3 is 3 to 8, and the odd
            // multiplier keeps the product nonzero.
            uint32_t x = 0x2545F491u * uint32_t(t + 3);
            std::vector<uint8_t> buf(3000);
            for (int i = 0; i < 400; i++) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                uint64_t at = x % (1200000 - buf.size());
                source_t *via = (x >> 3) % 4 == 0 ? locked : cached;
                // The locked source has half the disk's size, so the offset is taken modulo 600000
                // and the length cut at the end of the file: from 599000, 1000 bytes are read.
                uint64_t span = via == locked ? std::min<uint64_t>(buf.size(), 600000 - at % 600000)
                                              : buf.size();
                uint64_t from = via == locked ? at % 600000 : at;
                if (source_read(via, from, buf.data(), span) != 0) {
                    wrong++;
                    continue;
                }
                for (uint64_t k = 0; k < span; k += 97) {
                    uint8_t want = via == locked ? file[from + k] : expected(from + k);
                    if (buf[k] != want) {
                        wrong++;
                        break;
                    }
                }
            }
        });
    }
    // The threads read through cached and locked, so they must all end before the releases.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    source_release(cached);
    source_release(disk);
    source_release(locked);
    source_release(stdio);
}

// A folder that can't be opened counts as 0, so a caller that needs it to exist has to check that
// separately.
int files_in(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            n += std::strncmp(e->d_name, "sink-", 5) == 0;
        closedir(d);
    }
    return n;
}

TEST(FileSink, SmallOutputsInMemoryLargeOnesInAFile)
{
    tqtest::TempDir dir;
    std::string cache_dir = dir.file("store");
    tqtest::SavedEnv saved("TQ_STORAGE_CACHE");
    setenv("TQ_STORAGE_CACHE", cache_dir.c_str(), 1);
    const sink_ops_t *sink = source_file_sink();

    // Exactly 8 MiB is still kept in memory; one byte more, in the loop below, makes a file.
    source_t *small = sink->create(nullptr, "member", 8 << 20);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(files_in(cache_dir), 0);
    EXPECT_EQ(sink->write(small, 0, "abc", 3), 3);
    EXPECT_EQ(sink->write(small, 10, "abc", 3), -EINVAL);  // the memory sink's rule
    EXPECT_EQ(source_size(small), uint64_t(8) << 20);
    source_release(small);

    for (uint64_t hint : {(uint64_t(8) << 20) + 1, ~uint64_t(0)}) {
        source_t *big = sink->create(nullptr, "large member", hint);
        ASSERT_NE(big, nullptr);
        // Made in the storage cache folder and removed at once: nothing of
        // it is left should the program end before the source goes.
        EXPECT_EQ(files_in(cache_dir), 0);
        EXPECT_TRUE(std::filesystem::is_directory(cache_dir));
        EXPECT_STREQ(source_name(big), "large member");
        std::vector<uint8_t> data = pattern(100000);
        EXPECT_EQ(sink->write(big, 0, data.data(), data.size()), int64_t(data.size()));
        EXPECT_EQ(sink->write(big, 200000, data.data(), 10), 10);  // files may have holes
        sink->finish(big);
        // With a hint of all ones the size is the end of the furthest write, 200000 + 10. With 8
        // MiB + 1 it is the hint, although less was written.
        EXPECT_EQ(source_size(big), hint == ~uint64_t(0) ? 200010u : hint);
        std::vector<uint8_t> back(100000);
        EXPECT_EQ(source_read(big, 0, back.data(), back.size()), 0);
        EXPECT_EQ(back, data);
        uint8_t hole = 0xFF;
        // 150000 lies between the two writes. The variable starts as 0xFF, so the 0 must come from
        // the read.
        EXPECT_EQ(source_read(big, 150000, &hole, 1), 0);
        EXPECT_EQ(hole, 0);
        // The last write ended at 200010, and nothing can be read from there on, even where the
        // hint gives a size of 8388609.
        EXPECT_EQ(source_read_some(big, 200010, &hole, 1), 0);
        source_release(big);
        EXPECT_EQ(files_in(cache_dir), 0);  // deleted with the source
    }
}

}  // namespace
