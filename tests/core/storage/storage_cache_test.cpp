// The storage cache folder holds the guest's disk writes, so a writable disk
// is mounted only over a folder of this user's own that no one else may
// write into; the refusal names the folder and TQ_STORAGE_CACHE. The folder
// is made (0700) when a disk first needs it, and the files go into the
// folder that was checked, whatever its name leads to afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/storage/image.h"
#include "core/storage/storage.h"
#include "core/storage/storage_cache.h"
#include "support/test_support.h"

namespace {

// Runs with TQ_STORAGE_CACHE as given (NULL: unset) and the host's folder
// cleared, and puts both back afterwards.
class StorageCache : public ::testing::Test {
protected:
    tqtest::SavedEnv saved{"TQ_STORAGE_CACHE"};
    tqtest::TempDir dir;
    std::string disk = dir.file("disk.img");
    char error[512] = "";

    void SetUp() override { ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(819200))); }
    void TearDown() override { storage_cache_dir_set(nullptr, nullptr); }

    image_t *mount(bool writable)
    {
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_FLOPPY;
        spec.writable = writable;
        return image_open(disk.c_str(), &spec, error, sizeof error);
    }

    // The disk writable, continuing the delta and journal named by base, as
    // a quick checkpoint's restore has it.
    image_t *resume(const std::string &base)
    {
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_FLOPPY;
        spec.writable = true;
        spec.delta_base = base.c_str();
        return image_open(disk.c_str(), &spec, error, sizeof error);
    }

    // The files in folder, by name.
    static std::vector<std::string> names(const std::string &folder)
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(StorageCache, AFolderOfAnotherUserOrOpenToOthersOrALinkIsRefused)
{
    std::string good = dir.file("good");
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    struct Refusal {
        std::string name;   // what TQ_STORAGE_CACHE says
        std::string shown;  // the folder the reason names
        std::string why;    // the reason
    };
    std::string other = dir.file("other"), group = dir.file("group"), world = dir.file("world"),
                link = dir.file("link"), file = dir.file("file");
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    // Only root can give a folder to another user; others test the rest.
    bool theirs = chown(other.c_str(), 4242, 4242) == 0;
    ASSERT_TRUE(theirs || geteuid() != 0) << std::strerror(errno);
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    ASSERT_EQ(mkdir(world.c_str(), 0700), 0);
    ASSERT_EQ(chmod(world.c_str(), 01777), 0);  // as /tmp is
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(file, {'x'}));
    const Refusal refusals[] = {
        {other, other, "the storage cache folder " + other + " belongs to another user"},
        {group, group, "other users may write into the storage cache folder " + group},
        {world, world, "other users may write into the storage cache folder " + world},
        {link, link, "the storage cache folder " + link + " is a link"},
        // A trailing slash would have the link followed.
        {link + "//", link, "the storage cache folder " + link + " is a link"},
        {file, file, "the storage cache folder " + file + " is not a folder"},
        {file + "/cache", file + "/cache",
         "cannot create the storage cache folder " + file + "/cache: " + std::strerror(ENOTDIR)},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        if (r.name == other && !theirs)
            continue;
        setenv("TQ_STORAGE_CACHE", r.name.c_str(), 1);
        EXPECT_EQ(mount(true), nullptr);
        EXPECT_EQ(std::string(error), "cannot keep the guest's writes to '" + disk + "': " + r.why +
                                          " (TQ_STORAGE_CACHE)");
        std::string dir_name, why;
        EXPECT_EQ(storage_cache_open(&dir_name, &why), -1);
        EXPECT_EQ(dir_name, r.shown);
        // Read-only, the disk needs no folder.
        image_t *im = mount(false);
        EXPECT_NE(im, nullptr) << error;
        image_close(im);
    }
    EXPECT_TRUE(names(good).empty());
    EXPECT_TRUE(names(other).empty());
}

// Whether the group or others may write into the folder is read from their
// write bits alone: reading or searching it is theirs to do.
TEST_F(StorageCache, OnlyTheGroupsAndOthersWriteBitsRefuseAFolder)
{
    for (const tqtest::FolderMode &m : tqtest::kOwnFolderModes) {
        std::ostringstream name;
        name << "mode" << std::oct << m.mode;
        std::string folder = dir.file(name.str());
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), m.mode), 0);
        setenv("TQ_STORAGE_CACHE", folder.c_str(), 1);
        std::string shown, why;
        int fd = storage_cache_open(&shown, &why);
        EXPECT_EQ(shown, folder);
        EXPECT_EQ(fd >= 0, m.taken) << why;
        image_t *im = mount(true);
        EXPECT_EQ(im != nullptr, m.taken) << error;
        image_close(im);
        if (!m.taken) {
            EXPECT_EQ(why, "other users may write into the storage cache folder " + folder +
                               " (TQ_STORAGE_CACHE)");
            EXPECT_EQ(std::string(error),
                      "cannot keep the guest's writes to '" + disk + "': " + why);
        }
    }
}

TEST_F(StorageCache, TheHostsFolderIsMadePrivateWhenADiskFirstNeedsItAndKeptWhateverItsNameLeadsTo)
{
    unsetenv("TQ_STORAGE_CACHE");
    std::string cache = dir.file("home/.cache/tovalune");
    storage_cache_dir_set(cache.c_str(), nullptr);
    EXPECT_EQ(storage_cache_dir(), cache);

    // A read-only disk makes nothing.
    image_t *im = mount(false);
    ASSERT_NE(im, nullptr) << error;
    image_close(im);
    EXPECT_FALSE(std::filesystem::exists(dir.file("home")));

    im = mount(true);
    ASSERT_NE(im, nullptr) << error;
    struct stat st = {};
    ASSERT_EQ(lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::string delta = std::string(image_delta_base(im)) + ".delta";
    EXPECT_EQ(delta.rfind(cache + "/", 0), 0u) << delta;
    ASSERT_EQ(stat(delta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const uint8_t sector[512] = {1, 2, 3};
    EXPECT_EQ(image_write_data(im, 0, sector, sizeof sector), sizeof sector);
    image_close(im);
    EXPECT_EQ(names(cache).size(), 2u);  // the delta and its journal

    // The folder checked is the one used: moved away and a link to another
    // put at its name, the next disk's files still go into it.
    std::string moved = dir.file("moved"), elsewhere = dir.file("elsewhere");
    ASSERT_EQ(rename(cache.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), cache.c_str()), 0);
    im = mount(true);
    ASSERT_NE(im, nullptr) << error;
    image_close(im);
    EXPECT_EQ(names(moved).size(), 4u);
    EXPECT_TRUE(names(elsewhere).empty());

    // A host without a home folder says so, and a writable disk fails with it.
    storage_cache_dir_set(nullptr, "no home folder for this program's files");
    EXPECT_EQ(storage_cache_dir(), "");
    EXPECT_EQ(mount(true), nullptr);
    EXPECT_EQ(std::string(error),
              "cannot keep the guest's writes to '" + disk +
                  "': no home folder for this program's files (TQ_STORAGE_CACHE)");
    // TQ_STORAGE_CACHE still names one.
    setenv("TQ_STORAGE_CACHE", moved.c_str(), 1);
    im = mount(true);
    EXPECT_NE(im, nullptr) << error;
    image_close(im);
}

// A delta a checkpoint remembers by its path is continued through the cache
// folder held after its checks: a link planted at its name is neither
// followed nor written through (nor cut), and the disk is refused saying so.
TEST_F(StorageCache, ARememberedDeltaIsNeverReachedThroughALink)
{
    std::string cache = dir.file("remembered");
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    setenv("TQ_STORAGE_CACHE", cache.c_str(), 1);
    const std::vector<uint8_t> thesis = {'t', 'h', 'e', 's', 'i', 's'};
    std::string outside = dir.file("thesis.txt");
    for (const char *planted : {".journal", ".delta"}) {
        SCOPED_TRACE(planted);
        ASSERT_TRUE(tqtest::write_file(outside, thesis));
        std::string base = cache + "/keep", link = base + planted;
        ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
        EXPECT_EQ(resume(base), nullptr);
        EXPECT_EQ(std::string(error), "cannot keep the guest's writes to '" + disk + "': " + link +
                                          " is a link, not a file the disk's writes were kept in");
        EXPECT_EQ(tqtest::read_file(outside), thesis);
        struct stat st = {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Nothing the refused open made is left: only the planted link.
        EXPECT_EQ(names(cache), std::vector<std::string>{std::string("keep") + planted});
        ASSERT_EQ(unlink(link.c_str()), 0);
    }

    // Beside a delta of earlier writes, a link at the journal's name leaves
    // the delta as it was, the writes not yet committed included.
    std::string base = cache + "/earlier";
    image_t *im = resume(base);
    ASSERT_NE(im, nullptr) << error;
    const uint8_t sector[512] = {7};
    ASSERT_EQ(image_write_data(im, 0, sector, sizeof sector), sizeof sector);
    image_close(im);
    const std::vector<uint8_t> delta = tqtest::read_file(base + ".delta");
    ASSERT_EQ(unlink((base + ".journal").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (base + ".journal").c_str()), 0);
    EXPECT_EQ(resume(base), nullptr);
    EXPECT_EQ(tqtest::read_file(base + ".delta"), delta);
    EXPECT_EQ(tqtest::read_file(outside), thesis);
}

// A delta and journal a continued disk makes again where they are missing
// are made as every other: 0600, in the checked folder.
TEST_F(StorageCache, ARememberedDeltaMadeAgainIsPrivate)
{
    std::string cache = dir.file("again");
    setenv("TQ_STORAGE_CACHE", cache.c_str(), 1);
    std::string base = cache + "/gone";
    // The folder is not there either: it is made (0700) and checked first.
    image_t *im = resume(base);
    ASSERT_NE(im, nullptr) << error;
    image_close(im);
    for (const char *file : {"/gone.delta", "/gone.journal"}) {
        struct stat st = {};
        ASSERT_EQ(lstat((cache + file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// A cache folder another user made at the remembered folder's name (after
// the user cleared it) is refused, and nothing is made in it.
TEST_F(StorageCache, ARememberedDeltaInAFolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    std::string theirs = dir.file("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    setenv("TQ_STORAGE_CACHE", theirs.c_str(), 1);
    std::string base = theirs + "/keep";
    EXPECT_EQ(resume(base), nullptr);
    EXPECT_EQ(std::string(error), "cannot keep the guest's writes to '" + disk +
                                      "': the storage cache folder " + theirs +
                                      " belongs to another user (TQ_STORAGE_CACHE)");
    EXPECT_TRUE(names(theirs).empty());
}

// A delta a checkpoint remembers outside today's storage cache folder (the
// cache was elsewhere then) is continued only through a folder that passes
// the cache folder's checks, and is never made again there: someone else may
// have made the folder since, and what is made in it is theirs to take away.
TEST_F(StorageCache, ARememberedDeltaOutsideTheCacheFolderIsReachedOnlyThroughACheckedFolder)
{
    std::string cache = dir.file("cache");
    struct Case {
        const char *name;
        mode_t mode;
        bool others;  // the folder is another user's
        bool delta, journal;
        const char *refusal;  // "": continued
    };
    const Case cases[] = {
        {"private, kept", 0700, false, true, true, ""},
        {"private, gone", 0700, false, false, false, "missing"},
        {"private, the journal gone", 0700, false, true, false, "missing journal"},
        {"open to others, gone", 0777, false, false, false, "missing"},
        {"open to others, kept", 0777, false, true, true, "open"},
        {"another user's, gone", 0700, true, false, false, "missing"},
    };
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.others && geteuid() != 0) {
            skipped = true;
            continue;
        }
        std::string earlier = dir.file(std::string("earlier-") + std::to_string(&c - cases));
        std::string base = earlier + "/keep";
        // Written while the cache folder was there, then left behind.
        setenv("TQ_STORAGE_CACHE", earlier.c_str(), 1);
        image_t *im = resume(base);
        ASSERT_NE(im, nullptr) << error;
        const uint8_t sector[512] = {7};
        ASSERT_EQ(image_write_data(im, 0, sector, sizeof sector), sizeof sector);
        ASSERT_EQ(storage_commit(image_storage(im)), 0);
        image_close(im);
        setenv("TQ_STORAGE_CACHE", cache.c_str(), 1);
        for (const char *gone : {c.delta ? "" : ".delta", c.journal ? "" : ".journal"})
            ASSERT_TRUE(!*gone || unlink((base + gone).c_str()) == 0) << gone;
        ASSERT_EQ(chmod(earlier.c_str(), c.mode), 0);
        if (c.others) {
            ASSERT_EQ(chown(earlier.c_str(), 4242, 4242), 0);
        }
        std::vector<std::string> files = names(earlier);
        std::sort(files.begin(), files.end());
        const std::vector<uint8_t> delta = tqtest::read_file(base + ".delta");

        im = resume(base);
        std::string refusal = c.refusal;
        std::string missing = refusal == "missing journal" ? base + ".journal" : base + ".delta";
        if (refusal.empty()) {
            ASSERT_NE(im, nullptr) << error;
            uint8_t back[512] = {};
            EXPECT_EQ(image_read_data(im, 0, back, sizeof back), sizeof back);
            EXPECT_EQ(back[0], 7);
            image_close(im);
        } else if (refusal == "open") {
            EXPECT_EQ(im, nullptr);
            EXPECT_EQ(std::string(error),
                      "cannot keep the guest's writes to '" + disk + "': cannot continue " + base +
                          ".delta: other users may write into the folder " + earlier);
        } else {
            EXPECT_EQ(im, nullptr);
            EXPECT_EQ(std::string(error),
                      "cannot keep the guest's writes to '" + disk + "': " + missing +
                          " is missing (a file a checkpoint names is made again only in the "
                          "storage cache folder " +
                          cache + ")");
        }
        // Nothing made there, and the delta as it was.
        std::vector<std::string> after = names(earlier);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, files);
        EXPECT_EQ(tqtest::read_file(base + ".delta"), delta);
    }
    if (skipped)
        GTEST_SKIP() << "the other cases held; another user's folder needs root to make";
}

// A relative TQ_STORAGE_CACHE names the folder it names from the working
// folder, so that the deltas a checkpoint records are found from any other.
TEST_F(StorageCache, ARelativeFolderIsMadeAbsolute)
{
    char old[4096], cwd[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    setenv("TQ_STORAGE_CACHE", "relative/cache", 1);
    for (const std::string &folder : {dir.path(), std::string("/")}) {
        ASSERT_EQ(chdir(folder.c_str()), 0);
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(storage_cache_dir(), (folder == "/" ? "" : std::string(cwd)) + "/relative/cache");
    }
    ASSERT_EQ(chdir(old), 0);
}

// Every test program keeps the guest's writes in a folder of its own run,
// never in the default one all users share: another user's run may have made
// that first. A test that looks at the default leaves the run's folder set
// behind it.
TEST(StorageCacheOfTheTests, IsPrivateToTheRun)
{
    const char *env = getenv("TQ_STORAGE_CACHE");
    ASSERT_NE(env, nullptr);
    EXPECT_NE(storage_cache_dir(), "/tmp/tq-image-ro");
    EXPECT_EQ(storage_cache_dir(), env);
    struct stat st = {};
    ASSERT_EQ(lstat(env, &st), 0) << env;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::string why;
    EXPECT_GE(storage_cache_open(nullptr, &why), 0) << why;
}

}  // namespace
