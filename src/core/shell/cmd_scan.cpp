/*
 * Walks command-line text with plain pointers and reports positions in it instead of building
 * tokens. The quote and bracket helpers carry the path and argument scanners, and parse_cmd_head
 * uses the path scanner to decide the shape of a line. Text that stops inside a string or bracket
 * is ordinary input here, answered with NULL or an open flag.
 */
#include "core/shell/cmd_scan.h"

#include <cstring>

namespace {

const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && scan_is_blank(*p))
        p++;
    return p;
}

// After the closing quote of the string at p (a backslash escapes the next
// byte, or only a quote when quote_only), or NULL when it is not closed.
const char *string_end(const char *p, const char *end, bool quote_only)
{
    // p must be on the opening quote, whose own byte says which one closes the string.
    char quote = *p++;
    while (p < end) {
        if (*p == '\\' && p + 1 < end && (!quote_only || p[1] == quote))
            p += 2;
        else if (*p++ == quote)
            return p;
    }
    return nullptr;
}

// The close character matching the open one at p (quotes and escapes
// honoured, nesting counted), or NULL.
const char *matching_close(const char *p, const char *end, char open, char close)
{
    // p must be on the open character, so that depth is 1 before a close can be met. In "[a[0]]"
    // it goes 1, 2, 1, 0 and the last bracket is the answer.
    int depth = 0;
    while (p < end) {
        if (*p == '"' || *p == '\'') {
            // Brackets inside a string don't count, so the whole string is stepped over.
            p = string_end(p, end, false);
            if (!p)
                return nullptr;
            continue;
        }
        if (*p == open)
            depth++;
        else if (*p == close && --depth == 0)
            return p;
        p++;
    }
    return nullptr;
}

}  // namespace

bool scan_starts(const char *p, const char *end, const char *text)
{
    size_t n = std::strlen(text);
    // The length is compared first, so memcmp never reads past end.
    return (size_t)(end - p) >= n && std::memcmp(p, text, n) == 0;
}

bool scan_is_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool scan_is_ident_start(char c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool scan_is_ident(char c)
{
    return scan_is_ident_start(c) || (c >= '0' && c <= '9');
}

const char *scan_bracket_close(const char *open, const char *end)
{
    return matching_close(open, end, '[', ']');
}

const char *scan_path_end(const char *begin, const char *end)
{
    const char *p = begin;
    if (p < end && *p == '$')
        p++;
    if (p >= end || !scan_is_ident_start(*p))
        return begin;
    while (p < end && scan_is_ident(*p))
        p++;
    for (;;) {
        // A dot counts only with an identifier character behind it, so "a." ends before the dot.
        // Digits may follow it too, which makes "a.0" one path.
        if (p + 1 < end && *p == '.' && scan_is_ident(p[1])) {
            p += 2;
            while (p < end && scan_is_ident(*p))
                p++;
        } else if (p < end && *p == '[') {
            const char *close = scan_bracket_close(p, end);
            if (!close)
                return nullptr;
            p = close + 1;
        } else {
            return p;
        }
    }
}

// Tries the forms in turn: string, curly-quoted text, parenthesised group, "$" path, and otherwise
// a bare word up to the next blank.
const char *scan_arg_end(const char *begin, const char *end, bool *open)
{
    *open = false;
    const char *p = begin;
    if (p < end && scan_is_ident_start(*p)) {
        const char *q = p;
        while (q < end && scan_is_ident(*q))
            q++;
        // Steps over a "name=" prefix, so that in mode="a b" the quoted value is scanned as a
        // string. "==" is a comparison and is left alone.
        if (q < end && *q == '=' && !(q + 1 < end && q[1] == '='))
            p = q + 1;
    }
    if (p >= end)
        return p;
    const char *after = p;
    if (*p == '"' || *p == '\'') {
        // Within single quotes a backslash escapes only the quote; in double quotes it escapes any
        // byte.
        after = string_end(p, end, *p == '\'');
    } else if (scan_starts(p, end, SCAN_CURLY_OPEN)) {
        // Both curly quotes are 3 bytes long, hence the steps of 3. They don't nest and have no
        // escape.
        const char *close = nullptr;
        for (const char *q = p + 3; q < end && !close; q++)
            if (scan_starts(q, end, SCAN_CURLY_CLOSE))
                close = q;
        after = close ? close + 3 : nullptr;
    } else if (*p == '(') {
        after = matching_close(p, end, '(', ')');
        after = after ? after + 1 : nullptr;
    } else if (*p == '$' && (after = scan_path_end(p, end)) != p) {
        // a "$" path, or NULL for an open bracket in it
    } else {
        while (p < end && !scan_is_blank(*p))
            p += *p == '\\' && p + 1 < end ? 2 : 1;
        return p;
    }
    if (!after) {
        *open = true;
        return end;
    }
    return after;
}

void parse_cmd_head(const char *begin, const char *end, cmd_head_t *head)
{
    *head = {};
    // Finds the comment first, since the trimmed end depends on it. The marker must stand outside
    // quotes and at the start or after a blank, so "a--b" holds no comment.
    char quote = 0;
    for (const char *p = begin; p < end; p++) {
        if (quote) {
            if (*p == '\\' && p + 1 < end)
                p++;
            else if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if ((*p == '#' || (*p == '-' && p + 1 < end && p[1] == '-')) &&
                   (p == begin || scan_is_blank(p[-1]))) {
            head->comment = p;
            break;
        }
    }
    const char *stop = head->comment ? head->comment : end;
    const char *b = skip_blanks(begin, stop);
    const char *e = stop;
    while (e > b && scan_is_blank(e[-1]))
        e--;
    head->begin = head->head = head->rest = b;
    head->end = e;
    if (b == e) {
        head->form = FORM_EMPTY;
        return;
    }
    // The fallback for each early return below, and for a path directly followed by "(", which is
    // a call.
    head->form = FORM_EXPR;
    if (!scan_is_ident_start(*b) && !(*b == '$' && b + 1 < e && scan_is_ident_start(b[1])))
        return;
    const char *path_end = scan_path_end(b, e);
    if (!path_end) {
        head->form = FORM_OPEN_PATH;
        head->rest = e;
        return;
    }
    head->head_end = path_end;
    const char *q = skip_blanks(path_end, e);
    if (q < e && *q == '=' && !(q + 1 < e && q[1] == '=')) {
        head->form = FORM_ASSIGN;
        head->eq = q;
        head->rest = skip_blanks(q + 1, e);
    } else if (path_end < e && *path_end == '(') {
        // Keeps FORM_EXPR and lets rest start at the parenthesis.
        head->rest = path_end;
    } else {
        // Also reached when an operator follows the path, as in "a == b" or "a+b"; a caller that
        // needs real arguments must check for a blank after head_end.
        head->form = FORM_COMMAND;
        head->rest = q;
    }
}
