// The AV machines' video digitiser: the SAA7191B decoder ("DMSD") and the
// SAA7186 scaler ("VDC") on Cuda's IIC bus, a host-side video source (none,
// a test pattern, a PNG image or the host camera) and the field engine that
// scales the source into the upper half of CIVIC's video RAM once per NTSC
// field. Node "videoin", part "vdc".
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/chips/cuda.h"

struct checkpoint_t;
struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr size_t VDC_SAVED = 64;  // block "av_vdc_t"
constexpr uint32_t VDC_FRAME_W = 640, VDC_FRAME_H = 480;
constexpr size_t VDC_FRAME_BYTES = VDC_FRAME_W * VDC_FRAME_H * 4;
constexpr uint64_t VDC_FIELD_NS = 16683350;

enum : uint8_t {
    VDC_SOURCE_NONE = 0,
    VDC_SOURCE_PATTERN = 1,
    VDC_SOURCE_FILE = 2,
    VDC_SOURCE_HOST = 3,
};

struct av_vdc_t {
    // The saved block (VDC_SAVED bytes), in its order.
    uint8_t dmsd[25];
    uint8_t vdc[17];
    uint8_t source;
    uint8_t parity;
    uint8_t fs_reported;
    uint8_t clock_on;
    uint8_t zero[2];
    uint64_t field_count;
    uint64_t fields_written;
    // Not saved.
    config_t *machine;
    uint8_t *frame;       // {R, G, B, A} pixels
    uint8_t *file_frame;  // the loaded PNG, or NULL
    obj_node_t *node;
};

// The IIC device the board installs on Cuda (user: the VDC).
extern const cuda_iic_device_t vdc_iic;

av_vdc_t *vdc_create(config_t *machine, checkpoint_t *stream);  // NULL when memory runs out
void vdc_free(av_vdc_t *vdc);                                   // NULL is ignored
void vdc_checkpoint_save(const av_vdc_t *vdc, checkpoint_t *stream);

// CIVIC register 6: 1 stops the capture clock, 0 lets it run. NULL is ignored.
void vdc_clock(av_vdc_t *vdc, uint8_t value);
// "none", "pattern", "file" or "host".
const char *vdc_source_name(uint8_t source);
// The test pattern of field field_count into frame.
void vdc_pattern(uint8_t *frame, uint64_t field_count);
// A 640x480 PNG into the file frame: 0, or -1 (frame dropped; *oom set when
// the frame could not be allocated).
int vdc_load_png(av_vdc_t *vdc, const char *path, bool *oom);
