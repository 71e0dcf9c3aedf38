// Parser and printer of the Apple event text form. The parser is a plain
// recursive descent over one line whose first failure wins and carries the
// offset it was found at; the printer writes what the parser reads back.
#include "core/network/aevt_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/network/aevt_stream.h"
#include "core/object/textbuf.h"

namespace {

// Two bytes for the volume, four for the directory, one for the name length and 63 for the name: 2
// + 4 + 1 + 63 = 70, the size of the record parse_fss fills.
constexpr int kFssBytes = 70;
constexpr int kFssNameMax = 63;

bool is_space(char c)
{
    // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return. NUL
    // lies outside it, which is what stops skip_space at the end of the text.
    return c == ' ' || (c >= 9 && c <= 13);
}

bool is_word(char c)
{
    // Spelled-out ASCII ranges keep the result independent of the locale. Bytes above 127 are not
    // word characters, so ae_text_code puts a code that contains one in quotes.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ---- Parsing -------------------------------------------------------------------

void ae_text_fail(ae_text_parser_t *p, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Sets the sticky flag that the parse loops and the helpers test, so the parser unwinds without
// reading further. The reason is cut to 127 characters, which leaves room in the 160-byte message
// for the offset text and any 32-bit number.
void ae_text_fail(ae_text_parser_t *p, const char *format, ...)
{
    if (p->failed)
        return;
    p->failed = true;
    char reason[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(reason, sizeof reason, format, ap);
    va_end(ap);
    std::snprintf(p->message, sizeof p->message, "%s at offset %d", reason, (int)p->offset);
}

char peek(const ae_text_parser_t *p)
{
    // No bounds check is needed: the text ends in NUL, and the offset only moves past characters
    // already seen not to be that NUL.
    return p->text[p->offset];
}

void skip_space(ae_text_parser_t *p)
{
    while (is_space(peek(p)))
        p->offset++;
}

// Tests for an optional token. Leading spaces are consumed even without a match, but the parser is
// not failed, so the caller can try another form.
bool ae_text_accept(ae_text_parser_t *p, char c)
{
    skip_space(p);
    if (peek(p) != c)
        return false;
    p->offset++;
    return true;
}

bool ae_text_expect(ae_text_parser_t *p, char c)
{
    // Refusing to match after a failure lets callers chain calls with && and look at the outcome
    // once.
    if (p->failed)
        return false;
    if (ae_text_accept(p, c))
        return true;
    ae_text_fail(p, "expected '%c'", c);
    return false;
}

// A bare or quoted code, filled up with spaces to four characters.
bool ae_text_fourcc(ae_text_parser_t *p, char out[5])
{
    if (p->failed)
        return false;
    skip_space(p);
    // Filling with spaces first does the padding: the bare word yes comes out as "yes ".
    std::memset(out, ' ', 4);
    out[4] = 0;
    if (peek(p) == '\'') {
        p->offset++;
        // The quoted form takes any character except the quote itself and has no escapes. A fifth
        // character stands where the closing quote is expected and fails the code, while an empty
        // pair of quotes gives four spaces.
        for (int n = 0; n < 4 && peek(p) && peek(p) != '\''; n++)
            out[n] = p->text[p->offset++];
        if (peek(p) != '\'') {
            ae_text_fail(p, "unterminated four-character code");
            return false;
        }
        p->offset++;
        return true;
    }
    if (!is_word(peek(p))) {
        ae_text_fail(p, "expected a four-character code");
        return false;
    }
    // Reading stops after four word characters without looking at the next one. For abcde the code
    // is abcd, and the caller then fails on the e where it expects its own delimiter.
    for (int n = 0; n < 4 && is_word(peek(p)); n++)
        out[n] = p->text[p->offset++];
    return true;
}

bool ae_text_peek_keyword(ae_text_parser_t *p, const char *word)
{
    skip_space(p);
    size_t n = std::strlen(word);
    // The character after the word must not continue it, so trueish is not taken for true. Reading
    // at offset + n stays inside the text, since a match of n characters proves that none of them
    // was the NUL.
    return std::strncmp(p->text + p->offset, word, n) == 0 && !is_word(p->text[p->offset + n]);
}

bool ae_text_keyword(ae_text_parser_t *p, const char *word)
{
    if (!ae_text_peek_keyword(p, word))
        return false;
    p->offset += (int32_t)std::strlen(word);
    return true;
}

// A quoted string as a new text; NULL with the parser failed.
char *ae_text_string(ae_text_parser_t *p)
{
    if (p->failed)
        return nullptr;
    skip_space(p);
    if (peek(p) != '"') {
        ae_text_fail(p, "expected a quoted string");
        return nullptr;
    }
    p->offset++;
    size_t capacity = 32, length = 0;
    char *text = static_cast<char *>(std::malloc(capacity));
    if (!text) {
        ae_text_fail(p, "out of memory");
        return nullptr;
    }
    for (;;) {
        char c = peek(p);
        // A backslash makes the next character literal, whatever it is: \" gives a quote and \n
        // gives the letter n. This test has to come before the one for the closing quote, or an
        // escaped quote would end the string.
        if (c == '\\' && p->text[p->offset + 1]) {
            p->offset++;
            c = peek(p);
        } else if (c == '"') {
            p->offset++;
            break;
        } else if (c == '\\' || !c) {
            // A lone backslash at the end is stepped over, so the reported offset is the end of
            // the text in both cases.
            p->offset += c ? 1 : 0;
            ae_text_fail(p, "unterminated string");
            std::free(text);
            return nullptr;
        }
        p->offset++;
        // One byte stays free for the closing NUL: the 32-byte buffer grows to 64 when 31
        // characters are stored and another one arrives.
        if (length + 1 >= capacity) {
            char *grown = static_cast<char *>(std::realloc(text, capacity * 2));
            if (!grown) {
                ae_text_fail(p, "out of memory");
                std::free(text);
                return nullptr;
            }
            text = grown;
            capacity *= 2;
        }
        text[length++] = c;
    }
    text[length] = 0;
    return text;
}

bool ae_text_integer(ae_text_parser_t *p, int64_t *out)
{
    if (p->failed)
        return false;
    skip_space(p);
    const char *start = p->text + p->offset;
    char *end = nullptr;
    // Base 0 takes the base from the prefix, so 0x1F is 31, 010 is 8 and 10 is ten. If end has not
    // moved, there was no number at all.
    long long v = std::strtoll(start, &end, 0);
    if (end == start) {
        ae_text_fail(p, "expected an integer");
        return false;
    }
    p->offset += (int32_t)(end - start);
    *out = v;  // strtoll already gave the nearest limit on overflow
    return true;
}

// Takes over payload, even when the builder cannot be made. Forms without a payload pass a null
// key together with val_none(). A VK_ERROR result means that memory ran out, and the code that
// receives it turns it into a parser failure.
value_t descriptor(const char *type, const char *key, value_t payload)
{
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        value_free(&payload);
        return val_error("out of memory");
    }
    value_map_builder_put(b, "type", val_str(type));
    if (key)
        value_map_builder_put(b, key, payload);
    return value_map_builder_finish(b);
}

value_t ae_text_value_parse(ae_text_parser_t *p, int depth);

// keyword ':' value, put into the enclosing map.
void ae_text_param(ae_text_parser_t *p, value_map_builder_t *into, int depth)
{
    char keyword[5];
    // A keyword has exactly four characters after padding. A parameter written as id is therefore
    // stored as "id  " and cannot collide with the "class" and "id" entries of the event map it
    // may be put into.
    if (!ae_text_fourcc(p, keyword) || !ae_text_expect(p, ':'))
        return;
    value_t v = ae_text_value_parse(p, depth);
    // Syntax errors have already failed the parser. A descriptor that could not be built only
    // shows as VK_ERROR and still has to be recorded.
    if (v.kind == VK_ERROR)
        ae_text_fail(p, "out of memory");
    if (p->failed) {
        value_free(&v);
        return;
    }
    value_map_builder_put(into, keyword, v);
}

// Parameters up to the closing brace (the opening one already taken), into
// a new map; none with the parser failed.
value_t parse_params(ae_text_parser_t *p, int depth)
{
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        ae_text_fail(p, "out of memory");
        return val_none();
    }
    // Empty braces are accepted, but after a comma another parameter must follow, so {a:1,} fails.
    if (!ae_text_accept(p, '}')) {
        do
            ae_text_param(p, b, depth);
        while (!p->failed && ae_text_accept(p, ','));
        ae_text_expect(p, '}');
    }
    // The builder is finished even after a failure, so that what was collected becomes one value
    // that can be freed.
    value_t map = value_map_builder_finish(b);
    if (map.kind != VK_MAP) {
        ae_text_fail(p, "out of memory");
        value_free(&map);
    }
    if (p->failed)
        value_free(&map);
    return map;
}

value_t parse_list(ae_text_parser_t *p, int depth)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    skip_space(p);
    if (!ae_text_accept(p, ']')) {
        for (;;) {
            // Items sit one level deeper than their list, which is how nested brackets reach the
            // depth limit in ae_text_value_parse.
            value_t item = ae_text_value_parse(p, depth + 1);
            if (item.kind == VK_ERROR)
                ae_text_fail(p, "out of memory");
            if (p->failed) {
                value_free(&item);
                break;
            }
            if (!value_list_append(&items, &count, &capacity, item)) {
                ae_text_fail(p, "out of memory");
                break;
            }
            if (!ae_text_accept(p, ','))
                break;
        }
        ae_text_expect(p, ']');
    }
    // Items gathered before a failure are wrapped as well, so a single value_free releases them.
    // An empty list arrives here with a null array and a count of 0.
    value_t list = val_list(items, count);
    if (p->failed) {
        value_free(&list);
        return list;
    }
    return descriptor("list", "data", list);
}

// Builds the record behind fss(volume, directory, "name"), numbers with the high byte first and
// cut to 16 and 32 bits. For fss(-1, 2, "Read Me") it starts FF FF 00 00 00 02 07 52 65 61 64 20
// 4D 65, and the remaining bytes are zero.
value_t parse_fss(ae_text_parser_t *p)
{
    int64_t volume = 0, directory = 0;
    if (!ae_text_expect(p, '(') || !ae_text_integer(p, &volume) || !ae_text_expect(p, ',') ||
        !ae_text_integer(p, &directory) || !ae_text_expect(p, ','))
        return val_none();
    char *name = ae_text_string(p);
    if (!name || !ae_text_expect(p, ')')) {
        std::free(name);
        return val_none();
    }
    uint8_t record[kFssBytes] = {};
    record[0] = (uint8_t)(volume >> 8);
    record[1] = (uint8_t)volume;
    for (int i = 0; i < 4; i++)
        record[2 + i] = (uint8_t)(directory >> (24 - 8 * i));
    // A longer name is cut to 63 bytes, which keeps the copy at record + 7 inside the 70 bytes.
    // The length byte marks its end, as no NUL is copied.
    size_t length = strnlen(name, kFssNameMax);
    record[6] = (uint8_t)length;
    std::memcpy(record + 7, name, length);
    std::free(name);
    char hex[kFssBytes * 2 + 1];
    // Each round writes two digits and a NUL that the next round overwrites. The last NUL lands in
    // hex[140], the extra byte of the buffer.
    for (int i = 0; i < kFssBytes; i++)
        std::snprintf(hex + 2 * i, 3, "%02X", record[i]);
    return descriptor("fss ", "hex", val_str(hex));
}

// Chooses the form by the first character, then by whole keywords, and tries an integer last, so
// an unknown word is reported as a missing integer. Once a keyword has matched the choice is
// final, and a wrong continuation fails the parser.
value_t ae_text_value_parse(ae_text_parser_t *p, int depth)
{
    skip_space(p);
    // The limit bounds the recursion. Event parameters start at depth 1 and each list or record
    // adds one, so a value at depth 16 is accepted and one at depth 17 is refused.
    if (depth > AE_MAX_DEPTH) {
        ae_text_fail(p, "descriptors nested too deeply");
        return val_none();
    }
    if (peek(p) == '[') {
        p->offset++;
        return parse_list(p, depth);
    }
    if (peek(p) == '"') {
        char *text = ae_text_string(p);
        return text ? descriptor("TEXT", "data", value_take_string(text)) : val_none();
    }
    if (ae_text_keyword(p, "true"))
        return descriptor("true", nullptr, val_none());
    if (ae_text_keyword(p, "false"))
        return descriptor("fals", nullptr, val_none());
    if (ae_text_keyword(p, "null")) {
        if (ae_text_expect(p, '(') && ae_text_expect(p, ')'))
            return descriptor("null", nullptr, val_none());
        return val_none();
    }
    for (const char *word : {"type", "enum"})
        if (ae_text_keyword(p, word)) {
            char code[5];
            if (ae_text_expect(p, '(') && ae_text_fourcc(p, code) && ae_text_expect(p, ')'))
                return descriptor(word, "data", val_str(code));
            return val_none();
        }
    if (ae_text_keyword(p, "hex")) {
        char code[5];
        if (!ae_text_expect(p, '(') || !ae_text_fourcc(p, code) || !ae_text_expect(p, ','))
            return val_none();
        // The string is kept as written; the parser does not interpret the digits.
        char *digits = ae_text_string(p);
        if (!digits || !ae_text_expect(p, ')')) {
            std::free(digits);
            return val_none();
        }
        return descriptor(code, "hex", value_take_string(digits));
    }
    if (ae_text_keyword(p, "fss"))
        return parse_fss(p);
    for (const char *word : {"rec", "obj"})
        if (ae_text_keyword(p, word)) {
            if (!ae_text_expect(p, '{'))
                return val_none();
            // On failure parse_params has already released its map, so there is nothing to free on
            // the way out.
            value_t map = parse_params(p, depth + 1);
            if (p->failed)
                return val_none();
            return descriptor(word[0] == 'r' ? "reco" : "obj ", "data", map);
        }
    int64_t number = 0;
    if (!ae_text_integer(p, &number))
        return val_none();
    return descriptor("long", "data", val_int(number));
}

// ---- Printing ------------------------------------------------------------------

void ae_text_code(textbuf_t *tb, const char *text)
{
    // A code goes out bare only if all its characters are word characters. The padded "yes " is
    // quoted because of its space, and a null or empty code becomes an empty pair of quotes.
    bool bare = text && *text;
    for (const char *c = text; bare && *c; c++)
        bare = is_word(*c);
    if (bare)
        textbuf_append_str(tb, text);
    else
        textbuf_printf(tb, "'%s'", text ? text : "");
}

void print_string(textbuf_t *tb, const char *text)
{
    textbuf_append(tb, "\"", 1);
    for (const char *c = text ? text : ""; *c; c++) {
        // Only the backslash and the quote are special inside a string, which mirrors what
        // ae_text_string undoes.
        if (*c == '\\' || *c == '"')
            textbuf_append(tb, "\\", 1);
        textbuf_append(tb, c, 1);
    }
    textbuf_append(tb, "\"", 1);
}

void ae_text_value(textbuf_t *tb, const value_t *descriptor);

// skip_event_keys is set for the event map itself, whose class and id already stand before the
// brace and whose attrs have no text form. Nested records are printed with it off, so they keep
// all their entries.
void ae_text_record(textbuf_t *tb, const value_t *map, bool skip_event_keys)
{
    // The comma depends on this flag and not on i, because skipped entries may come before the
    // first printed one.
    bool first = true;
    for (uint64_t i = 0; i < map->map.count; i++) {
        const value_map_entry_t &e = map->map.entries[i];
        if (skip_event_keys && (!std::strcmp(e.key, "class") || !std::strcmp(e.key, "id") ||
                                !std::strcmp(e.key, "attrs")))
            continue;
        if (!first)
            textbuf_append_str(tb, ", ");
        first = false;
        ae_text_code(tb, e.key);
        textbuf_append_str(tb, ":");
        ae_text_value(tb, &e.value);
    }
}

void ae_text_value(textbuf_t *tb, const value_t *descriptor)
{
    // A descriptor without a string type still has to yield something the parser accepts, so it is
    // printed as null().
    const value_t *type_value = value_map_get(descriptor, "type");
    if (!type_value || type_value->kind != VK_STRING) {
        textbuf_append_str(tb, "null()");
        return;
    }
    const char *type = type_value->s;
    char code[5];
    // Padding or cutting to four characters lets a type stored as "obj" match the name "obj " in
    // the tests below.
    std::snprintf(code, sizeof code, "%-4.4s", type);
    auto is = [&](const char *name) { return std::strcmp(code, name) == 0; };
    const value_t *hex = value_map_get(descriptor, "hex");
    const value_t *data = value_map_get(descriptor, "data");

    // Raw bytes are tested first, so a descriptor that has both keys prints its bytes, whatever
    // its type.
    if (hex) {
        textbuf_append_str(tb, "hex(");
        ae_text_code(tb, type);
        textbuf_append_str(tb, ", ");
        print_string(tb, value_text(hex));
        textbuf_append_str(tb, ")");
    } else if (is("TEXT") && data) {
        print_string(tb, value_text(data));
    } else if ((is("long") || is("shor") || is("magn") || is("comp")) && data) {
        // The four integer types share the plain number form, so a shor printed here is read back
        // as a long.
        textbuf_printf(tb, "%lld", (long long)value_to_int(data, nullptr));
    } else if (is("true")) {
        textbuf_append_str(tb, "true");
    } else if (is("fals")) {
        textbuf_append_str(tb, "false");
    } else if (is("bool") && data) {
        textbuf_append_str(tb, value_truthy(data) ? "true" : "false");
    } else if (is("null") || is("msng")) {
        textbuf_append_str(tb, "null()");
    } else if ((is("type") || is("enum")) && data) {
        textbuf_printf(tb, "%s(", code);
        ae_text_code(tb, value_text(data));
        textbuf_append_str(tb, ")");
    } else if (is("list") && data && data->kind == VK_LIST) {
        textbuf_append_str(tb, "[");
        for (uint64_t i = 0; i < data->list.count; i++) {
            if (i)
                textbuf_append_str(tb, ", ");
            ae_text_value(tb, &data->list.items[i]);
        }
        textbuf_append_str(tb, "]");
    } else if (data && data->kind == VK_MAP) {
        // A map under any type other than obj takes the record form.
        textbuf_append_str(tb, is("obj ") ? "obj{" : "rec{");
        ae_text_record(tb, data, false);
        textbuf_append_str(tb, "}");
    } else {
        // What is left, such as a known type without data, keeps its type and gets an empty digit
        // string, which the parser accepts.
        textbuf_append_str(tb, "hex(");
        ae_text_code(tb, type);
        textbuf_append_str(tb, ", \"\")");
    }
}

}  // namespace

// Reads class/id, then optional braces with parameters, and insists that nothing but spaces
// follows. Failures from all stages meet in p.failed, so one exit frees the event and reports the
// message.
value_t ae_text_parse(const char *text, char *message, size_t message_size)
{
    ae_text_parser_t p{text, 0, false, ""};
    value_t event = val_none();
    // This test must come before any parser call, since peek would read through a null text.
    if (!text || !*text) {
        p.failed = true;
        std::snprintf(p.message, sizeof p.message, "%s", "the event text is empty");
    } else {
        char cls[5], id[5];
        if (ae_text_fourcc(&p, cls) && ae_text_expect(&p, '/') && ae_text_fourcc(&p, id)) {
            value_map_builder_t *b = value_map_builder_new();
            if (!b) {
                ae_text_fail(&p, "out of memory");
            } else {
                value_map_builder_put(b, "class", val_str(cls));
                value_map_builder_put(b, "id", val_str(id));
                // The braces are optional: aevt/odoc and aevt/odoc{} give the same map.
                if (ae_text_accept(&p, '{') && !ae_text_accept(&p, '}')) {
                    do
                        ae_text_param(&p, b, 1);
                    while (!p.failed && ae_text_accept(&p, ','));
                    ae_text_expect(&p, '}');
                }
                skip_space(&p);
                if (!p.failed && peek(&p))
                    ae_text_fail(&p, "unexpected trailing text");
                // Finishing after a failure too moves the collected parameters into event, which
                // is freed below.
                event = value_map_builder_finish(b);
                if (event.kind != VK_MAP)
                    ae_text_fail(&p, "out of memory");
            }
        }
    }
    if (!p.failed)
        return event;
    value_free(&event);
    if (message && message_size)
        std::snprintf(message, message_size, "%s", p.message);
    return val_error("%s", p.message);
}

char *ae_text_format(const value_t *event)
{
    char cls[5], id[5];
    if (!ae_event_codes(event, cls, id))
        return nullptr;
    textbuf_t tb{};
    ae_text_code(&tb, cls);
    textbuf_append_str(&tb, "/");
    ae_text_code(&tb, id);
    textbuf_append_str(&tb, "{");
    ae_text_record(&tb, event, true);
    textbuf_append_str(&tb, "}");
    // The appends are not checked one by one; this single test before the buffer is handed over
    // covers them all.
    if (tb.failed) {
        textbuf_free(&tb);
        return nullptr;
    }
    return textbuf_take(&tb);
}
