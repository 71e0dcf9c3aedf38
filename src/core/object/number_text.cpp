// Locale-independent number text: formatting by std::to_chars (defined to
// match printf in the C locale), reading by strtod_l with a C locale object.
#include "core/object/number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

number_text_t format(double x, std::chars_format how, int precision)
{
    number_text_t out;
    const std::to_chars_result r =
        std::to_chars(out.text, out.text + sizeof out.text - 1, x, how, precision);
    // The buffer holds any double at the precisions allowed; should that
    // ever fail, the text stays empty rather than unterminated.
    *(r.ec == std::errc() ? r.ptr : out.text) = '\0';
    return out;
}

int clamp(int precision, int high)
{
    return precision < 0 ? 0 : precision > high ? high : precision;
}

// The C locale, made once; (locale_t)0 when it cannot be made.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return locale;
}

}  // namespace

number_text_t number_general(double x, int precision)
{
    return format(x, std::chars_format::general, clamp(precision, 40));
}

number_text_t number_fixed(double x, int precision)
{
    return format(x, std::chars_format::fixed, clamp(precision, 17));
}

double number_parse(const char *text, char **end)
{
    const locale_t c = c_locale();
    // glibc makes the C locale without allocating, so the fallback is never
    // taken in practice.
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

int number_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
