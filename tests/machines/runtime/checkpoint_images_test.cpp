#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/storage/image.h"
#include "core/storage/storage.h"
#include "core/storage/storage_cache.h"
#include "core/storage/util.h"
#include "machines/runtime/checkpoint_images.h"
#include "runtime_fixture.h"
#include "support/fault_at.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/other_run.h"

namespace {

using namespace rttest;
using tqtest::console_contains;

constexpr uint64_t kDiskSize = 2 * 1024 * 1024;

struct Ref {
    const char *path;
    uint8_t flags;
    uint8_t kind;
    uint64_t size;
    const char *instance;
    const char *key;
};

void write_ref(checkpoint_t *s, const Ref &r)
{
    ckpt_write_string(s, r.path);
    ckpt_write(s, &r.flags, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(s, &r.kind, 1, nullptr, __FILE__, __LINE__);
    ckpt_write(s, &r.size, 8, nullptr, __FILE__, __LINE__);
    ckpt_write_string(s, r.instance);
    ckpt_write_string(s, r.key);
}

// The full snapshot image_checkpoint writes after a reference into a file
// stream: the 24-byte record of a disk of size bytes in 512-byte blocks, then
// its blocks, only `blocks` of them.
void write_snapshot(checkpoint_t *s, uint64_t size, uint64_t blocks)
{
    uint8_t record[24] = {3, 1};
    const uint64_t count = size / 512;
    std::memcpy(record + 8, &count, 8);
    record[17] = 2;  // 512
    ckpt_write(s, record, sizeof record, nullptr, __FILE__, __LINE__);
    const std::vector<uint8_t> block(512);
    for (uint64_t n = 0; n < count && n < blocks; n++)
        ckpt_write(s, block.data(), block.size(), nullptr, __FILE__, __LINE__);
}

// A quick (in-memory) or file-backed stream holding what write put in it,
// reopened for reading.
template <typename Fn>
checkpoint_t *stream_of(const std::string &path, bool file_backed, Fn write)
{
    checkpoint_t *w = ckpt_open_write(path.c_str(), file_backed ? 1 : 0);
    if (!w)
        return nullptr;
    write(w);
    ckpt_close(w);
    return ckpt_open_read(path.c_str());
}

class CheckpointImages : public Runtime {
protected:
    tqtest::TempDir files;
    std::string disk = files.file("hd.img");
    std::string stream_path = files.file("s.tqcp");
    void SetUp() override
    {
        Runtime::SetUp();
        make_file(disk, kDiskSize);
    }
    int insert_disk(config_t *m) { return insert_disk(m, disk, 0); }
    // The disk added to the machine with its delta in the storage cache
    // folder (no folder named), as a host that mounts it before it chose a
    // machine folder has it.
    image_t *open_in_cache(config_t *m)
    {
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_HD;
        spec.writable = true;
        char error[256];
        image_t *image = image_open(disk.c_str(), &spec, error, sizeof error);
        EXPECT_NE(image, nullptr) << error;
        if (image)
            config_add_image(m, image);
        return image;
    }
    // A machine whose disk's delta is in the storage cache folder wrote to
    // it and took a quick checkpoint; then it is gone. The delta and journal.
    void quick_checkpoint_in_cache(std::string *delta, std::string *journal, bool written = true)
    {
        config_t *m = rtboard::boot();
        ASSERT_NE(m, nullptr);
        image_t *image = open_in_cache(m);
        ASSERT_NE(image, nullptr);
        *delta = image_delta_file(image);
        *journal = image_journal_file(image);
        if (written) {
            ASSERT_EQ(image_write_data(image, 10 * 512, "payload", 7), 7u);
        }
        rtboard::run(m, 100);
        ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        system_shutdown();
    }
    int insert_disk(config_t *m, const std::string &path, int32_t id)
    {
        media_bay_t bay = {MEDIA_BAY_SCSI1, id, "hdd"};
        char message[256];
        return system_media_insert(m, &bay, false, path.c_str(), message, sizeof message);
    }
};

TEST_F(CheckpointImages, RefusedReferences)
{
    // A base whose folder is a plain file cannot be made again.
    ASSERT_TRUE(tqtest::write_file(files.file("plain"), {1}));
    std::string dmg = files.file("plain/gone.dmg");
    std::string missing = files.file("missing.img");
    // A delta a checkpoint names is made again only in the storage cache
    // folder.
    std::string delta = storage_cache_dir() + "/missing";
    // A base that is a link to nowhere is not made through the link.
    std::string link = files.file("link.img"), target = files.file("target.img");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    constexpr uint64_t kTiB = uint64_t(1) << 40;
    struct Case {
        const char *name;
        bool file_backed;
        Ref ref;
        uint64_t snapshot, blocks;  // the snapshot's size and its blocks present
        std::string message;
    };
    const Case cases[] = {
        {"missing base behind a link",
         true,
         {link.c_str(), 1, IMAGE_KIND_HD, 4096, nullptr, nullptr},
         4096,
         8,
         "Error: cannot recreate the missing base " + link + " while restoring checkpoint\n"},
        {"kind 7",
         true,
         {"x", 0, 7, 512, nullptr, nullptr},
         0,
         0,
         "Error: image kind 7 in the checkpoint is not one this build knows\n"},
        {"blank of a partial sector",
         true,
         {nullptr, 1, IMAGE_KIND_HD, 1000, nullptr, nullptr},
         0,
         0,
         "Error: cannot recreate a blank hd image while restoring checkpoint\n"},
        {"blank of no kind",
         true,
         {nullptr, 1, IMAGE_KIND_NONE, 512, nullptr, nullptr},
         0,
         0,
         "Error: cannot recreate a blank none image while restoring checkpoint\n"},
        {"base that cannot be made again",
         true,
         {dmg.c_str(), 1, IMAGE_KIND_HD, 4096, nullptr, nullptr},
         4096,
         8,
         "Error: cannot recreate the missing base " + dmg + " while restoring checkpoint\n"},
        {"base of a size its snapshot does not back",
         true,
         {missing.c_str(), 1, IMAGE_KIND_HD, kTiB, nullptr, nullptr},
         4096,
         8,
         "Error: the checkpoint does not hold the 1099511627776 bytes of the missing base " +
             missing + "; it is not recreated\n"},
        {"base whose snapshot is cut short",
         true,
         {missing.c_str(), 1, IMAGE_KIND_HD, 3 << 20, nullptr, nullptr},
         3 << 20,
         (3 << 11) - 1,
         "Error: the checkpoint does not hold the 3145728 bytes of the missing base " + missing +
             "; it is not recreated\n"},
        {"base without a snapshot",
         true,
         {missing.c_str(), 1, IMAGE_KIND_HD, kTiB, nullptr, nullptr},
         0,
         0,
         "Error: the checkpoint does not hold the 1099511627776 bytes of the missing base " +
             missing + "; it is not recreated\n"},
        {"missing base of a quick checkpoint",
         false,
         {missing.c_str(), 0, IMAGE_KIND_HD, 4096, nullptr, nullptr},
         0,
         0,
         "Error: the checkpoint's disk " + missing + " did not open: cannot open '" + missing +
             "': No such file or directory\n"},
        {"blank of a quick checkpoint with a bad delta",  // made, then refused
         false,
         {nullptr, 1, IMAGE_KIND_HD, 4096, delta.c_str(), nullptr},
         0,
         0,
         "Error: the checkpoint's disk <unnamed> cannot be restored: the checkpoint holds a disk "
         "of 8 blocks of 1024 bytes, not one of 8 of 512\n"},
        // A blank disk's size comes from the stream: it is made only as
        // large as the snapshot that follows describes.
        {"blank larger than its snapshot",
         true,
         {nullptr, 1, IMAGE_KIND_HD, kTiB, nullptr, nullptr},
         4096,
         8,
         "Error: cannot recreate a blank hd image while restoring checkpoint\n"},
        {"blank of a quick checkpoint larger than its snapshot",
         false,
         {nullptr, 1, IMAGE_KIND_HD, kTiB, delta.c_str(), nullptr},
         0,
         0,
         "Error: cannot recreate a blank hd image while restoring checkpoint\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tqtest::console_clear();
        checkpoint_t *r = stream_of(stream_path, c.file_backed, [&](checkpoint_t *w) {
            write_ref(w, c.ref);
            if (c.snapshot)
                write_snapshot(w, c.snapshot, c.blocks);
            if (!c.file_backed && c.ref.instance) {
                // The record and bitmap of a quick snapshot of 4096 bytes,
                // but of 1024-byte blocks: not the new delta's.
                uint8_t record[24] = {3};
                record[8] = 8;
                record[17] = 4;
                ckpt_write(w, record, sizeof record, nullptr, __FILE__, __LINE__);
                uint8_t bitmap = 0;
                ckpt_write(w, &bitmap, 1, nullptr, __FILE__, __LINE__);
            }
        });
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(checkpoint_images_read_one(r), nullptr);
        EXPECT_TRUE(ckpt_failed(r));
        EXPECT_EQ(tqtest::console_text(), c.message);
        ckpt_close(r);
        // Nothing the refused reference made is left.
        EXPECT_FALSE(exists(dmg));
        EXPECT_FALSE(exists(missing));
        EXPECT_FALSE(exists(delta + ".delta"));
        EXPECT_FALSE(exists(delta + ".journal"));
        EXPECT_FALSE(exists(target));
    }
}

TEST_F(CheckpointImages, DeltaShorterThanTheCheckpointIsRefused)
{
    std::string delta = dir_file("short.delta");
    // An empty delta of the disk, as a new one is.
    const std::string delta_file = delta + ".delta", journal_file = delta + ".journal";
    storage_spec_t spec = {nullptr, delta_file.c_str(), journal_file.c_str(), kDiskSize / 512, 512,
                           0,       STORAGE_PATHS};
    storage_t *empty = nullptr;
    ASSERT_EQ(storage_open(&spec, &empty), 0);
    storage_close(empty);
    checkpoint_t *r = stream_of(stream_path, false, [&](checkpoint_t *w) {
        write_ref(w, {disk.c_str(), 1, IMAGE_KIND_HD, kDiskSize, delta.c_str(), nullptr});
        uint64_t records = 5;  // the new, empty delta holds none
        ckpt_write(w, &records, sizeof records, nullptr, __FILE__, __LINE__);
    });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(checkpoint_images_read_one(r), nullptr);
    EXPECT_TRUE(console_contains("Error: storage_restore_from_checkpoint failed for " + disk +
                                 " (status -1)\n"));
    ckpt_close(r);
}

TEST_F(CheckpointImages, CountAboveTheTableIsRefused)
{
    checkpoint_t *r = stream_of(stream_path, false, [](checkpoint_t *w) {
        uint32_t count = 11;
        ckpt_write(w, &count, sizeof count, nullptr, __FILE__, __LINE__);
    });
    ASSERT_NE(r, nullptr);
    config_t *m = rtboard::create();
    ASSERT_NE(m, nullptr);
    tqtest::LogCapture log({"ckpt"}, 0);
    checkpoint_images_restore(m, r);
    EXPECT_TRUE(ckpt_failed(r));
    EXPECT_TRUE(log.contains("Error: checkpoint claims 11 images (cap 10); refusing the restore"));
    EXPECT_EQ(config_image_count(m), 0);
    ckpt_close(r);
    system_free(m);
}

// The base's folder is gone too: it is made again.
TEST_F(CheckpointImages, FileCheckpointRecreatesAMissingBaseAndRefillsIt)
{
    std::string folder = files.file("gone");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    unlink(disk.c_str());
    disk = folder + "/hd.img";
    make_file(disk, kDiskSize);
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    ASSERT_EQ(image_write_data(config_image_at(m, 0), 10 * 512, "payload", 7), 7u);
    // A blank image travels as its size and content.
    image_t *blank = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
    ASSERT_EQ(image_write_data(blank, 512, "blank", 5), 5u);
    config_add_image(m, blank);
    std::string path = files.file("full.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    system_shutdown();
    unlink(disk.c_str());
    ASSERT_EQ(rmdir(folder.c_str()), 0);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr) << tqtest::console_text();
    struct stat st = {};
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, kDiskSize);
    ASSERT_EQ(config_image_count(restored), 2);
    char text[8] = {};
    image_read_data(config_image_at(restored, 0), 10 * 512, text, 7);
    EXPECT_STREQ(text, "payload");
    EXPECT_EQ(image_path(config_image_at(restored, 1)), nullptr);
    std::memset(text, 0, sizeof text);
    image_read_data(config_image_at(restored, 1), 512, text, 5);
    EXPECT_STREQ(text, "blank");
    system_free(restored);
}

// A bare HFS volume is wrapped when it is attached; the checkpoint records
// it as opened and the restore wraps it again, keeping what the guest wrote.
TEST_F(CheckpointImages, WrappedVolumeIsWrappedAgainOnRestore)
{
    std::string out;
    if (tqtest::run("HOME=" + files.path() + " hformat -l Bare " + disk, &out) != 0)
        GTEST_SKIP() << "hfsutils (hformat) is not installed";
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    image_t *image = config_image_at(m, 0);
    ASSERT_TRUE(image_is_wrapped(image));
    EXPECT_EQ(image_raw_size(image), kDiskSize + 96 * 512);
    ASSERT_EQ(image_write_data(image, 200 * 512, "payload", 7), 7u);
    std::string path = files.file("full.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    system_shutdown();

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr) << tqtest::console_text();
    image = config_image_at(restored, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image_is_wrapped(image));
    EXPECT_EQ(image_raw_size(image), kDiskSize + 96 * 512);
    char text[8] = {};
    image_read_data(image, 200 * 512, text, 7);
    EXPECT_STREQ(text, "payload");
    image_read_data(image, 0, text, 2);
    EXPECT_EQ(std::string(text, 2), "ER");
    system_free(restored);
}

// What the drive and the machine's image list show of the image in SCSI 0.
std::string shown(const char *member)
{
    value_t v = tqtest::path_get((std::string("files.images[0].") + member).c_str());
    std::string out = v.kind == VK_ENUM ? v.en.labels[v.en.index] : v.kind == VK_STRING ? v.s : "";
    value_free(&v);
    return out;
}

// The drive's reference names the image of the machine's list through a file
// checkpoint and a quick one; the reopened image holds what the guest wrote
// up to the save, and the image object shows it.
TEST_F(CheckpointImages, DriveReferencesSurviveCheckpoints)
{
    files_register();
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    image_t *image = system_bay_lookup(m, MEDIA_BAY_SCSI1, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_write_data(image, 10 * 512, "payload", 7), 7u);
    EXPECT_EQ(shown("source"), disk);
    EXPECT_EQ(shown("kind"), "hd");
    std::string path = files.file("full.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    system_shutdown();

    ASSERT_EQ(system_autoload_checkpoint(path.c_str()), 0) << tqtest::console_text();
    config_t *restored = system_config_peek();
    ASSERT_NE(restored, nullptr);
    image = system_bay_lookup(restored, MEDIA_BAY_SCSI1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, config_image_at(restored, 0));
    char text[8] = {};
    ASSERT_EQ(image_read_data(image, 10 * 512, text, 7), 7u);
    EXPECT_STREQ(text, "payload");
    EXPECT_EQ(shown("source"), disk);

    // Quick: a later write is undone by loading the quick checkpoint.
    rtboard::run(restored, 100);
    ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
    ckpt_wait_quick();
    ASSERT_EQ(image_write_data(image, 10 * 512, "changed", 7), 7u);
    ASSERT_EQ(image_write_data(image, 3000 * 512, "later", 5), 5u);
    ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
    config_t *quick = system_config_peek();
    ASSERT_NE(quick, nullptr);
    image = system_bay_lookup(quick, MEDIA_BAY_SCSI1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, config_image_at(quick, 0));
    ASSERT_EQ(image_read_data(image, 10 * 512, text, 7), 7u);
    EXPECT_STREQ(text, "payload");
    ASSERT_EQ(image_read_data(image, 3000 * 512, text, 5), 5u);
    EXPECT_EQ(std::string(text, 5), std::string(5, '\0'));
}

// Names of the files in a directory.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the file's immutable flag (root's alone to set); false
// where the file system keeps none.
bool set_immutable(const std::string &path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                ioctl(fd, FS_IOC_SETFLAGS,
                      &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

// TQ_STORAGE_CACHE set for a test, and put back as it was.
struct CacheFolder {
    std::string old;
    bool had;
    explicit CacheFolder(const std::string &folder)
    {
        const char *env = getenv("TQ_STORAGE_CACHE");
        had = env != nullptr;
        old = env ? env : "";
        setenv("TQ_STORAGE_CACHE", folder.c_str(), 1);
    }
    ~CacheFolder()
    {
        if (had)
            setenv("TQ_STORAGE_CACHE", old.c_str(), 1);
        else
            unsetenv("TQ_STORAGE_CACHE");
    }
};

// A quick checkpoint's disk writes stay in the image's delta in the storage
// cache folder: with them cleared away, the load says so plainly (not as a
// layout mismatch, nor as a disk committed again since) and leaves nothing
// it made there, whether or not the guest had written to the disk. The
// probe before it answers as it does and makes nothing there at all, not
// even for a while (the folder's time, forged, stays as it was).
TEST_F(CheckpointImages, QuickRestoreWhoseWritesWereClearedSaysSo)
{
    for (bool written : {true, false}) {
        SCOPED_TRACE(written ? "the guest wrote to the disk" : "the guest never wrote to it");
        std::string cache = files.file(written ? "cache" : "cache-unwritten");
        CacheFolder folder(cache);
        std::string delta, journal;
        ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal, written));
        ASSERT_EQ(delta.rfind(cache + "/", 0), 0u) << delta;

        // Cleared as the README says clearing goes.
        ASSERT_EQ(unlink(delta.c_str()), 0);
        ASSERT_EQ(unlink(journal.c_str()), 0);
        const timespec forged[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, cache.c_str(), forged, 0), 0);
        value_t probe = tqtest::path_call("checkpoint.probe", {});
        ASSERT_EQ(probe.kind, VK_BOOL);
        EXPECT_FALSE(probe.b);
        struct stat looked = {};
        ASSERT_EQ(stat(cache.c_str(), &looked), 0);
        EXPECT_EQ(looked.st_mtim.tv_sec, forged[1].tv_sec);
        EXPECT_TRUE(listing(cache).empty());
        tqtest::console_clear();
        tqtest::LogCapture log({"storage"}, 0);
        EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
        EXPECT_TRUE(console_contains(
            "Error: the checkpoint's disk writes to " + disk + " are missing: " + delta +
            " is no longer in the storage cache folder " + cache +
            " (clearing that folder makes quick checkpoints unrestorable)\n"))
            << tqtest::console_text();
        EXPECT_FALSE(log.contains("delta layout does not match"));
        EXPECT_FALSE(log.contains("committed again"));
        EXPECT_TRUE(listing(cache).empty());
    }
}

// What a run in a child process says of the quick checkpoint in the
// machine folder and storage cache folder under home: the probe's answer,
// then the load's, and anything the probe changed there.
std::string probe_then_load(const std::string &home)
{
    if (checkpoint_machine_set_dir((home + "/machine").c_str()) != 0)
        return "no machine folder";
    CacheFolder folder(home + "/cache");
    const std::vector<std::string> names = listing(home + "/cache");
    std::vector<std::vector<uint8_t>> bytes;
    for (const std::string &name : names)
        bytes.push_back(tqtest::read_file(home + "/cache/" + name));
    value_t probe = tqtest::path_call("checkpoint.probe", {});
    std::string said = probe.kind != VK_BOOL ? "probe " + tqtest::error_text(probe)
                       : probe.b             ? "probe true"
                                             : "probe false";
    for (size_t i = 0; i < names.size(); i++)
        if (tqtest::read_file(home + "/cache/" + names[i]) != bytes[i])
            said += "; the probe changed " + names[i];
    if (listing(home + "/cache") != names)
        said += "; the probe changed the cache folder's names";
    value_t load = tqtest::path_call("checkpoint.load", {});
    said += load.kind == VK_BOOL && load.b ? "; load true" : "; load " + tqtest::error_text(load);
    system_shutdown();
    return said;
}

// checkpoint.probe answers as checkpoint.load would where the load cannot
// open the disk's delta or journal for writing, or make the journal: for a
// user whom permission bits bind (another user's run), a file immutable
// even to root, and the storage cache folder on a read-only mount. Each run is a process of its own in folders of that
// user's own, the second one a new run that probes and then loads; the
// probe changes nothing.
TEST_F(CheckpointImages, TheProbeRefusesWhatTheLoadCannotWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the runs of another user need root to start";
    const uid_t user = 4242;
    enum Need { kUser, kRoot, kMount };
    struct Case {
        const char *name;
        Need need;
        // After the first run, on its delta and journal.
        std::function<bool(const std::string &delta, const std::string &journal)> damage;
        const char *refused;  // the file the load cannot open ("delta", "journal"), or none
        const char *why;
    };
    auto bits = [](const char *file, mode_t mode) {
        return [=](const std::string &delta, const std::string &journal) {
            const std::string &path = std::strcmp(file, "delta") == 0 ? delta : journal;
            return chmod(path.c_str(), mode) == 0;
        };
    };
    auto folder_of = [](const std::string &file) { return file.substr(0, file.rfind('/')); };
    auto untouched = [](const std::string &, const std::string &) { return true; };
    const Case cases[] = {
        {"nothing changed", kUser, untouched, nullptr, nullptr},
        {"the journal gone", kUser,
         [](const std::string &, const std::string &journal) {
             return unlink(journal.c_str()) == 0;
         },
         nullptr, nullptr},
        {"the storage cache folder read-only to its user", kUser,
         [&](const std::string &delta, const std::string &) {
             return chmod(folder_of(delta).c_str(), 0500) == 0;
         },
         nullptr, nullptr},
        {"the delta read-only to its user", kUser, bits("delta", 0400), "delta",
         "Permission denied"},
        {"the journal read-only to its user", kUser, bits("journal", 0400), "journal",
         "Permission denied"},
        {"the journal gone, its folder read-only to its user", kUser,
         [&](const std::string &delta, const std::string &journal) {
             return unlink(journal.c_str()) == 0 && chmod(folder_of(delta).c_str(), 0500) == 0;
         },
         "journal", "Permission denied"},
        {"the delta immutable", kRoot,
         [](const std::string &delta, const std::string &) { return set_immutable(delta, true); },
         "delta", "Operation not permitted"},
        {"the storage cache folder on a read-only mount", kMount, untouched, "delta",
         "Read-only file system"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uid_t uid = c.need == kUser ? user : 0;
        tqtest::TempDir home;
        const std::string image = home.file("hd.img");
        make_file(image, kDiskSize);
        ASSERT_EQ(chown(image.c_str(), uid, uid), 0);
        ASSERT_EQ(chown(home.path().c_str(), uid, uid), 0);
        // The first run, whose quick checkpoint the second one meets.
        ASSERT_EQ(tqtest::as_user(uid, uid, {},
                                  [&] {
                                      if (checkpoint_machine_set_dir(home.file("machine").c_str()))
                                          return std::string("no machine folder");
                                      CacheFolder folder(home.file("cache"));
                                      disk = image;  // this process's own copy of the fixture
                                      std::string delta, journal;
                                      quick_checkpoint_in_cache(&delta, &journal);
                                      return HasFatalFailure() ? std::string("no quick checkpoint")
                                                               : std::string();
                                  }),
                  "");
        std::string delta, journal;
        for (const std::string &name : listing(home.file("cache"))) {
            if (util_str_ends_with(name.c_str(), ".delta"))
                delta = home.file("cache/" + name);
            if (util_str_ends_with(name.c_str(), ".journal"))
                journal = home.file("cache/" + name);
        }
        ASSERT_FALSE(delta.empty());
        ASSERT_FALSE(journal.empty());
        struct Mended {
            std::string delta;
            ~Mended()
            {
                if (!delta.empty())
                    set_immutable(delta, false);
            }
        } mended{c.need == kRoot ? delta : ""};
        if (!c.damage(delta, journal)) {
            ASSERT_EQ(c.need, kRoot) << "not damaged";
            std::printf("skipping %s: the file system keeps no immutable flag\n", c.name);
            continue;
        }

        const std::string said = tqtest::as_user(uid, uid, {}, [&] {
            if (c.need == kMount && (!tqtest::own_mounts() ||
                                     mount(home.file("cache").c_str(), home.file("cache").c_str(),
                                           nullptr, MS_BIND, nullptr) != 0 ||
                                     mount(nullptr, home.file("cache").c_str(), nullptr,
                                           MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0))
                return std::string("no mount");
            return probe_then_load(home.path());
        });
        if (said == "no mount") {
            std::printf("skipping %s: no read-only mount can be made here\n", c.name);
            continue;
        }
        if (!c.refused) {
            EXPECT_EQ(said, "probe true; load true");
            continue;
        }
        const std::string file = std::strcmp(c.refused, "delta") == 0 ? delta : journal;
        EXPECT_EQ(said, "probe false; load checkpoint.load: the quick checkpoint could not be "
                        "restored: the checkpoint's disk " +
                            image + " did not open: cannot keep the guest's writes to '" + image +
                            "': cannot open " + file + ": " + c.why);
    }
}

// Clearing the machine's checkpoints takes the deltas its quick checkpoint
// continues out of the storage cache folder with it: never one an open image
// holds, nor a file the checkpoint does not name, nor through a link.
TEST_F(CheckpointImages, ClearingRemovesTheQuickCheckpointsDeltasFromTheCache)
{
    std::string cache = files.file("cache");
    CacheFolder folder(cache);
    std::string delta, journal;
    ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal));

    // A later run holds a disk of its own; another run's delta is beside.
    config_t *next = rtboard::boot();
    ASSERT_NE(next, nullptr);
    image_t *held = open_in_cache(next);
    ASSERT_NE(held, nullptr);
    std::string held_delta = image_delta_file(held), held_journal = image_journal_file(held);
    std::string others = cache + "/others.delta";
    ASSERT_TRUE(tqtest::write_file(others, {'T', 'Q', 'D', 'L'}));
    tqtest::console_clear();
    EXPECT_EQ(system_clear_checkpoints(), 0);
    EXPECT_TRUE(console_contains("Cleared 3 checkpoint file(s)\n")) << tqtest::console_text();
    EXPECT_FALSE(exists(dir_file("state.checkpoint")));
    EXPECT_FALSE(exists(delta));
    EXPECT_FALSE(exists(journal));
    EXPECT_TRUE(exists(held_delta));
    EXPECT_TRUE(exists(held_journal));
    EXPECT_TRUE(exists(others));

    // A link put at a delta's name is neither followed nor removed.
    rtboard::run(next, 100);
    ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
    ckpt_wait_quick();
    system_shutdown();
    std::string thesis = files.file("thesis.txt");
    ASSERT_TRUE(tqtest::write_file(thesis, {'T', 'Q', 'D', 'L'}));
    ASSERT_EQ(unlink(held_delta.c_str()), 0);
    ASSERT_EQ(symlink(thesis.c_str(), held_delta.c_str()), 0);
    EXPECT_EQ(system_clear_checkpoints(), 0);
    struct stat st = {};
    ASSERT_EQ(lstat(held_delta.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tqtest::read_file(thesis), std::vector<uint8_t>({'T', 'Q', 'D', 'L'}));
    EXPECT_FALSE(exists(held_journal));
}

// The delta stem of a delta file's path.
std::string stem_of(const std::string &delta)
{
    return delta.substr(0, delta.size() - std::strlen(".delta"));
}

// Clearing the machine's checkpoints leaves the deltas and journals its
// quick checkpoint continues when anything else still needs them: another
// run (another process) that loaded the checkpoint and runs on them, or
// another machine's checkpoint in the data folder that continues them. A
// "*.checkpoint" link is removed itself, never followed to what it leads to,
// and a link in the data folder to a folder elsewhere is no machine folder:
// no checkpoint is read through it, and what one there continues goes. The
// count is what was removed.
TEST_F(CheckpointImages, ClearingKeepsTheDeltasOnlyAnotherRunOrCheckpointNeeds)
{
    std::string cache = files.file("cache");
    CacheFolder folder(cache);
    const std::string root = machine_dir().substr(0, machine_dir().rfind('/'));
    const std::string other_machine = root + "/other-x";
    const std::string away = files.file("away.checkpoint");
    const std::string link = dir_file("a.checkpoint");
    const std::string elsewhere = files.file("elsewhere");
    const std::string folder_link = root + "/linked-x";
    enum Setup {
        AnotherRunHoldsThem,
        AnotherMachineContinuesThem,
        ALinkLeadsElsewhere,
        ALinkedFolderContinuesThem
    };
    const struct {
        const char *name;
        Setup setup;
        bool kept;
    } cases[] = {
        {"another run holds them", AnotherRunHoldsThem, true},
        {"another machine's checkpoint continues them", AnotherMachineContinuesThem, true},
        {"a link leads to a checkpoint outside the data folder", ALinkLeadsElsewhere, true},
        {"a link in the data folder leads to a folder whose checkpoint continues them",
         ALinkedFolderContinuesThem, false},
    };
    for (const auto &[name, setup, kept] : cases) {
        SCOPED_TRACE(name);
        std::string delta, journal;
        ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal));
        const std::string state = dir_file("state.checkpoint"), stem = stem_of(delta);
        image_t *theirs = nullptr;
        tqtest::OtherRun other(
            [&] {
                image_open_spec_t spec = {};
                spec.kind = IMAGE_KIND_HD;
                spec.writable = true;
                spec.delta_base = stem.c_str();
                char error[256];
                theirs = image_open(disk.c_str(), &spec, error, sizeof error);
                return theirs != nullptr;
            },
            [&] { image_close(theirs); });
        if (setup == AnotherRunHoldsThem) {
            ASSERT_TRUE(other.open());
        }
        if (setup == AnotherMachineContinuesThem) {
            ASSERT_EQ(mkdir(other_machine.c_str(), 0700), 0);
            ASSERT_TRUE(
                tqtest::write_file(other_machine + "/state.checkpoint", tqtest::read_file(state)));
        }
        if (setup == ALinkLeadsElsewhere) {
            ASSERT_EQ(rename(state.c_str(), away.c_str()), 0);
            ASSERT_EQ(symlink(away.c_str(), link.c_str()), 0);
        }
        if (setup == ALinkedFolderContinuesThem) {
            ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
            ASSERT_TRUE(
                tqtest::write_file(elsewhere + "/state.checkpoint", tqtest::read_file(state)));
            ASSERT_EQ(symlink(elsewhere.c_str(), folder_link.c_str()), 0);
        }
        const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
        const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);
        const std::vector<uint8_t> away_bytes = tqtest::read_file(away);
        const std::vector<uint8_t> elsewhere_bytes =
            tqtest::read_file(elsewhere + "/state.checkpoint");

        tqtest::console_clear();
        EXPECT_EQ(system_clear_checkpoints(), 0);
        EXPECT_EQ(tqtest::console_text(),
                  std::string("Cleared ") + (kept ? "1" : "3") + " checkpoint file(s)\n");
        EXPECT_FALSE(exists(state));
        struct stat st = {};
        EXPECT_NE(lstat(link.c_str(), &st), 0);
        EXPECT_EQ(tqtest::read_file(away), away_bytes);
        EXPECT_EQ(tqtest::read_file(elsewhere + "/state.checkpoint"), elsewhere_bytes);
        EXPECT_EQ(exists(delta), kept);
        EXPECT_EQ(exists(journal), kept);
        if (kept) {
            EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
            EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        }

        unlink((other_machine + "/state.checkpoint").c_str());
        rmdir(other_machine.c_str());
        unlink(away.c_str());
        unlink(folder_link.c_str());
        unlink((elsewhere + "/state.checkpoint").c_str());
        rmdir(elsewhere.c_str());
    }
}

// Clearing counts what it removed whichever of its file calls fails, and a
// checkpoint it could not remove still continues its deltas, which stay.
TEST_F(CheckpointImages, ClearingCountsWhatItRemovedWhicheverCallFails)
{
    CacheFolder folder(files.file("cache"));
    std::string delta, journal;
    std::vector<std::string> clearable;
    auto set_up = [&] {
        ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal));
        make_file(dir_file("state.checkpoint.tmp"), 1);
        ASSERT_EQ(symlink(files.file("nowhere").c_str(), dir_file("b.checkpoint").c_str()), 0);
        clearable = {dir_file("state.checkpoint"), dir_file("state.checkpoint.tmp"),
                     dir_file("b.checkpoint"), delta, journal};
    };
    auto left = [&] {
        std::vector<std::string> there;
        struct stat st = {};
        for (const std::string &f : clearable)
            if (lstat(f.c_str(), &st) == 0)
                there.push_back(f);
        return there;
    };
    int calls = 0;
    {
        ASSERT_NO_FATAL_FAILURE(set_up());
        tqtest::FaultAt count(0);
        EXPECT_EQ(system_clear_checkpoints(), 0);
        calls = tqtest::FaultAt::count();
        EXPECT_TRUE(left().empty());
    }
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(set_up());
        tqtest::console_clear();
        {
            tqtest::FaultAt fail(n);
            EXPECT_EQ(system_clear_checkpoints(), 0);
            EXPECT_EQ(tqtest::FaultAt::failures(), 1);
        }
        // The file whose removal failed, and with the checkpoint its deltas.
        const std::vector<std::string> kept = left();
        if (exists(dir_file("state.checkpoint")))
            EXPECT_EQ(kept,
                      std::vector<std::string>({dir_file("state.checkpoint"), delta, journal}));
        else
            EXPECT_EQ(kept.size(), 1u);
        EXPECT_EQ(tqtest::console_text(), "Cleared " +
                                              std::to_string(clearable.size() - kept.size()) +
                                              " checkpoint file(s)\n");
        for (const std::string &f : kept)
            unlink(f.c_str());
    }
}

// Two runs that load one quick checkpoint would both continue its delta and
// journal: the second is refused, naming the delta and the first run and
// saying what to do, once (the line's answer, nothing printed besides), and
// leaves the files as they were; once the first lets them go, it loads.
TEST_F(CheckpointImages, ASecondRunOfOneQuickCheckpointIsRefusedNamingTheFirst)
{
    CacheFolder folder(files.file("cache"));
    std::string delta, journal;
    ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal));
    tqtest::OtherRun first([] { return system_autoload_checkpoint(nullptr) == 0; },
                           [] { system_shutdown(); });
    ASSERT_TRUE(first.open());
    const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
    const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);
    const std::string why = ": two runs cannot continue one disk's writes; end that run, or save "
                            "a checkpoint there (checkpoint.save) and load that file in this one";

    tqtest::console_clear();
    EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
    EXPECT_TRUE(console_contains(delta + " is in use by " + first.names()[0] + why) ||
                console_contains(delta + " is in use by " + first.names()[1] + why))
        << tqtest::console_text();
    {
        tqtest::LogCapture log({"ckpt", "image", "storage", "system"}, 0);
        tqtest::console_clear();
        const std::string answer = tqtest::error_text(tqtest::path_call("checkpoint.load", {}));
        const std::string said = "checkpoint.load: the quick checkpoint could not be restored: the "
                                 "checkpoint's disk " +
                                 disk + " did not open: cannot keep the guest's writes to '" +
                                 disk + "': " + delta + " is in use by ";
        EXPECT_TRUE(answer == said + first.names()[0] + why ||
                    answer == said + first.names()[1] + why)
            << answer;
        EXPECT_EQ(tqtest::console_text(), "");
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
    EXPECT_EQ(tqtest::read_file(journal), journal_bytes);

    first.close();
    EXPECT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
}

// A quick checkpoint taken while the storage cache folder was elsewhere:
// that folder was cleared, and someone made a folder at its name again (open
// to everyone's writes, or another user's own). Loading the checkpoint
// refuses, naming the delta as missing, and makes nothing in that folder.
TEST_F(CheckpointImages, AQuickCheckpointsDeltaIsNotMadeAgainInAFolderSomeoneElseMade)
{
    const std::string cache = files.file("cache"), earlier = files.file("earlier");
    std::string delta, journal;
    {
        CacheFolder then(earlier);
        ASSERT_NO_FATAL_FAILURE(quick_checkpoint_in_cache(&delta, &journal));
    }
    CacheFolder now(cache);
    ASSERT_EQ(unlink(delta.c_str()), 0);
    ASSERT_EQ(unlink(journal.c_str()), 0);
    ASSERT_EQ(rmdir(earlier.c_str()), 0);
    ASSERT_EQ(mkdir(earlier.c_str(), 0700), 0);
    for (bool others : {false, true}) {
        SCOPED_TRACE(others ? "another user's" : "open to others");
        if (others && geteuid() != 0) {
            GTEST_SKIP() << "the folder open to others held; another user's needs root to make";
        }
        if (others) {
            ASSERT_EQ(chmod(earlier.c_str(), 0700), 0);
            ASSERT_EQ(chown(earlier.c_str(), 4242, 4242), 0);
        } else {
            ASSERT_EQ(chmod(earlier.c_str(), 0777), 0);
        }
        tqtest::console_clear();
        EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
        EXPECT_TRUE(console_contains(delta +
                                     " is missing (a file a checkpoint names is made again only "
                                     "in the storage cache folder " +
                                     cache + ")"))
            << tqtest::console_text();
        EXPECT_TRUE(listing(earlier).empty());
    }
}

// A full checkpoint whose restore is refused after its images were opened
// (the board reads a later block differently): a base it recreated and the
// deltas it made are gone again, and a base that existed keeps its bytes and
// its modification time.
TEST_F(CheckpointImages, RefusedFileRestoreLeavesNothingBehind)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    ASSERT_EQ(image_write_data(config_image_at(m, 0), 10 * 512, "payload", 7), 7u);
    std::string path = files.file("full.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    system_shutdown();
    const std::vector<std::string> before = listing(machine_dir());
    rtboard::options.counter_misread = true;

    // The base is missing: made again for the snapshot, then removed.
    unlink(disk.c_str());
    EXPECT_EQ(system_restore(path.c_str()), nullptr);
    EXPECT_FALSE(exists(disk));
    EXPECT_EQ(listing(machine_dir()), before);

    // The base exists: never written, and its delta is gone again.
    make_file(disk, kDiskSize);
    struct stat st = {};
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    const std::vector<uint8_t> bytes = tqtest::read_file(disk);
    const timespec modified = st.st_mtim;
    EXPECT_EQ(system_restore(path.c_str()), nullptr);
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ(tqtest::read_file(disk), bytes);
    EXPECT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);
    EXPECT_EQ(listing(machine_dir()), before);

    // Accepted, the same restore keeps what it made.
    rtboard::options = {};
    unlink(disk.c_str());
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr) << tqtest::console_text();
    EXPECT_TRUE(exists(disk));
    EXPECT_NE(listing(machine_dir()), before);  // the restored image's delta
    char text[8] = {};
    image_read_data(config_image_at(restored, 0), 10 * 512, text, 7);
    EXPECT_STREQ(text, "payload");
    system_free(restored);
}

// Every file of a directory with its size and a hash of its bytes.
std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : listing(dir)) {
        std::vector<uint8_t> bytes = tqtest::read_file(dir + "/" + name);
        std::string text(bytes.begin(), bytes.end());
        files[name] = std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(text));
    }
    return files;
}

// A quick restore refused once its disk is open (the file at the disk's path
// was replaced) leaves the machine folder as it was: the delta and journal it
// continues hold every write since the machine was made, those after the
// checkpoint too, and the same checkpoint restores once the file is back.
TEST_F(CheckpointImages, QuickRestoreRefusesAReplacedFile)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert_disk(m), 0);
    image_t *image = config_image_at(m, 0);
    ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
    rtboard::run(m, 100);
    ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
    ckpt_wait_quick();
    std::string saved_key = image_source_key(image);
    // After the checkpoint: a block it holds overwritten, and a new one.
    constexpr uint64_t kFar = kDiskSize / 2;
    ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);
    ASSERT_EQ(image_write_data(image, kFar, "fresh", 5), 5u);
    char text[6] = {};
    ASSERT_EQ(image_read_data(image, kFar, text, 5), 5u);  // and out to the file
    const auto before = contents(machine_dir());
    ASSERT_TRUE(before.count("state.checkpoint"));

    // Another file at the same path, the disk's own kept aside. The key
    // tells files apart by path, size and modification second.
    const std::string aside = files.file("hd.aside");
    ASSERT_EQ(rename(disk.c_str(), aside.c_str()), 0);
    make_file(disk, kDiskSize);
    struct timespec later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, disk.c_str(), later, 0), 0);
    EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
    EXPECT_TRUE(console_contains("Error: " + disk +
                                 " is not the image the checkpoint was saved with (it was " +
                                 saved_key + ", it is now "));
    EXPECT_EQ(system_config_peek(), m);
    EXPECT_EQ(contents(machine_dir()), before);
    ASSERT_EQ(image_read_data(image, 4096, text, 5), 5u);
    EXPECT_STREQ(text, "later");
    ASSERT_EQ(image_read_data(image, kFar, text, 5), 5u);
    EXPECT_STREQ(text, "fresh");

    // The file back: the checkpoint restores the disk as it saved it.
    ASSERT_EQ(rename(aside.c_str(), disk.c_str()), 0);
    ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
    image_t *restored = config_image_at(system_config_peek(), 0);
    ASSERT_EQ(image_read_data(restored, 4096, text, 5), 5u);
    EXPECT_STREQ(text, "saved");
    ASSERT_EQ(image_read_data(restored, kFar, text, 5), 5u);
    EXPECT_EQ(std::string(text, 5), std::string(5, '\0'));
}

// A quick restore refused once the disks were re-opened and their snapshots
// read, by a later disk of the list or by a later part, leaves the running
// machine's disks as they were: the machine folder's files byte for byte, and
// both disks read what was written after the checkpoint (a block the
// checkpoint holds, overwritten, and a block new since) without a read error.
// Accepted, the same checkpoint then rolls both back, with the writes made
// after the refusal.
TEST_F(CheckpointImages, RefusedQuickRestoreKeepsTheRunningDisks)
{
    const std::string second = files.file("hd2.img");
    const std::string aside = files.file("hd2.aside");
    struct Case {
        const char *name;
        bool misread;  // else the second disk's file is replaced
        std::string message;
    };
    const Case cases[] = {
        {"a later part", true, "Error: checkpoint block order diverges -- reading 'counter_v2'"},
        {"a later disk", false,
         "Error: " + second + " is not the image the checkpoint was saved with"},
    };
    constexpr uint64_t kFar = kDiskSize / 2;
    constexpr uint64_t kFarther = kFar + 64 * 1024;  // another cluster
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rtboard::options = {};
        make_file(second, kDiskSize);
        config_t *m = rtboard::boot();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(insert_disk(m), 0);
        ASSERT_EQ(insert_disk(m, second, 1), 0);
        image_t *running[2] = {config_image_at(m, 0), config_image_at(m, 1)};
        for (image_t *image : running)
            ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
        rtboard::run(m, 100);
        ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        char text[6] = {};
        for (image_t *image : running) {
            ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);
            ASSERT_EQ(image_write_data(image, kFar, "fresh", 5), 5u);
            ASSERT_EQ(image_read_data(image, kFar, text, 5), 5u);  // and out to the file
        }
        const auto before = contents(machine_dir());

        if (c.misread) {
            rtboard::options.counter_misread = true;
        } else {
            ASSERT_EQ(rename(second.c_str(), aside.c_str()), 0);
            make_file(second, kDiskSize);
            struct timespec later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, second.c_str(), later, 0), 0);
        }
        {
            tqtest::LogCapture log({"ckpt", "system"}, 0);
            tqtest::console_clear();
            // Refused, not missing: the call says so, and why, once.
            EXPECT_EQ(tqtest::error_text(tqtest::path_call("checkpoint.load", {}))
                          .rfind("checkpoint.load: the quick checkpoint could not be restored: " +
                                     c.message.substr(std::strlen("Error: ")),
                                 0),
                      0u);
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(tqtest::console_text(), "");
        }
        EXPECT_EQ(system_config_peek(), m);
        EXPECT_EQ(contents(machine_dir()), before);
        for (image_t *image : running) {
            ASSERT_EQ(image_read_data(image, 4096, text, 5), 5u);
            EXPECT_STREQ(text, "later");
            ASSERT_EQ(image_read_data(image, kFar, text, 5), 5u);
            EXPECT_STREQ(text, "fresh");
            EXPECT_EQ(image_read_error_count(image), 0u);
            ASSERT_EQ(image_write_data(image, kFarther, "again", 5), 5u);
        }

        rtboard::options = {};
        if (!c.misread) {
            ASSERT_EQ(rename(aside.c_str(), second.c_str()), 0);
        }
        ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
        config_t *restored = system_config_peek();
        ASSERT_NE(restored, m);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            image_t *image = config_image_at(restored, i);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image_read_data(image, 4096, text, 5), 5u);
            EXPECT_STREQ(text, "saved");
            for (uint64_t at : {kFar, kFarther}) {
                ASSERT_EQ(image_read_data(image, at, text, 5), 5u);
                EXPECT_EQ(std::string(text, 5), std::string(5, '\0'));
            }
            EXPECT_EQ(image_read_error_count(image), 0u);
        }
        system_shutdown();
    }
}

}  // namespace
