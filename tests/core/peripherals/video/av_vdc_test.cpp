// The AV video digitiser: its two register files over IIC and their status
// bytes, the `videoin` node, the test pattern, fields scaled into CIVIC's
// VRAM (luminance and RGB555, interleaved by parity) with the field
// interrupt, a PNG made by Python's zlib as the source, the clock that CIVIC
// stops, and the part "vdc".
#include "core/peripherals/video/av_vdc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/video/civic.h"
#include "core/system.h"
#include "machines/av/av_board.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/shell_folder.h"
#include "support/test_support.h"

namespace {

using avtest::kHz;

class Vdc : public avtest::AvBench {
protected:
    av_civic_t *civic = nullptr;
    av_vdc_t *vdc = nullptr;
    tqtest::TempDir tmp;

    void SetUp() override
    {
        AvBench::SetUp();
        machine.configuration.builtin_sense = 6;
        vdc = vdc_create(&machine, nullptr);
        ASSERT_NE(vdc, nullptr);
        board.vdc = vdc;
        civic = civic_create(&machine, nullptr);
        ASSERT_NE(civic, nullptr);
        board.civic = civic;
    }

    void TearDown() override
    {
        civic_free(civic);
        vdc_free(vdc);
        AvBench::TearDown();
    }

    // Python writes a 640x480 RGB PNG to path: red x, green y, blue 200.
    // "" when it did, else what it said.
    std::string make_png(const std::string &path)
    {
        std::string out;
        std::string script =
            "import struct, zlib, sys\n"
            "w, h = 640, 480\n"
            "rows = b''.join(b'\\x00' + bytes(v for x in range(w) for v in (x & 255, y & 255, "
            "200)) for y in range(h))\n"
            "def chunk(t, d):\n"
            "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR',"
            " struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows))"
            " + chunk(b'IEND', b''))\n";
        std::string py = tmp.file("make_png.py");
        if (!tqtest::write_file(py, std::vector<uint8_t>(script.begin(), script.end())))
            return "cannot write " + py;
        return tqtest::run("/usr/bin/python3 " + py + " " + path, &out) == 0 ? "" : out;
    }

    void iic(uint8_t slave, std::vector<uint8_t> bytes)
    {
        vdc_iic.write(vdc, slave, bytes.data(), (int)bytes.size());
    }
    uint8_t status(uint8_t slave)
    {
        uint8_t out = 0;
        EXPECT_EQ(vdc_iic.read(vdc, slave, false, 0, &out, 1), 1);
        return out;
    }
    void field() { chiptest::advance(sched, kHz / 1000 * 17); }
    // Capture on: CIVIC's clock running, the field interrupt armed.
    void run_capture()
    {
        civic_reg_write(civic, 4 * 6 + 3, 0);
        civic_reg_write(civic, 4 * 4 + 3, 1);
        civic_reg_write(civic, 4 * 3 + 3, 1);
    }
    // XD, XS, X offset 0, YD, YS, Y offset 0 (the offset registers carry their bias).
    void scale(uint8_t reg0, uint32_t xd, uint32_t xs, uint32_t yd, uint32_t ys)
    {
        iic(0xB8,
            {0x00, reg0, (uint8_t)xd, (uint8_t)xs, 16, (uint8_t)((xd >> 8) | ((xs >> 8) << 2)),
             (uint8_t)yd, (uint8_t)ys, 15, (uint8_t)((yd >> 8) | ((ys >> 8) << 2))});
    }
    const uint8_t *video(uint32_t offset) const { return civic->vram + CIVIC_VIDEO_IN + offset; }
};

TEST_F(Vdc, RegisterFilesOverIic)
{
    tqtest::LogCapture log({"vdc"}, 3);
    iic(0x8A, {0x18, 0x11, 0x22, 0x33});
    EXPECT_EQ(vdc->dmsd[0x18], 0x11);
    EXPECT_TRUE(log.contains("DMSD[$18] = $11")) << log.text();
    EXPECT_TRUE(log.contains("I2C write past $8A register file (sub $18 + 1) ignored"));
    iic(0xB8, {0x0F, 0xAA, 0xBB});
    EXPECT_EQ(vdc->vdc[0x10], 0xBB);
    iic(0xB8, {0x05});  // too short: nothing
    EXPECT_EQ(vdc->vdc[0x05], 0);
    uint8_t out[32] = {};
    EXPECT_EQ(vdc_iic.read(vdc, 0xB9, true, 0x0F, out, 32), 2);
    EXPECT_EQ(out[1], 0xBB);
    EXPECT_EQ(vdc_iic.read(vdc, 0x8B, true, 0x19, out, 32), 0) << "past the file";
    EXPECT_EQ(vdc_iic.read(vdc, 0x8B, true, 0x00, out, 4), 4);
    // Status bytes: the DMSD's lock follows the source.
    EXPECT_EQ(status(0x8B), 0x40);
    EXPECT_EQ(tqtest::error_text(tqtest::path_call("machine.videoin.pattern")), "");
    EXPECT_EQ(status(0x8B), 0x21);
    iic(0x8A, {0x0D, 0x80});
    EXPECT_EQ(status(0x8B), 0xA1);
    EXPECT_EQ(status(0xB9), 0x10);
    EXPECT_TRUE(log.contains("DMSD status read = $A1"));
    EXPECT_TRUE(vdc_iic.match(0xB8) && vdc_iic.match(0x8B) && !vdc_iic.match(0x8C));
}

TEST_F(Vdc, SourceSelection)
{
    EXPECT_EQ(tqtest::path_set("machine.videoin.source", val_str("file")), "");
    EXPECT_EQ(vdc->source, VDC_SOURCE_NONE) << "no PNG loaded";
    EXPECT_EQ(tqtest::path_set("machine.videoin.source", val_str("tv")),
              "videoin.source: want none|pattern|file|host, got 'tv'");
    EXPECT_EQ(tqtest::path_set("machine.videoin.source", val_str("host")), "");
    value_t connected = tqtest::path_get("machine.videoin.connected");
    EXPECT_FALSE(connected.b) << "no camera on this host";
    value_free(&connected);
    tqtest::expect_class_clean(vdc->node->cls);
    std::string missing = tmp.file("missing.png");
    EXPECT_EQ(
        tqtest::error_text(tqtest::path_call("machine.videoin.load", {val_str(missing.c_str())})),
        "videoin.load: cannot load '" + missing + "' as a 640x480 PNG");
}

TEST_F(Vdc, LuminanceFieldsInterleaveByParity)
{
    EXPECT_EQ(tqtest::error_text(tqtest::path_call("machine.videoin.pattern")), "");
    scale(0x13, 320, 640, 240, 240);  // enable, FS 3, alternate fields
    run_capture();
    field();
    EXPECT_EQ(vdc->fields_written, 1u);
    EXPECT_EQ(vdc->parity, 0);
    EXPECT_EQ(civic->field_pending, 1) << "the field interrupt";
    // Line i of the field at 2i x 1024; source pixel (2j, 2i): white, then
    // yellow, inverted (register $10 bit 4 clear).
    EXPECT_EQ(*video(0), 0x00);
    EXPECT_EQ(*video(40), (uint8_t)(((77 + 150) * 255 >> 8) ^ 0xFF));
    EXPECT_EQ(*video(2 * 1024 + 250), (uint8_t)((29 * 255 >> 8) ^ 0xFF)) << "blue";
    EXPECT_EQ(*video(1024), 0) << "the other field's line";
    EXPECT_EQ(*video(1024 + 40), 0);
    field();
    EXPECT_EQ(vdc->parity, 1);
    EXPECT_EQ(*video(1024 + 40), *video(40));
    // The grey ramp moves with the field count: line 200 of a field is
    // source line 401.
    uint64_t count = vdc->field_count;
    uint8_t want = (uint8_t)(((2 * 10 + 4 * count) & 255) ^ 0xFF);
    EXPECT_EQ(*video((2 * 200 + 1) * 1024 + 10), want);
}

// A frame named by a relative path is read where the shell stands, not in
// the program's working folder.
TEST_F(Vdc, AFrameIsReadWhereTheShellStands)
{
    const std::string name = "frame-" + std::to_string(getpid()) + ".png";
    ASSERT_EQ(make_png(tmp.file(name)), "");
    ASSERT_FALSE(tqtest::have(name));
    tqtest::ShellFolder shell(tmp.path());
    ASSERT_TRUE(shell.moved());
    EXPECT_EQ(
        tqtest::error_text(tqtest::path_call("machine.videoin.load", {val_str(name.c_str())})), "");
    EXPECT_EQ(vdc->source, VDC_SOURCE_FILE);
}

TEST_F(Vdc, Rgb555FromAPngMadeByPython)
{
    std::string png = tmp.file("frame.png");
    ASSERT_EQ(make_png(png), "");
    ASSERT_EQ(tqtest::error_text(tqtest::path_call("machine.videoin.load", {val_str(png.c_str())})),
              "");
    EXPECT_EQ(vdc->source, VDC_SOURCE_FILE);
    // Progressive (odd fields only), full size, RGB555 into a 1536-byte pitch.
    civic_reg_write(civic, 4 * 5 + 3, 1);
    scale(0x50, 640, 640, 240, 240);
    run_capture();
    field();
    EXPECT_EQ(vdc->parity, 1);
    for (uint32_t i : {0u, 7u, 239u})
        for (uint32_t j : {0u, 100u, 639u}) {
            uint32_t y = 2 * i + 1;
            auto w = (uint16_t)((j & 255) >> 3 << 10 | (y & 255) >> 3 << 5 | 200 >> 3);
            const uint8_t *p = video(i * 1536 + 2 * j);
            EXPECT_EQ(p[0] << 8 | p[1], w) << i << "," << j;
        }
    // The part keeps the loaded frame.
    std::string file = tmp.file("vdc.checkpoint");
    checkpoint_t *save = ckpt_open_write(file.c_str(), 1);
    ASSERT_NE(save, nullptr);
    vdc_checkpoint_save(vdc, save);
    ASSERT_TRUE(ckpt_close(save));
    checkpoint_t *in = ckpt_open_read(file.c_str());
    ASSERT_NE(in, nullptr);
    av_vdc_t *back = vdc_create(&machine, in);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(std::memcmp(back, vdc, VDC_SAVED), 0);
    ASSERT_NE(back->file_frame, nullptr);
    EXPECT_EQ(std::memcmp(back->file_frame, vdc->file_frame, VDC_FRAME_BYTES), 0);
    vdc_free(back);
}

TEST_F(Vdc, NothingWhileTheClockIsStoppedOrYuv)
{
    EXPECT_EQ(tqtest::error_text(tqtest::path_call("machine.videoin.pattern")), "");
    scale(0x13, 320, 640, 240, 240);
    field();
    EXPECT_EQ(vdc->fields_written, 0u) << "CIVIC register 6 is 1 at creation";
    tqtest::LogCapture log({"vdc"}, 2);
    run_capture();
    EXPECT_TRUE(log.contains("VDC clock on (capture running)")) << log.text();
    EXPECT_EQ(vdc->clock_on, 1);
    scale(0x11, 320, 640, 240, 240);  // FS 1: a YUV format
    field();
    field();
    EXPECT_EQ(vdc->fields_written, 2u);
    EXPECT_EQ(*video(0), 0) << "no pixels";
    EXPECT_EQ(vdc->fs_reported, 1);
    EXPECT_EQ(log.text().find("FS=1"), log.text().rfind("FS=1")) << "reported once";
}

}  // namespace
