// The interactive shell on a terminal: libedit reads and edits the lines
// (history, emacs keys), and while it waits for a key the machine runs its
// frames at the emulated rate. Each line goes to the engine's shell, which
// answers with the next prompt; tab asks it for completions, and the line is
// shown in the colours of its syntax classes whenever the user pauses.
#include <histedit.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "headless.h"

namespace {

constexpr double kFrameSeconds = 0.01662510390689942;  // 1/60.15

struct terminal_t {
    const engine_t *e = nullptr;
    frame_fn on_frame = nullptr;
    void *user = nullptr;
    EditLine *el = nullptr;
    bool running = false;  // the guest's scheduler runs
    bool quit = false;
    bool continuing = false;  // reading the rest of an unfinished chunk
    std::string prompt = "tq> ";
    double next_frame = 0;
    mbstate_t mb = {};
    std::string painted;  // the line as last coloured on the screen
};

terminal_t *g_term = nullptr;  // libedit's callbacks take no user pointer

double now_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

bool read_bool(const engine_t &e, const char *path)
{
    tree_answer_t a = tree_call(e, path);
    return a.ok && a.value == "true";
}

std::string read_text(const engine_t &e, const char *path)
{
    tree_answer_t a = tree_call(e, path);
    json_doc_t doc(a.value);
    return a.ok && doc.ok && doc.root.kind == VK_STRING ? doc.root.s : "";
}

void refresh_state(terminal_t *t)
{
    t->running = read_bool(*t->e, "shell.running");
    std::string p = read_text(*t->e, "shell.prompt");
    if (!p.empty())
        t->prompt = p;
}

const char *prompt_fn(EditLine *)
{
    return g_term->continuing ? "... " : g_term->prompt.c_str();
}

// One frame when the guest runs and one is due; a guest that stops (a
// breakpoint, a stop line) brings the prompt up to date.
void tick(terminal_t *t)
{
    if (!t->running)
        return;
    double now = now_seconds();
    if (now < t->next_frame)
        return;
    t->next_frame = (now - t->next_frame > 0.25 ? now : t->next_frame) + kFrameSeconds;
    (void)t->e->t->run_frame(t->e->ctx, kFrameSeconds);
    if (t->on_frame)
        t->on_frame(t->user);
    flush_output(stdout);
    if (!read_bool(*t->e, "shell.running")) {
        refresh_state(t);
        el_set(t->el, EL_REFRESH);
        t->painted.clear();
    }
}

void interrupt(terminal_t *t)
{
    g_interrupt = 0;
    (void)tree_call(*t->e, "shell.interrupt");
    refresh_state(t);
    std::fputs("^C\n", stdout);
    el_set(t->el, EL_REFRESH);
    t->painted.clear();
}

void paint_line(terminal_t *t);

// libedit's character source: the keys typed, with frames run between them.
int getc_fn(EditLine *, wchar_t *out)
{
    terminal_t *t = g_term;
    for (;;) {
        if (g_stop_signal || t->quit)
            return 0;
        if (g_interrupt)
            interrupt(t);
        int wait = -1;
        if (t->running) {
            double left = t->next_frame - now_seconds();
            wait = left <= 0 ? 0 : (int)(left * 1000) + 1;
        }
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        int n = poll(&p, 1, 0);
        if (n == 0) {
            // Nothing typed ahead: colour the line while the user looks at it.
            paint_line(t);
            n = poll(&p, 1, wait);
        }
        if (n < 0 && errno != EINTR)
            return -1;
        if (n > 0) {
            char c;
            ssize_t got = read(STDIN_FILENO, &c, 1);
            if (got == 0)
                return 0;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return -1;
            }
            wchar_t w;
            size_t r = mbrtowc(&w, &c, 1, &t->mb);
            if (r == (size_t)-2)
                continue;  // more bytes of one character to come
            if (r == (size_t)-1) {
                t->mb = {};
                continue;
            }
            *out = w;
            return 1;
        }
        tick(t);
    }
}

int terminal_columns(void)
{
    winsize ws;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col ? ws.ws_col : 80;
}

// Prints the candidates in columns below the line.
void list_candidates(const std::vector<std::string> &texts)
{
    size_t width = 0;
    for (const std::string &s : texts)
        width = s.size() > width ? s.size() : width;
    width += 2;
    size_t per_row = (size_t)terminal_columns() / width;
    if (per_row == 0)
        per_row = 1;
    std::fputc('\n', stdout);
    for (size_t i = 0; i < texts.size(); i++) {
        std::fprintf(stdout, "%-*s", (int)width, texts[i].c_str());
        if ((i + 1) % per_row == 0 || i + 1 == texts.size())
            std::fputc('\n', stdout);
    }
}

// The signature of the method the cursor is in, or "".
std::string usage_signature(const engine_t &e, const value_t *context)
{
    std::string method = text_of(context, "method");
    if (method.empty())
        return "";
    tree_answer_t a = tree_call(e, "shell.usage", {json_string(method)});
    json_doc_t doc(a.value);
    return a.ok ? text_of(doc.get(), "signature") : "";
}

// The quote character of a string still open at the end of text, else 0.
char open_quote(const std::string &text)
{
    char quote = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (quote && text[i] == '\\')
            i++;
        else if (quote && text[i] == quote)
            quote = 0;
        else if (!quote && (text[i] == '"' || text[i] == '\''))
            quote = text[i];
    }
    return quote;
}

unsigned char complete_fn(EditLine *el, int)
{
    terminal_t *t = g_term;
    const LineInfo *li = el_line(el);
    std::string line(li->buffer, (size_t)(li->cursor - li->buffer));
    tree_answer_t a = tree_call(*t->e, "shell.complete",
                                {json_string(line), std::to_string(line.size()), "true"});
    json_doc_t doc(a.value);
    if (!a.ok || !doc.ok)
        return CC_REFRESH_BEEP;
    std::vector<std::string> texts, kinds;
    for (const value_t *c : items_of(&doc.root, "candidates")) {
        texts.push_back(text_of(c, "text"));
        kinds.push_back(text_of(c, "kind"));
    }
    const value_t *span = value_map_get(&doc.root, "span");
    const value_t *start_v = span ? value_map_get(span, "start") : nullptr;
    size_t start = start_v && (start_v->kind == VK_INT || start_v->kind == VK_UINT)
                       ? (size_t)start_v->i
                       : line.size();
    if (start > line.size())
        start = line.size();
    std::string word = line.substr(start);
    if (texts.empty()) {
        std::string sig = usage_signature(*t->e, value_map_get(&doc.root, "context"));
        if (sig.empty())
            return CC_REFRESH_BEEP;
        std::fprintf(stdout, "\n%s\n", sig.c_str());
        return CC_REDISPLAY;
    }
    std::string common = texts[0];
    for (const std::string &s : texts) {
        size_t n = 0;
        while (n < common.size() && n < s.size() && common[n] == s[n])
            n++;
        common.resize(n);
    }
    // A whole word is followed by a blank; a file name in an open string
    // closes the string first; a folder stays open for the name inside it.
    char quote = open_quote(line.substr(0, start));
    if (texts.size() == 1 &&
        (kinds[0] == "method" || kinds[0] == "keyword" || kinds[0] == "value") &&
        (common.empty() || common.back() != '/'))
        common += quote ? std::string(1, quote) + " " : " ";
    if (common.size() > word.size() && common.compare(0, word.size(), word) == 0) {
        el_insertstr(el, common.c_str() + word.size());
        return CC_REFRESH;
    }
    if (common.size() > word.size() || common != word) {
        el_deletestr(el, (int)word.size());
        el_insertstr(el, common.c_str());
        return CC_REFRESH;
    }
    if (texts.size() == 1)
        return CC_REFRESH;
    list_candidates(texts);
    return CC_REDISPLAY;
}

// The SGR colour of a syntax class; "" leaves the text as it is.
const char *class_colour(const std::string &c)
{
    static const struct {
        const char *name, *sgr;
    } colours[] = {
        {"comment", "90"}, {"string", "32"}, {"number", "36"},   {"keyword", "35"},
        {"enum", "36"},    {"method", "33"}, {"object", "34"},   {"attribute", "36"},
        {"unknown", "31"}, {"alias", "35"},  {"variable", "35"}, {"interp", "33"},
    };
    for (const auto &entry : colours)
        if (c == entry.name)
            return entry.sgr;
    return "";
}

// The line in the colours of its syntax classes; "" when it cannot be shown
// so in place (not a terminal, more than one row, other than ASCII).
std::string coloured(terminal_t *t, const std::string &prompt, const std::string &line)
{
    if (line.empty() || !isatty(STDOUT_FILENO) ||
        (int)(prompt.size() + line.size()) >= terminal_columns())
        return "";
    for (unsigned char c : line)
        if (c < 0x20 || c >= 0x7F)
            return "";
    tree_answer_t a = tree_call(*t->e, "shell.highlight", {json_string(line)});
    json_doc_t doc(a.value);
    if (!a.ok || !doc.ok || doc.root.kind != VK_LIST)
        return "";
    std::string out;
    size_t at = 0;
    for (uint64_t i = 0; i < doc.root.list.count; i++) {
        const value_t *span = &doc.root.list.items[i];
        const value_t *s = value_map_get(span, "start"), *e = value_map_get(span, "end");
        if (!s || !e)
            continue;
        size_t from = (size_t)s->i, to = (size_t)e->i;
        if (from < at || to > line.size() || from > to)
            continue;
        out += line.substr(at, from - at);
        const char *sgr = class_colour(text_of(span, "class"));
        out += *sgr ? std::string("\x1b[") + sgr + "m" + line.substr(from, to - from) + "\x1b[0m"
                    : line.substr(from, to - from);
        at = to;
    }
    return out + line.substr(at);
}

// Colours the line being edited in place; libedit keeps the same characters
// at the same places, so its own redrawing stays right.
void paint_line(terminal_t *t)
{
    const LineInfo *li = el_line(t->el);
    std::string line(li->buffer, (size_t)(li->lastchar - li->buffer));
    size_t cursor = (size_t)(li->cursor - li->buffer);
    std::string prompt = prompt_fn(t->el);
    std::string key = prompt + '\0' + line + '\0' + std::to_string(cursor);
    if (key == t->painted)
        return;
    t->painted = key;
    std::string text = coloured(t, prompt, line);
    if (text.empty())
        return;
    std::string out = "\r" + prompt + text + "\r";
    if (prompt.size() + cursor)
        out += "\x1b[" + std::to_string(prompt.size() + cursor) + "C";
    std::fputs(out.c_str(), stdout);
    flush_output(stdout);
}

// Whether standard input is a terminal that has hung up (closed, or its
// connection dropped): it then polls as hung up for good.
bool terminal_hung_up(void)
{
    if (!isatty(STDIN_FILENO))
        return false;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

// Shows the accepted line again in place, coloured by its syntax classes.
void show_highlighted(terminal_t *t, const std::string &prompt, const std::string &line)
{
    std::string text = coloured(t, prompt, line);
    if (!text.empty())
        std::fprintf(stdout, "\x1b[1A\r%s%s\x1b[K\n", prompt.c_str(), text.c_str());
}

// Runs one complete chunk; false when the program is to end.
bool run_line(terminal_t *t, const std::string &line)
{
    tree_answer_t a = engine_run(*t->e, "shell.run", json_string(line));
    flush_output(stdout);
    if (a.quit)
        return false;
    refresh_state(t);
    return true;
}

}  // namespace

bool terminal_run(const engine_t &e, frame_fn on_frame, void *user)
{
    terminal_t t;
    t.e = &e;
    t.on_frame = on_frame;
    t.user = user;
    g_term = &t;
    t.el = el_init("tovalune-headless", stdin, stdout, stderr);
    if (!t.el)
        return false;
    HistoryW *history = history_winit();
    HistEventW ev;
    history_w(history, &ev, H_SETSIZE, 1000);
    history_w(history, &ev, H_SETUNIQUE, 1);
    el_wset(t.el, EL_HIST, history_w, history);
    el_set(t.el, EL_EDITOR, "emacs");
    el_set(t.el, EL_PROMPT, prompt_fn);
    el_set(t.el, EL_GETCFN, getc_fn);
    el_set(t.el, EL_ADDFN, "tq-complete", "Complete the word at the cursor", complete_fn);
    el_set(t.el, EL_BIND, "^I", "tq-complete", nullptr);
    refresh_state(&t);
    t.next_frame = now_seconds();

    std::string chunk;
    while (!t.quit) {
        int count = 0;
        const char *got = el_gets(t.el, &count);
        std::string shown = prompt_fn(t.el);  // as redrawn while the line was read
        if (!got || count <= 0) {
            // A terminal that hangs up reads as its end a moment before its
            // SIGHUP arrives: that end is the hang-up, not the user's quit.
            if (!g_stop_signal && terminal_hung_up())
                g_stop_signal = SIGHUP;
            if (g_stop_signal)
                break;
            std::fputc('\n', stdout);  // end of input: leave as quit does
            break;
        }
        std::string line(got, (size_t)count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        show_highlighted(&t, shown, line);
        t.painted.clear();
        chunk += chunk.empty() ? line : "\n" + line;
        if (chunk.find_first_not_of(" \t") == std::string::npos) {
            chunk.clear();
            continue;
        }
        if (tree_call(e, "shell.needs_continuation", {json_string(chunk)}).value == "true") {
            t.continuing = true;
            continue;
        }
        t.continuing = false;
        HistEventW hev;
        std::wstring wide(chunk.size(), L'\0');
        size_t n = mbstowcs(&wide[0], chunk.c_str(), wide.size());
        if (n != (size_t)-1) {
            wide.resize(n);
            history_w(history, &hev, H_ENTER, wide.c_str());
        }
        t.quit = !run_line(&t, chunk);
        chunk.clear();
    }
    el_end(t.el);
    history_wend(history);
    g_term = nullptr;
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
// libedit keeps the copies (wcsdup) of the name and help text of a function
// a program adds to it past el_end: not this program's to free. Nothing else
// in the program calls wcsdup.
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:wcsdup\n";
}
#endif
