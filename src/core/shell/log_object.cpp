#include "core/shell/log_object.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/event.h"
#include "core/files/files.h"
#include "core/files/vfs.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/shell/result_print.h"
#include "core/status_line.h"
#include "core/storage/output_door.h"

namespace {

constexpr int64_t kLevelMax = 0x7fffffff;
constexpr uint64_t kStatusEveryMax = 86400;
constexpr uint64_t kPerfEveryMax = 3600;

const char *on_off(bool on)
{
    return on ? "on" : "off";
}

// ---- Category elements -------------------------------------------------------

enum category_field_t : uint64_t { FIELD_LEVEL, FIELD_STDOUT, FIELD_FILE, FIELD_TS, FIELD_PC };

log_category_t *node_category(const obj_node_t *node)
{
    return static_cast<log_category_t *>(obj_data(node));
}

void category_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const log_category_t *cat = node_category(node);
    switch (member->user) {
    case FIELD_LEVEL:
        *out = val_uint(4, (uint32_t)log_level(cat));
        return;
    case FIELD_STDOUT:
        *out = val_bool(log_category_console(cat));
        return;
    case FIELD_FILE:
        *out = val_str(log_category_file(cat) ? log_category_file(cat) : "off");
        return;
    case FIELD_TS:
        *out = val_bool(log_category_stamp(cat));
        return;
    default:
        *out = val_bool(log_category_pc(cat));
        return;
    }
}

// A level from 0 to 2^31 - 1, or false.
bool level_of(const value_t *v, int *level)
{
    bool ok = false;
    int64_t x = v->kind == VK_UINT ? (v->u > (uint64_t)kLevelMax ? -1 : (int64_t)v->u)
                                   : value_to_int(v, &ok);
    if (v->kind == VK_UINT)
        ok = true;
    if (!ok || x < 0 || x > kLevelMax)
        return false;
    *level = (int)x;
    return true;
}

// A log file a line names, where the shell stands; "off" (no file) stays.
bool log_file_path(value_t *out, const char *method, const char **file, std::string *held)
{
    return !*file || std::strcmp(*file, "off") == 0 || files_host_path(out, method, file, held);
}

// Why a log file could not be set, errno as the failure left it: a
// neighbour's entry at the name says whose it is.
std::string log_file_failure(const char *file)
{
    int error = errno;
    char refused[512];
    if (error == EACCES && file && output_door_look_append(file, refused, sizeof refused) < 0)
        return refused;
    return std::strerror(error);
}

void category_set(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    const char *name = log_category_name(node_category(node));
    int level = 0;
    switch (member->user) {
    case FIELD_LEVEL:
        if (!level_of(&value, &level))
            *out = obj_error_prefix(node, member, ": level must be a non-negative integer");
        else
            log_set_level(name, level);
        break;
    case FIELD_STDOUT:
        log_set_console(name, value_truthy(&value));
        break;
    case FIELD_FILE: {
        const char *file = value_text(&value);
        std::string held;
        value_t refused = val_none();
        if (!log_file_path(&refused, "file", &file, &held)) {
            value_free(&refused);
            *out = obj_error_prefix(node, member, ": %s", VFS_TOO_LONG);
        } else if (log_set_file(name, file) != 0)
            *out = obj_error_prefix(node, member, ": cannot set log file '%s': %s",
                                    value_text(&value) ? value_text(&value) : "",
                                    log_file_failure(file).c_str());
        break;
    }
    case FIELD_TS:
        log_set_stamp(name, value_truthy(&value));
        break;
    default:
        log_set_pc(name, value_truthy(&value));
        break;
    }
    value_free(&value);
}

const obj_member_t category_members[] = {
    obj_attr("level", "Messages up to this level are written", VK_UINT, 4, category_get,
             category_set, FIELD_LEVEL),
    obj_attr("stdout", "Lines also go to the console", VK_BOOL, 1, category_get, category_set,
             FIELD_STDOUT),
    obj_attr("file", "The log file's path; \"off\" when none", VK_STRING, 0, category_get,
             category_set, FIELD_FILE, 0, VF_PATH),
    obj_attr("ts", "Lines carry the executed instruction count", VK_BOOL, 1, category_get,
             category_set, FIELD_TS),
    obj_attr("pc", "Lines carry the guest program counter", VK_BOOL, 1, category_get, category_set,
             FIELD_PC),
};

const obj_class_t category_class = {.name = "log_category",
                                    .members = category_members,
                                    .count = sizeof category_members / sizeof category_members[0],
                                    .doc = "One log category's level and sinks"};

obj_set_t category_set_nodes = {&category_class, nullptr};

obj_node_t *category_lookup(obj_node_t *, const char *key)
{
    log_category_t *cat = log_category_find(key);
    if (!cat)
        return nullptr;
    obj_node_t *node = obj_set_get(&category_set_nodes, key, cat);
    if (node)
        obj_set_doc(node, log_category_description(key));
    return node;
}

struct next_name_t {
    const char *after;
    const char *best;
};

void consider(log_category_t *cat, void *user)
{
    auto *st = static_cast<next_name_t *>(user);
    const char *name = log_category_name(cat);
    if (st->after && std::strcmp(name, st->after) <= 0)
        return;
    if (!st->best || std::strcmp(name, st->best) < 0)
        st->best = name;
}

const char *category_next_key(obj_node_t *, const char *key)
{
    next_name_t st = {key, nullptr};
    log_foreach_category(consider, &st);
    return st.best;
}

const obj_collection_desc_t categories_desc = {
    .collection = {.element_class = &category_class,
                   .by_key = {.lookup = category_lookup, .next_key = category_next_key}},
    .class_name = "log_categories",
    .class_doc = "Log categories, by name",
    .entries_doc = "Log categories, by name"};

// ---- The `log` node ------------------------------------------------------------

void add_level(log_category_t *cat, void *user)
{
    value_map_builder_put(static_cast<value_map_builder_t *>(user), log_category_name(cat),
                          val_uint(4, (uint32_t)log_level(cat)));
}

void get_levels(value_t *out, obj_node_t *, const obj_member_t *)
{
    value_map_builder_t *b = value_map_builder_new();
    log_foreach_category(add_level, b);
    *out = value_map_builder_finish(b);
}

void get_alerts(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, log_alert_count());
}

void get_status_every(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, status_every_get());
}

void get_perf_every(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, perf_every_get());
}

// Seconds from 0 to max, or false.
bool seconds_of(const value_t *v, uint64_t max, uint32_t *seconds)
{
    bool ok = false;
    int64_t x = value_to_int(v, &ok);
    if (!ok || x < 0 || (uint64_t)x > max)
        return false;
    *seconds = (uint32_t)x;
    return true;
}

void set_status_every(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    uint32_t s = 0;
    if (!seconds_of(&value, kStatusEveryMax, &s))
        *out = val_error("status_every is a number of seconds, 0 to 86400 (0: off)");
    else
        status_every_set(s);
    value_free(&value);
}

void set_perf_every(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    uint32_t s = 0;
    if (!seconds_of(&value, kPerfEveryMax, &s)) {
        *out = val_error("perf_every is a number of seconds, 0 to 3600 (0: off)");
    } else {
        perf_every_set(s);
        event_emit(1, "{\"event\":\"perf_every\",\"seconds\":%u}", s);
    }
    value_free(&value);
}

void m_status(value_t *, obj_node_t *, const obj_member_t *, int, value_t *)
{
    status_tick();
}

void m_set(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *name = nullptr;
    if (argc >= 1 && args[0].kind == VK_ENUM && args[0].en.labels && args[0].en.index >= 0 &&
        (uint64_t)args[0].en.index < args[0].en.count)
        name = args[0].en.labels[args[0].en.index];
    if (!name) {
        *out = val_error("log.set: category is required");
        return;
    }
    auto given = [&](int i) { return argc > i && args[i].kind != VK_NONE; };
    if (given(1)) {
        int level = 0;
        if (!level_of(&args[1], &level)) {
            *out = val_error("log.set: level must be a non-negative integer");
            return;
        }
        if (log_set_level(name, level) != 0) {
            *out = val_error("log.set: cannot set level on '%s'", name);
            return;
        }
    }
    if (given(2))
        log_set_console(name, value_truthy(&args[2]));
    if (given(3) && value_text(&args[3])) {
        const char *file = value_text(&args[3]);
        std::string held;
        if (!log_file_path(out, "log.set", &file, &held))
            return;
        if (log_set_file(name, file) != 0) {
            *out = val_error("log.set: cannot set log file '%s': %s", value_text(&args[3]),
                             log_file_failure(file).c_str());
            return;
        }
    }
    if (given(4))
        log_set_stamp(name, value_truthy(&args[4]));
    if (given(5))
        log_set_pc(name, value_truthy(&args[5]));
    const log_category_t *cat = log_category_find(name);
    if (cat)
        shell_printf("%s level=%d stdout=%s file=%s ts=%s pc=%s\n", name, log_level(cat),
                     on_off(log_category_console(cat)),
                     log_category_file(cat) ? log_category_file(cat) : "off",
                     on_off(log_category_stamp(cat)), on_off(log_category_pc(cat)));
    else
        shell_printf("unknown category \"%s\" (see log.levels for the full list)\n", name);
}

constexpr uint16_t kOpt = OBJ_ARG_OPTIONAL;

const obj_arg_t set_args[] = {
    {.name = "category",
     .kind = VK_ENUM,
     .flags = kOpt,
     .enum_values = log_category_names(),
     .doc = "log category"},
    {.name = "level",
     .kind = VK_ANY,
     .flags = kOpt | OBJ_ARG_POLY,
     .doc = "messages up to this level are written",
     .default_doc = "unchanged"},
    {.name = "stdout",
     .kind = VK_BOOL,
     .flags = kOpt,
     .doc = "lines also go to the console",
     .default_doc = "unchanged"},
    {.name = "file",
     .kind = VK_STRING,
     .flags = kOpt,
     .presentation = VF_PATH,
     .doc = "log file path, or off",
     .default_doc = "unchanged"},
    {.name = "ts",
     .kind = VK_BOOL,
     .flags = kOpt,
     .doc = "stamp lines with the instruction count",
     .default_doc = "unchanged"},
    {.name = "pc",
     .kind = VK_BOOL,
     .flags = kOpt,
     .doc = "stamp lines with the guest PC",
     .default_doc = "unchanged"},
};

obj_member_t mutating(obj_member_t m)
{
    m.method_flags |= OBJ_METHOD_MUTATE;
    return m;
}

const obj_member_t log_members[] = {
    obj_attr("levels",
             "Every registered log category and its level, as a map {<category>: <level>}", VK_MAP,
             0, get_levels),
    mutating(obj_method("set", "Configure one log category", set_args, 6, VK_NONE, m_set)),
    obj_attr("status_every",
             "Seconds between two status lines on the console (what the machine is doing); 0 "
             "(default): off",
             VK_UINT, 4, get_status_every, set_status_every),
    obj_attr("perf_every",
             "Seconds between two perf lines on the console (MIPS, ticks, scheduler, JIT, GPU "
             "waits); 0: off",
             VK_UINT, 4, get_perf_every, set_perf_every),
    obj_attr("alerts", "Alerts raised since start", VK_UINT, 8, get_alerts),
    obj_method("status", "Print the status line now", nullptr, 0, VK_NONE, m_status),
};

const obj_class_t log_class = {.name = "log",
                               .members = log_members,
                               .count = sizeof log_members / sizeof log_members[0],
                               .doc = "Logging configuration: per-category levels and sinks"};

}  // namespace

void log_node_create(void)
{
    static obj_node_t *node;
    if (node)
        return;
    node = obj_new_child(emu(), &log_class, nullptr, "log", "Logs", 50);
    if (!node)
        return;
    obj_node_t *categories = obj_new_collection(&categories_desc, nullptr, "category");
    if (!categories)
        return;
    obj_set_label(categories, "Categories");
    obj_attach(node, categories);
    obj_set_bind(&category_set_nodes, categories);
}
