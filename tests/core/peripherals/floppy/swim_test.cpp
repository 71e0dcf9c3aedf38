// The SWIM driven from C: the switch into its ISM and back, the ISM's
// registers, FIFO and CRC, MFM sectors read from and written to 720K and
// 1440K images, its checkpoint mid-operation, and the floppy objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/config/machine_node.h"
#include "core/object/object.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "floppy_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHz = 15667200;

using floppytest::patterned_image;

std::vector<uint8_t> image_bytes(image_t *image, uint64_t offset, size_t length)
{
    std::vector<uint8_t> v(length);
    EXPECT_EQ(image_read_data(image, offset, v.data(), length), length);
    return v;
}

class Swim : public chiptest::ChipTest {
protected:
    floppy_t *f = nullptr;
    image_t *images[2] = {};

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        f = floppy_init(FLOPPY_SWIM, sched, 2, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
    }

    void TearDown() override
    {
        floppy_delete(f);
        for (image_t *i : images)
            image_close(i);
        ChipTest::TearDown();
    }

    void insert(int drive, uint64_t sectors)
    {
        images[drive] = patterned_image(sectors);
        ASSERT_EQ(floppy_insert(f, drive, images[drive]), 0);
    }

    uint8_t r(int a) { return swim_read(f, a, false); }
    void w(int a, uint8_t v) { swim_write(f, a, v); }

    // Mode-register writes in the IWM personality (Q6 and Q7 on, ENABLE off).
    // (Reads switch the lines: a write would itself reach the mode register.)
    void mode_write(uint8_t v)
    {
        r(13);
        r(8);
        w(15, v);
    }

    // The entry sequence, then Q6 off so that the ISM registers answer.
    void enter_ism()
    {
        for (uint8_t v : {0x57, 0x17, 0x57, 0x57})
            mode_write(v);
        ASSERT_TRUE(f->in_ism_mode);
        r(12);
    }

    // Next byte off the disk through the handshake and the register it names.
    uint8_t next(bool *mark = nullptr)
    {
        uint8_t h = r(15);
        EXPECT_TRUE(h & 0x80) << "FIFO empty";
        if (mark)
            *mark = h & 1;
        return (h & 1) ? r(9) : r(8);
    }

    // Reads until a data field's mark and returns its 512 bytes; the CRC is
    // checked after its two CRC bytes, unless the field is expected bad.
    std::vector<uint8_t> read_data_field(int *id_sector = nullptr, bool good_crc = true)
    {
        for (int guard = 0; guard < 5000; guard++) {
            bool mark = false;
            uint8_t v = next(&mark);
            if (mark || (v != 0xFE && v != 0xFB))
                continue;
            if (v == 0xFE) {
                uint8_t id[4];
                for (uint8_t &b : id)
                    b = next();
                next();
                next();
                EXPECT_EQ(f->crc, 0) << "ID CRC";
                if (id_sector)
                    *id_sector = id[2];
                continue;
            }
            std::vector<uint8_t> data(512);
            for (uint8_t &b : data)
                b = next();
            next();
            next();
            EXPECT_EQ(f->crc == 0, good_crc) << "data CRC";
            return data;
        }
        ADD_FAILURE() << "no data field";
        return {};
    }

    void write_field(bool is_id, const std::vector<uint8_t> &bytes)
    {
        for (int i = 0; i < 3; i++)
            w(1, 0xA1);
        w(0, is_id ? 0xFE : 0xFB);
        for (uint8_t b : bytes)
            w(0, b);
        w(2, 0);  // the CRC
    }
};

TEST_F(Swim, EntrySequenceAndReturn)
{
    insert(0, 2880);
    // 1, 1, 0, 1, 1: the second 1 restarts the sequence at its first step.
    const uint8_t writes[] = {0x41, 0x42, 0x03, 0x44, 0x45};
    for (size_t i = 0; i < 5; i++) {
        mode_write(writes[i]);
        EXPECT_EQ(f->in_ism_mode, i == 4 ? 1 : 0) << i;
    }
    EXPECT_EQ(f->iwm_mode, 0x44);  // the completing write is not stored
    r(12);
    EXPECT_EQ(r(14), 0x40);
    EXPECT_EQ(r(15) & 0x04, 0x04);
    // Empty FIFO: $FF and error $04, kept through a second underrun, cleared by reading.
    EXPECT_EQ(r(8), 0xFF);
    EXPECT_EQ(r(8), 0xFF);
    EXPECT_EQ(r(15) & 0x20, 0x20);
    EXPECT_EQ(r(10), 0x04);
    EXPECT_EQ(r(10), 0x00);
    // Parameter RAM cycles through 16 entries.
    for (int i = 0; i < 17; i++)
        w(3, (uint8_t)(0x10 + i));
    EXPECT_EQ(r(11), 0x11);  // entry 1; the 17th write overwrote entry 0

    // Clearing bit 6 while reading stops the service event and hands the
    // phase lines back to the IWM.
    w(7, 0x02);
    w(4, 0xF5);
    w(7, 0x08);
    EXPECT_TRUE(scheduler_is_pending(sched, swim_ism_service));
    w(6, 0x40);
    EXPECT_FALSE(f->in_ism_mode);
    EXPECT_FALSE(scheduler_is_pending(sched, swim_ism_service));
    EXPECT_EQ(f->iwm_lines & 0x0F, 0x05);
    // The echo: with ENABLE off the data register returns the last byte written, once.
    mode_write(0x07);
    w(12, 0);
    w(14, 0);
    w(8, 0x5A);
    EXPECT_EQ(r(12), 0x5A);
    EXPECT_EQ(r(12), 0xFF);
}

TEST_F(Swim, ReadsMfmSectors)
{
    insert(0, 2880);
    enter_ism();
    w(5, 0x00);  // MFM framing
    w(7, 0x02);  // drive 0 enabled
    w(7, 0x08);  // ACTION, reading
    // The first byte through the mark register is the ID field's $A1.
    EXPECT_EQ(r(15) & 0x01, 0x01);
    EXPECT_EQ(r(9), 0xA1);
    int sector = 0;
    std::vector<uint8_t> data = read_data_field(&sector);
    EXPECT_EQ(sector, 1);
    EXPECT_EQ(data, image_bytes(images[0], 0, 512));
    // The next fields are sector 2's, then on around the track.
    data = read_data_field(&sector);
    EXPECT_EQ(sector, 2);
    EXPECT_EQ(data, image_bytes(images[0], 512, 512));

    // The service event feeds one byte every 16 microseconds.
    r(8);
    r(8);
    ASSERT_EQ(f->ism_fifo_count, 0);
    advance(scheduler_ns_to_cycles(sched, 16000));
    EXPECT_EQ(f->ism_fifo_count, 1);

    // Side 1 of track 3 (setup bit 0: the side from mode bit 5), at sector 18.
    w(6, 0x08);
    floppy_drive_seek(f, 0, 0, 3, false);
    w(5, 0x01);
    w(7, 0x20);
    f->next_sector = 18;
    w(7, 0x08);
    data = read_data_field(&sector);
    EXPECT_EQ(sector, 18);
    EXPECT_EQ(data, image_bytes(images[0], ((3 * 2 + 1) * 18 + 17) * 512, 512));
}

// A sector the image cannot deliver reads as zeros with a bad data CRC.
TEST_F(Swim, UnreadableSectorReadsWithABadDataCrc)
{
    tqtest::TempDir dir;
    std::string path = dir.file("hd.img");
    ASSERT_TRUE(tqtest::write_file(path, std::vector<uint8_t>(1474560, 0x5A)));
    images[0] = image_open_readonly(path.c_str());
    ASSERT_NE(images[0], nullptr);
    ASSERT_EQ(floppy_insert(f, 0, images[0]), 0);
    ASSERT_EQ(truncate(path.c_str(), 1024 * 1024), 0);  // tracks from 29 on are gone
    tqtest::LogCapture log({"floppy"}, 1);
    enter_ism();
    w(5, 0x00);
    w(7, 0x02);
    floppy_drive_seek(f, 0, 0, 60, false);
    w(7, 0x08);
    int sector = 0;
    EXPECT_EQ(read_data_field(&sector, false), std::vector<uint8_t>(512, 0));
    EXPECT_TRUE(log.contains("SWIM ISM: T=60 S=0 Sec=" + std::to_string(sector) +
                             " unreadable in the image; bad data CRC"))
        << log.text();
}

TEST_F(Swim, NoFieldsWhereNoneCanBeRead)
{
    // 720K with GCR framing; then a sector beyond the image's end.
    insert(0, 1440);
    enter_ism();
    w(7, 0x02);
    w(5, 0x04);
    w(7, 0x08);
    EXPECT_EQ(f->sector_len, 0);
    EXPECT_EQ(f->ism_fifo_count, 0);
    EXPECT_EQ(r(15) & 0x80, 0);
    w(6, 0x08);
    w(5, 0x01);
    w(7, 0x20);
    floppy_drive_set_format(f, 0, 3);  // claims 18 sectors a track
    floppy_drive_seek(f, 0, 0, 79, false);
    w(7, 0x08);
    EXPECT_EQ(f->sector_len, 0);
    EXPECT_EQ(f->ism_fifo_count, 0);
}

TEST_F(Swim, WritesMfmSectors)
{
    for (uint64_t sectors : {2880, 1440}) {
        SCOPED_TRACE(sectors);
        TearDown();
        SetUp();
        insert(0, sectors);
        int n = sectors == 2880 ? 18 : 9;
        enter_ism();
        w(7, 0x02);
        w(7, 0x18);  // WRITE and ACTION
        std::vector<uint8_t> data(512);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)(i ^ 0xA5);
        // ID field naming track 5 side 1 sector 4, then its data field.
        write_field(true, {5, 1, 4, 2});
        write_field(false, data);
        uint64_t at = ((5 * 2 + 1) * (uint64_t)n + 3) * 512;
        EXPECT_EQ(image_bytes(images[0], at, 512), data);
        EXPECT_EQ(floppy_drive_format_override(f, 0), sectors == 2880 ? 3 : 2);
        // A data field with no ID field goes to the next sector under the head.
        data[0] ^= 0xFF;
        write_field(false, data);
        EXPECT_EQ(image_bytes(images[0], at, 512)[0], (uint8_t)(data[0] ^ 0xFF));
        EXPECT_EQ(image_bytes(images[0], 4 * 512, 512), data);  // sector 5, after the ID's 4
        // An ID field outside the medium drops its data field.
        std::vector<uint8_t> before = image_bytes(images[0], 512, 512);
        write_field(true, {80, 0, 2, 2});
        write_field(false, std::vector<uint8_t>(512, 0xEE));
        EXPECT_EQ(image_bytes(images[0], 512, 512), before);

        // What was written reads back through the ISM.
        w(6, 0x18);
        w(7, 0x08);
        std::vector<uint8_t> back;
        for (int guard = 0; guard < 2 * n && back != data; guard++)
            back = read_data_field();
        EXPECT_EQ(back, data);
    }
}

TEST_F(Swim, ResetLeavesTheIsmBitsChoosingTheDrive)
{
    insert(0, 2880);
    insert(1, 2880);
    floppy_reset(f);
    EXPECT_FALSE(f->in_ism_mode);
    EXPECT_EQ(f->ism_mode, 0x40);
    auto motor_on_selected = [&] {
        w(11, 0);  // SELECT on: drive 1 by the IWM lines
        w(0, 0);   // CA0 off
        w(3, 0);   // CA1 on
        w(4, 0);   // CA2 off
        w(7, 0);   // LSTRB on
        w(6, 0);
    };
    motor_on_selected();
    EXPECT_TRUE(floppy_drive_motor_on(f, 0));
    EXPECT_FALSE(floppy_drive_motor_on(f, 1));
    enter_ism();
    w(6, 0x40);
    floppy_drive_motor(f, 0, false, false);
    motor_on_selected();
    EXPECT_FALSE(floppy_drive_motor_on(f, 0));
    EXPECT_TRUE(floppy_drive_motor_on(f, 1));
}

TEST(MfmSector, LayoutAndCrcs)
{
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < 512; i++)
        data[i] = (uint8_t)(i * 7);
    std::vector<uint8_t> bytes, marks;
    struct Out {
        std::vector<uint8_t> *bytes, *marks;
    } out{&bytes, &marks};
    size_t n = floppy_mfm_emit_sector(
        [](void *u, uint8_t b, bool m) {
            auto *o = static_cast<Out *>(u);
            o->bytes->push_back(b);
            o->marks->push_back(m);
        },
        &out, 2, 1, 7, data.data(), 101, true);
    ASSERT_EQ(n, 675u);
    ASSERT_EQ(bytes.size(), 675u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 22),
              (std::vector<uint8_t>{0xA1, 0xA1, 0xA1, 0xFE, 2, 1, 7, 2, bytes[20], bytes[21]}));
    for (size_t i = 0; i < bytes.size(); i++)
        EXPECT_EQ(marks[i], (i >= 12 && i < 15) || (i >= 56 && i < 59)) << i;
    EXPECT_EQ(bytes[59], 0xFB);
    EXPECT_EQ(0, std::memcmp(&bytes[60], data.data(), 512));
    // Python's CRC-CCITT agrees on both fields (from $FFFF over one $A1 on).
    if (!tqtest::have("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is missing";
    auto hex = [](const uint8_t *p, size_t len) {
        std::string s;
        char two[3];
        for (size_t i = 0; i < len; i++) {
            std::snprintf(two, sizeof two, "%02x", p[i]);
            s += two;
        }
        return s;
    };
    std::string out_text;
    std::string cmd =
        "/usr/bin/python3 -c \"import binascii,sys; "
        "print(*(binascii.crc_hqx(bytes.fromhex(a),0xffff) for a in sys.argv[1:]))\" " +
        hex(&bytes[14], 6) + " " + hex(&bytes[58], 514);
    ASSERT_EQ(tqtest::run(cmd, &out_text), 0) << out_text;
    unsigned id_crc = 0, data_crc = 0;
    ASSERT_EQ(std::sscanf(out_text.c_str(), "%u %u", &id_crc, &data_crc), 2);
    EXPECT_EQ(id_crc, (unsigned)(bytes[20] << 8 | bytes[21]));
    EXPECT_EQ(data_crc, (unsigned)(bytes[572] << 8 | bytes[573]));
}

// ---- Checkpoints -----------------------------------------------------------------

class SwimCheckpoint : public Swim {
protected:
    tqtest::TempDir dir;
    config_image_table_t table{};

    void SetUp() override
    {
        Swim::SetUp();
        ASSERT_NE(make_via(), nullptr);  // the round trip carries one
    }

    void index_images()
    {
        table = {};
        for (int d = 0; d < 2; d++)
            if (images[d]) {
                image_set_checkpoint_index(images[d], d);
                table.items[d] = images[d];
                table.count = d + 1;
            }
    }

    // Saves the controller alone into a checkpoint file; its path.
    std::string save()
    {
        index_images();
        std::string path = dir.file("floppy.ckpt");
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        EXPECT_NE(out, nullptr);
        floppy_checkpoint(f, out);
        EXPECT_TRUE(ckpt_close(out));
        return path;
    }

    // Saves the controller alone and restores it into a new one; whether
    // the stream failed.
    bool save_and_restore()
    {
        std::string path = save();
        floppy_t *old = f;
        f = nullptr;
        for (int d = 0; d < 2; d++)
            old->images[d] = nullptr;  // nothing flushed: the residues carry the changes
        floppy_delete(old);
        checkpoint_t *in = ckpt_open_read(path.c_str());
        EXPECT_NE(in, nullptr);
        f = floppy_init(FLOPPY_SWIM, sched, 2, in, &table);
        bool failed = ckpt_failed(in);
        ckpt_close(in);
        return failed;
    }

    // A modified track on drive 1 as the IWM leaves it before write-back.
    std::vector<uint8_t> dirty_track(int track, int side, size_t length)
    {
        floppy_track_t &t = f->drives[1].tracks[side][track];
        delete[] t.data;
        t.data = new uint8_t[length];
        for (size_t i = 0; i < length; i++)
            t.data[i] = (uint8_t)(0x96 + i % 7);
        t.length = length;
        t.dirty = 1;
        return std::vector<uint8_t>(t.data, t.data + length);
    }
};

// Mid-sector in the ISM, with a modified GCR track on the other drive: the
// restored controller goes on with the same bytes and keeps the track.
TEST_F(SwimCheckpoint, RestoresMidOperation)
{
    insert(0, 2880);
    insert(1, 1600);
    enter_ism();
    w(7, 0x02);
    w(7, 0x08);
    for (int i = 0; i < 100; i++)
        next();
    std::vector<uint8_t> residue = dirty_track(17, 1, floppy_zone_track_bytes(17) + 40);
    f->drives[1].track = 17;
    auto save = [&](checkpoint_t *out) { floppy_checkpoint(f, out); };
    std::vector<uint8_t> expected;
    auto drop = [&] {
        for (int i = 0; i < 900; i++)
            expected.push_back(next());
        for (int d = 0; d < 2; d++)
            f->images[d] = nullptr;
        floppy_delete(f);
        f = nullptr;
    };
    index_images();
    auto restore = [&](checkpoint_t *in) {
        f = floppy_init(FLOPPY_SWIM, sched, 2, in, &table);
        ASSERT_NE(f, nullptr);
    };
    round_trip(dir.file("mid.ckpt"), save, drop, restore);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->images[0], images[0]);
    EXPECT_EQ(f->images[1], images[1]);
    EXPECT_TRUE(f->in_ism_mode);
    std::vector<uint8_t> again;
    for (int i = 0; i < 900; i++)
        again.push_back(next());
    EXPECT_EQ(again, expected);
    const floppy_track_t &t = f->drives[1].tracks[1][17];
    ASSERT_NE(t.data, nullptr);
    EXPECT_TRUE(t.dirty);
    EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.length), residue);
    EXPECT_EQ(f->drives[1].tracks[0][17].data, nullptr);  // clean streams are rebuilt
    EXPECT_TRUE(scheduler_is_pending(sched, swim_ism_service));
}

TEST_F(SwimCheckpoint, BadValuesAreRepairedOrRefused)
{
    insert(1, 1600);
    // Zone 0 without a capture takes residues up to 9320 + 186 + 16 bytes.
    for (size_t length : {9522u, 9523u}) {
        SCOPED_TRACE(length);
        dirty_track(0, 0, length);
        f->drives[0].track = 200;
        f->drives[0].side = 7;
        f->ism_fifo_count = 3;
        f->sector_len = 700;
        f->sector_pos = 701;
        bool failed = save_and_restore();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(failed, length == 9523u);
        EXPECT_EQ(f->drives[0].track, 79);
        EXPECT_EQ(f->drives[0].side, 0);
        EXPECT_EQ(f->ism_fifo_count, 0);
        EXPECT_EQ(f->sector_pos, 700);
        EXPECT_EQ(f->images[0], nullptr);  // drive 0 was empty
        EXPECT_EQ(f->images[1], images[1]);
        EXPECT_EQ(f->drives[1].tracks[0][0].data != nullptr, length == 9522u);
    }
}

// The checkpoints users already hold carry the controller's record at the
// layout's size: a record of another size is refused at load, so the size
// must not drift with the build.
TEST_F(SwimCheckpoint, TheRecordKeepsTheLayoutsSize)
{
    enter_ism();
    checkpoint_t *in = ckpt_open_read(save().c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ckpt_peek_tag(in), ckpt_tag("floppy"));
    uint64_t size = 0;
    auto first = [](void *user, uint64_t n) {
        *static_cast<uint64_t *>(user) = n;
        return false;
    };
    EXPECT_TRUE(ckpt_peek_blocks(in, first, &size));
    EXPECT_EQ(size, 9880u);
    std::vector<uint8_t> record(9880);
    ckpt_read(in, record.data(), record.size(), "floppy", __FILE__, __LINE__);
    EXPECT_FALSE(ckpt_failed(in));
    EXPECT_EQ(record[7776], 1) << "in_ism_mode where the layout puts it";
    ckpt_close(in);
}

// ---- Objects ---------------------------------------------------------------------

using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;

std::string text_of(value_t v)
{
    std::string s = v.kind == VK_STRING ? v.s : "";
    value_free(&v);
    return s;
}

TEST_F(Swim, ObjectNodes)
{
    for (const char *path : {"machine.floppy", "machine.floppy.controller", "machine.floppy.drive",
                             "machine.floppy.drive[0]"})
        tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), path).node));
    insert(0, 1600);
    value_t type = path_get("machine.floppy.type");
    EXPECT_EQ(type.kind, (uint32_t)VK_ENUM);
    value_free(&type);
    EXPECT_EQ(text_of(path_get("machine.floppy.drive[0].format")), "gcr800");
    EXPECT_EQ(text_of(path_get("machine.floppy.drive[1].format")), "");
    // Each drive has its image child while a disk is in.
    value_t size = path_get("machine.floppy.drive[0].image.size");
    EXPECT_EQ(size.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(size.u, 819200u);
    value_free(&size);
    EXPECT_NE(error_text(path_get("machine.floppy.drive[1].image")), "");

    value_t bytes = path_call("machine.floppy.drive[0].track_data", {val_int(0)});
    ASSERT_EQ(bytes.kind, (uint32_t)VK_BYTES);
    EXPECT_EQ(bytes.bytes.len, 9320u);
    value_free(&bytes);
    EXPECT_EQ(error_text(path_call("machine.floppy.drive[0].track_data", {val_int(80)})),
              "track_data: no track 80 side 0 (tracks 0-79, sides 0-1)");
    EXPECT_EQ(error_text(path_call("machine.floppy.drive[1].track_data", {val_int(0)})),
              "track_data: drive 1 is empty");
    // The cached stream, once the drive has one.
    uint8_t *stream = floppy_track_get(&f->drives[0], images[0], 1);
    ASSERT_NE(stream, nullptr);
    stream[0] = 0x42;
    bytes = path_call("machine.floppy.drive[0].track_data", {val_int(0), val_int(1)});
    ASSERT_EQ(bytes.kind, (uint32_t)VK_BYTES);
    EXPECT_EQ(bytes.bytes.data[0], 0x42);
    value_free(&bytes);

    // The ISM's error register reads without clearing here.
    f->ism_error = 4;
    for (int i = 0; i < 2; i++) {
        value_t e = path_get("machine.floppy.controller.ism_error");
        EXPECT_EQ(e.i, 4);
        value_free(&e);
    }

    // The format shown is the image's by its size, even once the ISM has
    // written MFM over it.
    floppy_drive_set_format(f, 0, 2);
    EXPECT_EQ(floppy_drive_format_override(f, 0), 2);
    EXPECT_EQ(text_of(path_get("machine.floppy.drive[0].format")), "gcr800");

    EXPECT_EQ(error_text(path_call("machine.floppy.drive[0].eject")), "");
    EXPECT_FALSE(floppy_has_disk(f, 0));
    EXPECT_EQ(error_text(path_call("machine.floppy.drive[0].eject")), "drive 0: no disk inserted");
    // Without a machine nobody owned the image, so the eject left it open.
    image_close(images[0]);
    images[0] = nullptr;
}

TEST_F(Swim, ObjectsOnAOneDriveController)
{
    floppy_delete(f);
    f = floppy_init(FLOPPY_SWIM, sched, 1, nullptr, nullptr);
    EXPECT_EQ(error_text(path_get("machine.floppy.drive[0]")), "");
    EXPECT_EQ(error_text(path_get("machine.floppy.drive[1]")), "'drive[1]' is empty");
    insert(0, 2880);
    EXPECT_EQ(text_of(path_get("machine.floppy.drive[0].format")), "mfm1440");
    // The image node ejects through the drive.
    EXPECT_EQ(error_text(path_call("machine.floppy.drive[0].image.eject")), "");
    EXPECT_FALSE(floppy_has_disk(f, 0));
    EXPECT_NE(error_text(path_get("machine.floppy.drive[0].image")), "");
    floppy_insert(f, 0, images[0]);
    EXPECT_EQ(error_text(path_call("machine.floppy.drive[0].track_data", {val_int(0)})),
              "track_data: no GCR track on this disk (an MFM disk is read sector by sector)");
    // An image of no floppy size is refused and the drive stays as it was.
    image_t *odd = image_new_blank(IMAGE_KIND_FLOPPY, 1000, nullptr);
    EXPECT_EQ(floppy_insert(f, 0, odd), -1);
    floppy_eject(f, 0);
    EXPECT_EQ(floppy_insert(f, 0, odd), -1);
    EXPECT_FALSE(floppy_has_disk(f, 0));
    image_close(odd);
    // Without a running machine there is nobody to open the file.
    value_t ok = path_call("machine.floppy.drive[0].insert", {val_str("/nonexistent.img")});
    EXPECT_EQ(ok.kind, (uint32_t)VK_BOOL);
    EXPECT_FALSE(ok.b);
    value_free(&ok);
}

}  // namespace
