// Which disk image a checkpoint was saved with, and what a refused or stopped
// load leaves: an image changed since is recognised to the nanosecond of its
// modification time, a load stops at an interrupt with the running machine as
// it was, and a refused load's line names the file and what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/media.h"
#include "core/storage/image.h"
#include "core/storage/storage.h"
#include "core/storage/storage_cache.h"
#include "machines/runtime/checkpoint_images.h"
#include "runtime_fixture.h"
#include "support/interrupt_at.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using namespace rttest;

constexpr uint64_t kDiskSize = 2 * 1024 * 1024;

// Every file of a folder with its size and a hash of its bytes.
std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::vector<uint8_t> bytes = tqtest::read_file(dir + "/" + e->d_name);
        files[e->d_name] =
            std::to_string(bytes.size()) + " bytes, hash " +
            std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
    }
    if (d)
        closedir(d);
    return files;
}

timespec modified(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

void set_modified(const std::string &path, timespec when)
{
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The same second, another nanosecond.
timespec within_the_second(timespec t)
{
    t.tv_nsec = (t.tv_nsec + 123457) % 1000000000;
    return t;
}

std::string shown(timespec t)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", (long long)t.tv_sec, (long)t.tv_nsec);
    return text;
}

std::string read_text(image_t *image, uint64_t offset, size_t n)
{
    std::string text(n, '\0');
    if (image_read_data(image, offset, text.data(), n) != n)
        return "<read error>";
    return text;
}

class CheckpointIdentity : public Runtime {
protected:
    tqtest::TempDir files;
    std::string disk = files.file("hd.img");
    void SetUp() override
    {
        Runtime::SetUp();
        make_file(disk, kDiskSize);
        // A second of its own with nanoseconds, whatever the file system
        // gave the new file.
        set_modified(disk, {1700000000, 250000000});
    }
    // Whether the folder's file system keeps the nanoseconds set in SetUp.
    bool keeps_nanoseconds() { return modified(disk).tv_nsec == 250000000; }
    image_t *boot_with_disk(config_t **machine)
    {
        config_t *m = rtboard::boot();
        *machine = m;
        if (!m)
            return nullptr;
        media_bay_t bay = {MEDIA_BAY_SCSI1, 0, "hdd"};
        char message[256];
        if (system_media_insert(m, &bay, false, disk.c_str(), message, sizeof message) != 0)
            return nullptr;
        return config_image_at(m, 0);
    }
    // The machine with "saved" on its disk in a quick checkpoint, and
    // "later" written over it since.
    image_t *saved_then_changed(config_t **machine)
    {
        image_t *image = boot_with_disk(machine);
        if (!image || image_write_data(image, 4096, "saved", 5) != 5)
            return nullptr;
        rtboard::run(*machine, 100);
        if (system_quick_checkpoint(nullptr, false, false) != 0)
            return nullptr;
        ckpt_wait_quick();
        return image_write_data(image, 4096, "later", 5) == 5 ? image : nullptr;
    }
    std::string load(const char *path = nullptr)
    {
        value_t result = path ? tqtest::path_call("checkpoint.load", {val_str(path)})
                              : tqtest::path_call("checkpoint.load", {});
        if (result.kind == VK_BOOL && result.b)
            return "true";
        return tqtest::error_text(result);
    }
};

// An image changed in place within the second its checkpoint recorded (the
// same size, the same second, another nanosecond) is not the image the
// checkpoint's writes were made over: the quick load is refused, saying so,
// and the running machine keeps its disk and files. With its time put back
// the file passes as the one saved, as the README says.
TEST_F(CheckpointIdentity, AnImageChangedWithinTheSecondOfItsCheckpointIsRefused)
{
    if (!keeps_nanoseconds())
        GTEST_SKIP() << "the temporary folder's file system keeps whole seconds only";
    config_t *m = nullptr;
    image_t *image = saved_then_changed(&m);
    ASSERT_NE(image, nullptr);
    const timespec saved = modified(disk);
    ASSERT_EQ(read_text(image, 4096, 5), "later");  // and out to the delta

    // Changed in place: another block of the file, then its time within
    // the same second.
    int fd = open(disk.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "changed", 7, 8192), 7);
    close(fd);
    const timespec changed = within_the_second(saved);
    set_modified(disk, changed);
    const auto before = contents(machine_dir());

    EXPECT_EQ(load(), "checkpoint.load: the quick checkpoint could not be restored: " + disk +
                          " is not the image the checkpoint was saved with (it was last changed "
                          "at " +
                          shown(saved) + ", it is now last changed at " + shown(changed) + ")");
    ASSERT_EQ(system_config_peek(), m);
    EXPECT_EQ(contents(machine_dir()), before);
    EXPECT_EQ(read_text(image, 4096, 5), "later");
    EXPECT_EQ(image_read_error_count(image), 0u);
    EXPECT_EQ(modified(disk).tv_nsec, changed.tv_nsec);  // the refusal never touched the image

    // Its time put back, the change cannot be told without reading the file.
    set_modified(disk, saved);
    ASSERT_EQ(load(), "true") << tqtest::console_text();
    image_t *restored = config_image_at(system_config_peek(), 0);
    EXPECT_EQ(read_text(restored, 4096, 5), "saved");
}

// The host's clock as the quick checkpoints read it: each read gives the
// next of the times set, the last one again once they are used up.
struct FakeClock {
    static inline std::vector<timespec> times;
    static inline size_t next;
    static void now(struct timespec *t) { *t = times[std::min(next++, times.size() - 1)]; }
    explicit FakeClock(std::vector<timespec> set)
    {
        times = std::move(set);
        next = 0;
        image_clock_now = now;
    }
    ~FakeClock() { image_clock_now = real; }
    static inline void (*real)(struct timespec *) = image_clock_now;
};

// Where the image's time holds whole seconds (exFAT, FAT, some network
// shares) a change made after the checkpoint within the second the file was
// last changed in keeps its time. A quick checkpoint taken in that second
// waits for it to pass before it records the second it is taken in, and
// restores; one whose image's time lies ahead of the clock could never
// restore, so it is not taken, saying why. FAT keeps times in two-second
// steps, so a change in the odd second after an even time shows that time:
// the wait lasts until the second rounded down to even has passed, and
// where the clock went back during the save (the second recorded, rounded
// down to even, is not after the image's) the quick load is refused, saying
// so; a time of an earlier second, or one with its nanoseconds, tells a
// change apart and the checkpoint loads. The times are forged, as this
// folder keeps nanoseconds, and so is the clock.
TEST_F(CheckpointIdentity, AWholeSecondTimeThatCannotTellAChangeIsRefused)
{
    constexpr int64_t second = 1800000000;
    struct Case {
        const char *name;
        timespec image;               // the file's time as the machine opens it
        std::vector<timespec> clock;  // as the checkpoint reads it
        const char *outcome;          // "saved", "not saved" or "refused"
    };
    // The clock's reads land a nanosecond before the next second, so that
    // the wait sleeps no longer than that.
    const Case cases[] = {
        {"whole seconds, the checkpoint's own second, waited across the odd one after",
         {second, 0},
         {{second, 999999999}, {second + 1, 999999999}, {second + 2, 0}},
         "saved"},
        {"whole seconds, taken in the odd second after, waited out",
         {second, 0},
         {{second + 1, 999999999}, {second + 1, 999999999}, {second + 2, 0}},
         "saved"},
        {"whole seconds, ahead of the clock", {second + 3600, 0}, {{second, 0}}, "not saved"},
        {"whole seconds, the clock set back during the save",
         {second, 0},
         {{second + 2, 0}, {second, 500000000}},
         "refused"},
        {"whole seconds, the clock set back to the odd second after",
         {second, 0},
         {{second + 2, 0}, {second + 1, 0}},
         "refused"},
        {"whole seconds, before 1970, the clock set back to the odd second after",
         {-2, 0},
         {{0, 0}, {-1, 0}},
         "refused"},
        {"whole seconds, the odd second before the checkpoint's even one",
         {second - 1, 0},
         {{second, 0}},
         "saved"},
        {"whole seconds, an earlier second", {1700000000, 0}, {{second, 0}}, "saved"},
        {"with nanoseconds, ahead of the clock",
         {second + 3600, 250000000},
         {{second, 0}},
         "saved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(dir_file("state.checkpoint").c_str());
        set_modified(disk, c.image);
        if (modified(disk).tv_nsec != c.image.tv_nsec)
            GTEST_SKIP() << "the temporary folder's file system keeps whole seconds only";
        config_t *m = nullptr;
        image_t *image = boot_with_disk(&m);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
        rtboard::run(m, 100);
        tqtest::LogCapture log({"ckpt"}, 0);
        int taken = 0;
        {
            FakeClock clock(c.clock);
            taken = system_quick_checkpoint(nullptr, false, false);
            ckpt_wait_quick();
        }
        if (std::string(c.outcome) == "not saved") {
            EXPECT_NE(taken, 0);
            EXPECT_TRUE(log.contains(disk + " was last changed at " +
                                     std::to_string(c.image.tv_sec) + ", after the host's clock (" +
                                     std::to_string(second) +
                                     "), and its time holds whole seconds: a quick checkpoint "
                                     "could never tell a change since from a change made in that "
                                     "second; save a checkpoint to a file"))
                << log.text();
            EXPECT_FALSE(exists(dir_file("state.checkpoint")));
            system_shutdown();
            continue;
        }
        ASSERT_EQ(taken, 0);
        ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);
        const auto before = contents(machine_dir());
        if (std::string(c.outcome) == "refused") {
            EXPECT_EQ(load(), "checkpoint.load: the quick checkpoint could not be restored: " +
                                  disk + " was last changed at " + std::to_string(c.image.tv_sec) +
                                  ", not before the second the checkpoint was taken in, and its "
                                  "time holds whole seconds: a change since cannot be told from "
                                  "a change made in the same second; save a checkpoint to a file");
            ASSERT_EQ(system_config_peek(), m);
            EXPECT_EQ(contents(machine_dir()), before);
            EXPECT_EQ(read_text(image, 4096, 5), "later");
            // The same machine saved to a file holds its disk whole and loads.
            const std::string whole = files.file("whole.tqcp");
            ASSERT_EQ(system_checkpoint(whole.c_str(), 1), 0);
            ASSERT_EQ(load(whole.c_str()), "true") << tqtest::console_text();
            EXPECT_EQ(read_text(config_image_at(system_config_peek(), 0), 4096, 5), "later");
        } else {
            ASSERT_EQ(load(), "true") << tqtest::console_text();
            EXPECT_EQ(read_text(config_image_at(system_config_peek(), 0), 4096, 5), "saved");
        }
        EXPECT_EQ(modified(disk).tv_sec, c.image.tv_sec);  // the image is never touched
        system_shutdown();
    }
}

// The monotonic clock as the wait reads it: a second later at every read.
struct FakeMonotonic {
    static inline timespec at;
    static void now(struct timespec *t)
    {
        *t = at;
        at.tv_sec++;
    }
    FakeMonotonic()
    {
        at = {100, 0};
        image_monotonic_now = now;
    }
    ~FakeMonotonic() { image_monotonic_now = real; }
    static inline void (*real)(struct timespec *) = image_monotonic_now;
};

// The wall clock set back while a quick checkpoint waits for the second of
// a whole-second image time to pass (an NTP step, a user's correction)
// would hold the checkpoint, and the machine, for as long as it was set
// back: the wait ends within its bound on the monotonic clock, and the
// checkpoint is not taken, saying why. The clock comes forward again only
// after more reads than the bound allows, so that an unbounded wait saves.
TEST_F(CheckpointIdentity, TheWholeSecondWaitKeepsItsBoundWhenTheClockIsSetBack)
{
    constexpr int64_t second = 1800000000;
    set_modified(disk, {second, 0});
    if (modified(disk).tv_nsec != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no forged time";
    config_t *m = nullptr;
    image_t *image = boot_with_disk(&m);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
    rtboard::run(m, 100);
    std::vector<timespec> wall = {{second, 999999999}};
    wall.insert(wall.end(), 8, {second - 6, 999999999});
    wall.push_back({second + 2, 0});
    tqtest::LogCapture log({"ckpt"}, 0);
    int taken = 0;
    {
        FakeClock clock(wall);
        FakeMonotonic monotonic;
        taken = system_quick_checkpoint(nullptr, false, false);
        ckpt_wait_quick();
    }
    EXPECT_NE(taken, 0);
    EXPECT_TRUE(log.contains(disk + " was last changed at " + std::to_string(second) +
                             " and its time holds whole seconds: a quick checkpoint waits for "
                             "the host's clock to pass that second, and after 3 seconds the "
                             "clock reads " +
                             std::to_string(second - 6) +
                             " (it was set back); save a checkpoint to a file"))
        << log.text();
    EXPECT_FALSE(exists(dir_file("state.checkpoint")));
    // The machine goes on, and a checkpoint once the clock has passed saves.
    {
        FakeClock clock({{second + 2, 0}});
        EXPECT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
    }
    EXPECT_TRUE(exists(dir_file("state.checkpoint")));
    system_shutdown();
}

// A reference saved before the time was recorded to the nanosecond carries
// only the second in its key: it still restores while that second matches,
// and is refused once it does not; a reference of today is refused for a
// change within the second, and restores over the file as it was.
TEST_F(CheckpointIdentity, AReferenceIsTakenToTheNanosecondItRecorded)
{
    if (!keeps_nanoseconds())
        GTEST_SKIP() << "the temporary folder's file system keeps whole seconds only";
    struct Case {
        const char *name;
        bool seconds_only;  // saved before the nanoseconds were recorded
        timespec now;       // the file's time at the load
        const char *refusal;
    };
    const timespec saved = {1700000000, 250000000};
    const Case cases[] = {
        {"seconds only, unchanged", true, saved, nullptr},
        {"seconds only, changed within the second", true, within_the_second(saved), nullptr},
        {"seconds only, changed in another second",
         true,
         {saved.tv_sec + 1, saved.tv_nsec},
         "(it was "},
        {"to the nanosecond, unchanged", false, saved, nullptr},
        {"to the nanosecond, changed within the second", false, within_the_second(saved),
         "(it was last changed at 1700000000.250000000, it is now last changed at "
         "1700000000.250123457)"},
    };
    const std::string stream_path = files.file("s.tqcp");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_modified(disk, saved);
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_HD;
        spec.writable = true;
        spec.delta_dir = files.path().c_str();
        char error[256];
        image_t *image = image_open(disk.c_str(), &spec, error, sizeof error);
        ASSERT_NE(image, nullptr) << error;
        ASSERT_EQ(image_write_data(image, 10 * 512, "payload", 7), 7u);
        checkpoint_t *w = ckpt_open_write(stream_path.c_str(), 0);
        ASSERT_NE(w, nullptr);
        if (c.seconds_only) {
            // The reference as it was written before: no time block.
            uint8_t flags = 1, kind = IMAGE_KIND_HD;
            uint64_t size = kDiskSize;
            ckpt_write_string(w, disk.c_str());
            ckpt_write(w, &flags, 1, nullptr, __FILE__, __LINE__);
            ckpt_write(w, &kind, 1, nullptr, __FILE__, __LINE__);
            ckpt_write(w, &size, 8, nullptr, __FILE__, __LINE__);
            ckpt_write_string(w, image_delta_base(image));
            ckpt_write_string(w, image_source_key(image));
            ASSERT_EQ(storage_checkpoint(image_storage(image), w), 0);
        } else {
            image_checkpoint(image, w);
        }
        ASSERT_TRUE(ckpt_close(w));
        image_close(image);
        set_modified(disk, c.now);

        tqtest::console_clear();
        checkpoint_t *r = ckpt_open_read(stream_path.c_str());
        ASSERT_NE(r, nullptr);
        image_t *read = checkpoint_images_read_one(r);
        if (c.refusal) {
            EXPECT_EQ(read, nullptr);
            EXPECT_TRUE(ckpt_failed(r));
            EXPECT_TRUE(tqtest::console_contains(
                "Error: " + disk + " is not the image the checkpoint was saved with " + c.refusal))
                << tqtest::console_text();
            EXPECT_NE(std::string(ckpt_read_failure()).find(c.refusal), std::string::npos);
        } else {
            ASSERT_NE(read, nullptr) << tqtest::console_text();
            EXPECT_FALSE(ckpt_failed(r));
            EXPECT_EQ(read_text(read, 10 * 512, 7), "payload");
            image_close(read);
        }
        ckpt_close(r);
    }
}

// Loading a file checkpoint stops at an interrupt, wherever it reports its
// progress: the line says once that it was interrupted and that the running
// machine goes on (nothing else is said: no internal status, no log line),
// the running machine stays with its
// disk as it was (what it wrote after the save, nothing the load made left
// in its folder), and the same file then loads whole.
TEST_F(CheckpointIdentity, AnInterruptedLoadLeavesTheRunningMachineAsItWas)
{
    make_file(disk, 6 * 1024 * 1024);  // a few MiB of state to read
    config_t *m = nullptr;
    image_t *image = boot_with_disk(&m);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
    rtboard::run(m, 100);
    const std::string path = files.file("whole.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);
    ASSERT_EQ(read_text(image, 4096, 5), "later");  // and out to the delta
    const std::vector<uint8_t> file = tqtest::read_file(path);
    const auto before = contents(machine_dir());
    for (int at : {0, 1, 2, 5}) {
        SCOPED_TRACE(at);
        {
            tqtest::InterruptAt interrupt(at);
            tqtest::LogCapture log({"ckpt", "image", "storage", "system"}, 0);
            tqtest::console_clear();
            const std::string said = "checkpoint.load: interrupted; nothing was loaded, and the "
                                     "running machine goes on as it was";
            EXPECT_EQ(load(path.c_str()), said);
            EXPECT_EQ(tqtest::console_text(), said + "\n");
            EXPECT_EQ(log.text(), "");
            EXPECT_TRUE(bgjob_interrupt_claimed());
            EXPECT_GE(tqtest::InterruptAt::reports, at);
        }
        ASSERT_EQ(system_config_peek(), m);
        EXPECT_EQ(contents(machine_dir()), before);
        EXPECT_EQ(tqtest::read_file(path), file);
        EXPECT_EQ(read_text(image, 4096, 5), "later");
        EXPECT_EQ(image_read_error_count(image), 0u);
    }
    ASSERT_EQ(load(path.c_str()), "true") << tqtest::console_text();
    EXPECT_NE(system_config_peek(), m);
    EXPECT_EQ(read_text(config_image_at(system_config_peek(), 0), 4096, 5), "saved");
}

// A quick checkpoint whose disk's writes cannot be read back is refused with
// a line that names the file and what is wrong with it, and the file is left
// as it was.
TEST_F(CheckpointIdentity, ARefusedLoadSaysWhichFileAndWhy)
{
    struct Case {
        const char *name;
        void (*damage)(const std::string &delta);
        const char *cause;
    };
    const Case cases[] = {
        {"emptied", [](const std::string &d) { ASSERT_EQ(truncate(d.c_str(), 0), 0); },
         " ends at 0 bytes, before its header (the disk's writes kept in it cannot be read)"},
        {"cut inside its header",
         [](const std::string &d) { ASSERT_EQ(truncate(d.c_str(), 30), 0); },
         " ends at 30 bytes, before its header (the disk's writes kept in it cannot be read)"},
        {"not a delta",
         [](const std::string &d) {
             int fd = open(d.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "XXXX", 4, 0), 4);
             close(fd);
         },
         " is not a delta this build reads"},
        {"of another disk",
         [](const std::string &d) {
             int fd = open(d.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const uint64_t blocks = 1234;
             ASSERT_EQ(pwrite(fd, &blocks, 8, 8), 8);
             close(fd);
         },
         " keeps the writes of a disk of 1234 blocks of 512 bytes, not of this one (4096 of "
         "512)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config_t *m = nullptr;
        image_t *image = boot_with_disk(&m);
        ASSERT_NE(image, nullptr);
        const std::string delta = image_delta_file(image);
        ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
        rtboard::run(m, 100);
        ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        system_shutdown();
        ASSERT_NO_FATAL_FAILURE(c.damage(delta));
        const auto before = contents(machine_dir());
        const std::vector<uint8_t> damaged = tqtest::read_file(delta);

        EXPECT_EQ(load(), "checkpoint.load: the quick checkpoint could not be restored: the "
                          "checkpoint's disk " +
                              disk + " did not open: cannot keep the guest's writes to '" + disk +
                              "': " + delta + c.cause);
        EXPECT_EQ(tqtest::read_file(delta), damaged);
        EXPECT_EQ(contents(machine_dir()), before);
        EXPECT_EQ(system_config_peek(), nullptr);
    }

    // A checkpoint file cut short: the line names it and what did not read.
    config_t *m = nullptr;
    ASSERT_NE(boot_with_disk(&m), nullptr);
    const std::string path = files.file("cut.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size - 100), 0);
    const std::string line = load(path.c_str());
    EXPECT_EQ(line.rfind("checkpoint.load: " + path + " could not be restored: Failed to read ", 0),
              0u)
        << line;
    EXPECT_EQ(system_config_peek(), m);
}

}  // namespace

namespace {

// checkpoint.probe answers as checkpoint.load would, through the load's own
// checks of the machine's disks, and changes nothing on the way: the
// machine folder, the disk's delta and journal, the running machine and
// the console are as they were.
TEST_F(CheckpointIdentity, TheProbeAnswersAsTheLoadWould)
{
    struct Case {
        const char *name;
        std::function<void(config_t *, image_t *)> since;  // after the quick checkpoint
        const char *refusal;                               // of the load; none: it loads
    };
    const Case cases[] = {
        {"nothing since", [](config_t *, image_t *) {}, nullptr},
        {"a guest write, then a checkpoint.save",
         [this](config_t *, image_t *image) {
             ASSERT_EQ(image_write_data(image, 4096, "later", 5), 5u);
             ASSERT_EQ(system_checkpoint(files.file("whole.tqcp").c_str(), 1), 0);
         },
         "its writes were committed again after the checkpoint"},
        {"the image changed",
         [this](config_t *, image_t *) {
             set_modified(disk, {1700000001, 0});
         },
         "is not the image the checkpoint was saved with"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_modified(disk, {1700000000, 250000000});
        config_t *m = nullptr;
        image_t *image = boot_with_disk(&m);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image_write_data(image, 4096, "saved", 5), 5u);
        rtboard::run(m, 100);
        ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        ASSERT_NO_FATAL_FAILURE(c.since(m, image));
        const std::string delta = image_delta_file(image), journal = image_journal_file(image);
        const auto folder = contents(machine_dir());
        const auto delta_bytes = tqtest::read_file(delta),
                   journal_bytes = tqtest::read_file(journal);
        const std::string running = read_text(image, 4096, 5);
        tqtest::console_clear();

        value_t probe = tqtest::path_call("checkpoint.probe", {});
        ASSERT_EQ(probe.kind, VK_BOOL);
        EXPECT_EQ(probe.b != 0, c.refusal == nullptr);
        EXPECT_EQ(tqtest::console_text(), "");
        EXPECT_EQ(contents(machine_dir()), folder);
        EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
        EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        ASSERT_EQ(system_config_peek(), m);
        EXPECT_EQ(read_text(image, 4096, 5), running);

        const std::string loaded = load();
        if (c.refusal) {
            EXPECT_NE(loaded.find(c.refusal), std::string::npos) << loaded;
            EXPECT_EQ(system_config_peek(), m);
        } else {
            EXPECT_EQ(loaded, "true");
            EXPECT_EQ(read_text(config_image_at(system_config_peek(), 0), 4096, 5), "saved");
        }
        system_shutdown();
    }
}

// A new run's probe (a front end asking before it offers to resume) meets
// the delta as the run before left it: holding the guest's writes since the
// checkpoint in slots past its commit, which the load cuts away. The probe
// is a look: it answers as the load does and leaves every file of the
// machine folder and the storage cache folder as it found it.
TEST_F(CheckpointIdentity, TheProbeOfTheRunBeforeWritesNothing)
{
    config_t *m = nullptr;
    image_t *image = saved_then_changed(&m);
    ASSERT_NE(image, nullptr);
    // Clusters the checkpoint never named, and a committed block overwritten.
    for (uint64_t at : {uint64_t(512 * 1024), uint64_t(1024 * 1024), uint64_t(1536 * 1024)})
        ASSERT_EQ(image_write_data(image, at, "since", 5), 5u);
    const std::string delta = image_delta_file(image);
    system_shutdown();
    const uint64_t left = tqtest::read_file(delta).size();
    const auto folder = contents(machine_dir()), cache = contents(storage_cache_dir());

    value_t probe = tqtest::path_call("checkpoint.probe", {});
    ASSERT_EQ(probe.kind, VK_BOOL);
    EXPECT_TRUE(probe.b);
    EXPECT_EQ(contents(machine_dir()), folder);
    EXPECT_EQ(contents(storage_cache_dir()), cache);
    EXPECT_EQ(tqtest::read_file(delta).size(), left);

    // The load cuts what the probe left, and restores.
    ASSERT_EQ(load(), "true") << tqtest::console_text();
    EXPECT_LT(tqtest::read_file(delta).size(), left);
    EXPECT_EQ(read_text(config_image_at(system_config_peek(), 0), 4096, 5), "saved");
    system_shutdown();
}

}  // namespace
