// Helpers shared by the JSON tests: a canonical text of a value tree that a
// second reader can produce too (tests/core/object/json_oracle.py writes the
// same form), a random value generator and a document mutator.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "core/object/value.h"
#include "core/object/value_format.h"

namespace jsontest {

// Owns a value for the length of a test.
struct owned_value {
    value_t v = val_none();
    owned_value() = default;
    explicit owned_value(value_t x) : v(x) {}
    owned_value(const owned_value &) = delete;
    owned_value &operator=(const owned_value &) = delete;
    ~owned_value() { value_free(&v); }
};

inline std::string hex_of(const char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// How canon() writes numbers: exactly (i<decimal>, d<%.17g>), or both kinds as
// #<%g> with zero unsigned, which is all that survives the JSON style's
// printing (six significant digits, an integral float reads back as an int).
enum class numbers { exact, as_printed };

inline std::string number_text(const char *prefix, const char *fmt, double x)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, x);
    return prefix + std::string(buf);
}

// The canonical form of a document as read: n t f, i<decimal>, d<%.17g>,
// s<hex of the bytes>;, [items,] and {<key hex>:<value>,}. Only the kinds a
// JSON reader produces are expected; others give "?".
inline std::string canon(const value_t &v, numbers form = numbers::exact)
{
    bool printed = form == numbers::as_printed;
    switch (v.kind) {
    case VK_NONE:
        return "n";
    case VK_BOOL:
        return v.b ? "t" : "f";
    case VK_INT:
        return printed ? number_text("#", "%g", static_cast<double>(v.i))
                       : std::string("i") + std::to_string(v.i);
    case VK_FLOAT:
        return printed ? number_text("#", "%g", v.f == 0 ? 0.0 : v.f)
                       : number_text("d", "%.17g", v.f);
    case VK_STRING:
        return std::string("s") + hex_of(v.s, std::strlen(v.s)) + ";";
    case VK_LIST: {
        std::string out = "[";
        for (uint64_t i = 0; i < v.list.count; i++)
            out += canon(v.list.items[i], form) + ",";
        return out + "]";
    }
    case VK_MAP: {
        std::string out = "{";
        for (uint64_t i = 0; i < v.map.count; i++) {
            const char *k = v.map.entries[i].key;
            out += hex_of(k, std::strlen(k)) + ":" + canon(v.map.entries[i].value, form) + ",";
        }
        return out + "}";
    }
    default:
        return "?";
    }
}

inline std::string render(const value_t &v, int style)
{
    textbuf_t tb = {};
    value_style(&v, style, &tb);
    std::string out = tb.buf ? std::string(tb.buf, tb.len) : std::string();
    textbuf_free(&tb);
    return out;
}

// Parses text (NUL-terminated) and returns the canonical form, or "ERR:" with
// the error text.
inline std::string parse_canon(const char *text)
{
    value_t v;
    char err[160];
    if (!json_parse(text, &v, err, sizeof err))
        return std::string("ERR:") + err;
    std::string c = canon(v);
    value_free(&v);
    return c;
}

// Random values of the kinds JSON carries, built with the value API.
struct generator {
    std::mt19937_64 rng;
    explicit generator(uint64_t seed) : rng(seed) {}

    uint64_t below(uint64_t n) { return n ? rng() % n : 0; }

    // Valid UTF-8 with the characters that need escaping well represented.
    std::string text(size_t max_len)
    {
        static const char *const pieces[] = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "\"",
                                             "\\",
                                             "/",
                                             "\b",
                                             "\f",
                                             "\n",
                                             "\r",
                                             "\t",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "\xc3\xa9",
                                             "\xe2\x82\xac",
                                             "\xf0\x9f\x98\x80",
                                             "\xed\x9f\xbf",
                                             "\xef\xbf\xbf",
                                             "key",
                                             "{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":"};
        std::string s;
        size_t n = below(max_len + 1);
        for (size_t i = 0; i < n; i++)
            s += pieces[below(sizeof pieces / sizeof pieces[0])];
        return s;
    }

    double number()
    {
        switch (below(4)) {
        case 0:
            return static_cast<double>(static_cast<int64_t>(rng())) / 1024.0;
        case 1:
            return std::ldexp(static_cast<double>(below(1000000)),
                              static_cast<int>(below(200)) - 100);
        case 2:
            return -0.0;
        default:
            return static_cast<double>(below(100)) / 8.0;
        }
    }

    value_t scalar()
    {
        switch (below(7)) {
        case 0:
            return val_none();
        case 1:
            return val_bool(static_cast<int>(below(2)));
        case 2:
            return val_int(static_cast<int64_t>(rng()));
        case 3:
            return val_int(static_cast<int64_t>(below(2000)) - 1000);
        case 4:
            return val_float(number());
        default:
            return val_str(text(12).c_str());
        }
    }

    value_t any(int depth)
    {
        uint64_t pick = below(depth > 0 ? 10 : 6);
        if (pick < 6)
            return scalar();
        size_t n = below(6);
        if (pick < 8) {
            value_t *items = nullptr;
            size_t count = 0, cap = 0;
            for (size_t i = 0; i < n; i++)
                value_list_append(&items, &count, &cap, any(depth - 1));
            return val_list(items, count);
        }
        value_map_builder_t *b = value_map_builder_new();
        for (size_t i = 0; i < n; i++) {
            // The index as the last character keeps the keys unique.
            std::string key = text(6) + std::to_string(i);
            value_map_builder_put(b, key.c_str(), any(depth - 1));
        }
        return value_map_builder_finish(b);
    }

    // A random amount of JSON white space.
    std::string space()
    {
        static const char ws[] = {' ', '\t', '\n', '\r'};
        std::string s;
        for (size_t n = below(3); n; n--)
            s += ws[below(4)];
        return s;
    }
};

}  // namespace jsontest
