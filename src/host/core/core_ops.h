// The core operations record that every core is reached through, the records
// that cross the library boundary with it, and the state of one created core.
// core_ops_t, its descriptors and the create parameters have fixed layouts:
// hosts read them through the exported pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct core_instance_t;
struct core_video_frame_t;
struct core_audio_format_t;
struct core_input_event_t;
struct bay_info_t;

// Media kinds of a bay.
enum {
    CORE_MEDIA_FLOPPY = 1,
    CORE_MEDIA_HDD = 2,
    CORE_MEDIA_CDROM = 3,
    CORE_MEDIA_SCSI_HDD = 4,
    CORE_MEDIA_CARTRIDGE = 5,
    CORE_MEDIA_TAPE = 6,
    CORE_MEDIA_HOST_DIR = 7,
    CORE_MEDIA_MEMORY_CARD = 8,
};

// Option types.
enum { CORE_OPT_BOOL = 1, CORE_OPT_ENUM = 2, CORE_OPT_INT = 3, CORE_OPT_STRING = 4 };

struct bay_desc_t {
    const char *id;
    const char *display_name;
    int32_t media_kind;  // CORE_MEDIA_*
    int32_t hot_swap;
    int32_t write_protect;
    const char *extensions;  // "|"-separated
};
static_assert(sizeof(bay_desc_t) == 40, "bay descriptors are 40 bytes");

struct system_file_desc_t {
    const char *filename;
    const char *display_name;
    const char *description;
    const char *category;
    int32_t required;
};
static_assert(sizeof(system_file_desc_t) == 40, "system-file descriptors are 40 bytes");

struct option_choice_t {
    const char *value;
    const char *label;
};
static_assert(sizeof(option_choice_t) == 16, "option choices are 16 bytes");

struct option_desc_t {
    const char *key;
    const char *label;
    const char *description;
    const char *category;
    int32_t type;  // CORE_OPT_*
    const char *default_value;
    int32_t min, max, step;  // CORE_OPT_INT only
    int32_t requires_reset;
    const option_choice_t *choices;
    uint32_t choice_count;
};
static_assert(sizeof(option_desc_t) == 80, "option descriptors are 80 bytes");

// The create parameters (80 bytes); every text may be NULL.
struct core_create_params_t {
    uint32_t size;              // 80
    const char *content_path;   // a disk image for a bay, or a folder of ROM files
    const char *save_dir;       // machine directory root, else AppleShare base
    const char *data_dir;       // AppleShare base, else machine directory root
    const char *system_dir;     // ROM files and system disks
    const char *extra_rom_dir;  // further ROM folder
    const void *reserved;
    const char *options_json;  // flat object of option values
    const char *media_json;    // flat object bay id -> path
    uint32_t output_rate;      // below 1: the `sample_rate` option decides
    uint32_t start_muted;
};
static_assert(sizeof(core_create_params_t) == 80, "create parameters are 80 bytes");
static_assert(offsetof(core_create_params_t, options_json) == 56 &&
                  offsetof(core_create_params_t, output_rate) == 72,
              "create parameter layout");

typedef void (*core_message_fn)(void *user, int level, const char *tag, const char *text);
typedef void (*core_event_fn)(void *user, const char *name, const char *json);

struct core_host_callbacks_t {
    void *user;
    core_message_fn message;
    core_event_fn event;
};

struct core_ops_t {
    uint32_t abi_version;  // 1
    const char *id;
    const char *display_name;
    const char *runtime_version;
    double default_fps;
    double default_aspect;
    const bay_desc_t *bays;
    uint32_t bay_count;
    const system_file_desc_t *system_files;
    uint32_t system_file_count;
    const option_desc_t *options;
    uint32_t option_count;

    int (*options_schema)(char *buffer, size_t size);
    int (*autodetect_media)(const char *path, const char *config, char *buffer, size_t size);
    core_instance_t *(*create)(const core_create_params_t *params,
                               const core_host_callbacks_t *callbacks);
    int (*start)(core_instance_t *inst);
    void (*stop)(core_instance_t *inst);
    void (*destroy)(core_instance_t *inst);
    int (*reset)(core_instance_t *inst, int kind);
    void (*pause)(core_instance_t *inst, int flag);
    void (*set_speed)(core_instance_t *inst, float multiplier);
    int (*step_frame)(core_instance_t *inst);
    int (*run_frame)(core_instance_t *inst, double seconds);
    int (*video)(core_instance_t *inst, core_video_frame_t *out);
    int (*audio_format)(core_instance_t *inst, core_audio_format_t *out);
    int (*audio_pull)(core_instance_t *inst, int16_t *buffer, int frames);
    void (*input)(core_instance_t *inst, const core_input_event_t *event);
    void (*release_inputs)(core_instance_t *inst);
    int (*mount)(core_instance_t *inst, const char *bay, const char *path, int read_only);
    int (*eject)(core_instance_t *inst, const char *bay);
    int (*write_protect)(core_instance_t *inst, const char *bay, int flag);
    int (*bay_list)(core_instance_t *inst, bay_info_t *out, int capacity);
    int (*media_state_json)(core_instance_t *inst, char *buffer, size_t size);
    int (*set_option)(core_instance_t *inst, const char *key, const char *value);
    int (*get_option)(core_instance_t *inst, const char *key, char *buffer, size_t size);
    void (*set_volume)(core_instance_t *inst, float volume);
    void (*set_mute)(core_instance_t *inst, int flag);
    int (*save_checkpoint)(core_instance_t *inst, const char *path);
    int (*load_checkpoint)(core_instance_t *inst, const char *path);
    int (*screenshot)(core_instance_t *inst, uint8_t *buffer, size_t size, int *width, int *height);
    int (*status_json)(core_instance_t *inst, char *buffer, size_t size);
    int (*extension_text)(core_instance_t *inst, const char *what, char *buffer, size_t size);
    const char *(*last_error)(core_instance_t *inst);
};
static_assert(sizeof(core_ops_t) == 344, "the core operations record is 344 bytes");
static_assert(offsetof(core_ops_t, bays) == 48 && offsetof(core_ops_t, options) == 80 &&
                  offsetof(core_ops_t, options_schema) == 96 &&
                  offsetof(core_ops_t, run_frame) == 176 &&
                  offsetof(core_ops_t, set_option) == 264 &&
                  offsetof(core_ops_t, last_error) == 336,
              "core operations layout");

// One bay of a created core, in the order of the core's bay descriptors.
struct bay_state_t {
    std::string id;
    std::string path;  // "" when empty
    uint8_t mounted = 0;
    uint8_t read_only = 0;
    uint8_t reserved[2] = {};
    int32_t media_kind = 0;  // CORE_MEDIA_*, from the descriptor
};

// An ordered map from option key (or bay id) to value text.
typedef std::vector<std::pair<std::string, std::string>> option_map_t;

// One created core; opaque to the host.
struct core_instance_t {
    uint32_t core_index;
    const core_ops_t *ops;
    core_host_callbacks_t callbacks;
    std::string content_path, save_dir, data_dir, system_dir, extra_rom_dir;
    std::string share_dir;                      // the AppleShare folder
    std::string model_id, rom_path, rom2_path;  // of the booted machine
    std::string last_error;
    option_map_t options;
    std::vector<bay_state_t> bays;
    uint32_t sample_rate = 44100;
    float volume = 1.0f;
    uint8_t muted = 0, started = 0, paused = 0;
    float speed = 1.0f;
    double accumulator = 0.0;  // emulated time owed, seconds
    uint8_t *frame = nullptr;  // RGBA
    size_t frame_capacity = 0;
    int32_t frame_width = 640, frame_height = 480;
    double frame_aspect = 4.0 / 3.0;
    uint64_t frame_serial = 0;
    uint64_t frames_stepped = 0;
};

// Process-wide state of the core layer.
std::mutex &core_mutex(void);
core_instance_t *&core_current_instance(void);
// The machine side of a core reset, caller holding core_mutex: kind 2 the
// interrupt switch, 1 a power cycle, any other a warm reset. 0, or -1
// without a machine.
int core_reset_machine(int kind);
