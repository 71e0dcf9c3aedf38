#include "core/object/error_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_request.h"

namespace {

// Longest file name kept by the capped report.
constexpr size_t capped_file_limit = 256;
// The cap of the report the reporter falls back to.
constexpr size_t reporter_cap = 512;

// The message of the last report (error_report_last); the shell runs on the
// engine's one thread.
std::string last_message;

// A string value holding the first n bytes of text (cut to limit when limit
// is not 0); false when memory runs out.
bool piece_value(value_t *out, const char *text, size_t n, size_t limit)
{
    if (limit && n > limit)
        n = limit;
    char *copy = strndup(text, n);
    if (!copy)
        return false;
    *out = value_take_string(copy);
    return true;
}

bool text_value(value_t *out, const char *text, size_t limit)
{
    if (!text)
        text = "";
    return piece_value(out, text, std::strlen(text), limit);
}

// The text split at line feeds; a trailing line feed makes no empty last line.
bool lines_value(value_t *out, const char *text, size_t limit)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    for (const char *p = text ? text : ""; *p;) {
        const char *lf = std::strchr(p, '\n');
        size_t n = lf ? static_cast<size_t>(lf - p) : std::strlen(p);
        value_t line;
        bool ok =
            piece_value(&line, p, n, limit) && value_list_append(&items, &count, &capacity, line);
        if (!ok) {
            for (size_t i = 0; i < count; i++)
                value_free(&items[i]);
            std::free(items);
            return false;
        }
        p += n + (lf ? 1 : 0);
    }
    *out = val_list(items, count);
    return true;
}

}  // namespace

void value_error_object(value_t *out, const char *file, int line, const char *message,
                        const char *text, size_t cap)
{
    if (!out)
        return;
    value_map_builder_t *b = value_map_builder_new();
    value_t file_v, message_v, lines_v;
    bool ok = b != nullptr;
    // Each piece is made only while the previous ones succeeded, and the
    // builder consumes what was made.
    if (ok && (ok = text_value(&file_v, file, cap ? capped_file_limit : 0)))
        value_map_builder_put(b, "file", file_v);
    if (ok)
        value_map_builder_put(b, "line", val_int(line));
    if (ok && (ok = text_value(&message_v, message, cap)))
        value_map_builder_put(b, "message", message_v);
    if (ok && (ok = lines_value(&lines_v, text, cap)))
        value_map_builder_put(b, "lines", lines_v);
    if (ok && cap)
        value_map_builder_put(b, "truncated", val_bool(1));
    value_t report = value_map_builder_finish(b);
    if (!ok) {
        value_free(&report);
        report = val_error("error report: out of memory");
    }
    *out = report;
}

void error_event_send(const char *file, int line, const char *message, const char *text)
{
    last_message = message ? message : "";
    value_t whole, capped;
    value_error_object(&whole, file, line, message, text, 0);
    value_error_object(&capped, file, line, message, text, reporter_cap);
    bool used_capped = false;
    bool sent = host_event_emit("error", &whole, &capped, &used_capped);
    // The host saw nothing, or only a shortened report: keep the full text
    // where a person can read it.
    if ((!sent || used_capped) && text && *text) {
        std::fputs(text, stderr);
        if (text[std::strlen(text) - 1] != '\n')
            std::fputc('\n', stderr);
    }
    value_free(&whole);
    value_free(&capped);
}

const char *error_report_last(void)
{
    return last_message.c_str();
}

void error_report_forget(void)
{
    last_message.clear();
}
