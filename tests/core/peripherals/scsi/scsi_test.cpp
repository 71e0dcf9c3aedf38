// The SCSI bus and its command engine driven through the whole-transaction
// calls a controller uses: the command set with its status and sense, the
// CD-ROM targets of the model table, media, bus reset, checkpoints and the
// MESSAGE OUT negotiation buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

struct Reply {
    // The status call also returns -1 outside the status phase, so a command that never finished
    // cannot pass for status 0 or 2.
    int status = -1;
    std::vector<uint8_t> data;
};

// Plain ints rather than bytes, so that the -1 triple sense() returns for a short reply differs
// from every sense a drive can send.
struct Sense {
    int key, asc, ascq;
    bool operator==(const Sense &o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
};

// Lets gtest print a mismatch readably: {14, 0x1D, 0} becomes 14/$1d/$0, with the key in decimal
// and the rest in hex.
std::ostream &operator<<(std::ostream &os, const Sense &s)
{
    return os << s.key << "/$" << std::hex << s.asc << "/$" << s.ascq << std::dec;
}

class ScsiBus : public ::testing::Test {
protected:
    // Owns the images; the bus only refers to them. A bus restored from a checkpoint finds its
    // images again through this table.
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    tqtest::TempDir dir;

    void SetUp() override
    {
        bus = scsi_init(nullptr, nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
    }
    void TearDown() override
    {
        // The bus goes first because its devices still refer to the images closed below. An
        // ejected image has left a null entry, which the loop passes over the same way.
        scsi_delete(bus);
        for (image_t *&image : table.items) {
            image_close(image);
            image = nullptr;
        }
    }

    // A hard disk of blocks zeroed 512-byte blocks at id, owned by the table.
    image_t *add_disk(int id, uint64_t blocks, bool read_only = false)
    {
        image_t *image = image_new_blank(IMAGE_KIND_HD, blocks, nullptr);
        // Entries are only appended, so the first image a test adds is items[0].
        table.items[table.count++] = image;
        scsi_attach_device(bus, id, "TQ", "DISK", "1.00", image, SCSI_TYPE_HD, 512, read_only);
        return image;
    }

    // A CD-ROM drive of model id at slot, with a sparse image of blocks 2048-byte blocks.
    image_t *add_cdrom(int slot, const char *model, uint64_t blocks)
    {
        // The name must be one the model table knows, as the row is dereferenced below without a
        // check.
        const scsi_cdrom_model_t *row = scsi_cdrom_model_find(model);
        scsi_attach_cdrom_drive(bus, slot, row);
        // With 0 blocks the drive stays attached but empty, which is how the tests get a drive
        // without a medium.
        if (!blocks)
            return nullptr;
        std::string path = dir.file(std::string(model) + ".iso");
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // Sets the length without writing data: 650000 blocks make a file of about 1.3 GB that
        // reads as zeros and takes hardly any disk space.
        EXPECT_EQ(ftruncate(fileno(f), (off_t)(blocks * 2048)), 0);
        fclose(f);
        image_t *image = image_open_readonly(path.c_str());
        EXPECT_NE(image, nullptr);
        table.items[table.count++] = image;
        // Inserting the medium leaves a unit attention pending on the drive. Tests that do not
        // want it in their first command call sense() beforehand.
        scsi_attach_device(bus, slot, row->vendor, row->product, row->revision, image,
                           SCSI_TYPE_CDROM, row->block_size, true);
        return image;
    }

    // One command through selection, CDB, data, status and message.
    Reply run(int id, std::vector<uint8_t> cdb, const std::vector<uint8_t> &out = {})
    {
        Reply r;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_EQ(scsi_bus_select(bus, id), 1);
        // The last CDB byte starts the command, so cdb must have exactly the length its opcode
        // calls for. With fewer bytes the bus stays in the command phase and the status reads as
        // -1.
        for (uint8_t b : cdb)
            scsi_bus_write(bus, b);
        // A refused write goes straight to status, and its data is then not sent. When the phase
        // is entered, out has to supply the whole transfer.
        if (scsi_bus_phase(bus) == SCSI_PHASE_DATA_OUT)
            for (uint8_t b : out)
                scsi_bus_write(bus, b);
        uint8_t b = 0;
        // Returns false at once when the command has no data to send, which leaves r.data empty.
        while (scsi_bus_data_in(bus, &b))
            r.data.push_back(b);
        // Reading the status is what moves the bus on to MESSAGE IN, so it has to come before the
        // message. Message 0 is COMMAND COMPLETE.
        r.status = scsi_bus_read_status(bus);
        EXPECT_EQ(scsi_bus_read_message(bus), 0);
        scsi_bus_release(bus);
        return r;
    }

    // REQUEST SENSE for 18 bytes. Reading the sense also clears it, so a second call in a row
    // gives 0/0/0.
    Sense sense(int id)
    {
        Reply r = run(id, {0x03, 0, 0, 0, 18, 0});
        EXPECT_EQ(r.status, 0);
        // The additional sense qualifier is byte 13, so at least 14 bytes are needed.
        if (r.data.size() < 14)
            return {-1, -1, -1};
        return {r.data[2], r.data[12], r.data[13]};
    }

    // Status 2 with that sense, or status 0 when key is 0.
    void expect_outcome(const Reply &r, int id, Sense want, const std::string &what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(r.status, want.key ? 2 : 0);
        // The sense must be fetched before any other command goes to this id, because it describes
        // the last failure. For a key of 0 only the status is checked.
        if (want.key) {
            EXPECT_EQ(sense(id), want);
        }
    }
};

// Big-endian. The caller must make sure that d holds four bytes from at on. The cast comes before
// the shift so that a top byte of $80 or more does not overflow an int.
uint32_t be32(const std::vector<uint8_t> &d, size_t at)
{
    return (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 | d[at + 3];
}

TEST_F(ScsiBus, CommandSetStatusAndSense)
{
    // The last block is 2047, or $7FF, the address the edge cases below use.
    add_disk(0, 2048);  // 1 MiB
    add_disk(1, 64, true);
    struct Case {
        const char *what;
        int id;
        std::vector<uint8_t> cdb;
        Sense want;
        // Bytes expected in DATA IN. The allocation length only caps a reply and does not pad it:
        // EVPD page $C7 asked for 255 bytes gives its 117.
        size_t data;
    };
    // Edges worked out: READ(10) at $7FF for 1 block ends at 2048 and passes, for 2 it ends at
    // 2049 and gets 5/$21. SEEK(6) to $800 is the first address outside. READ(12) asks for $10000
    // blocks, one more than the 65535 limit, and is refused for its length (5/$24), not its
    // address. The LUN sits in the top three bits of CDB byte 1, so $20 is LUN 1, and LINK is bit
    // 0 of the last byte.
    const Case cases[] = {
        {"TEST UNIT READY", 0, {0x00, 0, 0, 0, 0, 0}, {0, 0, 0}, 0},
        {"unknown opcode", 0, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0x20, 0}, 0},
        {"READ(10) of the last block", 0, {0x28, 0, 0, 0, 0x07, 0xFF, 0, 0, 1, 0}, {0, 0, 0}, 512},
        {"READ(10) one block further", 0, {0x28, 0, 0, 0, 0x07, 0xFF, 0, 0, 2, 0}, {5, 0x21, 0}, 0},
        {"READ(10) of no blocks", 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, 0},
        {"READ(6) with a length of 0 reads 256", 0, {0x08, 0, 0, 0, 0, 0}, {0, 0, 0}, 256 * 512},
        {"READ(6) with LINK", 0, {0x08, 0, 0, 0, 1, 1}, {5, 0x20, 0}, 0},
        {"READ(6) of LUN 1", 0, {0x08, 0x20, 0, 0, 1, 0}, {5, 0x20, 0}, 0},
        {"READ(12) of 65536 blocks", 0, {0xA8, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {5, 0x24, 0}, 0},
        {"READ(12) of 2 blocks", 0, {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, {0, 0, 0}, 1024},
        {"WRITE(6) to a read-only disk", 1, {0x0A, 0, 0, 0, 1, 0}, {7, 0x27, 0}, 0},
        {"FORMAT UNIT of a read-only disk", 1, {0x04, 0, 0, 0, 0, 0}, {7, 0x27, 0}, 0},
        {"SEEK(10) inside", 0, {0x2B, 0, 0, 0, 0x07, 0xFF, 0, 0, 0, 0}, {0, 0, 0}, 0},
        {"SEEK(6) outside", 0, {0x0B, 0, 0x08, 0, 0, 0}, {5, 0x21, 0}, 0},
        {"audio command", 0, {0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0x30, 0}, 0},
        {"READ TOC to a hard disk", 0, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, {5, 0x20, 0}, 0},
        {"INQUIRY of 5 bytes", 0, {0x12, 0, 0, 0, 5, 0}, {0, 0, 0}, 5},
        {"INQUIRY of 0 bytes", 0, {0x12, 0, 0, 0, 0, 0}, {0, 0, 0}, 0},
        {"INQUIRY of EVPD page $C7", 0, {0x12, 1, 0xC7, 0, 255, 0}, {0, 0, 0}, 117},
        {"INQUIRY of EVPD page $80", 0, {0x12, 1, 0x80, 0, 255, 0}, {5, 0x24, 0}, 0},
        {"VERIFY without byte check", 0, {0x2F, 0, 0, 0, 0, 0, 0, 0, 8, 0}, {0, 0, 0}, 0},
        {"VERIFY beyond the end", 0, {0x2F, 0, 0, 0, 0x07, 0xFF, 0, 0, 2, 0}, {5, 0x21, 0}, 0},
    };
    for (const Case &c : cases) {
        Reply r = run(c.id, c.cdb);
        EXPECT_EQ(r.data.size(), c.data) << c.what;
        expect_outcome(r, c.id, c.want, c.what);
    }
}

TEST_F(ScsiBus, HardDiskIdentityCapacityAndModePages)
{
    add_disk(0, 2048);
    add_disk(2, 81920);  // 40 MiB
    Reply inquiry = run(0, {0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(inquiry.data.size(), 36u);
    EXPECT_EQ(inquiry.data[0], 0);
    EXPECT_EQ(inquiry.data[2], 1);
    // Additional length: the 36 bytes less the first 5.
    EXPECT_EQ(inquiry.data[4], 31);
    // Vendor, product and revision are padded with spaces to 8, 16 and 4 characters.
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.end()),
              "TQ      DISK            1.00");

    Reply capacity = run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(capacity.data.size(), 8u);
    // READ CAPACITY gives the address of the last block, not the number of blocks.
    EXPECT_EQ(be32(capacity.data, 0), 2047u);
    EXPECT_EQ(be32(capacity.data, 4), 512u);

    Reply all = run(2, {0x1A, 0, 0x3F, 0, 255, 0});
    // Header 4, block descriptor 8, then pages of 12, 24, 24 and 22 bytes. The length byte does
    // not count itself, hence 93.
    ASSERT_EQ(all.data.size(), 94u);
    EXPECT_EQ(all.data[0], 93);
    // Skips the header, the block descriptor and the 12-byte page that comes first.
    const uint8_t *format = &all.data[4 + 8 + 12];
    const uint8_t *geometry = format + 24;
    EXPECT_EQ(format[0], 0x03);
    EXPECT_EQ(format[10] << 8 | format[11], 63);  // sectors per track
    EXPECT_EQ(geometry[0], 0x04);
    // 81920 blocks / (63 sectors * 16 heads) = 81.27, rounded down.
    EXPECT_EQ(geometry[2] << 16 | geometry[3] << 8 | geometry[4], 81);  // cylinders
    EXPECT_EQ(geometry[5], 16);                                         // heads
    // The next page follows the 24 bytes of geometry; its 20 characters start after a 2-byte page
    // header.
    EXPECT_EQ(std::string(geometry + 24 + 2, geometry + 24 + 22), "APPLE COMPUTER, INC.");
}

TEST_F(ScsiBus, WritesLandInTheImageAndVerifyCompares)
{
    image_t *image = add_disk(0, 64);
    std::vector<uint8_t> blocks(1024);
    // Neighbouring bytes differ by 7, so data shifted by a byte would not compare equal.
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = (uint8_t)(i * 7 + 3);
    Reply w = run(0, {0x2A, 0, 0, 0, 0, 10, 0, 0, 2, 0}, blocks);
    EXPECT_EQ(w.status, 0);
    std::vector<uint8_t> back(1024);
    // Reads the image directly, so that a mistake made alike in the bus's write and read paths
    // cannot cancel out.
    ASSERT_EQ(image_read_data(image, 10 * 512, back.data(), back.size()), back.size());
    EXPECT_EQ(back, blocks);
    Reply r = run(0, {0x08, 0, 0, 10, 2, 0});
    EXPECT_EQ(r.data, blocks);

    // WRITE AND VERIFY is a WRITE(10).
    Reply wv = run(0, {0x2E, 0, 0, 0, 0, 20, 0, 0, 2, 0}, blocks);
    EXPECT_EQ(wv.status, 0);
    EXPECT_EQ(run(0, {0x28, 0, 0, 0, 0, 20, 0, 0, 2, 0}).data, blocks);

    // Bit 1 of byte 1 asks for a byte check: VERIFY then takes the blocks in DATA OUT and compares
    // them, instead of only checking the range.
    EXPECT_EQ(run(0, {0x2F, 2, 0, 0, 0, 10, 0, 0, 2, 0}, blocks).status, 0);
    std::vector<uint8_t> differs = blocks;
    // Byte 612 of the transfer, so the comparison has to go on past the first block to find it.
    differs[512 + 100] ^= 1;
    Reply v = run(0, {0x2F, 2, 0, 0, 0, 10, 0, 0, 2, 0}, differs);
    expect_outcome(v, 0, {14, 0x1D, 0}, "VERIFY with one differing byte in the second block");
}

TEST_F(ScsiBus, MissingDevicesAndMedia)
{
    // An empty id, an id out of range and a null bus all fail to select, and the bus stays free.
    EXPECT_EQ(scsi_bus_select(bus, 3), 0);
    EXPECT_EQ(scsi_bus_select(bus, 8), 0);
    EXPECT_EQ(scsi_bus_select(nullptr, 0), 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);

    add_disk(0, 64);
    // 1 means a medium came out, 0 that there was none, and -1 that the id has no drive.
    ASSERT_EQ(scsi_eject(bus, 0), 1);
    EXPECT_EQ(table.items[0], nullptr);  // the table let go of it
    // Ejecting takes the medium only; the device still answers selection and INQUIRY.
    EXPECT_EQ(scsi_slot_type(bus, 0, nullptr), SCSI_TYPE_HD);
    EXPECT_EQ(scsi_eject(bus, 0), 0);
    EXPECT_EQ(scsi_eject(bus, 7), -1);
    expect_outcome(run(0, {0x00, 0, 0, 0, 0, 0}), 0, {2, 0x3A, 0}, "TEST UNIT READY, no medium");
    expect_outcome(run(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 0, {2, 0x3A, 0}, "READ, no medium");
    EXPECT_EQ(run(0, {0x12, 0, 0, 0, 36, 0}).data.size(), 36u);
    // The opcode is checked before the medium, so an unknown command does not report 2/$3A here.
    expect_outcome(run(0, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, {5, 0x20, 0},
                   "unknown, no medium");

    add_cdrom(3, "applecd", 0);
    add_cdrom(4, "applecd300iplus", 0);
    // The sense for an empty drive depends on the model.
    expect_outcome(run(3, {0x00, 0, 0, 0, 0, 0}), 3, {2, 0xB0, 0}, "AppleCD SC Plus, empty");
    expect_outcome(run(4, {0x00, 0, 0, 0, 0, 0}), 4, {2, 0x3A, 0}, "AppleCD 300i Plus, empty");
    expect_outcome(run(4, {0x1B, 0, 0, 0, 1, 0}), 4, {2, 0x3A, 0}, "start without a medium");
}

TEST_F(ScsiBus, CdromUnitAttentionTocAndModePages)
{
    add_cdrom(3, "applecd600i", 650000);
    Reply inquiry = run(3, {0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(inquiry.data.size(), 36u);
    EXPECT_EQ(inquiry.data[0], 5);
    EXPECT_EQ(inquiry.data[1], 0x80);
    EXPECT_EQ(inquiry.data[2], 2);
    EXPECT_EQ(inquiry.data[3], 2);
    EXPECT_EQ(inquiry.data[7], 0x18);
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.end()),
              "MATSHITACD-ROM CR-8005A 4.0i");

    // The INQUIRY above was answered normally and left the unit attention pending for this
    // command.
    expect_outcome(run(3, {0x00, 0, 0, 0, 0, 0}), 3, {6, 0x28, 0}, "first command after insert");
    EXPECT_EQ(sense(3), (Sense{0, 0, 0}));
    EXPECT_EQ(run(3, {0x00, 0, 0, 0, 0, 0}).status, 0);

    Reply toc = run(3, {0x43, 2, 0, 0, 0, 0, 0, 0, 255, 0});
    // A 4-byte header and two 8-byte descriptors, track 1 and the lead-out ($AA). The length field
    // leaves out its own two bytes, hence 18.
    ASSERT_EQ(toc.data.size(), 20u);
    EXPECT_EQ(toc.data[1], 18);
    EXPECT_EQ(toc.data[14], 0xAA);
    // Lead-out as minute, second, frame: 650000 + 150 = 650150 frames, at 75 a second 8668 seconds
    // and 50 frames, so 144:28:50.
    EXPECT_EQ(toc.data[17], 144);
    EXPECT_EQ(toc.data[18], 28);
    EXPECT_EQ(toc.data[19], 50);
    // Starting at $AA leaves out track 1: 4 + 8 bytes.
    Reply lead_out = run(3, {0x43, 2, 0, 0, 0, 0, 0xAA, 0, 255, 0});
    EXPECT_EQ(lead_out.data.size(), 12u);
    expect_outcome(run(3, {0x43, 0, 0, 0, 0, 0, 2, 0, 255, 0}), 3, {5, 0x24, 0}, "track 2");
    EXPECT_EQ(run(3, {0x43, 0, 2, 0, 0, 0, 0, 0, 255, 0}).data.size(), 48u);
    // The top two bits of the last byte choose the type, here 1, the lead-out. It comes in BCD,
    // where minute 144 keeps only its last two digits, $44.
    EXPECT_EQ(run(3, {0xC1, 0, 0, 0, 0, 0, 0, 0, 4, 0x40}).data,
              (std::vector<uint8_t>{0x44, 0x28, 0x50, 0x00}));

    Reply sense6 = run(3, {0x1A, 0, 0x3F, 0, 255, 0});
    ASSERT_EQ(sense6.data.size(), 104u);
    EXPECT_EQ(sense6.data[0], 103);
    Reply sense10 = run(3, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255, 0});
    // The header has 8 bytes instead of 4; the other 12 extra bytes are page data that the 6-byte
    // form does not return.
    ASSERT_EQ(sense10.data.size(), 120u);
    EXPECT_EQ(sense10.data[0] << 8 | sense10.data[1], 118);
    expect_outcome(run(3, {0x1A, 0, 0x2A, 0, 255, 0}), 3, {5, 0x24, 0}, "page $2A in 6 bytes");
}

// The read-only information commands of a CD-ROM drive, byte for byte.
TEST_F(ScsiBus, CdromHeaderSubchannelAndTocForms)
{
    add_cdrom(3, "applecd600i", 650000);  // lead-out at 144:28:50
    // Clears the unit attention of the insert, so that the first case below gets status 0.
    sense(3);
    using Bytes = std::vector<uint8_t>;
    // One 11-byte entry of the full TOC, with its address in minutes, seconds and frames.
    const auto desc = [](uint8_t point, uint8_t m, uint8_t sec, uint8_t f) {
        return Bytes{1, 0x14, 0, point, 0, 0, 0, 0, m, sec, f};
    };
    // 46 = 2 + 4 * 11, as the length leaves out its own two bytes. The entries give first track,
    // last track, lead-out and the start of track 1, which is 0:2:0 because block 0 lies 150
    // frames in.
    Bytes full = {0, 46, 1, 1};
    for (const Bytes &d :
         {desc(0xA0, 1, 0, 0), desc(0xA1, 1, 0, 0), desc(0xA2, 144, 28, 50), desc(1, 0, 2, 0)})
        full.insert(full.end(), d.begin(), d.end());
    // With the MSF bit, block 16 is frame 166, or 0:2:16. Format 1 can also be chosen by $40 in
    // the last CDB byte while byte 2 is 0. Format 2 gives times with or without the MSF bit, so
    // both cases share one reply. Replies shorter than the allocation length come back unpadded.
    const struct {
        const char *what;
        Bytes cdb, reply;
    } cases[] = {
        {"READ HEADER, LBA",
         {0x44, 0, 0, 1, 0x23, 0x45, 0, 0, 8, 0},
         {1, 0, 0, 0, 0, 1, 0x23, 0x45}},
        {"READ HEADER, MSF", {0x44, 2, 0, 0, 0, 16, 0, 0, 8, 0}, {1, 0, 0, 0, 0, 0, 2, 16}},
        {"READ SUB-CHANNEL", {0x42, 0, 0x40, 1, 0, 0, 0, 0, 16, 0}, {0, 0x15, 0, 0}},
        {"READ TOC format 1",
         {0x43, 0, 1, 0, 0, 0, 0, 0, 255, 0},
         {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
        {"READ TOC format 1, MSF",
         {0x43, 2, 1, 0, 0, 0, 0, 0, 255, 0},
         {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0}},
        {"READ TOC format 1 from byte 9",
         {0x43, 0, 0, 0, 0, 0, 0, 0, 255, 0x40},
         {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
        {"READ TOC format 2", {0x43, 0, 2, 0, 0, 0, 0, 0, 255, 0}, full},
        {"READ TOC format 2, MSF", {0x43, 2, 2, 0, 0, 0, 0, 0, 255, 0}, full},
        {"Apple TOC type 0", {0xC1, 0, 0, 0, 0, 0, 0, 0, 4, 0x00}, {1, 1, 0, 0}},
        {"Apple TOC type 2", {0xC1, 0, 0, 0, 0, 0, 0, 0, 10, 0x80}, {0x14, 0, 2, 0, 0x14, 0, 2, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = run(3, c.cdb);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.data, c.reply);
    }
    expect_outcome(run(3, {0x43, 0, 3, 0, 0, 0, 0, 0, 255, 0}), 3, {5, 0x24, 0}, "TOC format 3");
    expect_outcome(run(3, {0xC1, 0, 0, 0, 0, 0, 0, 0, 4, 0xC0}), 3, {5, 0x24, 0},
                   "Apple TOC type 3");
}

// MODE SELECT's block length: 0 keeps the size, 512 and 2048 set it, the
// sizes the drive has but the model lacks leave it.
TEST_F(ScsiBus, CdromModeSelectBlockLengths)
{
    add_cdrom(3, "applecd300iplus", 1000);
    sense(3);
    const std::vector<uint8_t> capacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        uint32_t length;
        // 1000 blocks of 2048 bytes are 4000 of 512, so the last block is 999 or 3999.
        uint32_t last_block;  // READ CAPACITY afterwards
    } cases[] = {{512, 3999}, {0, 3999}, {2048, 999}, {1024, 999}, {2340, 999}, {512, 3999}};
    // The order matters, as each case starts from the size the one before left: 0 after 512 shows
    // that the size is kept, 1024 and 2340 after 2048 that it is not changed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> params(12);
        // Length of the one block descriptor after the 4-byte header. Its last three bytes, 9 to
        // 11 here, hold the block length in big-endian order.
        params[3] = 8;
        params[9] = (uint8_t)(c.length >> 16);
        params[10] = (uint8_t)(c.length >> 8);
        params[11] = (uint8_t)c.length;
        // The lengths that change nothing are still accepted with status 0.
        EXPECT_EQ(run(3, {0x15, 0x10, 0, 0, 12, 0}, params).status, 0);
        EXPECT_EQ(be32(run(3, capacity).data, 0), c.last_block);
    }
}

TEST_F(ScsiBus, CdromBlockSizeEjectAndLock)
{
    add_cdrom(3, "applecd300iplus", 1000);
    add_cdrom(5, "applecd300i", 1000);
    sense(3);
    sense(5);
    const std::vector<uint8_t> capacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(be32(run(3, capacity).data, 0), 999u);
    std::vector<uint8_t> select512(12);
    select512[3] = 8;
    select512[10] = 0x02;  // 512
    EXPECT_EQ(run(3, {0x15, 0x10, 0, 0, 12, 0}, select512).status, 0);
    EXPECT_EQ(be32(run(3, capacity).data, 0), 3999u);
    std::vector<uint8_t> select_odd = select512;
    select_odd[10] = 0x03;  // 768
    // A size the drive does not have is refused, unlike 1024 and 2340 in the test above.
    expect_outcome(run(3, {0x15, 0x10, 0, 0, 12, 0}, select_odd), 3, {5, 0x26, 0}, "768-byte");

    scsi_bus_reset(bus);
    // The first command after the reset only reports it and returns no data. The next shows that
    // the block size is back at 2048.
    expect_outcome(run(3, capacity), 3, {6, 0x29, 0}, "after a bus reset");
    EXPECT_EQ(be32(run(3, capacity).data, 0), 999u);
    // The reset left a unit attention on this drive too, which would otherwise fail its PREVENT
    // below.
    sense(5);

    const std::vector<uint8_t> prevent = {0x1E, 0, 0, 0, 1, 0};
    // Bit 1 of byte 4 is load/eject; with the start bit clear it means eject.
    const std::vector<uint8_t> eject = {0x1B, 0, 0, 0, 2, 0};
    EXPECT_EQ(run(3, prevent).status, 0);
    EXPECT_EQ(run(5, prevent).status, 0);
    expect_outcome(run(3, eject), 3, {5, 0x53, 2}, "locked tray");
    expect_outcome(run(5, eject), 5, {5, 0x80, 0}, "locked caddy");
    // The lock also holds against an eject from the host's side, which returns -2 and leaves the
    // medium in.
    EXPECT_EQ(scsi_eject(bus, 3), -2);
    EXPECT_TRUE(scsi_device_has_medium(bus, 3));
    EXPECT_EQ(run(3, {0x1E, 0, 0, 0, 0, 0}).status, 0);
    EXPECT_EQ(run(3, eject).status, 0);
    EXPECT_FALSE(scsi_device_has_medium(bus, 3));
    EXPECT_TRUE(scsi_slot_is_cdrom(bus, 3));
    EXPECT_EQ(run(3, eject).status, 0);  // already empty
}

TEST_F(ScsiBus, PhasesWithoutController)
{
    add_disk(0, 64);
    EXPECT_STREQ(scsi_phase_name(10), "?");
    EXPECT_STREQ(scsi_phase_name(SCSI_PHASE_MESSAGE_OUT), "message_out");
    // The top three bits of the opcode give the length; $88 is in group 4, which falls back to 6.
    EXPECT_EQ(scsi_cdb_length(0x88), 6);
    EXPECT_EQ(scsi_cdb_length(0xA8), 12);
    EXPECT_EQ(scsi_cdb_length(0x28), 10);
    // The value while no initiator holds the bus; a whole-transaction select acts as id 7.
    EXPECT_EQ(scsi_bus_initiator(bus), INT32_MAX);
    EXPECT_EQ(scsi_bus_read_status(bus), -1);
    ASSERT_EQ(scsi_bus_select(bus, 0), 1);
    EXPECT_EQ(scsi_bus_initiator(bus), 7);
    for (uint8_t b : {0x00, 0, 0, 0, 0})
        scsi_bus_write(bus, b);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_COMMAND);  // five of six bytes
    // Asking too early returns -1 and leaves the phase alone, so the sixth byte can still complete
    // the command.
    EXPECT_EQ(scsi_bus_read_status(bus), -1);
    scsi_bus_write(bus, 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(scsi_bus_read_status(bus), 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_MESSAGE_IN);

    // A new selection abandons the old transaction.
    ASSERT_EQ(scsi_bus_select(bus, 0), 1);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_COMMAND);
    scsi_bus_release(bus);
}

TEST_F(ScsiBus, CheckpointMidDataIn)
{
    image_t *image = add_disk(0, 64);
    std::vector<uint8_t> content(512 * 4);
    // Folding in the high byte makes the four blocks differ, so resuming in the wrong block would
    // show.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (uint8_t)(i ^ (i >> 8));
    ASSERT_EQ(image_write_data(image, 0, content.data(), content.size()), content.size());
    // Matches the image's place in table.items, by which the restored bus finds it.
    image_set_checkpoint_index(image, 0);
    ASSERT_EQ(scsi_bus_select(bus, 0), 1);
    for (uint8_t b : {0x08, 0, 0, 0, 4, 0})
        scsi_bus_write(bus, b);
    uint8_t b = 0;
    // Stops 188 bytes into the second block, leaving 1348 of the 2048 bytes to the restored bus.
    for (int i = 0; i < 700; i++)
        ASSERT_TRUE(scsi_bus_data_in(bus, &b));
    std::string path = dir.file("bus.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    scsi_checkpoint(bus, out);
    ASSERT_TRUE(ckpt_close(out));

    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    // Both buses are alive at once and share the table, so the second gets its own name. Deleting
    // it leaves the image to the table.
    scsi_t *back = scsi_init(nullptr, in, &table, "scsi2");
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(scsi_device_image(back, 0), image);
    EXPECT_EQ(scsi_bus_phase(back), SCSI_PHASE_DATA_IN);
    std::vector<uint8_t> rest;
    while (scsi_bus_data_in(back, &b))
        rest.push_back(b);
    EXPECT_EQ(rest, std::vector<uint8_t>(content.begin() + 700, content.end()));
    EXPECT_EQ(scsi_bus_read_status(back), 0);
    scsi_delete(back);

    // A count beyond the expected length is refused.
    scsi_bus_release(bus);
    // Set directly in the bus structure, since the checkpoint has to hold a state the calls would
    // not produce.
    bus->buf_expected = 4;
    bus->buf_count = 5;
    out = ckpt_open_write(path.c_str(), 1);
    scsi_checkpoint(bus, out);
    ckpt_close(out);
    bus->buf_count = 0;
    in = ckpt_open_read(path.c_str());
    back = scsi_init(nullptr, in, &table, "scsi2");
    EXPECT_TRUE(ckpt_failed(in));
    ckpt_close(in);
    scsi_delete(back);
}

// The transfer buffer's expected length, count and position, forged past
// each other and past the largest transfer (65535 blocks of 2048 bytes), are
// refused before anything is allocated and left as a fresh bus has them.
TEST_F(ScsiBus, CheckpointRefusesTransferBufferFieldsOutOfRange)
{
    tqtest::LogCapture log{{"scsi"}, 1};
    // Mirrors the order and sizes of the blocks scsi_checkpoint writes, and must change together
    // with them.
    std::vector<tqtest::Block> shape = {{std::vector<uint8_t>(SCSI_BLOCK_SIZE), "scsi_t"}};
    for (int id = 0; id < SCSI_IDS; id++)
        shape.push_back({std::vector<uint8_t>(4), nullptr});  // no image
    for (int i = 0; i < 3; i++)
        shape.push_back({std::vector<uint8_t>(8), nullptr});  // expected, count, position
    auto save = [&] {
        return tqtest::saved_blocks(dir, shape,
                                    [&](checkpoint_t *out) { scsi_checkpoint(bus, out); });
    };
    // Taken before anything is forged; it supplies both the valid neighbours and the values
    // expected after a refusal.
    const std::vector<tqtest::Block> fresh = save();
    // Block 0 is the structure and blocks 1 to SCSI_IDS are the images, so the three lengths
    // follow from SCSI_IDS + 1.
    const size_t expected = SCSI_IDS + 1, count = expected + 1, position = expected + 2;
    // Replaces one block with each value in turn and keeps the others from fresh, so that a
    // refusal can only come from that field.
    auto forge = [&](size_t which, std::vector<int64_t> values) {
        std::vector<tqtest::Block> before(fresh.begin(), fresh.begin() + long(which));
        std::vector<tqtest::Block> after(fresh.begin() + long(which) + 1, fresh.end());
        tqtest::expect_refused(
            dir, log, fresh[which], {{"field", 0, 8, values}},
            [&](checkpoint_t *in) {
                // Replaces the fixture's own bus, so save() looks at the restored one and TearDown
                // deletes the last.
                scsi_delete(bus);
                bus = scsi_init(nullptr, in, &table, "scsi");
            },
            [&] { return save()[which]; }, before, after, "is not valid");
    };
    // 134215681, the smallest length too large. The product still fits an int.
    const int64_t past_largest = 65535 * 2048 + 1;
    forge(expected, {past_largest, int64_t(1) << 31, -1});
    // The count is bounded by the expected length in the same checkpoint, so one more than that is
    // already refused.
    forge(count, {int64_t(bus->buf_expected) + 1, -1});
    forge(position, {-1, past_largest, int64_t(1) << 31});
}

TEST(ScsiMessages, SdtrInTwoPartsAndOthers)
{
    scsi_msgbuf_t m = {};
    scsi_msg_result_t r;
    const scsi_msg_caps_t async = {0, 0, 0};
    // IDENTIFY, then only the start of an extended message: its length of 3 promises three more
    // bytes.
    for (uint8_t b : {0xC0, 0x01, 0x03})
        scsi_msgbuf_put(&m, b);
    scsi_msgbuf_parse(&m, &async, &r);
    EXPECT_TRUE(r.incomplete);
    // An incomplete message stays in the buffer, so that the bytes put later complete it.
    EXPECT_EQ(m.out_count, 3);
    for (uint8_t b : {0x01, 25, 8})
        scsi_msgbuf_put(&m, b);
    scsi_msgbuf_parse(&m, &async, &r);
    EXPECT_FALSE(r.incomplete);
    EXPECT_TRUE(r.identify && r.sdtr);
    EXPECT_EQ(m.out_count, 0);
    std::vector<uint8_t> reply;
    uint8_t b = 0;
    while (scsi_msgbuf_take_in(&m, &b))
        reply.push_back(b);
    // The answer keeps the period of 25 but cuts the offset from 8 to 0, the most these
    // capabilities allow, which means asynchronous transfer.
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x01, 0x03, 0x01, 25, 0}));

    const scsi_msg_caps_t wide = {10, 15, 1};
    scsi_msgbuf_clear(&m);
    // A whole WDTR message followed by ABORT ($06); one parse has to report both.
    for (uint8_t b2 : {0x01, 0x02, 0x03, 0x01, 0x06})
        scsi_msgbuf_put(&m, b2);
    scsi_msgbuf_parse(&m, &wide, &r);
    EXPECT_TRUE(r.wdtr && r.wide && r.abort);
    scsi_msgbuf_clear(&m);
    // The buffer holds 16 bytes; the 17th is turned away with 0.
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(scsi_msgbuf_put(&m, 0x08), i < 16 ? 1 : 0);
}

}  // namespace
