// JSON helpers and the object tree as the headless host reaches it: through
// the plug-in's string command "emu.shell.call", answered by the event
// "emu_shell_result".
#include <atomic>
#include <cstdio>

#include "headless.h"

volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_interrupt = 0;

namespace {

// The instance engine_run runs on while it runs; the signal handlers read it.
std::atomic<const engine_t *> g_running{nullptr};
// A lock taken inside a handler could wait forever on the very thread the signal stopped.
static_assert(std::atomic<const engine_t *>::is_always_lock_free, "read by signal handlers");

void interrupt_engine(const engine_t *e)
{
    // The one string command the library takes from a signal handler.
    (void)e->t->string_command(e->ctx, "emu.shell.interrupt", "");
}

}  // namespace

void engine_run_interrupt(void)
{
    // Loaded once, so the null test and the call see the same pointer; with no engine_run under
    // way it is null and nothing is sent.
    if (const engine_t *e = g_running)
        interrupt_engine(e);
}

tree_answer_t engine_run(const engine_t &e, const std::string &path, const std::string &json_arg)
{
    // Published before the flags are tested: a signal landing between the two steps then finds the
    // engine through g_running, where the reverse order would lose it.
    g_running = &e;
    // A signal that came just before the line started still ends it.
    if (g_stop_signal || g_interrupt > 0)
        interrupt_engine(&e);
    tree_answer_t a = tree_call(e, path, {json_arg});
    g_running = nullptr;
    return a;
}

json_doc_t::json_doc_t(const std::string &text)
{
    // Empty text counts as a failed parse, and ok also tells the destructor whether root holds
    // anything to free.
    ok = !text.empty() && json_parse(text.c_str(), &root, nullptr, 0);
}

json_doc_t::~json_doc_t()
{
    if (ok)
        value_free(&root);
}

std::string text_of(const value_t *map, const char *key)
{
    const value_t *v = map && map->kind == VK_MAP ? value_map_get(map, key) : nullptr;
    return v && v->kind == VK_STRING ? v->s : "";
}

// The pointers lead into the map's own storage, so they are good only while the document that owns
// it lives. A missing key or a value that is not a list gives an empty vector.
std::vector<const value_t *> items_of(const value_t *map, const char *key)
{
    std::vector<const value_t *> out;
    const value_t *v = map && map->kind == VK_MAP ? value_map_get(map, key) : nullptr;
    if (v && v->kind == VK_LIST)
        for (uint64_t i = 0; i < v->list.count; i++)
            out.push_back(&v->list.items[i]);
    return out;
}

void json_text(std::string *out, const std::string &text)
{
    out->push_back('"');
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20; they pass through
    // unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back((char)c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            *out += esc;
        } else {
            out->push_back((char)c);
        }
    }
    out->push_back('"');
}

std::string json_string(const std::string &text)
{
    std::string out;
    json_text(&out, text);
    return out;
}

// Each argument must already be JSON text, as json_string makes it, because it is pasted in as is:
// path "shell.usage" with argument "\"run\"" sends ["shell.usage","run"].
tree_answer_t tree_call(const engine_t &e, const std::string &path,
                        const std::vector<std::string> &json_args)
{
    std::string request = "[";
    request += json_string(path);
    for (const std::string &arg : json_args) {
        request += ',';
        request += arg;
    }
    request += "]";
    // Emptied first, so that a call nobody answers fails the parse below instead of returning the
    // previous answer.
    e.host->shell.clear();
    (void)e.t->string_command(e.ctx, "emu.shell.call", request.c_str());
    tree_answer_t a;
    json_doc_t doc(e.host->shell);
    if (!doc.ok || doc.root.kind != VK_MAP) {
        a.error = "the library does not answer shell calls";
        return a;
    }
    const value_t *ok = value_map_get(&doc.root, "ok");
    const value_t *quit = value_map_get(&doc.root, "quit");
    a.ok = ok && value_truthy(ok);
    a.quit = quit && value_truthy(quit);
    a.error = text_of(&doc.root, "error");
    a.reason = text_of(&doc.root, "reason");
    // The value's own JSON text: the answer is {"ok":true,"value":...,"quit":...}.
    const std::string &text = e.host->shell;
    const std::string head = "{\"ok\":true,\"value\":", tail_true = ",\"quit\":true}",
                      tail_false = ",\"quit\":false}";
    // For {"ok":true,"value":42,"quit":false} the head takes 19 characters and the tail 14 of 35,
    // leaving "42". An answer laid out otherwise keeps ok but has an empty value.
    if (a.ok && text.rfind(head, 0) == 0) {
        size_t tail = a.quit ? tail_true.size() : tail_false.size();
        // Keeps the unsigned subtraction from wrapping on a short answer.
        if (text.size() >= head.size() + tail)
            a.value = text.substr(head.size(), text.size() - head.size() - tail);
    }
    return a;
}
