// The Network Server's GBUS registers and front-panel LCD through the Grand
// Central windows' byte handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "machines/tnt/ns_gbus.h"
#include "machines/tnt/tnt_fixture.h"
#include "machines/tnt/tnt_glue.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using tnt_test::TntChips;

// Drives the GBUS, Board Register 2, Ethernet PROM and LCD handlers directly, without going
// through the gc_read8 and gc_write8 dispatch. The helpers keep the LCD tests in terms of commands
// and text.
class NsGbus : public TntChips {
protected:
    void SetUp() override
    {
        desc.network_server = 1;
        build();
        gbus_reset(&machine);
        ns_lcd_attach(&machine);
    }
    void TearDown() override
    {
        // Detaching takes the machine, so it comes before the base fixture's teardown.
        ns_lcd_detach(&machine);
        TntChips::TearDown();
    }
    // The handler wants the offset within the window as well as the island offset: $1C030 passes
    // $30 and $1C030.
    uint8_t lcd(uint32_t o) { return tnt_lcd_read(&machine, o - 0x1C000, o); }
    void lcd(uint32_t o, uint8_t v) { tnt_lcd_write(&machine, o - 0x1C000, o, v); }
    void command(uint8_t c) { lcd(0x1C000, c); }
    // Each character is one data write at +$10, so a string adds its length to the write counter;
    // the terminator is not sent.
    void text(const char *s)
    {
        for (; *s; s++)
            lcd(0x1C010, uint8_t(*s));
    }
    std::string line(int n)
    {
        char out[NS_LCD_COLUMNS + 1];
        ns_lcd_line(&machine, n, out);
        return out;
    }
    ns_lcd_t &l() { return board->lcd; }
};

TEST_F(NsGbus, BoardRegister2IsActiveLow)
{
    // The field holds faults as set bits and the reads invert it. The low byte $00 reads $FF at
    // the even address, the high byte $01 reads $FE at the odd one.
    board->gbus.breg2 = 0x0100;  // drive fan failed
    EXPECT_EQ(tnt_breg2_read(&machine, 0, 0x1E000), 0xFF);
    EXPECT_EQ(tnt_breg2_read(&machine, 1, 0x1E001), 0xFE);
    EXPECT_EQ(tnt_breg2_read(&machine, 0x803, 0x1E803), 0xFE);  // repeats through the window
    EXPECT_EQ(tnt_gbus_read32(&machine, 0x1E000, false), 0xFFFE0000u);
    tnt_breg2_write(&machine, 0, 0x1E000, 0);
    // The window offset is 0 here, so the odd lane can only come from the island offset. The $FE
    // also shows that the write of 0 left the fault in place.
    EXPECT_EQ(tnt_breg2_read(&machine, 0, 0x1E001), 0xFE);
}

TEST_F(NsGbus, EthernetPromCellsAndDoorbell)
{
    // Cells sit $10 apart, so +$30 is cell 3 and +$F0 is cell 15. Every non-peek access adds one
    // to the doorbell, reads and writes alike, hence 3 after these three.
    EXPECT_EQ(tnt_eprom_read(&machine, 0, 0x19000), 0x08);
    EXPECT_EQ(tnt_eprom_read(&machine, 0x30, 0x19030), 0x11);
    EXPECT_EQ(tnt_eprom_read(&machine, 0xF0, 0x190F0), 0xF0);
    EXPECT_EQ(board->gbus.doorbell, 3u);
    EXPECT_EQ(tnt_eprom_read(&machine, 0x100, 0x19100), 0xFF);  // off-centre, still counted
    EXPECT_EQ(board->gbus.doorbell, 4u);
    // The 32-bit path answers with cell 0 here, its byte placed at the top of the word.
    EXPECT_EQ(tnt_gbus_read32(&machine, 0x19100, false), 0x08000000u);
    EXPECT_EQ(board->gbus.doorbell, 5u);
    EXPECT_EQ(tnt_gbus_read32(&machine, 0x19014, true), 0u);
    EXPECT_EQ(tnt_gbus_read32(&machine, 0x19010, true), 0u);  // cell 1 is $00
    EXPECT_EQ(tnt_gbus_read32(&machine, 0x19020, true), 0x07000000u);
    EXPECT_EQ(board->gbus.doorbell, 5u);  // peeks ring nothing
    tnt_eprom_write(&machine, 0, 0x19000, 0x12);
    // The write rings the doorbell but leaves the PROM cell unchanged.
    EXPECT_EQ(board->gbus.doorbell, 6u);
    EXPECT_EQ(board->gbus.eprom[0], 0x08);
}

TEST_F(NsGbus, TimebaseEnableAndDevice3Registers)
{
    EXPECT_EQ(lcd(0x1C020), 0x80);
    EXPECT_EQ(lcd(0x1C021), 0x00);
    {
        tqtest::LogCapture log({"gbus"}, 1);
        // Two identical writes must log once: only the change from enabled to cleared is reported,
        // so the search past the first match finds nothing.
        lcd(0x1C020, 0x00);
        lcd(0x1C020, 0x00);
        std::string all = log.text();
        const std::string message = "timebase enable cleared ($1C020 = $0000)";
        size_t first = all.find(message);
        ASSERT_NE(first, std::string::npos) << all;
        EXPECT_EQ(all.find(message, first + 1), std::string::npos) << all;
    }
    // The 16-bit register is big-endian: the even address takes the high byte.
    lcd(0x1C030, 0x12);
    lcd(0x1C031, 0x34);
    EXPECT_EQ(board->gbus.dev3_reg30, 0x1234);
    EXPECT_EQ(lcd(0x1C031), 0x34);
    tqtest::LogCapture log({"lcd"}, 1);
    EXPECT_EQ(lcd(0x1C010), 0);
    EXPECT_TRUE(log.contains("read of the WRITE-ONLY LCD +$10 -> 0")) << log.text();
}

TEST_F(NsGbus, LcdTextFollowsTheAddressCounter)
{
    for (int n = 0; n < NS_LCD_LINES; n++)
        EXPECT_EQ(line(n), "");
    command(0x80);
    text("READY");
    command(0xC0);  // address 64: line 1
    // The space after \x01 ends the hex escape. The control character itself shows as a space,
    // which gives two in the result.
    text("Line\x01 1");
    EXPECT_EQ(line(0), "READY");
    EXPECT_EQ(line(1), "Line  1");
    command(0x80 | 20);
    text("third");
    EXPECT_EQ(line(2), "third");
    // Character-generator mode moves the counter and stores nothing.
    command(0x40);
    text("xx");
    EXPECT_EQ(l().address, 2);
    EXPECT_EQ(line(0), "READY");
    command(0x80);
    EXPECT_EQ(l().cgram_mode, 0);
    // Decrement from 0 wraps to $7F.
    command(0x04);
    text("Z");
    // Z lands on address 0 over the R before the counter steps down.
    EXPECT_EQ(l().address, 0x7F);
    EXPECT_EQ(line(0), "ZEADY");
    // Homing resets the counter but keeps the text, unlike the clear command $01 below.
    command(0x02);
    EXPECT_EQ(l().address, 0);
    EXPECT_EQ(line(0), "ZEADY");
    command(0x0C);
    EXPECT_EQ(l().display_on, 1);
    command(0x01);
    for (int n = 0; n < NS_LCD_LINES; n++)
        EXPECT_EQ(line(n), "");
    // 5 + 7 + 5 + 2 + 1 characters: the two sent in character-generator mode count although they
    // store nothing.
    EXPECT_EQ(l().writes, 20u);
    EXPECT_EQ(l().commands, 9u);
}

TEST_F(NsGbus, LcdNodeShowsThePanel)
{
    ASSERT_NE(board->lcd_node, nullptr);
    tqtest::expect_class_clean(obj_class(board->lcd_node));
    // Four empty lines joined by three newlines, with none at the end.
    EXPECT_EQ(tqtest::path_text("machine.lcd.text"), "\n\n\n");
    command(0x0C);
    command(0x80);
    text("READY");
    command(0xC0);
    text("ok");
    EXPECT_EQ(tqtest::path_text("machine.lcd.text"), "READY\nok\n\n");
    EXPECT_EQ(tqtest::path_number("machine.lcd.cursor"), 66);
    EXPECT_EQ(tqtest::path_number("machine.lcd.writes"), 7);
    EXPECT_EQ(tqtest::path_number("machine.lcd.commands"), 3);
    EXPECT_EQ(tqtest::path_number("machine.lcd.on"), 1);
    value_t one = tqtest::path_call("machine.lcd.line", {val_int(1)});
    ASSERT_EQ(one.kind, VK_STRING);
    EXPECT_STREQ(one.s, "ok");
    value_free(&one);
    // No line and no integer get the method's own answer, not a refusal
    // of the argument.
    struct {
        std::vector<value_t> args;
        const char *error;
    } refused[] = {
        {{val_int(4)}, "line: 4 is outside 0..3"},
        {{val_int(-1)}, "line: -1 is outside 0..3"},
        {{val_uint(8, 9)}, "line: 9 is outside 0..3"},
        {{}, "line: want a line number 0..3"},
        {{val_str("top")}, "line: want a line number 0..3"},
        {{val_float(1.5)}, "line: want a line number 0..3"},
    };
    // Integers outside 0..3 are reported with their value, signed or unsigned; a missing, string
    // or float argument gets the general message. The arguments stay the caller's, so they are
    // freed after each call.
    for (auto &r : refused) {
        value_t v = obj_call(obj_resolve_path(emu(), "machine.lcd.line"), (int)r.args.size(),
                             r.args.data());
        EXPECT_EQ(tqtest::error_text(v), r.error);
        for (value_t &arg : r.args)
            value_free(&arg);
    }
}

}  // namespace
