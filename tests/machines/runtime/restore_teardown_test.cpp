// What the machines around a quick restore write when they are freed: a
// refused restore's machine writes to no host file, and the machine an
// accepted restore replaces leaves the restored disk as the checkpoint holds
// it. The test board gets a real IWM whose drive holds a modified track that
// was never written to its disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/machine_parts.h"
#include "core/media.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/printer/iw_printer.h"
#include "core/storage/image.h"
#include "machines/runtime/machine_build.h"
#include "machines/runtime/machine_save.h"
#include "runtime_fixture.h"
#include "support/fault_at.h"
#include "support/log_capture.h"
#include "support/stop_dead.h"

namespace {

using namespace rttest;

constexpr uint64_t kFloppySize = 800 * 1024;
constexpr uint64_t kSector = 512;
constexpr uint64_t kOtherTrackSector = 100;  // on track 8, away from the modified track 0

// The restore reads the part after the controller as another type, so that
// it is refused once the controller has restored its modified track.
bool misread_tail;

void save_tail(void *, checkpoint_t *stream)
{
    uint32_t value = 7;
    ckpt_write(stream, &value, sizeof value, "tail", __FILE__, __LINE__);
}

void build_iwm(config_t *m, checkpoint_t *stream)
{
    machine_parts_begin(&m->parts, stream, "floppy");
    m->floppy = floppy_init(FLOPPY_IWM, m->scheduler, 2, stream, m->images);
    machine_parts_register(&m->parts, stream, "floppy", machine_save_floppy, m->floppy);
    machine_parts_begin(&m->parts, stream, "tail");
    uint32_t value = 0;
    if (stream)
        ckpt_read(stream, &value, sizeof value, misread_tail ? "tail_v2" : "tail", __FILE__,
                  __LINE__);
    machine_parts_register(&m->parts, stream, "tail", save_tail, nullptr);
}

// The IWM, and the clock with its parameter memory, the serial and LocalTalk
// printers and the other PowerPC I/O parts.
void build_iwm_and_io(config_t *m, checkpoint_t *stream)
{
    machine_ppc_io_params_t params = {};
    params.rtxc_hz = 3686400;
    machine_build_ppc_io(m, stream, &params);
    build_iwm(m, stream);
}

std::vector<uint8_t> sector_of(const std::string &text)
{
    std::vector<uint8_t> sector(kSector, 0);
    std::copy(text.begin(), text.end(), sector.begin());
    return sector;
}

void write_sector(image_t *image, uint64_t sector, const std::string &text)
{
    ASSERT_EQ(image_write_data(image, sector * kSector, sector_of(text).data(), kSector), kSector);
}

std::vector<uint8_t> disk_bytes(image_t *image)
{
    std::vector<uint8_t> bytes(kFloppySize);
    EXPECT_EQ(image_read_data(image, 0, bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

// Every file in the folders as it is: bytes, modification time and identity.
std::map<std::string, std::string> files_in(const std::vector<std::string> &dirs)
{
    std::map<std::string, std::string> files;
    for (const std::string &dir : dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st = {};
            if (lstat(path.c_str(), &st) != 0)
                continue;
            std::vector<uint8_t> bytes = tqtest::read_file(path);
            files[path] =
                std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()))) +
                ", inode " + std::to_string(st.st_ino) + ", modified " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        closedir(d);
    }
    return files;
}

class RestoreTeardown : public Runtime {
protected:
    tqtest::TempDir files;
    std::string floppy = files.file("fd.img");
    image_t *running_disk = nullptr;
    std::vector<uint8_t> checkpoint_disk;
    std::vector<uint8_t> running_after;  // what the running disk reads after the checkpoint

    void SetUp() override
    {
        Runtime::SetUp();
        misread_tail = false;
        make_file(floppy, kFloppySize);
    }
    void TearDown() override
    {
        Runtime::TearDown();
        misread_tail = false;
    }

    // A running machine whose floppy disk holds "saved" in sector 0 and in
    // another track's sector when a quick checkpoint is taken, while the
    // controller holds track 0 modified ("later" in sector 0) and unwritten;
    // the checkpoint saves both. The other sector is then written "fresh".
    config_t *boot_with_a_modified_track()
    {
        rtboard::options.extra_build = build_iwm;
        return boot_with_a_modified_track_built();
    }
    config_t *boot_with_a_modified_track_built()
    {
        config_t *m = rtboard::boot();
        EXPECT_NE(m, nullptr);
        if (!m || !m->floppy)
            return nullptr;
        image_open_spec_t spec = {};
        spec.kind = IMAGE_KIND_FLOPPY;
        spec.writable = true;
        spec.delta_dir = checkpoint_machine_dir();
        char error[256] = "";
        running_disk = image_open(floppy.c_str(), &spec, error, sizeof error);
        EXPECT_NE(running_disk, nullptr) << error;
        if (!running_disk)
            return nullptr;
        config_add_image(m, running_disk);
        EXPECT_EQ(floppy_insert(m->floppy, 0, running_disk), 0);

        // The track is laid from the disk while the sector reads "later";
        // the disk then reads "saved" again, the track keeps "later".
        write_sector(running_disk, 0, "later");
        floppy_drive_t &drive = m->floppy->drives[0];
        EXPECT_NE(floppy_track_get(&drive, running_disk, 0), nullptr);
        drive.tracks[0][0].dirty = 1;
        write_sector(running_disk, 0, "saved");
        write_sector(running_disk, kOtherTrackSector, "saved");
        checkpoint_disk = disk_bytes(running_disk);
        before_checkpoint(m);

        rtboard::run(m, 100);
        EXPECT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        write_sector(running_disk, kOtherTrackSector, "fresh");
        running_after = disk_bytes(running_disk);  // and out to the delta
        after_checkpoint(m);
        return m;
    }
    // What a derived fixture adds to the machine before the checkpoint and
    // writes after it.
    virtual void before_checkpoint(config_t *) {}
    virtual void after_checkpoint(config_t *) {}
};

// Refused after the controller restored the modified track, the restore's
// machine is freed without writing it: the machine folder and the disk's
// folder keep every file as it was (bytes, time and identity), nothing even
// tries to write through the held disk, and the running machine's disk reads
// what it wrote after the checkpoint. Accepted, the same checkpoint gives a
// disk that reads exactly as the checkpoint holds it: what the machine it
// replaces writes back of its modified track as it is freed never reaches
// it, and the restored controller holds its own.
TEST_F(RestoreTeardown, ModifiedFloppyTrackOfARefusedOrReplacedMachineIsNotWritten)
{
    config_t *m = boot_with_a_modified_track();
    ASSERT_NE(m, nullptr);
    const auto before = files_in({machine_dir(), files.path()});

    misread_tail = true;
    {
        tqtest::LogCapture log({"storage", "floppy"}, 2);
        EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
        EXPECT_FALSE(log.contains("refused while a restore not yet accepted holds it"))
            << log.text();
        EXPECT_FALSE(log.contains("Flushing modified tracks")) << log.text();
    }
    EXPECT_EQ(system_config_peek(), m);
    EXPECT_EQ(files_in({machine_dir(), files.path()}), before);
    EXPECT_EQ(disk_bytes(running_disk), running_after);
    EXPECT_EQ(running_after[kOtherTrackSector * kSector], 'f');
    EXPECT_TRUE(m->floppy->drives[0].tracks[0][0].dirty);

    misread_tail = false;
    ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
    config_t *restored = system_config_peek();
    ASSERT_NE(restored, m);
    ASSERT_NE(restored->floppy, nullptr);
    image_t *disk = floppy_drive_image(restored->floppy, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk_bytes(disk), checkpoint_disk);
    EXPECT_TRUE(restored->floppy->drives[0].tracks[0][0].dirty);
}

// A refused restore of a machine with a clock and its parameter memory,
// printers and a floppy controller holding a modified track writes to no
// host file when its machine is freed, and leaves the LocalTalk printer card
// with the running machine's printer.
TEST_F(RestoreTeardown, RefusedRestoreOfAWholeMachineWritesNoFile)
{
    rtboard::options.extra_build = build_iwm_and_io;
    config_t *m = boot_with_a_modified_track_built();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->rtc, nullptr);
    ASSERT_NE(m->iw_localtalk, nullptr);
    ASSERT_EQ(imagewriter_localtalk_device(), m->iw_localtalk);
    const auto before = files_in({machine_dir(), files.path()});

    misread_tail = true;
    EXPECT_EQ(system_autoload_checkpoint(nullptr), -1);
    EXPECT_EQ(system_config_peek(), m);
    EXPECT_EQ(files_in({machine_dir(), files.path()}), before);
    EXPECT_EQ(imagewriter_localtalk_device(), m->iw_localtalk);
}

// The running machine of the fixture above with two writable SCSI disks as
// well: each holds "saved-N" in blocks of two clusters at the checkpoint,
// and "later-N" over them and in a cluster of its own after it.
class QuickRestoreFaults : public RestoreTeardown {
protected:
    static constexpr uint64_t kHardDiskSize = 2 * 1024 * 1024;
    static constexpr uint64_t kSaved[3] = {10, 11, 300};
    static constexpr uint64_t kLaterOnly = 3000;
    std::string hard_disk[2] = {files.file("hd0.img"), files.file("hd1.img")};
    image_t *running_hd[2] = {};
    std::vector<uint8_t> checkpoint_hd[2], running_hd_after[2];
    uint32_t counter_saved = 0;  // the machine's state at the checkpoint

    void SetUp() override
    {
        RestoreTeardown::SetUp();
        for (const std::string &path : hard_disk)
            make_file(path, kHardDiskSize);
    }
    static std::vector<uint8_t> hd_bytes(image_t *image)
    {
        std::vector<uint8_t> bytes(kHardDiskSize);
        EXPECT_EQ(image_read_data(image, 0, bytes.data(), bytes.size()), bytes.size());
        return bytes;
    }
    void before_checkpoint(config_t *m) override
    {
        for (int unit = 0; unit < 2; unit++) {
            media_bay_t bay = {MEDIA_BAY_SCSI1, unit, "hdd"};
            char message[256] = "";
            ASSERT_EQ(system_media_insert(m, &bay, false, hard_disk[unit].c_str(), message,
                                          sizeof message),
                      0)
                << message;
            running_hd[unit] = system_bay_lookup(m, MEDIA_BAY_SCSI1, unit);
            ASSERT_NE(running_hd[unit], nullptr);
            for (uint64_t sector : kSaved)
                write_sector(running_hd[unit], sector, "saved-" + std::to_string(unit + 1));
            checkpoint_hd[unit] = hd_bytes(running_hd[unit]);
        }
    }
    void after_checkpoint(config_t *m) override
    {
        counter_saved = rtboard::state(m)->counter.value;
        for (int unit = 0; unit < 2; unit++) {
            if (!running_hd[unit])
                return;
            for (uint64_t sector : kSaved)
                write_sector(running_hd[unit], sector, "later-" + std::to_string(unit + 1));
            write_sector(running_hd[unit], kLaterOnly, "later-" + std::to_string(unit + 1));
            running_hd_after[unit] = hd_bytes(running_hd[unit]);  // and out to the delta
        }
    }

    // The running disks' deltas and journals: bytes, mode and identity.
    std::map<std::string, std::pair<std::vector<uint8_t>, std::string>> disk_files() const
    {
        std::map<std::string, std::pair<std::vector<uint8_t>, std::string>> out;
        for (image_t *image : {running_disk, running_hd[0], running_hd[1]})
            for (const char *file : {image_delta_file(image), image_journal_file(image)}) {
                struct stat st = {};
                if (!file || lstat(file, &st) != 0)
                    continue;
                out[file] = {tqtest::read_file(file), "mode " + std::to_string(st.st_mode) +
                                                          ", inode " + std::to_string(st.st_ino)};
            }
        return out;
    }

    // A fresh running machine for the next row: the last one's files go.
    config_t *again()
    {
        system_shutdown();
        ckpt_wait_quick();
        for (const std::string &dir : {machine_dir(), files.path()}) {
            DIR *d = opendir(dir.c_str());
            while (struct dirent *e = d ? readdir(d) : nullptr)
                if (e->d_name[0] != '.')
                    unlink((dir + "/" + e->d_name).c_str());
            if (d)
                closedir(d);
        }
        make_file(floppy, kFloppySize);
        for (const std::string &path : hard_disk)
            make_file(path, kHardDiskSize);
        running_disk = running_hd[0] = running_hd[1] = nullptr;
        tqtest::console_clear();
        return boot_with_a_modified_track();
    }
};

// A quick restore over a running machine whose floppy drive holds a
// modified track and whose two SCSI disks were written after the checkpoint,
// with each of its file calls failed in turn, and with the disk failing from
// each on: refused, it leaves every delta and journal of the running disks
// and the state file byte for byte as they were, and the running machine
// reads what it wrote after the checkpoint and writes on; accepted (what
// fails after the switch is only the rollback's writing back), every disk
// reads exactly as the checkpoint holds it.
TEST_F(QuickRestoreFaults, ARefusedRestoreLeavesTheRunningMachineAsItWas)
{
    config_t *m = boot_with_a_modified_track();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(running_hd[1], nullptr);
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
        calls = count.count();
    }
    auto restored_as_saved = [&](config_t *restored) {
        ASSERT_NE(restored->floppy, nullptr);
        image_t *floppy_disk = floppy_drive_image(restored->floppy, 0);
        ASSERT_NE(floppy_disk, nullptr);
        EXPECT_EQ(disk_bytes(floppy_disk), checkpoint_disk);
        EXPECT_TRUE(restored->floppy->drives[0].tracks[0][0].dirty);
        for (int unit = 0; unit < 2; unit++) {
            image_t *disk = system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit);
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(hd_bytes(disk), checkpoint_hd[unit]) << unit;
        }
    };
    restored_as_saved(system_config_peek());
    RecordProperty("calls", calls);
    ASSERT_GE(calls, 6);  // a pre-image on each disk at least, and what the restore cuts

    int refused = 0, accepted_failing = 0;
    for (int row = 0; row < 2 * calls; row++) {
        const int n = row / 2 + 1;
        const auto mode = row % 2 ? tqtest::FaultAt::from : tqtest::FaultAt::once;
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) +
                     (mode == tqtest::FaultAt::from ? ", the disk failing from it on" : ""));
        m = again();
        ASSERT_NE(m, nullptr);
        ASSERT_NE(running_hd[1], nullptr);
        const auto before = disk_files();
        ASSERT_EQ(before.size(), 6u);  // a delta and a journal for each disk
        const auto state_before = tqtest::read_file(dir_file("state.checkpoint"));
        int rc = 0;
        std::string failed;
        {
            tqtest::FaultAt fault(n, mode == tqtest::FaultAt::from ? ENOSPC : EIO, mode);
            rc = system_autoload_checkpoint(nullptr);
            failed = fault.failed();
        }
        SCOPED_TRACE("failed: " + failed);
        if (rc == 0) {
            // Accepted although what it writes back or cuts afterwards could
            // not be: the restored machine's next quick checkpoint restores
            // exactly too.
            accepted_failing++;
            config_t *restored = system_config_peek();
            restored_as_saved(restored);
            std::vector<uint8_t> next[2];
            for (int unit = 0; unit < 2; unit++) {
                image_t *disk = system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit);
                write_sector(disk, kSaved[1], "next");
                next[unit] = hd_bytes(disk);
            }
            rtboard::run(restored, 100);
            ASSERT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
            ckpt_wait_quick();
            for (int unit = 0; unit < 2; unit++) {
                image_t *disk = system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit);
                write_sector(disk, kSaved[1], "after next");
                write_sector(disk, kSaved[2], "after next");
            }
            ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
            for (int unit = 0; unit < 2; unit++)
                EXPECT_EQ(hd_bytes(system_bay_lookup(system_config_peek(), MEDIA_BAY_SCSI1, unit)),
                          next[unit])
                    << unit;
            continue;
        }
        refused++;
        EXPECT_EQ(system_config_peek(), m);
        EXPECT_TRUE(tqtest::console_contains("Error:")) << tqtest::console_text();
        EXPECT_EQ(disk_files(), before);
        EXPECT_EQ(tqtest::read_file(dir_file("state.checkpoint")), state_before);
        EXPECT_EQ(disk_bytes(running_disk), running_after);
        EXPECT_TRUE(m->floppy->drives[0].tracks[0][0].dirty);
        for (int unit = 0; unit < 2; unit++) {
            EXPECT_EQ(hd_bytes(running_hd[unit]), running_hd_after[unit]) << unit;
            // And it writes on.
            write_sector(running_hd[unit], kSaved[0], "again");
            EXPECT_EQ(hd_bytes(running_hd[unit])[kSaved[0] * kSector], 'a') << unit;
        }
    }
    // The opens of the disks' files are among the calls, and a failed one
    // refuses; the rollback's writes come after the switch.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted_failing, 0);
}

// A quick checkpoint taken after the one of the fixture, with each of its
// file calls failed once, and with the disk full from each on: the
// checkpoint that is restored afterwards is either the one before (its
// machine state and its disks), or the new one (its state and its disks), or
// never one moment's state with another's disks, and never neither. A
// checkpoint that reports success is the new one (a journal that could not
// be emptied after its commit is known for the commit's before), and nothing
// temporary is left.
TEST_F(QuickRestoreFaults, AFailedQuickCheckpointLeavesTheOneBeforeItExact)
{
    struct Moment {
        uint32_t counter;
        std::vector<uint8_t> floppy, hd[2];
    };
    Moment saved, later;
    std::vector<uint8_t> saved_state;
    // The running machine after the fixture's checkpoint, run on.
    auto start = [&]() {
        config_t *m = again();
        if (!m || !running_hd[1])
            return (config_t *)nullptr;
        saved = {counter_saved, checkpoint_disk, {checkpoint_hd[0], checkpoint_hd[1]}};
        saved_state = tqtest::read_file(dir_file("state.checkpoint"));
        rtboard::run(m, 20000);
        later = {rtboard::state(m)->counter.value,
                 running_after,
                 {running_hd_after[0], running_hd_after[1]}};
        return m;
    };
    auto take = [](tqtest::FaultAt *) {
        int rc = system_quick_checkpoint(nullptr, false, false);
        ckpt_wait_quick();
        return rc;
    };
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(saved.counter, later.counter);
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        ASSERT_EQ(take(&count), 0);
        calls = count.count();
    }
    RecordProperty("calls", calls);
    ASSERT_GE(calls, 8);  // the state file's, then each disk's commit

    struct Row {
        int n;
        tqtest::FaultAt::Mode mode;
    };
    std::vector<Row> rows = {{0, tqtest::FaultAt::once}};
    for (int n = 1; n <= calls; n++)
        for (auto mode : {tqtest::FaultAt::once, tqtest::FaultAt::from})
            rows.push_back({n, mode});
    int kept_before = 0, refused = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE("call " + std::to_string(row.n) + " of " + std::to_string(calls) +
                     (row.mode == tqtest::FaultAt::from ? ", the disk full from it on" : ""));
        config_t *m = start();
        ASSERT_NE(m, nullptr);
        int rc = 0;
        std::string failed;
        {
            tqtest::FaultAt fault(row.n, ENOSPC, row.mode);
            rc = take(&fault);
            failed = fault.failed();
        }
        SCOPED_TRACE("failed: " + failed);
        if (row.n == 0) {
            EXPECT_EQ(rc, 0);
        }
        EXPECT_FALSE(exists(run_temp(dir_file("state.checkpoint"))));
        // The running machine's disks are as it wrote them, whatever failed.
        EXPECT_EQ(disk_bytes(running_disk), later.floppy);
        for (int unit = 0; unit < 2; unit++)
            EXPECT_EQ(hd_bytes(running_hd[unit]), later.hd[unit]) << unit;
        // The guest writes on over what both checkpoints committed: the
        // restore rolls that back to whichever stands.
        for (int unit = 0; unit < 2; unit++)
            for (uint64_t sector : kSaved)
                write_sector(running_hd[unit], sector, "after the failure");
        tqtest::console_clear();
        if (system_autoload_checkpoint(nullptr) != 0) {
            refused++;
            EXPECT_NE(rc, 0);
            EXPECT_EQ(system_config_peek(), m);
            EXPECT_TRUE(tqtest::console_contains("no longer holds the disk this checkpoint saved"))
                << tqtest::console_text();
            continue;
        }
        config_t *restored = system_config_peek();
        ASSERT_NE(restored, m);
        const uint32_t counter = rtboard::state(restored)->counter.value;
        ASSERT_TRUE(counter == saved.counter || counter == later.counter) << counter;
        const Moment &want = counter == saved.counter ? saved : later;
        if (rc == 0) {
            EXPECT_EQ(counter, later.counter);
        }
        if (counter == saved.counter) {
            kept_before++;
            EXPECT_NE(rc, 0);
            EXPECT_EQ(tqtest::read_file(dir_file("state.checkpoint")), saved_state);
        }
        image_t *floppy_disk = floppy_drive_image(restored->floppy, 0);
        ASSERT_NE(floppy_disk, nullptr);
        EXPECT_EQ(disk_bytes(floppy_disk), want.floppy);
        for (int unit = 0; unit < 2; unit++) {
            image_t *disk = system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit);
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(hd_bytes(disk), want.hd[unit]) << unit;
        }
    }
    // A failed state file, or a disk that cannot commit, leaves the
    // checkpoint before it: the disks commit before the file takes its
    // place, and keep the commit before within reach until it has.
    EXPECT_GT(kept_before, 0);
    EXPECT_EQ(refused, 0);
}

// A quick checkpoint, guest writes with their flush, a quick restore, a
// quick restore of a kept copy of the checkpoint before (settling the disks
// back to its commit) and a file save, each stopped dead at every one of its
// file calls, and each with the machine losing its power there (what was not
// synced is lost, or some of it lands, the write stopped at torn): the next
// run's load gives the checkpoint before (its machine state and its disks),
// or the new one for the quick checkpoint, or, once a save committed the
// disks, refuses saying why; never one moment's state with another's disks.
TEST_F(QuickRestoreFaults, EveryStopLeavesOneMomentsMachineAndDisks)
{
    struct Moment {
        uint32_t counter;
        std::vector<uint8_t> floppy, hd[2];
    };
    Moment saved, later;
    auto start = [&]() {
        config_t *m = again();
        if (!m || !running_hd[1])
            return (config_t *)nullptr;
        saved = {counter_saved, checkpoint_disk, {checkpoint_hd[0], checkpoint_hd[1]}};
        rtboard::run(m, 20000);
        later = {rtboard::state(m)->counter.value,
                 running_after,
                 {running_hd_after[0], running_hd_after[1]}};
        return m;
    };
    ASSERT_NE(start(), nullptr);
    const Moment want[2] = {saved, later};
    system_shutdown();
    const std::string target = files.file("whole.tqcp");
    const std::string copy = files.file("before.checkpoint");  // a kept copy of the one before
    enum { kBefore, kNew, kRefused, kOther };
    // What the next run loads: the quick checkpoint that stands, or another file.
    auto next_run = [&](const char *file) {
        return tqtest::in_fresh_process([&] {
            tqtest::console_clear();
            if (system_autoload_checkpoint(file) != 0)
                return tqtest::console_contains("no longer holds the disk this checkpoint saved")
                           ? int(kRefused)
                           : int(kOther);
            config_t *restored = system_config_peek();
            for (int moment : {kBefore, kNew}) {
                const Moment &w = want[moment];
                bool same = restored && rtboard::state(restored)->counter.value == w.counter &&
                            disk_bytes(floppy_drive_image(restored->floppy, 0)) == w.floppy;
                for (int unit = 0; unit < 2 && same; unit++)
                    same =
                        hd_bytes(system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit)) == w.hd[unit];
                if (same)
                    return moment;
            }
            return int(kOther);
        });
    };
    auto quick_checkpoint = [](config_t *) {
        bool ok = system_quick_checkpoint(nullptr, false, false) == 0;
        ckpt_wait_quick();
        return ok;
    };
    struct Op {
        const char *name;
        std::function<bool(config_t *)> first;  // before the calls are counted
        std::function<bool(config_t *)> run;
        std::vector<int> allowed;  // what the next run may find when it stopped
        int finished;              // and when it did not
        // The same for the kept copy of the checkpoint before, where there is one.
        std::vector<int> copy_allowed = {};
        int copy_finished = kOther;
    };
    const Op ops[] = {
        {"a quick checkpoint", nullptr, quick_checkpoint, {kBefore, kNew}, kNew},
        // Over blocks the checkpoint just taken committed: each first saves
        // its pre-image in the journal.
        {"guest writes and their flush",
         quick_checkpoint,
         [&](config_t *) {
             for (int unit = 0; unit < 2; unit++)
                 for (uint64_t sector : {kSaved[0], kSaved[2], kLaterOnly, kLaterOnly + 7})
                     write_sector(running_hd[unit], sector, "again");
             return hd_bytes(running_hd[0]) != later.hd[0];  // and out to the delta
         },
         {kNew},
         kNew},
        {"a quick restore",
         nullptr,
         [](config_t *) { return system_autoload_checkpoint(nullptr) == 0; },
         {kBefore},
         kBefore},
        {"a file save",
         nullptr,
         [&](config_t *) { return system_checkpoint(target.c_str(), 1) == 0; },
         {kBefore, kRefused},
         kRefused},
        // A copy of the checkpoint before the last, loaded while the disks keep
        // its commit within reach: it settles them back to that commit.
        {"a quick restore settling back to the commit before",
         [&](config_t *m) {
             return tqtest::write_file(copy, tqtest::read_file(dir_file("state.checkpoint"))) &&
                    quick_checkpoint(m);
         },
         [&](config_t *) { return system_autoload_checkpoint(copy.c_str()) == 0; },
         {kNew, kRefused},
         kRefused,
         {kBefore, kRefused},
         kBefore},
    };
    // How a run ends at a call: stopped dead, or the power lost there with
    // nothing unsynced landing, or with what a seed lets land and the write
    // stopped at torn, in either half (the seeds change from call point to
    // call point; the block store's own table tries more at each).
    auto ends = [](int n) {
        const unsigned seed = 1 + unsigned(n) % 3;
        return std::vector<std::pair<bool, tqtest::PowerCut>>{
            {false, {0, 0}}, {true, {0, 0}}, {true, {seed, 1}}, {true, {seed + 3, 2}}};
    };
    for (const Op &op : ops) {
        auto body = [&] {
            config_t *m = start();
            if (!m || (op.first && !op.first(m)))
                return 1;
            tqtest::stop_dead_arm();
            return op.run(m) ? 0 : 1;
        };
        const int calls = tqtest::stop_dead_at(0, body).calls;
        ASSERT_GT(calls, 0) << op.name;
        RecordProperty(op.name, calls);
        for (int n = 1; n <= calls + 1; n++)
            for (const auto &[power, cut] : ends(n)) {
                SCOPED_TRACE(
                    std::string(op.name) +
                    (power ? ", power lost (" + tqtest::describe(cut) + ")" : ", stopped") +
                    " at call " + std::to_string(n) + " of " + std::to_string(calls));
                auto stop = tqtest::stop_dead_at(n, body, power ? machine_dir() : "", cut);
                if (n > calls && (power || cut.torn))
                    continue;  // nothing was stopped: the row without a cut says it
                const int found = next_run(nullptr);
                if (n > calls) {
                    EXPECT_EQ(stop.status, 0);
                    EXPECT_EQ(found, op.finished);
                } else {
                    EXPECT_TRUE(stop.stopped);
                    EXPECT_NE(std::find(op.allowed.begin(), op.allowed.end(), found),
                              op.allowed.end())
                        << found;
                }
                if (op.copy_allowed.empty())
                    continue;
                const int copied = next_run(copy.c_str());
                if (n > calls) {
                    EXPECT_EQ(copied, op.copy_finished);
                } else {
                    EXPECT_NE(std::find(op.copy_allowed.begin(), op.copy_allowed.end(), copied),
                              op.copy_allowed.end())
                        << copied;
                }
            }
    }
}

// A file checkpoint saved after the fixture's quick checkpoint, with each
// of its file calls failed in turn: a save that fails leaves no file at its
// name and the disks at the quick checkpoint's commit, which still restores
// exactly; only a save that is kept ends the disks' commit interval (a disk
// that cannot commit then leaves the file whole, as it holds every block).
TEST_F(QuickRestoreFaults, AFailedFileSaveLeavesTheQuickCheckpointBeforeIt)
{
    const std::string target = files.file("whole.tqcp");
    auto save = [&]() {
        std::remove(target.c_str());
        return system_checkpoint(target.c_str(), 1);
    };
    ASSERT_NE(again(), nullptr);
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        ASSERT_EQ(save(), 0) << tqtest::console_text();
        calls = count.count();
    }
    RecordProperty("calls", calls);
    ASSERT_GE(calls, 3);  // the temporary, its flush to the disk, its rename
    int kept = 0, failures = 0;
    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
        config_t *m = again();
        ASSERT_NE(m, nullptr);
        ASSERT_NE(running_hd[1], nullptr);
        int rc = 0;
        std::string failed;
        {
            tqtest::FaultAt fault(n);
            rc = save();
            failed = fault.failed();
        }
        SCOPED_TRACE("failed: " + failed);
        if (rc == 0) {
            kept++;
            const uint32_t at_save = rtboard::state(m)->counter.value;
            ASSERT_EQ(system_autoload_checkpoint(target.c_str()), 0) << tqtest::console_text();
            config_t *restored = system_config_peek();
            EXPECT_EQ(rtboard::state(restored)->counter.value, at_save);
            EXPECT_EQ(disk_bytes(floppy_drive_image(restored->floppy, 0)), running_after);
            for (int unit = 0; unit < 2; unit++)
                EXPECT_EQ(hd_bytes(system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit)),
                          running_hd_after[unit])
                    << unit;
            continue;
        }
        failures++;
        EXPECT_FALSE(exists(target));
        EXPECT_FALSE(exists(run_temp(target)));
        ASSERT_EQ(system_autoload_checkpoint(nullptr), 0) << tqtest::console_text();
        config_t *restored = system_config_peek();
        ASSERT_NE(restored, m);
        EXPECT_EQ(rtboard::state(restored)->counter.value, counter_saved);
        EXPECT_EQ(disk_bytes(floppy_drive_image(restored->floppy, 0)), checkpoint_disk);
        for (int unit = 0; unit < 2; unit++)
            EXPECT_EQ(hd_bytes(system_bay_lookup(restored, MEDIA_BAY_SCSI1, unit)),
                      checkpoint_hd[unit])
                << unit;
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(kept, 0);  // a commit's write after the file is in place
}

}  // namespace
