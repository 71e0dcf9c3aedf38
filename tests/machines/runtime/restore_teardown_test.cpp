// What the machines around a quick restore write when they are freed: a
// refused restore's machine writes to no host file, and the machine an
// accepted restore replaces leaves the restored disk as the checkpoint holds
// it. The test board gets a real IWM whose drive holds a modified track that
// was never written to its disk.
#include <gtest/gtest.h>

#include <dirent.h>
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
#include "support/log_capture.h"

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

        rtboard::run(m, 100);
        EXPECT_EQ(system_quick_checkpoint(nullptr, false, false), 0);
        ckpt_wait_quick();
        write_sector(running_disk, kOtherTrackSector, "fresh");
        running_after = disk_bytes(running_disk);  // and out to the delta
        return m;
    }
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

}  // namespace
