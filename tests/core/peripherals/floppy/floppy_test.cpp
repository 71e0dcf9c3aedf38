// The floppy controller without a CPU: media geometry, the drives' sense
// lines and commands on a scheduler the test advances, GCR tracks laid down
// from images and written back, and the IWM's registers driven from C.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/storage/gcr.h"
#include "core/storage/image.h"
#include "support/test_support.h"

namespace {

// A blank floppy image whose every sector starts with its own number.
image_t *numbered_image(uint64_t sectors)
{
    image_t *image = image_new_blank(IMAGE_KIND_FLOPPY, sectors, nullptr);
    uint8_t block[512];
    for (uint64_t s = 0; s < sectors; s++) {
        std::memset(block, (int)(s * 7), sizeof block);
        block[0] = (uint8_t)(s >> 8);
        block[1] = (uint8_t)s;
        image_write_data(image, s * 512, block, sizeof block);
    }
    return image;
}

TEST(FloppyGeometry, FormatsOffsetsAndSectorAccess)
{
    struct row_t {
        uint64_t sectors;
        const char *name;
        int sides;
        uint8_t format_byte;
        uint8_t mfm;
    };
    const row_t rows[] = {
        {800, "gcr400", 1, 0x02, 0},
        {1600, "gcr800", 2, 0x22, 0},
        {1440, "mfm720", 2, 0x02, 1},
        {2880, "mfm1440", 2, 0x02, 1},
    };
    for (const row_t &r : rows) {
        image_t *image = image_new_blank(IMAGE_KIND_FLOPPY, r.sectors, nullptr);
        floppy_medium_t m;
        ASSERT_TRUE(floppy_image_geometry(image, &m)) << r.name;
        EXPECT_STREQ(floppy_format_name(m.format_index), r.name);
        EXPECT_EQ(m.sides, r.sides);
        EXPECT_EQ(m.format_byte, r.format_byte);
        EXPECT_EQ(m.mfm, r.mfm);
        image_close(image);
    }
    image_t *odd = image_new_blank(IMAGE_KIND_HD, 1601, nullptr);
    floppy_medium_t m;
    EXPECT_FALSE(floppy_image_geometry(odd, &m));
    EXPECT_EQ(m.image, nullptr);
    image_close(odd);

    image_t *hd = image_new_blank(IMAGE_KIND_FLOPPY, 2880, nullptr);
    floppy_image_geometry(hd, &m);
    EXPECT_EQ(floppy_sector_offset(&m, 79, 1, 17), 1474048u);
    image_close(hd);

    image_t *dd = numbered_image(1600);
    floppy_image_geometry(dd, &m);
    EXPECT_EQ(floppy_sector_offset(&m, 16, 0, 0), 196608u);
    EXPECT_EQ(floppy_sector_offset(&m, 16, 1, 0), 202240u);
    uint8_t buffer[512];
    ASSERT_TRUE(floppy_read_sector(&m, 16, 1, 0, buffer));
    EXPECT_EQ(buffer[0] * 256 + buffer[1], 202240 / 512);
    EXPECT_FALSE(floppy_read_sector(&m, 16, 0, 11, buffer));  // zone 1 has sectors 0-10
    EXPECT_TRUE(floppy_read_sector(&m, 15, 0, 11, buffer));
    // The last sector of the disk is the last sector of track 79 side 1.
    EXPECT_EQ(floppy_sector_offset(&m, 79, 1, 7), 1599u * 512);
    image_close(dd);

    image_t *sd = numbered_image(800);
    floppy_image_geometry(sd, &m);
    EXPECT_FALSE(floppy_read_sector(&m, 0, 1, 0, buffer));
    EXPECT_FALSE(floppy_write_sector(&m, 0, 1, 0, buffer));
    EXPECT_EQ(floppy_gcr_track_offset(80, 0, 1), 409600u);
    std::memset(buffer, 0x5A, sizeof buffer);
    ASSERT_TRUE(floppy_write_sector(&m, 40, 0, 9, buffer));
    uint8_t back[512];
    image_read_data(sd, floppy_sector_offset(&m, 40, 0, 9), back, sizeof back);
    EXPECT_EQ(0, std::memcmp(back, buffer, sizeof back));
    image_close(sd);
}

TEST(FloppyGeometry, ZonesAndRotation)
{
    // Each zone's first and last track; a track number off either end of
    // the disk answers the nearest zone's figures.
    struct Zone {
        std::vector<int> tracks;
        int sectors;
        int rpm;
        size_t bytes;
    };
    const Zone zones[] = {
        {{-1, 0, 15}, 12, 394, 9320}, {{16, 31}, 11, 429, 8559},    {{32, 47}, 10, 472, 7780},
        {{48, 63}, 9, 525, 6994},     {{64, 79, 80}, 8, 590, 6224},
    };
    floppy_medium_t gcr{};
    gcr.valid = 1;
    gcr.sides = 2;
    double used = 0;
    for (const Zone &z : zones)
        for (int t : z.tracks) {
            SCOPED_TRACE(t);
            EXPECT_EQ(floppy_gcr_sectors(t), z.sectors);
            EXPECT_EQ(floppy_sectors_per_track(&gcr, t), z.sectors);
            EXPECT_EQ(floppy_zone_rpm(t), z.rpm);
            EXPECT_EQ(floppy_zone_track_bytes(t), z.bytes);
            EXPECT_DOUBLE_EQ(floppy_rotation(&gcr, t, 0, &used), 6e10 / z.rpm);
            EXPECT_EQ(used, z.rpm);
        }
    image_t *image = image_new_blank(IMAGE_KIND_FLOPPY, 1440, nullptr);
    floppy_medium_t m;
    floppy_image_geometry(image, &m);
    EXPECT_DOUBLE_EQ(floppy_rotation(&m, 0, 0, &used), 2e8);
    double wait = 0;
    EXPECT_EQ(floppy_next_sector(&m, 0, &wait, 2e8, 0), 1);
    EXPECT_NEAR(wait, 22222222.2, 1);
    image_close(image);
    for (double t : {0.0, 1.9e6, 1e8, 1.019e8, 3e8 + 1e6})
        EXPECT_EQ(floppy_index_pulse(1, 2, t, 2e8), 1) << t;
    for (double t : {2e6, 5e7, 1.02e8, 1.99e8})
        EXPECT_EQ(floppy_index_pulse(1, 2, t, 2e8), 0) << t;
    EXPECT_EQ(floppy_index_pulse(2, 0, 3.9e6, 2e8), 1);
    EXPECT_EQ(floppy_index_pulse(2, 0, 4e6, 2e8), 0);
}

class FloppyDrives : public chiptest::ChipTest {
protected:
    floppy_t *f = nullptr;
    std::vector<image_t *> images;

    void SetUp() override
    {
        ChipTest::SetUp();
        f = floppy_init(FLOPPY_IWM, sched, 2, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override
    {
        floppy_delete(f);
        for (image_t *i : images)
            image_close(i);
        ChipTest::TearDown();
    }
    image_t *insert(int drive, uint64_t sectors)
    {
        image_t *image = numbered_image(sectors);
        images.push_back(image);
        EXPECT_EQ(floppy_insert(f, drive, image), 0);
        return image;
    }
    int sense(int key)
    {
        floppy_set_sel(f, key >> 3);
        return floppy_drive_sense(f, 0, (uint8_t)(key & 7), false);
    }
    // Strobes the command CA0-CA2 name on drive 0 with SEL low.
    void command(int ca)
    {
        floppy_set_sel(f, 0);
        f->iwm_lines = (uint8_t)((f->iwm_lines & ~0x2F) | (ca & 7));
        floppy_drive_strobe(f);
    }
    void advance_ns(uint64_t ns) { advance(scheduler_ns_to_cycles(sched, ns)); }
};

TEST_F(FloppyDrives, SenseLinesFollowTheMedium)
{
    EXPECT_EQ(sense(8), 1);   // /CSTIN: no disk
    EXPECT_EQ(sense(9), 0);   // /WRTPRT: nothing to write
    EXPECT_EQ(sense(10), 0);  // /TKO at track 0
    EXPECT_EQ(floppy_drive_sense(f, 2, 0, false), 1);
    insert(0, 1600);
    EXPECT_EQ(sense(8), 0);
    EXPECT_EQ(sense(9), 1);
    EXPECT_EQ(sense(6), 1);
    EXPECT_EQ(sense(7), 0);
    EXPECT_EQ(sense(15), 1);
    image_t *second = numbered_image(800);
    EXPECT_EQ(floppy_insert(f, 0, second), -1);  // occupied
    EXPECT_EQ(floppy_insert(f, 2, second), -1);  // no such drive
    EXPECT_EQ(floppy_insert(f, 1, second), 0);
    EXPECT_TRUE(floppy_has_disk(f, 1));
    EXPECT_TRUE(floppy_eject(f, 1));
    EXPECT_FALSE(floppy_has_disk(f, 1));
    EXPECT_FALSE(floppy_eject(f, 1));
    image_close(second);
    image_t *big = image_new_blank(IMAGE_KIND_HD, 4000, nullptr);
    EXPECT_EQ(floppy_insert(f, 1, big), -1);
    EXPECT_FALSE(floppy_has_disk(f, 1));
    image_close(big);
}

TEST_F(FloppyDrives, SeekSettlesAndChangesZones)
{
    insert(0, 1600);
    command(4);  // direction outward
    EXPECT_EQ(sense(0), 1);
    command(1);  // step at track 0: stays, still settles
    EXPECT_EQ(floppy_drive_track(f, 0), 0);
    EXPECT_EQ(sense(1), 0);
    advance_ns(10000);
    EXPECT_EQ(sense(1), 1);
    command(0);  // inward
    for (int i = 0; i < 15; i++) {
        command(1);
        advance_ns(10000);
    }
    EXPECT_EQ(floppy_drive_track(f, 0), 15);
    EXPECT_EQ(sense(10), 1);
    EXPECT_EQ(sense(14), 0);  // 14 -> 15 stays in zone 0
    command(1);
    EXPECT_EQ(floppy_drive_track(f, 0), 16);
    EXPECT_EQ(sense(14), 1);  // /READY while the speed settles
    advance_ns(4999999);
    EXPECT_EQ(sense(14), 1);
    advance_ns(1);
    EXPECT_EQ(sense(14), 0);
    // SEL high: no command runs.
    floppy_set_sel(f, 1);
    f->iwm_lines = 1;
    floppy_drive_strobe(f);
    EXPECT_EQ(floppy_drive_track(f, 0), 16);
}

// Stepping inward at the last track stays there; a motor-on is ready 400 ms
// later, not before.
TEST_F(FloppyDrives, LastTrackStopsTheHeadAndSpinUpTakes400Ms)
{
    insert(0, 1600);
    command(0);  // inward
    for (int i = 0; i < 82; i++) {
        command(1);
        advance_ns(10000);
    }
    EXPECT_EQ(floppy_drive_track(f, 0), 79);
    command(1);
    EXPECT_EQ(floppy_drive_track(f, 0), 79);
    advance_ns(5000000);  // the zone's speed settles

    command(2);  // motor on
    EXPECT_EQ(sense(14), 1);
    advance_ns(399999999);
    EXPECT_EQ(sense(14), 1);
    advance_ns(1);
    EXPECT_EQ(sense(14), 0);
}

TEST_F(FloppyDrives, MotorSpinsUpAndTachFollowsTheSpeed)
{
    insert(0, 1600);
    command(2);  // motor on
    EXPECT_TRUE(floppy_drive_motor_on(f, 0));
    EXPECT_EQ(sense(2), 0);
    EXPECT_EQ(sense(14), 1);
    advance_ns(200000000);
    command(2);  // no change: the first spin-up stands
    advance_ns(200000000);
    EXPECT_EQ(sense(14), 0);
    command(6);  // off
    EXPECT_EQ(sense(2), 1);
    command(2);
    command(6);  // off during spin-up: ready at once
    EXPECT_EQ(sense(14), 0);
    EXPECT_EQ(scheduler_count_sourced(sched), 0);
    // At 600 RPM the tach changes every 100/120 ms.
    floppy_drive_set_motor(f, 0, true);
    floppy_set_pwm_speed(f, 600);
    advance_ns(1000000000 - (uint64_t)scheduler_now_ns(sched) % 100000000);
    int level = sense(11);
    advance_ns(833000);
    EXPECT_EQ(sense(11), level);
    advance_ns(1000);
    EXPECT_NE(sense(11), level);
}

TEST_F(FloppyDrives, EjectCommandFlushesAndEmpties)
{
    insert(0, 800);
    f->iwm_lines = 0;
    command(7);
    EXPECT_FALSE(floppy_has_disk(f, 0));
    EXPECT_EQ(sense(8), 1);
}

// Track 0 of an 800K image: twelve 731-byte sectors in 2:1 interleave, then
// the gap; every sector decodes back to the image's data.
TEST(FloppyTracks, LaidDownFromTheImage)
{
    image_t *image = numbered_image(1600);
    floppy_medium_t m;
    floppy_image_geometry(image, &m);
    uint8_t *stream = nullptr;
    size_t length = 0;
    int captured = -1;
    ASSERT_EQ(floppy_track_build(&m, 0, 0, &stream, &length, &captured), 0);
    EXPECT_EQ(captured, 0);
    ASSERT_EQ(length, 9320u);
    const int order[12] = {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11};
    for (int i = 0; i < 12; i++) {
        const uint8_t *p = stream + i * 731;
        EXPECT_EQ(p[5], 0xD5);
        int t, s, side, format;
        ASSERT_TRUE(gcr_decode_address(p + 8, &t, &s, &side, &format));
        EXPECT_EQ(s, order[i]);
        EXPECT_EQ(format, 0x22);
    }
    for (size_t i = 12 * 731; i < length; i++)
        ASSERT_EQ(stream[i], 0xFF);
    std::vector<gcr_sector_t> table(12);
    gcr_decode_track(stream, length, 0, 0, table.data(), nullptr);
    for (int s = 0; s < 12; s++) {
        ASSERT_EQ(table[s].status, 0) << s;
        EXPECT_EQ(table[s].data[1], s);
    }
    delete[] stream;
    // Every zone's track on side 1 decodes too.
    for (int track : {16, 35, 48, 79}) {
        ASSERT_EQ(floppy_track_build(&m, track, 1, &stream, &length, nullptr), 0);
        EXPECT_EQ(length, floppy_zone_track_bytes(track));
        gcr_decode_track(stream, length, track, 1, table.data(), nullptr);
        for (int s = 0; s < floppy_gcr_sectors(track); s++) {
            ASSERT_EQ(table[s].status, 0) << track << " " << s;
            uint64_t block = floppy_sector_offset(&m, track, 1, s) / 512;
            EXPECT_EQ(table[s].data[0] * 256 + table[s].data[1], (int)block);
        }
        delete[] stream;
    }
    EXPECT_EQ(floppy_track_build(&m, 80, 0, &stream, &length, nullptr), -22);
    EXPECT_EQ(floppy_track_build(&m, 0, 2, &stream, &length, nullptr), -22);
    image_close(image);
    image_t *mfm = image_new_blank(IMAGE_KIND_FLOPPY, 1440, nullptr);
    floppy_image_geometry(mfm, &m);
    EXPECT_EQ(floppy_track_build(&m, 0, 0, &stream, &length, nullptr), -22);
    image_close(mfm);
}

// The IWM driven from C: line switching, status, mode and data registers.
class IwmRegisters : public FloppyDrives {
protected:
    uint8_t rd(int a) { return iwm_read(f, a, false); }
    void wr(int a, uint8_t v) { iwm_write(f, a, v); }
    void set_mode(uint8_t mode)
    {
        rd(8);  // ENABLE off
        rd(13);
        wr(15, mode);
        rd(14);
        rd(12);
    }
    // Writes bytes at the head as a ROM's write loop does.
    void write_bytes(const std::vector<uint8_t> &bytes)
    {
        rd(9);
        rd(13);
        for (uint8_t b : bytes)
            wr(15, b);
        rd(14);
    }
};

TEST_F(IwmRegisters, EveryAccessSwitchesItsLineFirst)
{
    insert(0, 800);
    set_mode(0x1F);
    // SEL high, CA0-CA2 off: key 8, /CSTIN, through the status register.
    floppy_set_sel(f, 1);
    rd(0), rd(2), rd(4), rd(9);
    uint8_t status = rd(13);
    EXPECT_EQ(status, 0x20 | 0x1F);  // disk in (0), ENABLE, mode bits
    rd(11);                          // SELECT: drive 1, empty
    EXPECT_EQ(rd(13) & 0x80, 0x80);
    rd(10);
    // Address 12 after 13 reads data, not status: the first sync byte.
    floppy_set_sel(f, 0);
    int32_t before = f->drives[0].position;
    EXPECT_EQ(rd(12), 0xFF);
    EXPECT_EQ(f->drives[0].position, before + 1);
    EXPECT_EQ(rd(14), 0xFF);  // handshake with Q7 on
    EXPECT_EQ(rd(15), 0xFF);  // the write-only mode register
    rd(14);
    // LSTRB strobes once, on its rising edge: step inward one track.
    rd(8);
    rd(1), rd(2), rd(4);  // CA0 on: step
    rd(7);
    rd(7);
    rd(6);
    EXPECT_EQ(floppy_drive_track(f, 0), 1);
}

TEST_F(IwmRegisters, DataReadsFollowTheMode)
{
    insert(0, 800);
    rd(9);                    // ENABLE
    EXPECT_EQ(rd(12), 0x00);  // mode 0: synchronous reads are not served
    set_mode(0x07);
    rd(9);
    // Reading walks the stream and wraps at its end.
    size_t length = floppy_track_length(&f->drives[0], 0, 0);
    ASSERT_EQ(length, 9320u);
    size_t start = (size_t)f->drives[0].position;
    std::vector<uint8_t> seen;
    for (size_t i = 0; i < length + 16; i++)
        seen.push_back(rd(12));
    const uint8_t *stream = f->drives[0].tracks[0][0].data;
    ASSERT_NE(stream, nullptr);
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], stream[(start + i) % length]) << i;
    // A peek builds nothing in a drive whose track was never read.
    floppy_drive_seek(f, 0, 0, 3, false);
    uint8_t peeked = iwm_read(f, 12, true);
    EXPECT_EQ(peeked, 0xFF);
    EXPECT_EQ(f->drives[0].tracks[0][3].data, nullptr);
    // Bytes without bit 7 are skipped; a track of nothing but them reads 0.
    rd(12);
    uint8_t *t3 = f->drives[0].tracks[0][3].data;
    ASSERT_NE(t3, nullptr);
    std::memset(t3, 0x12, (size_t)f->drives[0].tracks[0][3].length);
    EXPECT_EQ(rd(12), 0x00);
}

TEST_F(IwmRegisters, WrittenSectorsReachTheImage)
{
    image_t *image = insert(0, 800);
    set_mode(0x07);
    floppy_drive_seek(f, 0, 0, 20, false);
    // Lay down sector 4 of track 20 with new contents where sector 0 was.
    uint8_t tags[12] = {}, data[512];
    for (int i = 0; i < 512; i++)
        data[i] = (uint8_t)(i * 31 + 5);
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xD5, 0xAA, 0x96};
    uint8_t v[GCR_SECTOR_VALUES];
    gcr_encode_address(20, 4, 0, 0x02, v);
    for (int i = 0; i < 5; i++)
        bytes.push_back(gcr_6and2[v[i]]);
    bytes.insert(bytes.end(), {0xDE, 0xAA, 0xFF, 0xFF, 0xFF, 0xD5, 0xAA, 0xAD, gcr_6and2[4]});
    gcr_encode_sector(tags, data, false, v);
    for (uint8_t x : v)
        bytes.push_back(gcr_6and2[x]);
    bytes.insert(bytes.end(), {0xDE, 0xAA});
    write_bytes(bytes);
    floppy_medium_t m;
    floppy_image_geometry(image, &m);
    uint8_t back[512];
    ASSERT_TRUE(floppy_read_sector(&m, 20, 0, 4, back));
    EXPECT_EQ(0, std::memcmp(back, data, sizeof back));
    EXPECT_EQ(f->drives[0].tracks[0][20].dirty, 0);

    // A sector naming another track is not written through; the flush at
    // ejection writes only what names this track.
    uint8_t a[5];
    gcr_encode_address(21, 4, 0, 0x02, a);
    for (int i = 0; i < 5; i++)
        bytes[5 + i] = gcr_6and2[a[i]];
    std::memset(data, 0x77, sizeof data);
    gcr_encode_sector(tags, data, false, v);
    for (size_t i = 0; i < GCR_SECTOR_VALUES; i++)
        bytes[19 + i] = gcr_6and2[v[i]];
    write_bytes(bytes);
    EXPECT_EQ(f->drives[0].tracks[0][20].dirty, 1);
    uint8_t other[512];
    ASSERT_TRUE(floppy_read_sector(&m, 21, 0, 4, other));
    EXPECT_NE(other[0], 0x77);
    EXPECT_TRUE(floppy_eject(f, 0));
    ASSERT_TRUE(floppy_read_sector(&m, 21, 0, 4, other));
    EXPECT_NE(other[0], 0x77);
    ASSERT_TRUE(floppy_read_sector(&m, 20, 0, 4, back));
    EXPECT_NE(back[0], 0x77);  // the second copy names track 21
}

TEST_F(IwmRegisters, WriteProtectedMediaKeepTheirTracks)
{
    tqtest::TempDir dir;
    std::string path = dir.file("floppy_ro.img");
    {
        std::vector<uint8_t> zeros(409600, 0);
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(zeros.data(), 1, zeros.size(), file);
        std::fclose(file);
    }
    image_t *image = image_open_readonly(path.c_str());
    ASSERT_NE(image, nullptr);
    images.push_back(image);
    ASSERT_EQ(floppy_insert(f, 0, image), 0);
    set_mode(0x07);
    rd(9);
    rd(12);
    std::vector<uint8_t> before(f->drives[0].tracks[0][0].data,
                                f->drives[0].tracks[0][0].data + 9320);
    rd(9);
    rd(13);
    int32_t position = f->drives[0].position;
    wr(15, 0x00);
    wr(13, 0x01);
    wr(13, 0x02);
    rd(14);
    EXPECT_EQ(f->drives[0].position, position + 3);
    EXPECT_EQ(0, std::memcmp(before.data(), f->drives[0].tracks[0][0].data, 9320));
    EXPECT_EQ(f->drives[0].tracks[0][0].dirty, 0);
    rd(8);
    rd(13);
    floppy_set_sel(f, 1);
    rd(0), rd(3), rd(4);  // key 9: /WRTPRT
    EXPECT_EQ(rd(13) & 0x80, 0);
}

}  // namespace
