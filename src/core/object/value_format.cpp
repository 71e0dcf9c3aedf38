/*
 * Renders a dynamic value as text in one of several styles, from plain words to self-describing
 * JSON. value_style settles the style, writes the simple kinds itself and hands the others to a
 * helper for their kind; the list and map helpers call it again for their elements, so nesting is
 * followed by recursion. Range tests on the style depend on the JSON styles being numbered after
 * the others. value_format runs the same path into a temporary buffer and copies the result into a
 * fixed-size one.
 */
#include "core/object/value_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/object/json.h"
#include "core/object/number_text.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"

namespace {

// Bytes shown by the inline and cell styles before the rest is summarised.
constexpr size_t bytes_inline_limit = 64;
// Room for an object's path text in the self-describing style.
constexpr size_t object_path_size = 512;

void put(textbuf_t *tb, const char *text)
{
    textbuf_append_str(tb, text);
}

// Two digits per byte fill the chunk after exactly 64 bytes, so used can be tested for equality:
// 100 bytes go out as 128 characters, then 72. With n 0 data is not read and may be NULL.
void put_hex_digits(textbuf_t *tb, const uint8_t *data, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    char chunk[128];
    size_t used = 0;
    for (size_t i = 0; i < n; i++) {
        chunk[used++] = hex[data[i] >> 4];
        chunk[used++] = hex[data[i] & 15];
        if (used == sizeof chunk) {
            textbuf_append(tb, chunk, used);
            used = 0;
        }
    }
    textbuf_append(tb, chunk, used);
}

void style_int(const value_t *v, int style, textbuf_t *tb)
{
    // JSON has no hex numbers, so the JSON styles ignore VF_HEX here and print decimal. Width 8
    // skips the mask below, because shifting a 64-bit one by 64 is undefined; -1 then shows
    // sixteen f digits.
    if (style <= VALUE_STYLE_CELL && (v->flags & VF_HEX)) {
        uint64_t bits = static_cast<uint64_t>(v->i);
        // A narrow quantity shows only its own bytes: -1 of width 2 is 0xffff.
        if (v->width >= 1 && v->width <= 7)
            bits &= (UINT64_C(1) << (8 * v->width)) - 1;
        textbuf_printf(tb, "0x%" PRIx64, bits);
        return;
    }
    textbuf_printf(tb, "%" PRId64, v->i);
}

void style_uint(const value_t *v, int style, textbuf_t *tb)
{
    if (!(v->flags & VF_HEX))
        textbuf_printf(tb, "%" PRIu64, v->u);
    else if (style <= VALUE_STYLE_CELL)
        textbuf_printf(tb, "0x%" PRIx64, v->u);
    else
        textbuf_printf(tb, "\"0x%" PRIx64 "\"", v->u);
}

void style_bytes(const value_t *v, int style, textbuf_t *tb)
{
    const uint8_t *data = v->bytes.data;
    // A NULL data pointer counts as length 0 whatever len says, so it is not read.
    size_t len = data ? static_cast<size_t>(v->bytes.len) : 0;
    switch (style) {
    case VALUE_STYLE_PLAIN:
        put_hex_digits(tb, data, len);
        break;
    case VALUE_STYLE_LITERAL:
    case VALUE_STYLE_CELL:
        put(tb, "0x");
        // For example, 70 bytes show 128 digits followed by " ...6 more".
        if (len > bytes_inline_limit) {
            put_hex_digits(tb, data, bytes_inline_limit);
            textbuf_printf(tb, " ...%zu more", len - bytes_inline_limit);
        } else {
            put_hex_digits(tb, data, len);
        }
        break;
    case VALUE_STYLE_JSON:
    case VALUE_STYLE_JSON_TYPED:
        put(tb, "\"0x");
        put_hex_digits(tb, data, len);
        put(tb, "\"");
        break;
    default:  // display
        put(tb, "0x");
        put_hex_digits(tb, data, len);
        break;
    }
}

void style_enum(const value_t *v, int style, textbuf_t *tb)
{
    int32_t index = v->en.index;
    const char *label = nullptr;
    // With a table of 3 labels, index 3 or -1 leaves label NULL, and the branches below fall back
    // to the number, or to null plus the number in self-describing JSON.
    if (v->en.labels && index >= 0 && static_cast<uint64_t>(index) < v->en.count)
        label = v->en.labels[index];
    switch (style) {
    case VALUE_STYLE_PLAIN:
    case VALUE_STYLE_DISPLAY:
        if (label)
            put(tb, label);
        else
            textbuf_printf(tb, "<enum:%d>", index);
        break;
    case VALUE_STYLE_LITERAL:
        if (label)
            textbuf_printf(tb, "\"%s\"", label);
        else
            textbuf_printf(tb, "enum:%d", index);
        break;
    case VALUE_STYLE_CELL:
        if (label)
            put(tb, label);
        else
            textbuf_printf(tb, "enum:%d", index);
        break;
    case VALUE_STYLE_JSON:
        if (label)
            json_write_string(tb, label);
        else
            textbuf_printf(tb, "%d", index);
        break;
    default:  // self-describing JSON
        put(tb, "{\"enum\":");
        if (label)
            json_write_string(tb, label);
        else
            put(tb, "null");
        textbuf_printf(tb, ",\"index\":%d}", index);
        break;
    }
}

void style_list(const value_t *v, int style, textbuf_t *tb)
{
    if (style == VALUE_STYLE_LITERAL || style == VALUE_STYLE_CELL) {
        textbuf_printf(tb, "<list:%zu>", static_cast<size_t>(v->list.count));
        return;
    }
    bool json = style >= VALUE_STYLE_JSON;
    // Display gives its elements the literal style, so strings get quotes and a nested list
    // shrinks to its count, as in ["a", <list:2>]. Plain passes itself on and prints nested lists
    // in full.
    int inner = style == VALUE_STYLE_DISPLAY ? VALUE_STYLE_LITERAL : style;
    put(tb, "[");
    for (uint64_t i = 0; v->list.items && i < v->list.count; i++) {
        if (i)
            put(tb, json ? "," : ", ");
        value_style(&v->list.items[i], inner, tb);
    }
    put(tb, "]");
}

// The literal and cell styles give just the entry count. Plain and display switch the values to
// ordinary JSON, so a NaN inside a map prints null; the self-describing style is passed on
// unchanged.
void style_map(const value_t *v, int style, textbuf_t *tb)
{
    if (style == VALUE_STYLE_LITERAL || style == VALUE_STYLE_CELL) {
        textbuf_printf(tb, "<map:%zu>", static_cast<size_t>(v->map.count));
        return;
    }
    // A map is JSON even in the plain styles.
    int inner = style >= VALUE_STYLE_JSON ? style : VALUE_STYLE_JSON;
    put(tb, "{");
    for (uint64_t i = 0; v->map.entries && i < v->map.count; i++) {
        if (i)
            put(tb, ",");
        json_write_string(tb, v->map.entries[i].key);
        put(tb, ":");
        value_style(&v->map.entries[i].value, inner, tb);
    }
    put(tb, "}");
}

void style_object(const value_t *v, int style, textbuf_t *tb)
{
    const obj_node_t *node = v->obj;
    const obj_class_t *cls = obj_class(node);
    const char *class_name = cls && cls->name ? cls->name : "object";
    const char *name = obj_name(node);
    if (!name)
        name = "";
    switch (style) {
    case VALUE_STYLE_PLAIN:
    case VALUE_STYLE_DISPLAY:
        put(tb, "<object>");
        break;
    case VALUE_STYLE_LITERAL:
        textbuf_printf(tb, "<%s:%s>", class_name, name);
        break;
    case VALUE_STYLE_CELL:
        textbuf_printf(tb, "<%s>", class_name);
        break;
    case VALUE_STYLE_JSON:
        put(tb, "\"<object>\"");
        break;
    default: {  // self-describing JSON
        // Starts as an empty string, so the path field is still valid text if obj_path writes
        // nothing.
        char path[object_path_size] = "";
        obj_path(node, path, sizeof path);
        put(tb, "{\"object\":");
        json_write_string(tb, class_name);
        put(tb, ",\"name\":");
        json_write_string(tb, name);
        put(tb, ",\"path\":");
        json_write_string(tb, path);
        put(tb, "}");
        break;
    }
    }
}

void style_error(const value_t *v, int style, textbuf_t *tb)
{
    const char *message = v->err ? v->err : "";
    switch (style) {
    case VALUE_STYLE_LITERAL:
        put(tb, "<error>");
        break;
    case VALUE_STYLE_JSON:
        put(tb, "\"<error: ");
        // The quotes and the wrapper around the message are written by hand, so just the message
        // is escaped between them.
        json_escape(tb, message, std::strlen(message));
        put(tb, ">\"");
        break;
    case VALUE_STYLE_JSON_TYPED:
        put(tb, "{\"error\":");
        json_write_string(tb, *message ? message : "unknown");
        put(tb, "}");
        break;
    default:  // plain, display, cell
        put(tb, "<error: ");
        put(tb, message);
        put(tb, ">");
        break;
    }
}

}  // namespace

void value_style(const value_t *value, int style, textbuf_t *tb)
{
    if (!tb)
        return;
    // An unknown style becomes plain before it is used, so the default branches in the helpers
    // stand for known styles.
    if (style < VALUE_STYLE_PLAIN || style > VALUE_STYLE_JSON_TYPED)
        style = VALUE_STYLE_PLAIN;
    bool json = style >= VALUE_STYLE_JSON;
    // A NULL pointer prints nothing in a cell, unlike a none value, which prints "-".
    if (!value) {
        if (json)
            put(tb, "null");
        return;
    }
    switch (value->kind) {
    case VK_NONE:
        if (style == VALUE_STYLE_CELL)
            put(tb, "-");
        else if (style >= VALUE_STYLE_LITERAL)
            put(tb, "null");
        break;
    case VK_BOOL:
        put(tb, value->b ? "true" : "false");
        break;
    case VK_INT:
        style_int(value, style, tb);
        break;
    case VK_UINT:
        style_uint(value, style, tb);
        break;
    case VK_FLOAT:
        // JSON has no form for NaN or infinity, so they become null there.
        if (json && !std::isfinite(value->f))
            put(tb, "null");
        else
            put(tb, number_general(value->f).text);
        break;
    case VK_STRING: {
        const char *text = value->s ? value->s : "";
        if (json)
            json_write_string(tb, text);
        else if (style == VALUE_STYLE_LITERAL)
            textbuf_printf(tb, "\"%s\"", text);
        else
            put(tb, text);
        break;
    }
    case VK_BYTES:
        style_bytes(value, style, tb);
        break;
    case VK_ENUM:
        style_enum(value, style, tb);
        break;
    case VK_LIST:
        style_list(value, style, tb);
        break;
    case VK_MAP:
        style_map(value, style, tb);
        break;
    case VK_OBJECT:
        style_object(value, style, tb);
        break;
    case VK_ERROR:
        style_error(value, style, tb);
        break;
    // VK_ANY or a code outside the enum ends here; null keeps the surrounding JSON parseable.
    default:
        put(tb, json ? "null" : "<?>");
        break;
    }
}

// Returns the length of the full text, as snprintf does: "true" with size 3 stores "tr" and
// returns 4. A result of size or more means the text was cut; a NULL dst or size 0 just measures.
size_t value_format(const value_t *value, int style, char *dst, size_t size)
{
    textbuf_t tb = {};
    value_style(value, style, &tb);
    if (dst && size > 0) {
        // One byte of dst is kept for the terminator. The cut is by bytes, so it can fall inside a
        // multi-byte character.
        size_t n = tb.len < size - 1 ? tb.len : size - 1;
        if (n)
            std::memcpy(dst, tb.buf, n);
        dst[n] = '\0';
    }
    size_t len = tb.len;
    textbuf_free(&tb);
    return len;
}
