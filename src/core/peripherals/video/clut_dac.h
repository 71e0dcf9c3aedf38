// The colour look-up DAC behind the built-in videos of the later 68K boards
// and the Power Macintosh boards: a 256-entry R, G, B palette loaded through
// a four-register window, and the rules that turn it into a display's colour
// table. Also the depth-code and monitor-sense rules those videos share.
#pragma once

#include <cstdint>

struct display_t;

enum : uint8_t {
    CLUT_DAC_READ_FIXED = 1,  // mode bit 0: the read address does not follow the write address
    CLUT_DAC_FOUR = 2,        // mode bit 1: four components per entry instead of three
};

struct clut_dac_t {
    uint8_t write_address;
    uint8_t read_address;
    uint8_t component;
    uint8_t mode;
    uint8_t latch[4];
    uint8_t pixel_mask;
    uint8_t control;
    uint8_t palette[256 * 3];
};

// Register offset & 3: 0 write address, 1 colour data, 2 pixel mask (read
// ANDed with default_value), 3 control. A peek leaves the read position.
uint8_t clut_dac_read(clut_dac_t *dac, uint32_t offset, int peek, uint8_t default_value);
// Non-zero when a palette entry was stored.
int clut_dac_write(clut_dac_t *dac, uint32_t offset, uint8_t value);
// Fills the colour table (256 entries of R, G, B, 255) for an indexed
// display from the palette entries its pixel values reach: in colour for a
// negative grey_component, else grey levels from that component. Other
// formats get no colour table.
void clut_dac_apply(const clut_dac_t *dac, display_t *display, uint8_t *table, int grey_component);

// The low three bits of a depth code when below 5, else default_code.
uint32_t video_depth_select(uint32_t value, uint32_t default_code);
// The screen size a monitor sense code asks for; false for a code that names
// no monitor this way.
bool sense_monitor_size(uint32_t sense, uint32_t *width, uint32_t *height);
