// The host's input events, lifecycle events, numeric and string commands of
// one plug-in instance, turned into core operations.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/shell/tq_lua.h"
#include "core/storage/output_door.h"
#include "core/storage/storage_cache.h"
#include "host/core/core_av.h"
#include "host/core/core_life.h"
#include "host/platform.h"
#include "host/plugin/plugin.h"

namespace {

constexpr uint64_t kTapFrames = 2;  // a tap is released this many frames after its press

void send_core_event(plugin_ctx_t *ctx, uint32_t type, int32_t code, int32_t pressed, float x,
                     float y, uint32_t value)
{
    if (!ctx->ops->input)
        return;
    core_input_event_t e = {};
    e.type = type;
    e.code = code;
    e.pressed = pressed;
    e.x = x;
    e.y = y;
    e.value = value;
    ctx->ops->input(ctx->instance, &e);
}

float clamp_unit(float v)
{
    if (!std::isfinite(v) || v < 0.0f)
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

void set_paused(plugin_ctx_t *ctx, bool paused)
{
    (void)ctx->is_paused.exchange(paused ? 1 : 0);
    if (ctx->ops->pause)
        ctx->ops->pause(ctx->instance, paused ? 1 : 0);
}

void mute(plugin_ctx_t *ctx, bool on)
{
    if (ctx->ops->set_mute)
        ctx->ops->set_mute(ctx->instance, on ? 1 : 0);
}

int step_command(plugin_ctx_t *ctx)
{
    set_paused(ctx, true);
    if (!ctx->ops->step_frame)
        return -1;
    int result = ctx->ops->step_frame(ctx->instance);
    if (result == 0) {
        ctx->frame_count.fetch_add(1);
        plugin_refresh_display_info(ctx, false);
    }
    return result;
}

// Sends a core document (media state, options schema) to the host as an event.
void send_document(plugin_ctx_t *ctx, const char *name, int (*op)(char *, size_t, void *),
                   void *arg, size_t fixed)
{
    size_t size = fixed;
    if (!size) {
        int length = op(nullptr, 0, arg);
        if (length <= 0)
            return;
        size = (size_t)length + 1;
    }
    std::string buffer(size, '\0');
    if (op(&buffer[0], size, arg) >= 0)
        plugin_send_event(ctx, name, buffer.c_str());
}

void media_state_command(plugin_ctx_t *ctx)
{
    if (!ctx->host.event || !ctx->ops->media_state_json)
        return;
    send_document(
        ctx, "emu_media_state",
        [](char *b, size_t n, void *c) {
            plugin_ctx_t *x = (plugin_ctx_t *)c;
            return x->ops->media_state_json(x->instance, b, n);
        },
        ctx, 8192);
}

void options_schema_command(plugin_ctx_t *ctx)
{
    if (!ctx->host.event || !ctx->ops->options_schema)
        return;
    send_document(
        ctx, "emu_options_schema",
        [](char *b, size_t n, void *c) { return ((plugin_ctx_t *)c)->ops->options_schema(b, n); },
        ctx, 0);
}

void plugin_send_state_result(plugin_ctx_t *ctx, const char *op, const char *path, bool ok,
                              const char *error)
{
    if (!ctx->host.event)
        return;
    std::string doc = std::string("{\"op\":\"") + op + "\",\"path\":\"";
    plugin_json_escape(path, &doc);
    doc += std::string("\",\"ok\":") + (ok ? "true" : "false") + ",\"error\":\"";
    plugin_json_escape(error, &doc);
    doc += "\"}";
    plugin_send_event(ctx, "emu_state_result", doc.c_str());
}

int set_option(plugin_ctx_t *ctx, const char *key, const char *value)
{
    return ctx->ops->set_option ? ctx->ops->set_option(ctx->instance, key, value) : -1;
}

int reset(plugin_ctx_t *ctx, int kind)
{
    return ctx->ops->reset ? ctx->ops->reset(ctx->instance, kind) : -1;
}

int state_command(plugin_ctx_t *ctx, bool save, const char *path)
{
    int (*op)(core_instance_t *, const char *) =
        save ? ctx->ops->save_checkpoint : ctx->ops->load_checkpoint;
    int result = op ? op(ctx->instance, path) : -1;
    const char *error = "";
    if (result != 0 && ctx->ops->last_error)
        error = ctx->ops->last_error(ctx->instance);
    plugin_send_state_result(ctx, save ? "save" : "load", path, result == 0, error);
    return result;
}

int delete_command(plugin_ctx_t *ctx, const char *path)
{
    int code = std::remove(path) == 0 ? 0 : errno;
    bool ok = code == 0 || code == ENOENT;
    plugin_send_state_result(ctx, "delete", path, ok, ok ? "" : std::strerror(code));
    return ok ? 0 : -1;
}

// A mount, eject or write-protect value: a JSON object, or the text form.
struct media_args_t {
    std::string bay, path;
    uint8_t read_only = 0;
    bool has_bar = false;
};

media_args_t media_args(const char *value, bool with_path)
{
    media_args_t a;
    if (value[0] == '{') {
        a.bay = plugin_json_get_string(value, "bay");
        a.path = plugin_json_get_string(value, "path");
        plugin_json_get_bool(value, &a.read_only);
        a.has_bar = true;
        return a;
    }
    const char *bar = std::strchr(value, '|');
    if (!bar) {
        a.bay = with_path ? "" : value;
        return a;
    }
    a.has_bar = true;
    a.bay.assign(value, (size_t)(bar - value));
    std::string rest = bar + 1;
    if (!with_path) {
        a.read_only = plugin_text_is_true(rest.c_str());
        return a;
    }
    size_t second = rest.find('|');
    std::string flag = second == std::string::npos ? "" : rest.substr(0, second);
    if (second != std::string::npos && (flag == "ro" || flag == "1")) {
        a.read_only = 1;
        a.path = rest.substr(second + 1);
    } else {
        a.path = rest;
    }
    return a;
}

int mount_command(plugin_ctx_t *ctx, const char *value)
{
    media_args_t a = media_args(value, true);
    if (a.bay.empty() || !ctx->ops->mount)
        return -1;
    return ctx->ops->mount(ctx->instance, a.bay.c_str(), a.path.c_str(), a.read_only);
}

int eject_command(plugin_ctx_t *ctx, const char *value)
{
    std::string bay = value[0] == '{' ? plugin_json_get_string(value, "bay") : value;
    if (bay.empty() || !ctx->ops->eject)
        return -1;
    return ctx->ops->eject(ctx->instance, bay.c_str());
}

int write_protect_command(plugin_ctx_t *ctx, const char *value)
{
    media_args_t a = media_args(value, false);
    if (a.bay.empty() || !a.has_bar || !ctx->ops->write_protect)
        return -1;
    return ctx->ops->write_protect(ctx->instance, a.bay.c_str(), a.read_only);
}

int scancode_command(plugin_ctx_t *ctx, const char *value)
{
    const char *colon = std::strchr(value, ':');
    if (!colon)
        return -1;
    std::string code_text(value, (size_t)(colon - value));
    int32_t code = (int32_t)std::strtol(code_text.c_str(), nullptr, 0);
    const char *state = colon + 1;
    if (std::strcmp(state, "tap") == 0)
        plugin_key_event(ctx, CORE_INPUT_MAC_KEY, code, true, true);
    else
        plugin_key_event(ctx, CORE_INPUT_MAC_KEY, code,
                         std::strcmp(state, "1") == 0 || std::strcmp(state, "down") == 0 ||
                             std::strcmp(state, "true") == 0,
                         false);
    return 0;
}

// "<device>:<inode>" of the file the host's standard output was as it
// started; "" for none. Anything else is refused, and leaves none.
int standard_output_command(const char *value)
{
    if (!value)
        value = "";
    auto digit = [](const char *c) { return std::isdigit((unsigned char)*c) != 0; };
    char *colon = nullptr, *end = nullptr;
    errno = 0;
    unsigned long long device = std::strtoull(value, &colon, 10), inode = 0;
    bool known = digit(value) && *colon == ':' && digit(colon + 1);
    if (known)
        inode = std::strtoull(colon + 1, &end, 10);
    known = known && !*end && errno == 0;
    output_door_standard_output_set(known, device, inode);
    return known || !*value ? 0 : -1;
}

}  // namespace

int gamepad_key_map(int32_t code)
{
    struct row_t {
        int32_t host, button;
    };
    static const row_t rows[] = {
        {0, 0},    {19, 0},   {20, 1},   {21, 2},   {22, 3},   {23, 4},   {96, 4},
        {97, 5},   {99, 6},   {100, 7},  {108, 8},  {109, 9},  {102, 10}, {103, 11},
        {104, 12}, {105, 13}, {106, 14}, {107, 15}, {200, 16}, {201, 17}, {202, 18},
        {98, 19},  {203, 19}, {101, 20}, {204, 20}, {110, 21}, {205, 21},
    };
    if (code >= 1 && code <= 18)
        return code;
    for (const row_t &r : rows)
        if (r.host == code)
            return r.button;
    return -1;
}

void plugin_key_event(plugin_ctx_t *ctx, int32_t type, int32_t code, bool down, bool tap)
{
    uint64_t now = ctx->frame_count.load();
    bool send = true;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        auto it = ctx->pending.begin();
        while (it != ctx->pending.end() && !(it->type == type && it->code == code))
            ++it;
        if (down) {
            if (it == ctx->pending.end())
                ctx->pending.push_back({type, code, now, (uint8_t)tap});
            else
                it->stamp = now, it->release_pending = tap;
        } else if (it != ctx->pending.end()) {
            if (now >= it->stamp + kTapFrames)
                ctx->pending.erase(it);
            else
                it->release_pending = 1, send = false;
        }
    }
    if (send)
        send_core_event(ctx, (uint32_t)type, code, down ? 1 : 0, 0.0f, 0.0f, 0);
}

void plugin_release_due_keys(plugin_ctx_t *ctx)
{
    std::vector<pending_key_t> due;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        uint64_t now = ctx->frame_count.load();
        for (auto it = ctx->pending.begin(); it != ctx->pending.end();) {
            if (it->release_pending && it->stamp + kTapFrames <= now) {
                due.push_back(*it);
                it = ctx->pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const pending_key_t &k : due)
        send_core_event(ctx, (uint32_t)k.type, k.code, 0, 0.0f, 0.0f, 0);
}

void plugin_input(plugin_ctx_t *ctx, const plugin_input_event_t *e)
{
    if (!plugin_ctx_complete(ctx) || !e)
        return;
    float x = clamp_unit(e->x), y = clamp_unit(e->y);
    switch (e->type) {
    case 0:
    case 1:
        send_core_event(ctx, CORE_INPUT_POINTER_ABS, 0, 0, x, y, 0);
        if (e->action == 0 || e->action == 1 || e->action == 3)
            send_core_event(ctx, CORE_INPUT_BUTTON,
                            e->code == 1   ? 1
                            : e->code == 2 ? 2
                                           : 0,
                            e->action == 1, 0, 0, 0);
        break;
    case 2:
        send_core_event(ctx, CORE_INPUT_BUTTON, e->code, e->action != 0, 0, 0, 0);
        break;
    case 3:
        send_core_event(ctx, 6, 0, 0, 0, 0, e->value);
        break;
    case 4:
        plugin_key_event(ctx, CORE_INPUT_HOST_KEY, e->code, e->action != 0, false);
        break;
    case 5:
        if (int button = gamepad_key_map(e->code); button >= 0)
            send_core_event(ctx, 7, button, e->action != 0, 0, 0, 0);
        break;
    case 10:
        if (e->action == 0)
            break;
        [[fallthrough]];
    case 6:
        send_core_event(ctx, 8, e->code, 0, 0, 0, e->value);
        break;
    case 8:
        send_core_event(ctx, CORE_INPUT_POINTER_ABS, 0, 0, x, y, 0);
        break;
    case 9:
        send_core_event(ctx, CORE_INPUT_POINTER_REL, 0, 0, e->x, e->y, 0);
        break;
    default:
        break;
    }
}

void plugin_lifecycle(plugin_ctx_t *ctx, int32_t event)
{
    if (!plugin_ctx_complete(ctx))
        return;
    switch (event) {
    case 1:
        ctx->in_background = 0;
        set_paused(ctx, false);
        mute(ctx, ctx->mute_audio);
        break;
    case 2:
        ctx->in_background = 1;
        set_paused(ctx, true);
        if (ctx->mute_in_background)
            mute(ctx, true);
        break;
    case 3:
        set_paused(ctx, true);
        break;
    case 4:
        set_paused(ctx, false);
        break;
    case 6:
        mute(ctx, true);
        break;
    case 7:
        mute(ctx, ctx->mute_audio ? true : ctx->in_background ? ctx->mute_in_background : false);
        break;
    default:
        break;
    }
}

int plugin_command(plugin_ctx_t *ctx, int32_t command, int32_t value)
{
    if (!plugin_ctx_complete(ctx))
        return -1;
    switch (command) {
    case 1001:
    case 1002:
    case 1003:
    case 1004:
        return reset(ctx, command - 1001);
    case 1005:
    case 1006:
        set_paused(ctx, command == 1005);
        return 0;
    case 1007:
        if (ctx->ops->set_speed)
            ctx->ops->set_speed(ctx->instance, value < 1 ? 0.0f : (float)value / 100.0f);
        return 0;
    case 1008:
    case 1009:
    case 1010:
        plugin_key_event(ctx, CORE_INPUT_MAC_KEY, value, command != 1009, command == 1010);
        return 0;
    case 1011:
        media_state_command(ctx);
        return 0;
    case 1012:
        options_schema_command(ctx);
        return 0;
    case 1013:
        return step_command(ctx);
    default:
        return 0;
    }
}

int plugin_string_command(plugin_ctx_t *ctx, const char *key, const char *value)
{
    if (!plugin_ctx_complete(ctx) || !key)
        return -1;
    // Sets a flag and nothing else, so a host may send it from a signal
    // handler or another thread while a shell call runs.
    if (std::strcmp(key, "emu.shell.interrupt") == 0) {
        tq_lua_interrupt();
        return 0;
    }
    if (!value)
        value = "";
    static const char kOption[] = "emu.option.";
    if (std::strncmp(key, kOption, sizeof kOption - 1) == 0) {
        const char *option = key + sizeof kOption - 1;
        int result = set_option(ctx, option, value);
        if (result == 0 &&
            (std::strcmp(option, "aspect_mode") == 0 || std::strcmp(option, "orientation") == 0 ||
             std::strcmp(option, "overscan") == 0))
            plugin_refresh_display_info(ctx, true);
        return result;
    }
    std::string k = key;
    if (k == "master_volume") {
        if (ctx->ops->set_volume)
            ctx->ops->set_volume(ctx->instance, std::strtof(value, nullptr));
        return 0;
    }
    if (k == "mute_audio") {
        ctx->mute_audio = plugin_text_is_true(value);
        mute(ctx, ctx->mute_audio);
        return 0;
    }
    if (k == "mute_in_background") {
        ctx->mute_in_background = plugin_text_is_true(value);
        return 0;
    }
    if (k == "emu.media.mount")
        return mount_command(ctx, value);
    if (k == "emu.media.eject")
        return eject_command(ctx, value);
    if (k == "emu.media.write_protect")
        return write_protect_command(ctx, value);
    if (k == "emu.state.save" || k == "emu.state.load")
        return state_command(ctx, k == "emu.state.save", value);
    if (k == "emu.state.delete")
        return delete_command(ctx, value);
    if (k == "emu.speed") {
        if (ctx->ops->set_speed)
            ctx->ops->set_speed(ctx->instance, std::strtof(value, nullptr));
        return 0;
    }
    if (k == "emu.reset") {
        std::string v = value;
        return reset(ctx, v == "hard" ? 1 : v == "nmi" ? 2 : v == "ctrl_alt_del" ? 3 : 0);
    }
    if (k == "emu.display.aspect") {
        int result = set_option(ctx, "aspect_mode", value);
        if (result == 0)
            plugin_refresh_display_info(ctx, true);
        return result;
    }
    if (k == "emu.paused") {
        set_paused(ctx, plugin_text_is_true(value));
        return 0;
    }
    if (k == "emu.step_frame")
        return step_command(ctx);
    if (k == "emu.system_dir")
        return set_option(ctx, "system_dir", value);
    if (k == "emu.soundfont_path")
        return set_option(ctx, "soundfont_path", value);
    if (k == "emu.key.scancode")
        return scancode_command(ctx, value);
    if (k == "emu.query.media_state") {
        media_state_command(ctx);
        return 0;
    }
    if (k == "emu.query.options_schema") {
        options_schema_command(ctx);
        return 0;
    }
    if (k == "emu.shell.call")
        return plugin_shell_call(ctx, value);
    if (k == "emu.file_area")
        return core_set_file_area(value);
    if (k == "emu.file_area_hint") {
        platform_file_area_hint_set(value);
        return 0;
    }
    if (k == "emu.file_area_fault") {
        platform_file_area_fault_set(value);
        return 0;
    }
    if (k == "emu.storage_cache" || k == "emu.storage_cache_fault") {
        bool fault = k == "emu.storage_cache_fault";
        storage_cache_dir_set(fault ? nullptr : value, fault ? value : nullptr);
        return 0;
    }
    if (k == "emu.standard_output")
        return standard_output_command(value);
    if (k == "emu.print_dir")
        return core_set_print_dir(value);
    if (k == "emu.print.finish")
        return core_finish_prints();
    return 0;
}
