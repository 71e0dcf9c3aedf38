// The ImageWriter command interpreter.

#include "core/printer/iw_engine.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/object/log.h"

// These offsets pin the byte layout of the state and the settings, so moving or resizing a field
// ahead of one of them fails the build. For example, the custom characters run from 282 to 4890,
// which is 256 entries of 18 bytes.
static_assert(offsetof(iw_state_t, tabs) == 18);
static_assert(offsetof(iw_state_t, unidirectional) == 82);
static_assert(offsetof(iw_state_t, line_position) == 88);
static_assert(offsetof(iw_state_t, line_feed) == 112);
static_assert(offsetof(iw_state_t, reverse) == 120);
static_assert(offsetof(iw_state_t, vfu) == 123);
static_assert(offsetof(iw_state_t, vfu_lines) == 255);
static_assert(offsetof(iw_state_t, parser) == 258);
static_assert(offsetof(iw_state_t, params) == 260);
static_assert(offsetof(iw_state_t, graphics_left) == 272);
static_assert(offsetof(iw_state_t, tab_number) == 276);
static_assert(offsetof(iw_state_t, custom) == 282);
static_assert(offsetof(iw_state_t, selected) == 4890);
static_assert(offsetof(iw_state_t, strike_count) == 4892);
static_assert(offsetof(iw_state_t, strikes) == 4896);
static_assert(offsetof(iw_state_t, job_pages) == 103204);
static_assert(offsetof(iw_state_t, placeholder_used) == 103208);
static_assert(offsetof(iw_settings_t, tof_offset) == 32);
static_assert(offsetof(iw_settings_t, resolution) == 38);
static_assert(offsetof(iw_settings_t, printable_width) == 48);
static_assert(offsetof(iw_settings_t, idle_timeout_ms) == 64);
static_assert(offsetof(iw_settings_t, buffer_model) == 80);

// Indexed by iw_state_t::pitch, so the order is fixed by the numbers that reset_modes and execute
// store. Each entry holds a dot step, then a cell width. In the first six a cell is eight dot
// steps (elite: 8 * 17085 = 136680); the proportional pitches borrow the pica and elite cells,
// which tabs and the left margin use.
const iw_pitch_t iw_pitches[8] = {
    {"extended", 22780, 182240},
    {"pica", 20502, 164016},
    {"elite", 17085, 136680},
    {"semicondensed", 15300, 122400},
    {"condensed", 13668, 109344},
    {"ultracondensed", 12060, 96480},
    {"proportional pica", 11390, 164016},
    {"proportional elite", 10251, 136680},
};

const char *iw_pitch_name(unsigned index)
{
    return index < 8 ? iw_pitches[index].name : "?";
}

namespace {

log_category_t *iw_log()
{
    static log_category_t *cat = log_category_get("imagewriter");
    return cat;
}

// Indexed by the digit of ESC K. Entry 0 is 8, the ink that reset_modes selects.
constexpr uint8_t kColours[7] = {8, 1, 2, 4, 3, 5, 6};
constexpr uint8_t kCan = 0x18;
// A VFU load stops at index 73: a form of at most 72 lines.
constexpr uint8_t kMaxVfuIndex = 73;
// ESC H takes four digits; a VFU form is at most 72 lines of at most 99.
constexpr int32_t kMaxFormLength = 9999;
// ESC G and ESC S take four digits (ESC g's three, times 8, are fewer).
constexpr int32_t kMaxGraphics = 9999;
// ESC T takes two digits.
constexpr int32_t kMaxLineFeed = 99;
// ESC L takes three digits, cells of at most the extended pitch's.
constexpr int32_t kMaxLeftMargin = 999 * 182240;
// Strikes lie within the printable width, which no paper makes wider than
// this; the print timing scales their positions by 10^10.
constexpr int64_t kMaxStrikeX = 14 * IW_UNITS_PER_INCH;
// Paper positions stay within about 120,000 miles of paper, which no session
// feeds; their differences, scaled by the resolution or by the time a feed
// takes, then stay well inside 64 bits.
constexpr int64_t kMaxPosition = (int64_t)1 << 40;

bool model1(const iw_engine_t *e)
{
    return e->settings->model == 1;
}

// The mask keeps the index inside the eight-entry table whatever the state holds.
int32_t dot_step(const iw_engine_t *e)
{
    return iw_pitches[e->st.pitch & 7].dot_step;
}

int32_t cell(const iw_engine_t *e)
{
    return iw_pitches[e->st.pitch & 7].cell;
}

// Callers divide by the result, so a form length of zero or less is replaced by 1584, which is 11
// inches of 144 units.
int64_t form_or_default(int32_t form_length)
{
    return form_length > 0 ? form_length : 1584;
}

// Prints the pending line before paper motion when the model asks for it.
void flush_before_motion(iw_engine_t *e)
{
    // Bit 0x40 of switch_a is set by reset_modes, so model 1 also flushes here until ESC Z clears
    // the bit.
    if (!model1(e) || (e->st.switch_a & 0x40))
        iw_flush_line(e);
}

// Power-on values of everything ESC c also resets.
void reset_modes(iw_engine_t *e)
{
    // Paper position, selection, custom characters, the VFU table and pending strikes are not
    // touched here; iw_engine_power_on clears those itself.
    iw_state_t *st = &e->st;
    uint8_t dip1 = e->settings->dip1;
    static constexpr uint8_t kPowerPitch[4] = {1, 2, 5, 7};
    st->quality = 1;
    // Bits 5 and 6 of dip1 choose the model 1 pitch: dip1 0x40 gives index 2, so pitch 5,
    // ultracondensed. The other model starts in elite.
    st->pitch = model1(e) ? kPowerPitch[(dip1 >> 5) & 3] : 2;
    st->modes = 0;
    st->extra_dots = 0;
    st->ink = 8;
    st->left_margin = 0;
    st->carriage = 0;
    st->form_length = (dip1 & 0x08) ? 1728 : 1584;
    st->perf_skip_command = 1;
    st->line_feed = 24;
    st->reverse = 0;
    st->lf_returns = 1;
    st->unidirectional = 0;
    st->backspace_pending = 0;
    st->tab_count = 0;
    std::memset(st->tabs, 0, sizeof st->tabs);
    // In switch_a, 0x80 adds a line feed to each carriage return on model 1, 0x40 flushes before
    // paper motion and 0x10 makes set_selected ignore requests.
    st->switch_a = (uint8_t)((dip1 & 0x87) | (model1(e) ? 0x50 : 0x70));
    // In switch_b, 0x20 strips the top bit of incoming text and 0x04 turns the perforation skip
    // off. With dip1 bit 0x10 on, 0x04 starts clear and the skip is active on model 1.
    st->switch_b = (uint8_t)(0x20 | ((dip1 & 0x10) ? 0 : 0x04));
}

// Keeps the stops ascending and free of duplicates, because horizontal_tab takes the first one
// past the carriage. Inserting 16 into 8, 24 finds index 1, shifts 24 up and gives 8, 16, 24. Zero
// is ignored, and so is a new stop once 32 are set.
void tab_insert(iw_state_t *st, uint16_t number)
{
    if (!number || st->tab_count >= 32)
        return;
    int at = 0;
    while (at < st->tab_count && st->tabs[at] < number)
        at++;
    if (at < st->tab_count && st->tabs[at] == number)
        return;
    std::memmove(&st->tabs[at + 1], &st->tabs[at], (size_t)(st->tab_count - at) * 2);
    st->tabs[at] = number;
    st->tab_count++;
}

// Closes the gap so the list stays sorted and dense, then zeroes the slot left over. A number that
// is not in the list changes nothing.
void tab_remove(iw_state_t *st, uint16_t number)
{
    for (int i = 0; i < st->tab_count; i++)
        if (st->tabs[i] == number) {
            std::memmove(&st->tabs[i], &st->tabs[i + 1], (size_t)(st->tab_count - i - 1) * 2);
            st->tab_count--;
            st->tabs[st->tab_count] = 0;
            return;
        }
}

void tab_number_end(iw_state_t *st)
{
    // The digit flag tells an empty field from a number, so two commas in a row neither add nor
    // remove a stop. The command byte kept by esc_byte decides which of the two is done.
    if (st->tab_digits) {
        if (st->command == '(')
            tab_insert(st, st->tab_number);
        else
            tab_remove(st, st->tab_number);
    }
    st->tab_number = 0;
    st->tab_digits = 0;
}

// Counts the bytes to collect before execute may run; 0 means the command runs at once. ESC R
// takes three digits and a character, ESC V four digits and a column pattern, and ESC D and ESC Z
// two raw mask bytes.
int param_count(uint8_t command)
{
    switch (command) {
    case 'F':
    case 'G':
    case 'H':
    case 'R':
    case 'S':
        return 4;
    case 'K':
    case 'a':
    case 'l':
    case 's':
        return 1;
    case 'D':
    case 'T':
    case 'Z':
        return 2;
    case 'L':
    case 'g':
    case 'u':
        return 3;
    case 'V':
        return 5;
    default:
        return 0;
    }
}

void start_graphics(iw_engine_t *e, int32_t count)
{
    e->st.graphics_left = count;
    // A count of zero must stay in text state: the graphics state prints a column before it counts
    // down, so it would swallow one byte of the following text.
    if (count > 0)
        e->st.parser = IW_PARSE_GRAPHICS;
}

void horizontal_tab(iw_engine_t *e)
{
    iw_state_t *st = &e->st;
    // The column is counted in cells of the current pitch from carriage 0, not from the left
    // margin. In elite, carriage 1000000 is column 7, so a stop at 8 moves it to 8 * 136680 =
    // 1093440. A carriage already in column 8 goes on to the next stop, and with none left it
    // stays put.
    int32_t column = st->carriage / cell(e);
    for (int i = 0; i < st->tab_count; i++)
        if (st->tabs[i] > column) {
            st->carriage = (int32_t)((int64_t)cell(e) * st->tabs[i]);
            return;
        }
}

void line_feed_key(iw_engine_t *e)
{
    // The pending line is flushed while the carriage and paper are still where it was struck.
    flush_before_motion(e);
    if (e->st.lf_returns)
        e->st.carriage = e->st.left_margin;
    iw_engine_line_feed(e, e->st.line_feed);
}

void set_selected(iw_engine_t *e, bool on)
{
    // Bit 0x10 is on after a reset, so model 1 ignores select and deselect codes until ESC Z
    // clears it. The callback runs only on a real change.
    if (model1(e) && (e->st.switch_a & 0x10))
        return;
    if ((e->st.selected != 0) == on)
        return;
    e->st.selected = on;
    if (e->callbacks.select_changed)
        e->callbacks.select_changed(e->callbacks.device);
}

void text_byte(iw_engine_t *e, uint8_t b)
{
    iw_state_t *st = &e->st;
    // While deselected, text and control codes are dropped, ESC included; only 0x11 is acted on.
    if (!st->selected) {
        if (b == 0x11)
            set_selected(e, true);
        return;
    }
    // Codes from 0xA0 up arrive here only when iw_engine_feed has not stripped the top bit. 0x7F
    // to 0x9F fall through to the switch, which ignores them.
    if ((b >= 0x20 && b <= 0x7E) || b >= 0xA0) {
        iw_print_char(e, b);
        return;
    }
    switch (b) {
    case 0x08:
        // The carriage does not move yet; only a flag is left for later.
        st->backspace_pending = 1;
        break;
    case 0x09:
        horizontal_tab(e);
        break;
    case 0x0A:
        line_feed_key(e);
        break;
    case 0x0B:
        // Model 1 feeds just two units here, while the other model runs to the next line marked
        // with channel bit 2.
        if (model1(e))
            iw_engine_line_feed(e, 2);
        else
            iw_engine_vertical_tab(e, 2);
        break;
    case 0x0C:
        flush_before_motion(e);
        if (st->lf_returns)
            st->carriage = st->left_margin;
        iw_engine_form_feed(e);
        break;
    case 0x0D: {
        iw_flush_line(e);
        st->carriage = st->left_margin;
        // Model 1 looks at switch_a, which ESC D and ESC Z can change; the other model reads the
        // DIP setting directly.
        uint8_t bit7 = model1(e) ? st->switch_a : e->settings->dip1;
        if (bit7 & 0x80)
            iw_engine_line_feed(e, st->line_feed);
        break;
    }
    case 0x0E:
        st->modes |= IW_MODE_DOUBLE;
        break;
    case 0x0F:
        st->modes &= (uint16_t)~IW_MODE_DOUBLE;
        break;
    case 0x11:
        set_selected(e, true);
        break;
    case 0x13:
        set_selected(e, false);
        break;
    case kCan:
        // Strikes not yet flushed are discarded, so the line so far is never printed.
        st->strike_count = 0;
        st->carriage = st->left_margin;
        break;
    case 0x1B:
        st->parser = IW_PARSE_ESC;
        break;
    case 0x1D:
        if (model1(e)) {
            log_printf(iw_log(), 3, "GS (vertical format) ignored");
        } else {
            st->vfu_index = 0;
            st->vfu_pending = 0;
            st->parser = IW_PARSE_VFU;
        }
        break;
    case 0x1F:
        // The next byte is a line count on model 1 and a channel letter on the other model.
        st->parser = model1(e) ? IW_PARSE_US2 : IW_PARSE_US1;
        break;
    default:
        break;
    }
}

void soft_reset(iw_engine_t *e)
{
    reset_modes(e);
    // A loaded vertical format survives ESC c, but its length is recomputed for the line feed of
    // 24 just restored. A 66-line form loaded at 18 units was 1188 long and becomes 66 * 24 =
    // 1584.
    if (e->st.vfu_lines)
        e->st.form_length = e->st.vfu_lines * 24;
}

// The reply is sent without a terminator. With both options fitted it is the six bytes IW10CF,
// which fills the buffer.
void identify(iw_engine_t *e)
{
    uint8_t reply[6] = {'I', 'W', '1', '0'};
    size_t n = 4;
    if (e->settings->color_ribbon)
        reply[n++] = 'C';
    if (e->settings->sheet_feeder)
        reply[n++] = 'F';
    if (e->callbacks.output)
        e->callbacks.output(e->callbacks.device, reply, n);
}

void execute(iw_engine_t *e)
{
    iw_state_t *st = &e->st;
    const uint8_t *p = st->params;
    uint8_t c = st->command;
    bool ii = model1(e);
    // Text state is set before the switch so that graphics and character loading can replace it;
    // setting it afterwards would cancel them.
    st->parser = IW_PARSE_TEXT;
    switch (c) {
    case '!':
        st->modes |= IW_MODE_BOLD;
        break;
    case '"':
        st->modes &= (uint16_t)~IW_MODE_BOLD;
        break;
    case '$':
        st->modes &= (uint16_t) ~(IW_MODE_MOUSETEXT | IW_MODE_CUSTOM | IW_MODE_CUSTOM_HIGH);
        break;
    case '&':
        if (ii)
            st->modes |= IW_MODE_MOUSETEXT;
        break;
    case '\'':
        if (ii)
            st->modes = (uint16_t)((st->modes | IW_MODE_CUSTOM) & ~IW_MODE_CUSTOM_HIGH);
        break;
    case '*':
        if (ii)
            st->modes = (uint16_t)((st->modes | IW_MODE_CUSTOM_HIGH) & ~IW_MODE_CUSTOM);
        break;
    case '+':
    case '-':
        if (ii) {
            // Both commands discard every custom character. They also set the widest one allowed,
            // 16 columns for + and 8 for -, and stop the stripping of the top bit so that codes
            // above 0x7F get through.
            std::memset(st->custom, 0, sizeof st->custom);
            st->custom_limit = c == '+';
            st->switch_b &= (uint8_t)~0x20;
        }
        break;
    case '0':
        st->tab_count = 0;
        std::memset(st->tabs, 0, sizeof st->tabs);
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        // Wide, then narrowed as a graphics run narrows it: steps taken far
        // past the right edge must not overflow.
        st->carriage = (int32_t)(st->carriage + (int64_t)(c - '0') * dot_step(e));
        break;
    case '<':
        st->unidirectional = 0;
        break;
    case '>':
        st->unidirectional = 1;
        break;
    case '?':
        if (ii)
            identify(e);
        break;
    case 'A':
        st->line_feed = 24;
        break;
    case 'B':
        st->line_feed = 18;
        break;
    case 'D':
        // ESC D sets switch bits and ESC Z clears them. The masks restrict both to the same bits:
        // 0x08 of switch_a cannot be changed, and in switch_b only 0x25 can.
        st->switch_a |= (uint8_t)(p[0] & 0xF7);
        st->switch_b |= (uint8_t)(p[1] & 0x25);
        break;
    case 'E':
        st->pitch = 2;
        break;
    case 'F':
        // The position counts dot steps from the left margin: 0100 in elite is 100 * 17085 =
        // 1708500 units to its right.
        st->carriage = st->left_margin + iw_parse_number(p, 4) * dot_step(e);
        break;
    case 'G':
    case 'S':
        start_graphics(e, iw_parse_number(p, 4));
        break;
    case 'H': {
        int n = iw_parse_number(p, 4);
        // Zero keeps the old length, since iw_engine_state_valid demands at least 1. ESC T treats
        // a zero line feed the same way.
        if (n)
            st->form_length = n;
        break;
    }
    case 'I':
        if (ii)
            st->parser = IW_PARSE_CUSTOM_CODE;
        else
            log_printf(iw_log(), 3, "unknown command ESC 0x%02X ignored", c);
        break;
    case 'K': {
        int n = iw_parse_number(p, 1);
        // Digits 7 to 9 are ignored, which keeps the index inside kColours.
        if (ii && e->settings->color_ribbon && n <= 6)
            st->ink = kColours[n];
        break;
    }
    case 'L':
        // The margin is stored in units at the current pitch, so a later pitch change does not
        // move it. The carriage stays where it is until something returns it.
        st->left_margin = iw_parse_number(p, 3) * cell(e);
        break;
    case 'M':
        if (ii)
            st->quality = 2;
        break;
    case 'N':
        st->pitch = 1;
        break;
    case 'O':
        st->perf_skip_command = 0;
        break;
    case 'P':
        st->pitch = 7;
        break;
    case 'Q':
        st->pitch = 5;
        break;
    case 'R': {
        int n = iw_parse_number(p, 3);
        uint8_t ch = p[3];
        // Control codes and 0x7F are refused, because iw_print_char is called directly here and
        // skips the checks in text_byte.
        if (n && ch >= 0x20 && ch != 0x7F)
            for (int i = 0; i < n; i++)
                iw_print_char(e, ch);
        break;
    }
    case 'T': {
        int n = iw_parse_number(p, 2);
        if (n)
            st->line_feed = n;
        break;
    }
    case 'V': {
        int n = iw_parse_number(p, 4);
        for (int i = 0; i < n; i++)
            iw_engine_graphics_column(e, p[4]);
        break;
    }
    case 'W':
        st->modes &= (uint16_t)~IW_MODE_HALF;
        break;
    case 'X':
        st->modes |= IW_MODE_UNDERLINE;
        break;
    case 'Y':
        st->modes &= (uint16_t)~IW_MODE_UNDERLINE;
        break;
    case 'Z':
        // To clear 0x40, p[0] is 0x40: the mask becomes 0xBF | 0x08 = 0xBF and the other bits
        // survive.
        st->switch_a &= (uint8_t)(~p[0] | 0x08);
        st->switch_b &= (uint8_t)(~p[1] | 0xDA);
        break;
    case 'a': {
        int n = iw_parse_number(p, 1);
        if (ii && n <= 2)
            st->quality = (uint8_t)n;
        break;
    }
    case 'c':
        // The pending line is flushed before the reset replaces the modes and moves the carriage.
        iw_flush_line(e);
        soft_reset(e);
        break;
    case 'e':
        st->pitch = 3;
        break;
    case 'f':
        st->reverse = 0;
        break;
    case 'g':
        // The three digits count groups of eight columns, so 080 announces 640 data bytes.
        start_graphics(e, iw_parse_number(p, 3) * 8);
        break;
    case 'l':
        // The digit is inverted: 0 makes a line feed return the carriage, and another digit leaves
        // it in place.
        st->lf_returns = iw_parse_number(p, 1) == 0;
        break;
    case 'm':
        if (ii)
            st->quality = 0;
        break;
    case 'n':
        st->pitch = 0;
        break;
    case 'o':
        st->perf_skip_command = 1;
        break;
    case 'p':
        st->pitch = 6;
        break;
    case 'q':
        st->pitch = 4;
        break;
    case 'r':
        st->reverse = 1;
        break;
    case 's':
        st->extra_dots = (uint8_t)iw_parse_number(p, 1);
        break;
    case 'u':
        tab_insert(st, (uint16_t)iw_parse_number(p, 3));
        break;
    case 'v':
        // Form lengths and VFU lines are measured from here on.
        st->top_of_form = st->line_position;
        break;
    case 'w':
        if (ii)
            st->modes |= IW_MODE_HALF;
        break;
    case 'x':
        if (ii)
            st->modes = (uint16_t)((st->modes | IW_MODE_SUPER) & ~IW_MODE_SUB);
        break;
    case 'y':
        if (ii)
            st->modes = (uint16_t)((st->modes | IW_MODE_SUB) & ~IW_MODE_SUPER);
        break;
    case 'z':
        st->modes &= (uint16_t) ~(IW_MODE_SUPER | IW_MODE_SUB);
        break;
    default:
        log_printf(iw_log(), 3, "unknown command ESC 0x%02X ignored", c);
        break;
    }
}

void esc_byte(iw_engine_t *e, uint8_t b)
{
    iw_state_t *st = &e->st;
    // The command is stored first because execute and tab_number_end read it later, perhaps in
    // another call to iw_engine_feed.
    st->command = b;
    if (b == '(' || b == ')') {
        st->tab_number = 0;
        st->tab_digits = 0;
        st->parser = IW_PARSE_TABS;
        return;
    }
    if (model1(e) && b == 'I') {
        st->parser = IW_PARSE_CUSTOM_CODE;
        return;
    }
    st->params_have = 0;
    st->params_want = (uint8_t)param_count(b);
    if (!st->params_want)
        execute(e);
    else
        st->parser = IW_PARSE_PARAMS;
}

// A comma ends one number and waits for the next, spaces are skipped, and another non-digit ends
// the whole list. That last byte is used up, not printed: in 008,016. the full stop stores 16 and
// returns to text.
void tabs_byte(iw_engine_t *e, uint8_t b)
{
    iw_state_t *st = &e->st;
    if (b >= '0' && b <= '9') {
        st->tab_number = (uint16_t)(st->tab_number * 10 + (b - '0'));
        st->tab_digits = 1;
        return;
    }
    if (b == ' ')
        return;
    tab_number_end(st);
    if (b != ',')
        st->parser = IW_PARSE_TEXT;
}

void custom_width(iw_engine_t *e, uint8_t raw)
{
    iw_state_t *st = &e->st;
    uint8_t b = raw & 0x7F;
    int width = 0;
    bool descender = false;
    // The letter gives the width, A to P for 1 to 16, and lower case adds the descender. After ESC
    // -, H (8) is accepted and I (9) is refused, which abandons the load and sends the bytes that
    // follow to the text state.
    if (b >= 'A' && b <= 'P')
        width = b - 'A' + 1;
    else if (b >= 'a' && b <= 'p') {
        width = b - 'a' + 1;
        descender = true;
    }
    int limit = st->custom_limit ? 16 : 8;
    if (!width || width > limit) {
        log_printf(iw_log(), 2, "bad custom character width code 0x%02X: loading abandoned", b);
        st->parser = IW_PARSE_TEXT;
        return;
    }
    iw_custom_char_t &cc = st->custom[st->custom_code];
    cc = {};
    cc.width = (uint8_t)width;
    cc.descender = descender;
    // Counts the columns still to come; iw_engine_feed derives each column's index from it.
    st->custom_left = (uint8_t)width;
    st->parser = IW_PARSE_CUSTOM_COLUMNS;
}

void vfu_byte(iw_engine_t *e, uint8_t b)
{
    iw_state_t *st = &e->st;
    // Channel bytes come in pairs. The first is held, and the second, whatever its value, stores
    // it; only the low six bits, one per channel, are kept.
    if (st->vfu_pending) {
        uint8_t pending = st->vfu_pending;
        st->vfu_pending = 0;
        if (st->vfu_index == 0) {
            // The first line must carry channel 1, the top of form. If not, the load ends before
            // the table or the form position changes.
            if (!(pending & 1)) {
                st->parser = IW_PARSE_TEXT;
                return;
            }
            st->top_of_form = st->line_position;
        }
        // One entry more than the form has lines, 73 for 72 and 67 for 66, as the last entry is
        // the closing line. Further entries are dropped.
        int limit = (e->settings->dip1 & 0x08) ? 73 : 67;
        if (st->vfu_index < limit && st->vfu_index < sizeof st->vfu) {
            st->vfu[st->vfu_index] = pending & 0x3F;
            st->vfu_index++;
        }
        return;
    }
    if (st->vfu_index == 0) {
        // A 0 in first place unloads the format and goes back to the DIP switch form length.
        if (b == '0') {
            st->vfu_lines = 0;
            st->top_of_form = st->line_position;
            st->form_length = (e->settings->dip1 & 0x08) ? 1728 : 1584;
            st->parser = IW_PARSE_TEXT;
            return;
        }
        if (b == 0x1E) {
            st->parser = IW_PARSE_TEXT;
            return;
        }
    } else if (b == 0x1E) {
        // The closing entry is not counted: 67 entries make 66 lines, and at a line feed of 24 a
        // form of 1584. A single entry sets neither lines nor length.
        if (st->vfu_index >= 2) {
            st->vfu_lines = (uint8_t)(st->vfu_index - 1);
            int32_t d = st->line_feed > 0 ? st->line_feed : 24;
            st->form_length = d * (st->vfu_index - 1);
        }
        st->parser = IW_PARSE_TEXT;
        return;
    }
    if (b < 0x40 || b > 0x7F) {
        st->parser = IW_PARSE_TEXT;
        return;
    }
    st->vfu_pending = b;
}

}  // namespace

bool iw_engine_state_valid(const iw_state_t *st)
{
    auto position = [](int64_t p) { return p >= -kMaxPosition && p <= kMaxPosition; };
    // Pitches and tab stops index their tables; a VFU sets the form length.
    // A reverse feed stops at the sheet top, and the sheet top only ever
    // advances to a line reached.
    if (st->strike_count > IW_MAX_STRIKES || st->pitch > 7 || st->tab_count > 32 ||
        st->vfu_index > kMaxVfuIndex || st->vfu_lines >= kMaxVfuIndex || st->graphics_left < 0 ||
        st->graphics_left > kMaxGraphics || st->left_margin < 0 ||
        st->left_margin > kMaxLeftMargin || st->form_length < 1 ||
        st->form_length > kMaxFormLength || st->line_feed < 1 || st->line_feed > kMaxLineFeed ||
        !position(st->line_position) || !position(st->top_of_form) || !position(st->sheet_top) ||
        st->sheet_top > st->line_position)
        return false;
    // The strike count was checked above, so this loop stays within the array.
    for (uint32_t i = 0; i < st->strike_count; i++)
        if (st->strikes[i].x < 0 || st->strikes[i].x >= kMaxStrikeX)
            return false;
    return true;
}

int iw_parse_number(const uint8_t *chars, int n)
{
    int value = 0;
    for (int i = 0; i < n; i++) {
        uint8_t ch = chars[i];
        if (ch != ' ' && (ch < '0' || ch > '9'))
            log_printf(iw_log(), 3, "non-digit 0x%02X in a numeric parameter", ch);
        // Spaces count as zero, so a blank-padded number reads correctly. Other characters are
        // logged and give their low four bits, capped at 9: a colon (0x3A) gives 10 and becomes 9.
        // The cap holds four characters to 9999, which the limits in iw_engine_state_valid rely
        // on.
        int digit = ch == ' ' ? 0 : ch & 0x0F;
        value = value * 10 + (digit > 9 ? 9 : digit);
    }
    return value;
}

void iw_engine_init(iw_engine_t *e, const iw_settings_t *settings,
                    const iw_engine_callbacks_t *callbacks)
{
    // The sheet is freed before the struct is cleared, or its pointer would be lost. The engine
    // must therefore be zeroed or already initialised on entry. The settings are kept by pointer
    // and must outlive it, while the callbacks are copied.
    iw_sheet_free(&e->sheet);
    std::memset(e, 0, sizeof *e);
    e->settings = settings;
    if (callbacks)
        e->callbacks = *callbacks;
    iw_engine_power_on(e);
}

void iw_engine_power_on(iw_engine_t *e)
{
    // Unlike ESC c, this also wipes custom characters, the VFU table, pending strikes and the page
    // count.
    std::memset(&e->st, 0, sizeof e->st);
    reset_modes(e);
    e->st.selected = 1;
    e->st.parser = IW_PARSE_TEXT;
    e->st.line_position = 0;
    e->st.top_of_form = 0;
    // The sheet begins tof_offset units above the first line, so position 0 already lies that far
    // down the paper.
    e->st.sheet_top = -e->settings->tof_offset;
    iw_sheet_renew(e);
}

void iw_engine_job_reset(iw_engine_t *e)
{
    e->st.job_pages = 0;
    e->st.placeholder_used = 0;
}

void iw_engine_line_feed(iw_engine_t *e, int32_t d)
{
    iw_state_t *st = &e->st;
    if (st->reverse) {
        st->line_position -= d;
    } else {
        st->line_position += d;
        if (model1(e) && !(st->switch_b & 0x04)) {
            int64_t length = form_or_default(st->form_length);
            // The remainder takes the sign of the distance, so a position above the top of form is
            // brought back into range.
            int64_t r = (st->line_position - st->top_of_form) % length;
            if (r < 0)
                r += length;
            // The last inch of the form is skipped. With a form of 1584, a feed from 1416 to 1440
            // reaches 1584 - 144 and is carried on to 1584.
            if (r >= length - 144)
                st->line_position += length - r;
        }
    }
    // Keeps the line position at or below the sheet top, which iw_engine_state_valid requires.
    if (st->line_position < st->sheet_top) {
        st->line_position = st->sheet_top;
        log_printf(iw_log(), 2, "reverse feed clamped at the top of the sheet");
    }
}

void iw_engine_form_feed(iw_engine_t *e)
{
    iw_state_t *st = &e->st;
    if (e->settings->paper_mode == 1) {
        // A sheet without dot storage is not counted or reported. The callback must take what it
        // needs during the call, because the sheet is freed straight afterwards.
        if (e->sheet.dots) {
            st->job_pages++;
            if (e->callbacks.page_done)
                e->callbacks.page_done(e->callbacks.device, &e->sheet);
        }
        iw_sheet_free(&e->sheet);
        st->sheet_top += std::llround(e->settings->sheet_height * 144.0);
        st->line_position = st->top_of_form = st->sheet_top + e->settings->tof_offset;
        iw_sheet_renew(e);
        return;
    }
    int64_t length = form_or_default(st->form_length);
    int64_t r = (st->line_position - st->top_of_form) % length;
    // From 400 units into a form of 1584 this feeds 1184, and from the exact top a whole form. A
    // position 100 above the top of form gives r = -100 and feeds just 100.
    st->line_position += r >= 0 ? length - r : -r;
}

void iw_engine_vertical_tab(iw_engine_t *e, uint8_t m)
{
    iw_state_t *st = &e->st;
    flush_before_motion(e);
    if (st->lf_returns)
        st->carriage = st->left_margin;
    int64_t d = st->line_feed > 0 ? st->line_feed : 24;
    int64_t lines = st->vfu_lines;
    if (!lines) {
        // Without a loaded format the form is divided by the line feed: 1584 / 24 = 66 lines, and
        // at least one.
        lines = form_or_default(st->form_length) / d;
        if (lines < 1)
            lines = 1;
    }
    int64_t span = lines * d;
    int64_t r = (st->line_position - st->top_of_form) % span;
    if (r < 0)
        r += span;
    int64_t current = r / d;
    auto channels = [&](int64_t line) -> uint8_t {
        if (st->vfu_lines)
            return line < (int64_t)sizeof st->vfu ? st->vfu[line] : 0;
        uint8_t bits = 0;
        if (line == 0)
            bits |= 1;
        if (line % 6 == 0)
            bits |= 2;
        return bits;
    };
    int64_t target = -1;
    for (int64_t line = current + 1; line < lines; line++)
        if (channels(line) & m) {
            target = line;
            break;
        }
    // If the wanted channel does not occur further down, a later channel 1 line is taken, and
    // failing that the top of the next form.
    if (target < 0 && m != 1)
        for (int64_t line = current + 1; line < lines; line++)
            if (channels(line) & 1) {
                target = line;
                break;
            }
    if (target < 0)
        target = lines;
    st->line_position += (target - current) * d;
}

void iw_engine_graphics_column(iw_engine_t *e, uint8_t c)
{
    iw_state_t *st = &e->st;
    int n = (st->modes & IW_MODE_DOUBLE) ? 2 : 1;
    int64_t step = dot_step(e);
    int64_t printable = iw_printable_units(e);
    for (int k = 0; k < n; k++) {
        int64_t p = st->carriage + k * step;
        if (!c)
            continue;
        // Columns outside the printable width are dropped, but the carriage still advances below,
        // so later data keeps its place. An empty column likewise only moves it.
        if (p >= 0 && p < printable)
            iw_strike_add(e, (int32_t)p, c, 2, 0);
        // Bold strikes the column again 10251 units to the right, with its own edge check.
        if ((st->modes & IW_MODE_BOLD) && p + 10251 >= 0 && p + 10251 < printable)
            iw_strike_add(e, (int32_t)(p + 10251), c, 2, 0);
    }
    st->carriage = (int32_t)(st->carriage + step * n);
}

void iw_engine_eject_to_form(iw_engine_t *e)
{
    iw_flush_line(e);
    int64_t length = form_or_default(e->st.form_length);
    // Paper already at the top of a form is not fed again, which avoids a blank form.
    if ((e->st.line_position - e->st.top_of_form) % length != 0)
        iw_engine_form_feed(e);
}

// The parser state lives in the engine, so a command or graphics run may be split across calls at
// any byte.
void iw_engine_feed(iw_engine_t *e, const uint8_t *bytes, size_t n)
{
    iw_state_t *st = &e->st;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = bytes[i];
        uint8_t state = st->parser;
        // Parameters, graphics and custom character data are binary and keep all eight bits, even
        // while text is being stripped.
        bool raw = state == IW_PARSE_PARAMS || state == IW_PARSE_GRAPHICS ||
                   state == IW_PARSE_CUSTOM_CODE || state == IW_PARSE_CUSTOM_WIDTH ||
                   state == IW_PARSE_CUSTOM_COLUMNS;
        if (!raw) {
            bool strip = model1(e) ? (st->switch_b & 0x20) : (e->settings->dip1 & 0x10);
            if (strip)
                b &= 0x7F;
        }
        switch (state) {
        case IW_PARSE_TEXT:
            text_byte(e, b);
            break;
        case IW_PARSE_ESC:
            esc_byte(e, b);
            break;
        case IW_PARSE_PARAMS:
            // The count goes up even when a byte does not fit, so the command still ends on time.
            if (st->params_have < sizeof st->params)
                st->params[st->params_have] = b;
            st->params_have++;
            if (st->params_have >= st->params_want)
                execute(e);
            break;
        case IW_PARSE_TABS:
            tabs_byte(e, b);
            break;
        case IW_PARSE_GRAPHICS:
            iw_engine_graphics_column(e, b);
            if (--st->graphics_left <= 0)
                st->parser = IW_PARSE_TEXT;
            break;
        case IW_PARSE_US2: {
            st->parser = IW_PARSE_TEXT;
            if (st->switch_a & 0x40)
                iw_flush_line(e);
            // The low four bits are the count, so the character 3 (0x33) feeds three lines. The
            // carriage does not return.
            for (int k = 0; k < (b & 0x0F); k++)
                iw_engine_line_feed(e, st->line_feed);
            break;
        }
        case IW_PARSE_CUSTOM_CODE:
            // 0x04 ends the load; another byte is the code of the next character to define.
            if ((b & 0x7F) == 0x04) {
                st->parser = IW_PARSE_TEXT;
            } else {
                st->custom_code = b;
                st->parser = IW_PARSE_CUSTOM_WIDTH;
            }
            break;
        case IW_PARSE_CUSTOM_WIDTH:
            custom_width(e, b);
            break;
        case IW_PARSE_CUSTOM_COLUMNS: {
            iw_custom_char_t &cc = st->custom[st->custom_code];
            // Counts up as custom_left counts down: for width 8 the first column has index 8 - 8 =
            // 0. After the last one the parser expects another character code.
            int index = cc.width - st->custom_left;
            if (index >= 0 && index < 16)
                cc.column[index] = b;
            if (--st->custom_left == 0)
                st->parser = IW_PARSE_CUSTOM_CODE;
            break;
        }
        case IW_PARSE_VFU:
            vfu_byte(e, b);
            break;
        case IW_PARSE_US1:
            st->parser = IW_PARSE_TEXT;
            // A to F select channel bits 0x01 to 0x20. Another byte is used up without moving the
            // paper.
            if (b >= 'A' && b <= 'F')
                iw_engine_vertical_tab(e, (uint8_t)(1u << (b - 'A')));
            break;
        default:
            st->parser = IW_PARSE_TEXT;
            break;
        }
    }
}
