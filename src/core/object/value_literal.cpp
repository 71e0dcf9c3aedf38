// The literal syntax of command-line arguments and path indexes: numbers in
// several bases, floats, quoted strings, booleans, enum labels, bare words and
// integers written into a fixed number of bytes ("0x1234:4").
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/object/number_text.h"
#include "core/object/value.h"

namespace {

// ASCII classes only: literals never depend on the host's locale.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c)
{
    return is_digit(c) || is_alpha(c);
}
bool is_ident(char c)
{
    return is_alnum(c) || c == '_';
}
bool is_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}
bool is_hex(char c)
{
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The value of a letter or digit as a digit in bases up to 36.
unsigned digit_value(char c)
{
    if (is_digit(c))
        return static_cast<unsigned>(c - '0');
    // The argument must be a letter or digit: 'f' and 'F' both give 15 and 'z' gives 35, while
    // other characters would give a meaningless number.
    return static_cast<unsigned>((c | 0x20) - 'a') + 10;
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

bool fail(value_t *out, const char *message)
{
    *out = val_error("%s", message);
    return false;
}

// A word that stands alone: not continued by a letter, digit or '_'.
bool word_at(const char *p, const char *word)
{
    size_t n = std::strlen(word);
    // strncmp stops at a terminator in p, so p[n] is read only after n matching characters and is
    // at worst the terminator. "trueish" fails here and goes on to be read as an identifier.
    return std::strncmp(p, word, n) == 0 && !is_ident(p[n]);
}

// Skips digits of a class and '_', counting the digits.
template <typename Pred>
const char *skip_digits(const char *p, Pred is_digit_of, size_t *count)
{
    // Adds to *count rather than setting it, so value_parse_float can total the digits on both
    // sides of the point. An underscore is accepted anywhere, even first or last, but does not
    // count as a digit.
    for (; is_digit_of(*p) || *p == '_'; p++)
        if (*p != '_')
            ++*count;
    return p;
}

// A quoted string at *cursor (on its opening quote); moves past the closing one.
value_t parse_string(const char **cursor)
{
    const char *p = *cursor + 1;
    size_t cap = 32, len = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (!buf)
        return val_error("out of memory in string literal");
    for (;;) {
        char c = *p;
        if (c == '\0') {
            std::free(buf);
            return val_error("unterminated string literal");
        }
        p++;
        if (c == '"')
            break;
        if (c == '\\') {
            char e = *p++;
            switch (e) {
            case '"':
            case '\'':
            case '\\':
                c = e;
                break;
            case '0':
                c = '\0';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'x':
                if (!is_hex(p[0]) || !is_hex(p[1])) {
                    std::free(buf);
                    return val_error("bad string escape");
                }
                c = static_cast<char>(digit_value(p[0]) << 4 | digit_value(p[1]));
                p += 2;
                break;
            // A backslash as the last character would otherwise let the loop run on past the end
            // of the text, as p already stands behind the terminator.
            case '\0':
                std::free(buf);
                return val_error("unterminated string literal");
            default:
                std::free(buf);
                return val_error("bad string escape");
            }
        }
        // Keeps one byte free for the final NUL: with a capacity of 32 the buffer grows to 64
        // before the 32nd character is stored.
        if (len + 1 >= cap) {
            char *grown = static_cast<char *>(std::realloc(buf, cap * 2));
            if (!grown) {
                std::free(buf);
                return val_error("out of memory in string literal");
            }
            buf = grown;
            cap *= 2;
        }
        buf[len++] = c;
    }
    // An escaped NUL ends the text there, as the value is NUL-terminated.
    buf[len] = '\0';
    *cursor = p;
    return value_take_string(buf);
}

// A bare word becomes an enum value when labels is given and a string otherwise. The reserved
// words are refused before the labels are searched, so a label spelled like one of them cannot be
// written.
value_t parse_identifier(const char **cursor, const char *const *labels, size_t count)
{
    constexpr size_t max_len = 63;
    const char *start = *cursor, *p = start;
    while (is_ident(*p))
        p++;
    size_t n = static_cast<size_t>(p - start);
    if (n > max_len)
        return val_error("identifier too long (max %zu)", max_len);
    char word[max_len + 1];
    std::memcpy(word, start, n);
    word[n] = '\0';
    if (value_is_reserved(word))
        return val_error("'%s' is a reserved word", word);
    *cursor = p;
    if (!labels)
        return val_str(word);
    // The position in labels is the enum's number; NULL entries are gaps that match nothing, and
    // of equal labels the first wins.
    for (size_t i = 0; i < count; i++)
        if (labels[i] && std::strcmp(labels[i], word) == 0)
            return val_enum(static_cast<int32_t>(i), labels, count);
    return val_error("'%s' is not in the enum table", word);
}

// Whether the number at p is written as a float: decided by the character
// after its leading digits, so that "1..5" stays a number before a range.
bool looks_like_float(const char *p)
{
    if (*p == '+' || *p == '-')
        p++;
    if (p[0] == '.')
        return p[1] != '.';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // Only the hexadecimal digits themselves: "0x1_0p1" is not taken as a float.
        for (p += 2; is_hex(*p); p++) {
        }
        return (p[0] == '.' && p[1] != '.') || p[0] == 'p' || p[0] == 'P';
    }
    size_t digits = 0;
    p = skip_digits(p, is_digit, &digits);
    // For "1..5" the digits end at a point followed by another, giving false; "1.", "1.5" and
    // "1e3" give true. This only guesses the form: value_parse_float decides.
    return (p[0] == '.' && p[1] != '.') || p[0] == 'e' || p[0] == 'E';
}

// The ":N" suffix after an integer: N from 1 to 16 bytes, big-endian.
bool parse_byte_suffix(const char **cursor, const value_t *number, value_t *out)
{
    const char *p = *cursor;
    if (*p != ':')
        return false;
    p++;
    value_t n;
    if (!value_parse_int(&n, &p)) {
        value_free(&n);
        return false;
    }
    if (n.kind == VK_INT ? (n.i < 1 || n.i > 16) : (n.u < 1 || n.u > 16))
        return false;
    uint8_t bytes[16] = {};
    size_t size = static_cast<size_t>(n.u);
    // The lowest byte goes last: 0x1234:4 stores 34 at index 3 and 12 at index 2, giving 00 00 12
    // 34. A size above 8 leaves leading zeros, and a size too small drops the high bytes, so
    // 0x1234:1 gives 34.
    for (size_t i = 0; i < size && i < 8; i++)
        bytes[size - 1 - i] = static_cast<uint8_t>(number->u >> (8 * i));
    *out = val_bytes(bytes, size);
    *cursor = p;
    return true;
}

// Tries the float form first when the text looks like one and falls back to an integer; a failed
// parse leaves p alone, so both start at the same character. An integer may then take a byte
// suffix, which replaces it by a bytes value.
value_t parse_number(const char **cursor)
{
    const char *p = *cursor;
    value_t v;
    if (looks_like_float(p)) {
        if (value_parse_float(&v, &p)) {
            *cursor = p;
            return v;
        }
        value_free(&v);
    }
    if (!value_parse_int(&v, &p)) {
        value_free(&v);
        return val_error("expected literal");
    }
    value_t bytes;
    if (parse_byte_suffix(&p, &v, &bytes)) {
        value_free(&v);
        v = bytes;
    }
    *cursor = p;
    return v;
}

}  // namespace

// Reads sign, base prefix, digits and type suffix, then builds the magnitude without sign and
// picks the value's type last. *cursor moves only on success. A plain number is unsigned, while a
// minus sign or the suffix i makes it signed: 5 is unsigned, -5 and 5i are signed.
bool value_parse_int(value_t *out, const char **cursor)
{
    if (!out)
        return false;
    if (!cursor || !*cursor)
        return fail(out, "expected integer literal");
    const char *p = *cursor;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    unsigned base = 10;
    if (*p == '$') {
        base = 16;
        p++;
    } else if (p[0] == '0') {
        switch (p[1]) {
        case 'x':
        case 'X':
            base = 16;
            p += 2;
            break;
        case 'b':
        case 'B':
            base = 2;
            p += 2;
            break;
        case 'o':
        case 'O':
            base = 8;
            p += 2;
            break;
        case 'd':
        case 'D':
            base = 10;
            p += 2;
            break;
        default:
            break;
        }
    }
    constexpr size_t max_digits = 79;
    uint8_t digits[max_digits];
    size_t count = 0;
    for (; *p == '_' || is_alnum(*p); p++) {
        if (*p == '_')
            continue;
        unsigned d = digit_value(*p);
        // A letter or digit too large for the base ends the digits instead of failing at once,
        // which lets the suffixes i and u through; with "0b12" the 2 stops the loop and is_ident
        // rejects it below.
        if (d >= base)
            break;
        if (count == max_digits)
            return fail(out, "integer literal too long");
        digits[count++] = static_cast<uint8_t>(d);
    }
    if (count == 0)
        return fail(out, "expected integer literal");
    char suffix = 0;
    if (*p == 'i' || *p == 'I' || *p == 'u' || *p == 'U')
        suffix = static_cast<char>(*p++ | 0x20);
    if (is_ident(*p))
        return fail(out, "malformed integer literal");

    uint64_t magnitude = 0;
    for (size_t i = 0; i < count; i++) {
        // Tests before multiplying, as the product could wrap. In base 10 with magnitude
        // 1844674407370955161 a last digit of 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused.
        if (magnitude > (UINT64_MAX - digits[i]) / base)
            return fail(out, "integer literal out of range");
        magnitude = magnitude * base + digits[i];
    }
    constexpr uint64_t two63 = UINT64_C(1) << 63;
    if (suffix == 'u') {
        // A negative unsigned number has no meaning; only -0u passes.
        if (negative && magnitude != 0)
            return fail(out, "integer literal out of range");
        *out = val_uint(8, magnitude);
    } else if (negative) {
        // The negative range reaches one further than the positive: -9223372036854775808 is
        // accepted, and subtracting from 0 in unsigned arithmetic avoids negating a number that
        // int64_t cannot hold.
        if (magnitude > two63)
            return fail(out, "integer literal out of range");
        *out = val_int(static_cast<int64_t>(0 - magnitude));
    } else if (suffix == 'i') {
        if (magnitude >= two63)
            return fail(out, "integer literal out of range");
        *out = val_int(static_cast<int64_t>(magnitude));
    } else {
        *out = val_uint(8, magnitude);
    }
    *cursor = p;
    return true;
}

// Checks the syntax itself, then passes a copy without underscores to number_parse. Unlike
// value_parse_int it does not look at what follows the number, so the caller must test the rest.
bool value_parse_float(value_t *out, const char **cursor)
{
    if (!out)
        return false;
    if (!cursor || !*cursor)
        return fail(out, "not a float");
    const char *start = *cursor, *p = start;
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = 0;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex)
        p += 2;
    auto is_mantissa_digit = hex ? is_hex : is_digit;
    p = skip_digits(p, is_mantissa_digit, &digits);
    bool dot = false;
    if (*p == '.') {
        if (p[1] == '.')
            return fail(out, "not a float");
        dot = true;
        p = skip_digits(p + 1, is_mantissa_digit, &digits);
    }
    // The count spans both sides of the point, so "5." and ".5" pass and "." fails.
    if (digits == 0)
        return fail(out, "not a float");
    bool exponent = hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E');
    if (exponent) {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        if (!is_digit(*p))
            return fail(out, "not a float");
        while (is_digit(*p))
            p++;
    }
    // A decimal needs a point or an exponent, otherwise it is an integer; a hexadecimal needs its
    // p exponent, so 0x1.8p1 passes and 0x1.8 does not.
    if (hex ? !exponent : !(dot || exponent))
        return fail(out, "not a float");

    constexpr size_t max_span = 80;
    // The span includes underscores, so at most 79 characters reach text and the NUL still fits.
    if (static_cast<size_t>(p - start) >= max_span)
        return fail(out, "float literal too long");
    char text[max_span];
    size_t n = 0;
    for (const char *q = start; q < p; q++)
        if (*q != '_')
            text[n++] = *q;
    text[n] = '\0';
    char *end = nullptr;
    double x = number_parse(text, &end);
    if (end == text)
        return fail(out, "malformed float literal");
    *out = val_float(x);
    *cursor = p;
    return true;
}

// Skips blanks, picks a parser by the first character, then insists that only blanks remain. The
// words true, false and none come before the identifiers because parse_identifier would refuse
// them as reserved.
value_t value_parse_literal(const char *text, const char *const *labels, size_t count)
{
    if (!text)
        return val_error("null literal string");
    const char *p = skip_blanks(text);
    if (*p == '\0')
        return val_error("empty literal");

    value_t v;
    if (*p == '"') {
        v = parse_string(&p);
    } else if (word_at(p, "true") || word_at(p, "false")) {
        v = val_bool(*p == 't');
        p += *p == 't' ? 4 : 5;
    } else if (word_at(p, "none")) {
        v = val_none();
        p += 4;
    } else if (is_alpha(*p) || *p == '_') {
        v = parse_identifier(&p, labels, count);
    } else if (*p == '$' || *p == '.' || is_digit(*p) || *p == '+' || *p == '-') {
        v = parse_number(&p);
    } else {
        return val_error("unexpected character '%c'", *p);
    }
    if (v.kind == VK_ERROR)
        return v;

    p = skip_blanks(p);
    if (*p != '\0') {
        // The value may own memory, as a string does, so it is freed before the error takes its
        // place.
        value_free(&v);
        return val_error("trailing garbage after literal: '%s'", p);
    }
    return v;
}
