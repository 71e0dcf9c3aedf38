// The ATA channels driven from the host side: IDENTIFY, PIO and DMA reads
// and writes in LBA and CHS form, the error registers, the interrupt line,
// the controller window, an HFS volume made by hfsutils copied through the
// channel and mounted again, and a checkpoint in the middle of a transfer.
#include "core/peripherals/ata/ata.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ata_fixture.h"
#include "core/peripherals/scsi/hfs_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace atatest;

// Drives the task file registers as a guest driver would and compares the results with the disk
// image, guest RAM and the recorded interrupt line changes. A PIO test issues a command, reads the
// status and moves blocks through the data port; a DMA test first starts a DBDMA program, then
// issues the command and lets machine time pass. Reading STATUS acknowledges the interrupt while
// ALT leaves it pending, so the order of register reads is part of what is tested. Many disks hold
// a byte pattern computed from the offset, so wrongly addressed data shows up in a comparison.
constexpr uint32_t kProg = 0x1000;
// The largest program here has four data descriptors and a STOP, 80 bytes from kProg, so it stays
// well below the buffer.
constexpr uint32_t kBuf = 0x10000;
constexpr int kDbdma0 = 11;

class AtaDisk : public Ata {
protected:
    // IDENTIFY words arrive low byte first: the bytes 40 00 are the word 0x0040.
    static uint16_t word(const std::vector<uint8_t> &d, int w)
    {
        return (uint16_t)(d[2 * w] | d[2 * w + 1] << 8);
    }
    // An IDENTIFY text back in reading order.
    static std::string text(const std::vector<uint8_t> &d, int w, int words)
    {
        std::string s;
        for (int i = 0; i < words; i++) {
            // The first character of each pair sits in the high byte of its word, which is the
            // second byte read.
            s += (char)d[2 * (w + i) + 1];
            s += (char)d[2 * (w + i)];
        }
        return s;
    }
    // Selects device 0 and returns its 512 bytes. Status 0x58 is ready, seek complete and DRQ;
    // reading it also takes the command's interrupt, so callers start with the line low.
    std::vector<uint8_t> identify(int ch)
    {
        w(ch, SELECT, 0xA0);
        w(ch, COMMAND, 0xEC);
        EXPECT_EQ(r(ch, STATUS), 0x58);
        return read_data(ch, 512);
    }
    // A DBDMA program moving bytes between the buffer and the channel, in
    // descriptors of at most 32 KiB.
    void dma_program(bool write, uint32_t bytes)
    {
        uint32_t at = kProg;
        // 44 sectors are 22528 bytes and fit one descriptor; 256 sectors are 131072 bytes and take
        // four. When the loop ends, at is the slot after the last one, where STOP goes.
        for (uint32_t done = 0; done < bytes; done += 32768, at += 16) {
            uint32_t n = std::min<uint32_t>(bytes - done, 32768);
            bool last = done + n == bytes;
            uint32_t command = write ? (last ? DBDMA_OUTPUT_LAST : DBDMA_OUTPUT_MORE)
                                     : (last ? DBDMA_INPUT_LAST : DBDMA_INPUT_MORE);
            put(at, command, n, kBuf + done);
        }
        put(at, DBDMA_STOP, 0);
        // The high half of the control word is a mask and the low half the values, so this clears
        // RUN. A channel starts on RUN going from 0 to 1, and an earlier program leaves it set.
        dbdma_write(dma, kDbdma0, 0x00, 0x80000000);  // RUN cleared first
        start(kDbdma0, kProg);
    }
};

struct Geometry {
    uint64_t bytes;
    uint16_t cylinders;
    uint16_t word1;
};

TEST_F(AtaDisk, IdentifyDescribesTheDisk)
{
    // With 16 heads and 63 sectors a cylinder has 1008 sectors. 1 GiB is 2097152 sectors, giving
    // 2080 whole cylinders; 20 GiB would give 41610 and is capped at 16383; 100 sectors do not
    // fill one cylinder.
    for (Geometry g : {Geometry{1ull << 30, 2080, 2080}, Geometry{20ull << 30, 16383, 16383},
                       Geometry{100 * 512, 0, 0}}) {
        SCOPED_TRACE(g.bytes);
        std::string path = dir.file("big" + std::to_string(g.bytes) + ".img");
        ASSERT_EQ(image_create_raw_file(path.c_str(), g.bytes), 0);
        ASSERT_NE(attach_disk(0, path), nullptr);
        std::vector<uint8_t> d = identify(0);
        EXPECT_EQ(word(d, 0), 0x0040);
        EXPECT_EQ(word(d, 1), g.word1);
        EXPECT_EQ(word(d, 54), g.cylinders);
        EXPECT_EQ(word(d, 55), 16);
        EXPECT_EQ(word(d, 56), 63);
        uint32_t total = (uint32_t)(g.bytes / 512);
        EXPECT_EQ(word(d, 60) | word(d, 61) << 16, total);
        // The CHS capacity leaves out the partial cylinder: 2080 * 1008 is 2096640, 512 sectors
        // less than the LBA total for 1 GiB.
        EXPECT_EQ(word(d, 57) | word(d, 58) << 16, g.cylinders * 16u * 63u);
        EXPECT_EQ(text(d, 27, 20), "TQ ATA HARD DISK                        ");
        EXPECT_EQ(text(d, 10, 10), "TQ00000             ");
        EXPECT_EQ(text(d, 23, 4), "1.0     ");
        // Multiword DMA modes 0 to 2 are supported and none is selected yet; a selected mode would
        // show in the high byte.
        EXPECT_EQ(word(d, 63), 0x0007);
        EXPECT_EQ(word(d, 80), 0x001E);
        // The signature byte; the checksum byte after it brings the sum of all 512 bytes to 0
        // modulo 256.
        EXPECT_EQ(d[510], 0xA5);
        uint8_t sum = 0;
        for (uint8_t b : d)
            sum = (uint8_t)(sum + b);
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(r(0, STATUS), 0x50);  // the data taken, no new interrupt
        // Frees unit 0 for the next geometry.
        EXPECT_EQ(ata_bay_eject(ata, 0), 0);
    }
}

TEST_F(AtaDisk, SetFeaturesAndMultipleModeShowInIdentify)
{
    patterned(0, 64);
    struct Case {
        uint8_t command, features, nsect, status, error;
    };
    // SET MULTIPLE refuses 3, which is not a power of two, and takes 16. SET FEATURES 3 sets the
    // transfer mode, where 0x22 is multiword DMA mode 2. 0xEE is aborted: status 0x41 is ready
    // with ERR, and error 0x04 is ABRT.
    for (Case c : {Case{0xC6, 0, 3, 0x41, 0x04}, Case{0xC6, 0, 16, 0x50, 0},
                   Case{0xEF, 3, 0x22, 0x50, 0}, Case{0xEE, 0, 0, 0x41, 0x04}}) {
        SCOPED_TRACE(c.command);
        w(0, FEATURES, c.features);
        w(0, NSECT, c.nsect);
        w(0, COMMAND, c.command);
        EXPECT_EQ(ata_peek8(ata, at(0, ERROR)), c.error);
        EXPECT_EQ(r(0, STATUS), c.status);
    }
    std::vector<uint8_t> d = identify(0);
    // Bit 8 marks the multiple count as valid and the low byte is the count, 16. The aborted
    // command that followed did not disturb it.
    EXPECT_EQ(word(d, 59), 0x0110);
    // IDENTIFY moves no sectors: in LBA mode its address registers stay.
    lba_command(0, 0, 0xEC, 0x123456, 0);
    read_data(0, 512);
    EXPECT_EQ(r(0, STATUS), 0x50);
    EXPECT_EQ(r(0, SECTOR), 0x56);
    EXPECT_EQ(r(0, LCYL), 0x34);
    EXPECT_EQ(r(0, HCYL), 0x12);
    EXPECT_EQ(word(d, 63), 0x0407);  // multiword DMA mode 2 selected
}

// One task file and what it should do. nsect and sectors are separate because a count register of
// 0 moves 256 sectors.
struct Transfer {
    const char *name;
    bool lba;
    uint8_t head, hcyl, lcyl, sector;  // the task file
    uint8_t nsect;
    uint32_t first;    // the LBA it names
    uint32_t sectors;  // what it moves
};

TEST_F(AtaDisk, PioReadsFollowLbaAndChsAddresses)
{
    patterned(1, 2000);
    // LBA 0x310 is low cylinder 3 and sector 0x10. The CHS case is cylinder 1, head 2, sector 5:
    // 63 * 18 + 4 = 1138, since sectors count from 1.
    static const Transfer cases[] = {
        {"LBA", true, 0, 0, 3, 0x10, 3, 0x310, 3},
        {"CHS", false, 2, 0, 1, 5, 2, 63 * (16 * 1 + 2) + 4, 2},
        {"count 0 is 256", true, 0, 0, 0, 7, 0, 7, 256},
    };
    for (const Transfer &t : cases) {
        SCOPED_TRACE(t.name);
        lines.clear();
        // Bit 6 chooses LBA, 0x10 selects device 1, where the disk is, and the low four bits are
        // the head or LBA bits 27-24.
        w(0, SELECT, (uint8_t)((t.lba ? 0xE0 : 0xA0) | 0x10 | t.head));
        w(0, NSECT, t.nsect);
        w(0, SECTOR, t.sector);
        w(0, LCYL, t.lcyl);
        w(0, HCYL, t.hcyl);
        w(0, COMMAND, 0x20);
        for (uint32_t s = 0; s < t.sectors; s++) {
            // ALT must be read before STATUS: it shows the same bits without dropping the line, so
            // the level can still be checked.
            ASSERT_EQ(r(0, ALT), 0x58);
            ASSERT_TRUE(ata_irq_level(ata, 0));
            ASSERT_EQ(r(0, STATUS), 0x58);  // taking the interrupt
            ASSERT_FALSE(ata_irq_level(ata, 0));
            ASSERT_EQ(read_data(0, 512), pattern((t.first + s) * 512ull, 512)) << s;
        }
        EXPECT_EQ(r(0, STATUS), 0x50);
        // One interrupt per sector, raised before its data; taking the last sector raises no
        // further one.
        EXPECT_EQ(raised(13), (int)t.sectors);
        if (t.lba) {
            // The address registers end on the last sector moved: 0x310 + 2 gives 0x12 and 3, and
            // 7 + 255 = 262 gives 6 and 1.
            uint32_t last = t.first + t.sectors - 1;
            EXPECT_EQ(r(0, SECTOR), (uint8_t)last);
            EXPECT_EQ(r(0, LCYL), (uint8_t)(last >> 8));
        }
    }
}

TEST_F(AtaDisk, BadAddressesFailBeforeAnyData)
{
    patterned(0, 100);
    // The disk has sectors 0 to 99, so 99 with a count of 2 runs one past the end. CHS sectors run
    // from 1 to 63. The last two fields are not used in this test.
    static const Transfer cases[] = {
        {"past the end", true, 0, 0, 0, 99, 2, 0, 0},
        {"LBA bits 27-24", true, 1, 0, 0, 0, 1, 0, 0},
        {"CHS sector 0", false, 0, 0, 0, 0, 1, 0, 0},
        {"CHS sector above 63", false, 0, 0, 0, 64, 1, 0, 0},
    };
    for (uint8_t command : {0x20, 0x30, 0x40, 0xC8}) {
        for (const Transfer &t : cases) {
            SCOPED_TRACE(std::string(t.name) + " command " + std::to_string(command));
            w(0, SELECT, (uint8_t)((t.lba ? 0xE0 : 0xA0) | t.head));
            w(0, NSECT, t.nsect);
            w(0, SECTOR, t.sector);
            w(0, LCYL, t.lcyl);
            w(0, HCYL, t.hcyl);
            w(0, COMMAND, command);
            EXPECT_TRUE(ata_irq_level(ata, 0));
            // 0x14 is IDNF with ABRT. No DRQ follows, so the data port reads all ones.
            EXPECT_EQ(r(0, ERROR), 0x14);
            EXPECT_EQ(r(0, STATUS), 0x41);
            EXPECT_EQ(rw(0), 0xFFFF);
        }
    }
    // In range, READ VERIFY answers done.
    lba_command(0, 0, 0x40, 98, 2);
    EXPECT_EQ(r(0, STATUS), 0x50);
}

TEST_F(AtaDisk, PioWritesSingleAndMultipleBlocks)
{
    image_t *disk = patterned(0, 64);
    std::vector<uint8_t> a = pattern(100000, 2 * 512), b = pattern(300000, 8 * 512);
    lba_command(0, 0, 0x30, 5, 2);
    EXPECT_EQ(r(0, STATUS), 0x58);
    EXPECT_FALSE(ata_irq_level(ata, 0));  // no interrupt before the first block
    write_data(0, std::vector<uint8_t>(a.begin(), a.begin() + 512));
    // After a block the interrupt asks for the next one, or reports the end when none is left.
    EXPECT_TRUE(ata_irq_level(ata, 0));
    EXPECT_EQ(r(0, STATUS), 0x58);
    write_data(0, std::vector<uint8_t>(a.begin() + 512, a.end()));
    EXPECT_EQ(r(0, STATUS), 0x50);
    EXPECT_EQ(image_bytes(disk, 5 * 512, a.size()), a);

    // A byte-wide data write fills both bytes of the word.
    lba_command(0, 0, 0x30, 9, 1);
    // 256 byte writes fill all 512 bytes, so the sector must read 00 00 01 01 up to FF FF.
    for (int i = 0; i < 256; i++)
        w(0, DATA, (uint8_t)i);
    EXPECT_EQ(r(0, STATUS), 0x50);
    std::vector<uint8_t> doubled = image_bytes(disk, 9 * 512, 512);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(doubled[2 * i] << 8 | doubled[2 * i + 1], i << 8 | i) << i;

    // WRITE MULTIPLE without a multiple count aborts; with 4, two blocks.
    lba_command(0, 0, 0xC5, 20, 8);
    EXPECT_EQ(r(0, STATUS), 0x41);
    w(0, NSECT, 4);
    w(0, COMMAND, 0xC6);
    // Cleared after SET MULTIPLE so that only the interrupts of the write are counted.
    lines.clear();
    lba_command(0, 0, 0xC5, 20, 8);
    write_data(0, std::vector<uint8_t>(b.begin(), b.begin() + 2048));
    EXPECT_EQ(r(0, STATUS), 0x58);
    write_data(0, std::vector<uint8_t>(b.begin() + 2048, b.end()));
    EXPECT_EQ(r(0, STATUS), 0x50);
    // Eight sectors in blocks of four: the write interrupts after each 2048 bytes, while the read
    // below interrupts before each block and not at the end. Both come to 2.
    EXPECT_EQ(raised(13), 2);
    EXPECT_EQ(image_bytes(disk, 20 * 512, b.size()), b);

    lines.clear();
    lba_command(0, 0, 0xC4, 20, 8);
    EXPECT_EQ(r(0, STATUS), 0x58);
    EXPECT_EQ(read_data(0, 4 * 512), std::vector<uint8_t>(b.begin(), b.begin() + 2048));
    EXPECT_EQ(r(0, STATUS), 0x58);
    EXPECT_EQ(read_data(0, 4 * 512), std::vector<uint8_t>(b.begin() + 2048, b.end()));
    EXPECT_EQ(raised(13), 2);
}

TEST_F(AtaDisk, DmaReadsAndWritesThroughDbdma)
{
    image_t *disk = patterned(0, 600);
    // The program is started first and waits on the channel; bytes move once the command has data
    // to offer and time runs.
    dma_program(false, 44 * 512);
    lba_command(0, 0, 0xC8, 10, 44);
    EXPECT_EQ(r(0, STATUS), 0x58);
    run_us(200);
    EXPECT_EQ(std::vector<uint8_t>(ram(kBuf), ram(kBuf + 44 * 512)), pattern(10 * 512, 44 * 512));
    EXPECT_EQ(r(0, STATUS), 0x50);
    // A DMA command interrupts once, at its end, not for each sector.
    EXPECT_EQ(raised(13), 1);

    lines.clear();
    dma_program(false, 256 * 512);
    lba_command(0, 0, 0xC8, 300, 0);  // 256 sectors
    run_us(500);
    EXPECT_EQ(std::vector<uint8_t>(ram(kBuf), ram(kBuf + 256 * 512)),
              pattern(300 * 512, 256 * 512));
    EXPECT_EQ(r(0, STATUS), 0x50);
    // The last sector is 555, 0x22B, whose low byte is 0x2B.
    EXPECT_EQ(r(0, SECTOR), (uint8_t)(300 + 255));

    std::vector<uint8_t> fresh = pattern(77777, 16 * 512);
    // The buffer is filled before the program that reads from it is started.
    std::copy(fresh.begin(), fresh.end(), ram(kBuf));
    dma_program(true, 16 * 512);
    lba_command(0, 0, 0xCA, 40, 16);
    run_us(200);
    EXPECT_EQ(r(0, STATUS), 0x50);
    EXPECT_EQ(image_bytes(disk, 40 * 512, fresh.size()), fresh);
}

TEST_F(AtaDisk, InterruptLineFollowsStatusAndNien)
{
    patterned(0, 8);
    w(0, COMMAND, 0x70);  // SEEK
    EXPECT_TRUE(ata_irq_level(ata, 0));
    EXPECT_EQ(r(0, ALT), 0x50);
    EXPECT_TRUE(ata_irq_level(ata, 0));
    // nIEN masks the line but keeps the interrupt pending, so clearing it raises the line again
    // without a new command.
    w(0, ALT, 0x02);  // nIEN
    EXPECT_FALSE(ata_irq_level(ata, 0));
    w(0, ALT, 0x00);
    EXPECT_TRUE(ata_irq_level(ata, 0));
    EXPECT_EQ(r(0, STATUS), 0x50);
    EXPECT_FALSE(ata_irq_level(ata, 0));
    // In order: SEEK raises the line, nIEN lowers it, clearing nIEN raises it, and reading STATUS
    // lowers it.
    std::vector<std::pair<int, int>> expected = {{13, 1}, {13, 0}, {13, 1}, {13, 0}};
    EXPECT_EQ(lines, expected);

    // A soft reset: busy while SRST is set, the signature after.
    w(0, COMMAND, 0x70);
    w(0, ALT, 0x04);
    EXPECT_EQ(r(0, ALT), 0x80);
    EXPECT_FALSE(ata_irq_level(ata, 0));
    w(0, ALT, 0x00);
    EXPECT_EQ(r(0, STATUS), 0x50);
    EXPECT_EQ(r(0, ERROR), 0x01);
    EXPECT_EQ(r(0, NSECT), 0x01);
    EXPECT_EQ(r(0, SELECT), 0x00);
}

TEST_F(AtaDisk, WindowDecodesCellsAndRegisters)
{
    tqtest::LogCapture log({"ata"}, 2);
    patterned(2, 8);  // channel 1, device 0
    w(1, COMMAND, 0x70);
    // The window has a cell at 0x20000 for channel 0 and one at 0x21000 for channel 1. The same
    // register offset in the cells on either side reads all ones.
    EXPECT_EQ(ata_read8(ata, 0x21070), 0x50);
    EXPECT_EQ(ata_read8(ata, 0x22070), 0xFF);
    EXPECT_EQ(ata_read8(ata, 0x1F070), 0xFF);
    // An empty channel reads 0x7F, but a missing device reads 0x00 when the other device on its
    // channel is present.
    EXPECT_EQ(r(0, STATUS), 0x7F);  // channel 0 holds nothing
    w(1, SELECT, 0x10);
    EXPECT_EQ(r(1, STATUS), 0x00);  // device 1 absent
    EXPECT_EQ(r(1, SELECT), 0x10);
    w(1, SELECT, 0x00);

    EXPECT_EQ(r(1, 0x080), 0xFF);
    EXPECT_TRUE(log.contains("cell 1: read of unassigned +$080"));
    w(1, 0x300, 0x12);
    EXPECT_TRUE(log.contains("cell 1: write of unassigned +$300 = $12"));

    ata_write32(ata, at(1, 0x200), 0x11223344);
    EXPECT_EQ(r(1, 0x200), 0x11);  // the big-endian view of a little-endian register
    EXPECT_EQ(r(1, 0x203), 0x44);
    EXPECT_EQ(ata_read32(ata, at(1, 0x200)), 0x11223344u);
    EXPECT_EQ(ata_peek32(ata, at(1, 0x200)), 0x11223344u);
    EXPECT_EQ(ata_peek16(ata, at(1, 0x200)), 0x1122u);
    // A byte register read 32 bits wide shows its value in the top byte.
    EXPECT_EQ(ata_read32(ata, at(1, STATUS)), 0x50000000u);

    // A byte-wide data read takes two bytes of the buffer.
    lba_command(1, 0, 0x20, 1, 1);
    // Sector 1 starts at pattern offset 512. Each byte read returns the first byte of a word and
    // drops the second, so the next one returns offset 514.
    EXPECT_EQ(r(1, DATA), pattern(512, 1)[0]);
    EXPECT_EQ(r(1, DATA), pattern(514, 1)[0]);
    // The 32-bit read takes two words, 516 and 518, which is why the peeks below start at 520.
    EXPECT_EQ(ata_read32(ata, at(1, DATA)) >> 16,
              (uint32_t)(pattern(516, 1)[0] << 8 | pattern(517, 1)[0]));
    // Wide peeks of the data port show the words a read would take next,
    // and take none.
    auto word = [](size_t from) {
        std::vector<uint8_t> two = pattern(from, 2);
        return (uint32_t)(two[0] << 8 | two[1]);
    };
    EXPECT_EQ(ata_peek16(ata, at(1, DATA)), word(520));
    EXPECT_EQ(ata_peek32(ata, at(1, DATA)), word(520) << 16 | word(522));
    EXPECT_EQ(ata_read16(ata, at(1, DATA)), word(520));
    EXPECT_EQ(ata_peek16(ata, at(1, DATA)), word(522));

    // Disabling the channel: all ones, writes ignored.
    ata_fcr_update(ata, kBothChannels, kBothChannels & ~(1u << 23));
    // Clearing bit 23 turns off channel 1 alone; channel 0 still answers as an empty channel.
    EXPECT_EQ(r(1, STATUS), 0xFF);
    EXPECT_EQ(r(0, STATUS), 0x7F);
    // Enabling it again resets it.
    ata_fcr_update(ata, kBothChannels & ~(1u << 23), kBothChannels);
    EXPECT_EQ(r(1, STATUS), 0x50);
    EXPECT_EQ(r(1, ERROR), 0x01);
    // The reset dropped the half-read sector, so the data port has nothing to give.
    EXPECT_EQ(rw(1), 0xFFFF);
}

TEST_F(AtaDisk, ReadFailuresInTheImageReportUnc)
{
    tqtest::LogCapture log({"ata"}, 1);
    // The file shrinks under the attached disk: its last sectors are gone.
    std::string path = dir.file("shrinking.img");
    tqtest::write_file(path, pattern(0, 16 * 512));
    ASSERT_NE(attach_disk(0, path), nullptr);
    // The disk was attached with 16 sectors, so LBA 12 still passes the range check and fails in
    // the host read. That is why the error is UNC, 0x40, and not the 0x14 of a bad address.
    ASSERT_EQ(truncate(path.c_str(), 8 * 512), 0);
    // PIO and DMA reads both fail when the command is issued, so no DBDMA program is needed.
    for (uint8_t command : {0x20, 0xC8}) {
        SCOPED_TRACE(command);
        lba_command(0, 0, command, 12, 2);
        EXPECT_EQ(r(0, ERROR), 0x40);
        EXPECT_EQ(r(0, STATUS), 0x41);
        EXPECT_EQ(r(0, SECTOR), 12);
        EXPECT_EQ(rw(0), 0xFFFF);
    }
    EXPECT_TRUE(log.contains("ch0: read of LBA 12 failed in the image: UNC"));
    // Sectors still in the file read as before.
    lba_command(0, 0, 0x20, 7, 1);
    EXPECT_EQ(read_data(0, 512), pattern(7 * 512, 512));
}

TEST_F(AtaDisk, CopiesAnHfsVolumeThroughTheChannel)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    constexpr uint32_t kBlocks = 1600;
    // A chunk is 32768 bytes, one full descriptor, and 1600 blocks make 25 chunks.
    constexpr uint8_t kChunk = 64;
    std::string text = "Bytes that crossed the ATA channel, by DMA and by PIO.\n";
    hfstest::Volumes volumes = hfstest::source_and_target(dir, text, kBlocks * 512);
    std::vector<uint8_t> source_bytes = tqtest::read_file(volumes.source);
    attach_disk(0, volumes.source);
    image_t *copy = attach_disk(1, volumes.target);
    ASSERT_NE(copy, nullptr);

    for (uint32_t lba = 0; lba < kBlocks; lba += kChunk) {
        SCOPED_TRACE(lba);
        dma_program(false, kChunk * 512);
        lba_command(0, 0, 0xC8, lba, kChunk);
        run_us(100);
        ASSERT_EQ(r(0, STATUS), 0x50);
        std::vector<uint8_t> chunk(ram(kBuf), ram(kBuf + kChunk * 512));
        // Odd chunks are written by DMA and even ones by PIO, so the copy has crossed both paths.
        // The DMA write sends the buffer the read has just filled.
        if (lba / kChunk % 2) {
            dma_program(true, kChunk * 512);
            lba_command(0, 1, 0xCA, lba, kChunk);
            run_us(100);
        } else {
            lba_command(0, 1, 0x30, lba, kChunk);
            write_data(0, chunk);
        }
        ASSERT_EQ(r(0, STATUS), 0x50);
    }
    std::vector<uint8_t> written = image_bytes(copy, 0, kBlocks * 512);
    EXPECT_EQ(written, source_bytes);
    hfstest::expect_source_volume(dir, written, text);
}

// The machine's parts in the order a board saves them, and everything built
// again from the checkpoint.
TEST_F(AtaDisk, ACheckpointMidTransferContinues)
{
    patterned(0, 64);
    lba_command(0, 0, 0x20, 8, 3);
    // Stops 200 bytes into the second of three sectors: 712 of 1536 bytes are taken and 824 are
    // left.
    read_data(0, 512 + 200);
    std::string path = dir.file("ata.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    image_set_checkpoint_index(table.items[0], 0);
    ata_checkpoint(ata, out);
    ASSERT_TRUE(ckpt_close(out));
    // Read from the old controller after the save, as the answer the restored one must repeat from
    // byte 712.
    std::vector<uint8_t> rest = read_data(0, 1536 - 712);

    ata_delete(ata);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    // Stored back in the fixture's ata, so the register helpers and the teardown work on the
    // restored controller.
    ata = ata_init(&machine, in, dma, kBothChannels);
    ASSERT_TRUE(ckpt_close(in));
    ASSERT_NE(ata, nullptr);
    // Read through ALT, so the check of DRQ acknowledges nothing.
    EXPECT_EQ(r(0, ALT), 0x58);
    EXPECT_EQ(read_data(0, 1536 - 712), rest);
    EXPECT_EQ(rest, pattern(8 * 512 + 712, 1536 - 712));
    EXPECT_EQ(r(0, STATUS), 0x50);
}

TEST_F(AtaDisk, EjectTakesTheDiskOffTheBus)
{
    patterned(0, 8);
    EXPECT_EQ(ata_unit_type(ata, 0), 1);
    EXPECT_TRUE(ata_bay_query(ata, 0));
    EXPECT_NE(ata_bay_medium(ata, 0), nullptr);
    EXPECT_EQ(ata_bay_eject(ata, 0), 0);
    EXPECT_EQ(ata_unit_type(ata, 0), 0);
    EXPECT_FALSE(ata_bay_query(ata, 0));
    // The eject also takes the image out of the machine's table.
    EXPECT_EQ(table.items[0], nullptr);
    EXPECT_EQ(r(0, STATUS), 0x7F);
    // An empty unit and a unit out of range both answer -1.
    EXPECT_EQ(ata_bay_eject(ata, 0), -1);
    EXPECT_EQ(ata_bay_eject(ata, 4), -1);
}

}  // namespace
