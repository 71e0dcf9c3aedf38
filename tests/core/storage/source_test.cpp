/*
 * Checks how byte sources behave when they are read, stacked, probed, filled and opened by path.
 * Most tests build a source over known bytes, often wrap it in one or more views, and compare both
 * the data and the exact error code or count that comes back. The scripted source stands at the
 * bottom of a stack where a test needs short reads, an early end or not-ready answers on demand;
 * its state lives in the test, so it has to outlive the source. Sidecar and host file tests work
 * in a temporary folder of their own. The open hook is shared by the whole process, so the test
 * that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/codec/archive.h"
#include "core/codec/checksum.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/udif.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"
#include "support/codec_streams.h"
#include "support/test_support.h"

namespace {

using storagetest::pattern;

// The callers keep the vector alive until the source is released, so no test depends on whether
// the bytes are copied.
source_t *memory_of(const std::vector<uint8_t> &bytes, const char *name = nullptr)
{
    return source_new_memory(bytes.data(), bytes.size(), false, name);
}

// A scripted source: claims a size, serves a few bytes per read from its
// data, answers -11 a number of times before each delivery, and counts
// the fetches it is asked for.
struct scripted_t {
    // The bytes that can really be delivered; reads at or past their end answer 0.
    std::vector<uint8_t> data;
    // What scripted_size reports. It may exceed data.size(), which is how a test makes a source
    // end earlier than it promised.
    uint64_t claimed_size;
    // Upper limit on one delivery, so that a longer read has to be put together from several
    // calls.
    uint64_t per_read;
    int not_ready_each;  // -11 answers before each delivery (-1: forever)
    // Not-ready answers still to give before the next delivery. scripted_read counts it down and
    // reloads it from not_ready_each.
    int pending;
    // What each fetch returns; tests change it between reads to play success, still not ready, or
    // failure.
    int fetch_result;
    int fetches;
};

// A negative not_ready_each is tested first, so pending has no effect while the source is never
// ready.
int64_t scripted_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *t = static_cast<scripted_t *>(s->impl);
    if (t->not_ready_each < 0)
        return -EAGAIN;
    if (t->pending > 0) {
        t->pending--;
        return -EAGAIN;
    }
    // Reloaded as this delivery is made, so the next read starts with a full round of not-ready
    // answers, even if it belongs to a later source_read.
    t->pending = t->not_ready_each;
    if (offset >= t->data.size())
        return 0;
    // The offset check above keeps the subtraction from wrapping below zero.
    uint64_t n = std::min({length, t->per_read, t->data.size() - offset});
    std::memcpy(buffer, t->data.data() + offset, n);
    return int64_t(n);
}

uint64_t scripted_size(source_t *s)
{
    return static_cast<scripted_t *>(s->impl)->claimed_size;
}

// Both the fetches made inside a read and the direct source_fetch call are expected to arrive with
// a wait of -1.
int32_t scripted_fetch(source_t *s, int32_t wait)
{
    EXPECT_EQ(wait, -1);
    auto *t = static_cast<scripted_t *>(s->impl);
    t->fetches++;
    return t->fetch_result;
}

// The initializer is positional, so its order must follow source_ops_t. The script supplies only
// read, size and fetch.
const source_ops_t scripted_ops = {
    scripted_read, scripted_size, nullptr, nullptr, nullptr, scripted_fetch, nullptr,
};

TEST(Source, ExactReadTurnsAnEarlyEndIntoAnError)
{
    // Claims 150 bytes but holds 100, and hands out at most 7 at a time.
    scripted_t t = {pattern(100), 150, 7, 0, 0, 0, 0};
    source_t *s = source_new(&scripted_ops, &t, nullptr);
    std::vector<uint8_t> buf(150, 0xEE);
    // 100 bytes at 7 a read take 15 deliveries: 14 of 7 and a last one of 2.
    EXPECT_EQ(source_read(s, 0, buf.data(), 100), 0);  // many short reads
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), t.data);
    // Wiped so that bytes left from the first read cannot satisfy the comparison below.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // Bytes 90 to 109 lie within the claimed 150, but the data stops at 100: ten bytes arrive,
    // then a read of 0 becomes -EIO.
    EXPECT_EQ(source_read(s, 90, buf.data(), 20), -EIO);
    // The bytes delivered before the failure stay in the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10),
              std::vector<uint8_t>(t.data.begin() + 90, t.data.end()));
    EXPECT_EQ(source_read(s, 0, buf.data(), 0), 0);
    EXPECT_EQ(source_read(nullptr, 0, buf.data(), 1), -EINVAL);

    uint8_t *all = nullptr;
    size_t size = 0;
    // The limit of 1000 is above the claimed 150, so the failure comes from the early end and not
    // from the limit.
    EXPECT_EQ(source_read_all(s, 1000, &all, &size), -EIO);
    EXPECT_EQ(all, nullptr);
    char *error = nullptr;
    source_read_all_result_t r = source_read_all_capped(s, &error);
    EXPECT_FALSE(r.ok);
    // The quotes are empty because the source was made without a name.
    EXPECT_STREQ(util_error_text(error), "short read on ''");
    util_free(error);
    source_probe_t probe;
    // probe is not initialized here, so the null buffer checked next must have been set by the
    // failing load itself.
    EXPECT_EQ(source_probe_load(&probe, s), -EIO);
    EXPECT_EQ(probe.buffer, nullptr);
    source_release(s);
}

TEST(Source, NotReadyIsAnsweredWithFetches)
{
    // Three -11 answers before every delivery: the read succeeds.
    scripted_t t = {pattern(64), 64, 16, 3, 3, 0, 0};
    source_t *base = source_new(&scripted_ops, &t, nullptr);
    // The fetch is found up the parent chain, through a view.
    source_t *view = source_new_range(base, 0, 64, "view");
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(source_read(view, 0, buf.data(), 64), 0);
    EXPECT_EQ(buf, t.data);
    // 64 bytes at 16 a read are 4 deliveries, each after 3 not-ready answers: 4 * 3 = 12 fetches.
    EXPECT_EQ(t.fetches, 12);

    // A fetch that reports still not ready is no error.
    t.fetch_result = -EAGAIN;
    t.fetches = 0;
    // The last delivery above left pending at 3, so this single 16-byte delivery costs exactly 3
    // fetches.
    EXPECT_EQ(source_read(view, 0, buf.data(), 16), 0);
    EXPECT_EQ(t.fetches, 3);
    // A fetch that fails ends the read with its error.
    t.fetch_result = -EIO;
    // One not-ready answer is enough to make the read call the fetch, whose -EIO then comes back
    // instead of data.
    t.pending = 1;
    EXPECT_EQ(source_read(view, 0, buf.data(), 16), -EIO);

    // Never ready: 4096 fetches, then -11.
    t.fetch_result = 0;
    t.not_ready_each = -1;
    t.fetches = 0;
    // The retries are bounded, so a source that never becomes ready ends the read instead of
    // hanging it.
    EXPECT_EQ(source_read(view, 0, buf.data(), 16), -EAGAIN);
    EXPECT_EQ(t.fetches, 4096);
    EXPECT_EQ(source_fetch(view, -1), 0);  // forwarded to the base
    EXPECT_EQ(t.fetches, 4097);
    source_release(view);
    source_release(base);
}

TEST(Source, RangesAndPaddedViews)
{
    std::vector<uint8_t> bytes = pattern(1000);
    source_t *mem = memory_of(bytes, "disk");
    source_t *range = source_new_range(mem, 100, 50, nullptr);
    // Without a name of its own, a range is named after its parent, its offset and its length.
    EXPECT_STREQ(source_name(range), "disk@100+50");
    EXPECT_EQ(source_size(range), 50u);
    uint8_t buf[64];
    EXPECT_EQ(source_read(range, 10, buf, 40), 0);
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 110, 40), 0);
    // 10 + 41 is one past the range's 50 bytes. The parent has more bytes there, but a range must
    // not let them through.
    EXPECT_EQ(source_read(range, 10, buf, 41), -EIO);
    EXPECT_EQ(source_read_some(range, 50, buf, 1), 0);

    // A start past the parent's end is moved back to that end, giving an empty source and not a
    // null one; the name shows the clamped values.
    source_t *past = source_new_range(mem, 5000, 10, nullptr);
    EXPECT_EQ(source_size(past), 0u);
    EXPECT_STREQ(source_name(past), "disk@1000+0");
    EXPECT_EQ(source_read_some(past, 0, buf, 1), 0);
    // Only 1000 - 990 = 10 of the 100 bytes asked for exist.
    source_t *clamped = source_new_range(mem, 990, 100, "tail");
    EXPECT_EQ(source_size(clamped), 10u);

    std::vector<uint8_t> overlay(512, 0xAB);
    // The padded view has three parts: the parent in 0..999, zeros in 1000..3583 and the overlay
    // in 3584..4095.
    source_t *padded = source_new_padded(mem, 4096, 3584, overlay.data(), overlay.size());
    ASSERT_NE(padded, nullptr);
    EXPECT_STREQ(source_name(padded), "disk#pad4096");
    std::vector<uint8_t> whole(4096);
    ASSERT_EQ(source_read(padded, 0, whole.data(), whole.size()), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
    for (size_t i = 1000; i < 3584; i++)
        ASSERT_EQ(whole[i], 0) << i;
    for (size_t i = 3584; i < 4096; i++)
        ASSERT_EQ(whole[i], 0xAB) << i;
    // A read across the end of the parent stops there, as a normal short read.
    EXPECT_EQ(source_read_some(padded, 990, buf, 64), 10);
    // Unlike the end of the parent, the border between zeros and overlay does not cut a read:
    // 3580..3583 are zeros and 3584..3587 overlay bytes, all in one call.
    EXPECT_EQ(source_read_some(padded, 3580, buf, 8), 8);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
              std::vector<uint8_t>({0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB}));

    EXPECT_EQ(source_new_padded(mem, 1000, 0, nullptr, 0), nullptr);              // not larger
    // An overlay at 900 would cover bytes of the 1000-byte parent.
    EXPECT_EQ(source_new_padded(mem, 4096, 900, overlay.data(), 10), nullptr);    // inside P
    // 3600 + 512 = 4112, beyond the padded size of 4096.
    EXPECT_EQ(source_new_padded(mem, 4096, 3600, overlay.data(), 512), nullptr);  // past end
    // A null overlay is refused when its length is not zero.
    EXPECT_EQ(source_new_padded(mem, 4096, 3584, nullptr, 512), nullptr);

    // Names identify files: a long given name is kept whole.
    std::string long_name = "/a/long/path/" + std::string(200, 'n') + "/rsrc";
    source_t *named = source_new_memory(bytes.data(), 10, false, long_name.c_str());
    EXPECT_EQ(source_name(named), long_name);
    source_t *anonymous = source_new_memory(bytes.data(), 10, false, nullptr);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    EXPECT_EQ(std::string(source_name(anonymous)).rfind("mem:", 0), 0u);
    EXPECT_TRUE(util_str_ends_with(source_name(anonymous), "+10"));

    for (source_t *s : {range, past, clamped, padded, named, anonymous})
        source_release(s);
    source_release(mem);
}

// With 200000 views each holding the one below, a release that called itself for every level could
// exhaust the call stack.
TEST(Source, ReleasingALongStackDoesNotRecurse)
{
    std::vector<uint8_t> bytes = pattern(64);
    source_t *top = memory_of(bytes, "m");
    for (int i = 0; i < 200000; i++) {
        source_t *view = source_new_range(top, 0, 64, "v");
        ASSERT_NE(view, nullptr);
        source_release(top);  // the view now holds the only reference below it
        top = view;
    }
    EXPECT_EQ(source_size(top), 64u);
    source_release(top);  // frees the whole stack
}

TEST(Source, MemorySinkGrowsWithoutHoles)
{
    const sink_ops_t *sink = source_memory_sink();
    // The 10000 is the size announced for the member, not the amount written to it.
    source_t *s = sink->create(nullptr, "member", 10000);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(source_name(s), "member");
    std::vector<uint8_t> bytes = pattern(100);
    EXPECT_EQ(sink->write(s, 0, bytes.data(), 100), 100);
    // Only bytes 0..99 exist, so a write at 101 would leave byte 100 undefined. A write may start
    // no later than the end of what is written.
    EXPECT_EQ(sink->write(s, 101, bytes.data(), 1), -EINVAL);  // a hole
    // The offset is fine but the length is not. It must be refused before any copying, since the
    // vector holds only 100 bytes.
    EXPECT_EQ(sink->write(s, 100, bytes.data(), 0x40000000), -EINVAL);
    sink->finish(s);
    // The size stays as announced although only 100 bytes were written; reads, as the next lines
    // show, stop at the written end.
    EXPECT_EQ(source_size(s), 10000u);
    uint8_t buf[8];
    EXPECT_EQ(source_read_some(s, 100, buf, 8), 0);
    EXPECT_EQ(source_read_some(s, 96, buf, 8), 4);
    // Accepted even after finish: it replaces 50..99 and adds 100..149, so byte 149 is the last
    // byte of the pattern.
    EXPECT_EQ(sink->write(s, 50, bytes.data(), 100), 100);  // overwrite and extend
    EXPECT_EQ(source_read_some(s, 149, buf, 1), 1);
    EXPECT_EQ(buf[0], bytes[99]);
    source_release(s);

    // An announced size of all ones is not reported back; the size then follows what has been
    // written.
    source_t *unknown = sink->create(nullptr, "u", ~uint64_t(0));
    std::vector<uint8_t> big = pattern(70000);
    EXPECT_EQ(sink->write(unknown, 0, big.data(), big.size()), int64_t(big.size()));
    EXPECT_EQ(source_size(unknown), 70000u);
    std::vector<uint8_t> back(70000);
    EXPECT_EQ(source_read(unknown, 0, back.data(), back.size()), 0);
    EXPECT_EQ(back, big);
    source_release(unknown);
}

TEST(Source, ProbesHeadAndTail)
{
    // One source just fills the 65536-byte head, the other is a single byte longer, so both sides
    // of the boundary are covered.
    std::vector<uint8_t> exact = pattern(65536), more = pattern(65537, 9);
    source_probe_t probe;
    source_t *a = memory_of(exact);
    ASSERT_EQ(source_probe_load(&probe, a), 0);
    EXPECT_EQ(probe.head_len, 65536u);
    // When the head holds the whole source, the tail is the same memory and not a second copy.
    EXPECT_EQ(probe.tail, probe.head);
    EXPECT_EQ(probe.tail_len, probe.head_len);
    source_probe_free(&probe);
    EXPECT_EQ(probe.buffer, nullptr);

    source_t *b = memory_of(more);
    ASSERT_EQ(source_probe_load(&probe, b), 0);
    EXPECT_EQ(probe.size, 65537u);
    EXPECT_EQ(std::memcmp(probe.head, more.data(), 65536), 0);
    EXPECT_EQ(probe.tail_len, 65536u);
    // The tail is the last 65536 bytes of 65537, so it starts at offset 1 and overlaps the head in
    // all but one byte.
    EXPECT_EQ(std::memcmp(probe.tail, more.data() + 1, 65536), 0);
    source_probe_free(&probe);

    // A null pointer gives an empty source whatever length is passed with it.
    source_t *empty = source_new_memory(nullptr, 10, false, "none");
    EXPECT_EQ(source_size(empty), 0u);
    ASSERT_EQ(source_probe_load(&probe, empty), 0);
    EXPECT_EQ(probe.head_len, 0u);
    source_probe_free(&probe);
    char *error = nullptr;
    // An empty source gives ok == false with no error text, so a caller has to look at the text to
    // tell empty from failed.
    source_read_all_result_t r = source_read_all_capped(empty, &error);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(error, nullptr);
    r = source_read_all_capped(b, &error);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, more.size());
    util_free(r.data);
    for (source_t *s : {a, b, empty})
        source_release(s);
}

TEST(Source, HostFilesAndTheirErrors)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> bytes = pattern(3000);
    std::string path = dir.file("disk.img");
    ASSERT_TRUE(tqtest::write_file(path, bytes));
    int error = 0;
    source_t *s = source_open_host_file(path.c_str(), &error);
    ASSERT_NE(s, nullptr);
    std::string name = source_name(s);
    char *real = realpath(path.c_str(), nullptr);
    // The name starts with the resolved path and the size. realpath is needed for the comparison
    // because the temporary folder may itself be reached through a link.
    EXPECT_EQ(name.rfind(std::string(real) + "@3000:", 0), 0u) << name;
    free(real);
    std::vector<uint8_t> back(3000);
    EXPECT_EQ(source_read(s, 0, back.data(), back.size()), 0);
    EXPECT_EQ(back, bytes);

    // The file shrinks under an open source: the exact read fails clearly.
    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    // The range 900..1099 was valid when the file had 3000 bytes and now crosses its end at 1000.
    EXPECT_EQ(source_read(s, 900, back.data(), 200), -EIO);
    char *text = nullptr;
    source_read_all_result_t r = source_read_all_capped(s, &text);
    EXPECT_FALSE(r.ok);
    // The message carries the name taken at opening, still with the old size in it.
    EXPECT_EQ(std::string(util_error_text(text)), "short read on '" + name + "'");
    util_free(text);
    source_release(s);

    EXPECT_EQ(source_open_host_file(dir.path().c_str(), &error), nullptr);
    EXPECT_EQ(error, -EISDIR);
    EXPECT_EQ(source_open_host_file("", &error), nullptr);
    EXPECT_EQ(error, -EINVAL);
    EXPECT_EQ(source_open_host_file(dir.file("nope").c_str(), &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    // It exists and can be opened, but it is a device and not a regular file, so it is refused.
    EXPECT_EQ(source_open_host_file("/dev/zero", &error), nullptr);
    EXPECT_EQ(error, -EINVAL);

    // This opener reports failure as text instead of a code, and names the source by the path as
    // given, not the resolved one.
    source_t *f = source_open_file(path.c_str(), &text);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(source_name(f), path.c_str());
    EXPECT_EQ(source_size(f), 1000u);
    EXPECT_EQ(source_read(f, 10, back.data(), 990), 0);
    EXPECT_EQ(std::memcmp(back.data(), bytes.data() + 10, 990), 0);
    source_release(f);
    EXPECT_EQ(source_open_file(dir.file("nope").c_str(), &text), nullptr);
    EXPECT_EQ(std::string(text),
              "cannot open '" + dir.file("nope") + "': No such file or directory");
    util_free(text);

    uint8_t *data = nullptr;
    size_t size = 0;
    // The limit is inclusive: a 1000-byte file is refused at 999 and loaded at 1000.
    EXPECT_EQ(source_load_file(path.c_str(), 999, &data, &size), -EFBIG);
    ASSERT_EQ(source_load_file(path.c_str(), 1000, &data, &size), 0);
    EXPECT_EQ(size, 1000u);
    util_free(data);
}

// Packs a resource fork, and Finder information unless finfo_bytes is null, into an AppleDouble
// file image. The builder's buffer is copied into the vector and then freed here.
std::vector<uint8_t> double_with(const std::vector<uint8_t> &rsrc, const uint8_t *finfo_bytes)
{
    uint8_t *out = nullptr;
    size_t size = 0;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    EXPECT_EQ(appledouble_build(rsrc.data(), rsrc.size(), finfo_bytes, &out, &size), 0);
    std::vector<uint8_t> v(out, out + size);
    util_free(out);
    return v;
}

// Relies on source_size being exact: a source that delivers less fails the expectation.
std::vector<uint8_t> read_whole(source_t *s)
{
    std::vector<uint8_t> v(source_size(s));
    EXPECT_EQ(source_read(s, 0, v.data(), v.size()), 0);
    return v;
}

// Only a chain whose root is a host file has a file time to give: a disk
// read from memory or decoded out of an archive member has none, while a
// decoding layer over a host file gives that file's time to the nanosecond.
TEST(Source, OnlyAHostFileAtTheRootGivesAModifiedTime)
{
    tqtest::TempDir dir;
    // The nanoseconds are not zero, so a time cut to whole seconds would be noticed.
    const struct timespec stamp = {1234567890, 123456789};
    const struct timespec times[2] = {stamp, stamp};
    // The time is set before the file is opened, so the source sees the stamped time whether it
    // looks then or when asked.
    auto stamped = [&](const std::string &path) {
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        int error = 0;
        source_t *s = source_open_host_file(path.c_str(), &error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    };

    std::vector<uint8_t> disk = pattern(8192);
    // A gzip file: its header, the raw deflate stream, the sum and the size.
    std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    const std::vector<uint8_t> z = tqtest::zlib_encode(disk, 6);
    // A zlib stream is raw deflate between a 2-byte header and a 4-byte checksum. Gzip has its own
    // header and trailer, so both are stripped.
    gz.insert(gz.end(), z.begin() + 2, z.end() - 4);
    // The gzip trailer is the CRC-32 of the unpacked data and then its length, each with the low
    // byte first.
    for (uint32_t word : {crc32_update(0, disk.data(), disk.size()), uint32_t(disk.size())})
        for (int i = 0; i < 4; i++)
            gz.push_back(uint8_t(word >> (8 * i)));
    ASSERT_TRUE(tqtest::write_file(dir.file("disk.img.gz"), gz));
    source_t *archive_file = stamped(dir.file("disk.img.gz"));
    char *text = nullptr;
    archive_t *archive = archive_open(archive_file, source_memory_sink(), nullptr, &text);
    ASSERT_NE(archive, nullptr) << util_error_text(text);
    source_t *member = archive_open_fork(archive, 0, ARCHIVE_FORK_DATA, &text);
    ASSERT_NE(member, nullptr) << util_error_text(text);
    // Proves the member decodes properly, so that its missing time below is not just the result of
    // a broken archive.
    ASSERT_EQ(read_whole(member), disk);

    ASSERT_EQ(udif_create_blank(dir.file("disk.dmg").c_str(), 1 << 20), 0);
    source_t *dmg_file = stamped(dir.file("disk.dmg"));
    int error = 0;
    source_t *decoded = udif_open(dmg_file, 0, &error);
    ASSERT_NE(decoded, nullptr) << error;
    // Makes sure there really is a layer on top; if the file's own source came back, the last case
    // would test nothing new.
    ASSERT_NE(decoded, dmg_file);

    source_t *memory = memory_of(disk, "disk");
    const struct {
        const char *what;
        source_t *source;
        bool known;
    } cases[] = {
        {"a memory source", memory, false},
        {"an archive member", member, false},
        {"a decoding layer over a host file", decoded, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These starting values are markers: when no time is known, the call must return false and
        // leave both untouched.
        int64_t seconds = -1;
        uint32_t nanoseconds = 7;
        EXPECT_EQ(source_host_file_modified(c.source, &seconds, &nanoseconds), c.known);
        EXPECT_EQ(seconds, c.known ? int64_t(stamp.tv_sec) : -1);
        EXPECT_EQ(nanoseconds, c.known ? uint32_t(stamp.tv_nsec) : 7u);
    }
    for (source_t *s : {memory, decoded, dmg_file, member, archive_file})
        source_release(s);
    archive_release(archive);
}

// Sidecars are added from the weakest to the strongest, .rsrc, then "%", then "._", and the
// resource fork must come from the newest each time.
TEST(Source, ForksComeFromSidecarsInOrder)
{
    tqtest::TempDir dir;
    std::string file = dir.file("App");
    ASSERT_TRUE(tqtest::write_file(file, {1, 2, 3}));
    // Each sidecar has its own length and pattern, so the bytes read back show which one was
    // chosen.
    std::vector<uint8_t> underscore = pattern(300, 3), percent = pattern(40, 5),
                         rsrc_file = pattern(20, 7);
    uint8_t finfo[32];
    std::memset(finfo, 'i', 32);

    int error = 0;
    // The file itself exists; -ENOENT here means that no resource fork was found for it.
    EXPECT_EQ(source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    // An empty .rsrc file does not count.
    ASSERT_TRUE(tqtest::write_file(file + ".rsrc", {}));
    EXPECT_EQ(source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);

    ASSERT_TRUE(tqtest::write_file(file + ".rsrc", rsrc_file));
    source_t *s = source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_whole(s), rsrc_file);
    source_release(s);

    ASSERT_TRUE(tqtest::write_file(dir.file("%App"), double_with(percent, nullptr)));
    s = source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_whole(s), percent);
    // The name points at the sidecar that supplied the fork, not at the file that was asked for.
    EXPECT_EQ(std::string(source_name(s)), dir.file("%App") + "/rsrc");
    source_release(s);

    // A "._" sidecar with only Finder information does not hide "%"'s fork.
    ASSERT_TRUE(tqtest::write_file(dir.file("._App"), double_with({}, finfo)));
    s = source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_whole(s), percent);
    source_release(s);
    // Each fork is searched for separately: Finder information comes from "._App" while the
    // resource fork still comes from "%App".
    s = source_open(file.c_str(), SOURCE_FORK_FINDER_INFO, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_whole(s), std::vector<uint8_t>(finfo, finfo + 32));
    EXPECT_EQ(std::string(source_name(s)), dir.file("._App") + "/finf");
    source_release(s);

    // Now that "._App" has a resource fork of its own, it wins over "%App" and the .rsrc file.
    ASSERT_TRUE(tqtest::write_file(dir.file("._App"), double_with(underscore, finfo)));
    s = source_open(file.c_str(), SOURCE_FORK_RESOURCE, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_whole(s), underscore);
    source_release(s);

    // Finder information is always 32 bytes: a short entry is padded.
    applesingle_write_entry_t short_info[] = {{9, "TEXTabcd", 8}};
    uint8_t *out = nullptr;
    size_t size = 0;
    ASSERT_EQ(applesingle_build(true, short_info, 1, &out, &size), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("._Note"), std::vector<uint8_t>(out, out + size)));
    util_free(out);
    // No file named Note is ever written; the sidecar alone is enough.
    s = source_open(dir.file("Note").c_str(), SOURCE_FORK_FINDER_INFO, &error);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> info = read_whole(s);
    // The entry holds 8 bytes, so the remaining 24 are filled up, checked here through the last
    // byte being zero.
    ASSERT_EQ(info.size(), 32u);
    EXPECT_EQ(std::memcmp(info.data(), "TEXTabcd", 8), 0);
    EXPECT_EQ(info[31], 0);
    source_release(s);

    // A damaged sidecar is passed over.
    ASSERT_TRUE(tqtest::write_file(dir.file("._Bad"), {0, 5, 0x16, 7, 0, 1, 0, 0}));
    // The damage is not reported as such: with no other sidecar left, the answer is the same
    // -ENOENT as for none at all.
    EXPECT_EQ(source_open(dir.file("Bad").c_str(), SOURCE_FORK_FINDER_INFO, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    // A fork number the opener does not know is an invalid argument, not a missing fork.
    EXPECT_EQ(source_open(file.c_str(), 7, &error), nullptr);
    EXPECT_EQ(error, -EINVAL);
}

// Knows a single path, and only its data fork. For all else it returns null and leaves *error
// alone, to show what the caller makes of that.
source_t *hook_opener(const char *path, int fork, int *error)
{
    if (std::strcmp(path, "virtual:one") == 0 && fork == SOURCE_FORK_DATA)
        return source_new_memory("ONE", 3, false, "one");
    (void)error;  // fails without a code
    return nullptr;
}

TEST(Source, TheOpenHookReplacesTheLocalOpener)
{
    source_set_open_hook(hook_opener);
    uint8_t *data = nullptr;
    size_t size = 0;
    // source_load_file opens its path through the hook, so a name that is no host path can be
    // loaded.
    ASSERT_EQ(source_load_file("virtual:one", 10, &data, &size), 0);
    EXPECT_EQ(std::string((char *)data, size), "ONE");
    util_free(data);
    // With a hook set there is no falling back to the host's files, whether or not this one
    // exists. A failure without a code is reported as -ENOENT.
    EXPECT_EQ(source_load_file("/etc/hostname", 1 << 20, &data, &size), -ENOENT);
    // Passing null brings back the local opener, for which "virtual:one" is just a file that does
    // not exist.
    source_set_open_hook(nullptr);
    EXPECT_EQ(source_load_file("virtual:one", 10, &data, &size), -ENOENT);
}

}  // namespace
