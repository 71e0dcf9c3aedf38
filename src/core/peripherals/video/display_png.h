// Screenshots of a display record as PNG files, the exact comparison of a
// display with a reference PNG, and polynomial checksums of the raw
// framebuffer bytes. All of them read the record and never change it;
// failures are explained on the console with an "Error: " line.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct display_t;

// A rectangle left out of a comparison; bottom and right are exclusive.
struct display_rect_t {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
};

// Writes the display as an 8-bit RGBA PNG (transfer table applied, gamma not)
// and reports "Screenshot saved to ..." on success: 0, or -1.
int png_save_display(const display_t *d, const char *path);
// The same file of any picture, its rows (width x 4 bytes of RGBA, from the
// top) given one at a time by row and compressed as they come, so that the
// picture is never held whole. The image data's length is written once it is
// known: into a file by seeking back, into a pipe after the data kept aside.
// A new file takes the bits of mode under the umask, one already there
// keeps its own.
typedef void (*png_row_fn)(void *user, uint32_t y, uint8_t *rgba);
int png_save_rows(const char *path, mode_t mode, uint32_t width, uint32_t height, png_row_fn row,
                  void *user);

// Reads a PNG of the subset the writer produces (8-bit RGBA, RGB or grey,
// unfiltered rows) whose size must be width x height, into width x height x 4
// bytes of RGBA: 0, or -1.
int png_read_rgba(const char *path, uint32_t width, uint32_t height, uint8_t *out);
// The same read, for the video input of the AV boards.
int png_load_image(const char *path, uint32_t width, uint32_t height, uint8_t *out);

// Compares the display with the reference PNG, leaving out the rectangles
// (clamped to the screen): 0 equal, 1 different, -1 error.
int display_compare_png(const display_t *d, const char *path, const display_rect_t *rects,
                        int count);

// hash := hash x 31 + byte (mod 2^32) over the first stride x height bytes of
// the pixel memory; 0 without pixels.
uint32_t display_checksum(const display_t *d);
// The same polynomial over the bytes of rows top..bottom-1 that hold columns
// left..right-1 (a 1bpp region is packed anew from bit 7 first); 0 for a
// region outside 0 <= top < bottom <= height, 0 <= left < right <= width.
uint32_t display_checksum_region(const display_t *d, int32_t top, int32_t left, int32_t bottom,
                                 int32_t right);
