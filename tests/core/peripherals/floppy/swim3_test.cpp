// The SWIM3 driven from the host side: its registers, timer, drive commands
// and step, and whole sectors moved through the DBDMA byte FIFO between
// guest RAM and MFM and GCR media (volumes made by hfsutils among them),
// with its checkpoint taken in the middle of a transfer.
#include "core/peripherals/floppy/swim3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/dma/dma_fixture.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/gcr.h"
#include "core/storage/image.h"
#include "floppy_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Clock rate handed to the schedulers. run_us turns microseconds into cycles of this clock, so 100
// us comes to about 1566 cycles.
constexpr uint32_t kHz = 15667200;
// Guest RAM addresses. DBDMA commands are 16 bytes long, so a program's entries sit at kProg,
// kProg + 16 and so on, and its data starts at kData.
constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kData = 0x8000;
constexpr int kCh = 1;

using floppytest::patterned_image;

// Reads one 512-byte sector straight from the image, bypassing the controller. The sector is a
// zero-based index. The guest's numbering differs by encoding: number 4 in GCR and number 5 in MFM
// both mean index 4.
std::vector<uint8_t> sector_of(image_t *image, int track, int side, int sector)
{
    floppy_medium_t m;
    EXPECT_TRUE(floppy_image_geometry(image, &m));
    std::vector<uint8_t> v(512);
    EXPECT_TRUE(floppy_read_sector(&m, track, side, sector, v.data()));
    return v;
}

// Fixture that puts one controller, one floppy engine and one FIFO on the DMA board. Tests start a
// channel program, then drive registers with w and r and let simulated time pass with run_us. The
// copy and again members come into use only through restore_copy, which moves the FIFO and the
// DBDMA engine over to them.
class Swim3 : public dmatest::DmaBoard {
protected:
    scheduler_t *sched = nullptr;
    floppy_t *f = nullptr;
    swim3_t sw = {};
    swim3_t copy = {};
    scheduler_t *again = nullptr;  // the copy's
    dbdma_fifo_t fifo;
    // Set by insert and closed in TearDown. It stays null in tests that insert nothing, and a test
    // whose medium has been closed by an eject must set it to null again.
    image_t *image = nullptr;
    // The interrupt line levels in the order the FIFO reported them. It is empty until the first
    // change, so calling back() needs an earlier report.
    std::vector<int> lines;

    static void on_line(void *user, int level)
    {
        static_cast<Swim3 *>(user)->lines.push_back(level);
    }

    void SetUp() override
    {
        DmaBoard::SetUp();
        sched = idle_scheduler(kHz);
        ASSERT_NE(sched, nullptr);
        f = floppy_init(FLOPPY_SWIM3, sched, 1, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        attach(&sw, sched);
        swim3_reset(&sw);
    }
    void TearDown() override
    {
        // The engine goes before the image, because its drive still refers to the medium, and
        // before the scheduler it was created on.
        floppy_delete(f);
        image_close(image);
        scheduler_free(again);
        scheduler_free(sched);
        DmaBoard::TearDown();
    }
    // What the board does for a controller it builds or restores.
    void attach(swim3_t *s, scheduler_t *on)
    {
        // Starts the FIFO afresh, with this fixture as the receiver of line changes. On a restore,
        // its counters and bytes must therefore be loaded after attach, not before.
        dbdma_fifo_init(&fifo, dma, kCh, on_line, this);
        swim3_connect(&fifo, s, f, on);
        swim3_register_timer_event(s, on);
        swim3_register_engine_event(s, on);
    }

    // The controller, the engine, the FIFO and the events, as a board saves them.
    void save(const std::string &path)
    {
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(out, nullptr);
        // The order of these blocks is the file format. restore_copy has to read them in the same
        // sequence: scheduler core, controller, DBDMA engine, FIFO, events.
        scheduler_checkpoint_core(sched, out);
        swim3_checkpoint(&sw, out);
        dbdma_checkpoint(dma, out);
        dbdma_fifo_checkpoint(&fifo, out);
        scheduler_checkpoint_events(sched, out);
        ASSERT_TRUE(ckpt_close(out));
    }
    // A second controller (copy) on its own scheduler (again) and a new
    // engine, from the checkpoint; the first controller's events are dropped.
    void restore_copy(const std::string &path)
    {
        scheduler_forget_source(sched, &sw);
        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        again = idle_scheduler(kHz, in);
        ASSERT_NE(again, nullptr);
        swim3_restore(&copy, in);
        // The fixture's own dma pointer is replaced, so put, start and dbdma_write act on the
        // restored engine from here on. The new engine needs wiring to the board again.
        dbdma_delete(dma);
        dma = dbdma_init(in, 12);
        ASSERT_NE(dma, nullptr);
        wire(dma);
        // Must stand between restoring the engine and loading the FIFO and events: it initialises
        // the FIFO, which would wipe restored contents, and registers the event types that
        // scheduler_restore_events looks up.
        attach(&copy, again);
        dbdma_fifo_restore(&fifo, in);
        scheduler_restore_events(again, in);
        ASSERT_TRUE(ckpt_close(in));
    }

    void insert(image_t *medium)
    {
        // Recorded before the insertion is checked, so TearDown closes the image even if the drive
        // refuses it.
        image = medium;
        ASSERT_EQ(floppy_insert(f, 0, image), 0);
    }
    void w(int reg, uint8_t v) { swim3_write(&sw, reg, v); }
    uint8_t r(int reg) { return swim3_read(&sw, reg); }
    // A drive command: the address on the phase lines, then LSTRB.
    void command(int address)
    {
        // Register 6 clears mode bits and register 7 sets them. Mode bit 0x20 carries address bit
        // 3, and the phase lines carry the low three. Address 9 thus sets 0x20 and writes 1, 9, 1
        // to register 4, where the middle write raises the strobe (bit 3) with the address already
        // steady.
        w(6, 0x20);
        if (address & 8)
            w(7, 0x20);
        w(4, (uint8_t)(address & 7));
        w(4, (uint8_t)((address & 7) | 8));
        w(4, (uint8_t)(address & 7));
    }
    void run_us(double us)
    {
        chiptest::advance(sched, scheduler_ns_to_cycles(sched, (uint64_t)(us * 1000)));
    }
    // Runs until intr shows bits (peeked), at most ms milliseconds.
    bool run_until(uint8_t bits, int ms = 1000)
    {
        // Peeking leaves the interrupt bits set for the test to read afterwards. Bits that are
        // already set end the loop before any time passes, so a test must read register 8 between
        // two transfers. Time moves in 100 us steps, so the return may come up to one step after
        // the event.
        for (int i = 0; i < ms * 10 && !(swim3_peek(&sw, 8) & bits); i++)
            run_us(100);
        return swim3_peek(&sw, 8) & bits;
    }
    // Sets up a transfer: encoding, first sector, count, gap; then go (plus extra mode bits).
    void go(bool gcr, uint8_t first, uint8_t count, uint8_t gap, uint8_t mode = 0)
    {
        // The mode write comes last because its bit 0x08 starts the transfer, which needs the
        // other registers in place. Bit 0x01 lets interrupts reach the line, and the 0x08 in
        // register 15 unmasks the done interrupt. Callers add 0x10 to write sectors or 0x40 to
        // format.
        w(5, gcr ? 0x04 : 0x00);
        w(12, gap);
        w(13, first);
        w(14, count);
        w(15, 0x08);
        w(7, (uint8_t)(0x09 | mode));
    }
    std::vector<uint8_t> mem(uint32_t at, size_t n) { return {ram(at), ram(at) + n}; }
    void stream(const std::vector<uint8_t> &bytes)
    {
        std::copy(bytes.begin(), bytes.end(), ram(kData));
        // The program stays parked after its data, as a guest's waits for
        // the controller: the controller takes sectors only from a running channel.
        dbdma_write(dma, kCh, 0x00, 0x80000000);
        // OUTPUT_LAST feeds the stream to the FIFO. The NOP behind it has a wait condition of 3,
        // which holds the channel there until the next stream call clears its run bit.
        put(kProg, DBDMA_OUTPUT_LAST, (uint32_t)bytes.size(), kData);
        put(kProg + 16, DBDMA_NOP, 0, 0, 0, 3);
        start(kCh, kProg);
    }
};

TEST_F(Swim3, SetupResetAndRegisterBasics)
{
    // Leaves values in several registers so that the reset below has something to clear.
    w(3, 0x55);
    w(9, 4);
    w(13, 0x12);
    w(5, 0x06);
    EXPECT_EQ(r(5), 0x06);
    // Bit 0x80 of the setup register resets the controller and is not itself kept: the register
    // reads 0 afterwards, and the 0x55 and the step count of 4 are gone.
    w(5, 0x80);
    EXPECT_EQ(r(5), 0x00);
    EXPECT_EQ(r(10), 0xFF);
    EXPECT_EQ(r(11), 0x7F);
    EXPECT_EQ(r(13), 0xFF);
    EXPECT_EQ(r(3), 0x00);
    EXPECT_EQ(r(9), 0x00);

    // Mode is now 0x41; clearing 0x40 leaves 0x01, which register 6 reads back. That remaining bit
    // is also what lets the interrupt raised further down reach the line.
    w(7, 0x41);
    w(6, 0x40);
    EXPECT_EQ(r(6), 0x01);
    tqtest::LogCapture log({"floppy"}, 2);
    w(0, 0x12);
    EXPECT_TRUE(log.contains("write to reg 0 = $12 ignored"));

    // Intr reads once, then 0; a peek leaves it.
    w(15, 0x02);
    // Only 0x02 is unmasked, yet register 8 shows 0x06: the mask decides what drives the line, not
    // what is recorded.
    swim3_raise(&sw, 0x06);
    EXPECT_EQ(lines.back(), 1);
    EXPECT_EQ(swim3_peek(&sw, 8), 0x06);
    EXPECT_EQ(r(7) & 0x02, 0x02);
    EXPECT_EQ(r(8), 0x06);
    EXPECT_EQ(lines.back(), 0);
    EXPECT_EQ(r(8), 0x00);
}

TEST_F(Swim3, TheTimerCountsDownAndInterrupts)
{
    w(15, 0x01);
    // The timer loses one count per microsecond, so 100 reads 60 after 40 us and reaches 0, with
    // its interrupt, after another 60.
    w(1, 100);
    run_us(40);
    EXPECT_EQ(r(1), 60);
    EXPECT_EQ(swim3_peek(&sw, 8), 0);
    run_us(60);
    EXPECT_EQ(r(1), 0);
    EXPECT_EQ(swim3_peek(&sw, 8), SWIM3_INT_TIMER);
    EXPECT_TRUE(lines.empty() || lines.back() == 0);  // mode bit 0 still clear
    // Enabling interrupts with one already pending raises the line at once; no new event is
    // needed.
    w(7, 0x01);
    EXPECT_EQ(lines.back(), 1);
    w(1, 0);
    EXPECT_EQ(r(1), 0);
}

TEST_F(Swim3, DriveCommandsSenseLinesAndStep)
{
    insert(patterned_image(2880));  // 1440K
    struct Sense {
        int address;
        int level;
    };
    command(2);  // motor on
    EXPECT_TRUE(floppy_drive_motor_on(f, 0));
    command(9);  // MFM on
    // Reads each sense address without strobing, so nothing is commanded. The selected level shows
    // up in both bits of 0x0C in register 7. Address 10 reads 0 here because the head is on track
    // 0.
    for (Sense s : std::vector<Sense>{
             {2, 0}, {3, 0}, {5, 1}, {8, 0}, {9, 1}, {10, 0}, {13, 1}, {14, 0}, {15, 0}}) {
        SCOPED_TRACE(s.address);
        w(6, 0x20);
        if (s.address & 8)
            w(7, 0x20);
        w(4, (uint8_t)(s.address & 7));
        EXPECT_EQ(r(7) & 0x0C, s.level ? 0x0C : 0);
    }
    w(7, 0x04);  // mode bits 1-2 = 10b: no sense line consulted
    w(4, 3);
    EXPECT_EQ(r(7) & 0x0C, 0x0C);
    // Back to normal sensing, since the check of address 10 below depends on it.
    w(6, 0x04);

    // Step three tracks inward: 240 microseconds.
    command(0);
    // Each track takes 80 us, so three take 240. The head is still on track 0 at 230 us and on
    // track 3 at 250, so the move shows as a whole at its end and not track by track.
    w(9, 3);
    w(7, 0x80);
    run_us(230);
    EXPECT_EQ(floppy_drive_track(f, 0), 0);
    run_us(20);
    EXPECT_EQ(floppy_drive_track(f, 0), 3);
    EXPECT_EQ(swim3_peek(&sw, 8), SWIM3_INT_STEP);
    EXPECT_EQ(r(9), 0);
    w(6, 0x80);
    w(7, 0x20);
    w(4, 2);
    EXPECT_EQ(r(7) & 0x0C, 0x0C);  // address 10: not on track 0

    command(6);  // motor off clears the MFM flag
    EXPECT_FALSE(floppy_drive_motor_on(f, 0));
    EXPECT_EQ(sw.mfm, 0);
    tqtest::LogCapture log({"floppy"}, 1);
    command(7);
    EXPECT_TRUE(log.contains("eject: media removed"));
    EXPECT_FALSE(floppy_has_disk(f, 0));
    image = nullptr;  // the drive closed it
}

struct ReadCase {
    const char *name;
    uint64_t sectors;
    bool gcr;
    // What goes into the first-sector register. MFM numbers sectors from 1 and GCR from 0, so 0x03
    // and 0x02 both name index 2.
    uint8_t first;
    int index;  // the sector index first names
};

class Swim3Read : public Swim3, public ::testing::WithParamInterface<ReadCase> {};

// Two sectors from a volume hformat made, as the guest's program sees them.
TEST_P(Swim3Read, ReadsSectorsOfAVolumeHformatMade)
{
    const ReadCase &c = GetParam();
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    tqtest::TempDir dir;
    std::string path = dir.file("volume.img");
    // hformat formats a file of the size it finds, so a blank one of 1600 or 2880 sectors fixes
    // the kind of volume.
    tqtest::write_file(path, std::vector<uint8_t>(c.sectors * 512));
    std::string out;
    // HOME points into the temporary directory because hfsutils keeps its state file there.
    ASSERT_EQ(tqtest::run("HOME=" + dir.path() + " hformat -l Swim3 " + path, &out), 0) << out;
    std::vector<uint8_t> file = tqtest::read_file(path);
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_FLOPPY;
    char error[256] = "";
    image_t *opened = image_open(path.c_str(), &spec, error, sizeof error);
    ASSERT_NE(opened, nullptr) << error;
    insert(opened);

    // Bytes per sector in guest RAM. A GCR sector is one sector-number byte plus 703 values, 704
    // in all; an MFM sector is its 512 data bytes. The gap adds 3 to either.
    uint32_t per = c.gcr ? 704 + 3 : 512 + 3;  // with a gap of 3
    put(kProg, DBDMA_INPUT_MORE, per, kData);
    put(kProg + 16, DBDMA_INPUT_LAST, per, kData + per);
    put(kProg + 32, DBDMA_STOP, 0);
    start(kCh, kProg);
    command(2);
    go(c.gcr, c.first, 2, 3);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(swim3_peek(&sw, 2), 0);
    // The command pointer rests on STOP, so both INPUT commands were filled exactly: one byte too
    // few would have left the channel on the second.
    EXPECT_EQ(dbdma_read(dma, kCh, 0x0C), kProg + 32);
    EXPECT_EQ(lines.back(), 1);

    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        int index = c.index + k;
        std::vector<uint8_t> expected(file.begin() + index * 512, file.begin() + index * 512 + 512);
        uint32_t at = kData + k * per;
        std::vector<uint8_t> got;
        if (c.gcr) {
            // The GCR form starts with the sector number. The 703 values that follow still have to
            // be decoded into tags and data.
            EXPECT_EQ(*ram(at), index);
            uint8_t tags[12], data[512];
            ASSERT_TRUE(gcr_decode_sector_values(ram(at + 1), tags, data));
            got.assign(data, data + 512);
            at += 704;
        } else {
            got = mem(at, 512);
            at += 512;
        }
        EXPECT_EQ(got, expected);
        // The gap arrives as zero bytes directly after each sector.
        EXPECT_EQ(mem(at, 3), std::vector<uint8_t>(3, 0));
    }
    EXPECT_EQ(r(10), 0x00);
    // Index 2 begins at byte 1024, so the first sector compared holds the volume's signature and
    // is not just blank data.
    EXPECT_EQ(file[1024], 'B');  // the master directory block
}

INSTANTIATE_TEST_SUITE_P(Media, Swim3Read,
                         ::testing::Values(ReadCase{"gcr800", 1600, true, 0x02, 2},
                                           ReadCase{"mfm1440", 2880, false, 0x03, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Swim3, FirstSectorMatchingAndAFullFifo)
{
    // 1440 sectors make a 720K MFM medium.
    insert(patterned_image(1440));
    command(2);
    // 0x85 never matches: sectors pass (0x04) but none is taken.
    put(kProg, DBDMA_INPUT_LAST, 512, kData);
    start(kCh, kProg);
    go(false, 0x85, 1, 0);
    run_us(400000);
    EXPECT_NE(swim3_peek(&sw, 8) & SWIM3_INT_SECTOR, 0);
    EXPECT_EQ(swim3_peek(&sw, 8) & SWIM3_INT_DONE, 0);
    // No byte reached guest RAM and the sector count is unchanged, although sectors were seen
    // passing.
    EXPECT_EQ(dma->channels[kCh].progress, 0u);
    EXPECT_EQ(r(14), 1);
    // Ends the search and then stops the channel, so the next program starts from an idle
    // controller.
    w(6, 0x08);
    dbdma_write(dma, kCh, 0, 0x80000000);

    // A program that never drains: the ninth sector finds the FIFO full.
    tqtest::LogCapture log({"floppy"}, 3);
    put(kProg, DBDMA_NOP, 0, 0, 0, 3);
    start(kCh, kProg);
    r(8);
    // 0x40 names no sector: the transfer starts with whatever comes by. Eight MFM sectors, 4096
    // bytes, fit in the FIFO, so of the ten requested, 10 - 8 = 2 remain in the count when the
    // ninth fails.
    go(false, 0x40, 10, 0);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE, 3000));
    EXPECT_EQ(r(2), SWIM3_ERR_DMA);
    EXPECT_EQ(r(14), 2);
    EXPECT_TRUE(log.contains("transfer terminated by error $04, 2 sector(s) untransferred"))
        << log.text();
    EXPECT_EQ(sw.engine_scheduled, 0);
}

struct WriteCase {
    const char *name;
    uint64_t sectors;
    bool gcr;
};

class Swim3Write : public Swim3, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Swim3Write, AWriteStreamLandsInTheSectorTheGuestChose)
{
    const WriteCase &c = GetParam();
    insert(patterned_image(c.sectors));
    // Kept so the test can show that a write to index 4 leaves index 3 alone.
    std::vector<uint8_t> neighbour = sector_of(image, 0, 0, 3);
    std::vector<uint8_t> data(512), tags(12);
    // The pattern contains the escape byte itself: for i = 0x3F it gives 0xA5 ^ 0x3F ^ 0x03 =
    // 0x99. In the MFM stream the decoder must therefore take the 512 bytes by count and not look
    // for commands among them.
    for (int i = 0; i < 512; i++)
        data[i] = (uint8_t)(0xA5 ^ i ^ (i >> 4));
    for (int i = 0; i < 12; i++)
        tags[i] = (uint8_t)(0x30 + i);
    std::vector<uint8_t> bytes = {0x12, 0x99, 0x4C};  // noise, an escape the decoder skips
    if (c.gcr) {
        uint8_t values[GCR_SECTOR_VALUES];
        // The false asks for correct checksums; other tests pass true to get a field that fails to
        // decode.
        gcr_encode_sector(tags.data(), data.data(), false, values);
        // The data mark carries sector 7 while the register asks for 4. The sector must land in 4,
        // so the number in the mark does not choose the place.
        bytes.insert(bytes.end(), {0xFF, 0xD5, 0xAA, 0xAD, 0x07});
        bytes.insert(bytes.end(), values, values + GCR_SECTOR_VALUES);
    } else {
        // In the MFM stream, 0x99 0x0F opens a data field.
        bytes.insert(bytes.end(), {0x99, 0x0F});
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // 0x99 0x08 is the end command that finishes the stream for the sector.
    bytes.insert(bytes.end(), {0x99, 0x08});
    stream(bytes);
    command(2);
    go(c.gcr, c.gcr ? 0x04 : 0x05, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(2), 0);
    EXPECT_EQ(sector_of(image, 0, 0, 4), data);  // in write mode the pass's sector counts
    EXPECT_EQ(sector_of(image, 0, 0, 3), neighbour);
    if (c.gcr) {
        std::vector<uint8_t> stored(12);
        floppy_medium_t m;
        floppy_image_geometry(image, &m);
        // Tags are addressed by block number, hence the byte offset divided by 512. The comparison
        // is made only if the image stores tags.
        image_read_tags(image, floppy_sector_offset(&m, 0, 0, 4) / 512, stored.data(), 12);
        if (image_tag_bytes(image)) {
            EXPECT_EQ(stored, tags);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, Swim3Write,
                         ::testing::Values(WriteCase{"gcr800", 1600, true},
                                           WriteCase{"mfm720", 1440, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Swim3, WriteStreamEdgeCases)
{
    insert(patterned_image(1600));
    command(2);
    std::vector<uint8_t> before = sector_of(image, 0, 0, 1);
    // Only the end command: success, nothing written.
    stream({0x99, 0x08});
    go(true, 0x01, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(2), 0);
    EXPECT_EQ(sector_of(image, 0, 0, 1), before);
    // Clears the go bit 0x08 and the write bit 0x10, so the next go starts a new transfer.
    w(6, 0x18);
    // Reading register 8 clears the done bit. Left set, it would make the next run_until return at
    // once, before the new transfer had run.
    r(8);

    // A data field with bad checksums sets 0x80 and decoding goes on.
    uint8_t values[GCR_SECTOR_VALUES];
    std::vector<uint8_t> data(512, 0x3C), tags(12, 0);
    gcr_encode_sector(tags.data(), data.data(), true, values);
    // A GCR data mark for sector 1, followed by values whose checksums are wrong.
    std::vector<uint8_t> bytes = {0xD5, 0xAA, 0xAD, 0x01};
    bytes.insert(bytes.end(), values, values + GCR_SECTOR_VALUES);
    bytes.insert(bytes.end(), {0x99, 0x08});
    stream(bytes);
    go(true, 0x01, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(2), SWIM3_ERR_READ);
    EXPECT_EQ(sector_of(image, 0, 0, 1), before);
    w(6, 0x18);
    r(8);

    // A stream the channel ends before its end command.
    tqtest::LogCapture log({"floppy"}, 6);
    // Without an end command the decoder stops when the channel closes. The error is 0 in this
    // case, so the count, still 1, is what tells the guest that its sector was not written.
    stream({0x01, 0x02, 0x03});
    go(true, 0x01, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_TRUE(log.contains("gcr stream: 3 bytes, 0 field(s), channel closed first | 01 02 03"))
        << log.text();
    EXPECT_TRUE(log.contains("transfer terminated by error $00, 1 sector(s) untransferred"));
    EXPECT_EQ(r(14), 1);
}

// The Error register accumulates until the guest reads it, but a transfer
// ends only on an error of its own: a bad checksum left from a write does
// not cut the next read short.
TEST_F(Swim3, AnErrorLeftUnreadDoesNotEndTheNextRead)
{
    insert(patterned_image(1600));
    command(2);
    uint8_t values[GCR_SECTOR_VALUES];
    std::vector<uint8_t> data(512, 0x3C), tags(12, 0);
    gcr_encode_sector(tags.data(), data.data(), true, values);
    std::vector<uint8_t> bytes = {0xD5, 0xAA, 0xAD, 0x01};
    bytes.insert(bytes.end(), values, values + GCR_SECTOR_VALUES);
    bytes.insert(bytes.end(), {0x99, 0x08});
    stream(bytes);
    go(true, 0x01, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    // Peeked and not read, because a read would clear the error that the rest of the test needs to
    // find still pending.
    ASSERT_EQ(swim3_peek(&sw, 2), SWIM3_ERR_READ);
    w(6, 0x18);
    r(8);
    // The channel is still parked on the NOP of the write program and must be stopped before a new
    // program is started.
    dbdma_write(dma, kCh, 0, 0x80000000);

    // The read uses the same buffer as the write stream. Filling it with 0xFF keeps old stream
    // bytes from passing for received sectors.
    std::fill(ram(kData), ram(kData) + 3 * 704, 0xFF);
    put(kProg, DBDMA_INPUT_LAST, 3 * 704, kData);
    start(kCh, kProg);
    go(true, 0x40, 3, 0);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(14), 0);
    for (uint32_t k = 0; k < 3; k++) {  // three whole sectors arrived
        uint8_t sector_tags[12], sector_data[512];
        // Sectors lie 704 bytes apart as the gap is 0; the extra 1 skips the sector-number byte.
        EXPECT_TRUE(gcr_decode_sector_values(ram(kData + k * 704 + 1), sector_tags, sector_data))
            << k;
    }
    EXPECT_EQ(r(2), SWIM3_ERR_READ);  // still shown until read
    EXPECT_EQ(r(2), 0);
}

TEST_F(Swim3, AWriteProtectedMediumRefusesTheSector)
{
    tqtest::TempDir dir;
    std::string path = dir.file("locked.img");
    tqtest::write_file(path, std::vector<uint8_t>(1440 * 512, 0x11));
    image_t *opened = image_open_readonly(path.c_str());
    ASSERT_NE(opened, nullptr);
    insert(opened);
    command(2);
    tqtest::LogCapture log({"floppy"}, 2);
    std::vector<uint8_t> bytes = {0x99, 0x0F};
    // Extends the two-byte mark with 512 bytes of 0x77, which differ from the 0x11 in the image,
    // so a write that got through would show.
    bytes.resize(2 + 512, 0x77);
    bytes.insert(bytes.end(), {0x99, 0x08});
    stream(bytes);
    go(false, 0x02, 1, 0, 0x10);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(2), SWIM3_ERR_WRITE);
    // MFM sector 2 is index 1, which the log gives as track 0, sector 1.
    EXPECT_TRUE(log.contains("stream: sector 0/1 side 0 not written")) << log.text();
    EXPECT_EQ(sector_of(image, 0, 0, 1), std::vector<uint8_t>(512, 0x11));
}

TEST_F(Swim3, FormatWritesTheSectorsItsIdFieldsName)
{
    insert(patterned_image(1440));
    command(2);
    std::vector<uint8_t> bytes;
    for (int r = 9; r >= 1; r--) {  // any order: the ID fields decide
        // Each ID field gives track 0, side 0, sector r and size code 2, which in MFM means 512
        // bytes. The fill byte depends on the number: sector 9 gets 0xE9, which the loop below
        // expects at index 8 as 0xE1 + 8.
        bytes.insert(bytes.end(), {0x4E, 0x99, 0xFE, 0, 0, (uint8_t)r, 2, 0x99, 0x0F});
        bytes.insert(bytes.end(), 512, (uint8_t)(0xE0 + r));
    }
    bytes.insert(bytes.end(), {0x99, 0xFE, 0, 0, 10, 2, 0x99, 0x0F});  // sector 10: no such sector
    bytes.insert(bytes.end(), 512, 0xEE);
    bytes.insert(bytes.end(), {0x99, 0x08});
    stream(bytes);
    tqtest::LogCapture log({"floppy"}, 3);
    // First sector and count are both 0, as formatting takes its places from the stream. Bit 0x40
    // selects it.
    go(false, 0, 0, 0, 0x40);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    // Ten data fields were sent but nine counted: sector 10 becomes index 9, past the last index
    // of 8, and is dropped without ending the format.
    EXPECT_EQ(sw.formatted, 9);
    EXPECT_TRUE(log.contains("format track 0 side 0: 9 sectors"));
    EXPECT_TRUE(log.contains("stream: data field for out-of-range sector 9 on track 0"));
    for (int s = 0; s < 9; s++)
        EXPECT_EQ(sector_of(image, 0, 0, s), std::vector<uint8_t>(512, (uint8_t)(0xE1 + s)));
    EXPECT_EQ(sw.engine_scheduled, 0);
}

TEST_F(Swim3, RawCaptureOfAGcrTrackDecodesBackToTheImage)
{
    insert(patterned_image(1600));
    command(2);
    // Length of one sector on the track, 731 in all: 5 sync, 3 address mark, 5 address, 2
    // trailing, 6 sync, 3 data mark, 1 sector number, 703 data and 3 trailing.
    constexpr uint32_t kPairs = 5 + 3 + 5 + 2 + 6 + 3 + 1 + 703 + 3;
    // Twelve sectors at two bytes per captured byte, a flag and then the data: 12 * 731 * 2 =
    // 17544.
    constexpr uint32_t kBytes = 12 * kPairs * 2;
    put(kProg, DBDMA_INPUT_LAST, kBytes, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    // GCR (0x04) plus raw capture (0x02). No first sector or count is set, and the transfer ends
    // with the channel program, without a done interrupt.
    w(5, 0x06);
    w(7, 0x08);
    run_us(250000);
    EXPECT_EQ(dbdma_read(dma, kCh, 0x0C), kProg + 16);
    EXPECT_EQ(swim3_peek(&sw, 8) & SWIM3_INT_DONE, 0);
    std::vector<uint8_t> flags, bytes;
    for (uint32_t i = 0; i < kBytes; i += 2) {
        flags.push_back(*ram(kData + i));
        bytes.push_back(*ram(kData + i + 1));
    }
    for (int s = 0; s < 12; s++) {
        SCOPED_TRACE(s);
        size_t at = (size_t)s * kPairs;
        // The flag 0x80 marks the first byte of the address mark, after the five sync bytes.
        EXPECT_EQ(flags[at + 5], 0x80);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 5, bytes.begin() + at + 8),
                  std::vector<uint8_t>({0xD5, 0xAA, 0x96}));
        int track = -1, sector = -1, side = -1, format = -1;
        ASSERT_TRUE(gcr_decode_address(&bytes[at + 8], &track, &sector, &side, &format));
        EXPECT_EQ(track, 0);
        EXPECT_EQ(sector, s);
        EXPECT_EQ(side, 0);
        EXPECT_EQ(format, 0x22);
        // Start of the data mark, 21 bytes into the sector. The sector number follows at + 3,
        // encoded as a disk byte, and the data at + 4.
        size_t data_mark = at + 5 + 3 + 5 + 2 + 6;
        EXPECT_EQ(bytes[data_mark + 2], 0xAD);
        EXPECT_EQ(gcr_inverse[bytes[data_mark + 3]], s);
        uint8_t tags[12], data[512];
        // Takes encoded disk bytes, unlike gcr_decode_sector_values, which takes the values a
        // normal sector read delivers.
        ASSERT_EQ(gcr_decode_sector(&bytes[data_mark + 4], tags, data), 1);
        EXPECT_EQ(std::vector<uint8_t>(data, data + 512), sector_of(image, 0, 0, s));
    }
}

TEST_F(Swim3, AnUnreadableSectorEndsTheRead)
{
    // A 720K image taken for a 1440K medium: its last tracks are missing.
    insert(patterned_image(1440));
    // With 18 sectors on each of two sides a track spans 36 sectors, so the 1440 in the image end
    // before track 40. Track 79 would start at sector 2844.
    floppy_drive_set_format(f, 0, 3);
    command(2);
    command(0);
    w(9, 79);
    w(7, 0x80);
    // 79 steps of 80 us each, plus a small margin.
    run_us(79 * 80 + 10);
    ASSERT_EQ(floppy_drive_track(f, 0), 79);
    w(6, 0x80);
    // Drops the step interrupt, so only what the read raises remains.
    r(8);
    tqtest::LogCapture log({"floppy"}, 3);
    put(kProg, DBDMA_INPUT_LAST, 512, kData);
    start(kCh, kProg);
    go(false, 0x40, 3, 0);
    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    // The first sector already fails, so the count keeps its full 3 and nothing enters the FIFO.
    EXPECT_EQ(r(2), SWIM3_ERR_READ);
    EXPECT_EQ(r(10), 79);
    EXPECT_TRUE(log.contains("transfer terminated by error $80, 3 sector(s) untransferred"));
    EXPECT_EQ(dma->channels[kCh].progress, 0u);
}

TEST_F(Swim3, NoMediumOrTheWrongEncodingRetries)
{
    go(false, 0x40, 1, 0);
    // The scheduled event is the retry. It must stay pending while there is nothing to read, and
    // raise neither an error nor an interrupt.
    EXPECT_EQ(sw.engine_scheduled, 1);
    run_us(20000);
    EXPECT_EQ(sw.engine_scheduled, 1);
    EXPECT_EQ(swim3_peek(&sw, 8), 0);
    insert(patterned_image(1600));  // GCR medium, MFM setup, motor off
    run_us(20000);
    EXPECT_EQ(swim3_peek(&sw, 8), 0);
    // With the motor running, the encoding is the one remaining obstacle, which checks it
    // separately from the motor.
    command(2);
    run_us(20000);
    EXPECT_EQ(swim3_peek(&sw, 8), 0);
    w(6, 0x08);

    // Side 1 of a single-sided medium.
    floppy_eject(f, 0);
    // 800 sectors make a 400K medium with one side.
    insert(patterned_image(800));
    command(2);
    command(12);  // address 12 selects side 1
    EXPECT_EQ(sw.side, 1);
    go(true, 0x40, 1, 0);
    run_us(30000);
    EXPECT_EQ(swim3_peek(&sw, 8), 0);
    EXPECT_EQ(sw.engine_scheduled, 1);
    // Clearing the go bit is what ends the retries; the event is gone at once.
    w(6, 0x08);
    EXPECT_EQ(sw.engine_scheduled, 0);
}

// A read of three sectors checkpointed after the first continues as the
// original does.
TEST_F(Swim3, ACheckpointMidTransferContinuesIdentically)
{
    insert(patterned_image(1440));
    command(2);
    put(kProg, DBDMA_INPUT_LAST, 3 * 512, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    go(false, 0x02, 3, 0);
    // Stops within 100 us of the first sector being taken, well before the others are through.
    for (int i = 0; i < 4000 && sw.nsect == 3; i++)
        run_us(100);
    ASSERT_EQ(sw.nsect, 2);

    tqtest::TempDir dir;
    std::string path = dir.file("swim3.ckpt");
    save(path);
    // save does not include guest RAM, so the test keeps its own snapshot from the same moment.
    std::vector<uint8_t> ram_then = mem(0, dmatest::kRam);

    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    std::vector<uint8_t> ram_done = mem(0, dmatest::kRam);
    // Holds the state before anything reads a register, since reading the interrupt register would
    // change it. Only the first SWIM3_BLOCK_SIZE bytes are compared, as the two controllers are
    // attached to different schedulers.
    std::vector<uint8_t> block_done(reinterpret_cast<uint8_t *>(&sw),
                                    reinterpret_cast<uint8_t *>(&sw) + SWIM3_BLOCK_SIZE);
    uint64_t when_done = scheduler_now(sched);

    // The copy: a fresh scheduler, controller and engine from the stream.
    std::copy(ram_then.begin(), ram_then.end(), ram(0));
    restore_copy(path);
    ASSERT_EQ(copy.nsect, 2);

    for (int i = 0; i < 10000 && !(swim3_peek(&copy, 8) & SWIM3_INT_DONE); i++)
        chiptest::advance(again, scheduler_ns_to_cycles(again, 100000));
    EXPECT_EQ(mem(0, dmatest::kRam), ram_done);
    EXPECT_EQ(std::memcmp(&copy, block_done.data(), SWIM3_BLOCK_SIZE), 0);
    // Both runs are polled in 100 us steps, so the copy may finish at most one step later.
    EXPECT_LE(scheduler_now(again), when_done + scheduler_ns_to_cycles(again, 100000));
    // The first sector was taken before the checkpoint and must not be sent again or overwritten:
    // number 2 is index 1.
    EXPECT_EQ(mem(kData, 512), sector_of(image, 0, 0, 1));
}

// A two-sector write whose whole stream the FIFO took at once,
// checkpointed between the sectors, writes the second sector after a restore.
TEST_F(Swim3, AWriteCheckpointedBetweenSectorsKeepsTheQueuedStream)
{
    insert(patterned_image(1440));
    command(2);
    std::vector<uint8_t> bytes, second(512);
    for (int k = 0; k < 2; k++) {
        bytes.insert(bytes.end(), {0x99, 0x0F});
        for (int i = 0; i < 512; i++)
            bytes.push_back((uint8_t)(k * 0x40 + i * 5));
        bytes.insert(bytes.end(), {0x99, 0x08});
    }
    // The last 514 bytes are the second sector's 512 data bytes and its two-byte end command.
    std::copy(bytes.end() - 514, bytes.end() - 2, second.begin());
    std::vector<uint8_t> old_second = sector_of(image, 0, 0, 4);
    stream(bytes);
    go(false, 0x04, 2, 0, 0x10);
    for (int i = 0; i < 4000 && sw.nsect == 2; i++)
        run_us(100);
    ASSERT_EQ(sw.nsect, 1);
    // One sector's stream is 2 + 512 + 2 = 516 bytes. Exactly the second one is still queued, and
    // since the channel has already delivered it, the checkpointed FIFO is its only source after a
    // restore.
    ASSERT_EQ(fifo.wr - fifo.rd, 516u);

    tqtest::TempDir dir;
    std::string path = dir.file("swim3.ckpt");
    save(path);

    ASSERT_TRUE(run_until(SWIM3_INT_DONE));
    EXPECT_EQ(r(2), 0);
    EXPECT_EQ(sector_of(image, 0, 0, 4), second);

    // Sector 5 back as it was, then the copy from the checkpoint.
    floppy_medium_t m;
    ASSERT_TRUE(floppy_image_geometry(image, &m));
    // The first controller has already written this sector and both runs share the image. Putting
    // the old data back means that only a write by the copy can satisfy the last check.
    ASSERT_TRUE(floppy_write_sector(&m, 0, 0, 4, old_second.data()));
    restore_copy(path);
    for (int i = 0; i < 10000 && !(swim3_peek(&copy, 8) & SWIM3_INT_DONE); i++)
        chiptest::advance(again, scheduler_ns_to_cycles(again, 100000));
    EXPECT_EQ(swim3_peek(&copy, 8) & SWIM3_INT_DONE, SWIM3_INT_DONE);
    EXPECT_EQ(swim3_peek(&copy, 2), 0);
    EXPECT_EQ(sector_of(image, 0, 0, 4), second);
}

TEST_F(Swim3, AFifoRestoreRefusesCountersThatDoNotFit)
{
    tqtest::TempDir dir;
    std::string path = dir.file("fifo.ckpt");
    fifo.rd = 10;
    // One byte more than the FIFO can hold. The saving side writes the counters as they are, so
    // the check falls to the restore.
    fifo.wr = 10 + DBDMA_FIFO_SIZE + 1;
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    dbdma_fifo_checkpoint(&fifo, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    dbdma_fifo_restore(&fifo, in);
    // The restore marks the checkpoint as failed, which ckpt_close reports, and leaves the FIFO
    // empty, so the bad counters are never used to index the buffer.
    EXPECT_FALSE(ckpt_close(in));
    EXPECT_EQ(fifo.wr - fifo.rd, 0u);
}

}  // namespace
