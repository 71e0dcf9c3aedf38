// The ATAPI packet path: a CD-ROM drive on the controller's "atapi" bus
// answering PACKET commands through the task file, its data by PIO chunks
// and by DBDMA, an ISO 9660 image made by genisoimage read back through
// READ(10) and READ TOC, and the sense of a drive without a disc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ata_fixture.h"

namespace {

using namespace atatest;

constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kBuf = 0x10000;
constexpr int kCh = 1;  // unit 2: channel 1, device 0

class Atapi : public Ata {
protected:
    std::vector<uint8_t> iso;
    image_t *disc = nullptr;

    // An ISO 9660 image of one file, made by genisoimage, in the drive at unit 2.
    void insert_iso()
    {
        std::string root = dir.file("root");
        std::string out;
        ASSERT_EQ(tqtest::run("mkdir -p " + root, &out), 0);
        std::vector<uint8_t> text(5000);
        for (size_t i = 0; i < text.size(); i++)
            text[i] = (uint8_t)('a' + i % 26);
        tqtest::write_file(root + "/README.TXT", text);
        std::string path = dir.file("disc.iso");
        ASSERT_EQ(tqtest::run("genisoimage -quiet -V ATATEST -o " + path + " " + root, &out), 0)
            << out;
        iso = tqtest::read_file(path);
        disc = image_open_readonly(path.c_str());
        ASSERT_NE(disc, nullptr);
        cdrom_drive(2);
        ASSERT_EQ(attach_image(2, disc, 2), 0);
        // The new disc is announced by a UNIT ATTENTION on the first packet.
        packet({0x00, 0, 0, 0, 0, 0}, 0);
        EXPECT_EQ(r(kCh, ERROR), 0x60);
        EXPECT_EQ(r(kCh, STATUS), 0x41);
    }
    // A PACKET with the byte-count limit; dma sets features bit 0.
    void packet(const std::vector<uint8_t> &cdb, uint16_t limit, bool dma = false)
    {
        w(kCh, SELECT, 0x00);
        w(kCh, FEATURES, dma ? 1 : 0);
        w(kCh, LCYL, (uint8_t)limit);
        w(kCh, HCYL, (uint8_t)(limit >> 8));
        w(kCh, COMMAND, 0xA0);
        EXPECT_EQ(r(kCh, ALT), 0x48);
        EXPECT_EQ(r(kCh, NSECT), 0x01);
        std::vector<uint8_t> bytes(cdb);
        bytes.resize(12);
        write_data(kCh, bytes);
    }
    // Every PIO chunk of the answer; the chunk sizes go to sizes.
    std::vector<uint8_t> pio_answer(std::vector<uint32_t> *sizes = nullptr)
    {
        std::vector<uint8_t> out;
        while (r(kCh, STATUS) == 0x48 && r(kCh, NSECT) == 2) {
            uint32_t n = r(kCh, LCYL) | r(kCh, HCYL) << 8;
            if (sizes)
                sizes->push_back(n);
            std::vector<uint8_t> chunk = read_data(kCh, n);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }
    static std::vector<uint8_t> read10(uint32_t lba, uint16_t blocks)
    {
        return {0x28,         0, (uint8_t)(lba >> 24),   (uint8_t)(lba >> 16), (uint8_t)(lba >> 8),
                (uint8_t)lba, 0, (uint8_t)(blocks >> 8), (uint8_t)blocks,      0};
    }
    void expect_good_end()
    {
        EXPECT_EQ(r(kCh, NSECT), 3);
        EXPECT_EQ(r(kCh, ERROR), 0);
        EXPECT_EQ(r(kCh, STATUS), 0x50);
    }
};

TEST_F(Atapi, ReadTenDeliversTheIsoInChunksOfTheLimit)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    insert_iso();
    struct Case {
        uint32_t lba;
        uint16_t blocks, limit;
        std::vector<uint32_t> chunks;
    };
    const Case cases[] = {
        {16, 1, 512, {512, 512, 512, 512}},  // the primary volume descriptor
        {16, 1, 1001, {1000, 1000, 48}},     // an odd limit is made even
        {0, 40, 0, {0xFFFE, 40 * 2048 - 0xFFFE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        lines.clear();
        packet(read10(c.lba, c.blocks), c.limit);
        std::vector<uint32_t> sizes;
        std::vector<uint8_t> data = pio_answer(&sizes);
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(raised(14), (int)c.chunks.size() + 1);  // each chunk, and the end
        ASSERT_EQ(data.size(), c.blocks * 2048u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), iso.begin() + c.lba * 2048));
        expect_good_end();
    }
    std::vector<uint8_t> pvd(iso.begin() + 16 * 2048, iso.begin() + 17 * 2048);
    EXPECT_EQ(std::string(pvd.begin() + 1, pvd.begin() + 6), "CD001");
    EXPECT_EQ(std::string(pvd.begin() + 40, pvd.begin() + 47), "ATATEST");
}

TEST_F(Atapi, ReadTocShowsOneDataTrackAndTheLeadOut)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    insert_iso();
    packet({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 0);
    std::vector<uint8_t> toc = pio_answer();
    ASSERT_EQ(toc.size(), 20u);
    EXPECT_EQ(toc[2], 1);  // first and last track
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(toc[6], 1);
    EXPECT_EQ(toc[5] & 0x04, 0x04);  // a data track
    EXPECT_EQ((toc[8] << 24 | toc[9] << 16 | toc[10] << 8 | toc[11]), 0);
    EXPECT_EQ(toc[14], 0xAA);
    uint32_t lead_out = toc[16] << 24 | toc[17] << 16 | toc[18] << 8 | toc[19];
    EXPECT_EQ(lead_out, iso.size() / 2048);
    expect_good_end();
}

TEST_F(Atapi, DmaPacketsMoveThroughDbdma)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    insert_iso();
    put(kProg, DBDMA_INPUT_LAST, 3 * 2048, kBuf);
    put(kProg + 16, DBDMA_STOP, 0);
    start(12, kProg);
    packet(read10(17, 3), 0, true);
    EXPECT_EQ(r(kCh, NSECT), 2);
    run_us(100);
    EXPECT_EQ(std::vector<uint8_t>(ram(kBuf), ram(kBuf + 3 * 2048)),
              std::vector<uint8_t>(iso.begin() + 17 * 2048, iso.begin() + 20 * 2048));
    expect_good_end();
}

// MODE SELECT's parameter list goes out by PIO and changes the block size
// the following READ(10) uses.
TEST_F(Atapi, DataOutPacketsReachTheTarget)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    insert_iso();
    packet({0x15, 0x10, 0, 0, 12, 0}, 12);
    EXPECT_TRUE(ata_irq_level(ata, kCh));  // the guest is asked for the data
    EXPECT_EQ(r(kCh, NSECT), 0);
    EXPECT_EQ(r(kCh, LCYL), 12);
    EXPECT_EQ(r(kCh, STATUS), 0x48);
    write_data(kCh, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
    expect_good_end();

    packet(read10(64, 1), 0);
    std::vector<uint8_t> data = pio_answer();
    ASSERT_EQ(data.size(), 512u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), iso.begin() + 64 * 512));
    expect_good_end();
}

// A response half delivered travels in the checkpoint and continues.
TEST_F(Atapi, ACheckpointMidResponseContinues)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    insert_iso();
    packet(read10(16, 2), 1024);
    std::vector<uint8_t> first = read_data(kCh, 1024);
    std::string path = dir.file("atapi.ckpt");
    for (int i = 0; i < table.count; i++)
        image_set_checkpoint_index(table.items[i], i);
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    ata_checkpoint(ata, out);
    ASSERT_TRUE(ckpt_close(out));

    ata_delete(ata);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    ata = ata_init(&machine, in, dma, kBothChannels);
    ASSERT_TRUE(ckpt_close(in));
    ASSERT_NE(ata, nullptr);
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> rest = pio_answer(&sizes);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1024, 1024, 1024}));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, std::vector<uint8_t>(iso.begin() + 16 * 2048, iso.begin() + 18 * 2048));
    expect_good_end();
}

TEST_F(Atapi, IdentityAndSignatureOfTheDrive)
{
    cdrom_drive(2);
    EXPECT_EQ(ata_unit_type(ata, 2), 2);
    EXPECT_EQ(r(kCh, LCYL), 0x14);
    EXPECT_EQ(r(kCh, HCYL), 0xEB);
    EXPECT_EQ(r(kCh, STATUS), 0x00);

    w(kCh, COMMAND, 0xEC);  // IDENTIFY DEVICE is refused with the signature
    EXPECT_EQ(r(kCh, ERROR), 0x04);
    EXPECT_EQ(r(kCh, LCYL), 0x14);
    EXPECT_EQ(r(kCh, HCYL), 0xEB);
    EXPECT_EQ(r(kCh, STATUS), 0x41);

    w(kCh, COMMAND, 0xA1);
    EXPECT_EQ(r(kCh, STATUS), 0x58);
    std::vector<uint8_t> d = read_data(kCh, 512);
    EXPECT_EQ(d[0] | d[1] << 8, 0x85C0);
    std::string model;
    for (int i = 27; i < 47; i++) {
        model += (char)d[2 * i + 1];
        model += (char)d[2 * i];
    }
    EXPECT_EQ(model, "TQ ATAPI CD-ROM                         ");
    EXPECT_EQ(d[106] | d[107] << 8, 6);  // word 53
    EXPECT_EQ(r(kCh, STATUS), 0x50);

    w(kCh, COMMAND, 0x08);  // DEVICE RESET: the signature, no interrupt
    EXPECT_FALSE(ata_irq_level(ata, kCh));
    EXPECT_EQ(r(kCh, NSECT), 1);
    EXPECT_EQ(r(kCh, HCYL), 0xEB);
    w(kCh, COMMAND, 0x20);  // a disk command aborts
    EXPECT_EQ(r(kCh, STATUS), 0x41);
}

// IDENTIFY PACKET DEVICE word by word: the capabilities, the PIO and
// multiword timings through word 68, the supported standards, and nothing
// else.
TEST_F(Atapi, IdentifyPacketDeviceWords)
{
    cdrom_drive(2);
    w(kCh, COMMAND, 0xA1);
    std::vector<uint8_t> d = read_data(kCh, 512);
    ASSERT_EQ(d.size(), 512u);
    auto word = [&](int i) { return d[2 * i] | d[2 * i + 1] << 8; };
    auto text = [&](int first, int count) {
        std::string s;
        for (int i = first; i < first + count; i++) {
            s += (char)d[2 * i + 1];
            s += (char)d[2 * i];
        }
        return s;
    };
    const std::pair<int, int> words[] = {{0, 0x85C0}, {49, 0x0300}, {51, 0x0200}, {52, 0x0200},
                                         {53, 6},     {63, 0x0007}, {64, 3},      {65, 120},
                                         {66, 120},   {67, 120},    {68, 120},    {80, 0x001E}};
    for (const auto &[i, value] : words)
        EXPECT_EQ(word(i), value) << "word " << i;
    EXPECT_EQ(text(23, 4), "1.0     ");
    EXPECT_EQ(text(10, 10).substr(0, 4), "TQCD");
    for (int i = 0; i < 256; i++) {
        bool named = (i >= 10 && i <= 19) || (i >= 23 && i <= 46);
        for (const auto &[n, value] : words)
            named |= n == i;
        if (!named) {
            EXPECT_EQ(word(i), 0) << "word " << i;
        }
    }
}

TEST_F(Atapi, NoDiscGivesNotReadyAndItsSense)
{
    cdrom_drive(2);
    packet({0x00, 0, 0, 0, 0, 0}, 0);  // TEST UNIT READY
    EXPECT_EQ(r(kCh, NSECT), 3);
    EXPECT_EQ(r(kCh, ERROR), 0x20);
    EXPECT_EQ(r(kCh, STATUS), 0x41);
    packet({0x03, 0, 0, 0, 18, 0}, 0);  // REQUEST SENSE
    std::vector<uint8_t> sense = pio_answer();
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[2] & 0x0F, 2);
    EXPECT_EQ(sense[12], 0x3A);
    expect_good_end();
}

TEST_F(Atapi, UnitsFollowTheAtapiBus)
{
    if (!tqtest::have("/usr/bin/genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    EXPECT_EQ(ata_unit_type(ata, 2), 0);
    EXPECT_EQ(r(kCh, STATUS), 0x7F);  // neither unit of the channel is present
    insert_iso();
    EXPECT_EQ(ata_unit_type(ata, 2), 2);
    EXPECT_EQ(ata_unit_type(ata, 3), 0);
    EXPECT_TRUE(ata_bay_query(ata, 2));
    EXPECT_EQ(ata_bay_medium(ata, 2), disc);
    w(kCh, SELECT, 0x10);
    EXPECT_EQ(r(kCh, STATUS), 0x00);  // device 1 absent, device 0 present
    w(kCh, SELECT, 0x00);

    // Ejecting the disc keeps the drive; a locked disc stays.
    scsi_set_medium_locked(ata_atapi_bus(ata), 2, true);
    EXPECT_EQ(ata_bay_eject(ata, 2), -2);
    scsi_set_medium_locked(ata_atapi_bus(ata), 2, false);
    EXPECT_EQ(ata_bay_eject(ata, 2), 0);
    EXPECT_EQ(ata_unit_type(ata, 2), 2);
    EXPECT_FALSE(ata_bay_query(ata, 2));
    EXPECT_EQ(ata_bay_eject(ata, 2), -1);
}

}  // namespace
