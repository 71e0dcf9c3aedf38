// Sparse tar members as GNU tar writes them (the old GNU form and the pax
// forms 0.0, 0.1 and 1.0) read byte for byte as bsdtar extracts them, under
// the file's own name; a sparse map that does not hold, and member types
// that hold data this reader cannot give, fail the open naming the member.
#include "core/codec/archive.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

#include "support/archive_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace archive_fixtures;
using tqtest::Bytes;

constexpr size_t kPage = kSparsePage;

// The first header's sum made again after an edit.
void reseal(Bytes &b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; i++)
        sum += i >= 148 && i < 156 ? ' ' : b[i];
    std::snprintf(reinterpret_cast<char *>(&b[148]), 8, "%06o", sum);
}

struct Tree {
    std::string name;
    Bytes bytes;
};

// Every file under root, by its path below root, in name order.
std::vector<Tree> files_under(const tqtest::TempDir &dir, const std::string &root)
{
    std::string list;
    EXPECT_EQ(tqtest::run("cd '" + dir.file(root) + "' && find . -type f | sed 's,^\\./,,' | sort",
                          &list),
              0);
    std::vector<Tree> out;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find('\n', at);
        std::string name = list.substr(at, end - at);
        out.push_back({name, tqtest::read_file(dir.file(root + "/" + name))});
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return out;
}

std::vector<Tree> files_of(archive_t *a)
{
    std::vector<Tree> out;
    for (int32_t i = 0; i < archive_entry_count(a); i++) {
        const archive_entry_t *e = archive_entry_at(a, i);
        if (e->is_dir)
            continue;
        ForkRead streamed = read_fork(a, i, ARCHIVE_FORK_DATA);
        EXPECT_EQ(streamed.rc, 0) << e->path << ": " << streamed.error;
        ForkRead whole = extract(a, i, ARCHIVE_FORK_DATA);
        EXPECT_EQ(whole.error, "") << e->path;
        EXPECT_TRUE(whole.bytes == streamed.bytes) << e->path << " read whole and streamed";
        EXPECT_EQ(e->data_length, streamed.bytes.size()) << e->path;
        out.push_back({e->path, streamed.bytes});
    }
    std::sort(out.begin(), out.end(), [](const Tree &x, const Tree &y) { return x.name < y.name; });
    return out;
}

TEST(ArchiveTarSparse, ReadsAsBsdtarExtracts)
{
    if (!have_tool("tar") || !have_tool("bsdtar"))
        GTEST_SKIP() << "tar and bsdtar are needed";
    tqtest::TempDir dir;
    sh(dir, "mkdir -p in/sub");
    // Enough pieces that the old form's map runs on through extension
    // blocks and the 1.0 form's map takes more than one block; a hole
    // before the first piece and after the last.
    std::vector<size_t> many;
    for (size_t i = 0; i < 70; i++)
        many.push_back(1 + 3 * i);
    write_sparse(dir.file("in/disk.img"), many, (1 + 3 * 70 + 5) * kPage);
    write_sparse(dir.file("in/sub/two"), {0, 9}, 10 * kPage - 1);  // data at both ends
    write_sparse(dir.file("in/holes"), {}, 64 * kPage);            // holes only
    ASSERT_TRUE(tqtest::write_file(dir.file("in/plain.txt"), bytes_of("plain\n")));
    struct Case {
        const char *what, *command;
    } cases[] = {
        {"old GNU", "tar -S --format=gnu"},
        {"pax 0.0", "tar -S --format=posix --sparse-version=0.0"},
        {"pax 0.1", "tar -S --format=posix --sparse-version=0.1"},
        {"pax 1.0", "tar -S --format=posix --sparse-version=1.0"},
        {"bsdtar's pax, in the 1.0 form", "bsdtar --format pax"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh(dir,
           std::string("rm -rf t.tar out && mkdir out && cd in && ") + c.command +
               " -cf ../t.tar disk.img sub holes plain.txt && cd .. && bsdtar -xf t.tar -C out");
        Bytes tar = tqtest::read_file(dir.file("t.tar"));
        ASSERT_TRUE(holds_sparse(tar)) << "the file system kept no holes";
        Opened o;
        open_bytes(tar, "t.tar", &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        std::vector<Tree> want = files_under(dir, "out"), got = files_of(o.archive);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(want.size(), 4u);
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_TRUE(got[i].bytes == want[i].bytes)
                << want[i].name << ": " << got[i].bytes.size() << " bytes, bsdtar gives "
                << want[i].bytes.size();
        }
    }
}

// The archive GNU tar writes for one sparse file, damaged in place, refuses
// to open, naming the member and what does not hold.
TEST(ArchiveTarSparse, AMapThatDoesNotHoldFailsNamingTheMember)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    tqtest::TempDir dir;
    sh(dir, "mkdir in");
    write_sparse(dir.file("in/disk.img"), {2, 5}, 8 * kPage);
    // Replaces the first `from` in the archive by `to`, of the same length.
    auto swap = [](const std::string &from, const std::string &to) {
        return [from, to](Bytes &b) {
            auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
            ASSERT_NE(at, b.end()) << from;
            std::copy(to.begin(), to.end(), at);
        };
    };
    // Sets the old GNU header's field at `offset` and its sum again.
    auto old_field = [](size_t offset, const std::string &value) {
        return [offset, value](Bytes &b) {
            std::copy(value.begin(), value.end(), b.begin() + std::ptrdiff_t(offset));
            reseal(b);
        };
    };
    const std::string one = "TAR: sparse member 'disk.img' ";
    struct Case {
        const char *what, *options;
        std::function<void(Bytes &)> damage;
        std::string reason;
    } cases[] = {
        {"old GNU, a piece longer than stored", "--format=gnu", old_field(386 + 12, "00000020000"),
         one + "has pieces that hold more than is stored"},
        {"old GNU, pieces out of order", "--format=gnu", old_field(386 + 24, "00000000000"),
         one + "has pieces that overlap or are out of order"},
        {"old GNU, a real size short of its pieces", "--format=gnu", old_field(483, "00000020000"),
         one + "has a piece past the end of the file"},
        {"pax 0.1, a map that is no list", "--format=posix --sparse-version=0.1",
         swap("map=8192,", "map=8192;"), one + "has sparse records that do not read"},
        {"pax 0.0, a piece short of what is stored", "--format=posix --sparse-version=0.0",
         swap("numbytes=4096", "numbytes=4095"), one + "has pieces that hold less than is stored"},
        {"pax 1.0, a map that is no number", "--format=posix --sparse-version=1.0",
         swap("\n8192\n", "\n8x92\n"), one + "has a map that does not read"},
        {"a sparse form not known", "--format=posix --sparse-version=1.0",
         swap("major=1", "major=7"), one + "is sparse in a form this reader does not know"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh(dir,
           std::string("rm -f t.tar && cd in && tar -S ") + c.options + " -cf ../t.tar disk.img");
        Bytes tar = tqtest::read_file(dir.file("t.tar"));
        ASSERT_TRUE(holds_sparse(tar)) << "the file system kept no holes";
        c.damage(tar);
        Opened o;
        open_bytes(tar, "t.tar", &o);
        EXPECT_EQ(o.archive, nullptr);
        EXPECT_EQ(o.error, c.reason);
    }
}

// GNU tar ends every map with an empty piece at the file's end; a map
// without it (an old GNU header whose last entry is wiped) still reads its
// last hole as zeros, and nothing past the map.
TEST(ArchiveTarSparse, AMapWithoutItsClosingPieceReadsItsLastHoleAsZeros)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    tqtest::TempDir dir;
    sh(dir, "mkdir in");
    write_sparse(dir.file("in/disk.img"), {2, 5}, 8 * kPage);
    sh(dir, "cd in && tar -S --format=gnu -cf ../t.tar disk.img");
    Bytes tar = tqtest::read_file(dir.file("t.tar"));
    ASSERT_TRUE(holds_sparse(tar)) << "the file system kept no holes";
    constexpr size_t kClosing = 386 + 2 * 24;  // the third entry, after the two pieces
    ASSERT_EQ(text_of(Bytes(tar.begin() + kClosing, tar.begin() + kClosing + 11)), "00000100000");
    std::fill(tar.begin() + kClosing, tar.begin() + kClosing + 24, 0);
    reseal(tar);
    Opened o;
    open_bytes(tar, "t.tar", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    ForkRead r = read_fork(o.archive, 0, ARCHIVE_FORK_DATA);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_TRUE(r.bytes == tqtest::read_file(dir.file("in/disk.img")));
}

// A pax 1.0 sparse member made here: the map of `pieces` (offset, length)
// at the start of its data, then the pieces' bytes, each byte the low bits
// of its offset in the file.
Bytes pax_sparse_tar(const std::vector<std::pair<uint64_t, uint64_t>> &pieces, uint64_t real_size)
{
    auto header = [](const std::string &name, uint64_t size, char type) {
        Bytes h(512, 0);
        std::memcpy(&h[0], name.data(), name.size());
        std::snprintf(reinterpret_cast<char *>(&h[100]), 8, "%07o", 0644);
        std::snprintf(reinterpret_cast<char *>(&h[124]), 12, "%011llo", (unsigned long long)size);
        std::snprintf(reinterpret_cast<char *>(&h[136]), 12, "%011o", 0);
        h[156] = uint8_t(type);
        std::memcpy(&h[257],
                    "ustar\0"
                    "00",
                    8);
        reseal(h);
        return h;
    };
    auto record = [](const std::string &key, const std::string &value) {
        std::string body = " " + key + "=" + value + "\n";
        size_t n = body.size() + 1;
        while (std::to_string(n).size() + body.size() != n)
            n++;
        return std::to_string(n) + body;
    };
    std::string pax = record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                      record("GNU.sparse.name", "disk.img") +
                      record("GNU.sparse.realsize", std::to_string(real_size));
    std::string map = std::to_string(pieces.size()) + "\n";
    Bytes data;
    for (const auto &[offset, length] : pieces) {
        map += std::to_string(offset) + "\n" + std::to_string(length) + "\n";
        for (uint64_t i = 0; i < length; i++)
            data.push_back(uint8_t(offset + i));
    }
    map.resize((map.size() + 511) / 512 * 512, '\0');
    auto pad = [](Bytes &b) { b.resize((b.size() + 511) / 512 * 512, 0); };
    Bytes tar = header("./PaxHeaders/disk.img", pax.size(), 'x');
    Bytes body = bytes_of(pax);
    pad(body);
    tar.insert(tar.end(), body.begin(), body.end());
    Bytes member = header("./GNUSparseFile.0/disk.img", map.size() + data.size(), '0');
    tar.insert(tar.end(), member.begin(), member.end());
    body = bytes_of(map);
    body.insert(body.end(), data.begin(), data.end());
    pad(body);
    tar.insert(tar.end(), body.begin(), body.end());
    tar.resize(tar.size() + 1024, 0);
    return tar;
}

// However many pieces a map declares, the reader holds only those with
// data, joined where they touch: a map of more empty pieces than it would
// ever hold reads, and one of more pieces of data than that is refused by
// name, before they are held.
TEST(ArchiveTarSparse, AMapIsHeldInBoundedMemory)
{
    constexpr uint64_t kSize = 1ull << 40;  // a TiB, mostly holes
    constexpr size_t kBound = 1048576;      // the pieces a map may hold
    std::vector<std::pair<uint64_t, uint64_t>> empty(kBound + 2, {0, 0});
    empty.front() = {4096, 3};
    empty[1] = {4099, 5};  // touches the first
    empty.back() = {kSize, 0};
    struct Case {
        const char *what;
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        std::string reason;
    } cases[] = {
        {"empty pieces past the bound", empty, ""},
        {"pieces of data past the bound",
         {},
         "TAR: sparse member 'disk.img' has a map of more than 1048576 pieces"},
    };
    for (uint64_t i = 0; i <= kBound; i++)
        cases[1].pieces.push_back({2 * i, 1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        open_bytes(pax_sparse_tar(c.pieces, kSize), "t.tar", &o);
        EXPECT_EQ(o.error, c.reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(o.archive, nullptr);
            continue;
        }
        ASSERT_NE(o.archive, nullptr);
        ASSERT_EQ(paths_of(o.archive), std::vector<std::string>{"disk.img"});
        EXPECT_EQ(archive_entry_at(o.archive, 0)->data_length, kSize);
        char *error = nullptr;
        source_t *s = archive_open_fork(o.archive, 0, ARCHIVE_FORK_DATA, &error);
        ASSERT_NE(s, nullptr) << (error ? error : "");
        uint8_t got[16];
        ASSERT_EQ(source_read(s, 4090, got, sizeof got), 0);
        for (uint64_t i = 0; i < sizeof got; i++) {
            uint64_t at = 4090 + i;
            EXPECT_EQ(got[i], at >= 4096 && at < 4104 ? uint8_t(at) : 0) << at;
        }
        source_release(s);
    }
}

// A member of a type this reader has no name for holds a file's data and
// reads as a plain file; one that continues from another volume is refused
// by name; devices, FIFOs, links and access lists hold none, and what a pax
// header said of a sparse file before one of them stays with it, never
// passing to the file after.
TEST(ArchiveTarSparse, EveryTypeThatHoldsDataIsReadOrRefused)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    tqtest::TempDir dir;
    sh(dir, "mkdir in && printf 'some data' > in/f && cd in && tar --format=gnu -cf ../t.tar f");
    write_sparse(dir.file("in/disk.img"), {2, 5}, 8 * kPage);
    sh(dir, "cd in && tar -S --format=posix --sparse-version=0.1 -cf ../s.tar disk.img f");
    const Bytes plain = tqtest::read_file(dir.file("t.tar"));
    const Bytes sparse = tqtest::read_file(dir.file("s.tar"));
    ASSERT_TRUE(holds_sparse(sparse)) << "the file system kept no holes";
    // The sparse file's own header, after its pax header.
    size_t member = 0;
    const std::string made_up = "./GNUSparseFile.";
    while (member < sparse.size() &&
           std::memcmp(&sparse[member], made_up.data(), made_up.size()) != 0)
        member += 512;
    ASSERT_LT(member, sparse.size());
    struct Case {
        char type;
        const Bytes *tar;
        size_t header;
        std::vector<std::string> paths;
        std::string reason;
    } cases[] = {
        {'0', &plain, 0, {"f"}, ""},
        {'Q', &plain, 0, {"f"}, ""},
        {'M', &plain, 0, {}, "TAR: member 'f' continues from another volume"},
        {'6', &plain, 0, {}, ""},
        {'A', &plain, 0, {}, ""},
        {'6', &sparse, member, {"f"}, ""},
        {'3', &sparse, member, {"f"}, ""},
        {'4', &sparse, member, {"f"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) +
                     (c.header ? " after a sparse file's pax header" : ""));
        Bytes b = *c.tar;
        b[c.header + 156] = uint8_t(c.type);
        Bytes h(b.begin() + std::ptrdiff_t(c.header), b.begin() + std::ptrdiff_t(c.header) + 512);
        reseal(h);
        std::copy(h.begin(), h.end(), b.begin() + std::ptrdiff_t(c.header));
        Opened o;
        open_bytes(b, "t.tar", &o);
        EXPECT_EQ(o.error, c.reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(o.archive, nullptr);
            continue;
        }
        ASSERT_NE(o.archive, nullptr);
        EXPECT_EQ(paths_of(o.archive), c.paths);
        if (!c.paths.empty()) {
            EXPECT_EQ(read_fork(o.archive, 0, ARCHIVE_FORK_DATA).bytes, bytes_of("some data"));
        }
    }
    // A pax extended header marked 'X', as old Solaris writers mark it,
    // still names its member.
    const std::string long_name(120, 'n');
    sh(dir, "printf 'some data' > in/" + long_name + " && cd in && tar --format=pax -cf ../x.tar " +
                long_name);
    Bytes x = tqtest::read_file(dir.file("x.tar"));
    ASSERT_EQ(x[156], 'x');
    x[156] = 'X';
    reseal(x);
    Opened o;
    open_bytes(x, "x.tar", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(paths_of(o.archive), std::vector<std::string>{long_name});
}

}  // namespace
