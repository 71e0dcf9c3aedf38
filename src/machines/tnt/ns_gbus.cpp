// The Network Server GBUS registers and the front-panel LCD behind Grand
// Central's "eprom", "breg2" and "lcd" windows.
#include "machines/tnt/ns_gbus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config/machine_node.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"

#include "core/object/log.h"
#include "machines/tnt/tnt_board.h"
#include "machines/tnt/tnt_glue.h"

namespace {

// Answers the guest's accesses to the Ethernet PROM, Board Register 2, the two 16-bit registers
// and the LCD, with all state kept in the board's gbus_state_t and ns_lcd_t. LCD writes go to
// lcd_command or lcd_data, which move an address through a 128-byte display memory; ns_lcd_line
// turns that memory into text for the machine.lcd node. The byte-wide handlers that use board
// state need the board to exist, while the resets, the 32-bit reader and the node code check for
// it. ns_lcd_attach resets the LCD before it publishes the node, and gbus_reset covers the other
// registers.
constexpr uint8_t kEpromReset[16] = {0x08, 0x00, 0x07, 0x11, 0x22, 0x33, 0xAA, 0xF0,
                                     0xF7, 0xFF, 0xF8, 0xEE, 0xDD, 0xCC, 0x55, 0xF0};
constexpr uint8_t kLineStart[NS_LCD_LINES] = {0, 64, 20, 84};

log_category_t *gbus_log()
{
    static log_category_t *cat = log_category_get("gbus");
    return cat;
}

log_category_t *lcd_log()
{
    static log_category_t *cat = log_category_get("lcd");
    return cat;
}

uint16_t breg2_value(const gbus_state_t *g)
{
    // Asserted faults read as zeros and the low byte always reads as ones. With fault bit 8 set
    // the result is $FEFF.
    return uint16_t(~g->breg2 | 0x00FF);
}

void doorbell(gbus_state_t *g)
{
    // An access is only counted and logged; no interrupt is raised.
    g->doorbell++;
    log_printf(gbus_log(), 4,
               "Ethernet-PROM access #%u (the SecToPri doorbell; single-CPU: not raised)",
               g->doorbell);
}

// The 16-bit registers beside the LCD: an even offset is the high byte.
void reg16_write(uint16_t *reg, uint32_t offset, uint8_t value)
{
    // Each byte write replaces one half and keeps the other, so a 16-bit store arrives in two
    // steps with a mixed value between them. Writing $12 at an even offset turns $8000 into $1200.
    if (offset & 1)
        *reg = uint16_t((*reg & 0xFF00) | value);
    else
        *reg = uint16_t((*reg & 0x00FF) | value << 8);
}

uint8_t reg16_read(uint16_t reg, uint32_t offset)
{
    return uint8_t((offset & 1) ? reg : reg >> 8);
}

void lcd_command(ns_lcd_t *l, uint8_t c)
{
    l->commands++;
    l->last_command = c;
    if (c & 0x80) {
        l->address = c & 0x7F;
        // Leaving CGRAM mode makes the next data byte land in display memory again.
        l->cgram_mode = 0;
    } else if (c & 0x40) {
        l->address = c & 0x3F;
        l->cgram_mode = 1;
        log_printf(lcd_log(), 2, "set CGRAM address $%02X (no custom glyphs are modelled)",
                   l->address);
    } else if (c & 0x20) {
        log_printf(lcd_log(), 4, "function set $%02X", c);
    } else if (c & 0x10) {
        log_printf(lcd_log(), 2, "cursor/display shift $%02X (not modelled)", c);
    } else if (c & 0x08) {
        // Bit 2 is the display switch: $0C turns it on and $08 turns it off.
        l->display_on = (c >> 2) & 1;
        log_printf(lcd_log(), 4, "display %s", l->display_on ? "on" : "off");
    } else if (c & 0x04) {
        // Bit 1 gives the direction in which lcd_data steps: $06 counts up and $04 counts down.
        l->increment = (c >> 1) & 1;
        log_printf(lcd_log(), 4, "entry mode: address %s",
                   l->increment ? "increments" : "decrements");
    } else if (c & 0x02) {
        // Home, reached by $02 and $03, moves the address but keeps the text.
        l->address = 0;
        l->cgram_mode = 0;
    } else if (c == 0x01) {
        std::memset(l->ddram, 0x20, sizeof l->ddram);
        l->address = 0;
        l->cgram_mode = 0;
    } else {
        log_printf(lcd_log(), 1, "unknown LCD command $%02X", c);
    }
}

void lcd_data(ns_lcd_t *l, uint8_t d)
{
    l->writes++;
    // In CGRAM mode the byte is dropped so that glyph data cannot overwrite the text, but the
    // address below still steps.
    if (!l->cgram_mode)
        l->ddram[l->address & 0x7F] = d;
    // The mask wraps the address within the 128 bytes: stepping down from 0 gives 127, stepping up
    // from 127 gives 0.
    l->address = uint8_t((l->address + (l->increment ? 1 : -1)) & 0x7F);
}

}  // namespace

void gbus_reset(config_t *machine)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return;
    gbus_state_t *g = &b->gbus;
    // No fault asserted, so Board Register 2 reads $FFFF after a reset. The key positions and the
    // supplies are not touched, since they stand for the host's settings.
    g->breg2 = 0;
    // Bit 15 starts set; tnt_lcd_write logs the moment the guest clears it.
    g->timebase_enable = 0x8000;
    g->dev3_reg30 = 0;
    g->doorbell = 0;
    std::memcpy(g->eprom, kEpromReset, sizeof g->eprom);
}

void ns_lcd_reset(config_t *machine)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return;
    ns_lcd_t *l = &b->lcd;
    *l = {};
    // The zeroed display memory is filled with spaces, and increment starts at 1 so that text
    // written before any entry mode command runs left to right. The counters start again from zero
    // and the display is off.
    std::memset(l->ddram, 0x20, sizeof l->ddram);
    l->increment = 1;
}

void ns_lcd_line(config_t *machine, int line, char *out)
{
    // Terminated first, so that a missing board or a line out of range leaves an empty string.
    out[0] = 0;
    tnt_board_t *b = tnt_board(machine);
    if (!b || line < 0 || line >= NS_LCD_LINES)
        return;
    int n = 0;
    for (int i = 0; i < NS_LCD_COLUMNS; i++) {
        uint8_t c = b->lcd.ddram[kLineStart[line] + i];
        out[i] = c >= 0x20 && c <= 0x7E ? char(c) : ' ';
        // n stays one past the last non-space character, so leading spaces survive and trailing
        // ones are cut. A full line puts the terminator at out[20].
        if (out[i] != ' ')
            n = i + 1;
    }
    out[n] = 0;
}

uint8_t tnt_eprom_read(config_t *machine, uint32_t, uint32_t offset)
{
    gbus_state_t *g = &tnt_board(machine)->gbus;
    // Counted before the offset is checked, so a read that only gets $FF rings the doorbell too.
    doorbell(g);
    // Cells lie 16 bytes apart and bits 4-7 number them. Offset $30 reads cell 3, while $31 and
    // $130 hit the mask and read $FF; bits above 11 are ignored, so $1030 is cell 3 again.
    if (offset & 0xF0F) {
        log_printf(gbus_log(), 2, "Ethernet PROM read off-centre +$%05X", offset);
        return 0xFF;
    }
    uint8_t v = g->eprom[(offset >> 4) & 15];
    log_printf(gbus_log(), 4, "Ethernet PROM cell %u -> $%02X", (offset >> 4) & 15, v);
    return v;
}

void tnt_eprom_write(config_t *machine, uint32_t, uint32_t offset, uint8_t value)
{
    doorbell(&tnt_board(machine)->gbus);
    log_printf(gbus_log(), 2, "write to the read-only Ethernet PROM +$%05X = $%02X ignored", offset,
               value);
}

uint8_t tnt_breg2_read(config_t *machine, uint32_t, uint32_t offset)
{
    uint16_t v = breg2_value(&tnt_board(machine)->gbus);
    // The even offset gives the low byte, the reverse of reg16_read. For $FEFF, offset 0 reads $FF
    // and offset 1 reads $FE.
    uint8_t byte = uint8_t((offset & 1) ? v >> 8 : v);
    log_printf(gbus_log(), 3, "Board Register 2 byte read +%u -> $%02X", offset & 1, byte);
    return byte;
}

void tnt_breg2_write(config_t *, uint32_t, uint32_t offset, uint8_t value)
{
    log_printf(gbus_log(), 2, "write to read-only Board Register 2 +$%05X = $%02X ignored", offset,
               value);
}

uint32_t tnt_gbus_read32(config_t *machine, uint32_t offset, bool peek)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return 0;
    if (offset >= 0x1E000 && offset < 0x1F000) {
        // With fault bit 8 asserted, $FEFF becomes the word $FFFE0000, the same byte order that
        // tnt_breg2_read gives.
        uint16_t v = breg2_value(&b->gbus);
        log_printf(gbus_log(), 3, "Board Register 2 read -> $%04X", v);
        // The halfword little-endian in the word's first two bytes.
        return uint32_t(v & 0xFF) << 24 | uint32_t(v >> 8) << 16;
    }
    if (offset >= 0x19000 && offset < 0x1A000) {
        // A peek must not change the count that machine.board shows.
        if (!peek)
            doorbell(&b->gbus);
        // Only the first word of each 16-byte cell holds data, with the cell's value in its most
        // significant byte.
        if (offset & 0xF)
            return 0;
        return uint32_t(b->gbus.eprom[(offset >> 4) & 15]) << 24;
    }
    return 0;
}

uint8_t tnt_lcd_read(config_t *machine, uint32_t, uint32_t offset)
{
    gbus_state_t *g = &tnt_board(machine)->gbus;
    // Bits 4 and 5 choose the register, so the four repeat every 64 bytes: 0 is the LCD command, 1
    // its data, 2 and 3 the 16-bit registers.
    switch ((offset >> 4) & 3) {
    case 2:
        return reg16_read(g->timebase_enable, offset);
    case 3:
        return reg16_read(g->dev3_reg30, offset);
    default:
        log_printf(lcd_log(), 1, "read of the WRITE-ONLY LCD +$%02X -> 0", offset & 0x3F);
        return 0;
    }
}

void tnt_lcd_write(config_t *machine, uint32_t, uint32_t offset, uint8_t value)
{
    tnt_board_t *b = tnt_board(machine);
    gbus_state_t *g = &b->gbus;
    switch ((offset >> 4) & 3) {
    case 0:
        lcd_command(&b->lcd, value);
        return;
    case 1:
        lcd_data(&b->lcd, value);
        return;
    case 2: {
        // The old value is kept so that only a change of bit 15 from one to zero is logged, not
        // every later write with the bit clear.
        uint16_t before = g->timebase_enable;
        reg16_write(&g->timebase_enable, offset, value);
        if ((before & 0x8000) && !(g->timebase_enable & 0x8000))
            log_printf(gbus_log(), 1,
                       "timebase enable cleared ($1C020 = $%04X); single-CPU: the counter keeps "
                       "running",
                       g->timebase_enable);
        return;
    }
    default:
        reg16_write(&g->dev3_reg30, offset, value);
        log_printf(gbus_log(), 1, "GBUS device 3 +$30 (undocumented) = $%04X", g->dev3_reg30);
        return;
    }
}

// ---- machine.lcd ------------------------------------------------------------------------

namespace {

config_t *node_machine(obj_node_t *node)
{
    return static_cast<config_t *>(obj_data(node));
}

const ns_lcd_t *node_lcd(obj_node_t *node)
{
    tnt_board_t *b = tnt_board(node_machine(node));
    return b ? &b->lcd : nullptr;
}

void get_text(value_t *out, obj_node_t *node, const obj_member_t *)
{
    std::string text;
    for (int n = 0; n < NS_LCD_LINES; n++) {
        char line[NS_LCD_COLUMNS + 1];
        ns_lcd_line(node_machine(node), n, line);
        // Lines are joined rather than terminated, so the text has three newlines even when the
        // display is blank.
        if (n)
            text += '\n';
        text += line;
    }
    *out = val_str(text.c_str());
}

void get_cursor(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ns_lcd_t *l = node_lcd(node);
    *out = val_uint(1, l ? l->address : 0);
}

void get_writes(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ns_lcd_t *l = node_lcd(node);
    *out = val_uint(4, l ? l->writes : 0);
}

void get_commands(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ns_lcd_t *l = node_lcd(node);
    *out = val_uint(4, l ? l->commands : 0);
}

void get_on(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const ns_lcd_t *l = node_lcd(node);
    *out = val_bool(l ? l->display_on : 0);
}

// The argument reaches the method as given, so that a missing line or one
// that is no integer gets the method's own answer.
void method_line(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    const value_t *arg = argc > 0 ? &args[0] : nullptr;
    if (!arg || (arg->kind != VK_INT && arg->kind != VK_UINT)) {
        *out = val_error("line: want a line number 0..%d", NS_LCD_LINES - 1);
        return;
    }
    // An unsigned value beyond the signed range is clamped first; a plain cast could turn it
    // negative and misreport it.
    const int64_t n =
        arg->kind == VK_INT ? arg->i : (int64_t)std::min<uint64_t>(arg->u, (uint64_t)INT64_MAX);
    // Checked in 64 bits, before the cast to int could fold a large number onto a valid line.
    if (n < 0 || n >= NS_LCD_LINES) {
        *out = val_error("line: %lld is outside 0..%d", (long long)n, NS_LCD_LINES - 1);
        return;
    }
    char line[NS_LCD_COLUMNS + 1];
    ns_lcd_line(node_machine(node), int(n), line);
    *out = val_str(line);
}

constexpr obj_arg_t line_args[] = {
    {.name = "line",
     .kind = VK_ANY,
     .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY,
     .doc = "display line, 0 (top) to 3 (bottom)"},
};

constexpr obj_member_t kLcdMembers[] = {
    obj_attr("text", "All four display lines, newline-separated, trailing padding trimmed",
             VK_STRING, 0, get_text),
    obj_attr("cursor", "The controller's address counter (DDRAM address)", VK_UINT, 1, get_cursor),
    obj_attr("writes", "Character writes to the data register since power-on", VK_UINT, 4,
             get_writes),
    obj_attr("commands", "Command-register writes since power-on", VK_UINT, 4, get_commands),
    obj_attr("on", "Display enabled (HD44780 display on/off control)", VK_BOOL, 1, get_on),
    obj_method("line", "One display line as a string (0 = top)", line_args, 1, VK_STRING,
               method_line),
};

const obj_class_t kLcdClass = {
    .name = "lcd",
    .members = kLcdMembers,
    .count = sizeof kLcdMembers / sizeof kLcdMembers[0],
    .doc = "The front-panel LCD of the Network Server: text and cursor",
};

}  // namespace

void ns_lcd_attach(config_t *machine)
{
    tnt_board_t *b = tnt_board(machine);
    if (!b)
        return;
    // Runs on every attach, so the LCD is reset even when the node already exists and is kept.
    ns_lcd_reset(machine);
    if (!b->lcd_node)
        b->lcd_node =
            obj_new_child(machine_node(), &kLcdClass, machine, "lcd", "Front Panel LCD", 122);
}

void ns_lcd_detach(config_t *machine)
{
    tnt_board_t *b = tnt_board(machine);
    if (b)
        obj_free_treep(&b->lcd_node);
}
