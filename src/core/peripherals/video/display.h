// The display record: how a video device describes the picture it shows.
// Every video device embeds one and keeps it current; everything that looks
// at the screen (the host frame, screenshots, the recorder, the status line)
// reads only this record and never writes it, except the host frame
// conversion, which clears the change flags after each frame.
//
// This module also holds the pixel-format rules (bits per pixel and the
// decoding of a row into RGBA), the record's checkpoint block and the
// hardware-cursor compositor the PCI display cards draw with.
#pragma once

#include <cstdint>

struct checkpoint_t;

// Pixel formats. The values are fixed: checkpoints, the recorder and the
// host conversion depend on them.
enum display_format_t : uint32_t {
    DISPLAY_1BPP = 0,        // 8 pixels a byte, leftmost in bit 7; set is black
    DISPLAY_2BPP = 1,        // colour-table indices, leftmost in bits 7..6
    DISPLAY_4BPP = 2,        // colour-table indices, leftmost in the high nibble
    DISPLAY_8BPP_CLUT = 3,   // one colour-table index a byte
    DISPLAY_16BPP_555 = 4,   // big-endian x:1 r:5 g:5 b:5
    DISPLAY_32BPP_XRGB = 5,  // bytes x, r, g, b
    DISPLAY_16BPP_565 = 6,   // big-endian r:5 g:6 b:5
};
constexpr uint32_t DISPLAY_FORMAT_COUNT = 7;

// Change flags (display_t.dirty).
enum : uint32_t {
    DISPLAY_DIRTY_FRAME = 0,     // a vertical blank or a presented frame
    DISPLAY_DIRTY_GEOMETRY = 1,  // width, height, stride, format or pixel address
    DISPLAY_DIRTY_CLUT = 2,      // the colour table was rewritten
    DISPLAY_DIRTY_GAMMA = 3,     // a gamma table was assigned
};

struct display_t {
    uint32_t width;  // visible pixels
    uint32_t height;
    uint32_t stride;  // bytes from one row to the next
    uint32_t format;  // display_format_t
    uint32_t par_w;   // pixel aspect (0 counts as 1)
    uint32_t par_h;
    uint8_t *pixels;  // first byte of the top visible row; NULL when nothing is shown
    uint8_t *clut;    // entries of red, green, blue, 255; NULL when none
    uint32_t clut_len;
    uint8_t *gamma;               // 768 bytes (red, green, blue curves) or NULL
    uint8_t *transfer;            // the same layout, applied in every conversion, or NULL
    uint8_t dirty[4];             // frame, geometry, colour table, gamma
    uint8_t external;             // presented by a host GPU and read back on demand
    void (*prepare)(void *user);  // brings the record up to date before a capture
    void *prepare_user;
};

// Bits per pixel of a format; an unknown format is reported as an
// unimplemented feature and counts as 8.
int display_bpp(uint32_t format);
// "1bpp" ... "16bpp_565"; NULL for an unknown format.
const char *display_format_name(uint32_t format);

// The record shows a picture: present, with pixels and a non-zero size.
bool display_shows(const display_t *d);

// Converts row `row` (0 at the top) into width pixels of red, green, blue and
// 255, with the transfer table applied and the gamma table not. Indexed
// pixels without a colour table, and pixels of an unknown format, come out
// black. Allocates nothing; builds the tables of a display_converter_t on
// every call, so a caller converting many rows keeps one converter instead.
void display_row_rgba(const display_t *d, uint32_t row, uint8_t *out);

// Tables for converting the rows of one picture: the colour table (or the two
// 1-bit colours) and the transfer and gamma tables folded into whole RGBA
// words, so that a row converts with one table lookup a pixel, or a nibble
// of pixels at 1 bit. Built from the record as it is when initialised: build
// it again when the record, its colour table or its tables change. Holds no
// memory of its own.
struct display_converter_t;
typedef void (*display_row_fn)(const display_converter_t *c, const uint8_t *src, uint32_t n,
                               uint8_t *out);
struct display_converter_t {
    const display_t *display;
    display_row_fn row;
    uint32_t words[256];       // RGBA word of each colour-table index
    uint32_t mono[16][4];      // RGBA words of the four pixels of each 1-bit nibble
    uint32_t channel[3][256];  // red (with alpha), green and blue words of a component
};

// Prepares c for d's rows: the transfer table applied and then, when given,
// gamma (768 bytes as display_t.gamma), exactly as display_row_rgba followed
// by a per-channel lookup in gamma.
void display_converter_init(display_converter_t *c, const display_t *d, const uint8_t *gamma);
// Converts row `row` of the record the converter was built for into width
// RGBA pixels; nothing when the width is 0.
void display_converter_row(const display_converter_t *c, uint32_t row, uint8_t *out);

// The block "display.head": width, height, stride, par_w, par_h and format as
// 32-bit little-endian values (zeros for a NULL record). Loading stores them
// into the record when one is given, an unknown format as "1bpp"; a failed
// read leaves the record as it was. The owner recomputes its pointers and
// sets the change flags afterwards.
void display_checkpoint_save(checkpoint_t *stream, const display_t *d);
void display_checkpoint_load(checkpoint_t *stream, display_t *d);

// Fills codes[0..63] with the cursor row's codes: 0 and 1 select a colour, 2
// is transparent, 3 inverts the pixel.
typedef void (*display_cursor_row_fn)(void *arg, uint32_t row, uint8_t codes[64]);

// Composites a hardware cursor of at most 64 x 64 pixels over the pixels at
// (x, y), starting at cursor column first_col and row first_row, clipped to
// width x height. The colours are in the pixels' own encoding, most
// significant byte first over bytes_per_pixel bytes.
void display_draw_cursor(uint8_t *pixels, uint32_t stride, uint32_t width, uint32_t height,
                         uint32_t bytes_per_pixel, uint32_t x, uint32_t y, uint32_t first_col,
                         uint32_t first_row, uint32_t size, display_cursor_row_fn row_source,
                         void *arg, const uint32_t colours[2]);
