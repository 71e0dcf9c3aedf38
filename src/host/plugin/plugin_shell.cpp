// The shell of the object tree as a host reaches it through the string
// commands: "emu.shell.call" takes a JSON array [method path, arguments...]
// (for instance ["shell.run", "step 3"] or ["shell.complete", "mach"]), calls
// the method (or, given an attribute's path alone, reads it) and answers with the event "emu_shell_result": {"ok": true,
// "value": the result as JSON, "quit": whether the call asked to leave} or
// {"ok": false, "error": the message, "reason": the message of the last
// script error reported during the call, when there was one (the shell's
// "command failed" says only that a line failed)}. Whatever the shell prints goes to the
// process's standard output and error, as on every host without a request
// channel.
#include <cstring>
#include <string>

#include "core/object/error_report.h"
#include "core/object/json.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/value_format.h"
#include "host/platform.h"
#include "host/plugin/plugin.h"

namespace {

void answer(plugin_ctx_t *ctx, const value_t *result, bool quit)
{
    textbuf_t tb = {};
    if (result->kind == VK_ERROR) {
        textbuf_append_str(&tb, "{\"ok\":false,\"error\":");
        json_write_string(&tb, result->err);
        if (*error_report_last()) {
            textbuf_append_str(&tb, ",\"reason\":");
            json_write_string(&tb, error_report_last());
        }
    } else {
        textbuf_append_str(&tb, "{\"ok\":true,\"value\":");
        value_style(result, VALUE_STYLE_JSON, &tb);
    }
    textbuf_append_str(&tb, quit ? ",\"quit\":true}" : ",\"quit\":false}");
    char *text = textbuf_take(&tb);
    plugin_send_event(ctx, "emu_shell_result", text ? text : "{\"ok\":false}");
    std::free(text);
}

}  // namespace

int plugin_shell_call(plugin_ctx_t *ctx, const char *request)
{
    error_report_forget();
    value_t doc = {};
    char reason[128];
    value_t result = {};
    if (!json_parse(request, &doc, reason, sizeof reason)) {
        result = val_error("emu.shell.call: %s", reason);
    } else if (doc.kind != VK_LIST || doc.list.count == 0 || doc.list.items[0].kind != VK_STRING) {
        result = val_error("emu.shell.call: expected [method path, arguments...]");
    } else {
        const char *path = doc.list.items[0].s;
        obj_ref_t ref = obj_resolve_path(emu(), path);
        bool method = ref.node && ref.member && ref.member->kind == OBJ_MEMBER_METHOD;
        if (!method && ref.node && ref.member && doc.list.count == 1) {
            result = obj_ref_get(ref);  // an attribute read
        } else if (!method) {
            result = val_error("emu.shell.call: '%s' is not a method", path);
        } else {
            platform_quit_arm(true);
            result = obj_call(ref, (int)doc.list.count - 1, doc.list.items + 1);
        }
    }
    bool quit = platform_quit_asked();
    platform_quit_arm(false);
    answer(ctx, &result, quit);
    bool ok = result.kind != VK_ERROR;
    value_free(&result);
    if (doc.kind != VK_NONE)
        value_free(&doc);
    return ok ? 0 : -1;
}
