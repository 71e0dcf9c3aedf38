/*
 * Checks the catalog that ties numeric ids to the files and folders of a shared folder, and the
 * log in which it is kept. Most tests open a catalog on a temporary folder, change it through the
 * C functions, and then look entries up by id or by path. Two further checks go past the live
 * object: records() reads the log file itself, and some tests close the catalog and open it again,
 * so that the answers come from the log. In those tests an inner block ends the first catalog
 * before the second one opens on the same folder. The last test needs no catalog and covers the
 * path helpers alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_log.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Closes the catalog at the end of the scope, also when a failed ASSERT leaves the test early.
// Copying is deleted because two copies would close the same handle twice.
struct Catalog {
    explicit Catalog(const std::string &root) : cat(afp_catalog_open(root.c_str())) {}
    ~Catalog() { afp_catalog_close(cat); }
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;
    afp_catalog_t *cat;
};

// The log records as (type, cnid) pairs, read with the published framing.
std::vector<std::pair<int, uint32_t>> records(const std::string &root)
{
    // Tests call this while the catalog is still open, so they also rely on changes having reached
    // the file by the time a call returns.
    std::ifstream in(root + "/.tq-afp/catalog.tqc", std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::pair<int, uint32_t>> out;
    // Four bytes precede the first record. A record is a type byte, a two-byte big-endian length,
    // the payload and four closing bytes, so an empty one takes 7. The loop bound also keeps the
    // four-byte read at offset 3 inside the buffer.
    for (size_t at = 4; at + 7 <= b.size();) {
        size_t length = size_t(b[at + 1]) << 8 | b[at + 2];
        // The second value is just the first four payload bytes. In a type 7 record these hold the
        // generation, not an id.
        out.emplace_back(b[at], length >= 4 ? afp_get_u32(&b[at + 3]) : 0);
        at += length + 7;
    }
    return out;
}

std::string path_of(afp_catalog_t *cat, uint32_t cnid)
{
    char buf[768];
    return afp_catalog_path(cat, cnid, buf, sizeof buf) ? buf : "<none>";
}

TEST(AfpCatalog, ANewCatalogHoldsTheRootAndGivesSeventeenFirst)
{
    tqtest::TempDir dir;
    Catalog c(dir.path());
    ASSERT_NE(c.cat, nullptr);
    EXPECT_EQ(afp_catalog_generation(c.cat), 2u);
    EXPECT_EQ(afp_catalog_count(c.cat), 1u);
    EXPECT_EQ(c.cat->next_cnid, 17u);
    const afp_cnid_entry_t *root = afp_catalog_by_cnid(c.cat, 2);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, 1u);
    EXPECT_STREQ(root->name, "");
    EXPECT_EQ(path_of(c.cat, 2), "");
    // The walk gives the entry after the id passed in: 0 starts it at the root, and 17, the last
    // id here, ends it with null.
    EXPECT_EQ(afp_catalog_next(c.cat, 0)->cnid, 2u);

    const afp_cnid_entry_t *a = afp_catalog_add(c.cat, 2, "a", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cnid, 17u);
    // The same (parent, name) again is the same entry, with no second record.
    EXPECT_EQ(afp_catalog_add(c.cat, 2, "a", false)->cnid, 17u);
    // {7, 2} is the header with generation 2 and {1, 17} is the added entry. The root has no
    // record of its own.
    EXPECT_EQ(records(dir.path()), (std::vector<std::pair<int, uint32_t>>{{7, 2}, {1, 17}}));
    EXPECT_EQ(afp_catalog_next(c.cat, 17), nullptr);
    EXPECT_FALSE(afp_catalog_delete(c.cat, 2));
    EXPECT_EQ(afp_catalog_add(c.cat, 2, "", false), nullptr);
}

TEST(AfpCatalog, IdsStayAcrossRenamesMovesAndRestartsAndAreNeverGivenAgain)
{
    tqtest::TempDir dir;
    uint32_t a, b, f, gone;
    {
        Catalog c(dir.path());
        a = afp_catalog_add(c.cat, 2, "a", true)->cnid;
        b = afp_catalog_add(c.cat, a, "b", true)->cnid;
        f = afp_catalog_add(c.cat, b, "f.txt", false)->cnid;
        gone = afp_catalog_add(c.cat, 2, "gone", false)->cnid;
        EXPECT_EQ(path_of(c.cat, f), "a/b/f.txt");
        ASSERT_TRUE(afp_catalog_rename(c.cat, f, "renamed.txt"));
        // Moving the folder b to the root also changes the path of the file in it: a/b/f.txt,
        // already renamed, becomes b/renamed.txt with the same id.
        ASSERT_TRUE(afp_catalog_move(c.cat, b, 2, nullptr));
        ASSERT_TRUE(afp_catalog_set_file_id(c.cat, f, true));
        ASSERT_TRUE(afp_catalog_delete(c.cat, gone));
        EXPECT_FALSE(afp_catalog_rename(c.cat, gone, "x"));
    }
    Catalog c(dir.path());
    // The root, a, b and f; the deleted entry does not come back from the log.
    EXPECT_EQ(afp_catalog_count(c.cat), 4u);
    EXPECT_EQ(path_of(c.cat, f), "b/renamed.txt");
    EXPECT_EQ(afp_catalog_resolve(c.cat, "b/renamed.txt", false, false)->cnid, f);
    EXPECT_EQ(afp_catalog_resolve(c.cat, "a/b", false, false), nullptr);
    EXPECT_EQ(afp_catalog_by_cnid(c.cat, f)->has_file_id, 1);
    EXPECT_EQ(afp_catalog_by_cnid(c.cat, gone), nullptr);
    EXPECT_EQ(afp_catalog_resolve(c.cat, "gone", false, false), nullptr);
    EXPECT_GT(afp_catalog_add(c.cat, 2, "gone", false)->cnid, gone);
}

TEST(AfpCatalog, DeletingAFolderDeletesEverythingBelowWithOneGenerationStep)
{
    tqtest::TempDir dir;
    Catalog c(dir.path());
    uint32_t d = afp_catalog_add(c.cat, 2, "d", true)->cnid;
    uint32_t s = afp_catalog_add(c.cat, d, "s", true)->cnid;
    uint32_t f1 = afp_catalog_add(c.cat, s, "f1", false)->cnid;
    uint32_t f2 = afp_catalog_add(c.cat, d, "f2", false)->cnid;
    uint32_t keep = afp_catalog_add(c.cat, 2, "keep", false)->cnid;
    uint32_t gen = afp_catalog_generation(c.cat);
    // Marks where the log ends now, so that the records written by the delete can be cut out
    // below.
    size_t before = records(dir.path()).size();
    ASSERT_TRUE(afp_catalog_delete(c.cat, d));
    EXPECT_EQ(afp_catalog_generation(c.cat), gen + 1);
    auto after = records(dir.path());
    std::vector<std::pair<int, uint32_t>> tail(after.begin() + long(before), after.end());
    // Four type 4 records, one per deleted entry, then a single header.
    ASSERT_EQ(tail.size(), 5u);
    std::vector<uint32_t> deleted;
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(tail[i].first, 4);
        deleted.push_back(tail[i].second);
    }
    // The order of the deletions is left open. Ids rise in the order of adding, so d, s, f1, f2 is
    // already sorted.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<uint32_t>{d, s, f1, f2}));
    EXPECT_EQ(tail[4].first, 7);
    EXPECT_EQ(afp_catalog_count(c.cat), 2u);
    EXPECT_NE(afp_catalog_by_cnid(c.cat, keep), nullptr);
}

TEST(AfpCatalog, ResolveSkipsEmptyComponentsAndCreatesFoldersOnTheWay)
{
    tqtest::TempDir dir;
    Catalog c(dir.path());
    EXPECT_EQ(afp_catalog_resolve(c.cat, "a//b/", false, false), nullptr);
    // The flags ask for creation and for a file. The file flag holds for the last component only:
    // a, on the way, becomes a folder.
    const afp_cnid_entry_t *b = afp_catalog_resolve(c.cat, "a//b/", true, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->is_dir, 0);
    uint32_t bid = b->cnid;
    const afp_cnid_entry_t *a = afp_catalog_resolve(c.cat, "a", false, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->is_dir, 1);
    EXPECT_EQ(afp_catalog_resolve(c.cat, "a/b", false, false)->cnid, bid);
    EXPECT_EQ(afp_catalog_resolve(c.cat, "", false, false)->cnid, 2u);
    // Slashes alone name no component, so there is nothing to create, while the empty path above
    // is the root.
    EXPECT_EQ(afp_catalog_resolve(c.cat, "///", true, false), nullptr);
    EXPECT_EQ(afp_catalog_resolve(c.cat, std::string(768, 'x').c_str(), true, false), nullptr);
    char small[4];
    EXPECT_TRUE(afp_catalog_path(c.cat, bid, small, 4));  // "a/b" and its NUL
    EXPECT_FALSE(afp_catalog_path(c.cat, bid, small, 3));
}

TEST(AfpCatalog, ASmallerNextIdInTheLogNeverWinsOverTheEntries)
{
    tqtest::TempDir dir;
    {
        Catalog c(dir.path());
        // These take ids 17 to 21, so the next free id is 22.
        for (int i = 0; i < 5; i++)
            afp_catalog_add(c.cat, 2, ("f" + std::to_string(i)).c_str(), false);
    }
    // A header record claiming next 3, appended by hand in the log's framing.
    {
        afp_log_t *log = afp_log_open((dir.path() + "/.tq-afp/catalog.tqc").c_str(), 0x54514332,
                                      nullptr, nullptr, nullptr, nullptr);
        uint8_t header[8];
        // The header payload is the generation, then the next id. On reopening, generation 9 is
        // taken over, but next id 3 gives way to 22, one past the highest entry.
        afp_put_u32(header, 9);
        afp_put_u32(header + 4, 3);
        ASSERT_TRUE(afp_log_write(log, 7, header, 8, 100));
        afp_log_close(log, 100);
    }
    Catalog c(dir.path());
    EXPECT_EQ(afp_catalog_generation(c.cat), 9u);
    EXPECT_EQ(c.cat->next_cnid, 22u);
}

TEST(AfpCatalog, SweepDropsEntriesWhoseHostObjectIsGoneOrUnreachable)
{
    tqtest::TempDir dir;
    mkdir(dir.file("here").c_str(), 0755);
    Catalog c(dir.path());
    uint32_t here = afp_catalog_add(c.cat, 2, "here", true)->cnid;
    // Never made on the host, so the sweep must drop it.
    uint32_t gone = afp_catalog_add(c.cat, here, "gone", false)->cnid;
    // A chain of long names whose path needs 768 bytes or more.
    uint32_t deep = here;
    std::string host = dir.file("here");
    // Each level adds 201 bytes to the 4 of "here": three levels make 607, the fourth 808. That
    // folder exists on the host, yet its path no longer fits.
    for (int i = 0; i < 4; i++) {
        std::string name(200, char('a' + i));
        host += "/" + name;
        mkdir(host.c_str(), 0755);
        deep = afp_catalog_add(c.cat, deep, name.c_str(), true)->cnid;
    }
    uint32_t gen = afp_catalog_generation(c.cat);
    tqtest::LogCapture lines({"afp"}, 2);
    EXPECT_EQ(afp_catalog_sweep(c.cat), 2u);  // "gone" and the fourth long folder
    EXPECT_TRUE(lines.contains("AFP catalog: swept 2 stale entries")) << lines.text();
    EXPECT_EQ(afp_catalog_generation(c.cat), gen + 1);
    EXPECT_NE(afp_catalog_by_cnid(c.cat, here), nullptr);
    EXPECT_EQ(afp_catalog_by_cnid(c.cat, gone), nullptr);
    EXPECT_EQ(afp_catalog_by_cnid(c.cat, deep), nullptr);
    // A sweep that finds nothing leaves the generation alone.
    EXPECT_EQ(afp_catalog_sweep(c.cat), 0u);
    EXPECT_EQ(afp_catalog_generation(c.cat), gen + 1);
}

TEST(AfpCatalog, ManyEntriesSurviveTableGrowthAndCompaction)
{
    tqtest::TempDir dir;
    {
        Catalog c(dir.path());
        for (int i = 0; i < 300; i++) {
            std::string name = "n" + std::to_string(i);
            ASSERT_EQ(afp_catalog_add(c.cat, 2, name.c_str(), false)->cnid, uint32_t(17 + i));
        }
        // Only even numbers are renamed. After the last round 298 is called r4_298, while 299
        // keeps n299 from its first record.
        for (int round = 0; round < 5; round++)
            for (int i = 0; i < 300; i += 2)
                afp_catalog_rename(c.cat, uint32_t(17 + i),
                                   ("r" + std::to_string(round) + "_" + std::to_string(i)).c_str());
    }
    Catalog c(dir.path());
    EXPECT_EQ(afp_catalog_count(c.cat), 301u);
    EXPECT_EQ(path_of(c.cat, 17 + 298), "r4_298");
    EXPECT_EQ(path_of(c.cat, 17 + 299), "n299");
    EXPECT_EQ(afp_catalog_resolve(c.cat, "r4_0", false, false)->cnid, 17u);
    EXPECT_EQ(c.cat->next_cnid, 317u);
    // Compaction kept the file small: far under one record per rename.
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/.tq-afp/catalog.tqc").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 5 * 300 * 20);
}

TEST(AfpCatalog, PathJoinAndNameComponents)
{
    struct Case {
        const char *base, *rel, *want;  // want null: refused
    } cases[] = {
        {"/v", "a/b", "/v/a/b"},  {"/v///", "a", "/v/a"}, {"/", "a", "/a"},
        {"///", nullptr, "/"},    {"/v", "", "/v"},       {"/v", "../x", nullptr},
        {"/v", "a/./b", nullptr}, {"/v", "/a", nullptr},  {"/v", "a/", nullptr},
        {"/v", "a//b", nullptr},  {"", "a", nullptr},     {"/v", "..", nullptr},
    };
    for (const Case &c : cases) {
        char buf[64];
        bool ok = afp_path_join(c.base, c.rel, buf, sizeof buf);
        EXPECT_EQ(ok, c.want != nullptr) << c.base << " + " << (c.rel ? c.rel : "(null)");
        // A case that is wrongly accepted has already failed above; this keeps its null from
        // reaching the string comparison.
        if (ok && c.want) {
            EXPECT_STREQ(buf, c.want);
        }
    }
    // "/v/abc" needs 7 bytes with its NUL.
    char tiny[5];
    EXPECT_FALSE(afp_path_join("/v", "abc", tiny, sizeof tiny));
    // Three dots are an ordinary name, unlike "." and "..".
    EXPECT_TRUE(afp_name_component_ok("...", 3));
    EXPECT_FALSE(afp_name_component_ok("a/b", 3));
    EXPECT_FALSE(afp_name_component_ok(".", 1));
    EXPECT_FALSE(afp_name_component_ok("x", 0));
}

}  // namespace
