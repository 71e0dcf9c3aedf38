// The RTC: its bit-serial protocol as the VIA's port B lines carry it (the
// one-byte commands, the extended XPRAM commands, write protection), the
// one-second tick, the model's PRAM defaults, the checkpoint block, and the
// `rtc` and `rtc.pram` objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/machine_model.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/chips/rtc.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHz = 7833600;  // ten CPU cycles per VIA tick
// Masks for rtc_set_lines: bit 0 is the data line, bit 1 the clock, and bit 2 high takes the chip
// out of selection.
constexpr uint8_t kClock = 0x02;
constexpr uint8_t kDeselect = 0x04;

// Bench with a VIA and an RTC wired to it. The helpers build up from one clocked bit to bytes,
// whole transactions and XPRAM accesses, and answers come back through the VIA's port B input.
class Rtc : public chiptest::ChipTest {
protected:
    rtc_t *rtc = nullptr;
    tqtest::LogCapture log{{"rtc"}, 3};

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        // The VIA has to exist first, because make_rtc attaches the chip to it.
        ASSERT_NE(make_via(), nullptr);
        make_rtc(machine_model_find("iici")->pram);
    }

    void TearDown() override
    {
        rtc_delete(rtc);
        ChipTest::TearDown();
    }

    // With a stream the chip is restored from it instead of starting fresh. ASSERT_NE returns from
    // this helper alone, which keeps a null rtc away from rtc_attach_via.
    void make_rtc(const rtc_pram_defaults_t *defaults, checkpoint_t *stream = nullptr)
    {
        rtc = rtc_init(sched, stream, defaults);
        ASSERT_NE(rtc, nullptr);
        rtc_attach_via(rtc, via);
    }

    // One bit as a ROM clocks it: data with the clock low, then the clock up.
    void clock_bit(int bit)
    {
        // Both calls have the deselect bit clear, so the first bit of a command also selects the
        // chip; there is no separate select step.
        rtc_set_lines(rtc, (uint8_t)bit);
        rtc_set_lines(rtc, (uint8_t)(kClock | bit));
    }
    void send(uint8_t byte)
    {
        for (int i = 7; i >= 0; i--)
            clock_bit((byte >> i) & 1);
    }
    uint8_t receive()
    {
        uint8_t v = 0;
        for (int i = 0; i < 8; i++) {
            // Each rising clock puts the next answer bit on port B bit 0, highest first. The 0
            // that clock_bit drives is the host's side and not part of the answer.
            clock_bit(0);
            v = (uint8_t)(v << 1 | (via_get_input(via, 1) & 1));
        }
        return v;
    }
    // The clock stays high, so raising the select line makes no clock edge that could count as a
    // bit.
    void deselect() { rtc_set_lines(rtc, kDeselect | kClock); }

    // One transaction: select, the bytes, deselect.
    void write(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            send(b);
        deselect();
    }
    uint8_t read(std::initializer_list<uint8_t> command)
    {
        for (uint8_t b : command)
            send(b);
        uint8_t v = receive();
        deselect();
        return v;
    }
    uint8_t xread(uint8_t address)
    {
        // The top three address bits go into the command and the low five into the second byte,
        // shifted by 2. For 0x5A that is 0xB8 | 2 = 0xBA, then 0x1A << 2 = 0x68; the write form is
        // 0x3A, bit 7 clear.
        return read({(uint8_t)(0xB8 | address >> 5), (uint8_t)((address & 0x1F) << 2)});
    }
    void xwrite(uint8_t address, uint8_t value)
    {
        write({(uint8_t)(0x38 | address >> 5), (uint8_t)((address & 0x1F) << 2), value});
    }
};

TEST_F(Rtc, SecondsReadMostSignificantBitFirst)
{
    // Byte n of the counter answers to 0x81 + 4 * n, lowest byte first, so 0x81 gives 0x78 =
    // 01111000. Bit 7 off gives the write: 0x8D reads the top byte and 0x0D sets it.
    rtc_set_seconds(rtc, 0x12345678);
    send(0x81);
    std::vector<int> bits;
    for (int i = 0; i < 8; i++) {
        clock_bit(0);
        bits.push_back(via_get_input(via, 1) & 1);
    }
    deselect();
    EXPECT_EQ(bits, (std::vector<int>{0, 1, 1, 1, 1, 0, 0, 0}));  // $78
    EXPECT_EQ(read({0x85}), 0x56);
    EXPECT_EQ(read({0x89}), 0x34);
    EXPECT_EQ(read({0x8D}), 0x12);
    // The seconds bytes are written with the same commands, bit 7 clear.
    write({0x0D, 0xAB});
    EXPECT_EQ(rtc_get_seconds(rtc), 0xAB345678u);
}

TEST_F(Rtc, ClassicCommandsReachTheirXpramBytes)
{
    // In these commands bits 2 to 6 are the XPRAM address: 0x21 >> 2 = 0x08 and 0x7D >> 2 = 0x1F.
    struct Case {
        uint8_t write_command;
        uint8_t address;
    } cases[] = {
        {0x21, 0x08}, {0x25, 0x09}, {0x2D, 0x0B}, {0x41, 0x10}, {0x45, 0x11}, {0x7D, 0x1F},
    };
    uint8_t value = 0x30;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << (int)c.write_command);
        // The value goes up before each write, 0x31 to 0x36, so a byte left from an earlier case
        // can't pass. The same byte is then read directly, by the extended command and by the
        // classic one.
        write({c.write_command, ++value});
        EXPECT_EQ(rtc_pram_read(rtc, c.address), value);
        EXPECT_EQ(xread(c.address), value);
        EXPECT_EQ(read({(uint8_t)(0x80 | c.write_command)}), value);
    }
}

TEST_F(Rtc, ExtendedCommands)
{
    rtc_pram_write(rtc, 0x01, 0x9C);
    EXPECT_EQ(read({0xB8, 0x04}), 0x9C);  // XPRAM $01
    write({0x3F, 0x7C, 0x55});
    EXPECT_EQ(rtc_pram_read(rtc, 0xFF), 0x55);
    for (int a : {0x00, 0x20, 0x5A, 0x80, 0xE3}) {
        xwrite((uint8_t)a, (uint8_t)(a ^ 0xFF));
        EXPECT_EQ(xread((uint8_t)a), (uint8_t)(a ^ 0xFF)) << a;
    }
}

TEST_F(Rtc, DeselectAbandonsACommand)
{
    rtc_set_seconds(rtc, 0x000000EE);
    // Three bits of a command are left hanging. If deselect kept them, the next 0x81 would be
    // taken three bits out of step.
    clock_bit(1);
    clock_bit(0);
    clock_bit(1);
    rtc_set_lines(rtc, kDeselect | kClock);  // /enable up, no clock edge while deselected
    EXPECT_EQ(read({0x81}), 0xEE);
    // Half-way through the answer, too.
    send(0x81);
    clock_bit(0);
    deselect();
    EXPECT_EQ(read({0x81}), 0xEE);
}

TEST_F(Rtc, WriteProtection)
{
    // Bit 7 of the data byte locks the store. The lock covers classic and extended writes and
    // rtc_pram_write, but not command 0x35 itself, or nothing could lift it again over the serial
    // lines.
    write({0x35, 0x80});
    EXPECT_TRUE(rtc_write_protected(rtc));
    uint8_t before = rtc_pram_read(rtc, 0x10);
    write({0x41, 0xAA});
    EXPECT_EQ(rtc_pram_read(rtc, 0x10), before);
    EXPECT_TRUE(log.contains("Write attempt while write-protected: cmd=0x41 data=0xAA"));
    xwrite(0x40, 0x77);
    EXPECT_NE(rtc_pram_read(rtc, 0x40), 0x77);
    EXPECT_TRUE(log.contains("Extended write refused while write-protected: addr=0x40"));
    EXPECT_FALSE(rtc_pram_write(rtc, 0x40, 0x77));
    EXPECT_EQ(read({0x81}), (uint8_t)rtc_get_seconds(rtc));  // reads still answer
    write({0x35, 0x00});
    EXPECT_FALSE(rtc_write_protected(rtc));
    write({0x41, 0xAA});
    EXPECT_EQ(rtc_pram_read(rtc, 0x10), 0xAA);
}

TEST_F(Rtc, UnknownAndWriteOnlyRegistersAnswerZero)
{
    // 0x82 matches no register, while 0xB5 is the read form of the write-protect command 0x35.
    // Both still clock out eight zero bits, so a reader stays in step.
    EXPECT_EQ(read({0x82}), 0);
    EXPECT_TRUE(log.contains("Unknown read command: 0x82"));
    EXPECT_EQ(read({0xB5}), 0);
    EXPECT_TRUE(log.contains("Unexpected read from write-only WRITE_PROTECT register"));
    EXPECT_EQ(read({0xB1}), 0);
    write({0x02, 0x11});
    EXPECT_TRUE(log.contains("Unknown write command: 0x02 data=0x11"));
    // The protocol carries on with the next command.
    rtc_set_seconds(rtc, 0x44);
    EXPECT_EQ(read({0x81}), 0x44);
}

TEST_F(Rtc, TicksOncePerEmulatedSecondAndPulsesCA2)
{
    uint32_t start = rtc_get_seconds(rtc);
    // Stopping one cycle short pins the tick to the exact cycle: seconds and CA2 both change with
    // the last one.
    advance(kHz - 1);
    EXPECT_EQ(rtc_get_seconds(rtc), start);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_CA2);
    advance(1);
    EXPECT_EQ(rtc_get_seconds(rtc), start + 1);
    EXPECT_TRUE(via_get_ifr(via) & VIA_IRQ_CA2);  // PCR 0: the falling edge
    advance(4ull * kHz);
    EXPECT_EQ(rtc_get_seconds(rtc), start + 5);
    rtc_set_seconds(rtc, 0xFFFFFFFF);
    advance(kHz);
    EXPECT_EQ(rtc_get_seconds(rtc), 0u);  // wraps
}

TEST_F(Rtc, ResetReturnsTheSerialInterfaceToIdle)
{
    send(0x81);
    clock_bit(0);  // one answer bit out: the data line may be low
    // The reset comes in the middle of an answer and with no deselect, so it has to drop the
    // pending bits and let go of the data line by itself.
    rtc_reset(rtc);
    EXPECT_EQ(via_get_input(via, 1) & 1, 1);  // released
    rtc_set_seconds(rtc, 0x5A);
    EXPECT_EQ(read({0x81}), 0x5A);
}

TEST_F(Rtc, PramStartsWithTheModelsDefaults)
{
    struct Case {
        const char *model;
        uint32_t token;
        bool block;
        uint8_t at_81, at_8a;
    } cases[] = {
        {"plus", 0x42756773, false, 0, 0},     {"se30", 0x4E754D63, true, 0, 0},
        {"iici", 0x4E754D63, true, 0x80, 0},   {"q840av", 0x4E754D63, true, 0, 0x05},
        {"pm6100", 0x4E754D63, true, 0, 0x25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        rtc_t *r = rtc_init(nullptr, nullptr, machine_model_find(c.model)->pram);
        ASSERT_NE(r, nullptr);
        uint8_t expected[256] = {};
        for (int i = 0; i < 4; i++)
            expected[0x0C + i] = (uint8_t)(c.token >> (24 - 8 * i));
        expected[0x01] = 0x80;
        if (c.block) {
            const uint8_t block[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xDF};
            std::memcpy(expected + 0x76, block, 6);
        }
        expected[0x81] = c.at_81;
        expected[0x8A] = c.at_8a;
        for (int a = 0; a < 256; a++)
            EXPECT_EQ(rtc_pram_read(r, a), expected[a]) << "address " << a;
        rtc_delete(r);
    }
    // Without defaults PRAM is all zero; the fill itself never clears.
    uint8_t image[256];
    std::memset(image, 0x11, sizeof image);
    rtc_pram_fill_defaults(image, nullptr);
    EXPECT_EQ(image[0x0C], 0x11);
    rtc_pram_fill_defaults(image, machine_model_find("plus")->pram);
    EXPECT_EQ(image[0x0C], 'B');
    // 0x11 | 0x80 = 0x91: the fill adds bit 7 to this byte, while the token overwrites its bytes.
    EXPECT_EQ(image[0x01], 0x91);
    EXPECT_EQ(image[0x02], 0x11);

    rtc_pram_write(rtc, 0x0C, 0);
    rtc_pram_write(rtc, 0x30, 0x30);
    // Reset clears first and then fills, so 0x30 goes to 0 and the token comes back.
    rtc_pram_reset(rtc);
    EXPECT_EQ(rtc_pram_read(rtc, 0x0C), 'N');
    EXPECT_EQ(rtc_pram_read(rtc, 0x30), 0);
}

TEST_F(Rtc, CheckpointRoundTripsMidCommand)
{
    tqtest::TempDir dir;
    std::string path = dir.file("rtc.checkpoint");
    rtc_set_seconds(rtc, 0x01020304);
    // This write has to come before the 0x35 below, which locks the store.
    xwrite(0x99, 0x42);
    advance(kHz / 2);
    write({0x35, 0x80});
    send(0x85);  // read seconds byte 1: the answer is waiting
    // 0x85 answers 0x03. Its first bit, a 0, goes out before the save, which leaves seven bits
    // worth 0x03 for the restored chip.
    clock_bit(0);
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    // The restore below has to take the blocks in this order: scheduler core, RTC, VIA, then the
    // events, when both chips exist again. That is why the VIA is made after the RTC there, unlike
    // in SetUp.
    scheduler_checkpoint_core(sched, out);
    rtc_checkpoint_save(rtc, out);
    via_checkpoint_save(via, out);
    scheduler_checkpoint_events(sched, out);
    ASSERT_TRUE(ckpt_close(out));

    rtc_delete(rtc);
    via_delete(via);
    scheduler_free(sched);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    make_scheduler(in);
    scheduler_set_frequency(sched, kHz);
    // Null defaults make sure that the token found below can have come from the saved block alone.
    rtc = rtc_init(sched, in, nullptr);
    make_via(10, false, in);
    rtc_attach_via(rtc, via);
    scheduler_restore_events(sched, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_TRUE(log.contains("rtc_init: restored from checkpoint"));

    // The answer carries on from its second bit.
    uint8_t rest = 0;
    for (int i = 0; i < 7; i++) {
        clock_bit(0);
        rest = (uint8_t)(rest << 1 | (via_get_input(via, 1) & 1));
    }
    deselect();
    EXPECT_EQ(rest, 0x03 & 0x7F);
    EXPECT_TRUE(rtc_write_protected(rtc));
    EXPECT_EQ(rtc_pram_read(rtc, 0x99), 0x42);
    EXPECT_EQ(rtc_pram_read(rtc, 0x0C), 'N');  // saved PRAM, not the (absent) defaults
    // The pending tick came back once, half a second away.
    advance(kHz / 2);
    EXPECT_EQ(rtc_get_seconds(rtc), 0x01020305u);
    advance(kHz);
    EXPECT_EQ(rtc_get_seconds(rtc), 0x01020306u);
}

// ---- Objects -------------------------------------------------------------------

using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_set;

TEST_F(Rtc, TimeAttribute)
{
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.rtc").node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.rtc.pram").node));
    // Strings are Unix time or a date, moved to the RTC's 1904 epoch by 2,082,844,800; numbers are
    // raw RTC seconds. The largest string is 4294967295 - 2082844800 = 2212122495. An empty error
    // means the set must succeed.
    struct Case {
        value_t value;
        const char *error;
        uint32_t seconds;
    } cases[] = {
        {val_str("1970-01-01T00:00:00"), "", 2082844800u},
        {val_str("0"), "", 2082844800u},
        {val_str("2212122495"), "", 0xFFFFFFFFu},
        {val_str("2212122496"), "rtc.time: epoch out of range (0 \u2264 unix < 2040)", 0},
        {val_str("-1"), "rtc.time: epoch out of range (0 \u2264 unix < 2040)", 0},
        {val_str("2001-09-09T01:46:40"), "", 1000000000u + 2082844800u},
        {val_str("2040-03-01T00:00:00"),
         "rtc.time: expected unix-epoch integer or YYYY-MM-DDTHH:MM:SS", 0},
        {val_str("yesterday"), "rtc.time: expected unix-epoch integer or YYYY-MM-DDTHH:MM:SS", 0},
        {val_str("1970-01-01T00:00:00Z"),
         "rtc.time: expected unix-epoch integer or YYYY-MM-DDTHH:MM:SS", 0},
        {val_uint(8, 0), "", 0},
        {val_uint(8, 123456), "", 123456},
        {val_float(42.0), "", 42},
        {val_bool(1), "", 1},
        {val_bytes("ab", 2), "rtc.time: value is not numeric", 0},
    };
    for (Case &c : cases) {
        // The 7 is a marker: a refused value must leave it as it was.
        rtc_set_seconds(rtc, 7);
        std::string error = path_set("machine.rtc.time", c.value);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
        EXPECT_EQ(rtc_get_seconds(rtc), *c.error ? 7u : c.seconds) << c.error;
    }
    value_t t = path_get("machine.rtc.time");
    EXPECT_EQ(t.kind, VK_UINT);
    EXPECT_EQ(t.u, 7u);
    value_free(&t);
    value_t ro = path_get("machine.rtc.read_only");
    EXPECT_EQ(ro.kind, VK_BOOL);
    EXPECT_EQ(ro.b, 0);
    value_free(&ro);
}

TEST_F(Rtc, PramObject)
{
    EXPECT_EQ(error_text(path_call("machine.rtc.pram.poke",
                                   {val_uint(1, 0x10), val_bytes("\x01\x02", 2)})),
              "");
    value_t dump = path_call("machine.rtc.pram.dump", {val_uint(1, 0x0F), val_uint(4, 3)});
    ASSERT_EQ(dump.kind, VK_BYTES);
    ASSERT_EQ(dump.bytes.len, 3u);
    EXPECT_EQ(dump.bytes.data[0], 'c');  // the end of "NuMc"
    EXPECT_EQ(dump.bytes.data[1], 0x01);
    EXPECT_EQ(dump.bytes.data[2], 0x02);
    value_free(&dump);
    value_t peek = path_call("machine.rtc.pram.peek", {val_uint(1, 0x11)});
    EXPECT_EQ(peek.u, 0x02u);
    EXPECT_TRUE(peek.flags & VF_HEX);
    value_free(&peek);

    // The startup device.
    value_t boot = path_get("machine.rtc.pram.boot_device");
    EXPECT_EQ(boot.i, 0);  // the defaults' block says SCSI 0
    value_free(&boot);
    EXPECT_EQ(
        error_text(path_call("machine.rtc.pram.poke", {val_uint(1, 0x7B), val_bytes("\0", 1)})),
        "");
    boot = path_get("machine.rtc.pram.boot_device");
    EXPECT_EQ(boot.i, -1);
    value_free(&boot);
    EXPECT_EQ(path_set("machine.rtc.pram.boot_device", val_int(7)), "");
    boot = path_get("machine.rtc.pram.boot_device");
    EXPECT_EQ(boot.i, 7);
    value_free(&boot);
    EXPECT_EQ(rtc_pram_read(rtc, 0x7B), (uint8_t)(-40));
    EXPECT_NE(path_set("machine.rtc.pram.boot_device", val_int(8))
                  .find("rtc.pram.boot_device: SCSI id 8 is not 0..7"),
              std::string::npos);
    EXPECT_NE(path_set("machine.rtc.pram.boot_device", val_int(-1))
                  .find("rtc.pram.boot_device: SCSI id -1 is not 0..7"),
              std::string::npos);

    // validate stamps the token; snapshot and restore carry the whole store.
    rtc_pram_write(rtc, 0x0C, 0);
    EXPECT_EQ(error_text(path_call("machine.rtc.pram.validate")), "");
    EXPECT_EQ(rtc_pram_read(rtc, 0x0C), 'N');
    // The snapshot is taken while 0x20 is still 0, so the restore has to bring that 0 back over
    // the 0x99.
    value_t snap = path_call("machine.rtc.pram.snapshot");
    ASSERT_EQ(snap.bytes.len, 256u);
    rtc_pram_write(rtc, 0x20, 0x99);
    EXPECT_EQ(error_text(path_call("machine.rtc.pram.restore", {snap})), "");
    EXPECT_EQ(rtc_pram_read(rtc, 0x20), 0);

    // Write-protected: every writer refuses and says why.
    write({0x35, 0x80});
    value_t ro = path_get("machine.rtc.read_only");
    EXPECT_EQ(ro.b, 1);
    value_free(&ro);
    // Cleared so that the match below can only come from validate's own refused write, the token's
    // first byte 'N'.
    log.clear();
    EXPECT_EQ(error_text(path_call("machine.rtc.pram.validate")),
              "rtc.pram.validate: PRAM is write-protected");
    EXPECT_TRUE(log.contains("PRAM write refused while write-protected: addr=0x0C value=0x4E"));
    EXPECT_EQ(
        error_text(path_call("machine.rtc.pram.poke", {val_uint(1, 0x30), val_bytes("\x05", 1)})),
        "rtc.pram.poke: the store is write-protected");
    EXPECT_EQ(rtc_pram_read(rtc, 0x30), 0);
    log.clear();
    EXPECT_EQ(
        path_set("machine.rtc.pram.boot_device", val_int(3)).find("PRAM is write-protected") !=
            std::string::npos,
        true);
    EXPECT_TRUE(log.contains("addr=0x77 value=0x01"));
}

// Bit counts beyond the 16-bit shift register are refused.
TEST_F(Rtc, CheckpointRefusesBitCountsOutOfRange)
{
    constexpr size_t kToSend = 4, kToReceive = 8;  // the block's layout
    tqtest::TempDir dir;
    auto save = [&] {
        rtc_set_seconds(rtc, 0x01020304);  // not the host's clock, which moves on
        return tqtest::saved_block(dir, 280, "rtc_t",
                                   [&](checkpoint_t *out) { rtc_checkpoint_save(rtc, out); });
    };
    // Each field is tried below zero, one past its limit (8 for bits_to_send, 16 for
    // bits_to_receive) and at INT32_MAX.
    tqtest::expect_refused(
        dir, log, save(),
        {{"bits_to_send", kToSend, 4, {-1, 9, INT32_MAX}},
         {"bits_to_receive", kToReceive, 4, {-1, 17, INT32_MAX}}},
        [&](checkpoint_t *in) {
            // The old chip goes first because make_rtc overwrites the pointer. Its ASSERT_NE holds
            // here too, so a refused block must still yield a chip.
            rtc_delete(rtc);
            make_rtc(machine_model_find("iici")->pram, in);
        },
        save);
}

}  // namespace
