/*
 * Escapes text for JSON output and parses a JSON document into a value tree by recursive descent.
 * json_parse sets a json_reader on the text; value() looks at the first character and hands over
 * to string, number, array or object, and the last two call value() again one level deeper. The
 * reader's methods share the cursor p, which moves forward through a NUL-terminated text. The
 * first failure is recorded and then unwinds as a chain of false results, each level freeing what
 * it had built.
 */
#include "core/object/json.h"
#include "core/object/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- Writing ---

// The two-character escapes, shared by the writer and the reader (which also
// takes \/ for a slash).
constexpr struct {
    char letter;
    char byte;
} json_short_escapes[] = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                          {'n', '\n'}, {'r', '\r'},  {'t', '\t'}};

void json_escape(textbuf_t *tb, const char *text, size_t len)
{
    if (!text)
        return;
    static const char hex[] = "0123456789abcdef";
    size_t run = 0;  // start of the pending run of bytes that need no escape
    for (size_t i = 0; i < len; i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative numbers below 0x20
        // and get escaped.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the bytes waiting before this one. For a"b the quote at i = 1 appends one byte,
        // and the next run starts at 2.
        textbuf_append(tb, text + run, i - run);
        run = i + 1;
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        size_t n = sizeof esc;
        for (const auto &e : json_short_escapes) {
            if (e.byte == static_cast<char>(c)) {
                esc[1] = e.letter;
                n = 2;
            }
        }
        textbuf_append(tb, esc, n);
    }
    // The tail after the last escape, or the whole text when nothing needed one.
    textbuf_append(tb, text + run, len - run);
}

void json_write_string(textbuf_t *tb, const char *text)
{
    textbuf_append(tb, "\"", 1);
    if (text)
        json_escape(tb, text, std::strlen(text));
    textbuf_append(tb, "\"", 1);
}

// --- Reading ---

namespace {

// The document itself is at depth 0, so a value at depth 32 is still read and one at 33 fails.
// This bounds the recursion, and with it the stack a hostile or broken document can use up.
constexpr int json_max_depth = 32;

struct json_reader {
    // Stays at the beginning so that fail() can turn a position into a byte offset.
    const char *start;
    const char *p;
    char *error;
    size_t size;
    bool failed;

    // Records the first failure only; later ones come from unwinding it.
    bool fail(const char *reason, const char *at)
    {
        if (!failed) {
            failed = true;
            if (error && size > 0)
                std::snprintf(error, size, "JSON: %s at offset %zu", reason,
                              static_cast<size_t>(at - start));
        }
        // The constant result lets a caller record the reason and leave in one statement.
        return false;
    }

    void skip_space()
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
    }

    bool value(value_t *out, int depth);
    bool string(char **out);
    bool array(value_t *out, int depth);
    bool object(value_t *out, int depth);
    bool number(value_t *out);
};

// Four hex digits at s, stopping at the first that is not one (so never past
// the terminating NUL); -1 when there are not four.
long hex4(const char *s)
{
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int d = number_hex_digit(s[i]);
        if (d < 0)
            return -1;
        // Shifts in one digit at a time: 00e9 goes 0, 0, 14, 233.
        v = v << 4 | d;
    }
    return v;
}

// A string under construction: starts at 32 bytes and doubles.
struct string_builder {
    char *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;

    ~string_builder() { std::free(buf); }

    bool put(const char *bytes, size_t n)
    {
        // The extra byte is for the NUL kept after the text. A first put of 40 bytes needs 41, so
        // the capacity goes from 32 to 64.
        if (len + n + 1 > cap) {
            size_t c = cap ? cap : 32;
            while (c < len + n + 1)
                c *= 2;
            char *grown = static_cast<char *>(std::realloc(buf, c));
            // A failed realloc leaves the old block alive; buf still points to it and the
            // destructor frees it.
            if (!grown)
                return false;
            buf = grown;
            cap = c;
        }
        std::memcpy(buf + len, bytes, n);
        len += n;
        buf[len] = '\0';
        return true;
    }

    // The first byte carries the length mark and the top bits, each later byte 0x80 plus six more
    // bits. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    bool put_utf8(unsigned long cp)
    {
        char u[4];
        size_t n;
        if (cp < 0x80) {
            u[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            u[0] = static_cast<char>(0xC0 | cp >> 6);
            u[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            u[0] = static_cast<char>(0xE0 | cp >> 12);
            u[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            u[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            u[0] = static_cast<char>(0xF0 | cp >> 18);
            u[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            u[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            u[3] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        return put(u, n);
    }

    // Hands over the text; an empty string is an allocated "".
    char *take()
    {
        if (!buf && !put("", 0))
            return nullptr;
        char *t = buf;
        // The caller owns the text from here on; the destructor must not find it.
        buf = nullptr;
        return t;
    }
};

// The cursor is on the opening quote. On success *out is the allocated text.
bool json_reader::string(char **out)
{
    p++;
    string_builder sb;
    for (;;) {
        const char *run = p;
        // Plain bytes are copied a run at a time. The NUL is below 0x20, so the scan cannot pass
        // the end of the text.
        while (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
            p++;
        if (p > run && !sb.put(run, static_cast<size_t>(p - run)))
            return fail("out of memory", p);
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        // Tested before the control characters, because a NUL would match that test too and give
        // the wrong reason.
        if (c == '\0')
            return fail("unterminated string", p);
        if (c < 0x20)
            return fail("control character in string", p);
        // A backslash.
        p++;
        char simple = *p == '/' ? '/' : 0;
        for (const auto &e : json_short_escapes)
            if (e.letter == *p)
                simple = e.byte;
        // No short escape stands for byte 0, so 0 can mean that none matched. A backslash at the
        // very end meets the NUL here and fails before the cursor can pass it.
        if (!simple && *p != 'u')
            return fail("bad escape", p);
        if (simple) {
            p++;
            if (!sb.put(&simple, 1))
                return fail("out of memory", p);
            continue;
        }
        p++;
        long cp = hex4(p);
        if (cp < 0)
            return fail("bad \\u escape", p);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
            long low = hex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
            }
        }
        // A lone surrogate is kept as the three-byte form of its own value.
        if (!sb.put_utf8(static_cast<unsigned long>(cp)))
            return fail("out of memory", p);
    }
    p++;
    char *text = sb.take();
    if (!text)
        return fail("out of memory", p);
    *out = text;
    return true;
}

bool json_reader::number(value_t *out)
{
    const char *begin = p;
    // A minus sign needs a digit right after it, so -.5 fails here.
    if (*p == '-' && !(p[1] >= '0' && p[1] <= '9'))
        return fail("expected a value", p + 1);
    const char *end = p + 1;
    bool is_float = false;
    // Takes in each character that can occur in a number without judging the order. The comparison
    // of stop with end does that: for 1-2 the scan ends after the 2, but strtoll stops at the
    // minus.
    for (;; end++) {
        char c = *end;
        if (c == '.' || c == 'e' || c == 'E')
            is_float = true;
        else if (!((c >= '0' && c <= '9') || c == '+' || c == '-'))
            break;
    }
    char *stop = nullptr;
    // A successful conversion does not reset errno, so an old ERANGE would make a good number
    // fail.
    errno = 0;
    if (is_float) {
        double x = number_parse(begin, &stop);
        if (stop != end)
            return fail("bad number", begin);
        if (errno == ERANGE || std::isinf(x))
            return fail("number out of range", begin);
        *out = val_float(x);
    } else {
        long long x = std::strtoll(begin, &stop, 10);
        if (stop != end)
            return fail("bad number", begin);
        if (errno == ERANGE)
            return fail("number out of range", begin);
        *out = val_int(x);
    }
    p = end;
    return true;
}

bool json_reader::array(value_t *out, int depth)
{
    p++;
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    // Frees the partial list; reason (when given) is the failure to report.
    auto abandon = [&](const char *reason) {
        // With no reason the failing call below has already recorded its own.
        if (reason)
            fail(reason, p);
        for (size_t i = 0; i < count; i++)
            value_free(&items[i]);
        std::free(items);
        return false;
    };
    skip_space();
    // The empty array is settled here, so inside the loop a value must follow each comma and [1,]
    // fails.
    if (*p != ']') {
        for (;;) {
            value_t item;
            if (!value(&item, depth + 1))
                return abandon(nullptr);
            if (!value_list_append(&items, &count, &capacity, item))
                return abandon("out of memory");
            skip_space();
            if (*p == ']')
                break;
            if (*p != ',')
                return abandon("expected ',' or ']'");
            p++;
        }
    }
    p++;
    *out = val_list(items, count);
    return true;
}

bool json_reader::object(value_t *out, int depth)
{
    p++;
    value_map_builder_t *builder = value_map_builder_new();
    if (!builder)
        return fail("out of memory", p);
    // Frees everything built so far; reason (when given) is the failure to report.
    auto abandon = [&](const char *reason) {
        if (reason)
            fail(reason, p);
        // Finishing the builder gives a value that owns the members so far, and freeing that
        // releases them.
        value_t partial = value_map_builder_finish(builder);
        value_free(&partial);
        return false;
    };
    skip_space();
    if (*p != '}') {
        for (;;) {
            // Needed for the turns after a comma, which leaves the cursor right behind it.
            skip_space();
            if (*p != '"')
                return abandon("expected a string");
            // The key belongs to this loop, which frees it on each way out, after a successful put
            // too.
            char *key = nullptr;
            if (!string(&key))
                return abandon(nullptr);
            // The builder's own index finds an earlier key, so that a large
            // object stays linear.
            if (value_map_builder_has(builder, key)) {
                std::free(key);
                return abandon("key given twice");
            }
            skip_space();
            if (*p != ':') {
                std::free(key);
                return abandon("expected ':'");
            }
            p++;
            value_t member;
            if (!value(&member, depth + 1)) {
                std::free(key);
                return abandon(nullptr);
            }
            value_map_builder_put(builder, key, member);
            std::free(key);
            skip_space();
            if (*p == '}')
                break;
            if (*p != ',')
                return abandon("expected ',' or '}'");
            p++;
        }
    }
    p++;
    value_t map = value_map_builder_finish(builder);
    if (map.kind != VK_MAP) {
        // A put ran out of memory: never hand out a map with members missing.
        value_free(&map);
        return fail("out of memory", p);
    }
    *out = map;
    return true;
}

bool json_reader::value(value_t *out, int depth)
{
    if (depth > json_max_depth)
        return fail("nested too deeply", p);
    skip_space();
    char c = *p;
    if (c == '"') {
        char *text = nullptr;
        if (!string(&text))
            return false;
        // The value takes the text as it is; a \u0000 inside ends it there.
        *out = value_take_string(text);
        return true;
    }
    if (c == '[')
        return array(out, depth);
    if (c == '{')
        return object(out, depth);
    if (c == '-' || (c >= '0' && c <= '9'))
        return number(out);
    // strncmp stops at the NUL, so a shorter text is not read past its end. What follows the word
    // is left to the caller: truex reads as true and then fails at the x.
    if (std::strncmp(p, "true", 4) == 0) {
        p += 4;
        *out = val_bool(1);
        return true;
    }
    if (std::strncmp(p, "false", 5) == 0) {
        p += 5;
        *out = val_bool(0);
        return true;
    }
    if (std::strncmp(p, "null", 4) == 0) {
        p += 4;
        *out = val_none();
        return true;
    }
    return fail("expected a value", p);
}

}  // namespace

bool json_parse(const char *text, value_t *out, char *error, size_t size)
{
    if (error && size > 0)
        error[0] = '\0';
    if (!text)
        text = "";
    json_reader r{text, text, error, size, false};
    value_t doc;
    if (!r.value(&doc, 0))
        return false;
    r.skip_space();
    // Only blanks may follow the document, so "1 2" fails. The value is complete by then and has
    // to be freed.
    if (*r.p != '\0') {
        value_free(&doc);
        return r.fail("trailing text after the document", r.p);
    }
    // The one place that writes the caller's value, after the last check. Without out the call
    // only validates the text.
    if (out)
        *out = doc;
    else
        value_free(&doc);
    return true;
}
