/*
 * Turns an object path into help text for an attribute, a method or a node, and packs it into a
 * map with a method's signature and the position of each argument in it. usage_of_path resolves
 * the path, asks the path hook if that finds nothing, and lets one of three writers append to a
 * shared text buffer. The writers close lines with end_line and pass prose to usage_wrap_text,
 * which continues from the buffer's last line, so the order of appends decides the layout.
 * Allocation failure in that buffer is checked once, after all writing. usage_help_text reduces
 * the map to its text.
 */
#include "core/shell/usage_help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/object/obj_meta.h"
#include "core/object/obj_ref.h"
#include "core/object/usage_hook.h"
#include "core/object/value_format.h"

namespace {

// Limit in characters for wrapped prose and name lists; signatures and argument rows are not
// wrapped.
constexpr int kColumns = 72;
// Bounds only how much of a word is measured. A longer word is still copied whole.
constexpr size_t kWordWidthBytes = 511;
constexpr size_t kPathMax = 512;
constexpr size_t kHookPathMax = 256;
constexpr size_t kArgDocMax = 512;
constexpr uint64_t kShownPresentation = VF_HEX | VF_BIN | VF_PATH;

// UTF-8 characters in the first max bytes of text[0..len).
int char_width(const char *text, size_t len, size_t max = (size_t)-1)
{
    int width = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of "…"
    // count as one column.
    for (size_t i = 0; i < len && i < max; i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80)
            width++;
    return width;
}

void trim_end(textbuf_t *tb, bool newlines)
{
    // Writes a zero over each removed character so the buffer stays terminated.
    while (tb->len > 0 &&
           (tb->buf[tb->len - 1] == ' ' || (newlines && tb->buf[tb->len - 1] == '\n')))
        tb->buf[--tb->len] = 0;
}

// Dropping trailing spaces removes column padding that no text followed. Called on a line that is
// already closed, it adds an empty line, which the writers use to set the doc apart.
void end_line(textbuf_t *tb)
{
    trim_end(tb, false);
    textbuf_append(tb, "\n", 1);
}

void pad_to(textbuf_t *tb, int width, int target)
{
    for (; width < target; width++)
        textbuf_append(tb, " ", 1);
}

// "kind" or "kind, hex" (only hex, bin and path are shown).
void type_text(char *buf, size_t size, uint32_t kind, uint64_t presentation)
{
    // VK_NONE as a declared kind means that no particular kind is required, so it reads "any".
    const char *name = kind == VK_NONE ? "any" : value_kind_name(kind);
    // Masking first keeps other presentation bits from adding a suffix; with no name for the rest,
    // the comma is left out too.
    const char *shown = obj_presentation_name(presentation & kShownPresentation);
    std::snprintf(buf, size, "%s%s%s", name, shown ? ", " : "", shown ? shown : "");
}

void append_value(textbuf_t *tb, const value_t *v)
{
    bool structured = v->kind == VK_LIST || v->kind == VK_MAP;
    value_style(v, structured ? VALUE_STYLE_JSON : VALUE_STYLE_DISPLAY, tb);
}

// A member of the node with the empty path is written as its bare name, without a leading dot.
void append_prefix(textbuf_t *tb, const obj_node_t *node, const obj_member_t *member)
{
    char path[kPathMax];
    obj_path(node, path, sizeof path);
    textbuf_printf(tb, "%s%s%s", path, *path ? "." : "", member->name);
}

void attribute_usage(textbuf_t *tb, obj_ref_t ref)
{
    const obj_member_t *m = ref.member;
    append_prefix(tb, ref.node, m);
    char type[64];
    if (m->value_kind == VK_ENUM)
        std::snprintf(type, sizeof type, "enum");
    else
        type_text(type, sizeof type, m->value_kind, m->presentation);
    textbuf_printf(tb, " : %s%s", type, m->setter ? "" : " (read-only)");
    end_line(tb);
    // A sensitive attribute is not even read, so its value cannot reach the help text. A failed
    // read only omits the " = " line; the rest of the help is still written.
    if (!(m->presentation & VF_SENSITIVE)) {
        value_t v = obj_ref_get(ref);
        if (v.kind != VK_ERROR) {
            textbuf_append_str(tb, " = ");
            append_value(tb, &v);
            end_line(tb);
        }
        value_free(&v);
    }
    if (m->doc && *m->doc) {
        end_line(tb);
        usage_wrap_text(tb, m->doc, 0);
        end_line(tb);
    }
}

// Makes a start and end pair of byte offsets into the signature, with the end exclusive.
value_t span(size_t start, size_t end)
{
    value_t *items = static_cast<value_t *>(std::malloc(2 * sizeof(value_t)));
    if (!items)
        return val_error("usage: out of memory");
    items[0] = val_uint(4, start);
    items[1] = val_uint(4, end);
    return val_list(items, 2);
}

void method_usage(textbuf_t *tb, obj_ref_t ref, value_t *signature, value_t *spans)
{
    const obj_member_t *m = ref.member;
    // The signature is built in its own buffer so that span offsets count from its first byte,
    // whatever tb already holds.
    textbuf_t sig = {};
    append_prefix(&sig, ref.node, m);
    value_t *items = nullptr;
    size_t n = 0, cap = 0;
    for (uint32_t i = 0; m->args && i < m->nargs; i++) {
        const obj_arg_t &a = m->args[i];
        // A rest argument may be absent too, so it gets square brackets as well, as in "[name…]".
        bool optional = a.flags & (OBJ_ARG_OPTIONAL | OBJ_ARG_REST);
        textbuf_append(&sig, " ", 1);
        // Taken after the space, so the span covers the brackets but not the gap. For "cpu.step
        // <n>" the prefix is 8 bytes, the space makes 9, and the span is 9 to 12.
        size_t start = sig.len;
        textbuf_printf(&sig, "%s%s%s", optional ? "[" : "<", a.name ? a.name : "?",
                       (a.flags & OBJ_ARG_REST) ? "…" : "");
        if (a.kind == VK_ENUM && a.enum_values && a.enum_values[0]) {
            // The first choice follows a colon and the others a bar, as in "<mode: a | b>".
            for (size_t k = 0; a.enum_values[k]; k++)
                textbuf_printf(&sig, "%s%s", k ? " | " : ": ", a.enum_values[k]);
        }
        textbuf_append_str(&sig, optional ? "]" : ">");
        value_list_append(&items, &n, &cap, span(start, sig.len));
    }
    textbuf_append_str(tb, sig.buf);
    end_line(tb);
    *signature = val_str(sig.buf);
    *spans = val_list(items, n);
    textbuf_free(&sig);

    if (m->args && m->nargs > 0) {
        // The first pass only measures, since the widest name and type must be known before the
        // first row is written. With names "n" and "count" the name column is 5 + 2 = 7, so "n" is
        // followed by six spaces.
        int name_col = 0, type_col = 0;
        for (uint32_t i = 0; i < m->nargs; i++) {
            const char *name = m->args[i].name ? m->args[i].name : "?";
            int w = char_width(name, std::strlen(name));
            name_col = w > name_col ? w : name_col;
            char type[64];
            type_text(type, sizeof type, m->args[i].kind, m->args[i].presentation);
            int t = (int)std::strlen(type);
            type_col = t > type_col ? t : type_col;
        }
        name_col += 2;
        type_col += 2;
        for (uint32_t i = 0; i < m->nargs; i++) {
            const obj_arg_t &a = m->args[i];
            const char *name = a.name ? a.name : "?";
            textbuf_printf(tb, "  %s", name);
            pad_to(tb, char_width(name, std::strlen(name)), name_col);
            char type[64];
            type_text(type, sizeof type, a.kind, a.presentation);
            textbuf_append_str(tb, type);
            pad_to(tb, (int)std::strlen(type), type_col);
            char doc[kArgDocMax];
            obj_arg_doc_text(&a, doc, sizeof doc);
            textbuf_append_str(tb, doc);
            if (obj_arg_has_default(&a)) {
                textbuf_append_str(tb, " (default ");
                append_value(tb, a.default_value);
                textbuf_append_str(tb, ")");
            }
            end_line(tb);
        }
    }
    if (m->result_doc && *m->result_doc) {
        textbuf_printf(tb, "Returns: %s", m->result_doc);
        end_line(tb);
    }
    for (size_t i = 0; m->examples && m->examples[i]; i++) {
        // Both prefixes are six characters wide, which lines up later examples under the first.
        textbuf_printf(tb, "%s%s", i == 0 ? "e.g.  " : "      ", m->examples[i]);
        end_line(tb);
    }
    if (m->doc && *m->doc) {
        end_line(tb);
        usage_wrap_text(tb, m->doc, 0);
        end_line(tb);
    }
}

// Masks the category out of its argument, so it takes a member's whole flags word as well as a
// node's category.
bool shown(uint16_t category)
{
    return (category & OBJ_CATEGORY_MASK) != OBJ_CATEGORY_INTERNAL;
}

struct name_list {
    textbuf_t text;
};

void add_name(name_list *list, const char *name)
{
    if (list->text.len)
        textbuf_append_str(&list->text, ", ");
    textbuf_append_str(&list->text, name ? name : "");
}

// Callback for obj_foreach_child_sorted; user is the name_list that receives the name.
void add_attached(obj_node_t *, obj_node_t *child, void *user)
{
    if (shown(obj_category(child)))
        add_name(static_cast<name_list *>(user), obj_name(child));
}

void node_usage(textbuf_t *tb, obj_node_t *node)
{
    char path[kPathMax];
    obj_path(node, path, sizeof path);
    textbuf_printf(tb, "%s — %s", *path ? path : "(root)", obj_label(node) ? obj_label(node) : "");
    end_line(tb);
    const char *doc = obj_doc(node);
    if (doc && *doc) {
        usage_wrap_text(tb, doc, 0);
        end_line(tb);
    }
    // The indexes of lists and names must match: 0 attributes, 1 methods, 2 children.
    name_list lists[3] = {};
    const char *const names[3] = {"attributes", "methods", "children"};
    const obj_class_t *cls = obj_class(node);
    for (size_t i = 0; cls && i < cls->count; i++) {
        const obj_member_t &m = cls->members[i];
        if (!shown(m.flags))
            continue;
        if (m.kind == OBJ_MEMBER_ATTR)
            add_name(&lists[0], m.name);
        else if (m.kind == OBJ_MEMBER_METHOD && !(m.method_flags & OBJ_METHOD_HIDDEN))
            add_name(&lists[1], m.name);
        else if (m.kind == OBJ_MEMBER_CHILD)
            add_name(&lists[2], m.name);
    }
    // Runs after the member loop, so children declared by the class come first and attached ones
    // follow in the same list.
    obj_foreach_child_sorted(node, add_attached, &lists[2]);
    bool any = lists[0].text.len || lists[1].text.len || lists[2].text.len;
    if (any)
        end_line(tb);
    for (int i = 0; i < 3; i++) {
        if (lists[i].text.len) {
            textbuf_t line = {};
            textbuf_printf(&line, "%s: %s", names[i], lists[i].text.buf);
            // The indent of 2 applies to continuation lines only; the heading starts at the left
            // edge.
            usage_wrap_text(tb, line.buf, 2);
            end_line(tb);
            textbuf_free(&line);
        }
        textbuf_free(&lists[i].text);
    }
}

// The node whose meta node path.meta names, or NULL.
obj_node_t *described_node(const char *path)
{
    // The extra 8 bytes leave room for ".meta" and the terminator after a path of up to 511 bytes.
    char meta_path[kPathMax + 8];
    std::snprintf(meta_path, sizeof meta_path, "%s%smeta", path, *path ? "." : "");
    obj_ref_t meta = obj_resolve_path(emu(), meta_path);
    // The class check must precede the cast below: only a meta node's data is taken to be the node
    // it describes.
    if (!meta.node || meta.member || obj_class(meta.node) != obj_meta_class())
        return nullptr;
    return static_cast<obj_node_t *>(obj_data(meta.node));
}

// The map takes over spans, so the caller frees the signature and the text buffer afterwards but
// not spans.
value_t make_usage(const char *signature, value_t spans, const char *text)
{
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "signature", val_str(signature));
    value_map_builder_put(b, "arg_spans", spans);
    value_map_builder_put(b, "text", val_str(text));
    return value_map_builder_finish(b);
}

}  // namespace

// Treats each run of spaces, tabs and newlines as one break, so line breaks in the source text are
// not kept. The last line is left open for the caller to end.
void usage_wrap_text(textbuf_t *tb, const char *text, int indent)
{
    if (!text)
        return;
    int line = 0;
    // Finds the current column by measuring what follows the last newline, so text can continue a
    // line already begun.
    if (tb->len) {
        const char *nl = static_cast<const char *>(memrchr(tb->buf, '\n', tb->len));
        size_t start = nl ? (size_t)(nl - tb->buf) + 1 : 0;
        line = char_width(tb->buf + start, tb->len - start);
    }
    bool first = true;
    const char *p = text;
    while (*p) {
        size_t skip = std::strspn(p, " \t\n");
        p += skip;
        if (!*p)
            break;
        size_t len = std::strcspn(p, " \t\n");
        int width = char_width(p, len, kWordWidthBytes);
        // The first word goes exactly where the caller stopped, with no space before it and no
        // wrapping, however wide it is.
        if (first) {
            first = false;
            textbuf_append(tb, p, len);
            line += width;
        } else if (line + 1 + width < kColumns + 1) {
            // The word fits when the line stays within 72 columns: at column 66 a 5-character word
            // ends at 72 and stays, while a 6-character one would reach 73 and moves down.
            textbuf_append(tb, " ", 1);
            textbuf_append(tb, p, len);
            line += 1 + width;
        } else {
            trim_end(tb, false);
            textbuf_append(tb, "\n", 1);
            pad_to(tb, 0, indent);
            textbuf_append(tb, p, len);
            line = indent + width;
        }
        p += len;
    }
}

value_t usage_of_path(const char *path)
{
    if (!path)
        path = "";
    char target[kHookPathMax] = "";
    const char *resolved = path;
    obj_ref_t ref = obj_resolve_path(emu(), path);
    if (!ref.node) {
        // The hook is asked only after the path itself failed, so an object wins over a command of
        // the same name.
        usage_path_hook_fn hook = usage_get_path_hook();
        if (hook && hook(path, target, sizeof target) == 1) {
            resolved = target;
            ref = obj_resolve_path(emu(), target);
        }
    }
    if (!ref.node)
        return val_error("usage: path '%s' did not resolve", path);
    textbuf_t tb = {};
    // Attributes and nodes keep these empty defaults, so the finished map has the same three keys
    // for every kind of path.
    value_t signature = val_str("");
    value_t spans = val_list(nullptr, 0);
    if (ref.member && ref.member->kind == OBJ_MEMBER_ATTR) {
        attribute_usage(&tb, ref);
    } else if (ref.member && ref.member->kind == OBJ_MEMBER_METHOD) {
        // method_usage overwrites the signature without freeing it, so the default is released
        // first.
        value_free(&signature);
        method_usage(&tb, ref, &signature, &spans);
    } else {
        // Plain nodes and child members both come here. A child slot that holds no object has no
        // meta node to find, which gives the error below.
        obj_node_t *node = described_node(resolved);
        if (!node) {
            value_free(&signature);
            value_free(&spans);
            return val_error("usage: '%s' names no object right now", resolved);
        }
        node_usage(&tb, node);
    }
    // Compares pointers, not text: they differ only when the hook supplied the target.
    if (resolved != path) {
        trim_end(&tb, true);
        textbuf_printf(&tb, "\n\n`%s` is a command: it runs %s.", path, target);
    }
    trim_end(&tb, true);
    // One check is enough here because the buffer remembers an earlier failed append.
    if (tb.failed) {
        textbuf_free(&tb);
        value_free(&signature);
        value_free(&spans);
        return val_error("usage: out of memory");
    }
    value_t out = make_usage(signature.s, spans, tb.buf ? tb.buf : "");
    value_free(&signature);
    textbuf_free(&tb);
    return out;
}

void usage_help_text(value_t *out, const char *path)
{
    value_t usage = usage_of_path(path);
    if (usage.kind == VK_ERROR) {
        *out = usage;
        return;
    }
    // text points into the usage map, so the result has to be made before the map is freed.
    const char *text = value_text(value_map_get(&usage, "text"));
    *out = val_str(text ? text : "");
    value_free(&usage);
}
