// The ImageWriter's paper: a bitmap of one sheet with a plane per ribbon
// colour, the strikes of the nine-wire head waiting on the current line, and
// the glyphs the head prints characters with.
#pragma once

#include <cstddef>
#include <cstdint>

// One firing of the head: the wires in mask at one carriage position.
struct iw_strike_t {
    int32_t x;        // 1/1640160 in from print column 0
    uint16_t mask;    // bit j = wire j, wire 0 on top; bit 8 is the underline wire
    uint8_t planes;   // colour planes: 1 yellow, 2 magenta, 4 cyan, 8 black
    uint8_t pitch;    // 1/144 in between wires
    int8_t offset;    // 1/144 in below the line
    uint8_t zero[3];  // saved as zero
};
static_assert(sizeof(iw_strike_t) == 12, "a strike is a 12-byte record of the state block");

enum iw_dot_shape_t : uint8_t { IW_DOT_DISC = 0, IW_DOT_SQUARE = 1 };

struct iw_sheet_t {
    double width_in;
    double height_in;
    uint16_t resolution;  // dots per inch
    int planes;           // 4 with a colour ribbon on model 1, else 1
    uint8_t dot_shape;    // iw_dot_shape_t
    int width_px;
    int height_px;
    int row_bytes;      // most significant bit first
    int dot_size;       // pixels across one dot
    uint8_t *plane[4];  // yellow, magenta, cyan, black; allocated on first use
    uint8_t used;       // bit 1, 2, 4, 8 for planes 0-3 (8 on a one-plane sheet)
    uint32_t dots;      // strikes plotted since the sheet was cleared
};

// Horizontal unit: 1/1640160 inch, the common multiple of every dot pitch.
constexpr int64_t IW_UNITS_PER_INCH = 1640160;

constexpr int IW_GLYPH_COLUMNS = 18;

// One character as the head prints it.
struct iw_glyph_t {
    int columns;  // first-pass columns (up to 18)
    uint16_t column[IW_GLYPH_COLUMNS];
    int second_columns;  // near letter quality's second pass
    uint16_t second[IW_GLYPH_COLUMNS];
    bool half_step;    // the columns are half a dot step apart
    bool placeholder;  // drawn without a glyph table
};

// What selects a glyph.
struct iw_glyph_params_t {
    int model;          // 0 ImageWriter, 1 ImageWriter II
    int quality;        // 0 standard, 1 draft, 2 near letter quality
    bool proportional;  // proportional pitch
    int language;       // 0-7
    bool mousetext;
    bool slashed_zero;
};

void iw_sheet_reset(iw_sheet_t *sheet, uint16_t resolution, int planes, uint8_t dot_shape,
                    double width_in, double height_in);
void iw_sheet_free(iw_sheet_t *sheet);
// False only when a plane cannot be allocated.
bool iw_sheet_plot(iw_sheet_t *sheet, int x, int y, uint8_t colours);
// Checkpoint form of the planes (malloc'ed, *size 0 and a non-null pointer
// for an empty sheet); NULL when encoding fails.
uint8_t *iw_sheet_save(const iw_sheet_t *sheet, size_t *size);
bool iw_sheet_load(iw_sheet_t *sheet, const uint8_t *blob, size_t size);

// The glyph index 0..155 of a byte, or -1 when it has none.
int iw_glyph_index(uint8_t byte, bool mousetext, int language);
bool iw_glyph_lookup(const iw_glyph_params_t *params, uint8_t byte, iw_glyph_t *glyph);
