/*
 * Converts text between Mac Roman and UTF-8 and compares names without regard to case. One table,
 * kHigh, serves both directions: a byte indexes it, and a code point is searched for in it. The
 * functions for names also exchange slash and colon, since the character that separates paths on
 * one side may occur inside a name on the other. UTF-8 is read through utf8_decode_char, which is
 * strict and moves the cursor only on success. Comparison and path folding work on UTF-8 bytes
 * directly, through fold_name_byte, without converting to Mac Roman.
 */
#include "core/storage/macroman.h"

#include <cstring>

namespace {

// Code points of bytes $80-$FF.
constexpr uint16_t kHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// A decomposed accent that names a Mac Roman letter: base, mark, composed.
struct composition_t {
    uint16_t base, mark, composed;
};

// Needed because a host may hand out names with the accent as a separate character: 'e' followed
// by 0x301 becomes 0xE9, which Mac Roman has, while 0x301 alone has no byte.
constexpr composition_t kCompositions[] = {
    {'A', 0x300, 0xC0}, {'E', 0x300, 0xC8}, {'I', 0x300, 0xCC}, {'O', 0x300, 0xD2},
    {'U', 0x300, 0xD9}, {'a', 0x300, 0xE0}, {'e', 0x300, 0xE8}, {'i', 0x300, 0xEC},
    {'o', 0x300, 0xF2}, {'u', 0x300, 0xF9}, {'A', 0x301, 0xC1}, {'E', 0x301, 0xC9},
    {'I', 0x301, 0xCD}, {'O', 0x301, 0xD3}, {'U', 0x301, 0xDA}, {'a', 0x301, 0xE1},
    {'e', 0x301, 0xE9}, {'i', 0x301, 0xED}, {'o', 0x301, 0xF3}, {'u', 0x301, 0xFA},
    {'A', 0x302, 0xC2}, {'E', 0x302, 0xCA}, {'I', 0x302, 0xCE}, {'O', 0x302, 0xD4},
    {'U', 0x302, 0xDB}, {'a', 0x302, 0xE2}, {'e', 0x302, 0xEA}, {'i', 0x302, 0xEE},
    {'o', 0x302, 0xF4}, {'u', 0x302, 0xFB}, {'A', 0x303, 0xC3}, {'N', 0x303, 0xD1},
    {'O', 0x303, 0xD5}, {'a', 0x303, 0xE3}, {'n', 0x303, 0xF1}, {'o', 0x303, 0xF5},
    {'A', 0x308, 0xC4}, {'E', 0x308, 0xCB}, {'I', 0x308, 0xCF}, {'O', 0x308, 0xD6},
    {'U', 0x308, 0xDC}, {'a', 0x308, 0xE4}, {'e', 0x308, 0xEB}, {'i', 0x308, 0xEF},
    {'o', 0x308, 0xF6}, {'u', 0x308, 0xFC}, {'y', 0x308, 0xFF}, {'Y', 0x308, 0x178},
    {'A', 0x30A, 0xC5}, {'a', 0x30A, 0xE5}, {'C', 0x327, 0xC7}, {'c', 0x327, 0xE7},
};
static_assert(sizeof(kCompositions) / sizeof(kCompositions[0]) == 52);

// The Mac Roman byte of a code point, or -1.
int to_macroman(uint32_t c)
{
    if (c < 0x80)
        return int(c);
    // The index found gives the byte: 0xE9 stands at index 14, so the result is 0x8E.
    for (int i = 0; i < 128; i++)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

// Zero means that the pair has no composed letter; no row yields zero, so the two cannot be
// confused.
uint32_t compose(uint32_t base, uint32_t mark)
{
    for (const composition_t &row : kCompositions)
        if (row.base == base && row.mark == mark)
            return row.composed;
    return 0;
}

// The decoder advances this function's own copy of the pointer, so the caller's position is
// untouched.
bool valid_utf8(const char *text)
{
    while (*text)
        if (utf8_decode_char(&text) < 0)
            return false;
    return true;
}

// Folds one byte of a UTF-8 name for comparison; lead is the byte before it.
uint8_t fold_name_byte(uint8_t byte, uint8_t lead)
{
    if (byte >= 'a' && byte <= 'z')
        return uint8_t(byte - 0x20);
    // After the lead 0xC3 these bytes are the small accented letters, 0x20 above their capitals:
    // C3 A9 folds to C3 89. B7 is left out because C3 B7 is the division sign, and BF because the
    // capital of that letter is not in this range.
    if (lead == 0xC3 && byte >= 0xA0 && byte <= 0xBE && byte != 0xB7)
        return uint8_t(byte - 0x20);
    // Slash and colon count as the same character, so a name matches in either spelling.
    return byte == '/' ? uint8_t(':') : byte;
}

constexpr size_t kMaxMacName = 256;

}  // namespace

// Returns the bytes written without the terminating NUL. When the buffer is too small the text is
// cut before the first character that does not fit, and is still terminated; the result alone does
// not tell a cut from a complete text.
size_t macroman_to_utf8(const uint8_t *bytes, size_t length, char *buffer, size_t size)
{
    if (!buffer || !size)
        return 0;
    size_t out = 0;
    for (size_t i = 0; bytes && i < length; i++) {
        uint32_t c = bytes[i] < 0x80 ? bytes[i] : kHigh[bytes[i] - 0x80];
        // Three bytes are enough because the table holds only 16-bit code points.
        char enc[3];
        size_t n;
        if (c < 0x80) {
            enc[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            enc[0] = char(0xC0 | c >> 6);
            enc[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else {
            enc[0] = char(0xE0 | c >> 12);
            enc[1] = char(0x80 | ((c >> 6) & 0x3F));
            enc[2] = char(0x80 | (c & 0x3F));
            n = 3;
        }
        // The extra 1 keeps room for the NUL: a three-byte character just fits a buffer of 4.
        if (out + n + 1 > size)
            break;
        for (size_t k = 0; k < n; k++)
            buffer[out++] = enc[k];
    }
    buffer[out] = '\0';
    return out;
}

size_t macroman_to_utf8_name(const uint8_t *bytes, size_t length, char *buffer, size_t size)
{
    size_t n = macroman_to_utf8(bytes, length, buffer, size);
    // Replacing single bytes is sound after the conversion, since every byte of a multi-byte UTF-8
    // character is 0x80 or above.
    for (size_t i = 0; i < n; i++)
        if (buffer[i] == '/')
            buffer[i] = ':';
    return n;
}

// All or nothing: false means that the buffer was not written, unlike the cutting conversions
// above. An empty name is valid, even with a null pointer, and gives an empty string.
bool macroman_name_to_utf8(const uint8_t *name, size_t length, char *buffer, size_t size)
{
    if (!buffer || !size || length > kMaxMacName || (length && !name))
        return false;
    // A colon must be refused because a slash is turned into one, and two different names would
    // then come out alike; a NUL would end the C string early.
    for (size_t i = 0; i < length; i++)
        if (name[i] == 0 || name[i] == ':')
            return false;
    // A byte grows to three at most, so 31 bytes need no more than 94 with the NUL and can be
    // converted in place.
    if (length * 3 + 1 <= size) {
        macroman_to_utf8_name(name, length, buffer, size);
        return true;
    }
    // The worst case may not fit: convert aside and copy only a whole name.
    char work[kMaxMacName * 3 + 1];
    size_t n = macroman_to_utf8_name(name, length, work, sizeof(work));
    if (n + 1 > size)
        return false;
    std::memcpy(buffer, work, n + 1);
    return true;
}

// Returns the number of bytes, with no NUL added, or -22 for null text, malformed UTF-8, a
// character without a Mac Roman byte or a full buffer. After a failure the buffer may hold the
// part already converted.
int utf8_to_macroman(const char *text, uint8_t *buffer, size_t size)
{
    if (!text)
        return -22;
    size_t out = 0;
    while (*text) {
        int32_t c = utf8_decode_char(&text);
        int byte = c < 0 || c > 0xFFFF ? -1 : to_macroman(uint32_t(c));
        if (byte < 0 || out >= size)
            return -22;
        buffer[out++] = uint8_t(byte);
    }
    return int(out);
}

// More lenient than utf8_to_macroman: it joins separate accents, and text that is not UTF-8 is
// copied byte for byte with only the colon exchanged. Failure is -1, and no NUL is added.
int utf8_to_macroman_name(const char *text, uint8_t *buffer, size_t size)
{
    if (!text)
        return -1;
    size_t out = 0;
    // The whole text is checked before anything is written, so the choice between raw copy and
    // conversion holds for the entire name, and the decoding below cannot fail.
    if (!valid_utf8(text)) {
        for (; *text; text++) {
            if (out >= size)
                return -1;
            buffer[out++] = *text == ':' ? uint8_t('/') : uint8_t(*text);
        }
        return int(out);
    }
    while (*text) {
        uint32_t c = uint32_t(utf8_decode_char(&text));
        const char *after = text;
        // Looks one character ahead with a separate cursor. Only when the pair composes does text
        // move past the mark; otherwise the next round handles that character by itself.
        int32_t next = *after ? utf8_decode_char(&after) : -1;
        uint32_t composed = next > 0 ? compose(c, uint32_t(next)) : 0;
        if (composed) {
            c = composed;
            text = after;
        }
        int byte = c == ':' ? '/' : c > 0xFFFF ? -1 : to_macroman(c);
        if (byte < 0 || out >= size)
            return -1;
        buffer[out++] = uint8_t(byte);
    }
    return int(out);
}

// Returns the code point and moves the cursor past it, or returns -1 and leaves the cursor alone.
// At the end of a string it returns 0 and steps over the NUL, so loops must test for the end
// before calling.
int32_t utf8_decode_char(const char **cursor)
{
    if (!cursor || !*cursor)
        return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(*cursor);
    uint32_t lead = p[0];
    int extra;
    uint32_t c, min;
    if (lead < 0x80) {
        extra = 0, c = lead, min = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are not accepted as leads, since they could only spell characters that fit in
        // one byte.
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i <= extra; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;  // also stops at the terminating NUL
        c = c << 6 | (p[i] & 0x3F);
    }
    // min refuses spellings longer than needed: E0 80 AF would give 0x2F, below 0x800. The
    // surrogate range and values above 0x10FFFF, which leads F4 to F7 can reach, are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    *cursor += extra + 1;
    return int32_t(c);
}

// Works on a Mac Roman byte, not on UTF-8: 0x8E becomes 0x83. A byte without a row is returned
// unchanged.
uint8_t macroman_upper(uint8_t byte)
{
    static constexpr uint8_t kUpper[][2] = {
        {0x88, 0xCB}, {0x8A, 0x80}, {0x8B, 0xCC}, {0x8C, 0x81}, {0x8D, 0x82},
        {0x8E, 0x83}, {0x96, 0x84}, {0x9A, 0x85}, {0x9B, 0xCD}, {0x9F, 0x86},
        {0xBE, 0xAE}, {0xBF, 0xAF}, {0xCF, 0xCE},
    };
    if (byte >= 'a' && byte <= 'z')
        return uint8_t(byte - 0x20);
    for (const auto &row : kUpper)
        if (row[0] == byte)
            return row[1];
    return byte;
}

// Both names are UTF-8. A null on either side compares as different, even when both are null.
bool macroman_name_compare(const char *a, const char *b)
{
    if (!a || !b)
        return false;
    const auto *x = reinterpret_cast<const uint8_t *>(a);
    const auto *y = reinterpret_cast<const uint8_t *>(b);
    size_t i = 0;
    for (; x[i]; i++) {
        // The lead bytes come from the unfolded names, because fold_name_byte tests for the
        // original 0xC3.
        uint8_t lead_x = i ? x[i - 1] : 0, lead_y = i ? y[i - 1] : 0;
        if (!y[i] || fold_name_byte(x[i], lead_x) != fold_name_byte(y[i], lead_y))
            return false;
    }
    // The loop ends with x, so y must end at the same place; otherwise x is only its beginning.
    return y[i] == 0;
}

// Writes exactly length bytes and no NUL. The slash is kept as the separator here, where
// fold_name_byte would make it a colon; inside the components, spellings that differ in case fold
// to the same bytes.
void macroman_path_fold(const char *path, size_t length, char *out)
{
    const auto *p = reinterpret_cast<const uint8_t *>(path);
    for (size_t i = 0; i < length; i++) {
        uint8_t lead = i && p[i - 1] != '/' ? p[i - 1] : 0;
        out[i] = p[i] == '/' ? '/' : char(fold_name_byte(p[i], lead));
    }
}
