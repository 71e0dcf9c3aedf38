// The Lisa floppy controller through its shared-memory window as the 68000
// sees it: command $81 on the drive's geometry, sector data and tags against
// the image, write protection, the interrupt status and mask, inserting and
// unclamping, the parameter memory's checksum and host files, checkpoints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/lisa/lisa_fdc.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// That is 1600 sectors of 512 bytes: two sides of 80 tracks, with 12, 11, 10, 9 and 8 sectors a
// track in zones of 16 tracks, and 2 * 16 * 50 = 1600.
constexpr uint64_t k800K = 819200;

// Drives the controller alone, with no guest code: the tests write the shared memory as the 68000
// would, move the scheduler by hand, and check the shared bytes, the interrupt levels and the log
// text.
class LisaFdc : public chiptest::ChipTest {
protected:
    lisa_fdc_t *fdc = nullptr;
    // Images stay open until TearDown, even after an eject, because the controller can bring an
    // earlier handle back when the same host file is inserted again.
    std::vector<image_t *> images;
    // The levels the controller has reported, in order, so back() is the current state of the
    // line. Tests clear it before a stretch in which nothing may be reported.
    std::vector<int> irqs;
    tqtest::LogCapture log{{"floppy", "storage"}, 2};

    void SetUp() override
    {
        ChipTest::SetUp();
        ASSERT_NE(make_via(), nullptr);
        make_fdc(nullptr, nullptr);
    }

    // The controller goes first because it may still hold an inserted image, and the base fixture
    // last because the controller was created on its scheduler.
    void TearDown() override
    {
        lisa_fdc_free(fdc);
        for (image_t *im : images)
            image_close(im);
        ChipTest::TearDown();
    }

    // A null stream gives a freshly seeded controller. With a stream the state is read back from
    // it, and the table turns the saved image reference into an open image.
    void make_fdc(checkpoint_t *stream, const config_image_table_t *table)
    {
        fdc = lisa_fdc_create(
            sched, [](void *u, int level) { static_cast<LisaFdc *>(u)->irqs.push_back(level); },
            this, stream, table);
        ASSERT_NE(fdc, nullptr);
    }

    image_t *blank(uint64_t bytes)
    {
        images.push_back(image_new_blank(IMAGE_KIND_FLOPPY, bytes / 512, nullptr));
        return images.back();
    }

    // Shared byte i as the guest writes and reads it.
    void poke(int index, uint8_t v) { lisa_fdc_write8(fdc, 2 * (uint32_t)index + 1, v); }
    // The shared bytes sit on the odd addresses only, so index $28 is at offset 2 * $28 + 1 = $51.
    uint8_t peek(int index) { return lisa_fdc_read8(fdc, 2 * (uint32_t)index + 1); }

    // Runs one command $81 and returns its status. The transfer is done by the time the command
    // byte has been written; only the completion interrupt comes later, once the scheduler
    // advances.
    uint8_t rwts(uint8_t function, int track, int side, int sector, uint8_t drive = 0x80)
    {
        poke(LISA_FDC_FUNCTION, function);
        poke(LISA_FDC_DRIVE, drive);
        poke(LISA_FDC_SIDE, (uint8_t)side);
        poke(LISA_FDC_SECTOR, (uint8_t)sector);
        poke(LISA_FDC_TRACK, (uint8_t)track);
        // This write starts the command, so it must follow the parameters; any set after it would
        // miss this run.
        poke(LISA_FDC_COMMAND, 0x81);
        EXPECT_EQ(peek(LISA_FDC_COMMAND), 0) << "taken";
        return peek(LISA_FDC_STATUS);
    }
};

TEST_F(LisaFdc, SectorsFollowTheDrivesSpeedZones)
{
    EXPECT_EQ(rwts(0, 0, 0, 0), LISA_FDC_NO_DISK);
    lisa_fdc_insert(fdc, blank(k800K));
    struct Case {
        int track, sector;
        uint8_t status;
    };
    // Each zone is tried at its last sector and one past it: track 0 has 12 sectors, so 11 is read
    // and 12 refused. Track 80 is the first beyond the disk, and 255 the highest the byte can
    // hold.
    const Case cases[] = {{0, 0, 0},  {0, 11, 0},    {0, 12, 0x17}, {16, 10, 0},   {16, 11, 0x17},
                          {79, 7, 0}, {79, 8, 0x17}, {80, 0, 0x17}, {255, 0, 0x17}};
    for (const Case &c : cases)
        EXPECT_EQ(rwts(0, c.track, 1, c.sector), c.status) << c.track << "/" << c.sector;
    EXPECT_TRUE(log.contains("fdc unreadable: rwts=00 trk=80 sec=0 side=1 (out of Sony geometry)"));
}

// Track 5, side 1, sector 3 of an 800K disk: five tracks of 2 x 12 sectors,
// then the twelve of side 0, then three.
TEST_F(LisaFdc, ReadAndWriteReachTheImageAtTheSectorsOffset)
{
    // That is 120 + 12 + 3 = 135 sectors, or byte 69120.
    constexpr uint64_t kOffset = (5 * 24 + 12 + 3) * 512;
    image_t *disk = blank(k800K);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = (uint8_t)(i * 7 + 1);
    ASSERT_EQ(image_write_data(disk, kOffset, pattern.data(), 512), 512u);
    lisa_fdc_insert(fdc, disk);
    // The filler is non-zero so that a zero read back shows the buffer was really cleared.
    for (int i = 0; i < 12; i++)
        poke(LISA_FDC_TAGS + i, 0xEE);
    EXPECT_EQ(rwts(0, 5, 1, 3), LISA_FDC_OK);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(peek(LISA_FDC_DATA + i), pattern[(size_t)i]) << i;
    EXPECT_EQ(peek(LISA_FDC_TAGS), 0) << "the tag buffer is cleared before the read";
    EXPECT_TRUE(log.contains("fdc read trk=5 side=1 sec=3 off=" + std::to_string(kOffset) +
                             " -> status=00"));

    // The values wrap at 256 and differ from the pattern just read, so data left over from the
    // read cannot pass for the write.
    for (int i = 0; i < 512; i++)
        poke(LISA_FDC_DATA + i, (uint8_t)(255 - i));
    // Side 0 this time: 5 * 24 + 3 = 123 sectors, so the twelve sectors of a side are not added.
    EXPECT_EQ(rwts(1, 5, 0, 3), LISA_FDC_OK);
    uint8_t got[512];
    ASSERT_EQ(image_read_data(disk, (5 * 24 + 3) * 512, got, 512), 512u);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(got[i], (uint8_t)(255 - i)) << i;

    // Format and verify leave the disk alone.
    uint64_t writes = image_write_count(disk);
    // The write count also catches a rewrite of identical data, which comparing the sector's bytes
    // would not.
    EXPECT_EQ(rwts(3, 5, 0, 3), LISA_FDC_OK);
    EXPECT_EQ(image_write_count(disk), writes);
}

TEST_F(LisaFdc, WriteProtectedDiskRefusesWrites)
{
    tqtest::TempDir dir;
    std::string path = dir.file("disk.image");
    ASSERT_EQ(image_create_raw_file(path.c_str(), 409600), 0);
    // The spec leaves writable false, and that is what makes the disk write-protected for the
    // controller.
    image_open_spec_t spec{};
    spec.kind = IMAGE_KIND_FLOPPY;
    char error[256] = {};
    images.push_back(image_open(path.c_str(), &spec, error, sizeof error));
    ASSERT_NE(images.back(), nullptr) << error;
    lisa_fdc_insert(fdc, images.back());
    // 409600 bytes is a single-sided disk; the side count comes from the image's size.
    EXPECT_EQ(fdc->sides, 1);
    EXPECT_EQ(rwts(1, 2, 0, 0), LISA_FDC_WRITE_PROTECTED);
    EXPECT_TRUE(log.contains("fdc write trk=2 side=0 sec=0: write-protected"));
    EXPECT_EQ(rwts(0, 2, 0, 0), LISA_FDC_OK);
}

TEST_F(LisaFdc, WindowWidthsAndTheCommandByte)
{
    lisa_fdc_insert(fdc, blank(k800K));
    lisa_fdc_write8(fdc, 0, 0x81);  // even: not connected
    EXPECT_EQ(lisa_fdc_read8(fdc, 1), 0);
    EXPECT_EQ(lisa_fdc_read8(fdc, 0), 0xFF);
    // The address is odd, yet index $400 reads as $FF like the unconnected bytes.
    EXPECT_EQ(lisa_fdc_read8(fdc, 0x801), 0xFF);
    EXPECT_FALSE(log.contains("fdc cmd=")) << "no command ran";
    poke(LISA_FDC_TRACK, 0);
    // The high byte falls on the unconnected even address and the low byte $81 lands on the
    // command byte, so a word write starts a command too.
    lisa_fdc_write16(fdc, 0, 0x0081);
    EXPECT_EQ(lisa_fdc_read8(fdc, 1), 0) << "the command ran and was cleared";
    EXPECT_TRUE(log.contains("fdc cmd=$81"));
    // Of the four bytes only $22 (offset $51) and $44 (offset $53) are stored; $11 and $33 fall on
    // even offsets and read back as $FF.
    lisa_fdc_write32(fdc, 0x50, 0x11223344);  // bytes $28 and $29
    EXPECT_EQ(lisa_fdc_read32(fdc, 0x50), 0xFF22FF44u);
    // An odd word address is taken byte by byte: $51 gives $22, then $52 gives $FF.
    EXPECT_EQ(lisa_fdc_read16(fdc, 0x51), 0x22FFu);
    lisa_fdc_set_rom_version(fdc, 0xA8);
    EXPECT_EQ(peek(LISA_FDC_ROM_VERSION), 0xA8);
}

TEST_F(LisaFdc, CompletionInterruptFollowsTheMask)
{
    struct Case {
        uint8_t mask, drive, status;
        int line;
    };
    // Drive $80 completes with status $C0 and needs mask bit $80; drive $00 completes with $0C and
    // needs bit $08. The second and fourth cases enable only the other drive's bit, so the status
    // is set while the line stays low.
    const Case cases[] = {
        {0x88, 0x80, 0xC0, 1}, {0x08, 0x80, 0xC0, 0}, {0x88, 0x00, 0x0C, 1}, {0x80, 0x00, 0x0C, 0}};
    lisa_fdc_insert(fdc, blank(k800K));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << (int)c.mask << " drive " << (int)c.drive);
        poke(LISA_FDC_COMMAND, 0x85);  // acknowledge: status 0, line low
        EXPECT_EQ(irqs.back(), 0);
        // $87 empties the mask before $86 sets the case's bits, so the $88 of the first case does
        // not carry into the second, which expects $08.
        poke(LISA_FDC_FUNCTION, 0xFF);
        poke(LISA_FDC_COMMAND, 0x87);
        poke(LISA_FDC_FUNCTION, c.mask);
        poke(LISA_FDC_COMMAND, 0x86);
        EXPECT_EQ(peek(LISA_FDC_MASK), c.mask);
        // Drops the levels reported during the setup, so that an empty list means the command
        // itself has reported nothing yet.
        irqs.clear();
        rwts(0, 1, 0, 1, c.drive);
        // Completion is due exactly 24000 cycles after the command: nothing at 23999, the status
        // and the line one cycle later.
        advance(23999);
        EXPECT_TRUE(irqs.empty());
        advance(1);
        EXPECT_EQ(peek(LISA_FDC_INT_STATUS), c.status);
        // A level is reported at completion even when the mask holds the line down; it is then 0.
        ASSERT_FALSE(irqs.empty());
        EXPECT_EQ(irqs.back(), c.line);
    }
    // The last case left the line low with $0C pending under mask $80, so a raised line here can
    // only come from $83.
    poke(LISA_FDC_COMMAND, 0x83);
    EXPECT_EQ(irqs.back(), 1) << "$83 raises the line without touching the status";
    EXPECT_EQ(peek(LISA_FDC_INT_STATUS), 0x0C);
    poke(LISA_FDC_SCRATCH, 9);
    poke(LISA_FDC_COMMAND, 0x84);
    EXPECT_EQ(peek(LISA_FDC_SCRATCH), 0);
}

TEST_F(LisaFdc, InsertingUnclampingAndTheSameFileAgain)
{
    tqtest::TempDir dir;
    std::string path = dir.file("disk.image");
    ASSERT_EQ(image_create_raw_file(path.c_str(), k800K), 0);
    images.push_back(image_open_readonly(path.c_str()));
    image_t *first = images.back();
    // The same file under another spelling, so comparing the two path strings as given would not
    // match them.
    std::string other = dir.path() + "/./disk.image";
    images.push_back(image_open_readonly(other.c_str()));
    image_t *second = images.back();
    ASSERT_TRUE(first && second);

    lisa_fdc_insert(fdc, first);
    EXPECT_EQ(peek(LISA_FDC_DISK_IN), 0xFF);
    EXPECT_EQ(peek(LISA_FDC_SIDES), 2);
    // Insertion is an event of its own, with status $90, and raises the line under the mask the
    // controller starts with.
    EXPECT_EQ(peek(LISA_FDC_INT_STATUS), 0x90);
    EXPECT_EQ(irqs.back(), 1);
    EXPECT_TRUE(log.contains("fdc read DISKIN val=$ff img=1"));

    EXPECT_EQ(rwts(2, 0, 0, 0), LISA_FDC_OK);  // unclamp
    EXPECT_FALSE(lisa_fdc_present(fdc));
    EXPECT_EQ(peek(LISA_FDC_DISK_IN), 0);
    EXPECT_EQ(peek(LISA_FDC_SIDES), 0);
    EXPECT_TRUE(log.contains("fdc unclamp -> eject (drive now empty)"));

    lisa_fdc_insert(fdc, second);
    EXPECT_EQ(lisa_fdc_image(fdc), first) << "the same host file brings back the first handle";
    lisa_fdc_eject(fdc);
    // A disk of another size replaces the side count both in the controller and in the byte the
    // guest reads.
    lisa_fdc_insert(fdc, blank(409600));
    EXPECT_EQ(fdc->sides, 1);
    EXPECT_EQ(peek(LISA_FDC_SIDES), 1);
}

// The checksum word makes the rotate-add sum over all 32 words 0; an
// invalid one is one less than the sum of the 31 before it.
TEST_F(LisaFdc, ParameterMemoryChecksum)
{
    struct Case {
        int volume;
        bool valid, table;
        uint16_t check;
    };
    // For volume 1 the first 31 words sum to $7F4F, so the valid check is $10000 - $7F4F = $80B1
    // and the invalid one $7F4E. Volume 2 adds $1000 to word 2, which the 29 rotations up to word
    // 30 turn into $0200, giving $7EB1.
    const Case cases[] = {{1, true, false, 0x80B1},
                          {2, true, false, 0x7EB1},
                          {2, true, true, 0x606A},
                          {1, false, false, 0x7F4E}};
    // Points into the shared array itself, where the bytes are adjacent, unlike in the guest's
    // window.
    const uint8_t *p = fdc->shared + LISA_FDC_PRAM;
    EXPECT_EQ(p[62] << 8 | p[63], 0x80B1) << "the seeding at creation";
    for (const Case &c : cases) {
        lisa_fdc_pram_init(fdc, c.volume, c.valid, c.table);
        EXPECT_EQ(p[62] << 8 | p[63], c.check) << c.volume << c.valid << c.table;
        EXPECT_EQ(lisa_fdc_pram_sum(p, 32) == 0, c.valid);
        // The volume is kept in the high four bits: 2 is stored as $20.
        EXPECT_EQ(p[4], c.volume << 4);
        EXPECT_EQ(p[9], c.table ? 0x05 : 0x00);
        EXPECT_EQ(peek(LISA_FDC_PRAM + 59), 0xFF) << "the guest sees it in the window";
    }
}

TEST_F(LisaFdc, ParameterMemoryFiles)
{
    tqtest::TempDir dir;
    std::string path = dir.file("pram.bin");
    lisa_fdc_pram_init(fdc, 2, true, true);
    std::vector<uint8_t> saved(fdc->shared + LISA_FDC_PRAM, fdc->shared + LISA_FDC_PRAM + 64);
    ASSERT_TRUE(lisa_fdc_pram_save(fdc, path.c_str()));
    // Changes the volume, the check word and the table, so the comparison below passes only if the
    // load restored them.
    lisa_fdc_pram_init(fdc, 1, false, false);
    ASSERT_TRUE(lisa_fdc_pram_load(fdc, path.c_str()));
    EXPECT_EQ(0, std::memcmp(saved.data(), fdc->shared + LISA_FDC_PRAM, 64));

    EXPECT_FALSE(lisa_fdc_pram_save(fdc, ""));
    EXPECT_FALSE(lisa_fdc_pram_save(fdc, dir.file("no/such/dir").c_str()));
    EXPECT_FALSE(lisa_fdc_pram_load(fdc, dir.file("missing").c_str()));
    std::string shorter = dir.file("short.bin");
    FILE *f = std::fopen(shorter.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("\x12\x34", 1, 2, f);
    std::fclose(f);
    // A short file returns false but is not undone: its two bytes have replaced the first two and
    // the rest keeps its old contents. After a failed load the memory may therefore be partly
    // changed.
    EXPECT_FALSE(lisa_fdc_pram_load(fdc, shorter.c_str()));
    EXPECT_EQ(fdc->shared[LISA_FDC_PRAM], 0x12) << "what came is in place";
    EXPECT_EQ(fdc->shared[LISA_FDC_PRAM + 2], saved[2]);
}

TEST_F(LisaFdc, CheckpointKeepsDiskSharedMemoryAndPendingCompletion)
{
    tqtest::TempDir dir;
    image_t *disk = blank(k800K);
    config_image_table_t table{};
    table.items[0] = disk;
    table.count = 1;
    // The checkpoint refers to the image by this index, which must be the slot the disk has in the
    // table given to the restoring controller.
    image_set_checkpoint_index(disk, 0);
    lisa_fdc_insert(fdc, disk);
    // Acknowledges the insertion first, so that the status checked at the end is the completion's
    // alone.
    poke(LISA_FDC_COMMAND, 0x85);
    rwts(0, 3, 1, 2, 0x80);
    advance(1000);
    // The old controller is freed before the new one is built from the stream; the disk stays open
    // throughout, so the restored drive must hold the same handle.
    round_trip(
        dir.file("fdc.checkpoint"), [&](checkpoint_t *out) { lisa_fdc_save(fdc, out); },
        [&] { lisa_fdc_free(fdc); }, [&](checkpoint_t *in) { make_fdc(in, &table); });
    EXPECT_EQ(lisa_fdc_image(fdc), disk);
    EXPECT_EQ(fdc->sides, 2);
    EXPECT_EQ(peek(LISA_FDC_TRACK), 3);
    EXPECT_EQ(peek(LISA_FDC_MASK), 0x88);
    irqs.clear();
    // 1000 cycles passed before the save, so 22999 more make 23999: the restored event keeps its
    // remaining time instead of starting over.
    advance(22999);
    EXPECT_TRUE(irqs.empty());
    advance(1);
    EXPECT_EQ(peek(LISA_FDC_INT_STATUS), 0xC0) << "the completion comes at its cycle";
    EXPECT_EQ(irqs, std::vector<int>{1});
}

// A side count other than one or two is refused, and the controller keeps
// its fresh shared memory rather than the block's.
TEST_F(LisaFdc, CheckpointRefusesASideCountOutOfRange)
{
    tqtest::TempDir dir;
    // Hides the fixture's log inside this test; the refusals are looked for in this one.
    tqtest::LogCapture log{{"floppy"}, 1};
    auto save = [&] {
        // The sizes follow the order in which the controller saves: the image reference, the side
        // count, the shared memory. The reference is a single byte only while the drive is empty,
        // so no disk may be inserted here.
        return tqtest::saved_blocks(dir,
                                    {{std::vector<uint8_t>(1), nullptr},
                                     {std::vector<uint8_t>(4), nullptr},
                                     {std::vector<uint8_t>(LISA_FDC_SHARED_BYTES), nullptr}},
                                    [&](checkpoint_t *out) { lisa_fdc_save(fdc, out); });
    };
    std::vector<tqtest::Block> fresh = save();
    ASSERT_EQ(fresh[0].bytes[0], 0) << "no disk, so no image reference";
    // The mark makes the saved shared memory differ from a fresh one, so it would show if the
    // block were taken over after the refusal.
    tqtest::Block marked = fresh[2];
    marked.bytes[LISA_FDC_TRACK] = 0x5A;
    // The forged values lie just outside 1 and 2 on both sides and at the extremes; the blocks
    // around the side count are well formed, so the count is the only reason to refuse.
    tqtest::expect_refused(
        dir, log, fresh[1], {{"sides", 0, 4, {-1, 0, 3, INT32_MAX}}},
        [&](checkpoint_t *in) {
            lisa_fdc_free(fdc);
            make_fdc(in, nullptr);
        },
        [&] { return save()[1]; }, {fresh[0]}, {marked});
    EXPECT_NE(peek(LISA_FDC_TRACK), 0x5A);
}

}  // namespace
