/*
 * Takes image files through opening, inserting, looking up and ejecting on the runtime board, for
 * SCSI, card, floppy and ProFile bays. The fixture writes fresh files of known sizes for each
 * test, and a test then boots or creates a machine, or does without one on purpose. Results are
 * checked in several places at once: the return code, the caller's message buffer, the console or
 * log text, and the machine's image table. That table is the shared state to watch, since a
 * refused medium must leave nothing in it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/media.h"
#include "core/object/root.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/storage/disk_model.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

namespace {

using tqtest::console_contains;

// 2880 blocks of 512 bytes, which is 1440 KB.
constexpr uint64_t kFloppySize = 1474560;
// Large enough not to pass for a floppy; the floppy insert and the media search rely on that.
constexpr uint64_t kDiskSize = 2 * 1024 * 1024;

// A file of size bytes whose first bytes name it.
void make_file(const std::string &path, uint64_t size, const char *tag = "")
{
    // A failed ASSERT in this function leaves only the function, not the test that called it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing the data, so the part after the tag reads as zeros and even
    // a 2 GB file is made quickly.
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    // With the default empty tag nothing is written, so a file of size 0 stays empty.
    ASSERT_EQ(pwrite(fd, tag, std::strlen(tag), 0), (ssize_t)std::strlen(tag));
    close(fd);
}

// Fixture with one floppy pair, one disk and one CD image in a temporary folder of its own.
class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_init_class();
        // The board options are global, so they go back to their defaults before each test; a test
        // that wants others sets them before it boots.
        rtboard::options = {};
        tqtest::console_clear();
        make_file(floppy, kFloppySize, "floppy");
        make_file(floppy2, kFloppySize, "floppy2");
        make_file(disk, kDiskSize, "disk");
        make_file(cd, 1024 * 1024, "cd");
    }
    // Runs after a failed ASSERT too, so a machine left by one test does not reach the next.
    void TearDown() override { system_shutdown(); }

    // Inserts through a bay called "the test bay", the name the expected messages quote. The text
    // lands in the fixture's message buffer, where the test can compare it after the call.
    int insert(config_t *m, int32_t kind, int32_t unit, const std::string &path,
               bool as_cdrom = false)
    {
        media_bay_t bay = {kind, unit, "the test bay"};
        return system_media_insert(m, &bay, as_cdrom, path.c_str(), message, sizeof message);
    }

    // Declared before the paths because their initializers call it, and members are initialized in
    // order of declaration.
    tqtest::TempDir dir;
    std::string floppy = dir.file("disk.img");
    std::string floppy2 = dir.file("other.img");
    std::string disk = dir.file("hd.img");
    std::string cd = dir.file("cd.iso");
    char message[256] = "";
};

// The table's count covers its slots up to the last one used, holes included. Removing b empties
// slot 1 but leaves the count at 3, and d then takes slot 1 instead of a fourth one.
TEST_F(Media, ImageTableFillsHolesAndKeepsItsCount)
{
    config_t *m = rtboard::create();
    ASSERT_NE(m, nullptr);
    image_t *a = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    image_t *b = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    image_t *c = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    image_t *d = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    config_add_image(m, a);
    config_add_image(m, b);
    config_add_image(m, c);
    config_add_image(m, b);  // already there: no second entry to close twice
    EXPECT_EQ(config_image_count(m), 3);
    // After this call b must not be used again.
    config_remove_image(m, b);  // closes it
    EXPECT_EQ(config_image_at(m, 1), nullptr);
    EXPECT_EQ(config_image_count(m), 3);
    config_add_image(m, d);
    EXPECT_EQ(config_image_at(m, 1), d);
    EXPECT_EQ(config_image_count(m), 3);
    // Index 3 equals the count and lies just past the last used slot; it gives null, as a negative
    // index does.
    EXPECT_EQ(config_image_at(m, 3), nullptr);
    EXPECT_EQ(config_image_at(m, -1), nullptr);
    EXPECT_EQ(config_image_capacity(), 10);
    EXPECT_EQ(config_image_list(m)->items[2], c);
    system_free(m);  // closes a, c and d
}

TEST_F(Media, EleventhImageIsLeftOutOfTheTable)
{
    config_t *m = rtboard::create();
    ASSERT_NE(m, nullptr);
    // Fills all ten slots, so the next image finds no room.
    for (int i = 0; i < 10; i++)
        config_add_image(m, image_new_blank(IMAGE_KIND_HD, 8, nullptr));
    image_t *extra = image_new_blank(IMAGE_KIND_HD, 8, nullptr);
    {
        // The block limits the capture to the one call that is expected to log.
        tqtest::LogCapture log({"system"}, 1);
        config_add_image(m, extra);
        EXPECT_TRUE(log.contains("config_add_image: image table full (max 10), dropping image"));
    }
    EXPECT_EQ(config_image_count(m), 10);
    for (int i = 0; i < 10; i++)
        EXPECT_NE(config_image_at(m, i), extra);
    system_free(m);
    image_close(extra);  // the table never owned it
}

TEST_F(Media, ScsiBayInsertQueryLookupAndEject)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), 0) << message;
    EXPECT_TRUE(system_bay_query(m, MEDIA_BAY_SCSI1, 0));
    image_t *image = system_bay_lookup(m, MEDIA_BAY_SCSI1, 0);
    ASSERT_NE(image, nullptr);
    // The bay and the table hold the same image pointer, and the first insert takes slot 0.
    EXPECT_EQ(config_image_at(m, 0), image);
    EXPECT_TRUE(image_writable(image));

    // The occupied bay refuses the second image, and the table still holds just the first one.
    EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, floppy), -1);
    EXPECT_STREQ(message, "the test bay is occupied; eject it first");
    EXPECT_EQ(config_image_count(m), 1);

    scsi_set_medium_locked(m->scsi1, 0, true);
    // A locked medium gives -2, apart from the -1 for an empty or absent bay. The image stays in
    // place, so the eject succeeds once the lock is released.
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_SCSI1, 0), -2);
    scsi_set_medium_locked(m->scsi1, 0, false);
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_SCSI1, 0), 0);
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_SCSI1, 0), -1);  // nothing there
    EXPECT_FALSE(system_bay_query(m, MEDIA_BAY_SCSI1, 0));
    EXPECT_EQ(config_image_at(m, 0), nullptr);  // ejecting closed it
    // A bay kind without a device on this board is answered like an empty bay.
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_PROFILE, 0), -1);

    // The second bus does not exist on this machine.
    EXPECT_EQ(insert(m, MEDIA_BAY_SCSI2, 0, disk), -1);
    EXPECT_EQ(std::string(message), "the test bay cannot take '" + disk + "'");
}

TEST_F(Media, CdromDriveTakesOnlyCds)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    // The caller gets a short text naming the bay and the file, while the console gets the
    // detailed reason.
    EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, disk), -1);
    EXPECT_EQ(std::string(message), "the test bay cannot take '" + disk + "'");
    EXPECT_TRUE(
        console_contains("Cannot attach " + disk +
                         " at SCSI id 3: that is a CD-ROM drive (insert a CD there instead)"));
    EXPECT_EQ(config_image_count(m), 0);

    // The last argument asks for the file to be treated as a CD; the resulting image is read-only.
    ASSERT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, cd, true), 0) << message;
    image_t *image = system_bay_lookup(m, MEDIA_BAY_SCSI1, rtboard::kCdromId);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image_writable(image));
    EXPECT_EQ(image_kind(image), IMAGE_KIND_CD);
    EXPECT_TRUE(console_contains("Attaching SCSI CD-ROM: " + cd +
                                 " (size: 1048576 bytes, 2048-byte blocks)"));
    // Ejecting the CD leaves the drive: a disk is still refused there.
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_SCSI1, rtboard::kCdromId), 0);
    EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, disk), -1);
}

// media_open needs no machine for disks and ProFile images. On success it fills the spec and the
// caller owns spec.image, which is why each successful open here is followed by a close.
TEST_F(Media, OpeningMedia)
{
    media_spec_t spec;
    // Without a machine there is no CD-ROM drive to take the model from.
    EXPECT_FALSE(media_open(MEDIA_BAY_SCSI1, true, cd.c_str(), &spec));
    EXPECT_TRUE(console_contains("Cannot attach a CD-ROM: this machine takes no CD-ROM drive"));

    EXPECT_FALSE(media_open(MEDIA_BAY_SCSI1, false, "", &spec));
    EXPECT_TRUE(console_contains("Cannot attach: no image path"));
    EXPECT_FALSE(media_open(MEDIA_BAY_SCSI1, false, dir.file("missing").c_str(), &spec));
    EXPECT_TRUE(console_contains("Failed to open image: cannot open '" + dir.file("missing")));
    // The path is a directory, which exists but cannot be opened as an image.
    EXPECT_FALSE(media_open(MEDIA_BAY_PROFILE, false, dir.path().c_str(), &spec));
    EXPECT_TRUE(console_contains("Failed to open ProFile image: cannot open '" + dir.path()));

    ASSERT_TRUE(media_open(MEDIA_BAY_SCSI2, false, disk.c_str(), &spec));
    // A 2 MB image is given the identity of the first disk model, the smallest one.
    const scsi_disk_model_t *smallest = disk_model_at(0);
    EXPECT_EQ(spec.kind, MEDIA_BAY_SCSI2);
    // The device type is 1 for a disk and 2 for a CD-ROM, as the test of the floppy-sized CD
    // shows.
    EXPECT_EQ(spec.device_type, 1);
    EXPECT_EQ(spec.block_size, 512);
    EXPECT_EQ(spec.removable, 0);
    EXPECT_STREQ(spec.vendor, smallest->vendor);
    EXPECT_STREQ(spec.product, smallest->product);
    image_close(spec.image);

    // A ProFile file holds 532-byte blocks: 20 tag bytes, then the data.
    std::string profile = dir.file("profile.img");
    // 532 * 9728 is 5175296 bytes; without the 20 tag bytes each block leaves 512 bytes of data.
    make_file(profile, 532 * 9728, "profile");
    ASSERT_TRUE(media_open(MEDIA_BAY_PROFILE, false, profile.c_str(), &spec));
    EXPECT_EQ(image_kind(spec.image), IMAGE_KIND_PROFILE);
    image_close(spec.image);

    // Larger than every disk model: it attaches as the largest.
    std::string huge = dir.file("huge.img");
    // The ull suffix matters: 2 shifted left by 30 is 2147483648, which does not fit a 32-bit int.
    make_file(huge, 2ull << 30);
    ASSERT_TRUE(media_open(MEDIA_BAY_SCSI1, false, huge.c_str(), &spec));
    const scsi_disk_model_t *largest = disk_model_at(disk_model_count() - 1);
    EXPECT_STREQ(spec.vendor, largest->vendor);
    EXPECT_STREQ(spec.product, largest->product);
    image_close(spec.image);
}

// A refused medium says what is wrong with it, in every bay; only a file that
// does not open says so, with the system's reason (never one left over from
// the file before).
TEST_F(Media, ARefusedMediumSaysWhatIsWrongWithIt)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    std::string empty = dir.file("empty.img"), odd = dir.file("odd.img");
    make_file(empty, 0);
    make_file(odd, 123);
    std::string missing = dir.file("missing.img");
    // Each path is paired with the exact text expected for it. The missing file takes its ending
    // from strerror, so the comparison follows the system's own wording.
    const std::pair<std::string, std::string> cases[] = {
        {empty, "'" + empty + "' is empty"},
        {odd, "'" + odd + "' is 123 bytes, not a disk image"},
        {missing, "cannot open '" + missing + "': " + std::strerror(ENOENT)},
    };
    // Each file goes in by four routes: a disk bay, the CD-ROM drive, the floppy insert and a
    // ProFile open. All four must give the same text.
    for (const auto &[path, reason] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, 2, path), -1);
        EXPECT_EQ(message, reason);
        EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, rtboard::kCdromId, path, true), -1);
        EXPECT_EQ(message, reason);
        // A new buffer for each file, so a text left by the previous one cannot satisfy the
        // comparison.
        char why[256] = "";
        EXPECT_EQ(system_floppy_insert(path.c_str(), -1, 1, why, sizeof why), -1);
        EXPECT_EQ(why, reason);
        media_spec_t spec;
        EXPECT_FALSE(media_open(MEDIA_BAY_PROFILE, false, path.c_str(), &spec, why, sizeof why));
        EXPECT_EQ(why, reason);
    }
    // None of the refused files left an image in the table.
    EXPECT_EQ(config_image_count(m), 0);
}

TEST_F(Media, FloppySizedCdIsAcceptedWithANote)
{
    ASSERT_NE(rtboard::boot(), nullptr);
    tqtest::LogCapture log({"system"}, 1);
    media_spec_t spec;
    // Size alone does not refuse a CD: 1474560 bytes are 720 whole blocks of 2048, and the open
    // succeeds with only a log line.
    ASSERT_TRUE(media_open(MEDIA_BAY_SCSI1, true, floppy.c_str(), &spec));
    EXPECT_TRUE(log.contains(floppy + ": floppy-sized image attached as a CD-ROM"));
    EXPECT_EQ(spec.device_type, 2);
    EXPECT_EQ(spec.block_size, 2048);
    EXPECT_EQ(spec.removable, 1);
    // The drive's identity comes from the machine model, which is why this test boots a machine
    // first.
    EXPECT_STREQ(spec.vendor, rtboard::model()->cdrom->vendor);
    image_close(spec.image);
}

// A card unit packs the bus and the SCSI id as bus * 8 + id: 21 is 2 * 8 + 5, and 23 is 2 * 8 + 7.
TEST_F(Media, CardBusBays)
{
    rtboard::options.card_bus = true;
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    // Unit 21 is card bus 2, id 5.
    ASSERT_EQ(insert(m, MEDIA_BAY_CARD_SCSI, 21, disk), 0) << message;
    EXPECT_TRUE(system_bay_query(m, MEDIA_BAY_CARD_SCSI, 21));
    EXPECT_EQ(scsi_device_image(m->card_scsi[2], 5), system_bay_lookup(m, MEDIA_BAY_CARD_SCSI, 21));
    // Unit 23 is card bus 2, id 7: never occupied, never found.
    media_spec_t spec;
    ASSERT_TRUE(media_open(MEDIA_BAY_CARD_SCSI, false, floppy.c_str(), &spec));
    spec.unit = 23;
    // Attaches straight from the spec, without the insert call's steps. The bus then holds the
    // image at id 7, yet query, lookup and eject treat the unit as empty.
    EXPECT_EQ(system_bay_attach(m, &spec), 0);
    EXPECT_NE(scsi_device_image(m->card_scsi[2], 7), nullptr);
    EXPECT_FALSE(system_bay_query(m, MEDIA_BAY_CARD_SCSI, 23));
    EXPECT_EQ(system_bay_lookup(m, MEDIA_BAY_CARD_SCSI, 23), nullptr);
    EXPECT_EQ(system_bay_eject(m, MEDIA_BAY_CARD_SCSI, 23), -1);
    // Units from 128 on name no card bus.
    EXPECT_FALSE(system_bay_query(m, MEDIA_BAY_CARD_SCSI, 128));
    // 128 would be bus 16, id 0.
    spec.unit = 128;
    EXPECT_EQ(system_bay_attach(m, &spec), -1);
    EXPECT_EQ(system_bay_eject(m, MEDIA_BAY_CARD_SCSI, 128), -1);
}

TEST_F(Media, FloppyBays)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(insert(m, MEDIA_BAY_FLOPPY, 1, floppy), 0) << message;
    EXPECT_TRUE(system_bay_query(m, MEDIA_BAY_FLOPPY, 1));
    EXPECT_FALSE(system_bay_query(m, MEDIA_BAY_FLOPPY, 0));
    // The board's drive slot and the image table refer to the same image.
    EXPECT_EQ(config_image_at(m, 0), rtboard::state(m)->floppy[1]);
    EXPECT_EQ(insert(m, MEDIA_BAY_FLOPPY, 1, floppy2), -1);
    EXPECT_STREQ(message, "the test bay is occupied; eject it first");
    // Drive 5 does not exist: the board refuses and the image is closed.
    EXPECT_EQ(insert(m, MEDIA_BAY_FLOPPY, 5, floppy2), -1);
    EXPECT_EQ(config_image_count(m), 1);
    // No floppy controller: nothing to eject through.
    EXPECT_EQ(system_bay_eject(m, MEDIA_BAY_FLOPPY, 1), -1);
    EXPECT_EQ(system_bay_device(m, MEDIA_BAY_FLOPPY, 1), nullptr);
}

TEST_F(Media, InsertNeedsBayOperations)
{
    // Has to be set before the boot that builds the board.
    rtboard::options.no_bay_ops = true;
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(insert(m, MEDIA_BAY_SCSI1, 0, disk), -1);
    EXPECT_STREQ(message, "no machine is running");
    // A null machine and a machine without bay operations are answered with the same text.
    EXPECT_EQ(insert(nullptr, MEDIA_BAY_SCSI1, 0, disk), -1);
    EXPECT_STREQ(message, "no machine is running");
    EXPECT_EQ(system_media_eject(m, MEDIA_BAY_SCSI1, 0), -1);
}

// The arguments are path, drive and writable. Drive -1 picks the first free drive, and a writable
// argument of 0 makes the image read-only.
TEST_F(Media, FdInsert)
{
    EXPECT_EQ(system_floppy_insert(floppy.c_str(), 0, 1), -1);
    EXPECT_TRUE(console_contains("fd insert: emulator config not initialized.\n"));

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    struct Case {
        int drive;
        const char *message;
    };
    // Only -1 means any drive; -2 is refused by number, just like a drive past the last one.
    for (const Case &c :
         {Case{2, "fd insert: no machine.floppy.drive[2] (this machine has 2).\n"},
          Case{-2, "fd insert: no machine.floppy.drive[-2] (this machine has 2).\n"}}) {
        // Cleared for each case because the whole console text is compared, not just a part of it.
        tqtest::console_clear();
        EXPECT_EQ(system_floppy_insert(floppy.c_str(), c.drive, 1), -1);
        EXPECT_EQ(tqtest::console_text(), c.message);
    }
    tqtest::console_clear();
    EXPECT_EQ(system_floppy_insert(disk.c_str(), -1, 1), -1);
    EXPECT_TRUE(console_contains("fd insert: '" + disk + "' is not a floppy-sized image"));

    // Both drives are free, so -1 chooses drive 0.
    EXPECT_EQ(system_floppy_insert(floppy.c_str(), -1, 0), 0);
    EXPECT_TRUE(
        console_contains("fd insert: inserted " + floppy + " into machine.floppy.drive[0].\n"));
    EXPECT_FALSE(image_writable(rtboard::state(m)->floppy[0]));
    EXPECT_EQ(system_floppy_insert(floppy2.c_str(), 0, 1), -1);
    EXPECT_TRUE(console_contains("fd insert: machine.floppy.drive[0] is already occupied.\n"));
    // Drive 0 is taken by now, so -1 chooses drive 1. A writable argument of -1 leaves this
    // writable file writable.
    EXPECT_EQ(system_floppy_insert(floppy2.c_str(), -1, -1), 0);
    EXPECT_TRUE(image_writable(rtboard::state(m)->floppy[1]));
    EXPECT_EQ(system_floppy_insert(floppy2.c_str(), -1, 1), -1);
    EXPECT_TRUE(console_contains("fd insert: no free floppy drive.\n"));
    // Only the two successful inserts added images; the refusals before and between them added
    // none.
    EXPECT_EQ(config_image_count(m), 2);
}

TEST_F(Media, HdAttach)
{
    // The id is checked before the machine: with no machine running, id 8 is reported as out of
    // range, and the valid id 0 gets as far as the missing machine.
    EXPECT_EQ(system_hd_attach(nullptr, disk.c_str(), 8), -1);
    EXPECT_TRUE(console_contains("hd attach: invalid SCSI ID 8 (expected 0..7)\n"));
    EXPECT_EQ(system_hd_attach(nullptr, disk.c_str(), 0), -1);
    EXPECT_TRUE(console_contains("hd attach: emulator not initialized.\n"));

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    // With a null machine argument the image goes to the running machine, as the lookup on its
    // first bus shows.
    EXPECT_EQ(system_hd_attach(nullptr, disk.c_str(), 2), 0);
    EXPECT_NE(system_scsi_image_at(m->scsi1, 2), nullptr);
    EXPECT_EQ(system_hd_attach(nullptr, floppy.c_str(), rtboard::kCdromId), -1);
    EXPECT_EQ(config_image_count(m), 1);
    // An id with nothing to eject and a null bus both give -1.
    EXPECT_EQ(system_scsi_eject(m->scsi1, 7), -1);
    EXPECT_EQ(system_scsi_eject(nullptr, 2), -1);

    // A CD through the CD entry, and a machine bus that is not there.
    EXPECT_TRUE(system_attach_cdrom(m, m->scsi1, cd.c_str(), rtboard::kCdromId));
    EXPECT_FALSE(system_attach_cdrom(m, m->scsi2, cd.c_str(), 4));
    EXPECT_TRUE(
        console_contains("Cannot attach CD-ROM " + cd + ": this machine has no SCSI bus\n"));
}

// The search must pass over a dot file of floppy size, a file too large for a floppy and a
// directory with an image's name. Only pick.img remains, so the result does not depend on the
// order in which the folder is read.
TEST_F(Media, FindMedia)
{
    tqtest::TempDir folder;
    make_file(folder.file(".hidden.img"), kFloppySize);
    make_file(folder.file("big.img"), kDiskSize);
    mkdir(folder.file("sub.img").c_str(), 0755);
    // 819200 bytes are 800 KB, the other floppy size used here.
    make_file(folder.file("pick.img"), 819200, "the one");
    std::string copy = dir.file("copy.img");
    // 0 means found: the path is printed and the file is copied to the second argument.
    EXPECT_EQ(system_find_media(folder.path().c_str(), copy.c_str()), 0);
    EXPECT_EQ(tqtest::console_text(), folder.file("pick.img") + "\n");
    EXPECT_EQ(tqtest::read_file(copy), tqtest::read_file(folder.file("pick.img")));

    unlink(folder.file("pick.img").c_str());
    // With pick.img gone nothing qualifies, which gives 1. The copy target may be null.
    EXPECT_EQ(system_find_media(folder.path().c_str(), nullptr), 1);
    // A folder that cannot be opened also gives 1, but says why on the console.
    EXPECT_EQ(system_find_media(folder.file("absent").c_str(), nullptr), 1);
    EXPECT_TRUE(console_contains("find-media: cannot open '" + folder.file("absent") +
                                 "': No such file or directory\n"));
}

}  // namespace
