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

// A member of a type this reader has no name for holds a file's data and
// reads as a plain file; one that continues from another volume is refused
// by name; devices, FIFOs and access lists hold none.
TEST(ArchiveTarSparse, EveryTypeThatHoldsDataIsReadOrRefused)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    tqtest::TempDir dir;
    sh(dir, "mkdir in && printf 'some data' > in/f && cd in && tar --format=gnu -cf ../t.tar f");
    const Bytes tar = tqtest::read_file(dir.file("t.tar"));
    struct Case {
        char type;
        std::vector<std::string> paths;
        std::string reason;
    } cases[] = {
        {'0', {"f"}, ""},
        {'Q', {"f"}, ""},
        {'M', {}, "TAR: member 'f' continues from another volume"},
        {'6', {}, ""},
        {'A', {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type));
        Bytes b = tar;
        b[156] = uint8_t(c.type);
        reseal(b);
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
