// The temporaries a checkpoint is written under: what a run stopped dead
// left goes at the next save of that file, and nothing else named like one
// (a live run's, another user's, a link, a folder, a near name) is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/media.h"
#include "core/storage/hostcall.h"
#include "core/storage/image.h"
#include "core/storage/run_lock.h"
#include "core/storage/temp_ledger.h"
#include "runtime_fixture.h"
#include "support/other_run.h"
#include "support/stop_dead.h"

namespace {

using namespace rttest;

// The names in path's folder that begin as its temporaries do.
std::vector<std::string> temporaries_of(const std::string &path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string prefix = path.substr(path.rfind('/') + 1) + ".run-";
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name).rfind(prefix, 0) == 0)
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

class RunTemps : public Runtime {
protected:
    tqtest::TempDir files;
    std::string disk = files.file("hd.img");
    std::string saved = files.file("x.tqcp");
    void SetUp() override
    {
        Runtime::SetUp();
        make_file(disk, 1024 * 1024);
    }
    // A machine with a disk that has been written and has run a while.
    config_t *start()
    {
        config_t *m = rtboard::boot();
        media_bay_t bay = {MEDIA_BAY_SCSI1, 0, "hdd"};
        char message[256];
        if (!m || system_media_insert(m, &bay, false, disk.c_str(), message, sizeof message) != 0 ||
            image_write_data(config_image_at(m, 0), 4096, "saved", 5) != 5)
            return nullptr;
        rtboard::run(m, 100);
        return m;
    }
};

// A checkpoint.save and a quick checkpoint, each stopped dead (and each
// with the power lost, unsynced writes dropped or landed in part) at every
// host file call over an earlier file:
// whatever temporary the stopped run left (its lock gone with it) is gone
// after the next save of that name, and the file that save wrote loads.
TEST_F(RunTemps, WhatARunStoppedDeadLeftGoesAtTheNextSave)
{
    struct Op {
        const char *name;
        std::string target;
        std::function<bool()> save;
        std::function<bool()> load;
    };
    const Op ops[] = {
        {"checkpoint.save", saved, [this] { return system_checkpoint(saved.c_str(), 1) == 0; },
         [this] { return system_autoload_checkpoint(saved.c_str()) == 0; }},
        {"a quick checkpoint", dir_file("state.checkpoint"),
         [] {
             bool ok = system_quick_checkpoint("test", false, false) == 0;
             ckpt_wait_quick();
             return ok && ckpt_file_valid(dir_file("state.checkpoint").c_str());
         },
         [] { return system_autoload_checkpoint(nullptr) == 0; }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        auto saving = [&] {
            config_t *m = start();
            if (!m || !op.save())
                return 1;
            tqtest::stop_dead_arm();
            rtboard::run(m, 100);
            return op.save() ? 0 : 1;
        };
        const int calls = tqtest::stop_dead_at(0, saving).calls;
        ASSERT_GT(calls, 0);
        int left = 0;
        const std::string folder = op.target.substr(0, op.target.rfind('/'));
        // Stopped, or the power lost as the disk cache left it (the plain
        // loss, drawn write-backs, the write stopped at torn): the ledgers'
        // folder loses what it had not synced too.
        std::vector<std::pair<bool, tqtest::PowerCut>> ends = {{false, {}}};
        for (const tqtest::PowerCut &cut : tqtest::power_cuts())
            ends.push_back({true, cut});
        for (const auto &[power, cut] : ends)
            for (int n = 1; n <= calls; n++) {
                SCOPED_TRACE((power ? "the power lost, " + tqtest::describe(cut) : "stopped") +
                             " at call " + std::to_string(n) + " of " + std::to_string(calls));
                const std::vector<std::string> ledgers =
                    tqtest::names_in(tqtest::own_ledger_folder());
                ASSERT_TRUE(tqtest::stop_dead_at(n, saving, power ? folder : "", cut).stopped);
                left += !temporaries_of(op.target).empty();
                EXPECT_EQ(tqtest::in_fresh_process([&] {
                              config_t *m = start();
                              return m && op.save() ? 0 : 1;
                          }),
                          0);
                EXPECT_EQ(temporaries_of(op.target), std::vector<std::string>());
                // Every record the stopped run left was read and settled: its
                // ledger went with what it recorded.
                for (const std::string &ledger : tqtest::names_in(tqtest::own_ledger_folder())) {
                    EXPECT_TRUE(std::count(ledgers.begin(), ledgers.end(), ledger))
                        << "the stopped run's ledger " << ledger << " left";
                }
                EXPECT_EQ(tqtest::in_fresh_process([&] { return op.load() ? 0 : 1; }), 0);
            }
        EXPECT_GT(left, 0) << "no stop left a temporary behind";
    }
}

// A save sweeps at every host file call of another save of the same file
// (a sweep of this process takes the lock through a descriptor of its own,
// as another run's would): the writer holds its temporary locked from just
// after its making until it has its name, and a sweep in the moment between
// the making and the lock finds it without its mark, so nothing is swept and
// the save stands.
TEST_F(RunTemps, AWriterHoldsItsTemporaryUntilItHasItsName)
{
    struct Op {
        const char *name;
        std::string target;
        std::function<bool()> save;
    };
    const Op ops[] = {
        {"checkpoint.save", saved, [this] { return system_checkpoint(saved.c_str(), 1) == 0; }},
        {"a quick checkpoint", dir_file("state.checkpoint"),
         [] {
             bool ok = system_quick_checkpoint("test", false, false) == 0;
             ckpt_wait_quick();
             return ok;
         }},
    };
    static std::string target;
    static int swept, while_there;
    static bool inside;
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        config_t *m = start();
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(op.save());
        rtboard::run(m, 100);
        target = op.target;
        swept = while_there = 0;
        hostcall_watch_hook = [](const hostcall_event &event) {
            // One sweep meets the temporary as it is made, before its lock.
            if (inside || (event.kind == hostcall_kind::open && event.done && swept > 0))
                return;
            inside = true;
            while_there += !temporaries_of(target).empty();
            swept += run_temps_sweep(target.c_str());
            inside = false;
        };
        const bool ok = op.save();
        hostcall_watch_hook = nullptr;
        EXPECT_TRUE(ok);
        EXPECT_EQ(swept, 0);
        EXPECT_GT(while_there, 1);
        EXPECT_EQ(temporaries_of(op.target), std::vector<std::string>());
        EXPECT_TRUE(ckpt_file_valid(op.target.c_str()));
        system_shutdown();
    }
}

// What is named like a temporary of the file but is not one a run that is
// gone left stays: a live run's (held by its lock in another process), one
// under this run's process number (as a run in another process-number space
// would name it, or a neighbour plant it) and under random digits, another
// user's file, a link, a folder, and names of another pattern or another
// file. The one a gone run left (marked, its lock free) goes, and the save
// over them all is written.
TEST_F(RunTemps, ASaveLeavesWhatNoGoneRunLeft)
{
    const std::string outside = files.file("outside");
    ASSERT_TRUE(tqtest::write_file(outside, {'m', 'i', 'n', 'e'}));
    auto temp = [this](const std::string &digits) { return saved + ".run-" + digits + ".tmp"; };
    const std::string own = temp(std::to_string(getpid()));
    // A run writing the file: its own temporary, locked as a writer locks it.
    const std::string name = saved.substr(saved.rfind('/') + 1);
    const int folder = open(files.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int fd = -1;
    temp_ledger_t *ledger = nullptr;
    tqtest::OtherRun writer(
        [&] {
            std::string made;
            ledger = temp_ledger_open();
            fd = run_temp_create_at(ledger, folder, name.c_str(), 0600, &made);
            return ledger && fd >= 0;
        },
        [&] {
            close(fd);
            temp_ledger_close(ledger);
        });
    // A run of another process-number space that got this run's number.
    int lock_fd = -1;
    tqtest::OtherRun namesake(
        [&] {
            lock_fd = open(own.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            return lock_fd >= 0 && flock(lock_fd, LOCK_EX) == 0;
        },
        [&] { close(lock_fd); });
    ASSERT_TRUE(writer.open());
    ASSERT_EQ(temporaries_of(saved).size(), 1u);
    const std::string live = files.file(temporaries_of(saved)[0]);
    std::vector<std::string> kept = {live};
    for (const std::string &name :
         {saved + ".run-12a.tmp", saved + ".run-.tmp", saved + ".run-5.tmp.bak",
          saved + ".run-5.tmpx", files.file("y.tqcp.run-5.tmp"), files.file("xx.tqcp.run-5.tmp"),
          temp("0123456789abcdef")}) {
        make_file(name, 10);
        kept.push_back(name);
    }
    ASSERT_EQ(symlink(outside.c_str(), temp("999998").c_str()), 0);
    ASSERT_EQ(mkdir(temp("999997").c_str(), 0700), 0);
    kept.push_back(temp("999998"));
    kept.push_back(temp("999997"));
    if (geteuid() == 0) {
        make_file(temp("999996"), 10);
        ASSERT_EQ(chown(temp("999996").c_str(), 65534, 65534), 0);
        kept.push_back(temp("999996"));
    }
    // A gone run's: made and recorded as a writer makes it, its ledger let go.
    std::string gone;
    temp_ledger_t *gone_ledger = temp_ledger_open();
    ASSERT_NE(gone_ledger, nullptr);
    int gone_fd = run_temp_create_at(gone_ledger, folder, name.c_str(), 0600, &gone);
    ASSERT_GE(gone_fd, 0);
    close(gone_fd);
    temp_ledger_close(gone_ledger);
    gone = files.file(gone);

    config_t *m = start();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(system_checkpoint(saved.c_str(), 1), 0);
    EXPECT_FALSE(exists(gone));
    for (const std::string &name : kept) {
        struct stat st = {};
        EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
    }
    EXPECT_EQ(tqtest::read_file(outside), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));

    // This run's process number held by a run of another space (or taken
    // by a neighbour) does not stop the save, nor is that file taken.
    ASSERT_TRUE(namesake.open());
    EXPECT_EQ(system_checkpoint(saved.c_str(), 1), 0);
    EXPECT_TRUE(exists(own));
    namesake.close();

    writer.close();
    ASSERT_EQ(system_checkpoint(saved.c_str(), 1), 0);
    EXPECT_FALSE(exists(live));
    EXPECT_EQ(system_autoload_checkpoint(saved.c_str()), 0);
    close(folder);
}

}  // namespace
