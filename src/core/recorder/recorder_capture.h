// Frame capture: turns the current screen into at most one REC_FRAME record
// holding only the band of rows that changed since the previous output
// frame, XOR-coded against it, plus the palette and colour tables when they
// changed. Also the display formats' sizes and the recorder classes (how a
// segment stores its pictures). Emulation thread only.
#pragma once

#include <cstdint>

struct display_t;
struct recorder_queue_t;

enum : uint32_t {
    REC_CLASS_INDEXED = 1,  // 8-bit palette index
    REC_CLASS_15 = 2,       // 16-bit 5-5-5
    REC_CLASS_16 = 3,       // 16-bit 5-6-5
    REC_CLASS_32 = 4,       // blue, green, red, 0
};

uint32_t recorder_pixel_class_bpp(uint32_t format);
bool recorder_pixel_class_indexed(uint32_t format);
uint64_t recorder_row_bytes(uint32_t format, uint32_t width);
uint32_t recorder_class_for(uint32_t format, bool has_tables, bool rgb);
bool recorder_class_matches(uint32_t klass, uint32_t format, bool has_tables);

// The capture state kept between output frames.
struct recorder_capture_t {
    uint8_t *previous;  // height x row_bytes, the screen as last captured
    uint8_t valid;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint64_t row_bytes;
    uint8_t need_key;
    uint8_t palette[768];  // last palette sent
    uint32_t palette_count;
    uint8_t had_correction;
    uint8_t had_response;
    uint8_t correction[768];
    uint8_t response[768];
};

enum recorder_capture_result_t { CAPTURE_CAPTURED, CAPTURE_REPEAT, CAPTURE_DROPPED };

// Flushes pending repeats without waiting; false when that failed. Called
// before the frame record is reserved.
typedef bool (*recorder_flush_fn)(void);

// Captures one output frame of a display that passed the frame hook's checks.
recorder_capture_result_t recorder_capture_frame(recorder_capture_t *capture,
                                                 recorder_queue_t *queue, const display_t *display,
                                                 recorder_flush_fn flush);
// The next record is a key frame and the buffer is rebuilt.
void recorder_capture_restart(recorder_capture_t *capture);
void recorder_capture_free(recorder_capture_t *capture);

bool recorder_changed_rows(const uint8_t *pixels, uint64_t stride, const uint8_t *previous,
                           uint64_t row_bytes, uint32_t height, uint32_t *first, uint32_t *end);
void recorder_copy_rows(const uint8_t *pixels, uint64_t stride, uint8_t *previous,
                        uint64_t row_bytes, uint32_t first, uint32_t end, bool as_xor,
                        uint8_t *destination);
