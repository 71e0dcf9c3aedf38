#include "core/shell/result_print.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/value_format.h"
#include "core/system.h"
#include "host/host_request.h"

namespace {

constexpr size_t kNameColumnMax = 24;
constexpr size_t kTableColumns = 12;
constexpr size_t kCellBuffer = 48;
constexpr const char *kSensitive = "<sensitive>";

bool sensitive(const value_t *v)
{
    return v && (v->flags & VF_SENSITIVE);
}

void console_write(const textbuf_t &tb)
{
    if (tb.len)
        system_printf("%s", tb.buf);
}

// The name padded to width, or cut to width - 1 bytes and "…" when longer.
void append_name(textbuf_t *tb, const char *name, size_t width)
{
    if (std::strlen(name) > width)
        textbuf_printf(tb, "%.*s…", (int)width - 1, name);
    else
        textbuf_printf(tb, "%-*s", (int)width, name);
}

bool table_column(const obj_member_t *m)
{
    return m->kind == OBJ_MEMBER_ATTR && m->name && m->getter;
}

// The class every item shares when the list qualifies for a table, else NULL.
const obj_class_t *table_class(const value_t *list)
{
    if (list->list.count == 0)
        return nullptr;
    const obj_class_t *cls = nullptr;
    for (uint64_t i = 0; i < list->list.count; i++) {
        const value_t &item = list->list.items[i];
        if (item.kind != VK_OBJECT || !item.obj || !obj_class(item.obj))
            return nullptr;
        if (cls && obj_class(item.obj) != cls)
            return nullptr;
        cls = obj_class(item.obj);
    }
    return cls->count ? cls : nullptr;
}

// A table of the class's attributes, one row per item; false when the class
// has no attribute to show.
bool print_table(const value_t *list, const obj_class_t *cls, textbuf_t *tb)
{
    const obj_member_t *cols[kTableColumns];
    size_t ncols = 0;
    for (size_t i = 0; i < cls->count && ncols < kTableColumns; i++)
        if (table_column(&cls->members[i]))
            cols[ncols++] = &cls->members[i];
    if (ncols == 0)
        return false;
    size_t rows = list->list.count;
    auto *cells = new (std::nothrow) char[rows * ncols][kCellBuffer];
    if (!cells)
        return false;
    size_t width[kTableColumns];
    for (size_t c = 0; c < ncols; c++)
        width[c] = std::strlen(cols[c]->name);
    for (size_t r = 0; r < rows; r++)
        for (size_t c = 0; c < ncols; c++) {
            value_t v = obj_get_attribute(list->list.items[r].obj, cols[c]);
            char *cell = cells[r * ncols + c];
            if (sensitive(&v))
                std::snprintf(cell, kCellBuffer, "%s", kSensitive);
            else
                value_format(&v, VALUE_STYLE_CELL, cell, kCellBuffer);
            value_free(&v);
            width[c] = std::max(width[c], std::strlen(cell));
        }
    for (size_t r = 0; r <= rows; r++) {
        for (size_t c = 0; c < ncols; c++) {
            const char *text = r == 0 ? cols[c]->name : cells[(r - 1) * ncols + c];
            textbuf_printf(tb, "%s%-*s", c ? "  " : "", (int)width[c], text);
        }
        textbuf_append_str(tb, "\n");
    }
    delete[] cells;
    return true;
}

void print_list(const value_t *list, textbuf_t *tb)
{
    const obj_class_t *cls = table_class(list);
    if (cls && print_table(list, cls, tb))
        return;
    textbuf_append_str(tb, "[");
    for (uint64_t i = 0; i < list->list.count; i++) {
        if (i)
            textbuf_append_str(tb, ", ");
        shell_inline_text(&list->list.items[i], tb);
    }
    textbuf_append_str(tb, "]\n");
}

void print_map(const value_t *map, textbuf_t *tb)
{
    size_t width = 0;
    for (uint64_t i = 0; i < map->map.count; i++)
        width = std::max(width, std::strlen(map->map.entries[i].key));
    width = std::min(width, kNameColumnMax);
    for (uint64_t i = 0; i < map->map.count; i++) {
        append_name(tb, map->map.entries[i].key, width);
        textbuf_append_str(tb, " : ");
        shell_inline_text(&map->map.entries[i].value, tb);
        textbuf_append_str(tb, "\n");
    }
}

void print_object(obj_node_t *node, textbuf_t *tb)
{
    if (!node)
        return;
    const obj_class_t *cls = obj_class(node);
    if (!cls || !cls->count) {
        const char *name = cls && cls->name ? cls->name : "object";
        textbuf_printf(tb, "<%s:%s>\n", name, obj_name(node) ? obj_name(node) : "");
        return;
    }
    size_t width = 0;
    for (size_t i = 0; i < cls->count; i++) {
        const obj_member_t &m = cls->members[i];
        if (m.name && m.kind != OBJ_MEMBER_METHOD)
            width = std::max(width, std::strlen(m.name));
    }
    width = std::min(width, kNameColumnMax);
    for (size_t i = 0; i < cls->count; i++) {
        const obj_member_t *m = &cls->members[i];
        if (!table_column(m))
            continue;
        append_name(tb, m->name, width);
        textbuf_append_str(tb, " = ");
        value_t v = obj_get_attribute(node, m);
        shell_inline_text(&v, tb);
        value_free(&v);
        textbuf_append_str(tb, "\n");
    }
    for (size_t i = 0; i < cls->count; i++) {
        const obj_member_t *m = &cls->members[i];
        if (m->kind != OBJ_MEMBER_CHILD || !m->name)
            continue;
        append_name(tb, m->name, width);
        const char *child =
            m->child_class && m->child_class->name ? m->child_class->name : "object";
        textbuf_printf(tb, " : <%s%s>\n", child, m->collection ? "[]" : "");
    }
}

// The host request's "value" event: the value itself, or `truncated` when it
// does not fit the channel.
void send_value_event(const value_t *value)
{
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "json", value_dup(value));
    value_t fields = value_map_builder_finish(b);
    b = value_map_builder_new();
    value_map_builder_put(b, "truncated", val_bool(1));
    value_t fallback = value_map_builder_finish(b);
    host_event_emit("value", &fields, &fallback, nullptr);
    value_free(&fields);
    value_free(&fallback);
}

}  // namespace

void shell_inline_text(const value_t *value, textbuf_t *tb)
{
    if (sensitive(value))
        textbuf_append_str(tb, kSensitive);
    else
        value_style(value, VALUE_STYLE_LITERAL, tb);
}

void shell_print_inline(const value_t *value)
{
    textbuf_t tb = {};
    shell_inline_text(value, &tb);
    console_write(tb);
    textbuf_free(&tb);
}

void shell_print_result(const value_t *value)
{
    if (!value || value->kind == VK_NONE)
        return;
    if (value->kind == VK_ERROR) {
        std::fprintf(stderr, "%s\n", value->err ? value->err : "(error)");
        return;
    }
    bool request = host_request_active();
    if (request) {
        value_t none = val_map(nullptr, 0);
        host_event_emit("value_begin", &none, nullptr, nullptr);
    }
    textbuf_t tb = {};
    switch (value->kind) {
    case VK_LIST:
        print_list(value, &tb);
        break;
    case VK_MAP:
        print_map(value, &tb);
        break;
    case VK_OBJECT:
        print_object(value->obj, &tb);
        break;
    default:
        if (sensitive(value))
            textbuf_append_str(&tb, kSensitive);
        else
            value_style(value, VALUE_STYLE_DISPLAY, &tb);
        textbuf_append_str(&tb, "\n");
        break;
    }
    console_write(tb);
    textbuf_free(&tb);
    if (request)
        send_value_event(value);
}

void shell_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    system_vprintf(format, ap);
    va_end(ap);
}
