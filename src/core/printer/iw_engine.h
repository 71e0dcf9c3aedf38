// The ImageWriter's command interpreter: the byte stream a printer driver
// sends (text, control codes, ESC sequences, graphics, custom characters and
// the original model's vertical format unit) turned into strikes of the head
// on the sheet. Also the printer's settings block, which the device owns and
// the interpreter reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/printer/iw_sheet.h"

// The device's settings; checkpoint section "iwset", little-endian.
struct iw_settings_t {
    uint32_t model;  // 0 imagewriter, 1 imagewriter2
    uint8_t dip1;    // bit n-1 = switch 1-n closed
    uint8_t dip2;    // bit 2 XON/XOFF, bit 3 option card installed
    uint8_t color_ribbon;
    uint8_t sheet_feeder;
    double sheet_width;   // inches
    double sheet_height;  // inches
    double left_offset;   // sheet edge to print column 0, inches
    int32_t tof_offset;   // sheet top to the print line at top of form, 1/144 in
    uint8_t paper_mode;   // 0 continuous, 1 cut-sheet
    uint8_t reserved0;
    uint16_t resolution;  // dots per inch
    uint8_t dot_shape;    // iw_dot_shape_t
    uint8_t reserved1[7];
    double printable_width;  // inches
    uint8_t connection;      // 0 none, 1 serial-a, 2 serial-b, 3 localtalk
    uint8_t paper;           // index into iw_papers
    uint8_t capture;
    uint8_t paper_out;
    uint8_t deselected;  // from the front panel
    uint8_t reserved2[3];
    uint32_t idle_timeout_ms;
    uint8_t inks[12];  // RGB of yellow, magenta, cyan, black
    uint8_t buffer_model;
    uint8_t reserved3[7];
};
static_assert(sizeof(iw_settings_t) == 88, "the settings block is 88 bytes");

// The largest `tof_offset` the settings take, 1/144 in.
constexpr int32_t IW_MAX_TOF_OFFSET = 720;

struct iw_engine_t;

struct iw_engine_callbacks_t {
    void *device;
    void (*page_done)(void *device, iw_sheet_t *sheet);
    void (*output)(void *device, const uint8_t *bytes, size_t n);
    void (*select_changed)(void *device);
};

struct iw_custom_char_t {
    uint8_t width;  // columns, 0 = not loaded
    uint8_t descender;
    uint8_t column[16];  // bit 0 = top wire
};
static_assert(sizeof(iw_custom_char_t) == 18, "a custom character is 18 bytes");

constexpr uint32_t IW_MAX_STRIKES = 8192;

// Print-mode bits.
enum : uint16_t {
    IW_MODE_UNDERLINE = 0x001,
    IW_MODE_BOLD = 0x002,
    IW_MODE_DOUBLE = 0x004,
    IW_MODE_HALF = 0x008,
    IW_MODE_SUPER = 0x010,
    IW_MODE_SUB = 0x020,
    IW_MODE_MOUSETEXT = 0x040,
    IW_MODE_CUSTOM = 0x080,
    IW_MODE_CUSTOM_HIGH = 0x100,
};

// The interpreter's state; checkpoint section "iwst", little-endian.
struct iw_state_t {
    uint8_t switch_a;
    uint8_t switch_b;
    uint8_t pitch;    // index into iw_pitches
    uint8_t quality;  // 0 standard, 1 draft, 2 near letter quality
    uint16_t modes;   // IW_MODE_*
    uint8_t extra_dots;
    uint8_t ink;
    int32_t left_margin;  // 1/1640160 in
    int32_t carriage;     // 1/1640160 in from print column 0
    uint8_t tab_count;
    uint8_t pad0;
    uint16_t tabs[32];  // character columns, ascending
    uint8_t unidirectional;
    uint8_t backspace_pending;
    uint8_t pad1[4];
    int64_t line_position;  // 1/144 in on the continuous paper
    int64_t top_of_form;
    int64_t sheet_top;
    int32_t line_feed;
    int32_t form_length;
    uint8_t reverse;
    uint8_t lf_returns;
    uint8_t perf_skip_command;
    uint8_t vfu[132];
    uint8_t vfu_lines;
    uint8_t vfu_index;
    uint8_t vfu_pending;
    uint8_t parser;
    uint8_t command;
    uint8_t params[8];
    uint8_t params_have;
    uint8_t params_want;
    uint8_t pad2[2];
    int32_t graphics_left;
    uint16_t tab_number;
    uint8_t tab_digits;
    uint8_t custom_limit;  // 0 = 8 columns, 1 = 16
    uint8_t custom_code;
    uint8_t custom_left;
    iw_custom_char_t custom[256];
    uint8_t selected;
    uint8_t pad3;
    uint32_t strike_count;
    iw_strike_t strikes[IW_MAX_STRIKES];
    uint8_t reserved0;
    uint8_t pad4[3];
    uint32_t job_pages;
    uint8_t placeholder_used;
    uint8_t reserved1[7];
};
static_assert(sizeof(iw_state_t) == 103216, "the state block is 103216 bytes");

struct iw_engine_t {
    const iw_settings_t *settings;
    iw_engine_callbacks_t callbacks;
    iw_state_t st;
    iw_sheet_t sheet;
};

struct iw_pitch_t {
    const char *name;
    int32_t dot_step;  // 1/1640160 in
    int32_t cell;
};
extern const iw_pitch_t iw_pitches[8];
const char *iw_pitch_name(unsigned index);  // "?" above 7

// Parser states.
enum : uint8_t {
    IW_PARSE_TEXT = 0,
    IW_PARSE_ESC = 1,
    IW_PARSE_PARAMS = 2,
    IW_PARSE_TABS = 3,
    IW_PARSE_GRAPHICS = 4,
    IW_PARSE_US2 = 5,
    IW_PARSE_CUSTOM_CODE = 6,
    IW_PARSE_CUSTOM_WIDTH = 7,
    IW_PARSE_CUSTOM_COLUMNS = 8,
    IW_PARSE_VFU = 9,
    IW_PARSE_US1 = 10,
};

// Whether a state block read from a checkpoint holds only what the commands
// can set: the print head's arithmetic and the sheet's size rely on it.
bool iw_engine_state_valid(const iw_state_t *state);

void iw_engine_init(iw_engine_t *engine, const iw_settings_t *settings,
                    const iw_engine_callbacks_t *callbacks);
void iw_engine_power_on(iw_engine_t *engine);
void iw_engine_feed(iw_engine_t *engine, const uint8_t *bytes, size_t n);
void iw_engine_eject_to_form(iw_engine_t *engine);
void iw_engine_job_reset(iw_engine_t *engine);
void iw_engine_line_feed(iw_engine_t *engine, int32_t distance);
void iw_engine_form_feed(iw_engine_t *engine);
void iw_engine_vertical_tab(iw_engine_t *engine, uint8_t channel_mask);
void iw_engine_graphics_column(iw_engine_t *engine, uint8_t column);
int iw_parse_number(const uint8_t *chars, int n);

// The print head (the sheet's side of the engine).
void iw_sheet_renew(iw_engine_t *engine);
void iw_finish_page(iw_engine_t *engine);
void iw_flush_line(iw_engine_t *engine);
void iw_strike_add(iw_engine_t *engine, int32_t x, uint16_t mask, uint8_t pitch, int8_t offset);
void iw_print_char(iw_engine_t *engine, uint8_t byte);
// The printable width in 1/1640160 in.
int64_t iw_printable_units(const iw_engine_t *engine);
