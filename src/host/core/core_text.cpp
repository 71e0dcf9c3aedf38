/*
 * Reads flat JSON option text into an ordered key and value list, looks options up in an instance,
 * and escapes text for output JSON. The reader moves one pointer through the input: read_quoted
 * leaves it just past the closing quote, and map_put stores each finished pair. A pair that breaks
 * off midway is dropped, while the pairs before it stay in the map.
 */
#include "host/core/core_text.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a quoted text starting at the opening quote; false when unterminated.
bool read_quoted(const char *&p, std::string *out)
{
    ++p;
    for (;;) {
        char c = *p;
        if (!c)
            return false;
        ++p;
        if (c == '"')
            return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        char e = *p;
        if (!e) {  // a backslash at the very end stands for itself
            out->push_back('\\');
            // p still points at the terminator here, so the next pass returns false and the caller
            // drops the text.
            continue;
        }
        ++p;
        out->push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
    }
}

void map_put(option_map_t *map, std::string key, std::string value)
{
    if (key.empty())
        return;
    // A repeated key keeps its first position in the list and takes the newest value.
    for (auto &entry : *map)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    map->emplace_back(std::move(key), std::move(value));
}

}  // namespace

void options_parse_flat(const char *text, option_map_t *map)
{
    if (!text || !map)
        return;
    const char *p = std::strchr(text, '{');
    if (!p)
        return;
    ++p;
    for (;;) {
        while (is_space(*p) || *p == ',')
            ++p;
        if (!*p || *p == '}')
            return;
        if (*p != '"')
            return;
        std::string key, value;
        if (!read_quoted(p, &key))
            return;
        while (is_space(*p))
            ++p;
        if (*p != ':')
            return;
        ++p;
        while (is_space(*p))
            ++p;
        if (*p == '"') {
            if (!read_quoted(p, &value))
                return;
        } else {
            // A bare value may be empty: after the colon in {"a":} the loop stops at once, and "a"
            // is stored with "".
            const char *start = p;
            while (*p && !is_space(*p) && *p != ',' && *p != '}')
                ++p;
            value.assign(start, (size_t)(p - start));
        }
        map_put(map, std::move(key), std::move(value));
    }
}

// The result points into the instance's options or is the fallback itself, so it is valid only
// while that text is unchanged.
const char *option_get(const core_instance_t *inst, const char *key, const char *fallback)
{
    if (inst && key)
        for (const auto &entry : inst->options)
            if (entry.first == key)
                return entry.second.c_str();
    return fallback ? fallback : "";
}

void json_escape_text(const char *text, std::string *out)
{
    if (!text || !out)
        return;
    // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control-character test
    // below.
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        unsigned char c = *p;
        switch (c) {
        case '\t':
            out->append("\\t");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out->append(esc);
            } else {
                out->push_back((char)c);
            }
        }
    }
}
