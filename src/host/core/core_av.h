// What a core shows, sounds and is told: the conversion of the machine's
// current display into the instance's RGBA frame, the video and audio
// operations the host reads them through, and the host's keys, pointer and
// buttons turned into events of the running machine. The held keys and the
// held mouse button are process-wide and belong to the current machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/core/core_ops.h"

// The frame handed to the host (56 bytes).
struct core_video_frame_t {
    const uint8_t *pixels;  // R, G, B, A per pixel, rows packed
    uint32_t width;
    uint32_t height;
    uint32_t stride;        // width x 4
    uint32_t pixel_format;  // 1: RGBA8888
    double aspect;          // for presentation; 0 stretches
    uint64_t serial;
    uint64_t reserved;
    uint32_t width2, height2;
};
static_assert(sizeof(core_video_frame_t) == 56, "the video frame record is 56 bytes");
static_assert(offsetof(core_video_frame_t, aspect) == 24 &&
                  offsetof(core_video_frame_t, serial) == 32 &&
                  offsetof(core_video_frame_t, width2) == 48,
              "video frame layout");

// The sound the host pulls (16 bytes).
struct core_audio_format_t {
    uint32_t sample_rate;
    uint32_t channels;          // 2
    uint32_t sample_format;     // 1: signed 16-bit
    uint32_t frames_per_video;  // round(rate / 60.15)
};
static_assert(sizeof(core_audio_format_t) == 16, "the audio format record is 16 bytes");

// Kinds of core input event.
enum : uint32_t {
    CORE_INPUT_HOST_KEY = 1,  // code: USB HID keyboard usage
    CORE_INPUT_MAC_KEY = 2,   // code: Macintosh key code, or 768..785
    CORE_INPUT_POINTER_REL = 3,
    CORE_INPUT_POINTER_ABS = 4,  // x, y in 0..1 of the frame
    CORE_INPUT_BUTTON = 5,
};

// One input event (28 bytes).
struct core_input_event_t {
    uint32_t type;  // CORE_INPUT_*
    uint32_t reserved;
    int32_t code;
    int32_t pressed;
    float x, y;
    uint32_t value;
};
static_assert(sizeof(core_input_event_t) == 28 && offsetof(core_input_event_t, code) == 8 &&
                  offsetof(core_input_event_t, x) == 16,
              "input event layout");

// Converts the current machine's display into *buffer (grown to fit, never
// shrunk): RGBA rows of the display's width, the aspect it asks for, and
// whether anything changed since the last conversion. Without a display the
// frame is opaque black, 640 x 480 unless the display gives a size. -1 only
// when the buffer cannot grow (the old one is kept).
int core_convert_display(uint8_t **buffer, size_t *capacity, int32_t *width, int32_t *height,
                         double *aspect, bool *changed);
// Converts into the instance's frame and advances its serial when something
// changed (and at the first refresh).
void core_frame_refresh(core_instance_t *inst);

int core_video(core_instance_t *inst, core_video_frame_t *out);
int core_audio_format(core_instance_t *inst, core_audio_format_t *out);
// frames stereo frames; silence while the instance is not started or paused.
int core_audio_pull(core_instance_t *inst, int16_t *buffer, int frames);
void core_input(core_instance_t *inst, const core_input_event_t *event);
void core_release_inputs(core_instance_t *inst);

// Puts the video, audio and input operations into a core's record.
void core_fill_av_slots(core_ops_t *ops);

// An absolute pointer coordinate (0..1, NaN as 0) on a frame dimension of
// size pixels: 0 .. size - 1 (0 .. 1 below 3 pixels).
int core_pointer_scale(float v, int32_t size);
// A USB HID keyboard usage as a Macintosh key code, or -1.
int hid_to_mac_key(int usage);
// A key transition of the current machine through the held-key set.
void core_key(int code, bool pressed);
// Forgets the held keys and the held button without telling any machine
// (a machine was created or shut down).
void core_inputs_clear(void);
