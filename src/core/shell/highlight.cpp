#include "core/shell/highlight.h"

#include <cstdlib>
#include <cstring>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/shell/alias.h"
#include "core/shell/cmd_scan.h"
#include "core/shell/complete.h"
#include "core/shell/shell_command.h"
#include "core/shell/tq_lua.h"

namespace {

const char kComment[] = "comment";
const char kString[] = "string";
const char kNumber[] = "number";
const char kOperator[] = "operator";
const char kKeyword[] = "keyword";
const char kEnum[] = "enum";
const char kMethod[] = "method";
const char kObject[] = "object";
const char kAttribute[] = "attribute";
const char kUnknown[] = "unknown";
const char kAlias[] = "alias";
const char kVariable[] = "variable";
const char kInterp[] = "interp";

// Path texts grow in a buffer of this size, up to kPathMax characters.
constexpr size_t kPathBuf = 512;
constexpr size_t kPathMax = 509;
constexpr size_t kNameMax = 127;

constexpr const char *kScriptKeywords[] = {"and",   "break", "do",       "else", "elseif", "end",
                                           "false", "for",   "function", "goto", "if",     "in",
                                           "local", "nil",   "not",      "or",   "repeat", "return",
                                           "then",  "true",  "until",    "while"};
constexpr const char *kValueKeywords[] = {"true", "false", "none"};

typedef struct highlight_t {
    const char *line;  // offsets are taken from here
    const char *end;   // the current segment end
    value_t *items;
    size_t count;
    size_t capacity;
    const char *last_class;
    uint32_t last_end;
} highlight_t;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *ident_end(const char *p, const char *end)
{
    while (p < end && scan_is_ident(*p))
        p++;
    return p;
}

template <size_t N>
bool one_of(const char *const (&words)[N], const char *p, const char *q)
{
    size_t n = (size_t)(q - p);
    for (const char *w : words)
        if (std::strlen(w) == n && std::memcmp(w, p, n) == 0)
            return true;
    return false;
}

void span(highlight_t *h, const char *a, const char *b, const char *cls)
{
    if (a >= b)
        return;
    uint32_t start = (uint32_t)(a - h->line), end = (uint32_t)(b - h->line);
    if (h->count && h->last_end == start && std::strcmp(h->last_class, cls) == 0) {
        if (value_t *e = value_map_get(&h->items[h->count - 1], "end"))
            e->u = end;
        h->last_end = end;
        return;
    }
    value_map_builder_t *m = value_map_builder_new();
    value_map_builder_put(m, "start", val_uint(4, start));
    value_map_builder_put(m, "end", val_uint(4, end));
    value_map_builder_put(m, "class", val_str(cls));
    value_t v = value_map_builder_finish(m);
    if (v.kind != VK_MAP || !value_list_append(&h->items, &h->count, &h->capacity, v)) {
        value_free(&v);
        return;
    }
    h->last_class = cls;
    h->last_end = end;
}

// The end of a number: "0b" binary, "0x" hex, else decimal with an optional
// fraction and exponent; "_" may separate digits.
const char *number_end(const char *p, const char *end)
{
    if (p + 2 < end && p[0] == '0' && (p[1] == 'b' || p[1] == 'B') &&
        (p[2] == '0' || p[2] == '1')) {
        p += 2;
        while (p < end && (*p == '0' || *p == '1' || *p == '_'))
            p++;
        return p;
    }
    if (p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        while (p < end && (std::strchr("0123456789abcdefABCDEF_", *p) && *p))
            p++;
        return p;
    }
    while (p < end && (is_digit(*p) || *p == '_'))
        p++;
    if (p + 1 < end && *p == '.' && is_digit(p[1])) {
        p += 2;
        while (p < end && is_digit(*p))
            p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            q++;
        if (q < end && is_digit(*q)) {
            while (q < end && is_digit(*q))
                q++;
            p = q;
        }
    }
    return p;
}

// After a single-quoted string (a backslash escapes only a single quote).
const char *single_quoted_end(const char *p, const char *end)
{
    for (p++; p < end; p++) {
        if (*p == '\\' && p + 1 < end && p[1] == '\'')
            p++;
        else if (*p == '\'')
            return p + 1;
    }
    return end;
}

const char *ref_class(obj_ref_t ref)
{
    if (!ref.node)
        return kUnknown;
    if (ref.member && ref.member->kind == OBJ_MEMBER_ATTR)
        return kAttribute;
    if (ref.member && ref.member->kind == OBJ_MEMBER_METHOD)
        return kMethod;
    return kObject;
}

// What the names of a path's tail show.
enum TailMode { TAIL_RESOLVE, TAIL_UNKNOWN, TAIL_NONE };

struct PathText {
    char text[kPathBuf];
    size_t len;
    TailMode mode;
    obj_ref_t ref;
};

// Appends the bytes (after sep when given) and resolves the longer path; a
// part past the limit ends the resolution.
const char *extend(PathText *path, const char *sep, const char *p, size_t n)
{
    if (path->mode != TAIL_RESOLVE)
        return path->mode == TAIL_NONE ? nullptr : kUnknown;
    if (path->len + n > kPathMax) {
        path->mode = TAIL_UNKNOWN;
        path->ref = {};
        return kUnknown;
    }
    if (sep && path->len)
        path->text[path->len++] = *sep;
    std::memcpy(path->text + path->len, p, n);
    path->len += n;
    path->text[path->len] = 0;
    path->ref = obj_resolve_path(emu(), path->text);
    if (!path->ref.node)
        path->mode = TAIL_UNKNOWN;
    return ref_class(path->ref);
}

const char *hl_value(highlight_t *h, const char *p, const char *end, char stop);

// The ".name" and "[...]" parts after a path's first name.
const char *hl_tail(highlight_t *h, const char *p, const char *end, PathText *path)
{
    for (;;) {
        if (p + 1 < end && *p == '.' && scan_is_ident(p[1])) {
            const char *q = ident_end(p + 1, end);
            if (const char *cls = extend(path, ".", p + 1, (size_t)(q - p - 1)))
                span(h, p + 1, q, cls);
            p = q;
        } else if (p < end && *p == '[') {
            const char *close = scan_bracket_close(p, end);
            if (!close)
                return hl_value(h, p, end, 0);
            span(h, p, p + 1, kOperator);
            hl_value(h, p + 1, close, ']');
            span(h, close, close + 1, kOperator);
            extend(path, nullptr, p, (size_t)(close + 1 - p));
            p = close + 1;
        } else {
            return p;
        }
    }
}

// A path from its first identifier at p; *out receives what it resolved to.
const char *hl_path(highlight_t *h, const char *p, const char *end, obj_ref_t *out)
{
    const char *q = ident_end(p, end);
    PathText path = {};
    path.mode = TAIL_UNKNOWN;
    if ((size_t)(q - p) <= kPathMax) {
        path.mode = TAIL_RESOLVE;
        extend(&path, nullptr, p, (size_t)(q - p));
    }
    if (!path.ref.node && q < end && *q == '(') {
        span(h, p, q, kMethod);
        return q;
    }
    span(h, p, q, ref_class(path.ref));
    q = hl_tail(h, q, end, &path);
    if (out)
        *out = path.mode == TAIL_RESOLVE ? path.ref : obj_ref_t{};
    return q;
}

// "$name" and its tail.
const char *hl_alias(highlight_t *h, const char *p, const char *end)
{
    if (!(p + 1 < end && scan_is_ident_start(p[1]))) {
        span(h, p, p + 1, kOperator);
        return p + 1;
    }
    const char *q = ident_end(p + 1, end);
    size_t n = (size_t)(q - p - 1);
    PathText path = {};
    path.mode = TAIL_NONE;
    if (n <= kNameMax) {
        char name[kNameMax + 1];
        std::memcpy(name, p + 1, n);
        name[n] = 0;
        char target[kPathBuf];
        if (alias_lookup(name, target, sizeof target, nullptr)) {
            path.mode = TAIL_RESOLVE;
            extend(&path, nullptr, target, std::strlen(target));
        }
    }
    span(h, p, q, path.mode == TAIL_NONE ? kVariable : kAlias);
    return hl_tail(h, q, end, &path);
}

bool format_char(char c)
{
    return scan_is_ident(c) || (c && std::strchr("%.-+# ", c));
}

// "${...}" at p inside an interpolated string.
const char *hl_slot(highlight_t *h, const char *p, const char *end)
{
    span(h, p, p + 2, kInterp);
    const char *inside = p + 2, *close = nullptr;
    int depth = 0;
    char quote = 0;
    for (const char *r = inside; r < end && !close; r++) {
        if (quote) {
            if (*r == '\\')
                r++;
            else if (*r == quote)
                quote = 0;
        } else if (*r == '"' || *r == '\'') {
            quote = *r;
        } else if (*r == '{') {
            depth++;
        } else if (*r == '}') {
            if (depth == 0)
                close = r;
            else
                depth--;
        }
    }
    if (!close)
        return hl_value(h, inside, end, 0);
    const char *colon = nullptr;
    depth = 0;
    for (const char *r = inside; r < close; r++) {
        if (*r == '(' || *r == '[')
            depth++;
        else if ((*r == ')' || *r == ']') && depth > 0)
            depth--;
        else if (*r == ':' && depth == 0)
            colon = r;
    }
    bool format = colon && colon + 1 < close;
    for (const char *r = colon ? colon + 1 : close; format && r < close; r++)
        format = format_char(*r);
    if (format) {
        hl_value(h, inside, colon, 0);
        span(h, colon, close, kInterp);
    } else {
        hl_value(h, inside, close, '}');
    }
    span(h, close, close + 1, kInterp);
    return close + 1;
}

// A double-quoted or curly-quoted string with "${...}" slots and "$name".
const char *hl_interp(highlight_t *h, const char *p, const char *end)
{
    bool curly = *p != '"';
    const char *literal = p;
    const char *q = p + (curly ? 3 : 1);
    while (q < end) {
        if (*q == '\\') {
            q = q + 2 < end ? q + 2 : end;
        } else if (curly ? scan_starts(q, end, SCAN_CURLY_CLOSE) : *q == '"') {
            q += curly ? 3 : 1;
            span(h, literal, q, kString);
            return q;
        } else if (*q == '$' && q + 1 < end && q[1] == '{') {
            span(h, literal, q, kString);
            q = literal = hl_slot(h, q, end);
        } else if (*q == '$' && q + 1 < end && scan_is_ident_start(q[1])) {
            span(h, literal, q, kString);
            const char *r = ident_end(q + 1, end);
            span(h, q, r, kVariable);
            q = literal = r;
        } else {
            q++;
        }
    }
    span(h, literal, end, kString);
    return end;
}

bool is_interp_open(const char *p, const char *end)
{
    return *p == '"' || scan_starts(p, end, SCAN_CURLY_OPEN);
}

const char *hl_value(highlight_t *h, const char *p, const char *end, char stop)
{
    int depth = 0;
    while (p < end) {
        char c = *p;
        if (is_space(c)) {
            p++;
            continue;
        }
        if (stop && depth == 0 && (c == stop || c == ')' || c == ']' || c == '}'))
            return p;
        const char *q = p + 1;
        if (c == '\'') {
            q = single_quoted_end(p, end);
            span(h, p, q, kString);
        } else if (is_interp_open(p, end)) {
            q = hl_interp(h, p, end);
        } else if (is_digit(c)) {
            q = number_end(p, end);
            span(h, p, q, kNumber);
        } else if (c == '$') {
            q = hl_alias(h, p, end);
        } else if (scan_is_ident_start(c)) {
            q = ident_end(p, end);
            if (one_of(kValueKeywords, p, q))
                span(h, p, q, kKeyword);
            else
                q = hl_path(h, p, end, nullptr);
        } else if (c == '(' || c == '[' || c == '{') {
            depth++;
            span(h, p, q, kOperator);
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth > 0)
                depth--;
            span(h, p, q, kOperator);
        } else if (std::strchr("+-*/%<>=!&|^~,:?.", c)) {
            span(h, p, q, kOperator);
        }
        p = q;
    }
    return p;
}

bool is_label(const obj_arg_t *arg, const char *p, const char *q)
{
    if (!arg || arg->kind != VK_ENUM || !arg->enum_values)
        return false;
    for (const char *const *l = arg->enum_values; *l; l++)
        if (std::strlen(*l) == (size_t)(q - p) && std::memcmp(*l, p, (size_t)(q - p)) == 0)
            return true;
    return false;
}

// One argument value for arg (NULL when the method has no such argument).
const char *hl_arg_value(highlight_t *h, const char *p, const char *end, const obj_arg_t *arg)
{
    if (p >= end)
        return p;
    if (is_interp_open(p, end))
        return hl_interp(h, p, end);
    if (*p == '$')
        return hl_alias(h, p, end);
    if (*p == '\'') {
        const char *q = single_quoted_end(p, end);
        span(h, p, q, kString);
        return q;
    }
    if (*p == '(') {
        span(h, p, p + 1, kOperator);
        const char *q = hl_value(h, p + 1, end, ')');
        if (q < end && *q == ')') {
            span(h, q, q + 1, kOperator);
            q++;
        }
        return q;
    }
    bool open = false;
    const char *q = scan_arg_end(p, end, &open);
    if (is_digit(*p) && number_end(p, q) == q)
        span(h, p, q, kNumber);
    else if (one_of(kValueKeywords, p, q))
        span(h, p, q, kKeyword);
    else if (is_label(arg, p, q))
        span(h, p, q, kEnum);
    return q > p ? q : p + 1;
}

const obj_arg_t *arg_at(const obj_member_t *method, int index)
{
    return method && index >= 0 ? &method->args[index] : nullptr;
}

void hl_args(highlight_t *h, const char *p, const char *end, const obj_member_t *method)
{
    int positional = 0;
    for (;;) {
        while (p < end && is_space(*p))
            p++;
        if (p >= end)
            return;
        const char *q = scan_is_ident_start(*p) ? ident_end(p, end) : p;
        if (q > p && q < end && *q == '=' && !(q + 1 < end && q[1] == '=')) {
            span(h, p, q, kAttribute);
            span(h, q, q + 1, kOperator);
            int index = method_arg_index(method, -1, p, (size_t)(q - p));
            p = hl_arg_value(h, q + 1, end, arg_at(method, index));
        } else {
            int index = method_arg_index(method, positional++, nullptr, 0);
            p = hl_arg_value(h, p, end, arg_at(method, index));
        }
    }
}

void hl_assign(highlight_t *h, const cmd_head_t &c)
{
    obj_ref_t ref = {};
    if (*c.head == '$')
        hl_alias(h, c.head, c.head_end);
    else
        hl_path(h, c.head, c.head_end, &ref);
    span(h, c.eq, c.eq + 1, kOperator);
    const obj_member_t *m = ref.node ? ref.member : nullptr;
    if (m && m->kind == OBJ_MEMBER_ATTR && m->enum_values) {
        // The trimmed value is one word: a label of the attribute, or a word
        // that is not one (no class then, being neither path nor label).
        const char *q = c.rest;
        while (q < c.end && !scan_is_blank(*q))
            q++;
        if (q == c.end) {
            obj_arg_t labels = {.kind = VK_ENUM, .enum_values = m->enum_values};
            if (is_label(&labels, c.rest, q))
                span(h, c.rest, q, kEnum);
            else if (ident_end(c.rest, q) != q || !scan_is_ident_start(*c.rest))
                hl_value(h, c.rest, c.end, 0);
            return;
        }
    }
    hl_value(h, c.rest, c.end, 0);
}

void hl_command(highlight_t *h, const char *line, const char *end)
{
    while (end > line && (end[-1] == '\r' || end[-1] == '\n'))
        end--;
    cmd_head_t c;
    parse_cmd_head(line, end, &c);
    h->end = c.end;
    switch (c.form) {
    case FORM_ASSIGN:
        hl_assign(h, c);
        break;
    case FORM_COMMAND: {
        const obj_member_t *method = nullptr;
        size_t len = (size_t)(c.head_end - c.head);
        obj_ref_t ref = {};
        if (*c.head == '$') {
            hl_alias(h, c.head, c.head_end);
        } else if (ident_end(c.head, c.head_end) == c.head_end &&
                   shell_word_kind(c.head, len) == 2) {
            span(h, c.head, c.head_end, kMethod);
            char word[64];
            std::memcpy(word, c.head, len);
            word[len] = 0;
            if (shell_command_lookup(word, &ref, nullptr, 0))
                method = ref.member;
        } else {
            hl_path(h, c.head, c.head_end, &ref);
            if (ref.member && ref.member->kind == OBJ_MEMBER_METHOD)
                method = ref.member;
        }
        hl_args(h, c.rest, c.end, method);
        break;
    }
    case FORM_OPEN_PATH:
    case FORM_EXPR:
        hl_value(h, c.begin, c.end, 0);
        break;
    default:
        break;
    }
    if (c.comment)
        span(h, c.comment, end, kComment);
}

// The level of a long bracket "[", "="..., "[" at p and the position after
// it, or -1.
int long_bracket(const char *p, const char *end, const char **after)
{
    if (p >= end || *p != '[')
        return -1;
    const char *q = p + 1;
    while (q < end && *q == '=')
        q++;
    if (q >= end || *q != '[')
        return -1;
    *after = q + 1;
    return (int)(q - p - 1);
}

// After the "]", level "=", "]" closing a long bracket, or end.
const char *long_close(const char *p, const char *end, int level)
{
    for (; p < end; p++) {
        if (*p != ']')
            continue;
        const char *q = p + 1;
        while (q < end && *q == '=')
            q++;
        if (q < end && *q == ']' && q - p - 1 == level)
            return q + 1;
    }
    return end;
}

void hl_script(highlight_t *h, const char *line, const char *end)
{
    char prev = 0;
    const char *p = line;
    while (p < end) {
        char c = *p;
        if (is_space(c)) {
            p++;
            continue;
        }
        const char *q = p + 1, *open = nullptr;
        int level = 0;
        if (c == '"' || c == '\'') {
            while (q < end && *q != c && *q != '\n')
                q += *q == '\\' && q + 1 < end ? 2 : 1;
            if (q < end && *q == c)
                q++;
            span(h, p, q, kString);
        } else if (c == '-' && p + 1 < end && p[1] == '-') {
            if ((level = long_bracket(p + 2, end, &open)) >= 0) {
                q = long_close(open, end, level);
            } else {
                q = p + 2;
                while (q < end && *q != '\n')
                    q++;
            }
            span(h, p, q, kComment);
        } else if ((level = long_bracket(p, end, &open)) >= 0) {
            q = long_close(open, end, level);
            span(h, p, q, kString);
        } else if (is_digit(c) || (c == '.' && p + 1 < end && is_digit(p[1]))) {
            q = number_end(p, end);
            span(h, p, q, kNumber);
        } else if (c == '$' && p + 1 < end && scan_is_ident_start(p[1])) {
            q = hl_alias(h, p, end);
        } else if (scan_is_ident_start(c)) {
            q = ident_end(p, end);
            if (one_of(kScriptKeywords, p, q)) {
                span(h, p, q, kKeyword);
            } else if ((size_t)(q - p) <= kNameMax && prev != '.' && prev != ':') {
                char name[kNameMax + 1];
                std::memcpy(name, p, (size_t)(q - p));
                name[q - p] = 0;
                obj_ref_t ref = obj_resolve_path(emu(), name);
                if (ref.node && (!ref.member || ref.member->kind == OBJ_MEMBER_CHILD))
                    q = hl_path(h, p, end, nullptr);
            }
        } else if (std::strchr("+-*/%^#&~|<>=(){}[];:,.", c)) {
            span(h, p, q, kOperator);
        }
        prev = q[-1];
        p = q;
    }
}

}  // namespace

void highlight_line(value_t *result, const char *line)
{
    if (!line)
        line = "";
    highlight_t h = {};
    h.line = line;
    h.end = line + std::strlen(line);
    if (tq_lua_is_command(line))
        hl_command(&h, line, h.end);
    else
        hl_script(&h, line, h.end);
    *result = val_list(h.items, h.count);
}
