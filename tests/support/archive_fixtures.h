// The archive tests' shared fixtures: archives opened from bytes or files,
// forks read through sources and extracted whole, and the standard tools
// run as oracles.
#pragma once

#include "core/codec/archive.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

#include "support/codec_streams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace archive_fixtures {

using tqtest::Bytes;

inline Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline std::string text_of(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

inline bool have_tool(const std::string &tool)
{
    std::string out;
    return tqtest::run("command -v " + tool, &out) == 0;
}

// Runs a shell command in dir; fails the test when it fails.
inline void sh(const tqtest::TempDir &dir, const std::string &cmd)
{
    std::string out;
    ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && " + cmd, &out), 0) << cmd << "\n" << out;
}

inline source_t *memory_source(const Bytes &b, const char *name)
{
    auto *copy = static_cast<uint8_t *>(std::malloc(b.size() + 1));
    if (!b.empty())
        std::memcpy(copy, b.data(), b.size());
    return source_new_memory(copy, b.size(), true, name);
}

// An archive and the message of a failed open.
struct Opened {
    archive_t *archive = nullptr;
    std::string error;
    Opened() = default;
    Opened(const Opened &) = delete;
    ~Opened() { archive_release(archive); }
};

inline void open_bytes(const Bytes &b, const char *name, Opened *o,
                       const sink_ops_t *sink = nullptr, void *context = nullptr)
{
    source_t *s = memory_source(b, name);
    char *error = nullptr;
    o->archive = archive_open(s, sink, context, &error);
    o->error = error ? error : "";
    util_free(error);
    source_release(s);
}

inline void open_file(const std::string &path, Opened *o)
{
    open_bytes(tqtest::read_file(path), path.c_str(), o);
}

struct ForkRead {
    Bytes bytes;
    int rc = 0;         // 0, or the failing read's status
    std::string error;  // of the open, or the reason the failing read gave
};

// The fork through a fork source, read in odd pieces from start to end.
inline ForkRead read_fork(archive_t *a, int32_t index, int fork)
{
    ForkRead r;
    char *error = nullptr;
    source_t *s = archive_open_fork(a, index, fork, &error);
    r.error = error ? error : "";
    util_free(error);
    if (!s) {
        r.rc = -2;
        return r;
    }
    uint8_t buf[7777];
    source_note_failure(nullptr);
    for (uint64_t at = 0;;) {
        int64_t n = source_read_some(s, at, buf, sizeof buf);
        if (n < 0) {
            r.rc = int(n);
            r.error = source_failure();
        }
        if (n <= 0)
            break;
        r.bytes.insert(r.bytes.end(), buf, buf + n);
        at += uint64_t(n);
    }
    source_release(s);
    return r;
}

inline ForkRead extract(archive_t *a, int32_t index, int fork)
{
    ForkRead r;
    archive_buffer_t b{};
    char *error = nullptr;
    archive_extract_fork(&b, a, index, fork, &error);
    r.error = error ? error : "";
    r.rc = error ? -1 : 0;
    util_free(error);
    if (b.data)
        r.bytes.assign(b.data, b.data + b.length);
    archive_buffer_free(&b);
    return r;
}

inline std::vector<std::string> paths_of(archive_t *a)
{
    std::vector<std::string> p;
    for (int32_t i = 0; i < archive_entry_count(a); i++) {
        const archive_entry_t *e = archive_entry_at(a, i);
        p.push_back(std::string(e->path) + (e->is_dir ? "/" : ""));
    }
    return p;
}

inline Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(i % 3 == 0 ? seed >> 16 : 'a' + i % 7);
    }
    return b;
}

constexpr size_t kSparsePage = 4096;

// A file of `size` bytes holding data only at the given pages (one byte
// short of a page, so that the last piece ends off a block), holes between.
inline void write_sparse(const std::string &path, const std::vector<size_t> &pages, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    uint32_t seed = 7;
    for (size_t page : pages) {
        Bytes data = pattern(kSparsePage - 1, seed++);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t(page * kSparsePage)),
                  ssize_t(data.size()));
    }
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// Whether the archive stores some member sparse: the file system kept the
// holes and tar saw them.
inline bool holds_sparse(const Bytes &tar)
{
    for (size_t at = 0; at + 512 <= tar.size(); at += 512)
        if (tar[at + 156] == 'S' && std::memcmp(&tar[at + 257], "ustar  ", 8) == 0)
            return true;
    const char *key = "GNU.sparse.";
    return std::search(tar.begin(), tar.end(), key, key + std::strlen(key)) != tar.end();
}

// An AppleDouble file of a resource fork and the first 10 bytes of Finder
// information (type, creator, flags).
inline Bytes apple_double(const Bytes &rsrc, const char *finder)
{
    Bytes info(32, 0);
    std::memcpy(info.data(), finder, 10);
    uint8_t *ad = nullptr;
    size_t ad_len = 0;
    EXPECT_EQ(appledouble_build(rsrc.data(), rsrc.size(), info.data(), &ad, &ad_len), 0);
    Bytes apple(ad, ad + ad_len);
    std::free(ad);
    return apple;
}

}  // namespace archive_fixtures
