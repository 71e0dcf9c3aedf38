// Stand-ins for the parts of the core layer that turn host options into a
// machine, carry its picture, sound and input, and manage its media bays
// (machine configuration, video/audio/input and media bays of a core). They
// are declared here until those modules land; the life cycle, options and
// status of a core call them. Delete this header and host2_pending.cpp when
// the real modules arrive, and include theirs instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/core_ops.h"

// The frame the video operation hands out (56 bytes).
struct core_video_frame_t {
    const uint8_t *pixels;  // RGBA, rows packed
    uint32_t width, height, stride, format;
    double aspect;  // 0: stretch
    uint64_t serial;
    uint64_t reserved;
    uint32_t width2, height2;
};
static_assert(sizeof(core_video_frame_t) == 56, "the video frame record is 56 bytes");

struct core_audio_format_t {
    uint32_t rate, channels, sample_format, frames_per_video_frame;
};
static_assert(sizeof(core_audio_format_t) == 16, "the audio format record is 16 bytes");

// One input event as the plug-in hands it on (28 bytes).
struct core_input_event_t {
    uint32_t type;
    uint32_t reserved;
    int32_t code;
    int32_t pressed;
    float x, y;
    uint32_t value;
};
static_assert(sizeof(core_input_event_t) == 28, "core input events are 28 bytes");

// What start asks the machine configuration for.
struct machine_request_t {
    const char *model_id;
    uint32_t ram_kb;  // 0: the model's default
    const char *rom_path;
    const char *rom2_path;
    const char *video_card, *pci_card, *pci_card2;
    const char *display_mode, *color_depth;
    uint8_t appletalk;
    uint32_t floppy_drives;
};

// A medium to insert once the machine has booted.
struct core_prepared_media_t {
    std::string bay, path;
};

// The video, audio, input and media slots of the operations record.
void core_fill_media_slots(core_ops_t *ops);

// Bays and their initial media at create; media prepared for insertion at
// start (appletalk set when an archive was unpacked into the share folder).
void core_media_place_initial(core_instance_t *inst);
void core_media_prepare_start(core_instance_t *inst, std::vector<core_prepared_media_t> *list,
                              bool *appletalk);
int core_media_insert(const char *bay, const char *path, int read_only, char *message, size_t size);
int core_bay_read_only(const core_instance_t *inst, const char *bay);
void core_bay_unmount(core_instance_t *inst, const char *bay);

// Machine configuration from the instance's options.
void core_offer_rom_dir(const char *folder);
bool core_load_config(core_instance_t *inst, std::string *model, std::string *rom,
                      std::string *rom2);
void core_machine_request_fill(const core_instance_t *inst, const char *model, const char *rom,
                               const char *rom2, bool appletalk, machine_request_t *request);
int core_create_machine(const machine_request_t *request, char *message, size_t size);
const char *core_active_monitor_name(void);
int32_t core_active_monitor_sense(void);

// Converts the machine's display into the instance's frame buffer.
void core_refresh_frame(core_instance_t *inst);
// Forgets the held keys and mouse button (the machine is going away).
void core_input_clear_held(void);
