// The plug-in table the host application loads the library through: one
// static table of version fields and function slots, and the per-instance
// context each slot takes. The records here cross the boundary to a host
// built separately, so their layouts are fixed (little-endian, 64-bit).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/core_ops.h"

typedef void (*plugin_message_fn)(void *user, int32_t level, const char *tag, const char *text);
typedef void (*plugin_event_fn)(void *user, const char *name, const char *json);

// Handed by the host to the create slot; may be NULL.
struct plugin_host_callbacks_t {
    void *user;
    plugin_message_fn message;
    plugin_event_fn event;
    void *unread[3];
};
static_assert(sizeof(plugin_host_callbacks_t) == 48, "host callbacks are 48 bytes");

// The host's create descriptor; only the named words are read.
struct plugin_create_desc_t {
    const void *unread0;
    const char *content_path;
    const char *save_dir;
    const char *data_dir;
    const void *unread32;
    const char *extra_rom_dir;
    const void *reserved;
    const char *fallback_core_id;
    const char *config_json;  // core_id, system_dir, options, media, aspect_mode
    uint32_t output_rate;
    uint32_t unread76[4];
    uint32_t start_muted;
};
static_assert(sizeof(plugin_create_desc_t) == 96, "create descriptor layout");

struct plugin_input_event_t {
    uint32_t type;  // 0..10
    int32_t code;
    int32_t action;
    float x, y;
    uint32_t value;  // handed on bit for bit
};
static_assert(sizeof(plugin_input_event_t) == 24, "input events are 24 bytes");

struct plugin_video_frame_t {
    const uint8_t *pixels;
    uint32_t width, height, stride, format;
    uint64_t serial;
    uint32_t rect[4];  // changed rectangle x, y, width, height
};
static_assert(sizeof(plugin_video_frame_t) == 48, "video frames are 48 bytes");

struct plugin_status_t {
    uint32_t size;  // 72
    uint32_t running, paused, state;
    uint32_t width, height;
    uint64_t zero24;
    uint64_t frame_count;
    uint8_t zero40[32];
};
static_assert(sizeof(plugin_status_t) == 72, "the status record is 72 bytes");

struct pending_key_t {
    int32_t type;  // 1 host key code, 2 Mac key code
    int32_t code;
    uint64_t stamp;  // frame_count when last pressed
    uint8_t release_pending;
};

struct plugin_ctx_t {
    const core_ops_t *ops = nullptr;
    core_instance_t *instance = nullptr;
    plugin_host_callbacks_t host = {};
    core_host_callbacks_t core_callbacks = {};
    std::atomic<uint8_t> is_running{0}, is_paused{0};
    std::atomic<uint64_t> frame_count{0};
    uint32_t display_width = 640, display_height = 400;
    double display_aspect = 4.0 / 3.0;
    uint8_t display_info_sent = 0;
    uint8_t mute_in_background = 1, in_background = 0, mute_audio = 0;
    std::mutex lock;  // guards pending
    std::vector<pending_key_t> pending;
};

struct engine_plugin_t;
typedef void *plugin_handle_t;

struct engine_plugin_t {
    uint32_t abi_version;  // 2
    const char *core_id;
    const char *version;
    uint32_t one_a, one_b;
    int (*autodetect)(const char *path, const char *config, char *buffer, size_t size);
    int (*empty_query)(uintptr_t a, uintptr_t b, uintptr_t c, char *buffer, size_t size);
    plugin_ctx_t *(*create)(const plugin_create_desc_t *desc,
                            const plugin_host_callbacks_t *callbacks);
    int (*start)(plugin_ctx_t *ctx);
    int (*run_frame)(plugin_ctx_t *ctx, double seconds);
    void (*lifecycle)(plugin_ctx_t *ctx, int32_t event);
    int (*reserved80)(void);
    void (*stop)(plugin_ctx_t *ctx);
    void (*destroy)(plugin_ctx_t *ctx);
    int (*video)(plugin_ctx_t *ctx, plugin_video_frame_t *out);
    int (*reserved112)(void);
    void (*reserved120)(void);
    void (*reserved128)(void);
    int (*audio)(plugin_ctx_t *ctx, int16_t *buffer, uintptr_t unread, int32_t frames);
    void (*input)(plugin_ctx_t *ctx, const plugin_input_event_t *event);
    void (*reserved152)(void);
    void (*release_inputs)(plugin_ctx_t *ctx);
    int (*command)(plugin_ctx_t *ctx, int32_t command, int32_t value);
    int (*reserved176)(void);
    int (*reserved184)(void);
    void *null192[3];
    int (*reserved_query)(plugin_ctx_t *ctx, uintptr_t word, char *text1, size_t size1, char *text2,
                          size_t size2);
    void (*status)(plugin_ctx_t *ctx, plugin_status_t *out);
    int (*status_json)(plugin_ctx_t *ctx, char *buffer, size_t size);
    int (*screenshot)(plugin_ctx_t *ctx, uint8_t *buffer, size_t size, int *width, int *height);
    const char *(*last_error)(plugin_ctx_t *ctx);
    int (*string_command)(plugin_ctx_t *ctx, const char *key, const char *value);
    int (*master_volume)(plugin_ctx_t *ctx, float volume);
    void *null272;
};
static_assert(sizeof(engine_plugin_t) == 280, "the plug-in table is 280 bytes");

// The table, filled once (safe from any thread).
const engine_plugin_t *plugin_table(void);

// Helpers shared by the slots and the commands.
bool plugin_ctx_complete(const plugin_ctx_t *ctx);
std::string plugin_json_get_string(const char *text, const char *key);
std::string plugin_json_get_object(const char *text, const char *key);
void plugin_json_get_bool(const char *text, uint8_t *flag);  // the key "read_only"
bool plugin_text_is_true(const char *text);
void plugin_json_escape(const char *text, std::string *out);
void plugin_refresh_display_info(plugin_ctx_t *ctx, bool force);
void plugin_send_event(plugin_ctx_t *ctx, const char *name, const char *json);

// Input, lifecycle events and commands (plugin_commands.cpp).
void plugin_key_event(plugin_ctx_t *ctx, int32_t type, int32_t code, bool down, bool tap);
void plugin_release_due_keys(plugin_ctx_t *ctx);
void plugin_input(plugin_ctx_t *ctx, const plugin_input_event_t *event);
void plugin_lifecycle(plugin_ctx_t *ctx, int32_t event);
int plugin_command(plugin_ctx_t *ctx, int32_t command, int32_t value);
int plugin_string_command(plugin_ctx_t *ctx, const char *key, const char *value);
int gamepad_key_map(int32_t code);

// "emu.shell.call": a method of the object tree called with JSON arguments,
// answered with the event "emu_shell_result" (plugin_shell.cpp).
int plugin_shell_call(plugin_ctx_t *ctx, const char *request);
// "emu.file_area" and "emu.print_dir" name a host's own folders for the
// persistent file area and for printer output (core_set_file_area,
// core_set_print_dir); a host sends them before it starts an instance.
// "emu.print.finish" (core_finish_prints), sent when the run ends, writes
// each printer's unfinished job that holds printed content.
// "emu.file_area_hint" is what the engine adds in parentheses when it cannot
// make the file area (platform_file_area_hint_set): how the host's user
// names another folder. "emu.file_area_fault" says why the host has no
// folder for the area (platform_file_area_fault_set).
// "emu.storage_cache" names the host's folder for the storage cache, used
// when TQ_STORAGE_CACHE names none, and "emu.storage_cache_fault" says why
// it has none (storage_cache_dir_set).
// "emu.standard_output" is "<device>:<inode>" of the file the host's
// standard output was as it started ("" for none), which carries the
// host's own text: no output the engine writes under a name goes there
// (output_door_standard_output_set).
