// The archive layer and its readers against archives made by the standard
// tools (zip, tar, bsdtar, gzip, macutils' binhex and hexbin), the run-length
// and BinHex text decoders against hand-made streams, and hostile archives:
// escaping names, lying sizes, bad CRCs, truncation and decompression bombs.
#include "core/codec/archive.h"
#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/applesingle.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

#include "support/archive_fixtures.h"
#include "support/codec_streams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace archive_fixtures;
using tqtest::Bytes;

// ---- Decoders ---------------------------------------------------------------

TEST(ArchiveCodecs, RunLengthAndBinHexText)
{
    struct Case {
        uint32_t method;
        Bytes in;
        int status;
        Bytes out;
        const char *message;
    } cases[] = {
        {CODEC_RLE90_BINHEX, {0x41, 0x90, 0x04}, CODEC_END, bytes_of("AAAA"), ""},
        {CODEC_RLE90_BINHEX,
         {0x41, 0x90, 0x00, 0x90, 0x03},
         CODEC_END,
         {0x41, 0x90, 0x90, 0x90},
         ""},
        {CODEC_RLE90_BINHEX,
         {0x41, 0x90, 0x01},
         CODEC_E_MALFORMED,
         {0x41},
         "rle90: a count of 1 (BinHex)"},
        {CODEC_RLE90, {0x41, 0x90, 0x00, 0x90, 0x03}, CODEC_END, {0x41, 0x90, 0x41, 0x41}, ""},
        {CODEC_RLE90, {0x41, 0x90, 0x01}, CODEC_END, {0x41}, ""},
        {CODEC_RLE90, {0x90, 0x05}, CODEC_END, {0, 0, 0, 0}, ""},
        {CODEC_RLE90,
         {0x41, 0x90},
         CODEC_E_TRUNCATED,
         {0x41},
         "rle90: the stream ends inside an escape"},
        {CODEC_BINHEX, bytes_of("33!:"), CODEC_END, {0x41, 0x00}, ""},
        {CODEC_BINHEX, bytes_of("3 3\r\n!\t:junk"), CODEC_END, {0x41, 0x00}, ""},
        {CODEC_BINHEX, bytes_of("33!"), CODEC_END, {0x41, 0x00}, ""},
        {CODEC_BINHEX,
         bytes_of("~"),
         CODEC_E_MALFORMED,
         {},
         "binhex: invalid character '~' (0x7E)"},
        {CODEC_BINHEX, {0x07}, CODEC_E_MALFORMED, {}, "binhex: invalid character '?' (0x07)"},
    };
    for (const Case &c : cases) {
        codec_decoder_spec_t spec{};
        spec.input = c.in.data();
        spec.input_len = c.in.size();
        spec.expected_size = ~0ull;
        int status = 0;
        codec_decoder_t *d = codec_decoder_new(c.method, &spec, &status);
        ASSERT_NE(d, nullptr);
        tqtest::Decoded r = tqtest::drain(d, 3);
        codec_decoder_free(d);
        SCOPED_TRACE(codec_method_name(c.method) + std::string(" ") + c.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.message, c.message);
    }
}

// ---- The layer --------------------------------------------------------------

// A format whose members the test adds itself and whose one fork decodes
// through the "copy" method from the test's bytes.
Bytes g_fork_bytes;
int empty_open(archive_t *, const source_probe_t *, char **)
{
    return 0;
}
void copy_extract(archive_buffer_t *out, archive_t *, int32_t, int, char **error)
{
    archive_buffer_copy(out, g_fork_bytes.data(), g_fork_bytes.size(), error);
}
codec_decoder_t *copy_decoder(archive_t *, int32_t, int, char **)
{
    codec_decoder_spec_t spec{};
    spec.input = g_fork_bytes.data();
    spec.input_len = g_fork_bytes.size();
    spec.expected_size = ~0ull;
    int status = 0;
    return codec_decoder_new(CODEC_COPY, &spec, &status);
}
bool g_exact = true;
bool test_exact(archive_t *, int32_t, int)
{
    return g_exact;
}
const archive_format_ops_t kTestOps = {"test",       0,       nullptr,    empty_open, copy_extract,
                                       copy_decoder, nullptr, test_exact, nullptr,    nullptr,
                                       nullptr};

archive_t *test_archive(const char *name)
{
    source_t *s = source_new_memory(nullptr, 0, false, name);
    source_probe_t window{};
    archive_t *a = archive_open_with(&kTestOps, s, &window, nullptr, nullptr, nullptr);
    source_release(s);
    return a;
}

TEST(ArchiveLayer, PathsAndMembers)
{
    struct Append {
        std::string start, name, want;
    } appends[] = {
        {"", "..", "_.."},
        {"", "", "_"},
        {"", "a/b", "a:b"},
        {"d", ".", "d/_."},
        {"d", std::string("x\0y", 3), "d/x:y"},
        {std::string(511, 'p'), "q", std::string(511, 'p')},
    };
    for (const Append &c : appends) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", c.start.c_str());
        size_t length = c.start.size();
        archive_path_append(buf, sizeof buf, &length, c.name.data(), c.name.size());
        EXPECT_EQ(std::string(buf), c.want) << c.name;
        EXPECT_EQ(length, c.want.size());
    }
    struct Safe {
        const char *path;
        bool safe;
    } safety[] = {{"a/b", true},   {"a/.b", true}, {"a/..x", true}, {"", false},    {"/a", false},
                  {"a//b", false}, {"a/", false},  {"./a", false},  {"a/..", false}};
    for (const Safe &c : safety) {
        archive_entry_t e{};
        std::snprintf(e.path, sizeof e.path, "%s", c.path);
        EXPECT_EQ(archive_path_is_safe(&e), c.safe) << c.path;
    }

    archive_t *a = test_archive("t.test");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(archive_add_parent_dirs(a, "a/b/c", nullptr, nullptr), 0);
    ASSERT_EQ(archive_add_parent_dirs(a, "a/b/c", nullptr, nullptr), 0);
    EXPECT_EQ(paths_of(a), (std::vector<std::string>{"a/", "a/b/"}));
    EXPECT_EQ(archive_find_entry(a, "/a/b/"), 1);
    EXPECT_EQ(archive_find_entry(a, "A/b"), -1);
    EXPECT_EQ(archive_find_entry(nullptr, "a"), -1);

    archive_entry_t *f = archive_add_entry(a);
    std::snprintf(f->path, sizeof f->path, "a/b/c");
    f->data_access = ARCHIVE_ACCESS_SEQUENTIAL;
    EXPECT_EQ(f->data_offset, ARCHIVE_UNKNOWN);
    // A directory, -1 and the count are no files; an empty resource fork is
    // an empty source named after the member.
    for (int32_t index : {0, -1, 3}) {
        ForkRead r = read_fork(a, index, ARCHIVE_FORK_DATA);
        EXPECT_EQ(r.error, "no such file in the archive") << index;
        EXPECT_EQ(extract(a, index, ARCHIVE_FORK_DATA).error, "no such file in the archive");
    }
    source_t *rsrc = archive_open_fork(a, 2, ARCHIVE_FORK_RSRC, nullptr);
    ASSERT_NE(rsrc, nullptr);
    EXPECT_STREQ(source_name(rsrc), "t.test/a/b/c/rsrc");
    EXPECT_EQ(source_size(rsrc), 0u);
    source_release(rsrc);
    archive_release(a);
}

TEST(ArchiveLayer, ForkSourcesHoldToTheirLength)
{
    g_fork_bytes = pattern(200000, 7);
    struct Case {
        const char *what;
        uint64_t length;
        bool exact;
        int rc;
        size_t got;
    } cases[] = {
        {"exact", 200000, true, 0, 200000},
        {"more than stated", 150000, true, -5, 0},
        {"fewer than stated", 250000, true, -5, 0},
        {"learned by decoding", 12, false, 0, 200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_exact = c.exact;
        archive_t *a = test_archive("t");
        archive_entry_t *e = archive_add_entry(a);
        std::snprintf(e->path, sizeof e->path, "f");
        e->data_length = c.length;
        e->data_access = ARCHIVE_ACCESS_SEQUENTIAL;
        ForkRead r = read_fork(a, 0, ARCHIVE_FORK_DATA);
        EXPECT_EQ(r.rc, c.rc);
        if (c.got) {
            EXPECT_EQ(r.bytes.size(), c.got);
        }
        if (c.exact) {
            EXPECT_LE(r.bytes.size(), c.length);
        }
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), g_fork_bytes.begin()));
        if (!c.exact) {
            source_t *s = archive_open_fork(a, 0, ARCHIVE_FORK_DATA, nullptr);
            EXPECT_EQ(source_size(s), 200000u);
            uint8_t b;
            EXPECT_EQ(source_read_some(s, 200000, &b, 1), 0);
            source_release(s);
        }
        archive_release(a);
    }
    g_exact = true;

    // The memory limit of whole forks.
    for (uint64_t length : {1073741825ull, 1073741824ull}) {
        archive_buffer_t out{};
        char *error = nullptr;
        codec_decoder_spec_t spec{};
        spec.expected_size = ~0ull;
        int status = 0;
        codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, &status);
        archive_decode_fork(&out, d, length, "X", nullptr, nullptr, &error);
        std::string message = error ? error : "";
        util_free(error);
        archive_buffer_free(&out);
        if (length > ARCHIVE_MEMBER_LIMIT)
            EXPECT_EQ(message, "X: fork declares 1073741825 bytes, over the 1024 MiB limit");
        else
            EXPECT_EQ(message, "X: fork decoded to 0 of 1073741824 bytes");
    }
}

// A format without a streaming decoder: its fork sources fill themselves
// from the whole fork the format extracts, for the member and fork they
// were opened on.
Bytes member_fork_bytes(int32_t index, int fork)
{
    return pattern(3000 + size_t(index) * 100 + size_t(fork) * 10, uint32_t(index * 2 + fork + 1));
}
void member_extract(archive_buffer_t *out, archive_t *, int32_t index, int fork, char **error)
{
    Bytes b = member_fork_bytes(index, fork);
    archive_buffer_copy(out, b.data(), b.size(), error);
}
const archive_format_ops_t kWholeOnlyOps = {"whole",        0,       nullptr, empty_open,
                                            member_extract, nullptr, nullptr, nullptr,
                                            nullptr,        nullptr, nullptr};

TEST(ArchiveLayer, ForkSourcesWithoutADecoderFillFromTheirOwnFork)
{
    source_t *s = source_new_memory(nullptr, 0, false, "w.whole");
    source_probe_t window{};
    archive_t *a = archive_open_with(&kWholeOnlyOps, s, &window, nullptr, nullptr, nullptr);
    source_release(s);
    ASSERT_NE(a, nullptr);
    for (int32_t index = 0; index < 3; index++) {
        archive_entry_t *e = archive_add_entry(a);
        std::snprintf(e->path, sizeof e->path, "m%d", int(index));
        e->data_length = member_fork_bytes(index, ARCHIVE_FORK_DATA).size();
        e->rsrc_length = member_fork_bytes(index, ARCHIVE_FORK_RSRC).size();
        e->data_access = e->rsrc_access = ARCHIVE_ACCESS_SEQUENTIAL;
    }
    for (int32_t index : {2, 1, 0})
        for (int fork : {ARCHIVE_FORK_RSRC, ARCHIVE_FORK_DATA}) {
            SCOPED_TRACE(testing::Message() << "member " << index << " fork " << fork);
            ForkRead r = read_fork(a, index, fork);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.bytes, member_fork_bytes(index, fork));
        }
    archive_release(a);
}

TEST(ArchiveLayer, NoArchiveAndUnknownFormats)
{
    Opened o;
    open_bytes(bytes_of("just some text, nothing more"), "t.txt", &o);
    EXPECT_EQ(o.archive, nullptr);
    EXPECT_EQ(o.error, "not a recognised archive");
    source_t *s = memory_source(bytes_of("plain"), "p");
    char *error = nullptr;
    EXPECT_EQ(archive_unwrap_source(s, false, &error), nullptr);
    util_free(error);
    EXPECT_EQ(archive_open_format("ZIP", s, nullptr, nullptr, &error), nullptr);
    EXPECT_STREQ(error, "unknown format 'ZIP'");
    util_free(error);
    source_release(s);
    size_t count = 0;
    const archive_format_info_t *rows = archive_formats(&count);
    ASSERT_EQ(count, 7u);
    std::string order;
    for (size_t i = 0; i < count; i++)
        order += std::string(rows[i].name) + " ";
    EXPECT_EQ(order, "hqx bin gz sit cpt zip tar ");
}

// ---- ZIP --------------------------------------------------------------------

// Files with known bytes and dates in dir/in.
void make_tree(const tqtest::TempDir &dir)
{
    sh(dir, "mkdir -p in/sub/deeper in/empty");
    ASSERT_TRUE(tqtest::write_file(dir.file("in/small.txt"), bytes_of("hello, world\n")));
    ASSERT_TRUE(tqtest::write_file(dir.file("in/sub/big.bin"), pattern(300000, 3)));
    ASSERT_TRUE(tqtest::write_file(dir.file("in/sub/deeper/zero"), {}));
    sh(dir, "find in -exec touch -d @1000000000 {} +");
}

void expect_tree(archive_t *a, bool dates)
{
    struct Want {
        const char *path;
        Bytes bytes;
    } want[] = {
        {"in/small.txt", bytes_of("hello, world\n")},
        {"in/sub/big.bin", pattern(300000, 3)},
        {"in/sub/deeper/zero", {}},
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.path);
        int32_t i = archive_find_entry(a, w.path);
        ASSERT_GE(i, 0);
        const archive_entry_t *e = archive_entry_at(a, i);
        EXPECT_FALSE(e->is_dir);
        EXPECT_EQ(e->data_length, w.bytes.size());
        if (dates) {
            EXPECT_EQ(e->mtime, 1000000000u);
        }
        ForkRead r = read_fork(a, i, ARCHIVE_FORK_DATA);
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.bytes, w.bytes);
        EXPECT_EQ(extract(a, i, ARCHIVE_FORK_DATA).bytes, w.bytes);
    }
    int32_t d = archive_find_entry(a, "in/empty");
    ASSERT_GE(d, 0);
    EXPECT_TRUE(archive_entry_at(a, d)->is_dir);
}

TEST(ArchiveZip, ReadsWhatInfoZipWrites)
{
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    tqtest::TempDir dir;
    make_tree(dir);
    struct Case {
        const char *what, *tool, *command;
        bool stored;
    } cases[] = {
        {"stored", "zip", "TZ=UTC zip -qr -0 t.zip in", true},
        {"deflated", "zip", "TZ=UTC zip -qr -9 t.zip in", false},
        {"Zip64", "zip", "TZ=UTC zip -qr -fz t.zip in", false},
        // Names that begin "./" (as bsdtar keeps them) are the same names.
        {"bsdtar, names from ./", "bsdtar", "TZ=UTC bsdtar --format zip -cf t.zip ./in", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!have_tool(c.tool)) {
            std::printf("skipping %s: %s is not installed\n", c.what, c.tool);
            continue;
        }
        sh(dir, std::string("rm -f t.zip && ") + c.command);
        Opened o;
        open_file(dir.file("t.zip"), &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_STREQ(archive_format_name(o.archive), "zip");
        expect_tree(o.archive, true);
        const archive_entry_t *e =
            archive_entry_at(o.archive, archive_find_entry(o.archive, "in/sub/big.bin"));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->data_access, c.stored ? ARCHIVE_ACCESS_STORED : ARCHIVE_ACCESS_SEQUENTIAL);
    }
    // A stub before the archive moves every offset.
    ASSERT_TRUE(tqtest::write_file(dir.file("stub"), pattern(1000, 9)));
    sh(dir, "cat stub t.zip > sfx.zip");
    Opened o;
    open_file(dir.file("sfx.zip"), &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    expect_tree(o.archive, true);
}

// Given a pipe, zip cannot seek back: it writes each entry's sizes in a data
// descriptor after its data, and the Zip64 end records with real values in
// the classic ones. Such archives read as unzip reads them.
TEST(ArchiveZip, WrittenFromAPipeReadsAsUnzipReads)
{
    if (!have_tool("zip") || !have_tool("unzip") || !have_tool("tar"))
        GTEST_SKIP() << "zip, unzip and tar are needed";
    tqtest::TempDir dir;
    make_tree(dir);
    ASSERT_TRUE(tqtest::write_file(dir.file("big.bin"), pattern(300000, 4)));
    struct Case {
        const char *what, *command;
    } cases[] = {
        {"a line from a pipe", "printf hello | zip -q x.zip -"},
        {"a tar from a pipe", "tar cf - in | zip -q x.zip -"},
        {"stored from a pipe", "cat big.bin | zip -q -0 x.zip -"},
        {"Zip64 from a pipe", "cat big.bin | zip -q -fz x.zip -"},
        {"data descriptors forced", "zip -q -fd x.zip big.bin"},
    };
    const Bytes end64 = {'P', 'K', 6, 6};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh(dir, std::string("rm -f x.zip want && ") + c.command +
                    " && unzip -tq x.zip >/dev/null && unzip -p x.zip > want");
        Bytes zip = tqtest::read_file(dir.file("x.zip"));
        if (c.command[0] != 'z') {
            EXPECT_NE(std::search(zip.begin(), zip.end(), end64.begin(), end64.end()), zip.end())
                << "no Zip64 end record";
        }
        Opened o;
        open_bytes(zip, "x.zip", &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        ASSERT_EQ(archive_entry_count(o.archive), 1);
        ForkRead r = read_fork(o.archive, 0, ARCHIVE_FORK_DATA);
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_TRUE(r.bytes == tqtest::read_file(dir.file("want")))
            << r.bytes.size() << " bytes read";
    }
}

// Little-endian helpers for hand-made ZIP structures.
void put16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct ZipMember {
    std::string name;
    Bytes stored;
    uint16_t method;
    uint32_t size, crc;
    int32_t share = -1;  // reuse the local header of this earlier member
    uint32_t claim = 0;  // a stored size to state instead of the true one
    uint16_t flags = 0;
    const char *local_name = nullptr;  // the local header's name, when not the same
};

// An archive whose central directory says what the members say, true or not.
Bytes make_zip(const std::vector<ZipMember> &members)
{
    Bytes out, dir;
    std::vector<uint32_t> local;
    for (const ZipMember &m : members) {
        if (m.share >= 0) {
            local.push_back(local[size_t(m.share)]);
            continue;
        }
        local.push_back(uint32_t(out.size()));
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, m.method);
        put32(out, 0);
        put32(out, m.crc);
        put32(out, uint32_t(m.stored.size()));
        put32(out, m.size);
        std::string local_name = m.local_name ? m.local_name : m.name;
        put16(out, uint16_t(local_name.size()));
        put16(out, 0);
        out.insert(out.end(), local_name.begin(), local_name.end());
        out.insert(out.end(), m.stored.begin(), m.stored.end());
    }
    for (size_t i = 0; i < members.size(); i++) {
        const ZipMember &m = members[i];
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, m.flags);
        put16(dir, m.method);
        put32(dir, 0x21 << 16);  // 1980-01-01 00:00
        put32(dir, m.crc);
        put32(dir, m.claim ? m.claim : uint32_t(m.stored.size()));
        put32(dir, m.size);
        put16(dir, uint16_t(m.name.size()));
        put32(dir, 0);  // extra and comment lengths
        put32(dir, 0);  // disk, internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, local[i]);
        dir.insert(dir.end(), m.name.begin(), m.name.end());
    }
    uint32_t dir_at = uint32_t(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, uint16_t(members.size()));
    put16(out, uint16_t(members.size()));
    put32(out, uint32_t(dir.size()));
    put32(out, dir_at);
    put16(out, 0);
    return out;
}

ZipMember stored_member(const std::string &name, const Bytes &data)
{
    return {name, data, 0, uint32_t(data.size()), crc32_update(0, data.data(), data.size())};
}

Bytes deflated(const Bytes &plain)
{
    Bytes z = tqtest::zlib_encode(plain, 6);
    return Bytes(z.begin() + 2, z.end() - 4);  // the raw deflate stream inside
}

TEST(ArchiveZip, MacOsxCompanionsLendTheirForks)
{
    Bytes rsrc = pattern(500, 1), apple = apple_double(rsrc, "TEXTttxt\x01\x00");
    Bytes zip = make_zip({stored_member("a/b.txt", bytes_of("body")),
                          stored_member("__MACOSX/a/._b.txt", apple),
                          stored_member("__MACOSX/._lonely", apple)});
    Opened o;
    open_bytes(zip, "m.zip", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(paths_of(o.archive), (std::vector<std::string>{"a/", "a/b.txt"}));
    const archive_entry_t *e = archive_entry_at(o.archive, 1);
    EXPECT_EQ(e->mac_type, 0x54455854u);
    EXPECT_EQ(e->mac_creator, 0x74747874u);
    EXPECT_EQ(e->finder_flags, 0x0100);
    EXPECT_EQ(e->mtime, 315532800u);
    EXPECT_EQ(read_fork(o.archive, 1, ARCHIVE_FORK_RSRC).bytes, rsrc);
    EXPECT_EQ(extract(o.archive, 1, ARCHIVE_FORK_RSRC).bytes, rsrc);
    EXPECT_EQ(read_fork(o.archive, 1, ARCHIVE_FORK_DATA).bytes, bytes_of("body"));

    // Companions of 16 MiB each: pairing decodes at most 64 MiB in all; the
    // one left over stays listed, with its folder, rather than being lost.
    Bytes big_apple = apple_double(Bytes((16u << 20) - 200, 0), "TEXTttxt\0\0");
    ZipMember packed = {"", deflated(big_apple), 8, uint32_t(big_apple.size()),
                        crc32_update(0, big_apple.data(), big_apple.size())};
    std::vector<ZipMember> members;
    for (int k = 0; k < 5; k++) {
        members.push_back(stored_member("f" + std::to_string(k), bytes_of("x")));
        packed.name = "__MACOSX/._f" + std::to_string(k);
        members.push_back(packed);
    }
    Opened many;
    open_bytes(make_zip(members), "many.zip", &many);
    ASSERT_NE(many.archive, nullptr) << many.error;
    EXPECT_EQ(paths_of(many.archive), (std::vector<std::string>{"f0", "__MACOSX/", "f1", "f2", "f3",
                                                                "f4", "__MACOSX/._f4"}));
    for (int k = 0; k < 5; k++) {
        std::string name = "f" + std::to_string(k);
        const archive_entry_t *e =
            archive_entry_at(many.archive, archive_find_entry(many.archive, name.c_str()));
        EXPECT_EQ(e->mac_type, k < 4 ? 0x54455854u : 0u) << k;
    }
    EXPECT_TRUE(extract(many.archive, 6, ARCHIVE_FORK_DATA).bytes == big_apple);
}

// A companion of exactly 16 MiB is paired; one byte more and it stays an
// ordinary member, its partner without its forks.
TEST(ArchiveZip, ACompanionIsPairedUpToSixteenMiB)
{
    const uint64_t limit = 16u << 20;
    const size_t overhead = apple_double(Bytes(10, 1), "TEXTttxt\0\0").size() - 10;
    for (uint64_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        Bytes rsrc(size_t(size) - overhead, 0);
        rsrc.front() = rsrc.back() = 7;
        Bytes apple = apple_double(rsrc, "TEXTttxt\0\0");
        ASSERT_EQ(apple.size(), size);
        ZipMember packed = {"__MACOSX/._f", deflated(apple), 8, uint32_t(apple.size()),
                            crc32_update(0, apple.data(), apple.size())};
        Opened o;
        open_bytes(make_zip({stored_member("f", bytes_of("x")), packed}), "edge.zip", &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        const archive_entry_t *f = archive_entry_at(o.archive, 0);
        if (size == limit) {
            EXPECT_EQ(paths_of(o.archive), (std::vector<std::string>{"f"}));
            EXPECT_EQ(f->mac_type, 0x54455854u);
            EXPECT_TRUE(read_fork(o.archive, 0, ARCHIVE_FORK_RSRC).bytes == rsrc);
        } else {
            EXPECT_EQ(paths_of(o.archive),
                      (std::vector<std::string>{"f", "__MACOSX/", "__MACOSX/._f"}));
            EXPECT_EQ(f->mac_type, 0u);
            EXPECT_EQ(f->rsrc_length, 0u);
        }
    }
}

TEST(ArchiveZip, HostileArchivesAreRefused)
{
    Bytes body = pattern(5000, 2);
    ZipMember good = stored_member("f", body);
    ZipMember deflate = {"d", deflated(body), 8, uint32_t(body.size()),
                         crc32_update(0, body.data(), body.size())};
    struct Case {
        const char *what;
        std::vector<ZipMember> members;
        const char *open_error;    // or NULL when it opens
        const char *fork_error;    // of the last member's extraction
        const char *source_error;  // of it opened as a source: NULL the same, "" none
    } cases[] = {
        // A stored member read in order to its end is checked as its
        // extraction is.
        {"bad CRC, stored",
         {{"f", body, 0, 5000, 1234}},
         nullptr,
         "ZIP: 'f' CRC mismatch",
         nullptr},
        {"bad CRC, deflated",
         {{"d", deflate.stored, 8, 5000, 1234}},
         nullptr,
         "ZIP: 'd' CRC mismatch",
         nullptr},
        {"size larger than the data",
         {{"d", deflate.stored, 8, 6000, deflate.crc}},
         nullptr,
         "ZIP: 'd' does not decode to its stated size",
         nullptr},
        {"stored shorter than its size",
         {{"f", body, 0, 6000, good.crc}},
         nullptr,
         "ZIP: 'f' does not decode to its stated size",
         "ZIP: stored member 'f' is shorter than its size"},
        {"stored size past the end",
         {{"f", body, 0, 5000, good.crc, -1, 900000}},
         nullptr,
         "ZIP: member data extends past archive end",
         nullptr},
        {"over the limit",
         {{"d", deflate.stored, 8, 0x40000001u, deflate.crc}},
         nullptr,
         "ZIP: member declares 1073741825 bytes, over the 1024 MiB limit",
         nullptr},
        {"encrypted",
         {{"f", body, 0, 5000, good.crc, -1, 0, 1}},
         nullptr,
         "ZIP: 'f' is encrypted (unsupported)",
         nullptr},
        {"bzip2",
         {{"d", deflate.stored, 12, 5000, deflate.crc}},
         nullptr,
         "ZIP: 'd' uses compression method 12 (unsupported)",
         nullptr},
        // unzip warns "mismatching local filename" and goes on with the
        // central name; which name the data was written for is not known.
        {"a local name shorter than the central one",
         {good, {"c.txt", body, 0, 5000, good.crc, -1, 0, 0, "c.tx"}},
         nullptr,
         "ZIP: the local header of 'c.txt' names it 'c.tx' (mismatching local filename)",
         nullptr},
        {"a local name of the same length, deflated",
         {{"d.txt", deflate.stored, 8, 5000, deflate.crc, -1, 0, 0, "e.txt"}},
         nullptr,
         "ZIP: the local header of 'd.txt' names it 'e.txt' (mismatching local filename)",
         nullptr},
        {"shared local header",
         {deflate, {"e", {}, 8, 5000, deflate.crc, 0}},
         "ZIP: two entries share the local header at offset 0",
         nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        open_bytes(make_zip(c.members), "h.zip", &o);
        if (c.open_error) {
            EXPECT_EQ(o.archive, nullptr);
            EXPECT_EQ(o.error, c.open_error);
            continue;
        }
        ASSERT_NE(o.archive, nullptr) << o.error;
        int32_t last = archive_entry_count(o.archive) - 1;
        EXPECT_EQ(extract(o.archive, last, ARCHIVE_FORK_DATA).error, c.fork_error);
        ForkRead r = read_fork(o.archive, last, ARCHIVE_FORK_DATA);
        const char *source_error = c.source_error ? c.source_error : c.fork_error;
        if (!source_error[0]) {
            EXPECT_EQ(r.rc, 0);
        } else {
            EXPECT_EQ(r.error, source_error);
            if (r.rc != -2) {
                EXPECT_EQ(r.rc, -5);  // opened, but its reads fail
            }
        }
    }
    // A damaged stored member read anywhere but from its start to its end
    // is the archive's bytes as they are: a disk image inside stays usable.
    Opened stored;
    open_bytes(make_zip({{"f", body, 0, 5000, 1234}}), "s.zip", &stored);
    ASSERT_NE(stored.archive, nullptr) << stored.error;
    source_t *s = archive_open_fork(stored.archive, 0, ARCHIVE_FORK_DATA, nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t part[1000];
    EXPECT_EQ(source_read(s, 4000, part, sizeof part), 0);
    EXPECT_EQ(Bytes(part, part + sizeof part), Bytes(body.begin() + 4000, body.end()));
    EXPECT_EQ(source_read(s, 0, part, sizeof part), 0);
    EXPECT_EQ(Bytes(part, part + sizeof part), Bytes(body.begin(), body.begin() + 1000));
    source_release(s);

    // One stray byte after the comment: no end record.
    Bytes whole = make_zip({good});
    whole.push_back(0);
    Opened stray;
    open_bytes(whole, "stray.zip", &stray);
    EXPECT_EQ(stray.archive, nullptr);
}

// The classic end record of zip with a Zip64 end record and its locator put
// before it, stating count entries in size bytes at the classic offset.
Bytes with_zip64(const Bytes &zip, uint64_t count, uint64_t size)
{
    Bytes classic(zip.end() - 22, zip.end()), out(zip.begin(), zip.end() - 22);
    const uint32_t dir_at =
        uint32_t(classic[16] | classic[17] << 8 | classic[18] << 16 | uint32_t(classic[19]) << 24);
    const uint32_t end64_at = uint32_t(out.size());
    auto put64 = [](Bytes &b, uint64_t v) {
        put32(b, uint32_t(v));
        put32(b, uint32_t(v >> 32));
    };
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, size);
    put64(out, dir_at);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64_at);
    put32(out, 1);
    out.insert(out.end(), classic.begin(), classic.end());
    return out;
}

// zip with the classic end record's field at `at` (its offset in the
// record) set to all ones: the entry counts (both of them) or the
// directory's size or offset.
Bytes all_ones_at(const Bytes &zip, size_t at)
{
    Bytes out = zip;
    const size_t end = out.size() - 22;
    for (size_t i = at; i < (at == 8 ? 12u : at + 4); i++)
        out[end + i] = 0xFF;
    return out;
}

// Where the end records disagree about the directory, reading by either
// could leave a member out unseen (unzip finds all four and warns): the
// archive is refused naming both, a classic field of all ones (whose value
// is the Zip64 record's to give) aside; and a directory holding records
// past the count its end record gives is never taken as the whole archive.
// A count of all ones with no Zip64 record is the directory's own.
TEST(ArchiveZip, EndRecordsThatDisagreeAreRefused)
{
    if (!have_tool("unzip"))
        GTEST_SKIP() << "unzip is needed";
    tqtest::TempDir dir;
    const Bytes plain = make_zip(
        {stored_member("one", bytes_of("1")), stored_member("two", bytes_of("22")),
         stored_member("three", bytes_of("333")), stored_member("four", bytes_of("4444"))});
    const uint64_t dir_size = 4 * 46 + 3 + 3 + 5 + 4;
    Bytes three_counted = plain;
    three_counted[three_counted.size() - 22 + 8] = 3;
    three_counted[three_counted.size() - 22 + 10] = 3;
    const Bytes count_open = all_ones_at(plain, 8), size_open = all_ones_at(plain, 12);
    struct Case {
        const char *what;
        Bytes zip;
        const char *error;  // none: it opens with what unzip lists
        // unzip takes a count of all ones without a Zip64 record for 65535
        // entries: it lists the four, then says the fifth record is missing.
        bool unzip_wants_more = false;
    } const cases[] = {
        {"the Zip64 record counts three", with_zip64(plain, 3, dir_size),
         "ZIP: the end records disagree: the classic one counts 4 entries in 199 bytes at 145, the "
         "Zip64 one 3 entries in 199 bytes at 145"},
        {"the Zip64 record leaves the last record out", with_zip64(plain, 3, dir_size - 50),
         "ZIP: the end records disagree: the classic one counts 4 entries in 199 bytes at 145, the "
         "Zip64 one 3 entries in 149 bytes at 145"},
        {"the Zip64 record counts four in too few bytes", with_zip64(plain, 4, dir_size - 50),
         "ZIP: the end records disagree: the classic one counts 4 entries in 199 bytes at 145, the "
         "Zip64 one 4 entries in 149 bytes at 145"},
        {"the two agree", with_zip64(plain, 4, dir_size), nullptr},
        {"the classic record alone counts three", three_counted,
         "ZIP: the central directory holds more records than the 3 entries its end record "
         "counts"},
        {"no classic count, the Zip64 record counts three in fewer bytes",
         with_zip64(count_open, 3, dir_size - 50),
         "ZIP: the end records disagree: the classic one counts 65535 entries in 199 bytes at "
         "145, the Zip64 one 3 entries in 149 bytes at 145"},
        {"no classic size, the Zip64 record counts three", with_zip64(size_open, 3, dir_size),
         "ZIP: the end records disagree: the classic one counts 4 entries in 4294967295 bytes at "
         "145, the Zip64 one 3 entries in 199 bytes at 145"},
        {"no classic count, the Zip64 record counts three in the same bytes",
         with_zip64(count_open, 3, dir_size),
         "ZIP: the central directory holds more records than the 3 entries its end record "
         "counts"},
        {"no classic count, the Zip64 record counts four", with_zip64(count_open, 4, dir_size),
         nullptr},
        {"no classic count and no Zip64 record", count_open, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tqtest::write_file(dir.file("x.zip"), c.zip));
        std::string listed;
        tqtest::run("cd '" + dir.path() + "' && unzip -Z1 x.zip 2>/dev/null", &listed);
        Opened o;
        open_bytes(c.zip, "x.zip", &o);
        if (c.error) {
            EXPECT_EQ(o.archive, nullptr);
            EXPECT_EQ(o.error, c.error);
            continue;
        }
        ASSERT_NE(o.archive, nullptr) << o.error;
        std::string names;
        for (int32_t i = 0; i < archive_entry_count(o.archive); i++)
            names += std::string(archive_entry_at(o.archive, i)->path) + "\n";
        if (c.unzip_wants_more)
            EXPECT_EQ(listed.rfind(names + "error:  expected central file header signature not "
                                           "found (file #5).",
                                   0),
                      0u)
                << listed;
        else
            EXPECT_EQ(names, listed);
        EXPECT_EQ(names, "one\ntwo\nthree\nfour\n");
    }
}

// zip writes exactly 65535 entries with the classic count all ones and no
// Zip64 record (whether to a file or to a pipe), as the archive here is
// laid out: the count is the directory's own, and unzip lists and tests
// them all.
TEST(ArchiveZip, AllOnesCountWithoutZip64ListsAsUnzipLists)
{
    if (!have_tool("unzip"))
        GTEST_SKIP() << "unzip is needed";
    std::vector<ZipMember> members;
    for (int i = 0; i < 65535; i++)
        members.push_back(stored_member(std::to_string(i), {}));
    const Bytes zip = make_zip(members);
    ASSERT_EQ(Bytes(zip.end() - 14, zip.end() - 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("x.zip"), zip));
    sh(dir, "unzip -tq x.zip >/dev/null && unzip -Z1 x.zip > listed");
    Opened o;
    open_bytes(zip, "x.zip", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    ASSERT_EQ(archive_entry_count(o.archive), 65535);
    std::string names;
    for (int32_t i = 0; i < archive_entry_count(o.archive); i++)
        names += std::string(archive_entry_at(o.archive, i)->path) + "\n";
    const Bytes listed = tqtest::read_file(dir.file("listed"));
    EXPECT_TRUE(names == std::string(listed.begin(), listed.end())) << "not the names unzip lists";
    ForkRead last = read_fork(o.archive, 65534, ARCHIVE_FORK_DATA);
    EXPECT_EQ(last.rc, 0) << last.error;
}

TEST(ArchiveZip, EscapingNamesStayInside)
{
    Bytes b = bytes_of("x");
    Opened o;
    open_bytes(make_zip({stored_member("../evil", b), stored_member("/etc/passwd", b),
                         stored_member("a/../../b", b), stored_member("c\\..\\d", b),
                         stored_member("///", b)}),
               "n.zip", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(paths_of(o.archive),
              (std::vector<std::string>{"_../", "_../evil", "etc/", "etc/passwd", "a/", "a/_../",
                                        "a/_../_../", "a/_../_../b", "c/", "c/_../", "c/_../d"}));
    for (int32_t i = 0; i < archive_entry_count(o.archive); i++)
        EXPECT_TRUE(archive_path_is_safe(archive_entry_at(o.archive, i)));
}

// ---- tar --------------------------------------------------------------------

TEST(ArchiveTar, ReadsWhatTarAndBsdtarWrite)
{
    tqtest::TempDir dir;
    make_tree(dir);
    std::string long_dir = "in/" + std::string(120, 'l') + "/" + std::string(150, 'm');
    sh(dir, "mkdir -p '" + long_dir + "' && printf deep > '" + long_dir +
                "/file' && ln -s small.txt in/link && ln in/small.txt in/hard && "
                "find in -exec touch -h -d @1000000000 {} +");
    struct Case {
        const char *what, *tool, *cmd;
        bool long_names;
    } cases[] = {
        {"GNU", "tar", "tar --format=gnu -cf t.tar in", true},
        {"pax", "tar", "tar --format=pax -cf t.tar in", true},
        {"ustar", "tar", "tar --format=ustar -cf t.tar in/small.txt in/sub in/empty in/hard",
         false},
        {"bsdtar pax", "bsdtar", "bsdtar --format pax -cf t.tar in", true},
        {"bsdtar ustar", "bsdtar", "bsdtar --format ustar -cf t.tar in/small.txt in/sub in/empty",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!have_tool(c.tool)) {
            std::printf("skipping %s: %s is not installed\n", c.what, c.tool);
            continue;
        }
        sh(dir, std::string("rm -f t.tar && ") + c.cmd);
        Opened o;
        open_file(dir.file("t.tar"), &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_STREQ(archive_format_name(o.archive), "tar");
        expect_tree(o.archive, true);
        EXPECT_LT(archive_find_entry(o.archive, "in/link"), 0);  // symbolic links are skipped
        if (c.long_names) {
            int32_t i = archive_find_entry(o.archive, (long_dir + "/file").c_str());
            ASSERT_GE(i, 0);
            EXPECT_EQ(read_fork(o.archive, i, 0).bytes, bytes_of("deep"));
        }
        int32_t hard = archive_find_entry(o.archive, "in/hard");
        if (hard >= 0) {
            EXPECT_EQ(read_fork(o.archive, hard, 0).bytes, bytes_of("hello, world\n"));
        }
    }
}

TEST(ArchiveTar, AppleDoubleCompanionsAndHostileHeaders)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    tqtest::TempDir dir;
    Bytes rsrc = pattern(700, 5), apple = apple_double(rsrc, "APPLdemo\0\0");
    sh(dir, "mkdir d");
    ASSERT_TRUE(tqtest::write_file(dir.file("d/._app"), apple));
    ASSERT_TRUE(tqtest::write_file(dir.file("d/app"), bytes_of("code")));
    ASSERT_TRUE(tqtest::write_file(dir.file("d/._"), bytes_of("odd")));
    sh(dir, "tar --format=ustar -cf t.tar d/._app d/app d/._");
    Opened o;
    open_file(dir.file("t.tar"), &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(paths_of(o.archive), (std::vector<std::string>{"d/", "d/app", "d/._"}));
    const archive_entry_t *e = archive_entry_at(o.archive, 1);
    EXPECT_EQ(e->mac_type, 0x4150504Cu);
    EXPECT_EQ(e->mac_creator, 0x64656D6Fu);
    EXPECT_EQ(read_fork(o.archive, 1, ARCHIVE_FORK_RSRC).bytes, rsrc);

    // Escaping names become safe paths; a truncated member fails the whole
    // archive, and so does garbage after a good header: only zero blocks or
    // the end of the file end a tar.
    Bytes tar = tqtest::read_file(dir.file("t.tar"));
    sh(dir, "mkdir -p x && printf 1 > x/f && tar --format=ustar -P -cf esc.tar "
            "--transform='s,^x/f,../../up,' x/f --transform='s,^x,/abs,' x");
    Opened esc;
    open_file(dir.file("esc.tar"), &esc);
    ASSERT_NE(esc.archive, nullptr) << esc.error;
    for (int32_t i = 0; i < archive_entry_count(esc.archive); i++)
        EXPECT_TRUE(archive_path_is_safe(archive_entry_at(esc.archive, i)))
            << archive_entry_at(esc.archive, i)->path;
    EXPECT_GE(archive_find_entry(esc.archive, "_../_../up"), 0);

    // A checksum stored as the sum of signed bytes (an old writer's) holds.
    Bytes high = tar;
    high[2] = 0xE9;  // "d/\xE9_app": a name byte above 127
    uint32_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum += uint32_t(int32_t(int8_t(i >= 148 && i < 156 ? ' ' : high[i])));
    std::snprintf(reinterpret_cast<char *>(&high[148]), 8, "%06o", sum & 0777777);
    Opened signed_sum;
    open_bytes(high, "s.tar", &signed_sum);
    ASSERT_NE(signed_sum.archive, nullptr) << signed_sum.error;

    Bytes truncated(tar.begin(), tar.begin() + 512 + 100);
    Opened t;
    open_bytes(truncated, "t.tar", &t);
    EXPECT_EQ(t.archive, nullptr);
    EXPECT_EQ(t.error, "TAR: member at 0 extends past the archive");
    Bytes garbage(tar.begin(), tar.begin() + 1024);
    garbage.resize(4096, 'g');
    Opened g;
    open_bytes(garbage, "g.tar", &g);
    EXPECT_EQ(g.archive, nullptr);
    // The first block after the data of d/._app, the first member.
    EXPECT_EQ(g.error, "TAR: bad header checksum at " +
                           std::to_string(512 + (apple.size() + 511) / 512 * 512));
}

// The headers of a tar as its writer laid them out: where each begins, its
// type and name, and where the first zero block (the end) begins.
struct TarLayout {
    struct Header {
        size_t at;
        char type;
        std::string name;
    };
    std::vector<Header> headers;
    size_t end = 0;
    size_t at(char type, const std::string &name) const
    {
        for (const Header &h : headers)
            if (h.type == type && h.name.size() >= name.size() &&
                h.name.compare(h.name.size() - name.size(), name.size(), name) == 0)
                return h.at;
        ADD_FAILURE() << "no header of type " << type << " for " << name;
        return 0;
    }
};

TarLayout tar_layout(const Bytes &b)
{
    TarLayout t;
    size_t at = 0;
    for (; at + 512 <= b.size(); at += 512) {
        const uint8_t *h = &b[at];
        if (std::all_of(h, h + 512, [](uint8_t x) { return x == 0; }))
            break;
        std::string name(reinterpret_cast<const char *>(h),
                         strnlen(reinterpret_cast<const char *>(h), 100));
        size_t size = std::strtoull(
            std::string(reinterpret_cast<const char *>(h + 124), 12).c_str(), nullptr, 8);
        t.headers.push_back({at, char(h[156]), name});
        at += (size + 511) / 512 * 512;
    }
    t.end = at;
    return t;
}

// A tar ends at two zero blocks, or at the end of the file after its last
// member or after one zero block. A header wiped to zeros, an extended
// header whose member was cut away and a header cut short are damage: the
// archive fails with the place, never opening as the members before it.
// The zero padding writers leave after the end, and whatever follows two
// zero blocks, is not the archive's, unless it holds a header: then the
// "end" was a wiped header over data that begins with zeros.
TEST(ArchiveTar, AWipedOrCutHeaderIsDamageAndTheEndMayBePadded)
{
    tqtest::TempDir dir;
    const std::string long_name(120, 'l');
    const std::vector<std::pair<std::string, Bytes>> members = {
        {"a", pattern(3000, 31)}, {"b", pattern(5000, 32)}, {"c", pattern(700, 33)}};
    sh(dir, "mkdir in");
    for (const auto &[name, bytes] : members)
        ASSERT_TRUE(tqtest::write_file(dir.file("in/" + name), bytes));
    ASSERT_TRUE(tqtest::write_file(dir.file("in/" + long_name), members[2].second));
    // A member whose data begins with two zero blocks, as a disk image may.
    Bytes zeroed(1024, 0), rest = pattern(2000, 34);
    zeroed.insert(zeroed.end(), rest.begin(), rest.end());
    ASSERT_TRUE(tqtest::write_file(dir.file("in/z"), zeroed));
    // Each damage answers the reason the open must give, or "" when every
    // member must come out whole.
    using Damage = std::function<std::string(Bytes &, const TarLayout &)>;
    // The header of type `type` for `name` wiped; with `next`, the member's
    // data begins with two zero blocks, and the header of `next` is found
    // after what reads as the end.
    auto wipe = [](char type, const char *name, const char *next = nullptr) -> Damage {
        return [type, name, next](Bytes &b, const TarLayout &t) {
            size_t at = t.at(type, name);
            std::fill_n(b.begin() + std::ptrdiff_t(at), 512, 0);
            if (next)
                return "TAR: header at " + std::to_string(t.at('0', next)) + " after the end at " +
                       std::to_string(at);
            return "TAR: zero block at " + std::to_string(at) + " in the middle of the archive";
        };
    };
    // Cut right after the extended header of type `type` for `name`, with
    // `zeros` zero blocks after it as an end.
    auto orphan = [](char type, const char *name, size_t zeros) -> Damage {
        return [type, name, zeros](Bytes &b, const TarLayout &t) {
            size_t at = t.at(type, name);
            b.resize(at + 1024);
            b.resize(b.size() + zeros * 512, 0);
            return "TAR: extended header at " + std::to_string(at) + " has no member";
        };
    };
    // The archive up to its end, then `zeros` zero blocks, then `tail`.
    auto ending = [](size_t zeros, Bytes tail, bool whole) -> Damage {
        return [zeros, tail, whole](Bytes &b, const TarLayout &t) {
            b.resize(t.end);
            b.resize(t.end + zeros * 512, 0);
            b.insert(b.end(), tail.begin(), tail.end());
            return whole ? std::string()
                         : "TAR: zero block at " + std::to_string(t.end) +
                               " in the middle of the archive";
        };
    };
    auto as_written = [](Bytes &, const TarLayout &) { return std::string(); };
    const char *ustar = "cd in && tar --format=ustar -cf ../t.tar a b c";
    const char *bsd_ustar = "cd in && bsdtar --format ustar -cf ../t.tar a b c";
    const char *pax = "cd in && tar --format=pax -cf ../t.tar a b c";
    const char *bsd_pax = "cd in && bsdtar --format pax -cf ../t.tar a b c";
    const std::string gnu_long = "cd in && tar --format=gnu -cf ../t.tar a b " + long_name;
    struct Case {
        const char *what, *tool, *command;
        Damage damage;
    } cases[] = {
        {"GNU ustar, the second header wiped", "tar", ustar, wipe('0', "b")},
        {"bsdtar ustar, the last header wiped", "bsdtar", bsd_ustar, wipe('0', "c")},
        {"GNU pax, an extended header wiped", "tar", pax, wipe('x', "/b")},
        {"GNU ustar, a header wiped over data that begins with zeros", "tar",
         "cd in && tar --format=ustar -cf ../t.tar a z c", wipe('0', "z", "c")},
        {"GNU pax cut right after its last extended header", "tar", pax, orphan('x', "/c", 0)},
        {"bsdtar pax, its last member cut away but the end kept", "bsdtar", bsd_pax,
         orphan('x', "/c", 2)},
        {"GNU long name cut right after its name header", "tar", gnu_long.c_str(),
         orphan('L', "@LongLink", 0)},
        {"bsdtar ustar, one zero block and then a block of data", "bsdtar", bsd_ustar,
         ending(1, Bytes(512, 'g'), false)},
        {"GNU ustar, one zero block and then a few bytes", "tar", ustar,
         ending(1, Bytes(100, 'g'), false)},
        {"GNU ustar cut inside its last header", "tar", ustar,
         [](Bytes &b, const TarLayout &t) {
             size_t at = t.at('0', "c");
             b.resize(at + 300);
             return "TAR: header at " + std::to_string(at) + " cut short";
         }},
        {"GNU ustar as written, padded to its record", "tar", ustar, as_written},
        {"GNU pax as written", "tar", pax, as_written},
        {"bsdtar pax as written", "bsdtar", bsd_pax, as_written},
        {"bsdtar ustar with another record of zeros", "bsdtar", bsd_ustar,
         ending(2 + 20, {}, true)},
        {"bsdtar ustar ending in one zero block", "bsdtar", bsd_ustar, ending(1, {}, true)},
        {"GNU ustar ending in a zero block and a part of one", "tar", ustar,
         ending(1, Bytes(200, 0), true)},
        {"GNU ustar without its end", "tar", ustar, ending(0, {}, true)},
        {"bsdtar ustar, a stray block after its end", "bsdtar", bsd_ustar,
         ending(2, Bytes(512, 'g'), true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!have_tool(c.tool)) {
            std::printf("skipping %s: %s is not installed\n", c.what, c.tool);
            continue;
        }
        sh(dir, std::string("rm -f t.tar && ") + c.command);
        Bytes tar = tqtest::read_file(dir.file("t.tar"));
        std::string reason = c.damage(tar, tar_layout(tqtest::read_file(dir.file("t.tar"))));
        Opened o;
        open_bytes(tar, "t.tar", &o);
        if (!reason.empty()) {
            EXPECT_EQ(o.archive, nullptr);
            EXPECT_EQ(o.error, reason);
            continue;
        }
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_EQ(paths_of(o.archive), (std::vector<std::string>{"a", "b", "c"}));
        for (int32_t i = 0; i < archive_entry_count(o.archive) && i < 3; i++)
            EXPECT_EQ(read_fork(o.archive, i, ARCHIVE_FORK_DATA).bytes, members[size_t(i)].second)
                << members[size_t(i)].first;
    }
}

// ---- gzip -------------------------------------------------------------------

TEST(ArchiveGzip, ReadsWhatGzipWrites)
{
    if (!have_tool("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    tqtest::TempDir dir;
    Bytes one = pattern(100000, 11), two = pattern(3000, 12);
    ASSERT_TRUE(tqtest::write_file(dir.file("first.dat"), one));
    ASSERT_TRUE(tqtest::write_file(dir.file("second"), two));
    sh(dir, "touch -d @1000000000 first.dat && gzip -9 -c first.dat > a.gz && gzip -n -c second "
            "> b.gz && cat a.gz b.gz > both.gz");
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    struct Case {
        const char *file, *source_name, *member;
        Bytes bytes;
        uint32_t mtime;
    } cases[] = {
        {"a.gz", "x/a.gz", "first.dat", one, 1000000000},
        {"both.gz", "both.gz", "first.dat", both, 1000000000},
        {"b.gz", "dir/b.gz", "b", two, 0},
        {"b.gz", "dir/b.tgz", "b.tar", two, 0},
        {"b.gz", "dir/b.GZ", "data", two, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source_name);
        Opened o;
        open_bytes(tqtest::read_file(dir.file(c.file)), c.source_name, &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        ASSERT_EQ(archive_entry_count(o.archive), 1);
        const archive_entry_t *e = archive_entry_at(o.archive, 0);
        EXPECT_STREQ(e->path, c.member);
        EXPECT_EQ(e->mtime, c.mtime);
        // The stated length is the last member's, until decoding tells.
        EXPECT_EQ(e->data_length, c.file[0] == 'a' ? one.size() : two.size());
        ForkRead r = read_fork(o.archive, 0, ARCHIVE_FORK_DATA);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(extract(o.archive, 0, ARCHIVE_FORK_DATA).bytes, c.bytes);
    }
    // A truncated or damaged stream fails its reads, and says why whole.
    Bytes gz = tqtest::read_file(dir.file("a.gz"));
    Bytes cut(gz.begin(), gz.end() - 20), bad = gz;
    bad[bad.size() - 6] ^= 1;  // the CRC
    for (const Bytes &b : {cut, bad}) {
        Opened o;
        open_bytes(b, "d.gz", &o);
        ASSERT_NE(o.archive, nullptr);
        EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_DATA).rc, -5);
        EXPECT_NE(extract(o.archive, 0, ARCHIVE_FORK_DATA).error, "");
    }
    Opened small;
    open_bytes(Bytes(gz.begin(), gz.begin() + 17), "s.gz", &small);
    EXPECT_EQ(small.archive, nullptr);
}

// A header with FHCRC (and a name) carries two bytes of header CRC before
// the deflate stream; the member reads past them. gzip itself checks the
// hand-made file first.
TEST(ArchiveGzip, HeaderCrcIsSkipped)
{
    Bytes plain = pattern(20000, 21);
    Bytes gz = {0x1F, 0x8B, 8, 0x0A, 0x00, 0xCA, 0x9A, 0x3B, 0, 3};
    for (char c : std::string("crc.txt"))
        gz.push_back(uint8_t(c));
    gz.push_back(0);
    put16(gz, crc32_update(0, gz.data(), gz.size()) & 0xFFFF);
    Bytes body = deflated(plain);
    gz.insert(gz.end(), body.begin(), body.end());
    put32(gz, crc32_update(0, plain.data(), plain.size()));
    put32(gz, uint32_t(plain.size()));
    if (have_tool("gzip")) {
        tqtest::TempDir dir;
        ASSERT_TRUE(tqtest::write_file(dir.file("h.gz"), gz));
        sh(dir, "gzip -dc h.gz > h.out");
        EXPECT_EQ(tqtest::read_file(dir.file("h.out")), plain) << "gzip reads it otherwise";
    }
    Opened o;
    open_bytes(gz, "h.gz", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    ASSERT_EQ(archive_entry_count(o.archive), 1);
    const archive_entry_t *e = archive_entry_at(o.archive, 0);
    EXPECT_STREQ(e->path, "crc.txt");
    EXPECT_EQ(e->mtime, 1000000000u);
    ForkRead r = read_fork(o.archive, 0, ARCHIVE_FORK_DATA);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, plain);
    EXPECT_EQ(extract(o.archive, 0, ARCHIVE_FORK_DATA).bytes, plain);
}

// A BGZF file: blocks of raw deflate with the "BC" subfield and the empty
// end-of-file block.
Bytes bgzf_of(const std::vector<Bytes> &blocks)
{
    Bytes out;
    std::vector<Bytes> all = blocks;
    all.push_back({});
    for (const Bytes &plain : all) {
        Bytes body = deflated(plain);
        uint32_t bsize = uint32_t(18 + body.size() + 8 - 1);
        Bytes h = {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0xFF, 6, 0, 'B', 'C', 2, 0};
        put16(h, bsize);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), body.begin(), body.end());
        put32(out, crc32_update(0, plain.data(), plain.size()));
        put32(out, uint32_t(plain.size()));
    }
    return out;
}

TEST(ArchiveGzip, BgzfReadsBlockByBlock)
{
    Bytes a = pattern(40000, 1), b = pattern(30000, 2);
    Bytes file = bgzf_of({a, b});
    Opened o;
    open_bytes(file, "x.bgz", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    const archive_entry_t *e = archive_entry_at(o.archive, 0);
    EXPECT_EQ(e->data_length, 70000u);
    EXPECT_EQ(e->data_access, ARCHIVE_ACCESS_SOURCE);
    source_t *s = archive_open_fork(o.archive, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(source_compression(s), 1);
    uint8_t buf[16];
    EXPECT_EQ(source_read_some(s, 39999, buf, sizeof buf), 1);  // never across a block
    EXPECT_EQ(buf[0], a[39999]);
    EXPECT_EQ(source_read_some(s, 40000, buf, sizeof buf), 16);
    EXPECT_EQ(std::memcmp(buf, b.data(), 16), 0);
    source_release(s);
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    EXPECT_EQ(read_fork(o.archive, 0, 0).bytes, whole);

    // A block whose CRC does not match its bytes fails its reads, and says so.
    size_t second = 18 + deflated(a).size() + 8;
    Bytes damaged = file;
    damaged[second + 18 + deflated(b).size()] ^= 1;
    Opened d;
    open_bytes(damaged, "d.bgz", &d);
    ASSERT_NE(d.archive, nullptr) << d.error;
    ForkRead r = read_fork(d.archive, 0, 0);
    EXPECT_EQ(r.rc, -5);
    EXPECT_EQ(r.error, "gzip: the block at " + std::to_string(second) + ": checksum mismatch");
    EXPECT_EQ(r.bytes, a);

    // A last block cut short: read from the start instead.
    Opened cut;
    open_bytes(Bytes(file.begin(), file.end() - 10), "c.bgz", &cut);
    ASSERT_NE(cut.archive, nullptr) << cut.error;
    EXPECT_EQ(archive_entry_at(cut.archive, 0)->data_access, ARCHIVE_ACCESS_SEQUENTIAL);
}

// ---- BinHex and MacBinary ---------------------------------------------------

TEST(ArchiveMacWrappers, ReadWhatMacutilsWrites)
{
    if (!have_tool("binhex") || !have_tool("hexbin"))
        GTEST_SKIP() << "macutils is not installed";
    tqtest::TempDir dir;
    Bytes data = pattern(70000, 4), rsrc = pattern(3000, 8);
    for (size_t i = 0; i < 2000; i++)
        data[i] = 0x90;  // runs of the escape byte itself
    ASSERT_TRUE(tqtest::write_file(dir.file("Data File"), data));
    ASSERT_TRUE(tqtest::write_file(dir.file("res"), rsrc));
    sh(dir, "binhex -d -t TEXT -c ttxt 'Data File' > d.hqx && binhex -r res > r.hqx && "
            "hexbin d.hqx && hexbin r.hqx && ls > list");
    std::string list = text_of(tqtest::read_file(dir.file("list")));
    struct Case {
        std::string file, format;
        const char *name;
        int fork;
        Bytes bytes;
        uint32_t type, creator;
    } cases[] = {
        {"d.hqx", "hqx", "Data File", 0, data, 0x54455854, 0x74747874},
        {"r.hqx", "hqx", "res", 1, rsrc, 0x52535243, 0x52534544},
        {"Data_File.bin", "bin", "Data File", 0, data, 0x54455854, 0x74747874},
        {"res.bin", "bin", "res", 1, rsrc, 0x52535243, 0x52534544},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (list.find(c.file) == std::string::npos)
            ADD_FAILURE() << "hexbin wrote " << list;
        Opened o;
        open_file(dir.file(c.file), &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_EQ(archive_format_name(o.archive), c.format);
        const archive_entry_t *e = archive_entry_at(o.archive, 0);
        EXPECT_STREQ(e->path, c.name);
        EXPECT_EQ(e->mac_type, c.type);
        EXPECT_EQ(e->mac_creator, c.creator);
        ForkRead r = read_fork(o.archive, 0, c.fork);
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(extract(o.archive, 0, c.fork).bytes, c.bytes);
        EXPECT_EQ(read_fork(o.archive, 0, 1 - c.fork).bytes, Bytes{});
    }

    // Forks that end past the file are refused at open.
    Bytes bin = tqtest::read_file(dir.file("res.bin"));
    Opened cut;
    open_bytes(Bytes(bin.begin(), bin.end() - 200), "cut.bin", &cut);
    EXPECT_EQ(cut.archive, nullptr);
    EXPECT_EQ(cut.error, "MacBinary: resource fork truncated");

    // A damaged fork is found when it is decoded: the open does not read it.
    std::string hqx = text_of(tqtest::read_file(dir.file("d.hqx")));
    size_t at = hqx.size() / 2;
    while (hqx[at] == '\n' || hqx[at] == '\r' || hqx[at] == 'A')
        at++;
    hqx[at] = hqx[at] == 'A' ? 'B' : 'A';
    Opened bad;
    open_bytes(bytes_of(hqx), "bad.hqx", &bad);
    ASSERT_NE(bad.archive, nullptr) << bad.error;
    EXPECT_EQ(extract(bad.archive, 0, 0).error, "BinHex: data fork CRC mismatch");
    ForkRead piecewise = read_fork(bad.archive, 0, 0);
    EXPECT_EQ(piecewise.rc, -5);
    EXPECT_EQ(piecewise.error, "BinHex: data fork CRC mismatch");

    // Mail headers before the preamble; a colon on the preamble's line.
    std::string mail =
        "From: someone\nSubject: a file: here\n\n" + text_of(tqtest::read_file(dir.file("r.hqx")));
    Opened m;
    open_bytes(bytes_of(mail), "m.hqx", &m);
    ASSERT_NE(m.archive, nullptr) << m.error;
    EXPECT_EQ(read_fork(m.archive, 0, 1).bytes, rsrc);
}

// A MacBinary file of a data fork and a resource fork, each padded to a
// block: version 2 (bytes 122 and 123 set, the CRC at 124 over bytes 0 to
// 123), or version 1 (no CRC, bytes 99 to 125 zero). A version 2 file may
// carry a Get Info comment after its forks.
Bytes macbinary_of(const Bytes &data, int version, const Bytes &rsrc = {},
                   const Bytes &comment = {})
{
    Bytes b(128, 0);
    b[1] = 4;
    std::memcpy(&b[2], "File", 4);
    std::memcpy(&b[65], "TEXTttxt", 8);
    for (int i = 0; i < 4; i++) {
        b[83 + i] = uint8_t(data.size() >> (24 - 8 * i));
        b[87 + i] = uint8_t(rsrc.size() >> (24 - 8 * i));
    }
    if (version == 2) {
        b[99] = uint8_t(comment.size() >> 8);
        b[100] = uint8_t(comment.size());
        b[122] = b[123] = 129;
        uint16_t crc = crc16_ccitt_update(0, b.data(), 124);
        b[124] = uint8_t(crc >> 8);
        b[125] = uint8_t(crc);
    }
    for (const Bytes *part : {&data, &rsrc, &comment}) {
        b.insert(b.end(), part->begin(), part->end());
        b.resize((b.size() + 127) / 128 * 128, 0);
    }
    return b;
}

// A MacBinary header is believed only when its CRC matches, or when it is a
// MacBinary I header, which has none. Any other is no MacBinary to detection,
// and opening it as MacBinary says why; a damaged fork length is never
// believed.
TEST(ArchiveMacWrappers, AMacBinaryHeaderIsTakenOnlyWhenItProvesItself)
{
    Bytes data = pattern(5000, 61);
    auto edit = [](Bytes b, size_t at, uint8_t x) {
        b[at] ^= x;
        return b;
    };
    struct Case {
        const char *what;
        Bytes file;
        const char *refusal;  // opened as MacBinary; nullptr when it opens
    } cases[] = {
        {"MacBinary II", macbinary_of(data, 2), nullptr},
        {"MacBinary I", macbinary_of(data, 1), nullptr},
        {"MacBinary II, its data length changed", edit(macbinary_of(data, 2), 85, 1),
         "MacBinary: header CRC mismatch"},
        {"MacBinary II, its CRC changed", edit(macbinary_of(data, 2), 125, 1),
         "MacBinary: header CRC mismatch"},
        {"MacBinary I, a byte where it has zeros", edit(macbinary_of(data, 1), 110, 1),
         "MacBinary: header CRC mismatch"},
        {"MacBinary I, byte 82 set", edit(macbinary_of(data, 1), 82, 1),
         "MacBinary: header CRC mismatch"},
        {"MacBinary II, a name length of 64", edit(macbinary_of(data, 2), 1, 68),
         "MacBinary: invalid header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened detected;
        open_bytes(c.file, "m.bin", &detected);
        source_t *s = memory_source(c.file, "m.bin");
        char *error = nullptr;
        archive_t *a = archive_open_format("bin", s, nullptr, nullptr, &error);
        std::string said = error ? error : "";
        util_free(error);
        source_release(s);
        if (!c.refusal) {
            ASSERT_NE(detected.archive, nullptr) << detected.error;
            EXPECT_STREQ(archive_format_name(detected.archive), "bin");
            EXPECT_EQ(read_fork(detected.archive, 0, ARCHIVE_FORK_DATA).bytes, data);
            EXPECT_NE(a, nullptr) << said;
        } else {
            // Not MacBinary to detection: no error of its own, just not it.
            EXPECT_EQ(detected.archive, nullptr);
            EXPECT_EQ(detected.error, "not a recognised archive");
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(said, c.refusal);
        }
        archive_release(a);
    }
}

// A MacBinary file ends where its header says its forks end, each padded to
// a block, or with the last one unpadded as some writers leave it, or with
// zeros after its padded forks as block transfers leave it. A header
// whose lengths leave the file's bytes unaccounted for is refused, with both
// ends: a MacBinary II header whose CRC and lengths were wiped reads as a
// MacBinary I one, and must not open as an empty or a data-only file.
TEST(ArchiveMacWrappers, AMacBinaryFileEndsWhereItsForksEnd)
{
    Bytes data = pattern(5120, 71), rsrc = pattern(700, 72), odd = pattern(5000, 73);
    auto zero = [](Bytes b, size_t from, size_t to) {
        std::fill(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to) + 1, 0);
        return b;
    };
    auto sized = [](Bytes b, size_t n) {
        b.resize(n, 0);
        return b;
    };
    auto set = [](Bytes b, size_t at) {
        b[at] = 0x5A;
        return b;
    };
    auto refusal = [](size_t file, size_t forks) {
        return "MacBinary: the file is " + std::to_string(file) + " bytes, but its forks end at " +
               std::to_string(forks);
    };
    const size_t both = 128 + 5120 + 768;  // both forks, padded
    struct Case {
        const char *what;
        Bytes file;
        Bytes data, rsrc;       // the forks when it opens
        std::string refusal{};  // else why it is refused
    } cases[] = {
        {"MacBinary II, both forks", macbinary_of(data, 2, rsrc), data, rsrc},
        {"MacBinary II, the resource fork unpadded", sized(macbinary_of(data, 2, rsrc), both - 68),
         data, rsrc},
        {"MacBinary II, a data fork alone unpadded",
         sized(macbinary_of(odd, 2), 128 + 5000),
         odd,
         {}},
        {"MacBinary I, a data fork alone", macbinary_of(odd, 1), odd, {}},
        {"MacBinary II with a Get Info comment", macbinary_of(data, 2, rsrc, bytes_of("a note")),
         data, rsrc},
        {"MacBinary II, bytes 64 to 127 wiped",
         zero(macbinary_of(data, 2), 64, 127),
         {},
         {},
         refusal(5248, 128)},
        {"MacBinary II, bytes 89 to 127 wiped",
         zero(macbinary_of(data, 2, rsrc), 89, 127),
         {},
         {},
         refusal(both, 5248)},
        {"MacBinary II, a block more of zeros", sized(macbinary_of(data, 2, rsrc), both + 128),
         data, rsrc},
        {"MacBinary II, zeros up to a multiple of 512 bytes",
         sized(macbinary_of(data, 2, rsrc), (both + 511) / 512 * 512), data, rsrc},
        {"MacBinary II, many blocks of zeros", sized(macbinary_of(data, 2, rsrc), both + 40960),
         data, rsrc},
        {"MacBinary II, a zero byte more", sized(macbinary_of(data, 2, rsrc), both + 1), data,
         rsrc},
        {"MacBinary II, a block more ending in a byte not zero",
         set(sized(macbinary_of(data, 2, rsrc), both + 128), both + 127),
         {},
         {},
         refusal(both + 128, both)},
        {"MacBinary II, a byte more not zero",
         set(sized(macbinary_of(data, 2, rsrc), both + 1), both),
         {},
         {},
         refusal(both + 1, both)},
        {"MacBinary II, zeros up to 512 bytes after a block not zero",
         set(sized(macbinary_of(data, 2, rsrc), (both + 511) / 512 * 512 + 512), both + 3),
         {},
         {},
         refusal((both + 511) / 512 * 512 + 512, both)},
        {"MacBinary II, cut inside its padding",
         sized(macbinary_of(odd, 2), 128 + 5050),
         {},
         {},
         refusal(128 + 5050, 128 + 5120)},
        {"MacBinary I, a block more of zeros",
         sized(macbinary_of(odd, 1), 128 + 5120 + 128),
         odd,
         {}},
        {"MacBinary I, a block more holding a byte",
         set(sized(macbinary_of(odd, 1), 128 + 5120 + 128), 128 + 5120 + 64),
         {},
         {},
         refusal(128 + 5248, 128 + 5120)},
        {"MacBinary II, its comment missing",
         sized(macbinary_of(data, 2, rsrc, bytes_of("a note")), both),
         {},
         {},
         refusal(both, both + 128)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        open_bytes(c.file, "m.bin", &o);
        if (!c.refusal.empty()) {
            EXPECT_EQ(o.archive, nullptr);
            EXPECT_EQ(o.error, c.refusal);
            continue;
        }
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_STREQ(archive_format_name(o.archive), "bin");
        EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_DATA).bytes, c.data);
        EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_RSRC).bytes, c.rsrc);
        EXPECT_EQ(extract(o.archive, 0, ARCHIVE_FORK_RSRC).bytes, c.rsrc);
    }
}

// A MacBinary file that a block transfer left padded with zeros reads as
// unar extracts it.
TEST(ArchiveMacWrappers, AMacBinaryFilePaddedByItsTransferReadsAsUnarExtractsIt)
{
    if (!have_tool("unar"))
        GTEST_SKIP() << "unar is not installed";
    tqtest::TempDir dir;
    Bytes data = pattern(5000, 74), rsrc = pattern(700, 75);
    for (size_t extra : {size_t(0), size_t(4096)}) {
        Bytes file = macbinary_of(data, 2, rsrc);
        file.resize((file.size() + 511) / 512 * 512 + extra, 0);
        SCOPED_TRACE(std::to_string(file.size()) + " bytes");
        ASSERT_TRUE(tqtest::write_file(dir.file("m.bin"), file));
        sh(dir, "rm -rf out && unar -q -o out m.bin");
        Opened o;
        open_bytes(file, "m.bin", &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_DATA).bytes,
                  tqtest::read_file(dir.file("out/File")));
        EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_RSRC).bytes, rsrc);
    }
}

TEST(ArchiveMacWrappers, UnwrappingReachesTheArchiveInside)
{
    if (!have_tool("binhex") || !have_tool("gzip") || !have_tool("zip"))
        GTEST_SKIP() << "macutils, gzip or zip is not installed";
    tqtest::TempDir dir;
    make_tree(dir);
    sh(dir, "zip -qr in.zip in && binhex -d in.zip > in.zip.hqx && gzip -c in.zip.hqx > w.gz && "
            "printf 'plain' > p && binhex -d p > p.hqx");
    source_t *s = memory_source(tqtest::read_file(dir.file("w.gz")), "w.gz");
    char *error = nullptr;
    source_t *inner = archive_unwrap_source(s, false, &error);
    ASSERT_NE(inner, nullptr) << error;
    EXPECT_STREQ(source_name(inner), "w.gz/in.zip.hqx/in.zip");
    archive_t *a = archive_open(inner, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    expect_tree(a, false);
    archive_release(a);
    source_release(inner);
    source_release(s);

    s = memory_source(tqtest::read_file(dir.file("p.hqx")), "p.hqx");
    inner = archive_unwrap_source(s, false, nullptr);
    EXPECT_EQ(inner, s);  // a wrapper of something else is itself
    source_release(inner);
    source_release(s);

    // Nine gzip layers: eight are peeled, and a gzip file is left.
    sh(dir, "cp p l0 && for i in 1 2 3 4 5 6 7 8 9; do gzip -c l$((i - 1)) > l$i; done");
    s = memory_source(tqtest::read_file(dir.file("l9")), "l9");
    inner = archive_unwrap_source(s, false, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(source_name(inner), "l9/l8/l7/l6/l5/l4/l3/l2/l1");
    a = archive_open(inner, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(archive_format_name(a), "gz");
    EXPECT_EQ(read_fork(a, 0, 0).bytes, bytes_of("plain"));
    archive_release(a);
    source_release(inner);
    source_release(s);
}

// ---- Bounded decompression ----------------------------------------------------

TEST(ArchiveBombs, DecodingStopsAtWhatIsRead)
{
    // 256 MiB of zeros in a gzip file of a few hundred KiB.
    Bytes zeros(1 << 20, 0), gz;
    Bytes raw = deflated(zeros);
    // One member per MiB keeps the test's own encoding small.
    for (int i = 0; i < 256; i++) {
        Bytes h = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
        gz.insert(gz.end(), h.begin(), h.end());
        gz.insert(gz.end(), raw.begin(), raw.end());
        put32(gz, crc32_update(0, zeros.data(), zeros.size()));
        put32(gz, uint32_t(zeros.size()));
    }
    // Reading the head of the member decodes one step, not the stream.
    archive_budget_t budget{nullptr, nullptr, 8u << 20, 0};
    Opened o;
    open_bytes(gz, "z.gz", &o, archive_budget_sink(), &budget);
    ASSERT_NE(o.archive, nullptr) << o.error;
    source_t *fork = archive_open_fork(o.archive, 0, 0, nullptr);
    uint8_t head[512];
    EXPECT_EQ(source_read_some(fork, 0, head, sizeof head), 512);
    EXPECT_LE(budget.used, 65536u);
    // Asking its size decodes until the budget stops it.
    source_size(fork);
    EXPECT_LE(budget.used, budget.limit);
    EXPECT_LT(source_read_some(fork, 16u << 20, head, sizeof head), 0);
    source_release(fork);

    // Unwrapping, which needs the inner head and tail, stays in the budget.
    archive_budget_t unwrap{nullptr, nullptr, 8u << 20, 0};
    source_t *s = memory_source(gz, "z.gz");
    source_t *inner = archive_unwrap_source_into(s, false, archive_budget_sink(), &unwrap, nullptr);
    EXPECT_EQ(inner, s);
    EXPECT_LE(unwrap.used, unwrap.limit);
    source_release(inner);
    source_release(s);

    // Eight entries over one stream are refused before decoding.
    Bytes big(4u << 20, 0);
    ZipMember shared = {"m0", deflated(big), 8, uint32_t(big.size()),
                        crc32_update(0, big.data(), big.size())};
    std::vector<ZipMember> members = {shared};
    for (int i = 1; i < 8; i++)
        members.push_back({"m" + std::to_string(i), {}, 8, shared.size, shared.crc, 0});
    Opened z;
    open_bytes(make_zip(members), "bomb.zip", &z);
    EXPECT_EQ(z.archive, nullptr);
    EXPECT_EQ(z.error, "ZIP: two entries share the local header at offset 0");

    // Alone, the member's head reads within a budget smaller than the member.
    archive_budget_t small{nullptr, nullptr, 1u << 20, 0};
    Opened one;
    open_bytes(make_zip({shared}), "one.zip", &one, archive_budget_sink(), &small);
    ASSERT_NE(one.archive, nullptr) << one.error;
    fork = archive_open_fork(one.archive, 0, 0, nullptr);
    EXPECT_EQ(source_read_some(fork, 0, head, sizeof head), 512);
    EXPECT_LE(small.used, 65536u);
    source_release(fork);
}

}  // namespace
