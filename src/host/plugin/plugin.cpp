/*
 * Puts one function table between a host application and an emulator core. plugin_create picks a
 * core from the configuration and wraps the instance it makes in a context, which the host passes
 * back on later calls; slots that need the core check the context and forward to the core's own
 * table. In the other direction the core calls two forwarders, which hand messages and events to
 * the host's callbacks. Frames also update the display fields in the context, so that the host
 * gets an emu_display_info event when size or aspect changes. plugin_destroy ends the context,
 * which must not be used afterwards.
 */
#include "host/plugin/plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/core/core_av.h"
#include "host/core/core_options.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"

namespace {

// ---- Core choice -------------------------------------------------------------

const core_ops_t *choose_core(const std::string &id)
{
    // An unknown id is no error: the registry is asked for its answer to NULL next, and for one
    // fixed id last. NULL comes back only when all of these fail.
    const core_ops_t *ops = id.empty() ? nullptr : core_registry_core(id.c_str());
    if (!ops)
        ops = core_registry_core(nullptr);
    if (!ops)
        ops = core_registry_core("tq_mac68k");
    return ops;
}

// ---- Forwarders from the core to the host ---------------------------------------

void plugin_forward_message(void *user, int level, const char *tag, const char *text)
{
    // user is the context that plugin_create stored in core_callbacks. The host's own user pointer
    // replaces it on the way out.
    plugin_ctx_t *ctx = (plugin_ctx_t *)user;
    if (ctx && ctx->host.message)
        ctx->host.message(ctx->host.user, level, tag, text);
}

void plugin_forward_event(void *user, const char *name, const char *json)
{
    plugin_ctx_t *ctx = (plugin_ctx_t *)user;
    if (ctx && ctx->host.event)
        ctx->host.event(ctx->host.user, name, json);
}

// ---- Slots -------------------------------------------------------------------------

int plugin_autodetect(const char *path, const char *config, char *buffer, size_t size)
{
    std::string id = config && *config ? plugin_json_get_string(config, "core_id") : "";
    const core_ops_t *ops = choose_core(id);
    if (!ops || !ops->autodetect_media)
        return -1;
    return ops->autodetect_media(path, config, buffer, size);
}

// Returns the length of "{}" whatever the buffer holds: with size 2 only "{" and the terminator
// fit, and the answer is still 2.
int plugin_empty_query(uintptr_t, uintptr_t, uintptr_t, char *buffer, size_t size)
{
    if (buffer && size)
        std::snprintf(buffer, size, "{}");
    return 2;
}

void free_ctx(plugin_ctx_t *ctx)
{
    delete ctx;  // the pending list and the mutex go with it
}

// Returns NULL without a description, a core, memory or an instance. Nothing is left allocated
// here in those cases, so the host has nothing to destroy.
plugin_ctx_t *plugin_create(const plugin_create_desc_t *desc,
                            const plugin_host_callbacks_t *callbacks)
{
    if (!desc)
        return nullptr;
    std::string core_id, system_dir, aspect_mode, options, media;
    const char *config = desc->config_json;
    if (config && *config) {
        core_id = plugin_json_get_string(config, "core_id");
        system_dir = plugin_json_get_string(config, "system_dir");
        aspect_mode = plugin_json_get_string(config, "aspect_mode");
        options = plugin_json_get_object(config, "options");
        media = plugin_json_get_object(config, "media");
    }
    // The id in the configuration wins; the fallback counts only when that one is absent or empty.
    if (core_id.empty() && desc->fallback_core_id && *desc->fallback_core_id)
        core_id = desc->fallback_core_id;
    const core_ops_t *ops = choose_core(core_id);
    if (!ops)
        return nullptr;
    plugin_ctx_t *ctx = new (std::nothrow) plugin_ctx_t();
    if (!ctx)
        return nullptr;
    ctx->ops = ops;
    if (ops->default_aspect > 0)
        ctx->display_aspect = ops->default_aspect;
    // The callbacks are copied, so the host's struct need not outlive this call. Without them the
    // context's own callbacks stay as constructed.
    if (callbacks)
        ctx->host = *callbacks;
    // Must be filled before the core's create, which gets its address and may already report
    // through it. It lives in the context and so stays valid as long as the instance.
    ctx->core_callbacks = {ctx, plugin_forward_message, plugin_forward_event};
    ctx->mute_audio = desc->start_muted != 0;

    core_create_params_t params = {};
    params.size = sizeof params;
    params.content_path = desc->content_path;
    params.save_dir = desc->save_dir;
    params.data_dir = desc->data_dir;
    // These pointers lead into local strings that end with this function, so a core that needs the
    // text later has to copy it. Empty text is passed as NULL.
    params.system_dir = system_dir.empty() ? nullptr : system_dir.c_str();
    params.extra_rom_dir = desc->extra_rom_dir;
    params.reserved = desc->reserved;
    params.options_json = options.empty() ? nullptr : options.c_str();
    params.media_json = media.empty() ? nullptr : media.c_str();
    params.output_rate = desc->output_rate;
    params.start_muted = desc->start_muted;
    ctx->instance = ops->create ? ops->create(&params, &ctx->core_callbacks) : nullptr;
    if (!ctx->instance) {
        free_ctx(ctx);
        return nullptr;
    }
    // set_option needs an instance, hence after create. Its result is dropped: a core that refuses
    // the mode is still returned to the host.
    if (!aspect_mode.empty() && ops->set_option)
        (void)ops->set_option(ctx->instance, "aspect_mode", aspect_mode.c_str());
    return ctx;
}

int plugin_start(plugin_ctx_t *ctx)
{
    if (!plugin_ctx_complete(ctx))
        return -1;
    int result = ctx->ops->start(ctx->instance);
    // The flags change only on success, so a failed start leaves the status as it was. A
    // successful one also clears an earlier pause.
    if (result == 0) {
        (void)ctx->is_running.exchange(1);
        (void)ctx->is_paused.exchange(0);
        // Forced, so the host gets display information after each successful start, even if the
        // size is unchanged or the core has no picture yet.
        plugin_refresh_display_info(ctx, true);
    }
    return result;
}

int plugin_run_frame(plugin_ctx_t *ctx, double seconds)
{
    if (!plugin_ctx_complete(ctx))
        return -1;
    int ran = ctx->ops->run_frame(ctx->instance, seconds);
    // Only a positive result is counted; if the core answers 3, the counter grows by 3. The host
    // gets 0 in either case.
    if (ran > 0)
        ctx->frame_count.fetch_add((uint64_t)ran);
    plugin_release_due_keys(ctx);
    return 0;
}

void plugin_stop(plugin_ctx_t *ctx)
{
    if (!plugin_ctx_complete(ctx))
        return;
    (void)ctx->is_running.exchange(0);
    // The running flag is already 0 here, so a status read while the core stops no longer says
    // running.
    ctx->ops->stop(ctx->instance);
}

// The core goes first: it holds a pointer to core_callbacks inside the context and may still call
// the forwarders while it is being destroyed. NULL is accepted.
void plugin_destroy(plugin_ctx_t *ctx)
{
    if (!ctx)
        return;
    if (ctx->ops && ctx->instance) {
        ctx->ops->destroy(ctx->instance);
        ctx->instance = nullptr;
    }
    free_ctx(ctx);
}

// Steps 2 and 3 of the display test: geometry the host has not seen yet,
// or (with force, or a changed aspect) the same geometry again.
void display_geometry(plugin_ctx_t *ctx, const core_video_frame_t &f, bool force);

int plugin_video(plugin_ctx_t *ctx, plugin_video_frame_t *out)
{
    if (!plugin_ctx_complete(ctx) || !out || !ctx->ops->video)
        return -1;
    core_video_frame_t f = {};
    if (ctx->ops->video(ctx->instance, &f) != 0)
        return -1;
    // Done before out is filled, so the host hears of a new size before it gets the first frame of
    // that size. A frame without width or height leaves the display fields alone.
    if (f.width >= 1 && f.height >= 1)
        display_geometry(ctx, f, false);
    // Only the pointer is handed on; the pixels remain the core's.
    out->pixels = f.pixels;
    out->width = f.width;
    out->height = f.height;
    out->stride = f.stride;
    // 2 is passed through and every other core format is reported as 1.
    out->format = f.pixel_format == 2 ? 2 : 1;
    out->serial = f.serial;
    static_assert(offsetof(core_video_frame_t, reserved) + 16 == sizeof(core_video_frame_t),
                  "the changed rectangle is the core frame's last four words");
    // The rectangle has no named field in the core's frame and is taken by byte offset; the
    // assertion above stops the build if the frame's tail changes size.
    std::memcpy(out->rect, (const uint8_t *)&f + offsetof(core_video_frame_t, reserved),
                sizeof out->rect);
    return 0;
}

int plugin_audio(plugin_ctx_t *ctx, int16_t *buffer, uintptr_t, int32_t frames)
{
    if (!plugin_ctx_complete(ctx) || !buffer || frames <= 0 || !ctx->ops->audio_pull)
        return 0;
    return ctx->ops->audio_pull(ctx->instance, buffer, frames);
}

void plugin_release_inputs(plugin_ctx_t *ctx)
{
    if (!ctx)
        return;
    {
        // The lock covers only the list. It is released before the core is called, so a callback
        // that takes the same lock cannot hang.
        std::lock_guard<std::mutex> guard(ctx->lock);
        ctx->pending.clear();
    }
    if (ctx->ops && ctx->instance && ctx->ops->release_inputs)
        ctx->ops->release_inputs(ctx->instance);
}

int plugin_reserved_query(plugin_ctx_t *ctx, uintptr_t word, char *text1, size_t size1, char *text2,
                          size_t size2)
{
    // text1 is emptied even when the query is refused; the core's answer goes to text2. word
    // carries a string pointer as an integer.
    if (text1 && size1)
        text1[0] = '\0';
    if (!plugin_ctx_complete(ctx) || !ctx->ops->extension_text)
        return 0;
    return ctx->ops->extension_text(ctx->instance, (const char *)word, text2, size2);
}

// Reads the context alone and never calls the core, so it needs no complete context.
void plugin_status(plugin_ctx_t *ctx, plugin_status_t *out)
{
    if (!ctx || !out)
        return;
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    out->running = ctx->is_running.load() ? 1 : 0;
    out->paused = ctx->is_paused.load() ? 1 : 0;
    // Follows the running flag only: a context that is both running and paused reports 8, with
    // paused set to 1.
    out->state = out->running ? 8 : 2;
    out->width = ctx->display_width;
    out->height = ctx->display_height;
    out->frame_count = ctx->frame_count.load();
}

int plugin_status_json(plugin_ctx_t *ctx, char *buffer, size_t size)
{
    if (!plugin_ctx_complete(ctx) || !ctx->ops->status_json)
        return -1;
    return ctx->ops->status_json(ctx->instance, buffer, size);
}

int plugin_screenshot(plugin_ctx_t *ctx, uint8_t *buffer, size_t size, int *width, int *height)
{
    if (!plugin_ctx_complete(ctx) || !ctx->ops->screenshot)
        return -1;
    return ctx->ops->screenshot(ctx->instance, buffer, size, width, height);
}

// The result is never NULL: a missing context, slot or text gives "".
const char *plugin_last_error(plugin_ctx_t *ctx)
{
    if (!plugin_ctx_complete(ctx) || !ctx->ops->last_error)
        return "";
    const char *text = ctx->ops->last_error(ctx->instance);
    return text ? text : "";
}

int plugin_master_volume(plugin_ctx_t *ctx, float volume)
{
    if (!plugin_ctx_complete(ctx))
        return -1;
    // The slot is optional, and a core without it still answers 0.
    if (ctx->ops->set_volume)
        ctx->ops->set_volume(ctx->instance, volume);
    return 0;
}

int reserved_zero(void)
{
    return 0;
}

void reserved_nothing(void) {}

// ---- Display information ---------------------------------------------------------

void plugin_send_display_info(plugin_ctx_t *ctx)
{
    if (!ctx->host.event)
        return;
    // NaN, infinity and negative values become 0, since %g would print the first two as words that
    // JSON does not allow.
    double aspect =
        std::isfinite(ctx->display_aspect) && ctx->display_aspect >= 0 ? ctx->display_aspect : 0.0;
    double fps = ctx->ops ? ctx->ops->default_fps : 60.0;
    // Large enough: 37 fixed characters, two numbers of at most 10 digits and two %g values of at
    // most 13 characters make 83.
    char doc[160];
    std::snprintf(doc, sizeof doc, "{\"width\":%u,\"height\":%u,\"aspect\":%g,\"fps\":%g}",
                  ctx->display_width, ctx->display_height, aspect, fps);
    ctx->host.event(ctx->host.user, "emu_display_info", doc);
}

void display_geometry(plugin_ctx_t *ctx, const core_video_frame_t &f, bool force)
{
    if (ctx->display_info_sent && f.width == ctx->display_width &&
        f.height == ctx->display_height) {
        // Compared with the aspect of the previous frame: 1.3333 to 1.3340 stays quiet, 1.3333 to
        // 1.7778 is sent.
        bool moved = std::fabs(f.aspect - ctx->display_aspect) > 0.001;
        ctx->display_aspect = f.aspect;
        if (force || moved)
            plugin_send_display_info(ctx);
        return;
    }
    // All fields and the flag are set before the event, as the sender reads them and a host that
    // asks for a frame inside its handler would otherwise trigger the same event again.
    ctx->display_width = f.width;
    ctx->display_height = f.height;
    ctx->display_aspect = f.aspect;
    ctx->display_info_sent = 1;
    plugin_send_display_info(ctx);
}

engine_plugin_t table;
std::once_flag table_once;

// Runs once, through plugin_table. The reserved slots set here get functions that return 0 or do
// nothing, and the id and version have fallback texts, so neither is NULL for want of a core.
void fill_table(void)
{
    const core_ops_t *def = core_registry_core("tq_mac68k");
    std::memset(&table, 0, sizeof table);
    table.abi_version = 2;
    table.core_id = def ? def->id : "emu";
    table.version = def ? def->runtime_version : "1.0";
    table.one_a = 1;
    table.one_b = 1;
    table.autodetect = plugin_autodetect;
    table.empty_query = plugin_empty_query;
    table.create = plugin_create;
    table.start = plugin_start;
    table.run_frame = plugin_run_frame;
    table.lifecycle = plugin_lifecycle;
    table.reserved80 = reserved_zero;
    table.stop = plugin_stop;
    table.destroy = plugin_destroy;
    table.video = plugin_video;
    table.reserved112 = reserved_zero;
    table.reserved120 = reserved_nothing;
    table.reserved128 = reserved_nothing;
    table.audio = plugin_audio;
    table.input = plugin_input;
    table.reserved152 = reserved_nothing;
    table.release_inputs = plugin_release_inputs;
    table.command = plugin_command;
    table.reserved176 = reserved_zero;
    table.reserved184 = reserved_zero;
    table.reserved_query = plugin_reserved_query;
    table.status = plugin_status;
    table.status_json = plugin_status_json;
    table.screenshot = plugin_screenshot;
    table.last_error = plugin_last_error;
    table.string_command = plugin_string_command;
    table.master_volume = plugin_master_volume;
}

// ---- JSON readers ------------------------------------------------------------------

bool is_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The text just after `"key"` and a colon, blanks skipped; NULL when absent.
const char *json_value(const char *text, const char *key)
{
    if (!text || !key)
        return nullptr;
    // The quotes are part of the search, so core_id is not found inside "fallback_core_id". The
    // first match counts, at whatever depth it lies.
    std::string quoted = std::string("\"") + key + "\"";
    const char *p = std::strstr(text, quoted.c_str());
    if (!p)
        return nullptr;
    p += quoted.size();
    while (is_blank(*p))
        p++;
    if (*p != ':')
        return nullptr;
    p++;
    while (is_blank(*p))
        p++;
    return p;
}

}  // namespace

const engine_plugin_t *plugin_table(void)
{
    std::call_once(table_once, fill_table);
    return &table;
}

// Says nothing about single slots. Optional ones are tested where they are called; start,
// run_frame, stop and destroy are called untested, so a core has to provide them.
bool plugin_ctx_complete(const plugin_ctx_t *ctx)
{
    return ctx && ctx->ops && ctx->instance;
}

// An absent key, a value that is no string and an empty string all give "", so callers treat them
// alike.
std::string plugin_json_get_string(const char *text, const char *key)
{
    std::string out;
    const char *p = json_value(text, key);
    if (!p || *p != '"')
        return out;
    for (p++; *p && *p != '"'; p++) {
        if (*p != '\\') {
            out.push_back(*p);
            continue;
        }
        // After a backslash n, r and t become control characters and another character stands for
        // itself, so an escaped quote does not end the string. A backslash at the very end is
        // kept.
        char e = p[1];
        if (!e) {
            out.push_back('\\');
            break;
        }
        p++;
        out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
    }
    return out;
}

// Returns the object's own text, braces included, by counting depth: {"a":{"b":1}} goes 1, 2, 1, 0
// and ends at the last brace. An unfinished object gives "".
std::string plugin_json_get_object(const char *text, const char *key)
{
    const char *start = json_value(text, key);
    if (!start || *start != '{')
        return "";
    int depth = 0;
    for (const char *p = start; *p; p++) {
        // Strings are skipped whole, with their escapes, so a brace inside a file name does not
        // change the depth.
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++)
                if (*p == '\\' && p[1])
                    p++;
            if (!*p)
                return "";
        } else if (*p == '{') {
            depth++;
        } else if (*p == '}' && --depth == 0) {
            return std::string(start, (size_t)(p - start + 1));
        }
    }
    return "";
}

// Reads the fixed key "read_only". The flag keeps the caller's value unless the text there begins
// with true or false.
void plugin_json_get_bool(const char *text, uint8_t *flag)
{
    const char *p = json_value(text, "read_only");
    if (!p || !flag)
        return;
    if (std::strncmp(p, "true", 4) == 0)
        *flag = 1;
    else if (std::strncmp(p, "false", 5) == 0)
        *flag = 0;
}

bool plugin_text_is_true(const char *text)
{
    return core_text_is_true(text);
}

void plugin_json_escape(const char *text, std::string *out)
{
    json_escape_text(text, out);
}

void plugin_refresh_display_info(plugin_ctx_t *ctx, bool force)
{
    core_video_frame_t f = {};
    bool got = ctx->ops && ctx->instance && ctx->ops->video &&
               ctx->ops->video(ctx->instance, &f) == 0 && f.width >= 1 && f.height >= 1;
    if (!got) {
        // Without a usable picture a forced call sends the values already stored in the context.
        if (force)
            plugin_send_display_info(ctx);
        return;
    }
    display_geometry(ctx, f, force);
}

void plugin_send_event(plugin_ctx_t *ctx, const char *name, const char *json)
{
    if (ctx && ctx->host.event)
        ctx->host.event(ctx->host.user, name, json);
}
