#include "core/shell/shell_nodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/files/files.h"
#include "core/object/error_report.h"
#include "core/object/obj_meta_members.h"
#include "core/object/root.h"
#include "core/object/usage_hook.h"
#include "core/object/value_format.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/alias.h"
#include "core/shell/complete.h"
#include "core/shell/doc_lint.h"
#include "core/shell/highlight.h"
#include "core/shell/shell_command.h"
#include "core/shell/tq_lua.h"
#include "core/shell/usage_help.h"
#include "core/system.h"
#include "host/platform_client.h"

namespace {

constexpr size_t kPromptSize = 256;
constexpr size_t kCompleteBudget = 258048;

// ---- Attributes ------------------------------------------------------------

void get_prompt(value_t *out, obj_node_t *, const obj_member_t *)
{
    char prompt[kPromptSize];
    shell_prompt(prompt, sizeof prompt);
    *out = val_str(prompt);
}

void get_running(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(scheduler_is_running(system_scheduler_peek()));
}

void get_vars(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = tq_lua_vars();
}

void get_keywords(value_t *out, obj_node_t *, const obj_member_t *)
{
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
    for (size_t i = 0; value_reserved_word(i); i++) {
        value_map_builder_t *b = value_map_builder_new();
        value_map_builder_put(b, "word", val_str(value_reserved_word(i)));
        value_map_builder_put(b, "syntax", val_str(value_reserved_doc(i)));
        value_list_append(&items, &n, &cap, value_map_builder_finish(b));
    }
    *out = val_list(items, n);
}

// ---- Methods taking one text -----------------------------------------------

// The text argument, or NULL after storing "shell.<name>: expected (<arg>)".
const char *text_arg(value_t *out, const obj_member_t *member, int argc, value_t *args)
{
    if (argc >= 1 && args[0].kind == VK_STRING)
        return args[0].s;
    *out = val_error("shell.%s: expected (%s)", member->name, member->args[0].name);
    return nullptr;
}

void m_run(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    const char *text = text_arg(out, member, argc, args);
    if (!text)
        return;
    char *line = strdup(text);
    if (!line) {
        *out = val_error("shell.run: out of memory");
        return;
    }
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\r' || line[len - 1] == '\n'))
        line[--len] = 0;
    int rc = tq_lua_shell_line(line);
    std::free(line);
    if (rc < 0) {
        *out = val_error("command failed");
        return;
    }
    get_prompt(out, nullptr, member);
}

void m_expand(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    if (const char *text = text_arg(out, member, argc, args))
        *out = tq_lua_expand(text, 0, nullptr, nullptr);
}

void m_script_run(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    const char *path = text_arg(out, member, argc, args);
    // Read where the shell stands; the message names it as it was given.
    const char *file = path;
    std::string held;
    if (path && files_host_path(out, "shell.script_run", &file, &held) && tq_lua_run_file(file) < 0)
        *out = val_error("shell.script_run: '%s' failed", path);
}

void m_eval(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    const char *text = text_arg(out, member, argc, args);
    if (text && tq_lua_run_source(text, false) < 0)
        *out = val_error("shell.eval: script failed");
}

void m_lua(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    const char *text = text_arg(out, member, argc, args);
    if (text && tq_lua_run_source(text, true) < 0)
        *out = val_error("shell.lua: chunk failed");
}

void m_needs_continuation(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    *out = val_bool(tq_lua_needs_continuation(argc >= 1 ? value_text(&args[0]) : nullptr));
}

void m_highlight(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    if (const char *text = text_arg(out, member, argc, args))
        highlight_line(out, text);
}

void m_usage(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc >= 1 ? value_text(&args[0]) : nullptr;
    *out = usage_of_path(path);
}

// A method example passes when none of its highlighted spans is "unknown".
bool example_ok(const char *example)
{
    value_t spans;
    highlight_line(&spans, example);
    bool ok = spans.kind == VK_LIST;
    for (uint64_t i = 0; ok && i < spans.list.count; i++) {
        const char *cls = value_text(value_map_get(&spans.list.items[i], "class"));
        ok = !(cls && std::strcmp(cls, "unknown") == 0);
    }
    value_free(&spans);
    return ok;
}

void m_lint_members(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    doc_lint(out, example_ok);
}

void m_interrupt(value_t *, obj_node_t *, const obj_member_t *, int, value_t *)
{
    uint32_t client = platform_current_client();
    if (client) {
        // No host request channel exists here, so nothing is queued to cancel.
        scheduler_stop_owner(system_scheduler_peek(), client);
        return;
    }
    if (scheduler_t *s = system_scheduler_peek())
        scheduler_stop(s);
    // Called from the prompt, no script runs: a flag left set would end the
    // next line the user types.
    if (tq_lua_running(tq_lua_state()))
        tq_lua_interrupt();
}

// ---- Completion --------------------------------------------------------------

value_t span_map(int start, int end)
{
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "start", val_int(start));
    value_map_builder_put(b, "end", val_int(end));
    return value_map_builder_finish(b);
}

value_t optional_text(const char *text)
{
    return text ? val_str(text) : val_none();
}

value_t candidate_value(const completion_t &r, int32_t i, bool detail)
{
    if (!detail)
        return val_str(r.texts[i]);
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "text", val_str(r.texts[i]));
    value_map_builder_put(b, "kind", val_str(completion_kind_name(r.kinds[i])));
    value_map_builder_put(b, "doc", val_str(r.details[i]));
    return value_map_builder_finish(b);
}

void m_complete(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *line = argc >= 1 && args[0].kind == VK_STRING ? args[0].s : "";
    size_t len = std::strlen(line);
    size_t cursor = len;
    if (argc >= 2 && (args[1].kind == VK_INT || args[1].kind == VK_UINT)) {
        bool ok = false;
        int64_t at = value_to_int(&args[1], &ok);
        cursor = !ok || at < 0 ? 0 : (size_t)at > len ? len : (size_t)at;
    }
    bool detail = argc >= 3 && args[2].kind == VK_BOOL && args[2].b;
    completion_t r = {};
    complete_line(line, (int64_t)cursor, &r);
    value_t *items = nullptr;
    size_t n = 0, cap = 0, total = 0;
    bool truncated = r.truncated, failed = false;
    for (int32_t i = 0; i < r.count && !failed; i++) {
        value_t v = candidate_value(r, i, detail);
        total += value_format(&v, VALUE_STYLE_JSON_TYPED, nullptr, 0) + 1;
        if (total > kCompleteBudget) {
            value_free(&v);
            truncated = true;
            break;
        }
        failed = !value_list_append(&items, &n, &cap, v);
    }
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "candidates", val_list(items, n));
    value_map_builder_put(b, "span", span_map(r.start, r.end));
    if (detail) {
        value_map_builder_t *ctx = value_map_builder_new();
        value_map_builder_put(ctx, "method",
                              optional_text(r.has_signature ? r.signature : nullptr));
        value_map_builder_put(ctx, "arg_index",
                              r.arg_index >= 0 ? val_int(r.arg_index) : val_none());
        value_map_builder_put(ctx, "arg_name", optional_text(r.arg_name));
        value_map_builder_put(b, "context", value_map_builder_finish(ctx));
    }
    value_map_builder_put(b, "truncated", val_bool(truncated));
    completion_free(&r);
    *out = value_map_builder_finish(b);
    if (failed || out->kind == VK_ERROR) {
        value_free(out);
        *out = val_error("shell.complete: out of memory");
    }
}

// ---- Class ------------------------------------------------------------------

constexpr uint16_t kTextFlags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY;

const obj_arg_t line_args[] = {
    {.name = "line", .kind = VK_ANY, .flags = kTextFlags, .doc = "one terminal line"}};
const obj_arg_t text_args[] = {
    {.name = "text", .kind = VK_ANY, .flags = kTextFlags, .doc = "the text"}};
const obj_arg_t chunk_args[] = {
    {.name = "text", .kind = VK_ANY, .flags = kTextFlags, .doc = "Lua source text"}};
// A template typed at the prompt arrives as typed, as a logpoint's message
// does, so that its slots are filled once, by the method.
const obj_arg_t template_args[] = {{.name = "text",
                                    .kind = VK_ANY,
                                    .flags = kTextFlags | OBJ_ARG_TEMPLATE,
                                    .doc = "template with ${expr} slots"}};
const obj_arg_t script_args[] = {{.name = "path",
                                  .kind = VK_ANY,
                                  .flags = kTextFlags,
                                  .presentation = VF_PATH,
                                  .doc = "Lua script file"}};
const obj_arg_t usage_args[] = {{.name = "path",
                                 .kind = VK_ANY,
                                 .flags = kTextFlags,
                                 .doc = "object path or command word",
                                 .default_doc = "the root"}};
const obj_arg_t complete_args[] = {
    {.name = "line", .kind = VK_ANY, .flags = kTextFlags, .doc = "the line being typed"},
    {.name = "cursor",
     .kind = VK_ANY,
     .flags = kTextFlags,
     .doc = "byte offset of the cursor",
     .default_doc = "the end of the line"},
    {.name = "detail",
     .kind = VK_ANY,
     .flags = kTextFlags,
     .doc = "candidates as maps with kind and doc",
     .default_doc = "false"},
};

constexpr obj_member_t hidden(obj_member_t m)
{
    m.method_flags |= OBJ_METHOD_HIDDEN;
    return m;
}

const obj_member_t shell_members[] = {
    obj_attr("prompt", "Current shell prompt text", VK_STRING, 0, get_prompt),
    obj_attr("running", "True while the scheduler is running", VK_BOOL, 1, get_running),
    obj_attr("vars", "The script variables as name=value texts", VK_LIST, 0, get_vars),
    obj_attr("keywords", "The reserved words with their syntax", VK_LIST, 0, get_keywords),
    obj_method("lint_members", "Check the documentation of the live tree", nullptr, 0, VK_LIST,
               m_lint_members, "one '<path>: <rule>' line per finding", nullptr,
               OBJ_CATEGORY_INTERNAL),
    obj_method("usage", "Usage of a path or command word", usage_args, 1, VK_ANY, m_usage,
               "the usage map of the path, or an error when it does not resolve"),
    hidden(obj_method("needs_continuation", "Whether the text needs another line", text_args, 1,
                      VK_BOOL, m_needs_continuation)),
    hidden(obj_method("highlight", "Highlighting spans of a line", text_args, 1, VK_LIST,
                      m_highlight)),
    hidden(obj_method("run", "Run one terminal line and return the new prompt", line_args, 1,
                      VK_STRING, m_run)),
    hidden(obj_method("complete", "Completion candidates for a line", complete_args, 3, VK_MAP,
                      m_complete)),
    obj_method("expand", "Fill a template from the script globals", template_args, 1, VK_STRING,
               m_expand),
    obj_method("script_run", "Run a Lua script file", script_args, 1, VK_NONE, m_script_run),
    obj_method("eval", "Run a Lua chunk", chunk_args, 1, VK_NONE, m_eval),
    obj_method("lua", "Run a Lua chunk, printing an expression's results", chunk_args, 1, VK_NONE,
               m_lua),
    hidden(obj_method("interrupt", "Stop the run and interrupt the running script", nullptr, 0,
                      VK_NONE, m_interrupt)),
};

const obj_class_t shell_class = {.name = "Shell",
                                 .members = shell_members,
                                 .count = sizeof shell_members / sizeof shell_members[0],
                                 .doc = "The shell: the terminal's lines, scripts, aliases and "
                                        "commands"};

// ---- Hooks ------------------------------------------------------------------

void complete_hook(value_t *out, const char *line, int cursor)
{
    completion_t r = {};
    complete_line(line ? line : "", cursor, &r);
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
    bool failed = false;
    for (int32_t i = 0; i < r.count && !failed; i++)
        failed = !value_list_append(&items, &n, &cap, val_str(r.texts[i]));
    completion_free(&r);
    *out = val_list(items, n);
    if (failed) {
        value_free(out);
        *out = val_error("meta.complete: out of memory");
    }
}

int usage_command_hook(const char *path, char *out, size_t size)
{
    return shell_command_lookup(path, nullptr, out, size) ? 1 : 0;
}

}  // namespace

void shell_prompt(char *buf, size_t size)
{
    const char *model = system_model_id();
    config_t *m = system_config_peek();
    if (!model || !m)
        std::snprintf(buf, size, "tq> ");
    else if (!m->is_ppc && m->cpu && !scheduler_is_running(system_scheduler_peek()))
        std::snprintf(buf, size, "tq %s @%08X> ", model, cpu_get_pc(m->cpu));
    else
        std::snprintf(buf, size, "tq %s> ", model);
}

int shell_install_hooks(void)
{
    tq_lua_set_error_sink(error_event_send);
    obj_set_complete_hook(complete_hook);
    usage_set_path_hook(usage_command_hook);
    return 0;
}

void shell_nodes_create(config_t *machine)
{
    obj_node_t *shell = root_attach(nullptr, obj_new(&shell_class, machine, "shell"));
    if (!shell)
        return;
    obj_set_order(shell, 60);
    root_attach(shell, obj_new(&alias_class, machine, "alias"));
    root_attach(shell, obj_new(&command_class, machine, "command"));
}
