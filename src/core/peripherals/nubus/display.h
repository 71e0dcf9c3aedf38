// The display record: how a video device describes the picture it shows.
// Every video device embeds one and keeps it current; everything that looks
// at the screen (the host frame, screenshots, the recorder, the status line)
// reads only this record and never writes it.
//
// Only the record, the pixel-format rules and an empty `screen` class exist
// so far; the conversions, the checkpoint block, the cursor compositor and
// the screen's members come with the video cards.
#pragma once

#include <cstdint>

typedef struct obj_class_t obj_class_t;

// Pixel formats. The values are fixed: checkpoints, the recorder and the
// host conversion depend on them.
enum display_format_t : uint32_t {
    DISPLAY_1BPP = 0,
    DISPLAY_2BPP = 1,
    DISPLAY_4BPP = 2,
    DISPLAY_8BPP_CLUT = 3,
    DISPLAY_16BPP_555 = 4,
    DISPLAY_32BPP_XRGB = 5,
    DISPLAY_16BPP_565 = 6,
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

// The class of the engine-wide `screen` object, whose node the object
// tree's start-up makes.
extern const obj_class_t screen_class;
