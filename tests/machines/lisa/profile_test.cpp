// The ProFile through a real VIA2 wired as the Lisa board wires it: port A
// the data bus (sampler and output hook), PB4 the command strobe, BSY on PB1
// and CA1. Reads and writes of image blocks, the device-information block,
// refused handshakes, out-of-range blocks, and the checkpoint's image
// reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/peripherals/chip_fixture.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/lisa/profile.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Plays the Lisa's side of the ProFile protocol by VIA register accesses and checks what comes
// back: bytes, the busy line, log lines and the image's contents. A write to port B reaches the
// drive through on_port, port A traffic goes through the hooks set in make_drive, and the drive
// answers on the busy line through on_busy. The small helpers (handshake, out, in) build up into
// read_block and write_block, which the tests call. Time moves only by advance(), so a read has to
// be given its seek before its bytes are fetched.
constexpr uint32_t kBlocks = 9728;
constexpr uint8_t kCmd = 0x10;  // PB4

// Owns the drive and the blank image separately: freeing the drive does not close its image. A
// test may therefore rebuild the drive around the same image, or put another disk in, while
// TearDown still closes the blank one.
class Profile : public chiptest::ChipTest {
protected:
    lisa_profile_t *drive = nullptr;
    image_t *image = nullptr;
    tqtest::LogCapture log{{"profile", "storage", "image"}, 3};

    // Passes the drive the levels on port B's pins, not the raw latch: a pin that is an input
    // counts as high. With DDRB 0 the byte is $FF, so CMD is released; with DDRB $10 and ORB 0 it
    // is $EF, so PB4 is low and CMD is asserted. The value handed in is ignored because both
    // registers are read afresh.
    static void on_port(void *u, int port, uint8_t)
    {
        auto *t = static_cast<Profile *>(u);
        if (port == 1)
            lisa_profile_strobe(
                t->drive, (uint8_t)(~via_get_direction(t->via, 1) | via_get_output(t->via, 1)));
    }
    // The line is active low: busy 1 puts 0 on both PB1 and CA1. busy() below undoes the same
    // inversion.
    static void on_busy(void *u, int busy)
    {
        auto *t = static_cast<Profile *>(u);
        via_set_input_pin(t->via, 1, 1, !busy);
        via_set_control_line(t->via, 0, 0, !busy);
    }

    void SetUp() override
    {
        ChipTest::SetUp();
        via = via_init(nullptr, sched, 10, "via2", on_port, nullptr, chiptest::ViaBoard::on_irq,
                       this, nullptr);
        ASSERT_NE(via, nullptr);
        make_drive(nullptr, nullptr);
        // A ProFile image stores its 20 tag bytes in front of each sector.
        image = image_create_blank(kBlocks, 20, nullptr, nullptr);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(lisa_profile_attach(drive, image));
        via_write(VIA_ORB, kCmd);  // CMD released before PB4 becomes an output
        via_write(VIA_DDRB, kCmd);
    }

    // The drive goes first because it still refers to the image, which has to stay open until the
    // drive is gone.
    void TearDown() override
    {
        lisa_profile_free(drive);
        image_close(image);
        ChipTest::TearDown();
    }

    // Without a stream the drive starts fresh and empty; with one it is restored, and the image
    // table turns the saved image number back into a pointer. The hooks look up the drive through
    // the fixture at each call, so they follow a drive that a test frees and makes again. The VIA
    // must already exist, since the hooks are installed on it.
    void make_drive(checkpoint_t *stream, const config_image_table_t *images)
    {
        drive = lisa_profile_create(sched, on_busy, this, stream, images);
        ASSERT_NE(drive, nullptr);
        via_set_port_hooks(
            via,
            [](void *u, int hs) {
                return lisa_profile_port_in(static_cast<Profile *>(u)->drive, hs);
            },
            [](void *u, uint8_t b, int hs) {
                lisa_profile_port_out(static_cast<Profile *>(u)->drive, b, hs);
            },
            this);
    }

    // The VIA takes its register number from address bits 9-12, hence the shift: register 15 is at
    // offset $1E00.
    void via_write(int reg, uint8_t v) { via_memory_ops()->write8(via, (uint32_t)reg << 9, v); }
    uint8_t via_read(int reg) { return via_memory_ops()->read8(via, (uint32_t)reg << 9); }
    bool busy() { return !(via_get_input(via, 1) & 0x02); }

    // CMD low, the state byte read, the reply written, CMD high; the state
    // byte the drive showed.
    uint8_t handshake(uint8_t reply = 0x55)
    {
        // Pulling CMD low makes the drive offer its state byte. A reply of $55 accepts that state;
        // $AA is the refusal used below, after which the drive is idle again.
        via_write(VIA_ORB, 0);
        // Port A has to be an input before the read, or the VIA's own outputs would sit on the bus
        // instead of the drive's byte.
        via_write(VIA_DDRA, 0x00);
        uint8_t shown = via_read(VIA_ORA);
        via_write(VIA_DDRA, 0xFF);
        // The reply is on the bus before CMD rises, so the drive has it by the time the handshake
        // ends.
        via_write(VIA_ORA, reply);
        via_write(VIA_ORB, kCmd);
        return shown;
    }
    void out(const std::vector<uint8_t> &bytes)
    {
        via_write(VIA_DDRA, 0xFF);
        for (uint8_t b : bytes)
            via_write(VIA_ORA, b);
    }
    // Each read of VIA_ORA takes the next byte from the drive. Passing VIA_ORA_NH reads the port
    // without the handshake, which leaves the drive's position alone.
    std::vector<uint8_t> in(int n, int reg = VIA_ORA)
    {
        via_write(VIA_DDRA, 0x00);
        std::vector<uint8_t> got;
        for (int i = 0; i < n; i++)
            got.push_back(via_read(reg));
        return got;
    }
    // The block number goes out in 24 bits, most significant byte first: block 4321 is $0010E1 and
    // is sent as 00 10 E1. Bits above 23 are dropped.
    static std::vector<uint8_t> command(uint8_t op, uint32_t block)
    {
        return {op, (uint8_t)(block >> 16), (uint8_t)(block >> 8), (uint8_t)block, 10, 3};
    }

    // A whole read: command, handshakes, the seek, 536 bytes.
    std::vector<uint8_t> read_block(uint32_t block)
    {
        // The drive must be idle on entry, shown by state $01; $02 then confirms the read command.
        // The 536 bytes are 4 status bytes, 20 tag bytes and 512 data bytes.
        EXPECT_EQ(handshake(), 0x01);
        out(command(0x00, block));
        EXPECT_EQ(handshake(), 0x02);
        EXPECT_TRUE(busy()) << "seeking";
        // Stopping one cycle short and then taking the last one pins the seek at exactly 24000
        // cycles.
        advance(23999);
        EXPECT_TRUE(busy());
        advance(1);
        EXPECT_FALSE(busy()) << "ready 24000 cycles after the handshake";
        return in(536);
    }
    // A ProFile file of 64 blocks (532-byte stored blocks) opened as the
    // drive's kind opens it, put in the drive in place of the blank disk.
    image_t *file_disk(const std::string &path)
    {
        // The size given is 64 * 512 = 32768 data bytes; with 20 tag bytes per block the file
        // holds 64 * 532 = 34048. EXPECT is used because the helper returns a value, so callers
        // must test the result for null themselves. They must also detach and close the disk.
        EXPECT_EQ(image_create_raw_file(path.c_str(),
                                        image_kind_stored_size(IMAGE_KIND_PROFILE, 64 * 512)),
                  0);
        image_open_spec_t spec{};
        spec.kind = IMAGE_KIND_PROFILE;
        char error[256] = {};
        image_t *disk = image_open(path.c_str(), &spec, error, sizeof error);
        EXPECT_NE(disk, nullptr) << error;
        // The blank disk has to come out first, since the drive refuses to attach a second one. It
        // stays open for TearDown to close.
        lisa_profile_detach(drive);
        EXPECT_TRUE(lisa_profile_attach(drive, disk));
        return disk;
    }

    // Takes the 20 tag bytes followed by the 512 data bytes, 532 in all. State $03 asks for the
    // data and $06 announces the status; unlike a read, no time has to pass before the four status
    // bytes are fetched.
    std::vector<uint8_t> write_block(uint32_t block, const std::vector<uint8_t> &data)
    {
        EXPECT_EQ(handshake(), 0x01);
        out(command(0x01, block));
        EXPECT_EQ(handshake(), 0x03);
        out(data);
        EXPECT_EQ(handshake(), 0x06);
        return in(4);
    }
};

TEST_F(Profile, DeviceInformationBlock)
{
    std::vector<uint8_t> got = read_block(PROFILE_INFO_BLOCK);
    std::vector<uint8_t> want = {0, 0, 0, 0};
    for (char c : std::string("PROFILE      "))
        want.push_back((uint8_t)c);
    // Among these bytes 00 26 00 is 9728, the block count the log reports, and 02 14 is 532, the
    // stored block size. What follows them is zero up to the full transfer length.
    for (uint8_t b : {0x00, 0x00, 0x00, 0x03, 0x98, 0x00, 0x26, 0x00, 0x02, 0x14, 0x20})
        want.push_back(b);
    want.resize(536, 0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(log.contains("device-info: 9728 blocks"));
    EXPECT_EQ(in(1), std::vector<uint8_t>{0xFF}) << "a 537th read";
}

TEST_F(Profile, WrittenBlockReadsBackAndReachesTheImage)
{
    std::vector<uint8_t> data(532);
    // Since 13 is odd, 256 neighbouring bytes all differ, so a shift by a few bytes, or tags
    // swapped with data, would show up.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 13 + 5);
    EXPECT_EQ(write_block(4321, data), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(drive->state, PROFILE_IDLE) << "the last status byte ends the write";
    EXPECT_TRUE(log.contains("wrote block 4321"));
    // The 512 data bytes behind the 20 tag bytes are the image's sector.
    uint8_t sector[512];
    // Image offsets count data bytes only, so the sector lies at 4321 * 512 = 2212352 with no
    // allowance for tags.
    ASSERT_EQ(image_read_data(image, 4321ull * 512, sector, 512), 512u);
    EXPECT_EQ(0, std::memcmp(sector, data.data() + 20, 512));

    std::vector<uint8_t> got = read_block(4321);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 24, got.end()),
              std::vector<uint8_t>(data.begin() + 20, data.end()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.begin() + 24),
              std::vector<uint8_t>(data.begin(), data.begin() + 20))
        << "the tags travel with the block";
    uint8_t tags[20];
    ASSERT_EQ(image_read_tags(image, 4321, tags, sizeof tags), 20u);
    EXPECT_EQ(0, std::memcmp(tags, data.data(), 20));
    EXPECT_TRUE(log.contains("cmd READ block 4321"));
    EXPECT_TRUE(log.contains("cmd WRITE block 4321"));
}

TEST_F(Profile, OutOfRangeBlocksAndTheInfoBlockWrite)
{
    // Valid blocks are 0 to 9727, so 9728 is the first one refused. The transfer keeps its full
    // length; the refusal shows only in status byte 1.
    std::vector<uint8_t> got = read_block(kBlocks);
    std::vector<uint8_t> want(536, 0);
    want[1] = 0x02;
    EXPECT_EQ(got, want);
    EXPECT_TRUE(log.contains("read block 9728 out of range (9728 blocks)"));

    std::vector<uint8_t> ones(532, 0xFF);
    // A dropped write still goes through all its handshakes and returns four zero status bytes.
    // Only the log and the image's write count show that nothing was stored.
    EXPECT_EQ(write_block(PROFILE_INFO_BLOCK, ones), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("ignoring write to device-info block"));
    EXPECT_EQ(write_block(kBlocks + 5, ones), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("write block 9733 out of range (9728 blocks)"));
    EXPECT_EQ(image_write_count(image), 0u) << "nothing reached the image";
}

// A block the image cannot deliver reads as zeros with status byte 0 $09.
TEST_F(Profile, UnreadableBlockGivesTheCrcErrorStatus)
{
    tqtest::TempDir dir;
    std::string path = dir.file("profile.img");
    image_t *disk = file_disk(path);
    ASSERT_NE(disk, nullptr);
    // Two blocks of 532 bytes remain, 1064 in all, while block 3 would start at 1596. The cut
    // comes after the disk was opened, so the block still passes the range check and fails in the
    // image instead.
    ASSERT_EQ(truncate(path.c_str(), 532 * 2), 0);  // the file loses block 3
    std::vector<uint8_t> want(536, 0);
    want[0] = 0x09;
    EXPECT_EQ(read_block(3), want);
    EXPECT_TRUE(log.contains("read block 3: unreadable in the image; CRC error status"))
        << log.text();
    // The drive must let go of the disk before it is closed, because the drive itself lives on
    // until TearDown.
    lisa_profile_detach(drive);
    image_close(disk);
}

TEST_F(Profile, RefusedHandshakeAndUnhandshakedReads)
{
    EXPECT_EQ(handshake(0xAA), 0x01);
    EXPECT_EQ(drive->state, PROFILE_IDLE);
    EXPECT_FALSE(busy());
    out(command(0x00, 7));
    EXPECT_EQ(drive->state, PROFILE_IDLE) << "no command is taken while idle";

    EXPECT_EQ(handshake(), 0x01);
    out(command(0x00, PROFILE_INFO_BLOCK));
    EXPECT_EQ(handshake(), 0x02);
    advance(24000);
    // Had these eight reads moved the position, the next line would not start at the status bytes.
    // Its fifth byte is the P that opens the device name.
    EXPECT_EQ(in(8, VIA_ORA_NH), std::vector<uint8_t>(8, 0xFF)) << "register 15 moves nothing";
    EXPECT_EQ(in(5), (std::vector<uint8_t>{0, 0, 0, 0, 'P'}));

    // The parallel-port reset abandons the transfer.
    lisa_profile_reset(drive);
    // 531 of the 536 bytes were still to come; after the reset the drive offers none of them.
    EXPECT_EQ(in(1), std::vector<uint8_t>{0xFF});
    EXPECT_TRUE(log.contains("controller reset"));
}

TEST_F(Profile, WithoutADiskNothingAnswers)
{
    // Detaching hands the image back still open, which is why it can be attached again at the end
    // of the test. With no disk in the drive the result is null.
    EXPECT_EQ(lisa_profile_detach(drive), image);
    EXPECT_FALSE(lisa_profile_present(drive));
    EXPECT_EQ(lisa_profile_detach(drive), nullptr);
    EXPECT_EQ(handshake(), 0xFF);
    EXPECT_FALSE(busy()) << "strobes are ignored";
    EXPECT_EQ(in(3), std::vector<uint8_t>(3, 0xFF));
    EXPECT_FALSE(lisa_profile_attach(drive, nullptr));
    EXPECT_TRUE(lisa_profile_attach(drive, image));
    EXPECT_FALSE(lisa_profile_attach(drive, image)) << "one disk at a time";
    EXPECT_EQ(handshake(), 0x01);
}

// A disk that refuses writes must not look written.
TEST_F(Profile, WriteRefusedByTheImageIsLogged)
{
    tqtest::TempDir dir;
    image_t *readonly = file_disk(dir.file("profile.img"));  // not writable: no spec asks
    ASSERT_NE(readonly, nullptr);
    // The helper still checks that the drive goes through every handshake. The status bytes it
    // returns are not compared; the log is what this test looks at.
    write_block(3, std::vector<uint8_t>(532, 0x77));
    EXPECT_TRUE(log.contains("Error: write block 3 failed in the image")) << log.text();
    EXPECT_FALSE(log.contains("wrote block 3"));
    lisa_profile_detach(drive);
    image_close(readonly);
}

// A checkpoint taken while the drive seeks continues the read: the busy
// line, the pending completion and the block's bytes come back.
TEST_F(Profile, CheckpointContinuesATransfer)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> data(532);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i ^ 0x3C);
    write_block(77, data);
    config_image_table_t table{};
    // The checkpoint names an image by number, not by pointer. Number 2 has to be set on the image
    // before the save and must match its slot in the table given to the restore; slots 0 and 1
    // stay null.
    table.items[2] = image;
    table.count = 3;
    image_set_checkpoint_index(image, 2);
    EXPECT_EQ(handshake(), 0x01);
    out(command(0x00, 77));
    EXPECT_EQ(handshake(), 0x02);
    // 10000 cycles of the seek pass before the save and 14000 remain. The checks after the restore
    // stop at 13999 and then take one more, so a restarted or lost timer would be noticed.
    advance(10000);
    ASSERT_TRUE(busy());
    round_trip(
        dir.file("profile.checkpoint"), [&](checkpoint_t *out) { lisa_profile_save(drive, out); },
        [&] { lisa_profile_free(drive); }, [&](checkpoint_t *in) { make_drive(in, &table); });
    EXPECT_EQ(lisa_profile_image(drive), image);
    EXPECT_EQ(drive->blocks, kBlocks);
    EXPECT_EQ(drive->state, PROFILE_SEND_READ);
    EXPECT_TRUE(busy()) << "still seeking";
    advance(13999);
    EXPECT_TRUE(busy());
    advance(1);
    EXPECT_FALSE(busy()) << "ready when it would have been";
    std::vector<uint8_t> got = in(536);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), data);

    // A reference the table cannot satisfy fails the restore.
    std::string path = dir.file("bad.checkpoint");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    lisa_profile_save(drive, out);
    ASSERT_TRUE(ckpt_close(out));
    table.items[2] = nullptr;
    checkpoint_t *in = ckpt_open_read(path.c_str());
    // This second drive gets no busy callback, so it cannot disturb the VIA lines of the first. A
    // failed restore still returns a drive, without a disk, and it has to be freed.
    lisa_profile_t *other = lisa_profile_create(sched, nullptr, nullptr, in, &table);
    EXPECT_TRUE(ckpt_failed(in));
    EXPECT_FALSE(lisa_profile_present(other));
    EXPECT_TRUE(log.contains("ProFile: the checkpoint's image 2 is not among its images"))
        << log.text();
    ckpt_close(in);
    lisa_profile_free(other);
}

// The state's byte count and the buffer's length and position, forged out of
// the buffer, and states the drive has no such number for: the block is
// refused and the drive keeps the fresh state it had with its disk.
TEST_F(Profile, CheckpointRefusesStateIndicesOutOfRange)
{
    // Byte offsets into the saved state block. They have to follow the order in which
    // lisa_profile_save writes its fields, so a change to that layout needs the same change here.
    constexpr size_t kState = 0, kStrobeWait = 1, kNextState = 3, kCount = 12;
    constexpr size_t kLength = 16 + PROFILE_STATUS_BYTES + PROFILE_BLOCK_BYTES,
                     kPosition = kLength + 4;
    constexpr size_t kStateBytes = kPosition + 4;  // the block's layout
    tqtest::TempDir dir;
    config_image_table_t table{};
    table.items[2] = image;
    table.count = 3;
    image_set_checkpoint_index(image, 2);
    // The save yields two blocks: four bytes first, then the state under its own name. The state
    // is the one forged; the first is handed on unchanged so that the restore gets that far.
    auto save = [&] {
        return tqtest::saved_blocks(dir,
                                    {{std::vector<uint8_t>(4), nullptr},
                                     {std::vector<uint8_t>(kStateBytes), "profile_state"}},
                                    [&](checkpoint_t *out) { lisa_profile_save(drive, out); });
    };
    // SetUp has already written to the VIA with the drive attached. A newly made drive gives a
    // baseline that a refused restore can be compared with byte for byte.
    lisa_profile_free(drive);
    make_drive(nullptr, nullptr);
    ASSERT_TRUE(lisa_profile_attach(drive, image));
    std::vector<tqtest::Block> fresh = save();
    // The forged values sit at the edges: one past the last state, 7 bytes for a 6-byte command,
    // one more than the buffer holds. Position 1 would fit the buffer, but a fresh drive holds no
    // bytes for it to point into.
    tqtest::expect_refused(
        dir, log, fresh[1],
        {{"state", kState, 1, {PROFILE_SEND_WRITE_STATUS + 1, 255}},
         {"strobe_wait", kStrobeWait, 1, {2, 255}},
         {"next_state", kNextState, 1, {PROFILE_SEND_WRITE_STATUS + 1, 255}},
         {"command_count", kCount, 4, {-1, 7, INT32_MAX}},
         {"length", kLength, 4, {-1, PROFILE_STATUS_BYTES + PROFILE_BLOCK_BYTES + 1, INT32_MAX}},
         {"position", kPosition, 4, {-1, 1, INT32_MAX}}},
        [&](checkpoint_t *in) {
            // Each attempt replaces the fixture's drive, so the comparison below and TearDown both
            // work on the latest one.
            lisa_profile_free(drive);
            make_drive(in, &table);
        },
        [&] { return save()[1]; }, {fresh[0]});
}

}  // namespace
