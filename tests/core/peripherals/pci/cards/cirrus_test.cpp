// The 54M30 card seated on the tests' PCI board and driven as a guest does:
// its configuration header, VGA ports through the legacy region and BAR 1,
// the DAC and its hidden register, the mode set and display head, the banked
// window, the memory-mapped BLT block and system-to-screen data through the
// aperture, and checkpoints that round-trip and refuse damaged transfers.
#include "core/peripherals/pci/cards/cirrus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/scheduler/scheduler.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using pci_test::kIoWindow;
using pci_test::kMemWindow;

constexpr int kDevice = 15;
constexpr uint32_t kBar1 = 0x1000;

class CirrusCard : public pci_test::PciBoard {
protected:
    pci_device_t dev = {};
    cirrus_state_t *s = nullptr;

    void SetUp() override
    {
        PciBoard::SetUp();
        add_bus();
        seat(&dev);
        s = cirrus_from_card(&dev);
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override
    {
        unseat(&dev);
        PciBoard::TearDown();
    }
    void seat(pci_device_t *d)
    {
        d->ops = &cirrus_ops;
        d->id = &cirrus_id;
        d->priv = std::calloc(1, sizeof(cirrus_state_t));
        pci_config_reset(d);
        pci_seat_device(bus, d, kDevice);
        ASSERT_EQ(cirrus_init(d, &machine, nullptr, nullptr), 0);
        cfg_write(0x10, kMemWindow);
        cfg_write(0x14, kBar1);
        cfg_write(0x04, PCI_CMD_IO_EN | PCI_CMD_MEMORY_EN);
        pci_update_decode(d);
    }
    void unseat(pci_device_t *d)
    {
        d->ops->destroy(d, &machine);
        std::free(d->priv);
        d->priv = nullptr;
    }
    void cfg_write(int reg, uint32_t value)
    {
        for (int lane = 0; lane < 4; lane++)
            pci_config_write(bus, kDevice, 0, reg, lane, (uint8_t)(value >> 8 * lane));
    }
    // Legacy ports $3B0-$3DF.
    void out(uint32_t port, uint8_t value) { memory_write_8(kIoWindow + port, value); }
    uint8_t in(uint32_t port) { return memory_read_8(kIoWindow + port); }
    void sr(uint8_t index, uint8_t value)
    {
        out(0x3C4, index);
        out(0x3C5, value);
    }
    void cr(uint8_t index, uint8_t value)
    {
        out(0x3D4, index);
        out(0x3D5, value);
    }
    void gr(uint8_t index, uint8_t value)
    {
        out(0x3CE, index);
        out(0x3CF, value);
    }
    void vga_640x480()
    {
        sr(0x07, 0x01);
        sr(0x01, 0x01);
        cr(0x01, 79);
        cr(0x13, 80);
        cr(0x12, 0xDF);
        cr(0x07, 0x02);
    }
};

TEST_F(CirrusCard, ConfigurationHeader)
{
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x00), 0x00A01013u);
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x08), 0x03000000u);
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x3C) >> 8 & 0xFF, 0u);  // no interrupt pin
    cfg_write(0x10, 0xFFFFFFFF);
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x10), 0xFF000008u);
    cfg_write(0x14, 0xFFFFFFFF);
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x14), 0xFFFFFE01u);
    EXPECT_EQ(pci_config_read(bus, kDevice, 0, 0x18), 0u);
    EXPECT_STREQ(pci_device_name(&dev), "Cirrus 54M30");
    const pci_card_desc_t *desc = pci_card_find("cirrus_54m30");
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->init, cirrus_init);
    EXPECT_EQ(desc->priv_size, 2472u);
    ASSERT_NE(desc->monitors, nullptr);
    EXPECT_STREQ(desc->monitors[0].id, "vga");
    EXPECT_EQ(desc->monitors[0].sense, 6);
    EXPECT_EQ(desc->monitors[1].id, nullptr);
    size_t size = 0;
    uint8_t *vram = nullptr;
    size = dev.ops->get_vram(&dev, &vram);
    EXPECT_EQ(size, CIRRUS_VRAM_SIZE);
    EXPECT_EQ(vram, s->vram);
}

TEST_F(CirrusCard, ModeSetAndDisplayHead)
{
    tqtest::LogCapture log({"video"}, 2);
    EXPECT_EQ(dev.ops->get_display(&dev), nullptr);
    EXPECT_EQ(cirrus_fb_address(&dev), 0u);
    vga_640x480();
    display_t *h = dev.ops->get_display(&dev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->width, 640u);
    EXPECT_EQ(h->height, 480u);
    EXPECT_EQ(h->stride, 640u);
    EXPECT_EQ(h->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(h->pixels, s->vram);
    EXPECT_EQ(h->clut_len, 256u);
    EXPECT_TRUE(log.contains("54M30: mode set: 640x480 8 bpp, stride 640, start $00000"));
    EXPECT_EQ(cirrus_fb_address(&dev), kMemWindow);

    // Nine-dot characters make 720 pixels, wider than the stride.
    h->dirty[DISPLAY_DIRTY_GEOMETRY] = 0;
    sr(0x01, 0x00);
    EXPECT_EQ(h->width, 640u);
    EXPECT_EQ(h->dirty[DISPLAY_DIRTY_GEOMETRY], 0);
    sr(0x01, 0x01);

    // Start addresses.
    cr(0x0C, 0x12);
    cr(0x0D, 0x34);
    EXPECT_EQ(s->start, 0x048D0u);
    EXPECT_EQ(h->pixels, s->vram + 0x048D0);
    cr(0x1B, 0x01);
    EXPECT_EQ(s->start, 0x448D0u);
    EXPECT_EQ(cirrus_fb_address(&dev), kMemWindow + 0x448D0);
    cr(0x1B, 0x0D);  // the frame would pass the end of the VRAM
    EXPECT_EQ(s->start, 0u);
    EXPECT_EQ(h->pixels, s->vram);

    // 1024 rows of 2040 bytes cannot fit: the head goes blank.
    cr(0x13, 255);
    cr(0x12, 0xFF);
    cr(0x07, 0x42);
    EXPECT_EQ(h->height, 0u);
    EXPECT_EQ(h->pixels, nullptr);
    EXPECT_EQ(dev.ops->get_display(&dev), nullptr);
    EXPECT_EQ(cirrus_fb_address(&dev), 0u);

    // Planar modes are stored without a picture.
    cirrus_reset(&dev, &machine);
    sr(0x07, 0x00);
    cr(0x01, 79);
    cr(0x13, 80);
    cr(0x12, 0xDF);
    EXPECT_EQ(dev.ops->get_display(&dev), nullptr);
}

TEST_F(CirrusCard, PortsAndRegisterFiles)
{
    tqtest::LogCapture log({"video"}, 1);
    // CR27 is the chip identity; $3B4/$3B5 reach the same CRT registers.
    cr(0x27, 0x55);
    EXPECT_EQ(in(0x3D5), 0xA0);
    out(0x3B4, 0x13);
    out(0x3B5, 0x42);
    out(0x3D4, 0x13);
    EXPECT_EQ(in(0x3D5), 0x42);
    EXPECT_EQ(in(0x3B4), 0x13);
    // BAR 1 reaches the same ports by their low byte, wider accesses most
    // significant byte first.
    memory_write_16(kIoWindow + kBar1 + 0xC4, 0x0612);
    EXPECT_EQ(s->sr[6], 0x12);
    sr(0x06, 0x34);
    EXPECT_EQ(s->sr[6], 0x0F);
    EXPECT_EQ(memory_read_8(kIoWindow + kBar1 + 0x1C5), 0x0F);  // modulo 256
    // The attribute controller: index, data, and $3DA resets the flip-flop.
    out(0x3C0, 0x31);
    out(0x3C0, 0x77);
    EXPECT_EQ(s->ar[0x11], 0x77);
    EXPECT_EQ(in(0x3C1), 0x77);
    out(0x3C0, 0x02);
    (void)memory_peek_8(kIoWindow + 0x3DA);  // a peek changes nothing
    EXPECT_EQ(s->ar_flipflop, 1);
    (void)in(0x3DA);
    out(0x3C0, 0x05);
    EXPECT_EQ(s->ar_index, 0x05);
    // The miscellaneous output reads back at $3CC; SR07 and SR17 log.
    out(0x3C2, 0xE3);
    EXPECT_EQ(in(0x3CC), 0xE3);
    sr(0x07, 0x01);
    EXPECT_TRUE(log.contains("SR07 = $01: packed pixel, linear addressing off"));
    sr(0x17, 0x44);
    EXPECT_TRUE(log.contains("SR17 = $44: memory-mapped BLT registers at $B8000 (bit 6 set but "
                             "linear addressing off: ignored)"));
}

// The last fourteenth of each 1/60 s reads as vertical retrace.
TEST_F(CirrusCard, InputStatusFollowsTheSchedulerClock)
{
    EXPECT_EQ(in(0x3DA), 0);  // no scheduler
    row.clock = 60 * 840;     // frames of 840 cycles, retrace from cycle 780
    scheduler_t *sched = scheduler_new(nullptr, nullptr);
    ASSERT_NE(sched, nullptr);
    machine.scheduler = sched;
    const struct {
        uint64_t now;
        uint8_t status;
    } cases[] = {{0, 0}, {779, 0}, {780, 9}, {839, 9}, {840, 0}, {840 * 7 + 800, 9}};
    for (const auto &c : cases) {
        sched->core.cycle_base = c.now;
        EXPECT_EQ(in(0x3DA), c.status) << c.now;
        EXPECT_EQ(in(0x3BA), c.status) << c.now;
    }
    machine.scheduler = nullptr;
    scheduler_free(sched);
}

TEST_F(CirrusCard, DacAndHiddenRegister)
{
    tqtest::LogCapture log({"video"}, 1);
    out(0x3C8, 5);
    const uint8_t rgb[6] = {0x3F, 0x20, 0x01, 0x10, 0x00, 0x3E};
    for (uint8_t v : rgb)
        out(0x3C9, v);
    EXPECT_EQ(std::memcmp(&s->clut[15], rgb, 6), 0);
    EXPECT_EQ(s->dac_write, 7);
    EXPECT_EQ(s->dac_read, 0);
    EXPECT_EQ(s->palette[5 * 4 + 0], 0xFF);  // 6-bit components widened
    EXPECT_EQ(s->palette[5 * 4 + 1], 0x82);
    EXPECT_EQ(s->palette[5 * 4 + 2], 0x04);
    EXPECT_EQ(s->palette[5 * 4 + 3], 0xFF);
    out(0x3C7, 6);
    EXPECT_EQ(memory_peek_8(kIoWindow + 0x3C9), 0x10);
    EXPECT_EQ(in(0x3C9), 0x10);
    EXPECT_EQ(in(0x3C9), 0x00);
    EXPECT_EQ(in(0x3C9), 0x3E);
    EXPECT_EQ(s->dac_read, 7);

    // Four reads of $3C6 open the hidden register; another port read between
    // them starts the count again.
    out(0x3C6, 0xFF);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(in(0x3C6), 0xFF);
    (void)in(0x3CC);
    out(0x3C6, 0xFE);  // count broken: the pixel mask
    EXPECT_EQ(s->ports[0xC6], 0xFE);
    EXPECT_EQ(s->dac8, 0);
    for (int i = 0; i < 4; i++)
        (void)in(0x3C6);
    out(0x3C6, 0x02);
    EXPECT_TRUE(log.contains("hidden DAC register = $02 (8-bit palette)"));
    EXPECT_EQ(s->dac8, 1);
    EXPECT_EQ(s->palette[5 * 4 + 0], 0x3F);  // rebuilt with the components as they are
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(in(0x3C6), 0xFE);
    EXPECT_EQ(in(0x3C6), 0x02);
    out(0x3C7, 5);
    EXPECT_EQ(in(0x3C9), 0x3F);
}

TEST_F(CirrusCard, ApertureWindowAndVramLimit)
{
    tqtest::LogCapture log({"video"}, 1);
    // Linear.
    memory_write_32(kMemWindow + 0x100, 0x11223344);
    EXPECT_EQ(s->vram[0x100], 0x11);
    EXPECT_EQ(s->vram[0x103], 0x44);
    EXPECT_EQ(memory_read_16(kMemWindow + 0x102), 0x3344);
    memory_write_8(kMemWindow + 0x100000, 0x99);  // past the VRAM
    EXPECT_EQ(memory_read_8(kMemWindow + 0x100000), 0);

    // Map 3: only the upper 32 KB, through GR09.
    gr(0x06, 0x0C);
    gr(0x09, 0x03);
    memory_write_8(kMemWindow + 0xFE0000, 0x5A);
    EXPECT_EQ(s->vram[0x0000], 0);
    memory_write_8(kMemWindow + 0xFF8000, 0x5B);
    EXPECT_EQ(s->vram[0x3000], 0x5B);
    EXPECT_EQ(memory_read_8(kMemWindow + 0xFE0000), 0);
    EXPECT_TRUE(log.contains("window write +$18000.1 = $5B"));

    // Dual page with 16 KB granularity.
    gr(0x06, 0x00);
    gr(0x0B, 0x21);
    gr(0x0A, 0x02);
    memory_write_8(kMemWindow + 0xFE8000, 0x6C);
    EXPECT_EQ(s->vram[0x8000], 0x6C);
    // 4 KB granularity, single page: offset 5 moves the window 20 KB.
    gr(0x0B, 0x00);
    gr(0x09, 0x05);
    memory_write_8(kMemWindow + 0xFE0010, 0x7D);
    EXPECT_EQ(s->vram[0x5010], 0x7D);
    const uint32_t counted = s->window_count;
    (void)memory_peek_8(kMemWindow + 0xFE0010);
    EXPECT_EQ(s->window_count, counted);
}

TEST_F(CirrusCard, BltThroughTheAperture)
{
    // Registers at $FF8000 with SR17 bit 2; at the aperture's top with bit 6
    // and linear addressing on.
    sr(0x17, 0x04);
    const uint32_t low = kMemWindow + 0xFF8000;
    memory_write_8(low + 0x08, 0x03);  // width 4
    memory_write_8(low + 0x1A, 0x0E);  // ROP: $FF
    memory_write_8(low + 0x10, 0x00);
    memory_write_8(low + 0x11, 0x02);  // dst $200
    memory_write_8(low + 0x40, 0x02);
    EXPECT_EQ(s->vram[0x200], 0xFF);
    EXPECT_EQ(s->vram[0x203], 0xFF);
    EXPECT_EQ(memory_read_8(low + 0x08), 0x03);
    EXPECT_EQ(memory_read_8(low + 0x19), 0xFF);

    sr(0x07, 0x11);
    sr(0x17, 0x44);
    const uint32_t top = kMemWindow + 0xFFFF00;
    EXPECT_EQ(memory_read_8(top + 0x08), 0x03);
    // System to screen: width 5, two rows, 32-bit writes anywhere else.
    memory_write_8(top + 0x08, 0x04);
    memory_write_8(top + 0x0A, 0x01);  // height 2
    memory_write_8(top + 0x0C, 0x40);  // pitch $40
    memory_write_8(top + 0x10, 0x00);
    memory_write_8(top + 0x11, 0x30);  // dst $3000
    memory_write_8(top + 0x18, 0x04);
    memory_write_8(top + 0x1A, 0x0D);
    memory_write_8(top + 0x40, 0x02);
    EXPECT_EQ(s->gr[0x31] & 0x09, 0x09);
    memory_write_32(kMemWindow + 0x5000, 0x01020304);
    memory_write_32(kMemWindow + 0x5000, 0x05060708);
    memory_write_32(kMemWindow + 0x5000, 0x090A0B0C);
    memory_write_32(kMemWindow + 0x5000, 0x0D0E0F10);
    const uint8_t row0[5] = {1, 2, 3, 4, 5}, row1[5] = {9, 10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(s->vram + 0x3000, row0, 5), 0);
    EXPECT_EQ(std::memcmp(s->vram + 0x3040, row1, 5), 0);
    EXPECT_EQ(s->vram[0x5000], 0);  // source data never lands in the VRAM
    EXPECT_EQ(s->gr[0x31], 0x00);
    // Once done, aperture writes reach the VRAM again.
    memory_write_8(kMemWindow + 0x5000, 0x42);
    EXPECT_EQ(s->vram[0x5000], 0x42);
}

TEST_F(CirrusCard, CheckpointRoundTripsAndRefusesDamagedTransfers)
{
    tqtest::TempDir dir;
    vga_640x480();
    out(0x3C8, 1);
    for (uint8_t v : {0x3F, 0x00, 0x20})
        out(0x3C9, v);
    out(0x3C9, 0x11);  // one component pending
    out(0x3C0, 0x10);
    for (uint32_t i = 0; i < CIRRUS_VRAM_SIZE; i += 4093)
        s->vram[i] = (uint8_t)(i >> 5);
    gr(0x20, 4);
    gr(0x22, 1);
    gr(0x24, 0x40);
    gr(0x29, 0x30);
    gr(0x30, 0x04);
    gr(0x32, 0x0D);
    gr(0x31, 0x02);
    memory_write_16(kMemWindow, 0x0102);
    ASSERT_TRUE(s->blt.active);

    std::vector<tqtest::Block> shape = {{std::vector<uint8_t>(256), nullptr},
                                        {std::vector<uint8_t>(32), nullptr},
                                        {std::vector<uint8_t>(64), nullptr},
                                        {std::vector<uint8_t>(64), nullptr},
                                        {std::vector<uint8_t>(32), nullptr},
                                        {std::vector<uint8_t>(768), nullptr},
                                        {std::vector<uint8_t>(8), nullptr},
                                        {std::vector<uint8_t>(4), nullptr},
                                        {std::vector<uint8_t>(CIRRUS_VRAM_SIZE), nullptr},
                                        {std::vector<uint8_t>(92), nullptr}};
    auto save = [&](checkpoint_t *out) { cirrus_save(&dev, out); };
    std::vector<tqtest::Block> saved = tqtest::saved_blocks(dir, shape, save);
    ASSERT_EQ(saved.size(), 10u);

    // A card wiped by a reset takes the state back and finishes the transfer.
    cirrus_reset(&dev, &machine);
    std::memset(s->vram, 0, CIRRUS_VRAM_SIZE);
    ASSERT_FALSE(s->blt.active);
    cirrus_state_t *t = s;
    checkpoint_t *in = tqtest::stream_of(dir, saved);
    ASSERT_NE(in, nullptr);
    cirrus_load(&dev, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    std::vector<tqtest::Block> again = tqtest::saved_blocks(dir, shape, save);
    ASSERT_EQ(again.size(), 10u);
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(again[i].bytes, saved[i].bytes) << "block " << i + 1;
    EXPECT_EQ(std::memcmp(t->clut + 3, "\x3F\x00\x20", 3), 0);
    EXPECT_EQ(t->dac_count, 1);
    EXPECT_EQ(t->dac_buf[0], 0x11);
    EXPECT_EQ(t->ar_flipflop, 1);
    EXPECT_EQ(t->palette[4], 0xFF);
    EXPECT_EQ(t->palette[6], 0x82);
    display_t *h = dev.ops->get_display(&dev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->width, 640u);
    EXPECT_EQ(h->pixels, t->vram);
    EXPECT_EQ(t->vram[4093], (uint8_t)(4093 >> 5));
    memory_write_16(kMemWindow, 0x0304);
    memory_write_32(kMemWindow, 0x05060708);
    memory_write_32(kMemWindow, 0x090A0B0C);
    memory_write_8(kMemWindow, 0x0D);
    const uint8_t row0[5] = {1, 2, 3, 4, 5}, row1[5] = {9, 10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(t->vram + 0x3000, row0, 5), 0);
    EXPECT_EQ(std::memcmp(t->vram + 0x3040, row1, 5), 0);
    EXPECT_FALSE(t->blt.active);

    // Damaged transfer state: refused, the card left as it was.
    in = tqtest::stream_of(dir, saved);
    cirrus_load(&dev, in);
    ckpt_close(in);
    ASSERT_TRUE(t->blt.active);
    tqtest::LogCapture log({"video"}, 0);
    std::vector<tqtest::Block> before(saved.begin(), saved.begin() + 9);
    tqtest::expect_refused(
        dir, log, saved[9],
        {TQ_FORGE(cirrus_blt_t, width, 0, 2049, 0xFFFFFFFF),
         TQ_FORGE(cirrus_blt_t, height, 0, 2049), TQ_FORGE(cirrus_blt_t, bpp, 0, 3),
         TQ_FORGE(cirrus_blt_t, column, 5, -1), TQ_FORGE(cirrus_blt_t, rows_done, 2, -1),
         TQ_FORGE(cirrus_blt_t, phase, 4, -1), TQ_FORGE(cirrus_blt_t, discard, 4, -1),
         TQ_FORGE(cirrus_blt_t, direction, 0, 2, -2), TQ_FORGE(cirrus_blt_t, rop, 0x42),
         TQ_FORGE(cirrus_blt_t, active, 2, 255)},
        [&](checkpoint_t *stream) { cirrus_load(&dev, stream); },
        [&] { return tqtest::block_of(&t->blt, sizeof t->blt, nullptr); }, before);
    // A stream cut short changes nothing either.
    std::vector<uint8_t> vram_before(t->vram, t->vram + CIRRUS_VRAM_SIZE);
    in = tqtest::stream_of(dir, {saved.begin(), saved.begin() + 8});
    cirrus_load(&dev, in);
    EXPECT_TRUE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(std::memcmp(t->vram, vram_before.data(), CIRRUS_VRAM_SIZE), 0);
}

}  // namespace
